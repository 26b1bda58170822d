#pragma once
// The X3D loaders: ".x3d" (the XML encoding), ".x3dz" (the same text gzip-compressed) and ".x3dvz"
// (zlib-compressed). The whole file is parsed into an X3D document before the load frame touches
// the package, so a malformed file fails with the package unchanged; the document is then
// converted into the frame's definition (whose Id stays empty). The compressed forms are inflated
// in memory: nothing is written to disk.
#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderX3D : public TQuelmarLoader {
public:
  TQuelmarLoaderX3D();

protected:
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Inflates its stream (gzip or zlib by the window bits) and reads the text as ".x3d".
class TQuelmarLoaderX3DCompressed : public TQuelmarLoaderX3D {
public:
  // The inflated text may be at most this large; a larger one fails before it is read.
  static constexpr int64_t MaxTextSize = int64_t(2047) * 1024 * 1024;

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
