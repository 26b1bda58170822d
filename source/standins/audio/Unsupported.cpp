// Every entry point of the engine, answered with "unsupported" unless Exports.cpp implements it: these
// definitions are weak, so the implemented ones replace them when the library is linked. 3D sound, DSP
// graphs, reverb, geometry, plug-ins, recording, sync points and the like stay here; they exist so
// that every name the wrapper looks up resolves, and callers raise FMOD_ERR_UNSUPPORTED's text.
// Whatever arguments a caller passes are ignored, which the C calling convention allows for a
// function that reads none. (The prototypes are not included here: these stand-ins take no arguments.)
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Common.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Entries.h"

#define QV_FMOD_UNSUPPORTED(name)                                                                                    \
  extern "C" __attribute__((weak, visibility("default"))) FMOD_RESULT name() { return FMOD_ERR_UNSUPPORTED; }
QV_FMOD_ENTRY_POINTS(QV_FMOD_UNSUPPORTED)
