/*
 * Puts the program's questions to the person through Qt dialogs and turns failures into log lines
 * and message boxes. Both file dialogs share one preparation step and, once confirmed, store the
 * chosen folder in the settings under the id of their purpose; the next dialog with that id starts
 * from there. Exceptions are reduced to text by ExceptionMessage before they are logged or shown.
 * ReportFailure goes through the wait form, so its message can be held back until a running job is
 * done, while RunGuarded is the outermost layer around a handler.
 */
#include "app/UIServices.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include "app/Quelmar.Utils.Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

QWidget* DialogParent() { return QApplication::activeWindow(); }

// Dialogs without an id share one entry: the id "import" gives "FileDialogs/import/Folder", an
// empty one "FileDialogs/default/Folder".
QString FolderKey(const TFileDialogOptions& AOptions)
{
  return QStringLiteral("FileDialogs/%1/Folder").arg(ToQString(AOptions.Id.empty() ? std::string("default") : AOptions.Id));
}

// The folder a dialog opens in: the folder of a proposed full path, else the one last used for the
// same purpose, else the user's documents.
QString StartFolder(const TFileDialogOptions& AOptions)
{
  const QFileInfo proposed(ToQString(AOptions.FileName));
  // A bare name such as "a.zip" is relative and would resolve against the working directory, so
  // only an absolute path counts as naming a folder.
  if (!AOptions.FileName.empty() && proposed.isAbsolute() && proposed.dir().exists())
    return proposed.absolutePath();
  // A default QSettings takes its place from the organisation and application names, so those must
  // be set before the first dialog opens.
  const QString remembered = QSettings().value(FolderKey(AOptions)).toString();
  if (!remembered.isEmpty() && QDir(remembered).exists())
    return remembered;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QDir(documents).exists() ? documents : QDir::homePath();
}

void RememberFolder(const TFileDialogOptions& AOptions, const QString& AFile)
{
  QSettings().setValue(FolderKey(AOptions), QFileInfo(AFile).absolutePath());
}

// A dialog object rather than the static helpers: only it takes a default suffix. It still shows
// the desktop's native dialog where the platform theme offers one.
void Prepare(QFileDialog& ADialog, const TFileDialogOptions& AOptions)
{
  if (!AOptions.Title.empty())
    ADialog.setWindowTitle(ToQString(AOptions.Title));
  const QStringList filters = NameFiltersOf(AOptions.Filter);
  if (!filters.isEmpty()) {
    ADialog.setNameFilters(filters);
    ADialog.selectNameFilter(filters.front());
  }
  // NameFiltersOf appends the masks to each description; hidden here, they are not shown twice for
  // a description such as "Quelmar-Package (*.zip)".
  ADialog.setOption(QFileDialog::HideNameFilterDetails, true);
  QString suffix = ToQString(AOptions.DefaultExt);
  // Leading stars and dots go one at a time, "*.zip" to ".zip" to "zip". An empty suffix ends the
  // loop at once and makes the dialog append nothing.
  while (suffix.startsWith(u'*') || suffix.startsWith(u'.'))
    suffix.remove(0, 1);
  ADialog.setDefaultSuffix(suffix);
  // The directory comes before the file, because only the bare name is selected below and it is
  // taken relative to this directory.
  ADialog.setDirectory(StartFolder(AOptions));
  if (!AOptions.FileName.empty())
    ADialog.selectFile(QFileInfo(ToQString(AOptions.FileName)).fileName());
}

} // namespace

void TDesktopUIServices::ShowMessage(const std::string& AText)
{
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), ToQString(AText), QMessageBox::Ok,
                  DialogParent());
  // Runs a nested event loop until the box is closed, so other events can be handled before this
  // returns.
  box.exec();
}

bool TDesktopUIServices::Confirm(const std::string& AQuestion)
{
  return QMessageBox::question(DialogParent(), QApplication::applicationDisplayName(), ToQString(AQuestion),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

std::vector<std::string> TDesktopUIServices::OpenFiles(const TFileDialogOptions& AOptions)
{
  QFileDialog dialog(DialogParent());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(AOptions.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  Prepare(dialog, AOptions);
  std::vector<std::string> chosen;
  // A cancelled dialog leaves before RememberFolder, so browsing elsewhere and giving up does not
  // move the next starting point.
  if (dialog.exec() != QDialog::Accepted)
    return chosen;
  const QStringList files = dialog.selectedFiles();
  for (const QString& file : files)
    chosen.push_back(file.toStdString());
  if (!files.isEmpty())
    RememberFolder(AOptions, files.front());
  return chosen;
}

std::string TDesktopUIServices::SaveFile(const TFileDialogOptions& AOptions)
{
  QFileDialog dialog(DialogParent());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The callers ask their own question about an existing file.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  Prepare(dialog, AOptions);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  const QString file = dialog.selectedFiles().front();
  RememberFolder(AOptions, file);
  return file.toStdString();
}

std::optional<TQuelmarLoadOptions> TDesktopUIServices::EditLoadOptions(const TQuelmarLoadOptions& AOptions)
{
  return TLoadOptionsForm::Execute(*this, AOptions, DialogParent());
}

QStringList NameFiltersOf(const std::string& AFilter)
{
  QStringList filters;
  // Descriptions and masks alternate, hence the step of two; a last description without a mask
  // list is dropped and an empty filter gives no entries. "Images|*.png; *.jpg" becomes "Images
  // (*.png *.jpg)".
  const QStringList parts = ToQString(AFilter).split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& mask : masks)
      mask = mask.trimmed();
    // SkipEmptyParts keeps a mask made of blanks; trimming has emptied it by now.
    masks.removeAll(QString());
    filters.push_back(parts[i].trimmed() + QStringLiteral(" (") + masks.join(u' ') + u')');
  }
  return filters;
}

std::string ExceptionMessage(const std::exception& AException)
{
  if (const auto* e = dynamic_cast<const Exception*>(&AException))
    return e->Message();
  return AException.what();
}

void ReportFailure(TUIServices& AUI, std::string_view ALogContext, const std::string& AMessage)
{
  // Written as plain text: a message may hold a percent sign.
  Log::d(std::string(ALogContext) + AMessage);
  TProgressForm::ShowMessage(AUI, AMessage);
}

void ReportFailure(TUIServices& AUI, std::string_view ALogContext, const std::exception& AException)
{
  ReportFailure(AUI, ALogContext, ExceptionMessage(AException));
}

void RunGuarded(TUIServices& AUI, const std::function<void()>& AHandler) noexcept
{
  // The inner try deals with the handler, the outer one with a failure while the message is shown.
  // Clauses are tried in order, so the silent kind stands before the general one. An exception of
  // a foreign type passes the inner clauses and ends in the outer catch-all. Because the function
  // is noexcept, anything escaping it would terminate the program.
  try {
    try {
      AHandler();
    } catch (const EAbort&) {
      // The silent kind ends the action and says nothing.
    } catch (const std::exception& e) {
      AUI.ShowMessage(ExceptionMessage(e));
    }
  } catch (const std::exception& e) {
    // Showing the message failed as well: the log is all that is left.
    Log::d("<ERROR> " + ExceptionMessage(e));
  } catch (...) {
    Log::d("<ERROR> unknown exception");
  }
}
