#include <QApplication>
#include <QMetaObject>

#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/Threading.h"

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  // Jobs queued for the main thread run from Qt's event loop: each queued job posts one wake-up.
  TThread::SetWakeMainThread([&app] {
    QMetaObject::invokeMethod(&app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
  TFrameworkRegistration registration;
  TForm1 form;
  form.show();
  const int rc = app.exec();
  TThread::SetWakeMainThread(nullptr);
  return rc;
}
