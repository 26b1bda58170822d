// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"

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

// ---- TQuelmarFMODSound -------------------------------------------------------------------------------

TQuelmarFMODSound::~TQuelmarFMODSound()
{
  // The release's result is ignored: a destructor never raises.
  if (FHandle != nullptr && FOwnsHandle)
    ReleaseQuietly(TFMODEntry::FMOD_Sound_Release, Handle());
  // The release above runs while FBytes still exists, because members are destroyed after the
  // destructor's body. That order matters for a sound made from memory, whose data the engine may
  // read until it is released.
  FHandle = nullptr;
}

// Gives the raw engine pointer, not a wrapper, and passes no ownership to the caller.
// PlayWithChannel depends on it to find the system that has to start the sound.
void* TQuelmarFMODSound::SystemObject()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSystemObject)(Handle(), &system));
  return system;
}

// The wrapper owns the new sound and releases it with its last reference. No bytes are kept here,
// since the engine opens the file by its name.
std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromFile(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                   const std::string& AFileName, std::uint32_t AMode,
                                                                   FMOD_CREATESOUNDEXINFO* AExInfo)
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateSound)(HandleOf<FMOD_SYSTEM>(ASystem), AFileName.c_str(), AMode, AExInfo, &out));
  return Wrap<TQuelmarFMODSound>(out, true);
}

// The base of the three stream overloads; the other two reach it through StreamFromBytes. Called
// directly, it leaves FBytes empty, so nothing here extends the life of AData.
std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     const void* AData, std::uint32_t ALength,
                                                                     std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  FMOD_CREATESOUNDEXINFO info{};
  // For a sound in memory the engine takes the data's size from the create-info record, as a
  // pointer alone carries none. A record from the caller is passed on as it is and ALength is not
  // written into it, so its own length field must already be set.
  if (AExInfo == nullptr) {
    info.cbsize = 232;
    info.length = ALength;
    // Pointing at the local is enough, because the record is needed only until the create call
    // below returns.
    AExInfo = &info;
  }
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateStream)(HandleOf<FMOD_SYSTEM>(ASystem), static_cast<const char*>(AData),
                                                     AMode, AExInfo, &out));
  return Wrap<TQuelmarFMODSound>(out, true);
}

namespace {

// Creates the sound over ABytes and then ties the bytes to it. The parameter holds them during the
// create call; if that call throws, they are freed with the parameter and no sound is left
// pointing at them.
std::shared_ptr<IQuelmarFMODSound> StreamFromBytes(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                   std::shared_ptr<const std::vector<std::uint8_t>> ABytes,
                                                   std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  // The length is passed on as 32 bits. A size of 0xFFFFFFFF still fits, but 0x100000000 would be
  // cut to 0, so larger blocks are refused before the cast.
  if (ABytes->size() > 0xFFFFFFFFu)
    throw Exception("FMOD: a sound of " + std::to_string(ABytes->size()) + " bytes is too large");
  auto sound = TQuelmarFMODSound::CreateFromStream(ASystem, ABytes->data(), std::uint32_t(ABytes->size()), AMode, AExInfo);
  // The downcast holds because CreateFromStream wraps its result as TQuelmarFMODSound. Moving the
  // shared pointer does not move the vector's data, so the address the engine was given stays
  // valid.
  static_cast<TQuelmarFMODSound&>(*sound).KeepBytes(std::move(ABytes));
  return sound;
}

} // namespace

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     TMemoryStream& AStream, std::uint32_t AMode,
                                                                     FMOD_CREATESOUNDEXINFO* AExInfo)
{
  // The range from begin to begin plus Size is copied into a new vector, so later writes to the
  // stream do not reach the sound.
  const auto* begin = static_cast<const std::uint8_t*>(AStream.Memory());
  return StreamFromBytes(ASystem, std::make_shared<const std::vector<std::uint8_t>>(begin, begin + AStream.Size()),
                         AMode, AExInfo);
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     TStream& AStream, std::uint32_t AMode,
                                                                     FMOD_CREATESOUNDEXINFO* AExInfo)
{
  // Only the rest of the stream counts: size 1000 at position 200 gives 800 bytes. A position past
  // the end gives a negative number, which the next line raises to 0 so that it cannot turn into a
  // huge unsigned size.
  const std::int64_t size = AStream.Size() - AStream.Position();
  std::vector<std::uint8_t> bytes(std::size_t(std::max<std::int64_t>(size, 0)));
  AStream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
  // The filled vector is moved, not copied, into the shared block, so a large sound is held in
  // memory once.
  return StreamFromBytes(ASystem, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), AMode, AExInfo);
}

// Replaces whatever was kept before, which frees the earlier bytes if this was their last
// reference. It must therefore not be called while the engine still reads from them.
void TQuelmarFMODSound::KeepBytes(std::shared_ptr<const std::vector<std::uint8_t>> ABytes) { FBytes = std::move(ABytes); }

// The wrapper does not own the parent (false), so dropping it leaves the parent sound alive. For a
// sound that is not a subsound the engine gives a null handle, and that is what goes to Wrap.
std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::GetParent()
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSubSoundParent)(Handle(), &out));
  return Wrap<TQuelmarFMODSound>(out, false);
}

// Despite its name, AIndex goes to the engine as the time unit of the length, such as
// milliseconds, PCM samples or bytes; it does not pick a subsound.
std::uint32_t TQuelmarFMODSound::GetLength(std::uint32_t AIndex)
{
  unsigned int value = 0;
  // Two result codes besides success are let through here, unlike in the other getters. As value
  // starts at 0, a caller gets 0 when such a code comes back with no length written.
  CheckAccepting(FMODCall(FMOD_Sound_GetLength)(Handle(), &value, AIndex), {3, 30});
  return value;
}

std::string TQuelmarFMODSound::GetName()
{
  // ReadName supplies the buffer and its size; the lambda only ties the engine's call to this
  // handle and hands back its result.
  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_Sound_GetName)(Handle(), buffer, size); });
}

std::uint32_t TQuelmarFMODSound::GetMode()
{
  FMOD_MODE value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetMode)(Handle(), &value));
  return value;
}

void TQuelmarFMODSound::SetMode(std::uint32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetMode)(Handle(), AValue));
}

TQuelmarFMODSoundDefaults TQuelmarFMODSound::GetDefaults()
{
  TQuelmarFMODSoundDefaults result;
  float frequency{};
  int priority{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetDefaults)(Handle(), &frequency, &priority));
  result.Frequency = frequency;
  result.Priority = priority;
  return result;
}

// A channel takes these defaults when the sound starts to play, so a change affects later plays
// and not channels already running.
void TQuelmarFMODSound::SetDefaults(const TQuelmarFMODSoundDefaults& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetDefaults)(Handle(), AValue.Frequency, AValue.Priority));
}

TQuelmarFMOD3DMinMaxDistance TQuelmarFMODSound::Get3DMinMaxDistance()
{
  TQuelmarFMOD3DMinMaxDistance result;
  float min{};
  float max{};
  CheckFMODResult(FMODCall(FMOD_Sound_Get3DMinMaxDistance)(Handle(), &min, &max));
  result.Min = min;
  result.Max = max;
  return result;
}

void TQuelmarFMODSound::Set3DMinMaxDistance(const TQuelmarFMOD3DMinMaxDistance& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_Set3DMinMaxDistance)(Handle(), AValue.Min, AValue.Max));
}

TQuelmarFMOD3DConeSettings TQuelmarFMODSound::Get3DConeSettings()
{
  TQuelmarFMOD3DConeSettings result;
  float insideconeangle{};
  float outsideconeangle{};
  float outsidevolume{};
  CheckFMODResult(FMODCall(FMOD_Sound_Get3DConeSettings)(Handle(), &insideconeangle, &outsideconeangle, &outsidevolume));
  result.InsideConeAngle = insideconeangle;
  result.OutsideConeAngle = outsideconeangle;
  result.OutsideVolume = outsidevolume;
  return result;
}

// The three values are set together. To change one angle, start from Get3DConeSettings and keep
// the inside angle no larger than the outside one.
void TQuelmarFMODSound::Set3DConeSettings(const TQuelmarFMOD3DConeSettings& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_Set3DConeSettings)(Handle(), AValue.InsideConeAngle, AValue.OutsideConeAngle, AValue.OutsideVolume));
}

// The engine returns a pointer to its point array, and the points are copied out, so the result
// does not depend on that memory afterwards.
TQuelmarFMOD3DCustomRolloff TQuelmarFMODSound::Get3DCustomRolloff()
{
  FMOD_VECTOR* points = nullptr;
  int count = 0;
  CheckFMODResult(FMODCall(FMOD_Sound_Get3DCustomRolloff)(Handle(), &points, &count));
  TQuelmarFMOD3DCustomRolloff result;
  // A null array or a count of 0 or less becomes 0 points, which keeps NumPoints equal to the size
  // of Points and the loop off a null pointer.
  result.NumPoints = points != nullptr && count > 0 ? count : 0;
  for (int i = 0; i < result.NumPoints; ++i)
    result.Points.push_back(ToPoint3D(points[i]));
  return result;
}

// NumPoints decides how many points are used, not the size of Points. With 5 points and NumPoints
// 3 the first 3 are converted; with NumPoints 6 the method throws before it calls the engine.
void TQuelmarFMODSound::Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue)
{
  if (AValue.NumPoints <= 0) {
  // A null array with a count of 0 removes the custom curve, so the sound goes back to the
  // roll-off chosen by its mode.
  CheckFMODResult(FMODCall(FMOD_Sound_Set3DCustomRolloff)(Handle(), nullptr, 0));
    return;
  }
  if (AValue.NumPoints < 0 || std::size_t(AValue.NumPoints) > AValue.Points.size())
    throw Exception("FMOD: " + std::to_string(AValue.NumPoints) + " roll-off points asked of an array of " +
                    std::to_string(AValue.Points.size()));
  std::vector<FMOD_VECTOR> points;
  for (int i = 0; i < AValue.NumPoints; ++i)
    points.push_back(ToVector(AValue.Points[std::size_t(i)]));
  CheckFMODResult(FMODCall(FMOD_Sound_Set3DCustomRolloff)(Handle(), points.data(), AValue.NumPoints));
}

// The type and format enums are returned as plain 32-bit integers, so callers compare them with
// the engine's numeric values.
TQuelmarFMODSoundFormat TQuelmarFMODSound::GetFormat()
{
  TQuelmarFMODSoundFormat result;
  FMOD_SOUND_TYPE _type{};
  FMOD_SOUND_FORMAT format{};
  int channels{};
  int bits{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetFormat)(Handle(), &_type, &format, &channels, &bits));
  result._Type = std::int32_t(_type);
  result.Format = std::int32_t(format);
  result.Channels = channels;
  result.Bits = bits;
  return result;
}

std::int32_t TQuelmarFMODSound::GetNumSubSounds()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetNumSubSounds)(Handle(), &value));
  return value;
}

TQuelmarFMODSoundNumTags TQuelmarFMODSound::GetNumTags()
{
  TQuelmarFMODSoundNumTags result;
  int numtags{};
  int numtagsupdated{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetNumTags)(Handle(), &numtags, &numtagsupdated));
  result.NumTags = numtags;
  result.NumTagsUpdated = numtagsupdated;
  return result;
}

// Meant for polling a sound that opens in the background. If that open failed, the engine returns
// its error as the result of this call, so it surfaces through CheckFMODResult and not as a
// returned state.
TQuelmarFMODOpenState TQuelmarFMODSound::GetOpenState()
{
  TQuelmarFMODOpenState result;
  FMOD_OPENSTATE openstate{};
  unsigned int percentbuffered{};
  FMOD_BOOL starving{};
  FMOD_BOOL diskbusy{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetOpenState)(Handle(), &openstate, &percentbuffered, &starving, &diskbusy));
  result.OpenState = std::int32_t(openstate);
  result.PercentBuffered = percentbuffered;
  result.Starving = starving != 0;
  result.DiskBusy = diskbusy != 0;
  return result;
}

std::int32_t TQuelmarFMODSound::GetNumSyncPoints()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetNumSyncPoints)(Handle(), &value));
  return value;
}

std::int32_t TQuelmarFMODSound::GetLoopCount()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetLoopCount)(Handle(), &value));
  return value;
}

// Counts repeats after the first pass: 0 plays once, 1 plays twice and -1 loops without end. The
// sound's mode must have looping on for this to take effect.
void TQuelmarFMODSound::SetLoopCount(std::int32_t AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetLoopCount)(Handle(), AValue));
}

// Applies to sequenced music formats such as MOD or MIDI; for other sounds the engine reports an
// error, which goes to CheckFMODResult.
std::int32_t TQuelmarFMODSound::GetMusicNumChannels()
{
  int value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetMusicNumChannels)(Handle(), &value));
  return value;
}

void TQuelmarFMODSound::SetMusicSpeed(float AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetMusicSpeed)(Handle(), AValue));
}

float TQuelmarFMODSound::GetMusicSpeed()
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetMusicSpeed)(Handle(), &value));
  return value;
}

void TQuelmarFMODSound::SetUserData(void* AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetUserData)(Handle(), AValue));
}

void* TQuelmarFMODSound::GetUserData()
{
  void* value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetUserData)(Handle(), &value));
  return value;
}

// The subsound belongs to its parent, so the wrapper does not release it (false). It holds no
// reference to the parent either: the caller has to keep the parent alive while using it.
std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::GetSubSound(std::int32_t AIndex)
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSubSound)(Handle(), AIndex, &out));
  return Wrap<TQuelmarFMODSound>(out, false);
}

void TQuelmarFMODSound::Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  // The returned channel wrapper is dropped at once. It does not own the channel, so playback
  // continues.
  PlayWithChannel(AChannelGroup, APaused);
}

std::shared_ptr<IQuelmarFMODChannel> TQuelmarFMODSound::PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)
{
  FMOD_CHANNEL* out = nullptr;
  // Playing is a call on the system, not on the sound, so the system is looked up from the sound
  // first. Passing APaused as true lets the caller set volume or position on the channel before
  // anything is heard.
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(static_cast<FMOD_SYSTEM*>(SystemObject()), Handle(),
                                                  HandleOf<FMOD_CHANNELGROUP>(AChannelGroup), APaused ? 1 : 0, &out));
  return std::static_pointer_cast<IQuelmarFMODChannel>(Wrap<TQuelmarFMODChannel>(out, false));
}

// The engine may split the range in two when it wraps round the end of the sample data; the second
// pointer and length then describe the wrapped part. ALen1 and ALen2 are written only after the
// result check. The caller must hand the same four values to Unlock.
void TQuelmarFMODSound::Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1, std::uint32_t& ALen2)
{
  unsigned int len1 = 0, len2 = 0;
  CheckFMODResult(FMODCall(FMOD_Sound_Lock)(Handle(), AOffset, ALength, APtr1, APtr2, &len1, &len2));
  ALen1 = len1;
  ALen2 = len2;
}

void TQuelmarFMODSound::Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2)
{
  CheckFMODResult(FMODCall(FMOD_Sound_Unlock)(Handle(), APtr1, APtr2, ALen1, ALen2));
}

void TQuelmarFMODSound::GetTag(const std::string& AName, std::int32_t AIndex, FMOD_TAG* ATag)
{
  // An empty name asks for the tag by its index alone.
  CheckFMODResult(FMODCall(FMOD_Sound_GetTag)(Handle(), AName.empty() ? nullptr : AName.c_str(), AIndex, ATag));
}

std::vector<FMOD_TAG> TQuelmarFMODSound::GetAllTagsAsList()
{
  std::vector<FMOD_TAG> tags;
  // The count is read once, before the loop, so tags that a stream adds meanwhile are not picked
  // up until the next call.
  const std::int32_t count = GetNumTags().NumTags;
  for (std::int32_t i = 0; i < count; ++i) {
    FMOD_TAG tag{};
    GetTag("", i, &tag);
    // This copies the record only. The name and data pointers inside it still refer to the
    // engine's memory, so the list must not be used after the sound is released.
    tags.push_back(tag);
  }
  return tags;
}

std::uint32_t TQuelmarFMODSound::ReadData(void* ABuffer, std::uint32_t ALength)
{
  unsigned int read = 0;
  CheckFMODResult(FMODCall(FMOD_Sound_ReadData)(Handle(), ABuffer, ALength, &read));
  return read;
}

// Counts in PCM samples, while ReadData counts in bytes. For 16-bit stereo a sample is 4 bytes, so
// byte 4096 of the decoded data is reached with APCM 1024.
void TQuelmarFMODSound::SeekData(std::uint32_t APCM)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SeekData)(Handle(), APCM));
}

void TQuelmarFMODSound::SetSoundGroup(const std::shared_ptr<IQuelmarFMODSoundGroup>& ASoundGroup)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetSoundGroup)(Handle(), HandleOf<FMOD_SOUNDGROUP>(ASoundGroup)));
}

// The group exists apart from this sound, so the wrapper does not own it and dropping it leaves
// the group in place.
std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSound::GetSoundGroup()
{
  FMOD_SOUNDGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSoundGroup)(Handle(), &out));
  return Wrap<TQuelmarFMODSoundGroup>(out, false);
}

// The sync point stays the property of the sound and is returned as a bare pointer. It becomes
// invalid once DeleteSyncPoint has been called on it or the sound is released.
FMOD_SYNCPOINT* TQuelmarFMODSound::GetSyncPoint(std::int32_t AIndex)
{
  FMOD_SYNCPOINT* point = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSyncPoint)(Handle(), AIndex, &point));
  return point;
}

TQuelmarFMODSyncPointInfo TQuelmarFMODSound::GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::uint32_t AOffsetType, std::string* AName)
{
  // The sync point is named by the caller; its name comes back through a buffer of ours.
  std::array<char, 256> name{};
  unsigned int offset = 0;
  CheckFMODResult(FMODCall(FMOD_Sound_GetSyncPointInfo)(Handle(), APoint, name.data(), int(name.size()), &offset, AOffsetType));
  // AName is optional; a caller who wants just the offset passes null.
  if (AName != nullptr)
    *AName = TrimmedText(name.data(), name.size());
  // The offset is in the unit the caller asked for, and that unit is returned beside it so the
  // pair can be read on its own.
  return TQuelmarFMODSyncPointInfo{offset, AOffsetType};
}

FMOD_SYNCPOINT* TQuelmarFMODSound::AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName)
{
  FMOD_SYNCPOINT* point = nullptr;
  CheckFMODResult(FMODCall(FMOD_Sound_AddSyncPoint)(Handle(), AOffset, AOffsetType, AName.c_str(), &point));
  return point;
}

void TQuelmarFMODSound::DeleteSyncPoint(FMOD_SYNCPOINT* APoint)
{
  CheckFMODResult(FMODCall(FMOD_Sound_DeleteSyncPoint)(Handle(), APoint));
}

// The units come from the two arguments. The type fields that GetLoopPoints fills in are not read
// from AValue, so a record obtained there must be passed with the same units it was read in.
void TQuelmarFMODSound::SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetLoopPoints)(Handle(), AValue.LoopStart, ALoopStartType, AValue.LoopEnd, ALoopEndType));
}

TQuelmarFMODLoopPoints TQuelmarFMODSound::GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType)
{
  TQuelmarFMODLoopPoints result;
  unsigned int start = 0, end = 0;
  // The engine expects each position followed by its unit, while this method takes the two units
  // side by side; the start and end pairs must not be mixed.
  CheckFMODResult(FMODCall(FMOD_Sound_GetLoopPoints)(Handle(), &start, ALoopStartType, &end, ALoopEndType));
  result.LoopStart = start;
  result.LoopStartType = ALoopStartType;
  result.LoopEnd = end;
  result.LoopEndType = ALoopEndType;
  return result;
}

// AChannel counts from 0, so the last valid value is GetMusicNumChannels() - 1.
void TQuelmarFMODSound::SetMusicChannelVolume(std::int32_t AChannel, float AVolume)
{
  CheckFMODResult(FMODCall(FMOD_Sound_SetMusicChannelVolume)(Handle(), AChannel, AVolume));
}

float TQuelmarFMODSound::GetMusicChannelVolume(std::int32_t AChannel)
{
  float value{};
  CheckFMODResult(FMODCall(FMOD_Sound_GetMusicChannelVolume)(Handle(), AChannel, &value));
  return value;
}
