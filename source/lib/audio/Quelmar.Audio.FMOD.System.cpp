// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.System.h"

#include <algorithm>

#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"
#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"
#include "lib/audio/Quelmar.Audio.FMOD.Geometry.h"
#include "lib/audio/Quelmar.Audio.FMOD.Reverb3D.h"
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"
#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.System.h"
#include "platform/Exceptions.h"

// ---- TQuelmarFMODSystem ------------------------------------------------------------------------------

TQuelmarFMODSystem::~TQuelmarFMODSystem()
{
  // Close, then release; failures are logged, never raised from here.
  if (FHandle != nullptr && FOwnsHandle) {
    // Closing first shuts the engine's output down while the handle is still valid. The release
    // frees the system itself, so the two calls cannot change places.
    LogFailure("FMOD_System_Close", CallQuietly(TFMODEntry::FMOD_System_Close, Handle()));
    LogFailure("FMOD_System_Release", CallQuietly(TFMODEntry::FMOD_System_Release, Handle()));
  }
  // The base class destructor runs after this body, so clearing the handle leaves it nothing to
  // release a second time. A handle that was not owned is only forgotten here, not closed.
  FHandle = nullptr;
}

// Builds a ready system in four engine steps: create, ask the version, compare it, initialise. The
// raw handle gets a wrapper only after the last step, so until then this method must clean up
// after itself.
std::shared_ptr<IQuelmarFMODSystem> TQuelmarFMODSystem::Create()
{
  FMOD_SYSTEM* system = nullptr;
  // This call stays outside the try block because a failed creation leaves no system to release.
  CheckFMODResult(FMODCall(FMOD_System_Create)(&system));
  try {
    std::uint32_t version = 0;
    CheckFMODResult(FMODCall(FMOD_System_GetVersion)(system, &version));
    // FMOD packs its version as hexadecimal digits with the product number highest, so a plain
    // integer comparison orders versions correctly. Version 1.10.08 is 0x00011008, and since the
    // message prints decimal it appears there as 69640. A newer library passes this test; only an
    // older one is refused.
    if (version < FMOD_VERSION)
      throw Exception("FMOD lib version " + std::to_string(version) + " doesn´t match header version " +
                      std::to_string(FMOD_VERSION));
    // The 32 is the size of the channel pool, virtual channels included. The right-handed flag
    // decides how the engine reads the 3D vectors given to it later, so changing it would mirror
    // positions for existing callers. The last argument is driver-specific data, of which there is
    // none.
    CheckFMODResult(FMODCall(FMOD_System_Init)(system, 32, FMOD_INIT_3D_RIGHTHANDED, nullptr));
  } catch (...) {
    // No wrapper holds the handle yet, so it has to be released here or it would leak. The bare
    // throw afterwards passes on the original exception with its type intact.
    ReleaseQuietly(TFMODEntry::FMOD_System_Release, system);
    throw;
  }
  // Passing true hands ownership to the wrapper, whose destructor closes and releases the system.
  return Wrap<TQuelmarFMODSystem>(system, true);
}

// Gives the factories of the other wrapper classes a counted reference to this same object, not a
// second wrapper. It works only while a shared_ptr already owns the object; on an instance made on
// the stack or with plain new, shared_from_this throws std::bad_weak_ptr.
std::shared_ptr<IQuelmarFMODSystem> TQuelmarFMODSystem::SelfAsSystem() { return shared_from_this(); }

// Returns the packed number that Create compares with FMOD_VERSION, so it should be printed in
// hexadecimal to be readable.
std::uint32_t TQuelmarFMODSystem::GetVersion()
{
  unsigned int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetVersion)(Handle(), &value));
  return value;
}

void** TQuelmarFMODSystem::GetOutputHandle()
{
  // The engine answers the address of its output's own handle.
  void* handle = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetOutputHandle)(Handle(), &handle));
  return static_cast<void**>(handle);
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODSystem::GetMasterChannelGroup()
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetMasterChannelGroup)(Handle(), &out));
  // The group belongs to the engine's system, so the wrapper is made without ownership. Passing
  // true here would make it release a group that the system still mixes into.
  return std::static_pointer_cast<IQuelmarFMODChannelGroup>(Wrap<TQuelmarFMODChannelGroup>(out, false));
}

std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSystem::GetMasterSoundGroup()
{
  return TQuelmarFMODSoundGroup::GetMasterSoundGroup(SelfAsSystem());
}

// Channels counts everything playing, including virtual voices that are not mixed, while
// RealChannels counts only those actually mixed. With 40 sounds playing and 32 of them mixed, the
// pair is 40 and 32.
TQuelmarFMODChannelsPlaying TQuelmarFMODSystem::GetChannelsPlaying()
{
  TQuelmarFMODChannelsPlaying result;
  int channels{};
  int realchannels{};
  CheckFMODResult(FMODCall(FMOD_System_GetChannelsPlaying)(Handle(), &channels, &realchannels));
  result.Channels = channels;
  result.RealChannels = realchannels;
  return result;
}

// The figures are percentages of CPU time. The engine fills locals and the record is copied from
// them only after the check, so a failing call returns no record at all.
TQuelmarFMODCPUUsage TQuelmarFMODSystem::GetCPUUsage()
{
  TQuelmarFMODCPUUsage result;
  float dsp{};
  float stream{};
  float geometry{};
  float update{};
  float total{};
  CheckFMODResult(FMODCall(FMOD_System_GetCPUUsage)(Handle(), &dsp, &stream, &geometry, &update, &total));
  result.DSP = dsp;
  result.Stream = stream;
  result.Geometry = geometry;
  result.Update = update;
  result.Total = total;
  return result;
}

TQuelmarFMODFileUsage TQuelmarFMODSystem::GetFileUsgae()
{
  long long sample = 0, stream = 0, other = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetFileUsage)(Handle(), &sample, &stream, &other));
  // This fills the record by position, so the order of its fields must stay sample, stream, other.
  // The three share one type, and a swap would compile without complaint.
  return TQuelmarFMODFileUsage{sample, stream, other};
}

TQuelmarFMODSoundRAM TQuelmarFMODSystem::GetSoundRAM()
{
  TQuelmarFMODSoundRAM result;
  int currentalloced{};
  int maxalloced{};
  int total{};
  CheckFMODResult(FMODCall(FMOD_System_GetSoundRAM)(Handle(), &currentalloced, &maxalloced, &total));
  result.CurrentAlloced = currentalloced;
  result.MaxAlloced = maxalloced;
  result.Total = total;
  return result;
}

std::int32_t TQuelmarFMODSystem::GetNumDrivers()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetNumDrivers)(Handle(), &value));
  return value;
}

std::int32_t TQuelmarFMODSystem::GetOutput()
{
  FMOD_OUTPUTTYPE value{};
  CheckFMODResult(FMODCall(FMOD_System_GetOutput)(Handle(), &value));
  // The enum crosses the interface as a plain integer. SetOutput casts it back without a range
  // check and leaves it to the engine to reject an unknown value.
  return std::int32_t(value);
}

void TQuelmarFMODSystem::SetOutput(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetOutput)(Handle(), FMOD_OUTPUTTYPE(AValue)));
}

std::int32_t TQuelmarFMODSystem::GetDriver()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetDriver)(Handle(), &value));
  return value;
}

// AValue is a driver index, counted from 0 and below GetNumDrivers.
void TQuelmarFMODSystem::SetDriver(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetDriver)(Handle(), AValue));
}

std::int32_t TQuelmarFMODSystem::GetSoftwareChannels()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetSoftwareChannels)(Handle(), &value));
  return value;
}

void TQuelmarFMODSystem::SetSoftwareChannels(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetSoftwareChannels)(Handle(), AValue));
}

// The three values are read in one call, so they describe the same moment. NumRawSpeakers has a
// meaning only when SpeakerMode is the engine's raw mode.
TQuelmarFMODSoftwareFormat TQuelmarFMODSystem::GetSoftwareFormat()
{
  TQuelmarFMODSoftwareFormat result;
  int samplerate{};
  FMOD_SPEAKERMODE speakermode{};
  int numrawspeakers{};
  CheckFMODResult(FMODCall(FMOD_System_GetSoftwareFormat)(Handle(), &samplerate, &speakermode, &numrawspeakers));
  result.SampleRate = samplerate;
  result.SpeakerMode = std::int32_t(speakermode);
  result.NumRawSpeakers = numrawspeakers;
  return result;
}

// All three fields are sent together. To change one, start from the record that GetSoftwareFormat
// returns, or the other two will be overwritten as well.
void TQuelmarFMODSystem::SetSoftwareFormat(const TQuelmarFMODSoftwareFormat& AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetSoftwareFormat)(Handle(), AValue.SampleRate, FMOD_SPEAKERMODE(AValue.SpeakerMode), AValue.NumRawSpeakers));
}

// BufferLength is in samples and is the size of one mix block; multiplied by NumBuffers it gives
// the size of the whole ring. For example, 1024 samples in 4 buffers make 4096 samples, about 85
// ms at 48000 Hz.
TQuelmarFMODDSPBufferSize TQuelmarFMODSystem::GetDSPBufferSize()
{
  TQuelmarFMODDSPBufferSize result;
  unsigned int bufferlength{};
  int numbuffers{};
  CheckFMODResult(FMODCall(FMOD_System_GetDSPBufferSize)(Handle(), &bufferlength, &numbuffers));
  result.BufferLength = bufferlength;
  result.NumBuffers = numbuffers;
  return result;
}

void TQuelmarFMODSystem::SetDSPBufferSize(const TQuelmarFMODDSPBufferSize& AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetDSPBufferSize)(Handle(), AValue.BufferLength, AValue.NumBuffers));
}

FMOD_ADVANCEDSETTINGS TQuelmarFMODSystem::GetAdvancedSettings()
{
  // The engine checks the record's size field before it fills the record.
  FMOD_ADVANCEDSETTINGS value{};
  value.cbSize = int(sizeof value);
  CheckFMODResult(FMODCall(FMOD_System_GetAdvancedSettings)(Handle(), &value));
  return value;
}

void TQuelmarFMODSystem::SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue)
{
  // The engine takes a pointer to a non-const record, so it gets a copy and the caller's record
  // stays untouched. The size field is copied along with the rest; a record obtained from
  // GetAdvancedSettings already carries it.
  FMOD_ADVANCEDSETTINGS value = AValue;
  CheckFMODResult(FMODCall(FMOD_System_SetAdvancedSettings)(Handle(), &value));
}

std::uint32_t TQuelmarFMODSystem::GetOutputByPlugin()
{
  unsigned int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetOutputByPlugin)(Handle(), &value));
  return value;
}

// AValue is a plugin handle, such as the one RegisterOutput returns, and not one of the output
// type numbers used by SetOutput.
void TQuelmarFMODSystem::SetOutputByPlugin(std::uint32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetOutputByPlugin)(Handle(), AValue));
}

// The size means nothing without its unit: 16384 is a different buffer in bytes than in
// milliseconds. Keep both fields together when passing the record on.
TQuelmarFMODStreamBufferSize TQuelmarFMODSystem::GetStreamBufferSize()
{
  TQuelmarFMODStreamBufferSize result;
  unsigned int filebuffersize{};
  FMOD_TIMEUNIT filebuffersizetype{};
  CheckFMODResult(FMODCall(FMOD_System_GetStreamBufferSize)(Handle(), &filebuffersize, &filebuffersizetype));
  result.FileBufferSize = filebuffersize;
  result.FileBufferSizeType = filebuffersizetype;
  return result;
}

// The setting applies to streams opened afterwards; those already open keep their buffers.
void TQuelmarFMODSystem::SetStreamBufferSize(const TQuelmarFMODStreamBufferSize& AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetStreamBufferSize)(Handle(), AValue.FileBufferSize, AValue.FileBufferSizeType));
}

// DistanceFactor tells the engine how many world units make a metre, for example 100 when
// positions are in centimetres. It scales the Doppler effect, not the volume rolloff.
TQuelmarFMOD3DSettings TQuelmarFMODSystem::Get3DSettings()
{
  TQuelmarFMOD3DSettings result;
  float dopplerscale{};
  float distancefactor{};
  float rolloffscale{};
  CheckFMODResult(FMODCall(FMOD_System_Get3DSettings)(Handle(), &dopplerscale, &distancefactor, &rolloffscale));
  result.DopplerScale = dopplerscale;
  result.DistanceFactor = distancefactor;
  result.RolloffScale = rolloffscale;
  return result;
}

void TQuelmarFMODSystem::Set3DSettings(const TQuelmarFMOD3DSettings& AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_Set3DSettings)(Handle(), AValue.DopplerScale, AValue.DistanceFactor, AValue.RolloffScale));
}

std::int32_t TQuelmarFMODSystem::Get3DNumListeners()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_System_Get3DNumListeners)(Handle(), &value));
  return value;
}

// The count sets the range of listener indexes: with 2 listeners, Get3DListenerAttributes and
// Set3DListenerAttributes accept 0 and 1.
void TQuelmarFMODSystem::Set3DNumListeners(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_Set3DNumListeners)(Handle(), AValue));
}

void* TQuelmarFMODSystem::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_System_GetUserData)(Handle(), &value));
  return value;
}

// The engine only stores the pointer and gives it back from GetUserData. It does not own the
// memory, so the caller must keep it alive for as long as anyone may read it.
void TQuelmarFMODSystem::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetUserData)(Handle(), AValue));
}

// NumDrivers counts the recording devices the engine knows of, and NumConnected those plugged in
// now, so the second can be smaller. Indexes for the recording methods run up to the first.
TQuelmarFMODRecordNumDrivers TQuelmarFMODSystem::GetRecordNumDrivers()
{
  TQuelmarFMODRecordNumDrivers result;
  int numdrivers{};
  int numconnected{};
  CheckFMODResult(FMODCall(FMOD_System_GetRecordNumDrivers)(Handle(), &numdrivers, &numconnected));
  result.NumDrivers = numdrivers;
  result.NumConnected = numconnected;
  return result;
}

float TQuelmarFMODSystem::GetGeometrySettings()
{
  float value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetGeometrySettings)(Handle(), &value));
  return value;
}

// The one value is the largest world size for geometry, measured from the origin. Geometry beyond
// it is handled less efficiently.
void TQuelmarFMODSystem::SetGeometrySettings(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetGeometrySettings)(Handle(), AValue));
}

std::string TQuelmarFMODSystem::GetNetworkProxy()
{
  // The lambda returns the engine's result unchecked, so ReadName receives both the text and the
  // result code for the buffer it supplied.
  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_System_GetNetworkProxy)(Handle(), buffer, size); });
}

void TQuelmarFMODSystem::SetNetworkProxy(const std::string& AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetNetworkProxy)(Handle(), AValue.c_str()));
}

// The timeout is in milliseconds.
std::int32_t TQuelmarFMODSystem::GetNetworkTimeout()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetNetworkTimeout)(Handle(), &value));
  return value;
}

void TQuelmarFMODSystem::SetNetworkTimeout(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_System_SetNetworkTimeout)(Handle(), AValue));
}

// Call this regularly, usually once per frame. The engine uses it to refresh 3D positions and
// virtual voices and to deliver callbacks, so without it those fall behind.
void TQuelmarFMODSystem::Update()
{
  CheckFMODResult(FMODCall(FMOD_System_Update)(Handle()));
}

void TQuelmarFMODSystem::GetDriverInfo(std::int32_t AIndex, const std::string& AName, TQuelmarFMODDriverInfo& AInfo)
{
  // The name comes back in a buffer of ours; AName is not needed as a buffer.
  (void)AName;
  std::array<char, 512> name{};
  FMOD_SPEAKERMODE mode{};
  // The record is reset before the call, so after a failure the caller does not see the details of
  // a driver queried earlier.
  AInfo = TQuelmarFMODDriverInfo{};
  // The engine writes GUID, rate and channel count straight into the caller's record. Only the
  // speaker mode goes through a local, because the record keeps it as an integer and not as the
  // enum.
  CheckFMODResult(FMODCall(FMOD_System_GetDriverInfo)(Handle(), AIndex, name.data(), int(name.size()), &AInfo.GUID, &AInfo.SystemRate, &mode, &AInfo.SpeakerModeChannels));
  AInfo.SpeakerMode = std::int32_t(mode);
  AInfo.Name = TrimmedText(name.data(), name.size());
}

void TQuelmarFMODSystem::SetPluginPath(const std::string& APath)
{
  CheckFMODResult(FMODCall(FMOD_System_SetPluginPath)(Handle(), APath.c_str()));
}

// The priority comes last in the engine's call but second here. AHandle is assigned only after the
// check, so a failed load leaves the caller's variable as it was.
void TQuelmarFMODSystem::LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle)
{
  unsigned int handle = 0;
  CheckFMODResult(FMODCall(FMOD_System_LoadPlugin)(Handle(), AFilename.c_str(), &handle, APriority));
  AHandle = handle;
}

void TQuelmarFMODSystem::UnloadPlugin(std::uint32_t AHandle)
{
  CheckFMODResult(FMODCall(FMOD_System_UnloadPlugin)(Handle(), AHandle));
}

// Returns how many plugins the library behind AHandle contains, not a handle. Use the count as the
// upper limit for GetNestedPlugin: a count of 3 allows indexes 0, 1 and 2.
std::int32_t TQuelmarFMODSystem::GetNestedPlugins(std::uint32_t AHandle)
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetNumNestedPlugins)(Handle(), AHandle, &value));
  return value;
}

std::uint32_t TQuelmarFMODSystem::GetNestedPlugin(std::uint32_t AHandle, std::int32_t AIndex)
{
  unsigned int value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetNestedPlugin)(Handle(), AHandle, AIndex, &value));
  return value;
}

std::int32_t TQuelmarFMODSystem::GetNumPlugins(std::int32_t APluginType)
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetNumPlugins)(Handle(), FMOD_PLUGINTYPE(APluginType), &value));
  return value;
}

// AIndex counts within one plugin type, from 0 up to GetNumPlugins for that same type. The handle
// returned is what GetPluginInfo and UnloadPlugin take.
std::uint32_t TQuelmarFMODSystem::GetPluginHandle(std::int32_t APluginType, std::int32_t AIndex)
{
  unsigned int value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetPluginHandle)(Handle(), FMOD_PLUGINTYPE(APluginType), AIndex, &value));
  return value;
}

void TQuelmarFMODSystem::GetPluginInfo(std::uint32_t AHandle, const std::string& AName, TQuelmarFMODPluginInfo& AInfo)
{
  (void)AName;
  std::array<char, 512> name{};
  FMOD_PLUGINTYPE type{};
  unsigned int version = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetPluginInfo)(Handle(), AHandle, &type, name.data(), int(name.size()), &version));
  AInfo.PluginType = std::int32_t(type);
  AInfo.Version = version;
}

void TQuelmarFMODSystem::CreateDSPByPlugin(std::uint32_t AHandle, std::shared_ptr<IQuelmarFMODDSP>& ADSP)
{
  // The caller's old reference is dropped before the engine is asked, so a failure leaves ADSP
  // null and not pointing at the previous unit.
  ADSP.reset();
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateDSPByPlugin)(Handle(), AHandle, &out));
  // A unit created here belongs to the caller, hence the owning wrapper, unlike the master channel
  // group.
  ADSP = std::static_pointer_cast<IQuelmarFMODDSP>(Wrap<TQuelmarFMODDSP>(out, true));
}

// The description remains the engine's memory. Do not free it, and do not keep the pointer after
// the plugin is unloaded.
void TQuelmarFMODSystem::GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr)
{
  const FMOD_DSP_DESCRIPTION* description = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetDSPInfoByPlugin)(Handle(), AHandle, &description));
  ADescr = description;
}

std::uint32_t TQuelmarFMODSystem::RegisterCodec(FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority)
{
  unsigned int handle = 0;
  CheckFMODResult(FMODCall(FMOD_System_RegisterCodec)(Handle(), &ADescr, &handle, APriority));
  return handle;
}

// The handle returned can be given to CreateDSPByPlugin to make units of this kind. The callbacks
// named in the description must stay callable for as long as such units exist.
std::uint32_t TQuelmarFMODSystem::RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr)
{
  unsigned int handle = 0;
  CheckFMODResult(FMODCall(FMOD_System_RegisterDSP)(Handle(), &ADescr, &handle));
  return handle;
}

std::uint32_t TQuelmarFMODSystem::RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr)
{
  unsigned int handle = 0;
  CheckFMODResult(FMODCall(FMOD_System_RegisterOutput)(Handle(), &ADescr, &handle));
  return handle;
}

// The three outputs are written together after the check, so on failure the caller's variables
// keep their values. FMOD_BOOL is an integer, so it is compared with 0 and not converted by cast.
void TQuelmarFMODSystem::GetSpeakerPosition(std::int32_t ASpeaker, float& AX, float& AY, bool& AActive)
{
  float x = 0, y = 0;
  FMOD_BOOL active = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetSpeakerPosition)(Handle(), FMOD_SPEAKER(ASpeaker), &x, &y, &active));
  AX = x;
  AY = y;
  AActive = active != 0;
}

void TQuelmarFMODSystem::SetSpeakerPosition(std::int32_t ASpeaker, float AX, float AY, bool AActive)
{
  CheckFMODResult(FMODCall(FMOD_System_SetSpeakerPosition)(Handle(), FMOD_SPEAKER(ASpeaker), AX, AY, AActive ? 1 : 0));
}

// The forward and up vectors come back as the engine holds them, in the right-handed system chosen
// at Create. ToPoint3D converts each one, and Set3DListenerAttributes makes the opposite
// conversion with ToVector.
TQuelmarFMOD3DListenerAttr TQuelmarFMODSystem::Get3DListenerAttributes(std::int32_t AListener)
{
  FMOD_VECTOR pos{}, vel{}, forward{}, up{};
  CheckFMODResult(FMODCall(FMOD_System_Get3DListenerAttributes)(Handle(), AListener, &pos, &vel, &forward, &up));
  return TQuelmarFMOD3DListenerAttr::Create(ToPoint3D(pos), ToPoint3D(vel), ToPoint3D(forward), ToPoint3D(up));
}

void TQuelmarFMODSystem::Set3DListenerAttributes(std::int32_t AListener, const TQuelmarFMOD3DListenerAttr& AValue)
{
  // The converted vectors need names because the engine takes their addresses; they only have to
  // live until the call returns.
  const FMOD_VECTOR pos = ToVector(AValue.Pos), vel = ToVector(AValue.Vel);
  const FMOD_VECTOR forward = ToVector(AValue._Forward), up = ToVector(AValue.Up);
  CheckFMODResult(FMODCall(FMOD_System_Set3DListenerAttributes)(Handle(), AListener, &pos, &vel, &forward, &up));
}

// The engine keeps the bare function pointer, so the function must remain loaded while the system
// may call it. A null pointer switches back to the built-in rolloff.
void TQuelmarFMODSystem::Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback)
{
  CheckFMODResult(FMODCall(FMOD_System_Set3DRolloffCallback)(Handle(), ACallback));
}

void TQuelmarFMODSystem::MixerSuspend()
{
  CheckFMODResult(FMODCall(FMOD_System_MixerSuspend)(Handle()));
}

void TQuelmarFMODSystem::MixerResume()
{
  CheckFMODResult(FMODCall(FMOD_System_MixerResume)(Handle()));
}

void TQuelmarFMODSystem::GetDefaultMixMatrix(std::int32_t ASourceSpeakerMode, std::int32_t ATargetSpeakerMode, std::int32_t AHop, float* AMatrix)
{
  // The hop is the distance in floats between matrix rows, and the engine takes it after the
  // matrix. One row stands for one target channel: with a hop of 8, the gain from source 0 to
  // target 1 is at index 8.
  CheckFMODResult(FMODCall(FMOD_System_GetDefaultMixMatrix)(Handle(), FMOD_SPEAKERMODE(ASourceSpeakerMode), FMOD_SPEAKERMODE(ATargetSpeakerMode), AMatrix, AHop));
}

std::int32_t TQuelmarFMODSystem::GetSpeakerModeChannels(std::int32_t ASpeakerMode)
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetSpeakerModeChannels)(Handle(), FMOD_SPEAKERMODE(ASpeakerMode), &value));
  return value;
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSystem::CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  // The sound class does the actual work. Passing this object as a shared reference lets it reach
  // the system's handle.
  return TQuelmarFMODSound::CreateFromFile(SelfAsSystem(), AFileName, AMode, AExInfo);
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSystem::CreateSoundFromStream(TMemoryStream& AStream, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  return TQuelmarFMODSound::CreateFromStream(SelfAsSystem(), AStream, AMode, AExInfo);
}

std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODSystem::CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription)
{
  return TQuelmarFMODDSP::CreateFromDescription(SelfAsSystem(), ADescription);
}

std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODSystem::CreateDSPByType(std::int32_t AType)
{
  return TQuelmarFMODDSP::CreateFromType(SelfAsSystem(), AType);
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODSystem::CreateChannelGroup(const std::string& AName)
{
  return TQuelmarFMODChannelGroup::Create(SelfAsSystem(), AName);
}

std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSystem::CreateSoundGroup(const std::string& AName)
{
  return TQuelmarFMODSoundGroup::Create(SelfAsSystem(), AName);
}

std::shared_ptr<IQuelmarFMODReverb3D> TQuelmarFMODSystem::CreateReverb3D()
{
  return TQuelmarFMODReverb3D::Create(SelfAsSystem());
}

// The sound starts itself, so this system's handle takes no part in the call. A null sound is
// ignored without an error.
void TQuelmarFMODSystem::PlaySound(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  if (ASound)
    ASound->Play(AChannelGroup, APaused);
}

std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODSystem::PlaySoundWithChannel(const std::shared_ptr<IQuelmarFMODSound>& ASound, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  // A null sound gives a null channel, so the caller must test the result before using it.
  return ASound ? ASound->PlayWithChannel(AChannelGroup, APaused) : nullptr;
}

void TQuelmarFMODSystem::PlayDSP(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  if (ADSP)
    ADSP->Play(AChannelGroup, APaused);
}

std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODSystem::PlayDSPWithChannel(const std::shared_ptr<IQuelmarFMODDSP>& ADSP, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  return ADSP ? ADSP->PlayWithChannel(AChannelGroup, APaused) : nullptr;
}

// The number is a position in the channel pool, so a system made by Create accepts 0 to 31. The
// channel stays the engine's property, which is why the wrapper does not own it.
std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODSystem::GetChannel(std::int32_t AChannelId)
{
  FMOD_CHANNEL* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetChannel)(Handle(), AChannelId, &out));
  return std::static_pointer_cast<IQuelmarFMODChannel>(Wrap<TQuelmarFMODChannel>(out, false));
}

void TQuelmarFMODSystem::AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APassThru)
{
  // A missing group ends the call before the engine is reached, so nothing is attached and no
  // error is raised.
  if (!AChannelGroup)
    return;
  CheckFMODResult(FMODCall(FMOD_System_AttachChannelGroupToPort)(Handle(), APortType, APortIndex, HandleOf<FMOD_CHANNELGROUP>(AChannelGroup), APassThru ? 1 : 0));
}

void TQuelmarFMODSystem::DetachChannelGroupFromPort(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup)
{
  CheckFMODResult(FMODCall(FMOD_System_DetachChannelGroupFromPort)(Handle(), HandleOf<FMOD_CHANNELGROUP>(AChannelGroup)));
}

void TQuelmarFMODSystem::SetReverbProperties(std::int32_t AInstance, const FMOD_REVERB_PROPERTIES& AProps)
{
  CheckFMODResult(FMODCall(FMOD_System_SetReverbProperties)(Handle(), AInstance, &AProps));
}

FMOD_REVERB_PROPERTIES TQuelmarFMODSystem::GetReverbProperties(std::int32_t AInstance)
{
  FMOD_REVERB_PROPERTIES value{};
  CheckFMODResult(FMODCall(FMOD_System_GetReverbProperties)(Handle(), AInstance, &value));
  return value;
}

void TQuelmarFMODSystem::LockDSP()
{
  CheckFMODResult(FMODCall(FMOD_System_LockDSP)(Handle()));
}

void TQuelmarFMODSystem::UnlockDSP()
{
  CheckFMODResult(FMODCall(FMOD_System_UnlockDSP)(Handle()));
}

TQuelmarFMODRecordDriverInfo TQuelmarFMODSystem::GetRecordDriverInfo(std::int32_t ADriverId, const std::string& AName)
{
  (void)AName;
  std::array<char, 512> name{};
  FMOD_SPEAKERMODE mode{};
  // The record is local and is returned only when the call succeeds, so a half-filled one cannot
  // reach the caller.
  TQuelmarFMODRecordDriverInfo info;
  CheckFMODResult(FMODCall(FMOD_System_GetRecordDriverInfo)(Handle(), ADriverId, name.data(), int(name.size()), &info.GUID, &info.SystemRate, &mode, &info.SpeakerModeChannels, &info.State));
  info.SpeakerMode = std::int32_t(mode);
  info.Name = TrimmedText(name.data(), name.size());
  return info;
}

// The position is in PCM samples within the sound being recorded into, not in bytes or
// milliseconds.
std::uint32_t TQuelmarFMODSystem::GetRecordPosition(std::int32_t ADriverId)
{
  unsigned int value{};
  CheckFMODResult(FMODCall(FMOD_System_GetRecordPosition)(Handle(), ADriverId, &value));
  return value;
}

void TQuelmarFMODSystem::RecordStart(std::int32_t ADriverId, const std::shared_ptr<IQuelmarFMODSound>& ASound, bool ALoop)
{
  // Without a sound there is nothing to record into, so the call returns quietly. A caller that
  // has to know whether recording began can ask IsRecording.
  if (!ASound)
    return;
  CheckFMODResult(FMODCall(FMOD_System_RecordStart)(Handle(), ADriverId, HandleOf<FMOD_SOUND>(ASound), ALoop ? 1 : 0));
}

void TQuelmarFMODSystem::RecordStop(std::int32_t ADriverId)
{
  CheckFMODResult(FMODCall(FMOD_System_RecordStop)(Handle(), ADriverId));
}

bool TQuelmarFMODSystem::IsRecording(std::int32_t ADriverId)
{
  FMOD_BOOL value = 0;
  CheckFMODResult(FMODCall(FMOD_System_IsRecording)(Handle(), ADriverId, &value));
  return value != 0;
}

std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODSystem::CreateGeometry(std::int32_t AMaxPolygons, std::int32_t AMaxVertices)
{
  return TQuelmarFMODGeometry::Create(SelfAsSystem(), AMaxPolygons, AMaxVertices);
}

std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODSystem::LoadGeometry(const void* AData, std::int32_t ADatasize)
{
  return TQuelmarFMODGeometry::CreateFromData(SelfAsSystem(), AData, ADatasize);
}

void TQuelmarFMODSystem::GetGeometryOcclusion(const TPoint3D& AListener, const TPoint3D& ASource, TQuelmarFMODGeometryOcclusion& AResult)
{
  const FMOD_VECTOR listener = ToVector(AListener), source = ToVector(ASource);
  float direct = 0, reverb = 0;
  CheckFMODResult(FMODCall(FMOD_System_GetGeometryOcclusion)(Handle(), &listener, &source, &direct, &reverb));
  // The factors run from 0 for a clear path to 1 for a fully blocked one. They fill the record by
  // position, direct before reverb, and the caller's record is replaced only after a successful
  // call.
  AResult = TQuelmarFMODGeometryOcclusion{direct, reverb};
}
