// Fuzz target of skill files (".ssf") (see fuzz_gameplay_file.h).
#include "fuzz_gameplay_file.h"
#include "fuzz_repeatable.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // The levelling thread would run its passes beside the reading, each at a time of its own: the
  // files are read and written without it.
  TQuelmarSkillSystem::HoldLevelingForTesting(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzgame::FuzzGameplayFile<TQuelmarSkillSystem>(data, size);
}
