#include "lib/loaders/Quelmar.Loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/IOUtils.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"

namespace {

// The stream of a load by the options' open format; AEntry names the operation in the message.
std::unique_ptr<TStream> OpenSourceStream(const TQuelmarLoadOptions& AOptions, const char* AEntry)
{
  switch (AOptions.FileInfo.OpenFormat) {
  case TQuelmarFileOpenFormat::fofLocal:
    // Read only, shared: a read-only or busy file imports as well.
    return std::make_unique<TFileStream>(AOptions.FileInfo.PathOrUID, fmOpenRead | fmShareDenyNone);
  case TQuelmarFileOpenFormat::fofDownload:
    return std::make_unique<TMemoryStream>();
  }
  throw Exception(std::string(AEntry) + " : open format not supported");
}

// The model asset a class-level load is for: the options' Asset when it is a model asset, else the
// package's asset of the path, found in the group its extension chooses.
//
// The package is searched as it is in memory. It is not read again from its file first when it
// holds no archive reference: packages load their file as soon as they are named, and re-reading
// one under a running import would free the groups the import works in.
TQuelmarModelAsset* FindOptionsModelAsset(const TQuelmarLoadOptions& AOptions)
{
  if (!AOptions.Asset && !AOptions.Package)
    return nullptr;
  IPackageLink& link = PackageLink();
  if (TQuelmarModelAsset* asset = link.AsModelAsset(AOptions.Asset))
    return asset;
  if (AOptions.Package && !AOptions.AssetSearched)
    return link.AsModelAsset(link.FindAsset(*AOptions.Package, AOptions.FileInfo.PathOrUID));
  return nullptr;
}

// A one-sided mesh placed through a mirror (its own and its owners' transforms together have a
// negative determinant) shows its faces wound the other way round on the screen, so the side the
// context culls as the back is its front: such a mesh culls the other side instead, as the FBX
// reader marks its mirrored meshes. Two-sided meshes show both sides anyway.
void TurnMirroredMeshes(TModelDef& AModel)
{
  std::vector<std::pair<TMeshDef*, bool>> pending{{&AModel, false}};
  while (!pending.empty()) {
    const auto [mesh, ownersMirror] = pending.back();
    pending.pop_back();
    const bool mirrored = ownersMirror != (mesh->Transform.Determinant() < 0);
    if (mirrored && mesh->FaceOrientation() != TFaceOrientation::TwoFace)
      mesh->SetFaceOrientation(mesh->FaceOrientation() == TFaceOrientation::FrontFace ? TFaceOrientation::BackFace
                                                                                      : TFaceOrientation::FrontFace);
    if (const TMeshDefList* meshes = mesh->Meshes())
      for (const std::unique_ptr<TMeshDef>& child : *meshes)
        pending.emplace_back(child.get(), mirrored);
  }
}

} // namespace

// ---- TQuelmarLoader ----------------------------------------------------------------------------

namespace {

// Every number the OBM form writes as text (transforms, colours, joint weights and limits, bind
// matrices, the values of animation keys) is written as "NAN" or "INF" when it is not finite, and
// that text reads back as 0: a model holding one would be stored as another model than the one
// imported. No model file means such a number (a scale past the Single range in the file, or
// products of huge ones, put a whole mesh nowhere), so the load is refused, naming the definition
// and the member; readers that know the file's own names say so first. Vertex data and single
// numbers are written as JSON numbers, which keep infinities and NaN as they are.
class TFiniteNumbersCheck {
public:
  explicit TFiniteNumbersCheck(const TModelDef& AModel) : FModel(AModel) {}

  void Run() const
  {
    Meshes();
    for (const auto& [id, entry] : FModel.Materials())
      Materials(*entry.Material);
    if (const TDefList<TLightDef>* lights = FModel.Lights())
      for (const auto& light : *lights)
        Light(*light);
    if (const TDefList<TCameraDef>* cameras = FModel.Cameras())
      for (const auto& camera : *cameras)
        Transform("camera", *camera);
    if (const TDefList<THumanoidDef>* humanoids = FModel.Humanoids())
      for (const auto& humanoid : *humanoids)
        Humanoid(*humanoid);
    if (const TDefList<TControllerDef>* controllers = FModel.Controllers())
      for (const auto& controller : *controllers)
        if (const TSkinDef* skin = controller->Skin())
          Skin(*skin);
    if (const TDefList<TAnimationDef>* animations = FModel.Animations())
      for (const auto& animation : *animations)
        for (const auto& stage : animation->Stages())
          for (const auto& track : stage->Interpolators())
            Track(*animation, *track);
  }

private:
  template <class T>
  static bool IsFinite(const T& AValue)
  {
    static_assert(sizeof(T) % sizeof(float) == 0 && std::is_trivially_copyable_v<T>);
    float numbers[sizeof(T) / sizeof(float)];
    std::memcpy(numbers, &AValue, sizeof numbers);
    return std::all_of(std::begin(numbers), std::end(numbers), [](float v) { return std::isfinite(v); });
  }

  template <class T>
  static bool AreFinite(std::span<const T> AValues)
  {
    return std::all_of(AValues.begin(), AValues.end(), [](const T& v) { return IsFinite(v); });
  }

  // AWhat: "its transform", or the member's name in quotes.
  [[noreturn]] static void Raise(const char* AKind, const TCustomDef& ADef, const std::string& AWhat)
  {
    throw Exception(
        Format("%s \"%s\": %s holds a number that is not finite", AKind, QuoteFileText(ADef.Id), AWhat));
  }

  static void Require(bool AFinite, const char* AKind, const TCustomDef& ADef, const char* AMember)
  {
    if (!AFinite)
      Raise(AKind, ADef, Format("\"%s\"", AMember));
  }

  static void Transform(const char* AKind, const TTransformDef& ADef)
  {
    if (!IsFinite(ADef.Transform))
      Raise(AKind, ADef, "its transform");
  }

  // The mesh tree in order, without recursion (it may be deep).
  void Meshes() const
  {
    std::vector<const TMeshDef*> pending{&FModel};
    while (!pending.empty()) {
      const TMeshDef* mesh = pending.back();
      pending.pop_back();
      Transform("mesh", *mesh);
      if (const TMeshDefList* meshes = mesh->Meshes())
        for (size_t k = meshes->size(); k > 0; --k)
          pending.push_back((*meshes)[k - 1]);
    }
  }

  // A material and its layers.
  static void Materials(const TMaterialDef& AMaterial)
  {
    std::vector<const TMaterialDef*> pending{&AMaterial};
    while (!pending.empty()) {
      const TMaterialDef& material = *pending.back();
      pending.pop_back();
      Require(IsFinite(material.Diffuse), "material", material, "Diffuse");
      Require(IsFinite(material.Ambient), "material", material, "Ambient");
      Require(IsFinite(material.Emissive), "material", material, "Emissive");
      Require(IsFinite(material.Specular), "material", material, "Specular");
      Require(IsFinite(material.Clipping), "material", material, "Clipping");
      if (const TMaterialDef::TMaterialList* layers = material.Materials())
        for (const auto& layer : *layers)
          pending.push_back(layer.get());
    }
  }

  static void Light(const TLightDef& ALight)
  {
    Transform("light", ALight);
    Require(IsFinite(ALight.Direction), "light", ALight, "Direction");
    Require(IsFinite(ALight.Diffuse), "light", ALight, "Diffuse");
    Require(IsFinite(ALight.Ambient), "light", ALight, "Ambient");
    Require(IsFinite(ALight.Specular), "light", ALight, "Specular");
  }

  // The humanoid and its joint tree, without recursion.
  static void Humanoid(const THumanoidDef& AHumanoid)
  {
    Transform("humanoid", AHumanoid);
    std::vector<const TJointDef*> pending;
    if (AHumanoid.Root())
      pending.push_back(AHumanoid.Root());
    while (!pending.empty()) {
      const TJointDef* joint = pending.back();
      pending.pop_back();
      Transform("joint", *joint);
      if (const TJointDef::TJointDictionary* joints = joint->Joints())
        for (const auto& [id, child] : *joints)
          pending.push_back(child.get());
    }
  }

  // The values of a track's keys (its times are JSON numbers).
  template <class T>
  static bool KeysAreFinite(const TCustomDef& ATrack, bool& AFinite)
  {
    const auto* track = dynamic_cast<const TInterpolatorDef<T>*>(&ATrack);
    if (!track)
      return false;
    AFinite = std::all_of(track->Keys().begin(), track->Keys().end(), [](const auto& AKey) {
      if constexpr (std::is_same_v<T, TPoint3DArrayRef>)
        return !AKey.Value || AreFinite<TPoint3D>(*AKey.Value);
      else
        return IsFinite(AKey.Value);
    });
    return true;
  }

  static void Track(const TAnimationDef& AAnimation, const TCustomDef& ATrack)
  {
    bool finite = true;
    (void)(KeysAreFinite<TPoint3D>(ATrack, finite) || KeysAreFinite<TVector3D>(ATrack, finite) ||
           KeysAreFinite<TQuaternion3D>(ATrack, finite) || KeysAreFinite<TMatrix3D>(ATrack, finite) ||
           KeysAreFinite<TPoint3DArrayRef>(ATrack, finite));
    if (!finite)
      Raise("animation", AAnimation, Format("track \"%s\"", QuoteFileText(ATrack.Id)));
  }

  static void Skin(const TSkinDef& ASkin)
  {
    Transform("skin", ASkin);
    Require(IsFinite(ASkin.BindShapeMatrix), "skin", ASkin, "BindShapeMatrix");
    Require(AreFinite<TMatrix3D>(ASkin.BindPoses), "skin", ASkin, "BindPoses");
    for (const auto& joint : ASkin.LinkedJoints()) {
      Require(AreFinite<float>(joint->Weights), "joint", *joint, "Weights");
      Require(AreFinite<float>(joint->LowerLimit), "joint", *joint, "LowerLimit");
      Require(AreFinite<float>(joint->UpperLimit), "joint", *joint, "UpperLimit");
      Require(IsFinite(joint->InvBindMatrix()), "joint", *joint, "InvBindMatrix");
    }
  }

  const TModelDef& FModel;
};

} // namespace

TQuelmarLoader::TQuelmarLoader(std::string AModelIdPrefix) : FModelIdPrefix(std::move(AModelIdPrefix)) {}

TQuelmarLoader::~TQuelmarLoader() = default;

std::string TQuelmarLoader::NextModelId()
{
  return FModelIdPrefix + std::to_string(++FModelCounter);
}

std::unique_ptr<TModelDef> TQuelmarLoader::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  return std::make_unique<TModelDef>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoader::OpenModelSource(TStream* AStream,
                                                                               const TQuelmarLoadOptions& AOptions)
{
  class TStreamSource final : public TModelSource {
  public:
    TStreamSource(TQuelmarLoader& ALoader, TStream* AStream, const TQuelmarLoadOptions& AOptions)
        : FLoader(ALoader), FStream(AStream), FOptions(AOptions)
    {
    }
    void Read(TModelDef& ADef) override { FLoader.ReadModelDef(FStream, FOptions, ADef); }

  private:
    TQuelmarLoader& FLoader;
    TStream* FStream;
    const TQuelmarLoadOptions& FOptions;
  };
  return std::make_unique<TStreamSource>(*this, AStream, AOptions);
}

void TQuelmarLoader::ReadModelDef(TStream*, const TQuelmarLoadOptions&, TModelDef&)
{
  throw EInvalidOperation("Abstract Error");
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  // A model file says how much memory its data take, and any of it may find none (a buffer of
  // gigabytes, a vertex table, the definition built from them): the load is then refused naming the
  // file, and the part being read where the reader named it, once the frame let go of what it held.
  return ImportingFile(AOptions.FileInfo.PathOrUID, [&] { return LoadInFrame(AStream, AOptions); });
}

TLoadedModelDef TQuelmarLoader::LoadInFrame(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  // One import: each folder the model's names are looked up in ignoring case is listed once,
  // however many names it asks for (some formats read their file as the source opens).
  const TFolderListingScope listings;
  TQuelmarAssetsPackage* package = AOptions.Package;
  IPackageLink* link = package ? &PackageLink() : nullptr;
  const bool models = package && link->HasModelGroup(*package);
  TQuelmarModelAsset* asset = nullptr;
  if (package) {
    asset = link->AsModelAsset(AOptions.Asset);
    if (!asset && models && !AOptions.AssetSearched)
      asset = link->AsModelAsset(link->FindModelAssetByFilename(*package, AOptions.FileInfo.PathOrUID));
  }
  if (asset && link->AssetModel(*asset))
    return TLoadedModelDef::Held(link->AssetModel(*asset));

  std::unique_ptr<TModelSource> source = OpenModelSource(AStream, AOptions);
  std::unique_ptr<TModelDef> def = CreateModelDef(package);
  def->ApplyBitmapCache(AOptions.BitmapCache);
  // The asset this load adds, if any: a failed load takes it out again.
  TQuelmarAsset* added = nullptr;
  try {
    if (package && !asset && models) {
      added = link->AddModelAsset(*package, AOptions.FileInfo.PathOrUID);
      asset = link->AsModelAsset(added);
    }
    def->Asset = asset ? link->AsAsset(asset) : nullptr;
    def->Filename = AOptions.FileInfo.PathOrUID;
    def->Id = NextModelId();
    source->Read(*def);
    TFiniteNumbersCheck(*def).Run();
    // Whatever the format, a file without normals shows its faces lit: the normals it lacks are
    // computed once here, into the definition.
    if (ComputesMissingNormals())
      def->CalcMissingNormals();
    if (TurnsMirroredMeshes())
      TurnMirroredMeshes(*def);
    if (!package)
      return TLoadedModelDef::Owned(std::move(def));
    def->Package = package;
    // The package keeps the file's name, not the folder it came from: a package is shared, and
    // the importing user's folders are nobody else's business. The name keeps its extension, by
    // which a file of further animations finds its loader; the folder served the reading, which
    // is done (what the model names is in the package now, or nowhere).
    def->Filename = ExtractFileName(def->Filename);
  } catch (...) {
    // The half-read definition first: it may refer to what the asset holds. The asset goes with
    // what its pictures wrote into the archive meanwhile.
    def.reset();
    if (added)
      link->RemoveModelAsset(*package, added);
    throw;
  }
  // Without a model group to hold it, the caller keeps the definition.
  if (!asset)
    return TLoadedModelDef::Owned(std::move(def));
  TModelDef* held = def.get();
  link->SetAssetModel(*asset, std::move(def));
  return TLoadedModelDef::Held(held);
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromFile(const TQuelmarLoadOptions& AOptions)
{
  std::unique_ptr<TStream> stream = OpenSourceStream(AOptions, "TQuelmarLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage,
                                                       const std::string& APath)
{
  return LoadModelDefFromStream(AStream, TQuelmarLoadOptions::Create(APath, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadModelDefFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename)
{
  return LoadModelDefFromFile(TQuelmarLoadOptions::Create(AFilename, APackage, nullptr));
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename)
{
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&)
{
  return nullptr;
}

// ---- class-level entries -----------------------------------------------------------------------

TQuelmarLoader* TQuelmarLoader::GetLoaderByExtension(std::string_view AExt)
{
  if (AExt.empty())
    return nullptr;
  return GetLoaderRegistry().Find(AnsiLowerCase(AExt));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromFile(TQuelmarAssetsPackage* APackage,
                                                              const std::string& AFilename)
{
  return LoadUndefinedModelDefFromFile(TQuelmarLoadOptions::Create(AFilename, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromFile(const TQuelmarLoadOptions& AOptions)
{
  std::unique_ptr<TStream> stream = OpenSourceStream(AOptions, "TQuelmarLoader.LoadUndefinedModelDefFromFile");
  return LoadUndefinedModelDefFromStream(stream.get(), AOptions);
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TQuelmarAssetsPackage* APackage,
                                                                const std::string& APath, const std::string& AExt)
{
  return LoadUndefinedModelDefFromStream(AStream, TQuelmarLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TLoadedModelDef TQuelmarLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  TQuelmarModelAsset* asset = FindOptionsModelAsset(AOptions);
  if (asset && PackageLink().AssetModel(*asset))
    return TLoadedModelDef::Held(PackageLink().AssetModel(*asset));
  const std::string ext = AOptions.GetExtension();
  TQuelmarLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s - check if unit is included \"Quelmar%s.Loader",
                                         AOptions.FileInfo.PathOrUID, ext));
  TQuelmarLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  TLoadedModelDef result = loader->LoadModelDefFromStream(AStream, options);
  // A definition nobody holds goes to the asset the load is for; one another asset holds stays
  // there (one owner).
  if (asset && result.IsOwned() && !PackageLink().AssetModel(*asset)) {
    TModelDef* def = result.get();
    PackageLink().SetAssetModel(*asset, result.Release());
    return TLoadedModelDef::Held(def);
  }
  return result;
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                                 const std::string& AFilename)
{
  TQuelmarLoader* loader = GetLoaderByExtension(ExtractFileExt(AFilename));
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s", AFilename));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

std::unique_ptr<TAnimationDef> TQuelmarLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                                   const std::string& AFileName)
{
  const std::string modelFile = AModel ? AModel->Filename : std::string();
  TQuelmarLoader* loader = GetLoaderByExtension(ExtractFileExt(modelFile));
  if (!loader)
    throw EQuelmarLoaderException(Format("model format not supported: %s", modelFile));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

void TQuelmarLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices)
{
  if (!ADef || !ACache || AVertices.empty())
    return;
  // Vertices without a normal (flagged, or zero as a file may give it) get theirs here, where
  // their smoothing groups are still known.
  const bool flagged = std::any_of(AVertices.begin(), AVertices.end(), [](const TVertexData& AVertex) {
    return AVertex.Flags.Contains(TVertexDataFlag::CalcNormals) || AVertex.Normal.IsZero();
  });
  if (flagged) {
    std::vector<TVertexData> vertices(AVertices);
    std::vector<TTriangleIndex> indices(AIndices);
    TVertexCache::CalcNormals(vertices, indices, &ACache->IndexMap());
    ADef->AddVertices(std::span<const TVertexData>(vertices), 0, static_cast<int32_t>(vertices.size()));
    ADef->AddIndices(std::span<const TTriangleIndex>(indices), 0, static_cast<int32_t>(indices.size()), 0);
  } else {
    ADef->AddVertices(std::span<const TVertexData>(AVertices), 0, static_cast<int32_t>(AVertices.size()));
    ADef->AddIndices(std::span<const TTriangleIndex>(AIndices), 0, static_cast<int32_t>(AIndices.size()), 0);
  }
  TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
  ACache->DoOnCreateMaterialRef(ADef, material);
}

void TQuelmarLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache)
{
  if (ADef && ACache)
    LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

void TQuelmarLoader::ShowVertexColours(TMeshDef& AMesh)
{
  const TVertexBuffer* vertices = AMesh.VertexSource();
  TMaterialRefDef* material = AMesh.Material();
  if (material && material->Reference && vertices &&
      (vertices->HasFormat(TVertexFormat::ColorF0) || vertices->HasFormat(TVertexFormat::Color0)))
    material->Reference->UseVertexColor = true;
  if (const TMeshDefList* meshes = AMesh.Meshes())
    for (size_t i = 0; i < meshes->size(); ++i)
      ShowVertexColours(*(*meshes)[i]);
}

// ---- TQuelmarLoaderRegistry --------------------------------------------------------------------

TQuelmarLoaderRegistry::~TQuelmarLoaderRegistry()
{
  Clear();
}

TQuelmarLoader* TQuelmarLoaderRegistry::Add(std::initializer_list<std::string_view> AExtensions,
                                            std::unique_ptr<TQuelmarLoader> ALoader)
{
  if (!ALoader)
    return nullptr;
  std::vector<std::string> keys;
  for (std::string_view extension : AExtensions) {
    std::string key = AnsiLowerCase(extension);
    if (FKeys.ContainsKey(key) || std::find(keys.begin(), keys.end(), key) != keys.end())
      throw EDuplicateKeyError("Duplicates not allowed");
    keys.push_back(std::move(key));
  }
  TQuelmarLoader* loader = ALoader.get();
  FLoaders.push_back(std::move(ALoader));
  for (const std::string& key : keys)
    FKeys.Add(key, loader);
  return loader;
}

TQuelmarLoader* TQuelmarLoaderRegistry::Find(std::string_view AKey) const
{
  TQuelmarLoader* const* found = FKeys.Find(std::string(AKey));
  return found ? *found : nullptr;
}

std::vector<std::string> TQuelmarLoaderRegistry::Keys() const
{
  return FKeys.Keys();
}

void TQuelmarLoaderRegistry::Remove(std::string_view AKey)
{
  TQuelmarLoader* loader = Find(AKey);
  if (!loader)
    return;
  for (const std::string& key : FKeys.Keys())
    if (*FKeys.Find(key) == loader)
      FKeys.Remove(key);
  const auto it = std::find_if(FLoaders.begin(), FLoaders.end(), [&](const auto& owned) { return owned.get() == loader; });
  FLoaders.erase(it);
}

void TQuelmarLoaderRegistry::Clear()
{
  FKeys.Clear();
  while (!FLoaders.empty())
    FLoaders.pop_back();
}

TQuelmarLoaderRegistry& GetLoaderRegistry()
{
  static TQuelmarLoaderRegistry registry;
  return registry;
}

void FreeLoaderRegistry()
{
  GetLoaderRegistry().Clear();
}

std::string CountText(uint64_t ACount)
{
  std::string text = std::to_string(ACount);
  for (size_t at = text.size(); at > 3; at -= 3)
    text.insert(at - 3, ",");
  return text;
}

std::string NoFacesMessage(std::initializer_list<TFileContentCount> AParts)
{
  std::vector<std::string> parts;
  for (const TFileContentCount& part : AParts) {
    if (part.Count == 0)
      continue;
    const std::string count = CountText(part.Count);
    std::string_view things = part.Things;
    if (part.Count == 1 && things.ends_with('s'))
      things.remove_suffix(1);
    parts.push_back(count + " " + std::string(things));
  }
  if (parts.empty())
    return "no faces: the file holds no geometry";
  std::string text = "no faces: the file holds ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

std::string QuoteFileText(std::string_view AText)
{
  constexpr size_t MaxCharacters = 80;
  size_t at = 0;
  for (size_t characters = 0; at < AText.size(); ++characters) {
    if (characters == MaxCharacters)
      return std::string(AText.substr(0, at)) + "...";
    // Past a lead byte and its continuation bytes.
    ++at;
    while (at < AText.size() && (static_cast<unsigned char>(AText[at]) & 0xC0) == 0x80)
      ++at;
  }
  return std::string(AText);
}
