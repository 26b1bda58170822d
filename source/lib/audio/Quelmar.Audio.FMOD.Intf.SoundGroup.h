// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODSoundGroup interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"

class IQuelmarFMODSoundGroup : public IQuelmarFMODInterface {
public:
  virtual std::string GetName() = 0;
  virtual std::int32_t GetMaxAudible() = 0;
  virtual void SetMaxAudible(std::int32_t AValue) = 0;
  virtual std::int32_t GetMaxAudibleBehavior() = 0;
  virtual void SetMaxAudibleBehavior(std::int32_t AValue) = 0;
  virtual float GetMuteFadeSpeed() = 0;
  virtual void SetMuteFadeSpeed(float AValue) = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float AValue) = 0;
  virtual std::int32_t GetNumSounds() = 0;
  virtual std::int32_t GetNumPlaying() = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual void Stop() = 0;
  virtual std::shared_ptr<IQuelmarFMODInterface> GetSound(std::int32_t AIndex) = 0;
};
