/*
 * Keeps bitmaps under file names in a streamable collection and looks them up again by name. An
 * entry either owns its bitmap or refers to one held elsewhere, and one flag for this decides
 * whether assignment may write to it, whether it can be released and whether reading must first
 * create a fresh bitmap.
 */
#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"

#include "platform/Bitmap.h"
#include "platform/Filer.h"

namespace {

std::string_view FileNamePart(std::string_view APath)
{
  // The colon counts as a delimiter too, so "C:a.png" and "x/a.png" both give "a.png"; a path
  // ending in a delimiter gives an empty name.
  const size_t delimiter = APath.find_last_of("/\\:");
  return delimiter == std::string_view::npos ? APath : APath.substr(delimiter + 1);
}

} // namespace

// ---- TQuelmarBitmapCacheEntry -------------------------------------------------------------------

TQuelmarBitmapCacheEntry::TQuelmarBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FOwned(std::make_unique<TBitmap>()), FBitmap(FOwned.get())
{
}

TQuelmarBitmapCacheEntry::~TQuelmarBitmapCacheEntry() = default;

void TQuelmarBitmapCacheEntry::SetBitmap(const TBitmap* AValue)
{
  // FOwned is null in a reference entry, so the call leaves it unchanged.
  if (!FIsOnlyRef)
    FOwned->Assign(AValue);
}

void TQuelmarBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, TBitmap* AReference)
{
  FOwned.reset();
  FIsOnlyRef = true;
  FBitmap = AReference;
  FFilename = AFilename;
}

std::unique_ptr<TBitmap> TQuelmarBitmapCacheEntry::ReleaseBitmap()
{
  if (FIsOnlyRef)
    return nullptr;
  // FBitmap still points at the bitmap handed over, so its new owner must keep it alive while the
  // entry uses it; a second call returns null.
  FIsOnlyRef = true;
  return std::move(FOwned);
}

void TQuelmarBitmapCacheEntry::AssignTo(TPersistent* ADest) const
{
  auto* entry = dynamic_cast<TQuelmarBitmapCacheEntry*>(ADest);
  if (!entry) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  // Only the picture is copied; the target keeps its own file name.
  entry->SetBitmap(FBitmap);
}

void TQuelmarBitmapCacheEntry::DefineProperties(TFiler& AFiler)
{
  TCollectionItem::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "Filename", [this](TReader& AReader) { FFilename = AReader.ReadString(); },
      [this](TWriter& AWriter) { AWriter.WriteString(FFilename); }, true);
  AFiler.DefineProperty(
      "Bitmap",
      [this](TReader& AReader) {
        if (FIsOnlyRef) {
          // Another's bitmap is never written to: the entry takes a bitmap of its own.
          FOwned = std::make_unique<TBitmap>();
          FBitmap = FOwned.get();
          FIsOnlyRef = false;
        }
        // The file name comes first in the stream: a picture that does not decode is named by it.
        AReader.ReadBitmap(*FOwned, FFilename);
      },
      [this](TWriter& AWriter) { AWriter.WriteBitmap(*FBitmap); }, FBitmap != nullptr);
}

// ---- TQuelmarBitmapCache ------------------------------------------------------------------------

TQuelmarBitmapCache::TQuelmarBitmapCache(TPersistent* AOwner)
    : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarBitmapCacheEntry>())
{
}

TQuelmarBitmapCacheEntry* TQuelmarBitmapCache::Items(int AIndex) const
{
  return static_cast<TQuelmarBitmapCacheEntry*>(TCollection::Items(AIndex));
}

TQuelmarBitmapCacheEntry* TQuelmarBitmapCache::FindBitmap(std::string_view AFilename) const
{
  // A full match anywhere beats an earlier entry that shares only the bare name; both comparisons
  // are case-sensitive.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Filename() == AFilename)
      return Items(i);
  const std::string_view name = FileNamePart(AFilename);
  for (int i = 0; i < Count(); ++i)
    if (FileNamePart(Items(i)->Filename()) == name)
      return Items(i);
  return nullptr;
}
