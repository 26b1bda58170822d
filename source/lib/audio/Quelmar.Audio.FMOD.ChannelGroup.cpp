// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"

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

// ---- TQuelmarFMODChannelGroup ------------------------------------------------------------------------

TQuelmarFMODChannelGroup::~TQuelmarFMODChannelGroup()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_ChannelGroup_Release, Handle());
  // Cleared whether or not the handle was released, so the base class destructor that runs next
  // finds no handle.
  FHandle = nullptr;
}

// Gives out the engine's own system handle, unwrapped, and passes no ownership with it.
void* TQuelmarFMODChannelGroup::SystemObject()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetSystemObject)(Handle(), &system));
  return system;
}

// Makes a new engine group in ASystem. The check comes before the wrapping, so a failed creation
// yields no wrapper.
std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODChannelGroup::Create(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const std::string& AName)
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateChannelGroup)(HandleOf<FMOD_SYSTEM>(ASystem), AName.c_str(), &out));
  // The true makes this wrapper the owner, and its destructor releases the group. Groups that are
  // merely looked up, as in GetGroup, are wrapped with false; mixing the two up would release a
  // group twice or not at all.
  return Wrap<TQuelmarFMODChannelGroup>(out, true);
}

std::string TQuelmarFMODChannelGroup::GetName()
{
  // ReadName supplies the buffer and its size and gets the engine's result back from the lambda.
  // Capturing by reference is enough because the lambda is used within this call.
  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_ChannelGroup_GetName)(Handle(), buffer, size); });
}

// The upper bound for GetChannel: with 3 channels the indexes 0 to 2 are valid. Channels come and
// go while sounds play, so the number can be out of date by the next call.
std::int32_t TQuelmarFMODChannelGroup::GetNumChannels()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetNumChannels)(Handle(), &value));
  return value;
}

// The upper bound for GetGroup, counted separately from the channels.
std::int32_t TQuelmarFMODChannelGroup::GetNumGroups()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetNumGroups)(Handle(), &value));
  return value;
}

bool TQuelmarFMODChannelGroup::IsPlaying()
{
  FMOD_BOOL value = 0;
  // No accepted results are listed here, unlike in the channel's IsPlaying, so a failure does not
  // quietly read as false.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_IsPlaying)(Handle(), &value));
  return value != 0;
}

bool TQuelmarFMODChannelGroup::GetPaused()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetPaused)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODChannelGroup::SetPaused(bool AValue)
{
  // Acts on the whole group at once. The channels keep their own paused flags, so one that was
  // paused by itself stays paused when the group resumes.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPaused)(Handle(), AValue ? 1 : 0));
}

float TQuelmarFMODChannelGroup::GetVolume()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetVolume)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetVolume(float AValue)
{
  // A factor on top of what the group contains: a channel at 0.8 in a group at 0.5 is heard at
  // 0.4, while the channel's own volume still reads 0.8.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetVolume)(Handle(), AValue));
}

bool TQuelmarFMODChannelGroup::GetVolumeRamp()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetVolumeRamp)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODChannelGroup::SetVolumeRamp(bool AValue)
{
  // Decides whether volume changes are smoothed by the engine or jump at once, which can be heard
  // as a click.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetVolumeRamp)(Handle(), AValue ? 1 : 0));
}

// The engine works this out, so there is only a getter.
float TQuelmarFMODChannelGroup::GetAudibility()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetAudibility)(Handle(), &value));
  return value;
}

float TQuelmarFMODChannelGroup::GetPitch()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetPitch)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetPitch(float AValue)
{
  // Multiplies with the pitch of the channels inside: 2.0 here and 0.5 on a channel cancel out to
  // normal speed.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPitch)(Handle(), AValue));
}

bool TQuelmarFMODChannelGroup::GetMute()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetMute)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODChannelGroup::SetMute(bool AValue)
{
  // Muting leaves the stored volume alone, so no level has to be saved before and restored after.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetMute)(Handle(), AValue ? 1 : 0));
}

float TQuelmarFMODChannelGroup::GetLowPassGain()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetLowPassGain)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetLowPassGain(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetLowPassGain)(Handle(), AValue));
}

std::uint32_t TQuelmarFMODChannelGroup::GetMode()
{
  FMOD_MODE value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetMode)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetMode(std::uint32_t AValue)
{
  // Replaces the mode by a word of bit flags, so flags that belong together go into one value
  // joined with |.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetMode)(Handle(), AValue));
}

TQuelmarFMODMixMatrix TQuelmarFMODChannelGroup::GetMixMatrix()
{
  // The channel counts first: a matrix of more than 16 levels would not fit the record.
  int out = 0, in = 0;
  // Asks for the counts alone by passing no matrix. The engine is never told the size of the
  // buffer, so the check below has to happen before it gets one.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetMixMatrix)(Handle(), nullptr, &out, &in, 0));
  // The limit is on the product and not on either side: 8 x 2 and 4 x 4 both fill the record
  // exactly, 8 x 6 needs 48 levels and raises.
  if (out < 0 || in < 0 || out * in > 16)
    throw Exception("FMOD: a mix matrix of " + std::to_string(out) + "x" + std::to_string(in) +
                    " levels does not fit 16");
  TQuelmarFMODMixMatrix result;
  // A hop of 0 means rows as wide as the number of inputs. For 2 outputs and 2 inputs the four
  // levels lie at 0 and 1 for output 0 and at 2 and 3 for output 1.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetMixMatrix)(Handle(), result.Matrix.data(), &out, &in, 0));
  result.OutChannels = out;
  result.InChannels = in;
  // The record says how its rows lie, which SetMixMatrix passes back to the engine.
  result.InChannel_Hop = 0;
  return result;
}

void TQuelmarFMODChannelGroup::SetMixMatrix(const TQuelmarFMODMixMatrix& AValue)
{
  // Copied because AValue is const and the engine's parameter is a pointer to floats it could
  // write to.
  TQuelmarFMODMixMatrix value = AValue;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetMixMatrix)(Handle(), value.Matrix.data(), value.OutChannels, value.InChannels, value.InChannel_Hop));
}

TQuelmarFMODDelay TQuelmarFMODChannelGroup::GetDelay()
{
  TQuelmarFMODDelay result;
  // Locals of the exact C types: the addresses of the record's std::uint64_t and bool fields would
  // not fit the engine's parameters on each platform.
  unsigned long long dspclock_start{};
  unsigned long long dspclock_end{};
  FMOD_BOOL stopchannels{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetDelay)(Handle(), &dspclock_start, &dspclock_end, &stopchannels));
  result.DSPClock_Start = std::uint64_t(dspclock_start);
  result.DSPClock_End = std::uint64_t(dspclock_end);
  result.StopChannels = stopchannels != 0;
  return result;
}

void TQuelmarFMODChannelGroup::SetDelay(const TQuelmarFMODDelay& AValue)
{
  // The clock values keep all 64 bits in the casts, so long running clocks are not cut off.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetDelay)(Handle(), (unsigned long long)(AValue.DSPClock_Start), (unsigned long long)(AValue.DSPClock_End), AValue.StopChannels ? 1 : 0));
}

void* TQuelmarFMODChannelGroup::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetUserData)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetUserData(void* AValue)
{
  // Stored by the engine as a bare pointer. It is not freed when the group is released, so its
  // owner must do that.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetUserData)(Handle(), AValue));
}

TQuelmarFMOD3DAttributes TQuelmarFMODChannelGroup::Get3DAttributes()
{
  TQuelmarFMOD3DAttributes result;
  FMOD_VECTOR pos{};
  FMOD_VECTOR velocity{};
  FMOD_VECTOR alt_pan_pos{};
  // Position, velocity and pan position come from a single call, after which each vector is
  // converted to the library's point type.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DAttributes)(Handle(), &pos, &velocity, &alt_pan_pos));
  result.Pos = ToPoint3D(pos);
  result.Velocity = ToPoint3D(velocity);
  result.Alt_Pan_Pos = ToPoint3D(alt_pan_pos);
  return result;
}

void TQuelmarFMODChannelGroup::Set3DAttributes(const TQuelmarFMOD3DAttributes& AValue)
{
  // Locals because the engine takes addresses and a converted temporary has none to give. All
  // three are sent each time, so unchanged ones must be filled in too.
  const FMOD_VECTOR pos = ToVector(AValue.Pos);
  const FMOD_VECTOR velocity = ToVector(AValue.Velocity);
  const FMOD_VECTOR alt_pan_pos = ToVector(AValue.Alt_Pan_Pos);
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DAttributes)(Handle(), &pos, &velocity, &alt_pan_pos));
}

TQuelmarFMOD3DMinMaxDistance TQuelmarFMODChannelGroup::Get3DMinMaxDistance()
{
  TQuelmarFMOD3DMinMaxDistance result;
  float min{};
  float max{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DMinMaxDistance)(Handle(), &min, &max));
  result.Min = min;
  result.Max = max;
  return result;
}

void TQuelmarFMODChannelGroup::Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue)
{
  // Sets both distances together; their order is not tested here.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DMinMaxDistance)(Handle(), AValue.Min, AValue.Max));
}

TQuelmarFMOD3DConeSettings TQuelmarFMODChannelGroup::Get3DConeSettings()
{
  TQuelmarFMOD3DConeSettings result;
  float insideconeangle{};
  float outsideconeangle{};
  float outsidevolume{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DConeSettings)(Handle(), &insideconeangle, &outsideconeangle, &outsidevolume));
  result.InsideConeAngle = insideconeangle;
  result.OutsideConeAngle = outsideconeangle;
  result.OutsideVolume = outsidevolume;
  return result;
}

void TQuelmarFMODChannelGroup::Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue)
{
  // The three values are passed by field in the order of the C function, inside angle before
  // outside angle; all are floats, so a swap would compile.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DConeSettings)(Handle(), AValue.InsideConeAngle, AValue.OutsideConeAngle, AValue.OutsideVolume));
}

TPoint3D TQuelmarFMODChannelGroup::Get3DConeOrientation()
{
  FMOD_VECTOR value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DConeOrientation)(Handle(), &value));
  return ToPoint3D(value);
}

void TQuelmarFMODChannelGroup::Set3DConeOrientation(const TPoint3D& AValue)
{
  const FMOD_VECTOR value = ToVector(AValue);
  // The direction is passed as given, without being normalized here.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DConeOrientation)(Handle(), &value));
}

TQuelmarFMOD3DCustomRolloff TQuelmarFMODChannelGroup::Get3DCustomRolloff()
{
  FMOD_VECTOR* points = nullptr;
  int count = 0;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DCustomRolloff)(Handle(), &points, &count));
  TQuelmarFMOD3DCustomRolloff result;
  // NumPoints is made to match what is copied: a null array reported with a count of 4 gives 0
  // points, and so does a negative count.
  result.NumPoints = points != nullptr && count > 0 ? count : 0;
  for (int i = 0; i < result.NumPoints; ++i)
    result.Points.push_back(ToPoint3D(points[i]));
  return result;
}

void TQuelmarFMODChannelGroup::Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue)
{
  // The count is tested against the array before the loop indexes it. With four points, 4 passes,
  // 5 raises, and 0 passes and leaves the converted list empty.
  if (AValue.NumPoints < 0 || std::size_t(AValue.NumPoints) > AValue.Points.size())
    throw Exception("FMOD: " + std::to_string(AValue.NumPoints) + " roll-off points asked of an array of " +
                    std::to_string(AValue.Points.size()));
  std::vector<FMOD_VECTOR> points;
  for (int i = 0; i < AValue.NumPoints; ++i)
    points.push_back(ToVector(AValue.Points[std::size_t(i)]));
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DCustomRolloff)(Handle(), points.data(), AValue.NumPoints));
}

TQuelmarFMOD3DOcclusion TQuelmarFMODChannelGroup::Get3DOcclusion()
{
  TQuelmarFMOD3DOcclusion result;
  float directocclusion{};
  float reverbocclusion{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DOcclusion)(Handle(), &directocclusion, &reverbocclusion));
  result.DirectOcclusion = directocclusion;
  result.ReverbOcclusion = reverbocclusion;
  return result;
}

void TQuelmarFMODChannelGroup::Set3DOcclusion(const TQuelmarFMOD3DOcclusion& AValue)
{
  // Direct sound and reverb are dimmed separately; 0.0 stands for no occlusion and 1.0 for full.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DOcclusion)(Handle(), AValue.DirectOcclusion, AValue.ReverbOcclusion));
}

float TQuelmarFMODChannelGroup::Get3DSpread()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DSpread)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::Set3DSpread(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DSpread)(Handle(), AValue));
}

float TQuelmarFMODChannelGroup::Get3DLevel()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DLevel)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::Set3DLevel(float AValue)
{
  // Blends between plain panning at 0.0 and full 3D positioning at 1.0, so values between them mix
  // the two.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DLevel)(Handle(), AValue));
}

float TQuelmarFMODChannelGroup::Get3DDopplerLevel()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DDopplerLevel)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::Set3DDopplerLevel(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DDopplerLevel)(Handle(), AValue));
}

TQuelmarFMOD3DDistanceFilter TQuelmarFMODChannelGroup::Get3DDistanceFilter()
{
  TQuelmarFMOD3DDistanceFilter result;
  FMOD_BOOL custom{};
  float customlevel{};
  float centerfreq{};
  // Three answers of two different C types, collected in locals first because the record holds the
  // flag as a bool.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Get3DDistanceFilter)(Handle(), &custom, &customlevel, &centerfreq));
  result.Custom = custom != 0;
  result.CustomLevel = customlevel;
  result.CenterFreq = centerfreq;
  return result;
}

void TQuelmarFMODChannelGroup::Set3DDistanceFilter(const TQuelmarFMOD3DDistanceFilter& AValue)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Set3DDistanceFilter)(Handle(), AValue.Custom ? 1 : 0, AValue.CustomLevel, AValue.CenterFreq));
}

// Stops what plays in the group and its subgroups. The group itself stays usable and still owned;
// it is released by the destructor.
void TQuelmarFMODChannelGroup::Stop()
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Stop)(Handle()));
}

void TQuelmarFMODChannelGroup::SetReverbProperties(std::int32_t AInstance, float AWet)
{
  // AInstance picks the reverb and AWet how much of the group's signal is sent to it; the other
  // instances keep their levels.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetReverbProperties)(Handle(), AInstance, AWet));
}

float TQuelmarFMODChannelGroup::GetReverbProperties(std::int32_t AInstance)
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetReverbProperties)(Handle(), AInstance, &value));
  return value;
}

// The engine calls the function with its own raw handle, so code that needs this object must find
// it by other means, such as the user data.
void TQuelmarFMODChannelGroup::SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetCallback)(Handle(), ACallback));
}

void TQuelmarFMODChannelGroup::SetPan(float APan)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPan)(Handle(), APan));
}

void TQuelmarFMODChannelGroup::SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue)
{
  // The record names the speakers, but the engine tells them apart by position alone, so this
  // argument order is what links a field to its speaker.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetMixLevelsOutput)(Handle(), AValue.FrontLeft, AValue.FrontRight, AValue.Center, AValue.LFE, AValue.SurroundLeft, AValue.SurroundRight, AValue.BackLeft, AValue.BackRight));
}

void TQuelmarFMODChannelGroup::SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels)
{
  // Guards the range copied next: the end iterator is begin() + ANumlevels, which must lie within
  // the array. A count of 0 is allowed and gives an empty list.
  if (ANumlevels < 0 || std::size_t(ANumlevels) > ALevels.size())
    throw Exception("FMOD: " + std::to_string(ANumlevels) + " input levels asked of an array of " +
                    std::to_string(ALevels.size()));
  // Only the first ANumlevels values are copied, and the copy can be passed where a non-const
  // float pointer is wanted.
  std::vector<float> levels(ALevels.begin(), ALevels.begin() + ANumlevels);
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetMixLevelsInput)(Handle(), levels.data(), ANumlevels));
}

void TQuelmarFMODChannelGroup::GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock)
{
  unsigned long long clock = 0, parent = 0;
  // The first clock is the group's own and the second its parent's; delays and fade points are
  // timed on the parent's.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetDSPClock)(Handle(), &clock, &parent));
  ADSPClock = clock;
  AParentClock = parent;
}

void TQuelmarFMODChannelGroup::AddFadePoint(std::uint64_t ADSPClock, float AVolume)
{
  // The volume at ADSPClock is a factor, and the engine moves in a straight line between
  // neighbouring points: 1.0 at clock 48000 and 0.0 at 96000 give 0.5 at 72000.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_AddFadePoint)(Handle(), (unsigned long long)(ADSPClock), AVolume));
}

void TQuelmarFMODChannelGroup::SetFadePointRamp(std::uint64_t ADSPClock, float AVolume)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetFadePointRamp)(Handle(), (unsigned long long)(ADSPClock), AVolume));
}

void TQuelmarFMODChannelGroup::RemoveFadePoints(std::uint64_t ADSPClock_Start, std::uint64_t ADSPClock_End)
{
  // Removes the points between the two clock values, so a planned fade can be dropped before a new
  // one is added.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_RemoveFadePoints)(Handle(), (unsigned long long)(ADSPClock_Start), (unsigned long long)(ADSPClock_End)));
}

TQuelmarFMODFadePoints TQuelmarFMODChannelGroup::GetFadePoints(std::int32_t AMaxPoints)
{
  // The engine says how many points it holds first, so the arrays it fills are never too short.
  unsigned int count = 0;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetFadePoints)(Handle(), &count, nullptr, nullptr));
  // A negative room is ruled out before the conversion to unsigned would turn it into a huge one.
  // AMaxPoints 0 is valid as long as the group has no points.
  if (AMaxPoints < 0 || count > std::uint32_t(AMaxPoints))
    throw Exception("FMOD: " + std::to_string(count) + " fade points do not fit in " +
                    std::to_string(AMaxPoints));
  TQuelmarFMODFadePoints result;
  // Sized by the room asked for: with AMaxPoints 10 and 4 points held, the last six entries are 0
  // and NumPoints says 4.
  result.Point_DSPClock.resize(std::size_t(AMaxPoints));
  result.Point_Volume.resize(std::size_t(AMaxPoints));
  std::vector<unsigned long long> clocks(static_cast<std::size_t>(AMaxPoints));
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetFadePoints)(Handle(), &count, clocks.data(), result.Point_Volume.data()));
  result.NumPoints = count;
  // The whole buffer is copied, unused zeros included; source and target have the same AMaxPoints
  // entries, so the copy stays in range.
  std::copy(clocks.begin(), clocks.end(), result.Point_DSPClock.begin());
  return result;
}

std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODChannelGroup::GetDSP(std::int32_t AIndex)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetDSP)(Handle(), AIndex, &out));
  // A unit found by its place in the chain is only borrowed, hence the false.
  return Wrap<TQuelmarFMODDSP>(out, false);
}

void TQuelmarFMODChannelGroup::AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  // The place comes before the unit here and after it in SetDSPIndex, as in the two C functions.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_AddDSP)(Handle(), AIndex, HandleOf<FMOD_DSP>(ADSP)));
}

void TQuelmarFMODChannelGroup::RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  // Takes the unit out of this group's chain without releasing it, so it can be added elsewhere.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_RemoveDSP)(Handle(), HandleOf<FMOD_DSP>(ADSP)));
}

std::int32_t TQuelmarFMODChannelGroup::GetNumDSPs()
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetNumDSPs)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannelGroup::SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex)
{
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetDSPIndex)(Handle(), HandleOf<FMOD_DSP>(ADSP), AIndex));
}

std::int32_t TQuelmarFMODChannelGroup::GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  int value = 0;
  // The place is written through the last argument and is valid until the chain is next changed.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetDSPIndex)(Handle(), HandleOf<FMOD_DSP>(ADSP), &value));
  return value;
}

// Makes AGroup a child of this group and returns the connection between the two, through which the
// mix from child to parent can be adjusted.
std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODChannelGroup::AddGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AGroup, bool APropagatedSPClock)
{
  FMOD_DSPCONNECTION* out = nullptr;
  // The bool becomes 1 or 0 and tells the engine whether to pass this group's clock on to the
  // added one.
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_AddGroup)(Handle(), HandleOf<FMOD_CHANNELGROUP>(AGroup), APropagatedSPClock ? 1 : 0, &out));
  return Wrap<TQuelmarFMODDSPConnection>(out, false);
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODChannelGroup::GetGroup(std::int32_t AIndex)
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetGroup)(Handle(), AIndex, &out));
  // Borrowed: the subgroup is released by the wrapper that created it, not by this one. Each call
  // makes a further wrapper for the handle, so compare groups by handle and not by pointer.
  return Wrap<TQuelmarFMODChannelGroup>(out, false);
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODChannelGroup::GetParentGroup()
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetParentGroup)(Handle(), &out));
  // out starts as null, so a group for which the engine names no parent passes null on to Wrap.
  return Wrap<TQuelmarFMODChannelGroup>(out, false);
}

std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODChannelGroup::GetChannel(std::int32_t AIndex)
{
  FMOD_CHANNEL* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetChannel)(Handle(), AIndex, &out));
  // The index is a momentary place in the group, so take the channel once and keep it instead of
  // asking for the same index again.
  return Wrap<TQuelmarFMODChannel>(out, false);
}
