#include "platform/Zip.h"
#include "platform/ZipShared.h"

#include "platform/SysUtils.h"

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/Log.h"
#include "platform/ZLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ZipShared;

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndRecordSignature = 0x06054b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint32_t Zip64EndRecordSignature = 0x06064b50;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t EndRecordSize = 22;
constexpr size_t Zip64LocatorSize = 20;
constexpr size_t Zip64EndRecordSize = 56;
constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagUtf8 = 0x0800;
constexpr uint16_t VersionDeflate = 20;
constexpr uint16_t VersionZip64 = 45;

std::atomic<TZipWriteHook> GWriteHook{nullptr};
std::atomic<TZipAddHook> GAddHook{nullptr};
std::atomic<TZipFlushHook> GFlushHook{nullptr};

// Pointer writers for the directory, which is built whole into one buffer: no per-byte checks.
uint8_t* Store16(uint8_t* p, uint16_t v)
{
  StoreLE(p, v);
  return p + 2;
}
uint8_t* Store32(uint8_t* p, uint32_t v)
{
  StoreLE(p, v);
  return p + 4;
}
uint8_t* StoreBytes(uint8_t* p, const void* data, size_t count)
{
  if (count)
    std::memcpy(p, data, count);
  return p + count;
}

[[noreturn]] void RaiseNotAZip()
{
  throw EZipException("Invalid zip archive: no end of central directory record found");
}

[[noreturn]] void RaiseBadDirectory(const char* why)
{
  throw EZipException(std::string("Invalid zip archive: ") + why);
}

[[noreturn]] void RaiseDamaged(std::string_view name, const char* why)
{
  throw EZipException("Zip entry \"" + std::string(name) + "\" is damaged: " + why);
}

[[noreturn]] void RaiseTooLarge()
{
  throw EZipTooLarge("Zip archive too large: offsets and sizes of 4 GiB or more need ZIP64, which is not supported");
}

[[noreturn]] void RaiseTooManyEntries()
{
  throw EZipTooLarge("Zip archive too large: more than 65535 entries need ZIP64, which is not supported");
}

bool IsAscii(std::string_view text)
{
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The platform's clock, in local time: a test or a fuzz target that sets it (SetNowForTesting) gets
// the same archive bytes every run.
uint32_t DosDateTimeNow()
{
  const TDateTime now = Now();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, millisecond);
  year = std::max(year, 1980);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  return time | (date << 16);
}

// Replaces 0xFFFFFFFF placeholders of a central record by the values of its ZIP64 extra field.
void ApplyZip64Extra(const uint8_t* p, size_t left, uint64_t& uncompressed, uint64_t& compressed, uint64_t& offset)
{
  const bool wantU = uncompressed == 0xFFFFFFFFu, wantC = compressed == 0xFFFFFFFFu, wantO = offset == 0xFFFFFFFFu;
  if (!wantU && !wantC && !wantO)
    return;
  while (left >= 4) {
    const uint16_t id = Get16(p);
    const uint16_t size = Get16(p + 2);
    if (size > left - 4)
      return;
    if (id == Zip64ExtraId) {
      const uint8_t* q = p + 4;
      size_t qleft = size;
      auto take = [&](uint64_t& field) {
        if (qleft < 8)
          RaiseBadDirectory("truncated ZIP64 extra field");
        field = Get64(q);
        q += 8;
        qleft -= 8;
      };
      if (wantU)
        take(uncompressed);
      if (wantC)
        take(compressed);
      if (wantO)
        take(offset);
      return;
    }
    p += 4 + size;
    left -= 4 + size;
  }
}

// The central record is rewritten with plain 32-bit fields, so a ZIP64 extra field must go.
// Appends the extra field without it; a list that is not well formed is kept as it is.
void PutExtraWithoutZip64(TBytes& out, const uint8_t* extra, size_t size)
{
  size_t i = 0;
  bool hasZip64 = false;
  while (i + 4 <= size) {
    const uint16_t length = Get16(extra + i + 2);
    if (length > size - i - 4)
      break;
    hasZip64 |= Get16(extra + i) == Zip64ExtraId;
    i += 4 + length;
  }
  if (!hasZip64 || i != size) {
    PutBytes(out, extra, size);
    return;
  }
  for (i = 0; i < size;) {
    const uint16_t length = Get16(extra + i + 2);
    if (Get16(extra + i) != Zip64ExtraId)
      PutBytes(out, extra + i, 4 + length);
    i += 4 + length;
  }
}

// Copies count bytes from `from` in src to `to` in dst through a bounded buffer. Going forward is
// safe within one stream when to <= from: the destination never overtakes the source.
// Large entries (the definition of a million-triangle model is tens of megabytes of number text)
// are deflated at zlib's fastest level: about five times as fast as the default level, for an
// entry about a third larger. Small ones (descriptors, pictures' headers) keep the default, which
// costs them next to nothing.
constexpr int64_t FastDeflateFrom = 1 << 20;

TZCompressionLevel DeflateLevelFor(int64_t size) { return size >= FastDeflateFrom ? zcFastest : zcDefault; }

void CopyBytes(TStream& src, uint64_t from, TStream& dst, uint64_t to, uint64_t count, TBytes& chunk)
{
  if (count == 0)
    return;
  if (chunk.empty())
    chunk.resize(static_cast<size_t>(TStream::CopyChunkSize));
  uint64_t done = 0;
  while (done < count) {
    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(count - done, chunk.size()));
    src.Seek(static_cast<int64_t>(from + done), soBeginning);
    src.ReadBuffer(chunk.data(), n);
    dst.Seek(static_cast<int64_t>(to + done), soBeginning);
    dst.WriteBuffer(chunk.data(), n);
    done += static_cast<uint64_t>(n);
  }
}

// Where an entry read only to see that it reads back whole goes: nowhere.
class TDiscardingStream final : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

} // namespace

// =============================================================================================
// Names the rollback record shares (ZipShared.h)

namespace ZipShared {

void BeforeWrite()
{
  if (TZipWriteHook hook = GWriteHook.load(std::memory_order_relaxed))
    hook();
}

std::string FolderOf(const std::string& path)
{
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// Makes a new or removed name in the folder durable. False when the system refused.
bool SyncFolder(const std::string& folder)
{
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool done = ::fsync(fd) == 0;
  ::close(fd);
  if (done)
    Flushed(TZipFlushed::Folder);
  return done;
}

void Flushed(TZipFlushed flushed)
{
  if (TZipFlushHook hook = GFlushHook.load(std::memory_order_relaxed))
    hook(flushed);
}

void FlushArchive(TFileStream& archive)
{
  archive.Flush();
  Flushed(TZipFlushed::Archive);
}

// Zeros over [from, to) of the stream; nothing when the stretch is empty.
void WriteZeros(TStream& stream, uint64_t from, uint64_t to)
{
  if (from >= to)
    return;
  static const TBytes zeros(64 * 1024);
  stream.Seek(static_cast<int64_t>(from), soBeginning);
  for (uint64_t at = from; at < to;) {
    const uint64_t n = std::min<uint64_t>(to - at, zeros.size());
    stream.WriteBuffer(zeros.data(), static_cast<int64_t>(n));
    at += n;
  }
}

// Whether the stream ends in exactly these bytes from `start` on: an archive still as it was read
// or written, when they are its directory and end records. Its size must match, and its tail is
// compared, not all of it: every change made by a zip writer moves or rewrites the records at the
// directory's end and the end record (additions append theirs, a replaced entry's record moves to
// the end, a deletion changes the counts), and reading the whole of a large directory again would
// cost what keeping it saves. Read errors count as a difference.
constexpr size_t ComparedTail = 64 * 1024;
bool StreamEndsIn(TStream& stream, uint64_t start, const TBytes& bytes, TBytes& scratch)
{
  try {
    const uint64_t size = static_cast<uint64_t>(stream.Size());
    if (size != start + bytes.size())
      return false;
    const size_t tail = std::min<size_t>(bytes.size(), ComparedTail);
    scratch.resize(tail);
    stream.Seek(static_cast<int64_t>(size - tail), soBeginning);
    if (tail)
      stream.ReadBuffer(scratch.data(), static_cast<int64_t>(tail));
    return std::equal(scratch.begin(), scratch.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail));
  } catch (const std::bad_alloc&) {
    // No memory tells nothing of the stream: the work ends as any failed allocation does.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether the path still names the open file.
bool NamesFile(const std::string& path, int fd)
{
  struct stat byName {}, byHandle {};
  return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byHandle) == 0 && byName.st_dev == byHandle.st_dev &&
         byName.st_ino == byHandle.st_ino;
}

} // namespace ZipShared

TZipWriteHook SetZipWriteHook(TZipWriteHook hook) { return GWriteHook.exchange(hook); }
TZipAddHook SetZipAddHook(TZipAddHook hook) { return GAddHook.exchange(hook); }
TZipFlushHook SetZipFlushHook(TZipFlushHook hook) { return GFlushHook.exchange(hook); }

// =============================================================================================
// Replacement files and file identity

namespace {

// Where the temporary files of replacements of `path` go, and how their names begin:
// "." + the target's name + ".tmp"; the writer's pid, '-' and the attempt's number follow.
struct TReplacementNames {
  std::filesystem::path Folder;
  std::string Stem;
};

TReplacementNames ReplacementNamesFor(const std::string& path)
{
  const std::filesystem::path target(path);
  return {target.has_parent_path() ? target.parent_path() : std::filesystem::path("."),
          "." + target.filename().string() + ".tmp"};
}

// A decimal number as std::to_string writes one: digits only, no leading zero, at most `width`.
bool IsWrittenNumber(std::string_view text, size_t width)
{
  return !text.empty() && text.size() <= width && (text.size() == 1 || text[0] != '0') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr int ReplacementAttempts = 100;

bool IsReplacementName(std::string_view name, std::string_view stem)
{
  if (!name.starts_with(stem))
    return false;
  name.remove_prefix(stem.size());
  const size_t dash = name.find('-');
  return dash != std::string_view::npos && IsWrittenNumber(name.substr(0, dash), 10) &&
         IsWrittenNumber(name.substr(dash + 1), std::to_string(ReplacementAttempts - 1).size());
}

// Takes the lock of a temporary file just created. False when the file must be given up: a sweep
// elsewhere took it for a stale one between its creation and the lock, and holds it or removed it.
// A file system without locks (flock refused as unsupported) leaves the file unlocked, and a sweep
// there cannot lock it either, so it is never taken for a stale one.
bool LockNewFile(int fd, const std::string& path)
{
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return false;
  return NamesFile(path, fd);
}

} // namespace

void RemoveStaleReplacementFiles(const std::string& path)
{
  if (!std::filesystem::path(path).has_filename())
    return;
  const TReplacementNames names = ReplacementNamesFor(path);
  TFolderEntries entries(names.Folder.string());
  while (const char* name = entries.Next()) {
    if (!IsReplacementName(name, names.Stem) || !entries.IsRegularFile())
      continue;
    const std::string file = (names.Folder / name).string();
    // Never through a link, and without waiting on anything that is not a plain file after all.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat st {};
    // Locked while it is removed, and only while the name still names the file locked: a writer
    // that made a new file of the name meanwhile keeps it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(file, fd))
      ::unlink(file.c_str());
    ::close(fd);
  }
}

TZipReplacementFile::TZipReplacementFile(const std::string& path) : FPath(path), FFolder(FolderOf(path))
{
  // What killed replacements of this file left goes first, and so does an interrupted change to
  // the file: its rollback record names the old file's bytes and would otherwise be applied to the
  // new one at its next opening.
  RemoveStaleReplacementFiles(path);
  TZipRollbackRecord::Recover(path);
  const TReplacementNames names = ReplacementNamesFor(path);
  int error = 0;
  for (int attempt = 0; attempt < ReplacementAttempts && FLock < 0; ++attempt) {
    FTemp = (names.Folder / (names.Stem + std::to_string(::getpid()) + "-" + std::to_string(attempt))).string();
    BeforeWrite();
    const int fd = ::open(FTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
    if (fd < 0 && error != EEXIST)
      break;
    if (fd < 0)
      continue;
    if (LockNewFile(fd, FTemp)) {
      FLock = fd;
    } else {
      ::close(fd);
      error = EEXIST;
    }
  }
  if (FLock < 0) {
    FTemp.clear();
    throw EFCreateError("Cannot create file \"" + path + "\". " + SysErrorMessage(error));
  }
  try {
    FStream = std::make_unique<TFileStream>(FTemp, fmOpenReadWrite);
  } catch (...) {
    ::unlink(FTemp.c_str());
    ::close(FLock);
    FTemp.clear();
    throw;
  }
}

TZipReplacementFile::~TZipReplacementFile()
{
  FStream.reset();
  // Removed while still locked, so that no sweep elsewhere takes it for a stale one meanwhile.
  if (!FTemp.empty())
    ::unlink(FTemp.c_str());
  if (FLock >= 0)
    ::close(FLock);
}

void TZipReplacementFile::Commit()
{
  // The new file keeps the permissions of the one it replaces.
  struct stat st {};
  if (::stat(FPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::fchmod(FStream->Handle(), st.st_mode & 07777);
  BeforeWrite();
  FStream->Flush();
  BeforeWrite();
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0)
    throw EFCreateError("Cannot create file \"" + FPath + "\". " + SysErrorMessage(errno));
  // The target is the new file from here on: nothing below raises. The stream's handle is
  // closed without a flush of its own (Flush above wrote everything), and a folder the system
  // does not flush loses no more than the name would without a flush.
  FTemp.clear();
  FStream.reset();
  ::close(FLock);
  FLock = -1;
  SyncFolder(FFolder);
}

TEmptyArchivePaths EmptyArchivePathsFor(const std::string& path)
{
  return {path, TZipRollbackRecord::PathFor(path), FolderOf(path)};
}

bool RemoveUnchangedEmptyArchive(const TEmptyArchivePaths& paths, const TFileState& made) noexcept
{
  TFileState now;
  if (!FileStateOf(paths.Archive, now) || now.Device != made.Device || now.Inode != made.Inode ||
      now.Size != made.Size || now.Modified != made.Modified || now.Size != EndRecordSize)
    return false;
  struct stat record {};
  if (::lstat(paths.Record.c_str(), &record) == 0)
    return false;
  uint8_t bytes[EndRecordSize + 1] = {};
  const int fd = ::open(paths.Archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  const uint8_t empty[EndRecordSize] = {'P', 'K', 5, 6};
  if (got != static_cast<ssize_t>(EndRecordSize) || std::memcmp(bytes, empty, EndRecordSize) != 0 ||
      ::unlink(paths.Archive.c_str()) != 0)
    return false;
  SyncFolder(paths.Folder);
  return true;
}

std::unique_ptr<TFileStream> OpenArchiveForWriting(const std::string& path)
{
  // Asked of the system directly, for its reason; the stream then opens what is known to open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    throw EFOpenError("Cannot write archive \"" + path + "\". " + SysErrorMessage(errno));
  ::close(fd);
  return std::make_unique<TFileStream>(path, fmOpenReadWrite);
}

// =============================================================================================
// TZipDeflatedContent

// The thread deflating the pieces the writer hands over, in order. At most a few pieces wait, so
// a writer faster than the deflater waits too and the memory stays bounded; their buffers go back
// to the writer for the next pieces.
struct TZipDeflatedContent::TWorker {
  static constexpr size_t MaxWaiting = 3;

  explicit TWorker(TZipDeflatedContent& AOwner)
      : Deflater(AOwner.FDeflated, DeflateLevelFor(PieceSize), ZWindowRaw), Crc(AOwner.FCrc),
        Thread([this] { Run(); })
  {
  }
  ~TWorker()
  {
    Stop();
  }

  // Waits for room, then queues the piece and gives a buffer for the next one.
  TBytes Hand(TBytes&& APiece)
  {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Waiting.size() < MaxWaiting || Error; });
    if (Error)
      std::rethrow_exception(Error);
    Waiting.push_back(std::move(APiece));
    TBytes next;
    if (!Spare.empty()) {
      next = std::move(Spare.back());
      Spare.pop_back();
    }
    Changed.notify_all();
    return next;
  }

  // Lets the thread deflate what waits, finish the stream and end; raises what it raised.
  void Finish()
  {
    Stop();
    if (Error)
      std::rethrow_exception(Error);
  }

private:
  void Stop()
  {
    {
      std::lock_guard lock(Lock);
      Closing = true;
    }
    Changed.notify_all();
    if (Thread.joinable())
      Thread.join();
  }

  void Run()
  {
    try {
      for (;;) {
        TBytes piece;
        {
          std::unique_lock lock(Lock);
          Changed.wait(lock, [this] { return !Waiting.empty() || Closing; });
          if (Waiting.empty())
            break;
          piece = std::move(Waiting.front());
          Waiting.pop_front();
        }
        Crc = ::Crc32(Crc, piece.data(), piece.size());
        Deflater.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
        piece.clear();
        std::lock_guard lock(Lock);
        Spare.push_back(std::move(piece));
        Changed.notify_all();
      }
      Deflater.Finish();
    } catch (...) {
      std::lock_guard lock(Lock);
      Error = std::current_exception();
      Waiting.clear();
      Changed.notify_all();
    }
  }

  TZCompressionStream Deflater;
  uint32_t& Crc;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TBytes> Waiting;
  std::vector<TBytes> Spare;
  bool Closing = false;
  std::exception_ptr Error;
  std::thread Thread; // last: it starts once everything above is made
};

// The first piece grows as it is written: a small content (most of them) takes no more room than
// it needs.
TZipDeflatedContent::TZipDeflatedContent() = default;

TZipDeflatedContent::~TZipDeflatedContent() = default;

int64_t TZipDeflatedContent::Read(void*, int64_t) { throw EStreamError("Invalid stream operation"); }

int64_t TZipDeflatedContent::Seek(int64_t offset, TSeekOrigin origin)
{
  if (offset == 0 && origin == soCurrent)
    return static_cast<int64_t>(FSize);
  throw EStreamError("Invalid stream operation");
}

int64_t TZipDeflatedContent::Write(const void* buffer, int64_t count)
{
  if (FFinished)
    throw EStreamError("Invalid stream operation");
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (int64_t done = 0; done < count;) {
    const size_t n = std::min(static_cast<size_t>(count - done), PieceSize - FPiece.size());
    FPiece.insert(FPiece.end(), bytes + done, bytes + done + n);
    done += static_cast<int64_t>(n);
    FSize += n;
    if (FPiece.size() == PieceSize)
      Dispatch();
  }
  return count;
}

void TZipDeflatedContent::Dispatch()
{
  // A content that reaches a piece is deflated at the level of its size from here on.
  if (!FWorker && !FHere) {
    try {
      FWorker = std::make_unique<TWorker>(*this);
    } catch (const std::system_error&) {
      // No thread to be had (the process's limit, or no memory for its stack): the pieces are
      // deflated here, into the same bytes, only not beside the writing. The worker's deflater,
      // made before its thread failed, ended its empty stream in FDeflated: that is dropped.
      FDeflated.TakeBytes();
      FHere = std::make_unique<TZCompressionStream>(FDeflated, DeflateLevelFor(PieceSize), ZWindowRaw);
    }
  }
  if (FHere) {
    FCrc = ::Crc32(FCrc, FPiece.data(), FPiece.size());
    FHere->WriteBuffer(FPiece.data(), static_cast<int64_t>(FPiece.size()));
    FPiece.clear();
    return;
  }
  FPiece = FWorker->Hand(std::move(FPiece));
  FPiece.reserve(PieceSize);
}

void TZipDeflatedContent::Finish()
{
  if (std::exchange(FFinished, true))
    return;
  if (FWorker || FHere) {
    if (!FPiece.empty())
      Dispatch();
    if (FWorker) {
      FWorker->Finish();
      FWorker.reset();
    } else {
      FHere->Finish();
      FHere.reset();
    }
  } else {
    // Less than a piece: deflated here, at the level for its size.
    FCrc = ::Crc32(0, FPiece.data(), FPiece.size());
    TZCompressionStream deflater(FDeflated, DeflateLevelFor(static_cast<int64_t>(FSize)), ZWindowRaw);
    deflater.WriteBuffer(FPiece.data(), static_cast<int64_t>(FPiece.size()));
    deflater.Finish();
  }
  TBytes().swap(FPiece);
}

bool SameFile(const std::string& a, const std::string& b)
{
  if (a == b)
    return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// =============================================================================================
// TZipFile

TZipJournal* TZipFile::TIO::ActiveJournal() const
{
  return Owner && Owner->FJournal && Owner->FJournal->Active() ? Owner->FJournal : nullptr;
}

int64_t TZipFile::TIO::Read(void* buffer, int64_t count)
{
  // Bytes the journal holds back until their notes are flushed are written before they are read.
  if (TZipJournal* journal = ActiveJournal(); journal && count > 0) {
    const auto at = static_cast<uint64_t>(Position());
    if (journal->Holds(at, at + static_cast<uint64_t>(count)))
      journal->Settle();
  }
  return Target->Read(buffer, count);
}

int64_t TZipFile::TIO::Write(const void* buffer, int64_t count)
{
  if (Owner && count > 0) {
    Owner->KeepLiveBytes(static_cast<uint64_t>(count));
    if (TZipJournal* journal = ActiveJournal()) {
      const auto at = static_cast<uint64_t>(Position());
      if (journal->Writing(*this, at, buffer, static_cast<size_t>(count))) {
        Target->Seek(Base + static_cast<int64_t>(at) + count, soBeginning);
        return count;
      }
    }
  }
  BeforeWrite();
  return Target->Write(buffer, count);
}

int64_t TZipFile::TIO::Seek(int64_t offset, TSeekOrigin origin)
{
  if (origin == soEnd)
    if (TZipJournal* journal = ActiveJournal())
      journal->Settle();
  return Target->Seek(origin == soBeginning ? Base + offset : offset, origin) - Base;
}

int64_t TZipFile::TIO::Size()
{
  if (TZipJournal* journal = ActiveJournal())
    journal->Settle();
  return Target->Size() - Base;
}

void TZipFile::TIO::SetSize(int64_t newSize)
{
  if (TZipJournal* journal = ActiveJournal())
    journal->Truncating(*this, static_cast<uint64_t>(newSize));
  BeforeWrite();
  Target->SetSize(Base + newSize);
}

TZipFile::TZipFile() { FIO.Owner = this; }

TZipFile::~TZipFile()
{
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; callers that need the outcome close explicitly.
  }
}

void TZipFile::Open(TStream& stream, TZipMode mode, TZipJournal* journal)
{
  if (FMode != zmClosed)
    throw EZipException("Zip archive already open");
  if (mode == zmClosed)
    throw EZipException("Invalid zip open mode");
  FStream = &stream;
  FIO.Target = &stream;
  FJournal = journal;
  try {
    ReadCentralDirectory();
  } catch (...) {
    Reset();
    throw;
  }
  FMode = mode;
  // A new archive needs its end record even when nothing is added.
  FChanged = mode == zmReadWrite && FOpenedEndOfFileData == 0 && FStream->Size() == 0;
  BeginGeneration();
}

void TZipFile::EnableWriting(TStream& stream, TZipJournal* journal)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  FStream = &stream;
  FIO.Target = &stream;
  FJournal = journal;
  if (FMode == zmRead && FIO.Size() == 0)
    FChanged = true; // a new archive needs its end record
  FMode = zmReadWrite;
}

void TZipFile::Reset()
{
  FMode = zmClosed;
  FStream = nullptr;
  FIO.Target = nullptr;
  FJournal = nullptr;
  FEntries.clear();
  FByOffset.clear();
  FSlots.clear();
  FLiveOrder.clear();
  FLiveOrderValid = false;
  FText.clear();
  FComment.clear();
  FLive = FDeleted = 0;
  FFirstHole = UINT64_MAX;
  FEndOfFileData = FOpenedEndOfFileData = 0;
  FChanged = false;
  FDirectory.clear();
  FDirectoryStart = 0;
  FDirectoryCrcKnown = false;
  FKept = false;
  FBuiltRecords = NotBuilt;
  FBuiltRecordBytes = 0;
  FBuiltRecordCrcKnown = false;
  FRoomContent = TRoomContent::Unknown;
  BeginGeneration();
}

void TZipFile::BeginGeneration()
{
  ++FGeneration;
  FChanges = 0;
  FDeletedSince.clear();
  FGenerationStart = Savepoint();
}

TZipFile::TSavepoint TZipFile::Savepoint() const
{
  TSavepoint point;
  point.Generation = FGeneration;
  point.Entries = FEntries.size();
  point.Deletions = FDeletedSince.size();
  point.Changes = FChanges;
  point.Changed = FChanged;
  point.EndOfFileData = FEndOfFileData;
  point.LastEnd = FByOffset.empty() ? 0 : FEntries[FByOffset.back()].End;
  return point;
}

void TZipFile::RollBackTo(const TSavepoint& point)
{
  if (FMode == zmClosed)
    return;
  // A failed write since the savepoint put the archive back as it was opened: what changed since
  // counts from there.
  const TSavepoint to = point.Generation == FGeneration ? point : FGenerationStart;
  if (FChanges == to.Changes)
    return;
  if (to.Changes == 0 && FJournal && FJournal->Active()) {
    // Nothing of this open stays: the journal writes back every byte the additions overwrote, so
    // the stream is again exactly what was opened.
    RestoreAfterFailure();
    return;
  }
  // Entries added since leave the directory first, so that an entry deleted since under the same
  // name can take its place in the name index again. Their bytes stay behind the file data that
  // stands until the close drops them with the deleted entries' bytes.
  for (size_t i = to.Entries; i < FEntries.size(); ++i) {
    if (FEntries[i].Deleted)
      continue;
    IndexErase(static_cast<uint32_t>(i));
    FEntries[i].Deleted = true;
    --FLive;
    ++FDeleted;
  }
  for (size_t k = FDeletedSince.size(); k > to.Deletions; --k) {
    const uint32_t i = FDeletedSince[k - 1];
    if (i >= to.Entries)
      continue; // added since as well: it stays out
    FEntries[i].Deleted = false;
    IndexInsert(i);
    ++FLive;
    --FDeleted;
  }
  FDeletedSince.resize(to.Deletions);
  if (FEntries.size() == to.Entries) {
    FEndOfFileData = to.EndOfFileData;
    if (!FByOffset.empty())
      FEntries[FByOffset.back()].End = to.LastEnd;
  }
  FFirstHole = UINT64_MAX;
  for (const TEntry& e : FEntries)
    if (e.Deleted)
      FFirstHole = std::min(FFirstHole, e.LocalHeaderOffset);
  FLiveOrderValid = false;
  FChanges = to.Changes;
  // Entries dropped here still need the close to write the directory without them.
  FChanged = to.Changed || FDeleted > 0;
}

void TZipFile::Close()
{
  if (FMode == zmClosed)
    return;
  struct Resetter {
    TZipFile& z;
    ~Resetter() { z.Reset(); }
  } reset{*this};
  if (FMode == zmReadWrite && FChanged) {
    try {
      WriteChanges();
    } catch (...) {
      RestoreAfterFailure();
      throw;
    }
  }
}

void TZipFile::CloseKeepingDirectory()
{
  if (FMode == zmClosed)
    return;
  if (FMode == zmReadWrite && FChanged) {
    try {
      WriteChanges();
    } catch (...) {
      RestoreAfterFailure();
      Reset();
      throw;
    }
  }
  // Without changes nothing was deleted (that needs a write), so the directory describes the
  // stream exactly as it was read or last written.
  FMode = zmClosed;
  FStream = nullptr;
  FIO.Target = nullptr;
  FJournal = nullptr;
  FOpenedEndOfFileData = FEndOfFileData;
  FKept = true;
  BeginGeneration();
}

void TZipFile::Reopen(TStream& stream, TZipMode mode, TZipJournal* journal)
{
  if (FMode != zmClosed)
    throw EZipException("Zip archive already open");
  if (!std::exchange(FKept, false)) {
    Open(stream, mode, journal);
    return;
  }
  if (mode == zmClosed)
    throw EZipException("Invalid zip open mode");
  // The kept directory stands only when the stream still ends in exactly its bytes; anything else
  // (another writer, a rollback applied, a different file) reads the archive anew, and Open
  // reports what is wrong with it.
  if (!StreamEndsIn(stream, FDirectoryStart, FDirectory, FCompared)) {
    Reset();
    Open(stream, mode, journal);
    return;
  }
  FStream = &stream;
  FIO.Target = &stream;
  FJournal = journal;
  FMode = mode;
  FChanged = mode == zmReadWrite && FOpenedEndOfFileData == 0 && FStream->Size() == 0;
  BeginGeneration();
}

void TZipFile::RestoreAfterFailure() noexcept
{
  if (!FJournal || !FJournal->Active())
    return; // nothing of the archive has changed yet
  try {
    // The journal puts back every byte, the room in front of the directory included.
    FJournal->Restore(FIO);
    ReadCentralDirectory();
    FChanged = FOpenedEndOfFileData == 0 && FIO.Size() == 0;
    BeginGeneration();
  } catch (...) {
    // The archive could not be put back here: its journal stays for the next opening, and this
    // object gives up the archive.
    Reset();
  }
}

TZipRoom TZipFile::RoomInFront()
{
  TZipRoom room{FEndOfFileData, FDirectoryStart, true};
  if (FEndOfFileData >= FDirectoryStart)
    return room;
  if (FRoomContent == TRoomContent::Unknown) {
    // Read once: this layer leaves room zeros, but the room of another writer's archive (or one
    // that an older version's interrupted change left bytes in) may hold anything.
    FRoomContent = TRoomContent::Zeros;
    uint8_t chunk[4096];
    FIO.Seek(static_cast<int64_t>(room.From), soBeginning);
    for (uint64_t at = room.From; at < room.To && FRoomContent == TRoomContent::Zeros;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(room.To - at, sizeof chunk));
      FIO.ReadBuffer(chunk, static_cast<int64_t>(n));
      if (std::any_of(chunk, chunk + n, [](uint8_t b) { return b != 0; }))
        FRoomContent = TRoomContent::Other;
      at += n;
    }
  }
  room.Zeros = FRoomContent == TRoomContent::Zeros;
  return room;
}

void TZipFile::Protect(uint64_t from)
{
  if (!FJournal)
    return;
  if (!FJournal->Active()) {
    // Before the first change the stream ends in the directory as it was read or last written,
    // which this object holds: bytes from within it come from memory (the journal checks that the
    // sizes agree).
    TZipHeldTail held;
    const bool inDirectory = from >= FDirectoryStart && from - FDirectoryStart <= FDirectory.size();
    if (inDirectory) {
      const size_t skip = static_cast<size_t>(from - FDirectoryStart);
      const size_t size = FDirectory.size() - skip;
      held = {FDirectory.data() + skip, size, skip == 0 ? DirectoryCrc() : Crc32(0, FDirectory.data() + skip, size)};
    }
    // The change is made against the archive as it was read: another writer's change since would
    // be overwritten with this one's view of it.
    FJournal->Lock(FIO, FDirectoryStart, FDirectory);
    // The room in front of the directory goes along: additions fill it, and a close may clear it.
    const TZipRoom room = inDirectory ? RoomInFront() : TZipRoom();
    FJournal->Begin(FIO, from, inDirectory ? &held : nullptr, room.From < room.To ? &room : nullptr);
  } else if (from < FJournal->KeptFrom()) {
    FJournal->Extend(FIO, from);
  }
}

bool TZipFile::AppendsRecords() const
{
  return FDeleted == 0 && FBuiltRecords != NotBuilt && FBuiltRecords <= FEntries.size() &&
         FEndOfFileData <= FDirectoryStart;
}

void TZipFile::KeepLiveBytes(uint64_t count)
{
  // Only a journal keeping less than the whole directory can miss bytes: every change protects
  // what it will overwrite before it starts, and only an addition outgrowing the room reaches
  // further than it said.
  if (!FJournal || !FJournal->Active() || FJournal->KeptFrom() <= FDirectoryStart)
    return;
  const auto at = static_cast<uint64_t>(FIO.Position());
  if (at >= FJournal->KeptFrom() || at + count <= FDirectoryStart)
    return;
  Protect(std::max(at, FDirectoryStart));
  FIO.Seek(static_cast<int64_t>(at), soBeginning);
}

uint64_t TZipFile::RoomFor(uint64_t directorySize)
{
  // A quarter of the directory: a rewrite then serves the additions of many later changes, so
  // that what rewriting costs per addition stays flat however large the archive grows. A small
  // directory costs little to rewrite and gets none.
  return directorySize < RoomFrom ? 0 : directorySize / 4;
}

uint32_t TZipFile::DirectoryCrc()
{
  if (!FDirectoryCrcKnown) {
    FDirectoryCrc = Crc32(0, FDirectory.data(), FDirectory.size());
    FDirectoryCrcKnown = true;
  }
  return FDirectoryCrc;
}

void TZipFile::ReadCentralDirectory()
{
  FDirectory.clear();
  FDirectoryStart = 0;
  FDirectoryCrcKnown = false;
  FBuiltRecords = NotBuilt;
  FBuiltRecordBytes = 0;
  FBuiltRecordCrcKnown = false;
  FRoomContent = TRoomContent::Unknown;
  FEntries.clear();
  FByOffset.clear();
  FSlots.clear();
  FLiveOrderValid = false;
  FText.clear();
  FComment.clear();
  FLive = FDeleted = 0;
  FFirstHole = UINT64_MAX;
  FEndOfFileData = FOpenedEndOfFileData = 0;
  const int64_t size = FIO.Size();
  if (size == 0)
    return; // an empty stream is an empty archive
  if (size < static_cast<int64_t>(EndRecordSize))
    RaiseNotAZip();

  // Most archives carry no comment: the end record is then the last 22 bytes. Otherwise it sits in
  // the last 22 + 65535 bytes (a comment holds at most 65535).
  TBytes tail(EndRecordSize);
  int64_t tailStart = size - static_cast<int64_t>(EndRecordSize);
  FIO.Seek(tailStart, soBeginning);
  FIO.ReadBuffer(tail.data(), static_cast<int64_t>(EndRecordSize));
  int64_t found = -1;
  if (Get32(tail.data()) == EndRecordSignature && Get16(tail.data() + 20) == 0) {
    found = 0;
  } else {
    const int64_t tailSize = std::min<int64_t>(size, EndRecordSize + 0xFFFF);
    tailStart = size - tailSize;
    tail.resize(static_cast<size_t>(tailSize));
    FIO.Seek(tailStart, soBeginning);
    FIO.ReadBuffer(tail.data(), tailSize);
    int64_t loose = -1; // a record whose comment does not reach exactly to the end
    for (int64_t i = tailSize - static_cast<int64_t>(EndRecordSize); i >= 0; --i) {
      const uint8_t* p = tail.data() + i;
      if (Get32(p) != EndRecordSignature)
        continue;
      const int64_t end = i + static_cast<int64_t>(EndRecordSize) + Get16(p + 20);
      if (end == tailSize) {
        found = i;
        break;
      }
      if (end < tailSize && loose < 0)
        loose = i;
    }
    if (found < 0)
      found = loose;
  }
  if (found < 0)
    RaiseNotAZip();

  const uint8_t* e = tail.data() + found;
  const uint64_t endPos = static_cast<uint64_t>(tailStart + found);
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
    RaiseBadDirectory("multi-volume archives are not supported");
  uint64_t count = Get16(e + 10);
  uint64_t cdSize = Get32(e + 12);
  uint64_t cdOffset = Get32(e + 16);
  FComment.assign(reinterpret_cast<const char*>(e + EndRecordSize),
                  std::min<size_t>(Get16(e + 20), tail.size() - static_cast<size_t>(found) - EndRecordSize));

  if ((count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) && endPos >= Zip64LocatorSize) {
    uint8_t loc[Zip64LocatorSize];
    FIO.Seek(static_cast<int64_t>(endPos - Zip64LocatorSize), soBeginning);
    FIO.ReadBuffer(loc, sizeof loc);
    if (Get32(loc) == Zip64LocatorSignature) {
      const uint64_t recordPos = Get64(loc + 8);
      if (recordPos > endPos - Zip64LocatorSize || endPos - Zip64LocatorSize - recordPos < Zip64EndRecordSize)
        RaiseBadDirectory("ZIP64 end record out of range");
      uint8_t rec[Zip64EndRecordSize];
      FIO.Seek(static_cast<int64_t>(recordPos), soBeginning);
      FIO.ReadBuffer(rec, sizeof rec);
      if (Get32(rec) != Zip64EndRecordSignature)
        RaiseBadDirectory("ZIP64 end record not found");
      count = Get64(rec + 32);
      cdSize = Get64(rec + 40);
      cdOffset = Get64(rec + 48);
    }
  }
  if (cdOffset > endPos || cdSize > endPos - cdOffset)
    RaiseBadDirectory("central directory out of range");

  // The directory's bytes stay as they are; the records point into them. Everything from the
  // directory on is kept as well, so that a later opening can see that it is unchanged.
  FDirectory.resize(static_cast<size_t>(static_cast<uint64_t>(size) - cdOffset));
  FIO.Seek(static_cast<int64_t>(cdOffset), soBeginning);
  if (!FDirectory.empty())
    FIO.ReadBuffer(FDirectory.data(), static_cast<int64_t>(FDirectory.size()));
  FText.assign(reinterpret_cast<const char*>(FDirectory.data()), static_cast<size_t>(cdSize));
  const auto* cd = reinterpret_cast<const uint8_t*>(FText.data());
  // The entries are the records the directory holds, read to its end. The counts of the end
  // records are not trusted: a count lower than the records (a writer's slip, or a lie) would hide
  // entries, and a later save that rewrites the directory would drop them for good. Other readers
  // go by the directory too.
  FEntries.clear();
  FEntries.reserve(static_cast<size_t>(std::min<uint64_t>(count, cdSize / CentralHeaderSize)));
  size_t pos = 0;
  bool zip64 = false;
  while (pos < cdSize) {
    TEntry& h = FEntries.emplace_back();
    if (cdSize - pos < CentralHeaderSize || Get32(cd + pos) != CentralHeaderSignature)
      RaiseBadDirectory("damaged central directory");
    const uint8_t* p = cd + pos;
    h.NameLen = Get16(p + 28);
    h.ExtraLen = Get16(p + 30);
    h.CommentLen = Get16(p + 32);
    if (cdSize - pos - CentralHeaderSize < size_t{h.NameLen} + h.ExtraLen + h.CommentLen)
      RaiseBadDirectory("damaged central directory");
    h.MadeByVersion = Get16(p + 4);
    h.RequiredVersion = Get16(p + 6);
    h.Flag = Get16(p + 8);
    h.CompressionMethod = Get16(p + 10);
    h.ModifiedDateTime = Get32(p + 12);
    h.CRC32 = Get32(p + 16);
    h.CompressedSize = Get32(p + 20);
    h.UncompressedSize = Get32(p + 24);
    h.DiskNumberStart = Get16(p + 34);
    h.InternalAttributes = Get16(p + 36);
    h.ExternalAttributes = Get32(p + 38);
    h.LocalHeaderOffset = Get32(p + 42);
    h.NameAt = pos + CentralHeaderSize;
    h.ExtraAt = h.NameAt + h.NameLen;
    h.CommentAt = h.ExtraAt + h.ExtraLen;
    h.Deleted = false;
    zip64 = zip64 || h.UncompressedSize == 0xFFFFFFFFu || h.CompressedSize == 0xFFFFFFFFu || h.LocalHeaderOffset == 0xFFFFFFFFu;
    ApplyZip64Extra(cd + h.ExtraAt, h.ExtraLen, h.UncompressedSize, h.CompressedSize, h.LocalHeaderOffset);
    // Every entry must lie in the file data: the in-place edits rely on it.
    if (h.LocalHeaderOffset > cdOffset || cdOffset - h.LocalHeaderOffset < LocalHeaderSize)
      RaiseBadDirectory("entry offset out of range");
    pos = h.CommentAt + h.CommentLen;
  }
  FEndOfFileData = FOpenedEndOfFileData = FDirectoryStart = cdOffset;
  FLive = FEntries.size();
  IndexEntries();
  // Records followed by one end record and its comment, all plain 32-bit: additions can append
  // their records to these as they stand.
  if (!zip64 && endPos == cdOffset + cdSize && FDirectory.size() == cdSize + EndRecordSize + FComment.size()) {
    FBuiltRecords = FEntries.size();
    FBuiltRecordBytes = cdSize;
  }
  // Room a writer left in front of the directory, behind the last entry's bytes, takes the next
  // entries again.
  if (!FByOffset.empty()) {
    TEntry& last = FEntries[FByOffset.back()];
    const uint64_t used = UsedEnd(last);
    if (used < last.End)
      last.End = FEndOfFileData = FOpenedEndOfFileData = used;
  }
}

// Sorts the records by offset, gives each entry the bytes up to the next one, and refuses records
// that share a local entry: one local entry named by many records would be read (and inflated) once
// per record, and a change to one would damage the others. The check uses what the directory knows
// (header and name). An entry whose compressed size runs past the next one's local header only
// damages itself: reading never goes past the bytes it was given (DataStart), so each byte of the
// file is read through one record at most, and the archive stays usable with the other entries.
void TZipFile::IndexEntries()
{
  FByOffset.resize(FEntries.size());
  bool ascending = true;
  for (uint32_t i = 0; i < FByOffset.size(); ++i) {
    FByOffset[i] = i;
    ascending = ascending && (i == 0 || FEntries[i].LocalHeaderOffset > FEntries[i - 1].LocalHeaderOffset);
  }
  // Archives written here keep their directory in file order, so the sort is for other writers'.
  // Records naming one offset keep their directory order, so that the message names them alike.
  if (!ascending)
    std::sort(FByOffset.begin(), FByOffset.end(), [this](uint32_t a, uint32_t b) {
      const uint64_t x = FEntries[a].LocalHeaderOffset, y = FEntries[b].LocalHeaderOffset;
      return x < y || (x == y && a < b);
    });
  for (size_t k = 0; k < FByOffset.size(); ++k) {
    TEntry& h = FEntries[FByOffset[k]];
    h.End = k + 1 < FByOffset.size() ? FEntries[FByOffset[k + 1]].LocalHeaderOffset : FEndOfFileData;
    const uint64_t room = h.End - h.LocalHeaderOffset;
    if (k + 1 < FByOffset.size() && room < LocalHeaderSize + h.NameLen)
      throw EZipException("Zip entry \"" + std::string(NameOf(FEntries[FByOffset[k + 1]])) + "\" overlaps zip entry \"" +
                          std::string(NameOf(h)) + "\"");
  }
  size_t capacity = 16;
  while (capacity < FEntries.size() * 2)
    capacity <<= 1;
  FSlots.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (uint32_t i = 0; i < FEntries.size(); ++i) {
    const std::string_view name = NameOf(FEntries[i]);
    size_t s = Slot(name);
    for (; FSlots[s] != 0; s = (s + 1) & mask)
      if (NameOf(FEntries[FSlots[s] - 1]) == name)
        throw EZipException("Zip entry \"" + std::string(name) + "\" appears more than once in the archive");
    FSlots[s] = i + 1;
  }
}

int TZipFile::Find(std::string_view name) const
{
  if (FSlots.empty())
    return -1;
  const size_t mask = FSlots.size() - 1;
  for (size_t s = Slot(name);; s = (s + 1) & mask) {
    const uint32_t v = FSlots[s];
    if (v == 0)
      return -1;
    const TEntry& e = FEntries[v - 1];
    if (e.NameLen == name.size() && NameOf(e) == name)
      return static_cast<int>(v - 1);
  }
}

void TZipFile::ReserveEntry(size_t ANameSize)
{
  // Grown as the tables would grow themselves, by half again at least: adding many entries stays
  // linear.
  const auto room = [](auto& ATable, size_t AMore) {
    if (ATable.capacity() - ATable.size() < AMore)
      ATable.reserve(std::max(ATable.size() + AMore, ATable.capacity() + ATable.capacity() / 2));
  };
  room(FText, ANameSize);
  room(FEntries, 1);
  room(FByOffset, 1);
  GrowIndexForOneMore(kNoEntry);
}

// Keeps the index at most half full with one more live entry: when it would be fuller, a table of
// twice the size (or more) is built from the live entries but ANotIndexed (one marked live that
// is being inserted), then put in place, so that a failed allocation leaves the index as it was.
void TZipFile::GrowIndexForOneMore(uint32_t ANotIndexed)
{
  if ((FLive + 1) * 2 <= FSlots.size())
    return;
  size_t capacity = std::max<size_t>(16, FSlots.size() * 2);
  while (capacity < (FLive + 1) * 2)
    capacity <<= 1;
  std::vector<uint32_t> table(capacity, 0);
  const size_t mask = capacity - 1;
  for (uint32_t i = 0; i < FEntries.size(); ++i) {
    if (FEntries[i].Deleted || i == ANotIndexed)
      continue;
    size_t s = SlotIn(NameOf(FEntries[i]), mask);
    while (table[s] != 0)
      s = (s + 1) & mask;
    table[s] = i + 1;
  }
  FSlots.swap(table);
}

void TZipFile::IndexInsert(uint32_t entry)
{
  GrowIndexForOneMore(entry);
  const size_t mask = FSlots.size() - 1;
  size_t s = Slot(NameOf(FEntries[entry]));
  while (FSlots[s] != 0)
    s = (s + 1) & mask;
  FSlots[s] = entry + 1;
}

// Removes an entry from the index and shifts back the entries its slot kept from their own, so
// that probing never meets a gap before its key.
void TZipFile::IndexErase(uint32_t entry)
{
  const size_t mask = FSlots.size() - 1;
  size_t i = Slot(NameOf(FEntries[entry]));
  while (FSlots[i] != entry + 1)
    i = (i + 1) & mask;
  for (size_t j = i;;) {
    j = (j + 1) & mask;
    if (FSlots[j] == 0)
      break;
    const size_t home = Slot(NameOf(FEntries[FSlots[j] - 1]));
    // Move j's entry into the gap at i unless its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      FSlots[i] = FSlots[j];
      i = j;
    }
  }
  FSlots[i] = 0;
}

size_t TZipFile::Internal(int index) const
{
  if (FDeleted == 0)
    return static_cast<size_t>(index);
  if (!FLiveOrderValid) {
    FLiveOrder.clear();
    FLiveOrder.reserve(FLive);
    for (uint32_t i = 0; i < FEntries.size(); ++i)
      if (!FEntries[i].Deleted)
        FLiveOrder.push_back(i);
    FLiveOrderValid = true;
  }
  return FLiveOrder[static_cast<size_t>(index)];
}

TBytes TZipFile::BuildDirectory(const std::vector<uint64_t>* offsets, uint64_t endOfFileData) const
{
  if (endOfFileData > MaxOffset)
    RaiseTooLarge();
  if (FLive > MaxEntries)
    RaiseTooManyEntries();
  TBytes out;
  out.reserve(FLive * (CentralHeaderSize + 64) + EndRecordSize + FComment.size());
  const uint64_t cdSize = AppendRecords(out, 0, offsets);
  AppendEndRecord(out, cdSize, endOfFileData);
  return out;
}

uint64_t TZipFile::AppendRecords(TBytes& out, size_t first, const std::vector<uint64_t>* offsets) const
{
  const auto* text = reinterpret_cast<const uint8_t*>(FText.data());
  const size_t start = out.size();
  TBytes extra;
  for (size_t i = first; i < FEntries.size(); ++i) {
    const TEntry& h = FEntries[i];
    if (h.Deleted)
      continue;
    const uint64_t offset = offsets ? (*offsets)[i] : h.LocalHeaderOffset;
    if (offset > MaxOffset)
      RaiseTooLarge();
    extra.clear();
    if (h.ExtraLen)
      PutExtraWithoutZip64(extra, text + h.ExtraAt, h.ExtraLen);
    // Entries are written here below 4 GiB; one of another writer that declares a size of 4 GiB
    // or more (a real one, or a lie its reading refuses) keeps it, in a ZIP64 field of its record:
    // one such entry must not make the whole archive unwritable.
    const bool bigU = h.UncompressedSize >= 0xFFFFFFFFu, bigC = h.CompressedSize >= 0xFFFFFFFFu;
    if (bigU || bigC) {
      Put16(extra, Zip64ExtraId);
      Put16(extra, static_cast<uint16_t>(8 * (int(bigU) + int(bigC))));
      if (bigU)
        Put64(extra, h.UncompressedSize);
      if (bigC)
        Put64(extra, h.CompressedSize);
      if (extra.size() > 0xFFFF)
        RaiseTooLarge();
    }
    const size_t at = out.size();
    out.resize(at + CentralHeaderSize + h.NameLen + extra.size() + h.CommentLen);
    uint8_t* w = out.data() + at;
    w = Store32(w, CentralHeaderSignature);
    w = Store16(w, h.MadeByVersion);
    w = Store16(w, bigU || bigC ? std::max<uint16_t>(h.RequiredVersion, VersionZip64) : h.RequiredVersion);
    w = Store16(w, h.Flag);
    w = Store16(w, h.CompressionMethod);
    w = Store32(w, h.ModifiedDateTime);
    w = Store32(w, h.CRC32);
    w = Store32(w, bigC ? 0xFFFFFFFFu : static_cast<uint32_t>(h.CompressedSize));
    w = Store32(w, bigU ? 0xFFFFFFFFu : static_cast<uint32_t>(h.UncompressedSize));
    w = Store16(w, h.NameLen);
    w = Store16(w, static_cast<uint16_t>(extra.size()));
    w = Store16(w, h.CommentLen);
    w = Store16(w, h.DiskNumberStart);
    w = Store16(w, h.InternalAttributes);
    w = Store32(w, h.ExternalAttributes);
    w = Store32(w, static_cast<uint32_t>(offset));
    w = StoreBytes(w, text + h.NameAt, h.NameLen);
    w = StoreBytes(w, extra.data(), extra.size());
    StoreBytes(w, text + h.CommentAt, h.CommentLen);
  }
  return out.size() - start;
}

void TZipFile::AppendEndRecord(TBytes& out, uint64_t cdSize, uint64_t endOfFileData) const
{
  if (cdSize > MaxOffset || endOfFileData + cdSize > MaxOffset)
    RaiseTooLarge();
  const size_t commentLen = std::min<size_t>(FComment.size(), 0xFFFF);
  const size_t at = out.size();
  out.resize(at + EndRecordSize + commentLen);
  uint8_t* w = out.data() + at;
  w = Store32(w, EndRecordSignature);
  w = Store16(w, 0);
  w = Store16(w, 0);
  w = Store16(w, static_cast<uint16_t>(FLive));
  w = Store16(w, static_cast<uint16_t>(FLive));
  w = Store32(w, static_cast<uint32_t>(cdSize));
  w = Store32(w, static_cast<uint32_t>(endOfFileData));
  w = Store16(w, static_cast<uint16_t>(commentLen));
  StoreBytes(w, FComment.data(), commentLen);
}

// Closes the gaps deleted entries left: everything behind the first gap moves down in runs of
// adjacent entries, so the file data end up exactly as if every deletion had happened in place.
void TZipFile::Compact()
{
  if (FDeleted == 0)
    return;
  const uint64_t hole = FFirstHole;
  uint64_t dead = 0;
  for (const TEntry& e : FEntries)
    if (e.Deleted)
      dead += e.End - e.LocalHeaderOffset;
  // Closing the holes moves every live byte behind the first one (and, for a file, keeps a copy
  // of them in the rollback record first). Where that is much more than the holes hold, they stay
  // as unused bytes between entries, which every zip reader passes over, until a later change
  // frees enough to pay for the move: so replacing one entry of a large archive writes that entry
  // and the directory, not half the archive.
  const uint64_t behind = FEndOfFileData - hole - std::min(dead, FEndOfFileData - hole);
  if (behind <= CompactAlways || behind <= 4 * dead) {
    Protect(hole);
    TBytes chunk;
    uint64_t write = hole;
    uint64_t runStart = 0, runEnd = 0; // the pending run of live bytes, by old offsets
    auto flush = [&] {
      if (runEnd > runStart && runStart != write)
        CopyBytes(FIO, runStart, FIO, write, runEnd - runStart, chunk);
      write += runEnd - runStart;
      runStart = runEnd = 0;
    };
    for (uint32_t i : FByOffset) {
      TEntry& e = FEntries[i];
      if (e.LocalHeaderOffset < hole)
        continue;
      if (e.Deleted) {
        flush();
        continue;
      }
      if (runEnd != e.LocalHeaderOffset) {
        flush();
        runStart = e.LocalHeaderOffset;
      }
      // Unused bytes a lighter close left behind the entry do not move with it.
      runEnd = UsedEnd(e);
      e.LocalHeaderOffset = write + (e.LocalHeaderOffset - runStart);
    }
    flush();
    FEndOfFileData = write;
  }

  // The deleted records go; the live ones keep their directory order.
  size_t kept = 0;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (!FEntries[i].Deleted)
      FEntries[kept++] = FEntries[i];
  FEntries.resize(kept);
  FByOffset.resize(kept);
  for (uint32_t i = 0; i < kept; ++i)
    FByOffset[i] = i;
  std::sort(FByOffset.begin(), FByOffset.end(), [this](uint32_t a, uint32_t b) {
    return FEntries[a].LocalHeaderOffset < FEntries[b].LocalHeaderOffset;
  });
  for (size_t k = 0; k < kept; ++k)
    FEntries[FByOffset[k]].End = k + 1 < kept ? FEntries[FByOffset[k + 1]].LocalHeaderOffset : FEndOfFileData;
  FDeleted = 0;
  FFirstHole = UINT64_MAX;
  FLiveOrderValid = false;
  FSlots.assign(std::max<size_t>(16, FSlots.size()), 0);
  const size_t mask = FSlots.size() - 1;
  for (uint32_t i = 0; i < kept; ++i) {
    size_t s = Slot(NameOf(FEntries[i]));
    while (FSlots[s] != 0)
      s = (s + 1) & mask;
    FSlots[s] = i + 1;
  }
}

uint64_t TZipFile::UsedEnd(const TEntry& e)
{
  // An entry with a data descriptor keeps its whole room: where the descriptor ends is not known
  // without reading it.
  if (e.Flag & 8)
    return e.End;
  uint8_t local[LocalHeaderSize];
  FIO.Seek(static_cast<int64_t>(e.LocalHeaderOffset), soBeginning);
  if (FIO.Read(local, sizeof local) != int64_t(sizeof local) || Get32(local) != LocalHeaderSignature)
    return e.End;
  const uint64_t end = e.LocalHeaderOffset + LocalHeaderSize + Get16(local + 26) + Get16(local + 28) + e.CompressedSize;
  return std::min(end, e.End);
}

void TZipFile::WriteChanges()
{
  if (FLive > MaxEntries)
    RaiseTooManyEntries(); // before anything moves
  // Entries only added since the directory was last written: the records written then stand as
  // they are, and only the new ones are made. When the new entries all went into the room in
  // front of the directory, the new records follow the old ones in the stream too, so that adding
  // to a large archive costs its new entries and records, not a copy of the directory.
  const bool appendOnly = FDeleted == 0 && FBuiltRecords != NotBuilt && FBuiltRecords <= FEntries.size();
  const bool intoRoom = AppendsRecords();
  // The journal keeps what is overwritten before anything is (taken from memory): the old end
  // record, or the old directory, whose place a new one may take. A write that fails puts the
  // archive back and reads its directory again, or closes it.
  Protect(FirstByteToChange());
  const uint64_t endBeforeCompact = FEndOfFileData;
  Compact();
  if (FEndOfFileData > MaxOffset)
    RaiseTooLarge();
  uint64_t recordBytes = 0;
  uint32_t recordCrc = 0;
  bool recordCrcKnown = true;
  const uint64_t oldRecordBytes = FBuiltRecordBytes;
  FDirectoryCrcKnown = false;
  if (appendOnly) {
    FDirectory.resize(static_cast<size_t>(oldRecordBytes));
    const uint64_t added = AppendRecords(FDirectory, FBuiltRecords, nullptr);
    recordBytes = oldRecordBytes + added;
    recordCrcKnown = FBuiltRecordCrcKnown;
    if (recordCrcKnown)
      recordCrc = Crc32Combine(FBuiltRecordCrc, Crc32(0, FDirectory.data() + oldRecordBytes, added), added);
  } else {
    FDirectory.clear();
    FDirectory.reserve(FLive * (CentralHeaderSize + 64) + EndRecordSize + FComment.size());
    recordBytes = AppendRecords(FDirectory, 0, nullptr);
    recordCrc = Crc32(0, FDirectory.data(), recordBytes);
  }
  // Where the directory goes: after the old records; in its old place when the room in front of
  // it is still about what a directory of its size gets; else behind new room.
  FBuiltRecords = NotBuilt; // until written
  const uint64_t size = recordBytes + EndRecordSize + std::min<size_t>(FComment.size(), 0xFFFF);
  const uint64_t oldStart = FDirectoryStart;
  const uint64_t room = FEndOfFileData + RoomFor(size) + size <= MaxOffset ? RoomFor(size) : 0;
  uint64_t start = FEndOfFileData + room;
  if (intoRoom || (FEndOfFileData <= oldStart && oldStart - FEndOfFileData <= 2 * RoomFor(size)))
    start = oldStart;
  AppendEndRecord(FDirectory, recordBytes, start);
  const uint64_t endBytes = FDirectory.size() - recordBytes;
  if (recordCrcKnown) {
    FDirectoryCrc = Crc32Combine(recordCrc, Crc32(0, FDirectory.data() + recordBytes, endBytes), endBytes);
    FDirectoryCrcKnown = true;
  }
  // Room is zeros: what stood there before (an old directory, the old places of entries that moved
  // down, bytes another writer left in its room, which the journal keeps) must not look like
  // entries or records to a tool scanning the file. The rest of the old room is written only when
  // it is known to hold something else.
  const bool roomZeros = FRoomContent != TRoomContent::Other;
  const uint64_t staleEnd = start == oldStart && roomZeros ? std::min(start, endBeforeCompact) : start;
  WriteZeros(FIO, FEndOfFileData, staleEnd);
  const uint64_t unchanged = intoRoom ? oldRecordBytes : 0;
  FIO.Seek(static_cast<int64_t>(start + unchanged), soBeginning);
  FIO.WriteBuffer(FDirectory.data() + unchanged, static_cast<int64_t>(FDirectory.size() - unchanged));
  const int64_t end = static_cast<int64_t>(start + FDirectory.size());
  // A shorter directory than before (after a deletion) must not leave the old tail behind.
  if (FIO.Size() > end)
    FIO.SetSize(end);
  if (FJournal)
    FJournal->Commit(FIO);
  FDirectoryStart = start;
  if (start != oldStart || !roomZeros)
    FRoomContent = TRoomContent::Zeros;
  FChanged = false;
  FBuiltRecords = FEntries.size();
  FBuiltRecordBytes = recordBytes;
  FBuiltRecordCrc = recordCrc;
  FBuiltRecordCrcKnown = recordCrcKnown;
  BeginGeneration();
}

void TZipFile::SaveCopy(TStream& out)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  TIO sink;
  sink.Target = &out;
  sink.Base = out.Position();
  TBytes chunk;
  std::vector<uint64_t> offsets(FEntries.size());
  // Whatever precedes the first entry (a self-extracting stub, say) goes along unchanged.
  const uint64_t first = FByOffset.empty() ? FEndOfFileData : FEntries[FByOffset.front()].LocalHeaderOffset;
  CopyBytes(FIO, 0, sink, 0, first, chunk);
  uint64_t write = first;
  uint64_t runStart = 0, runEnd = 0;
  auto flush = [&] {
    CopyBytes(FIO, runStart, sink, write, runEnd - runStart, chunk);
    write += runEnd - runStart;
    runStart = runEnd = 0;
  };
  for (uint32_t i : FByOffset) {
    const TEntry& e = FEntries[i];
    if (e.Deleted)
      continue;
    if (runEnd != e.LocalHeaderOffset) {
      flush();
      runStart = e.LocalHeaderOffset;
    }
    offsets[i] = write + (e.LocalHeaderOffset - runStart);
    runEnd = e.End;
  }
  flush();
  const TBytes directory = BuildDirectory(&offsets, write);
  sink.Seek(static_cast<int64_t>(write), soBeginning);
  sink.WriteBuffer(directory.data(), static_cast<int64_t>(directory.size()));
}

std::vector<std::string> TZipFile::FileNames() const
{
  std::vector<std::string> names;
  names.reserve(FLive);
  for (const TEntry& h : FEntries)
    if (!h.Deleted)
      names.emplace_back(NameOf(h));
  return names;
}

void TZipFile::CheckIndex(int index) const
{
  if (index < 0 || index >= static_cast<int>(FLive))
    throw EArgumentOutOfRangeException("Zip entry index out of range: " + std::to_string(index));
}

void TZipFile::CheckWritable() const
{
  if (FMode != zmReadWrite)
    throw EZipException("Zip archive not open for writing");
}

TZipHeader TZipFile::FileInfo(int index) const
{
  CheckIndex(index);
  return HeaderOf(FEntries[Internal(index)]);
}

TZipHeader TZipFile::HeaderOf(const TEntry& e) const
{
  TZipHeader h;
  h.MadeByVersion = e.MadeByVersion;
  h.RequiredVersion = e.RequiredVersion;
  h.Flag = e.Flag;
  h.CompressionMethod = e.CompressionMethod;
  h.ModifiedDateTime = e.ModifiedDateTime;
  h.CRC32 = e.CRC32;
  h.CompressedSize = e.CompressedSize;
  h.UncompressedSize = e.UncompressedSize;
  h.DiskNumberStart = e.DiskNumberStart;
  h.InternalAttributes = e.InternalAttributes;
  h.ExternalAttributes = e.ExternalAttributes;
  h.LocalHeaderOffset = e.LocalHeaderOffset;
  h.FileName = NameOf(e);
  h.ExtraField.assign(FText.begin() + static_cast<ptrdiff_t>(e.ExtraAt),
                      FText.begin() + static_cast<ptrdiff_t>(e.ExtraAt + e.ExtraLen));
  h.FileComment = FText.substr(e.CommentAt, e.CommentLen);
  return h;
}

std::string_view TZipFile::FileName(int index) const
{
  CheckIndex(index);
  return NameOf(FEntries[Internal(index)]);
}

uint64_t TZipFile::LocalHeaderOffset(int index) const
{
  CheckIndex(index);
  return FEntries[Internal(index)].LocalHeaderOffset;
}

int TZipFile::IndexOf(std::string_view name) const
{
  const int found = Find(name);
  if (found < 0 || FDeleted == 0)
    return found;
  Internal(0); // builds the live order
  const auto it = std::lower_bound(FLiveOrder.begin(), FLiveOrder.end(), static_cast<uint32_t>(found));
  return static_cast<int>(it - FLiveOrder.begin());
}

uint64_t TZipFile::DataStart(const TEntry& h)
{
  uint8_t local[LocalHeaderSize];
  FIO.Seek(static_cast<int64_t>(h.LocalHeaderOffset), soBeginning);
  FIO.ReadBuffer(local, sizeof local);
  if (Get32(local) != LocalHeaderSignature)
    RaiseDamaged(NameOf(h), "local header not found");
  const uint64_t start = h.LocalHeaderOffset + LocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  if (start > h.End || h.CompressedSize > h.End - start)
    RaiseDamaged(NameOf(h), h.End == FEndOfFileData ? "data run past the end of the file data" : "data run into the next entry");
  return start;
}

void TZipFile::Read(std::string_view name, TStream& out, TZipHeader& header, TInflateBudget* budget)
{
  const int index = Find(name);
  if (index < 0)
    throw EZipException("File not found in zip archive: " + std::string(name));
  header = HeaderOf(FEntries[static_cast<size_t>(index)]);
  ReadEntry(FEntries[static_cast<size_t>(index)], out, budget);
}

void TZipFile::Read(int index, TStream& out, TInflateBudget* budget)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  CheckIndex(index);
  ReadEntry(FEntries[Internal(index)], out, budget);
}

void TZipFile::CheckReadable(std::string_view name, TInflateBudget* budget)
{
  const int index = Find(name);
  if (index < 0)
    throw EZipException("File not found in zip archive: " + std::string(name));
  const TEntry& h = FEntries[static_cast<size_t>(index)];
  CheckEntry(h, EntryBudget(h, budget));
}

TInflateBudget TZipFile::EntryBudget(const TEntry& h, TInflateBudget* shared) const
{
  return TInflateBudget("Zip entry \"" + std::string(NameOf(h)) + "\"", InflateBoundFor(h.CompressedSize),
                        h.CompressedSize, shared);
}

bool TZipFile::RefusedUnread(const TEntry& h)
{
  return (h.Flag & FlagEncrypted) || (h.CompressionMethod != zcStored && h.CompressionMethod != zcDeflate) ||
         h.UncompressedSize > InflateBoundFor(h.CompressedSize);
}

void TZipFile::Verify(int index)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  CheckIndex(index);
  const TEntry& h = FEntries[Internal(index)];
  if (RefusedUnread(h)) {
    (void)DataStart(h);
    return;
  }
  TDiscardingStream sink;
  ReadEntry(h, sink, nullptr);
}

void TZipFile::CheckEntry(const TEntry& h, const TInflateBudget& budget) const
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  const std::string_view name = NameOf(h);
  if (h.Flag & FlagEncrypted)
    throw EZipException("Zip entry \"" + std::string(name) + "\" is encrypted, which is not supported");
  if (h.CompressionMethod != zcStored && h.CompressionMethod != zcDeflate)
    throw EZipException("Zip entry \"" + std::string(name) + "\" uses compression method " +
                        std::to_string(h.CompressionMethod) + ", which is not supported");
  if (h.CompressionMethod == zcStored && h.CompressedSize != h.UncompressedSize)
    RaiseDamaged(name, "stored sizes differ");
  // An entry that declares more than may come is refused before anything is inflated.
  budget.Check(h.UncompressedSize);
}

void TZipFile::ReadEntry(const TEntry& h, TStream& out, TInflateBudget* shared)
{
  TInflateBudget budget = EntryBudget(h, shared);
  CheckEntry(h, budget);
  const std::string_view name = NameOf(h);
  const uint64_t start = DataStart(h);
  FIO.Seek(static_cast<int64_t>(start), soBeginning);

  const uint64_t declared = h.UncompressedSize;
  TBytes chunk(static_cast<size_t>(std::clamp<uint64_t>(declared, 1, TStream::CopyChunkSize)));
  uint32_t crc = 0;
  uint64_t done = 0;
  std::unique_ptr<TZDecompressionStream> inflater;
  if (h.CompressionMethod == zcDeflate)
    inflater = std::make_unique<TZDecompressionStream>(FIO, ZWindowRaw, static_cast<int64_t>(h.CompressedSize), &budget);
  auto pull = [&](void* buffer, int64_t count) -> int64_t {
    if (inflater)
      return inflater->Read(buffer, count);
    const int64_t n = FIO.Read(buffer, count);
    if (n > 0)
      budget.Take(static_cast<uint64_t>(n));
    return n;
  };
  try {
    while (done < declared) {
      const int64_t want = static_cast<int64_t>(std::min<uint64_t>(declared - done, chunk.size()));
      const int64_t n = pull(chunk.data(), want);
      if (n <= 0)
        RaiseDamaged(name, "fewer bytes than its declared size");
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      out.WriteBuffer(chunk.data(), n);
      done += static_cast<uint64_t>(n);
    }
    // Never inflate past the declared size: one byte more means the size is a lie.
    if (inflater) {
      uint8_t extra;
      if (inflater->Read(&extra, 1) != 0)
        RaiseDamaged(name, "more bytes than its declared size");
    }
  } catch (const EInflateBoundError&) {
    throw;
  } catch (const EZlibError& e) {
    RaiseDamaged(name, e.Message().c_str());
  }
  if (crc != h.CRC32)
    RaiseDamaged(name, "CRC-32 mismatch");
}

TBytes TZipFile::ReadBytes(std::string_view name, TInflateBudget* budget)
{
  TBytesStream out;
  TZipHeader header;
  Read(name, out, header, budget);
  return out.TakeBytes();
}

void TZipFile::AddEntry(const std::string& name, TZipCompression compression, uint64_t size,
                        const std::function<void(uint32_t& crc, uint64_t& taken, uint64_t& written)>& AWrite)
{
  CheckWritable();
  if (name.empty() || name.size() > 0xFFFF)
    throw EZipException("Invalid zip entry name");
  if (compression != zcStored && compression != zcDeflate)
    throw EZipException("Unsupported zip compression method " + std::to_string(compression));
  if (TZipAddHook hook = GAddHook.load(std::memory_order_relaxed))
    hook(name);
  if (Find(name) >= 0)
    throw EZipException("Zip entry \"" + name + "\" already exists");
  if (FLive >= MaxEntries)
    RaiseTooManyEntries();
  if (FEndOfFileData > MaxOffset || size > MaxOffset)
    RaiseTooLarge();

  TEntry h{};
  h.MadeByVersion = VersionDeflate;
  h.RequiredVersion = VersionDeflate;
  h.Flag = IsAscii(name) ? 0 : FlagUtf8;
  h.CompressionMethod = compression;
  h.ModifiedDateTime = DosDateTimeNow();
  h.LocalHeaderOffset = FEndOfFileData;
  ReserveEntry(name.size());

  try {
    // An entry sure to fit into the room in front of the directory leaves the directory in place:
    // the journal keeps only the end record, which closing overwrites. Otherwise the directory is
    // kept before the entry takes its place (and were the bound wrong, KeepLiveBytes keeps it as
    // the entry reaches it).
    const uint64_t most = LocalHeaderSize + name.size() +
                          (compression == zcStored ? size : size + ((size + 7) >> 3) + ((size + 63) >> 6) + 5);
    const bool fits = AppendsRecords() && FDirectoryStart - FEndOfFileData >= most;
    Protect(fits ? FirstByteToChange() : std::max(FEndOfFileData, FDirectoryStart));
    // The local header goes first with zero CRC and sizes, patched once the data are written.
    TBytes local;
    local.reserve(LocalHeaderSize + name.size());
    Put32(local, LocalHeaderSignature);
    Put16(local, h.RequiredVersion);
    Put16(local, h.Flag);
    Put16(local, h.CompressionMethod);
    Put32(local, h.ModifiedDateTime);
    Put32(local, 0);
    Put32(local, 0);
    Put32(local, 0);
    Put16(local, static_cast<uint16_t>(name.size()));
    Put16(local, 0);
    PutBytes(local, name.data(), name.size());
    FIO.Seek(static_cast<int64_t>(FEndOfFileData), soBeginning);
    FIO.WriteBuffer(local.data(), static_cast<int64_t>(local.size()));
    const uint64_t dataStart = FEndOfFileData + local.size();

    uint32_t crc = 0;
    uint64_t taken = 0;
    uint64_t written = 0;
    AWrite(crc, taken, written);
    // Past 4 GiB the entry is refused; the bytes behind the file data are overwritten later.
    if (taken > MaxOffset || written > MaxOffset || dataStart + written > MaxOffset)
      RaiseTooLarge();
    h.CRC32 = crc;
    h.CompressedSize = written;
    h.UncompressedSize = taken;

    TBytes sizes;
    Put32(sizes, h.CRC32);
    Put32(sizes, static_cast<uint32_t>(h.CompressedSize));
    Put32(sizes, static_cast<uint32_t>(h.UncompressedSize));
    FIO.Seek(static_cast<int64_t>(h.LocalHeaderOffset + 14), soBeginning);
    FIO.WriteBuffer(sizes.data(), static_cast<int64_t>(sizes.size()));
    h.End = dataStart + written;
  } catch (...) {
    // The entry is not in the directory. A journal puts the archive back as it was opened.
    RestoreAfterFailure();
    throw;
  }

  FEndOfFileData = h.End;
  h.NameAt = FText.size();
  h.NameLen = static_cast<uint16_t>(name.size());
  h.ExtraAt = h.CommentAt = h.NameAt + name.size();
  h.Deleted = false;
  FText.append(name);
  const auto index = static_cast<uint32_t>(FEntries.size());
  FEntries.push_back(h);
  FByOffset.push_back(index);
  IndexInsert(index);
  ++FLive;
  FLiveOrderValid = false;
  FChanged = true;
  ++FChanges;
}

void TZipFile::Add(TStream& data, const std::string& name, TZipCompression compression, TZipDeflateLevel level)
{
  const int64_t sourceSize = data.Size();
  AddEntry(name, compression, static_cast<uint64_t>(sourceSize), [&](uint32_t& crc, uint64_t& taken, uint64_t& written) {
    data.SetPosition(0);
    TBytes chunk(static_cast<size_t>(std::clamp<int64_t>(sourceSize, 1, TStream::CopyChunkSize)));
    std::unique_ptr<TZCompressionStream> deflater;
    if (compression == zcDeflate)
      deflater = std::make_unique<TZCompressionStream>(
          FIO, level == TZipDeflateLevel::StoredBlocks ? zcNone : DeflateLevelFor(sourceSize), ZWindowRaw);
    for (;;) {
      const int64_t n = data.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (n <= 0)
        break;
      taken += static_cast<uint64_t>(n);
      if (taken > MaxOffset)
        RaiseTooLarge();
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      if (deflater)
        deflater->WriteBuffer(chunk.data(), n);
      else
        FIO.WriteBuffer(chunk.data(), n);
    }
    if (deflater) {
      deflater->Finish();
      written = static_cast<uint64_t>(deflater->BytesOut());
    } else {
      written = taken;
    }
  });
}

void TZipFile::Add(TZipDeflatedContent& content, const std::string& name)
{
  content.Finish();
  AddEntry(name, zcDeflate, static_cast<uint64_t>(content.Size()), [&](uint32_t& crc, uint64_t& taken, uint64_t& written) {
    const TBytes& deflated = content.Deflated();
    for (size_t at = 0; at < deflated.size();) {
      const size_t n = std::min<size_t>(deflated.size() - at, static_cast<size_t>(TStream::CopyChunkSize));
      FIO.WriteBuffer(deflated.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    crc = content.Crc32();
    taken = static_cast<uint64_t>(content.Size());
    written = deflated.size();
  });
}

void TZipFile::Add(const TBytes& data, const std::string& name, TZipCompression compression, TZipDeflateLevel level)
{
  TBytesStream source(data);
  Add(source, name, compression, level);
}

bool TZipFile::Delete(std::string_view name)
{
  const int found = Find(name);
  if (found < 0)
    return false;
  CheckWritable();
  // The note a savepoint undoes the deletion by is made room for first: a deletion that finds no
  // memory leaves the entry as it was, never out of the directory with nothing to bring it back.
  if (FDeletedSince.size() == FDeletedSince.capacity())
    FDeletedSince.reserve(std::max<size_t>(16, FDeletedSince.capacity() * 2));
  const auto index = static_cast<uint32_t>(found);
  TEntry& e = FEntries[index];
  IndexErase(index);
  e.Deleted = true;
  --FLive;
  ++FDeleted;
  FFirstHole = std::min(FFirstHole, e.LocalHeaderOffset);
  FLiveOrderValid = false;
  FChanged = true;
  FDeletedSince.push_back(index);
  ++FChanges;
  return true;
}

void TZipFile::SetEndOfFileData(uint64_t value)
{
  CheckWritable();
  FEndOfFileData = value;
  FRoomContent = TRoomContent::Unknown;
  if (!FByOffset.empty())
    FEntries[FByOffset.back()].End = value;
  FChanged = true;
  ++FChanges;
}
