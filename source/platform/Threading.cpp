#include "platform/Threading.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>

namespace {

// Static initialisation runs on the thread that starts the process: that is the main thread.
const std::thread::id gMainThreadId = std::this_thread::get_id();

thread_local TThread* tCurrentThread = nullptr;

// One job of the main-thread queue. A synchronous job carries the waiter's completion slot.
struct TSyncSlot {
  bool Done = false;
  std::exception_ptr Error;
};

struct TQueuedJob {
  TThreadProcedure Job;
  TSyncSlot* Slot = nullptr; // null for queued (fire-and-forget) jobs
};

// The queue and the condition variable every waiter of the main thread's work sleeps on:
// synchronous callers (for their slot) and the main thread inside WaitFor (for new jobs or a
// finished thread). One lock for all keeps the wake-ups free of races.
struct TSyncState {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TQueuedJob> Jobs;
  std::function<void()> WakeMainThread;
  // Counts every change a waiter of WaitForSignal may be waiting for (a job queued, a thread
  // finished, a signal), so that one made between its test and its wait is not missed.
  uint64_t Signals = 0;
};

TSyncState& Sync()
{
  static TSyncState state;
  return state;
}

void Enqueue(TQueuedJob job)
{
  TSyncState& s = Sync();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Jobs.push_back(std::move(job));
    ++s.Signals;
    wake = s.WakeMainThread;
  }
  s.Changed.notify_all();
  if (wake)
    wake();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TThread

TThread::~TThread()
{
  TerminateAndWait();
}

void TThread::Start()
{
  if (FStarted)
    throw EInvalidOperation("Cannot call Start on a running or terminated thread");
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run()
{
  tCurrentThread = this;
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> g(FStateLock);
    FFatalException = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      std::lock_guard<std::mutex> g(FStateLock);
      if (!FFatalException)
        FFatalException = std::current_exception();
    }
  }
  // Set under the queue's lock so that a main thread waiting in WaitFor cannot miss it.
  TSyncState& s = Sync();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    FFinished.store(true, std::memory_order_release);
    ++s.Signals;
  }
  s.Changed.notify_all();
}

void TThread::Terminate()
{
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

int TThread::WaitFor()
{
  if (!FStarted)
    return FReturnValue;
  if (FThread.get_id() == std::this_thread::get_id())
    throw EInvalidOperation("Thread cannot wait for itself");
  if (IsMainThread()) {
    // Keep serving the queue: the worker may be blocked in Synchronize.
    TSyncState& s = Sync();
    for (;;) {
      ProcessQueue();
      std::unique_lock<std::mutex> g(s.Lock);
      s.Changed.wait(g, [&] { return Finished() || !s.Jobs.empty(); });
      if (Finished() && s.Jobs.empty())
        break;
    }
  }
  if (FThread.joinable())
    FThread.join();
  return FReturnValue;
}

void TThread::TerminateAndWait()
{
  if (!FStarted)
    return;
  Terminate();
  WaitFor();
}

std::exception_ptr TThread::FatalException() const
{
  std::lock_guard<std::mutex> g(FStateLock);
  return FFatalException;
}

bool TThread::IsMainThread()
{
  return std::this_thread::get_id() == gMainThreadId;
}

TThread* TThread::CurrentThread()
{
  return tCurrentThread;
}

void TThread::Queue(TThreadProcedure job)
{
  if (IsMainThread()) {
    job();
    return;
  }
  Enqueue({std::move(job), nullptr});
}

void TThread::ForceQueue(TThreadProcedure job)
{
  Enqueue({std::move(job), nullptr});
}

void TThread::Synchronize(TThreadProcedure job)
{
  if (IsMainThread()) {
    job();
    return;
  }
  TSyncSlot slot;
  Enqueue({std::move(job), &slot});
  TSyncState& s = Sync();
  std::unique_lock<std::mutex> g(s.Lock);
  s.Changed.wait(g, [&] { return slot.Done; });
  if (slot.Error)
    std::rethrow_exception(slot.Error);
}

bool TThread::ProcessQueue()
{
  if (!IsMainThread())
    throw EInvalidOperation("CheckSynchronize called from a thread which is not the main thread");
  TSyncState& s = Sync();
  std::deque<TQueuedJob> batch;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    batch.swap(s.Jobs);
  }
  const bool ranAny = !batch.empty();
  while (!batch.empty()) {
    TQueuedJob job = std::move(batch.front());
    batch.pop_front();
    std::exception_ptr error;
    try {
      job.Job();
    } catch (...) {
      error = std::current_exception();
    }
    if (job.Slot) {
      // The waiter gets the outcome, including the exception, and the pump carries on. Nothing
      // of the job stays here once the waiter is released: it may unwind its stack at once.
      job.Job = nullptr;
      {
        std::lock_guard<std::mutex> g(s.Lock);
        job.Slot->Error = std::move(error);
        job.Slot->Done = true;
      }
      s.Changed.notify_all();
    } else if (error) {
      // Jobs not yet run keep their place ahead of anything queued meanwhile.
      {
        std::lock_guard<std::mutex> g(s.Lock);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
          s.Jobs.push_front(std::move(*it));
      }
      std::rethrow_exception(error);
    }
  }
  return ranAny;
}

void TThread::SignalMainThread()
{
  TSyncState& s = Sync();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    ++s.Signals;
  }
  s.Changed.notify_all();
}

bool TThread::WaitForSignal(const std::function<bool()>& ADone, int AMilliseconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(AMilliseconds, 0));
  TSyncState& s = Sync();
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(s.Lock);
      seen = s.Signals;
    }
    // Tested without the lock, so that it may look at the queue itself.
    if (ADone())
      return true;
    std::unique_lock<std::mutex> g(s.Lock);
    const auto changed = [&] { return s.Signals != seen; };
    if (AMilliseconds < 0)
      s.Changed.wait(g, changed);
    else if (!s.Changed.wait_until(g, deadline, changed)) {
      g.unlock();
      return ADone();
    }
  }
}

bool TThread::ServeUntil(const std::function<bool()>& ADone, int AMilliseconds)
{
  if (!IsMainThread())
    throw EInvalidOperation("ServeUntil called from a thread which is not the main thread");
  return WaitForSignal([&] {
    ProcessQueue();
    return ADone();
  }, AMilliseconds);
}

int TThread::QueueCount()
{
  TSyncState& s = Sync();
  std::lock_guard<std::mutex> g(s.Lock);
  return static_cast<int>(s.Jobs.size());
}

void TThread::SetWakeMainThread(std::function<void()> hook)
{
  TSyncState& s = Sync();
  std::lock_guard<std::mutex> g(s.Lock);
  s.WakeMainThread = std::move(hook);
}

void TThread::Sleep(int milliseconds)
{
  if (milliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  else
    std::this_thread::yield();
}

void TThread::Yield()
{
  std::this_thread::yield();
}

uint32_t TThread::GetTickCount()
{
  return static_cast<uint32_t>(GetTickCount64());
}

uint64_t TThread::GetTickCount64()
{
  return static_cast<uint64_t>(::GetTimeStamp() / 10000);
}

bool CheckSynchronize()
{
  return TThread::ProcessQueue();
}

// ---------------------------------------------------------------------------------------------
// TMonitor

namespace {

struct TMonitorRecord {
  std::recursive_mutex Lock;
  std::atomic<std::thread::id> Owner{};
  int Depth = 0; // touched only by the holder
  int Users = 0; // holders and waiters; the record goes when it drops to zero
};

// Sharded by address so that unrelated objects rarely contend on the table's own lock.
struct TMonitorShard {
  std::mutex Lock;
  std::unordered_map<const void*, std::unique_ptr<TMonitorRecord>> Records;
};

constexpr size_t kMonitorShards = 16;

TMonitorShard& ShardOf(const void* object)
{
  static TMonitorShard shards[kMonitorShards];
  auto bits = reinterpret_cast<uintptr_t>(object);
  return shards[(bits >> 4 ^ bits >> 9) % kMonitorShards];
}

TMonitorRecord& Acquire(TMonitorShard& shard, const void* object)
{
  std::lock_guard<std::mutex> g(shard.Lock);
  auto& slot = shard.Records[object];
  if (!slot)
    slot = std::make_unique<TMonitorRecord>();
  ++slot->Users;
  return *slot;
}

void ReleaseUse(TMonitorShard& shard, const void* object)
{
  std::lock_guard<std::mutex> g(shard.Lock);
  auto it = shard.Records.find(object);
  if (it != shard.Records.end() && --it->second->Users == 0)
    shard.Records.erase(it);
}

void Held(TMonitorRecord& record)
{
  record.Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++record.Depth;
}

} // namespace

void TMonitor::Enter(const void* object)
{
  TMonitorShard& shard = ShardOf(object);
  TMonitorRecord& record = Acquire(shard, object);
  record.Lock.lock();
  Held(record);
}

bool TMonitor::TryEnter(const void* object)
{
  TMonitorShard& shard = ShardOf(object);
  TMonitorRecord& record = Acquire(shard, object);
  if (record.Lock.try_lock()) {
    Held(record);
    return true;
  }
  ReleaseUse(shard, object);
  return false;
}

void TMonitor::Exit(const void* object)
{
  TMonitorShard& shard = ShardOf(object);
  TMonitorRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> g(shard.Lock);
    auto it = shard.Records.find(object);
    if (it == shard.Records.end())
      throw EInvalidOperation("Object lock not owned");
    record = it->second.get();
  }
  if (record->Owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    throw EInvalidOperation("Object lock not owned");
  if (--record->Depth == 0)
    record->Owner.store(std::thread::id(), std::memory_order_relaxed);
  // Still counted as a user, so the record cannot go away under us.
  record->Lock.unlock();
  ReleaseUse(shard, object);
}

// ---------------------------------------------------------------------------------------------
// Time

namespace {

std::atomic<TClockFunction> gClock{nullptr};

int64_t RealClock()
{
  using namespace std::chrono;
  return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int64_t GetTimeStamp()
{
  TClockFunction clock = gClock.load(std::memory_order_acquire);
  return clock ? clock() : RealClock();
}

void SetClockForTesting(TClockFunction clock)
{
  gClock.store(clock, std::memory_order_release);
}

void TStopwatch::Start()
{
  if (!FRunning) {
    FStartTimeStamp = ::GetTimeStamp();
    FRunning = true;
  }
}

void TStopwatch::Stop()
{
  if (FRunning) {
    FElapsed += ::GetTimeStamp() - FStartTimeStamp;
    FRunning = false;
  }
}

void TStopwatch::Reset()
{
  FElapsed = 0;
  FRunning = false;
}

void TStopwatch::Restart()
{
  FElapsed = 0;
  FStartTimeStamp = ::GetTimeStamp();
  FRunning = true;
}

int64_t TStopwatch::ElapsedTicks() const
{
  return FRunning ? FElapsed + (::GetTimeStamp() - FStartTimeStamp) : FElapsed;
}
