#include "lib/packages/Quelmar.Vaultrix.Archive.h"

#include "lib/packages/Quelmar.GZip.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <type_traits>

namespace {

bool GRollbackRecords = true;

// The private image a save to another place builds: it is written in place without a journal,
// since nobody sees it before it is complete (a failure discards it whole).
class TScratchArchiveReference : public TQuelmarArchiveReference {
public:
  TScratchArchiveReference(TQuelmarVaultrix* manager, std::string id, TStream& image)
      : TQuelmarArchiveReference(manager, std::move(id)), FImage(image)
  {
  }
  ~TScratchArchiveReference() override { ReleaseArchive(); }
  TStream* GetStream() override { return &FImage; }

protected:
  void OpenArchive() override
  {
    FImage.SetPosition(0);
    OpenZip(FImage, zmReadWrite);
  }

private:
  TStream& FImage;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TQuelmarArchiveReference

TQuelmarArchiveReference::TQuelmarArchiveReference(TQuelmarVaultrix* manager, std::string id)
    : FManager(manager), FId(std::move(id))
{
}

TQuelmarArchiveReference::~TQuelmarArchiveReference() { ReleaseArchive(); }

void TQuelmarArchiveReference::ReleaseArchive() noexcept
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FKeptArchive.reset();
  if (!FArchive)
    return;
  try {
    FArchive->Close();
  } catch (...) {
    // Nothing to report to during destruction; a failed close has put the archive back.
  }
  FArchive.reset();
  ReleaseArchiveStreams();
}

void TQuelmarArchiveReference::OpenZip(TStream& stream, TZipMode mode, TZipJournal* journal)
{
  if (!FArchive)
    FArchive = FKeptArchive ? std::move(FKeptArchive) : std::make_unique<TZipFile>();
  FKeptArchive.reset();
  FArchive->Reopen(stream, mode, journal);
}

template <typename Work> auto TQuelmarArchiveReference::Operate(Work&& work) -> decltype(work())
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  Open();
  struct TCloseAfterFailure {
    TQuelmarArchiveReference* reference;
    ~TCloseAfterFailure()
    {
      if (!reference)
        return;
      try {
        reference->Close();
      } catch (...) {
        // The first error is the one the caller needs to see.
      }
    }
  } closer{this};
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    closer.reference = nullptr;
    Close();
  } else {
    auto result = work();
    closer.reference = nullptr;
    Close();
    return result;
  }
}

bool TQuelmarArchiveReference::GetIsOpened()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FArchive && FArchive->Mode() != zmClosed;
}

void TQuelmarArchiveReference::Open()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  ++FOpenCount;
  if (FArchive && FArchive->Mode() != zmClosed)
    return; // an open archive is shared
  try {
    OpenArchive();
  } catch (...) {
    --FOpenCount;
    FArchive.reset();
    ReleaseArchiveStreams();
    throw;
  }
}

void TQuelmarArchiveReference::Close()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FOpenCount.load() <= 0 || --FOpenCount > 0)
    return;
  // The zip object and what it held go even when writing the changes fails.
  std::unique_ptr<TZipFile> zip = std::move(FArchive);
  struct TRelease {
    TQuelmarArchiveReference& reference;
    ~TRelease() { reference.ReleaseArchiveStreams(); }
  } release{*this};
  if (zip) {
    // A failure there frees the zip object with its directory: the next opening reads anew.
    zip->CloseKeepingDirectory();
    FKeptArchive = std::move(zip);
    DirectoryKept();
  }
}

bool TQuelmarArchiveReference::FileExists(const std::string& entryName)
{
  return Operate([&] { return FArchive->Contains(entryName); });
}

void TQuelmarArchiveReference::AddFromStream(TStream& stream, const std::string& entryName, TZipDeflateLevel level)
{
  Operate([&] {
    PrepareWrite();
    FArchive->Add(stream, entryName, zcDeflate, level);
  });
}

void TQuelmarArchiveReference::AddDeflated(TZipDeflatedContent& content, const std::string& entryName)
{
  Operate([&] {
    PrepareWrite();
    FArchive->Add(content, entryName);
  });
}

void TQuelmarArchiveReference::ReadToStream(const std::string& entryName, TStream* stream, TZipHeader& header,
                                            TInflateBudget* budget)
{
  if (!stream)
    return;
  header = TZipHeader();
  Operate([&] {
    FArchive->Read(entryName, *stream, header, budget);
    stream->SetPosition(0);
  });
}

void TQuelmarArchiveReference::ReadToStream(const std::string& entryName, TStream* stream, TInflateBudget* budget)
{
  TZipHeader header;
  ReadToStream(entryName, stream, header, budget);
}

uint64_t TQuelmarArchiveReference::CheckReadable(const std::string& entryName, TInflateBudget* budget)
{
  return Operate([&] {
    FArchive->CheckReadable(entryName, budget);
    return FArchive->FileInfo(FArchive->IndexOf(entryName)).UncompressedSize;
  });
}

void TQuelmarArchiveReference::DeleteFile(const std::string& entryName)
{
  Operate([&] {
    // A missing entry needs no writing, so a read-only archive answers it too.
    if (!FArchive->Contains(entryName))
      return;
    PrepareWrite();
    DeleteZipEntry(*FArchive, entryName);
  });
}

TZipFile::TSavepoint TQuelmarArchiveReference::Savepoint()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FArchive ? FArchive->Savepoint() : TZipFile::TSavepoint();
}

void TQuelmarArchiveReference::RollBackTo(const TZipFile::TSavepoint& point)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FArchive)
    FArchive->RollBackTo(point);
}

std::vector<std::string> TQuelmarArchiveReference::GetFileNames()
{
  return Operate([&] { return FArchive->FileNames(); });
}

std::vector<std::string> TQuelmarArchiveReference::GetFileNames(std::string_view APrefix)
{
  return Operate([&] {
    std::vector<std::string> names;
    for (int i = 0; i < FArchive->FileCount(); ++i)
      if (const std::string_view name = FArchive->FileName(i); name.starts_with(APrefix))
        names.emplace_back(name);
    return names;
  });
}

void TQuelmarArchiveReference::SaveGroups(IQuelmarArchivePackage* package)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (package)
    package->SaveGroupsToArchive(*this);
}

void TQuelmarArchiveReference::SaveGroupsInto(IQuelmarArchivePackage* package, TStream& image)
{
  if (!package)
    return;
  TScratchArchiveReference scratch(FManager, FId, image);
  TQuelmarArchiveSession session(scratch);
  package->SaveGroupsToArchive(scratch);
  session.Close();
}

void TQuelmarArchiveReference::SaveToFile(IQuelmarArchivePackage* package, const std::string&)
{
  SaveGroups(package);
}

void TQuelmarArchiveReference::SaveToStream(IQuelmarArchivePackage* package, TStream&)
{
  SaveGroups(package);
}

void TQuelmarArchiveReference::IncRef() { ++FRefCount; }

void TQuelmarArchiveReference::DecRef()
{
  if (--FRefCount > 0)
    return;
  if (TQuelmarArchiveReferences* registry = FRegistry) {
    // The registry frees this object: keep the id in a local, moved rather than copied (closing
    // may come when memory is not there).
    const std::string id = std::move(FId);
    registry->CloseArchive(id);
  }
}

void TQuelmarArchiveReference::CloseArchive()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FArchive)
    FArchive->Close();
  if (FOpenCount.load() > 0)
    --FOpenCount;
}

// ---------------------------------------------------------------------------------------------
// TQuelmarArchiveSession

TQuelmarArchiveSession::TQuelmarArchiveSession(TQuelmarArchiveReference& archive) : FArchive(&archive)
{
  archive.Lock();
  try {
    archive.Open();
  } catch (...) {
    archive.Unlock();
    throw;
  }
  FBegan = archive.Savepoint();
}

TQuelmarArchiveSession::~TQuelmarArchiveSession()
{
  if (!FArchive)
    return;
  try {
    FArchive->RollBackTo(FBegan);
    FArchive->Close();
  } catch (...) {
    // An error is on its way already; a failed close has put the archive back.
  }
  FArchive->Unlock();
}

void TQuelmarArchiveSession::Close()
{
  TQuelmarArchiveReference* archive = std::exchange(FArchive, nullptr);
  if (!archive)
    return;
  struct TUnlock {
    TQuelmarArchiveReference& archive;
    ~TUnlock() { archive.Unlock(); }
  } unlock{*archive};
  archive->Close();
}

// ---------------------------------------------------------------------------------------------
// TQuelmarFileArchiveReference

TQuelmarFileArchiveReference::TQuelmarFileArchiveReference(TQuelmarVaultrix* manager, std::string fileName)
    : TQuelmarArchiveReference(manager, std::move(fileName))
{
  // Opening a package clears what saves to its file that were killed midway left beside it (tens
  // of megabytes each), once, as the package takes its file: each operation on the archive opens
  // it again, and listing the folder each time would cost more than the operation.
  RemoveStaleReplacementFiles(Id());
}

TQuelmarFileArchiveReference::~TQuelmarFileArchiveReference() { ReleaseArchive(); }

bool TQuelmarFileArchiveReference::SetRollbackRecords(bool enabled) { return std::exchange(GRollbackRecords, enabled); }

std::unique_ptr<TFileStream> TQuelmarFileArchiveReference::CreateFileStream()
{
  // A change a crash interrupted is undone before anything reads the archive; a record that does
  // not fit the file is set aside, and the user is told.
  std::string notice;
  TZipRollbackRecord::Recover(Id(), &notice);
  if (!notice.empty())
    FRecoveryNotice = std::move(notice);
  struct stat st {};
  if (::stat(Id().c_str(), &st) != 0 && errno == ENOENT) {
    // A new archive is an empty zip from the start, never a half-written file. What its removal
    // needs is made first: a refused import takes the file away again when memory has run out.
    FCreatedPaths = EmptyArchivePathsFor(Id());
    TZipReplacementFile created(Id());
    TZipFile empty;
    empty.Open(created.Stream(), zmReadWrite);
    empty.Close();
    created.Commit();
    FCreated = FileStateOf(Id(), FCreatedState);
  }
  return std::make_unique<TFileStream>(Id(), fmOpenRead | fmShareDenyNone);
}

void TQuelmarFileArchiveReference::RemoveIfNewAndEmpty()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FCreated || OpenCount() > 0)
    return;
  // A file changed since never matches its state as made again: it stays.
  if (!RemoveUnchangedEmptyArchive(FCreatedPaths, FCreatedState))
    return;
  FCreated = false;
  FKeptArchive.reset();
  // The package's view is the empty archive; the next one this reference makes is that view too.
  FKnownStateSet = false;
}

void TQuelmarFileArchiveReference::OpenArchive()
{
  FRecord.reset();
  FWriting = false;
  FStream = CreateFileStream();
  FReadStateKnown = FileStateOf(FStream->Handle(), FReadState);
  if (FKeptArchive && !(FReadStateKnown && FReadState == FKeptState))
    FKeptArchive.reset();
  if (FGuardView && !FKnownStateSet) {
    FKnownState = FReadState;
    FKnownStateSet = FReadStateKnown;
  } else if (FGuardView && !(FReadStateKnown && FReadState == FKnownState)) {
    FChangedElsewhere = true;
  }
  // A writer changes the archive in place: a directory read while it writes may be half old and
  // half new, and one undoing a change after its crash cuts the file under the read. Nothing is
  // damaged then, and the package opens once that change is complete.
  auto refuseWhileChanging = [this] {
    TFileState now;
    if (TZipRollbackRecord::ChangeInProgress(Id()) ||
        (FReadStateKnown && !(FileStateOf(FStream->Handle(), now) && now == FReadState)))
      throw EFOpenError("Cannot open archive \"" + Id() + "\". Another change to it is in progress");
  };
  try {
    OpenZip(*FStream, zmRead);
  } catch (const EZipException& e) {
    refuseWhileChanging();
    // A file that does not open says so at every opening of the records set aside beside it, with
    // what to do, and of a record this opening could not read; one this opening set aside is among
    // the former.
    const std::vector<std::string> setAside = TZipRollbackRecord::SetAsideRecords(Id());
    std::string notice = std::exchange(FRecoveryNotice, std::string());
    if (std::any_of(setAside.begin(), setAside.end(),
                    [&](const std::string& record) { return notice.find("\"" + record + "\"") != std::string::npos; }))
      notice.clear();
    // The zip layer reads a stream and names no file: the refusal names the one opened.
    std::string message = "\"" + Id() + "\": " + e.Message();
    for (const std::string& said : {notice, TZipRollbackRecord::SetAsideNotice(Id(), setAside)})
      if (!said.empty())
        message += "\r\n" + said;
    if (dynamic_cast<const EZipTooLarge*>(&e))
      throw EZipTooLarge(message);
    throw EZipException(message);
  } catch (const EReadError&) {
    refuseWhileChanging();
    throw;
  }
}

void TQuelmarFileArchiveReference::PrepareWrite()
{
  if (!FArchive || FArchive->Mode() != zmRead)
    return;
  if (FChangedElsewhere)
    throw EZipArchiveChanged(Id());
  std::unique_ptr<TFileStream> writer = OpenArchiveForWriting(Id());
  std::unique_ptr<TZipRollbackRecord> record;
  if (GRollbackRecords)
    record = FReadStateKnown ? std::make_unique<TZipRollbackRecord>(*writer, FReadState)
                             : std::make_unique<TZipRollbackRecord>(*writer);
  FArchive->EnableWriting(*writer, record.get());
  FRecord = std::move(record);
  FStream = std::move(writer);
  FWriting = true;
}

void TQuelmarFileArchiveReference::GuardPackageView()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FGuardView = true;
  FKnownStateSet = false;
  FChangedElsewhere = false;
}

void TQuelmarFileArchiveReference::DirectoryKept()
{
  if (!FStream || !FileStateOf(FStream->Handle(), FKeptState))
    FKeptArchive.reset();
}

void TQuelmarFileArchiveReference::ReleaseArchiveStreams()
{
  // A change this reference made (or undid) leaves the file as its own; one refused because the
  // file had changed leaves the last state known, so that the next opening finds the change.
  if (FWriting && (!FRecord || FRecord->Began()) && FStream) {
    TFileState state;
    if (FileStateOf(FStream->Handle(), state)) {
      FKnownState = state;
      FKnownStateSet = true;
    }
  }
  FWriting = false;
  FRecord.reset();
  FStream.reset();
}

void TQuelmarFileArchiveReference::SaveToFile(IQuelmarArchivePackage* package, const std::string& path)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQuelmarArchiveSession session(*this);
  if (SameFile(path, Id())) {
    // The file already holds the archive: the groups are saved into it, in place.
    SaveGroups(package);
    session.Close();
    return;
  }
  TZipReplacementFile target(path);
  FArchive->SaveCopy(target.Stream());
  SaveGroupsInto(package, target.Stream());
  // The archive, only read, is closed before the target is replaced: once it is, the save is done
  // and nothing raises.
  session.Close();
  target.Commit();
}

void TQuelmarFileArchiveReference::SaveToStream(IQuelmarArchivePackage* package, TStream& stream)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQuelmarArchiveSession session(*this);
  TMemoryStream image;
  FArchive->SaveCopy(image);
  SaveGroupsInto(package, image);
  stream.CopyFrom(image, 0);
  session.Close();
}

// ---------------------------------------------------------------------------------------------
// TQuelmarInMemoryArchiveReference

TQuelmarInMemoryArchiveReference::TQuelmarInMemoryArchiveReference(TQuelmarVaultrix* manager, std::string id)
    : TQuelmarArchiveReference(manager, std::move(id))
{
}

TQuelmarInMemoryArchiveReference::~TQuelmarInMemoryArchiveReference() { ReleaseArchive(); }

void TQuelmarInMemoryArchiveReference::OpenArchive()
{
  if (!FStream)
    FStream = std::make_unique<TMemoryStream>();
  FStream->SetPosition(0);
  OpenZip(*FStream, zmReadWrite, &FJournal);
}

void TQuelmarInMemoryArchiveReference::ReleaseArchiveStreams()
{
  if (FStream)
    FStream->SetPosition(0);
}

void TQuelmarInMemoryArchiveReference::ApplyStream(TStream* stream)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!stream)
    return;
  if (!FStream)
    FStream = std::make_unique<TMemoryStream>();
  // Replace the image: a shorter new one must not keep the old one's tail.
  FStream->Clear();
  const int64_t count = stream->Size() - stream->Position();
  if (count > 0)
    FStream->CopyFrom(*stream, count);
  FStream->SetPosition(0);
}

void TQuelmarInMemoryArchiveReference::SaveToFile(IQuelmarArchivePackage* package, const std::string& path)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!package && !FStream)
    return; // no image yet: nothing to write
  TQuelmarArchiveSession session(*this);
  SaveGroups(package);
  TZipReplacementFile target(path);
  FArchive->SaveCopy(target.Stream());
  // The image holds the groups before the target is replaced: once it is, the save is done and
  // nothing raises.
  session.Close();
  target.Commit();
}

void TQuelmarInMemoryArchiveReference::SaveToStream(IQuelmarArchivePackage* package, TStream& stream)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!package && !FStream)
    return;
  TQuelmarArchiveSession session(*this);
  SaveGroups(package);
  FArchive->SaveCopy(stream);
  session.Close();
}

// ---------------------------------------------------------------------------------------------
// TQuelmarArchiveReferences

TQuelmarArchiveReferences::TQuelmarArchiveReferences(TQuelmarVaultrix* manager) : FManager(manager) {}

TQuelmarArchiveReferences::~TQuelmarArchiveReferences() { ClearArchives(); }

std::vector<std::pair<std::string, std::unique_ptr<TQuelmarArchiveReference>>>::iterator
TQuelmarArchiveReferences::Find(const std::string& id)
{
  return std::find_if(FItems.begin(), FItems.end(), [&](const auto& item) { return item.first == id; });
}

template <typename Make>
TQuelmarArchiveReference* TQuelmarArchiveReferences::Acquire(const std::string& id, Make&& make)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = Find(id);
  if (it != FItems.end()) {
    it->second->IncRef();
    return it->second.get();
  }
  std::unique_ptr<TQuelmarArchiveReference> reference = make();
  reference->FRegistry = this;
  reference->IncRef();
  FItems.emplace_back(id, std::move(reference));
  return FItems.back().second.get();
}

bool TQuelmarArchiveReferences::ArchiveExists(const std::string& id)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return Find(id) != FItems.end();
}

TQuelmarArchiveReference* TQuelmarArchiveReferences::GetArchive(const std::string& id)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = Find(id);
  return it == FItems.end() ? nullptr : it->second.get();
}

TQuelmarArchiveReference* TQuelmarArchiveReferences::CreateArchiveByFilename(const std::string& fileName)
{
  return Acquire(fileName, [&] { return std::make_unique<TQuelmarFileArchiveReference>(FManager, fileName); });
}

TQuelmarArchiveReference* TQuelmarArchiveReferences::CreateArchiveInMemory(const std::string& id)
{
  return Acquire(id, [&] { return std::make_unique<TQuelmarInMemoryArchiveReference>(FManager, id); });
}

TQuelmarArchiveReference* TQuelmarArchiveReferences::CreateArchiveByStream(const std::string& id, TStream* stream)
{
  return Acquire(id, [&] {
    auto reference = std::make_unique<TQuelmarInMemoryArchiveReference>(FManager, id);
    reference->ApplyStream(stream);
    return reference;
  });
}

void TQuelmarArchiveReferences::CloseArchive(const std::string& id)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = Find(id);
  if (it == FItems.end())
    return;
  std::unique_ptr<TQuelmarArchiveReference> reference = std::move(it->second);
  FItems.erase(it);
  reference.reset();
}

void TQuelmarArchiveReferences::ClearArchives()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  while (!FItems.empty()) {
    std::unique_ptr<TQuelmarArchiveReference> reference = std::move(FItems.front().second);
    FItems.erase(FItems.begin());
    reference.reset();
  }
}

int TQuelmarArchiveReferences::Count()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int>(FItems.size());
}
