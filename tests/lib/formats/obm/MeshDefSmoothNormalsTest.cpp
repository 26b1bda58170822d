// Smoothing by normal direction: around a vertex, face normals that agree once scaled by the
// inverse weld epsilon and rounded count as one direction. A weld epsilon of zero or below scales
// by 10000, so a nearly flat neighbour still merges with the flat face instead of doubling it.
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"

#include <gtest/gtest.h>

namespace {

void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, float eps)
{
  EXPECT_NEAR(actual.X, expected.X, eps);
  EXPECT_NEAR(actual.Y, expected.Y, eps);
  EXPECT_NEAR(actual.Z, expected.Z, eps);
}

void SetGeometry(TCustomMeshDef& AMesh, const std::vector<TPoint3D>& APositions, const std::vector<uint32_t>& AIndices)
{
  TVertexBuffer vb(AMesh.VertexFormat(), int32_t(APositions.size()));
  for (size_t i = 0; i < APositions.size(); ++i)
    vb.SetVertex(int32_t(i), APositions[i]);
  AMesh.SetVertices(&vb);
  AMesh.AddIndices(AIndices, 0, int32_t(AIndices.size()), 0);
}

} // namespace

TEST(MeshDefSmoothNormals, WeldEpsilonSetsTheScaleThatMergesNearlyEqualDirections)
{
  // Vertex 0 is shared by a flat face, a face tilted by about 1e-5 and a perpendicular side face.
  // The tilted face's normal differs from the flat one by about 1e-5 per component: 0.1 after
  // scaling by 10000 (rounded to 0: merged), 1 after scaling by 100000 (kept apart).
  const float tilt = 1e-5f;
  TMeshDef mesh;
  SetGeometry(mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, tilt}, {0, 0, 1}}, {0, 1, 2, 0, 2, 3, 0, 4, 1});

  struct Case {
    float epsilon;
    bool merged; // whether the flat and the tilted face count as one direction
  } cases[] = {{0.0f, true}, {-1.0f, true}, {0.001f, true}, {1e-5f, false}, {1e-6f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epsilon);
    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, c.epsilon);
    const TPoint3D flat = mesh.FaceNormals()[0], tilted = mesh.FaceNormals()[1], side = mesh.FaceNormals()[2];
    const TPoint3D expected = c.merged ? ((flat + tilted).Normalize() + side).Normalize()
                                       : (flat.Normalize() + tilted.Normalize() + side.Normalize()).Normalize();
    ExpectPoint(mesh.VertexSource()->GetNormal(0), expected, 1e-4f);
  }
}
