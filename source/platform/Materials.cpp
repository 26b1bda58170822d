/*
 * Makes materials on demand, sets up their shaders and colour, and passes a changed setting on to
 * those who listen at the source. A source builds its material on the first request, initialises
 * it and hooks its OnChange; from then on a new colour runs from the source to the material, back
 * through OnChange and out to the listeners. Drawing enters through Apply, which initialises if
 * needed, sets the shaders and then the colour variable. The source owns its material, while the
 * material only points at its shaders.
 */
#include "platform/Materials.h"

#include <algorithm>

#include "platform/Shaders.h"

namespace {

// The colour material's shaders. The matrix arrives as four vectors (the transposed platform
// matrix): component k of the clip position is the dot product of vector k with the position.
constexpr const char* ColorVertexShader = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main()
{
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

constexpr const char* ColorPixelShader = R"(#version 430
uniform vec4 _Color;
out vec4 o_Color;
void main()
{
  o_Color = _Color;
}
)";

} // namespace

// ---------------------------------------------------------------------------------------- TMaterial

void TMaterial::Initialize()
{
  if (FInitialized)
    return;
  // Set before the hook runs, so an Initialize reached from inside DoInitialize returns at once
  // instead of recursing.
  FInitialized = true;
  DoInitialize();
}

void TMaterial::Apply(TContext3D& AContext)
{
  Initialize();
  DoApply(AContext);
}

void TMaterial::DoChange()
{
  FModified = true;
  if (OnChange)
    OnChange(*this);
}

// ---------------------------------------------------------------------------------- TCustomMaterial

void TCustomMaterial::DoApply(TContext3D& AContext)
{
  AContext.SetShaders(FVertexShader, FPixelShader);
}

std::string TCustomMaterial::DoGetMaterialProperty(TProperty AProperty) const
{
  return AProperty == TProperty::ModelViewProjection ? "MVPMatrix" : "";
}

// ----------------------------------------------------------------------------------- TColorMaterial

void TColorMaterial::SetColor(TAlphaColor AValue)
{
  // An equal colour stops here: it neither marks the material modified nor calls OnChange.
  if (FColor == AValue)
    return;
  FColor = AValue;
  DoChange();
}

void TColorMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  const TContextShaderSource vertex(TContextShaderArch::GLSL, ColorVertexShader, {{"MVPMatrix", K::Matrix, 0, 4}});
  const TContextShaderSource pixel(TContextShaderArch::GLSL, ColorPixelShader, {{"Color", K::Vector, 0, 1}});
  FVertexShader = TShaderManager::RegisterShaderFromData("ColorMaterial.fvs", TContextShaderKind::VertexShader, "",
                                                         {&vertex, 1});
  FPixelShader = TShaderManager::RegisterShaderFromData("ColorMaterial.fps", TContextShaderKind::PixelShader, "",
                                                        {&pixel, 1});
}

void TColorMaterial::DoApply(TContext3D& AContext)
{
  TCustomMaterial::DoApply(AContext);
  const TAlphaColorF c = TAlphaColorF::Create(FColor);
  // The opacity is clamped first, so a value above 1 cannot raise the alpha. With a colour alpha
  // of 0.5 and an opacity of 0.5, alpha is 0.25 and full red goes out as (0.25, 0, 0, 0.25).
  const float alpha = c.A * std::clamp(AContext.CurrentOpacity(), 0.0f, 1.0f);
  AContext.SetShaderVariable("Color", TVector3D(c.R * alpha, c.G * alpha, c.B * alpha, alpha));
}

// --------------------------------------------------------------------------------- TMaterialSource

const TMetaClass& TMaterialSource::StaticClass()
{
  static const TMetaClass meta("FMX.Types3D.TMaterialSource", &TComponent::StaticClass(), TClassOf<TMaterialSource>());
  return meta;
}

TMaterialSource::~TMaterialSource() = default;

TMaterial* TMaterialSource::Material()
{
  if (!FMaterial) {
    FMaterial = CreateMaterial();
    if (FMaterial) {
      // OnChange is hooked only after creation and initialising, so a colour set on the way does
      // not reach the listeners. If CreateMaterial gives null, the next call tries again.
      FMaterial->Initialize();
      FMaterial->OnChange = [this](TMaterial&) { Changed(); };
    }
  }
  return FMaterial.get();
}

void TMaterialSource::AddChangeListener(const void* AKey, std::function<void(TMaterialSource&)> AListener)
{
  // One key holds at most one listener; adding it again replaces the old one and moves it to the
  // end of the call order.
  RemoveChangeListener(AKey);
  FListeners.emplace_back(AKey, std::move(AListener));
}

void TMaterialSource::RemoveChangeListener(const void* AKey)
{
  std::erase_if(FListeners, [AKey](const auto& entry) { return entry.first == AKey; });
}

void TMaterialSource::Changed()
{
  // A copy: a listener may remove itself.
  const auto listeners = FListeners;
  // A listener that another one removes during this round is still called in it, so what it
  // captured must live until the round ends.
  for (const auto& [key, listener] : listeners)
    if (listener)
      listener(*this);
}

// ----------------------------------------------------------------------------- TColorMaterialSource

const TMetaClass& TColorMaterialSource::StaticClass()
{
  static const TMetaClass meta("FMX.Materials.TColorMaterialSource", &TMaterialSource::StaticClass(),
                               TClassOf<TColorMaterialSource>());
  return meta;
}

void TColorMaterialSource::SetColor(TAlphaColor AValue)
{
  // Kept even without a material, because CreateMaterial hands it over later; only an existing
  // material passes the change on to the listeners.
  FColor = AValue;
  if (HasMaterial())
    static_cast<TColorMaterial*>(Material())->SetColor(AValue);
}

std::unique_ptr<TMaterial> TColorMaterialSource::CreateMaterial()
{
  auto material = std::make_unique<TColorMaterial>();
  material->SetColor(FColor);
  return material;
}
