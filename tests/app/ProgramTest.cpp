// The program as a whole, in a process of its own: start-up fills and empties the registries, and
// the real program starts under the offscreen platform, opens a package through scripted dialogs,
// draws it and ends cleanly when its window closes.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <QImage>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "app/Startup.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "platform/Bitmap.h"
#include "platform/ClassRegistry.h"
#include "platform/Filters.h"
#include "platform/Log.h"

namespace {

TEST(StartupTest, RegistersTheFrameworkAndUnregistersOnExit)
{
  TLogCapture log;
  {
    TFrameworkRegistration registration;
    EXPECT_NE(GetClass("Quelmar.Vaultrix.TQuelmarTextureAsset"), nullptr);
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Quelmar3D TContextOpenGLWindows context registered"), lines.end());
    EXPECT_EQ(TFilterManager::FilterCount(), 8);
    EXPECT_NE(TFilterManager::FilterClassByName("SwipeTransition"), nullptr);
  }
  EXPECT_EQ(GetClass("Quelmar.Vaultrix.TQuelmarTextureAsset"), nullptr);
  EXPECT_EQ(TFilterManager::FilterCount(), 0);
}

TEST(StartupTest, LetsMeshesMakeTheMaterialsTheirDefinitionsName)
{
  TModelDef model;
  auto material = std::make_unique<TMaterialDef>(&model, "stone");
  material->Kind = TMaterialDefKind::mkPhong;
  TMaterialDef* stone = model.AddMaterial("stone", std::move(material));
  TMeshDef* def = model.AddMesh(std::make_unique<TMeshDef>(&model));
  def->Id = "Wall";
  def->SetMaterialReference(stone);
  {
    TFrameworkRegistration registration;
    TComponent owner(nullptr); // the mesh and its source go before the registries
    auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
    mesh->LoadFromDefinition(def);
    ASSERT_NE(mesh->MaterialSource(), nullptr);
    EXPECT_EQ(mesh->MaterialSource()->TagObject, stone);
  }
  // After shut-down a reference makes nothing.
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->LoadFromDefinition(def);
  EXPECT_EQ(mesh->MaterialSource(), nullptr);
}

// The pixels of a widget's viewport, cut out of a picture of the whole window, that differ from
// the viewport's background: text and pictures drawn there.
int DrawnPixels(const QImage& AWindow, const QRect& AArea, QRgb ABackground)
{
  int drawn = 0;
  for (int y = AArea.top(); y <= AArea.bottom(); ++y)
    for (int x = AArea.left(); x <= AArea.right(); ++x)
      if (AWindow.pixel(x, y) != ABackground)
        ++drawn;
  return drawn;
}

QRect AreaOf(QWidget& AWindow, QAbstractItemView& AView)
{
  QWidget* viewport = AView.viewport();
  return QRect(viewport->mapTo(&AWindow, QPoint(0, 0)), viewport->size());
}

// The program's settings go to a folder of the test run, never the user's: set before the first
// settings are read, as Qt keeps the folder it found first.
void IsolateSettings()
{
  static qvtest::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
}

// Runs the program until the handler has done its work and closed the window.
int RunTheProgram(apptest::TScriptedUI& AUI, const std::function<void(TForm1&)>& AStarted)
{
  IsolateSettings();
  int argc = 1;
  char name[] = "quelmar-vaultrix";
  char* argv[] = {name, nullptr};
  return RunProgram(argc, argv, &AUI, AStarted);
}

TEST(ProgramTest, TheWindowFitsTheScreenAndOpensAsItWasLeft)
{
  apptest::TScriptedUI ui;
  QRect first, available;
  // The first start: centred, most of the screen and no more than it.
  EXPECT_EQ(RunTheProgram(ui,
                          [&](TForm1& AForm) {
                            first = AForm.geometry();
                            available = AForm.screen()->availableGeometry();
                            AForm.setGeometry(available.x() + 10, available.y() + 20, 500, 400);
                            AForm.close();
                          }),
            0);
  EXPECT_TRUE(available.contains(first)) << first.width() << " x " << first.height();
  EXPECT_GE(first.width(), int(available.width() * TForm1::DefaultScreenShare));
  EXPECT_GE(first.height(), int(available.height() * TForm1::DefaultScreenShare));
  EXPECT_LE(std::abs(first.center().x() - available.center().x()), 1);
  // The next start puts the window where it was left.
  QRect second;
  EXPECT_EQ(RunTheProgram(ui,
                          [&](TForm1& AForm) {
                            second = AForm.geometry();
                            AForm.close();
                          }),
            0);
  EXPECT_EQ(second.size(), QSize(500, 400));
  EXPECT_EQ(second.topLeft(), available.topLeft() + QPoint(10, 20));
  EXPECT_TRUE(ui.Messages.empty()) << ui.Messages.front();
}

TEST(ProgramTest, StartsOpensAPackageDrawsItsTreesAndClosesCleanly)
{
  IsolateSettings();
  qvtest::TempDir temp;
  const std::string package = temp.file("shown.zip");
  apptest::TScriptedUI ui;
  int argc = 1;
  char name[] = "quelmar-vaultrix";
  char* argv[] = {name, nullptr};
  bool started = false;
  int emptyArchive = -1, archive = -1, packageTree = -1;
  std::string caption;
  bool engineLoaded = true;

  const int result = RunProgram(argc, argv, &ui, [&](TForm1& AForm) {
    started = true;
    caption = AForm.windowTitle().toStdString();
    // A package with two assets, written before the program opens it.
    {
      apptest::WriteFile(temp.file("in/notes.txt"), "notes");
      apptest::WriteFile(temp.file("in/wood.png"), apptest::PictureBytes(".png"));
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* written = manager->LoadPackageFromFile(package);
      written->AddAssetFromFile(temp.file("in/notes.txt"));
      written->AddAssetFromFile(temp.file("in/wood.png"));
    }
    TVaultrixEditableFrame& browser = *AForm.Manager();
    const QRgb background = browser.ArchiveTreeView()->viewport()->palette().color(QPalette::Base).rgb();
    emptyArchive = DrawnPixels(AForm.grab().toImage(), AreaOf(AForm, *browser.ArchiveTreeView()), background);

    ui.OpenChoices = {{package}};
    AForm.MenuItem2()->trigger(); // "Open Package ..." through the menu, with its wait form
    archive = DrawnPixels(AForm.grab().toImage(), AreaOf(AForm, *browser.ArchiveTreeView()), background);
    browser.TabControl()->setCurrentIndex(1);
    packageTree = DrawnPixels(AForm.grab().toImage(), AreaOf(AForm, *browser.PackageTreeView()), background);
    // The audio engine starts with the first sound previewed, not with the program.
    engineLoaded = FMODLibraryHold() != nullptr;
    AForm.close();
  });

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(started);
  EXPECT_EQ(caption, "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2]");
  EXPECT_TRUE(ui.Messages.empty()) << ui.Messages.front();
  EXPECT_EQ(ui.WaitForms, 1);
  EXPECT_FALSE(engineLoaded);
  // An empty tree draws nothing; the open package fills both trees with text and pictures.
  EXPECT_EQ(emptyArchive, 0);
  EXPECT_GT(archive, 500);
  EXPECT_GT(packageTree, 500);
}

} // namespace
