// How exactly the polygon splitter covers faces: for each face, laid in the three planes of the axes
// (exact for float corners), from every corner, either way round, whether its triangles' unsigned
// area is within 1e-6 of the face's and none turns against it by more than 1e-7 of it. Counts the
// splits that miss, per kind of face, for generated faces (cuts of no width, holes joined by a cut,
// faces moved to 1e4, 1e5 and 1e6 with features of a few float steps, parts cut out drawn along the
// outline, thin outlines, combs, random outlines) and for OBJ files named on the command line (their "v" lines and first "f" line).
//
// Not a benchmark program: it is built against any revision's splitter, so that one run of each
// compares them on the same faces (the generator is seeded):
//   c++ -O2 -std=c++20 -Isource bench/polygon_cover.cpp source/lib/utils/Quelmar.Utils.Polygons.cpp -o cover
//   ./cover [--list] [file.obj ...]
// --list names each face that misses.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/utils/Quelmar.Utils.Polygons.h"

namespace {

struct TFlat {
  double X, Y;
};
using TOutline = std::vector<TFlat>;

// Twice the signed area of A B C, taken from differences of floats (each exact in double).
double Area2(const TFlat& A, const TFlat& B, const TFlat& C)
{
  return (B.X - A.X) * (C.Y - A.Y) - (B.Y - A.Y) * (C.X - A.X);
}

// Twice the face's signed area, summed about its first corner (so that a face far from the origin
// loses nothing to the size of its coordinates).
double Area2(const TOutline& AOutline)
{
  double sum = 0;
  for (size_t k = 1; k + 1 < AOutline.size(); ++k)
    sum += Area2(AOutline[0], AOutline[k], AOutline[k + 1]);
  return sum;
}

// The split's error: its triangles' unsigned area against the face's, and the most one turns against
// it, as shares of the face's area. The face lies in the plane Z = AZ as AOutline; it is laid in the
// plane APlane (0: XY, 1: YZ, 2: ZX) as floats.
struct TError {
  double Area = 0, Turned = 0;
};
TError SplitError(TPolygonSplitter& ASplitter, const TOutline& AOutline, int APlane)
{
  std::vector<TPoint3D> corners;
  const float z = 0.5f;
  for (const TFlat& p : AOutline) {
    const float x = float(p.X), y = float(p.Y);
    corners.push_back(APlane == 0 ? TPoint3D(x, y, z) : APlane == 1 ? TPoint3D(z, x, y) : TPoint3D(y, z, x));
  }
  ASplitter.Split(corners);
  const double face = Area2(AOutline);
  double area = 0, turned = 0;
  for (size_t t = 0; t + 2 < AOutline.size(); ++t) {
    const auto [a, b, c] = ASplitter.Triangle(t);
    const double twice = Area2(AOutline[a], AOutline[b], AOutline[c]) * (face < 0 ? -1 : 1);
    area += std::abs(twice);
    turned = std::min(turned, twice);
  }
  return {std::abs(area - std::abs(face)) / std::abs(face), -turned / std::abs(face)};
}

// Whether every split of the face (each plane, from each corner, either way round) is within 1e-6 of
// its area with no triangle turned by more than 1e-7 of it; AWorst: the worst errors seen.
bool CoveredOnce(TPolygonSplitter& ASplitter, const TOutline& AOutline, TError& AWorst)
{
  bool once = true;
  const size_t n = AOutline.size();
  TOutline turned(n);
  for (size_t first = 0; first < n; ++first)
    for (const bool reversed : {false, true}) {
      for (size_t k = 0; k < n; ++k)
        turned[k] = AOutline[reversed ? (first + n - k) % n : (first + k) % n];
      for (int plane = 0; plane < 3; ++plane) {
        const TError error = SplitError(ASplitter, turned, plane);
        AWorst.Area = std::max(AWorst.Area, error.Area);
        AWorst.Turned = std::max(AWorst.Turned, error.Turned);
        once = once && error.Area <= 1e-6 && error.Turned <= 1e-7;
      }
    }
  return once;
}

// A double rounded to the nearest float, through memory: GCC 12 at -O2 vectorises two such round
// trips side by side and then drops them, so that the corners would not be the floats a file holds
// (the splitter gets floats, the check measured the doubles).
double RoundedToFloat(double AValue)
{
  volatile float rounded = float(AValue);
  return rounded;
}

// The corners as floats, as a file holds them.
TOutline Floats(TOutline AOutline)
{
  for (TFlat& p : AOutline)
    p = {RoundedToFloat(p.X), RoundedToFloat(p.Y)};
  return AOutline;
}

// A random outline round a centre: ACorners corners at rising angles, radii 0.3 to 1.
TOutline Star(std::mt19937& ARandom, int ACorners, double ARadius = 1)
{
  std::uniform_real_distribution<double> radius(0.3, 1), jitter(0, 0.8);
  TOutline star;
  for (int k = 0; k < ACorners; ++k) {
    const double angle = 2 * M_PI * (k + jitter(ARandom)) / ACorners;
    const double r = ARadius * radius(ARandom);
    star.push_back({r * std::cos(angle), r * std::sin(angle)});
  }
  return star;
}

// A cut of no width into a random outline: from a corner in towards the centre and back, the way in
// and back through the same corners, or through a corner a float step off the line on the way back,
// and the mouth given again.
TOutline Slit(std::mt19937& ARandom)
{
  TOutline star = Floats(Star(ARandom, 5 + int(ARandom() % 12)));
  const size_t at = ARandom() % star.size();
  const TFlat mouth = star[at];
  std::uniform_real_distribution<double> depth(0.2, 0.9), along(0.1, 0.9);
  const double d = depth(ARandom);
  const TFlat tip = Floats({{mouth.X * (1 - d), mouth.Y * (1 - d)}})[0];
  TOutline cut = {tip};
  const int kind = int(ARandom() % 3);
  if (kind > 0) {
    // A corner on the way back, on the line or a few float steps off it.
    const double t = along(ARandom);
    TFlat back{tip.X + t * (mouth.X - tip.X), tip.Y + t * (mouth.Y - tip.Y)};
    back = Floats({back})[0];
    if (kind == 2) {
      const int steps = int(ARandom() % 5) - 2;
      back.X = double(std::nextafter(float(back.X), steps > 0 ? 10.0f : -10.0f));
      for (int s = 1; s < std::abs(steps); ++s)
        back.Y = double(std::nextafter(float(back.Y), steps > 0 ? 10.0f : -10.0f));
    }
    cut.push_back(back);
  }
  cut.push_back(mouth);
  star.insert(star.begin() + ptrdiff_t(at) + 1, cut.begin(), cut.end());
  return star;
}

// A hole joined to a random outline by a cut of no width: from a corner to the hole, round it the
// other way, and back along the cut.
TOutline Keyhole(std::mt19937& ARandom)
{
  TOutline outer = Floats(Star(ARandom, 6 + int(ARandom() % 10)));
  // The hole's corner the cut reaches lies on the line from the centre to the outer corner it leaves
  // from: both outlines run round the centre, so the cut crosses neither.
  const size_t at = ARandom() % outer.size();
  const double angle = std::atan2(outer[at].Y, outer[at].X);
  TOutline hole = {{0.2 * std::cos(angle), 0.2 * std::sin(angle)}};
  const int corners = 3 + int(ARandom() % 8);
  std::uniform_real_distribution<double> radius(0.1, 0.25);
  for (int k = 1; k < corners; ++k) {
    const double a = angle - 2 * M_PI * k / corners, r = radius(ARandom);
    hole.push_back({r * std::cos(a), r * std::sin(a)});
  }
  hole = Floats(hole);
  TOutline face(outer.begin(), outer.begin() + ptrdiff_t(at) + 1);
  face.insert(face.end(), hole.begin(), hole.end());
  face.push_back(hole[0]);
  face.insert(face.end(), outer.begin() + ptrdiff_t(at), outer.end());
  return face;
}

// A face of features a few float steps deep, at ANear from the origin: a notch, a staircase or a
// comb, in units of the float step there.
TOutline Far(std::mt19937& ARandom, double ANear)
{
  const double ox = RoundedToFloat(ANear * (1 + 0.1 * (ARandom() % 10))), oy = RoundedToFloat(ANear * 0.3);
  // Twice the float step at the face's smallest X (its step, should it reach the next power of two):
  // every feature a whole number of them.
  const double step = 2 * (double(std::nextafter(float(ox), 1e30f)) - ox);
  const double w = step * double(16 << (ARandom() % 6));  // the face's width, 16 to 512 steps
  const double f = step * double(1 + ARandom() % 4);  // the features' depth, 1 to 4 steps
  TOutline face;
  switch (ARandom() % 4) {
  case 0:  // a notch in the top edge
    face = {{0, 0}, {w, 0}, {w, w}, {0.75 * w, w}, {0.75 * w, w - f}, {0.25 * w, w - f}, {0.25 * w, w}, {0, w}};
    break;
  case 1: {  // a staircase
    const int steps = 2 + int(ARandom() % unsigned(std::min(14.0, w / f - 2)));
    face = {{0, 0}, {w, 0}};
    for (int s = 0; s < steps; ++s)
      face.push_back({w - s * f, (s + 1) * f}), face.push_back({w - (s + 1) * f, (s + 1) * f});
    face.push_back({0, steps * f});
    break;
  }
  case 2: {  // a comb of teeth a few steps wide
    const int teeth = 2 + int(ARandom() % 6);
    const double pitch = std::max(std::floor(w / teeth / step) * step, 2 * f);
    face = {{0, 0}, {teeth * pitch, 0}};
    for (int k = teeth - 1; k >= 0; --k) {
      face.push_back({(k + 1) * pitch, w});
      face.push_back({(k + 1) * pitch - f, w});
      face.push_back({(k + 1) * pitch - f, f});
      if (k > 0)
        face.push_back({k * pitch, f});
    }
    face.push_back({0, f});
    break;
  }
  default:  // an L whose arms are a few steps thick
    face = {{0, 0}, {w, 0}, {w, f}, {f, f}, {f, w}, {0, w}};
    break;
  }
  for (TFlat& p : face)
    p = {ox + p.X, oy + p.Y};
  return Floats(face);
}

// A part cut out of a rectangle or a right triangle drawn as part of its outline: a convex cut-out of
// 3 to 6 corners at the face's corner or at a point of its bottom edge, drawn from that point as one
// loop or as triangles fanned from it, each running against the face, before the face's own corners:
// the outline runs along itself both ways, from that point and along the face's edges.
TOutline CutOut(std::mt19937& ARandom)
{
  std::uniform_real_distribution<double> unit(0, 1);
  const double size = std::pow(10.0, -2 + 3 * unit(ARandom)), x = 200 * unit(ARandom) - 100;
  const double y = 200 * unit(ARandom) - 100, w = size * (1 + 2 * unit(ARandom)), h = size * (1 + 2 * unit(ARandom));
  const bool triangle = ARandom() % 2 == 0, onEdge = ARandom() % 2 == 0, fan = ARandom() % 2 == 0;
  const double ax = onEdge ? w * (0.1 + 0.2 * unit(ARandom)) : 0;
  TOutline face = {{ax, 0}, {w, 0}};
  face.push_back(triangle ? TFlat{0, h} : TFlat{w, h});
  if (!triangle)
    face.push_back({0, h});
  if (onEdge)
    face.push_back({0, 0});
  // Up from (ax + a, 0) along a quarter ellipse to its top at (ax + a u, b), then to (ax, b) or
  // straight back.
  const double a = w * (0.1 + 0.2 * unit(ARandom)), b = h * (0.1 + 0.2 * unit(ARandom)), u = 0.2 + 0.4 * unit(ARandom);
  TOutline cut = {{ax, 0}, {ax + a, 0}};
  for (int k = 1, between = int(ARandom() % 3); k <= between; ++k) {
    const double t = double(k) / (between + 1);
    cut.push_back({ax + a * (u + (1 - u) * std::sqrt(1 - t * t)), b * t});
  }
  cut.push_back({ax + a * u, b});
  if (ARandom() % 2 == 0)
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
  for (TFlat& p : outline)
    p = {x + p.X, y + p.Y};
  return Floats(outline);
}

// An outline AThin as thick as long: a random outline squashed.
TOutline Thin(std::mt19937& ARandom, double AThin)
{
  TOutline face = Star(ARandom, 8 + int(ARandom() % 40));
  for (TFlat& p : face)
    p.Y *= AThin;
  return Floats(face);
}

// A comb of teeth whose tips touch its bottom edge or stop a float step short of it.
TOutline Comb(std::mt19937& ARandom)
{
  const int teeth = 2 + int(ARandom() % 8);
  const float gap = ARandom() % 2 == 0 ? 0 : std::nextafter(0.0f, 1.0f) * float(1 << 20);
  TOutline face = {{0, 0}, {double(teeth), 0}, {double(teeth), 2}};
  for (int k = teeth - 1; k >= 0; --k) {
    face.push_back({k + 0.9, 2});
    face.push_back({k + 0.5, gap});
    face.push_back({k + 0.1, 2});
  }
  face.push_back({0, 2});
  return Floats(face);
}

// The first face of an OBJ file, seen along the axis its normal leans on most.
TOutline ReadObj(const char* APath)
{
  std::ifstream file(APath);
  std::vector<std::array<double, 3>> points, corners;
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      float x, y, z;
      words >> x >> y >> z;
      points.push_back({x, y, z});
    } else if (kind == "f" && corners.empty()) {
      for (std::string corner; words >> corner;)
        corners.push_back(points[size_t(std::stol(corner)) - 1]);
    }
  }
  double normal[3] = {0, 0, 0};
  for (size_t k = 0; k < corners.size(); ++k) {
    const auto &a = corners[k], &b = corners[(k + 1) % corners.size()];
    for (int i = 0; i < 3; ++i)
      normal[i] += (a[(i + 1) % 3] - b[(i + 1) % 3]) * (a[(i + 2) % 3] + b[(i + 2) % 3]);
  }
  const int drop =
      int(std::max_element(normal, normal + 3, [](double A, double B) { return std::abs(A) < std::abs(B); }) - normal);
  TOutline face;
  for (const auto& p : corners)
    face.push_back({p[(drop + 1) % 3], p[(drop + 2) % 3]});
  return face;
}

} // namespace

int main(int AArgs, char** AArg)
{
  bool list = false;
  std::vector<const char*> files;
  for (int k = 1; k < AArgs; ++k)
    if (std::strcmp(AArg[k], "--list") == 0)
      list = true;
    else
      files.push_back(AArg[k]);
  TPolygonSplitter splitter;
  struct TCount {
    int Faces = 0, Missed = 0;
    TError Worst;
  };
  std::map<std::string, TCount> counts;
  const auto count = [&](const std::string& AKind, const TOutline& AFace, const std::string& AName) {
    TCount& c = counts[AKind];
    ++c.Faces;
    TError worst;
    if (!CoveredOnce(splitter, AFace, worst)) {
      ++c.Missed;
      if (list)
        std::printf("  missed %s: area %.3g over, a triangle turned by %.3g\n", AName.c_str(), worst.Area,
                    worst.Turned);
    }
    c.Worst.Area = std::max(c.Worst.Area, worst.Area);
    c.Worst.Turned = std::max(c.Worst.Turned, worst.Turned);
  };
  for (const char* file : files)
    count("files", ReadObj(file), file);
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    for (int k = 0; k < 500; ++k) {
      const std::string name = "seed " + std::to_string(seed) + " #" + std::to_string(k);
      count("slit", Slit(random), "slit " + name);
      {
        // A cut of no width moved to 1e3 x its size: rounding there moves its corners by up to 6e-5 of
        // it (the cut's two sides may then cross).
        TOutline far = Slit(random);
        for (TFlat& p : far)
          p = {p.X + 1000, p.Y + 300};
        count("slit 1e3", Floats(far), "slit 1e3 " + name);
      }
      count("keyhole", Keyhole(random), "keyhole " + name);
      count("cut-out", CutOut(random), "cut-out " + name);
      for (const double near : {1e4, 1e5, 1e6})
        count("far 1e" + std::to_string(int(std::log10(near))), Far(random, near), "far " + name);
      count("thin 1e-4", Thin(random, 1e-4), "thin " + name);
      count("comb", Comb(random), "comb " + name);
      count("random", Floats(Star(random, 4 + int(random() % 30))), "random " + name);
    }
  }
  int faces = 0, missed = 0;
  for (const auto& [kind, c] : counts) {
    std::printf("%-10s %5d faces, %4d missed; worst: area %.3g over, a triangle turned by %.3g\n", kind.c_str(),
                c.Faces, c.Missed, c.Worst.Area, c.Worst.Turned);
    faces += c.Faces, missed += c.Missed;
  }
  std::printf("%-10s %5d faces, %4d missed\n", "all", faces, missed);
  return 0;
}
