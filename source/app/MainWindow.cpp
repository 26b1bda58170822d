#include "app/MainWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/Quelmar.UI.VaultrixFrame.h"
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

// The import dialog's filter as the program has always offered it: the descriptions and the masks
// do not always agree (Misc also lists *.pdf), and both are used as they stand.
constexpr const char* ImportFilter =
    "Model (*.obm;*.dae;*.gltf;*.obj;*.fbx;*.stl;*.ply;*.skp;*.babylon;*.x3d;*.x3dvz;*.x3dz)|*.obm;*.dae;*.gltf;*.obj;"
    "*.fbx;*.stl;*.skp;*.ply;*.babylon;*.x3d;*.x3dvz;*.x3dz;|Texture (*.jpg,*.jpeg,*.png,*.bmp,*.dds,*.tif,*.tiff;*."
    "tga)|*.jpg;*.jpeg;*.png;*.bmp;*.dds;*.tif;*.tiff;*.tga;|Audio (*.aiff;*.asf;*.asx;*.dls;*.flac;*.fsb;*.it;*.m3u;"
    "*.midi;*.mod;*.mp2;*.mp3;*.ogg;*.pls;*.s3m;*.vag;*.wav;*.wax;*.wma;*.xm;*.xma)|*.aiff;*.asf;*.asx;*.dls;*.flac;*."
    "fsb;*.it;*.m3u;*.midi;*.mod;*.mp2;*.mp3;*.ogg;*.pls;*.s3m;*.vag;*.wav;*.wax;*.wma;*.xm;*.xma|Video (*.mp4;*.mpg;*."
    "mpeg)|*.mp4;*.mpg;*.mpeg|Dialogue (*.dia;*.dlg)|*.dia;*.dlg|Inventory (*.iff)|*.iff|Misc (*.txt;*.json;*.xml)|*."
    "txt;*.json;*.xml;*.pdf|Script (*.pas)|*.pas|Prefab (*.prefab)|*.prefab|SkillSystem (*.ssf)|*.ssf";

} // namespace

TForm1::TForm1(TUIServices& AUI, QWidget* AParent) : QMainWindow(AParent), FUI(AUI)
{
  // 1024 x 640, or less on a smaller screen.
  QSize size(1024, 640);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  resize(size);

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

  ConnectGuarded(FUI, FMenuItem7, &QAction::triggered, this, [this](bool) { MenuItem7Click(); });
  ConnectGuarded(FUI, FMenuItem2, &QAction::triggered, this, [this](bool) { MenuItem2Click(); });
  ConnectGuarded(FUI, FMenuItem6, &QAction::triggered, this, [this](bool) { MenuItem6Click(); });
  ConnectGuarded(FUI, FMenuItem5, &QAction::triggered, this, [this](bool) { MenuItem5Click(); });
  ConnectGuarded(FUI, FMenuItem4, &QAction::triggered, this, [this](bool) { MenuItem4Click(); });

  FOpenDialog1.Id = "package";
  FOpenDialog1.Title = "Select a Quelmar3D package file ...";
  FOpenDialog1.Filter = "Quelmar-Package (*.zip)|*.zip";
  FOpenDialog1.DefaultExt = "*.zip";
  FOpenDialog2.Id = "import";
  FOpenDialog2.Filter = ImportFilter;

  FormCreate();
}

void TForm1::FormCreate()
{
  setWindowTitle(QString::fromStdString("Quelmar3D Vaultrix v" + GetFileVersionString() + " [OBM-Version = 1.2]"));
  FManager = NewChild<TVaultrixEditableFrame>(FUI, this);
  setCentralWidget(FManager);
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
  const std::vector<std::string> chosen = FUI.OpenFiles(FOpenDialog2);
  if (!chosen.empty())
    FManager->InsertFile(chosen.front());
}
