#pragma once
// What the program asks of the person using it: messages, yes/no questions, file choices, the
// options of model imports, and how long the wait form waits before it runs a job. The windows call these services instead of the
// dialogs themselves, so that the program uses the desktop's real dialogs (TDesktopUIServices)
// while tests hand in a scripted implementation and drive every road without a display.
//
// Exceptions never cross Qt's event loop: every handler of a signal or event runs inside
// RunGuarded, which shows the message of what escapes it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include <QString>
#include <QStringList>

class QWidget;

// One file dialog as the windows describe it.
struct TFileDialogOptions {
  // What the dialog is for ("package", "import", ...): the folder last used is remembered per id.
  std::string Id;
  std::string Title;
  // Pairs of description and mask list, all joined by '|'; masks within a list by ';'
  // ("Quelmar-Package (*.zip)|*.zip"). The first pair is selected when the dialog opens.
  std::string Filter;
  // Appended to a typed name without extension (".zip" or "*.zip"; empty for none).
  std::string DefaultExt;
  // The name proposed (a save dialog); a full path opens the dialog in its folder.
  std::string FileName;
  bool MultiSelect = false;
};

class TUIServices {
public:
  virtual ~TUIServices() = default;

  // The simple message box: the text and an OK button.
  virtual void ShowMessage(const std::string& AText) = 0;
  // A question with the buttons Yes and No, Yes being the default; true for Yes.
  virtual bool Confirm(const std::string& AQuestion) = 0;
  // The files chosen to open (at most one unless the options allow several), none when cancelled.
  virtual std::vector<std::string> OpenFiles(const TFileDialogOptions& AOptions) = 0;
  // The file chosen to save to, or empty when cancelled. The dialog asks nothing about an existing
  // file: the caller asks itself.
  virtual std::string SaveFile(const TFileDialogOptions& AOptions) = 0;
  // The options of model imports, as the person edits them in the load-options dialog; none when
  // the dialog was closed without confirming (Escape, the window's close button): the import that
  // asked is then cancelled.
  virtual std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) = 0;
  // Milliseconds between the wait form appearing and its job starting.
  virtual int WaitFormDelay() const = 0;
};

// The desktop's own dialogs (native where the desktop provides them), parented to the active
// window; the folder of every confirmed file dialog is remembered in the user's settings. The
// wait form waits one second.
class TDesktopUIServices : public TUIServices {
public:
  void ShowMessage(const std::string& AText) override;
  bool Confirm(const std::string& AQuestion) override;
  std::vector<std::string> OpenFiles(const TFileDialogOptions& AOptions) override;
  std::string SaveFile(const TFileDialogOptions& AOptions) override;
  std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) override;
  int WaitFormDelay() const override { return 1000; }
};

// The Qt name filters of a dialog filter: "description (mask mask ...)" per pair, in order. Qt
// reads the patterns from the last parentheses of each filter, so the masks are always appended
// in that form, also when the description already shows some of its own.
QStringList NameFiltersOf(const std::string& AFilter);

// UTF-8 text as a Qt string.
inline QString ToQString(std::string_view AText) { return QString::fromUtf8(AText.data(), qsizetype(AText.size())); }

// The text an exception carries: Message() of an Exception, what() of any other.
std::string ExceptionMessage(const std::exception& AException);

// Reports a failure: the debug log gets the message after ALogContext, which says where it
// happened ("<ERROR> PreviewFile: "); the message box shows the message alone, as the system words
// it, without the log's decoration (once the wait form of a running job has closed).
void ReportFailure(TUIServices& AUI, std::string_view ALogContext, const std::string& AMessage);
void ReportFailure(TUIServices& AUI, std::string_view ALogContext, const std::exception& AException);

// Runs a handler: an Exception or std::exception that escapes it shows its message through the
// services, the silent kind (EAbort) shows nothing, and nothing leaves this function.
void RunGuarded(TUIServices& AUI, const std::function<void()>& AHandler) noexcept;

// Connects a signal to a handler that runs inside RunGuarded; the connection ends with AContext.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection ConnectGuarded(TUIServices& AUI, Sender* ASender, Signal ASignal, const QObject* AContext,
                                       Handler AHandler)
{
  return QObject::connect(ASender, ASignal, AContext,
                          [&AUI, AHandler](auto&&... args) { RunGuarded(AUI, [&] { AHandler(args...); }); });
}
