// Fuzz target of the OBM reader: the 32-byte header, then a JSON or BSON body, plain or deflated
// behind a zlib or gzip wrapper (see fuzz_model_loader.h; what loads is written again in the form
// a package stores, and read back).
#include "fuzz_model_loader.h"
#include "fuzz_repeatable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzmodel::FuzzModelLoader<TQuelmarLoaderOBM>(data, size, "fuzz.obm");
}
