#pragma once
// The shadow-map pass: the depth pass seen from a light, into a 1024 x 1024 map (until the
// viewport is resized). The default material reads its map with the pass's texture matrix times
// the bias.
#include "lib/render/Quelmar.Controller.Passes.CustomDepth.h"

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
public:
  using TLightDepthMaterialSource::TLightDepthMaterialSource;
};

class TQuelmarRenderPassSMStoreDepth : public TQuelmarRenderPassLightDepth {
public:
  using TQuelmarRenderPassLightDepth::TQuelmarRenderPassLightDepth;
  static const TMetaClass& StaticClass();

protected:
  std::unique_ptr<TCustomDepthMaterialSource> MakeDepthSource() override
  {
    return std::make_unique<TSMStoreDepthMaterialSource>(this);
  }
  const char* NoLightMessage() const override { return "shadow mapping - store depth pass - no light set"; }
};
