// Fuzz target of skill files (".ssf") (see fuzz_gameplay_file.h).
#include "fuzz_gameplay_file.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return fuzzgame::FuzzGameplayFile<TQuelmarSkillSystem>(data, size);
}
