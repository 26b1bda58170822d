// The whole program showing one model in its model viewer with nothing moving: the processor time
// of the process (every thread, user and system, from /proc/self/stat) over ten seconds, after two
// seconds in which the first frames are drawn. Run it under an X server (Xvfb) to see the program
// as a user does:
//   DISPLAY=:99 build-bench/bench/bench_idle_viewer
// The package is written and opened through the program's own menu, and the model asset clicked
// in the package tree, as a person would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Processor seconds of this process so far: user and system time of all its threads.
double ProcessSeconds()
{
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name (in parentheses, which may hold spaces): utime is the 14th
  // field of the line, stime the 15th.
  const size_t close = text.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (close != std::string::npos)
    std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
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
    TScriptedUI ui(package);
    static int argc = 1;
    static char name[] = "bench_idle_viewer";
    static char* argv[] = {name, nullptr};
    RunProgram(argc, argv, &ui, [&](TForm1& AForm) {
      {
        auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
        manager->LoadPackageFromFile(package)->AddAssetFromFile(model);
      }
      AForm.MenuItem2()->trigger(); // "Open Package ..."
      QTreeWidget* tree = AForm.Manager()->PackageTreeView();
      for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (dynamic_cast<TQuelmarModelAsset*>(TVaultrixFrame::TagObject(*it)) != nullptr) {
          tree->setCurrentItem(*it);
          emit tree->itemClicked(*it, 0);
          shown = true;
          break;
        }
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

} // namespace

BENCHMARK(IdleModelViewer)->Iterations(1)->Unit(benchmark::kSecond);
