// The platform's picture decoding (DecodePicture: PNG, JPEG baseline and progressive, BMP, GIF, TIFF
// plain, LZW and deflate) of a 4096 x 4096 picture, beside PIL decoding the same file in the same run.
//
// The files are written by PIL (picture_files.py: gradients, soft structure and some noise) into a
// temporary folder. Each benchmark decodes its file five times on our side and five times in PIL (a
// python process of its own, timing itself, so that starting python is not counted), taking turns,
// and reports the best of each: `ours_ms`, `pil_ms` and `ratio` (ours / PIL; below 1 is faster than
// PIL). Both sides count the processor time of the decoding thread, page faults included, so that
// other work on a busy machine counts against neither. Run it pinned to one core (`taskset -c 2
// build-bench/bench/bench_picture_decode`): PIL's process inherits the pinning. Our side
// decodes into 32-bit B, G, R, A pixels, PIL into the file's own mode (RGB as R, G, B and a byte
// unused, or palette indices for GIF, which our side converts and PIL does not). Without python3 and PIL the PIL side reports an
// error and the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <QByteArray>
#include <QProcess>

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

// The processor time of this thread: the machine's other work does not count.
double ThreadSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// PIL's side: a python process that decodes the file once for each line it is sent and answers with
// the seconds it took.
class TPilSide {
public:
  explicit TPilSide(const std::string& AFile)
  {
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.setStandardErrorFile(QProcess::nullDevice());
    FProcess.start("/usr/bin/python3", {QString::fromStdString(Source()), "serve", QString::fromStdString(AFile)});
    FProcess.waitForStarted();
  }
  ~TPilSide()
  {
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(10000))
      FProcess.kill();
  }
  TPilSide(const TPilSide&) = delete;
  TPilSide& operator=(const TPilSide&) = delete;

  // The seconds of one decode; 0 when PIL could not decode the file.
  double Seconds()
  {
    FProcess.write("\n");
    FProcess.waitForBytesWritten();
    while (!FProcess.canReadLine())
      if (!FProcess.waitForReadyRead(60000))
        return 0;
    return FProcess.readLine().trimmed().toDouble();
  }

private:
  QProcess FProcess;
};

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
  TPilSide pilSide(file);
  double ours = 1e300, pil = 1e300;
  for (auto _ : AState) {
    for (int r = 0; r < kRepeats; ++r) {
      const double start = ThreadSeconds();
      benchmark::DoNotOptimize(DecodePicture(data, AFile));
      ours = std::min(ours, ThreadSeconds() - start);
      pil = std::min(pil, pilSide.Seconds());
    }
  }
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
BENCHMARK_CAPTURE(Decode, tiff_deflate, "deflate.tif")->Iterations(1)->Unit(benchmark::kMillisecond);
