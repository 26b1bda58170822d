#pragma once
// Helpers of the scene's generated meshes (cube, plane): writing whole vertices of the mesh
// layout at once and checking that a grid's buffers can be held.
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/MeshData.h"

namespace scenemesh {

// Whether a mesh of that many vertices (72 bytes each in the mesh layout) and 32-bit indices
// fits: counts and byte sizes within the buffers' (and GL's) 32-bit signed sizes.
inline bool CountsFit(uint64_t AVertices, uint64_t AIndices)
{
  constexpr uint64_t limit = std::numeric_limits<int32_t>::max();
  return AVertices <= limit / 72 && AIndices <= limit / 4;
}

// Writes position, normal, float colour and texture coordinate of a vertex in one go; tangents
// and binormals are left for the tangent pass.
class TVertexWriter {
public:
  explicit TVertexWriter(TVertexBuffer& ABuffer)
      : FBase(ABuffer.Buffer()), FStride(ABuffer.VertexSize()),
        FPosition(ABuffer.AttributeOffset(TVertexFormat::Vertex)),
        FNormal(ABuffer.AttributeOffset(TVertexFormat::Normal)),
        FColor(ABuffer.AttributeOffset(TVertexFormat::ColorF0)),
        FTexCoord(ABuffer.AttributeOffset(TVertexFormat::TexCoord0))
  {
  }
  void Put(int32_t AIndex, const TPoint3D& APosition, const TPoint3D& ANormal, const TAlphaColorF& AColor,
           const TPointF& ATexCoord)
  {
    uint8_t* v = FBase + static_cast<size_t>(AIndex) * static_cast<size_t>(FStride);
    const float position[3] = {APosition.X, APosition.Y, APosition.Z};
    const float normal[3] = {ANormal.X, ANormal.Y, ANormal.Z};
    const float color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    const float tex[2] = {ATexCoord.X, ATexCoord.Y};
    std::memcpy(v + FPosition, position, sizeof position);
    std::memcpy(v + FNormal, normal, sizeof normal);
    std::memcpy(v + FColor, color, sizeof color);
    std::memcpy(v + FTexCoord, tex, sizeof tex);
  }

private:
  uint8_t* FBase;
  int32_t FStride, FPosition, FNormal, FColor, FTexCoord;
};

// The two triangles of quad v..v+3: v, v+2, v+1 and v, v+3, v+2.
inline void PutQuadIndices(TIndexBuffer& AIndices, int32_t AAt, uint32_t AV)
{
  const uint32_t quad[6] = {AV, AV + 2, AV + 1, AV, AV + 3, AV + 2};
  for (int k = 0; k < 6; ++k)
    AIndices.SetIndex(AAt + k, quad[k]);
}

} // namespace scenemesh
