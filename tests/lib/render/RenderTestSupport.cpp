/*
 * Supplies the pieces a render test draws and measures with. The viewport keeps a list of pass
 * controllers and refreshes them on request. The material's shaders write two colour outputs,
 * switching between opaque and weighted form by the state of the context they are applied to.
 * Quads give the geometry, pixel read-back gives the result, and a frame state captured before and
 * after a pass can be compared for equality.
 */
#include "RenderTestSupport.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <ostream>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Controls3D.h"
#include "platform/Shaders.h"

namespace rendertest {

void TTestViewport::AddRenderPass(TQuelmarRenderPassController* AController)
{
  // A controller already listed is not added twice, but the update below still runs for the whole
  // list.
  if (std::find(Passes.begin(), Passes.end(), AController) == Passes.end())
    Passes.push_back(AController);
  UpdateRenderPasses();
}

void TTestViewport::UpdateRenderPasses()
{
  // An update must not add or remove passes here, since changing the vector would invalidate this
  // loop's iterators.
  for (TQuelmarRenderPassController* pass : Passes)
    pass->UpdateRenderPass();
}

float TTestViewport::CameraAngleOfView() const
{
  return Camera != nullptr ? Camera->AngleOfView() : 45.0f;
}

void TTestViewport::RemoveRenderPass(TQuelmarRenderPassController* AController)
{
  std::erase(Passes, AController);
}

namespace {

// Each uniform vector acts as one matrix row, so each dot product yields one clip coordinate.
constexpr const char* VertexText = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main()
{
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

// Translucent red (1, 0, 0, 0.5) writes (0.5, 0, 0, 0.5) and 0.5; drawn opaque it writes (1, 0, 0,
// 1) and 0.
constexpr const char* PixelText = R"(#version 430
uniform vec4 _Color;
uniform float _Translucent;
layout (location = 0) out vec4 o_Accum;
layout (location = 1) out vec4 o_Alpha;
void main()
{
  if (_Translucent > 0.5) {
    o_Accum = vec4(_Color.rgb * _Color.a, _Color.a);
    o_Alpha = vec4(_Color.a);
  } else {
    o_Accum = vec4(_Color.rgb, 1.0);
    o_Alpha = vec4(0.0);
  }
}
)";

} // namespace

void TWeightedColorMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  const TContextShaderSource vertex(TContextShaderArch::GLSL, VertexText, {{"MVPMatrix", K::Matrix, 0, 4}});
  const TContextShaderSource pixel(TContextShaderArch::GLSL, PixelText,
                                   {{"Color", K::Vector, 0, 1}, {"Translucent", K::Float, 1, 1}});
  FVertexShader = TShaderManager::RegisterShaderFromData("WeightedColor.fvs", TContextShaderKind::VertexShader, "",
                                                         {&vertex, 1});
  FPixelShader = TShaderManager::RegisterShaderFromData("WeightedColor.fps", TContextShaderKind::PixelShader, "",
                                                        {&pixel, 1});
}

void TWeightedColorMaterial::DoApply(TContext3D& AContext)
{
  TCustomMaterial::DoApply(AContext);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  // Read at every apply, so one material serves both phases; a context that is not OpenGL counts
  // as opaque.
  const bool translucent = gl != nullptr && gl->TranslucentRendering();
  AContext.SetShaderVariable("Color", TVector3D(Color.R, Color.G, Color.B, Color.A));
  AContext.SetShaderVariable("Translucent", TVector3D(translucent ? 1.0f : 0.0f, 0, 0, 0));
}

TQuad::TQuad(float x0, float y0, float x1, float y1, float z)
{
  Vertices.SetVertex(0, TPoint3D(x0, y0, z));
  Vertices.SetVertex(1, TPoint3D(x1, y0, z));
  Vertices.SetVertex(2, TPoint3D(x1, y1, z));
  Vertices.SetVertex(3, TPoint3D(x0, y1, z));
  // Two triangles share the diagonal from corner 0 to corner 2.
  const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  for (int32_t i = 0; i < 6; ++i)
    Indices.SetIndex(i, indices[i]);
}

TPixel PixelOf(TContext3D& AContext, int32_t AX, int32_t AY)
{
  const int32_t w = AContext.Width(), h = AContext.Height();
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h * 4);
  AContext.CopyToBits(bits.data(), w * 4, TRect(0, 0, w, h));
  // Rows are tightly packed at four bytes a pixel: with width 16, pixel (3, 8) starts at byte (8 *
  // 16 + 3) * 4 = 524. The coordinates must lie inside the picture.
  const uint8_t* p = bits.data() + (static_cast<size_t>(AY) * w + AX) * 4;
  return TPixel{p[0], p[1], p[2], p[3]};
}

TFrameState TFrameState::Of(TCustomContextOpenGL* AContext)
{
  TFrameState state;
  state.LockDepth = TCanvas::LockDepth();
  // The GL queries need a current GL context even when AContext is null; then only the last three
  // fields keep their defaults.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &state.Framebuffer);
  glGetIntegerv(GL_VIEWPORT, state.Viewport);
  if (AContext != nullptr) {
    state.CurrentPass = AContext->GetCurrentRenderPass();
    state.TopFBO = AContext->GetCurrentlyBoundBuffer();
    state.Scenes = AContext->BeginSceneCount();
  }
  return state;
}

bool operator==(const TFrameState& a, const TFrameState& b)
{
  // Pointers compare by identity, the viewport by its four numbers.
  return a.LockDepth == b.LockDepth && a.Framebuffer == b.Framebuffer && std::equal(a.Viewport, a.Viewport + 4, b.Viewport) &&
         a.CurrentPass == b.CurrentPass && a.TopFBO == b.TopFBO && a.Scenes == b.Scenes;
}

std::ostream& operator<<(std::ostream& AStream, const TFrameState& AState)
{
  return AStream << "{lock " << AState.LockDepth << ", fbo " << AState.Framebuffer << ", viewport " << AState.Viewport[0]
                 << "," << AState.Viewport[1] << "," << AState.Viewport[2] << "," << AState.Viewport[3] << ", pass "
                 << AState.CurrentPass << ", top fbo " << AState.TopFBO << ", scenes " << AState.Scenes << "}";
}

} // namespace rendertest
