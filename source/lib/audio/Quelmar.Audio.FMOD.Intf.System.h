// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#pragma once
// The IQuelmarFMODSystem interface of the audio wrapper family and the value records their operations use.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"

// Defines the root object of the audio wrappers, through which devices, mixer settings, plugins,
// listeners and recording are controlled. It is also the factory for sounds, DSP units, groups,
// reverbs and geometry, which come back as shared pointers, and the place where sounds and units
// are started on channels. Mixer settings belong before the engine starts, while Update has to be
// called regularly once it runs. Plugins and registered codecs, DSPs and outputs are known by
// integer handles that one call gives out and others take. The records bundle values read or
// written together.
struct TQuelmarFMODDriverInfo {
  FMOD_GUID GUID{};
  std::int32_t SystemRate = 0;
  std::int32_t SpeakerMode = 0;
  std::int32_t SpeakerModeChannels = 0;
  std::string Name; // the name the engine writes into the buffer it is given
};

// A setter takes the whole record, so a field left at its initial 0 is sent as 0 too; start from
// GetSoftwareFormat to change just one value.
struct TQuelmarFMODSoftwareFormat {
  std::int32_t SampleRate = 0;
  std::int32_t SpeakerMode = 0;
  std::int32_t NumRawSpeakers = 0;
};

// Length is in samples and the product of both fields sets the mixing latency: 1024 samples in 4
// buffers are 4096 samples, about 85 ms at 48000 Hz.
struct TQuelmarFMODDSPBufferSize {
  std::uint32_t BufferLength = 0;
  std::int32_t NumBuffers = 0;
};

struct TQuelmarFMODPluginInfo {
  std::int32_t PluginType = 0;
  std::uint32_t Version = 0;
};

// The size means nothing without its type, which says whether it counts bytes or a span of time.
struct TQuelmarFMODStreamBufferSize {
  std::uint32_t FileBufferSize = 0;
  std::uint32_t FileBufferSizeType = 0;
};

struct TQuelmarFMOD3DSettings {
  float DopplerScale = 0;
  float DistanceFactor = 0;
  float RolloffScale = 0;
};

// Field order matters: the Create functions fill the record by position, so moving a field would
// silently swap vectors of the same type.
struct TQuelmarFMOD3DListenerAttr {
  TPoint3D Pos{0, 0, 0};
  TPoint3D Vel{0, 0, 0};
  TPoint3D _Forward{0, 0, 0};
  TPoint3D Up{0, 0, 0};

  // Leaves forward and up as zero vectors, unlike the overloads that start from a position, so the
  // caller must fill in both directions before using the record for a listener.
  static TQuelmarFMOD3DListenerAttr Create() { return {}; }
  // Takes the directions as given, without normalising them or checking that they are
  // perpendicular.
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos, const TPoint3D& AVelocity,
                                           const TPoint3D& AForward, const TPoint3D& AUp)
  {
    return {APos, AVelocity, AForward, AUp};
  }
  // Forward (0, 0, -1) and up (0, -1, 0) unless given.
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos, const TPoint3D& AVelocity)
  {
    return {APos, AVelocity, {0, 0, -1}, {0, -1, 0}};
  }
  // Goes through the two-argument overload to pick up its directions: Create({1, 2, 3}) gives
  // position (1, 2, 3), velocity 0, forward (0, 0, -1) and up (0, -1, 0).
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos) { return Create(APos, {0, 0, 0}); }
};

// Channels includes virtual voices, which keep their place in time without being mixed;
// RealChannels counts just those being mixed, so it can be the smaller number.
struct TQuelmarFMODChannelsPlaying {
  std::int32_t Channels = 0;
  std::int32_t RealChannels = 0;
};

struct TQuelmarFMODCPUUsage {
  float DSP = 0;
  float Stream = 0;
  float Geometry = 0;
  float Update = 0;
  float Total = 0;
};

// Running byte totals, 64 bits wide so that long sessions of streaming do not overflow them.
struct TQuelmarFMODFileUsage {
  std::int64_t SampleBytesRead = 0;
  std::int64_t StreamBytesRead = 0;
  std::int64_t OtherBytesRead = 0;
};

struct TQuelmarFMODSoundRAM {
  std::int32_t CurrentAlloced = 0;
  std::int32_t MaxAlloced = 0;
  std::int32_t Total = 0;
};

struct TQuelmarFMODRecordNumDrivers {
  std::int32_t NumDrivers = 0;
  std::int32_t NumConnected = 0;
};

struct TQuelmarFMODRecordDriverInfo {
  FMOD_GUID GUID{};
  std::int32_t SystemRate = 0;
  std::int32_t SpeakerMode = 0;
  std::int32_t SpeakerModeChannels = 0;
  std::uint32_t State = 0;
  std::string Name;
};

// Each factor runs from 0 for an open path to 1 for a fully blocked one.
struct TQuelmarFMODGeometryOcclusion {
  float Direct = 0;
  float Reverb = 0;
};

class IQuelmarFMODSystem : public IQuelmarFMODInterface {
public:
  virtual std::uint32_t GetVersion() = 0;
  virtual void** GetOutputHandle() = 0;
  virtual std::shared_ptr<IQuelmarFMODChannelGroup> GetMasterChannelGroup() = 0;
  virtual std::shared_ptr<IQuelmarFMODSoundGroup> GetMasterSoundGroup() = 0;
  virtual TQuelmarFMODChannelsPlaying GetChannelsPlaying() = 0;
  virtual TQuelmarFMODCPUUsage GetCPUUsage() = 0;
  virtual TQuelmarFMODFileUsage GetFileUsgae() = 0;
  virtual TQuelmarFMODSoundRAM GetSoundRAM() = 0;
  virtual std::int32_t GetNumDrivers() = 0;
  virtual std::int32_t GetOutput() = 0;
  virtual void SetOutput(std::int32_t AValue) = 0;
  virtual std::int32_t GetDriver() = 0;
  virtual void SetDriver(std::int32_t AValue) = 0;
  virtual std::int32_t GetSoftwareChannels() = 0;
  // The engine accepts the number of mixed voices, the software format and the DSP buffer size
  // only before it is initialised.
  virtual void SetSoftwareChannels(std::int32_t AValue) = 0;
  virtual TQuelmarFMODSoftwareFormat GetSoftwareFormat() = 0;
  virtual void SetSoftwareFormat(const TQuelmarFMODSoftwareFormat& AValue) = 0;
  virtual TQuelmarFMODDSPBufferSize GetDSPBufferSize() = 0;
  virtual void SetDSPBufferSize(const TQuelmarFMODDSPBufferSize& AValue) = 0;
  virtual FMOD_ADVANCEDSETTINGS GetAdvancedSettings() = 0;
  virtual void SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue) = 0;
  virtual std::uint32_t GetOutputByPlugin() = 0;
  virtual void SetOutputByPlugin(std::uint32_t AValue) = 0;
  virtual TQuelmarFMODStreamBufferSize GetStreamBufferSize() = 0;
  virtual void SetStreamBufferSize(const TQuelmarFMODStreamBufferSize& AValue) = 0;
  virtual TQuelmarFMOD3DSettings Get3DSettings() = 0;
  virtual void Set3DSettings(const TQuelmarFMOD3DSettings& AValue) = 0;
  virtual std::int32_t Get3DNumListeners() = 0;
  virtual void Set3DNumListeners(std::int32_t AValue) = 0;
  virtual void* GetUserData() = 0;
  virtual void SetUserData(void* AValue) = 0;
  virtual TQuelmarFMODRecordNumDrivers GetRecordNumDrivers() = 0;
  virtual float GetGeometrySettings() = 0;
  virtual void SetGeometrySettings(float AValue) = 0;
  virtual std::string GetNetworkProxy() = 0;
  virtual void SetNetworkProxy(const std::string& AValue) = 0;
  virtual std::int32_t GetNetworkTimeout() = 0;
  virtual void SetNetworkTimeout(std::int32_t AValue) = 0;
  // Call this regularly, usually once per frame, from the program's main loop: the engine does its
  // 3D and virtual voice work and delivers many callbacks from here.
  virtual void Update() = 0;
  virtual void GetDriverInfo(std::int32_t AIndex, const std::string& AName, TQuelmarFMODDriverInfo& AInfo) = 0;
  virtual void SetPluginPath(const std::string& APath) = 0;
  // AHandle receives the identifier that GetPluginInfo, CreateDSPByPlugin and UnloadPlugin take.
  virtual void LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle) = 0;
  virtual void UnloadPlugin(std::uint32_t AHandle) = 0;
  virtual std::int32_t GetNestedPlugins(std::uint32_t AHandle) = 0;
  // AIndex runs from 0 to GetNestedPlugins(AHandle) - 1, and the result is a plugin handle in its
  // own right.
  virtual std::uint32_t GetNestedPlugin(std::uint32_t AHandle, std::int32_t AIndex) = 0;
  virtual std::int32_t GetNumPlugins(std::int32_t APluginType) = 0;
  // Together with GetNumPlugins this lists one kind of plugin: for a count of 3, ask for indices 0
  // to 2 with the same type.
  virtual std::uint32_t GetPluginHandle(std::int32_t APluginType, std::int32_t AIndex) = 0;
  virtual void GetPluginInfo(std::uint32_t AHandle, const std::string& AName, TQuelmarFMODPluginInfo& AInfo) = 0;
  virtual void CreateDSPByPlugin(std::uint32_t AHandle, std::shared_ptr<IQuelmarFMODDSP>& ADSP) = 0;
  // The caller receives a pointer to a description it does not own, const so that it is not
  // altered through this route.
  virtual void GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr) = 0;
  virtual std::uint32_t RegisterCodec(FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority) = 0;
  virtual std::uint32_t RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr) = 0;
  virtual std::uint32_t RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr) = 0;
  virtual void GetSpeakerPosition(std::int32_t ASpeaker, float& AX, float& AY, bool& AActive) = 0;
  virtual void SetSpeakerPosition(std::int32_t ASpeaker, float AX, float AY, bool AActive) = 0;
  virtual TQuelmarFMOD3DListenerAttr Get3DListenerAttributes(std::int32_t AListener) = 0;
  virtual void Set3DListenerAttributes(std::int32_t AListener, const TQuelmarFMOD3DListenerAttr& AValue) = 0;
  virtual void Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback) = 0;
  virtual void MixerSuspend() = 0;
  // Ends the pause begun by MixerSuspend; between the two calls no audio is mixed.
  virtual void MixerResume() = 0;
  // AHop is the distance in floats between rows, with a row for each target channel and a column
  // for each source channel. With a hop of 8, the level from source 0 to target 1 is at
  // AMatrix[8], so the caller's array must cover the hop times the number of rows.
  virtual void GetDefaultMixMatrix(std::int32_t ASourceSpeakerMode, std::int32_t ATargetSpeakerMode, std::int32_t AHop, float* AMatrix) = 0;
  virtual std::int32_t GetSpeakerModeChannels(std::int32_t ASpeakerMode) = 0;
  virtual std::shared_ptr<IQuelmarFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
  virtual std::shared_ptr<IQuelmarFMODSound> CreateSoundFromStream(TMemoryStream& AStream, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
  virtual std::shared_ptr<IQuelmarFMODDSP> CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription) = 0;
  virtual std::shared_ptr<IQuelmarFMODDSP> CreateDSPByType(std::int32_t AType) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannelGroup> CreateChannelGroup(const std::string& AName) = 0;
  virtual std::shared_ptr<IQuelmarFMODSoundGroup> CreateSoundGroup(const std::string& AName) = 0;
  virtual std::shared_ptr<IQuelmarFMODReverb3D> CreateReverb3D() = 0;
  virtual void PlaySound(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  // Starting with APaused set lets the caller adjust volume, position or pitch on the returned
  // channel before anything is heard, then unpause it.
  virtual std::shared_ptr<IQuelmarFMODChannel> PlaySoundWithChannel(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  virtual void PlayDSP(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannel> PlayDSPWithChannel(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
  virtual std::shared_ptr<IQuelmarFMODChannel> GetChannel(std::int32_t AChannelId) = 0;
  virtual void AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APassThru) = 0;
  // Needs only the group, not the port type and index that were used to attach it.
  virtual void DetachChannelGroupFromPort(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup) = 0;
  virtual void SetReverbProperties(std::int32_t AInstance, const FMOD_REVERB_PROPERTIES& AProps) = 0;
  virtual FMOD_REVERB_PROPERTIES GetReverbProperties(std::int32_t AInstance) = 0;
  // Holds off the mixer so that several graph changes take effect together. Match each call with
  // UnlockDSP, on error paths too, and keep the span short because mixing waits meanwhile.
  virtual void LockDSP() = 0;
  virtual void UnlockDSP() = 0;
  virtual TQuelmarFMODRecordDriverInfo GetRecordDriverInfo(std::int32_t ADriverId, const std::string& AName) = 0;
  virtual std::uint32_t GetRecordPosition(std::int32_t ADriverId) = 0;
  // Captured audio is written into ASound. With ALoop set, recording wraps to the start of the
  // sound, so a reader must follow GetRecordPosition and copy data out before it is overwritten.
  virtual void RecordStart(std::int32_t ADriverId, const std::shared_ptr<IQuelmarFMODSound>& ASound, bool ALoop) = 0;
  virtual void RecordStop(std::int32_t ADriverId) = 0;
  virtual bool IsRecording(std::int32_t ADriverId) = 0;
  // The limits are fixed at creation, so choose them for all the polygons and vertices that will
  // be added later.
  virtual std::shared_ptr<IQuelmarFMODGeometry> CreateGeometry(std::int32_t AMaxPolygons, std::int32_t AMaxVertices) = 0;
  // Expects the bytes that IQuelmarFMODGeometry::Save produced, with their exact size.
  virtual std::shared_ptr<IQuelmarFMODGeometry> LoadGeometry(const void* AData, std::int32_t ADatasize) = 0;
  virtual void GetGeometryOcclusion(const TPoint3D& AListener, const TPoint3D& ASource, TQuelmarFMODGeometryOcclusion& AResult) = 0;
};
