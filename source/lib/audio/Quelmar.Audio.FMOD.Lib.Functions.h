/*
 * Declares the calls that drive playback, from creating the system to controlling single channels
 * and groups. Each returns a result code and delivers its real answer through pointer parameters,
 * so the code has to be checked before the answer is used. The usual path is create the system,
 * check its version, initialise it, create a sound, play it to obtain a channel, and update the
 * system regularly until it is released. C linkage keeps the exported names undecorated, which the
 * lookup by name relies on, and rules out overloads.
 */
#pragma once
// Prototypes of the engine's entry points that carry a signature here. The engine library defines
// them (so the compiler checks both sides agree) and the wrapper takes each one's type from here to
// call the pointer it looked up by name; it never links against them.
#include "lib/audio/Quelmar.Audio.FMOD.Lib.DSP.h"

extern "C" {

FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode, FMOD_DEBUG_CALLBACK callback,
                                  const char* filename);

// ---- System -----------------------------------------------------------------------------------------
FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system);
// Also closes the system and ends the life of the handle, so release sounds and groups before it
// and do not use the pointer afterwards.
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_SetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE output);
FMOD_RESULT FMOD_System_GetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE* output);
// The number is written in hexadecimal digits: 0x00011008 reads as 1.10.08 and can be compared
// directly with FMOD_VERSION.
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, std::uint32_t* version);
// Has to succeed before sounds are created or played. maxchannels limits how many channels can
// exist at once, including those that are not audible.
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata);
// Shuts the output down but keeps the system object, which can be initialised again;
// FMOD_System_Release is what frees it.
FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system);
// Meant to be called regularly, for instance once per frame, from the thread that uses the system;
// callbacks and channel upkeep depend on it.
FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_GetSoftwareFormat(FMOD_SYSTEM* system, int* samplerate, FMOD_SPEAKERMODE* speakermode,
                                          int* numrawspeakers);
// name_or_data is a file name or, with a memory mode, the address of the bytes. In the second case
// exinfo is required, because its length field is the only source of the size.
FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
// Same parameters as FMOD_System_CreateSound, but the data is decoded during playback, so one
// stream can play only once at a time.
FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                     FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name, FMOD_CHANNELGROUP** channelgroup);
// Starting with paused set allows volume, position and group to be set before anything is heard;
// FMOD_Channel_SetPaused then starts the sound. A null channelgroup means the master group.
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_SOUND* sound, FMOD_CHANNELGROUP* channelgroup,
                                  FMOD_BOOL paused, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetChannel(FMOD_SYSTEM* system, int channelid, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** channelgroup);
// The first count includes virtual channels, the second only those really mixed.
FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels, int* realchannels);
FMOD_RESULT FMOD_System_SetUserData(FMOD_SYSTEM* system, void* userdata);
FMOD_RESULT FMOD_System_GetUserData(FMOD_SYSTEM* system, void** userdata);

// ---- Sound ------------------------------------------------------------------------------------------
FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound);
FMOD_RESULT FMOD_Sound_GetSystemObject(FMOD_SOUND* sound, FMOD_SYSTEM** system);
// namelen is the size of the buffer in bytes. A longer name is cut off and reported as
// FMOD_ERR_TRUNCATED.
FMOD_RESULT FMOD_Sound_GetName(FMOD_SOUND* sound, char* name, int namelen);
// The number means nothing without its unit: one second at 44100 Hz is 1000 in milliseconds and
// 44100 in PCM samples.
FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, std::uint32_t* length, FMOD_TIMEUNIT lengthtype);
FMOD_RESULT FMOD_Sound_GetFormat(FMOD_SOUND* sound, FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels,
                                 int* bits);
FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, int* priority);
FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode);
FMOD_RESULT FMOD_Sound_GetMode(FMOD_SOUND* sound, FMOD_MODE* mode);
// Counts repeats, not plays: 0 plays once, 1 plays twice, and -1 repeats without end.
FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount);
FMOD_RESULT FMOD_Sound_GetLoopCount(FMOD_SOUND* sound, int* loopcount);
FMOD_RESULT FMOD_Sound_SetUserData(FMOD_SOUND* sound, void* userdata);
FMOD_RESULT FMOD_Sound_GetUserData(FMOD_SOUND* sound, void** userdata);

// ---- Channel ----------------------------------------------------------------------------------------
FMOD_RESULT FMOD_Channel_GetSystemObject(FMOD_CHANNEL* channel, FMOD_SYSTEM** system);
// Gives the channel back to the engine, so later calls on this handle can fail with
// FMOD_ERR_INVALID_HANDLE.
FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel);
FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused);
FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused);
FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume);
FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume);
// A paused channel still counts as playing.
FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying);
FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, std::uint32_t position, FMOD_TIMEUNIT postype);
FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, std::uint32_t* position, FMOD_TIMEUNIT postype);
FMOD_RESULT FMOD_Channel_GetCurrentSound(FMOD_CHANNEL* channel, FMOD_SOUND** sound);
FMOD_RESULT FMOD_Channel_GetIndex(FMOD_CHANNEL* channel, int* index);
FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_Channel_GetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP** channelgroup);

// ---- Channel group ----------------------------------------------------------------------------------
FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_ChannelGroup_GetSystemObject(FMOD_CHANNELGROUP* channelgroup, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL paused);
FMOD_RESULT FMOD_ChannelGroup_GetPaused(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL* paused);
// Scales the members without overwriting their own volume: a channel at 0.5 in a group at 0.5 is
// heard at 0.25.
FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* channelgroup, float volume);
FMOD_RESULT FMOD_ChannelGroup_GetVolume(FMOD_CHANNELGROUP* channelgroup, float* volume);
FMOD_RESULT FMOD_ChannelGroup_IsPlaying(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL* isplaying);
FMOD_RESULT FMOD_ChannelGroup_GetName(FMOD_CHANNELGROUP* channelgroup, char* name, int namelen);
FMOD_RESULT FMOD_ChannelGroup_GetNumChannels(FMOD_CHANNELGROUP* channelgroup, int* numchannels);
// Valid indexes run from 0 to the number from FMOD_ChannelGroup_GetNumChannels minus 1. Channels
// leave the group when they end, so a count taken earlier may be too high.
FMOD_RESULT FMOD_ChannelGroup_GetChannel(FMOD_CHANNELGROUP* channelgroup, int index, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_ChannelGroup_GetParentGroup(FMOD_CHANNELGROUP* channelgroup, FMOD_CHANNELGROUP** group);

} // extern "C"
