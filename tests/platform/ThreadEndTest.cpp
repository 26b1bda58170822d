#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "platform/ThreadEnd.h"

namespace {

// A thread's state as the callers keep it: trivially destructible, settled by the call.
struct TState {
  int Settled = 0;
};
static_assert(std::is_trivially_destructible_v<TState>);

constinit thread_local TState tState;
TState* GLastSettled = nullptr;
int GSettledValue = 0;

void Settle(void* AState) noexcept
{
  auto* state = static_cast<TState*>(AState);
  ++state->Settled;
  GLastSettled = state;
  GSettledValue = state->Settled;
}

TThreadEndCall GEnd(Settle);

} // namespace

// The call runs once when a thread that noted its state ends, however often it noted it, with that
// thread's state; a thread that noted nothing runs nothing.
TEST(ThreadEnd, TheCallRunsOnceWithTheStateOfTheThreadThatNotedIt)
{
  TState* noted = nullptr;
  std::thread([&] {
    noted = &tState;
    GEnd.Note(&tState);
    GEnd.Note(&tState);
  }).join();
  EXPECT_EQ(GLastSettled, noted);
  EXPECT_EQ(GSettledValue, 1);

  GLastSettled = nullptr;
  std::thread([] { ++tState.Settled; }).join();
  EXPECT_EQ(GLastSettled, nullptr);
  // This thread's own state is untouched by the others'.
  EXPECT_EQ(tState.Settled, 0);
}
