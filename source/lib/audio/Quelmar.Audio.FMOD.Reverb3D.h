// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODReverb3D: the wrapper class over the engine's Reverb3D object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.Reverb3D.h"

class TQuelmarFMODReverb3D final : public TQuelmarFMODObject<IQuelmarFMODReverb3D> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODReverb3D(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  ~TQuelmarFMODReverb3D() override;
  static std::shared_ptr<IQuelmarFMODReverb3D> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem);

  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  bool GetActive() override;
  void SetActive(bool AValue) override;
  FMOD_REVERB_PROPERTIES GetProperties() override;
  void SetProperties(const FMOD_REVERB_PROPERTIES& AValue) override;
  TQuelmarFMOD3DReverbAttributes Get3DAttributes() override;
  void Set3DAttributes(const TQuelmarFMOD3DReverbAttributes& AValue) override;

private:
  FMOD_REVERB3D* Handle() const { return static_cast<FMOD_REVERB3D*>(FHandle); }
};
