/*
 * Defines the record through which a custom sound decoder plugs into the engine: a few identifying
 * fields followed by a table of C function pointers, each taking the codec's state first.
 */
#pragma once
// The audio engine's codec plug-in description (System_RegisterCodec).
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Types.h"

extern "C" {

// Both types stay incomplete here, so this header can pass pointers to them but not read their
// fields or take their size.
struct FMOD_CODEC_STATE;
struct FMOD_CODEC_WAVEFORMAT;

struct FMOD_CODEC_DESCRIPTION {
  const char* name;
  std::uint32_t version;
  int defaultasstream;
  FMOD_TIMEUNIT timeunits;
  FMOD_RESULT (*open)(FMOD_CODEC_STATE* state, FMOD_MODE usermode, FMOD_CREATESOUNDEXINFO* userexinfo);
  FMOD_RESULT (*close)(FMOD_CODEC_STATE* state);
  FMOD_RESULT (*read)(FMOD_CODEC_STATE* state, void* buffer, std::uint32_t samplesin, std::uint32_t* samplesout);
  FMOD_RESULT (*getlength)(FMOD_CODEC_STATE* state, std::uint32_t* length, FMOD_TIMEUNIT lengthtype);
  FMOD_RESULT (*setposition)(FMOD_CODEC_STATE* state, int subsound, std::uint32_t position, FMOD_TIMEUNIT postype);
  FMOD_RESULT (*getposition)(FMOD_CODEC_STATE* state, std::uint32_t* position, FMOD_TIMEUNIT postype);
  FMOD_RESULT (*soundcreate)(FMOD_CODEC_STATE* state, int subsound, FMOD_SOUND* sound);
  FMOD_RESULT (*getwaveformat)(FMOD_CODEC_STATE* state, int index, FMOD_CODEC_WAVEFORMAT* waveformat);
};

} // extern "C"
