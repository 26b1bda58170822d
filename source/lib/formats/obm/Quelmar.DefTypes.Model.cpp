/*
 * Builds, searches, writes and frees the tree of definitions that makes up one model. Reading goes
 * in a fixed order: materials, then meshes, then the definitions that refer to them. Each one is
 * queued with its JSON object, and a second pass resolves the references by id once everything is
 * read. The optional lists stay null until their first element arrives, which lookups, size
 * counting and writing have to allow for. Work on texture assets goes through the package link,
 * while the model keeps one list of all the assets it refers to and a second one of those it must
 * free.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"

#include <algorithm>
#include <chrono>

#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Log.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"

// ---- TMaterialDictionary ------------------------------------------------------------------------

TMaterialDef* TMaterialDictionary::Add(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial)
{
  // Taken before the move empties the smart pointer. The address stays valid, because the
  // dictionary takes over the object and not a copy of it.
  TMaterialDef* material = AMaterial.get();
  FItems.Add(AId, TEntry{material, std::move(AMaterial)});
  return material;
}

void TMaterialDictionary::AddReference(const std::string& AId, TMaterialDef* AMaterial)
{
  // The null Owned marks the entry as a mere reference. GetSize and ToJSON test it, so that a
  // layer is not counted or written a second time as a top-level material.
  FItems.Add(AId, TEntry{AMaterial, nullptr});
}

void TMaterialDictionary::RemoveReference(const std::string& AId, const TMaterialDef* AMaterial)
{
  // The id may meanwhile list another material, or one owned here. Unless pointer and ownership
  // both fit, the entry stays, so a sub-material on its way out cannot unlist or free a different
  // one.
  const TEntry* entry = FItems.Find(AId);
  if (entry && entry->Material == AMaterial && !entry->Owned)
    FItems.Remove(AId);
}

void TMaterialDictionary::Remove(const std::string& AId)
{
  FItems.Remove(AId);
}

TMaterialDef* TMaterialDictionary::Find(std::string_view AId) const
{
  const TEntry* entry = FItems.Find(std::string(AId));
  return entry ? entry->Material : nullptr;
}

// ---- TModelDef: life cycle ----------------------------------------------------------------------

TModelDef::TModelDef(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage)
    : TMeshDef(AOwner), Package(APackage), FMetaData(std::make_unique<TModelMetaDef>())
{
  // Relaxed order is enough: the counter must be exact, but no other data is published through it.
  FAlive.fetch_add(1, std::memory_order_relaxed);
}

TModelDef::~TModelDef()
{
  FAlive.fetch_sub(1, std::memory_order_relaxed);
  // Materials before the texture assets their slots refer to; the sub-materials that leave the
  // lookup table on their way find it emptied already.
  FMetaData.reset();
  FMaterials.Clear();
  ClearTextureAssets();
  // These lists go while the sub-meshes still exist, since the base class destructor that frees
  // the meshes runs after this body.
  FControllers.reset();
  FHumanoids.reset();
  FAnimations.reset();
  FLights.reset();
  FCameras.reset();
}

int64_t TModelDef::GetSize() const
{
  // The base counts its own object as sizeof(TMeshDef). That share is swapped for the size of the
  // whole model object, so the mesh part is not counted twice.
  int64_t size = TMeshDef::GetSize() - int64_t(sizeof(TMeshDef)) + int64_t(sizeof(*this)) + StringByteSize(Filename);
  size += int64_t(sizeof(FMaterials));
  for (const auto& [id, entry] : FMaterials)
    if (entry.Owned)
      size += StringByteSize(id) + entry.Material->GetSize();
  if (FHumanoids) {
    size += int64_t(sizeof(*FHumanoids));
    for (const auto& humanoid : *FHumanoids)
      size += humanoid->GetSize();
  }
  if (FControllers) {
    size += int64_t(sizeof(*FControllers));
    for (const auto& controller : *FControllers)
      size += controller->GetSize();
  }
  if (FAnimations) {
    size += int64_t(sizeof(*FAnimations));
    for (const auto& animation : *FAnimations)
      size += animation->GetSize();
  }
  return size;
}

// ---- JSON ---------------------------------------------------------------------------------------

TJSONValue TModelDef::ToJSON(TJSONAllocator& AAllocator) const
{
  return ToJSON(AAllocator, nullptr);
}

TJSONValue TModelDef::ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const
{
  TJSONValue object = TMeshDef::ToJSON(AAllocator, ARuns);
  JSONAddString(object, "Filename", TNetEncoding::URL.Encode(Filename), AAllocator);
  TJSONValue materials(rapidjson::kArrayType);
  // An upper bound, since Count includes the listed sub-materials that the loop skips: with three
  // entries of which one is a reference, room for three is reserved and two are written.
  materials.Reserve(static_cast<rapidjson::SizeType>(FMaterials.Count()), AAllocator);
  for (const auto& [id, entry] : FMaterials)
    if (entry.Owned)
      materials.PushBack(entry.Material->ToJSON(AAllocator), AAllocator);
  JSONAddMember(object, "Materials", std::move(materials), AAllocator);
  if (FLights)
    JSONAddMember(object, "Lights", JSONArrayOf(*FLights, AAllocator), AAllocator);
  if (FCameras)
    JSONAddMember(object, "Cameras", JSONArrayOf(*FCameras, AAllocator), AAllocator);
  if (FHumanoids)
    JSONAddMember(object, "Humanoids", JSONArrayOf(*FHumanoids, AAllocator), AAllocator);
  if (FControllers)
    JSONAddMember(object, "Controllers", JSONArrayOf(*FControllers, AAllocator), AAllocator);
  if (FAnimations)
    JSONAddMember(object, "Animations", JSONArrayOf(*FAnimations, AAllocator), AAllocator);
  // Needs no null test, unlike the lists above: the constructor makes the meta data and only the
  // destructor frees it.
  JSONAddMember(object, "MetaData", FMetaData->ToJSON(AAllocator), AAllocator);
  return object;
}

namespace {

// The levels of a tree below ARoot (0 when it has no children), counted without recursion:
// AForEachChild(node, add) hands each child of the node to add.
template <class T, class F>
int TreeDepth(const T* ARoot, F&& AForEachChild)
{
  // Walks the tree with its own stack on the heap, so a very deep tree cannot exhaust the call
  // stack. The root enters with depth 0 and each child with its parent's depth plus one: a root
  // with one child and one grandchild gives 2.
  int deepest = 0;
  std::vector<std::pair<const T*, int>> pending{{ARoot, 0}};
  while (!pending.empty()) {
    // Named copies, not a structured binding: clang 14 (the fuzz build) cannot capture one.
    const T* node = pending.back().first;
    const int depth = pending.back().second;
    // Must come after the two copies above, because popping destroys the element they were read
    // from. The callback below may also make the vector reallocate, which the copies survive.
    pending.pop_back();
    deepest = std::max(deepest, depth);
    AForEachChild(node, [&pending, depth](const T* AChild) { pending.emplace_back(AChild, depth + 1); });
  }
  return deepest;
}

void CheckDepth(int ADepth, const char* AWhat)
{
  // A tree of exactly MaxDefTreeDepth levels still passes; one level more raises.
  if (ADepth > MaxDefTreeDepth)
    throw Exception(Format("failed to write model - %s nested deeper than %d levels", AWhat, MaxDefTreeDepth));
}

} // namespace

void TModelDef::CheckTreeDepth() const
{
  // The model itself is level 0, so its direct sub-meshes are level 1.
  CheckDepth(TreeDepth<TMeshDef>(this,
                                 [](const TMeshDef* AMesh, auto AAdd) {
                                   if (AMesh->Meshes())
                                     for (const auto& sub : *AMesh->Meshes())
                                       AAdd(sub.get());
                                 }),
             "meshes");
  // Each humanoid is measured from its root joint, which counts as level 0; one without a root has
  // nothing to measure.
  if (FHumanoids)
    for (const auto& humanoid : *FHumanoids)
      if (humanoid->Root())
        CheckDepth(TreeDepth<TJointDef>(humanoid->Root(),
                                        [](const TJointDef* AJoint, auto AAdd) {
                                          if (AJoint->Joints())
                                            for (const auto& [id, joint] : *AJoint->Joints())
                                              AAdd(joint.get());
                                        }),
                   "joints");
  for (const auto& [id, entry] : FMaterials)
    CheckDepth(TreeDepth<TMaterialDef>(entry.Material,
                                       [](const TMaterialDef* AMaterial, auto AAdd) {
                                         if (AMaterial->Materials())
                                           for (const auto& layer : *AMaterial->Materials())
                                             AAdd(layer.get());
                                       }),
               "layered materials");
}

void TModelDef::FromJSON(const TJSONValue& AValue)
{
  // Provides the late-resolve list for the duration of this call, also when an exception ends it.
  // It has to stand first, since the reads below add to FLateResolveList without testing it.
  TLateResolveScope reading(FLateResolveList);
  // Replaces a Filename set beforehand, with an empty string when the member is missing.
  Filename = TNetEncoding::URL.Decode(ReadJSONString(AValue, "Filename", ""));

  // Materials first: the meshes name them. The pictures their slots bring into a package are
  // imported once every material is read (ImportSlotPicture).
  if (const TJSONValue* materials = ReadJSONArray(AValue, "Materials")) {
    // A material that fails leaves no list behind: the assets listed so far go with the refused
    // import, and a later FromJSON starts with none.
    FSlotPictures = std::make_unique<std::vector<TSlotPicture>>();
    // Clears the list on every way out of this block. After a successful read ImportSlotPictures
    // has already moved the list out, and the reset finds nothing to free.
    const struct TDone {
      std::unique_ptr<std::vector<TSlotPicture>>& Pictures;
      ~TDone() { Pictures.reset(); }
    } done{FSlotPictures};
    for (const TJSONValue& element : materials->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto material = std::make_unique<TMaterialDef>(this);
      // Read before it is listed, because the id that serves as dictionary key is known only
      // afterwards.
      material->FromJSON(this, object);
      // A material without id belongs to no collection: it lives through the second pass only.
      const std::string id = material->Id;
      // The id was copied, as the material is moved away in the same call that uses it. An id that
      // is already present makes AddMaterial raise, which ends the whole read.
      if (id.empty())
        FLateResolveList->AddOwned(std::move(material), object);
      else
        FLateResolveList->Add(AddMaterial(id, std::move(material)), object);
    }
    // Has to wait for the end of the loop, since the list is complete only when the last material
    // has been read.
    ImportSlotPictures();
  }

  // The qualified call runs the mesh reader on the model itself, which brings in the sub-meshes.
  // It must come before the controllers, whose meshes are looked up as they are read.
  TMeshDef::FromJSON(this, AValue);

  if (const TJSONValue* lights = ReadJSONArray(AValue, "Lights"))
    for (const TJSONValue& element : lights->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto light = std::make_unique<TLightDef>(this);
      light->FromJSON(this, object);
      // The model takes the light first, then the plain pointer is queued with its JSON object for
      // the second pass. The other lists below follow the same pattern.
      FLateResolveList->Add(AddLight(std::move(light)), object);
    }
  if (const TJSONValue* cameras = ReadJSONArray(AValue, "Cameras"))
    for (const TJSONValue& element : cameras->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto camera = std::make_unique<TCameraDef>(this);
      camera->FromJSON(this, object);
      FLateResolveList->Add(AddCamera(std::move(camera)), object);
    }
  if (const TJSONValue* humanoids = ReadJSONArray(AValue, "Humanoids"))
    for (const TJSONValue& element : humanoids->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto humanoid = std::make_unique<THumanoidDef>(this);
      humanoid->FromJSON(this, object);
      FLateResolveList->Add(AddHumanoid(std::move(humanoid)), object);
    }
  if (const TJSONValue* controllers = ReadJSONArray(AValue, "Controllers"))
    for (const TJSONValue& element : controllers->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      // A controller is constructed with its mesh, so this reference cannot wait for the second
      // pass. An empty id raises here, an unknown one in FindAnyMeshById.
      const std::string meshId = ReadJSONString(object, "Mesh", "");
      if (meshId.empty())
        throw Exception(Format("failed to load controller %s - mesh id not set", ReadJSONString(object, "Id", "")));
      auto controller = std::make_unique<TControllerDef>(FindAnyMeshById(meshId));
      controller->FromJSON(this, object);
      FLateResolveList->Add(AddController(std::move(controller)), object);
    }
  if (const TJSONValue* animations = ReadJSONArray(AValue, "Animations"))
    for (const TJSONValue& element : animations->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto animation = std::make_unique<TAnimationDef>(this);
      animation->FromJSON(this, object);
      FLateResolveList->Add(AddAnimation(std::move(animation)), object);
    }

  // Without the member the existing tags stay; with it, they are all replaced.
  if (const TJSONValue* meta = ReadJSONObject(AValue, "MetaData"))
    FMetaData->FromJSON(this, *meta);

  // Runs last, so that a definition may refer to one that stands later in the file. An exception
  // before this point leaves the definitions read so far with their references unresolved.
  FLateResolveList->ResolveAll(this);
}

// ---- materials, lights, cameras -----------------------------------------------------------------

TMaterialDef* TModelDef::AddMaterial(const std::string& AId, std::unique_ptr<TMaterialDef> AMaterial)
{
  return FMaterials.Add(AId, std::move(AMaterial));
}

TLightDef* TModelDef::AddLight(std::unique_ptr<TLightDef> ALight)
{
  // Created on first use, because a null list is what makes ToJSON leave the member out. The other
  // Add methods do the same.
  if (!FLights)
    FLights = std::make_unique<TDefList<TLightDef>>();
  return FLights->Add(std::move(ALight));
}

TCameraDef* TModelDef::AddCamera(std::unique_ptr<TCameraDef> ACamera)
{
  if (!FCameras)
    FCameras = std::make_unique<TDefList<TCameraDef>>();
  return FCameras->Add(std::move(ACamera));
}

// ---- skeletons ----------------------------------------------------------------------------------

THumanoidDef* TModelDef::AddHumanoid(std::unique_ptr<THumanoidDef> AHumanoid)
{
  if (!FHumanoids)
    FHumanoids = std::make_unique<TDefList<THumanoidDef>>();
  return FHumanoids->Add(std::move(AHumanoid));
}

THumanoidDef* TModelDef::GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const
{
  if (!ASkeletonJoint)
    return nullptr;
  // The joint's own link wins, even if a humanoid further down the list has this joint as its
  // root.
  if (THumanoidDef* humanoid = ASkeletonJoint->Humanoid())
    return humanoid;
  // The fallback compares roots only: a joint below the root that has no link of its own yields
  // none.
  if (FHumanoids)
    for (const auto& humanoid : *FHumanoids)
      if (humanoid->Root() == ASkeletonJoint)
        return humanoid.get();
  return nullptr;
}

THumanoidDef* TModelDef::FindHumanoidById(std::string_view AId) const
{
  // The && binds tighter than the ?:, so the list is searched only when the id is not empty and
  // the list exists.
  return !AId.empty() && FHumanoids ? FHumanoids->FindById(AId) : nullptr;
}

TControllerDef* TModelDef::AddController(std::unique_ptr<TControllerDef> AController)
{
  if (!FControllers)
    FControllers = std::make_unique<TDefList<TControllerDef>>(true);
  TControllerDef* controller = FControllers->Add(std::move(AController));
  // The position is asked of the list once the controller is in it, so the first controller gets
  // 0.
  if (controller)
    controller->FIndex = FControllers->IndexOf(controller);
  return controller;
}

TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const
{
  if (FControllers)
    if (TControllerDef* controller = FindByIdOrAnchor(*FControllers, AName))
      return controller;
  if (AThrowException)
    throw Exception(Format("controller with id \"%s\" not found", AName));
  return nullptr;
}

TControllerDef* TModelDef::FindControllerByMesh(const TMeshDef* AMesh, bool AThrowException) const
{
  // Compares addresses, not ids. A null AMesh would therefore match a controller that has no mesh.
  if (FControllers)
    for (const auto& controller : *FControllers)
      if (controller->Mesh == AMesh)
        return controller.get();
  // The message copes with a null AMesh by showing an empty id.
  if (AThrowException)
    throw Exception(Format("controller for mesh \"%s\" not found", AMesh ? AMesh->Id.str() : std::string()));
  return nullptr;
}

TJointDef* TModelDef::FindJointById(std::string_view AName) const
{
  if (FHumanoids)
    for (const auto& humanoid : *FHumanoids)
      if (TJointDef* joint = humanoid->FindJointById(AName))
        return joint;
  return nullptr;
}

TMeshDef* TModelDef::FindAnyMeshById(std::string_view AId) const
{
  // Readers may nest a skinned mesh below another one; the direct sub-meshes still come first.
  if (TMeshDef* mesh = FindMeshById(AId, false))
    return mesh;
  if (TMeshDef* mesh = FindNestedMeshById(AId))
    return mesh;
  // A reader may leave a controller with the model itself (a skin no mesh took), which writes the
  // model's own id.
  if (!AId.empty() && AId == Id.str())
    return const_cast<TModelDef*>(this);
  // The same lookup failed above, so this call is made for its exception: the flag turns the miss
  // into the usual error.
  return FindMeshById(AId, true);
}

// ---- animations ---------------------------------------------------------------------------------

TAnimationDef* TModelDef::AddAnimation(std::unique_ptr<TAnimationDef> AAnimation)
{
  if (!FAnimations)
    FAnimations = std::make_unique<TDefList<TAnimationDef>>();
  return FAnimations->Add(std::move(AAnimation));
}

TAnimationDef* TModelDef::AddEmptyAnimation(std::string_view AId)
{
  auto animation = std::make_unique<TAnimationDef>(this);
  // Set before the list takes the animation, so that it is listed under its id from the start.
  animation->Id = AId;
  return AddAnimation(std::move(animation));
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const
{
  return FAnimations ? FAnimations->FindById(AName) : nullptr;
}

TCustomDef* TModelDef::FindDefById(std::string_view AId) const
{
  // The order of the tests settles ids used twice: a light and a camera that share an id give the
  // light. Materials are not searched; they have FindMaterialById.
  if (Id == AId)
    return const_cast<TModelDef*>(this);
  // Covers direct sub-meshes only, so a mesh nested deeper is not found here, unlike in
  // FindAnyMeshById.
  if (TCustomDef* def = FindMeshById(AId, false))
    return def;
  if (TCustomDef* def = FindLightById(AId))
    return def;
  if (TCustomDef* def = FindCameraById(AId))
    return def;
  if (TCustomDef* def = FindAnimationById(AId))
    return def;
  // Passes false, as a miss must go on to the humanoids and joints instead of raising.
  if (TCustomDef* def = FindControllerById(AId, false))
    return def;
  if (TCustomDef* def = FindHumanoidById(AId))
    return def;
  return FindJointById(AId);
}

// ---- texture assets -----------------------------------------------------------------------------

namespace {

// '/' as '\', then each pair of '\' as one in a single left-to-right pass (four become two).
std::string NormalizeTexturePath(std::string_view APath)
{
  // For example "a//b/c" becomes "a\b\c". Three separators in a row become two: the first two
  // merge and the third stands alone.
  std::string result;
  result.reserve(APath.size());
  for (size_t i = 0; i < APath.size(); ++i) {
    const char c = APath[i] == '/' ? '\\' : APath[i];
    // Past the end a zero character stands in, so a separator in last place finds no partner.
    const char next = i + 1 < APath.size() ? (APath[i + 1] == '/' ? '\\' : APath[i + 1]) : '\0';
    result += c;
    // Skips the second of the pair without looking back at what was written, which is why longer
    // runs shrink by pairs and not to a single separator.
    if (c == '\\' && next == '\\')
      ++i;
  }
  return result;
}

std::string_view FileNamePart(std::string_view APath)
{
  // The colon covers paths such as "C:wood.png", which gives "wood.png". A path that ends in a
  // delimiter gives an empty name. The result is a view into APath and lives no longer than its
  // characters.
  const size_t delimiter = APath.find_last_of("/\\:");
  return delimiter == std::string_view::npos ? APath : APath.substr(delimiter + 1);
}

} // namespace

TQuelmarTextureAsset* TModelDef::TryGetTextureAsset(const TQuelmarAsset* AAsset) const
{
  // A handful of textures per model, whose file names change while they are imported: a plain walk
  // over the list is both right and fast enough here.
  if (!AAsset)
    return nullptr;
  IPackageLink& link = PackageLink();
  const TQuelmarTextureAsset* asset = link.AsTextureAsset(AAsset);
  if (!asset)
    return nullptr;
  // Three full walks instead of one with three tests, so that a stronger match late in the list
  // beats a weaker one early on: identity first, then the original path, then the bare file name.
  for (TQuelmarTextureAsset* listed : FTextureAssets)
    if (listed == asset)
      return listed;
  // Normalised once outside the loop. The loop then finds "tex/wood.png" equal to "tex\wood.png".
  const std::string original = NormalizeTexturePath(link.TextureOriginalFilename(*asset));
  for (TQuelmarTextureAsset* listed : FTextureAssets)
    if (NormalizeTexturePath(link.TextureOriginalFilename(*listed)) == original)
      return listed;
  // Kept in a named string because the name below is a view into it. This last and loosest test
  // lets "a\wood.png" stand for "b\wood.png".
  const std::string filename = link.TextureFilename(*asset);
  const std::string_view name = FileNamePart(filename);
  // The view into the temporary string is used within the same expression, before the temporary is
  // destroyed.
  for (TQuelmarTextureAsset* listed : FTextureAssets)
    if (FileNamePart(NormalizeTexturePath(link.TextureFilename(*listed))) == name)
      return listed;
  return nullptr;
}

bool TModelDef::TextureAssetExists(const TQuelmarAsset* AAsset) const
{
  if (!AAsset)
    return false;
  IPackageLink& link = PackageLink();
  const TQuelmarTextureAsset* asset = link.AsTextureAsset(AAsset);
  if (!asset)
    return false;
  // Compared as they are, so "tex/wood.png" and "tex\wood.png" differ here although
  // TryGetTextureAsset matches them. One walk is enough, since it does not matter which test
  // succeeds.
  const std::string original = link.TextureOriginalFilename(*asset);
  const std::string filename = link.TextureFilename(*asset);
  return std::any_of(FTextureAssets.begin(), FTextureAssets.end(), [&](const TQuelmarTextureAsset* listed) {
    return listed == asset || link.TextureOriginalFilename(*listed) == original ||
           link.TextureFilename(*listed) == filename;
  });
}

void TModelDef::RegisterTextureAsset(TQuelmarTextureAsset* AAsset)
{
  if (AAsset && !TextureAssetExists(PackageLink().AsAsset(AAsset)))
    FTextureAssets.push_back(AAsset);
}

TQuelmarTextureAsset* TModelDef::AdoptTextureAsset(TTextureAssetOwner AAsset)
{
  TQuelmarTextureAsset* asset = AAsset.get();
  if (!asset)
    return nullptr;
  // Marked before it is listed, so the asset is already standalone when others can reach it
  // through the model.
  PackageLink().SetTextureIsStandalone(*asset, true);
  // Ownership is stored before the plain pointer. Should the second push_back fail, the asset is
  // merely unlisted; in the opposite order the list could keep a pointer to a freed asset.
  FOwnedTextureAssets.push_back(std::move(AAsset));
  FTextureAssets.push_back(asset);
  return asset;
}

void TModelDef::ClearTextureAssets()
{
  // The list is emptied first, so that it holds no pointer to a freed asset while the owned ones
  // go. Registered assets are just unlisted here, because they are freed elsewhere.
  FTextureAssets.clear();
  FOwnedTextureAssets.clear();
}

void TModelDef::ImportSlotPicture(TQuelmarTextureAsset& AAsset, const std::string& APath)
{
  // The existence of the list doubles as the mode: present means collect for later, null means
  // import at once. A collected asset is held by plain pointer and must live until
  // ImportSlotPictures has run.
  if (FSlotPictures)
    FSlotPictures->push_back({&AAsset, APath});
  else
    PackageLink().ImportTextureFromFile(AAsset, APath);
}

void TModelDef::ImportSlotPictures()
{
  // Moving the list out first ends the collecting mode, so a call to ImportSlotPicture during the
  // imports below works at once. The local owner also frees the list if an import raises.
  const std::unique_ptr<std::vector<TSlotPicture>> pictures = std::move(FSlotPictures);
  if (!pictures || pictures->empty())
    return;
  IPackageLink& link = PackageLink();
  // The bound belongs to a package, so a model without one goes straight to the imports. All paths
  // are gathered beforehand, as the bound has to be fixed before the first picture is imported.
  if (Package) {
    std::vector<std::string> paths;
    paths.reserve(pictures->size());
    for (const TSlotPicture& picture : *pictures)
      paths.push_back(picture.Path);
    link.FixImportBound(*Package, paths);
  }
  for (const TSlotPicture& picture : *pictures)
    link.ImportTextureFromFile(*picture.Asset, picture.Path);
}

void TModelDef::RequestBitmapCache(TQuelmarBitmapCache* ACache)
{
  if (!ACache)
    return;
  // Emptied before the test for assets, so a model without textures leaves an empty cache and not
  // the entries of an earlier model.
  ACache->Clear();
  if (FTextureAssets.empty())
    return;
  IPackageLink& link = PackageLink();
  // The entries refer to the assets' bitmaps instead of copying them, so the assets must outlive
  // the use of these entries.
  for (TQuelmarTextureAsset* asset : FTextureAssets)
    ACache->Add()->SetBitmapReference(link.TextureOriginalFilename(*asset), link.TextureBitmap(*asset));
}

void TModelDef::ApplyBitmapCache(TQuelmarBitmapCache* ACache)
{
  if (!ACache || ACache->Count() == 0)
    return;
  IPackageLink& link = PackageLink();
  // Each entry makes a new asset, and the entries stay in the cache. A second call with the same
  // cache would therefore list a second set of assets.
  for (int i = 0; i < ACache->Count(); ++i) {
    TQuelmarBitmapCacheEntry* entry = ACache->Items(i);
    // Gives the bitmap only when the entry owns it; a null result sends a referencing entry to the
    // copy below.
    std::unique_ptr<TBitmap> bitmap = entry->ReleaseBitmap();
    if (!bitmap) {
      // The entry refers to someone else's bitmap: the new asset must not take it over.
      bitmap = std::make_unique<TBitmap>();
      bitmap->Assign(entry->Bitmap());
    }
    // The asset stays in this local owner until its import has succeeded, so a failing import
    // frees it and the model never lists it.
    TTextureAssetOwner asset = link.NewTextureAsset();
    link.ImportTextureFromCachedBitmap(*asset, entry->Filename(), std::move(bitmap));
    AdoptTextureAsset(std::move(asset));
  }
}

// ---- geometry -----------------------------------------------------------------------------------

void TModelDef::CalcFaceNormals(bool APropagateFaceNormalsToVertices)
{
  // FMeshes may be null, in which case there is nothing to do. Face normals of the model's own
  // mesh part are not calculated here.
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->CalcFaceNormals(APropagateFaceNormalsToVertices);
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon)
{
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->CalcSmoothNormals(AMethod, AWeldEpsilon);
}

void TModelDef::CalcTangentBinormals()
{
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->CalcTangentBinormals();
}

// ---- animation caching ----------------------------------------------------------------------------

void TModelDef::CacheAnimations(std::span<const std::string> ASelected, TAnimationCachingFlags AFlags, TComponent* AModel)
{
  // The steady clock never runs backwards, so a change of the system time cannot distort the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  int count = 0;
  {
    // One caching object serves all the animations of this call. The inner block frees it before
    // the time is taken, so its clean-up is part of the figure that is logged.
    auto caching = std::make_unique<TAnimationCaching>(nullptr, this, AFlags, AModel);
    if (FAnimations)
      for (const auto& animation : *FAnimations) {
        // An empty selection means all. Otherwise the id must match exactly, including case, and a
        // selected name that matches no animation is passed over silently.
        const bool selected =
            ASelected.empty() || std::find(ASelected.begin(), ASelected.end(), animation->Id.str()) != ASelected.end();
        // Any state other than None is skipped, so repeated calls do not bake an animation again,
        // and the count covers only those baked in this call.
        if (selected && animation->BufferingState == TAnimationBufferingState::None) {
          animation->Cache(caching.get());
          ++count;
        }
      }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Log::d(Format("Caching %d animations: elapsed time %n ms", count, ms));
}

bool TModelDef::CacheAnimationsAfterLoad(TAnimationCachingFlags AFlags, TComponent* AModel)
{
  // The current animation alone decides: once it is cached nothing runs, even if others are not
  // cached yet.
  if (CurrentAnimation == nullptr || CurrentAnimation->IsCached() || AFlags.IsEmpty())
    return false;
  // The empty selection stands for all, so the other uncached animations are baked along with the
  // current one.
  CacheAnimations({}, AFlags, AModel);
  return true;
}
