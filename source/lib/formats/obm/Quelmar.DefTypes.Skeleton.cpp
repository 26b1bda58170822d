/*
 * Holds the skeletal part of a model: a humanoid owns a tree of joints, and a controller owns a
 * skin that ties joints to a mesh through joint references. Links between these objects are saved
 * as Ids, so reading has an order: the model must hold its joints before a skin is read, and its
 * controllers before a humanoid's LateResolveFromJSON runs. The humanoid answers searches by Id
 * from a lookup table that it rebuilds from the tree when stale. In a skin, a joint's link
 * position is also the index of its bind pose.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"

#include <algorithm>
#include <cmath>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ---- TJointDef ----------------------------------------------------------------------------------

TJointDef::TJointDef(THumanoidDef* AHumanoid)
{
  SetOwner(AHumanoid);
  // Joints are numbered in the order they are constructed, not by place in the tree. A joint that
  // AddJoint later turns away has still used up a number.
  if (AHumanoid)
    FHumanoidIndex = ++AHumanoid->FJointsCount;
}

TJointDef::~TJointDef()
{
  FParent = nullptr;
  FJoints.reset();
}

// Changes the owner of this joint alone: the joints below keep theirs, and the number given at
// construction stays.
void TJointDef::SetHumanoid(THumanoidDef* AHumanoid)
{
  SetOwner(AHumanoid);
}

THumanoidDef* TJointDef::Humanoid() const
{
  return dynamic_cast<THumanoidDef*>(FOwner);
}

TModelDef* TJointDef::Model() const
{
  const THumanoidDef* humanoid = Humanoid();
  return humanoid ? humanoid->Model() : nullptr;
}

int64_t TJointDef::GetSize() const
{
  // The base class has counted itself as a TCustomDef, so that part is swapped for the size of
  // this class. Children add 8 bytes each for their pointers, so three add 24 besides the
  // dictionary; their own sizes are not included.
  int64_t size = TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
  if (FJoints)
    size += int64_t(sizeof(*FJoints)) + 8 * int64_t(FJoints->Count());
  return size;
}

TJSONValue TJointDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  // The parent is written by Id for information: ReadJointTree takes the parent from the nesting
  // of the "Joints" arrays.
  if (FParent)
    JSONAddString(object, "Parent", FParent->Id, AAllocator);
  else
    JSONAddNull(object, "Parent", AAllocator);
  if (FJoints) {
    TJSONValue joints(rapidjson::kArrayType);
    joints.Reserve(static_cast<rapidjson::SizeType>(FJoints->Count()), AAllocator);
    for (const auto& [id, joint] : *FJoints)
      joints.PushBack(joint->ToJSON(AAllocator), AAllocator);
    JSONAddMember(object, "Joints", std::move(joints), AAllocator);
  }
  return object;
}

void TJointDef::ReadJointTree(TModelDef* AModel, const TJSONValue& AValue)
{
  // The joints being read on this thread, counted down the tree.
  static thread_local int level = 0;
  TTransformDef::FromJSON(AModel, AValue);
  if (const TJSONValue* joints = ReadJSONArray(AValue, "Joints")) {
    const TDefTreeReadLevel below(level, "joints");
    for (const TJSONValue& element : joints->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto joint = std::make_unique<TJointDef>(Humanoid());
      // The parent is set before the child is read, and the child is filed after it, because
      // AddJoint uses the Id as its key. If a sibling already has that Id, AddJoint frees the new
      // joint together with the subtree just read, and reading goes on.
      joint->FParent = this;
      joint->ReadJointTree(AModel, object);
      AddJoint(std::move(joint));
    }
  }
}

// Takes ownership in either case: on success it returns the joint, while an empty pointer or an Id
// already used by a direct child gives none and the joint handed in is freed. The same Id deeper
// down or in another branch is accepted.
TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> AJoint)
{
  if (!AJoint)
    return nullptr;
  if (!FJoints)
    FJoints = std::make_unique<TJointDictionary>();
  if (FJoints->ContainsKey(AJoint->Id))
    return nullptr;
  // The key is copied out before the pointer is moved, since the order in which a call's arguments
  // are evaluated is not fixed.
  const std::string id = AJoint->Id;
  AJoint->FParent = this;
  TJointDef* joint = FJoints->Add(id, std::move(AJoint)).get();
  // The humanoid's FindJointById answers from a table of the tree, so it has to hear of a new
  // joint. A joint without a humanoid has no table to keep up.
  if (THumanoidDef* humanoid = Humanoid())
    humanoid->JointTreeChanged();
  return joint;
}

// Searches below this joint, depth first, and never tests the joint itself; the first match wins.
TJointDef* TJointDef::FindJointById(std::string_view AId) const
{
  if (FJoints)
    for (const auto& [id, joint] : *FJoints) {
      // Compares the joint's present Id and not the dictionary key, which is a copy made when the
      // joint was added.
      if (joint->Id == AId)
        return joint.get();
      if (TJointDef* found = joint->FindJointById(AId))
        return found;
    }
  return nullptr;
}

// Counts the joints below this one without itself. With two children, one of which has a child of
// its own, the sum is (1 + 1) + (1 + 0) = 3; a leaf gives 0.
int32_t TJointDef::JointsCount() const
{
  int32_t count = 0;
  if (FJoints)
    for (const auto& [id, joint] : *FJoints)
      count += 1 + joint->JointsCount();
  return count;
}

// Climbs to the root, putting each parent's matrix on the left: for a leaf J under M under root R
// the value goes J, M * J, R * M * J. The humanoid's own Transform is not part of it, and the
// product is worked out anew at each call.
TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
  TMatrix3D global = Transform;
  for (const TJointDef* parent = FParent; parent; parent = parent->FParent)
    global = parent->Transform * global;
  return global;
}

// ---- THumanoidDef -------------------------------------------------------------------------------

THumanoidDef::THumanoidDef(TModelDef* AModel)
{
  SetOwner(AModel);
  Id = "default";
  FJointIndex.Invalidate();
}

THumanoidDef::~THumanoidDef()
{
  // The joints report to the lookup table while they go: it is freed after them.
  FRoot.reset();
}

TModelDef* THumanoidDef::Model() const
{
  return dynamic_cast<TModelDef*>(FOwner);
}

void THumanoidDef::SetModel(TModelDef* AModel)
{
  SetOwner(AModel);
}

// Frees the previous tree and takes over the new one, which may be none. The table is invalidated
// because its entries would still point at the freed joints.
TJointDef* THumanoidDef::SetRoot(std::unique_ptr<TJointDef> ARoot)
{
  FRoot = std::move(ARoot);
  FJointIndex.Invalidate();
  return FRoot.get();
}

// The set keeps duplicates out while the list keeps the order of arrival. A controller can arrive
// twice, from its own FromJSON and from LateResolveFromJSON, and is then listed once.
void THumanoidDef::AddController(TControllerDef* AController)
{
  if (AController && FControllerSet.insert(AController).second)
    FControllers.push_back(AController);
}

// Gives the first controller registered for the mesh. A null mesh matches a controller that has no
// mesh yet.
TControllerDef* THumanoidDef::FindControllerByMesh(const TMeshDef* AMesh) const
{
  for (TControllerDef* controller : FControllers)
    if (controller->Mesh == AMesh)
      return controller;
  return nullptr;
}

// Although const, a call on a stale table rebuilds it from the tree before searching.
TJointDef* THumanoidDef::FindJointById(std::string_view AId) const
{
  if (!FRoot)
    return nullptr;
  if (FJointIndex.Stale()) {
    // The tree in the order the plain search would meet its joints: the root, then depth first;
    // the first joint of an id keeps the key. Joints join the table as they are filed, so a later
    // change of an Id marks it stale.
    FJointIndex.Reset();
    int32_t position = 0;
    std::vector<TJointDef*> pending{FRoot.get()};
    while (!pending.empty()) {
      TJointDef* joint = pending.back();
      pending.pop_back();
      FJointIndex.Join(*joint);
      FJointIndex.File(*joint, position++);
      if (joint->FJoints) {
        const size_t at = pending.size();
        for (const auto& [id, child] : *joint->FJoints)
          pending.push_back(child.get());
        // The stack gives back its last entry first, so the children just pushed are reversed and
        // the entries below them left alone. With root children A and B, and C under A, the
        // positions become root 0, A 1, C 2, B 3.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
      }
    }
  }
  const TDefIdIndex::TEntry* entry = FJointIndex.Find(AId);
  // The cast holds because the loop above files nothing but joints in this table.
  return entry ? static_cast<TJointDef*>(entry->Def) : nullptr;
}

TJSONValue THumanoidDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  if (FRoot)
    JSONAddMember(object, "Root", FRoot->ToJSON(AAllocator), AAllocator);
  else
    JSONAddNull(object, "Root", AAllocator);
  TJSONValue controllers(rapidjson::kArrayType);
  for (const TControllerDef* controller : FControllers)
    controllers.PushBack(JSONString(controller->Id, AAllocator), AAllocator);
  JSONAddMember(object, "Controllers", std::move(controllers), AAllocator);
  return object;
}

// Reads the joint tree but not the controllers, which are known by Id and wait for
// LateResolveFromJSON. A "Root" that is absent or null leaves the present tree in place. The root
// is installed before it is read, so the humanoid owns whatever was read if an exception ends the
// reading.
void THumanoidDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TTransformDef::FromJSON(AModel, AValue);
  const TJSONValue* root = FindJSONMember(AValue, "Root");
  if (root && root->IsObject())
    SetRoot(std::make_unique<TJointDef>(this))->ReadJointTree(AModel, *root);
}

// Turns the saved controller Ids into pointers. Entries that are not strings are passed over,
// AddController ignores a lookup that gives none, and the result is true in each case.
bool THumanoidDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  const TJSONValue* controllers = FindJSONMember(AValue, "Controllers");
  if (AModel && controllers && controllers->IsArray())
    for (const TJSONValue& id : controllers->GetArray())
      if (id.IsString())
        AddController(AModel->FindControllerById(std::string_view(id.GetString(), id.GetStringLength()), true));
  return true;
}

// ---- TJointRefDef -------------------------------------------------------------------------------

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController)
{
  // The Id is a copy, so renaming the joint later does not rename the reference.
  if (AJoint)
    Id = AJoint->Id;
}

// Each element of the four arrays counts 4 bytes: four weights and four indices add 32.
int64_t TJointRefDef::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)) +
         4 * int64_t(Weights.size() + Indices.size() + LowerLimit.size() + UpperLimit.size());
}

TMeshDef* TJointRefDef::Mesh() const
{
  return FController ? FController->Mesh : nullptr;
}

TJSONValue TJointRefDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddString(object, "Joint", FJoint ? FJoint->Id.str() : std::string(), AAllocator);
  JSONAddString(object, "Controller", FController ? FController->Id.str() : std::string(), AAllocator);
  JSONAddString(object, "Weights", SingleArrayToStr(Weights), AAllocator);
  JSONAddString(object, "Indices", IntArrayToStr(Indices), AAllocator);
  JSONAddString(object, "LowerLimit", SingleArrayToStr(LowerLimit), AAllocator);
  JSONAddString(object, "UpperLimit", SingleArrayToStr(UpperLimit), AAllocator);
  JSONAddString(object, "InvBindMatrix", Matrix3DToStr(FInvBindMatrix), AAllocator);
  JSONAddBool(object, "InvBindMatAvail", FInvBindMatAvail, AAllocator);
  return object;
}

// A missing array or matrix key keeps the present value, whereas a missing "InvBindMatAvail"
// resets the flag to false. The joint and controller are not read here: TSkinDef::FromJSON
// resolves the joint first and passes both to the constructor.
void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  if (HasJSONKey(AValue, "Weights"))
    Weights = StrToSingleArray(ReadJSONText(AValue, "Weights", ""));
  if (HasJSONKey(AValue, "Indices"))
    Indices = StrToIntArray(ReadJSONText(AValue, "Indices", ""));
  if (HasJSONKey(AValue, "LowerLimit"))
    LowerLimit = StrToSingleArray(ReadJSONText(AValue, "LowerLimit", ""));
  if (HasJSONKey(AValue, "UpperLimit"))
    UpperLimit = StrToSingleArray(ReadJSONText(AValue, "UpperLimit", ""));
  FInvBindMatrix = ReadJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
  FInvBindMatAvail = ReadJSONBool(AValue, "InvBindMatAvail", false);
}

// Looks up this reference's link position in the skin by Id and takes the bind pose at the same
// index. With three linked joints and two poses, the joint at index 2 has no pose and is reset to
// identity with the flag off.
void TJointRefDef::ApplyBindPose(TSkinDef* ASkin)
{
  if (!ASkin) {
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  const int32_t index = ASkin->GetJointIndex(Id);
  // Unlike the cases without a skin or a pose, a joint that is not linked keeps its earlier matrix
  // and flag.
  if (index < 0) {
    ::Log::d(Format("failed to apply bind pose - joint %s in linked list not found", Id.str()));
    return;
  }
  // A skin may hold fewer bind poses than linked joints: such a joint has none to apply.
  if (static_cast<size_t>(index) >= ASkin->BindPoses.size()) {
    ::Log::d(Format("failed to apply bind pose - no bind pose for joint %s", Id.str()));
    FInvBindMatrix = TMatrix3D::Identity();
    FInvBindMatAvail = false;
    return;
  }
  SetInvBindMatrix(ASkin->BindPoses[static_cast<size_t>(index)]);
}

// Compares joints and not references, because a skin's skeleton references are separate objects
// from its linked ones. Raises when no skin is given.
bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const
{
  if (!ASkin)
    throw Exception("humanoid parameter expected - parameter is empty");
  return std::any_of(ASkin->Skeletons().begin(), ASkin->Skeletons().end(),
                     [&](const TJointRefDef* skeleton) { return skeleton->Joint() == FJoint; });
}

TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const
{
  return FJoint ? FJoint->EvaluateGlobalTransformation() : TMatrix3D::Identity();
}

// Sets both arrays to ALength zeros, dropping what they held, and empties the limits; a negative
// length counts as 0.
void TJointRefDef::ClearWeightsAndIndices(int32_t ALength)
{
  const size_t length = static_cast<size_t>(std::max(ALength, 0));
  Weights.assign(length, 0.0f);
  Indices.assign(length, 0);
  LowerLimit.clear();
  UpperLimit.clear();
}

// Keeps the values that fit: going from 2 to 4 appends two zeros, going from 4 to 2 drops the last
// two. The limits are not touched.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(int32_t ALength)
{
  const size_t length = static_cast<size_t>(std::max(ALength, 0));
  Weights.resize(length, 0.0f);
  Indices.resize(length, 0);
}

// ---- TSkinDef -----------------------------------------------------------------------------------

TSkinDef::TSkinDef(TControllerDef* AController)
{
  SetOwner(AController);
}

TSkinDef::~TSkinDef()
{
  // The skeleton references it made itself are freed; the others belong elsewhere.
  FSkeletons.clear();
  // Freed after FSkeletons is emptied, since that list holds plain pointers to these same objects.
  FOwnedSkeletons.clear();
  FLinkedJoints.Clear();
  SetOwner(nullptr);
}

void TSkinDef::SetController(TControllerDef* AController)
{
  SetOwner(AController);
}

TControllerDef* TSkinDef::Controller() const
{
  return dynamic_cast<TControllerDef*>(FOwner);
}

TMeshDef* TSkinDef::Mesh() const
{
  const TControllerDef* controller = Controller();
  return controller ? controller->Mesh : nullptr;
}

void TSkinDef::SetMesh(TMeshDef* AMesh)
{
  if (TControllerDef* controller = Controller())
    controller->Mesh = AMesh;
}

// The skin owns this reference and marks it standalone. It stands in two lists: FOwnedSkeletons
// for its lifetime, and FSkeletons, which also holds borrowed references, for use.
TJointRefDef* TSkinDef::AddSkeleton(std::unique_ptr<TJointRefDef> AReference)
{
  TJointRefDef* reference = AReference.get();
  if (reference) {
    reference->FIsStandalone = true;
    FOwnedSkeletons.push_back(std::move(AReference));
    FSkeletons.push_back(reference);
  }
  return reference;
}

// The reference stays the property of the caller, who must keep it alive while the skin uses its
// skeletons.
void TSkinDef::AddSkeletonReference(TJointRefDef* AReference)
{
  if (AReference)
    FSkeletons.push_back(AReference);
}

// Counts 8 bytes for each linked pointer and 64 for each bind pose (16 elements of 4 bytes), so
// two of both add 144. What the references hold themselves is not included.
int64_t TSkinDef::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)) +
         int64_t(sizeof(FLinkedJoints)) + 8 * int64_t(FLinkedJoints.size()) + 64 * int64_t(BindPoses.size());
}

// Makes AIndex a valid index and never shortens the array: index 4 with two poses gives a length
// of 5, while index 1 changes nothing. SetBindPosesArrayLength, in contrast, also cuts.
void TSkinDef::AdjustBindPosesArrayLength(int32_t AIndex)
{
  if (AIndex >= 0 && BindPoses.size() < static_cast<size_t>(AIndex) + 1)
    BindPoses.resize(static_cast<size_t>(AIndex) + 1, TMatrix3D());
}

void TSkinDef::SetBindPosesArrayLength(int32_t ACount)
{
  BindPoses.resize(static_cast<size_t>(std::max(ACount, 0)), TMatrix3D());
}

TJointRefDef* TSkinDef::LinkJoint(std::unique_ptr<TJointRefDef> AJointRef)
{
  if (!AJointRef)
    return nullptr;
  TJointRefDef* reference = FLinkedJoints.Add(std::move(AJointRef));
  reference->FLinkIndex = static_cast<int32_t>(FLinkedJoints.size() - 1);
  // The first position of a joint stays if it is linked again, so searches by pointer give the
  // earliest link. A reference without a joint is linked too but cannot be found by pointer.
  if (reference->FJoint)
    FJointPositions.try_emplace(reference->FJoint, reference->FLinkIndex);
  return reference;
}

// Links a joint at most once through this overload by returning the reference it already has. A
// null joint is never found, so each such call links a new reference.
TJointRefDef* TSkinDef::LinkJoint(TJointDef* AJoint, TJointRefDefClass ARefClass)
{
  if (TJointRefDef* linked = GetJointRef(AJoint))
    return linked;
  // ARefClass is called as a factory, which lets the caller choose the class of the reference;
  // without one a plain TJointRefDef is made.
  if (!ARefClass)
    ARefClass = JointRefDefClassOf<TJointRefDef>();
  return LinkJoint(ARefClass(AJoint, Controller(), false));
}

bool TSkinDef::BindShapeMatrixIsIdentity() const
{
  const TMatrix3D identity = TMatrix3D::Identity();
  // The bound is so small that this is nearly an exact comparison: an element of 0.999999 where 1
  // is expected already gives false.
  for (int i = 0; i < 16; ++i)
    if (std::fabs(double(BindShapeMatrix[i]) - identity[i]) > 1e-40)
      return false;
  return true;
}

// Walks the links and compares the joint's present Id, while GetJointIndex by text looks for the
// reference's own Id. The two can differ once a joint has been renamed.
TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const
{
  for (const auto& reference : FLinkedJoints)
    if (reference->FJoint && reference->FJoint->Id == AId)
      return reference.get();
  return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const
{
  const int32_t index = GetJointIndex(AJoint);
  return index >= 0 ? FLinkedJoints[static_cast<size_t>(index)] : nullptr;
}

int32_t TSkinDef::GetJointIndex(std::string_view AId) const
{
  const TDefIdIndex::TEntry* entry = FLinkedJoints.FindEntry(AId);
  return entry ? entry->Position : -1;
}

// Searches by the joint object, so two joints that share an Id stay apart. Null and unlinked
// joints give -1.
int32_t TSkinDef::GetJointIndex(const TJointDef* AJoint) const
{
  const auto it = FJointPositions.find(AJoint);
  return AJoint && it != FJointPositions.end() ? it->second : -1;
}

std::string TSkinDef::LinkedJointsToString() const
{
  std::string text;
  for (const auto& reference : FLinkedJoints) {
    if (!text.empty())
      text += ", ";
    text += reference->Id;
  }
  return text;
}

void TSkinDef::GetSkeletonJointTransformations(std::vector<TMatrix3D>& AJointTransfArr,
                                               const TMatrix3D& ATransform) const
{
  AJointTransfArr.resize(FLinkedJoints.size());
  for (size_t i = 0; i < FLinkedJoints.size(); ++i) {
    const TJointRefDef& reference = *FLinkedJoints[i];
    const TMatrix3D joint = reference.FJoint ? reference.FJoint->Transform : TMatrix3D::Identity();
    // The joint's own Transform is used, without its parents. A joint beyond the end of BindPoses
    // goes without the inverse: with three links and two poses, the third result is ATransform *
    // joint.
    const TMatrix3D pose = i < BindPoses.size() ? joint * BindPoses[i].Inverse() : joint;
    AJointTransfArr[i] = ATransform * pose;
  }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const TMatrix3D&)
{
  throw Exception("TODO: not working yet!");
}

void TSkinDef::ApplyBindPoses()
{
  for (const auto& reference : FLinkedJoints)
    reference->ApplyBindPose(this);
}

TJSONValue TSkinDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  const TControllerDef* controller = Controller();
  JSONAddString(object, "Controller", controller ? controller->Id.str() : std::string(), AAllocator);
  JSONAddMember(object, "LinkedJoints", JSONArrayOf(FLinkedJoints, AAllocator), AAllocator);
  // A skeleton reference is saved as its Id alone; FromJSON makes a new one from the model's joint
  // of that Id, so its weights and limits are not kept.
  TJSONValue skeletons(rapidjson::kArrayType);
  for (const TJointRefDef* skeleton : FSkeletons)
    skeletons.PushBack(JSONString(skeleton->Id, AAllocator), AAllocator);
  JSONAddMember(object, "Skeletons", std::move(skeletons), AAllocator);
  JSONAddString(object, "BindShapeMatrix", Matrix3DToStr(BindShapeMatrix), AAllocator);
  TJSONValue poses(rapidjson::kArrayType);
  poses.Reserve(static_cast<rapidjson::SizeType>(BindPoses.size()), AAllocator);
  for (const TMatrix3D& pose : BindPoses)
    poses.PushBack(JSONString(Matrix3DToStr(pose), AAllocator), AAllocator);
  JSONAddMember(object, "BindPoses", std::move(poses), AAllocator);
  return object;
}

// Needs AModel with its joints in place as soon as a joint or skeleton is named; a skin that names
// none can be read without a model. An unknown joint ends the reading with an exception, and what
// was linked before it stays in the skin.
void TSkinDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TTransformDef::FromJSON(AModel, AValue);
  try {
    if (const TJSONValue* linked = ReadJSONArray(AValue, "LinkedJoints"))
      for (const TJSONValue& element : linked->GetArray()) {
        if (!element.IsObject())
          throw Exception("invalid json value");
        if (!AModel)
          throw Exception("model not assigned in controller-mesh");
        if (!IsJSONValueOf(element, "Joint", TJSONValueClass::String))
          throw Exception("invalid json value for \"Joint\"");
        const std::string id = ReadJSONString(element, "Joint", "");
        TJointDef* joint = AModel->FindJointById(id);
        if (!joint)
          throw Exception(Format("joint %s not found in model", id));
        // The reference is linked before its fields are read, so the skin already owns it if
        // reading them fails.
        LinkJoint(std::make_unique<TJointRefDef>(joint, Controller(), false))->FromJSON(AModel, element);
      }
    const auto addSkeleton = [&](std::string_view AId) {
      TJointDef* joint = AModel ? AModel->FindJointById(AId) : nullptr;
      if (!joint)
        throw Exception(Format("skeleton joint %s not found in model", AId));
      AddSkeleton(std::make_unique<TJointRefDef>(joint, Controller(), true));
    };
    // Both the single "Skeleton" and the "Skeletons" array are accepted, in that order, and a
    // definition with both gets the skeletons of both; ToJSON writes the array.
    if (const TJSONValue* skeleton = FindJSONMember(AValue, "Skeleton"); skeleton && skeleton->IsString())
      addSkeleton(std::string_view(skeleton->GetString(), skeleton->GetStringLength()));
    if (const TJSONValue* skeletons = FindJSONMember(AValue, "Skeletons"); skeletons && skeletons->IsArray())
      for (const TJSONValue& id : skeletons->GetArray())
        if (id.IsString())
          addSkeleton(std::string_view(id.GetString(), id.GetStringLength()));
    BindShapeMatrix = ReadJSONMatrix3D(AValue, "BindShapeMatrix", BindShapeMatrix);
    if (const TJSONValue* poses = ReadJSONArray(AValue, "BindPoses")) {
      // The length follows the saved array and is not matched against the linked joints; the
      // methods that use the poses check their index.
      BindPoses.resize(poses->Size());
      for (rapidjson::SizeType i = 0; i < poses->Size(); ++i)
        BindPoses[i] = StrToMatrix3D(JSONValueToText((*poses)[i]));
    }
  } catch (const Exception& e) {
    // Puts the skin's Id in front of the message, so the failure can be traced to one definition.
    throw Exception(Format("failed to load skin definition %s - %s", Id.str(), e.Message()));
  }
}

// ---- TControllerDef -----------------------------------------------------------------------------

TControllerDef::~TControllerDef()
{
  FSkin.reset();
}

int64_t TControllerDef::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)) + (FSkin ? FSkin->GetSize() : 0);
}

// Frees the previous skin and makes this controller the owner of the new one, which the skin needs
// to reach its mesh and to give its joint references their controller.
TSkinDef* TControllerDef::SetSkin(std::unique_ptr<TSkinDef> ASkin)
{
  FSkin = std::move(ASkin);
  if (FSkin)
    FSkin->SetController(this);
  return FSkin.get();
}

TJSONValue TControllerDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddString(object, "Mesh", Mesh ? Mesh->Id.str() : std::string(), AAllocator);
  if (FSkin)
    JSONAddMember(object, "Skin", FSkin->ToJSON(AAllocator), AAllocator);
  else
    JSONAddNull(object, "Skin", AAllocator);
  return object;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  const TJSONValue* skin = FindJSONMember(AValue, "Skin");
  if (!skin || !skin->IsObject())
    return;
  // The skin is attached first and read afterwards. The humanoids are reached through the
  // skeletons' joints, so registering has to wait until the skin is read.
  SetSkin(std::make_unique<TSkinDef>(this))->FromJSON(AModel, *skin);
  for (const TJointRefDef* skeleton : FSkin->Skeletons())
    if (THumanoidDef* humanoid = skeleton->Joint() ? skeleton->Joint()->Humanoid() : nullptr)
      humanoid->AddController(this);
}

// ---- TVertexJoints and TVertexJointsList --------------------------------------------------------

bool TVertexJoints::JointExists(const TJointDef* AJoint) const
{
  return std::find(std::begin(JointsArray), std::end(JointsArray), AJoint) != std::end(JointsArray);
}

// A joint already present is ignored and keeps its first weight: adding 0.3 and then 0.5 for one
// joint leaves 0.3. This test comes before the limit, so repeating a joint on a full vertex raises
// nothing, while a further joint does.
void TVertexJoints::Add(TJointDef* AJoint, float AWeight)
{
  if (JointExists(AJoint))
    return;
  if (JointsCount >= MaxJoints)
    throw Exception(
        "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  JointsArray[JointsCount] = AJoint;
  WeightsArray[JointsCount] = AWeight;
  ++JointsCount;
}

// The capacity is raised to at least 0 before the cast, which would turn -1 into a huge size.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, int32_t ACapacity)
    : FController(AController), FItems(static_cast<size_t>(std::max(ACapacity, 0)))
{
}

// Tests the signed index before converting it: with a count of 3, indices 0 to 2 pass, and -1 and
// 3 raise.
size_t TVertexJointsList::Checked(int32_t AIndex) const
{
  if (AIndex < 0 || AIndex >= Count())
    throw EArgumentOutOfRangeException(Format("vertex joints index %d out of range (count %d)", AIndex, Count()));
  return static_cast<size_t>(AIndex);
}
