// Scalar helpers, quaternions, Euler angles and the 3x3 matrix.
#include <cmath>
#include <numbers>
#include <utility>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Utils.Math.h"
#include "lib/utils/Quelmar.Utils.Matrices.h"
#include "lib/utils/Quelmar.Utils.Quaternions.h"
#include "lib/utils/Quelmar.Utils.Vectors.h"
#include "platform/Exceptions.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
using Order = TUnifyInterpolatorOption;
constexpr Order kOrders[] = {Order::EulerXYZ, Order::EulerYXZ, Order::EulerZXY,
                             Order::EulerZYX, Order::EulerYZX, Order::EulerXZY};

void ExpectQuaternion(const TQuaternion& q, float x, float y, float z, float w, float tol = 1e-6f)
{
  EXPECT_NEAR(q.X, x, tol);
  EXPECT_NEAR(q.Y, y, tol);
  EXPECT_NEAR(q.Z, z, tol);
  EXPECT_NEAR(q.W, w, tol);
}

void ExpectMatrixNear(const TMatrix& a, const TMatrix& b, float tol)
{
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(a(r, c), b(r, c), tol) << "m" << r + 1 << c + 1;
}

// The rotation matrix of a quaternion as the key interpolators write it (the platform's formula).
TMatrix3D RotationOf(float x, float y, float z, float w) { return TQuaternion3D(x, y, z, w).ToMatrix3D(); }

} // namespace

// --------------------------------------------------------------------------------------- quaternions

TEST(Quaternions, FromMatrixBranches)
{
  // Branch 1 (trace): the identity.
  ExpectQuaternion(QuaternionFromMatrix(TMatrix3D::Identity()), 0, 0, 0, 1);
  // Branch 2: 180 degrees about X (m11 = 1, m22 = m33 = -1, trace -1).
  ExpectQuaternion(QuaternionFromMatrix(TMatrix3D::CreateRotationX(kPi)), 1, 0, 0, 0);
  // Branches 3 and 4: 180 degrees about Y and about Z.
  ExpectQuaternion(QuaternionFromMatrix(TMatrix3D::CreateRotationY(kPi)), 0, 1, 0, 0);
  ExpectQuaternion(QuaternionFromMatrix(TMatrix3D::CreateRotationZ(kPi)), 0, 0, 1, 0);
  // The off-diagonal differences are (m32 - m23, m13 - m31, m21 - m12): for a row-vector matrix the
  // conjugate of the platform's quaternion, in every branch.
  const float s = std::sin(0.6f), c = std::cos(0.6f);  // 1.2 rad about Z: trace branch
  ExpectQuaternion(QuaternionFromMatrix(RotationOf(0, 0, s, c)), 0, 0, -s, c);
  const float s2 = std::sin(170 * kPi / 360), c2 = std::cos(170 * kPi / 360);  // 170 degrees: diagonal branches
  ExpectQuaternion(QuaternionFromMatrix(RotationOf(s2, 0, 0, c2)), s2, 0, 0, -c2);
  ExpectQuaternion(QuaternionFromMatrix(RotationOf(0, s2, 0, c2)), 0, s2, 0, -c2);
  ExpectQuaternion(QuaternionFromMatrix(RotationOf(0, 0, s2, c2)), 0, 0, s2, -c2);
  // Normalised even from a scaled matrix.
  EXPECT_NEAR(QuaternionLength(QuaternionFromMatrix(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)))), 1, 1e-6f);
}

TEST(Quaternions, NormalizeLengthAndCopies)
{
  EXPECT_EQ(QuaternionNormalize({0, 0, 0, 0}), QuaternionIdentity());
  EXPECT_EQ(QuaternionNormalize({0, 0, 1e-31f, 0}), QuaternionIdentity());
  ExpectQuaternion(QuaternionNormalize({0, 3, 0, 4}), 0, 0.6f, 0, 0.8f);
  EXPECT_FLOAT_EQ(QuaternionLength({1, 2, 2, 4}), 5);
  const TQuaternion q{1, 2, 3, 4};
  EXPECT_EQ(QuaternionToVector3D(q), TVector3D(1, 2, 3, 4));
  EXPECT_EQ(Vector3DToQuaternion(TVector3D(1, 2, 3, 4)), q);
  EXPECT_EQ(QuaternionToQuaternion3D(q), TQuaternion3D(1, 2, 3, 4));
}

TEST(Quaternions, SlerpAsShared)
{
  // Two position keys with |dot| >= 1: the plain linear blend, the sign not applied.
  ExpectQuaternion(QuaternionSlerp(0.5f, {2, 0, 0, 1}, {-2, 0, 0, 1}), 0, 0, 0, 1);
  ExpectQuaternion(QuaternionSlerp(0, {2, 0, 0, 1}, {-2, 0, 0, 1}), 2, 0, 0, 1);
  ExpectQuaternion(QuaternionSlerp(0.25f, {1, 2, 3, 1}, {5, 6, 7, 1}), 2, 3, 4, 1);
  // The points are (X, Y, Z)/W: for W = 0 (|W| <= 0.0001) the components are used as they are.
  // Unit vectors 90 degrees apart blend along the arc.
  const float h = std::sqrt(0.5f);
  ExpectQuaternion(QuaternionSlerp(0.5f, {1, 0, 0, 0}, {0, 1, 0, 0}), h, h, 0, 0);
  ExpectQuaternion(QuaternionSlerp(0, {1, 0, 0, 0}, {0, 1, 0, 0}), 1, 0, 0, 0);
  ExpectQuaternion(QuaternionSlerp(1, {1, 0, 0, 0}, {0, 1, 0, 0}), 0, 1, 0, 0);
  // Opposite hemispheres: the first key enters negated.
  ExpectQuaternion(QuaternionSlerp(0.5f, {1, 0, 0, 0}, {-h, h, 0, 0}), -0.923880f, 0.382683f, 0, 0);
  // The result is not normalised: vectors of length 2 and their blend.
  const TQuaternion r = QuaternionSlerp(0.5f, {2, 0, 0, 0}, {0, 2, 0, 0});
  EXPECT_GT(QuaternionLength(r), 1.5f);
}

// ------------------------------------------------------------------------------------------- scalars

TEST(MathScalars, Table)
{
  EXPECT_FALSE(IsNearlyZeroEps(1e-9f, 0));
  EXPECT_TRUE(IsNearlyZeroEps(0, 0));
  EXPECT_TRUE(IsNearlyZeroEps(0.05f, 0.1f));
  EXPECT_FALSE(IsNearlyZeroEps(-0.1f, 0.1f));
  EXPECT_TRUE(IsNearlyZero(1e-8f));
  EXPECT_FALSE(IsNearlyZero(1e-7f));
  EXPECT_TRUE(Point3DIsNearlyZero(TPoint3D(0.01f, -0.01f, 0), 0.02f));
  EXPECT_FALSE(Point3DIsNearlyZero(TPoint3D(0, 0, 0.03f), 0.02f));
  EXPECT_TRUE(Vector3DIsNearlyZero(TVector3D(0, 0, 0, 1), false));
  EXPECT_FALSE(Vector3DIsNearlyZero(TVector3D(0, 0, 0, 1), true));
  EXPECT_EQ(ClampInt(5, 0, 3), 3);
  EXPECT_EQ(ClampInt(-2, 0, 3), 0);
  EXPECT_EQ(ClampInt(2, 5, 1), 1);  // AMin > AMax gives AMax
  EXPECT_FLOAT_EQ(Point3DLengthSquared(TPoint3D(1, 2, 3)), 14);
  EXPECT_FLOAT_EQ(Vector3DLengthSquared(TVector3D(1, 2, 3, 9)), 14);

  struct Wrap {
    float v, lo, hi, expected;
  };
  for (const Wrap& w : {Wrap{-30, 0, 360, 330}, Wrap{360, 0, 360, 0}, Wrap{725, 0, 360, 5}, Wrap{0.5f, -1, 1, 0.5f},
                        Wrap{-1.5f, -1, 1, 0.5f}, Wrap{7, 3, 3, 3} /* empty range: AMin */})
    EXPECT_FLOAT_EQ(WrapValue(w.v, w.lo, w.hi), w.expected) << w.v << " in " << w.lo << ".." << w.hi;

  struct Angle {
    float in, out;
  };
  for (const Angle& a : {Angle{540, 180}, Angle{-190, 170}, Angle{360, 0}, Angle{180, 180}, Angle{-180, -180},
                         Angle{190, -170}, Angle{-540, -180}, Angle{45, 45}})
    EXPECT_FLOAT_EQ(NormalizeAngle180(a.in), a.out) << a.in;

  struct Power {
    int v, base, expected;
  };
  for (const Power& p : {Power{100, 2, 128}, Power{64, 2, 64}, Power{1, 2, 1}, Power{256, 2, 256},
                         Power{1000, 10, 1000}, Power{1001, 10, 10000}, Power{243, 3, 243}, Power{0, 2, 1},
                         Power{-5, 2, 1}})
    EXPECT_EQ(CeilPowerOf(p.v, p.base), p.expected) << p.v << " base " << p.base;
  EXPECT_THROW(CeilPowerOf(10, 1), EArgumentOutOfRangeException);
  EXPECT_THROW(CeilPowerOf(10, 0), EArgumentOutOfRangeException);

  const TSize3D size = TSize3D::Create(1, 2, 3);
  EXPECT_EQ(size.ToVector3D(), TVector3D(1, 2, 3, 0));
  EXPECT_EQ(size.ToPoint3D(), TPoint3D(1, 2, 3));
  EXPECT_EQ(size.Data(2), 3);
  EXPECT_EQ(TSize3D::Create(7).Y(), 7);
}

// ------------------------------------------------------------------------------------------ matrices

TEST(MathMatrices, DecompositionAndBasis)
{
  const TMatrix3D rot = TMatrix3D::CreateRotationY(0.8f);
  const TMatrix3D m =
      TMatrix3D::CreateScaling(TPoint3D(2, 3, 4)) * rot * TMatrix3D::CreateTranslation(TPoint3D(5, 6, 7));
  EXPECT_EQ(GetMatrixTranslation(m), TPoint3D(5, 6, 7));
  const TPoint3D s = GetMatrixScale(m);
  EXPECT_NEAR(s.X, 2, 1e-6f);
  EXPECT_NEAR(s.Y, 3, 1e-6f);
  EXPECT_NEAR(s.Z, 4, 1e-6f);
  const TQuaternion3D q = GetMatrixRotation(m), e = TQuaternion3D::Create(rot);
  EXPECT_NEAR(std::fabs(q.X * e.X + q.Y * e.Y + q.Z * e.Z + q.W * e.W), 1, 1e-6f);
  // The scale takes the fourth column into account.
  TMatrix3D w = TMatrix3D::Identity();
  w.m14 = 1;
  EXPECT_NEAR(GetMatrixScale(w).X, std::sqrt(2.0f), 1e-6f);

  EXPECT_TRUE(MatrixIsZero(TMatrix3D()));
  TMatrix3D z;
  z.m32 = 0.0001f;
  EXPECT_TRUE(MatrixIsZero(z));
  z.m32 = 0.00011f;
  EXPECT_FALSE(MatrixIsZero(z));

  const TMatrix3D back = MatrixToMatrix3D(Matrix3DToMatrix(m));
  EXPECT_EQ(back.m41, 0);
  EXPECT_EQ(back.m44, 1);
  EXPECT_EQ(back.m22, m.m22);
  EXPECT_EQ(MatrixForwardVector(m), TPoint3D(-m.m13, -m.m23, -m.m33));

  // A view matrix: the camera at (0, 0, 5) looking at the origin with +Y up.
  const TMatrix3D view = TMatrix3D::CreateLookAtRH(TPoint3D(0, 0, 5), TPoint3D(), TPoint3D(0, 1, 0));
  TPoint3D pos, dir, up, right;
  CameraBasisFromViewMatrix(view, pos, dir, up, right);
  EXPECT_NEAR(pos.Z, 5, 1e-6f);
  EXPECT_NEAR(dir.Z, -1, 1e-6f);
  EXPECT_NEAR(up.Y, 1, 1e-6f);
  EXPECT_NEAR(right.X, -1, 1e-6f);  // up x dir
  EXPECT_NEAR(up.DotProduct(right), 0, 1e-6f);
  // A view whose second row is (near) zero takes (0, -1, 0) as up.
  TMatrix3D flat = TMatrix3D::Identity();
  flat.m21 = flat.m22 = flat.m23 = 0;
  CameraBasisFromViewMatrix(flat, pos, dir, up, right);
  EXPECT_NEAR(right.X, 1, 1e-6f);  // (0,-1,0) x (0,0,-1)
}

// -------------------------------------------------------------------------------------- Euler angles

TEST(MathEuler, ToMatrixFollowsTheYawPitchRollTableForEveryOrder)
{
  const TPoint3D angles(30, -50, 400);  // Z wraps to 40
  const float ax = 30 * kPi / 180, ay = 310 * kPi / 180, az = 40 * kPi / 180;
  struct Case {
    Order order;
    float yaw, pitch, roll;
  };
  const Case cases[] = {{Order::EulerXYZ, ax, ay, az}, {Order::EulerYXZ, ay, ax, az}, {Order::EulerZXY, az, ax, ay},
                        {Order::EulerZYX, az, ay, ax}, {Order::EulerYZX, ay, az, ax}, {Order::EulerXZY, ax, az, ay}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    ExpectMatrixNear(EulerToRotationMatrix(angles, c.order),
                     TMatrix3D::CreateRotationYawPitchRoll(c.yaw, c.pitch, c.roll).ToMatrix(), 2e-6f);
  }
  for (Order o : kOrders)
    ExpectMatrixNear(EulerToRotationMatrix(TPoint3D(), o), TMatrix::Identity(), 0);
}

TEST(MathEuler, FromMatrixPlacesTheRawAnglesByOrder)
{
  // A matrix whose raw triple is (t, u, v) = (0.3, 0.5, -0.7) rad: the transpose of Rz(v) Ry(t) Rx(u).
  const double t = 0.3, u = 0.5, v = -0.7;
  auto build = [](double t, double u, double v) {
    const double ct = std::cos(t), st = std::sin(t), cu = std::cos(u), su = std::sin(u), cv = std::cos(v),
                 sv = std::sin(v);
    // Column-convention R = Rz(v) Ry(t) Rx(u); the row-vector matrix is its transpose.
    const double R[3][3] = {{cv * ct, cv * st * su - sv * cu, cv * st * cu + sv * su},
                            {sv * ct, sv * st * su + cv * cu, sv * st * cu - cv * su},
                            {-st, ct * su, ct * cu}};
    return TMatrix::Create(float(R[0][0]), float(R[1][0]), float(R[2][0]), float(R[0][1]), float(R[1][1]),
                           float(R[2][1]), float(R[0][2]), float(R[1][2]), float(R[2][2]));
  };
  const TMatrix m = build(t, u, v);
  const float r0 = float(t * 180 / std::numbers::pi), r1 = float(u * 180 / std::numbers::pi),
              r2 = float(v * 180 / std::numbers::pi);
  struct Case {
    Order order;
    float x, y, z;
  };
  const Case cases[] = {{Order::EulerXYZ, r0, r1, r2}, {Order::EulerYXZ, r1, r0, r2}, {Order::EulerZXY, r2, r0, r1},
                        {Order::EulerZYX, r2, r1, r0}, {Order::EulerYZX, r1, r2, r0}, {Order::EulerXZY, r0, r2, r1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    const TPoint3D e = RotationMatrixToEuler(m, c.order);
    EXPECT_NEAR(e.X, c.x, 1e-4f);
    EXPECT_NEAR(e.Y, c.y, 1e-4f);
    EXPECT_NEAR(e.Z, c.z, 1e-4f);
  }
  for (Order o : kOrders)
    EXPECT_EQ(RotationMatrixToEuler(TMatrix::Identity(), o), TPoint3D(0, 0, 0));

  // The second candidate (pi - t) wins when its angles are smaller.
  const TPoint3D second = RotationMatrixToEuler(build(1.4, 3.0, 3.0), Order::EulerXYZ);
  EXPECT_NEAR(second.X, 180 - 1.4 * 180 / std::numbers::pi, 1e-3);
  EXPECT_NEAR(second.Y, (3.0 - std::numbers::pi) * 180 / std::numbers::pi, 1e-3);
  EXPECT_NEAR(second.Z, (3.0 - std::numbers::pi) * 180 / std::numbers::pi, 1e-3);
}

TEST(MathEuler, GimbalEdge)
{
  // m13 = -1 exactly: the first gimbal branch, 90 degrees in r1 and atan2(m21, m31) in r2.
  const float s = 0.5f, c = std::sqrt(3.0f) / 2;
  TMatrix m = TMatrix::Create(0, 0, -1, s, c, 0, c, -s, 0);
  const TPoint3D g = RotationMatrixToEuler(m, Order::EulerXYZ);
  EXPECT_EQ(g.X, 0);
  EXPECT_EQ(g.Y, 90);
  EXPECT_NEAR(g.Z, 30, 1e-4f);
  EXPECT_EQ(RotationMatrixToEuler(m, Order::EulerZYX).Z, 0);
  EXPECT_EQ(RotationMatrixToEuler(m, Order::EulerYXZ).X, 90);
  // m13 = +1 exactly: the second branch.
  m.m13 = 1;
  EXPECT_EQ(RotationMatrixToEuler(m, Order::EulerXYZ).Y, -90);
  // The next float above -1 takes the general branch: t1 = -asin(m13) in r0, and (0, 0) for the rest.
  m.m13 = std::nextafter(-1.0f, 0.0f);
  const TPoint3D n = RotationMatrixToEuler(m, Order::EulerXYZ);
  EXPECT_NEAR(n.X, -std::asin(double(m.m13)) * 180 / std::numbers::pi, 1e-4);
  EXPECT_LT(n.X, 90);
  EXPECT_EQ(n.Y, 0);
}

TEST(MathEuler, UnsupportedOrderAndRoundTrips)
{
  const Order bad = static_cast<Order>(6);
  for (auto call : {+[](Order o) { RotationMatrixToEuler(TMatrix::Identity(), o); },
                    +[](Order o) { EulerToRotationMatrix(TPoint3D(), o); },
                    +[](Order o) { Quaternion3DToEuler(TQuaternion3D(), o); },
                    +[](Order o) { EulerToQuaternion3D(TPoint3D(), o); }}) {
    try {
      call(bad);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "unknown or spheric rotation is not supported");
    }
  }
  // Quaternion forms go through the matrices.
  const TPoint3D angles(10, 20, 30);
  const TQuaternion3D q = EulerToQuaternion3D(angles, Order::EulerXYZ);
  ExpectMatrixNear(Quaternion3DToMatrix(q), EulerToRotationMatrix(angles, Order::EulerXYZ), 2e-6f);
  EXPECT_EQ(Quaternion3DToEuler(q, Order::EulerZXY), RotationMatrixToEuler(Quaternion3DToMatrix(q), Order::EulerZXY));
  const TQuaternion3D fromMatrix = MatrixToQuaternion3D(Quaternion3DToMatrix(q));
  EXPECT_NEAR(std::fabs(fromMatrix.X * q.X + fromMatrix.Y * q.Y + fromMatrix.Z * q.Z + fromMatrix.W * q.W), 1, 1e-6f);
}

// --------------------------------------------------------------------------------------------- TMat3

TEST(Mat3, ConstructionRotationInverseAndProductOrder)
{
  const TMat3 zero = TMat3::Create(0);
  EXPECT_EQ(zero, TMat3());
  const TMatrix3D z4 = zero.ToMatrix3D();
  EXPECT_EQ(z4.m44, 1);
  EXPECT_EQ(z4.m11, 0);
  EXPECT_EQ(z4.m41, 0);

  TMat3 m;
  m._Set(TPoint3D(0, 0, 1), kPi / 2);
  const std::pair<TPoint3D, TPoint3D> rows[] = {{m.ex, {0, 1, 0}}, {m.ey, {-1, 0, 0}}, {m.ez, {0, 0, 1}}};
  for (const auto& [row, e] : rows) {
    EXPECT_NEAR(row.X, e.X, 1e-7f);
    EXPECT_NEAR(row.Y, e.Y, 1e-7f);
    EXPECT_NEAR(row.Z, e.Z, 1e-7f);
  }
  const TPoint3D v = TPoint3D(1, 0, 0) * m;
  EXPECT_NEAR(v.Y, 1, 1e-7f);
  EXPECT_EQ(m * TPoint3D(1, 0, 0), v);

  // The inverse of a rotation is its transpose.
  TMat3 r;
  r._Set(TPoint3D(1, 2, 2) * (1.0f / 3), 0.9f);
  const TMat3 inv = r.Inverse();
  const TMat3 tr = TMat3::Create(r.Column0(), r.Column1(), r.Column2());
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(inv.GetAxisPtr(i)[k], tr.GetAxisPtr(i)[k], 1e-6f);
  EXPECT_EQ(TMat3::Create(2, 0, 0, 0, 4, 0, 0, 0, 8).Inverse(), TMat3::Create(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f));
  // Singular: the identity instead of infinities.
  EXPECT_EQ(TMat3::Create(0).Inverse(), TMat3::Identity());
  EXPECT_EQ(TMat3::Create(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(), TMat3::Identity());
  EXPECT_EQ(TMat3::Create(1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1).Inverse(), TMat3::Identity());

  // M times N has rows N.ex * M, ...: with N = diag(2, 1, 1) that is 2 * M.ex, M.ey, M.ez.
  const TMat3 n = TMat3::Create(2, 0, 0, 0, 1, 0, 0, 0, 1);
  const TMat3 mn = m * n;
  EXPECT_EQ(mn.ex, m.ex * 2);
  EXPECT_EQ(mn.ey, m.ey);
  EXPECT_EQ(mn.ez, m.ez);
  EXPECT_EQ((n * m).ex, TPoint3D(2 * m.ex.X, m.ex.Y, m.ex.Z));

  EXPECT_EQ((m + m).ex, m.ex * 2);
  EXPECT_EQ((m - m), TMat3::Create(0));
  EXPECT_EQ((n * 3.0f).ex, TPoint3D(6, 0, 0));
  const TMatrix platform = TMat3::Create(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(platform.m23, 6);
  EXPECT_EQ(TMat3(platform), TMat3::Create(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(TMat3::Create(1, 2, 3, 4, 5, 6, 7, 8, 9).Column1(), TPoint3D(2, 5, 8));

  TMat3 w = TMat3::Identity();
  w.GetAxisPtr(1) = TPoint3D(4, 5, 6);
  EXPECT_EQ(w.ey, TPoint3D(4, 5, 6));
  EXPECT_THROW(w.GetAxisPtr(3), EAssertionFailed);
  EXPECT_THROW(w.GetAxisPtr(-1), EAssertionFailed);
}

TEST(Vectors, Helpers)
{
  EXPECT_EQ(Point3DDelta(TPoint3D(1, 1, 1), TPoint3D(1, 1, 4)), TPoint3D(0, 0, 1));
  EXPECT_EQ(Point3DMin(TPoint3D(1, 5, -2), TPoint3D(3, 0, -2)), TPoint3D(1, 0, -2));
  EXPECT_EQ(Point3DMax(TPoint3D(1, 5, -2), TPoint3D(3, 0, -2)), TPoint3D(3, 5, -2));
  // NaN takes B's value.
  EXPECT_EQ(Point3DMin(TPoint3D(NAN, 0, 0), TPoint3D(7, 0, 0)).X, 7);
  EXPECT_EQ(Point3DMax(TPoint3D(NAN, 0, 0), TPoint3D(7, 0, 0)).X, 7);
  EXPECT_EQ(Point3DAbs(TPoint3D(-1, 2, -3)), TPoint3D(1, 2, 3));
  EXPECT_EQ(VectorToPoint3D(TVector(1, 2, 3)), TPoint3D(1, 2, 3));
  EXPECT_FLOAT_EQ(Point3DLength(TPoint3D(2, 3, 6)), 7);
  EXPECT_EQ(Point3DNormalize(TPoint3D()), TPoint3D());
}
