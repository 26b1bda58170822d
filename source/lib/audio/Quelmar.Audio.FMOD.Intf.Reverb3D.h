// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODReverb3D interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"

struct TQuelmarFMOD3DReverbAttributes {
  TPoint3D Position{};
  float MinDistance = 0;
  float MaxDistance = 0;
};

class IQuelmarFMODReverb3D : public IQuelmarFMODInterface {
public:
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool AValue) = 0;
  virtual FMOD_REVERB_PROPERTIES GetProperties() = 0;
  virtual void SetProperties(const FMOD_REVERB_PROPERTIES& AValue) = 0;
  virtual TQuelmarFMOD3DReverbAttributes Get3DAttributes() = 0;
  virtual void Set3DAttributes(const TQuelmarFMOD3DReverbAttributes& AValue) = 0;
};
