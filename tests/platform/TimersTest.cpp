#include <gtest/gtest.h>

#include "platform/Threading.h"
#include "platform/Timers.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> gFakeTicks{0};
int64_t FakeClock()
{
  return gFakeTicks.load();
}

// Time stands still until the test moves it.
class TimersTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    gFakeTicks = int64_t(5000) * 10000;
    SetClockForTesting(&FakeClock);
  }
  void TearDown() override
  {
    SetClockForTesting(nullptr);
    EXPECT_EQ(TTimer::RunningTimers(), 0);
  }
  static void Advance(int64_t ms) { gFakeTicks += ms * 10000; }
};

} // namespace

TEST_F(TimersTest, FiresEveryIntervalWhileItRuns)
{
  int ticks = 0;
  TTimer timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Running()); // no handler yet
  timer.SetInterval(100);
  timer.SetOnTimer([&] { ++ticks; });
  EXPECT_TRUE(timer.Running());
  EXPECT_EQ(TTimer::NextTimerDue(), 100);

  Advance(99);
  EXPECT_EQ(TTimer::ProcessTimers(), 0);
  Advance(1);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  // Late by more than one interval: it fires once, the next time counted from now.
  Advance(350);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  EXPECT_EQ(TTimer::NextTimerDue(), 100);
  EXPECT_EQ(ticks, 2);

  timer.SetEnabled(false);
  Advance(1000);
  EXPECT_EQ(TTimer::ProcessTimers(), 0);
  EXPECT_EQ(TTimer::NextTimerDue(), -1);
  // Enabling starts a full interval; enabling again changes nothing.
  timer.SetEnabled(true);
  Advance(60);
  timer.SetEnabled(true);
  Advance(40);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  // A new interval starts the count anew; 0 stops the timer.
  Advance(50);
  timer.SetInterval(200);
  Advance(150);
  EXPECT_EQ(TTimer::ProcessTimers(), 0);
  Advance(50);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(ticks, 4);
}

TEST_F(TimersTest, DueTimersFireEarliestFirst)
{
  std::vector<std::string> order;
  TTimer a, b, c;
  a.SetInterval(300);
  b.SetInterval(100);
  c.SetInterval(100);
  a.SetOnTimer([&] { order.push_back("a"); });
  b.SetOnTimer([&] { order.push_back("b"); });
  c.SetOnTimer([&] { order.push_back("c"); });
  Advance(300);
  EXPECT_EQ(TTimer::ProcessTimers(), 3);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(TimersTest, AHandlerMayFreeOrChangeAnyTimer)
{
  auto own = std::make_unique<TTimer>();
  auto other = std::make_unique<TTimer>();
  int otherTicks = 0;
  TTimer* restarted = nullptr;
  own->SetInterval(10);
  other->SetInterval(10);
  own->SetOnTimer([&] {
    own.reset();   // frees itself, and the handler running now
    other.reset(); // and a timer due at the same time
  });
  other->SetOnTimer([&] { ++otherTicks; });
  Advance(10);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  EXPECT_EQ(otherTicks, 0);

  TTimer keeper;
  keeper.SetInterval(10);
  int keeperTicks = 0;
  keeper.SetOnTimer([&] {
    ++keeperTicks;
    keeper.SetEnabled(false); // one shot
    restarted = &keeper;
  });
  Advance(10);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  Advance(100);
  EXPECT_EQ(TTimer::ProcessTimers(), 0);
  EXPECT_EQ(keeperTicks, 1);
  EXPECT_EQ(restarted, &keeper);
}

TEST_F(TimersTest, AHandlersExceptionLeavesTheOthersForTheNextCall)
{
  TTimer failing, fine;
  failing.SetInterval(10);
  fine.SetInterval(20);
  int fineTicks = 0;
  failing.SetOnTimer([] { throw std::runtime_error("boom"); });
  fine.SetOnTimer([&] { ++fineTicks; });
  Advance(20);
  EXPECT_THROW(TTimer::ProcessTimers(), std::runtime_error);
  EXPECT_EQ(fineTicks, 0);
  EXPECT_EQ(TTimer::ProcessTimers(), 1);
  EXPECT_EQ(fineTicks, 1);
  failing.SetEnabled(false);
}

// With an application object the timers fire from its event loop by themselves.
TEST(TimersEventLoop, FireFromTheApplicationsEventLoop)
{
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int ticks = 0;
  TTimer timer;
  timer.SetInterval(5);
  timer.SetOnTimer([&] {
    if (++ticks == 3) {
      timer.SetEnabled(false);
      QCoreApplication::quit();
    }
  });
  QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); }); // a safety net only
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(ticks, 3);
}
