#include "lib/packages/Quelmar.Vaultrix.Archive.h"

#include "lib/packages/Quelmar.GZip.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether two paths name the same file, by the file itself rather than by the text: another
// spelling ("./a.zip", a link, a second hard link) names the same file.
bool SameFile(const std::string& a, const std::string& b)
{
  if (a == b)
    return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the whole source to path without ever losing the file there: the bytes go to a new file
// in the same folder, which replaces the old one by a rename only once it is complete.
void ReplaceFileFrom(const std::string& path, TStream& source)
{
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string stem = ".";
  stem += target.filename().string();
  stem += ".tmp";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (folder / (stem + std::to_string(::getpid()) + "-" + std::to_string(attempt))).string();
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    throw EFCreateError("Cannot create file \"" + path + "\". " + SysErrorMessage(errno));
  ::close(fd);
  try {
    {
      TFileStream out(temp, fmOpenReadWrite);
      out.CopyFrom(source, 0);
      out.Flush();
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
      throw EFCreateError("Cannot create file \"" + path + "\". " + SysErrorMessage(errno));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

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
  if (!FArchive)
    return;
  try {
    FArchive->Close();
  } catch (...) {
    // Nothing to report to during destruction; the zip object goes anyway.
  }
  FArchive.reset();
}

template <typename Work> auto TQuelmarArchiveReference::Operate(Work&& work) -> decltype(work())
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto closeAfterFailure = [this] {
    try {
      Close();
    } catch (...) {
      // The first error is the one the caller needs to see.
    }
  };
  if constexpr (std::is_void_v<decltype(work())>) {
    try {
      Open();
      work();
    } catch (...) {
      closeAfterFailure();
      throw;
    }
    Close();
  } else {
    try {
      Open();
      auto result = work();
      Close();
      return result;
    } catch (...) {
      // Close releases everything even when it raises itself, so a second Close is harmless.
      closeAfterFailure();
      throw;
    }
  }
}

bool TQuelmarArchiveReference::GetIsOpened()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FArchive && FArchive->Mode() != zmClosed;
}

void TQuelmarArchiveReference::Open() { ++FOpenCount; }

void TQuelmarArchiveReference::Close()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The zip object is freed and the count lowered even when writing the directory fails.
  struct Lower {
    std::atomic<int>& count;
    ~Lower() { --count; }
  } lower{FOpenCount};
  std::unique_ptr<TZipFile> zip = std::move(FArchive);
  if (zip)
    zip->Close();
}

bool TQuelmarArchiveReference::FileExists(const std::string& entryName)
{
  return Operate([&] { return FArchive->IndexOf(entryName) >= 0; });
}

void TQuelmarArchiveReference::AddFromStream(TStream& stream, const std::string& entryName)
{
  Operate([&] { FArchive->Add(stream, entryName, zcDeflate); });
}

void TQuelmarArchiveReference::ReadToStream(const std::string& entryName, TStream* stream, TZipHeader& header)
{
  if (!stream)
    return;
  header = TZipHeader();
  Operate([&] {
    FArchive->Read(entryName, *stream, header);
    stream->SetPosition(0);
  });
}

void TQuelmarArchiveReference::ReadToStream(const std::string& entryName, TStream* stream)
{
  TZipHeader header;
  ReadToStream(entryName, stream, header);
}

void TQuelmarArchiveReference::DeleteFile(const std::string& entryName)
{
  Operate([&] { DeleteZipEntry(*FArchive, entryName); });
}

std::vector<std::string> TQuelmarArchiveReference::GetFileNames()
{
  return Operate([&] { return FArchive->FileNames(); });
}

void TQuelmarArchiveReference::SaveGroups(IQuelmarArchivePackage* package)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (package)
    package->SaveGroupsToArchive(*this);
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
    // The registry frees this object: keep the id in a local.
    const std::string id = FId;
    registry->CloseArchive(id);
  }
}

void TQuelmarArchiveReference::CloseArchive()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FArchive)
    FArchive->Close();
  --FOpenCount;
}

// ---------------------------------------------------------------------------------------------
// TQuelmarFileArchiveReference

TQuelmarFileArchiveReference::TQuelmarFileArchiveReference(TQuelmarVaultrix* manager, std::string fileName)
    : TQuelmarArchiveReference(manager, std::move(fileName))
{
}

TQuelmarFileArchiveReference::~TQuelmarFileArchiveReference() { ReleaseArchive(); }

std::unique_ptr<TFileStream> TQuelmarFileArchiveReference::CreateFileStream()
{
  if (std::filesystem::exists(Id()))
    return std::make_unique<TFileStream>(Id(), fmOpenReadWrite | fmShareDenyNone);
  return std::make_unique<TFileStream>(Id(), fmCreate | fmShareDenyNone);
}

void TQuelmarFileArchiveReference::Open()
{
  TQuelmarArchiveReference::Open();
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FArchive && FArchive->Mode() != zmClosed)
    return;
  if (!FStream)
    FStream = CreateFileStream();
  if (!FArchive)
    FArchive = std::make_unique<TZipFile>();
  FArchive->Open(*FStream, zmReadWrite);
}

void TQuelmarFileArchiveReference::Close()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  try {
    TQuelmarArchiveReference::Close();
  } catch (...) {
    FStream.reset();
    throw;
  }
  FStream.reset();
}

void TQuelmarFileArchiveReference::SaveToFile(IQuelmarArchivePackage* package, const std::string& path)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQuelmarArchiveReference::SaveToFile(package, path);
  if (SameFile(path, Id()))
    return; // the file already holds the archive
  std::unique_ptr<TFileStream> archive = CreateFileStream();
  ReplaceFileFrom(path, *archive);
}

void TQuelmarFileArchiveReference::SaveToStream(IQuelmarArchivePackage* package, TStream& stream)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQuelmarArchiveReference::SaveToStream(package, stream);
  std::unique_ptr<TFileStream> archive = CreateFileStream();
  stream.CopyFrom(*archive, 0);
}

// ---------------------------------------------------------------------------------------------
// TQuelmarInMemoryArchiveReference

TQuelmarInMemoryArchiveReference::TQuelmarInMemoryArchiveReference(TQuelmarVaultrix* manager, std::string id)
    : TQuelmarArchiveReference(manager, std::move(id))
{
}

TQuelmarInMemoryArchiveReference::~TQuelmarInMemoryArchiveReference() { ReleaseArchive(); }

void TQuelmarInMemoryArchiveReference::Open()
{
  TQuelmarArchiveReference::Open();
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FArchive && FArchive->Mode() != zmClosed)
    return;
  if (!FStream)
    FStream = std::make_unique<TMemoryStream>();
  if (!FArchive)
    FArchive = std::make_unique<TZipFile>();
  FArchive->Open(*FStream, zmReadWrite);
}

void TQuelmarInMemoryArchiveReference::Close()
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  struct Rewind {
    TMemoryStream* stream;
    ~Rewind()
    {
      if (stream)
        stream->SetPosition(0);
    }
  } rewind{FStream.get()};
  TQuelmarArchiveReference::Close();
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
  TQuelmarArchiveReference::SaveToFile(package, path);
  if (!FStream)
    return;
  struct Rewind {
    TMemoryStream& stream;
    ~Rewind() { stream.SetPosition(0); }
  } rewind{*FStream};
  ReplaceFileFrom(path, *FStream);
}

void TQuelmarInMemoryArchiveReference::SaveToStream(IQuelmarArchivePackage* package, TStream& stream)
{
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQuelmarArchiveReference::SaveToStream(package, stream);
  if (!FStream)
    return;
  struct Rewind {
    TMemoryStream& stream;
    ~Rewind() { stream.SetPosition(0); }
  } rewind{*FStream};
  stream.CopyFrom(*FStream, 0);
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
