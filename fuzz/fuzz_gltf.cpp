// Fuzz target of the glTF reader: the input is a document and one buffer (four bytes little-endian
// give the document's length, the document follows, the rest is the buffer, which the document
// reaches as "buffer.bin" beside it). The document is read through the glTF loader and takes the
// whole road of fuzz_model_loader.h.
#include <cstdint>
#include <cstring>
#include <fstream>

#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
  RepeatableInput();
  if (ASize < 4)
    return 0;
  uint32_t length;
  std::memcpy(&length, AData, 4);
  if (length > ASize - 4)
    length = uint32_t(ASize - 4);
  {
    std::ofstream buffer(fuzzmodel::Folder() / "buffer.bin", std::ios::binary | std::ios::trunc);
    buffer.write(reinterpret_cast<const char*>(AData) + 4 + length, std::streamsize(ASize - 4 - length));
  }
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderGLTF>(AData + 4, length, "model.gltf");
}
