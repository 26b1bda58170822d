/*
 * Draws a separable blur one axis per iteration, generating its two pixel shaders from a single
 * kernel table. Before an iteration is drawn, DoOnRenderPass stores its index and chained input in
 * the material source and chooses the colour target. The material's DoApply then reads both back
 * to choose the shader, the texture to sample and the tap spacing. DoOnRenderPassEnd clears the
 * chain after the last iteration and puts the composite texture back as target. The source, its
 * material and the framebuffer's colour attachment are the shared state, so these steps must keep
 * that order.
 */
#include "lib/render/Quelmar.Controller.Passes.CustomBlur.h"

#include <algorithm>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/DuplicationFields.h"
#include "platform/Exceptions.h"
#include "platform/Messaging.h"
#include "platform/Shaders.h"

namespace {

// One tap: its offset in steps of BlurAmount texels and its weight as the shader text writes it.
struct TBlurTap {
  int Offset;
  // Kept as text because it is pasted straight into the shader, so it must be a valid GLSL float
  // literal; std::to_string would cut it to six decimals.
  const char* Weight;
};

// 19 taps summing to 1, symmetric about the texel itself; the centre carries the weight of the
// outermost ones.
constexpr TBlurTap BlurKernel[] = {
    {-9, "3.88725400E-002"}, {-8, "4.31734808E-002"}, {-7, "4.73619401E-002"}, {-6, "5.13192490E-002"},
    {-5, "5.49249202E-002"}, {-4, "5.80626540E-002"}, {-3, "6.06265292E-002"}, {-2, "6.25268966E-002"},
    {-1, "6.36955872E-002"}, {0, "3.88725400E-002"},  {1, "6.36955872E-002"},  {2, "6.25268966E-002"},
    {3, "6.06265292E-002"},  {4, "5.80626540E-002"},  {5, "5.49249202E-002"},  {6, "5.13192490E-002"},
    {7, "4.73619401E-002"},  {8, "4.31734808E-002"},  {9, "3.88725400E-002"},
};

constexpr const char* BlurVertexShader = R"(#version 430

in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;
void main()
{
  v_Position = vec4(a_Position, 1.0);
  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// Ends inside the open body of main: PixelShaderText appends the taps, the output assignment and
// the closing brace.
constexpr const char* BlurPixelHead = R"(#version 430

uniform sampler2D _Input;uniform float _Width;in vec4 v_Position;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord) { return texture(p_Sampler, p_Coord); }
vec4 tex2DProj(sampler2D p_Sampler, vec4 p_Coord) { return textureProj(p_Sampler, p_Coord); }
vec4 tex3d(sampler3D p_Sampler, vec3 p_Coord) { return texture(p_Sampler, p_Coord); }
vec4 texCube(samplerCube p_Sampler, vec3 p_Coord) { return texture(p_Sampler, p_Coord); }
vec4 _TMP1;vec2 _TMP2;vec2 _TMP6;
void main()
{
)";

} // namespace

// -------------------------------------------------------------------------------------- TBlurMaterial

std::string TBlurMaterial::VertexShaderText()
{
  return BlurVertexShader;
}

// Unrolls the kernel into straight-line GLSL, three statements per tap. Both axes share the text
// except for the coordinate that gets the offset, so a kernel change reaches both shaders.
std::string TBlurMaterial::PixelShaderText(TPassBlurMode AAxis)
{
  std::string text = BlurPixelHead;
  const bool horizontal = AAxis == TPassBlurMode::Horizontal;
  bool first = true;
  for (const TBlurTap& tap : BlurKernel) {
    // The sign stays inside the parentheses, so offset -9 gives "TEX0.x + float(-9) / _Width",
    // which is valid GLSL.
    const std::string step = "float(" + std::to_string(tap.Offset) + ") / _Width";
    text += horizontal ? "  _TMP2 = vec2(TEX0.x + " + step + ", TEX0.y);\n"
                       : "  _TMP2 = vec2(TEX0.x, TEX0.y + " + step + ");\n";
    // Clamping in the shader keeps border taps within 0 to 1 whatever wrap mode the input texture
    // has.
    text += "  _TMP6 = max(min(_TMP2, vec2(1.0, 1.0)), vec2(0.0, 0.0));\n";
    // The first tap assigns and the others add, because _TMP1 has no initial value in the shader.
    text += first ? "  _TMP1 = tex2D(_Input, _TMP6) * " : "  _TMP1 += tex2D(_Input, _TMP6) * ";
    text += tap.Weight;
    text += ";\n";
    first = false;
  }
  text += "  o_FragColor = _TMP1;\n}\n";
  return text;
}

void TBlurMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  const std::string vertexText = VertexShaderText();
  const TContextShaderSource vertex(TContextShaderArch::GLSL, vertexText, {{"ModelViewProjMatrix", K::Matrix, 0, 4}});
  FVertexShader = TShaderManager::RegisterShaderFromData("blur.fvs", TContextShaderKind::VertexShader, "", {&vertex, 1});
  // One variable list serves both pixel shaders, so DoApply can set Input and Width without asking
  // which of them is bound. The names here lack the underscore that the GLSL uniforms carry.
  const std::vector<TContextShaderVariable> variables = {{"Input", K::Texture, 0, 0}, {"Width", K::Float, 1, 1}};
  const std::string horizontalText = PixelShaderText(TPassBlurMode::Horizontal);
  const TContextShaderSource horizontal(TContextShaderArch::GLSL, horizontalText, variables);
  FPixelShader = TShaderManager::RegisterShaderFromData("blurh.fps", TContextShaderKind::PixelShader, "", {&horizontal, 1});
  const std::string verticalText = PixelShaderText(TPassBlurMode::Vertical);
  const TContextShaderSource vertical(TContextShaderArch::GLSL, verticalText, variables);
  FVerticalPixelShader =
      TShaderManager::RegisterShaderFromData("blurv.fps", TContextShaderKind::PixelShader, "", {&vertical, 1});
}

void TBlurMaterial::SetInputTexture(TTexture* AValue)
{
  FInputTexture = AValue;
  DoChange();
}

void TBlurMaterial::DoApply(TContext3D& AContext)
{
  // Does nothing on a context that is not OpenGL or under a source of another type, since the
  // iteration and the chained input come from that source.
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  auto* source = dynamic_cast<TBlurMaterialSource*>(Source());
  if (gl == nullptr || source == nullptr)
    return;
  auto* pass = dynamic_cast<TQuelmarRenderPassBlur*>(source->OwnerPass());
  // The pass decides the axis by iteration; the material's own BlurMode counts only when the owner
  // is not a blur pass.
  const TPassBlurMode axis = pass != nullptr ? pass->IterationAxis(source->Iteration) : BlurMode;
  // The input is another pass's picture, never the target being drawn: reading the texture a
  // draw writes is undefined.
  TTexture* input = source->ChainedInput;
  // With no chained input, as in the first iteration, the input pass is asked for its output at
  // every draw, so a texture it has replaced since is picked up here.
  if (input == nullptr && source->InputPass() != nullptr)
    input = source->InputPass()->GetOutputTexture();
  // Written directly and not through SetInputTexture, so that drawing does not send a change
  // notification.
  if (input != FInputTexture)
    FInputTexture = input;
  if (FInputTexture == nullptr) {
    if (!DesignTimeMode)
      throw Exception("blur pass - input texture empty");
    return; // nothing to blur at design time: the rectangle keeps whatever the shader leaves
  }
  gl->SetShaders(FVertexShader, axis == TPassBlurMode::Horizontal ? FPixelShader : FVerticalPixelShader);
  gl->SetShaderVariable("ModelViewProjMatrix",
                        pass != nullptr ? pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
  gl->SetShaderVariable("Input", FInputTexture);
  // The taps lie BlurAmount texels apart along the axis the shader blurs.
  const float extent = float(axis == TPassBlurMode::Horizontal ? FInputTexture->Width() : FInputTexture->Height());
  // The shader divides tap offsets by this value. With a 1200 texel wide input and BlurAmount 3 it
  // is 400, so tap 9 lies 9 / 400 = 0.0225 of the width away, which is 27 texels.
  gl->SetShaderVariable("Width", TVector3D(extent / BlurAmount, 0, 0, 0));
}

// ------------------------------------------------------------------------------- TBlurMaterialSource

TBlurMaterialSource::TBlurMaterialSource(TQuelmarRenderPassController* AOwnerPass)
    : TQuelmarRenderPassMaterialSource(AOwnerPass)
{
  // The handler captures this, so the subscription must not outlive the source; the destructor
  // ends it by the id kept here.
  FContextResetId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { UpdateInputTexture(); });
}

TBlurMaterialSource::~TBlurMaterialSource()
{
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetId);
}

void TBlurMaterialSource::UpdateInputTexture()
{
  // Without an input pass the texture stored earlier stays as it is.
  if (InputPass() != nullptr)
    BlurMaterial()->SetInputTexture(InputPass()->GetOutputTexture());
}

// ---------------------------------------------------------------------------- TQuelmarRenderPassBlur

TQuelmarRenderPassBlur::~TQuelmarRenderPassBlur()
{
  // FShader points at the object FSource owns. It is cleared first so that the base destructor,
  // which runs later, does not find a pointer to a freed source.
  FShader = nullptr;
  // The intermediate texture is freed with the members after this body, so it has to leave the
  // framebuffer while both still exist.
  if (TCustomContextOpenGL* context = RendererContext())
    if (TFrameBufferObject* fbo = context->DefaultFrameBuf())
      if (FIntermediate)
        fbo->DetachTexture(FIntermediate.get());
  FSource.reset();
}

void TQuelmarRenderPassBlur::SetupDefaults()
{
  // The base defaults come first, so that the values below override them.
  TQuelmarRenderPassController::SetupDefaults();
  FType = TRenderPassType::Post;
  // With this method ExecuteRenderPass draws a rectangle over the whole context instead of the
  // render list.
  FMethod = TRenderPassMethod::RectToFBO;
  FRendererFlags = TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl};
  FShader = CreateMaterialSource();
  // Together with ping-pong mode this gives one horizontal and one vertical iteration, a full blur
  // in both directions.
  FIterations = 2;
  PingPongMode = true;
  // Blending stays off: every rectangle overwrites the target.
  FBlendSettings = TBlendSettings{};
  FBlendSettings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne);
  CreateRenderer();
  ResetRenderer();
}

TQuelmarRenderPassMaterialSource* TQuelmarRenderPassBlur::CreateMaterialSource()
{
  // FSource keeps ownership and the caller gets a plain pointer. A second call frees the former
  // source, so FShader has to be set from the new result.
  FSource = MakeBlurSource();
  return FSource.get();
}

// A descendant can override this to supply another source, such as TVSMBlurMaterialSource, whose
// material starts with a BlurAmount of 5.
std::unique_ptr<TBlurMaterialSource> TQuelmarRenderPassBlur::MakeBlurSource()
{
  return std::make_unique<TBlurMaterialSource>(this);
}

TPassBlurMode TQuelmarRenderPassBlur::BlurMode()
{
  // The blur settings live in the material, not in the pass, so these accessors need the source
  // that SetupDefaults creates.
  return FSource->BlurMaterial()->BlurMode;
}

void TQuelmarRenderPassBlur::SetBlurMode(TPassBlurMode AValue)
{
  FSource->BlurMaterial()->BlurMode = AValue;
}

float TQuelmarRenderPassBlur::BlurAmount()
{
  return FSource->BlurMaterial()->BlurAmount;
}

void TQuelmarRenderPassBlur::SetBlurAmount(float AValue)
{
  FSource->BlurMaterial()->BlurAmount = AValue;
}

TPassBlurMode TQuelmarRenderPassBlur::IterationAxis(int32_t ACount)
{
  // Counted from 0: three iterations run horizontal, vertical, horizontal.
  if (PingPongMode)
    return ACount % 2 == 0 ? TPassBlurMode::Horizontal : TPassBlurMode::Vertical;
  return BlurMode();
}

// Made on first need and rebuilt when the composite texture's size changes. Returns nullptr
// without a composite texture, which SetTarget then ignores.
TTexture* TQuelmarRenderPassBlur::Intermediate()
{
  TTexture* composite = FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr;
  if (composite == nullptr)
    return nullptr;
  if (!FIntermediate || FIntermediate->Width() != composite->Width() || FIntermediate->Height() != composite->Height()) {
    // The assignment below frees the old texture, so it is detached from the framebuffer first.
    if (FIntermediate && RendererContext() != nullptr && RendererContext()->DefaultFrameBuf() != nullptr)
      RendererContext()->DefaultFrameBuf()->DetachTexture(FIntermediate.get());
    FIntermediate = std::make_unique<TQuelmarTexture>();
    if (auto* settings = dynamic_cast<TQuelmarTexture*>(composite)) {
      FIntermediate->SetComponents(settings->Components());
      FIntermediate->SetFormat(settings->Format());
      FIntermediate->SetDataType(settings->DataType());
      FIntermediate->SetMinFilter(settings->MinFilter());
      FIntermediate->SetMagFilter(settings->MagFilter());
    }
    FIntermediate->SetStyle({TTextureStyle::RenderTarget});
    FIntermediate->SetPixelFormat(composite->PixelFormat());
    FIntermediate->SetTextureScale(composite->TextureScale());
    FIntermediate->SetSize(composite->Width(), composite->Height());
  }
  return FIntermediate.get();
}

// Asks the framebuffer itself instead of a remembered pointer, so the answer is the texture
// attached at this moment.
TTexture* TQuelmarRenderPassBlur::Target() const
{
  TCustomContextOpenGL* context = RendererContext();
  TFrameBufferObject* fbo = context != nullptr ? context->DefaultFrameBuf() : nullptr;
  return fbo != nullptr ? fbo->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TQuelmarRenderPassBlur::SetTarget(TTexture* ATexture)
{
  TCustomContextOpenGL* context = RendererContext();
  // A null texture leaves the present attachment in place rather than clearing the target.
  if (context == nullptr || context->DefaultFrameBuf() == nullptr || ATexture == nullptr)
    return;
  TTexture* current = Target();
  if (current == ATexture)
    return;
  if (current != nullptr)
    context->DefaultFrameBuf()->DetachTexture(current);
  context->AttachTextureToDefaultBuffer(ATexture, TRenderTarget::Color_0);
}

void TQuelmarRenderPassBlur::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassController::DoOnRenderPass(ACount, APass);
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  context->SetContextState(TContextState::csColorWriteOn);
  context->SetContextState(TContextState::csZTestOff);
  context->SetContextState(TContextState::csZWriteOff);
  context->SetContextState(TContextState::csFrontFace);
  // The rectangle is in screen space: a camera would move it off the target.
  context->SetCameraMatrix(TMatrix3D::Identity());
  context->SetCameraAngleOfView(ViewportAngleOfView());
  FSource->Iteration = ACount;
  // A ping-pong run alternates between the composite texture and the intermediate one so that
  // the last iteration lands in the composite; each iteration after the first reads the target
  // of the one before it.
  TTexture* composite = FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr;
  // The same minimum of one that ExecuteRenderPass applies, so a count of 0 or less still has a
  // last iteration.
  const int32_t iterations = std::max(FIterations, 1);
  const bool chained = PingPongMode && iterations > 1;
  // Must be read before SetTarget below: until then the framebuffer still holds the target of the
  // previous iteration, which is this one's input.
  FSource->ChainedInput = chained && ACount > 0 ? Target() : nullptr;
  // Counts back from the last iteration. With 2 iterations, 0 writes the intermediate and 1 the
  // composite; with 3 the order is composite, intermediate, composite.
  SetTarget(!chained || (iterations - 1 - ACount) % 2 == 0 ? composite : Intermediate());
}

void TQuelmarRenderPassBlur::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  if (TCustomContextOpenGL* context = RendererContext()) {
    context->SetContextState(TContextState::csZTestOff);
    context->SetContextState(TContextState::csZWriteOff);
    context->SetContextState(TContextState::csFrontFace);
  }
  TQuelmarRenderPassController::DoOnRenderPassEnd(ACount, APass);
  // After the last iteration the chained input is dropped, so that no later draw reads a stale
  // texture, and the composite is made the target again if it is not already.
  if (ACount + 1 >= std::max(FIterations, 1)) {
    FSource->ChainedInput = nullptr;
    SetTarget(FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr);
  }
}

const TMetaClass& TQuelmarRenderPassBlur::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.CustomBlur.TQuelmarRenderPassBlur",
                               &TQuelmarRenderPassController::StaticClass(), TClassOf<TQuelmarRenderPassBlur>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassBlur::DuplicationFields()
{
  using T = TQuelmarRenderPassBlur;
  // BlurMode and BlurAmount are copied through their accessors because each pass has its own
  // material; both passes therefore need their source before a copy.
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(T, "PingPongMode", C.PingPongMode = S.PingPongMode),
      QV_DUP_VALUE(T, "BlurMode", C.SetBlurMode(S.BlurMode())),
      QV_DUP_VALUE(T, "BlurAmount", C.SetBlurAmount(S.BlurAmount())),
  }};
  return fields;
}
