// The import road end to end, as the program walks it, beside the peers named for it:
// - a generated 1,000,000-triangle mesh as binary PLY and as OBJ with vt/vn, imported into a new
//   package and the package saved, beside `assimp export FILE out.glb` on the same file;
// - 1,000 small models imported one after another into one package: the last imports should cost
//   what the first ones did (no per-import cost that grows with the package);
// - a 30,000-asset package saved into its own file after one change, beside Python's zipfile
//   appending one entry to a copy of the same file.
// Files live on a memory file system (/dev/shm) when there is one. Peers run in the same program
// run, each timed by the best of three.
#include <benchmark/benchmark.h>

#include "WholeRuns.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/Zip.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using wholeruns::Best;
using wholeruns::Clock;
using wholeruns::Seconds;

// The working folder in memory (/dev/shm where there is one), so that the disk's noise stays out
// of the figures; and one on the disk of the temporary folder, where every flush reaches the disk.
const fs::path& Folder(bool onDisk = false)
{
  static const auto make = [](const fs::path& base) {
    fs::path f = base / ("qv_bench_import_road_" + std::to_string(::getpid()));
    fs::create_directories(f);
    return f;
  };
  // Never destroyed: the clean-up at exit still needs them.
  static const fs::path* inMemory =
      new fs::path(make(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()));
  static const fs::path* disk = new fs::path(make(fs::temp_directory_path()));
  return onDisk ? *disk : *inMemory;
}

struct TCleanup {
  ~TCleanup()
  {
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    fs::remove_all(Folder(true), ec);
  }
} GCleanup;

void RegisterOnce()
{
  static bool done = [] {
    RegisterVaultrixClasses();
    RegisterOBJLoader();
    RegisterPLYLoader();
    return true;
  }();
  (void)done;
}

// A wavy grid of columns x rows quads, two triangles each.
struct TGrid {
  int Columns, Rows;
  int Vertices() const { return (Columns + 1) * (Rows + 1); }
  int Triangles() const { return Columns * Rows * 2; }
  void Position(int v, float* p) const
  {
    const int x = v % (Columns + 1), y = v / (Columns + 1);
    p[0] = float(x) / float(Columns);
    p[1] = 0.05f * float(std::sin(x * 0.1) * std::cos(y * 0.1));
    p[2] = float(y) / float(Rows);
  }
  template <class F> void ForEachTriangle(F&& f) const
  {
    for (int y = 0; y < Rows; ++y)
      for (int x = 0; x < Columns; ++x) {
        const int a = y * (Columns + 1) + x, b = a + 1, c = a + Columns + 1, d = c + 1;
        f(a, c, b);
        f(b, c, d);
      }
  }
};

std::string WritePly(const TGrid& grid, const std::string& name)
{
  const std::string path = (Folder() / name).string();
  std::ofstream out(path, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << grid.Vertices()
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << grid.Triangles()
      << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<char> body;
  body.reserve(size_t(grid.Vertices()) * 12 + size_t(grid.Triangles()) * 13);
  for (int v = 0; v < grid.Vertices(); ++v) {
    float p[3];
    grid.Position(v, p);
    body.insert(body.end(), reinterpret_cast<char*>(p), reinterpret_cast<char*>(p) + 12);
  }
  grid.ForEachTriangle([&](int a, int b, int c) {
    body.push_back(3);
    for (int i : {a, b, c})
      body.insert(body.end(), reinterpret_cast<char*>(&i), reinterpret_cast<char*>(&i) + 4);
  });
  out.write(body.data(), std::streamsize(body.size()));
  return path;
}

std::string WriteObj(const TGrid& grid, const std::string& name)
{
  const std::string path = (Folder() / name).string();
  std::string text;
  text.reserve(size_t(grid.Vertices()) * 90 + size_t(grid.Triangles()) * 40);
  char line[160];
  for (int v = 0; v < grid.Vertices(); ++v) {
    float p[3];
    grid.Position(v, p);
    text.append(line, size_t(std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", p[0], p[1], p[2])));
  }
  for (int v = 0; v < grid.Vertices(); ++v) {
    float p[3];
    grid.Position(v, p);
    text.append(line, size_t(std::snprintf(line, sizeof line, "vt %.6f %.6f\n", p[0], p[2])));
  }
  for (int v = 0; v < grid.Vertices(); ++v)
    text.append("vn 0 1 0\n");
  grid.ForEachTriangle([&](int a, int b, int c) {
    text.append(line, size_t(std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a + 1, a + 1, a + 1, b + 1,
                                           b + 1, b + 1, c + 1, c + 1, c + 1)));
  });
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  return path;
}

// The program's road: a new package file, the import, the save into that file.
double ImportAndSave(const std::string& source, const std::string& package)
{
  fs::remove(package);
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  const auto start = Clock::now();
  TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(package);
  p->Initialize();
  if (!p->AddAssetFromFile(source))
    return 0;
  p->SaveToFile(package);
  return Seconds(Clock::now() - start);
}

double AssimpExport(const std::string& source) { return wholeruns::AssimpExport(source, Folder()); }

// Arg 0: binary PLY, 1: OBJ with vt/vn.
void BM_MillionTrianglesImportedAndSaved(benchmark::State& state)
{
  RegisterOnce();
  const TGrid grid{1000, 500};
  const bool obj = state.range(0) == 1;
  const std::string source = obj ? WriteObj(grid, "million.obj") : WritePly(grid, "million.ply");
  const std::string package = (Folder() / "million.zip").string();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ours = Best(3, [&] { return ImportAndSave(source, package); });
    peer = Best(3, [&] { return AssimpExport(source); });
    state.SetIterationTime(ours);
  }
  state.counters["ours_s"] = ours;
  state.counters["assimp_export_glb_s"] = peer;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["triangles"] = grid.Triangles();
  fs::remove(source);
  fs::remove(package);
}
BENCHMARK(BM_MillionTrianglesImportedAndSaved)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 small OBJ models (a few hundred triangles each) imported into one package file one after
// another; the first and the last 50 imports are compared. Arg 0: the package in memory, 1: on the
// disk, where each import's flushes of the archive and its rollback record reach the disk.
void BM_ThousandImportsInARow(benchmark::State& state)
{
  RegisterOnce();
  const bool onDisk = state.range(0) == 1;
  constexpr int Count = 1000, Window = 50;
  const TGrid grid{10, 10};
  const std::string model = WriteObj(grid, "small.obj");
  std::vector<std::string> sources;
  const fs::path folder = Folder() / "small";
  fs::create_directories(folder);
  for (int i = 0; i < Count; ++i) {
    sources.push_back((folder / ("model_" + std::to_string(i) + ".obj")).string());
    fs::copy_file(model, sources.back(), fs::copy_options::overwrite_existing);
  }
  const std::string package = (Folder(onDisk) / "thousand.zip").string();
  double first = 0, last = 0;
  for (auto _ : state) {
    fs::remove(package);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(package);
    p->Initialize();
    std::vector<double> times;
    for (const std::string& source : sources) {
      const auto start = Clock::now();
      p->AddAssetFromFile(source);
      times.push_back(Seconds(Clock::now() - start));
    }
    // The median of each window: one import delayed by the machine does not decide.
    auto median = [](std::vector<double> v) {
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    first = median({times.begin(), times.begin() + Window});
    last = median({times.end() - Window, times.end()});
    state.SetIterationTime(first + last);
  }
  state.counters["first_ms"] = first * 1e3;
  state.counters["last_ms"] = last * 1e3;
  state.counters["last_vs_first"] = first > 0 ? last / first : 0;
  {
    TFileStream file(package, fmOpenRead | fmShareDenyNone);
    TZipFile zip;
    zip.Open(file, zmRead);
    state.counters["entries"] = zip.FileCount();
    // The end record's last field before the comment length: where the directory starts; the
    // room in front of it reaches back to the end of the entries.
    uint8_t end[22] = {};
    file.Seek(-22, soEnd);
    file.ReadBuffer(end, sizeof end);
    const int64_t directoryStart = end[16] | end[17] << 8 | end[18] << 16 | int64_t(end[19]) << 24;
    state.counters["directory_kb"] = double(file.Size() - directoryStart) / 1024;
    state.counters["room_kb"] = double(directoryStart - int64_t(zip.EndOfFileData())) / 1024;
    state.counters["package_kb"] = double(file.Size()) / 1024;
  }
  fs::remove_all(folder);
  fs::remove(package);
}
BENCHMARK(BM_ThousandImportsInARow)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Python appending one entry to a copy of the archive: the best of three, the copy made outside
// the timing.
double PythonAppend(const std::string& path)
{
  const std::string copy = (Folder() / "python_copy.zip").string();
  const std::string script = "import shutil, sys, time, zipfile\n"
                             "best = 1e300\n"
                             "for _ in range(3):\n"
                             "  shutil.copyfile(sys.argv[1], sys.argv[2])\n"
                             "  t = time.perf_counter()\n"
                             "  with zipfile.ZipFile(sys.argv[2], 'a', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.writestr('MISC/extra/asset.txt', 'one more entry ' * 20)\n"
                             "  best = min(best, time.perf_counter() - t)\n"
                             "print(best)\n";
  const std::string command = "python3 -c \"" + script + "\" '" + path + "' '" + copy + "'";
  double result = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &result) != 1)
      result = 0;
    ::pclose(pipe);
  }
  fs::remove(copy);
  return result;
}

void BM_SaveAfterOneChange(benchmark::State& state)
{
  RegisterOnce();
  const int n = static_cast<int>(state.range(0));
  const std::string path = (Folder() / ("assets_" + std::to_string(n) + ".zip")).string();
  {
    fs::remove(path);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(path);
    p->Initialize();
    TQuelmarArchiveSession session(*p->GetArchive());
    for (int i = 0; i < n; ++i) {
      TStringStream data("asset " + std::to_string(i) + std::string(200, 'x'));
      p->GetGroup(4)->GetAssetFromStream("asset_" + std::to_string(i) + ".txt", &data);
    }
    session.Close();
    p->SaveToFile(path);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(path);
    std::vector<TQuelmarAsset*> assets = p->GetGroup(4)->Assets().Values();
    int round = 0;
    ours = Best(3, [&] {
      auto* asset = dynamic_cast<TQuelmarStreamAsset*>(assets[size_t(n / 2 + round++)]);
      asset->Stream().Clear();
      const std::string text = "changed " + std::to_string(round);
      asset->Stream().WriteBuffer(text.data(), int64_t(text.size()));
      asset->SetModified();
      const auto start = Clock::now();
      p->SaveToFile(path);
      return Seconds(Clock::now() - start);
    });
    peer = PythonAppend(path);
    state.SetIterationTime(ours);
  }
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["python_append_ms"] = peer * 1e3;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  fs::remove(path);
}
BENCHMARK(BM_SaveAfterOneChange)->Arg(30000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
