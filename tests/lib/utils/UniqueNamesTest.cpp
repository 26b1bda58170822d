// Unique names: the allocator gives, name for name, what the plain loop the readers used gives
// (each candidate tried in turn against the names taken), on sequences made to trip it up, and
// tries each candidate of a base about once however many names the base gets.
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "platform/SysUtils.h"

// A namespace of its own: unity batches join the test files' anonymous namespaces.
namespace uniquenamestest {
namespace {

// One step of a sequence: a name noted as taken ('T'), taken by something the allocator is not told
// of ('E'), or a name asked for a base from a candidate index on: given ('G'), the first free one
// then filed elsewhere by the caller ('F'), or the first free one dropped ('D').
struct TStep {
  char Op;
  std::string Name;
  int64_t From = 0;
};

struct TSequence {
  const char* What;
  int64_t First;      // numbered: the first number; 0 for the repeated "_1"
  bool CaseBlind;     // the names taken elsewhere compare ignoring case, as a model's mesh list does
  std::vector<TStep> Steps;
};

std::string Lower(std::string AText)
{
  for (char& c : AText)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// The names taken elsewhere, looked up as the model's lists look them up.
struct TElsewhere {
  bool CaseBlind;
  std::set<std::string> Names;
  void Add(const std::string& AName) { Names.insert(CaseBlind ? Lower(AName) : AName); }
  bool Has(const std::string& AName) const { return Names.contains(CaseBlind ? Lower(AName) : AName); }
};

// The loop the readers wrote: every candidate from the first, each formed anew; the name found is
// taken when ATake says so.
std::string PlainGive(const TSequence& ASequence, std::set<std::string>& ATaken, const TElsewhere& AElsewhere,
                      const std::string& ABase, int64_t AFrom, bool ATake)
{
  std::string id = ABase;
  for (int64_t k = 0;; ++k) {
    if (k > 0)
      id = ASequence.First > 0 ? Format("%s_%d", ABase, ASequence.First + k - 1) : id + "_1";
    if (k < AFrom)
      continue;
    if (!ATaken.contains(id) && !AElsewhere.Has(id)) {
      if (ATake)
        ATaken.insert(id);
      return id;
    }
  }
}

// Both sides through the sequence; the names each gives, in order (and a "T:" / "E:" line per
// name noted, so that the lists line up).
void RunBothSides(const TSequence& ASequence, std::vector<std::string>& AOurs, std::vector<std::string>& APlain)
{
  TElsewhere oursElsewhere{ASequence.CaseBlind, {}};
  TElsewhere plainElsewhere{ASequence.CaseBlind, {}};
  auto taken = [&](const std::string& AName) { return oursElsewhere.Has(AName); };
  TUniqueNames names = ASequence.First > 0 ? TUniqueNames::Numbered(ASequence.First, taken)
                                           : TUniqueNames::Repeated("_1", taken);
  std::set<std::string> plainTaken;
  for (const TStep& step : ASequence.Steps) {
    if (step.Op == 'T') {
      names.Take(step.Name);
      plainTaken.insert(step.Name);
      AOurs.push_back("T:" + step.Name);
      APlain.push_back("T:" + step.Name);
    } else if (step.Op == 'E') {
      oursElsewhere.Add(step.Name);
      plainElsewhere.Add(step.Name);
      AOurs.push_back("E:" + step.Name);
      APlain.push_back("E:" + step.Name);
    } else {
      const bool give = step.Op == 'G';
      const std::string ours = give ? names.Give(step.Name, step.From) : names.FirstFree(step.Name, step.From);
      const std::string plain = PlainGive(ASequence, plainTaken, plainElsewhere, step.Name, step.From, give);
      // Filed where the reader keeps its names, as the readers do, unless dropped.
      if (step.Op != 'D') {
        oursElsewhere.Add(ours);
        plainElsewhere.Add(plain);
      }
      AOurs.push_back(ours);
      APlain.push_back(plain);
    }
  }
}

TStep G(std::string ABase, int64_t AFrom = 0)
{
  return {'G', std::move(ABase), AFrom};
}
TStep F(std::string ABase, int64_t AFrom = 0)
{
  return {'F', std::move(ABase), AFrom};
}
TStep D(std::string ABase, int64_t AFrom = 0)
{
  return {'D', std::move(ABase), AFrom};
}
TStep T(std::string AName)
{
  return {'T', std::move(AName)};
}
TStep E(std::string AName)
{
  return {'E', std::move(AName)};
}

TEST(UniqueNames, GivesWhatTheCandidateLoopGives)
{
  const TSequence sequences[] = {
      {"instances of one base", 2, false, {G("S"), G("S"), G("S"), G("S"), G("S")}},
      {"the file names a mesh like an instance", 2, false, {T("Mesh_2"), G("Mesh"), G("Mesh"), G("Mesh"), G("Mesh")}},
      {"a name taken after the base's run began", 2, false,
       {G("A"), G("A"), T("A_4"), T("A_5"), G("A"), G("A"), G("A"), T("A_8"), G("A"), G("A")}},
      {"a name taken inside the run known", 2, false, {G("A"), G("A"), G("A"), G("A"), T("A_3"), G("A")}},
      {"a base that looks suffixed", 2, false,
       {G("A"), G("A"), G("A_2"), G("A_2"), G("A"), G("A_2_2"), G("A_2"), G("A")}},
      {"the base itself taken later", 2, false, {T("B_2"), G("B"), T("C"), G("C"), G("C"), G("B")}},
      {"bases differing in case", 2, false, {G("a"), G("A"), G("a"), G("A"), G("a")}},
      {"an empty base and odd characters", 2, false,
       {G(""), G(""), G(""), T("_5"), G(""), G("%d"), G("%d"), G("%s_%d")}},
      {"a taken name as base and as candidate", 2, false,
       {T("X"), T("X_2"), T("X_2_2"), G("X_2"), G("X"), G("X_2"), G("X")}},
      {"numbers from 1", 1, false, {G("J"), G("J"), G("J"), T("J_4"), G("J"), G("J_1"), G("J")}},
      {"instances from a later candidate", 2, false,
       {G("M"), G("M", 1), G("M", 2), G("M", 3), G("M", 2), G("M", 6), G("M", 1), G("M", 4), G("M"), G("M", 9)}},
      {"a later start past names taken", 2, false,
       {T("M_3"), T("M_4"), G("M", 1), G("M", 2), G("M", 2), G("M", 8), G("M", 1), G("M", 6), G("M", 5)}},
      {"taken elsewhere, ignoring case", 2, true,
       {E("Part_2"), G("part"), G("PART"), G("Part"), G("part"), E("PART_6"), G("part"), G("Part", 1)}},
      {"first free names filed elsewhere", 1, true,
       {F("C"), F("C"), E("c_3"), F("c"), F("C"), F("C", 2), G("C"), F("C"), F("C", 9), F("C", 1)}},
      {"first free names dropped", 2, false,
       {F("S"), D("S"), F("S"), D("S"), D("S", 3), F("S", 1), D("S"), G("S"), D("S"), F("S")}},
      {"repeated suffix", 0, false, {G("M"), G("M"), G("M"), T("M_1_1_1_1"), G("M"), G("M_1"), G("M")}},
      {"repeated suffix over names the file gives", 0, true,
       {E("Mat"), E("mat_1"), G("Mat"), G("Mat"), G("MAT_1"), E("Mat_1_1_1_1_1"), G("Mat"), G("Mat")}},
  };
  for (const TSequence& sequence : sequences) {
    SCOPED_TRACE(sequence.What);
    std::vector<std::string> ours, plain;
    RunBothSides(sequence, ours, plain);
    EXPECT_EQ(ours, plain);
  }
}

// Long runs of a few short bases that suffix one another, every operation mixed in, both schemes:
// what a table would miss.
TEST(UniqueNames, GivesWhatTheCandidateLoopGivesOnMixedRuns)
{
  const char* bases[] = {"a", "a_2", "a_1", "A", "a_2_2", "a_3", ""};
  for (int64_t first : {2, 1, 0}) {
    for (bool caseBlind : {false, true}) {
      std::mt19937 random(uint32_t(first * 2 + caseBlind));
      TSequence sequence{"mixed", first, caseBlind, {}};
      // A repeated suffix makes names as long as their base has names: fewer steps there.
      for (int i = 0; i < (first > 0 ? 800 : 200); ++i) {
        const std::string base = bases[random() % std::size(bases)];
        const unsigned op = random() % 12;
        const std::string number = std::to_string(random() % 12);
        const int64_t from = op % 3 == 0 ? int64_t(random() % 8) : 0;
        if (op == 0)
          sequence.Steps.push_back(T(base + "_" + number));
        else if (op == 1)
          sequence.Steps.push_back(E(base + "_" + number));
        else if (op < 4)
          sequence.Steps.push_back(F(base, from));
        else if (op == 4)
          sequence.Steps.push_back(D(base, from));
        else
          sequence.Steps.push_back(G(base, from));
      }
      SCOPED_TRACE(testing::Message() << "first " << first << (caseBlind ? ", case-blind" : ""));
      std::vector<std::string> ours, plain;
      RunBothSides(sequence, ours, plain);
      EXPECT_EQ(ours, plain);
    }
  }
}

// The cost the allocator promises, counted in lookups (no clock): 10,000 names of one base past
// 10,000 names the file gives cost about one lookup each, not one per earlier name.
TEST(UniqueNames, TriesEachCandidateAboutOnce)
{
  int64_t lookups = 0;
  std::set<std::string> file;
  for (int n = 2; n <= 10001; ++n)
    file.insert("S_" + std::to_string(n));
  TUniqueNames names = TUniqueNames::Numbered(2, [&](const std::string& AName) {
    ++lookups;
    return file.contains(AName);
  });
  std::string last;
  for (int i = 0; i < 10000; ++i)
    last = names.Give("S");
  EXPECT_EQ(last, "S_20000"); // S, then S_10002 on
  EXPECT_LE(lookups, 10000 + 10000 + 2);
  EXPECT_TRUE(names.Taken("S_15000"));
  EXPECT_FALSE(names.Taken("S_20001"));
  EXPECT_EQ(names.Candidate("S", names.IndexOfNumber(7)), "S_7");
}

} // namespace
} // namespace uniquenamestest
