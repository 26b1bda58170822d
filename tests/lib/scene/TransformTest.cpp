// Transforms: the local matrix set whole or from a definition and taken apart into position,
// scale and rotation; the rotation as a quaternion; children under transformed parents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "lib/scene/Quelmar.Group.h"
#include "platform/Scene3DTestSupport.h"

namespace {

using qvtest::MessageOf;
using scenetest::MatrixNear;
using scenetest::PointNear;

constexpr float HalfPi = 1.57079632679f;

} // namespace

// RotationAngle of a transform holds the framework's Euler angles (order EulerXYZ) of its
// rotation; the quaternion taken from the matrix is what places it.
TEST(QuelmarTransform, AMatrixSetWholeIsTakenApartAndKept)
{
  struct TRow {
    const char* Name;
    TMatrix3D Matrix;
    TPoint3D Position, Scale;
    // Where (1, 2, 3) of the transform lands.
    TPoint3D Mapped;
  };
  const std::vector<TRow> table = {
      {"scale 2", TMatrix3D::CreateScaling({2, 2, 2}), {}, {2, 2, 2}, {2, 4, 6}},
      {"moved", TMatrix3D::CreateTranslation({1, -2, 3}), {1, -2, 3}, {1, 1, 1}, {2, 0, 6}},
      {"turned about X", TMatrix3D::CreateRotationX(HalfPi), {}, {1, 1, 1}, {1, -3, 2}},
      // (1, 2, 3) scaled to (1, 6, 3), turned to (-6, 1, 3), moved by (4, 5, 6).
      {"scaled, turned about Z, moved",
       TMatrix3D::CreateScaling({1, 3, 1}) * TMatrix3D::CreateRotationZ(HalfPi) * TMatrix3D::CreateTranslation({4, 5, 6}),
       {4, 5, 6}, {1, 3, 1}, {-2, 6, 9}},
  };
  for (const TRow& row : table) {
    SCOPED_TRACE(row.Name);
    TComponent owner(nullptr);
    auto* t = TComponent::Create<TQuelmarTransform>(&owner);
    t->SetTransformMatrix(row.Matrix);
    EXPECT_TRUE(MatrixNear(t->TransformMatrix(), row.Matrix, 0));
    EXPECT_TRUE(PointNear(t->Position().Point(), row.Position));
    EXPECT_TRUE(PointNear(t->Scale().Point(), row.Scale, 1e-5f));
    const TQuaternion3D q = GetMatrixRotation(row.Matrix);
    EXPECT_EQ(t->Quaternion(), q);
    EXPECT_TRUE(PointNear(t->Angles(), Quaternion3DToEuler(q, TUnifyInterpolatorOption::EulerXYZ), 0));
    EXPECT_TRUE(PointNear(t->LocalToAbsolute3D({1, 2, 3}), row.Mapped, 1e-5f));
    // A later move rebuilds the matrix from the parts: scale, the quaternion, the position.
    t->Position().SetPoint(t->Position().Point() + TPoint3D(1, 0, 0));
    EXPECT_TRUE(PointNear(t->LocalToAbsolute3D({1, 2, 3}), row.Mapped + TPoint3D(1, 0, 0), 1e-5f));
  }
  // No rotation: no angles.
  TComponent owner(nullptr);
  auto* t = TComponent::Create<TQuelmarTransform>(&owner);
  t->SetTransformMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
  EXPECT_EQ(t->Angles(), TPoint3D(0, 0, 0));
}

TEST(QuelmarTransform, TheRotationIsAQuaternionStoredAsGiven)
{
  TComponent owner(nullptr);
  auto* t = TComponent::Create<TQuelmarTransform>(&owner);
  EXPECT_FALSE(t->HitTest());
  t->SetAngles({0, 90, 0});
  const TQuaternion3D expected = EulerToQuaternion3D({0, 90, 0}, TUnifyInterpolatorOption::EulerXYZ);
  EXPECT_EQ(t->Rotation(), TVector3D(expected.X, expected.Y, expected.Z, expected.W));
  const float s = std::sqrt(0.5f);
  EXPECT_NEAR(std::fabs(expected.W), s, 1e-6); // a quarter turn

  // Twice the unit quaternion of 90 degrees about Z: kept unnormalised, and the matrix is built
  // from it as it stands; the angles are those of that quaternion.
  t->Position().SetPoint({0, 0, 5});
  const TQuaternion3D twice(0, 0, 2 * s, 2 * s);
  t->SetRotation({0, 0, 2 * s, 2 * s});
  EXPECT_EQ(t->Quaternion(), twice);
  EXPECT_TRUE(PointNear(t->Angles(), Quaternion3DToEuler(twice, TUnifyInterpolatorOption::EulerXYZ), 0));
  const TMatrix3D built = twice.ToMatrix3D() * TMatrix3D::CreateTranslation({0, 0, 5});
  EXPECT_TRUE(MatrixNear(t->TransformMatrix(), built, 1e-5f));
  // Below 0.001 a position counts as none.
  t->Position().SetPointNoChange({0.0005f, 0, 0});
  t->SetRotation({0, 0, s, s});
  EXPECT_TRUE(MatrixNear(t->TransformMatrix(), TQuaternion3D(0, 0, s, s).ToMatrix3D(), 0));
}

TEST(QuelmarTransform, LoadFromDefinitionTakesTheTransformOfATransformDefinition)
{
  TComponent owner(nullptr);
  auto* t = TComponent::Create<TQuelmarTransform>(&owner);
  TTransformDef def;
  def.Transform = TMatrix3D::CreateRotationY(HalfPi) * TMatrix3D::CreateTranslation({7, 0, 0});
  t->LoadFromDefinition(&def);
  EXPECT_EQ(t->Def(), &def);
  EXPECT_TRUE(PointNear(t->Position().Point(), {7, 0, 0}));
  EXPECT_TRUE(MatrixNear(t->TransformMatrix(), def.Transform, 0));
  // A mesh definition is a transformation definition too.
  TMeshDef mesh(nullptr);
  mesh.Transform = TMatrix3D::CreateTranslation({0, 1, 0});
  t->LoadFromDefinition(&mesh);
  EXPECT_EQ(t->Def(), &mesh);
  t->LoadFromDefinition(&def);

  // Anything else is refused and changes nothing.
  const TMatrix3D before = t->TransformMatrix();
  TMaterialDef material;
  for (TCustomDef* wrong : {static_cast<TCustomDef*>(nullptr), static_cast<TCustomDef*>(&material)}) {
    EXPECT_EQ(MessageOf<Exception>([&] { t->LoadFromDefinition(wrong); }),
              "unexpected definition - no transformdef submitted");
    EXPECT_EQ(t->Def(), &def);
    EXPECT_EQ(t->TransformMatrix(), before);
  }
}

TEST(QuelmarGroup, AChildUnderARotatedParentFollowsIt)
{
  // Hand-computed: the parent turns 90 degrees about Y ((1,0,0) to (0,0,-1), (0,0,1) to (1,0,0)),
  // scales by 2 and moves to (0, 0, 10); the child sits at (1, 0, 0) turned 90 degrees about X.
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TQuelmarGroup>(&owner);
  auto* child = TComponent::Create<TQuelmarTransform>(&owner);
  child->SetParent(parent);
  parent->SetTransformMatrix(TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationY(HalfPi) *
                             TMatrix3D::CreateTranslation({0, 0, 10}));
  child->Position().SetPoint({1, 0, 0});
  child->SetAngles({90, 0, 0});
  // Child rows: X (1,0,0) -> scaled (2,0,0) -> turned (0,0,-2); Y (0,1,0) turns about X to (0,0,1)
  // -> (0,0,2) -> (2,0,0); Z (0,0,1) -> (0,-1,0) -> (0,-2,0); origin (1,0,0) -> (0,0,-2) + 10.
  const TMatrix3D byRows = TMatrix3D::Create(0, 0, -2, 0, 2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 8, 1);
  EXPECT_TRUE(MatrixNear(child->AbsoluteMatrix(), byRows, 1e-5f));
  EXPECT_TRUE(PointNear(child->AbsolutePosition(), {0, 0, 8}, 1e-5f));
  EXPECT_TRUE(PointNear(child->AbsoluteToLocal3D({0, 0, 8}), {0, 0, 0}, 1e-5f));
}
