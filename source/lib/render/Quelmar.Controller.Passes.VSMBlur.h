#pragma once
// The variance-shadow blur: the blur pass preset to soften a variance shadow map before the main
// pass, into a 1024 x 1024 target with taps 5 texels apart. The default material reads its output
// with the texture matrix of the variance pass it blurs.
#include "lib/render/Quelmar.Controller.Passes.CustomBlur.h"

class TQuelmarRenderPassVSMBlur : public TQuelmarRenderPassBlur {
public:
  using TQuelmarRenderPassBlur::TQuelmarRenderPassBlur;
  static const TMetaClass& StaticClass();

protected:
  void SetupDefaults() override;
  std::unique_ptr<TBlurMaterialSource> MakeBlurSource() override
  {
    return std::make_unique<TVSMBlurMaterialSource>(this);
  }
};
