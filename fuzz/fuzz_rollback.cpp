// Fuzz target of the zip layer's crash recovery (TZipRollbackRecord::Recover): a rollback record
// lying beside a package is bytes from outside, which a crash may have cut short, a disk damaged or
// someone planted, and the archive beside it may be any file. Whatever the two hold, recovery
// either applies the record to the file it was made for or leaves the archive byte for byte as it
// lies; never a crash, a hang, a leak or a sanitizer report, and memory stays bounded whatever
// lengths the record claims (the run's -rss_limit_mb holds the reader to that; the target itself
// reads back no more of a file than the input's bytes, whatever length recovery gave it).
//
// Input: a 4-byte little-endian word whose low 31 bits give the length of the archive part, that
// many bytes of the archive (fewer when the input ends first), and the record: the rest. They are
// written as "pkg.zip" and its record ".pkg.zip.rollback" into a folder of the process's own,
// emptied before every input. With the word's top bit set, the record is sealed first: every
// checksum in it is made to agree (the header's, each item's, and the values of samples and
// each page of the noted writes, taken from the archive part as a genuine record takes them from its archive),
// so that the fuzzer works on the fields themselves; a genuine record is its own seal. The seeds
// (fuzz_seeds) are genuine crash states of changes to a small archive, taken before each of their
// writes, with records that apply and records beside archives they were not made for.
//
// What each input must leave (abort() where it does not):
// - Recover returns false: the archive holds the archive part exactly, and the record is either
//   gone (no notice: a record cut short before the archive was touched, beside an archive that
//   opens whole), or kept with the notice naming where: at its own path ("cannot be read", or a
//   set-aside that failed) or set aside under the name the notice gives, holding the record's bytes.
// - Recover returns true: no notice, the record is gone and nothing was set aside; the archive is as
//   long as the record's header says it was, and below the lowest byte any of the record's samples
//   names it still holds the archive part's bytes (a record is never applied below its lowest write).
// - Nothing else appears in the folder.
// Recover may raise EFOpenError 'Cannot write archive "<path>". <reason>' (an archive that needs its
// old bytes back but cannot take them, as at a length the file system cannot hold), and the record
// then stays; anything else it raises is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_repeatable.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/ZLib.h"
#include "platform/Zip.h"

namespace {

// The record's layout, as the zip layer writes it (stated atop ZipRollback.cpp), written out again
// here so that seeds are built from the format, not from the code under test.
constexpr std::string_view kMagic = "QVZIPRB4";
constexpr size_t kHeaderSize = 32;
constexpr size_t kItemHead = 16;
constexpr uint64_t kZeros = uint64_t(1) << 63;
constexpr uint64_t kSample = uint64_t(1) << 62;
constexpr uint64_t kWritten = uint64_t(1) << 61;
constexpr uint64_t kCut = uint64_t(1) << 60;
constexpr uint64_t kApplying = uint64_t(1) << 59;
constexpr uint64_t kEdge = uint64_t(1) << 58;
constexpr uint64_t kLengthMask = kEdge - 1;
constexpr uint64_t kSampleSpan = 32 * 1024;
constexpr uint64_t kPiece = 4096; // a write is summed by the archive's pages
constexpr uint32_t kSealed = uint32_t(1) << 31;

// A folder of the process's own, made once; it goes when the process ends normally.
struct TFolder {
  std::filesystem::path Path;
  TFolder() : Path(std::filesystem::temp_directory_path() / ProcessFolderName("qv_fuzz_rollback_"))
  {
    std::filesystem::create_directories(Path);
  }
  ~TFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

const std::filesystem::path& Folder()
{
  static const TFolder folder;
  return folder.Path;
}

[[noreturn]] void Broken(const char* what)
{
  std::fprintf(stderr, "fuzz_rollback: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what)
{
  if (!holds)
    Broken(what);
}

void WriteWhole(const std::string& path, std::string_view bytes)
{
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, "cannot create an input file");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0, "cannot write an input file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The file's size, or -1 when there is no regular file at the path.
int64_t SizeOf(const std::string& path)
{
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<int64_t>(st.st_size);
}

// The file's first `count` bytes (fewer when it is shorter).
std::string ReadStart(const std::string& path, size_t count)
{
  std::string bytes(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "cannot read a file the run left");
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(done));
    Check(n >= 0, "cannot read a file the run left");
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

// Whether the file at the path holds exactly these bytes.
bool Holds(const std::string& path, std::string_view bytes)
{
  return SizeOf(path) == static_cast<int64_t>(bytes.size()) && ReadStart(path, bytes.size()) == bytes;
}

uint64_t Get64(const std::string& s, size_t at) { return LoadLE<uint64_t>(s.data() + at); }

uint32_t Crc(std::string_view bytes, uint32_t crc = 0) { return Crc32(crc, bytes.data(), bytes.size()); }

// The CRC-32 a sample holds for the lowest byte `below`: of `below` itself, the archive's first
// bytes and those in front of `below` (at most kSampleSpan each). 0 when the archive is shorter.
uint32_t SampleOf(std::string_view archive, uint64_t below)
{
  if (below > archive.size())
    return 0;
  char text[8];
  StoreLE<uint64_t>(text, below);
  uint32_t crc = Crc({text, 8});
  const uint64_t head = std::min(below, kSampleSpan);
  const uint64_t tail = std::max(head, below - std::min(below, kSampleSpan));
  crc = Crc(archive.substr(0, head), crc);
  return Crc(archive.substr(tail, below - tail), crc);
}

// Walks the record's items as the format lays them out, up to the first that is of no known kind
// or reaches past the record's end: `visit(at, offset, field, stored)` for each (`stored` bytes
// follow its head, then its CRC-32).
template <class F>
void WalkItems(const std::string& record, F&& visit)
{
  for (uint64_t at = kHeaderSize; record.size() >= at && record.size() - at >= kItemHead + 4;) {
    const uint64_t offset = Get64(record, at), field = Get64(record, at + 8);
    const uint64_t kind = field & ~kLengthMask, length = field & kLengthMask;
    const bool sample = field == kSample, written = kind == kWritten;
    const bool zeros = kind == kZeros, part = zeros || kind == 0;
    if (!(sample || written || field == kCut || field == kApplying || field == kEdge || part))
      return;
    // A write holds the CRC-32 of each page of the archive it reaches.
    const bool writeFits = written && length > 0 && offset <= UINT64_MAX - length;
    const uint64_t pieces = writeFits ? (offset + length - 1) / kPiece - offset / kPiece + 1 : 0;
    const uint64_t stored = sample || field == kEdge ? 4 : writeFits ? 4 * pieces : part && !zeros ? length : 0;
    if (stored > record.size() - at - kItemHead - 4)
      return;
    visit(at, offset, field, stored);
    at += kItemHead + stored + 4;
  }
}

// Makes every checksum of the record agree with its fields and with the archive.
void Seal(std::string& record, std::string_view archive)
{
  if (record.size() < kHeaderSize || std::string_view(record).substr(0, kMagic.size()) != kMagic)
    return;
  StoreLE<uint32_t>(record.data() + kHeaderSize - 4, Crc(std::string_view(record).substr(0, kHeaderSize - 4)));
  uint64_t written = 0; // where the last write began
  WalkItems(record, [&](uint64_t at, uint64_t offset, uint64_t field, uint64_t stored) {
    char* value = record.data() + at + kItemHead;
    if (field == kSample) {
      StoreLE<uint32_t>(value, SampleOf(archive, offset));
    } else if (field == kEdge) {
      // What the archive part holds in the last write's piece up to the edge's length.
      const uint64_t from = std::max(written, offset / kPiece * kPiece);
      if (from <= offset && offset <= archive.size())
        StoreLE<uint32_t>(value, Crc(archive.substr(from, offset - from)));
    } else if ((field & ~kLengthMask) == kWritten) {
      written = offset;
      // Each page's sum of what the archive part holds there, as far as it reaches.
      for (uint64_t from = offset, k = 0; 4 * k < stored; ++k) {
        const uint64_t to = std::min(offset + (field & kLengthMask), (from / kPiece + 1) * kPiece);
        if (to <= archive.size())
          StoreLE<uint32_t>(value + 4 * k, Crc(archive.substr(from, to - from)));
        from = to;
      }
    }
    StoreLE<uint32_t>(value + stored, Crc(std::string_view(record).substr(at, kItemHead + stored)));
  });
}

// No byte below this was written by applying the record: the lowest offset any of its samples names
// (the layer's lowest byte is the last flushed sample's), or none when it has none.
uint64_t LowestSampled(const std::string& record)
{
  uint64_t lowest = UINT64_MAX;
  WalkItems(record, [&](uint64_t, uint64_t offset, uint64_t field, uint64_t) {
    if (field == kSample)
      lowest = std::min(lowest, offset);
  });
  return lowest;
}

void EmptyFolder()
{
  for (const auto& entry : std::filesystem::directory_iterator(Folder()))
    std::filesystem::remove_all(entry.path());
}

void Quiet(const std::string&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // The warning of every record set aside would only slow the run down.
  Log::SetCaptureHook(Quiet);
  Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  RepeatableInput();
  if (size < 4)
    return 0;
  const uint32_t word = LoadLE<uint32_t>(data);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string_view archive = rest.substr(0, std::min<size_t>(word & ~kSealed, rest.size()));
  std::string record(rest.substr(archive.size()));
  if (word & kSealed)
    Seal(record, archive);

  EmptyFolder();
  const std::string archivePath = (Folder() / "pkg.zip").string();
  const std::string recordPath = TZipRollbackRecord::PathFor(archivePath);
  WriteWhole(archivePath, archive);
  WriteWhole(recordPath, record);

  std::string notice;
  bool applied = false;
  try {
    applied = TZipRollbackRecord::Recover(archivePath, &notice);
  } catch (const EFOpenError& e) {
    // The record stays for the next opening to apply.
    Check(e.Message().starts_with("Cannot write archive \"" + archivePath + "\". "),
          "Recover raised an EFOpenError of another message");
    Check(SizeOf(recordPath) >= 0, "a record that could not be applied is gone");
    return 0;
  }

  // What the notice says was done with the record: kept at `keptAs`.
  std::string keptAs;
  if (!notice.empty()) {
    const std::string opening = "Package \"" + archivePath + "\" is opened as it is: the rollback record an "
                                "interrupted change left beside it ";
    const std::string_view closing = ", so it was not applied and is kept as \"";
    Check(notice.starts_with(opening) && notice.ends_with("\"."), "a notice of another form");
    const size_t at = notice.rfind(closing);
    Check(at != std::string::npos, "a notice that names no path");
    const std::string_view why = std::string_view(notice).substr(opening.size(), at - opening.size());
    keptAs = notice.substr(at + closing.size(), notice.size() - 2 - at - closing.size());
    if (why.starts_with("cannot be read ("))
      Check(keptAs == recordPath, "a record that cannot be read is said to be kept elsewhere");
    else
      Check(why == "does not match this file", "a notice giving another reason");
  }

  if (applied) {
    Check(notice.empty(), "an applied record came with a notice");
    Check(SizeOf(recordPath) < 0, "an applied record was left beside the archive");
    Check(record.size() >= kHeaderSize && std::string_view(record).substr(0, kMagic.size()) == kMagic,
          "a record without the header was applied");
    const int64_t length = SizeOf(archivePath);
    Check(length >= 0 && static_cast<uint64_t>(length) == Get64(record, 8),
          "the archive applied to is not as long as the record's header says it was");
    const size_t below = static_cast<size_t>(std::min<uint64_t>(LowestSampled(record), archive.size()));
    Check(ReadStart(archivePath, below) == archive.substr(0, below), "a record was applied below its lowest byte");
  } else {
    Check(Holds(archivePath, archive), "the archive changed though no record was applied");
    if (notice.empty())
      Check(SizeOf(recordPath) < 0, "a record was kept without a notice");
    else if (keptAs == recordPath)
      Check(Holds(recordPath, record), "a record kept in place is not the one written");
    else
      Check(SizeOf(recordPath) < 0 && Holds(keptAs, record), "a record set aside is not where the notice says");
  }
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    const std::string path = entry.path().string();
    Check(path == archivePath || (!applied && !keptAs.empty() && path == keptAs),
          "recovery left a file the notice does not name");
  }
  return 0;
}
