#pragma once
// Archive references: counted, lockable handles on one zip archive kept in a file or in memory, and
// the registry that hands them out by archive id so that packages naming the same archive share one.
//
// A reference keeps no archive open between operations. Each operation takes the reference's
// re-entrant lock, opens the zip, works, and closes it again (closing writes the central directory
// back, also after reading); the zip and the file are closed and the lock released when the work
// raises, before the error propagates.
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
  int OpenCount() const { return FOpenCount.load(); }
  // The zip object while an operation runs, otherwise none.
  TZipFile* Archive() const { return FArchive.get(); }
  TStream* Stream() { return GetStream(); }
  bool IsOpened() { return GetIsOpened(); }
  std::vector<std::string> FileNames() { return GetFileNames(); }

  virtual TStream* GetStream() = 0;
  // Under the lock only: a zip object exists and is open.
  virtual bool GetIsOpened();
  virtual void Open();
  virtual void Close();

  // True when the directory holds an entry of exactly that name (case-sensitive).
  virtual bool FileExists(const std::string& entryName);
  // Adds a deflated entry holding the stream's whole content. An entry of the same name is not
  // replaced: callers delete it first.
  virtual void AddFromStream(TStream& stream, const std::string& entryName);
  // Nothing without a stream. Otherwise copies the entry's content into the stream from its
  // position and rewinds it to 0; the header receives the entry's directory record. A missing entry
  // raises the zip layer's not-found error; a damaged one raises EZipException.
  virtual void ReadToStream(const std::string& entryName, TStream* stream, TZipHeader& header);
  void ReadToStream(const std::string& entryName, TStream* stream);
  // Deletes the entry in place; a missing entry leaves the archive unchanged.
  virtual void DeleteFile(const std::string& entryName);
  // Saves the package's groups into the archive (when a package is given), then copies the archive
  // to the path unless the path already names the archive's own file. The copy goes to a new file
  // in the target folder that then replaces the old one, so a failed copy never loses it.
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

  // The reference's own re-entrant lock, for callers that bracket several operations.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }

protected:
  // Runs one operation: lock, Open, the work, Close; Close also runs when Open or the work raise.
  template <typename Work> auto Operate(Work&& work) -> decltype(work());
  // Step one of a save, under the lock.
  void SaveGroups(IQuelmarArchivePackage* package);
  // Closes and frees the zip object; derived destructors call it while their stream still lives.
  void ReleaseArchive() noexcept;

  std::recursive_mutex FLock;
  std::unique_ptr<TZipFile> FArchive;

private:
  friend class TQuelmarArchiveReferences;
  TQuelmarVaultrix* FManager;
  TQuelmarArchiveReferences* FRegistry = nullptr; // set by the registry that owns the reference
  std::string FId;
  std::atomic<int> FRefCount{0};
  std::atomic<int> FOpenCount{0};
};

class TQuelmarFileArchiveReference : public TQuelmarArchiveReference {
public:
  TQuelmarFileArchiveReference(TQuelmarVaultrix* manager, std::string fileName);
  ~TQuelmarFileArchiveReference() override;

  // The archive file while an operation runs, otherwise none.
  TStream* GetStream() override { return FStream.get(); }
  void Open() override;
  void Close() override;
  void SaveToFile(IQuelmarArchivePackage* package, const std::string& path) override;
  void SaveToStream(IQuelmarArchivePackage* package, TStream& stream) override;

protected:
  // Opens the archive file for reading and writing, creating it when it does not exist.
  std::unique_ptr<TFileStream> CreateFileStream();

private:
  std::unique_ptr<TFileStream> FStream;
};

class TQuelmarInMemoryArchiveReference : public TQuelmarArchiveReference {
public:
  TQuelmarInMemoryArchiveReference(TQuelmarVaultrix* manager, std::string id);
  ~TQuelmarInMemoryArchiveReference() override;

  // The whole zip image, kept for the reference's life (none before the first operation).
  TStream* GetStream() override { return FStream.get(); }
  void Open() override;
  void Close() override;
  void SaveToFile(IQuelmarArchivePackage* package, const std::string& path) override;
  void SaveToStream(IQuelmarArchivePackage* package, TStream& stream) override;
  // Replaces the image by the stream's bytes from its position (nothing without a stream).
  void ApplyStream(TStream* stream);

private:
  std::unique_ptr<TMemoryStream> FStream;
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
