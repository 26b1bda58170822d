#pragma once
// The concave faces the polygon readers' tests read, and the check that a reader split one along its
// outline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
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

} // namespace concavetest
