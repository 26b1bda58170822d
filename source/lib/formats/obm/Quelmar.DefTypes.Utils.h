#pragma once
// Text forms of the values stored in model definitions (vectors, colours, matrices, index lists,
// enumeration sets), the number-list parsers of the text-based model readers, and a few naming
// helpers. Every number is written and read in the invariant en-US form, whatever the locale.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MeshData.h"
#include "platform/Types3D.h"

class TComponent;

// ---- records shared with the definitions ------------------------------------------------------

enum class TFaceIndexKind : uint8_t { Triangle = 0, Quad = 1, Polygon = 2 };

// One polygon of an indexed face list: Count indices in Vertices, the rest 0. The first three
// entries are the polygon's triangle, the first four its face.
struct TFaceIndex {
  static constexpr int MaxVertices = 12;

  uint16_t Count = 0;
  TFaceIndexKind Kind = TFaceIndexKind::Triangle;
  int32_t Vertices[MaxVertices] = {};
};

enum class TTextureFlipping : uint8_t { Vertical = 0, Horizontal = 1 };

// A set of texture flips.
struct TTextureFlippings {
  uint8_t Bits = 0;

  constexpr TTextureFlippings() = default;
  constexpr TTextureFlippings(std::initializer_list<TTextureFlipping> AMembers)
  {
    for (TTextureFlipping m : AMembers)
      Include(m);
  }
  constexpr bool Contains(TTextureFlipping AMember) const { return Bits & (1u << static_cast<unsigned>(AMember)); }
  constexpr void Include(TTextureFlipping AMember) { Bits |= static_cast<uint8_t>(1u << static_cast<unsigned>(AMember)); }
  constexpr void Exclude(TTextureFlipping AMember) { Bits &= static_cast<uint8_t>(~(1u << static_cast<unsigned>(AMember))); }
  constexpr bool IsEmpty() const { return Bits == 0; }
  friend constexpr bool operator==(const TTextureFlippings&, const TTextureFlippings&) = default;
};

// ---- writers ----------------------------------------------------------------------------------
// Numbers of points, vectors and matrices are formatted "0.0000000" (seven decimals), colours
// "0.0000"; the separator goes between the numbers (every caller in the system passes a blank).

std::string Point3DToStr(const TPoint3D& AValue, char ASeparator = ' ');
std::string PointFToStr(const TPointF& AValue, char ASeparator = ' ');
std::string Vector3DToStr(const TVector3D& AValue, char ASeparator = ' ');
// The imaginary part X, Y, Z, then the real part.
std::string Quaternion3DToStr(const TQuaternion3D& AValue, char ASeparator = ' ');
// R, G, B, and A when AWithAlpha.
std::string ColorFToStr(const TAlphaColorF& AValue, bool AWithAlpha = true, char ASeparator = ' ');
// The 16 entries row by row (m11, m12, ..., m44). With a builder the numbers are appended to it
// and the builder's whole text is returned.
std::string Matrix3DToStr(const TMatrix3D& AValue, std::string* ABuilder = nullptr, char ASeparator = ' ');
std::string SingleArrayToStr(std::span<const float> AValues, char ASeparator = ' ');
std::string IntArrayToStr(std::span<const int32_t> AValues, char ASeparator = ' ');
// Each point as Point3DToStr with a blank inside, the points joined by the separator.
std::string Point3DArrayToStr(std::span<const TPoint3D> AValues, char ASeparator = ' ');
// Each byte in decimal followed by one blank; empty for no data or a count below 1.
std::string BytesToStr(const uint8_t* AData, int64_t ACount);

// ---- numbers from files ------------------------------------------------------------------------

// A number from a file as a 32-bit integer: the fraction dropped, the range clamped, NaN as 0 (a
// conversion of a value outside the range would be undefined).
int32_t ClampToInt32(double AValue);

// ---- parsers of fixed-size values -------------------------------------------------------------
// The text is split at every "," when it holds one, else at every blank; pieces are trimmed and
// empty pieces skipped; a piece that is no number gives 0 but keeps its place; missing values 0.

TPoint3D StrToPoint3D(std::string_view AText);
TPointF StrToPointF(std::string_view AText);
TPoint StrToPoint(std::string_view AText);
TVector3D StrToVector3D(std::string_view AText);
TQuaternion3D StrToQuaternion3D(std::string_view AText);
TAlphaColorF StrToColorF(std::string_view AText);
// As StrToColorF, but A is 1 when missing, and red and blue are exchanged after parsing.
TAlphaColorF StrToColorFSwapRB(std::string_view AText);
// Row by row; the identity for a text without numbers. Entries the text does not reach keep the
// identity's values, so a short list never leaves a half-made matrix.
TMatrix3D StrToMatrix3D(std::string_view AText);

// ---- parsers of arrays ------------------------------------------------------------------------
// Split at blanks only (a comma is part of its piece); pieces trimmed, empty ones skipped,
// unparsable ones 0.

std::vector<int32_t> StrToIntArray(std::string_view AText);
std::vector<float> StrToSingleArray(std::string_view AText);
// Each piece as a 32-bit integer stored as its low 8 bits (256 -> 0, -1 -> 255).
void StrToByteArray(std::string_view AText, std::vector<uint8_t>& AResult);
// The same pieces written straight into ATarget from its start; pieces beyond its end are counted
// but not written. Returns the number of pieces.
int64_t StrToByteBuffer(std::string_view AText, std::span<uint8_t> ATarget);
std::vector<TPoint3D> StrToPoint3DArray(std::string_view AText);
std::vector<TVector3D> StrToVector3DArray(std::string_view AText);
// Three numbers per colour, alpha 1.
std::vector<TAlphaColorF> StrToColorFArray(std::string_view AText);
std::vector<TPointF> StrToPointFArray(std::string_view AText);
// One matrix per complete group of 16 numbers, each group read column by column.
std::vector<TMatrix3D> StrToMatrix3DArray(std::string_view AText);
std::vector<TFaceIndex> StrToFaceIndexArray(std::string_view AText, bool ATriangles);

// ---- conversions of Single arrays (a trailing incomplete group is ignored) --------------------

std::vector<TPoint3D> SingleArrayToPoint3DArray(std::span<const float> AValues);
std::vector<TVector3D> SingleArrayToVector3DArray(std::span<const float> AValues);
std::vector<TPointF> SingleArrayToPointFArray(std::span<const float> AValues);
// 3 elements per colour (alpha 1) or 4 (the fourth is alpha). Any other count raises
// "invalid color elements size (only 3 or 4 allowed" once a colour is to be built.
std::vector<TAlphaColorF> SingleArrayToColorFArray(std::span<const float> AValues, int AElements);
// The last element; EArgumentOutOfRangeException for an empty array.
float SingleArrayLast(std::span<const float> AValues);
// Each element times the reciprocal (rounded to Single) of the last one; empty for empty input.
std::vector<float> SingleArrayDivideByLast(std::span<const float> AValues);

// ---- index lists ------------------------------------------------------------------------------

// Faces separated by -1. A polygon of more than 12 indices raises
// "invalid polygon size %d - max. vertex count of %d per polygon exceeded".
std::vector<TFaceIndex> IntArrayToFaceIndexArray(std::span<const int32_t> AValues);
// One triangle per consecutive triple.
std::vector<TFaceIndex> IntArrayToTriangleFaceIndexArray(std::span<const int32_t> AValues);

// ---- enumeration sets -------------------------------------------------------------------------

// The names of the members present (bit n = member n of ANames), joined by "," in member order.
std::string EnumSetToStr(uint32_t ASet, std::span<const std::string_view> ANames);
// The members named by the comma-separated pieces (untrimmed, letter case ignored); unknown
// pieces are ignored.
uint32_t StrToEnumSet(std::string_view AText, std::span<const std::string_view> ANames);

std::string TextureFlippingsToStr(TTextureFlippings AValue);
TTextureFlippings StrToTextureFlippings(std::string_view AText);

// The vertex format members present, by their platform names in enumeration order, joined by ",".
std::string VertexFormatsToStr(TVertexFormats AValue);
TVertexFormats StrToVertexFormats(std::string_view AText);

// ---- mesh data --------------------------------------------------------------------------------

// Gives AData its own copies of the given buffers: the vertex buffer's format, length and data
// (when AVertices is given), and the index buffer's format and indices (when AIndices holds any).
// The given buffers stay the caller's and unchanged. Nothing happens without AData. Failures are
// raised again behind the prefix "DirtyHackApplyMeshDataBuffers() : ".
void DirtyHackApplyMeshDataBuffers(TMeshData* AData, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices);

// ---- names and sizes --------------------------------------------------------------------------

// Every UTF-16 unit outside A-Z, a-z, 0-9 and "_" becomes "_"; a leading digit gets "_" in front.
std::string ToValidIdentifier(std::string_view AText);
// ToValidIdentifier(AName), then "_1" appended until no component bears the name (see the
// uniqueness rule in the source).
std::string GetUniqueComponentName(TComponent* AOwner, std::string_view AName);
// Two bytes per UTF-16 unit.
int64_t StringByteSize(std::string_view AText);

// ---- number lists of the text-based readers ---------------------------------------------------
// Tokens are separated by runs of characters 1..32.

// Each token as a Single. The decimal separator is the last "." or "," scanned up to the token's
// end, so "1,5 2.5" gives 1.5 and 2.5. "nan" gives the NaN with bits FFC00000, "-nan" the one with
// bits 7FC00000, any other token that is no number 0.
std::vector<float> ParseSingleArray(std::string_view AText);
std::vector<std::string> ParseStringArray(std::string_view AText);
// Each token through StrToInt (decimal, or hex behind "$", "x", "X", "0x", "0X"); a token that is
// no integer raises EConvertError.
std::vector<int32_t> ParseIntegerArray(std::string_view AText);

// Finds a file a model refers to: the path as given, ABasePath followed by it, its bare file name,
// ABasePath followed by that name; when none is a regular file as written, the same names matched
// ignoring ASCII letter case (ResolveRegularFile). '\' is read as a folder delimiter. When one
// exists, APath becomes it and the result is true; otherwise APath becomes the path with '/'
// delimiters.
bool ResolveFilePath(std::string_view ABasePath, std::string& APath);

// Finds a file a model names (a texture, a material library) among the files beside it: AName is
// taken relative to AFolder (the model's folder, ending in '/' or empty for the working folder),
// with '\' read as a folder delimiter. The name never leads out of that folder: an absolute name, a
// drive letter or ".." that climbs above the folder fall back to the bare file name in the folder.
// When the exact name is missing, the folders and the file are looked up ignoring ASCII letter
// case (files written on Windows name their textures in any case). Empty when nothing answers;
// when only something other than a regular file does (a folder, a named pipe, a device, a socket),
// it is refused as what it is: EFOpenError "Cannot open file \"<path>\". Not a regular file (a
// folder)", and so on.
std::string ResolveModelFile(std::string_view AFolder, std::string_view AName);
// The same for several names that may stand for one file (a library named with or without its
// extension, a texture beside the model or in its "textures" folder): the first regular file any
// of them gives, and only then the refusal of what is no regular file.
std::string ResolveModelFile(std::string_view AFolder, const std::vector<std::string>& ANames);
// The file at APath, a path the reader has already placed under the model's folder, looked up as
// ResolveModelFile looks up each of its names: as written, else matched ignoring ASCII letter
// case; empty when nothing answers, refused as what it is when only something that is no regular
// file does. No other name is tried (not the bare file name).
std::string ResolveModelPath(const std::string& APath);
// The file name of a name a model gives a file by, as ResolveModelFile takes it: its last part, '\'
// read as a folder delimiter, the folders, a drive letter and "." and ".." steps left out; empty for
// a name that names no file (none left, or a NUL in it).
std::string ModelFileName(std::string_view AName);
