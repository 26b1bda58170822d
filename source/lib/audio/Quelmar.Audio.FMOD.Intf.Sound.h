// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODSound interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.Channel.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.ChannelGroup.h"

// Sets out what can be done with a loaded sound or stream: query its format and tags, set its
// defaults, reach its sample data and start it playing. Settings that belong together travel as
// records. Play starts the sound without giving anything back, while PlayWithChannel returns the
// channel that controls that one playback. Raw sample access is a Lock followed by an Unlock, and
// decoded data is pulled with ReadData from the position SeekData sets.
struct TQuelmarFMODSoundDefaults {
  float Frequency = 0;
  std::int32_t Priority = 0;
};

struct TQuelmarFMODSoundFormat {
  std::int32_t _Type = 0;
  std::int32_t Format = 0;
  std::int32_t Channels = 0;
  std::int32_t Bits = 0;
};

struct TQuelmarFMODSoundNumTags {
  std::int32_t NumTags = 0;
  std::int32_t NumTagsUpdated = 0;
};

// Matters for sounds opened in the background and for streams, where loading and buffering go on
// after the sound object exists.
struct TQuelmarFMODOpenState {
  std::int32_t OpenState = 0;
  std::uint32_t PercentBuffered = 0;
  bool Starving = false;
  bool DiskBusy = false;
};

// Offset is expressed in the unit named by OffsetType. The point's name is not part of the record;
// GetSyncPointInfo delivers it separately.
struct TQuelmarFMODSyncPointInfo {
  std::uint32_t Offset = 0;
  std::uint32_t OffsetType = 0;
};

class IQuelmarFMODSound : public IQuelmarFMODInterface {
public:
  virtual std::shared_ptr<IQuelmarFMODSound> GetParent() = 0;
  virtual std::uint32_t GetLength(std::uint32_t AIndex) = 0;
  virtual std::string GetName() = 0;
  virtual std::uint32_t GetMode() = 0;
  virtual void SetMode(std::uint32_t AValue) = 0;
  virtual TQuelmarFMODSoundDefaults GetDefaults() = 0;
  virtual void SetDefaults(const TQuelmarFMODSoundDefaults& AValue) = 0;
  virtual TQuelmarFMOD3DMinMaxDistance Get3DMinMaxDistance() = 0;
  virtual void Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue) = 0;
  virtual TQuelmarFMOD3DConeSettings Get3DConeSettings() = 0;
  virtual void Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue) = 0;
  virtual TQuelmarFMOD3DCustomRolloff Get3DCustomRolloff() = 0;
  virtual void Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue) = 0;
  virtual TQuelmarFMODSoundFormat GetFormat() = 0;
  virtual std::int32_t GetNumSubSounds() = 0;
  virtual TQuelmarFMODSoundNumTags GetNumTags() = 0;
  virtual TQuelmarFMODOpenState GetOpenState() = 0;
  virtual std::int32_t GetNumSyncPoints() = 0;
  virtual std::int32_t GetLoopCount() = 0;
  virtual void SetLoopCount(std::int32_t AValue) = 0;
  virtual std::int32_t GetMusicNumChannels() = 0;
  virtual void SetMusicSpeed(float AValue) = 0;
  virtual float GetMusicSpeed() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual void* GetUserData() = 0;
  virtual std::shared_ptr<IQuelmarFMODSound> GetSubSound(std::int32_t AIndex) = 0;
  virtual void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  // The locked range may wrap past the end of the sample buffer, hence two pieces. In a 1000-byte
  // buffer, offset 900 and length 200 give 100 bytes at the end and 100 at the start; without a
  // wrap the second piece is empty.
  virtual void Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1, std::uint32_t& ALen2) = 0;
  // Needs the same pointers and lengths that Lock gave out, so keep them unchanged until the data
  // is written.
  virtual void Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2) = 0;
  virtual void GetTag(const std::string& AName, std::int32_t AIndex, FMOD_TAG* ATag) = 0;
  // Copying an FMOD_TAG copies its pointers, not the name and data they point to, so the list does
  // not keep that memory alive.
  virtual std::vector<FMOD_TAG> GetAllTagsAsList() = 0;
  virtual std::uint32_t ReadData(void* ABuffer, std::uint32_t ALength) = 0;
  // Counts PCM samples, whereas ReadData counts bytes: in 16-bit stereo, sample 1000 lies at byte
  // 4000.
  virtual void SeekData(std::uint32_t APCM) = 0;
  virtual void SetSoundGroup(const std::shared_ptr<IQuelmarFMODSoundGroup>& ASoundGroup) = 0;
  virtual std::shared_ptr<IQuelmarFMODSoundGroup> GetSoundGroup() = 0;
  virtual FMOD_SYNCPOINT* GetSyncPoint(std::int32_t AIndex) = 0;
  // AName may stay null when the name is not wanted.
  virtual TQuelmarFMODSyncPointInfo GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::uint32_t AOffsetType, std::string* AName = nullptr) = 0;
  virtual FMOD_SYNCPOINT* AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName) = 0;
  // The handle is dead after this call, as is any copy of it kept from GetSyncPoint or
  // AddSyncPoint.
  virtual void DeleteSyncPoint(FMOD_SYNCPOINT* APoint) = 0;
  // Start and end each carry their own unit, so one can be given in milliseconds and the other in
  // samples.
  virtual void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue) = 0;
  virtual TQuelmarFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) = 0;
  virtual void SetMusicChannelVolume(std::int32_t AChannel, float AVolume) = 0;
  virtual float GetMusicChannelVolume(std::int32_t AChannel) = 0;
};
