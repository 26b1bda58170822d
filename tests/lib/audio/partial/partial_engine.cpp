// An engine library that exports its debug entry and the system's creation only: what a library of
// the wrong build or version looks like to the loader.
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h"

extern "C" __attribute__((visibility("default"))) FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS,
                                                                                    FMOD_DEBUG_MODE,
                                                                                    FMOD_DEBUG_CALLBACK, const char*)
{
  return FMOD_OK;
}

extern "C" __attribute__((visibility("default"))) FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system)
{
  *system = nullptr;
  return FMOD_ERR_MEMORY;
}
