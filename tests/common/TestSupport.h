#pragma once
// Small helpers shared by the suites.
#include "platform/Streams.h"
#include "platform/Threading.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvtest {

// A fresh folder below the system temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::string file(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

// Replaces the platform clock while it lives: time stands still until Advance moves it, so that
// tick counts, timers, frame rates and animations are exact whatever the machine's load. Starts
// well away from 0, so that "started at tick 0" never arises.
class TFakeClock {
public:
  TFakeClock()
  {
    Ticks().store(int64_t(1000000) * 10000, std::memory_order_release);
    SetClockForTesting(&Now);
  }
  ~TFakeClock() { SetClockForTesting(nullptr); }
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;

  void Advance(int64_t AMilliseconds) { Ticks().fetch_add(AMilliseconds * 10000, std::memory_order_acq_rel); }
  uint64_t Milliseconds() const { return TThread::GetTickCount64(); }

private:
  static std::atomic<int64_t>& Ticks()
  {
    static std::atomic<int64_t> ticks{0};
    return ticks;
  }
  static int64_t Now() { return Ticks().load(std::memory_order_acquire); }
};

// Runs f in a child process (to give up root, or to change mounts, without touching the test) and
// returns what it reported; empty when all went as expected.
std::string InChild(const std::function<void(std::string& report)>& f);

// A child's report through a pipe: all of the text written, or read until the writer closes.
void WriteAll(int fd, std::string_view text);
std::string ReadAll(int fd);

// True when the process runs with a decimal comma (the second locale pass of the test command).
bool commaDecimalLocale();

// The bytes each entry of a zip image occupies in the file data (local header, data and anything up
// to the next entry), by name, in file order.
std::vector<std::pair<std::string, TBytes>> zipEntryBytes(const TBytes& image);

// The data of the zip image's entry of that name as they lie in the file (deflated, for a deflate
// entry), behind its local header.
TBytes zipEntryData(const TBytes& image, const std::string& name);

// The content of a raw deflate stream made of stored blocks alone, as zlib's level 0 writes it;
// false when a block is compressed, or the stream is cut or goes on past its last block.
bool storedBlocksContent(const TBytes& deflated, TBytes& content);

// While it lives, the archive layer's writes fail as on a full disk: every write is counted, the
// one numbered by failAt (from 1; 0 for none, which also starts the count anew) raises EWriteError
// "Stream write error: No space left on device", and onWrite, when given, runs before each write
// (to take a picture of what a crash there would leave). One at a time.
class WriteFaults {
public:
  explicit WriteFaults(std::function<void()> onWrite = {});
  ~WriteFaults();
  WriteFaults(const WriteFaults&) = delete;
  WriteFaults& operator=(const WriteFaults&) = delete;
  int writes() const { return FWrites; }
  void failAt(int write)
  {
    FFailAt = write;
    FWrites = 0;
  }

private:
  static void hook();
  std::function<void()> FOnWrite;
  void (*FPrevious)() = nullptr;
  int FWrites = 0;
  int FFailAt = 0;
};

// Runs f and returns the message of the E it raises ("" when it raises nothing), so that a test
// pins the exact text a caller would show.
template <class E, class F>
std::string MessageOf(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

} // namespace qvtest
