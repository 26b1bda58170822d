// Making the shared context: the request, the EGL translation, registration, what the context
// offers, the pixel-store rule and the extension list.
#include <algorithm>
#include <charconv>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "lib/context/Quelmar.Context.Extension.h"
#include "lib/context/Quelmar.Context.Platform.EGL.h"

namespace {

using gltest::GLTest;

TEST(ContextRequest, AttributeListsOfTheThreeProfiles)
{
  // The list is name and value pairs closed by a single 0. ForwardCompatible swaps the third pair
  // for another and keeps the length. With ESProfile also on, that pair stays but its value falls
  // from 2 to 0, and a fourth pair is added before the terminator.
  TQuelmarContextOptions options;
  EXPECT_EQ(BuildContextAttribList(options), (std::vector<int32_t>{0x2091, 4, 0x2092, 3, 0x9126, 2, 0}));
  options.ForwardCompatible = true;
  EXPECT_EQ(BuildContextAttribList(options), (std::vector<int32_t>{0x2091, 4, 0x2092, 3, 0x2094, 2, 0}));
  options.ESProfile = true;
  options.MajorVersion = 2;
  options.MinorVersion = 0;
  EXPECT_EQ(BuildContextAttribList(options), (std::vector<int32_t>{0x2091, 2, 0x2092, 0, 0x2094, 0, 0x9126, 4, 0}));
}

TEST(ContextRequest, EGLAttributesOfEachRequest)
{
  TQuelmarContextOptions options;
  // The translation takes the finished zero-terminated list, so this test runs both builders in
  // sequence and a change to the list above shows up here too.
  TEGLContextRequest request = EGLContextRequestFromAttribs(BuildContextAttribList(options));
  EXPECT_FALSE(request.OpenGLES);
  // Major, minor, compatibility profile, EGL_NONE.
  EXPECT_EQ(request.Attribs, (std::vector<int32_t>{0x3098, 4, 0x30FB, 3, 0x30FD, 2, 0x3038}));

  options.ForwardCompatible = true;
  request = EGLContextRequestFromAttribs(BuildContextAttribList(options));
  EXPECT_EQ(request.Attribs, (std::vector<int32_t>{0x3098, 4, 0x30FB, 3, 0x31B1, 1, 0x3038}));

  // ForwardCompatible is still true at this point, yet no 0x31B1 pair comes out: under ESProfile
  // its source pair arrives with the value 0. The choice of API travels in the OpenGLES flag,
  // which leaves just the version pairs and the terminator.
  options.ESProfile = true;
  options.MajorVersion = 2;
  options.MinorVersion = 0;
  request = EGLContextRequestFromAttribs(BuildContextAttribList(options));
  EXPECT_TRUE(request.OpenGLES);
  EXPECT_EQ(request.Attribs, (std::vector<int32_t>{0x3098, 2, 0x30FB, 0, 0x3038}));
}

TEST(PixelStore, AlignmentAndRowLengthForUploads)
{
  struct Case {
    int32_t Width, Height, Depth, Bpp, Pitch;
    TPixelStore Expected;
  };
  // Expected holds the alignment, then the row length in pixels. A pitch of 512 at 4 bytes is 512
  // / 4 = 128 pixels, more than the width of 100, so the row length is set. A pitch of 400 is
  // exactly 100 * 4, tightly packed, and needs none. 512 is no multiple of 3, so it has no row
  // length in whole pixels. A depth of 1 or a pitch of 0 also gives row length 0, with different
  // alignments.
  const Case cases[] = {
      {100, 10, 0, 4, 512, {4, 128}},
      {100, 10, 0, 4, 400, {1, 0}},
      {100, 10, 0, 3, 512, {1, 0}},
      {100, 10, 1, 4, 512, {1, 0}},
      {100, 10, 0, 4, 0, {4, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PixelStoreForUpload(c.Width, c.Height, c.Depth, c.Bpp, c.Pitch), c.Expected)
        << c.Width << " " << c.Depth << " " << c.Bpp << " " << c.Pitch;
}

TEST(Extensions, ParsedOnceEachAndFoundWithoutRegardToCase)
{
  // The input has a duplicate, a double space and a trailing space. The parsed list keeps the
  // order of first appearance and holds no empty entry, while the renderer name is stored in upper
  // case.
  const TExtensions list("GL_ARB_b GL_EXT_a GL_ARB_b  GL_EXT_c ", "llvmpipe (LLVM 15)");
  EXPECT_EQ(list.Extensions(), (std::vector<std::string>{"GL_ARB_b", "GL_EXT_a", "GL_EXT_c"}));
  EXPECT_TRUE(list.GetExtension("gl_arb_b"));
  EXPECT_TRUE(list.GetExtension("GL_EXT_C"));
  // GL_EXT begins two of the names but equals none of them: the lookup compares whole names, not
  // prefixes.
  EXPECT_FALSE(list.GetExtension("GL_EXT"));
  EXPECT_FALSE(list.GetExtension(""));
  EXPECT_EQ(list.Renderer(), "LLVMPIPE (LLVM 15)");
}

TEST_F(GLTest, RegistrationAndCreationAreLoggedInOrder)
{
  const std::vector<std::string>& log = gltest::StartupLog();
  // An assertion rather than an expectation, because the indexing below would read past the end of
  // a shorter log.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "Registering Quelmar3D TContextOpenGLWindows context ...");
  EXPECT_EQ(log[1], "Quelmar3D TContextOpenGLWindows context registered");
  // Vendor, renderer, version and extensions of the new context.
  EXPECT_EQ(log[2], TCustomContextOpenGL::GetVendorName());
  EXPECT_EQ(log[3], TCustomContextOpenGL::GetRendererName());
  EXPECT_EQ(log[4], TCustomContextOpenGL::GetVersion());
  EXPECT_EQ(log[5], TCustomContextOpenGL::GetExtensionString());
  EXPECT_EQ(TContextManager::DefaultContextClass(), &TContextOpenGLWindows::MetaClass());
  // Registering the class a second time must leave the count at 1.
  RegisterQuelmarContext();
  EXPECT_EQ(TContextManager::ContextCount(), 1);
}

TEST_F(GLTest, TheContextIsACompatibilityProfileOfAtLeast43)
{
  const std::string version = TCustomContextOpenGL::GetVersion();
  int major = 0;
  int minor = 0;
  const char* text = version.c_str();
  // from_chars stops at the first character that is not a digit, so r.ptr should stand on the dot
  // after the major number. Reading *r.ptr is valid even when the digits run to the end, since
  // c_str() ends in a zero character.
  auto r = std::from_chars(text, text + version.size(), major);
  ASSERT_EQ(*r.ptr, '.');
  std::from_chars(r.ptr + 1, text + version.size(), minor);
  // The two numbers are folded into one, so 4.3 becomes 43 and 4.6 becomes 46. This ordering holds
  // as long as the minor number has one digit.
  EXPECT_GE(major * 10 + minor, 43) << version;
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << version;

  for (const char* name : {"GL_EXT_direct_state_access", "GL_EXT_stencil_two_side", "GL_EXT_framebuffer_object"})
    EXPECT_TRUE(ContextExtensions().GetExtension(name)) << name;
  EXPECT_TRUE(TContextOpenGLWindows::MetaClass().TextureCompressionAllowed());
  EXPECT_FALSE(ContextExtensions().Renderer().empty());
  // The global must agree with a fresh query of the driver.
  EXPECT_EQ(MaxDrawBuffers, TCustomContextOpenGL::QueryMaxDrawBuffers());
  EXPECT_GE(MaxDrawBuffers, 1);
}

TEST_F(GLTest, ClassOperations)
{
  const TContextOpenGLWindowsClass& cls = TContextOpenGLWindows::MetaClass();
  EXPECT_EQ(cls.ClassName(), "TContextOpenGLWindows");
  EXPECT_TRUE(cls.Valid());
  EXPECT_EQ(cls.GetShaderArch(), TContextShaderArch::GLSL);
  EXPECT_EQ(cls.MaxLightCount(), 8);
  EXPECT_TRUE(cls.Style().Contains(TContextStyle::RenderTargetFlipped));
  EXPECT_EQ(cls.PixelFormat(), TPixelFormat::BGRA);
  EXPECT_EQ(cls.IndexBufferSupport(), TIndexBufferSupport::Int32);
  EXPECT_GT(cls.MaxTextureSize(), 0);
  EXPECT_GT(cls.TextureUnitCount(), 0);
  try {
    // Valid() called on the base class must raise, and the message names the class it was called
    // on. FAIL() returns from the test, so the handler below does not see it.
    TCustomContextWindows::MetaClass().Valid();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Missing method: TCustomContextWindows.Valid()");
  }
  // A second creation while the shared instance exists does nothing.
  TCustomContextWindows* shared = SharedContextInstance();
  ASSERT_NE(shared, nullptr);
  cls.CreateSharedContext();
  EXPECT_EQ(SharedContextInstance(), shared);
  EXPECT_NE(shared->NativeContext(), 0u);
}

TEST_F(GLTest, SetPixelStateSavesAndRestoresTheClientPixelStore)
{
  // 2 differs from GL's default of 4, so the check after UnsetPixelState can tell a restored value
  // from a reset one.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  const auto& cls = TContextOpenGLWindows::MetaClass();
  GLint alignment = 0;
  // A row length of -1 is not valid in GL, so a query that wrote nothing would show.
  GLint rowLength = -1;
  cls.SetPixelState(100, 10, 0, 4, 512);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  EXPECT_EQ(alignment, 4);
  EXPECT_EQ(rowLength, 128);
  cls.UnsetPixelState();
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  EXPECT_EQ(alignment, 2);
  EXPECT_EQ(rowLength, 0);
  // The context is shared, so the alignment goes back to GL's default for the tests that follow.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(DrainGLErrors(), 0u);
}

TEST_F(GLTest, DrainGLErrorsEmptiesTheRealQueue)
{
  // The first drain returns the pending error and clears it, which is why the second one returns
  // 0.
  glEnable(0xFFFF); // GL_INVALID_ENUM
  EXPECT_EQ(DrainGLErrors(), 0x0500u);
  EXPECT_EQ(DrainGLErrors(), 0u);
}

TEST_F(GLTest, WindowContextsHaveNoFramebuffers)
{
  auto context = TContextManager::CreateFromWindow(nullptr, 16, 8, TMultisample::None, true);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  ASSERT_NE(gl, nullptr);
  EXPECT_EQ(gl->DefaultFrameBuf(), nullptr);
  EXPECT_EQ(gl->TranslucentBuf(), nullptr);
  EXPECT_EQ(gl->GetCurrentTexture(), nullptr);
}

TEST_F(GLTest, TextureContextsGetSingleSampleFramebuffersWhateverTheyAskFor)
{
  auto texture = gltest::MakeTargetTexture(4, 4);
  // Four samples are requested, but the framebuffer made is an ordinary one with a depth buffer,
  // and the multisample framebuffer stays null.
  auto context = TContextManager::CreateFromTexture(texture.get(), TMultisample::FourSamples, true);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(context.get());
  ASSERT_NE(gl, nullptr);
  ASSERT_NE(gl->DefaultFrameBuf(), nullptr);
  EXPECT_EQ(gl->DefaultMSFrameBuf(), nullptr);
  EXPECT_FALSE(gl->DefaultFrameBuf()->IsMultisampleBuffer());
  EXPECT_NE(gl->DefaultFrameBuf()->DepthBuf(), 0u);
  EXPECT_EQ(gl->DefaultFrameBuf()->Size(), TPoint(4, 4));
  EXPECT_EQ(gl->GetDefaultTexture(), texture.get());
  ASSERT_NE(gl->TranslucentBuf(), nullptr);
  // The translucent buffer exists from the start but has no texture attached yet.
  EXPECT_EQ(gl->TranslucentBuf()->Textures().Count(), 0);
  EXPECT_NE(texture->Handle(), 0u);
}

TEST_F(GLTest, FramebufferAttachmentLimitsAndTheEmptyStack)
{
  auto texture = gltest::MakeTargetTexture(2, 2);
  auto context = TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false);
  auto* gl = static_cast<TCustomContextOpenGL*>(context.get());
  TFrameBufferObject fbo(gl, false, TMultisample::None);
  fbo.AttachTexture(gl, nullptr, TRenderTarget::Color_1); // nothing to attach
  EXPECT_EQ(fbo.Textures().Count(), 0);
  GLint attachments = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
  ASSERT_LT(attachments, 16);
  // The target is counted up from Color_1: with a limit of 8 attachments it is Color_1 + 7, which
  // must be refused with an exception and not passed on to GL.
  const auto beyond = static_cast<TRenderTarget>(static_cast<int>(TRenderTarget::Color_1) + attachments - 1);
  try {
    fbo.AttachTexture(gl, texture.get(), beyond);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to attach texture to FBO - not enough attachments available");
  }
  try {
    // Nothing was pushed here, so the pop must raise EListError, a different type from the
    // attachment error above.
    gl->PopFBO();
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Stack- oder Warteschlangenoperation nicht abgeschlossen");
  }
}

} // namespace
