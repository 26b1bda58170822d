// The engine library driven through the entry-point table as the audio preview drives it: a system
// without a sound device, sounds from files and from memory in several formats, channels that play,
// pause, seek, end and are taken over, and the master group that stops them all.
#include <functional>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Errors.h"

namespace {

constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

// A loaded engine with one system on the given output, torn down in reverse.
class AudioEngine : public ::testing::Test {
protected:
  void Start(FMOD_OUTPUTTYPE output, int channels = 32)
  {
    FModule = LoadFMODLibrary(true);
    CheckFMODResult(FMODCall(FMOD_System_Create)(&FSystem));
    std::uint32_t version = 0;
    CheckFMODResult(FMODCall(FMOD_System_GetVersion)(FSystem, &version));
    EXPECT_GE(version, FMOD_VERSION);
    CheckFMODResult(FMODCall(FMOD_System_SetOutput)(FSystem, output));
    CheckFMODResult(FMODCall(FMOD_System_Init)(FSystem, channels, FMOD_INIT_3D_RIGHTHANDED, nullptr));
  }

  void TearDown() override
  {
    if (FSystem != nullptr) {
      EXPECT_EQ(FMODCall(FMOD_System_Close)(FSystem), FMOD_OK);
      EXPECT_EQ(FMODCall(FMOD_System_Release)(FSystem), FMOD_OK);
    }
    if (FModule != nullptr)
      UnloadFMODLibrary(FModule);
  }

  FMOD_SOUND* SoundFromFile(const std::string& path)
  {
    FMOD_SOUND* sound = nullptr;
    CheckFMODResult(FMODCall(FMOD_System_CreateSound)(FSystem, path.c_str(), FMOD_DEFAULT, nullptr, &sound));
    return sound;
  }

  // As the preview opens a sound: a stream over bytes in memory, with the create-info record.
  FMOD_RESULT SoundFromMemory(const std::vector<char>& bytes, FMOD_SOUND*& sound)
  {
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = 232;
    info.length = std::uint32_t(bytes.size());
    return FMODCall(FMOD_System_CreateStream)(FSystem, bytes.data(), 0x880, &info, &sound);
  }

  std::uint32_t PositionMs(FMOD_CHANNEL* channel)
  {
    std::uint32_t position = 0;
    CheckFMODResult(FMODCall(FMOD_Channel_GetPosition)(channel, &position, FMOD_TIMEUNIT_MS));
    return position;
  }

  void Update(int times)
  {
    for (int i = 0; i < times; ++i)
      CheckFMODResult(FMODCall(FMOD_System_Update)(FSystem));
  }

  int ChannelsPlaying()
  {
    int channels = -1;
    CheckFMODResult(FMODCall(FMOD_System_GetChannelsPlaying)(FSystem, &channels, nullptr));
    return channels;
  }

  // The platform clock, which the engine follows where it has no device: it stands still until a
  // test moves it, and outlives the system.
  qvtest::TFakeClock FClock;
  qvtest::TempDir FFiles;
  qvtest::TempDir FState;
  qvaudiotest::TStateFolder FStateFolder{FState.path().string()};
  TFMODModule FModule = nullptr;
  FMOD_SYSTEM* FSystem = nullptr;
};

} // namespace

// The calls the preview makes, in its order, against a system whose time runs in real time: the
// time of the platform clock, which the engine follows where it has no device, and which the test
// moves.
TEST_F(AudioEngine, ThePreviewSequencePlaysAFileInRealTime)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND);
  const std::string path = FFiles.file("tone.wav");
  ASSERT_TRUE(qvaudiotest::WriteTone(path, kWav, 44100, 2, 2.0));
  FMOD_SOUND* sound = SoundFromFile(path);

  char name[512] = {};
  CheckFMODResult(FMODCall(FMOD_Sound_GetName)(sound, name, 512));
  EXPECT_STREQ(name, "tone.wav");
  std::uint32_t length = 0;
  CheckFMODResult(FMODCall(FMOD_Sound_GetLength)(sound, &length, FMOD_TIMEUNIT_MS));
  EXPECT_EQ(length, 2000u);

  EXPECT_EQ(ChannelsPlaying(), 0);
  FMOD_CHANNEL* channel = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel));
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(ChannelsPlaying(), 1);

  // Nothing but time makes it advance: no update is ever called.
  EXPECT_EQ(PositionMs(channel), 0u);
  FClock.Advance(250);
  EXPECT_EQ(PositionMs(channel), 250u);

  FMOD_BOOL flag = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_SetPaused)(channel, 1));
  CheckFMODResult(FMODCall(FMOD_Channel_GetPaused)(channel, &flag));
  EXPECT_EQ(flag, 1);
  FClock.Advance(60);
  EXPECT_EQ(PositionMs(channel), 250u) << "a paused channel keeps its place";

  CheckFMODResult(FMODCall(FMOD_Channel_SetPosition)(channel, 1500, FMOD_TIMEUNIT_MS));
  EXPECT_EQ(PositionMs(channel), 1500u);
  float volume = 0;
  CheckFMODResult(FMODCall(FMOD_Channel_SetVolume)(channel, 0.5f));
  CheckFMODResult(FMODCall(FMOD_Channel_GetVolume)(channel, &volume));
  EXPECT_FLOAT_EQ(volume, 0.5f);

  CheckFMODResult(FMODCall(FMOD_Channel_IsPlaying)(channel, &flag));
  EXPECT_EQ(flag, 1);
  CheckFMODResult(FMODCall(FMOD_Channel_Stop)(channel));
  // A stopped channel's handle is spent: the preview reads these codes as "not playing".
  EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(channel, &flag), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(ChannelsPlaying(), 0);
  CheckFMODResult(FMODCall(FMOD_Sound_Release)(sound));
}

// Bytes handed over from memory are the engine's own copy: the caller frees its buffer at once.
TEST_F(AudioEngine, SoundsFromMemoryOutliveTheCallersBytes)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND_NRT);
  struct Case {
    const char* File;
    int Format;
    FMOD_SOUND_TYPE Type;
  };
  for (const Case& c : {Case{"a.wav", kWav, FMOD_SOUND_TYPE_WAV}, Case{"a.flac", kFlac, FMOD_SOUND_TYPE_FLAC},
                        Case{"a.ogg", kOgg, FMOD_SOUND_TYPE_OGGVORBIS}}) {
    SCOPED_TRACE(c.File);
    ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file(c.File), c.Format, 48000, 1, 1.0, "Tone"));
    auto bytes = std::make_unique<std::vector<char>>(qvaudiotest::ReadBytes(FFiles.file(c.File)));
    FMOD_SOUND* sound = nullptr;
    CheckFMODResult(SoundFromMemory(*bytes, sound));
    bytes.reset();

    FMOD_SOUND_TYPE type{};
    int channels = 0;
    CheckFMODResult(FMODCall(FMOD_Sound_GetFormat)(sound, &type, nullptr, &channels, nullptr));
    EXPECT_EQ(type, c.Type);
    EXPECT_EQ(channels, 1);
    char name[512] = {};
    CheckFMODResult(FMODCall(FMOD_Sound_GetName)(sound, name, 512));
    EXPECT_STREQ(name, "Tone");

    FMOD_CHANNEL* channel = nullptr;
    CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel));
    // Without real time, each update mixes one block of 1024 frames at 48 kHz.
    Update(10);
    EXPECT_EQ(PositionMs(channel), 10u * 1024u * 1000u / 48000u);
    CheckFMODResult(FMODCall(FMOD_Sound_Release)(sound));
    FMOD_BOOL playing = 0;
    EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE)
        << "releasing a sound stops its channels";
  }
}

TEST_F(AudioEngine, ChannelsEndAreTakenOverAndStopWithTheMasterGroup)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND_NRT, 2);
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("short.wav"), kWav, 48000, 2, 0.05));
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("long.wav"), kWav, 22050, 2, 3.0));
  FMOD_SOUND* shortSound = SoundFromFile(FFiles.file("short.wav"));
  FMOD_SOUND* longSound = SoundFromFile(FFiles.file("long.wav"));

  // 0.05 s is 2400 frames: three blocks play it out.
  FMOD_CHANNEL* ended = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, shortSound, nullptr, 0, &ended));
  Update(3);
  FMOD_BOOL flag = 0;
  std::uint32_t position = 7;
  EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(ended, &flag), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(FMODCall(FMOD_Channel_GetPosition)(ended, &position, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_HANDLE);
  EXPECT_EQ(position, 7u) << "outputs stay untouched on failure";

  // Two voices: a third sound takes over the one that started first.
  FMOD_CHANNEL* first = nullptr;
  FMOD_CHANNEL* second = nullptr;
  FMOD_CHANNEL* third = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, longSound, nullptr, 0, &first));
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, longSound, nullptr, 1, &second));
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, longSound, nullptr, 0, &third));
  EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(first, &flag), FMOD_ERR_CHANNEL_STOLEN);
  EXPECT_EQ(FMODCall(FMOD_Channel_GetPaused)(second, &flag), FMOD_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ChannelsPlaying(), 2);

  // A 22.05 kHz sound advances by its own clock while the mix runs at 48 kHz.
  Update(47);
  EXPECT_EQ(PositionMs(third), std::uint32_t(47.0 * 1024 / 48000 * 1000));
  EXPECT_EQ(PositionMs(second), 0u);

  FMOD_CHANNELGROUP* master = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetMasterChannelGroup)(FSystem, &master));
  char name[512] = {};
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_GetName)(master, name, 512));
  EXPECT_STREQ(name, "Master");
  CheckFMODResult(FMODCall(FMOD_ChannelGroup_Stop)(master));
  EXPECT_EQ(ChannelsPlaying(), 0);
  EXPECT_EQ(FMODCall(FMOD_ChannelGroup_Release)(master), FMOD_OK) << "the master group stays with the system";
}

TEST_F(AudioEngine, LoopingSoundsStartOverUntilTheirCountRunsOut)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND_NRT);
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("loop.wav"), kWav, 48000, 1, 0.05));
  FMOD_SOUND* sound = SoundFromFile(FFiles.file("loop.wav"));
  CheckFMODResult(FMODCall(FMOD_Sound_SetMode)(sound, FMOD_LOOP_NORMAL));
  CheckFMODResult(FMODCall(FMOD_Sound_SetLoopCount)(sound, 1));
  FMOD_CHANNEL* channel = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, sound, nullptr, 0, &channel));
  Update(3); // 3072 frames: once through (2400) and 672 into the repeat
  EXPECT_EQ(PositionMs(channel), 672u * 1000u / 48000u);
  Update(2); // the repeat ends at 4800 frames
  FMOD_BOOL playing = 0;
  EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(channel, &playing), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(AudioEngine, BadInputGetsTheEnginesCodes)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND_NRT);
  FMOD_SOUND* sound = reinterpret_cast<FMOD_SOUND*>(1);
  EXPECT_EQ(FMODCall(FMOD_System_CreateSound)(FSystem, FFiles.file("none.wav").c_str(), 0, nullptr, &sound),
            FMOD_ERR_FILE_NOTFOUND);
  EXPECT_EQ(sound, nullptr);
  const std::vector<char> garbage(4096, 'x');
  EXPECT_EQ(SoundFromMemory(garbage, sound), FMOD_ERR_FORMAT);
  EXPECT_EQ(FMODErrorString(FMOD_ERR_FORMAT), "Unsupported file or audio format.");

  // A create-info record of another size, and bytes from memory without one.
  FMOD_CREATESOUNDEXINFO info{};
  info.cbsize = 100;
  info.length = 10;
  EXPECT_EQ(FMODCall(FMOD_System_CreateStream)(FSystem, garbage.data(), 0x880, &info, &sound),
            FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(FMODCall(FMOD_System_CreateStream)(FSystem, garbage.data(), 0x880, nullptr, &sound),
            FMOD_ERR_INVALID_PARAM);

  // Handles that were never handed out, or were released, are refused rather than followed.
  EXPECT_EQ(FMODCall(FMOD_Sound_Release)(reinterpret_cast<FMOD_SOUND*>(&info)), FMOD_ERR_INVALID_HANDLE);
  FMOD_BOOL playing = 0;
  EXPECT_EQ(FMODCall(FMOD_Channel_IsPlaying)(reinterpret_cast<FMOD_CHANNEL*>(0x123456789), &playing),
            FMOD_ERR_INVALID_HANDLE);
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("t.wav"), kWav, 48000, 1, 0.1));
  FMOD_SOUND* released = SoundFromFile(FFiles.file("t.wav"));
  CheckFMODResult(FMODCall(FMOD_Sound_Release)(released));
  FMOD_CHANNEL* channel = nullptr;
  EXPECT_EQ(FMODCall(FMOD_System_PlaySound)(FSystem, released, nullptr, 0, &channel), FMOD_ERR_INVALID_HANDLE);
}

// While nothing is heard the real-time output rests; whatever lets a channel be heard again wakes
// it, and the channel goes on with the clock from that moment: neither the silent time before a
// sound starts nor the time a channel or its group was paused is played through.
TEST_F(AudioEngine, ChannelsHeardAgainGoOnWithTheClockFromThatMoment)
{
  Start(FMOD_OUTPUTTYPE_NOSOUND);
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("blip.wav"), kWav, 48000, 1, 0.1));
  ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("tone.wav"), kWav, 48000, 1, 10.0));
  FMOD_SOUND* blip = SoundFromFile(FFiles.file("blip.wav"));
  FMOD_SOUND* tone = SoundFromFile(FFiles.file("tone.wav"));
  FMOD_CHANNELGROUP* group = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateChannelGroup)(FSystem, "previews", &group));

  // A sound that has ended leaves nothing to hear; a second and a half of silence later, the next
  // sound starts from its beginning.
  FMOD_CHANNEL* ended = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, blip, nullptr, 0, &ended));
  FClock.Advance(200);
  EXPECT_EQ(ChannelsPlaying(), 0);
  FClock.Advance(1500);
  FMOD_CHANNEL* channel = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(FSystem, tone, group, 0, &channel));
  EXPECT_EQ(PositionMs(channel), 0u);
  FClock.Advance(250);
  EXPECT_EQ(PositionMs(channel), 250u);

  struct TCase {
    const char* What;
    std::function<void()> Silence, HearAgain;
  };
  FMOD_CHANNELGROUP* paused = nullptr;
  const std::vector<TCase> cases = {
      {"the channel paused", [&] { CheckFMODResult(FMODCall(FMOD_Channel_SetPaused)(channel, 1)); },
       [&] { CheckFMODResult(FMODCall(FMOD_Channel_SetPaused)(channel, 0)); }},
      {"its group paused", [&] { CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPaused)(group, 1)); },
       [&] { CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPaused)(group, 0)); }},
      {"moved into a paused group, then out",
       [&] {
         CheckFMODResult(FMODCall(FMOD_System_CreateChannelGroup)(FSystem, "paused", &paused));
         CheckFMODResult(FMODCall(FMOD_ChannelGroup_SetPaused)(paused, 1));
         CheckFMODResult(FMODCall(FMOD_Channel_SetChannelGroup)(channel, paused));
       },
       [&] { CheckFMODResult(FMODCall(FMOD_Channel_SetChannelGroup)(channel, group)); }},
      {"its group put under a paused one, then under the master",
       [&] { CheckFMODResult(FMODCall(FMOD_ChannelGroup_AddGroup)(paused, group, 0, nullptr)); },
       [&] {
         FMOD_CHANNELGROUP* master = nullptr;
         CheckFMODResult(FMODCall(FMOD_System_GetMasterChannelGroup)(FSystem, &master));
         CheckFMODResult(FMODCall(FMOD_ChannelGroup_AddGroup)(master, group, 0, nullptr));
       }},
      {"in a paused group that is released",
       [&] { CheckFMODResult(FMODCall(FMOD_Channel_SetChannelGroup)(channel, paused)); },
       [&] { CheckFMODResult(FMODCall(FMOD_ChannelGroup_Release)(paused)); }}, // its channels go to the master
  };
  std::uint32_t position = PositionMs(channel);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Silence();
    FClock.Advance(1000);
    EXPECT_EQ(PositionMs(channel), position);
    c.HearAgain();
    FClock.Advance(100);
    EXPECT_EQ(PositionMs(channel), position + 100);
    position += 100;
  }
}
