#pragma once
// The concave faces the polygon readers' tests read, and the check that a reader split one along its
// outline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Types3D.h"

namespace concavetest {

// An L of six corners in the plane Z = 0: the square 0..2 without its quarter 1..2 x 1..2,
// counter-clockwise seen from +Z, from (1, 2), the end of its upright arm's inner edge. Split as the
// fan around that corner it shows as a pentagon: the fan's triangle (1 2, 2 1, 1 1) fills half the
// square the L leaves open.
inline const std::vector<TPoint3D> L = {{1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};

// A flat ring of 66 corners in the plane Z = 0, as tools write a washer as one face: round the outer
// circle (radius 2, 32 corners) counter-clockwise seen from +Z, its first corner again, along a cut
// to the inner circle (radius 1), round it the other way and back along the cut. Split as a fan it
// shows as a disk.
inline std::vector<TPoint3D> Ring()
{
  std::vector<TPoint3D> ring;
  for (const double radius : {2.0, 1.0})
    for (int k = 0; k <= 32; ++k) {
      const double angle = 2 * std::numbers::pi * ((radius == 2 ? k : 32 - k) % 32) / 32;
      ring.emplace_back(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f);
    }
  return ring;
}

// Even-odd in the plane Z = 0: the two sides of a cut cancel.
inline bool InsideOutline(const std::vector<TPoint3D>& AOutline, float AX, float AY)
{
  bool inside = false;
  for (size_t k = 0, j = AOutline.size() - 1; k < AOutline.size(); j = k++) {
    const TPoint3D &a = AOutline[k], &b = AOutline[j];
    if ((a.Y > AY) != (b.Y > AY) && AX < (b.X - a.X) * (AY - a.Y) / (b.Y - a.Y) + a.X)
      inside = !inside;
  }
  return inside;
}

// The triangles a reader made of a face in the plane Z = 0 (three corner positions each, in the
// mesh's order) split it along its outline: n - 2 triangles, all running round one way, clockwise
// seen from +Z or not as AClockwise says (readers store a front clockwise), covering every point of a
// grid inside the outline once and none outside.
inline void ExpectSplitAlongOutline(const std::vector<TPoint3D>& ATriangles, const std::vector<TPoint3D>& AOutline,
                                    bool AClockwise)
{
  ASSERT_EQ(ATriangles.size(), 3 * (AOutline.size() - 2));
  const auto turn = [](const TPoint3D& A, const TPoint3D& B, float AX, float AY) {
    return (B.X - A.X) * (AY - A.Y) - (B.Y - A.Y) * (AX - A.X);
  };
  const float front = AClockwise ? -1.0f : 1.0f;
  for (size_t t = 0; t < ATriangles.size(); t += 3)
    EXPECT_GE(front * turn(ATriangles[t], ATriangles[t + 1], ATriangles[t + 2].X, ATriangles[t + 2].Y), 0)
        << "triangle " << t / 3 << " turns against the others";
  float minX = AOutline[0].X, maxX = minX, minY = AOutline[0].Y, maxY = minY;
  for (const TPoint3D& p : AOutline) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  }
  constexpr int Steps = 29;
  int wrong = 0;
  for (int i = 0; i < Steps; ++i)
    for (int j = 0; j < Steps; ++j) {
      const float x = minX + (maxX - minX) * (float(i) + 0.3183f) / Steps;
      const float y = minY + (maxY - minY) * (float(j) + 0.5772f) / Steps;
      int covered = 0;
      for (size_t t = 0; t < ATriangles.size(); t += 3) {
        const TPoint3D &a = ATriangles[t], &b = ATriangles[t + 1], &c = ATriangles[t + 2];
        covered += front * turn(a, b, x, y) > 0 && front * turn(b, c, x, y) > 0 && front * turn(c, a, x, y) > 0 ? 1 : 0;
      }
      wrong += covered != (InsideOutline(AOutline, x, y) ? 1 : 0) ? 1 : 0;
    }
  EXPECT_EQ(wrong, 0) << "of " << Steps * Steps << " points covered wrongly";
}

// Faces that rounding, a spike or a corner close to another made a fan of or split across
// themselves, with the area they cover, counter-clockwise seen from the side their normal points to.
// The corners are those of the files that showed it, written with 9 digits (every float's own):
// - a notch whose tip touches the opposite edge (area 14), in the plane Z = 2 and turned in space,
//   where rounding puts the tip 2.6e-7 beyond the edge (as fanned: 22, a triangle turned); and a
//   square with a spike of no width reaching in from its top edge (area 16; as fanned: 20);
// - a comb of two notches whose tips touch its bottom edge (area 4.4), 1e-9 beyond it and turned in
//   space: once the teeth are cut off, the bottom edge's corners are left on one line, none counted
//   as an ear (kept as the fan: 10.4);
// - a notch whose tip meets a corner of the face in the middle of its opposite edge, or lies 5e-6
//   beyond it (area 0.9; split across the notch: 1.1);
// - an L whose inner corner is given twice, or cut off by an edge of 1e-5 (area 3; the turn
//   measured as straight, fanned: 4).
struct TAreaFace {
  const char* Name;
  std::vector<TPoint3D> Corners;
  double Area;
};
inline const std::vector<TAreaFace>& AreaFaces()
{
  static const std::vector<TAreaFace> faces = {
      {"notch touching the bottom edge",
       {{0.5f, -0.25f, 2}, {4.5f, -0.25f, 2}, {4.5f, 3.75f, 2}, {3, 3.75f, 2}, {2.5f, -0.25f, 2}, {2, 3.75f, 2},
        {0.5f, 3.75f, 2}},
       14},
      {"notch touching the bottom edge, turned",
       {{0.5f, -0.25f, 2},
        {3.62655663f, 1.9504689f, 0.824168503f},
        {1.6948396f, 5.27858925f, 1.91599381f},
        {0.522380769f, 4.45341349f, 2.35693073f},
        {2.06327844f, 0.850234449f, 1.41208422f},
        {-0.259258389f, 3.90329647f, 2.65088844f},
        {-1.43171716f, 3.07812047f, 3.09182525f}},
       14},
      {"spike reaching in", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}}, 16},
      {"comb of two tips 1e-9 beyond the bottom edge",
       {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2.9f, 2, 0}, {2.5f, -1e-9f, 0}, {2.1f, 2, 0}, {0.9f, 2, 0},
        {0.5f, -1e-9f, 0}, {0.1f, 2, 0}, {0, 2, 0}},
       4.4},
      {"comb of two tips on the bottom edge, turned",
       {{0, 0, 0},
        {0.887966812f, -2.22330689f, 1.80787766f},
        {0.432134062f, -3.55824399f, 0.390076786f},
        {0.40253517f, -3.48413372f, 0.329814196f},
        {0.739972353f, -1.85275567f, 1.50656474f},
        {0.165744022f, -2.89125204f, -0.15228653f},
        {-0.189442709f, -2.00192928f, -0.875437558f},
        {0.147994474f, -0.370551139f, 0.301312953f},
        {-0.426233858f, -1.40904737f, -1.35753834f},
        {-0.45583275f, -1.3349371f, -1.4178009f}},
       4.4},
      {"notch whose tip meets a corner",
       {{0, 0, 0}, {1, 0, 0}, {1, 0.4f, 0}, {0, 0.5f, 0}, {1, 0.6f, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.5f, 0}},
       0.9},
      {"notch whose tip lies 5e-6 beyond a corner",
       {{0, 0, 0}, {1, 0, 0}, {1, 0.4f, 0}, {-5e-6f, 0.5f, 0}, {1, 0.6f, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.5f, 0}},
       0.9},
      {"L whose inner corner is given twice",
       {{0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 2, 0}},
       3},
      {"L whose inner corner is cut off by an edge of 1e-5",
       {{0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.00001f, 1, 0}, {1, 1.00001f, 0}, {1, 2, 0}},
       3},
  };
  return faces;
}

// The corner numbers 0 .. n - 1 of a face of n corners, each followed by ASeparator (a reader's
// index list).
inline std::string CornerNumbers(size_t ACount, int AFirst = 0, const char* ASeparator = " ")
{
  std::string numbers;
  for (size_t k = 0; k < ACount; ++k)
    numbers += std::to_string(AFirst + int(k)) + ASeparator;
  return numbers;
}

// What triangles (three corner positions each) cover of a face: their total area, the face's own
// (half the length of Newell's normal, the sum of its corners' cross products), the most a triangle
// turns against it (its area along the normal, below 0; 0 where none does), and how many triangles
// turn against it, the face's front being the side its outline runs counter-clockwise seen from,
// or clockwise as AClockwise says (readers store a front clockwise). A triangle of no area but
// what the tolerance of touching gives it (where a corner touches an edge, or lies that little
// beyond it, n - 2 triangles leave a sliver along it: at most 1/100,000 of the face's size wide and
// as long as the face) is not counted as turned.
struct TCover {
  double Area = 0, FaceArea = 0, MostTurned = 0;
  int Turned = 0;
};
inline TCover Cover(const std::vector<TPoint3D>& ATriangles, const std::vector<TPoint3D>& AOutline, bool AClockwise)
{
  double nx = 0, ny = 0, nz = 0;
  for (size_t k = 0; k < AOutline.size(); ++k) {
    const TPoint3D &a = AOutline[k], &b = AOutline[(k + 1) % AOutline.size()];
    nx += (double(a.Y) - b.Y) * (double(a.Z) + b.Z);
    ny += (double(a.Z) - b.Z) * (double(a.X) + b.X);
    nz += (double(a.X) - b.X) * (double(a.Y) + b.Y);
  }
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz), front = AClockwise ? -1 : 1;
  // The face's size: its largest extent along an axis.
  double size = 0;
  for (int i = 0; i < 3; ++i) {
    float low = AOutline[0][i], high = low;
    for (const TPoint3D& p : AOutline)
      low = std::min(low, p[i]), high = std::max(high, p[i]);
    size = std::max(size, double(high) - low);
  }
  TCover cover;
  cover.FaceArea = length / 2;
  for (size_t t = 0; t + 2 < ATriangles.size(); t += 3) {
    const TPoint3D &a = ATriangles[t], &b = ATriangles[t + 1], &c = ATriangles[t + 2];
    const double ux = double(b.X) - a.X, uy = double(b.Y) - a.Y, uz = double(b.Z) - a.Z;
    const double vx = double(c.X) - a.X, vy = double(c.Y) - a.Y, vz = double(c.Z) - a.Z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    cover.Area += std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
    // Its area seen along the face's normal.
    const double along = front * (cx * nx + cy * ny + cz * nz) / length / 2;
    cover.MostTurned = std::min(cover.MostTurned, along);
    cover.Turned += along < -0.5e-5 * size * size ? 1 : 0;
  }
  return cover;
}

// The triangles split a face of AreaFaces along its outline: n - 2 of them covering its area once,
// none turned against it.
inline void ExpectCovers(const std::vector<TPoint3D>& ATriangles, const TAreaFace& AFace, bool AClockwise)
{
  ASSERT_EQ(ATriangles.size(), 3 * (AFace.Corners.size() - 2));
  const TCover cover = Cover(ATriangles, AFace.Corners, AClockwise);
  EXPECT_NEAR(cover.Area, AFace.Area, 1e-5 * AFace.Area);
  EXPECT_EQ(cover.Turned, 0);
}

} // namespace concavetest
