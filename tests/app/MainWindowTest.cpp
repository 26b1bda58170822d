// The main window and the menu roads, end to end on temporary folders, with scripted dialogs.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "common/TestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"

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

  qvtest::TempDir Temp;
  TScriptedUI UI;
  TForm1 Form{UI};
};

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
  // 1024 x 640 where the screen has room for it.
  const QSize room = Form.screen()->availableGeometry().size();
  EXPECT_EQ(Form.size(), QSize(1024, 640).boundedTo(room));

  const QList<QAction*> menus = Form.menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Assets");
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
  // The import filter lists model files first; the Misc pair also takes PDF files.
  const QStringList filters = NameFiltersOf(UI.OpenDialogs[1].Filter);
  ASSERT_EQ(filters.size(), 10);
  EXPECT_TRUE(filters[0].startsWith("Model (*.obm;*.dae;")) << filters[0].toStdString();
  EXPECT_TRUE(filters[0].endsWith("(*.obm *.dae *.gltf *.obj *.fbx *.stl *.skp *.ply *.babylon *.x3d *.x3dvz *.x3dz)"));
  EXPECT_EQ(filters[6], "Misc (*.txt;*.json;*.xml) (*.txt *.json *.xml *.pdf)");
  EXPECT_EQ(filters[9], "SkillSystem (*.ssf) (*.ssf)");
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
  Form.MenuItem7()->trigger(); // New: the close fails, then the save dialog is cancelled
  Browser().ClosePackage();
  EXPECT_EQ(UI.Messages, (std::vector<std::string>{"Failed to save - no package created!",
                                                   "Failed to save package - no package available.",
                                                   "Failed to close package - no package available.",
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

  // New: nothing was open, so the close fails first; then an empty package bound to the file.
  UI.SaveChoices = {created};
  Form.MenuItem7()->trigger();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{"Failed to close package - no package available."});
  ASSERT_NE(Current(), nullptr);
  EXPECT_EQ(Current()->GetFilename(), created);
  EXPECT_TRUE(Current()->OnModifyBefore && Current()->OnModifyAfter); // hooked
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), PackageTexts({}));
  EXPECT_EQ(Rows(*Browser().ArchiveTreeView()), std::vector<TItemRow>{(TItemRow{0, "Archive", "", 0})});
  EXPECT_EQ(Browser().SaveDialog().FileName, created); // proposed next time
  UI.Messages.clear();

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

  // Open the saved file: a new current package with the same assets; the old one stays in the
  // manager, unhooked.
  TQuelmarAssetsPackage* before = Current();
  UI.OpenChoices = {{saved}};
  Form.MenuItem2()->trigger();
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
  ASSERT_NE(Current(), before);
  EXPECT_EQ(Current()->GetFilename(), saved);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 2);
  EXPECT_FALSE(before->OnModifyBefore);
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
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Browser().ArchiveTreeView()->topLevelItemCount(), 0);
  EXPECT_EQ(Browser().PackageTreeView()->topLevelItemCount(), 0);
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

TEST_F(MainWindowTest, FailedImportsShowTheirMessageAndTheProgramGoesOn)
{
  UI.SaveChoices = {File("p.zip")};
  Form.MenuItem7()->trigger();
  UI.Messages.clear();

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
  ASSERT_EQ(UI.Messages.size(), 2u);
  EXPECT_EQ(UI.Messages[0], "<ERROR> failed to read OBM header");
  EXPECT_EQ(UI.Messages[1].rfind("<ERROR> no valid asset group for this media type found: " + unknown, 0), 0u)
      << UI.Messages[1];
  // The wait form logs what it shows; the import after the failures works.
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), UI.Messages[0]), lines.end());
  EXPECT_EQ(Current()->GetGroup("MISC")->Assets().Count(), 1);
  EXPECT_EQ(Current()->GetGroup("MODEL")->Assets().Count(), 0);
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
  EXPECT_EQ(UI.Messages[0].rfind("<ERROR> ", 0), 0u) << UI.Messages[0];
  EXPECT_EQ(Current(), good);
  EXPECT_TRUE(good->OnModifyBefore && good->OnModifyAfter);
  EXPECT_EQ(Browser().Manager()->Packages()->Count(), 1);
  EXPECT_EQ(Texts(*Browser().PackageTreeView()), tree);
  // The file the user pointed at is left as it was.
  EXPECT_EQ(ReadFile(bad), "this is no zip archive");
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

TEST_F(MainWindowTest, TheFirstImportIntoEachPackageAsksForLoadOptionsOnce)
{
  // The answer: textures at most 4 x 4 pixels, no cameras.
  UI.LoadOptionsEdit = [](TQuelmarLoadOptions& AOptions) {
    AOptions.TextureLimits = TPoint(4, 4);
    AOptions.ImportCameras = false;
  };
  const std::string wood = File("in/wood.png");
  const std::string notes = File("in/notes.txt");
  WriteFile(wood, PictureBytes(".png", 16));
  WriteFile(notes, "hello");
  UI.SaveChoices = {File("first.zip")};
  Form.MenuItem7()->trigger();
  UI.Messages.clear(); // nothing was open to close
  UI.OpenChoices = {{wood}, {notes}};
  Form.MenuItem4()->trigger();
  Form.MenuItem4()->trigger();
  ASSERT_EQ(UI.LoadOptionsAsked.size(), 1u);
  EXPECT_EQ(UI.LoadOptionsAsked[0].Package, Current());
  EXPECT_EQ(UI.LoadOptionsAsked[0].FileInfo.PathOrUID, "");
  EXPECT_TRUE(UI.LoadOptionsAsked[0].ImportCameras);
  // The package keeps the answer, and its textures follow it.
  ASSERT_TRUE(Current()->UserLoadOptionsActive());
  EXPECT_EQ(Current()->UserLoadOptions().TextureLimits, TPoint(4, 4));
  EXPECT_FALSE(Current()->UserLoadOptions().ImportCameras);
  TBitmap* bitmap = dynamic_cast<TQuelmarTextureAsset*>(OnlyAsset("TEXTURE"))->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 4);

  // The next package asks again, on its first import only.
  UI.SaveChoices = {File("second.zip")};
  Form.MenuItem7()->trigger();
  UI.OpenChoices = {{notes}};
  Form.MenuItem4()->trigger();
  EXPECT_EQ(UI.LoadOptionsAsked.size(), 2u);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}
