#pragma once
// The program's one window: the menu and, filling the rest, the package browser. Every menu
// command asks for a file where it needs one and hands on to the browser, which does the work and
// reports its own failures.
#include <cstdint>
#include <string>

#include <QMainWindow>

#include "app/UIServices.h"

class QAction;
class QMenu;
class TVaultrixEditableFrame;

// The running program's version, major, minor, release and build.
void GetFileVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build);
// The four version numbers joined by ".", for example "1.3.0.18".
std::string GetFileVersionString();

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  explicit TForm1(TUIServices& AUI, QWidget* AParent = nullptr);

  TVaultrixEditableFrame* Manager() const { return FManager; }

  // The menu: "File" with New, Open, Save To, a separator and Exit; "Assets" with Import.
  QMenu* MenuItem1() const { return FMenuItem1; }
  QMenu* MenuItem3() const { return FMenuItem3; }
  QAction* MenuItem7() const { return FMenuItem7; }
  QAction* MenuItem2() const { return FMenuItem2; }
  QAction* MenuItem6() const { return FMenuItem6; }
  QAction* MenuItem5() const { return FMenuItem5; }
  QAction* MenuItem4() const { return FMenuItem4; }

  // The two open dialogs: a package file, and a file to import.
  const TFileDialogOptions& OpenDialog1() const { return FOpenDialog1; }
  const TFileDialogOptions& OpenDialog2() const { return FOpenDialog2; }

  // The menu handlers (each runs inside the guard when the menu calls it).
  void MenuItem7Click();
  void MenuItem2Click();
  void MenuItem6Click();
  void MenuItem5Click();
  void MenuItem4Click();

private:
  void FormCreate();

  TUIServices& FUI;
  QMenu* FMenuItem1;
  QMenu* FMenuItem3;
  QAction* FMenuItem7;
  QAction* FMenuItem2;
  QAction* FMenuItem6;
  QAction* FMenuItem8;
  QAction* FMenuItem5;
  QAction* FMenuItem4;
  TFileDialogOptions FOpenDialog1;
  TFileDialogOptions FOpenDialog2;
  TVaultrixEditableFrame* FManager = nullptr;
};
