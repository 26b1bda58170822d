#pragma once
// Main-thread timers (the class library's TTimer): a timer calls its OnTimer handler on the main
// thread every Interval milliseconds while it is Enabled, has an interval and has a handler.
// Enabling it, or changing its interval or handler, starts the interval anew; a handler runs once
// per due time, however late (missed intervals are not caught up).
//
// Time is the platform clock (TThread::GetTickCount64), which tests replace with
// SetClockForTesting. TTimer::ProcessTimers() fires the timers that are due. In the program,
// where a QCoreApplication exists, a single Qt timer calls it when the next timer is due; without
// one (tests, tools) nothing fires until the caller calls ProcessTimers(), so the timing is
// exact and repeatable.
//
// Only timers that run are scheduled (ordered by due time), so idle timers cost nothing and
// arming or stopping one costs O(log n). A handler may enable, stop or free any timer, its own
// included: nothing of a timer is touched after its handler has been called.
#include <cstdint>
#include <functional>

class TTimer {
public:
  // Enabled, interval 1000 ms, no handler (so it does not run yet).
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Milliseconds; 0 never fires.
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t AValue);
  const std::function<void()>& OnTimer() const { return FOnTimer; }
  void SetOnTimer(std::function<void()> AValue);
  // Enabled, with an interval and a handler: the timer counts down.
  bool Running() const { return FEnabled && FInterval > 0 && FOnTimer; }

  // Fires every running timer whose interval has passed, earliest first (main thread only).
  // Returns how many fired. An exception of a handler leaves this call; the timers not fired yet
  // fire on the next call.
  static int ProcessTimers();
  // Milliseconds until the next running timer is due (0 when one is due now), -1 when none runs.
  static int64_t NextTimerDue();
  // Number of running timers.
  static int RunningTimers();

private:
  // Takes the timer into the schedule with a new due time when it runs, out of it otherwise.
  void Update();
  void Disarm();

  bool FEnabled = true;
  uint32_t FInterval = 1000;
  std::function<void()> FOnTimer;
  bool FArmed = false;
  uint64_t FDue = 0;    // tick count (ms) at which it fires
  uint64_t FSerial = 0; // orders timers due at the same tick by creation
};
