// Scenes: nesting under the canvas lock, failed and failing begins, the framebuffer and pass
// stacks, and the read-back of a finished frame.
#include <algorithm>
#include <array>
#include <cstring>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Canvas.h"
#include "platform/Log.h"

namespace {

using gltest::GLTest;

// Counts the begin-scene and end-scene operations, and can refuse to begin.
class TCountingContext : public TContextOpenGLWindows {
public:
  int BeginOps = 0;
  int EndOps = 0;
  bool Allow = true;
  bool CanBeginScene() override
  {
    ++BeginOps;
    return Allow;
  }

protected:
  void DoEndScene() override
  {
    ++EndOps;
    TContextOpenGLWindows::DoEndScene();
  }
};

std::unique_ptr<TCountingContext> MakeCountingContext(TTexture* ATexture, bool ADepthStencil = true)
{
  auto context = std::make_unique<TCountingContext>();
  context->InitFromTexture(ATexture, TMultisample::None, ADepthStencil);
  return context;
}

TEST_F(GLTest, NestedScenesRunTheBeginAndEndOperationsOnceWithTheLockBalanced)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto context = MakeCountingContext(texture.get());
  const int32_t depth = TCanvas::LockDepth();

  ASSERT_TRUE(context->BeginSceneRendering());
  ASSERT_TRUE(context->BeginSceneRendering());
  EXPECT_EQ(context->BeginOps, 1);
  EXPECT_EQ(context->BeginSceneCount(), 2);
  EXPECT_EQ(TCanvas::LockDepth(), depth + 2);
  // The begin bound the default framebuffer itself, since nothing else was bound.
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), context->DefaultFrameBuf());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 4);
  EXPECT_EQ(viewport[3], 4);

  context->EndSceneRendering();
  EXPECT_EQ(context->EndOps, 0);
  context->EndSceneRendering();
  EXPECT_EQ(context->EndOps, 1);
  EXPECT_EQ(context->BeginSceneCount(), 0);
  EXPECT_EQ(TCanvas::LockDepth(), depth);
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr);
}

TEST_F(GLTest, AFailedBeginTakesNothingAndChangesNothing)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto first = MakeCountingContext(texture.get());
  auto second = MakeCountingContext(texture.get());
  auto refusing = MakeCountingContext(texture.get());
  refusing->Allow = false;

  // Two open scenes make the next begin push the context states.
  ASSERT_TRUE(first->BeginSceneRendering());
  ASSERT_TRUE(second->BeginSceneRendering());
  const int32_t lockDepth = TCanvas::LockDepth();
  const int32_t openScenes = TContext3D::GlobalBeginSceneCount();
  GLint before[4] = {};
  glGetIntegerv(GL_VIEWPORT, before);

  EXPECT_FALSE(refusing->BeginSceneRendering());
  EXPECT_EQ(refusing->BeginOps, 1);
  EXPECT_EQ(refusing->BeginSceneCount(), 0);
  EXPECT_EQ(TCanvas::LockDepth(), lockDepth);
  EXPECT_EQ(refusing->ContextStatesDepth(), 0);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), openScenes);
  GLint after[4] = {};
  glGetIntegerv(GL_VIEWPORT, after);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);

  // A successful begin at the same point pushes, and its end pops again.
  refusing->Allow = true;
  ASSERT_TRUE(refusing->BeginSceneRendering());
  EXPECT_EQ(refusing->ContextStatesDepth(), 1);
  refusing->EndSceneRendering();
  EXPECT_EQ(refusing->ContextStatesDepth(), 0);

  second->EndSceneRendering();
  first->EndSceneRendering();
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), openScenes - 2);
}

// A context rendering inside other scenes (a shadow map, a pass) gives back the states the scene
// around it had set, and each context pops only what it pushed, whatever order the ends come in.
TEST_F(GLTest, NestedScenesRestoreTheOuterStatesFromTheirOwnStacks)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto outer = MakeCountingContext(texture.get());
  auto middle = MakeCountingContext(texture.get());
  auto shadowA = MakeCountingContext(texture.get());
  auto shadowB = MakeCountingContext(texture.get());
  const auto depthMask = [] {
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    return mask == GL_TRUE;
  };

  ASSERT_TRUE(outer->BeginSceneRendering());
  ASSERT_TRUE(middle->BeginSceneRendering());
  middle->SetContextState(TContextState::csZWriteOff);
  ASSERT_FALSE(depthMask());

  // A nested scene gives back the states it found.
  ASSERT_TRUE(shadowA->BeginSceneRendering());
  shadowA->SetContextState(TContextState::csZWriteOn);
  ASSERT_TRUE(depthMask());
  EXPECT_EQ(shadowA->ContextStatesDepth(), 1);
  EXPECT_EQ(middle->ContextStatesDepth(), 0);
  shadowA->EndSceneRendering();
  EXPECT_EQ(shadowA->ContextStatesDepth(), 0);
  EXPECT_FALSE(depthMask());
  EXPECT_TRUE(middle->GetCurrentState(TContextState::csZWriteOff));

  // Two nested scenes ending out of order each pop their own entry, never the other's.
  ASSERT_TRUE(shadowA->BeginSceneRendering());
  ASSERT_TRUE(shadowB->BeginSceneRendering());
  EXPECT_EQ(shadowA->ContextStatesDepth(), 1);
  EXPECT_EQ(shadowB->ContextStatesDepth(), 1);
  shadowA->EndSceneRendering();
  EXPECT_EQ(shadowA->ContextStatesDepth(), 0);
  EXPECT_EQ(shadowB->ContextStatesDepth(), 1);
  shadowB->EndSceneRendering();
  EXPECT_EQ(shadowB->ContextStatesDepth(), 0);
  EXPECT_FALSE(depthMask());

  middle->SetContextState(TContextState::csZWriteOn);
  middle->EndSceneRendering();
  outer->EndSceneRendering();
  EXPECT_TRUE(depthMask());
}

TEST_F(GLTest, AGLErrorAtBeginIsReportedAndReleasesTheLock)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto context = MakeCountingContext(texture.get());
  std::string seen;
  ContextErrorCallback = [&](const void* sender, int32_t kind, const std::string& line) {
    EXPECT_EQ(sender, context.get());
    EXPECT_EQ(kind, 0);
    seen = line;
  };
  TLogCapture log;
  const int32_t depth = TCanvas::LockDepth();
  glEnable(0xFFFF); // leaves GL_INVALID_ENUM pending
  try {
    context->BeginSceneRendering();
    ADD_FAILURE() << "no exception";
  } catch (const EContext3DException& e) {
    EXPECT_STREQ(e.what(), "cannot begin rendering scene for TContextOpenGLWindows: 1280");
    EXPECT_EQ(seen, "[Context Exception]: cannot begin rendering scene for TContextOpenGLWindows: 1280");
  }
  ContextErrorCallback = nullptr;
  EXPECT_EQ(log.Lines(), std::vector<std::string>{seen});
  EXPECT_EQ(TCanvas::LockDepth(), depth);
  EXPECT_EQ(context->BeginSceneCount(), 0);
  // The context still works afterwards.
  ASSERT_TRUE(context->BeginSceneRendering());
  context->EndSceneRendering();
  EXPECT_EQ(TCanvas::LockDepth(), depth);
}

TEST_F(GLTest, AGLErrorAtEndStillClosesTheScene)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto context = MakeCountingContext(texture.get());
  const int32_t depth = TCanvas::LockDepth();
  const int32_t openScenes = TContext3D::GlobalBeginSceneCount();
  ASSERT_TRUE(context->BeginSceneRendering());
  glEnable(0xFFFF);
  EXPECT_THROW(context->EndSceneRendering(), EContext3DException);
  EXPECT_EQ(context->BeginSceneCount(), 0);
  EXPECT_EQ(TCanvas::LockDepth(), depth);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), openScenes);
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr);
  ASSERT_TRUE(context->BeginSceneRendering());
  EXPECT_EQ(context->BeginOps, 2);
  context->EndSceneRendering();
}

TEST_F(GLTest, ABoundPassFramebufferIsKeptByTheScene)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  auto passTexture = gltest::MakeTargetTexture(8, 2);
  auto context = MakeCountingContext(texture.get());
  TFrameBufferObject passBuffer(context.get(), false, TMultisample::None);
  passBuffer.AttachTexture(context.get(), passTexture.get(), TRenderTarget::Color_0);

  passBuffer.Bind(context.get());
  EXPECT_EQ(context->GetCurrentTexture(), passTexture.get());
  ASSERT_TRUE(context->BeginSceneRendering());
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), &passBuffer);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 8); // the viewport follows the texture being rendered to
  EXPECT_EQ(viewport[3], 2);
  context->EndSceneRendering();
  EXPECT_EQ(context->GetCurrentlyBoundBuffer(), &passBuffer);
  passBuffer.Unbind(context.get());
  EXPECT_EQ(context->GetCurrentTexture(), texture.get());
}

TEST_F(GLTest, PassStackAndIntermediatePasses)
{
  auto texture = gltest::MakeTargetTexture(2, 2);
  auto context = MakeCountingContext(texture.get());
  auto* a = reinterpret_cast<TRenderPass*>(0x10);
  auto* b = reinterpret_cast<TRenderPass*>(0x20);
  context->BeginRenderPass(a);
  context->BeginRenderPass(b);
  EXPECT_EQ(context->GetCurrentRenderPass(), b);
  context->EndRenderPass();
  EXPECT_EQ(context->GetCurrentRenderPass(), a);
  context->ResetRenderPasses();
  EXPECT_EQ(context->GetCurrentRenderPass(), nullptr);
  context->EndRenderPass();
  EXPECT_THROW(context->EndRenderPass(), EListError);
  context->AddIntermediatePass(a);
  context->AddIntermediatePass(a);
  EXPECT_EQ(context->IntermediatePasses().size(), 1u);
}

// A 2x2 frame with four different pixels, written straight into the target texture.
void FillFrame(TTexture& ATexture)
{
  // GL rows bottom-up: row 0 holds p00 and p01, row 1 holds p10 and p11; bytes B, G, R, A.
  const uint8_t texels[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture.Handle()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_BGRA, GL_UNSIGNED_BYTE, texels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(GLTest, ReadBackFlipsTheRows)
{
  auto texture = gltest::MakeTargetTexture(2, 2);
  auto context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, true);
  FillFrame(*texture);

  std::array<uint8_t, 16> bits{};
  context->CopyToBits(bits.data(), 8, TRect(0, 0, 2, 2));
  // GL row 1 is the destination's first row, GL row 0 its last.
  const std::array<uint8_t, 16> expected = {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(bits, expected);

  TBitmap bitmap(2, 2);
  context->CopyToBitmap(&bitmap, TRect(0, 0, 2, 2));
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF090807u);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0xFF060504u);

  // Padded rows: the padding stays untouched, both for a pitch of whole pixels (packed straight
  // into the destination) and for one the driver cannot pack into (copied row by row).
  std::array<uint8_t, 20> wide;
  wide.fill(0xEE);
  context->CopyToBits(wide.data(), 12, TRect(0, 0, 2, 2));
  const std::array<uint8_t, 20> expectedWide = {7, 8, 9, 255, 10, 11, 12, 255, 0xEE, 0xEE, 0xEE, 0xEE,
                                                1, 2, 3, 255, 4,  5,  6,  255};
  EXPECT_EQ(wide, expectedWide);
  std::array<uint8_t, 19> padded;
  padded.fill(0xEE);
  context->CopyToBits(padded.data(), 11, TRect(0, 0, 2, 2));
  const std::array<uint8_t, 19> expectedPadded = {7, 8, 9, 255, 10, 11, 12, 255, 0xEE, 0xEE, 0xEE,
                                                  1, 2, 3, 255, 4,  5,  6,  255};
  EXPECT_EQ(padded, expectedPadded);
}

TEST_F(GLTest, ReadBackThatCannotBeDoneRaisesAndLeavesTheDestination)
{
  auto texture = gltest::MakeTargetTexture(2, 2);
  auto context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
  FillFrame(*texture);
  std::array<uint8_t, 16> bits;
  bits.fill(0xAB);
  const auto untouched = [&bits] { return std::all_of(bits.begin(), bits.end(), [](uint8_t b) { return b == 0xAB; }); };

  // Sizes that do not match: the silent kind of exception, still an exception for the caller.
  struct Case {
    int32_t Pitch;
    TRect Rect;
    std::string Message;
  } cases[] = {
      {8, TRect(0, 0, 1, 2), "context default framebuffer size is not equal to destination render size: width=2<>1, height=2<>2"},
      // A pitch too small for a row would write past the destination's rows.
      {4, TRect(0, 0, 2, 2), "destination pitch 4 is smaller than a row of 8 bytes"},
  };
  for (const Case& c : cases) {
    TLogCapture log;
    EXPECT_EQ(qvtest::MessageOf<EAbort>([&] { context->CopyToBits(bits.data(), c.Pitch, c.Rect); }), c.Message);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"TCustomContextOpenGL.DoCopyToBits: " + c.Message});
    EXPECT_TRUE(untouched()) << c.Message;
  }

  // GL refuses the read itself: a pixel-pack buffer left bound and too small for the frame turns
  // the destination into an offset in that buffer, and nothing reaches memory.
  GLuint pack = 0;
  glGenBuffers(1, &pack);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  glBufferData(GL_PIXEL_PACK_BUFFER, 4, nullptr, GL_STREAM_READ);
  {
    TLogCapture log;
    EXPECT_EQ(qvtest::MessageOf<EContext3DException>([&] { context->CopyToBits(bits.data(), 8, TRect(0, 0, 2, 2)); }),
              "Fehler im Kontext: Methode='DoCopyToBits'.");
    EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(),
                        "TCustomContextOpenGL.DoCopyToBits: Fehler im Kontext: Methode='DoCopyToBits'."),
              log.Lines().end());
  }
  EXPECT_TRUE(untouched());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glDeleteBuffers(1, &pack);

  // The context is sound afterwards: no framebuffer left bound, the next read-back gives the frame.
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  TBitmap bitmap(2, 2);
  context->CopyToBitmap(&bitmap, TRect(0, 0, 2, 2));
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF090807u);
}

} // namespace
