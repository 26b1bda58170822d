// Fuzz target of the X3D reader: the input is the document text; what loads takes the OBM round
// trip (see fuzz_model_loader.h).
#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderX3D>(data, size, "fuzz.x3d");
}
