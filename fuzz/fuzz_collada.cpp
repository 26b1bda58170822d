// Fuzz target of the COLLADA reader: the input is a document (or a zip archive holding one), read
// into a model definition as if it were the file "model.dae" of a folder of its own, empty but for
// what the input writes there; a document that reads is then read once more as a further file of
// animations for the model it made. Any input either builds a definition or ends in an Exception
// with the reader's message, never in a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>


#include "fuzz_repeatable.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

// The folder goes when the run ends normally (a run that found something keeps it, beside its log).
struct TFuzzFolder {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ProcessFolderName("qv_fuzz_collada_");
  TFuzzFolder() { std::filesystem::create_directories(Path); }
  ~TFuzzFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

const std::string& ModelPath()
{
  static const TFuzzFolder folder;
  static const std::string path = (folder.Path / "model.dae").string();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
  RepeatableInput();
  static TQuelmarLoaderDAE loader;
  // The reader logs what it passes by: a run logs nothing. Texture slots reach their assets through
  // the package link, installed as at start-up.
  static const bool ready = [] {
    Log::SetCaptureHook([](const std::string&) {});
    RegisterVaultrixClasses();
    return true;
  }();
  (void)ready;
  try {
    TBytesStream stream(TBytes(AData, AData + ASize));
    std::unique_ptr<TModelDef> def = loader.LoadModelDefFromStream(&stream, nullptr, ModelPath()).Release();
    TBytesStream again(TBytes(AData, AData + ASize));
    loader.LoadAnimationDefFromStream(def.get(), &again, "walk.dae");
  } catch (const Exception&) {
  }
  return 0;
}
