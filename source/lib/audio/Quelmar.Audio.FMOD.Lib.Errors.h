#pragma once
// The audio engine's result codes as text, and the check every engine call's result goes through.
#include <cstdint>
#include <string>

// The message of a result code; "Unknown error." for codes the engine does not define.
std::string FMODErrorString(std::int32_t ACode);
// Returns for 0; raises Exception with FMODErrorString(ACode) otherwise.
void CheckFMODResult(std::int32_t ACode);
