// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"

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

// ---- TQuelmarFMODDSP ---------------------------------------------------------------------------------

TQuelmarFMODDSP::~TQuelmarFMODDSP()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_DSP_Release, Handle());
  // The base class drops its hold on the library only after this body has run, so the entry point
  // called above is still loaded.
  FHandle = nullptr;
}

// Asks the engine which system made this unit. The pointer comes back bare, without a wrapper or
// ownership. PlayWithChannel relies on it, so its callers need not pass a system.
void* TQuelmarFMODDSP::SystemObject()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSP_GetSystemObject)(Handle(), &system));
  return system;
}

// Makes a unit from a description filled in by the caller. The wrapper owns it, so keep a
// reference for as long as the unit is in use: dropping the last one releases the unit in the
// engine.
std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSP::CreateFromDescription(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const FMOD_DSP_DESCRIPTION* ADescription)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateDSP)(HandleOf<FMOD_SYSTEM>(ASystem), ADescription, &out));
  return Wrap<TQuelmarFMODDSP>(out, true);
}

// Makes one of the engine's built-in units, owned by its wrapper as in CreateFromDescription.
// AType is cast without a range check, so an unknown number is left for the engine to answer.
std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSP::CreateFromType(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                  std::int32_t AType)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateDSPByType)(HandleOf<FMOD_SYSTEM>(ASystem), FMOD_DSP_TYPE(AType), &out));
  return Wrap<TQuelmarFMODDSP>(out, true);
}

// GetInput takes indexes from 0 to this count minus one.
std::int32_t TQuelmarFMODDSP::GetNumInputs()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetNumInputs)(Handle(), &value));
  return value;
}

std::int32_t TQuelmarFMODDSP::GetNumOutputs()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetNumOutputs)(Handle(), &value));
  return value;
}

bool TQuelmarFMODDSP::GetActive()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetActive)(Handle(), &value));
  // FMOD_BOOL is an int, so it is compared with zero rather than with one.
  return value != 0;
}

// An inactive unit stops its inputs too, while a bypassed one still passes their signal on
// unprocessed. A new unit starts inactive and is switched on when it is added to a channel or
// group; one wired by hand through AddInput needs this call.
void TQuelmarFMODDSP::SetActive(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetActive)(Handle(), AValue ? 1 : 0));
}

bool TQuelmarFMODDSP::GetBypass()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetBypass)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODDSP::SetBypass(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetBypass)(Handle(), AValue ? 1 : 0));
}

TQuelmarFMODWetDryMix TQuelmarFMODDSP::GetWetDryMix()
{
  TQuelmarFMODWetDryMix result;
  float prewet{};
  float postwet{};
  float dry{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetWetDryMix)(Handle(), &prewet, &postwet, &dry));
  result.PreWet = prewet;
  result.PostWet = postwet;
  result.Dry = dry;
  return result;
}

// PreWet scales the signal going into the effect, PostWet the processed signal and Dry the
// unprocessed one. Values of 1, 0.5 and 0.5 blend the two evenly.
void TQuelmarFMODDSP::SetWetDryMix(const TQuelmarFMODWetDryMix& AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetWetDryMix)(Handle(), AValue.PreWet, AValue.PostWet, AValue.Dry));
}

TQuelmarFMODChannelFormat TQuelmarFMODDSP::GetChannelFormat()
{
  TQuelmarFMODChannelFormat result;
  FMOD_CHANNELMASK channelmask{};
  int numchannels{};
  FMOD_SPEAKERMODE source_speakermode{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetChannelFormat)(Handle(), &channelmask, &numchannels, &source_speakermode));
  result.ChannelMask = channelmask;
  result.NumChannels = numchannels;
  // The record keeps the speaker mode as a plain integer; SetChannelFormat casts it back, so a
  // record read here can be handed to it unchanged.
  result.Source_Speakermode = std::int32_t(source_speakermode);
  return result;
}

void TQuelmarFMODDSP::SetChannelFormat(const TQuelmarFMODChannelFormat& AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetChannelFormat)(Handle(), AValue.ChannelMask, AValue.NumChannels, FMOD_SPEAKERMODE(AValue.Source_Speakermode)));
}

std::int32_t TQuelmarFMODDSP::GetNumParameters()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetNumParameters)(Handle(), &value));
  return value;
}

// The number is the same kind that CreateFromType takes as AType.
std::int32_t TQuelmarFMODDSP::GetDSPType()
{
  FMOD_DSP_TYPE value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetType)(Handle(), &value));
  return std::int32_t(value);
}

bool TQuelmarFMODDSP::GetIdle()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetIdle)(Handle(), &value));
  return value != 0;
}

void* TQuelmarFMODDSP::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetUserData)(Handle(), &value));
  return value;
}

// Only the pointer is handed over. The destructor does not free what it points to, so that memory
// stays the caller's to manage.
void TQuelmarFMODDSP::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetUserData)(Handle(), AValue));
}

// Drops the channel wrapper at once. That wrapper owns nothing, so the sound plays on.
void TQuelmarFMODDSP::Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  PlayWithChannel(AChannelGroup, APaused);
}

// Plays the unit on a channel the engine picks, through the system that made the unit. Starting
// with APaused true leaves time to set volume or position on the returned channel before anything
// is heard. The channel wrapper keeps no reference to this unit, so the caller must hold the unit
// while it plays.
std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODDSP::PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  FMOD_CHANNEL* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlayDSP)(static_cast<FMOD_SYSTEM*>(SystemObject()), Handle(),
                                                HandleOf<FMOD_CHANNELGROUP>(AChannelGroup), APaused ? 1 : 0, &out));
  return std::static_pointer_cast<IQuelmarFMODChannel>(Wrap<TQuelmarFMODChannel>(out, false));
}

// Feeds the output of AInput into this unit and returns the link between them. AType is cast to
// the engine's connection type unchecked.
void TQuelmarFMODDSP::AddInput(const std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection, std::int32_t AType)
{
  // Cleared first, so a failed call leaves the caller with null rather than an earlier link.
  AConnection.reset();
  FMOD_DSPCONNECTION* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSP_AddInput)(Handle(), HandleOf<FMOD_DSP>(AInput), &out, FMOD_DSPCONNECTION_TYPE(AType)));
  AConnection = std::static_pointer_cast<IQuelmarFMODDSPConnection>(Wrap<TQuelmarFMODDSPConnection>(out, false));
}

// Once the link is cut its engine object is no longer valid, so wrappers obtained for it from
// AddInput, GetInput or GetOutput must not be used again.
void TQuelmarFMODDSP::DisconnectFrom(const std::shared_ptr<IQuelmarFMODDSP>& ATarget, const std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection)
{
  CheckFMODResult(FMODCall(FMOD_DSP_DisconnectFrom)(Handle(), HandleOf<FMOD_DSP>(ATarget), HandleOf<FMOD_DSPCONNECTION>(AConnection)));
}

// Cuts every link on the chosen sides at once. With both flags false nothing is disconnected.
void TQuelmarFMODDSP::DisconnectAll(bool AInputs, bool AOutputs)
{
  CheckFMODResult(FMODCall(FMOD_DSP_DisconnectAll)(Handle(), AInputs ? 1 : 0, AOutputs ? 1 : 0));
}

// Returns the unit at AIndex on the input side together with the link to it. Both wrappers are new
// on each call and own nothing, so compare InternalHandle() to tell whether two of them mean the
// same unit.
void TQuelmarFMODDSP::GetInput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AInputConnection)
{
  // Both results are cleared before the call, so a bad index leaves two nulls and not a stale
  // pair.
  AInput.reset();
  AInputConnection.reset();
  FMOD_DSP* unit = nullptr;
  FMOD_DSPCONNECTION* link = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSP_GetInput)(Handle(), AIndex, &unit, &link));
  AInput = std::static_pointer_cast<IQuelmarFMODDSP>(Wrap<TQuelmarFMODDSP>(unit, false));
  AInputConnection = std::static_pointer_cast<IQuelmarFMODDSPConnection>(Wrap<TQuelmarFMODDSPConnection>(link, false));
}

// The counterpart of GetInput for the units this one feeds, with the same clearing and the same
// lack of ownership.
void TQuelmarFMODDSP::GetOutput(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& AOutput, std::shared_ptr<IQuelmarFMODDSPConnection>& AOutputConnection)
{
  AOutput.reset();
  AOutputConnection.reset();
  FMOD_DSP* unit = nullptr;
  FMOD_DSPCONNECTION* link = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSP_GetOutput)(Handle(), AIndex, &unit, &link));
  AOutput = std::static_pointer_cast<IQuelmarFMODDSP>(Wrap<TQuelmarFMODDSP>(unit, false));
  AOutputConnection = std::static_pointer_cast<IQuelmarFMODDSPConnection>(Wrap<TQuelmarFMODDSPConnection>(link, false));
}

// Asks which format would leave the unit if the given one came in; it changes no setting.
TQuelmarFMODChannelFormat TQuelmarFMODDSP::GetOutputChannelFormat(std::uint32_t AInMask, std::int32_t AInChannels, std::int32_t AInSpeakerMode)
{
  FMOD_CHANNELMASK mask = 0;
  int channels = 0;
  FMOD_SPEAKERMODE mode{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetOutputChannelFormat)(Handle(), AInMask, AInChannels, FMOD_SPEAKERMODE(AInSpeakerMode), &mask, &channels, &mode));
  // Filled by position, so it depends on the record declaring mask, channel count and speaker mode
  // in this order.
  return TQuelmarFMODChannelFormat{mask, channels, std::int32_t(mode)};
}

TQuelmarFMODChannelFormat TQuelmarFMODDSP::GetOutputChannelFormat(const TQuelmarFMODChannelFormat& AInputChannelFormat)
{
  return GetOutputChannelFormat(AInputChannelFormat.ChannelMask, AInputChannelFormat.NumChannels,
                                AInputChannelFormat.Source_Speakermode);
}

void TQuelmarFMODDSP::Reset()
{
  CheckFMODResult(FMODCall(FMOD_DSP_Reset)(Handle()));
}

// AIndex runs from 0 to GetNumParameters() minus one. Each parameter has one type, shown by
// GetParameterInfo, and the setter used must match it.
void TQuelmarFMODDSP::SetParameterFloat(std::int32_t AIndex, float AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetParameterFloat)(Handle(), AIndex, AValue));
}

void TQuelmarFMODDSP::SetParameterInt(std::int32_t AIndex, std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetParameterInt)(Handle(), AIndex, AValue));
}

void TQuelmarFMODDSP::SetParameterBool(std::int32_t AIndex, bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetParameterBool)(Handle(), AIndex, AValue ? 1 : 0));
}

// ALength counts bytes. Pointer and length are passed on as given, so ALength must not exceed the
// block at AData.
void TQuelmarFMODDSP::SetParameterData(std::int32_t AIndex, void* AData, std::uint32_t ALength)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetParameterData)(Handle(), AIndex, AData, ALength));
}

// Reads the value and the engine's display text for it. Both land in locals and are copied out
// only after the check, so a failed call leaves the caller's variables as they were. The text is
// limited to the 32-byte buffer and trimmed: " 50 " comes back as "50".
void TQuelmarFMODDSP::GetParameterFloat(std::int32_t AIndex, float& AValue, std::string& AValueStr)
{
  float value{};
  std::array<char, 32> text{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetParameterFloat)(Handle(), AIndex, &value, text.data(), int(text.size())));
  AValue = value;
  AValueStr = TrimmedText(text.data(), text.size());
}

void TQuelmarFMODDSP::GetParameterInt(std::int32_t AIndex, std::int32_t& AValue, std::string& AValueStr)
{
  int value{};
  std::array<char, 32> text{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetParameterInt)(Handle(), AIndex, &value, text.data(), int(text.size())));
  AValue = value;
  AValueStr = TrimmedText(text.data(), text.size());
}

void TQuelmarFMODDSP::GetParameterBool(std::int32_t AIndex, bool& AValue, std::string& AValueStr)
{
  FMOD_BOOL value{};
  std::array<char, 32> text{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetParameterBool)(Handle(), AIndex, &value, text.data(), int(text.size())));
  AValue = value != 0;
  AValueStr = TrimmedText(text.data(), text.size());
}

// Copies no data: AData receives the engine's own pointer and ALength its size in bytes. The block
// belongs to the unit, so the caller must not free it or count on it after the unit is released.
void TQuelmarFMODDSP::GetParameterData(std::int32_t AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr)
{
  void* data = nullptr;
  unsigned int length = 0;
  std::array<char, 32> text{};
  CheckFMODResult(FMODCall(FMOD_DSP_GetParameterData)(Handle(), AIndex, &data, &length, text.data(), int(text.size())));
  AData = data;
  ALength = length;
  AValueStr = TrimmedText(text.data(), text.size());
}

// The description also stays the engine's. Read from it, but do not free it or keep it beyond the
// life of the unit.
void TQuelmarFMODDSP::GetParameterInfo(std::int32_t AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc)
{
  FMOD_DSP_PARAMETER_DESC* desc = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSP_GetParameterInfo)(Handle(), AIndex, &desc));
  ADesc = desc;
}

std::int32_t TQuelmarFMODDSP::GetDataParameterIndex(std::int32_t ADatatype)
{
  // A unit without a parameter of that type answers "invalid parameter": that is -1, not an error.
  int index = -1;
  // The result is kept so that one code can be picked out before the check; other failures still
  // raise.
  const FMOD_RESULT result = FMODCall(FMOD_DSP_GetDataParameterIndex)(Handle(), ADatatype, &index);
  if (result == FMOD_ERR_INVALID_PARAM)
    return -1;
  CheckFMODResult(result);
  return index;
}

void TQuelmarFMODDSP::ShowConfigDialog(void* AHWND, bool AShow)
{
  CheckFMODResult(FMODCall(FMOD_DSP_ShowConfigDialog)(Handle(), AHWND, AShow ? 1 : 0));
}

TQuelmarFMODDSPInfo TQuelmarFMODDSP::GetInfo()
{
  // The engine writes up to 32 bytes of name.
  std::array<char, 32> name{};
  TQuelmarFMODDSPInfo result;
  unsigned int version = 0;
  int channels = 0, width = 0, height = 0;
  CheckFMODResult(FMODCall(FMOD_DSP_GetInfo)(Handle(), name.data(), &version, &channels, &width, &height));
  // The size bounds the scan, since a name that fills all 32 bytes would leave no room for a
  // terminator.
  result.Name = TrimmedText(name.data(), name.size());
  result.Version = version;
  result.Channels = channels;
  result.ConfigWidth = width;
  result.ConfigHeight = height;
  return result;
}

// Metering has to be switched on here for a side before GetMeteringInfo has levels to report for
// it.
void TQuelmarFMODDSP::SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled)
{
  CheckFMODResult(FMODCall(FMOD_DSP_SetMeteringEnabled)(Handle(), AInputEnabled ? 1 : 0, AOutputEnabled ? 1 : 0));
}

void TQuelmarFMODDSP::GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled)
{
  FMOD_BOOL in = 0, out = 0;
  CheckFMODResult(FMODCall(FMOD_DSP_GetMeteringEnabled)(Handle(), &in, &out));
  AInputEnabled = in != 0;
  AOutputEnabled = out != 0;
}

void TQuelmarFMODDSP::GetMeteringInfo(FMOD_DSP_METERING_INFO& AInputInfo, FMOD_DSP_METERING_INFO& AOutputInfo)
{
  // The engine writes straight into the caller's records, without the locals used by other
  // getters, so do not rely on their contents after a failure.
  CheckFMODResult(FMODCall(FMOD_DSP_GetMeteringInfo)(Handle(), &AInputInfo, &AOutputInfo));
}

// ---- TQuelmarFMODDSPConnection -----------------------------------------------------------------------

TQuelmarFMODDSPConnection::~TQuelmarFMODDSPConnection()
{
  // The engine owns channels and connections: nothing to release.
  FHandle = nullptr;
}

// The unit whose signal enters the link. After a.AddInput(b, link, type), link->GetInput() stands
// for b and link->GetOutput() for a. The wrapper is new and does not own the unit.
std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSPConnection::GetInput()
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetInput)(Handle(), &out));
  return Wrap<TQuelmarFMODDSP>(out, false);
}

std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSPConnection::GetOutput()
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetOutput)(Handle(), &out));
  return Wrap<TQuelmarFMODDSP>(out, false);
}

float TQuelmarFMODDSPConnection::GetMix()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetMix)(Handle(), &value));
  return value;
}

// A linear scale on the signal passing through this link alone: 0.5 halves its amplitude, and
// other links of the same units keep their level.
void TQuelmarFMODDSPConnection::SetMix(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSPConnection_SetMix)(Handle(), AValue));
}

TQuelmarFMODMixMatrix TQuelmarFMODDSPConnection::GetMixMatrix()
{
  // The channel counts first: a matrix of more than 16 levels would not fit the record.
  int out = 0, in = 0;
  // With a null matrix the engine reports only the two counts, so nothing is written before the
  // size is known.
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetMixMatrix)(Handle(), nullptr, &out, &in, 0));
  // 4x4 gives 16 and passes; 6x3 gives 18 and raises. The signs are tested separately because two
  // negative counts would multiply to a positive number.
  if (out < 0 || in < 0 || out * in > 16)
    throw Exception("FMOD: a mix matrix of " + std::to_string(out) + "x" + std::to_string(in) +
                    " levels does not fit 16");
  TQuelmarFMODMixMatrix result;
  // A hop of 0 means rows packed without gaps: a 2x2 matrix fills the first four elements, output
  // 0 first.
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetMixMatrix)(Handle(), result.Matrix.data(), &out, &in, 0));
  result.OutChannels = out;
  result.InChannels = in;
  // Stored to match the packed layout just read, so SetMixMatrix can take the record back as it
  // is.
  result.InChannel_Hop = 0;
  return result;
}

void TQuelmarFMODDSPConnection::SetMixMatrix(const TQuelmarFMODMixMatrix& AValue)
{
  // The entry point takes a non-const pointer, so it gets a copy and the caller's record stays
  // untouched. A non-zero hop is the distance between rows: with a hop of 4 and two inputs, the
  // second output's levels start at Matrix[4].
  TQuelmarFMODMixMatrix value = AValue;
  CheckFMODResult(FMODCall(FMOD_DSPConnection_SetMixMatrix)(Handle(), value.Matrix.data(), value.OutChannels, value.InChannels, value.InChannel_Hop));
}

// Returns the same kind of number that AddInput takes as AType.
std::int32_t TQuelmarFMODDSPConnection::GetConnectionType()
{
  FMOD_DSPCONNECTION_TYPE value{};
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetType)(Handle(), &value));
  return std::int32_t(value);
}

void* TQuelmarFMODDSPConnection::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_DSPConnection_GetUserData)(Handle(), &value));
  return value;
}

// Separate from the user data of the units at either end. As there, only the pointer is passed on
// and nothing here frees it.
void TQuelmarFMODDSPConnection::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_DSPConnection_SetUserData)(Handle(), AValue));
}
