#pragma once
// What the benchmarks that time a whole road (an import into a package file, a peer's command)
// share: the clock, the best of several runs, and the peer's export of the same file.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace wholeruns {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The fastest of ARepeats runs of AF (each returning its seconds): the run least disturbed by the
// rest of the machine.
template <class F> double Best(int ARepeats, F&& AF)
{
  double best = 1e300;
  for (int r = 0; r < ARepeats; ++r)
    best = std::min(best, AF());
  return best;
}

// The peer's whole road for ASource: `assimp export` to a binary glTF written into AFolder (and
// removed); 0 when the command fails.
inline double AssimpExport(const std::string& ASource, const std::filesystem::path& AFolder)
{
  const std::string out = (AFolder / "peer.glb").string();
  const std::string command = "assimp export '" + ASource + "' '" + out + "' >/dev/null 2>&1";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = Seconds(Clock::now() - start);
  std::filesystem::remove(out);
  return rc == 0 ? seconds : 0;
}

} // namespace wholeruns
