#include "platform/Timers.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "platform/Log.h"
#include "platform/Threading.h"

namespace {

struct TScheduleEntry {
  uint64_t Due;
  uint64_t Serial;
  TTimer* Timer;
  bool operator<(const TScheduleEntry& AOther) const
  {
    return Due != AOther.Due ? Due < AOther.Due : Serial < AOther.Serial;
  }
};

// The running timers by due time. Timers belong to the main thread, so no lock is needed.
std::set<TScheduleEntry>& Schedule()
{
  static std::set<TScheduleEntry> schedule;
  return schedule;
}

uint64_t gNextSerial = 1;

// In the program: one single-shot Qt timer, owned by the application object, set to the next due
// time. Nothing without an application object.
void UpdateDispatch()
{
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !TThread::IsMainThread())
    return;
  static QPointer<QTimer> dispatcher;
  if (!dispatcher) {
    if (Schedule().empty())
      return;
    dispatcher = new QTimer(app); // the application object frees it
    dispatcher->setSingleShot(true);
    dispatcher->setTimerType(Qt::PreciseTimer);
    QObject::connect(dispatcher, &QTimer::timeout, [] {
      // Exceptions never cross Qt's event loop.
      try {
        TTimer::ProcessTimers();
      } catch (const std::exception& e) {
        Log::d(std::string("<ERROR> timer handler failed: ") + e.what());
      }
      UpdateDispatch();
    });
  }
  const int64_t due = TTimer::NextTimerDue();
  if (due < 0)
    dispatcher->stop();
  else
    dispatcher->start(static_cast<int>(std::min<int64_t>(due, INT_MAX)));
}

} // namespace

TTimer::TTimer() : FSerial(gNextSerial++) {}

TTimer::~TTimer()
{
  Disarm();
}

void TTimer::SetEnabled(bool AValue)
{
  if (AValue == FEnabled)
    return;
  FEnabled = AValue;
  Update();
}

void TTimer::SetInterval(uint32_t AValue)
{
  if (AValue == FInterval)
    return;
  FInterval = AValue;
  Update();
}

void TTimer::SetOnTimer(std::function<void()> AValue)
{
  FOnTimer = std::move(AValue);
  Update();
}

void TTimer::Disarm()
{
  if (!FArmed)
    return;
  Schedule().erase({FDue, FSerial, this});
  FArmed = false;
}

void TTimer::Update()
{
  Disarm();
  if (Running()) {
    FDue = TThread::GetTickCount64() + FInterval;
    Schedule().insert({FDue, FSerial, this});
    FArmed = true;
  }
  UpdateDispatch();
}

int TTimer::ProcessTimers()
{
  const uint64_t now = TThread::GetTickCount64();
  int fired = 0;
  std::set<TScheduleEntry>& schedule = Schedule();
  // One entry at a time: a handler may change the schedule in any way.
  while (!schedule.empty() && schedule.begin()->Due <= now) {
    TTimer* timer = schedule.begin()->Timer;
    schedule.erase(schedule.begin());
    // The next due time counts from now; the handler may stop or re-arm the timer.
    timer->FDue = now + timer->FInterval;
    schedule.insert({timer->FDue, timer->FSerial, timer});
    // A copy: the handler may free the timer and with it the handler itself.
    const std::function<void()> handler = timer->FOnTimer;
    ++fired;
    handler();
  }
  UpdateDispatch();
  return fired;
}

int64_t TTimer::NextTimerDue()
{
  const std::set<TScheduleEntry>& schedule = Schedule();
  if (schedule.empty())
    return -1;
  const uint64_t now = TThread::GetTickCount64();
  const uint64_t due = schedule.begin()->Due;
  return due <= now ? 0 : static_cast<int64_t>(due - now);
}

int TTimer::RunningTimers()
{
  return static_cast<int>(Schedule().size());
}
