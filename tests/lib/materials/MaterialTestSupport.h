#pragma once
// What the material suites draw: a quad over the whole target and sources made as components.
#include <memory>

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/Components.h"
#include "platform/MeshData.h"

namespace materialtest {

// A quad over the whole target facing +Z: normals, tangent frame, texture coordinates ((0, 0) top
// left) and a colour per corner (left red, right blue).
struct TQuad {
  TVertexBuffer Vertices;
  TIndexBuffer Indices;
  TQuad()
      : Vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::Color0,
                                TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                 4),
        Indices(6, TIndexFormat::UInt16)
  {
    const TPointF corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int32_t i = 0; i < 4; ++i) {
      Vertices.SetVertex(i, TPoint3D(corners[i].X, corners[i].Y, 0));
      Vertices.SetNormal(i, TPoint3D(0, 0, 1));
      Vertices.SetTangent(i, TPoint3D(1, 0, 0));
      Vertices.SetBiNormal(i, TPoint3D(0, 1, 0));
      Vertices.SetColor(0, i, corners[i].X < 0 ? 0xFFFF0000 : 0xFF0000FF);
      Vertices.SetTexCoord(0, i, TPointF((corners[i].X + 1) / 2, (1 - corners[i].Y) / 2));
    }
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (int32_t i = 0; i < 6; ++i)
      Indices.SetIndex(i, indices[i]);
  }
};

template <class T>
std::unique_ptr<T> Make()
{
  return TComponent::CreateUnowned<T>();
}

} // namespace materialtest
