// Render state of the context: blending per draw buffer, context states, stencil, clears and
// clip planes, checked against what GL reports.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"

namespace {

// Sets state through the context's methods, then asks GL for the same state, so both the context's
// record and the driver's are compared. The fixture gives each test a 4x4 target texture, a
// context with a depth-stencil buffer and an open scene; PixelAt needs that scene, because it
// reads the bound framebuffer. GL state and globals such as MaxDrawBuffers and
// ContextErrorCallback outlive a test, which is why several tests end by putting values back.
class RenderState : public gltest::GLTest {
protected:
  void SetUp() override
  {
    gltest::GLTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // setup would go on with no GL context.
    if (HasFatalFailure())
      return;
    Texture = gltest::MakeTargetTexture(4, 4);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    // A non-owning view of Context, which dangles once Context is reset.
    GL = static_cast<TCustomContextOpenGL*>(Context.get());
    ASSERT_TRUE(GL->BeginSceneRendering());
  }
  void TearDown() override
  {
    // GL is still null when SetUp stopped early, and the count is zero when the scene never began;
    // neither case has a scene to end.
    if (GL != nullptr && GL->BeginSceneCount() > 0)
      GL->EndSceneRendering();
    // The context goes before the base TearDown, so GL errors raised while it is destroyed are
    // drained too.
    Context.reset();
    gltest::GLTest::TearDown();
  }

  static GLint Integer(GLenum name)
  {
    // A failed query leaves the variable unwritten, so it reads as 0 rather than as garbage.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }
  static GLint IntegerAt(GLenum name, GLuint index)
  {
    GLint value = 0;
    glGetIntegeri_v(name, index, &value);
    return value;
  }
  TAlphaColor PixelAt(int x, int y)
  {
    TAlphaColor pixel = 0;
    // The bytes arrive as B, G, R, A, which a little-endian machine reads as 0xAARRGGBB: opaque
    // red is 0xFFFF0000. Row 0 is the bottom row in GL.
    glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
  }

  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TCustomContextOpenGL* GL = nullptr;
};

TEST_F(RenderState, BlendingByIndex)
{
  // The test works on draw buffer 1, which exists only from a count of 2 up.
  ASSERT_GE(MaxDrawBuffers, 2);
  const TBlendSetting fmx = TBlendSetting::CreateForFMX();
  GL->SetBlendingByIndex(1, fmx);
  EXPECT_TRUE(glIsEnabledi(GL_BLEND, 1));
  EXPECT_EQ(IntegerAt(GL_BLEND_SRC_RGB, 1), GL_ONE);
  EXPECT_EQ(IntegerAt(GL_BLEND_DST_RGB, 1), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(IntegerAt(GL_BLEND_EQUATION_ALPHA, 1), GL_FUNC_ADD);
  EXPECT_EQ(GL->GetBlendingByIndex(1), fmx);

  GL->SetBlendingByIndex(1, TBlendSetting::Create(false));
  EXPECT_FALSE(glIsEnabledi(GL_BLEND, 1));

  // At or above the draw-buffer count a disabled setting is stored, without GL calls.
  const auto last = static_cast<uint32_t>(MaxDrawBuffers);
  GL->SetBlendingByIndex(last, fmx);
  EXPECT_EQ(GL->GetBlendingByIndex(last), TBlendSetting::Create(false));
  if (last < 32) {
    EXPECT_EQ(GL->GetBlendings()[last], TBlendSetting::Create(false));
  }
  GL->SetBlendingByIndex(40, fmx); // beyond the table: nothing stored anywhere
  // GL answers an indexed call beyond its draw buffers with an error, so an empty queue shows that
  // neither large index reached it.
  EXPECT_EQ(DrainGLErrors(), 0u);
}

TEST_F(RenderState, GlobalBlendingReadsTheDefaultAndStoresEntryZero)
{
  const TBlendSetting value =
      TBlendSetting::Create(true, TBlendEquationFunc::befSubtract, TBlendFactor::bfSrcAlpha, TBlendFactor::bfOne);
  GL->SetGlobalBlending(value);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
  EXPECT_EQ(Integer(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
  // Setter and getter are no pair: the getter gives the default blending, while the value just set
  // is found in entry 0.
  EXPECT_EQ(GL->GetGlobalBlending(), TCustomContextOpenGL::GetDefaultBlending());
  EXPECT_EQ(GL->GetBlendings()[0], value);

  GL->DisableBlendingBuffers();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  for (GLint i = 0; i < MaxDrawBuffers; ++i)
    EXPECT_FALSE(glIsEnabledi(GL_BLEND, i)) << i;
  GL->EnableBlendingBuffers();
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // Enabling the buffers replaced the subtract setting in entry 0 with the plain enabled one.
  EXPECT_EQ(GL->GetBlendingByIndex(0), TBlendSetting::Create(true));
  GL->DisableBlendingBuffers();
}

TEST_F(RenderState, BlendLoopsStayInsideTheTableWhateverTheDriverReports)
{
  const int32_t saved = MaxDrawBuffers;
  // This overwrites the global count, so the checks up to the restore must not return early;
  // EXPECT carries on after a failure where ASSERT would leave 40 behind.
  MaxDrawBuffers = 40;
  GL->EnableBlendingBuffers();
  GL->DisableBlendingBuffers();
  // Index 35 is below the raised count of 40, so a check against the count alone would let it
  // through. It must still read back as disabled.
  GL->SetBlendingByIndex(35, TBlendSetting::Create());
  EXPECT_EQ(GL->GetBlendingByIndex(35), TBlendSetting::Create(false));
  MaxDrawBuffers = saved;
  gltest::ClearGLErrors(); // the real driver rejects the buffers it does not have
  GL->DisableBlendingBuffers();
}

TEST_F(RenderState, ContextStatesSetGL)
{
  struct Case {
    TContextState State;
    GLenum Cap;
    bool Enabled;
  };
  // Each On row stands right before its Off row, so an Off that did nothing would find the
  // capability still enabled and fail.
  const Case cases[] = {
      {TContextState::csZTestOn, GL_DEPTH_TEST, true},     {TContextState::csZTestOff, GL_DEPTH_TEST, false},
      {TContextState::csAlphaBlendOn, GL_BLEND, true},     {TContextState::csAlphaBlendOff, GL_BLEND, false},
      {TContextState::csStencilOn, GL_STENCIL_TEST, true}, {TContextState::csStencilOff, GL_STENCIL_TEST, false},
      {TContextState::csScissorOn, GL_SCISSOR_TEST, true}, {TContextState::csScissorOff, GL_SCISSOR_TEST, false},
      {TContextState::csAllFace, GL_CULL_FACE, false},
  };
  for (const Case& c : cases) {
    Context->SetContextState(c.State);
    EXPECT_EQ(glIsEnabled(c.Cap) == GL_TRUE, c.Enabled) << static_cast<int>(c.State);
    EXPECT_TRUE(Context->GetCurrentState(c.State));
  }
  // The loop left the depth test off; turning it on must also select the less-or-equal comparison.
  Context->SetContextState(TContextState::csZTestOn);
  EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);

  // Front-face culling state culls back faces with clockwise front faces, and the back-face one
  // culls front faces.
  Context->SetContextState(TContextState::csFrontFace);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CW);
  EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK);
  Context->SetContextState(TContextState::csBackFace);
  EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_FRONT);
  EXPECT_FALSE(Context->GetCurrentState(TContextState::csFrontFace));

  // The colour mask query writes four booleans, so the array needs four; the depth mask query
  // below fills only the first.
  GLboolean mask[4] = {};
  Context->SetContextState(TContextState::csColorWriteOff);
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_FALSE(mask[0]);
  // Write masks also limit glClear, so one left off would spoil clears in later tests.
  Context->SetContextState(TContextState::csColorWriteOn);
  Context->SetContextState(TContextState::csZWriteOff);
  glGetBooleanv(GL_DEPTH_WRITEMASK, mask);
  EXPECT_FALSE(mask[0]);
  Context->SetContextState(TContextState::csZWriteOn);
  Context->SetContextState(TContextState::csAllFace);
}

TEST_F(RenderState, APendingErrorFailsTheStateChangeThroughTheCallback)
{
  std::string seen;
  ContextErrorCallback = [&](const void*, int32_t, const std::string& line) { seen = line; };
  // An invalid capability leaves GL_INVALID_ENUM (0x0500, decimal 1280) pending. The state change
  // that follows is valid itself but finds this error and reports it under its own name.
  glEnable(0xFFFF);
  try {
    Context->SetContextState(TContextState::csZTestOff);
    ADD_FAILURE() << "no exception";
  } catch (const EContext3DException& e) {
    EXPECT_STREQ(e.what(), "error in context method \"DoSetContextState\" (error = 1280)");
  }
  // The callback refers to the local string, so it must be gone before the test returns.
  ContextErrorCallback = nullptr;
  EXPECT_EQ(seen, "[Context Exception]: error in context method \"DoSetContextState\" (error = 1280)");
}

TEST_F(RenderState, StencilOperationsAndFunctions)
{
  Context->SetStencilOp(TStencilOp::Keep, TStencilOp::Replace, TStencilOp::Invert);
  EXPECT_EQ(Integer(GL_STENCIL_FAIL), GL_KEEP);
  EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_FAIL), GL_REPLACE);
  EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);
  Context->SetStencilFunc(TStencilFunc::NotEqual, 3, 0xFF);
  EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_NOTEQUAL);
  EXPECT_EQ(Integer(GL_STENCIL_REF), 3);

  GL->SetTwoSidedRendering(TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::IncreaseWrap, TStencilOpEx::Keep,
                           TStencilOpEx::Keep, TStencilOpEx::DecreaseWrap, 0xFF, 0x0F);
  EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST_TWO_SIDE_EXT));
  EXPECT_EQ(DrainGLErrors(), 0u);
  // Reset directly in GL: a narrowed stencil write mask would also restrict later stencil clears.
  glDisable(GL_STENCIL_TEST_TWO_SIDE_EXT);
  glStencilMask(0xFFFFFFFF);

  GL->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, 2.0f, 1.0f);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  GL->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  GL->SetSmoothMode(TSmoothSetting{TSmoothTargets{TSmoothTarget::stLines}});
  EXPECT_TRUE(glIsEnabled(GL_LINE_SMOOTH));
  EXPECT_FALSE(glIsEnabled(GL_POINT_SMOOTH));
  GL->SetSmoothMode(TSmoothSetting{});
  EXPECT_EQ(GL->SmoothTargets(), TSmoothTargets{});
}

TEST_F(RenderState, ClearsTheDepthOnlyWithADepthBufferAndRestoresTheWriteMask)
{
  // With depth writes off and a clear value of 1.0, a later reading of 0.25 can come only from
  // Clear, and the mask must be off again afterwards.
  glDepthMask(GL_FALSE);
  glClearDepth(1.0);
  Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFFFF0000, 0.25f, 0);
  GLfloat depth = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_FLOAT_EQ(depth, 0.25f);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_FALSE(mask);
  EXPECT_EQ(PixelAt(0, 0), 0xFFFF0000u);
  glDepthMask(GL_TRUE);

  // A context without a depth-stencil buffer clears the colour only.
  auto texture = gltest::MakeTargetTexture(2, 2);
  auto plain = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
  auto* gl = static_cast<TCustomContextOpenGL*>(plain.get());
  // This scene nests in the fixture's, and PixelAt now reads the 2x2 texture.
  ASSERT_TRUE(gl->BeginSceneRendering());
  // 1.0 serves as a marker: had either clear below touched the depth, 0.5 would be read instead.
  glClearDepth(1.0);
  plain->Clear({TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil}, 0xFF00FF00, 0.5f, 1);
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_FLOAT_EQ(depth, 1.0f);
  EXPECT_EQ(PixelAt(1, 1), 0xFF00FF00u);
  gl->ClearEx({TRenderTarget::Color_0, TRenderTarget::Depth}, 0xFF0000FF, 0.5f, 0);
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_FLOAT_EQ(depth, 1.0f);
  EXPECT_EQ(PixelAt(1, 1), 0xFF0000FFu);
  // TearDown ends only the fixture's scene, so this one is closed here, before its context is
  // destroyed.
  gl->EndSceneRendering();
}

TEST_F(RenderState, ClipPlaneIndicesAreClamped)
{
  const TPlaneF plane = TPlaneF::Create(TPoint3D(0, 1, 0), 2.5f);
  // Valid indices run from 0 to 7, so 9 lands on 7 and -3 on 0.
  GL->ActivateClipPlane(9, plane);
  EXPECT_TRUE(GL->IsClippingPlaneActive(7));
  EXPECT_EQ(GL->GetClippingPlane(7)->Plane, plane);
  GL->ActivateClipPlane(-3, plane);
  EXPECT_TRUE(GL->IsClippingPlaneActive(0));
  GL->DeactivateClipPlane(-1);
  // Queries clamp as well: -3 looks at plane 0, which the call with -1 has just switched off.
  EXPECT_FALSE(GL->IsClippingPlaneActive(-3));
  EXPECT_EQ(GL->GetClippingPlane(0)->Plane, TPlaneF{});
  EXPECT_FALSE(GL->IsClippingPlaneActive(3));
}

TEST_F(RenderState, PointSpritesAndBarriersLeaveNoError)
{
  GL->SetPointSprites(true);
  EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE));
  EXPECT_EQ(Integer(GL_POINT_SPRITE_COORD_ORIGIN), GL_UPPER_LEFT);
  GL->SetPointSprites(false);
  GL->SetMemoryBarrierBit();
  GL->FetchMemoryBarrierBit();
  const float red[4] = {1, 0, 0, 1};
  GL->ClearBufferFloat(0, red);
  EXPECT_EQ(PixelAt(2, 2), 0xFFFF0000u);
  glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
  // The barrier calls leave no state to query, so the empty error queue is their check.
  EXPECT_EQ(DrainGLErrors(), 0u);
}

} // namespace
