// The main window and the menu roads, end to end on temporary folders, with scripted dialogs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ImageViewer.h"
#include "app/MainWindow.h"
#include "app/Quelmar.UI.Control3DTools.h"
#include "app/Quelmar.UI.JSONViewer.h"
#include "app/Quelmar.UI.ModelViewer.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "app/Quelmar.UI.XMLViewer.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/fbx/FBXTestWriter.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Controls3D.h"
#include "platform/Log.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"
#include "platform/Zip.h"

using namespace apptest;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
  TVaultrixEditableFrame& Browser() { return *Form.Manager(); }
  TQuelmarAssetsPackage* Current() { return Browser().CurrentPackage(); }
  std::string File(const std::string& AName) { return Temp.file(AName); }
  TQuelmarAsset* OnlyAsset(const std::string& AGroup)
  {
    TQuelmarAssetsGroup* group = Current()->GetGroup(AGroup);
    EXPECT_EQ(group->Assets().Count(), 1);
    return group->Assets().Values().front();
  }
  // A file of the run holding the bytes; its path.
  std::string Input(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = File(AName);
    WriteFile(path, ABytes);
    return path;
  }
  // Another program adds the file AFile to the package APackage: a package of its own, in a process
  // of its own.
  static std::string AddElsewhere(const std::string& APackage, const std::string& AFile)
  {
    return qvtest::InChild([&](std::string&) {
      std::unique_ptr<TQuelmarVaultrix> elsewhere = TComponent::CreateUnowned<TQuelmarVaultrix>();
      elsewhere->LoadPackageFromFile(APackage)->AddAssetFromFile(AFile);
    });
  }
  // Another program adds a file to APackage, the package open here: the next import is refused, and
  // the user's "Yes" reopens the package with what the other program wrote.
  void ReopenAfterAChangeElsewhere(const std::string& APackage)
  {
    const std::string added = Input("in/added" + std::to_string(++FChangesElsewhere) + ".txt", "added");
    ASSERT_EQ(AddElsewhere(APackage, added), "");
    UI.Answers = {true};
    Import({Input("in/refused.txt", "refused")});
    ASSERT_TRUE(UI.Answers.empty());
    ASSERT_NE(Current()->FindAsset(added), nullptr);
  }
  // "New Package ..." with the name chosen in the save dialog.
  void NewPackage(const std::string& APath)
  {
    UI.SaveChoices = {APath};
    Form.MenuItem7()->trigger();
  }
  // "Import" of each file in turn.
  void Import(std::initializer_list<std::string> APaths)
  {
    for (const std::string& path : APaths) {
      UI.OpenChoices = {{path}};
      Form.MenuItem4()->trigger();
    }
  }
  // "Import" of crate.obj, a model with two pictures of one name, a/t.png 8 pixels wide and
  // b/t.png 16 wide: the package holds them as t.png and t_2.png.
  void ImportCrateWithTwoPictures()
  {
    WriteFile(File("in/a/t.png"), PictureBytes(".png", 8));
    WriteFile(File("in/b/t.png"), PictureBytes(".png", 16));
    WriteFile(File("in/crate.mtl"), "newmtl a\nmap_Kd a/t.png\nnewmtl b\nmap_Kd b/t.png\n");
    Import({Input("in/crate.obj", "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                  "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nf 1/1 3/3 2/2\n")});
  }
  QTreeWidget* FrontTree() { return static_cast<QTreeWidget*>(Browser().TabControl()->currentWidget()); }
  void BringToFront(QTreeWidget* ATree) { Browser().TabControl()->setCurrentWidget(ATree); }
  // A click on the item whose text starts so, in the tree in front.
  void ClickInFront(const std::string& AText)
  {
    QTreeWidget* tree = FrontTree();
    const QList<QTreeWidgetItem*> found =
        tree->findItems(QString::fromStdString(AText), Qt::MatchStartsWith | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << AText;
    tree->setCurrentItem(found.front());
    emit tree->itemClicked(found.front(), 0);
  }

  qvtest::TempDir Temp;
  TScriptedUI UI;
  TForm1 Form{UI};
  int FChangesElsewhere = 0;
};

// One triangle, as a Wavefront OBJ file.
constexpr const char* TriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

const std::vector<std::string> StandardGroups = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                                 "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};

// The package tree of a package whose groups hold the given asset texts (group name -> texts).
std::vector<std::string> PackageTexts(const std::vector<std::pair<std::string, std::vector<std::string>>>& AAssets)
{
  std::vector<std::string> texts = {"Package"};
  for (const std::string& group : StandardGroups) {
    texts.push_back("  " + group);
    for (const auto& [name, assets] : AAssets)
      if (name == group)
        for (const std::string& asset : assets)
          texts.push_back("    " + asset);
  }
  return texts;
}

} // namespace

TEST_F(MainWindowTest, CaptionSizeAndMenu)
{
  EXPECT_EQ(GetFileVersionString(), "1.3.0.18");
  EXPECT_EQ(Form.windowTitle().toStdString(), "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2]");
  // Most of the screen, and no more than it.
  const QRect room = Form.screen()->availableGeometry();
  EXPECT_TRUE(room.contains(Form.geometry()));
  EXPECT_GE(Form.width(), int(room.width() * TForm1::DefaultScreenShare));
  EXPECT_GE(Form.height(), int(room.height() * TForm1::DefaultScreenShare));

  const QList<QAction*> menus = Form.menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Assets");
  EXPECT_EQ(menus[2]->text(), "&View");
  std::vector<std::pair<std::string, std::string>> file;
  for (QAction* action : Form.MenuItem1()->actions())
    file.emplace_back(action->isSeparator() ? "-" : action->text().toStdString(),
                      action->shortcut().toString().toStdString());
  const std::vector<std::pair<std::string, std::string>> expected = {{"New Package ...", "Ctrl+N"},
                                                                     {"Open Package ...", "Ctrl+O"},
                                                                     {"Save Package To ...", "Ctrl+S"},
                                                                     {"-", ""},
                                                                     {"Exit", "Ctrl+Q"}};
  EXPECT_EQ(file, expected);
  ASSERT_EQ(Form.MenuItem3()->actions().size(), 1);
  EXPECT_EQ(Form.MenuItem4()->text(), "Import");
  EXPECT_EQ(Form.MenuItem4()->shortcut().toString(), "Ctrl+I");
  ASSERT_EQ(Form.ViewMenu()->actions().size(), 1);
  EXPECT_EQ(Form.LogItem()->text(), "Log ...");
  EXPECT_EQ(Form.LogItem()->shortcut().toString(), "Ctrl+L");

  // The browser fills the window: the archive tree on its tab beside the preview panel.
  EXPECT_EQ(Form.centralWidget(), &Browser());
  EXPECT_EQ(Browser().ArchiveTreeView()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, OpenDialogsOfTheMenu)
{
  UI.OpenChoices = {{}, {}};
  Form.MenuItem2()->trigger();
  Form.MenuItem4()->trigger();
  ASSERT_EQ(UI.OpenDialogs.size(), 2u);
  EXPECT_EQ(UI.OpenDialogs[0].Title, "Select a Quelmar3D package file ...");
  EXPECT_EQ(UI.OpenDialogs[0].Filter, "Quelmar-Package (*.zip)|*.zip");
  EXPECT_EQ(UI.OpenDialogs[0].DefaultExt, "*.zip");
  EXPECT_EQ(UI.OpenDialogs[1].Title, "");
  EXPECT_EQ(UI.OpenDialogs[1].Filter, ImportFilter());
  // Cancelled dialogs do nothing else.
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_TRUE(UI.Questions.empty());
  EXPECT_EQ(UI.WaitForms, 0);
}

TEST_F(MainWindowTest, MessagesOfTheRoadsWithoutAPackage)
{
  Form.MenuItem6()->trigger(); // Save: nothing asked
  Browser().SavePackage();
  UI.SaveChoices = {""};
  Form.MenuItem7()->trigger(); // New: nothing to close, the save dialog is cancelled
  Browser().ClosePackage();
  EXPECT_EQ(UI.Messages, (std::vector<std::string>{"Failed to save - no package created!",
                                                   "Failed to save package - no package available.",
                                                   "Failed to close package - no package available."}));
  ASSERT_EQ(UI.SaveDialogs.size(), 1u);
  EXPECT_EQ(UI.SaveDialogs[0].Title, "Please choose a destination for this package ...");
  EXPECT_EQ(UI.SaveDialogs[0].Filter, "Quelmar3D Package (*.zip)|*.zip");
  EXPECT_EQ(UI.SaveDialogs[0].DefaultExt, ".zip");
  EXPECT_EQ(UI.SaveDialogs[0].FileName, "package.zip");
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(UI.WaitForms, 0);
}

TEST_F(MainWindowTest, ImportWithoutPackageAnsweredNoOrCancelledDoesNothing)
{
  const std::string notes = File("in/notes.txt");
  WriteFile(notes, "hello");
  UI.OpenChoices = {{notes}, {notes}};
  UI.Answers = {false, true};
  UI.SaveChoices = {""};
  Form.MenuItem4()->trigger(); // No
  Form.MenuItem4()->trigger(); // Yes, then the save dialog is cancelled
  EXPECT_EQ(UI.Questions,
            (std::vector<std::string>(2, "No package loaded yet! Would you like to create a new package?")));
  EXPECT_EQ(UI.SaveDialogs.size(), 1u);
  EXPECT_EQ(UI.WaitForms, 0);
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 0);
}

TEST_F(MainWindowTest, NewImportSaveAndOpenEndToEnd)
{
  const std::string created = File("work/new.zip");
  const std::string notes = File("in/notes.txt");
  const std::string wood = File("in/wood.png");
  std::filesystem::create_directories(Temp.path() / "work");
  WriteFile(notes, "hello");
  WriteFile(wood, PictureBytes(".png"));

  // New: an empty package bound to the file.
  UI.SaveChoices = {created};
  Form.MenuItem7()->trigger();
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), created);
  EXPECT_TRUE(Current()->OnModifyBefore && Current()->OnModifyAfter); // hooked
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({}));
  EXPECT_EQ(Rows(*Browser().ArchiveTreeView()), std::vector<TItemRow>{(TItemRow{0, "Archive", "", 0})});
  EXPECT_EQ(Browser().SaveDialog().FileName, created); // proposed next time

  // Import a text file and a picture: each runs in a wait form and rebuilds both trees.
  UI.OpenChoices = {{notes}, {wood}};
  Form.MenuItem4()->trigger();
  Form.MenuItem4()->trigger();
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(UI.WaitForms, 2);
  TQuelmarAsset* note = OnlyAsset("MISC");
  TQuelmarAsset* texture = OnlyAsset("TEXTURE");
  const std::string noteId = note->Id().ToString();
  const std::string textureId = texture->Id().ToString();
  EXPECT_EQ(Texts(*Browser().PackageTreeView()),
            PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}, {"TEXTURE", {"wood.png [" + textureId + "]"}}}));

  // Package items carry their group or asset and the picture of its class.
  const QTreeWidgetItem* packageRoot = Browser().PackageTreeView()->topLevelItem(0);
  EXPECT_EQ(TVaultrixFrame::TagObject(packageRoot), nullptr);
  EXPECT_EQ(TVaultrixFrame::ImageIndex(packageRoot), 0);
  const QTreeWidgetItem* textureGroup = packageRoot->child(1);
  EXPECT_EQ(TVaultrixFrame::TagObject(textureGroup), Current()->GetGroup("TEXTURE"));
  EXPECT_EQ(TVaultrixFrame::ImageIndex(textureGroup), 1);
  EXPECT_EQ(TVaultrixFrame::TagObject(textureGroup->child(0)), texture);
  EXPECT_EQ(TVaultrixFrame::ImageIndex(textureGroup->child(0)), 2);
  EXPECT_EQ(TVaultrixFrame::ImageIndex(packageRoot->child(4)->child(0)), 6);

  // The archive tree: every entry's folders once, tag strings joined by '/', all with picture 6.
  const std::vector<TItemRow> archive = Rows(*Browser().ArchiveTreeView());
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive[0], (TItemRow{0, "Archive", "", 0}));
  const auto has = [&](const TItemRow& ARow) {
    return std::find(archive.begin(), archive.end(), ARow) != archive.end();
  };
  EXPECT_TRUE(has({1, "MISC", "MISC", 6}));
  EXPECT_TRUE(has({2, noteId, "MISC/" + noteId, 6}));
  EXPECT_TRUE(has({3, "notes.txt", "MISC/" + noteId + "/notes.txt", 6}));
  EXPECT_TRUE(has({3, "asset.json", "MISC/" + noteId + "/asset.json", 6}));
  EXPECT_TRUE(has({3, "wood.png", "TEXTURE/" + textureId + "/wood.png", 6}));
  EXPECT_EQ(std::count_if(archive.begin(), archive.end(), [](const TItemRow& r) { return r.Text == "MISC"; }), 1);
  // Shown as a rebuilt tree is: every item with children expanded, the group folders the imports
  // made too.
  for (QTreeWidgetItemIterator it(Browser().ArchiveTreeView()); *it; ++it)
    EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << (*it)->text(0).toStdString();

  // Save To a new name: stored, reported, and a valid package.
  const std::string saved = File("out/saved.zip");
  std::filesystem::create_directories(Temp.path() / "out");
  UI.SaveChoices = {saved};
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package file stored at: " + saved});
  EXPECT_TRUE(ZipIsValid(saved));
  UI.Messages.clear();

  // Saving over an existing file asks first; No stops before the wait form, Yes saves.
  const int waitForms = UI.WaitForms;
  UI.SaveChoices = {saved, saved};
  UI.Answers = {false, true};
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.WaitForms, waitForms);
  EXPECT_TRUE(UI.Messages.empty());
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.Questions, (std::vector<std::string>(
                              2, "A package file with that name already exists. Do you want to overwrite this file?")));
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package file stored at: " + saved});
  UI.Messages.clear();

  // Open the saved file: a new current package with the same assets; the one open before is closed
  // and leaves the manager.
  const TGUID before = Current()->GUID();
  UI.OpenChoices = {{saved}};
  Form.MenuItem2()->trigger();
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current()->GUID(), before);
  EXPECT_EQ(Current()->GetFilename(), saved);
  EXPECT_TRUE(Form.windowTitle().endsWith(QString::fromStdString(" - " + saved))) << Form.windowTitle().toStdString();
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Browser().Manager()->GetPackage(before), nullptr);
  EXPECT_TRUE(Current()->OnModifyBefore);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()),
            PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}, {"TEXTURE", {"wood.png [" + textureId + "]"}}}));
  // The archive tree shows the saved file: the assets' entries and every group's descriptor.
  const std::vector<TItemRow> opened = Rows(*Browser().ArchiveTreeView());
  const auto shows = [&](const TItemRow& ARow) {
    return std::find(opened.begin(), opened.end(), ARow) != opened.end();
  };
  EXPECT_TRUE(shows({3, "notes.txt", "MISC/" + noteId + "/notes.txt", 6}));
  EXPECT_TRUE(shows({3, "wood.png", "TEXTURE/" + textureId + "/wood.png", 6}));
  for (const std::string& group : StandardGroups)
    EXPECT_TRUE(shows({2, "group.json", group + "/group.json", 6})) << group;

  // Close frees the current package and empties both trees.
  Browser().ClosePackage();
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 0);
  EXPECT_EQ(Browser().ArchiveTreeView()->topLevelItemCount(), 0);
  EXPECT_EQ(Browser().PackageTreeView()->topLevelItemCount(), 0);
  EXPECT_EQ(Form.windowTitle(), "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2]");
}

// What the process holds of model previews: model definitions, and the GPU buffers and textures of
// the shared GL context.
struct TAlive {
  int64_t Models, Buffers, Textures;
  static TAlive Now()
  {
    const TGLCounters& gl = TCustomContextOpenGL::Counters();
    return {TModelDef::Alive(), gl.BuffersAlive, gl.TexturesAlive};
  }
  bool operator==(const TAlive&) const = default;
};
std::ostream& operator<<(std::ostream& AOut, const TAlive& AAlive)
{
  return AOut << "{models " << AAlive.Models << ", buffers " << AAlive.Buffers << ", textures " << AAlive.Textures
              << "}";
}

TEST_F(MainWindowTest, OpeningAnotherPackageFreesTheModelsTexturesAndGPUBuffersOfTheOneBefore)
{
  // A package of two models, one of them textured, and a small package of a text file.
  const std::string large = File("large.zip"), small = File("small.zip");
  WriteFile(File("in/wood.png"), PictureBytes(".png", 64));
  WriteFile(File("in/crate.mtl"), "newmtl wood\nKd 1 1 1\nmap_Kd wood.png\n");
  WriteFile(File("in/crate.obj"), "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                  "usemtl wood\nf 1/1 2/2 3/3\n");
  const std::string triangle = Input("in/triangle.obj", TriangleObj);
  const std::string notes = Input("in/notes.txt", "notes");
  const TAlive before = TAlive::Now();
  NewPackage(large);
  Import({File("in/crate.obj"), triangle});
  NewPackage(small);
  Import({notes});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(TAlive::Now().Models, before.Models); // making the small package closed the large one

  // Open the large package, show the textured model, open the small one; three times over.
  Form.resize(1024, 640);
  Form.show();
  std::optional<TAlive> closed;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    UI.OpenChoices = {{large}};
    Form.MenuItem2()->trigger();
    ASSERT_EQ(Current()->GetFilename(), large);
    Browser().PreviewAsset(Current()->FindAsset("crate.obj"));
    TModelViewerFrame* viewer = Browser().ModelViewer();
    ASSERT_NE(viewer, nullptr);
    viewer->Viewport()->SetUseFixedFrameRate(false);
    TThread::ProcessQueue(); // the mesh's GPU buffers are made on the main thread's queue
    viewer->Viewport()->Widget()->grab(); // a frame drawn: buffers and the picture on the GPU
    const TAlive shown = TAlive::Now();
    EXPECT_EQ(shown.Models, before.Models + 2);

    UI.OpenChoices = {{small}};
    Form.MenuItem2()->trigger();
    ASSERT_EQ(Current()->GetFilename(), small);
    EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
    const TAlive now = TAlive::Now();
    // The models are gone, and with them their buffers and the wood picture; what stays is the
    // viewer's own stage, the same after every round.
    EXPECT_EQ(now.Models, before.Models) << now;
    EXPECT_LT(now.Buffers, shown.Buffers) << now << " while shown " << shown;
    EXPECT_LT(now.Textures, shown.Textures) << now << " while shown " << shown;
    if (closed)
      EXPECT_EQ(now, *closed);
    else
      closed = now;
  }
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

TEST_F(MainWindowTest, ImportWithoutPackageAnsweredYesCreatesItFirst)
{
  const std::string created = File("new.zip");
  const std::string notes = File("in/notes.txt");
  WriteFile(notes, "hello");
  UI.OpenChoices = {{notes}};
  UI.Answers = {true};
  UI.SaveChoices = {created};
  Form.MenuItem4()->trigger();
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(UI.WaitForms, 2); // creating, then importing
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), created);
  const std::string noteId = OnlyAsset("MISC")->Id().ToString();
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}}));

  // "New Package ..." with the name of that existing file opens it with its content.
  UI.SaveChoices = {created};
  Form.MenuItem7()->trigger();
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}}));
}

TEST_F(MainWindowTest, FailedImportsShowTheirMessageUndecoratedAndTheProgramGoesOn)
{
  UI.SaveChoices = {File("p.zip")};
  Form.MenuItem7()->trigger();
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());

  // A model file that is no model: shorter than the OBM header.
  const std::string model = File("in/box.obm");
  const std::string unknown = File("in/data.xyz");
  const std::string notes = File("in/notes.txt");
  WriteFile(model, "v 0 0 0\n");
  WriteFile(unknown, "?");
  WriteFile(notes, "hello");
  TLogCapture log;
  UI.OpenChoices = {{model}, {unknown}, {notes}};
  Form.MenuItem4()->trigger();
  Form.MenuItem4()->trigger();
  Form.MenuItem4()->trigger();
  // The boxes show the system's messages, naming the file refused, without the log's marks; the
  // log marks them as errors.
  const std::vector<std::string> shown = {
      "Failed to import file \"" + model + "\": failed to read OBM header",
      "no valid asset group for this media type found: " + unknown + " [\".xyz\"]"};
  EXPECT_EQ(UI.Messages, shown);
  const std::vector<std::string> lines = log.Lines();
  for (const std::string& message : shown)
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<ERROR> " + message), lines.end()) << message;
  // The import after the failures works.
  EXPECT_EQ(Current()->GetGroup("MISC")->Assets().Count(), 1);
  EXPECT_EQ(Current()->GetGroup("MODEL")->Assets().Count(), 0);
  const std::string noteId = OnlyAsset("MISC")->Id().ToString();
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}}));
  EXPECT_NE(tree, Texts(*Browser().PackageTreeView()));
}

TEST_F(MainWindowTest, AFailedOpenLeavesThePreviousPackageCurrentHookedAndNothingHalfLoaded)
{
  UI.SaveChoices = {File("good.zip")};
  Form.MenuItem7()->trigger();
  TQuelmarAssetsPackage* good = Current();
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());
  UI.Messages.clear();

  // A file that is no zip archive: the load fails inside the wait form.
  const std::string bad = File("bad.zip");
  WriteFile(bad, "this is no zip archive");
  UI.OpenChoices = {{bad}};
  Form.MenuItem2()->trigger();
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0], "\"" + bad + "\": Invalid zip archive: no end of central directory record found");
  EXPECT_EQ(UI.Messages[0].find("<ERROR>"), std::string::npos) << UI.Messages[0];
  EXPECT_EQ(Current(), good);
  EXPECT_TRUE(good->OnModifyBefore && good->OnModifyAfter);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  // The file the user pointed at is left as it was.
  EXPECT_EQ(ReadFile(bad), "this is no zip archive");
}

// A package with a part that does not read opens with the rest, and a message names what was left
// out and why.
TEST_F(MainWindowTest, APackageWithAPartThatDoesNotReadOpensAndNamesIt)
{
  const std::string G = GUIDToString(TGUID::NewGuid());
  const std::string H = GUIDToString(TGUID::NewGuid());
  const std::string path = File("partly.zip");
  {
    TFileStream file(path, fmCreate);
    pkgtest::MakeZip(file, {{"MISC/" + G + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Id":")" + G +
                                                            R"(","Filename":"gone.txt"})"},
                            {"MISC/" + H + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Id":")" + H +
                                                            R"(","Filename":"kept.txt"})"},
                            {"MISC/" + H + "/kept.txt", "kept"}});
  }
  UI.OpenChoices = {{path}};
  Form.MenuItem2()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Parts of the package could not be read. They are left out, and kept "
                                                  "unchanged in the package file:\r\ngone.txt (MISC/" + G +
                                                  "): File not found in zip archive: MISC/" + G + "/gone.txt"});
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetGroup("MISC")->Assets().Count(), 1);
  EXPECT_NE(Current()->FindAsset("kept.txt"), nullptr);
}

// An entry another tool stored with bzip2, which is not read here: the package opens without its
// asset, the message names the entry once, and the package tree does not list it.
TEST_F(MainWindowTest, AnEntryCompressedOtherThanStoredOrDeflatedIsNamedOnceAndNotListed)
{
  const std::string path = File("bzip2.zip");
  std::string entry;
  {
    std::unique_ptr<TQuelmarVaultrix> manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    entry = package->AddAssetFromFile(Input("in/green.png", PictureBytes(".png")))->GetArchivePath() + "/green.png";
    package->AddAssetFromFile(Input("in/blue.png", PictureBytes(".png")));
  }
  std::string zip = ReadFile(path);
  pkgtest::RestampZipEntry(zip, entry, 0, 12);
  WriteFile(path, zip);
  UI.OpenChoices = {{path}};
  Form.MenuItem2()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Parts of the package could not be read. They are left out, and kept "
                                                  "unchanged in the package file:\r\ngreen.png (" +
                                                  entry.substr(0, entry.rfind('/')) + "): Zip entry \"" + entry +
                                                  "\" uses compression method 12, which is not supported"});
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(OnlyAsset("TEXTURE")->Filename(), "blue.png");
  EXPECT_TRUE(
      Browser().PackageTreeView()->findItems("green.png", Qt::MatchStartsWith | Qt::MatchRecursive).isEmpty());
  EXPECT_EQ(ReadFile(path), zip);

  // Its name stays taken: another green.png is refused before the user is asked anything.
  UI.Messages.clear();
  const int waitForms = UI.WaitForms;
  Import({Input("other/green.png", PictureBytes(".png", 16))});
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"failed to add asset \"green.png\" - the package holds an asset of "
                                                  "that name that did not load (" +
                                                  entry.substr(0, entry.rfind('/')) + ")"});
  EXPECT_TRUE(UI.LoadOptionsAsked.empty());
  EXPECT_EQ(UI.WaitForms, waitForms);
  EXPECT_EQ(ReadFile(path), zip);
}

// A rollback record beside a package that was not made for it (planted: the first format's header
// alone, saying the package was 1 TiB long) is set aside unapplied: the package opens as it lies,
// and a message names both files.
TEST_F(MainWindowTest, ARollbackRecordNotMadeForThePackageIsSetAsideAndNamed)
{
  const std::string G = GUIDToString(TGUID::NewGuid());
  const std::string path = File("planted.zip");
  {
    TFileStream file(path, fmCreate);
    pkgtest::MakeZip(file, {{"MISC/" + G + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Id":")" + G +
                                                            R"(","Filename":"kept.txt"})"},
                            {"MISC/" + G + "/kept.txt", "kept"}});
  }
  const std::string before = ReadFile(path);
  std::string planted = std::string("QVZIPRB1") + std::string("\0\0\0\0\0\1\0\0", 8);
  const uint32_t crc = Crc32(0, planted.data(), planted.size());
  for (int i = 0; i < 4; ++i)
    planted += static_cast<char>(crc >> (8 * i));
  planted += std::string(4, '\0');
  WriteFile(TZipRollbackRecord::PathFor(path), planted);
  UI.OpenChoices = {{path}};
  Form.MenuItem2()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package \"" + path +
                                                  "\" is opened as it is: the rollback record an interrupted change "
                                                  "left beside it does not match this file, so it was not applied and "
                                                  "is kept as \"" + path + ".rollback-set-aside\"."});
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ReadFile(path + ".rollback-set-aside"), planted);
  ASSERT_NE(Current(), nullptr);
  EXPECT_NE(Current()->FindAsset("kept.txt"), nullptr);
}

TEST_F(MainWindowTest, SavingAPackageThatNeverHadAnArchiveWritesAValidPackage)
{
  // The editable frame's getter makes an empty package when none is current; it has no archive.
  TQuelmarAssetsPackage* package = Browser().GetPackage();
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(package->HasArchive());
  const std::string saved = File("empty.zip");
  UI.SaveChoices = {saved};
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package file stored at: " + saved});
  EXPECT_TRUE(ZipIsValid(saved));
}

TEST_F(MainWindowTest, SetPackageAcceptsOnlyPackagesOfItsOwnManager)
{
  std::unique_ptr<TQuelmarVaultrix> other = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* foreign = other->AddEmptyPackage("foreign");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { Browser().SetPackage(foreign); }),
            "failed to set package - linked managers are not identical");
  // The value stays current and hooked; the trees are not rebuilt.
  EXPECT_EQ(Current(), foreign);
  EXPECT_TRUE(foreign->OnModifyBefore);
  EXPECT_EQ(Browser().PackageTreeView()->topLevelItemCount(), 0);
  Browser().SetPackage(nullptr);
  EXPECT_FALSE(foreign->OnModifyBefore);
}

TEST_F(MainWindowTest, ExitClosesTheWindowWithoutAsking)
{
  Form.show();
  Form.MenuItem5()->trigger();
  EXPECT_FALSE(Form.isVisible());
  EXPECT_TRUE(UI.Questions.empty());
}

TEST_F(MainWindowTest, LoadOptionsAreAskedBeforeTheFirstModelOrPictureAndEscapeCancelsThatImport)
{
  // The answer: textures at most 4 x 4 pixels, no cameras.
  UI.LoadOptionsEdit = [](TQuelmarLoadOptions& AOptions) {
    AOptions.TextureLimits = TPoint(4, 4);
    AOptions.ImportCameras = false;
  };
  const std::string wood = Input("in/wood.png", PictureBytes(".png", 16));
  const std::string notes = Input("in/notes.txt", "hello");
  const std::string crate = Input("in/crate.obj", TriangleObj);
  const std::string first = File("first.zip");
  NewPackage(first);

  // A text file follows no load options: nothing is asked.
  Import({notes});
  EXPECT_TRUE(UI.LoadOptionsAsked.empty());
  const std::string noteId = OnlyAsset("MISC")->Id().ToString();
  const std::vector<std::string> tree = PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}});
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  const std::string file = ReadFile(first);
  const int waitForms = UI.WaitForms;

  // Escape in the dialog, which shows the picture about to be loaded: that import is cancelled and
  // nothing changes.
  UI.CancelLoadOptions = true;
  Import({wood});
  ASSERT_EQ(UI.LoadOptionsAsked.size(), 1u);
  EXPECT_EQ(UI.LoadOptionsAsked[0].FileInfo.PathOrUID, wood);
  EXPECT_EQ(UI.LoadOptionsAsked[0].Package, Current());
  EXPECT_TRUE(UI.LoadOptionsAsked[0].ImportCameras);
  EXPECT_EQ(UI.WaitForms, waitForms);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(Current()->GetGroup("TEXTURE")->Assets().Count(), 0);
  EXPECT_FALSE(Current()->UserLoadOptionsActive());
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  EXPECT_EQ(ReadFile(first), file);

  // Confirmed: the picture comes in, and the package keeps the answer (without the picture's name:
  // every later load names its own file); its textures follow it.
  UI.CancelLoadOptions = false;
  Import({wood});
  ASSERT_EQ(UI.LoadOptionsAsked.size(), 2u);
  ASSERT_TRUE(Current()->UserLoadOptionsActive());
  EXPECT_EQ(Current()->UserLoadOptions().FileInfo.PathOrUID, "");
  EXPECT_EQ(Current()->UserLoadOptions().TextureLimits, TPoint(4, 4));
  EXPECT_FALSE(Current()->UserLoadOptions().ImportCameras);
  TBitmap* bitmap = dynamic_cast<TQuelmarTextureAsset*>(OnlyAsset("TEXTURE"))->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 4);

  // A model after it asks nothing more.
  Import({crate});
  EXPECT_EQ(UI.LoadOptionsAsked.size(), 2u);
  EXPECT_EQ(OnlyAsset("MODEL")->Filename(), "crate.obj");

  // The next package asks again, before its first model.
  NewPackage(File("second.zip"));
  Import({crate});
  ASSERT_EQ(UI.LoadOptionsAsked.size(), 3u);
  EXPECT_EQ(UI.LoadOptionsAsked[2].FileInfo.PathOrUID, crate);
  EXPECT_EQ(OnlyAsset("MODEL")->Filename(), "crate.obj");
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// ---------------------------------------------------------------------------------------------
// What a new user meets: each road as the menu runs it, with the package file, the trees and the
// messages it leaves.

namespace {

// The file names of every asset a package file holds, sorted, read by a manager of their own.
std::vector<std::string> AssetNamesIn(const std::string& APath)
{
  std::unique_ptr<TQuelmarVaultrix> manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(APath);
  std::vector<std::string> names;
  for (int i = 0; i < package->Groups()->Count(); ++i)
    for (const auto& [id, asset] : package->Groups()->Items(i)->Assets())
      names.push_back(asset->Filename());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// A skinned, animated FBX file Blender wrote comes in through the import dialog as a model asset
// with its skeleton, skin and take; the saved package opens again with all of them, read back from
// the package alone.
TEST_F(MainWindowTest, ASkinnedFBXFileImportsWithItsSkeletonSkinAndAnimation)
{
  const std::string created = File("rig.zip");
  NewPackage(created);
  Import({std::string(QV_FBX_BLENDER_FIXTURES) + "/skinned_cylinder.fbx"});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  const auto check = [](const TModelDef& AModel) {
    ASSERT_NE(AModel.Humanoids(), nullptr);
    ASSERT_EQ(AModel.Humanoids()->size(), 1u);
    const THumanoidDef& humanoid = *(*AModel.Humanoids())[0];
    EXPECT_EQ(humanoid.Id.str(), "Armature_0");
    ASSERT_NE(humanoid.Root(), nullptr);
    EXPECT_EQ(humanoid.Root()->JointsCount(), 3);
    ASSERT_NE(AModel.Controllers(), nullptr);
    ASSERT_EQ(AModel.Controllers()->size(), 1u);
    const TControllerDef& controller = *(*AModel.Controllers())[0];
    EXPECT_EQ(controller.Id.str(), "RigDeformer");
    EXPECT_EQ(controller.Skin()->LinkedJointsToString(), "Rig, Lower, Middle, Upper");
    ASSERT_NE(AModel.Animations(), nullptr);
    ASSERT_EQ(AModel.Animations()->size(), 1u);
    EXPECT_EQ((*AModel.Animations())[0]->Id.str(), "Rig|Bend");
    EXPECT_EQ((*AModel.Animations())[0]->Stages().size(), 4u); // the armature and its three bones
  };
  auto* imported = dynamic_cast<TQuelmarModelAsset*>(OnlyAsset("MODEL"));
  ASSERT_NE(imported, nullptr);
  ASSERT_NE(imported->Model(), nullptr);
  check(*imported->Model());

  std::unique_ptr<TQuelmarVaultrix> manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* reopened = manager->LoadPackageFromFile(created);
  TQuelmarAssetsGroup* models = reopened->GetGroup("MODEL");
  ASSERT_EQ(models->Assets().Count(), 1);
  auto* stored = dynamic_cast<TQuelmarModelAsset*>(models->Assets().Values().front());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Filename(), "skinned_cylinder.fbx");
  ASSERT_NE(stored->Model(), nullptr);
  check(*stored->Model());
}

TEST_F(MainWindowTest, NewWithNothingOpenShowsNoErrorAndMakesThePackage)
{
  const std::string created = File("new.zip");
  NewPackage(created);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), created);
  ASSERT_TRUE(std::filesystem::is_regular_file(created));
  EXPECT_TRUE(AssetNamesIn(created).empty());
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({}));
  EXPECT_EQ(Form.windowTitle().toStdString(), "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2] - " + created);
}

TEST_F(MainWindowTest, CancelInTheSaveDialogOfNewLeavesTheOpenPackageAsItWas)
{
  const std::string first = File("first.zip");
  NewPackage(first);
  Import({Input("in/notes.txt", "hello")});
  TQuelmarAsset* note = OnlyAsset("MISC");
  Browser().PreviewAsset(note);
  TQuelmarAssetsPackage* package = Current();
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());
  const std::vector<TItemRow> archive = Rows(*Browser().ArchiveTreeView());
  const std::string file = ReadFile(first);
  const QString title = Form.windowTitle();

  NewPackage(""); // cancelled
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(Current(), package);
  EXPECT_TRUE(package->OnModifyBefore && package->OnModifyAfter);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  EXPECT_EQ(Rows(*Browser().ArchiveTreeView()), archive);
  EXPECT_EQ(ReadFile(first), file);
  EXPECT_EQ(Form.windowTitle(), title);
  EXPECT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Text);
  EXPECT_EQ(Browser().TextViewer()->toPlainText(), "hello");

  // A name whose file is no package: the message, and the open package stays as it was.
  NewPackage(Input("bad.zip", "this is no zip archive"));
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0], "\"" + File("bad.zip") + "\": Invalid zip archive: no end of central directory record found");
  UI.Messages.clear();
  EXPECT_EQ(Current(), package);
  EXPECT_TRUE(package->OnModifyBefore && package->OnModifyAfter);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  EXPECT_EQ(Form.windowTitle(), title);

  // A name chosen: the new package replaces the open one, which is closed; its file keeps its note.
  const std::string second = File("second.zip");
  NewPackage(second);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), second);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({}));
  EXPECT_EQ(AssetNamesIn(first), std::vector<std::string>{"notes.txt"});
}

TEST_F(MainWindowTest, ASecondImportOfTheSameNameSaysSoAndChangesNothing)
{
  const std::string wood = Input("in/wood.png", PictureBytes(".png", 8));
  const std::string otherWood = Input("other/wood.png", PictureBytes(".png", 16));
  const std::string otherCrate = Input("other/crate.obj", "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4\n");
  const std::string package = File("p.zip");
  NewPackage(package);
  Import({wood, Input("in/crate.obj", TriangleObj)});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());
  const std::string file = ReadFile(package);
  const int waitForms = UI.WaitForms;

  // The same picture again, another picture of that name, another model of the model's name.
  struct TCase {
    std::string Path;
    std::string Name;
  };
  for (const TCase& c : {TCase{wood, "wood.png"}, TCase{otherWood, "wood.png"}, TCase{otherCrate, "crate.obj"}}) {
    UI.Messages.clear();
    Import({c.Path});
    const std::string message = "Failed to import file - the package already holds an asset named \"" + c.Name + "\".";
    EXPECT_EQ(UI.Messages, std::vector<std::string>{message}) << c.Path;
    EXPECT_EQ(UI.WaitForms, waitForms) << c.Path;
    EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree) << c.Path;
    EXPECT_EQ(ReadFile(package), file) << c.Path;
  }
  EXPECT_EQ(dynamic_cast<TQuelmarTextureAsset*>(OnlyAsset("TEXTURE"))->Bitmap()->Width(), 8);
}

// What "Import" refuses (a picture that does not decode, a model whose texture is no picture) is
// said, and leaves the package file byte for byte and the trees as they were: the name stays free,
// and a good file of that name imports afterwards and is there after a reopen.
TEST_F(MainWindowTest, ARefusedImportLeavesThePackageFileAsItWasAndItsNameFree)
{
  const std::string package = File("p.zip");
  NewPackage(package);
  Import({Input("in/wood.png", PictureBytes(".png", 8)), Input("in/crate.obj", TriangleObj)});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());
  const std::string file = ReadFile(package);

  const std::string png = PictureBytes(".png", 16);
  const std::string cut = Input("in/stone.png", png.substr(0, png.size() / 2));
  const std::string house = Input("in/house.obj", "mtllib house.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Input("in/house.mtl", "newmtl m\nmap_Kd readme.txt\n");
  Input("in/readme.txt", "hello");
  for (const std::string& path : {cut, house}) {
    UI.Messages.clear();
    Import({path});
    EXPECT_EQ(UI.Messages.size(), 1u) << path;
    EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree) << path;
    EXPECT_EQ(ReadFile(package), file) << path;
  }

  UI.Messages.clear();
  Import({Input("good/stone.png", PictureBytes(".png", 8))});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  UI.OpenChoices = {{package}};
  Form.MenuItem2()->trigger();
  ASSERT_NE(Current(), nullptr);
  const std::vector<std::string> reopened = Texts(*Browser().PackageTreeView());
  EXPECT_EQ(reopened.size(), tree.size() + 1);
  EXPECT_EQ(std::count_if(reopened.begin(), reopened.end(),
                          [](const std::string& text) { return text.find("stone.png [") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(reopened.begin(), reopened.end(),
                          [](const std::string& text) { return text.find("house.obj [") != std::string::npos; }),
            0);
}

TEST_F(MainWindowTest, AfterSaveToTheWindowTheImportsAndTheNextSaveAgreeOnTheOpenFile)
{
  const std::string first = File("first.zip");
  const std::string copy = File("out/copy.zip");
  std::filesystem::create_directories(Temp.path() / "out");
  NewPackage(first);
  Import({Input("in/notes.txt", "hello")});
  const std::string title = "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2] - " + first;
  EXPECT_EQ(Form.windowTitle().toStdString(), title);

  // Save To copies the package; the open package stays the first file, and the caption says so.
  UI.SaveChoices = {copy};
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package file stored at: " + copy});
  EXPECT_EQ(Current()->GetFilename(), first);
  EXPECT_EQ(Form.windowTitle().toStdString(), title);

  // The next import goes where the caption says, and the tree shows it.
  Import({Input("in/wood.png", PictureBytes(".png"))});
  EXPECT_EQ(UI.Messages.size(), 1u);
  const std::string noteId = OnlyAsset("MISC")->Id().ToString();
  const std::string woodId = OnlyAsset("TEXTURE")->Id().ToString();
  EXPECT_EQ(Texts(*Browser().PackageTreeView()),
            PackageTexts({{"MISC", {"notes.txt [" + noteId + "]"}}, {"TEXTURE", {"wood.png [" + woodId + "]"}}}));
  EXPECT_EQ(AssetNamesIn(first), (std::vector<std::string>{"notes.txt", "wood.png"}));
  EXPECT_EQ(AssetNamesIn(copy), std::vector<std::string>{"notes.txt"});

  // Saving to the copy again stores what the window shows.
  UI.Messages.clear();
  UI.SaveChoices = {copy};
  UI.Answers = {true};
  Form.MenuItem6()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Package file stored at: " + copy});
  EXPECT_EQ(AssetNamesIn(copy), (std::vector<std::string>{"notes.txt", "wood.png"}));
  EXPECT_EQ(Form.windowTitle().toStdString(), title);
}

// Another program imports into the package the window holds open. The window's next import, and a
// save of a changed asset into the package's own file, would write from what the window read
// before: each is refused, the file keeps what the other program wrote, and the user is asked
// whether to reopen the package. Declined, nothing changes; accepted, the package shows the other
// program's asset, and the import goes in beside it.
TEST_F(MainWindowTest, AChangeRefusedBecauseAnotherProgramChangedThePackageOffersToReopenIt)
{
  const std::string package = File("p.zip");
  NewPackage(package);
  Import({Input("in/notes.txt", "hello")});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  const std::string other = Input("in/other.txt", "from elsewhere");
  ASSERT_EQ(AddElsewhere(package, other), "");
  const std::string withOther = ReadFile(package);
  const std::vector<std::string> tree = Texts(*Browser().PackageTreeView());
  const std::string refused = "Cannot write archive \"" + package + "\". Another program changed it since it was read";
  const std::string question = refused + ".\r\n\r\nReopen the package now? It then holds what the other program "
                                         "wrote; what was refused here is not in it.";

  // Declined: the import is not in the file, nor in the trees.
  TLogCapture log;
  const std::string later = Input("in/later.txt", "later");
  UI.Answers = {false};
  Import({later});
  EXPECT_EQ(UI.Questions, std::vector<std::string>{question});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_TRUE(ReadFile(package) == withOther);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<ERROR> InsertFile: " + refused), lines.end());

  // A save into the package's own file with an asset changed here: refused alike; accepted, the
  // package is read anew.
  OnlyAsset("MISC")->SetModified();
  UI.Questions.clear();
  UI.SaveChoices = {package};
  UI.Answers = {true, true};
  Form.MenuItem6()->trigger();
  ASSERT_EQ(UI.Questions.size(), 2u);
  EXPECT_EQ(UI.Questions.back(), question);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_TRUE(ReadFile(package) == withOther);
  EXPECT_EQ(Current()->GetFilename(), package);
  EXPECT_EQ(Current()->GetGroup("MISC")->Assets().Count(), 2);
  EXPECT_NE(Current()->FindAsset(other), nullptr);

  // The import goes in now, beside the other program's asset.
  Import({later});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(AssetNamesIn(package), (std::vector<std::string>{"later.txt", "notes.txt", "other.txt"}));
  EXPECT_EQ(Current()->GetGroup("MISC")->Assets().Count(), 3);
}

TEST_F(MainWindowTest, The3DToolsAreReadableAtTheWindowsSizes)
{
  NewPackage(File("p.zip"));
  Import({Input("in/crate.obj", TriangleObj)});
  Browser().PreviewAsset(OnlyAsset("MODEL"));
  ASSERT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Model);
  TModelViewerFrame* viewer = Browser().ModelViewer();
  auto* panel = qobject_cast<QScrollArea*>(viewer->ModelEditor());
  ASSERT_NE(panel, nullptr);
  TQuelmarControl3DToolsFrame* tools = viewer->Tools();

  // Every field, label and button of the panel, in full.
  std::vector<QWidget*> parts;
  for (int i = 0; i < 3; ++i)
    for (QWidget* box : {static_cast<QWidget*>(tools->PositionBox(i)), static_cast<QWidget*>(tools->RotationBox(i)),
                         static_cast<QWidget*>(tools->ScaleBox(i))}) {
      parts.push_back(box);
      for (QLabel* label : tools->findChildren<QLabel*>())
        if (label->buddy() == box)
          parts.push_back(label);
    }
  for (QWidget* button : {tools->CalcSmoothNormalsButton(), tools->CalcFaceNormalsButton(),
                          tools->CalcBiTangentsButton()})
    parts.push_back(button);
  ASSERT_EQ(parts.size(), 21u);

  // The window's default size, the size asked for, and maximised on a wide screen.
  Form.show();
  for (const QSize size : {QSize(1024, 640), QSize(1280, 800), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    Form.resize(size);
    QCoreApplication::processEvents(); // the layouts settle
    EXPECT_EQ(Form.size(), size);
    EXPECT_FALSE(panel->horizontalScrollBar()->isVisible());
    const QRect visible = panel->viewport()->rect();
    for (QWidget* part : parts) {
      const QRect place(part->mapTo(panel->viewport(), QPoint(0, 0)), part->size());
      const QString name = part->property("text").toString() + part->objectName();
      EXPECT_GE(place.left(), visible.left()) << name.toStdString();
      EXPECT_LE(place.right(), visible.right()) << name.toStdString();
      // Wide enough for what it shows: a number box its widest value, a button its label.
      EXPECT_GE(part->width(), qobject_cast<QPushButton*>(part) ? part->sizeHint().width()
                                                                 : part->minimumSizeHint().width())
          << name.toStdString();
    }
    // The view keeps most of the width.
    EXPECT_GT(viewer->Viewport()->Widget()->width(), panel->width());
  }
}

TEST_F(MainWindowTest, TheModelViewIsTheMainPictureAndKeepsAWideModelFramed)
{
  // A plank ten times as wide as high and deep.
  std::string plank;
  for (int i = 0; i < 8; ++i)
    plank += Format("v %d %d %d\n", int64_t(i & 1 ? 5 : -5), int64_t(i & 2 ? 1 : 0), int64_t(i & 4 ? 1 : 0));
  plank += "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
  Form.resize(1500, 950);
  Form.show();
  QCoreApplication::processEvents();
  NewPackage(File("p.zip"));
  Import({Input("in/plank.obj", plank)});
  Browser().PreviewAsset(OnlyAsset("MODEL"));
  TModelViewerFrame* viewer = Browser().ModelViewer();
  ASSERT_NE(viewer, nullptr);
  QCoreApplication::processEvents(); // the layout gives the view its place
  const QWidget* view = viewer->Viewport()->Widget();
  // The view is the widest part of the window: wider than high, wider than the trees and the tools
  // together.
  EXPECT_GE(view->width(), int(0.6 * Form.width())) << view->width() << " x " << view->height();
  EXPECT_GE(view->width(), view->height());
  EXPECT_GT(view->width(), Browser().TabControl()->width() + viewer->ModelEditor()->width());

  // The model is framed for the view's shape as it is now, and again when the window changes, so
  // that its ends stay in the picture: a narrower view puts the camera farther back.
  const float wide = viewer->Camera()->Position().Z();
  Form.resize(1000, 950);
  QCoreApplication::processEvents();
  const float narrow = viewer->Camera()->Position().Z();
  EXPECT_LT(narrow, wide - 1); // the camera looks along +Z from its negative side
  Form.resize(1500, 950);
  QCoreApplication::processEvents();
  EXPECT_FLOAT_EQ(viewer->Camera()->Position().Z(), wide);
  // Once the user zooms, the view is theirs: a resize leaves the camera where they put it.
  bool handled = false;
  viewer->Viewport()->OnMouseWheel(nullptr, TShiftState(), -120, handled);
  const float zoomed = viewer->Camera()->Position().Z();
  ASSERT_NE(zoomed, wide);
  Form.resize(1000, 950);
  QCoreApplication::processEvents();
  EXPECT_EQ(viewer->Camera()->Position().Z(), zoomed);
}

TEST_F(MainWindowTest, TheImportFilterOffersWhatTheRegistriesReadNow)
{
  // The filter as the dialog gets it: pairs of description and masks.
  const auto pairsOfDialog = [this] {
    UI.OpenChoices = {{}};
    Form.MenuItem4()->trigger();
    const QStringList parts = QString::fromStdString(UI.OpenDialogs.back().Filter).split(u'|');
    std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
      std::vector<std::string> masks;
      for (const QString& mask : parts[i + 1].split(u';'))
        masks.push_back(mask.toStdString());
      pairs.emplace_back(parts[i].toStdString(), masks);
    }
    return pairs;
  };
  const auto offers = [](const std::vector<std::string>& AMasks, const std::string& AMask) {
    return std::find(AMasks.begin(), AMasks.end(), AMask) != AMasks.end();
  };

  auto pairs = pairsOfDialog();
  ASSERT_GE(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "All supported files");
  // Every kind follows in the table's order, named with its own masks, and together they make the
  // first pair.
  std::vector<std::string> kinds, all;
  for (size_t i = 1; i < pairs.size(); ++i) {
    const auto& [description, masks] = pairs[i];
    kinds.push_back(description.substr(0, description.find(' ')));
    std::string listed;
    for (const std::string& mask : masks)
      listed += (listed.empty() ? "" : " ") + mask;
    EXPECT_EQ(description, kinds.back() + " (" + listed + ")");
    all.insert(all.end(), masks.begin(), masks.end());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Model", "Texture", "Audio", "Video", "Misc", "Dialogue", "Inventory",
                                             "Script", "Prefab", "SkillSystem"}));
  EXPECT_EQ(pairs[0].second, all);
  // Each extension offered imports: a model's has a loader, a picture's a decoder.
  for (const std::string& mask : all) {
    const std::string extension = mask.substr(1);
    const TQuelmarAssetClass assetClass = TQuelmarAssetMetaClass::GetSupportedAssetClass(extension);
    ASSERT_NE(assetClass, nullptr) << mask;
    if (assetClass == &TQuelmarModelAsset::StaticClass()) {
      EXPECT_NE(GetLoaderRegistry().Find(extension), nullptr) << mask;
    }
  }
  for (const char* mask : {"*.obj", "*.obm", "*.png", "*.jpg", "*.dds", "*.tga", "*.wav", "*.txt", "*.ssf"})
    EXPECT_TRUE(offers(all, mask)) << mask;
  // A model extension without a loader is not offered.
  for (const std::string& extension : TQuelmarModelAsset::StaticClass().GetSupportedExtensions())
    EXPECT_EQ(offers(all, "*" + extension), GetLoaderRegistry().Find(extension) != nullptr) << extension;

  // The registry as it is when the dialog opens: a reader gone is offered no more, and offered again
  // once it is back.
  GetLoaderRegistry().Remove(".ply");
  struct TRestore {
    ~TRestore() { RegisterPLYLoader(); }
  } restore;
  pairs = pairsOfDialog();
  EXPECT_FALSE(offers(pairs[0].second, "*.ply"));
  EXPECT_FALSE(offers(pairs[1].second, "*.ply"));
  RegisterPLYLoader();
  pairs = pairsOfDialog();
  EXPECT_TRUE(offers(pairs[0].second, "*.ply"));
  EXPECT_TRUE(offers(pairs[1].second, "*.ply"));
}

TEST_F(MainWindowTest, DebugOutputGoesToTheLogWindowNotTheTerminal)
{
  // What reaches the terminal (standard error) while the program writes debug lines.
  std::string terminal;
  {
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    Log::d("asset \"wood.png\" already exists in group \"TEXTURE\"");
    qWarning("a warning of Qt's own");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(capture);
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
      terminal.append(buffer, got);
    std::fclose(capture);
  }
  EXPECT_EQ(terminal, "");

  // "Log ..." shows them, and the lines that come while it is open.
  Form.show();
  Form.LogItem()->trigger();
  TLoggingForm* window = nullptr;
  for (TLoggingForm* form : Form.findChildren<TLoggingForm*>())
    if (form->isVisible() && form->windowTitle() == "Log")
      window = form;
  ASSERT_NE(window, nullptr);
  const QString shown = window->Memo()->toPlainText();
  EXPECT_TRUE(shown.contains("asset \"wood.png\" already exists in group \"TEXTURE\"\n")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("<WARNING> Qt: a warning of Qt's own\n")) << shown.toStdString();
  Log::d("a later line");
  QCoreApplication::processEvents(); // the log's notice arrives
  EXPECT_TRUE(window->Memo()->toPlainText().endsWith("a later line\n")) << window->Memo()->toPlainText().toStdString();
  window->close();
}

// A package in a folder whose name holds braces is reopened from that folder, as itself, after
// another program changed it.
TEST_F(MainWindowTest, APackageInABracedFolderIsReopenedAsItself)
{
  std::filesystem::create_directories(Temp.path() / "{Backup}");
  const std::string package = File("{Backup}/p.zip");
  NewPackage(package);
  Import({Input("in/notes.txt", "hello")});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  const std::string other = Input("in/other.txt", "from elsewhere");
  ASSERT_EQ(AddElsewhere(package, other), "");

  // The import is refused; "Yes" reopens the package from its own file.
  const std::string later = Input("in/later.txt", "later");
  UI.Answers = {true};
  Import({later});
  EXPECT_EQ(UI.Questions.size(), 1u);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), package);
  EXPECT_NE(Current()->FindAsset(other), nullptr);
  Import({later});
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  EXPECT_EQ(AssetNamesIn(package), (std::vector<std::string>{"later.txt", "notes.txt", "other.txt"}));
  EXPECT_FALSE(std::filesystem::exists(Temp.path() / "{BACKUP}"));
}

// Nothing of a package stays in the preview panel once another takes its place or it closes:
// whichever preview was on screen (a picture, or a descriptor shown from the archive tree), every
// viewer is empty after "New Package ...", "Open", a reopen and "Close", and the empty text view
// shows.
TEST_F(MainWindowTest, AChangeOfPackageClearsEveryPreviewOfThePackageBefore)
{
  const std::string other = File("other.zip");
  NewPackage(other);
  Import({Input("in/elsewhere.txt", "elsewhere")});
  const std::string package = File("p.zip");
  NewPackage(package);
  Import({Input("in/wood.png", PictureBytes(".png", 8)), Input("in/doc.xml", "<doc>text</doc>"),
          Input("in/notes.txt", "hello notes"), Input("in/crate.obj", TriangleObj)});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  Form.resize(1024, 640);
  Form.show();

  // An archive entry of the asset of that file name, as the archive tree shows it.
  const auto entry = [&](const std::string& AName, const std::string& AFile) {
    return Current()->FindAsset(AName)->GetArchivePath() + "/" + AFile;
  };
  const auto clickEntry = [&](const std::string& APath) {
    QTreeWidget* tree = Browser().ArchiveTreeView();
    const QList<QTreeWidgetItem*> items = tree->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive);
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](QTreeWidgetItem* AItem) { return TVaultrixFrame::TagString(AItem) == APath; });
    ASSERT_NE(found, items.end()) << APath;
    tree->setCurrentItem(*found);
    emit tree->itemClicked(*found, 0);
  };
  // The previews that end on screen: a picture, or the JSON of an asset's descriptor.
  const std::pair<const char*, TVaultrixFrame::TViewer> lastShown[] = {
      {"picture", TVaultrixFrame::TViewer::Image}, {"asset.json", TVaultrixFrame::TViewer::Json}};
  // The roads that change the package; the reopen follows another program's change.
  const std::pair<const char*, std::function<void()>> roads[] = {
      {"new", [&] { NewPackage(File("new.zip")); }},
      {"open",
       [&] {
         UI.OpenChoices = {{other}};
         Form.MenuItem2()->trigger();
       }},
      {"reopen", [&] { ReopenAfterAChangeElsewhere(package); }},
      {"close", [&] { Browser().ClosePackage(); }},
  };
  for (const auto& [road, change] : roads)
    for (const auto& [shown, viewer] : lastShown) {
      SCOPED_TRACE(std::string(road) + " after " + shown);
      UI.OpenChoices = {{package}};
      Form.MenuItem2()->trigger();
      ASSERT_EQ(Current()->GetFilename(), package);
      // Every viewer holds something of the package: the model, the XML, the text; then the
      // preview that stays on screen.
      Browser().PreviewAsset(Current()->FindAsset("crate.obj"));
      ASSERT_TRUE(Browser().ModelViewer()->IsModelAvailable());
      clickEntry(entry("doc.xml", "doc.xml"));
      ASSERT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Xml);
      clickEntry(entry("notes.txt", "notes.txt"));
      ASSERT_EQ(Browser().TextViewer()->toPlainText(), "hello notes");
      Browser().PreviewAsset(Current()->FindAsset("wood.png"));
      ASSERT_FALSE(Browser().ImageViewer()->Bitmap().IsEmpty());
      clickEntry(entry("crate.obj", "asset.json"));
      ASSERT_GT(Browser().JsonViewer()->topLevelItemCount(), 0);
      if (viewer == TVaultrixFrame::TViewer::Image)
        Browser().PreviewAsset(Current()->FindAsset("wood.png"));
      ASSERT_EQ(Browser().VisibleViewer(), viewer);
      ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();

      change();
      EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
      EXPECT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Text);
      EXPECT_TRUE(Browser().ImageViewer()->Bitmap().IsEmpty());
      EXPECT_EQ(Browser().TextViewer()->toPlainText(), "");
      EXPECT_EQ(Browser().JsonViewer()->topLevelItemCount(), 0);
      EXPECT_TRUE(Browser().JsonViewer()->Text().isEmpty());
      EXPECT_EQ(Browser().XMLViewer()->topLevelItemCount(), 0);
      EXPECT_TRUE(Browser().XMLViewer()->Text().isEmpty());
      EXPECT_FALSE(Browser().ModelViewer()->IsModelAvailable());
      UI.Messages.clear();
    }
}

// A package just opened shows its trees from the top left, by every road that opens one, wherever
// the user left the trees of the package before: End pressed in each, the long names scrolled.
TEST_F(MainWindowTest, APackageJustOpenedShowsItsTreesFromTheTop)
{
  // Packages of more items than a tree shows at once, one of them named wider than the trees.
  const auto makePackage = [&](const std::string& AName) {
    const std::string path = File(AName);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    for (int i = 0; i < 30; ++i)
      package->AddAssetFromFile(Input("in/" + AName + "/note" + std::to_string(i) + ".txt", "note"));
    package->AddAssetFromFile(Input("in/" + AName + "/" + std::string(120, 'w') + ".txt", "wide"));
    return path;
  };
  const std::string first = makePackage("first.zip");
  const std::string second = makePackage("second.zip");
  Form.resize(1024, 640);
  Form.show();
  QCoreApplication::processEvents(); // the trees take their size
  const std::pair<const char*, std::function<void()>> roads[] = {
      {"open another",
       [&] {
         UI.OpenChoices = {{second}};
         Form.MenuItem2()->trigger();
       }},
      {"new, naming another", [&] { NewPackage(second); }},
      {"reopen after another program's change", [&] { ReopenAfterAChangeElsewhere(first); }},
  };
  const std::pair<const char*, QTreeWidget*> trees[] = {{"package tree", Browser().PackageTreeView()},
                                                        {"archive tree", Browser().ArchiveTreeView()}};
  for (const auto& [road, open] : roads) {
    SCOPED_TRACE(road);
    UI.OpenChoices = {{first}};
    Form.MenuItem2()->trigger();
    ASSERT_EQ(Current()->GetFilename(), first);
    for (const auto& [name, tree] : trees) {
      SCOPED_TRACE(name);
      BringToFront(tree);
      tree->setFocus();
      // A tree without a current item takes its first with the first key.
      QTest::keyClick(tree, Qt::Key_End);
      QTest::keyClick(tree, Qt::Key_End);
      QCoreApplication::processEvents();
      ASSERT_GT(tree->verticalScrollBar()->value(), 0);
      tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
      ASSERT_GT(tree->horizontalScrollBar()->value(), 0);
    }
    open();
    ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
    for (const auto& [name, tree] : trees) {
      SCOPED_TRACE(name);
      BringToFront(tree);
      QCoreApplication::processEvents();
      EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
      EXPECT_EQ(tree->horizontalScrollBar()->value(), 0);
      EXPECT_EQ(tree->itemAt(0, 0), tree->topLevelItem(0)) << "the root shows first";
    }
  }
}

// The preview shows what the tree in front highlights. A model with two pictures of one name
// (t.png and t_2.png): t_2.png selected in the archive tree, then the package tree brought to the
// front, where the model is selected, shows the model, and back again the picture; a tree that
// highlights nothing to preview (nothing yet, or a group) empties the panel, without a wait form.
TEST_F(MainWindowTest, BringingTheOtherTreeToTheFrontPreviewsWhatItHighlights)
{
  NewPackage(File("p.zip"));
  ImportCrateWithTwoPictures();
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  Form.resize(1024, 640);
  Form.show();
  QTreeWidget* archive = Browser().ArchiveTreeView();
  QTreeWidget* package = Browser().PackageTreeView();
  ASSERT_EQ(FrontTree(), archive);
  using TViewer = TVaultrixFrame::TViewer;
  // What the panel shows: the viewer, and the picture's width or whether the model is there.
  const auto expectShown = [&](TViewer AViewer, int APictureWidth = 0) {
    EXPECT_EQ(Browser().VisibleViewer(), AViewer);
    EXPECT_EQ(Browser().ModelViewer() && Browser().ModelViewer()->IsModelAvailable(), AViewer == TViewer::Model);
    if (AViewer == TViewer::Image) {
      EXPECT_EQ(Browser().ImageViewer()->Bitmap().Width(), APictureWidth);
    }
  };

  // Nothing highlighted in the package tree yet.
  int waitForms = UI.WaitForms;
  BringToFront(package);
  expectShown(TViewer::Text);
  EXPECT_EQ(UI.WaitForms, waitForms);
  ClickInFront("crate.obj [");
  expectShown(TViewer::Model);
  BringToFront(archive);
  expectShown(TViewer::Text);
  EXPECT_EQ(Browser().TextViewer()->toPlainText(), "");
  EXPECT_EQ(UI.WaitForms, waitForms + 1);

  ClickInFront("t_2.png");
  expectShown(TViewer::Image, 16);
  BringToFront(package);
  {
    SCOPED_TRACE("the model highlighted in the package tree");
    expectShown(TViewer::Model);
  }
  BringToFront(archive);
  {
    SCOPED_TRACE("t_2.png highlighted in the archive tree");
    expectShown(TViewer::Image, 16);
  }
  EXPECT_EQ(UI.WaitForms, waitForms + 4);

  // A group previews nothing: a click on it leaves the model on screen, as a click on any group
  // does, but once the picture has been shown the group brought to the front shows nothing.
  BringToFront(package);
  ClickInFront("TEXTURE");
  expectShown(TViewer::Model);
  BringToFront(archive);
  expectShown(TViewer::Image, 16);
  waitForms = UI.WaitForms;
  BringToFront(package);
  expectShown(TViewer::Text);
  EXPECT_TRUE(Browser().ImageViewer()->Bitmap().IsEmpty());
  EXPECT_EQ(UI.WaitForms, waitForms);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// A tree that highlights a video, which has no preview, brought to the front shows nothing: not
// the picture the tree now behind highlights.
TEST_F(MainWindowTest, ATreeHighlightingAVideoBroughtToTheFrontShowsNothing)
{
  NewPackage(File("p.zip"));
  Import({Input("in/wood.png", PictureBytes(".png", 8)), Input("in/clip.mp4", "....ftyp")});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  BringToFront(Browser().PackageTreeView());
  ClickInFront("clip.mp4 [");
  BringToFront(Browser().ArchiveTreeView());
  ClickInFront("wood.png");
  ASSERT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Image);
  BringToFront(Browser().PackageTreeView());
  EXPECT_EQ(Browser().VisibleViewer(), TVaultrixFrame::TViewer::Text);
  EXPECT_TRUE(Browser().ImageViewer()->Bitmap().IsEmpty());
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// Every road that rebuilds or changes the trees leaves the preview showing what the tree in front
// highlights. The package's own roads (a save, an import, the package set again) keep each tree's
// highlighted item, and its preview stays on screen without being loaded again; an item gone from
// the package (its group cleared), or a change of package, leaves nothing highlighted and the
// panel empty. t_2.png (a picture 16 wide) is highlighted in the archive tree and crate.obj in the
// package tree, one tree in front and the other behind, which shows its own once brought forward.
TEST_F(MainWindowTest, AfterEveryRoadThatRebuildsTheTreesThePreviewShowsWhatTheTreeInFrontHighlights)
{
  const std::string other = File("other.zip");
  NewPackage(other);
  Import({Input("in/elsewhere.txt", "elsewhere")});
  // The package every case starts from, a copy of its own each.
  const std::string start = File("start.zip");
  NewPackage(start);
  ImportCrateWithTwoPictures();
  Import({Input("in/notes.txt", "hello notes")});
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  Form.resize(1024, 640);
  Form.show();
  QTreeWidget* archive = Browser().ArchiveTreeView();
  QTreeWidget* package = Browser().PackageTreeView();
  // The text of the tree's highlighted item ("" for none).
  const auto highlighted = [](const QTreeWidget* ATree) {
    const QTreeWidgetItem* item = ATree->currentItem();
    return item && item->isSelected() ? item->text(0).toStdString() : std::string();
  };
  using TViewer = TVaultrixFrame::TViewer;
  // The panel shows the item of that text (by its start), or nothing.
  const auto expectShows = [&](const std::string& AItem) {
    const bool model = AItem.starts_with("crate.obj");
    EXPECT_EQ(Browser().ModelViewer() && Browser().ModelViewer()->IsModelAvailable(), model);
    if (AItem.empty()) {
      EXPECT_EQ(Browser().VisibleViewer(), TViewer::Text);
      EXPECT_EQ(Browser().TextViewer()->toPlainText(), "");
      EXPECT_TRUE(Browser().ImageViewer()->Bitmap().IsEmpty());
    } else if (AItem == "t_2.png") {
      EXPECT_EQ(Browser().VisibleViewer(), TViewer::Image);
      EXPECT_EQ(Browser().ImageViewer()->Bitmap().Width(), 16);
    } else if (model) {
      EXPECT_EQ(Browser().VisibleViewer(), TViewer::Model);
    } else {
      EXPECT_EQ(Browser().VisibleViewer(), TViewer::Text);
      EXPECT_EQ(Browser().TextViewer()->toPlainText(), "hello notes");
    }
  };

  struct TRoad {
    std::string Name;
    // The items highlighted: in the archive tree, and (by the start of its text) the package tree.
    std::string ArchiveItem, PackageItem;
    std::function<void()> Run;
    int WaitForms; // of the road itself: a preview loaded again would add one
    bool Kept;
  };
  std::string current; // the package file of the case
  int runs = 0;
  const std::vector<TRoad> roads = {
      {"save into its own file", "t_2.png", "crate.obj [",
       [&] {
         UI.SaveChoices = {current};
         UI.Answers = {true}; // it exists: overwrite
         Form.MenuItem6()->trigger();
       },
       1, true},
      {"save to a copy", "t_2.png", "crate.obj [",
       [&] {
         UI.SaveChoices = {File("copy" + std::to_string(++runs) + ".zip")};
         Form.MenuItem6()->trigger();
       },
       1, true},
      {"import", "t_2.png", "crate.obj [",
       [&] { Import({Input("in/more" + std::to_string(++runs) + ".txt", "more")}); }, 1, true},
      {"the package set again", "t_2.png", "crate.obj [", [&] { Browser().SetPackage(Current()); }, 0, true},
      {"the highlighted asset's group cleared, the package set again", "notes.txt", "notes.txt [",
       [&] {
         Current()->ClearGroup(Current()->GetGroupIndex("MISC"), true);
         Browser().SetPackage(Current());
       },
       0, false},
      {"another package opened", "t_2.png", "crate.obj [",
       [&] {
         UI.OpenChoices = {{other}};
         Form.MenuItem2()->trigger();
       },
       1, false},
      {"a new package", "t_2.png", "crate.obj [",
       [&] { NewPackage(File("new" + std::to_string(++runs) + ".zip")); }, 0, false},
      {"the package closed", "t_2.png", "crate.obj [", [&] { Browser().ClosePackage(); }, 0, false},
  };
  for (const TRoad& road : roads)
    for (QTreeWidget* front : {archive, package}) {
      QTreeWidget* behind = front == archive ? package : archive;
      SCOPED_TRACE(road.Name + (front == archive ? ", the archive tree in front" : ", the package tree in front"));
      current = File("p" + std::to_string(++runs) + ".zip");
      std::filesystem::copy_file(start, current);
      UI.OpenChoices = {{current}};
      Form.MenuItem2()->trigger();
      ASSERT_TRUE(UI.Messages.empty()) << UI.Messages.front();
      const auto itemOf = [&](const QTreeWidget* ATree) {
        return ATree == archive ? road.ArchiveItem : road.PackageItem;
      };
      BringToFront(behind);
      ClickInFront(itemOf(behind));
      BringToFront(front);
      ClickInFront(itemOf(front));
      const std::string frontItem = highlighted(front), behindItem = highlighted(behind);
      ASSERT_TRUE(frontItem.starts_with(itemOf(front)) && behindItem.starts_with(itemOf(behind)));
      expectShows(frontItem);

      const int waitForms = UI.WaitForms;
      road.Run();
      EXPECT_EQ(UI.WaitForms - waitForms, road.WaitForms);
      UI.Messages.clear(); // a save says where it wrote
      EXPECT_EQ(highlighted(front), road.Kept ? frontItem : "");
      expectShows(highlighted(front));
      BringToFront(behind);
      EXPECT_EQ(highlighted(behind), road.Kept ? behindItem : "");
      expectShows(highlighted(behind));
    }
}

// What "Import" refuses names the refused file once: a reader's message that does not name it
// gets it in front, one that names it already (by its path or by its file name) is shown as it is.
TEST_F(MainWindowTest, ARefusedImportNamesTheFileOnce)
{
  NewPackage(File("p.zip"));
  const std::string png = PictureBytes(".png", 16);
  const std::string cutPicture = Input("in/cut.png", png.substr(0, png.size() / 2));
  const std::string house = Input("in/house.obj", "mtllib house.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Input("in/house.mtl", "newmtl m\nmap_Kd readme.png\n");
  const std::string readme = Input("in/readme.png", "hello");
  const std::string unknown = Input("in/data.xyz", "?");
  // A model of 3000 vertices, whose vertex buffer (144000 bytes) finds no memory.
  std::string triangles;
  for (int i = 0; i < 3000; ++i)
    triangles += "v " + std::to_string(i) + " " + std::to_string(i % 3) + " 0\n";
  for (int i = 0; i < 1000; ++i)
    triangles +=
        "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
  const std::string large = Input("in/large.obj", triangles);
  struct TCase {
    std::string Path;
    std::string Shown;
    uint64_t FailDataFrom = 0; // FailDataAllocationsFrom while it is imported
  };
  const TCase cases[] = {
      // The FBX reader words what is wrong inside the file.
      {Input("in/broken.fbx", fbxtest::TWriter().WriteString({fbxtest::TNode("Objects", {fbxtest::TProp{'c', {}}})})),
       "Failed to import file \"" + File("in/broken.fbx") + "\": invalid typecode found: 99"},
      {Input("in/box.obm", "v 0 0 0\n"), "Failed to import file \"" + File("in/box.obm") + "\": failed to read OBM header"},
      // A picture's refusal names the picture.
      {cutPicture, qvtest::MessageOf<Exception>([&] { TBitmap().LoadFromFile(cutPicture); })},
      // A model's texture names the texture: the model is named in front.
      {house, "Failed to import file \"" + house + "\": " +
                  qvtest::MessageOf<Exception>([&] { TBitmap().LoadFromFile(readme); })},
      // The package names a file it has no group for.
      {unknown, "no valid asset group for this media type found: " + unknown + " [\".xyz\"]"},
      // A model that runs out of memory is named by the library, with the part being read.
      {large, "\"" + large + "\": there is no memory to import it (a vertex buffer of 3000 vertices, 144000 bytes)",
       144000},
  };
  for (const TCase& c : cases) {
    UI.Messages.clear();
    const uint64_t previous = FailDataAllocationsFrom(c.FailDataFrom);
    Import({c.Path});
    FailDataAllocationsFrom(previous);
    EXPECT_EQ(UI.Messages, std::vector<std::string>{c.Shown}) << c.Path;
  }
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({}));
}

TEST(ImportRefusalTextTest, AMessageNamesTheFileByItsPathOrByItsFileNameAlone)
{
  struct TCase {
    std::string Message;
    bool Names;
  };
  const std::string path = "/home/me/in/box.obj";
  const TCase cases[] = {
      {"image \"/home/me/in/box.obj\" not found", true}, // the path as given
      {"Loading bitmap failed (box.obj): the bytes are not a picture.", true},
      {"box.obj", true},
      {"cannot read box.obj.", true},                    // a full stop ends the sentence
      {"box.obj: line 3: bad face", true},
      {"invalid typecode found: 99", false},
      {"", false},
      {"cannot read mybox.obj", false},                  // part of a longer name
      {"cannot read my-box.obj", false},
      {"cannot read my.box.obj", false},
      {"cannot read box.obj.bak", false},
      {"cannot read box.obj2", false},
      {"cannot read box.OBJ", false},                    // the name as it is written
      {"cannot read box", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TVaultrixFrame::MessageNamesFile(c.Message, path), c.Names) << c.Message;
    EXPECT_EQ(TVaultrixFrame::ImportRefusalText(path, c.Message),
              c.Names ? c.Message : "Failed to import file \"" + path + "\": " + c.Message)
        << c.Message;
  }
  // A name of other letters is found as well.
  EXPECT_TRUE(TVaultrixFrame::MessageNamesFile("cannot read \"grün.obj\"", "/x/grün.obj"));
  EXPECT_FALSE(TVaultrixFrame::MessageNamesFile("cannot read \"ägrün.obj\"", "/x/grün.obj"));
  // A path that names no file (it ends in a delimiter) is never named.
  EXPECT_FALSE(TVaultrixFrame::MessageNamesFile("cannot read /x/", "/x/"));
}
