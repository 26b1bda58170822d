/*
 * Lays out the table of callbacks through which the FMOD engine drives an output device. The
 * engine asks for the drivers, opens one with init, runs it between start and stop, and ends with
 * close; sound data moves through lock and unlock or through mixer. Each callback receives the
 * same kind of state pointer and reports success or failure as an FMOD_RESULT.
 */
#pragma once
// The audio engine's output plug-in description (System_RegisterOutput).
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Types.h"

extern "C" {

// Only pointers to these two types are passed, so incomplete declarations are enough.
struct FMOD_OUTPUT_STATE;
struct FMOD_OUTPUT_OBJECT3DINFO;

// The engine reads this record by offset, so field order and widths must match its own header; a
// moved field would make it call the wrong function.
struct FMOD_OUTPUT_DESCRIPTION {
  std::uint32_t apiversion;
  const char* name;
  std::uint32_t version;
  int polling;
  FMOD_RESULT (*getnumdrivers)(FMOD_OUTPUT_STATE* state, int* numdrivers);
  FMOD_RESULT (*getdriverinfo)(FMOD_OUTPUT_STATE* state, int id, char* name, int namelen, FMOD_GUID* guid,
                               int* systemrate, FMOD_SPEAKERMODE* speakermode, int* speakermodechannels);
  FMOD_RESULT (*init)(FMOD_OUTPUT_STATE* state, int selecteddriver, FMOD_INITFLAGS flags, int* outputrate,
                      FMOD_SPEAKERMODE* speakermode, int* speakermodechannels, FMOD_SOUND_FORMAT* outputformat,
                      int dspbufferlength, int dspnumbuffers, void* extradriverdata);
  FMOD_RESULT (*start)(FMOD_OUTPUT_STATE* state);
  FMOD_RESULT (*stop)(FMOD_OUTPUT_STATE* state);
  FMOD_RESULT (*close)(FMOD_OUTPUT_STATE* state);
  FMOD_RESULT (*update)(FMOD_OUTPUT_STATE* state);
  FMOD_RESULT (*gethandle)(FMOD_OUTPUT_STATE* state, void** handle);
  FMOD_RESULT (*getposition)(FMOD_OUTPUT_STATE* state, std::uint32_t* pcm);
  // A range that runs past the end of a ring buffer comes back in two parts, the second in ptr2
  // and len2.
  FMOD_RESULT (*lock)(FMOD_OUTPUT_STATE* state, std::uint32_t offset, std::uint32_t length, void** ptr1,
                      void** ptr2, std::uint32_t* len1, std::uint32_t* len2);
  FMOD_RESULT (*unlock)(FMOD_OUTPUT_STATE* state, void* ptr1, void* ptr2, std::uint32_t len1, std::uint32_t len2);
  FMOD_RESULT (*mixer)(FMOD_OUTPUT_STATE* state);
  FMOD_RESULT (*object3dgetinfo)(FMOD_OUTPUT_STATE* state, int* maxhardwareobjects);
  FMOD_RESULT (*object3dalloc)(FMOD_OUTPUT_STATE* state, void** object3d);
  FMOD_RESULT (*object3dfree)(FMOD_OUTPUT_STATE* state, void* object3d);
  FMOD_RESULT (*object3dupdate)(FMOD_OUTPUT_STATE* state, void* object3d, const FMOD_OUTPUT_OBJECT3DINFO* info);
  FMOD_RESULT (*openport)(FMOD_OUTPUT_STATE* state, FMOD_PORT_TYPE portType, FMOD_PORT_INDEX portIndex,
                          int* portId, int* portRate, int* portChannels, FMOD_SOUND_FORMAT* portFormat);
  FMOD_RESULT (*closeport)(FMOD_OUTPUT_STATE* state, int portId);
};

} // extern "C"
