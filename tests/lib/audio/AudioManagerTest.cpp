// The audio manager: its lists (also from two threads at once), playing by index or sound, pausing,
// stopping everything, and a teardown that never calls into an unloaded library.
#include <thread>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.Audio.FMOD.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

using qvtest::MessageOf;

namespace {

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class AudioManager : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("tone.wav"), kWav, 48000, 1, 1.0));
    FBytes = qvaudiotest::ReadBytes(FFiles.file("tone.wav"));
  }

  std::unique_ptr<TMemoryStream> Stream() const
  {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(FBytes.data(), std::int64_t(FBytes.size()));
    return stream;
  }

  qvtest::TempDir FFiles;
  qvtest::TempDir FState;
  qvaudiotest::TStateFolder FStateFolder{FState.path().string()};
  std::vector<char> FBytes;
};

} // namespace

TEST_F(AudioManager, PlaysPausesAndStops)
{
  auto manager = TComponent::CreateUnowned<TQuelmarFMODAudioManager>();
  EXPECT_FALSE(manager->IsPlaying());
  auto sound = manager->LoadSoundFromStream(*Stream());
  EXPECT_EQ(manager->GetSound(0), sound);
  EXPECT_FALSE(manager->GetSound(1));
  EXPECT_FALSE(manager->GetSound(-1));
  EXPECT_FALSE(manager->PlaySound(-1, nullptr, false));
  EXPECT_FALSE(manager->PlaySound(1, nullptr, false));
  EXPECT_FALSE(manager->PlaySound(std::shared_ptr<IQuelmarFMODSound>(), nullptr, false));

  auto channel = manager->PlaySound(0, nullptr, false);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(manager->IsPlaying());
  manager->Pause(channel);
  EXPECT_TRUE(channel->GetPaused());
  manager->Pause(channel);
  EXPECT_FALSE(channel->GetPaused());

  auto second = manager->PlaySound(manager->LoadSoundFromFile(FFiles.file("tone.wav")), nullptr, false);
  EXPECT_EQ(manager->SystemObject()->GetChannelsPlaying().Channels, 2);
  manager->StopAllChannels();
  EXPECT_FALSE(manager->IsPlaying());
  // A channel that ended toggles without raising.
  EXPECT_NO_THROW(manager->Pause(channel));
  manager->Stop(nullptr);
  EXPECT_EQ(MessageOf<Exception>([&] { manager->GetChannelGroup("x"); }), "not implemented yet!");
  EXPECT_EQ(MessageOf<Exception>([&] { manager->LoadSoundFromFile(FFiles.file("none.wav")); }), "File not found.");
  EXPECT_FALSE(manager->GetSound(2)) << "a sound that failed is not listed";
}

TEST_F(AudioManager, ChannelGroupsComeAndGo)
{
  auto manager = TComponent::CreateUnowned<TQuelmarFMODAudioManager>();
  auto music = manager->AddChannelGroup("Music");
  EXPECT_EQ(music->GetName(), "Music");
  auto channel = manager->PlaySound(manager->LoadSoundFromStream(*Stream()), music, false);
  EXPECT_EQ(channel->GetChannelGroup()->GetName(), "Music");
  manager->RemoveChannelGroup(nullptr);
  manager->RemoveChannelGroup(manager->SystemObject()->CreateChannelGroup("Other"));
  manager->RemoveChannelGroup(music);
  // The manager no longer holds it; ours still does, so it is still there.
  EXPECT_EQ(music->GetNumChannels(), 1);
}

// Each list takes its own lock for every access: loading sounds on one thread while groups come and
// go on another leaves both complete.
TEST_F(AudioManager, ListsUnderTwoThreads)
{
  auto manager = TComponent::CreateUnowned<TQuelmarFMODAudioManager>();
  constexpr int kRounds = 40;
  std::thread sounds([&] {
    for (int i = 0; i < kRounds; ++i)
      manager->LoadSoundFromStream(*Stream());
  });
  std::thread groups([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto group = manager->AddChannelGroup("G" + std::to_string(i));
      if (i % 2 == 0)
        manager->RemoveChannelGroup(group);
    }
  });
  sounds.join();
  groups.join();
  EXPECT_TRUE(manager->GetSound(kRounds - 1));
  EXPECT_FALSE(manager->GetSound(kRounds));
  manager->ClearSounds();
  EXPECT_FALSE(manager->GetSound(0));
}

// Sounds and channels still held when the manager goes keep the library loaded until they go too.
TEST_F(AudioManager, HandlesHeldPastTheManagerStaySafe)
{
  auto manager = TComponent::CreateUnowned<TQuelmarFMODAudioManager>();
  auto sound = manager->LoadSoundFromStream(*Stream());
  auto channel = manager->PlaySound(sound, nullptr, false);
  manager.reset();
  EXPECT_TRUE(IsLibraryLoaded(FMODLibraryPath(true)));
  EXPECT_FALSE(channel->IsPlaying()) << "the system's release stopped it";
  sound.reset();
  channel.reset();
  EXPECT_FALSE(IsLibraryLoaded(FMODLibraryPath(true)));
}

TEST_F(AudioManager, AMissingLibraryFailsTheManager)
{
  qvtest::TempDir empty;
  SetFMODLibraryFolder(empty.path().string());
  EXPECT_EQ(MessageOf<Exception>([] { TComponent::CreateUnowned<TQuelmarFMODAudioManager>(); }),
            "FMOD: failed to load library: " + empty.file("libfmodL64.so"));
  SetFMODLibraryFolder("");
}
