// Fuzz target of the OBJ reader (see fuzz_model_loader.h).
#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderOBJ>(data, size, "fuzz.obj");
}
