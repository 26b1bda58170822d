// The audio preview frame under the offscreen platform, on the engine's no-sound output when the
// machine has no sound device: loading plays, the timer moves the position (to the end once the
// sound has ended), pause holds it, stop and play start over, the volume slider rounds its
// percentage, and a sound that cannot be opened leaves the player as it was.

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.UI.AudioPlayer.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Timers.h"

using qvtest::MessageOf;

namespace {

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class AudioPlayer : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    static int argc = 1;
    static char name[] = "test_audio";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr)
      FApplication = new QApplication(argc, argv);
  }
  static void TearDownTestSuite()
  {
    delete FApplication;
    FApplication = nullptr;
  }

  void SetUp() override
  {
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("tone.wav"), kWav, 48000, 2, 3.0, "Tone"));
    const auto bytes = qvaudiotest::ReadBytes(FFiles.file("tone.wav"));
    FStream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  }

  // Lets the platform clock, which the engine and the position timer follow, move on, and fires
  // the timers that are due by then.
  void Run(int64_t AMilliseconds)
  {
    FClock.Advance(AMilliseconds);
    TTimer::ProcessTimers();
  }

  static inline QApplication* FApplication = nullptr;
  // Made before the frame, whose engine keeps time with it, and gone after it.
  qvtest::TFakeClock FClock;
  qvtest::TempDir FFiles;
  qvtest::TempDir FState;
  qvaudiotest::TStateFolder FStateFolder{FState.path().string()};
  TMemoryStream FStream;
};

} // namespace

TEST_F(AudioPlayer, StartsIdle)
{
  TAudioPlayerFrame frame;
  EXPECT_EQ(frame.FileText(), "...");
  EXPECT_EQ(frame.VolumeText(), "100%");
  EXPECT_EQ(frame.TimeText(), "00:00:00");
  EXPECT_FALSE(frame.TimerActive());
  // Moving the position slider with nothing played does nothing.
  frame.SetPositionValue(10);
  EXPECT_FALSE(frame.Channel());
  EXPECT_EQ(frame.height(), 184);
}

TEST_F(AudioPlayer, PlaysPausesStopsAndPlaysAgain)
{
  TAudioPlayerFrame frame;
  frame.LoadAudio(FStream);
  EXPECT_EQ(frame.FileText(), "Tone");
  EXPECT_EQ(frame.PositionMaximum(), 3000);
  EXPECT_EQ(frame.TimeText(), "00:00:00 / 00:00:03");
  EXPECT_TRUE(frame.TimerActive());
  ASSERT_TRUE(frame.Channel());

  // The 500 ms timer moves the slider and the time while the sound plays; nothing before it is due.
  Run(499);
  EXPECT_EQ(frame.PositionValue(), 0);
  Run(801);
  EXPECT_EQ(frame.PositionValue(), 1300);
  EXPECT_EQ(frame.TimeText(), "00:00:01 / 00:00:03");

  // Pause holds the position; pause again goes on from there.
  frame.DoPauseClick();
  EXPECT_FALSE(frame.TimerActive());
  Run(200);
  EXPECT_EQ(frame.Channel()->GetPosition(FMOD_TIMEUNIT_MS), 1300u);
  frame.DoPauseClick();
  EXPECT_TRUE(frame.TimerActive());
  EXPECT_FALSE(frame.Channel()->GetPaused());

  // A seek by the slider lands on the channel.
  frame.SetPositionValue(2000.4);
  EXPECT_GE(frame.Channel()->GetPosition(FMOD_TIMEUNIT_MS), 2000u);

  frame.DoStopClick();
  EXPECT_FALSE(frame.Channel());
  EXPECT_FALSE(frame.TimerActive());
  frame.DoPlayClick();
  ASSERT_TRUE(frame.Channel());
  EXPECT_EQ(frame.Channel()->GetPosition(FMOD_TIMEUNIT_MS), 0u) << "play starts over";
  EXPECT_EQ(frame.VolumeValue(), 100);
}

// Once the sound has ended the timer stops: nothing wakes for a sound that is over. Play starts it
// again.
TEST_F(AudioPlayer, TheTimerStopsOnceTheSoundHasEnded)
{
  TAudioPlayerFrame frame;
  frame.LoadAudio(FStream);
  for (int tick = 0; tick < 6; ++tick)
    Run(500);
  EXPECT_EQ(frame.PositionValue(), 3000);
  EXPECT_TRUE(frame.TimerActive());
  Run(500);
  EXPECT_FALSE(frame.Channel()->IsPlaying());
  EXPECT_FALSE(frame.TimerActive());
  EXPECT_EQ(frame.TimeText(), "00:00:03 / 00:00:03");
  frame.DoPlayClick();
  EXPECT_TRUE(frame.TimerActive());
  EXPECT_TRUE(frame.Channel()->IsPlaying());
}

// A sound whose end falls between two ticks: the tick that finds it ended is the timer's last, and
// shows the end (the tick before it left the slider at two thirds). Nothing moves after it; Play
// starts from the beginning again.
TEST_F(AudioPlayer, TheLastTickShowsTheEndOfTheSound)
{
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("short.wav"), kWav, 48000, 2, 1.5, "Short"));
  TAudioPlayerFrame frame;
  frame.LoadAudio(FFiles.file("short.wav"));
  ASSERT_EQ(frame.PositionMaximum(), 1500);
  Run(500);
  Run(500);
  EXPECT_EQ(frame.PositionValue(), 1000);
  EXPECT_EQ(frame.TimeText(), "00:00:01 / 00:00:01");
  // A timer fires a little late: the sound is over by then.
  Run(510);
  EXPECT_FALSE(frame.Channel()->IsPlaying());
  EXPECT_FALSE(frame.TimerActive());
  EXPECT_EQ(frame.PositionValue(), 1500);
  EXPECT_EQ(frame.TimeText(), "00:00:01 / 00:00:01");
  Run(5000);
  EXPECT_EQ(frame.PositionValue(), 1500);

  frame.DoPlayClick();
  EXPECT_EQ(frame.PositionValue(), 0);
  EXPECT_EQ(frame.TimeText(), "00:00:00 / 00:00:01");
  EXPECT_TRUE(frame.TimerActive());
  EXPECT_TRUE(frame.Channel()->IsPlaying());
  Run(500);
  EXPECT_EQ(frame.PositionValue(), 500);
}

TEST_F(AudioPlayer, TheVolumeSliderSetsTheChannelAndRoundsItsPercentage)
{
  TAudioPlayerFrame frame;
  frame.LoadAudio(FStream);
  frame.SetVolumeValue(37.5);
  EXPECT_FLOAT_EQ(frame.Channel()->GetVolume(), 0.375f);
  EXPECT_EQ(frame.VolumeText(), "38 %");
  frame.SetVolumeValue(36.5);
  EXPECT_EQ(frame.VolumeText(), "36 %");
  // Play takes the new channel's volume back onto the slider.
  frame.DoPlayClick();
  EXPECT_EQ(frame.VolumeValue(), 100);
}

TEST_F(AudioPlayer, ASoundThatCannotBeOpenedLeavesThePlayerAsItWas)
{
  TAudioPlayerFrame frame;
  frame.LoadAudio(FStream);
  const auto channel = frame.Channel();
  TMemoryStream corrupt;
  corrupt.WriteBuffer("RIFF....WAVEjunk", 16);
  EXPECT_EQ(MessageOf<Exception>([&] { frame.LoadAudio(corrupt); }), "Unsupported file or audio format.");
  EXPECT_EQ(frame.FileText(), "Tone");
  EXPECT_EQ(frame.Channel(), channel);
  EXPECT_TRUE(channel->IsPlaying());
  EXPECT_EQ(MessageOf<Exception>([&] { frame.LoadAudio(FFiles.file("missing.ogg")); }), "File not found.");
}

TEST(AudioTime, DurationsOnA24HourClock)
{
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(AudioTimeText(0), "00:00:00");
  EXPECT_EQ(AudioTimeText(65000), "00:01:05");
  EXPECT_EQ(AudioTimeText(3600000u * 13), "13:00:00");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(AudioTimeText(35000), "00:00:35") << "no AM/PM for a duration";
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(AudioTimeText(35000), "00:00:35");
  QLocale::setDefault(QLocale::c());
}
