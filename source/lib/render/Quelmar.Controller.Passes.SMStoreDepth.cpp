/*
 * Builds the shadow-map pass's class descriptor once, on first use, with the light-depth pass's
 * descriptor as its parent.
 */
#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"

const TMetaClass& TQuelmarRenderPassSMStoreDepth::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.Passes.SMStoreDepth.TQuelmarRenderPassSMStoreDepth",
                               &TQuelmarRenderPassLightDepth::StaticClass(), TClassOf<TQuelmarRenderPassSMStoreDepth>());
  return meta;
}
