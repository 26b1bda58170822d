// The geometry operations of mesh definitions: polygons, baking, pivot, texture coordinates,
// normals, tangent frames, exchange with the platform mesh data and other meshes, and picking.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// Triangle frames: the tangent of triangle f from its positions and first
// texture coordinates, the binormal the face normal times it; vertex k receives the frame of
// triangle k div 3 (exact for meshes whose triangles own their vertices in order).
void AssignTangentFrames(TVertexBuffer& AVertices, const TIndexBuffer& AIndices, const std::vector<TPoint3D>& AFaceNormals)
{
  const size_t faces = AFaceNormals.size();
  std::vector<TPoint3D> tangents(faces), binormals(faces);
  for (size_t i = 0; i < faces; ++i) {
    const TPoint3D& n = AFaceNormals[i];
    int32_t idx[3];
    for (int j = 0; j < 3; ++j)
      idx[j] = static_cast<int32_t>(AIndices.GetIndex(static_cast<int32_t>(3 * i + j)));
    const TPoint3D p0 = AVertices.GetVertex(idx[0]), p1 = AVertices.GetVertex(idx[1]), p2 = AVertices.GetVertex(idx[2]);
    const TPointF w0 = AVertices.GetTexCoord(0, idx[0]), w1 = AVertices.GetTexCoord(0, idx[1]),
                  w2 = AVertices.GetTexCoord(0, idx[2]);
    const TPoint3D e1(float(double(p1.X) - p0.X), float(double(p1.Y) - p0.Y), float(double(p1.Z) - p0.Z));
    const TPoint3D e2(float(double(p2.X) - p0.X), float(double(p2.Y) - p0.Y), float(double(p2.Z) - p0.Z));
    const float s1 = w1.X - w0.X, t1 = w1.Y - w0.Y, s2 = w2.X - w0.X, t2 = w2.Y - w0.Y;
    const double d = double(s1) * t2 - double(s2) * t1;
    const float r = std::fabs(d) > 0.0001 ? static_cast<float>(1.0 / d) : 1.0f;
    const TPoint3D tangent(float((double(t2) * e1.X - double(t1) * e2.X) * r),
                           float((double(t2) * e1.Y - double(t1) * e2.Y) * r),
                           float((double(t2) * e1.Z - double(t1) * e2.Z) * r));
    tangents[i] = tangent.Normalize();
    binormals[i] = n.CrossProduct(tangent).Normalize();
  }
  // Vertices at or past 3 x the triangle count have no triangle of their own: they keep their frame.
  const int32_t count = static_cast<int32_t>(std::min<size_t>(size_t(AVertices.Length()), 3 * faces));
  for (int32_t k = 0; k < count; ++k) {
    AVertices.SetTangent(k, tangents[static_cast<size_t>(k / 3)]);
    AVertices.SetBiNormal(k, binormals[static_cast<size_t>(k / 3)]);
  }
}

// Whether a vertex buffer that can hold a tangent frame holds none (vertex 0 has neither a tangent
// nor a binormal): its frames are to be computed.
bool LacksTangentFrame(const TVertexBuffer& AVertices)
{
  if (AVertices.Length() == 0 ||
      !(AVertices.HasFormat(TVertexFormat::Tangent) || AVertices.HasFormat(TVertexFormat::BiNormal)))
    return false;
  return Point3DIsNearlyZero(AVertices.GetTangent(0), 1e-7f) && Point3DIsNearlyZero(AVertices.GetBiNormal(0), 1e-7f);
}

// Vertex normals summed from every triangle corner within the weld distance of the vertex, in
// triangle order, as the plain all-pairs loop would sum them; the weld grid keeps the candidates
// to the neighbouring cells.
void SmoothNormalsByDistance(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                             const std::vector<TPoint3D>& AFaceNormals, float AWeldEpsilon)
{
  const int32_t vertexCount = AVertices.Length();
  const int32_t corners = static_cast<int32_t>(3 * AFaceNormals.size());
  if (!(AWeldEpsilon >= 0)) {
    // No distance is at most a negative (or NaN) epsilon: every sum stays zero.
    for (int32_t l = 0; l < vertexCount; ++l)
      AVertices.SetNormal(l, TPoint3D());
    return;
  }
  std::vector<TPoint3D> positions(static_cast<size_t>(corners));
  for (int32_t c = 0; c < corners; ++c)
    positions[static_cast<size_t>(c)] = AVertices.GetVertex(static_cast<int32_t>(AIndices.GetIndex(c)));
  const TWeldGrid grid(positions, AWeldEpsilon);
  std::vector<int32_t> near;
  for (int32_t l = 0; l < vertexCount; ++l) {
    near.clear();
    grid.ForEachNear(AVertices.GetVertex(l), [&](int32_t c) { near.push_back(c); });
    // The sum runs in corner order.
    std::sort(near.begin(), near.end());
    TPoint3D sum;
    for (int32_t c : near)
      sum = sum + AFaceNormals[static_cast<size_t>(c / 3)];
    AVertices.SetNormal(l, sum.Normalize());
  }
}

int32_t ScaledRounded(float AComponent, double AScale)
{
  const double v = std::nearbyint(double(AComponent) * AScale);  // the default mode rounds half to even
  if (std::isnan(v))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

struct TSmoothKeyHash {
  size_t operator()(const TMeshDefVertexSmoothNormalInfo& k) const
  {
    uint64_t h = uint32_t(k.VertexId);
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.ScaledRoundedX);
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.ScaledRoundedY);
    h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.ScaledRoundedZ);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Around each vertex, faces whose directions agree after scaling and rounding count as one
// direction, so that many small coplanar triangles do not outweigh one face of another orientation.
void SmoothNormalsByDirection(TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                              const std::vector<TPoint3D>& AFaceNormals, float AWeldEpsilon)
{
  const int32_t vertexCount = AVertices.Length();
  std::vector<TPoint3D> normals(static_cast<size_t>(vertexCount));
  const double scale = AWeldEpsilon > 0 ? double(1.0f / AWeldEpsilon) : 10000.0;
  // Insertion order stands for the dictionary's enumeration order.
  std::vector<std::pair<TMeshDefVertexSmoothNormalInfo, TPoint3D>> entries;
  std::unordered_map<TMeshDefVertexSmoothNormalInfo, size_t, TSmoothKeyHash> index;
  for (size_t f = 0; f < AFaceNormals.size(); ++f) {
    const TPoint3D& n = AFaceNormals[f];
    TMeshDefVertexSmoothNormalInfo key{0, ScaledRounded(n.X, scale), ScaledRounded(n.Y, scale),
                                       ScaledRounded(n.Z, scale)};
    for (int j = 0; j < 3; ++j) {
      const uint32_t v = AIndices.GetIndex(static_cast<int32_t>(3 * f + j));
      if (v >= uint32_t(vertexCount))
        AVertices.GetVertex(static_cast<int32_t>(v));  // raises the out-of-range error
      key.VertexId = static_cast<int32_t>(v);
      auto [it, inserted] = index.try_emplace(key, entries.size());
      if (inserted)
        entries.emplace_back(key, n);
      else
        entries[it->second].second = entries[it->second].second + n;
    }
  }
  for (const auto& [key, sum] : entries)
    normals[static_cast<size_t>(key.VertexId)] = normals[static_cast<size_t>(key.VertexId)] + sum.Normalize();
  for (int32_t l = 0; l < vertexCount; ++l)
    AVertices.SetNormal(l, normals[static_cast<size_t>(l)].Normalize());
}

} // namespace

// ---- polygons -----------------------------------------------------------------------------------

void TMeshDef::AddPolygon(std::span<const TPointF> APoly)
{
  std::vector<TPoint3D> points;
  points.reserve(APoly.size());
  for (const TPointF& p : APoly)
    points.emplace_back(p.X, p.Y, 0.0f);
  AddPolygon(std::span<const TPoint3D>(points));
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoly)
{
  const size_t n = APoly.size();
  if (n < 3)
    throw Exception("invalid polygon length - at least 3 vertices needed");
  if (!FVertexSource)
    ReplaceVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat));
  if (!FIndexSource)
    ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, FIndexFormat));
  int32_t base = FVertexSource->Length();
  int32_t at = FIndexSource->Length();
  const int64_t added = 3 * (static_cast<int64_t>(n) - 2);
  if (base + added > INT32_MAX || at + added > INT32_MAX)
    throw EArgumentOutOfRangeException("polygon too large for the mesh buffers");
  FVertexSource->SetLength(base + static_cast<int32_t>(added));
  FIndexSource->SetLength(at + static_cast<int32_t>(added));
  TPolygonSplitter splitter;
  splitter.Split(APoly);
  for (size_t t = 0; t + 2 < n; ++t) {
    const auto [a, b, c] = splitter.Triangle(t);
    FVertexSource->SetVertex(base, APoly[a]);
    FVertexSource->SetVertex(base + 1, APoly[b]);
    FVertexSource->SetVertex(base + 2, APoly[c]);
    for (int j = 0; j < 3; ++j)
      FIndexSource->SetIndex(at + j, static_cast<uint32_t>(base + j));
    base += 3;
    at += 3;
  }
}

// ---- transformation -----------------------------------------------------------------------------

void TMeshDef::ApplyTransformationMatrixToVertices(TMatrix3D ATransform, bool AModifyVertices)
{
  if (MatrixIsZero(Transform))
    Transform = TMatrix3D::Identity();
  TMatrix3D m = Transform * ATransform;
  if (AModifyVertices) {
    if (FMeshes)
      for (const auto& mesh : *FMeshes)
        mesh->ApplyTransformationMatrixToVertices(m, true);
    if (FVertexSource) {
      TVertexBuffer& vb = *FVertexSource;
      const bool normals = vb.HasFormat(TVertexFormat::Normal);
      const bool tangents = vb.HasFormat(TVertexFormat::Tangent);
      const bool binormals = vb.HasFormat(TVertexFormat::BiNormal);
      // Directions take the full matrix, translation row included, as the positions do.
      for (int32_t i = 0; i < vb.Length(); ++i) {
        vb.SetVertex(i, vb.GetVertex(i) * m);
        if (normals)
          vb.SetNormal(i, (vb.GetNormal(i) * m).Normalize());
        if (tangents)
          vb.SetTangent(i, (vb.GetTangent(i) * m).Normalize());
        if (binormals)
          vb.SetBiNormal(i, (vb.GetBiNormal(i) * m).Normalize());
      }
    }
    m = TMatrix3D::Identity();
  }
  Transform = m;
}

void TMeshDef::MoveVerticesToPivot()
{
  const TBoundingBox box = GetCombinedBoundingBox();
  const TPoint3D centre((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2, (box.Near + box.Far) / 2);
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-centre), true);
}

// ---- texture coordinates and normals ------------------------------------------------------------

void TMeshDef::CalcTextureCoordinates()
{
  if (!FVertexSource || !FVertexSource->HasFormat(TVertexFormat::TexCoord0))
    return;
  const TBoundingBox box = GetBoundingBox();
  const double w = double(box.Right) - box.Left;
  const double h = double(box.Bottom) - box.Top;
  TVertexBuffer& vb = *FVertexSource;
  for (int32_t i = 0; i < vb.Length(); ++i) {
    const TPoint3D p = vb.GetVertex(i);
    // A box without extent on an axis has one value there: 0 rather than 0/0.
    const double u = w == 0 ? 0.0 : std::fabs((double(box.Left) - p.X) / w);
    const double v = h == 0 ? 0.0 : std::fabs((double(box.Top) - p.Y) / h);
    vb.SetTexCoord(0, i, TPointF(static_cast<float>(u), static_cast<float>(v)));
  }
}

void TMeshDef::CalcFaceNormals(bool APropagateFaceNormalsToVertices)
{
  if (!FIndexSource || !FVertexSource)
    return;
  ComputeFaceNormals(*FVertexSource, *FIndexSource, FFaceNormals, APropagateFaceNormalsToVertices);
}

bool TMeshDef::CalcMissingNormals()
{
  bool changed = false;
  bool drawnByGroups = false;
  if (FMeshes)
    for (const auto& mesh : *FMeshes) {
      changed |= mesh->CalcMissingNormals();
      drawnByGroups |= dynamic_cast<const TVertexGroupDef*>(mesh.get()) != nullptr;
    }
  if (!FIndexSource || !FVertexSource || drawnByGroups || !FVertexSource->HasFormat(TVertexFormat::Normal) ||
      FVertexSource->Length() == 0)
    return changed;
  // Large meshes are read and written in place: the buffers' bytes, not a vertex at a time.
  TVertexBuffer& vb = *FVertexSource;
  const size_t n = size_t(vb.Length());
  const size_t stride = size_t(vb.VertexSize());
  const size_t normalAt = size_t(vb.AttributeOffset(TVertexFormat::Normal));
  const uint8_t* data = vb.Buffer();
  std::vector<uint8_t> lacking(n);
  bool any = false;
  for (size_t v = 0; v < n; ++v) {
    float normal[3];
    std::memcpy(normal, data + v * stride + normalAt, sizeof(normal));
    any |= (lacking[v] = normal[0] == 0 && normal[1] == 0 && normal[2] == 0) != 0;
  }
  if (!any)
    return changed;
  TIndexBuffer& ib = *FIndexSource;
  std::vector<uint32_t> narrow;
  std::span<uint32_t> indices;
  if (ib.Format() == TIndexFormat::UInt32) {
    indices = std::span<uint32_t>(reinterpret_cast<uint32_t*>(ib.Buffer()), size_t(ib.Length()));
  } else {
    narrow.resize(size_t(ib.Length()));
    for (int32_t i = 0; i < ib.Length(); ++i)
      narrow[size_t(i)] = ib.GetIndex(i);
    indices = narrow;
  }
  const TMissingNormals normals = ComputeMissingNormals(
      {data + vb.AttributeOffset(TVertexFormat::Vertex), stride}, lacking, {}, indices);

  const size_t total = normals.Normals.size();
  if (total > size_t(std::numeric_limits<int32_t>::max()))
    throw EArgumentOutOfRangeException(Format("too many vertices (%d)", int64_t(total)));
  if (!normals.Copies.empty()) {
    // The copies follow the vertices, each its original's bytes; the normals are set below.
    TVertexBuffer grown = TVertexBuffer::ForOverwrite(vb.Format(), static_cast<int32_t>(total));
    uint8_t* out = grown.Buffer();
    std::memcpy(out, data, n * stride);
    for (size_t k = 0; k < normals.Copies.size(); ++k)
      std::memcpy(out + (n + k) * stride, data + size_t(normals.Copies[k]) * stride, stride);
    SetVertices(std::move(grown));
    // A copy stands for the same source position as its original.
    if (FVertexIndexMap)
      FVertexIndexMap->AddCopies(normals.Copies, static_cast<uint32_t>(n));
  }
  uint8_t* out = FVertexSource->Buffer();
  for (size_t v = 0; v < total; ++v)
    if (v >= n || lacking[v] != 0)
      std::memcpy(out + v * stride + normalAt, &normals.Normals[v], sizeof(TPoint3D));
  if (!narrow.empty()) {
    // Indices past the 16-bit range need the 32-bit format.
    if (total > 0x10000) {
      ib.SetFormat(TIndexFormat::UInt32);
      FIndexFormat = TIndexFormat::UInt32;
    }
    for (int32_t i = 0; i < ib.Length(); ++i)
      ib.SetIndex(i, narrow[size_t(i)]);
  }
  return true;
}

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon)
{
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->CalcSmoothNormals(AMethod, AWeldEpsilon);
  if (!FIndexSource || !FVertexSource)
    return;
  CalcFaceNormals(false);
  TVertexBuffer& vb = *FVertexSource;
  switch (AMethod) {
  case TMeshDefCalculateNormalMethod::cnmDefault:
    SmoothNormalsByDistance(vb, *FIndexSource, FFaceNormals, AWeldEpsilon);
    break;
  case TMeshDefCalculateNormalMethod::cnmFastest: {
    std::vector<TPoint3D> sums(static_cast<size_t>(vb.Length()));
    for (size_t f = 0; f < FFaceNormals.size(); ++f)
      for (int j = 0; j < 3; ++j) {
        const uint32_t v = FIndexSource->GetIndex(static_cast<int32_t>(3 * f + j));
        if (v >= sums.size())
          vb.GetVertex(static_cast<int32_t>(v));  // raises the out-of-range error
        sums[v] = sums[v] + FFaceNormals[f];
      }
    for (int32_t v = 0; v < vb.Length(); ++v)
      vb.SetNormal(v, sums[static_cast<size_t>(v)].Normalize());
    break;
  }
  default:
    SmoothNormalsByDirection(vb, *FIndexSource, FFaceNormals, AWeldEpsilon);
    break;
  }
}

void TMeshDef::CalcTangentBinormals()
{
  if (!FIndexSource || !FVertexSource)
    return;
  CalcFaceNormals(false);
  AssignTangentFrames(*FVertexSource, *FIndexSource, FFaceNormals);
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData)
{
  if (!AData || !FIndexSource || !FVertexSource)
    return;
  AData->CalcFaceNormals(false);
  AssignTangentFrames(AData->VertexBuffer(), AData->IndexBuffer(), AData->FaceNormals());
}

// ---- exchange -----------------------------------------------------------------------------------

void TMeshDef::ApplyToMeshData(TMeshData* AData)
{
  if (!AData || !FVertexSource)
    return;
  // The mesh data takes over the vertex format and receives its own copies, each made once.
  DirtyHackApplyMeshDataBuffers(AData, FVertexSource, nullptr);
  if (!FIndexSource || !AData->VertexBuffer().Buffer())
    return;
  AData->IndexBuffer().Assign(*FIndexSource);
  // Mesh data without normals gets flat face normals; tangent frames are computed only when the
  // vertices hold none (a definition keeps those it was given or computed once).
  if (Point3DIsNearlyZero(AData->VertexBuffer().GetNormal(0), 1e-7f))
    AData->CalcFaceNormals(true);
  if (LacksTangentFrame(AData->VertexBuffer()))
    CalcTangentBinormals(AData);
}

void TCustomMeshDef::CompleteShadingAttributes()
{
  if (!FVertexSource || !FIndexSource || FVertexSource->Length() == 0)
    return;
  TVertexBuffer& vertices = *FVertexSource;
  // The same steps, on the same data, as the copy into the platform's mesh data takes: a static
  // mesh draws what the same mesh not static would.
  if (Point3DIsNearlyZero(vertices.GetNormal(0), 1e-7f))
    ComputeFaceNormals(vertices, *FIndexSource, FFaceNormals, true);
  if (LacksTangentFrame(vertices)) {
    ComputeFaceNormals(vertices, *FIndexSource, FFaceNormals, false);
    AssignTangentFrames(vertices, *FIndexSource, FFaceNormals);
  }
}

void TMeshDef::ApplyFromMeshData(const TMeshData* AData)
{
  if (!AData)
    return;
  SetVertices(&AData->VertexBuffer());
  SetIndices(&AData->IndexBuffer());
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) const
{
  if (!ADef)
    return;
  if (ADef->FBVH)
    ADef->ReleaseBVH();
  if (ADef->FVertexIndexMap)
    ADef->FVertexIndexMap->Clear();
  ADef->SetVertices(GetVertexSource());
  ADef->SetIndices(GetIndexSource());
  TVertexBuffer& vb = *ADef->FVertexSource;
  for (int32_t i = 0; i < vb.Length(); ++i) {
    TPoint3D p = vb.GetVertex(i);
    if (AOptions.Contains(TCopyVertexOption::ExchangeYZ))
      std::swap(p.Y, p.Z);
    if (AOptions.Contains(TCopyVertexOption::ExchangeYX))
      std::swap(p.X, p.Y);
    if (AOptions.Contains(TCopyVertexOption::ExchangeXZ))
      std::swap(p.X, p.Z);
    vb.SetVertex(i, p);
  }
  ADef->UpdateMeshBuffer();
}

// ---- picking ------------------------------------------------------------------------------------

void TMeshDef::AcquireBVH()
{
  if (FMeshes)
    for (const auto& mesh : *FMeshes)
      mesh->AcquireBVH();
  if (FBVH)
    return;
  const TVertexBuffer* vb = GetVertexSource();
  const TIndexBuffer* ib = GetIndexSource();
  // The hierarchy reads positions as the first 12 bytes of every vertex.
  const bool usable = vb && ib && vb->HasFormat(TVertexFormat::Vertex);
  TBVHVertexSource vertices;
  TBVHIndexSource indices;
  if (usable) {
    vertices = {vb->Buffer(), vb->Length(), vb->VertexSize()};
    indices = {ib->Buffer(), ib->Length(), ib->Format() == TIndexFormat::UInt32};
  }
  FBVH = std::make_unique<TBVHGeometry>(TBVHGeometry::Create(usable ? &vertices : nullptr,
                                                             usable ? &indices : nullptr, TMatrix3D::Identity()));
  BVHBuildAccelerator(FBVH.get());
}

void TMeshDef::UpdateBVH()
{
  if (FBVH) {
    BVHReleaseAccelerator(FBVH->Accelerator);
    FBVH.reset();
  }
  AcquireBVH();
}

void TMeshDef::ReleaseBVH()
{
  // Over the whole tree without recursion: a deep tree would nest one call per level.
  std::vector<TMeshDef*> pending{this};
  while (!pending.empty()) {
    TMeshDef* mesh = pending.back();
    pending.pop_back();
    mesh->ReleaseOwnBVH();
    if (mesh->FMeshes)
      for (const auto& sub : *mesh->FMeshes)
        pending.push_back(sub.get());
  }
}

void TMeshDef::ReleaseOwnBVH()
{
  if (FBVH) {
    BVHReleaseAccelerator(FBVH->Accelerator);
    FBVH.reset();
  }
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& ATransform,
                                TPoint3D& AIntersection, TPoint3D& ANormal)
{
  const TMatrix3D inverse = ATransform.Inverse();
  const TPoint3D origin = ARayPos * inverse;
  // The direction takes the inverse without its translation.
  const TMatrix3D rotation = inverse * TMatrix3D::CreateTranslation(-GetMatrixTranslation(inverse));
  const TPoint3D direction = (ARayDir * rotation).Normalize();
  AIntersection = TPoint3D();
  ANormal = TPoint3D();

  const TVertexBuffer* vb = GetVertexSource();
  const TIndexBuffer* ib = GetIndexSource();
  if (!vb || !ib || vb->Size() == 0 || ib->Size() == 0)
    return false;

  TRaycastData ray;
  if (FBVH) {
    ray._Set(origin, direction, 1000);
    TRaycastResult res;
    FBVH->Raycast(ray, res);
    AIntersection = res.Point * ATransform;
    ANormal = (res.Normal * ATransform).Normalize();
    return res.Hit;
  }

  // The ray meets the vertices as they are stored; the box holds them moved by Transform, so the
  // ray is moved alike for the quick test against it.
  const TMatrix3D turn = Transform * TMatrix3D::CreateTranslation(-GetMatrixTranslation(Transform));
  const TPoint3D moved = direction * turn;
  ray._Set(origin * Transform, moved.Normalize(), 1000 * moved.Length());
  TRaycastResult boxHit;
  if (!TAABB::FromBoundingBox(GetBoundingBox()).Raycast(ray, boxHit))
    return false;
  bool result = false;
  float closest = 100000;
  const uint32_t count = static_cast<uint32_t>(vb->Length());
  ray._Set(origin, direction, 0);
  for (int32_t f = 0; f < ib->Length() / 3; ++f) {
    const uint32_t a = ib->GetIndex(3 * f), b = ib->GetIndex(3 * f + 1), c = ib->GetIndex(3 * f + 2);
    if (a >= count || b >= count || c >= count)
      continue;
    // The corners reversed, as the hierarchy stores them.
    const TTriangle triangle = TTriangle::Create(vb->GetVertex(int32_t(c)), vb->GetVertex(int32_t(b)),
                                                 vb->GetVertex(int32_t(a)));
    TRaycastResult hit;
    const float t = triangle.Raycast(ray, &hit) ? hit.T : -1.0f;
    if (t >= 0 && t < closest) {
      AIntersection = hit.Point * ATransform;
      ANormal = (hit.Normal * ATransform).Normalize();
      result = true;
      closest = t;
    }
  }
  return result;
}
