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
#include <optional>
#include <random>
#include <span>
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

// A plane through the origin turned about two axes: turned in space, corners are rounded by no more
// than the face's own coordinates' rounding.
const TPlane3 TiltedAtOrigin = {"tilted through the origin", {0, 0, 0}, {0.8f, 0.36f, -0.48f}, {0, 0.8f, 0.6f}};

// A face's corners in its own plane: as they are where they all lie at one Z, else along its
// longest edge and across it in the plane of Newell's normal.
TOutline FlatOutline(const std::vector<TPoint3D>& ACorners)
{
  TOutline outline;
  if (std::all_of(ACorners.begin(), ACorners.end(), [&](const TPoint3D& P) { return P.Z == ACorners[0].Z; })) {
    for (const TPoint3D& p : ACorners)
      outline.push_back({p.X, p.Y});
    return outline;
  }
  const size_t n = ACorners.size();
  std::array<double, 3> normal{}, along{};
  double longest = 0;
  for (size_t k = 0; k < n; ++k) {
    const TPoint3D &a = ACorners[k], &b = ACorners[(k + 1) % n];
    normal[0] += (double(a.Y) - b.Y) * (double(a.Z) + b.Z);
    normal[1] += (double(a.Z) - b.Z) * (double(a.X) + b.X);
    normal[2] += (double(a.X) - b.X) * (double(a.Y) + b.Y);
    const std::array<double, 3> edge = {double(b.X) - a.X, double(b.Y) - a.Y, double(b.Z) - a.Z};
    const double length = std::hypot(edge[0], edge[1], edge[2]);
    if (length > longest)
      longest = length, along = {edge[0] / length, edge[1] / length, edge[2] / length};
  }
  const double size = std::hypot(normal[0], normal[1], normal[2]);
  for (double& x : normal)
    x /= size;
  const double lean = along[0] * normal[0] + along[1] * normal[1] + along[2] * normal[2];
  std::array<double, 3> u = {along[0] - lean * normal[0], along[1] - lean * normal[1], along[2] - lean * normal[2]};
  const double ulength = std::hypot(u[0], u[1], u[2]);
  for (double& x : u)
    x /= ulength;
  const std::array<double, 3> v = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                                   normal[0] * u[1] - normal[1] * u[0]};
  for (const TPoint3D& p : ACorners) {
    const double x = double(p.X) - ACorners[0].X, y = double(p.Y) - ACorners[0].Y, z = double(p.Z) - ACorners[0].Z;
    outline.push_back({x * u[0] + y * u[1] + z * u[2], x * v[0] + y * v[1] + z * v[2]});
  }
  return outline;
}

// How a split covers a face, against the face as the splitter received it (ACorners, single
// precision; AOutline: the same corners in the face's plane): the triangles' unsigned area against
// the face's (half the length of Newell's normal), as a share of the face's area; the most a
// triangle turns against the face (its area along the normal, below 0) as a share of it; and how many
// points of a grid over the outline, further than 1e-6 of the face's size from it, lie in a number of
// triangles other than one inside the face (even-odd) and none outside.
struct TCoverOnce {
  double AreaError = 0, Turned = 0;
  int WrongPoints = 0;
};
TCoverOnce CoverOnce(const std::vector<TPoint3D>& ACorners, const TOutline& AOutline, const TSplit& ASplit)
{
  const size_t n = ACorners.size();
  std::vector<TPoint3D> triangles;
  for (const auto& t : ASplit.Triangles)
    for (const uint32_t k : t)
      triangles.push_back(ACorners[k]);
  const concavetest::TCover area = concavetest::Cover(triangles, ACorners, false);
  TCoverOnce cover;
  cover.AreaError = std::abs(area.Area - area.FaceArea) / area.FaceArea;
  cover.Turned = area.MostTurned / area.FaceArea;
  double minX = AOutline[0].X, maxX = minX, minY = AOutline[0].Y, maxY = minY;
  for (const TFlat& p : AOutline) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  }
  const double near = 1e-6 * std::max(maxX - minX, maxY - minY);
  const auto distance = [](const TFlat& P, const TFlat& A, const TFlat& B) {
    const double dx = B.X - A.X, dy = B.Y - A.Y, squared = dx * dx + dy * dy;
    const double t = squared > 0 ? std::clamp(((P.X - A.X) * dx + (P.Y - A.Y) * dy) / squared, 0.0, 1.0) : 0;
    return std::hypot(P.X - A.X - t * dx, P.Y - A.Y - t * dy);
  };
  // Each triangle's extent, to pass over most of them for a point.
  struct TBox {
    double Left, Right, Bottom, Top;
  };
  std::vector<TBox> boxes;
  for (const auto& t : ASplit.Triangles) {
    const TFlat &a = AOutline[t[0]], &b = AOutline[t[1]], &c = AOutline[t[2]];
    boxes.push_back({std::min({a.X, b.X, c.X}), std::max({a.X, b.X, c.X}), std::min({a.Y, b.Y, c.Y}),
                     std::max({a.Y, b.Y, c.Y})});
  }
  constexpr int Steps = 19;
  for (int i = 0; i < Steps; ++i)
    for (int j = 0; j < Steps; ++j) {
      const TFlat p{minX + (maxX - minX) * (i + 0.3183) / Steps, minY + (maxY - minY) * (j + 0.5772) / Steps};
      int covered = 0;
      for (size_t k = 0; k < boxes.size(); ++k) {
        if (p.X < boxes[k].Left || p.X > boxes[k].Right || p.Y < boxes[k].Bottom || p.Y > boxes[k].Top)
          continue;
        const auto& t = ASplit.Triangles[k];
        const TFlat &a = AOutline[t[0]], &b = AOutline[t[1]], &c = AOutline[t[2]];
        const double sense = Area2(a, b, c) > 0 ? 1 : -1;
        covered += sense * Area2(a, b, p) > 0 && sense * Area2(b, c, p) > 0 && sense * Area2(c, a, p) > 0 ? 1 : 0;
      }
      if (covered == (Inside(AOutline, p) ? 1 : 0))
        continue;
      bool far = true;
      for (size_t k = 0; k < n && far; ++k)
        far = distance(p, AOutline[k], AOutline[(k + 1) % n]) > near;
      cover.WrongPoints += far ? 1 : 0;
    }
  return cover;
}

// The split of ACorners (the face as the splitter receives it; AOutline: the same in its plane)
// covers the face once: the triangles' area within AArea of the face's, none turned against it by
// more than ATurned of it, and (with APoints) every point of the grid in one triangle inside and none
// outside.
void ExpectCoveredOnce(TPolygonSplitter& ASplitter, const std::vector<TPoint3D>& ACorners, const TOutline& AOutline,
                       double AArea, double ATurned, bool APoints = true)
{
  ASplitter.Split(ACorners);
  TSplit split{ASplitter.Clipped(), {}};
  for (size_t t = 0; t + 2 < ACorners.size(); ++t)
    split.Triangles.push_back(ASplitter.Triangle(t));
  const TCoverOnce cover = CoverOnce(ACorners, AOutline, split);
  EXPECT_LE(cover.AreaError, AArea);
  EXPECT_GE(cover.Turned, -ATurned);
  if (APoints) {
    EXPECT_EQ(cover.WrongPoints, 0);
  }
}

// ExpectCoveredOnce for AFace from each of its corners, either way round: as given where it is turned
// in space, and laid in each of APlanes.
void ExpectCoveredOnceFromEachCorner(TPolygonSplitter& ASplitter, const concavetest::TAreaFace& AFace,
                                     std::span<const TPlane3> APlanes, double AArea, double ATurned, bool APoints)
{
  const TOutline outline = FlatOutline(AFace.Corners);
  const bool flat = std::all_of(AFace.Corners.begin(), AFace.Corners.end(),
                                [&](const TPoint3D& P) { return P.Z == AFace.Corners[0].Z; });
  for (size_t first = 0; first < outline.size(); ++first)
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << AFace.Name << " from corner " << first << (reversed ? ", clockwise" : ""));
      const TOutline laid = reversed ? Reversed(From(outline, first)) : From(outline, first);
      if (!flat) {
        std::vector<TPoint3D> corners = AFace.Corners;
        std::rotate(corners.begin(), corners.begin() + ptrdiff_t(first), corners.end());
        if (reversed)
          std::reverse(corners.begin(), corners.end());
        SCOPED_TRACE("as given");
        ExpectCoveredOnce(ASplitter, corners, laid, AArea, ATurned, APoints);
      }
      for (const TPlane3& plane : APlanes) {
        SCOPED_TRACE(plane.Name);
        ExpectCoveredOnce(ASplitter, Lay(laid, plane), laid, AArea, ATurned, APoints);
      }
      if (testing::Test::HasFailure())
        return;
    }
}

// Faces that touch themselves nowhere, as the files that showed them split across themselves held
// them (9 digits, every float's own): an outline 1e-4 as thick as long (53 corners; its triangles
// covered 36 % more than the face, 17 turned against it) and one 3e-3 as thick (0.38 % more, one
// turned); a unit square with a slot 0.001 wide and 0.002 deep in its bottom edge (a point 1e-3
// from the outline lay in three triangles); turned in space, a small hole joined to the outline by a
// cut of no width (the two sides of the cut given as the same corners), and a slot whose two tips
// reach to within rounding of its far wall (points inside covered twice).
const std::vector<concavetest::TAreaFace>& FacesTouchingNowhere()
{
  static const std::vector<concavetest::TAreaFace> faces = {
      {"outline 1e-4 as thick as long",
       {{0.335459709f, 4.69896841e-05f, 0}, {0.328657955f, 4.33157875e-05f, 0}, {0.504839301f, 2.42788828e-05f, 0},
        {0.4301534f, 1.48539766e-05f, 0}, {0.605686307f, 7.56744839e-06f, 0}, {0.541432083f, -1.33612332e-06f, 0},
        {0.381305426f, -1.41182509e-05f, 0}, {0.354983002f, -1.71959273e-05f, 0},
        {0.415591359f, -3.51912604e-05f, 0}, {0.496888071f, -4.78186084e-05f, 0},
        {0.355741024f, -4.82749238e-05f, 0}, {0.333030045f, -3.89071392e-05f, 0},
        {0.186370224f, -3.22805608e-05f, 0}, {0.11358697f, -3.61598104e-05f, 0},
        {-0.0178650841f, -3.34487231e-05f, 0}, {-0.0130088544f, -2.57360207e-05f, 0},
        {-0.113464713f, -1.69224459e-05f, 0}, {-0.169069111f, -2.27912442e-05f, 0},
        {-0.134718254f, -2.62992507e-05f, 0}, {-0.106399328f, -3.34029428e-05f, 0},
        {-0.186773241f, -2.68219155e-05f, 0}, {-0.237269878f, -1.90181399e-05f, 0},
        {-0.273799479f, -2.32522543e-05f, 0}, {-0.288925648f, -3.15758007e-05f, 0},
        {-0.24575375f, -3.84606501e-05f, 0}, {-0.341059089f, -3.72674549e-05f, 0},
        {-0.32422623f, -2.92815093e-05f, 0}, {-0.38546738f, -1.94383592e-05f, 0},
        {-0.394313723f, -1.80267052e-05f, 0}, {-0.27323249f, -1.28216006e-05f, 0},
        {-0.244517222f, -1.37650768e-05f, 0}, {-0.146925047f, -1.43185989e-05f, 0},
        {-0.114496998f, -9.99565236e-06f, 0}, {-0.295070887f, -5.85683665e-07f, 0},
        {-0.22457096f, 1.10155779e-05f, 0}, {-0.252460182f, 1.18785947e-05f, 0},
        {-0.121977419f, 2.00265313e-05f, 0}, {0.017827047f, 2.49073801e-05f, 0},
        {-0.0662845075f, 2.99668172e-05f, 0}, {-0.118685208f, 3.89454835e-05f, 0},
        {-0.172178417f, 5.17250774e-05f, 0}, {0.0400672331f, 4.30717846e-05f, 0},
        {0.00292341504f, 4.25178478e-05f, 0}, {-0.0855967775f, 4.67883474e-05f, 0},
        {-0.129427329f, 4.59026378e-05f, 0}, {-0.115488224f, 3.85222302e-05f, 0},
        {-0.0482661538f, 3.52056595e-05f, 0}, {-0.0435454026f, 3.79191297e-05f, 0},
        {-0.000436721573f, 3.26507034e-05f, 0}, {0.185781166f, 3.95762254e-05f, 0},
        {0.169676021f, 2.87690473e-05f, 0}, {-0.0894720629f, 7.41025542e-06f, 0},
        {-0.0252539609f, 7.07517017e-07f, 0}},
       4.53426529e-05},
      {"outline 3e-3 as thick as long",
       {{-0.474083662f, 0.00207099551f, 0}, {-0.578090072f, 0.00117736857f, 0}, {-0.375150591f, 0.0014634023f, 0},
        {-0.391959757f, 0.00139582972f, 0}, {-0.320888788f, 0.000915659301f, 0},
        {-0.359885663f, 0.000695977709f, 0}, {-0.288683057f, -0.000304880261f, 0},
        {-0.344149828f, -0.000424246653f, 0}, {-0.381579638f, -0.000752035063f, 0},
        {-0.39367339f, -0.000776333269f, 0}, {-0.367269337f, -0.000929004396f, 0},
        {-0.273140579f, -0.000528555771f, 0}, {-0.000179333249f, -0.000896321726f, 0},
        {0.221132755f, -0.000646696368f, 0}, {0.177273035f, -0.000527444121f, 0},
        {0.236492932f, -0.000329376518f, 0}, {0.264518172f, -0.0003521904f, 0}, {0.273273349f, -0.000396900403f, 0},
        {0.286686003f, -0.000827844604f, 0}, {0.355671883f, -0.000416625116f, 0},
        {0.314990491f, -0.00063237868f, 0}, {0.421909928f, 0.000203547272f, 0}, {0.206924081f, 0.000390125089f, 0},
        {0.333995819f, 0.000777746609f, 0}, {0.245528609f, 0.000665364787f, 0}, {0.144888893f, 0.000131277542f, 0},
        {0.292865872f, -8.8530498e-05f, 0}, {0.166423663f, -0.000233447616f, 0},
        {0.0724958032f, -0.000281950663f, 0}, {0.126578167f, -0.000570343807f, 0},
        {0.179700434f, -0.000645357592f, 0}, {0.0402275175f, -0.000563628157f, 0},
        {-0.0310132932f, -0.000478700036f, 0}, {-0.0767320991f, -0.000235174783f, 0},
        {0.0404894426f, -0.000393270253f, 0}, {-0.000842858164f, -0.000115840929f, 0},
        {0.152597144f, 0.000428864063f, 0}, {0.0373980701f, 0.000340400264f, 0},
        {-0.0685911104f, 0.00035838614f, 0}, {-0.0168158449f, 0.000625064713f, 0},
        {0.150666788f, 0.000707067957f, 0}},
       0.00110819922},
      {"unit square with a slot 0.001 wide and 0.002 deep",
       {{0, 0, 0}, {0.6f, 0, 0}, {0.6f, 0.002f, 0}, {0.601f, 0.002f, 0}, {0.601f, 0, 0}, {1, 0, 0}, {1, 1, 0},
        {0, 1, 0}},
       0.999998},
      {"small hole joined by a cut of no width, turned",
       {{0.286777407f, 1.93774664f, 2.44564819f}, {0.286791265f, 1.93759632f, 2.44595361f},
        {0.287950665f, 1.93792069f, 2.44554162f}, {0.287512094f, 1.93841672f, 2.444453f},
        {0.286778092f, 1.93843985f, 2.44425416f}, {0.285815328f, 1.93823826f, 2.44445992f},
        {0.28601408f, 1.93800759f, 2.44496512f}, {0.286545366f, 1.93747962f, 2.44613743f},
        {0.285341382f, 1.93562162f, 2.44962454f}, {0.222143635f, 1.97141802f, 2.36451507f},
        {0.0874375477f, 2.01416826f, 2.25058436f}, {0.152107537f, 2.05854774f, 2.17473769f},
        {-0.00707523897f, 2.13910627f, 1.97968364f}, {-0.00802535936f, 2.42975545f, 1.39489031f},
        {0.334055364f, 2.51951909f, 1.28531051f}, {0.383435786f, 2.59117651f, 1.15142655f},
        {0.938099861f, 2.52005672f, 1.40953982f}, {1.03198719f, 2.3806932f, 1.70932519f},
        {0.67776531f, 1.98762524f, 2.42643666f}, {0.57217747f, 2.01923895f, 2.34094596f},
        {0.285341382f, 1.93562162f, 2.44962454f}, {0.286545366f, 1.93747962f, 2.44613743f}},
       1.0633469},
      {"slot whose tips reach its far wall, turned",
       {{-0.813026071f, -0.39293617f, -0.85775125f}, {-0.812752366f, -0.393182635f, -0.858194232f},
        {-0.812837303f, -0.393243372f, -0.858215034f}, {-0.813125849f, -0.393007457f, -0.857775629f},
        {-0.812853277f, -0.393254787f, -0.858218908f}, {-0.813176572f, -0.393485874f, -0.858297884f},
        {-0.813457072f, -0.393244267f, -0.857856572f}, {-0.812844336f, -0.392806262f, -0.857706845f},
        {-0.850239635f, -0.360596746f, -0.798873603f}, {-1.3811357f, -0.740076959f, -0.928564489f},
        {-1.05714226f, -1.01914084f, -1.43829691f}, {-0.52624613f, -0.639660656f, -1.30860603f},
        {-0.812563837f, -0.393047899f, -0.858148217f}, {-0.812670946f, -0.393124461f, -0.858174384f},
        {-0.812958777f, -0.392888039f, -0.857734799f}, {-0.812685549f, -0.393134892f, -0.85817796f},
        {-0.812738776f, -0.39317292f, -0.858190954f}},
       0.442675161},
  };
  return faces;
}


// Faces that exact tests split across themselves, as the files that showed them held them (9 digits,
// every float's own): outlines running along a cut of no width and back (a corner on the way back
// 5e-5 off the cut's line, within the rounding of coordinates near 1,800; cuts into a star-like
// outline; a unit square whose cut's sides cross by 1e-6; a thin spike whose sides stand 1.4e-9
// apart, its two ends one point, turned in space); and faces far from the origin with features a few
// float steps there (a notch and a staircase 0.125 deep at 1e6, a glyph 2 high, a comb of thin teeth
// at 1e5, a floor plan of thin walls, a strip one float step thick with a spike of no width). Their
// areas (0 here) are taken from their corners as the splitter gets them.
const std::vector<concavetest::TAreaFace>& CutsAndFarFaces()
{
  static const std::vector<concavetest::TAreaFace> faces = {
      {"cut of no width, 9 corners, a corner on the way back 5e-5 off its line",
       {{-1267.49548f, -1819.46692f, 0}, {-1070.93018f, -1817.7218f, 0}, {-1105.51697f, -1652.6427f, 0},
        {-1131.71545f, -1658.13171f, 0}, {-1127.58264f, -1657.26587f, 0}, {-1105.51697f, -1652.6427f, 0},
        {-1125.87048f, -1555.49719f, 0}, {-1178.56421f, -1572.59216f, 0}, {-1226.38501f, -1563.72107f, 0}},
       0},
      {"cuts of no width into a star-like outline",
       {{0.00256634457f, -0.0061270548f, -0.0106787346f}, {0.00270093069f, -0.0061270548f, -0.0111913439f},
        {0.00258853799f, -0.0061270548f, -0.0117383478f}, {0.00212436169f, -0.0061270548f, -0.0115101496f},
        {0.002063049f, -0.0061270548f, -0.0116435951f}, {0.00194803381f, -0.0061270548f, -0.0116914986f},
        {0.00184272043f, -0.0061270548f, -0.0113672782f}, {0.00193896715f, -0.0061270548f, -0.0112082446f},
        {0.00159279909f, -0.0061270548f, -0.0112919603f}, {0.00158748555f, -0.0061270548f, -0.0112699876f},
        {0.00158396841f, -0.0061270548f, -0.011255444f}, {0.00159279909f, -0.0061270548f, -0.0112919603f},
        {0.00110000267f, -0.0061270548f, -0.0114111351f}, {0.00182809564f, -0.0061270548f, -0.0110803479f},
        {0.00139162096f, -0.0061270548f, -0.0110526234f}, {0.00145716907f, -0.0061270548f, -0.0100942729f},
        {0.00192852633f, -0.0061270548f, -0.0100915581f}, {0.0022307958f, -0.0061270548f, -0.0106552839f},
        {0.00232595345f, -0.0061270548f, -0.0105075818f}, {0.00235905009f, -0.0061270548f, -0.0105289044f},
        {0.00239654654f, -0.0061270548f, -0.010553062f}, {0.00232595345f, -0.0061270548f, -0.0105075818f},
        {0.00246481714f, -0.0061270548f, -0.0102920393f}, {0.00256634457f, -0.0061270548f, -0.0106787346f},
        {0.00252584904f, -0.0061270548f, -0.0106893666f}, {0.00256183953f, -0.0061270548f, -0.0106799174f}},
       0},
      {"cuts of no width, turned",
       {{-0.594448209f, -0.519019067f, 1.01496387f}, {-0.579869986f, -0.557889938f, 1.01895785f}, {-0.578101397f,
        -0.55723989f, 1.01882827f}, {-0.571673572f, -0.554877639f, 1.01835728f}, {-0.579869986f, -0.557889938f,
        1.01895785f}, {-0.559799492f, -0.611405313f, 1.02445638f}, {-0.515467048f, -0.600935102f, 1.02187431f},
        {-0.516781986f, -0.595510364f, 1.02129447f}, {-0.516190112f, -0.597952187f, 1.02155554f}, {-0.515467048f,
        -0.600935102f, 1.02187431f}, {-0.432451546f, -0.581328928f, 1.01703918f}, {-0.445103675f, -0.520413697f,
        1.01046216f}, {-0.465383142f, -0.492439896f, 1.00789332f}, {-0.467877984f, -0.494222611f, 1.00817525f},
        {-0.473875552f, -0.498508275f, 1.00885296f}, {-0.465383142f, -0.492439896f, 1.00789332f}, {-0.486825615f,
        -0.462861776f, 1.00517726f}},
       0},
      {"unit square, a cut whose sides cross by 1e-6",
       {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.3f, 0}, {0.499999f, 0.15f, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1,
        0}},
       0},
      {"cut whose sides stand 1.4e-9 of its size apart, turned",
       {{-0.191185966f, -0.371391892f, -0.0561987385f}, {-0.187359735f, -0.34980461f, -0.065174222f}, {-0.18399854f,
        -0.32679075f, -0.0748956576f}, {-0.180594578f, -0.326951116f, -0.0740984082f}, {-0.183407187f,
        -0.326818615f, -0.0747571513f}, {-0.18399854f, -0.32679075f, -0.0748956576f}, {-0.182323903f, -0.315324605f,
        -0.079739131f}, {-0.18185398f, -0.322752297f, -0.0762706399f}, {-0.16160129f, -0.310932487f,
        -0.0773202479f}, {-0.185002729f, -0.348728061f, -0.0651607737f}},
       0},
      {"notch two float steps deep at 1e6",
       {{981869, 36796, 0}, {981871, 36796, 0}, {981871, 36798, 0}, {981870.5f, 36798, 0}, {981870.5f, 36797.875f,
        0}, {981869.5f, 36797.875f, 0}, {981869.5f, 36798, 0}, {981869, 36798, 0}},
       0},
      {"staircase of steps two float steps high at 1e6",
       {{981869, 36796, 0}, {981871, 36796, 0}, {981871, 36796.125f, 0}, {981870.875f, 36796.125f, 0}, {981870.875f,
        36796.25f, 0}, {981870.75f, 36796.25f, 0}, {981870.75f, 36796.375f, 0}, {981870.625f, 36796.375f, 0},
        {981870.625f, 36796.5f, 0}, {981870.5f, 36796.5f, 0}, {981870.5f, 36796.625f, 0}, {981870.375f, 36796.625f,
        0}, {981870.375f, 36796.75f, 0}, {981870.25f, 36796.75f, 0}, {981870.25f, 36796.875f, 0}, {981870.125f,
        36796.875f, 0}, {981870.125f, 36797, 0}, {981870, 36797, 0}, {981870, 36797.125f, 0}, {981869.875f,
        36797.125f, 0}, {981869.875f, 36797.25f, 0}, {981869.75f, 36797.25f, 0}, {981869.75f, 36797.375f, 0},
        {981869.625f, 36797.375f, 0}, {981869.625f, 36797.5f, 0}, {981869.5f, 36797.5f, 0}, {981869.5f, 36797.625f,
        0}, {981869.375f, 36797.625f, 0}, {981869.375f, 36797.75f, 0}, {981869.25f, 36797.75f, 0}, {981869.25f,
        36797.875f, 0}, {981869.125f, 36797.875f, 0}, {981869.125f, 36798, 0}, {981869, 36798, 0}},
       0},
      {"glyph 2 high at 1e6",
       {{908576.25f, 984724.625f, -794320.125f}, {908576.25f, 984724.688f, -794320.125f}, {908576.188f, 984724.688f,
        -794320.125f}, {908576.188f, 984725.062f, -794320.125f}, {908576.125f, 984725.062f, -794320.125f},
        {908576.125f, 984725.5f, -794320.125f}, {908576.062f, 984725.5f, -794320.125f}, {908576.062f, 984726,
        -794320.125f}, {908575.938f, 984726, -794320.125f}, {908575.938f, 984726.438f, -794320.125f}, {908575.875f,
        984726.438f, -794320.125f}, {908575.875f, 984726.625f, -794320.125f}, {908576.75f, 984726.625f,
        -794320.125f}, {908576.75f, 984726.562f, -794320.125f}, {908577, 984726.562f, -794320.125f}, {908577,
        984726.5f, -794320.125f}, {908577.062f, 984726.5f, -794320.125f}, {908577.062f, 984726.438f, -794320.125f},
        {908577.125f, 984726.438f, -794320.125f}, {908577.125f, 984726.375f, -794320.125f}, {908577.25f,
        984726.375f, -794320.125f}, {908577.25f, 984726.062f, -794320.125f}, {908577.312f, 984726.062f,
        -794320.125f}, {908577.312f, 984725.875f, -794320.125f}, {908577.25f, 984725.875f, -794320.125f},
        {908577.25f, 984725.688f, -794320.125f}, {908577.125f, 984725.688f, -794320.125f}, {908577, 984725.812f,
        -794320.125f}, {908577, 984726.188f, -794320.125f}, {908576.938f, 984726.188f, -794320.125f}, {908576.938f,
        984726.25f, -794320.125f}, {908576.875f, 984726.25f, -794320.125f}, {908576.875f, 984726.375f,
        -794320.125f}, {908576.75f, 984726.375f, -794320.125f}, {908576.75f, 984726.438f, -794320.125f},
        {908576.188f, 984726.438f, -794320.125f}, {908576.188f, 984726.062f, -794320.125f}, {908576.25f,
        984726.062f, -794320.125f}, {908576.25f, 984725.688f, -794320.125f}, {908576.875f, 984725.688f,
        -794320.125f}, {908576.875f, 984725.75f, -794320.125f}, {908576.938f, 984725.75f, -794320.125f},
        {908576.938f, 984725.812f, -794320.125f}, {908577, 984725.812f, -794320.125f}, {908577.125f, 984725.688f,
        -794320.125f}, {908577.125f, 984725.625f, -794320.125f}, {908577, 984725.625f, -794320.125f}, {908577,
        984725.5f, -794320.125f}, {908577.125f, 984725.5f, -794320.125f}, {908577.125f, 984725.438f, -794320.125f},
        {908577.25f, 984725.438f, -794320.125f}, {908577.25f, 984725.375f, -794320.125f}, {908577.312f, 984725.375f,
        -794320.125f}, {908577.312f, 984725.25f, -794320.125f}, {908577.375f, 984725.25f, -794320.125f},
        {908577.375f, 984724.938f, -794320.125f}, {908577.312f, 984724.938f, -794320.125f}, {908577.312f,
        984724.812f, -794320.125f}, {908577.25f, 984724.812f, -794320.125f}, {908577.062f, 984724.938f,
        -794320.125f}, {908577.062f, 984725.312f, -794320.125f}, {908577, 984725.312f, -794320.125f}, {908577,
        984725.375f, -794320.125f}, {908576.938f, 984725.375f, -794320.125f}, {908576.938f, 984725.438f,
        -794320.125f}, {908576.312f, 984725.438f, -794320.125f}, {908576.312f, 984725.25f, -794320.125f},
        {908576.375f, 984725.25f, -794320.125f}, {908576.375f, 984724.875f, -794320.125f}, {908577, 984724.875f,
        -794320.125f}, {908577, 984724.938f, -794320.125f}, {908577.062f, 984724.938f, -794320.125f}, {908577.25f,
        984724.812f, -794320.125f}, {908577.25f, 984724.688f, -794320.125f}, {908577.062f, 984724.688f,
        -794320.125f}, {908577.062f, 984724.625f, -794320.125f}},
       0},
      {"comb of thin teeth at 1e5",
       {{-36795.9883f, -81869.0078f, -54480.4258f}, {-36798.9727f, -81869.0078f, -54480.4258f}, {-36798.9727f,
        -81869.0156f, -54480.4258f}, {-36794.8984f, -81869.0156f, -54480.4258f}, {-36794.8984f, -81869.0078f,
        -54480.4258f}, {-36795.9883f, -81869.0078f, -54480.4258f}, {-36795.9883f, -81866.3359f, -54480.4258f},
        {-36794.8984f, -81866.3359f, -54480.4258f}, {-36794.8984f, -81866.3359f, -54480.4258f}, {-36798.9727f,
        -81866.3359f, -54480.4258f}, {-36798.9727f, -81866.3359f, -54480.4258f}, {-36795.9883f, -81866.3359f,
        -54480.4258f}},
       0},
      {"floor plan of thin walls at 1e6",
       {{-904628.562f, 666070.125f, -196283}, {-904628.562f, 666070.125f, -196275.734f}, {-904628.562f, 666070.125f,
        -196275.734f}, {-904628.562f, 666070.125f, -196276.812f}, {-904628.562f, 666073.188f, -196276.812f},
        {-904628.562f, 666073.188f, -196276.812f}, {-904628.562f, 666070.125f, -196276.812f}, {-904628.562f,
        666070.125f, -196279.984f}, {-904628.562f, 666075.75f, -196279.984f}, {-904628.562f, 666075.75f,
        -196276.812f}, {-904628.562f, 666074.062f, -196276.812f}, {-904628.562f, 666074.062f, -196276.812f},
        {-904628.562f, 666075.75f, -196276.812f}, {-904628.562f, 666075.75f, -196275.734f}, {-904628.562f,
        666075.75f, -196275.734f}, {-904628.562f, 666075.75f, -196276.812f}, {-904628.562f, 666079.688f,
        -196276.812f}, {-904628.562f, 666079.688f, -196272.203f}, {-904628.562f, 666077.75f, -196272.203f},
        {-904628.562f, 666077.75f, -196272.188f}, {-904628.562f, 666079.688f, -196272.188f}, {-904628.562f,
        666079.688f, -196278.141f}, {-904628.562f, 666079.688f, -196278.141f}, {-904628.562f, 666079.688f,
        -196276.812f}, {-904628.562f, 666075.75f, -196276.812f}, {-904628.562f, 666075.75f, -196279.984f},
        {-904628.562f, 666076.875f, -196279.984f}, {-904628.562f, 666076.875f, -196279.984f}, {-904628.562f,
        666075.75f, -196279.984f}, {-904628.562f, 666075.75f, -196280.406f}, {-904628.562f, 666075.75f,
        -196280.406f}, {-904628.562f, 666075.75f, -196279.984f}, {-904628.562f, 666070.125f, -196279.984f},
        {-904628.562f, 666070.125f, -196283}, {-904628.562f, 666075.75f, -196283}, {-904628.562f, 666075.75f,
        -196281.406f}, {-904628.562f, 666075.75f, -196281.406f}, {-904628.562f, 666075.75f, -196283}, {-904628.562f,
        666079.688f, -196283}, {-904628.562f, 666079.688f, -196279.984f}, {-904628.562f, 666077.75f, -196279.984f},
        {-904628.562f, 666077.75f, -196279.984f}, {-904628.562f, 666079.688f, -196279.984f}, {-904628.562f,
        666079.688f, -196279.078f}, {-904628.562f, 666079.688f, -196279.078f}, {-904628.562f, 666079.688f, -196283}},
       0},
      {"strip a float step thick with a spike, at 8e4",
       {{81869, 36796, 0}, {81873, 36796, 0}, {81873, 36796.0078f, 0}, {81871, 36796.0078f, 0}, {81871, 36798.7078f,
        0}, {81871, 36796.0078f, 0}, {81869, 36796.0078f, 0}},
       0},
      {"triangle whose corner square is cut out by two triangles drawn along its edges",
       {{-0.200000003f, -0.355555564f, 0}, {-0.222222224f, -0.377777785f, 0}, {-0.200000003f, -0.377777785f, 0},
        {-0.200000003f, -0.355555564f, 0}, {-0.222222224f, -0.355555564f, 0}, {-0.222222224f, -0.377777785f, 0},
        {-0.200000003f, -0.355555564f, 0}, {-0.200000003f, -0.955555558f, 0}, {-0.48888889f, -0.355555564f, 0}},
       0},
  };
  return faces;
}

// Faces whose outline passes through one point more than twice, or runs back along itself, as the
// files that showed them fanned or split across themselves held them (9 digits, every float's own):
// holes hung by bridges from one point of the outline (of a square notched down to it, of a gear
// rim), a glyph whose two holes share a corner and an edge, a pixel-traced logo with pinches, a ring
// of four triangles touching at their corners round an empty area, its outline running back along
// their edges (also far from the origin), and an outline running to and fro along a line with one
// corner off it, its first corner cut out along the outline as two triangles (also turned into a
// tilted plane, its corners rounded off the line); and holes hung from one point of a square's edge
// in an order whose passes there cross, with a spike lying along a bridge, with two bridges along one
// ray (the far one passing the near hole's corner), with a corner part way along a bridge that
// rounding moved off its line (a face of whole numbers scaled by 0.1), and four such holes, two
// bridges with such corners; and two such faces a generator made: two bridges on one ray through a
// corner part way along both (the far bridge's way back passing it between them), scaled by 0.1, and
// a spike whose tip meets a corner part way along another bridge. Each covers its inside once and
// crosses itself nowhere (but for rounding's slivers along the turned run to and fro, 4.6e-8 of its
// area).
const std::vector<concavetest::TAreaFace>& FacesPassingOnePointSeveralTimes()
{
  static const std::vector<concavetest::TAreaFace> faces = {
      {"square notched to a point two holes hang from",
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {5, 6, 0}, {4, 2, 0}, {2, 3, 0}, {5, 6, 0}, {8, 3, 0}, {6, 2, 0},
        {5, 6, 0}, {0, 10, 0}},
       0},
      {"two holes hung from one point of a gear rim",
       {{0.0456538089f, 8.93140532e-05f, 0}, {0.0302701015f, 0.037378978f, 0},
        {0.0166512299f, 0.0081027979f, 0}, {0.00659400644f, 0.00637428556f, 0},
        {-0.00597593654f, 0.00637428556f, 0}, {0.0166512299f, 0.0081027979f, 0},
        {0.0214328393f, 0.0163847879f, 0}, {0.0309960581f, 0.0163847879f, 0},
        {0.0166512299f, 0.0081027979f, 0}, {-0.000903763401f, 0.0479089096f, 0},
        {-0.0317545645f, -0.0319742858f, 0}},
       0},
      {"gear rim whose bridged holes meet at one point",
       {{0.0456538089f, 8.93140532e-05f, 0}, {0.0481387749f, 0.000796770968f, 0},
        {0.0478218123f, 0.00563192042f, 0}, {0.0452657565f, 0.00600891933f, 0},
        {0.0441087261f, 0.011825406f, 0}, {0.0463363379f, 0.013115122f, 0}, {0.0451413654f, 0.0167700388f, 0},
        {0.0425821058f, 0.0164946876f, 0}, {0.0395787619f, 0.0227617025f, 0},
        {0.0413211621f, 0.0247102398f, 0}, {0.0398302674f, 0.0270384625f, 0},
        {0.0373314805f, 0.0262711272f, 0}, {0.0323726349f, 0.0321529135f, 0}, {0.0333202705f, 0.034707848f, 0},
        {0.0302701015f, 0.037378978f, 0}, {0.0278625116f, 0.0361025706f, 0}, {0.0166512299f, 0.0081027979f, 0},
        {0.00659400644f, 0.00637428556f, 0}, {0.00852074567f, 0.00349071622f, 0},
        {0.00919732731f, 8.93140532e-05f, 0}, {0.00852074567f, -0.00331208808f, 0},
        {0.00659400644f, -0.00619565742f, 0}, {0.00371043687f, -0.00812239666f, 0},
        {0.000309034833f, -0.00879897829f, 0}, {-0.0030923672f, -0.00812239666f, 0},
        {-0.00597593654f, -0.00619565742f, 0}, {-0.00790267624f, -0.00331208808f, 0},
        {-0.00857925694f, 8.93140532e-05f, 0}, {-0.00790267624f, 0.00349071622f, 0},
        {-0.00597593654f, 0.00637428556f, 0}, {-0.0030923672f, 0.00830102526f, 0},
        {0.000309034833f, 0.00897760596f, 0}, {0.000692972215f, 0.0176399108f, 0},
        {-0.00887024682f, 0.0272031296f, 0}, {0.000692972215f, 0.0367663503f, 0},
        {0.0102561917f, 0.0272031296f, 0}, {0.000692972215f, 0.0176399108f, 0},
        {0.000309034833f, 0.00897760596f, 0}, {0.00371043687f, 0.00830102526f, 0},
        {0.00659400644f, 0.00637428556f, 0}, {0.0166512299f, 0.0081027979f, 0},
        {0.0214328393f, 0.0163847879f, 0}, {0.0309960581f, 0.0163847879f, 0},
        {0.0357776694f, 0.0081027979f, 0}, {0.0309960581f, -0.000179193041f, 0},
        {0.0214328393f, -0.000179193041f, 0}, {0.0166512299f, 0.0081027979f, 0},
        {0.0278625116f, 0.0361025706f, 0}, {0.022981422f, 0.0393590406f, 0}, {0.0238119308f, 0.0417522267f, 0},
        {0.0206780266f, 0.0433708169f, 0}, {0.019207269f, 0.0413083062f, 0}, {0.0120451264f, 0.0438890047f, 0},
        {0.0111988904f, 0.0466682315f, 0}, {0.007693002f, 0.0473509431f, 0}, {0.005865735f, 0.0450923331f, 0},
        {0.000309034833f, 0.0454340912f, 0}, {-0.000903763401f, 0.0479089096f, 0},
        {-0.0052994471f, 0.047594361f, 0}, {-0.00614750432f, 0.0449720696f, 0},
        {-0.011427057f, 0.0438890047f, 0}, {-0.0124853253f, 0.0461814925f, 0},
        {-0.016652761f, 0.0448160619f, 0}, {-0.0161492452f, 0.0423418134f, 0},
        {-0.0223633535f, 0.0393590406f, 0}, {-0.0254725721f, 0.0403819084f, 0},
        {-0.027137246f, 0.0392669365f, 0}, {-0.027374845f, 0.0360024236f, 0},
        {-0.0317545645f, 0.0321529135f, 0}, {-0.0346735157f, 0.032714542f, 0},
        {-0.0368314907f, 0.0302350558f, 0}, {-0.0358724333f, 0.0274215303f, 0},
        {-0.0389606915f, 0.0227617025f, 0}, {-0.0417057425f, 0.0229572617f, 0},
        {-0.0428308435f, 0.0207565669f, 0}, {-0.0410648994f, 0.0186458863f, 0},
        {-0.0434906557f, 0.011825406f, 0}, {-0.0462182425f, 0.0111977374f, 0},
        {-0.0467149541f, 0.00886022765f, 0}, {-0.0444782823f, 0.00717767049f, 0},
        {-0.0343455784f, 0.00556227658f, 0}, {-0.0343455784f, 0.012103904f, 0},
        {-0.0301407035f, 0.0171150807f, 0}, {-0.0236984566f, 0.0182510223f, 0},
        {-0.0180332419f, 0.0149802091f, 0}, {-0.0157958735f, 0.00883308984f, 0},
        {-0.0180332419f, 0.00268597109f, 0}, {-0.0236984566f, -0.000584842404f, 0},
        {-0.0301407035f, 0.000551099249f, 0}, {-0.0343455784f, 0.00556227658f, 0},
        {-0.0444782823f, 0.00717767049f, 0}, {-0.0450357422f, 8.93140532e-05f, 0},
        {-0.0475163385f, -0.000868934323f, 0}, {-0.0472110808f, -0.00539000891f, 0},
        {-0.0446241871f, -0.0060061086f, 0}, {-0.0434906557f, -0.0116467774f, 0},
        {-0.045591116f, -0.0133777037f, 0}, {-0.0443156213f, -0.0171392821f, 0},
        {-0.0415955558f, -0.0172356386f, 0}, {-0.0389606915f, -0.022583073f, 0},
        {-0.0409788303f, -0.0240663625f, 0}, {-0.0386093892f, -0.0277232863f, 0},
        {-0.0364309177f, -0.0264874548f, 0}, {-0.0255018976f, -0.0216205511f, 0},
        {-0.0159386788f, -0.0120573314f, 0}, {-0.00637545856f, -0.0216205511f, 0},
        {-0.0159386788f, -0.0311837699f, 0}, {-0.0255018976f, -0.0216205511f, 0},
        {-0.0364309177f, -0.0264874548f, 0}, {-0.0317545645f, -0.0319742858f, 0},
        {-0.0327340811f, -0.0344987884f, 0}, {-0.0291969478f, -0.0375614688f, 0},
        {-0.0268385112f, -0.036230918f, 0}, {-0.0223633535f, -0.0391804129f, 0},
        {-0.0231161006f, -0.0416173711f, 0}, {-0.0192813966f, -0.0435501114f, 0},
        {-0.0177702773f, -0.0414953865f, 0}, {-0.011427057f, -0.0437103771f, 0},
        {-0.0110878684f, -0.0463681407f, 0}, {-0.0067027444f, -0.0472289622f, 0},
        {-0.00538397999f, -0.044896666f, 0}, {0.000309034833f, -0.0452554598f, 0},
        {0.00180941529f, -0.0477221198f, 0}, {0.00345676579f, -0.0476419777f, 0},
        {0.00471062399f, -0.0450413264f, 0}, {0.0120451264f, -0.0437103771f, 0},
        {0.0133802462f, -0.045925118f, 0}, {0.0168130342f, -0.0448083729f, 0},
        {0.0165895279f, -0.0422320068f, 0}, {0.022981422f, -0.0391804129f, 0},
        {0.025993295f, -0.0402654037f, 0}, {0.0275937729f, -0.0392009839f, 0},
        {0.0277577601f, -0.0360038467f, 0}, {0.0323726349f, -0.0319742858f, 0},
        {0.0254987422f, -0.0220718961f, 0}, {0.0218980927f, -0.0295487214f, 0},
        {0.0138075072f, -0.0313953459f, 0}, {0.00731936097f, -0.0262212213f, 0},
        {0.00731936097f, -0.0179225709f, 0}, {0.0138075072f, -0.0127484472f, 0},
        {0.0218980927f, -0.0145950709f, 0}, {0.0254987422f, -0.0220718961f, 0},
        {0.0323726349f, -0.0319742858f, 0}, {0.035424903f, -0.0323923789f, 0},
        {0.0372604169f, -0.0302879773f, 0}, {0.0364315175f, -0.0273208115f, 0},
        {0.0395787619f, -0.022583073f, 0}, {0.0424886495f, -0.0224731434f, 0},
        {0.04402842f, -0.0193220135f, 0}, {0.0423270091f, -0.0169588123f, 0},
        {0.0441087261f, -0.0116467774f, 0}, {0.0469571985f, -0.0104999896f, 0},
        {0.0472961515f, -0.00887702592f, 0}, {0.045144774f, -0.0066860239f, 0}},
       0},
      {"glyph whose two holes share a corner and an edge",
       {{0.0178571437f, 0.625f, 0.46275872f}, {0.428571433f, 0.339285702f, 0.46275872f},
        {0.446428567f, 0.357142866f, 0.46275872f}, {0.446428567f, 0.339285702f, 0.46275872f},
        {0.428571433f, 0.339285702f, 0.46275872f}, {0.428571433f, 0.357142866f, 0.46275872f},
        {0.446428567f, 0.357142866f, 0.46275872f}, {0.428571433f, 0.339285702f, 0.46275872f},
        {0.482142866f, 0, 0.46275872f}, {0.535714269f, 0.339285702f, 0.46275872f}},
       0},
      {"pixel logo with pinches and bridges",
       {{0.90476191f, 0.0476190485f, -0.385436177f}, {1.0476191f, 0, -0.385436177f},
        {1.0476191f, 0.095238097f, -0.385436177f}, {1.0476191f, 0.0476190485f, -0.385436177f},
        {1, 0.0476190485f, -0.385436177f}, {1.0476191f, 0.095238097f, -0.385436177f},
        {1.0476191f, 0.0476190485f, -0.385436177f}, {1.09523809f, 0.0476190485f, -0.385436177f},
        {1.28571427f, 0.0476190485f, -0.385436177f}, {1.57142854f, 0, -0.385436177f},
        {1.52380955f, 0.428571433f, -0.385436177f}, {1.28571427f, 0.0476190485f, -0.385436177f},
        {1.09523809f, 0.0476190485f, -0.385436177f}, {1.09523809f, 0.380952388f, -0.385436177f},
        {1.28571427f, 0.238095239f, -0.385436177f}, {1.33333337f, 0.380952388f, -0.385436177f},
        {1.09523809f, 0.380952388f, -0.385436177f}},
       0},
      {"ring of triangles pinched at their corners",
       {{203, 1813, 0}, {0, 1813, 0}, {203, 813, 0}, {203, 625, 0}, {593, 813, 0}, {796, 0, 0},
        {1000, 2000, 0}, {593, 813, 0}, {203, 813, 0}, {203, 1813, 0}, {593, 1813, 0}, {1000, 2000, 0}},
       0},
      {"ring of triangles pinched at their corners, far from the origin",
       {{210552.219f, -651888.062f, 884751.75f}, {210552.016f, -651888.062f, 884751.75f},
        {210552.219f, -651889.062f, 884751.75f}, {210552.219f, -651889.25f, 884751.75f},
        {210552.609f, -651889.062f, 884751.75f}, {210552.812f, -651889.875f, 884751.75f},
        {210553.016f, -651887.875f, 884751.75f}, {210552.609f, -651889.062f, 884751.75f},
        {210552.219f, -651889.062f, 884751.75f}, {210552.219f, -651888.062f, 884751.75f},
        {210552.609f, -651888.062f, 884751.75f}, {210553.016f, -651887.875f, 884751.75f}},
       0},
      {"to and fro along a line, its first corner cut out",
       {{0, 0, 0}, {0.11f, 0.02f, 0}, {0.07f, 0, 0}, {0, 0, 0}, {0.04f, 0.02f, 0}, {0.11f, 0.02f, 0},
        {0, 0, 0}, {7, 0, 0}, {2, 0, 0}, {5, 0, 0}, {4, 0, 0}, {3, 0, 0}, {6, 0, 0}, {1, 0, 0}, {4, 2, 0}},
       0},
      {"to and fro along a line, its first corner cut out, turned",
       {{0, 0, 0}, {-0.0794880763f, 0.0614432283f, -0.0490548201f}, {-0.0529180169f, 0.0277444273f, -0.0364682078f},
        {0, 0, 0}, {-0.0265700594f, 0.033698801f, -0.0125866123f}, {-0.0794880763f, 0.0614432283f, -0.0490548201f},
        {0, 0, 0}, {-5.29180193f, 2.77444291f, -3.64682055f}, {-1.51194334f, 0.792697966f, -1.0419488f},
        {-3.77985835f, 1.98174489f, -2.60487199f}, {-3.02388668f, 1.58539593f, -2.08389759f},
        {-2.26791501f, 1.18904686f, -1.56292319f}, {-4.53583002f, 2.37809372f, -3.12584639f},
        {-0.75597167f, 0.396348983f, -0.520974398f}, {-2.65700603f, 3.36987996f, -1.25866127f}},
       0},
      {"square two holes hang from in the order their bridges cross, a spike along a bridge",
       {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}, {7, 4, 0}, {7, 6, 0}, {9, 6, 0},
        {7, 4, 0}, {5, 0, 0}, {4, 2, 0}, {5, 0, 0}, {3, 4, 0}, {1, 6, 0}, {3, 6, 0}, {3, 4, 0}},
       0},
      {"square three holes hang from, two bridges on one ray",
       {{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}, {7, 4, 0}, {7, 6, 0}, {9, 6, 0},
        {7, 4, 0}, {5, 0, 0}, {4, 2, 0}, {6, 3, 0}, {6, 2, 0}, {4, 2, 0}, {5, 0, 0}, {3, 4, 0}, {1, 6, 0},
        {3, 6, 0}, {3, 4, 0}},
       0},
      {"square two holes hang from in the order their bridges cross, a corner a rounding off a bridge",
       {{0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0.5f, 0, 0}, {0.6f, 0.2f, 0}, {0.7f, 0.4f, 0},
        {0.7f, 0.6f, 0}, {0.9f, 0.6f, 0}, {0.7f, 0.4f, 0}, {0.5f, 0, 0}, {0.3f, 0.4f, 0}, {0.1f, 0.6f, 0},
        {0.3f, 0.6f, 0}, {0.3f, 0.4f, 0}},
       0},
      {"three holes hung from a corner, two bridges on one ray through a corner part way along both, scaled "
       "by 0.1",
       {{0.09375f, 0.346875012f, 0}, {0.121875003f, 0.362500012f, 0}, {0.106250003f, 0.392187506f, 0},
        {0.078125f, 0.375f, 0}, {0.09375f, 0.346875012f, 0}, {0, 0, 0}, {0.015625f, 0.0578125007f, 0},
        {0.0625f, 0.231250003f, 0}, {0.0765625015f, 0.228125006f, 0}, {0.0765625015f, 0.239062503f, 0},
        {0.0625f, 0.231250003f, 0}, {0.03125f, 0.115625001f, 0}, {0, 0, 0}, {0.137500003f, 0.137500003f, 0},
        {0.1796875f, 0.137500003f, 0}, {0.1796875f, 0.1796875f, 0}, {0.137500003f, 0.1796875f, 0},
        {0.137500003f, 0.137500003f, 0}, {0.0343750007f, 0.0343750007f, 0}, {0, 0, 0},
        {0.146874994f, 0.0375000015f, 0}, {0.293749988f, 0.075000003f, 0}, {0.328125f, 0.0453125015f, 0},
        {0.3671875f, 0.0703125f, 0}, {0.356249988f, 0.114062503f, 0}, {0.310937494f, 0.1171875f, 0},
        {0.293749988f, 0.075000003f, 0}, {0.073437497f, 0.0187500007f, 0}, {0, 0, 0}, {0, 0.800000012f, 0},
        {0.800000012f, 0.800000012f, 0}, {0.800000012f, 0, 0}, {0, 0, 0}, {0.015625f, 0.0578125007f, 0}},
       0},
      {"square three holes hang from, two bridges on one ray, a spike's tip at a corner part way along a bridge",
       {{4, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}, {4, 0, 0}, {3.15625, 0.84375, 0},
        {2.875, 1.125, 0}, {2.140625, 1.125, 0}, {2.140625, 1.859375, 0}, {2.875, 1.859375, 0}, {2.875, 1.125, 0},
        {3.4375, 0.5625, 0}, {4, 0, 0}, {3.15625, 0.84375, 0}, {4, 0, 0}, {4.5, 0.5, 0}, {5, 1, 0},
        {5.390625, 1, 0}, {5.234375, 0.765625, 0}, {5, 1, 0}, {4, 0, 0}, {4.5, 0.5, 0}, {5.5, 1.5, 0},
        {5.421875, 1.96875, 0}, {5.84375, 2.171875, 0}, {6.171875, 1.84375, 0}, {5.96875, 1.421875, 0},
        {5.5, 1.5, 0}},
       0},
      {"four holes hung from one point in an order their bridges cross, corners a rounding off bridges",
       {{0.0480016097f, -0.357277304f, 0}, {0.483664423f, -0.357277304f, 0}, {0.882260084f, 0.116037495f, 0},
        {0.83330816f, 0.363387048f, 0}, {0.811973095f, 0.446304381f, 0}, {0.596390009f, 0.417920858f, 0},
        {-0.105124153f, 0.668957531f, 0}, {-0.185935542f, 0.814616859f, 0}, {-0.51293844f, 0.270093203f, 0},
        {-0.354225695f, -0.357277304f, 0}, {0.0480016097f, -0.357277304f, 0}, {0.0931755602f, 0.057061214f, 0},
        {0.0413275473f, 0.0958548561f, 0}, {0.0343835801f, 0.14695096f, 0}, {0.0273397751f, 0.157914668f, 0},
        {0.0852681398f, 0.217096224f, 0}, {0.142999709f, 0.20209223f, 0}, {0.183355212f, 0.175170586f, 0},
        {0.0931755602f, 0.057061214f, 0}, {0.0480016097f, -0.357277304f, 0}, {-0.211362347f, -0.236962959f, 0},
        {-0.231757954f, -0.266152233f, 0}, {-0.265339673f, -0.217445642f, 0}, {-0.244647607f, -0.179841161f, 0},
        {-0.2334456f, -0.175985068f, 0}, {-0.21792087f, -0.194756359f, 0}, {-0.189658329f, -0.198008657f, 0},
        {-0.211362347f, -0.236962959f, 0}, {-0.0655375347f, -0.304608494f, 0}, {0.0480016097f, -0.357277304f, 0},
        {0.182027459f, -0.199059591f, 0}, {0.383982241f, -0.262797266f, 0}, {0.0480016097f, -0.357277304f, 0},
        {-0.0439498685f, -0.204457611f, 0}, {-0.232641608f, 0.10914053f, 0}, {-0.293402225f, 0.0930562541f, 0},
        {-0.34529838f, 0.0861204267f, 0}, {-0.397523195f, 0.161337271f, 0}, {-0.316942543f, 0.222704753f, 0},
        {-0.222983047f, 0.189960092f, 0}, {-0.232641608f, 0.10914053f, 0}},
       0},
  };
  return faces;
}

// Two holes hung at the end of one bent path of APathCorners corners (from the origin, steps of 2 and 1
// across and up in turn) that both their bridges run out and back along: a square from the origin out
// along the path, round a triangle hung by a bridge of 4 to the right of the path's end and back to
// the origin; out again, round one hung above the end and back; and round the square beyond, which
// the origin dents. Every corner of the path is passed four times, the outlines running together
// along all of it: with a path of 250 corners (1,015 corners), the face of the file that showed its
// split costing many times what it had.
TOutline TwoHolesAtTheEndOfOnePath(int APathCorners)
{
  TOutline path = {{0, 0}};
  for (int k = 0; k < APathCorners; ++k)
    path.push_back({path.back().X + (k % 2 == 0 ? 2 : 1), path.back().Y + (k % 2 == 0 ? 1 : 2)});
  const TFlat end = path.back();
  TOutline face;
  for (const TOutline& hole : {TOutline{{4, 0}, {5, 1}, {6, 0}, {4, 0}}, TOutline{{0, 4}, {-1, 5}, {0, 6}, {0, 4}}}) {
    face.insert(face.end(), path.begin(), path.end());
    for (const TFlat& p : hole)
      face.push_back({end.X + p.X, end.Y + p.Y});
    face.insert(face.end(), path.rbegin(), path.rend() - 1);
  }
  const double high = 2 * (std::max(end.X, end.Y) + 6) + 24, low = -std::ceil(high / 4);
  face.insert(face.end(), {{0, 0}, {high, low}, {high, high}, {low, high}, {low, low}});
  return face;
}

// The corners as the splitter sees them: the axis the face's normal leans on most dropped (no
// rounding: they are the floats given).
TOutline SeenAlongNormal(const std::vector<TPoint3D>& ACorners)
{
  std::array<double, 3> normal{};
  for (size_t k = 0; k < ACorners.size(); ++k) {
    const TPoint3D &a = ACorners[k], &b = ACorners[(k + 1) % ACorners.size()];
    normal[0] += (double(a.Y) - b.Y) * (double(a.Z) + b.Z);
    normal[1] += (double(a.Z) - b.Z) * (double(a.X) + b.X);
    normal[2] += (double(a.X) - b.X) * (double(a.Y) + b.Y);
  }
  const size_t drop = size_t(std::max_element(normal.begin(), normal.end(),
                                              [](double A, double B) { return std::abs(A) < std::abs(B); }) -
                             normal.begin());
  TOutline outline;
  for (const TPoint3D& p : ACorners) {
    const std::array<double, 3> at = {p.X, p.Y, p.Z};
    outline.push_back({at[(drop + 1) % 3], at[(drop + 2) % 3]});
  }
  return outline;
}

// ExpectCoveredOnce for the face AOutline from each of its corners (or from AFirst alone), either way
// round, laid in the planes of the axes (exactly: their origins and directions are whole), wherever
// it lies.
void ExpectCoveredOnceInThePlanesOfTheAxes(TPolygonSplitter& ASplitter, const TOutline& AOutline, double AArea,
                                           double ATurned, std::optional<size_t> AFirst = std::nullopt)
{
  for (size_t first = AFirst.value_or(0); first < (AFirst ? *AFirst + 1 : AOutline.size()); ++first)
    for (const bool reversed : {false, true}) {
      const TOutline laid = reversed ? Reversed(From(AOutline, first)) : From(AOutline, first);
      for (const TPlane3& plane : std::span(Planes, 4)) {
        SCOPED_TRACE(testing::Message() << "from corner " << first << (reversed ? ", clockwise" : "") << " in "
                                        << plane.Name);
        ExpectCoveredOnce(ASplitter, Lay(laid, plane), laid, AArea, ATurned);
      }
      if (testing::Test::HasFailure())
        return;
    }
}

// ExpectCoveredOnce for a face turned in space (that lies in no plane of the axes) as given, from each
// of its corners, either way round.
void ExpectCoveredOnceAsGiven(TPolygonSplitter& ASplitter, const std::vector<TPoint3D>& ACorners, double AArea,
                              double ATurned)
{
  for (int axis = 0; axis < 3; ++axis)
    if (std::all_of(ACorners.begin(), ACorners.end(), [&](const TPoint3D& P) { return P[axis] == ACorners[0][axis]; }))
      return;
  for (size_t first = 0; first < ACorners.size(); ++first)
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "as given from corner " << first << (reversed ? ", clockwise" : ""));
      std::vector<TPoint3D> corners = ACorners;
      std::rotate(corners.begin(), corners.begin() + ptrdiff_t(first), corners.end());
      if (reversed)
        std::reverse(corners.begin(), corners.end());
      ExpectCoveredOnce(ASplitter, corners, SeenAlongNormal(corners), AArea, ATurned);
    }
}

// Draws from one seeded generator, as a random test takes them.
struct TDraws {
  std::mt19937 Generator;
  explicit TDraws(unsigned ASeed) : Generator(ASeed) {}
  double Uniform(double AFrom, double ATo) { return std::uniform_real_distribution<double>(AFrom, ATo)(Generator); }
  int Below(int ATop) { return std::uniform_int_distribution<int>(0, ATop - 1)(Generator); }
};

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

TEST(PolygonSplitter, AFaceTouchingItselfNowhereIsCoveredOnceHoweverThinOrSmallItsSlotAndHole)
{
  // The files' faces that touch themselves nowhere (FacesTouchingNowhere), as given where they are
  // turned in space, and laid in the planes of the axes and a tilted one, from each corner, either
  // way round: their triangles' area within 1e-6 of the face's, none turned against it by more than
  // 1e-7 of it, every point further than 1e-6 of the face's size from its outline in one triangle
  // inside and none outside. The thinnest outline is laid in the planes of the axes alone: turned in
  // space, rounding moves its corners by more than some lie apart across it, and it crosses itself.
  const TPlane3 planes[] = {Planes[0], Planes[1], Planes[2], Planes[3], TiltedAtOrigin};
  TPolygonSplitter splitter;
  for (const concavetest::TAreaFace& face : FacesTouchingNowhere()) {
    const bool thinnest = std::string(face.Name).find("1e-4") != std::string::npos;
    ExpectCoveredOnceFromEachCorner(splitter, face, std::span(planes, thinnest ? 4 : 5), 1e-6, 1e-7, true);
  }
}

TEST(PolygonSplitter, AFaceTouchingItselfIsCoveredOnceButForSliversWhereItCrossesItself)
{
  // The files' faces that touch themselves (concavetest::AreaFaces), as given where they are turned
  // in space, and laid in the planes of the axes and a tilted one, from each corner, either way round:
  // as those touching nowhere, but for the two whose tips lie beyond the edge or corner they touch
  // (1e-9 beyond an edge, 5e-6 beyond a corner): their outlines cross, and slivers of the crossing
  // may be covered twice, within 1e-5 of the face's area.
  const TPlane3 planes[] = {Planes[0], Planes[1], Planes[2], Planes[3], TiltedAtOrigin};
  TPolygonSplitter splitter;
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    const bool crosses = std::string(face.Name).find("beyond") != std::string::npos;
    ExpectCoveredOnceFromEachCorner(splitter, face, planes, crosses ? 1e-5 : 1e-6, crosses ? 1e-5 : 1e-7, !crosses);
  }
}

TEST(PolygonSplitter, ACutOfNoWidthOrAFaceFarFromTheOriginIsCoveredOnce)
{
  // The files' faces (CutsAndFarFaces), seen as the splitter sees them and laid in the planes of the
  // axes where they lie, from each corner, either way round, and as given where they are turned in
  // space: their triangles' area within 1e-6 of the face's, none turned against it by more than 1e-7
  // of it, every point further than 1e-6 of the face's size from its outline in one triangle inside
  // and none outside. No tolerance comes from where a face lies: at 1e6, a notch two float steps deep
  // is what it is.
  TPolygonSplitter splitter;
  for (const concavetest::TAreaFace& face : CutsAndFarFaces()) {
    SCOPED_TRACE(face.Name);
    ExpectCoveredOnceInThePlanesOfTheAxes(splitter, SeenAlongNormal(face.Corners), 1e-6, 1e-7);
    ExpectCoveredOnceAsGiven(splitter, face.Corners, 1e-6, 1e-7);
  }
}

TEST(PolygonSplitter, AFacePassingOnePointSeveralTimesIsCoveredOnce)
{
  // The files' faces (FacesPassingOnePointSeveralTimes), seen as the splitter sees them and laid in
  // the planes of the axes, from each corner, either way round, and as given where they are turned in
  // space: their triangles' area within 1e-6 of the face's, none turned against it by more than 1e-7
  // of it, every point further than 1e-6 of the face's size from its outline in one triangle inside
  // and none outside. The fan covered up to 24 times their area; holes hung in the order their
  // bridges cross were covered up to 10 % more, the run to and fro turned 0.28 % more.
  TPolygonSplitter splitter;
  for (const concavetest::TAreaFace& face : FacesPassingOnePointSeveralTimes()) {
    SCOPED_TRACE(face.Name);
    ExpectCoveredOnceInThePlanesOfTheAxes(splitter, SeenAlongNormal(face.Corners), 1e-6, 1e-7);
    ExpectCoveredOnceAsGiven(splitter, face.Corners, 1e-6, 1e-7);
  }
  // Two holes hung at the end of one bent path both their bridges run along (TwoHolesAtTheEndOfOnePath),
  // split across themselves before the edges along one line were ordered (a triangle turned against
  // the face by up to half its area): with paths of 1, 2, 3 and 6 corners from each corner, and as
  // the file held it, with a path of 250, from its first corner and from a corner on the way back.
  for (const int path : {1, 2, 3, 6}) {
    SCOPED_TRACE(testing::Message() << "two holes hung at the end of one path of " << path << " corners");
    ExpectCoveredOnceInThePlanesOfTheAxes(splitter, TwoHolesAtTheEndOfOnePath(path), 1e-6, 1e-7);
  }
  const TOutline shared = TwoHolesAtTheEndOfOnePath(250);
  for (const size_t first : {0, 380}) {
    SCOPED_TRACE("two holes hung at the end of one path of 250 corners");
    ExpectCoveredOnceInThePlanesOfTheAxes(splitter, shared, 1e-6, 1e-7, first);
  }
}

TEST(PolygonSplitter, RandomHolesHungFromOnePointAndRingsPinchedAtTheirCornersAreCoveredOnce)
{
  // Two to four holes (convex, 3 to 6 corners, running against the face) hung from one point of a
  // square's outline, its corner or a point on its bottom edge: each hole in a wedge of its own round
  // that point, touching it with a corner or joined to it by a bridge of no width, visited in random
  // order; and rings of 3 to 6 triangles round an empty convex area, touching at its corners, the
  // outline running forward round some of them, back along their inner edges, round the empty area
  // and forward round the rest. Corners on a grid of 1/1024, so that they are floats and lie where
  // they were put. Laid in the planes of the axes, from a random corner, either way round: covered
  // once.
  TPolygonSplitter splitter;
  for (const unsigned seed : {1u, 2u, 3u}) {
    TDraws draws(seed);
    const auto uniform = [&](double AFrom, double ATo) { return draws.Uniform(AFrom, ATo); };
    const auto below = [&](int ATop) { return draws.Below(ATop); };
    const auto grid = [](double AX, double AY) { return TFlat{std::round(AX * 1024) / 1024, std::round(AY * 1024) / 1024}; };
    for (int round = 0; round < 10; ++round) {
      // The holes: wedges round the point, from angle 0 to a quarter turn at the square's corner, to a
      // half turn on its edge.
      const bool onEdge = below(2) == 0;
      const TFlat at = onEdge ? TFlat{4, 0} : TFlat{0, 0};
      TOutline face = {at, {8, 0}, {8, 8}, {0, 8}};
      if (onEdge)
        face.push_back({0, 0});
      const int holes = 2 + below(3);
      const double wedge = (onEdge ? std::numbers::pi : std::numbers::pi / 2) / holes;
      std::vector<TOutline> hung;
      for (int k = 0; k < holes; ++k) {
        // Within the square: the hole reaches no further from the point than its distance and its
        // width, at most 3.9 from a point on the edge, 6.8 from the corner.
        const double angle = wedge * (k + 0.5), distance = onEdge ? uniform(1.2, 2.1) : uniform(2, 5);
        const double radius = std::min(0.7 * distance * std::sin(wedge / 2), 0.9) * uniform(0.5, 1);
        const double cx = at.X + (distance + radius) * std::cos(angle), cy = at.Y + (distance + radius) * std::sin(angle);
        const int corners = 3 + below(4);
        // Clockwise from the corner nearest the point.
        TOutline hole;
        for (int c = 0; c < corners; ++c) {
          const double turn = angle + std::numbers::pi - 2 * std::numbers::pi * c / corners;
          hole.push_back(grid(cx + radius * std::cos(turn), cy + radius * std::sin(turn)));
        }
        TOutline pass = {at};
        if (below(2) == 0) {
          pass.insert(pass.end(), hole.begin(), hole.end());
          pass.push_back(hole[0]);  // by a bridge
        } else {
          pass.insert(pass.end(), hole.begin() + 1, hole.end());  // its corner at the point
        }
        hung.push_back(pass);
      }
      std::shuffle(hung.begin(), hung.end(), draws.Generator);
      for (const TOutline& pass : hung)
        face.insert(face.end(), pass.begin(), pass.end());
      {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": " << holes
                                        << " holes hung from " << (onEdge ? "an edge" : "a corner"));
        ExpectCoveredOnceInThePlanesOfTheAxes(splitter, face, 1e-6, 1e-7, size_t(below(int(face.size()))));
      }
      // The ring: the empty area's corners counter-clockwise round the origin, each triangle's outer
      // corner beyond the edge between two of them.
      const int q = 3 + below(4);
      TOutline inner, outer;
      for (int k = 0; k < q; ++k) {
        const double angle = 2 * std::numbers::pi * (k + uniform(-0.2, 0.2)) / q;
        const double r = uniform(1, 2);
        inner.push_back(grid(r * std::cos(angle), r * std::sin(angle)));
      }
      for (int k = 0; k < q; ++k) {
        const TFlat &a = inner[size_t(k)], &b = inner[size_t(k + 1) % size_t(q)];
        const double h = uniform(0.3, 1.5), ex = b.X - a.X, ey = b.Y - a.Y, length = std::hypot(ex, ey);
        const double t = uniform(0.2, 0.8);
        outer.push_back(grid(a.X + t * ex + h * ey / length, a.Y + t * ey - h * ex / length));
      }
      const size_t j = 1 + size_t(below(q - 1)), n = size_t(q);
      TOutline ring;
      for (size_t k = 0; k < j; ++k)
        ring.insert(ring.end(), {inner[k], outer[k]});
      for (size_t k = j; k > 0; --k)
        ring.push_back(inner[k]);
      for (size_t k = 0; k < n - j; ++k)
        ring.push_back(inner[(n - k) % n]);
      for (size_t k = j; k < n; ++k)
        ring.insert(ring.end(), {inner[k], outer[k]});
      {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": a ring of " << q
                                        << " triangles, back after " << j);
        ExpectCoveredOnceInThePlanesOfTheAxes(splitter, ring, 1e-6, 1e-7, size_t(below(int(ring.size()))));
      }
      if (HasFailure())
        return;
    }
  }
}

TEST(PolygonSplitter, HolesHungFromOnePointInEveryOrderWithWhatLiesAlongTheirBridgesAreCoveredOnce)
{
  // Two or three holes (convex, 3 to 5 corners, running against the face) hung by bridges from one
  // point of a square's outline, its corner or a point on its bottom edge, each in a wedge of its own
  // round that point, with what lies along a bridge's ray: a spike from the point along the bridge, a
  // second hole hung further out, its bridge passing the first hole's corner (that hole then small,
  // beside the ray), and corners part way along a bridge, out or back (a spike's tip may lie at one).
  // Every order of the passes through the point (so that they cross there), each laid in a plane of
  // the axes from a random corner, either way round: covered once. The corners lie on a grid of 1/64,
  // those part way along a bridge on its line; the same faces scaled by 0.1, where rounding moves those
  // corners off the bridges' lines, are covered once too.
  TPolygonSplitter splitter;
  TDraws draws(5);
  const auto grid = [](double AX, double AY) { return TFlat{std::round(AX * 64) / 64, std::round(AY * 64) / 64}; };
  // A convex hole of ACorners corners round the centre AC at radius AR, clockwise from AFirst (on it).
  const auto hole = [&](TFlat AFirst, TFlat AC, double AR, int ACorners) {
    const double start = std::atan2(AFirst.Y - AC.Y, AFirst.X - AC.X);
    TOutline corners = {AFirst};
    for (int c = 1; c < ACorners; ++c) {
      const double angle = start - 2 * std::numbers::pi * c / ACorners;
      corners.push_back(grid(AC.X + AR * std::cos(angle), AC.Y + AR * std::sin(angle)));
    }
    return corners;
  };
  for (int round = 0; round < 12; ++round) {
    const bool onEdge = draws.Below(2) == 0;
    const TFlat at = onEdge ? TFlat{4, 0} : TFlat{0, 0};
    TOutline square = {at, {8, 0}, {8, 8}, {0, 8}};
    if (onEdge)
      square.push_back({0, 0});
    const int holes = 2 + draws.Below(2);
    const double wedge = (onEdge ? std::numbers::pi : std::numbers::pi / 2) / holes;
    std::vector<TOutline> passes;
    std::string kinds;
    for (int k = 0; k < holes; ++k) {
      // The bridge's end a whole number of 1/16 from the point, so that a quarter of the way along it
      // lies on the grid.
      const double angle = wedge * (k + 0.5), distance = onEdge ? draws.Uniform(1.2, 2) : draws.Uniform(1.5, 3.5);
      const TFlat end{at.X + std::round(16 * distance * std::cos(angle)) / 16,
                      at.Y + std::round(16 * distance * std::sin(angle)) / 16};
      const double dx = end.X - at.X, dy = end.Y - at.Y, length = std::hypot(dx, dy);
      const double ux = dx / length, uy = dy / length;
      const auto along = [&](double AT) { return TFlat{at.X + AT * dx, at.Y + AT * dy}; };
      const auto partWay = [&] { return along(0.25 * (1 + draws.Below(3))); };
      const double radius = std::min(0.6 * length * std::sin(wedge / 2), 0.8) * draws.Uniform(0.5, 1);
      // Out along the bridge (maybe through a corner part way), round the hole, and back.
      const auto bridged = [&](const TOutline& AHole) {
        TOutline pass = {at};
        if (draws.Below(2) == 0)
          pass.push_back(partWay());
        pass.insert(pass.end(), AHole.begin(), AHole.end());
        pass.push_back(AHole[0]);
        if (draws.Below(2) == 0)
          pass.push_back(partWay());
        return pass;
      };
      const int extra = passes.size() + size_t(holes - k) < 4 ? draws.Below(3) : 0;
      if (extra == 2) {
        // A small hole beside the ray at the bridge's end, and one hung half as far again along it.
        const double side = draws.Below(2) == 0 ? 1 : -1, nx = -uy * side, ny = ux * side, r = 0.5 * radius;
        TOutline small = {end, grid(end.X + r * (ux + nx), end.Y + r * (uy + ny)),
                          grid(end.X + 1.2 * r * nx, end.Y + 1.2 * r * ny)};
        if (Area2(small) > 0)
          std::swap(small[1], small[2]);
        passes.push_back(bridged(small));
        const TFlat far = along(1.5);
        const double r2 = std::min(radius, 0.4);
        passes.push_back(bridged(hole(far, {far.X + r2 * ux, far.Y + r2 * uy}, r2, 3 + draws.Below(3))));
        kinds += ", two holes along one ray";
      } else {
        passes.push_back(bridged(hole(end, {end.X + radius * ux, end.Y + radius * uy}, radius, 3 + draws.Below(3))));
        if (extra == 1) {
          passes.push_back({at, partWay()});
          kinds += ", a spike along a bridge";
        }
      }
    }
    std::vector<size_t> order(passes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    do {
      TOutline face = square;
      for (const size_t pass : order)
        face.insert(face.end(), passes[pass].begin(), passes[pass].end());
      for (const double scale : {1.0, 0.1}) {
        TOutline scaled = face;
        for (TFlat& p : scaled)
          p = {p.X * scale, p.Y * scale};
        const size_t first = size_t(draws.Below(int(face.size())));
        const bool reversed = draws.Below(2) == 0;
        const TPlane3& plane = Planes[draws.Below(4)];
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << holes << " holes hung from "
                                        << (onEdge ? "an edge" : "a corner") << kinds << "; passes in order "
                                        << testing::PrintToString(order) << ", scaled by " << scale << ", from corner "
                                        << first << (reversed ? ", clockwise" : "") << " in " << plane.Name);
        const TOutline laid = reversed ? Reversed(From(scaled, first)) : From(scaled, first);
        ExpectCoveredOnce(splitter, Lay(laid, plane), laid, 1e-6, 1e-7);
      }
    } while (std::next_permutation(order.begin(), order.end()) && !HasFailure());
    if (HasFailure())
      return;
  }
}

TEST(PolygonSplitter, RandomCutsOfNoWidthAndFacesFarFromTheOriginAreCoveredOnce)
{
  // Outlines round a centre (5 to 16 corners, radii 0.3 to 1) with a cut of no width from a corner
  // in towards the centre and back, through the same corners, or through a corner on the way back
  // that lies up to two float steps off the cut's line; and a notch, a staircase, a comb and an L
  // whose features are 1 to 4 float steps deep on a face 16 to 512 steps wide, at 1e4, 1e5 and 1e6:
  // laid in the planes of the axes, from a random corner, either way round, covered once.
  TPolygonSplitter splitter;
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 generator(seed);
    const auto uniform = [&](double AFrom, double ATo) {
      return std::uniform_real_distribution<double>(AFrom, ATo)(generator);
    };
    const auto below = [&](int ATop) { return std::uniform_int_distribution<int>(0, ATop - 1)(generator); };
    const auto flat = [](double AX, double AY) { return TFlat{float(AX), float(AY)}; };
    for (int round = 0; round < 12; ++round) {
      TOutline slit;
      const int corners = 5 + below(12);
      for (int k = 0; k < corners; ++k) {
        const double angle = 2 * std::numbers::pi * (k + uniform(0, 0.8)) / corners, r = uniform(0.3, 1);
        slit.push_back(flat(r * std::cos(angle), r * std::sin(angle)));
      }
      const size_t at = size_t(below(corners));
      const TFlat mouth = slit[at];
      const double depth = uniform(0.2, 0.9);
      TOutline cut = {flat(mouth.X * (1 - depth), mouth.Y * (1 - depth))};
      if (const int kind = below(3); kind > 0) {
        const double t = uniform(0.1, 0.9);
        TFlat back = flat(cut[0].X + t * (mouth.X - cut[0].X), cut[0].Y + t * (mouth.Y - cut[0].Y));
        if (kind == 2) {
          const float toward = below(2) == 0 ? -10.0f : 10.0f;
          back.X = std::nextafter(float(back.X), toward);
          back.Y = below(2) == 0 ? back.Y : double(std::nextafter(float(back.Y), toward));
        }
        cut.push_back(back);
      }
      cut.push_back(mouth);
      slit.insert(slit.begin() + ptrdiff_t(at) + 1, cut.begin(), cut.end());
      {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": a cut of no width");
        ExpectCoveredOnceInThePlanesOfTheAxes(splitter, slit, 1e-6, 1e-7, size_t(below(int(slit.size()))));
      }
      for (const double near : {1e4, 1e5, 1e6}) {
        const double x = float(near * uniform(1, 2)), y = float(near * uniform(0.1, 1));
        // Twice the float step at X (its step, should the face reach the next power of two).
        const double step = 2 * (double(std::nextafter(float(x), 1e30f)) - x);
        const double w = step * (16 << below(6)), f = step * (1 + below(4));
        TOutline face;
        const int kind = below(4);
        if (kind == 0) {
          face = {{0, 0}, {w, 0}, {w, w}, {0.75 * w, w}, {0.75 * w, w - f}, {0.25 * w, w - f}, {0.25 * w, w}, {0, w}};
        } else if (kind == 1) {
          const int steps = 2 + below(int(std::min(14.0, w / f - 2)));
          face = {{0, 0}, {w, 0}};
          for (int k = 0; k < steps; ++k)
            face.insert(face.end(), {{w - k * f, (k + 1) * f}, {w - (k + 1) * f, (k + 1) * f}});
          face.push_back({0, steps * f});
        } else if (kind == 2) {
          const int teeth = 2 + below(6);
          const double pitch = std::max(std::floor(w / teeth / step) * step, 2 * f);
          face = {{0, 0}, {teeth * pitch, 0}};
          for (int k = teeth - 1; k >= 0; --k) {
            face.insert(face.end(), {{(k + 1) * pitch, w}, {(k + 1) * pitch - f, w}, {(k + 1) * pitch - f, f}});
            if (k > 0)
              face.push_back({k * pitch, f});
          }
          face.push_back({0, f});
        } else {
          face = {{0, 0}, {w, 0}, {w, f}, {f, f}, {f, w}, {0, w}};
        }
        for (TFlat& p : face)
          p = flat(x + p.X, y + p.Y);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": at " << near << ", kind "
                                        << kind << ", " << w / step << " steps wide, features " << f / step);
        ExpectCoveredOnceInThePlanesOfTheAxes(splitter, face, 1e-6, 1e-7, size_t(below(int(face.size()))));
      }
      if (HasFailure())
        return;
    }
  }
}

TEST(PolygonSplitter, RandomCutOutsDrawnAlongTheOutlineAreCoveredOnce)
{
  // A part cut out of a face drawn as part of its outline: a rectangle or right triangle (random
  // sizes, corners floats) whose corner, or a point on its bottom edge, is the corner of a convex
  // cut-out of 3 to 6 corners, drawn from that corner as one loop or as triangles fanned from it,
  // each running against the face, before the face's own corners. The edges from that corner lie on
  // each other, and those of the cut-out at the face's edges on them: no corner of the outline need
  // be an ear. Placed anywhere and laid in the planes of the axes, and at the origin laid in a tilted
  // plane (its corners then rounded off the edges they lay on), from every corner, either way round:
  // covered once. So is the file's corner cut out of a triangle, tilted.
  TPolygonSplitter splitter;
  const auto expectTilted = [&](const TOutline& AOutline) {
    for (size_t first = 0; first < AOutline.size(); ++first)
      for (const bool reversed : {false, true}) {
        const TOutline laid = reversed ? Reversed(From(AOutline, first)) : From(AOutline, first);
        SCOPED_TRACE(testing::Message() << "from corner " << first << (reversed ? ", clockwise" : "") << " in "
                                        << TiltedAtOrigin.Name);
        ExpectCoveredOnce(splitter, Lay(laid, TiltedAtOrigin), laid, 1e-6, 1e-7);
      }
  };
  for (const concavetest::TAreaFace& face : CutsAndFarFaces())
    if (std::string(face.Name).find("cut out") != std::string::npos) {
      SCOPED_TRACE(face.Name);
      expectTilted(SeenAlongNormal(face.Corners));
    }
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 generator(seed);
    const auto uniform = [&](double AFrom, double ATo) {
      return std::uniform_real_distribution<double>(AFrom, ATo)(generator);
    };
    const auto below = [&](int ATop) { return std::uniform_int_distribution<int>(0, ATop - 1)(generator); };
    for (int round = 0; round < 8; ++round) {
      const double size = std::pow(10.0, uniform(-2, 1)), x = uniform(-100, 100), y = uniform(-100, 100);
      const double w = size * uniform(1, 3), h = size * uniform(1, 3);
      const bool triangle = below(2) == 0, onEdge = below(2) == 0, fan = below(2) == 0;
      // The face from the cut-out's corner A round, and the cut-out, in the face's own frame.
      const double ax = onEdge ? w * uniform(0.1, 0.3) : 0;
      TOutline face = {{ax, 0}, {w, 0}};
      face.push_back(triangle ? TFlat{0, h} : TFlat{w, h});
      if (!triangle)
        face.push_back({0, h});
      if (onEdge)
        face.push_back({0, 0});
      const double a = w * uniform(0.1, 0.3), b = h * uniform(0.1, 0.3);
      // Up from (ax + a, 0) along a quarter ellipse to its top at (ax + a u, b), then to (ax, b) or
      // straight back.
      const double u = uniform(0.2, 0.6);
      TOutline cut = {{ax, 0}, {ax + a, 0}};
      for (int k = 1, between = below(3); k <= between; ++k) {
        const double s = double(k) / (between + 1);
        cut.push_back({ax + a * (u + (1 - u) * std::sqrt(1 - s * s)), b * s});
      }
      cut.push_back({ax + a * u, b});
      if (below(2) == 0)
        cut.push_back({ax, b});
      TOutline outline;
      if (fan) {
        for (size_t k = 1; k + 1 < cut.size(); ++k)
          outline.insert(outline.end(), {cut[0], cut[k + 1], cut[k]});
      } else {
        outline.push_back(cut[0]);
        outline.insert(outline.end(), cut.rbegin(), cut.rend() - 1);
      }
      outline.insert(outline.end(), face.begin(), face.end());
      TOutline placed = outline, atOrigin = outline;
      for (TFlat& p : placed)
        p = {float(x + p.X), float(y + p.Y)};
      for (TFlat& p : atOrigin)
        p = {float(p.X), float(p.Y)};
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": a cut-out of " << cut.size()
                                      << " corners at " << (onEdge ? "an edge" : "a corner") << " of a "
                                      << (triangle ? "triangle" : "rectangle") << (fan ? ", fanned" : ""));
      ExpectCoveredOnceInThePlanesOfTheAxes(splitter, placed, 1e-6, 1e-7);
      expectTilted(atOrigin);
      if (HasFailure())
        return;
    }
  }
}

TEST(PolygonSplitter, RandomThinOutlinesAndSmallSlotsAreCoveredOnce)
{
  // Outlines squashed to 1e-5 to 1e-2 of their length (stars of 20 to 60 corners at rising angles
  // round a centre, radii 0.1 to 1), laid in the planes of the axes, and unit squares with one to
  // three slots in their bottom edge, 1e-6 to 1e-2 wide and deep, laid in those and a tilted one;
  // from a random corner, either way round: covered once, as the files' faces. Their corners are
  // floats, so that where they are laid exactly the outline checked is the face split.
  const TPlane3 planes[] = {Planes[0], Planes[1], Planes[2], Planes[3], TiltedAtOrigin};
  TPolygonSplitter splitter;
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 generator(seed);
    const auto uniform = [&](double AFrom, double ATo) {
      return std::uniform_real_distribution<double>(AFrom, ATo)(generator);
    };
    const auto scale = [&](double AFrom, double ATo) { return std::exp(uniform(std::log(AFrom), std::log(ATo))); };
    const auto flat = [](double AX, double AY) { return TFlat{float(AX), float(AY)}; };
    for (int round = 0; round < 8; ++round) {
      const int corners = std::uniform_int_distribution<int>(20, 60)(generator);
      const double thickness = scale(1e-5, 1e-2);
      TOutline thin;
      for (int k = 0; k < corners; ++k) {
        const double angle = (k + uniform(-0.4, 0.4)) * 2 * std::numbers::pi / corners, r = uniform(0.1, 1);
        thin.push_back(flat(r * std::cos(angle), thickness * r * std::sin(angle)));
      }
      TOutline square = {{0, 0}};
      for (double x = uniform(0.05, 0.3); x < 0.9; x += uniform(0.1, 0.4)) {
        const double width = scale(1e-6, 1e-2), depth = scale(1e-6, 1e-2);
        square.insert(square.end(), {flat(x, 0), flat(x, depth), flat(x + width, depth), flat(x + width, 0)});
      }
      square.insert(square.end(), {{1, 0}, {1, 1}, {0, 1}});
      for (const bool slotted : {false, true}) {
        const TOutline& face = slotted ? square : thin;
        const size_t first = std::uniform_int_distribution<size_t>(0, face.size() - 1)(generator);
        for (const bool reversed : {false, true}) {
          const TOutline outline = reversed ? Reversed(From(face, first)) : From(face, first);
          for (const TPlane3& plane : std::span(planes, slotted ? 5 : 4)) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round << ": "
                                            << (slotted ? "slots" : "thickness ") << (slotted ? 0 : thickness)
                                            << " from corner " << first << (reversed ? ", clockwise" : "") << " in "
                                            << plane.Name);
            ExpectCoveredOnce(splitter, Lay(outline, plane), outline, 1e-6, 1e-7);
          }
        }
      }
      if (HasFailure())
        return;
    }
  }
}

TEST(PolygonSplitter, AHollowRoundedInStepsThatEachCountAsStraightIsNotFannedAcross)
{
  // An L whose inner corner is rounded by a quarter circle of radius 5e-4 in 8 steps of about 5e-5
  // of the face's size: each corner turns back by 1e-6 of it, and the fan around most corners lays a
  // triangle across the hollow (from (2, 0): (2, 0), (1, 1.0005), (1, 2)). In every plane, from each
  // corner, either way round: the area once, no triangle turned but slivers of 1e-5 of the face's
  // size (the fan is kept where it has no other).
  const auto roundedL = [](double ARadius) {
    TOutline rounded = {{0, 2}, {0, 0}, {2, 0}, {2, 1}};
    for (int k = 0; k <= 8; ++k) {
      const double angle = std::numbers::pi / 2 * k / 8;
      rounded.push_back({1 + ARadius - ARadius * std::sin(angle), 1 + ARadius - ARadius * std::cos(angle)});
    }
    rounded.push_back({1, 2});
    return rounded;
  };
  const TOutline rounded = roundedL(5e-4);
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

  // Rounded in steps of about 5 roundings of its coordinates (radius 1.2e-5): each corner turns back
  // by an eighth of what rounding explains and counts as straight, and only the fan turned against
  // the face shows the hollow. In the planes of the axes, from each corner, either way round: covered
  // once.
  const TPlane3 planes[] = {Planes[0], Planes[1], Planes[2], Planes[3]};
  const TOutline finely = roundedL(1.2e-5);
  std::vector<TPoint3D> corners;
  for (const TFlat& p : finely)
    corners.emplace_back(float(p.X), float(p.Y), 0.0f);
  ExpectCoveredOnceFromEachCorner(splitter, {"L rounded finer than rounding", corners, 3}, planes, 1e-6, 1e-7, true);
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
