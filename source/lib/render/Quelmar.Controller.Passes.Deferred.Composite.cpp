/*
 * Merges the opaque and translucent colour channels of a deferred renderer into one image by
 * drawing a rectangle. The pass creates no renderer of its own: until FRenderer is assigned it has
 * no output texture. Input textures and saturation factors are stored in the material through the
 * pass's setters. DoOnRenderPass clears and prepares the target and resets the camera, and the
 * material's DoApply hands the stored values to the shader that does the merging.
 */
#include "lib/render/Quelmar.Controller.Passes.Deferred.Composite.h"

#include "lib/render/Quelmar.Renderer.h"
#include "platform/Shaders.h"

namespace {

constexpr const char* CompositeVertexShader = R"(#version 430

in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 TEX0;
void main()
{
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);
}
)";

// The accumulated colour is divided by its weight to get an average, which then covers the albedo
// by alpha. With accumulation (0.6, 0.3, 0), weight 1.5, alpha 0.5, white albedo and no
// saturation, the average is (0.4, 0.2, 0) and the result (0.7, 0.6, 0.5). A weight near zero
// returns before the division. The saturate function mixes from grey to the colour: a factor of 1
// changes nothing, while 2 turns pure red into (1.7875, -0.2125, -0.2125), the case the clamp to 0
// catches.
constexpr const char* CompositePixelShader = R"(#version 430

uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform vec3 _Saturation;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord) { return texture(p_Sampler, p_Coord); }
vec4 tex2DProj(sampler2D p_Sampler, vec4 p_Coord) { return textureProj(p_Sampler, p_Coord); }
vec4 tex3d(sampler3D p_Sampler, vec3 p_Coord) { return texture(p_Sampler, p_Coord); }
vec4 texCube(samplerCube p_Sampler, vec3 p_Coord) { return texture(p_Sampler, p_Coord); }
const vec3 W = vec3(0.2125, 0.7154, 0.0721);
vec3 saturate(vec3 c, vec3 w, float s)
{
  return mix(vec3(dot(c, w)), c, s);
}
vec3 mergeRenderingChannels(vec2 p_TexCoord)
{
  vec4 l_Accum = tex2D(_TranslucentAlbedoTexture, p_TexCoord);
  float l_Weight = l_Accum.a;
  vec3 l_ColorNT = tex2D(_AlbedoTexture, p_TexCoord).rgb;
  if (_Saturation.x > 0.001)
    l_ColorNT = saturate(l_ColorNT, W, _Saturation.x);
  if (l_Weight <= 0.00000001)
    return l_ColorNT;
  float l_Alpha = tex2D(_AlphaTexture, p_TexCoord).r;
  l_Accum.rgb = l_Accum.rgb / l_Weight;
  // A saturation above 1 pushes a channel of a strong colour below 0: the surface would take
  // that light away from what shows through it.
  if (_Saturation.y > 0.001)
    l_Accum.rgb = max(saturate(l_Accum.rgb, W, _Saturation.y), 0.0);
  l_ColorNT = l_ColorNT * (1.0 - l_Alpha) + l_Accum.rgb * l_Alpha;
  if (_Saturation.z > 0.001)
    l_ColorNT = saturate(l_ColorNT, W, _Saturation.z);
  return l_ColorNT;
}
void main()
{
  o_FragColor = vec4(mergeRenderingChannels(TEX0.xy), 1.0);
}
)";

} // namespace

// ------------------------------------------------------------------------- TDeferredCompositeMaterial

const char* TDeferredCompositeMaterial::VertexShaderText()
{
  return CompositeVertexShader;
}

const char* TDeferredCompositeMaterial::PixelShaderText()
{
  return CompositePixelShader;
}

// Stores the pointer only and takes no ownership. DoChange is called even when the same texture is
// set again.
void TDeferredCompositeMaterial::SetTexture(TTexture*& AField, TTexture* AValue)
{
  if (AField != AValue)
    AField = AValue;
  DoChange();
}

void TDeferredCompositeMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  const TContextShaderSource vertex(TContextShaderArch::GLSL, CompositeVertexShader,
                                    {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  // The names must match those set in DoApply and, with a leading underscore added, the uniforms
  // in the GLSL text. The five samplers are numbered 0 to 4 in the order of their declaration.
  const TContextShaderSource pixel(TContextShaderArch::GLSL, CompositePixelShader,
                                   {{"AlbedoTexture", K::Texture, 0, 0},
                                    {"TranslucentAlbedoTexture", K::Texture, 1, 0},
                                    {"AlphaTexture", K::Texture, 2, 0},
                                    {"PositionTexture", K::Texture, 3, 0},
                                    {"NormalsTexture", K::Texture, 4, 0},
                                    {"Saturation", K::Float3, 13, 1}});
  FVertexShader = TShaderManager::RegisterShaderFromData("deferred.composite.fvs", TContextShaderKind::VertexShader, "",
                                                         {&vertex, 1});
  FPixelShader = TShaderManager::RegisterShaderFromData("deferred.composite.fps", TContextShaderKind::PixelShader, "",
                                                        {&pixel, 1});
}

void TDeferredCompositeMaterial::DoApply(TContext3D& AContext)
{
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl == nullptr)
    return;
  TCustomMaterial::DoApply(AContext);
  // Without an owner pass the matrix is simply not set; there is no identity fallback here.
  if (Source() != nullptr && Source()->OwnerPass() != nullptr)
    gl->SetShaderVariable("ModelViewProjMatrix", Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(), true);
  gl->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
  gl->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
  gl->SetShaderVariable("AlphaTexture", FAlphaTexture);
  gl->SetShaderVariable("PositionTexture", FPositionTexture);
  gl->SetShaderVariable("NormalsTexture", FNormalsTexture);
  // The fourth component is filler, as the shader's uniform is a vec3.
  gl->SetShaderVariable("Saturation", TVector3D(Saturation.X, Saturation.Y, Saturation.Z, 0.0f));
}

// -------------------------------------------------------------------- TQuelmarRenderPassDeferredComposite

TQuelmarRenderPassDeferredComposite::~TQuelmarRenderPassDeferredComposite()
{
  // The borrowed pointer goes before the object it points to, so the base destructor does not see
  // a freed source.
  FShader = nullptr;
  FSource.reset();
}

void TQuelmarRenderPassDeferredComposite::SetupDefaults()
{
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  FBlendSettings = TBlendSettings{};
  // CreateRenderer is overridden to do nothing, so this stays null until a renderer is assigned
  // from outside.
  FRenderer = nullptr;
  FMethod = TRenderPassMethod::RectToFBO;
  // The rectangle overwrites the target.
  FBlendSettings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne);
  FSource = std::make_unique<TDeferredCompositeMaterialSource>(this);
  FShader = FSource.get();
}

// Dereferences FSource unchecked, so the texture and saturation accessors may be used only after
// SetupDefaults has run.
TDeferredCompositeMaterial* TQuelmarRenderPassDeferredComposite::Material()
{
  return FSource->CompositeMaterial();
}

// The texture still belongs to the renderer. Callers must expect null while none is assigned.
TTexture* TQuelmarRenderPassDeferredComposite::GetOutputTexture() const
{
  return FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr;
}

void TQuelmarRenderPassDeferredComposite::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf()) {
    // The clear to opaque black and far depth covers colour and depth, while the draw that follows
    // is prepared for the colour target alone.
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF{0, 0, 0, 1}, 1.0f, 0, false);
    fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  }
  // An identity camera keeps the scene's view from moving the rectangle. The angle comes from the
  // viewport, or is 45 when there is none.
  context->SetCameraMatrix(TMatrix3D::Identity());
  context->SetCameraAngleOfView(FViewport != nullptr ? FViewport->CameraAngleOfView() : 45.0f);
}
