// Fuzz target of the glTF reader: the input is a document and one buffer (four bytes little-endian
// give the document's length, the document follows, the rest is the buffer, which the document
// reaches as "buffer.bin" beside it). Any input either builds a model definition or ends in an
// Exception, never in a crash, a hang or a sanitizer report.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

const std::filesystem::path& Folder()
{
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("qv_fuzz_gltf_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    // Texture slots reach their assets through the package link, installed as at start-up.
    RegisterVaultrixClasses();
    return path;
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
  if (ASize < 4)
    return 0;
  uint32_t length;
  std::memcpy(&length, AData, 4);
  if (length > ASize - 4)
    length = uint32_t(ASize - 4);
  const std::string document(reinterpret_cast<const char*>(AData) + 4, length);
  {
    std::ofstream buffer(Folder() / "buffer.bin", std::ios::binary | std::ios::trunc);
    buffer.write(reinterpret_cast<const char*>(AData) + 4 + length, std::streamsize(ASize - 4 - length));
  }
  try {
    TStringStream stream(document);
    TGLTFModel model;
    model.LoadFromStream(stream, (Folder() / "model.gltf").string());
  } catch (const Exception&) {
  }
  return 0;
}
