#include "platform/IOUtils.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

std::string FolderText(const QString& AFolder)
{
  std::string text = AFolder.toStdString();
  if (text.empty() || text.back() != '/')
    text += '/';
  return text;
}

std::string WritableFolder(QStandardPaths::StandardLocation ALocation)
{
  return FolderText(QStandardPaths::writableLocation(ALocation));
}

} // namespace

std::string UserDataFolder() { return WritableFolder(QStandardPaths::GenericDataLocation); }

std::string SharedDataFolder()
{
  const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    if (folder != user)
      return FolderText(folder);
  return FolderText(QString());
}

std::string DocumentsFolder() { return WritableFolder(QStandardPaths::DocumentsLocation); }

std::string PublicShareFolder() { return WritableFolder(QStandardPaths::PublicShareLocation); }

std::string ProgramFolder()
{
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return FolderText(ec ? QString() : QString::fromStdString(exe.parent_path().string()));
}

bool NamesNoFile(std::string_view APath)
{
  return APath.empty() || APath.find('\0') != std::string_view::npos;
}

bool IsRegularFile(const std::string& APath)
{
  struct stat st {};
  return !NamesNoFile(APath) && ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Why a file of that mode is not opened; empty for a regular file.
const char* NotRegularReason(mode_t AMode)
{
  if (S_ISREG(AMode))
    return "";
  if (S_ISFIFO(AMode))
    return "Not a regular file (a named pipe)";
  if (S_ISSOCK(AMode))
    return "Not a regular file (a socket)";
  if (S_ISCHR(AMode) || S_ISBLK(AMode))
    return "Not a regular file (a device)";
  if (S_ISDIR(AMode))
    return "Not a regular file (a folder)";
  return "Not a regular file";
}

// Why APath cannot be opened as a regular file (the system's reason, or its kind); empty for a
// regular file.
std::string NoRegularFileReason(const std::string& APath)
{
  struct stat st {};
  if (NamesNoFile(APath) || ::stat(APath.c_str(), &st) != 0)
    return SysErrorMessage(NamesNoFile(APath) ? ENOENT : errno);
  return NotRegularReason(st.st_mode);
}

// The handle of a regular file opened for AAccess, or -1 with the reason.
int TryOpenRegularFile(const std::string& APath, int AAccess, std::string& AReason)
{
  AReason = NoRegularFileReason(APath);
  if (!AReason.empty())
    return -1;
  struct stat st {};
  // Not waiting: should the name have become a pipe since, the open must not block on it.
  const int fd = ::open(APath.c_str(), AAccess | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    AReason = SysErrorMessage(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    AReason = S_ISREG(st.st_mode) ? SysErrorMessage(errno) : NotRegularReason(st.st_mode);
    ::close(fd);
    return -1;
  }
  // Reads and writes of a regular file never wait anyway; the flag is cleared all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

std::string NotRegularFileReason(const std::string& APath)
{
  struct stat st {};
  if (NamesNoFile(APath) || ::stat(APath.c_str(), &st) != 0)
    return {};
  return NotRegularReason(st.st_mode);
}

void RefuseIfNotRegularFile(const std::string& APath)
{
  if (const std::string reason = NotRegularFileReason(APath); !reason.empty())
    throw EFOpenError("Cannot open file \"" + APath + "\". " + reason);
}

void RequireRegularFile(const std::string& APath)
{
  if (const std::string reason = NoRegularFileReason(APath); !reason.empty())
    throw EFOpenError("Cannot open file \"" + APath + "\". " + reason);
}

int OpenRegularFile(const std::string& APath, int AAccess)
{
  std::string reason;
  const int fd = TryOpenRegularFile(APath, AAccess, reason);
  if (fd < 0)
    throw EFOpenError("Cannot open file \"" + APath + "\". " + reason);
  return fd;
}

bool ReadRegularFile(const std::string& APath, TMemoryStream& AOut)
{
  return ReadRegularFile(APath, AOut, UINT64_MAX, {});
}

bool ReadRegularFile(const std::string& APath, TMemoryStream& AOut, uint64_t AMaxBytes,
                     const std::function<void(uint64_t ASize)>& ARefuse)
{
  std::string reason;
  const int fd = TryOpenRegularFile(APath, O_RDONLY, reason);
  if (fd < 0)
    return false;
  struct TCloser {
    int Handle;
    ~TCloser() { ::close(Handle); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return false;
  const auto refuse = [&](uint64_t ASize) {
    if (ARefuse)
      ARefuse(ASize);
    throw EReadError("Stream read error");
  };
  // Measured on the open file, before anything is allocated or read.
  if (static_cast<uint64_t>(st.st_size) > AMaxBytes)
    refuse(static_cast<uint64_t>(st.st_size));
  // Straight into the stream's memory; the file may still grow or shrink while it is read.
  AOut.Clear();
  AOut.SetSize(st.st_size);
  int64_t done = 0;
  for (;;) {
    if (done == AOut.Size()) {
      // Full: one byte more tells the end from a file that grew, before the memory grows (by half
      // again, which for a file of a gigabyte would be half a gigabyte for nothing) and without
      // reading past the bound.
      char probe;
      ssize_t n;
      do
        n = ::read(fd, &probe, 1);
      while (n < 0 && errno == EINTR);
      if (n < 0)
        throw EReadError("Stream read error");
      if (n == 0)
        break;
      if (static_cast<uint64_t>(done) >= AMaxBytes)
        refuse(static_cast<uint64_t>(done) + 1);
      const uint64_t grown = static_cast<uint64_t>(done) + static_cast<uint64_t>(std::max<int64_t>(65536, done / 2));
      AOut.SetSize(static_cast<int64_t>(std::min(grown, AMaxBytes)));
      AOut.Memory()[done++] = static_cast<uint8_t>(probe);
      continue;
    }
    const ssize_t n = ::read(fd, AOut.Memory() + done, static_cast<size_t>(std::min<int64_t>(AOut.Size() - done, 1 << 30)));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EReadError("Stream read error");
    if (n == 0)
      break;
    done += n;
  }
  AOut.SetSize(done);
  AOut.SetPosition(0);
  return true;
}

namespace {

// A folder's entries by their names in ASCII lower case, each standing for the first in byte order
// of the names that fold to it.
using TFolderListing = std::unordered_map<std::string, std::string>;

std::atomic<uint64_t> FolderListings{0};

} // namespace

// The listings of the folders looked at in a scope, by the folder's path as the lookup built it.
struct TFolderListingScope::TListings {
  std::unordered_map<std::string, TFolderListing> Folders;
};

namespace {

// The listings of the outermost scope living on this thread (held by that scope).
thread_local TFolderListingScope::TListings* ScopeListings = nullptr;

TFolderListing ListFolder(const std::filesystem::path& AFolder)
{
  FolderListings.fetch_add(1, std::memory_order_relaxed);
  TFolderListing listing;
  TFolderEntries entries(AFolder.string());
  while (const char* entry = entries.Next()) {
    std::string name = entry;
    auto [found, added] = listing.try_emplace(LowerCase(name), name);
    if (!added && name < found->second)
      found->second = std::move(name);
  }
  return listing;
}

// The entry of AFolder whose name is AName's ignoring ASCII letter case, first in byte order; empty
// when there is none. Listed once per scope.
std::string EntryIgnoringCase(const std::filesystem::path& AFolder, const std::string& AName)
{
  const std::string key = LowerCase(AName);
  const auto lookUp = [&](const TFolderListing& AListing) {
    const auto found = AListing.find(key);
    return found == AListing.end() ? std::string() : found->second;
  };
  if (!ScopeListings)
    return lookUp(ListFolder(AFolder));
  auto found = ScopeListings->Folders.find(AFolder.string());
  if (found == ScopeListings->Folders.end())
    found = ScopeListings->Folders.emplace(AFolder.string(), ListFolder(AFolder)).first;
  return lookUp(found->second);
}

} // namespace

TFolderListingScope::TFolderListingScope()
{
  if (!ScopeListings) {
    FListings = std::make_unique<TListings>();
    ScopeListings = FListings.get();
  }
}

TFolderListingScope::~TFolderListingScope()
{
  if (FListings)
    ScopeListings = nullptr;
}

uint64_t FolderListingCount()
{
  return FolderListings.load(std::memory_order_relaxed);
}

std::string FindPathIgnoringCase(const std::string& APath)
{
  namespace fs = std::filesystem;
  if (NamesNoFile(APath))
    return {};
  const fs::path path(APath);
  fs::path current = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    fs::path exact = current / part;
    std::error_code ec;
    if (part == "." || part == ".." || fs::exists(exact, ec)) {
      current = std::move(exact);
      continue;
    }
    const std::string found = EntryIgnoringCase(current.empty() ? fs::path(".") : current, part.string());
    if (found.empty())
      return {};
    current /= found;
  }
  return current.string();
}

std::string ResolveRegularFile(const std::string& APath)
{
  if (IsRegularFile(APath))
    return APath;
  std::string found = FindPathIgnoringCase(APath);
  return !found.empty() && IsRegularFile(found) ? found : std::string();
}

bool ProbeFileCreation(const std::string& AFile)
{
  const int fd = ::open(AFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  ::unlink(AFile.c_str());
  ::close(fd);
  return true;
}

namespace {

void StateFromStat(const struct stat& st, TFileState& AState)
{
  AState.Device = static_cast<uint64_t>(st.st_dev);
  AState.Inode = static_cast<uint64_t>(st.st_ino);
  AState.Size = static_cast<uint64_t>(st.st_size);
  AState.Modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  AState.Changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

bool FileStateOf(const std::string& APath, TFileState& AState)
{
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0)
    return false;
  StateFromStat(st, AState);
  return true;
}

bool FileStateOf(int AHandle, TFileState& AState)
{
  struct stat st {};
  if (::fstat(AHandle, &st) != 0)
    return false;
  StateFromStat(st, AState);
  return true;
}

TFolderEntries::TFolderEntries(const std::string& AFolder)
{
  // An empty path names no folder (not the working one).
  FFolder = AFolder.empty() ? nullptr : ::opendir(AFolder.c_str());
  if (!FFolder && !AFolder.empty() && errno == ENOMEM)
    throw std::bad_alloc();
}

TFolderEntries::~TFolderEntries()
{
  if (FFolder)
    ::closedir(static_cast<DIR*>(FFolder));
}

const char* TFolderEntries::Next()
{
  if (!FFolder)
    return nullptr;
  for (;;) {
    const dirent* entry = ::readdir(static_cast<DIR*>(FFolder));
    FEntry = entry;
    if (!entry)
      return nullptr;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      return entry->d_name;
  }
}

bool TFolderEntries::IsRegularFile() const
{
  const auto* entry = static_cast<const dirent*>(FEntry);
  if (!entry)
    return false;
  if (entry->d_type != DT_UNKNOWN)
    return entry->d_type == DT_REG;
  // A file system that does not say: asked of the entry itself, not of what a link names.
  struct stat st {};
  return ::fstatat(::dirfd(static_cast<DIR*>(FFolder)), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

