#include "Triangulate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvskp {

namespace {

struct TP2 {
  double X = 0, Y = 0;
  friend bool operator==(const TP2&, const TP2&) = default;
};

// Twice the signed area of (A, B, C): positive when C lies left of A -> B.
double Cross(const TP2& A, const TP2& B, const TP2& C)
{
  return (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
}

double LoopArea(const std::vector<TP2>& APoints, const std::vector<uint32_t>& ALoop)
{
  double area = 0;
  for (size_t i = 0; i < ALoop.size(); ++i) {
    const TP2& a = APoints[ALoop[i]];
    const TP2& b = APoints[ALoop[(i + 1) % ALoop.size()]];
    area += a.X * b.Y - b.X * a.Y;
  }
  return area / 2;
}

// P inside the counter-clockwise triangle (A, B, C) or on its border.
bool InTriangle(const TP2& A, const TP2& B, const TP2& C, const TP2& P)
{
  return Cross(A, B, P) >= 0 && Cross(B, C, P) >= 0 && Cross(C, A, P) >= 0;
}

class TTriangulator {
public:
  TTriangulator(std::vector<TP2> APoints, double AEpsilon) : FPoints(std::move(APoints)), FEpsilon(AEpsilon) {}

  // Joins a clockwise hole to the counter-clockwise polygon by a bridge from the hole's rightmost
  // corner to a corner of the polygon it sees (the ray-casting method): the polygon then runs out
  // along the bridge, round the hole and back. A hole the ray finds no edge for (one outside the
  // outer loop) is left out.
  void Bridge(std::vector<uint32_t>& APolygon, const std::vector<uint32_t>& AHole) const
  {
    size_t m = 0;
    for (size_t i = 1; i < AHole.size(); ++i)
      if (P(AHole[i]).X > P(AHole[m]).X)
        m = i;
    const TP2 M = P(AHole[m]);
    const size_t n = APolygon.size();

    // The nearest edge to the right that the horizontal ray from M meets going up (the polygon's
    // edges seen from inside).
    double nearest = std::numeric_limits<double>::infinity();
    size_t edge = n;
    for (size_t i = 0; i < n; ++i) {
      const TP2& a = P(APolygon[i]);
      const TP2& b = P(APolygon[(i + 1) % n]);
      if (!(a.Y <= M.Y && b.Y >= M.Y && a.Y != b.Y))
        continue;
      const double x = a.X + (M.Y - a.Y) * (b.X - a.X) / (b.Y - a.Y);
      if (x >= M.X && x < nearest) {
        nearest = x;
        edge = i;
      }
    }
    if (edge == n)
      return;
    const size_t next = (edge + 1) % n;
    size_t target = P(APolygon[edge]).X > P(APolygon[next]).X ? edge : next;
    const TP2 hit{nearest, M.Y};
    if (!(P(APolygon[target]) == hit)) {
      // A corner inside the triangle (M, hit, target) would hide the target: take the one of them
      // nearest to the ray's direction instead.
      TP2 A = M, B = hit, C = P(APolygon[target]);
      if (Cross(A, B, C) < 0)
        std::swap(B, C);
      double best = std::abs(P(APolygon[target]).Y - M.Y) / (P(APolygon[target]).X - M.X);
      for (size_t j = 0; j < n; ++j) {
        const TP2& r = P(APolygon[j]);
        if (j == target || r.X <= M.X || !InTriangle(A, B, C, r))
          continue;
        const double slope = std::abs(r.Y - M.Y) / (r.X - M.X);
        if ((slope < best || (slope == best && r.X < P(APolygon[target]).X)) && LocallyInside(APolygon, j, M)) {
          best = slope;
          target = j;
        }
      }
    }
    std::vector<uint32_t> merged;
    merged.reserve(n + AHole.size() + 2);
    merged.insert(merged.end(), APolygon.begin(), APolygon.begin() + std::ptrdiff_t(target) + 1);
    for (size_t k = 0; k <= AHole.size(); ++k)
      merged.push_back(AHole[(m + k) % AHole.size()]);
    merged.insert(merged.end(), APolygon.begin() + std::ptrdiff_t(target), APolygon.end());
    APolygon = std::move(merged);
  }

  // Cuts ears off the counter-clockwise polygon until three corners are left.
  void Clip(const std::vector<uint32_t>& APolygon, std::vector<uint32_t>& AOut) const
  {
    const size_t n = APolygon.size();
    if (n < 3)
      return;
    std::vector<size_t> prev(n), next(n);
    for (size_t i = 0; i < n; ++i) {
      prev[i] = (i + n - 1) % n;
      next[i] = (i + 1) % n;
    }
    size_t remaining = n;
    size_t current = 0;
    size_t tried = 0;
    const auto remove = [&](size_t AIndex) {
      next[prev[AIndex]] = next[AIndex];
      prev[next[AIndex]] = prev[AIndex];
      --remaining;
    };
    const auto emit = [&](size_t a, size_t b, size_t c) {
      AOut.push_back(APolygon[a]);
      AOut.push_back(APolygon[b]);
      AOut.push_back(APolygon[c]);
    };
    while (remaining > 3) {
      const size_t a = prev[current];
      const size_t c = next[current];
      if (IsEar(APolygon, next, a, current, c)) {
        emit(a, current, c);
        remove(current);
        current = c;
        tried = 0;
        continue;
      }
      current = c;
      if (++tried < remaining)
        continue;
      // No ear in a whole round: what is left is degenerate. A corner without area goes first;
      // otherwise one corner is cut as it is, so the cutting always ends.
      tried = 0;
      size_t flat = n;
      size_t k = current;
      for (size_t step = 0; step < remaining; ++step, k = next[k])
        if (std::abs(Cross(P(APolygon[prev[k]]), P(APolygon[k]), P(APolygon[next[k]]))) <= FEpsilon) {
          flat = k;
          break;
        }
      if (flat != n) {
        current = next[flat];
        remove(flat);
      } else {
        if (Cross(P(APolygon[prev[current]]), P(APolygon[current]), P(APolygon[next[current]])) > 0)
          emit(prev[current], current, next[current]);
        const size_t after = next[current];
        remove(current);
        current = after;
      }
    }
    const size_t a = prev[current];
    const size_t c = next[current];
    if (Cross(P(APolygon[a]), P(APolygon[current]), P(APolygon[c])) > FEpsilon)
      emit(a, current, c);
  }

  const TP2& P(uint32_t AIndex) const { return FPoints[AIndex]; }

private:
  // The diagonal from the polygon's corner at position AAt to M runs inside the polygon there.
  bool LocallyInside(const std::vector<uint32_t>& APolygon, size_t AAt, const TP2& M) const
  {
    const size_t n = APolygon.size();
    const TP2& r = P(APolygon[AAt]);
    const TP2& a = P(APolygon[(AAt + n - 1) % n]);
    const TP2& b = P(APolygon[(AAt + 1) % n]);
    if (Cross(a, r, b) >= 0)
      return Cross(r, b, M) >= 0 && Cross(r, a, M) <= 0;
    return Cross(r, b, M) >= 0 || Cross(r, a, M) <= 0;
  }

  bool IsEar(const std::vector<uint32_t>& APolygon, const std::vector<size_t>& next, size_t a, size_t b, size_t c) const
  {
    const TP2& A = P(APolygon[a]);
    const TP2& B = P(APolygon[b]);
    const TP2& C = P(APolygon[c]);
    if (Cross(A, B, C) <= FEpsilon)
      return false;
    // No other corner may lie in the ear; the copies of its own corners that a bridge made do not
    // count.
    for (size_t k = next[c]; k != a; k = next[k]) {
      const TP2& p = P(APolygon[k]);
      if (p == A || p == B || p == C)
        continue;
      if (InTriangle(A, B, C, p))
        return false;
    }
    return true;
  }

  std::vector<TP2> FPoints;
  double FEpsilon;
};

} // namespace

TFaceTriangles TriangulateFace(std::span<const TVec3> APoints, std::span<const uint32_t> ALoopSizes)
{
  TFaceTriangles result;
  uint64_t total = 0;
  for (uint32_t size : ALoopSizes)
    total += size;
  if (ALoopSizes.empty() || ALoopSizes[0] < 3 || total > APoints.size())
    return result;

  // Newell's normal of the outer loop: its direction is the one the loop turns counter-clockwise
  // about.
  const uint32_t outerSize = ALoopSizes[0];
  double nx = 0, ny = 0, nz = 0;
  for (uint32_t i = 0; i < outerSize; ++i) {
    const TVec3& cur = APoints[i];
    const TVec3& nxt = APoints[(i + 1) % outerSize];
    nx += (cur.Y - nxt.Y) * (cur.Z + nxt.Z);
    ny += (cur.Z - nxt.Z) * (cur.X + nxt.X);
    nz += (cur.X - nxt.X) * (cur.Y + nxt.Y);
  }
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0) || !std::isfinite(length))
    return result;
  const TVec3 normal{nx / length, ny / length, nz / length};
  result.Normal = normal;

  // A basis of the face's plane with U x V = N, so counter-clockwise in the plane is
  // counter-clockwise about the normal.
  TVec3 axis{1, 0, 0};
  if (std::abs(normal.Y) <= std::abs(normal.X) && std::abs(normal.Y) <= std::abs(normal.Z))
    axis = {0, 1, 0};
  else if (std::abs(normal.Z) <= std::abs(normal.X))
    axis = {0, 0, 1};
  TVec3 u{axis.Y * normal.Z - axis.Z * normal.Y, axis.Z * normal.X - axis.X * normal.Z, axis.X * normal.Y - axis.Y * normal.X};
  const double ul = std::sqrt(u.X * u.X + u.Y * u.Y + u.Z * u.Z);
  u = {u.X / ul, u.Y / ul, u.Z / ul};
  const TVec3 v{normal.Y * u.Z - normal.Z * u.Y, normal.Z * u.X - normal.X * u.Z, normal.X * u.Y - normal.Y * u.X};

  const TVec3& origin = APoints[0];
  std::vector<TP2> flat(total);
  double extent = 0;
  for (size_t i = 0; i < total; ++i) {
    const double dx = APoints[i].X - origin.X, dy = APoints[i].Y - origin.Y, dz = APoints[i].Z - origin.Z;
    flat[i] = TP2{dx * u.X + dy * u.Y + dz * u.Z, dx * v.X + dy * v.Y + dz * v.Z};
    extent = std::max({extent, std::abs(flat[i].X), std::abs(flat[i].Y)});
  }
  // Corners whose triangle is this small are taken as being on one line.
  const double epsilon = extent * extent * 1e-12;

  std::vector<uint32_t> polygon(outerSize);
  for (uint32_t i = 0; i < outerSize; ++i)
    polygon[i] = i;
  if (LoopArea(flat, polygon) < 0)
    std::reverse(polygon.begin(), polygon.end());

  std::vector<std::vector<uint32_t>> holes;
  uint32_t start = outerSize;
  for (size_t k = 1; k < ALoopSizes.size(); ++k) {
    std::vector<uint32_t> hole(ALoopSizes[k]);
    for (uint32_t i = 0; i < ALoopSizes[k]; ++i)
      hole[i] = start + i;
    start += ALoopSizes[k];
    if (hole.size() < 3)
      continue;
    const double area = LoopArea(flat, hole);
    if (std::abs(area) <= epsilon)
      continue;
    if (area > 0)
      std::reverse(hole.begin(), hole.end());
    holes.push_back(std::move(hole));
  }
  TTriangulator triangulator(std::move(flat), epsilon);
  // The rightmost hole first: every later bridge then runs to the right of what is joined.
  const auto rightmost = [&](const std::vector<uint32_t>& AHole) {
    double x = -std::numeric_limits<double>::infinity();
    for (uint32_t index : AHole)
      x = std::max(x, triangulator.P(index).X);
    return x;
  };
  std::sort(holes.begin(), holes.end(), [&](const auto& a, const auto& b) { return rightmost(a) > rightmost(b); });
  for (const std::vector<uint32_t>& hole : holes)
    triangulator.Bridge(polygon, hole);
  triangulator.Clip(polygon, result.Indices);
  return result;
}

} // namespace qvskp
