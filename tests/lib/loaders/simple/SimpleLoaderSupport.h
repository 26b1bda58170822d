#pragma once
// Helpers of the OBJ, STL and PLY reader tests: loads without a package, the triangles of a mesh
// as corner positions, little binary writers for fixtures.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "platform/Streams.h"

namespace simpletest {

using TCorner = std::array<float, 3>;

// The file's text read by the loader, without a package; the caller owns the result.
inline std::unique_ptr<TModelDef> LoadBytes(TQuelmarLoader& ALoader, const std::string& ABytes,
                                            const std::string& APath = "model")
{
  TStringStream stream(ABytes);
  TLoadedModelDef loaded = ALoader.LoadModelDefFromStream(&stream, nullptr, APath);
  return loaded.Release();
}

// The triangles of a mesh, three corner positions each, in index order.
inline std::vector<TCorner> Corners(const TMeshDef* AMesh)
{
  std::vector<TCorner> corners;
  const TIndexBuffer* indices = AMesh->IndexSource();
  const TVertexBuffer* vertices = AMesh->VertexSource();
  if (!indices || !vertices)
    return corners;
  for (int32_t i = 0; i < indices->Length(); ++i) {
    const TPoint3D p = vertices->GetVertex(static_cast<int32_t>(indices->GetIndex(i)));
    corners.push_back({p.X, p.Y, p.Z});
  }
  return corners;
}

inline int32_t VertexCount(const TMeshDef* AMesh)
{
  return AMesh->VertexSource() ? AMesh->VertexSource()->Length() : 0;
}

inline const TMeshDef* MeshAt(const TMeshDef* AMesh, int AIndex)
{
  return AMesh->Meshes() ? AMesh->Meshes()->Get(AIndex) : nullptr;
}

// Vertex buffers keep colours in 8 bits a channel: a colour matches within one step.
inline bool SameColor(const TAlphaColorF& A, const TAlphaColorF& B)
{
  auto near = [](float x, float y) { return std::abs(x - y) <= 1.0f / 255; };
  return near(A.R, B.R) && near(A.G, B.G) && near(A.B, B.B) && near(A.A, B.A);
}

// What the general vertex cache makes of the corners added to ACache, moved into a mesh as the load
// frame does (normals a file left zero computed last): the reference the readers' own vertex
// welding must give byte for byte.
inline std::unique_ptr<TMeshDef> MeshOfCache(TVertexCache& ACache)
{
  auto mesh = std::make_unique<TMeshDef>();
  TQuelmarLoader::LoadDefFromData(mesh.get(), &ACache);
  mesh->CalcMissingNormals();
  return mesh;
}

// The same vertex format, the same vertices byte for byte in the same order, the same triangles.
inline void ExpectSameMesh(const TMeshDef* AActual, const TMeshDef* AExpected)
{
  const TVertexBuffer* actual = AActual->VertexSource();
  const TVertexBuffer* expected = AExpected->VertexSource();
  ASSERT_TRUE(actual && expected);
  EXPECT_EQ(actual->Format(), expected->Format());
  ASSERT_EQ(actual->Length(), expected->Length());
  for (int32_t v = 0; v < actual->Length(); ++v)
    ASSERT_EQ(std::memcmp(actual->VertexPtr(v), expected->VertexPtr(v), static_cast<size_t>(actual->VertexSize())), 0)
        << "vertex " << v;
  ASSERT_TRUE(AActual->IndexSource() && AExpected->IndexSource());
  ASSERT_EQ(AActual->IndexSource()->Length(), AExpected->IndexSource()->Length());
  for (int32_t i = 0; i < AActual->IndexSource()->Length(); ++i)
    ASSERT_EQ(AActual->IndexSource()->GetIndex(i), AExpected->IndexSource()->GetIndex(i)) << "index " << i;
}

// A small deterministic sequence for generated fixtures.
class TSequence {
public:
  explicit TSequence(uint32_t ASeed = 12345) : FSeed(ASeed) {}
  uint32_t Next(uint32_t ABound)
  {
    FSeed = FSeed * 1664525u + 1013904223u;
    return (FSeed >> 8) % ABound;
  }

private:
  uint32_t FSeed;
};

// Little- or big-endian binary writing.
class TBinaryWriter {
public:
  explicit TBinaryWriter(bool ABigEndian = false) : FBig(ABigEndian) {}
  template <class T>
  TBinaryWriter& Put(T AValue)
  {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &AValue, sizeof(T));
    if (FBig != (std::endian::native == std::endian::big))
      for (size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    Bytes.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    return *this;
  }
  TBinaryWriter& Text(const std::string& AText)
  {
    Bytes += AText;
    return *this;
  }
  std::string Bytes;

private:
  bool FBig;
};

} // namespace simpletest
