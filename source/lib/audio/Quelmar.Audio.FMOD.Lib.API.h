#pragma once
// Loading the audio engine library at run time and the process-wide table of its entry points.
// The engine is never linked: every call goes through a pointer looked up by name when the library
// is loaded, so a program without the library still starts and only audio fails.
#include <cstdint>
#include <string>

#include "lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h"

// Every entry point the table holds, in the engine's family order (380 names).
#define QV_FMOD_ENTRY_POINTS(X) \
  /* Debug */ \
  X(FMOD_Debug_Initialize) \
  /* Memory */ \
  X(FMOD_Memory_Initialize) \
  X(FMOD_Memory_GetStats) \
  /* File */ \
  X(FMOD_File_SetDiskBusy) \
  X(FMOD_File_GetDiskBusy) \
  /* System */ \
  X(FMOD_System_GetVersion) \
  X(FMOD_System_GetOutputHandle) \
  X(FMOD_System_GetMasterChannelGroup) \
  X(FMOD_System_GetMasterSoundGroup) \
  X(FMOD_System_GetChannelsPlaying) \
  X(FMOD_System_GetCPUUsage) \
  X(FMOD_System_GetFileUsage) \
  X(FMOD_System_GetSoundRAM) \
  X(FMOD_System_GetNumDrivers) \
  X(FMOD_System_GetOutput) \
  X(FMOD_System_SetOutput) \
  X(FMOD_System_GetDriver) \
  X(FMOD_System_SetDriver) \
  X(FMOD_System_GetSoftwareChannels) \
  X(FMOD_System_SetSoftwareChannels) \
  X(FMOD_System_GetSoftwareFormat) \
  X(FMOD_System_SetSoftwareFormat) \
  X(FMOD_System_GetDSPBufferSize) \
  X(FMOD_System_SetDSPBufferSize) \
  X(FMOD_System_GetAdvancedSettings) \
  X(FMOD_System_SetAdvancedSettings) \
  X(FMOD_System_GetOutputByPlugin) \
  X(FMOD_System_SetOutputByPlugin) \
  X(FMOD_System_GetStreamBufferSize) \
  X(FMOD_System_SetStreamBufferSize) \
  X(FMOD_System_Get3DSettings) \
  X(FMOD_System_Set3DSettings) \
  X(FMOD_System_Get3DNumListeners) \
  X(FMOD_System_Set3DNumListeners) \
  X(FMOD_System_GetUserData) \
  X(FMOD_System_SetUserData) \
  X(FMOD_System_GetRecordNumDrivers) \
  X(FMOD_System_GetGeometrySettings) \
  X(FMOD_System_SetGeometrySettings) \
  X(FMOD_System_GetNetworkProxy) \
  X(FMOD_System_SetNetworkProxy) \
  X(FMOD_System_GetNetworkTimeout) \
  X(FMOD_System_SetNetworkTimeout) \
  X(FMOD_System_Update) \
  X(FMOD_System_GetDriverInfo) \
  X(FMOD_System_SetPluginPath) \
  X(FMOD_System_LoadPlugin) \
  X(FMOD_System_UnloadPlugin) \
  X(FMOD_System_GetNumNestedPlugins) \
  X(FMOD_System_GetNestedPlugin) \
  X(FMOD_System_GetNumPlugins) \
  X(FMOD_System_GetPluginHandle) \
  X(FMOD_System_GetPluginInfo) \
  X(FMOD_System_CreateDSPByPlugin) \
  X(FMOD_System_GetDSPInfoByPlugin) \
  X(FMOD_System_RegisterCodec) \
  X(FMOD_System_RegisterDSP) \
  X(FMOD_System_RegisterOutput) \
  X(FMOD_System_GetSpeakerPosition) \
  X(FMOD_System_SetSpeakerPosition) \
  X(FMOD_System_Get3DListenerAttributes) \
  X(FMOD_System_Set3DListenerAttributes) \
  X(FMOD_System_Set3DRolloffCallback) \
  X(FMOD_System_MixerSuspend) \
  X(FMOD_System_MixerResume) \
  X(FMOD_System_GetDefaultMixMatrix) \
  X(FMOD_System_GetSpeakerModeChannels) \
  X(FMOD_System_CreateSound) \
  X(FMOD_System_CreateStream) \
  X(FMOD_System_CreateDSP) \
  X(FMOD_System_CreateDSPByType) \
  X(FMOD_System_CreateChannelGroup) \
  X(FMOD_System_CreateSoundGroup) \
  X(FMOD_System_CreateReverb3D) \
  X(FMOD_System_PlaySound) \
  X(FMOD_System_PlayDSP) \
  X(FMOD_System_GetChannel) \
  X(FMOD_System_AttachChannelGroupToPort) \
  X(FMOD_System_DetachChannelGroupFromPort) \
  X(FMOD_System_SetReverbProperties) \
  X(FMOD_System_GetReverbProperties) \
  X(FMOD_System_LockDSP) \
  X(FMOD_System_UnlockDSP) \
  X(FMOD_System_GetRecordDriverInfo) \
  X(FMOD_System_GetRecordPosition) \
  X(FMOD_System_RecordStart) \
  X(FMOD_System_RecordStop) \
  X(FMOD_System_IsRecording) \
  X(FMOD_System_CreateGeometry) \
  X(FMOD_System_LoadGeometry) \
  X(FMOD_System_GetGeometryOcclusion) \
  X(FMOD_System_Create) \
  X(FMOD_System_Release) \
  X(FMOD_System_Init) \
  X(FMOD_System_Close) \
  X(FMOD_System_SetFileSystem) \
  X(FMOD_System_AttachFileSystem) \
  X(FMOD_System_SetCallback) \
  /* Sound */ \
  X(FMOD_Sound_GetSubSoundParent) \
  X(FMOD_Sound_GetLength) \
  X(FMOD_Sound_GetName) \
  X(FMOD_Sound_GetMode) \
  X(FMOD_Sound_SetMode) \
  X(FMOD_Sound_GetDefaults) \
  X(FMOD_Sound_SetDefaults) \
  X(FMOD_Sound_Get3DMinMaxDistance) \
  X(FMOD_Sound_Set3DMinMaxDistance) \
  X(FMOD_Sound_Get3DConeSettings) \
  X(FMOD_Sound_Set3DConeSettings) \
  X(FMOD_Sound_Get3DCustomRolloff) \
  X(FMOD_Sound_Set3DCustomRolloff) \
  X(FMOD_Sound_GetFormat) \
  X(FMOD_Sound_GetNumSubSounds) \
  X(FMOD_Sound_GetNumTags) \
  X(FMOD_Sound_GetOpenState) \
  X(FMOD_Sound_GetNumSyncPoints) \
  X(FMOD_Sound_GetLoopCount) \
  X(FMOD_Sound_SetLoopCount) \
  X(FMOD_Sound_GetMusicNumChannels) \
  X(FMOD_Sound_GetMusicSpeed) \
  X(FMOD_Sound_SetMusicSpeed) \
  X(FMOD_Sound_GetUserData) \
  X(FMOD_Sound_SetUserData) \
  X(FMOD_Sound_GetSubSound) \
  X(FMOD_Sound_Lock) \
  X(FMOD_Sound_Unlock) \
  X(FMOD_Sound_GetTag) \
  X(FMOD_Sound_ReadData) \
  X(FMOD_Sound_SeekData) \
  X(FMOD_Sound_SetSoundGroup) \
  X(FMOD_Sound_GetSoundGroup) \
  X(FMOD_Sound_GetSyncPoint) \
  X(FMOD_Sound_GetSyncPointInfo) \
  X(FMOD_Sound_AddSyncPoint) \
  X(FMOD_Sound_DeleteSyncPoint) \
  X(FMOD_Sound_SetLoopPoints) \
  X(FMOD_Sound_GetLoopPoints) \
  X(FMOD_Sound_SetMusicChannelVolume) \
  X(FMOD_Sound_GetMusicChannelVolume) \
  X(FMOD_Sound_Release) \
  X(FMOD_Sound_GetSystemObject) \
  /* Channel */ \
  X(FMOD_Channel_GetIndex) \
  X(FMOD_Channel_IsPlaying) \
  X(FMOD_Channel_IsVirtual) \
  X(FMOD_Channel_GetPaused) \
  X(FMOD_Channel_SetPaused) \
  X(FMOD_Channel_GetPosition) \
  X(FMOD_Channel_SetPosition) \
  X(FMOD_Channel_GetVolume) \
  X(FMOD_Channel_SetVolume) \
  X(FMOD_Channel_GetVolumeRamp) \
  X(FMOD_Channel_SetVolumeRamp) \
  X(FMOD_Channel_GetAudibility) \
  X(FMOD_Channel_GetPitch) \
  X(FMOD_Channel_SetPitch) \
  X(FMOD_Channel_GetMute) \
  X(FMOD_Channel_SetMute) \
  X(FMOD_Channel_GetLowPassGain) \
  X(FMOD_Channel_SetLowPassGain) \
  X(FMOD_Channel_GetMode) \
  X(FMOD_Channel_SetMode) \
  X(FMOD_Channel_GetMixMatrix) \
  X(FMOD_Channel_SetMixMatrix) \
  X(FMOD_Channel_GetPriority) \
  X(FMOD_Channel_SetPriority) \
  X(FMOD_Channel_GetFrequency) \
  X(FMOD_Channel_SetFrequency) \
  X(FMOD_Channel_GetUserData) \
  X(FMOD_Channel_SetUserData) \
  X(FMOD_Channel_GetDelay) \
  X(FMOD_Channel_SetDelay) \
  X(FMOD_Channel_Get3DAttributes) \
  X(FMOD_Channel_Set3DAttributes) \
  X(FMOD_Channel_Get3DMinMaxDistance) \
  X(FMOD_Channel_Set3DMinMaxDistance) \
  X(FMOD_Channel_Get3DConeSettings) \
  X(FMOD_Channel_Set3DConeSettings) \
  X(FMOD_Channel_Get3DConeOrientation) \
  X(FMOD_Channel_Set3DConeOrientation) \
  X(FMOD_Channel_Get3DCustomRolloff) \
  X(FMOD_Channel_Set3DCustomRolloff) \
  X(FMOD_Channel_Get3DOcclusion) \
  X(FMOD_Channel_Set3DOcclusion) \
  X(FMOD_Channel_Get3DSpread) \
  X(FMOD_Channel_Set3DSpread) \
  X(FMOD_Channel_Get3DLevel) \
  X(FMOD_Channel_Set3DLevel) \
  X(FMOD_Channel_Get3DDopplerLevel) \
  X(FMOD_Channel_Set3DDopplerLevel) \
  X(FMOD_Channel_Get3DDistanceFilter) \
  X(FMOD_Channel_Set3DDistanceFilter) \
  X(FMOD_Channel_GetLoopCount) \
  X(FMOD_Channel_SetLoopCount) \
  X(FMOD_Channel_Stop) \
  X(FMOD_Channel_SetReverbProperties) \
  X(FMOD_Channel_GetReverbProperties) \
  X(FMOD_Channel_SetCallback) \
  X(FMOD_Channel_SetPan) \
  X(FMOD_Channel_SetMixLevelsOutput) \
  X(FMOD_Channel_SetMixLevelsInput) \
  X(FMOD_Channel_GetDSPClock) \
  X(FMOD_Channel_AddFadePoint) \
  X(FMOD_Channel_SetFadePointRamp) \
  X(FMOD_Channel_RemoveFadePoints) \
  X(FMOD_Channel_GetFadePoints) \
  X(FMOD_Channel_GetDSP) \
  X(FMOD_Channel_AddDSP) \
  X(FMOD_Channel_RemoveDSP) \
  X(FMOD_Channel_GetNumDSPs) \
  X(FMOD_Channel_SetDSPIndex) \
  X(FMOD_Channel_GetDSPIndex) \
  X(FMOD_Channel_SetChannelGroup) \
  X(FMOD_Channel_GetChannelGroup) \
  X(FMOD_Channel_SetLoopPoints) \
  X(FMOD_Channel_GetLoopPoints) \
  X(FMOD_Channel_GetCurrentSound) \
  X(FMOD_Channel_GetSystemObject) \
  /* ChannelGroup */ \
  X(FMOD_ChannelGroup_GetName) \
  X(FMOD_ChannelGroup_GetNumChannels) \
  X(FMOD_ChannelGroup_GetNumGroups) \
  X(FMOD_ChannelGroup_IsPlaying) \
  X(FMOD_ChannelGroup_GetPaused) \
  X(FMOD_ChannelGroup_SetPaused) \
  X(FMOD_ChannelGroup_GetVolume) \
  X(FMOD_ChannelGroup_SetVolume) \
  X(FMOD_ChannelGroup_GetVolumeRamp) \
  X(FMOD_ChannelGroup_SetVolumeRamp) \
  X(FMOD_ChannelGroup_GetAudibility) \
  X(FMOD_ChannelGroup_GetPitch) \
  X(FMOD_ChannelGroup_SetPitch) \
  X(FMOD_ChannelGroup_GetMute) \
  X(FMOD_ChannelGroup_SetMute) \
  X(FMOD_ChannelGroup_GetLowPassGain) \
  X(FMOD_ChannelGroup_SetLowPassGain) \
  X(FMOD_ChannelGroup_GetMode) \
  X(FMOD_ChannelGroup_SetMode) \
  X(FMOD_ChannelGroup_GetMixMatrix) \
  X(FMOD_ChannelGroup_SetMixMatrix) \
  X(FMOD_ChannelGroup_GetDelay) \
  X(FMOD_ChannelGroup_SetDelay) \
  X(FMOD_ChannelGroup_GetUserData) \
  X(FMOD_ChannelGroup_SetUserData) \
  X(FMOD_ChannelGroup_Get3DAttributes) \
  X(FMOD_ChannelGroup_Set3DAttributes) \
  X(FMOD_ChannelGroup_Get3DMinMaxDistance) \
  X(FMOD_ChannelGroup_Set3DMinMaxDistance) \
  X(FMOD_ChannelGroup_Get3DConeSettings) \
  X(FMOD_ChannelGroup_Set3DConeSettings) \
  X(FMOD_ChannelGroup_Get3DConeOrientation) \
  X(FMOD_ChannelGroup_Set3DConeOrientation) \
  X(FMOD_ChannelGroup_Get3DCustomRolloff) \
  X(FMOD_ChannelGroup_Set3DCustomRolloff) \
  X(FMOD_ChannelGroup_Get3DOcclusion) \
  X(FMOD_ChannelGroup_Set3DOcclusion) \
  X(FMOD_ChannelGroup_Get3DSpread) \
  X(FMOD_ChannelGroup_Set3DSpread) \
  X(FMOD_ChannelGroup_Get3DLevel) \
  X(FMOD_ChannelGroup_Set3DLevel) \
  X(FMOD_ChannelGroup_Get3DDopplerLevel) \
  X(FMOD_ChannelGroup_Set3DDopplerLevel) \
  X(FMOD_ChannelGroup_Get3DDistanceFilter) \
  X(FMOD_ChannelGroup_Set3DDistanceFilter) \
  X(FMOD_ChannelGroup_Stop) \
  X(FMOD_ChannelGroup_SetReverbProperties) \
  X(FMOD_ChannelGroup_GetReverbProperties) \
  X(FMOD_ChannelGroup_SetCallback) \
  X(FMOD_ChannelGroup_SetPan) \
  X(FMOD_ChannelGroup_SetMixLevelsOutput) \
  X(FMOD_ChannelGroup_SetMixLevelsInput) \
  X(FMOD_ChannelGroup_GetDSPClock) \
  X(FMOD_ChannelGroup_AddFadePoint) \
  X(FMOD_ChannelGroup_SetFadePointRamp) \
  X(FMOD_ChannelGroup_RemoveFadePoints) \
  X(FMOD_ChannelGroup_GetFadePoints) \
  X(FMOD_ChannelGroup_GetDSP) \
  X(FMOD_ChannelGroup_AddDSP) \
  X(FMOD_ChannelGroup_RemoveDSP) \
  X(FMOD_ChannelGroup_GetNumDSPs) \
  X(FMOD_ChannelGroup_SetDSPIndex) \
  X(FMOD_ChannelGroup_GetDSPIndex) \
  X(FMOD_ChannelGroup_AddGroup) \
  X(FMOD_ChannelGroup_GetGroup) \
  X(FMOD_ChannelGroup_GetParentGroup) \
  X(FMOD_ChannelGroup_GetChannel) \
  X(FMOD_ChannelGroup_Release) \
  X(FMOD_ChannelGroup_GetSystemObject) \
  /* SoundGroup */ \
  X(FMOD_SoundGroup_GetName) \
  X(FMOD_SoundGroup_GetMaxAudible) \
  X(FMOD_SoundGroup_SetMaxAudible) \
  X(FMOD_SoundGroup_GetMaxAudibleBehavior) \
  X(FMOD_SoundGroup_SetMaxAudibleBehavior) \
  X(FMOD_SoundGroup_GetMuteFadeSpeed) \
  X(FMOD_SoundGroup_SetMuteFadeSpeed) \
  X(FMOD_SoundGroup_GetVolume) \
  X(FMOD_SoundGroup_SetVolume) \
  X(FMOD_SoundGroup_GetNumSounds) \
  X(FMOD_SoundGroup_GetNumPlaying) \
  X(FMOD_SoundGroup_GetUserData) \
  X(FMOD_SoundGroup_SetUserData) \
  X(FMOD_SoundGroup_Stop) \
  X(FMOD_SoundGroup_GetSound) \
  X(FMOD_SoundGroup_Release) \
  X(FMOD_SoundGroup_GetSystemObject) \
  /* DSP */ \
  X(FMOD_DSP_GetNumInputs) \
  X(FMOD_DSP_GetNumOutputs) \
  X(FMOD_DSP_GetActive) \
  X(FMOD_DSP_SetActive) \
  X(FMOD_DSP_GetBypass) \
  X(FMOD_DSP_SetBypass) \
  X(FMOD_DSP_GetWetDryMix) \
  X(FMOD_DSP_SetWetDryMix) \
  X(FMOD_DSP_GetChannelFormat) \
  X(FMOD_DSP_SetChannelFormat) \
  X(FMOD_DSP_GetNumParameters) \
  X(FMOD_DSP_GetType) \
  X(FMOD_DSP_GetIdle) \
  X(FMOD_DSP_GetUserData) \
  X(FMOD_DSP_SetUserData) \
  X(FMOD_DSP_AddInput) \
  X(FMOD_DSP_DisconnectFrom) \
  X(FMOD_DSP_DisconnectAll) \
  X(FMOD_DSP_GetInput) \
  X(FMOD_DSP_GetOutput) \
  X(FMOD_DSP_GetOutputChannelFormat) \
  X(FMOD_DSP_Reset) \
  X(FMOD_DSP_SetParameterFloat) \
  X(FMOD_DSP_SetParameterInt) \
  X(FMOD_DSP_SetParameterBool) \
  X(FMOD_DSP_SetParameterData) \
  X(FMOD_DSP_GetParameterFloat) \
  X(FMOD_DSP_GetParameterInt) \
  X(FMOD_DSP_GetParameterBool) \
  X(FMOD_DSP_GetParameterData) \
  X(FMOD_DSP_GetParameterInfo) \
  X(FMOD_DSP_GetDataParameterIndex) \
  X(FMOD_DSP_ShowConfigDialog) \
  X(FMOD_DSP_GetInfo) \
  X(FMOD_DSP_SetMeteringEnabled) \
  X(FMOD_DSP_GetMeteringEnabled) \
  X(FMOD_DSP_GetMeteringInfo) \
  X(FMOD_DSP_Release) \
  X(FMOD_DSP_GetSystemObject) \
  /* DSPConnection */ \
  X(FMOD_DSPConnection_GetInput) \
  X(FMOD_DSPConnection_GetOutput) \
  X(FMOD_DSPConnection_GetMix) \
  X(FMOD_DSPConnection_SetMix) \
  X(FMOD_DSPConnection_GetMixMatrix) \
  X(FMOD_DSPConnection_SetMixMatrix) \
  X(FMOD_DSPConnection_GetType) \
  X(FMOD_DSPConnection_GetUserData) \
  X(FMOD_DSPConnection_SetUserData) \
  /* Reverb3D */ \
  X(FMOD_Reverb3D_GetUserData) \
  X(FMOD_Reverb3D_SetUserData) \
  X(FMOD_Reverb3D_GetActive) \
  X(FMOD_Reverb3D_SetActive) \
  X(FMOD_Reverb3D_GetProperties) \
  X(FMOD_Reverb3D_SetProperties) \
  X(FMOD_Reverb3D_Get3DAttributes) \
  X(FMOD_Reverb3D_Set3DAttributes) \
  X(FMOD_Reverb3D_Release) \
  /* Geometry */ \
  X(FMOD_Geometry_GetUserData) \
  X(FMOD_Geometry_SetUserData) \
  X(FMOD_Geometry_GetActive) \
  X(FMOD_Geometry_SetActive) \
  X(FMOD_Geometry_GetRotation) \
  X(FMOD_Geometry_SetRotation) \
  X(FMOD_Geometry_GetPosition) \
  X(FMOD_Geometry_SetPosition) \
  X(FMOD_Geometry_GetScale) \
  X(FMOD_Geometry_SetScale) \
  X(FMOD_Geometry_GetNumPolygons) \
  X(FMOD_Geometry_GetMaxPolygons) \
  X(FMOD_Geometry_GetPolygonAttributes) \
  X(FMOD_Geometry_SetPolygonAttributes) \
  X(FMOD_Geometry_AddPolygon) \
  X(FMOD_Geometry_GetPolygonNumVertices) \
  X(FMOD_Geometry_SetPolygonVertex) \
  X(FMOD_Geometry_GetPolygonVertex) \
  X(FMOD_Geometry_Save) \
  X(FMOD_Geometry_Release) \

enum class TFMODEntry : std::int32_t {
#define QV_FMOD_ENTRY_ENUM(name) name,
  QV_FMOD_ENTRY_POINTS(QV_FMOD_ENTRY_ENUM)
#undef QV_FMOD_ENTRY_ENUM
      Count
};

constexpr std::int32_t FMODEntryCount = static_cast<std::int32_t>(TFMODEntry::Count);

// The loaded library; the caller owns it and gives it back to UnloadFMODLibrary.
using TFMODModule = void*;

// The library's file in the program's folder: the logging build or the plain one.
std::string FMODLibraryPath(bool ALogging);
// Another folder to load the library from in place of the program's (tests point it at builds of
// their own); empty gives the program's folder back.
void SetFMODLibraryFolder(const std::string& AFolder);
// Where the logging build writes its log ("FMOD_LOG.txt" in the user's state folder).
std::string FMODLogPath();

// Loads the library by its full path in the program's folder, sets up its log when ALogging is set,
// and fills the entry-point table. Raises "FMOD: failed to load library: <path>" or
// "FMOD: FMOD_Debug_Initialize() failed: <text>" (the library is freed again in that case).
TFMODModule LoadFMODLibrary(bool ALogging);
// Frees the library. The table keeps its values, which no call may use afterwards.
void UnloadFMODLibrary(TFMODModule AModule);

const char* FMODEntryName(TFMODEntry AEntry) noexcept;
// The entry's address; raises when the loaded library does not export it (or none is loaded).
void* FMODEntryAddress(TFMODEntry AEntry);
// Replaces one entry (tests put stand-ins for single calls here); returns the previous address.
void* SetFMODEntryAddress(TFMODEntry AEntry, void* AAddress) noexcept;

// The typed pointer of an entry whose prototype is declared: FMODCall(FMOD_System_Create)(&system).
template <typename TFunction>
TFunction* FMODFunction(TFMODEntry AEntry)
{
  return reinterpret_cast<TFunction*>(FMODEntryAddress(AEntry));
}
#define FMODCall(name) (FMODFunction<decltype(::name)>(TFMODEntry::name))
