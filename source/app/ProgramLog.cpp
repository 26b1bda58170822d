#include "app/ProgramLog.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The program log that installed the message handler, for the handler it replaced.
std::atomic<TProgramLog*> GQtMessageLog{nullptr};

} // namespace

TProgramLog::TProgramLog(std::size_t ACapacity, QObject* AParent)
    : QObject(AParent), FCapacity(ACapacity > 0 ? ACapacity : 1)
{
  FPreviousHook = Log::SetCaptureHook([this](const std::string& ALine) { Append(ALine); });
  GQtMessageLog = this;
  FPreviousQtHandler = qInstallMessageHandler(&TProgramLog::QtMessage);
}

TProgramLog::~TProgramLog()
{
  qInstallMessageHandler(FPreviousQtHandler);
  GQtMessageLog = nullptr;
  Log::SetCaptureHook(std::move(FPreviousHook));
}

void TProgramLog::Append(const std::string& ALine)
{
  {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(ALine);
    while (FLines.size() > FCapacity)
      FLines.pop_front();
  }
  // One notification for a burst of lines: the window reads them all at once. Before the
  // application object exists there is no window to tell.
  if (QCoreApplication::instance() && !FChangePosted.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          FChangePosted = false;
          emit Changed();
        },
        Qt::QueuedConnection);
}

void TProgramLog::QtMessage(QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage)
{
  if (AType == QtFatalMsg) {
    // The program ends here: the message goes where it can still be read.
    const TProgramLog* log = GQtMessageLog;
    if (log && log->FPreviousQtHandler)
      log->FPreviousQtHandler(AType, AContext, AMessage);
    std::fprintf(stderr, "%s\n", AMessage.toLocal8Bit().constData());
    std::abort();
  }
  static constexpr const char* Marks[] = {"<DEBUG> ", "<WARNING> ", "<CRITICAL> ", "", "<INFO> "};
  const int type = int(AType);
  Log::d(std::string(type >= 0 && type < 5 ? Marks[type] : "") + "Qt: " + AMessage.toStdString());
}

QString TProgramLog::Text() const
{
  std::lock_guard<std::mutex> lock(FLock);
  QString text;
  for (const std::string& line : FLines) {
    text += QString::fromUtf8(line.data(), qsizetype(line.size()));
    text += u'\n';
  }
  return text;
}

std::size_t TProgramLog::Count() const
{
  std::lock_guard<std::mutex> lock(FLock);
  return FLines.size();
}
