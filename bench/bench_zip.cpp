// Package archives change one entry at a time: an import adds entries, a rewrite deletes and adds
// again. An operation on its own opens the archive, works and writes the directory back, so its
// cost must follow the entry and the directory, not the archive's data; inside one session (a whole
// package operation) the operations share one open archive and the directory is written once, at
// the end. These benchmarks grow an archive to 2,000 small entries one add at a time and then
// delete 200 entries from the middle, and report the time per operation in stages: the figures
// should stay flat while the archive grows.
//
// The memory reference and the file reference run the same steps; the file one pays the system
// calls of opening, writing and cutting the file on every operation, and the rollback record.
#include <benchmark/benchmark.h>

#include "lib/packages/Quelmar.Vaultrix.Archive.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int EntryCount = 2000;
constexpr int DeleteCount = 200;
constexpr int Stages = 4;

TBytes SmallEntry(int i)
{
  std::string text = "{\"Id\":\"{" + std::to_string(100000 + i) + "}\",\"Filename\":\"texture_" + std::to_string(i) +
                     ".png\",\"Type\":\"Quelmar.Vaultrix.TQuelmarTextureAsset\",\"Size\":" + std::to_string(i * 37) + "}";
  return TBytes(text.begin(), text.end());
}

std::string EntryName(int i) { return "TEXTURE/{" + std::to_string(100000 + i) + "}/asset.json"; }

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Adds EntryCount entries, then deletes DeleteCount from the middle; per-stage mean times in µs.
void GrowThenShrink(benchmark::State& state, TQuelmarArchiveReference& archive)
{
  double addStage[Stages] = {};
  double deleteStage[2] = {};
  for (int i = 0; i < EntryCount; ++i) {
    TBytesStream data(SmallEntry(i));
    const auto start = Clock::now();
    archive.AddFromStream(data, EntryName(i));
    addStage[i * Stages / EntryCount] += Micros(Clock::now() - start);
  }
  // Delete from the middle outwards, so every deletion moves about half of the file data.
  for (int k = 0; k < DeleteCount; ++k) {
    const int i = EntryCount / 2 + (k % 2 ? -(k + 1) / 2 : k / 2);
    const auto start = Clock::now();
    archive.DeleteFile(EntryName(i));
    deleteStage[k * 2 / DeleteCount] += Micros(Clock::now() - start);
  }
  const double perStage = EntryCount / Stages;
  for (int s = 0; s < Stages; ++s)
    state.counters["add_us_" + std::to_string(s * EntryCount / Stages) + "+"] = addStage[s] / perStage;
  state.counters["delete_us_first100"] = deleteStage[0] / (DeleteCount / 2);
  state.counters["delete_us_last100"] = deleteStage[1] / (DeleteCount / 2);
}

void BM_ZipGrowThenShrinkInMemory(benchmark::State& state)
{
  for (auto _ : state) {
    TQuelmarArchiveReferences registry(nullptr);
    GrowThenShrink(state, *registry.CreateArchiveInMemory("bench"));
  }
}
BENCHMARK(BM_ZipGrowThenShrinkInMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ZipGrowThenShrinkInFile(benchmark::State& state)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench_zip_" + std::to_string(::getpid()) + ".zip")).string();
  for (auto _ : state) {
    std::filesystem::remove(path);
    TQuelmarArchiveReferences registry(nullptr);
    GrowThenShrink(state, *registry.CreateArchiveByFilename(path));
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZipGrowThenShrinkInFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same steps as one package operation: one open, one directory written at the end.
void BM_ZipGrowThenShrinkInOneSession(benchmark::State& state)
{
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench_zip_session_" + std::to_string(::getpid()) + ".zip")).string();
  for (auto _ : state) {
    std::filesystem::remove(path);
    TQuelmarArchiveReferences registry(nullptr);
    TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
    TQuelmarArchiveSession session(archive);
    GrowThenShrink(state, archive);
    const auto start = Clock::now();
    session.Close();
    state.counters["close_ms"] = Micros(Clock::now() - start) / 1000;
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ZipGrowThenShrinkInOneSession)->Unit(benchmark::kMillisecond)->Iterations(2);

// One add (and one middle deletion) at a fixed archive size: the same operation at 250 and at 2,000
// entries should cost about the same.
void BM_ZipAddAtSize(benchmark::State& state)
{
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("bench");
  const int size = static_cast<int>(state.range(0));
  for (int i = 0; i < size; ++i) {
    TBytesStream data(SmallEntry(i));
    archive.AddFromStream(data, EntryName(i));
  }
  int next = size;
  for (auto _ : state) {
    TBytesStream data(SmallEntry(next));
    archive.AddFromStream(data, EntryName(next));
    state.PauseTiming();
    archive.DeleteFile(EntryName(next)); // keep the size fixed
    ++next;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZipAddAtSize)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_ZipDeleteMiddleAtSize(benchmark::State& state)
{
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("bench");
  const int size = static_cast<int>(state.range(0));
  for (int i = 0; i < size; ++i) {
    TBytesStream data(SmallEntry(i));
    archive.AddFromStream(data, EntryName(i));
  }
  int middle = size / 2;
  for (auto _ : state) {
    archive.DeleteFile(EntryName(middle));
    state.PauseTiming();
    TBytesStream data(SmallEntry(middle));
    archive.AddFromStream(data, EntryName(middle)); // back at the end: the size stays fixed
    middle = (middle + 1) % size;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZipDeleteMiddleAtSize)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
