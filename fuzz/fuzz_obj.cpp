// Fuzz target of the OBJ reader: any file either loads into a definition or ends in an Exception
// with the reader's message, never in a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static TQuelmarLoaderOBJ loader;
  // The reader logs what it skips; a run logs nothing.
  static const bool quiet = [] {
    Log::SetCaptureHook([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  TBytesStream stream(TBytes(data, data + size));
  try {
    std::unique_ptr<TModelDef> def = loader.LoadModelDefFromStream(&stream, nullptr, "fuzz.obj").Release();
  } catch (const Exception&) {
  }
  return 0;
}
