// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODSound: the wrapper class over the engine's Sound object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.Sound.h"
#include "platform/Streams.h"

class TQuelmarFMODSound final : public TQuelmarFMODObject<IQuelmarFMODSound> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODSound(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  ~TQuelmarFMODSound() override;
  void* SystemObject() override;
  // A sound from a file (its name as 8-bit text); AMode and AExInfo go to the engine unchanged.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromFile(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                           const std::string& AFileName, std::uint32_t AMode,
                                                           FMOD_CREATESOUNDEXINFO* AExInfo);
  // A sound read from ALength bytes at AData. Without AExInfo a create-info record of 232 bytes carries
  // the length. The engine may read the bytes for the sound's whole life: the caller keeps them.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             const void* AData, std::uint32_t ALength,
                                                             std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo);
  // The memory stream's whole block (its position is not used). The sound keeps a copy of the bytes,
  // so the caller may free the stream at once.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             TMemoryStream& AStream, std::uint32_t AMode,
                                                             FMOD_CREATESOUNDEXINFO* AExInfo);
  // Reads the stream from its position to its end into bytes the sound keeps.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             TStream& AStream, std::uint32_t AMode,
                                                             FMOD_CREATESOUNDEXINFO* AExInfo);
  // Bytes the engine reads while the sound lives.
  void KeepBytes(std::shared_ptr<const std::vector<std::uint8_t>> ABytes);

  std::shared_ptr<IQuelmarFMODSound> GetParent() override;
  std::uint32_t GetLength(std::uint32_t AIndex) override;
  std::string GetName() override;
  std::uint32_t GetMode() override;
  void SetMode(std::uint32_t AValue) override;
  TQuelmarFMODSoundDefaults GetDefaults() override;
  void SetDefaults(const TQuelmarFMODSoundDefaults& AValue) override;
  TQuelmarFMOD3DMinMaxDistance Get3DMinMaxDistance() override;
  void Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue) override;
  TQuelmarFMOD3DConeSettings Get3DConeSettings() override;
  void Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue) override;
  TQuelmarFMOD3DCustomRolloff Get3DCustomRolloff() override;
  void Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue) override;
  TQuelmarFMODSoundFormat GetFormat() override;
  std::int32_t GetNumSubSounds() override;
  TQuelmarFMODSoundNumTags GetNumTags() override;
  TQuelmarFMODOpenState GetOpenState() override;
  std::int32_t GetNumSyncPoints() override;
  std::int32_t GetLoopCount() override;
  void SetLoopCount(std::int32_t AValue) override;
  std::int32_t GetMusicNumChannels() override;
  void SetMusicSpeed(float AValue) override;
  float GetMusicSpeed() override;
  void SetUserData(void* AValue) override;
  void* GetUserData() override;
  std::shared_ptr<IQuelmarFMODSound> GetSubSound(std::int32_t AIndex) override;
  void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  void Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1, std::uint32_t& ALen2) override;
  void Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2) override;
  void GetTag(const std::string& AName, std::int32_t AIndex, FMOD_TAG* ATag) override;
  std::vector<FMOD_TAG> GetAllTagsAsList() override;
  std::uint32_t ReadData(void* ABuffer, std::uint32_t ALength) override;
  void SeekData(std::uint32_t APCM) override;
  void SetSoundGroup(const std::shared_ptr<IQuelmarFMODSoundGroup>& ASoundGroup) override;
  std::shared_ptr<IQuelmarFMODSoundGroup> GetSoundGroup() override;
  FMOD_SYNCPOINT* GetSyncPoint(std::int32_t AIndex) override;
  TQuelmarFMODSyncPointInfo GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::uint32_t AOffsetType, std::string* AName) override;
  FMOD_SYNCPOINT* AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName) override;
  void DeleteSyncPoint(FMOD_SYNCPOINT* APoint) override;
  void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue) override;
  TQuelmarFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) override;
  void SetMusicChannelVolume(std::int32_t AChannel, float AVolume) override;
  float GetMusicChannelVolume(std::int32_t AChannel) override;

private:
  FMOD_SOUND* Handle() const { return static_cast<FMOD_SOUND*>(FHandle); }
  std::shared_ptr<const std::vector<std::uint8_t>> FBytes; // bytes a stream reads, kept as long as the sound
};
