#pragma once
// What every fuzz target does first with each input: the system's chance (GUIDs, gameplay
// identifiers) starts from one seed and its clock stands at one moment. An input then does the same
// whatever inputs ran before it and whenever it runs: a finding reproduces from the input alone, and
// CI's fixed run of a commit (tools/fuzz --fixed) takes the same road every time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/SysUtils.h"

inline void RepeatableInput()
{
  SeedRandomForTesting(1);
  SetNowForTesting(EncodeDate(2024, 1, 1));
}

// A name of this process's own for its folders, APrefix and the process number: written with ten
// digits, so that every run's paths have one length (the readers' work on a path, and so the road
// the fuzzer sees, goes by its length). In CI's fixed runs (QV_FUZZ_FIXED, set by tools/fuzz
// --fixed, which gives each target a temporary folder of its own) the number is left out: the
// fuzzer takes the bytes the code compares as material for its mutations, a path among them, so
// that the process number took a run onto another road now and then.
inline std::string ProcessFolderName(const char* APrefix)
{
  char number[16];
  std::snprintf(number, sizeof number, "%010d", std::getenv("QV_FUZZ_FIXED") ? 0 : int(getpid()));
  return std::string(APrefix) + number;
}
