/*
 * Gives the suites scratch folders, child processes that report by text, readers for zip and
 * deflate bytes, and write failures in the archive layer. InChild uses the pipe helpers at both
 * ends: the child sends its report with WriteAll, and the parent collects it with ReadAll before
 * it looks at the exit status. The zip readers let TZipFile find the entries, then cut the bytes
 * straight out of the image. The archive layer's hook is a plain function without arguments, so
 * WriteFaults finds its object through a file-wide pointer, which holds one object at a time.
 */
#include "common/TestSupport.h"

#include "platform/Exceptions.h"
#include "platform/Zip.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

TempDir::TempDir()
{
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("qvtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(rd() % 100000));
    // A name already taken gives false and the loop tries the next one, so two objects never share
    // a folder; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      FPath = candidate;
      return;
    }
  }
}

TempDir::~TempDir()
{
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::string InChild(const std::function<void(std::string& report)>& f)
{
  int pipeFds[2];
  if (::pipe(pipeFds) != 0)
    return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string report;
    try {
      f(report);
    } catch (const std::exception& e) {
      report += std::string("exception: ") + e.what() + "\n";
    }
    // The child leaves by _exit, so it runs neither the rest of the test nor the exit handlers
    // copied from the parent.
    WriteAll(pipeFds[1], report);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // Reading comes before waitpid: a report larger than the pipe holds would block the child's
  // write while the parent waited. The parent's own write end is closed first, or the read would
  // never meet the end.
  std::string report = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    report += "the child process did not end normally\n";
  return report;
}

void WriteAll(int fd, std::string_view text)
{
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd)
{
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

bool commaDecimalLocale()
{
  const std::lconv* lc = std::localeconv();
  return lc && lc->decimal_point && std::strcmp(lc->decimal_point, ",") == 0;
}

std::vector<std::pair<std::string, TBytes>> zipEntryBytes(const TBytes& image)
{
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  std::vector<std::pair<uint64_t, std::string>> starts;
  for (int i = 0; i < zip.FileCount(); ++i)
    starts.emplace_back(zip.LocalHeaderOffset(i), std::string(zip.FileName(i)));
  std::sort(starts.begin(), starts.end());
  std::vector<std::pair<std::string, TBytes>> result;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Entries starting at 0 and 50, with file data ending at 120, get 50 and 70 bytes.
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1].first : zip.EndOfFileData();
    result.emplace_back(starts[i].second, TBytes(image.begin() + static_cast<ptrdiff_t>(starts[i].first),
                                                 image.begin() + static_cast<ptrdiff_t>(end)));
  }
  return result;
}

TBytes zipEntryData(const TBytes& image, const std::string& name)
{
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  TZipHeader header = zip.FileInfo(zip.IndexOf(name));
  // The local header's own name and extra field lengths give where the data start.
  const uint64_t at = header.LocalHeaderOffset;
  // The header's fixed part is 30 bytes, with both lengths little-endian: at offset 0, a 5-byte
  // name and no extra field put the data at 35.
  const uint64_t start = at + 30 + (image[at + 26] | (image[at + 27] << 8)) + (image[at + 28] | (image[at + 29] << 8));
  return TBytes(image.begin() + static_cast<ptrdiff_t>(start),
                image.begin() + static_cast<ptrdiff_t>(start + header.CompressedSize));
}

bool storedBlocksContent(const TBytes& deflated, TBytes& content)
{
  content.clear();
  size_t at = 0;
  for (;;) {
    // A stored block: its header bits (final, type 00) padded to a byte, LEN and its complement.
    if (at + 5 > deflated.size() || (deflated[at] & 0x06) != 0)
      return false;
    const bool last = (deflated[at] & 1) != 0;
    // The bytes 01 03 00 FC FF open a last block of length 3, so its content lies at 5 to 7 and
    // the stream must end at 8.
    const size_t length = deflated[at + 1] | (deflated[at + 2] << 8);
    const size_t complement = deflated[at + 3] | (deflated[at + 4] << 8);
    if ((length ^ 0xFFFF) != complement || at + 5 + length > deflated.size())
      return false;
    content.insert(content.end(), deflated.begin() + static_cast<ptrdiff_t>(at + 5),
                   deflated.begin() + static_cast<ptrdiff_t>(at + 5 + length));
    at += 5 + length;
    if (last)
      return at == deflated.size();
  }
}

namespace {
WriteFaults* GActiveWriteFaults = nullptr;
}

WriteFaults::WriteFaults(std::function<void()> onWrite) : FOnWrite(std::move(onWrite))
{
  FPrevious = SetZipWriteHook(&WriteFaults::hook);
  GActiveWriteFaults = this;
}

WriteFaults::~WriteFaults()
{
  SetZipWriteHook(FPrevious);
  GActiveWriteFaults = nullptr;
}

void WriteFaults::hook()
{
  WriteFaults* faults = GActiveWriteFaults;
  if (!faults)
    return;
  if (faults->FOnWrite)
    faults->FOnWrite();
  // Counting precedes the comparison, so a failAt of 0 never matches. The count runs on after the
  // failure, and later writes pass.
  if (++faults->FWrites == faults->FFailAt)
    throw EWriteError("Stream write error: No space left on device");
}

} // namespace qvtest
