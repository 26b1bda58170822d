#pragma once
// The platform's texture bitmap: a bitmap that also has a GPU texture. The texture is made
// through the default context class the first time it is asked for, and brought up to date with
// the pixels whenever they changed since it was last asked for; the bitmap owns it.
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Context3D.h"

class TTextureBitmap : public TBitmap {
public:
  TTextureBitmap() = default;
  TTextureBitmap(int AWidth, int AHeight) : TBitmap(AWidth, AHeight) {}
  ~TTextureBitmap() override;

  // The GPU texture: made when missing (nullptr while no context class is registered), its
  // pixels uploaded again when the bitmap changed since. An installed texture (SetTexture) is
  // returned as it is.
  TTexture* Texture();
  // The texture as it stands, without making or refreshing it.
  TTexture* CurrentTexture() const { return FTexture; }
  // Frees the texture this bitmap made; an installed texture is only forgotten.
  virtual void DestroyResources();
  // Drops the bitmap's own texture and uses ATexture (not owned; it must outlive its use here)
  // in its place; nullptr only drops.
  void SetTexture(TTexture* ATexture);

protected:
  void DoChange() override;
  // Runs after every change of size or pixels; the base marks the texture for a new upload.
  virtual void BitmapChanged();

private:
  std::unique_ptr<TTexture> FOwnTexture;
  TTexture* FTexture = nullptr;
  bool FTextureStale = false;
};
