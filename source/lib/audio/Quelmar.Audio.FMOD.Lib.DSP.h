/*
 * Describes a signal-processing unit to the engine: what it is called, which parameters it offers
 * and which functions do its work. FMOD_DSP_DESCRIPTION ties the parts together, pointing to an
 * array of parameter descriptions and to callbacks that all take the unit's FMOD_DSP_STATE first.
 * The engine calls create before a unit processes audio and release at its end, and in between it
 * reaches the parameters by index through the setter or getter of the matching type.
 */
#pragma once
// The audio engine's DSP unit interface: the unit description a plug-in or caller registers, its
// parameter descriptions and the metering record.
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Types.h"

extern "C" {

struct FMOD_DSP_STATE;
struct FMOD_DSP_BUFFER_ARRAY;

// The values count up from 0 in the order written, for example FMOD_DSP_TYPE_LOWPASS = 3 and
// FMOD_DSP_TYPE_SFXREVERB = 19. They cross the engine's interface as plain numbers, so inserting
// or removing a line in the middle would make every later name select a different unit.
enum FMOD_DSP_TYPE : std::int32_t {
  FMOD_DSP_TYPE_UNKNOWN,
  FMOD_DSP_TYPE_MIXER,
  FMOD_DSP_TYPE_OSCILLATOR,
  FMOD_DSP_TYPE_LOWPASS,
  FMOD_DSP_TYPE_ITLOWPASS,
  FMOD_DSP_TYPE_HIGHPASS,
  FMOD_DSP_TYPE_ECHO,
  FMOD_DSP_TYPE_FADER,
  FMOD_DSP_TYPE_FLANGE,
  FMOD_DSP_TYPE_DISTORTION,
  FMOD_DSP_TYPE_NORMALIZE,
  FMOD_DSP_TYPE_LIMITER,
  FMOD_DSP_TYPE_PARAMEQ,
  FMOD_DSP_TYPE_PITCHSHIFT,
  FMOD_DSP_TYPE_CHORUS,
  FMOD_DSP_TYPE_VSTPLUGIN,
  FMOD_DSP_TYPE_WINAMPPLUGIN,
  FMOD_DSP_TYPE_ITECHO,
  FMOD_DSP_TYPE_COMPRESSOR,
  FMOD_DSP_TYPE_SFXREVERB,
  FMOD_DSP_TYPE_LOWPASS_SIMPLE,
  FMOD_DSP_TYPE_DELAY,
  FMOD_DSP_TYPE_TREMOLO,
  FMOD_DSP_TYPE_LADSPAPLUGIN,
  FMOD_DSP_TYPE_SEND,
  FMOD_DSP_TYPE_RETURN,
  FMOD_DSP_TYPE_HIGHPASS_SIMPLE,
  FMOD_DSP_TYPE_PAN,
  FMOD_DSP_TYPE_THREE_EQ,
  FMOD_DSP_TYPE_FFT,
  FMOD_DSP_TYPE_LOUDNESS_METER,
  FMOD_DSP_TYPE_ENVELOPEFOLLOWER,
  FMOD_DSP_TYPE_CONVOLUTIONREVERB,
  FMOD_DSP_TYPE_CHANNELMIX,
  FMOD_DSP_TYPE_TRANSCEIVER,
  FMOD_DSP_TYPE_OBJECTPAN,
  FMOD_DSP_TYPE_MULTIBAND_EQ,
  // Not a unit but the end mark: 37, one more than the last real type.
  FMOD_DSP_TYPE_MAX,
};

// Selects both the valid member of the union in FMOD_DSP_PARAMETER_DESC and the setter and getter
// pair that serves the parameter.
enum FMOD_DSP_PARAMETER_TYPE : std::int32_t {
  FMOD_DSP_PARAMETER_TYPE_FLOAT,
  FMOD_DSP_PARAMETER_TYPE_INT,
  FMOD_DSP_PARAMETER_TYPE_BOOL,
  FMOD_DSP_PARAMETER_TYPE_DATA,
};

// Data parameter kinds a unit can offer (GetDataParameterIndex).
enum FMOD_DSP_PARAMETER_DATA_TYPE : std::int32_t {
  FMOD_DSP_PARAMETER_DATA_TYPE_USER = 0,
  // The kinds the engine itself understands are negative, which leaves 0 and above for a unit's
  // own data.
  FMOD_DSP_PARAMETER_DATA_TYPE_OVERALLGAIN = -1,
  FMOD_DSP_PARAMETER_DATA_TYPE_3DATTRIBUTES = -2,
  FMOD_DSP_PARAMETER_DATA_TYPE_SIDECHAIN = -3,
  FMOD_DSP_PARAMETER_DATA_TYPE_FFT = -4,
  FMOD_DSP_PARAMETER_DATA_TYPE_3DATTRIBUTES_MULTI = -5,
};

struct FMOD_DSP_PARAMETER_DESC_FLOAT {
  float min, max, defaultval;
  std::int32_t mappingType;
  // One count for both pointers below, so the two arrays must have the same length: entry i of one
  // belongs to entry i of the other.
  int numpoints;
  float* pointparamvalues;
  float* pointpositions;
};

struct FMOD_DSP_PARAMETER_DESC_INT {
  int min, max, defaultval;
  FMOD_BOOL goestoinf;
  // Optional names for the values, one for each from min to max. The record has no separate count:
  // min 0 and max 2 call for three strings.
  const char* const* valuenames;
};

struct FMOD_DSP_PARAMETER_DESC_BOOL {
  FMOD_BOOL defaultval;
  // When given, holds two strings, the one for false first.
  const char* const* valuenames;
};

struct FMOD_DSP_PARAMETER_DESC_DATA {
  // Takes a value of FMOD_DSP_PARAMETER_DATA_TYPE, stored as a plain int so that a unit's own
  // numbers fit too.
  int datatype;
};

struct FMOD_DSP_PARAMETER_DESC {
  FMOD_DSP_PARAMETER_TYPE type;
  // Room for 15 characters and the terminating zero; the same holds for label.
  char name[16];
  char label[16];
  const char* description;
  // The four descriptions share the same storage. Fill and read only the one that type names,
  // since the others would show its bytes as unrelated values.
  union {
    FMOD_DSP_PARAMETER_DESC_FLOAT floatdesc;
    FMOD_DSP_PARAMETER_DESC_INT intdesc;
    FMOD_DSP_PARAMETER_DESC_BOOL booldesc;
    FMOD_DSP_PARAMETER_DESC_DATA datadesc;
  };
};

struct FMOD_DSP_METERING_INFO {
  int numsamples;
  // Fixed room for 32 channels, indexed like rmslevel. Only the first numchannels entries carry
  // levels, so loops must stop there and not at 32.
  float peaklevel[32];
  float rmslevel[32];
  short numchannels;
};

using FMOD_DSP_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state);
using FMOD_DSP_READ_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                               std::uint32_t length, int inchannels, int* outchannels);
using FMOD_DSP_PROCESS_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, std::uint32_t length,
                                                  const FMOD_DSP_BUFFER_ARRAY* inbufferarray,
                                                  FMOD_DSP_BUFFER_ARRAY* outbufferarray, FMOD_BOOL inputsidle,
                                                  std::int32_t op);
using FMOD_DSP_SETPOSITION_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, std::uint32_t pos);
using FMOD_DSP_SHOULDIPROCESS_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, FMOD_BOOL inputsidle,
                                                         std::uint32_t length, FMOD_CHANNELMASK inmask,
                                                         int inchannels, FMOD_SPEAKERMODE speakermode);
using FMOD_DSP_SETPARAM_FLOAT_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, float value);
using FMOD_DSP_SETPARAM_INT_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, int value);
using FMOD_DSP_SETPARAM_BOOL_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, FMOD_BOOL value);
using FMOD_DSP_SETPARAM_DATA_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, void* data,
                                                        std::uint32_t length);
using FMOD_DSP_GETPARAM_FLOAT_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, float* value,
                                                         char* valuestr);
using FMOD_DSP_GETPARAM_INT_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, int* value,
                                                       char* valuestr);
using FMOD_DSP_GETPARAM_BOOL_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, FMOD_BOOL* value,
                                                        char* valuestr);
using FMOD_DSP_GETPARAM_DATA_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int index, void** data,
                                                        std::uint32_t* length, char* valuestr);
using FMOD_DSP_SYSTEM_REGISTER_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state);
using FMOD_DSP_SYSTEM_DEREGISTER_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state);
using FMOD_DSP_SYSTEM_MIX_CALLBACK = FMOD_RESULT (*)(FMOD_DSP_STATE* state, int stage);

struct FMOD_DSP_DESCRIPTION {
  std::uint32_t pluginsdkversion;
  // Up to 31 characters plus the terminating zero, stored in the record itself.
  char name[32];
  std::uint32_t version;
  int numinputbuffers;
  int numoutputbuffers;
  FMOD_DSP_CALLBACK create;
  FMOD_DSP_CALLBACK release;
  FMOD_DSP_CALLBACK reset;
  // The older of two ways to produce audio: read gets plain float buffers, while process gets
  // buffer arrays and an operation code that tells a query from real work. A unit normally
  // supplies one of them.
  FMOD_DSP_READ_CALLBACK read;
  FMOD_DSP_PROCESS_CALLBACK process;
  FMOD_DSP_SETPOSITION_CALLBACK setposition;
  // Length of paramdesc and the limit for every parameter index: with 3 parameters the callbacks
  // see 0, 1 and 2.
  int numparameters;
  // An array of pointers, not of records. The descriptions must stay in place while the engine can
  // still use the unit.
  FMOD_DSP_PARAMETER_DESC** paramdesc;
  FMOD_DSP_SETPARAM_FLOAT_CALLBACK setparameterfloat;
  FMOD_DSP_SETPARAM_INT_CALLBACK setparameterint;
  FMOD_DSP_SETPARAM_BOOL_CALLBACK setparameterbool;
  FMOD_DSP_SETPARAM_DATA_CALLBACK setparameterdata;
  FMOD_DSP_GETPARAM_FLOAT_CALLBACK getparameterfloat;
  FMOD_DSP_GETPARAM_INT_CALLBACK getparameterint;
  FMOD_DSP_GETPARAM_BOOL_CALLBACK getparameterbool;
  FMOD_DSP_GETPARAM_DATA_CALLBACK getparameterdata;
  // Asked before the unit does its work. FMOD_ERR_DSP_DONTPROCESS or FMOD_ERR_DSP_SILENCE as the
  // answer lets the mixer skip it.
  FMOD_DSP_SHOULDIPROCESS_CALLBACK shouldiprocess;
  void* userdata;
  // This callback and the two after it concern the unit type as a whole within a system, not a
  // single instance.
  FMOD_DSP_SYSTEM_REGISTER_CALLBACK sys_register;
  FMOD_DSP_SYSTEM_DEREGISTER_CALLBACK sys_deregister;
  FMOD_DSP_SYSTEM_MIX_CALLBACK sys_mix;
};

} // extern "C"
