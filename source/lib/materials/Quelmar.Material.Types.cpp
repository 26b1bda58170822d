/*
 * Keeps the settings of pooled textures and tells the material when they change. A bitmap entry
 * stores a value in its own fields first, brings its bitmap in line between BeginSetup and
 * EndSetup, and then reaches the pool's OnUpdate through NotifyPool; the grouped wrap and filter
 * setters leave out that last step. Assigning a bitmap entry to a texture entry hands over the
 * bitmap as a source that is not owned, and its texture is asked for later. Removals travel
 * another way: Notify notes them and Update reports them with a null entry.
 */
#include "lib/materials/Quelmar.Material.Types.h"

namespace {

// Changes the bitmap's settings between BeginSetup and EndSetup, also when a setter raises.
template <class F>
void Setup(TQuelmarTextureBitmap& ABitmap, F&& AChange)
{
  ABitmap.BeginSetup();
  try {
    AChange(ABitmap);
  } catch (...) {
    ABitmap.EndSetup();
    throw;
  }
  ABitmap.EndSetup();
}

} // namespace

void TQuelmarPoolEntry::SetDisplayName(const std::string& AValue)
{
  FName = AValue;
  TCollectionItem::SetDisplayName(AValue);
}

// ----------------------------------------------------------------------------------- texture pool

TTexture* TQuelmarTexturePoolEntry::Texture()
{
  if (FTexture != nullptr)
    return FTexture;
  return FSource != nullptr ? FSource->Texture() : nullptr;
}

void TQuelmarTexturePoolEntry::SetTexture(TTexture* AValue)
{
  // FTexture and FSource are never both set: each of the two setters clears the other's field, so
  // a texture set here also lets go of the bitmap the entry was made from.
  FTexture = AValue;
  FSource = nullptr;
}

void TQuelmarTexturePoolEntry::SetTextureSource(TTextureBitmap* ABitmap)
{
  FTexture = nullptr;
  FSource = ABitmap;
}

void TQuelmarTexturePoolEntry::SetPixelFormat(TQuelmarTextureKind ATextureKind, TPixelFormatEx AComps,
                                              TPixelFormatEx AFormat, TQuelmarTextureDataType ADataType)
{
  FSettings.TextureKind = ATextureKind;
  FSettings.InternalFormat = AComps;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
}

void TQuelmarTexturePoolEntry::AssignTo(TPersistent* ADest) const
{
  auto* dest = dynamic_cast<TQuelmarTexturePoolEntry*>(ADest);
  if (dest == nullptr) {
    TQuelmarPoolEntry::AssignTo(ADest);
    return;
  }
  dest->FName = FName;
  dest->FTiling = FTiling;
  // The two pointers are copied as they are, so afterwards both entries refer to the same texture
  // or bitmap and neither owns it.
  dest->FTexture = FTexture;
  dest->FSource = FSource;
  dest->FSettings = FSettings;
  dest->FBorderColor = FBorderColor;
}

TQuelmarTexturePool::TQuelmarTexturePool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarTexturePoolEntry>())
{
}

TQuelmarTexturePoolEntry* TQuelmarTexturePool::Items(int AIndex) const
{
  return static_cast<TQuelmarTexturePoolEntry*>(TCollection::Items(AIndex));
}

// ------------------------------------------------------------------------------------ bitmap pool

TQuelmarBitmapPoolEntry::TQuelmarBitmapPoolEntry(TCollection* ACollection)
    : TQuelmarPoolEntry(ACollection), FBitmap(std::make_unique<TQuelmarTextureBitmap>())
{
  // These replace the None and dtByte defaults of the shared settings. ApplyFormats passes them on
  // before the change event is connected, so this set-up reports nothing through it.
  FSettings.InternalFormat = TPixelFormatEx::RGBA8;
  FSettings.Format = TPixelFormatEx::BGRA;
  FSettings.DataType = TQuelmarTextureDataType::dtUnsignedByte;
  ApplyFormats();
  FBitmap->OnChange = [this](TBitmap&) { NotifyPool(); };
  // Announces the entry once, after its bitmap exists, because the handler is given this entry and
  // may ask for it.
  NotifyPool();
}

TQuelmarBitmapPoolEntry::~TQuelmarBitmapPoolEntry()
{
  // The handler holds a pointer to this entry, so it is taken off before the members go; a change
  // event during the bitmap's destruction would otherwise reach an entry half destroyed.
  FBitmap->OnChange = nullptr;
}

TQuelmarBitmapPool* TQuelmarBitmapPoolEntry::Pool() const
{
  // Null for an entry in no collection or in one of another kind, and NotifyPool then does
  // nothing.
  return dynamic_cast<TQuelmarBitmapPool*>(Collection());
}

void TQuelmarBitmapPoolEntry::NotifyPool()
{
  if (TQuelmarBitmapPool* pool = Pool(); pool != nullptr && pool->OnUpdate)
    pool->OnUpdate(this);
}

void TQuelmarBitmapPoolEntry::ApplyFormats()
{
  Setup(*FBitmap, [this](TQuelmarTextureBitmap& ABitmap) {
    ABitmap.SetKind(FSettings.TextureKind);
    ABitmap.SetComponents(FSettings.InternalFormat);
    ABitmap.SetFormat(FSettings.Format);
    ABitmap.SetDataType(FSettings.DataType);
  });
}

void TQuelmarBitmapPoolEntry::SetDisplayName(const std::string& AValue)
{
  TQuelmarPoolEntry::SetDisplayName(AValue);
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetTiling(const TPointF& AValue)
{
  FTiling = AValue;
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetTilingX(float AValue)
{
  FTiling.X = AValue;
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetTilingY(float AValue)
{
  FTiling.Y = AValue;
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetBitmap(const TBitmap* AValue)
{
  // The bitmap's change event tells the pool.
  FBitmap->Assign(AValue);
}

void TQuelmarBitmapPoolEntry::SetTextureKind(TQuelmarTextureKind AValue)
{
  FSettings.TextureKind = AValue;
  // The bitmap is brought in line before the pool is told, so the handler finds entry and bitmap
  // in agreement.
  ApplyFormats();
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue)
{
  FSettings.InternalFormat = AValue;
  // Worked out from the new internal format and the transfer format still in force, and before
  // ApplyFormats, so that the bitmap is given a matching pair.
  FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
  ApplyFormats();
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetFormat(TPixelFormatEx AValue)
{
  // Taken as given, with no check against the internal format. To change both, set the internal
  // format first, because SetInternalFormat may replace the transfer format.
  FSettings.Format = AValue;
  ApplyFormats();
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetDataType(TQuelmarTextureDataType AValue)
{
  FSettings.DataType = AValue;
  ApplyFormats();
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetWrapS(TQuelmarTextureWrap AValue)
{
  FSettings.WrapS = AValue;
  // Just this one setting goes to the bitmap; ApplyFormats would set the formats again too, and
  // that clears a picture already made.
  Setup(*FBitmap, [AValue](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetWrapS(AValue); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetWrapT(TQuelmarTextureWrap AValue)
{
  FSettings.WrapT = AValue;
  Setup(*FBitmap, [AValue](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetWrapT(AValue); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetWrapR(TQuelmarTextureWrap AValue)
{
  FSettings.WrapR = AValue;
  Setup(*FBitmap, [AValue](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetWrapR(AValue); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetMinFilter(TTextureFilter AValue)
{
  FSettings.MinFilter = AValue;
  Setup(*FBitmap, [AValue](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetMinFilter(AValue); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetMagFilter(TTextureFilter AValue)
{
  FSettings.MagFilter = AValue;
  Setup(*FBitmap, [AValue](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetMagFilter(AValue); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetBorderColor(TAlphaColor AValue)
{
  FBorderColor = TAlphaColorF::Create(AValue);
  Setup(*FBitmap, [this](TQuelmarTextureBitmap& ABitmap) { ABitmap.SetBorderColor(FBorderColor); });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TQuelmarTextureDataType& ADataType) const
{
  AComps = FSettings.InternalFormat;
  AFormat = FSettings.Format;
  ADataType = FSettings.DataType;
}

void TQuelmarBitmapPoolEntry::SetPixelFormat(TQuelmarTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TQuelmarTextureDataType ADataType,
                                             bool AProtectFormatSettings)
{
  // A picture already made with these formats stays as it is: setting them again would clear it.
  if (!FBitmap->IsEmpty() && AComps == FSettings.InternalFormat && AFormat == FSettings.Format &&
      ADataType == FSettings.DataType)
    return;
  // An empty bitmap gets this far even when the three formats are equal. A filled entry with
  // RGBA8, BGRA and dtUnsignedByte that is asked for the same three has already returned, so a new
  // kind or protect flag in that call is not stored.
  FSettings.TextureKind = ATextureKind;
  FSettings.InternalFormat = AComps;
  FSettings.Format = AFormat;
  FSettings.DataType = ADataType;
  FProtectFormatSettings = AProtectFormatSettings;
  Setup(*FBitmap, [this](TQuelmarTextureBitmap& ABitmap) {
    ABitmap.SetKind(FSettings.TextureKind);
    ABitmap.SetProtectFormatSettings(FProtectFormatSettings);
    ABitmap.SetComponents(FSettings.InternalFormat);
    ABitmap.SetFormat(FSettings.Format);
    ABitmap.SetDataType(FSettings.DataType);
  });
  NotifyPool();
}

void TQuelmarBitmapPoolEntry::SetTextureWrapping(TQuelmarTextureWrap AWrap)
{
  SetTextureWrapping(AWrap, AWrap, AWrap);
}

void TQuelmarBitmapPoolEntry::SetTextureWrapping(TQuelmarTextureWrap AWrapS, TQuelmarTextureWrap AWrapT,
                                                 TQuelmarTextureWrap AWrapR)
{
  FSettings.WrapS = AWrapS;
  FSettings.WrapT = AWrapT;
  // The entry keeps the R wrap whatever the kind, but the bitmap gets it only if the kind is
  // Texture3D by now, so the kind has to be set before the wraps.
  FSettings.WrapR = AWrapR;
  Setup(*FBitmap, [this](TQuelmarTextureBitmap& ABitmap) {
    ABitmap.SetWrapS(FSettings.WrapS);
    ABitmap.SetWrapT(FSettings.WrapT);
    if (FSettings.TextureKind == TQuelmarTextureKind::Texture3D)
      ABitmap.SetWrapR(FSettings.WrapR);
  });
}

void TQuelmarBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag)
{
  FSettings.MinFilter = AMin;
  FSettings.MagFilter = AMag;
  Setup(*FBitmap, [&](TQuelmarTextureBitmap& ABitmap) {
    ABitmap.SetMinFilter(AMin);
    ABitmap.SetMagFilter(AMag);
  });
}

void TQuelmarBitmapPoolEntry::SetExtendedProperties(TQuelmarTextureWrap AWrapS, TQuelmarTextureWrap AWrapT,
                                                    TQuelmarTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColor ABorder)
{
  FSettings.WrapS = AWrapS;
  FSettings.WrapT = AWrapT;
  FSettings.WrapR = AWrapR;
  FSettings.MinFilter = AMin;
  FSettings.MagFilter = AMag;
  FBorderColor = TAlphaColorF::Create(ABorder);
  Setup(*FBitmap, [this](TQuelmarTextureBitmap& ABitmap) {
    ABitmap.SetWrapS(FSettings.WrapS);
    ABitmap.SetWrapT(FSettings.WrapT);
    if (FSettings.TextureKind == TQuelmarTextureKind::Texture3D)
      ABitmap.SetWrapR(FSettings.WrapR);
    ABitmap.SetMinFilter(FSettings.MinFilter);
    ABitmap.SetMagFilter(FSettings.MagFilter);
    ABitmap.SetBorderColor(FBorderColor);
  });
}

void TQuelmarBitmapPoolEntry::AssignTo(TPersistent* ADest) const
{
  if (auto* texture = dynamic_cast<TQuelmarTexturePoolEntry*>(ADest)) {
    texture->FName = FName;
    texture->FTiling = FTiling;
    // The texture entry gets a bare pointer to a bitmap that this entry goes on owning; the
    // pointer has to be dropped or replaced before this entry is destroyed.
    texture->SetTextureSource(FBitmap.get());
    texture->FSettings = FSettings;
    texture->FBorderColor = FBorderColor;
    return;
  }
  if (auto* bitmap = dynamic_cast<TQuelmarBitmapPoolEntry*>(ADest)) {
    bitmap->FName = FName;
    bitmap->FTiling = FTiling;
    bitmap->FBitmap->Assign(FBitmap.get());
    bitmap->FSettings = FSettings;
    bitmap->FBorderColor = FBorderColor;
    bitmap->FProtectFormatSettings = FProtectFormatSettings;
    return;
  }
  TQuelmarPoolEntry::AssignTo(ADest);
}

TQuelmarBitmapPool::TQuelmarBitmapPool(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarBitmapPoolEntry>())
{
}

TQuelmarBitmapPoolEntry* TQuelmarBitmapPool::Items(int AIndex) const
{
  return static_cast<TQuelmarBitmapPoolEntry*>(TCollection::Items(AIndex));
}

void TQuelmarBitmapPool::Notify(TCollectionItem* AItem, TCollectionItemNotification AAction)
{
  // Just a note for Update, so several removals before one update of the whole collection give a
  // single call with nullptr.
  if (AAction == TCollectionItemNotification::cnExtracting)
    FRemoved = true;
  TOwnedCollection::Notify(AItem, AAction);
}

void TQuelmarBitmapPool::Update(TCollectionItem* AItem)
{
  // The whole collection changed and entries went: whoever mirrors the pool must let go of their
  // bitmaps before they are freed.
  if (AItem == nullptr && FRemoved) {
    // Cleared before the handler runs, so that an update set off by the handler does not report
    // the same removal again.
    FRemoved = false;
    if (OnUpdate)
      OnUpdate(nullptr);
  }
}
