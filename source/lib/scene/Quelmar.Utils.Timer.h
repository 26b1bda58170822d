#pragma once
// The frame timer: a thread that ticks every Interval milliseconds and hands each tick to a
// handler on the main thread, either waiting for it (Synchronized: ticks never pile up) or
// queueing it (Enqueued). It measures the ticks it delivers per second (FPS).
//
// The thread sleeps until a millisecond before the next tick and spins (yielding) for the rest,
// so it is punctual without keeping a processor busy. Time is the platform clock, counted from the
// moment the timer is made active, so a test that replaces the clock (SetClockForTesting) decides
// when each tick is due. Pausing (Active := False) is a flag the
// thread waits on between ticks: it never stops in the middle of a tick or while it holds a lock.
// Freeing the timer ends the thread; a tick queued for the main thread that has not run yet is
// dropped, so a handler never runs after its timer is gone. A handler that raises is logged and
// the ticks go on.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Threading.h"

enum class TQuelmarTimerMode : uint8_t { Synchronized, Enqueued };

class TQuelmarTimer : public TThread {
public:
  using TOnTimerEvent = std::function<void(TQuelmarTimer* ASender)>;

  // Inactive (the thread starts with the first Active := True), interval 1000 ms.
  TQuelmarTimer();
  ~TQuelmarTimer() override;

  TQuelmarTimerMode Mode() const { return FMode.load(std::memory_order_relaxed); }
  void SetMode(TQuelmarTimerMode AValue) { FMode.store(AValue, std::memory_order_relaxed); }
  // Milliseconds; 0 or less ticks on every pass of the loop.
  int32_t Interval() const { return FInterval.load(std::memory_order_relaxed); }
  void SetInterval(int32_t AValue);
  void SetOnTimer(TOnTimerEvent AValue);

  // Started and not paused.
  bool Active() const;
  // True while the thread waits in a pause (Active := False took effect): no tick comes until the
  // timer is resumed. The thread calls TThread::SignalMainThread as it begins to wait, so that a
  // caller can wait for a pause to take effect with TThread::ServeUntil.
  bool Paused() const;
  // True starts the thread the first time and resumes it later; False pauses it after the tick
  // in progress.
  void SetActive(bool AValue);

  // Ticks per second over the last whole second of running; 0 until one has passed. A second
  // without ticks leaves the previous value.
  float FPS() const { return FLastFPS.load(std::memory_order_relaxed); }

  // True while the handler runs on the main thread.
  bool InTick() const { return FInTick.load(std::memory_order_relaxed); }
  // Stops the ticks for good: no handler call starts after this (one running goes on), and the
  // thread ends soon.
  void Cancel();
  // How an owner frees its timer, also from inside the timer's own tick: there the thread cannot
  // be waited for (it waits for the tick), so the timer is cancelled at once and freed by the main
  // thread's queue after the tick.
  static void Dispose(std::unique_ptr<TQuelmarTimer> ATimer);

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  void Deliver();
  // Waits until the tick after the one at ALastTick (a clock stamp) is due, the timer is paused or
  // terminated; returns at once when due.
  void WaitForTick(int64_t ALastTick, int32_t AInterval);

  std::atomic<TQuelmarTimerMode> FMode{TQuelmarTimerMode::Synchronized};
  std::atomic<int32_t> FInterval{1000};
  std::atomic<float> FLastFPS{0.0f};
  mutable std::mutex FLock;        // the handler, the pause flag and the wake-ups
  std::condition_variable FWake;
  TOnTimerEvent FOnTimer;
  bool FPaused = false;
  bool FParked = false; // the thread waits in a pause
  std::atomic<bool> FInTick{false};
  bool FResumed = false; // started, or a pause ended: the measuring window starts anew
  int64_t FResumedAt = 0; // when (a clock stamp)
  // Ticks queued or waiting on the main thread look here first: false once the timer is going.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};
