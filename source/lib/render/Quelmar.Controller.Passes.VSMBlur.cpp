#include "lib/render/Quelmar.Controller.Passes.VSMBlur.h"

void TQuelmarRenderPassVSMBlur::SetupDefaults()
{
  TQuelmarRenderPassBlur::SetupDefaults();
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RectToFBO;
  SetPassSize(TPoint(1024, 1024));
  FOverwriteViewportSize = true;
  FIterations = 2;
  PingPongMode = true;
}
