#include "app/Quelmar.UI.VaultrixFrame.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/ImageViewer.h"
#include "app/OutlineView.h"
#include "app/Quelmar.UI.JSONViewer.h"
#include "app/Quelmar.UI.ModelViewer.h"
#include "app/Quelmar.UI.Utils.h"
#include "app/Quelmar.UI.XMLViewer.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "app/VaultrixIcons.h"
#include "lib/audio/Quelmar.UI.AudioPlayer.h"
#include "platform/Log.h"
#include "platform/ProcessMemory.h"
#include "platform/QtChildren.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Timers.h"
#include "platform/Zip.h"

namespace {

// What the tree items carry beside their text.
constexpr int TagStringRole = Qt::UserRole;      // archive items: the entry path, '/' between parts
constexpr int TagObjectRole = Qt::UserRole + 1;  // package items: the group or asset
constexpr int ImageIndexRole = Qt::UserRole + 2; // the picture's index in the icon list
constexpr int EntryNameRole = Qt::UserRole + 3;  // archive items that end an entry: its stored name

// A wait form's text: what happens, an empty line, and what it happens to.
std::string WaitText(std::string_view AText, const std::string& ASubject)
{
  return std::string(AText) + "\r\n\r\n" + ASubject;
}

// What a package's load has to tell: a rollback record set aside, then what the package left out,
// one line each: the asset's file name and archive path (or the group folder) and why; empty when
// everything loaded.
std::string LoadFailuresText(const TQuelmarAssetsPackage& APackage)
{
  if (APackage.LoadFailures().empty())
    return APackage.RecoveryNotice();
  std::string text = APackage.RecoveryNotice().empty() ? std::string() : APackage.RecoveryNotice() + "\r\n\r\n";
  text += "Parts of the package could not be read. They are left out, and kept unchanged in the "
          "package file:";
  for (const TQuelmarLoadFailure& failure : APackage.LoadFailures())
    text += "\r\n" + (failure.Name.empty() ? failure.Path : failure.Name + " (" + failure.Path + ")") + ": " +
            failure.Message;
  return text;
}

// Bytes as text (UTF-8; what is no UTF-8 shows as replacement characters).
QString TextOf(TCustomMemoryStream& AStream)
{
  return QString::fromUtf8(reinterpret_cast<const char*>(AStream.Memory()), qsizetype(AStream.Size()));
}

// The picture of an asset's item, by its class, tested in this order.
int AssetImageIndex(const TQuelmarAsset& AAsset)
{
  static const std::pair<const TQuelmarAssetMetaClass& (*)(), int> images[] = {
      {&TQuelmarTextureAsset::StaticClass, iiTexture},     {&TQuelmarModelAsset::StaticClass, iiModel},
      {&TQuelmarAudioAsset::StaticClass, iiAudio},         {&TQuelmarVideoAsset::StaticClass, iiVideo},
      {&TQuelmarMiscAsset::StaticClass, iiMisc},           {&TQuelmarDialogueAsset::StaticClass, iiDialogue},
      {&TQuelmarInventoryAsset::StaticClass, iiInventory}, {&TQuelmarScriptAsset::StaticClass, iiScript},
      {&TQuelmarPrefabAsset::StaticClass, iiPrefab},
  };
  for (const auto& [assetClass, image] : images)
    if (assetClass().IsInstance(&AAsset))
      return image;
  return iiMisc;
}

// Marks a scope in which the frame sets the trees' highlights itself: no preview follows them.
class TSettingHighlights {
public:
  explicit TSettingHighlights(int& ACount) : FCount(ACount) { ++FCount; }
  ~TSettingHighlights() { --FCount; }
  TSettingHighlights(const TSettingHighlights&) = delete;
  TSettingHighlights& operator=(const TSettingHighlights&) = delete;

private:
  int& FCount;
};

} // namespace

// =============================================================================================
// TVaultrixFrame: layout and the package

TVaultrixFrame::TVaultrixFrame(TUIServices& AUI, QWidget* AParent) : QWidget(AParent), FUI(AUI)
{
  resize(640, 480);
  const auto& icons = VaultrixIcons();
  for (size_t i = 0; i < icons.size(); ++i) {
    TBitmap bitmap;
    QuelmarUI::LoadBitmapFromHexString(&bitmap, icons[i].Hex);
    FIconList[i] = QIcon(QPixmap::fromImage(bitmap.Image()));
  }

  auto* layout = NewChild<QHBoxLayout>(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FSplitter1 = NewChild<QSplitter>(Qt::Horizontal, this);
  FSplitter1->setChildrenCollapsible(false);
  FSplitter1->setHandleWidth(6);
  layout->addWidget(FSplitter1);

  FTabControl = NewChild<QTabWidget>(FSplitter1);
  FTabControl->setMinimumWidth(20);
  const auto makeTree = [this](const QString& ATab) {
    auto* tree = NewChild<QTreeWidget>(FTabControl);
    SetUpOutlineView(*tree);
    tree->setIconSize(QSize(20, 20));
    FTabControl->addTab(tree, ATab);
    return tree;
  };
  FArchiveTreeView = makeTree(QStringLiteral("ArchiveView"));
  FPackageTreeView = makeTree(QStringLiteral("PackageView"));
  FTabControl->setCurrentIndex(0);

  FPreviewPanel = NewChild<QStackedWidget>(FSplitter1);
  FImageViewer = NewChild<TImageViewer>(FPreviewPanel);
  FTextViewer = NewChild<QPlainTextEdit>(FPreviewPanel);
  FTextViewer->setReadOnly(true);
  FTextViewer->setLineWrapMode(QPlainTextEdit::NoWrap);
  FTextViewer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FJsonViewer = NewChild<TJSONViewerFrame>(FUI, FPreviewPanel);
  FXMLViewer = NewChild<TXMLViewerFrame>(FUI, FPreviewPanel);
  for (QWidget* viewer : std::initializer_list<QWidget*>{FImageViewer, FTextViewer, FJsonViewer, FXMLViewer})
    FPreviewPanel->addWidget(viewer);
  FPreviewPanel->setCurrentWidget(FTextViewer);

  FSplitter1->setStretchFactor(0, 0);
  FSplitter1->setStretchFactor(1, 1);
  FSplitter1->setSizes({449, 575});

  FSaveDialog.Id = "package";
  FSaveDialog.Title = "Please choose a destination for this package ...";
  FSaveDialog.Filter = "Quelmar3D Package (*.zip)|*.zip";
  FSaveDialog.DefaultExt = ".zip";
  FSaveDialog.FileName = "package.zip";

  // A click previews the item; so do Return and Enter on the selected one.
  ConnectGuarded(FUI, FArchiveTreeView, &QTreeWidget::itemClicked, this,
                 [this](QTreeWidgetItem*, int) { ArchiveTreeViewClick(); });
  ConnectGuarded(FUI, FPackageTreeView, &QTreeWidget::itemClicked, this,
                 [this](QTreeWidgetItem*, int) { PackageTreeViewClick(); });
  // The preview follows the tree in front.
  ConnectGuarded(FUI, FTabControl, &QTabWidget::currentChanged, this, [this](int) { TabControlChange(); });
  // The highlight is the current item while it shows selected: either may change alone (a
  // Ctrl+click deselects the current item).
  FHighlightRest = std::make_unique<TTimer>();
  FHighlightRest->SetEnabled(false);
  FHighlightRest->SetInterval(HighlightRest);
  FHighlightRest->SetOnTimer([this] { RunGuarded(FUI, [this] { HighlightRested(); }); });
  for (QTreeWidget* tree : {FArchiveTreeView, FPackageTreeView}) {
    ConnectGuarded(FUI, tree, &QTreeWidget::currentItemChanged, this,
                   [this, tree](QTreeWidgetItem*, QTreeWidgetItem*) { HighlightMoved(tree); });
    ConnectGuarded(FUI, tree, &QTreeWidget::itemSelectionChanged, this, [this, tree] { HighlightMoved(tree); });
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
      auto* shortcut = NewChild<QShortcut>(QKeySequence(key), tree);
      shortcut->setContext(Qt::WidgetShortcut);
      ConnectGuarded(FUI, shortcut, &QShortcut::activated, this, [this, tree] {
        DropPendingHighlight();
        PreviewSelectedItem(*tree);
      });
    }
  }
}

void TVaultrixFrame::showEvent(QShowEvent* AEvent)
{
  QWidget::showEvent(AEvent);
  // The frame has its width in the window only now: the trees take their share of it.
  if (FTreesPlaced || width() <= 0)
    return;
  FTreesPlaced = true;
  const int trees = std::clamp(int(width() * TreeShare), MinTreeWidth, MaxTreeWidth);
  FSplitter1->setSizes({trees, std::max(width() - trees - FSplitter1->handleWidth(), 1)});
}

TVaultrixFrame::~TVaultrixFrame()
{
  // The trees go after the frame's members, the rest's timer among them: what they signal while
  // they go reaches nothing of it.
  for (QTreeWidget* tree : {FArchiveTreeView, FPackageTreeView})
    QObject::disconnect(tree, nullptr, this, nullptr);
  ReleaseModel();
  UnhookPackage(FPackage);
  FPackage = nullptr;
  FManager = nullptr;
}

TQuelmarAssetsPackage* TVaultrixFrame::GetPackage() { return FPackage; }

void TVaultrixFrame::SetPackage(TQuelmarAssetsPackage* Value)
{
  FManager = Value ? Value->GetManager() : nullptr;
  MakeCurrent(Value);
  UpdateArchiveView(FPackage);
  UpdatePackageView(FPackage);
}

void TVaultrixFrame::MakeCurrent(TQuelmarAssetsPackage* AValue)
{
  // What the viewers show, and what the trees highlight, belongs to the package that goes.
  if (AValue != FPackage) {
    ClearPreviews();
    ForgetHighlights();
  }
  UnhookPackage(FPackage);
  FPackage = AValue;
  HookPackage(FPackage);
  emit PackageChanged();
}

void TVaultrixFrame::OpenPackageObject(TQuelmarAssetsPackage* APackage)
{
  ClearPackage();
  if (APackage && !APackage->HasArchive())
    APackage->Refresh();
  SetPackage(APackage);
}

void TVaultrixFrame::ClearPackage() { SetPackage(nullptr); }

void TVaultrixFrame::ForgetHighlights()
{
  const TSettingHighlights setting(FSettingHighlights);
  for (QTreeWidget* tree : {FArchiveTreeView, FPackageTreeView}) {
    tree->clearSelection();
    tree->setCurrentItem(nullptr);
    // Nor does either keep the place it was scrolled to: the trees built next show from the top
    // left, their roots in sight.
    tree->verticalScrollBar()->setValue(0);
    tree->horizontalScrollBar()->setValue(0);
  }
  DropPendingHighlight();
}

void TVaultrixFrame::ClearPreviews()
{
  ReleaseModel();
  ReleaseAudio();
  FImageViewer->Bitmap().Assign(nullptr);
  FTextViewer->clear();
  FJsonViewer->SetText({});
  FXMLViewer->SetText({});
  // The panel as it starts: the empty text view.
  FPreviewPanel->setCurrentWidget(FTextViewer);
}

void TVaultrixFrame::ReleaseModel()
{
  if (FModelViewer)
    FModelViewer->Clear();
}

void TVaultrixFrame::ReleaseAudio()
{
  if (!FAudioPlayer)
    return;
  std::unique_ptr<TAudioPlayerFrame> player(std::exchange(FAudioPlayer, nullptr));
  player->DoStopClick();
  if (FPreviewPanel->currentWidget() == player.get())
    FPreviewPanel->setCurrentWidget(FTextViewer);
  FPreviewPanel->removeWidget(player.get());
  // Its channel, sound and engine go with it.
}

void TVaultrixFrame::HookPackage(TQuelmarAssetsPackage* APackage)
{
  if (!APackage)
    return;
  APackage->OnModifyBefore = [this](TQuelmarAssetsPackage* ASender, TQuelmarPackageEvent AEvent, TObject* AItem) {
    DoPackageModifyBefore(ASender, AEvent, AItem);
  };
  APackage->OnModifyAfter = [this](TQuelmarAssetsPackage* ASender, TQuelmarPackageEvent AEvent, TObject* AItem) {
    DoPackageModifyAfter(ASender, AEvent, AItem);
  };
}

void TVaultrixFrame::UnhookPackage(TQuelmarAssetsPackage* APackage)
{
  if (!APackage)
    return;
  APackage->OnModifyBefore = nullptr;
  APackage->OnModifyAfter = nullptr;
}

// The load options are not asked for here, at the package's announcement of a new asset: by then the
// import has begun, the announcement does not say which file comes, and a cancel could not undo
// what was started. InsertFile asks before it imports.
void TVaultrixFrame::DoPackageModifyBefore(TQuelmarAssetsPackage*, TQuelmarPackageEvent, TObject*) {}

void TVaultrixFrame::DoPackageModifyAfter(TQuelmarAssetsPackage*, TQuelmarPackageEvent, TObject*) {}

bool TVaultrixFrame::AskLoadOptions(const std::string& AFilename)
{
  if (!FPackage || FPackage->UserLoadOptionsActive())
    return true;
  // Only models and pictures follow the options (what a model brings along; the texture limit).
  const TQuelmarAssetClass assetClass =
      TQuelmarAssetMetaClass::GetSupportedAssetClass(AnsiLowerCase(ExtractFileExt(AFilename)));
  if (assetClass != &TQuelmarModelAsset::StaticClass() && assetClass != &TQuelmarTextureAsset::StaticClass())
    return true;
  std::optional<TQuelmarLoadOptions> chosen =
      FUI.EditLoadOptions(FPackage->GetLoadOptions(AFilename, "", nullptr));
  if (!chosen)
    return false;
  // The package keeps them for every later load, each of which names its own file: the file of
  // this import is not kept with them.
  chosen->FileInfo.PathOrUID.clear();
  chosen->FileInfo.Ext.clear();
  FPackage->SetUserLoadOptions(*chosen);
  return true;
}

std::string TVaultrixFrame::ShowLoadedPackage()
{
  UpdateArchiveView(FPackage);
  UpdatePackageView(FPackage);
  return LoadFailuresText(*FPackage);
}

TQuelmarAssetsPackage* TVaultrixFrame::LoadPackageFromFile(const std::string& AFilename)
{
  if (!FManager)
    throw Exception("failed to set package - manager not assigned");
  // A file that fails to load leaves the manager as it was.
  return FManager->LoadPackageFromFile(AFilename);
}

std::string TVaultrixFrame::RunSaveDialog()
{
  std::string chosen = FUI.SaveFile(FSaveDialog);
  if (!chosen.empty())
    FSaveDialog.FileName = chosen;
  return chosen;
}

void TVaultrixFrame::InsertFile(const std::string& AFilename)
{
  try {
    if (!FPackage) {
      if (!FUI.Confirm("No package loaded yet! Would you like to create a new package?"))
        return;
      const std::string name = RunSaveDialog();
      if (!name.empty())
        TProgressForm::Open(
            FUI, WaitText("Creating new package. Please wait ...", name),
            [this, name](TProgressForm*) {
              MakeCurrent(LoadPackageFromFile(name));
              FPackage->Initialize();
            },
            this);
    }
    if (!FPackage)
      return;
    // The package would hand back the asset it holds under that name and import nothing: say so
    // rather than seem to import. This is the import's one search for the name.
    if (const TQuelmarAsset* existing = FPackage->FindAsset(AFilename)) {
      FUI.ShowMessage(
          Format("Failed to import file - the package already holds an asset named \"%s\".", existing->Filename()));
      return;
    }
    TQuelmarAssetsGroup* group = FPackage->GetGroupByExtension(AnsiLowerCase(ExtractFileExt(AFilename)));
    // A name whose asset the package's load left out is taken as well: refused before the user is
    // asked anything, as a name the package shows is.
    if (group)
      group->RefuseLeftOutName(AFilename);
    if (!AskLoadOptions(AFilename))
      return;
    RunPackageChange(WaitText("Loading asset from file. Please wait ...", AFilename), "<ERROR> InsertFile: ",
                     [this, AFilename, group] {
                       TQuelmarAsset* asset = nullptr;
                       try {
                         // The name was searched for above: the group imports without searching again.
                         asset = group ? group->ImportAssetFromFile(AFilename) : FPackage->AddAssetFromFile(AFilename);
                       } catch (const EZipArchiveChanged&) {
                         throw; // the package's refusal, which offers to reopen it
                       } catch (const std::exception& e) {
                         // A reader words what is wrong inside the file and most leave the file
                         // unnamed: the box says which one was refused.
                         throw Exception(ImportRefusalText(AFilename, ExceptionMessage(e)));
                       }
                       AddImportedAsset(asset);
                     });
  } catch (const std::exception& e) {
    ReportFailure(FUI, "<ERROR> InsertFile: ", e);
  }
}

namespace {

// A byte that may continue a file name's word: a letter or digit (UTF-8's multi-byte letters
// included), '_' or '-'.
bool IsFileNameWordByte(char AByte)
{
  const auto byte = static_cast<unsigned char>(AByte);
  return std::isalnum(byte) || byte >= 0x80 || byte == '_' || byte == '-';
}

} // namespace

bool TVaultrixFrame::MessageNamesFile(std::string_view AMessage, std::string_view AFilename)
{
  const std::string name = ExtractFileName(AFilename);
  if (name.empty())
    return false;
  for (size_t at = AMessage.find(name); at != std::string_view::npos; at = AMessage.find(name, at + 1)) {
    const size_t end = at + name.size();
    // Not inside a longer name: "a.obj" is not named by "data.obj", nor "box.obj" by "box.obj.bak";
    // a full stop that ends the sentence is no part of it.
    const bool startsWord = at == 0 || (!IsFileNameWordByte(AMessage[at - 1]) && AMessage[at - 1] != '.');
    const bool endsWord =
        end == AMessage.size() ||
        (!IsFileNameWordByte(AMessage[end]) &&
         (AMessage[end] != '.' || end + 1 == AMessage.size() || !IsFileNameWordByte(AMessage[end + 1])));
    if (startsWord && endsWord)
      return true;
  }
  return false;
}

std::string TVaultrixFrame::ImportRefusalText(const std::string& AFilename, const std::string& AMessage)
{
  if (MessageNamesFile(AMessage, AFilename))
    return AMessage;
  return "Failed to import file \"" + AFilename + "\": " + AMessage;
}

void TVaultrixFrame::RunPackageChange(const std::string& AWaitText, std::string_view ALogContext,
                                      const std::function<void()>& AChange)
{
  std::string refused;
  TProgressForm::Open(
      FUI, AWaitText,
      [&](TProgressForm*) {
        try {
          AChange();
        } catch (const EZipArchiveChanged& e) {
          // What the package holds is older than its file: nothing was written, and a change
          // written from it could drop what the other program wrote. The user is asked once the
          // wait form is gone.
          Log::d(std::string(ALogContext) + e.Message());
          refused = e.Message();
        }
      },
      this);
  if (!refused.empty() &&
      FUI.Confirm(refused + ".\r\n\r\nReopen the package now? It then holds what the other program wrote; what "
                            "was refused here is not in it."))
    ReopenPackage();
}

void TVaultrixFrame::ReopenPackage()
{
  if (!FPackage || FPackage->Filename().empty())
    return;
  const std::string path = TQuelmarAssetsPackage::ExpandPath(FPackage->Filename());
  std::string failures;
  TProgressForm::Open(
      FUI, WaitText("Loading package. Please wait ...", path),
      [this, &path, &failures](TProgressForm*) {
        // The viewers let go of the package's models and sounds, which the load frees, and show
        // nothing of what it held before; the trees show the package as it then stands, also when
        // the load fails midway, and highlight nothing of what it held.
        ClearPreviews();
        ForgetHighlights();
        try {
          FPackage->LoadFromFile(path);
        } catch (...) {
          UpdatePackageView(FPackage);
          throw;
        }
        failures = ShowLoadedPackage();
      },
      this);
  if (!failures.empty())
    FUI.ShowMessage(failures);
}

// =============================================================================================
// The trees

QTreeWidgetItem* TVaultrixFrame::NewItem(QTreeWidgetItem* AParent, const QString& AText, int AImage) const
{
  QTreeWidgetItem* item = NewChild<QTreeWidgetItem>(AParent);
  item->setText(0, AText);
  item->setIcon(0, FIconList[size_t(AImage)]);
  item->setData(0, ImageIndexRole, AImage);
  return item;
}

std::unique_ptr<QTreeWidgetItem> TVaultrixFrame::NewRootItem(const QString& AText) const
{
  // Built apart from the tree, which takes the whole finished tree at once.
  auto root = std::make_unique<QTreeWidgetItem>(QStringList{AText});
  root->setIcon(0, FIconList[iiArchive]);
  root->setData(0, ImageIndexRole, int(iiArchive));
  return root;
}

QTreeWidgetItem* TVaultrixFrame::HighlightedItem(const QTreeWidget& ATree)
{
  QTreeWidgetItem* item = ATree.currentItem();
  return item && item->isSelected() ? item : nullptr;
}

void TVaultrixFrame::HighlightAgain(QTreeWidget& ATree, QTreeWidgetItem* AItem, bool AHad)
{
  if (AItem)
    ATree.setCurrentItem(AItem); // and shown, where the rebuilt tree scrolled away from it
  else if (AHad && FTabControl->currentWidget() == &ATree)
    ClearPreviews();
}

void TVaultrixFrame::UpdateArchiveView(TQuelmarAssetsPackage* APackage)
{
  const TSettingHighlights setting(FSettingHighlights);
  // The item highlighted now is found again by its path in the tree rebuilt for the same package
  // (a change of package forgets it first).
  const QTreeWidgetItem* before = HighlightedItem(*FArchiveTreeView);
  const bool keep = before && APackage == FPackage;
  const std::string highlighted = keep ? TagString(before) : std::string(); // "" for the root
  FArchiveItems.clear();
  FArchiveTreeView->clear();
  if (!APackage) {
    HighlightAgain(*FArchiveTreeView, nullptr, before);
    return;
  }
  std::unique_ptr<QTreeWidgetItem> root = NewRootItem(QStringLiteral("Archive"));
  root->setData(0, TagStringRole, QString());

  const std::vector<std::string> names = APackage->GetArchive()->GetFileNames();
  FArchiveItems.reserve(names.size() * 2);
  for (const std::string& name : names)
    AddArchiveEntry(root.get(), name);
  QTreeWidgetItem* rootItem = root.release();
  FArchiveTreeView->addTopLevelItem(rootItem);
  FArchiveTreeView->expandAll();
  QTreeWidgetItem* again = keep && highlighted.empty() ? rootItem : nullptr;
  if (const auto found = FArchiveItems.find(highlighted); keep && found != FArchiveItems.end())
    again = found->second;
  HighlightAgain(*FArchiveTreeView, again, before);
}

void TVaultrixFrame::AddArchiveEntry(QTreeWidgetItem* ARoot, const std::string& AName)
{
  if (AName.empty())
    return;
  // Parts end at every '/' and '\'; tag strings join them with '/', so with the delimiters made
  // '/' each tag is a prefix of the path.
  std::string path(AName);
  std::replace(path.begin(), path.end(), '\\', '/');
  QTreeWidgetItem* parent = ARoot;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    const bool last = end == std::string::npos || end + 1 == path.size(); // a final '/' names a folder
    if (end == std::string::npos)
      end = path.size();
    const std::string_view tag = std::string_view(path).substr(0, end);
    auto found = FArchiveItems.find(tag);
    if (found == FArchiveItems.end()) {
      QTreeWidgetItem* item = NewItem(parent, ToQString(tag.substr(start)), iiMisc);
      item->setData(0, TagStringRole, ToQString(tag));
      found = FArchiveItems.emplace(std::string(tag), item).first;
    }
    parent = found->second;
    if (last)
      break;
    start = end + 1;
  }
  if (path.back() != '/')
    parent->setData(0, EntryNameRole, ToQString(AName));
}

void TVaultrixFrame::AddImportedAsset(TQuelmarAsset* AAsset)
{
  TQuelmarAssetsGroup* group = AAsset ? AAsset->Group() : nullptr;
  QTreeWidgetItem* archiveRoot = FArchiveTreeView->topLevelItem(0);
  QTreeWidgetItem* packageRoot = FPackageTreeView->topLevelItem(0);
  QTreeWidgetItem* groupItem = nullptr;
  for (int i = 0; packageRoot && group && i < packageRoot->childCount(); ++i)
    if (TagObject(packageRoot->child(i)) == group)
      groupItem = packageRoot->child(i);
  if (!groupItem || !archiveRoot) {
    // A group the import added, or trees not built: build them anew.
    UpdateArchiveView(FPackage);
    UpdatePackageView(FPackage);
    return;
  }
  QTreeWidgetItem* item = NewAssetItem(groupItem, AAsset);
  // What the import wrote lies under the asset's folder; the group's descriptor comes with the
  // group's first asset.
  const std::string assetPath = AAsset->GetArchivePath();
  for (const std::string& name : FPackage->GetArchive()->GetFileNames(assetPath + "/"))
    AddArchiveEntry(archiveRoot, name);
  const std::string groupDescriptor = TQuelmarAssetsGroup::GetJSONPath(group->GetArchivePath());
  if (!FArchiveItems.count(groupDescriptor) && FPackage->GetArchive()->FileExists(groupDescriptor))
    AddArchiveEntry(archiveRoot, groupDescriptor);
  // Shown expanded, as a rebuilt tree is: the asset's folder with everything in it, and the group
  // folder it may have just made.
  item->setExpanded(true);
  if (auto found = FArchiveItems.find(std::string_view(assetPath)); found != FArchiveItems.end()) {
    for (QTreeWidgetItem* folder = found->second->parent(); folder; folder = folder->parent())
      folder->setExpanded(true);
    std::vector<QTreeWidgetItem*> open{found->second};
    while (!open.empty()) {
      QTreeWidgetItem* next = open.back();
      open.pop_back();
      next->setExpanded(true);
      for (int i = 0; i < next->childCount(); ++i)
        open.push_back(next->child(i));
    }
  }
}

void TVaultrixFrame::UpdatePackageView(TQuelmarAssetsPackage* APackage)
{
  const TSettingHighlights setting(FSettingHighlights);
  // The group or asset highlighted now (none for the root) is the same object in the tree rebuilt
  // for the same package: a change of package, or a load anew, forgets it first.
  const QTreeWidgetItem* before = HighlightedItem(*FPackageTreeView);
  const bool keep = before && APackage == FPackage;
  const TObject* highlighted = keep ? TagObject(before) : nullptr;
  FPackageTreeView->clear();
  if (!APackage) {
    HighlightAgain(*FPackageTreeView, nullptr, before);
    return;
  }
  std::unique_ptr<QTreeWidgetItem> root = NewRootItem(QStringLiteral("Package"));
  QTreeWidgetItem* again = keep && !highlighted ? root.get() : nullptr;
  if (TQuelmarAssetsGroupCollection* groups = APackage->Groups())
    for (int i = 0; i < groups->Count(); ++i) {
      TQuelmarAssetsGroup* group = groups->Items(i);
      QTreeWidgetItem* groupItem = NewItem(root.get(), ToQString(group->GetDisplayName()), iiFolder);
      groupItem->setData(0, TagObjectRole, QVariant::fromValue(static_cast<void*>(static_cast<TObject*>(group))));
      if (highlighted == group)
        again = groupItem;
      // The group's own order; a model's textures are sub-assets and show only as archive entries.
      for (const auto& [id, asset] : group->Assets()) {
        QTreeWidgetItem* item = NewAssetItem(groupItem, asset.get());
        if (highlighted == asset.get())
          again = item;
      }
    }
  FPackageTreeView->addTopLevelItem(root.release());
  FPackageTreeView->expandAll();
  HighlightAgain(*FPackageTreeView, again, before);
}

QTreeWidgetItem* TVaultrixFrame::NewAssetItem(QTreeWidgetItem* AGroupItem, TQuelmarAsset* AAsset) const
{
  QTreeWidgetItem* item =
      NewItem(AGroupItem, ToQString(Format("%s [%s]", ExtractFileName(AAsset->Filename()), AAsset->Id().ToString())),
              AssetImageIndex(*AAsset));
  item->setData(0, TagObjectRole, QVariant::fromValue(static_cast<void*>(static_cast<TObject*>(AAsset))));
  return item;
}

std::string TVaultrixFrame::TagString(const QTreeWidgetItem* AItem)
{
  return AItem ? AItem->data(0, TagStringRole).toString().toStdString() : std::string();
}

TObject* TVaultrixFrame::TagObject(const QTreeWidgetItem* AItem)
{
  return AItem ? static_cast<TObject*>(AItem->data(0, TagObjectRole).value<void*>()) : nullptr;
}

int TVaultrixFrame::ImageIndex(const QTreeWidgetItem* AItem)
{
  return AItem ? AItem->data(0, ImageIndexRole).toInt() : -1;
}

std::string TVaultrixFrame::EntryPathOf(const QTreeWidgetItem* AItem)
{
  const QVariant stored = AItem->data(0, EntryNameRole);
  return stored.isValid() ? stored.toString().toStdString() : TagString(AItem);
}

// =============================================================================================
// Previews

namespace {

// The previews of each asset class, in the order the classes are tested: an archive entry by its
// extension, an asset by its class.
struct TPreviewRow {
  const TQuelmarAssetMetaClass& (*Class)();
  void (TVaultrixFrame::*File)(const std::string& APath, const std::string& AExt);
  void (TVaultrixFrame::*Asset)(TQuelmarAsset* AAsset);
};

const TPreviewRow PreviewTable[] = {
    {&TQuelmarTextureAsset::StaticClass, &TVaultrixFrame::PreviewTextureFile, &TVaultrixFrame::PreviewImageAsset},
    {&TQuelmarAudioAsset::StaticClass, &TVaultrixFrame::PreviewAudioFile, &TVaultrixFrame::PreviewAudioAsset},
    {&TQuelmarModelAsset::StaticClass, &TVaultrixFrame::PreviewModelFile, &TVaultrixFrame::PreviewModelAsset},
    {&TQuelmarMiscAsset::StaticClass, &TVaultrixFrame::PreviewMiscFile, &TVaultrixFrame::PreviewMiscAsset},
    {&TQuelmarDialogueAsset::StaticClass, &TVaultrixFrame::PreviewDialogueFile, &TVaultrixFrame::PreviewDialogueAsset},
    {&TQuelmarInventoryAsset::StaticClass, &TVaultrixFrame::PreviewInventoryFile,
     &TVaultrixFrame::PreviewInventoryAsset},
    {&TQuelmarScriptAsset::StaticClass, &TVaultrixFrame::PreviewScriptFile, &TVaultrixFrame::PreviewScriptAsset},
    {&TQuelmarPrefabAsset::StaticClass, &TVaultrixFrame::PreviewPrefabFile, &TVaultrixFrame::PreviewPrefabAsset},
    {&TQuelmarSkillsAsset::StaticClass, &TVaultrixFrame::PreviewSkillsFile, &TVaultrixFrame::PreviewSkillsAsset},
};

// Whether the asset's class has a preview: the assets of any other class (videos) have none.
bool HasAssetPreview(const TQuelmarAsset& AAsset)
{
  return std::any_of(std::begin(PreviewTable), std::end(PreviewTable),
                     [&](const TPreviewRow& ARow) { return ARow.Class().IsInstance(&AAsset); });
}

} // namespace

TVaultrixFrame::TViewer TVaultrixFrame::VisibleViewer() const
{
  const QWidget* current = FPreviewPanel->currentWidget();
  if (current == FImageViewer)
    return TViewer::Image;
  if (current == FJsonViewer)
    return TViewer::Json;
  if (current == FXMLViewer)
    return TViewer::Xml;
  if (current && current == FAudioPlayer)
    return TViewer::Audio;
  if (current && current == FModelViewer)
    return TViewer::Model;
  return TViewer::Text;
}

void TVaultrixFrame::ShowViewer(TViewer AViewer)
{
  // Every preview clears the model viewer: a model it loaded for the last preview goes, whichever
  // viewer comes next.
  if (FModelViewer)
    FModelViewer->Clear();
  switch (AViewer) {
  case TViewer::Image:
    FPreviewPanel->setCurrentWidget(FImageViewer);
    break;
  case TViewer::Json:
    FPreviewPanel->setCurrentWidget(FJsonViewer);
    break;
  case TViewer::Xml:
    FPreviewPanel->setCurrentWidget(FXMLViewer);
    break;
  case TViewer::Audio:
    if (!FAudioPlayer) {
      FAudioPlayer = NewChild<TAudioPlayerFrame>(FPreviewPanel);
      FPreviewPanel->addWidget(FAudioPlayer);
    }
    // Another preview only hides the player; what it plays goes on.
    FPreviewPanel->setCurrentWidget(FAudioPlayer);
    break;
  case TViewer::Model:
    if (!FModelViewer) {
      FModelViewer = NewChild<TModelViewerFrame>(FUI, FPreviewPanel);
      FPreviewPanel->addWidget(FModelViewer);
    }
    FPreviewPanel->setCurrentWidget(FModelViewer);
    break;
  case TViewer::Text:
    // A file's text shows its lines as they are (PreviewFile wraps a message it shows there).
    FTextViewer->setLineWrapMode(QPlainTextEdit::NoWrap);
    FPreviewPanel->setCurrentWidget(FTextViewer);
    break;
  }
}

void TVaultrixFrame::ArchiveTreeViewClick()
{
  DropPendingHighlight();
  PreviewSelectedItem(*FArchiveTreeView);
}

void TVaultrixFrame::PackageTreeViewClick()
{
  DropPendingHighlight();
  PreviewSelectedItem(*FPackageTreeView);
}

void TVaultrixFrame::TabControlChange()
{
  DropPendingHighlight();
  if (const auto* tree = static_cast<const QTreeWidget*>(FTabControl->currentWidget()))
    ShowHighlighted(*tree, true);
  else
    ClearPreviews();
}

void TVaultrixFrame::ShowHighlighted(const QTreeWidget& ATree, bool AInWaitForm)
{
  // The preview of an asset of a class without one (a video) leaves the panel as it was: here that
  // would be an item the tree no longer highlights, or the item of the tree now behind.
  const auto* asset = dynamic_cast<const TQuelmarAsset*>(TagObject(HighlightedItem(ATree)));
  if ((asset && !HasAssetPreview(*asset)) || !PreviewSelectedItem(ATree, AInWaitForm, TFailureShown::InPanel))
    ClearPreviews();
}

void TVaultrixFrame::HighlightMoved(QTreeWidget* ATree)
{
  if (FSettingHighlights > 0 || ATree != FTabControl->currentWidget())
    return;
  // Every move starts the rest anew: a key held down previews nothing until it is let go.
  FMovedTree = ATree;
  FHighlightRest->SetEnabled(false);
  FHighlightRest->SetEnabled(true);
}

void TVaultrixFrame::HighlightRested()
{
  // A button still down belongs to a click (which previews on its release) or a drag: the rest
  // starts again until it is let go.
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    FHighlightRest->SetEnabled(false);
    FHighlightRest->SetEnabled(true);
    return;
  }
  QTreeWidget* tree = std::exchange(FMovedTree, nullptr);
  FHighlightRest->SetEnabled(false);
  if (tree && tree == FTabControl->currentWidget())
    ShowHighlighted(*tree, false);
}

void TVaultrixFrame::DropPendingHighlight()
{
  FMovedTree = nullptr;
  if (FHighlightRest)
    FHighlightRest->SetEnabled(false);
}

bool TVaultrixFrame::HighlightPending() const { return FMovedTree != nullptr; }

namespace {

// The wait cursor over the program while a preview runs without a wait form: a model's load may
// take a while.
class TWaitCursor {
public:
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Runs a preview's job in a wait form showing the text, or at once under the wait cursor.
void RunPreview(TUIServices& AUI, bool AInWaitForm, const std::string& AText, QWidget* AParent,
                const std::function<void()>& AJob)
{
  if (AInWaitForm) {
    TProgressForm::Open(AUI, AText, [&AJob](TProgressForm*) { AJob(); }, AParent);
    return;
  }
  const TWaitCursor waiting;
  AJob();
}

} // namespace

bool TVaultrixFrame::PreviewSelectedItem(const QTreeWidget& ATree, bool AInWaitForm, TFailureShown AShown)
{
  const QTreeWidgetItem* item = HighlightedItem(ATree);
  if (!FPackage || !item)
    return false;
  if (&ATree == FArchiveTreeView) {
    const std::string path = EntryPathOf(item);
    if (path.empty() || path.find('.') == std::string::npos)
      return false;
    std::string extension = AnsiLowerCase(ExtractFileExt(path));
    if (extension.empty())
      extension = AnsiLowerCase(path.substr(path.find('.')));
    RunPreview(FUI, AInWaitForm, WaitText("Loading asset preview. Please wait ...", path), this,
               [this, &path, &extension, AShown] {
                 try {
                   PreviewFile(path, extension, AShown);
                 } catch (const std::exception& e) {
                   ReportFailure(FUI, "<ERROR> PreviewFile: ", e);
                 }
               });
    return true;
  }
  auto* asset = dynamic_cast<TQuelmarAsset*>(TagObject(item));
  if (!asset)
    return false; // the root and the groups
  RunPreview(FUI, AInWaitForm, "Loading asset preview. Please wait ...", this, [this, asset] {
    try {
      PreviewAsset(asset);
    } catch (const std::exception& e) {
      ReportFailure(FUI, "<ERROR> PreviewAsset: ", e);
    }
  });
  return true;
}

void TVaultrixFrame::PreviewFile(const std::string& APath, const std::string& AExt, TFailureShown AShown)
{
  try {
    // The first class that lists the extension chooses the preview.
    for (const TPreviewRow& row : PreviewTable)
      if (row.Class().IsExtensionSupported(AExt)) {
        (this->*row.File)(APath, AExt);
        return;
      }
    // Video files and extensions no class lists show their bytes as text.
    PreviewMiscFile(APath, AExt);
  } catch (const std::exception& e) {
    if (AShown == TFailureShown::InBox) {
      ReportFailure(FUI, "TVaultrixFrame.PreviewFile: ", e);
      return;
    }
    const std::string message = ExceptionMessage(e);
    Log::d("TVaultrixFrame.PreviewFile: " + message);
    ShowReason(message);
  }
}

void TVaultrixFrame::ShowReason(const std::string& AMessage)
{
  ShowViewer(TViewer::Text);
  // A sentence, read at the panel's width rather than scrolled to.
  FTextViewer->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FTextViewer->setPlainText(ToQString(AMessage));
}

void TVaultrixFrame::ReadEntry(const std::string& APath, TStream& AStream)
{
  if (!FPackage)
    throw Exception("failed to set package - manager not assigned");
  FPackage->GetArchive()->ReadToStream(APath, &AStream);
}

void TVaultrixFrame::PreviewTextureFile(const std::string& APath, const std::string&)
{
  ShowViewer(TViewer::Image);
  TMemoryStream stream;
  ReadEntry(APath, stream);
  FImageViewer->Bitmap().LoadFromStream(stream, APath);
}

void TVaultrixFrame::PreviewAudioFile(const std::string& APath, const std::string&)
{
  ShowViewer(TViewer::Audio);
  TMemoryStream stream;
  ReadEntry(APath, stream);
  FAudioPlayer->LoadAudio(stream); // and plays it
}

void TVaultrixFrame::PreviewModelFile(const std::string& APath, const std::string&)
{
  ShowViewer(TViewer::Model);
  if (!FPackage)
    return;
  // The model file of a model asset shows that asset's model; any other file leaves the view empty.
  if (auto* asset = dynamic_cast<TQuelmarModelAsset*>(FPackage->FindAssetByArchivePath(APath)))
    FModelViewer->LoadModel(asset, true);
}

void TVaultrixFrame::PreviewMiscFile(const std::string& APath, const std::string&)
{
  const std::string extension = AnsiLowerCase(ExtractFileExt(APath));
  TStringStream stream;
  if (extension == ".json") {
    ShowViewer(TViewer::Json);
    ReadEntry(APath, stream);
    FJsonViewer->DisplayJSON(stream);
  } else if (extension == ".xml") {
    ShowViewer(TViewer::Xml);
    ReadEntry(APath, stream);
    FXMLViewer->DisplayXML(stream);
  } else {
    ShowViewer(TViewer::Text);
    ReadEntry(APath, stream);
    FTextViewer->setPlainText(TextOf(stream));
  }
}

void TVaultrixFrame::PreviewDialogueFile(const std::string& APath, const std::string&)
{
  ShowViewer(TViewer::Xml);
  TStringStream stream;
  ReadEntry(APath, stream);
  FXMLViewer->DisplayXML(stream);
}

void TVaultrixFrame::PreviewInventoryFile(const std::string& APath, const std::string& AExt)
{
  PreviewDialogueFile(APath, AExt);
}

void TVaultrixFrame::PreviewSkillsFile(const std::string& APath, const std::string& AExt)
{
  PreviewDialogueFile(APath, AExt);
}

void TVaultrixFrame::PreviewScriptFile(const std::string& APath, const std::string&)
{
  ShowViewer(TViewer::Text);
  TStringStream stream;
  ReadEntry(APath, stream);
  FTextViewer->setPlainText(TextOf(stream));
}

void TVaultrixFrame::PreviewPrefabFile(const std::string& APath, const std::string& AExt)
{
  PreviewScriptFile(APath, AExt);
}

void TVaultrixFrame::PreviewAsset(TQuelmarAsset* AAsset)
{
  try {
    if (!AAsset)
      return;
    // An asset of any other class (a video) leaves the panel as it is.
    for (const TPreviewRow& row : PreviewTable)
      if (row.Class().IsInstance(AAsset)) {
        (this->*row.Asset)(AAsset);
        return;
      }
  } catch (const std::exception& e) {
    ReportFailure(FUI, "TVaultrixFrame.PreviewAsset: ", e);
  }
}

namespace {

// The asset previews report a failure to the debug log only, each under its own name.
template <class F>
void LoggedPreview(const char* AName, F&& APreview)
{
  try {
    APreview();
  } catch (const std::exception& e) {
    Log::d(std::string("TVaultrixFrame.") + AName + ": " + ExceptionMessage(e));
  }
}

} // namespace

void TVaultrixFrame::PreviewImageAsset(TQuelmarAsset* AAsset)
{
  LoggedPreview("PreviewImageAsset", [&] {
    ShowViewer(TViewer::Image);
    FImageViewer->Bitmap().Assign(dynamic_cast<TQuelmarTextureAsset&>(*AAsset).Bitmap());
  });
}

void TVaultrixFrame::PreviewAudioAsset(TQuelmarAsset* AAsset)
{
  try {
    ShowViewer(TViewer::Audio);
    TMemoryStream& stream = dynamic_cast<TQuelmarStreamAsset&>(*AAsset).Stream();
    stream.SetPosition(0);
    struct TRewind {
      TMemoryStream& Stream;
      ~TRewind() { Stream.SetPosition(0); }
    } rewind{stream};
    FAudioPlayer->LoadAudio(stream);
  } catch (const std::exception& e) {
    // A sound that does not play (bytes the engine does not know, no engine at all) says why where
    // the player would stand, as the archive tree's preview of its file does; the log has it too.
    const std::string message = ExceptionMessage(e);
    Log::d("TVaultrixFrame.PreviewAudioAsset: " + message);
    ShowReason(message);
  }
}

void TVaultrixFrame::PreviewModelAsset(TQuelmarAsset* AAsset)
{
  LoggedPreview("PreviewModelAsset", [&] {
    ShowViewer(TViewer::Model);
    // The viewer reports its own failures; it owns the model until the next preview.
    FModelViewer->LoadModel(&dynamic_cast<TQuelmarModelAsset&>(*AAsset), true);
  });
}

void TVaultrixFrame::PreviewStreamAssetAsText(const char* AName, TQuelmarAsset* AAsset)
{
  LoggedPreview(AName, [&] {
    ShowViewer(TViewer::Text);
    TMemoryStream& stream = dynamic_cast<TQuelmarStreamAsset&>(*AAsset).Stream();
    stream.SetPosition(0);
    FTextViewer->setPlainText(TextOf(stream));
  });
}

void TVaultrixFrame::PreviewStreamAssetAsXML(const char* AName, TQuelmarAsset* AAsset)
{
  LoggedPreview(AName, [&] {
    ShowViewer(TViewer::Xml);
    // The asset's stream is left at its start, as every other reader expects it.
    TMemoryStream& stream = dynamic_cast<TQuelmarStreamAsset&>(*AAsset).Stream();
    stream.SetPosition(0);
    FXMLViewer->DisplayXML(stream);
    stream.SetPosition(0);
  });
}

void TVaultrixFrame::PreviewMiscAsset(TQuelmarAsset* AAsset) { PreviewStreamAssetAsText("PreviewMiscAsset", AAsset); }

void TVaultrixFrame::PreviewScriptAsset(TQuelmarAsset* AAsset)
{
  PreviewStreamAssetAsText("PreviewScriptAsset", AAsset);
}

void TVaultrixFrame::PreviewPrefabAsset(TQuelmarAsset* AAsset)
{
  PreviewStreamAssetAsText("PreviewPrefabAsset", AAsset);
}

void TVaultrixFrame::PreviewDialogueAsset(TQuelmarAsset* AAsset)
{
  PreviewStreamAssetAsXML("PreviewDialogueAsset", AAsset);
}

void TVaultrixFrame::PreviewInventoryAsset(TQuelmarAsset* AAsset)
{
  PreviewStreamAssetAsXML("PreviewInventoryAsset", AAsset);
}

void TVaultrixFrame::PreviewSkillsAsset(TQuelmarAsset* AAsset)
{
  PreviewStreamAssetAsXML("PreviewSkillsAsset", AAsset);
}

// =============================================================================================
// TVaultrixEditableFrame

TVaultrixEditableFrame::TVaultrixEditableFrame(TUIServices& AUI, QWidget* AParent)
    : TVaultrixFrame(AUI, AParent), FOwnedManager(TComponent::CreateUnowned<TQuelmarVaultrix>())
{
  FManager = FOwnedManager.get();
}

TVaultrixEditableFrame::~TVaultrixEditableFrame()
{
  // The packages go with the manager: nothing may refer to them afterwards.
  ReleaseModel();
  UnhookPackage(FPackage);
  FPackage = nullptr;
  FManager = nullptr;
  FOwnedManager.reset();
}

TQuelmarAssetsPackage* TVaultrixEditableFrame::GetPackage()
{
  if (!FPackage) {
    TQuelmarAssetsPackageCollection* packages = FManager->Packages();
    MakeCurrent(packages->Count() > 0 ? packages->Items(0) : FManager->AddEmptyPackage(""));
    UpdatePackageView(FPackage);
  }
  HookPackage(FPackage);
  return FPackage;
}

void TVaultrixEditableFrame::SetPackage(TQuelmarAssetsPackage* Value)
{
  if (!FManager)
    throw Exception("failed to set package - manager not assigned");
  MakeCurrent(Value);
  if (Value && Value->GetManager() != FManager)
    throw Exception("failed to set package - linked managers are not identical");
  UpdateArchiveView(FPackage);
  UpdatePackageView(FPackage);
}

void TVaultrixEditableFrame::OpenPackage(const std::string& AFilename)
{
  std::string failures;
  TProgressForm::Open(
      FUI, WaitText("Loading package. Please wait ...", AFilename),
      [this, AFilename, &failures](TProgressForm*) {
        // The package becomes current only once it has loaded: a file that fails leaves the
        // previous package current and hooked, and nothing half-loaded in the manager. The
        // previous one is closed then, with its models, pictures and GPU buffers: the manager
        // holds only the package the browser shows.
        TQuelmarAssetsPackage* previous = FPackage;
        MakeCurrent(LoadPackageFromFile(AFilename));
        if (previous)
          FreePackage(previous);
        failures = ShowLoadedPackage();
      },
      this);
  // Once the wait form is gone: what the package left out.
  if (!failures.empty())
    FUI.ShowMessage(failures);
}

void TVaultrixEditableFrame::NewPackage()
{
  try {
    // Nothing changes before a name is chosen: a cancelled dialog leaves the open package as it
    // was, and with none open there is nothing to close.
    const std::string name = RunSaveDialog();
    if (name.empty())
      return;
    // An existing file opens with its content; a new name gives an empty package bound to it. The
    // package open before is closed once the new one stands, so a failure leaves it current.
    TQuelmarAssetsPackage* previous = FPackage;
    MakeCurrent(LoadPackageFromFile(name));
    FPackage->Initialize();
    if (previous)
      FreePackage(previous);
    if (const std::string failures = ShowLoadedPackage(); !failures.empty())
      FUI.ShowMessage(failures);
  } catch (const std::exception& e) {
    ReportFailure(FUI, "<ERROR> NewPackage: ", e);
  }
}

void TVaultrixEditableFrame::ClosePackage()
{
  if (!FPackage) {
    FUI.ShowMessage("Failed to close package - no package available.");
    return;
  }
  TQuelmarAssetsPackage* package = FPackage;
  MakeCurrent(nullptr);
  UpdateArchiveView(nullptr);
  UpdatePackageView(nullptr);
  FreePackage(package);
}

void TVaultrixEditableFrame::FreePackage(TQuelmarAssetsPackage* APackage)
{
  // Freeing the package takes it out of the manager.
  APackage->Collection()->Delete(APackage->Index());
  // Its pictures, models and files were freed into the allocator's heaps, much of it in the
  // arenas of the threads that decoded them, which would keep it for those threads alone: what the
  // next package needs it takes anew.
  GiveBackFreedMemory();
}

void TVaultrixEditableFrame::SavePackage()
{
  if (!FPackage) {
    FUI.ShowMessage("Failed to save package - no package available.");
    return;
  }
  const std::string name = RunSaveDialog();
  if (name.empty())
    return;
  if (::FileExists(name) &&
      !FUI.Confirm("A package file with that name already exists. Do you want to overwrite this file?"))
    return;
  RunPackageChange(WaitText("Saving package. Please wait ...", name), "<ERROR> SavePackage: ", [this, name] {
    // A package that never made its archive takes one first, so the file written is always a
    // valid package, and the message below tells the truth.
    FPackage->SaveToFile(name);
    TProgressForm::ShowMessage(FUI, "Package file stored at: " + name);
    UpdateArchiveView(FPackage);
    UpdatePackageView(FPackage);
  });
}

void TVaultrixEditableFrame::ReopenPackage()
{
  if (FPackage && !FPackage->Filename().empty())
    OpenPackage(TQuelmarAssetsPackage::ExpandPath(FPackage->Filename()));
}
