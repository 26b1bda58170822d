// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODSoundGroup: the wrapper class over the engine's SoundGroup object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.SoundGroup.h"

class TQuelmarFMODSoundGroup final : public TQuelmarFMODObject<IQuelmarFMODSoundGroup> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODSoundGroup(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  ~TQuelmarFMODSoundGroup() override;
  void* SystemObject() override;
  static std::shared_ptr<IQuelmarFMODSoundGroup> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                        const std::string& AName);
  // The system's master group, which the system owns: the wrapper never releases it.
  static std::shared_ptr<IQuelmarFMODSoundGroup> GetMasterSoundGroup(const std::shared_ptr<IQuelmarFMODSystem>& ASystem);

  std::string GetName() override;
  std::int32_t GetMaxAudible() override;
  void SetMaxAudible(std::int32_t AValue) override;
  std::int32_t GetMaxAudibleBehavior() override;
  void SetMaxAudibleBehavior(std::int32_t AValue) override;
  float GetMuteFadeSpeed() override;
  void SetMuteFadeSpeed(float AValue) override;
  float GetVolume() override;
  void SetVolume(float AValue) override;
  std::int32_t GetNumSounds() override;
  std::int32_t GetNumPlaying() override;
  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  void Stop() override;
  std::shared_ptr<IQuelmarFMODInterface> GetSound(std::int32_t AIndex) override;

private:
  FMOD_SOUNDGROUP* Handle() const { return static_cast<FMOD_SOUNDGROUP*>(FHandle); }
};
