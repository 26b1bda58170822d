#pragma once
// The files a model file names (material libraries, textures, glTF images and buffers, further
// COLLADA documents): where a reader finds them, and how large they may be.
//
// Where. A model read from a file finds what it names beside that file (ResolveModelFile,
// Quelmar.DefTypes.Utils.h). A model its package reads from its archive (a model asset whose data
// are a model file of another format than OBM) finds what it names in that package only: a texture
// is the model asset's texture sub-asset of the named file's name, and anything else is not there.
// No file of the disk is looked at then, whatever the model names and whatever lies in the working
// folder or beside the package: a package reads only itself.
//
// How large. A named file that a reader reads whole into memory is measured first: one of more than
// MaxNamedFileSize bytes is refused by its size, naming it, before a byte of it is read. A picture
// has a bound of its own of the same size (MaxPictureFileSize, platform/Bitmap.h), which the
// texture assets apply when they read their file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h"

class TModelDef;
class TQuelmarTextureAsset;
struct TQuelmarLoadOptions;

// True while the model asset of the load (AOptions.Asset; the definition's Asset) reads its data from
// its package's archive, whatever package the options name; false without a package layer or asset.
bool ReadsFromPackage(const TQuelmarLoadOptions& AOptions);
bool ReadsFromPackage(const TModelDef& AModel);

// While the model reads from its package: the texture sub-asset of its model asset that one of
// ANames names, by file name (ModelFileName: the folders, drive and ".." steps of a name written on
// another machine mean nothing in a package), matched exactly, else ignoring ASCII letter case; the
// first name that finds one wins. None when none does, and none for a model read from a file.
// Nothing is imported and nothing is read.
TQuelmarTextureAsset* FindPackagedTexture(const TModelDef& AModel, const std::vector<std::string>& ANames);

// The most bytes a named file read whole into memory may have: as many as a picture (the readers
// hold such a file in one piece of memory and parse it there). A glTF buffer the system maps is not
// read whole and has no such bound.
inline constexpr uint64_t MaxNamedFileSize = 2147483647;

// Raises EFOpenError "<AKind> \"<APath>\" refused: its <ASize> bytes are more than a <AKind> may
// have" when ASize passes MaxNamedFileSize; nothing otherwise. AKind says what the file is to the
// model ("material library").
void RefuseOversizedNamedFile(std::string_view AKind, const std::string& APath, uint64_t ASize);

// Reads the whole regular file APath into AOut (positioned at 0), refused by its size first as above
// (also when it grows past the bound while it is read). A file that cannot be opened as a regular
// file raises the EFOpenError every file stream raises for it.
void ReadNamedFile(std::string_view AKind, const std::string& APath, TMemoryStream& AOut);
