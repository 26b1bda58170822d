#include "app/Program.h"

#include <memory>

#include <QApplication>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/ProgramLog.h"
#include "app/Quelmar.UI.Utils.h"
#include "app/Startup.h"
#include "app/UIServices.h"
#include "app/VaultrixIcons.h"
#include "platform/Bitmap.h"
#include "platform/ProcessMemory.h"
#include "platform/Threading.h"

int RunProgram(int& argc, char** argv, TUIServices* AUI, const std::function<void(TForm1&)>& AStarted)
{
  // A frame of a large model frees and takes the same driver memory again each time: it stays.
  KeepFreedMemory();
  // From here on the debug output, Qt's own included, goes to the log the window shows ("View" >
  // "Log ..."), not to the terminal.
  TProgramLog log;
  QApplication app(argc, argv);
  // The settings (the folders last used) live under ~/.config/Quelmar3D/Vaultrix.conf.
  QApplication::setOrganizationName(QStringLiteral("Quelmar3D"));
  QApplication::setApplicationName(QStringLiteral("Vaultrix"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quelmar3D Vaultrix"));
  QApplication::setApplicationVersion(QStringLiteral(QV_VERSION_STRING));
  QApplication::setDesktopFileName(QStringLiteral("quelmar-vaultrix"));
  {
    TBitmap icon;
    QuelmarUI::LoadBitmapFromHexString(&icon, VaultrixIcons()[iiArchive].Hex);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.Image())));
  }

  std::unique_ptr<TDesktopUIServices> desktop;
  if (!AUI) {
    desktop = std::make_unique<TDesktopUIServices>();
    AUI = desktop.get();
  }

  // Jobs queued for the main thread run from Qt's event loop: each queued job posts one wake-up.
  TThread::SetWakeMainThread([&app] {
    QMetaObject::invokeMethod(&app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
  int result = 0;
  {
    TFrameworkRegistration registration;
    TForm1 form(*AUI, &log);
    form.RestoreWindowGeometry(QSettings());
    form.show();
    if (AStarted)
      QTimer::singleShot(0, &form, [&form, &AStarted, AUI] { RunGuarded(*AUI, [&] { AStarted(form); }); });
    result = QApplication::exec();
    // The next start opens the window as it was left.
    QSettings settings;
    form.SaveWindowGeometry(settings);
  }
  TThread::SetWakeMainThread(nullptr);
  return result;
}
