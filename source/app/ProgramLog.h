#pragma once
// The program's debug log. While it lives, every line written to the platform's debug log, and
// every message Qt writes, is kept here instead of going to the terminal; the logging window shows
// it on demand. Only the newest lines are kept, so a long session holds a bounded amount of text.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include <QObject>
#include <QString>
#include <QtGlobal>

#include "platform/Log.h"

class TProgramLog : public QObject {
  Q_OBJECT
public:
  // Installs itself as the log's hook and as Qt's message handler; both are put back as they were
  // when it goes. One program log at a time.
  explicit TProgramLog(std::size_t ACapacity = 10000, QObject* AParent = nullptr);
  ~TProgramLog() override;
  TProgramLog(const TProgramLog&) = delete;
  TProgramLog& operator=(const TProgramLog&) = delete;

  // The lines kept, oldest first, one per line.
  QString Text() const;
  std::size_t Count() const;

signals:
  // New lines arrived. Lines may come from any thread; the signal comes on the log's own thread,
  // once for all lines that arrived before it was delivered.
  void Changed();

private:
  void Append(const std::string& ALine);
  static void QtMessage(QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage);

  mutable std::mutex FLock;
  std::deque<std::string> FLines;
  const std::size_t FCapacity;
  std::atomic<bool> FChangePosted{false};
  Log::THook FPreviousHook;
  QtMessageHandler FPreviousQtHandler = nullptr;
};
