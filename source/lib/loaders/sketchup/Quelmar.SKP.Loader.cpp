/*
 * Turns a SketchUp file, read through the SketchUp library, into a model definition of nested
 * meshes and materials. The loader opens the file by path, and the model then reads its materials
 * first, because faces, groups and instances look them up by handle. The entity walk is recursive:
 * each level converts its loose faces, then its groups, then its component instances, passing down
 * the inherited paint and the transform still to be applied. One vertex cache serves the whole
 * walk and is emptied after each mesh. Texture pictures go through PNG files in a temporary folder
 * and become assets at the end, before that folder is removed.
 */
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/TemporaryFolder.h"

namespace {

constexpr TSUResult kOk = TSUResult::SU_ERROR_NONE;
// An answer rather than a failure: where it is tested, the import goes on without the material or
// texture, while other codes than success raise an exception.
constexpr TSUResult kNoData = TSUResult::SU_ERROR_NO_DATA;

// A handle's value as the messages give it.
int64_t HandleValue(const void* AHandle)
{
  // Two steps, since a pointer converts to an integer of its own width first and is then widened
  // to 64 bits.
  return int64_t(reinterpret_cast<intptr_t>(AHandle));
}

int32_t Code(TSUResult AResult)
{
  return static_cast<int32_t>(AResult);
}

// The library's picture as the bitmap takes it: at most this many pixels a side, and no more
// bytes than a bitmap holds.
constexpr size_t kMaxPictureSide = 32768;
// Compared with four bytes a pixel: 32768 x 16384 gives exactly 2147483648 bytes and passes, while
// 32768 x 32768 gives twice that and is refused although both sides are within the limit.
constexpr size_t kMaxPictureBytes = size_t(1) << 31;

// A file name in the import's folder is kept short enough for any file system.
constexpr size_t kMaxTextureNameLength = 120;

} // namespace

// ---- TSKPFile ----------------------------------------------------------------------------------

TSKPFile::TSKPFile(const std::string& AFilename)
{
  TSUModelLoadStatus status{};
  // The library writes the handle through the pointer, and from then on this object owns the model
  // and releases it in its destructor.
  const TSUResult result = SKPCall(SUModelCreateFromFileWithStatus)(&FHandle, AFilename.c_str(), &status);
  if (result != kOk) {
    // A constructor that throws runs no destructor, so nothing would release this handle later; it
    // is cleared before the exception leaves.
    FHandle = {};
    throw Exception("Loading SKP model failed : " + TSKP::SUResultToString(result));
  }
}

TSKPFile::~TSKPFile()
{
  if (!FHandle.IsValid())
    return;
  // The entry is looked up and tested for null, so that a missing one skips the release instead of
  // being called.
  if (auto* release = reinterpret_cast<decltype(::SUModelRelease)*>(TSKP::FindEntry(TSKPEntry::SUModelRelease)))
    release(&FHandle);
}

// ---- TSKPModel ---------------------------------------------------------------------------------

TSKPModel::TSKPModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage)
{
  // The model owns the material through the pointer handed to AddMaterial; the field is a plain
  // reference to it, used as the paint inherited at the top level and as the material of group and
  // instance container meshes.
  FDefaultMaterial = static_cast<TSKPMaterialDef*>(
      AddMaterial(DefaultMaterialId, std::make_unique<TSKPMaterialDef>(this, DefaultMaterialId)));
}

TSKPModel::~TSKPModel()
{
  // The materials (the default one among them) go with the model.
  FDefaultMaterial = nullptr;
}

void TSKPModel::LoadFromStream(TStream*, const std::string& AFilename)
{
  // The stream is ignored and the library opens the file by name. The local object keeps it open
  // until LoadFromFile is done, since the handles read there belong to it.
  TSKPFile file(AFilename);
  LoadFromFile(file);
}

void TSKPModel::LoadFromFile(TSKPFile& AFile)
{
  // Borrowed: AFile still owns the handle and must outlive this call.
  FHandle = AFile.Handle();
  // The pictures of this import pass through a folder of its own, removed when the import ends.
  TTemporaryFolder folder("quelmar-skp-");
  // Clears the state of one import on return and on an exception alike. It is declared after the
  // folder, so it is destroyed first and the folder pointer is dropped while the folder still
  // exists.
  struct TReset {
    TSKPModel& Model;
    ~TReset()
    {
      Model.FTextureFolder = nullptr;
      Model.FHandle = {};
      // Keys here and in the texture map are library handles, which mean nothing once the file is
      // closed; a later import could get the same pointer values for other objects.
      Model.FMaterialsByHandle.clear();
      Model.FTexturePaths.clear();
      Model.FPendingTextures.clear();
      // The next import starts its file names afresh, as it has a folder of its own.
      Model.FTextureNames = TUniqueNames::Numbered(2);
    }
  } reset{*this};
  FTextureFolder = &folder;

  // Must precede the geometry, which finds its materials through the map filled here.
  LoadMaterials(FHandle);
  TSUEntitiesRef entities{};
  if (SKPCall(SUModelGetEntities)(FHandle, &entities) != kOk)
    throw Exception("failed to read entities from model");
  TVertexCache cache;
  // The model itself has no placement, so its direct children start from the identity, at nesting
  // depth 1.
  const TMatrix3D identity = TMatrix3D::Identity();
  LoadFaces(cache, this, entities, FDefaultMaterial);
  LoadGroups(cache, this, entities, FDefaultMaterial, identity, 1);
  LoadInstances(cache, this, entities, FDefaultMaterial, identity, 1);
  // The texture assets join the package once the whole model was read: a model that fails to read
  // leaves no picture in the package.
  AttachTextures();
}

int32_t TSKPModel::NextChildNumber(const TMeshDef* AParent)
{
  // To be asked before the new mesh is added: a parent without a mesh list gives 1, one with three
  // children gives 4. The result goes into the child's Id.
  return AParent->Meshes() ? int32_t(AParent->Meshes()->size()) + 1 : 1;
}

// ---- materials

void TSKPModel::LoadMaterials(TSUModelRef AModel)
{
  size_t count = 0;
  // Unlike the geometry, an unreadable or empty material list does not stop the import:
  // FindMaterial then looks by name, and what it can't find falls back to the inherited paint.
  if (SKPCall(SUModelGetNumAllMaterials)(AModel, &count) != kOk || count == 0)
    return;
  std::vector<TSUMaterialRef> materials(count);
  size_t read = 0;
  if (SKPCall(SUModelGetAllMaterials)(AModel, count, materials.data(), &read) != kOk)
    return;
  // The array is cut to the number the library wrote, so no blank handle is read; the min keeps a
  // larger reported number from growing it.
  materials.resize(std::min(read, count));
  for (const TSUMaterialRef& material : materials)
    FMaterialsByHandle[material.ptr] = LoadMaterial(material);
}

TMaterialDef* TSKPModel::LoadMaterial(TSUMaterialRef AMaterial)
{
  const int64_t handle = HandleValue(AMaterial.ptr);
  // Turns a failed call into an exception that carries the material's handle and the library's
  // numeric code.
  const auto check = [&](TSUResult AResult, const char* AMessage) {
    if (AResult != kOk)
      throw Exception(Format(AMessage, handle, Code(AResult)));
  };
  TSUMaterialType type{};
  check(SKPCall(SUMaterialGetType)(AMaterial, &type), "failed to read material type: %d = %d");
  TSUMaterialOwnerType owner{};
  check(SKPCall(SUMaterialGetOwnerType)(AMaterial, &owner), "failed to read material owner type: %d = %d");
  bool useOpacity = false;
  check(SKPCall(SUMaterialGetUseOpacity)(AMaterial, &useOpacity), "failed to read material use-opacity: %d = %d");
  double opacity = 1;
  check(SKPCall(SUMaterialGetOpacity)(AMaterial, &opacity), "failed to read material opacity: %d = %d");
  TSUColor color;
  check(SKPCall(SUMaterialGetColor)(AMaterial, &color), "failed to read color of material: %d = %d");
  const std::string name = TSKP::GetString([&](TSUStringRef& AString) { SKPCall(SUMaterialGetName)(AMaterial, &AString); });

  // Materials are kept by name, so a second one with a name already taken maps its handle to the
  // first definition, and its own colour, opacity and texture are dropped.
  if (auto* existing = dynamic_cast<TSKPMaterialDef*>(GetMaterial(name))) {
    Log::d(Format("skp material \"%s\" already exists", name));
    return existing;
  }
  TMaterialDef* material = AddMaterial(name, std::make_unique<TSKPMaterialDef>(this, name));
  // An opacity this close to 1 is the library's rounding of an opaque material.
  if (useOpacity && opacity < 0.999) {
    // With the flag set, an opacity of 0.5 is taken over and 0.9995 is left out; with the flag
    // clear, the opacity value is ignored whatever it is.
    material->UseOpacity = true;
    material->Opacity = float(opacity);
  }
  // A type outside these three leaves the kind and the diffuse colour as the new definition had
  // them.
  switch (type) {
  case TSUMaterialType::SUMaterialType_Colored:
    material->Kind = TMaterialDefKind::mkColor;
    material->Diffuse = color.ToAlphaColorF();
    break;
  case TSUMaterialType::SUMaterialType_Textured:
  case TSUMaterialType::SUMaterialType_ColorizedTexture:
    material->Kind = TMaterialDefKind::mkLambert;
    // The colour is kept beside the texture, so the material still has one if no picture can be
    // loaded.
    material->Diffuse = color.ToAlphaColorF();
    LoadTexture(AMaterial, material);
    break;
  }
  return material;
}

void TSKPModel::LoadTexture(TSUMaterialRef AMaterial, TMaterialDef* AMaterialDef)
{
  if (!AMaterial.IsValid() || AMaterialDef == nullptr)
    return;
  TSUTextureRef texture{};
  const TSUResult found = SKPCall(SUMaterialGetTexture)(AMaterial, &texture);
  // No texture is a normal case and ends here, before a slot is added to the material.
  if (found == kNoData || (found == kOk && !texture.IsValid()))
    return;
  if (found != kOk)
    throw Exception("failed to read face material reference");

  // The slot is added before the picture is read, so it stays, with its file name as Id, even when
  // the picture turns out unusable. The cast on the null pointer picks the overload that takes an
  // asset.
  TTextureDef* slot = AMaterialDef->AddTexture(TColorChannelDef::Diffuse, static_cast<TQuelmarTextureAsset*>(nullptr));
  slot->Id = TSKP::GetString([&](TSUStringRef& AString) { SKPCall(SUTextureGetFileName)(texture, &AString); });

  // One picture of the library serves every material that shows it.
  if (const auto known = FTexturePaths.find(texture.ptr); known != FTexturePaths.end()) {
    // The slot is queued with the file already written, so the picture is not read and saved a
    // second time.
    FPendingTextures.push_back(TPendingTexture{slot, known->second});
    return;
  }

  const int64_t handle = HandleValue(AMaterial.ptr);
  const auto check = [&](TSUResult AResult, const char* AMessage) {
    if (AResult != kOk)
      throw Exception(Format(AMessage, handle, Code(AResult)));
  };
  TSUImageRepRef image{};
  check(SKPCall(SUImageRepCreate)(&image), "failed to create image rep for texture: %d = %d");
  // Released in every case; a failed release is an error only when nothing failed before it.
  struct TImageGuard {
    // A reference, not a copy: clearing the image variable below also disarms this guard.
    TSUImageRepRef& Image;
    ~TImageGuard()
    {
      if (!Image.IsValid())
        return;
      if (auto* release = reinterpret_cast<decltype(::SUImageRepRelease)*>(TSKP::FindEntry(TSKPEntry::SUImageRepRelease)))
        release(&Image);
    }
  } guard{image};

  check(SKPCall(SUTextureGetImageRep)(texture, &image), "failed to read texture image rep of material: %d = %d");
  size_t width = 0;
  size_t height = 0;
  check(SKPCall(SUImageRepGetPixelDimensions)(image, &width, &height), "failed to read image rep dimensions: %d = %d");
  // A picture no bitmap can hold leaves the slot without a picture, as one that cannot be mapped.
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      width * height * 4 > kMaxPictureBytes) {
    Log::d(Format("skp texture \"%s\" has no picture a bitmap can hold (%d x %d)", slot->Id.str(), int64_t(width),
                  int64_t(height)));
    return;
  }
  // The library call takes no array length, so the buffer must hold width x height colours before
  // it is made.
  std::vector<TSUColor> colors(width * height);
  check(SKPCall(SUImageRepGetDataAsColors)(image, colors.data()), "failed to read image rep colors: %d = %d");
  // Released by hand so that the result can be checked, and the handle is cleared before that
  // check can throw; otherwise the guard would release the image a second time.
  const TSUResult released = SKPCall(SUImageRepRelease)(&image);
  image = {};
  check(released, "failed to release image rep of texture: %d = %d");

  TBitmap bitmap{int(width), int(height)};
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Write, data))
    return;
  for (size_t i = 0; i < height; ++i) {
    auto* row = static_cast<TAlphaColor*>(data.GetScanline(int(i)));
    // The colours lie row after row without gaps, so with a width of 4, row 2 starts at colour 8.
    // The bitmap's rows are asked for one by one, as their spacing in memory is its own affair.
    const TSUColor* source = colors.data() + i * width;
    for (size_t j = 0; j < width; ++j)
      row[j] = source[j].ToAlphaColor();
  }
  // The pixels are handed back before the bitmap is saved.
  bitmap.Unmap(data);

  // PNG keeps the picture exact and its alpha; the file name is the texture's, made unique within
  // the import (two textures may carry one name, and a third the name the second's file got):
  // name, name_2, name_3, ...
  const std::string name = FTextureNames.Give(slot->Id.str().substr(0, kMaxTextureNameLength));
  const std::string path = FTextureFolder->Path() + name + ".png";
  bitmap.SaveToFile(path);
  // Recorded once the file is written, so a path found in this map names a finished picture.
  FTexturePaths[texture.ptr] = path;
  FPendingTextures.push_back(TPendingTexture{slot, path});
}

void TSKPModel::AttachTextures()
{
  // Into a package the import's memory bound is fixed from every picture's file before the first
  // is decoded, so that its verdict does not hang on the order of the materials.
  if (Package && !FPendingTextures.empty()) {
    // A path appears once for each slot that shows it, so shared pictures are repeated in this
    // list.
    std::vector<std::string> paths;
    paths.reserve(FPendingTextures.size());
    for (const TPendingTexture& pending : FPendingTextures)
      paths.push_back(pending.Path);
    PackageLink().FixImportBound(*Package, paths);
  }
  // One asset per file: the first slot with a path creates it, and later slots with the same path
  // refer to that asset.
  std::unordered_map<std::string, TQuelmarTextureAsset*> made;
  for (const TPendingTexture& pending : FPendingTextures) {
    if (const auto found = made.find(pending.Path); found != made.end()) {
      pending.Slot->SetAssetRef(found->second);
      continue;
    }
    AttachTextureAsset(*pending.Slot, pending.Path);
    made[pending.Path] = pending.Slot->AssetRef();
  }
}

void TSKPModel::AttachTextureAsset(TTextureDef& ASlot, const std::string& APath)
{
  IPackageLink& link = PackageLink();
  TQuelmarTextureAsset* asset = nullptr;
  // With a package, the slot refers to an asset obtained from the package link; without one, a
  // free asset is created and the slot takes ownership.
  if (Package) {
    // An asset of the model asset's texture group: the group stores the picture in the package.
    asset = link.GetOwnerTextureFromFile(*Package, Asset, APath);
    if (asset == nullptr)
      throw Exception(Format("image file \"%s\" is not a texture", APath));
    ASlot.SetAssetRef(asset);
  } else {
    TTextureAssetOwner owned = link.NewTextureAsset();
    link.ImportTextureFromFile(*owned, APath);
    // The plain pointer is taken before the move, which leaves the owner empty, because the
    // decoding below still needs the asset.
    asset = owned.get();
    ASlot.AdoptAsset(std::move(owned));
  }
  // The picture is decoded now: the file goes with the import's folder.
  link.TextureBitmap(*asset);
}

TMaterialDef* TSKPModel::FindMaterial(TSUMaterialRef AMaterial)
{
  // A null result means that no material applies, and callers put the inherited one in its place.
  if (!AMaterial.IsValid())
    return nullptr;
  if (const auto found = FMaterialsByHandle.find(AMaterial.ptr); found != FMaterialsByHandle.end())
    return found->second;
  const std::string name = TSKP::GetString([&](TSUStringRef& AString) { SKPCall(SUMaterialGetName)(AMaterial, &AString); });
  TMaterialDef* material = dynamic_cast<TSKPMaterialDef*>(GetMaterial(name));
  if (material == nullptr)
    Log::d(Format("material reference not found: %s", name));
  // A miss is stored too, as null, so an unknown handle is searched and logged once and not for
  // every face that uses it.
  FMaterialsByHandle[AMaterial.ptr] = material;
  return material;
}

TMaterialDef* TSKPModel::ElementMaterial(TSUDrawingElementRef AElement)
{
  // Null stands for an unpainted element as well as for a material that can't be found; groups and
  // instances then pass on the paint they inherited.
  if (!AElement.IsValid())
    return nullptr;
  TSUMaterialRef material{};
  const TSUResult result = SKPCall(SUDrawingElementGetMaterial)(AElement, &material);
  if (result == kNoData)
    return nullptr;
  if (result != kOk)
    throw Exception("failed to read face material reference");
  return FindMaterial(material);
}

// ---- geometry

TMeshDef* TSKPModel::LoadFaces(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities,
                               TMaterialDef* AInherited)
{
  // Converts the loose faces of one level into a single mesh under AParent. Returns null when
  // there are none, which LoadInstances tests before it sets a transform.
  size_t count = 0;
  if (SKPCall(SUEntitiesGetNumFaces)(AEntities, &count) != kOk)
    throw Exception("failed to facecount from entities");
  if (count == 0)
    return nullptr;
  std::vector<TSUFaceRef> faces(count);
  size_t read = 0;
  if (SKPCall(SUEntitiesGetFaces)(AEntities, count, faces.data(), &read) != kOk)
    throw Exception("failed to faces from entities");
  faces.resize(std::min(read, count));

  // Looked up once before the loop, as they are called for every face.
  auto* getNumVertices = SKPCall(SUMeshHelperGetNumVertices);
  auto* getVertices = SKPCall(SUMeshHelperGetVertices);
  auto* getNormals = SKPCall(SUMeshHelperGetNormals);
  auto* getSTQ = SKPCall(SUMeshHelperGetFrontSTQCoords);
  auto* getNumTriangles = SKPCall(SUMeshHelperGetNumTriangles);
  auto* getIndices = SKPCall(SUMeshHelperGetVertexIndices);
  auto* release = SKPCall(SUMeshHelperRelease);

  // One entry per material in the order first met, with the triangle indices of all faces that use
  // it; it decides below whether the mesh needs vertex groups.
  std::vector<TMaterialEntry> table;
  TTriangleID triangle;
  for (TVertexID& corner : triangle) {
    // The sources get no tangents or binormals, so those indices are -1 and stay so for all
    // triangles; each corner has one set of texture coordinates.
    corner.Binormal = -1;
    corner.Tangent = -1;
    corner.Textures.Count = 1;
  }
  for (const TSUFaceRef& face : faces) {
    TSUMaterialRef front{};
    const TSUResult painted = SKPCall(SUFaceGetFrontMaterial)(face, &front);
    if (painted != kOk && painted != kNoData)
      throw Exception("failed to read face material reference");
    // The face's own paint wins; an unpainted face, or one whose material isn't known, takes the
    // paint of the group or instance around it.
    TMaterialDef* material = painted == kOk ? FindMaterial(front) : nullptr;
    if (material == nullptr)
      material = AInherited;

    TSUMeshHelperRef helper{};
    if (SKPCall(SUMeshHelperCreate)(&helper, face) != kOk)
      throw Exception("failed to retrieve mesh helper for face");
    // Releases the helper at the end of each pass, also on the early continue and when a read
    // throws.
    struct THelperGuard {
      TSUMeshHelperRef& Helper;
      decltype(release) Release;
      ~THelperGuard() { Release(&Helper); }
    } guard{helper, release};

    size_t vertices = 0;
    if (getNumVertices(helper, &vertices) != kOk)
      throw Exception("failed to retrieve vertex count");
    // Assigning rather than resizing wipes the values of the previous face, while the buffers keep
    // their memory between faces.
    FPoints.assign(vertices, {});
    FNormals.assign(vertices, {});
    FSTQ.assign(vertices, {});
    size_t got = 0;
    if (getVertices(helper, vertices, FPoints.data(), &got) != kOk)
      throw Exception("failed to retrieve triangle vertices");
    if (getNormals(helper, vertices, FNormals.data(), &got) != kOk)
      throw Exception("failed to retrieve triangle normals");
    if (getSTQ(helper, vertices, FSTQ.data(), &got) != kOk)
      throw Exception("failed to retrieve triangle stq coordinates");

    // Each helper vertex becomes new entries of the sources; its corners name them.
    const auto positionBase = int32_t(ACache.PositionSource().size());
    const auto normalBase = int32_t(ACache.NormalSource().size());
    const std::vector<TPointF>* texSource = ACache.GetTextureSourceArray(0);
    // Taken before the loop below adds to the sources. After a first face of 4 vertices the bases
    // are 4, so index 2 of the next face names entry 6. The texture source may not exist before
    // its first entry, which counts as 0.
    const auto textureBase = int32_t(texSource ? texSource->size() : 0);
    for (size_t i = 0; i < vertices; ++i) {
      ACache.AddPositionSource(FPoints[i].ToPoint3D());
      ACache.AddNormalSource(TPoint3D(float(FNormals[i].x), float(FNormals[i].y), float(FNormals[i].z)));
      ACache.AddTextureSource(0, FSTQ[i].ToPointF(), false);
    }

    size_t triangles = 0;
    if (getNumTriangles(helper, &triangles) != kOk)
      throw Exception("failed to retrieve triangle count");
    FIndices.assign(triangles * 3, 0);
    if (getIndices(helper, FIndices.size(), FIndices.data(), &got) != kOk)
      throw Exception("failed to retrieve triangle indices");
    // An index past the face's vertices would pick another face's vertex: the library's answer is
    // not trusted.
    for (const size_t index : FIndices)
      if (index >= vertices)
        throw Exception("failed to retrieve triangle indices");

    // Marks where this face's indices begin in the shared list, so that they can be copied to its
    // material's entry afterwards.
    const size_t before = ACache.Indices().size();
    for (size_t t = 0; t < triangles; ++t) {
      for (int k = 0; k < 3; ++k) {
        const auto index = int32_t(FIndices[t * 3 + size_t(k)]);
        TVertexID& corner = triangle[size_t(k)];
        corner.Position = positionBase + index;
        corner.Normal = normalBase + index;
        corner.Textures.Indices[0] = textureBase + index;
      }
      ACache.AddTriangle(0, triangle, ACache.Vertices(), ACache.Indices(), TVertexOrder::CCW);
    }
    // A face that added no indices makes no entry; otherwise its material could cause a vertex
    // group without triangles.
    if (ACache.Indices().size() == before)
      continue;
    auto entry = std::find_if(table.begin(), table.end(), [&](const TMaterialEntry& e) { return e.Material == material; });
    if (entry == table.end())
      entry = table.insert(table.end(), TMaterialEntry{material, {}});
    entry->Triangles.insert(entry->Triangles.end(), ACache.Indices().begin() + std::ptrdiff_t(before), ACache.Indices().end());
  }

  auto created = std::make_unique<TMeshDef>(AParent);
  // The prefix is the model's own Id, not the parent's, and the number is the parent's next child,
  // counted before the mesh is added.
  created->Id = Format("%s_%d", Id.str(), NextChildNumber(AParent));
  TMeshDef* mesh = AParent->AddMesh(std::move(created));
  if (table.empty()) {
    mesh->SetMaterialReference(AInherited);
  } else if (table.size() == 1) {
    // With one material the mesh carries it directly; two or more give one vertex group each,
    // numbered from 1, with its own index list and material.
    mesh->SetMaterialReference(table.front().Material);
  } else {
    for (size_t k = 0; k < table.size(); ++k) {
      auto group = std::make_unique<TVertexGroupDef>(mesh);
      group->Id = Format("%s_VertexGroup%d", mesh->Id.str(), int64_t(k + 1));
      TMeshDef* added = mesh->AddMesh(std::move(group));
      const std::vector<TTriangleIndex>& triangles = table[k].Triangles;
      added->AddIndices(std::span<const TTriangleIndex>(triangles), 0, int32_t(triangles.size()), 0);
      added->SetMaterialReference(table[k].Material);
    }
  }
  TQuelmarLoader::LoadDefFromData(mesh, &ACache);
  // Emptied only after the mesh took its data, so the next mesh's indices start again from 0 and
  // no vertices carry over.
  ACache.ClearAll();
  return mesh;
}

void TSKPModel::LoadGroups(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities, TMaterialDef* AInherited,
                           const TMatrix3D& AOuter, int ADepth)
{
  // An empty level returns before the depth check, so the limit counts levels that really hold
  // groups.
  size_t count = 0;
  if (SKPCall(SUEntitiesGetNumGroups)(AEntities, &count) != kOk)
    throw Exception("failed to read entities groups count");
  if (count == 0)
    return;
  // Bounds the recursion shared by groups and instances, as each step down passes a depth one
  // higher.
  if (ADepth > MaxNesting)
    throw Exception(Format("groups and components nested deeper than %d levels", MaxNesting));
  std::vector<TSUGroupRef> groups(count);
  size_t read = 0;
  if (SKPCall(SUEntitiesGetGroups)(AEntities, count, groups.data(), &read) != kOk)
    throw Exception("failed to read entities groups");
  groups.resize(std::min(read, count));
  const TMatrix3D identity = TMatrix3D::Identity();
  for (const TSUGroupRef& group : groups) {
    TSUEntitiesRef entities{};
    SKPCall(SUGroupGetEntities)(group, &entities);
    const std::string name = TSKP::GetString([&](TSUStringRef& AString) { SKPCall(SUGroupGetName)(group, &AString); });
    auto created = std::make_unique<TMeshDef>(AParent);
    created->Id = Format("%s_%s_Group%d", AParent->Id.str(), name, NextChildNumber(AParent));
    TMeshDef* mesh = AParent->AddMesh(std::move(created));
    // The group's paint is not set here but handed down to its faces as the inherited material.
    mesh->SetMaterialReference(FDefaultMaterial);
    TSUTransformation transform;
    if (SKPCall(SUGroupGetTransform)(group, &transform) != kOk)
      throw Exception("failed to read group transform");
    // Row vectors: the group's own transform applies first, then the outer one. A group moved by 5
    // along x inside an instance moved by 100 ends up at 105.
    mesh->Transform = transform.ToMatrix3D() * AOuter;

    TMaterialDef* paint = ElementMaterial(SKPCall(SUGroupToDrawingElement)(group));
    TMaterialDef* inherited = paint ? paint : AInherited;
    LoadFaces(ACache, mesh, entities, inherited);
    // The group's mesh already carries the transform, so its children start from the identity;
    // passing it on would apply it twice.
    LoadGroups(ACache, mesh, entities, inherited, identity, ADepth + 1);
    LoadInstances(ACache, mesh, entities, inherited, identity, ADepth + 1);
  }
}

void TSKPModel::LoadInstances(TVertexCache& ACache, TMeshDef* AParent, TSUEntitiesRef AEntities,
                              TMaterialDef* AInherited, const TMatrix3D& AOuter, int ADepth)
{
  // Works as LoadGroups does, with the same depth limit, but gives all instances of a level one
  // common container mesh.
  size_t count = 0;
  if (SKPCall(SUEntitiesGetNumInstances)(AEntities, &count) != kOk)
    throw Exception("failed to read entities instance count");
  if (count == 0)
    return;
  if (ADepth > MaxNesting)
    throw Exception(Format("groups and components nested deeper than %d levels", MaxNesting));
  std::vector<TSUComponentInstanceRef> instances(count);
  size_t read = 0;
  if (SKPCall(SUEntitiesGetInstances)(AEntities, count, instances.data(), &read) != kOk)
    throw Exception("failed to read entities instances");
  instances.resize(std::min(read, count));

  auto created = std::make_unique<TMeshDef>(AParent);
  created->Id = Format("%s_Instance%d", AParent->Id.str(), NextChildNumber(AParent));
  TMeshDef* container = AParent->AddMesh(std::move(created));
  // The container gets no transform of its own, which is why each instance's placement has to be
  // put on the meshes below it.
  container->SetMaterialReference(FDefaultMaterial);

  for (const TSUComponentInstanceRef& instance : instances) {
    TSUTransformation transform;
    if (SKPCall(SUComponentInstanceGetTransform)(instance, &transform) != kOk)
      throw Exception("failed to read component instance transform");
    TSUComponentDefinitionRef definition{};
    if (SKPCall(SUComponentInstanceGetDefinition)(instance, &definition) != kOk)
      throw Exception("failed to read component instance definition");
    TSUEntitiesRef entities{};
    if (SKPCall(SUComponentDefinitionGetEntities)(definition, &entities) != kOk)
      throw Exception("failed to read component instance definition entities");

    // Every instance converts its component anew: instances share no mesh.
    const TMatrix3D placement = transform.ToMatrix3D() * AOuter;
    TMaterialDef* paint = ElementMaterial(SKPCall(SUComponentInstanceToDrawingElement)(instance));
    TMaterialDef* inherited = paint ? paint : AInherited;
    // The faces take the placement directly, while nested groups and instances receive it as their
    // outer transform and multiply it into their own.
    if (TMeshDef* faces = LoadFaces(ACache, container, entities, inherited))
      faces->Transform = placement;
    LoadGroups(ACache, container, entities, inherited, placement, ADepth + 1);
    LoadInstances(ACache, container, entities, inherited, placement, ADepth + 1);
  }
}

// ---- TQuelmarLoaderSKP -------------------------------------------------------------------------

namespace {

// The file the library has open for one load; the definition is built from it.
class TSKPSource final : public TQuelmarLoader::TModelSource {
public:
  // The file is opened on construction, so one that can't be loaded throws here, before any
  // definition is read from it.
  explicit TSKPSource(const std::string& AFilename) : FFile(AFilename) {}
  // The cast relies on CreateModelDef of the same loader, which makes a TSKPModel.
  void Read(TModelDef& ADef) override { static_cast<TSKPModel&>(ADef).LoadFromFile(FFile); }

private:
  // Keeps the library's model open for as long as the source exists and releases it with it.
  TSKPFile FFile;
};

} // namespace

TQuelmarLoaderSKP::TQuelmarLoaderSKP() : TQuelmarLoader("SketchUpModel")
{
  // The library opens files by path, so a bare stream can't be loaded.
  FLoadFromStreamAllowed = false;
}

std::unique_ptr<TModelDef> TQuelmarLoaderSKP::CreateModelDef(TQuelmarAssetsPackage* APackage)
{
  // The definition is the root of the mesh tree, hence no owner mesh.
  return std::make_unique<TSKPModel>(nullptr, APackage);
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderSKP::OpenModelSource(TStream*,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  // The library opens files by their path and reads no stream: a package's data would go unread
  // and a file of that name on the disk be taken instead. A package reads only itself.
  if (ReadsFromPackage(AOptions))
    throw Exception(Format("Loading SKP model failed : \"%s\" is in a package, and the SketchUp library reads "
                           "only files",
                           QuoteForMessage(ExtractFileName(AOptions.FileInfo.PathOrUID))));
  return std::make_unique<TSKPSource>(AOptions.FileInfo.PathOrUID);
}

void RegisterSKPLoader()
{
  // A second call changes nothing: a loader already registered for the extension stays in place.
  if (!GetLoaderRegistry().ContainsKey(".skp"))
    GetLoaderRegistry().Add(".skp", std::make_unique<TQuelmarLoaderSKP>());
}
