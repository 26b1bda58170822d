/*
 * Finds free names by walking a base's candidates in index order, jumping over the one run of
 * taken indices remembered for that base. FirstFree and Give both search through Probe, which
 * widens or replaces the run; Give then also records the name and its index as taken. Take records
 * a name without touching a run, so a run learns of it when a probe meets it.
 */
#include "lib/utils/Quelmar.Utils.UniqueNames.h"

#include <algorithm>
#include <utility>

TUniqueNames::TUniqueNames(int64_t AFirst, std::string ASuffix, TTakenElsewhere ATakenElsewhere)
    : FFirst(AFirst), FSuffix(std::move(ASuffix)), FTakenElsewhere(std::move(ATakenElsewhere))
{
}

TUniqueNames TUniqueNames::Numbered(int64_t AFirst, TTakenElsewhere ATakenElsewhere)
{
  return TUniqueNames(AFirst, std::string(), std::move(ATakenElsewhere));
}

TUniqueNames TUniqueNames::Repeated(std::string ASuffix, TTakenElsewhere ATakenElsewhere)
{
  return TUniqueNames(1, std::move(ASuffix), std::move(ATakenElsewhere));
}

std::string TUniqueNames::Candidate(std::string_view ABase, int64_t AIndex) const
{
  std::string name(ABase);
  if (AIndex <= 0)
    return name;
  if (FSuffix.empty()) {
    name += '_';
    name += std::to_string(FFirst + AIndex - 1);
    return name;
  }
  name.reserve(name.size() + FSuffix.size() * size_t(AIndex));
  for (int64_t k = 0; k < AIndex; ++k)
    name += FSuffix;
  return name;
}

void TUniqueNames::Take(std::string_view AName)
{
  FTaken.emplace(AName);
}

bool TUniqueNames::Taken(const std::string& AName) const
{
  // The callback is asked only about names not in FTaken, and is tested first because calling an
  // empty std::function throws.
  return FTaken.contains(AName) || (FTakenElsewhere && FTakenElsewhere(AName));
}

std::string TUniqueNames::Probe(std::string_view ABase, int64_t AFrom, TRun*& ARun, int64_t& AIndex)
{
  // A new base starts with the empty run 0 .. 0. The pointer handed out stays valid, as references
  // into an unordered_map survive rehashing.
  TRun& run = FRuns[std::string(ABase)];
  ARun = &run;
  const bool known = run.To > run.From;
  const int64_t from = std::max<int64_t>(AFrom, 0);
  // Candidates seen taken before are passed over at once.
  int64_t k = known && run.From <= from && from < run.To ? run.To : from;
  std::string candidate = Candidate(ABase, k);
  while (Taken(candidate)) {
    ++k;
    // A search that began below the run leaps to its end: with run 5 .. 8 and a start at 3, once 3
    // and 4 prove taken, 8 is tried next.
    if (known && k == run.From) {
      k = run.To;
      candidate = Candidate(ABase, k);
    } else if (FSuffix.empty()) {
      candidate = Candidate(ABase, k);
    } else {
      candidate += FSuffix;
    }
  }
  // Candidates from .. k - 1 are taken: joined to the run known when the two touch.
  if (k > from) {
    // Only one run is kept per base. With 0 .. 3 known, finding 5 and 6 taken from 5 on leaves a
    // gap, so 5 .. 7 replaces it; forgetting the old run costs repeated lookups, not wrong names.
    if (known && from <= run.To && run.From <= k)
      run = TRun{std::min(from, run.From), std::max(k, run.To)};
    else
      run = TRun{from, k};
  }
  AIndex = k;
  return candidate;
}

std::string TUniqueNames::FirstFree(std::string_view ABase, int64_t AFrom)
{
  TRun* run = nullptr;
  int64_t k = 0;
  return Probe(ABase, AFrom, run, k);
}

std::string TUniqueNames::Give(std::string_view ABase, int64_t AFrom)
{
  TRun* run = nullptr;
  int64_t k = 0;
  std::string candidate = Probe(ABase, AFrom, run, k);
  FTaken.insert(candidate);
  // The run grows only where k adjoins it: 5 .. 8 becomes 4 .. 8 for k = 4 but stays for k = 2,
  // which FTaken alone then remembers.
  if (run->To <= run->From)
    *run = TRun{k, k + 1};
  else if (run->To == k)
    ++run->To;
  else if (run->From == k + 1)
    --run->From;
  return candidate;
}
