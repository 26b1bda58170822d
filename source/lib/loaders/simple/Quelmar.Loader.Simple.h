#pragma once
// What the simple model readers (OBJ with MTL, STL, PLY) share: the whole model file in memory,
// invariant number text, the files a model names beside itself, and the one-mesh model that STL
// and PLY files make.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/loaders/Quelmar.Loader.h"

// The bytes from the stream's position to its end. A memory stream's bytes are used where they lie;
// any other stream is read in one piece (its size is asked first, so a file is read by a single
// call, and the buffer is never larger than what the stream holds).
class TLoaderBytes {
public:
  explicit TLoaderBytes(TStream* AStream);
  TLoaderBytes(const TLoaderBytes&) = delete;
  TLoaderBytes& operator=(const TLoaderBytes&) = delete;

  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  std::string_view Text() const { return {reinterpret_cast<const char*>(FData), FSize}; }

private:
  std::unique_ptr<uint8_t[]> FOwned;
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// Reads a decimal number in the invariant form ("1.5", "-2e-3", "nan", "inf"); a token whose only
// separator is a comma ("0,5", as comma-decimal locales write) is read with the comma as decimal
// separator. False when the whole token is not a number.
bool TryParseLoaderFloat(std::string_view AText, float& AValue) noexcept;
bool TryParseLoaderFloat(std::string_view AText, double& AValue) noexcept;

// Characters up to the blank (tabs, line ends and the other control characters) separate words.
inline bool IsLoaderBlank(char c)
{
  return static_cast<unsigned char>(c) <= ' ';
}
// The next word of AText from AAt on, AAt moved past it; empty at the end of the text.
std::string_view NextLoaderWord(std::string_view AText, size_t& AAt);
// TryParseLoaderFloat, or "invalid number string found: \"<text>\"".
double ParseLoaderNumber(std::string_view AText);

// Finds a file a model names (a texture, a material library) among the files beside it: AName is
// taken relative to AFolder (the model's folder, ending in '/' or empty for the working folder),
// with '\' read as a folder delimiter. The name never leads out of that folder: an absolute name, a
// drive letter or ".." that climbs above the folder fall back to the bare file name in the folder.
// When the exact name is missing, the folders and the file are looked up ignoring ASCII letter
// case (files written on Windows name their textures in any case). Empty when no regular file
// answers.
std::string ResolveModelFile(std::string_view AFolder, std::string_view AName);

// The vertex cache of a one-mesh format: the mesh's material is the one the format makes by
// default, and the mesh refers to it by a new material reference.
class TSingleMeshCache : public TVertexCache {
public:
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;

protected:
  // A material "default" of the mesh's model, registered in its materials.
  static TMaterialDef* AddDefaultMaterial(TMeshDef* AMesh);
};

// What a one-mesh reader hands the load frame: the cache it filled before the definition existed.
// The definition gets one mesh "<model id>_Mesh1" with the cache's vertices and triangles (and,
// when it has vertices, the cache's default material).
class TSingleMeshSource final : public TQuelmarLoader::TModelSource {
public:
  explicit TSingleMeshSource(std::unique_ptr<TVertexCache> ACache) : FCache(std::move(ACache)) {}
  void Read(TModelDef& ADef) override;

private:
  std::unique_ptr<TVertexCache> FCache;
};
