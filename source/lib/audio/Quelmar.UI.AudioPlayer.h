#pragma once
// TAudioPlayerFrame: the small player in which the package browser previews audio: the sound's name,
// Play, Pause and Stop, a volume slider with its percentage, a position slider and the time. It owns
// one audio manager, through which it loads and plays; loading starts playback at once.
#include <memory>
#include <string>

#include <QWidget>

#include "lib/audio/Quelmar.Audio.FMOD.h"

class QLabel;
class QPushButton;
class QSlider;
class TTimer;

class TAudioPlayerFrame : public QWidget {
public:
  // Builds the controls and the audio manager; raises what the manager's creation raises (a missing
  // or unusable engine library).
  explicit TAudioPlayerFrame(QWidget* AParent = nullptr);
  ~TAudioPlayerFrame() override;

  TQuelmarFMODAudioManager& FMOD() const { return *FFMOD; }

  // Loads the sound and plays it. A sound the engine cannot open raises its message; what was loaded
  // and playing before stays as it was.
  void LoadAudio(const std::string& AFilename);
  void LoadAudio(TMemoryStream& AStream);
  void LoadAudio(TStream& AStream);

  // What the controls show, for tests and for the browser's status.
  std::string FileText() const;
  std::string VolumeText() const;
  std::string TimeText() const;
  double VolumeValue() const;
  double PositionValue() const;
  double PositionMaximum() const;
  bool TimerActive() const;
  std::shared_ptr<IQuelmarFMODChannel> Channel() const { return FChannel; }

  // The controls' handlers, reachable for tests that drive the frame without a pointer device.
  void DoPlayClick();
  void DoPauseClick();
  void DoStopClick();
  void SetVolumeValue(double AValue);   // as a user moving the volume slider
  void SetPositionValue(double AValue); // as a user moving the position slider
  void DoPositionTimer();

private:
  void DoVolumeChange();
  void DoPositionChange();
  void UpdateTimeLabel(std::uint32_t APosition);
  void Played();

  std::unique_ptr<TQuelmarFMODAudioManager> FFMOD;
  std::shared_ptr<IQuelmarFMODSound> FSound;
  std::shared_ptr<IQuelmarFMODChannel> FChannel;
  std::uint32_t FTotalTime = 0;
  bool FSetPos = false;

  QWidget* FRct_Player = nullptr;
  QWidget* FRct_Buttons = nullptr;
  QWidget* FRct_File = nullptr;
  QPushButton* FBtn_Play = nullptr;
  QPushButton* FBtn_Pause = nullptr;
  QPushButton* FBtn_Stop = nullptr;
  QSlider* FTrckBr_Volume = nullptr;
  QSlider* FTrckBr_Position = nullptr;
  QLabel* FLbl_File = nullptr;
  QLabel* FLbl_Volume = nullptr;
  QLabel* FLbl_Time = nullptr;
  // The platform's main-thread timer, so that the position follows the platform clock.
  std::unique_ptr<TTimer> FPositionTimer;
};

// The position text of the player: a time of day's form in the user's locale, always on a 24-hour
// clock with two-digit hours, since it shows a duration ("00:01:05", not "12:01:05 AM").
std::string AudioTimeText(std::uint32_t AMilliseconds);
