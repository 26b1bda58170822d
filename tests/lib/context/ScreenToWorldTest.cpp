// Screen to world: the picking ray from the context, walked as far as its origin's length over all
// four components (the homogeneous W included), as the viewport expects.
#include <cmath>

#include <gtest/gtest.h>

#include "GLTestSupport.h"

namespace {

class ScreenToWorld : public gltest::GLTest {
protected:
  void SetUp() override
  {
    gltest::GLTest::SetUp();
    if (HasFatalFailure())
      return;
    Texture = gltest::MakeTargetTexture(64, 32);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    GL = static_cast<TCustomContextOpenGL*>(Context.get());
  }
  void TearDown() override
  {
    Context.reset();
    gltest::GLTest::TearDown();
  }

  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TCustomContextOpenGL* GL = nullptr;
};

} // namespace

TEST_F(ScreenToWorld, WalksTheRayByTheFourComponentLengthOfItsOrigin)
{
  struct Case {
    float X, Y;
    TProjection Projection;
  } cases[] = {
      {0, 0, TProjection::Screen},    {3, 4, TProjection::Screen},  {-2.5f, 7, TProjection::Screen},
      {32, 16, TProjection::Camera},  {0, 0, TProjection::Camera},  {60, 5, TProjection::Camera},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y) + (c.Projection == TProjection::Screen ? " screen" : " camera"));
    TVector3D p, d;
    GL->Pick(c.X, c.Y, c.Projection, p, d);
    // The ray's origin is a point (W = 1), so W adds one to the squared length.
    ASSERT_EQ(p.W, 1.0f);
    const double length = std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z + double(p.W) * p.W);
    const TPoint3D world = GL->ScreenToWorld(TPointF(c.X, c.Y), c.Projection);
    const double tolerance = 1e-5 * (1 + length);
    EXPECT_NEAR(world.X, p.X + d.X * length, tolerance);
    EXPECT_NEAR(world.Y, p.Y + d.Y * length, tolerance);
    EXPECT_NEAR(world.Z, p.Z + d.Z * length, tolerance);
    // A length over three components only would land elsewhere along the ray.
    const double shortLength = std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z);
    EXPECT_GT(std::fabs((p.Z + d.Z * length) - (p.Z + d.Z * shortLength)) +
                  std::fabs((p.X + d.X * length) - (p.X + d.X * shortLength)),
              1e-3);
  }
}
