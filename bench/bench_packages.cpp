// Loading and saving whole packages of 1,000, 10,000 and 30,000 small assets, beside Python's
// zipfile reading every entry of and writing the same archives, all files on a memory file system
// (/dev/shm) when there is one. A load here includes what Python does not do: every descriptor
// parsed and every group and asset object built. The time per asset should stay flat across the
// sizes: one archive open per operation, one directory written, no per-asset cost that grows with
// the package.
//
// The second benchmark prices the rollback record: an import and a save into the package's own
// file at 1,000 and 30,000 assets, with and without the record, on the memory file system and on
// the disk the temporary folder lives on (where the record's flushes cost what the disk charges).
// A save to another file needs no record: it writes a new file and only reads the package's.
#include <benchmark/benchmark.h>

#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/Zip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

fs::path MakeFolder(bool memory)
{
  fs::path base = fs::temp_directory_path();
  if (memory && fs::is_directory("/dev/shm"))
    base = "/dev/shm";
  const fs::path folder = base / ("qv_bench_packages_" + std::to_string(::getpid()) + (memory ? "_mem" : "_disk"));
  fs::create_directories(folder);
  return folder;
}

struct TFolders {
  fs::path Memory = MakeFolder(true);
  fs::path Disk = MakeFolder(false);
  ~TFolders()
  {
    std::error_code ec;
    fs::remove_all(Memory, ec);
    fs::remove_all(Disk, ec);
  }
};

TFolders& Folders()
{
  static TFolders folders;
  return folders;
}

// Small assets of the byte-stream kinds, a few hundred bytes of text each.
const char* const Extensions[] = {".txt", ".json", ".xml", ".dlg", ".pas", ".ssf", ".wav"};

std::string Content(int i)
{
  static const char* const words[] = {"stone", "wall", "torch", "door", "key", "chest", "gold", "guard", "stair", "hall"};
  std::string text = "asset " + std::to_string(i) + ":";
  unsigned seed = static_cast<unsigned>(i) * 2654435761u + 1;
  const int count = 40 + static_cast<int>(seed % 40);
  for (int w = 0; w < count; ++w) {
    seed = seed * 1103515245u + 12345u;
    text += ' ';
    text += words[(seed >> 16) % 10];
  }
  return text;
}

struct TQuietVaultrix {
  TQuietVaultrix()
  {
    RegisterVaultrixClasses();
    Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  }
  std::unique_ptr<TQuelmarVaultrix> Manager;
};

// A package file of n assets, written through the package model in one archive session.
std::string BuildPackage(const fs::path& folder, int n)
{
  const std::string path = (folder / ("package_" + std::to_string(n) + ".zip")).string();
  fs::remove(path);
  TQuietVaultrix v;
  TQuelmarAssetsPackage* package = v.Manager->AddEmptyPackage("bench");
  package->LoadFromFile(path);
  TQuelmarArchiveSession session(*package->GetArchive());
  for (int i = 0; i < n; ++i) {
    const char* extension = Extensions[i % std::size(Extensions)];
    TStringStream data(Content(i));
    package->GetGroupByExtension(extension)->GetAssetFromStream("asset_" + std::to_string(i) + extension, &data);
  }
  session.Close();
  return path;
}

const std::string& Package(const fs::path& folder, int n)
{
  static std::map<std::pair<std::string, int>, std::string> built;
  auto key = std::make_pair(folder.string(), n);
  auto it = built.find(key);
  if (it == built.end())
    it = built.emplace(key, BuildPackage(folder, n)).first;
  return it->second;
}

template <class F> double Best(int repeats, F&& f)
{
  double best = 1e300;
  for (int r = 0; r < repeats; ++r)
    best = std::min(best, f());
  return best;
}

// Python's best of three: reading every entry of the archive, and writing those entries deflated
// into a new archive.
std::pair<double, double> PythonZipfile(const std::string& path, const std::string& out)
{
  const std::string script =
      "import sys, time, zipfile\n"
      "best_r = best_w = 1e300\n"
      "for _ in range(3):\n"
      "  t = time.perf_counter()\n"
      "  with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    entries = [(i.filename, z.read(i)) for i in z.infolist()]\n"
      "  best_r = min(best_r, time.perf_counter() - t)\n"
      "  t = time.perf_counter()\n"
      "  with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as w:\n"
      "    for name, data in entries: w.writestr(name, data)\n"
      "  best_w = min(best_w, time.perf_counter() - t)\n"
      "print(best_r, best_w)\n";
  const std::string command = "python3 -c \"" + script + "\" '" + path + "' '" + out + "'";
  std::pair<double, double> result{0, 0};
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &result.first, &result.second) != 2)
      result = {0, 0};
    ::pclose(pipe);
  }
  fs::remove(out);
  return result;
}

void BM_PackageLoadAndSave(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const fs::path folder = Folders().Memory;
  const std::string& path = Package(folder, n);
  const std::string copy = (folder / "copy.zip").string();
  double load = 0, save = 0;
  for (auto _ : state) {
    load = Best(3, [&] {
      TQuietVaultrix v;
      const auto start = Clock::now();
      TQuelmarAssetsPackage* package = v.Manager->LoadPackageFromFile(path);
      const double seconds = Seconds(Clock::now() - start);
      if (package->GetGroup(4)->Assets().Count() == 0)
        state.SkipWithError("nothing loaded");
      return seconds;
    });
    TQuietVaultrix v;
    TQuelmarAssetsPackage* package = v.Manager->LoadPackageFromFile(path);
    save = Best(3, [&] {
      const auto start = Clock::now();
      package->SaveToFile(copy);
      const double seconds = Seconds(Clock::now() - start);
      fs::remove(copy);
      return seconds;
    });
    state.SetIterationTime(load + save);
  }
  // What the zip layer alone takes for Python's work: every entry read, and those entries written
  // into a new archive. The rest of a load is descriptors parsed and objects built.
  const double zipRead = Best(3, [&] {
    const auto start = Clock::now();
    TFileStream file(path, fmOpenRead);
    TZipFile zip;
    zip.Open(file, zmRead);
    TBytesStream data;
    for (int i = 0; i < zip.FileCount(); ++i) {
      data.Clear();
      zip.Read(i, data);
    }
    return Seconds(Clock::now() - start);
  });
  const double zipWrite = Best(3, [&] {
    TFileStream file(path, fmOpenRead);
    TZipFile zip;
    zip.Open(file, zmRead);
    std::vector<std::pair<std::string, TBytes>> entries;
    for (const std::string& name : zip.FileNames())
      entries.emplace_back(name, zip.ReadBytes(name));
    const auto start = Clock::now();
    {
      TFileStream out(copy, fmCreate);
      TZipFile target;
      target.Open(out, zmReadWrite);
      for (const auto& [name, bytes] : entries)
        target.Add(bytes, name);
      target.Close();
    }
    const double seconds = Seconds(Clock::now() - start);
    fs::remove(copy);
    return seconds;
  });
  const auto [pyRead, pyWrite] = PythonZipfile(path, copy);
  const double perAsset = 1e6 / n;
  state.counters["load_us_per_asset"] = load * perAsset;
  state.counters["save_us_per_asset"] = save * perAsset;
  state.counters["zip_read_us_per_asset"] = zipRead * perAsset;
  state.counters["zip_write_us_per_asset"] = zipWrite * perAsset;
  state.counters["py_read_us_per_asset"] = pyRead * perAsset;
  state.counters["py_write_us_per_asset"] = pyWrite * perAsset;
  state.counters["load_vs_py_read"] = pyRead > 0 ? load / pyRead : 0;
  state.counters["save_vs_py_write"] = pyWrite > 0 ? save / pyWrite : 0;
}
BENCHMARK(BM_PackageLoadAndSave)->Arg(1000)->Arg(10000)->Arg(30000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One import and one save into the package's own file, with the rollback record and without it,
// taken in turns (five rounds) so that both meet the same machine; each figure is the best round
// (an import: the mean of 10 in a row). Arg 1: 0 on the memory file system, 1 on the disk.
void BM_RollbackRecordCost(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const fs::path folder = state.range(1) ? Folders().Disk : Folders().Memory;
  const std::string working = (folder / ("working_" + std::to_string(n) + ".zip")).string();
  fs::copy_file(Package(folder, n), working, fs::copy_options::overwrite_existing);
  const bool previous = TQuelmarFileArchiveReference::SetRollbackRecords(true);
  double import[2] = {1e300, 1e300}, save[2] = {1e300, 1e300};
  for (auto _ : state) {
    TQuietVaultrix v;
    TQuelmarAssetsPackage* package = v.Manager->LoadPackageFromFile(working);
    TQuelmarAssetsGroup* group = package->GetGroupByExtension(".txt");
    int next = 0;
    auto importTen = [&] {
      const auto start = Clock::now();
      for (int i = 0; i < 10; ++i, ++next) {
        TStringStream data(Content(next));
        group->GetAssetFromStream("imported_" + std::to_string(next) + ".txt", &data);
      }
      return Seconds(Clock::now() - start) / 10;
    };
    importTen(); // warm up
    for (int round = 0; round < 5; ++round) {
      for (int record = 0; record < 2; ++record) {
        TQuelmarFileArchiveReference::SetRollbackRecords(record != 0);
        import[record] = std::min(import[record], importTen());
        const auto start = Clock::now();
        package->SaveToFile(working);
        save[record] = std::min(save[record], Seconds(Clock::now() - start));
      }
    }
    state.SetIterationTime(import[1] + save[1]);
  }
  TQuelmarFileArchiveReference::SetRollbackRecords(previous);
  fs::remove(working);
  state.counters["import_ms_without"] = import[0] * 1e3;
  state.counters["import_ms_with"] = import[1] * 1e3;
  state.counters["import_ratio"] = import[1] / import[0];
  state.counters["save_in_place_ms_without"] = save[0] * 1e3;
  state.counters["save_in_place_ms_with"] = save[1] * 1e3;
  state.counters["save_ratio"] = save[1] / save[0];
}
BENCHMARK(BM_RollbackRecordCost)
    ->ArgsProduct({{1000, 30000}, {0, 1}})
    ->ArgNames({"assets", "disk"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
