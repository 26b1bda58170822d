#pragma once
// Hands a decoded image to the platform: the copy into a TBitmap, which the rest of the system draws,
// previews and uploads as a texture.
#include "lib/formats/Quelmar.Imaging.Types.h"

class TBitmap;

// The bitmap gets the image's width and height and its pixels as A8R8G8B8 (B, G, R, A bytes, straight
// alpha, exactly as decoded or converted). The caller's image is not changed. When the bitmap cannot be
// mapped, it keeps its new size and no pixels. Raises EImagingError for an image that is not valid and
// for conversion errors.
void ConvertImageToBitmap(const TImageData& image, TBitmap& bitmap);
