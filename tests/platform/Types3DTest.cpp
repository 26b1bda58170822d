// The value types every subsystem computes with. The quaternion <-> matrix conversions and the inverse
// are pinned here once: animation, skinning, loaders and the renderer all rely on the same formulas.
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Types3D.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Each of the 16 elements gets its own EXPECT_NEAR, so one failing matrix lists everything that is
// off. The flat index is printed as one-based row and column to match the field names: i = 6 gives
// 6 / 4 + 1 = 2 and 6 % 4 + 1 = 3, so "23" for m23.
void ExpectMatrixNear(const TMatrix3D& a, const TMatrix3D& b, float tol, const char* what = "")
{
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(a.Element(i), b.Element(i), tol) << what << " element " << i / 4 + 1 << i % 4 + 1;
}

void ExpectPointNear(const TPoint3D& a, const TPoint3D& b, float tol)
{
  EXPECT_NEAR(a.X, b.X, tol);
  EXPECT_NEAR(a.Y, b.Y, tol);
  EXPECT_NEAR(a.Z, b.Z, tol);
}

// q and -q are the same rotation.
void ExpectSameRotation(const TQuaternion3D& a, const TQuaternion3D& b, float tol)
{
  // For unit quaternions of one rotation the four-component dot product is close to 1 or -1. A
  // negative one means b sits on the opposite side and is flipped first: (0, 0, 0, 1) against (0,
  // 0, 0, -1) gives -1, and b is then compared as (0, 0, 0, 1).
  const float sign = (a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(a.X, sign * b.X, tol);
  EXPECT_NEAR(a.Y, sign * b.Y, tol);
  EXPECT_NEAR(a.Z, sign * b.Z, tol);
  EXPECT_NEAR(a.W, sign * b.W, tol);
}

// Four independent normal draws, once normalised, spread evenly over all rotations, which uniform
// draws per component would not do. The caller owns the generator and its seed. Argument
// evaluation order is unspecified in C++, so which component gets which draw may differ between
// compilers.
TQuaternion3D RandomUnitQuaternion(std::mt19937& rng)
{
  std::normal_distribution<float> n(0, 1);
  return TQuaternion3D(n(rng), n(rng), n(rng), n(rng)).Normalize();
}

} // namespace

// ------------------------------------------------------------------------------- quaternion/matrix

TEST(Types3DQuaternion, ToMatrixFollowsTheRowVectorFormulaAfterNormalising)
{
  // q = (1, 2, 3, 4) / sqrt(30); every element is a multiple of 1/30.
  const TMatrix3D m = TQuaternion3D(1, 2, 3, 4).ToMatrix3D();
  // Numerators over 30, row by row. m11 = 1 - 2(y² + z²) = 1 - 26/30 = 4/30, m12 = 2(xy + zw) =
  // 2(2 + 12)/30 = 28/30 and m21 = 2(xy - zw) = -20/30. Swapping m12 and m21 would give the
  // column-vector form of the rotation.
  const float e[16] = {4, 28, -10, 0, -20, 10, 20, 0, 22, 4, 20, 0, 0, 0, 0, 30};
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(m.Element(i), e[i] / 30.0f, 1e-6f) << "element " << i / 4 + 1 << i % 4 + 1;
  // A quaternion too short to normalise stands for no rotation.
  EXPECT_EQ(TQuaternion3D(0, 0, 0, 0).ToMatrix3D(), TMatrix3D::Identity());
  // The implicit conversion is the same matrix.
  const TMatrix3D implicit = TQuaternion3D(1, 2, 3, 4);
  // Compared exactly, so the conversion has to produce the same floats as ToMatrix3D, not merely a
  // close matrix.
  EXPECT_EQ(implicit, m);
}

TEST(Types3DQuaternion, AxisAngleMatchesTheMatrixRotation)
{
  // A quarter turn about Z carries the X axis onto the Y axis. This pins the direction as well as
  // the angle, since a transposed matrix would give (0, -1, 0).
  const TMatrix3D z90 = TQuaternion3D::Create(TPoint3D(0, 0, 1), kPi / 2);
  ExpectPointNear(TPoint3D(1, 0, 0) * z90, TPoint3D(0, 1, 0), 1e-6f);
  ExpectMatrixNear(z90, TMatrix3D::CreateRotationZ(kPi / 2), 1e-6f);
  ExpectMatrixNear(TQuaternion3D::Create(TPoint3D(1, 0, 0), 0.7f), TMatrix3D::CreateRotationX(0.7f), 1e-6f);
  ExpectMatrixNear(TQuaternion3D::Create(TPoint3D(0, 1, 0), 0.7f), TMatrix3D::CreateRotationY(0.7f), 1e-6f);
  // This axis is not of unit length (sqrt(5.25), about 2.29), so the quaternion and matrix
  // factories must treat the length of the axis alike.
  const TPoint3D axis(1, -2, 0.5f);
  ExpectMatrixNear(TQuaternion3D::Create(axis, 2.1f), TMatrix3D::CreateRotation(axis, 2.1f), 1e-6f);
}

// A unit quaternion's 3x3 trace is 4W² - 1. (1, 2, 3, 4)/sqrt(30) gives 64/30 - 1 = 34/30, well
// above zero, while a turn of 170 degrees has W = cos(85°), about 0.087, and a trace of about
// -0.97. Near a half turn W is too small to divide by, so the largest diagonal element has to lead
// instead.
TEST(Types3DQuaternion, FromMatrixTakesEachOfTheFourBranches)
{
  struct Case {
    const char* name;
    TQuaternion3D q;  // unit
  };
  // sqrt(0.5) makes (h, h, 0, 0) a unit quaternion. Its matrix has m11 and m22 both near 0 and m33
  // near -1, a tie between two branches in which either may be taken.
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {"identity (trace)", {0, 0, 0, 1}},
      {"general (trace)", TQuaternion3D(1, 2, 3, 4).Normalize()},
      {"180 about X (m11 largest)", {1, 0, 0, 0}},
      {"180 about Y (m22 largest)", {0, 1, 0, 0}},
      {"180 about Z (m33 largest)", {0, 0, 1, 0}},
      {"170 about X", TQuaternion3D::Create(TPoint3D(1, 0, 0), 170 * kPi / 180)},
      {"-170 about Y", TQuaternion3D::Create(TPoint3D(0, 1, 0), -170 * kPi / 180)},
      {"170 about Z", TQuaternion3D::Create(TPoint3D(0, 0, 1), 170 * kPi / 180)},
      {"180 about (1,1,0)", {h, h, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The half turns have W = 0, where neither sign is preferred, so the comparison has to accept
    // q and -q.
    ExpectSameRotation(TQuaternion3D::Create(c.q.ToMatrix3D()), c.q, 2e-6f);
  }
  // The exact value of the trace branch, with its sign: (1, 2, 3, 4)/sqrt(30) back from its matrix.
  const TQuaternion3D back = TQuaternion3D::Create(TQuaternion3D(1, 2, 3, 4).ToMatrix3D());
  // r is about 0.1826, so the expected result is about (0.183, 0.365, 0.548, 0.730). The
  // components are compared directly because ExpectSameRotation would also accept the negated
  // quaternion.
  const float r = 1 / std::sqrt(30.0f);
  EXPECT_NEAR(back.X, 1 * r, 1e-6f);
  EXPECT_NEAR(back.Y, 2 * r, 1e-6f);
  EXPECT_NEAR(back.Z, 3 * r, 1e-6f);
  EXPECT_NEAR(back.W, 4 * r, 1e-6f);
  // Translation does not enter.
  TMatrix3D moved = TQuaternion3D(1, 2, 3, 4).ToMatrix3D();
  moved.m41 = 5, moved.m42 = -6, moved.m43 = 7;
  ExpectSameRotation(TQuaternion3D::Create(moved), back, 1e-6f);
}

TEST(Types3DQuaternion, RoundTripAndProductOrderOnRandomRotations)
{
  // The seed is fixed so that a failure can be repeated on the same standard library.
  std::mt19937 rng(1234);
  for (int i = 0; i < 500; ++i) {
    const TQuaternion3D a = RandomUnitQuaternion(rng), b = RandomUnitQuaternion(rng);
    ExpectSameRotation(TQuaternion3D::Create(a.ToMatrix3D()), a, 3e-6f);
    // The left operand acts first, as with matrices.
    ExpectMatrixNear((a * b).ToMatrix3D(), a.ToMatrix3D() * b.ToMatrix3D(), 2e-6f, "product");
  }
}

TEST(Types3DQuaternion, YawPitchRollIsTheRotationOfTheMatrix)
{
  // The matrix side is itself held to a written-out formula in YawPitchRollIsTheStatedFormula,
  // with these same angles, so the quaternion is tied to that formula through it.
  const TQuaternion3D q = TQuaternion3D::Create(0.3f, -1.1f, 2.0f);
  ExpectMatrixNear(q.ToMatrix3D(), TMatrix3D::CreateRotationYawPitchRoll(0.3f, -1.1f, 2.0f), 2e-6f);
  // A default quaternion is the identity (0, 0, 0, 1), unlike a default TMatrix3D, which is all
  // zero. Normalising the zero quaternion also yields the identity instead of dividing by zero.
  EXPECT_EQ(TQuaternion3D().ImagPart(), TPoint3D(0, 0, 0));
  EXPECT_EQ(TQuaternion3D().RealPart(), 1.0f);
  EXPECT_FLOAT_EQ(TQuaternion3D(1, 2, 3, 4).Normalize().Length(), 1.0f);
  EXPECT_EQ(TQuaternion3D(0, 0, 0, 0).Normalize(), TQuaternion3D::Identity());
}

// ------------------------------------------------------------------------------------------ TMatrix3D

TEST(Types3DMatrix, YawPitchRollIsTheStatedFormula)
{
  struct Case {
    float yaw, pitch, roll;
  };
  // The three quarter turns isolate one angle each; the last two rows mix all three with different
  // signs, which shows a wrong order of rotation that single turns cannot.
  const Case cases[] = {{kPi / 2, 0, 0}, {0, kPi / 2, 0}, {0, 0, kPi / 2}, {0.3f, -1.1f, 2.0f}, {-2.5f, 0.4f, -0.9f}};
  for (const Case& c : cases) {
    // std::sin and std::cos take floats here and return floats; widening them to double means the
    // products and sums below are rounded to float once, at the end. That is what makes the tight
    // 1e-7 tolerance workable.
    const double sy = std::sin(c.yaw), cy = std::cos(c.yaw), sp = std::sin(c.pitch), cp = std::cos(c.pitch),
                 sr = std::sin(c.roll), cr = std::cos(c.roll);
    // With the other angles at zero, pitch leaves a turn about X and roll a turn about Y, both in
    // the direction of CreateRotationX and CreateRotationY. Yaw leaves a turn about Z in the
    // opposite direction to CreateRotationZ.
    const TMatrix3D e = TMatrix3D::Create(
        float(cr * cy + sp * sr * sy), float(cy * sp * sr - cr * sy), float(-cp * sr), 0, float(cp * sy),
        float(cp * cy), float(sp), 0, float(cy * sr - cr * sp * sy), float(-cr * cy * sp - sr * sy), float(cp * cr),
        0, 0, 0, 0, 1);
    ExpectMatrixNear(TMatrix3D::CreateRotationYawPitchRoll(c.yaw, c.pitch, c.roll), e, 1e-7f);
  }
  // A yaw alone: m12 = -sin, m21 = sin.
  const TMatrix3D yaw = TMatrix3D::CreateRotationYawPitchRoll(kPi / 2, 0, 0);
  // The row vector (1, 0, 0) therefore goes to (0, -1, 0), where CreateRotationZ(kPi / 2) sends it
  // to (0, 1, 0). Replacing one with the other would need the angle negated.
  EXPECT_NEAR(yaw.m12, -1, 1e-7f);
  EXPECT_NEAR(yaw.m21, 1, 1e-7f);
}

TEST(Types3DMatrix, RowVectorConventionPutsTranslationInTheFourthRow)
{
  const TMatrix3D t = TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
  EXPECT_EQ(t.m41, 1);
  EXPECT_EQ(t.m42, 2);
  EXPECT_EQ(t.m43, 3);
  EXPECT_EQ(TPoint3D(1, 1, 1) * t, TPoint3D(2, 3, 4));
  // A applied first: scale, then move.
  const TMatrix3D st = TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)) * t;
  // (1, 1, 1) is scaled to (2, 2, 2) and then moved to (3, 4, 5). Applying the translation first
  // would give (2, 3, 4) and then (4, 6, 8).
  EXPECT_EQ(TPoint3D(1, 1, 1) * st, TPoint3D(3, 4, 5));
  // A direction (W = 0) ignores the translation; the full row product uses the fourth column.
  EXPECT_EQ(TVector3D(1, 1, 1, 0) * t, TVector3D(1, 1, 1, 0));
  EXPECT_EQ(TVector3D(1, 1, 1, 1) * t, TVector3D(2, 3, 4, 1));
  // Positive quarter turns run X to Y, Y to Z and Z to X; the three checks together fix the sign
  // of every rotation factory.
  const TMatrix3D rz = TMatrix3D::CreateRotationZ(kPi / 2), rx = TMatrix3D::CreateRotationX(kPi / 2),
                  ry = TMatrix3D::CreateRotationY(kPi / 2);
  ExpectPointNear(TPoint3D(1, 0, 0) * rz, TPoint3D(0, 1, 0), 1e-6f);
  ExpectPointNear(TPoint3D(0, 1, 0) * rx, TPoint3D(0, 0, 1), 1e-6f);
  ExpectPointNear(TPoint3D(0, 0, 1) * ry, TPoint3D(1, 0, 0), 1e-6f);
  // The axis has length 3, so this matches rz only if CreateRotation normalises it.
  ExpectMatrixNear(TMatrix3D::CreateRotation(TPoint3D(0, 0, 3), kPi / 2), rz, 1e-6f);
}

TEST(Types3DMatrix, InverseDeterminantAndTranspose)
{
  // Scales by 2, 4, 8 and then moves by (1, 2, 3). The determinant is 2 * 4 * 8 = 64, and the
  // inverse's fourth row is -1/2, -2/4, -3/8. These are exact in binary, which allows the exact
  // comparison.
  const TMatrix3D m = TMatrix3D::Create(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1);
  EXPECT_FLOAT_EQ(m.Determinant(), 64);
  // Exact inverse of scale-then-translate: undo the translation, then the scale.
  EXPECT_EQ(m.Inverse(), TMatrix3D::Create(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1));
  // The fourth column is not (0, 0, 0, 1), so a determinant that assumes an affine matrix would
  // not do here.
  const TMatrix3D g = TMatrix3D::Create(1, 2, 3, 4, 0, 1, 4, 2, 5, 6, 0, 1, 2, 1, 3, 1);
  EXPECT_FLOAT_EQ(g.Determinant(), g.Transpose().Determinant());
  EXPECT_EQ(g.Transpose().m12, g.m21);
  EXPECT_EQ(g.Transpose().m43, g.m34);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-3, 3);
  for (int n = 0; n < 200; ++n) {
    TMatrix3D r;
    for (int i = 0; i < 16; ++i)
      r.Element(i) = u(rng);
    if (std::fabs(r.Determinant()) < 0.5f)
      continue;  // keep the conditioning reasonable for a fixed tolerance
    // Both orders are checked, as rounding differs between a left and a right inverse. Matrices
    // skipped above still count towards the 200 rounds.
    ExpectMatrixNear(r * r.Inverse(), TMatrix3D::Identity(), 5e-5f, "r * r^-1");
    ExpectMatrixNear(r.Inverse() * r, TMatrix3D::Identity(), 5e-5f, "r^-1 * r");
  }
}

TEST(Types3DMatrix, SingularInverseIsTheIdentity)
{
  // Each of these must return the identity exactly, with no exception and no infinities. The last
  // has a determinant of 1e-14 cubed, or 1e-42.
  const TMatrix3D cases[] = {
      TMatrix3D(),                                                   // all zero
      TMatrix3D::CreateScaling(TPoint3D(1, 0, 1)),                   // a zero row
      TMatrix3D::Create(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1),  // two parallel rows
      TMatrix3D::CreateScaling(TPoint3D(1e-14f, 1e-14f, 1e-14f)),    // determinant below 1e-40
  };
  for (const TMatrix3D& m : cases)
    EXPECT_EQ(m.Inverse(), TMatrix3D::Identity());
  // Just above the threshold still inverts.
  const TMatrix3D tiny = TMatrix3D::CreateScaling(TPoint3D(1e-12f, 1e-12f, 1e-12f));
  // Here the determinant is 1e-36, above the 1e-40 threshold. The tolerance of 1e6 looks wide but
  // is one millionth of the expected 1e12.
  EXPECT_NEAR(tiny.Inverse().m11, 1e12f, 1e6f);
}

TEST(Types3DMatrix, EyePositionOfAViewMatrix)
{
  const TPoint3D eye(3, -4, 10);
  const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, TPoint3D(1, 2, 0), TPoint3D(0, 1, 0));
  ExpectPointNear(view.EyePosition(), eye, 1e-5f);
  // The camera looks down its negative Z: the target lands on the negative Z axis.
  const TPoint3D target = TPoint3D(1, 2, 0) * view;
  // X and Y vanish because the target lies on the line of sight. Z is minus the distance from eye
  // to target, sqrt(4 + 36 + 100) or about -11.83, though only its sign is checked.
  EXPECT_NEAR(target.X, 0, 1e-5f);
  EXPECT_NEAR(target.Y, 0, 1e-5f);
  EXPECT_LT(target.Z, 0);
  // The stated formula: -(m11 m41 + m12 m42 + m13 m43, ...).
  const TMatrix3D m = TMatrix3D::Create(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 1, 2, 1);
  // The 3x3 is deliberately no rotation, so this checks the arithmetic alone: -(1*1 + 2*1 + 3*2) =
  // -9, -(4 + 5 + 12) = -21 and -(7 + 8 + 18) = -33. The result is an actual eye position only for
  // a view matrix with orthonormal axes.
  EXPECT_EQ(m.EyePosition(), TPoint3D(-9, -21, -33));
}

TEST(Types3DMatrix, PerspectiveGivesBackNearAndFar)
{
  // With a vertical field of view of 90 degrees, m22 = 1 / tan(45°) = 1, and m11 is that divided
  // by the aspect ratio. m34 = -1 puts the distance in front of the camera into W.
  const TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(kPi / 2, 1.5f, 0.5f, 100);
  EXPECT_NEAR(p.m22, 1, 1e-6f);
  EXPECT_NEAR(p.m11, 1 / 1.5f, 1e-6f);
  EXPECT_EQ(p.m34, -1);
  // This recovery holds for a clip depth of -1 to 1, where m33 = -(f + n)/(f - n) and m43 =
  // -2fn/(f - n). For 0.5 and 100 these are about -1.01005 and -1.00503, giving n = 0.5. A depth
  // range of 0 to 1 would need different formulas.
  const float n = 2 * p.m43 / (2 * p.m33 - 2);
  EXPECT_NEAR(n, 0.5f, 1e-5f);
  // m33 + 1 is only about -0.01, so most of its digits cancel; hence the looser tolerance for the
  // far plane.
  EXPECT_NEAR((p.m33 - 1) * n / (p.m33 + 1), 100, 1e-2f);
}

TEST(Types3DMatrix, ElementAccessAndRowsAndThe3x3)
{
  TMatrix3D m = TMatrix3D::Identity();
  // Row and column arguments count from 0 while the field names count from 1, so (3, 0) is m41.
  // Flat index 6 is row 1, column 2, which is m23.
  m(3, 0) = 7;
  EXPECT_EQ(m.m41, 7);
  m[6] = 5;  // the same as Element(6)
  EXPECT_EQ(m.m23, 5);
  EXPECT_EQ(m.Row(1), TVector3D(0, 1, 5, 0));
  m.SetRow(2, TVector3D(1, 2, 3, 4));
  EXPECT_EQ(m.m34, 4);
  EXPECT_THROW(m(4, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(m.Element(16), EArgumentOutOfRangeException);
  // ToMatrix keeps the upper left 3x3: the fourth component of each row and the 7 set in m41 are
  // dropped.
  const TMatrix t = m.ToMatrix();
  EXPECT_EQ(t.Row(1), TVector(0, 1, 5));
  EXPECT_EQ(t.m31, 1);
  const TMatrix d = TMatrix::Create(2, 0, 0, 0, 4, 0, 0, 0, 8);
  EXPECT_EQ(d.Inverse(), TMatrix::Create(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f));
  EXPECT_EQ(TMatrix().Inverse(), TMatrix::Identity());
  EXPECT_FLOAT_EQ(d.Determinant(), 64);
  // The product depends on the order: a * b has the first row (1 + 2*3, 2, 0) = (7, 2, 0), whereas
  // b * a would start with (1, 2, 0).
  const TMatrix a = TMatrix::Create(1, 2, 0, 0, 1, 0, 0, 0, 1), b = TMatrix::Create(1, 0, 0, 3, 1, 0, 0, 0, 1);
  EXPECT_EQ(a * b, TMatrix::Create(7, 2, 0, 3, 1, 0, 0, 0, 1));
}

// -------------------------------------------------------------------------------- points, vectors

TEST(Types3DVector, PointAndVectorOperations)
{
  EXPECT_EQ(TPoint3D(1, 0, 0).CrossProduct(TPoint3D(0, 1, 0)), TPoint3D(0, 0, 1));
  EXPECT_FLOAT_EQ(TPoint3D(1, 2, 3).DotProduct(TPoint3D(4, -5, 6)), 12);
  EXPECT_FLOAT_EQ(TPoint3D(3, 4, 12).Length(), 13);
  EXPECT_EQ(TPoint3D(0, 0, 5).Normalize(), TPoint3D(0, 0, 1));
  EXPECT_EQ(TPoint3D(0, 0, 0).Normalize(), TPoint3D(0, 0, 0));  // no NaN
  EXPECT_FLOAT_EQ(TPoint3D(1, 1, 1).Distance(TPoint3D(4, 5, 1)), 5);
  // Length over all four components.
  EXPECT_FLOAT_EQ(TVector3D(1, 2, 2, 4).Length(), 5);
  EXPECT_EQ(TVector3D(0, 0, 0, 0).Normalize(), TVector3D(0, 0, 0, 0));
  // The homogeneous point: divided by W unless |W| <= 0.0001.
  EXPECT_EQ(TVector3D(2, 4, 6, 2).ToPoint3D(), TPoint3D(1, 2, 3));
  // 0.0001 itself still counts as too small, so the coordinates come back undivided; dividing
  // would turn 2 into about 20000.
  EXPECT_EQ(static_cast<TPoint3D>(TVector3D(2, 4, 6, 0.0001f)), TPoint3D(2, 4, 6));
  EXPECT_EQ(static_cast<TPoint3D>(TVector3D(2, 4, 6, -0.0001f)), TPoint3D(2, 4, 6));
  EXPECT_EQ(TVector3D(TPoint3D(1, 2, 3)).W, 1);
  EXPECT_THROW(TPoint3D()[3], EArgumentOutOfRangeException);
  EXPECT_EQ(TPointF(3, 4).Length(), 5);
}

// ----------------------------------------------------------------------------------- bounding box

TEST(Types3DBoundingBox, EmptinessUnionAndShape)
{
  struct Case {
    TBoundingBox box;
    bool empty;
  };
  // The six numbers are the minimum corner followed by the maximum corner. One flat or inverted
  // axis is enough to make the whole box empty.
  const Case cases[] = {
      {{0, 0, 0, 1, 1, 1}, false},
      {{0, 0, 0, 1, 0.0001f, 1}, true},    // flat within epsilon
      {{0, 0, 0, 1, 0.0002f, 1}, false},
      {{0, 0, 0, 1, 1, -1}, true},         // inverted
      {{}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.box.IsEmpty(), c.empty) << c.box.Bottom << " " << c.box.Far;
  const TBoundingBox a(0, 0, 0, 1, 1, 1), b(-1, 0.5f, 2, 0.5f, 3, 4);
  EXPECT_EQ(a.Union(b), TBoundingBox(-1, 0, 0, 1, 3, 4));
  // Each axis is put in order separately: X 1..0 and Y 5..2 are swapped, while Z 3..6 stays.
  EXPECT_EQ(TBoundingBox(1, 5, 3, 0, 2, 6).Normalize(), TBoundingBox(0, 2, 3, 1, 5, 6));
  EXPECT_EQ(a.Offset(TPoint3D(1, 2, 3)), TBoundingBox(1, 2, 3, 2, 3, 4));
  EXPECT_EQ(b.CenterPoint(), TPoint3D(-0.25f, 1.75f, 3));
  EXPECT_EQ(a.MinCorner(), TPoint3D(0, 0, 0));
  EXPECT_EQ(b.MaxCorner(), TPoint3D(0.5f, 3, 4));
  const TPoint3D pts[] = {{1, -2, 3}, {-1, 5, 0}, {0, 0, 7}};
  EXPECT_EQ(TBoundingBox::Create(pts), TBoundingBox(-1, -2, 0, 1, 5, 7));
  // No points give the default box, which counts as empty, so callers need no separate check
  // before the call.
  EXPECT_EQ(TBoundingBox::Create(std::span<const TPoint3D>()), TBoundingBox());
  EXPECT_TRUE(a.IntersectsWith(TBoundingBox(1, 1, 1, 2, 2, 2)));  // touching
  // X and Y overlap, but a covers Z 0..1 and b covers Z 2..4. A gap on one axis gives the default
  // box, not an inverted one.
  EXPECT_EQ(a.Intersect(b), TBoundingBox());  // apart along Z
  EXPECT_EQ(a.Intersect(TBoundingBox(0.5f, 0.5f, 0.5f, 2, 2, 2)), TBoundingBox(0.5f, 0.5f, 0.5f, 1, 1, 1));
}

TEST(Types3DBoundingBox, FitIntoScalesByTheLargestRatioAndCentres)
{
  float ratio = 0;
  const TBoundingBox box(10, 10, 10, 12, 14, 18);  // 2 x 4 x 8
  const TBoundingBox target(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
  // The size ratios are 2, 4 and 8. Dividing by the largest keeps the proportions and gives 0.25 x
  // 0.5 x 1 around the target's centre.
  EXPECT_EQ(box.FitInto(target, ratio), TBoundingBox(-0.125f, -0.25f, -0.5f, 0.125f, 0.25f, 0.5f));
  // The ratio is a divisor, source size over fitted size, so a value above 1 means the box shrank.
  EXPECT_EQ(ratio, 8);
  // A small box grows to fill the target.
  EXPECT_EQ(TBoundingBox(0, 0, 0, 0.5f, 0.25f, 0.25f).FitInto(target, ratio),
            TBoundingBox(-0.5f, -0.25f, -0.25f, 0.5f, 0.25f, 0.25f));
  EXPECT_EQ(ratio, 0.5f);
  // A point box: ratio 1, centred.
  EXPECT_EQ(TBoundingBox(3, 3, 3, 3, 3, 3).FitInto(target, ratio), TBoundingBox());
  // All three size ratios would be 0 here, so 1 is reported instead and a caller can still divide
  // by it.
  EXPECT_EQ(ratio, 1);
}

// ----------------------------------------------------------------------------------------- colours

TEST(Types3DColor, ByteOrderAndFloatConversion)
{
  // The integer reads as 0xAARRGGBB.
  const TAlphaColor c = 0x80336699;
  const TAlphaColorRec rec(c);
  EXPECT_EQ(rec.A, 0x80);
  EXPECT_EQ(rec.R, 0x33);
  EXPECT_EQ(rec.G, 0x66);
  EXPECT_EQ(rec.B, 0x99);
  EXPECT_EQ(TAlphaColor(rec), c);
  // Memory order of a 32-bit pixel: B, G, R, A.
  uint8_t bytes[4];
  // The copy shows the bytes as they lie in memory; B comes first because the integer is stored
  // little-endian. The record must have the same layout for pixels to be copied either way.
  std::memcpy(bytes, &c, 4);
  EXPECT_EQ(bytes[0], rec.B);
  EXPECT_EQ(bytes[3], rec.A);
  std::memcpy(bytes, &rec, 4);
  EXPECT_EQ(bytes[0], 0x99);
  EXPECT_EQ(bytes[2], 0x33);

  // Channels are divided by 255: 0x33 is 51, and 51 / 255 = 0.2.
  const TAlphaColorF f = TAlphaColorF::Create(TAlphaColor(0xFF336699));
  EXPECT_FLOAT_EQ(f.R, 0.2f);
  EXPECT_FLOAT_EQ(f.G, 0.4f);
  EXPECT_FLOAT_EQ(f.B, 0.6f);
  EXPECT_FLOAT_EQ(f.A, 1.0f);
  EXPECT_FLOAT_EQ(TAlphaColorF::Create(TAlphaColors::Lightgray).R, 0.82745098f);
  struct Case {
    TAlphaColorF in;
    TAlphaColor out;
  };
  // Channels are clamped to 0..1, scaled by 255 and rounded to nearest: 0.75 gives 191.25, so
  // 0xBF, and 0.25 gives 63.75, so 0x40. The row with alpha 0 keeps its colour, so nothing is
  // multiplied by alpha.
  const Case cases[] = {
      {{0.2f, 0.4f, 0.6f, 1}, 0xFF336699},
      {{1.5f, -1, 0, 1}, 0xFFFF0000},       // clamped
      {{0.5f, 0.1f, 0.9f, 0}, 0x00801AE5},  // 127.5 -> 128, 25.5000004 -> 26, 229.4999939 -> 229
      {{2.0f / 255, 0.75f, 0.25f, 0.5f}, 0x8002BF40},
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.in.ToAlphaColor(), k.out) << std::hex << k.out;
  // Every byte must survive the trip through float, or repeated conversion would make colours
  // drift.
  for (TAlphaColor v : {TAlphaColors::Black, TAlphaColors::Yellow, TAlphaColors::Cornflowerblue, 0x12345678u})
    EXPECT_EQ(TAlphaColorF::Create(v).ToAlphaColor(), v);
}

TEST(Types3DRect, ShapeAndFit)
{
  const TRectF r(1, 2, 5, 4);
  EXPECT_EQ(r.Width(), 4);
  EXPECT_EQ(r.Height(), 2);
  EXPECT_EQ(r.CenterPoint(), TPointF(3, 3));
  // The left and top edges belong to the rectangle and the right edge does not, so rectangles side
  // by side do not both claim a point on their shared edge.
  EXPECT_TRUE(r.Contains(TPointF(1, 2)));
  EXPECT_FALSE(r.Contains(TPointF(5, 3)));
  EXPECT_TRUE(TRectF(1, 1, 1, 5).IsEmpty());
  float ratio = 0;
  // The ratios are 4/2 = 2 and 2/2 = 1. The larger wins, and the resulting 2 x 1 rectangle is
  // centred vertically at 0.5..1.5.
  EXPECT_EQ(r.FitInto(TRectF(0, 0, 2, 2), ratio), TRectF(0, 0.5f, 2, 1.5f));
  EXPECT_EQ(ratio, 2);
  EXPECT_EQ(TRectF(5, 4, 1, 2).Normalize(), r);
}
