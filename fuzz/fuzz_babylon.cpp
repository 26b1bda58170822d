// Fuzz target of the Babylon reader (see fuzz_model_loader.h).
#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderBabylon>(data, size, "fuzz.babylon");
}
