/*
 * Draws depth moments from a light's view into a colour target. The material registers its shader
 * pair and applies it with the owner's matrix, while the pass extends the begin and end hooks of
 * the light-depth pass: after the base has begun it sets the states and matrices, and before the
 * base ends it takes the depth states back.
 */
#include "lib/render/Quelmar.Controller.Passes.VSMStoreDepth.h"

#include "platform/Controls3D.h"
#include "platform/Shaders.h"

namespace {

// The two moments of the depth; the slopes widen the variance where a surface turns away.
constexpr const char* VSMPixelShader = R"(#version 430

in vec4 v_Position;
layout(location = 0) out vec2 o_FragColor;
void main()
{
  float depth = v_Position.z / v_Position.w;
  depth = depth * 0.5 + 0.5;
  float moment1 = depth;
  float moment2 = depth * depth;
  float dx = dFdx(depth);
  float dy = dFdy(depth);
  moment2 += 0.25 * (dx * dx + dy * dy);
  o_FragColor = vec2(moment1, moment2);
}
)";

} // namespace

void TVSMStoreDepthMaterial::DoInitialize()
{
  // The pixel shader reads the vec4 v_Position, so the vertex text must write it under that name
  // and type. For a flat surface with z / w = 0.5 the depth becomes 0.75 and the moments 0.75 and
  // 0.5625.
  const TContextShaderSource vertex(TContextShaderArch::GLSL, DepthClipSpaceVertexShaderText(),
                                    {{"ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4}});
  const TContextShaderSource pixel(TContextShaderArch::GLSL, VSMPixelShader, {});
  FVertexShader = TShaderManager::RegisterShaderFromData("VSMStoredepth.fvs", TContextShaderKind::VertexShader, "",
                                                         {&vertex, 1});
  FPixelShader = TShaderManager::RegisterShaderFromData("VSMStoredepth.fps", TContextShaderKind::PixelShader, "",
                                                        {&pixel, 1});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D& AContext)
{
  // On a context that is not OpenGL the material leaves all states as they are.
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl == nullptr)
    return;
  gl->SetShaders(FVertexShader, FPixelShader);
  gl->SetContextState(TContextState::csFrontFace);
  gl->SetContextState(TContextState::csZTestOn);
  gl->SetContextState(TContextState::csZWriteOn);
  SetOwnerMatrix(*gl);
}

void TQuelmarRenderPassVSMStoreDepth::SetupDefaults()
{
  // The base presets run first, so the method set below stands whatever they chose.
  TQuelmarRenderPassLightDepth::SetupDefaults();
  FMethod = TRenderPassMethod::RenderListToFBO;
}

void TQuelmarRenderPassVSMStoreDepth::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  TQuelmarRenderPassLightDepth::DoOnRenderPass(ACount, APass);
  // Marked again after the base call, because a view matrix asked for during it, by an
  // OnBeginSetup handler for instance, would have cleared the flag.
  FRecalcView = true;
  if (TCustomContextOpenGL* context = RendererContext()) {
    // The moments leave the shader as colour, so colour writes must be on although this is a depth
    // pass.
    context->SetContextState(TContextState::csColorWriteOn);
    context->SetContextState(TContextState::csFrontFace);
    context->SetContextState(TContextState::csZWriteOn);
    context->SetContextState(TContextState::csZTestOn);
    SetupMatrices(context);
  }
}

void TQuelmarRenderPassVSMStoreDepth::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  // The states are taken back before the base's end hook, the reverse of the order at the
  // beginning.
  if (TCustomContextOpenGL* context = RendererContext()) {
    context->SetContextState(TContextState::csZWriteOff);
    context->SetContextState(TContextState::csZTestOff);
    context->SetContextState(TContextState::csFrontFace);
  }
  TQuelmarRenderPassLightDepth::DoOnRenderPassEnd(ACount, APass);
}

const TMetaClass& TQuelmarRenderPassVSMStoreDepth::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.VSMStoreDepth.TQuelmarRenderPassVSMStoreDepth",
                               &TQuelmarRenderPassLightDepth::StaticClass(), TClassOf<TQuelmarRenderPassVSMStoreDepth>());
  return meta;
}
