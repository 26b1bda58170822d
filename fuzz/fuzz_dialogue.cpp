// Fuzz target of dialogue files (".dlg", ".dia") (see fuzz_gameplay_file.h).
#include "fuzz_gameplay_file.h"
#include "fuzz_repeatable.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  return fuzzgame::FuzzGameplayFile<TQuelmarDialogueSystem>(data, size);
}
