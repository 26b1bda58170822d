// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.Reverb3D.h"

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

// ---- TQuelmarFMODReverb3D ----------------------------------------------------------------------------

TQuelmarFMODReverb3D::~TQuelmarFMODReverb3D()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_Reverb3D_Release, Handle());
  // Cleared so that the base class, destroyed after this body, finds no handle left.
  FHandle = nullptr;
}

// The new reverb belongs to the wrapper (the true passed to Wrap), so dropping the last reference
// releases it in the engine. The result is checked before out is wrapped, so a failed call yields
// no wrapper.
std::shared_ptr<IQuelmarFMODReverb3D> TQuelmarFMODReverb3D::Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem)
{
  FMOD_REVERB3D* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateReverb3D)(HandleOf<FMOD_SYSTEM>(ASystem), &out));
  return Wrap<TQuelmarFMODReverb3D>(out, true);
}

// The pointer is kept by the engine object, not by the wrapper, so a second wrapper over the same
// handle reads the same value.
void* TQuelmarFMODReverb3D::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_Reverb3D_GetUserData)(Handle(), &value));
  return value;
}

void TQuelmarFMODReverb3D::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_Reverb3D_SetUserData)(Handle(), AValue));
}

// FMOD_BOOL is an integer type; comparing with 0 makes any non-zero value true.
bool TQuelmarFMODReverb3D::GetActive()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_Reverb3D_GetActive)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODReverb3D::SetActive(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_Reverb3D_SetActive)(Handle(), AValue ? 1 : 0));
}

FMOD_REVERB_PROPERTIES TQuelmarFMODReverb3D::GetProperties()
{
  FMOD_REVERB_PROPERTIES value{};
  CheckFMODResult(FMODCall(FMOD_Reverb3D_GetProperties)(Handle(), &value));
  return value;
}

// The whole record is replaced. To change one property, take the record from GetProperties, alter
// that field and pass it back.
void TQuelmarFMODReverb3D::SetProperties(const FMOD_REVERB_PROPERTIES& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Reverb3D_SetProperties)(Handle(), &AValue));
}

// The engine fills three separate outputs in one call, and they are copied into the record only
// after the result has been checked.
TQuelmarFMOD3DReverbAttributes TQuelmarFMODReverb3D::Get3DAttributes()
{
  TQuelmarFMOD3DReverbAttributes result;
  FMOD_VECTOR position{};
  float mindistance{};
  float maxdistance{};
  CheckFMODResult(FMODCall(FMOD_Reverb3D_Get3DAttributes)(Handle(), &position, &mindistance, &maxdistance));
  result.Position = ToPoint3D(position);
  result.MinDistance = mindistance;
  result.MaxDistance = maxdistance;
  return result;
}

void TQuelmarFMODReverb3D::Set3DAttributes(const TQuelmarFMOD3DReverbAttributes& AValue)
{
  // The engine takes its own vector type by address, so the converted position needs a named local
  // that lasts through the call.
  const FMOD_VECTOR position = ToVector(AValue.Position);
  CheckFMODResult(FMODCall(FMOD_Reverb3D_Set3DAttributes)(Handle(), &position, AValue.MinDistance, AValue.MaxDistance));
}
