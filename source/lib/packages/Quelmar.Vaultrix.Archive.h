#pragma once
// Archive references: counted, lockable handles on one zip archive kept in a file or in memory, and
// the registry that hands them out by archive id so that packages naming the same archive share one.
//
// Each operation takes the reference's re-entrant lock, opens the archive, works and closes it
// again; the archive is closed and the lock released when the work raises, before the error
// propagates. A closed archive keeps its parsed directory: the next opening compares the bytes at
// the archive's end with it and takes it up again when they are the same, so that one import into
// a large package does not read and index the whole directory again. Opens nest: while one is open (a whole package load, save, import or clear holds it
// through a TQuelmarArchiveSession), further operations share its directory, and only the last
// Close writes the archive back, and only when something changed. Reading never writes: a file is
// opened for reading and for writing only at its first change.
//
// Changes are all or nothing per outermost open. A file's first change writes a rollback record
// beside it (TZipRollbackRecord) before the file is touched; the record goes once the new directory
// is on disk, and a record left by a crash is applied when the file is opened next. A failed write
// puts the archive back at once, as it was when the outermost open began, before the error
// propagates. Saving to another file builds the copy in a new file beside the target and renames
// it into place: the source is only read.
//
// Other programs may change the same file. A change is made only against the file as it was read:
// once it holds the rollback record's lock, a file changed since is refused (EZipArchiveChanged)
// before a byte is written. A package's view of the file (what it loaded) is guarded the same way
// across operations: once another program changed the file, every change is refused until the
// package is loaded anew. An opening that finds the directory half written while another change
// runs says that the change is in progress ('Cannot open archive "<path>". Another change to it
// is in progress').
#include "platform/IOUtils.h"
#include "platform/Streams.h"
#include "platform/Zip.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TQuelmarVaultrix;
class TQuelmarArchiveReference;
class TQuelmarArchiveReferences;

// The package side of a save: a package writes every group it holds into the archive, in
// collection order, before the archive is copied. The package class implements it.
class IQuelmarArchivePackage {
public:
  virtual void SaveGroupsToArchive(TQuelmarArchiveReference& archive) = 0;

protected:
  ~IQuelmarArchivePackage() = default;
};

class TQuelmarArchiveReference {
public:
  TQuelmarArchiveReference(TQuelmarVaultrix* manager, std::string id);
  virtual ~TQuelmarArchiveReference();
  TQuelmarArchiveReference(const TQuelmarArchiveReference&) = delete;
  TQuelmarArchiveReference& operator=(const TQuelmarArchiveReference&) = delete;

  TQuelmarVaultrix* Manager() const { return FManager; }
  // The file name of a file reference, the package description of a memory reference.
  const std::string& Id() const { return FId; }
  int RefCount() const { return FRefCount.load(); }
  // The Open calls not yet matched by Close.
  int OpenCount() const { return FOpenCount.load(); }
  // The zip object while the archive is open, otherwise none.
  TZipFile* Archive() const { return FArchive.get(); }
  TStream* Stream() { return GetStream(); }
  bool IsOpened() { return GetIsOpened(); }
  std::vector<std::string> FileNames() { return GetFileNames(); }

  virtual TStream* GetStream() = 0;
  // Under the lock only: a zip object exists and is open.
  virtual bool GetIsOpened();
  // The first Open opens the archive; the others share it. Raises the file's or the zip layer's
  // error (the count is then unchanged).
  virtual void Open();
  // The last Close writes the changes, if there are any, and closes the archive. A failure there
  // leaves the archive as it was when it was opened, and is raised.
  virtual void Close();
  // A package reads the archive into memory (anew): from here on what it holds is what the file
  // held, and a file another program changes afterwards has the reference refuse every change
  // (EZipArchiveChanged), since one written from the package's old view could drop what the other
  // program wrote, until a package reads the archive anew. Without a package reading it, each
  // operation takes the file up as it now stands. Nothing for an archive in memory.
  virtual void GuardPackageView() {}
  // Once: what opening the archive's file said of a rollback record beside it that it did not
  // apply, since the record was not made for the file as it lies (TZipRollbackRecord::Recover);
  // empty when there was none. An opening that then fails says it in its error instead.
  virtual std::string TakeRecoveryNotice() { return std::string(); }
  // Once no operation holds the archive: removes the file this reference created as an empty
  // archive (where there was none) when it is still that, unchanged since; nothing otherwise. A
  // refused import into a path where no package was leaves no file there.
  virtual void RemoveIfNewAndEmpty() {}

  // True when the directory holds an entry of exactly that name (case-sensitive).
  virtual bool FileExists(const std::string& entryName);
  // Adds a deflated entry holding the stream's whole content, deflated at the level given for it
  // (stored blocks for content compressed already, such as a PNG). A name already in the archive
  // is refused (EZipException 'Zip entry "<name>" already exists'): callers delete it first.
  virtual void AddFromStream(TStream& stream, const std::string& entryName,
                             TZipDeflateLevel level = TZipDeflateLevel::BySize);
  // The same for content deflated as it was written (finished here when it is not yet).
  void AddDeflated(TZipDeflatedContent& content, const std::string& entryName);
  // Nothing without a stream. Otherwise copies the entry's content into the stream from its
  // position and rewinds it to 0; the header receives the entry's directory record. A missing entry
  // raises the zip layer's not-found error; a damaged one raises EZipException. The content is
  // bounded as the zip layer bounds every entry, and counts against the budget when one is given
  // (a package's, for all it reads from its archive): past either bound it is refused
  // (EInflateBoundError).
  virtual void ReadToStream(const std::string& entryName, TStream* stream, TZipHeader& header,
                            TInflateBudget* budget = nullptr);
  void ReadToStream(const std::string& entryName, TStream* stream, TInflateBudget* budget = nullptr);
  // The size the entry declares, once the zip layer found that it may be read within its bound
  // and the budget (raising what ReadToStream would raise before reading a byte).
  uint64_t CheckReadable(const std::string& entryName, TInflateBudget* budget = nullptr);
  // Deletes the entry in place; a missing entry leaves the archive unchanged.
  virtual void DeleteFile(const std::string& entryName);
  // While the archive is open: where it stands, and the undoing of every change made since (see
  // TZipFile::RollBackTo). A closed archive has no changes to undo.
  TZipFile::TSavepoint Savepoint();
  void RollBackTo(const TZipFile::TSavepoint& point);
  // Saves the package's groups (when a package is given) into the archive and writes the archive
  // to the path. Into the archive's own file (under any spelling) the groups are saved in place;
  // any other path gets a copy with the groups saved into it, written as a new file that replaces
  // the old one only once complete, and the archive itself is only read.
  virtual void SaveToFile(IQuelmarArchivePackage* package, const std::string& path);
  // The same, copying the archive into the stream from the stream's position.
  virtual void SaveToStream(IQuelmarArchivePackage* package, TStream& stream);

  void IncRef();
  // At zero or below asks the registry that made the reference to close it, which frees it: the
  // caller must not touch the reference afterwards.
  void DecRef();
  // Under the lock only: closes the zip object without freeing it and lowers the open count.
  void CloseArchive();
  // The entry names in central-directory order.
  std::vector<std::string> GetFileNames();
  // Those that begin with the prefix (exact text), in the same order.
  std::vector<std::string> GetFileNames(std::string_view APrefix);

  // The reference's own re-entrant lock, for callers that bracket several operations.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }

protected:
  // Runs one operation: lock, Open, the work, Close; Close also runs when the work raises.
  template <typename Work> auto Operate(Work&& work) -> decltype(work());
  // Opens the zip object on the archive (the first Open).
  virtual void OpenArchive() = 0;
  // Makes the open archive writable, before its first change.
  virtual void PrepareWrite() {}
  // Drops what the open archive held (the file, the journal), after the zip object is closed.
  virtual void ReleaseArchiveStreams() {}
  // The zip object was closed and keeps its directory: a file notes what its file looks like now.
  virtual void DirectoryKept() {}
  // Step one of a save, under the lock: the package's groups into this archive.
  void SaveGroups(IQuelmarArchivePackage* package);
  // Saves the package's groups into the archive image held by the stream (from its start), which
  // is then complete; the image is private to the caller, so nothing needs undoing.
  void SaveGroupsInto(IQuelmarArchivePackage* package, TStream& image);
  // Closes and frees the zip object; derived destructors call it while their stream still lives.
  void ReleaseArchive() noexcept;
  // Opens the zip object on the stream (the first Open), with the directory the last Close kept
  // when the stream still ends in it.
  void OpenZip(TStream& stream, TZipMode mode, TZipJournal* journal = nullptr);

  std::recursive_mutex FLock;
  std::unique_ptr<TZipFile> FArchive;
  // The closed zip object of the last operation, keeping its directory for the next one.
  std::unique_ptr<TZipFile> FKeptArchive;

private:
  friend class TQuelmarArchiveReferences;
  TQuelmarVaultrix* FManager;
  TQuelmarArchiveReferences* FRegistry = nullptr; // set by the registry that owns the reference
  std::string FId;
  std::atomic<int> FRefCount{0};
  std::atomic<int> FOpenCount{0};
};

// Holds an archive reference open, under its lock, for a whole package operation: the operations
// inside share one open archive, and its changes are written once, at the end. Close writes them
// and raises when that fails (the archive is then as it was). Destroyed without Close (the
// operation failed), the session takes back every change made since it began and closes: an
// operation is all or nothing, and one that fails inside another leaves what the outer one did
// before it. The outermost session of a failed operation leaves the file byte for byte as it was.
class TQuelmarArchiveSession {
public:
  explicit TQuelmarArchiveSession(TQuelmarArchiveReference& archive);
  ~TQuelmarArchiveSession();
  TQuelmarArchiveSession(const TQuelmarArchiveSession&) = delete;
  TQuelmarArchiveSession& operator=(const TQuelmarArchiveSession&) = delete;
  void Close();

private:
  TQuelmarArchiveReference* FArchive;
  TZipFile::TSavepoint FBegan;
};

class TQuelmarFileArchiveReference : public TQuelmarArchiveReference {
public:
  TQuelmarFileArchiveReference(TQuelmarVaultrix* manager, std::string fileName);
  ~TQuelmarFileArchiveReference() override;

  // The archive file while it is open, otherwise none.
  TStream* GetStream() override { return FStream.get(); }
  void SaveToFile(IQuelmarArchivePackage* package, const std::string& path) override;
  void SaveToStream(IQuelmarArchivePackage* package, TStream& stream) override;
  void GuardPackageView() override;
  std::string TakeRecoveryNotice() override { return std::exchange(FRecoveryNotice, std::string()); }
  void RemoveIfNewAndEmpty() override;

  // Rollback records are on by default; measurements of what they cost switch them off. Returns
  // the previous setting.
  static bool SetRollbackRecords(bool enabled);

protected:
  // The archive file opened for reading. A rollback record left beside it is applied first; a
  // missing file is created as an empty archive.
  std::unique_ptr<TFileStream> CreateFileStream();
  void OpenArchive() override;
  void PrepareWrite() override;
  void ReleaseArchiveStreams() override;
  void DirectoryKept() override;

private:
  std::unique_ptr<TFileStream> FStream;
  std::unique_ptr<TZipRollbackRecord> FRecord;
  // What the file looked like when its directory was kept: a file whose size, times or identity
  // changed since is read anew, whatever its end holds.
  TFileState FKeptState;
  // What the file looked like when the open archive was read: its changes are made against that.
  TFileState FReadState;
  bool FReadStateKnown = false;
  // While a package's view is guarded: the file as this reference last left it, as the package
  // read it or as this reference's last change wrote it (reading leaves it as it was). A file
  // found otherwise was changed by another program since.
  bool FGuardView = false;
  TFileState FKnownState;
  bool FKnownStateSet = false;
  bool FChangedElsewhere = false;
  bool FWriting = false; // the open archive was made writable
  std::string FRecoveryNotice;
  // The empty archive this reference created where there was no file, as it left it, and the
  // paths its removal looks at (made before the file, so that the removal allocates nothing).
  bool FCreated = false;
  TFileState FCreatedState;
  TEmptyArchivePaths FCreatedPaths;
};

class TQuelmarInMemoryArchiveReference : public TQuelmarArchiveReference {
public:
  TQuelmarInMemoryArchiveReference(TQuelmarVaultrix* manager, std::string id);
  ~TQuelmarInMemoryArchiveReference() override;

  // The whole zip image, kept for the reference's life (none before the first operation).
  TStream* GetStream() override { return FStream.get(); }
  void SaveToFile(IQuelmarArchivePackage* package, const std::string& path) override;
  void SaveToStream(IQuelmarArchivePackage* package, TStream& stream) override;
  // Replaces the image by the stream's bytes from its position (nothing without a stream).
  void ApplyStream(TStream* stream);

protected:
  void OpenArchive() override;
  void ReleaseArchiveStreams() override;

private:
  std::unique_ptr<TMemoryStream> FStream;
  TZipMemoryJournal FJournal;
};

// The registry of archive references by archive id (exact text). It owns its references: removing
// one frees it. Every operation holds the registry's own lock.
class TQuelmarArchiveReferences {
public:
  explicit TQuelmarArchiveReferences(TQuelmarVaultrix* manager);
  ~TQuelmarArchiveReferences();
  TQuelmarArchiveReferences(const TQuelmarArchiveReferences&) = delete;
  TQuelmarArchiveReferences& operator=(const TQuelmarArchiveReferences&) = delete;

  TQuelmarVaultrix* Manager() const { return FManager; }
  bool ArchiveExists(const std::string& id);
  // The registered reference or none; the count is not changed.
  TQuelmarArchiveReference* GetArchive(const std::string& id);
  // The reference registered under the id with its count raised, or a new one with count 1.
  TQuelmarArchiveReference* CreateArchiveByFilename(const std::string& fileName);
  TQuelmarArchiveReference* CreateArchiveInMemory(const std::string& id);
  // A new memory reference is filled from the stream; an existing one keeps its content.
  TQuelmarArchiveReference* CreateArchiveByStream(const std::string& id, TStream* stream);
  // Removes and frees the reference registered under the id, if any.
  void CloseArchive(const std::string& id);
  void ClearArchives();
  int Count();

private:
  template <typename Make> TQuelmarArchiveReference* Acquire(const std::string& id, Make&& make);
  std::vector<std::pair<std::string, std::unique_ptr<TQuelmarArchiveReference>>>::iterator Find(const std::string& id);

  TQuelmarVaultrix* FManager;
  std::recursive_mutex FLock;
  std::vector<std::pair<std::string, std::unique_ptr<TQuelmarArchiveReference>>> FItems; // in registration order
};
