// Framebuffer objects with the framework's textures: many colour attachments and a depth
// texture cleared and read back, lookups by render target, cube faces and the attachment limit.
#include <cstring>
#include <memory>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.Texturing.h"

namespace {

using gltest::GLTest;
using PF = TPixelFormatEx;
using DT = TQuelmarTextureDataType;
using RT = TRenderTarget;

// Kept in attachment order, so that index k means the same attachment here, in the list of
// textures and in the clear values.
constexpr RT ColorTargets[8] = {RT::Color_0, RT::Color_1, RT::Color_2, RT::Color_3,
                                RT::Color_4, RT::Color_5, RT::Color_6, RT::Color_7};

// The last three arguments go together like GL's internal format, format and type, for example
// RGBA32F, RGBA and dtFloat. No GPU object exists yet when the texture is returned: the handle is
// still 0 until an attach succeeds.
std::unique_ptr<TQuelmarTexture> MakeTarget(int AWidth, int AHeight, PF AComponents, PF AFormat, DT AType)
{
  auto texture = std::make_unique<TQuelmarTexture>();
  texture->SetComponents(AComponents);
  texture->SetFormat(AFormat);
  texture->SetDataType(AType);
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetMinFilter(TTextureFilter::Nearest);
  texture->SetMagFilter(TTextureFilter::Nearest);
  // The cast keeps the numeric value, so it relies on both enums numbering these formats alike.
  texture->SetPixelFormat(static_cast<TPixelFormat>(AComponents));
  texture->SetSize(AWidth, AHeight);
  return texture;
}

// Reads level 0 of one image. ATarget and AImage differ for a cube map, which is bound as a whole
// but read face by face. ACount is in elements of T, not texels: a 4 x 3 RGBA float image needs
// 48.
template <class T>
std::vector<T> ReadImage(GLenum ATarget, GLuint AName, GLenum AImage, GLenum AFormat, GLenum AType, size_t ACount)
{
  std::vector<T> values(ACount);
  GLint previous = 0;
  // The earlier binding is remembered and put back, so that reading leaves the texture binding as
  // it was.
  glGetIntegerv(ATarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(ATarget, AName);
  // GL is not told the size of the vector, so ACount must cover the whole image or the write runs
  // past its end.
  glGetTexImage(AImage, 0, AFormat, AType, values.data());
  glBindTexture(ATarget, static_cast<GLuint>(previous));
  return values;
}

// The 4 x 4 target serves only to obtain a context; the tests attach textures of their own to a
// separate framebuffer object. Context is declared last so that it goes before the texture it was
// made from.
struct TFixture {
  std::unique_ptr<TTexture> Target = gltest::MakeTargetTexture(4, 4);
  std::unique_ptr<TContext3D> Context = TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true);
};

TEST_F(GLTest, EightColourAttachmentsAndADepthTextureClearToTheirOwnValues)
{
  TFixture f;
  std::vector<std::unique_ptr<TQuelmarTexture>> colours;
  TFrameBufferObject fbo(f.Context.get(), false, TMultisample::None);
  for (RT target : ColorTargets) {
    // The vector may move its pointers as it grows, but the textures stay where they are, so the
    // address given to the framebuffer object remains good.
    colours.push_back(MakeTarget(4, 3, PF::RGBA32F, PF::RGBA, DT::dtFloat));
    fbo.AttachTexture(f.Context.get(), colours.back().get(), target);
  }
  auto depth = MakeTarget(4, 3, PF::Depth24, PF::Depth, DT::dtUnsignedInt);
  fbo.AttachTexture(f.Context.get(), depth.get(), RT::Depth);
  ASSERT_EQ(fbo.Textures().Count(), 9);
  // 4 x 3 differs from the context's own 4 x 4 target, and its unequal sides would show a swap of
  // width and height.
  EXPECT_EQ(fbo.Size(), TPoint(4, 3));

  TRenderTargets all{RT::Depth};
  for (RT target : ColorTargets)
    all.Include(target);
  fbo.Bind(f.Context.get());
  EXPECT_TRUE(fbo.CheckStatus());
  fbo.Prepare(all);
  // Draw buffer k is colour attachment k: each gets a value of its own, exact in single precision.
  for (int k = 0; k < 8; ++k)
    fbo.Clear(ColorTargets[k], TAlphaColorF{k / 8.0f, 1.0f - k / 8.0f, -k * 0.25f, 1000.0f + k}, 1.0f, 0, false);
  // 0.75 is not the 1.0 passed along with the colour clears, so the readback shows that this call
  // set the depth.
  fbo.Clear(RT::Depth, TAlphaColorF{}, 0.75f, 0, false);
  fbo.Unbind(f.Context.get());
  ASSERT_EQ(DrainGLErrors(), 0u);

  for (int k = 0; k < 8; ++k) {
    // Twelve texels of four floats. For k = 3 each should read (0.375, 0.625, -0.75, 1003); the
    // values below 0 and above 1 survive only if nothing clamps them on the way.
    const std::vector<float> texels =
        ReadImage<float>(GL_TEXTURE_2D, GLuint(colours[k]->Handle()), GL_TEXTURE_2D, GL_RGBA, GL_FLOAT, 4 * 12);
    for (int p = 0; p < 12; ++p) {
      EXPECT_EQ(texels[p * 4 + 0], k / 8.0f) << "attachment " << k;
      EXPECT_EQ(texels[p * 4 + 1], 1.0f - k / 8.0f) << "attachment " << k;
      EXPECT_EQ(texels[p * 4 + 2], -k * 0.25f) << "attachment " << k;
      EXPECT_EQ(texels[p * 4 + 3], 1000.0f + k) << "attachment " << k;
    }
  }
  // A 24-bit depth holds 0.75 to within one step of its 2^24 - 1 steps.
  const std::vector<float> depths =
      ReadImage<float>(GL_TEXTURE_2D, GLuint(depth->Handle()), GL_TEXTURE_2D, GL_DEPTH_COMPONENT, GL_FLOAT, 12);
  // 0.75 * 16777215 is 12582911.25, which no whole step hits: the nearest one is a quarter of a
  // step away, hence a tolerance instead of equality.
  for (float d : depths)
    EXPECT_NEAR(d, 0.75f, 1.0 / 16777215.0);
}

// One texture sits at two targets with another between them, so a lookup that stopped at the first
// match by texture, or went by order of attachment, would be noticed.
TEST_F(GLTest, AttachedTexturesAreFoundByTheirRenderTarget)
{
  TFixture f;
  TFrameBufferObject fbo(f.Context.get(), false, TMultisample::None);
  auto first = MakeTarget(2, 2, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  auto second = MakeTarget(2, 2, PF::RGBA16F, PF::RGBA, DT::dtHalfFloat);
  fbo.AttachTexture(f.Context.get(), first.get(), RT::Color_3);
  fbo.AttachTexture(f.Context.get(), second.get(), RT::Color_5);
  fbo.AttachTexture(f.Context.get(), first.get(), RT::Color_7);
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_3), first.get());
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_5), second.get());
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_7), first.get());
  // A target with nothing attached gives null, not an exception.
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_0), nullptr);
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Depth), nullptr);

  // The GL attachment names the texture's GPU object.
  fbo.Bind(f.Context.get());
  GLint name = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT5, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &name);
  EXPECT_EQ(GLuint(name), GLuint(second->Handle()));
  fbo.Unbind(f.Context.get());

  // Detaching a texture held twice frees the lower target only.
  fbo.DetachTexture(first.get());
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_3), nullptr);
  EXPECT_EQ(fbo.GetTextureByRenderTarget(RT::Color_7), first.get());
  // Attachments are counted, not distinct textures: three were made from two textures, and one is
  // gone.
  EXPECT_EQ(fbo.Textures().Count(), 2);

  // This driver has 8 colour attachments: Color_8 is refused before anything changes.
  auto ninth = MakeTarget(2, 2, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { fbo.AttachTexture(f.Context.get(), ninth.get(), RT::Color_8); }),
            "failed to attach texture to FBO - not enough attachments available");
  // A handle still at 0 shows that the refusal came before the texture got its GPU object.
  EXPECT_EQ(ninth->Handle(), 0u);
  EXPECT_EQ(fbo.Textures().Count(), 2);
}

TEST_F(GLTest, ACubeMapTextureAttachesTheFaceItNames)
{
  TFixture f;
  auto cube = MakeTarget(4, 4, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte);
  // Kind, style and face are set before the attach, while the texture has no GPU object yet. The
  // sides are equal because GL requires square cube faces.
  cube->SetKind(TQuelmarTextureKind::CubeMap);
  cube->SetStyle({});
  cube->SetAttachedCubeMapFace(TQuelmarCubeMapFace::NegativeY);
  TFrameBufferObject fbo(f.Context.get(), false, TMultisample::None);
  fbo.AttachTexture(f.Context.get(), cube.get(), RT::Color_0);
  fbo.Bind(f.Context.get());
  GLint face = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
  // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, the fourth face counting from POSITIVE_X, in step with the
  // NegativeY set above.
  EXPECT_EQ(face, 0x8518);
  fbo.Prepare({RT::Color_0});
  fbo.Clear(RT::Color_0, TAlphaColorF{0, 1, 0, 1}, 1.0f, 0, true);
  fbo.Unbind(f.Context.get());

  // Only that face holds the clear colour.
  for (GLenum image = GL_TEXTURE_CUBE_MAP_POSITIVE_X; image <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++image) {
    const std::vector<uint32_t> texels =
        ReadImage<uint32_t>(GL_TEXTURE_CUBE_MAP, GLuint(cube->Handle()), image, GL_BGRA, GL_UNSIGNED_BYTE, 16);
    // Texel 5, at column 1 of row 1, stands for its face. Opaque green is the bytes 00 FF 00 FF in
    // BGRA order, hence 0xFF00FF00. Comparing two truth values checks both directions: the named
    // face must be green, and each of the other five must not be.
    EXPECT_EQ(texels[5] == 0xFF00FF00u, image == 0x8518) << std::hex << image;
  }
}

} // namespace
