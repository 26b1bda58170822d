// Fuzz target of inventory files (".iff") (see fuzz_gameplay_file.h).
#include "fuzz_gameplay_file.h"
#include "fuzz_repeatable.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzgame::FuzzGameplayFile<TQuelmarInventory>(data, size);
}
