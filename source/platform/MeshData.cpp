#include "platform/MeshData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace detail {
void RaiseMeshIndexOutOfRange(int64_t AIndex, int64_t ALength)
{
  throw EArgumentOutOfRangeException(
      Format("Argument out of range (index %d, length %d)", AIndex, ALength));
}
} // namespace detail

namespace {

void CheckLength(int32_t ALength)
{
  if (ALength < 0)
    throw EArgumentOutOfRangeException(Format("Argument out of range (length %d)", ALength));
}

} // namespace

// ---- TVertexBuffer ------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int32_t ALength) : FFormat(AFormat)
{
  Layout();
  SetLength(ALength);
}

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

void TVertexBuffer::SetLength(int32_t ALength)
{
  CheckLength(ALength);
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
  FLength = ALength;
}

void TVertexBuffer::SetFormat(TVertexFormats AFormat)
{
  if (AFormat == FFormat)
    return;
  TVertexBuffer converted(AFormat, FLength);
  for (int m = 0; m < VertexFormatCount; ++m) {
    const int from = FOffsets[m];
    const int to = converted.FOffsets[m];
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
    const TAlphaColor c = AValue.ToAlphaColor();
    std::memcpy(FData.data() + at + offset, &c, sizeof c);
  }
}

TAlphaColor TVertexBuffer::GetColor(int ASet, int32_t AIndex) const
{
  const size_t at = CheckedOffset(AIndex);
  if (ASet < 0 || ASet >= 4)
    return 0;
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

void TIndexBuffer::SetLength(int32_t ALength)
{
  CheckLength(ALength);
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(IndexSize()));
  FLength = ALength;
}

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
    if (!(length > 0))
      return {};
    return {static_cast<float>(X / length), static_cast<float>(Y / length), static_cast<float>(Z / length)};
  }
};

// Groups vertex positions into cubic cells of at least the weld distance, so that every position
// within that distance of a point lies in the point's cell or one of its 26 neighbours.
class TWeldGrid {
public:
  TWeldGrid(const TVertexBuffer& AVertices, float AEpsilon) : FVertices(AVertices), FEpsilon(AEpsilon)
  {
    const int32_t n = AVertices.Length();
    TPoint3D lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max());
    TPoint3D hi(-lo.X, -lo.Y, -lo.Z);
    for (int32_t i = 0; i < n; ++i) {
      const TPoint3D p = AVertices.GetVertex(i);
      for (int a = 0; a < 3; ++a) {
        if (std::isfinite(p[a])) {
          lo[a] = std::min(lo[a], p[a]);
          hi[a] = std::max(hi[a], p[a]);
        }
      }
    }
    FOrigin = lo;
    double extent = 0;
    for (int a = 0; a < 3; ++a)
      extent = std::max(extent, double(hi[a]) - double(lo[a]));
    // Cells no smaller than the weld distance, and never so small that a coordinate overflows.
    FCell = std::max({double(AEpsilon), extent / double(1 << 20), 1e-30});
    FNext.assign(static_cast<size_t>(n), -1);
    for (int32_t i = 0; i < n; ++i) {
      int64_t c[3];
      if (!CellOf(AVertices.GetVertex(i), c))
        continue;
      auto [it, inserted] = FHeads.try_emplace(Key(c[0], c[1], c[2]), i);
      if (!inserted) {
        FNext[static_cast<size_t>(i)] = it->second;
        it->second = i;
      }
    }
  }

  // Calls AVisit(u) for every vertex u within the weld distance of vertex v (v included).
  template <class F>
  void ForEachNear(int32_t v, F&& AVisit) const
  {
    const TPoint3D p = FVertices.GetVertex(v);
    int64_t c[3];
    if (!CellOf(p, c))
      return;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const auto it = FHeads.find(Key(c[0] + dx, c[1] + dy, c[2] + dz));
          if (it == FHeads.end())
            continue;
          for (int32_t u = it->second; u >= 0; u = FNext[static_cast<size_t>(u)]) {
            const TPoint3D q = FVertices.GetVertex(u);
            const double ddx = double(q.X) - p.X, ddy = double(q.Y) - p.Y, ddz = double(q.Z) - p.Z;
            if (static_cast<float>(std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz)) <= FEpsilon)
              AVisit(u);
          }
        }
  }

private:
  bool CellOf(const TPoint3D& p, int64_t (&c)[3]) const
  {
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(p[a]))
        return false;
      c[a] = static_cast<int64_t>(std::floor((double(p[a]) - FOrigin[a]) / FCell));
    }
    return true;
  }
  static uint64_t Key(int64_t x, int64_t y, int64_t z)
  {
    // Cells that share a key are only extra candidates: the distance test decides.
    return (uint64_t(x) & 0x1FFFFF) | ((uint64_t(y) & 0x1FFFFF) << 21) | ((uint64_t(z) & 0x1FFFFF) << 42);
  }

  const TVertexBuffer& FVertices;
  float FEpsilon;
  TPoint3D FOrigin;
  double FCell = 1;
  std::unordered_map<uint64_t, int32_t> FHeads;
  std::vector<int32_t> FNext;
};

} // namespace

TMeshData::TMeshData(TVertexFormats AFormat, TIndexFormat AIndexFormat)
    : FOwnVertexBuffer(std::make_unique<TVertexBuffer>(AFormat)), FVertexBuffer(FOwnVertexBuffer.get()),
      FIndexBuffer(0, AIndexFormat)
{}

void TMeshData::ShareVertexBuffer(TVertexBuffer* ABuffer)
{
  FVertexBuffer = ABuffer ? ABuffer : FOwnVertexBuffer.get();
  FBoundingBoxValid = false;
}

void TMeshData::CalcFaceNormals(bool APropagateToVertices)
{
  TVertexBuffer& vb = VertexBuffer();
  const int32_t faces = FIndexBuffer.Length() / 3;
  FFaceNormals.assign(static_cast<size_t>(faces), TPoint3D());
  for (int32_t f = 0; f < faces; ++f) {
    const int32_t a = static_cast<int32_t>(FIndexBuffer.GetIndex(3 * f));
    const int32_t b = static_cast<int32_t>(FIndexBuffer.GetIndex(3 * f + 1));
    const int32_t c = static_cast<int32_t>(FIndexBuffer.GetIndex(3 * f + 2));
    const TPoint3D pa = vb.GetVertex(a), pb = vb.GetVertex(b), pc = vb.GetVertex(c);
    const TPoint3D n = (pb - pa).CrossProduct(pb - pc).Normalize();
    FFaceNormals[static_cast<size_t>(f)] = n;
    if (APropagateToVertices) {
      vb.SetNormal(a, n);
      vb.SetNormal(c, n);
      vb.SetNormal(b, n);
    }
  }
}

void TMeshData::CalcSmoothNormals(TCalculateNormalMethod AMethod, float AWeldEpsilon)
{
  TVertexBuffer& vb = VertexBuffer();
  const int32_t n = vb.Length();
  CalcFaceNormals(false);
  std::vector<TSum3> sums(static_cast<size_t>(n));
  for (size_t f = 0; f < FFaceNormals.size(); ++f)
    for (int j = 0; j < 3; ++j) {
      const uint32_t v = FIndexBuffer.GetIndex(static_cast<int32_t>(3 * f + j));
      if (v < static_cast<uint32_t>(n))
        sums[v].Add(FFaceNormals[f]);
    }
  if (AMethod == TCalculateNormalMethod::Fastest) {
    for (int32_t v = 0; v < n; ++v)
      vb.SetNormal(v, sums[static_cast<size_t>(v)].Normalized());
    return;
  }
  const TWeldGrid grid(vb, AWeldEpsilon);
  for (int32_t v = 0; v < n; ++v) {
    TSum3 s;
    grid.ForEachNear(v, [&](int32_t u) { s.Add(sums[static_cast<size_t>(u)]); });
    vb.SetNormal(v, s.Normalized());
  }
}

void TMeshData::CalcTangentBinormals()
{
  TVertexBuffer& vb = VertexBuffer();
  if (!vb.HasFormat(TVertexFormat::Tangent) && !vb.HasFormat(TVertexFormat::BiNormal))
    return;
  const int32_t n = vb.Length();
  std::vector<TSum3> tangents(static_cast<size_t>(n));
  const int32_t faces = FIndexBuffer.Length() / 3;
  for (int32_t f = 0; f < faces; ++f) {
    uint32_t idx[3];
    for (int j = 0; j < 3; ++j)
      idx[j] = FIndexBuffer.GetIndex(3 * f + j);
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
    if (t >= 0 && t < best)
      best = t;
  }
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
  VertexBuffer().SetLength(0);
  FIndexBuffer.SetLength(0);
  FFaceNormals.clear();
  FBoundingBoxValid = false;
}
