#pragma once
// Polygons split into triangles, for every reader whose files hold faces of more than three corners.
//
// A face of n corners becomes n - 2 triangles, each given as three corner numbers of the face in its
// own winding: a triangle runs round as the face does, so a reader turns each triangle as it turns
// the fan, and the front stays the front. The split is:
// - the fan around the first corner, (0, k + 1, k + 2) for triangle k, for a convex face: every
//   triangle order a file or a test knows stays. A corner that dents the outline by no more than
//   rounding explains counts as straight: 4 times 2^-24 of the face's largest coordinate in its
//   plane (two to four steps of a float there), what a corner meant to lie on a line and written or
//   turned in space in single precision may be off it, but no more than 1/100,000 of the face's size
//   (far from the origin a float step can be more than a small face's notch); a thin face or a small
//   notch is what it is, and a fan that would turn a triangle against the face by more than 5e-8 of
//   its area is not kept. A corner whose edges run along one line and back within that rounding or
//   1/100,000 of the face's size, whichever is more (the tip of a spike of no width reaching in, or of
//   a cut whose sides rounding made cross) makes the face concave. Corners closer together than a few of those roundings (a
//   corner given twice) are measured as one; and where corners that each count as straight add up
//   to a turn back (a hollow rounded in steps finer than rounding), a fan triangle turned against
//   the face makes it concave. The fan is also kept for a face that cannot be split otherwise: one
//   with no area (all corners on a line, or a bow tie whose halves cancel), one whose outline
//   crosses itself further than a corner touching an edge may cross it (below), one with a corner
//   that is not finite, and one of more than MaxClippedCorners corners (see the costs);
// - for a concave face, ear clipping in the face's own plane. The face is seen along the axis its
//   normal (Newell's: the sum of its corners' cross products) leans on most, so that it runs
//   counter-clockwise; then a corner whose triangle with its two neighbours turns as the face does,
//   and holds no corner that does not (a reflex or straight one), is cut off, until three corners
//   are left. Every test is exact (the sign of each turn taken exactly from the corners' floats): a
//   blocking corner on the triangle's edge or at the place of one of its corners (a notch's tip on an
//   edge or at a corner, the two sides of a cut to a hole) blocks it where one of its own edges runs
//   into the triangle, and one a hair inside or outside lies where it is, so a face whose outline
//   does not cross itself is covered once, however thin it is or small its slots and holes. A corner
//   at the place of another (the outline passing through one point twice, as at the mouth of a cut
//   of no width) is looked at so whatever it turns. Where the split still turns a triangle against
//   the face by more than 5e-8 of its area, it is split again with those corners looked at as any
//   other, and as before exact tests (a corner within 1/100,000 of the face's size of a line or an
//   edge lies on it), and the split that turns least is kept; so is the split with the face's edges
//   cut at the corners lying on them and the edges that then run between the same two places both
//   ways taken out (a corner cut out of a face drawn as triangles along its edges: the outline runs
//   along itself both ways, and no corner of it may be an ear), each ring left clipped by exact
//   tests and the n - 2 triangles made up with triangles of no area (two of whose corners may be one
//   corner): where the outline crosses itself nowhere, with the corners exactly on an edge; then,
//   where it crosses itself no further than touching, with those within the straight tolerance of
//   one (a face turned in space, its corners rounded off the edges they lay on); and last, where
//   the outline passes through one place several times (holes hung from one point by bridges,
//   parts pinched together, a ring of parts touching at their corners), the split of the loops it
//   falls into there: the edges reaching and leaving the place paired in their order round it, so
//   that no two loops cross, each loop's spikes cut off (an outline running to and fro along a line
//   is then what it encloses) and each loop split as a face, the count made up with triangles two
//   of whose corners lie at one place. Edges that leave the place along one line there are taken
//   reaching first, or leaving first; then (where that still turns a triangle) in the order their
//   outlines leave that line, corners within the straight tolerance of it on it (two passes along
//   one ray, a bridge's corner that rounding moved off its line), paired anew only where the passes
//   cross, and spikes within that tolerance cut too (a run to and fro turned in space). Spikes (a
//   corner whose edges run along one line and back, or an edge of no length) are cut first, as
//   triangles of no area. A face whose outline crosses itself by a little (a notch's tip a rounding
//   beyond the edge it touches, or up to 1/100,000 of the face's size beyond the corner it meets) is
//   clipped with a tolerance of touching: corners that near an edge or corner touch it. The tolerance
//   is twice as far as the crossings reach; where that split turns triangles against the face by more
//   than slivers along its edges within it (a tip beyond a corner crosses only the corner's edges,
//   by less than it lies beyond), 1/100,000 of the face's size; and should no corner pass, none. A
//   spike within the tolerance is cut unless another part of the face reaches into the sliver.
//
// Costs: a triangle costs nothing; a face of n corners O(n) to find it convex. A concave face costs
// O(n log n + c) to check that no two edges cross, c the pairs of edges whose extents overlap along
// the axis they are sorted by (at most n^2 / 2), and O(n r) to clip its ears, r its reflex and
// straight corners: at most about 3n ear tests, each against the blocking corners left; a face
// split again costs that again for each try, and as much to find the corners on its edges; ordering
// the edges along one line at the places it passes several times, for each two of them the corners
// their outlines pass before they part, once: where two outlines run together along a path of many
// corners (the bridges to holes hung at the end of one path), the answer found at one of its corners
// is taken at the others (see SideOf; at most O(n^2) answers for the face). All are bounded by
// MaxClippedCorners: a larger concave face keeps its fan, so a file of N corners costs at most
// O(N MaxClippedCorners) here, however its faces are made (bench/bench_polygons.cpp measures the
// worst). The splitter keeps its buffers from face to face: once the largest face has been met,
// a split allocates nothing.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/Types3D.h"

class TPolygonSplitter {
public:
  // The most corners a concave face may have to be clipped; a larger one keeps its fan.
  static constexpr size_t MaxClippedCorners = 1024;

  // Splits a face of ACount corners, APoint(k) giving the position of corner k (k < ACount). The
  // positions are asked for only when the face has 4 to MaxClippedCorners corners; a reader that
  // cannot give one (an index outside its positions, checked later) gives a point that is not
  // finite, and the face keeps its fan.
  template <class F>
  void Split(size_t ACount, F&& APoint)
  {
    FCount = ACount;
    FClipped = false;
    if (ACount < 4 || ACount > MaxClippedCorners)
      return;
    FPoints.resize(ACount);
    for (size_t k = 0; k < ACount; ++k)
      FPoints[k] = APoint(k);
    FClipped = SplitPoints();
  }
  void Split(std::span<const TPoint3D> ACorners)
  {
    Split(ACorners.size(), [&](size_t k) { return ACorners[k]; });
  }

  // Corner numbers of triangle ATriangle (below Count() - 2) of the last split.
  std::array<uint32_t, 3> Triangle(size_t ATriangle) const
  {
    if (!FClipped)
      return {0, uint32_t(ATriangle + 1), uint32_t(ATriangle + 2)};
    const uint32_t* t = &FTriangles[3 * ATriangle];
    return {t[0], t[1], t[2]};
  }
  size_t Count() const { return FCount; }
  // Whether the last face was clipped, not split as the fan.
  bool Clipped() const { return FClipped; }

  // A point that is not finite, for a corner whose position a reader cannot give.
  static constexpr TPoint3D NoPoint{std::numeric_limits<float>::quiet_NaN(), 0, 0};

private:
  struct TPoint2 {
    double X, Y;
  };
  bool SplitPoints();
  bool SplitAgain(bool AClipped, double ATurned);
  bool ClipExactly(double& ATurned, bool ADepthKnown = false);
  bool ClipRing(double& ATurned);
  bool SplitAsBefore();
  bool SplitByCancelling(double ANear);
  bool SplitAtPinches(bool AOutFirst, bool AFollow);
  struct TRay;
  struct TLeave;
  uint32_t FarEnd(const TRay& ARay) const;
  bool GatherPasses(size_t AFrom, size_t ATo, bool AOutFirst, bool AFollow);
  size_t FindRuns(const TPoint2& AAt);
  bool CanPassWithoutCrossing(const TPoint2& AAt, bool AFollow);
  void OrderAlongLines(const TPoint2& AAt, bool AOutFirst);
  bool OnOneRay(const TPoint2& AAt, const TPoint2& AA, const TPoint2& AB) const;
  TLeave FollowLine(uint32_t AFrom, bool AForward, const TPoint2& AAt, const TPoint2& AFar,
                    const TPoint2& APlace) const;
  int SideOf(const TRay& A, const TRay& B, const TPoint2& APlace);
  TLeave FollowRay(const TRay& ARay, const TPoint2& AAt, const TPoint2& AFar);
  uint32_t UntilPlace(const TRay& ARay) const;
  int KeepSide(int ASide, uint32_t ALookedA, uint32_t ALookedB, uint32_t ALines);
  struct TSide;
  void ForgetSides();
  size_t SideSlot(uint32_t AKey) const;
  const TSide* KnownSide(uint32_t AKey) const;
  void KnowSide(const TSide& ASide);
  void CutSpikesOff(size_t AFrom, double ANear);
  void AddPiece(uint32_t AA, uint32_t AB, uint32_t AC);
  bool InsertCornersOnEdges(double ANear);
  bool PairOppositeEdges();
  bool Project();
  bool NotConvex(double ADent, double AFanTurned) const;
  bool TurnsBackWhereStraight(double ADent, double AFanTurned) const;
  template <class F>
  bool AnyEdgePair(F&& AVisit);
  double CrossingDepth();
  void MarkTwice(uint32_t AE, uint32_t AF, double ABC, double ABD);
  bool CrossesItself(double ATouch);
  double FanTurned() const;
  bool ClipEars(double ATouch);
  bool IsEar(uint32_t ACorner);
  bool IsSpike(uint32_t ACorner);
  template <bool ATolerant>
  bool HoldsBlocker(uint32_t AA, uint32_t AB, uint32_t AC);
  double Turn(uint32_t ACorner);
  double TurnedArea() const;

  size_t FCount = 0;
  bool FClipped = false;
  std::vector<TPoint3D> FPoints;
  std::vector<TPoint2> FFlat;  // the corners in the face's plane, running counter-clockwise
  double FSize = 0;  // the face's larger extent in that plane
  double FPerimeter = 0;  // the length of its outline there, along the axes
  double FRounding = 0;  // how far rounding may have moved a corner in that plane (see Project)
  double FStraight = 0;  // how far a corner may lie inside the line of its neighbours and be straight
  double FArea2 = 0;  // twice the face's area
  double FCertain = 0;  // a turn of three corners beyond which its sign is certain (see Project)
  double FTouch = 0; // how near a blocking corner may come to an ear's triangle and block it
  double FDepth = 0;  // how far the outline crosses itself (see CrossingDepth)
  std::vector<uint32_t> FTriangles;
  std::vector<uint32_t> FKept;  // a split kept while another is tried
  // Ear clipping: the ring of corners left, which of them block an ear (reflex or straight, or at the
  // place of another: see FTwice), those listed as blocking, each corner's ear test while its
  // neighbours stay, the corners cut, and those to be looked at for spikes and tried as ears.
  std::vector<uint32_t> FNext, FPrev;
  struct TCornerFlags {
    uint8_t Blocking, Listed, EarKnown, Ear, Cut;
  };
  std::vector<TCornerFlags> FFlags;  // one vector: a face clears them at once
  // The corners at the place of another corner that is not their neighbour (a cut's mouth, the
  // outline passing through one point twice; see CrossingDepth): blocking whatever they turn (where
  // FPinching), so that a triangle at that place is blocked where their edges run into it. Filled
  // only where FTwiceFound: most faces pass through no point twice, and pay nothing for it.
  std::vector<uint8_t> FTwice;
  bool FTwiceFound = false;
  bool FPinching = true;
  // Each corner's turn with its neighbours in the ring: twice the area of their triangle, above 0
  // where the outline turns as the face does, its sign exact.
  std::vector<double> FTurns;
  struct TBlocker {
    TPoint2 At;
    uint32_t Corner;
  };
  std::vector<TBlocker> FBlockers;
  size_t FStale = 0;  // listed corners that no longer block
  std::vector<uint32_t> FSpikes, FTries;
  // The crossing test's edges: their extents along the axis they are sorted by and the other, and
  // the corner each starts at.
  struct TEdge {
    double Left, Right, Bottom, Top;
    uint32_t Start;
  };
  std::vector<TEdge> FEdges;
  // The split by cancelling edges that run along each other both ways (see SplitByCancelling): the
  // outline's corners with those lying on an edge inserted into it (each a corner number), each
  // entry's successor once the opposite edges are cancelled, the edges in order of their ends, the
  // corners of a ring that leaves, the face's own corners in the plane while a ring's are split,
  // and the split made.
  std::vector<uint32_t> FRing, FLink, FOrder, FRingCorners;
  std::vector<std::array<uint32_t, 2>> FOnEdge;  // an edge and a corner lying on it
  std::vector<TPoint2> FFaceFlat;
  std::vector<uint32_t> FCancelled;
  // The split at the places the outline passes through more than once (see SplitAtPinches): each
  // corner's successor once the passes there are paired round the place, the corners by place, the
  // edges leaving and reaching a place (each a pass's corner, whether it leaves, and the pass) and
  // those of a run along one line while they are ordered, the loops' corners one after another and
  // where each ends, the split made of them, the face's own corners in the plane and the split kept
  // while a loop's are split; and whether a loop is being split.
  std::vector<uint32_t> FPinchLink, FPinchOrder, FLoops, FLoopEnds, FPieces;
  struct TRay {
    uint32_t Corner;
    bool Out;
    uint32_t Pass;
  };
  std::vector<TRay> FRays, FRunRays;
  // The passes at a place with edges along one line (see FindRuns, CanPassWithoutCrossing): each
  // ray's run, each pass's two runs (or its edges' places in FRays), how many runs on the pass of each
  // of a run's edges reaches, and the corners at places where passes cross (see SplitAtPinches).
  std::vector<uint32_t> FRunOf, FPassRuns, FRunReach;
  std::vector<uint8_t> FCrossing;
  // A place passed several times: its corners in FPinchOrder, and how many passes it has.
  struct TPlace {
    uint32_t From, To, Passes;
  };
  std::vector<TPlace> FPlaces;
  // An outline followed along a line (see FollowLine): whether it came back to where it started (or
  // behind it), and whether to the place it was asked from (where that lay ahead on the line), how far
  // along the line it reached, where it was last (as the line's direction times the distance along
  // it, and the corner there), the corner it went to off the line, and how many corners on from the
  // one it was followed from it was last on the line and was last looked at.
  struct TLeave {
    bool Returns, AtPlace;
    double Reach, Along;
    uint32_t From, To, Passed, Looked;
  };
  // The corners at the place whose passes are gathered (FPinchOrder[FPlaceFrom ... FPlaceTo)), and
  // each of its edges followed away from it (see FollowRay; by pass, reaching then leaving).
  size_t FPlaceFrom = 0, FPlaceTo = 0;
  struct TFollowed {
    bool Known;
    TPoint2 Far;
    TLeave Leave;
  };
  std::vector<TFollowed> FFollowed;
  // The answers SideOf keeps (see there): for a pair of corners at one place, each followed one way
  // (the key), stamped with the round of answers they belong to: how many corners on each outline was
  // looked at up to, how many lines were followed to it, and the answer. And the pairs followed by
  // the answer being found: each with the corners each outline had passed and the lines followed to it.
  struct TSide {
    uint32_t Key, Stamp;
    uint16_t LookedA, LookedB, Lines;  // each no more than MaxClippedCorners
    int16_t Side;
  };
  std::vector<TSide> FSides;
  uint32_t FSidesStamp = 0;
  size_t FSidesCount = 0;
  struct TSideStep {
    uint32_t Key, PassedA, PassedB, Lines;
  };
  std::vector<TSideStep> FSideTrail;
  std::vector<TPoint2> FWholeFlat;
  std::vector<uint32_t> FWholeKept;
  bool FInLoop = false;
  bool FOutFirstAsked = false;  // whether the last split at pinches took edges either way round
};
