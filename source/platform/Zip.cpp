#include "platform/Zip.h"

#include "platform/SysUtils.h"

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/ZLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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

void BeforeWrite()
{
  if (TZipWriteHook hook = GWriteHook.load(std::memory_order_relaxed))
    hook();
}

uint16_t Get16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
uint32_t Get32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
uint64_t Get64(const uint8_t* p) { return LoadLE<uint64_t>(p); }

template <class T>
void PutLE(TBytes& out, T v)
{
  const size_t at = out.size();
  out.resize(at + sizeof v);
  StoreLE(out.data() + at, v);
}
void Put16(TBytes& out, uint16_t v) { PutLE(out, v); }
void Put32(TBytes& out, uint32_t v) { PutLE(out, v); }
void Put64(TBytes& out, uint64_t v) { PutLE(out, v); }
void PutBytes(TBytes& out, const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + count);
}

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
  throw EZipException("Zip archive too large: offsets and sizes of 4 GiB or more need ZIP64, which is not supported");
}

[[noreturn]] void RaiseTooManyEntries()
{
  throw EZipException("Zip archive too large: more than 65535 entries need ZIP64, which is not supported");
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
  return done;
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

} // namespace

TZipWriteHook SetZipWriteHook(TZipWriteHook hook) { return GWriteHook.exchange(hook); }
TZipAddHook SetZipAddHook(TZipAddHook hook) { return GAddHook.exchange(hook); }

// =============================================================================================
// Journals

void TZipMemoryJournal::Begin(TStream& archive, uint64_t from, const TZipHeldTail* held, const TZipRoom* room)
{
  const uint64_t length = static_cast<uint64_t>(archive.Size());
  from = std::min(from, length);
  if (held && held->Size == length - from) {
    FKept.assign(held->Data, held->Data + held->Size);
  } else {
    FKept.resize(static_cast<size_t>(length - from));
    archive.Seek(static_cast<int64_t>(from), soBeginning);
    archive.ReadBuffer(FKept.data(), static_cast<int64_t>(FKept.size()));
  }
  FRoom = room && room->From < room->To && room->To <= from ? *room : TZipRoom();
  FRoomBytes.clear();
  if (!FRoom.Zeros) {
    FRoomBytes.resize(static_cast<size_t>(FRoom.To - FRoom.From));
    archive.Seek(static_cast<int64_t>(FRoom.From), soBeginning);
    archive.ReadBuffer(FRoomBytes.data(), static_cast<int64_t>(FRoomBytes.size()));
  }
  FOldLength = length;
  FKeptFrom = from;
  FActive = true;
}

void TZipMemoryJournal::Extend(TStream& archive, uint64_t from)
{
  if (!FActive || from >= FKeptFrom)
    return;
  TBytes more(static_cast<size_t>(FKeptFrom - from));
  archive.Seek(static_cast<int64_t>(from), soBeginning);
  archive.ReadBuffer(more.data(), static_cast<int64_t>(more.size()));
  FKept.insert(FKept.begin(), more.begin(), more.end());
  FKeptFrom = from;
}

void TZipMemoryJournal::Restore(TStream& archive)
{
  if (!FActive)
    return;
  archive.Seek(static_cast<int64_t>(FKeptFrom), soBeginning);
  archive.WriteBuffer(FKept.data(), static_cast<int64_t>(FKept.size()));
  archive.SetSize(static_cast<int64_t>(FOldLength));
  // The room last: bytes kept later (an extension reaching down past the room) hold what the
  // change had written into it by then.
  if (FRoom.Zeros) {
    WriteZeros(archive, FRoom.From, FRoom.To);
  } else {
    archive.Seek(static_cast<int64_t>(FRoom.From), soBeginning);
    archive.WriteBuffer(FRoomBytes.data(), static_cast<int64_t>(FRoomBytes.size()));
  }
  Commit(archive);
}

void TZipMemoryJournal::Commit(TStream&)
{
  TBytes().swap(FKept);
  TBytes().swap(FRoomBytes);
  FRoom = TZipRoom();
  FActive = false;
}

namespace {

// The record: a header, then items, each complete with its own CRC-32.
//   header: "QVZIPRB4", old length (8), the archive's old modification time (seconds 8,
//           nanoseconds 4), CRC-32 of the 28 bytes before it (4)
//   item:   offset (8), a field (8), what the field says it holds, CRC-32 of all before it (4)
// The items are parts, samples, writes, cuts and the mark of a record being applied.
// - A part keeps the archive's old bytes from its offset, the field's length of them. A part whose
//   field has its top bit set (ZerosPart) holds no bytes: the archive's old bytes there were zeros
//   (the room in front of a large directory). Each part holds the bytes as they were when it was
//   written, and each later part covers lower offsets than the ones before; only the room, which
//   the record's first write names, lies below those and can be covered again by a later part (one
//   that keeps entries moving down), which holds what the change had written into the room by
//   then. So the parts are applied last first: where two cover a byte, the one written first,
//   which holds the older bytes, stands.
// - Every write of parts (Begin's, each Extend's) ends in a sample, and only then is the record
//   flushed and the archive changed: its field is SamplePart, its offset the lowest byte any part
//   so far covers (below which the change writes nothing), and its four bytes the CRC-32 of what
//   the archive holds below that (UntouchedSample). Parts behind the last sample were never
//   flushed, so nothing they cover was written yet; they are passed over.
// - Every write to the archive is noted before it is made, behind the last sample, and its note
//   is flushed before the write is made: a write item (WrittenItem with the length) holds the
//   CRC-32 of each piece of the bytes about to be written at its offset, a piece being what falls
//   into one 4 KiB page of the archive (WritePiece); a cut item (CutItem) the length the archive is
//   about to be cut to. The notes of a few MB of writes go behind one flush, and only then are
//   those writes made: so whatever reached the archive's disk, after a crash or a power cut, has
//   its note in the record. A power cut may keep any of the writes made since the archive was
//   last flushed, and the kernel writes a file back by pages (a killed write stops at a page's
//   end): each piece holds the old bytes or the new ones.
// - Applying the record first appends the mark (ApplyingItem), flushed: an application cut short
//   leaves the archive half old, which only the mark tells from another file.
// So a record tells the file it was written for by every byte the change could have touched: the
// bytes below its lowest write are as the sample has them, each piece of a write holds that
// write's bytes or the old ones (unless another write or a cut of the change overlaps it), and
// every other byte from there to the file's end is the archive's old byte (zeros past its old
// length, which a later write leaves as a hole). A copy of the same package changed elsewhere, a
// later version of it, another file copied into its inode or written in its place: each holds
// other bytes where the change wrote, or more of them, and is never rolled back. Records of the
// earlier formats ("QVZIPRB1" to "QVZIPRB3") tell their file by less, or flushed their notes too
// late for a power cut, and are never applied.
constexpr char RecordMagic[8] = {'Q', 'V', 'Z', 'I', 'P', 'R', 'B', '4'};
constexpr size_t RecordHeaderSize = 32;
constexpr size_t PartHeaderSize = 16;
constexpr uint64_t ZerosPart = uint64_t(1) << 63;
constexpr uint64_t SamplePart = uint64_t(1) << 62;
constexpr uint64_t WrittenItem = uint64_t(1) << 61;
constexpr uint64_t CutItem = uint64_t(1) << 60;
constexpr uint64_t ApplyingItem = uint64_t(1) << 59;
constexpr uint64_t LengthMask = ApplyingItem - 1;
// The most parts and writes a record of this layer's can hold, far above any change's (a part for
// the kept directory, the room and each time a change reaches lower; a write for each 64 KiB and
// each entry's header, of at most 65,535 entries and 4 GiB): a record claiming more was not written
// by a change and is never applied, and reading it costs bounded memory and time.
constexpr size_t MostParts = 1024;
constexpr size_t MostWrites = size_t(1) << 20;
// A write's bytes are summed by the page: what a power cut or a kill keeps of a write is whole
// pages of it. A record claiming more pieces than 16 GiB of writes take is never applied.
constexpr uint64_t WritePiece = 4096;
constexpr size_t MostPieces = size_t(1) << 22;
// The writes taken ahead of their notes' flush: one flush of the record covers this many bytes.
constexpr size_t TakenBytesPerFlush = size_t(4) << 20;
// The sample reads at most this many bytes from the archive's start and as many in front of the
// lowest byte the change writes: the first entries' headers and the last bytes left in place, a
// cheap read at every opening however large the archive.
constexpr uint64_t SampleSpan = 32 * 1024;

void WriteAt(int fd, const void* data, size_t count, uint64_t at)
{
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    BeforeWrite();
    const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw EWriteError("Stream write error: " + SysErrorMessage(n < 0 ? errno : ENOSPC));
    p += n;
    at += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
}

// Reads up to count bytes; fewer at the end of the file.
size_t ReadAt(int fd, void* data, size_t count, uint64_t at)
{
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EReadError("Stream read error: " + SysErrorMessage(errno));
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void SyncRecord(int fd)
{
  BeforeWrite();
  if (::fsync(fd) != 0)
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
}

// Gives the archive back the modification time it had (its access time stays as it is).
void RestoreTime(int fd, const timespec& modified)
{
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ::futimens(fd, times);
}

// Whether the path still names the open file.
bool NamesFile(const std::string& path, int fd)
{
  struct stat byName {}, byHandle {};
  return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &byHandle) == 0 && byName.st_dev == byHandle.st_dev &&
         byName.st_ino == byHandle.st_ino;
}

// The CRC-32 of the archive's bytes below `below` that a record tells its archive by, `below`
// itself included: up to SampleSpan bytes from the start, and as many in front of `below`. The
// stream's position is kept.
uint32_t UntouchedSample(TStream& archive, uint64_t below)
{
  TBytes text;
  Put64(text, below);
  uint32_t crc = Crc32(0, text.data(), text.size());
  const uint64_t head = std::min(below, SampleSpan);
  const uint64_t tail = std::max(head, below - std::min(below, SampleSpan));
  const int64_t position = archive.Position();
  thread_local TBytes chunk;
  chunk.resize(static_cast<size_t>(SampleSpan));
  for (const auto& [from, to] : {std::pair{uint64_t(0), head}, std::pair{tail, below}}) {
    if (to <= from)
      continue;
    archive.Seek(static_cast<int64_t>(from), soBeginning);
    archive.ReadBuffer(chunk.data(), static_cast<int64_t>(to - from));
    crc = Crc32(crc, chunk.data(), static_cast<size_t>(to - from));
  }
  archive.Seek(position, soBeginning);
  return crc;
}

struct TRecordPart {
  uint64_t Offset, Length, At; // At: where its bytes are in the record
  bool Zeros;
};

// A write or cut the change noted before making it.
struct TRecordWrite {
  uint64_t Offset;  // a cut: the length the archive was cut to
  uint64_t Length;  // a cut: none
  size_t FirstCrc;  // where the CRC-32s of its pieces begin in the record's list of them
  bool Cut;
};

// How many pieces (pages of the archive) a write of `length` bytes at `offset` falls into.
uint64_t PiecesOf(uint64_t offset, uint64_t length)
{
  return (offset + length - 1) / WritePiece - offset / WritePiece + 1;
}

// What a record holds, read without trusting it.
struct TParsedRecord {
  enum TKind {
    Nothing, // cut short before the archive was touched: nothing to undo
    Undo,    // parts to apply, to the archive the sample and the writes name
    Foreign, // of an earlier format, damaged, or made by hand: never applied
  } Kind = Nothing;
  uint64_t OldLength = 0;
  timespec OldTime{};
  uint64_t Below = 0; // the lowest byte the change may have written
  uint32_t Sample = 0;
  std::vector<TRecordPart> Parts;   // those of the units flushed, in the record's order
  std::vector<TRecordWrite> Writes; // in the order they were made
  std::vector<uint32_t> PieceCrcs;  // of every write's pieces, one write's after another's
  bool Applying = false;            // an application of the record began
  uint64_t End = 0;                 // where the last whole item ends: a mark goes there
};

TParsedRecord ParseRecord(int fd)
{
  TParsedRecord record;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw EReadError("Stream read error: " + SysErrorMessage(errno));
  const uint64_t recordSize = static_cast<uint64_t>(st.st_size);
  uint8_t header[RecordHeaderSize];
  // A header cut short was being written when the change stopped; one of another format (whose
  // header may be shorter) is not this one's.
  const size_t got = ReadAt(fd, header, sizeof header, 0);
  if (got >= sizeof RecordMagic && std::memcmp(header, RecordMagic, sizeof RecordMagic) != 0)
    record.Kind = TParsedRecord::Foreign;
  if (got != sizeof header)
    return record;
  if (record.Kind == TParsedRecord::Foreign ||
      Crc32(0, header, RecordHeaderSize - 4) != Get32(header + RecordHeaderSize - 4)) {
    record.Kind = TParsedRecord::Foreign;
    return record;
  }
  record.OldLength = Get64(header + 8);
  record.OldTime.tv_sec = static_cast<time_t>(Get64(header + 16));
  record.OldTime.tv_nsec = static_cast<long>(Get32(header + 24));
  if (record.OldTime.tv_nsec >= 1000000000L) {
    record.Kind = TParsedRecord::Foreign;
    return record;
  }
  record.End = RecordHeaderSize;
  std::vector<TRecordPart> unit; // the parts since the last sample
  uint64_t lowest = UINT64_MAX;   // the lowest offset of those parts and all before
  TBytes chunk(static_cast<size_t>(TStream::CopyChunkSize));
  // A damaged item behind flushed units is a write never flushed, as one cut short; before any, it
  // is no crash's.
  auto damaged = [&] {
    if (record.Parts.empty())
      record.Kind = TParsedRecord::Foreign;
  };
  for (uint64_t at = RecordHeaderSize; recordSize - at >= PartHeaderSize + 4 && !record.Applying;) {
    uint8_t head[PartHeaderSize];
    if (ReadAt(fd, head, sizeof head, at) != sizeof head)
      break;
    const uint64_t offset = Get64(head), field = Get64(head + 8);
    const bool sample = field == SamplePart, written = (field & ~LengthMask) == WrittenItem;
    const bool cut = field == CutItem, applying = field == ApplyingItem;
    const bool zeros = (field & ~LengthMask) == ZerosPart, part = zeros || (field & ~LengthMask) == 0;
    if (!(sample || written || cut || applying || part)) {
      damaged();
      break;
    }
    const uint64_t length = field & LengthMask;
    const bool writeFits = written && length > 0 && offset <= UINT64_MAX - length;
    // The bytes the item holds: a write's are the CRC-32s of its pieces.
    const uint64_t stored = sample ? 4 : writeFits ? 4 * PiecesOf(offset, length) : part && !zeros ? length : 0;
    // An item reaching past the record's end was being written when the change stopped.
    if (stored > recordSize - at - PartHeaderSize - 4)
      break;
    uint32_t crc = Crc32(0, head, sizeof head);
    for (uint64_t done = 0; done < stored;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(stored - done, chunk.size()));
      if (ReadAt(fd, chunk.data(), n, at + PartHeaderSize + done) != n)
        break;
      crc = Crc32(crc, chunk.data(), n);
      done += n;
    }
    uint8_t sum[4];
    if (ReadAt(fd, sum, 4, at + PartHeaderSize + stored) != 4 || Get32(sum) != crc) {
      damaged();
      break;
    }
    uint8_t value[4] = {};
    if (sample)
      ReadAt(fd, value, 4, at + PartHeaderSize);
    if (part) {
      if (offset > record.OldLength || length > record.OldLength - offset) {
        record.Kind = TParsedRecord::Foreign;
        return record;
      }
      if (record.Parts.size() + unit.size() >= MostParts) {
        record.Kind = TParsedRecord::Foreign;
        return record;
      }
      unit.push_back({offset, length, at + PartHeaderSize, zeros});
      lowest = std::min(lowest, offset);
    } else if (sample) {
      // A unit's sample names the lowest byte its parts and all before cover, and the first unit
      // keeps the archive's bytes up to its old length, which are all a restore can write.
      const bool first = record.Parts.empty();
      if (unit.empty() || offset != lowest ||
          (first && (unit[0].Zeros || unit[0].Offset + unit[0].Length != record.OldLength))) {
        record.Kind = TParsedRecord::Foreign;
        return record;
      }
      record.Parts.insert(record.Parts.end(), unit.begin(), unit.end());
      unit.clear();
      record.Kind = TParsedRecord::Undo;
      record.Below = offset;
      record.Sample = Get32(value);
    } else {
      // Writes, cuts and the mark follow a flushed unit, never parts that were not flushed, and
      // never reach below the lowest byte kept.
      if (record.Parts.empty() || !unit.empty() || (!applying && offset < record.Below) || (written && !writeFits) ||
          record.Writes.size() >= MostWrites || record.PieceCrcs.size() + stored / 4 > MostPieces) {
        record.Kind = TParsedRecord::Foreign;
        return record;
      }
      if (applying) {
        record.Applying = true;
      } else {
        record.Writes.push_back({offset, written ? length : 0, record.PieceCrcs.size(), cut});
        if (written) {
          const size_t first = record.PieceCrcs.size();
          record.PieceCrcs.resize(first + static_cast<size_t>(stored / 4));
          TBytes sums(static_cast<size_t>(stored));
          if (ReadAt(fd, sums.data(), sums.size(), at + PartHeaderSize) != sums.size())
            throw EReadError("Stream read error");
          for (size_t i = 0; i < stored / 4; ++i)
            record.PieceCrcs[first + i] = Get32(sums.data() + 4 * i);
        }
      }
    }
    at += PartHeaderSize + stored + 4;
    if (unit.empty())
      record.End = at;
  }
  return record;
}

// Puts the old bytes of the parts back and cuts the archive to its old length: every write lies
// within what the change could have written, from the lowest byte it may have touched up to the
// length it found.
void ApplyRecord(int fd, const TParsedRecord& record, TStream& archive)
{
  if (record.Kind != TParsedRecord::Undo)
    return;
  TBytes chunk(static_cast<size_t>(TStream::CopyChunkSize));
  for (auto part = record.Parts.rbegin(); part != record.Parts.rend(); ++part) {
    if (part->Zeros) {
      // Past the archive's end, setting its old length below gives zeros: only bytes it holds are
      // written, however long a record says the room is.
      const uint64_t size = static_cast<uint64_t>(archive.Size());
      WriteZeros(archive, part->Offset, std::min(part->Offset + part->Length, size));
      continue;
    }
    for (uint64_t done = 0; done < part->Length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(part->Length - done, chunk.size()));
      if (ReadAt(fd, chunk.data(), n, part->At + done) != n)
        throw EReadError("Stream read error");
      archive.Seek(static_cast<int64_t>(part->Offset + done), soBeginning);
      archive.WriteBuffer(chunk.data(), static_cast<int64_t>(n));
      done += n;
    }
  }
  archive.SetSize(static_cast<int64_t>(record.OldLength));
}

// Whether the archive's bytes from `from` to `to` are its old ones as far as the record's parts
// keep them (bytes no part keeps, which the change never wrote, are taken as they are): applying
// the parts to what the archive holds there leaves it unchanged.
bool HoldsOldBytes(int fd, const TParsedRecord& record, TStream& archive, uint64_t from, uint64_t to)
{
  constexpr uint64_t Span = 1 << 20;
  TBytes now, old;
  for (uint64_t at = from; at < to; at += Span) {
    const uint64_t end = std::min(to, at + Span);
    now.resize(static_cast<size_t>(end - at));
    archive.Seek(static_cast<int64_t>(at), soBeginning);
    archive.ReadBuffer(now.data(), static_cast<int64_t>(now.size()));
    old = now;
    for (auto part = record.Parts.rbegin(); part != record.Parts.rend(); ++part) {
      const uint64_t s = std::max(at, part->Offset), e = std::min(end, part->Offset + part->Length);
      if (s >= e)
        continue;
      uint8_t* into = old.data() + (s - at);
      if (part->Zeros)
        std::fill_n(into, e - s, uint8_t(0));
      else if (ReadAt(fd, into, static_cast<size_t>(e - s), part->At + (s - part->Offset)) != e - s)
        return false;
    }
    if (old != now)
      return false;
  }
  return true;
}

// Whether the archive's bytes from `from` to `to` are as the change found them: its old bytes
// within its old length, and past it zeros (a hole a later write left, or nothing written).
bool HoldsUnwrittenBytes(int fd, const TParsedRecord& record, TStream& archive, uint64_t from, uint64_t to)
{
  if (from < record.OldLength && !HoldsOldBytes(fd, record, archive, from, std::min(to, record.OldLength)))
    return false;
  thread_local TBytes chunk;
  chunk.resize(static_cast<size_t>(TStream::CopyChunkSize));
  for (uint64_t at = std::max(from, record.OldLength); at < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, chunk.size()));
    archive.Seek(static_cast<int64_t>(at), soBeginning);
    archive.ReadBuffer(chunk.data(), static_cast<int64_t>(n));
    if (std::any_of(chunk.data(), chunk.data() + n, [](uint8_t b) { return b != 0; }))
      return false;
    at += n;
  }
  return true;
}

// Whether every byte the record would change is either the archive's old byte or one this change
// wrote: the archive is the file the change was writing, stopped somewhere in it, by a crash or a
// power cut. Each piece of a write holds its new bytes or the old ones. Reads the archive from the
// record's lowest byte to its end, once (a piece that is not new, again).
bool WritesFit(int fd, const TParsedRecord& record, TStream& archive)
{
  // The stretches the writes cover: one piece of one write, which the record has the CRC-32 of,
  // or not checkable (bytes two writes or a write and a cut of the change reach, which may hold
  // either's, or the old ones).
  struct TCovered {
    uint64_t End;
    uint32_t Crc;
    bool Checkable;
  };
  std::map<uint64_t, TCovered> covered; // by first byte; the stretches are disjoint
  // Makes whatever covers [from, to) one stretch that is not checkable, reaching as far as the
  // stretches it meets; true when there were any.
  auto uncheck = [&](uint64_t from, uint64_t to) {
    auto it = covered.upper_bound(from);
    if (it != covered.begin() && std::prev(it)->second.End > from)
      --it;
    if (it == covered.end() || it->first >= to)
      return false;
    const uint64_t start = std::min(it->first, from);
    uint64_t end = to;
    while (it != covered.end() && it->first < to) {
      end = std::max(end, it->second.End);
      it = covered.erase(it);
    }
    covered.emplace(start, TCovered{end, 0, false});
    return true;
  };
  uint64_t end = record.OldLength; // the furthest any write reached
  // Writes never make the file shorter, and every cut is noted: the file the change was writing
  // is at least as long as its old length or the shortest cut.
  uint64_t shortest = record.OldLength;
  for (const TRecordWrite& w : record.Writes) {
    if (w.Cut) {
      // What lies past a cut may be there or not.
      auto it = covered.lower_bound(w.Offset);
      if (it != covered.begin() && std::prev(it)->second.End > w.Offset)
        --it;
      for (; it != covered.end(); ++it)
        it->second.Checkable = false;
      shortest = std::min(shortest, w.Offset);
      continue;
    }
    const uint64_t wEnd = w.Offset + w.Length;
    size_t crc = w.FirstCrc;
    for (uint64_t s = w.Offset; s < wEnd; ++crc) {
      const uint64_t e = std::min(wEnd, (s / WritePiece + 1) * WritePiece);
      if (!uncheck(s, e))
        covered.emplace(s, TCovered{e, record.PieceCrcs[crc], true});
      s = e;
    }
    end = std::max(end, wEnd);
  }
  const uint64_t size = static_cast<uint64_t>(archive.Size());
  if (size < record.Below || size < shortest || size > end)
    return false;
  TBytes piece(static_cast<size_t>(WritePiece));
  uint64_t next = record.Below; // the first byte not yet looked at
  for (const auto& [start, c] : covered) {
    if (start >= size)
      break;
    // Bytes no write covers are as the change found them.
    if (start > next && !HoldsUnwrittenBytes(fd, record, archive, next, start))
      return false;
    next = std::max(next, c.End);
    if (!c.Checkable)
      continue;
    bool written = false;
    if (c.End <= size) {
      archive.Seek(static_cast<int64_t>(start), soBeginning);
      archive.ReadBuffer(piece.data(), static_cast<int64_t>(c.End - start));
      written = Crc32(0, piece.data(), static_cast<size_t>(c.End - start)) == c.Crc;
    }
    if (!written && !HoldsUnwrittenBytes(fd, record, archive, start, std::min(c.End, size)))
      return false;
  }
  return next >= size || HoldsUnwrittenBytes(fd, record, archive, std::max(next, record.Below), size);
}

// Whether the archive is the file the record was written for: it still holds the bytes the change
// left in place, as the record's sample has them, and where the change wrote, the bytes it wrote
// or the old ones. A record whose application began needs only the sample: the bytes above it are
// then half old, half new, and both the change's.
bool RecordFits(int fd, const TParsedRecord& record, TFileStream& archive)
{
  return record.Kind == TParsedRecord::Undo && static_cast<uint64_t>(archive.Size()) >= record.Below &&
         UntouchedSample(archive, record.Below) == record.Sample &&
         (record.Applying || WritesFit(fd, record, archive));
}

// Moves a record that must not be applied out of the way, under a name of its own that nothing
// else takes: "<archive>.rollback-set-aside", then "-2", "-3"... Where it went, or its own path when
// it could not be moved (it is then tried again at the next opening).
std::string SetRecordAside(const std::string& recordPath, const std::string& archivePath)
{
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = archivePath + ".rollback-set-aside" + (n == 1 ? "" : "-" + std::to_string(n));
    // A link never replaces a file of that name; a file system without links renames, and refuses
    // to replace as well.
    BeforeWrite();
    if (::link(recordPath.c_str(), aside.c_str()) == 0) {
      ::unlink(recordPath.c_str());
      SyncFolder(FolderOf(recordPath));
      return aside;
    }
    if (errno == EEXIST)
      continue;
    if (::renameat2(AT_FDCWD, recordPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolder(FolderOf(recordPath));
      return aside;
    }
    if (errno != EEXIST)
      break;
  }
  return recordPath;
}

// Whether the record at the path is locked: a change holds it now.
bool RecordLocked(const std::string& recordPath)
{
  // Without waiting, and never through a link.
  const int fd = ::open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0)
    ::close(fd);
  return locked;
}

} // namespace

TZipRollbackRecord::TZipRollbackRecord(TFileStream& archive) : FArchive(archive), FPath(PathFor(archive.FileName()))
{
  FCheckState = FileStateOf(archive.Handle(), FAsRead);
}

TZipRollbackRecord::TZipRollbackRecord(TFileStream& archive, const TFileState& asRead)
    : FArchive(archive), FPath(PathFor(archive.FileName())), FAsRead(asRead), FCheckState(true)
{
}

TZipRollbackRecord::~TZipRollbackRecord()
{
  if (FHandle < 0)
    return;
  // A record locked for a change that never began holds nothing: it goes. One written for a
  // change that never finished stays on disk and is applied when the archive is opened next.
  if (!FActive)
    Remove();
  else
    ::close(FHandle);
}

bool TZipRollbackRecord::ChangeInProgress(const std::string& archivePath) { return RecordLocked(PathFor(archivePath)); }

std::string TZipRollbackRecord::PathFor(const std::string& archivePath)
{
  const std::filesystem::path p(archivePath);
  return (p.parent_path() / ("." + p.filename().string() + ".rollback")).string();
}

void TZipRollbackRecord::AppendPart(TStream& archive, uint64_t from, uint64_t to, const TZipHeldTail* held,
                                    const TBytes* more)
{
  TBytes head;
  Put64(head, from);
  Put64(head, to - from);
  uint32_t crc = Crc32(0, head.data(), head.size());
  WriteAt(FHandle, head.data(), head.size(), FWritten);
  uint64_t at = FWritten + head.size();
  if (held && held->Size == to - from) {
    // The bytes from memory, with the CRC that came with them.
    WriteAt(FHandle, held->Data, held->Size, at);
    at += held->Size;
    crc = Crc32Combine(crc, held->Crc, held->Size);
  } else {
    // One buffer for every record of the thread: a fresh one per change would be paged in anew.
    thread_local TBytes chunk;
    if (chunk.size() < std::clamp<uint64_t>(to - from, 1, TStream::CopyChunkSize))
      chunk.resize(static_cast<size_t>(std::clamp<uint64_t>(to - from, 1, TStream::CopyChunkSize)));
    for (uint64_t done = 0; done < to - from;) {
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(to - from - done, chunk.size()));
      archive.Seek(static_cast<int64_t>(from + done), soBeginning);
      archive.ReadBuffer(chunk.data(), n);
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      WriteAt(FHandle, chunk.data(), static_cast<size_t>(n), at);
      at += static_cast<uint64_t>(n);
      done += static_cast<uint64_t>(n);
    }
  }
  TBytes tail;
  Put32(tail, crc);
  if (more)
    PutBytes(tail, more->data(), more->size());
  WriteAt(FHandle, tail.data(), tail.size(), at);
  FWritten = at + tail.size();
}

void TZipRollbackRecord::AppendSample(TStream& archive, uint64_t below)
{
  TBytes part;
  Put64(part, below);
  Put64(part, SamplePart);
  Put32(part, UntouchedSample(archive, below));
  Put32(part, Crc32(0, part.data(), part.size()));
  WriteAt(FHandle, part.data(), part.size(), FWritten);
  FWritten += part.size();
}

void TZipRollbackRecord::TakeLock()
{
  // The record is always a new file: created exclusively and never through a link, so that a name
  // planted in the package's folder (a link to a file of the user's) is never written through. It
  // stays locked while it exists: a writer elsewhere refuses to start, and opening the archive
  // elsewhere leaves a live record alone instead of undoing a change in progress. A record the
  // opening of this archive found was applied and removed then (Recover); one there now belongs to
  // a change running elsewhere, or is something else under its name, and is not this change's to
  // overwrite.
  for (;;) {
    BeforeWrite();
    FHandle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FHandle < 0) {
      const int error = errno;
      const std::string archive = "Cannot write archive \"" + FArchive.FileName() + "\". ";
      if (error != EEXIST)
        throw EFCreateError(archive + SysErrorMessage(error));
      if (RecordLocked(FPath))
        throw EFCreateError(archive + "Another change to it is in progress");
      throw EFCreateError(archive + "Its rollback record \"" + FPath + "\" is in the way");
    }
    if (::flock(FHandle, LOCK_EX | LOCK_NB) == 0 && NamesFile(FPath, FHandle))
      break;
    // A recovery elsewhere took the new, still empty file for a stale record and removes it.
    ::close(FHandle);
    FHandle = -1;
  }
}

void TZipRollbackRecord::Lock(TStream& archive, uint64_t directoryStart, const TBytes& directory)
{
  if (FHandle < 0)
    TakeLock();
  // Under the lock no other writer of ours changes the archive until this change is complete; any
  // change made since it was read shows in its size, its times or its end, and a file put in its
  // place in the path no longer being the file open. Once this writer has changed the archive the
  // times are its own, and the end tells.
  bool same = false;
  try {
    TFileState now;
    TBytes scratch;
    same = NamesFile(FArchive.FileName(), FArchive.Handle()) &&
           (!FCheckState || (FileStateOf(FArchive.Handle(), now) && now == FAsRead)) &&
           StreamEndsIn(archive, directoryStart, directory, scratch);
  } catch (...) {
    Remove();
    throw;
  }
  if (!same) {
    Remove();
    throw EZipArchiveChanged(FArchive.FileName());
  }
  FCheckState = false;
}

void TZipRollbackRecord::Begin(TStream& archive, uint64_t from, const TZipHeldTail* held, const TZipRoom* room)
{
  const uint64_t length = static_cast<uint64_t>(archive.Size());
  from = std::min(from, length);
  if (FHandle < 0)
    TakeLock();
  try {
    // The archive's modification time goes back with its bytes: a change undone leaves nothing
    // for a backup or a sync to copy again.
    struct stat st {};
    if (::fstat(FArchive.Handle(), &st) != 0)
      throw EReadError("Stream read error: " + SysErrorMessage(errno));
    FOldTime = st.st_mtim;
    TBytes header(RecordMagic, RecordMagic + sizeof RecordMagic);
    Put64(header, length);
    Put64(header, static_cast<uint64_t>(st.st_mtim.tv_sec));
    Put32(header, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    Put32(header, Crc32(0, header.data(), header.size()));
    FWritten = 0;
    WriteAt(FHandle, header.data(), header.size(), 0);
    FWritten = header.size();
    FOldLength = length;
    // The room goes behind the kept bytes, so that a reader that does not know a part of zeros
    // still applies them. A room of zeros is a note of where it lies, written with the end of the
    // kept bytes.
    const bool hasRoom = room && room->From < room->To && room->To <= from;
    TBytes note;
    if (hasRoom && room->Zeros) {
      Put64(note, room->From);
      Put64(note, (room->To - room->From) | ZerosPart);
      Put32(note, Crc32(0, note.data(), note.size()));
    }
    AppendPart(archive, from, length, held, &note);
    FKeptFrom = from;
    if (hasRoom && !room->Zeros)
      AppendPart(archive, room->From, room->To);
    FBelow = hasRoom ? room->From : from;
    AppendSample(archive, FBelow);
    // Flushed with the notes of the first writes, before the archive changes: a change that makes
    // all its writes at once flushes its record once.
    FNamed = false;
  } catch (...) {
    Remove();
    throw;
  }
  FActive = true;
  FBegan = true;
}

void TZipRollbackRecord::Extend(TStream& archive, uint64_t from)
{
  if (!FActive || from >= FKeptFrom)
    return;
  // The part keeps the bytes as the change has them by now, its writes taken included.
  Settle();
  const uint64_t written = FWritten;
  try {
    AppendPart(archive, from, FKeptFrom);
    AppendSample(archive, std::min(FBelow, from));
    FKeptFrom = from;
    FBelow = std::min(FBelow, from);
    Flush();
  } catch (...) {
    // A part cut short must not stand in front of a later one.
    if (::ftruncate(FHandle, static_cast<off_t>(written)) == 0)
      FWritten = written;
    throw;
  }
}

bool TZipRollbackRecord::Writing(TStream&, uint64_t at, const void* data, size_t count)
{
  if (!FActive || FUndoing || count == 0)
    return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (count >= TakenBytesPerFlush) {
    // A large write (a directory) is made from its caller's buffer, behind the notes of what was
    // taken before it.
    const TDirectWrite direct{at, data, count};
    WriteTaken(&direct, nullptr);
    return true;
  }
  // Into a write taken before, when it lies within one and no later one reaches its bytes (an
  // entry's header completed once its data are written): the note then holds the bytes the file
  // gets, written once.
  for (auto it = FTaken.rbegin(); it != FTaken.rend(); ++it) {
    if (at < it->At + it->Count && it->At < at + count) {
      if (at >= it->At && at + count <= it->At + it->Count) {
        std::memcpy(FTakenBytes.data() + it->From + (at - it->At), bytes, count);
        return true;
      }
      break;
    }
  }
  if (!FTaken.empty() && FTaken.back().At + FTaken.back().Count == at &&
      FTaken.back().From + FTaken.back().Count == FTakenBytes.size())
    FTaken.back().Count += count;
  else
    FTaken.push_back({at, FTakenBytes.size(), count});
  FTakenBytes.insert(FTakenBytes.end(), bytes, bytes + count);
  if (FTakenBytes.size() >= TakenBytesPerFlush)
    WriteTaken(nullptr, nullptr);
  return true;
}

void TZipRollbackRecord::Truncating(TStream&, uint64_t size)
{
  if (!FActive || FUndoing)
    return;
  // The cut is made by the caller once its note is on the disk, behind the writes before it.
  TBytes item;
  Put64(item, size);
  Put64(item, CutItem);
  Put32(item, Crc32(0, item.data(), item.size()));
  WriteTaken(nullptr, &item);
}

bool TZipRollbackRecord::Holds(uint64_t from, uint64_t to) const
{
  return std::any_of(FTaken.begin(), FTaken.end(),
                     [&](const TTakenWrite& w) { return w.At < to && from < w.At + w.Count; });
}

void TZipRollbackRecord::Flush()
{
  SyncRecord(FHandle);
  if (FNamed)
    return;
  // The record's name must be on disk before the archive changes.
  BeforeWrite();
  if (!SyncFolder(FolderOf(FPath)))
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
  FNamed = true;
}

void TZipRollbackRecord::Settle()
{
  if (FActive && !FTaken.empty())
    WriteTaken(nullptr, nullptr);
}

void TZipRollbackRecord::WriteTaken(const TDirectWrite* extra, const TBytes* cut)
{
  // The notes: each write's offset and length, the CRC-32 of each of its pieces, and the item's
  // own CRC-32.
  TBytes notes;
  auto note = [&](uint64_t at, const uint8_t* data, size_t count) {
    const size_t start = notes.size();
    Put64(notes, at);
    Put64(notes, static_cast<uint64_t>(count) | WrittenItem);
    for (uint64_t s = at; s < at + count;) {
      const uint64_t e = std::min<uint64_t>(at + count, (s / WritePiece + 1) * WritePiece);
      Put32(notes, Crc32(0, data + (s - at), static_cast<size_t>(e - s)));
      s = e;
    }
    Put32(notes, Crc32(0, notes.data() + start, notes.size() - start));
  };
  for (const TTakenWrite& w : FTaken)
    note(w.At, FTakenBytes.data() + w.From, w.Count);
  if (extra)
    note(extra->At, static_cast<const uint8_t*>(extra->Data), extra->Count);
  if (cut)
    PutBytes(notes, cut->data(), cut->size());
  // The writes are made once, whatever happens: one that fails leaves the change to be undone.
  std::vector<TTakenWrite> taken;
  taken.swap(FTaken);
  struct TClear {
    TBytes& bytes;
    ~TClear() { bytes.clear(); }
  } clear{FTakenBytes};
  if (FWritten == UINT64_MAX)
    throw EWriteError("Stream write error: the rollback record could not be cut back");
  try {
    WriteAt(FHandle, notes.data(), notes.size(), FWritten);
    Flush();
  } catch (...) {
    // Notes cut short must not stand in front of a later item (the mark of an undo).
    if (::ftruncate(FHandle, static_cast<off_t>(FWritten)) != 0)
      FWritten = UINT64_MAX;
    throw;
  }
  FWritten += notes.size();
  const int64_t position = FArchive.Position();
  auto write = [&](uint64_t at, const void* data, size_t count) {
    BeforeWrite();
    FArchive.Seek(static_cast<int64_t>(at), soBeginning);
    FArchive.WriteBuffer(data, static_cast<int64_t>(count));
  };
  for (const TTakenWrite& w : taken)
    write(w.At, FTakenBytes.data() + w.From, w.Count);
  if (extra)
    write(extra->At, extra->Data, extra->Count);
  FArchive.Seek(position, soBeginning);
}

void TZipRollbackRecord::AppendItem(TBytes& item)
{
  Put32(item, Crc32(0, item.data(), item.size()));
  try {
    WriteAt(FHandle, item.data(), item.size(), FWritten);
  } catch (...) {
    // An item cut short must not stand in front of a later one (the mark of an undo).
    if (::ftruncate(FHandle, static_cast<off_t>(FWritten)) != 0)
      FWritten = UINT64_MAX;
    throw;
  }
  FWritten += item.size();
}

void TZipRollbackRecord::Restore(TStream& archive)
{
  if (!FActive)
    return;
  // Writes taken and not made are not made: their notes, if flushed, say only what may be there.
  FTaken.clear();
  FTakenBytes.clear();
  // The record is this change's own, written through the archive held open: it fits. Once marked
  // as being applied, a crash in the middle leaves it to be applied again, whatever the archive
  // holds of the change by then.
  // A record that takes no mark (a full disk refuses even those bytes) is applied all the same.
  if (FWritten != UINT64_MAX) {
    TBytes mark;
    Put64(mark, 0);
    Put64(mark, ApplyingItem);
    try {
      AppendItem(mark);
      SyncRecord(FHandle);
    } catch (const EWriteError&) {
    }
  }
  // The undo's own writes are not the change's.
  FUndoing = true;
  ApplyRecord(FHandle, ParseRecord(FHandle), archive);
  BeforeWrite();
  FArchive.Flush();
  RestoreTime(FArchive.Handle(), FOldTime);
  Remove();
  FActive = false;
  FUndoing = false;
}

void TZipRollbackRecord::Commit(TStream&)
{
  if (!FActive)
    return;
  Settle();
  BeforeWrite();
  FArchive.Flush();
  // Once the record is gone the change stands; until then it would be undone.
  BeforeWrite();
  if (::unlink(FPath.c_str()) != 0)
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
  ::close(FHandle);
  FHandle = -1;
  FActive = false;
  // The removal need not be flushed: the next change flushes the folder before it touches the
  // archive, and a record that a power cut brought back would only undo this complete change.
}

void TZipRollbackRecord::Remove()
{
  if (FHandle < 0)
    return;
  // Removed while still locked, so that no recovery elsewhere applies it in between.
  ::unlink(FPath.c_str());
  ::close(FHandle);
  FHandle = -1;
  SyncFolder(FolderOf(FPath));
}

bool TZipRollbackRecord::Recover(const std::string& archivePath, std::string* notice)
{
  const std::string path = PathFor(archivePath);
  // One sentence for every record that is not applied and stays: the user is told at every
  // opening until it is gone.
  auto report = [&](const std::string& why, const std::string& keptAs) {
    const std::string message = "Package \"" + archivePath + "\" is opened as it is: the rollback record an " +
                                "interrupted change left beside it " + why + ", so it was not applied and is kept as \"" +
                                keptAs + "\".";
    Log::d("<WARNING> " + message);
    if (notice)
      *notice = message;
  };
  // Without waiting: a pipe of the record's name must not block opening the package. Never through
  // a link: records are never links, and one planted at the name goes (the file it names stays).
  // Written to when it can be (the mark of its application); read only where it cannot.
  const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  int fd = ::open(path.c_str(), O_RDWR | flags);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP)
      ::unlink(path.c_str());
    else if (error != ENOENT && error != ENOTDIR && error != EISDIR)
      report("cannot be read (" + SysErrorMessage(error) + ")", path);
    return false;
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat own {};
  if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
    // A pipe, a socket or a folder of the record's name holds no record; a folder stays, and the
    // archive's next change says what is in its way.
    if (!S_ISDIR(own.st_mode))
      ::unlink(path.c_str());
    return false;
  }
  // A locked record belongs to a change still running, or to its application elsewhere; one
  // removed meanwhile to a change complete.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !NamesFile(path, fd))
    return false;
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // No archive to restore: the record is a leftover.
    ::unlink(path.c_str());
    return false;
  }
  TParsedRecord record;
  try {
    record = ParseRecord(fd);
  } catch (const EReadError& e) {
    report("cannot be read (" + e.Message() + ")", path);
    return false;
  }
  if (record.Kind == TParsedRecord::Nothing) {
    // Cut short before its first sample, the archive was never touched: it goes, once the archive
    // shows it by opening whole. Beside one that does not, the record may be one damaged (a length
    // that makes it look cut short) that only it can repair.
    bool whole = false;
    try {
      TFileStream reader(archivePath, fmOpenRead | fmShareDenyNone);
      TZipFile zip;
      zip.Open(reader, zmRead);
      whole = true;
    } catch (const std::exception&) {
    }
    if (whole) {
      ::unlink(path.c_str());
      return false;
    }
  }
  // Nothing is written to an archive the record was not made for: a record of an earlier format,
  // a damaged one, or a file put in the archive's place since, which holds other bytes where the
  // change wrote. The record is kept beside it, and the archive opens as it lies. The file is asked
  // as it is read first (one that does not fit need not be writable), then once more through the
  // handle that writes, which is the file restored whatever took the name in between.
  std::unique_ptr<TFileStream> archive;
  bool fits = false;
  if (record.Kind == TParsedRecord::Undo) {
    TFileStream reader(archivePath, fmOpenRead | fmShareDenyNone);
    fits = RecordFits(fd, record, reader);
  }
  if (fits) {
    archive = OpenArchiveForWriting(archivePath);
    fits = RecordFits(fd, record, *archive);
  }
  if (!fits) {
    const std::string aside = SetRecordAside(path, archivePath);
    report("does not match this file", aside);
    return false;
  }
  // Marked before the first byte goes back: an application cut short is finished at the next
  // opening, though the archive is then neither the old file nor the changed one. A record that
  // cannot be written to is applied unmarked.
  if (writable && !record.Applying) {
    TBytes mark;
    Put64(mark, 0);
    Put64(mark, ApplyingItem);
    Put32(mark, Crc32(0, mark.data(), mark.size()));
    try {
      if (::ftruncate(fd, static_cast<off_t>(record.End)) == 0) {
        WriteAt(fd, mark.data(), mark.size(), record.End);
        SyncRecord(fd);
      }
    } catch (const EWriteError&) {
    }
  }
  try {
    ApplyRecord(fd, record, *archive);
    archive->Flush();
  } catch (const EStreamError& e) {
    // A full disk, or a length the file system cannot hold: the record stays, marked, and the
    // opening is refused as one that cannot write the archive.
    throw EFOpenError("Cannot write archive \"" + archivePath + "\". " + e.Message());
  }
  RestoreTime(archive->Handle(), record.OldTime);
  if (::unlink(path.c_str()) != 0)
    throw EFOpenError("Cannot write archive \"" + archivePath + "\". " + SysErrorMessage(errno));
  SyncFolder(FolderOf(path));
  return true;
}

std::vector<std::string> TZipRollbackRecord::SetAsideRecords(const std::string& archivePath)
{
  // Named as SetRecordAside names them; the folder is listed, so that a gap a user left (one of
  // them deleted) hides none behind it.
  const std::string file = std::filesystem::path(archivePath).filename().string();
  const std::string stem = file + ".rollback-set-aside";
  std::map<int, std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(FolderOf(archivePath), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, stem.size(), stem) != 0)
      continue;
    int n = 1;
    if (name.size() > stem.size()) {
      const std::string_view number = std::string_view(name).substr(stem.size() + 1);
      if (name[stem.size()] != '-' || number.empty() || number.size() > 4 || number[0] == '0' ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      n = std::stoi(std::string(number));
      if (n < 2)
        continue;
    }
    std::error_code kind;
    if (it->symlink_status(kind).type() == std::filesystem::file_type::regular)
      found.emplace(n, archivePath + name.substr(file.size()));
  }
  std::vector<std::string> records;
  for (auto& [n, path] : found)
    records.push_back(std::move(path));
  return records;
}

std::string TZipRollbackRecord::SetAsideNotice(const std::string& archivePath, const std::vector<std::string>& records)
{
  if (records.empty())
    return std::string();
  const bool one = records.size() == 1;
  std::string names;
  for (size_t i = 0; i < records.size(); ++i)
    names += (i == 0 ? "" : i + 1 == records.size() ? " and " : ", ") + ("\"" + records[i] + "\"");
  return "Package \"" + archivePath + "\" does not open. " +
         (one ? "The rollback record an interrupted change to it left is kept beside it as "
              : "The rollback records interrupted changes to it left are kept beside it as ") +
         names + (one ? ", not applied since it does not match" : ", not applied since they do not match") +
         " this file: put a copy of the package in its place, and delete the " + (one ? "record" : "records") +
         " once the package is the file wanted.";
}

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
  std::error_code ec;
  for (std::filesystem::directory_iterator it(names.Folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!IsReplacementName(it->path().filename().string(), names.Stem) ||
        it->symlink_status(kind).type() != std::filesystem::file_type::regular)
      continue;
    const std::string file = it->path().string();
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

TZipReplacementFile::TZipReplacementFile(const std::string& path) : FPath(path)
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
  FTemp.clear();
  FStream.reset();
  ::close(FLock);
  FLock = -1;
  SyncFolder(FolderOf(FPath));
}

bool RemoveUnchangedEmptyArchive(const std::string& path, const TFileState& made) noexcept
{
  TFileState now;
  if (!FileStateOf(path, now) || now.Device != made.Device || now.Inode != made.Inode || now.Size != made.Size ||
      now.Modified != made.Modified || now.Size != EndRecordSize)
    return false;
  struct stat record {};
  if (::lstat(TZipRollbackRecord::PathFor(path).c_str(), &record) == 0)
    return false;
  uint8_t bytes[EndRecordSize + 1] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  ::close(fd);
  const uint8_t empty[EndRecordSize] = {'P', 'K', 5, 6};
  if (got != static_cast<ssize_t>(EndRecordSize) || std::memcmp(bytes, empty, EndRecordSize) != 0 ||
      ::unlink(path.c_str()) != 0)
    return false;
  SyncFolder(FolderOf(path));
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
  if (!FWorker)
    FWorker = std::make_unique<TWorker>(*this);
  FPiece = FWorker->Hand(std::move(FPiece));
  FPiece.reserve(PieceSize);
}

void TZipDeflatedContent::Finish()
{
  if (std::exchange(FFinished, true))
    return;
  if (FWorker) {
    if (!FPiece.empty())
      Dispatch();
    FWorker->Finish();
    FWorker.reset();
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
