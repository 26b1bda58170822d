// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"

#include <algorithm>

#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"
#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"
#include "lib/audio/Quelmar.Audio.FMOD.Geometry.h"
#include "lib/audio/Quelmar.Audio.FMOD.Reverb3D.h"
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"
#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.System.h"
#include "platform/Exceptions.h"

// ---- TQuelmarFMODSoundGroup --------------------------------------------------------------------------

TQuelmarFMODSoundGroup::~TQuelmarFMODSoundGroup()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_SoundGroup_Release, Handle());
  // Cleared whether or not the group was released, so no handle is left for the base class's
  // destruction.
  FHandle = nullptr;
}

// The raw system pointer is returned without a wrapper or any ownership.
void* TQuelmarFMODSoundGroup::SystemObject()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetSystemObject)(Handle(), &system));
  return system;
}

// The wrapper owns the new group and releases it with its last reference, unlike the one from
// GetMasterSoundGroup.
std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSoundGroup::Create(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const std::string& AName)
{
  FMOD_SOUNDGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateSoundGroup)(HandleOf<FMOD_SYSTEM>(ASystem), AName.c_str(), &out));
  return Wrap<TQuelmarFMODSoundGroup>(out, true);
}

// The master group belongs to the system, so it is wrapped as not owned (false). With true,
// dropping the wrapper would try to release a group that the system itself needs.
std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSoundGroup::GetMasterSoundGroup(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem)
{
  FMOD_SOUNDGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetMasterSoundGroup)(HandleOf<FMOD_SYSTEM>(ASystem), &out));
  return Wrap<TQuelmarFMODSoundGroup>(out, false);
}

std::string TQuelmarFMODSoundGroup::GetName()
{
  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_SoundGroup_GetName)(Handle(), buffer, size); });
}

std::int32_t TQuelmarFMODSoundGroup::GetMaxAudible()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetMaxAudible)(Handle(), &value));
  return value;
}

// The limit applies to sounds of this group playing at once; -1 means no limit. What happens to a
// sound beyond it is set by SetMaxAudibleBehavior.
void TQuelmarFMODSoundGroup::SetMaxAudible(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_SetMaxAudible)(Handle(), AValue));
}

std::int32_t TQuelmarFMODSoundGroup::GetMaxAudibleBehavior()
{
  FMOD_SOUNDGROUP_BEHAVIOR value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetMaxAudibleBehavior)(Handle(), &value));
  return std::int32_t(value);
}

// The integer is cast to the engine's enum with no range check here, so an unknown value is left
// for the engine to judge.
void TQuelmarFMODSoundGroup::SetMaxAudibleBehavior(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_SetMaxAudibleBehavior)(Handle(), FMOD_SOUNDGROUP_BEHAVIOR(AValue)));
}

float TQuelmarFMODSoundGroup::GetMuteFadeSpeed()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetMuteFadeSpeed)(Handle(), &value));
  return value;
}

// The time in seconds for the fade used when the behaviour is to mute sounds over the limit; with
// the other behaviours it has no effect.
void TQuelmarFMODSoundGroup::SetMuteFadeSpeed(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_SetMuteFadeSpeed)(Handle(), AValue));
}

float TQuelmarFMODSoundGroup::GetVolume()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetVolume)(Handle(), &value));
  return value;
}

// Scales the volume of the group's sounds and leaves their own volume settings as they are.
void TQuelmarFMODSoundGroup::SetVolume(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_SetVolume)(Handle(), AValue));
}

std::int32_t TQuelmarFMODSoundGroup::GetNumSounds()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetNumSounds)(Handle(), &value));
  return value;
}

// Counts playing instances, not sounds: one sound played three times at once adds 3 here but 1 to
// GetNumSounds.
std::int32_t TQuelmarFMODSoundGroup::GetNumPlaying()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetNumPlaying)(Handle(), &value));
  return value;
}

void* TQuelmarFMODSoundGroup::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetUserData)(Handle(), &value));
  return value;
}

void TQuelmarFMODSoundGroup::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_SetUserData)(Handle(), AValue));
}

// Stops what the group is playing; the sounds stay in the group and can be played again.
void TQuelmarFMODSoundGroup::Stop()
{
  CheckFMODResult(FMODCall(FMOD_SoundGroup_Stop)(Handle()));
}

// AIndex runs from 0 to GetNumSounds() - 1. The result is typed as the general interface, so a
// caller has to cast it to use sound methods. The wrapper does not own the sound, which is
// released by whoever created it.
std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODSoundGroup::GetSound(std::int32_t AIndex)
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_SoundGroup_GetSound)(Handle(), AIndex, &out));
  return Wrap<TQuelmarFMODSound>(out, false);
}
