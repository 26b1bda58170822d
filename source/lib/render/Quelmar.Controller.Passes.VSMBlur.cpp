/*
 * Lays the shadow-map presets over those of the blur pass and describes the class with the blur
 * pass as parent.
 */
#include "lib/render/Quelmar.Controller.Passes.VSMBlur.h"

void TQuelmarRenderPassVSMBlur::SetupDefaults()
{
  TQuelmarRenderPassBlur::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RectToFBO;
  SetPassSize(TPoint(1024, 1024));
  // Makes ComputeRenderingSize take the 1024 x 1024 above instead of the caller's size.
  FOverwriteViewportSize = true;
  FIterations = 2;
  PingPongMode = true;
}

const TMetaClass& TQuelmarRenderPassVSMBlur::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.VSMBlur.TQuelmarRenderPassVSMBlur",
                               &TQuelmarRenderPassBlur::StaticClass(), TClassOf<TQuelmarRenderPassVSMBlur>());
  return meta;
}
