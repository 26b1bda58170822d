#pragma once
// The program's one window: the menu and, filling the rest, the package browser. Every menu
// command asks for a file where it needs one and hands on to the browser, which does the work and
// reports its own failures. The caption names the open package's file.
#include <cstdint>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QPointer>

#include "app/UIServices.h"

class QAction;
class QMenu;
class QSettings;
class TLoggingForm;
class TProgramLog;
class TVaultrixEditableFrame;

// The running program's version, major, minor, release and build.
void GetFileVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build);
// The four version numbers joined by ".", for example "1.3.0.18".
std::string GetFileVersionString();

// The import dialog's filter, from what the registries read now: first every extension an import
// takes, then one pair per kind of asset (models, textures, sounds, ...) with its own extensions.
// A model extension counts once a loader reads it, a picture's once a decoder does; the byte-stream
// kinds take every extension their class lists. An extension listed by two classes counts for the
// first, which is the one an import picks.
std::string ImportFilter();

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // The window starts centred on the screen at this share of it (at least 1024 x 640 where the
  // screen has room).
  static constexpr double DefaultScreenShare = 0.8;

  // The debug log the window shows with "Log ..."; without one the window keeps its own, which
  // takes the log's lines from its construction on.
  explicit TForm1(TUIServices& AUI, TProgramLog* ALog = nullptr, QWidget* AParent = nullptr);
  ~TForm1() override;

  // The size and place the window was left at (maximised or not), kept in the settings; a window
  // that no longer fits the screen comes back on it. Without a stored one nothing changes.
  void RestoreWindowGeometry(const QSettings& ASettings);
  void SaveWindowGeometry(QSettings& ASettings) const;

  TVaultrixEditableFrame* Manager() const { return FManager; }
  TProgramLog& ProgramLog() const { return *FLog; }

  // The menu: "File" with New, Open, Save To, a separator and Exit; "Assets" with Import.
  QMenu* MenuItem1() const { return FMenuItem1; }
  QMenu* MenuItem3() const { return FMenuItem3; }
  QAction* MenuItem7() const { return FMenuItem7; }
  QAction* MenuItem2() const { return FMenuItem2; }
  QAction* MenuItem6() const { return FMenuItem6; }
  QAction* MenuItem5() const { return FMenuItem5; }
  QAction* MenuItem4() const { return FMenuItem4; }
  // "View" with "Log ...", which shows the debug log in the logging window.
  QMenu* ViewMenu() const { return FViewMenu; }
  QAction* LogItem() const { return FLogItem; }

  // The two open dialogs: a package file, and a file to import.
  const TFileDialogOptions& OpenDialog1() const { return FOpenDialog1; }
  const TFileDialogOptions& OpenDialog2() const { return FOpenDialog2; }

  // The menu handlers (each runs inside the guard when the menu calls it).
  void MenuItem7Click();
  void MenuItem2Click();
  void MenuItem6Click();
  void MenuItem5Click();
  void MenuItem4Click();
  void LogItemClick();

private:
  void FormCreate();
  // The caption, with the open package's file after it.
  void UpdateCaption();
  // The logging window, while it shows the debug log, follows it.
  void RefreshLogWindow();

  TUIServices& FUI;
  QMenu* FMenuItem1;
  QMenu* FMenuItem3;
  QAction* FMenuItem7;
  QAction* FMenuItem2;
  QAction* FMenuItem6;
  QAction* FMenuItem8;
  QAction* FMenuItem5;
  QAction* FMenuItem4;
  QMenu* FViewMenu;
  QAction* FLogItem;
  TFileDialogOptions FOpenDialog1;
  TFileDialogOptions FOpenDialog2;
  TVaultrixEditableFrame* FManager = nullptr;
  std::unique_ptr<TProgramLog> FOwnedLog;
  TProgramLog* FLog;
  QPointer<TLoggingForm> FLogWindow;
};
