#include "lib/utils/Quelmar.Utils.Polygons.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// How far rounding may move a corner off the line or edge it was meant to lie on, in units of 2^-24
// of the face's largest coordinate (the most one rounding to single precision moves a coordinate
// of that size, a half step of a float there): a corner written on an edge, or turned into a plane
// in space by an exporter's few roundings, lies that little off it. Corners that close to a line
// through their neighbours count as straight; anything further is what the face is.
constexpr double RoundingSteps = 4;
constexpr double RoundingStep = 0x1p-24;
// Edges no longer than this many of those roundings (along the axes) join their corners into one
// where a face is looked at again for corners that turn back: a corner given twice measures as
// straight at each of its copies.
constexpr double ShortEdges = 4;
// The straight tolerance the splitter took before its tests were exact, as a share of the face's
// size: a face far from the origin, rounded more coarsely than that, is measured against it instead
// of its rounding, so that a notch or a step a few floats deep there is what it is; and where the
// exact split of a face turns a triangle against it, the split with that tolerance is tried.
constexpr double StraightShare = 1e-5;
// How much of a face's area the triangles of its split may turn against it, in sum, and the split
// still count as covering it once: rounding's slivers along a corner that is straight but for it.
constexpr double TurnedShare = 5e-8;
// How far a face may cross itself, as a share of its size, and still be split as touching itself
// (a notch's tip a little beyond the edge or corner it meets): past it, the face crosses itself and
// keeps its fan.
constexpr double CrossingShare = 1e-5;

// Shewchuk's bound on the error of the orientation's determinant formed in double: beyond it the
// sign is certain.
constexpr double OrientationError = (3 + 16 * 0x1p-53) * 0x1p-53;

// The sign of the exact sum of ATerms, each exact: every term is added to a list of parts that do
// not overlap, each sum split exactly into its rounded value and what the rounding lost (Knuth's
// two-sum, Shewchuk's expansion growth); the largest part that is not 0 gives the sign.
template <size_t N>
double SignOfSum(const std::array<double, N>& ATerms)
{
  std::array<double, N> parts{};
  size_t count = 0;
  for (const double term : ATerms) {
    double sum = term;
    for (size_t k = 0; k < count; ++k) {
      const double rounded = sum + parts[k];
      const double fromPart = rounded - sum, fromSum = rounded - fromPart;
      parts[k] = (sum - fromSum) + (parts[k] - fromPart);
      sum = rounded;
    }
    parts[count++] = sum;
  }
  for (size_t k = count; k-- > 0;)
    if (parts[k] != 0)
      return parts[k] > 0 ? 1 : -1;
  return 0;
}

// The sign of the exact value of (B - A) x (C - A) for coordinates that are floats: the six products
// of coordinates it expands into are each exact in double (24 bits by 24).
[[gnu::noinline]] double ExactOrientation(double AX, double AY, double BX, double BY, double CX, double CY)
{
  return SignOfSum(std::array<double, 6>{BX * CY, -BX * AY, -AX * CY, -BY * CX, BY * AX, AY * CX});
}

// Twice the signed area of A B C (above 0 counter-clockwise), its sign exact. The corners' coordinates
// are floats, so where the product of differences formed in double is too close to 0 for its sign
// to be certain, it is taken exactly: a corner on an edge, or three corners on a line, give 0, and a
// corner a hair off it the side it lies on. Then the value is only that sign, as the least normal
// double of that sign, below any tolerance it is compared with. ACertain: a value beyond which the
// sign is certain for any three corners of the face (see Project), so that most turns need not
// measure their own bound. Where both products are 0 (corners along an axis: a difference of floats
// is 0 only when they are equal), so is the area.
template <class TPoint>
[[gnu::always_inline]] inline double Orientation(const TPoint& A, const TPoint& B, const TPoint& C, double ACertain)
{
  const double left = (B.X - A.X) * (C.Y - A.Y), right = (B.Y - A.Y) * (C.X - A.X);
  const double turn = left - right;
  if (std::abs(turn) > ACertain) [[likely]]
    return turn;
  if (std::abs(turn) > OrientationError * (std::abs(left) + std::abs(right)) || (left == 0 && right == 0))
    return turn;
  return std::numeric_limits<double>::min() * ExactOrientation(A.X, A.Y, B.X, B.Y, C.X, C.Y);
}

// How many lines an answer of SideOf must have been found on to be kept (see KeepSide). The answers
// are keyed by two corners and two directions in 32 bits, and hold counts of corners in 16.
constexpr uint32_t KeptLines = 4;
static_assert(4 * uint64_t(TPolygonSplitter::MaxClippedCorners) * TPolygonSplitter::MaxClippedCorners <= UINT32_MAX &&
              TPolygonSplitter::MaxClippedCorners <= UINT16_MAX);

// Whether |Orientation(A, B, C)| is no more than ANear: C lies within that tolerance of the line A-B
// (see FollowLine). Where the turn's sign is uncertain, Orientation gives 0 or the least normal
// double, within any tolerance of at least that: its exact sum is asked only below one.
template <class TPoint>
bool NearLine(const TPoint& A, const TPoint& B, const TPoint& C, double ANear, double ACertain)
{
  if (ANear < std::numeric_limits<double>::min())
    return std::abs(Orientation(A, B, C, ACertain)) <= ANear;
  const double left = (B.X - A.X) * (C.Y - A.Y), right = (B.Y - A.Y) * (C.X - A.X), turn = std::abs(left - right);
  return turn <= ANear || (turn <= ACertain && turn <= OrientationError * (std::abs(left) + std::abs(right)));
}

} // namespace

bool TPolygonSplitter::SplitPoints()
{
  if (!Project() || !NotConvex(FStraight, TurnedShare * FArea2))
    return false;
  // The split by exact tests, kept where no more than slivers of it turn against the face (TurnedShare
  // of its area); else, of it, the same where corners at one place block nothing but as any other
  // corner does, and the split as before exact tests (straight and touching within StraightShare of
  // the face's size), the one that turns least (the first of those that turn as little). Ear tests
  // assume an outline that runs round once: where rounding has turned a cut's two sides into a
  // sliver running the same way as the face, a corner at the mouth of the cut blocks every ear
  // beside it, and where it has made the face's corners cross, the tolerant test may cover it as it
  // runs. (A split that turns no triangle against a face whose outline runs round once covers it
  // once: its triangles add up to the face.)
  double turned = 0;
  const bool clipped = ClipExactly(turned);
  return turned <= TurnedShare * FArea2 ? clipped : SplitAgain(clipped, turned);
}

// The tries after an exact split (AClipped: whether it clipped) that turns ATurned (twice an area)
// against the face, its triangles in FTriangles (see SplitPoints): kept apart from the split most
// faces take.
[[gnu::noinline]] bool TPolygonSplitter::SplitAgain(bool AClipped, double ATurned)
{
  const double most = TurnedShare * FArea2;
  bool clipped = AClipped;
  double turned = ATurned;
  FKept.swap(FTriangles);
  // Keeps the split just made (its triangles in FTriangles) where it turns less than the best so far.
  const auto keepIfLess = [&](bool AClipped, double ATurned) {
    if (ATurned >= turned)
      return;
    clipped = AClipped, turned = ATurned;
    FKept.swap(FTriangles);
  };
  if (FTwiceFound) {
    // The outline is the same: how far it crosses itself, and where it passes a place twice, too.
    FPinching = false;
    double unpinched = 0;
    const bool split = ClipExactly(unpinched, true);
    FPinching = true;
    keepIfLess(split, unpinched);
  }
  if (turned > most) {
    const bool before = SplitAsBefore();
    keepIfLess(before, before ? TurnedArea() : FanTurned());
  }
  // Cancelling edges that lie on each other: exactly for a face that crosses itself nowhere; then, for
  // one that crosses itself no further than touching, with corners within the straight tolerance of
  // an edge lying on it (a face turned in space, its corners rounded off the edges they lay on).
  const double depth = FDepth;
  if (turned > most && depth == 0 && SplitByCancelling(0))
    keepIfLess(true, TurnedArea());
  if (turned > most && depth <= CrossingShare * FSize && SplitByCancelling(FStraight))
    keepIfLess(true, TurnedArea());
  // Split into loops at the places the outline passes through more than once: edges that meet there
  // on one line taken reaching first or leaving first; then each run of them along one line ordered by
  // where their outlines leave it (taken either way round only where nothing else tells).
  for (const bool follow : {false, true})
    for (const bool outFirst : {false, true})
      if (turned > most && !FInLoop && (!outFirst || !follow || FOutFirstAsked) &&
          SplitAtPinches(outFirst, follow))
        keepIfLess(true, TurnedArea());
  FTriangles.swap(FKept);
  return clipped;
}

// The split of a face whose outline passes through one place several times: holes hung from one point
// of the outline by bridges, parts pinched together at a corner, a ring of parts touching at their
// corners round an empty area. Where the passes cross each other there (a pass's turn at the place
// spans another's edges), no ear test can tell the parts apart. Each edge leaving a place is paired
// with the edge reaching it next clockwise round it, so that each pair turns through one side of the
// face there and no two pairs cross: the outline falls into loops that touch at the place but do not
// cross (a loop may still pass through it more than once, round a hole hung there). Edges on one line
// at the place are taken reaching first (AOutFirst false) or leaving first; or (AFollow) in the order
// their outlines leave that line, within the straight tolerance (see OrderAlongLines), and then the
// passes are paired anew only at the places where they cross. Spikes (a corner whose edges run along
// one line and back, exactly or (AFollow) within the straight tolerance, or an edge of no length) are
// cut off each loop as triangles of no area (or slivers), which leaves an outline running to and fro
// along a line as what it encloses; then each loop is split as a face. The n - 2 triangles are made
// up with triangles two of whose corners lie at one place. False where nothing is paired otherwise
// and no spike is cut (the split would be the face's own), or the loops cannot be walked; the face's
// triangles in FTriangles.
[[gnu::cold]] bool TPolygonSplitter::SplitAtPinches(bool AOutFirst, bool AFollow)
{
  FOutFirstAsked = false;
  const uint32_t n = uint32_t(FFlat.size());
  const auto next = [n](uint32_t ACorner) { return ACorner + 1 == n ? 0 : ACorner + 1; };
  const auto same = [&](uint32_t A, uint32_t B) { return FFlat[A].X == FFlat[B].X && FFlat[A].Y == FFlat[B].Y; };
  constexpr uint32_t Left = uint32_t(-1);  // a corner of a pass after its first, left out of the loops
  FPinchLink.assign(n, 0);
  FPinchOrder.assign(n, 0);
  for (uint32_t k = 0; k < n; ++k)
    FPinchLink[k] = next(k), FPinchOrder[k] = k;
  std::sort(FPinchOrder.begin(), FPinchOrder.end(), [&](uint32_t A, uint32_t B) {
    const TPoint2 &a = FFlat[A], &b = FFlat[B];
    return a.X != b.X ? a.X < b.X : a.Y != b.Y ? a.Y < b.Y : A < B;
  });
  // Following the outlines, first the places where the passes cross: only there are they paired anew,
  // and an outline followed away from another place stops there (see FollowLine). First the places
  // whose passes cannot be drawn without crossing, whatever the order of their edges along one line;
  // then those where the order the outlines show along those lines does not let them, the places
  // passed most often first: where holes hang before where a spike's tip meets a corner part way along
  // a bridge, so that the outlines followed from the latter stop at the former, not beyond it.
  if (AFollow) {
    FCrossing.assign(n, 0);
    FPlaces.clear();
    ForgetSides();
    const auto cross = [&](const TPlace& APlace) {
      for (size_t k = APlace.From; k < APlace.To; ++k)
        FCrossing[FPinchOrder[k]] = 1;
      ForgetSides();
    };
    for (size_t g = 0, h; g < n; g = h) {
      for (h = g + 1; h < n && same(FPinchOrder[g], FPinchOrder[h]); ++h) {
      }
      if (h - g < 2)
        continue;
      if (!GatherPasses(g, h, AOutFirst, true))
        return false;
      const TPlace place{uint32_t(g), uint32_t(h), uint32_t(FRays.size() / 2)};
      if (place.Passes < 2)
        continue;
      if (CanPassWithoutCrossing(FFlat[FPinchOrder[g]], false))
        FPlaces.push_back(place);
      else
        cross(place);
    }
    std::sort(FPlaces.begin(), FPlaces.end(), [](const TPlace& A, const TPlace& B) {
      return A.Passes != B.Passes ? A.Passes > B.Passes : A.From < B.From;
    });
    for (const TPlace& place : FPlaces) {
      GatherPasses(place.From, place.To, AOutFirst, true);
      if (!CanPassWithoutCrossing(FFlat[FPinchOrder[place.From]], true))
        cross(place);
    }
  }
  bool paired = false;
  std::array<uint32_t, 3> pad = {Left, Left, Left};  // a triangle of no area
  for (size_t g = 0, h; g < n; g = h) {
    for (h = g + 1; h < n && same(FPinchOrder[g], FPinchOrder[h]); ++h) {
    }
    if (h - g < 2 || (AFollow && !FCrossing[FPinchOrder[g]]))
      continue;
    if (!GatherPasses(g, h, AOutFirst, AFollow))
      return false;
    if (FRays.size() < 4)
      continue;
    if (AFollow)
      OrderAlongLines(FFlat[FPinchOrder[g]], AOutFirst);
    // Leaving and reaching alternate round a place the outline passes without crossing itself; where
    // they do not, the passes there are left as they are.
    const size_t m = FRays.size();
    bool alternate = true;
    for (size_t k = 0; k < m && alternate; ++k)
      alternate = FRays[k].Out != FRays[(k + 1) % m].Out;
    if (!alternate)
      continue;
    for (size_t k = 0; k < m; ++k) {
      const TRay &reach = FRays[k], &leave = FRays[(k + m - 1) % m];
      if (reach.Out)
        continue;
      uint32_t last = reach.Corner;
      for (uint32_t c = next(last); same(c, reach.Corner); c = next(c))
        FPinchLink[c] = Left, last = c;
      paired = paired || last != leave.Corner;
      FPinchLink[reach.Corner] = next(leave.Corner);
    }
    if (pad[0] == Left)
      pad = {FRays[0].Corner, FRays[2].Corner, next(FRays[2].Corner)};
  }
  // The loops, walked from each corner not yet in one, their spikes cut.
  FPieces.clear();
  FLoops.clear();
  FLoopEnds.clear();
  std::fill(FPinchOrder.begin(), FPinchOrder.end(), 0);  // now: whether a corner is in a loop
  for (uint32_t start = 0; start < n; ++start) {
    if (FPinchLink[start] == Left || FPinchOrder[start])
      continue;
    const size_t from = FLoops.size();
    uint32_t k = start;
    do {
      if (FPinchLink[k] == Left || FPinchOrder[k])
        return false;
      FPinchOrder[k] = 1;
      FLoops.push_back(k);
      k = FPinchLink[k];
    } while (k != start);
    CutSpikesOff(from, AFollow ? FStraight : 0);
    FLoopEnds.push_back(uint32_t(FLoops.size()));
  }
  if (!paired && FPieces.empty())
    return false;
  if (pad[0] == Left && !FPieces.empty())
    pad = {FPieces[0], FPieces[1], FPieces[2]};
  // Each loop split as a face, with the face's tolerances; the split kept so far set aside.
  FWholeKept.swap(FKept);
  FWholeFlat.swap(FFlat);
  FInLoop = true;
  const double most = TurnedShare * FArea2;
  for (size_t l = 0, from = 0; l < FLoopEnds.size(); from = FLoopEnds[l++]) {
    const size_t count = FLoopEnds[l] - from;
    if (count < 3)
      continue;
    FFlat.clear();
    for (size_t k = 0; k < count; ++k)
      FFlat.push_back(FWholeFlat[FLoops[from + k]]);
    double turned = 0;
    bool clipped = ClipRing(turned);
    if (turned > most)
      clipped = SplitAgain(clipped, turned);
    if (clipped) {
      for (const uint32_t corner : FTriangles)
        FPieces.push_back(FLoops[from + corner]);
    } else {
      for (size_t k = 1; k + 1 < count; ++k)
        AddPiece(FLoops[from], FLoops[from + k], FLoops[from + k + 1]);
    }
  }
  FInLoop = false;
  FFlat.swap(FWholeFlat);
  FKept.swap(FWholeKept);
  const size_t wanted = 3 * (size_t(n) - 2);
  if (FPieces.size() > wanted || (FPieces.size() < wanted && pad[0] == Left))
    return false;
  while (FPieces.size() < wanted)
    AddPiece(pad[0], pad[1], pad[2]);
  FTriangles.swap(FPieces);
  return true;
}

// Cuts the spikes off the loop FLoops[AFrom...] (a corner whose edges run along one line and back,
// exactly or within ANear of it, measured as the tolerances above, or one of whose edges has no
// length), as triangles of no area (or slivers within ANear) into FPieces: each cut may leave its
// neighbour a spike, so the loop is walked as a stack, and then its two ends are looked at.
[[gnu::cold]] void TPolygonSplitter::CutSpikesOff(size_t AFrom, double ANear)
{
  const auto spike = [&](uint32_t A, uint32_t B, uint32_t C) {
    const TPoint2 &a = FFlat[A], &b = FFlat[B], &c = FFlat[C];
    if ((a.X == b.X && a.Y == b.Y) || (b.X == c.X && b.Y == c.Y))
      return true;
    const double ex = b.X - a.X, ey = b.Y - a.Y, fx = c.X - b.X, fy = c.Y - b.Y;
    const double length = std::abs(ex) + std::abs(ey) + std::abs(fx) + std::abs(fy);
    return ex * fx + ey * fy < 0 && std::abs(Orientation(a, b, c, FCertain)) <= ANear * length;
  };
  // With a tolerance, the spikes' triangles are slivers whose turn hangs on the order they are cut in:
  // the walk starts where the outline turns beyond the tolerance, not part way along a run to and fro
  // (which would join its far ends in one long sliver).
  const size_t count = FLoops.size() - AFrom;
  if (ANear > 0 && count >= 3) {
    const auto at = [&](size_t K) { return FLoops[AFrom + K % count]; };
    for (size_t k = 0; k < count; ++k) {
      const TPoint2 &a = FFlat[at(k + count - 1)], &b = FFlat[at(k)], &c = FFlat[at(k + 1)];
      const double length = std::abs(b.X - a.X) + std::abs(b.Y - a.Y) + std::abs(c.X - b.X) + std::abs(c.Y - b.Y);
      if (std::abs(Orientation(a, b, c, FCertain)) > ANear * length) {
        std::rotate(FLoops.begin() + ptrdiff_t(AFrom), FLoops.begin() + ptrdiff_t(AFrom + k), FLoops.end());
        break;
      }
    }
  }
  size_t top = AFrom;
  for (size_t k = AFrom; k < FLoops.size(); ++k) {
    FLoops[top++] = FLoops[k];
    while (top - AFrom >= 3 && spike(FLoops[top - 3], FLoops[top - 2], FLoops[top - 1])) {
      AddPiece(FLoops[top - 3], FLoops[top - 2], FLoops[top - 1]);
      FLoops[top - 2] = FLoops[top - 1];
      --top;
    }
  }
  // Where the loop closes: its last corner, then its first, until neither is a spike.
  size_t first = AFrom;
  for (bool cut = true; cut && top - first >= 3;) {
    cut = false;
    if (spike(FLoops[top - 2], FLoops[top - 1], FLoops[first])) {
      AddPiece(FLoops[top - 2], FLoops[top - 1], FLoops[first]);
      --top, cut = true;
    } else if (spike(FLoops[top - 1], FLoops[first], FLoops[first + 1])) {
      AddPiece(FLoops[top - 1], FLoops[first], FLoops[first + 1]);
      ++first, cut = true;
    }
  }
  std::copy(FLoops.begin() + ptrdiff_t(first), FLoops.begin() + ptrdiff_t(top), FLoops.begin() + ptrdiff_t(AFrom));
  FLoops.erase(FLoops.begin() + ptrdiff_t(AFrom + (top - first)), FLoops.end());
}

void TPolygonSplitter::AddPiece(uint32_t AA, uint32_t AB, uint32_t AC)
{
  FPieces.push_back(AA);
  FPieces.push_back(AB);
  FPieces.push_back(AC);
}

// The split of a face whose outline runs along itself both ways, as where a corner cut out of a face
// is drawn as part of its outline, or a hole is joined to it by edges lying on the outline's: where
// those parts lie, what the outline runs round once is cancelled by what runs back, so that an ear's
// triangle can lie outside the face however its corners turn, and such an outline may have no ear at
// all. The corners lying on an edge (within ANear of it: 0, exactly) are put into it where they lie,
// the edges that then run between the same two places both ways are cut and their ends joined across
// (the outline's winding round every point stays, but for slivers within ANear), and each ring that
// leaves is split by exact tests; a ring on one line covers nothing. The n - 2 triangles are made up
// again by leaving out or repeating triangles of no area. False where nothing cancels or the count
// cannot be made up; the face's triangles in FTriangles.
bool TPolygonSplitter::SplitByCancelling(double ANear)
{
  if (!InsertCornersOnEdges(ANear) || !PairOppositeEdges())
    return false;
  const auto on = [&](const TPoint2& A, const TPoint2& B) { return A.X == B.X && A.Y == B.Y; };
  FCancelled.clear();
  FFaceFlat.swap(FFlat);
  const size_t m = FRing.size();
  for (size_t start = 0; start < m; ++start) {
    if (FLink[start] == uint32_t(-1))
      continue;
    // The ring through this entry, its entries marked as walked.
    FRingCorners.clear();
    for (uint32_t k = uint32_t(start); FLink[k] != uint32_t(-1);) {
      FRingCorners.push_back(FRing[k]);
      k = std::exchange(FLink[k], uint32_t(-1));
    }
    // A ring on one line (at one place, or running along a line and back) covers nothing: it keeps no
    // triangles but those that make the count up.
    const size_t count = FRingCorners.size();
    const TPoint2& a = FFaceFlat[FRingCorners[0]];
    size_t other = 1;
    while (other < count && on(FFaceFlat[FRingCorners[other]], a))
      ++other;
    bool line = true;
    for (size_t k = other + 1; k < count && line; ++k)
      line = Orientation(a, FFaceFlat[FRingCorners[other]], FFaceFlat[FRingCorners[k]], FCertain) == 0;
    if (line)
      continue;
    FFlat.resize(count);
    for (size_t k = 0; k < count; ++k)
      FFlat[k] = FFaceFlat[FRingCorners[k]];
    double turned = 0;
    if (ClipRing(turned)) {
      for (const uint32_t corner : FTriangles)
        FCancelled.push_back(FRingCorners[corner]);
    } else {
      for (size_t k = 1; k + 1 < count; ++k)
        FCancelled.insert(FCancelled.end(), {FRingCorners[0], FRingCorners[k], FRingCorners[k + 1]});
    }
  }
  FFaceFlat.swap(FFlat);
  // The count made up: triangles of no area left out, or one repeated.
  const size_t wanted = 3 * (FFlat.size() - 2);
  const auto flat = [&](size_t ATriangle) {
    const uint32_t* t = &FCancelled[ATriangle];
    return Orientation(FFlat[t[0]], FFlat[t[1]], FFlat[t[2]], FCertain) == 0;
  };
  for (size_t t = FCancelled.size(); t > 0 && FCancelled.size() > wanted;)
    if (t -= 3; flat(t))
      FCancelled.erase(FCancelled.begin() + ptrdiff_t(t), FCancelled.begin() + ptrdiff_t(t + 3));
  if (FCancelled.size() < wanted) {
    size_t t = 0;
    while (t < FCancelled.size() && !flat(t))
      t += 3;
    if (t == FCancelled.size())
      return false;
    while (FCancelled.size() < wanted)
      FCancelled.insert(FCancelled.end(), {FCancelled[t], FCancelled[t + 1], FCancelled[t + 2]});
  }
  if (FCancelled.size() != wanted)
    return false;
  FTriangles.swap(FCancelled);
  return true;
}

// The outline as FRing, with each corner that lies on an edge, between its ends, put into the edge
// where it lies (the number of the corner lying there; one for each place): its turn with the edge's
// ends, exact, is 0, or it lies within ANear of the edge's line (measured as the tolerances above).
// Such a corner is an end of an edge whose extent meets the edge's, so only the pairs of edges the
// crossing test looks at, and the far ends of each edge's neighbours, are asked: O(n log n + c) as
// that test. False where more corners lie on edges than the outline has (the outline running to and
// fro along a line): the split of rings that long would cost the square of theirs.
bool TPolygonSplitter::InsertCornersOnEdges(double ANear)
{
  const uint32_t n = uint32_t(FFlat.size());
  const auto wrap = [n](uint32_t ACorner) { return ACorner >= n ? ACorner - n : ACorner; };
  // Along the axis edge AE runs further along, where a corner on its line lies between its ends.
  const auto along = [&](uint32_t AE, const TPoint2& P) {
    const TPoint2 &a = FFlat[AE], &b = FFlat[wrap(AE + 1)];
    return std::abs(b.X - a.X) >= std::abs(b.Y - a.Y) ? (b.X > a.X ? P.X : -P.X) : (b.Y > a.Y ? P.Y : -P.Y);
  };
  FOnEdge.clear();
  const auto look = [&](uint32_t AE, uint32_t ACorner) {
    const TPoint2 &a = FFlat[AE], &b = FFlat[wrap(AE + 1)], &p = FFlat[ACorner];
    if (along(AE, p) > along(AE, a) && along(AE, p) < along(AE, b) &&
        std::abs(Orientation(a, b, p, FCertain)) <= ANear * (std::abs(b.X - a.X) + std::abs(b.Y - a.Y)))
      FOnEdge.push_back({AE, ACorner});
  };
  const bool tooMany = AnyEdgePair([&](uint32_t AE, uint32_t AF) {
    look(AE, AF), look(AE, wrap(AF + 1)), look(AF, AE), look(AF, wrap(AE + 1));
    return FOnEdge.size() > 2 * size_t(n);
  });
  if (tooMany)
    return false;
  for (uint32_t e = 0; e < n; ++e)
    look(e, wrap(e + 2)), look(e, wrap(e + n - 1));
  // By edge, then in the edge's direction, one for each place.
  std::sort(FOnEdge.begin(), FOnEdge.end(), [&](const std::array<uint32_t, 2>& P, const std::array<uint32_t, 2>& Q) {
    return P[0] != Q[0] ? P[0] < Q[0] : along(P[0], FFlat[P[1]]) < along(Q[0], FFlat[Q[1]]);
  });
  FRing.clear();
  for (uint32_t e = 0, k = 0; e < n; ++e) {
    FRing.push_back(e);
    for (const size_t start = FRing.size(); k < FOnEdge.size() && FOnEdge[k][0] == e; ++k)
      if (FRing.size() == start || along(e, FFlat[FRing.back()]) != along(e, FFlat[FOnEdge[k][1]]))
        FRing.push_back(FOnEdge[k][1]);
  }
  return FRing.size() <= 2 * size_t(n);
}

// Cancels the edges of FRing that run between the same two places, one each way: each pair is cut
// and its ends joined across (FLink: each entry's successor), an edge of no length at either place.
// What the two covered between them was nothing, so the winding round every point stays. False
// where no two edges cancel.
bool TPolygonSplitter::PairOppositeEdges()
{
  const uint32_t m = uint32_t(FRing.size());
  FLink.resize(m);
  for (uint32_t k = 0; k < m; ++k)
    FLink[k] = k + 1 == m ? 0 : k + 1;
  const auto at = [&](uint32_t AEntry) -> const TPoint2& { return FFlat[FRing[AEntry]]; };
  const auto before = [](const TPoint2& P, const TPoint2& Q) { return P.X < Q.X || (P.X == Q.X && P.Y < Q.Y); };
  // Each edge of some length, by its lower end and its upper, those running up first.
  FOrder.clear();
  for (uint32_t k = 0; k < m; ++k)
    if (const TPoint2 &p = at(k), &q = at(FLink[k]); p.X != q.X || p.Y != q.Y)
      FOrder.push_back(k);
  const auto up = [&](uint32_t AEntry) { return before(at(AEntry), at(FLink[AEntry])); };
  const auto low = [&](uint32_t AEntry) -> const TPoint2& { return up(AEntry) ? at(AEntry) : at(FLink[AEntry]); };
  const auto high = [&](uint32_t AEntry) -> const TPoint2& { return up(AEntry) ? at(FLink[AEntry]) : at(AEntry); };
  const auto order = [&](uint32_t P, uint32_t Q) {
    if (before(low(P), low(Q)) || before(low(Q), low(P)))
      return before(low(P), low(Q));
    if (before(high(P), high(Q)) || before(high(Q), high(P)))
      return before(high(P), high(Q));
    return up(P) && !up(Q);
  };
  std::sort(FOrder.begin(), FOrder.end(), order);
  // Each group of edges between the same two places: those running up paired with those running
  // down (the pairs gathered in FRingCorners, free until the rings are walked). The links are
  // swapped once every pair is found, as the order looks at them.
  const auto same = [&](uint32_t P, uint32_t Q) {
    const TPoint2 &a = low(P), &b = low(Q), &c = high(P), &d = high(Q);
    return a.X == b.X && a.Y == b.Y && c.X == d.X && c.Y == d.Y;
  };
  FRingCorners.clear();
  for (size_t g = 0, h; g < FOrder.size(); g = h) {
    size_t ups = 0;
    for (h = g; h < FOrder.size() && same(FOrder[g], FOrder[h]); ++h)
      ups += up(FOrder[h]) ? 1 : 0;
    for (size_t t = 0; t < ups && g + ups + t < h; ++t)
      FRingCorners.insert(FRingCorners.end(), {FOrder[g + t], FOrder[g + ups + t]});
  }
  for (size_t k = 0; k < FRingCorners.size(); k += 2)
    std::swap(FLink[FRingCorners[k]], FLink[FRingCorners[k + 1]]);
  return !FRingCorners.empty();
}

// The split of a concave face by exact tests: false for the fan (a face that crosses itself too far,
// or one no corner of which can be cut), true for the triangles clipped. ATurned: twice the area of
// the split's triangles turned against the face, in sum. ADepthKnown: FDepth and FTwice are this
// outline's already (measuring them is O(n^2) for an outline running to and fro along a line).
[[gnu::always_inline]] inline bool TPolygonSplitter::ClipExactly(double& ATurned, bool ADepthKnown)
{
  // A face whose outline does not cross itself is clipped by exact tests: a corner that touches an
  // edge or another corner does so exactly, and one a hair beside it lies where it is. Every triangle
  // cut off turns as the face does (or has no area: a spike), so only the last one can turn against
  // it. A face that crosses itself no further than a corner touching an edge or corner a little
  // beyond it is clipped with a tolerance of touching: first twice as far as its crossings reach, so
  // that what lies further from its edges is still what it is; where that split turns more of its
  // triangles against the face than slivers along its edges within the tolerance can (a notch's tip
  // beyond the corner it meets crosses only the corner's edges, and only by a little, so that a
  // triangle across the notch holds neither), with CrossingShare of its size; and where the tolerant
  // ear test finds no ear (corners crowding a cut within the tolerance), with the exact one.
  const double depth = FDepth = ADepthKnown ? FDepth : CrossingDepth();
  if (depth == 0 && ClipEars(0)) {
    // The last triangle's middle corner's turn was worked out with the neighbours it was left with.
    ATurned = std::max(0.0, -FTurns[FTriangles[FTriangles.size() - 2]]);
    return true;
  }
  const double share = CrossingShare * FSize;
  if (depth <= share &&
      ((depth > 0 && ClipEars(2 * depth) && TurnedArea() <= 2 * depth * FPerimeter) || ClipEars(share) ||
       (depth > 0 && ClipEars(0)))) {
    ATurned = TurnedArea();
    return true;
  }
  ATurned = FanTurned();
  return false;
}

// ClipExactly for a ring cut out of the face (see SplitByCancelling, SplitAtPinches): one copy of it
// out of the line of the split most faces take, which the compiler then lays out as it did.
[[gnu::noinline]] bool TPolygonSplitter::ClipRing(double& ATurned)
{
  return ClipExactly(ATurned);
}

// The split the build before exact tests made: a corner within StraightShare of the face's size of
// the line through its neighbours is straight, edges that cross by no more than that touch, and a
// blocking corner that near an ear's triangle blocks it (where no corner passes, none).
bool TPolygonSplitter::SplitAsBefore()
{
  const double tolerance = StraightShare * FSize;
  FTwiceFound = false;
  return NotConvex(tolerance, std::numeric_limits<double>::infinity()) && !CrossesItself(tolerance) &&
         (ClipEars(tolerance) || ClipEars(0));
}

// The corners as seen along the axis the face's normal leans on most (the other two axes, in the order
// that makes the face run counter-clockwise), and how far rounding may have moved them there. False
// for a face without area (none beyond what rounding gives corners on a line) or with a corner that
// is not finite.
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
  float largest;  // the largest coordinate seen
  if (az >= ax && az >= ay) {
    flatten(x, y, nz < 0);
    FSize = std::max(double(high.X) - low.X, double(high.Y) - low.Y);
    largest = std::max({-low.X, high.X, -low.Y, high.Y});
    area2 = az;
  } else if (ay >= ax) {
    flatten(z, x, ny < 0);
    FSize = std::max(double(high.Z) - low.Z, double(high.X) - low.X);
    largest = std::max({-low.Z, high.Z, -low.X, high.X});
    area2 = ay;
  } else {
    flatten(y, z, nx < 0);
    FSize = std::max(double(high.Y) - low.Y, double(high.Z) - low.Z);
    largest = std::max({-low.Y, high.Y, -low.Z, high.Z});
    area2 = ax;
  }
  // Rounding moves a coordinate by a share of its own size, not of the face's: a face far from the
  // origin is rounded more coarsely than the same face beside it. Only the two coordinates seen
  // count: the one dropped moves no corner in the face's plane.
  FRounding = RoundingSteps * RoundingStep * double(largest);
  // Differences of those coordinates are at most twice the largest, so the two products of an
  // orientation at most 4 times its square each (with room for their rounding).
  FCertain = OrientationError * 9 * double(largest) * double(largest);
  // A corner is straight within that rounding, but within no more than the straight tolerance of the
  // build before (StraightShare of the face's size): far from the origin, rounding is coarser than a
  // notch or a step a few floats deep on a small face, which is what it is.
  FStraight = std::min(FRounding, StraightShare * FSize);
  FArea2 = area2;
  // A face no wider than that has no area but what rounding gives it (corners on a line, turned in
  // space).
  return area2 > FStraight * FSize;
}

// Whether a corner turns back by more than ADent (how far a corner may lie inside the line through
// its neighbours and count as straight), or is the tip of a spike (its edges run along one line and
// back): a face with neither is convex (or crosses itself as a star does, running round more than
// once), and keeps its fan. A spike reaching in turns by half a turn without denting the outline,
// and a fan across it covers what lies beside it twice. A corner measured as
// straight or given twice may hide a turn back (see TurnsBackWhereStraight): only then is the face
// looked at again.
bool TPolygonSplitter::NotConvex(double ADent, double AFanTurned) const
{
  const size_t n = FFlat.size();
  const double dent = ADent, spike = std::max({ADent, FRounding, StraightShare * FSize});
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
    // latter kind is the tip of a spike. A spike is one within the face's rounding or StraightShare
    // of its size, whatever ADent: where rounding has moved the two sides of a cut of no width
    // across each other, or into a sliver running the same way as the face, the outline runs round
    // twice there, all its corners convex, and a fan would cover what lies beside the cut twice.
    if (const bool back = ex * fx + ey * fy < 0; turn <= 0 || back) {
      const double length = std::abs(ex) + std::abs(ey) + std::abs(fx) + std::abs(fy), near = dent * length;
      if (turn < -near || (back && turn <= spike * length))
        return true;
      straight = straight || turn <= near;
    }
    b = c, ex = fx, ey = fy;
  }
  return straight && TurnsBackWhereStraight(ADent, AFanTurned);
}

// Whether a face whose corners all measure as convex or straight turns back all the same: where a
// corner is given twice or its edge is no longer than rounding explains, each of its corners
// measures the turn against that short edge and finds it straight (an L whose inner corner is given
// twice was fanned: 4 for 3). Corners closer together than a few roundings are measured as one,
// between the edges that lead to them and away. And where many corners each turn back by less than
// rounding (a hollow rounded in steps finer than that), what they add up to shows in the fan itself:
// a triangle of the fan turned against the face: by more than ADent from the line of its other two
// corners, or by more than AFanTurned (twice an area), which a fan across a notch or a step a few
// floats deep far from the origin turns. O(n), for the faces with a corner that does not turn.
bool TPolygonSplitter::TurnsBackWhereStraight(double ADent, double AFanTurned) const
{
  const size_t n = FFlat.size();
  const double dent = ADent, shortEdge = ShortEdges * dent;
  const auto edge = [&](size_t AEdge) {
    const TPoint2 &a = FFlat[AEdge], &b = FFlat[AEdge + 1 == n ? 0 : AEdge + 1];
    return TPoint2{b.X - a.X, b.Y - a.Y};
  };
  const auto length = [](const TPoint2& AEdge) { return std::abs(AEdge.X) + std::abs(AEdge.Y); };
  // A face no wider than rounding has no area (see Project): it has a long edge.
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
    if (u.X * v.Y - u.Y * v.X < -std::min(dent * (length(u) + length(v)), AFanTurned))
      return true;
  }
  return false;
}

// Calls AVisit(e, f) for each two edges, given by the corners they start at, that share no corner and
// whose extents overlap, until it returns true (then true). Edges are taken in the order of their
// start along the axis they are shorter along in sum (the fewer of them then overlap along it), and
// an edge is compared with those that begin before it ends. Measures the outline's length along the axes
// (FPerimeter) on the way.
template <class F>
[[gnu::always_inline]] inline bool TPolygonSplitter::AnyEdgePair(F&& AVisit)
{
  const uint32_t n = uint32_t(FFlat.size());
  double alongX = 0, alongY = 0;
  for (uint32_t e = 0; e < n; ++e) {
    const TPoint2& a = FFlat[e];
    const TPoint2& b = FFlat[e + 1 == n ? 0 : e + 1];
    alongX += std::abs(b.X - a.X), alongY += std::abs(b.Y - a.Y);
  }
  FPerimeter = alongX + alongY;
  const bool byX = alongX <= alongY;
  FEdges.resize(n);
  for (uint32_t e = 0; e < n; ++e) {
    const TPoint2& a = FFlat[e];
    const TPoint2& b = FFlat[e + 1 == n ? 0 : e + 1];
    const double a1 = byX ? a.X : a.Y, b1 = byX ? b.X : b.Y, a2 = byX ? a.Y : a.X, b2 = byX ? b.Y : b.X;
    FEdges[e] = {std::min(a1, b1), std::max(a1, b1), std::min(a2, b2), std::max(a2, b2), e};
  }
  std::sort(FEdges.begin(), FEdges.end(), [](const TEdge& A, const TEdge& B) { return A.Left < B.Left; });
  for (uint32_t i = 0; i < n; ++i) {
    const TEdge& e = FEdges[i];
    for (uint32_t j = i + 1; j < n && FEdges[j].Left <= e.Right; ++j) {
      const TEdge& f = FEdges[j];
      if (f.Bottom > e.Top || f.Top < e.Bottom)
        continue;
      const uint32_t gap = e.Start > f.Start ? e.Start - f.Start : f.Start - e.Start;
      if (gap == 1 || gap == n - 1)
        continue;  // neighbours share a corner
      if (AVisit(e.Start, f.Start))
        return true;
    }
  }
  return false;
}

// How far the outline crosses itself: 0 where no two edges that share no corner cross, each passing
// from one side of the other to its other side (by exact tests); else, over the edges that cross,
// the most that the corner nearest the other edge's line lies beyond it (its distance over the
// edge's length along the axes, as the tolerance of touching is measured), or infinity once that
// passes CrossingShare of the face's size. Edges that only touch, or overlap along a line (the two
// sides of a cut to a hole), do not cross. Marks the corners at the place of another corner that is
// not their neighbour (FTwice): where the outline passes through one point twice.
double TPolygonSplitter::CrossingDepth()
{
  const uint32_t n = uint32_t(FFlat.size());
  FTwiceFound = false;
  const double most = CrossingShare * FSize;
  double depth = 0;
  const bool tooFar = AnyEdgePair([&](uint32_t AE, uint32_t AF) {
    const TPoint2 &a = FFlat[AE], &b = FFlat[AE + 1 == n ? 0 : AE + 1];
    const TPoint2 &c = FFlat[AF], &d = FFlat[AF + 1 == n ? 0 : AF + 1];
    const double abc = Orientation(a, b, c, FCertain), abd = Orientation(a, b, d, FCertain);
    if (!(abc * abd < 0)) {
      if (abc == 0 || abd == 0) [[unlikely]]
        MarkTwice(AE, AF, abc, abd);
      return false;
    }
    const double cda = Orientation(c, d, a, FCertain), cdb = Orientation(c, d, b, FCertain);
    if (!(cda * cdb < 0))
      return false;
    // The turns are twice the areas of the triangles: over the edge's length along the axes at
    // least the corner's distance from its line.
    const double ab = std::abs(b.X - a.X) + std::abs(b.Y - a.Y), cd = std::abs(d.X - c.X) + std::abs(d.Y - c.Y);
    const double nearAB = std::min(std::abs(abc), std::abs(abd)) / ab;
    const double nearCD = std::min(std::abs(cda), std::abs(cdb)) / cd;
    depth = std::max(depth, std::min(nearAB, nearCD));
    return depth > most;
  });
  return tooFar ? std::numeric_limits<double>::infinity() : depth;
}

// Marks the ends of edges AE and AF (given by the corners they start at) that lie at one place
// (FTwice), where a corner of AF lies on AE's line (ABC, ABD: the turns of AE with AF's corners). Out
// of the loop over edge pairs: it is seldom asked, and the loop stays as lean as without it.
[[gnu::noinline]] void TPolygonSplitter::MarkTwice(uint32_t AE, uint32_t AF, double ABC, double ABD)
{
  const uint32_t n = uint32_t(FFlat.size());
  const uint32_t ends[4] = {AE, AE + 1 == n ? 0 : AE + 1, AF, AF + 1 == n ? 0 : AF + 1};
  // A corner of one edge on the other's line may lie at the place of one of its ends.
  for (const uint32_t q : {ends[2], ends[3]})
    if ((q == ends[2] ? ABC : ABD) == 0)
      for (const uint32_t p : {ends[0], ends[1]})
        if (FFlat[p].X == FFlat[q].X && FFlat[p].Y == FFlat[q].Y) {
          if (!FTwiceFound) {
            FTwice.assign(n, 0);
            FTwiceFound = true;
          }
          FTwice[p] = FTwice[q] = 1;
        }
}

// Whether two edges that share no corner cross, each passing from one side of the other to its other
// side further than ATouch, as the build before exact tests measured it. Edges that only touch
// (within that tolerance), or overlap along a line, do not cross.
bool TPolygonSplitter::CrossesItself(double ATouch)
{
  // The side of A-B that C lies on; 0 within the tolerance of the line (the turn is twice the area
  // of A B C, over A-B's length along the axes at least C's distance from the line).
  const auto side = [ATouch](const TPoint2& A, const TPoint2& B, const TPoint2& C) {
    const double turn = (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
    const double near = ATouch * (std::abs(B.X - A.X) + std::abs(B.Y - A.Y));
    return turn > near ? 1 : turn < -near ? -1 : 0;
  };
  const uint32_t n = uint32_t(FFlat.size());
  return AnyEdgePair([&](uint32_t AE, uint32_t AF) {
    const TPoint2 &a = FFlat[AE], &b = FFlat[AE + 1 == n ? 0 : AE + 1];
    const TPoint2 &c = FFlat[AF], &d = FFlat[AF + 1 == n ? 0 : AF + 1];
    return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
  });
}

// Twice the area of the fan's triangles that turn against the face, in sum.
double TPolygonSplitter::FanTurned() const
{
  double turned = 0;
  for (size_t k = 1; k + 1 < FFlat.size(); ++k)
    turned += std::max(0.0, -Orientation(FFlat[0], FFlat[k], FFlat[k + 1], FCertain));
  return turned;
}

// Twice the area of the last split's triangles that turn against the face, in sum.
double TPolygonSplitter::TurnedArea() const
{
  double turned = 0;
  for (size_t t = 0; t < FTriangles.size(); t += 3) {
    const TPoint2 &a = FFlat[FTriangles[t]], &b = FFlat[FTriangles[t + 1]], &c = FFlat[FTriangles[t + 2]];
    turned += std::max(0.0, (b.Y - a.Y) * (c.X - a.X) - (b.X - a.X) * (c.Y - a.Y));
  }
  return turned;
}

// Corner ACorner's turn with its neighbours in the ring (see FTurns), worked out again and kept.
[[gnu::always_inline]] inline double TPolygonSplitter::Turn(uint32_t ACorner)
{
  return FTurns[ACorner] = Orientation(FFlat[FPrev[ACorner]], FFlat[ACorner], FFlat[FNext[ACorner]], FCertain);
}

// Whether the corner's triangle with its neighbours turns as the face does and holds no blocking
// corner (see HoldsBlocker). In a face whose edges do not cross, a triangle that holds any other
// corner holds a blocking one: the others need not be looked at. A corner's answer is kept until its
// neighbours change; only where a blocking corner lies on the triangle's edge can it change
// otherwise (with that corner's neighbours), and the corner is then tried again once its own do.
[[gnu::always_inline]] inline bool TPolygonSplitter::IsEar(uint32_t ACorner)
{
  if (FFlags[ACorner].EarKnown)
    return FFlags[ACorner].Ear;
  FFlags[ACorner].EarKnown = 1;
  const uint32_t prev = FPrev[ACorner], next = FNext[ACorner];
  FFlags[ACorner].Ear =
      FTurns[ACorner] > 0 &&
      !(FTouch > 0 ? HoldsBlocker<true>(prev, ACorner, next) : HoldsBlocker<false>(prev, ACorner, next));
  return FFlags[ACorner].Ear;
}

// Whether the corner's edges run along one line and back (exactly, or within the tolerance of
// touching of a face that crosses itself a little: there corners meant to lie on a line lie a little
// off it), or one of them has no length: its triangle has no area but what that gives it, and
// cutting it off leaves the face as it was, unless another part of the face reaches into that
// sliver (where the corner is met by another corner of the face, a notch's tip): cut off, it would
// cross that part's edges.
bool TPolygonSplitter::IsSpike(uint32_t ACorner)
{
  const uint32_t prev = FPrev[ACorner], next = FNext[ACorner];
  const TPoint2 &a = FFlat[prev], &b = FFlat[ACorner], &c = FFlat[next];
  const double ex = b.X - a.X, ey = b.Y - a.Y, fx = c.X - b.X, fy = c.Y - b.Y;
  if (ex * fx + ey * fy > 0)
    return false;
  const double turn = FTurns[ACorner];
  if (FTouch == 0 || turn == 0)
    return turn == 0;
  if (std::abs(turn) > FTouch * (std::abs(ex) + std::abs(ey) + std::abs(fx) + std::abs(fy)))
    return false;
  // One of no area at all (a corner given twice, a spike in the plane of the axes) leaves the face
  // exactly as it was; a sliver turned against the face is looked at the other way round.
  return !(turn > 0 ? HoldsBlocker<true>(prev, ACorner, next) : HoldsBlocker<true>(next, ACorner, prev));
}

// Whether the triangle A B C (counter-clockwise, its corners neighbours in the ring) holds a blocking
// corner inside, or has one on its edges (within FTouch of them) or at the place of one of its own
// corners whose edges run into it. Where the face crosses itself a little, a corner that touches an
// edge may lie a little beyond it: the tolerance keeps a triangle along that edge from passing for
// an ear across the dent the corner makes. One that touches the triangle from outside (the other
// side of a cut to a hole, a notch's tip meeting the face's corner or edge beyond the triangle) does
// not block it. ATolerant: whether FTouch is above 0 (the exact test's tolerances are 0, and not
// worked out).
template <bool ATolerant>
bool TPolygonSplitter::HoldsBlocker(uint32_t AA, uint32_t AB, uint32_t AC)
{
  // Corners no longer blocking are dropped from the list once they are half of it.
  if (2 * FStale > FBlockers.size()) {
    std::erase_if(FBlockers, [&](const TBlocker& B) {
      FFlags[B.Corner].Listed = FFlags[B.Corner].Blocking;
      return !FFlags[B.Corner].Blocking;
    });
    FStale = 0;
  }
  const TPoint2 a = FFlat[AA], b = FFlat[AB], c = FFlat[AC];
  const double touch = ATolerant ? FTouch : 0;
  const double minX = std::min({a.X, b.X, c.X}) - touch, maxX = std::max({a.X, b.X, c.X}) + touch;
  const double minY = std::min({a.Y, b.Y, c.Y}) - touch, maxY = std::max({a.Y, b.Y, c.Y}) + touch;
  // Orientation(P, Q, R): twice the area of P Q R, over the length of P-Q along the axes at least
  // R's distance from its line, on the triangle's side above 0 (called as it is, not through a
  // lambda the compiler may leave out of line). Each edge's tolerance in those terms.
  const double nearAB = ATolerant ? touch * (std::abs(b.X - a.X) + std::abs(b.Y - a.Y)) : 0;
  const double nearBC = ATolerant ? touch * (std::abs(c.X - b.X) + std::abs(c.Y - b.Y)) : 0;
  const double nearCA = ATolerant ? touch * (std::abs(a.X - c.X) + std::abs(a.Y - c.Y)) : 0;
  const auto close = [touch](const TPoint2& P, const TPoint2& Q) {
    return std::abs(P.X - Q.X) <= touch && std::abs(P.Y - Q.Y) <= touch;
  };
  for (const TBlocker& blocker : FBlockers) {
    const TPoint2& p = blocker.At;
    const uint32_t k = blocker.Corner;
    if (p.X < minX || p.X > maxX || p.Y < minY || p.Y > maxY || !FFlags[k].Blocking || k == AA || k == AB || k == AC)
      continue;
    // Outside one of its sides further than the tolerance (the most blockers a triangle's extent
    // holds, in a face of many corners): not looked at further.
    const double ab = Orientation(a, b, p, FCertain);
    if (ab < -nearAB)
      continue;
    const double bc = Orientation(b, c, p, FCertain);
    if (bc < -nearBC)
      continue;
    const double ca = Orientation(c, a, p, FCertain);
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
      if ((!onAB || Orientation(a, b, r, FCertain) > nearAB) && (!onBC || Orientation(b, c, r, FCertain) > nearBC) &&
          (!onCA || Orientation(c, a, r, FCertain) > nearCA))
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
// a blocking corner may come to a triangle and block it (0: the exact tests).
bool TPolygonSplitter::ClipEars(double ATouch)
{
  const bool pinching = FPinching && FTwiceFound;
  FTouch = ATouch;
  const uint32_t n = uint32_t(FFlat.size());
  FNext.resize(n), FPrev.resize(n);
  for (uint32_t k = 0; k < n; ++k) {
    FNext[k] = k + 1 == n ? 0 : k + 1;
    FPrev[k] = k == 0 ? n - 1 : k - 1;
  }
  FFlags.assign(n, {});
  FTurns.resize(n);
  FBlockers.clear();
  FStale = 0;
  // The stacks and the triangles in buffers as large as they can grow (each corner, then two for each
  // cut; n - 2 triangles), written through indices: the loop's cost does not hang on how the
  // compiler lays out the vectors' own growth.
  FSpikes.resize(3 * size_t(n));
  FTries.resize(3 * size_t(n));
  FTriangles.resize(3 * (size_t(n) - 2));
  size_t spikes = 0, tries = 0, written = 0;
  // Without a tolerance only a corner that does not turn at all can be a spike.
  const auto maySpike = [&](uint32_t ACorner) { return ATouch > 0 || FTurns[ACorner] == 0; };
  // A corner blocks where it does not turn as the face does, and (FPinching) where it lies at the
  // place of another corner, whatever it turns.
  for (uint32_t k = n; k-- > 0;) {
    if (Turn(k) <= 0 || (pinching && FTwice[k])) {
      FFlags[k].Blocking = FFlags[k].Listed = 1;
      FBlockers.push_back({FFlat[k], k});
    }
    if (maySpike(k))
      FSpikes[spikes++] = k;
    FTries[tries++] = k;
  }
  uint32_t left = n;
  uint32_t last = 0;  // a corner not cut
  const auto cut = [&](uint32_t ACorner) {
    const uint32_t prev = FPrev[ACorner], next = FNext[ACorner];
    FTriangles[written] = prev, FTriangles[written + 1] = ACorner, FTriangles[written + 2] = next;
    written += 3;
    FNext[prev] = next;
    FPrev[next] = prev;
    FFlags[ACorner].Cut = 1;
    FStale += FFlags[ACorner].Blocking;
    FFlags[ACorner].Blocking = 0;
    --left;
    last = prev;
    // Only the neighbours' turns and triangles change. A reflex neighbour can become convex, a
    // convex one straight, where the cut leaves its neighbours on a line with it.
    for (const uint32_t k : {next, prev}) {
      FFlags[k].EarKnown = 0;
      const uint8_t blocking = Turn(k) <= 0 || (pinching && FTwice[k]) ? 1 : 0;
      if (FFlags[k].Listed && FFlags[k].Blocking != blocking)
        blocking ? --FStale : ++FStale;
      FFlags[k].Blocking = blocking;
      if (blocking && !FFlags[k].Listed) {
        FFlags[k].Listed = 1;
        FBlockers.push_back({FFlat[k], k});
      }
      if (maySpike(k))
        FSpikes[spikes++] = k;
      FTries[tries++] = k;
    }
  };
  while (left > 3) {
    if (spikes > 0) {
      const uint32_t k = FSpikes[--spikes];
      if (!FFlags[k].Cut && IsSpike(k))
        cut(k);
      continue;
    }
    if (tries == 0) {
      FTriangles.resize(written);
      return false;
    }
    const uint32_t k = FTries[--tries];
    if (!FFlags[k].Cut && IsEar(k))
      cut(k);
  }
  FTriangles[written] = FPrev[last], FTriangles[written + 1] = last, FTriangles[written + 2] = FNext[last];
  return true;
}

// The corner at the other end of a ray's edge: after a leaving edge's corner, before a reaching one's.
[[gnu::cold]] uint32_t TPolygonSplitter::FarEnd(const TRay& ARay) const
{
  const uint32_t n = uint32_t(FFlat.size());
  return ARay.Out ? (ARay.Corner + 1 == n ? 0 : ARay.Corner + 1) : (ARay.Corner == 0 ? n - 1 : ARay.Corner - 1);
}

// The passes through the place of the corners FPinchOrder[AFrom...ATo) as FRays: for each, the edge
// reaching its first corner and the edge leaving its last, counter-clockwise round the place from the
// direction of the X axis; edges on one line there taken reaching first (AOutFirst false) or leaving
// first, or (AFollow) as they come. False where every corner lies at the place.
[[gnu::cold]] bool TPolygonSplitter::GatherPasses(size_t AFrom, size_t ATo, bool AOutFirst, bool AFollow)
{
  const uint32_t n = uint32_t(FFlat.size());
  const auto next = [n](uint32_t ACorner) { return ACorner + 1 == n ? 0 : ACorner + 1; };
  const auto prev = [n](uint32_t ACorner) { return ACorner == 0 ? n - 1 : ACorner - 1; };
  const auto same = [&](uint32_t A, uint32_t B) { return FFlat[A].X == FFlat[B].X && FFlat[A].Y == FFlat[B].Y; };
  FRays.clear();
  for (size_t k = AFrom; k < ATo; ++k) {
    const uint32_t first = FPinchOrder[k];
    if (same(prev(first), first))
      continue;
    uint32_t last = first;
    for (uint32_t steps = 0; same(next(last), first); last = next(last))
      if (++steps == n)
        return false;
    const uint32_t pass = uint32_t(FRays.size() / 2);
    FRays.push_back({first, false, pass});
    FRays.push_back({last, true, pass});
  }
  FPlaceFrom = AFrom, FPlaceTo = ATo;
  FFollowed.assign(FRays.size(), {});
  const TPoint2 at = FFlat[FPinchOrder[AFrom]];
  const auto upper = [&](const TPoint2& P) { return P.Y > at.Y || (P.Y == at.Y && P.X > at.X); };
  std::sort(FRays.begin(), FRays.end(), [&](const TRay& A, const TRay& B) {
    const TPoint2 &a = FFlat[FarEnd(A)], &b = FFlat[FarEnd(B)];
    if (upper(a) != upper(b))
      return upper(a);
    if (const double turn = Orientation(at, a, b, FCertain); turn != 0)
      return turn > 0;
    return !AFollow && A.Out != B.Out && A.Out == AOutFirst;
  });
  return true;
}

// The runs of FRays (sorted round the place AAt) that leave it along one line, within the straight
// tolerance (the two sides of a bridge to a hole, a spike or a second bridge lying along a bridge, a
// corner part way along a bridge that rounding moved off its line): FRays turned so that no run
// closes the order round the place, and each ray's run in FRunOf. The number of runs; 1 where every
// edge lies along one line.
[[gnu::cold]] size_t TPolygonSplitter::FindRuns(const TPoint2& AAt)
{
  const size_t m = FRays.size();
  const auto oneLine = [&](size_t A, size_t B) {
    return OnOneRay(AAt, FFlat[FarEnd(FRays[A % m])], FFlat[FarEnd(FRays[B % m])]);
  };
  size_t start = 0;
  while (start < m && oneLine(start + m - 1, start))
    ++start;
  FRunOf.assign(m, 0);
  if (start == m)
    return 1;
  std::rotate(FRays.begin(), FRays.begin() + ptrdiff_t(start), FRays.end());
  uint32_t run = 0;
  for (size_t k = 1; k < m; ++k)
    FRunOf[k] = oneLine(k - 1, k) ? run : ++run;
  return run + 1;
}

// Whether the passes at the place AAt (FRays, sorted round it) can be drawn so that none crosses
// another, edges along one line (see FindRuns) taken in any order: each pass turns through no more
// than the room between two runs, its edges in one run, or its leaving edge in a run and its
// reaching one in the next counter-clockwise (passes side by side there lie one round the other, as
// the sides of bridges on one line through a corner part way along them). AFollow: and in an order
// the outlines followed along those lines allow (see SideOf): each run drawn so (the passes from the
// run before first, those to the run after last, and a pass within the run as its leaving edge just
// clockwise of its reaching one, in between as the outlines part), and each two of its edges asked.
// Then the place is left as it is.
[[gnu::cold]] bool TPolygonSplitter::CanPassWithoutCrossing(const TPoint2& AAt, bool AFollow)
{
  const size_t runs = FindRuns(AAt), m = FRays.size(), passes = m / 2;
  if (runs == 1)
    return true;
  FPassRuns.assign(m, 0);  // each pass's reaching and leaving edge's run, then their places in FRays
  for (size_t k = 0; k < m; ++k)
    FPassRuns[FRays[k].Pass * 2 + (FRays[k].Out ? 1 : 0)] = FRunOf[k];
  for (size_t p = 0; p < passes; ++p)
    if (const uint32_t in = FPassRuns[2 * p], out = FPassRuns[2 * p + 1]; in != out && in != (out + 1) % runs)
      return false;
  if (!AFollow)
    return true;
  for (size_t k = 0; k < m; ++k)
    FPassRuns[FRays[k].Pass * 2 + (FRays[k].Out ? 1 : 0)] = uint32_t(k);
  // An edge's pass's other edge, and how many runs counter-clockwise from the edge's own it lies (0:
  // in the same run).
  const auto other = [&](const TRay& ARay) { return FPassRuns[2 * ARay.Pass + !ARay.Out]; };
  const auto further = [&](size_t AEdge) { return (FRunOf[other(FRays[AEdge])] + runs - FRunOf[AEdge]) % runs; };
  for (size_t g = 0, h; g < m; g = h) {
    for (h = g + 1; h < m && FRunOf[h] == FRunOf[g]; ++h) {
    }
    // The run's edges but the reaching ones of passes within it, by insertion (with how far their
    // passes go), then drawn with those reaching edges after their leaving ones.
    FRunRays.clear();
    FRunReach.clear();
    for (size_t k = g; k < h; ++k) {
      const size_t far = further(k);
      if (far == 0 && !FRays[k].Out)
        continue;
      size_t j = FRunRays.size();
      FRunRays.push_back(FRays[k]), FRunReach.push_back(uint32_t(far));
      for (; j > 0; --j) {
        const size_t before = FRunReach[j - 1];
        if (far != 0 && before != 0 && far != before ? far < before
                                                     : SideOf(FRays[k], FRunRays[j - 1], AAt) >= 0)
          break;
        FRunRays[j] = FRunRays[j - 1], FRunReach[j] = FRunReach[j - 1];
      }
      FRunRays[j] = FRays[k], FRunReach[j] = uint32_t(far);
    }
    const size_t units = FRunRays.size();
    for (size_t u = 0; u < units; ++u) {
      FRunRays.push_back(FRunRays[u]);
      if (FRunReach[u] == 0)
        FRunRays.push_back(FRays[other(FRunRays[u])]);
    }
    for (size_t a = units; a < FRunRays.size(); ++a)
      for (size_t b = a + 1; b < FRunRays.size(); ++b)
        if (SideOf(FRunRays[a], FRunRays[b], AAt) > 0)
          return false;
  }
  return true;
}

// Orders the edges at the place AAt (FRays, sorted round it) that leave it along one line, within the
// straight tolerance (the two sides of a bridge to a hole, a spike or a second bridge lying along a
// bridge, a corner part way along a bridge that rounding moved off its line). Round a place that a
// face covering its inside once passes without crossing itself, leaving and reaching edges alternate:
// just counter-clockwise of a leaving edge lies the inside, of a reaching one the outside. So the
// inside or outside beside each run of edges along one line follows from the edges round it (an edge
// alone, or a run with more edges of one kind), and a run starts with a reaching edge where the inside
// lies clockwise of it (the sides of a bridge, the outside between them), else with a leaving one
// (the sides of an edge two holes share, the inside between them). Where nothing tells (every run as
// many leaving as reaching edges), runs start reaching where AOutFirst is false, else leaving. Within
// a run, the reaching edges lie in the order their outlines leave the line, and so do the leaving
// ones (see SideOf), so that the loops paired there follow the outline whatever order it visits its
// parts in. Where the runs cannot alternate, they are left as they are.
[[gnu::cold]] void TPolygonSplitter::OrderAlongLines(const TPoint2& AAt, bool AOutFirst)
{
  const size_t m = FRays.size(), runs = FindRuns(AAt);
  if (runs == m)
    return;
  const auto runEnd = [&](size_t AFrom) {
    size_t h = AFrom + 1;
    while (h < m && FRunOf[h] == FRunOf[AFrom])
      ++h;
    return h;
  };
  // The inside (1) or outside (0) clockwise of the first run: the count of leaving less reaching edges
  // passed, added to it, stays 0 or 1 before and after each run.
  int low = 0, high = 0, sum = 0;
  for (size_t g = 0, h; g < m; g = h) {
    h = runEnd(g);
    for (size_t k = g; k < h; ++k)
      sum += FRays[k].Out ? 1 : -1;
    low = std::min(low, sum), high = std::max(high, sum);
  }
  if (high - low > 1)
    return;
  FOutFirstAsked = FOutFirstAsked || high == low;
  int inside = high - low == 1 ? -low : AOutFirst ? 0 : 1;
  for (size_t g = 0, h; g < m; g = h) {
    int outs = 0, ins = 0;
    h = runEnd(g);
    for (size_t k = g; k < h; ++k)
      FRays[k].Out ? ++outs : ++ins;
    const bool reachFirst = inside == 1;
    inside += outs - ins;
    if (h - g < 2 || (reachFirst ? ins - outs : outs - ins) < 0 || std::abs(outs - ins) > 1)
      continue;
    // Each kind by insertion (which stays within the run whatever the tests say of an outline that
    // crosses itself), then the two taken in turn.
    FRunRays.clear();
    for (const bool out : {!reachFirst, reachFirst})
      for (size_t k = g; k < h; ++k)
        if (FRays[k].Out == out)
          FRunRays.push_back(FRays[k]);
    const size_t first = size_t(reachFirst ? ins : outs);
    for (const auto& [from, to] : {std::pair{size_t(0), first}, std::pair{first, h - g}})
      for (size_t k = from + 1; k < to; ++k) {
        const TRay ray = FRunRays[k];
        size_t j = k;
        for (; j > from && SideOf(ray, FRunRays[j - 1], AAt) < 0; --j)
          FRunRays[j] = FRunRays[j - 1];
        FRunRays[j] = ray;
      }
    for (size_t k = 0; k < h - g; ++k)
      FRays[g + k] = FRunRays[k % 2 == 0 ? k / 2 : first + k / 2];
  }
}

// Whether the corners A and B lie on one ray from the place AAt: the nearer within the straight
// tolerance of the line through the place and the further (measured as the tolerances above), on the
// same side of the place.
[[gnu::cold]] bool TPolygonSplitter::OnOneRay(const TPoint2& AAt, const TPoint2& AA, const TPoint2& AB) const
{
  const double ax = AA.X - AAt.X, ay = AA.Y - AAt.Y, bx = AB.X - AAt.X, by = AB.Y - AAt.Y;
  if (ax * bx + ay * by <= 0)
    return false;
  const bool aFurther = std::abs(ax) + std::abs(ay) >= std::abs(bx) + std::abs(by);
  const TPoint2 &far = aFurther ? AA : AB, &near = aFurther ? AB : AA;
  const double length = aFurther ? std::abs(ax) + std::abs(ay) : std::abs(bx) + std::abs(by);
  return NearLine(AAt, far, near, FStraight * length, FCertain);
}

// The outline followed from corner AFrom (forward, or backward) along the line from AAt through AFar
// (corners within the straight tolerance of it on it, edges of no length passed over) until it
// leaves the line, comes back to AAt or behind it or to the place APlace, or reaches another place
// where the passes cross (FCrossing): beyond that the outline is paired anew, and it counts as coming
// back there.
[[gnu::cold]] TPolygonSplitter::TLeave TPolygonSplitter::FollowLine(uint32_t AFrom, bool AForward,
                                                                   const TPoint2& AAt, const TPoint2& AFar,
                                                                   const TPoint2& APlace) const
{
  const uint32_t n = uint32_t(FFlat.size());
  const double dx = AFar.X - AAt.X, dy = AFar.Y - AAt.Y, near = FStraight * (std::abs(dx) + std::abs(dy));
  TLeave leave{false, false, 0, 0, AFrom, AFrom, 0, n};
  TPoint2 last = FFlat[AFrom];
  uint32_t c = AFrom;
  for (uint32_t steps = 1; steps <= n; ++steps) {
    c = AForward ? (c + 1 == n ? 0 : c + 1) : (c == 0 ? n - 1 : c - 1);
    const TPoint2& p = FFlat[c];
    if (p.X == last.X && p.Y == last.Y)
      continue;
    leave.To = c, leave.Looked = steps;
    if (!NearLine(AAt, AFar, p, near, FCertain))
      return leave;
    const double along = (p.X - AAt.X) * dx + (p.Y - AAt.Y) * dy;
    if (along <= 0 || (p.X == APlace.X && p.Y == APlace.Y)) {
      leave.Returns = true;
      leave.AtPlace = along > 0;
      return leave;
    }
    leave.Reach = std::max(leave.Reach, along);
    if (FCrossing[c]) {
      leave.Returns = true;
      return leave;
    }
    leave.Along = along;
    leave.From = c, leave.Passed = steps;
    last = p;
  }
  leave.Returns = true;
  leave.Looked = n;
  return leave;
}

// Which side of edge B at the place APlace edge A lies on, both leaving it along one line (see
// OrderAlongLines): 1 counter-clockwise, -1 clockwise, 0 where the outline does not tell. Each edge's
// outline is followed away from the place (forward from a leaving edge, backward from a reaching
// one) along the line until it leaves it (see FollowLine). Outlines that do not cross cannot pass
// each other there: the one that leaves the line first, where the other still runs along it, lies on
// the side it leaves to; two that leave it at one place lie in the order of the directions they leave
// in, seen from the line (and where they leave along one line again, they are followed along that
// one). An outline that comes back along the line (a spike) lies beside one that leaves it further
// on, clockwise, as either side would do; one that reaches past where the other leaves lies on the
// side it does not leave to; of two, the longer lies counter-clockwise.
// The answer for two corners at one place, each followed one way, is the same from wherever the
// outlines were followed to them: it is kept (see FSides) and taken wherever two outlines are
// followed there again, so that outlines running together along a path of many corners (bridges
// that all run out and back along one bent path) are followed along it once, not again from each of
// its corners. An answer is kept and taken only where it cannot hang on the place it was asked from
// (the one place FollowLine stops at for being asked from there): the outlines followed for it came
// to no corner at the place it was asked from, nor at the place it is taken for.
[[gnu::cold]] int TPolygonSplitter::SideOf(const TRay& A, const TRay& B, const TPoint2& APlace)
{
  const uint32_t n = uint32_t(FFlat.size());
  const auto length = [](const TPoint2& P, const TPoint2& Q) { return std::abs(Q.X - P.X) + std::abs(Q.Y - P.Y); };
  uint32_t untilA = 0, untilB = 0;  // how far A and B may be followed (see UntilPlace), once an answer is found kept
  TPoint2 at = APlace;
  uint32_t fromA = A.Corner, fromB = B.Corner, towardsA = FarEnd(A), towardsB = FarEnd(B);
  uint32_t passedA = 0, passedB = 0;  // how many corners on from A's and B's fromA and fromB lie
  FSideTrail.clear();
  for (uint32_t lines = 0; lines < n; ++lines) {
    const uint32_t key = (2 * fromA + (A.Out ? 1 : 0)) * 2 * n + 2 * fromB + (B.Out ? 1 : 0);
    if (const TSide* known = KnownSide(key); known && lines + known->Lines <= n) {
      if (untilA == 0)
        untilA = UntilPlace(A), untilB = UntilPlace(B);
      if (passedA + known->LookedA < untilA && passedB + known->LookedB < untilB)
        return KeepSide(known->Side, passedA + known->LookedA, passedB + known->LookedB, lines + known->Lines);
    }
    FSideTrail.push_back({key, passedA, passedB, lines});
    const TPoint2 &a = FFlat[towardsA], &b = FFlat[towardsB];
    const TPoint2 far = length(at, a) >= length(at, b) ? a : b;
    const TLeave la = lines == 0 ? FollowRay(A, at, far) : FollowLine(fromA, A.Out, at, far, APlace);
    const TLeave lb = lines == 0 ? FollowRay(B, at, far) : FollowLine(fromB, B.Out, at, far, APlace);
    // The side of the line an outline leaves it to: 1 counter-clockwise.
    const auto side = [&](const TLeave& L) { return Orientation(at, far, FFlat[L.To], FCertain) > 0 ? 1 : -1; };
    // The answer, kept for each pair followed to it unless an outline came back to the place asked
    // from.
    const auto answer = [&](int ASide) {
      return la.AtPlace || lb.AtPlace ? ASide : KeepSide(ASide, passedA + la.Looked, passedB + lb.Looked, lines + 1);
    };
    if (la.Returns && lb.Returns)
      return answer(la.Reach < lb.Reach ? -1 : la.Reach > lb.Reach ? 1 : 0);
    if (la.Returns)
      return answer(la.Reach >= lb.Along ? -side(lb) : -1);
    if (lb.Returns)
      return answer(lb.Reach >= la.Along ? side(la) : 1);
    const TPoint2 &qa = FFlat[la.From], &qb = FFlat[lb.From];
    if (qa.X != qb.X || qa.Y != qb.Y)
      return answer(la.Along < lb.Along ? side(la) : -side(lb));
    // Both leave the line at one place: by the directions they leave in, seen from the line.
    if (side(la) != side(lb))
      return answer(side(la));
    const TPoint2 &ta = FFlat[la.To], &tb = FFlat[lb.To];
    if (!OnOneRay(qa, ta, tb))
      return answer(Orientation(qa, tb, ta, FCertain) > 0 ? 1 : -1);
    at = qa, fromA = la.From, fromB = lb.From, towardsA = la.To, towardsB = lb.To;
    passedA += la.Passed, passedB += lb.Passed;
  }
  return 0;
}

// FollowLine from the edge ARay at the place AAt along the line through AFar: kept for the edge while
// the place's passes are ordered, for as long as it is asked along the same line (a run of edges
// along a path of many corners on one line, each followed to its end against each of the others).
[[gnu::cold]] TPolygonSplitter::TLeave TPolygonSplitter::FollowRay(const TRay& ARay, const TPoint2& AAt,
                                                                  const TPoint2& AFar)
{
  TFollowed& kept = FFollowed[2 * ARay.Pass + (ARay.Out ? 1 : 0)];
  if (!kept.Known || kept.Far.X != AFar.X || kept.Far.Y != AFar.Y)
    kept = {true, AFar, FollowLine(ARay.Corner, ARay.Out, AAt, AFar, AAt)};
  return kept.Leave;
}

// How many corners outline ARay may be followed away from the place it leaves (see SideOf) before it
// reaches a corner at that place again: the next pass's (the place's corners FPinchOrder[FPlaceFrom
// ... FPlaceTo), by their numbers).
[[gnu::cold]] uint32_t TPolygonSplitter::UntilPlace(const TRay& ARay) const
{
  const uint32_t n = uint32_t(FFlat.size());
  const auto first = FPinchOrder.begin() + ptrdiff_t(FPlaceFrom), last = FPinchOrder.begin() + ptrdiff_t(FPlaceTo);
  if (ARay.Out) {
    const auto next = std::upper_bound(first, last, ARay.Corner);
    return (*(next == last ? first : next) + n - ARay.Corner - 1) % n + 1;
  }
  const auto at = std::lower_bound(first, last, ARay.Corner);
  const uint32_t before = *((at == first ? last : at) - 1);
  return (ARay.Corner + n - before - 1) % n + 1;
}

// Keeps ASide as the answer for each pair of corners SideOf followed to it (FSideTrail), the last
// corner each outline was looked at up to (counted from the corners of the pair it was asked about)
// and the lines followed up to it, and returns it. Only answers found KeptLines lines or more on are
// kept: one found sooner costs little more to find again than to look up, and a face that passes a
// place many times along short paths (many holes hung at the end of one short path) would fill the
// table with answers asked once. Nor is one kept whose outlines were followed round the whole
// outline: it can never be taken (see SideOf).
[[gnu::cold]] int TPolygonSplitter::KeepSide(int ASide, uint32_t ALookedA, uint32_t ALookedB, uint32_t ALines)
{
  const uint32_t n = uint32_t(FFlat.size());
  for (const TSideStep& step : FSideTrail) {
    const uint32_t lookedA = ALookedA - step.PassedA, lookedB = ALookedB - step.PassedB, lines = ALines - step.Lines;
    if (lines >= KeptLines && lookedA < n && lookedB < n)
      KnowSide({step.Key, FSidesStamp, uint16_t(lookedA), uint16_t(lookedB), uint16_t(lines), int16_t(ASide)});
  }
  return ASide;
}

// The answers SideOf keeps, in a table addressed by their keys (open addressing, each entry stamped
// with the round of answers it belongs to: FSidesStamp, moved on where the places the passes cross
// change, which changes how far outlines are followed).
[[gnu::cold]] void TPolygonSplitter::ForgetSides()
{
  if (++FSidesStamp == 0) {
    for (TSide& side : FSides)
      side.Stamp = 0;
    FSidesStamp = 1;
  }
  FSidesCount = 0;
}

[[gnu::cold]] size_t TPolygonSplitter::SideSlot(uint32_t AKey) const
{
  const size_t mask = FSides.size() - 1;
  size_t slot = size_t((uint64_t(AKey) * 0x9E3779B97F4A7C15u) >> 32) & mask;
  while (FSides[slot].Stamp == FSidesStamp && FSides[slot].Key != AKey)
    slot = (slot + 1) & mask;
  return slot;
}

[[gnu::cold]] const TPolygonSplitter::TSide* TPolygonSplitter::KnownSide(uint32_t AKey) const
{
  if (FSides.empty())
    return nullptr;
  const TSide& side = FSides[SideSlot(AKey)];
  return side.Stamp == FSidesStamp ? &side : nullptr;
}

[[gnu::cold]] void TPolygonSplitter::KnowSide(const TSide& ASide)
{
  if (2 * (FSidesCount + 1) > FSides.size()) {
    std::vector<TSide> kept(std::max<size_t>(1024, 2 * FSides.size()));
    kept.swap(FSides);  // the answers kept so far, put into a table twice as large
    FSidesCount = 0;
    for (const TSide& side : kept)
      if (side.Stamp == FSidesStamp)
        KnowSide(side);
  }
  TSide& slot = FSides[SideSlot(ASide.Key)];
  FSidesCount += slot.Stamp == FSidesStamp ? 0 : 1;
  slot = ASide;
}
