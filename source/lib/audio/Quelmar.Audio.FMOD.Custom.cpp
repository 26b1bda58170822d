/*
 * Trims text from the engine's fixed buffers and turns failed results into an exception or a log
 * line for the wrappers.
 */
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

std::string TrimmedText(const char* ABuffer, std::size_t ASize)
{
  // The search stops at ASize, so a full buffer without a terminator is taken whole.
  const char* end = static_cast<const char*>(std::memchr(ABuffer, '\0', ASize));
  std::size_t length = end != nullptr ? std::size_t(end - ABuffer) : ASize;
  std::size_t start = 0;
  // Without the unsigned cast, bytes from 0x80 up could compare as negative and be trimmed.
  while (start < length && static_cast<unsigned char>(ABuffer[start]) <= 0x20)
    ++start;
  while (length > start && static_cast<unsigned char>(ABuffer[length - 1]) <= 0x20)
    --length;
  return std::string(ABuffer + start, length - start);
}

void CheckAccepting(FMOD_RESULT AResult, std::initializer_list<FMOD_RESULT> AAccepted)
{
  if (std::find(AAccepted.begin(), AAccepted.end(), AResult) == AAccepted.end())
    CheckFMODResult(AResult);
}

void LogFailure(const char* ACall, FMOD_RESULT AResult) noexcept
{
  if (AResult == FMOD_OK)
    return;
  // Building the text can throw, which would end the program inside noexcept.
  try {
    Log::d(std::string("<ERROR> FMOD: ") + ACall + "() failed: " + FMODErrorString(AResult));
  } catch (...) {
  }
}
