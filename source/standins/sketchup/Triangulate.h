#pragma once
// Triangles of a planar face with holes, as the library's mesh helper hands them out.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qvskp {

struct TVec3 {
  double X = 0, Y = 0, Z = 0;
};

struct TFaceTriangles {
  // The face's unit normal (Newell's, of the outer loop); zero for a face without area.
  TVec3 Normal;
  // Three indices per triangle into the face's corners (the loops one after the other), wound
  // counter-clockwise about Normal. Holes stay open.
  std::vector<uint32_t> Indices;
};

// APoints: the corners of every loop, the outer loop first; ALoopSizes: the corners per loop.
// Holes are bridged into the outer loop and the result is cut into ears. A loop with fewer than
// three corners, a face without area and what degenerate corners leave give no triangles; the
// cutting always ends.
TFaceTriangles TriangulateFace(std::span<const TVec3> APoints, std::span<const uint32_t> ALoopSizes);

} // namespace qvskp
