// The rollback record of an archive file, ".<name>.rollback" beside it, and how it is applied.
//
// The record: a header, then items, each complete with its own CRC-32.
//   header: "QVZIPRB4", old length (8), the archive's old modification time (seconds 8,
//           nanoseconds 4), CRC-32 of the 28 bytes before it (4)
//   item:   offset (8), a field (8), what the field says it holds, CRC-32 of all before it (4)
// The items are parts, samples, writes, edges, cuts and the mark of a record being applied.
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
//   end): each piece holds the old bytes or the new ones. The file's length reaches the disk apart
//   from its pages: it is the length the archive had at its last flush, the newest, or one a write
//   made in between, whatever its pages hold. A page across the old length (or a cut's) may hold
//   its new bytes while the file still ends there, and the piece's CRC-32 covers bytes past the
//   end: so a write whose piece such a length cuts is followed by an edge (EdgeItem, its offset
//   the length, its four bytes the CRC-32 of what the write puts into that piece up to the length),
//   and the piece the file's end cuts there holds the old bytes or those. So the archive cut at its
//   old length with the new pages in front of it is the change's file, and is restored; another
//   file differing from the old one only in that piece is not. (A write's end is a piece's end: no
//   other length cuts a piece.) Records written before edges were noted have none: there the piece
//   is taken as new when every piece of its write in front of it holds its new bytes. A cut (a change that makes the archive shorter)
//   zeros the page across it past the new end and frees the pages behind it, while the file may
//   keep a longer length it had: from the shortest cut noted on, each piece no write reaches (to
//   the cut's page end, then whole pages) holds its old bytes or zeros.
// - Before its first flush the record itself may be any length with any page of it never written
//   back (zeros): damage before its first sample, on a page of zeros, is a record never flushed,
//   whose change never touched the archive; it is removed once the archive opens whole (each entry
//   reading back, or, where the zip layer does not read it, lying where its record says).
// - The change is complete once the archive is flushed, then the record removed and that removal
//   flushed in the folder; only then is it reported done. A record a power cut brought back
//   beside the complete archive would fit it, every piece holding its new bytes, and undo it.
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

#include "platform/ZipRollback.h"

#include "platform/Zip.h"
#include "platform/ZipShared.h"

#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/ThreadEnd.h"
#include "platform/ZLib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace ZipShared;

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

// The most bytes the record's first write reads from the archive to gather them into one call.
constexpr uint64_t GatheredAtMost = uint64_t(TStream::CopyChunkSize);

constexpr char RecordMagic[8] = {'Q', 'V', 'Z', 'I', 'P', 'R', 'B', '4'};
constexpr size_t RecordHeaderSize = 32;
constexpr size_t PartHeaderSize = 16;
constexpr uint64_t ZerosPart = uint64_t(1) << 63;
constexpr uint64_t SamplePart = uint64_t(1) << 62;
constexpr uint64_t WrittenItem = uint64_t(1) << 61;
constexpr uint64_t CutItem = uint64_t(1) << 60;
constexpr uint64_t ApplyingItem = uint64_t(1) << 59;
constexpr uint64_t EdgeItem = uint64_t(1) << 58;
constexpr uint64_t LengthMask = EdgeItem - 1;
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

// Writes the pieces one after another from `at`, in one call where the system takes them whole: a
// power cut then keeps each page of them as it was before or as it is after, never one in between.
void WriteGathered(int fd, std::vector<iovec> pieces, uint64_t at)
{
  size_t first = 0;
  while (first < pieces.size()) {
    BeforeWrite();
    const ssize_t n = ::pwritev(fd, pieces.data() + first, static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX)),
                                static_cast<off_t>(at));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw EWriteError("Stream write error: " + SysErrorMessage(n < 0 ? errno : ENOSPC));
    at += static_cast<uint64_t>(n);
    for (size_t done = static_cast<size_t>(n); done > 0 && first < pieces.size();) {
      const size_t step = std::min(done, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + step;
      pieces[first].iov_len -= step;
      done -= step;
      if (pieces[first].iov_len == 0)
        ++first;
    }
    while (first < pieces.size() && pieces[first].iov_len == 0)
      ++first;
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
  Flushed(TZipFlushed::Record);
}

// One buffer for the record work of a thread, kept from change to change (a fresh one per change
// would be paged in anew). It is trivially destructible and freed when its thread ends
// (platform/ThreadEnd.h): a thread_local with a destructor is noted by the C library in memory it
// allocates at first use, and the process ends when that memory is not there.
struct TThreadChunk {
  uint8_t* Data = nullptr;
  size_t Size = 0;
};

constinit thread_local TThreadChunk tChunk;

void FreeThreadChunk(void* AChunk) noexcept
{
  auto* chunk = static_cast<TThreadChunk*>(AChunk);
  delete[] chunk->Data;
  *chunk = {};
}

TThreadEndCall gThreadChunkEnd(FreeThreadChunk);

// The thread's buffer, at least ASize bytes of it; its bytes are the caller's until it returns.
uint8_t* ThreadChunk(size_t ASize)
{
  if (tChunk.Size < ASize) {
    auto* data = new uint8_t[ASize];
    delete[] tChunk.Data;
    tChunk = {data, ASize};
    gThreadChunkEnd.Note(&tChunk);
  }
  return tChunk.Data;
}

// Gives the archive back the modification time it had (its access time stays as it is).
void RestoreTime(int fd, const timespec& modified)
{
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  ::futimens(fd, times);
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
  uint8_t* chunk = ThreadChunk(static_cast<size_t>(SampleSpan));
  for (const auto& [from, to] : {std::pair{uint64_t(0), head}, std::pair{tail, below}}) {
    if (to <= from)
      continue;
    archive.Seek(static_cast<int64_t>(from), soBeginning);
    archive.ReadBuffer(chunk, static_cast<int64_t>(to - from));
    crc = Crc32(crc, chunk, static_cast<size_t>(to - from));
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

// The CRC-32 of what a write put into its piece up to a length the file may end at inside it.
struct TRecordEdge {
  uint64_t At;   // the length: the archive's old one, or a cut's
  size_t Write;  // the write's index among the record's writes and cuts
  uint32_t Crc;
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
  std::vector<TRecordEdge> Edges;   // in the order of their writes
  bool Applying = false;            // an application of the record began
  uint64_t End = 0;                 // where the last whole item ends: a mark goes there
};

// Whether a page of the record (4 KiB, the last one up to `to`) below `to` holds only zeros.
bool HoldsZeroPage(int fd, uint64_t to)
{
  uint8_t page[WritePiece];
  for (uint64_t at = 0; at < to; at += WritePiece) {
    const size_t n = ReadAt(fd, page, static_cast<size_t>(std::min<uint64_t>(WritePiece, to - at)), at);
    if (std::all_of(page, page + n, [](uint8_t b) { return b == 0; }))
      return true;
  }
  return false;
}

TParsedRecord ParseRecord(int fd)
{
  TParsedRecord record;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw EReadError("Stream read error: " + SysErrorMessage(errno));
  const uint64_t recordSize = static_cast<uint64_t>(st.st_size);
  // Before its first flush a power cut may leave the record any length with any of its pages
  // never written back: zeros there. Once flushed, the bytes up to its first sample are on the
  // disk whole. So damage up to the first sample, on a page of zeros, is a record never flushed,
  // cut short before the archive was touched; other damage there is no crash's.
  auto neverFlushed = [&](uint64_t to) { return record.Parts.empty() && HoldsZeroPage(fd, std::min(to, recordSize)); };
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
    record.Kind = neverFlushed(RecordHeaderSize) ? TParsedRecord::Nothing : TParsedRecord::Foreign;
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
  // is no crash's, unless a page of zeros up to its end (`to`, at most) shows it never flushed.
  auto damaged = [&](uint64_t to) {
    if (record.Parts.empty() && !neverFlushed(to))
      record.Kind = TParsedRecord::Foreign;
  };
  for (uint64_t at = RecordHeaderSize; recordSize - at >= PartHeaderSize + 4 && !record.Applying;) {
    uint8_t head[PartHeaderSize];
    if (ReadAt(fd, head, sizeof head, at) != sizeof head)
      break;
    const uint64_t offset = Get64(head), field = Get64(head + 8);
    const bool sample = field == SamplePart, written = (field & ~LengthMask) == WrittenItem;
    const bool cut = field == CutItem, applying = field == ApplyingItem, edge = field == EdgeItem;
    const bool zeros = (field & ~LengthMask) == ZerosPart, part = zeros || (field & ~LengthMask) == 0;
    if (!(sample || written || cut || applying || edge || part)) {
      damaged(at + PartHeaderSize);
      break;
    }
    const uint64_t length = field & LengthMask;
    const bool writeFits = written && length > 0 && offset <= UINT64_MAX - length;
    // The bytes the item holds: a write's are the CRC-32s of its pieces.
    const uint64_t stored = sample || edge ? 4 : writeFits ? 4 * PiecesOf(offset, length) : part && !zeros ? length : 0;
    // An item reaching past the record's end was being written when the change stopped. Before the
    // first sample that is so only where a crash leaves the record: cut at a page's end (a killed
    // write) or with a page of zeros (a power cut before its first flush); a length field pointing
    // past the end otherwise is damage.
    if (stored > recordSize - at - PartHeaderSize - 4) {
      if (recordSize % WritePiece != 0)
        damaged(recordSize);
      break;
    }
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
      damaged(at + PartHeaderSize + stored + 4);
      break;
    }
    uint8_t value[4] = {};
    if (sample || edge)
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
      } else if (edge) {
        // It follows the write whose piece its length cuts, inside that piece, once for each length.
        const TRecordWrite* w = record.Writes.empty() ? nullptr : &record.Writes.back();
        const size_t index = record.Writes.size() - 1;
        if (!w || w->Cut || record.Edges.size() >= MostPieces || offset <= w->Offset || offset >= w->Offset + w->Length || offset % WritePiece == 0 ||
            std::any_of(record.Edges.begin(), record.Edges.end(),
                        [&](const TRecordEdge& e) { return e.Write == index && e.At == offset; })) {
          record.Kind = TParsedRecord::Foreign;
          return record;
        }
        record.Edges.push_back({offset, index, Get32(value)});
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
  const auto size = static_cast<size_t>(TStream::CopyChunkSize);
  uint8_t* chunk = ThreadChunk(size);
  for (uint64_t at = std::max(from, record.OldLength); at < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, size));
    archive.Seek(static_cast<int64_t>(at), soBeginning);
    archive.ReadBuffer(chunk, static_cast<int64_t>(n));
    if (std::any_of(chunk, chunk + n, [](uint8_t b) { return b != 0; }))
      return false;
    at += n;
  }
  return true;
}

// Whether the archive's bytes from `from` to `to`, which no write of the change reaches, are as a
// crash can leave them: as the change found them (HoldsUnwrittenBytes), and past `cut`, the
// shortest length the change noted cutting the archive to, each piece (from the cut to its page's
// end, then whole pages) its old bytes or zeros: a cut zeros the page across it past its end and
// frees the pages behind it, and a power cut may keep those pages while the file keeps a length it
// had before.
bool HoldsFoundBytes(int fd, const TParsedRecord& record, TStream& archive, uint64_t from, uint64_t to, uint64_t cut)
{
  if (from >= to || HoldsUnwrittenBytes(fd, record, archive, from, to))
    return true;
  if (from < cut && !HoldsUnwrittenBytes(fd, record, archive, from, std::min(to, cut)))
    return false;
  uint8_t page[WritePiece];
  for (uint64_t s = std::max(from, cut); s < to;) {
    const uint64_t e = std::min(to, (s / WritePiece + 1) * WritePiece);
    const size_t n = static_cast<size_t>(e - s);
    archive.Seek(static_cast<int64_t>(s), soBeginning);
    archive.ReadBuffer(page, static_cast<int64_t>(n));
    if (std::any_of(page, page + n, [](uint8_t b) { return b != 0; }) &&
        !HoldsUnwrittenBytes(fd, record, archive, s, e))
      return false;
    s = e;
  }
  return true;
}

// Whether the piece of the write (by its index) that the file's end at `size` cuts holds the bytes
// the write put there, by their CRC-32 (`crc`), as the edge noted behind the write has it. A record
// written before edges were noted has none: there the piece is taken as the write's when every
// piece of that write in front of it holds its new bytes (`frontNotNew` otherwise), the order in
// which the system writes a file's pages back; a file put in the archive's place that differs from
// the old one only in the piece is then left as it lies.
bool EdgeHolds(const TParsedRecord& record, size_t write, uint64_t size, uint32_t crc, bool frontNotNew)
{
  bool any = false;
  for (const TRecordEdge& edge : record.Edges) {
    any = true;
    if (edge.Write == write && edge.At == size)
      return edge.Crc == crc;
  }
  return !any && !frontNotNew;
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
    size_t Write = 0; // checkable: the write's index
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
  uint64_t cut = UINT64_MAX; // the shortest length a cut of the change gave the file
  std::vector<uint64_t> lengths = {record.OldLength}; // those a power cut may keep apart from the pages
  for (size_t index = 0; index < record.Writes.size(); ++index) {
    const TRecordWrite& w = record.Writes[index];
    if (w.Cut) {
      // What lies past a cut may be there or not.
      auto it = covered.lower_bound(w.Offset);
      if (it != covered.begin() && std::prev(it)->second.End > w.Offset)
        --it;
      for (; it != covered.end(); ++it)
        it->second.Checkable = false;
      shortest = std::min(shortest, w.Offset);
      cut = std::min(cut, w.Offset);
      lengths.push_back(w.Offset);
      continue;
    }
    const uint64_t wEnd = w.Offset + w.Length;
    size_t crc = w.FirstCrc;
    for (uint64_t s = w.Offset; s < wEnd; ++crc) {
      const uint64_t e = std::min(wEnd, (s / WritePiece + 1) * WritePiece);
      if (!uncheck(s, e))
        covered.emplace(s, TCovered{e, record.PieceCrcs[crc], true, index});
      s = e;
    }
    end = std::max(end, wEnd);
  }
  const uint64_t size = static_cast<uint64_t>(archive.Size());
  if (size < record.Below || size < shortest || size > end)
    return false;
  TBytes piece(static_cast<size_t>(WritePiece));
  // The writes with a piece found holding other bytes than the new ones, so far.
  std::vector<bool> notAllNew(record.Writes.size());
  uint64_t next = record.Below; // the first byte not yet looked at
  for (const auto& [start, c] : covered) {
    if (start >= size)
      break;
    // Bytes no write covers are as the change found them.
    if (start > next && !HoldsFoundBytes(fd, record, archive, next, start, cut))
      return false;
    next = std::max(next, c.End);
    if (!c.Checkable)
      continue;
    // A piece the file's end cuts, where the file ends at its old length or at a cut's (a write's
    // end is a piece's end), holds what its page held when the power went, new or old, while the
    // length that reached the disk is the one before the write: its CRC-32 covers bytes the file
    // does not hold. The write's note is followed by the CRC-32 of what it put into the piece up
    // to that length (an edge), which tells the new bytes. At any other length the file is not the
    // change's unless the piece holds the old bytes.
    if (c.End > size) {
      archive.Seek(static_cast<int64_t>(start), soBeginning);
      archive.ReadBuffer(piece.data(), static_cast<int64_t>(size - start));
      if (!(std::find(lengths.begin(), lengths.end(), size) != lengths.end() &&
            EdgeHolds(record, c.Write, size, Crc32(0, piece.data(), static_cast<size_t>(size - start)),
                      notAllNew[c.Write])) &&
          !HoldsFoundBytes(fd, record, archive, start, size, cut))
        return false;
      continue;
    }
    archive.Seek(static_cast<int64_t>(start), soBeginning);
    archive.ReadBuffer(piece.data(), static_cast<int64_t>(c.End - start));
    if (Crc32(0, piece.data(), static_cast<size_t>(c.End - start)) != c.Crc) {
      notAllNew[c.Write] = true;
      if (!HoldsFoundBytes(fd, record, archive, start, c.End, cut))
        return false;
    }
  }
  return next >= size || HoldsFoundBytes(fd, record, archive, std::max(next, record.Below), size, cut);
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

TZipRollbackRecord::TZipRollbackRecord(TFileStream& archive)
    : FArchive(archive), FPath(PathFor(archive.FileName())), FFolder(FolderOf(FPath))
{
  FCheckState = FileStateOf(archive.Handle(), FAsRead);
}

TZipRollbackRecord::TZipRollbackRecord(TFileStream& archive, const TFileState& asRead)
    : FArchive(archive), FPath(PathFor(archive.FileName())), FFolder(FolderOf(FPath)), FAsRead(asRead),
      FCheckState(true)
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
                                    const TBytes* more, const TBytes* before)
{
  TBytes head;
  if (before)
    head = *before;
  Put64(head, from);
  Put64(head, to - from);
  uint32_t crc = Crc32(0, head.data() + head.size() - PartHeaderSize, PartHeaderSize);
  const bool inMemory = held && held->Size == to - from;
  if (before && (inMemory || to - from <= GatheredAtMost)) {
    // The record's first write: everything in one call, the part's bytes from memory or read whole.
    // Kept bytes larger than that (a change reaching far below the directory) go in pieces behind
    // the header, as any later part: memory stays bounded, and a record cut short before its first
    // flush still shows it by its pages of zeros.
    const uint8_t* data = inMemory ? held->Data : nullptr;
    TBytes whole;
    if (data) {
      crc = Crc32Combine(crc, held->Crc, held->Size);
    } else {
      whole.resize(static_cast<size_t>(to - from));
      archive.Seek(static_cast<int64_t>(from), soBeginning);
      archive.ReadBuffer(whole.data(), static_cast<int64_t>(whole.size()));
      data = whole.data();
      crc = Crc32(crc, data, whole.size());
    }
    TBytes tail;
    Put32(tail, crc);
    if (more)
      PutBytes(tail, more->data(), more->size());
    WriteGathered(FHandle,
                  {{head.data(), head.size()}, {const_cast<uint8_t*>(data), static_cast<size_t>(to - from)},
                   {tail.data(), tail.size()}},
                  FWritten);
    FWritten += head.size() + (to - from) + tail.size();
    return;
  }
  WriteAt(FHandle, head.data(), head.size(), FWritten);
  uint64_t at = FWritten + head.size();
  if (inMemory) {
    // The bytes from memory, with the CRC that came with them.
    WriteAt(FHandle, held->Data, held->Size, at);
    at += held->Size;
    crc = Crc32Combine(crc, held->Crc, held->Size);
  } else {
    const auto size = static_cast<size_t>(std::clamp<uint64_t>(to - from, 1, TStream::CopyChunkSize));
    uint8_t* chunk = ThreadChunk(size);
    for (uint64_t done = 0; done < to - from;) {
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(to - from - done, size));
      archive.Seek(static_cast<int64_t>(from + done), soBeginning);
      archive.ReadBuffer(chunk, n);
      crc = Crc32(crc, chunk, static_cast<size_t>(n));
      WriteAt(FHandle, chunk, static_cast<size_t>(n), at);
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
  PutSample(part, archive, below);
  WriteAt(FHandle, part.data(), part.size(), FWritten);
  FWritten += part.size();
}

void TZipRollbackRecord::PutSample(TBytes& out, TStream& archive, uint64_t below)
{
  const size_t start = out.size();
  Put64(out, below);
  Put64(out, SamplePart);
  Put32(out, UntouchedSample(archive, below));
  Put32(out, Crc32(0, out.data() + start, out.size() - start));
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
    FTouched = false;
    FOldLength = length;
    FCuts.clear();
    // The room goes behind the kept bytes, so that a reader that does not know a part of zeros
    // still applies them. A room of zeros is a note of where it lies, written with the end of the
    // kept bytes; other room is a part of its own.
    const bool hasRoom = room && room->From < room->To && room->To <= from;
    // Room holding other bytes than zeros, larger than one write gathers, is a part of its own
    // behind the first write.
    const bool roomApart = hasRoom && !room->Zeros && room->To - room->From > GatheredAtMost;
    TBytes after;
    if (hasRoom && room->Zeros) {
      Put64(after, room->From);
      Put64(after, (room->To - room->From) | ZerosPart);
      Put32(after, Crc32(0, after.data(), after.size()));
    } else if (hasRoom && !roomApart) {
      Put64(after, room->From);
      Put64(after, room->To - room->From);
      const size_t bytesAt = after.size();
      after.resize(bytesAt + static_cast<size_t>(room->To - room->From));
      archive.Seek(static_cast<int64_t>(room->From), soBeginning);
      archive.ReadBuffer(after.data() + bytesAt, static_cast<int64_t>(room->To - room->From));
      Put32(after, Crc32(0, after.data(), after.size()));
    }
    FBelow = hasRoom ? room->From : from;
    if (!roomApart)
      PutSample(after, archive, FBelow);
    // The header and the first unit (kept bytes, room, sample) in one write: until the record's
    // first flush each page of it is then all there or never written back (zeros), which tells a
    // record a power cut cut short before the archive was touched from a damaged one.
    AppendPart(archive, from, length, held, &after, &header);
    if (roomApart) {
      AppendPart(archive, room->From, room->To);
      AppendSample(archive, FBelow);
    }
    FKeptFrom = from;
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
  if (std::find(FCuts.begin(), FCuts.end(), size) == FCuts.end())
    FCuts.push_back(size);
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
  if (!SyncFolder(FFolder))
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
    // A length the file may keep while the page across it holds this write's bytes (its old one,
    // or one a cut before gave it), inside a piece: the CRC-32 of the bytes up to it.
    auto edge = [&](uint64_t length) {
      if (length <= at || length >= at + count || length % WritePiece == 0)
        return;
      const uint64_t from = std::max(at, length / WritePiece * WritePiece);
      const size_t edgeStart = notes.size();
      Put64(notes, length);
      Put64(notes, EdgeItem);
      Put32(notes, Crc32(0, data + (from - at), static_cast<size_t>(length - from)));
      Put32(notes, Crc32(0, notes.data() + edgeStart, notes.size() - edgeStart));
    };
    edge(FOldLength);
    for (uint64_t cutTo : FCuts)
      if (cutTo != FOldLength)
        edge(cutTo);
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
  FTouched = true;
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
  // A change undone before any of its writes was made left the archive as it was, its time too:
  // the record goes without being read, which takes no memory that may not be there.
  if (!FTouched) {
    FActive = false;
    Remove();
    return;
  }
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
  FlushArchive(FArchive);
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
  FlushArchive(FArchive);
  // Once the record is gone the change stands; until then it would be undone.
  BeforeWrite();
  if (::unlink(FPath.c_str()) != 0)
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
  ::close(FHandle);
  FHandle = -1;
  FActive = false;
  // The removal is flushed before the change is reported done: a record that a power cut brought
  // back beside the complete archive would fit it (every piece holds its new bytes) and undo it.
  // A folder that refuses the flush leaves nothing to undo here: the archive is complete and
  // flushed, and the record's name is gone as far as this system can tell.
  SyncFolder(FFolder);
}

void TZipRollbackRecord::Remove()
{
  if (FHandle < 0)
    return;
  // Removed while still locked, so that no recovery elsewhere applies it in between.
  ::unlink(FPath.c_str());
  ::close(FHandle);
  FHandle = -1;
  // The removal made durable: a record a power cut brings back is one whose change is undone or
  // never began. Destructors remove records; this takes no memory.
  SyncFolder(FFolder);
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
    // shows it by opening whole, every entry reading back with its CRC-32 (a directory that reads
    // says nothing of the entries a change rewrote). Beside one that does not, the record may be
    // one damaged (a page of zeros a disk left in a flushed record) that only it can repair. An
    // entry this layer does not read (another tool's bzip2 or encrypted entry, one declaring more
    // than its bound) counts as it reads for the package, which leaves it out: where its record
    // says it lies.
    bool whole = false;
    try {
      TFileStream reader(archivePath, fmOpenRead | fmShareDenyNone);
      TZipFile zip;
      zip.Open(reader, zmRead);
      for (int i = 0; i < zip.FileCount(); ++i)
        zip.Verify(i);
      whole = true;
    } catch (const std::bad_alloc&) {
      // No memory tells nothing of the archive: the opening fails as any that finds none, and the
      // record stays as it is for the next.
      throw;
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
    FlushArchive(*archive);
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
  TFolderEntries entries(FolderOf(archivePath));
  while (const char* entry = entries.Next()) {
    const std::string name = entry;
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
    if (entries.IsRegularFile())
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

