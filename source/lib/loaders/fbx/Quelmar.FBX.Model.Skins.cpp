// The skeletons and skins of TFBXModel (see Quelmar.FBX.Model.h and Quelmar.FBX.Skeleton.h).
//
// A skeleton is a tree of Null and LimbNode models; its root is one without a Null or LimbNode
// parent. Each tree becomes a humanoid "Armature_<n>" whose joints carry their models' names and
// transforms; the root joint's transform also carries the models above it and the file's axes, so
// the joints stand in the model's space as the meshes do.
//
// A Skin deformer binds one mesh to bones through its Cluster deformers. A cluster names its bone
// (the model connected to it), the control points it moves with their weights, and in "Transform"
// the matrix from the mesh's space at binding into the bone's: that is the inverse bind matrix the
// scene's skinning multiplies a vertex by before the bone's current transform. Matrices are stored
// as 16 numbers that fill the framework's row-vector matrix row by row.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ---- the records ------------------------------------------------------------------------------

TFBXJoint::TFBXJoint(TFBXNode* ALimbNode, TFBXNode* ADeformerNode) : Node(ALimbNode)
{
  if (ALimbNode != nullptr)
    Name = ALimbNode->NodeName();
  AddDeformer(ADeformerNode);
}

bool TFBXJoint::JointExists(const TFBXJoint* AJoint) const
{
  return std::any_of(Joints.begin(), Joints.end(), [&](const auto& AChild) { return AChild.get() == AJoint; });
}

TFBXJoint* TFBXJoint::AddJoint(std::unique_ptr<TFBXJoint> AJoint)
{
  if (AJoint == nullptr || JointExists(AJoint.get()))
    return nullptr;
  AJoint->Parent = this;
  return Joints.emplace_back(std::move(AJoint)).get();
}

TFBXJoint* TFBXJoint::FindJoint(const TFBXNode* ANode)
{
  if (Node == ANode)
    return this;
  for (const auto& child : Joints)
    if (TFBXJoint* found = child->FindJoint(ANode))
      return found;
  return nullptr;
}

void TFBXJoint::AddDeformer(TFBXNode* ADeformer)
{
  if (ADeformer != nullptr)
    Deformers.push_back(ADeformer);
}

bool TFBXJoint::HoldsDeformer(const TFBXNode* ADeformer) const
{
  return std::find(Deformers.begin(), Deformers.end(), ADeformer) != Deformers.end();
}

const TFBXJoint* TFBXJoint::DeepFindDeformer(const TFBXNode* ADeformer) const
{
  if (HoldsDeformer(ADeformer))
    return this;
  for (const auto& child : Joints)
    if (const TFBXJoint* found = child->DeepFindDeformer(ADeformer))
      return found;
  return nullptr;
}

void TFBXJoint::Sort()
{
  std::stable_sort(Joints.begin(), Joints.end(),
                   [](const auto& A, const auto& B) { return A->Node->Id() < B->Node->Id(); });
}

void TFBXJoint::Print(const std::string& ATab) const
{
  Log::d(Format("%s    %s", ATab, MakeValidUtf8(Name)));
  for (const auto& child : Joints)
    child->Print(ATab + "    ");
}

std::string TFBXSkeleton::ArmatureName() const
{
  return Format("%s_%d", std::string("Armature"), int64_t(Index));
}

void TFBXJointRefDef::LinkSubJoints(TControllerDef* ACtrl)
{
  ApplyBindPose(ACtrl != nullptr ? ACtrl->Skin() : nullptr);
}

// ---- skeletons ----------------------------------------------------------------------------------

namespace {

std::string ObjectName(const TFBXNode& ANode)
{
  return std::string(ExtractFBXObjectName(ANode.NodeName()));
}

bool IsJointModel(const TFBXNode& ANode)
{
  const TFBXNodeType type = ANode.NodeType();
  return ANode.Name() == "Model" && (type == TFBXNodeType::ntNull || type == TFBXNodeType::ntLimbNode);
}

bool IsDeformer(const TFBXNode& ANode, TFBXNodeType AType)
{
  return ANode.Name() == "Deformer" && ANode.NodeType() == AType;
}

// A 4x4 matrix of a cluster: 16 numbers ("d" or "f") filling the matrix row by row.
TMatrix3D ReadMatrix(const TFBXNode& ACluster, const char* AName)
{
  const TFBXNode* node = ACluster.FindFirstNode(AName);
  if (node == nullptr)
    return TMatrix3D::Identity();
  const TFBXProperty* values = node->Property(0);
  if (values == nullptr || (values->TypeCode() != 'd' && values->TypeCode() != 'f'))
    throw Exception(Format("invalid data type in \"%s\" property of deformer", std::string(AName)));
  const std::vector<float> numbers = values->GetArray<float>();
  if (numbers.size() != 16)
    throw Exception(Format("\"%s\" property of deformer holds %d numbers, 16 expected", std::string(AName),
                           int64_t(numbers.size())));
  return TMatrix3D::Create(std::span<const float, 16>(numbers.data(), 16));
}

} // namespace

TFBXNode* TFBXModel::ParentJointModel(const TFBXCache& ACache, TFBXNode* ANode)
{
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode))
    if (connection->Kind == TFBXConnectionKind::fbxOO && connection->Node1 == ANode && connection->Node2 != ANode &&
        IsJointModel(*connection->Node2))
      return connection->Node2;
  return nullptr;
}

TJointDef* TFBXModel::JointOfNode(const TFBXNode* ANode) const
{
  const auto found = FJointsByNode.find(ANode);
  return found == FJointsByNode.end() ? nullptr : found->second;
}

void TFBXModel::LoadSkeletons(TFBXNode* AObjects, TFBXCache& ACache)
{
  for (TFBXNode* node : AObjects->FindNodes("Model")) {
    if (!IsJointModel(*node) || ParentJointModel(ACache, node) != nullptr)
      continue;
    TFBXSkeleton& skeleton =
        *ACache.Skeletons().emplace_back(std::make_unique<TFBXSkeleton>(int32_t(ACache.Skeletons().size())));
    TMatrix3D local;
    TPoint3D signs;
    ComputeModelTransform(node, local, signs);
    skeleton.Transform = local * ParentChainTransform(node);
    BuildJointTree(node, ACache, skeleton, nullptr);
    CreateHumanoid(skeleton);
  }
  for (TFBXNode* node : AObjects->FindNodes("Deformer"))
    LoadDeformerFromNode(node, ACache);
}

PFBXJoint TFBXModel::BuildJointTree(TFBXNode* ANode, TFBXCache& ACache, TFBXSkeleton& ASkeleton, PFBXJoint AParent,
                                    int ADepth)
{
  if (ANode == nullptr || !ANode->HasNodes() || !ASkeleton.Members.insert(ANode).second)
    return nullptr;
  if (ADepth > MaxFBXJointDepth)
    throw Exception(Format("joint hierarchy of \"%s\" deeper than %d levels", FBXMessageText(ObjectName(*ANode)),
                           int64_t(MaxFBXJointDepth)));
  auto made = std::make_unique<TFBXJoint>(ANode, nullptr);
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode)) {
    if (connection->Kind != TFBXConnectionKind::fbxOO)
      continue;
    TFBXNode* partner = connection->Node1 == ANode ? connection->Node2 : connection->Node1;
    if (partner != ANode &&
        (IsDeformer(*partner, TFBXNodeType::ntSkin) || IsDeformer(*partner, TFBXNodeType::ntCluster)))
      made->AddDeformer(partner);
  }
  PFBXJoint joint = made.get();
  if (AParent != nullptr)
    AParent->AddJoint(std::move(made));
  else if (ASkeleton.Root == nullptr)
    ASkeleton.Root = std::move(made);
  else
    return nullptr;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode))
    if (connection->Kind == TFBXConnectionKind::fbxOO && connection->Node2 == ANode && connection->Node1 != ANode &&
        IsJointModel(*connection->Node1))
      BuildJointTree(connection->Node1, ACache, ASkeleton, joint, ADepth + 1);
  return joint;
}

void TFBXModel::CreateHumanoid(TFBXSkeleton& ASkeleton)
{
  if (ASkeleton.Root == nullptr)
    return;
  auto made = std::make_unique<THumanoidDef>(this);
  made->Id = ASkeleton.ArmatureName();
  THumanoidDef* humanoid = AddHumanoid(std::move(made));
  ASkeleton.Humanoid = humanoid;
  humanoid->Transform = TMatrix3D::Identity();

  // Depth first with an explicit list: the tree's depth is bounded, the work per joint is not.
  struct TPending {
    TFBXJoint* Joint;
    TJointDef* Parent;
  };
  std::vector<TPending> pending{{ASkeleton.Root.get(), nullptr}};
  while (!pending.empty()) {
    const TPending next = pending.back();
    pending.pop_back();
    TFBXJoint& source = *next.Joint;
    auto joint = std::make_unique<TJointDef>(humanoid);
    std::string id(ExtractFBXObjectName(source.Name));
    // Joints are found by id in the whole model (a stored model's stages name theirs so): a second
    // joint of a name the model holds already is renamed (_1, _2, ...).
    if (std::string renamed = FJointIds.Give(id); renamed != id) {
      Log::d(Format("joint \"%s\" already exists - renaming to \"%s\"", FBXMessageText(id), FBXMessageText(renamed)));
      id = renamed;
    }
    joint->Id = id;
    joint->SetParent(next.Parent);
    if (next.Parent == nullptr) {
      joint->Transform = ASkeleton.Transform;
    } else {
      TPoint3D signs;
      ComputeModelTransform(source.Node, joint->Transform, signs);
    }
    TJointDef* def = next.Parent != nullptr ? next.Parent->AddJoint(std::move(joint)) : humanoid->SetRoot(std::move(joint));
    if (def == nullptr)
      continue;
    source.Def = def;
    FJointsByNode.insert_or_assign(source.Node, def);
    // Children are taken in the order found: pushed last first.
    for (auto child = source.Joints.rbegin(); child != source.Joints.rend(); ++child)
      pending.push_back({child->get(), def});
  }
  humanoid->JointTreeChanged();
}

// ---- skins --------------------------------------------------------------------------------------

void TFBXModel::LoadDeformerFromNode(TFBXNode* ANode, TFBXCache& ACache)
{
  if (ANode->PropertyCount() < 3 || ANode->NodeType() != TFBXNodeType::ntSkin)
    return;
  const std::string name = ObjectName(*ANode);

  // The mesh: the model of the skin's geometry.
  TMeshDef* mesh = nullptr;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode)) {
    TFBXNode* geometry = connection->Partner(ANode);
    if (connection->Kind != TFBXConnectionKind::fbxOO || geometry == ANode || geometry->Name() != "Geometry" ||
        geometry->NodeType() != TFBXNodeType::ntMesh)
      continue;
    for (const TFBXConnection* link : ACache.Connections().GetConnections(geometry)) {
      TFBXNode* model = link->Partner(geometry);
      if (model == geometry || model->Name() != "Model" || model->NodeType() != TFBXNodeType::ntMesh)
        continue;
      if (const TMeshEntry* converted = ConvertedModel(model); converted != nullptr && converted->Mesh != nullptr) {
        mesh = converted->Mesh;
        break;
      }
    }
    break;
  }
  if (mesh == nullptr)
    throw Exception(Format("mesh not found for deformer %s", FBXMessageText(name)));
  if (mesh->VertexSource() == nullptr || mesh->VertexSource()->Length() == 0)
    throw Exception("failed to find a valid mesh for deformer, vertices not available!");

  std::string id;
  if (name.empty())
    id = Format("Controller%dDeformer", int64_t(++ACache.ControllerCount));
  else
    id = name + "Deformer";
  // A name the model's controllers hold already is numbered (_1, _2, ...).
  if (std::string renamed = FControllerIds.FirstFree(id); renamed != id) {
    Log::d(Format("controller \"%s\" already exists - renaming to \"%s\"", FBXMessageText(id), FBXMessageText(renamed)));
    id = renamed;
  }

  std::vector<TFBXNode*> clusters;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode)) {
    TFBXNode* partner = connection->Partner(ANode);
    if (connection->Kind == TFBXConnectionKind::fbxOO && partner != ANode &&
        IsDeformer(*partner, TFBXNodeType::ntCluster))
      clusters.push_back(partner);
  }

  // The humanoid: of the skeleton holding the skin, else of the first cluster's bone.
  TFBXSkeleton* skeleton = ACache.GetSkeletonByDeformer(ANode);
  for (size_t i = 0; skeleton == nullptr && i < clusters.size(); ++i)
    skeleton = ACache.GetSkeletonByDeformer(clusters[i]);
  THumanoidDef* humanoid = skeleton != nullptr ? skeleton->Humanoid : FindHumanoidById("Armature");
  if (humanoid == nullptr || humanoid->Root() == nullptr) {
    Log::d(Format("cannot find humanoid for animation controller \"%s\"", FBXMessageText(id)));
    return;
  }

  auto made = std::make_unique<TControllerDef>(mesh);
  made->Id = id;
  TControllerDef* controller = AddController(std::move(made));
  humanoid->AddController(controller);
  auto skinMade = std::make_unique<TSkinDef>(controller);
  skinMade->Id = id + "Skin";
  TSkinDef& skin = *controller->SetSkin(std::move(skinMade));

  TJointDef* root = humanoid->Root();
  skin.AddSkeleton(std::make_unique<TFBXJointRefDef>(root, controller, true));
  // The root's place: where the mesh's own transform would be undone.
  TJointRefDef* rootRef = skin.LinkJoint(root, JointRefDefClassOf<TFBXJointRefDef>());
  skin.AdjustBindPosesArrayLength(rootRef->LinkIndex());
  skin.BindPoses[size_t(rootRef->LinkIndex())] = mesh->Transform.Inverse();

  LoadClusterFromNode(clusters, *controller);
  // A skin may leave control points without weights (they stay where they are bound), which the
  // normalisation reports; the points it could scale keep their scaled weights.
  try {
    skin.NormalizeJointVertexWeights(0.01f);
  } catch (const Exception& e) {
    Log::d(Format("skin %s: %s", skin.Id.str(), e.Message()));
  }
}

void TFBXModel::LoadClusterFromNode(std::span<TFBXNode* const> AClusters, TControllerDef& AController)
{
  TSkinDef& skin = *AController.Skin();
  for (TFBXNode* cluster : AClusters) {
    // The bone: the first joint model connected to the cluster.
    TJointDef* joint = nullptr;
    for (const TFBXConnection* connection : FCache->Connections().GetConnections(cluster)) {
      TFBXNode* partner = connection->Partner(cluster);
      if (connection->Kind == TFBXConnectionKind::fbxOO && partner != cluster && IsJointModel(*partner))
        if ((joint = JointOfNode(partner)) != nullptr)
          break;
    }
    if (joint == nullptr)
      throw Exception("deformer joint id not found");
    auto* reference = dynamic_cast<TFBXJointRefDef*>(skin.LinkJoint(joint, JointRefDefClassOf<TFBXJointRefDef>()));
    if (reference == nullptr)
      throw Exception("failed to link joint with skin");

    reference->FBXTransform = ReadMatrix(*cluster, "Transform");
    reference->FBXTransformAssociateModel = ReadMatrix(*cluster, "TransformAssociateModel");
    reference->FBXTransformLink = ReadMatrix(*cluster, "TransformLink");
    skin.AdjustBindPosesArrayLength(reference->LinkIndex());
    skin.BindPoses[size_t(reference->LinkIndex())] = reference->FBXTransform;
    reference->LinkSubJoints(&AController);

    std::vector<float> weights;
    if (const TFBXProperty* values = cluster->FindNodeProperty("Weights", 0)) {
      if (values->TypeCode() != 'd' && values->TypeCode() != 'f')
        throw Exception("invalid data type in \"Weights\" property of deformer");
      weights = values->GetArray<float>();
    }
    std::vector<int32_t> indices;
    if (const TFBXProperty* values = cluster->FindNodeProperty("Indexes", 0)) {
      if (values->TypeCode() != 'i' && values->TypeCode() != 'l')
        throw Exception("invalid data type in \"Indexes\" property of deformer");
      indices = values->GetArray<int32_t>();
    }
    // Pairs: an index without a weight (or a weight without an index) has nothing to say.
    if (weights.size() != indices.size()) {
      Log::d(Format("cluster of joint %s: %d indexes, %d weights - the pairs are taken", joint->Id.str(),
                    int64_t(indices.size()), int64_t(weights.size())));
      const size_t pairs = std::min(weights.size(), indices.size());
      weights.resize(pairs);
      indices.resize(pairs);
    }
    reference->Weights.insert(reference->Weights.end(), weights.begin(), weights.end());
    reference->Indices.insert(reference->Indices.end(), indices.begin(), indices.end());
  }
}
