#pragma once
// The small windows the whole program uses, all built in code:
// - TProgressForm, the modal wait form: shows a text, runs one job on the main thread after a
//   fixed delay, reports the job's exception and closes;
// - TLoadOptionsForm, the modal dialog that edits the options of a model import;
// - TLoggingForm, a text window for error reports.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QSize>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TUIServices;

// ---------------------------------------------------------------------------------------------
// The wait form

class TProgressForm : public QDialog {
  Q_OBJECT
public:
  using TJob = std::function<void(TProgressForm* AForm)>;

  // Shows the wait form modally over AParent (the active window when none), runs the job once
  // after the services' delay and returns when the form has closed. An exception of the job is
  // written to the debug log as "<ERROR> " and its message, and the message is shown once the form
  // has closed; Open then returns normally, so the caller is not told. Without a job the form
  // still waits and closes.
  static void Open(TUIServices& AUI, const std::string& AText, TJob AProc, QWidget* AParent = nullptr);

  // Shows a message box: at once, or, while a wait form runs its job, as soon as that form has
  // closed (in the order they came), so that no wait form stays on screen behind a message about
  // its work. Whatever a job may say goes through here.
  static void ShowMessage(TUIServices& AUI, const std::string& AText);
  // Whether a wait form is running its job.
  static bool Working() { return !FWorking.empty(); }

  // The label that shows the text ("Done" once the job has run).
  QLabel* Text() const { return FLabel; }

  // Neither Escape nor the window's close button ends a running job.
  void reject() override;

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

private:
  TProgressForm(TUIServices& AUI, const std::string& AText, TJob AProc, QWidget* AParent);
  void RunJob();

  TUIServices& FUI;
  QLabel* FLabel;
  TJob FProc;
  bool FStarted = false;
  bool FFinished = false;
  // What the job had to say, shown once the form is gone.
  std::vector<std::string> FMessages;
  // The forms whose jobs run, innermost last.
  static std::vector<TProgressForm*> FWorking;
};

// ---------------------------------------------------------------------------------------------
// The load-options dialog

class TLoadOptionsForm : public QDialog {
  Q_OBJECT
public:
  // Shows the dialog modally with the options (its "File" field shows the file about to be loaded)
  // and returns them as edited when "OK" closes it: texture limit, lights, cameras, animations,
  // caching and additional animations; every other field passes through. Closing it any other way
  // (Escape, the window's close button) returns none: the load that asked is cancelled.
  static std::optional<TQuelmarLoadOptions> Execute(TUIServices& AUI, const TQuelmarLoadOptions& AOpts,
                                                    QWidget* AParent = nullptr);

  // The dialog, not yet shown; it starts from AOpts (texture limit and additional animations
  // included, so that confirming unchanged controls changes nothing).
  TLoadOptionsForm(TUIServices& AUI, const TQuelmarLoadOptions& AOpts, QWidget* AParent);

  // The options as "OK" stored them; as they came in until then.
  const TQuelmarLoadOptions& Options() const { return FOpts; }

  QComboBox* TextureLimits() const { return FTextureLimits; }
  QCheckBox* ImportLights() const { return FImportLights; }
  QCheckBox* ImportCameras() const { return FImportCameras; }
  QCheckBox* ImportAnims() const { return FImportAnims; }
  QComboBox* Caching() const { return FCaching; }
  QCheckBox* CompressedCache() const { return FCompressedCache; }
  QListWidget* AnimationList() const { return FAnimationList; }
  QPushButton* AddAnimButton() const { return FAddAnimBtn; }
  QPushButton* RemAnimButton() const { return FRemAnimBtn; }
  QPushButton* OKButton() const { return FOKButton; }
  QPushButton* CancelButton() const { return FCancelButton; }
  QLineEdit* Filename() const { return FFilename; }

  void done(int AResult) override;

private:
  void DoOnAddAnimation();
  void DoOnRemoveAnimation();
  void StoreOptions();

  TUIServices& FUI;
  TQuelmarLoadOptions FOpts;
  QLineEdit* FFilename;
  QComboBox* FTextureLimits;
  QCheckBox* FImportLights;
  QCheckBox* FImportCameras;
  QCheckBox* FImportAnims;
  QComboBox* FCaching;
  QCheckBox* FCompressedCache;
  QListWidget* FAnimationList;
  QPushButton* FRemAnimBtn;
  QPushButton* FAddAnimBtn;
  QPushButton* FOKButton;
  QPushButton* FCancelButton;
};

// ---------------------------------------------------------------------------------------------
// The logging window

class TLoggingForm : public QDialog {
  Q_OBJECT
public:
  // Shows the message in a text window titled ATitle and returns at once. With AReuse the one
  // shared window is used (made on first use; closing it only hides it); without, a new window
  // that is freed when it is closed. The window belongs to AParent (the active window when none).
  static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse,
                            QWidget* AParent = nullptr);

  // A hidden window; Open makes and shows them.
  explicit TLoggingForm(QWidget* AParent);

  QPlainTextEdit* Memo() const { return FMemo; }

private:

  QPlainTextEdit* FMemo;
  static QPointer<TLoggingForm> FShared;
};
