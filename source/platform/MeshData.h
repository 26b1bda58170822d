#pragma once
// The platform's mesh data: interleaved vertex buffers, index buffers and the mesh data that pairs
// them with face normals, normal and tangent generation, a cached bounding box and picking.
//
// Vertex layout. A vertex format is a set of the sixteen TVertexFormat members; a vertex holds the
// members present, in enumeration order, packed without padding:
//   Vertex 12, Normal 12, Color0..Color3 4 each, ColorF0..ColorF3 16 each, TexCoord0..TexCoord3 8 each,
//   BiNormal 12, Tangent 12 (bytes).
// Points are three floats, texture coordinates two, float colours R, G, B, A, and 32-bit colours a
// little-endian TAlphaColor (bytes B, G, R, A). So with Vertex in the format the position is always
// the first 12 bytes of a vertex, which the GPU upload, the frame cache and the picking hierarchy rely
// on.
//
// Accessors take a vertex or index position and raise EArgumentOutOfRangeException outside the
// buffer. An attribute the format lacks reads as zero and ignores writes, so generic code (normal
// generation, baking) can run over any format.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Types3D.h"

enum class TVertexFormat : uint8_t {
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent,
};
inline constexpr int VertexFormatCount = 16;

// The member names as the text forms spell them ("Vertex", "Normal", "Color0", ...).
inline constexpr std::string_view VertexFormatNames[VertexFormatCount] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",   "ColorF0", "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

// Size in bytes of one member in a vertex.
constexpr int32_t VertexFormatSize(TVertexFormat AFormat)
{
  constexpr int8_t sizes[VertexFormatCount] = {12, 12, 4, 4, 4, 4, 16, 16, 16, 16, 8, 8, 8, 8, 12, 12};
  return sizes[static_cast<int>(AFormat)];
}

// The member for colour or texture set AIndex (0..3).
constexpr TVertexFormat ColorFormat(int AIndex) { return TVertexFormat(int(TVertexFormat::Color0) + AIndex); }
constexpr TVertexFormat ColorFFormat(int AIndex) { return TVertexFormat(int(TVertexFormat::ColorF0) + AIndex); }
constexpr TVertexFormat TexCoordFormat(int AIndex) { return TVertexFormat(int(TVertexFormat::TexCoord0) + AIndex); }

// A set of vertex format members (bit n = member n).
class TVertexFormats {
public:
  constexpr TVertexFormats() = default;
  constexpr TVertexFormats(std::initializer_list<TVertexFormat> AMembers)
  {
    for (TVertexFormat m : AMembers)
      Include(m);
  }
  static constexpr TVertexFormats FromBits(uint32_t ABits)
  {
    TVertexFormats s;
    s.FBits = static_cast<uint16_t>(ABits);
    return s;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(TVertexFormat AMember) const { return (FBits >> static_cast<unsigned>(AMember)) & 1u; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr TVertexFormats& Include(TVertexFormat AMember)
  {
    FBits = static_cast<uint16_t>(FBits | (1u << static_cast<unsigned>(AMember)));
    return *this;
  }
  constexpr TVertexFormats& Exclude(TVertexFormat AMember)
  {
    FBits = static_cast<uint16_t>(FBits & ~(1u << static_cast<unsigned>(AMember)));
    return *this;
  }
  friend constexpr TVertexFormats operator|(TVertexFormats a, TVertexFormats b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr TVertexFormats operator&(TVertexFormats a, TVertexFormats b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr bool operator==(TVertexFormats, TVertexFormats) = default;

private:
  uint16_t FBits = 0;
};

enum class TIndexFormat : uint8_t { UInt16, UInt32 };

enum class TPrimitivesKind : uint8_t { Points, Lines, Triangles };

// How TMeshData::CalcSmoothNormals welds: Fastest smooths only across shared vertex indices;
// Default and Slowest also across vertices whose positions lie within the weld distance.
enum class TCalculateNormalMethod : uint8_t { Default, Fastest, Slowest };

namespace detail {
[[noreturn]] void RaiseMeshIndexOutOfRange(int64_t AIndex, int64_t ALength);

// The bytes of a vertex or index buffer: a growable array like std::vector<uint8_t>, except that
// growing can leave the new bytes unset. A reader that writes every byte of a mesh of tens of
// megabytes then does not pay for zeroing it first; every other path zeroes new bytes.
class TMeshBytes {
public:
  TMeshBytes() = default;
  TMeshBytes(const TMeshBytes& ASource) { *this = ASource; }
  TMeshBytes& operator=(const TMeshBytes& ASource);
  TMeshBytes(TMeshBytes&& ASource) noexcept { *this = std::move(ASource); }
  TMeshBytes& operator=(TMeshBytes&& ASource) noexcept
  {
    if (&ASource != this) {
      FData = std::move(ASource.FData);
      FSize = std::exchange(ASource.FSize, 0);
      FCapacity = std::exchange(ASource.FCapacity, 0);
    }
    return *this;
  }

  uint8_t* data() { return FData.get(); }
  const uint8_t* data() const { return FData.get(); }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  // Keeps the first bytes; new bytes are zero.
  void resize(size_t ASize) { Resize(ASize, true); }
  // Keeps the first bytes; new bytes are unset, for a caller that overwrites them all.
  void resize_for_overwrite(size_t ASize) { Resize(ASize, false); }
  // No bytes, the memory kept (as std::vector::clear).
  void clear() { FSize = 0; }

private:
  void Resize(size_t ASize, bool AZero);

  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};
} // namespace detail

// ------------------------------------------------------------------------------------ vertex buffer

class TVertexBuffer {
public:
  explicit TVertexBuffer(TVertexFormats AFormat, int32_t ALength = 0);
  // A buffer of ALength vertices whose bytes are unset: for a writer that fills every byte of every
  // vertex (absent attributes included) and would otherwise pay for zeroing them first. Negative
  // raises as SetLength.
  static TVertexBuffer ForOverwrite(TVertexFormats AFormat, int32_t ALength);
  // Copies are made on purpose only (Assign); a buffer moves without copying its vertices, and
  // the moved-from buffer keeps its format with no vertices.
  TVertexBuffer(const TVertexBuffer&) = delete;
  TVertexBuffer& operator=(const TVertexBuffer&) = delete;
  TVertexBuffer(TVertexBuffer&& ASource) noexcept;
  TVertexBuffer& operator=(TVertexBuffer&& ASource) noexcept;

  TVertexFormats Format() const { return FFormat; }
  bool HasFormat(TVertexFormat AMember) const { return FFormat.Contains(AMember); }
  // Changes the format keeping every member both formats hold; new members are zero.
  void SetFormat(TVertexFormats AFormat);
  // Offset of the member inside a vertex, -1 when the format lacks it.
  int32_t AttributeOffset(TVertexFormat AMember) const { return FOffsets[static_cast<int>(AMember)]; }

  int32_t Length() const { return FLength; }
  // Keeps the content of the vertices that remain; new vertices are zero. A negative length raises
  // EArgumentOutOfRangeException.
  void SetLength(int32_t ALength);
  int32_t VertexSize() const { return FVertexSize; }
  int64_t Size() const { return static_cast<int64_t>(FLength) * FVertexSize; }
  // The interleaved memory (nullptr while empty).
  uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
  uint8_t* VertexPtr(int32_t AIndex) { return FData.data() + CheckedOffset(AIndex); }
  const uint8_t* VertexPtr(int32_t AIndex) const { return FData.data() + CheckedOffset(AIndex); }

  // Format, length and content of ASource.
  void Assign(const TVertexBuffer& ASource);

  TPoint3D GetVertex(int32_t AIndex) const { return GetPoint(TVertexFormat::Vertex, AIndex); }
  void SetVertex(int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Vertex, AIndex, AValue); }
  TPoint3D GetNormal(int32_t AIndex) const { return GetPoint(TVertexFormat::Normal, AIndex); }
  void SetNormal(int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Normal, AIndex, AValue); }
  TPoint3D GetBiNormal(int32_t AIndex) const { return GetPoint(TVertexFormat::BiNormal, AIndex); }
  void SetBiNormal(int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::BiNormal, AIndex, AValue); }
  TPoint3D GetTangent(int32_t AIndex) const { return GetPoint(TVertexFormat::Tangent, AIndex); }
  void SetTangent(int32_t AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Tangent, AIndex, AValue); }

  // Texture set ASet (0..3; another set reads zero and ignores writes).
  TPointF GetTexCoord(int ASet, int32_t AIndex) const;
  void SetTexCoord(int ASet, int32_t AIndex, const TPointF& AValue);

  // Colour channel ASet (0..3). The float colour ColorF<ASet> is used when the format holds it, the
  // 32-bit Color<ASet> otherwise: a 32-bit colour written to a float channel becomes each byte / 255,
  // a float colour written to a 32-bit channel each component clamped, times 255, rounded.
  TAlphaColor GetColor(int ASet, int32_t AIndex) const;
  void SetColor(int ASet, int32_t AIndex, TAlphaColor AValue);
  TAlphaColorF GetColorF(int ASet, int32_t AIndex) const;
  void SetColorF(int ASet, int32_t AIndex, const TAlphaColorF& AValue);

private:
  size_t CheckedOffset(int32_t AIndex) const
  {
    if (static_cast<uint32_t>(AIndex) >= static_cast<uint32_t>(FLength))
      detail::RaiseMeshIndexOutOfRange(AIndex, FLength);
    return static_cast<size_t>(AIndex) * static_cast<size_t>(FVertexSize);
  }
  TPoint3D GetPoint(TVertexFormat AMember, int32_t AIndex) const
  {
    const size_t at = CheckedOffset(AIndex);
    const int32_t offset = FOffsets[static_cast<int>(AMember)];
    TPoint3D p;
    if (offset >= 0)
      std::memcpy(&p, FData.data() + at + offset, sizeof p);
    return p;
  }
  void SetPoint(TVertexFormat AMember, int32_t AIndex, const TPoint3D& AValue)
  {
    const size_t at = CheckedOffset(AIndex);
    const int32_t offset = FOffsets[static_cast<int>(AMember)];
    if (offset >= 0)
      std::memcpy(FData.data() + at + offset, &AValue, sizeof AValue);
  }
  void Layout();

  TVertexFormats FFormat;
  int32_t FLength = 0;
  int32_t FVertexSize = 0;
  int16_t FOffsets[VertexFormatCount] = {};
  detail::TMeshBytes FData;
};

// ------------------------------------------------------------------------------------- index buffer

class TIndexBuffer {
public:
  explicit TIndexBuffer(int32_t ALength = 0, TIndexFormat AFormat = TIndexFormat::UInt32);
  // ALength indices whose bytes are unset, for a writer that sets every one (see
  // TVertexBuffer::ForOverwrite).
  static TIndexBuffer ForOverwrite(int32_t ALength, TIndexFormat AFormat = TIndexFormat::UInt32);
  // As vertex buffers: copies by Assign only, moves without copying (the moved-from buffer keeps
  // its format with no indices).
  TIndexBuffer(const TIndexBuffer&) = delete;
  TIndexBuffer& operator=(const TIndexBuffer&) = delete;
  TIndexBuffer(TIndexBuffer&& ASource) noexcept;
  TIndexBuffer& operator=(TIndexBuffer&& ASource) noexcept;

  TIndexFormat Format() const { return FFormat; }
  // Converts the content; indices keep their low 16 bits when narrowed.
  void SetFormat(TIndexFormat AFormat);
  int32_t IndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
  int32_t Length() const { return FLength; }
  // Keeps the content of the indices that remain; new indices are 0. Negative raises.
  void SetLength(int32_t ALength);
  int64_t Size() const { return static_cast<int64_t>(FLength) * IndexSize(); }
  uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }

  uint32_t GetIndex(int32_t AIndex) const
  {
    Check(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
      uint16_t v;
      std::memcpy(&v, FData.data() + size_t(AIndex) * 2, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, FData.data() + size_t(AIndex) * 4, 4);
    return v;
  }
  // The 16-bit format stores the low 16 bits.
  void SetIndex(int32_t AIndex, uint32_t AValue)
  {
    Check(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
      const uint16_t v = static_cast<uint16_t>(AValue);
      std::memcpy(FData.data() + size_t(AIndex) * 2, &v, 2);
    } else {
      std::memcpy(FData.data() + size_t(AIndex) * 4, &AValue, 4);
    }
  }

  // Format, length and content of ASource.
  void Assign(const TIndexBuffer& ASource);

private:
  void Check(int32_t AIndex) const
  {
    if (static_cast<uint32_t>(AIndex) >= static_cast<uint32_t>(FLength))
      detail::RaiseMeshIndexOutOfRange(AIndex, FLength);
  }

  TIndexFormat FFormat;
  int32_t FLength = 0;
  detail::TMeshBytes FData;
};

// ------------------------------------------------------------------ geometry shared by mesh kinds

// One normal per triangle (a, b, c) of AIndices, N = normalised ((Pb - Pa) x (Pb - Pc)), into
// ANormals; with APropagateToVertices each is also written to the normals of a, c and b, so a
// vertex shared by several triangles ends with the last one's (but for triangles of no area, whose
// normal is zero: they write none). An index outside the vertices
// raises EArgumentOutOfRangeException (the normals written so far stay).
void ComputeFaceNormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices, std::vector<TPoint3D>& ANormals,
                        bool APropagateToVertices);

// Points grouped into cubic cells no smaller than the weld distance, so that every point within
// that distance of a position lies in the position's cell or one of its 26 neighbours; normal
// smoothing finds the vertices to weld through it. The cells are a flat table of the occupied
// ones and each cell's points are listed together, so building costs no allocation per point.
class TWeldGrid {
public:
  // APoints must stay alive and unchanged while the grid is used. A point with a coordinate that
  // is not finite lies in no cell: nothing is near it. With a negative (or NaN) AEpsilon nothing
  // is near anything.
  TWeldGrid(std::span<const TPoint3D> APoints, float AEpsilon);

  // Calls AVisit(i) for every point i whose distance from APosition (computed in double, compared
  // as float) is at most the weld distance: cell by cell, the neighbours in x, then y, then z
  // order from -1 to +1, ascending within a cell, each point once.
  template <class F>
  void ForEachNear(const TPoint3D& APosition, F&& AVisit) const
  {
    int64_t c[3];
    if (!CellOf(APosition, c))
      return;
    int32_t seen[27];
    int seenCount = 0;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const int32_t cell = FindCell(Key(c[0] + dx, c[1] + dy, c[2] + dz));
          // Far outside the points' box two neighbours can share a key, hence a cell.
          if (cell < 0 || std::find(seen, seen + seenCount, cell) != seen + seenCount)
            continue;
          seen[seenCount++] = cell;
          for (int32_t k = FCellStart[size_t(cell)]; k < FCellStart[size_t(cell) + 1]; ++k) {
            const int32_t i = FOrder[size_t(k)];
            const TPoint3D& q = FPoints[size_t(i)];
            const double ddx = double(q.X) - APosition.X, ddy = double(q.Y) - APosition.Y,
                         ddz = double(q.Z) - APosition.Z;
            if (static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz)) <= FEpsilon)
              AVisit(i);
          }
        }
  }

private:
  static constexpr uint64_t NoKey = ~uint64_t(0);
  bool CellOf(const TPoint3D& APoint, int64_t (&ACell)[3]) const;
  static uint64_t Key(int64_t x, int64_t y, int64_t z)
  {
    // Cells that share a key are only extra candidates: the distance test decides.
    return (uint64_t(x) & 0x1FFFFF) | ((uint64_t(y) & 0x1FFFFF) << 21) | ((uint64_t(z) & 0x1FFFFF) << 42);
  }
  size_t Home(uint64_t AKey) const { return size_t((AKey * 0x9E3779B97F4A7C15ull) >> FShift); }
  int32_t FindCell(uint64_t AKey) const
  {
    for (size_t i = Home(AKey);; i = (i + 1) & (FKeys.size() - 1)) {
      if (FKeys[i] == AKey)
        return FCells[i];
      if (FKeys[i] == NoKey)
        return -1;
    }
  }

  std::span<const TPoint3D> FPoints;
  float FEpsilon;
  double FOrigin[3] = {};
  double FCell = 1;
  int FShift = 63;
  std::vector<uint64_t> FKeys;    // open addressing over the occupied cells' keys
  std::vector<int32_t> FCells;    // the cell number of each key
  std::vector<int32_t> FCellStart; // per cell, where its points start in FOrder (one more entry)
  std::vector<int32_t> FOrder;     // point numbers, cell after cell, ascending within a cell
};

// ---------------------------------------------------------------------------------------- mesh data

// A vertex buffer and an index buffer of triangles (indices 3f, 3f + 1, 3f + 2 form triangle f).
class TMeshData {
public:
  static constexpr TVertexFormats DefaultVertexFormat{TVertexFormat::Vertex, TVertexFormat::Normal,
                                                      TVertexFormat::TexCoord0};

  explicit TMeshData(TVertexFormats AFormat = DefaultVertexFormat, TIndexFormat AIndexFormat = TIndexFormat::UInt32);
  TMeshData(const TMeshData&) = delete;
  TMeshData& operator=(const TMeshData&) = delete;

  // The vertex buffer in use: the mesh data's own, or another one it was told to share.
  TVertexBuffer& VertexBuffer() { return *FVertexBuffer; }
  const TVertexBuffer& VertexBuffer() const { return *FVertexBuffer; }
  TIndexBuffer& IndexBuffer() { return FIndexBuffer; }
  const TIndexBuffer& IndexBuffer() const { return FIndexBuffer; }
  // Draws with ABuffer (not owned; it must outlive the sharing) instead of the own vertex buffer;
  // nullptr, or the own buffer, returns to the own one. A sub-mesh uses this to draw its parent's
  // vertices with its own indices.
  void ShareVertexBuffer(TVertexBuffer* ABuffer);
  bool SharesVertexBuffer() const { return FVertexBuffer != FOwnVertexBuffer.get(); }

  // One normal per triangle, filled by CalcFaceNormals.
  const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }

  // Face normals N = normalised ((Pb - Pa) x (Pb - Pc)) for every triangle (a, b, c); with
  // APropagateToVertices each is also written to the normals of a, c and b, so a vertex shared by
  // several triangles ends with the last one's. An index outside the vertices raises
  // EArgumentOutOfRangeException (the normals written so far stay).
  void CalcFaceNormals(bool APropagateToVertices);
  // Vertex normals: the normalised sum of the face normals of every triangle using the vertex and,
  // except for Fastest, of every vertex whose position lies within AWeldEpsilon of it.
  void CalcSmoothNormals(TCalculateNormalMethod AMethod = TCalculateNormalMethod::Default, float AWeldEpsilon = 0.001f);
  // Tangents from TexCoord0 summed per vertex over its triangles and made perpendicular to the
  // vertex normal; binormal = normal x tangent. Needs Tangent or BiNormal in the format.
  void CalcTangentBinormals();

  // The box around the positions, cached until BoundingBoxNeedsUpdate (writes through the buffers do
  // not invalidate it). The all-zero box without vertices.
  TBoundingBox GetBoundingBox() const;
  void BoundingBoxNeedsUpdate() { FBoundingBoxValid = false; }

  // The nearest triangle hit by the ray (either side counts); AIntersection is the hit point. False
  // without a hit. Indices outside the vertices skip their triangle.
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

  // Copies of ASource's vertex buffer (into the buffer in use), index buffer and face normals.
  void Assign(const TMeshData& ASource);
  // Copies of the given buffers (either may be nullptr, which leaves that buffer as it is).
  void AssignBuffers(const TVertexBuffer* AVertices, const TIndexBuffer* AIndices);
  // No vertices, no indices, no face normals.
  void Clear();

private:
  std::unique_ptr<TVertexBuffer> FOwnVertexBuffer;
  TVertexBuffer* FVertexBuffer;
  TIndexBuffer FIndexBuffer;
  std::vector<TPoint3D> FFaceNormals;
  mutable TBoundingBox FBoundingBox;
  mutable bool FBoundingBoxValid = false;
};
