// Loading the engine library: its path, the log it writes, the entry-point table, the messages of a
// missing library, a failing log and a missing entry point, and the result texts.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "common/TestSupport.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Errors.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"

using qvtest::MessageOf;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a missing log shows
// up as a failed comparison in the test that reads it.
std::string ReadText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loads in the constructor, unloads in the destructor, so a failing assertion never leaves it loaded.
class TLoaded {
public:
  // If loading throws, the object was never constructed and its destructor does not run, so only a
  // module that did load is ever unloaded.
  explicit TLoaded(bool logging) : FModule(LoadFMODLibrary(logging)) {}
  ~TLoaded() { UnloadFMODLibrary(FModule); }
  // A copy would unload the same module a second time.
  TLoaded(const TLoaded&) = delete;
  TLoaded& operator=(const TLoaded&) = delete;
  TFMODModule Module() const { return FModule; }

private:
  TFMODModule FModule;
};

class AudioLibrary : public ::testing::Test {
protected:
  // The folder set through SetFMODLibraryFolder outlives a test body, so it is reset here even
  // when an assertion ends the test early. A TLoaded local to the body is already gone by then.
  void TearDown() override { SetFMODLibraryFolder(""); }
  qvtest::TempDir FState;
  // Built from FState's path, so it must be declared after FState; it is also destroyed first,
  // while the directory still exists.
  qvaudiotest::TStateFolder FStateFolder{FState.path().string()};
};

} // namespace

TEST(AudioErrors, EveryCodeHasItsText)
{
  struct Row {
    std::int32_t Code;
    const char* Text;
  };
  // Samples from both ends of the table and between: 81 is the last code with a text of its own,
  // while 82, -1 and 1000000 all fall back to the same answer.
  const Row rows[] = {
      {0, "No errors."},
      {3, "The specified channel has been reused to play another sound."},
      {8, "DSP is already in the mixer\u00B4s DSP network. It must be removed before being reinserted or released."},
      {18, "File not found."},
      {19, "Unsupported file or audio format."},
      {30, "An invalid object handle was used."},
      {68, "A command issued was not supported by this object.  Possibly a plugin without certain callbacks "
           "specified."},
      {81, "The length provided exceeds the allowable limit."},
      {82, "Unknown error."},
      {-1, "Unknown error."},
      {1000000, "Unknown error."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Code);
    EXPECT_EQ(FMODErrorString(row.Code), row.Text);
    // Code 0 is success and raises nothing, so there is no message to compare; it is checked after
    // the loop.
    if (row.Code != 0) {
      EXPECT_EQ(MessageOf<Exception>([&] { CheckFMODResult(row.Code); }), row.Text);
    }
  }
  EXPECT_NO_THROW(CheckFMODResult(0));
  // The acute accent, never an apostrophe, wherever the engine's texts elide.
  for (std::int32_t code = 0; code <= 81; ++code)
    EXPECT_EQ(FMODErrorString(code).find('\''), std::string::npos) << code;
}

TEST_F(AudioLibrary, TheLoggingBuildLoadsFromTheProgramFolderAndWritesItsLog)
{
  EXPECT_EQ(FMODLibraryPath(true), ExecutableFolder() + "libfmodL64.so");
  EXPECT_EQ(FMODLibraryPath(false), ExecutableFolder() + "libfmod64.so");
  const std::string log = FState.file("FMOD_LOG.txt");
  {
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // library opens the log.
    std::ofstream(log) << "an earlier run\n";
    TLoaded loaded(true);
    // Every name resolves: the entries the engine implements and those it answers "unsupported".
    for (std::int32_t i = 0; i < FMODEntryCount; ++i)
      EXPECT_NO_THROW(FMODEntryAddress(TFMODEntry(i))) << FMODEntryName(TFMODEntry(i));
    EXPECT_EQ(FMODEntryName(TFMODEntry::FMOD_System_Create), std::string("FMOD_System_Create"));
    EXPECT_TRUE(IsLibraryLoaded(FMODLibraryPath(true)));
  }
  // The inner scope has ended and TLoaded has unloaded the library, so the log is read only after
  // that.
  EXPECT_FALSE(IsLibraryLoaded(FMODLibraryPath(true)));
  const std::string text = ReadText(log);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // text begins with the earlier line.
  EXPECT_EQ(text.rfind("an earlier run\n", 0), 0u) << "an existing log is kept";
  EXPECT_NE(text.find("FMOD_Debug_Initialize"), std::string::npos) << text;
}

TEST_F(AudioLibrary, ThePlainBuildWritesNoLog)
{
  TLoaded loaded(false);
  EXPECT_FALSE(std::filesystem::exists(FState.file("FMOD_LOG.txt")));
  // An entry that exists only to be looked up answers "unsupported", which the check raises.
  auto* geometry = FMODFunction<FMOD_RESULT()>(TFMODEntry::FMOD_System_CreateGeometry);
  EXPECT_EQ(MessageOf<Exception>([&] { CheckFMODResult(geometry()); }),
            "A command issued was not supported by this object.  Possibly a plugin without certain callbacks "
            "specified.");
}

TEST_F(AudioLibrary, FailuresNameTheLibraryAndLeaveNothingLoaded)
{
  qvtest::TempDir empty;
  SetFMODLibraryFolder(empty.path().string());
  EXPECT_EQ(MessageOf<Exception>([] { LoadFMODLibrary(true); }),
            "FMOD: failed to load library: " + empty.file("libfmodL64.so"));

  // A log that cannot be opened: the library is freed again before the error is raised.
  SetFMODLibraryFolder("");
  // A directory under the log's name cannot be opened as a file for writing, whatever the user's
  // permissions.
  std::filesystem::create_directory(FState.file("FMOD_LOG.txt"));
  EXPECT_EQ(MessageOf<Exception>([] { LoadFMODLibrary(true); }),
            "FMOD: FMOD_Debug_Initialize() failed: File not found.");
  // LoadFMODLibrary threw, so no module was handed back to unload; the loader itself must have let
  // go of it.
  EXPECT_FALSE(IsLibraryLoaded(FMODLibraryPath(true)));
}

TEST_F(AudioLibrary, AnEntryTheLibraryLacksRaisesInsteadOfBeingCalled)
{
  SetFMODLibraryFolder(QV_PARTIAL_ENGINE_FOLDER);
  // Loading succeeds although an entry is absent; the gap is reported only when that entry is
  // asked for, as the last check shows.
  TLoaded loaded(true);
  // Starts as a non-null dummy, so the null seen afterwards proves that the call wrote to it.
  FMOD_SYSTEM* system = reinterpret_cast<FMOD_SYSTEM*>(1);
  EXPECT_EQ(FMODCall(FMOD_System_Create)(&system), FMOD_ERR_MEMORY);
  EXPECT_EQ(system, nullptr);
  EXPECT_EQ(MessageOf<Exception>([] { FMODCall(FMOD_System_Init)(nullptr, 32, 4, nullptr); }),
            "FMOD: the library offers no entry point FMOD_System_Init");
}

TEST_F(AudioLibrary, EntriesCanBeReplacedOneByOne)
{
  TLoaded loaded(false);
  // Static, so the lambda below can read it without a capture; only a captureless lambda converts
  // to a plain function pointer.
  static std::uint32_t reported = 0;
  auto old = [](FMOD_SYSTEM*, std::uint32_t* version) -> FMOD_RESULT {
    *version = reported;
    return FMOD_OK;
  };
  reported = 0x00011007;
  // Typing the pointer from the declared function lets the compiler check the signature, which the
  // cast to void* would hide.
  decltype(::FMOD_System_GetVersion)* replacement = old;
  void* previous = SetFMODEntryAddress(TFMODEntry::FMOD_System_GetVersion, reinterpret_cast<void*>(replacement));
  std::uint32_t version = 0;
  EXPECT_EQ(FMODCall(FMOD_System_GetVersion)(nullptr, &version), FMOD_OK);
  EXPECT_EQ(version, 0x00011007u);
  // With the old address back, the same call with a null system is refused instead of answering
  // FMOD_OK, so the engine's own function is reached again.
  SetFMODEntryAddress(TFMODEntry::FMOD_System_GetVersion, previous);
  EXPECT_EQ(FMODCall(FMOD_System_GetVersion)(nullptr, &version), FMOD_ERR_INVALID_HANDLE);
}
