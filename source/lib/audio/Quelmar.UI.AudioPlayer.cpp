#include "lib/audio/Quelmar.UI.AudioPlayer.h"

#include <cfenv>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QPushButton>
#include <QSlider>
#include <QTime>
#include <QVBoxLayout>

#include "platform/Timers.h"

namespace {

// The volume slider runs 0 to 100 in hundredths, so that 37.5 is a position of its own.
constexpr int kVolumeScale = 100;
constexpr int kTimerInterval = 500;

// Runs a handler's body; the player's handlers never let an engine error escape to the event loop.
template <class F>
void Quietly(F&& AWork)
{
  try {
    AWork();
  } catch (...) {
  }
}

// Rounds halves to the even neighbour (37.5 gives 38, 36.5 gives 36).
long RoundHalfEven(double AValue)
{
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long result = std::lround(std::nearbyint(AValue));
  std::fesetround(mode);
  return result;
}

QWidget* Panel(QWidget* AParent, const char* AName, const QString& AStyle)
{
  auto* panel = new QWidget(AParent);
  panel->setObjectName(AName);
  panel->setAttribute(Qt::WA_StyledBackground, true);
  panel->setStyleSheet(QString("#%1 { %2 }").arg(AName, AStyle));
  return panel;
}

QLabel* WhiteLabel(QWidget* AParent, const QString& AText, Qt::Alignment AAlignment)
{
  auto* label = new QLabel(AText, AParent);
  label->setStyleSheet("color: #FFFFFF;");
  label->setAlignment(AAlignment | Qt::AlignVCenter);
  return label;
}

} // namespace

std::string AudioTimeText(std::uint32_t AMilliseconds)
{
  // The locale's long time format without its time zone and day-half marks, hours on 24.
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  for (const char* token : {"AP", "ap", "A", "a", "t"})
    format.remove(token);
  format = format.trimmed();
  format.replace(QRegularExpression("[hH]+"), "HH");
  if (!format.contains("HH") || !format.contains("mm"))
    format = "HH:mm:ss";
  const QTime time = QTime::fromMSecsSinceStartOfDay(int(AMilliseconds % 86400000u));
  return time.toString(format).toStdString();
}

TAudioPlayerFrame::TAudioPlayerFrame(QWidget* AParent) : QWidget(AParent)
{
  resize(640, 184);
  setMinimumHeight(184);
  auto* frameLayout = new QVBoxLayout(this);
  frameLayout->setContentsMargins(16, 16, 16, 0);
  frameLayout->setSpacing(0);

  FRct_Player = Panel(this, "AudioPlayer",
                      "background: qlineargradient(x1:0.5, y1:1, x2:0.5, y2:0, stop:0 #323232, stop:1 #4B4B4B);");
  FRct_Player->setFixedHeight(154);
  frameLayout->addWidget(FRct_Player);
  frameLayout->addStretch();
  auto* playerLayout = new QVBoxLayout(FRct_Player);
  playerLayout->setContentsMargins(16, 16, 16, 0);
  playerLayout->setSpacing(8);

  FRct_File = Panel(FRct_Player, "AudioFile", "background: #555564;");
  FRct_File->setFixedHeight(32);
  auto* fileLayout = new QHBoxLayout(FRct_File);
  fileLayout->setContentsMargins(8, 4, 8, 4);
  FLbl_File = WhiteLabel(FRct_File, "...", Qt::AlignLeft);
  fileLayout->addWidget(FLbl_File);
  playerLayout->addWidget(FRct_File);

  FRct_Buttons = Panel(FRct_Player, "AudioButtons",
                       "background: qlineargradient(x1:0.5, y1:1, x2:0.5, y2:0, stop:0 #323232, stop:1 #555564);");
  FRct_Buttons->setFixedHeight(50);
  auto* buttons = new QHBoxLayout(FRct_Buttons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  auto button = [&](const char* text, const char* icon) {
    auto* b = new QPushButton(QString::fromUtf8(text), FRct_Buttons);
    b->setFixedWidth(48);
    b->setToolTip(QString::fromUtf8(text));
    b->setIcon(QIcon::fromTheme(icon));
    buttons->addWidget(b);
    return b;
  };
  FBtn_Play = button("Play", "media-playback-start");
  FBtn_Pause = button("Pause", "media-playback-pause");
  FBtn_Stop = button("Stop", "media-playback-stop");
  buttons->addStretch();
  FLbl_Volume = WhiteLabel(FRct_Buttons, "100%", Qt::AlignRight);
  FLbl_Volume->setFixedWidth(50);
  FLbl_Volume->setContentsMargins(8, 4, 0, 4);
  buttons->addWidget(FLbl_Volume);
  FTrckBr_Volume = new QSlider(Qt::Horizontal, FRct_Buttons);
  FTrckBr_Volume->setRange(0, 100 * kVolumeScale);
  FTrckBr_Volume->setValue(100 * kVolumeScale);
  FTrckBr_Volume->setFixedWidth(200);
  FTrckBr_Volume->setFocusPolicy(Qt::TabFocus);
  buttons->addSpacing(16);
  buttons->addWidget(FTrckBr_Volume);
  buttons->addSpacing(16);
  playerLayout->addWidget(FRct_Buttons);

  // The time sits in the room the position slider leaves on its left.
  auto* positionRow = new QHBoxLayout();
  positionRow->setContentsMargins(8, 0, 20, 0);
  FLbl_Time = WhiteLabel(FRct_Player, "00:00:00", Qt::AlignLeft);
  FLbl_Time->setMinimumWidth(57);
  positionRow->addWidget(FLbl_Time);
  FTrckBr_Position = new QSlider(Qt::Horizontal, FRct_Player);
  FTrckBr_Position->setFixedHeight(19);
  FTrckBr_Position->setRange(0, 0);
  FTrckBr_Position->setFocusPolicy(Qt::TabFocus);
  positionRow->addWidget(FTrckBr_Position, 1);
  playerLayout->addLayout(positionRow);
  playerLayout->addStretch();

  FPositionTimer = std::make_unique<TTimer>();
  FPositionTimer->SetEnabled(false);
  FPositionTimer->SetInterval(kTimerInterval);

  connect(FBtn_Play, &QPushButton::clicked, this, [this] { DoPlayClick(); });
  connect(FBtn_Pause, &QPushButton::clicked, this, [this] { DoPauseClick(); });
  connect(FBtn_Stop, &QPushButton::clicked, this, [this] { DoStopClick(); });
  connect(FTrckBr_Volume, &QSlider::valueChanged, this, [this] { DoVolumeChange(); });
  connect(FTrckBr_Position, &QSlider::valueChanged, this, [this] { DoPositionChange(); });
  FPositionTimer->SetOnTimer([this] { DoPositionTimer(); });

  FFMOD = TComponent::CreateUnowned<TQuelmarFMODAudioManager>();
}

TAudioPlayerFrame::~TAudioPlayerFrame()
{
  // The channel and the sound call into the engine when they go: before the manager unloads it.
  FPositionTimer->SetEnabled(false);
  FChannel.reset();
  FSound.reset();
  FFMOD.reset();
}

void TAudioPlayerFrame::LoadAudio(const std::string& AFilename)
{
  FSound = FFMOD->LoadSoundFromFile(AFilename);
  DoPlayClick();
}

void TAudioPlayerFrame::LoadAudio(TMemoryStream& AStream)
{
  FSound = FFMOD->LoadSoundFromStream(AStream);
  DoPlayClick();
}

void TAudioPlayerFrame::LoadAudio(TStream& AStream)
{
  FSound = FFMOD->LoadSoundFromStream(AStream);
  DoPlayClick();
}

void TAudioPlayerFrame::DoPlayClick()
{
  Quietly([&] {
    if (!FSound)
      return;
    // A channel whose sound has ended answers its stop with an error: nothing is left to stop
    // then, and the new sound must play all the same.
    if (FChannel)
      Quietly([&] { FChannel->Stop(); });
    FLbl_File->setText(QString::fromStdString(FSound->GetName()));
    FTotalTime = FSound->GetLength(FMOD_TIMEUNIT_MS);
    UpdateTimeLabel(0);
    {
      // The frame itself moves the slider: no seek.
      FSetPos = true;
      FTrckBr_Position->setMaximum(int(std::min<std::uint32_t>(FTotalTime, 0x7FFFFFFF)));
      FTrckBr_Position->setValue(0);
      FSetPos = false;
    }
    FChannel = FFMOD->PlaySound(FSound, nullptr, false);
    Played();
  });
}

void TAudioPlayerFrame::Played()
{
  // The slider shows the new channel's volume; moving it writes the same volume back.
  FTrckBr_Volume->setValue(int(std::lround(double(FChannel->GetVolume()) * 100.0 * kVolumeScale)));
  // The interval starts anew with the new channel.
  FPositionTimer->SetEnabled(false);
  FPositionTimer->SetEnabled(true);
}

void TAudioPlayerFrame::DoPauseClick()
{
  Quietly([&] {
    FPositionTimer->SetEnabled(false);
    if (!FChannel)
      return;
    const bool paused = !FChannel->GetPaused();
    FChannel->SetPaused(paused);
    if (!paused)
      FPositionTimer->SetEnabled(true);
  });
}

void TAudioPlayerFrame::DoStopClick()
{
  Quietly([&] {
    FPositionTimer->SetEnabled(false);
    if (FChannel) {
      Quietly([&] { FChannel->Stop(); }); // an ended channel has nothing to stop
      FChannel.reset();
    }
  });
}

void TAudioPlayerFrame::DoVolumeChange()
{
  Quietly([&] {
    const double value = VolumeValue();
    if (FChannel)
      FChannel->SetVolume(float(value / 100.0));
    FLbl_Volume->setText(QString::number(RoundHalfEven(value)) + " %");
  });
}

void TAudioPlayerFrame::DoPositionChange()
{
  if (FSetPos)
    return;
  FSetPos = true;
  // A seek that fails (the channel ended) changes nothing.
  Quietly([&] {
    if (FChannel)
      FChannel->SetPosition(FMOD_TIMEUNIT_MS, std::uint32_t(RoundHalfEven(PositionValue())));
  });
  FSetPos = false;
}

void TAudioPlayerFrame::DoPositionTimer()
{
  Quietly([&] {
    if (!FChannel)
      return;
    // A sound that has ended moves no more: the slider and the time show its end, which the ticks
    // before fell short of, and the timer rests until the next play, so that nothing wakes for a
    // sound that is over.
    const bool ended = !FChannel->IsPlaying();
    if (ended)
      FPositionTimer->SetEnabled(false);
    else if (FChannel->GetPaused())
      return;
    const std::uint32_t position = ended ? FTotalTime : FChannel->GetPosition(FMOD_TIMEUNIT_MS);
    UpdateTimeLabel(position);
    // Moving the slider from here must not seek: the flag holds while it moves, whatever happens.
    struct TSetting {
      bool& Flag;
      explicit TSetting(bool& AFlag) : Flag(AFlag) { Flag = true; }
      ~TSetting() { Flag = false; }
    } setting(FSetPos);
    FTrckBr_Position->setValue(int(std::min<std::uint32_t>(position, 0x7FFFFFFF)));
  });
}

void TAudioPlayerFrame::UpdateTimeLabel(std::uint32_t APosition)
{
  FLbl_Time->setText(QString::fromStdString(AudioTimeText(APosition) + " / " + AudioTimeText(FTotalTime)));
}

void TAudioPlayerFrame::SetVolumeValue(double AValue)
{
  FTrckBr_Volume->setValue(int(std::lround(AValue * kVolumeScale)));
}

void TAudioPlayerFrame::SetPositionValue(double AValue) { FTrckBr_Position->setValue(int(std::lround(AValue))); }

std::string TAudioPlayerFrame::FileText() const { return FLbl_File->text().toStdString(); }
std::string TAudioPlayerFrame::VolumeText() const { return FLbl_Volume->text().toStdString(); }
std::string TAudioPlayerFrame::TimeText() const { return FLbl_Time->text().toStdString(); }
double TAudioPlayerFrame::VolumeValue() const { return double(FTrckBr_Volume->value()) / kVolumeScale; }
double TAudioPlayerFrame::PositionValue() const { return double(FTrckBr_Position->value()); }
double TAudioPlayerFrame::PositionMaximum() const { return double(FTrckBr_Position->maximum()); }
bool TAudioPlayerFrame::TimerActive() const { return FPositionTimer->Enabled(); }
