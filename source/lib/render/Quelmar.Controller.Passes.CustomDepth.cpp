/*
 * Draws a render list as depth values into a float texture, seen either from the pass's own view
 * or from a light. SetupDefaults builds the material source and then a renderer that fits it. In
 * each pass DoOnRenderPass calls PrepareIteration, which clears the target and sets the camera
 * through SetupMatrices. The material's DoApply then picks the shader pair for the depth method
 * and takes its matrix from the owner pass. Light passes replace only the view matrix, built by
 * LightViewMatrix from the light kept in the material source.
 */
#include "lib/render/Quelmar.Controller.Passes.CustomDepth.h"

#include <cmath>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Controls3D.h"
#include "platform/DuplicationFields.h"
#include "platform/Exceptions.h"
#include "platform/Shaders.h"

namespace {

// Hands on no varying: its partner DepthPixelShader reads only gl_FragCoord, which the rasterizer
// fills in.
constexpr const char* DepthVertexShader = R"(#version 430

in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
void main()
{
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// The product applies the model matrix first and the view matrix second, so v_Position.z is
// measured in view space, before any projection.
constexpr const char* DepthModelViewVertexShader = R"(#version 430

in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main()
{
  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// Passes on the position before the division by w. A vertex with clip z 3 and w 4 therefore gives
// 3, where the divided depth would be 0.75; values above 1 are normal here and need a float
// target.
constexpr const char* DepthClipSpaceVertexShader = R"(#version 430

in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
void main()
{
  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
  gl_Position = v_Position;
}
)";

constexpr const char* DepthPixelShader = R"(#version 430

layout (location = 0) out float o_FragColor;
void main()
{
  o_FragColor = gl_FragCoord.z;
}
)";

// What this writes depends on the vertex shader it is paired with: view-space z or clip-space z.
// The varying is matched by name, so v_Position must be spelt alike in all three shaders.
constexpr const char* DepthPositionPixelShader = R"(#version 430

in vec4 v_Position;
layout (location = 0) out float o_FragColor;
void main()
{
  o_FragColor = v_Position.z;
}
)";

} // namespace

// Makes the text reachable from other units, as the constant itself is local to this one. The
// pointer refers to a string literal and stays valid for the whole run.
const char* DepthClipSpaceVertexShaderText()
{
  return DepthClipSpaceVertexShader;
}

namespace {

// Registers one GLSL text under AName. The source object is a local, handed over as a span of one
// element that ends with this call.
TContextShader* Register(const char* AName, TContextShaderKind AKind, const char* AText,
                         std::vector<TContextShaderVariable> AVariables)
{
  const TContextShaderSource source(TContextShaderArch::GLSL, AText, std::move(AVariables));
  return TShaderManager::RegisterShaderFromData(AName, AKind, "", {&source, 1});
}

} // namespace

// ------------------------------------------------------------------------------- TCustomDepthMaterial

void TCustomDepthMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  using S = TContextShaderKind;
  // The names listed here carry no leading underscore, while the GLSL uniforms do. SetOwnerMatrix
  // and DoApply use the listed form, so a rename has to be made in all of these places.
  FVertexShader = Register("CustomDepth.fvs", S::VertexShader, DepthVertexShader, {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  FModelViewVertexShader = Register("CustomDepthMVZ.fvs", S::VertexShader, DepthModelViewVertexShader,
                                    {{"ModelViewProjMatrix", K::Matrix, 0, 4},
                                     {"ModelMatrix", K::Matrix, 1, 4},
                                     {"ViewMatrix", K::Matrix, 2, 4}});
  FClipSpaceVertexShader = Register("CustomDepthMVPZ.fvs", S::VertexShader, DepthClipSpaceVertexShader,
                                    {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  // The variable lists are empty because neither pixel shader declares a uniform.
  FPixelShader = Register("CustomDepth.fps", S::PixelShader, DepthPixelShader, {});
  FPositionPixelShader = Register("CustomDepthZ.fps", S::PixelShader, DepthPositionPixelShader, {});
}

// Without a source or an owner pass the matrix falls back to identity, and positions then reach
// clip space unchanged.
void TCustomDepthMaterial::SetOwnerMatrix(TCustomContextOpenGL& AContext)
{
  const TQuelmarRenderPassController* owner = Source() != nullptr ? Source()->OwnerPass() : nullptr;
  AContext.SetShaderVariable("ModelViewProjMatrix",
                             owner != nullptr ? owner->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
}

void TCustomDepthMaterial::DoApply(TContext3D& AContext)
{
  // The shaders exist only as GLSL, so on any other kind of context the apply does nothing.
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl == nullptr)
    return;
  switch (DepthMethod) {
  case TDepthMethod::dmDefault: gl->SetShaders(FVertexShader, FPixelShader); break;
  case TDepthMethod::dmMVPPosZ: gl->SetShaders(FClipSpaceVertexShader, FPositionPixelShader); break;
  case TDepthMethod::dmModelViewPosZ: gl->SetShaders(FModelViewVertexShader, FPositionPixelShader); break;
  }
  gl->SetContextState(TContextState::csFrontFace);
  // Test and write work together: the nearest surface stays in the map whatever the order of the
  // render list.
  gl->SetContextState(TContextState::csZTestOn);
  gl->SetContextState(TContextState::csZWriteOn);
  SetOwnerMatrix(*gl);
  // Only the model-view vertex shader declares these two matrices, so the other methods skip them.
  if (DepthMethod == TDepthMethod::dmModelViewPosZ) {
    gl->SetShaderVariable("ModelMatrix", gl->CurrentMatrix(), true);
    gl->SetShaderVariable("ViewMatrix", gl->CurrentCameraMatrix(), true);
  }
}

// ----------------------------------------------------------------------- TQuelmarRenderPassCustomDepth

TQuelmarRenderPassCustomDepth::~TQuelmarRenderPassCustomDepth()
{
  // FShader points into the object FSource owns. It is cleared first, so the base destructor,
  // which runs later, finds null and no dangling pointer.
  FShader = nullptr;
  FSource.reset();
}

void TQuelmarRenderPassCustomDepth::SetupDefaults()
{
  // The base defaults come first so that the values below replace them. The flags in turn must be
  // set before CreateRenderer runs again further down.
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FRenderProc = TRenderPassRenderingProc::ListRendering;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl};
  DefaultColor = 0xFF000000;
  DefaultDepth = 1.0f;
  FShader = CreateMaterialSource();
  // The renderer made by the base had neither these flags nor the depth target.
  CreateRenderer();
  ResetRenderer();
}

TQuelmarRenderPassMaterialSource* TQuelmarRenderPassCustomDepth::CreateMaterialSource()
{
  // FSource owns the source and the caller gets a borrowed pointer. A second call destroys the
  // earlier source, so FShader has to be set again from the result, as SetupDefaults does.
  FSource = MakeDepthSource();
  return FSource.get();
}

// Override point for derived passes. A light pass must return a TLightDepthMaterialSource here, or
// the casts in Light and SetLight fail and no light is ever kept.
std::unique_ptr<TCustomDepthMaterialSource> TQuelmarRenderPassCustomDepth::MakeDepthSource()
{
  return std::make_unique<TCustomDepthMaterialSource>(this);
}

TDepthMethod TQuelmarRenderPassCustomDepth::DepthMethod() const
{
  return FSource ? FSource->DepthMethod() : TDepthMethod::dmDefault;
}

void TQuelmarRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue)
{
  // The method is stored in the material, not in the pass, so a value set before the source exists
  // is dropped.
  if (FSource)
    FSource->SetDepthMethod(AValue);
}

void TQuelmarRenderPassCustomDepth::CreateRenderer()
{
  TQuelmarRenderPassController::CreateRenderer();
  if (FViewport != nullptr && FRenderer != nullptr)
    FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
}

std::unique_ptr<TTexture> TQuelmarRenderPassCustomDepth::DoCreateCompositeTexture(TObject*, TPoint ASize, float AScale)
{
  auto texture = std::make_unique<TQuelmarTexture>();
  // It stays a render target: a mipmapped texture would be sampled from levels nothing renders.
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetDataType(TQuelmarTextureDataType::dtHalfFloat);
  // Components is the stored format and Format the matching channel layout; both must follow
  // TwoChannels. At 1024 x 1024 one half-float channel takes 2 MiB, two take 4 MiB.
  texture->SetComponents(TwoChannels() ? TPixelFormatEx::RG16F : TPixelFormatEx::R16F);
  texture->SetFormat(TwoChannels() ? TPixelFormatEx::RG : TPixelFormatEx::R);
  texture->SetPixelFormat(static_cast<TPixelFormat>(texture->Components()));
  texture->SetMinFilter(TTextureFilter::Linear);
  texture->SetMagFilter(TTextureFilter::Linear);
  // Beyond the map everything is far away: lit.
  texture->SetWrapS(TQuelmarTextureWrap::ClampToBorder);
  texture->SetWrapT(TQuelmarTextureWrap::ClampToBorder);
  texture->SetBorderColor(TAlphaColorF{1, 1, 1, 1});
  texture->SetTextureScale(AScale);
  texture->SetSize(ASize.X, ASize.Y);
  return texture;
}

void TQuelmarRenderPassCustomDepth::SetupMatrices(TContext3D* AContext)
{
  // Both matrices are fetched before anything is changed: a light pass may throw here when it has
  // no light, and the texture matrix and the camera then keep their old values. A null context
  // still gets the texture matrix computed.
  const TMatrix3D view = GetViewMatrix(AContext);
  const TMatrix3D projection = GetProjectionMatrix(AContext);
  FTextureMatrix = view * projection;
  if (AContext != nullptr) {
    AContext->SetCameraMatrix(view);
    AContext->SetCameraAngleOfView(ViewportAngleOfView());
  }
}

void TQuelmarRenderPassCustomDepth::PrepareIteration()
{
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  // Depth writing has to be on before the clear below, since OpenGL leaves the depth buffer
  // untouched by a clear while its depth mask is off.
  context->SetContextState(TContextState::csZWriteOn);
  context->SetContextState(TContextState::csZTestOn);
  context->SetContextState(TContextState::csFrontFace);
  // Depths overwrite: blending left on by an earlier phase would add each one to what lies below.
  context->DisableBlendingBuffers();
  if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
    fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  // Texels that no mesh covers keep DefaultColor. A depth of 1 is the far end of the range, so the
  // first nearer fragment passes the test.
  context->ClearEx(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, DefaultColor, DefaultDepth, 0);
  SetupMatrices(context);
}

void TQuelmarRenderPassCustomDepth::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  PrepareIteration();
}

void TQuelmarRenderPassCustomDepth::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  // Without a context PrepareIteration has set nothing up, and the base's end step is left out as
  // well.
  if (RendererContext() != nullptr)
    TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
}

// ------------------------------------------------------------------------ TQuelmarRenderPassLightDepth

void TQuelmarRenderPassLightDepth::SetupDefaults()
{
  TQuelmarRenderPassCustomDepth::SetupDefaults();
  FType = TRenderPassType::Pre;
  SetMapSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
}

TLight* TQuelmarRenderPassLightDepth::Light() const
{
  // The result is null both when no light is set and when the source is not a light source.
  auto* source = dynamic_cast<TLightDepthMaterialSource*>(FSource.get());
  return source != nullptr ? source->Light() : nullptr;
}

void TQuelmarRenderPassLightDepth::SetLight(TLight* AValue)
{
  auto* source = dynamic_cast<TLightDepthMaterialSource*>(FSource.get());
  if (source == nullptr)
    return;
  // The old light is released before the new one is registered. In the reverse order, setting the
  // same light twice would leave it without a notification, and its pointer would outlive it.
  if (TLight* old = source->Light())
    old->RemoveFreeNotification(this);
  source->SetLight(AValue);
  if (AValue != nullptr)
    AValue->FreeNotification(this);
  FRecalcView = true;
}

void TQuelmarRenderPassLightDepth::Notification(TComponent* AComponent, TOperation AOperation)
{
  TQuelmarRenderPassCustomDepth::Notification(AComponent, AOperation);
  // A match with Light() proves the source's type, so the static cast holds. The source is written
  // directly, which leaves the notifications of the component being removed alone.
  if (AOperation == opRemove && AComponent != nullptr && AComponent == Light())
    static_cast<TLightDepthMaterialSource*>(FSource.get())->SetLight(nullptr);
}

TMatrix3D TQuelmarRenderPassLightDepth::GetViewMatrix(TContext3D*)
{
  // The view is rebuilt on every call, so a light that has moved is followed. If this throws,
  // FRecalcView keeps its value.
  FViewMatrix = LightViewMatrix(Light(), NoLightMessage());
  FRecalcView = false;
  return FViewMatrix;
}

// ------------------------------------------------------------------------------------ light views

TMatrix3D LightViewMatrix(const TLight* ALight, const char* AMessage)
{
  if (ALight == nullptr) {
    if (!DesignTimeMode)
      throw Exception(AMessage);
    return TMatrix3D::Identity();
  }
  const TPoint3D eye = ALight->AbsolutePosition();
  const bool alongDirection =
      ALight->LightType() == TLightType::Directional || ALight->LightType() == TLightType::Spot;
  const TPoint3D direction =
      (alongDirection ? ALight->LightDescription().Direction : TPoint3D(0, 0, 0) - eye).Normalize();
  // A view straight along the up axis (a light right above its target, a directional light
  // pointing down) has no sideways axis with the usual up: any other axis across the view serves.
  const TPoint3D ceiling(0, -1, 0);
  // The limit 0.999 is about 2.6 degrees off the axis. A point light at (0, -5, 0) looks along (0,
  // 1, 0), the product is -1 and up becomes (0, 0, 1). From (3, -4, 0) the direction is (-0.6,
  // 0.8, 0), the product is -0.8 and the usual up stays.
  const TPoint3D up = std::abs(direction.DotProduct(ceiling)) > 0.999f ? TPoint3D(0, 0, 1) : ceiling;
  return alongDirection ? TMatrix3D::CreateLookAtDirRH(eye, direction, up)
                        : TMatrix3D::CreateLookAtRH(eye, TPoint3D(0, 0, 0), up);
}

const TMetaClass& TQuelmarRenderPassCustomDepth::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.CustomDepth.TQuelmarRenderPassCustomDepth",
                               &TQuelmarRenderPassController::StaticClass(), TClassOf<TQuelmarRenderPassCustomDepth>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassCustomDepth::DuplicationFields()
{
  using T = TQuelmarRenderPassCustomDepth;
  // DepthMethod goes through its accessors because it lives in each pass's own material.
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(T, "DefaultColor", C.DefaultColor = S.DefaultColor),
      QV_DUP_VALUE(T, "DefaultDepth", C.DefaultDepth = S.DefaultDepth),
      QV_DUP_VALUE(T, "DepthMethod", C.SetDepthMethod(S.DepthMethod())),
  }};
  return fields;
}

const TMetaClass& TQuelmarRenderPassLightDepth::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.CustomDepth.TQuelmarRenderPassLightDepth",
                               &TQuelmarRenderPassCustomDepth::StaticClass(), TClassOf<TQuelmarRenderPassLightDepth>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassLightDepth::DuplicationFields()
{
  using T = TQuelmarRenderPassLightDepth;
  // SetLight registers the free notification for the copy too. A value that is not a TLight casts
  // to null and leaves the copy without a light.
  static const TDuplicationFields fields{{
      QV_DUP_OBJECT(T, Reference, "Light", S.Light(), C.SetLight(dynamic_cast<TLight*>(V))),
  }};
  return fields;
}
