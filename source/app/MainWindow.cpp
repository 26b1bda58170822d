#include "app/MainWindow.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include "app/ProgramLog.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "app/Quelmar.Utils.Dialogs.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/QtChildren.h"

void GetFileVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build)
{
  major = QV_VERSION_MAJOR;
  minor = QV_VERSION_MINOR;
  release = QV_VERSION_PATCH;
  build = QV_VERSION_TWEAK;
}

std::string GetFileVersionString()
{
  uint16_t major, minor, release, build;
  GetFileVersionNumbers(major, minor, release, build);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
         std::to_string(build);
}

namespace {

// What a kind of asset is called in the import dialog, by its group id.
constexpr const char* KindNames[] = {"Model", "Texture",   "Audio",  "Video",  "Misc",
                                     "Dialogue", "Inventory", "Script", "Prefab", "SkillSystem"};

// Whether an import of a file with the extension (lower case, with the dot) into the class reads it.
bool ImportReads(const TQuelmarAssetMetaClass& AClass, const std::string& AExtension)
{
  if (&AClass == &TQuelmarModelAsset::StaticClass())
    return GetLoaderRegistry().Find(AExtension) != nullptr;
  if (&AClass == &TQuelmarTextureAsset::StaticClass()) {
    if (IsBitmapFileExtension(AExtension))
      return true;
    const std::string bare = AExtension.substr(1);
    for (const auto& format : ImageFileFormats())
      if (format->CanLoad() && std::find(format->Extensions().begin(), format->Extensions().end(), bare) !=
                                   format->Extensions().end())
        return true;
    return false;
  }
  return true; // the byte-stream kinds keep the file's bytes as they are
}

std::string MaskList(const std::vector<std::string>& AExtensions, const char* ASeparator)
{
  std::string masks;
  for (const std::string& extension : AExtensions)
    masks += (masks.empty() ? "*" : std::string(ASeparator) + "*") + extension;
  return masks;
}

} // namespace

std::string ImportFilter()
{
  std::vector<std::string> all;
  std::string kinds;
  for (TQuelmarAssetClass assetClass : TQuelmarAssetMetaClass::StandardClasses()) {
    std::vector<std::string> extensions;
    for (const std::string& extension : assetClass->GetSupportedExtensions())
      if (TQuelmarAssetMetaClass::GetSupportedAssetClass(extension) == assetClass &&
          ImportReads(*assetClass, extension))
        extensions.push_back(extension);
    if (extensions.empty())
      continue;
    all.insert(all.end(), extensions.begin(), extensions.end());
    kinds += "|" + std::string(KindNames[assetClass->GetGroupId()]) + " (" + MaskList(extensions, " ") + ")|" +
             MaskList(extensions, ";");
  }
  return "All supported files|" + MaskList(all, ";") + kinds;
}

TForm1::TForm1(TUIServices& AUI, TProgramLog* ALog, QWidget* AParent)
    : QMainWindow(AParent), FUI(AUI), FOwnedLog(ALog ? nullptr : std::make_unique<TProgramLog>()),
      FLog(ALog ? ALog : FOwnedLog.get())
{
  // Most of the screen, with room around it for the desktop: a model shows large from the start,
  // and the window never starts bigger than the screen. The program puts back the size it was
  // left at (RestoreWindowGeometry).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QSize size = (area.size() * DefaultScreenShare).expandedTo(QSize(1024, 640)).boundedTo(area.size());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
  } else {
    resize(1024, 640);
  }

  // The desktop's usual keys, the same on every desktop (Ctrl+Q included, which some key schemes
  // leave unbound).
  FMenuItem1 = menuBar()->addMenu(QStringLiteral("&File"));
  FMenuItem7 = FMenuItem1->addAction(QStringLiteral("New Package ..."));
  FMenuItem7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  FMenuItem2 = FMenuItem1->addAction(QStringLiteral("Open Package ..."));
  FMenuItem2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  FMenuItem6 = FMenuItem1->addAction(QStringLiteral("Save Package To ..."));
  FMenuItem6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  FMenuItem8 = FMenuItem1->addSeparator();
  FMenuItem5 = FMenuItem1->addAction(QStringLiteral("Exit"));
  FMenuItem5->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  FMenuItem5->setMenuRole(QAction::QuitRole);
  FMenuItem3 = menuBar()->addMenu(QStringLiteral("&Assets"));
  FMenuItem4 = FMenuItem3->addAction(QStringLiteral("Import"));
  FMenuItem4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  FViewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  FLogItem = FViewMenu->addAction(QStringLiteral("Log ..."));
  FLogItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));

  ConnectGuarded(FUI, FMenuItem7, &QAction::triggered, this, [this](bool) { MenuItem7Click(); });
  ConnectGuarded(FUI, FMenuItem2, &QAction::triggered, this, [this](bool) { MenuItem2Click(); });
  ConnectGuarded(FUI, FMenuItem6, &QAction::triggered, this, [this](bool) { MenuItem6Click(); });
  ConnectGuarded(FUI, FMenuItem5, &QAction::triggered, this, [this](bool) { MenuItem5Click(); });
  ConnectGuarded(FUI, FMenuItem4, &QAction::triggered, this, [this](bool) { MenuItem4Click(); });
  ConnectGuarded(FUI, FLogItem, &QAction::triggered, this, [this](bool) { LogItemClick(); });
  connect(FLog, &TProgramLog::Changed, this, [this] { RefreshLogWindow(); });

  FOpenDialog1.Id = "package";
  FOpenDialog1.Title = "Select a Quelmar3D package file ...";
  FOpenDialog1.Filter = "Quelmar-Package (*.zip)|*.zip";
  FOpenDialog1.DefaultExt = "*.zip";
  FOpenDialog2.Id = "import";
  FOpenDialog2.Filter = ImportFilter();

  FormCreate();
}

TForm1::~TForm1() = default;

namespace {

constexpr const char* GeometryKey = "MainWindow/Geometry";

} // namespace

void TForm1::RestoreWindowGeometry(const QSettings& ASettings)
{
  // Qt keeps a restored window on a screen that is there now, whatever screen it was left on.
  const QByteArray geometry = ASettings.value(GeometryKey).toByteArray();
  if (!geometry.isEmpty())
    restoreGeometry(geometry);
}

void TForm1::SaveWindowGeometry(QSettings& ASettings) const
{
  ASettings.setValue(GeometryKey, saveGeometry());
}

void TForm1::FormCreate()
{
  FManager = NewChild<TVaultrixEditableFrame>(FUI, this);
  setCentralWidget(FManager);
  connect(FManager, &TVaultrixFrame::PackageChanged, this, [this] { UpdateCaption(); });
  UpdateCaption();
}

void TForm1::UpdateCaption()
{
  std::string caption = "Quelmar3D Vaultrix v" + GetFileVersionString() + " [OBM-Version = 1.2]";
  if (const TQuelmarAssetsPackage* package = FManager->CurrentPackage()) {
    // The file imports go into; a package without one is named by its description.
    const std::string name = !package->GetFilename().empty() ? package->GetFilename() : package->GetDisplayName();
    if (!name.empty())
      caption += " - " + name;
  }
  setWindowTitle(QString::fromStdString(caption));
}

void TForm1::MenuItem7Click() { FManager->NewPackage(); }

void TForm1::MenuItem2Click()
{
  const std::vector<std::string> chosen = FUI.OpenFiles(FOpenDialog1);
  if (!chosen.empty())
    FManager->OpenPackage(chosen.front());
}

void TForm1::MenuItem6Click()
{
  if (FManager->CurrentPackage())
    FManager->SavePackage();
  else
    FUI.ShowMessage("Failed to save - no package created!");
}

void TForm1::MenuItem5Click()
{
  // Nothing is saved and nothing is asked: the window closes and the event loop ends.
  close();
}

void TForm1::MenuItem4Click()
{
  // The formats the program reads now: a reader registered since the last import is offered too.
  FOpenDialog2.Filter = ImportFilter();
  const std::vector<std::string> chosen = FUI.OpenFiles(FOpenDialog2);
  if (!chosen.empty())
    FManager->InsertFile(chosen.front());
}

void TForm1::LogItemClick()
{
  FLogWindow = TLoggingForm::Open("Log", std::string(), true, this);
  RefreshLogWindow();
}

void TForm1::RefreshLogWindow()
{
  // The shared window may since show another text (or be gone): only the log's own title is ours.
  if (!FLogWindow || !FLogWindow->isVisible() || FLogWindow->windowTitle() != QStringLiteral("Log"))
    return;
  QPlainTextEdit* memo = FLogWindow->Memo();
  memo->setPlainText(FLog->Text());
  memo->moveCursor(QTextCursor::End);
  memo->ensureCursorVisible();
}
