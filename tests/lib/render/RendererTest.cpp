// Renderers on the shared GL context: the forward renderer's weighted blended transparency read
// back after the composite pass, opaque objects hiding translucent ones, the composite shader's
// arithmetic, and the renderers' settings.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "lib/render/Quelmar.Controller.Passes.Deferred.Composite.h"
#include "lib/render/Quelmar.Renderer.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"

namespace {

using gltest::GLTest;
using rendertest::PixelOf;
using rendertest::TPixel;
using rendertest::TQuad;
using rendertest::TTestViewport;
using rendertest::TWeightedColorSource;

constexpr int32_t Size = 16;

struct TDraw {
  const TQuad* Quad;
  TMaterialSource* Source;
};

struct TRendererFixture {
  std::unique_ptr<TTestViewport> Viewport = TComponent::CreateUnowned<TTestViewport>(float(Size), float(Size));
  std::unique_ptr<TRenderer> Renderer;
  TCompositeRenderer* Composite = nullptr;

  explicit TRendererFixture(TAlphaColorF ABackground)
  {
    Renderer = TRenderer::Create(TRendererType::ForwardRenderer, "R1", Viewport.get(), {});
    Composite = dynamic_cast<TCompositeRenderer*>(Renderer.get());
    Viewport->Main = Viewport->Current = Renderer.get();
    Renderer->Apply();
    Renderer->SetColor(ABackground);
  }

  // One frame as the viewport draws it: main pass, opaque, translucent, composite.
  void Frame(const std::vector<TDraw>& AOpaque, const std::vector<TDraw>& ATranslucent)
  {
    TCustomContextOpenGL* gl = Renderer->GLContext();
    TRenderContext frame(gl, Viewport.get(), {}, {});
    Renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
    gl->SetProjectionMatrix(TMatrix3D::Identity()); // positions are clip coordinates
    gl->SetMatrix(TMatrix3D::Identity());
    // The quads face the viewer whichever way they wind.
    if (Renderer->BeginOpaqueRendering() && (gl->SetContextState(TContextState::csAllFace), true))
      for (const TDraw& d : AOpaque)
        gl->DrawTriangles(d.Quad->Vertices, d.Quad->Indices, TMaterialSource::ValidMaterial(d.Source), 1.0f);
    Renderer->EndOpaqueRendering();
    if (Renderer->BeginTranslucentRendering()) {
      gl->SetContextState(TContextState::csZWriteOff);
      gl->SetContextState(TContextState::csAllFace);
      for (const TDraw& d : ATranslucent)
        gl->DrawTriangles(d.Quad->Vertices, d.Quad->Indices, TMaterialSource::ValidMaterial(d.Source), 1.0f);
      gl->SetContextState(TContextState::csZWriteOn);
    }
    Renderer->EndTranslucentRendering();
    Composite->Composite(&frame);
    Renderer->EndMainRenderPass();
  }

  TPixel At(int32_t AX, int32_t AY) { return PixelOf(*Renderer->SharedContext(), AX, AY); }
};

// Weighted blended transparency of layers of equal weight over a background: the alpha-weighted
// average colour, covering 1 - product(1 - alpha) of the background.
TAlphaColorF WeightedBlend(TAlphaColorF ABackground, const std::vector<TAlphaColorF>& ALayers)
{
  float r = 0, g = 0, b = 0, weight = 0, transparency = 1;
  for (const TAlphaColorF& c : ALayers) {
    r += c.R * c.A, g += c.G * c.A, b += c.B * c.A, weight += c.A;
    transparency *= 1.0f - c.A;
  }
  const float coverage = 1.0f - transparency;
  return TAlphaColorF{ABackground.R * (1 - coverage) + r / weight * coverage,
                      ABackground.G * (1 - coverage) + g / weight * coverage,
                      ABackground.B * (1 - coverage) + b / weight * coverage, 1.0f};
}

void ExpectPixel(const TPixel& APixel, const TAlphaColorF& AExpected, const char* AWhere)
{
  EXPECT_NEAR(APixel.R, AExpected.R * 255.0f, 2.0) << AWhere;
  EXPECT_NEAR(APixel.G, AExpected.G * 255.0f, 2.0) << AWhere;
  EXPECT_NEAR(APixel.B, AExpected.B * 255.0f, 2.0) << AWhere;
  EXPECT_EQ(APixel.A, 255) << AWhere;
}

TEST_F(GLTest, TwoOverlappingTranslucentQuadsBlendToTheWeightedResultInEitherOrder)
{
  const TAlphaColorF background{0, 0, 1, 1};
  const TAlphaColorF red{1, 0, 0, 0.5f}, green{0, 1, 0, 0.25f};
  TWeightedColorSource redSource(red), greenSource(green);
  // Red over the left three quarters, green over the right three quarters, at different depths.
  const TQuad left(-1, -1, 0.5f, 1, 0.2f), right(-0.5f, -1, 1, 1, -0.2f);

  for (bool redFirst : {true, false}) {
    SCOPED_TRACE(redFirst ? "red drawn first" : "green drawn first");
    TRendererFixture f(background);
    const TDraw r{&left, &redSource}, g{&right, &greenSource};
    f.Frame({}, redFirst ? std::vector<TDraw>{r, g} : std::vector<TDraw>{g, r});
    ExpectPixel(f.At(1, 8), WeightedBlend(background, {red}), "red alone");
    ExpectPixel(f.At(8, 8), WeightedBlend(background, {red, green}), "both");
    ExpectPixel(f.At(14, 8), WeightedBlend(background, {green}), "green alone");
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

TEST_F(GLTest, AnOpaqueObjectInFrontHidesATranslucentOneBehindIt)
{
  const TAlphaColorF background{0, 0, 0, 1};
  const TAlphaColorF white{1, 1, 1, 1}, red{1, 0, 0, 0.5f};
  TWeightedColorSource whiteSource(white), redSource(red);
  // The opaque quad covers the left half near the eye; the translucent quad everything, further
  // away over the left half and nearer than a second opaque quad over the right half.
  const TQuad nearOpaque(-1, -1, 0, 1, -0.5f), farOpaque(0, -1, 1, 1, 0.8f), translucent(-1, -1, 1, 1, 0.0f);
  TRendererFixture f(background);
  f.Frame({{&nearOpaque, &whiteSource}, {&farOpaque, &whiteSource}}, {{&translucent, &redSource}});
  ExpectPixel(f.At(3, 8), white, "opaque in front");
  ExpectPixel(f.At(12, 8), WeightedBlend(white, {red}), "translucent in front");
}

// The composite shader alone: the channels are cleared to known values, nothing is drawn.
TEST_F(GLTest, TheCompositeMergesAccumulationAndCoverageOverTheAlbedo)
{
  struct TCase {
    TAlphaColorF Accum;
    float Alpha;
    TPoint3D Saturation;
    TAlphaColorF Expected;
  };
  const TAlphaColorF albedo{0.2f, 0.4f, 0.6f, 1};
  const TCase cases[] = {
      // Weight 0: the albedo unchanged whatever the coverage says.
      {{5, 5, 5, 0}, 0.9f, {0, 0, 0}, albedo},
      // (2, 1, 0.5) / 2 covering half of the albedo.
      {{2, 1, 0.5f, 2}, 0.5f, {0, 0, 0}, {0.1f + 0.5f, 0.2f + 0.25f, 0.3f + 0.125f, 1}},
      // Saturation 0.002 on the translucent average only: nearly grey.
      {{1, 0, 0, 1}, 1.0f, {0, 0.002f, 0}, {0.2125f + 0.002f * 0.7875f, 0.2125f * 0.998f, 0.2125f * 0.998f, 1}},
      // The viewport's 1.5 on a pure green covering half: its red and blue would fall below 0 and
      // darken the albedo; they stop at 0.
      {{0, 0.5f, 0, 1}, 0.5f, {0, 1.5f, 0}, {0.1f, 0.2f + 0.5f * 0.5f * (0.7154f + 1.5f * 0.2846f), 0.3f, 1}},
  };
  for (const TCase& c : cases) {
    TRendererFixture f(albedo);
    f.Composite->SetSaturation(c.Saturation);
    TCustomContextOpenGL* gl = f.Renderer->GLContext();
    TRenderContext frame(gl, f.Viewport.get(), {}, {});
    f.Renderer->BeginMainRenderPass(TMatrix3D::Identity(), 45.0f);
    f.Renderer->BeginOpaqueRendering();
    f.Renderer->EndOpaqueRendering();
    f.Renderer->BeginTranslucentRendering();
    f.Renderer->TranslucentBuf()->Clear(TRenderTarget::Color_0, c.Accum, 1.0f, 0, false);
    f.Renderer->TranslucentBuf()->Clear(TRenderTarget::Color_1, TAlphaColorF{c.Alpha, 0, 0, 0}, 1.0f, 0, false);
    f.Renderer->EndTranslucentRendering();
    f.Composite->Composite(&frame);
    f.Renderer->EndMainRenderPass();
    ExpectPixel(f.At(5, 5), c.Expected, "composite");
  }
}

// Every value of a channel texture, as floats (four a texel).
std::vector<float> Texels(TTexture* ATexture)
{
  std::vector<float> values(size_t(ATexture->Width()) * size_t(ATexture->Height()) * 4);
  glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, values.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return values;
}

// Each frame starts from cleared channels whatever the frame before left in them: the opaque
// phase clears the albedo to the background and the position and normal channels to zero, also
// after a composite pass that left the composite texture the framebuffer's only draw buffer, and
// the translucent phase clears the coverage channel.
TEST_F(GLTest, EveryFrameStartsFromClearedChannels)
{
  // The composite pass hands the viewport's colour to the renderer it draws through: both agree.
  constexpr TAlphaColor Background = 0xFF4080BF;
  const TAlphaColorF background = TAlphaColorF::Create(Background);
  TRendererFixture f(background);
  f.Viewport->Color = Background;
  f.Frame({}, {});
  // What a frame before could have drawn there, written behind the framebuffers' backs.
  const float left[4] = {9, 9, 9, 9};
  for (TTexture* channel : {f.Composite->AlbedoTexture(), f.Composite->AlphaTexture(),
                            f.Composite->PositionTexture(), f.Composite->NormalsTexture()})
    glClearTexImage(GLuint(channel->Handle()), 0, GL_RGBA, GL_FLOAT, left);
  f.Frame({}, {});
  struct TCase {
    const char* Name;
    TTexture* Channel;
    TAlphaColorF Expected; // as read back: missing components read 0, 0, 1; 8-bit albedo
  };
  const TCase cases[] = {
      {"albedo", f.Composite->AlbedoTexture(), background},
      {"coverage", f.Composite->AlphaTexture(), {0, 0, 0, 1}},
      {"position", f.Composite->PositionTexture(), {0, 0, 0, 0}},
      {"normals", f.Composite->NormalsTexture(), {0, 0, 0, 1}},
  };
  for (const TCase& c : cases) {
    const std::vector<float> texels = Texels(c.Channel);
    for (size_t i = 0; i < texels.size(); i += 4) {
      ASSERT_NEAR(texels[i], c.Expected.R, 1e-6f) << c.Name << " texel " << i / 4;
      ASSERT_NEAR(texels[i + 1], c.Expected.G, 1e-6f) << c.Name << " texel " << i / 4;
      ASSERT_NEAR(texels[i + 2], c.Expected.B, 1e-6f) << c.Name << " texel " << i / 4;
      ASSERT_NEAR(texels[i + 3], c.Expected.A, 1e-6f) << c.Name << " texel " << i / 4;
    }
  }
  ExpectPixel(f.At(5, 5), background, "composite");
}

TEST_F(GLTest, ACompositeRendererWithoutItsControllerRefusesToComposite)
{
  auto viewport = TComponent::CreateUnowned<TTestViewport>(8.0f, 8.0f);
  auto renderer = TRenderer::Create(TRendererType::ForwardRenderer, "R", viewport.get(),
                                    {TRendererFlag::IgnoreCompositeCtrl});
  renderer->Apply();
  auto* composite = dynamic_cast<TCompositeRenderer*>(renderer.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->DeferredCompositeCtrl(), nullptr);
  TRenderContext frame(nullptr, viewport.get(), {}, {});
  try {
    composite->Composite(&frame);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "renderer do not contain composite render-pass");
  }
}

TEST_F(GLTest, RendererSettingsAndTheirBounds)
{
  auto unowned = TRenderer::Create(TRendererType::ForwardRenderer, "R0", nullptr, {});
  EXPECT_EQ(unowned->Size(), TPoint(64, 64));
  EXPECT_EQ(unowned->Scale(), 1.0f);
  EXPECT_EQ(unowned->SharedContext(), nullptr);

  auto viewport = TComponent::CreateUnowned<TTestViewport>(8.4f, 7.5f);
  auto renderer = TRenderer::Create(TRendererType::ForwardRenderer, "R1", viewport.get(), {});
  EXPECT_EQ(renderer->Size(), TPoint(8, 8)) << "rounded half to even";
  ASSERT_NE(renderer->GLContext(), nullptr);
  auto* composite = static_cast<TCompositeRenderer*>(renderer.get());
  composite->SetTranslucentDistance(0);
  EXPECT_EQ(composite->TranslucentDistance(), 1.0f);
  composite->SetTranslucentDistance(20000);
  EXPECT_EQ(composite->TranslucentDistance(), 10000.0f);
  EXPECT_EQ(renderer->GLContext()->TranslucentDistance(), 10000.0f);

  renderer->Apply();
  ASSERT_NE(composite->DeferredCompositeCtrl(), nullptr);
  EXPECT_EQ(composite->DeferredCompositeCtrl()->Id(),
            "R1_DeferredComposite_" + std::to_string(reinterpret_cast<uintptr_t>(renderer.get())));
  viewport->Current = renderer.get();
  composite->DeferredCompositeCtrl()->UpdateRenderPass();
  EXPECT_EQ(TRenderPasses::Of(renderer->SharedContext())->Count(), 0) << "the composite pass is never in a table";

  // A resize to the same size and scale keeps the context; another size makes a new one.
  TContext3D* context = renderer->SharedContext();
  renderer->Resize(TPoint(8, 8), 1.0f);
  EXPECT_EQ(renderer->SharedContext(), context);
  renderer->Resize(TPoint(4, 6), 1.0f);
  EXPECT_EQ(renderer->SharedContext()->Width(), 4);
  EXPECT_EQ(composite->AlbedoTexture()->Width(), 4);

  auto legacy = TRenderer::Create(TRendererType::LegacyRenderer, "L", viewport.get(), {});
  EXPECT_EQ(legacy->RenderTargets(), TRenderTargets{TRenderTarget::Color_0});
}

} // namespace
