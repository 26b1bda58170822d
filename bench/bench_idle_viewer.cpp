// The whole program idle, in processor time of the process (every thread, user and system, from
// /proc/self/stat) over ten seconds, after two seconds in which the first frames are drawn and
// what was started has ended. Run it under an X server (Xvfb) to see the program as a user does:
//   DISPLAY=:99 build-bench/bench/bench_idle_viewer
// The package is written and opened through the program's own menu, and the asset clicked in the
// package tree, as a person would.
// - IdleModelViewer: one still model in the model viewer.
// - IdleAudioPreview: a sound of a quarter of a second clicked, played out and still shown in the
//   audio player, beside the floor of a text asset shown (kind 0). Kind 1 plays on the output the
//   environment gives (a sound server, else the engine's no-sound output), kind 2 on SDL's dummy
//   driver. Nothing playing must cost nothing: besides the main thread, no thread may take more than
//   one clock tick in the ten seconds (other_threads_ticks), and the sound must play again after it
//   (the output wakes). The program exits 1 when a run fails that check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "app/UIServices.h"
#include "lib/audio/Quelmar.UI.AudioPlayer.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace {

class TScriptedUI : public TUIServices {
public:
  explicit TScriptedUI(std::string APackage) : FPackage(std::move(APackage)) {}
  void ShowMessage(const std::string& AText) override { std::fprintf(stderr, "message: %s\n", AText.c_str()); }
  bool Confirm(const std::string&) override { return false; }
  std::vector<std::string> OpenFiles(const TFileDialogOptions&) override { return {FPackage}; }
  std::string SaveFile(const TFileDialogOptions&) override { return {}; }
  std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) override { return AOptions; }
  int WaitFormDelay() const override { return 0; }

private:
  std::string FPackage;
};

// Clock ticks (user and system) of one /proc stat line: the fields after the command name (in
// parentheses, which may hold spaces); utime is the 14th field of the line, stime the 15th.
long StatTicks(const std::string& AText)
{
  const size_t close = AText.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (close != std::string::npos)
    std::sscanf(AText.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return long(utime + stime);
}

// Processor seconds of this process so far: user and system time of all its threads.
double ProcessSeconds()
{
  std::ifstream stat("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  return double(StatTicks(text)) / double(::sysconf(_SC_CLK_TCK));
}

// Every thread of the process but the main one, with its clock ticks so far.
std::map<std::string, long> OtherThreadTicks()
{
  std::map<std::string, long> ticks;
  const std::string main = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    if (tid == main)
      continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    const std::string name = open < close ? text.substr(open + 1, close - open - 1) : std::string();
    ticks[tid + " " + name] = StatTicks(text);
  }
  return ticks;
}

// A quarter of a second of a 440 Hz square wave: 16-bit mono PCM at 8000 Hz.
void WriteSound(const std::string& APath)
{
  const std::uint32_t frames = 2000, bytes = frames * 2;
  std::ofstream out(APath, std::ios::binary);
  const auto u32 = [&](std::uint32_t AValue) { out.write(reinterpret_cast<const char*>(&AValue), 4); };
  const auto u16 = [&](std::uint16_t AValue) { out.write(reinterpret_cast<const char*>(&AValue), 2); };
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(8000), u32(16000),
      u16(2), u16(16), out.write("data", 4), u32(bytes);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(std::uint16_t((i / 9) % 2 ? 8000 : -8000));
}

// A box of six faces, 2 units wide.
void WriteBox(const std::string& APath)
{
  std::ofstream out(APath);
  out << "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
         "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 0 1 0\nvn -1 0 0\nvn 1 0 0\n"
         "f 1//1 3//1 2//1\nf 1//1 4//1 3//1\nf 5//2 6//2 7//2\nf 5//2 7//2 8//2\n"
         "f 1//3 2//3 6//3\nf 1//3 6//3 5//3\nf 4//4 8//4 7//4\nf 4//4 7//4 3//4\n"
         "f 1//5 5//5 8//5\nf 1//5 8//5 4//5\nf 2//6 3//6 7//6\nf 2//6 7//6 6//6\n";
}

// Runs the program on a package of the one file, written beside it: the package is opened through
// the menu and its asset clicked in the package tree, as a person would; AShown then gets the window
// (and whether the asset was found), from the event loop. Returns once the window has closed.
void RunShowing(const std::string& APackage, const std::string& AFile, const std::function<void(TForm1&, bool)>& AShown)
{
  TScriptedUI ui(APackage);
  static int argc = 1;
  static char name[] = "bench_idle_viewer";
  static char* argv[] = {name, nullptr};
  RunProgram(argc, argv, &ui, [&](TForm1& AForm) {
    {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      manager->LoadPackageFromFile(APackage)->AddAssetFromFile(AFile);
    }
    AForm.MenuItem2()->trigger(); // "Open Package ..."
    QTreeWidget* tree = AForm.Manager()->PackageTreeView();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if (dynamic_cast<TQuelmarAsset*>(TVaultrixFrame::TagObject(*it)) != nullptr) {
        tree->setCurrentItem(*it);
        emit tree->itemClicked(*it, 0);
        return AShown(AForm, true);
      }
    AShown(AForm, false);
  });
}

void IdleModelViewer(benchmark::State& state)
{
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_idle_viewer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string model = (folder / "crate.obj").string(), package = (folder / "idle.zip").string();
  WriteBox(model);
  double idle = -1;
  bool shown = false;
  for (auto _ : state) {
    RunShowing(package, model, [&](TForm1& AForm, bool AFound) {
      shown = AFound;
      auto* start = new double(0);
      QTimer::singleShot(2000, &AForm, [start] { *start = ProcessSeconds(); });
      QTimer::singleShot(12000, &AForm, [&AForm, start, &idle] {
        idle = ProcessSeconds() - *start;
        delete start;
        // QV_IDLE_PICTURE=FILE.png keeps the window as it stood, to see that the model was shown.
        if (const char* picture = std::getenv("QV_IDLE_PICTURE"))
          AForm.grab().save(QString::fromUtf8(picture));
        AForm.close();
      });
    });
  }
  std::filesystem::remove_all(folder);
  if (!shown)
    state.SkipWithError("the model asset was not found in the package tree");
  state.counters["cpu_s_in_10s"] = idle;
}

// A run of IdleAudioPreview that failed its check: the program's exit status says so.
bool gFailed = false;

void IdleAudioPreview(benchmark::State& state)
{
  const int kind = int(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_idle_audio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string sound = (folder / "blip.wav").string(), notes = (folder / "notes.txt").string(),
                    package = (folder / "idle.zip").string();
  WriteSound(sound);
  std::ofstream(notes) << "nothing to hear";
  // SDL reads its driver when the audio engine opens its output, with the first sound.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  const std::optional<std::string> before = driver ? std::optional<std::string>(driver) : std::nullopt;
  if (kind == 2)
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  double idle = -1;
  long others = -1;
  std::string problem;
  for (auto _ : state) {
    RunShowing(package, kind == 0 ? notes : sound, [&](TForm1& AForm, bool) {
      TAudioPlayerFrame* player = AForm.Manager()->AudioPlayer();
      if (kind != 0 && (!player || !player->Channel() || !player->Channel()->IsPlaying())) {
        problem = "the sound did not play";
        AForm.close();
        return;
      }
      auto start = std::make_shared<std::pair<double, std::map<std::string, long>>>();
      QTimer::singleShot(2000, &AForm, [start] { *start = {ProcessSeconds(), OtherThreadTicks()}; });
      QTimer::singleShot(12000, &AForm, [&, start, player] {
        idle = ProcessSeconds() - start->first;
        others = 0;
        for (const auto& [thread, ticks] : OtherThreadTicks()) {
          const auto found = start->second.find(thread);
          const long spent = ticks - (found != start->second.end() ? found->second : 0);
          if (spent > 0)
            std::fprintf(stderr, "thread %s: %ld ticks\n", thread.c_str(), spent);
          others += spent;
        }
        if (kind == 0) {
          AForm.close();
          return;
        }
        // Played out long ago; played again, it is heard at once.
        if (player->Channel()->IsPlaying())
          problem = "the sound still plays";
        player->DoPlayClick();
        QTimer::singleShot(150, &AForm, [&, player] {
          const auto channel = player->Channel();
          if (!channel || !channel->IsPlaying() || channel->GetPosition(FMOD_TIMEUNIT_MS) == 0)
            problem = "the sound did not play again";
          AForm.close();
        });
      });
    });
  }
  if (kind == 2) {
    if (before)
      ::setenv("SDL_AUDIODRIVER", before->c_str(), 1);
    else
      ::unsetenv("SDL_AUDIODRIVER");
  }
  std::filesystem::remove_all(folder);
  if (problem.empty() && kind != 0 && others > 1)
    problem = "the threads beside the main one took " + std::to_string(others) + " ticks with nothing playing";
  if (!problem.empty()) {
    gFailed = true;
    state.SkipWithError(problem.c_str());
  }
  state.counters["cpu_s_in_10s"] = idle;
  state.counters["other_threads_ticks"] = double(others);
}

} // namespace

BENCHMARK(IdleModelViewer)->Iterations(1)->Unit(benchmark::kSecond);
// 0: a text asset shown (the floor); 1: a sound on the environment's output; 2: on SDL's dummy driver.
BENCHMARK(IdleAudioPreview)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
