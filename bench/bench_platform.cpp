// The platform layer at scale.
//
// Components: an owner with 10,000 and with 100,000 components, each created and named, then
// every second one freed front to back (each leaves from the middle of the list) and the rest by
// the owner. The time per component must not grow with the number of siblings: both sizes should
// report about the same ns per component ("per_component_ns": create, name and free).
//
// File streams: 3,000,000 floats (12 MB) read from a file one value at a time through the binary
// reader, and as one array through it (ReadArray), beside the same file read into memory with one
// read() call, in the same iteration. The page cache holds the file for all three (it was just
// written). "ratio" is reader / read(), "array_ratio" ReadArray / read().
#include <benchmark/benchmark.h>

#include "platform/Components.h"
#include "platform/Streams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <numeric>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Every iteration frees all it made. Without this the allocator hands the memory back to the
// system each time and the next iteration pays the page faults of fresh memory again, which
// times the kernel, not the components.
const bool KeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

// Names made beforehand: the benchmarks time the components, not the text.
std::vector<std::string> ComponentNames(int ACount)
{
  std::vector<std::string> names(static_cast<size_t>(ACount));
  for (int i = 0; i < ACount; ++i)
    names[static_cast<size_t>(i)] = "Component" + std::to_string(i);
  return names;
}

void BM_Components(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> names = ComponentNames(count);
  double create = 0, name = 0, free = 0;
  std::vector<TComponent*> made(static_cast<size_t>(count));
  for (auto _ : state) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
      made[static_cast<size_t>(i)] = TComponent::Create<TComponent>(owner.get());
    auto t1 = Clock::now();
    for (int i = 0; i < count; ++i)
      made[static_cast<size_t>(i)]->SetName(names[static_cast<size_t>(i)]);
    // Every second component, front to back: each leaves from the middle of the list.
    auto t2 = Clock::now();
    for (int i = 0; i < count; i += 2)
      made[static_cast<size_t>(i)]->Free();
    // The owner frees the rest, last first.
    owner.reset();
    auto t3 = Clock::now();
    create += Nanos(t1 - t0);
    name += Nanos(t2 - t1);
    free += Nanos(t3 - t2);
  }
  const double n = double(count) * double(state.iterations());
  state.counters["create_ns"] = create / n;
  state.counters["name_ns"] = name / n;
  state.counters["free_ns"] = free / n;
  state.counters["per_component_ns"] = (create + name + free) / n;
}
BENCHMARK(BM_Components)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Freed in a random order, beside the same number of unowned components deleted in the same
// order after the same history (made, named, kept a while): at random, both pay for memory the
// caches no longer hold, and that grows with the size whatever the owner's lists do.
void BM_ComponentsFreedAtRandom(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> names = ComponentNames(count);
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  double owned = 0, plain = 0;
  std::vector<TComponent*> made(static_cast<size_t>(count));
  std::vector<std::unique_ptr<TComponent>> loose(static_cast<size_t>(count));
  for (auto _ : state) {
    TComponent owner(nullptr);
    for (int i = 0; i < count; ++i) {
      made[static_cast<size_t>(i)] = TComponent::Create<TComponent>(&owner);
      made[static_cast<size_t>(i)]->SetName(names[static_cast<size_t>(i)]);
      loose[static_cast<size_t>(i)] = std::make_unique<TComponent>(nullptr);
      loose[static_cast<size_t>(i)]->SetName(names[static_cast<size_t>(i)]);
    }
    auto t0 = Clock::now();
    for (int i : order)
      made[static_cast<size_t>(i)]->Free();
    auto t1 = Clock::now();
    for (int i : order)
      loose[static_cast<size_t>(i)].reset();
    auto t2 = Clock::now();
    owned += Nanos(t1 - t0);
    plain += Nanos(t2 - t1);
  }
  const double n = double(count) * double(state.iterations());
  state.counters["free_ns"] = owned / n;
  state.counters["delete_ns"] = plain / n;
}
BENCHMARK(BM_ComponentsFreedAtRandom)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

constexpr int FloatCount = 3'000'000;

// A file of FloatCount little-endian floats in the temporary folder, made once and removed at
// the end of the program.
const std::string& FloatFile()
{
  struct TFile {
    std::string Path;
    TFile()
    {
      Path = (std::filesystem::temp_directory_path() / ("qv-bench-floats-" + std::to_string(::getpid()))).string();
      TFileStream out(Path, fmCreate);
      std::vector<float> values(FloatCount);
      for (int i = 0; i < FloatCount; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(i) * 0.25f;
      out.WriteBuffer(values.data(), static_cast<int64_t>(values.size() * sizeof(float)));
    }
    ~TFile() { std::remove(Path.c_str()); }
  };
  static const TFile file;
  return file.Path;
}

void BM_FileFloats(benchmark::State& state)
{
  const std::string& path = FloatFile();
  double reader = 0, array = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      TFileStream file(path, fmOpenRead);
      TBinaryReader in(file);
      std::vector<float> values(FloatCount);
      for (float& v : values)
        v = in.ReadSingle();
      benchmark::DoNotOptimize(values.data());
    }
    auto ta = Clock::now();
    {
      TFileStream file(path, fmOpenRead);
      TBinaryReader in(file);
      std::vector<float> values(FloatCount);
      in.ReadArray(values.data(), values.size());
      benchmark::DoNotOptimize(values.data());
    }
    auto t1 = Clock::now();
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
      if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        state.SkipWithError("short read");
      ::close(fd);
      benchmark::DoNotOptimize(bytes.data());
    }
    auto t2 = Clock::now();
    reader += Nanos(ta - t0);
    array += Nanos(t1 - ta);
    plain += Nanos(t2 - t1);
  }
  const double n = double(state.iterations());
  state.counters["reader_ms"] = reader / n / 1e6;
  state.counters["array_ms"] = array / n / 1e6;
  state.counters["read_ms"] = plain / n / 1e6;
  state.counters["ratio"] = reader / plain;
  state.counters["array_ratio"] = array / plain;
}
BENCHMARK(BM_FileFloats)->Unit(benchmark::kMillisecond);

} // namespace
