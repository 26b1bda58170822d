/*
 * Edits to the bitmap only set a stale flag, and the next Texture() call uploads the pixels, so
 * ten changes between two requests cost one upload.
 */
#include "platform/TextureBitmap.h"

TTextureBitmap::~TTextureBitmap()
{
  // During destruction this virtual call runs this class's version, never a derived override.
  DestroyResources();
}

TTexture* TTextureBitmap::Texture()
{
  if (FTexture == nullptr) {
    TContextClass cls = TContextManager::DefaultContextClass();
    if (cls == nullptr)
      return nullptr;
    FOwnTexture = cls->BitmapToTexture(this);
    FTexture = FOwnTexture.get();
    FTextureStale = false;
  } else if (FTextureStale && FOwnTexture) {
    // Stale until the upload succeeded: a failed one is tried again on the next request.
    FOwnTexture->Assign(static_cast<const TBitmap*>(this));
    FTextureStale = false;
  }
  return FTexture;
}

void TTextureBitmap::DestroyResources()
{
  FTexture = nullptr;
  FOwnTexture.reset();
  FTextureStale = false;
}

void TTextureBitmap::SetTexture(TTexture* ATexture)
{
  DestroyResources();
  FTexture = ATexture;
}

void TTextureBitmap::DoChange()
{
  TBitmap::DoChange();
  BitmapChanged();
}

void TTextureBitmap::BitmapChanged()
{
  // Stays false without an owned texture: an installed one is never refreshed from these pixels.
  FTextureStale = FOwnTexture != nullptr;
}
