#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "platform/Exceptions.h"
#include "platform/FileMapping.h"
#include "platform/IOUtils.h"
#include "platform/NetEncoding.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"

// ---- enumerations -------------------------------------------------------------------------------

TGLTFDataType ParseGLTFDataType(std::string_view AText)
{
  std::string upper(AText);
  for (char& c : upper)
    c = AsciiUpper(c);
  static constexpr std::pair<std::string_view, TGLTFDataType> names[] = {
      {"SCALAR", TGLTFDataType::dtScalar}, {"VEC2", TGLTFDataType::dtVec2}, {"VEC3", TGLTFDataType::dtVec3},
      {"VEC4", TGLTFDataType::dtVec4},     {"MAT2", TGLTFDataType::dtMat2}, {"MAT3", TGLTFDataType::dtMat3},
      {"MAT4", TGLTFDataType::dtMat4}};
  for (const auto& [name, type] : names)
    if (upper == name)
      return type;
  return TGLTFDataType::dtUndefined;
}

TGLTFComponentType GLTFComponentTypeFromCode(int64_t ACode)
{
  switch (ACode) {
  case 5120: return TGLTFComponentType::ctByte;
  case 5121: return TGLTFComponentType::ctUByte;
  case 5122: return TGLTFComponentType::ctShort;
  case 5123: return TGLTFComponentType::ctUShort;
  case 5125: return TGLTFComponentType::ctUInt;
  case 5126: return TGLTFComponentType::ctFloat;
  default: return TGLTFComponentType::ctUnknown;
  }
}

int GLTFComponentsPerElement(TGLTFDataType AType)
{
  static constexpr int counts[] = {0, 1, 2, 3, 4, 4, 9, 16};
  return counts[static_cast<int>(AType)];
}

int GLTFComponentSize(TGLTFComponentType AType)
{
  static constexpr int sizes[] = {0, 1, 1, 2, 2, 4, 4};
  return sizes[static_cast<int>(AType)];
}

// ---- shared helpers -----------------------------------------------------------------------------

void ReadModelJSONDocument(TStream& AStream, TModelJSONText& AText, TJSONDocument& ADocument,
                           const std::string& AParseMessage)
{
  // Every byte is written by the reads before it is parsed: no zeroing of tens of megabytes.
  size_t done = 0;
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
    done = static_cast<size_t>(std::max<int64_t>(memory->Size(), 0));
    AText.Data = std::make_unique_for_overwrite<char[]>(done + 1);
    if (done > 0)
      std::memcpy(AText.Data.get(), memory->Memory(), done);
  } else {
    AStream.Seek(0, soBeginning);
    const size_t size = static_cast<size_t>(std::max<int64_t>(AStream.Size(), 0));
    AText.Data = std::make_unique_for_overwrite<char[]>(size + 1);
    while (done < size) {
      const int64_t n = AStream.Read(AText.Data.get() + done, static_cast<int64_t>(size - done));
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
  }
  AText.Data[done] = '\0';
  AText.Size = done;
  // A UTF-8 byte-order mark is not JSON; editors write one all the same. It becomes blanks, which
  // JSON allows before the root.
  const std::string_view bytes(AText.Data.get(), done);
  if (done == 0)
    throw Exception(AParseMessage + ": the file is empty");
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
      (done >= 2 && (bytes[0] == '\0' || bytes[1] == '\0')))
    throw Exception(AParseMessage + ": UTF-16 text is not read, save the file as UTF-8");
  if (bytes.starts_with("\xEF\xBB\xBF"))
    std::fill_n(AText.Data.get(), 3, ' ');
  // JSON is UTF-8; a file that is not was written in an 8-bit code page, and its names are read
  // as such rather than passed on as bytes that other JSON readers refuse.
  if (!IsValidUtf8(bytes)) {
    const std::string converted = AnsiToUtf8(bytes);
    done = converted.size();
    AText.Data = std::make_unique_for_overwrite<char[]>(done + 1);
    std::memcpy(AText.Data.get(), converted.data(), done);
    AText.Data[done] = '\0';
    AText.Size = done;
  }
  // In place: a buffer as a base64 data uri is tens of megabytes that a copying parse would copy
  // twice, and the reader decodes it where the text holds it.
  TJSONParseError error;
  if (!ParseJSONTextInPlace(std::span<char>(AText.Data.get(), done + 1), ADocument, error))
    throw Exception(AParseMessage + ": " + error.Message);
  if (!ADocument.IsObject())
    throw EInvalidCast(AParseMessage + ": its root is not a JSON object");
}

std::string ModelFileReference(std::string_view AReference, const char* AKind)
{
  const auto outside = [&]() {
    return Exception(Format("%s uri \"%s\" points outside the model's folder", AKind, QuoteFileText(AReference)));
  };
  // Buffers read their data uris before they come here: a picture given as one is not read.
  if (AReference.starts_with("data:"))
    throw Exception(Format("%s uri \"%s\" embeds its picture - embedded images are not read, only image files",
                           AKind, QuoteFileText(AReference)));
  std::string decoded = TNetEncoding::URL.Decode(AReference, false);
  std::replace(decoded.begin(), decoded.end(), '\\', '/');
  // Absolute paths, drive letters and schemes ("file:", "http:") would name files anywhere.
  if (decoded.empty() || decoded.front() == '/' || decoded.find(':') != std::string::npos)
    throw outside();
  std::vector<std::string_view> steps;
  std::string_view rest(decoded);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (step.empty() || step == ".")
      continue;
    if (step == "..") {
      if (steps.empty())
        throw outside();
      steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  if (steps.empty())
    throw outside();
  std::string path;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0)
      path += '/';
    path += steps[i];
  }
  return path;
}

std::string ResolveModelFileReference(const std::string& AModelPath, std::string_view AReference, const char* AKind)
{
  const std::string path = ExtractFilePath(AModelPath) + ModelFileReference(AReference, AKind);
  // Found as every reader finds the files a model names: as written, else in any ASCII letter case
  // (files written on Windows name theirs in any case). A folder, a pipe or a device of that name
  // is refused as what it is, not as missing; a missing file keeps the path as the model gave it.
  const std::string found = ResolveModelPath(path);
  return found.empty() ? path : found;
}

namespace {

// ---- JSON access --------------------------------------------------------------------------------

[[noreturn]] void RaiseInvalidCast()
{
  throw EInvalidCast("Invalid class typecast");
}

[[noreturn]] void RaiseOutOfRange()
{
  throw EArgumentOutOfRangeException("Argument out of range");
}

const TJSONValue* Member(const TJSONValue& AObject, std::string_view AName)
{
  return FindJSONMember(AObject, AName);
}

const TJSONValue& AsObject(const TJSONValue& AValue)
{
  if (!AValue.IsObject())
    RaiseInvalidCast();
  return AValue;
}

// A member that must be an array when present; none when absent.
const TJSONValue* ArrayMember(const TJSONValue& AObject, std::string_view AName)
{
  const TJSONValue* value = Member(AObject, AName);
  if (value && !value->IsArray())
    RaiseInvalidCast();
  return value;
}

bool IsNumber(const TJSONValue* AValue)
{
  return AValue && AValue->IsNumber();
}

std::string Text(const TJSONValue& AValue)
{
  return std::string(AValue.GetString(), AValue.GetStringLength());
}

double NumberOf(const TJSONValue& AValue)
{
  if (!AValue.IsNumber())
    RaiseInvalidCast();
  return AValue.GetDouble();
}

// A number as a 32-bit integer (the fraction dropped, the range clamped).
int32_t IntOf(const TJSONValue& AValue)
{
  const double value = NumberOf(AValue);
  if (std::isnan(value))
    return 0;
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// A number used as a position in a list of ACount entries.
size_t IndexOf(const TJSONValue& AValue, size_t ACount)
{
  const double value = NumberOf(AValue);
  if (!(value >= 0) || value >= static_cast<double>(ACount) || value != std::floor(value))
    RaiseOutOfRange();
  return static_cast<size_t>(value);
}

// A byte offset, length or count: absent gives 0; a negative, fractional or huge value is refused.
uint64_t SizeMember(const TJSONValue& AObject, std::string_view AName)
{
  const TJSONValue* value = Member(AObject, AName);
  if (!IsNumber(value))
    return 0;
  const double number = value->GetDouble();
  if (!(number >= 0) || number != std::floor(number) || number > 9007199254740992.0)
    throw Exception(Format("invalid buffer access - \"%s\" %s out of range", std::string(AName), JSONNumberToText(*value)));
  return static_cast<uint64_t>(number);
}

// 3, 4 or 16 numbers of an array; elements that are not numbers stay 0, missing ones too.
template <size_t N>
std::array<float, N> ReadNumbers(const TJSONValue& AArray)
{
  std::array<float, N> result{};
  const size_t count = std::min<size_t>(N, AArray.Size());
  for (size_t i = 0; i < count; ++i)
    if (AArray[static_cast<rapidjson::SizeType>(i)].IsNumber())
      result[i] = static_cast<float>(AArray[static_cast<rapidjson::SizeType>(i)].GetDouble());
  return result;
}

std::string UpperCase(std::string AText)
{
  for (char& c : AText)
    c = AsciiUpper(c);
  return AText;
}

// ---- binary data --------------------------------------------------------------------------------

struct TGLTFBuffer {
  std::string URI; // the file, empty for embedded data
  // A file's bytes are used where the system's file cache holds them; where it cannot map the file
  // they are read into memory that is not cleared first (every byte is overwritten). Embedded data
  // is decoded into a byte vector.
  std::unique_ptr<TFileMapping> Mapping;
  std::unique_ptr<uint8_t[]> File;
  TBytes Decoded;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

struct TGLTFBufferView {
  size_t Buffer = 0;
  uint64_t ByteOffset = 0;
  uint64_t ByteLength = 0; // checked against the buffer
  uint64_t ByteStride = 0;
};

struct TGLTFAccessor {
  size_t View = 0;
  uint64_t ByteOffset = 0;
  TGLTFDataType Type = TGLTFDataType::dtUndefined;
  TGLTFComponentType Component = TGLTFComponentType::ctUnknown;
  bool Normalized = false;
  uint64_t Count = 0;

  int Components() const { return GLTFComponentsPerElement(Type); }
  uint64_t ElementSize() const { return uint64_t(Components()) * uint64_t(GLTFComponentSize(Component)); }
};

// An accessor's elements as they lie in memory, every one of them checked to lie inside its view.
struct TElements {
  const uint8_t* Data = nullptr;
  size_t Count = 0;
  size_t Stride = 0;
  size_t ElementSize = 0;
  int Components = 0;
  TGLTFComponentType Component = TGLTFComponentType::ctUnknown;
  bool Normalized = false;

  const uint8_t* At(size_t AIndex) const { return Data + AIndex * Stride; }
};

// One component as a float; normalised integers map to 0..1 (unsigned) or -1..1 (signed).
inline float ComponentToFloat(const uint8_t* AData, TGLTFComponentType AType, bool ANormalized)
{
  switch (AType) {
  case TGLTFComponentType::ctFloat: {
    float value;
    std::memcpy(&value, AData, 4);
    return value;
  }
  case TGLTFComponentType::ctUByte: return ANormalized ? AData[0] / 255.0f : float(AData[0]);
  case TGLTFComponentType::ctByte: {
    const auto value = static_cast<int8_t>(AData[0]);
    return ANormalized ? std::max(value / 127.0f, -1.0f) : float(value);
  }
  case TGLTFComponentType::ctUShort: {
    uint16_t value;
    std::memcpy(&value, AData, 2);
    return ANormalized ? value / 65535.0f : float(value);
  }
  case TGLTFComponentType::ctShort: {
    int16_t value;
    std::memcpy(&value, AData, 2);
    return ANormalized ? std::max(value / 32767.0f, -1.0f) : float(value);
  }
  case TGLTFComponentType::ctUInt: {
    uint32_t value;
    std::memcpy(&value, AData, 4);
    return float(value);
  }
  case TGLTFComponentType::ctUnknown: break;
  }
  return 0;
}

inline uint32_t ComponentToUInt(const uint8_t* AData, TGLTFComponentType AType)
{
  switch (AType) {
  case TGLTFComponentType::ctUByte: return AData[0];
  case TGLTFComponentType::ctUShort: {
    uint16_t value;
    std::memcpy(&value, AData, 2);
    return value;
  }
  case TGLTFComponentType::ctUInt: {
    uint32_t value;
    std::memcpy(&value, AData, 4);
    return value;
  }
  default: return 0;
  }
}

// AWidth floats per element: the element's first components converted, the rest AFill (the alpha
// of a colour without one, for instance). A packed float accessor of the same width is one copy.
std::vector<float> ReadFloats(const TElements& AElements, int AWidth, float AFill = 0)
{
  std::vector<float> result(AElements.Count * size_t(AWidth), AFill);
  const int used = std::min(AWidth, AElements.Components);
  if (AElements.Component == TGLTFComponentType::ctFloat && used == AWidth && AElements.Components == AWidth &&
      AElements.Stride == AElements.ElementSize) {
    if (AElements.Count > 0)
      std::memcpy(result.data(), AElements.Data, AElements.Count * AElements.ElementSize);
    return result;
  }
  const size_t componentSize = size_t(GLTFComponentSize(AElements.Component));
  float* out = result.data();
  for (size_t i = 0; i < AElements.Count; ++i, out += AWidth) {
    const uint8_t* element = AElements.At(i);
    for (int c = 0; c < used; ++c)
      out[c] = ComponentToFloat(element + size_t(c) * componentSize, AElements.Component, AElements.Normalized);
  }
  return result;
}

// AWidth unsigned integers per element (indices, joint numbers), missing components 0.
std::vector<uint32_t> ReadUInts(const TElements& AElements, int AWidth)
{
  std::vector<uint32_t> result(AElements.Count * size_t(AWidth), 0);
  const int used = std::min(AWidth, AElements.Components);
  const size_t componentSize = size_t(GLTFComponentSize(AElements.Component));
  if (AElements.Component == TGLTFComponentType::ctUInt && used == AWidth && AElements.Components == AWidth &&
      AElements.Stride == AElements.ElementSize) {
    if (AElements.Count > 0)
      std::memcpy(result.data(), AElements.Data, AElements.Count * AElements.ElementSize);
    return result;
  }
  uint32_t* out = result.data();
  for (size_t i = 0; i < AElements.Count; ++i, out += AWidth) {
    const uint8_t* element = AElements.At(i);
    for (int c = 0; c < used; ++c)
      out[c] = ComponentToUInt(element + size_t(c) * componentSize, AElements.Component);
  }
  return result;
}

bool IsNormalizedInteger(const TElements& AElements)
{
  return AElements.Normalized && (AElements.Component == TGLTFComponentType::ctUByte ||
                                  AElements.Component == TGLTFComponentType::ctUShort);
}

// ---- interleaved vertices -----------------------------------------------------------------------

// How one member of the interleaved vertex gets its bytes: zeros (a member the primitive lacks),
// floats copied as they lie, components converted to floats (fewer components than the member,
// normalised integers), or a colour, which goes through the 32-bit form the platform's colour
// channels keep.
enum class TFillKind : uint8_t { Zero, Copy, Convert, Color };

struct TMemberFill {
  TVertexFormat Member = TVertexFormat::Vertex;
  TFillKind Kind = TFillKind::Zero;
  const TElements* Source = nullptr;
  size_t Offset = 0; // in the vertex
  int Width = 0;     // floats of the member
  float Fill = 0;    // for the components the source lacks
};

// The vertices are written in blocks small enough to stay in the first-level cache while each
// member is filled by its own loop over the block and the positions are gathered for the box.
constexpr size_t VertexBlock = 256;

// Destination vertex d takes glTF vertex d, or ASources[d] when unused vertices were dropped.
template <bool AGather>
inline size_t SourceVertex(const uint32_t* ASources, size_t AVertex)
{
  if constexpr (AGather)
    return ASources[AVertex];
  else
    return AVertex;
}

template <size_t ABytes, bool AGather>
void CopyMember(const TElements& ASource, uint8_t* AOut, size_t AStride, size_t AFirst, size_t ALast, const uint32_t* ASources)
{
  for (size_t d = AFirst; d < ALast; ++d, AOut += AStride)
    std::memcpy(AOut, ASource.At(SourceVertex<AGather>(ASources, d)), ABytes);
}

template <size_t ABytes>
void ZeroMember(uint8_t* AOut, size_t AStride, size_t ACount)
{
  for (size_t d = 0; d < ACount; ++d, AOut += AStride)
    std::memset(AOut, 0, ABytes);
}

// One component as a float: as it lies, or a normalised unsigned integer mapped to 0..1 (the
// attributes that take integers take only those).
template <class T>
inline float ComponentAsFloat(const uint8_t* AData, bool ANormalized)
{
  T value;
  std::memcpy(&value, AData, sizeof value);
  if constexpr (std::is_same_v<T, float>)
    return value;
  else
    return ANormalized ? value / float(std::numeric_limits<T>::max()) : float(value);
}

// AWidth floats per vertex: the source's first components, the rest AFill; with AColor the four
// floats are stored as the 32-bit colour they make, read back (what TVertexBuffer::SetColor stores
// in a float channel).
template <class T, bool AGather>
void ConvertMember(const TMemberFill& AFill, bool AColor, uint8_t* AOut, size_t AStride, size_t AFirst, size_t ALast,
                   const uint32_t* ASources)
{
  const TElements& source = *AFill.Source;
  const int used = std::min(AFill.Width, source.Components);
  const bool normalized = source.Normalized;
  for (size_t d = AFirst; d < ALast; ++d, AOut += AStride) {
    const uint8_t* element = source.At(SourceVertex<AGather>(ASources, d));
    float values[4];
    for (int c = 0; c < used; ++c)
      values[c] = ComponentAsFloat<T>(element + size_t(c) * sizeof(T), normalized);
    for (int c = used; c < AFill.Width; ++c)
      values[c] = AFill.Fill;
    if (AColor) {
      const TAlphaColorF color = TAlphaColorF::Create(TAlphaColorF{values[0], values[1], values[2], values[3]}.ToAlphaColor());
      std::memcpy(AOut, &color, sizeof color);
    } else {
      std::memcpy(AOut, values, size_t(AFill.Width) * sizeof(float));
    }
  }
}

// Vertices AFirst to ALast of the member into the block at ABlock (which holds vertex AFirst first).
template <bool AGather>
void FillMember(const TMemberFill& AFill, uint8_t* ABlock, size_t AStride, size_t AFirst, size_t ALast, const uint32_t* ASources)
{
  uint8_t* out = ABlock + AFill.Offset;
  switch (AFill.Kind) {
  case TFillKind::Zero:
    switch (AFill.Width) {
    case 2: ZeroMember<8>(out, AStride, ALast - AFirst); break;
    case 3: ZeroMember<12>(out, AStride, ALast - AFirst); break;
    default: ZeroMember<16>(out, AStride, ALast - AFirst); break;
    }
    break;
  case TFillKind::Copy:
    if (AFill.Width == 3)
      CopyMember<12, AGather>(*AFill.Source, out, AStride, AFirst, ALast, ASources);
    else
      CopyMember<8, AGather>(*AFill.Source, out, AStride, AFirst, ALast, ASources);
    break;
  case TFillKind::Convert:
  case TFillKind::Color: {
    const bool color = AFill.Kind == TFillKind::Color;
    switch (AFill.Source->Component) {
    case TGLTFComponentType::ctUByte: ConvertMember<uint8_t, AGather>(AFill, color, out, AStride, AFirst, ALast, ASources); break;
    case TGLTFComponentType::ctUShort: ConvertMember<uint16_t, AGather>(AFill, color, out, AStride, AFirst, ALast, ASources); break;
    default: ConvertMember<float, AGather>(AFill, color, out, AStride, AFirst, ALast, ASources); break;
    }
    break;
  }
  }
}

// The box of positions under an identity transformation, gathered while the vertices are written.
// GetBoundingBox would multiply every position by the identity in double, which gives each finite
// coordinate back unchanged except a zero, which becomes +0; so for finite positions the box is the
// least and greatest coordinates with zeros made +0, whatever the order they are met in. A position
// that is not finite changes the product (infinity times zero is not a number), and then the mesh
// computes its box itself. Floats run through twelve lanes (four positions, three vector
// registers); lane k holds axis k mod 3.
class TPositionBounds {
public:
  TPositionBounds()
  {
    std::fill(std::begin(FLow), std::end(FLow), std::numeric_limits<float>::infinity());
    std::fill(std::begin(FHigh), std::end(FHigh), -std::numeric_limits<float>::infinity());
    std::fill(std::begin(FCheck), std::end(FCheck), 0.0f);
  }

  // ACount floats, x y z after x y z, as they lie in memory (not necessarily aligned).
  void Add(const uint8_t* AFloats, size_t ACount)
  {
    // The lanes are worked on in locals, which nothing else can alias.
    float low[Lanes], high[Lanes], check[Lanes];
    std::copy(std::begin(FLow), std::end(FLow), low);
    std::copy(std::begin(FHigh), std::end(FHigh), high);
    std::copy(std::begin(FCheck), std::end(FCheck), check);
    const auto take = [&](size_t AJ, const uint8_t* AAt) {
      float value;
      std::memcpy(&value, AAt, sizeof value);
      low[AJ] = value < low[AJ] ? value : low[AJ];
      high[AJ] = value > high[AJ] ? value : high[AJ];
      check[AJ] += value - value; // stays 0 while finite, becomes NaN for good otherwise
    };
    size_t k = 0;
#if defined(__SSE2__)
    // Compilers keep these lanes in memory, scalar; by hand they are three registers each.
    __m128 lowV[3], highV[3], checkV[3];
    for (size_t r = 0; r < 3; ++r) {
      lowV[r] = _mm_loadu_ps(low + 4 * r);
      highV[r] = _mm_loadu_ps(high + 4 * r);
      checkV[r] = _mm_loadu_ps(check + 4 * r);
    }
    for (; k + Lanes <= ACount; k += Lanes)
      for (size_t r = 0; r < 3; ++r) {
        const __m128 value = _mm_loadu_ps(reinterpret_cast<const float*>(AFloats + (k + 4 * r) * sizeof(float)));
        lowV[r] = _mm_min_ps(value, lowV[r]);
        highV[r] = _mm_max_ps(value, highV[r]);
        checkV[r] = _mm_add_ps(checkV[r], _mm_sub_ps(value, value));
      }
    for (size_t r = 0; r < 3; ++r) {
      _mm_storeu_ps(low + 4 * r, lowV[r]);
      _mm_storeu_ps(high + 4 * r, highV[r]);
      _mm_storeu_ps(check + 4 * r, checkV[r]);
    }
#else
    for (; k + Lanes <= ACount; k += Lanes)
      for (size_t j = 0; j < Lanes; ++j)
        take(j, AFloats + (k + j) * sizeof(float));
#endif
    for (size_t j = 0; k < ACount; ++k, ++j)
      take(j, AFloats + k * sizeof(float));
    std::copy(std::begin(low), std::end(low), FLow);
    std::copy(std::begin(high), std::end(high), FHigh);
    std::copy(std::begin(check), std::end(check), FCheck);
  }

  // False when some coordinate is not finite.
  bool Result(TBoundingBox& ABox) const
  {
    float low[3], high[3];
    for (size_t a = 0; a < 3; ++a) {
      low[a] = FLow[a];
      high[a] = FHigh[a];
      for (size_t j = a + 3; j < Lanes; j += 3) {
        low[a] = FLow[j] < low[a] ? FLow[j] : low[a];
        high[a] = FHigh[j] > high[a] ? FHigh[j] : high[a];
      }
    }
    for (size_t j = 0; j < Lanes; ++j)
      if (FCheck[j] != 0)
        return false;
    for (size_t a = 0; a < 3; ++a) {
      if (!std::isfinite(low[a]) || !std::isfinite(high[a]))
        return false;
      // -0 + 0 is +0.
      low[a] = low[a] == 0 ? 0.0f : low[a];
      high[a] = high[a] == 0 ? 0.0f : high[a];
    }
    ABox = TBoundingBox::Create(TPoint3D{low[0], low[1], low[2]}, TPoint3D{high[0], high[1], high[2]});
    return true;
  }

private:
  static constexpr size_t Lanes = 12;
  float FLow[Lanes], FHigh[Lanes], FCheck[Lanes];
};

// The common vertex of a large mesh (position, normal, one texture set, binormal and tangent, all
// floats) written one whole vertex after the other: on such a mesh this beats a loop per member,
// which passes over every vertex once per member. An attribute the primitive lacks is read as zeros
// from a source that does not advance.
constexpr TVertexFormats PlainVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                           TVertexFormat::BiNormal, TVertexFormat::Tangent};
constexpr size_t PlainVertexSize = 56; // offsets 0, 12, 24, 32 and 44

// Vertices AFirst to ALast into AOut (which holds vertex AFirst first).
template <bool AGather>
void InterleavePlainVertices(uint8_t* AOut, size_t AFirst, size_t ALast, const TElements* APosition,
                             const TElements* ANormal, const TElements* ATexCoord, const TElements* ATangent,
                             const uint32_t* ASources)
{
  static constexpr uint8_t zeros[16] = {};
  struct TSource {
    const uint8_t* Data;
    size_t Stride;
  };
  const auto source = [](const TElements* AElements) {
    return AElements ? TSource{AElements->Data, AElements->Stride} : TSource{zeros, 0};
  };
  const TSource position = source(APosition), normal = source(ANormal), texCoord = source(ATexCoord),
                tangent = source(ATangent);
  uint8_t* out = AOut;
  for (size_t d = AFirst; d < ALast; ++d, out += PlainVertexSize) {
    const size_t i = SourceVertex<AGather>(ASources, d);
    std::memcpy(out, position.Data + i * position.Stride, 12);
    std::memcpy(out + 12, normal.Data + i * normal.Stride, 12);
    std::memcpy(out + 24, texCoord.Data + i * texCoord.Stride, 8);
    std::memset(out + 32, 0, 12);
    std::memcpy(out + 44, tangent.Data + i * tangent.Stride, 12);
  }
}

// Writes every byte of the AVertices.Length() vertices (members the primitive lacks are zeros):
// vertex d from glTF vertex d, or ASources[d] when given. With ABounds the positions' box is
// gathered block by block as they are written, while the block is still in the cache.
template <bool AGather>
void InterleaveVertices(TVertexBuffer& AVertices, std::span<const TMemberFill> AFills, const uint32_t* ASources,
                        TPositionBounds* ABounds)
{
  uint8_t* const base = AVertices.Buffer();
  const size_t stride = size_t(AVertices.VertexSize());
  const size_t count = size_t(AVertices.Length());
  // The plain vertex, when every member is copied as it lies or zero.
  const TElements* plain[VertexFormatCount] = {};
  bool isPlain = AVertices.Format() == PlainVertexFormat;
  for (const TMemberFill& fill : AFills)
    if (fill.Kind == TFillKind::Copy)
      plain[size_t(fill.Member)] = fill.Source;
    else if (fill.Kind != TFillKind::Zero)
      isPlain = false;
  // Positions packed as floats are taken where they lie; others from the block written.
  const TMemberFill& position = AFills.front();
  const bool packed = !AGather && position.Kind == TFillKind::Copy && position.Source->Stride == 3 * sizeof(float);
  float positions[3 * VertexBlock];
  for (size_t first = 0; first < count; first += VertexBlock) {
    const size_t last = std::min(count, first + VertexBlock);
    uint8_t* const block = base + first * stride;
    if (isPlain) {
      InterleavePlainVertices<AGather>(block, first, last, plain[size_t(TVertexFormat::Vertex)],
                                       plain[size_t(TVertexFormat::Normal)], plain[size_t(TVertexFormat::TexCoord0)],
                                       plain[size_t(TVertexFormat::Tangent)], ASources);
    } else {
      for (const TMemberFill& fill : AFills)
        FillMember<AGather>(fill, block, stride, first, last, ASources);
    }
    if (!ABounds)
      continue;
    if (packed) {
      ABounds->Add(position.Source->At(first), 3 * (last - first));
    } else {
      for (size_t d = first; d < last; ++d)
        std::memcpy(positions + 3 * (d - first), block + (d - first) * stride, 3 * sizeof(float));
      ABounds->Add(reinterpret_cast<const uint8_t*>(positions), 3 * (last - first));
    }
  }
}

// ---- the node tree ------------------------------------------------------------------------------

enum class TNodeKind : uint8_t { Scene, Mesh, SkinMesh, Joint, Camera };

// Nodes deeper than this are refused: the walks over the tree recurse once per level.
constexpr int MaxNodeDepth = MaxModelTreeDepth;

struct TNode {
  TNodeKind Kind = TNodeKind::Scene;
  int32_t Index = -1; // in the document's "nodes"
  std::string Name;
  int32_t Parent = -1; // in the tree
  int32_t Depth = 0;
  std::vector<int32_t> Children;
  TMatrix3D Matrix = TMatrix3D::Identity();
  TPoint3D Translation{0, 0, 0};
  TQuaternion3D Rotation;
  TPoint3D Scale{1, 1, 1};
  bool IsSeparated = false;
  TMatrix3D Global = TMatrix3D::Identity();
  int32_t MeshIndex = -1;
  int32_t SkinIndex = -1;

  bool IsMesh() const { return Kind == TNodeKind::Mesh || Kind == TNodeKind::SkinMesh; }
  // Scale, then rotate, then translate (row vectors); the matrix when the node gives one.
  TMatrix3D Local() const
  {
    if (!IsSeparated)
      return Matrix;
    return TMatrix3D::CreateScaling(Scale) * Rotation.ToMatrix3D() * TMatrix3D::CreateTranslation(Translation);
  }
};

// The joint numbers and weights of the first set, per vertex of a primitive's mesh.
struct TSkinVertices {
  std::vector<uint32_t> Joints;  // four per vertex
  std::vector<float> Weights;    // four per vertex
  bool HasJoints = false;
  bool HasWeights = false;
};

struct TSkinState {
  THumanoidDef* Humanoid = nullptr;
  TControllerDef* Controller = nullptr;
  TSkinDef* Skin = nullptr;
  std::vector<int32_t> JointNodes; // "joints", node indices in file order
  int32_t SkeletonNode = -1;
  std::unordered_map<int32_t, TJointDef*> JointOf; // node index -> the joint this skin built
};

// The attributes of one primitive, as checked element views (one element per glTF vertex); an
// absent attribute has no data.
struct TPrimitiveData {
  size_t Count = 0;
  TElements Positions;
  TElements Normals;
  TElements Tangents;
  std::array<TElements, 4> TexCoords;
  std::array<TElements, 4> Colors;
  int TextureSets = 0; // the sets up to the first one missing
  int ColorSets = 0;
};

// One fill per member of a vertex buffer's format, the position first; a float accessor with the
// components the member takes is copied as it lies.
class TMemberFills {
public:
  TMemberFills(const TVertexBuffer& AVertices, const TPrimitiveData& AData, int ATextureSets)
  {
    Add(AVertices, TVertexFormat::Vertex, &AData.Positions);
    Add(AVertices, TVertexFormat::Normal, &AData.Normals);
    for (int c = 0; c < AData.ColorSets; ++c)
      Add(AVertices, ColorFFormat(c), &AData.Colors[size_t(c)], 1.0f);
    for (int t = 0; t < ATextureSets; ++t)
      Add(AVertices, TexCoordFormat(t), t < AData.TextureSets ? &AData.TexCoords[size_t(t)] : nullptr);
    Add(AVertices, TVertexFormat::BiNormal, nullptr);
    Add(AVertices, TVertexFormat::Tangent, &AData.Tangents);
  }

  std::span<const TMemberFill> Members() const { return {FFills, FCount}; }

private:
  void Add(const TVertexBuffer& AVertices, TVertexFormat AMember, const TElements* AElements, float AFill = 0)
  {
    TMemberFill& fill = FFills[FCount++];
    fill.Member = AMember;
    fill.Offset = size_t(AVertices.AttributeOffset(AMember));
    fill.Width = VertexFormatSize(AMember) / int(sizeof(float));
    fill.Source = AElements && AElements->Data ? AElements : nullptr;
    fill.Fill = AFill;
    if (!fill.Source)
      fill.Kind = TFillKind::Zero;
    else if (AMember >= TVertexFormat::ColorF0 && AMember <= TVertexFormat::ColorF3)
      fill.Kind = TFillKind::Color;
    else if (AElements->Component == TGLTFComponentType::ctFloat && AElements->Components >= fill.Width)
      fill.Kind = TFillKind::Copy;
    else
      fill.Kind = TFillKind::Convert;
  }

  TMemberFill FFills[VertexFormatCount];
  size_t FCount = 0;
};

// From this many indices on, a primitive's triangles are copied on a thread of their own; below,
// starting the thread costs more than the overlap saves.
constexpr size_t ParallelIndexCount = size_t(1) << 18;

struct TTextureEntry {
  std::string Path;
  TQuelmarTextureAsset* Asset = nullptr; // made on first use, or the package's own
};

// ---- the reader ---------------------------------------------------------------------------------

class TGLTFReader {
public:
  TGLTFReader(TGLTFModel& AModel, const TJSONValue& ARoot) : FModel(AModel), FRoot(ARoot) {}

  void Build()
  {
    CheckVersion();
    CheckRequiredExtensions();
    LoadImages();
    LoadSamplers();
    LoadTextures();
    LoadMaterials();
    LoadBuffers();
    LoadBufferViews();
    LoadAccessors();
    LoadScene();
    LoadSkins();
    BuildMeshes();
    // COLOR_0 multiplies the base colour (and its texture).
    TQuelmarLoader::ShowVertexColours(FModel);
    BuildJoints();
    PostLinkSkins();
    LoadAnimations();
  }

private:
  // ---- document level ----

  const TJSONValue* RequiredArray(std::string_view AName, const char* AMessage)
  {
    const TJSONValue* array = ArrayMember(FRoot, AName);
    if (!array)
      throw Exception(AMessage);
    return array;
  }

  // glTF 1.0 keeps its buffers, views, accessors, meshes and nodes in objects by name where 2.0
  // has arrays: read as 2.0 it would fail on the first of them with a cast error that says nothing.
  void CheckVersion()
  {
    bool first = false;
    if (const TJSONValue* asset = Member(FRoot, "asset"); asset && asset->IsObject())
      if (const TJSONValue* version = Member(*asset, "version"); version && version->IsString())
        first = Text(*version).starts_with("1.");
    for (const char* name : {"buffers", "bufferViews", "accessors", "meshes", "nodes", "scenes"})
      if (const TJSONValue* member = Member(FRoot, name); member && member->IsObject())
        first = true;
    if (first)
      throw Exception("glTF 1.0 is not read: only glTF 2.0 files are (convert the file to glTF 2.0)");
  }

  void CheckRequiredExtensions()
  {
    const TJSONValue* required = ArrayMember(FRoot, "extensionsRequired");
    if (!required)
      return;
    for (const TJSONValue& name : required->GetArray())
      if (name.IsString())
        throw Exception(Format("required glTF extension \"%s\" not supported", QuoteFileText(Text(name))));
  }

  // ---- images, samplers, textures, materials ----

  void LoadImages()
  {
    const TJSONValue* images = ArrayMember(FRoot, "images");
    if (!images)
      return;
    for (const TJSONValue& entry : images->GetArray()) {
      const TJSONValue& image = AsObject(entry);
      const TJSONValue* uri = Member(image, "uri");
      if (!uri && Member(image, "bufferView"))
        throw Exception("missing \"uri\" property in \"image\" object - its picture is embedded in a buffer view, "
                        "and embedded images are not read");
      if (!uri)
        throw Exception("missing \"uri\" property in \"image\" object");
      if (!uri->IsString())
        RaiseInvalidCast();
      if (ReadsFromPackage(FModel)) {
        // A package reads only itself: the picture is the model asset's texture of that name.
        const std::string name = ModelFileReference(Text(*uri), "image");
        TQuelmarTextureAsset* packaged = FindPackagedTexture(FModel, {name});
        if (!packaged)
          throw Exception(Format("image file \"%s\" not found in the package", name));
        FImages.push_back(TTextureEntry{name, packaged});
        continue;
      }
      const std::string path = ResolveModelFileReference(FModel.Filename, Text(*uri), "image");
      if (!FileExists(path))
        throw Exception(Format("image file \"%s\" not found", path));
      FImages.push_back(TTextureEntry{path, nullptr});
    }
  }

  void LoadSamplers()
  {
    const TJSONValue* samplers = ArrayMember(FRoot, "samplers");
    if (!samplers)
      return;
    // Samplers only validate the textures' references; they are not applied.
    for (const TJSONValue& entry : samplers->GetArray())
      AsObject(entry);
    FSamplerCount = samplers->Size();
  }

  void LoadTextures()
  {
    const TJSONValue* textures = ArrayMember(FRoot, "textures");
    if (!textures)
      return;
    for (const TJSONValue& entry : textures->GetArray()) {
      const TJSONValue& texture = AsObject(entry);
      const TJSONValue* source = Member(texture, "source");
      if (!source)
        throw Exception("image source in texture not found");
      const size_t image = IndexOf(*source, FImages.size());
      if (const TJSONValue* sampler = Member(texture, "sampler"); IsNumber(sampler))
        IndexOf(*sampler, FSamplerCount);
      FTextures.push_back(FImages[image]);
    }
  }

  // A material's texture slot, named while the materials are read and filled once all are.
  struct TTextureSlot {
    TMaterialDef* Material;
    size_t Texture;
    TColorChannelDef Channel;
  };

  TTextureSlot Slot(TMaterialDef& AMaterial, int32_t AIndex, TColorChannelDef AChannel) const
  {
    if (AIndex < 0 || size_t(AIndex) >= FTextures.size())
      RaiseOutOfRange();
    return {&AMaterial, size_t(AIndex), AChannel};
  }

  void LoadMaterials()
  {
    FModel.Materials().Clear();
    FEmptyMaterial = FModel.AddMaterial("gltf_default_material",
                                        std::make_unique<TMaterialDef>(&FModel, "gltf_default_material"));
    const TJSONValue* materials = ArrayMember(FRoot, "materials");
    if (!materials)
      return;
    std::vector<TTextureSlot> named;
    for (const TJSONValue& entry : materials->GetArray()) {
      const TJSONValue& object = AsObject(entry);
      const TJSONValue* name = Member(object, "name");
      // An unnamed material could not be registered, so nothing would own it.
      if (!name || !name->IsString() || name->GetStringLength() == 0)
        throw Exception("missing \"name\" property in material node");
      const std::string id = Text(*name);
      TMaterialDef* material = FModel.AddMaterial(id, std::make_unique<TMaterialDef>(&FModel, id));
      FMaterials.push_back(material);
      // Both faces of a double-sided material's triangles are drawn: the meshes of the primitives
      // that use it face both ways (the material definition has no such flag).
      const TJSONValue* doubleSided = Member(object, "doubleSided");
      FDoubleSided.push_back(doubleSided && doubleSided->IsBool() && doubleSided->GetBool());
      const int32_t normal = TextureIndex(Member(object, "normalTexture"));
      const TJSONValue* pbr = Member(object, "pbrMetallicRoughness");
      // The base colour factor is the material's colour (multiplying its texture, when it has
      // one). In the blend mode the material is drawn blended, its alpha (times the texture's)
      // the opacity; the other modes draw opaque (a mask's cut-off is not read).
      const TJSONValue* mode = Member(object, "alphaMode");
      material->UseOpacity = mode && mode->IsString() && Text(*mode) == "BLEND";
      if (const TJSONValue* factor = pbr && pbr->IsObject() ? Member(*pbr, "baseColorFactor") : nullptr;
          factor && factor->IsArray() && factor->Size() >= 3) {
        const std::array<float, 4> rgba = ReadNumbers<4>(*factor);
        material->Diffuse = TAlphaColorF(rgba[0], rgba[1], rgba[2], 1);
        if (material->UseOpacity && factor->Size() >= 4)
          material->Opacity = std::clamp(rgba[3], 0.0f, 1.0f);
      }
      const int32_t base = pbr && pbr->IsObject() ? TextureIndex(Member(*pbr, "baseColorTexture")) : -1;
      if (base < 0) {
        material->Kind = TMaterialDefKind::mkColor;
        continue;
      }
      named.push_back(Slot(*material, base, TColorChannelDef::Diffuse));
      if (normal < 0) {
        material->Kind = TMaterialDefKind::mkDefault;
      } else {
        named.push_back(Slot(*material, normal, TColorChannelDef::Normal));
        material->Kind = TMaterialDefKind::mkNormalMap;
      }
    }
    AttachTextures(named);
  }

  // The slots' pictures, in the materials' order. An import into a package fixes its memory bound
  // from every picture file the slots name before the first is decoded, so that its verdict does
  // not hang on the order the materials name them in.
  void AttachTextures(const std::vector<TTextureSlot>& ASlots)
  {
    if (FModel.Package) {
      std::vector<std::string> paths;
      for (const TTextureSlot& slot : ASlots)
        if (const TTextureEntry& entry = FTextures[slot.Texture]; !entry.Asset)
          paths.push_back(entry.Path);
      if (!paths.empty())
        PackageLink().FixImportBound(*FModel.Package, paths);
    }
    for (const TTextureSlot& slot : ASlots)
      AttachTexture(*slot.Material, slot.Texture, slot.Channel);
  }

  static int32_t TextureIndex(const TJSONValue* AReference)
  {
    if (!AReference || !AReference->IsObject())
      return -1;
    const TJSONValue* index = Member(*AReference, "index");
    return IsNumber(index) ? IntOf(*index) : -1;
  }

  // A slot of the material for texture AIndex. In a package the texture is an asset of the model
  // asset's texture group; without one the first slot brings a new asset along (the model then owns
  // it) and later slots on the same texture share it.
  void AttachTexture(TMaterialDef& AMaterial, size_t AIndex, TColorChannelDef AChannel)
  {
    TTextureEntry& entry = FTextures[AIndex];
    TTextureDef* slot = nullptr;
    if (!entry.Asset && FModel.Package) {
      entry.Asset = PackageLink().GetOwnerTextureFromFile(*FModel.Package, FModel.Asset, entry.Path);
      if (!entry.Asset)
        throw Exception(Format("image file \"%s\" is not a texture", entry.Path));
    }
    if (entry.Asset) {
      slot = AMaterial.AddTexture(AChannel, entry.Asset);
    } else {
      TTextureAssetOwner asset = PackageLink().NewTextureAsset();
      PackageLink().ImportTextureFromFile(*asset, entry.Path);
      entry.Asset = asset.get();
      slot = AMaterial.AddTexture(AChannel, std::move(asset));
    }
    slot->Flipping = TTextureFlippings();
  }

  TMaterialDef* GetMaterialByIndex(int32_t AIndex) const
  {
    if (AIndex < 0 || size_t(AIndex) >= FMaterials.size())
      throw Exception(Format("failed to request material at index #%d", AIndex));
    return FMaterials[size_t(AIndex)];
  }

  // ---- buffers, views, accessors ----

  void LoadBuffers()
  {
    const TJSONValue* buffers = RequiredArray("buffers", "buffers node not found");
    for (const TJSONValue& entry : buffers->GetArray()) {
      const TJSONValue& object = AsObject(entry);
      const TJSONValue* uri = Member(object, "uri");
      if (!uri)
        throw Exception("missing \"uri\" property in \"buffer\" object");
      if (!uri->IsString())
        RaiseInvalidCast();
      FBuffers.emplace_back();
      TGLTFBuffer& buffer = FBuffers.back();
      // A data uri may be tens of megabytes: it is decoded where the document holds it.
      const std::string_view text(uri->GetString(), uri->GetStringLength());
      if (text.starts_with("data:")) {
        DecodeDataURI(text, buffer);
      } else {
        // A file's buffer is what its "byteLength" declares, however large the file: only those
        // bytes are mapped or read.
        // Named as the model names it, under its folder: the disk is not looked at for a refusal.
        if (!IsNumber(Member(object, "byteLength")))
          throw Exception(Format("buffer file \"%s\": missing \"byteLength\" property in \"buffer\" object",
                                 ExtractFilePath(FModel.Filename) + ModelFileReference(text, "buffer")));
        ReadBufferFile(std::string(text), SizeMember(object, "byteLength"), buffer);
      }
    }
  }

  // "data:<media type>;base64,<payload>".
  static void DecodeDataURI(std::string_view AText, TGLTFBuffer& ABuffer)
  {
    const size_t comma = AText.find(',');
    const size_t semicolon = AText.find(';');
    if (comma == std::string_view::npos || semicolon == std::string_view::npos || semicolon > comma)
      throw Exception("invalid embedded data container - missing information");
    const std::string media = AnsiLowerCase(AText.substr(5, semicolon - 5));
    if (media != "application/gltf-buffer" && media != "application/octet-stream")
      throw Exception("invalid embedded data format - \"application/gltf-buffer\" expected");
    if (AnsiLowerCase(AText.substr(semicolon + 1, comma - semicolon - 1)) != "base64")
      throw Exception("invalid embedded data container format - currently only \"base64\" supported");
    ABuffer.URI.clear();
    const std::string_view payload = AText.substr(comma + 1);
    const uint64_t decoded = payload.size() / 4 * 3;
    AllocateForData(
        decoded, [&] { TNetEncoding::Base64String.DecodeTo(payload, ABuffer.Decoded); },
        [&] { return Format("its buffer in a data uri of %d bytes", int64_t(decoded)); });
    ABuffer.Data = ABuffer.Decoded.data();
    ABuffer.Size = ABuffer.Decoded.size();
  }

  // The first ADeclared bytes of the file AURI names; a file that holds fewer is refused.
  void ReadBufferFile(const std::string& AURI, uint64_t ADeclared, TGLTFBuffer& ABuffer)
  {
    // A package holds its models' textures, never their buffers.
    if (ReadsFromPackage(FModel))
      throw Exception(Format("buffer file \"%s\" not found in the package", ModelFileReference(AURI, "buffer")));
    const std::string path = ResolveModelFileReference(FModel.Filename, AURI, "buffer");
    if (!FileExists(path))
      throw Exception(Format("buffer file \"%s\" not found", path));
    ABuffer.URI = path;
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(file.Size(), 0));
    // The model and its buffer file, named both: a user may hold the model in one place and look at
    // the buffer in another.
    if (size < ADeclared)
      throw Exception(Format("\"%s\": its buffer file \"%s\" holds %d bytes, fewer than the %d its buffer declares",
                             FModel.Filename, path, int64_t(size), int64_t(ADeclared)));
    const size_t expected = static_cast<size_t>(ADeclared);
    ABuffer.Mapping = std::make_unique<TFileMapping>(file.Handle(), expected);
    if (ABuffer.Mapping->Data()) {
      ABuffer.Data = ABuffer.Mapping->Data();
      ABuffer.Size = ABuffer.Mapping->Size();
      return;
    }
    ABuffer.Mapping.reset();
    // A file the system cannot map is read, its declared bytes only: measured first.
    RefuseOversizedNamedFile("buffer file", path, expected);
    ABuffer.File = AllocateForData(
        expected, [&] { return std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(expected, 1)); },
        [&] { return Format("its buffer file \"%s\" of %d bytes", path, int64_t(ADeclared)); });
    size_t done = 0;
    while (done < expected) {
      const int64_t n = file.Read(ABuffer.File.get() + done, static_cast<int64_t>(expected - done));
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    ABuffer.Data = ABuffer.File.get();
    ABuffer.Size = done;
  }

  void LoadBufferViews()
  {
    const TJSONValue* views = RequiredArray("bufferViews", "bufferViews node not found");
    for (const TJSONValue& entry : views->GetArray()) {
      const TJSONValue& object = AsObject(entry);
      const TJSONValue* buffer = Member(object, "buffer");
      if (!IsNumber(buffer))
        throw Exception("\"buffer\" property not found or of invalid type");
      TGLTFBufferView view;
      view.Buffer = IndexOf(*buffer, FBuffers.size());
      view.ByteOffset = SizeMember(object, "byteOffset");
      view.ByteStride = SizeMember(object, "byteStride");
      const uint64_t size = FBuffers[view.Buffer].Size;
      const bool hasLength = IsNumber(Member(object, "byteLength"));
      view.ByteLength = hasLength ? SizeMember(object, "byteLength") : (view.ByteOffset <= size ? size - view.ByteOffset : 0);
      if (view.ByteOffset > size || view.ByteLength > size - view.ByteOffset)
        throw Exception(Format("invalid buffer access - buffer view #%d exceeds its buffer", int64_t(FViews.size())));
      FViews.push_back(view);
    }
  }

  void LoadAccessors()
  {
    const TJSONValue* accessors = RequiredArray("accessors", "accessor node not found");
    for (const TJSONValue& entry : accessors->GetArray()) {
      const TJSONValue& object = AsObject(entry);
      const TJSONValue* view = Member(object, "bufferView");
      if (!IsNumber(view))
        throw Exception("\"bufferView\" property not found or of invalid type");
      TGLTFAccessor accessor;
      accessor.View = IndexOf(*view, FViews.size());
      accessor.ByteOffset = SizeMember(object, "byteOffset");
      if (const TJSONValue* type = Member(object, "type"); type && type->IsString())
        accessor.Type = ParseGLTFDataType(Text(*type));
      if (const TJSONValue* component = Member(object, "componentType"); IsNumber(component))
        accessor.Component = GLTFComponentTypeFromCode(component->IsInt64() ? component->GetInt64() : 0);
      if (const TJSONValue* normalized = Member(object, "normalized"); normalized && normalized->IsBool())
        accessor.Normalized = normalized->GetBool();
      if (!IsNumber(Member(object, "count")))
        throw Exception("accessor \"count\" property not found");
      accessor.Count = SizeMember(object, "count");
      if (const TJSONValue* sparse = Member(object, "sparse"); sparse && sparse->IsObject())
        throw Exception("sparse accessor not supported");
      FAccessors.push_back(accessor);
    }
  }

  // The elements of accessor AIndex. The whole extent is checked against the view before anything
  // is read: offset + stride x (count - 1) + element size, in 64 bits with overflow refused.
  TElements Elements(size_t AIndex) const
  {
    const TGLTFAccessor& accessor = FAccessors[AIndex];
    const TGLTFBufferView& view = FViews[accessor.View];
    TElements result;
    result.ElementSize = size_t(accessor.ElementSize());
    result.Stride = view.ByteStride > 0 ? size_t(view.ByteStride) : result.ElementSize;
    result.Components = accessor.Components();
    result.Component = accessor.Component;
    result.Normalized = accessor.Normalized;
    if (accessor.Count > uint64_t(std::numeric_limits<int32_t>::max()) || view.ByteStride > 0xFFFFFFFFu)
      throw Exception("invalid buffer access - max. accessor size exceeded");
    result.Count = size_t(accessor.Count);
    if (result.Count == 0)
      return result;
    const uint64_t last = uint64_t(result.Stride) * (accessor.Count - 1); // below 2^63: both factors below 2^32
    const uint64_t extent = accessor.ByteOffset + last + result.ElementSize;
    if (extent < last || extent > view.ByteLength)
      throw Exception(Format("invalid buffer access - accessor #%d exceeds its buffer view", int64_t(AIndex)));
    result.Data = FBuffers[view.Buffer].Data + view.ByteOffset + accessor.ByteOffset;
    return result;
  }

  // The accessor named by a number member; EArgumentOutOfRangeException outside the list.
  size_t AccessorIndex(const TJSONValue& AValue) const { return IndexOf(AValue, FAccessors.size()); }

  // ---- scene and node tree ----

  void LoadScene()
  {
    const TJSONValue* scenes = ArrayMember(FRoot, "scenes");
    if (!scenes)
      throw Exception("scenes node not found");
    const TJSONValue* selected = Member(FRoot, "scene");
    const size_t sceneIndex = IsNumber(selected) ? IndexOf(*selected, scenes->Size()) : IndexOf(TJSONValue(0), scenes->Size());
    const TJSONValue& scene = AsObject((*scenes)[rapidjson::SizeType(sceneIndex)]);
    FNodesJSON = ArrayMember(FRoot, "nodes");
    if (!FNodesJSON)
      throw Exception("nodes node not found");
    FTreeOf.assign(FNodesJSON->Size(), -1);
    FTree.clear();
    FTree.emplace_back();
    FTree[0].Name = "Scene";
    const TJSONValue* roots = Member(scene, "nodes");
    if (!roots || !roots->IsArray())
      throw Exception("scene nodes not found");
    for (const TJSONValue& root : roots->GetArray())
      if (root.IsNumber())
        CreateNode(IndexOf(root, FNodesJSON->Size()), 0);
    // Parents come before their children in the tree, so one pass gives every global matrix.
    for (size_t i = 1; i < FTree.size(); ++i) {
      TNode& node = FTree[i];
      node.Global = node.Parent > 0 ? node.Local() * FTree[size_t(node.Parent)].Global : node.Local();
    }
  }

  void CreateNode(size_t AIndex, int32_t AParent)
  {
    if (FTreeOf[AIndex] >= 0) {
      // Either an ancestor (the graph loops) or a node a second parent lists.
      for (int32_t at = AParent; at > 0; at = FTree[size_t(at)].Parent)
        if (FTree[size_t(at)].Index == int32_t(AIndex))
          throw Exception(Format("invalid node tree - node #%d is its own ancestor", int64_t(AIndex)));
      throw Exception(Format("invalid node tree - node #%d has more than one parent", int64_t(AIndex)));
    }
    const int32_t depth = FTree[size_t(AParent)].Depth + 1;
    if (depth > MaxNodeDepth)
      throw Exception(Format("invalid node tree - nodes nested deeper than %d levels", MaxNodeDepth));
    const TJSONValue& json = AsObject((*FNodesJSON)[rapidjson::SizeType(AIndex)]);
    TNode node;
    node.Index = int32_t(AIndex);
    node.Parent = AParent;
    node.Depth = depth;
    const TJSONValue* name = Member(json, "name");
    node.Name = name && name->IsString() ? Text(*name) : Format("%s_Node%d", FModel.Id.str(), int64_t(AIndex));
    const TJSONValue* mesh = Member(json, "mesh");
    const TJSONValue* skin = Member(json, "skin");
    const TJSONValue* camera = Member(json, "camera");
    node.MeshIndex = IsNumber(mesh) ? IntOf(*mesh) : -1;
    node.SkinIndex = IsNumber(skin) ? IntOf(*skin) : -1;
    const int32_t cameraIndex = IsNumber(camera) ? IntOf(*camera) : -1;
    if (node.MeshIndex >= 0)
      node.Kind = node.SkinIndex >= 0 ? TNodeKind::SkinMesh : TNodeKind::Mesh;
    else
      node.Kind = cameraIndex >= 0 ? TNodeKind::Camera : TNodeKind::Joint;
    // A transform number past the Single range (1e39) or not finite would turn every point of the
    // node into infinities and NaNs, and a model file cannot keep them: the node is refused.
    const auto finite = [&](std::span<const float> AValues, const char* AMember) {
      for (const float value : AValues)
        if (!std::isfinite(value))
          throw Exception(Format("node \"%s\": \"%s\" holds a number that is not finite or beyond the single range",
                                 QuoteFileText(node.Name), AMember));
    };
    if (const TJSONValue* matrix = Member(json, "matrix"); matrix && matrix->IsArray()) {
      const auto v = ReadNumbers<16>(*matrix);
      finite(v, "matrix");
      node.Matrix = TMatrix3D::Create(std::span<const float, 16>(v));
    } else {
      if (const TJSONValue* t = Member(json, "translation"); t && t->IsArray()) {
        const auto v = ReadNumbers<3>(*t);
        finite(v, "translation");
        node.Translation = TPoint3D{v[0], v[1], v[2]};
        node.IsSeparated = true;
      }
      if (const TJSONValue* r = Member(json, "rotation"); r && r->IsArray()) {
        const auto v = ReadNumbers<4>(*r);
        finite(v, "rotation");
        node.Rotation = TQuaternion3D(v[0], v[1], v[2], v[3]);
        node.IsSeparated = true;
      }
      if (const TJSONValue* s = Member(json, "scale"); s && s->IsArray()) {
        const auto v = ReadNumbers<3>(*s);
        finite(v, "scale");
        node.Scale = TPoint3D{v[0], v[1], v[2]};
        node.IsSeparated = true;
      }
    }
    const int32_t at = int32_t(FTree.size());
    FTree.push_back(std::move(node));
    FTree[size_t(AParent)].Children.push_back(at);
    FTreeOf[AIndex] = at;
    if (const TJSONValue* children = ArrayMember(json, "children"))
      for (const TJSONValue& child : children->GetArray())
        if (child.IsNumber())
          CreateNode(IndexOf(child, FNodesJSON->Size()), at);
  }

  // The tree entry of a document node, or none when the selected scene does not reach it.
  const TNode* NodeOf(int64_t AIndex) const
  {
    if (AIndex < 0 || size_t(AIndex) >= FTreeOf.size() || FTreeOf[size_t(AIndex)] < 0)
      return nullptr;
    return &FTree[size_t(FTreeOf[size_t(AIndex)])];
  }

  // ---- meshes ----

  void BuildMeshes()
  {
    const TJSONValue* meshes = ArrayMember(FRoot, "meshes");
    FMeshesJSON = meshes;
    FOrderedMeshes.assign(meshes ? meshes->Size() : 0, nullptr);
    ToMesh(0, &FModel);
  }

  void ToMesh(int32_t ANode, TMeshDef* AParent)
  {
    const TNode& node = FTree[size_t(ANode)];
    TMeshDef* parent = AParent;
    if (node.IsMesh())
      parent = BuildMeshNode(ANode, AParent);
    for (const int32_t child : FTree[size_t(ANode)].Children)
      ToMesh(child, parent);
  }

  // The mesh of a node, under the mesh of its nearest mesh ancestor (or the model). Its own
  // transformation leads from that ancestor to the node: the product of the locals in between,
  // so nodes without mesh between two mesh nodes are neither lost nor applied twice.
  TMeshDef* BuildMeshNode(int32_t ANode, TMeshDef* AParent)
  {
    const TNode& node = FTree[size_t(ANode)];
    auto owned = std::make_unique<TMeshDef>(AParent);
    TMeshDef* mesh = owned.get();
    if (!node.Name.empty()) {
      mesh->Id = node.Name;
    } else {
      const int32_t count = AParent->Meshes() ? int32_t(AParent->Meshes()->size()) : 0;
      mesh->Id = Format("%s_Mesh_%d", AParent->Id.str(), int64_t(count + 1));
    }
    TMatrix3D transform = node.Local();
    for (int32_t at = node.Parent; at > 0 && !FTree[size_t(at)].IsMesh(); at = FTree[size_t(at)].Parent)
      transform = transform * FTree[size_t(at)].Local();
    mesh->Transform = transform;
    AParent->AddMesh(std::move(owned));
    const TJSONValue* json = nullptr;
    if (!FMeshesJSON)
      throw Exception("meshes node not found");
    if (node.MeshIndex >= 0 && size_t(node.MeshIndex) < FMeshesJSON->Size())
      json = &(*FMeshesJSON)[rapidjson::SizeType(node.MeshIndex)];
    if (!json)
      throw Exception(Format("mesh not found at index #%d", int64_t(node.MeshIndex)));
    AsObject(*json);
    FOrderedMeshes[size_t(node.MeshIndex)] = mesh;
    const TJSONValue* primitives = Member(*json, "primitives");
    if (!primitives || !primitives->IsArray())
      throw Exception("primitives not found or not valid array");
    const bool separate = primitives->Size() > 1;
    for (const TJSONValue& primitive : primitives->GetArray())
      BuildPrimitive(*mesh, AsObject(primitive), separate);
    return mesh;
  }

  // The accessor of an attribute with the component types it may have; the attribute's count must
  // match the positions'.
  TElements Attribute(const TJSONValue& AAttributes, const std::string& AName, size_t APositions,
                      bool (*AAccepts)(const TElements&), const std::string& AMessage, bool& APresent) const
  {
    const TJSONValue* index = Member(AAttributes, AName);
    APresent = IsNumber(index);
    if (!APresent)
      return {};
    TElements elements = Elements(AccessorIndex(*index));
    if (!AAccepts(elements))
      throw Exception(AMessage);
    if (APositions != size_t(-1) && elements.Count != APositions)
      throw Exception(Format("attribute \"%s\" holds %d elements, POSITION %d", AName, int64_t(elements.Count), int64_t(APositions)));
    return elements;
  }

  static bool FloatOnly(const TElements& AElements) { return AElements.Component == TGLTFComponentType::ctFloat; }
  static bool FloatOrNormalized(const TElements& AElements)
  {
    return AElements.Component == TGLTFComponentType::ctFloat || IsNormalizedInteger(AElements);
  }
  static bool JointNumbers(const TElements& AElements)
  {
    return AElements.Component == TGLTFComponentType::ctUShort || AElements.Component == TGLTFComponentType::ctUByte;
  }

  void BuildPrimitive(TMeshDef& AMesh, const TJSONValue& APrimitive, bool ASeparate)
  {
    const TJSONValue* modeValue = Member(APrimitive, "mode");
    const int32_t mode = IsNumber(modeValue) ? IntOf(*modeValue) : 4;
    switch (mode) {
    case 4: break;
    case 0: throw Exception("point primitives not supported");
    case 1: throw Exception("line primitives not supported");
    case 2: throw Exception("line_loop primitives not supported");
    case 3: throw Exception("line_strip primitives not supported");
    case 5: throw Exception("triangle_strip primitives not supported");
    case 6: throw Exception("triangle_fan primitives not supported");
    default: throw Exception("unsupported rendering mode, only triangles allowed");
    }
    TMeshDef* target = &AMesh;
    if (ASeparate) {
      const int32_t count = AMesh.Meshes() ? int32_t(AMesh.Meshes()->size()) : 0;
      auto sub = std::make_unique<TMeshDef>(&AMesh);
      sub->Id = Format("%s_%d", AMesh.Id.str(), int64_t(count));
      target = AMesh.AddMesh(std::move(sub));
    }
    const TJSONValue* attributes = Member(APrimitive, "attributes");
    if (!attributes || !attributes->IsObject())
      throw Exception("missing \"attributes\" property in primitive");

    TPrimitiveData data;
    bool present = false;
    const TElements positions =
        Attribute(*attributes, "POSITION", size_t(-1), FloatOnly, "position attribute component type not supported", present);
    const size_t count = present ? positions.Count : 0;
    data.Count = count;
    if (present)
      data.Positions = positions;
    const TElements normals =
        Attribute(*attributes, "NORMAL", count, FloatOnly, "normal attribute component type not supported", present);
    if (present)
      data.Normals = normals;
    const TElements tangents =
        Attribute(*attributes, "TANGENT", count, FloatOnly, "tangent attribute component type not supported", present);
    if (present)
      data.Tangents = tangents;
    // The vertices refer to every texture and colour set up to the first one missing.
    for (int set = 0; set < 4; ++set) {
      const TElements uv = Attribute(*attributes, Format("TEXCOORD_%d", set), count, FloatOrNormalized,
                                     Format("TEXCOORD_%d attribute component type not supported - FLOAT expected", set), present);
      if (present) {
        data.TexCoords[size_t(set)] = uv;
        if (data.TextureSets == set)
          ++data.TextureSets;
      }
      const TElements color = Attribute(*attributes, Format("COLOR_%d", set), count, FloatOrNormalized,
                                        Format("COLOR_%d attribute component type not supported - FLOAT expected", set), present);
      if (present) {
        data.Colors[size_t(set)] = color;
        if (data.ColorSets == set)
          ++data.ColorSets;
      }
    }
    // Skinning data: the first set serves the skins (see PostLinkSkins); further sets are checked.
    for (int set = 0; set < 4; ++set) {
      const TElements joints = Attribute(*attributes, Format("JOINTS_%d", set), count, JointNumbers,
                                         Format("unexpected component type for joints_%d data", set), present);
      if (present && set == 0) {
        TSkinVertices& skin = FSkinVertices[target];
        skin.Joints = ReadUInts(joints, 4);
        skin.HasJoints = true;
      }
      const TElements weights = Attribute(*attributes, Format("WEIGHTS_%d", set), count, FloatOrNormalized,
                                          Format("unexpected component type for weights_%d data", set), present);
      if (present && set == 0) {
        TSkinVertices& skin = FSkinVertices[target];
        skin.Weights = ReadFloats(weights, 4);
        skin.HasWeights = true;
      }
    }

    const TJSONValue* indices = Member(APrimitive, "indices");
    if (!IsNumber(indices))
      throw Exception("missing \"indices\" property in primitive");
    const TElements indexElements = Elements(AccessorIndex(*indices));
    if (indexElements.Component != TGLTFComponentType::ctUShort && indexElements.Component != TGLTFComponentType::ctUInt &&
        indexElements.Component != TGLTFComponentType::ctUByte)
      throw Exception("unexpected index array component type");

    const TJSONValue* materialIndex = Member(APrimitive, "material");
    TMaterialDef* material = IsNumber(materialIndex) ? GetMaterialByIndex(IntOf(*materialIndex)) : FEmptyMaterial;
    auto reference = std::make_unique<TMaterialRefDef>();
    reference->Id = material->Id.str();
    reference->Reference = material;
    target->SetMaterial(std::move(reference));
    if (IsNumber(materialIndex) && FDoubleSided[size_t(IntOf(*materialIndex))])
      target->SetFaceOrientation(TFaceOrientation::TwoFace);

    FillMesh(*target, data, indexElements);
  }

  // A primitive's vertices are unique by construction (one index names the same element of every
  // attribute), so they go into the mesh's buffers as they are, without the de-duplication the
  // vertex cache would do over a million corners. Only the vertices the triangles use are kept,
  // in their order; when that drops any, the mesh's vertex index map leads from the glTF vertex
  // numbers (which the skins use) to the kept ones. Every complete triple of indices is a
  // triangle, wound as the vertex cache winds it (T0, T2, T1).
  //
  // The buffers are made once at their size, not zeroed (every byte is written here), and handed
  // to the mesh. The triangles are copied as they are while their indices are checked; only when
  // some vertex is unused are they renumbered afterwards, which real files hardly ever need.
  //
  // On a large primitive the triangles are copied on a thread of their own while the vertices
  // are written on the guess that every one is used: the two passes share nothing, and each is
  // bound by the memory it writes rather than by computing. Should the guess fail the vertices
  // are written again, gathered.
  static void FillMesh(TMeshDef& AMesh, const TPrimitiveData& AData, const TElements& AIndices)
  {
    const size_t triangles = AIndices.Count / 3;
    if (triangles == 0)
      return;
    if (AData.Count > size_t(std::numeric_limits<int32_t>::max()) || triangles > size_t(std::numeric_limits<int32_t>::max() / 3))
      throw Exception("invalid buffer access - max. accessor size exceeded");
    TIndexBuffer indices = TIndexBuffer::ForOverwrite(int32_t(3 * triangles), TIndexFormat::UInt32);
    uint32_t* const out = reinterpret_cast<uint32_t*>(indices.Buffer());
    // One entry past the vertices stands for every index outside them, so the copy needs no test
    // per index; the first such index is looked for only when there is one.
    std::vector<uint8_t> usedVertices(AData.Count + 1, 0);
    const auto copyTriangles = [&AIndices, triangles, &AData, &usedVertices, out] {
      switch (AIndices.Component) {
      case TGLTFComponentType::ctUByte: CopyTriangles<uint8_t>(AIndices, triangles, AData.Count, usedVertices.data(), out); break;
      case TGLTFComponentType::ctUShort: CopyTriangles<uint16_t>(AIndices, triangles, AData.Count, usedVertices.data(), out); break;
      default: CopyTriangles<uint32_t>(AIndices, triangles, AData.Count, usedVertices.data(), out); break;
      }
    };

    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    const int textureSets = std::max(AData.TextureSets, 1);
    for (int t = 0; t < textureSets; ++t)
      format.Include(TexCoordFormat(t));
    for (int c = 0; c < AData.ColorSets; ++c)
      format.Include(ColorFFormat(c));
    // The box is gathered on the way when the mesh's transformation is exactly the identity (a
    // node without one); otherwise the mesh computes it.
    static const TMatrix3D identityMatrix = TMatrix3D::Identity();
    const bool gatherBounds = std::memcmp(&AMesh.Transform, &identityMatrix, sizeof(TMatrix3D)) == 0;
    TPositionBounds bounds;
    // AUsed vertices written, each from ASources when given.
    const auto writeVertices = [&](size_t AUsed, const uint32_t* ASources) {
      TVertexBuffer vertices = TVertexBuffer::ForOverwrite(format, int32_t(AUsed));
      const TMemberFills fills(vertices, AData, textureSets);
      bounds = TPositionBounds();
      if (ASources)
        InterleaveVertices<true>(vertices, fills.Members(), ASources, gatherBounds ? &bounds : nullptr);
      else
        InterleaveVertices<false>(vertices, fills.Members(), nullptr, gatherBounds ? &bounds : nullptr);
      return vertices;
    };

    TVertexBuffer vertices(format);
    bool guessed = false;
    if (3 * triangles >= ParallelIndexCount) {
      // Joined when the scope is left, also by an exception: the copy writes into this scope's buffers.
      std::jthread copier;
      try {
        copier = std::jthread(copyTriangles);
      } catch (const std::system_error&) {
        copyTriangles(); // no thread to be had: one after the other
      }
      vertices = writeVertices(AData.Count, nullptr);
      guessed = true;
    } else {
      copyTriangles();
    }
    if (usedVertices[AData.Count])
      RaiseIndexOutside(AIndices, 3 * triangles, AData.Count);
    usedVertices.pop_back();
    const size_t used = size_t(std::count(usedVertices.begin(), usedVertices.end(), uint8_t(1)));
    const bool identity = used == AData.Count;
    std::vector<uint32_t> sources; // the glTF vertex of each kept one
    std::vector<int32_t> kept;     // and the kept one of each glTF vertex (-1 for none)
    if (!identity) {
      kept.assign(AData.Count, -1);
      sources.reserve(used);
      for (size_t i = 0; i < AData.Count; ++i)
        if (usedVertices[i]) {
          kept[i] = int32_t(sources.size());
          sources.push_back(uint32_t(i));
        }
      for (size_t i = 0; i < 3 * triangles; ++i)
        out[i] = uint32_t(kept[out[i]]);
      vertices = writeVertices(used, sources.data());
    } else if (!guessed) {
      vertices = writeVertices(used, nullptr);
    }

    AMesh.CreateVertexSource(format);
    AMesh.SetVertices(std::move(vertices));
    AMesh.CreateIndexSource(TIndexFormat::UInt32);
    AMesh.SetIndices(std::move(indices));
    if (!identity) {
      TVertexIndexMap map;
      for (size_t i = 0; i < AData.Count; ++i)
        if (kept[i] >= 0)
          map.AddIndex(uint32_t(i), uint32_t(kept[i]));
      AMesh.AddVertexIndexMap(&map);
    }
    TBoundingBox box;
    if (gatherBounds && bounds.Result(box))
      AMesh.SetComputedBoundingBox(box);
    else
      AMesh.BoundingBoxChanged();
  }

  // The triangles of an index accessor of component type T into AOut as (T0, T2, T1), each index
  // marked in AUsed; an index outside the ACount vertices marks AUsed[ACount] instead.
  template <class T>
  static void CopyTriangles(const TElements& AIndices, size_t ATriangles, size_t ACount, uint8_t* AUsed, uint32_t* AOut)
  {
    const uint8_t* in = AIndices.Data;
    const size_t stride = AIndices.Stride;
    const uint32_t outside = uint32_t(ACount); // below 2^31, checked before
    const auto indexAt = [&](const uint8_t* AAt) {
      T value;
      std::memcpy(&value, AAt, sizeof(T));
      const uint32_t index = value;
      AUsed[std::min(index, outside)] = 1;
      return index;
    };
    for (size_t k = 0; k < ATriangles; ++k, AOut += 3, in += 3 * stride) {
      const uint32_t a = indexAt(in), b = indexAt(in + stride), c = indexAt(in + 2 * stride);
      AOut[0] = a;
      AOut[1] = c;
      AOut[2] = b;
    }
  }

  // The message for the first of the ACount indices that lies outside the vertices.
  [[noreturn]] static void RaiseIndexOutside(const TElements& AIndices, size_t ACount, size_t AVertices)
  {
    for (size_t i = 0; i < ACount; ++i) {
      const uint32_t index = ComponentToUInt(AIndices.At(i), AIndices.Component);
      if (index >= AVertices)
        throw Exception(Format("invalid index for vertex position coordinate: %d < %d", int64_t(index), int64_t(AVertices)));
    }
    throw Exception("invalid index for vertex position coordinate");
  }

  // ---- skins ----

  void LoadSkins()
  {
    const TJSONValue* skins = ArrayMember(FRoot, "skins");
    if (!skins)
      return;
    for (rapidjson::SizeType i = 0; i < skins->Size(); ++i) {
      const TJSONValue& json = AsObject((*skins)[i]);
      TSkinState state;
      const TJSONValue* name = Member(json, "name");
      const std::string skinId = name && name->IsString() ? Text(*name) : Format("%s_Skin%d", FModel.Id.str(), int64_t(i));
      state.Humanoid = FModel.AddHumanoid(std::make_unique<THumanoidDef>(&FModel));
      state.Humanoid->Id = Format("%s_Humanoid%d", FModel.Id.str(), int64_t(i));
      state.Controller = FModel.AddController(std::make_unique<TControllerDef>(&FModel));
      state.Controller->Id = Format("%s_Controller%d", state.Humanoid->Id.str(), int64_t(i));
      state.Humanoid->AddController(state.Controller);
      state.Skin = state.Controller->SetSkin(std::make_unique<TSkinDef>(state.Controller));
      state.Skin->Id = skinId;
      if (const TJSONValue* matrices = Member(json, "inverseBindMatrices"); IsNumber(matrices)) {
        const TElements elements = Elements(AccessorIndex(*matrices));
        if (elements.Component != TGLTFComponentType::ctFloat)
          throw Exception(Format("\"inverseBindMatrices\" accessor %d must hold FLOAT values", IntOf(*matrices)));
        // glTF's column-major matrix, stored in order, is the row-vector matrix of the framework.
        const std::vector<float> values = ReadFloats(elements, 16);
        state.Skin->BindPoses.resize(elements.Count);
        for (size_t m = 0; m < elements.Count; ++m)
          state.Skin->BindPoses[m] = TMatrix3D::Create(std::span<const float, 16>(values.data() + 16 * m, 16));
      }
      if (const TJSONValue* joints = ArrayMember(json, "joints")) {
        std::unordered_set<int32_t> seen;
        for (const TJSONValue& joint : joints->GetArray()) {
          const int32_t node = IntOf(joint);
          if (!seen.insert(node).second)
            throw Exception(Format("joint node #%d listed twice in skin \"%s\"", int64_t(node), skinId));
          state.JointNodes.push_back(node);
        }
      }
      const TJSONValue* skeleton = Member(json, "skeleton");
      state.SkeletonNode = IsNumber(skeleton) ? IntOf(*skeleton) : CommonRoot(state.JointNodes);
      FSkins.push_back(std::move(state));
    }
  }

  // The document node below which all the skin's joints lie (one of them when it is their common
  // ancestor); -1 when they share none but the scene.
  int32_t CommonRoot(const std::vector<int32_t>& AJoints) const
  {
    int32_t common = -1;
    for (const int32_t joint : AJoints) {
      const TNode* node = NodeOf(joint);
      if (!node)
        continue;
      int32_t at = FTreeOf[size_t(joint)];
      if (common < 0) {
        common = at;
        continue;
      }
      int32_t other = common;
      while (FTree[size_t(at)].Depth > FTree[size_t(other)].Depth)
        at = FTree[size_t(at)].Parent;
      while (FTree[size_t(other)].Depth > FTree[size_t(at)].Depth)
        other = FTree[size_t(other)].Parent;
      while (at != other) {
        at = FTree[size_t(at)].Parent;
        other = FTree[size_t(other)].Parent;
      }
      common = at;
    }
    return common > 0 ? FTree[size_t(common)].Index : -1;
  }

  void BuildJoints()
  {
    for (TSkinState& skin : FSkins) {
      std::unordered_set<int32_t> listed(skin.JointNodes.begin(), skin.JointNodes.end());
      WalkJoints(0, skin, listed, nullptr);
    }
  }

  // The skeleton root starts the humanoid's tree; every listed joint below it hangs under the
  // nearest joint above it. A listed joint with no joint above fails.
  void WalkJoints(int32_t ANode, TSkinState& ASkin, const std::unordered_set<int32_t>& AListed, TJointDef* AParent)
  {
    const TNode& node = FTree[size_t(ANode)];
    TJointDef* made = nullptr;
    if (node.Kind == TNodeKind::Joint) {
      if (node.Index == ASkin.SkeletonNode) {
        auto joint = NewJoint(ASkin, node, nullptr);
        made = ASkin.Humanoid->SetRoot(std::move(joint));
        ASkin.Skin->BindShapeMatrix = node.Parent > 0 ? FTree[size_t(node.Parent)].Global : TMatrix3D::Identity();
      } else if (AListed.contains(node.Index)) {
        if (!AParent)
          throw Exception("invalid node tree - parent joint not set");
        made = AParent->AddJoint(NewJoint(ASkin, node, AParent));
        if (!made)
          throw Exception(Format("invalid node tree - two joints named \"%s\" under one parent", node.Name));
      }
      if (made) {
        ASkin.JointOf[node.Index] = made;
        FLatestJoint[node.Index] = made;
      }
    }
    for (const int32_t child : FTree[size_t(ANode)].Children)
      WalkJoints(child, ASkin, AListed, made);
  }

  static std::unique_ptr<TJointDef> NewJoint(TSkinState& ASkin, const TNode& ANode, TJointDef* AParent)
  {
    auto joint = std::make_unique<TJointDef>(ASkin.Humanoid);
    joint->Id = ANode.Name;
    joint->SetParent(AParent);
    joint->Transform = ANode.Local();
    return joint;
  }

  void PostLinkSkins()
  {
    for (size_t i = 1; i < FTree.size(); ++i) {
      const TNode& node = FTree[i];
      if (node.Kind != TNodeKind::SkinMesh)
        continue;
      if (size_t(node.SkinIndex) >= FSkins.size())
        RaiseOutOfRange();
      if (node.MeshIndex < 0 || size_t(node.MeshIndex) >= FOrderedMeshes.size())
        throw Exception("failed to post-link mesh-skin-node - invalid mesh index");
      TMeshDef* mesh = FOrderedMeshes[size_t(node.MeshIndex)];
      if (!mesh)
        throw Exception("mesh not found - possibly invalid mesh index");
      FSkins[size_t(node.SkinIndex)].Skin->SetMesh(mesh);
    }
    for (TSkinState& skin : FSkins) {
      try {
        LinkJoints(skin);
      } catch (const std::bad_alloc&) {
        throw; // the import's own verdict, naming the file
      } catch (const std::exception& e) {
        throw Exception(std::string("failed to link joints to skin - ") + e.what());
      }
    }
  }

  // Links the joints in the order of "joints", so that a joint's position in the skin is the
  // number the vertices and the inverse bind matrices use for it; then lists the skeleton root.
  void LinkJoints(TSkinState& ASkin)
  {
    std::vector<TJointRefDef*> references;
    references.reserve(ASkin.JointNodes.size());
    for (const int32_t index : ASkin.JointNodes) {
      const TNode* node = NodeOf(index);
      if (!node || node->Kind != TNodeKind::Joint)
        throw Exception("node is not a joint-node");
      const auto found = ASkin.JointOf.find(index);
      if (found == ASkin.JointOf.end())
        throw Exception("joint node do not built a joint def already");
      TJointRefDef* reference = ASkin.Skin->LinkJoint(found->second);
      const size_t position = references.size();
      if (position < ASkin.Skin->BindPoses.size())
        reference->SetInvBindMatrix(ASkin.Skin->BindPoses[position]);
      references.push_back(reference);
    }
    if (TJointDef* root = ASkin.Humanoid->Root()) {
      if (TJointRefDef* linked = ASkin.Skin->GetJointRef(root))
        ASkin.Skin->AddSkeletonReference(linked);
      else
        ASkin.Skin->AddSkeleton(std::make_unique<TJointRefDef>(root, ASkin.Controller, true));
    }
    try {
      AssignVertices(ASkin, references);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw Exception(std::string("failed to get affected vertices and weights - ") + e.what());
    }
  }

  // Every vertex of the skin's mesh goes to the joints its four slots name (a joint named twice
  // counts once, with its first weight), in one pass over the vertices.
  void AssignVertices(TSkinState& ASkin, const std::vector<TJointRefDef*>& AReferences)
  {
    if (AReferences.empty())
      return;
    TMeshDef* mesh = ASkin.Skin->Mesh();
    if (!mesh)
      throw Exception("mesh not found");
    const auto found = FSkinVertices.find(mesh);
    if (found == FSkinVertices.end() || !found->second.HasJoints || !found->second.HasWeights)
      RaiseOutOfRange();
    const TSkinVertices& data = found->second;
    for (TJointRefDef* reference : AReferences) {
      reference->Indices.clear();
      reference->Weights.clear();
    }
    const size_t vertices = std::min(data.Joints.size(), data.Weights.size()) / 4;
    for (size_t j = 0; j < vertices; ++j) {
      const uint32_t* named = &data.Joints[4 * j];
      for (int k = 0; k < 4; ++k) {
        const uint32_t joint = named[k];
        if (joint >= AReferences.size() || std::find(named, named + k, joint) != named + k)
          continue;
        AReferences[joint]->Indices.push_back(int32_t(j));
        AReferences[joint]->Weights.push_back(data.Weights[4 * j + size_t(k)]);
      }
    }
  }

  // ---- animations ----

  void LoadAnimations()
  {
    const TJSONValue* animations = ArrayMember(FRoot, "animations");
    if (!animations)
      return;
    for (const TJSONValue& animation : animations->GetArray())
      LoadAnimation(AsObject(animation));
  }

  enum class TSamplerKind : uint8_t { Linear, Step, CubicSpline };

  void LoadAnimation(const TJSONValue& AJSON)
  {
    const TJSONValue* channels = Member(AJSON, "channels");
    if (!channels || !channels->IsArray())
      throw Exception("missing channel list in animation");
    const TJSONValue* samplers = Member(AJSON, "samplers");
    if (!samplers || !samplers->IsArray())
      throw Exception("missing sampler list in animation");
    TAnimationDef* animation = FModel.AddAnimation(std::make_unique<TAnimationDef>(&FModel));
    animation->Id = Format("%s_anim%d", FModel.Id.str(), int64_t(FModel.Animations()->size()));
    std::unordered_map<int32_t, TAnimationStageDef*> stages;
    for (const TJSONValue& channelValue : channels->GetArray()) {
      const TJSONValue& channel = AsObject(channelValue);
      const TJSONValue* target = Member(channel, "target");
      if (!target || !target->IsObject())
        throw Exception("invalid channel target object");
      const TJSONValue* nodeValue = Member(*target, "node");
      if (!nodeValue)
        continue;
      if (!nodeValue->IsNumber())
        throw Exception("invalid node index for channel target");
      const int32_t nodeIndex = IntOf(*nodeValue);
      const TNode* node = NodeOf(nodeIndex);
      if (!node || node->Kind != TNodeKind::Joint)
        throw Exception("invalid target node - joint node expected");
      TAnimationStageDef*& stage = stages[nodeIndex];
      if (!stage) {
        auto made = std::make_unique<TAnimationStageDef>(animation);
        made->Id = Format("%s_Stage%d", animation->Id.str(), int64_t(nodeIndex));
        stage = animation->AddStage(std::move(made));
        const auto joint = FLatestJoint.find(nodeIndex);
        stage->SetReference(joint != FLatestJoint.end() ? joint->second : nullptr);
      }
      const TJSONValue* pathValue = Member(*target, "path");
      if (!pathValue || !pathValue->IsString())
        throw Exception("invalid channel target path");
      const std::string path = MapTargetPath(Text(*pathValue));
      const TJSONValue* samplerValue = Member(channel, "sampler");
      if (!IsNumber(samplerValue))
        throw Exception("invalid channel sampler index");
      const TJSONValue& sampler = AsObject((*samplers)[rapidjson::SizeType(IndexOf(*samplerValue, samplers->Size()))]);
      AddTrack(*stage, sampler, path, node->Name);
    }
    for (const auto& [nodeIndex, stage] : stages)
      AddRestTracks(*stage, *NodeOf(nodeIndex));
    animation->UnifyInterpolators(TUnifyInterpolatorOptions(), {});
  }

  // A channel gives the node's translation, rotation or scale as they are, not relative to its rest
  // pose; what no channel animates keeps the rest value. So the stage is merged absolutely, with a
  // constant track for every part the channels leave out.
  static void AddRestTracks(TAnimationStageDef& AStage, const TNode& ANode)
  {
    bool hasPosition = false, hasRotation = false, hasScale = false;
    // The constant tracks take the key times of the longest track, so that the merge, which samples
    // by key number, keeps every key of it.
    std::vector<float> times{0, 1};
    for (const auto& track : AStage.Interpolators()) {
      const auto& interpolator = static_cast<const TCustomInterpolatorDef&>(*track);
      hasPosition |= interpolator.Path == "Position.Point";
      hasRotation |= interpolator.Path == "Quaternion";
      hasScale |= interpolator.Path == "Scale.Point";
      if (size_t(interpolator.KeyCount()) > times.size() || times.size() == 2) {
        std::vector<float> own;
        if (const auto* points = dynamic_cast<const TPoint3DInterpolatorDef*>(&interpolator))
          for (const auto& key : points->Keys())
            own.push_back(key.Key);
        else if (const auto* rotations = dynamic_cast<const TQuaternion3DInterpolatorDef*>(&interpolator))
          for (const auto& key : rotations->Keys())
            own.push_back(key.Key);
        if (own.size() >= times.size())
          times = std::move(own);
      }
    }
    TPoint3D translation = ANode.Translation;
    TQuaternion3D rotation = ANode.Rotation;
    TPoint3D scale = ANode.Scale;
    if (!ANode.IsSeparated) {
      const TMatrix3D& m = ANode.Matrix;
      translation = TPoint3D{m.m41, m.m42, m.m43};
      scale = TPoint3D{std::hypot(m.m11, m.m12, m.m13), std::hypot(m.m21, m.m22, m.m23), std::hypot(m.m31, m.m32, m.m33)};
      TMatrix3D unscaled = m;
      for (int row = 0; row < 3; ++row) {
        const float length = row == 0 ? scale.X : row == 1 ? scale.Y : scale.Z;
        for (int column = 0; column < 3 && length > 0; ++column)
          unscaled(row, column) /= length;
      }
      rotation = TQuaternion3D::Create(unscaled);
    }
    const auto constant = [&](auto track, const auto& AValue, const char* APath) {
      for (const float time : times)
        track->AddKey(time, AValue, TInterpolationType::Linear);
      track->Path = APath;
      track->Duration = 0;
      AStage.AddInterpolator(std::move(track));
    };
    if (!hasPosition)
      constant(std::make_unique<TPoint3DInterpolatorDef>(&AStage), translation, "Position.Point");
    if (!hasRotation)
      constant(std::make_unique<TQuaternion3DInterpolatorDef>(&AStage), rotation, "Quaternion");
    if (!hasScale)
      constant(std::make_unique<TPoint3DInterpolatorDef>(&AStage), scale, "Scale.Point");
    AStage.KeyUnifyAbsolute = true;
  }

  static std::string MapTargetPath(const std::string& APath)
  {
    const std::string upper = UpperCase(APath);
    if (upper == "TRANSLATION")
      return "Position.Point";
    if (upper == "SCALE")
      return "Scale.Point";
    if (upper == "ROTATION")
      return "Quaternion";
    if (upper == "WEIGHTS")
      throw Exception("interpolation target path \"weights\" not supported in Quelmar3D");
    throw Exception(Format("unknown interpolation target path \"%s\"", QuoteFileText(APath)));
  }

  void AddTrack(TAnimationStageDef& AStage, const TJSONValue& ASampler, const std::string& APath,
                const std::string& ANodeName)
  {
    const TJSONValue* input = Member(ASampler, "input");
    if (!IsNumber(input))
      throw Exception("invalid sampler input index");
    const TElements times = Elements(AccessorIndex(*input));
    if (times.Component != TGLTFComponentType::ctFloat)
      throw Exception("invalid \"input\" accessor type");
    const TJSONValue* output = Member(ASampler, "output");
    if (!IsNumber(output))
      throw Exception("invalid sampler output index");
    const size_t outputIndex = AccessorIndex(*output);
    const TGLTFDataType outputType = FAccessors[outputIndex].Type;
    if (outputType != TGLTFDataType::dtVec3 && outputType != TGLTFDataType::dtVec4)
      throw Exception("invalid \"output\" accessor type - invalid datatype");
    const TElements values = Elements(outputIndex);
    if (values.Component != TGLTFComponentType::ctFloat)
      throw Exception("unsupported sampler value component type");
    TSamplerKind kind = TSamplerKind::Linear;
    if (const TJSONValue* interpolation = Member(ASampler, "interpolation"); interpolation && interpolation->IsString()) {
      const std::string name = UpperCase(Text(*interpolation));
      if (name == "STEP")
        kind = TSamplerKind::Step;
      else if (name == "CUBICSPLINE")
        kind = TSamplerKind::CubicSpline;
    }

    std::vector<float> keyTimes = ReadFloats(times, 1);
    if (keyTimes.empty())
      throw Exception("invalid \"input\" accessor - animation sampler without key times");
    // Key times become fractions of the duration; a track of duration 0 (a single pose) keeps
    // its times as they are.
    const float duration = keyTimes.back();
    if (duration > 0)
      for (float& time : keyTimes)
        time /= duration;

    const int width = outputType == TGLTFDataType::dtVec3 ? 3 : 4;
    std::vector<float> flat = ReadFloats(values, width);
    // A cubic spline stores in-tangent, value and out-tangent per key; the keys carry the values.
    if (kind == TSamplerKind::CubicSpline) {
      std::vector<float> middle;
      for (size_t k = 0; (3 * k + 1) * size_t(width) + size_t(width) <= flat.size(); ++k)
        middle.insert(middle.end(), flat.begin() + std::ptrdiff_t((3 * k + 1) * size_t(width)),
                      flat.begin() + std::ptrdiff_t((3 * k + 2) * size_t(width)));
      flat = std::move(middle);
    }
    for (const std::vector<float>* numbers : {&keyTimes, &flat})
      if (!std::all_of(numbers->begin(), numbers->end(), [](float v) { return std::isfinite(v); }))
        throw Exception(Format("node \"%s\": an animation key holds a number that is not finite",
                               QuoteFileText(ANodeName)));
    const size_t valueCount = flat.size() / size_t(width);
    if (valueCount == 0)
      throw Exception("failed to add multiple interpolator keys - array length differs");
    // Every key time gets its value (the last one repeated when the output is short).
    std::vector<size_t> valueOf(keyTimes.size());
    for (size_t k = 0; k < keyTimes.size(); ++k)
      valueOf[k] = std::min(k, valueCount - 1);
    // A step holds each value until the next key: a second key at that key's time still carries
    // the previous value, so the blend between them never starts before the time is reached.
    if (kind == TSamplerKind::Step && keyTimes.size() > 1) {
      std::vector<float> heldTimes;
      std::vector<size_t> heldValues;
      for (size_t k = 0; k < keyTimes.size(); ++k) {
        if (k > 0) {
          heldTimes.push_back(keyTimes[k]);
          heldValues.push_back(valueOf[k - 1]);
        }
        heldTimes.push_back(keyTimes[k]);
        heldValues.push_back(valueOf[k]);
      }
      keyTimes = std::move(heldTimes);
      valueOf = std::move(heldValues);
    }

    std::unique_ptr<TCustomInterpolatorDef> track;
    if (width == 3) {
      auto points = std::make_unique<TPoint3DInterpolatorDef>(&AStage);
      points->ReserveKeys(keyTimes.size());
      for (size_t k = 0; k < keyTimes.size(); ++k) {
        const float* v = &flat[valueOf[k] * 3];
        points->AddKey(keyTimes[k], TPoint3D{v[0], v[1], v[2]}, TInterpolationType::Linear);
      }
      track = std::move(points);
    } else {
      auto rotations = std::make_unique<TQuaternion3DInterpolatorDef>(&AStage);
      rotations->ReserveKeys(keyTimes.size());
      for (size_t k = 0; k < keyTimes.size(); ++k) {
        const float* v = &flat[valueOf[k] * 4];
        rotations->AddKey(keyTimes[k], TQuaternion3D(v[0], v[1], v[2], v[3]), TInterpolationType::Linear);
      }
      track = std::move(rotations);
    }
    track->Path = APath;
    track->Duration = duration;
    TCustomDef* added = AStage.AddInterpolator(std::move(track));
    added->Id = Format("%s_Inter%d", AStage.Id.str(), int64_t(AStage.Interpolators().size()));
  }

  TGLTFModel& FModel;
  const TJSONValue& FRoot;
  std::vector<TTextureEntry> FImages; // in a package with its asset already
  size_t FSamplerCount = 0;
  std::vector<TTextureEntry> FTextures;
  TMaterialDef* FEmptyMaterial = nullptr;
  std::vector<TMaterialDef*> FMaterials;
  std::vector<bool> FDoubleSided; // by material index
  std::vector<TGLTFBuffer> FBuffers;
  std::vector<TGLTFBufferView> FViews;
  std::vector<TGLTFAccessor> FAccessors;
  const TJSONValue* FNodesJSON = nullptr;
  const TJSONValue* FMeshesJSON = nullptr;
  std::vector<TNode> FTree;       // [0] is the scene
  std::vector<int32_t> FTreeOf;   // document node -> tree entry, -1 when not reached
  std::vector<TMeshDef*> FOrderedMeshes;
  std::unordered_map<const TMeshDef*, TSkinVertices> FSkinVertices;
  std::vector<TSkinState> FSkins;
  std::unordered_map<int32_t, TJointDef*> FLatestJoint; // node -> the joint the last skin built for it
};

} // namespace

// ---- TGLTFModel ---------------------------------------------------------------------------------

TGLTFModel::TGLTFModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TGLTFModel::~TGLTFModel() = default;

void TGLTFModel::LoadFromFile(const std::string& AFileName)
{
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream, AFileName);
}

void TGLTFModel::LoadFromStream(TStream& AStream, const std::string& APath)
{
  TModelJSONText text;
  TJSONDocument document;
  ReadModelJSONDocument(AStream, text, document, Format("failed to read gltf json file \"%s\"", APath));
  LoadFromDocument(document, APath);
}

void TGLTFModel::LoadFromDocument(const TJSONValue& ARoot, const std::string& APath)
{
  Filename = APath;
  TGLTFReader reader(*this, AsObject(ARoot));
  reader.Build();
}
