// Fuzz target of the X3D reader: the input is the document text, which either loads into a
// definition or ends in an Exception with the reader's message. (It does not take the model
// targets' OBM round trip yet: that waits on a run that shows X3D definitions read back whole.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static TQuelmarLoaderX3D loader;
  // The reader logs what it skips; a run logs nothing. Texture slots reach their assets through
  // the package link, which the package layer installs as at start-up.
  static const bool quiet = [] {
    Log::SetCaptureHook([](const std::string&) {});
    RegisterVaultrixClasses();
    return true;
  }();
  (void)quiet;
  TBytesStream stream(TBytes(data, data + size));
  try {
    std::unique_ptr<TModelDef> def = loader.LoadModelDefFromStream(&stream, nullptr, "fuzz.x3d").Release();
  } catch (const Exception&) {
  }
  return 0;
}
