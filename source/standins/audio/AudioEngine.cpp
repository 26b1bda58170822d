/*
 * Decodes sounds through libsndfile and mixes the playing ones into interleaved stereo floats.
 * CreateSound keeps a sound's encoded bytes in shared data. Play gives a voice its own decoder
 * over those bytes, and Mix pulls frames through MixVoice and FillVoice, resampling them to the
 * output's rate. A channel handle is a number looked up in a process-wide slot table, not a
 * pointer, and ResolveChannel returns the voice with its system's lock held. Two locks guard the
 * state: one for the slot and live-object tables, and one per system for its voices, sounds and
 * groups. Where both are held, the table's lock is taken first.
 */
#include "AudioEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qvaudio {

// ---- Log ----------------------------------------------------------------------------------------------

namespace {

// Guards gLog across all systems, since the log belongs to the process and not to one system.
std::mutex gLogLock;
std::FILE* gLog = nullptr;

} // namespace

// An open log is closed before the path is looked at, so a null path still ends the earlier log,
// although the call returns an error.
FMOD_RESULT OpenLog(const char* path)
{
  std::lock_guard guard(gLogLock);
  if (gLog != nullptr) {
    std::fclose(gLog);
    gLog = nullptr;
  }
  if (path == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // Appended to: the log of earlier runs stays.
  gLog = std::fopen(path, "a");
  return gLog != nullptr ? FMOD_OK : FMOD_ERR_FILE_NOTFOUND;
}

void CloseLog()
{
  std::lock_guard guard(gLogLock);
  if (gLog != nullptr)
    std::fclose(gLog);
  gLog = nullptr;
}

// Without an open log the message is dropped. Each line is flushed as it is written, so the lines
// before a crash reach the file.
void Log(const char* function, const std::string& message)
{
  std::lock_guard guard(gLogLock);
  if (gLog == nullptr)
    return;
  std::fprintf(gLog, "[LOG] %-28s : %s\n", function, message.c_str());
  std::fflush(gLog);
}

// ---- Decoder ------------------------------------------------------------------------------------------

bool TDecoder::Open(const std::vector<std::uint8_t>* bytes, SF_INFO& info)
{
  Close();
  // Only the pointer is kept: the vector must stay alive and unchanged until Close. A voice
  // ensures this by holding its sound's shared data for as long as its decoder is open.
  FBytes = bytes;
  // Has to be set before sf_open_virtual, which already reads the header through the callbacks and
  // so starts at this cursor.
  FCursor = 0;
  static SF_VIRTUAL_IO io{&TDecoder::GetLength, &TDecoder::SeekTo, &TDecoder::ReadBytes, &TDecoder::WriteBytes,
                          &TDecoder::Tell};
  info = SF_INFO{};
  // libsndfile gets this object's address as the callbacks' user data, so an open decoder must not
  // move in memory. The voices are held by unique_ptr, so their decoders stay put when the list of
  // voices is moved.
  FFile = sf_open_virtual(&io, SFM_READ, &info, this);
  if (FFile == nullptr)
    return false;
  // Integer sources scale into [-1, 1) as floats.
  sf_command(FFile, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
  return true;
}

void TDecoder::Close()
{
  if (FFile != nullptr)
    sf_close(FFile);
  FFile = nullptr;
}

// Counts frames, not samples: out needs room for frames times the channel count. Returns 0 at the
// end of the sound and also when nothing is open.
std::int64_t TDecoder::Read(float* out, std::int64_t frames)
{
  return FFile != nullptr ? std::int64_t(sf_readf_float(FFile, out, frames)) : 0;
}

bool TDecoder::Seek(std::int64_t frame) { return FFile != nullptr && sf_seek(FFile, frame, SEEK_SET) >= 0; }

sf_count_t TDecoder::GetLength(void* user) { return sf_count_t(static_cast<TDecoder*>(user)->FBytes->size()); }

sf_count_t TDecoder::SeekTo(sf_count_t offset, int whence, void* user)
{
  auto* self = static_cast<TDecoder*>(user);
  const sf_count_t size = sf_count_t(self->FBytes->size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR)
    target = self->FCursor + offset;
  else if (whence == SEEK_END)
    target = size + offset;
  // A target outside the data is moved to its nearest end and not refused, so ReadBytes can use
  // the cursor as an index. With 100 bytes, SEEK_END and -120 gives -20, which becomes 0.
  self->FCursor = std::clamp<sf_count_t>(target, 0, size);
  return self->FCursor;
}

sf_count_t TDecoder::ReadBytes(void* target, sf_count_t count, void* user)
{
  auto* self = static_cast<TDecoder*>(user);
  const sf_count_t size = sf_count_t(self->FBytes->size());
  // Limits the read to what is left and turns a negative count into 0. With 100 bytes, the cursor
  // at 90 and a count of 64, n is 10, and the next call returns 0, which means the end.
  const sf_count_t n = std::clamp<sf_count_t>(size - self->FCursor, 0, std::max<sf_count_t>(count, 0));
  if (n > 0)
    std::memcpy(target, self->FBytes->data() + self->FCursor, std::size_t(n));
  self->FCursor += n;
  return n;
}

// The bytes are shared by every voice playing the sound and are opened for reading only, so
// nothing is ever written.
sf_count_t TDecoder::WriteBytes(const void*, sf_count_t, void*) { return 0; }

sf_count_t TDecoder::Tell(void* user) { return static_cast<TDecoder*>(user)->FCursor; }

// ---- Channel groups -----------------------------------------------------------------------------------

float TChannelGroup::EffectiveVolume() const
{
  float volume = 1.0f;
  // Multiplies the volumes from this group up to the root: a group at 0.5 under a parent at 0.8
  // gives 0.4. Worked out at each call, so a change to a parent needs no update of its children.
  for (const TChannelGroup* g = this; g != nullptr; g = g->Parent)
    volume *= g->Volume;
  return volume;
}

// One paused ancestor is enough. The group's own flag stays as it was, so resuming the parent
// brings back each child's own state.
bool TChannelGroup::EffectivePaused() const
{
  for (const TChannelGroup* g = this; g != nullptr; g = g->Parent)
    if (g->Paused)
      return true;
  return false;
}

// Climbs from the given group towards the root looking for this one, so a group contains itself
// and all its descendants. A null group is contained in none.
bool TChannelGroup::Contains(const TChannelGroup* group) const
{
  for (const TChannelGroup* g = group; g != nullptr; g = g->Parent)
    if (g == this)
      return true;
  return false;
}

// ---- Voice slots --------------------------------------------------------------------------------------

namespace {

// Every voice of every system gets a process-wide slot number once; a channel handle packs that
// number with the voice's generation, so a handle outliving its system or voice never points at
// freed memory: the slot only forgets its system.
struct TSlot {
  TSystem* System;
  TVoice* Voice;
};
// Guards both tables below. It is taken before a system's lock, never while one is held: the
// reverse order could deadlock with ResolveChannel.
std::mutex gSlotLock;
// Only grows: a forgotten slot is emptied but not reused, so an old handle can't come to mean a
// voice of another system.
std::vector<TSlot> gSlots;
std::vector<const void*> gLiveObjects; // few at a time: a linear scan beats hashing here

constexpr int kGenerationBits = 24;

std::uintptr_t PackHandle(int slot, std::uint32_t generation)
{
  // The slot is stored plus one, so that no valid handle is null. Slot 0 with generation 1 packs
  // to (1 << 24) | 1 = 16777217. Only the low 24 bits of the generation fit, so the number repeats
  // after 16777216 plays on the same voice.
  return (std::uintptr_t(slot + 1) << kGenerationBits) | (generation & ((1u << kGenerationBits) - 1));
}

} // namespace

// The index returned becomes part of every handle to the voice. The voice must stay at its address
// until ForgetVoiceSlots has run for its system.
int RegisterVoiceSlot(TSystem* system, TVoice* voice)
{
  std::lock_guard guard(gSlotLock);
  gSlots.push_back(TSlot{system, voice});
  return int(gSlots.size() - 1);
}

void ForgetVoiceSlots(TSystem* system)
{
  std::lock_guard guard(gSlotLock);
  for (TSlot& slot : gSlots)
    if (slot.System == system)
      slot = TSlot{nullptr, nullptr};
}

void RegisterObject(const void* object)
{
  std::lock_guard guard(gSlotLock);
  gLiveObjects.push_back(object);
}

void UnregisterObject(const void* object)
{
  std::lock_guard guard(gSlotLock);
  gLiveObjects.erase(std::remove(gLiveObjects.begin(), gLiveObjects.end(), object), gLiveObjects.end());
}

// Compares addresses only and never reads through the pointer, so a caller may pass one whose
// object has already been released.
bool IsLiveObject(const void* object)
{
  if (object == nullptr)
    return false;
  std::lock_guard guard(gSlotLock);
  return std::find(gLiveObjects.begin(), gLiveObjects.end(), object) != gLiveObjects.end();
}

FMOD_RESULT ResolveChannel(FMOD_CHANNEL* channel, TVoiceRef& ref)
{
  const auto packed = reinterpret_cast<std::uintptr_t>(channel);
  // Here the slot is still one-based, as PackHandle stored it. 0 can't come from a registered
  // voice, and the table is read at slot - 1.
  const std::uintptr_t slot = (packed >> kGenerationBits);
  const std::uint32_t generation = std::uint32_t(packed & ((1u << kGenerationBits) - 1));
  std::unique_lock slots(gSlotLock);
  if (channel == nullptr || slot == 0 || slot > gSlots.size() || gSlots[slot - 1].System == nullptr)
    return FMOD_ERR_INVALID_HANDLE;
  TSlot found = gSlots[slot - 1];
  if (found.System->Output)
    found.System->Output->CatchUp();
  // Taking the system's lock before letting go of the slot table keeps the system from closing in
  // between (Close forgets its slots first, without its own lock held).
  std::unique_lock guard(found.System->Lock);
  slots.unlock();
  // Both sides are cut to 24 bits, as the handle carries no more. A voice that has been started
  // again since has another generation, which reports the channel as stolen. A voice that merely
  // ended keeps its generation and fails the Active test below.
  const std::uint32_t current = found.Voice->Generation & ((1u << kGenerationBits) - 1);
  if (current != generation)
    return FMOD_ERR_CHANNEL_STOLEN;
  if (!found.Voice->Active)
    return FMOD_ERR_INVALID_HANDLE;
  ref.System = found.System;
  ref.Voice = found.Voice;
  // The lock moves into the caller's reference, so the voice can't be stopped or reused by another
  // thread while the reference holds it.
  ref.Guard = std::move(guard);
  return FMOD_OK;
}

// ---- System -------------------------------------------------------------------------------------------

namespace {

constexpr int kBlockFrames = 1024;

// libsndfile packs the container and the sample encoding into one number. The type mask picks out
// the container here, and FormatOf uses the other mask for the encoding.
FMOD_SOUND_TYPE TypeOf(int format)
{
  switch (format & SF_FORMAT_TYPEMASK) {
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX:
  case SF_FORMAT_RF64:
    return FMOD_SOUND_TYPE_WAV;
  case SF_FORMAT_AIFF:
    return FMOD_SOUND_TYPE_AIFF;
  case SF_FORMAT_FLAC:
    return FMOD_SOUND_TYPE_FLAC;
  case SF_FORMAT_OGG:
    return FMOD_SOUND_TYPE_OGGVORBIS;
  case SF_FORMAT_RAW:
    return FMOD_SOUND_TYPE_RAW;
#ifdef SF_FORMAT_MPEG
  case SF_FORMAT_MPEG:
    return FMOD_SOUND_TYPE_MPEG;
#endif
  default:
    return FMOD_SOUND_TYPE_UNKNOWN;
  }
}

void FormatOf(int format, FMOD_SOUND_FORMAT& kind, int& bits)
{
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
    kind = FMOD_SOUND_FORMAT_PCM8, bits = 8;
    break;
  case SF_FORMAT_PCM_16:
    kind = FMOD_SOUND_FORMAT_PCM16, bits = 16;
    break;
  case SF_FORMAT_PCM_24:
    kind = FMOD_SOUND_FORMAT_PCM24, bits = 24;
    break;
  case SF_FORMAT_PCM_32:
    kind = FMOD_SOUND_FORMAT_PCM32, bits = 32;
    break;
  case SF_FORMAT_FLOAT:
  case SF_FORMAT_DOUBLE:
    // Double sources are reported as 32-bit float as well. Encodings not listed here, such as the
    // compressed ones, get 0 bits.
    kind = FMOD_SOUND_FORMAT_PCMFLOAT, bits = 32;
    break;
  default:
    kind = FMOD_SOUND_FORMAT_BITSTREAM, bits = 0;
    break;
  }
}

// Takes the size from the position at the file's end. An empty file succeeds with no bytes, and is
// then left to the decoder to refuse.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0)
    return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(std::size_t(size));
  return bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

std::string FileNameOf(const char* path)
{
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

} // namespace

TSystem::TSystem()
{
  Master.Owner = this;
  Master.Name = "Master";
  Master.IsMaster = true;
  MasterSounds.Owner = this;
  MasterSounds.Name = "Master";
  MasterSounds.IsMaster = true;
  // The system and its two built-in groups are members, not list entries, so they are registered
  // by hand for IsLiveObject to accept their addresses. The destructor takes them out again.
  RegisterObject(this);
  RegisterObject(&Master);
  RegisterObject(&MasterSounds);
}

TSystem::~TSystem()
{
  UnregisterObject(this);
  UnregisterObject(&Master);
  UnregisterObject(&MasterSounds);
  for (const auto& group : SoundGroups)
    UnregisterObject(group.get());
  // Must come before Close: once the slots are empty, no channel lookup can start on this system
  // any more, and one already under way holds the system's lock, which Close waits for.
  ForgetVoiceSlots(this);
  Close();
  for (const auto& sound : Sounds)
    UnregisterObject(sound.get());
  for (const auto& group : Groups)
    UnregisterObject(group.get());
}

FMOD_RESULT TSystem::Init(int maxChannels)
{
  if (Initialized)
    return FMOD_ERR_INITIALIZED;
  // 0 is accepted: the system then runs without voices, and Play answers FMOD_ERR_CHANNEL_ALLOC.
  if (maxChannels < 0 || maxChannels > 4095)
    return FMOD_ERR_INVALID_PARAM;
  // Slots are registered before the system's lock is taken (the channel lookup takes the slot table
  // first, then a system's lock). A second Init replaces the voices, so the old slots go first.
  ForgetVoiceSlots(this);
  // The new voices are built aside and put in place under the lock in one step, so the slot
  // table's lock is never taken while the system's is held.
  std::vector<std::unique_ptr<TVoice>> voices;
  for (int i = 0; i < maxChannels; ++i) {
    auto voice = std::make_unique<TVoice>();
    // Room for a block of up to 8 channels, so that Play can size the buffer for such sounds
    // without allocating.
    voice->Buffer.reserve(std::size_t(kBlockFrames) * 8);
    voice->GlobalSlot = RegisterVoiceSlot(this, voice.get());
    voices.push_back(std::move(voice));
  }
  {
    std::lock_guard guard(Lock);
    Voices = std::move(voices);
  }
  // The output starts mixing at once, so it comes last.
  if (OutputType == FMOD_OUTPUTTYPE_AUTODETECT || OutputType == FMOD_OUTPUTTYPE_PULSEAUDIO ||
      OutputType == FMOD_OUTPUTTYPE_ALSA) {
    Output = CreateDeviceOutput(*this);
    if (Output == nullptr) {
      // Only automatic choice falls back to silence. A caller that named a device type gets the
      // error.
      if (OutputType != FMOD_OUTPUTTYPE_AUTODETECT)
        return FMOD_ERR_OUTPUT_INIT;
      // No sound device: time still advances, so playback positions move as they would.
      Log("System::init", "no sound device opened, using the no-sound output");
      OutputType = FMOD_OUTPUTTYPE_NOSOUND;
    }
  }
  if (Output == nullptr) {
    if (OutputType != FMOD_OUTPUTTYPE_NOSOUND && OutputType != FMOD_OUTPUTTYPE_NOSOUND_NRT)
      return FMOD_ERR_OUTPUT_INIT;
    Output = CreateNoSoundOutput(*this, OutputType == FMOD_OUTPUTTYPE_NOSOUND);
  }
  Rate = Output->SampleRate();
  Initialized = true;
  Log("System::init", "channels " + std::to_string(maxChannels) + ", rate " + std::to_string(Rate));
  return FMOD_OK;
}

FMOD_RESULT TSystem::Close()
{
  // The output's thread mixes under Lock: stop it first, without holding the lock.
  Output.reset();
  std::lock_guard guard(Lock);
  for (auto& voice : Voices)
    StopVoice(*voice);
  Initialized = false;
  return FMOD_OK;
}

// The caller holds Lock. The generation is left alone, so that old handles read as ended and not
// as stolen until Play uses the voice again.
void TSystem::StopVoice(TVoice& voice)
{
  if (!voice.Active)
    return;
  voice.Active = false;
  // The decoder reads from the bytes in Data, so it is closed before that reference is dropped,
  // which may free them.
  voice.Decoder.Close();
  voice.Data.reset();
  voice.Sound = nullptr;
  voice.Group = nullptr;
}

FMOD_CHANNEL* TSystem::HandleOf(const TVoice& voice) const
{
  return reinterpret_cast<FMOD_CHANNEL*>(PackHandle(voice.GlobalSlot, voice.Generation));
}

FMOD_RESULT TSystem::CreateSound(const char* nameOrData, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                                 TSound*& sound)
{
  sound = nullptr;
  if (nameOrData == nullptr)
    return FMOD_ERR_INVALID_PARAM;
  // The size the caller states must equal this build's structure, otherwise the fields read below
  // could lie elsewhere.
  if (exinfo != nullptr && exinfo->cbsize != int(sizeof(FMOD_CREATESOUNDEXINFO)))
    return FMOD_ERR_INVALID_PARAM;
  auto data = std::make_shared<TSoundData>();
  if ((mode & (FMOD_OPENMEMORY | FMOD_OPENMEMORY_POINT)) != 0) {
    if (exinfo == nullptr || exinfo->length == 0)
      return FMOD_ERR_INVALID_PARAM;
    // The bytes are copied even for streams: the caller may free its copy as soon as this returns.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(nameOrData);
    data->Bytes.assign(begin, begin + exinfo->length);
  } else {
    if (!ReadWholeFile(nameOrData, data->Bytes)) {
      Log("System::createSound", std::string("file not found: ") + nameOrData);
      return FMOD_ERR_FILE_NOTFOUND;
    }
    data->Name = FileNameOf(nameOrData);
  }
  TDecoder probe;
  SF_INFO info;
  // The sound is opened once here just to check it and read its properties. Nothing decoded is
  // kept, as each voice opens a decoder of its own.
  if (!probe.Open(&data->Bytes, info) || info.channels < 1 || info.samplerate < 1) {
    Log("System::createSound", "unsupported format");
    return FMOD_ERR_FORMAT;
  }
  // A title tag wins over the file name. The text belongs to the open libsndfile handle, so it is
  // copied before the probe is closed.
  if (const char* title = sf_get_string(probe.Handle(), SF_STR_TITLE); title != nullptr && title[0] != '\0')
    data->Name = title;
  data->Channels = info.channels;
  data->SampleRate = info.samplerate;
  // A length that is missing or reaches 2^40 frames is taken as unknown and stored as 0. Such a
  // sound still plays, but MixVoice won't loop it.
  data->Frames = info.frames > 0 && info.frames < (sf_count_t(1) << 40) ? std::int64_t(info.frames) : 0;
  data->Type = TypeOf(info.format);
  FormatOf(info.format, data->Format, data->Bits);
  probe.Close();

  auto created = std::make_unique<TSound>();
  created->Owner = this;
  created->Data = std::move(data);
  created->Mode = mode;
  sound = created.get();
  RegisterObject(sound);
  std::lock_guard guard(Lock);
  Sounds.push_back(std::move(created));
  return FMOD_OK;
}

FMOD_RESULT TSystem::ReleaseSound(TSound* sound)
{
  // The live-object table is always taken before a system's lock, never while holding it (the channel
  // lookup takes them in that order).
  if (!IsLiveObject(sound) || sound->Owner != this)
    return FMOD_ERR_INVALID_HANDLE;
  // Taken out of the table first, so that later calls with this pointer are refused before the
  // object is freed.
  UnregisterObject(sound);
  std::lock_guard guard(Lock);
  // Voices hold a plain pointer to their sound, so those playing it are stopped before it is
  // erased.
  for (auto& voice : Voices)
    if (voice->Active && voice->Sound == sound)
      StopVoice(*voice);
  Sounds.erase(std::find_if(Sounds.begin(), Sounds.end(), [&](const auto& s) { return s.get() == sound; }));
  return FMOD_OK;
}

FMOD_RESULT TSystem::Play(TSound* sound, TChannelGroup* group, bool paused, FMOD_CHANNEL** channel)
{
  if (channel != nullptr)
    *channel = nullptr;
  if (!Initialized)
    return FMOD_ERR_UNINITIALIZED;
  std::lock_guard guard(Lock);
  // Searches this system's own list and not the live-object table, whose lock may not be taken
  // while Lock is held. A sound of another system is refused too.
  if (std::none_of(Sounds.begin(), Sounds.end(), [&](const auto& s) { return s.get() == sound; }))
    return FMOD_ERR_INVALID_HANDLE;
  if (Voices.empty())
    return FMOD_ERR_CHANNEL_ALLOC;
  // A free voice, else the one playing longest is taken over.
  TVoice* voice = nullptr;
  for (auto& v : Voices)
    if (!v->Active) {
      voice = v.get();
      break;
    }
  if (voice == nullptr) {
    // StartOrder rises with each Play, so the smallest one is the oldest. With voices started as
    // 7, 5 and 9, the one with 5 is stopped and reused.
    voice = std::min_element(Voices.begin(), Voices.end(), [](const auto& a, const auto& b) {
              return a->StartOrder < b->StartOrder;
            })->get();
    StopVoice(*voice);
  }
  SF_INFO info;
  voice->Data = sound->Data;
  // A failure here leaves the voice inactive and without data, so it stays free for the next Play.
  if (!voice->Decoder.Open(&voice->Data->Bytes, info)) {
    voice->Data.reset();
    return FMOD_ERR_FORMAT;
  }
  // Makes every earlier handle to this voice stale. It has to happen before HandleOf packs the new
  // generation into the handle returned.
  ++voice->Generation;
  voice->Active = true;
  voice->Paused = paused;
  voice->Volume = 1.0f;
  voice->Sound = sound;
  voice->Group = group != nullptr ? group : &Master;
  voice->StartOrder = NextStartOrder++;
  // The loop count applies only to sounds in a looping mode. MixVoice counts a positive number
  // down, so 2 plays the sound three times in all, while a negative one is never lowered and loops
  // until stopped.
  voice->LoopsLeft = (sound->Mode & (FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI)) != 0 ? sound->LoopCount : 0;
  // Exactly one block for this sound's channel count, which is the most FillVoice ever puts in it.
  voice->Buffer.assign(std::size_t(kBlockFrames) * std::size_t(voice->Data->Channels), 0.0f);
  voice->BufferStart = 0;
  voice->BufferFrames = 0;
  voice->Position = 0.0;
  voice->DecoderEnded = false;
  if (channel != nullptr)
    *channel = HandleOf(*voice);
  return FMOD_OK;
}

FMOD_RESULT TSystem::CreateGroup(const char* name, TChannelGroup*& group)
{
  auto created = std::make_unique<TChannelGroup>();
  created->Owner = this;
  created->Name = name != nullptr ? name : "";
  created->Parent = &Master;
  group = created.get();
  RegisterObject(group);
  std::lock_guard guard(Lock);
  Groups.push_back(std::move(created));
  return FMOD_OK;
}

FMOD_RESULT TSystem::ReleaseGroup(TChannelGroup* group)
{
  if (group == &Master)
    return FMOD_OK; // the master group lives as long as the system
  if (!IsLiveObject(group) || group->Owner != this)
    return FMOD_ERR_INVALID_HANDLE;
  UnregisterObject(group);
  std::lock_guard guard(Lock);
  // Its channels and child groups move to its parent.
  for (auto& voice : Voices)
    if (voice->Active && voice->Group == group)
      voice->Group = group->Parent;
  for (auto& g : Groups)
    if (g->Parent == group)
      g->Parent = group->Parent;
  Groups.erase(std::find_if(Groups.begin(), Groups.end(), [&](const auto& g) { return g.get() == group; }));
  return FMOD_OK;
}

FMOD_RESULT TSystem::CreateSoundGroup(const char* name, TSoundGroup*& group)
{
  auto created = std::make_unique<TSoundGroup>();
  created->Owner = this;
  created->Name = name != nullptr ? name : "";
  group = created.get();
  RegisterObject(group);
  std::lock_guard guard(Lock);
  SoundGroups.push_back(std::move(created));
  return FMOD_OK;
}

FMOD_RESULT TSystem::ReleaseSoundGroup(TSoundGroup* group)
{
  if (group == &MasterSounds)
    return FMOD_OK;
  if (!IsLiveObject(group) || group->Owner != this)
    return FMOD_ERR_INVALID_HANDLE;
  UnregisterObject(group);
  std::lock_guard guard(Lock);
  SoundGroups.erase(
      std::find_if(SoundGroups.begin(), SoundGroups.end(), [&](const auto& g) { return g.get() == group; }));
  return FMOD_OK;
}

// Stops the voices of all descendant groups too, since Contains looks up through the parents.
void TSystem::StopGroup(TChannelGroup* group)
{
  std::lock_guard guard(Lock);
  for (auto& voice : Voices)
    if (voice->Active && group->Contains(voice->Group))
      StopVoice(*voice);
}

// A null group counts every active voice. Paused voices count as playing.
int TSystem::CountPlaying(const TChannelGroup* group)
{
  std::lock_guard guard(Lock);
  int count = 0;
  for (const auto& voice : Voices)
    if (voice->Active && (group == nullptr || group->Contains(voice->Group)))
      ++count;
  return count;
}

// Makes needFrame available in the buffer, which covers the sound's frames from BufferStart on,
// BufferFrames of them. False means the sound ends before that frame. Runs under Lock, as it
// changes the voice.
bool TSystem::FillVoice(TVoice& voice, std::int64_t needFrame)
{
  // Keeps the last decoded frame for interpolation and decodes a block after it.
  const int channels = voice.Data->Channels;
  while (needFrame >= voice.BufferStart + voice.BufferFrames) {
    if (voice.DecoderEnded)
      return false;
    std::int64_t keep = 0;
    if (voice.BufferFrames > 0) {
      // MixVoice asks for the frame after its current one, so the current one may be the last in
      // the buffer. With frames 0 to 1023 held and 1024 needed, frame 1023 moves to the front,
      // BufferStart becomes 1023, and 1023 new frames follow it.
      std::memmove(voice.Buffer.data(), voice.Buffer.data() + (voice.BufferFrames - 1) * channels,
                   sizeof(float) * std::size_t(channels));
      voice.BufferStart += voice.BufferFrames - 1;
      keep = 1;
    }
    const std::int64_t read = voice.Decoder.Read(voice.Buffer.data() + keep * channels, kBlockFrames - keep);
    voice.BufferFrames = keep + read;
    if (read <= 0) {
      // Remembered so that later calls don't read past the end again. The last frame stays in the
      // buffer and can still be played.
      voice.DecoderEnded = true;
      return needFrame < voice.BufferStart + voice.BufferFrames;
    }
  }
  return true;
}

// Adds the voice to what is already in out, so the caller clears it first. The caller also holds
// Lock, as the voice may be stopped here.
void TSystem::MixVoice(TVoice& voice, float* out, int frames)
{
  const TSoundData& data = *voice.Data;
  const int channels = data.Channels;
  // Source frames per output frame: a 44100 Hz sound on a 48000 Hz output advances 0.91875 each
  // time.
  const double step = double(data.SampleRate) / double(Rate);
  const float volume = voice.Volume * voice.Group->EffectiveVolume();
  for (int i = 0; i < frames; ++i) {
    const std::int64_t base = std::int64_t(voice.Position);
    // Two conditions, because the last frame has no successor: FillVoice then fails for base + 1,
    // but base itself is still there and is played. Only when base is gone too has the sound
    // ended.
    if (!FillVoice(voice, base + 1) && !(base < voice.BufferStart + voice.BufferFrames)) {
      // The sound ended: loop (a sound with frames only, or this would never end) or stop.
      if (voice.LoopsLeft != 0 && data.Frames > 0 && voice.Decoder.Seek(0)) {
        if (voice.LoopsLeft > 0)
          --voice.LoopsLeft;
        voice.Position = 0.0;
        // An empty buffer starting at 0 matches the decoder's new position. Without this,
        // FillVoice would carry the sound's last frame over into the new round.
        voice.BufferStart = voice.BufferFrames = 0;
        voice.DecoderEnded = false;
        --i; // this output frame is taken from the start again
        continue;
      }
      StopVoice(voice);
      // Has to leave at once: StopVoice dropped the data that the reference above points to, and
      // cleared the group.
      return;
    }
    const double t = voice.Position - double(base);
    const std::int64_t at = base - voice.BufferStart;
    // On the last frame this stays at that frame, so it is held instead of reading past the valid
    // part of the buffer.
    const std::int64_t next = std::min(at + 1, voice.BufferFrames - 1);
    const float* a = voice.Buffer.data() + at * channels;
    const float* b = voice.Buffer.data() + next * channels;
    // Linear interpolation: at position 10.25 with 0.2 in frame 10 and 0.6 in frame 11, the result
    // is 0.3.
    const float left = float(a[0] + (b[0] - a[0]) * t);
    // A mono sound goes to both sides. Of a sound with more than two channels, only the first two
    // are heard.
    const float right = channels > 1 ? float(a[1] + (b[1] - a[1]) * t) : left;
    out[2 * i] += left * volume;
    out[2 * i + 1] += right * volume;
    voice.Position += step;
  }
}

// The caller holds Lock. Active is tested first because a stopped voice has no group to ask.
// Volume plays no part: a voice at volume 0 still counts, and so moves on.
bool TSystem::Heard(const TVoice& voice) const
{
  return voice.Active && !voice.Paused && !voice.Group->EffectivePaused();
}

// Writes frames stereo pairs, silence where nothing plays. A paused voice is skipped entirely, so
// its position stands still. The result tells whether some voice is still playing after this
// block.
bool TSystem::Mix(float* out, int frames)
{
  std::fill(out, out + 2 * std::size_t(frames), 0.0f);
  std::lock_guard guard(Lock);
  bool heard = false;
  for (auto& voice : Voices)
    if (Heard(*voice)) {
      MixVoice(*voice, out, frames);
      heard = heard || voice->Active; // it may have ended in this block
    }
  return heard;
}

// Asks the same question as Mix without decoding anything or moving a voice on.
bool TSystem::Audible()
{
  std::lock_guard guard(Lock);
  return std::any_of(Voices.begin(), Voices.end(), [this](const auto& voice) { return Heard(*voice); });
}

void TSystem::WakeOutput()
{
  // There is no output before Init or after Close, and the call then does nothing.
  if (Output)
    Output->Wake();
}

} // namespace qvaudio
