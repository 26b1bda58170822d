// The engine's C entry points with a signature (see Quelmar.Audio.FMOD.Lib.Functions.h): they check
// their handles, take the system's lock where the mixer reads what they change, and answer the
// engine's result codes.
#include <cstring>

#include "AudioEngine.h"

// Turns flat C calls into calls on TSystem and into reads and writes of its voices, sounds and
// groups. Most handles are the object's own address under an opaque type, looked up among the live
// objects before being followed; a channel handle goes through ResolveChannel instead, which
// yields a voice with the system's lock held. A change that may make something heard keeps one
// order: change under the lock, let it go, then call TSystem::WakeOutput, since the outputs take
// that lock themselves when they look at the voices or mix. Stopping and volume changes wake
// nothing: an output comes to rest by itself once a mix reports silence.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qvaudio;

namespace {

// The version this engine reports: the interface's own.
constexpr std::uint32_t kVersion = FMOD_VERSION;

// Looks the address up before anything reads through it, so a released handle gives nullptr and
// not a read of freed memory. A null handle gives nullptr too, whatever the table answers.
TSystem* SystemOf(FMOD_SYSTEM* system)
{
  auto* s = reinterpret_cast<TSystem*>(system);
  return IsLiveObject(s) ? s : nullptr;
}

// The counterpart of SystemOf for sounds. Callers follow Owner and Data without further checks, so
// they rely on this lookup having come first.
TSound* SoundOf(FMOD_SOUND* sound)
{
  auto* s = reinterpret_cast<TSound*>(sound);
  return IsLiveObject(s) ? s : nullptr;
}

// The counterpart of SystemOf for channel groups. It compares addresses and does not look at the
// owner, so an entry that also takes a system or a second group has to compare the owners itself.
TChannelGroup* GroupOf(FMOD_CHANNELGROUP* group)
{
  auto* g = reinterpret_cast<TChannelGroup*>(group);
  return IsLiveObject(g) ? g : nullptr;
}

// Copies text into a caller's buffer of size bytes, cut to fit and always terminated.
FMOD_RESULT CopyName(const std::string& text, char* target, int size)
{
  // A size of 0 or less has to be refused before the subtraction below: std::size_t(0) - 1 wraps
  // to the largest value, and the copy would run past the buffer.
  if (target == nullptr || size <= 0)
    return FMOD_ERR_INVALID_PARAM;
  // One byte is kept for the terminator. "Effects" (7 characters) into 4 bytes gives n = 3 and
  // "Eff"; into 8 bytes, n = 7 and the whole name.
  const std::size_t n = std::min(text.size(), std::size_t(size) - 1);
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
  // When the name was cut, the caller gets the error code and a usable, terminated beginning of
  // the name as well.
  return n < text.size() ? FMOD_ERR_TRUNCATED : FMOD_OK;
}

// A change to the channel may make it heard: the output wakes once the channel's lock is let go.
FMOD_RESULT WakeAfter(TVoiceRef& ref)
{
  // The lock has to go first: waking looks at the voices under the system's lock, and std::mutex
  // cannot be taken twice by one thread. After the unlock the voice may end or be started again at
  // any moment, so nothing here touches ref.Voice any more.
  TSystem* system = ref.System;
  ref.Guard.unlock();
  system->WakeOutput();
  return FMOD_OK;
}

// Converts a count of source frames to the unit asked for. The count is a double because a playing
// position can lie between two frames; the casts drop the fraction. With 66150 frames at 44100 Hz
// in 16-bit stereo: 66150 * 1000 / 44100 = 1500 ms, 66150 PCM frames, or 66150 * 2 * 2 = 264600
// bytes.
std::uint32_t ToUnit(double frames, int sampleRate, int channels, int bits, FMOD_TIMEUNIT unit, bool& ok)
{
  ok = true;
  switch (unit) {
  case FMOD_TIMEUNIT_MS:
    return std::uint32_t(frames * 1000.0 / sampleRate);
  case FMOD_TIMEUNIT_PCM:
    return std::uint32_t(frames);
  case FMOD_TIMEUNIT_PCMBYTES:
    // A sound with no known sample width (bits 0) is counted as 2 bytes a sample; 24 bits give 3.
    return std::uint32_t(frames * channels * (bits > 0 ? bits / 8 : 2));
  default:
    // The 0 returned here is no measurement: callers have to look at ok before they use the value.
    ok = false;
    return 0;
  }
}

} // namespace

// ---- Debug ----------------------------------------------------------------------------------------------

QV_EXPORT FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode, FMOD_DEBUG_CALLBACK,
                                            const char* filename)
{
#ifdef QV_FMOD_LOGGING_BUILD
  // File output is the one mode the logging build offers; the callback parameter is left unnamed
  // because nothing calls it.
  if (mode != FMOD_DEBUG_MODE_FILE)
    return FMOD_ERR_UNSUPPORTED;
  // The log has to be open before the Log call below, which otherwise has no file to write its
  // line to.
  const FMOD_RESULT result = OpenLog(filename);
  if (result == FMOD_OK)
    Log("FMOD_Debug_Initialize", "flags " + std::to_string(flags) + ", log " + filename);
  return result;
#else
  // Only the logging build writes a log, as with the engine this stands in for.
  (void)flags, (void)mode, (void)filename;
  return FMOD_ERR_UNSUPPORTED;
#endif
}

// ---- System ---------------------------------------------------------------------------------------------

// Not an entry of the vendor's library: the host's clock (100-ns ticks), which the outputs without
// a device then follow, so that the time of the sounds is the host's. nullptr gives the monotonic
// clock back.
QV_EXPORT void QV_FMOD_SetClock(std::int64_t (*clock)())
{
  // One clock serves every system in the process. An output without a device takes its starting
  // time from the clock when it is made, so a clock replaced later appears to it as a jump; a jump
  // forward of more than two seconds is skipped and not mixed.
  SetClock(clock);
}

// The new system belongs to the caller, who gives it back through FMOD_System_Release. It is not
// initialized yet: the output type can still be chosen, and FMOD_System_Update refuses to run.
QV_EXPORT FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system)
{
  if (system == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *system = reinterpret_cast<FMOD_SYSTEM*>(new TSystem());
  Log("System::create", "");
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // The system owns its voices, sounds, channel groups and sound groups through unique_ptr and
  // holds both master groups by value, so they all go with it. Handles to them must not be used
  // afterwards.
  delete s;
  Log("System::release", "");
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_SetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE output)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // The output type is a choice to make before FMOD_System_Init; on an initialized system it is
  // refused and the stored type stays as it was.
  if (s->Initialized)
    return FMOD_ERR_INITIALIZED;
  // FMOD_OUTPUTTYPE_MAX is the end of the range and not a type itself, hence >= on that side.
  if (output < FMOD_OUTPUTTYPE_AUTODETECT || output >= FMOD_OUTPUTTYPE_MAX)
    return FMOD_ERR_INVALID_PARAM;
  s->OutputType = output;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE* output)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (output == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *output = s->OutputType;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, std::uint32_t* version)
{
  // The version is the same for every system; the handle is looked up just so that a dead one is
  // refused as in the other entries.
  if (SystemOf(system) == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (version == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *version = kVersion;
  return FMOD_OK;
}

// The init flags and the extra driver data are accepted and ignored; maxchannels alone reaches
// TSystem::Init.
QV_EXPORT FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS, void*)
{
  TSystem* s = SystemOf(system);
  return s != nullptr ? s->Init(maxchannels) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system)
{
  TSystem* s = SystemOf(system);
  return s != nullptr ? s->Close() : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Output is followed below without a null check, so Initialized must not be true while there is
  // no output.
  if (!s->Initialized)
    return FMOD_ERR_UNINITIALIZED;
  // This advances sound time just for the no-sound output that is not in real time, by one block
  // of 1024 frames, about 21.3 ms at 48000 Hz. The device output and the real-time one mix on
  // threads of their own, and their Update does nothing.
  s->Output->Update();
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetSoftwareFormat(FMOD_SYSTEM* system, int* samplerate,
                                                    FMOD_SPEAKERMODE* speakermode, int* numrawspeakers)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Each of the three results is optional. The last two are constants because TSystem::Mix writes
  // interleaved stereo whatever the device or the sounds are.
  if (samplerate != nullptr)
    *samplerate = s->Rate;
  if (speakermode != nullptr)
    *speakermode = FMOD_SPEAKERMODE_STEREO;
  if (numrawspeakers != nullptr)
    *numrawspeakers = 2;
  return FMOD_OK;
}

namespace {

// The common path of FMOD_System_CreateSound and FMOD_System_CreateStream. The caller's pointer is
// cleared before the system is checked, so a refused system leaves null there and not an old
// handle. No output is woken, since a new sound is not heard until it is played.
FMOD_RESULT CreateSoundOf(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                          FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound)
{
  if (sound == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *sound = nullptr;
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  TSound* created = nullptr;
  const FMOD_RESULT result = s->CreateSound(name_or_data, mode, exinfo, created);
  *sound = reinterpret_cast<FMOD_SOUND*>(created);
  return result;
}

} // namespace

QV_EXPORT FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                              FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound)
{
  return CreateSoundOf(system, name_or_data, mode, exinfo, sound);
}

QV_EXPORT FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                               FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound)
{
  // The added mode flag is the whole difference from FMOD_System_CreateSound. Either way a voice
  // decodes from the encoded bytes while it plays.
  return CreateSoundOf(system, name_or_data, mode | FMOD_CREATESTREAM, exinfo, sound);
}

QV_EXPORT FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name,
                                                     FMOD_CHANNELGROUP** channelgroup)
{
  if (channelgroup == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *channelgroup = nullptr;
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Stays null unless CreateGroup sets it, so the caller's handle is written from a defined value
  // on failure too.
  TChannelGroup* group = nullptr;
  const FMOD_RESULT result = s->CreateGroup(name, group);
  *channelgroup = reinterpret_cast<FMOD_CHANNELGROUP*>(group);
  return result;
}

QV_EXPORT FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_SOUND* sound, FMOD_CHANNELGROUP* channelgroup,
                                            FMOD_BOOL paused, FMOD_CHANNEL** channel)
{
  TSystem* s = SystemOf(system);
  TSound* played = SoundOf(sound);
  // A sound plays only in the system that created it: voices, groups and the lock that guards them
  // belong to one system.
  if (s == nullptr || played == nullptr || played->Owner != s)
    return FMOD_ERR_INVALID_HANDLE;
  TChannelGroup* group = nullptr;
  // No group is a valid request and goes to Play as nullptr, while a group that is dead or of
  // another system is refused before a voice is taken.
  if (channelgroup != nullptr) {
    group = GroupOf(channelgroup);
    if (group == nullptr || group->Owner != s)
      return FMOD_ERR_INVALID_HANDLE;
  }
  const FMOD_RESULT result = s->Play(played, group, paused != 0, channel);
  // Done for a channel started paused as well: the outputs check for themselves whether anything
  // is audible and stay at rest if not.
  if (result == FMOD_OK)
    s->WakeOutput();
  return result;
}

// Gives the handle of a voice by its place in the pool, the reverse of FMOD_Channel_GetIndex.
// Whether the voice is playing is not checked, so success here does not mean that the handle will
// resolve.
QV_EXPORT FMOD_RESULT FMOD_System_GetChannel(FMOD_SYSTEM* system, int channelid, FMOD_CHANNEL** channel)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (channel == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // Held until the handle is made, because HandleOf reads the voice and another thread could start
  // it again meanwhile.
  std::lock_guard guard(s->Lock);
  // With a pool of 32 voices the valid ids are 0 to 31.
  if (channelid < 0 || channelid >= int(s->Voices.size()))
    return FMOD_ERR_INVALID_PARAM;
  *channel = s->HandleOf(*s->Voices[std::size_t(channelid)]);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** channelgroup)
{
  // The master group is a member of the system and not an entry of TSystem::Groups, so this
  // pointer stays the same for the system's whole life and FMOD_ChannelGroup_GetNumGroups does not
  // count it.
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (channelgroup == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *channelgroup = reinterpret_cast<FMOD_CHANNELGROUP*>(&s->Master);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels, int* realchannels)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Has to come before the count: in real time without a device, a sound that should have ended by
  // now still counts as playing until the frames due are mixed. Before initialization there may be
  // no output to ask.
  if (s->Output)
    s->Output->CatchUp();
  // One count answers both questions; this engine makes no difference between playing channels and
  // real ones.
  const int count = s->CountPlaying(nullptr);
  if (channels != nullptr)
    *channels = count;
  if (realchannels != nullptr)
    *realchannels = count;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_SetUserData(FMOD_SYSTEM* system, void* userdata)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // The pointer is stored as given and not followed here; what it points to stays the caller's to
  // keep alive and free.
  s->UserData = userdata;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetUserData(FMOD_SYSTEM* system, void** userdata)
{
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (userdata == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *userdata = s->UserData;
  return FMOD_OK;
}

// ---- Sound ----------------------------------------------------------------------------------------------

QV_EXPORT FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound)
{
  TSound* s = SoundOf(sound);
  // Owner is read from the sound itself, so it may be followed only after the lookup has found the
  // sound live.
  return s != nullptr ? s->Owner->ReleaseSound(s) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetSystemObject(FMOD_SOUND* sound, FMOD_SYSTEM** system)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (system == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *system = reinterpret_cast<FMOD_SYSTEM*>(s->Owner);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetName(FMOD_SOUND* sound, char* name, int namelen)
{
  TSound* s = SoundOf(sound);
  return s != nullptr ? CopyName(s->Data->Name, name, namelen) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, std::uint32_t* length, FMOD_TIMEUNIT lengthtype)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (length == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // Data points to const sound data, so its fields are read here without the system's lock, unlike
  // Mode and LoopCount below.
  const TSoundData& d = *s->Data;
  bool ok;
  *length = ToUnit(double(d.Frames), d.SampleRate, d.Channels, d.Bits, lengthtype, ok);
  // With an unknown unit, *length has already been set to 0 when the error is returned. For a
  // known one, 441000 frames at 44100 Hz give 10000 ms.
  return ok ? FMOD_OK : FMOD_ERR_FORMAT;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetFormat(FMOD_SOUND* sound, FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format,
                                           int* channels, int* bits)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  const TSoundData& d = *s->Data;
  // Each result is optional; a caller passes null for what it does not need.
  if (type != nullptr)
    *type = d.Type;
  if (format != nullptr)
    *format = d.Format;
  if (channels != nullptr)
    *channels = d.Channels;
  if (bits != nullptr)
    *bits = d.Bits;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, int* priority)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (frequency != nullptr)
    *frequency = float(s->Data->SampleRate);
  // A fixed answer: TSound stores no priority. The frequency above is the sound's own rate, not
  // the rate of the mix.
  if (priority != nullptr)
    *priority = 128;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  std::lock_guard guard(s->Owner->Lock);
  // Replaces the whole mode and merges no bits, so a caller that wants to change one flag has to
  // read the mode first.
  s->Mode = mode;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetMode(FMOD_SOUND* sound, FMOD_MODE* mode)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (mode == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(s->Owner->Lock);
  *mode = s->Mode;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  std::lock_guard guard(s->Owner->Lock);
  // Stored without a range check; -1 is the value a sound starts with. A voice counts its loops in
  // its own LoopsLeft, which this does not touch.
  s->LoopCount = loopcount;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetLoopCount(FMOD_SOUND* sound, int* loopcount)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (loopcount == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(s->Owner->Lock);
  *loopcount = s->LoopCount;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_SetUserData(FMOD_SOUND* sound, void* userdata)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  s->UserData = userdata;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetUserData(FMOD_SOUND* sound, void** userdata)
{
  TSound* s = SoundOf(sound);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (userdata == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *userdata = s->UserData;
  return FMOD_OK;
}

// ---- Channel --------------------------------------------------------------------------------------------
// A handle whose voice ended answers "invalid handle", one whose voice plays another sound "channel
// stolen"; outputs are left as they are then.

QV_EXPORT FMOD_RESULT FMOD_Channel_GetSystemObject(FMOD_CHANNEL* channel, FMOD_SYSTEM** system)
{
  // In every channel entry, ref keeps the system's lock from a successful ResolveChannel until it
  // goes out of scope. Nothing in between may take that lock again or call something that does.
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // The handle was checked first, so a stale channel with a null result pointer reports the
  // handle's error.
  if (system == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *system = reinterpret_cast<FMOD_SYSTEM*>(ref.System);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // Under the lock the mixer sees the voice either playing or fully stopped, not half taken down.
  // No output is woken: with less to hear, it finds out by its next mix.
  ref.Voice->Active = false;
  // The decoder reads through a plain pointer into the bytes that Data keeps alive. It has to be
  // closed before Data is let go, which may free those bytes.
  ref.Voice->Decoder.Close();
  ref.Voice->Data.reset();
  // Sound and Group are plain pointers that do not keep their objects alive, so an idle voice must
  // not hold on to them.
  ref.Voice->Sound = nullptr;
  ref.Voice->Group = nullptr;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // Sets the channel's own flag; a paused group above it keeps the channel silent even when this
  // is cleared.
  ref.Voice->Paused = paused != 0;
  // Pausing takes this way too, which is harmless: the outputs look at what is audible before they
  // start again.
  return WakeAfter(ref);
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // Reports the channel's own flag, so a channel that is silent just because its group is paused
  // reads 0.
  if (paused == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *paused = ref.Voice->Paused ? 1 : 0;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume)
{
  // A NaN is the one value not equal to itself. The test comes before the handle's, so NaN on a
  // stale channel reports the float error. Other values are stored as they are, with no limit
  // applied here.
  if (!(volume == volume)) // NaN
    return FMOD_ERR_INVALID_FLOAT;
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // No wake is needed, since whether a channel counts as audible depends on pauses and not on
  // volume.
  ref.Voice->Volume = volume;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  if (volume == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *volume = ref.Voice->Volume;
  return FMOD_OK;
}

// Resolving the handle is itself the answer. A channel that ended gives an error code and leaves
// *isplaying alone, so 0 is never written, and a paused channel still reads 1.
QV_EXPORT FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying)
{
  if (isplaying == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  *isplaying = 1;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, std::uint32_t position, FMOD_TIMEUNIT postype)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  TVoice& voice = *ref.Voice;
  const TSoundData& d = *voice.Data;
  std::int64_t frame;
  switch (postype) {
  case FMOD_TIMEUNIT_MS:
    // Widened to 64 bits before multiplying: 100000 ms at 48000 Hz makes 4800000000, more than 32
    // bits hold. 1500 ms at 44100 Hz gives frame 66150.
    frame = std::int64_t(position) * d.SampleRate / 1000;
    break;
  case FMOD_TIMEUNIT_PCM:
    frame = position;
    break;
  // Byte positions are refused here, although FMOD_Channel_GetPosition can report them.
  default:
    return FMOD_ERR_FORMAT;
  }
  // The frame just past the last one is allowed and means the end. A sound whose length is not
  // known (Frames 0) skips the test and leaves the decision to the decoder.
  if (d.Frames > 0 && frame > d.Frames)
    return FMOD_ERR_INVALID_POSITION;
  // The decoder moves before any field changes, so a failed seek leaves the voice's position and
  // buffer fields as they were.
  if (!voice.Decoder.Seek(frame))
    return FMOD_ERR_FILE_COULDNOTSEEK;
  // These four fields move together with the decoder. The buffer holds frames of the old place, so
  // it becomes an empty window that starts at the new frame, and the next mix has to decode from
  // there.
  voice.Position = double(frame);
  voice.BufferStart = frame;
  voice.BufferFrames = 0;
  // A voice whose decoder had reached the end has frames to read again after a seek back; left
  // set, the flag would say there are none.
  voice.DecoderEnded = false;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, std::uint32_t* position, FMOD_TIMEUNIT postype)
{
  if (position == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  const TSoundData& d = *ref.Voice->Data;
  bool ok;
  // Kept in a local so that an unknown unit leaves *position untouched, unlike
  // FMOD_Sound_GetLength, which writes 0. Position counts frames of the source, so the sound's own
  // rate converts it, not the mix's.
  const std::uint32_t value = ToUnit(ref.Voice->Position, d.SampleRate, d.Channels, d.Bits, postype, ok);
  if (!ok)
    return FMOD_ERR_FORMAT;
  *position = value;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetCurrentSound(FMOD_CHANNEL* channel, FMOD_SOUND** sound)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  if (sound == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *sound = reinterpret_cast<FMOD_SOUND*>(ref.Voice->Sound);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetIndex(FMOD_CHANNEL* channel, int* index)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  if (index == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // A voice does not store its place in the pool, so it is found by address. The pool holds each
  // voice once, so at most one index matches.
  for (std::size_t i = 0; i < ref.System->Voices.size(); ++i)
    if (ref.System->Voices[i].get() == ref.Voice)
      *index = int(i);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* channelgroup)
{
  // The group is checked before the channel's lock is taken (the live-object table comes first).
  TChannelGroup* group = channelgroup != nullptr ? GroupOf(channelgroup) : nullptr;
  // Tells a refused handle from no handle: null is a valid request and puts the channel in the
  // master group, while a dead group is an error.
  if (channelgroup != nullptr && group == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  // Compared once the channel is resolved, since only then is its system known. A group of another
  // system is guarded by that system's lock, not by the one held here.
  if (group != nullptr && group->Owner != ref.System)
    return FMOD_ERR_INVALID_PARAM;
  ref.Voice->Group = group != nullptr ? group : &ref.System->Master;
  // The channel may have left a paused group for one that is not paused.
  return WakeAfter(ref);
}

QV_EXPORT FMOD_RESULT FMOD_Channel_GetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP** channelgroup)
{
  TVoiceRef ref;
  if (FMOD_RESULT r = ResolveChannel(channel, ref); r != FMOD_OK)
    return r;
  if (channelgroup == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *channelgroup = reinterpret_cast<FMOD_CHANNELGROUP*>(ref.Voice->Group);
  return FMOD_OK;
}

// ---- Channel group --------------------------------------------------------------------------------------

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* channelgroup)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Its channels move to its parent, which may not be paused.
  TSystem* system = g->Owner;
  // The group may be gone once this succeeds, which is why its owner was read beforehand and g is
  // not used below.
  const FMOD_RESULT result = system->ReleaseGroup(g);
  if (result == FMOD_OK)
    system->WakeOutput();
  return result;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetSystemObject(FMOD_CHANNELGROUP* channelgroup, FMOD_SYSTEM** system)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (system == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *system = reinterpret_cast<FMOD_SYSTEM*>(g->Owner);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* channelgroup)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // As with FMOD_Channel_Stop, nothing is woken.
  g->Owner->StopGroup(g);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL paused)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  {
    // The block ends the lock before WakeOutput, which must be called without it.
    std::lock_guard guard(g->Owner->Lock);
    // Just this group's flag changes. Channels in groups below fall silent through
    // EffectivePaused, which takes every parent into account, and their own flags stay as they
    // were.
    g->Paused = paused != 0;
  }
  g->Owner->WakeOutput();
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetPaused(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL* paused)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (paused == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // The group's own flag, not EffectivePaused: a group under a paused parent can read 0 here.
  std::lock_guard guard(g->Owner->Lock);
  *paused = g->Paused ? 1 : 0;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* channelgroup, float volume)
{
  if (!(volume == volume))
    return FMOD_ERR_INVALID_FLOAT;
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  std::lock_guard guard(g->Owner->Lock);
  // The group's own factor; the mix combines it with every parent's through EffectiveVolume, so
  // the volumes of its channels are not rewritten.
  g->Volume = volume;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetVolume(FMOD_CHANNELGROUP* channelgroup, float* volume)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (volume == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(g->Owner->Lock);
  *volume = g->Volume;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_IsPlaying(FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL* isplaying)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Unlike FMOD_Channel_IsPlaying, this entry does write 0 when nothing plays, because a group
  // outlives its channels.
  if (isplaying == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *isplaying = g->Owner->CountPlaying(g) > 0 ? 1 : 0;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetName(FMOD_CHANNELGROUP* channelgroup, char* name, int namelen)
{
  TChannelGroup* g = GroupOf(channelgroup);
  return g != nullptr ? CopyName(g->Name, name, namelen) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetNumChannels(FMOD_CHANNELGROUP* channelgroup, int* numchannels)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (numchannels == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(g->Owner->Lock);
  int count = 0;
  // Counts channels placed directly in this group; those in groups below it are not included.
  // Paused channels count, as they are still active.
  for (const auto& voice : g->Owner->Voices)
    count += voice->Active && voice->Group == g ? 1 : 0;
  *numchannels = count;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetChannel(FMOD_CHANNELGROUP* channelgroup, int index, FMOD_CHANNEL** channel)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (channel == nullptr || index < 0)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(g->Owner->Lock);
  // Counts the matching voices passed so far; the && lets it grow on a match alone. If voices 0, 3
  // and 5 are in the group, index 1 gives voice 3. The order is the pool's, not that of starting,
  // and an index can mean another channel once one of them ends.
  int n = 0;
  for (const auto& voice : g->Owner->Voices)
    if (voice->Active && voice->Group == g && n++ == index) {
      *channel = g->Owner->HandleOf(*voice);
      return FMOD_OK;
    }
  // Reached when the index is at or past the number of direct channels, which includes a group
  // with none.
  return FMOD_ERR_INVALID_PARAM;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetParentGroup(FMOD_CHANNELGROUP* channelgroup, FMOD_CHANNELGROUP** group)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (group == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // A group without a parent gives null together with FMOD_OK, so callers that walk upwards stop
  // on null and not on an error.
  std::lock_guard guard(g->Owner->Lock);
  *group = reinterpret_cast<FMOD_CHANNELGROUP*>(g->Parent);
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* channelgroup, FMOD_CHANNELGROUP* group,
                                                 FMOD_BOOL, FMOD_DSPCONNECTION** connection)
{
  TChannelGroup* parent = GroupOf(channelgroup);
  TChannelGroup* child = GroupOf(group);
  // Both groups must be live before their owners are compared; two systems share neither lock nor
  // voices, so groups of different systems cannot be joined.
  if (parent == nullptr || child == nullptr || parent->Owner != child->Owner)
    return FMOD_ERR_INVALID_HANDLE;
  // EffectiveVolume and EffectivePaused take in every parent up the chain, and a cycle would leave
  // that chain without an end.
  if (child->IsMaster || child->Contains(parent))
    return FMOD_ERR_INVALID_PARAM; // the master group, or a cycle
  if (connection != nullptr)
    *connection = nullptr; // this engine has no DSP graph to connect
  {
    std::lock_guard guard(parent->Owner->Lock);
    // Moving a group is this one pointer: it leaves its former parent at once, and the system goes
    // on owning it through TSystem::Groups.
    child->Parent = parent;
  }
  parent->Owner->WakeOutput(); // the new parent may not be paused
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetNumGroups(FMOD_CHANNELGROUP* channelgroup, int* numgroups)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (numgroups == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(g->Owner->Lock);
  int count = 0;
  // The system keeps its groups in one flat list and a parent does not know its children, so they
  // are found by their Parent. Groups further down are not counted.
  for (const auto& child : g->Owner->Groups)
    count += child->Parent == g ? 1 : 0;
  *numgroups = count;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetGroup(FMOD_CHANNELGROUP* channelgroup, int index, FMOD_CHANNELGROUP** group)
{
  TChannelGroup* g = GroupOf(channelgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (group == nullptr || index < 0)
    return FMOD_ERR_INVALID_PARAM;
  std::lock_guard guard(g->Owner->Lock);
  // Works like the count in FMOD_ChannelGroup_GetChannel, over the direct children in the order of
  // TSystem::Groups.
  int n = 0;
  for (const auto& child : g->Owner->Groups)
    if (child->Parent == g && n++ == index) {
      *group = reinterpret_cast<FMOD_CHANNELGROUP*>(child.get());
      return FMOD_OK;
    }
  // The index is at or past the number of direct children; *group has not been written.
  return FMOD_ERR_INVALID_PARAM;
}

// Tags are not read from files here: every sound has none.
QV_EXPORT FMOD_RESULT FMOD_Sound_GetNumTags(FMOD_SOUND* sound, int* numtags, int* numtagsupdated)
{
  if (SoundOf(sound) == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (numtags != nullptr)
    *numtags = 0;
  if (numtagsupdated != nullptr)
    *numtagsupdated = 0;
  return FMOD_OK;
}

QV_EXPORT FMOD_RESULT FMOD_Sound_GetTag(FMOD_SOUND* sound, const char*, int, FMOD_TAG*)
{
  // The caller's tag structure is not filled in, so it must not be read after this call.
  return SoundOf(sound) != nullptr ? FMOD_ERR_TAGNOTFOUND : FMOD_ERR_INVALID_HANDLE;
}

// ---- Sound groups: names and lifetime only (no audibility limits) -----------------------------------------

QV_EXPORT FMOD_RESULT FMOD_System_CreateSoundGroup(FMOD_SYSTEM* system, const char* name, FMOD_SOUNDGROUP** soundgroup)
{
  if (soundgroup == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *soundgroup = nullptr;
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  // Stays null if CreateSoundGroup fails without setting it, as with channel groups.
  TSoundGroup* group = nullptr;
  const FMOD_RESULT result = s->CreateSoundGroup(name, group);
  *soundgroup = reinterpret_cast<FMOD_SOUNDGROUP*>(group);
  return result;
}

QV_EXPORT FMOD_RESULT FMOD_System_GetMasterSoundGroup(FMOD_SYSTEM* system, FMOD_SOUNDGROUP** soundgroup)
{
  // The master sound group is a member of the system, so the pointer is good for as long as the
  // system lives.
  TSystem* s = SystemOf(system);
  if (s == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (soundgroup == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *soundgroup = reinterpret_cast<FMOD_SOUNDGROUP*>(&s->MasterSounds);
  return FMOD_OK;
}

namespace {

// The same lookup as SystemOf, for sound groups.
TSoundGroup* SoundGroupOf(FMOD_SOUNDGROUP* group)
{
  auto* g = reinterpret_cast<TSoundGroup*>(group);
  return IsLiveObject(g) ? g : nullptr;
}

} // namespace

QV_EXPORT FMOD_RESULT FMOD_SoundGroup_Release(FMOD_SOUNDGROUP* soundgroup)
{
  TSoundGroup* g = SoundGroupOf(soundgroup);
  // The group is unregistered and destroyed through its owner, so the lookup has to succeed before
  // Owner is read.
  return g != nullptr ? g->Owner->ReleaseSoundGroup(g) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_SoundGroup_GetName(FMOD_SOUNDGROUP* soundgroup, char* name, int namelen)
{
  TSoundGroup* g = SoundGroupOf(soundgroup);
  return g != nullptr ? CopyName(g->Name, name, namelen) : FMOD_ERR_INVALID_HANDLE;
}

QV_EXPORT FMOD_RESULT FMOD_SoundGroup_GetSystemObject(FMOD_SOUNDGROUP* soundgroup, FMOD_SYSTEM** system)
{
  TSoundGroup* g = SoundGroupOf(soundgroup);
  if (g == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  if (system == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  *system = reinterpret_cast<FMOD_SYSTEM*>(g->Owner);
  return FMOD_OK;
}
