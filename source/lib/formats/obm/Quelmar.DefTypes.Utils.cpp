/*
 * Converts model data between text and memory, and finds the files a model refers to. Writers join
 * numbers through one formatter, while parsers cut the text into pieces first and convert each
 * piece afterwards. The piece rules differ: fixed-size values split at commas or blanks, StrTo
 * arrays at blanks only, and the Parse functions at any run of control characters and blanks. Most
 * StrTo parsers replace an unreadable piece by zero, so later values keep their positions. File
 * lookup turns a name into candidate paths and prefers an exact spelling over one in another case.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/Components.h"
#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

namespace {

// The zeros after the point fix the number of decimals: 1.5 is written as "1.5000000" for
// coordinates and as "1.5000" for colours.
constexpr std::string_view PointPattern = "0.0000000";
constexpr std::string_view ColorPattern = "0.0000";

void AppendFormatted(std::string& AOut, std::string_view APattern, float AValue, char ASeparator, bool AFirst)
{
  if (!AFirst)
    AOut += ASeparator;
  AOut += FormatFloat(APattern, AValue);
}

std::string JoinFormatted(std::span<const float> AValues, std::string_view APattern, char ASeparator)
{
  std::string text;
  // An estimate for small numbers such as "-1.0000000" plus a separator; longer ones just make the
  // string grow.
  text.reserve(AValues.size() * 11);
  for (size_t i = 0; i < AValues.size(); ++i)
    AppendFormatted(text, APattern, AValues[i], ASeparator, i == 0);
  return text;
}

// The tokenising rule of the fixed-size parsers: pieces at every "," when the text holds one,
// else at every blank; trimmed; empty pieces take no position. Calls AOnPiece(position, piece)
// for at most AMaxPieces pieces.
template <typename TOnPiece>
void ForEachFixedPiece(std::string_view AText, int AMaxPieces, TOnPiece&& AOnPiece)
{
  // Decided once for the whole text: in "1 2,3" the comma wins, so the pieces are "1 2" and "3".
  // An empty piece is skipped and does not stand for zero, so "1,,3" puts 3 at position 1.
  const char separator = AText.find(',') != std::string_view::npos ? ',' : ' ';
  int position = 0;
  size_t start = 0;
  while (start <= AText.size() && position < AMaxPieces) {
    size_t stop = AText.find(separator, start);
    if (stop == std::string_view::npos)
      stop = AText.size();
    const std::string_view piece = TrimView(AText.substr(start, stop - start));
    if (!piece.empty())
      AOnPiece(position++, piece);
    // When no separator is left, stop is the text's size, so start moves past it and the loop
    // ends.
    start = stop + 1;
  }
}

// Up to ACount numbers of a fixed-size value into AValues (zero-filled by the caller).
int ParseFixedFloats(std::string_view AText, float* AValues, int ACount)
{
  int taken = 0;
  ForEachFixedPiece(AText, ACount, [&](int APosition, std::string_view APiece) {
    float value;
    // An unreadable piece still takes its position as 0, so "1 x 3" gives 1, 0, 3 and counts as
    // three numbers. Callers use the count to tell a missing number from a zero.
    AValues[APosition] = TryStrToFloat(APiece, value, InvariantFormatSettings) ? value : 0.0f;
    taken = APosition + 1;
  });
  return taken;
}

// The tokenising rule of the array parsers: pieces at blanks only, trimmed, empty ones skipped.
template <typename TOnPiece>
void ForEachBlankPiece(std::string_view AText, TOnPiece&& AOnPiece)
{
  // A tab or line break is not a separator here, so two numbers with only a line break between
  // them form one piece. ForEachToken further down does split there.
  size_t start = 0;
  while (start < AText.size()) {
    size_t stop = AText.find(' ', start);
    if (stop == std::string_view::npos)
      stop = AText.size();
    const std::string_view piece = TrimView(AText.substr(start, stop - start));
    if (!piece.empty())
      AOnPiece(piece);
    start = stop + 1;
  }
}

// The copy into the face's fixed array is unchecked, so the caller must pass at most
// TFaceIndex::MaxVertices indices. Any count other than 3 or 4, including 0, is marked as a
// polygon.
TFaceIndex MakeFace(std::span<const int32_t> AIndices)
{
  TFaceIndex face;
  face.Count = static_cast<uint16_t>(AIndices.size());
  face.Kind = AIndices.size() == 3   ? TFaceIndexKind::Triangle
              : AIndices.size() == 4 ? TFaceIndexKind::Quad
                                     : TFaceIndexKind::Polygon;
  std::copy(AIndices.begin(), AIndices.end(), face.Vertices);
  return face;
}

// The order is the bit order of the set: "Vertical" is bit 0 and "Horizontal" bit 1. Reordering
// the names would change what stored Bits mean.
constexpr std::string_view TextureFlippingNames[] = {"Vertical", "Horizontal"};

} // namespace

// ---- writers ----------------------------------------------------------------------------------

std::string Point3DToStr(const TPoint3D& AValue, char ASeparator)
{
  const float v[] = {AValue.X, AValue.Y, AValue.Z};
  return JoinFormatted(v, PointPattern, ASeparator);
}

std::string PointFToStr(const TPointF& AValue, char ASeparator)
{
  const float v[] = {AValue.X, AValue.Y};
  return JoinFormatted(v, PointPattern, ASeparator);
}

std::string Vector3DToStr(const TVector3D& AValue, char ASeparator)
{
  const float v[] = {AValue.X, AValue.Y, AValue.Z, AValue.W};
  return JoinFormatted(v, PointPattern, ASeparator);
}

std::string Quaternion3DToStr(const TQuaternion3D& AValue, char ASeparator)
{
  return Vector3DToStr(TVector3D(AValue.X, AValue.Y, AValue.Z, AValue.W), ASeparator);
}

std::string ColorFToStr(const TAlphaColorF& AValue, bool AWithAlpha, char ASeparator)
{
  const float v[] = {AValue.R, AValue.G, AValue.B, AValue.A};
  return JoinFormatted(std::span<const float>(v, AWithAlpha ? 4 : 3), ColorPattern, ASeparator);
}

// With a builder the matrix is appended to it, and the return value is a copy of the builder's
// whole text, not of the matrix alone.
std::string Matrix3DToStr(const TMatrix3D& AValue, std::string* ABuilder, char ASeparator)
{
  float v[16];
  for (int i = 0; i < 16; ++i)
    v[i] = AValue[i];
  std::string text = JoinFormatted(v, PointPattern, ASeparator);
  if (!ABuilder)
    return text;
  *ABuilder += text;
  return *ABuilder;
}

std::string SingleArrayToStr(std::span<const float> AValues, char ASeparator)
{
  return JoinFormatted(AValues, PointPattern, ASeparator);
}

std::string IntArrayToStr(std::span<const int32_t> AValues, char ASeparator)
{
  std::string text;
  text.reserve(AValues.size() * 6);
  // The longest value, "-2147483648", has 11 characters, so to_chars cannot run out of room and
  // its error code needs no check.
  char buf[16];
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0)
      text += ASeparator;
    text.append(buf, std::to_chars(buf, buf + sizeof buf, AValues[i]).ptr);
  }
  return text;
}

std::string Point3DArrayToStr(std::span<const TPoint3D> AValues, char ASeparator)
{
  std::string text;
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0)
      text += ASeparator;
    // The coordinates within a point are parted by a blank whatever ASeparator is; it stands only
    // between points.
    text += Point3DToStr(AValues[i], ' ');
  }
  return text;
}

std::string BytesToStr(const uint8_t* AData, int64_t ACount)
{
  std::string text;
  if (!AData || ACount < 1)
    return text;
  text.reserve(static_cast<size_t>(ACount) * 4);
  char buf[4];
  for (int64_t i = 0; i < ACount; ++i) {
    text.append(buf, std::to_chars(buf, buf + sizeof buf, AData[i]).ptr);
    // A blank follows the last byte too, so the bytes 1 and 255 give "1 255 ". The blank parsers
    // skip the empty rest.
    text += ' ';
  }
  return text;
}

// ---- parsers of fixed-size values -------------------------------------------------------------

TPoint3D StrToPoint3D(std::string_view AText)
{
  float v[3] = {};
  ParseFixedFloats(AText, v, 3);
  return {v[0], v[1], v[2]};
}

TPointF StrToPointF(std::string_view AText)
{
  float v[2] = {};
  ParseFixedFloats(AText, v, 2);
  return {v[0], v[1]};
}

TPoint StrToPoint(std::string_view AText)
{
  int32_t v[2] = {};
  ForEachFixedPiece(AText, 2, [&](int APosition, std::string_view APiece) {
    v[APosition] = StrToIntDef(APiece, 0);
  });
  return {v[0], v[1]};
}

TVector3D StrToVector3D(std::string_view AText)
{
  float v[4] = {};
  ParseFixedFloats(AText, v, 4);
  return TVector3D(v[0], v[1], v[2], v[3]);
}

TQuaternion3D StrToQuaternion3D(std::string_view AText)
{
  float v[4] = {};
  ParseFixedFloats(AText, v, 4);
  return TQuaternion3D(v[0], v[1], v[2], v[3]);
}

// Numbers missing from the text stay 0, and this includes alpha: "1 0 0" gives a red with alpha 0.
// StrToColorFSwapRB fills in 1 instead.
TAlphaColorF StrToColorF(std::string_view AText)
{
  float v[4] = {};
  ParseFixedFloats(AText, v, 4);
  return TAlphaColorF(v[0], v[1], v[2], v[3]);
}

TAlphaColorF StrToColorFSwapRB(std::string_view AText)
{
  float v[4] = {};
  // Alpha becomes opaque only when fewer than four pieces were found; a fourth piece that is 0 or
  // unreadable stays 0. "0.1 0.2 0.3" gives R 0.3, G 0.2, B 0.1 and A 1.
  if (ParseFixedFloats(AText, v, 4) < 4)
    v[3] = 1.0f;
  return TAlphaColorF(v[2], v[1], v[0], v[3]);
}

TMatrix3D StrToMatrix3D(std::string_view AText)
{
  // Splits at blanks only, unlike the other fixed-size values. Elements the text lacks keep their
  // identity value, and numbers after the sixteenth are ignored.
  const std::vector<float> values = StrToSingleArray(AText);
  TMatrix3D m = TMatrix3D::Identity();
  const size_t count = std::min<size_t>(values.size(), 16);
  for (size_t i = 0; i < count; ++i)
    m[static_cast<int>(i)] = values[i];
  return m;
}

// ---- numbers from files ------------------------------------------------------------------------

int32_t ClampToInt32(double AValue)
{
  // NaN must go first, because clamp would pass it through and converting it to an integer is
  // undefined. Other values are limited and then cut towards zero: 3e9 gives 2147483647 and -1.9
  // gives -1.
  if (std::isnan(AValue))
    return 0;
  return static_cast<int32_t>(std::clamp(AValue, -2147483648.0, 2147483647.0));
}

// ---- parsers of arrays ------------------------------------------------------------------------

std::vector<int32_t> StrToIntArray(std::string_view AText)
{
  std::vector<int32_t> result;
  ForEachBlankPiece(AText, [&](std::string_view APiece) { result.push_back(StrToIntDef(APiece, 0)); });
  return result;
}

std::vector<float> StrToSingleArray(std::string_view AText)
{
  std::vector<float> result;
  ForEachBlankPiece(AText, [&](std::string_view APiece) {
    float value;
    result.push_back(TryStrToFloat(APiece, value, InvariantFormatSettings) ? value : 0.0f);
  });
  return result;
}

void StrToByteArray(std::string_view AText, std::vector<uint8_t>& AResult)
{
  AResult.clear();
  ForEachBlankPiece(AText, [&](std::string_view APiece) {
    // Only the low eight bits are kept: 300 becomes 44 and -1 becomes 255.
    AResult.push_back(static_cast<uint8_t>(static_cast<uint32_t>(StrToIntDef(APiece, 0)) & 0xFF));
  });
}

int64_t StrToByteBuffer(std::string_view AText, std::span<uint8_t> ATarget)
{
  int64_t count = 0;
  ForEachBlankPiece(AText, [&](std::string_view APiece) {
    // Pieces beyond the target are counted but not stored, so the result can exceed
    // ATarget.size(), which tells the caller that the text held more. With fewer pieces, the rest
    // of the target stays untouched.
    if (static_cast<uint64_t>(count) < ATarget.size())
      ATarget[static_cast<size_t>(count)] = static_cast<uint8_t>(static_cast<uint32_t>(StrToIntDef(APiece, 0)) & 0xFF);
    ++count;
  });
  return count;
}

std::vector<TPoint3D> StrToPoint3DArray(std::string_view AText)
{
  return SingleArrayToPoint3DArray(StrToSingleArray(AText));
}

std::vector<TVector3D> StrToVector3DArray(std::string_view AText)
{
  return SingleArrayToVector3DArray(StrToSingleArray(AText));
}

std::vector<TAlphaColorF> StrToColorFArray(std::string_view AText)
{
  return SingleArrayToColorFArray(StrToSingleArray(AText), 3);
}

std::vector<TPointF> StrToPointFArray(std::string_view AText)
{
  return SingleArrayToPointFArray(StrToSingleArray(AText));
}

std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view AText)
{
  const std::vector<float> values = StrToSingleArray(AText);
  // Sixteen values make one matrix; an incomplete group at the end is dropped.
  std::vector<TMatrix3D> result(values.size() / 16);
  for (size_t g = 0; g < result.size(); ++g)
    for (int k = 0; k < 16; ++k)
      result[g][(k % 4) * 4 + k / 4] = values[g * 16 + k];
  return result;
}

std::vector<TFaceIndex> StrToFaceIndexArray(std::string_view AText, bool ATriangles)
{
  const std::vector<int32_t> indices = StrToIntArray(AText);
  // The two forms read the same numbers differently: as triangles every three indices make a face
  // and -1 has no special meaning, otherwise -1 ends a face.
  return ATriangles ? IntArrayToTriangleFaceIndexArray(indices) : IntArrayToFaceIndexArray(indices);
}

// ---- conversions of Single arrays -------------------------------------------------------------

std::vector<TPoint3D> SingleArrayToPoint3DArray(std::span<const float> AValues)
{
  // The division drops an incomplete point at the end: 7 values give 2 points. The conversions to
  // vectors, texture points and colours round down in the same way.
  std::vector<TPoint3D> result(AValues.size() / 3);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = {AValues[i * 3], AValues[i * 3 + 1], AValues[i * 3 + 2]};
  return result;
}

std::vector<TVector3D> SingleArrayToVector3DArray(std::span<const float> AValues)
{
  std::vector<TVector3D> result(AValues.size() / 4);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = TVector3D(AValues[i * 4], AValues[i * 4 + 1], AValues[i * 4 + 2], AValues[i * 4 + 3]);
  return result;
}

std::vector<TPointF> SingleArrayToPointFArray(std::span<const float> AValues)
{
  std::vector<TPointF> result(AValues.size() / 2);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = {AValues[i * 2], AValues[i * 2 + 1]};
  return result;
}

std::vector<TAlphaColorF> SingleArrayToColorFArray(std::span<const float> AValues, int AElements)
{
  // An unsupported element count raises an error only when there is enough data to fill one such
  // colour. With AElements 5, four values give an empty result and five values throw.
  if (AElements != 3 && AElements != 4) {
    if (AElements > 0 && AValues.size() < static_cast<size_t>(AElements))
      return {};
    if (AValues.empty())
      return {};
    throw Exception("invalid color elements size (only 3 or 4 allowed");
  }
  const size_t n = static_cast<size_t>(AElements);
  std::vector<TAlphaColorF> result(AValues.size() / n);
  for (size_t i = 0; i < result.size(); ++i) {
    const float* c = &AValues[i * n];
    result[i] = TAlphaColorF(c[0], c[1], c[2], n == 4 ? c[3] : 1.0f);
  }
  return result;
}

float SingleArrayLast(std::span<const float> AValues)
{
  if (AValues.empty())
    throw EArgumentOutOfRangeException("Argument out of range");
  return AValues.back();
}

std::vector<float> SingleArrayDivideByLast(std::span<const float> AValues)
{
  std::vector<float> result(AValues.size());
  if (AValues.empty())
    return result;
  // The reciprocal is rounded to Single before it is used, so a result can differ in its last bit
  // from a direct division. A last value of 0 makes the reciprocal infinite.
  const float reciprocal = static_cast<float>(1.0 / static_cast<double>(AValues.back()));
  for (size_t i = 0; i < AValues.size(); ++i)
    result[i] = AValues[i] * reciprocal;
  return result;
}

// ---- index lists ------------------------------------------------------------------------------

std::vector<TFaceIndex> IntArrayToFaceIndexArray(std::span<const int32_t> AValues)
{
  std::vector<TFaceIndex> result;
  size_t start = 0;
  while (start < AValues.size()) {
    size_t stop = start;
    // A face runs up to the next -1 or to the end of the list, so the final -1 may be missing. "0
    // 1 2 -1 3 4 5 6" gives a triangle and a quad, and two -1 in a row give a face with no
    // indices.
    while (stop < AValues.size() && AValues[stop] != -1)
      ++stop;
    const size_t count = stop - start;
    // A face has room for twelve indices; a longer polygon must not spill into its neighbours.
    if (count > static_cast<size_t>(TFaceIndex::MaxVertices))
      throw Exception(Format("invalid polygon size %d - max. vertex count of %d per polygon exceeded",
                             static_cast<int64_t>(count), TFaceIndex::MaxVertices));
    result.push_back(MakeFace(AValues.subspan(start, count)));
    start = stop + 1;
  }
  return result;
}

std::vector<TFaceIndex> IntArrayToTriangleFaceIndexArray(std::span<const int32_t> AValues)
{
  std::vector<TFaceIndex> result(AValues.size() / 3);
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = MakeFace(AValues.subspan(i * 3, 3));
  return result;
}

// ---- enumeration sets -------------------------------------------------------------------------

std::string EnumSetToStr(uint32_t ASet, std::span<const std::string_view> ANames)
{
  std::string text;
  // The limit of 32 matches the width of the set; shifting a 32-bit one any further would be
  // undefined.
  for (size_t i = 0; i < ANames.size() && i < 32; ++i) {
    if (!(ASet & (1u << i)))
      continue;
    if (!text.empty())
      text += ',';
    text += ANames[i];
  }
  return text;
}

uint32_t StrToEnumSet(std::string_view AText, std::span<const std::string_view> ANames)
{
  uint32_t set = 0;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t stop = AText.find(',', start);
    if (stop == std::string_view::npos)
      stop = AText.size();
    const std::string_view piece = AText.substr(start, stop - start);
    for (size_t i = 0; i < ANames.size() && i < 32; ++i)
      if (SameText(piece, ANames[i]))
        set |= 1u << i;
    start = stop + 1;
  }
  return set;
}

std::string TextureFlippingsToStr(TTextureFlippings AValue)
{
  return EnumSetToStr(AValue.Bits, TextureFlippingNames);
}

TTextureFlippings StrToTextureFlippings(std::string_view AText)
{
  TTextureFlippings result;
  result.Bits = static_cast<uint8_t>(StrToEnumSet(AText, TextureFlippingNames));
  return result;
}

std::string VertexFormatsToStr(TVertexFormats AValue)
{
  return EnumSetToStr(AValue.Bits(), VertexFormatNames);
}

TVertexFormats StrToVertexFormats(std::string_view AText)
{
  return TVertexFormats::FromBits(StrToEnumSet(AText, VertexFormatNames));
}

// ---- mesh data --------------------------------------------------------------------------------

void DirtyHackApplyMeshDataBuffers(TMeshData* AData, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices)
{
  if (!AData)
    return;
  // Vertices and indices are assigned in two calls, each passing null for the other buffer, so
  // either may be absent. A vertex error is wrapped twice and names both the step and this
  // function; an index error is wrapped once, after the vertex call has already completed.
  try {
    if (AVertices) {
      try {
        AData->AssignBuffers(AVertices, nullptr);
      } catch (const std::exception& e) {
        throw Exception(std::string("failed to copy vertex data to buffer: ") + e.what());
      }
    }
    // An index buffer of length 0 is treated like none and is not assigned.
    if (AIndices && AIndices->Length() > 0)
      AData->AssignBuffers(nullptr, AIndices);
  } catch (const std::exception& e) {
    throw Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + e.what());
  }
}

// ---- names and sizes --------------------------------------------------------------------------

std::string ToValidIdentifier(std::string_view AText)
{
  // Judged per UTF-16 unit, so a character beyond the basic plane becomes two underscores.
  const std::u16string units = Utf8ToUtf16(AText);
  std::string result;
  result.reserve(units.size() + 1);
  for (char16_t u : units) {
    // Only ASCII letters and digits are kept; an accented letter becomes an underscore.
    const bool keep = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
    result += keep ? static_cast<char>(u) : '_';
  }
  // An identifier must not start with a digit, so "2nd" becomes "_2nd"; the extra place in the
  // reserve above is for this. Empty text stays empty.
  if (!result.empty() && result[0] >= '0' && result[0] <= '9')
    result.insert(result.begin(), '_');
  return result;
}

namespace {

// Whether no component a name would clash with bears ACandidate: no global component, and none
// owned by AStart or any owner above it.
bool IsUniqueComponentName(TComponent* AStart, const std::string& ACandidate)
{
  if (FindGlobalComponent(ACandidate))
    return false;
  // With no start component only the global check above applies.
  for (TComponent* c = AStart; c; c = c->Owner())
    if (c->FindComponent(ACandidate))
      return false;
  return true;
}

} // namespace

std::string GetUniqueComponentName(TComponent* AOwner, std::string_view AName)
{
  std::string candidate = ToValidIdentifier(AName);
  // The suffix is appended to the last attempt and not counted up: after "Cube" come "Cube_1" and
  // "Cube_1_1". The name is only found here, not reserved, so a second call before it is used can
  // return the same one.
  while (!IsUniqueComponentName(AOwner, candidate))
    candidate += "_1";
  return candidate;
}

int64_t StringByteSize(std::string_view AText)
{
  // Counts two bytes per UTF-16 unit, without a terminator; a character outside the basic plane
  // takes two units and so four bytes.
  return static_cast<int64_t>(Utf16Length(AText)) * 2;
}

// ---- number lists -----------------------------------------------------------------------------

namespace {

constexpr bool IsTokenSeparator(char c)
{
  // Codes 1 to 32; a NUL belongs to its token.
  return static_cast<unsigned char>(c - 1) < 32;
}

constexpr bool IsDigit(char c)
{
  return static_cast<unsigned char>(c - '0') < 10;
}

// Checks the number grammar the platform's conversion accepts: [sign] digits [sep digits]
// [(E|e) [sign] digits], at least one mantissa digit, ASeparator as the only decimal point.
// Reports where the separator sits (or npos) and where the mantissa starts (after a '+').
bool IsNumberToken(std::string_view AToken, char ASeparator, size_t& ASeparatorAt, size_t& AStart)
{
  size_t i = 0;
  const size_t n = AToken.size();
  AStart = 0;
  ASeparatorAt = std::string_view::npos;
  if (i < n && (AToken[i] == '+' || AToken[i] == '-')) {
    // A '+' is left out of the number because from_chars does not accept one; a '-' stays in. For
    // "+1,5" AStart is 1 and ASeparatorAt is 2, both counted from the start of the token.
    if (AToken[i] == '+')
      AStart = 1;
    ++i;
  }
  size_t digits = 0;
  while (i < n && IsDigit(AToken[i]))
    ++i, ++digits;
  if (i < n && AToken[i] == ASeparator) {
    ASeparatorAt = i++;
    while (i < n && IsDigit(AToken[i]))
      ++i, ++digits;
  }
  // Digits on either side of the separator are enough, so "1." and ".5" pass while a lone "." or
  // "-" does not.
  if (digits == 0)
    return false;
  if (i < n && (AToken[i] == 'e' || AToken[i] == 'E')) {
    ++i;
    if (i < n && (AToken[i] == '+' || AToken[i] == '-'))
      ++i;
    size_t expDigits = 0;
    while (i < n && IsDigit(AToken[i]))
      ++i, ++expDigits;
    // An exponent mark needs digits after it: "1e" and "1e+" are not numbers.
    if (expDigits == 0)
      return false;
  }
  return i == n;
}

// A value beyond the double range: infinity for a positive exponent, zero for a negative one.
float OutOfRange(std::string_view AToken, bool ANegative)
{
  const size_t e = AToken.find_first_of("eE");
  const bool tiny = e != std::string_view::npos && e + 1 < AToken.size() && AToken[e + 1] == '-';
  const float magnitude = tiny ? 0.0f : INFINITY;
  return ANegative ? -magnitude : magnitude;
}

// ANumber is the form from_chars can read, without '+' and with '.' as the decimal point. AToken
// is the original text, used only to look up the sign of the exponent. "1e39" fits a double but
// not a Single and gives infinity, "1e-50" gives 0, and "1e400" fails both reads and goes to
// OutOfRange.
float ConvertNumber(std::string_view ANumber, std::string_view AToken)
{
  const char* first = ANumber.data();
  const char* last = first + ANumber.size();
  float f;
  const auto r = std::from_chars(first, last, f);
  if (r.ec == std::errc() && r.ptr == last)
    return f;
  // Beyond the Single range: go through double so that overflow gives infinity and underflow
  // the nearest Single (zero or a subnormal) rather than failing.
  double d;
  const auto rd = std::from_chars(first, last, d);
  const bool negative = !ANumber.empty() && ANumber[0] == '-';
  if (rd.ec != std::errc() || rd.ptr != last)
    return OutOfRange(AToken, negative);
  // Tested before the cast, since converting a double beyond the Single range is undefined.
  if (std::fabs(d) > FLT_MAX)
    return negative ? -INFINITY : INFINITY;
  return static_cast<float>(d);
}

float ConvertSingleToken(std::string_view AToken, char ASeparator)
{
  // Fast path: a token that starts like a number (after an optional '-') and that from_chars
  // reads whole is exactly a number of the grammar below; from_chars's own words (inf, nan)
  // start with a letter and never get here.
  const char* first = AToken.data();
  const char* last = first + AToken.size();
  // Reads the first character unchecked, so the token must not be empty; ParseSingleArray passes
  // only tokens of at least one character.
  const char* lead = first + (AToken[0] == '-' ? 1 : 0);
  if (lead < last && (IsDigit(*lead) || *lead == '.')) {
    float f;
    const auto r = std::from_chars(first, last, f);
    if (r.ec == std::errc() && r.ptr == last)
      return f;
  }
  size_t separatorAt, start;
  if (IsNumberToken(AToken, ASeparator, separatorAt, start)) {
    std::string_view number = AToken.substr(start);
    if (separatorAt == std::string_view::npos || ASeparator == '.')
      return ConvertNumber(number, AToken);
    // from_chars only knows '.': copy the token with its comma replaced.
    char local[64];
    std::string heap;
    char* buf = local;
    // Up to 64 characters are converted on the stack; only longer tokens need an allocation.
    if (number.size() > sizeof local) {
      heap.resize(number.size());
      buf = heap.data();
    }
    std::copy(number.begin(), number.end(), buf);
    // The separator's position counts from the start of the token, while the buffer begins after a
    // '+', hence the subtraction: for "+1,5" it is index 1.
    buf[separatorAt - start] = '.';
    return ConvertNumber(std::string_view(buf, number.size()), AToken);
  }
  // Only these exact lower-case words give a NaN; "nan" has the sign bit set and "-nan" has it
  // clear. Any other text that is no number becomes 0, so the result still has one value per
  // token.
  if (AToken == "nan")
    return std::bit_cast<float>(0xFFC00000u);
  if (AToken == "-nan")
    return std::bit_cast<float>(0x7FC00000u);
  return 0.0f;
}

template <typename TOnToken>
void ForEachToken(std::string_view AText, TOnToken&& AOnToken)
{
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (p < end) {
    while (p < end && IsTokenSeparator(*p))
      ++p;
    if (p == end)
      break;
    const char* start = p;
    while (p < end && !IsTokenSeparator(*p))
      ++p;
    AOnToken(std::string_view(start, static_cast<size_t>(p - start)));
  }
}

} // namespace

std::vector<float> ParseSingleArray(std::string_view AText)
{
  std::vector<float> result;
  result.reserve(AText.size() / 8 + 1);
  // The last "." or "," scanned decides the decimal separator. A token that holds a point has
  // set it itself, so the locale's separator, which would apply before any, never matters.
  char separator = '.';
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (p < end) {
    while (p < end && IsTokenSeparator(*p))
      ++p;
    if (p == end)
      break;
    const char* start = p;
    while (p < end && !IsTokenSeparator(*p)) {
      // Looked for during the scan, so a token is converted with the separator it contains itself:
      // "1,5 2.5" gives 1.5 and 2.5. Within one token the last mark counts, so "1.5,2" fits
      // neither form and gives 0.
      if (*p == '.' || *p == ',')
        separator = *p;
      ++p;
    }
    result.push_back(ConvertSingleToken(std::string_view(start, static_cast<size_t>(p - start)), separator));
  }
  return result;
}

std::vector<std::string> ParseStringArray(std::string_view AText)
{
  std::vector<std::string> result;
  ForEachToken(AText, [&](std::string_view AToken) { result.emplace_back(AToken); });
  return result;
}

std::vector<int32_t> ParseIntegerArray(std::string_view AText)
{
  std::vector<int32_t> result;
  result.reserve(AText.size() / 4 + 1);
  // StrToInt is given no fallback value here, unlike the StrToIntDef calls of StrToIntArray.
  ForEachToken(AText, [&](std::string_view AToken) { result.push_back(StrToInt(AToken)); });
  return result;
}

// ---- file lookup ------------------------------------------------------------------------------

namespace {

bool IsRegularFile(const std::filesystem::path& APath)
{
  // With an error code the check does not throw; a path that cannot be examined counts as no
  // regular file.
  std::error_code ec;
  return std::filesystem::is_regular_file(APath, ec);
}

} // namespace

bool ResolveFilePath(std::string_view ABasePath, std::string& APath)
{
  std::string path(APath);
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t cut = path.find_last_of("/:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string base(ABasePath);
  // The base is put in front as it is, so it must end with its own separator. With base "/m/" and
  // path "tex\a.png" the order is "tex/a.png", "/m/tex/a.png", "a.png", "/m/a.png".
  const std::string candidates[] = {path, base + path, name, base + name};

  // Every candidate is tried as spelled before ResolveRegularFile is asked about any, so an exact
  // match late in the list beats a looser one early in it.
  for (const std::string& candidate : candidates)
    if (!candidate.empty() && IsRegularFile(candidate)) {
      APath = candidate;
      return true;
    }
  for (const std::string& candidate : candidates) {
    if (candidate.empty())
      continue;
    std::string found = ResolveRegularFile(candidate);
    if (!found.empty()) {
      APath = std::move(found);
      return true;
    }
  }
  // Even on failure the caller's path changes: its backslashes have become slashes.
  APath = std::move(path);
  return false;
}

namespace fs = std::filesystem;

namespace {

// The paths below AFolder at which a file AName may be: the name as given when it stays inside
// the folder, and its bare file name when the name has folders or leads out; none for a name
// without a file name, or for one holding a NUL, which names no file: the system would read the
// name only up to it, so that another file than the one named would be taken.
std::vector<std::vector<std::string>> ModelFileCandidates(std::string_view AName)
{
  if (AName.find('\0') != std::string_view::npos)
    return {};
  std::string name = Trim(AName);
  std::replace(name.begin(), name.end(), '\\', '/');
  // A name written on another machine: absolute, on a drive or a share. Only its file name can be
  // beside the model.
  const bool absolute = (!name.empty() && name[0] == '/') ||
                        (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
  std::vector<std::string> parts;
  bool escapes = absolute;
  // Skips the drive letter and its colon, so they do not become part of the first folder name.
  size_t start = absolute && name[0] != '/' ? 2 : 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      // A ".." takes back the part before it; with none left the name leads out of the folder, and
      // escapes stays set whatever follows. "tex/../a.png" stays inside as "a.png", while
      // "../tex/a.png" is reduced to its file name.
      if (parts.empty())
        escapes = true;
      else
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::vector<std::vector<std::string>> candidates;
  if (parts.empty())
    return candidates;
  if (!escapes)
    candidates.push_back(parts);
  // A plain "a.png" is already the first candidate and is not added twice. "tex/a.png" gives both
  // "tex/a.png" and "a.png", whereas "C:\tex\a.png" gives only "a.png".
  if (escapes || parts.size() > 1)
    candidates.push_back({parts.back()});
  return candidates;
}

fs::path Joined(const fs::path& AFolder, const std::vector<std::string>& AParts)
{
  fs::path path = AFolder;
  for (const std::string& part : AParts)
    path /= part;
  return path;
}

} // namespace

std::string ModelFileName(std::string_view AName)
{
  const std::vector<std::vector<std::string>> candidates = ModelFileCandidates(AName);
  // The last candidate is always the shortest, and its last part is the bare file name:
  // "tex/a.png" gives "a.png". A name without candidates gives an empty string.
  return candidates.empty() ? std::string() : candidates.back().back();
}

std::string ResolveModelFile(std::string_view AFolder, std::string_view AName)
{
  return ResolveModelFile(AFolder, std::vector<std::string>{std::string(AName)});
}

namespace {

// The first regular file the candidates give, each tried as written before any in another case.
std::string ResolveCandidates(const std::vector<fs::path>& ACandidates)
{
  for (const fs::path& path : ACandidates)
    if (IsRegularFile(path))
      return path.string();
  for (const fs::path& path : ACandidates) {
    std::string found = ResolveRegularFile(path.string());
    if (!found.empty())
      return found;
  }
  // No file answers. Something else of such a name (a folder, a pipe a reader would wait on for
  // ever, a device) is refused as what it is, not passed over as missing.
  for (const fs::path& path : ACandidates) {
    std::string found = path.string();
    std::error_code ec;
    // The status is taken without following links, so a link whose target is gone still counts as
    // present. Only when nothing bears the exact name is one in another case searched for.
    if (!fs::exists(fs::symlink_status(path, ec)))
      found = FindPathIgnoringCase(found);
    if (!found.empty())
      RefuseIfNotRegularFile(found);
  }
  return {};
}

} // namespace

std::string ResolveModelFile(std::string_view AFolder, const std::vector<std::string>& ANames)
{
  const fs::path folder = fs::path(std::string(AFolder));
  std::vector<fs::path> candidates;
  // The candidates of all names form one list in the order given, so an earlier name has priority.
  // Within ResolveCandidates, however, a later name that matches exactly beats an earlier one that
  // matches only in another case.
  for (const std::string& name : ANames)
    for (const auto& parts : ModelFileCandidates(name))
      candidates.push_back(Joined(folder, parts));
  return ResolveCandidates(candidates);
}

std::string ResolveModelPath(const std::string& APath)
{
  // The path is used whole and is not reduced to a file name as names inside a model are. It goes
  // through the same steps, so another case is accepted here too.
  return NamesNoFile(APath) ? std::string() : ResolveCandidates({fs::path(APath)});
}
