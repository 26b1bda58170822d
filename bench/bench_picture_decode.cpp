// The platform's picture decoding (DecodePicture: PNG, JPEG baseline and progressive, BMP, GIF, TIFF
// plain and LZW) of a 4096 x 4096 picture, beside PIL decoding the same file in the same run.
//
// The files are written by PIL (picture_files.py: gradients, soft structure and some noise) into a
// temporary folder. Each benchmark decodes its file five times on our side and five times in PIL (a
// python process of its own, timing itself, so that starting python is not counted) and reports the
// best of each: `ours_ms`, `pil_ms` and `ratio` (ours / PIL; below 1 is faster than PIL). Our side
// decodes into 32-bit B, G, R, A pixels, PIL into the file's own mode (RGB, or palette indices for
// GIF), so our side does the conversion PIL leaves out. Without python3 and PIL the PIL side reports an
// error and the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <QByteArray>

#include "platform/PictureDecoder.h"

namespace {

constexpr int kSize = 4096;
constexpr int kRepeats = 5;

std::string Source()
{
  return std::string(QV_BENCH_FOLDER) + "/picture_files.py";
}

// The folder the pictures are written into, once a run: "" when they could not be written.
const std::filesystem::path& Pictures()
{
  static const std::filesystem::path folder = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv_bench_picture_decode";
    std::filesystem::create_directories(path);
    const std::string command =
        "/usr/bin/python3 '" + Source() + "' make '" + path.string() + "' " + std::to_string(kSize) + " >/dev/null";
    return std::system(command.c_str()) == 0 ? path : std::filesystem::path();
  }();
  return folder;
}

double PilSeconds(const std::string& AFile)
{
  const std::string command =
      "/usr/bin/python3 '" + Source() + "' decode '" + AFile + "' " + std::to_string(kRepeats) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1)
    seconds = 0;
  return pclose(pipe) == 0 ? seconds : 0;
}

void Decode(benchmark::State& AState, const char* AFile)
{
  if (Pictures().empty()) {
    AState.SkipWithError("picture_files.py could not write the pictures (python3 with PIL is needed)");
    return;
  }
  const std::string file = (Pictures() / AFile).string();
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  double ours = 1e300;
  for (auto _ : AState) {
    for (int r = 0; r < kRepeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(DecodePicture(data, AFile));
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double pil = PilSeconds(file);
  AState.counters["bytes"] = double(bytes.size());
  AState.counters["ours_ms"] = ours * 1e3;
  AState.counters["pil_ms"] = pil * 1e3;
  AState.counters["ratio"] = pil > 0 ? ours / pil : 0;
}

} // namespace

BENCHMARK_CAPTURE(Decode, png, "png.png")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, jpeg_baseline, "baseline.jpg")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, jpeg_progressive, "progressive.jpg")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, bmp, "rgb.bmp")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, gif, "palette.gif")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tiff, "rgb.tif")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, tiff_lzw, "lzw.tif")->Iterations(1)->Unit(benchmark::kMillisecond);
