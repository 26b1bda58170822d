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

// Serves a loaded model to C callers as opaque pointers, with a result code from nearly every
// call. A caller loads a model, asks for its entities, walks faces, groups and instances from
// there, and fetches text, pixels and triangles through strings, image reps and mesh helpers it
// creates and releases itself. Getters go through AnswerRecord for handles into a model and
// AnswerOwned for created objects; both hold gLock while the answer is built. Lists are read in
// two steps, first the count and then a copy into a buffer of the caller's size. Created objects
// hold copies of model data, so they stay usable after the model is released.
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

// Both encodings are filled together by SetString, so the length and copy calls need no
// conversion. A new string is empty in both.
struct TString {
  std::string Utf8;
  std::u16string Utf16;
};

// Starts as 0 x 0 with no pixels; SUTextureGetImageRep fills it with a copy of a texture.
struct TImageRep {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgba;
};

// Points, Normals and STQ run in parallel, one entry for each loop corner. Indices holds three
// entries per triangle.
struct TMeshHelper {
  std::vector<TSUPoint3D> Points;
  std::vector<TSUVector3D> Normals;
  std::vector<TSUPoint3D> STQ;
  std::vector<size_t> Indices;
};

// Everything the library has handed out and not taken back. Calls are short: one lock serves all.
std::mutex gLock;
// The key is the object's own address, which is also the handle. The objects live behind
// unique_ptr, so a rehash of the map leaves their addresses, and the handles, unchanged.
std::unordered_map<const void*, std::unique_ptr<TContainer>> gModels;
std::unordered_map<const void*, std::unique_ptr<TString>> gStrings;
std::unordered_map<const void*, std::unique_ptr<TImageRep>> gImages;
std::unordered_map<const void*, std::unique_ptr<TMeshHelper>> gHelpers;

// The handle serves only as a key and is not dereferenced, so a released or made-up pointer simply
// finds nothing. The caller must hold gLock.
template <class T>
T* Lookup(std::unordered_map<const void*, std::unique_ptr<T>>& ATable, const void* AHandle)
{
  const auto found = ATable.find(AHandle);
  return found != ATable.end() ? found->second.get() : nullptr;
}

// The record of a loaded model that AHandle points at, with its model; none for anything else.
template <class T>
struct TFound {
  // Both pointers are set together or both stay null. They are good only while gLock is held, as a
  // release on another thread may destroy the model.
  const TContainer* Model = nullptr;
  const T* Record = nullptr;
  explicit operator bool() const { return Record != nullptr; }
};

// Tells whether an address is a record by arithmetic alone, without reading through it. AMember
// picks which vector of each loaded model is searched, so a face handle passed where a group is
// wanted matches nothing. The caller must hold gLock.
template <class T>
TFound<T> Find(const void* AHandle, std::vector<T> TContainer::*AMember)
{
  const auto address = reinterpret_cast<uintptr_t>(AHandle);
  for (const auto& [key, model] : gModels) {
    const std::vector<T>& records = (*model).*AMember;
    if (records.empty())
      continue;
    const auto first = reinterpret_cast<uintptr_t>(records.data());
    // The address must lie inside the vector and exactly on a record's start. With records of 48
    // bytes, three of them from address 1000, the range ends before 1144: 1096 is record 2, while
    // 1100 lies 4 bytes into it and is refused. A null handle falls below the range.
    if (address < first || address >= first + records.size() * sizeof(T) || (address - first) % sizeof(T) != 0)
      continue;
    return {model.get(), &records[(address - first) / sizeof(T)]};
  }
  return {};
}

// The const is dropped only because handles are plain void pointers; when one comes back, Find
// yields a const record again. The record must sit in a loaded model's vector, not in a local
// copy, or Find will not recognise it.
template <class T>
void* Handle(const T& ARecord)
{
  return const_cast<T*>(&ARecord);
}

// Converts checked UTF-8 to UTF-16.
std::u16string ToUtf16(std::string_view AText)
{
  std::u16string result;
  // UTF-16 needs no more units than UTF-8 has bytes (one to three bytes give one unit, four give
  // two), so this reserve is enough for the whole text.
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    const auto lead = uint8_t(AText[i]);
    uint32_t code;
    size_t extra;
    // The lead byte tells the length of the sequence and gives the top bits of the code. The
    // ranges rely on the text being valid UTF-8: a stray continuation byte would be taken for a
    // two-byte lead.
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
    // Each following byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9. The size test
    // keeps the read inside the text.
    for (size_t k = 1; k <= extra && i + k < AText.size(); ++k)
      code = (code << 6) | (uint8_t(AText[i + k]) & 0x3F);
    i += extra + 1;
    // Codes above 0xFFFF take a surrogate pair. For 0x1F600 the remainder is 0xF600; its upper
    // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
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

// Replaces the content of a string the caller created earlier. The string is where the result
// goes, so a missing or unknown one is reported as an output error, not an input error. It reads
// gStrings without locking and so must run inside an answer that holds gLock.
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
  // The count reported leaves the terminator out. "abc" with room for 5 gives three units, a
  // terminator and count 3; with room for 3 the text fits but stays unterminated, so callers
  // should offer the length plus one.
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
  // A short buffer is no error: it gets the first handles and the number written. A list starting
  // at record 4 with 3 entries and room for 2 yields records 4 and 5 and reports 2.
  const size_t n = std::min<size_t>(ACount, ALength);
  for (size_t i = 0; i < n; ++i)
    AOut[i].ptr = Handle(ARecords[AFirst + i]);
  *AWritten = n;
  return kOk;
}

// The same truncating copy for plain values, with no terminator. Both outputs must be non-null
// even when there is nothing to copy.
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

// Being unpainted is an ordinary answer here: the handle is cleared and SU_ERROR_NO_DATA returned,
// so callers should tell that code apart from real failures.
TSUResult MaterialOf(const TContainer& AModel, int32_t AIndex, TSUMaterialRef* AOut)
{
  if (AOut == nullptr)
    return kNullOutput;
  if (AIndex < 0) {
    AOut->ptr = nullptr;
    return kNoData;
  }
  // There is no bounds check at this point; it relies on ReadContainer having refused references
  // past the material table.
  AOut->ptr = Handle(AModel.Materials[size_t(AIndex)]);
  return kOk;
}

void CopyTransform(const TTransform& ATransform, TSUTransformation* AOut)
{
  // The values keep their order, so the translation stays in values 12 to 14 as in the container.
  std::copy(ATransform.begin(), ATransform.end(), AOut->values);
}

// One answer about a record of a loaded model: AAnswer(model, record) under the lock, after the
// handle and the output were checked.
template <class T, class TOut, class TAnswer>
TSUResult AnswerRecord(const void* AHandle, std::vector<T> TContainer::*AMember, TOut* AOut, TAnswer&& AAnswer)
{
  // The lock stays held while AAnswer runs, which keeps the model from being released under it.
  // gLock is not recursive, so an answer must not call an exported function that takes it.
  std::lock_guard guard(gLock);
  const TFound<T> found = Find(AHandle, AMember);
  // The handle is checked before the output, so a call with both wrong reports the input.
  if (!found)
    return kInvalidInput;
  if (AOut == nullptr)
    return kNullOutput;
  return AAnswer(*found.Model, *found.Record);
}

// The same about an object the caller created (a model, string, image rep or mesh helper).
template <class T, class TOut, class TAnswer>
TSUResult AnswerOwned(std::unordered_map<const void*, std::unique_ptr<T>>& ATable, const void* AHandle, TOut* AOut,
                      TAnswer&& AAnswer)
{
  // Same locking rule as in AnswerRecord: the object cannot be released while AAnswer reads it,
  // and AAnswer must not take gLock again.
  std::lock_guard guard(gLock);
  const T* object = Lookup(ATable, AHandle);
  if (object == nullptr)
    return kInvalidInput;
  if (AOut == nullptr)
    return kNullOutput;
  return AAnswer(*object);
}

} // namespace

// ---- library -------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUInitialize()
{
  // There is nothing to set up: the tables are ready as soon as the library is loaded.
  return kOk;
}

QV_EXPORT TSUResult SUTerminate()
{
  // Releases nothing. Objects still in the tables stay there until their own release call.
  return kOk;
}

QV_EXPORT void SUGetAPIVersion(size_t* major, size_t* minor)
{
  // Either pointer may be null when the caller wants only the other number.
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
  // A ref that already holds a pointer is refused, as overwriting it would lose the caller's only
  // handle to that object. Callers must therefore set the ref to null before creating.
  if (out_string_ref->ptr != nullptr)
    return kOverwrite;
  std::lock_guard guard(gLock);
  auto string = std::make_unique<TString>();
  out_string_ref->ptr = string.get();
  // The get() here is still valid: std::move only casts, and the pointer is taken over inside
  // emplace, after the arguments were evaluated.
  gStrings.emplace(string.get(), std::move(string));
  return kOk;
}

QV_EXPORT TSUResult SUStringRelease(TSUStringRef* string_ref)
{
  if (string_ref == nullptr)
    return kNullInput;
  std::lock_guard guard(gLock);
  // Erasing destroys the object, and a result of 0 means the handle was not in the table. A second
  // release through the same ref ends here too, because the first one set its pointer to null.
  if (gStrings.erase(string_ref->ptr) == 0)
    return kInvalidInput;
  string_ref->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUStringGetUTF16Length(TSUStringRef string_ref, size_t* out_length)
{
  // The length is in UTF-16 units without a terminator, so a character beyond 0xFFFF counts as
  // two.
  return AnswerOwned(gStrings, string_ref.ptr, out_length, [&](const TString& AString) {
    *out_length = AString.Utf16.size();
    return kOk;
  });
}

QV_EXPORT TSUResult SUStringGetUTF16(TSUStringRef string_ref, size_t char_array_length, char16_t out_char_array[],
                                     size_t* out_number_of_chars_copied)
{
  return AnswerOwned(gStrings, string_ref.ptr, out_char_array, [&](const TString& AString) {
    return CopyText(AString.Utf16, char_array_length, out_char_array, out_number_of_chars_copied);
  });
}

QV_EXPORT TSUResult SUStringGetUTF8Length(TSUStringRef string_ref, size_t* out_length)
{
  // Counts bytes, not characters, again without a terminator.
  return AnswerOwned(gStrings, string_ref.ptr, out_length, [&](const TString& AString) {
    *out_length = AString.Utf8.size();
    return kOk;
  });
}

QV_EXPORT TSUResult SUStringGetUTF8(TSUStringRef string_ref, size_t char_array_length, char out_char_array[],
                                    size_t* out_number_of_chars_copied)
{
  return AnswerOwned(gStrings, string_ref.ptr, out_char_array, [&](const TString& AString) {
    // A buffer that is too small cuts at a byte count, which can fall in the middle of a
    // multi-byte character.
    return CopyText(AString.Utf8, char_array_length, out_char_array, out_number_of_chars_copied);
  });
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
  // Binary mode keeps the bytes as they are on platforms that translate line ends; the container's
  // offsets depend on that.
  std::ifstream in(file_path, std::ios::binary);
  if (!in)
    return TSUResult::SU_ERROR_SERIALIZATION;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return TSUResult::SU_ERROR_SERIALIZATION;
  // Reading and checking happen before the lock is taken, so a large file does not hold up calls
  // on other models. On failure the partly filled container is destroyed here and the caller's ref
  // stays null.
  auto container = std::make_unique<TContainer>();
  switch (ReadContainer(bytes, *container)) {
  case TReadResult::Ok:
    break;
  case TReadResult::NewerVersion:
    return TSUResult::SU_ERROR_MODEL_VERSION;
  case TReadResult::Malformed:
    return TSUResult::SU_ERROR_SERIALIZATION;
  }
  // From here on the model can be found by its handle. The status is written on success only; on
  // failure the result code alone tells what happened.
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
  // Destroys the records along with the model, so entity, face, material and other handles taken
  // from it must no longer be used.
  if (gModels.erase(model->ptr) == 0)
    return kInvalidInput;
  model->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUModelGetNumAllMaterials(TSUModelRef model, size_t* count)
{
  return AnswerOwned(gModels, model.ptr, count, [&](const TContainer& AModel) {
    *count = AModel.Materials.size();
    return kOk;
  });
}

QV_EXPORT TSUResult SUModelGetAllMaterials(TSUModelRef model, size_t len, TSUMaterialRef materials[], size_t* count)
{
  return AnswerOwned(gModels, model.ptr, materials, [&](const TContainer& AModel) {
    return CopyHandles(AModel.Materials, 0, uint32_t(AModel.Materials.size()), len, materials, count);
  });
}

QV_EXPORT TSUResult SUModelGetEntities(TSUModelRef model, TSUEntitiesRef* entities)
{
  return AnswerOwned(gModels, model.ptr, entities, [&](const TContainer& AModel) {
    // List 0 is the model's own, the root of the walk. front() needs at least one list to exist.
    entities->ptr = Handle(AModel.Entities.front());
    return kOk;
  });
}

// ---- entities ------------------------------------------------------------------------------------

QV_EXPORT TSUResult SUEntitiesGetNumFaces(TSUEntitiesRef entities, size_t* count)
{
  return AnswerRecord(entities.ptr, &TContainer::Entities, count, [&](const TContainer&, const TEntities& AList) {
    *count = AList.FaceCount;
    return kOk;
  });
}

QV_EXPORT TSUResult SUEntitiesGetFaces(TSUEntitiesRef entities, size_t len, TSUFaceRef faces[], size_t* count)
{
  // Gives the faces lying directly in this list. Those inside groups and components are reached
  // through the entities lists of these.
  return AnswerRecord(entities.ptr, &TContainer::Entities, faces, [&](const TContainer& AModel, const TEntities& AList) {
    return CopyHandles(AModel.Faces, AList.FirstFace, AList.FaceCount, len, faces, count);
  });
}

QV_EXPORT TSUResult SUEntitiesGetNumGroups(TSUEntitiesRef entities, size_t* count)
{
  return AnswerRecord(entities.ptr, &TContainer::Entities, count, [&](const TContainer&, const TEntities& AList) {
    *count = AList.GroupCount;
    return kOk;
  });
}

QV_EXPORT TSUResult SUEntitiesGetGroups(TSUEntitiesRef entities, size_t len, TSUGroupRef groups[], size_t* count)
{
  return AnswerRecord(entities.ptr, &TContainer::Entities, groups, [&](const TContainer& AModel, const TEntities& AList) {
    return CopyHandles(AModel.Groups, AList.FirstGroup, AList.GroupCount, len, groups, count);
  });
}

QV_EXPORT TSUResult SUEntitiesGetNumInstances(TSUEntitiesRef entities, size_t* count)
{
  return AnswerRecord(entities.ptr, &TContainer::Entities, count, [&](const TContainer&, const TEntities& AList) {
    *count = AList.InstanceCount;
    return kOk;
  });
}

QV_EXPORT TSUResult SUEntitiesGetInstances(TSUEntitiesRef entities, size_t len, TSUComponentInstanceRef instances[],
                                           size_t* count)
{
  return AnswerRecord(entities.ptr, &TContainer::Entities, instances, [&](const TContainer& AModel, const TEntities& AList) {
    return CopyHandles(AModel.Instances, AList.FirstInstance, AList.InstanceCount, len, instances, count);
  });
}

// ---- faces and the mesh helper -------------------------------------------------------------------

QV_EXPORT TSUResult SUFaceGetFrontMaterial(TSUFaceRef face, TSUMaterialRef* material)
{
  return AnswerRecord(face.ptr, &TContainer::Faces, material, [&](const TContainer& AModel, const TFace& AFace) {
    return MaterialOf(AModel, AFace.Material, material);
  });
}

// Copies a face's corners out of the model and triangulates them once, so the getters below only
// copy finished arrays. The face must belong to a loaded model at this moment; afterwards the
// helper does not refer to it any more.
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
  // The loops are laid end to end, with their lengths kept in sizes. An outer loop of 4 and a hole
  // of 3 give sizes {4, 3} and corners 0 to 6, the hole starting at 4.
  for (uint32_t l = 0; l < face.LoopCount; ++l) {
    const TLoop& loop = model.Loops[face.FirstLoop + l];
    sizes.push_back(loop.Count);
    for (uint32_t p = 0; p < loop.Count; ++p) {
      const qvskp::TPoint& point = model.Points[loop.First + p];
      corners.push_back(TVec3{point.X, point.Y, point.Z});
      helper->Points.push_back(TSUPoint3D{point.X, point.Y, point.Z});
      // The third coordinate is a constant 1, so dividing S and T by it leaves them unchanged.
      helper->STQ.push_back(TSUPoint3D{point.S, point.T, 1});
    }
  }
  const TFaceTriangles triangles = TriangulateFace(corners, sizes);
  // A face is flat shaded: its one normal is repeated for each corner, keeping Normals as long as
  // Points.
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
  // Frees the helper's arrays only; the model and face it was built from are not touched.
  if (gHelpers.erase(mesh_ref->ptr) == 0)
    return kInvalidInput;
  mesh_ref->ptr = nullptr;
  return kOk;
}

QV_EXPORT TSUResult SUMeshHelperGetNumVertices(TSUMeshHelperRef mesh_ref, size_t* count)
{
  // Corners are counted per loop without merging equal ones. The same count sizes the buffers for
  // vertices, normals and STQ coordinates.
  return AnswerOwned(gHelpers, mesh_ref.ptr, count, [&](const TMeshHelper& AHelper) {
    *count = AHelper.Points.size();
    return kOk;
  });
}

QV_EXPORT TSUResult SUMeshHelperGetVertices(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D vertices[], size_t* count)
{
  return AnswerOwned(gHelpers, mesh_ref.ptr, vertices,
                     [&](const TMeshHelper& AHelper) { return CopyValues(AHelper.Points, len, vertices, count); });
}

QV_EXPORT TSUResult SUMeshHelperGetNormals(TSUMeshHelperRef mesh_ref, size_t len, TSUVector3D normals[], size_t* count)
{
  return AnswerOwned(gHelpers, mesh_ref.ptr, normals,
                     [&](const TMeshHelper& AHelper) { return CopyValues(AHelper.Normals, len, normals, count); });
}

QV_EXPORT TSUResult SUMeshHelperGetFrontSTQCoords(TSUMeshHelperRef mesh_ref, size_t len, TSUPoint3D stq[], size_t* count)
{
  return AnswerOwned(gHelpers, mesh_ref.ptr, stq,
                     [&](const TMeshHelper& AHelper) { return CopyValues(AHelper.STQ, len, stq, count); });
}

QV_EXPORT TSUResult SUMeshHelperGetNumTriangles(TSUMeshHelperRef mesh_ref, size_t* count)
{
  // Three indices make a triangle, so 12 indices are reported as 4.
  return AnswerOwned(gHelpers, mesh_ref.ptr, count, [&](const TMeshHelper& AHelper) {
    *count = AHelper.Indices.size() / 3;
    return kOk;
  });
}

QV_EXPORT TSUResult SUMeshHelperGetVertexIndices(TSUMeshHelperRef mesh_ref, size_t len, size_t indices[], size_t* count)
{
  // Here len counts indices, not triangles: a buffer for 4 triangles needs len 12.
  return AnswerOwned(gHelpers, mesh_ref.ptr, indices,
                     [&](const TMeshHelper& AHelper) { return CopyValues(AHelper.Indices, len, indices, count); });
}

// ---- materials -----------------------------------------------------------------------------------

namespace {

// One value of a material.
template <class TOut, class TValue>
TSUResult MaterialValue(TSUMaterialRef AMaterial, TOut* AOut, TValue&& AValue)
{
  // AValue only turns a record into the wanted value; handle, lock and null output are dealt with
  // by AnswerRecord. It cannot report missing data, which is why the texture getter does not use
  // it.
  return AnswerRecord(AMaterial.ptr, &TContainer::Materials, AOut, [&](const TContainer&, const TMaterial& ARecord) {
    *AOut = AValue(ARecord);
    return kOk;
  });
}

} // namespace

QV_EXPORT TSUResult SUMaterialGetName(TSUMaterialRef material, TSUStringRef* name)
{
  // The name goes into a string the caller must have made with SUStringCreate; SetString refuses a
  // ref that is null inside.
  return AnswerRecord(material.ptr, &TContainer::Materials, name,
                      [&](const TContainer&, const TMaterial& ARecord) { return SetString(name, ARecord.Name); });
}

QV_EXPORT TSUResult SUMaterialGetType(TSUMaterialRef material, TSUMaterialType* type)
{
  // The container's byte becomes the enum value unchanged, so its codes 0 to 2 have to agree with
  // the numbering of TSUMaterialType.
  return MaterialValue(material, type, [](const TMaterial& ARecord) { return TSUMaterialType(ARecord.Type); });
}

QV_EXPORT TSUResult SUMaterialGetOwnerType(TSUMaterialRef material, TSUMaterialOwnerType* type)
{
  return MaterialValue(material, type, [](const TMaterial& ARecord) { return TSUMaterialOwnerType(ARecord.OwnerType); });
}

QV_EXPORT TSUResult SUMaterialGetUseOpacity(TSUMaterialRef material, bool* use_opacity)
{
  return MaterialValue(material, use_opacity, [](const TMaterial& ARecord) { return ARecord.UseOpacity; });
}

QV_EXPORT TSUResult SUMaterialGetOpacity(TSUMaterialRef material, double* alpha)
{
  // Returned whether or not the material uses it; the caller has to ask SUMaterialGetUseOpacity as
  // well.
  return MaterialValue(material, alpha, [](const TMaterial& ARecord) { return ARecord.Opacity; });
}

QV_EXPORT TSUResult SUMaterialGetColor(TSUMaterialRef material, TSUColor* color)
{
  return MaterialValue(material, color, [](const TMaterial& ARecord) {
    return TSUColor{ARecord.Color[0], ARecord.Color[1], ARecord.Color[2], ARecord.Color[3]};
  });
}

QV_EXPORT TSUResult SUMaterialGetTexture(TSUMaterialRef material, TSUTextureRef* texture)
{
  return AnswerRecord(material.ptr, &TContainer::Materials, texture, [&](const TContainer& AModel, const TMaterial& ARecord) {
    // A material without a texture gets a null handle and SU_ERROR_NO_DATA, the same convention as
    // for an unpainted face.
    if (ARecord.Texture < 0) {
      texture->ptr = nullptr;
      return kNoData;
    }
    texture->ptr = Handle(AModel.Textures[size_t(ARecord.Texture)]);
    return kOk;
  });
}

// ---- textures and images -------------------------------------------------------------------------

QV_EXPORT TSUResult SUTextureGetFileName(TSUTextureRef texture, TSUStringRef* file_name)
{
  return AnswerRecord(texture.ptr, &TContainer::Textures, file_name,
                      [&](const TContainer&, const TTexture& ARecord) { return SetString(file_name, ARecord.Name); });
}

QV_EXPORT TSUResult SUTextureGetImageRep(TSUTextureRef texture, TSUImageRepRef* image)
{
  return AnswerRecord(texture.ptr, &TContainer::Textures, image, [&](const TContainer&, const TTexture& ARecord) {
    // The image rep must already exist, made with SUImageRepCreate. As the receiver of the result,
    // an unknown one counts as an invalid output.
    TImageRep* rep = Lookup(gImages, image->ptr);
    if (rep == nullptr)
      return kInvalidOutput;
    rep->Width = ARecord.Width;
    rep->Height = ARecord.Height;
    // The pixels are copied, replacing earlier content, so the rep outlives the model and can be
    // reused for the next texture.
    rep->Rgba = ARecord.Rgba;
    return kOk;
  });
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
  return AnswerOwned(gImages, image.ptr, width, [&](const TImageRep& ARep) {
    // AnswerOwned has checked only width. Height is checked before either is written, so a failed
    // call leaves both untouched.
    if (height == nullptr)
      return kNullOutput;
    *width = ARep.Width;
    *height = ARep.Height;
    return kOk;
  });
}

QV_EXPORT TSUResult SUImageRepGetDataAsColors(TSUImageRepRef image, TSUColor colors[])
{
  // There is no length parameter: the caller must provide width x height colours, as given by
  // SUImageRepGetPixelDimensions. A 2 x 3 image writes 24 bytes, which is 6 colours.
  return AnswerOwned(gImages, image.ptr, colors, [&](const TImageRep& ARep) {
    // True for a rep that has not been filled from a texture yet.
    if (ARep.Rgba.empty())
      return kNoData;
    // Four bytes a colour, red first: the container's own order.
    std::memcpy(colors, ARep.Rgba.data(), ARep.Rgba.size());
    return kOk;
  });
}

// ---- groups and components -----------------------------------------------------------------------

QV_EXPORT TSUResult SUGroupGetName(TSUGroupRef group, TSUStringRef* name)
{
  return AnswerRecord(group.ptr, &TContainer::Groups, name,
                      [&](const TContainer&, const TGroup& ARecord) { return SetString(name, ARecord.Name); });
}

QV_EXPORT TSUResult SUGroupGetEntities(TSUGroupRef group, TSUEntitiesRef* entities)
{
  return AnswerRecord(group.ptr, &TContainer::Groups, entities, [&](const TContainer& AModel, const TGroup& ARecord) {
    // The group's contents are another list of the same model, in the group's own coordinates;
    // SUGroupGetTransform gives the matrix that places them.
    entities->ptr = Handle(AModel.Entities[ARecord.Entities]);
    return kOk;
  });
}

QV_EXPORT TSUResult SUGroupGetTransform(TSUGroupRef group, TSUTransformation* transform)
{
  return AnswerRecord(group.ptr, &TContainer::Groups, transform, [&](const TContainer&, const TGroup& ARecord) {
    CopyTransform(ARecord.Transform, transform);
    return kOk;
  });
}

QV_EXPORT TSUDrawingElementRef SUGroupToDrawingElement(TSUGroupRef group)
{
  std::lock_guard guard(gLock);
  // The drawing element is the same pointer under another type. With no result code to return, a
  // handle that is not a loaded group becomes a null ref, which SUDrawingElementGetMaterial then
  // refuses.
  return TSUDrawingElementRef{Find(group.ptr, &TContainer::Groups) ? group.ptr : nullptr};
}

QV_EXPORT TSUResult SUComponentInstanceGetTransform(TSUComponentInstanceRef instance, TSUTransformation* transform)
{
  return AnswerRecord(instance.ptr, &TContainer::Instances, transform, [&](const TContainer&, const TInstance& ARecord) {
    CopyTransform(ARecord.Transform, transform);
    return kOk;
  });
}

QV_EXPORT TSUResult SUComponentInstanceGetDefinition(TSUComponentInstanceRef instance, TSUComponentDefinitionRef* component)
{
  return AnswerRecord(instance.ptr, &TContainer::Instances, component,
                      [&](const TContainer& AModel, const TInstance& ARecord) {
                        // Several instances may name one definition and then get the same handle,
                        // so a caller can compare handles to convert shared contents just once.
                        component->ptr = Handle(AModel.Definitions[ARecord.Definition]);
                        return kOk;
                      });
}

QV_EXPORT TSUDrawingElementRef SUComponentInstanceToDrawingElement(TSUComponentInstanceRef instance)
{
  std::lock_guard guard(gLock);
  // Works as for groups, but searches the instance records, so a group handle gives a null ref
  // here.
  return TSUDrawingElementRef{Find(instance.ptr, &TContainer::Instances) ? instance.ptr : nullptr};
}

QV_EXPORT TSUResult SUComponentDefinitionGetEntities(TSUComponentDefinitionRef comp_def, TSUEntitiesRef* entities)
{
  return AnswerRecord(comp_def.ptr, &TContainer::Definitions, entities,
                      [&](const TContainer& AModel, const TDefinition& ARecord) {
                        entities->ptr = Handle(AModel.Entities[ARecord.Entities]);
                        return kOk;
                      });
}

// ---- drawing elements ----------------------------------------------------------------------------

QV_EXPORT TSUResult SUDrawingElementGetMaterial(TSUDrawingElementRef elem, TSUMaterialRef* material)
{
  // Takes the lock itself, as the handle may be either of two record kinds and AnswerRecord
  // searches just one.
  std::lock_guard guard(gLock);
  // Groups and instances live in separate vectors, whose storage cannot overlap, so an address
  // matches at most one kind and the order of the two tests does not matter.
  if (const auto group = Find(elem.ptr, &TContainer::Groups))
    return MaterialOf(*group.Model, group.Record->Material, material);
  if (const auto instance = Find(elem.ptr, &TContainer::Instances))
    return MaterialOf(*instance.Model, instance.Record->Material, material);
  // Reached for null refs and for handles of other kinds, such as faces, whose material comes from
  // SUFaceGetFrontMaterial.
  return kInvalidInput;
}
