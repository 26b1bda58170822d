// Fuzz target of the STL reader (see fuzz_model_loader.h).
#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderSTL>(data, size, "fuzz.stl");
}
