// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODChannelGroup interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"

// Defines the value records shared by channels and channel groups, and the interface that controls
// a group as a whole. The records carry several related values through one getter or setter, and
// their fields start at zero, false or empty, so a setter given a partly filled record receives
// those defaults for the rest. Groups form a tree that is walked downwards by index and upwards
// through the parent.
struct TQuelmarFMODMixMatrix {
  std::array<float, 16> Matrix{}; // row-major levels, OutChannels rows of InChannels
  // OutChannels times InChannels must not exceed the 16 levels in Matrix. With 2 outputs and 3
  // inputs the first 6 entries are used, and the level from input 2 to output 1 sits at 1 * 3 + 2
  // = 5.
  std::int32_t OutChannels = 0;
  std::int32_t InChannels = 0;
  // The distance between the starts of two rows; FMOD takes 0 to mean InChannels.
  std::int32_t InChannel_Hop = 0;
};

// One level per speaker. Those left unset are 0, which is silence, so fill in every speaker that
// should be heard.
struct TQuelmarFMODMixLevelsOutput {
  float FrontLeft = 0;
  float FrontRight = 0;
  float Center = 0;
  float LFE = 0;
  float SurroundLeft = 0;
  float SurroundRight = 0;
  float BackLeft = 0;
  float BackRight = 0;
};

struct TQuelmarFMOD3DMinMaxDistance {
  float Min = 0;
  float Max = 0;
};

struct TQuelmarFMOD3DAttributes {
  TPoint3D Pos{};
  TPoint3D Velocity{};
  TPoint3D Alt_Pan_Pos{};
};

// NumPoints is kept apart from the vector and does not follow it. Update it whenever Points
// changes, and never let it exceed Points.size().
struct TQuelmarFMOD3DCustomRolloff {
  std::vector<TPoint3D> Points;
  std::int32_t NumPoints = 0;
};

// The inside angle should not be larger than the outside one, since the volume falls off between
// the two.
struct TQuelmarFMOD3DConeSettings {
  float InsideConeAngle = 0;
  float OutsideConeAngle = 0;
  float OutsideVolume = 0;
};

// 0 means no occlusion and 1 means full occlusion, so a default record leaves the sound
// unobstructed.
struct TQuelmarFMOD3DOcclusion {
  float DirectOcclusion = 0;
  float ReverbOcclusion = 0;
};

struct TQuelmarFMOD3DDistanceFilter {
  bool Custom = false;
  float CustomLevel = 0;
  float CenterFreq = 0;
};

// Both times are DSP clock values, counted in samples and not in milliseconds. At 48000 Hz, a
// start half a second from now is the parent clock from GetDSPClock plus 24000.
struct TQuelmarFMODDelay {
  std::uint64_t DSPClock_Start = 0;
  std::uint64_t DSPClock_End = 0;
  bool StopChannels = false;
};

// The two vectors run in parallel: entry i of Point_Volume is the volume at the clock in entry i
// of Point_DSPClock.
struct TQuelmarFMODFadePoints {
  std::uint32_t NumPoints = 0;
  std::vector<std::uint64_t> Point_DSPClock;
  std::vector<float> Point_Volume;
};

class IQuelmarFMODChannelGroup : public IQuelmarFMODInterface {
public:
  virtual std::string GetName() = 0;
  virtual std::int32_t GetNumChannels() = 0;
  virtual std::int32_t GetNumGroups() = 0;
  virtual bool IsPlaying() = 0;
  virtual bool GetPaused() = 0;
  virtual void SetPaused(bool AValue) = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float AValue) = 0;
  virtual bool GetVolumeRamp() = 0;
  virtual void SetVolumeRamp(bool AValue) = 0;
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
  virtual void Stop() = 0;
  virtual void SetReverbProperties(std::int32_t AInstance, float AWet) = 0;
  virtual float GetReverbProperties(std::int32_t AInstance) = 0;
  virtual void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) = 0;
  virtual void SetPan(float APan) = 0;
  virtual void SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue) = 0;
  virtual void SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels) = 0;
  // Returns two clocks through references. FMOD schedules delays and fade points against the
  // parent's clock, so AParentClock is the one to add offsets to.
  virtual void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) = 0;
  virtual void AddFadePoint(std::uint64_t ADSPClock, float AVolume) = 0;
  virtual void SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) = 0;
  virtual void RemoveFadePoints(std::uint64_t ADSPClock_Start, std::uint64_t ADSPClock_End) = 0;
  // AMaxPoints limits the request, while NumPoints in the result tells how many points there are.
  virtual TQuelmarFMODFadePoints GetFadePoints(std::int32_t AMaxPoints) = 0;
  virtual std::shared_ptr<IQuelmarFMODInterface> GetDSP(std::int32_t AIndex) = 0;
  virtual void AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  virtual void RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  virtual std::int32_t GetNumDSPs() = 0;
  virtual void SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex) = 0;
  virtual std::int32_t GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) = 0;
  // The result is typed as the base interface and is not the added group; in FMOD this call yields
  // the DSP connection between the two groups.
  virtual std::shared_ptr<IQuelmarFMODInterface> AddGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AGroup, bool APropagatedSPClock) = 0;
  // Direct children only, with AIndex from 0 to GetNumGroups() - 1. Reaching the whole tree takes
  // recursion.
  virtual std::shared_ptr<IQuelmarFMODChannelGroup> GetGroup(std::int32_t AIndex) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannelGroup> GetParentGroup() = 0;
  // Typed as the base interface, so cast the result to IQuelmarFMODChannel. The channel header
  // includes this one, so including it here in return would be circular.
  virtual std::shared_ptr<IQuelmarFMODInterface> GetChannel(std::int32_t AIndex) = 0;
};
