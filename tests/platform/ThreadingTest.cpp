/*
 * Exercises the main-thread job queue, worker threads, monitors, critical sections and the
 * stopwatch. Jobs handed over by Queue, Synchronize or ForceQueue run when the main thread pumps,
 * either directly or while it waits in WaitFor or ServeUntil, so the order of pumping and joining
 * matters in these tests. The queue is shared by the whole process, and the fixture checks that it
 * is empty before a test and drains it afterwards. Results that jobs write on the main thread need
 * no lock; what workers write directly is atomic, guarded, or read after a join. The time tests
 * swap in a settable clock, so their figures are exact.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Threading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::MessageOf;

// Pumps the main-thread queue until the condition holds.
template <class F>
void PumpUntil(F&& done)
{
  // The condition is tested before each pump, on the calling thread, so it may read data that only
  // jobs touch. There is no time limit: a condition that never comes true hangs the test.
  while (!done()) {
    TThread::ProcessQueue();
    std::this_thread::yield();
  }
}

// Every test starts and ends with an empty queue.
class MainThreadQueue : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(TThread::QueueCount(), 0); }
  void TearDown() override
  {
    // Jobs still queued here run after the test body has returned, so a test must itself pump
    // those that capture its locals by reference.
    while (TThread::QueueCount() > 0)
      TThread::ProcessQueue();
    // The wake callback would otherwise outlive the test that set it, along with the counter it
    // refers to.
    TThread::SetWakeMainThread(nullptr);
  }
};

// A thread running a function, stopping itself in its own destructor as derived threads must.
class TFunctionThread : public TThread {
public:
  explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : FBody(std::move(body)) {}
  // The worker must have ended before this body does: afterwards FBody is destroyed and the
  // Execute override is gone, while the worker could still be using both.
  ~TFunctionThread() override { TerminateAndWait(); }
  using TThread::SetReturnValue;
  using TThread::Terminated;

protected:
  void Execute() override { FBody(*this); }

private:
  // Runs on the worker thread. Locals it captures by reference must be declared before the thread
  // object, so that they are destroyed after it.
  std::function<void(TFunctionThread&)> FBody;
};

} // namespace

TEST_F(MainThreadQueue, OnTheMainThreadQueueRunsAtOnceAndForceQueueWaits)
{
  ASSERT_TRUE(TThread::IsMainThread());
  std::vector<int> order;
  TThread::Queue([&] { order.push_back(1); });
  EXPECT_EQ(order, std::vector<int>{1});
  TThread::Synchronize([&] { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  TThread::ForceQueue([&] { order.push_back(3); });
  TThread::ForceQueue([&] {
    order.push_back(4);
    TThread::ForceQueue([&] { order.push_back(5); }); // runs on the next pump, not this one
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The pump takes the jobs that were waiting when it began, 3 and 4. Job 5, queued by job 4, is
  // left for the next call, so a job that queues itself again cannot keep one pump going forever.
  EXPECT_TRUE(TThread::ProcessQueue());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(TThread::ProcessQueue());
}

TEST_F(MainThreadQueue, JobsFromWorkersRunOnTheMainThreadInOrder)
{
  constexpr int kWorkers = 4, kJobs = 200;
  std::vector<std::vector<int>> seen(kWorkers); // touched on the main thread only
  std::atomic<int> wakeCalls{0};
  TThread::SetWakeMainThread([&] { wakeCalls.fetch_add(1); });
  std::atomic<bool> offMain{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      // w and i are captured by value because the loop has usually moved on by the time the job
      // runs.
      for (int i = 0; i < kJobs; ++i)
        TThread::Queue([&, w, i] {
          if (!TThread::IsMainThread())
            offMain = true;
          seen[w].push_back(i);
        });
    });
  size_t total = 0;
  PumpUntil([&] {
    total = 0;
    for (auto& s : seen)
      total += s.size();
    return total == size_t(kWorkers * kJobs);
  });
  // The joins come before the wake count is read, so no worker can still be inside Queue. One wake
  // per queued job gives 4 * 200 = 800.
  for (auto& t : workers)
    t.join();
  EXPECT_FALSE(offMain);
  // Order is checked within each worker; how the jobs of different workers interleave is left
  // open.
  for (int w = 0; w < kWorkers; ++w)
    for (int i = 0; i < kJobs; ++i)
      ASSERT_EQ(seen[w][i], i) << "worker " << w;
  EXPECT_EQ(wakeCalls.load(), kWorkers * kJobs);
}

TEST_F(MainThreadQueue, SynchronizeWaitsForThePumpAndCarriesExceptionsBack)
{
  int value = 0; // written on the main thread by the job, read by the worker after Synchronize
  std::atomic<bool> workerDone{false};
  std::string workerSaw;
  std::thread worker([&] {
    // Synchronize returns only after the job has run, which is why a plain int is enough for
    // value.
    TThread::Synchronize([&] { value = TThread::IsMainThread() ? 42 : -1; });
    workerSaw = std::to_string(value);
    try {
      // The exception surfaces in the worker that called Synchronize, not in the main thread's
      // pump.
      TThread::Synchronize([] { throw EInvalidOperation("raised on the main thread"); });
    } catch (const EInvalidOperation& e) {
      workerSaw += " / " + e.Message();
    }
    workerDone = true;
  });
  // Pumping has to come before the join: the worker is blocked in Synchronize until the main
  // thread runs its job, so joining first would deadlock.
  PumpUntil([&] { return workerDone.load(); });
  worker.join();
  EXPECT_EQ(workerSaw, "42 / raised on the main thread");
}

TEST_F(MainThreadQueue, AQueuedJobsExceptionLeavesThePumpAndTheRestStayQueued)
{
  std::vector<int> order;
  TThread::ForceQueue([&] { order.push_back(1); });
  TThread::ForceQueue([] { throw EInvalidOperation("job failed"); });
  TThread::ForceQueue([&] { order.push_back(3); });
  TThread::ForceQueue([&] { order.push_back(4); });
  EXPECT_EQ(MessageOf<EInvalidOperation>([] { TThread::ProcessQueue(); }), "job failed");
  EXPECT_EQ(order, std::vector<int>{1});
  // The failed job is gone from the queue as well as job 1, which leaves jobs 3 and 4.
  EXPECT_EQ(TThread::QueueCount(), 2);
  TThread::ForceQueue([&] { order.push_back(5); }); // behind the ones left over
  TThread::ProcessQueue();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5}));
}

TEST_F(MainThreadQueue, OnlyTheMainThreadPumps)
{
  std::string message;
  std::thread worker([&] { message = MessageOf<EInvalidOperation>([] { TThread::ProcessQueue(); }); });
  worker.join();
  EXPECT_EQ(message, "CheckSynchronize called from a thread which is not the main thread");
}

TEST_F(MainThreadQueue, ThreadRunsUntilTerminatedAndWaitForGivesItsResult)
{
  std::atomic<int> loops{0};
  TFunctionThread thread([&](TFunctionThread& self) {
    while (!self.Terminated()) {
      loops.fetch_add(1);
      TThread::Sleep(1);
    }
    self.SetReturnValue(7);
  });
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.WaitFor(), 0); // never started: nothing to wait for
  thread.Start();
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { thread.Start(); }), "Cannot call Start on a running or terminated thread");
  // Seeing three loops proves that the body is running before Terminate is called. Terminate only
  // raises the flag that the body polls; the body then leaves its loop and sets the result 7.
  while (loops.load() < 3)
    std::this_thread::yield();
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  EXPECT_EQ(thread.WaitFor(), 7);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST_F(MainThreadQueue, WaitForOnTheMainThreadServesSynchronizeAndOnTerminate)
{
  std::vector<std::string> steps; // main thread only
  TFunctionThread thread([&](TFunctionThread& self) {
    for (int i = 0; i < 3; ++i)
      TThread::Synchronize([&steps, i] { steps.push_back("sync " + std::to_string(i)); });
    EXPECT_EQ(TThread::CurrentThread(), &self);
  });
  // Set before Start, so that the worker cannot end before the handler is in place.
  thread.OnTerminate = [&](TThread* t) {
    steps.push_back(TThread::IsMainThread() && t == &thread ? "terminated on main" : "terminated elsewhere");
  };
  thread.Start();
  thread.WaitFor(); // no pump of our own: WaitFor must serve the worker or this never returns
  EXPECT_EQ(steps, (std::vector<std::string>{"sync 0", "sync 1", "sync 2", "terminated on main"}));
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

TEST_F(MainThreadQueue, WaitingForTheWorkOfOtherThreadsWithoutAClock)
{
  // A worker signals each step it takes and hands every other one to the main thread: the main
  // thread waits on those events alone, runs the jobs while it serves, and sees each step.
  std::atomic<int> done{0};
  std::vector<int> served; // main thread only
  std::atomic<bool> go{false};
  TFunctionThread thread([&](TFunctionThread&) {
    // Holds the worker back until go is set, so the main thread's wait with limit 0 is sure to
    // find done still at 0.
    TThread::WaitForSignal([&] { return go.load(); });
    for (int i = 1; i <= 6; ++i) {
      if (i % 2 == 0)
        TThread::Synchronize([&served, i] { served.push_back(i); });
      // Stored after Synchronize has returned and before the signal: a waiter that wakes sees the
      // new value, and done == 6 implies that job 6 has already run.
      done.store(i);
      TThread::SignalMainThread();
    }
  });
  thread.Start();
  // Nothing comes without the worker: a wait with a limit ends on it, false.
  EXPECT_FALSE(TThread::WaitForSignal([&] { return done.load() > 0; }, 0));
  go.store(true);
  TThread::SignalMainThread();
  // This has to be the serving wait. With WaitForSignal the job of step 2 would stay queued and
  // the worker would block in Synchronize for good.
  EXPECT_TRUE(TThread::ServeUntil([&] { return done.load() == 6; }));
  EXPECT_EQ(served, (std::vector<int>{2, 4, 6}));
  // A waiter that does not serve sees the job queued and leaves it for the pump.
  TFunctionThread queuer([&](TFunctionThread&) { TThread::Queue([&served] { served.push_back(7); }); });
  queuer.Start();
  EXPECT_TRUE(TThread::WaitForSignal([] { return TThread::QueueCount() > 0; }));
  EXPECT_EQ(served.size(), 3u);
  EXPECT_TRUE(TThread::ServeUntil([&] { return served.size() == 4; }));
  std::string message;
  // The predicate is true at once, yet the call still raises: the calling thread matters even when
  // there is nothing to wait for.
  std::thread worker([&] { message = MessageOf<EInvalidOperation>([] { TThread::ServeUntil([] { return true; }); }); });
  worker.join();
  EXPECT_EQ(message, "ServeUntil called from a thread which is not the main thread");
}

TEST_F(MainThreadQueue, CreateRunningStartsOnceTheObjectIsWhole)
{
  std::atomic<bool> ran{false};
  auto thread = TThread::CreateRunning<TFunctionThread>([&](TFunctionThread&) { ran = true; });
  EXPECT_TRUE(thread->Started());
  thread->WaitFor();
  EXPECT_TRUE(ran);
}

TEST_F(MainThreadQueue, AnExceptionInExecuteIsKeptForTheOwner)
{
  TFunctionThread thread([](TFunctionThread&) { throw EInvalidOperation("worker failed"); });
  thread.Start();
  // WaitFor returns normally although Execute threw; the owner has to ask for FatalException to
  // learn of it.
  thread.WaitFor();
  ASSERT_NE(thread.FatalException(), nullptr);
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { std::rethrow_exception(thread.FatalException()); }), "worker failed");
}

TEST_F(MainThreadQueue, DestroyingARunningThreadStopsIt)
{
  std::atomic<bool> sawTerminate{false};
  {
    // The body loops until it is told to stop, so the destructor at the end of this scope returns
    // only because it terminates the thread before waiting.
    auto thread = std::make_unique<TFunctionThread>([&](TFunctionThread& self) {
      while (!self.Terminated())
        TThread::Yield();
      sawTerminate = true;
    });
    thread->Start();
  }
  EXPECT_TRUE(sawTerminate);
}

// ---------------------------------------------------------------------------------------------
// Monitors

TEST(Monitor, ReentrantOnOneThreadExclusiveAcrossThreads)
{
  int guarded = 0; // plain int: only the monitor keeps the threads apart
  // A const int has no room for a lock, so the monitor goes by the object's address.
  const int object = 0;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        TMonitorGuard outer(&object);
        TMonitor::Enter(&object); // re-entered by the holder
        ++guarded;
        // Undoes the inner Enter alone; the guard keeps the monitor until the end of the round.
        TMonitor::Exit(&object);
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(guarded, kThreads * kRounds);
}

TEST(Monitor, TryEnterFailsWhileAnotherThreadHoldsIt)
{
  const int object = 0;
  TMonitor::Enter(&object);
  // Starts as true, so the check below fails unless the other thread really was refused.
  bool otherGotIt = true;
  std::thread other([&] {
    otherGotIt = TMonitor::TryEnter(&object);
    if (otherGotIt)
      TMonitor::Exit(&object);
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(TMonitor::TryEnter(&object)); // the holder may enter again
  // Two entries need two exits: after this one the monitor is still held, and the next one frees
  // it for the thread below.
  TMonitor::Exit(&object);
  TMonitor::Exit(&object);
  std::thread after([&] {
    otherGotIt = TMonitor::TryEnter(&object);
    if (otherGotIt)
      TMonitor::Exit(&object);
  });
  after.join();
  EXPECT_TRUE(otherGotIt);
}

TEST(Monitor, ExitWithoutHoldingRaises)
{
  const int object = 0;
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { TMonitor::Exit(&object); }), "Object lock not owned");
  TMonitor::Enter(&object);
  std::string message;
  std::thread other([&] { message = MessageOf<EInvalidOperation>([&] { TMonitor::Exit(&object); }); });
  other.join();
  EXPECT_EQ(message, "Object lock not owned");
  TMonitor::Exit(&object);
}

TEST(CriticalSection, GuardsWithTheStandardLocks)
{
  TCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        std::lock_guard<TCriticalSection> g(section);
        // Enter and the lock_guard take the same lock, so this is a second entry by the holder and
        // needs its own Leave.
        section.Enter(); // re-entrant
        ++counter;
        section.Leave();
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(counter, 4000);
}

// ---------------------------------------------------------------------------------------------
// Time

namespace {
// The fake time in ticks, 10000 to the millisecond.
std::atomic<int64_t> gFakeNow{0};
int64_t FakeClock()
{
  return gFakeNow.load();
}
struct TFakeClockScope {
  TFakeClockScope() { SetClockForTesting(&FakeClock); }
  // Takes the fake clock out again even when a test leaves early, so that later tests do not run
  // on a frozen time.
  ~TFakeClockScope() { SetClockForTesting(nullptr); }
};
} // namespace

TEST(Stopwatch, CountsOnlyWhileRunning)
{
  TFakeClockScope fake;
  gFakeNow = 1000;
  TStopwatch watch = TStopwatch::StartNew();
  gFakeNow += 25 * 10000; // 25 ms
  EXPECT_TRUE(watch.IsRunning());
  EXPECT_EQ(watch.ElapsedMilliseconds(), 25);
  watch.Stop();
  // A whole second passes while the watch is stopped and must not count: the total stays at 250000
  // ticks. The 50000 after the second Start make 300000, which is 30 ms.
  gFakeNow += 1000 * 10000;
  EXPECT_EQ(watch.ElapsedTicks(), 250000);
  watch.Start();
  gFakeNow += 5 * 10000;
  EXPECT_EQ(watch.ElapsedMilliseconds(), 30);
  EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), 0.03);
  watch.Reset();
  EXPECT_FALSE(watch.IsRunning());
  EXPECT_EQ(watch.ElapsedTicks(), 0);
  // Reset left the watch stopped at zero; Restart also sets it running, so the next 10000 ticks
  // read as 1 ms.
  watch.Restart();
  gFakeNow += 10000;
  EXPECT_EQ(watch.ElapsedMilliseconds(), 1);
  EXPECT_EQ(TStopwatch::GetTimeStamp(), gFakeNow.load());
}

TEST(Stopwatch, TickCountsFollowTheClock)
{
  TFakeClockScope fake;
  gFakeNow = int64_t(5000000000) * 10000; // beyond 32 bits of milliseconds
  EXPECT_EQ(TThread::GetTickCount64(), 5000000000u);
  // The 32-bit count wraps: 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(TThread::GetTickCount(), static_cast<uint32_t>(5000000000u));
}

TEST(Stopwatch, TheRealClockIsMonotonic)
{
  int64_t a = GetTimeStamp();
  TThread::Sleep(2);
  int64_t b = GetTimeStamp();
  // Only a lower bound is checked, 20000 ticks for 2 ms, since a sleep may last longer than asked.
  EXPECT_GE(b - a, 2 * 10000);
  EXPECT_EQ(TStopwatch::Frequency, 10000000);
}
