/*
 * Stores vertices and indices as packed bytes and derives normals, tangents, a bounding box and
 * ray hits from them. A format fixes each attribute's offset and the vertex size; the attribute
 * accessors check the index, add the offset and copy the bytes. TMeshData pairs its index buffer
 * with its own vertex buffer or a shared one, and its calculations use whichever is current.
 * Smooth normals are summed from face normals, and tangents are built on the vertex normals, so
 * those must be in place first. Replacing buffers drops the cached box, while direct writes need
 * BoundingBoxNeedsUpdate.
 */
#include "platform/MeshData.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"

namespace detail {
void RaiseMeshIndexOutOfRange(int64_t AIndex, int64_t ALength)
{
  throw EArgumentOutOfRangeException(
      Format("Argument out of range (index %d, length %d)", AIndex, ALength));
}

// Reuses the memory at hand when the source fits, so a capacity of 64 takes 40 bytes without
// allocating. The copy constructor also comes through here, starting from an empty object.
TMeshBytes& TMeshBytes::operator=(const TMeshBytes& ASource)
{
  if (&ASource == this)
    return *this;
  // The old content is not worth keeping: it is overwritten whole.
  if (ASource.FSize > FCapacity) {
    // The new block is made before the old one is let go, so a failed allocation leaves this
    // buffer unchanged.
    FData = std::make_unique_for_overwrite<uint8_t[]>(ASource.FSize);
    FCapacity = ASource.FSize;
  }
  FSize = ASource.FSize;
  // Both pointers may be null when there are no bytes, and memcpy must not be given null even for
  // a size of zero.
  if (FSize > 0)
    std::memcpy(FData.get(), ASource.FData.get(), FSize);
  return *this;
}

// Shrinking only lowers the size and keeps the memory. Growing past the capacity takes at least
// twice the current size: going from 100 to 104 bytes allocates 200, so 24 more steps of 4 bytes
// need no allocation.
void TMeshBytes::Resize(size_t ASize, bool AZero)
{
  if (ASize > FCapacity) {
    // Geometric growth, as std::vector, so a buffer grown a few elements at a time stays linear.
    const size_t capacity = std::max(ASize, 2 * FSize);
    auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (FSize > 0)
      std::memcpy(data.get(), FData.get(), FSize);
    FData = std::move(data);
    FCapacity = capacity;
  }
  // Needed even without a new block: after a shrink, the bytes beyond the size still hold old
  // content, which would otherwise reappear as new elements.
  if (AZero && ASize > FSize)
    std::memset(FData.get() + FSize, 0, ASize - FSize);
  FSize = ASize;
}

} // namespace detail

namespace {

// Must run before the length is turned into a byte count, since a negative length cast to size_t
// becomes a huge one.
void CheckLength(int32_t ALength)
{
  if (ALength < 0)
    throw EArgumentOutOfRangeException(Format("Argument out of range (length %d)", ALength));
}

// A mesh's buffers are as long as its file says: sized by a reader, they may ask for more memory
// than there is, and the import that fails so names them.
template <class TResize>
void ResizeMeshBuffer(const char* AKind, const char* AUnit, int32_t ALength, size_t ABytes, TResize&& AResize)
{
  // The description goes along as a callable, so no text is formatted here. For 1000 vertices of
  // 32 bytes it would read "a vertex buffer of 1000 vertices, 32000 bytes".
  AllocateForData(ABytes, std::forward<TResize>(AResize), [&] {
    return Format("%s buffer of %d %s, %d bytes", AKind, ALength, AUnit, int64_t(ABytes));
  });
}

} // namespace

// ---- TVertexBuffer ------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int32_t ALength) : FFormat(AFormat)
{
  // The layout comes first because SetLength multiplies by the vertex size it computes.
  Layout();
  SetLength(ALength);
}

TVertexBuffer::TVertexBuffer(TVertexBuffer&& ASource) noexcept : TVertexBuffer(ASource.FFormat)
{
  *this = std::move(ASource);
}

TVertexBuffer& TVertexBuffer::operator=(TVertexBuffer&& ASource) noexcept
{
  if (&ASource == this)
    return *this;
  FFormat = ASource.FFormat;
  FVertexSize = ASource.FVertexSize;
  std::copy(std::begin(ASource.FOffsets), std::end(ASource.FOffsets), FOffsets);
  // The source's length drops to zero together with its bytes, so its index checks stay true. Its
  // format and offsets remain, and it can be given a new length and filled again.
  FLength = std::exchange(ASource.FLength, 0);
  FData = std::move(ASource.FData);
  ASource.FData.clear();
  return *this;
}

// Walks the members in enumeration order, giving each one present the running size as its offset.
// Vertex, Normal and TexCoord0 get 0, 12 and 24, for a vertex of 32 bytes. Must run after every
// change of FFormat; all sixteen members come to 160 bytes, well within the 16-bit offsets.
void TVertexBuffer::Layout()
{
  FVertexSize = 0;
  for (int m = 0; m < VertexFormatCount; ++m) {
    const auto member = static_cast<TVertexFormat>(m);
    if (FFormat.Contains(member)) {
      FOffsets[m] = static_cast<int16_t>(FVertexSize);
      FVertexSize += VertexFormatSize(member);
    } else {
      FOffsets[m] = -1;
    }
  }
}

TVertexBuffer TVertexBuffer::ForOverwrite(TVertexFormats AFormat, int32_t ALength)
{
  CheckLength(ALength);
  TVertexBuffer buffer(AFormat);
  // Multiplied in size_t because the product can pass the 32-bit range: 100,000,000 vertices of 32
  // bytes are 3.2 billion bytes.
  const size_t bytes = static_cast<size_t>(ALength) * static_cast<size_t>(buffer.FVertexSize);
  ResizeMeshBuffer("a vertex", "vertices", ALength, bytes, [&] { buffer.FData.resize_for_overwrite(bytes); });
  buffer.FLength = ALength;
  return buffer;
}

void TVertexBuffer::SetLength(int32_t ALength)
{
  CheckLength(ALength);
  const size_t bytes = static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize);
  ResizeMeshBuffer("a vertex", "vertices", ALength, bytes, [&] { FData.resize(bytes); });
  // Set only after the bytes are there, so when the resize throws, the length still matches the
  // old content.
  FLength = ALength;
}

// Builds a zeroed buffer in the new format and copies the shared members across one at a time,
// since both their offsets and the vertex size may differ. Adding Color0 to Vertex, Normal and
// TexCoord0 moves the texture coordinate from 24 to 28 and the vertex from 32 to 36 bytes. This
// buffer changes only once the conversion is complete.
void TVertexBuffer::SetFormat(TVertexFormats AFormat)
{
  if (AFormat == FFormat)
    return;
  TVertexBuffer converted(AFormat, FLength);
  for (int m = 0; m < VertexFormatCount; ++m) {
    const int from = FOffsets[m];
    const int to = converted.FOffsets[m];
    // A member that either format lacks has nothing to copy: it is dropped, or stays zero in the
    // new buffer.
    if (from < 0 || to < 0)
      continue;
    const size_t size = static_cast<size_t>(VertexFormatSize(static_cast<TVertexFormat>(m)));
    for (int32_t i = 0; i < FLength; ++i)
      std::memcpy(converted.FData.data() + size_t(i) * converted.FVertexSize + to,
                  FData.data() + size_t(i) * FVertexSize + from, size);
  }
  FFormat = AFormat;
  Layout();
  FData = std::move(converted.FData);
}

void TVertexBuffer::Assign(const TVertexBuffer& ASource)
{
  if (&ASource == this)
    return;
  FFormat = ASource.FFormat;
  Layout();
  FLength = ASource.FLength;
  FData = ASource.FData;
}

TPointF TVertexBuffer::GetTexCoord(int ASet, int32_t AIndex) const
{
  // The index is checked before the set and the format, so a bad index raises even where the
  // attribute is absent. The other texture and colour accessors keep the same order.
  const size_t at = CheckedOffset(AIndex);
  TPointF p;
  if (ASet >= 0 && ASet < 4) {
    const int32_t offset = FOffsets[static_cast<int>(TexCoordFormat(ASet))];
    if (offset >= 0)
      std::memcpy(&p, FData.data() + at + offset, sizeof p);
  }
  return p;
}

void TVertexBuffer::SetTexCoord(int ASet, int32_t AIndex, const TPointF& AValue)
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return;
  const int32_t offset = FOffsets[static_cast<int>(TexCoordFormat(ASet))];
  if (offset >= 0)
    std::memcpy(FData.data() + at + offset, &AValue, sizeof AValue);
}

TAlphaColorF TVertexBuffer::GetColorF(int ASet, int32_t AIndex) const
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return {};
  // The float channel wins when the format holds both kinds for a set; the 32-bit one is then
  // neither read nor written through these accessors.
  const int32_t floatOffset = FOffsets[static_cast<int>(ColorFFormat(ASet))];
  if (floatOffset >= 0) {
    TAlphaColorF c;
    std::memcpy(&c, FData.data() + at + floatOffset, sizeof c);
    return c;
  }
  const int32_t offset = FOffsets[static_cast<int>(ColorFormat(ASet))];
  if (offset >= 0) {
    TAlphaColor c;
    std::memcpy(&c, FData.data() + at + offset, sizeof c);
    return TAlphaColorF::Create(c);
  }
  return {};
}

void TVertexBuffer::SetColorF(int ASet, int32_t AIndex, const TAlphaColorF& AValue)
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return;
  const int32_t floatOffset = FOffsets[static_cast<int>(ColorFFormat(ASet))];
  if (floatOffset >= 0) {
    std::memcpy(FData.data() + at + floatOffset, &AValue, sizeof AValue);
    return;
  }
  const int32_t offset = FOffsets[static_cast<int>(ColorFormat(ASet))];
  if (offset >= 0) {
    // Precision is lost here: a component of 0.2 is stored as 51, and 1.5 is clamped and stored as
    // 255.
    const TAlphaColor c = AValue.ToAlphaColor();
    std::memcpy(FData.data() + at + offset, &c, sizeof c);
  }
}

TAlphaColor TVertexBuffer::GetColor(int ASet, int32_t AIndex) const
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return 0;
  // Goes through GetColorF so that the choice of channel and the conversion agree with what
  // SetColor wrote.
  if (FOffsets[static_cast<int>(ColorFFormat(ASet))] >= 0)
    return GetColorF(ASet, AIndex).ToAlphaColor();
  const int32_t offset = FOffsets[static_cast<int>(ColorFormat(ASet))];
  TAlphaColor c = 0;
  if (offset >= 0)
    std::memcpy(&c, FData.data() + at + offset, sizeof c);
  return c;
}

void TVertexBuffer::SetColor(int ASet, int32_t AIndex, TAlphaColor AValue)
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return;
  if (FOffsets[static_cast<int>(ColorFFormat(ASet))] >= 0) {
    SetColorF(ASet, AIndex, TAlphaColorF::Create(AValue));
    return;
  }
  const int32_t offset = FOffsets[static_cast<int>(ColorFormat(ASet))];
  if (offset >= 0)
    std::memcpy(FData.data() + at + offset, &AValue, sizeof AValue);
}

// ---- TIndexBuffer -------------------------------------------------------------------------------

TIndexBuffer::TIndexBuffer(int32_t ALength, TIndexFormat AFormat) : FFormat(AFormat)
{
  SetLength(ALength);
}

TIndexBuffer::TIndexBuffer(TIndexBuffer&& ASource) noexcept : FFormat(ASource.FFormat)
{
  *this = std::move(ASource);
}

TIndexBuffer& TIndexBuffer::operator=(TIndexBuffer&& ASource) noexcept
{
  if (&ASource == this)
    return *this;
  FFormat = ASource.FFormat;
  FLength = std::exchange(ASource.FLength, 0);
  FData = std::move(ASource.FData);
  ASource.FData.clear();
  return *this;
}

TIndexBuffer TIndexBuffer::ForOverwrite(int32_t ALength, TIndexFormat AFormat)
{
  CheckLength(ALength);
  TIndexBuffer buffer(0, AFormat);
  const size_t bytes = static_cast<size_t>(ALength) * static_cast<size_t>(buffer.IndexSize());
  ResizeMeshBuffer("an index", "indices", ALength, bytes, [&] { buffer.FData.resize_for_overwrite(bytes); });
  buffer.FLength = ALength;
  return buffer;
}

void TIndexBuffer::SetLength(int32_t ALength)
{
  CheckLength(ALength);
  const size_t bytes = static_cast<size_t>(ALength) * static_cast<size_t>(IndexSize());
  ResizeMeshBuffer("an index", "indices", ALength, bytes, [&] { FData.resize(bytes); });
  FLength = ALength;
}

// Converts index by index through the accessors, which know both widths. Narrowing wraps: 70000
// becomes 70000 - 65536 = 4464, so a mesh with more than 65536 vertices cannot be addressed in the
// 16-bit format.
void TIndexBuffer::SetFormat(TIndexFormat AFormat)
{
  if (AFormat == FFormat)
    return;
  TIndexBuffer converted(FLength, AFormat);
  for (int32_t i = 0; i < FLength; ++i)
    converted.SetIndex(i, GetIndex(i));
  FFormat = AFormat;
  FData = std::move(converted.FData);
}

void TIndexBuffer::Assign(const TIndexBuffer& ASource)
{
  if (&ASource == this)
    return;
  FFormat = ASource.FFormat;
  FLength = ASource.FLength;
  FData = ASource.FData;
}

// ---- TMeshData ----------------------------------------------------------------------------------

namespace {

// Sums in double, so a normal built from many faces does not drift with their order more than
// one rounding.
struct TSum3 {
  double X = 0, Y = 0, Z = 0;
  void Add(const TPoint3D& p)
  {
    X += p.X;
    Y += p.Y;
    Z += p.Z;
  }
  void Add(const TSum3& s)
  {
    X += s.X;
    Y += s.Y;
    Z += s.Z;
  }
  TPoint3D Normalized() const
  {
    const double length = std::sqrt(X * X + Y * Y + Z * Z);
    // Written as a negation so that a NaN length, like a zero one, gives the zero vector instead
    // of a division by it. A sum of (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
    if (!(length > 0))
      return {};
    return {static_cast<float>(X / length), static_cast<float>(Y / length), static_cast<float>(Z / length)};
  }
};

} // namespace

// ---- shared geometry ----------------------------------------------------------------------------

void ComputeFaceNormals(TVertexBuffer& AVertices, const TIndexBuffer& AIndices, std::vector<TPoint3D>& ANormals,
                        bool APropagateToVertices)
{
  // Whole triangles only: one or two indices left over at the end are ignored.
  const int32_t faces = AIndices.Length() / 3;
  ANormals.assign(static_cast<size_t>(faces), TPoint3D());
  for (int32_t f = 0; f < faces; ++f) {
    // An index too large for int32_t turns negative here, and the accessor's unsigned comparison
    // still rejects it.
    const int32_t a = static_cast<int32_t>(AIndices.GetIndex(3 * f));
    const int32_t b = static_cast<int32_t>(AIndices.GetIndex(3 * f + 1));
    const int32_t c = static_cast<int32_t>(AIndices.GetIndex(3 * f + 2));
    const TPoint3D pa = AVertices.GetVertex(a), pb = AVertices.GetVertex(b), pc = AVertices.GetVertex(c);
    // The order of the operands sets the side: for a = (0,0,0), b = (1,0,0), c = (0,1,0) it is
    // (1,0,0) x (1,-1,0) = (0,0,-1). Swapping two corners turns the normal around.
    const TPoint3D n = (pb - pa).CrossProduct(pb - pc).Normalize();
    ANormals[static_cast<size_t>(f)] = n;
    // A triangle of no area (a polygon split along a spike, or corners that touch) faces no way:
    // its zero normal written to its corners would leave them unlit, black.
    if (APropagateToVertices && !n.IsZero()) {
      AVertices.SetNormal(a, n);
      AVertices.SetNormal(c, n);
      AVertices.SetNormal(b, n);
    }
  }
}

// Builds the grid in passes: measure the points' box, choose the cell size, number the occupied
// cells while counting their points, then sort the point numbers into one list by cell.
TWeldGrid::TWeldGrid(std::span<const TPoint3D> APoints, float AEpsilon) : FPoints(APoints), FEpsilon(AEpsilon)
{
  const size_t n = APoints.size();
  double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                  std::numeric_limits<double>::max()};
  double hi[3] = {-lo[0], -lo[1], -lo[2]};
  for (const TPoint3D& p : APoints)
    for (int a = 0; a < 3; ++a)
      if (std::isfinite(p[a])) {
        lo[a] = std::min(lo[a], double(p[a]));
        hi[a] = std::max(hi[a], double(p[a]));
      }
  double extent = 0;
  // An axis without any finite coordinate has hi below lo, so its negative difference leaves the
  // extent alone.
  for (int a = 0; a < 3; ++a) {
    FOrigin[a] = lo[a];
    extent = std::max(extent, hi[a] - lo[a]);
  }
  // Cells no smaller than the weld distance, and never so small that a coordinate overflows.
  FCell = std::max(extent / double(1 << 20), 1e-30);
  if (AEpsilon >= 0)
    FCell = std::max(FCell, double(AEpsilon));

  // The occupied cells, numbered in order of their first point, with their point counts.
  std::vector<int32_t> cellOfPoint(n, -1);
  size_t tableSize = 16;
  // The table's size is a power of two, so a mask can wrap the probing, and at least twice the
  // points, so a search always meets an empty slot and ends. For 100 points it is 256.
  while (tableSize < 2 * n)
    tableSize *= 2;
  FKeys.assign(tableSize, NoKey);
  FCells.assign(tableSize, -1);
  // Home keeps the top bits of the product: 16 slots give a shift of 60, which leaves 4 bits, the
  // numbers 0 to 15.
  FShift = 64 - std::countr_zero(tableSize);
  std::vector<int32_t> counts;
  for (size_t i = 0; i < n; ++i) {
    int64_t c[3];
    if (!CellOf(APoints[i], c))
      continue;
    // A key packs 21 bits per axis. The cell size keeps cell numbers inside the box at about 2^20
    // or less, so different cells there get different keys, and since only 63 bits are used no key
    // can equal NoKey.
    const uint64_t key = Key(c[0], c[1], c[2]);
    size_t slot = Home(key);
    // Linear probing: stops at this cell's own slot or at the first empty one, which the cell then
    // takes.
    while (FKeys[slot] != key && FKeys[slot] != NoKey)
      slot = (slot + 1) & (tableSize - 1);
    if (FKeys[slot] == NoKey) {
      FKeys[slot] = key;
      FCells[slot] = static_cast<int32_t>(counts.size());
      counts.push_back(0);
    }
    cellOfPoint[i] = FCells[slot];
    ++counts[size_t(FCells[slot])];
  }
  // Each cell's points together, in ascending order.
  FCellStart.assign(counts.size() + 1, 0);
  // Running totals of the counts: cells with 2, 1 and 3 points start at 0, 2 and 3, and the last
  // entry, 6, closes the final cell.
  for (size_t cell = 0; cell < counts.size(); ++cell)
    FCellStart[cell + 1] = FCellStart[cell] + counts[cell];
  FOrder.resize(size_t(FCellStart.back()));
  // A write position per cell. Taking the points in ascending order below is what keeps each
  // cell's list ascending.
  std::vector<int32_t> next(FCellStart.begin(), FCellStart.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (cellOfPoint[i] >= 0)
      FOrder[size_t(next[size_t(cellOfPoint[i])]++)] = static_cast<int32_t>(i);
}

bool TWeldGrid::CellOf(const TPoint3D& APoint, int64_t (&ACell)[3]) const
{
  // Beyond this many cells from every point nothing is within the distance (and the number
  // still fits an integer).
  constexpr double farAway = double(int64_t(1) << 40);
  for (int a = 0; a < 3; ++a) {
    const double v = std::floor((double(APoint[a]) - FOrigin[a]) / FCell);
    // The negated test also turns away NaN, so points and queries that are not finite belong to no
    // cell.
    if (!(std::fabs(v) < farAway))
      return false;
    ACell[a] = static_cast<int64_t>(v);
  }
  return true;
}

// ---- TMeshData ----------------------------------------------------------------------------------

TMeshData::TMeshData(TVertexFormats AFormat, TIndexFormat AIndexFormat)
    : FOwnVertexBuffer(std::make_unique<TVertexBuffer>(AFormat)), FVertexBuffer(FOwnVertexBuffer.get()),
      FIndexBuffer(0, AIndexFormat)
{}

void TMeshData::ShareVertexBuffer(TVertexBuffer* ABuffer)
{
  FVertexBuffer = ABuffer ? ABuffer : FOwnVertexBuffer.get();
  // The cached box described the other buffer. Each TMeshData keeps its own cache, so after the
  // vertices of a shared buffer change, every mesh data using it must be told.
  FBoundingBoxValid = false;
}

void TMeshData::CalcFaceNormals(bool APropagateToVertices)
{
  ComputeFaceNormals(VertexBuffer(), FIndexBuffer, FFaceNormals, APropagateToVertices);
}

void TMeshData::CalcSmoothNormals(TCalculateNormalMethod AMethod, float AWeldEpsilon)
{
  TVertexBuffer& vb = VertexBuffer();
  const int32_t n = vb.Length();
  // Refreshes the stored face normals as a side effect, and raises if an index lies outside the
  // vertices. Face normals have unit length, so a large triangle weighs no more than a small one.
  CalcFaceNormals(false);
  std::vector<TSum3> sums(static_cast<size_t>(n));
  for (size_t f = 0; f < FFaceNormals.size(); ++f)
    for (int j = 0; j < 3; ++j) {
      const uint32_t v = FIndexBuffer.GetIndex(static_cast<int32_t>(3 * f + j));
      if (v < static_cast<uint32_t>(n))
        sums[v].Add(FFaceNormals[f]);
    }
  if (AMethod == TCalculateNormalMethod::Fastest) {
    // A vertex that no triangle uses has an empty sum and gets a zero normal.
    for (int32_t v = 0; v < n; ++v)
      vb.SetNormal(v, sums[static_cast<size_t>(v)].Normalized());
    return;
  }
  // The grid refers to these positions without owning them, so they must outlive it.
  std::vector<TPoint3D> positions(static_cast<size_t>(n));
  for (int32_t v = 0; v < n; ++v)
    positions[static_cast<size_t>(v)] = vb.GetVertex(v);
  const TWeldGrid grid(positions, AWeldEpsilon);
  for (int32_t v = 0; v < n; ++v) {
    TSum3 s;
    // Adds up the finished per-vertex sums, which stay untouched while normals are written, so the
    // result does not depend on earlier vertices. Two vertices at one place with sums (1,0,0) and
    // (0,1,0) both end with about (0.707, 0.707, 0).
    grid.ForEachNear(positions[static_cast<size_t>(v)], [&](int32_t u) { s.Add(sums[static_cast<size_t>(u)]); });
    vb.SetNormal(v, s.Normalized());
  }
}

void TMeshData::CalcTangentBinormals()
{
  TVertexBuffer& vb = VertexBuffer();
  // Without either attribute every write below would be ignored, so the work is skipped.
  if (!vb.HasFormat(TVertexFormat::Tangent) && !vb.HasFormat(TVertexFormat::BiNormal))
    return;
  const int32_t n = vb.Length();
  std::vector<TSum3> tangents(static_cast<size_t>(n));
  const int32_t faces = FIndexBuffer.Length() / 3;
  for (int32_t f = 0; f < faces; ++f) {
    uint32_t idx[3];
    for (int j = 0; j < 3; ++j)
      idx[j] = FIndexBuffer.GetIndex(3 * f + j);
    // A triangle with a bad index is left out here, whereas ComputeFaceNormals raises for it.
    if (idx[0] >= uint32_t(n) || idx[1] >= uint32_t(n) || idx[2] >= uint32_t(n))
      continue;
    const TPoint3D p0 = vb.GetVertex(int32_t(idx[0])), p1 = vb.GetVertex(int32_t(idx[1])),
                   p2 = vb.GetVertex(int32_t(idx[2]));
    const TPointF w0 = vb.GetTexCoord(0, int32_t(idx[0])), w1 = vb.GetTexCoord(0, int32_t(idx[1])),
                  w2 = vb.GetTexCoord(0, int32_t(idx[2]));
    const double e1[3] = {double(p1.X) - p0.X, double(p1.Y) - p0.Y, double(p1.Z) - p0.Z};
    const double e2[3] = {double(p2.X) - p0.X, double(p2.Y) - p0.Y, double(p2.Z) - p0.Z};
    const double s1 = double(w1.X) - w0.X, t1 = double(w1.Y) - w0.Y;
    const double s2 = double(w2.X) - w0.X, t2 = double(w2.Y) - w0.Y;
    // Twice the signed area in texture space. With texture corners (0,0), (1,0), (0,1) it is 1 and
    // the tangent is simply the edge e1, the direction in which the first coordinate grows.
    const double d = s1 * t2 - s2 * t1;
    // Texture coordinates that span no area give no direction of their own; the edge direction
    // still yields a usable frame.
    const double r = std::fabs(d) > 0.0001 ? 1.0 / d : 1.0;
    TSum3 t;
    t.X = (t2 * e1[0] - t1 * e2[0]) * r;
    t.Y = (t2 * e1[1] - t1 * e2[1]) * r;
    t.Z = (t2 * e1[2] - t1 * e2[2]) * r;
    for (uint32_t v : idx)
      tangents[v].Add(t);
  }
  for (int32_t v = 0; v < n; ++v) {
    const TPoint3D normal = vb.GetNormal(v);
    TSum3 t = tangents[static_cast<size_t>(v)];
    // Gram-Schmidt: the tangent must lie in the surface the normal describes.
    const double dot = t.X * normal.X + t.Y * normal.Y + t.Z * normal.Z;
    // Relies on a normal of unit length. For t = (3,0,4) and normal (0,0,1) the dot product is 4,
    // which leaves (3,0,0), a tangent of (1,0,0) and a binormal of (0,1,0).
    t.X -= normal.X * dot;
    t.Y -= normal.Y * dot;
    t.Z -= normal.Z * dot;
    const TPoint3D tangent = t.Normalized();
    vb.SetTangent(v, tangent);
    vb.SetBiNormal(v, normal.CrossProduct(tangent).Normalize());
  }
}

TBoundingBox TMeshData::GetBoundingBox() const
{
  if (FBoundingBoxValid)
    return FBoundingBox;
  // Covers every vertex in the buffer in use, including those that this mesh's indices never
  // reach.
  const TVertexBuffer& vb = VertexBuffer();
  TBoundingBox box;
  if (vb.Length() > 0) {
    TPoint3D lo = vb.GetVertex(0), hi = lo;
    for (int32_t i = 1; i < vb.Length(); ++i) {
      const TPoint3D p = vb.GetVertex(i);
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    box = TBoundingBox::Create(lo, hi);
  }
  FBoundingBox = box;
  FBoundingBoxValid = true;
  return box;
}

// Tests every triangle and keeps the smallest t, measured in lengths of ARayDir, which need not be
// normalised. From (0.25, 0.25, -2) along (0,0,1), the triangle (0,0,0), (1,0,0), (0,1,0) gives
// det = -1, u = v = 0.25 and t = 2, a hit at (0.25, 0.25, 0).
bool TMeshData::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const
{
  const TVertexBuffer& vb = VertexBuffer();
  const uint32_t n = static_cast<uint32_t>(vb.Length());
  const double o[3] = {ARayPos.X, ARayPos.Y, ARayPos.Z};
  const double d[3] = {ARayDir.X, ARayDir.Y, ARayDir.Z};
  double best = std::numeric_limits<double>::infinity();
  const int32_t faces = FIndexBuffer.Length() / 3;
  for (int32_t f = 0; f < faces; ++f) {
    const uint32_t ia = FIndexBuffer.GetIndex(3 * f), ib = FIndexBuffer.GetIndex(3 * f + 1),
                   ic = FIndexBuffer.GetIndex(3 * f + 2);
    if (ia >= n || ib >= n || ic >= n)
      continue;
    const TPoint3D a = vb.GetVertex(int32_t(ia)), b = vb.GetVertex(int32_t(ib)), c = vb.GetVertex(int32_t(ic));
    // Moeller-Trumbore, in double so that grazing hits do not flicker between triangles.
    const double e1[3] = {double(b.X) - a.X, double(b.Y) - a.Y, double(b.Z) - a.Z};
    const double e2[3] = {double(c.X) - a.X, double(c.Y) - a.Y, double(c.Z) - a.Z};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // Near zero means that the ray runs along the triangle's plane or that the triangle has no
    // area. The sign is not looked at, which is why both sides count.
    if (std::fabs(det) < 1e-20)
      continue;
    const double inv = 1.0 / det;
    const double s[3] = {o[0] - a.X, o[1] - a.Y, o[2] - a.Z};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0 || u > 1)
      continue;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0 || u + v > 1)
      continue;
    const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    // Hits behind the start have a negative t and are dropped; a NaN fails the comparison as well.
    if (t >= 0 && t < best)
      best = t;
  }
  // Without a hit AIntersection keeps what the caller had in it.
  if (best == std::numeric_limits<double>::infinity())
    return false;
  AIntersection = TPoint3D(static_cast<float>(o[0] + d[0] * best), static_cast<float>(o[1] + d[1] * best),
                           static_cast<float>(o[2] + d[2] * best));
  return true;
}

void TMeshData::Assign(const TMeshData& ASource)
{
  if (&ASource == this)
    return;
  // When both mesh data use the same vertex buffer, its Assign sees itself as the source and does
  // nothing. AssignBuffers leaves the face normals alone, so they are copied separately.
  AssignBuffers(&ASource.VertexBuffer(), &ASource.IndexBuffer());
  FFaceNormals = ASource.FFaceNormals;
}

void TMeshData::AssignBuffers(const TVertexBuffer* AVertices, const TIndexBuffer* AIndices)
{
  if (AVertices)
    VertexBuffer().Assign(*AVertices);
  if (AIndices)
    FIndexBuffer.Assign(*AIndices);
  FBoundingBoxValid = false;
}

void TMeshData::Clear()
{
  // While a buffer is shared, this empties it for its owner too. The memory is kept for the next
  // fill.
  VertexBuffer().SetLength(0);
  FIndexBuffer.SetLength(0);
  FFaceNormals.clear();
  FBoundingBoxValid = false;
}
