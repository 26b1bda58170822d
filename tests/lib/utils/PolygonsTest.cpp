// Polygons split into triangles: a convex face keeps the fan around its first corner, triangle for
// triangle; a concave one is split along its outline, into n - 2 triangles that run round as it does,
// in whatever plane it lies and whichever way it turns; a face that crosses itself, has no area or a
// corner that is not finite keeps the fan; a concave face beyond the clipping bound keeps it too,
// without its corners being read.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ConcaveFaces.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"

// A namespace of its own: unity batches join the test files' anonymous namespaces.
namespace polygonstest {
namespace {

struct TFlat {
  double X, Y;
};
using TOutline = std::vector<TFlat>;

// Twice the signed area of a triangle or outline, counter-clockwise positive.
double Area2(const TFlat& A, const TFlat& B, const TFlat& C)
{
  return (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
}
double Area2(const TOutline& AOutline)
{
  double sum = 0;
  for (size_t k = 0; k < AOutline.size(); ++k) {
    const TFlat& a = AOutline[k];
    const TFlat& b = AOutline[(k + 1) % AOutline.size()];
    sum += a.X * b.Y - a.Y * b.X;
  }
  return sum;
}

// Even-odd: the two sides of a cut to a hole cancel.
bool Inside(const TOutline& AOutline, const TFlat& P)
{
  bool inside = false;
  for (size_t k = 0, j = AOutline.size() - 1; k < AOutline.size(); j = k++) {
    const TFlat& a = AOutline[k];
    const TFlat& b = AOutline[j];
    if ((a.Y > P.Y) != (b.Y > P.Y) && P.X < (b.X - a.X) * (P.Y - a.Y) / (b.Y - a.Y) + a.X)
      inside = !inside;
  }
  return inside;
}

// A plane to lay an outline in: the point (x, y) of the outline is Origin + x U + y V.
struct TPlane3 {
  const char* Name;
  TPoint3D Origin, U, V;
};
const TPlane3 Planes[] = {
    {"XY", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
    {"XY seen from below", {0, 0, 2}, {0, 1, 0}, {1, 0, 0}},
    {"YZ", {3, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {"ZX", {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
    // Tilted about two axes, far from the origin: its normal leans on no axis alone.
    {"tilted", {100, -50, 20}, {0.8f, 0.36f, -0.48f}, {0, 0.8f, 0.6f}},
};

std::vector<TPoint3D> Lay(const TOutline& AOutline, const TPlane3& APlane)
{
  std::vector<TPoint3D> corners;
  for (const TFlat& p : AOutline) {
    const float x = float(p.X), y = float(p.Y);
    corners.emplace_back(APlane.Origin.X + x * APlane.U.X + y * APlane.V.X,
                         APlane.Origin.Y + x * APlane.U.Y + y * APlane.V.Y,
                         APlane.Origin.Z + x * APlane.U.Z + y * APlane.V.Z);
  }
  return corners;
}

TOutline Reversed(TOutline AOutline)
{
  std::reverse(AOutline.begin(), AOutline.end());
  return AOutline;
}

// The outline starting at its corner AFirst.
TOutline From(const TOutline& AOutline, size_t AFirst)
{
  TOutline turned;
  for (size_t k = 0; k < AOutline.size(); ++k)
    turned.push_back(AOutline[(AFirst + k) % AOutline.size()]);
  return turned;
}

// The split of an outline laid in a plane, as checked below: the triangles in the outline's terms.
struct TSplit {
  bool Clipped = false;
  std::vector<std::array<uint32_t, 3>> Triangles;
};
TSplit SplitIn(TPolygonSplitter& ASplitter, const TOutline& AOutline, const TPlane3& APlane)
{
  ASplitter.Split(Lay(AOutline, APlane));
  TSplit split{ASplitter.Clipped(), {}};
  for (size_t t = 0; t + 2 < AOutline.size(); ++t)
    split.Triangles.push_back(ASplitter.Triangle(t));
  return split;
}

// A split along the outline: every corner number valid, every triangle running round as the outline
// does (or flat), and every point of a grid over the outline covered by exactly one triangle inside
// it and by none outside.
void ExpectSplitAlongOutline(const TOutline& AOutline, const TSplit& ASplit, int ASteps = 41)
{
  ASSERT_EQ(ASplit.Triangles.size(), AOutline.size() - 2);
  const double sense = Area2(AOutline) > 0 ? 1 : -1;
  for (const auto& t : ASplit.Triangles) {
    for (const uint32_t k : t)
      ASSERT_LT(k, AOutline.size());
    EXPECT_GE(sense * Area2(AOutline[t[0]], AOutline[t[1]], AOutline[t[2]]), 0)
        << "triangle " << t[0] << " " << t[1] << " " << t[2] << " turns against the face";
  }
  double minX = AOutline[0].X, maxX = minX, minY = AOutline[0].Y, maxY = minY;
  for (const TFlat& p : AOutline) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  }
  // Points that no edge of the outlines here falls on.
  const int Steps = ASteps;
  int wrong = 0;
  for (int i = 0; i < Steps; ++i)
    for (int j = 0; j < Steps; ++j) {
      const TFlat p{minX + (maxX - minX) * (i + 0.3183) / Steps, minY + (maxY - minY) * (j + 0.5772) / Steps};
      int covered = 0;
      for (const auto& t : ASplit.Triangles) {
        const TFlat &a = AOutline[t[0]], &b = AOutline[t[1]], &c = AOutline[t[2]];
        const double s = Area2(a, b, c) > 0 ? 1 : -1;
        covered += s * Area2(a, b, p) > 0 && s * Area2(b, c, p) > 0 && s * Area2(c, a, p) > 0 ? 1 : 0;
      }
      wrong += covered != (Inside(AOutline, p) ? 1 : 0) ? 1 : 0;
    }
  EXPECT_EQ(wrong, 0) << "of " << Steps * Steps << " points covered wrongly";
}

void ExpectFan(const TSplit& ASplit)
{
  EXPECT_FALSE(ASplit.Clipped);
  for (size_t t = 0; t < ASplit.Triangles.size(); ++t)
    EXPECT_EQ(ASplit.Triangles[t], (std::array<uint32_t, 3>{0, uint32_t(t + 1), uint32_t(t + 2)})) << t;
}

TOutline Regular(int ACorners, double ARadius = 1, double ATurn = 0.3)
{
  TOutline outline;
  for (int k = 0; k < ACorners; ++k) {
    const double angle = ATurn + 2 * std::numbers::pi * k / ACorners;
    outline.push_back({ARadius * std::cos(angle), ARadius * std::sin(angle)});
  }
  return outline;
}

// The L: the square 0..2 without its quarter 1..2 x 1..2, counter-clockwise.
const TOutline L = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

TOutline Star()
{
  TOutline star;
  for (int k = 0; k < 10; ++k) {
    const double r = k % 2 == 0 ? 1.0 : 0.4, angle = std::numbers::pi / 2 + std::numbers::pi * k / 5;
    star.push_back({r * std::cos(angle), r * std::sin(angle)});
  }
  return star;
}

// A back 0..ATeeth along the bottom with ATeeth teeth of height 3 standing on it, counter-clockwise.
TOutline Comb(int ATeeth)
{
  TOutline comb = {{0, 0}, {double(ATeeth), 0}};
  for (int k = ATeeth - 1; k >= 0; --k) {
    comb.push_back({k + 1.0, 3});
    comb.push_back({k + 0.5, 3});
    comb.push_back({k + 0.5, 1});
    if (k > 0)
      comb.push_back({double(k), 1});
  }
  comb.push_back({0, 1});
  return comb;
}

// A flat ring, as tools write a washer as one face: the outer circle of 32 corners round, the first
// again, along a cut to the inner circle, round it the other way and back along the cut: 66 corners.
TOutline Ring()
{
  TOutline ring;
  for (int k = 0; k <= 32; ++k) {
    const double angle = 2 * std::numbers::pi * (k % 32) / 32;
    ring.push_back({2 * std::cos(angle), 2 * std::sin(angle)});
  }
  for (int k = 32; k >= 0; --k) {
    const double angle = 2 * std::numbers::pi * (k % 32) / 32;
    ring.push_back({std::cos(angle), std::sin(angle)});
  }
  return ring;
}

} // namespace

TEST(PolygonSplitter, AConvexFaceKeepsItsFanInEveryPlaneEitherWayRound)
{
  TPolygonSplitter splitter;
  for (const TPlane3& plane : Planes)
    for (int n = 3; n <= 8; ++n)
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << plane.Name << ", " << n << " corners" << (reversed ? ", clockwise" : ""));
        const TOutline face = reversed ? Reversed(Regular(n)) : Regular(n);
        const TSplit split = SplitIn(splitter, face, plane);
        ExpectFan(split);
        ExpectSplitAlongOutline(face, split);
      }
  // Corners on a line (in the middle of an edge, or twice at one place) do not make a face concave,
  // nor do corners a rounding off the line, however small the face or far from the origin.
  for (const TOutline& face : {TOutline{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {0, 2}, {0, 1}},
                               TOutline{{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}},
                               TOutline{{0, 0}, {1, 1e-9}, {2, 0}, {2, 2}, {1, 2 - 1e-9}, {0, 2}}}) {
    ExpectFan(SplitIn(splitter, face, Planes[0]));
    ExpectFan(SplitIn(splitter, face, Planes[4]));
  }
}

TEST(PolygonSplitter, AConcaveFaceIsSplitAlongItsOutlineInEveryPlaneEitherWayRound)
{
  struct TCase {
    std::string Name;
    TOutline Face;
  };
  std::vector<TCase> cases;
  // From each of its corners: from (1, 2), the end of its upright arm's inner edge, the fan's last
  // triangle (1, 2), (2, 1), (1, 1) fills half the square the L leaves open, and it shows as a
  // pentagon.
  for (size_t first = 0; first < L.size(); ++first)
    cases.push_back({"L from corner " + std::to_string(first), From(L, first)});
  cases.push_back({"star", Star()});
  cases.push_back({"comb", Comb(5)});
  cases.push_back({"ring of 66 corners", Ring()});
  cases.push_back({"ring from the inner circle", From(Ring(), 40)});
  // Corners on a line: in the middle of the L's edges, one at its inner corner's line.
  cases.push_back(
      {"L with corners on its edges", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1.5, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}}});
  // A notch one unit wide of a 10,000-unit face: not straight.
  cases.push_back({"wide face with a small notch",
                   {{0, 0}, {10000, 0}, {10000, 10000}, {5001, 10000}, {5000, 9999}, {4999, 10000}, {0, 10000}}});
  // The L with its two arms cut back to a corner at one place (a face touching itself at a point).
  cases.push_back(
      {"two squares touching at a corner", {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}});
  // A notch from the top whose tip touches the bottom edge: laid in a plane, rounding puts the tip a
  // little to either side of the edge, and a tip beyond it must not pass for a crossing (the fan
  // then covers 22 of a face of 14, a triangle turned), nor let a triangle along the bottom edge
  // pass for an ear across the notch. From each corner.
  const TOutline notch = {{0, 0}, {4, 0}, {4, 4}, {2.5, 4}, {2, 0}, {1.5, 4}, {0, 4}};
  // A square with a spike of no width reaching in from the top: no corner dents the outline, and
  // the fan around a corner beside the spike covers 20 of a face of 16. From each corner.
  const TOutline spike = {{0, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 2}, {2, 4}, {0, 4}};
  for (size_t first = 0; first < notch.size(); ++first) {
    cases.push_back({"notch touching the bottom edge from corner " + std::to_string(first), From(notch, first)});
    cases.push_back({"spike reaching in from corner " + std::to_string(first), From(spike, first)});
  }
  // Faces that were split across themselves or fanned, from each corner:
  // - a comb of two notches whose tips touch its bottom edge: once the teeth are cut off, the bottom
  //   edge's corners are left on one line (in a plane turned in space, a rounding off it), all
  //   straight, and none was cut (kept as the fan: 10.4 for 4.4);
  // - a notch whose tip meets a corner of the face in the middle of its opposite edge: that corner,
  //   at the place of the tip, was the only one to keep a triangle from across the notch;
  // - an L whose inner corner is given twice, or cut off by an edge of 1e-5: every corner measured as
  //   straight, the L was fanned (4 for 3).
  const TOutline comb = {{0, 0}, {3, 0}, {3, 2}, {2.9, 2}, {2.5, 0}, {2.1, 2}, {0.9, 2}, {0.5, 0}, {0.1, 2}, {0, 2}};
  const TOutline tipOnCorner = {{0, 0}, {1, 0}, {1, 0.4}, {0, 0.5}, {1, 0.6}, {1, 1}, {0, 1}, {0, 0.5}};
  const TOutline doubled = {{0, 2}, {0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 1}, {1, 2}};
  const TOutline chamfered = {{0, 2}, {0, 0}, {2, 0}, {2, 1}, {1.00001, 1}, {1, 1.00001}, {1, 2}};
  for (const auto& [name, face] : {std::pair{"comb of two tips on its bottom edge", comb},
                                   std::pair{"notch whose tip meets a corner", tipOnCorner},
                                   std::pair{"L whose inner corner is given twice", doubled},
                                   std::pair{"L whose inner corner is cut off by an edge of 1e-5", chamfered}})
    for (size_t first = 0; first < face.size(); ++first)
      cases.push_back({std::string(name) + " from corner " + std::to_string(first), From(face, first)});

  TPolygonSplitter splitter;
  for (const TCase& c : cases)
    for (const TPlane3& plane : Planes)
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.Name << " in " << plane.Name << (reversed ? ", clockwise" : ""));
        const TOutline face = reversed ? Reversed(c.Face) : c.Face;
        const TSplit split = SplitIn(splitter, face, plane);
        EXPECT_TRUE(split.Clipped);
        ExpectSplitAlongOutline(face, split);
      }
}

TEST(PolygonSplitter, AFaceTouchingItselfHoldingASpikeOrHidingATurnCoversItsArea)
{
  // As the files held them (concavetest::AreaFaces: touching itself, in a plane turned in space or a
  // rounding or 5e-6 beyond the corner or edge it touches; a spike of no width reaching in; an L
  // whose inner corner is given twice or cut off by a tiny edge), from each corner, either way
  // round: the area once, no triangle turned. Those that lie flat, laid in every plane as well,
  // where rounding moves each touching corner a little: against the area of their corners as
  // rounded there, within slivers of the tolerance.
  TPolygonSplitter splitter;
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    const bool flat = std::all_of(face.Corners.begin(), face.Corners.end(),
                                  [&](const TPoint3D& P) { return P.Z == face.Corners[0].Z; });
    TOutline outline;
    for (const TPoint3D& p : face.Corners)
      outline.push_back({p.X, p.Y});
    for (size_t first = 0; first < face.Corners.size(); ++first)
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << face.Name << " from corner " << first << (reversed ? ", clockwise" : ""));
        concavetest::TAreaFace turned = face;
        std::rotate(turned.Corners.begin(), turned.Corners.begin() + ptrdiff_t(first), turned.Corners.end());
        if (reversed)
          std::reverse(turned.Corners.begin(), turned.Corners.end());
        splitter.Split(turned.Corners);
        EXPECT_TRUE(splitter.Clipped());
        std::vector<TPoint3D> triangles;
        for (size_t t = 0; t + 2 < turned.Corners.size(); ++t)
          for (const uint32_t k : splitter.Triangle(t))
            triangles.push_back(turned.Corners[k]);
        concavetest::ExpectCovers(triangles, turned, false);
        for (const TPlane3& plane : Planes) {
          if (!flat)
            break;
          SCOPED_TRACE(plane.Name);
          const TOutline laid = reversed ? Reversed(From(outline, first)) : From(outline, first);
          const std::vector<TPoint3D> corners = Lay(laid, plane);
          const TSplit split = SplitIn(splitter, laid, plane);
          EXPECT_TRUE(split.Clipped);
          triangles.clear();
          for (const auto& t : split.Triangles)
            for (const uint32_t k : t)
              triangles.push_back(corners[k]);
          const concavetest::TCover cover = concavetest::Cover(triangles, corners, false);
          EXPECT_NEAR(cover.Area, cover.FaceArea, 1e-5 * 16);  // the faces are at most 4 across
          EXPECT_EQ(cover.Turned, 0);
        }
      }
  }
}

TEST(PolygonSplitter, AHollowRoundedInStepsThatEachCountAsStraightIsNotFannedAcross)
{
  // An L whose inner corner is rounded by a quarter circle of radius 5e-4 in 8 steps of about 5
  // tolerances of the face's size: each corner turns back by a fifth of the tolerance and counts as
  // straight, but the fan around most corners lays a triangle across the hollow (from (2, 0): (2,
  // 0), (1, 1.0005), (1, 2)). In every plane, from each corner, either way round: the area once, no
  // triangle turned but slivers of the tolerance (the fan is kept where it has no other).
  TOutline rounded = {{0, 2}, {0, 0}, {2, 0}, {2, 1}};
  for (int k = 0; k <= 8; ++k) {
    const double angle = std::numbers::pi / 2 * k / 8, r = 5e-4;
    rounded.push_back({1 + r - r * std::sin(angle), 1 + r - r * std::cos(angle)});
  }
  rounded.push_back({1, 2});
  TPolygonSplitter splitter;
  int clipped = 0;
  for (const TPlane3& plane : Planes)
    for (size_t first = 0; first < rounded.size(); ++first)
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(testing::Message() << plane.Name << " from corner " << first << (reversed ? ", clockwise" : ""));
        const TOutline outline = reversed ? Reversed(From(rounded, first)) : From(rounded, first);
        const concavetest::TAreaFace face{"rounded L", Lay(outline, plane), std::abs(Area2(outline)) / 2};
        const TSplit split = SplitIn(splitter, outline, plane);
        clipped += split.Clipped ? 1 : 0;
        std::vector<TPoint3D> triangles;
        for (const auto& t : split.Triangles)
          for (const uint32_t k : t)
            triangles.push_back(face.Corners[k]);
        concavetest::ExpectCovers(triangles, face, false);
      }
  // Clipped but where the fan covers the L as it is.
  EXPECT_GT(clipped, 5 * 2 * 10);
}

TEST(PolygonSplitter, RandomFacesThatDoNotCrossThemselvesAreSplitAlongTheirOutlines)
{
  // Three kinds, with coordinates on a grid of 1/64 so that corners fall on lines and on each other:
  // stars (corners at rising angles round a centre), stars with a star-shaped hole joined by a cut
  // along the angle 0, and histograms (columns of random heights on a base line).
  std::mt19937 generator(88);
  const auto grid = [&](double AFrom, double ATo) {
    return std::round(std::uniform_real_distribution<double>(AFrom, ATo)(generator) * 64) / 64;
  };
  // Corners at angles spread round, no two more than 54 degrees apart from 12 corners on: the edges
  // of a star of radii 1.2 to 2 keep out of the circle of radius 1.
  const auto star = [&](int ACorners, double AInner, double AOuter) {
    TOutline outline;
    for (int k = 0; k < ACorners; ++k) {
      const double step = 2 * std::numbers::pi / ACorners;
      const double jitter = k == 0 ? 0 : std::uniform_real_distribution<double>(-0.4, 0.4)(generator);
      const double angle = (k + jitter) * step;
      const double r = grid(AInner, AOuter);
      outline.push_back({std::round(r * std::cos(angle) * 64) / 64, std::round(r * std::sin(angle) * 64) / 64});
    }
    return outline;
  };
  TPolygonSplitter splitter;
  int clipped = 0;
  for (int round = 0; round < 400; ++round) {
    const int corners = std::uniform_int_distribution<int>(4, 40)(generator);
    TOutline face;
    switch (round % 3) {
    case 0: face = star(corners, 0.2, 2); break;
    case 1: {
      face = star(std::max(12, corners), 1.2, 2);
      TOutline hole = Reversed(star(std::max(3, corners / 2), 0.3, 1));
      std::rotate(hole.begin(), hole.end() - 1, hole.end());  // its corner at angle 0 first
      face.push_back(face[0]);
      face.insert(face.end(), hole.begin(), hole.end());
      face.push_back(hole[0]);
      break;
    }
    default: {
      const int columns = corners / 2;
      face = {{0, 0}, {double(columns), 0}};
      for (int k = columns - 1; k >= 0; --k) {
        const double height = grid(0.25, 2);
        face.push_back({k + 1.0, height});
        face.push_back({double(k), height});
      }
    }
    }
    if (round % 2 == 1)
      face = From(face, size_t(round) % face.size());
    for (const TPlane3& plane : {Planes[0], Planes[4]}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " in " << plane.Name);
      const TSplit split = SplitIn(splitter, face, plane);
      clipped += split.Clipped ? 1 : 0;
      ExpectSplitAlongOutline(face, split, 19);
    }
    if (HasFailure())
      break;
  }
  // Nearly all of them concave: the test is of clipping.
  EXPECT_GT(clipped, 720);
}

TEST(PolygonSplitter, RandomFacesTouchingThemselvesCoverTheirArea)
{
  // Combs whose notches reach down from the top to tips on the bottom edge, at its corners, at a
  // corner of the edge where a tip lands, or at another notch's tip, each tip on its place or up to
  // a third of the tolerance (1/100,000 of the face's size) beyond or short of it; their reflex
  // corners now and then given twice or cut off by an edge shorter than the tolerance; turned into
  // random planes far from the origin, where rounding puts every touching corner a little to either
  // side. Each split along its outline: its area once, no triangle turned but slivers of the
  // tolerance.
  std::mt19937 generator(97);
  const auto uniform = [&](double AFrom, double ATo) { return std::uniform_real_distribution<double>(AFrom, ATo)(generator); };
  const auto chance = [&](double AChance) { return uniform(0, 1) < AChance; };
  TPolygonSplitter splitter;
  int clipped = 0;
  for (int round = 0; round < 300; ++round) {
    const double width = uniform(2, 6), height = uniform(1, 3), tolerance = 1e-5 * width;
    const int notches = std::uniform_int_distribution<int>(1, 5)(generator);
    // Notches' spans along the top and their tips along the bottom, both from left to right (so that
    // no two notches cross), on a grid of 1/64 of the width: apart from the tips that meet, every
    // corner lies far beyond the tolerance from every other.
    std::vector<int> steps(63);
    std::iota(steps.begin(), steps.end(), 1);
    std::shuffle(steps.begin(), steps.end(), generator);
    std::vector<double> spans, tips;
    for (int k = 0; k < 2 * notches; ++k)
      spans.push_back(width * steps[size_t(k)] / 64);
    for (int k = 0; k < notches; ++k)
      tips.push_back(width * std::uniform_int_distribution<int>(0, 64)(generator) / 64);
    std::sort(spans.begin(), spans.end());
    std::sort(tips.begin(), tips.end());
    TOutline face = {{0, 0}};
    for (const double tip : tips)
      if (tip > 0 && tip < width && chance(0.4) && tip != face.back().X)
        face.push_back({tip, 0});  // a corner where a tip lands
    face.push_back({width, 0});
    face.push_back({width, height});
    for (int k = notches - 1; k >= 0; --k) {
      face.push_back({spans[2 * size_t(k) + 1], height});
      face.push_back({tips[size_t(k)], chance(0.5) ? 0 : uniform(-tolerance, tolerance) / 3});
      face.push_back({spans[2 * size_t(k)], height});
    }
    face.push_back({0, height});
    // A tip (a reflex corner) given twice or cut off by an edge shorter than the tolerance.
    if (chance(0.3)) {
      const size_t tip = face.size() - 3 - 3 * size_t(std::uniform_int_distribution<int>(0, notches - 1)(generator));
      if (chance(0.5))
        face.insert(face.begin() + ptrdiff_t(tip), face[tip]);
      else {
        const TFlat a = face[tip - 1], b = face[tip], c = face[tip + 1];
        const double cut = uniform(0.01, 0.5) * tolerance, ab = std::hypot(b.X - a.X, b.Y - a.Y);
        const double bc = std::hypot(c.X - b.X, c.Y - b.Y);
        face[tip] = {b.X - cut * (b.X - a.X) / ab, b.Y - cut * (b.Y - a.Y) / ab};
        face.insert(face.begin() + ptrdiff_t(tip) + 1, TFlat{b.X + cut * (c.X - b.X) / bc, b.Y + cut * (c.Y - b.Y) / bc});
      }
    }
    face = From(face, size_t(std::uniform_int_distribution<int>(0, int(face.size()) - 1)(generator)));
    if (chance(0.5))
      face = Reversed(face);
    // A plane turned at random, its origin up to 20 times the face's size away.
    const auto direction = [&] {
      const double z = uniform(-1, 1), angle = uniform(0, 2 * std::numbers::pi), r = std::sqrt(1 - z * z);
      return std::array<double, 3>{r * std::cos(angle), r * std::sin(angle), z};
    };
    const std::array<double, 3> u = direction(), w = direction();
    const double along = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    std::array<double, 3> v = {w[0] - along * u[0], w[1] - along * u[1], w[2] - along * u[2]};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& x : v)
      x /= length;
    const double far = 20 * width;
    const TPlane3 plane{"random", {float(uniform(-far, far)), float(uniform(-far, far)), float(uniform(-far, far))},
                        {float(u[0]), float(u[1]), float(u[2])}, {float(v[0]), float(v[1]), float(v[2])}};
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::vector<TPoint3D> corners = Lay(face, plane);
    const TSplit split = SplitIn(splitter, face, plane);
    clipped += split.Clipped ? 1 : 0;
    std::vector<TPoint3D> triangles;
    for (const auto& t : split.Triangles)
      for (const uint32_t k : t)
        triangles.push_back(corners[k]);
    // Against the area of the corners as rounded in the plane, within slivers of the tolerance.
    const concavetest::TCover cover = concavetest::Cover(triangles, corners, false);
    EXPECT_NEAR(cover.Area, cover.FaceArea, 1e-5 * width * width);
    EXPECT_EQ(cover.Turned, 0);
    if (HasFailure())
      break;
  }
  EXPECT_EQ(clipped, 300);
}

TEST(PolygonSplitter, AFaceThatCannotBeSplitAlongItsOutlineKeepsItsFan)
{
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    TOutline Face;
  };
  const TCase cases[] = {
      // Halves of equal area: no area at all.
      {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}},
      // Halves of unequal area.
      {"uneven bow tie", {{0, 0}, {2, 2}, {2, 0}, {0, 1}}},
      // The L with the end of its upright arm pulled down through its bottom edge.
      {"L crossing itself", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1.5, -0.5}, {0, 2}}},
      // A concave face whose outline crosses itself far from its first corner.
      {"comb crossing itself", [] {
         TOutline comb = Comb(5);
         comb[6].X = 2.2;  // a tooth's corner into its neighbour
         return comb;
       }()},
      {"all on a line", {{0, 0}, {1, 0}, {3, 0}, {2, 0}, {4, 0}}},
  };
  TPolygonSplitter splitter;
  for (const TCase& c : cases)
    for (const TPlane3& plane : Planes) {
      SCOPED_TRACE(testing::Message() << c.Name << " in " << plane.Name);
      ExpectFan(SplitIn(splitter, c.Face, plane));
    }
  // A corner that is not finite (or a reader's NoPoint for a position it cannot give).
  for (const TPoint3D bad : {TPoint3D(nan, 0, 0), TPoint3D(0, inf, 0), TPolygonSplitter::NoPoint}) {
    std::vector<TPoint3D> corners = Lay(L, Planes[0]);
    corners[3] = bad;
    splitter.Split(corners);
    EXPECT_FALSE(splitter.Clipped());
    EXPECT_EQ(splitter.Triangle(1), (std::array<uint32_t, 3>{0, 2, 3}));
  }
}

TEST(PolygonSplitter, AConcaveFaceBeyondTheBoundKeepsItsFanWithoutItsCornersBeingRead)
{
  TPolygonSplitter splitter;
  // The largest comb within the bound is clipped, a corner more is not.
  TOutline within = Comb(int(TPolygonSplitter::MaxClippedCorners - 2) / 4);
  while (within.size() < TPolygonSplitter::MaxClippedCorners)
    within.insert(within.begin() + 1, {0.5 / double(within.size()), 0});  // on the back's edge
  const TSplit split = SplitIn(splitter, within, Planes[4]);
  EXPECT_TRUE(split.Clipped);
  ExpectSplitAlongOutline(within, split);
  TOutline beyond = within;
  beyond.insert(beyond.begin() + 1, {1e-6, 0});
  ExpectFan(SplitIn(splitter, beyond, Planes[4]));

  // A hostile face of 100,000 corners costs nothing: its corners are not asked for.
  TOutline large = Comb(24999);
  large.insert(large.begin() + 1, {{0.25, 0}, {0.5, 0}});
  ASSERT_EQ(large.size(), 100000u);
  size_t asked = 0;
  splitter.Split(large.size(), [&](size_t k) {
    ++asked;
    return TPoint3D(float(large[k].X), float(large[k].Y), 0);
  });
  EXPECT_EQ(asked, 0u);
  EXPECT_FALSE(splitter.Clipped());
  EXPECT_EQ(splitter.Count(), large.size());
  EXPECT_EQ(splitter.Triangle(99997), (std::array<uint32_t, 3>{0, 99998, 99999}));
  // Nor are a triangle's.
  splitter.Split(3, [&](size_t) {
    ++asked;
    return TPoint3D();
  });
  EXPECT_EQ(asked, 0u);
}

} // namespace polygonstest
