#pragma once
// Texture bitmaps set up as a test needs them.
#include "lib/context/Quelmar.Context.Texturing.h"

namespace gltest {

// Components, transfer format and data type set in one setup (which sizes the side buffer).
inline void SetUpTexels(TQuelmarTextureBitmap& ABitmap, TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                        TQuelmarTextureDataType AType)
{
  ABitmap.BeginSetup();
  ABitmap.SetComponents(AComponents);
  ABitmap.SetFormat(AFormat);
  ABitmap.SetDataType(AType);
  ABitmap.EndSetup();
}

} // namespace gltest
