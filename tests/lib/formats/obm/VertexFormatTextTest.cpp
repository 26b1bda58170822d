/*
 * Checks that a set of vertex formats survives the trip to text and back, and that mesh data takes
 * copies of the buffers handed to it. The two text tests share one default set, written out by one
 * and parsed by the other. The last test fills its own buffers, applies them to a mesh and then
 * changes the source to see whether the mesh follows.
 */
#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"

namespace {
// The format meshes are made with unless a loader asks for another.
constexpr TVertexFormats MeshDefFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                       TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
} // namespace

TEST(VertexFormatText, NamesAreWrittenInEnumerationOrder)
{
  EXPECT_EQ(VertexFormatsToStr(MeshDefFormat), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
  // Listed as Tangent, Color3, Vertex but written from Vertex on: the order in which a set is put
  // together leaves no trace in the text.
  EXPECT_EQ(VertexFormatsToStr(TVertexFormats{TVertexFormat::Tangent, TVertexFormat::Color3, TVertexFormat::Vertex}),
            "Vertex,Color3,Tangent");
  EXPECT_EQ(VertexFormatsToStr(TVertexFormats{}), "");
}

TEST(VertexFormatText, ParsingIgnoresCaseAndUnknownOrPaddedPieces)
{
  struct Case {
    const char* text;
    TVertexFormats expected;
  };
  const Case cases[] = {
      {"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent", MeshDefFormat},
      {"vertex,TEXCOORD3", TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord3}},
      {"Vertex, Normal", TVertexFormats{TVertexFormat::Vertex}},  // " Normal" names no member
      {"Color9,,Tangent", TVertexFormats{TVertexFormat::Tangent}},
      {"", TVertexFormats{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrToVertexFormats(c.text), c.expected) << c.text;
}

TEST(VertexFormatText, MeshDataBuffersAreCopiedNotShared)
{
  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  vertices.SetVertex(2, TPoint3D(1, 2, 3));
  TIndexBuffer indices(3, TIndexFormat::UInt32);
  // Stores 2, 1, 0, so index 0 reads back as 2 and a buffer left at zero would fail the check.
  for (int i = 0; i < 3; ++i)
    indices.SetIndex(i, 2 - i);

  TMeshData data;
  DirtyHackApplyMeshDataBuffers(&data, &vertices, &indices);
  EXPECT_EQ(data.VertexBuffer().Format(), vertices.Format());
  ASSERT_EQ(data.VertexBuffer().Length(), 3);
  EXPECT_EQ(data.VertexBuffer().GetVertex(2), TPoint3D(1, 2, 3));
  ASSERT_EQ(data.IndexBuffer().Length(), 3);
  EXPECT_EQ(data.IndexBuffer().GetIndex(0), 2u);

  // Overwriting the source after the call tells a copy from a shared buffer.
  vertices.SetVertex(2, TPoint3D(9, 9, 9));
  EXPECT_EQ(data.VertexBuffer().GetVertex(2), TPoint3D(1, 2, 3));

  // Without mesh data nothing happens; an empty index buffer leaves the indices alone.
  EXPECT_NO_THROW(DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices));
  TIndexBuffer empty(0, TIndexFormat::UInt16);
  DirtyHackApplyMeshDataBuffers(&data, nullptr, &empty);
  EXPECT_EQ(data.IndexBuffer().Length(), 3);
}
