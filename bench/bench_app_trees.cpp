// The package browser rebuilds its two trees after every road. For a package of 30,000 assets the
// rebuild must cost what the items themselves cost: no work per item that grows with its siblings
// (all 30,000 asset folders sit side by side under one group folder).
//
// Compared in one run, at 3,000 and 30,000 assets (two archive entries each):
// - ArchiveView, PackageView: the browser's own rebuilds (each clears the tree it built before; the
//   archive one includes reading the archive's directory, ArchiveDirectory alone);
// - PlainTreePeer: the same number of items put into a bare QTreeWidget with nothing looked up,
//   the floor any tree pays;
// - ArchiveViewSiblingScan: the archive tree built by scanning a folder's children for each part,
//   the straightforward form, which grows with the square of a folder's size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include "app/Quelmar.UI.VaultrixFrame.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/QtChildren.h"
#include "platform/Streams.h"
#include "platform/Zip.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

class TSilentUI : public TUIServices {
public:
  void ShowMessage(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
  std::vector<std::string> OpenFiles(const TFileDialogOptions&) override { return {}; }
  std::string SaveFile(const TFileDialogOptions&) override { return {}; }
  std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) override { return AOptions; }
  int WaitFormDelay() const override { return 0; }
};

QApplication& Application()
{
  static int argc = 1;
  static char name[] = "bench_app_trees";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication application(argc, argv);
  return application;
}

std::string AssetFolder(int i)
{
  char guid[64];
  std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", unsigned(i), unsigned(i) * 7919u);
  return std::string("TEXTURE/") + guid;
}

// A package of N texture assets: an archive with two entries per asset, and N assets in the
// package's TEXTURE group.
struct TPackageFixture {
  explicit TPackageFixture(int ACount)
  {
    Application();
    RegisterVaultrixClasses();
    Path = (std::filesystem::temp_directory_path() /
            ("bench_app_trees_" + std::to_string(::getpid()) + "_" + std::to_string(ACount) + ".zip"))
               .string();
    {
      TFileStream file(Path, fmCreate);
      TZipFile zip;
      zip.Open(file, zmReadWrite);
      const TBytes data = {'x'};
      for (int i = 0; i < ACount; ++i) {
        Names.push_back(AssetFolder(i) + "/wood" + std::to_string(i) + ".png");
        Names.push_back(AssetFolder(i) + "/notes.txt");
        zip.Add(data, Names[Names.size() - 2]);
        zip.Add(data, Names.back());
      }
      zip.Close();
    }
    Package = Manager->AddEmptyPackage("bench");
    Package->SetFilename(Path);
    TQuelmarAssetsGroup* textures = Package->GetGroup("TEXTURE");
    for (int i = 0; i < ACount; ++i)
      textures->AddEmptyAsset("wood" + std::to_string(i) + ".png");
  }
  ~TPackageFixture()
  {
    Manager.reset();
    std::filesystem::remove(Path);
  }

  std::string Path;
  std::vector<std::string> Names;
  std::unique_ptr<TQuelmarVaultrix> Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* Package = nullptr;
};

TPackageFixture& Fixture(int ACount)
{
  static std::map<int, std::unique_ptr<TPackageFixture>> fixtures;
  auto& fixture = fixtures[ACount];
  if (!fixture)
    fixture = std::make_unique<TPackageFixture>(ACount);
  return *fixture;
}

// Reading the archive's directory alone, the part of ArchiveView that is not the tree's.
void ArchiveDirectory(benchmark::State& state)
{
  TPackageFixture& fixture = Fixture(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture.Package->GetArchive()->GetFileNames());
}

void ArchiveView(benchmark::State& state)
{
  TPackageFixture& fixture = Fixture(int(state.range(0)));
  TSilentUI ui;
  TVaultrixFrame frame(ui, nullptr);
  frame.UpdateArchiveView(fixture.Package);
  for (auto _ : state)
    frame.UpdateArchiveView(fixture.Package);
  state.counters["items"] = double(frame.ArchiveTreeView()->topLevelItem(0)->child(0)->childCount());
}

void PackageView(benchmark::State& state)
{
  TPackageFixture& fixture = Fixture(int(state.range(0)));
  TSilentUI ui;
  TVaultrixFrame frame(ui, nullptr);
  frame.UpdatePackageView(fixture.Package);
  for (auto _ : state)
    frame.UpdatePackageView(fixture.Package);
}

void PlainTreePeer(benchmark::State& state)
{
  TPackageFixture& fixture = Fixture(int(state.range(0)));
  QTreeWidget tree;
  const QIcon icon;
  for (auto _ : state) {
    tree.clear();
    auto root = std::make_unique<QTreeWidgetItem>(QStringList{QStringLiteral("Archive")});
    auto* group = NewChild<QTreeWidgetItem>(root.get(), QStringList{QStringLiteral("TEXTURE")});
    for (size_t i = 0; i < fixture.Names.size(); i += 2) {
      auto* folder =
          NewChild<QTreeWidgetItem>(group, QStringList{QString::fromStdString(fixture.Names[i].substr(8, 38))});
      folder->setData(0, Qt::UserRole, QString::fromStdString(fixture.Names[i].substr(0, 46)));
      for (size_t k = i; k < i + 2; ++k) {
        auto* leaf =
            NewChild<QTreeWidgetItem>(folder, QStringList{QString::fromStdString(fixture.Names[k].substr(47))});
        leaf->setData(0, Qt::UserRole, QString::fromStdString(fixture.Names[k]));
        leaf->setIcon(0, icon);
      }
    }
    tree.addTopLevelItem(root.release());
    tree.expandAll();
  }
}

// The parts of each entry looked up by comparing the texts of a folder's children one by one.
void ArchiveViewSiblingScan(benchmark::State& state)
{
  TPackageFixture& fixture = Fixture(int(state.range(0)));
  QTreeWidget tree;
  for (auto _ : state) {
    tree.clear();
    auto root = std::make_unique<QTreeWidgetItem>(QStringList{QStringLiteral("Archive")});
    for (const std::string& name : fixture.Package->GetArchive()->GetFileNames()) {
      QTreeWidgetItem* parent = root.get();
      const QStringList parts = QString::fromStdString(name).split(u'/');
      for (qsizetype p = 0; p < parts.size(); ++p) {
        QTreeWidgetItem* found = nullptr;
        for (int c = 0; c < parent->childCount() && !found; ++c)
          if (parent->child(c)->text(0) == parts[p])
            found = parent->child(c);
        if (!found) {
          found = NewChild<QTreeWidgetItem>(parent, QStringList{parts[p]});
          found->setData(0, Qt::UserRole, parts.mid(0, p + 1).join(u'/'));
        }
        parent = found;
      }
    }
    tree.addTopLevelItem(root.release());
    tree.expandAll();
  }
}

} // namespace

// A tree is built once before timing starts: the first fill of a process also pays for fresh memory.
BENCHMARK(ArchiveView)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ArchiveDirectory)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(PackageView)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(PlainTreePeer)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ArchiveViewSiblingScan)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(1);
