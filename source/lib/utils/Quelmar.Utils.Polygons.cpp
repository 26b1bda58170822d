#include "lib/utils/Quelmar.Utils.Polygons.h"

#include <algorithm>

namespace {

// How far a corner may dent the outline, as a share of the face's size, and still count as straight,
// and how near a corner may come to an edge and count as touching it: corners meant to lie on a line
// or on an edge come out of a file (and out of a turn in space) a little off it, and their face is
// convex, or touches itself without crossing.
constexpr double StraightDent = 1e-5;
// Edges no longer than this many of those tolerances (along the axes) join their corners into one
// where a face is looked at again for corners that turn back: a quarter turn split between the two
// corners of an edge shorter than about 2.8 tolerances measures as straight at each.
constexpr double ShortEdges = 4;

} // namespace

bool TPolygonSplitter::SplitPoints()
{
  // Where the tolerant ear test finds no ear (corners crowding a cut within the tolerance), the exact
  // one is tried: it refuses fewer ears.
  return Project() && NotConvex() && !CrossesItself() && (ClipEars(StraightDent * FSize) || ClipEars(0));
}

// The corners as seen along the axis the face's normal leans on most (the other two axes, in the order
// that makes the face run counter-clockwise). False for a face without area (none beyond what
// rounding gives a face narrower than the straight tolerance) or with a corner that is not finite.
bool TPolygonSplitter::Project()
{
  const size_t n = FPoints.size();
  // Newell's normal, summed about corner 0: twice the face's area along each axis; and the face's
  // extent along each axis.
  const TPoint3D o = FPoints[0];
  double nx = 0, ny = 0, nz = 0;
  TPoint3D low = o, high = o;
  for (size_t k = 1; k < n; ++k) {
    const TPoint3D& p = FPoints[k];
    low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
    high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
    if (k + 1 == n)
      break;
    const TPoint3D& q = FPoints[k + 1];
    const double ax = double(p.X) - o.X, ay = double(p.Y) - o.Y, az = double(p.Z) - o.Z;
    const double bx = double(q.X) - o.X, by = double(q.Y) - o.Y, bz = double(q.Z) - o.Z;
    nx += ay * bz - az * by;
    ny += az * bx - ax * bz;
    nz += ax * by - ay * bx;
  }
  // A corner that is not finite makes a sum that is not either.
  if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz))
    return false;
  const double ax = std::abs(nx), ay = std::abs(ny), az = std::abs(nz);
  // Dropping the axis keeps the other two in the order that sees the face counter-clockwise from the
  // normal's side (Y Z for X, Z X for Y, X Y for Z); a face turned away is mirrored.
  FFlat.resize(n);
  const auto flatten = [&](auto AU, auto AV, bool AMirror) {
    for (size_t k = 0; k < n; ++k)
      FFlat[k] = AMirror ? TPoint2{AV(FPoints[k]), AU(FPoints[k])} : TPoint2{AU(FPoints[k]), AV(FPoints[k])};
  };
  const auto x = [](const TPoint3D& P) { return double(P.X); };
  const auto y = [](const TPoint3D& P) { return double(P.Y); };
  const auto z = [](const TPoint3D& P) { return double(P.Z); };
  double area2;
  if (az >= ax && az >= ay) {
    flatten(x, y, nz < 0);
    FSize = std::max(double(high.X) - low.X, double(high.Y) - low.Y);
    area2 = az;
  } else if (ay >= ax) {
    flatten(z, x, ny < 0);
    FSize = std::max(double(high.Z) - low.Z, double(high.X) - low.X);
    area2 = ay;
  } else {
    flatten(y, z, nx < 0);
    FSize = std::max(double(high.Y) - low.Y, double(high.Z) - low.Z);
    area2 = ax;
  }
  // A face narrower than the straight tolerance has no area but what rounding gives it (corners on
  // a line, turned in space).
  return area2 > StraightDent * FSize * FSize;
}

// Whether a corner turns back by more than a straight one may, or is the tip of a spike (its edges run
// along one line and back): a face with neither is convex (or crosses itself as a star does, running
// round more than once), and keeps its fan. A spike reaching in turns by half a turn without
// denting the outline, and a fan across it covers what lies beside it twice. A corner measured as
// straight or given twice may hide a turn back (see TurnsBackWhereStraight): only then is the face
// looked at again.
bool TPolygonSplitter::NotConvex() const
{
  const size_t n = FFlat.size();
  const double dent = StraightDent * FSize;
  TPoint2 a = FFlat[n - 1], b = FFlat[0];
  double ex = b.X - a.X, ey = b.Y - a.Y;
  bool straight = false;
  for (size_t k = 0; k < n; ++k) {
    const TPoint2 c = FFlat[k + 1 == n ? 0 : k + 1];
    const double fx = c.X - b.X, fy = c.Y - b.Y;
    const double turn = ex * fy - ey * fx;
    // The turn is twice the area of the triangle (a, b, c), whose base a-c is at most the two edges
    // long (measured along the axes): b lies further than "dent" inside that base when the area
    // passes dent times that length.
    // Only a corner that turns back or not at all, or whose second edge runs back against its
    // first, is measured (the convex faces' corners mostly do none of these): a straight one of the
    // latter kind is the tip of a spike.
    if (const bool back = ex * fx + ey * fy < 0; turn <= 0 || back) {
      const double near = dent * (std::abs(ex) + std::abs(ey) + std::abs(fx) + std::abs(fy));
      if (turn < -near || (back && turn <= near))
        return true;
      straight = straight || turn <= near;
    }
    b = c, ex = fx, ey = fy;
  }
  return straight && TurnsBackWhereStraight();
}

// Whether a face whose corners all measure as convex or straight turns back all the same: where a
// corner is given twice or its edge is shorter than the tolerance, each of its corners measures
// the turn against that short edge and finds it straight (an L whose inner corner is given twice or
// cut by an edge of 1e-5 was fanned: 4 for 3). Corners closer together than a few tolerances are
// measured as one, between the edges that lead to them and away. And where many corners each turn
// back by less than the tolerance (a hollow rounded in fine steps), what they add up to shows in
// the fan itself: a triangle of the fan turned against the face. O(n), for the faces with a corner
// that does not turn.
bool TPolygonSplitter::TurnsBackWhereStraight() const
{
  const size_t n = FFlat.size();
  const double dent = StraightDent * FSize, shortEdge = ShortEdges * dent;
  const auto edge = [&](size_t AEdge) {
    const TPoint2 &a = FFlat[AEdge], &b = FFlat[AEdge + 1 == n ? 0 : AEdge + 1];
    return TPoint2{b.X - a.X, b.Y - a.Y};
  };
  const auto length = [](const TPoint2& AEdge) { return std::abs(AEdge.X) + std::abs(AEdge.Y); };
  // A face narrower than the straight tolerance has no area (see Project): it has a long edge.
  size_t first = 0;
  while (first < n && length(edge(first)) <= shortEdge)
    ++first;
  if (first == n)
    return false;
  TPoint2 e = edge(first), f{0, 0};
  for (size_t k = 1; k <= n; ++k) {
    const TPoint2 g = edge((first + k) % n);
    f.X += g.X, f.Y += g.Y;
    if (k < n && length(f) <= shortEdge)
      continue;
    const double turn = e.X * f.Y - e.Y * f.X, near = dent * (length(e) + length(f));
    if (turn < -near || (e.X * f.X + e.Y * f.Y < 0 && turn <= near))
      return true;
    e = f, f = {0, 0};
  }
  const TPoint2 o = FFlat[0];
  for (size_t k = 1; k + 1 < n; ++k) {
    const TPoint2 u{FFlat[k].X - o.X, FFlat[k].Y - o.Y}, v{FFlat[k + 1].X - o.X, FFlat[k + 1].Y - o.Y};
    if (u.X * v.Y - u.Y * v.X < -dent * (length(u) + length(v)))
      return true;
  }
  return false;
}

// Whether two edges that share no corner cross, each passing from one side of the other to its other
// side further than the tolerance of touching. Edges that only touch (within that tolerance: a
// corner on an edge may come out of rounding a little beyond it), or overlap along a line (the two
// sides of a cut to a hole), do not cross. Edges are taken in the order of their start along the axis they are shorter along in
// sum (the fewer of them then overlap along it), and an edge is compared with those that begin
// before it ends.
bool TPolygonSplitter::CrossesItself()
{
  const uint32_t n = uint32_t(FFlat.size());
  double alongX = 0, alongY = 0;
  for (uint32_t e = 0; e < n; ++e) {
    const TPoint2& a = FFlat[e];
    const TPoint2& b = FFlat[e + 1 == n ? 0 : e + 1];
    alongX += std::abs(b.X - a.X), alongY += std::abs(b.Y - a.Y);
  }
  const bool byX = alongX <= alongY;
  FEdges.resize(n);
  for (uint32_t e = 0; e < n; ++e) {
    const TPoint2& a = FFlat[e];
    const TPoint2& b = FFlat[e + 1 == n ? 0 : e + 1];
    const double a1 = byX ? a.X : a.Y, b1 = byX ? b.X : b.Y, a2 = byX ? a.Y : a.X, b2 = byX ? b.Y : b.X;
    FEdges[e] = {std::min(a1, b1), std::max(a1, b1), std::min(a2, b2), std::max(a2, b2), e};
  }
  std::sort(FEdges.begin(), FEdges.end(), [](const TEdge& A, const TEdge& B) { return A.Left < B.Left; });
  // The side of A-B that C lies on; 0 within the tolerance of the line (the turn is twice the area
  // of A B C, over A-B's length along the axes at least C's distance from the line).
  const double touch = StraightDent * FSize;
  const auto side = [touch](const TPoint2& A, const TPoint2& B, const TPoint2& C) {
    const double turn = (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
    const double near = touch * (std::abs(B.X - A.X) + std::abs(B.Y - A.Y));
    return turn > near ? 1 : turn < -near ? -1 : 0;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const TEdge& e = FEdges[i];
    for (uint32_t j = i + 1; j < n && FEdges[j].Left <= e.Right; ++j) {
      const TEdge& f = FEdges[j];
      if (f.Bottom > e.Top || f.Top < e.Bottom)
        continue;
      const uint32_t gap = e.Start > f.Start ? e.Start - f.Start : f.Start - e.Start;
      if (gap == 1 || gap == n - 1)
        continue;  // neighbours share a corner
      const TPoint2 &a = FFlat[e.Start], &b = FFlat[e.Start + 1 == n ? 0 : e.Start + 1];
      const TPoint2 &c = FFlat[f.Start], &d = FFlat[f.Start + 1 == n ? 0 : f.Start + 1];
      if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0)
        return true;
    }
  }
  return false;
}

// Twice the signed area of corner ACorner's triangle with its neighbours in the ring: above 0 where
// the outline turns as the face does.
double TPolygonSplitter::Turn(uint32_t ACorner) const
{
  const TPoint2& a = FFlat[FPrev[ACorner]];
  const TPoint2& b = FFlat[ACorner];
  const TPoint2& c = FFlat[FNext[ACorner]];
  return (b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X);
}

// Whether the corner's triangle with its neighbours turns as the face does and holds no blocking
// corner (see HoldsBlocker). In a face whose edges do not cross, a triangle that holds any other
// corner holds a blocking one: the others need not be looked at. A corner's answer is kept until its
// neighbours change; only where a blocking corner lies on the triangle's edge can it change
// otherwise (with that corner's neighbours), and the corner is then tried again once its own do.
bool TPolygonSplitter::IsEar(uint32_t ACorner)
{
  if (FEarKnown[ACorner])
    return FEar[ACorner];
  FEarKnown[ACorner] = 1;
  FEar[ACorner] = !FBlocking[ACorner] && !HoldsBlocker(FPrev[ACorner], ACorner, FNext[ACorner]);
  return FEar[ACorner];
}

// Whether the corner's edges run along one line and back (within the tolerance of touching: corners
// meant to lie on a line come out of a turn in space a rounding off it), or one of them has no
// length: its triangle has no area but what rounding gives it, and cutting it off leaves the face as
// it was, unless another part of the face reaches into that sliver (where the corner is met by
// another corner of the face, a notch's tip): cut off, it would cross that part's edges.
bool TPolygonSplitter::IsSpike(uint32_t ACorner)
{
  const uint32_t prev = FPrev[ACorner], next = FNext[ACorner];
  const TPoint2 &a = FFlat[prev], &b = FFlat[ACorner], &c = FFlat[next];
  const double ex = b.X - a.X, ey = b.Y - a.Y, fx = c.X - b.X, fy = c.Y - b.Y;
  const double turn = ex * fy - ey * fx;
  const double near = FTouch * (std::abs(ex) + std::abs(ey) + std::abs(fx) + std::abs(fy));
  if (ex * fx + ey * fy > 0 || std::abs(turn) > near)
    return false;
  // One of no area at all (a corner given twice, a spike in the plane of the axes) leaves the face
  // exactly as it was; a sliver turned against the face is looked at the other way round.
  return turn == 0 || !(turn > 0 ? HoldsBlocker(prev, ACorner, next) : HoldsBlocker(next, ACorner, prev));
}

// Whether the triangle A B C (counter-clockwise, its corners neighbours in the ring) holds a blocking
// corner inside, or has one on its edges (within FTouch of them) or at the place of one of its own
// corners whose edges run into it. A corner that touches an edge may lie a rounding beyond it: the
// tolerance keeps a triangle along that edge from passing for an ear across the dent the corner
// makes. One that touches the triangle from outside (the other side of a cut to a hole, a notch's
// tip meeting the face's corner or edge beyond the triangle) does not block it.
bool TPolygonSplitter::HoldsBlocker(uint32_t AA, uint32_t AB, uint32_t AC)
{
  // Corners no longer blocking are dropped from the list once they are half of it.
  if (2 * FStale > FBlockers.size()) {
    std::erase_if(FBlockers, [&](const TBlocker& B) {
      FListed[B.Corner] = FBlocking[B.Corner];
      return !FBlocking[B.Corner];
    });
    FStale = 0;
  }
  const TPoint2 a = FFlat[AA], b = FFlat[AB], c = FFlat[AC];
  const double touch = FTouch;
  const double minX = std::min({a.X, b.X, c.X}) - touch, maxX = std::max({a.X, b.X, c.X}) + touch;
  const double minY = std::min({a.Y, b.Y, c.Y}) - touch, maxY = std::max({a.Y, b.Y, c.Y}) + touch;
  // Twice the area of P Q R: over the length of P-Q along the axes at least R's distance from its
  // line, on the triangle's side above 0. Each edge's tolerance in those terms.
  const auto side = [](const TPoint2& P, const TPoint2& Q, const TPoint2& R) {
    return (Q.X - P.X) * (R.Y - P.Y) - (Q.Y - P.Y) * (R.X - P.X);
  };
  const double nearAB = touch * (std::abs(b.X - a.X) + std::abs(b.Y - a.Y));
  const double nearBC = touch * (std::abs(c.X - b.X) + std::abs(c.Y - b.Y));
  const double nearCA = touch * (std::abs(a.X - c.X) + std::abs(a.Y - c.Y));
  const auto close = [touch](const TPoint2& P, const TPoint2& Q) {
    return std::abs(P.X - Q.X) <= touch && std::abs(P.Y - Q.Y) <= touch;
  };
  for (const TBlocker& blocker : FBlockers) {
    const TPoint2& p = blocker.At;
    const uint32_t k = blocker.Corner;
    if (p.X < minX || p.X > maxX || p.Y < minY || p.Y > maxY || !FBlocking[k] || k == AA || k == AB || k == AC)
      continue;
    // Outside one of its sides further than the tolerance (the most blockers a triangle's extent
    // holds, in a face of many corners): not looked at further.
    const double ab = side(a, b, p);
    if (ab < -nearAB)
      continue;
    const double bc = side(b, c, p);
    if (bc < -nearBC)
      continue;
    const double ca = side(c, a, p);
    if (ca < -nearCA)
      continue;
    if (ab > nearAB && bc > nearBC && ca > nearCA)
      return true;
    // Within the tolerance of an edge or a corner of the triangle (at the place of one of its own
    // corners, it is within the tolerance of both lines through that corner): it blocks if one of
    // its edges runs into the triangle, its other end further inside than the tolerance from each
    // line the corner lies on. A triangle thinner than the tolerance has the corners along the face's
    // edge within the tolerance of its third side C-A too, the face's new edge once it is cut: where
    // that edge would pass over such a corner (inside the triangle, away from A and C), the third
    // side is not asked about, and the corner's edges into the triangle across the face's edge block
    // it. Else each such cut would move the face's edge by up to the tolerance past the corner, the
    // next one further, until a triangle held its edges.
    const bool onAB = ab <= nearAB, onBC = bc <= nearBC;
    const bool onCA = ca <= nearCA && !((onAB || onBC) && ca > 0 && !close(p, a) && !close(p, c));
    for (const uint32_t q : {FPrev[k], FNext[k]}) {
      const TPoint2& r = FFlat[q];
      if ((!onAB || side(a, b, r) > nearAB) && (!onBC || side(b, c, r) > nearBC) && (!onCA || side(c, a, r) > nearCA))
        return true;
    }
  }
  return false;
}

// Cuts ears off the ring until three corners are left. The corners to try are kept on a stack, first
// each in the face's order, then the two neighbours of each cut, the only corners whose ear test it
// changes: finding the next ear takes no walk round the ring. Spikes go first, wherever a cut
// leaves one (where a face touches itself, or the cut to a hole closes up): beside a spike, a
// corner's triangle may hold no blocking corner and still lie outside the face. False when no
// corner is left to try (a face that touches itself so that no corner can be cut). ATouch: how near
// a blocking corner may come to a triangle and block it.
bool TPolygonSplitter::ClipEars(double ATouch)
{
  FTouch = ATouch;
  const uint32_t n = uint32_t(FFlat.size());
  FNext.resize(n), FPrev.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    FNext[k] = k + 1 == n ? 0 : k + 1;
    FPrev[k] = k == 0 ? n - 1 : k - 1;
  }
  FBlocking.assign(n, 0), FListed.assign(n, 0), FEarKnown.assign(n, 0), FEar.assign(n, 0), FCut.assign(n, 0);
  FBlockers.clear();
  FStale = 0;
  FSpikes.clear();
  FTries.clear();
  for (uint32_t k = 0; k < n; ++k) {
    if (Turn(k) <= 0) {
      FBlocking[k] = FListed[k] = 1;
      FBlockers.push_back({FFlat[k], k});
    }
    FSpikes.push_back(n - 1 - k);
    FTries.push_back(n - 1 - k);
  }
  FTriangles.clear();
  uint32_t left = n;
  uint32_t last = 0;  // a corner not cut
  const auto cut = [&](uint32_t ACorner) {
    const uint32_t prev = FPrev[ACorner], next = FNext[ACorner];
    FTriangles.insert(FTriangles.end(), {prev, ACorner, next});
    FNext[prev] = next;
    FPrev[next] = prev;
    FCut[ACorner] = 1;
    FStale += FBlocking[ACorner];
    FBlocking[ACorner] = 0;
    --left;
    last = prev;
    // Only the neighbours' turns and triangles change. A reflex neighbour can become convex, a
    // convex one straight, where the cut leaves its neighbours on a line with it.
    for (const uint32_t k : {next, prev}) {
      FEarKnown[k] = 0;
      const uint8_t blocking = Turn(k) <= 0 ? 1 : 0;
      if (FListed[k] && FBlocking[k] != blocking)
        blocking ? --FStale : ++FStale;
      FBlocking[k] = blocking;
      if (blocking && !FListed[k]) {
        FListed[k] = 1;
        FBlockers.push_back({FFlat[k], k});
      }
      FSpikes.push_back(k);
      FTries.push_back(k);
    }
  };
  while (left > 3) {
    if (!FSpikes.empty()) {
      const uint32_t k = FSpikes.back();
      FSpikes.pop_back();
      if (!FCut[k] && IsSpike(k))
        cut(k);
      continue;
    }
    if (FTries.empty())
      return false;
    const uint32_t k = FTries.back();
    FTries.pop_back();
    if (!FCut[k] && IsEar(k))
      cut(k);
  }
  FTriangles.insert(FTriangles.end(), {FPrev[last], last, FNext[last]});
  return true;
}
