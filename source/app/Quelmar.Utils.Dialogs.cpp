#include "app/Quelmar.Utils.Dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/UIServices.h"
#include "platform/QtChildren.h"

namespace {

// The window a dialog belongs to: the one named, else the active one, else the program's main window.
QWidget* OwnerWindow(QWidget* AParent)
{
  if (AParent)
    return AParent->window();
  if (QWidget* active = QApplication::activeWindow())
    return active;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(widget))
      return widget;
  return nullptr;
}

// The part of the screen windows may use, or an invalid rectangle without a screen.
QRect ScreenArea(const QWidget& AWidget)
{
  const QScreen* screen = AWidget.parentWidget() ? AWidget.parentWidget()->screen() : AWidget.screen();
  return screen ? screen->availableGeometry() : QRect();
}

// What a window's frame adds to its size (title bar and borders), before the window has one.
QSize FrameAllowance(const QWidget& AWidget)
{
  const int border = 2 * AWidget.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  return {border, border + AWidget.style()->pixelMetric(QStyle::PM_TitleBarHeight)};
}

// Centres a dialog over its owner window, or on the screen without one, and keeps it with its
// frame on the screen: a dialog taller than its owner would otherwise start above the screen's top
// edge, its first fields out of reach.
void Centre(QWidget& ADialog)
{
  const QWidget* owner = ADialog.parentWidget();
  const QRect screen = ScreenArea(ADialog);
  const QRect area = owner ? owner->frameGeometry() : screen;
  if (!area.isValid())
    return;
  QPoint topLeft = area.center() - QPoint(ADialog.width() / 2, ADialog.height() / 2);
  if (screen.isValid()) {
    const QSize framed = ADialog.size() + FrameAllowance(ADialog);
    topLeft.setX(std::max(screen.left(), std::min(topLeft.x(), screen.right() + 1 - framed.width())));
    topLeft.setY(std::max(screen.top(), std::min(topLeft.y(), screen.bottom() + 1 - framed.height())));
  }
  ADialog.move(topLeft);
}

// A title bar without a close button.
constexpr Qt::WindowFlags FixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
// A title bar with a close button only.
constexpr Qt::WindowFlags ClosableDialogFlags = FixedDialogFlags | Qt::WindowCloseButtonHint;

} // namespace

// =============================================================================================
// TProgressForm

TProgressForm::TProgressForm(TUIServices& AUI, const std::string& AText, TJob AProc, QWidget* AParent)
    : QDialog(AParent, FixedDialogFlags), FUI(AUI), FProc(std::move(AProc))
{
  // The caption takes the first line; the label shows every line (CR LF breaks a line).
  QString text = ToQString(AText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setWindowTitle(text.section(u'\n', 0, 0));
  setFixedSize(400, 168);
  setModal(true);
  auto* layout = NewChild<QVBoxLayout>(this);
  FLabel = NewChild<QLabel>(text, this);
  FLabel->setAlignment(Qt::AlignCenter);
  FLabel->setWordWrap(true);
  FLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(FLabel);
  Centre(*this);
}

std::vector<TProgressForm*> TProgressForm::FWorking;

void TProgressForm::Open(TUIServices& AUI, const std::string& AText, TJob AProc, QWidget* AParent)
{
  std::vector<std::string> messages;
  {
    TProgressForm form(AUI, AText, std::move(AProc), OwnerWindow(AParent));
    form.exec();
    messages = std::move(form.FMessages);
  }
  // The form is gone: now the job's messages (to an outer form still working, when there is one).
  for (const std::string& message : messages)
    ShowMessage(AUI, message);
}

void TProgressForm::ShowMessage(TUIServices& AUI, const std::string& AText)
{
  if (!FWorking.empty())
    FWorking.back()->FMessages.push_back(AText);
  else
    RunGuarded(AUI, [&] { AUI.ShowMessage(AText); });
}

void TProgressForm::showEvent(QShowEvent* AEvent)
{
  QDialog::showEvent(AEvent);
  if (FStarted)
    return;
  FStarted = true;
  // The job starts once the form has been on screen for the delay, on the main thread.
  QTimer::singleShot(FUI.WaitFormDelay(), this, [this] { RunJob(); });
}

void TProgressForm::RunJob()
{
  // The log line carries the error mark; the box shows the message as the system words it, once
  // the form has closed.
  FWorking.push_back(this);
  try {
    if (FProc)
      FProc(this);
  } catch (const std::exception& e) {
    ReportFailure(FUI, "<ERROR> ", e);
  } catch (...) {
    ReportFailure(FUI, "<ERROR> ", "unknown exception");
  }
  FWorking.erase(std::find(FWorking.begin(), FWorking.end(), this));
  FLabel->setText(QStringLiteral("Done"));
  FFinished = true;
  accept();
}

void TProgressForm::reject()
{
  if (FFinished)
    QDialog::reject();
}

void TProgressForm::closeEvent(QCloseEvent* AEvent)
{
  if (FFinished)
    QDialog::closeEvent(AEvent);
  else
    AEvent->ignore();
}

// =============================================================================================
// TLoadOptionsForm

namespace {

// The offered texture limits: none, then squares of these sizes.
constexpr int TextureLimitSizes[] = {128, 256, 512, 1024, 2048, 4096};

QGroupBox* Group(const QString& ATitle, QWidget* AParent, QBoxLayout* ALayout)
{
  auto* group = NewChild<QGroupBox>(ATitle, AParent);
  ALayout->addWidget(group);
  return group;
}

} // namespace

TLoadOptionsForm::TLoadOptionsForm(TUIServices& AUI, const TQuelmarLoadOptions& AOpts, QWidget* AParent)
    : QDialog(AParent, ClosableDialogFlags), FUI(AUI), FOpts(AOpts)
{
  setWindowTitle(QStringLiteral("Load Options ..."));
  setModal(true);
  // No taller than the screen with the window's frame: every field stays within reach.
  const QRect screen = ScreenArea(*this);
  resize(screen.isValid() ? QSize(640, 860).boundedTo(screen.size() - FrameAllowance(*this)) : QSize(640, 860));
  auto* layout = NewChild<QVBoxLayout>(this);

  QGroupBox* fileGroup = Group(QStringLiteral("File"), this, layout);
  auto* fileLayout = NewChild<QVBoxLayout>(fileGroup);
  FFilename = NewChild<QLineEdit>(ToQString(AOpts.FileInfo.PathOrUID), fileGroup);
  FFilename->setReadOnly(true);
  fileLayout->addWidget(FFilename);

  QGroupBox* texGroup = Group(QStringLiteral("Textures"), this, layout);
  auto* texLayout = NewChild<QVBoxLayout>(texGroup);
  FTextureLimits = NewChild<QComboBox>(texGroup);
  FTextureLimits->addItem(QStringLiteral("Unlimited"), QSize(0, 0));
  for (int size : TextureLimitSizes)
    FTextureLimits->addItem(QStringLiteral("%1 x %1 px").arg(size), QSize(size, size));
  // The limit that came in is selected; a size the list lacks gets a line of its own rather than
  // being lost when the dialog is confirmed.
  const QSize limits(AOpts.TextureLimits.X, AOpts.TextureLimits.Y);
  int selected = FTextureLimits->findData(limits);
  if (selected < 0) {
    FTextureLimits->addItem(QStringLiteral("%1 x %2 px").arg(limits.width()).arg(limits.height()), limits);
    selected = FTextureLimits->count() - 1;
  }
  FTextureLimits->setCurrentIndex(selected);
  texLayout->addWidget(FTextureLimits);

  QGroupBox* importGroup = Group(QStringLiteral("Import"), this, layout);
  auto* importLayout = NewChild<QVBoxLayout>(importGroup);
  FImportLights = NewChild<QCheckBox>(QStringLiteral("Import Lights"), importGroup);
  FImportLights->setChecked(AOpts.ImportLights);
  FImportCameras = NewChild<QCheckBox>(QStringLiteral("Import Cameras"), importGroup);
  FImportCameras->setChecked(AOpts.ImportCameras);
  importLayout->addWidget(FImportLights);
  importLayout->addWidget(FImportCameras);

  QGroupBox* animGroup = Group(QStringLiteral("Animations"), this, layout);
  auto* animLayout = NewChild<QVBoxLayout>(animGroup);
  FImportAnims = NewChild<QCheckBox>(QStringLiteral("Import Animations"), animGroup);
  FImportAnims->setChecked(AOpts.ImportAnimations);
  FCaching = NewChild<QComboBox>(animGroup);
  FCaching->addItems({QStringLiteral("No Caching"), QStringLiteral("All Attributes"),
                      QStringLiteral("VertexPosition Only")});
  FCaching->setCurrentIndex(AOpts.Caching.Contains(TAnimationCachingFlag::AllAttributes)    ? 1
                            : AOpts.Caching.Contains(TAnimationCachingFlag::VertexPosition) ? 2
                                                                                              : 0);
  FCompressedCache = NewChild<QCheckBox>(QStringLiteral("Compressed Cache"), animGroup);
  FCompressedCache->setChecked(AOpts.Caching.Contains(TAnimationCachingFlag::Compressed));
  animLayout->addWidget(FImportAnims);
  animLayout->addWidget(FCaching);
  animLayout->addWidget(FCompressedCache);

  auto* animSubGroup = NewChild<QGroupBox>(QStringLiteral("Additional Animations"), animGroup);
  animLayout->addWidget(animSubGroup, 1);
  auto* subLayout = NewChild<QVBoxLayout>(animSubGroup);
  FAnimationList = NewChild<QListWidget>(animSubGroup);
  for (const std::string& file : AOpts.AdditionalAnimations)
    FAnimationList->addItem(ToQString(file));
  subLayout->addWidget(FAnimationList, 1);
  auto buttons = std::make_unique<QHBoxLayout>();
  FAddAnimBtn = NewChild<QPushButton>(QStringLiteral("Add Animation"), animSubGroup);
  FRemAnimBtn = NewChild<QPushButton>(QStringLiteral("Remove Animation"), animSubGroup);
  buttons->addWidget(FAddAnimBtn);
  buttons->addWidget(FRemAnimBtn);
  buttons->addStretch(1);
  subLayout->addLayout(buttons.release()); // the group's layout owns it from here
  ConnectGuarded(FUI, FAddAnimBtn, &QPushButton::clicked, this, [this](bool) { DoOnAddAnimation(); });
  ConnectGuarded(FUI, FRemAnimBtn, &QPushButton::clicked, this, [this](bool) { DoOnRemoveAnimation(); });
  layout->addStretch(1);

  // "OK" confirms; "Cancel", like Escape and the close button, cancels the load that asked.
  auto closing = std::make_unique<QHBoxLayout>();
  FOKButton = NewChild<QPushButton>(QStringLiteral("OK"), this);
  FOKButton->setDefault(true);
  FCancelButton = NewChild<QPushButton>(QStringLiteral("Cancel"), this);
  closing->addWidget(FOKButton, 1);
  closing->addWidget(FCancelButton);
  layout->addLayout(closing.release()); // the dialog's layout owns it from here
  ConnectGuarded(FUI, FOKButton, &QPushButton::clicked, this, [this](bool) { accept(); });
  ConnectGuarded(FUI, FCancelButton, &QPushButton::clicked, this, [this](bool) { reject(); });
  Centre(*this);
}

std::optional<TQuelmarLoadOptions> TLoadOptionsForm::Execute(TUIServices& AUI, const TQuelmarLoadOptions& AOpts,
                                                             QWidget* AParent)
{
  TLoadOptionsForm form(AUI, AOpts, OwnerWindow(AParent));
  if (form.exec() != QDialog::Accepted)
    return std::nullopt;
  return form.Options();
}

void TLoadOptionsForm::done(int AResult)
{
  // Only "OK" takes what the controls show; Escape and the close button leave the options as
  // they came in, and the caller cancels what asked for them.
  if (AResult == QDialog::Accepted)
    StoreOptions();
  QDialog::done(AResult);
}

void TLoadOptionsForm::DoOnAddAnimation()
{
  TFileDialogOptions dialog;
  dialog.Id = "animation";
  dialog.Title = "Select an animation file ...";
  dialog.DefaultExt = ".dae";
  dialog.MultiSelect = true;
  for (const std::string& file : FUI.OpenFiles(dialog))
    FAnimationList->addItem(ToQString(file));
}

void TLoadOptionsForm::DoOnRemoveAnimation()
{
  const int row = FAnimationList->currentRow();
  if (row >= 0 && FAnimationList->currentItem() && FAnimationList->currentItem()->isSelected())
    std::unique_ptr<QListWidgetItem> line(FAnimationList->takeItem(row));
}

void TLoadOptionsForm::StoreOptions()
{
  const QSize limits = FTextureLimits->currentIndex() >= 0 ? FTextureLimits->currentData().toSize() : QSize(0, 0);
  FOpts.TextureLimits = TPoint(limits.width(), limits.height());
  FOpts.ImportLights = FImportLights->isChecked();
  FOpts.ImportCameras = FImportCameras->isChecked();
  FOpts.ImportAnimations = FImportAnims->isChecked();
  switch (FCaching->currentIndex()) {
  case 1: // "All Attributes"
    FOpts.Caching.Include(TAnimationCachingFlag::AllAttributes).Exclude(TAnimationCachingFlag::VertexPosition);
    break;
  case 2: // "VertexPosition Only"
    FOpts.Caching.Include(TAnimationCachingFlag::VertexPosition).Exclude(TAnimationCachingFlag::AllAttributes);
    break;
  default: // "No Caching" or nothing selected
    FOpts.Caching = {};
    break;
  }
  if (FCompressedCache->isChecked())
    FOpts.Caching.Include(TAnimationCachingFlag::Compressed);
  else
    FOpts.Caching.Exclude(TAnimationCachingFlag::Compressed);
  if (FOpts.ImportAnimations) {
    FOpts.AdditionalAnimations.clear();
    for (int i = 0; i < FAnimationList->count(); ++i)
      FOpts.AdditionalAnimations.push_back(FAnimationList->item(i)->text().toStdString());
  }
}

// =============================================================================================
// TLoggingForm

QPointer<TLoggingForm> TLoggingForm::FShared;

TLoggingForm::TLoggingForm(QWidget* AParent) : QDialog(AParent, Qt::Tool)
{
  resize(640, 280);
  auto* layout = NewChild<QVBoxLayout>(this);
  layout->setContentsMargins(4, 4, 4, 4);
  FMemo = NewChild<QPlainTextEdit>(this);
  FMemo->setReadOnly(true);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  FMemo->setFont(font);
  layout->addWidget(FMemo);
  // A window without an owner goes when the program ends.
  if (!AParent && qApp)
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
  Centre(*this);
}

TLoggingForm* TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse, QWidget* AParent)
{
  TLoggingForm* form = AReuse ? FShared.data() : nullptr;
  if (!form) {
    auto owned = std::make_unique<TLoggingForm>(OwnerWindow(AParent));
    form = owned.get();
    if (!form->parentWidget() || !AReuse)
      form->setAttribute(Qt::WA_DeleteOnClose); // the shared window with an owner only hides
    if (AReuse)
      FShared = form;
    // From here on the owner window, or the close and quit handlers, free it.
    owned.release();
  }
  form->setWindowTitle(ToQString(ATitle));
  form->FMemo->setPlainText(ToQString(AMessage));
  form->show();
  form->raise();
  form->activateWindow();
  return form;
}
