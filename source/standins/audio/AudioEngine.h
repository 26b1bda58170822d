#pragma once
// The audio engine behind the C entry points: systems, sounds decoded from memory, a fixed pool of
// voices (the channels) mixed to a stereo float output, channel groups, and the outputs that consume
// the mix (a sound device through SDL, or none, with time advancing in real time or per update).
// While nothing is heard (no channel, or every one paused) the outputs rest and cost nothing: a
// change that may make something heard wakes them (TSystem::WakeOutput).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h"

namespace qvaudio {

// Writes the engine's log lines once FMOD_Debug_Initialize named a file.
void Log(const char* function, const std::string& message);
FMOD_RESULT OpenLog(const char* path);
void CloseLog();

// ---- Sounds -------------------------------------------------------------------------------------------

// An encoded sound as it came from a file or from memory. Decoding reads from these bytes, one
// decoder per playing voice, so a sound of any length costs its encoded size only.
struct TSoundData {
  std::vector<std::uint8_t> Bytes;
  int Channels = 0;
  int SampleRate = 0;
  std::int64_t Frames = 0;
  FMOD_SOUND_TYPE Type = FMOD_SOUND_TYPE_UNKNOWN;
  FMOD_SOUND_FORMAT Format = FMOD_SOUND_FORMAT_NONE;
  int Bits = 0;
  std::string Name;
};

// Reads float frames from a sound's bytes through libsndfile's virtual I/O.
class TDecoder {
public:
  TDecoder() = default;
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  ~TDecoder() { Close(); }

  // Opens the bytes; false when libsndfile cannot read them. Fills info.
  bool Open(const std::vector<std::uint8_t>* bytes, SF_INFO& info);
  void Close();
  // Up to frames frames into out (channels floats each); 0 at the end.
  std::int64_t Read(float* out, std::int64_t frames);
  bool Seek(std::int64_t frame);
  SNDFILE* Handle() const { return FFile; }

private:
  static sf_count_t GetLength(void* user);
  static sf_count_t SeekTo(sf_count_t offset, int whence, void* user);
  static sf_count_t ReadBytes(void* target, sf_count_t count, void* user);
  static sf_count_t WriteBytes(const void*, sf_count_t, void*);
  static sf_count_t Tell(void* user);

  const std::vector<std::uint8_t>* FBytes = nullptr;
  sf_count_t FCursor = 0;
  SNDFILE* FFile = nullptr;
};

class TSystem;
class TChannelGroup;

class TSound {
public:
  TSystem* Owner = nullptr;
  std::shared_ptr<const TSoundData> Data;
  FMOD_MODE Mode = 0;
  int LoopCount = -1;
  void* UserData = nullptr;
};

class TSoundGroup {
public:
  TSystem* Owner = nullptr;
  std::string Name;
  bool IsMaster = false;
};

// ---- Channels and groups ----------------------------------------------------------------------------

class TChannelGroup {
public:
  TSystem* Owner = nullptr;
  std::string Name;
  TChannelGroup* Parent = nullptr;
  float Volume = 1.0f;
  bool Paused = false;
  bool IsMaster = false;
  void* UserData = nullptr;

  // Volume and pause as the mix sees them: this group's and every parent's.
  float EffectiveVolume() const;
  bool EffectivePaused() const;
  bool Contains(const TChannelGroup* group) const;
};

// One voice of the pool. A channel handle names a voice and the generation it was started in: when
// the voice ends, the handle goes stale (invalid handle); when it is started again for another sound,
// old handles read as stolen.
struct TVoice {
  std::uint32_t Generation = 0;
  bool Active = false;
  bool Paused = false;
  float Volume = 1.0f;
  int LoopsLeft = 0; // -1: for ever
  std::uint64_t StartOrder = 0;
  TSound* Sound = nullptr;
  TChannelGroup* Group = nullptr;
  std::shared_ptr<const TSoundData> Data;
  TDecoder Decoder;
  // Decoded frames [BufferStart, BufferStart + BufferFrames) and the read position in source frames.
  std::vector<float> Buffer;
  std::int64_t BufferStart = 0;
  std::int64_t BufferFrames = 0;
  double Position = 0.0;
  bool DecoderEnded = false;
  int GlobalSlot = 0;
};

// ---- Outputs ----------------------------------------------------------------------------------------

class TOutput {
public:
  virtual ~TOutput() = default;
  virtual int SampleRate() const = 0;
  // Mixes one block when the output advances only on update; nothing otherwise.
  virtual void Update() {}
  // Mixes what the clock says is due by now, when the output advances with the clock and has no
  // device to pull the mix: called before a channel is looked at, so that it is seen as it is now.
  virtual void CatchUp() {}
  // Something may be heard now (a channel started, or was let go on): an output that rests while
  // nothing is heard runs again. Called without the system's lock.
  virtual void Wake() {}
};

// The clock the outputs without a device follow, in 100-ns ticks: the monotonic clock, unless the
// host gave its own (QV_FMOD_SetClock).
using TClockFunction = std::int64_t (*)();
void SetClock(TClockFunction clock);
std::int64_t ClockNow();

std::unique_ptr<TOutput> CreateDeviceOutput(TSystem& system); // nullptr when no device opens
std::unique_ptr<TOutput> CreateNoSoundOutput(TSystem& system, bool realTime);

// ---- System -----------------------------------------------------------------------------------------

class TSystem {
public:
  TSystem();
  ~TSystem();
  TSystem(const TSystem&) = delete;
  TSystem& operator=(const TSystem&) = delete;

  FMOD_RESULT Init(int maxChannels);
  FMOD_RESULT Close();

  // Mixes frames of interleaved stereo float into out (the outputs call this); true when something
  // is still heard afterwards (false: the outputs may rest until woken).
  bool Mix(float* out, int frames);
  // Whether a channel plays: active, and neither it nor a group above it paused.
  bool Audible();
  // After a change that may make something heard, made without the system's lock held.
  void WakeOutput();

  FMOD_RESULT CreateSound(const char* nameOrData, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                          TSound*& sound);
  FMOD_RESULT ReleaseSound(TSound* sound);
  FMOD_RESULT Play(TSound* sound, TChannelGroup* group, bool paused, FMOD_CHANNEL** channel);
  FMOD_RESULT CreateGroup(const char* name, TChannelGroup*& group);
  FMOD_RESULT CreateSoundGroup(const char* name, TSoundGroup*& group);
  FMOD_RESULT ReleaseSoundGroup(TSoundGroup* group);
  FMOD_RESULT ReleaseGroup(TChannelGroup* group);
  void StopGroup(TChannelGroup* group);
  int CountPlaying(const TChannelGroup* group);
  FMOD_CHANNEL* HandleOf(const TVoice& voice) const;

  std::mutex Lock; // guards everything below that the mixer reads
  std::vector<std::unique_ptr<TVoice>> Voices;
  std::vector<std::unique_ptr<TSound>> Sounds;
  std::vector<std::unique_ptr<TChannelGroup>> Groups;
  std::vector<std::unique_ptr<TSoundGroup>> SoundGroups;
  TChannelGroup Master;
  TSoundGroup MasterSounds;
  FMOD_OUTPUTTYPE OutputType = FMOD_OUTPUTTYPE_AUTODETECT;
  std::unique_ptr<TOutput> Output;
  bool Initialized = false;
  int Rate = 48000;
  std::uint64_t NextStartOrder = 1;
  void* UserData = nullptr;

private:
  bool Heard(const TVoice& voice) const;
  void StopVoice(TVoice& voice);
  void MixVoice(TVoice& voice, float* out, int frames);
  bool FillVoice(TVoice& voice, std::int64_t needFrame);
};

// ---- Handles ------------------------------------------------------------------------------------------

// Resolves a channel handle to its voice; the result code says why not (invalid or stolen). The
// system's lock is held on success and released by the caller through the returned lock.
struct TVoiceRef {
  TSystem* System = nullptr;
  TVoice* Voice = nullptr;
  std::unique_lock<std::mutex> Guard;
};
FMOD_RESULT ResolveChannel(FMOD_CHANNEL* channel, TVoiceRef& ref);

int RegisterVoiceSlot(TSystem* system, TVoice* voice);
void ForgetVoiceSlots(TSystem* system);

// Systems, sounds and channel groups handed out and not yet released: a handle that is not among
// them is refused instead of followed.
void RegisterObject(const void* object);
void UnregisterObject(const void* object);
bool IsLiveObject(const void* object);

} // namespace qvaudio
