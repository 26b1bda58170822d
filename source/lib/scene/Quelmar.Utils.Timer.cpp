#include "lib/scene/Quelmar.Utils.Timer.h"

#include <chrono>
#include <exception>

#include "platform/Log.h"

TQuelmarTimer::TQuelmarTimer()
{
  Priority = TThreadPriority::tpHigher;
}

TQuelmarTimer::~TQuelmarTimer()
{
  Cancel();
  // On the main thread WaitFor keeps running queued jobs, so a tick waiting in Synchronize
  // finishes (it finds the timer gone and does nothing) and the thread can end.
  TerminateAndWait();
}

void TQuelmarTimer::Cancel()
{
  FAlive->store(false, std::memory_order_release);
  Terminate();
}

void TQuelmarTimer::Dispose(std::unique_ptr<TQuelmarTimer> ATimer)
{
  if (!ATimer)
    return;
  if (!ATimer->InTick())
    return; // freed here: the thread ends and is waited for
  // Freed from inside its own tick: the thread waits in Synchronize for the very call running
  // now, so it cannot be waited for here. It is cancelled now and freed by the main thread's
  // queue once the tick has returned.
  ATimer->Cancel();
  std::shared_ptr<TQuelmarTimer> later(ATimer.release());
  TThread::ForceQueue([later] {});
}

void TQuelmarTimer::SetInterval(int32_t AValue)
{
  FInterval.store(AValue, std::memory_order_relaxed);
  FWake.notify_all();
}

void TQuelmarTimer::SetOnTimer(TOnTimerEvent AValue)
{
  std::lock_guard lock(FLock);
  FOnTimer = std::move(AValue);
}

bool TQuelmarTimer::Active() const
{
  std::lock_guard lock(FLock);
  return Started() && !FPaused && !Terminated();
}

bool TQuelmarTimer::Paused() const
{
  std::lock_guard lock(FLock);
  return FParked;
}

void TQuelmarTimer::SetActive(bool AValue)
{
  bool start = false;
  {
    std::lock_guard lock(FLock);
    if (AValue) {
      start = !Started();
      // The first interval and the measuring window count from now, not from whenever the thread
      // gets to run.
      if (FPaused || start) {
        FResumed = true;
        FResumedAt = GetTimeStamp();
      }
      FPaused = false;
    } else {
      FPaused = true;
    }
  }
  FWake.notify_all();
  if (start)
    Start();
}

void TQuelmarTimer::TerminatedSet()
{
  {
    std::lock_guard lock(FLock); // no wake-up lost between the waiter's check and its wait
  }
  FWake.notify_all();
}

void TQuelmarTimer::Deliver()
{
  TOnTimerEvent handler;
  {
    std::lock_guard lock(FLock);
    handler = FOnTimer;
  }
  if (!handler)
    return;
  // The call on the main thread checks the token first: once the timer is going (or gone) the
  // handler and everything it refers to may be gone too.
  auto tick = [this, alive = FAlive, handler = std::move(handler)] {
    if (!alive->load(std::memory_order_acquire))
      return;
    FInTick.store(true, std::memory_order_relaxed);
    try {
      handler(this);
    } catch (const std::exception& e) {
      Log::d(std::string("<ERROR> TQuelmarTimer: tick failed - ") + e.what());
    }
    // The handler may have cancelled the timer (its owner went): the token says whether the
    // object is still to be touched; Dispose keeps it alive until this call has returned.
    FInTick.store(false, std::memory_order_relaxed);
  };
  if (Mode() == TQuelmarTimerMode::Synchronized)
    TThread::Synchronize(std::move(tick));
  else
    TThread::Queue(std::move(tick));
}

void TQuelmarTimer::WaitForTick(int64_t ALastTick, int32_t AInterval)
{
  using namespace std::chrono;
  // Sleep until a millisecond before the tick (woken early by a pause, a new interval or the
  // end), then spin with yields: a sleep alone would be as late as the scheduler's granularity.
  const int64_t remaining = int64_t(AInterval) - (GetTimeStamp() - ALastTick) / 10000;
  if (remaining > 1) {
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, milliseconds(remaining - 1), [this, AInterval] {
      return FPaused || Terminated() || Interval() != AInterval;
    });
  } else if (remaining > 0) {
    TThread::Yield();
  }
}

void TQuelmarTimer::Execute()
{
  // Times are stamps of the platform clock (100-ns ticks): the last tick's, and the start of the
  // window in which the ticks are counted for FPS.
  int64_t frameCount = 0;
  int64_t lastTick = 0;
  int64_t windowStart = 0;
  while (!Terminated()) {
    {
      std::unique_lock lock(FLock);
      if (FPaused) {
        FParked = true;
        TThread::SignalMainThread();
        FWake.wait(lock, [this] { return !FPaused || Terminated(); });
        FParked = false;
        if (Terminated())
          break;
      }
      if (FResumed) {
        // Started or resumed: a pause is no part of the measured window.
        FResumed = false;
        frameCount = 0;
        windowStart = lastTick = FResumedAt;
      }
    }
    // One reading of the clock per pass, so that the tick and the window agree on the time.
    const int64_t now = GetTimeStamp();
    const int32_t interval = Interval();
    if ((now - lastTick) / 10000 >= int64_t(interval)) {
      ++frameCount;
      lastTick = now; // the interval counts from the start of a tick
      Deliver();
    }
    const int64_t window = (now - windowStart) / 10000; // 100-ns ticks to milliseconds
    if (window >= 1000) {
      if (frameCount > 0)
        FLastFPS.store(static_cast<float>(double(frameCount) / (double(window) / 1000.0)), std::memory_order_relaxed);
      frameCount = 0;
      windowStart = now;
    }
    if (!Terminated())
      WaitForTick(lastTick, interval);
  }
}
