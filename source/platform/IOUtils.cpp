#include "platform/IOUtils.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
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

bool IsRegularFile(const std::string& APath)
{
  struct stat st {};
  return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadRegularFile(const std::string& APath, TMemoryStream& AOut)
{
  if (!IsRegularFile(APath))
    return false;
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return false;
  struct TCloser {
    int Handle;
    ~TCloser() { ::close(Handle); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  // Straight into the stream's memory; the file may still grow or shrink while it is read.
  AOut.Clear();
  AOut.SetSize(st.st_size);
  int64_t done = 0;
  for (;;) {
    if (done == AOut.Size())
      AOut.SetSize(done + std::max<int64_t>(65536, done / 2));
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

std::string ResolveRegularFile(const std::string& APath)
{
  if (IsRegularFile(APath))
    return APath;
  if (APath.empty())
    return std::string();
  const std::string folder = ExtractFilePath(APath); // with its delimiter, empty for a bare name
  const std::string name = ExtractFileName(APath);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (AnsiSameText(candidate, name)) {
      const std::string found = folder + candidate;
      if (IsRegularFile(found))
        return found;
    }
  }
  return std::string();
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
