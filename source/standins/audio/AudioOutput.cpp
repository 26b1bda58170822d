// The outputs that consume the mix: a sound device opened through SDL, and the no-sound output,
// which mixes into a scratch block either in real time (on a thread of its own, and whenever a
// channel is looked at) or once per update.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <SDL.h>

#include "AudioEngine.h"

namespace qvaudio {

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 1024;

class TDeviceOutput final : public TOutput {
public:
  explicit TDeviceOutput(TSystem& system) : FSystem(system) {}

  bool Open()
  {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return false;
    FSubsystem = true;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlock;
    want.callback = &TDeviceOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    FDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (FDevice == 0)
      return false;
    FRate = have.freq;
    SDL_PauseAudioDevice(FDevice, 0);
    return true;
  }

  ~TDeviceOutput() override
  {
    if (FDevice != 0)
      SDL_CloseAudioDevice(FDevice); // waits for a running callback
    if (FSubsystem)
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  int SampleRate() const override { return FRate; }

private:
  static void Callback(void* user, Uint8* stream, int bytes)
  {
    auto* self = static_cast<TDeviceOutput*>(user);
    self->FSystem.Mix(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)));
  }

  TSystem& FSystem;
  SDL_AudioDeviceID FDevice = 0;
  bool FSubsystem = false;
  int FRate = kRate;
};

class TNoSoundOutput final : public TOutput {
public:
  TNoSoundOutput(TSystem& system, bool realTime)
      : FSystem(system), FScratch(2 * std::size_t(kBlock)), FRealTime(realTime), FStart(ClockNow())
  {
    if (realTime)
      FThread = std::thread([this] { Run(); });
  }

  ~TNoSoundOutput() override
  {
    {
      std::lock_guard guard(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
      FThread.join();
  }

  int SampleRate() const override { return kRate; }

  // Without a thread of its own, time advances by one block per update.
  void Update() override
  {
    if (!FRealTime)
      FSystem.Mix(FScratch.data(), kBlock);
  }

  // In real time, as many frames as the clock has advanced, in blocks.
  void CatchUp() override
  {
    if (!FRealTime)
      return;
    std::lock_guard mixing(FMixLock);
    const std::int64_t due = (ClockNow() - FStart) * kRate / 10000000;
    // A gap of more than two seconds (the process was stopped, or the clock was replaced) is not
    // mixed all at once: the sounds go on from where they were.
    if (due - FMixed > 2 * kRate)
      FMixed = due;
    while (FMixed < due) {
      const int frames = int(std::min<std::int64_t>(kBlock, due - FMixed));
      FSystem.Mix(FScratch.data(), frames);
      FMixed += frames;
    }
  }

private:
  // Mixes what is due, waking every few milliseconds.
  void Run()
  {
    std::unique_lock guard(FLock);
    while (!FStop) {
      guard.unlock();
      CatchUp();
      guard.lock();
      FWake.wait_for(guard, std::chrono::milliseconds(5), [this] { return FStop; });
    }
  }

  TSystem& FSystem;
  std::vector<float> FScratch;
  const bool FRealTime;
  const std::int64_t FStart;
  std::mutex FMixLock; // the frames mixed so far and the scratch block
  std::int64_t FMixed = 0;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

} // namespace

namespace {

// Whether the machine has anything SDL could play through: a sound server's socket or a sound card.
// Without one, asking SDL would only fill stderr with the sound libraries' complaints.
bool AnySoundDevice()
{
  if (const char* driver = std::getenv("SDL_AUDIODRIVER"); driver != nullptr && driver[0] != '\0')
    return true; // the user chose a driver (the disk or dummy ones included)
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0') {
    const std::filesystem::path folder(runtime);
    if (std::filesystem::exists(folder / "pulse" / "native", ec) || std::filesystem::exists(folder / "pipewire-0", ec))
      return true;
  }
  if (std::getenv("PULSE_SERVER") != nullptr)
    return true;
  return std::filesystem::exists("/dev/snd", ec) && !std::filesystem::is_empty("/dev/snd", ec);
}

} // namespace

std::unique_ptr<TOutput> CreateDeviceOutput(TSystem& system)
{
  if (!AnySoundDevice())
    return nullptr;
  auto output = std::make_unique<TDeviceOutput>(system);
  if (!output->Open())
    return nullptr;
  return output;
}

namespace {
std::atomic<TClockFunction> gClock{nullptr};
} // namespace

void SetClock(TClockFunction clock)
{
  gClock.store(clock, std::memory_order_release);
}

std::int64_t ClockNow()
{
  if (const TClockFunction clock = gClock.load(std::memory_order_acquire))
    return clock();
  using namespace std::chrono;
  return duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<TOutput> CreateNoSoundOutput(TSystem& system, bool realTime)
{
  return std::make_unique<TNoSoundOutput>(system, realTime);
}

} // namespace qvaudio
