// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODChannelGroup: the wrapper class over the engine's ChannelGroup object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.ChannelGroup.h"

// Forwards one engine channel group's controls to the FMOD library. The base class keeps the raw
// handle and the hold on the library; Handle() gives the methods here a typed view of it.
// Ownership is fixed at construction: a group made by Create is released with its wrapper, while a
// wrapper around a group that the engine merely returned leaves it alone. Several wrappers can
// therefore stand for the same group, so compare InternalHandle(), not the wrapper pointers.
class TQuelmarFMODChannelGroup final : public TQuelmarFMODObject<IQuelmarFMODChannelGroup> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODChannelGroup(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  // The base class never releases FHandle itself, so the release belongs here. The base's hold on
  // the library is dropped only after this destructor's body, so the library is still loaded at
  // that point.
  ~TQuelmarFMODChannelGroup() override;
  void* SystemObject() override;
  // A new group named AName, owned by the wrapper.
  static std::shared_ptr<IQuelmarFMODChannelGroup> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                          const std::string& AName);

  std::string GetName() override;
  std::int32_t GetNumChannels() override;
  std::int32_t GetNumGroups() override;
  bool IsPlaying() override;
  bool GetPaused() override;
  void SetPaused(bool AValue) override;
  float GetVolume() override;
  void SetVolume(float AValue) override;
  bool GetVolumeRamp() override;
  void SetVolumeRamp(bool AValue) override;
  float GetAudibility() override;
  float GetPitch() override;
  void SetPitch(float AValue) override;
  bool GetMute() override;
  void SetMute(bool AValue) override;
  float GetLowPassGain() override;
  void SetLowPassGain(float AValue) override;
  std::uint32_t GetMode() override;
  void SetMode(std::uint32_t AValue) override;
  // The matrix record has room for 16 levels: 4x4 fits, 6x4 would need 24.
  TQuelmarFMODMixMatrix GetMixMatrix() override;
  void SetMixMatrix(const TQuelmarFMODMixMatrix& AValue) override;
  TQuelmarFMODDelay GetDelay() override;
  void SetDelay(const TQuelmarFMODDelay& AValue) override;
  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  TQuelmarFMOD3DAttributes Get3DAttributes() override;
  void Set3DAttributes(const TQuelmarFMOD3DAttributes& AValue) override;
  TQuelmarFMOD3DMinMaxDistance Get3DMinMaxDistance() override;
  void Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue) override;
  TQuelmarFMOD3DConeSettings Get3DConeSettings() override;
  void Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue) override;
  TPoint3D Get3DConeOrientation() override;
  void Set3DConeOrientation(const TPoint3D& AValue) override;
  TQuelmarFMOD3DCustomRolloff Get3DCustomRolloff() override;
  void Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue) override;
  TQuelmarFMOD3DOcclusion Get3DOcclusion() override;
  void Set3DOcclusion(const TQuelmarFMOD3DOcclusion& AValue) override;
  float Get3DSpread() override;
  void Set3DSpread(float AValue) override;
  float Get3DLevel() override;
  void Set3DLevel(float AValue) override;
  float Get3DDopplerLevel() override;
  void Set3DDopplerLevel(float AValue) override;
  TQuelmarFMOD3DDistanceFilter Get3DDistanceFilter() override;
  void Set3DDistanceFilter(const TQuelmarFMOD3DDistanceFilter& AValue) override;
  void Stop() override;
  void SetReverbProperties(std::int32_t AInstance, float AWet) override;
  float GetReverbProperties(std::int32_t AInstance) override;
  void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback) override;
  // Pan, mix levels and SetMixMatrix all write the same matrix in the engine, so the last one
  // called wins.
  void SetPan(float APan) override;
  void SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue) override;
  void SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels) override;
  void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock) override;
  // Fade points are placed on the parent's clock, the second value of GetDSPClock, which counts
  // samples. At a 48000 Hz mix rate, a one-second fade puts its two points 48000 apart.
  void AddFadePoint(std::uint64_t ADSPClock, float AVolume) override;
  void SetFadePointRamp(std::uint64_t ADSPClock, float AVolume) override;
  void RemoveFadePoints(std::uint64_t ADSPClock_Start, std::uint64_t ADSPClock_End) override;
  TQuelmarFMODFadePoints GetFadePoints(std::int32_t AMaxPoints) override;
  // Typed as the common interface, so a caller needs a cast before it can use the methods special
  // to a DSP unit.
  std::shared_ptr<IQuelmarFMODInterface> GetDSP(std::int32_t AIndex) override;
  void AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP) override;
  void RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) override;
  std::int32_t GetNumDSPs() override;
  void SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex) override;
  std::int32_t GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP) override;
  std::shared_ptr<IQuelmarFMODInterface> AddGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AGroup, bool APropagatedSPClock) override;
  std::shared_ptr<IQuelmarFMODChannelGroup> GetGroup(std::int32_t AIndex) override;
  // The parent belongs to whoever made it: dropping this wrapper does not release it.
  std::shared_ptr<IQuelmarFMODChannelGroup> GetParentGroup() override;
  std::shared_ptr<IQuelmarFMODInterface> GetChannel(std::int32_t AIndex) override;

private:
  // The constructor takes a void*, so the compiler cannot check this cast. It holds only while the
  // wrapper is built around a channel group's handle.
  FMOD_CHANNELGROUP* Handle() const { return static_cast<FMOD_CHANNELGROUP*>(FHandle); }
};
