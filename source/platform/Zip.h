#pragma once
// A small zip archive layer over zlib, working in place on a stream.
//
// The archive is kept as the platform's zip class keeps it: the file data (local headers and entry
// data) from the stream's first byte up to EndOfFileData, then the central directory and the end
// record. New entries are deflated and appended at EndOfFileData; a deleted entry leaves the
// directory at once and its bytes when the archive is closed, when the entries behind it move down
// in one pass and the directory and end record are written anew; unless that would move far more
// bytes than the deleted entries held (one entry replaced in a large archive): their bytes then
// stay unused between entries until a later close frees enough to pay for the move. So a whole
// package operation (hundreds of additions and deletions) costs its entries plus one directory,
// never the archive times the number of changes.
//
// A directory rewritten here once it is large (64 KiB, some 600 records) is put behind room: a
// quarter of its size left free after the file data. Later additions go into that room and their
// records follow the old ones, which stay where they are, with a new end record: an addition to a
// large archive then writes its entries, its records and an end record, and the journal keeps
// only the old end record. An addition that does not fit, or any deletion, rewrites the directory
// whole (behind new room). The room holds nothing any record names, so every zip reader passes
// over it; an opening finds it again behind the last entry.
//
// Changes in place are undone, not half done: a journal (TZipJournal) keeps what the first change
// overwrites before it is made, and a failed write puts the archive back at once as it was when
// it was opened, byte for byte. For a file, the journal is a rollback record beside it
// (TZipRollbackRecord), so that a crash is undone too, the next time the archive is opened. The
// room in front of a large directory, which additions fill, is noted in the journal by where it
// lies when it holds only zeros (as this layer leaves it), and undoing clears it again; room that
// holds anything else (another writer's) is kept byte for byte, and a change that completes
// clears it.
//
// Reading verifies the CRC-32 and the size of every entry and raises EZipException on any
// mismatch. It inflates at most the declared size, and never past the entry's bound: 100 times its
// compressed size, at least 64 MiB (InflateBoundFor), far above what real data reach (a few KB of
// deflated zeros would otherwise ask for gigabytes); an entry that declares more is refused before
// anything is inflated. Opening refuses archives whose records share a name or whose entries
// overlap (one local entry read through many records would multiply its size). Stored (method 0)
// and deflated (method 8) entries read, also with data descriptors. Entries at offsets of 4 GiB or
// more are refused, and so are more than 65,535 entries, when writing; ZIP64 is read, and written
// only where an entry of another writer declares a size of 4 GiB or more, so that such an entry is
// kept as it was. Entry names are plain strings here: nothing in this layer turns one into a path
// on disk.
#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/Streams.h"
#include "platform/ZLib.h"
#include "platform/ZipRollback.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TZipMode { zmClosed, zmRead, zmReadWrite };

enum TZipCompression : uint16_t { zcStored = 0, zcDeflate = 8 };

// How hard a deflated entry is deflated: chosen by whoever writes the entry, for its content.
// - BySize: zlib's default level below 1 MiB, its fastest from there on (large entries are mostly
//   a model's definition text, which the default level takes five times as long over, for a
//   third fewer bytes).
// - StoredBlocks: zlib's level 0, for content that is compressed already (a PNG), which deflating
//   would search for matches that are not there only to give back as many bytes. The entry stays a
//   deflate entry (method 8) of stored blocks, as readers and the packages written before expect,
//   at the cost of a copy and five bytes per 64 KiB.
enum class TZipDeflateLevel : uint8_t { BySize, StoredBlocks };

// One central-directory record.
struct TZipHeader {
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0; // DOS time in the low word, DOS date in the high word
  uint32_t CRC32 = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint64_t LocalHeaderOffset = 0;
  std::string FileName;
  TBytes ExtraField;
  std::string FileComment;
};

// A change the archive cannot take without ZIP64 (more than 65,535 entries, or offsets and sizes of
// 4 GiB or more): EZipException 'Zip archive too large: ...'.
QV_DECLARE_EXCEPTION(EZipTooLarge, EZipException);

// A change refused because the archive file is no longer what the writer read: another program
// changed it since, and a change made against the old directory would drop what that one wrote.
class EZipArchiveChanged : public EFCreateError {
public:
  explicit EZipArchiveChanged(const std::string& archivePath)
      : EFCreateError("Cannot write archive \"" + archivePath + "\". Another program changed it since it was read")
  {
  }
};

// Tests make the archive layer's writes fail one after another: the hook runs before every write
// to an archive, a rollback record or a replacement file (bytes, size changes, flushes, renames,
// removals) and may raise, as a full disk would.
using TZipWriteHook = void (*)();
TZipWriteHook SetZipWriteHook(TZipWriteHook hook);
// Tests see which entries an archive writes: the hook runs with the name of every entry added,
// before its bytes are written.
using TZipAddHook = void (*)(std::string_view name);
TZipAddHook SetZipAddHook(TZipAddHook hook);
// Tests build what a power cut leaves: the hook runs after every flush the archive layer makes
// succeeded, saying what reached the disk whole (the archive's bytes and length, the rollback
// record's, or the names in the folder).
enum class TZipFlushed { Archive, Record, Folder };
using TZipFlushHook = void (*)(TZipFlushed flushed);
TZipFlushHook SetZipFlushHook(TZipFlushHook hook);

// A file that replaces `path` only once it is complete: it is written as a new file in the same
// folder, "<folder>/.<name>.tmp<pid>-<n>", flushed, given the old file's permissions and renamed
// over the target. Destroyed without Commit, it is removed and the target stays as it was. While
// it exists it is locked (flock), so that the temporary file of a write in progress, in this
// process or another, is told from one that a killed process left behind: making a replacement
// first removes those (RemoveStaleReplacementFiles), and applies a rollback record an interrupted
// change left beside the target, which must never be applied to the new file.
class TZipReplacementFile {
public:
  // Raises EFCreateError 'Cannot create file "<path>". <reason>', or EFOpenError
  // 'Cannot write archive "<path>". <reason>' when an interrupted change to the target cannot be
  // undone.
  explicit TZipReplacementFile(const std::string& path);
  ~TZipReplacementFile();
  TZipReplacementFile(const TZipReplacementFile&) = delete;
  TZipReplacementFile& operator=(const TZipReplacementFile&) = delete;

  TFileStream& Stream() { return *FStream; }
  // Flushes the file and renames it over the target. What may fail (the flush, the rename) comes
  // before the target changes; once it has, nothing raises: the target is the new file, and the
  // folder's flush of the new name (its path made with the replacement) takes no memory.
  void Commit();

private:
  std::string FPath;
  std::string FFolder; // the target's folder, flushed once the new name stands in it
  std::string FTemp;
  int FLock = -1; // the descriptor that holds the temporary file's lock
  std::unique_ptr<TFileStream> FStream;
};

// Removes the temporary files that replacements of `path` left behind: files named as
// TZipReplacementFile names them for exactly that target, which no live writer holds locked. The
// process a name's pid names may be another one now, so the lock decides, not the pid. A link, a
// folder or anything else that is not a plain file of such a name is left alone, and so is every
// other name. Failures are passed over: what cannot be removed now is tried again next time.
void RemoveStaleReplacementFiles(const std::string& path);

// Whether two paths name the same file, by the file itself rather than the text: "./a.zip", a
// symbolic link or a second hard link name the same file.
bool SameFile(const std::string& a, const std::string& b);

// The paths the removal of an empty archive at `path` looks at: the archive, its rollback record
// and its folder. Made when the archive is made, so that its removal, which a refused import runs
// on its way out (when memory may have run out), allocates nothing.
struct TEmptyArchivePaths {
  std::string Archive;
  std::string Record;
  std::string Folder;
};
TEmptyArchivePaths EmptyArchivePathsFor(const std::string& path);

// Removes the archive file at `paths.Archive` when it is still the empty archive (its end record
// alone) that was made with the state `made`: the same file, length and modification time (an
// undone change gives the time back), with no change to it under way or left to undo. True when it
// was removed; false, and the file stays, when it is anything else. It allocates nothing.
bool RemoveUnchangedEmptyArchive(const TEmptyArchivePaths& paths, const TFileState& made) noexcept;

// Opens an archive file for changing it in place. Raises EFOpenError
// 'Cannot write archive "<path>". <reason>' when the file or its file system is read-only.
std::unique_ptr<TFileStream> OpenArchiveForWriting(const std::string& path);

// The content of an entry, deflated as it is written, before the entry joins an archive
// (TZipFile::Add takes it): a writer of a large entry (a model's definition text) need not hold it
// whole, and from 1 MiB on the deflating runs on a thread of its own beside the writer. The
// content is deflated at the level Add gives a stream of its size, so the entry is the one Add
// would write. Write raises what the deflating raised.
class TZipDeflatedContent : public TStream {
public:
  TZipDeflatedContent();
  ~TZipDeflatedContent() override;

  // Write-only: Read raises EStreamError; Seek answers only the position (the bytes written).
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FSize); }

  // Deflates what is left and waits for the thread; raises what deflating raised. Writing after
  // it raises.
  void Finish();
  // Once finished: the deflated bytes, the CRC-32 and the size of the content.
  const TBytes& Deflated() const { return FDeflated.Bytes(); }
  uint32_t Crc32() const { return FCrc; }

private:
  struct TWorker;
  // Hands the full piece to the thread, which starts with the first one.
  void Dispatch();

  static constexpr size_t PieceSize = 1 << 20; // the size Add deflates at the fastest level from
  TBytes FPiece;                               // the bytes not handed over yet
  uint64_t FSize = 0;
  uint32_t FCrc = 0;
  TBytesStream FDeflated;
  std::unique_ptr<TWorker> FWorker;
  // Deflates the pieces in the writer's thread when no thread could be started for them.
  std::unique_ptr<TZCompressionStream> FHere;
  bool FFinished = false;
};

class TZipFile {
public:
  TZipFile();
  ~TZipFile();
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  // Opens the archive held by the stream (not owned), which must outlive the zip object or its
  // Close; so must the journal, when one is given (it only matters for writing). An empty stream
  // is an empty archive. Raises EZipException when the stream holds no valid zip archive.
  void Open(TStream& stream, TZipMode mode, TZipJournal* journal = nullptr);
  // Turns an archive opened for reading into one open for writing, through a stream holding the
  // same archive (the same file opened for writing, say); nothing is read again.
  void EnableWriting(TStream& stream, TZipJournal* journal);
  // With zmReadWrite and changes (or a new, empty archive): removes the deleted entries' bytes,
  // writes the central directory and end record at EndOfFileData, cuts the stream behind them and
  // commits the journal. A failure there restores the archive (through the journal) before it is
  // raised; the archive is closed either way. Closing a closed archive does nothing.
  void Close();
  // Closes as Close does, but keeps the directory as it now stands at the end of the stream, so
  // that Reopen can take the same archive up again without reading and indexing it anew (a
  // package takes its archive up once per operation, and a large directory costs more than a small
  // import). A failure to write the changes closes as Close does.
  void CloseKeepingDirectory();
  // Opens the archive held by the stream with the directory kept by CloseKeepingDirectory when the
  // stream still ends in exactly those directory bytes (read and compared, not parsed: a file
  // changed underneath is read anew); otherwise, and without a kept directory, as Open.
  void Reopen(TStream& stream, TZipMode mode, TZipJournal* journal = nullptr);

  TZipMode Mode() const { return FMode; }
  // Something was added or deleted since the archive was opened (or it is new and empty).
  bool Modified() const { return FChanged; }
  int FileCount() const { return static_cast<int>(FLive); }
  // Entry names in central-directory order.
  std::vector<std::string> FileNames() const;
  TZipHeader FileInfo(int index) const;
  // Valid until the directory changes (Add, Delete, Close).
  std::string_view FileName(int index) const;
  uint64_t LocalHeaderOffset(int index) const;
  // The entry of exactly that name (case-sensitive), or -1.
  int IndexOf(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) >= 0; }
  const std::string& Comment() const { return FComment; }

  // Writes the entry's uncompressed content to out at its position. Raises EZipException when the
  // name is missing ("File not found in zip archive: <name>") or the entry is damaged, and
  // EInflateBoundError 'Zip entry "<name>" refused - it inflates beyond <n> bytes, the most for its
  // <m> compressed bytes' when it declares more than its bound (nothing is inflated then). With a
  // budget (a whole input's, shared by the entries read from it), the content counts against it
  // as well, and is refused as it passes that bound.
  void Read(std::string_view name, TStream& out, TZipHeader& header, TInflateBudget* budget = nullptr);
  void Read(int index, TStream& out, TInflateBudget* budget = nullptr);
  TBytes ReadBytes(std::string_view name, TInflateBudget* budget = nullptr);
  // Raises what Read raises before it reads a byte: a missing name, an encrypted entry, a method
  // not read here, a declared size past the entry's bound or past what the budget has left.
  void CheckReadable(std::string_view name, TInflateBudget* budget = nullptr);
  // Whether the entry lies as its record says, read through as Read reads it (its size and
  // CRC-32), the bytes going nowhere: raises what Read raises for damage. An entry that Read refuses
  // for what it is, without reading a byte (encrypted, a method not read here, a declared size past
  // its bound), reads here as it reads there: it is checked only as far as that needs no reading,
  // its local header and its bytes where its record puts them.
  void Verify(int index);

  // Appends an entry holding the whole content of data (read from its start), deflated at the
  // level given for it. A name already in the archive raises EZipException 'Zip entry "<name>"
  // already exists': delete it first.
  void Add(TStream& data, const std::string& name, TZipCompression compression = zcDeflate,
           TZipDeflateLevel level = TZipDeflateLevel::BySize);
  void Add(const TBytes& data, const std::string& name, TZipCompression compression = zcDeflate,
           TZipDeflateLevel level = TZipDeflateLevel::BySize);
  // Appends a deflated entry holding the content (finished here when it is not yet).
  void Add(TZipDeflatedContent& content, const std::string& name);
  // Drops the entry of exactly that name from the directory; its bytes go when the archive is
  // closed, the entries behind them moving down. False when there is no such entry. A deletion that
  // finds no memory changes nothing (a savepoint can always undo one that was made).
  bool Delete(std::string_view name);

  // Where the open archive stands: taken before an operation that may fail halfway (a package
  // import writes several entries), so that its changes can be taken back while those made before
  // it in the same open stay. Worth nothing once the archive is closed.
  struct TSavepoint {
    uint64_t Generation = 0; // the directory as read or written, which the counts below refer to
    size_t Entries = 0;      // records, deleted ones included
    size_t Deletions = 0;    // deletions made since the directory was read or written
    uint64_t Changes = 0;    // additions and deletions, likewise
    bool Changed = false;
    uint64_t EndOfFileData = 0;
    uint64_t LastEnd = 0; // where the last entry's bytes end
  };
  TSavepoint Savepoint() const;
  // Undoes every addition and deletion made since the savepoint. Where the archive had not changed
  // before it, the archive is as it was opened again, byte for byte: the journal writes back what
  // the additions overwrote (a failure to write it back closes the archive, its journal left for
  // the next opening). Otherwise the entries added since leave the directory (their bytes go at the
  // close, as deleted entries' bytes do) and those deleted since come back. A savepoint taken
  // before a failed write put the archive back as it was opened counts from that point.
  void RollBackTo(const TSavepoint& point);

  // Writes the archive as it stands (additions in, deleted entries' bytes out) as a complete zip
  // archive into out, whose position becomes the copy's first byte. The archive is not changed.
  void SaveCopy(TStream& out);

  // The raw layout: the stream and where the file data end.
  TStream* Stream() const { return FStream; }
  uint64_t EndOfFileData() const { return FEndOfFileData; }
  void SetEndOfFileData(uint64_t value);

  // The largest offset or size a plain (non-ZIP64) archive can hold, and the most entries.
  static constexpr uint64_t MaxOffset = 0xFFFFFFFFu;
  static constexpr uint32_t MaxEntries = 0xFFFF;

private:
  // A directory record without allocations of its own: name, extra field and comment live in
  // FText. Deleted records stay (flagged) until the archive is closed, so that a package save,
  // which deletes and re-adds every entry, never moves the records about.
  struct TEntry {
    uint16_t MadeByVersion, RequiredVersion, Flag, CompressionMethod;
    uint32_t ModifiedDateTime, CRC32;
    uint64_t CompressedSize, UncompressedSize;
    uint16_t DiskNumberStart, InternalAttributes;
    uint32_t ExternalAttributes;
    uint64_t LocalHeaderOffset;
    uint64_t End; // where the entry's bytes end: the next entry's local header, or the end of the file data
    size_t NameAt, ExtraAt, CommentAt;
    uint16_t NameLen, ExtraLen, CommentLen;
    bool Deleted;
  };

  // Every access to the archive's stream goes through this, so that the write hook sees writes.
  // Positions count from Base, the archive's first byte in the stream.
  class TIO : public TStream {
  public:
    TStream* Target = nullptr;
    int64_t Base = 0;
    // While a journal holds writes back, a read where they go, the size and the end make them.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    TZipJournal* ActiveJournal() const;
    // The archive whose live bytes the journal must keep before a write reaches them (none for a
    // copy being written).
    TZipFile* Owner = nullptr;
  };

  // Appends an entry of `size` bytes: AWrite puts its data at the stream's position through FIO and
  // gives their CRC-32 and sizes.
  void AddEntry(const std::string& name, TZipCompression compression, uint64_t size,
                const std::function<void(uint32_t& crc, uint64_t& taken, uint64_t& written)>& AWrite);
  void ReadCentralDirectory();
  void IndexEntries();
  TBytes BuildDirectory(const std::vector<uint64_t>* offsets, uint64_t endOfFileData) const;
  // Appends the records of the live entries from FEntries[first] on, at their offsets (or those
  // given), and returns how many bytes they took.
  uint64_t AppendRecords(TBytes& out, size_t first, const std::vector<uint64_t>* offsets) const;
  void AppendEndRecord(TBytes& out, uint64_t cdSize, uint64_t endOfFileData) const;
  void WriteChanges();
  void Compact();
  // Where the entry's bytes end (its room may hold unused bytes behind them).
  uint64_t UsedEnd(const TEntry& entry);
  // Holes with at most this many live bytes behind them are always closed.
  static constexpr uint64_t CompactAlways = 1024 * 1024;
  void Protect(uint64_t from);
  // Additions alone since the directory was written, all of them in the room in front of it: the
  // new records can follow the old ones.
  bool AppendsRecords() const;
  // The first byte of the stream that writing the changes overwrites: the old end record when
  // records are appended, else the old directory.
  uint64_t FirstByteToChange() const { return AppendsRecords() ? FDirectoryStart + FBuiltRecordBytes : FDirectoryStart; }
  // Before a write of count bytes at the stream's position: a write reaching into the directory
  // while the journal keeps only its end (an addition larger than the room) has the journal keep
  // the bytes from there first.
  void KeepLiveBytes(uint64_t count);
  // Room left in front of a directory of that size when it is written anew.
  static uint64_t RoomFor(uint64_t directorySize);
  static constexpr uint64_t RoomFrom = 64 * 1024;
  // The CRC-32 of FDirectory, made when first asked for after the directory was read.
  uint32_t DirectoryCrc();
  void RestoreAfterFailure() noexcept;
  // The room in front of the directory (from EndOfFileData), for a journal about to begin.
  TZipRoom RoomInFront();
  // The directory was read or written: the changes counted from here on belong to it.
  void BeginGeneration();
  int Find(std::string_view name) const;
  size_t Internal(int index) const;
  void CheckIndex(int index) const;
  void CheckWritable() const;
  void Reset();
  std::string_view NameOf(const TEntry& e) const { return std::string_view(FText).substr(e.NameAt, e.NameLen); }
  TZipHeader HeaderOf(const TEntry& entry) const;
  uint64_t DataStart(const TEntry& entry);
  // The entry's own bound, drawing on the caller's budget when there is one.
  TInflateBudget EntryBudget(const TEntry& entry, TInflateBudget* shared) const;
  void CheckEntry(const TEntry& entry, const TInflateBudget& budget) const;
  // Read refuses the entry for what it is, before a byte of it is read (CheckEntry, with no budget
  // but its own): encrypted, compressed by a method not read here, or declaring more than its bound.
  static bool RefusedUnread(const TEntry& entry);
  void ReadEntry(const TEntry& entry, TStream& out, TInflateBudget* shared);

  // The name index: open addressing with linear probing, entry index + 1 per slot (0 is free).
  size_t Slot(std::string_view name) const { return SlotIn(name, FSlots.size() - 1); }
  // The slot a name hashes to in an index of AMask + 1 slots (a power of two).
  static size_t SlotIn(std::string_view name, size_t AMask) { return std::hash<std::string_view>()(name) & AMask; }
  void IndexInsert(uint32_t entry);
  void IndexErase(uint32_t entry);
  // Room in the directory's tables (and the index) for one more entry named ANameSize bytes, taken
  // before the entry's bytes are written, so that its place in the directory finds memory once they
  // are.
  void ReserveEntry(size_t ANameSize);
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  void GrowIndexForOneMore(uint32_t ANotIndexed);

  TStream* FStream = nullptr;
  TIO FIO;
  TZipMode FMode = zmClosed;
  TZipJournal* FJournal = nullptr;
  std::vector<TEntry> FEntries;     // directory order, deleted records included
  std::vector<uint32_t> FByOffset;  // every record, by local header offset
  std::vector<uint32_t> FSlots;     // the name index
  mutable std::vector<uint32_t> FLiveOrder; // public index to record, while records are deleted
  mutable bool FLiveOrderValid = false;
  std::string FText;                // the records' names, extra fields and comments
  size_t FLive = 0;
  size_t FDeleted = 0;
  uint64_t FFirstHole = UINT64_MAX; // the lowest offset of a deleted entry's bytes
  uint64_t FEndOfFileData = 0;
  uint64_t FOpenedEndOfFileData = 0;
  bool FChanged = false;
  std::string FComment;
  // The directory as it stands at FDirectoryStart in the stream (records, end records, comment),
  // as read or last written, and whether it outlives a close (CloseKeepingDirectory). The bytes
  // between EndOfFileData and FDirectoryStart are room that no entry holds.
  TBytes FDirectory;
  uint64_t FDirectoryStart = 0;
  bool FKept = false;
  // When FDirectory is plain (its records, then one end record and the comment, as written here
  // or read so): the records it holds (the first of FEntries, none deleted since) and their bytes,
  // so that a close after additions only appends theirs. Otherwise NotBuilt: a directory with
  // ZIP64 records is rewritten whole.
  static constexpr size_t NotBuilt = SIZE_MAX;
  size_t FBuiltRecords = NotBuilt;
  uint64_t FBuiltRecordBytes = 0;
  uint32_t FBuiltRecordCrc = 0;
  bool FBuiltRecordCrcKnown = false; // a directory read is not summed until a journal needs it
  // The CRC-32 of FDirectory, for a journal that keeps it; from a build it is combined from the
  // pieces' CRCs, so that an addition to a large directory costs the new records only.
  uint32_t FDirectoryCrc = 0;
  bool FDirectoryCrcKnown = false;
  // The room Reopen reads the end of the stream into, to compare it with a kept directory.
  TBytes FCompared;
  // The changes since the directory was last read or written, for savepoints: their count, the
  // records deleted (in order), and where that generation began.
  uint64_t FGeneration = 0;
  uint64_t FChanges = 0;
  std::vector<uint32_t> FDeletedSince;
  TSavepoint FGenerationStart;
  // What the room in front of the directory holds: read when a journal first needs to know, and
  // zeros once a close has written zeros there (new room, or room that held other bytes). A
  // journal notes room of zeros by where it lies, so that an addition there costs it nothing; it
  // keeps the bytes of any other room (another writer's).
  enum class TRoomContent : uint8_t { Unknown, Zeros, Other };
  TRoomContent FRoomContent = TRoomContent::Unknown;
};
