// The library's C entry points (see Quelmar.SKP.Lib.Functions.h) over the model container of
// Container.h. Every handle is checked before it is used: the objects a caller creates and
// releases (models, strings, image reps, mesh helpers) are found in the library's own tables, and a
// handle into a model must point at a record of a model that is still loaded. A wrong, stale or
// foreign handle answers SU_ERROR_INVALID_INPUT instead of being followed.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Container.h"
#include "Triangulate.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.Functions.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qvskp;

namespace {

constexpr TSUResult kOk = TSUResult::SU_ERROR_NONE;
constexpr TSUResult kNullInput = TSUResult::SU_ERROR_NULL_POINTER_INPUT;
constexpr TSUResult kInvalidInput = TSUResult::SU_ERROR_INVALID_INPUT;
constexpr TSUResult kNullOutput = TSUResult::SU_ERROR_NULL_POINTER_OUTPUT;
constexpr TSUResult kInvalidOutput = TSUResult::SU_ERROR_INVALID_OUTPUT;
constexpr TSUResult kOverwrite = TSUResult::SU_ERROR_OVERWRITE_VALID;
constexpr TSUResult kNoData = TSUResult::SU_ERROR_NO_DATA;

// The version this library reports: that of its container.
constexpr size_t kApiMajor = kVersion;
constexpr size_t kApiMinor = 0;

struct TString {
  std::string Utf8;
  std::u16string Utf16;
};

struct TImageRep {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgba;
};

struct TMeshHelper {
  std::vector<TSUPoint3D> Points;
  std::vector<TSUVector3D> Normals;
  std::vector<TSUPoint3D> STQ;
  std::vector<size_t> Indices;
};

// Everything the library has handed out and not taken back. Calls are short: one lock serves all.
std::mutex gLock;
std::unordered_map<const void*, std::unique_ptr<TContainer>> gModels;
std::unordered_map<const void*, std::unique_ptr<TString>> gStrings;
std::unordered_map<const void*, std::unique_ptr<TImageRep>> gImages;
std::unordered_map<const void*, std::unique_ptr<TMeshHelper>> gHelpers;

template <class T>
T* Lookup(std::unordered_map<const void*, std::unique_ptr<T>>& ATable, const void* AHandle)
{
  const auto found = ATable.find(AHandle);
  return found != ATable.end() ? found->second.get() : nullptr;
}

// The record of a loaded model that AHandle points at, with its model; none for anything else.
template <class T>
struct TFound {
  const TContainer* Model = nullptr;
  const T* Record = nullptr;
  explicit operator bool() const { return Record != nullptr; }
};

template <class T>
TFound<T> Find(const void* AHandle, std::vector<T> TContainer::*AMember)
{
  const auto address = reinterpret_cast<uintptr_t>(AHandle);
  for (const auto& [key, model] : gModels) {
    const std::vector<T>& records = (*model).*AMember;
    if (records.empty())
      continue;
    const auto first = reinterpret_cast<uintptr_t>(records.data());
    if (address < first || address >= first + records.size() * sizeof(T) || (address - first) % sizeof(T) != 0)
      continue;
    return {model.get(), &records[(address - first) / sizeof(T)]};
  }
  return {};
}

template <class T>
void* Handle(const T& ARecord)
{
  return const_cast<T*>(&ARecord);
}

// Converts checked UTF-8 to UTF-16.
std::u16string ToUtf16(std::string_view AText)
{
  std::u16string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    const auto lead = uint8_t(AText[i]);
    uint32_t code;
    size_t extra;
    if (lead < 0x80) {
      code = lead;
      extra = 0;
    } else if (lead < 0xE0) {
      code = lead & 0x1F;
      extra = 1;
    } else if (lead < 0xF0) {
      code = lead & 0x0F;
      extra = 2;
    } else {
      code = lead & 0x07;
      extra = 3;
    }
    for (size_t k = 1; k <= extra && i + k < AText.size(); ++k)
      code = (code << 6) | (uint8_t(AText[i + k]) & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      result += char16_t(0xD800 + (code >> 10));
      result += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      result += char16_t(code);
    }
  }
  return result;
}

TSUResult SetString(TSUStringRef* AString, const std::string& AText)
{
  if (AString == nullptr)
    return kNullOutput;
  TString* string = Lookup(gStrings, AString->ptr);
  if (string == nullptr)
    return kInvalidOutput;
  string->Utf8 = AText;
  string->Utf16 = ToUtf16(AText);
  return kOk;
}

// Copies up to ALength units and a terminator when there is room for it.
template <class TChar>
TSUResult CopyText(const std::basic_string<TChar>& AText, size_t ALength, TChar* AOut, size_t* ACount)
{
  if (AOut == nullptr || ACount == nullptr)
    return kNullOutput;
  const size_t n = std::min(AText.size(), ALength);
  std::copy_n(AText.data(), n, AOut);
  if (n < ALength)
    AOut[n] = TChar(0);
  *ACount = n;
  return kOk;
}

// The records of a list range as handles: up to ALength of them.
template <class TRef, class T>
TSUResult CopyHandles(const std::vector<T>& ARecords, uint32_t AFirst, uint32_t ACount, size_t ALength, TRef* AOut,
                      size_t* AWritten)
{
  if (AOut == nullptr || AWritten == nullptr)
    return kNullOutput;
  const size_t n = std::min<size_t>(ACount, ALength);
  for (size_t i = 0; i < n; ++i)
    AOut[i].ptr = Handle(ARecords[AFirst + i]);
  *AWritten = n;
  return kOk;
}

template <class T>
TSUResult CopyValues(const std::vector<T>& AValues, size_t ALength, T* AOut, size_t* AWritten)
{
  if (AOut == nullptr || AWritten == nullptr)
    return kNullOutput;
  const size_t n = std::min(AValues.size(), ALength);
  std::copy_n(AValues.data(), n, AOut);
  *AWritten = n;
  return kOk;
}

TSUResult MaterialOf(const TContainer& AModel, int32_t AIndex, TSUMaterialRef* AOut)
{
  if (AOut == nullptr)
    return kNullOutput;
  if (AIndex < 0) {
    AOut->ptr = nullptr;
    return kNoData;
  }
  AOut->ptr = Handle(AModel.Materials[size_t(AIndex)]);
  return kOk;
}

void CopyTransform(const TTransform& ATransform, TSUTransformation* AOut)
{
  std::copy(ATransform.begin(), ATransform.end(), AOut->values);
}

} // namespace

// ---- library -------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUInitialize()
{
  return kOk;
}

QV_EXPORT TSUResult SUTerminate()
{
  return kOk;
}

QV_EXPORT void SUGetAPIVersion(size_t* major, size_t* minor)
{
  if (major != nullptr)
    *major = kApiMajor;
  if (minor != nullptr)
    *minor = kApiMinor;
}

// ---- strings -------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUStringCreate(TSUStringRef* out_string_ref)
{
  if (out_string_ref == nullptr)
    return kNullOutput;
  if (out_string_ref->ptr != nullptr)
    return kOverwrite;
  std::lock_guard guard(gLock);
  auto string = std::make_unique<TString>();
  out_string_ref->ptr = string.get();
  gStrings.emplace(string.get(), std::move(string));
  return kOk;
}

QV_EXPORT TSUResult SUStringRelease(TSUStringRef* string_ref)
{
  if (string_ref == nullptr)
    return kNullInput;
  std::lock_guard guard(gLock);
  if (gStrings.erase(string_ref->ptr) == 0)
    return kInvalidInput;
  string_ref->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUStringGetUTF16Length(TSUStringRef string_ref, size_t* out_length)
{
  std::lock_guard guard(gLock);
  const TString* string = Lookup(gStrings, string_ref.ptr);
  if (string == nullptr)
    return kInvalidInput;
  if (out_length == nullptr)
    return kNullOutput;
  *out_length = string->Utf16.size();
  return kOk;
}

QV_EXPORT TSUResult SUStringGetUTF16(TSUStringRef string_ref, size_t char_array_length, char16_t out_char_array[],
                                     size_t* out_number_of_chars_copied)
{
  std::lock_guard guard(gLock);
  const TString* string = Lookup(gStrings, string_ref.ptr);
  if (string == nullptr)
    return kInvalidInput;
  return CopyText(string->Utf16, char_array_length, out_char_array, out_number_of_chars_copied);
}

QV_EXPORT TSUResult SUStringGetUTF8Length(TSUStringRef string_ref, size_t* out_length)
{
  std::lock_guard guard(gLock);
  const TString* string = Lookup(gStrings, string_ref.ptr);
  if (string == nullptr)
    return kInvalidInput;
  if (out_length == nullptr)
    return kNullOutput;
  *out_length = string->Utf8.size();
  return kOk;
}

QV_EXPORT TSUResult SUStringGetUTF8(TSUStringRef string_ref, size_t char_array_length, char out_char_array[],
                                    size_t* out_number_of_chars_copied)
{
  std::lock_guard guard(gLock);
  const TString* string = Lookup(gStrings, string_ref.ptr);
  if (string == nullptr)
    return kInvalidInput;
  return CopyText(string->Utf8, char_array_length, out_char_array, out_number_of_chars_copied);
}

// ---- model ---------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUModelCreateFromFileWithStatus(TSUModelRef* model, const char* file_path, TSUModelLoadStatus* status)
{
  if (model == nullptr)
    return kNullOutput;
  if (model->ptr != nullptr)
    return kOverwrite;
  if (file_path == nullptr)
    return kNullInput;
  std::ifstream in(file_path, std::ios::binary);
  if (!in)
    return TSUResult::SU_ERROR_SERIALIZATION;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return TSUResult::SU_ERROR_SERIALIZATION;
  auto container = std::make_unique<TContainer>();
  switch (ReadContainer(bytes, *container)) {
  case TReadResult::Ok:
    break;
  case TReadResult::NewerVersion:
    return TSUResult::SU_ERROR_MODEL_VERSION;
  case TReadResult::Malformed:
    return TSUResult::SU_ERROR_SERIALIZATION;
  }
  std::lock_guard guard(gLock);
  model->ptr = container.get();
  gModels.emplace(container.get(), std::move(container));
  if (status != nullptr)
    *status = TSUModelLoadStatus::SUModelLoadStatus_Success;
  return kOk;
}

QV_EXPORT TSUResult SUModelRelease(TSUModelRef* model)
{
  if (model == nullptr)
    return kNullInput;
  std::lock_guard guard(gLock);
  if (gModels.erase(model->ptr) == 0)
    return kInvalidInput;
  model->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUModelGetNumAllMaterials(TSUModelRef model, size_t* count)
{
  std::lock_guard guard(gLock);
  const TContainer* container = Lookup(gModels, model.ptr);
  if (container == nullptr)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = container->Materials.size();
  return kOk;
}

QV_EXPORT TSUResult SUModelGetAllMaterials(TSUModelRef model, size_t len, TSUMaterialRef materials[], size_t* count)
{
  std::lock_guard guard(gLock);
  const TContainer* container = Lookup(gModels, model.ptr);
  if (container == nullptr)
    return kInvalidInput;
  return CopyHandles(container->Materials, 0, uint32_t(container->Materials.size()), len, materials, count);
}

QV_EXPORT TSUResult SUModelGetEntities(TSUModelRef model, TSUEntitiesRef* entities)
{
  std::lock_guard guard(gLock);
  const TContainer* container = Lookup(gModels, model.ptr);
  if (container == nullptr)
    return kInvalidInput;
  if (entities == nullptr)
    return kNullOutput;
  entities->ptr = Handle(container->Entities.front());
  return kOk;
}

// ---- entities ------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUEntitiesGetNumFaces(TSUEntitiesRef entities, size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = list.Record->FaceCount;
  return kOk;
}

QV_EXPORT TSUResult SUEntitiesGetFaces(TSUEntitiesRef entities, size_t len, TSUFaceRef faces[], size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  return CopyHandles(list.Model->Faces, list.Record->FirstFace, list.Record->FaceCount, len, faces, count);
}

QV_EXPORT TSUResult SUEntitiesGetNumGroups(TSUEntitiesRef entities, size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = list.Record->GroupCount;
  return kOk;
}

QV_EXPORT TSUResult SUEntitiesGetGroups(TSUEntitiesRef entities, size_t len, TSUGroupRef groups[], size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  return CopyHandles(list.Model->Groups, list.Record->FirstGroup, list.Record->GroupCount, len, groups, count);
}

QV_EXPORT TSUResult SUEntitiesGetNumInstances(TSUEntitiesRef entities, size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = list.Record->InstanceCount;
  return kOk;
}

QV_EXPORT TSUResult SUEntitiesGetInstances(TSUEntitiesRef entities, size_t len, TSUComponentInstanceRef instances[],
                                           size_t* count)
{
  std::lock_guard guard(gLock);
  const auto list = Find(entities.ptr, &TContainer::Entities);
  if (!list)
    return kInvalidInput;
  return CopyHandles(list.Model->Instances, list.Record->FirstInstance, list.Record->InstanceCount, len, instances,
                     count);
}

// ---- faces and the mesh helper -------------------------------------------------------------------

QV_EXPORT TSUResult SUFaceGetFrontMaterial(TSUFaceRef face, TSUMaterialRef* material)
{
  std::lock_guard guard(gLock);
  const auto found = Find(face.ptr, &TContainer::Faces);
  if (!found)
    return kInvalidInput;
  return MaterialOf(*found.Model, found.Record->Material, material);
}

QV_EXPORT TSUResult SUMeshHelperCreate(TSUMeshHelperRef* mesh_ref, TSUFaceRef face_ref)
{
  if (mesh_ref == nullptr)
    return kNullOutput;
  if (mesh_ref->ptr != nullptr)
    return kOverwrite;
  std::lock_guard guard(gLock);
  const auto found = Find(face_ref.ptr, &TContainer::Faces);
  if (!found)
    return kInvalidInput;
  const TContainer& model = *found.Model;
  const TFace& face = *found.Record;
  auto helper = std::make_unique<TMeshHelper>();
  std::vector<TVec3> corners;
  std::vector<uint32_t> sizes;
  for (uint32_t l = 0; l < face.LoopCount; ++l) {
    const TLoop& loop = model.Loops[face.FirstLoop + l];
    sizes.push_back(loop.Count);
    for (uint32_t p = 0; p < loop.Count; ++p) {
      const qvskp::TPoint& point = model.Points[loop.First + p];
      corners.push_back(TVec3{point.X, point.Y, point.Z});
      helper->Points.push_back(TSUPoint3D{point.X, point.Y, point.Z});
      helper->STQ.push_back(TSUPoint3D{point.S, point.T, 1});
    }
  }
  const TFaceTriangles triangles = TriangulateFace(corners, sizes);
  helper->Normals.assign(corners.size(), TSUVector3D{triangles.Normal.X, triangles.Normal.Y, triangles.Normal.Z});
  helper->Indices.assign(triangles.Indices.begin(), triangles.Indices.end());
  mesh_ref->ptr = helper.get();
  gHelpers.emplace(helper.get(), std::move(helper));
  return kOk;
}

QV_EXPORT TSUResult SUMeshHelperRelease(TSUMeshHelperRef* mesh_ref)
{
  if (mesh_ref == nullptr)
    return kNullInput;
  std::lock_guard guard(gLock);
  if (gHelpers.erase(mesh_ref->ptr) == 0)
    return kInvalidInput;
  mesh_ref->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUMeshHelperGetNumVertices(TSUMeshHelperRef mesh_ref, size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = helper->Points.size();
  return kOk;
}

QV_EXPORT TSUResult SUMeshHelperGetVertices(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D vertices[], size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  return CopyValues(helper->Points, len, vertices, count);
}

QV_EXPORT TSUResult SUMeshHelperGetNormals(TSUMeshHelperRef mesh_ref, size_t len, TSUVector3D normals[], size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  return CopyValues(helper->Normals, len, normals, count);
}

QV_EXPORT TSUResult SUMeshHelperGetFrontSTQCoords(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D stq[], size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  return CopyValues(helper->STQ, len, stq, count);
}

QV_EXPORT TSUResult SUMeshHelperGetNumTriangles(TSUMeshHelperRef mesh_ref, size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  if (count == nullptr)
    return kNullOutput;
  *count = helper->Indices.size() / 3;
  return kOk;
}

QV_EXPORT TSUResult SUMeshHelperGetVertexIndices(TSUMeshHelperRef mesh_ref, size_t len, size_t indices[], size_t* count)
{
  std::lock_guard guard(gLock);
  const TMeshHelper* helper = Lookup(gHelpers, mesh_ref.ptr);
  if (helper == nullptr)
    return kInvalidInput;
  return CopyValues(helper->Indices, len, indices, count);
}

// ---- materials -----------------------------------------------------------------------------------

namespace {

// The material a handle names, or none; the caller holds the lock.
const TMaterial* MaterialRecord(TSUMaterialRef AMaterial)
{
  return Find(AMaterial.ptr, &TContainer::Materials).Record;
}

} // namespace

QV_EXPORT TSUResult SUMaterialGetName(TSUMaterialRef material, TSUStringRef* name)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  return SetString(name, record->Name);
}

QV_EXPORT TSUResult SUMaterialGetType(TSUMaterialRef material, TSUMaterialType* type)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  if (type == nullptr)
    return kNullOutput;
  *type = TSUMaterialType(record->Type);
  return kOk;
}

QV_EXPORT TSUResult SUMaterialGetOwnerType(TSUMaterialRef material, TSUMaterialOwnerType* type)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  if (type == nullptr)
    return kNullOutput;
  *type = TSUMaterialOwnerType(record->OwnerType);
  return kOk;
}

QV_EXPORT TSUResult SUMaterialGetUseOpacity(TSUMaterialRef material, bool* use_opacity)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  if (use_opacity == nullptr)
    return kNullOutput;
  *use_opacity = record->UseOpacity;
  return kOk;
}

QV_EXPORT TSUResult SUMaterialGetOpacity(TSUMaterialRef material, double* alpha)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  if (alpha == nullptr)
    return kNullOutput;
  *alpha = record->Opacity;
  return kOk;
}

QV_EXPORT TSUResult SUMaterialGetColor(TSUMaterialRef material, TSUColor* color)
{
  std::lock_guard guard(gLock);
  const TMaterial* record = MaterialRecord(material);
  if (record == nullptr)
    return kInvalidInput;
  if (color == nullptr)
    return kNullOutput;
  *color = TSUColor{record->Color[0], record->Color[1], record->Color[2], record->Color[3]};
  return kOk;
}

QV_EXPORT TSUResult SUMaterialGetTexture(TSUMaterialRef material, TSUTextureRef* texture)
{
  std::lock_guard guard(gLock);
  const auto found = Find(material.ptr, &TContainer::Materials);
  if (!found)
    return kInvalidInput;
  if (texture == nullptr)
    return kNullOutput;
  if (found.Record->Texture < 0) {
    texture->ptr = nullptr;
    return kNoData;
  }
  texture->ptr = Handle(found.Model->Textures[size_t(found.Record->Texture)]);
  return kOk;
}

// ---- textures and images -------------------------------------------------------------------------

QV_EXPORT TSUResult SUTextureGetFileName(TSUTextureRef texture, TSUStringRef* file_name)
{
  std::lock_guard guard(gLock);
  const auto found = Find(texture.ptr, &TContainer::Textures);
  if (!found)
    return kInvalidInput;
  return SetString(file_name, found.Record->Name);
}

QV_EXPORT TSUResult SUTextureGetImageRep(TSUTextureRef texture, TSUImageRepRef* image)
{
  std::lock_guard guard(gLock);
  const auto found = Find(texture.ptr, &TContainer::Textures);
  if (!found)
    return kInvalidInput;
  if (image == nullptr)
    return kNullOutput;
  TImageRep* rep = Lookup(gImages, image->ptr);
  if (rep == nullptr)
    return kInvalidOutput;
  rep->Width = found.Record->Width;
  rep->Height = found.Record->Height;
  rep->Rgba = found.Record->Rgba;
  return kOk;
}

QV_EXPORT TSUResult SUImageRepCreate(TSUImageRepRef* image)
{
  if (image == nullptr)
    return kNullOutput;
  if (image->ptr != nullptr)
    return kOverwrite;
  std::lock_guard guard(gLock);
  auto rep = std::make_unique<TImageRep>();
  image->ptr = rep.get();
  gImages.emplace(rep.get(), std::move(rep));
  return kOk;
}

QV_EXPORT TSUResult SUImageRepRelease(TSUImageRepRef* image)
{
  if (image == nullptr)
    return kNullInput;
  std::lock_guard guard(gLock);
  if (gImages.erase(image->ptr) == 0)
    return kInvalidInput;
  image->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUImageRepGetPixelDimensions(TSUImageRepRef image, size_t* width, size_t* height)
{
  std::lock_guard guard(gLock);
  const TImageRep* rep = Lookup(gImages, image.ptr);
  if (rep == nullptr)
    return kInvalidInput;
  if (width == nullptr || height == nullptr)
    return kNullOutput;
  *width = rep->Width;
  *height = rep->Height;
  return kOk;
}

QV_EXPORT TSUResult SUImageRepGetDataAsColors(TSUImageRepRef image, TSUColor colors[])
{
  std::lock_guard guard(gLock);
  const TImageRep* rep = Lookup(gImages, image.ptr);
  if (rep == nullptr)
    return kInvalidInput;
  if (colors == nullptr)
    return kNullOutput;
  if (rep->Rgba.empty())
    return kNoData;
  // Four bytes a colour, red first: the container's own order.
  std::memcpy(colors, rep->Rgba.data(), rep->Rgba.size());
  return kOk;
}

// ---- groups and components -----------------------------------------------------------------------

QV_EXPORT TSUResult SUGroupGetName(TSUGroupRef group, TSUStringRef* name)
{
  std::lock_guard guard(gLock);
  const auto found = Find(group.ptr, &TContainer::Groups);
  if (!found)
    return kInvalidInput;
  return SetString(name, found.Record->Name);
}

QV_EXPORT TSUResult SUGroupGetEntities(TSUGroupRef group, TSUEntitiesRef* entities)
{
  std::lock_guard guard(gLock);
  const auto found = Find(group.ptr, &TContainer::Groups);
  if (!found)
    return kInvalidInput;
  if (entities == nullptr)
    return kNullOutput;
  entities->ptr = Handle(found.Model->Entities[found.Record->Entities]);
  return kOk;
}

QV_EXPORT TSUResult SUGroupGetTransform(TSUGroupRef group, TSUTransformation* transform)
{
  std::lock_guard guard(gLock);
  const auto found = Find(group.ptr, &TContainer::Groups);
  if (!found)
    return kInvalidInput;
  if (transform == nullptr)
    return kNullOutput;
  CopyTransform(found.Record->Transform, transform);
  return kOk;
}

QV_EXPORT TSUDrawingElementRef SUGroupToDrawingElement(TSUGroupRef group)
{
  std::lock_guard guard(gLock);
  return TSUDrawingElementRef{Find(group.ptr, &TContainer::Groups) ? group.ptr : nullptr};
}

QV_EXPORT TSUResult SUComponentInstanceGetTransform(TSUComponentInstanceRef instance, TSUTransformation* transform)
{
  std::lock_guard guard(gLock);
  const auto found = Find(instance.ptr, &TContainer::Instances);
  if (!found)
    return kInvalidInput;
  if (transform == nullptr)
    return kNullOutput;
  CopyTransform(found.Record->Transform, transform);
  return kOk;
}

QV_EXPORT TSUResult SUComponentInstanceGetDefinition(TSUComponentInstanceRef instance, TSUComponentDefinitionRef* component)
{
  std::lock_guard guard(gLock);
  const auto found = Find(instance.ptr, &TContainer::Instances);
  if (!found)
    return kInvalidInput;
  if (component == nullptr)
    return kNullOutput;
  component->ptr = Handle(found.Model->Definitions[found.Record->Definition]);
  return kOk;
}

QV_EXPORT TSUDrawingElementRef SUComponentInstanceToDrawingElement(TSUComponentInstanceRef instance)
{
  std::lock_guard guard(gLock);
  return TSUDrawingElementRef{Find(instance.ptr, &TContainer::Instances) ? instance.ptr : nullptr};
}

QV_EXPORT TSUResult SUComponentDefinitionGetEntities(TSUComponentDefinitionRef comp_def, TSUEntitiesRef* entities)
{
  std::lock_guard guard(gLock);
  const auto found = Find(comp_def.ptr, &TContainer::Definitions);
  if (!found)
    return kInvalidInput;
  if (entities == nullptr)
    return kNullOutput;
  entities->ptr = Handle(found.Model->Entities[found.Record->Entities]);
  return kOk;
}

// ---- drawing elements ----------------------------------------------------------------------------

QV_EXPORT TSUResult SUDrawingElementGetMaterial(TSUDrawingElementRef elem, TSUMaterialRef* material)
{
  std::lock_guard guard(gLock);
  if (const auto group = Find(elem.ptr, &TContainer::Groups))
    return MaterialOf(*group.Model, group.Record->Material, material);
  if (const auto instance = Find(elem.ptr, &TContainer::Instances))
    return MaterialOf(*instance.Model, instance.Record->Material, material);
  return kInvalidInput;
}
