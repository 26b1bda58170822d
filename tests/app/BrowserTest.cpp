// The package browser's trees and previews on a package holding one asset of every kind, by clicks
// and by the keyboard.
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/ImageViewer.h"
#include "app/Quelmar.UI.JSONViewer.h"
#include "app/Quelmar.UI.ModelViewer.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "app/Quelmar.UI.XMLViewer.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"
#include "lib/audio/Quelmar.UI.AudioPlayer.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/Timers.h"
#include "platform/Zip.h"

using namespace apptest;
using TViewer = TVaultrixFrame::TViewer;

namespace {

const std::string DialogueXml = "<dialogue><line who=\"a\">Hi</line></dialogue>";
const std::vector<std::string> DialogueTree = {"XML", "  dialogue", "    ", "    line", "      Hi"};

// The package of every test: one imported file of each kind, saved in a temporary folder.
class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"wood.png", PictureBytes(".png")}, {"notes.txt", "hello notes"},    {"data.json", R"({"a":1})"},
        {"doc.xml", "<doc>text</doc>"},     {"talk.dlg", DialogueXml},       {"bag.iff", "<inventory/>"},
        {"code.pas", "begin end."},         {"thing.prefab", "prefab text"}, {"skills.ssf", "<skillsystem/>"},
        {"song.wav", WavBytes()},       {"clip.mp4", "....ftyp"}};
    Package = Manager->LoadPackageFromFile(Temp.file("package.zip"));
    for (const auto& [name, bytes] : files) {
      WriteFile(Temp.file("in/" + name), bytes);
      Assets[name] = Package->AddAssetFromFile(Temp.file("in/" + name));
      ASSERT_NE(Assets[name], nullptr) << name;
    }
    Frame.SetPackage(Package);
  }

  // The archive entry of an imported file.
  std::string EntryOf(const std::string& AName) { return Assets.at(AName)->GetArchivePath() + "/" + AName; }

  void AddEntry(const std::string& AName, const std::string& ABytes)
  {
    TStringStream stream(ABytes);
    Package->GetArchive()->AddFromStream(stream, AName);
  }

  QTreeWidgetItem* FindItem(QTreeWidget* ATree, const std::string& AText)
  {
    const QList<QTreeWidgetItem*> found =
        ATree->findItems(QString::fromStdString(AText), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }

  // Selects the item and clicks it, as a person would.
  void Click(QTreeWidget* ATree, const std::string& AText)
  {
    QTreeWidgetItem* item = FindItem(ATree, AText);
    ASSERT_NE(item, nullptr) << AText;
    ATree->setCurrentItem(item);
    emit ATree->itemClicked(item, 0);
  }

  std::string MemoText() { return Frame.TextViewer()->toPlainText().toStdString(); }

  qvtest::TempDir Temp;
  TScriptedUI UI;
  std::unique_ptr<TQuelmarVaultrix> Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* Package = nullptr;
  std::map<std::string, TQuelmarAsset*> Assets;
  TVaultrixFrame Frame{UI, nullptr};
};

TEST_F(BrowserTest, SetPackageTakesItsManagerHooksItAndShowsBothTrees)
{
  EXPECT_EQ(Frame.Manager(), Manager.get());
  EXPECT_TRUE(Package->OnModifyBefore && Package->OnModifyAfter);
  EXPECT_EQ(Frame.ArchiveTreeView()->topLevelItem(0)->text(0), "Archive");
  EXPECT_EQ(Frame.PackageTreeView()->topLevelItem(0)->text(0), "Package");
  // Every item is expanded.
  for (QTreeWidget* tree : {Frame.ArchiveTreeView(), Frame.PackageTreeView()})
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << (*it)->text(0).toStdString();
  Frame.ClearPackage();
  EXPECT_FALSE(Package->OnModifyBefore);
  EXPECT_EQ(Frame.Manager(), nullptr);
  EXPECT_EQ(Frame.ArchiveTreeView()->topLevelItemCount(), 0);
}

TEST_F(BrowserTest, AssetItemsShowTheFileNamePartAndTheBracedGuid)
{
  TQuelmarAsset* wood = Assets.at("wood.png");
  wood->SetFilename("C:\\data\\wood.png");
  Frame.UpdatePackageView(Package);
  QTreeWidgetItem* item = FindItem(Frame.PackageTreeView(), "wood.png [" + wood->Id().ToString() + "]");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(wood->Id().ToString().front(), '{');
  // The pictures by class: texture, audio, video, misc, dialogue, inventory, script, prefab and
  // skills (which has no picture of its own).
  const std::vector<std::pair<std::string, int>> images = {{"song.wav", 4},      {"clip.mp4", 5},   {"notes.txt", 6},
                                                           {"talk.dlg", 7},      {"bag.iff", 8},    {"code.pas", 9},
                                                           {"thing.prefab", 10}, {"skills.ssf", 6}, {"data.json", 6}};
  for (const auto& [name, image] : images) {
    QTreeWidgetItem* assetItem =
        FindItem(Frame.PackageTreeView(), name + " [" + Assets.at(name)->Id().ToString() + "]");
    ASSERT_NE(assetItem, nullptr) << name;
    EXPECT_EQ(TVaultrixFrame::ImageIndex(assetItem), image) << name;
    EXPECT_EQ(TVaultrixFrame::TagObject(assetItem), Assets.at(name)) << name;
  }
}

TEST(BrowserArchiveTreeTest, EntriesWithEitherDelimiterBuildTheSameTree)
{
  qvtest::TempDir temp;
  TScriptedUI ui;
  const std::string guid = "{0C1F2D3E-4B5A-6978-8796-A5B4C3D2E1F0}";
  const std::vector<TItemRow> expected = {
      {0, "Archive", "", 0},
      {1, "MODEL", "MODEL", 6},
      {2, guid, "MODEL/" + guid, 6},
      {3, "model.obm", "MODEL/" + guid + "/model.obm", 6},
      {3, "notes.json", "MODEL/" + guid + "/notes.json", 6},
      {1, "TEXTURE", "TEXTURE", 6},
      {2, "group.json", "TEXTURE/group.json", 6},
  };
  for (const char delimiter : {'/', '\\'}) {
    const std::string d(1, delimiter);
    const std::string path = temp.file(std::string("archive") + (delimiter == '/' ? "1" : "2") + ".zip");
    {
      TFileStream file(path, fmCreate);
      TZipFile zip;
      zip.Open(file, zmReadWrite);
      for (const std::string& name :
           {"MODEL" + d + guid + d + "model.obm", "MODEL" + d + guid + d + "notes.json", "TEXTURE" + d + "group.json"})
        zip.Add(TBytes{'{', '}'}, name);
      zip.Close();
    }
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->AddEmptyPackage("archive");
    package->SetFilename(path);
    TVaultrixFrame frame(ui, nullptr);
    frame.SetPackage(package);
    EXPECT_EQ(Rows(*frame.ArchiveTreeView()), expected) << "delimiter " << d;

    // The entry is read under the name it is stored with.
    QTreeWidgetItem* leaf = frame.ArchiveTreeView()->topLevelItem(0)->child(0)->child(0)->child(1);
    frame.ArchiveTreeView()->setCurrentItem(leaf);
    frame.ArchiveTreeViewClick();
    EXPECT_TRUE(ui.Messages.empty()) << ui.Messages.front();
    EXPECT_EQ(frame.VisibleViewer(), TViewer::Json);
    EXPECT_EQ(Texts(*frame.JsonViewer()), (std::vector<std::string>{"JSON", "  object[0]"}));
  }
}

TEST_F(BrowserTest, EntryPreviewsByExtension)
{
  AddEntry("MODEL/{00000000-0000-0000-0000-000000000001}/model.obm", R"({"obm":1})");
  AddEntry("EXTRA/readme.md", "# read me");
  struct TCase {
    std::string Entry;
    TViewer Viewer;
    std::vector<std::string> Tree; // the JSON or XML tree, or the memo's single line
  };
  const std::vector<TCase> cases = {
      {EntryOf("notes.txt"), TViewer::Text, {"hello notes"}},
      {EntryOf("data.json"), TViewer::Json, {"JSON", "  object[1]", "    a: 1 (number)"}},
      {EntryOf("doc.xml"), TViewer::Xml, {"XML", "  doc", "    text"}},
      {EntryOf("talk.dlg"), TViewer::Xml, DialogueTree},
      {EntryOf("bag.iff"), TViewer::Xml, {"XML", "  inventory", "    "}},
      {EntryOf("skills.ssf"), TViewer::Xml, {"XML", "  skillsystem", "    "}},
      {EntryOf("code.pas"), TViewer::Text, {"begin end."}},
      {EntryOf("thing.prefab"), TViewer::Text, {"prefab text"}},
      {EntryOf("song.wav"), TViewer::Audio, {}},
      // A model file of no model asset leaves the model viewer empty; video files and unknown
      // extensions show as text.
      {"MODEL/{00000000-0000-0000-0000-000000000001}/model.obm", TViewer::Model, {}},
      {EntryOf("clip.mp4"), TViewer::Text, {"....ftyp"}},
      {"EXTRA/readme.md", TViewer::Text, {"# read me"}},
      // The descriptors are JSON files.
      {Assets.at("notes.txt")->GetArchivePath() + "/asset.json", TViewer::Json, {}},
  };
  for (const TCase& c : cases) {
    Frame.PreviewFile(c.Entry, AnsiLowerCase(ExtractFileExt(c.Entry)));
    EXPECT_EQ(Frame.VisibleViewer(), c.Viewer) << c.Entry;
    if (c.Viewer == TViewer::Audio)
      EXPECT_TRUE(Frame.AudioPlayer()->Channel()) << c.Entry; // playing
    else if (c.Viewer == TViewer::Model)
      EXPECT_FALSE(Frame.ModelViewer()->IsModelAvailable()) << c.Entry;
    else if (c.Viewer == TViewer::Json && c.Tree.empty())
      EXPECT_EQ(Frame.JsonViewer()->topLevelItem(0)->text(0), "JSON") << c.Entry;
    else if (c.Viewer == TViewer::Json)
      EXPECT_EQ(Texts(*Frame.JsonViewer()), c.Tree) << c.Entry;
    else if (c.Viewer == TViewer::Xml)
      EXPECT_EQ(Texts(*Frame.XMLViewer()), c.Tree) << c.Entry;
    else
      EXPECT_EQ(MemoText(), c.Tree.front()) << c.Entry;
  }
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

TEST_F(BrowserTest, TextureEntryAndTextureAssetShowTheSamePicture)
{
  Frame.PreviewFile(EntryOf("wood.png"), ".png");
  ASSERT_EQ(Frame.VisibleViewer(), TViewer::Image);
  const QImage fromEntry = Frame.ImageViewer()->Bitmap().Image();
  EXPECT_EQ(fromEntry.size(), QSize(8, 8));
  Frame.ImageViewer()->Bitmap().Assign(nullptr);
  // Bytes that are no picture fail the entry preview, which catches nothing; PreviewFile reports it:
  // the box shows the message, the log says where it failed.
  EXPECT_THROW(Frame.PreviewTextureFile(EntryOf("notes.txt"), ".png"), EBitmapLoadingFailed);
  const std::string undecodable =
      qvtest::MessageOf<Exception>([&] { Frame.PreviewTextureFile(EntryOf("notes.txt"), ".png"); });
  // The message names the package entry.
  EXPECT_EQ(undecodable, "Loading bitmap failed (" + EntryOf("notes.txt") +
                             "): the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture.");
  TLogCapture log;
  Frame.PreviewFile(EntryOf("notes.txt"), ".png");
  EXPECT_EQ(UI.Messages, std::vector<std::string>{undecodable});
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"TVaultrixFrame.PreviewFile: " + undecodable});

  Frame.PreviewAsset(Assets.at("wood.png"));
  ASSERT_EQ(Frame.VisibleViewer(), TViewer::Image);
  EXPECT_EQ(Frame.ImageViewer()->Bitmap().Image(), fromEntry);
  EXPECT_EQ(fromEntry.pixel(0, 0), 0xFFE02020u);
  EXPECT_EQ(fromEntry.pixel(7, 0), 0xFF2040E0u);
}

TEST_F(BrowserTest, AssetPreviewsByClass)
{
  struct TCase {
    std::string Name;
    TViewer Viewer;
    std::vector<std::string> Shown;
  };
  const std::vector<TCase> cases = {
      {"notes.txt", TViewer::Text, {"hello notes"}},
      // A JSON or XML misc asset shows as text from the package tree.
      {"data.json", TViewer::Text, {R"({"a":1})"}},
      {"doc.xml", TViewer::Text, {"<doc>text</doc>"}},
      {"talk.dlg", TViewer::Xml, DialogueTree},
      {"bag.iff", TViewer::Xml, {"XML", "  inventory", "    "}},
      {"skills.ssf", TViewer::Xml, {"XML", "  skillsystem", "    "}},
      {"code.pas", TViewer::Text, {"begin end."}},
      {"thing.prefab", TViewer::Text, {"prefab text"}},
  };
  for (const TCase& c : cases) {
    Frame.PreviewAsset(Assets.at(c.Name));
    EXPECT_EQ(Frame.VisibleViewer(), c.Viewer) << c.Name;
    if (c.Viewer == TViewer::Xml)
      EXPECT_EQ(Texts(*Frame.XMLViewer()), c.Shown) << c.Name;
    else
      EXPECT_EQ(MemoText(), c.Shown.front()) << c.Name;
    // The asset keeps its stream at the start.
    EXPECT_EQ(dynamic_cast<TQuelmarStreamAsset*>(Assets.at(c.Name))->Stream().Position(), 0) << c.Name;
  }
  // Video assets leave the panel as it was.
  Frame.PreviewAsset(Assets.at("clip.mp4"));
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(MemoText(), "prefab text");
  // A sound plays in the audio player, made for the first sound; the asset keeps its stream.
  EXPECT_EQ(Frame.AudioPlayer(), nullptr);
  Frame.PreviewAsset(Assets.at("song.wav"));
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Audio);
  ASSERT_NE(Frame.AudioPlayer(), nullptr);
  EXPECT_TRUE(Frame.AudioPlayer()->Channel());
  EXPECT_EQ(dynamic_cast<TQuelmarStreamAsset*>(Assets.at("song.wav"))->Stream().Position(), 0);
  // Another preview hides the player.
  Frame.PreviewAsset(Assets.at("notes.txt"));
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_FALSE(Frame.AudioPlayer()->isVisibleTo(&Frame));
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

TEST_F(BrowserTest, ClicksPreviewInAWaitFormOnlyItemsThatNameAFileOrAnAsset)
{
  const std::string notesId = Assets.at("notes.txt")->Id().ToString();
  // The roots, folders and groups open no wait form.
  Click(Frame.ArchiveTreeView(), "Archive");
  Click(Frame.ArchiveTreeView(), "MISC");
  Click(Frame.ArchiveTreeView(), notesId);
  Click(Frame.PackageTreeView(), "Package");
  Click(Frame.PackageTreeView(), "MISC");
  EXPECT_EQ(UI.WaitForms, 0);

  Click(Frame.ArchiveTreeView(), "doc.xml");
  EXPECT_EQ(UI.WaitForms, 1);
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Xml);
  Click(Frame.PackageTreeView(), "notes.txt [" + notesId + "]");
  EXPECT_EQ(UI.WaitForms, 2);
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(MemoText(), "hello notes");

  // An upper-case extension previews by its lower-cased form.
  AddEntry("EXTRA/PIC.PNG", PictureBytes(".png"));
  Frame.UpdateArchiveView(Package);
  Click(Frame.ArchiveTreeView(), "PIC.PNG");
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Image);
  EXPECT_EQ(Frame.ImageViewer()->Bitmap().Width(), 8);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();

  // Without a package nothing is previewed.
  Frame.ClearPackage();
  Frame.ArchiveTreeViewClick();
  Frame.PackageTreeViewClick();
  EXPECT_EQ(UI.WaitForms, 3);
}

TEST_F(BrowserTest, FailuresAreReportedAtTheirLevel)
{
  // An entry preview's failure reaches PreviewFile, which shows it.
  TStringStream probe;
  const std::string missing =
      qvtest::MessageOf<Exception>([&] { Package->GetArchive()->ReadToStream("MISC/none.txt", &probe); });
  ASSERT_FALSE(missing.empty());
  TLogCapture log;
  Frame.PreviewFile("MISC/none.txt", ".txt");
  // The box shows the message as the system words it; the log line says where it happened.
  EXPECT_EQ(UI.Messages, std::vector<std::string>{missing});
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"TVaultrixFrame.PreviewFile: " + missing});
  log.Clear();

  // An asset preview's failure goes to the debug log only.
  const std::string garbage = Temp.file("in/broken.png");
  WriteFile(garbage, "no picture");
  TQuelmarTextureAsset broken(nullptr);
  broken.ImportFromFile(garbage);
  const std::string decode = qvtest::MessageOf<Exception>([&] { broken.Bitmap(); });
  ASSERT_FALSE(decode.empty());
  Frame.PreviewAsset(&broken);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"TVaultrixFrame.PreviewImageAsset: " + decode});
  EXPECT_EQ(UI.Messages.size(), 1u);

  // A click previews in a wait form: what the preview has to say shows once the form has closed
  // (the scripted services check that no wait form is on screen behind a message).
  UI.Messages.clear();
  AddEntry("MISC/broken.xml", "<a><b></a>");
  Frame.UpdateArchiveView(Package);
  const int waitForms = UI.WaitForms;
  Click(Frame.ArchiveTreeView(), "broken.xml");
  EXPECT_EQ(UI.WaitForms, waitForms + 1);
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].rfind("Invalid XML data: ", 0), 0u) << UI.Messages[0];
  EXPECT_FALSE(TProgressForm::Working());
}

} // namespace

namespace {

TEST_F(BrowserTest, SelectingASoundStartsTheEngineAndShowsThePlayerWithThatSound)
{
  // The engine keeps time with the platform clock where it has no sound device: the test moves it.
  qvtest::TFakeClock clock;
  // Selecting every other asset and its file never starts the audio engine.
  for (const auto& [name, asset] : Assets) {
    if (name == "song.wav")
      continue;
    Click(Frame.PackageTreeView(), name + " [" + asset->Id().ToString() + "]");
    Click(Frame.ArchiveTreeView(), name);
  }
  EXPECT_EQ(UI.WaitForms, 2 * int(Assets.size() - 1));
  EXPECT_EQ(Frame.AudioPlayer(), nullptr);
  EXPECT_EQ(FMODLibraryHold(), nullptr);

  Click(Frame.PackageTreeView(), "song.wav [" + Assets.at("song.wav")->Id().ToString() + "]");
  EXPECT_NE(FMODLibraryHold(), nullptr);
  ASSERT_NE(Frame.AudioPlayer(), nullptr);
  TAudioPlayerFrame* player = Frame.AudioPlayer();
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Audio);
  EXPECT_TRUE(player->isVisibleTo(&Frame));
  ASSERT_TRUE(player->Channel());
  EXPECT_EQ(player->PositionMaximum(), 250); // the length of song.wav in milliseconds

  // The next sound plays in the same player, from its own asset and from its archive entry:
  // chosen once the last one has ended (its channel then refuses to be stopped), and chosen while
  // the last one still plays (a minute long, so it does).
  WriteFile(Temp.file("in/bell.wav"), WavBytes(60000));
  TQuelmarAsset* bell = Package->AddAssetFromFile(Temp.file("in/bell.wav"));
  ASSERT_NE(bell, nullptr);
  Frame.UpdateArchiveView(Package);
  Frame.UpdatePackageView(Package);
  clock.Advance(300);
  EXPECT_FALSE(player->Channel()->IsPlaying());
  Click(Frame.PackageTreeView(), "bell.wav [" + bell->Id().ToString() + "]");
  EXPECT_EQ(Frame.AudioPlayer(), player);
  EXPECT_EQ(player->PositionMaximum(), 60000);
  ASSERT_TRUE(player->Channel());
  EXPECT_TRUE(player->Channel()->IsPlaying());
  Click(Frame.ArchiveTreeView(), "song.wav");
  EXPECT_EQ(Frame.AudioPlayer(), player);
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Audio);
  EXPECT_EQ(player->PositionMaximum(), 250);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// Closing the package, or opening another, stops its sound and frees the player with its engine;
// the next sound makes a new player.
TEST_F(BrowserTest, ClosingOrChangingThePackageStopsItsSound)
{
  WriteFile(Temp.file("in/long.wav"), WavBytes(60000));
  TQuelmarAsset* song = Package->AddAssetFromFile(Temp.file("in/long.wav"));
  ASSERT_NE(song, nullptr);
  TQuelmarAssetsPackage* other = Manager->LoadPackageFromFile(Temp.file("other.zip"));
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "changed");
    Frame.SetPackage(Package);
    Frame.PreviewAsset(song);
    ASSERT_NE(Frame.AudioPlayer(), nullptr);
    std::shared_ptr<IQuelmarFMODChannel> channel = Frame.AudioPlayer()->Channel();
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->IsPlaying());
    if (close)
      Frame.ClearPackage();
    else
      Frame.OpenPackageObject(other);
    EXPECT_EQ(Frame.AudioPlayer(), nullptr);
    EXPECT_FALSE(channel->IsPlaying());
    EXPECT_NE(Frame.VisibleViewer(), TViewer::Audio);
    channel.reset();
    EXPECT_EQ(FMODLibraryHold(), nullptr) << "the engine is unloaded";
  }
  // Setting the package it has already keeps the sound playing.
  Frame.SetPackage(Package);
  Frame.PreviewAsset(song);
  TAudioPlayerFrame* player = Frame.AudioPlayer();
  Frame.SetPackage(Package);
  EXPECT_EQ(Frame.AudioPlayer(), player);
  EXPECT_TRUE(player->Channel()->IsPlaying());
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

TEST_F(BrowserTest, AMissingAudioEngineFailsOnlyTheSoundPreview)
{
  qvtest::TempDir empty;
  SetFMODLibraryFolder(empty.path().string());
  {
    TLogCapture log;
    Frame.PreviewFile(EntryOf("song.wav"), ".wav");
    ASSERT_EQ(UI.Messages.size(), 1u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"TVaultrixFrame.PreviewFile: " + UI.Messages[0]});
  }
  SetFMODLibraryFolder("");
  EXPECT_EQ(Frame.AudioPlayer(), nullptr);
  // The browser goes on, and the sound plays once the engine is found.
  Frame.PreviewFile(EntryOf("notes.txt"), ".txt");
  EXPECT_EQ(MemoText(), "hello notes");
  Frame.PreviewFile(EntryOf("song.wav"), ".wav");
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Audio);
  EXPECT_EQ(UI.Messages.size(), 1u);
}

// A sound asset that does not play shows why in the panel, as its file's preview in the archive tree
// does, and the log says where: bytes the engine does not know, or no engine at all. No box: an
// asset's preview reports to the log only. The asset keeps its stream at the start.
TEST_F(BrowserTest, ASoundAssetThatDoesNotPlayShowsWhyInThePanel)
{
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(Temp.file("in/noise.wav"), noise);
  TQuelmarAsset* asset = Package->AddAssetFromFile(Temp.file("in/noise.wav"));
  ASSERT_NE(asset, nullptr);
  qvtest::TempDir empty;
  const struct {
    const char* What;
    TQuelmarAsset* Sound;
    std::string Folder; // of the audio engine ("" where the program finds it)
    std::string Reason;
  } cases[] = {
      // First: the player, once made, keeps the engine it found.
      {"no audio engine", Assets.at("song.wav"), empty.path().string(), ""},
      {"bytes the engine does not know", asset, "", "Unsupported file or audio format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SetFMODLibraryFolder(c.Folder);
    std::string reason = c.Reason;
    if (reason.empty()) {
      // The engine's own words, as the archive tree's preview of the sound's file shows them.
      Frame.PreviewFile(EntryOf("song.wav"), ".wav");
      ASSERT_EQ(UI.Messages.size(), 1u);
      reason = UI.Messages[0];
      UI.Messages.clear();
    }
    TLogCapture log;
    Frame.PreviewAsset(Assets.at("notes.txt"));
    Frame.PreviewAsset(c.Sound);
    EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
    EXPECT_EQ(MemoText(), reason);
    EXPECT_EQ(Frame.TextViewer()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"TVaultrixFrame.PreviewAudioAsset: " + reason});
    EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
    EXPECT_EQ(dynamic_cast<TQuelmarStreamAsset*>(c.Sound)->Stream().Position(), 0);
  }
  SetFMODLibraryFolder("");
}

} // namespace

namespace {

// The panel follows the highlight that keys move, in both trees: once the highlight rests, without a
// wait form; a key held down over many items previews only the item it stops on.
class BrowserKeyboardTest : public BrowserTest {
protected:
  void SetUp() override
  {
    BrowserTest::SetUp();
    WriteFile(Temp.file("in/box.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Assets["box.obj"] = Package->AddAssetFromFile(Temp.file("in/box.obj"));
    ASSERT_NE(Assets["box.obj"], nullptr);
    Frame.SetPackage(Package);
    // The letters of a name typed belong together however slowly the test runs.
    QApplication::setKeyboardInputInterval(60000);
    Frame.resize(800, 600);
    Frame.show();
    QCoreApplication::processEvents(); // the trees take their size: a page key moves by it
  }

  void TearDown() override { QApplication::setKeyboardInputInterval(KeyboardInterval); }

  // One key in the tree, as the keyboard gives it.
  void Key(QTreeWidget* ATree, Qt::Key AKey) { QTest::keyClick(ATree, AKey); }
  // The highlight rests: the platform clock moves on by the rest and the timers that are due fire.
  void Rest()
  {
    Clock.Advance(TVaultrixFrame::HighlightRest);
    TTimer::ProcessTimers();
  }

  // The file name an item stands for: an archive entry's last part, or an asset's file; empty for a
  // root, a group or a folder.
  static std::string NameOf(const QTreeWidgetItem* AItem)
  {
    if (const auto* asset = dynamic_cast<const TQuelmarAsset*>(TVaultrixFrame::TagObject(AItem)))
      return ExtractFileName(asset->Filename());
    const std::string text = AItem->text(0).toStdString();
    return AItem->childCount() == 0 && text.find('.') != std::string::npos ? text : std::string();
  }

  // The panel shows what the tree highlights: the preview of its file or asset, or the empty text
  // view for anything else (a video asset included).
  void ExpectPreviewOfHighlight(QTreeWidget* ATree)
  {
    const QTreeWidgetItem* item = ATree->currentItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isSelected());
    const std::string name = NameOf(item);
    const bool asset = dynamic_cast<const TQuelmarAsset*>(TVaultrixFrame::TagObject(item)) != nullptr;
    SCOPED_TRACE(item->text(0).toStdString());
    const std::string ext = ExtractFileExt(name);
    if (ext == ".png") {
      EXPECT_EQ(Frame.VisibleViewer(), TViewer::Image);
      EXPECT_EQ(Frame.ImageViewer()->Bitmap().Width(), 8);
    } else if (ext == ".wav") {
      ASSERT_EQ(Frame.VisibleViewer(), TViewer::Audio);
      EXPECT_EQ(Frame.AudioPlayer()->PositionMaximum(), 250);
    } else if (ext == ".obj" || ext == ".obm") {
      ASSERT_EQ(Frame.VisibleViewer(), TViewer::Model);
      EXPECT_TRUE(Frame.ModelViewer()->IsModelAvailable());
    } else if (ext == ".dlg" || ext == ".iff" || ext == ".ssf" || (ext == ".xml" && !asset)) {
      EXPECT_EQ(Frame.VisibleViewer(), TViewer::Xml);
      EXPECT_EQ(Texts(*Frame.XMLViewer()).front(), "XML");
    } else if (ext == ".json" && !asset) {
      EXPECT_EQ(Frame.VisibleViewer(), TViewer::Json);
      EXPECT_EQ(Texts(*Frame.JsonViewer()).front(), "JSON");
    } else if (name.empty() || (ext == ".mp4" && asset)) {
      EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
      EXPECT_EQ(MemoText(), "");
    } else {
      EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
      EXPECT_NE(MemoText(), "");
    }
  }

  // The engine follows the platform clock too; it outlives the frame's sounds.
  qvtest::TFakeClock Clock;
  const int KeyboardInterval = QApplication::keyboardInputInterval();
};

TEST_F(BrowserKeyboardTest, EveryKeyThatMovesTheHighlightPreviewsWhereItRests)
{
  struct TStep {
    Qt::Key Key;
    const char* Typed; // a name typed instead of a key
  };
  const std::vector<TStep> steps = {
      {Qt::Key_Home, nullptr}, {Qt::Key_Down, nullptr}, {Qt::Key_End, nullptr},      {Qt::Key_Up, nullptr},
      {Qt::Key_Up, nullptr},   {Qt::Key_PageUp, nullptr}, {Qt::Key_PageDown, nullptr}, {Qt::Key_Home, nullptr},
      {Qt::Key_unknown, "talk"}, {Qt::Key_Up, nullptr},    {Qt::Key_unknown, "song"},  {Qt::Key_unknown, "box"},
      {Qt::Key_unknown, "wood"}, {Qt::Key_Up, nullptr},    {Qt::Key_Up, nullptr}};
  for (QTreeWidget* tree : {Frame.ArchiveTreeView(), Frame.PackageTreeView()}) {
    SCOPED_TRACE(tree == Frame.ArchiveTreeView() ? "archive tree" : "package tree");
    Frame.TabControl()->setCurrentWidget(tree);
    tree->setFocus();
    const bool assets = tree == Frame.PackageTreeView();
    Click(tree, assets ? "notes.txt [" + Assets.at("notes.txt")->Id().ToString() + "]" : "notes.txt");
    ExpectPreviewOfHighlight(tree);
    const int waitForms = UI.WaitForms;
    QTreeWidgetItem* before = tree->currentItem();
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Typed ? step.Typed : QKeySequence(step.Key).toString().toStdString());
      if (step.Typed) {
        tree->keyboardSearch({}); // what was typed before is forgotten, as after a pause
        QTest::keyClicks(tree, step.Typed);
      } else {
        Key(tree, step.Key);
      }
      ASSERT_NE(tree->currentItem(), before) << "the key moves the highlight";
      before = tree->currentItem();
      EXPECT_TRUE(Frame.HighlightPending());
      Rest();
      EXPECT_FALSE(Frame.HighlightPending());
      ExpectPreviewOfHighlight(tree);
    }
    EXPECT_EQ(UI.WaitForms, waitForms) << "the keyboard's previews open no wait form";
  }
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// Passing over items previews none of them: a model or a sound the highlight only passes is never
// loaded. A click, or the other tree coming to the front, drops what waits.
TEST_F(BrowserKeyboardTest, AHeldKeyPreviewsOnlyWhereItStops)
{
  QTreeWidget* tree = Frame.PackageTreeView();
  Frame.TabControl()->setCurrentWidget(tree);
  Click(tree, "Package");
  ASSERT_EQ(Frame.VisibleViewer(), TViewer::Text);
  // Down through every item to the last: each key starts the rest anew.
  int moves = 0;
  for (;;) {
    const QTreeWidgetItem* last = tree->currentItem();
    Key(tree, Qt::Key_Down);
    if (tree->currentItem() == last)
      break;
    ++moves;
    Clock.Advance(TVaultrixFrame::HighlightRest - 1);
    TTimer::ProcessTimers();
  }
  ASSERT_GT(moves, int(Assets.size()));
  EXPECT_EQ(Frame.ModelViewer(), nullptr) << "no model was loaded on the way";
  EXPECT_EQ(Frame.AudioPlayer(), nullptr) << "no sound was loaded on the way";
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  Rest();
  ExpectPreviewOfHighlight(tree);

  // A model the highlight leaves before it rests is not loaded.
  Click(tree, "box.obj [" + Assets.at("box.obj")->Id().ToString() + "]");
  ASSERT_TRUE(Frame.ModelViewer()->IsModelAvailable());
  Key(tree, Qt::Key_Home); // the root: nothing to preview, and the model goes
  Rest();
  EXPECT_FALSE(Frame.ModelViewer()->IsModelAvailable());
  tree->keyboardSearch({});
  QTest::keyClicks(tree, "box");
  Key(tree, Qt::Key_Up);
  Rest();
  EXPECT_FALSE(Frame.ModelViewer()->IsModelAvailable());
  ExpectPreviewOfHighlight(tree);

  // A click previews its item at once; what the keys left waiting is dropped.
  Key(tree, Qt::Key_Home);
  EXPECT_TRUE(Frame.HighlightPending());
  Click(tree, "notes.txt [" + Assets.at("notes.txt")->Id().ToString() + "]");
  EXPECT_FALSE(Frame.HighlightPending());
  Rest();
  EXPECT_EQ(MemoText(), "hello notes");
  // So does the other tree coming to the front, which shows its own highlight.
  Key(tree, Qt::Key_Home);
  Frame.TabControl()->setCurrentWidget(Frame.ArchiveTreeView());
  EXPECT_FALSE(Frame.HighlightPending());
  Rest();
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(MemoText(), "");
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();
}

// An entry the package cannot read (compressed by bzip2, encrypted): the highlight that rests on it,
// or the tree brought to the front while it highlights it, shows why in the panel's text view, with
// no box, so that the arrow keys walk past it without stopping. Return or a click, which ask for the
// preview, show it in a box.
TEST_F(BrowserKeyboardTest, AnEntryThePackageCannotReadShowsWhyInThePanelWithoutABox)
{
  const std::string path = Temp.file("unreadable.zip");
  std::map<std::string, std::string> entries; // file name -> its data entry
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    for (const std::string name : {"blue.png", "green.png", "red.png"}) {
      WriteFile(Temp.file("in/" + name), PictureBytes(".png"));
      entries[name] = package->AddAssetFromFile(Temp.file("in/" + name))->GetArchivePath() + "/" + name;
    }
  }
  std::string zip = ReadFile(path);
  pkgtest::RestampZipEntry(zip, entries["green.png"], 0, 12); // bzip2
  pkgtest::RestampZipEntry(zip, entries["red.png"], 1, 8);    // encrypted
  WriteFile(path, zip);
  Frame.SetPackage(Manager->LoadPackageFromFile(path));
  const std::vector<std::pair<std::string, std::string>> why = {
      {"green.png", "Zip entry \"" + entries["green.png"] + "\" uses compression method 12, which is not supported"},
      {"red.png", "Zip entry \"" + entries["red.png"] + "\" is encrypted, which is not supported"}};

  QTreeWidget* tree = Frame.ArchiveTreeView();
  Frame.TabControl()->setCurrentWidget(tree);
  tree->setFocus();
  Click(tree, "blue.png");
  ASSERT_EQ(Frame.VisibleViewer(), TViewer::Image);
  const int waitForms = UI.WaitForms;
  TLogCapture log;
  for (const auto& [name, message] : why) {
    SCOPED_TRACE(name);
    tree->keyboardSearch({});
    QTest::keyClicks(tree, QString::fromStdString(name.substr(0, 3)));
    ASSERT_EQ(tree->currentItem()->text(0).toStdString(), name);
    Rest();
    EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
    EXPECT_EQ(MemoText(), message);
    EXPECT_EQ(Frame.TextViewer()->lineWrapMode(), QPlainTextEdit::WidgetWidth) << "read without scrolling";
    // Away by the arrow keys and back: each rest on it shows it again, never in a box.
    Key(tree, Qt::Key_Up);
    Rest();
    EXPECT_EQ(Frame.VisibleViewer(), TViewer::Json); // its asset's descriptor
    Key(tree, Qt::Key_Down);
    Rest();
    EXPECT_EQ(MemoText(), message);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TVaultrixFrame.PreviewFile: " + message), 2);
  }
  EXPECT_EQ(UI.WaitForms, waitForms) << "the keyboard's previews open no wait form";
  // A file's text after it shows its lines unwrapped, as ever.
  Frame.PreviewScriptFile(entries["blue.png"].substr(0, entries["blue.png"].rfind('/')) + "/asset.json", ".pas");
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(Frame.TextViewer()->lineWrapMode(), QPlainTextEdit::NoWrap);
  // The tree brought to the front again, still highlighting the encrypted entry.
  Frame.TabControl()->setCurrentWidget(Frame.PackageTreeView());
  Frame.TabControl()->setCurrentWidget(tree);
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(MemoText(), why[1].second);
  EXPECT_TRUE(UI.Messages.empty()) << UI.Messages.front();

  // Asked for, the preview says it in a box: Return (its shortcut, as the offscreen platform has no
  // active window to give the key to), then a click.
  const QList<QShortcut*> shortcuts = tree->findChildren<QShortcut*>();
  const auto returnKey = std::find_if(shortcuts.begin(), shortcuts.end(), [](const QShortcut* AShortcut) {
    return AShortcut->key() == QKeySequence(Qt::Key_Return);
  });
  ASSERT_NE(returnKey, shortcuts.end());
  emit (*returnKey)->activated();
  EXPECT_EQ(UI.Messages, std::vector<std::string>{why[1].second});
  Click(tree, "green.png");
  EXPECT_EQ(UI.Messages, (std::vector<std::string>{why[1].second, why[0].second}));
}

// The frame's own changes of the highlight (a rebuild, a change of package) preview nothing anew.
TEST_F(BrowserKeyboardTest, RebuildsAndPackageChangesLeaveThePreviewAsItIs)
{
  QTreeWidget* tree = Frame.PackageTreeView();
  Frame.TabControl()->setCurrentWidget(tree);
  Click(tree, "notes.txt [" + Assets.at("notes.txt")->Id().ToString() + "]");
  Frame.UpdatePackageView(Package);
  Frame.SetPackage(Package);
  EXPECT_FALSE(Frame.HighlightPending());
  Key(tree, Qt::Key_Up);
  Frame.ClearPackage();
  EXPECT_FALSE(Frame.HighlightPending());
  Rest();
  EXPECT_EQ(Frame.VisibleViewer(), TViewer::Text);
  EXPECT_EQ(MemoText(), "");
}

} // namespace
