// The wrapper family over the engine: who releases what (a wrapper around a handle an engine query
// returned owns nothing), the system's version check and teardown, sounds from files and streams,
// names read back trimmed, the accepted codes of ended channels, and buffers the engine fills sized
// from its own counts.
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"
#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"
#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"
#include "lib/audio/Quelmar.Audio.FMOD.System.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"

using qvtest::MessageOf;

namespace {

// libsndfile takes the container and the sample encoding in one int, so this asks for a WAV file
// holding signed 16-bit PCM.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Replaces one entry for its lifetime and puts the engine's back afterwards.
class TEntryShim {
public:
  // The swap happens in the initializer list, and the address the setter hands back is kept for
  // the destructor. The replacement travels as a void*, so the compiler does not compare its
  // signature with the entry's: each replacement has to match the engine function's parameters by
  // hand.
  template <class F>
  TEntryShim(TFMODEntry AEntry, F* AReplacement)
      : FEntry(AEntry), FPrevious(SetFMODEntryAddress(AEntry, reinterpret_cast<void*>(AReplacement)))
  {
  }
  // Puts back whatever was installed before this shim. Two shims on the same entry must therefore
  // end in reverse order of their creation, which block scopes give for free.
  ~TEntryShim() { SetFMODEntryAddress(FEntry, FPrevious); }
  // A copy would put the address back a second time, possibly over a later shim.
  TEntryShim(const TEntryShim&) = delete;
  TEntryShim& operator=(const TEntryShim&) = delete;
  // A replacement that passes calls on needs this address; calling through the entry again would
  // lead back into the replacement.
  void* Previous() const { return FPrevious; }

private:
  TFMODEntry FEntry;
  void* FPrevious;
};

// Counts the releases of sounds and channel groups, passing them on to the engine.
struct TReleaseCounter {
  // Static because an entry holds a plain function address, with no object to carry state. The
  // counts outlive a test, so the test using them has to reset them.
  static inline int Sounds = 0;
  static inline int Groups = 0;
  // The engine's own functions, to be set before the first release arrives: Sound and Group call
  // through them without a null check.
  static inline void* SoundRelease = nullptr;
  static inline void* GroupRelease = nullptr;

  // The address is kept as void*; decltype of the header's declaration gives it back the right
  // function type for the call.
  static FMOD_RESULT Sound(FMOD_SOUND* sound)
  {
    ++Sounds;
    return reinterpret_cast<decltype(::FMOD_Sound_Release)*>(SoundRelease)(sound);
  }
  static FMOD_RESULT Group(FMOD_CHANNELGROUP* group)
  {
    ++Groups;
    return reinterpret_cast<decltype(::FMOD_ChannelGroup_Release)*>(GroupRelease)(group);
  }
};

class AudioWrappers : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The library comes first, because creating the system already calls engine entries.
    FModule = LoadFMODLibrary(true);
    FSystem = TQuelmarFMODSystem::Create();
    // Half a second at 48000 Hz is 24000 frames, which is where the lengths of 500 ms and 24000
    // PCM samples in the tests come from. No title is given, so the file carries none.
    ASSERT_TRUE(qvaudiotest::WriteTone(FFiles.file("tone.wav"), kWav, 48000, 2, 0.5));
  }
  void TearDown() override
  {
    // The system goes before the library, since releasing it still calls into the engine. Sounds,
    // channels and groups local to a test body are already gone here.
    FSystem.reset();
    UnloadFMODLibrary(FModule);
  }

  qvtest::TempDir FFiles;
  qvtest::TempDir FState;
  // Declared after FState, whose path it needs, and built with the fixture, so the log folder is
  // redirected before SetUp loads the engine.
  qvaudiotest::TStateFolder FStateFolder{FState.path().string()};
  TFMODModule FModule = nullptr;
  std::shared_ptr<IQuelmarFMODSystem> FSystem;
};

} // namespace

TEST_F(AudioWrappers, WrappersAroundQueriedHandlesReleaseNothing)
{
  TReleaseCounter::Sounds = TReleaseCounter::Groups = 0;
  TEntryShim soundShim(TFMODEntry::FMOD_Sound_Release, &TReleaseCounter::Sound);
  TEntryShim groupShim(TFMODEntry::FMOD_ChannelGroup_Release, &TReleaseCounter::Group);
  // Nothing is released between installing the shims and these two assignments, so the counters
  // never call a null address.
  TReleaseCounter::SoundRelease = soundShim.Previous();
  TReleaseCounter::GroupRelease = groupShim.Previous();

  auto sound = FSystem->CreateSoundFromFile(FFiles.file("tone.wav"), 0, nullptr);
  auto channel = FSystem->PlaySoundWithChannel(sound, nullptr, true);
  ASSERT_TRUE(channel);
  {
    auto current = channel->GetCurrentSound();
    ASSERT_TRUE(current);
    // Two wrapper objects can stand for one sound, so the engine handles are compared and not the
    // pointers.
    EXPECT_EQ(current->InternalHandle(), sound->InternalHandle());
  }
  // A sub-sound the engine hands out belongs to its parent: dropping the wrapper releases nothing.
  static void* subHandle = nullptr;
  // The sound's own handle is given out as its sub-sound. A wrapper that wrongly released it would
  // raise the count and also destroy the sound that is asked for its length below.
  subHandle = sound->InternalHandle();
  // The lambda captures nothing, which is what lets the unary plus turn it into a function
  // pointer; a static like subHandle can be used without a capture.
  auto subSound = [](FMOD_SOUND*, int, FMOD_SOUND** out) -> FMOD_RESULT {
    *out = static_cast<FMOD_SOUND*>(subHandle);
    return FMOD_OK;
  };
  {
    TEntryShim subShim(TFMODEntry::FMOD_Sound_GetSubSound, +subSound);
    // The returned wrapper is a temporary that dies at the end of this statement, so a release by
    // it would already show in the count below.
    EXPECT_TRUE(sound->GetSubSound(0));
  }
  EXPECT_EQ(TReleaseCounter::Sounds, 0);
  EXPECT_EQ(sound->GetLength(FMOD_TIMEUNIT_MS), 500u) << "the sound is still there";

  // Groups: a parent read from its child, and two reads of the master group.
  auto parent = FSystem->CreateChannelGroup("Parent");
  auto child = FSystem->CreateChannelGroup("Child");
  parent->AddGroup(child, true);
  {
    auto readParent = child->GetParentGroup();
    EXPECT_EQ(readParent->GetName(), "Parent");
    auto master1 = FSystem->GetMasterChannelGroup();
    auto master2 = FSystem->GetMasterChannelGroup();
    EXPECT_NE(master1, master2) << "two wrappers around one group";
    EXPECT_EQ(master1->InternalHandle(), master2->InternalHandle());
    EXPECT_EQ(parent->GetGroup(0)->GetName(), "Child");
  }
  // The wrappers read back in the block are gone, while parent and child still hold the groups
  // they created.
  EXPECT_EQ(TReleaseCounter::Groups, 0);
  EXPECT_EQ(parent->GetNumGroups(), 1);

  // What was made through a wrapper is released once, when its last reference goes.
  child.reset();
  parent.reset();
  // One release each for parent and child; the master group, wrapped twice above, adds none.
  EXPECT_EQ(TReleaseCounter::Groups, 2);
  channel.reset();
  // With two references, the first reset leaves the count at 0 and the second brings it to 1.
  auto keep = sound;
  sound.reset();
  EXPECT_EQ(TReleaseCounter::Sounds, 0);
  keep.reset();
  EXPECT_EQ(TReleaseCounter::Sounds, 1);
}

TEST_F(AudioWrappers, TheSystemChecksTheVersionAndReleasesWhatFailed)
{
  static int released = 0;
  static void* realRelease = nullptr;
  // A static's initializer runs once per process, so a repeated run of the test needs this reset.
  released = 0;
  // 0x00011007 is 69639, one below the header's 69640: the closest version that must still be
  // refused.
  auto oldVersion = [](FMOD_SYSTEM*, unsigned int* version) -> FMOD_RESULT {
    *version = 0x00011007;
    return FMOD_OK;
  };
  auto countRelease = [](FMOD_SYSTEM* system) -> FMOD_RESULT {
    ++released;
    return reinterpret_cast<decltype(::FMOD_System_Release)*>(realRelease)(system);
  };
  {
    TEntryShim version(TFMODEntry::FMOD_System_GetVersion, +oldVersion);
    TEntryShim release(TFMODEntry::FMOD_System_Release, +countRelease);
    // Set before Create, because the refused version makes Create itself end in a release.
    realRelease = release.Previous();
    EXPECT_EQ(MessageOf<Exception>([] { TQuelmarFMODSystem::Create(); }),
              "FMOD lib version 69639 doesn\u00B4t match header version 69640");
    EXPECT_EQ(released, 1) << "the engine's system made before the check is released";
  }
  // Every later version passes.
  auto newer = [](FMOD_SYSTEM*, unsigned int* version) -> FMOD_RESULT {
    *version = 0x00020000;
    return FMOD_OK;
  };
  TEntryShim version(TFMODEntry::FMOD_System_GetVersion, +newer);
  // 0x00020000 is 131072, well above 69640, so a mismatch alone is no reason to refuse. The system
  // is dropped at the end of the statement and released by the engine's own function, as the
  // counting shim is gone.
  EXPECT_NO_THROW(TQuelmarFMODSystem::Create());
}

TEST_F(AudioWrappers, AFailingCloseIsLoggedAndTheSystemStillReleased)
{
  auto failingClose = [](FMOD_SYSTEM*) -> FMOD_RESULT { return FMOD_ERR_INTERNAL; };
  // Opened before the block, so it is still capturing when the system is torn down inside it.
  TLogCapture log;
  {
    TEntryShim close(TFMODEntry::FMOD_System_Close, +failingClose);
    auto system = TQuelmarFMODSystem::Create();
    // Destructors are noexcept by default, so a failure in teardown can be logged but must not
    // leave it as an exception.
    EXPECT_NO_THROW(system.reset());
  }
  const auto lines = log.Lines();
  // An assertion that ends the test, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<ERROR> FMOD: FMOD_System_Close() failed: An error occurred that wasn\u00B4t supposed to.  "
                      "Contact support.");
}

TEST_F(AudioWrappers, SoundsFromFilesAndStreams)
{
  auto fromFile = FSystem->CreateSoundFromFile(FFiles.file("tone.wav"), 0, nullptr);
  // Without a title in the file, the name is the file's own.
  EXPECT_EQ(fromFile->GetName(), "tone.wav");
  EXPECT_EQ(fromFile->GetFormat().Channels, 2);
  EXPECT_EQ(MessageOf<Exception>([&] { FSystem->CreateSoundFromFile(FFiles.file("missing.wav"), 0, nullptr); }),
            "File not found.");

  // A memory stream positioned at its end still hands over its whole block; the sound keeps its
  // own copy, so the stream may go at once.
  const auto bytes = qvaudiotest::ReadBytes(FFiles.file("tone.wav"));
  auto memory = std::make_unique<TMemoryStream>();
  memory->WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  auto fromMemory = FSystem->CreateSoundFromStream(*memory, 0x880, nullptr);
  memory.reset();
  // 0.5 s at 48000 Hz: the PCM unit counts a stereo pair once, so 24000 and not 48000.
  EXPECT_EQ(fromMemory->GetLength(FMOD_TIMEUNIT_PCM), 24000u);
  auto channel = FSystem->PlaySoundWithChannel(fromMemory, nullptr, false);
  EXPECT_TRUE(channel->IsPlaying());

  // Any other stream is read from its position to its end.
  TBytesStream other;
  other.WriteBuffer("junk", 4);
  other.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  // Skips the four bytes of junk; a reader that went back to the start would not find the WAV
  // header first.
  other.SetPosition(4);
  auto fromStream = TQuelmarFMODSound::CreateFromStream(FSystem, static_cast<TStream&>(other), 0x880, nullptr);
  EXPECT_EQ(fromStream->GetLength(FMOD_TIMEUNIT_MS), 500u);

  TMemoryStream garbage;
  garbage.WriteBuffer("not a sound at all, just text", 29);
  EXPECT_EQ(MessageOf<Exception>([&] { FSystem->CreateSoundFromStream(garbage, 0x880, nullptr); }),
            "Unsupported file or audio format.");

  // Nothing to play plays nothing.
  EXPECT_FALSE(FSystem->PlaySoundWithChannel(nullptr, nullptr, false));
  auto noTags = fromFile->GetAllTagsAsList();
  EXPECT_TRUE(noTags.empty());
}

TEST_F(AudioWrappers, AnEndedChannelReadsAsStoppedWithoutRaising)
{
  auto sound = FSystem->CreateSoundFromFile(FFiles.file("tone.wav"), 0, nullptr);
  auto channel = FSystem->PlaySoundWithChannel(sound, nullptr, false);
  // The wrapper keeps its handle after this, but the engine no longer knows it. State queries then
  // answer false or 0 and the two setters do nothing, so code that polls a finished sound needs no
  // special case.
  channel->Stop();
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_FALSE(channel->GetPaused());
  EXPECT_EQ(channel->GetPosition(FMOD_TIMEUNIT_MS), 0u);
  EXPECT_NO_THROW(channel->SetPaused(true));
  EXPECT_NO_THROW(channel->SetPosition(FMOD_TIMEUNIT_MS, 100));
  // Other calls on it raise the engine's text.
  EXPECT_EQ(MessageOf<Exception>([&] { channel->GetVolume(); }), "An invalid object handle was used.");
}

TEST_F(AudioWrappers, NamesComeBackTrimmed)
{
  auto group = FSystem->CreateChannelGroup("Music");
  EXPECT_EQ(group->GetName(), "Music");
  EXPECT_EQ(FSystem->CreateSoundGroup("Effects")->GetName(), "Effects");
  EXPECT_EQ(FSystem->GetMasterSoundGroup()->GetName(), "Master");
  // The text ends at the zero byte although 16 bytes are offered, so "rest" is dropped; then the
  // spaces and the tab at both ends go.
  EXPECT_EQ(TrimmedText("  padded \t\0rest", 16), "padded");
  // Four bytes with no terminator among them: the length given is the limit.
  EXPECT_EQ(TrimmedText("full", 4), "full");
}

// Buffers handed to the engine are sized from what the engine says it holds, never guessed.
TEST_F(AudioWrappers, BuffersAreSizedBeforeTheEngineFillsThem)
{
  auto group = FSystem->CreateChannelGroup("Group");
  auto wideMatrix = [](FMOD_CHANNELGROUP*, float* matrix, int* out, int* in, int) -> FMOD_RESULT {
    *out = 8;
    *in = 8;
    // A null matrix is a question for the counts alone. The wrapper has to ask it first, as 8 by 8
    // means 64 levels.
    if (matrix != nullptr)
      std::fill(matrix, matrix + 64, 1.0f); // would overrun a 16-level record
    return FMOD_OK;
  };
  {
    TEntryShim shim(TFMODEntry::FMOD_ChannelGroup_GetMixMatrix, +wideMatrix);
    EXPECT_EQ(MessageOf<Exception>([&] { group->GetMixMatrix(); }),
              "FMOD: a mix matrix of 8x8 levels does not fit 16");
  }
  auto fadePoints = [](FMOD_CHANNELGROUP*, unsigned int* count, unsigned long long* clocks, float* volumes) -> FMOD_RESULT {
    *count = 3;
    // With null clocks the loop does not run and just the count is reported; otherwise the clocks
    // become 0, 100 and 200.
    for (int i = 0; clocks != nullptr && i < 3; ++i)
      clocks[i] = 100u * unsigned(i), volumes[i] = 0.5f;
    return FMOD_OK;
  };
  {
    TEntryShim shim(TFMODEntry::FMOD_ChannelGroup_GetFadePoints, +fadePoints);
    // Room for 2 is refused before the arrays are handed over, since the replacement would write a
    // third element past their end.
    EXPECT_EQ(MessageOf<Exception>([&] { group->GetFadePoints(2); }), "FMOD: 3 fade points do not fit in 2");
    const TQuelmarFMODFadePoints points = group->GetFadePoints(4);
    EXPECT_EQ(points.NumPoints, 3u);
    EXPECT_EQ(points.Point_DSPClock[2], 200u);
  }
  // A unit without a data parameter of the asked type answers "invalid parameter": that is -1.
  auto noParameter = [](FMOD_DSP*, int, int*) -> FMOD_RESULT { return FMOD_ERR_INVALID_PARAM; };
  auto brokenParameter = [](FMOD_DSP*, int, int*) -> FMOD_RESULT { return FMOD_ERR_INTERNAL; };
  // No unit lives at this address. The queries below reach replacements that ignore the handle, so
  // it is not dereferenced.
  TQuelmarFMODDSP unit(reinterpret_cast<void*>(0x10), false);
  {
    TEntryShim shim(TFMODEntry::FMOD_DSP_GetDataParameterIndex, +noParameter);
    EXPECT_EQ(unit.GetDataParameterIndex(FMOD_DSP_PARAMETER_DATA_TYPE_FFT), -1);
  }
  // The earlier shim has ended, so this one replaces the engine's function. An error other than
  // "invalid parameter" must raise and not pass for a missing parameter.
  TEntryShim shim(TFMODEntry::FMOD_DSP_GetDataParameterIndex, +brokenParameter);
  EXPECT_THROW(unit.GetDataParameterIndex(FMOD_DSP_PARAMETER_DATA_TYPE_FFT), Exception);
}

TEST_F(AudioWrappers, AnEmptyRolloffPassesNoPoints)
{
  static int calls = 0;
  static bool sawNull = false;
  calls = 0;
  auto rolloff = [](FMOD_SOUND*, FMOD_VECTOR* points, int count) -> FMOD_RESULT {
    ++calls;
    // Both have to hold: a null pointer with a count above 0 would make the engine read from
    // nowhere.
    sawNull = points == nullptr && count == 0;
    return FMOD_OK;
  };
  TEntryShim shim(TFMODEntry::FMOD_Sound_Set3DCustomRolloff, +rolloff);
  auto sound = FSystem->CreateSoundFromFile(FFiles.file("tone.wav"), 0, nullptr);
  sound->Set3DCustomRolloff(TQuelmarFMOD3DCustomRolloff{});
  // An empty roll-off still reaches the engine, once, and is not skipped as having nothing to do.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sawNull);
  // One point in the array but a count of 2: passed on as it is, the engine would read past the
  // array.
  TQuelmarFMOD3DCustomRolloff tooFew{{TPoint3D{1, 2, 3}}, 2};
  EXPECT_EQ(MessageOf<Exception>([&] { sound->Set3DCustomRolloff(tooFew); }),
            "FMOD: 2 roll-off points asked of an array of 1");
}

TEST(AudioListener, CreateFillsTheDefaults)
{
  const auto attr = TQuelmarFMOD3DListenerAttr::Create(TPoint3D{1, 2, 3});
  EXPECT_EQ(attr.Pos.X, 1);
  EXPECT_EQ(attr._Forward.Z, -1);
  EXPECT_EQ(attr.Up.Y, -1) << "up is (0, -1, 0), as the engine's convention has it";
  // Without a position the defaults are not filled in: Up.Y stays 0 where the call above gives -1.
  const auto zero = TQuelmarFMOD3DListenerAttr::Create();
  EXPECT_EQ(zero.Up.Y, 0);
}
