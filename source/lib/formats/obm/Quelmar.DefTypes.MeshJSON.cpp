// The JSON form of mesh definitions: the transform members, the vertex format, the vertex
// attributes, the indices and the vertex index map as arrays of numbers ("Values"), the face
// orientation, the material reference and the sub-meshes. The reader also takes a raw form in which
// the text of "Vertices" or "Indices" lists the bytes of the buffer memory.
//
// Both forms go straight between the JSON values and the buffer memory: nothing is allocated per
// vertex or per number, and every count is checked against the data before a buffer is allocated
// or written. The number arrays are read as plain arrays or as the packed arrays of a document
// built with MeshJSONPackingRule (a model file read from disk), one loop per form.
#include <cmath>
#include <cstring>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// The vertex attributes of the values form, in the order they are written.
struct TAttributeMember {
  const char* Name;
  TVertexFormat Format;
  int Components; // numbers per vertex
};

constexpr TAttributeMember AttributeMembers[12] = {
    {"Positions", TVertexFormat::Vertex, 3},       {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},     {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2},    {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2},    {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},          {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},          {"Color3", TVertexFormat::Color3, 1},
};

bool IsColorMember(const TAttributeMember& AMember)
{
  return AMember.Components == 1;
}

int ColorSet(const TAttributeMember& AMember)
{
  return static_cast<int>(AMember.Format) - static_cast<int>(TVertexFormat::Color0);
}

// A number as a whole value, cut towards zero; a value no 64-bit integer can hold (NaN included) is
// refused.
int64_t WholeNumber(double AValue)
{
  if (!(AValue > -9.2233720368547758e18 && AValue < 9.2233720368547758e18))
    throw EArgumentOutOfRangeException(Format("number %s is no valid index or colour", FloatToStr(AValue)));
  return static_cast<int64_t>(AValue);
}

// The values form selects itself by "<AKey>DataType" being exactly "Values"; anything else
// (including a missing member) means the raw form.
bool IsValuesForm(const TJSONValue& AValue, std::string_view ADataTypeKey)
{
  const TJSONValue* type = FindJSONMember(AValue, ADataTypeKey);
  return type && JSONValueToText(*type) == "Values";
}

// The raw form's text can hold at most one byte per two characters (a digit and a blank).
int64_t RawCapacity(const TJSONValue& AText)
{
  return (static_cast<int64_t>(JSONValueToText(AText).size()) + 1) / 2;
}

// Copies the raw form's bytes into the memory from its start; more bytes than the memory holds are
// refused before anything is kept.
void ReadRawBytes(const TJSONValue& AText, uint8_t* AMemory, int64_t ASize, const char* AMember)
{
  const std::string text = JSONValueToText(AText);
  const int64_t count = StrToByteBuffer(text, std::span<uint8_t>(AMemory, static_cast<size_t>(ASize)));
  if (count > ASize)
    throw EArgumentOutOfRangeException(
        Format("invalid raw data for \"%s\" - %d bytes for a buffer of %d bytes", AMember, count, ASize));
}

// Fills one attribute from its values-form array (plain or packed); ACount vertices at most, whole
// groups only.
void ReadAttribute(const TAttributeMember& AMember, const TJSONValue& AArray, TVertexBuffer& ABuffer)
{
  const TJSONNumberArray numbers(AArray);
  const int64_t values = static_cast<int64_t>(numbers.Size());
  const int k = AMember.Components;
  if (values % k != 0 || values / k > ABuffer.Length())
    throw EArgumentOutOfRangeException(Format("\"%s\" holds %d values for %d vertices of %d values each", AMember.Name,
                                              values, ABuffer.Length(), k));
  const int32_t count = static_cast<int32_t>(values / k);
  if (IsColorMember(AMember)) {
    // The 32-bit ARGB value, stored as the colour channel accessor stores it (as a float colour
    // when the format holds one).
    const int set = ColorSet(AMember);
    numbers.Visit([&](auto number) {
      for (int32_t i = 0; i < count; ++i)
        ABuffer.SetColor(set, i, static_cast<TAlphaColor>(WholeNumber(number(static_cast<size_t>(i)))));
    });
    return;
  }
  const size_t offset = static_cast<size_t>(ABuffer.AttributeOffset(AMember.Format));
  const size_t stride = static_cast<size_t>(ABuffer.VertexSize());
  uint8_t* memory = ABuffer.Buffer();
  numbers.Visit([&](auto number) {
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
      float v[3];
      for (int c = 0; c < k; ++c)
        v[c] = static_cast<float>(number(at++));
      std::memcpy(memory + static_cast<size_t>(i) * stride + offset, v, sizeof(float) * static_cast<size_t>(k));
    }
  });
}

bool HoldsAttribute(const TAttributeMember& AMember, const TVertexBuffer& ABuffer)
{
  if (IsColorMember(AMember))
    return ABuffer.HasFormat(AMember.Format) || ABuffer.HasFormat(ColorFFormat(ColorSet(AMember)));
  return ABuffer.HasFormat(AMember.Format);
}

// The number of vertices the values form writes: none for a format without attributes, whose
// vertices hold nothing to write (the reader reads such a mesh without vertices).
int32_t WrittenVertexCount(const TVertexBuffer* ABuffer)
{
  return ABuffer && ABuffer->VertexSize() > 0 ? ABuffer->Length() : 0;
}

// With runs, each attribute array the buffer holds is a run's placeholder over the buffer's memory.
TJSONValue WriteVertices(const TVertexBuffer* ABuffer, TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns)
{
  TJSONValue vertices(rapidjson::kObjectType);
  if (!ABuffer)
    return vertices;
  const int32_t length = WrittenVertexCount(ABuffer);
  const int32_t stride = ABuffer->VertexSize();
  const uint8_t* memory = ABuffer->Buffer();
  for (const TAttributeMember& member : AttributeMembers) {
    TJSONValue array(rapidjson::kArrayType);
    const int32_t offset = ABuffer->AttributeOffset(member.Format);
    if (offset < 0 && IsColorMember(member) && HoldsAttribute(member, *ABuffer) && length > 0 && ARuns) {
      // As below, the 32-bit form computed as the text is written.
      const int32_t floatOffset = ABuffer->AttributeOffset(ColorFFormat(ColorSet(member)));
      TJSONNumberRun run{memory + floatOffset, static_cast<size_t>(length), static_cast<size_t>(stride), 1,
                         TJSONNumberRun::TKind::Computed};
      run.Compute = [](const uint8_t* AColor) {
        TAlphaColorF color;
        std::memcpy(&color, AColor, sizeof color);
        return static_cast<uint32_t>(color.ToAlphaColor());
      };
      JSONAddMember(vertices, member.Name, ARuns->Placeholder(run), AAllocator);
      continue;
    } else if (offset < 0 && IsColorMember(member) && HoldsAttribute(member, *ABuffer) && length > 0) {
      // A float colour channel without its 32-bit twin goes into the 32-bit member, which the
      // reader puts back into the float channel: otherwise the colours would be lost, and a mesh
      // whose only attribute they are would be written with vertices nothing holds.
      array.Reserve(static_cast<rapidjson::SizeType>(length), AAllocator);
      for (int32_t i = 0; i < length; ++i)
        array.PushBack(ABuffer->GetColorF(ColorSet(member), i).ToAlphaColor(), AAllocator);
    } else if (offset >= 0 && length > 0 && ARuns) {
      const TJSONNumberRun run{memory + offset, static_cast<size_t>(length), static_cast<size_t>(stride),
                               member.Components,
                               IsColorMember(member) ? TJSONNumberRun::TKind::UInt32 : TJSONNumberRun::TKind::Single};
      JSONAddMember(vertices, member.Name, ARuns->Placeholder(run), AAllocator);
      continue;
    } else if (offset >= 0 && length > 0) {
      array.Reserve(static_cast<rapidjson::SizeType>(int64_t(length) * member.Components), AAllocator);
      for (int32_t i = 0; i < length; ++i) {
        const uint8_t* at = memory + static_cast<size_t>(i) * static_cast<size_t>(stride) + static_cast<size_t>(offset);
        if (IsColorMember(member)) {
          uint32_t color;
          std::memcpy(&color, at, sizeof color);
          array.PushBack(color, AAllocator);
        } else {
          float v[3];
          std::memcpy(v, at, sizeof(float) * static_cast<size_t>(member.Components));
          for (int c = 0; c < member.Components; ++c)
            array.PushBack(static_cast<double>(v[c]), AAllocator);
        }
      }
    }
    JSONAddMember(vertices, member.Name, std::move(array), AAllocator);
  }
  return vertices;
}

TIndexFormat IndexFormatOf(int32_t AValue)
{
  return AValue == 1 ? TIndexFormat::UInt32 : TIndexFormat::UInt16;
}

// A new index buffer of AFormat with ACount indices from "Indices", in the values or the raw form.
std::unique_ptr<TIndexBuffer> ReadIndices(const TJSONValue& AValue, const TJSONValue& AIndices, TIndexFormat AFormat,
                                          int32_t ACount)
{
  const int64_t indexSize = AFormat == TIndexFormat::UInt16 ? 2 : 4;
  if (IsValuesForm(AValue, "IndicesDataType")) {
    if (!TJSONNumberArray::IsArray(AIndices))
      throw Exception("invalid json data type for \"Indices\"");
    const TJSONNumberArray numbers(AIndices);
    // The count sizes the buffer; it must be the number of values given.
    if (static_cast<int64_t>(numbers.Size()) != ACount)
      throw EArgumentOutOfRangeException(
          Format("\"Indices\" holds %d values for %d indices", static_cast<int64_t>(numbers.Size()), ACount));
    auto buffer = std::make_unique<TIndexBuffer>(ACount, AFormat);
    uint8_t* memory = buffer->Buffer();
    numbers.Visit([&](auto number) {
      // The 16-bit format keeps the low 16 bits, as the index buffer stores them.
      for (size_t k = 0; k < static_cast<size_t>(ACount); ++k) {
        const auto index = static_cast<uint32_t>(WholeNumber(number(k)));
        if (AFormat == TIndexFormat::UInt16) {
          const auto narrow = static_cast<uint16_t>(index);
          std::memcpy(memory + k * 2, &narrow, 2);
        } else {
          std::memcpy(memory + k * 4, &index, 4);
        }
      }
    });
    return buffer;
  }
  if (int64_t(ACount) * indexSize > RawCapacity(AIndices))
    throw EArgumentOutOfRangeException(Format("index count %d exceeds the raw index data", ACount));
  auto buffer = std::make_unique<TIndexBuffer>(ACount, AFormat);
  ReadRawBytes(AIndices, buffer->Buffer(), buffer->Size(), "Indices");
  return buffer;
}

} // namespace

int MeshJSONPackingRule(int AParentScope, std::string_view AKey)
{
  // Scopes: the object of "Vertices", the object of "VertexIndexMap", anything else.
  constexpr int VerticesScope = 1;
  constexpr int IndexMapScope = 2;
  if (AParentScope == VerticesScope) {
    for (const TAttributeMember& member : AttributeMembers)
      if (AKey == member.Name)
        return JSONPackedScope;
    return JSONRootScope;
  }
  if (AParentScope == IndexMapScope)
    return JSONPackedScope;
  if (AKey == "Vertices")
    return VerticesScope;
  if (AKey == "VertexIndexMap")
    return IndexMapScope;
  if (AKey == "Indices")
    return JSONPackedScope;
  return JSONRootScope;
}

// ---- TCustomMeshDef -----------------------------------------------------------------------------

TJSONValue TCustomMeshDef::ToJSON(TJSONAllocator& AAllocator) const
{
  return ToJSON(AAllocator, nullptr);
}

TJSONValue TCustomMeshDef::ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const
{
  TJSONValue object = TTransformDef::ToJSON(AAllocator);
  JSONAddBool(object, "IsStatic", IsStaticByOwnSetting(), AAllocator);
  JSONAddString(object, "VertexFormat", VertexFormatsToStr(FVertexFormat), AAllocator);
  JSONAddInt(object, "VertexCount", WrittenVertexCount(FVertexSource), AAllocator);
  JSONAddString(object, "VerticesDataType", "Values", AAllocator);
  JSONAddMember(object, "Vertices", WriteVertices(FVertexSource, AAllocator, ARuns), AAllocator);
  JSONAddInt(object, "IndexFormat", FIndexFormat == TIndexFormat::UInt32 ? 1 : 0, AAllocator);
  // Indices (and the vertex index map that goes with them) only beside the vertices they name: the
  // reader reads none without vertices. A vertex group's indices name its owner's vertices, and
  // are read whatever the group holds.
  const bool named = WrittenVertexCount(FVertexSource) > 0 || dynamic_cast<const TVertexGroupDef*>(this);
  const TIndexBuffer* indexSource = named ? FIndexSource : nullptr;
  JSONAddInt(object, "IndexCount", indexSource ? indexSource->Length() : 0, AAllocator);
  JSONAddString(object, "IndicesDataType", "Values", AAllocator);
  TJSONValue indices(rapidjson::kArrayType);
  if (indexSource && indexSource->Length() > 0 && ARuns) {
    const bool narrow = indexSource->Format() == TIndexFormat::UInt16;
    indices = ARuns->Placeholder({indexSource->Buffer(), static_cast<size_t>(indexSource->Length()),
                                  static_cast<size_t>(indexSource->IndexSize()), 1,
                                  narrow ? TJSONNumberRun::TKind::UInt16 : TJSONNumberRun::TKind::UInt32});
  } else if (indexSource) {
    indices.Reserve(static_cast<rapidjson::SizeType>(indexSource->Length()), AAllocator);
    for (int32_t k = 0; k < indexSource->Length(); ++k)
      indices.PushBack(indexSource->GetIndex(k), AAllocator);
  }
  JSONAddMember(object, "Indices", std::move(indices), AAllocator);
  TJSONValue map(rapidjson::kObjectType);
  if (FVertexIndexMap && indexSource && indexSource->Length() > 0)
    for (size_t e = 0; e < FVertexIndexMap->Count(); ++e) {
      TJSONValue values(rapidjson::kArrayType);
      for (uint32_t value : FVertexIndexMap->ValuesAt(e))
        values.PushBack(value, AAllocator);
      JSONAddMember(map, UIntToStr(FVertexIndexMap->KeyAt(e)), std::move(values), AAllocator);
    }
  JSONAddMember(object, "VertexIndexMap", std::move(map), AAllocator);
  JSONAddInt(object, "FaceOrientation", static_cast<int>(FFaceOrientation), AAllocator);
  if (FMaterial)
    JSONAddString(object, "Material", FMaterial->Id, AAllocator);
  else
    JSONAddNull(object, "Material", AAllocator);
  return object;
}

void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TTransformDef::FromJSON(AModel, AValue);
  FVertexFormat = StrToVertexFormats(ReadJSONString(AValue, "VertexFormat", ""));
  // Vertices of a format without attributes hold nothing: such a mesh reads as one without
  // vertices, the form in which it is written back.
  const int32_t vertexCount = TVertexBuffer(FVertexFormat).VertexSize() > 0 ? ReadJSONInt(AValue, "VertexCount", 0) : 0;
  FIndexFormat = IndexFormatOf(ReadJSONInt(AValue, "IndexFormat", 0));
  if (vertexCount > 0) {
    if (const TJSONValue* vertices = FindJSONMember(AValue, "Vertices"))
      ReadVertices(AValue, *vertices, vertexCount);
    // Indices name vertices: without vertex data they mean nothing and are not read, the form in
    // which such a mesh is written back.
    const int32_t indexCount = FVertexSource ? ReadJSONInt(AValue, "IndexCount", 0) : 0;
    if (indexCount > 0) {
      if (const TJSONValue* indices = FindJSONMember(AValue, "Indices"))
        ReplaceIndexSource(ReadIndices(AValue, *indices, FIndexFormat, indexCount));
      if (const TJSONValue* map = ReadJSONObject(AValue, "VertexIndexMap"))
        ReadVertexIndexMap(*map);
    }
  }
  FFaceOrientation = static_cast<TFaceOrientation>(ReadJSONInt(AValue, "FaceOrientation", 0));

  const TJSONValue* material = FindJSONMember(AValue, "Material");
  if (material && material->IsString()) {
    auto reference = std::make_unique<TMaterialRefDef>();
    reference->Id = std::string_view(material->GetString(), material->GetStringLength());
    reference->Reference = AModel ? AModel->FindMaterialById(reference->Id) : nullptr;
    // A material read later resolves in the second pass.
    if (!reference->Reference && AModel && AModel->LateResolveList())
      AModel->LateResolveList()->AddOrSetValue(reference.get(), AValue);
    FMaterial = std::move(reference);
  }
  FBoundingBoxUpdateNeeded = true;
  // Once the data are here: a mesh without data does not become static.
  if (ReadJSONBool(AValue, "IsStatic", false))
    TCustomMeshDef::SetIsStatic(true);
}

void TCustomMeshDef::ReadVertices(const TJSONValue& AValue, const TJSONValue& AVertices, int32_t AVertexCount)
{
  // Size the buffer only as large as the data can fill, so that a count in a damaged file cannot
  // make the reader allocate what the file does not hold.
  auto buffer = std::make_unique<TVertexBuffer>(FVertexFormat);
  const int64_t vertexSize = buffer->VertexSize();
  if (IsValuesForm(AValue, "VerticesDataType")) {
    if (!AVertices.IsObject())
      throw Exception("invalid json data type for \"Vertices\"");
    int64_t backed = 0;
    for (const TAttributeMember& member : AttributeMembers) {
      const TJSONValue* values = FindJSONMember(AVertices, member.Name);
      if (!values || !HoldsAttribute(member, *buffer))
        continue;
      const TJSONNumberArray numbers(*values);
      backed = std::max<int64_t>(backed, (int64_t(numbers.Size()) + member.Components - 1) / member.Components);
    }
    if (AVertexCount > backed)
      throw EArgumentOutOfRangeException(
          Format("vertex count %d exceeds the %d vertices the vertex data holds", AVertexCount, backed));
    buffer->SetLength(AVertexCount);
    for (const TAttributeMember& member : AttributeMembers) {
      const TJSONValue* values = FindJSONMember(AVertices, member.Name);
      // An attribute the format lacks has no place in the buffer: such a member is ignored.
      if (values && HoldsAttribute(member, *buffer))
        ReadAttribute(member, *values, *buffer);
    }
  } else {
    if (int64_t(AVertexCount) * vertexSize > RawCapacity(AVertices))
      throw EArgumentOutOfRangeException(
          Format("vertex count %d exceeds the raw vertex data", AVertexCount));
    buffer->SetLength(AVertexCount);
    ReadRawBytes(AVertices, buffer->Buffer(), buffer->Size(), "Vertices");
  }
  ReplaceVertexSource(std::move(buffer));
}

void TCustomMeshDef::ReadVertexIndexMap(const TJSONValue& AMap)
{
  if (!FVertexIndexMap)
    FVertexIndexMap = std::make_unique<TVertexIndexMap>();
  for (auto it = AMap.MemberBegin(); it != AMap.MemberEnd(); ++it) {
    const int64_t key = StrToInt64(std::string_view(it->name.GetString(), it->name.GetStringLength()));
    if (key < 0 || key > int64_t(UINT32_MAX))
      throw EConvertError(Format("'%s' is not a valid integer value", std::string(it->name.GetString())));
    if (FVertexIndexMap->ContainsKey(static_cast<uint32_t>(key)))
      throw EDuplicateKeyError("Duplicates not allowed");
    const TJSONNumberArray values(it->value);
    values.Visit([&](auto number) {
      for (size_t i = 0; i < values.Size(); ++i)
        FVertexIndexMap->AddIndex(static_cast<uint32_t>(key), static_cast<uint32_t>(WholeNumber(number(i))));
    });
  }
}

// ---- TMeshDef and TVertexGroupDef ---------------------------------------------------------------

TJSONValue TMeshDef::ToJSON(TJSONAllocator& AAllocator) const
{
  return ToJSON(AAllocator, nullptr);
}

TJSONValue TMeshDef::ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const
{
  // Depth first with a list of open meshes instead of recursion, which a deep tree would run out
  // of stack with: a mesh's object is complete once its last sub-mesh is, and then joins the
  // "Meshes" array of the mesh above it.
  struct TOpen {
    const TMeshDef* Mesh;
    TJSONValue Object;
    TJSONValue Meshes;
    size_t Next = 0; // the sub-mesh to write next
  };
  const auto open = [&AAllocator, ARuns](const TMeshDef* AMesh) {
    TOpen entry{AMesh, AMesh->TCustomMeshDef::ToJSON(AAllocator, ARuns), TJSONValue(rapidjson::kArrayType)};
    if (AMesh->FMeshes)
      entry.Meshes.Reserve(static_cast<rapidjson::SizeType>(AMesh->FMeshes->size()), AAllocator);
    return entry;
  };
  std::vector<TOpen> stack;
  stack.push_back(open(this));
  for (;;) {
    TOpen& top = stack.back();
    if (top.Mesh->FMeshes && top.Next < top.Mesh->FMeshes->size()) {
      const TMeshDef* sub = (*top.Mesh->FMeshes)[top.Next++];
      stack.push_back(open(sub));
      continue;
    }
    TOpen done = std::move(top);
    stack.pop_back();
    if (done.Mesh->FMeshes)
      JSONAddMember(done.Object, "Meshes", std::move(done.Meshes), AAllocator);
    if (stack.empty())
      return std::move(done.Object);
    stack.back().Meshes.PushBack(done.Object, AAllocator);
  }
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  // The sub-meshes being read on this thread, counted down the tree.
  static thread_local int level = 0;
  TCustomMeshDef::FromJSON(AModel, AValue);
  if (const TJSONValue* meshes = ReadJSONArray(AValue, "Meshes")) {
    const TDefTreeReadLevel below(level, "meshes");
    for (const TJSONValue& element : meshes->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      // Meshes written under a reader's own class name come back as plain meshes.
      std::unique_ptr<TMeshDef> mesh;
      if (ReadJSONString(object, "Type", "") == "Quelmar.DefTypes.TVertexGroupDef")
        mesh = std::make_unique<TVertexGroupDef>(this);
      else
        mesh = std::make_unique<TMeshDef>(this);
      mesh->FromJSON(AModel, object);
      AddMesh(std::move(mesh));
    }
  }
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TMeshDef::FromJSON(AModel, AValue);
  // A group has no vertices of its own; its indices are read here. Its vertex index map is
  // written but not read back.
  FIndexFormat = IndexFormatOf(ReadJSONInt(AValue, "IndexFormat", 0));
  const int32_t indexCount = ReadJSONInt(AValue, "IndexCount", 0);
  if (indexCount > 0)
    if (const TJSONValue* indices = FindJSONMember(AValue, "Indices"))
      ReplaceIndexSource(ReadIndices(AValue, *indices, FIndexFormat, indexCount));
}
