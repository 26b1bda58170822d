#pragma once
// The two collections that carry textures into the default material family.
//
// The bitmap pool belongs to a material source: each entry owns a texture bitmap together with how
// its texture is made and sampled. The texture pool belongs to the material and is rebuilt from
// the bitmap pool whenever that changes: each entry refers to the texture of one bitmap (not owned)
// with the same settings. The material declares one sampler per texture-pool entry and binds the
// entry's texture at every apply.
//
// A texture-pool entry made from a bitmap entry refers to the bitmap and asks it for its texture
// when the texture is needed (the bitmap makes it on first request), so that mirroring the pool
// over and over while a material is being set up makes no GPU texture before the first draw.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Components.h"
#include "platform/Shaders.h"

enum class TQuelmarShadowMethod : uint8_t { ShadowMapping, VarianceShadowMapping, FaketracingShadows };

// The byte-sized settings both kinds of entry share, copied as one block.
struct TQuelmarPoolEntrySettings {
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  TQuelmarTextureKind TextureKind = TQuelmarTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::None;
  TPixelFormatEx Format = TPixelFormatEx::None;
  TQuelmarTextureDataType DataType = TQuelmarTextureDataType::dtByte;
  TQuelmarTextureWrap WrapS = TQuelmarTextureWrap::Clamp;
  TQuelmarTextureWrap WrapT = TQuelmarTextureWrap::Clamp;
  TQuelmarTextureWrap WrapR = TQuelmarTextureWrap::Clamp;
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;

  friend bool operator==(const TQuelmarPoolEntrySettings&, const TQuelmarPoolEntrySettings&) = default;
};

// What both entries hold: the display name, the tiling, the border colour and the settings.
class TQuelmarPoolEntry : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;

  std::string GetDisplayName() const override { return FName; }
  void SetDisplayName(const std::string& AValue) override;
  // The display name without a copy (materials bind textures by it at every draw).
  const std::string& Name() const { return FName; }

  const TPointF& Tiling() const { return FTiling; }
  const TAlphaColorF& BorderColorF() const { return FBorderColor; }
  const TQuelmarPoolEntrySettings& Settings() const { return FSettings; }
  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool AValue) { FSettings.IsDynamic = AValue; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool AValue) { FSettings.IgnoreInArray = AValue; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind AValue) { FSettings.ShaderKind = AValue; }
  TQuelmarTextureKind TextureKind() const { return FSettings.TextureKind; }
  TPixelFormatEx InternalFormat() const { return FSettings.InternalFormat; }
  TPixelFormatEx Format() const { return FSettings.Format; }
  TQuelmarTextureDataType DataType() const { return FSettings.DataType; }
  TQuelmarTextureWrap WrapS() const { return FSettings.WrapS; }
  TQuelmarTextureWrap WrapT() const { return FSettings.WrapT; }
  TQuelmarTextureWrap WrapR() const { return FSettings.WrapR; }
  TTextureFilter MinFilter() const { return FSettings.MinFilter; }
  TTextureFilter MagFilter() const { return FSettings.MagFilter; }

protected:
  std::string FName;
  TPointF FTiling{1, 1};
  TAlphaColorF FBorderColor{0, 0, 0, 0};
  TQuelmarPoolEntrySettings FSettings;
};

// ---------------------------------------------------------------------------------- texture pool

class TQuelmarTexturePoolEntry : public TQuelmarPoolEntry {
public:
  explicit TQuelmarTexturePoolEntry(TCollection* ACollection) : TQuelmarPoolEntry(ACollection) {}

  void SetTiling(const TPointF& AValue) { FTiling = AValue; }
  // The texture to sample: the one set, else the texture of the bitmap the entry was made from
  // (made on first request); nullptr for neither.
  TTexture* Texture();
  void SetTexture(TTexture* AValue);
  // The bitmap whose texture the entry samples (not owned).
  void SetTextureSource(TTextureBitmap* ABitmap);
  // The border colour as a 32-bit colour (the spelling is the platform's).
  TAlphaColor BorderColore() const { return FBorderColor.ToAlphaColor(); }
  void SetBorderColore(TAlphaColor AValue) { FBorderColor = TAlphaColorF::Create(AValue); }
  void SetPixelFormat(TQuelmarTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                      TQuelmarTextureDataType ADataType);

protected:
  // Only to another texture-pool entry: name, tiling, texture, settings and border colour.
  void AssignTo(TPersistent* ADest) const override;

private:
  friend class TQuelmarBitmapPoolEntry;
  TTexture* FTexture = nullptr;
  TTextureBitmap* FSource = nullptr;
};

class TQuelmarTexturePool : public TOwnedCollection {
public:
  explicit TQuelmarTexturePool(TPersistent* AOwner);
  TQuelmarTexturePoolEntry* Items(int AIndex) const;
  TQuelmarTexturePoolEntry* Add() { return TCollection::Add<TQuelmarTexturePoolEntry>(); }

  // When set the material declares the non-dynamic, non-ignored textures as one sampler array.
  bool DeclareAsArray = false;
};

// ----------------------------------------------------------------------------------- bitmap pool

class TQuelmarBitmapPool;

// An entry owns its texture bitmap and keeps the bitmap's settings in step with its own; every
// change that matters to the material tells the pool (NotifyPool).
class TQuelmarBitmapPoolEntry : public TQuelmarPoolEntry {
public:
  explicit TQuelmarBitmapPoolEntry(TCollection* ACollection);
  ~TQuelmarBitmapPoolEntry() override;

  // Stores the name, then tells the pool.
  void SetDisplayName(const std::string& AValue) override;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { SetDisplayName(AValue); }

  void SetTiling(const TPointF& AValue);
  float TilingX() const { return FTiling.X; }
  void SetTilingX(float AValue);
  float TilingY() const { return FTiling.Y; }
  void SetTilingY(float AValue);

  TQuelmarTextureBitmap* Bitmap() const { return FBitmap.get(); }
  // Copies the bitmap's pixels (and a texture bitmap's settings) into the entry's bitmap.
  void SetBitmap(const TBitmap* AValue);

  // Each stores the value, brings the bitmap's settings in line and tells the pool. A new internal
  // format also takes the transfer format compatible with it and the current one.
  void SetTextureKind(TQuelmarTextureKind AValue);
  void SetInternalFormat(TPixelFormatEx AValue);
  void SetFormat(TPixelFormatEx AValue);
  void SetDataType(TQuelmarTextureDataType AValue);
  void SetWrapS(TQuelmarTextureWrap AValue);
  void SetWrapT(TQuelmarTextureWrap AValue);
  void SetWrapR(TQuelmarTextureWrap AValue);
  void SetMinFilter(TTextureFilter AValue);
  void SetMagFilter(TTextureFilter AValue);
  TAlphaColor BorderColor() const { return FBorderColor.ToAlphaColor(); }
  void SetBorderColor(TAlphaColor AValue);
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }

  // Calls the pool's OnUpdate with this entry (when it belongs to a bitmap pool that has one).
  void NotifyPool();

  void GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat, TQuelmarTextureDataType& ADataType) const;
  // Nothing when the bitmap holds a picture already made with these formats and data type (the
  // kind and the protect flag are not compared); otherwise stores all five, sets them on the
  // bitmap and tells the pool.
  void SetPixelFormat(TQuelmarTextureKind ATextureKind, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                      TQuelmarTextureDataType ADataType, bool AProtectFormatSettings);
  // The wraps (the bitmap's R wrap only for a 3D texture) and filters, without telling the pool.
  void SetTextureWrapping(TQuelmarTextureWrap AWrap);
  void SetTextureWrapping(TQuelmarTextureWrap AWrapS, TQuelmarTextureWrap AWrapT, TQuelmarTextureWrap AWrapR);
  void SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag);
  void SetExtendedProperties(TQuelmarTextureWrap AWrapS, TQuelmarTextureWrap AWrapT, TQuelmarTextureWrap AWrapR,
                             TTextureFilter AMin, TTextureFilter AMag, TAlphaColor ABorder);

protected:
  // To a texture-pool entry (name, tiling, the bitmap's texture, settings, border colour) or to
  // another bitmap-pool entry (the same with a copy of the bitmap and the protect flag).
  void AssignTo(TPersistent* ADest) const override;

private:
  // Sets kind, components, format and data type on the bitmap.
  void ApplyFormats();
  TQuelmarBitmapPool* Pool() const;

  std::unique_ptr<TQuelmarTextureBitmap> FBitmap;
  bool FProtectFormatSettings = false;
};

// The pool calls OnUpdate when an entry is made or changed (the entry as argument), and, so that
// nothing keeps referring to a bitmap that is gone, once after entries were taken out (nullptr).
class TQuelmarBitmapPool : public TOwnedCollection {
public:
  explicit TQuelmarBitmapPool(TPersistent* AOwner);
  TQuelmarBitmapPoolEntry* Items(int AIndex) const;
  TQuelmarBitmapPoolEntry* Add() { return TCollection::Add<TQuelmarBitmapPoolEntry>(); }

  bool DeclareAsArray = false;
  std::function<void(TQuelmarBitmapPoolEntry*)> OnUpdate;

protected:
  void Notify(TCollectionItem* AItem, TCollectionItemNotification AAction) override;
  void Update(TCollectionItem* AItem) override;

private:
  bool FRemoved = false;
};
