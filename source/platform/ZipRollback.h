#pragma once
// Undoing a change the zip layer makes to an archive in place (Zip.h): the journal the archive
// calls before it writes, kept in memory for an archive in memory, and for a file the rollback
// record beside it, which undoes a crash or a power cut at the next opening. The record's format
// and the rule for applying it are stated above its code, in ZipRollback.cpp.
#include "platform/IOUtils.h"
#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

// Bytes a caller holds in memory that are the archive's from some offset to its end (the zip
// object's directory), with their CRC-32.
struct TZipHeldTail {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  uint32_t Crc = 0;
};

// Room in front of the bytes a journal keeps, which the change may fill: the archive's bytes from
// From up to To, which no entry holds. With Zeros they are all zeros.
struct TZipRoom {
  uint64_t From = 0;
  uint64_t To = 0;
  bool Zeros = true;
};

// What undoes a change made in place. The archive calls Lock and then Begin before the first byte
// changes, and Extend before bytes below the kept range change; Restore puts everything back;
// Commit makes the changed archive durable and forgets what was kept.
class TZipJournal {
public:
  virtual ~TZipJournal() = default;
  // Takes the archive for a change, before Begin: the archive must still be what the zip object
  // read, whose last bytes are `directory` (its directory and end records, from `directoryStart`
  // to the archive's end). A journal that other writers heed (a file's rollback record) locks them
  // out first, so that nothing else changes the archive until this change is complete, and raises
  // EZipArchiveChanged when the archive changed since it was read. Nothing here: an archive in
  // memory has no other writer.
  virtual void Lock(TStream& /*archive*/, uint64_t /*directoryStart*/, const TBytes& /*directory*/) {}
  // Keeps the archive's length and its bytes from `from` to its end. With `held` (those bytes,
  // when they are all of them) they are taken from memory instead of being read from the archive,
  // so that keeping a large directory costs one write of it. With `room` (in front of `from`),
  // Restore puts the room back as well: room of zeros is cleared again, which costs the journal a
  // note of where it lies however large it is; other room has its bytes kept.
  virtual void Begin(TStream& archive, uint64_t from, const TZipHeldTail* held = nullptr,
                     const TZipRoom* room = nullptr) = 0;
  // Keeps the bytes from `from` up to the kept range as well.
  virtual void Extend(TStream& archive, uint64_t from) = 0;
  // While the journal is active, before each write of the change: `count` bytes at `at`; and before
  // the archive is cut to `size`. A journal that tells its archive from other files by what the
  // change wrote (a rollback record) notes them; nothing here. Such a journal may take the bytes
  // (true) and write them itself once their notes are on the disk: the archive's writer then goes
  // on as if they were written, and reads only through Settle where they go.
  virtual bool Writing(TStream& /*archive*/, uint64_t /*at*/, const void* /*data*/, size_t /*count*/) { return false; }
  virtual void Truncating(TStream& /*archive*/, uint64_t /*size*/) {}
  // Whether bytes taken by Writing and not yet written go anywhere from `from` up to `to`.
  virtual bool Holds(uint64_t /*from*/, uint64_t /*to*/) const { return false; }
  // Writes the bytes taken, their notes first.
  virtual void Settle() {}
  // Writes the kept bytes back and cuts the archive to its old length; the journal is then idle.
  virtual void Restore(TStream& archive) = 0;
  // The change is complete: the archive's bytes are made durable, then the kept bytes are dropped.
  virtual void Commit(TStream& archive) = 0;

  bool Active() const { return FActive; }
  uint64_t KeptFrom() const { return FKeptFrom; }

protected:
  bool FActive = false;
  uint64_t FKeptFrom = 0;
  uint64_t FOldLength = 0;
};

// Keeps the undo in memory: a failed write is undone, a crash takes the archive with it anyway.
// For archives held in memory.
class TZipMemoryJournal : public TZipJournal {
public:
  void Begin(TStream& archive, uint64_t from, const TZipHeldTail* held = nullptr,
             const TZipRoom* room = nullptr) override;
  void Extend(TStream& archive, uint64_t from) override;
  void Restore(TStream& archive) override;
  void Commit(TStream& archive) override;

private:
  TBytes FKept; // the archive's old bytes from FKeptFrom to FOldLength
  TZipRoom FRoom; // From == To: none
  TBytes FRoomBytes; // the room's old bytes, unless it was zeros
};

// The rollback record of an archive file: a small file beside it, "<folder>/.<name>.rollback",
// holding the archive's old length and the old bytes a change overwrites (normally the old
// central directory; more only when entries behind a deleted one move down), and where the room
// of zeros the change may fill lies, which applying it clears again. It is written and
// flushed before the archive changes, removed once the changed archive is flushed, and applied
// when the archive is opened with one present. Every part carries a CRC-32, and every flushed
// write of parts ends in a sample: the CRC-32 of the archive's bytes below the lowest one the
// change may write (at most 32 KiB from the start and 32 KiB in front of it), which the change
// leaves as they are. Every write the change makes to the archive is noted in the record before
// it is made (where, how long, the CRC-32 of each 4 KiB page of its bytes and, in the page across
// the old end or a cut's, of its bytes up to there; where a cut ends the file), and the notes are flushed before the writes are made: the record takes the writes and
// makes them a few MB at a time, behind one flush of their notes. So after a crash or a power cut
// whatever reached the archive is noted. A record cut short applies the parts that were flushed,
// which cover all the archive had changed, and only to the file the change was writing: below the
// lowest byte its sample matches, and from there to the file's end every byte is the old one or
// one the change wrote (each page of a write holds its new bytes or the old ones, but where two
// writes of the change meet), zeros past the old length; past a cut, a page may hold zeros. Any other file in its place (another copy
// of the package, a later version of it, one copied into the same inode) is never rolled back. It
// never writes below that byte nor makes the archive longer than the length the change found,
// and it gives the archive its old modification time back, as an undo after a failed write does.
// Applying a record marks it first, so an application cut short is finished at the next opening.
// While
// it exists the record is locked: a second writer is refused (EFCreateError 'Cannot write archive
// "<path>". Another change to it is in progress'), and an opening elsewhere leaves it alone; the
// lock dies with its process, so a crashed change is undone at the next opening.
//
// A change is made only against the archive as it was read: once the record is locked (Lock), the
// archive must have the size, times and identity it had when it was read, and end in the
// directory and end records read; otherwise another program changed it meanwhile, and the change
// is refused (EZipArchiveChanged) before anything is written.
class TZipRollbackRecord : public TZipJournal {
public:
  // The archive, open for writing; it must outlive the record. Its size and times as the caller
  // read it are `asRead`; without, they are taken now (for a caller that reads the archive after
  // making the record).
  explicit TZipRollbackRecord(TFileStream& archive);
  TZipRollbackRecord(TFileStream& archive, const TFileState& asRead);
  ~TZipRollbackRecord() override;

  // Takes the record's lock (refused as in Begin), then checks the archive against what was read:
  // for the record's first change its size, times and identity, for every change its end. A
  // refusal gives the lock up again and leaves no record.
  void Lock(TStream& archive, uint64_t directoryStart, const TBytes& directory) override;
  void Begin(TStream& archive, uint64_t from, const TZipHeldTail* held = nullptr,
             const TZipRoom* room = nullptr) override;
  void Extend(TStream& archive, uint64_t from) override;
  bool Writing(TStream& archive, uint64_t at, const void* data, size_t count) override;
  void Truncating(TStream& archive, uint64_t size) override;
  bool Holds(uint64_t from, uint64_t to) const override;
  void Settle() override;
  void Restore(TStream& archive) override;
  void Commit(TStream& archive) override;

  static std::string PathFor(const std::string& archivePath);
  // Whether a change to the archive runs now, in this process or another: its record is locked.
  static bool ChangeInProgress(const std::string& archivePath);
  // A change began through this record (its times are then this writer's own).
  bool Began() const { return FBegan; }
  // Applies and removes a record left beside the archive by an interrupted change. True when one
  // was applied. A record without an archive goes; so does one cut short before anything changed,
  // once every entry of the archive reads back whole (TZipFile::Verify: one the zip layer does not
  // read, encrypted, compressed otherwise or declaring more than its bound, as far as it can be
  // checked unread); beside one that does not, it may be a damaged record that only it could
  // repair, and is set aside. An allocation that fails meanwhile raises
  // std::bad_alloc, the record left as it is. A locked one (a change running now) is left alone. A record
  // not made for the archive as it lies (another file copied or written into its place, a record
  // damaged, made by hand or of an earlier format) is never applied: it is moved to
  // "<archive>.rollback-set-aside" (then "-2", "-3"..., never over an earlier one), the archive is
  // left as it is, and `notice` (and the log) gets 'Package "<archive>" is opened as it is: the
  // rollback record an interrupted change left beside it does not match this file, so it was not
  // applied and is kept as "<set-aside path>".' A record that cannot be read stays where it is, and
  // the same sentence says so at every opening: '... left beside it cannot be read (<reason>), so it
  // was not applied and is kept as "<record path>".' Raises EFOpenError 'Cannot write archive
  // "<path>". <reason>' when the archive needs its old bytes back but cannot be written.
  static bool Recover(const std::string& archivePath, std::string* notice = nullptr);
  // The records set aside beside the archive ("<archive>.rollback-set-aside", "-2", "-3"...), in
  // that order.
  static std::vector<std::string> SetAsideRecords(const std::string& archivePath);
  // What an archive that does not open says of the records set aside beside it, at every opening
  // (empty without any): 'Package "<archive>" does not open. The rollback record an interrupted
  // change to it left is kept beside it as "<record>", not applied since it does not match this
  // file: put a copy of the package in its place, and delete the record once the package is the
  // file wanted.' (several: 'The rollback records ... are kept beside it as "<a>" and "<b>", not
  // applied since they do not match this file: ... delete the records ...').
  static std::string SetAsideNotice(const std::string& archivePath, const std::vector<std::string>& records);

private:
  // Creates the record, exclusively, and locks it; refuses when another change holds it.
  void TakeLock();
  // Appends a part holding the archive's bytes from `from` to `to`; `more` (complete items) goes
  // with its end in the same write. With `before` (the header), the record's first write: the
  // header, the part and `more` in one call.
  void AppendPart(TStream& archive, uint64_t from, uint64_t to, const TZipHeldTail* held = nullptr,
                  const TBytes* more = nullptr, const TBytes* before = nullptr);
  // Appends an item (its CRC-32 follows): on a failure the record is cut back to the item's start.
  void AppendItem(TBytes& item);
  // Appends the sample that ends a write of parts: the lowest byte they and all before cover, and
  // the CRC-32 of the archive's bytes below it, which the change leaves as they are.
  void AppendSample(TStream& archive, uint64_t below);
  static void PutSample(TBytes& out, TStream& archive, uint64_t below);
  // Notes the writes taken (and `extra`, a write made straight from its caller's buffer, and
  // `cut`, a cut after them), flushes the notes, then makes the writes.
  struct TDirectWrite {
    uint64_t At;
    const void* Data;
    size_t Count;
  };
  void WriteTaken(const TDirectWrite* extra, const TBytes* cut);
  // Flushes the record, and its name in the folder the first time.
  void Flush();
  void Remove();

  TFileStream& FArchive;
  // The change's writes taken and not yet made, in their order: where each goes and where its
  // bytes lie in FTakenBytes. Contiguous writes are one, and a write inside one taken is made in
  // its bytes; a few MB go to the disk behind one flush of their notes.
  struct TTakenWrite {
    uint64_t At;
    size_t From;
    size_t Count;
  };
  std::vector<TTakenWrite> FTaken;
  TBytes FTakenBytes;
  std::vector<uint64_t> FCuts; // the lengths the change cut the archive to, each once
  std::string FPath;
  // The record's folder, named once it is made: its removal and the flushes after it take no memory.
  std::string FFolder;
  int FHandle = -1;
  uint64_t FWritten = 0; // bytes of the record written so far
  uint64_t FBelow = 0;   // the lowest byte the record covers: the change writes nothing below it
  TFileState FAsRead;
  timespec FOldTime{}; // the archive's modification time when the change began
  bool FCheckState = false; // until the first change has checked the archive's size and times
  bool FBegan = false;
  bool FUndoing = false; // Restore's writes are not noted
  bool FTouched = false;  // a write or cut of the change may have reached the archive
  bool FNamed = true;     // the record's name in its folder is on the disk
};
