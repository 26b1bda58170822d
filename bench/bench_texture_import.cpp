// A model imported with its textures into a new package, beside ImageMagick's `convert` decoding
// and re-encoding the same pictures in the same run: an OBJ of 16 quads, each quad with its own
// 2048 x 2048 PNG. Two sets of textures: noisy (gradients with 5 bits of noise in every channel,
// which no compressor shrinks much) and smooth (gradients and soft waves, which compress well).
// Figures to read: `ours_s` (the import), `convert_s` (16 pictures through convert, one process
// each) and `ratio` (ours / convert), best of two each; `package_bytes`, what the package holds.
// The import runs with its textures prepared ahead (threads -1, as the program runs) and one after
// another (threads 0). bench/texture_import.sh times the same commands as whole processes, with
// their peak memory.
//
// BM_PngSettings chose the PNG encoder's settings (platform/PngEncoder.h): one texture of each kind
// encoded at zlib levels, row filters and strategies, opaque (RGB) and with an alpha channel
// (RGBA, one pixel not quite opaque), beside libpng's defaults (level 6, every filter tried per
// row), which is what picture tools write and what the package stored before. Read `bytes` and the
// time per encoding.
//
//   bench_texture_import --generate FOLDER noisy|smooth   writes t00.png ... t15.png, quads.obj and
//                                                          quads.mtl into FOLDER
//   bench_texture_import --import FILE.obj PACKAGE.zip [THREADS]
//       imports the model into a new package (the file is replaced) and prints its size; THREADS
//       sets TQuelmarAssetsPackage::SetTextureThreads (0: one texture after another)
//   bench_texture_import --add FILE.obj PACKAGE.zip     the same into the package as it is (a
//                                                       package holding FILE.obj's name imports nothing)
//   bench_texture_import --open PACKAGE.zip             opens it as the program does, undoing a
//                                                       change a crash interrupted
//   bench_texture_import --discard PACKAGE.zip          discards the first texture of the package's
//                                                       first model (the entries behind it move
//                                                       down) and prints the package's size
//   bench_texture_import --clear PACKAGE.zip            clears that model's texture group the same way
//   (tools/kill_import and tools/power_cut_import stop these at moments spread over them and open
//   the package)
#include <benchmark/benchmark.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "WholeRuns.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/PngEncoder.h"

namespace {

namespace fs = std::filesystem;
using wholeruns::Best;
using wholeruns::Clock;
using wholeruns::Seconds;

constexpr int Side = 2048;
constexpr int Textures = 16;

// Texture n of a set, as opaque R, G, B rows.
std::vector<unsigned char> TexturePixels(bool noisy, int n)
{
  std::vector<unsigned char> rgb(size_t(Side) * Side * 3);
  std::mt19937 rng(unsigned(n) * 7919u + 1u);
  unsigned char* p = rgb.data();
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x, p += 3) {
      if (noisy) {
        // Gradients in three directions, each channel with 5 bits of its own noise.
        const unsigned r = rng();
        const int base[3] = {(x >> 3) + n * 5, (y >> 3) + n * 3, ((x + y) >> 4) + n * 11};
        for (int c = 0; c < 3; ++c)
          p[c] = (unsigned char)((base[c] + int((r >> (5 * c)) & 31)) & 255);
      } else {
        // Gradients and soft waves: the kind of picture a painted or baked texture is.
        const double fx = double(x) / Side, fy = double(y) / Side, phase = n * 0.7;
        p[0] = (unsigned char)std::lround(127.5 + 127.0 * std::sin(6.0 * fx + 3.0 * fy + phase));
        p[1] = (unsigned char)std::lround(255.0 * (0.5 * fx + 0.5 * fy));
        p[2] = (unsigned char)std::lround(127.5 + 100.0 * std::cos(9.0 * fy - 4.0 * fx * fx + phase) * fx + 27.0 * fy);
      }
    }
  return rgb;
}

// Written as picture tools write them: libpng's defaults (zlib level 6, filters chosen per row).
void WritePng(const std::string& path, const std::vector<unsigned char>& rgb)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("cannot write " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, Side, Side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < Side; ++y)
    png_write_row(png, rgb.data() + size_t(y) * Side * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

std::string TextureName(int n)
{
  char name[16];
  std::snprintf(name, sizeof name, "t%02d.png", n);
  return name;
}

// The 16 textures, and the OBJ whose quads show them side by side in a row.
std::string Generate(const fs::path& folder, bool noisy)
{
  fs::create_directories(folder);
  std::ofstream obj(folder / "quads.obj"), mtl(folder / "quads.mtl");
  obj << "mtllib quads.mtl\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";
  for (int n = 0; n < Textures; ++n) {
    WritePng((folder / TextureName(n)).string(), TexturePixels(noisy, n));
    mtl << "newmtl m" << n << "\nKd 1 1 1\nmap_Kd " << TextureName(n) << "\n";
    obj << "v " << n << " 0 0\nv " << n + 1 << " 0 0\nv " << n + 1 << " 1 0\nv " << n << " 1 0\n";
    obj << "usemtl m" << n << "\nf " << 4 * n + 1 << "/1/1 " << 4 * n + 2 << "/2/1 " << 4 * n + 3 << "/3/1 "
        << 4 * n + 4 << "/4/1\n";
  }
  return (folder / "quads.obj").string();
}

void RegisterOnce()
{
  static bool done = [] {
    RegisterVaultrixClasses();
    RegisterOBJLoader();
    // A package holds its models as OBM: without this reader it opens without them, as the
    // program never does.
    RegisterOBMLoader();
    return true;
  }();
  (void)done;
}

// The program's road: a new package file and the import into it (written as it goes).
uintmax_t Import(const std::string& source, const std::string& package, int threads = -1, bool fresh = true)
{
  RegisterOnce();
  TQuelmarAssetsPackage::SetTextureThreads(threads);
  if (fresh)
    fs::remove(package);
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* p = manager->LoadPackageFromFile(package);
  p->Initialize();
  if (!p->AddAssetFromFile(source))
    throw std::runtime_error("the import gave no asset");
  manager.reset();
  return fs::file_size(package);
}

// The first texture group of the package's first model that holds assets, or nullptr.
TQuelmarAssetsGroup* FirstTextures(TQuelmarAssetsPackage* package)
{
  for (int g = 0; package->GetGroup(g); ++g)
    for (TQuelmarAsset* asset : package->GetGroup(g)->Assets().Values())
      if (TQuelmarAssetsGroup* textures = asset->GetSubGroup("TEXTURE"); textures && textures->Assets().Count() > 0)
        return textures;
  return nullptr;
}

// Changes that make the package shorter, as the program makes them: the first texture of its first
// model discarded (the entries behind it move down), or that model's texture group cleared.
void Shorten(const std::string& package, bool clear)
{
  RegisterOnce();
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsGroup* textures = FirstTextures(manager->LoadPackageFromFile(package));
  if (!textures)
    throw std::runtime_error("the package holds no texture");
  if (clear)
    textures->Clear(true);
  else
    textures->DiscardAsset(textures->Assets().Values().front()->Id());
}

// Opens a package as the program does: a change a crash interrupted is undone first.
void Open(const std::string& package)
{
  RegisterOnce();
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  manager->LoadPackageFromFile(package);
}

// ImageMagick, not the stand-in some machines put first on the PATH.
std::string Convert() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// The peer: each texture decoded and encoded again as PNG by its own convert process.
double ConvertAll(const fs::path& folder, const fs::path& out)
{
  fs::create_directories(out);
  const auto start = Clock::now();
  for (int n = 0; n < Textures; ++n) {
    const std::string command = Convert() + " '" + (folder / TextureName(n)).string() + "' '" +
                                (out / TextureName(n)).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      return 0;
  }
  return Seconds(Clock::now() - start);
}

const fs::path& Folder()
{
  static const fs::path* folder = new fs::path(
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      ("qv_bench_texture_import_" + std::to_string(::getpid())));
  return *folder;
}

struct TCleanup {
  ~TCleanup()
  {
    std::error_code ec;
    fs::remove_all(Folder(), ec);
  }
} GCleanup;

// Args: noisy (0) or smooth (1) textures; the threads that prepare them (-1 as the program runs,
// 0 none).
void BM_SixteenTexturesImported(benchmark::State& state)
{
  const bool noisy = state.range(0) == 0;
  const int threads = int(state.range(1));
  const fs::path folder = Folder() / (noisy ? "noisy" : "smooth");
  const std::string obj = Generate(folder, noisy);
  const std::string package = (Folder() / "package.zip").string();
  for (auto _ : state) {
    uintmax_t bytes = 0;
    const double ours = Best(2, [&] {
      const auto start = Clock::now();
      bytes = Import(obj, package, threads);
      return Seconds(Clock::now() - start);
    });
    const double peer = Best(2, [&] { return ConvertAll(folder, Folder() / "convert"); });
    if (peer == 0) {
      state.SkipWithError("convert failed (is ImageMagick installed?)");
      break;
    }
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["convert_s"] = peer;
    state.counters["ratio"] = ours / peer;
    state.counters["package_bytes"] = double(bytes);
  }
  state.SetLabel(std::string(noisy ? "noisy" : "smooth") + (threads == 0 ? ", one after another" : ", ahead"));
}
BENCHMARK(BM_SixteenTexturesImported)
    ->Args({0, -1})
    ->Args({0, 0})
    ->Args({1, -1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Texture 0 of a kind as a bitmap's pixels (B, G, R, A), opaque or with one pixel of alpha 254.
const std::vector<unsigned char>& BitmapPixels(bool noisy, bool alpha)
{
  static std::vector<unsigned char> cache[2][2];
  std::vector<unsigned char>& bgra = cache[noisy][alpha];
  if (bgra.empty()) {
    const std::vector<unsigned char> rgb = TexturePixels(noisy, 0);
    bgra.resize(size_t(Side) * Side * 4);
    for (size_t i = 0, n = size_t(Side) * Side; i < n; ++i) {
      bgra[4 * i] = rgb[3 * i + 2];
      bgra[4 * i + 1] = rgb[3 * i + 1];
      bgra[4 * i + 2] = rgb[3 * i];
      bgra[4 * i + 3] = 255;
    }
    if (alpha)
      bgra[3] = 254;
  }
  return bgra;
}

constexpr unsigned FilterSets[] = {pfNone, pfSub, pfUp, pfPaeth, pfAll, pfSub | pfUp};
constexpr const char* FilterNames[] = {"none", "sub", "up", "paeth", "all", "sub+up"};
constexpr const char* StrategyNames[] = {"filtered", "default", "rle", "huffman", "by sample"};

// Args: kind (0 noisy, 1 smooth), zlib level, filter set (FilterSets), strategy, alpha (0/1).
void BM_PngSettings(benchmark::State& state)
{
  const bool noisy = state.range(0) == 0;
  const TPngSettings settings{int(state.range(1)), FilterSets[state.range(2)], TPngStrategy(state.range(3))};
  const std::vector<unsigned char>& pixels = BitmapPixels(noisy, state.range(4) != 0);
  size_t bytes = 0;
  for (auto _ : state)
    bytes = EncodePng(pixels.data(), Side, Side, Side * 4, settings).size();
  state.counters["bytes"] = double(bytes);
  state.SetLabel(std::string(noisy ? "noisy" : "smooth") + (state.range(4) ? " rgba" : " rgb") + " level " +
                 std::to_string(settings.Level) + " " + FilterNames[state.range(2)] + " " +
                 StrategyNames[state.range(3)]);
}
BENCHMARK(BM_PngSettings)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int kind : {0, 1}) {
        // libpng's defaults: what the package stored before (RGBA), and what tools write (RGB).
        b->Args({kind, 6, 4, 0, 1});
        b->Args({kind, 6, 4, 0, 0});
        // zlib's levels with the filters worth trying, under libpng's strategy and zlib's default.
        for (int level = 1; level <= 6; ++level)
          for (int filters : {1, 2, 4})
            for (int strategy : {0, 1})
              b->Args({kind, level, filters, strategy, 0});
        // Run-length matching (zlib's level does not change it) with every filter set.
        for (int filters = 0; filters < 6; ++filters)
          b->Args({kind, 1, filters, 2, 0});
        // The settings chosen (the strategy by a sample of the rows), without and with an alpha
        // channel; and no compression at all.
        b->Args({kind, 4, 1, 4, 0});
        b->Args({kind, 4, 1, 4, 1});
        b->Args({kind, 0, 0, 1, 0});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
  try {
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
      const std::string kind = argv[3];
      if (kind != "noisy" && kind != "smooth")
        throw std::runtime_error("the kind is noisy or smooth");
      Generate(argv[2], kind == "noisy");
      return 0;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--import") == 0) {
      std::printf("%ju\n", Import(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : -1));
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--add") == 0) {
      std::printf("%ju\n", Import(argv[2], argv[3], -1, false));
      return 0;
    }
    if (argc == 3 && (std::strcmp(argv[1], "--discard") == 0 || std::strcmp(argv[1], "--clear") == 0)) {
      Shorten(argv[2], std::strcmp(argv[1], "--clear") == 0);
      std::printf("%ju\n", fs::file_size(argv[2]));
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
      Open(argv[2]);
      std::printf("opened\n");
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
