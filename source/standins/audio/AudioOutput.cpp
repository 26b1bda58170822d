// The outputs that consume the mix: a sound device opened through SDL, and the no-sound output,
// which mixes into a scratch block either in real time (on a thread of its own, and whenever a
// channel is looked at) or once per update.
//
// Neither costs anything while nothing is heard. SDL's audio thread keeps running while its device
// is paused (it then writes silence), so the device output closes its device once the last sound
// has been heard out and opens it again when something plays; the real-time no-sound output's
// thread sleeps until woken, and the time that passed meanwhile is not mixed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <SDL.h>

#include "AudioEngine.h"

namespace qvaudio {

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 1024;
// How long the device stays open after the mix fell silent: what was mixed last is still in the
// device's buffers, and a sound that follows soon finds the device open.
constexpr std::chrono::milliseconds kDeviceRestAfter(500);

// Tells a thread that waits on AWake under ALock to stop (AStop), and waits for it to end.
void StopThread(std::mutex& ALock, std::condition_variable& AWake, bool& AStop, std::thread& AThread)
{
  {
    std::lock_guard guard(ALock);
    AStop = true;
  }
  AWake.notify_all();
  if (AThread.joinable())
    AThread.join();
}

class TNoSoundOutput final : public TOutput {
public:
  TNoSoundOutput(TSystem& system, bool realTime)
      : FSystem(system), FScratch(2 * std::size_t(kBlock)), FRealTime(realTime), FStart(ClockNow())
  {
    if (realTime)
      FThread = std::thread([this] { Run(); });
  }

  ~TNoSoundOutput() override { StopThread(FLock, FWake, FStop, FThread); }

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
    const std::int64_t due = Due();
    if (FResting.load()) {
      // Nothing was heard since it began to rest: there is nothing to mix up to now. A channel that
      // can be heard now (a change that did not wake the output) is heard from now on.
      FMixed = due;
      if (!FSystem.Audible())
        return;
      FResting.store(false);
    }
    // A gap of more than two seconds (the process was stopped, or the clock was replaced) is not
    // mixed all at once: the sounds go on from where they were.
    if (due - FMixed > 2 * kRate)
      FMixed = due;
    while (FMixed < due) {
      const int frames = int(std::min<std::int64_t>(kBlock, due - FMixed));
      const bool heard = FSystem.Mix(FScratch.data(), frames);
      FMixed += frames;
      if (!heard) {
        FMixed = due;
        FResting.store(true);
      }
    }
  }

  void Wake() override
  {
    if (!FRealTime)
      return;
    {
      // Looked at under the mixing lock: a mix that runs now and misses the change rests before
      // this look, so the change is never left to a sleeping thread.
      std::lock_guard mixing(FMixLock);
      if (!FResting.load())
        return;
    }
    CatchUp();
    if (FResting.load())
      return;
    // The thread sees the change under its lock: it cannot miss the notice between its look at
    // the flag and its sleep.
    { std::lock_guard guard(FLock); }
    FWake.notify_all();
  }

private:
  std::int64_t Due() const { return (ClockNow() - FStart) * kRate / 10000000; }

  // Mixes what is due, waking every few milliseconds while something is heard, and sleeping until
  // woken while nothing is.
  void Run()
  {
    std::unique_lock guard(FLock);
    while (!FStop) {
      guard.unlock();
      CatchUp();
      guard.lock();
      if (FResting.load())
        FWake.wait(guard, [this] { return FStop || !FResting.load(); });
      else
        FWake.wait_for(guard, std::chrono::milliseconds(5), [this] { return FStop; });
    }
  }

  TSystem& FSystem;
  std::vector<float> FScratch;
  const bool FRealTime;
  const std::int64_t FStart;
  std::mutex FMixLock; // the frames mixed so far, the scratch block, and whether it rests
  std::int64_t FMixed = 0;
  // Nothing was heard at the last mix (nor since: every change that could be heard wakes it);
  // changed under the mixing lock, read by the thread under its own.
  std::atomic<bool> FResting{true};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

class TDeviceOutput final : public TOutput {
public:
  explicit TDeviceOutput(TSystem& system) : FSystem(system) {}

  bool Open()
  {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return false;
    FSubsystem = true;
    // The device chooses its rate once; later openings ask for that one, which SDL converts to.
    SDL_AudioSpec have{};
    FDevice = OpenDevice(kRate, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE, have);
    if (FDevice == 0)
      return false;
    FRate = have.freq;
    // Nothing plays yet: the first block mixed says so, and the device closes.
    FKeeper = std::thread([this] { Keep(); });
    return true;
  }

  ~TDeviceOutput() override
  {
    StopThread(FKeeperLock, FKeeperWake, FStop, FKeeper);
    if (FDevice != 0)
      SDL_CloseAudioDevice(FDevice); // waits for a running callback
    FInstead.reset();
    if (FSubsystem)
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  int SampleRate() const override { return FRate; }

  void CatchUp() override
  {
    if (TOutput* instead = FInsteadOutput.load())
      instead->CatchUp();
  }

  void Wake() override
  {
    if (TOutput* instead = FInsteadOutput.load()) {
      instead->Wake();
      return;
    }
    if (!FSystem.Audible())
      return;
    {
      std::lock_guard guard(FKeeperLock);
      FSilent = false;
    }
    FKeeperWake.notify_all();
    std::lock_guard device(FDeviceLock);
    if (FDevice != 0 || FInstead)
      return;
    SDL_AudioSpec have{};
    FDevice = OpenDevice(FRate, 0, have);
    if (FDevice != 0)
      return;
    // The device went away (a sound server that stopped, say): time goes on without it, so that
    // the sounds still end.
    Log("System::update", std::string("the sound device did not open again (") + SDL_GetError() +
                              "), using the no-sound output");
    FInstead = CreateNoSoundOutput(FSystem, true);
    FInsteadOutput.store(FInstead.get());
    FInstead->Wake();
  }

private:
  SDL_AudioDeviceID OpenDevice(int rate, int allowedChanges, SDL_AudioSpec& have)
  {
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlock;
    want.callback = &TDeviceOutput::Callback;
    want.userdata = this;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowedChanges);
    if (device != 0)
      SDL_PauseAudioDevice(device, 0);
    return device;
  }

  static void Callback(void* user, Uint8* stream, int bytes)
  {
    auto* self = static_cast<TDeviceOutput*>(user);
    if (!self->FSystem.Mix(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float))))
      self->FellSilent();
  }

  void FellSilent()
  {
    {
      std::lock_guard guard(FKeeperLock);
      if (FSilent)
        return;
      FSilent = true;
    }
    FKeeperWake.notify_all();
  }

  // Closes the device once the mix has stayed silent for a while (nothing woke it meanwhile).
  void Keep()
  {
    std::unique_lock guard(FKeeperLock);
    while (!FStop) {
      FKeeperWake.wait(guard, [this] { return FStop || FSilent; });
      if (FKeeperWake.wait_for(guard, kDeviceRestAfter, [this] { return FStop || !FSilent; }))
        continue;
      FSilent = false;
      // Closing waits for a callback running, which may wait for this lock.
      guard.unlock();
      CloseWhileSilent();
      guard.lock();
    }
  }

  void CloseWhileSilent()
  {
    std::lock_guard device(FDeviceLock);
    if (FDevice == 0 || FSystem.Audible())
      return; // something started meanwhile: its end closes the device
    SDL_CloseAudioDevice(FDevice);
    FDevice = 0;
  }

  TSystem& FSystem;
  bool FSubsystem = false;
  int FRate = kRate;
  // Lock order: the device's, then the system's; the callback takes the system's, then the keeper's.
  std::mutex FDeviceLock; // the device and the output instead of it
  SDL_AudioDeviceID FDevice = 0;
  std::unique_ptr<TOutput> FInstead;
  std::atomic<TOutput*> FInsteadOutput{nullptr};
  std::mutex FKeeperLock;
  std::condition_variable FKeeperWake;
  bool FSilent = false; // the mix fell silent, and nothing was woken since
  bool FStop = false;
  std::thread FKeeper;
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
