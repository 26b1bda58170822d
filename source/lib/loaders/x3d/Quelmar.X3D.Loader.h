#pragma once
// The X3D loaders: ".x3d" (the XML encoding), ".x3dz" (the same text gzip-compressed) and ".x3dvz"
// (zlib-compressed). The whole file is parsed into an X3D document before the load frame touches
// the package, so a malformed file fails with the package unchanged; the document is then
// converted into the frame's definition (whose Id stays empty). The compressed forms are inflated
// in memory, within a bound: nothing is written to disk.
#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarX3DDocument;

class TQuelmarLoaderX3D : public TQuelmarLoader {
public:
  TQuelmarLoaderX3D();

  // Refuses a parsed document that is no X3D: no element at all ("not an X3D document: "<file>"
  // holds no XML element"), a document element other than X3D ("... the document element of
  // "<file>" is "<name>""), or no Scene ("... "<file>" has no Scene element"). An empty Scene is
  // an empty model.
  static void CheckX3DDocument(TQuelmarX3DDocument& ADocument, const std::string& AName);

protected:
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Inflates its stream (gzip or zlib by the window bits) and reads the text as ".x3d".
class TQuelmarLoaderX3DCompressed : public TQuelmarLoaderX3D {
public:
  // The inflated text may be this many times the compressed size, or 64 MiB when that is more;
  // inflating beyond fails as it gets there ("compressed X3D file "<file>" refused - it inflates
  // beyond <n> bytes, ..."), before anything is parsed.
  static constexpr uint64_t MaxTextRatio = 20;

protected:
  explicit TQuelmarLoaderX3DCompressed(int AWindowBits) : FWindowBits(AWindowBits) {}
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;

private:
  int FWindowBits;
};

class TQuelmarLoaderX3DZ : public TQuelmarLoaderX3DCompressed {
public:
  TQuelmarLoaderX3DZ();
};

class TQuelmarLoaderX3DVZ : public TQuelmarLoaderX3DCompressed {
public:
  TQuelmarLoaderX3DVZ();
};

// Registers the three loaders under ".x3d", ".x3dz" and ".x3dvz" where none is registered yet.
void RegisterX3DLoaders();
