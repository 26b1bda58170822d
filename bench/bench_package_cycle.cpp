// The program's memory across packages: a large package opened and its model shown in the model
// viewer, then a small package opened in its place, CYCLES times, with the process's resident
// memory (VmRSS, /proc/self/status) printed before the first package and after each step. What the
// large package took should go when the small one replaces it. Run it under an X server (Xvfb):
//   DISPLAY=:99 build-bench/bench/bench_package_cycle LARGE.zip SMALL.zip [CYCLES]
// bench/texture_import.sh writes a package of 16 textures of 2048 x 2048 (bench_texture_import
// --import); any package with a model does.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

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
  std::string Package;
  void ShowMessage(const std::string& AText) override { std::fprintf(stderr, "message: %s\n", AText.c_str()); }
  bool Confirm(const std::string&) override { return false; }
  std::vector<std::string> OpenFiles(const TFileDialogOptions&) override { return {Package}; }
  std::string SaveFile(const TFileDialogOptions&) override { return {}; }
  std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) override { return AOptions; }
  int WaitFormDelay() const override { return 0; }
};

long ResidentMiB()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  return -1;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_package_cycle LARGE.zip SMALL.zip [CYCLES]\n");
    return 2;
  }
  const std::string large = argv[1], small = argv[2];
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 3;
  TScriptedUI ui;
  int programArgc = 1;
  char name[] = "bench_package_cycle";
  char* programArgv[] = {name, nullptr};
  TForm1* form = nullptr;
  const auto open = [&](const std::string& APackage) {
    ui.Package = APackage;
    form->MenuItem2()->trigger(); // "Open Package ..."
  };
  const auto showModel = [&] {
    QTreeWidget* tree = form->Manager()->PackageTreeView();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if (dynamic_cast<TQuelmarModelAsset*>(TVaultrixFrame::TagObject(*it)) != nullptr) {
        tree->setCurrentItem(*it);
        emit tree->itemClicked(*it, 0);
        return true;
      }
    return false;
  };
  // Each step lets a second of frames be drawn before the memory is read.
  std::function<void(int)> step = [&](int AStep) {
    if (AStep == 2 * cycles) {
      form->close();
      return;
    }
    const int cycle = AStep / 2 + 1;
    const bool isLarge = AStep % 2 == 0;
    open(isLarge ? large : small);
    const bool shown = showModel();
    QTimer::singleShot(1000, form, [&, AStep, cycle, isLarge, shown] {
      std::printf("cycle %d: %s: %ld MiB\n", cycle,
                  isLarge ? (shown ? "large package, model shown" : "large package (no model)") : "small package",
                  ResidentMiB());
      std::fflush(stdout);
      step(AStep + 1);
    });
  };
  return RunProgram(programArgc, programArgv, &ui, [&](TForm1& AForm) {
    form = &AForm;
    std::printf("start: %ld MiB\n", ResidentMiB());
    step(0);
  });
}
