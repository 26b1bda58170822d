// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"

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

// ---- TQuelmarFMODChannel -----------------------------------------------------------------------------

TQuelmarFMODChannel::~TQuelmarFMODChannel()
{
  // The engine owns channels and connections: nothing to release.
  FHandle = nullptr;
}

// Returns the raw engine handle of the system the channel belongs to, not a wrapper object; the
// caller gets no ownership along with it.
void* TQuelmarFMODChannel::SystemObject()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_Channel_GetSystemObject)(Handle(), &system));
  return system;
}

// Pattern of the plain getters: a zeroed local of the C type takes the engine's answer,
// CheckFMODResult judges the call, and the local is returned after that.
std::int32_t TQuelmarFMODChannel::GetIndex()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetIndex)(Handle(), &value));
  return value;
}

bool TQuelmarFMODChannel::IsPlaying()
{
  FMOD_BOOL value = 0;
  // The results 3 and 30 are handed to CheckAccepting as acceptable. When the engine writes
  // nothing on one of them, value is still 0 and the answer is false, so a caller can poll this in
  // a loop.
  CheckAccepting(FMODCall(FMOD_Channel_IsPlaying)(Handle(), &value), {3, 30});
  return value != 0;
}

// Unlike IsPlaying this passes no accepted results, so each failure is left to CheckFMODResult.
bool TQuelmarFMODChannel::IsVirtual()
{
  FMOD_BOOL value = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_IsVirtual)(Handle(), &value));
  return value != 0;
}

bool TQuelmarFMODChannel::GetPaused()
{
  FMOD_BOOL value{};
  // Takes the same two accepted results as IsPlaying; value starts at 0, so an unanswered question
  // reads as not paused.
  CheckAccepting(FMODCall(FMOD_Channel_GetPaused)(Handle(), &value), {3, 30});
  return value != 0;
}

void TQuelmarFMODChannel::SetPaused(bool AValue)
{
  // FMOD_BOOL is an integer, so the bool goes over as exactly 1 or 0. The getters turn it back
  // with != 0, which takes each nonzero value as true.
  CheckAccepting(FMODCall(FMOD_Channel_SetPaused)(Handle(), AValue ? 1 : 0), {3, 30});
}

// AIndex is the time unit the position is counted in (an FMOD_TIMEUNIT value), not an element
// number. The same moment gives different numbers in different units: half a second is 500 in
// milliseconds but 24000 in PCM samples at 48000 Hz.
std::uint32_t TQuelmarFMODChannel::GetPosition(std::uint32_t AIndex)
{
  unsigned int value = 0;
  // With one of the accepted results and no answer from the engine the position reads as 0, which
  // can't be told from a channel at its start.
  CheckAccepting(FMODCall(FMOD_Channel_GetPosition)(Handle(), &value, AIndex), {3, 30});
  return value;
}

void TQuelmarFMODChannel::SetPosition(std::uint32_t AIndex, std::uint32_t AValue)
{
  // The C function wants the position before its unit, the reverse of this method's parameters.
  // Both are unsigned integers, so the compiler would not notice a swap.
  CheckAccepting(FMODCall(FMOD_Channel_SetPosition)(Handle(), AValue, AIndex), {3, 30});
}

float TQuelmarFMODChannel::GetVolume()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetVolume)(Handle(), &value));
  return value;
}

// The volume is linear and passed without clamping: 1.0 leaves the level as it is, 0.5 halves the
// amplitude.
void TQuelmarFMODChannel::SetVolume(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetVolume)(Handle(), AValue));
}

bool TQuelmarFMODChannel::GetVolumeRamp()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetVolumeRamp)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODChannel::SetVolumeRamp(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetVolumeRamp)(Handle(), AValue ? 1 : 0));
}

// Computed by the engine from the levels that act on the channel, so it has no setter and can
// differ from GetVolume.
float TQuelmarFMODChannel::GetAudibility()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetAudibility)(Handle(), &value));
  return value;
}

float TQuelmarFMODChannel::GetPitch()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetPitch)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetPitch(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetPitch)(Handle(), AValue));
}

bool TQuelmarFMODChannel::GetMute()
{
  FMOD_BOOL value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetMute)(Handle(), &value));
  return value != 0;
}

void TQuelmarFMODChannel::SetMute(bool AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetMute)(Handle(), AValue ? 1 : 0));
}

float TQuelmarFMODChannel::GetLowPassGain()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetLowPassGain)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetLowPassGain(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetLowPassGain)(Handle(), AValue));
}

// The mode is a set of bit flags in one unsigned number. To test one property, mask its bit
// instead of comparing the whole value.
std::uint32_t TQuelmarFMODChannel::GetMode()
{
  FMOD_MODE value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetMode)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetMode(std::uint32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetMode)(Handle(), AValue));
}

TQuelmarFMODMixMatrix TQuelmarFMODChannel::GetMixMatrix()
{
  // The channel counts first: a matrix of more than 16 levels would not fit the record.
  int out = 0, in = 0;
  // With a null matrix the engine reports just the two counts. This has to come before the real
  // read, because the engine writes out x in floats and is not told how much room there is.
  CheckFMODResult(FMODCall(FMOD_Channel_GetMixMatrix)(Handle(), nullptr, &out, &in, 0));
  // Negative counts are refused on their own, since two of them would multiply to a
  // harmless-looking positive number. 2 x 8 gives 16 and still fits; 6 x 6 gives 36 and raises
  // before a single level is written.
  if (out < 0 || in < 0 || out * in > 16)
    throw Exception("FMOD: a mix matrix of " + std::to_string(out) + "x" + std::to_string(in) +
                    " levels does not fit 16");
  TQuelmarFMODMixMatrix result;
  // The last argument 0 asks for rows packed without gaps, one row per output channel. In a 2 x 4
  // matrix the level from input 2 to output 1 is then at 1 * 4 + 2 = 6.
  CheckFMODResult(FMODCall(FMOD_Channel_GetMixMatrix)(Handle(), result.Matrix.data(), &out, &in, 0));
  result.OutChannels = out;
  result.InChannels = in;
  // Records the packed layout just used, so the result can go straight to SetMixMatrix and be read
  // back with the same row width.
  result.InChannel_Hop = 0;
  return result;
}

void TQuelmarFMODChannel::SetMixMatrix(const TQuelmarFMODMixMatrix& AValue)
{
  // The C function takes a pointer to non-const floats, which a const record can't give; the local
  // copy supplies one and keeps the caller's record out of reach.
  TQuelmarFMODMixMatrix value = AValue;
  CheckFMODResult(FMODCall(FMOD_Channel_SetMixMatrix)(Handle(), value.Matrix.data(), value.OutChannels, value.InChannels, value.InChannel_Hop));
}

std::int32_t TQuelmarFMODChannel::GetPriority()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetPriority)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetPriority(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetPriority)(Handle(), AValue));
}

float TQuelmarFMODChannel::GetFrequency()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetFrequency)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetFrequency(float AValue)
{
  // An absolute playback rate in Hz, where SetPitch is a factor: a 44100 Hz sound set to 22050
  // here plays at half speed.
  CheckFMODResult(FMODCall(FMOD_Channel_SetFrequency)(Handle(), AValue));
}

TQuelmarFMODDelay TQuelmarFMODChannel::GetDelay()
{
  TQuelmarFMODDelay result;
  // The clocks go through unsigned long long locals because std::uint64_t is a different type on
  // some platforms (unsigned long on 64-bit Linux), and a pointer to one does not convert to a
  // pointer to the other.
  unsigned long long dspclock_start{};
  unsigned long long dspclock_end{};
  FMOD_BOOL stopchannels{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetDelay)(Handle(), &dspclock_start, &dspclock_end, &stopchannels));
  result.DSPClock_Start = std::uint64_t(dspclock_start);
  result.DSPClock_End = std::uint64_t(dspclock_end);
  result.StopChannels = stopchannels != 0;
  return result;
}

void TQuelmarFMODChannel::SetDelay(const TQuelmarFMODDelay& AValue)
{
  // All three parts of the delay are set in one call. To change just one, read the record with
  // GetDelay, alter the field and pass the whole record back.
  CheckFMODResult(FMODCall(FMOD_Channel_SetDelay)(Handle(), (unsigned long long)(AValue.DSPClock_Start), (unsigned long long)(AValue.DSPClock_End), AValue.StopChannels ? 1 : 0));
}

void* TQuelmarFMODChannel::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetUserData)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetUserData(void* AValue)
{
  // The pointer is passed on as it is. Nothing here frees it or keeps what it points to alive, so
  // that stays with the caller.
  CheckFMODResult(FMODCall(FMOD_Channel_SetUserData)(Handle(), AValue));
}

TQuelmarFMOD3DAttributes TQuelmarFMODChannel::Get3DAttributes()
{
  TQuelmarFMOD3DAttributes result;
  FMOD_VECTOR pos{};
  FMOD_VECTOR velocity{};
  FMOD_VECTOR alt_pan_pos{};
  // One call fills all three vectors, so they belong to the same moment. They are converted to
  // TPoint3D only after the result was checked.
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DAttributes)(Handle(), &pos, &velocity, &alt_pan_pos));
  result.Pos = ToPoint3D(pos);
  result.Velocity = ToPoint3D(velocity);
  result.Alt_Pan_Pos = ToPoint3D(alt_pan_pos);
  return result;
}

void TQuelmarFMODChannel::Set3DAttributes(const TQuelmarFMOD3DAttributes& AValue)
{
  // The converted vectors need names because the engine takes their addresses; they last until the
  // call has returned.
  const FMOD_VECTOR pos = ToVector(AValue.Pos);
  const FMOD_VECTOR velocity = ToVector(AValue.Velocity);
  const FMOD_VECTOR alt_pan_pos = ToVector(AValue.Alt_Pan_Pos);
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DAttributes)(Handle(), &pos, &velocity, &alt_pan_pos));
}

TQuelmarFMOD3DMinMaxDistance TQuelmarFMODChannel::Get3DMinMaxDistance()
{
  TQuelmarFMOD3DMinMaxDistance result;
  float min{};
  float max{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DMinMaxDistance)(Handle(), &min, &max));
  result.Min = min;
  result.Max = max;
  return result;
}

void TQuelmarFMODChannel::Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DMinMaxDistance)(Handle(), AValue.Min, AValue.Max));
}

TQuelmarFMOD3DConeSettings TQuelmarFMODChannel::Get3DConeSettings()
{
  TQuelmarFMOD3DConeSettings result;
  float insideconeangle{};
  float outsideconeangle{};
  float outsidevolume{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DConeSettings)(Handle(), &insideconeangle, &outsideconeangle, &outsidevolume));
  result.InsideConeAngle = insideconeangle;
  result.OutsideConeAngle = outsideconeangle;
  result.OutsideVolume = outsidevolume;
  return result;
}

// The angles and the outside volume go over together and unchecked, so a caller who wants to
// change one must supply the other two as well.
void TQuelmarFMODChannel::Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DConeSettings)(Handle(), AValue.InsideConeAngle, AValue.OutsideConeAngle, AValue.OutsideVolume));
}

TPoint3D TQuelmarFMODChannel::Get3DConeOrientation()
{
  FMOD_VECTOR value{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DConeOrientation)(Handle(), &value));
  return ToPoint3D(value);
}

void TQuelmarFMODChannel::Set3DConeOrientation(const TPoint3D& AValue)
{
  const FMOD_VECTOR value = ToVector(AValue);
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DConeOrientation)(Handle(), &value));
}

TQuelmarFMOD3DCustomRolloff TQuelmarFMODChannel::Get3DCustomRolloff()
{
  // The engine hands out a pointer to its point array instead of filling a buffer, so no size has
  // to be agreed first.
  FMOD_VECTOR* points = nullptr;
  int count = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DCustomRolloff)(Handle(), &points, &count));
  TQuelmarFMOD3DCustomRolloff result;
  // A null pointer or a count of 0 or less gives an empty curve, which keeps the loop below from
  // reading through a null pointer.
  result.NumPoints = points != nullptr && count > 0 ? count : 0;
  for (int i = 0; i < result.NumPoints; ++i)
    result.Points.push_back(ToPoint3D(points[i]));
  return result;
}

void TQuelmarFMODChannel::Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue)
{
  // NumPoints may be smaller than the array, and then the first ones are used: 3 with five points
  // converts points 0 to 2. 6 with five points raises, as does a negative number, before an
  // element is read.
  if (AValue.NumPoints < 0 || std::size_t(AValue.NumPoints) > AValue.Points.size())
    throw Exception("FMOD: " + std::to_string(AValue.NumPoints) + " roll-off points asked of an array of " +
                    std::to_string(AValue.Points.size()));
  std::vector<FMOD_VECTOR> points;
  for (int i = 0; i < AValue.NumPoints; ++i)
    points.push_back(ToVector(AValue.Points[std::size_t(i)]));
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DCustomRolloff)(Handle(), points.data(), AValue.NumPoints));
}

TQuelmarFMOD3DOcclusion TQuelmarFMODChannel::Get3DOcclusion()
{
  TQuelmarFMOD3DOcclusion result;
  float directocclusion{};
  float reverbocclusion{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DOcclusion)(Handle(), &directocclusion, &reverbocclusion));
  result.DirectOcclusion = directocclusion;
  result.ReverbOcclusion = reverbocclusion;
  return result;
}

void TQuelmarFMODChannel::Set3DOcclusion(const TQuelmarFMOD3DOcclusion& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DOcclusion)(Handle(), AValue.DirectOcclusion, AValue.ReverbOcclusion));
}

float TQuelmarFMODChannel::Get3DSpread()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DSpread)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::Set3DSpread(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DSpread)(Handle(), AValue));
}

float TQuelmarFMODChannel::Get3DLevel()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DLevel)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::Set3DLevel(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DLevel)(Handle(), AValue));
}

float TQuelmarFMODChannel::Get3DDopplerLevel()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DDopplerLevel)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::Set3DDopplerLevel(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DDopplerLevel)(Handle(), AValue));
}

TQuelmarFMOD3DDistanceFilter TQuelmarFMODChannel::Get3DDistanceFilter()
{
  TQuelmarFMOD3DDistanceFilter result;
  FMOD_BOOL custom{};
  float customlevel{};
  float centerfreq{};
  // The flag comes back as an FMOD_BOOL and the two numbers as floats; the flag says whether the
  // custom level replaces the engine's own distance filtering.
  CheckFMODResult(FMODCall(FMOD_Channel_Get3DDistanceFilter)(Handle(), &custom, &customlevel, &centerfreq));
  result.Custom = custom != 0;
  result.CustomLevel = customlevel;
  result.CenterFreq = centerfreq;
  return result;
}

void TQuelmarFMODChannel::Set3DDistanceFilter(const TQuelmarFMOD3DDistanceFilter& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Channel_Set3DDistanceFilter)(Handle(), AValue.Custom ? 1 : 0, AValue.CustomLevel, AValue.CenterFreq));
}

std::int32_t TQuelmarFMODChannel::GetLoopCount()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetLoopCount)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetLoopCount(std::int32_t AValue)
{
  // The count is of repeats, not of plays: 0 plays once, 2 plays three times, -1 loops without
  // end. It takes effect only when the sound's mode allows looping.
  CheckFMODResult(FMODCall(FMOD_Channel_SetLoopCount)(Handle(), AValue));
}

// The wrapper keeps its handle after the stop, so later calls still pass it to the engine and get
// the engine's verdict on it.
void TQuelmarFMODChannel::Stop()
{
  CheckFMODResult(FMODCall(FMOD_Channel_Stop)(Handle()));
}

void TQuelmarFMODChannel::SetReverbProperties(std::int32_t AInstance, float AWet)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetReverbProperties)(Handle(), AInstance, AWet));
}

float TQuelmarFMODChannel::GetReverbProperties(std::int32_t AInstance)
{
  // AInstance selects one of the engine's reverb instances; the wet level read back is the one
  // SetReverbProperties stored for that same instance.
  float value{};
  CheckFMODResult(FMODCall(FMOD_Channel_GetReverbProperties)(Handle(), AInstance, &value));
  return value;
}

// ACallback is a plain C function pointer and gets the engine's raw channel control, not this
// wrapper. Context it needs can travel through SetUserData.
void TQuelmarFMODChannel::SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetCallback)(Handle(), ACallback));
}

void TQuelmarFMODChannel::SetPan(float APan)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetPan)(Handle(), APan));
}

void TQuelmarFMODChannel::SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue)
{
  // Eight floats of the same type in a row: the compiler can't catch two speakers swapped, so the
  // order must stay that of the C function.
  CheckFMODResult(FMODCall(FMOD_Channel_SetMixLevelsOutput)(Handle(), AValue.FrontLeft, AValue.FrontRight, AValue.Center, AValue.LFE, AValue.SurroundLeft, AValue.SurroundRight, AValue.BackLeft, AValue.BackRight));
}

void TQuelmarFMODChannel::SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels)
{
  // Checked before the iterator arithmetic below, which would leave the array for a negative or
  // too large count. With eight levels, 2 uses the first two and 9 raises.
  if (ANumlevels < 0 || std::size_t(ANumlevels) > ALevels.size())
    throw Exception("FMOD: " + std::to_string(ANumlevels) + " input levels asked of an array of " +
                    std::to_string(ALevels.size()));
  // A copy of just the levels asked for; it also gives the C function the non-const pointer it
  // takes.
  std::vector<float> levels(ALevels.begin(), ALevels.begin() + ANumlevels);
  CheckFMODResult(FMODCall(FMOD_Channel_SetMixLevelsInput)(Handle(), levels.data(), ANumlevels));
}

void TQuelmarFMODChannel::GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock)
{
  unsigned long long clock = 0, parent = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_GetDSPClock)(Handle(), &clock, &parent));
  // The caller's variables are written after the check, so a call that raises leaves both as they
  // were.
  ADSPClock = clock;
  AParentClock = parent;
}

void TQuelmarFMODChannel::AddFadePoint(std::uint64_t ADSPClock, float AVolume)
{
  // ADSPClock is an absolute time in output samples, on the parent clock from GetDSPClock. At
  // 48000 Hz a point half a second ahead is that clock + 24000.
  CheckFMODResult(FMODCall(FMOD_Channel_AddFadePoint)(Handle(), (unsigned long long)(ADSPClock), AVolume));
}

void TQuelmarFMODChannel::SetFadePointRamp(std::uint64_t ADSPClock, float AVolume)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetFadePointRamp)(Handle(), (unsigned long long)(ADSPClock), AVolume));
}

void TQuelmarFMODChannel::RemoveFadePoints(std::uint64_t ADSPClock_Start, std::uint64_t ADSPClock_End)
{
  CheckFMODResult(FMODCall(FMOD_Channel_RemoveFadePoints)(Handle(), (unsigned long long)(ADSPClock_Start), (unsigned long long)(ADSPClock_End)));
}

TQuelmarFMODFadePoints TQuelmarFMODChannel::GetFadePoints(std::int32_t AMaxPoints)
{
  // The engine says how many points it holds first, so the arrays it fills are never too short.
  unsigned int count = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_GetFadePoints)(Handle(), &count, nullptr, nullptr));
  // The negative test must come first: -1 converted to an unsigned 32-bit number is 4294967295,
  // which no count would exceed. With room for 8, a count of 8 passes and 9 raises.
  if (AMaxPoints < 0 || count > std::uint32_t(AMaxPoints))
    throw Exception("FMOD: " + std::to_string(count) + " fade points do not fit in " +
                    std::to_string(AMaxPoints));
  TQuelmarFMODFadePoints result;
  // Both arrays get AMaxPoints entries, not count. With room for 8 and 3 points held, entries 3 to
  // 7 stay 0, so readers must go by NumPoints and not by the array size.
  result.Point_DSPClock.resize(std::size_t(AMaxPoints));
  result.Point_Volume.resize(std::size_t(AMaxPoints));
  // The volumes are written straight into the result, but the clocks need a buffer of the C type
  // first and are copied over afterwards.
  std::vector<unsigned long long> clocks(static_cast<std::size_t>(AMaxPoints));
  CheckFMODResult(FMODCall(FMOD_Channel_GetFadePoints)(Handle(), &count, clocks.data(), result.Point_Volume.data()));
  // count is taken from the second call, the one that filled the arrays.
  result.NumPoints = count;
  std::copy(clocks.begin(), clocks.end(), result.Point_DSPClock.begin());
  return result;
}

std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODChannel::GetDSP(std::int32_t AIndex)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Channel_GetDSP)(Handle(), AIndex, &out));
  // The false marks the wrapper as not owning the handle: the unit belongs to whoever created it
  // and must outlive this wrapper's use.
  return Wrap<TQuelmarFMODDSP>(out, false);
}

void TQuelmarFMODChannel::AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  // AIndex is the place in the channel's DSP chain, where 0 is the head, the end nearest the
  // output. Adding a unit shifts the places of others, so an index read earlier may no longer
  // hold.
  CheckFMODResult(FMODCall(FMOD_Channel_AddDSP)(Handle(), AIndex, HandleOf<FMOD_DSP>(ADSP)));
}

void TQuelmarFMODChannel::RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  CheckFMODResult(FMODCall(FMOD_Channel_RemoveDSP)(Handle(), HandleOf<FMOD_DSP>(ADSP)));
}

std::int32_t TQuelmarFMODChannel::GetNumDSPs()
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_GetNumDSPs)(Handle(), &value));
  return value;
}

void TQuelmarFMODChannel::SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex)
{
  // The C function takes the unit before the place, the other way round than AddDSP does.
  CheckFMODResult(FMODCall(FMOD_Channel_SetDSPIndex)(Handle(), HandleOf<FMOD_DSP>(ADSP), AIndex));
}

std::int32_t TQuelmarFMODChannel::GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)
{
  int value = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_GetDSPIndex)(Handle(), HandleOf<FMOD_DSP>(ADSP), &value));
  return value;
}

void TQuelmarFMODChannel::SetChannelGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup)
{
  CheckFMODResult(FMODCall(FMOD_Channel_SetChannelGroup)(Handle(), HandleOf<FMOD_CHANNELGROUP>(AChannelGroup)));
}

std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODChannel::GetChannelGroup()
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Channel_GetChannelGroup)(Handle(), &out));
  // Not owned, so dropping the returned wrapper does not release a group that other channels may
  // be playing in.
  return Wrap<TQuelmarFMODChannelGroup>(out, false);
}

void TQuelmarFMODChannel::SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue)
{
  // The units come from the two arguments; the unit fields in AValue are not read. A record from
  // GetLoopPoints should therefore be passed with the units it was read in.
  CheckFMODResult(FMODCall(FMOD_Channel_SetLoopPoints)(Handle(), AValue.LoopStart, ALoopStartType, AValue.LoopEnd, ALoopEndType));
}

TQuelmarFMODLoopPoints TQuelmarFMODChannel::GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType)
{
  TQuelmarFMODLoopPoints result;
  unsigned int start = 0, end = 0;
  // Each end has a unit of its own, so the start can be read in milliseconds and the end in PCM
  // samples by the same call.
  CheckFMODResult(FMODCall(FMOD_Channel_GetLoopPoints)(Handle(), &start, ALoopStartType, &end, ALoopEndType));
  result.LoopStart = start;
  // The units asked for are stored beside the numbers, which mean nothing without them.
  result.LoopStartType = ALoopStartType;
  result.LoopEnd = end;
  result.LoopEndType = ALoopEndType;
  return result;
}

std::shared_ptr<IQuelmarFMODInterface> TQuelmarFMODChannel::GetCurrentSound()
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Channel_GetCurrentSound)(Handle(), &out));
  // out is still null when the engine names no sound, and Wrap then gets that null. The sound
  // itself is not owned by the wrapper.
  return Wrap<TQuelmarFMODSound>(out, false);
}
