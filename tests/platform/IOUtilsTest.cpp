#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void WriteFile(const std::string& APath, const std::string& AText)
{
  std::ofstream out(APath, std::ios::binary);
  out << AText;
}

} // namespace

// A file of several read chunks arrives whole and positioned at its start; what is no regular
// file (a pipe, which would block, a device, a folder, nothing) is refused without touching the
// stream.
TEST(IOUtils, ReadRegularFileReadsOnlyRegularFiles)
{
  qvtest::TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 300000; ++i)
    text += std::to_string(i) + ",";
  WriteFile(dir.file("big.txt"), text);
  TBytesStream data;
  ASSERT_TRUE(ReadRegularFile(dir.file("big.txt"), data));
  EXPECT_EQ(data.Position(), 0);
  EXPECT_EQ(std::string(data.Memory(), data.Memory() + data.Size()), text);
  // The end is told without growing the memory past the file (a file of a gigabyte took half a
  // gigabyte more, and a copy, to find its end).
  EXPECT_EQ(data.Bytes().capacity(), text.size());

  WriteFile(dir.file("empty"), "");
  ASSERT_TRUE(ReadRegularFile(dir.file("empty"), data));
  EXPECT_EQ(data.Size(), 0);

  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  data.WriteBuffer("kept", 4);
  for (const std::string& path : {pipe, std::string("/dev/zero"), dir.path().string(), dir.file("missing")}) {
    EXPECT_FALSE(ReadRegularFile(path, data)) << path;
    EXPECT_EQ(data.Size(), 4) << path;
  }
}

// A bounded read measures the open file first: one larger than the bound is handed to the refusal
// with its size before anything is allocated or read (a sparse file of 20 GiB costs nothing), and
// one that turns out longer than its size said (as the system's own files do, which say 0) is
// refused as it passes the bound, never read further.
TEST(IOUtils, ABoundedReadRefusesWhatPassesItsBoundBeforeReadingIt)
{
  qvtest::TempDir dir;
  WriteFile(dir.file("ten"), "0123456789");
  const std::string sparse = dir.file("sparse");
  WriteFile(sparse, "");
  std::filesystem::resize_file(sparse, uint64_t(20) << 30);
  std::vector<uint64_t> refused;
  const auto refuse = [&](uint64_t ASize) {
    refused.push_back(ASize);
    throw EReadError("refused");
  };
  TMemoryStream data;
  ASSERT_TRUE(ReadRegularFile(dir.file("ten"), data, 10, refuse));
  EXPECT_EQ(std::string(data.Memory(), data.Memory() + data.Size()), "0123456789");
  EXPECT_TRUE(refused.empty());

  struct TCase {
    std::string Path;
    uint64_t Bound;
    uint64_t Refused;
  };
  const TCase cases[] = {
      {dir.file("ten"), 9, 10},
      {sparse, uint64_t(1) << 20, uint64_t(20) << 30},
      {"/proc/self/status", 10, 11},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    refused.clear();
    data.Clear();
    data.WriteBuffer("kept", 4);
    EXPECT_EQ(qvtest::MessageOf<EReadError>([&] { ReadRegularFile(c.Path, data, c.Bound, refuse); }), "refused");
    EXPECT_EQ(refused, std::vector<uint64_t>{c.Refused});
    EXPECT_LE(uint64_t(data.Size()), std::max<uint64_t>(c.Bound, 4));
  }
  // The system's own file, unbounded, reads whole although its size says 0.
  ASSERT_TRUE(ReadRegularFile("/proc/self/status", data));
  EXPECT_GT(data.Size(), 10);
  // A refusal that does not raise still ends the read.
  EXPECT_EQ(qvtest::MessageOf<EReadError>([&] { ReadRegularFile(sparse, data, 100, [](uint64_t) {}); }),
            "Stream read error");
}

// Every stream opened on an existing file goes through the one check: what is no regular file is
// refused with its kind named, before an open could wait (a pipe without writer) or read a device.
TEST(IOUtils, FilesThatAreNoRegularFilesAreRefusedBeforeTheyAreOpened)
{
  qvtest::TempDir dir;
  const std::string pipe = dir.file("pipe.zip");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string socketPath = dir.file("socket.obj");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string Path;
    std::string Reason;
  } cases[] = {
      {pipe, "Not a regular file (a named pipe)"},
      {socketPath, "Not a regular file (a socket)"},
      {"/dev/zero", "Not a regular file (a device)"},
      {dir.path().string(), "Not a regular file (a folder)"},
      {dir.file("missing"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string expected = "Cannot open file \"" + c.Path + "\". " + c.Reason;
    for (uint16_t mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite}) {
      EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { TFileStream stream(c.Path, mode | fmShareDenyNone); }), expected);
      EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { OpenRegularFile(c.Path, O_RDONLY); }), expected);
    }
    // The same refusal without an open (what an import that reads the file later checks first).
    EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { RequireRegularFile(c.Path); }), expected);
  }
  ::close(listener);

  WriteFile(dir.file("plain.txt"), "abc");
  TFileStream stream(dir.file("plain.txt"), fmOpenReadWrite);
  char text[4] = {};
  EXPECT_NO_THROW(RequireRegularFile(dir.file("plain.txt")));
  EXPECT_EQ(stream.Read(text, 3), 3);
  EXPECT_STREQ(text, "abc");
  stream.WriteBuffer("d", 1);
  EXPECT_EQ(stream.Size(), 4);

  // A name holding a NUL names no file, not the one named by what stands before it.
  const std::string cut = dir.file("plain.txt") + std::string("\0.bak", 5);
  EXPECT_FALSE(IsRegularFile(cut));
  EXPECT_FALSE(FileExists(cut));
  EXPECT_FALSE(DirectoryExists(dir.path().string() + std::string("\0x", 2)));
  EXPECT_EQ(NotRegularFileReason(dir.path().string() + std::string("\0x", 2)), "");
  EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { TFileStream opened(cut, fmOpenRead); }),
            "Cannot open file \"" + cut + "\". No such file or directory");
  EXPECT_EQ(qvtest::MessageOf<EFCreateError>([&] { TFileStream created(cut, fmCreate); }),
            "Cannot create file \"" + cut + "\". Invalid argument");
  EXPECT_EQ(stream.Size(), 4);
}

TEST(IOUtils, ResolveRegularFileIgnoresCaseOnlyWhenTheNameIsMissing)
{
  qvtest::TempDir dir;
  WriteFile(dir.file("Texture.PNG"), "x");
  std::filesystem::create_directories(dir.file("Maps/Wood"));
  WriteFile(dir.file("Maps/Wood/Grain.png"), "x");
  WriteFile(dir.file("Maps/b.png"), "x");
  WriteFile(dir.file("Maps/B.png"), "x");
  std::filesystem::create_directories(dir.file("Maps/Folder.png"));
  const struct {
    std::string Path, Regular, Any; // ResolveRegularFile's and FindPathIgnoringCase's answers
  } cases[] = {
      {dir.file("Texture.PNG"), dir.file("Texture.PNG"), dir.file("Texture.PNG")},
      {dir.file("texture.png"), dir.file("Texture.PNG"), dir.file("Texture.PNG")},
      // Folders too, component by component; the first match in byte order of several.
      {dir.file("maps/WOOD/grain.PNG"), dir.file("Maps/Wood/Grain.png"), dir.file("Maps/Wood/Grain.png")},
      {dir.file("MAPS/./b.PNG"), dir.file("Maps/./B.png"), dir.file("Maps/./B.png")},
      {dir.file("maps/wood/../B.png"), dir.file("Maps/Wood/../B.png"), dir.file("Maps/Wood/../B.png")},
      // Something of the name that is no regular file.
      {dir.file("maps/folder.PNG"), "", dir.file("Maps/Folder.png")},
      {dir.file("maps"), "", dir.file("Maps")},
      // Only ASCII letters fold (a dotless i is no I).
      {dir.file("Texture.PN\u0131"), "", ""},
      {dir.file("Textur\u00e9.PNG"), "", ""},
      {dir.file("other.png"), "", ""},
      {dir.file("none/texture.png"), "", ""},
      {std::string("Texture.PNG\0", 12), "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveRegularFile(c.Path), c.Regular) << c.Path;
    EXPECT_EQ(FindPathIgnoringCase(c.Path), c.Any) << c.Path;
  }
  // A bare name is looked up in the working folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(ResolveRegularFile("TEXTURE.png"), "Texture.PNG");
  EXPECT_EQ(ResolveRegularFile("maps/wood/grain.png"), "Maps/Wood/Grain.png");
  std::filesystem::current_path(before);
}

// Within a scope each folder is listed once, however many names are looked up in it, missing ones
// above all; scopes nest; outside any scope each lookup lists the folder afresh.
TEST(IOUtils, AScopeListsEachFolderOnce)
{
  qvtest::TempDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  for (int i = 0; i < 50; ++i)
    WriteFile(dir.file(Format("other%d.dat", int64_t(i))), "");
  WriteFile(dir.file("sub/Found.png"), "x");
  const auto lookUps = [&] {
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(ResolveRegularFile(dir.file(Format("miss%d.png", int64_t(i)))), "");
    EXPECT_EQ(ResolveRegularFile(dir.file("SUB/found.png")), dir.file("sub/Found.png"));
    EXPECT_EQ(FindPathIgnoringCase(dir.file("Sub/none.png")), "");
  };
  const struct {
    int Scopes;
    uint64_t Listings; // of both rounds
  } cases[] = {
      {0, 2 * (50 + 2 + 2)}, // each name lists the folders it is missing from
      {1, 2},                // the folder and its sub-folder, once each
      {2, 2},                // an inner scope lists nothing anew
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TFolderListingScope>> scopes;
    for (int i = 0; i < c.Scopes; ++i)
      scopes.push_back(std::make_unique<TFolderListingScope>());
    const uint64_t before = FolderListingCount();
    lookUps();
    lookUps();
    EXPECT_EQ(FolderListingCount() - before, c.Listings) << c.Scopes;
  }
  // What a scope listed goes with it: the next scope sees a file made meanwhile.
  {
    const TFolderListingScope scope;
    EXPECT_EQ(ResolveRegularFile(dir.file("NEW.png")), "");
    WriteFile(dir.file("new.png"), "x");
    EXPECT_EQ(ResolveRegularFile(dir.file("NEW.png")), "");
  }
  const TFolderListingScope scope;
  EXPECT_EQ(ResolveRegularFile(dir.file("NEW.png")), dir.file("new.png"));
}

TEST(IOUtils, ProbeFileCreationLeavesNothingAndNeverTouchesAnExistingFile)
{
  qvtest::TempDir dir;
  EXPECT_TRUE(ProbeFileCreation(dir.file("probe.tmp")));
  EXPECT_FALSE(IsRegularFile(dir.file("probe.tmp")));
  WriteFile(dir.file("probe.tmp"), "mine");
  EXPECT_FALSE(ProbeFileCreation(dir.file("probe.tmp")));
  TMemoryStream data;
  ASSERT_TRUE(ReadRegularFile(dir.file("probe.tmp"), data));
  EXPECT_EQ(std::string(data.Memory(), data.Memory() + data.Size()), "mine");
  EXPECT_FALSE(ProbeFileCreation(dir.file("no/such/folder/probe.tmp")));
}

// A folder's entries as the C library lists them: every name but "." and "..", regular files told
// from folders and from links (a link to a regular file is none); a folder that cannot be read, is
// none, or an empty path (not the working folder) has no entries.
TEST(IOUtils, FolderEntriesListEveryNameAndTellRegularFiles)
{
  qvtest::TempDir dir;
  WriteFile(dir.file("plain.txt"), "north gate");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(dir.file("plain.txt"), dir.file("link.txt"));
  std::vector<std::pair<std::string, bool>> seen;
  {
    TFolderEntries entries(dir.path().string());
    while (const char* name = entries.Next())
      seen.emplace_back(name, entries.IsRegularFile());
  }
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected = {{"link.txt", false}, {"plain.txt", true}, {"sub", false}};
  EXPECT_EQ(seen, expected);
  for (const std::string& none : {dir.file("missing"), dir.file("plain.txt"), std::string()}) {
    TFolderEntries entries(none);
    EXPECT_EQ(entries.Next(), nullptr) << none;
    EXPECT_FALSE(entries.IsRegularFile());
  }
}
