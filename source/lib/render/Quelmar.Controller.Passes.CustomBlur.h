#pragma once
// The blur pass: one full-screen rectangle per iteration with a separable 19-tap blur of another
// pass's output into its own renderer's composite texture. In ping-pong mode the iterations take
// turns, horizontal first; each reads what the one before wrote (the first reads the input pass),
// and the last writes the composite texture, so two iterations blur both ways. Without it every
// iteration blurs along BlurMode.
//
// The kernel is symmetric about the texel itself (offsets -9 to 9, the centre tap weighing as the
// outermost ones), so a blurred picture stays in place. Taps lie BlurAmount texels apart along the
// axis the shader blurs; coordinates past the border clamp to the edge texel.
#include <cstdint>
#include <memory>

#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

class TContextShader;
class TQuelmarTexture;

enum class TPassBlurMode : uint8_t { Horizontal, Vertical };

class TBlurMaterialSource;

class TBlurMaterial : public TQuelmarRenderPassMaterial {
public:
  explicit TBlurMaterial(TQuelmarRenderPassMaterialSource* ASource) : TQuelmarRenderPassMaterial(ASource) {}

  TPassBlurMode BlurMode = TPassBlurMode::Horizontal;
  float BlurAmount = 3.0f;
  TTexture* InputTexture() const { return FInputTexture; }
  // Stores the texture and tells the material's users in any case.
  void SetInputTexture(TTexture* AValue);

  // The shader texts (for the horizontal or the vertical axis).
  static std::string VertexShaderText();
  static std::string PixelShaderText(TPassBlurMode AAxis);

protected:
  void DoInitialize() override;
  // Raises "blur pass - input texture empty" without an input (outside design time).
  void DoApply(TContext3D& AContext) override;
  std::string DoGetMaterialProperty(TProperty) const override { return {}; }

private:
  TContextShader* FVerticalPixelShader = nullptr; // owned by the shader manager
  TTexture* FInputTexture = nullptr;               // the input pass's
};

class TVSMBlurMaterial : public TBlurMaterial {
public:
  explicit TVSMBlurMaterial(TQuelmarRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) { BlurAmount = 5.0f; }
};

class TBlurMaterialSource : public TQuelmarRenderPassMaterialSource {
public:
  // Subscribes to the context-reset message: the input pass's texture is read again after one.
  explicit TBlurMaterialSource(TQuelmarRenderPassController* AOwnerPass);
  ~TBlurMaterialSource() override;

  TBlurMaterial* BlurMaterial() { return static_cast<TBlurMaterial*>(Material()); }
  // The iteration being drawn.
  int32_t Iteration = 0;
  // What the iteration reads: the input pass's output in the first, the previous iteration's
  // target in the later ones of a ping-pong run.
  TTexture* ChainedInput = nullptr;
  void UpdateInputTexture() override;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TBlurMaterial>(this); }

private:
  int32_t FContextResetId = 0;
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TVSMBlurMaterial>(this); }
};

class TQuelmarRenderPassBlur : public TQuelmarRenderPassController {
public:
  TQuelmarRenderPassBlur(TComponent* AOwner, std::string AId = {})
      : TQuelmarRenderPassController(AOwner, std::move(AId))
  {
  }
  ~TQuelmarRenderPassBlur() override;

  static const TMetaClass& StaticClass();
  static const TDuplicationFields& DuplicationFields();

  bool PingPongMode = true;
  TPassBlurMode BlurMode();
  void SetBlurMode(TPassBlurMode AValue);
  float BlurAmount();
  void SetBlurAmount(float AValue);
  TBlurMaterialSource* BlurSource() const { return FSource.get(); }
  void SetInputPass(TQuelmarRenderPassController* AValue) { FSource->SetInputPass(AValue); }
  TQuelmarRenderPassController* InputPass() const { return FSource->InputPass(); }
  // The axis iteration ACount blurs along.
  TPassBlurMode IterationAxis(int32_t ACount);

protected:
  void SetupDefaults() override;
  TQuelmarRenderPassMaterialSource* CreateMaterialSource() override;
  virtual std::unique_ptr<TBlurMaterialSource> MakeBlurSource();
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;

private:
  // Colour target 0 of the renderer's framebuffer.
  TTexture* Target() const;
  void SetTarget(TTexture* ATexture);
  TTexture* Intermediate();

  std::unique_ptr<TBlurMaterialSource> FSource;
  // Between the iterations of a ping-pong run; sized like the composite texture.
  std::unique_ptr<TQuelmarTexture> FIntermediate;
};
