// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODChannel interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.ChannelGroup.h"

// Defines the loop-point record and the interface through which a single playing channel is
// controlled. Most settings come as a getter and setter pair, with related values grouped in
// records, so changing one field means reading the record, editing it and writing it back. The
// records other than the loop points come from the channel group header, since groups use them
// too.
struct TQuelmarFMODLoopPoints {
  std::uint32_t LoopStart = 0;
  std::uint32_t LoopStartType = 0;
  std::uint32_t LoopEnd = 0;
  std::uint32_t LoopEndType = 0;
};

// Repeats much of IQuelmarFMODChannelGroup but does not derive from it; the two share only
// IQuelmarFMODInterface. A change to a common operation therefore has to be made in both.
class IQuelmarFMODChannel : public IQuelmarFMODInterface {
public:
  virtual std::int32_t GetIndex() = 0;
  virtual bool IsPlaying() = 0;
  // In FMOD a virtual channel keeps its place in time but is not heard, so it can be playing and
  // virtual at once.
  virtual bool IsVirtual() = 0;
  virtual bool GetPaused() = 0;
  virtual void SetPaused(bool AValue) = 0;
  // A position has meaning only together with its AIndex, so write a value back under the same
  // AIndex it was read with.
  virtual std::uint32_t GetPosition(std::uint32_t AIndex) = 0;
  virtual void SetPosition(std::uint32_t AIndex, std::uint32_t AValue) = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float AValue) = 0;
  virtual bool GetVolumeRamp() = 0;
  virtual void SetVolumeRamp(bool AValue) = 0;
  // Has no setter, because FMOD works it out from volume and other settings.
  virtual float GetAudibility() = 0;
  virtual float GetPitch() = 0;
  virtual void SetPitch(float AValue) = 0;
  virtual bool GetMute() = 0;
  virtual void SetMute(bool AValue) = 0;
  virtual float GetLowPassGain() = 0;
  virtual void SetLowPassGain(float AValue) = 0;
  virtual std::uint32_t GetMode() = 0;
  virtual void SetMode(std::uint32_t AValue) = 0;
  virtual TQuelmarFMODMixMatrix GetMixMatrix() = 0;
  virtual void SetMixMatrix(const TQuelmarFMODMixMatrix& AValue) = 0;
  virtual std::int32_t GetPriority() = 0;
  virtual void SetPriority(std::int32_t AValue) = 0;
  virtual float GetFrequency() = 0;
  virtual void SetFrequency(float AValue) = 0;
  virtual TQuelmarFMODDelay GetDelay() = 0;
  virtual void SetDelay(const TQuelmarFMODDelay& AValue) = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual TQuelmarFMOD3DAttributes Get3DAttributes() = 0;
  virtual void Set3DAttributes(const TQuelmarFMOD3DAttributes& AValue) = 0;
  virtual TQuelmarFMOD3DMinMaxDistance Get3DMinMaxDistance() = 0;
  virtual void Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue) = 0;
  virtual TQuelmarFMOD3DConeSettings Get3DConeSettings() = 0;
  virtual void Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue) = 0;
  virtual TPoint3D Get3DConeOrientation() = 0;
  virtual void Set3DConeOrientation(const TPoint3D& AValue) = 0;
  virtual TQuelmarFMOD3DCustomRolloff Get3DCustomRolloff() = 0;
  virtual void Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue) = 0;
  virtual TQuelmarFMOD3DOcclusion Get3DOcclusion() = 0;
  virtual void Set3DOcclusion(const TQuelmarFMOD3DOcclusion& AValue) = 0;
  virtual float Get3DSpread() = 0;
  virtual void Set3DSpread(float AValue) = 0;
  virtual float Get3DLevel() = 0;
  virtual void Set3DLevel(float AValue) = 0;
  virtual float Get3DDopplerLevel() = 0;
  virtual void Set3DDopplerLevel(float AValue) = 0;
  virtual TQuelmarFMOD3DDistanceFilter Get3DDistanceFilter() = 0;
  virtual void Set3DDistanceFilter(const TQuelmarFMOD3DDistanceFilter& AValue) = 0;
  // Signed because FMOD uses -1 for endless looping.
  virtual std::int32_t GetLoopCount() = 0;
  virtual void SetLoopCount(std::int32_t AValue) = 0;
  virtual void Stop() = 0;
  virtual void SetReverbProperties(std::int32_t AInstance, float AWet) = 0;
  virtual float GetReverbProperties(std::int32_t AInstance) = 0;
  // Takes a plain function pointer, which cannot carry captured state. A callback that needs
  // context can find it through the pointer stored with SetUserData.
  virtual void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) = 0;
  virtual void SetPan(float APan) = 0;
  virtual void SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue) = 0;
  // The count travels apart from the vector, so keep ANumlevels no larger than ALevels.size().
  virtual void SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels) = 0;
  virtual void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) = 0;
  virtual void AddFadePoint(std::uint64_t ADSPClock, float AVolume) = 0;
  virtual void SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) = 0;
  virtual void RemoveFadePoints(std::uint64_t ADSPClock_Start, std::uint64_t ADSPClock_End) = 0;
  virtual TQuelmarFMODFadePoints GetFadePoints(std::int32_t AMaxPoints) = 0;
  // Returns the base interface, so a caller needs std::dynamic_pointer_cast to IQuelmarFMODDSP to
  // reach the DSP's own methods.
  virtual std::shared_ptr<IQuelmarFMODInterface> GetDSP(std::int32_t AIndex) = 0;
  // The parameter type admits any wrapper, so it is up to the caller to pass one that holds a DSP.
  virtual void AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  virtual void RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  virtual std::int32_t GetNumDSPs() = 0;
  virtual void SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex) = 0;
  virtual std::int32_t GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  virtual void SetChannelGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannelGroup> GetChannelGroup() = 0;
  // The two types appear both as arguments and as fields of AValue; give them the same values in
  // both places.
  virtual void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue) = 0;
  virtual TQuelmarFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType) = 0;
  // Also typed as the base interface, so cast it to IQuelmarFMODSound before using it as a sound.
  virtual std::shared_ptr<IQuelmarFMODInterface> GetCurrentSound() = 0;
};
