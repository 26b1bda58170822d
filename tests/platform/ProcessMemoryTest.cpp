// The memory one piece of work holds in all (TMemoryBound): its turn decides by its own holding
// alone, work ahead takes only what is left beside the turn and no more than half the floor, and a
// turn that fits only without the work ahead has it give way first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ProcessMemory.h"

namespace {

struct TStep {
  enum TKind { CountFile, TakeTurn, TakeAhead, GiveTurn, GiveAhead, Move } Kind;
  uint64_t Bytes;
  bool Taken; // for the takes
};

} // namespace

TEST(ProcessMemoryTest, TheTurnDecidesByItsOwnHoldingAndWorkAheadByWhatIsLeft)
{
  using K = TStep::TKind;
  struct TCase {
    const char* What;
    std::vector<TStep> Steps;
    uint64_t Turn, Ahead, Most, Limit;
  };
  const TCase cases[] = {
      {"the turn within the floor, then past it", {{K::TakeTurn, 60, true}, {K::TakeTurn, 40, true}, {K::TakeTurn, 1, false}},
       100, 0, 100, 100},
      {"a file counted raises the bound a hundredfold", {{K::CountFile, 2, false}, {K::TakeTurn, 200, true}, {K::TakeTurn, 1, false}},
       200, 0, 200, 200},
      {"work ahead holds at most half the floor",
       {{K::TakeAhead, 30, true}, {K::TakeAhead, 20, true}, {K::TakeAhead, 1, false}}, 0, 50, 50, 100},
      {"work ahead takes only what the turn leaves",
       {{K::TakeTurn, 70, true}, {K::TakeAhead, 31, false}, {K::TakeAhead, 30, true}}, 70, 30, 100, 100},
      {"the bound grown by files leaves work ahead at half the floor",
       {{K::CountFile, 10, false}, {K::TakeAhead, 51, false}, {K::TakeAhead, 50, true}}, 0, 50, 50, 1000},
      {"what ahead held becomes the turn's, and is given back",
       {{K::TakeAhead, 40, true}, {K::Move, 40, false}, {K::TakeAhead, 50, true}, {K::GiveAhead, 50, false},
        {K::GiveTurn, 10, false}},
       30, 0, 90, 100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMemoryBound bound(100);
    for (const TStep& step : c.Steps) {
      switch (step.Kind) {
      case K::CountFile: bound.CountFile(step.Bytes); break;
      case K::TakeTurn: EXPECT_EQ(bound.TakeTurn(step.Bytes), step.Taken) << step.Bytes; break;
      case K::TakeAhead: EXPECT_EQ(bound.TakeAhead(step.Bytes), step.Taken) << step.Bytes; break;
      case K::GiveTurn: bound.GiveTurn(step.Bytes); break;
      case K::GiveAhead: bound.GiveAhead(step.Bytes); break;
      case K::Move: bound.MoveAheadToTurn(step.Bytes); break;
      }
    }
    EXPECT_EQ(bound.TurnHeld(), c.Turn);
    EXPECT_EQ(bound.AheadHeld(), c.Ahead);
    EXPECT_EQ(bound.MostHeld(), c.Most);
    EXPECT_EQ(bound.Limit(), c.Limit);
  }
}

// The turn's verdict is the same with work ahead as without: a take that fits the turn's own holding
// has the work ahead give way (here it gives back at once) and is taken; one that does not is
// refused without asking anything of the work ahead.
TEST(ProcessMemoryTest, ATurnThatFitsOnlyWithoutTheWorkAheadHasItGiveWay)
{
  TMemoryBound bound(100);
  int yields = 0;
  bound.SetYield([&] {
    ++yields;
    bound.GiveAhead(bound.AheadHeld());
  });
  ASSERT_TRUE(bound.TakeTurn(40));
  ASSERT_TRUE(bound.TakeAhead(50));
  EXPECT_TRUE(bound.TakeTurn(10)); // 100 in all: no need to give way
  EXPECT_EQ(yields, 0);
  EXPECT_FALSE(bound.TakeTurn(51)); // past the bound on its own
  EXPECT_EQ(yields, 0);
  EXPECT_EQ(bound.AheadHeld(), 50u);
  EXPECT_TRUE(bound.TakeTurn(20)); // fits only once the work ahead gave way
  EXPECT_EQ(yields, 1);
  EXPECT_EQ(bound.TurnHeld(), 70u);
  EXPECT_EQ(bound.AheadHeld(), 0u);
  EXPECT_EQ(bound.MostHeld(), 100u);
}
