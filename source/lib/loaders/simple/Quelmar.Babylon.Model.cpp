/*
 * Turns a parsed Babylon document into lights, materials and meshes of a TBabylonModel. The load
 * methods funnel into LoadFromDocument, which runs one TBabylonReader over the root object. The
 * reader goes through lights, materials, pictures and meshes in that order, because meshes refer
 * to materials by id and sub-meshes by position in the material list. Vertex data passes through
 * one shared vertex cache that is filled for a mesh, turned into triangles and cleared again. A
 * missing member, or one of the wrong kind, mostly falls back to a default, while a bad element
 * inside a number array ends the load with an exception.
 */
#include "lib/loaders/simple/Quelmar.Babylon.Model.h"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

const TJSONValue* Member(const TJSONValue& AObject, std::string_view AName)
{
  return FindJSONMember(AObject, AName);
}

// A member of another kind counts as missing, here and in ObjectOf and StringOf, so callers test
// only for null or an empty string.
const TJSONValue* ArrayOf(const TJSONValue& AObject, std::string_view AName)
{
  const TJSONValue* value = Member(AObject, AName);
  return value && value->IsArray() ? value : nullptr;
}

const TJSONValue* ObjectOf(const TJSONValue& AObject, std::string_view AName)
{
  const TJSONValue* value = Member(AObject, AName);
  return value && value->IsObject() ? value : nullptr;
}

std::string StringOf(const TJSONValue& AObject, std::string_view AName)
{
  const TJSONValue* value = Member(AObject, AName);
  return value && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : std::string();
}

// "id", else "name".
std::string IdOf(const TJSONValue& AObject)
{
  std::string id = StringOf(AObject, "id");
  return id.empty() ? StringOf(AObject, "name") : id;
}

// Stricter than the member helpers: an element that is no number throws instead of giving a
// default. AIndex must be below the array's size, which both callers ensure.
float NumberAt(const TJSONValue& AArray, rapidjson::SizeType AIndex)
{
  const TJSONValue& value = AArray[AIndex];
  if (!value.IsNumber())
    throw EInvalidCast("Invalid class typecast");
  return static_cast<float>(value.GetDouble());
}

// The first ACount numbers of an array; a shorter array is refused.
template <size_t N>
std::array<float, N> Numbers(const TJSONValue& AArray, size_t ACount = N)
{
  if (AArray.Size() < ACount)
    throw EArgumentOutOfRangeException("Argument out of range");
  std::array<float, N> result{};
  for (rapidjson::SizeType i = 0; i < ACount; ++i)
    result[i] = NumberAt(AArray, i);
  return result;
}

// The default stands in for a missing array only; an array of fewer than three numbers throws in
// Numbers.
TPoint3D ReadPoint3D(const TJSONValue* AArray, const TPoint3D& ADefault)
{
  if (!AArray)
    return ADefault;
  const auto v = Numbers<3>(*AArray);
  return TPoint3D{v[0], v[1], v[2]};
}

// Null gives black with alpha 1, but the callers test the array first, so a colour missing from
// the file keeps the definition's own value.
TAlphaColorF ReadColor3(const TJSONValue* AArray)
{
  if (!AArray)
    return TAlphaColorF{0, 0, 0, 1};
  const auto v = Numbers<3>(*AArray);
  return TAlphaColorF{v[0], v[1], v[2], 1};
}

// Three numbers (alpha 1) or four.
TAlphaColorF ReadLightColor(const TJSONValue* AArray)
{
  if (!AArray)
    return TAlphaColorF{0, 0, 0, 1};
  // ReadColor3 in turn refuses fewer than three numbers: [1, 0.5, 0] gets alpha 1, [1, 0.5, 0,
  // 0.2] gets alpha 0.2, and [1, 0.5] throws.
  if (AArray->Size() < 4)
    return ReadColor3(AArray);
  const auto v = Numbers<4>(*AArray);
  return TAlphaColorF{v[0], v[1], v[2], v[3]};
}

// The numbers of a flat array, cut to whole groups of AGroup.
std::vector<float> ReadFlat(const TJSONValue& AArray, size_t AGroup)
{
  // Integer division drops the incomplete tail: 8 numbers in groups of 3 give 8 / 3 * 3 = 6, so
  // the last two are neither stored nor checked for their kind.
  const rapidjson::SizeType count = rapidjson::SizeType(AArray.Size() / AGroup * AGroup);
  std::vector<float> result(count);
  for (rapidjson::SizeType i = 0; i < count; ++i)
    result[i] = NumberAt(AArray, i);
  return result;
}

std::vector<int32_t> ReadIntegers(const TJSONValue& AArray)
{
  std::vector<int32_t> result(AArray.Size());
  for (rapidjson::SizeType i = 0; i < AArray.Size(); ++i) {
    const TJSONValue& value = AArray[i];
    if (!value.IsNumber())
      throw EInvalidCast("Invalid class typecast");
    // Goes through ClampToInt32 because a plain cast of a double outside the int32 range is
    // undefined.
    result[i] = ClampToInt32(value.GetDouble());
  }
  return result;
}

// A number member, the default when it is missing, of another kind, or not a number at all (NaN).
double NumberOr(const TJSONValue& AObject, std::string_view AName, double ADefault)
{
  const TJSONValue* value = Member(AObject, AName);
  return value && value->IsNumber() && !std::isnan(value->GetDouble()) ? value->GetDouble() : ADefault;
}

// A mesh that has been read but not yet attached. Mesh owns the definition until ReadMeshes moves
// it to its parent; Made goes on pointing at the same object afterwards, so that children attached
// later still find it.
struct TMeshItem {
  std::string Id;
  std::string ParentId;
  std::string MaterialId;
  std::unique_ptr<TMeshDef> Mesh;
  TMeshDef* Made = nullptr;
};

// Holds the state of a single build. The model and the JSON root are kept by reference and must
// outlive the reader, and the material and texture pointers it collects are borrowed from their
// owners.
class TBabylonReader {
public:
  TBabylonReader(TBabylonModel& AModel, const TJSONValue& ARoot) : FModel(AModel), FRoot(ARoot) {}

  // Materials must be complete before the meshes, since ReadMeshes looks them up by id and
  // ReadSubMesh by index. AttachTextures waits until every material has named its files, because
  // the import bound is worked out from the whole list.
  void Build()
  {
    if (const TJSONValue* lights = ArrayOf(FRoot, "lights"))
      for (const TJSONValue& light : lights->GetArray())
        if (light.IsObject())
          ReadLight(light);
    if (const TJSONValue* materials = ArrayOf(FRoot, "materials"))
      for (const TJSONValue& material : materials->GetArray())
        if (material.IsObject())
          ReadMaterial(material);
    AttachTextures();
    if (const TJSONValue* meshes = ArrayOf(FRoot, "meshes"))
      ReadMeshes(*meshes);
  }

private:
  void ReadLight(const TJSONValue& AJSON)
  {
    auto light = std::make_unique<TLightDef>(&FModel);
    light->Id = IdOf(AJSON);
    // Only a number of the kinds' range is converted: another (1e10, NaN) keeps the default.
    if (const double type = NumberOr(AJSON, "type", -1); type > -1 && type < 4) {
      // The cast cuts toward zero, so 2.9 counts as 2 and -0.5 as 0. Kinds 0 and 3 both end in the
      // default branch as point lights; the -1 of a missing type fails the range test above and
      // leaves LightType alone.
      switch (static_cast<int>(type)) {
      case 1: light->LightType = TLightType::Directional; break;
      case 2: light->LightType = TLightType::Spot; break;
      default: light->LightType = TLightType::Point; break;
      }
    }
    light->Transform = TMatrix3D::CreateTranslation(ReadPoint3D(ArrayOf(AJSON, "position"), TPoint3D{0, 0, 0}));
    if (const TJSONValue* direction = ArrayOf(AJSON, "direction"))
      light->Direction = ReadPoint3D(direction, light->Direction);
    // Half the opening, then radians to degrees: an angle of pi / 2 gives pi / 2 * 0.5 * 180 / pi
    // = 45.
    if (const TJSONValue* angle = Member(AJSON, "angle"); angle && angle->IsNumber())
      light->SpotCutOff = static_cast<float>(angle->GetDouble() * 0.5 * 180.0 / std::numbers::pi);
    if (const TJSONValue* exponent = Member(AJSON, "exponent"); exponent && exponent->IsNumber())
      light->SpotExponent = static_cast<float>(exponent->GetDouble());
    if (const TJSONValue* intensity = Member(AJSON, "intensity"); intensity && intensity->IsNumber())
      light->Intensity = static_cast<float>(intensity->GetDouble());
    if (const TJSONValue* diffuse = ArrayOf(AJSON, "diffuse"))
      light->Diffuse = ReadLightColor(diffuse);
    if (const TJSONValue* specular = ArrayOf(AJSON, "specular"))
      light->Specular = ReadLightColor(specular);
    FModel.AddLight(std::move(light));
  }

  // The material goes into the model first and is filled in through the pointer that AddMaterial
  // returns. A property the file leaves out keeps the value TMaterialDef starts with.
  void ReadMaterial(const TJSONValue& AJSON)
  {
    // The number in a made-up id is one past the materials read so far, named or not: a third
    // material without id or name in a model "M" becomes "M_Material3".
    std::string id = IdOf(AJSON);
    // The model's material table owns its materials by id; one without id gets one.
    if (id.empty())
      id = Format("%s_Material%d", FModel.Id.str(), int64_t(FMaterials.size() + 1));
    TMaterialDef* material = FModel.AddMaterial(id, std::make_unique<TMaterialDef>(&FModel, id));
    material->Kind = TMaterialDefKind::mkBlinnPhong;
    // The file's order is kept here because a sub-mesh's materialIndex counts into this list.
    FMaterials.push_back(material);
    if (const TJSONValue* ambient = ArrayOf(AJSON, "ambient"))
      material->Ambient = ReadColor3(ambient);
    if (const TJSONValue* diffuse = ArrayOf(AJSON, "diffuse"))
      material->Diffuse = ReadColor3(diffuse);
    if (const TJSONValue* specular = ArrayOf(AJSON, "specular"))
      material->Specular = ReadColor3(specular);
    if (const TJSONValue* power = Member(AJSON, "specularPower"); power && power->IsNumber())
      material->SpecPow = static_cast<float>(power->GetDouble());
    if (const TJSONValue* emissive = ArrayOf(AJSON, "emissive"))
      material->Emissive = ReadColor3(emissive);
    // Pairs each slot's JSON member with its channel. The slots are visited in this order, which
    // is therefore also the order in which a material's pictures are attached.
    static constexpr std::pair<std::string_view, TColorChannelDef> textureSlots[] = {
        {"diffuseTexture", TColorChannelDef::Diffuse},       {"ambientTexture", TColorChannelDef::Ambient},
        {"opacityTexture", TColorChannelDef::Opacity},       {"reflectionTexture", TColorChannelDef::Reflection},
        {"refractionTexture", TColorChannelDef::Refraction}, {"emissiveTexture", TColorChannelDef::Emissive},
        {"specularTexture", TColorChannelDef::Specular},     {"bumpTexture", TColorChannelDef::Normal},
        {"lightmapTexture", TColorChannelDef::Lightmap}};
    for (const auto& [name, channel] : textureSlots) {
      const TJSONValue* texture = ObjectOf(AJSON, name);
      if (!texture)
        continue;
      // The bump slot alone changes the shading kind; a material without one stays mkBlinnPhong as
      // set above.
      if (channel == TColorChannelDef::Normal)
        material->Kind = TMaterialDefKind::mkNormalMap;
      ReadTexture(*texture, *material, channel);
    }
  }

  // The texture's file, found now and its picture attached with the other materials' pictures
  // (AttachTextures); a model read from its package takes the model asset's texture of that name
  // at once.
  void ReadTexture(const TJSONValue& AJSON, TMaterialDef& AMaterial, TColorChannelDef AChannel)
  {
    const TJSONValue* name = Member(AJSON, "name");
    // A texture object without a name string leaves the channel without a picture and is not
    // treated as an error.
    if (!name || !name->IsString())
      return;
    // A view into the document's own text, valid because the document outlives the build.
    const std::string_view reference(name->GetString(), name->GetStringLength());
    if (ReadsFromPackage(FModel)) {
      // A package reads only itself: the picture is the model asset's texture of that name.
      const std::string file = ModelFileReference(reference, "texture");
      // A picture missing from the package is logged and the load goes on, whereas in
      // AttachTextures a file that yields no texture asset for the package throws.
      if (TQuelmarTextureAsset* packaged = FindPackagedTexture(FModel, {file}))
        AMaterial.AddTexture(AChannel, packaged);
      else
        Log::d(Format("Babylon file import: texture \"%s\" not found in the package", file));
      return;
    }
    FNamedTextures.push_back({&AMaterial, AChannel, ResolveModelFileReference(FModel.Filename, reference, "texture")});
  }

  // The pictures of the textures the materials name, in their order. In a package each is an asset
  // of the model asset's texture group, and the import fixes its memory bound from all of their
  // files before the first is decoded, so that its verdict does not hang on their order; without
  // one the first slot of a picture brings a new asset along (the model owns it) and later slots
  // share it.
  void AttachTextures()
  {
    if (FModel.Package && !FNamedTextures.empty()) {
      // One path for each slot that names a picture, so a file used by two slots is listed twice.
      std::vector<std::string> paths;
      paths.reserve(FNamedTextures.size());
      for (const TNamedTexture& texture : FNamedTextures)
        paths.push_back(texture.Path);
      PackageLink().FixImportBound(*FModel.Package, paths);
    }
    for (const TNamedTexture& texture : FNamedTextures) {
      // A reference into the map: assigning known below records the picture for later slots with
      // the same path. A path met for the first time starts as null, because operator[]
      // value-initialises the pointer.
      TQuelmarTextureAsset*& known = FTextures[texture.Path];
      if (!known && FModel.Package) {
        known = PackageLink().GetOwnerTextureFromFile(*FModel.Package, FModel.Asset, texture.Path);
        if (!known)
          throw Exception(Format("image file \"%s\" is not a texture", texture.Path));
      }
      // Reached by a picture an earlier slot brought along and, with a package, by each picture,
      // since the branch above either sets known or throws.
      if (known) {
        texture.Material->AddTexture(texture.Channel, known);
        continue;
      }
      TTextureAssetOwner asset = PackageLink().NewTextureAsset();
      PackageLink().ImportTextureFromFile(*asset, texture.Path);
      // The plain pointer is taken before the move on the next line hands ownership over;
      // FTextures only borrows the picture.
      known = asset.get();
      texture.Material->AddTexture(texture.Channel, std::move(asset));
    }
    FNamedTextures.clear();
  }

  // Works in three passes: read all meshes and index them by id, give every mesh its level in the
  // tree, then attach them. The checks for missing ids, duplicates, loops and depth finish before
  // the first mesh is attached.
  void ReadMeshes(const TJSONValue& AMeshes)
  {
    std::vector<TMeshItem> items;
    std::unordered_map<std::string, size_t> byId;
    for (const TJSONValue& json : AMeshes.GetArray()) {
      if (!json.IsObject())
        continue;
      TMeshItem item = ReadMesh(json);
      if (item.Id.empty())
        throw Exception(Format("mesh id not set: %s", JSONToText(json)));
      // The stored index is the place the item takes in the push below, so emplace has to come
      // before push_back.
      if (!byId.emplace(item.Id, items.size()).second)
        throw EDuplicateKeyError("Duplicates not allowed");
      items.push_back(std::move(item));
    }
    // A parent chain that comes back to itself would own itself, and one too long would nest the
    // meshes deeper than the model's walks may recurse. Each mesh is walked over once: chains end
    // at a mesh whose level is known, or meet a mesh of the chain being walked.
    constexpr int32_t Unknown = 0, OnChain = -1;
    std::vector<int32_t> level(items.size(), Unknown); // 1 for a mesh of the model itself
    std::vector<size_t> chain;
    for (size_t i = 0; i < items.size(); ++i) {
      chain.clear();
      int32_t above = 0;
      // Climbs from a mesh toward its root. With C (parent B), B (parent A) and A in file order,
      // the start at C collects C, B, A with above still 0, and the way back gives A 1, B 2 and C
      // 3. The later starts at B and A find their levels known and collect nothing.
      for (size_t at = i; level[at] == Unknown;) {
        level[at] = OnChain;
        chain.push_back(at);
        const auto parent = byId.find(items[at].ParentId);
        // A parent id that is empty or names no mesh ends the chain, which makes this mesh a child
        // of the model itself.
        if (parent == byId.end())
          break;
        // The mesh was marked OnChain before this test, so one that names itself as parent is
        // caught as well as a longer loop.
        if (level[parent->second] == OnChain)
          throw Exception(Format("mesh \"%s\" is its own ancestor", items[parent->second].Id));
        // Still 0 while the parent is unmeasured, in which case the climb goes on; otherwise the
        // parent's level, and the loop condition ends the climb there.
        above = level[parent->second];
        at = parent->second;
      }
      // Runs from the topmost mesh down, because each level is one more than that of the mesh
      // above it.
      for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        // Tested before the level is raised, so a mesh at exactly MaxModelTreeDepth is still
        // accepted.
        if (above >= MaxModelTreeDepth)
          throw Exception(Format("invalid mesh tree - mesh \"%s\" nested deeper than %d levels", items[*at].Id,
                                 MaxModelTreeDepth));
        level[*at] = ++above;
      }
    }
    for (TMeshItem& item : items) {
      const auto parent = byId.find(item.ParentId);
      // Uses the parent's Made and not its Mesh, which is already empty if the parent came earlier
      // in the file. A parent that comes later is still held by items and takes its children along
      // when it is attached.
      TMeshDef* owner = parent != byId.end() ? items[parent->second].Made : static_cast<TMeshDef*>(&FModel);
      item.Mesh->SetOwner(owner);
      owner->AddMesh(std::move(item.Mesh));
      auto reference = std::make_unique<TMaterialRefDef>();
      reference->Id = item.MaterialId;
      reference->Reference = FModel.GetMaterial(item.MaterialId);
      // Again through Made, since Mesh was given away by the move above.
      item.Made->SetMaterial(std::move(reference));
    }
  }

  // Reads one mesh, still without an owner, and leaves its parent and material as ids for
  // ReadMeshes to resolve. The vertex sources go into FCache first; the triangles are then built
  // from them, either for the mesh itself or for each of its sub-meshes.
  TMeshItem ReadMesh(const TJSONValue& AJSON)
  {
    // The cache serves all meshes in turn, so sources of the mesh before must not show through
    // where this one has no such array.
    FCache.ClearAll();
    TMeshItem item;
    item.Mesh = std::make_unique<TMeshDef>(nullptr);
    item.Made = item.Mesh.get();
    TMeshDef& mesh = *item.Mesh;
    item.Id = IdOf(AJSON);
    mesh.Id = item.Id;
    item.ParentId = StringOf(AJSON, "parentId");
    item.MaterialId = StringOf(AJSON, "materialId");

    const TPoint3D position = ReadPoint3D(ArrayOf(AJSON, "position"), TPoint3D{0, 0, 0});
    TQuaternion3D rotation;
    // A quaternion wins over Euler angles when the file gives both; with neither, rotation stays
    // as TQuaternion3D constructs it.
    if (const TJSONValue* quaternion = ArrayOf(AJSON, "rotationQuaternion")) {
      const auto v = Numbers<4>(*quaternion);
      rotation = TQuaternion3D(v[0], v[1], v[2], v[3]);
    } else if (const TJSONValue* euler = ArrayOf(AJSON, "rotation")) {
      // Roll about z first, then pitch about x, then yaw about y.
      const auto v = Numbers<3>(*euler);
      rotation = TQuaternion3D::Create(TPoint3D{0, 0, 1}, v[2]) * TQuaternion3D::Create(TPoint3D{1, 0, 0}, v[0]) *
                 TQuaternion3D::Create(TPoint3D{0, 1, 0}, v[1]);
    }
    const TPoint3D scaling = ReadPoint3D(ArrayOf(AJSON, "scaling"), TPoint3D{1, 1, 1});
    // Scaling, then rotation, then translation, so that the position is neither scaled nor turned.
    mesh.Transform = TMatrix3D::CreateScaling(scaling) * rotation.ToMatrix3D() * TMatrix3D::CreateTranslation(position);

    if (const TJSONValue* positions = ArrayOf(AJSON, "positions"))
      FCache.SetPositionSource(ReadFlat(*positions, 3));
    if (const TJSONValue* normals = ArrayOf(AJSON, "normals"))
      FCache.SetNormalSource(ReadFlat(*normals, 3));
    static constexpr std::string_view uvNames[] = {"uvs", "uvs2", "uvs3", "uvs4", "uvs5", "uvs6"};
    FTextureSets = 0;
    for (int set = 0; set < 6; ++set) {
      if (const TJSONValue* uvs = ArrayOf(AJSON, uvNames[set])) {
        FCache.SetTextureSource(set, ReadFlat(*uvs, 2), false, 2);
        // Counts only sets that follow one another from the first: "uvs", "uvs2" and "uvs4" give
        // 2, because set 3 meets a count of 2. AddTriangles writes indices for the counted sets
        // only.
        if (FTextureSets == set)
          ++FTextureSets;
      }
    }
    FColorSets = 0;
    if (const TJSONValue* colors = ArrayOf(AJSON, "colors")) {
      FCache.SetColorSource(0, ReadFlat(*colors, 4));
      FColorSets = 1;
    }
    const TJSONValue* indexArray = ArrayOf(AJSON, "indices");
    // Without an index array the list is empty, and no triangles are made from the positions
    // alone.
    const std::vector<int32_t> indices = indexArray ? ReadIntegers(*indexArray) : std::vector<int32_t>();

    if (const TJSONValue* subMeshes = ArrayOf(AJSON, "subMeshes")) {
      // The sub-meshes share the sources loaded above and each becomes a child definition with its
      // own triangles; the mesh itself gets none on this path.
      for (const TJSONValue& sub : subMeshes->GetArray()) {
        if (!sub.IsObject())
          throw EInvalidCast("Invalid class typecast");
        ReadSubMesh(sub, mesh, indices);
      }
    } else {
      AddTriangles(indices);
      TQuelmarLoader::LoadDefFromData(&mesh, &FCache);
      // Has to come before ClearAll below, while the cache still holds the map of this mesh.
      mesh.AddVertexIndexMap(&FCache.IndexMap());
    }
    FCache.ClearAll();
    return item;
  }

  // Builds a child of AParent from a range of the parent's indices. It relies on the sources and
  // set counts that ReadMesh has just left in the reader, so it can be called only from there,
  // before the final ClearAll.
  void ReadSubMesh(const TJSONValue& AJSON, TMeshDef& AParent, const std::vector<int32_t>& AIndices)
  {
    if (AIndices.empty())
      return;
    // Meshes() can be null, which counts as no children. The id takes the next number, so the
    // first sub-mesh of "Box" is "Box_1"; other child meshes do not disturb the count, as they are
    // attached later.
    const int32_t count = AParent.Meshes() ? int32_t(AParent.Meshes()->size()) : 0;
    auto owned = std::make_unique<TMeshDef>(&AParent);
    owned->Id = Format("%s_%d", AParent.Id.str(), int64_t(count + 1));
    // Only what was built for the sub-mesh before may go: the sources were set once in ReadMesh
    // and are needed again here.
    FCache.ClearVirtualData();
    // Clamped to the indices before they become positions (NaN counts as 0).
    const double start = NumberOr(AJSON, "indexStart", 0);
    const double length = NumberOr(AJSON, "indexCount", 0);
    const size_t first = size_t(std::clamp(start, 0.0, double(AIndices.size())));
    // The lower limit first keeps the length from going below zero, and working in doubles keeps
    // the sum from overflowing. With 12 indices, start 6 and count 100 give 6 to 12, and start 20
    // gives 12 to 12, an empty range.
    const size_t last = size_t(std::clamp(start + std::max(length, 0.0), double(first), double(AIndices.size())));
    AddTriangles(std::span<const int32_t>(AIndices).subspan(first, last - first));
    TMeshDef* sub = AParent.AddMesh(std::move(owned));
    TQuelmarLoader::LoadDefFromData(sub, &FCache);
    sub->AddVertexIndexMap(&FCache.IndexMap());
    // A missing index becomes -1 and fails the test below, which leaves the sub-mesh without a
    // material reference. The comparison is made on doubles before the cast, so a huge value is
    // never converted; 1.7 picks material 1.
    const double index = NumberOr(AJSON, "materialIndex", -1);
    if (index >= 0 && index < double(FMaterials.size())) {
      TMaterialDef* material = FMaterials[size_t(index)];
      auto reference = std::make_unique<TMaterialRefDef>();
      reference->Id = material->Id.str();
      reference->Reference = material;
      sub->SetMaterial(std::move(reference));
    }
  }

  // One triangle per complete triple, its corners taken in reverse (3k + 2, 3k + 1, 3k); every
  // corner names the same index in every source.
  void AddTriangles(std::span<const int32_t> AIndices)
  {
    // What is the same for all corners is set once here; the loop below rewrites only the indices.
    TTriangleID triangle;
    for (TVertexID& corner : triangle) {
      corner.Binormal = -1;
      corner.SmoothGroup = 0;
      // At least one texture index is written, even for a mesh without texture coordinates.
      corner.Textures.Count = int8_t(std::max(FTextureSets, 1));
      corner.Colors.Count = int8_t(FColorSets);
    }
    int32_t offset = 0;
    // Adding to k instead of subtracting from size() matters, since size() - 3 would wrap around
    // for fewer than three indices. Seven indices make two triangles and leave the last one out.
    for (size_t k = 0; k + 3 <= AIndices.size(); k += 3) {
      for (int j = 0; j < 3; ++j) {
        // With the indices 4, 5, 6 at k = 0 the corners become 6, 5, 4, which turns the winding
        // round.
        const int32_t value = AIndices[k + size_t(2 - j)];
        TVertexID& corner = triangle[size_t(j)];
        corner.Position = corner.Normal = corner.Tangent = value;
        for (int t = 0; t < corner.Textures.Count; ++t)
          corner.Textures.Indices[t] = value;
        if (FColorSets > 0)
          corner.Colors.Indices[0] = value;
      }
      // Each call goes on from the offset the one before returned, so the result must be carried
      // through the loop.
      offset = FCache.AddTriangle(offset, triangle, FCache.Vertices(), FCache.Indices(), TVertexOrder::CCW);
    }
  }

  TBabylonModel& FModel;
  const TJSONValue& FRoot;
  TVertexCache FCache;
  // Both counts describe the mesh being read; ReadMesh sets them before AddTriangles uses them.
  int FTextureSets = 0;
  int FColorSets = 0;
  std::vector<TMaterialDef*> FMaterials;
  // A texture file a material names, on a channel of it.
  struct TNamedTexture {
    TMaterialDef* Material;
    TColorChannelDef Channel;
    std::string Path;
  };
  std::vector<TNamedTexture> FNamedTextures;
  // Pictures attached so far by resolved path, so that a file named by several slots is brought in
  // once.
  std::unordered_map<std::string, TQuelmarTextureAsset*> FTextures;
};

} // namespace

TBabylonModel::TBabylonModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TBabylonModel::~TBabylonModel() = default;

void TBabylonModel::LoadFromFile(const std::string& AFileName)
{
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream, AFileName);
}

void TBabylonModel::LoadFromStream(TStream& AStream, const std::string& APath)
{
  // Declared ahead of the document and so destroyed after it, which keeps the text alive for as
  // long as the document.
  TModelJSONText text;
  TJSONDocument document;
  ReadModelJSONDocument(AStream, text, document, Format("failed to read babylon json file \"%s\"", APath));
  LoadFromDocument(document, APath);
}

void TBabylonModel::LoadFromDocument(const TJSONValue& ARoot, const std::string& APath)
{
  // Has to be set before Build, because picture names are resolved against Filename.
  Filename = APath;
  if (!ARoot.IsObject())
    throw EInvalidCast("Invalid class typecast");
  TBabylonReader reader(*this, ARoot);
  reader.Build();
}
