#pragma once
// Threads and time of the run-time layer.
//
// Main thread: the thread that started the process (static initialisation runs there). Jobs for
// it wait in one FIFO queue that the program's event loop drains by calling CheckSynchronize()
// (TThread::ProcessQueue() is the same pump, named for tests). A job handed over from the main
// thread itself runs at once, as the platform does. SetWakeMainThread installs the hook the
// program uses to be told that work is waiting (e.g. to post an event to its loop).
//
// TMonitor gives every object address a re-entrant lock; TStopwatch and GetTimeStamp count in
// 100-ns ticks from a monotonic clock that tests may replace.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using TThreadProcedure = std::function<void()>;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
  // Always created suspended: C++ cannot run a derived Execute before the derived constructor
  // has finished. Call Start() afterwards, or make a running thread with CreateRunning.
  TThread() = default;
  template <class T, class... A>
  static std::unique_ptr<T> CreateRunning(A&&... args)
  {
    auto thread = std::make_unique<T>(std::forward<A>(args)...);
    thread->Start();
    return thread;
  }
  // Terminates and waits. A derived class whose Execute uses its own members must call
  // TerminateAndWait() in its own destructor: those members are gone before this one runs.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a new thread; raises EInvalidOperation when already started.
  void Start();
  // Asks Execute to stop: sets Terminated and calls TerminatedSet().
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until Execute has returned and gives ReturnValue. On the main thread it keeps running
  // queued jobs meanwhile, so a worker blocked in Synchronize can finish. A thread never
  // started returns at once.
  int WaitFor();
  void TerminateAndWait();
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  int ReturnValue() const { return FReturnValue; }
  // Set on the thread's own side when Execute raised: the exception, for the owner to inspect.
  std::exception_ptr FatalException() const;

  TThreadPriority Priority = TThreadPriority::tpNormal; // recorded only
  std::function<void(TThread*)> OnTerminate;           // runs on the main thread after Execute

  // --- the main thread and its queue ---
  // True on the main thread.
  static bool IsMainThread();
  // Runs the job on the main thread: at once when called there, else appended to the queue.
  static void Queue(TThreadProcedure job);
  // Always appends to the queue, even on the main thread.
  static void ForceQueue(TThreadProcedure job);
  // Runs the job on the main thread and waits for it; an exception it raises is raised here.
  static void Synchronize(TThreadProcedure job);
  // Runs the jobs queued so far, oldest first (jobs they queue run on the next call). Returns
  // whether any ran. A queued job's exception leaves this call; the jobs after it stay queued.
  // Call on the main thread only (EInvalidOperation otherwise).
  static bool ProcessQueue();
  // Number of jobs waiting.
  static int QueueCount();
  // Waits (on any thread) until ADone() holds: true then, false when AMilliseconds pass first (-1:
  // no limit). ADone is tested at once and again each time a job is queued, a thread made here
  // ends or SignalMainThread is called, never on a clock: how a thread without an event loop
  // waits for the work of others (a tool's main loop, tests).
  static bool WaitForSignal(const std::function<bool()>& ADone, int AMilliseconds = -1);
  // The same on the main thread, running every job queued meanwhile before ADone is tested.
  static bool ServeUntil(const std::function<bool()>& ADone, int AMilliseconds = -1);
  // Tells threads waiting in WaitForSignal or ServeUntil to test their condition again: what a
  // thread calls when it has done something others may wait for (any thread).
  static void SignalMainThread();
  // Called (on any thread) each time a job is queued; the program wakes its event loop here.
  static void SetWakeMainThread(std::function<void()> hook);

  static void Sleep(int milliseconds);
  static void Yield();
  static uint32_t GetTickCount();   // milliseconds, wraps after 49.7 days
  static uint64_t GetTickCount64(); // milliseconds of the monotonic clock

  // The thread object running the caller, or nullptr on threads not made by TThread.
  static TThread* CurrentThread();

protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}
  void SetReturnValue(int value) { FReturnValue = value; }

private:
  void Run();

  std::thread FThread;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  int FReturnValue = 0;
  mutable std::mutex FStateLock;
  std::exception_ptr FFatalException;
};

// The pump the program's event loop calls; the same as TThread::ProcessQueue().
bool CheckSynchronize();

// ---------------------------------------------------------------------------------------------
// TMonitor: a re-entrant lock per object address, created on first use and dropped when nobody
// holds or waits for it.

class TMonitor {
public:
  static void Enter(const void* object);
  static bool TryEnter(const void* object);
  static void Exit(const void* object);
};

// Holds an object's monitor for its scope.
class TMonitorGuard {
public:
  explicit TMonitorGuard(const void* object) : FObject(object) { TMonitor::Enter(object); }
  ~TMonitorGuard() { TMonitor::Exit(FObject); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

private:
  const void* FObject;
};

// A re-entrant lock object (the platform's critical section).
class TCriticalSection {
public:
  void Enter() { FLock.lock(); }
  bool TryEnter() { return FLock.try_lock(); }
  void Leave() { FLock.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard and friends.
  void lock() { FLock.lock(); }
  bool try_lock() { return FLock.try_lock(); }
  void unlock() { FLock.unlock(); }

private:
  std::recursive_mutex FLock;
};

// ---------------------------------------------------------------------------------------------
// Time.

// The monotonic clock in 100-ns ticks (TStopwatch::Frequency per second).
int64_t GetTimeStamp();
// Replaces the clock (ticks of 100 ns) for tests; nullptr restores the real one.
using TClockFunction = int64_t (*)();
void SetClockForTesting(TClockFunction clock);

class TStopwatch {
public:
  static constexpr int64_t Frequency = 10000000; // ticks per second
  static constexpr bool IsHighResolution = true;

  static TStopwatch Create() { return TStopwatch(); }
  static TStopwatch StartNew()
  {
    TStopwatch s;
    s.Start();
    return s;
  }
  static int64_t GetTimeStamp() { return ::GetTimeStamp(); }

  void Start();
  void Stop();
  void Reset();
  void Restart();
  bool IsRunning() const { return FRunning; }
  int64_t ElapsedTicks() const;
  int64_t ElapsedMilliseconds() const { return ElapsedTicks() / 10000; }
  double ElapsedSeconds() const { return static_cast<double>(ElapsedTicks()) / Frequency; }

private:
  int64_t FElapsed = 0;
  int64_t FStartTimeStamp = 0;
  bool FRunning = false;
};
