#include "platform/TemporaryFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/Exceptions.h"

namespace {

constexpr size_t RandomPart = 6; // the characters mkdtemp puts in place of "XXXXXX"

bool IsFolderName(std::string_view name, std::string_view prefix)
{
  return name.size() == prefix.size() + RandomPart && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Opens the folder, never through a link; -1 when that fails.
int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Whether the path still names the folder open as fd.
bool NamesFolder(const std::string& path, int fd)
{
  struct stat byName {}, byHandle {};
  return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byHandle) == 0 && byName.st_dev == byHandle.st_dev &&
         byName.st_ino == byHandle.st_ino;
}

// Removes the folders of this prefix that killed jobs left: the user's own, which no job holds
// locked. Failures are passed over; what stays is tried again by the next job.
void RemoveStaleFolders(const std::string& base, std::string_view prefix)
{
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!IsFolderName(it->path().filename().string(), prefix) ||
        it->symlink_status(kind).type() != std::filesystem::file_type::directory)
      continue;
    const std::string path = it->path().string();
    const int fd = OpenFolder(path);
    if (fd < 0)
      continue;
    struct stat st {};
    // Removed while locked, so that a job that took the name meanwhile keeps its own folder.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFolder(path, fd)) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

} // namespace

TTemporaryFolder::~TTemporaryFolder()
{
  if (FPath.empty())
    return;
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
  if (FLock >= 0)
    ::close(FLock);
}

const std::string& TTemporaryFolder::Path()
{
  if (!FPath.empty())
    return FPath;
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty())
    base = "/tmp";
  if (base.back() != '/')
    base += '/';
  if (!FPrefix.empty())
    RemoveStaleFolders(base, FPrefix);
  for (int attempt = 0;; ++attempt) {
    std::string name = base + FPrefix + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
      throw EInOutError("cannot create temporary folder " + name + ": " + std::strerror(errno));
    // Locked from now on. A job starting elsewhere may have taken the new, still unlocked folder
    // for a stale one (it holds it, or removed it): another name serves. A file system without
    // locks leaves the folder unlocked, and a job there cannot lock it either.
    const int fd = OpenFolder(name);
    if (fd < 0 && errno != ENOENT) {
      const int error = errno;
      ::rmdir(name.c_str());
      throw EInOutError("cannot create temporary folder " + name + ": " + std::strerror(error));
    }
    const bool taken = fd < 0 || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !NamesFolder(name, fd);
    if (!taken) {
      FLock = fd;
      FPath = name + '/';
      return FPath;
    }
    if (fd >= 0)
      ::close(fd);
    if (attempt == 99)
      throw EInOutError("cannot create temporary folder " + name + ": " + std::strerror(EEXIST));
  }
}
