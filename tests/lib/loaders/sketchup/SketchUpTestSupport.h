#pragma once
// Helpers of the SketchUp tests: model containers written through the library's own writer, the
// shapes they are made of, and the loader registered for one test.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Container.h"
#include "common/TestSupport.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace skptest {

using TWriter = qvskp::TContainerWriter;
using TLoopPoints = TWriter::TLoopPoints;

// An axis-aligned square loop in the plane z = AZ, counter-clockwise seen from +Z; its texture
// coordinates are its x and y (a texture one unit wide, laid on the plane).
inline TLoopPoints Square(double AMin, double AMax, double AZ = 0)
{
  return {{AMin, AMin, AZ, AMin, AMin}, {AMax, AMin, AZ, AMax, AMin}, {AMax, AMax, AZ, AMax, AMax}, {AMin, AMax, AZ, AMin, AMax}};
}

// The same square wound the other way (as a hole is usually given).
inline TLoopPoints Reversed(TLoopPoints ALoop)
{
  return TLoopPoints(ALoop.rbegin(), ALoop.rend());
}

inline qvskp::TTransform Translation(double AX, double AY, double AZ)
{
  qvskp::TTransform m = qvskp::kIdentity;
  m[12] = AX;
  m[13] = AY;
  m[14] = AZ;
  return m;
}

// The number of triangles a mesh draws with its own index buffer.
inline int32_t TriangleCount(const TMeshDef* AMesh)
{
  return AMesh && AMesh->IndexSource() ? AMesh->IndexSource()->Length() / 3 : 0;
}

inline const TMeshDef* Child(const TMeshDef* AMesh, int AIndex)
{
  return AMesh && AMesh->Meshes() ? AMesh->Meshes()->Get(AIndex) : nullptr;
}

inline int ChildCount(const TMeshDef* AMesh)
{
  return AMesh && AMesh->Meshes() ? int(AMesh->Meshes()->size()) : 0;
}

// The Id of the material a mesh refers to ("" for none).
inline std::string MaterialOf(const TMeshDef* AMesh)
{
  return AMesh && AMesh->Material() && AMesh->Material()->Reference ? AMesh->Material()->Reference->Id.str() : "";
}

// The loader under ".skp" for the test's duration, the library from the test's own folder.
class TSketchUpTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Texture slots reach their assets through the package link, installed as at start-up.
    RegisterVaultrixClasses();
    FreeLoaderRegistry();
    RegisterSKPLoader();
  }
  void TearDown() override
  {
    TSKP::SetLibraryFolder("");
    FreeLoaderRegistry();
  }
  std::string Save(const TWriter& AWriter, const std::string& AName = "model.skp")
  {
    const std::string path = Dir.file(AName);
    EXPECT_TRUE(AWriter.Save(path));
    return path;
  }
  // Read without a package; the caller owns the result.
  std::unique_ptr<TModelDef> Load(const std::string& APath)
  {
    return TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, APath).Release();
  }
  std::unique_ptr<TModelDef> Load(const TWriter& AWriter) { return Load(Save(AWriter)); }

  qvtest::TempDir Dir;
};

} // namespace skptest
