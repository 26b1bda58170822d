// Fuzz target of the MTL reader: the input is a material library, which an OBJ file of one
// triangle per material names ("mtllib fuzz.mtl", then "usemtl" and a face for each of the first
// sixteen "newmtl" names of the library). The OBJ file is read through the OBJ loader and takes the
// whole road of fuzz_model_loader.h, so the materials are written as OBM and read back.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"

namespace {

std::string ModelNaming(std::string_view ALibrary)
{
  std::string obj = "mtllib fuzz.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n";
  int materials = 0;
  size_t at = 0;
  while (at < ALibrary.size() && materials < 16) {
    size_t end = ALibrary.find_first_of("\r\n", at);
    if (end == std::string_view::npos)
      end = ALibrary.size();
    std::string_view line = ALibrary.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.substr(first, 7) != "newmtl ")
      continue;
    const std::string_view name = line.substr(first + 7);
    obj += "usemtl " + std::string(name) + "\nf 1/1/1 2/2/1 3/1/1\n";
    ++materials;
  }
  return obj;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
  RepeatableInput();
  const std::string_view library(reinterpret_cast<const char*>(AData), ASize);
  {
    std::ofstream file(fuzzmodel::Folder() / "fuzz.mtl", std::ios::binary | std::ios::trunc);
    file.write(library.data(), std::streamsize(library.size()));
  }
  const std::string obj = ModelNaming(library);
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderOBJ>(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(),
                                                       "fuzz.obj");
}
