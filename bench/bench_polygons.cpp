// The polygon splitter on the faces the readers meet, beside the plain fan loop (the floor): convex
// quads and 32-corner caps (what every polygon of a file now costs to be found convex), and concave
// faces: the L, a star of 32 corners, a flat ring of 66 corners, a comb of 64 teeth (258 corners), a
// comb of 255 corners (the most an OBJ face holds), and combs of TPolygonSplitter::MaxClippedCorners
// corners standing upright, lying and slanted (the worst the bound lets through: along either axis,
// the slanted comb's edges overlap each other), such a comb with a corner cut out drawn along its
// outline, which takes every split the splitter tries, and an outline running to and fro along a
// line with one corner off it (every edge on every other: the crossing test meets every pair), and
// faces whose outline passes through one place several times: that outline with its first corner
// cut out along it, holes hung from one corner of a square by bridges, and a ring of triangles
// pinched at their corners, small and of 255 corners; and such holes with a spike and a corner a
// rounding off the line along each bridge, which only the last split covers once: small, of 252
// corners in 4 holes and 244 in 24, and of 996 corners in 32 holes; holes hung from one corner with
// many spikes along each bridge (the outline passing that corner 500 times within the bound); and
// holes hung at the end of one bent path all their bridges run out and back along: 3 holes at the end
// of a path of 38 corners (247 corners), 2 and 4 at the end of one of 252 and 125 (within the bound:
// every corner of the path a place passed 4 and 8 times), and many at the end of a path of 8 corners
// and of one corner (145 holes, the outline passing that end 290 times: the costliest face found).
// Compare the "per_corner" counters: the concave faces' cost is what a hostile file can make every
// corner cost.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/utils/Quelmar.Utils.Polygons.h"

namespace {

using TFace = std::vector<TPoint3D>;

TFace Regular(int ACorners)
{
  TFace face;
  for (int k = 0; k < ACorners; ++k) {
    const double angle = 2 * std::numbers::pi * k / ACorners;
    face.emplace_back(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
  }
  return face;
}

TFace L() { return {{1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}; }

// A star of ACorners corners, its tips at radius 1 and its inner corners at 0.5: every other corner
// reflex.
TFace Star(int ACorners)
{
  TFace star;
  for (int k = 0; k < ACorners; ++k) {
    const double angle = 2 * std::numbers::pi * k / ACorners, r = k % 2 == 0 ? 1 : 0.5;
    star.emplace_back(float(r * std::cos(angle)), float(r * std::sin(angle)), 0.0f);
  }
  return star;
}

TFace Ring()
{
  TFace ring;
  for (int k = 0; k <= 32; ++k) {
    const double angle = 2 * std::numbers::pi * (k % 32) / 32;
    ring.emplace_back(float(2 * std::cos(angle)), float(2 * std::sin(angle)), 0.0f);
  }
  for (int k = 32; k >= 0; --k) {
    const double angle = 2 * std::numbers::pi * (k % 32) / 32;
    ring.emplace_back(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
  }
  return ring;
}

// A back along the first axis with teeth of height 3 standing on it, ACorners corners (4 per tooth
// and 2 more, rounded down to that), turned by ATurn degrees.
TFace Comb(size_t ACorners, double ATurn)
{
  const int teeth = int(ACorners - 2) / 4;
  TFace comb = {{0, 0, 0}, {float(teeth), 0, 0}};
  for (int k = teeth - 1; k >= 0; --k) {
    comb.emplace_back(float(k + 1), 3.0f, 0.0f);
    comb.emplace_back(float(k + 0.5), 3.0f, 0.0f);
    comb.emplace_back(float(k + 0.5), 1.0f, 0.0f);
    if (k > 0)
      comb.emplace_back(float(k), 1.0f, 0.0f);
  }
  comb.emplace_back(0.0f, 1.0f, 0.0f);
  const double c = std::cos(ATurn * std::numbers::pi / 180), s = std::sin(ATurn * std::numbers::pi / 180);
  for (TPoint3D& p : comb)
    p = TPoint3D(float(c * p.X - s * p.Y), float(s * p.X + c * p.Y), 0);
  return comb;
}

// A double spiral: a band of ACorners corners winding in and back out, each turn round the one
// before, so that an ear's box holds corners of every turn.
TFace Spiral(size_t ACorners)
{
  const size_t half = ACorners / 2;
  TFace spiral(2 * half);
  for (size_t k = 0; k < half; ++k) {
    const double angle = 0.3 * double(k), r = 1 + 0.05 * angle;
    spiral[k] = TPoint3D(float(r * std::cos(angle)), float(r * std::sin(angle)), 0);
    spiral[2 * half - 1 - k] = TPoint3D(float((r + 0.15) * std::cos(angle)), float((r + 0.15) * std::sin(angle)), 0);
  }
  return spiral;
}

// The upright comb of ACorners - 6 corners with the square at its first corner cut out, drawn before
// it as two triangles fanned from that corner along its edges: no corner of it is an ear, so the
// splitter tries every split it has, the last one cancelling the edges that lie on each other.
TFace CombCutOut(size_t ACorners)
{
  TFace face = {{0, 0, 0}, {0.25f, 0.25f, 0}, {0.25f, 0, 0}, {0, 0, 0}, {0, 0.25f, 0}, {0.25f, 0.25f, 0}};
  const TFace comb = Comb(ACorners - face.size(), 0);
  face.insert(face.end(), comb.begin(), comb.end());
  return face;
}

// ACorners - 1 corners running to and fro along a line, each edge longer than the one before, and
// one corner off it: every edge lies on every other, and every corner on an edge.
TFace ToAndFro(size_t ACorners)
{
  TFace face;
  const int count = int(ACorners) - 1;
  for (int k = 0; k < count; ++k)
    face.emplace_back(float(k % 2 == 1 ? count - k : k), 0.0f, 0.0f);
  face.emplace_back(float(count / 2), float(count / 3), 0.0f);
  return face;
}

// ToAndFro(ACorners - 6) with its first corner cut out along its outline as two triangles fanned
// from it: the cut-out's edges lie on the outline's, and the outline runs to and fro beside it.
TFace ToAndFroCutOut(size_t ACorners)
{
  TFace face = {{0, 0, 0}, {0.11f, 0.02f, 0}, {0.07f, 0, 0}, {0, 0, 0}, {0.04f, 0.02f, 0}, {0.11f, 0.02f, 0}};
  const TFace line = ToAndFro(ACorners - face.size());
  face.insert(face.end(), line.begin(), line.end());
  return face;
}

// A square of side 8 with AHoles holes of ACorners corners each hung from its corner at the origin by
// bridges of no width, each in a wedge of its own round that corner, visited in the order of their
// wedges: the outline passes the corner AHoles + 1 times.
TFace HolesHung(int AHoles, int ACorners)
{
  TFace face = {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}};
  const double wedge = std::numbers::pi / 2 / AHoles;
  for (int k = 0; k < AHoles; ++k) {
    const double angle = wedge * (k + 0.5), radius = 0.6 * 3 * std::sin(wedge / 2);
    const double cx = (3 + radius) * std::cos(angle), cy = (3 + radius) * std::sin(angle);
    face.emplace_back(0.0f, 0.0f, 0.0f);
    for (int c = 0; c <= ACorners; ++c) {
      const double turn = angle + std::numbers::pi - 2 * std::numbers::pi * (c % ACorners) / ACorners;
      face.emplace_back(float(cx + radius * std::cos(turn)), float(cy + radius * std::sin(turn)), 0.0f);
    }
  }
  return face;
}

// HolesHung(AHoles, ACorners) scaled by 0.1, each bridge through a corner a third of the way along it
// (which rounding moves off its line) and a spike from the corner along it to that corner, visited in
// the order of their wedges: the passes cross at the corner, two of them leave it along each bridge's
// ray, and only the split that orders the edges along one line by where their outlines leave it
// covers it once. The outline passes the corner 2 AHoles + 1 times.
TFace HolesHungAlongBridges(int AHoles, int ACorners)
{
  const TFace hung = HolesHung(AHoles, ACorners);
  TFace face(hung.begin(), hung.begin() + 4);
  for (int k = 0; k < AHoles; ++k) {
    const auto first = hung.begin() + 4 + k * (ACorners + 2);
    const TPoint3D end = first[1], third(end.X / 3, end.Y / 3, 0);
    face.insert(face.end(), {{0, 0, 0}, third, {0, 0, 0}, third});
    face.insert(face.end(), first + 1, first + ACorners + 2);
  }
  for (TPoint3D& p : face)
    p = TPoint3D(0.1f * p.X, 0.1f * p.Y, 0);
  return face;
}

// HolesHung(AHoles, 3) scaled by 0.1, with ASpikes spikes from the corner along each bridge (out to a
// corner part way along it and back, each longer than the one before) and the bridge through a corner
// a third of the way along it: the outline passes the corner AHoles (ASpikes + 1) + 1 times, every
// pass but the square's along a bridge's ray, and each split meets every spike there.
TFace SpikesAlongBridges(int AHoles, int ASpikes)
{
  const TFace hung = HolesHung(AHoles, 3);
  TFace face(hung.begin(), hung.begin() + 4);
  for (int k = 0; k < AHoles; ++k) {
    const auto first = hung.begin() + 4 + k * 5;
    const TPoint3D end = first[1];
    for (int s = 1; s <= ASpikes; ++s) {
      const float along = 0.9f * float(s) / float(ASpikes + 1);
      face.insert(face.end(), {{0, 0, 0}, {along * end.X, along * end.Y, 0}});
    }
    face.insert(face.end(), {{0, 0, 0}, {end.X / 3, end.Y / 3, 0}});
    face.insert(face.end(), first + 1, first + 5);
  }
  for (TPoint3D& p : face)
    p = TPoint3D(0.1f * p.X, 0.1f * p.Y, 0);
  return face;
}

// HolesHung(AHoles, ACorners), its holes hung from the end of a bent path of APathCorners corners
// from the square's corner (steps of 2 and 1 across and up in turn, scaled to end at (3, 3)), every
// bridge running out and back along all of it: each corner of the path a place passed 2 AHoles times,
// the outlines running together along one line after another from it to the path's end, where they
// part (the shape of files whose holes hang at the end of one shared bridge path). The outline
// passes the square's corner AHoles + 1 times.
TFace HolesAtTheEndOfAPath(int APathCorners, int AHoles, int ACorners)
{
  const TFace hung = HolesHung(AHoles, ACorners);
  const float step = 3.0f / (1.5f * float(APathCorners));
  TFace path = {{0, 0, 0}};
  for (int k = 0, x = 0, y = 0; k < APathCorners; ++k) {
    x += k % 2 == 0 ? 2 : 1, y += k % 2 == 0 ? 1 : 2;
    path.emplace_back(float(x) * step, float(y) * step, 0.0f);
  }
  const TPoint3D end = path.back();
  TFace face(hung.begin(), hung.begin() + 4);
  for (int k = 0; k < AHoles; ++k) {
    const auto first = hung.begin() + 4 + k * (ACorners + 2);
    face.insert(face.end(), path.begin(), path.end());
    for (auto corner = first + 1; corner != first + ACorners + 2; ++corner)
      face.emplace_back(end.X + corner->X, end.Y + corner->Y, 0.0f);
    face.insert(face.end(), path.rbegin(), path.rend() - 1);
  }
  return face;
}

// A ring of ATriangles triangles round an empty regular polygon, touching at its corners: the
// outline runs forward round half of them, back along their inner edges, round the empty polygon
// against the face and forward round the rest; 3 ATriangles corners, each corner of the empty
// polygon passed twice or three times.
TFace PinchedRing(size_t ATriangles)
{
  const size_t n = ATriangles, half = n / 2;
  const auto inner = [&](size_t k) {
    const double angle = 2 * std::numbers::pi * double(k % n) / double(n);
    return TPoint3D(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
  };
  const auto outer = [&](size_t k) {
    const double angle = 2 * std::numbers::pi * (double(k) + 0.5) / double(n);
    return TPoint3D(float(1.3 * std::cos(angle)), float(1.3 * std::sin(angle)), 0.0f);
  };
  TFace ring;
  for (size_t k = 0; k < half; ++k)
    ring.insert(ring.end(), {inner(k), outer(k)});
  for (size_t k = half; k > 0; --k)
    ring.push_back(inner(k));
  for (size_t k = 0; k < n - half; ++k)
    ring.push_back(inner(n - k));
  for (size_t k = half; k < n; ++k)
    ring.insert(ring.end(), {inner(k), outer(k)});
  return ring;
}

// The floor: the fan's corner numbers, as a reader writes them.
void BM_Fan(benchmark::State& AState, TFace AFace)
{
  std::vector<uint32_t> out(3 * (AFace.size() - 2));
  for (auto _ : AState) {
    uint32_t* at = out.data();
    for (uint32_t t = 0; t + 2 < AFace.size(); ++t) {
      *at++ = 0, *at++ = t + 1, *at++ = t + 2;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  AState.counters["per_corner"] = benchmark::Counter(double(AState.iterations() * AFace.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Split(benchmark::State& AState, TFace AFace)
{
  TPolygonSplitter splitter;
  std::vector<uint32_t> out(3 * (AFace.size() - 2));
  for (auto _ : AState) {
    splitter.Split(AFace);
    uint32_t* at = out.data();
    for (size_t t = 0; t + 2 < AFace.size(); ++t) {
      const auto [a, b, c] = splitter.Triangle(t);
      *at++ = a, *at++ = b, *at++ = c;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  AState.counters["clipped"] = splitter.Clipped() ? 1 : 0;
  AState.counters["per_corner"] = benchmark::Counter(double(AState.iterations() * AFace.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Fan, quad, Regular(4));
BENCHMARK_CAPTURE(BM_Split, quad, Regular(4));
BENCHMARK_CAPTURE(BM_Fan, cap32, Regular(32));
BENCHMARK_CAPTURE(BM_Split, cap32, Regular(32));
BENCHMARK_CAPTURE(BM_Split, L, L());
BENCHMARK_CAPTURE(BM_Split, star32, Star(32));
BENCHMARK_CAPTURE(BM_Split, ring66, Ring());
BENCHMARK_CAPTURE(BM_Split, comb64, Comb(4 * 64 + 2, 0));
BENCHMARK_CAPTURE(BM_Split, comb255, Comb(255, 0));
BENCHMARK_CAPTURE(BM_Split, comb_bound, Comb(TPolygonSplitter::MaxClippedCorners, 0));
BENCHMARK_CAPTURE(BM_Split, comb_bound_across, Comb(TPolygonSplitter::MaxClippedCorners, 90));
BENCHMARK_CAPTURE(BM_Split, comb_bound_slanted, Comb(TPolygonSplitter::MaxClippedCorners, 45));
BENCHMARK_CAPTURE(BM_Split, spiral_bound, Spiral(TPolygonSplitter::MaxClippedCorners));
BENCHMARK_CAPTURE(BM_Split, comb_bound_cut_out, CombCutOut(TPolygonSplitter::MaxClippedCorners));
BENCHMARK_CAPTURE(BM_Split, to_and_fro_bound, ToAndFro(TPolygonSplitter::MaxClippedCorners));
BENCHMARK_CAPTURE(BM_Split, to_and_fro_cut_out15, ToAndFroCutOut(15));
BENCHMARK_CAPTURE(BM_Split, to_and_fro_cut_out255, ToAndFroCutOut(255));
BENCHMARK_CAPTURE(BM_Split, holes_hung14, HolesHung(2, 3));
BENCHMARK_CAPTURE(BM_Split, holes_hung252, HolesHung(4, 60));
BENCHMARK_CAPTURE(BM_Split, holes_hung_along_bridges20, HolesHungAlongBridges(2, 3));
BENCHMARK_CAPTURE(BM_Split, holes_hung_along_bridges252, HolesHungAlongBridges(4, 57));
BENCHMARK_CAPTURE(BM_Split, holes_hung_along_bridges244, HolesHungAlongBridges(24, 5));
BENCHMARK_CAPTURE(BM_Split, holes_hung_along_bridges_bound, HolesHungAlongBridges(32, 26));
BENCHMARK_CAPTURE(BM_Split, spikes_along_a_bridge_bound, SpikesAlongBridges(1, 500));
BENCHMARK_CAPTURE(BM_Split, spikes_along_bridges_bound, SpikesAlongBridges(2, 250));
BENCHMARK_CAPTURE(BM_Split, holes_at_the_end_of_a_path247, HolesAtTheEndOfAPath(38, 3, 3));
BENCHMARK_CAPTURE(BM_Split, holes_at_the_end_of_a_path_bound, HolesAtTheEndOfAPath(252, 2, 3));
BENCHMARK_CAPTURE(BM_Split, four_holes_at_the_end_of_a_path_bound, HolesAtTheEndOfAPath(125, 4, 3));
BENCHMARK_CAPTURE(BM_Split, many_holes_at_the_end_of_a_path_bound, HolesAtTheEndOfAPath(8, 48, 3));
BENCHMARK_CAPTURE(BM_Split, many_holes_at_the_end_of_a_corner_bound, HolesAtTheEndOfAPath(1, 145, 3));
BENCHMARK_CAPTURE(BM_Split, pinched_ring12, PinchedRing(4));
BENCHMARK_CAPTURE(BM_Split, pinched_ring255, PinchedRing(85));

} // namespace
