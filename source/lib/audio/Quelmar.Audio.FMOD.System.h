// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// TQuelmarFMODSystem: the wrapper class over the engine's System object.
#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"
#include "lib/audio/Quelmar.Audio.FMOD.Intf.System.h"

// Gives shared, reference-counted access to one FMOD system and serves as the starting point for
// the other audio wrappers. Most methods pass the raw handle to one engine function, check the
// result code and convert the answer into the interface's own types. Methods that create sounds,
// units, groups or geometry instead hand a shared reference to this object to the other class's
// factory, while playing is left to the sound or unit itself. Create supplies an initialised
// instance, and Update must then be called regularly while it is in use.
class TQuelmarFMODSystem final : public TQuelmarFMODObject<IQuelmarFMODSystem> {
public:
  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.
  explicit TQuelmarFMODSystem(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}
  // Closing the system ends everything it plays, so let the last reference go only when playback
  // is finished.
  ~TQuelmarFMODSystem() override;
  // Creates the engine's system, checks its version (at least 1.10.08) and initialises it for 32
  // channels with right-handed 3D coordinates. A failing step releases the engine's system before the
  // error leaves.
  static std::shared_ptr<IQuelmarFMODSystem> Create();

  std::uint32_t GetVersion() override;
  void** GetOutputHandle() override;
  std::shared_ptr<IQuelmarFMODChannelGroup> GetMasterChannelGroup() override;
  // Goes through the sound group class, which wraps the group without owning it.
  std::shared_ptr<IQuelmarFMODSoundGroup> GetMasterSoundGroup() override;
  TQuelmarFMODChannelsPlaying GetChannelsPlaying() override;
  TQuelmarFMODCPUUsage GetCPUUsage() override;
  TQuelmarFMODFileUsage GetFileUsgae() override;
  TQuelmarFMODSoundRAM GetSoundRAM() override;
  std::int32_t GetNumDrivers() override;
  std::int32_t GetOutput() override;
  // Takes the integer form of the engine's output type, the same form that GetOutput returns.
  void SetOutput(std::int32_t AValue) override;
  std::int32_t GetDriver() override;
  void SetDriver(std::int32_t AValue) override;
  std::int32_t GetSoftwareChannels() override;
  void SetSoftwareChannels(std::int32_t AValue) override;
  TQuelmarFMODSoftwareFormat GetSoftwareFormat() override;
  void SetSoftwareFormat(const TQuelmarFMODSoftwareFormat& AValue) override;
  TQuelmarFMODDSPBufferSize GetDSPBufferSize() override;
  void SetDSPBufferSize(const TQuelmarFMODDSPBufferSize& AValue) override;
  // The size field is already filled in, so the record can be altered and given to
  // SetAdvancedSettings.
  FMOD_ADVANCEDSETTINGS GetAdvancedSettings() override;
  void SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue) override;
  std::uint32_t GetOutputByPlugin() override;
  void SetOutputByPlugin(std::uint32_t AValue) override;
  TQuelmarFMODStreamBufferSize GetStreamBufferSize() override;
  void SetStreamBufferSize(const TQuelmarFMODStreamBufferSize& AValue) override;
  TQuelmarFMOD3DSettings Get3DSettings() override;
  void Set3DSettings(const TQuelmarFMOD3DSettings& AValue) override;
  std::int32_t Get3DNumListeners() override;
  void Set3DNumListeners(std::int32_t AValue) override;
  void* GetUserData() override;
  void SetUserData(void* AValue) override;
  TQuelmarFMODRecordNumDrivers GetRecordNumDrivers() override;
  float GetGeometrySettings() override;
  void SetGeometrySettings(float AValue) override;
  std::string GetNetworkProxy() override;
  void SetNetworkProxy(const std::string& AValue) override;
  std::int32_t GetNetworkTimeout() override;
  void SetNetworkTimeout(std::int32_t AValue) override;
  void Update() override;
  // AName is ignored; the driver's name arrives in AInfo.Name. AIndex runs from 0 to one less than
  // GetNumDrivers.
  void GetDriverInfo(std::int32_t AIndex, const std::string& AName, TQuelmarFMODDriverInfo& AInfo) override;
  void SetPluginPath(const std::string& APath) override;
  void LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle) override;
  // Handles that came from LoadPlugin or one of the Register methods are no longer valid after
  // this.
  void UnloadPlugin(std::uint32_t AHandle) override;
  std::int32_t GetNestedPlugins(std::uint32_t AHandle) override;
  std::uint32_t GetNestedPlugin(std::uint32_t AHandle, std::int32_t AIndex) override;
  std::int32_t GetNumPlugins(std::int32_t APluginType) override;
  std::uint32_t GetPluginHandle(std::int32_t APluginType, std::int32_t AIndex) override;
  void GetPluginInfo(std::uint32_t AHandle, const std::string& AName, TQuelmarFMODPluginInfo& AInfo) override;
  // Any unit ADSP held before is let go first, even when the creation then fails.
  void CreateDSPByPlugin(std::uint32_t AHandle, std::shared_ptr<IQuelmarFMODDSP>& ADSP) override;
  void GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr) override;
  std::uint32_t RegisterCodec(FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority) override;
  std::uint32_t RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr) override;
  std::uint32_t RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr) override;
  void GetSpeakerPosition(std::int32_t ASpeaker, float& AX, float& AY, bool& AActive) override;
  void SetSpeakerPosition(std::int32_t ASpeaker, float AX, float AY, bool AActive) override;
  TQuelmarFMOD3DListenerAttr Get3DListenerAttributes(std::int32_t AListener) override;
  void Set3DListenerAttributes(std::int32_t AListener, const TQuelmarFMOD3DListenerAttr& AValue) override;
  void Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback) override;
  // Suspending stops the mixer and gives up the audio hardware until MixerResume, so each
  // successful call needs its counterpart.
  void MixerSuspend() override;
  void MixerResume() override;
  // AMatrix is the caller's memory and no length is passed with it, so it must have room for every
  // target row at the given hop.
  void GetDefaultMixMatrix(std::int32_t ASourceSpeakerMode, std::int32_t ATargetSpeakerMode, std::int32_t AHop, float* AMatrix) override;
  std::int32_t GetSpeakerModeChannels(std::int32_t ASpeakerMode) override;
  std::shared_ptr<IQuelmarFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo) override;
  std::shared_ptr<IQuelmarFMODSound> CreateSoundFromStream(TMemoryStream& AStream, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo) override;
  std::shared_ptr<IQuelmarFMODDSP> CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription) override;
  // AType is the integer form of one of the engine's built-in unit types; CreateDSP is the way to
  // supply a description of one's own.
  std::shared_ptr<IQuelmarFMODDSP> CreateDSPByType(std::int32_t AType) override;
  std::shared_ptr<IQuelmarFMODChannelGroup> CreateChannelGroup(const std::string& AName) override;
  std::shared_ptr<IQuelmarFMODSoundGroup> CreateSoundGroup(const std::string& AName) override;
  std::shared_ptr<IQuelmarFMODReverb3D> CreateReverb3D() override;
  // Gives no channel back, so a sound started with APaused true cannot be resumed through the
  // result. Use PlaySoundWithChannel when the channel must be adjusted before it is heard.
  void PlaySound(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  std::shared_ptr<IQuelmarFMODChannel> PlaySoundWithChannel(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  void PlayDSP(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  std::shared_ptr<IQuelmarFMODChannel> PlayDSPWithChannel(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) override;
  // The same pool position is used for different sounds over time, so the channel found here may
  // be playing something else later.
  std::shared_ptr<IQuelmarFMODChannel> GetChannel(std::int32_t AChannelId) override;
  void AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APassThru) override;
  void DetachChannelGroupFromPort(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup) override;
  void SetReverbProperties(std::int32_t AInstance, const FMOD_REVERB_PROPERTIES& AProps) override;
  FMOD_REVERB_PROPERTIES GetReverbProperties(std::int32_t AInstance) override;
  // Holds off the mixer's access to the DSP network so that several connections can change as one
  // step. Keep the locked stretch short, and call UnlockDSP on error paths too, since nothing here
  // does it when an exception passes.
  void LockDSP() override;
  void UnlockDSP() override;
  TQuelmarFMODRecordDriverInfo GetRecordDriverInfo(std::int32_t ADriverId, const std::string& AName) override;
  std::uint32_t GetRecordPosition(std::int32_t ADriverId) override;
  // ASound must stay alive until recording stops, because the engine writes into its buffer. With
  // ALoop true it starts again at the beginning when the buffer is full; otherwise recording ends
  // there.
  void RecordStart(std::int32_t ADriverId, const std::shared_ptr<IQuelmarFMODSound>& ASound, bool ALoop) override;
  void RecordStop(std::int32_t ADriverId) override;
  bool IsRecording(std::int32_t ADriverId) override;
  std::shared_ptr<IQuelmarFMODGeometry> CreateGeometry(std::int32_t AMaxPolygons, std::int32_t AMaxVertices) override;
  // ADatasize is the length of AData in bytes.
  std::shared_ptr<IQuelmarFMODGeometry> LoadGeometry(const void* AData, std::int32_t ADatasize) override;
  void GetGeometryOcclusion(const TPoint3D& AListener, const TPoint3D& ASource, TQuelmarFMODGeometryOcclusion& AResult) override;

private:
  // FHandle is an untyped pointer in the shared base class, and this cast restores its type. It is
  // right only if the constructor was given an FMOD_SYSTEM pointer, which nothing checks.
  FMOD_SYSTEM* Handle() const { return static_cast<FMOD_SYSTEM*>(FHandle); }
  // Must not be called from the constructor, since no shared_ptr owns the object at that point.
  std::shared_ptr<IQuelmarFMODSystem> SelfAsSystem();
};
