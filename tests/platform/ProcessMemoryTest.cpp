// The memory one piece of work holds in all (TMemoryBound): its turn decides by its own holding
// alone, work ahead takes only what is left beside the turn and no more than half the floor, and a
// turn that fits only without the work ahead has it give way first. Memory for a file's own data
// that is not there names the part and the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/FileMapping.h"
#include "platform/ProcessMemory.h"

namespace {

struct TStep {
  enum TKind { CountFile, FixFiles, TakeTurn, TakeAhead, GiveTurn, GiveAhead, HoldBeside, GiveBeside, Move } Kind;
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
      {"files fixed before the first is read: counting them again moves nothing",
       {{K::FixFiles, 3, false}, {K::CountFile, 2, false}, {K::TakeTurn, 300, true}, {K::TakeTurn, 1, false}},
       300, 0, 300, 300},
      {"a fixed bound below the floor is the floor", {{K::FixFiles, 0, false}, {K::CountFile, 5, false}}, 0, 0, 0, 100},
      {"held beside the turn: no part of its verdicts, less room ahead",
       {{K::HoldBeside, 30, false}, {K::TakeTurn, 100, true}, {K::TakeAhead, 1, false}, {K::GiveBeside, 30, false},
        {K::GiveTurn, 60, false}, {K::TakeAhead, 40, true}, {K::HoldBeside, 20, false}, {K::TakeAhead, 1, false}},
       40, 40, 130, 100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TMemoryBound bound(100);
    for (const TStep& step : c.Steps) {
      switch (step.Kind) {
      case K::CountFile: bound.CountFile(step.Bytes); break;
      case K::FixFiles: bound.FixFiles(step.Bytes); break;
      case K::HoldBeside: bound.HoldBesideTurn(step.Bytes); break;
      case K::GiveBeside: bound.GiveBesideTurn(step.Bytes); break;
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

// Memory for a part of a file's data that is not there (the allocator's std::bad_alloc, a
// container's std::length_error, or a test's FailDataAllocationsFrom) is a std::bad_alloc naming
// the part; the import it ends names its file and the part. A part named already keeps its name.
TEST(ProcessMemoryTest, MemoryForAFilesDataThatIsNotThereNamesThePartAndTheFile)
{
  const auto part = [] { return std::string("its buffer file \"big.bin\" of 1600000000 bytes"); };
  const auto refusal = [](const std::function<void()>& AWork) {
    return qvtest::MessageOf<EOutOfMemory>([&] { ImportingFile("/m/scene.gltf", AWork); });
  };
  const std::string file = "\"/m/scene.gltf\": there is no memory to import it";
  const std::string named = file + " (its buffer file \"big.bin\" of 1600000000 bytes)";
  const struct {
    const char* What;
    std::function<void()> Allocate;
  } cases[] = {
      {"the allocator", [] { throw std::bad_alloc(); }},
      {"a container asked for too much",
       [] { std::vector<uint32_t>().reserve(std::vector<uint32_t>().max_size() + 1); }},
      {"named already", [] { AllocateForData(8, [] { throw std::bad_alloc(); }, [] { return std::string("?"); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(refusal([&] { AllocateForData(1600000000, c.Allocate, part); }),
              c.What == std::string("named already") ? file + " (?)" : named);
  }
  // A failure of no part names the file alone; any other failure passes as it is.
  EXPECT_EQ(refusal([] { throw std::bad_alloc(); }), file);
  EXPECT_EQ(refusal([] { std::string().reserve(std::string().max_size() + 1); }), file);
  EXPECT_EQ(qvtest::MessageOf<Exception>([] { ImportingFile("x", [] { throw EReadError("Stream read error"); }); }),
            "Stream read error");
  EXPECT_EQ(ImportingFile("x", [] { return 7; }), 7);

  // The test's failure: allocations (and mappings) of the size given and above fail, smaller ones
  // are made; 0 ends it.
  qvtest::TempDir dir;
  const std::string bytes = dir.file("bytes.bin");
  {
    std::FILE* out = std::fopen(bytes.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(std::string(4096, 'x').c_str(), out);
    std::fclose(out);
  }
  const int handle = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(FailDataAllocationsFrom(4096), 0u);
  EXPECT_EQ(AllocateForData(4095, [] { return 1; }, part), 1);
  EXPECT_EQ(refusal([&] { AllocateForData(4096, [] { return 1; }, part); }), named);
  EXPECT_NE(TFileMapping(handle, 4095).Data(), nullptr);
  EXPECT_EQ(TFileMapping(handle, 4096).Data(), nullptr);
  EXPECT_EQ(FailDataAllocationsFrom(0), 4096u);
  EXPECT_EQ(AllocateForData(uint64_t(1) << 40, [] { return 1; }, part), 1);
  EXPECT_NE(TFileMapping(handle, 4096).Data(), nullptr);
  ::close(handle);
}
