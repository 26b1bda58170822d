#pragma once
// The variance-shadow-map pass: from a light like the shadow-map pass, it stores the depth and
// the squared depth (plus a quarter of the squared screen-space slopes) in two half-float
// channels, which a blur can soften before the default material reads them.
#include "lib/render/Quelmar.Controller.Passes.CustomDepth.h"

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
  using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;
};

class TVSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
public:
  using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TVSMStoreDepthMaterial>(this); }
};

class TQuelmarRenderPassVSMStoreDepth : public TQuelmarRenderPassLightDepth {
public:
  using TQuelmarRenderPassLightDepth::TQuelmarRenderPassLightDepth;
  static const TMetaClass& StaticClass();

protected:
  void SetupDefaults() override;
  std::unique_ptr<TCustomDepthMaterialSource> MakeDepthSource() override
  {
    return std::make_unique<TVSMStoreDepthMaterialSource>(this);
  }
  const char* NoLightMessage() const override { return "variance shadow mapping - store depth pass - no light set"; }
  bool TwoChannels() const override { return true; }
  void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass) override;
  void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass) override;
};
