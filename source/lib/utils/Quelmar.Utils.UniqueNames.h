#pragma once
// Names made unique by a suffix, in amortised constant time per name.
//
// Where a reader must give something a name that is taken already, it tries candidates one after
// another: the base itself, then the base with "_2", "_3", ... (or "_1", "_1_1", ...), and takes
// the first that nothing bears. Tried against the names taken each time, n names of one base cost
// n * n / 2 lookups: 20,000 instances of one part took most of a minute. TUniqueNames gives
// exactly the names that loop gives, in the same order, but remembers per base which run of
// candidates it has seen taken, and starts behind it.
//
// Costs: one hash lookup per candidate tried. A candidate seen taken is not tried again for its
// base; and a name is a candidate of few bases (in the numbered sequence of two: itself, and what
// stands before its last "_"), so a run of n names over m names taken tries at most n + 2m
// candidates. Memory: one entry per base and one per name taken (those given and those noted).
// A repeated suffix grows with every name of its base (the k-th name of B is B followed by k
// suffixes), so there each name also costs its own length.
//
// What it remembers holds while nothing taken becomes free again: the names taken must stay taken
// (nothing renamed or removed) while the allocator lives. A name given (Give) is taken at once; a
// caller that keeps its names elsewhere (ATakenElsewhere: a model's lists, say) asks for the first
// free name (FirstFree) and files it there itself, or drops it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class TUniqueNames {
public:
  // Whether a name is taken by something the allocator was not told of (a model's lists, say).
  using TTakenElsewhere = std::function<bool(const std::string&)>;

  // Candidate 0 is the base itself; candidate k > 0 the base followed by "_" and the number
  // AFirst + k - 1: B, B_2, B_3, ... for AFirst 2, B, B_1, B_2, ... for AFirst 1.
  static TUniqueNames Numbered(int64_t AFirst, TTakenElsewhere ATakenElsewhere = {});
  // Candidate k is the base followed by ASuffix k times: B, B_1, B_1_1, ... for "_1".
  static TUniqueNames Repeated(std::string ASuffix, TTakenElsewhere ATakenElsewhere = {});

  // Candidate AIndex of ABase.
  std::string Candidate(std::string_view ABase, int64_t AIndex) const;
  // The candidate index of the numbered suffix ANumber (AFirst gives 1).
  int64_t IndexOfNumber(int64_t ANumber) const { return ANumber - FFirst + 1; }

  // Notes AName as taken (a name the file itself gives, say).
  void Take(std::string_view AName);
  bool Taken(const std::string& AName) const;
  // The first candidate of ABase from index AFrom on that is not taken; it is taken from then on.
  std::string Give(std::string_view ABase, int64_t AFrom = 0);
  // The same, left free: the next call finds it taken only when the caller has filed it where
  // ATakenElsewhere looks.
  std::string FirstFree(std::string_view ABase, int64_t AFrom = 0);

private:
  // Candidates From .. To - 1 of a base, all seen taken.
  struct TRun {
    int64_t From = 0;
    int64_t To = 0;
  };

  TUniqueNames(int64_t AFirst, std::string ASuffix, TTakenElsewhere ATakenElsewhere);
  // FirstFree, with the run of ABase and the index of the candidate found.
  std::string Probe(std::string_view ABase, int64_t AFrom, TRun*& ARun, int64_t& AIndex);

  int64_t FFirst;      // the number of candidate 1 (numbered sequences)
  std::string FSuffix; // the suffix repeated (repeated sequences); empty for numbered ones
  TTakenElsewhere FTakenElsewhere;
  std::unordered_set<std::string> FTaken;
  std::unordered_map<std::string, TRun> FRuns;
};
