#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"
#include "platform/Zip.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

TBytes Pattern(size_t size, uint32_t seed)
{
  TBytes data(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = static_cast<uint8_t>(i % 5 ? 'a' + i % 13 : seed >> 24);
  }
  return data;
}

void WriteFile(const std::string& path, const TBytes& data)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Python's zipfile must accept the archive and read every entry (it checks each CRC-32 itself).
bool PythonAccepts(const std::string& path)
{
  return Shell("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)' " +
             path) == 0;
}

uint32_t Get32(const TBytes& b, size_t at)
{
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void Put32(TBytes& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The offset of the first central-directory record.
size_t CentralDirectoryOffset(const TBytes& zip) { return Get32(zip, zip.size() - 22 + 16); }

// An archive with the given entries, written by this layer.
TBytes MakeZip(const std::vector<std::pair<std::string, TBytes>>& entries, TZipCompression method = zcDeflate)
{
  TBytesStream image;
  TZipFile zip;
  zip.Open(image, zmReadWrite);
  for (const auto& [name, data] : entries)
    zip.Add(data, name, method);
  zip.Close();
  return image.TakeBytes();
}

std::string ReadError(const TBytes& image, const std::string& name)
{
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  TBytesStream out;
  TZipHeader header;
  try {
    zip.Read(name, out, header);
  } catch (const EZipException& e) {
    return e.Message();
  }
  return "";
}

} // namespace

TEST(Zip, EmptyStreamIsAnEmptyArchiveAndCloseWritesTheEndRecord)
{
  TBytesStream image;
  TZipFile zip;
  zip.Open(image, zmReadWrite);
  EXPECT_EQ(zip.FileCount(), 0);
  EXPECT_EQ(zip.EndOfFileData(), 0u);
  EXPECT_THROW(zip.Open(image, zmRead), EZipException);
  zip.Close();
  zip.Close(); // closing twice does nothing
  const TBytes expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(image.Bytes(), expected);

  qvtest::TempDir dir;
  WriteFile(dir.file("empty.zip"), image.Bytes());
  EXPECT_TRUE(PythonAccepts(dir.file("empty.zip")));

  // Read-only opening leaves the bytes alone.
  image.SetPosition(0);
  zip.Open(image, zmRead);
  zip.Close();
  EXPECT_EQ(image.Bytes(), expected);
}

TEST(Zip, AddedEntriesReadBackAndIndependentReadersAgree)
{
  const std::vector<std::pair<std::string, TBytes>> entries = {
      {"MODEL/{0A}/asset.json", BytesOf("{\"Id\":1}")},
      {"TEXTURE/wood.png", Pattern(1572864 + 11, 7)}, // crosses the 1 MiB chunk
      {"empty.txt", {}},
      {"AUDIO/gr\xC3\xBC\xC3\x9F" "e.wav", Pattern(1000, 3)},
      {"../outside.txt", BytesOf("just a name")},
  };
  qvtest::TempDir dir;
  for (TZipCompression method : {zcDeflate, zcStored}) {
    SCOPED_TRACE(method);
    const TBytes image = MakeZip(entries, method);
    TBytesStream stream(image);
    TZipFile zip;
    zip.Open(stream, zmRead);
    ASSERT_EQ(zip.FileCount(), static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(zip.FileNames()[i], entries[i].first);
      EXPECT_EQ(zip.IndexOf(entries[i].first), static_cast<int>(i));
      EXPECT_EQ(zip.FileInfo(static_cast<int>(i)).CompressionMethod, method);
      EXPECT_EQ(zip.ReadBytes(entries[i].first), entries[i].second);
    }
    EXPECT_EQ(zip.IndexOf("model/{0A}/asset.json"), -1); // names are case-sensitive
    EXPECT_EQ(zip.FileInfo(3).Flag & 0x0800, 0x0800);    // a UTF-8 name says so
    EXPECT_EQ(zip.EndOfFileData(), CentralDirectoryOffset(image));
    zip.Close();

    const std::string path = dir.file(method == zcDeflate ? "deflated.zip" : "stored.zip");
    WriteFile(path, image);
    EXPECT_TRUE(PythonAccepts(path));
    EXPECT_EQ(Shell("unzip -tqq " + path), 0);
  }
}

// While it lives, no thread can start: every new thread's stack is asked larger than any address
// space, so its creation fails as it does at the process's limit of threads or without memory.
class TNoThreadToBeHad {
public:
  TNoThreadToBeHad()
  {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 50);
    EXPECT_EQ(pthread_setattr_default_np(&attr), 0);
    pthread_attr_destroy(&attr);
  }
  ~TNoThreadToBeHad()
  {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, FStackSize);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }

private:
  size_t FStackSize = []() {
    pthread_attr_t attr;
    size_t size = 0;
    pthread_getattr_default_np(&attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  }();
};

// Content deflated as it is written (from 1 MiB on, beside the writer) makes the entry Add makes
// of the same bytes from a stream: the same level for its size, so the same deflated bytes, CRC-32
// and sizes, whatever pieces the writer hands over. Below, at and above a piece of 1 MiB; and where
// no thread can be started for it, in the writer's own thread, to the same bytes.
TEST(Zip, ContentDeflatedAsItIsWrittenMakesTheEntryAddMakes)
{
  for (const bool threadless : {false, true})
  for (size_t size : {size_t(0), size_t(5000), (size_t(1) << 20) - 1, size_t(1) << 20, size_t(2200000)}) {
    SCOPED_TRACE(std::to_string(size) + (threadless ? " bytes, no thread to be had" : " bytes"));
    std::optional<TNoThreadToBeHad> noThread;
    if (threadless) {
      noThread.emplace();
      EXPECT_THROW(std::thread([] {}).join(), std::system_error);
    }
    const TBytes data = Pattern(size, 5);
    TZipDeflatedContent content;
    for (size_t at = 0; at < size;) {
      const size_t n = std::min<size_t>(size - at, 7777);
      content.WriteBuffer(data.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    EXPECT_EQ(content.Position(), static_cast<int64_t>(size));
    noThread.reset(); // the thread, where there is one, started with the first piece
    TBytesStream image;
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(data, "stream");
    zip.Add(content, "content");
    zip.Close();
    EXPECT_THROW(content.WriteBuffer("x", 1), EStreamError); // finished by the addition
    image.SetPosition(0);
    zip.Open(image, zmRead);
    const TZipHeader fromStream = zip.FileInfo(0), fromContent = zip.FileInfo(1);
    EXPECT_EQ(fromContent.CRC32, fromStream.CRC32);
    EXPECT_EQ(fromContent.UncompressedSize, size);
    EXPECT_EQ(fromContent.CompressedSize, fromStream.CompressedSize);
    const TBytes& bytes = image.Bytes();
    const auto deflated = [&](const TZipHeader& AHeader) {
      const size_t start = AHeader.LocalHeaderOffset + 30 + AHeader.FileName.size();
      return TBytes(bytes.begin() + start, bytes.begin() + start + AHeader.CompressedSize);
    };
    EXPECT_TRUE(deflated(fromContent) == deflated(fromStream));
    EXPECT_TRUE(zip.ReadBytes("content") == data);
    zip.Close();
  }
}

// An entry whose content is compressed already (a PNG) is written at the level given for it:
// zlib's level 0, stored blocks in a deflate entry, the content as it is; the same content by size
// is deflated. Both read back, by this layer and by independent readers.
TEST(Zip, AnEntryOfStoredBlocksIsADeflateEntryHoldingItsContentAsItIs)
{
  qvtest::TempDir dir;
  for (size_t size : {size_t(0), size_t(5000), size_t(70000), size_t(1) << 20, size_t(1572864 + 11)}) {
    SCOPED_TRACE(size);
    const TBytes data = Pattern(size, 9);
    TBytesStream image;
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(data, "picture.png", zcDeflate, TZipDeflateLevel::StoredBlocks);
    zip.Add(data, "by-size.bin");
    zip.Close();
    const TBytes bytes = image.TakeBytes();

    TBytes content;
    EXPECT_TRUE(qvtest::storedBlocksContent(qvtest::zipEntryData(bytes, "picture.png"), content));
    EXPECT_TRUE(content == data);
    if (size > 0) { // the same bytes by size are searched for matches, and found
      EXPECT_FALSE(qvtest::storedBlocksContent(qvtest::zipEntryData(bytes, "by-size.bin"), content));
    }

    TBytesStream stream(bytes);
    zip.Open(stream, zmRead);
    const TZipHeader header = zip.FileInfo(zip.IndexOf("picture.png"));
    EXPECT_EQ(header.CompressionMethod, zcDeflate);
    EXPECT_EQ(header.UncompressedSize, size);
    // Five bytes a block of at most 64 KiB beside the content.
    EXPECT_LE(header.CompressedSize, size + 5 * (size / 16384 + 1));
    EXPECT_TRUE(zip.ReadBytes("picture.png") == data);
    EXPECT_TRUE(zip.ReadBytes("by-size.bin") == data);
    zip.Close();

    const std::string path = dir.file("stored-blocks.zip");
    WriteFile(path, bytes);
    EXPECT_TRUE(PythonAccepts(path));
    EXPECT_EQ(Shell("unzip -tqq " + path), 0);
  }
}

TEST(Zip, AppendingKeepsEarlierEntriesAndTheComment)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("c.zip");
  WriteFile(dir.file("a.txt"), BytesOf("from zip tool"));
  ASSERT_EQ(Shell("cd " + dir.path().string() + " && zip -q c.zip a.txt && echo 'archive note' | zip -qz c.zip"), 0);
  {
    TFileStream file(path, fmOpenReadWrite);
    TZipFile zip;
    zip.Open(file, zmReadWrite);
    EXPECT_EQ(zip.Comment(), "archive note");
    zip.Add(BytesOf("second"), "b.txt");
    // An entry of an existing name neither replaces it nor joins it: two records of one name
    // would make an archive no reader accepts.
    try {
      zip.Add(BytesOf("again"), "a.txt");
      ADD_FAILURE() << "a second a.txt must be refused";
    } catch (const EZipException& e) {
      EXPECT_EQ(e.Message(), "Zip entry \"a.txt\" already exists");
    }
    EXPECT_EQ(zip.IndexOf("a.txt"), 0);
    zip.Close();
  }
  EXPECT_EQ(Shell("unzip -tqq " + path), 0);
  EXPECT_TRUE(PythonAccepts(path));
  TFileStream file(path, fmOpenRead);
  TZipFile zip;
  zip.Open(file, zmRead);
  EXPECT_EQ(zip.Comment(), "archive note");
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(zip.ReadBytes("a.txt"), BytesOf("from zip tool"));
  EXPECT_EQ(zip.ReadBytes("b.txt"), BytesOf("second"));
}

TEST(Zip, ReadsStoredEntriesAndDataDescriptorsOfOtherTools)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("py.zip");
  // Writing to a pipe makes Python use data descriptors (sizes and CRC after the data).
  ASSERT_EQ(Shell("python3 -c 'import zipfile,sys\n"
                "z=zipfile.ZipFile(sys.stdout.buffer,\"w\")\n"
                "z.writestr(zipfile.ZipInfo(\"s.bin\"), bytes(range(256))*40)\n"
                "z.writestr(\"d.txt\", \"deflated \"*500, compress_type=zipfile.ZIP_DEFLATED)\n"
                "z.close()' | cat > " +
                path),
            0);
  TFileStream file(path, fmOpenRead);
  TZipFile zip;
  zip.Open(file, zmRead);
  ASSERT_EQ(zip.FileCount(), 2);
  EXPECT_EQ(zip.FileInfo(0).CompressionMethod, zcStored);
  EXPECT_EQ(zip.FileInfo(1).CompressionMethod, zcDeflate);
  EXPECT_EQ(zip.FileInfo(1).Flag & 0x0008, 0x0008);
  TBytes stored;
  for (int i = 0; i < 40; ++i)
    for (int b = 0; b < 256; ++b)
      stored.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(zip.ReadBytes("s.bin"), stored);
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "deflated ";
  EXPECT_EQ(zip.ReadBytes("d.txt"), BytesOf(text));
}

TEST(Zip, ReadsZip64RecordsAndRewritesThemPlainWhileSmall)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("z64.zip");
  // Lowering Python's limits makes it write ZIP64 extra fields and the ZIP64 end records.
  ASSERT_EQ(Shell("python3 -c 'import zipfile,sys\n"
                  "zipfile.ZIP64_LIMIT=10\nzipfile.ZIP_FILECOUNT_LIMIT=1\n"
                  "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED)\n"
                  "z.writestr(\"one.txt\", \"first entry \"*20)\n"
                  "z.writestr(\"two.txt\", \"second entry \"*20)\n"
                  "z.close()' " +
                  path),
            0);
  std::string one, two;
  for (int i = 0; i < 20; ++i) {
    one += "first entry ";
    two += "second entry ";
  }
  {
    TFileStream file(path, fmOpenReadWrite);
    TZipFile zip;
    zip.Open(file, zmReadWrite);
    ASSERT_EQ(zip.FileCount(), 2);
    EXPECT_EQ(zip.FileInfo(1).UncompressedSize, two.size());
    EXPECT_EQ(zip.ReadBytes("two.txt"), BytesOf(two));
    zip.Add(BytesOf("third"), "three.txt");
    zip.Close();
  }
  EXPECT_TRUE(PythonAccepts(path));
  EXPECT_EQ(Shell("unzip -tqq " + path), 0);
  TFileStream file(path, fmOpenRead);
  TZipFile zip;
  zip.Open(file, zmRead);
  EXPECT_EQ(zip.ReadBytes("one.txt"), BytesOf(one));
  EXPECT_EQ(zip.ReadBytes("three.txt"), BytesOf("third"));
  EXPECT_TRUE(zip.FileInfo(1).ExtraField.empty()); // the ZIP64 field went with the plain rewrite
}

TEST(Zip, DamagedEntriesRaiseInsteadOfReturningData)
{
  const TBytes good = MakeZip({{"a.txt", Pattern(5000, 1)}});
  const size_t cd = CentralDirectoryOffset(good);
  const uint32_t size = Get32(good, cd + 24);

  struct DamageCase {
    const char* name;
    size_t at;
    uint32_t value;
    std::string message;
  };
  const std::vector<DamageCase> cases = {
      {"wrong CRC", cd + 16, Get32(good, cd + 16) ^ 1, "Zip entry \"a.txt\" is damaged: CRC-32 mismatch"},
      {"declared size too small", cd + 24, size - 1, "Zip entry \"a.txt\" is damaged: more bytes than its declared size"},
      {"declared size too large", cd + 24, size + 1, "Zip entry \"a.txt\" is damaged: fewer bytes than its declared size"},
      {"data past the directory", cd + 20, 0x7FFFFFFF, "Zip entry \"a.txt\" is damaged: data run past the end of the file data"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes bad = good;
    Put32(bad, c.at, c.value);
    EXPECT_EQ(ReadError(bad, "a.txt"), c.message);
  }
  // A flipped data byte is caught by the inflater or the CRC check.
  TBytes bad = good;
  bad[60] ^= 0x40;
  EXPECT_NE(ReadError(bad, "a.txt"), "");
  // Stored data are checked the same way.
  TBytes stored = MakeZip({{"s", BytesOf("stored bytes")}}, zcStored);
  stored[31] ^= 1;
  EXPECT_EQ(ReadError(stored, "s"), "Zip entry \"s\" is damaged: CRC-32 mismatch");
  EXPECT_EQ(ReadError(good, "b.txt"), "File not found in zip archive: b.txt");
}

// An entry read within a budget takes what it inflates from it; past the bound the read is refused
// as the output gets there, by the budget's message (the data may be sound: not "damaged"), and a
// stored entry, which inflates nothing, takes nothing.
TEST(Zip, AnEntryReadWithinABudgetIsRefusedAsItPassesTheBound)
{
  const TBytes data(size_t(1) << 20, ' ');
  TBytesStream image(MakeZip({{"blanks.txt", data}}));
  TZipFile zip;
  zip.Open(image, zmRead);
  TInflateBudget enough("blanks", data.size());
  TBytesStream out;
  zip.Read(0, out, &enough);
  EXPECT_EQ(out.Bytes(), data);
  EXPECT_EQ(enough.Left(), 0u);

  TInflateBudget small("entry \"blanks.txt\"", 4096);
  TBytesStream cut;
  try {
    zip.Read(0, cut, &small);
    ADD_FAILURE() << "the read must be refused";
  } catch (const EInflateBoundError& e) {
    EXPECT_EQ(e.Message(), "entry \"blanks.txt\" refused - it inflates beyond 4096 bytes");
  }
  EXPECT_LE(cut.Size(), 4096);

  TBytesStream storedImage(MakeZip({{"s", data}}, zcStored));
  TZipFile stored;
  stored.Open(storedImage, zmRead);
  // A stored entry takes its memory as well: the budget counts it, refused by its declared size.
  TInflateBudget none("stored", 1);
  TBytesStream copy;
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { stored.Read(0, copy, &none); }), "stored refused - it inflates beyond 1 bytes");
  EXPECT_EQ(copy.Size(), 0);
  EXPECT_EQ(none.Used(), 0u);
}

TEST(Zip, InvalidArchivesRaiseOnOpen)
{
  const TBytes good = MakeZip({{"a", BytesOf("x")}});
  struct OpenCase {
    const char* name;
    TBytes image;
    std::string message;
  };
  TBytes offsetOut = good;
  Put32(offsetOut, CentralDirectoryOffset(good) + 42, 0x1000); // local header offset behind the file data
  TBytes directoryOut = good;
  Put32(directoryOut, good.size() - 22 + 16, 0x10000);
  const std::vector<OpenCase> cases = {
      {"not a zip", BytesOf("this is plain text, long enough to be searched"),
       "Invalid zip archive: no end of central directory record found"},
      {"too short", BytesOf("PK"), "Invalid zip archive: no end of central directory record found"},
      {"entry offset", offsetOut, "Invalid zip archive: entry offset out of range"},
      {"directory offset", directoryOut, "Invalid zip archive: central directory out of range"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytesStream stream(c.image);
    TZipFile zip;
    try {
      zip.Open(stream, zmReadWrite);
      FAIL() << "must not open";
    } catch (const EZipException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(zip.Mode(), zmClosed);
    EXPECT_EQ(stream.Bytes(), c.image); // nothing written
  }
}

TEST(Zip, OffsetsPastFourGiBAreRefused)
{
  // A sparse file stands in for a 4 GiB archive without writing 4 GiB.
  qvtest::TempDir dir;
  const std::string path = dir.file("big.zip");
  TFileStream file(path, fmCreate);
  TZipFile zip;
  zip.Open(file, zmReadWrite);
  zip.SetEndOfFileData(TZipFile::MaxOffset - 40);
  const std::string tooLarge =
      "Zip archive too large: offsets and sizes of 4 GiB or more need ZIP64, which is not supported";
  try {
    zip.Add(Pattern(200, 9), "x.bin", zcStored);
    FAIL() << "an entry ending past 4 GiB must be refused";
  } catch (const EZipException& e) {
    EXPECT_EQ(e.Message(), tooLarge);
  }
  EXPECT_EQ(zip.FileCount(), 0);
  EXPECT_EQ(zip.EndOfFileData(), TZipFile::MaxOffset - 40);
  zip.SetEndOfFileData(TZipFile::MaxOffset + 1);
  try {
    zip.Close();
    FAIL() << "a directory past 4 GiB must be refused";
  } catch (const EZipException& e) {
    EXPECT_EQ(e.Message(), tooLarge);
  }
  EXPECT_EQ(zip.Mode(), zmClosed);
}

namespace {

// The central records of an archive, to be changed and written back by WithRecords.
struct TRawRecord {
  TBytes Header; // the 46 fixed bytes
  std::string Name;
  TBytes Rest; // extra field and comment
};

std::vector<TRawRecord> RecordsOf(const TBytes& zip)
{
  std::vector<TRawRecord> records;
  size_t at = CentralDirectoryOffset(zip);
  const size_t count = zip[zip.size() - 22 + 10] | (zip[zip.size() - 22 + 11] << 8);
  for (size_t i = 0; i < count; ++i) {
    const size_t name = zip[at + 28] | (zip[at + 29] << 8);
    const size_t rest = (zip[at + 30] | (zip[at + 31] << 8)) + (zip[at + 32] | (zip[at + 33] << 8));
    TRawRecord r;
    r.Header.assign(zip.begin() + static_cast<ptrdiff_t>(at), zip.begin() + static_cast<ptrdiff_t>(at + 46));
    r.Name.assign(zip.begin() + static_cast<ptrdiff_t>(at + 46), zip.begin() + static_cast<ptrdiff_t>(at + 46 + name));
    r.Rest.assign(zip.begin() + static_cast<ptrdiff_t>(at + 46 + name),
                  zip.begin() + static_cast<ptrdiff_t>(at + 46 + name + rest));
    records.push_back(r);
    at += 46 + name + rest;
  }
  return records;
}

// The archive with its central directory replaced by the records given.
TBytes WithRecords(const TBytes& zip, const std::vector<TRawRecord>& records)
{
  const size_t cd = CentralDirectoryOffset(zip);
  TBytes out(zip.begin(), zip.begin() + static_cast<ptrdiff_t>(cd));
  for (TRawRecord r : records) {
    r.Header[28] = static_cast<uint8_t>(r.Name.size());
    r.Header[29] = static_cast<uint8_t>(r.Name.size() >> 8);
    out.insert(out.end(), r.Header.begin(), r.Header.end());
    out.insert(out.end(), r.Name.begin(), r.Name.end());
    out.insert(out.end(), r.Rest.begin(), r.Rest.end());
  }
  TBytes end(zip.end() - 22, zip.end());
  end[8] = end[10] = static_cast<uint8_t>(records.size());
  end[9] = end[11] = static_cast<uint8_t>(records.size() >> 8);
  Put32(end, 12, static_cast<uint32_t>(out.size() - cd));
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

std::map<std::string, TBytes> ContentOf(const TBytes& image)
{
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  std::map<std::string, TBytes> content;
  for (const std::string& name : zip.FileNames())
    content[name] = zip.ReadBytes(name);
  return content;
}

std::string OpenError(const TBytes& image)
{
  TBytesStream stream(image);
  TZipFile zip;
  try {
    zip.Open(stream, zmReadWrite);
  } catch (const EZipException& e) {
    EXPECT_EQ(zip.Mode(), zmClosed);
    EXPECT_EQ(stream.Bytes(), image); // nothing written
    return e.Message();
  }
  return "";
}

const std::vector<std::pair<std::string, TBytes>>& SixEntries()
{
  static const std::vector<std::pair<std::string, TBytes>> entries = {
      {"A", Pattern(3000, 1)}, {"B", Pattern(70000, 2)}, {"C", Pattern(10, 3)},
      {"D", Pattern(5000, 4)}, {"E", {}},                 {"F", Pattern(1200000, 6)}, // F crosses the 1 MiB chunk
  };
  return entries;
}

constexpr uint64_t EndRecordSize = 22;

// An archive whose directory is large enough (93 KiB) to be written behind room.
const TBytes& LargeDirectory()
{
  static const TBytes image = [] {
    std::vector<std::pair<std::string, TBytes>> entries;
    for (uint32_t i = 0; i < 1000; ++i) {
      std::string number = std::to_string(10000 + i).substr(1);
      entries.emplace_back("models/model_" + number + "/a_longer_asset_file_name.json", Pattern(40 + i % 300, i));
    }
    return MakeZip(entries);
  }();
  return image;
}

// A source whose size grows while it is read (a file still being written): it claims 4 KiB and
// gives `size` bytes.
class TGrowingSource : public TBytesStream {
public:
  explicit TGrowingSource(size_t size) : TBytesStream(Pattern(size, 77)) {}
  int64_t Size() override { return 4096; }
};

// What a change had its journal keep.
class TKeepingJournal : public TZipMemoryJournal {
public:
  uint64_t Kept = 0;
  void Commit(TStream& archive) override
  {
    if (Active())
      Kept = FOldLength - KeptFrom();
    TZipMemoryJournal::Commit(archive);
  }
};

// Where an archive's entries end (its room begins) and its directory starts.
std::pair<uint64_t, uint64_t> RoomOf(const TBytes& image)
{
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  return {zip.EndOfFileData(), CentralDirectoryOffset(image)};
}

// How many bytes of the image differ from the original's (a difference in length counts too): 0
// for an archive put back byte for byte, the room in front of its directory included.
size_t BytesDiffering(const TBytes& image, const TBytes& original)
{
  if (image == original)
    return 0;
  const size_t common = std::min(image.size(), original.size());
  size_t differing = std::max(image.size(), original.size()) - common;
  for (size_t i = 0; i < common; ++i)
    differing += image[i] != original[i];
  return differing;
}

// The large archive with bytes in the room in front of its directory, as another writer may leave
// there (every reader passes over them).
const TBytes& LargeDirectoryWithBytesInItsRoom()
{
  static const TBytes image = [] {
    TBytes changed = LargeDirectory();
    const auto [roomStart, directoryStart] = RoomOf(changed);
    const TBytes filler = Pattern(static_cast<size_t>(directoryStart - roomStart), 5);
    std::copy(filler.begin(), filler.end(), changed.begin() + static_cast<ptrdiff_t>(roomStart));
    return changed;
  }();
  return image;
}

} // namespace

TEST(Zip, OverlappingOrDoublyNamedEntriesAreRefusedOnOpen)
{
  // 32 records naming one local entry of 32 MiB: some hundred kilobytes (a large entry is deflated
  // at the fastest level) that would read as 1 GiB.
  const TBytes bomb = MakeZip({{"bomb.bin", TBytes(32u << 20, 0)}});
  std::vector<TRawRecord> bombRecords = RecordsOf(bomb);
  for (int i = 1; i < 32; ++i) {
    TRawRecord copy = bombRecords[0];
    copy.Name = "bomb" + std::to_string(100 + i) + ".bin";
    bombRecords.push_back(copy);
  }
  ASSERT_LT(bomb.size(), 256u * 1024);

  // A record whose local header lies inside another entry's header and name.
  const TBytes two = MakeZip({{"a.txt", Pattern(5000, 1)}, {"b.txt", Pattern(100, 2)}});
  std::vector<TRawRecord> inside = RecordsOf(two);
  Put32(inside[1].Header, 42, Get32(inside[0].Header, 42) + 20);

  // Two entries, two names, the second renamed after the first.
  const TBytes pair = MakeZip({{"x.txt", BytesOf("first")}, {"y.txt", BytesOf("second")}});
  std::vector<TRawRecord> twice = RecordsOf(pair);
  twice[1].Name = "x.txt";

  struct Case {
    const char* name;
    TBytes image;
    std::string message;
  } cases[] = {
      {"bomb", WithRecords(bomb, bombRecords), "Zip entry \"bomb101.bin\" overlaps zip entry \"bomb.bin\""},
      {"inside", WithRecords(two, inside), "Zip entry \"b.txt\" overlaps zip entry \"a.txt\""},
      {"twice", WithRecords(pair, twice), "Zip entry \"x.txt\" appears more than once in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenError(c.image), c.message);
  }
  // The unchanged archives open.
  EXPECT_EQ(OpenError(WithRecords(two, RecordsOf(two))), "");
  EXPECT_EQ(OpenError(WithRecords(pair, RecordsOf(pair))), "");
  // A local header inside another entry's data, or a compressed size running past the next
  // entry, damages that entry only: the archive opens, and the entry that would read into the
  // next one is refused.
  std::vector<TRawRecord> intoData = RecordsOf(two);
  Put32(intoData[1].Header, 42, Get32(intoData[0].Header, 42) + 40);
  std::vector<TRawRecord> longer = RecordsOf(two);
  Put32(longer[0].Header, 20, Get32(longer[0].Header, 20) + 1);
  for (const TBytes& image : {WithRecords(two, intoData), WithRecords(two, longer)}) {
    EXPECT_EQ(OpenError(image), "");
    EXPECT_EQ(ReadError(image, "a.txt"), "Zip entry \"a.txt\" is damaged: data run into the next entry");
  }
  EXPECT_EQ(ReadError(WithRecords(two, intoData), "b.txt"), "Zip entry \"b.txt\" is damaged: local header not found");
  EXPECT_EQ(ReadError(WithRecords(two, longer), "b.txt"), "");
}

TEST(Zip, ChangesOfOneOpeningAreWrittenOnceWhenItCloses)
{
  const TBytes original = MakeZip(SixEntries());
  TBytesStream image(original);
  TZipFile zip;
  zip.Open(image, zmReadWrite);
  EXPECT_FALSE(zip.Modified());
  EXPECT_TRUE(zip.Delete("B"));
  EXPECT_FALSE(zip.Delete("B"));
  EXPECT_TRUE(zip.Delete("D"));
  zip.Add(BytesOf("g"), "G");
  EXPECT_TRUE(zip.Delete("A"));
  zip.Add(BytesOf("a new B"), "B"); // a deleted name may come back at once
  EXPECT_TRUE(zip.Modified());

  // While open, the directory already is what it will be.
  const std::vector<std::string> names = {"C", "E", "F", "G", "B"};
  EXPECT_EQ(zip.FileNames(), names);
  ASSERT_EQ(zip.FileCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(zip.FileName(i), names[static_cast<size_t>(i)]);
    EXPECT_EQ(zip.IndexOf(names[static_cast<size_t>(i)]), i);
  }
  EXPECT_EQ(zip.IndexOf("A"), -1);
  EXPECT_EQ(zip.ReadBytes("F"), SixEntries()[5].second);
  EXPECT_EQ(zip.ReadBytes("B"), BytesOf("a new B"));

  // A copy taken while open is exactly what closing writes.
  TBytesStream copy;
  copy.WriteBuffer("ahead", 5);
  zip.SaveCopy(copy);
  zip.Close();
  EXPECT_EQ(TBytes(copy.Bytes().begin() + 5, copy.Bytes().end()), image.Bytes());

  // The kept entries' bytes moved down unchanged, the added ones follow in the order added, and
  // nothing of the deleted ones is left.
  const auto beforeRanges = qvtest::zipEntryBytes(original), afterRanges = qvtest::zipEntryBytes(image.Bytes());
  const std::map<std::string, TBytes> before(beforeRanges.begin(), beforeRanges.end()), after(afterRanges.begin(), afterRanges.end());
  TBytes expected;
  for (const char* name : {"C", "E", "F"})
    expected.insert(expected.end(), before.at(name).begin(), before.at(name).end());
  ASSERT_GE(image.Bytes().size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.Bytes().begin()));
  TBytesStream reopened(image.Bytes());
  TZipFile check;
  check.Open(reopened, zmRead);
  EXPECT_EQ(check.LocalHeaderOffset(check.IndexOf("G")), expected.size());
  EXPECT_EQ(check.EndOfFileData(), expected.size() + after.at("G").size() + after.at("B").size());
  EXPECT_EQ(check.FileNames(), names);
  check.Close();
  qvtest::TempDir dir;
  WriteFile(dir.file("changed.zip"), image.Bytes());
  EXPECT_TRUE(PythonAccepts(dir.file("changed.zip")));
}

TEST(Zip, AFailedWriteRestoresTheArchiveAtOnce)
{
  struct TCase {
    const char* Name;
    TBytes Original;
    std::function<void(TZipFile&)> Change;
  };
  // An addition into the room in front of a large directory, then one that outgrows it.
  const auto intoAndPastTheRoom = [](TZipFile& zip) {
    zip.Add(BytesOf("n1"), "N1");
    TGrowingSource growing(60000);
    zip.Add(growing, "N2", zcStored);
    zip.Close();
  };
  const std::vector<TCase> cases = {
      // Additions, a deletion from the front (so that closing moves nearly everything) and the close.
      {"six entries",
       MakeZip(SixEntries()),
       [](TZipFile& zip) {
         zip.Add(Pattern(200000, 7), "N1");
         zip.Delete("A");
         zip.Add(BytesOf("n2"), "N2");
         zip.Close();
       }},
      {"a large directory", LargeDirectory(), intoAndPastTheRoom},
      // An addition into the room, then the last entry deleted: closing moves the addition down
      // (the journal keeps the bytes from the deleted entry on, the addition among them).
      {"a large directory, an addition into its room and a deletion", LargeDirectory(),
       [](TZipFile& zip) {
         zip.Add(BytesOf("n1"), "N1");
         zip.Delete("models/model_0999/a_longer_asset_file_name.json");
         zip.Close();
       }},
      {"a large directory with another writer's bytes in its room", LargeDirectoryWithBytesInItsRoom(), intoAndPastTheRoom},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream probe(c.Original);
    TZipFile opened;
    opened.Open(probe, zmRead);
    const std::vector<std::string> originalNames = opened.FileNames();
    opened.Close();

    qvtest::WriteFaults faults;
    {
      TBytesStream image(c.Original);
      TZipMemoryJournal journal;
      TZipFile zip;
      zip.Open(image, zmReadWrite, &journal);
      c.Change(zip);
      EXPECT_EQ(ContentOf(image.Bytes()).count("N1"), 1u);
    }
    const int writes = faults.writes();
    ASSERT_GT(writes, 5);
    for (int k = 1; k <= writes; ++k) {
      SCOPED_TRACE("failing write " + std::to_string(k));
      TBytesStream image(c.Original);
      TZipMemoryJournal journal;
      TZipFile zip;
      zip.Open(image, zmReadWrite, &journal);
      faults.failAt(k);
      EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { c.Change(zip); }), "Stream write error: No space left on device");
      faults.failAt(0);
      // Put back at once: the bytes, and the directory of the archive still open.
      EXPECT_EQ(BytesDiffering(image.Bytes(), c.Original), 0u);
      if (zip.Mode() != zmClosed) {
        EXPECT_EQ(zip.FileNames(), originalNames);
        EXPECT_FALSE(zip.Modified());
        zip.Close();
        EXPECT_EQ(BytesDiffering(image.Bytes(), c.Original), 0u);
      }
    }
  }
}

// A savepoint takes back what changed since it was taken: where nothing had changed before it the
// stream is again the one opened, byte for byte (additions into the room in front of a large
// directory included); otherwise what came before it stands, and the close writes exactly that.
TEST(Zip, ASavepointTakesBackWhatChangedSinceItAndKeepsWhatCameBefore)
{
  const std::string rolledBack = "rolled/back/a_name_no_archive_here_holds.bin";
  // Names of the first and a middle entry, an addition that fits the large directory's room, one
  // that outgrows it, and a replacement of an existing entry.
  const auto changes = [&](TZipFile& zip, const std::string& first, const std::string& middle) {
    zip.Add(Pattern(300, 11), rolledBack);
    zip.Delete(first);
    zip.Add(Pattern(90000, 12), rolledBack + ".big", zcStored);
    zip.Delete(middle);
    zip.Add(BytesOf("new content"), middle);
  };
  struct TCase {
    const char* Name;
    TBytes Original;
    std::string First, Middle;
  };
  const TCase cases[] = {
      {"six entries", MakeZip(SixEntries()), "A", "D"},
      {"a large directory", LargeDirectory(), "models/model_0000/a_longer_asset_file_name.json",
       "models/model_0500/a_longer_asset_file_name.json"},
  };
  const auto hasBytesOf = [&](const TBytes& image) {
    return std::search(image.begin(), image.end(), rolledBack.begin(), rolledBack.end()) != image.end();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::map<std::string, TBytes> original = ContentOf(c.Original);
    TBytesStream probe(c.Original);
    TZipFile opened;
    opened.Open(probe, zmRead);
    const std::vector<std::string> names = opened.FileNames();
    opened.Close();

    // Nothing changed before the savepoint: the opened stream again, and the close writes nothing.
    {
      TBytesStream image(c.Original);
      TZipMemoryJournal journal;
      TZipFile zip;
      zip.Open(image, zmReadWrite, &journal);
      const TZipFile::TSavepoint begun = zip.Savepoint();
      changes(zip, c.First, c.Middle);
      zip.RollBackTo(begun);
      EXPECT_EQ(zip.FileNames(), names);
      EXPECT_FALSE(zip.Modified());
      EXPECT_EQ(image.Bytes(), c.Original);
      zip.Close();
      EXPECT_EQ(image.Bytes(), c.Original);
    }
    // Only deletions since, without a journal: the directory alone is put back.
    {
      TBytesStream image(c.Original);
      TZipFile zip;
      zip.Open(image, zmReadWrite);
      const TZipFile::TSavepoint begun = zip.Savepoint();
      zip.Delete(c.First);
      zip.Delete(c.Middle);
      zip.RollBackTo(begun);
      EXPECT_EQ(zip.FileNames(), names);
      zip.Close();
      EXPECT_EQ(image.Bytes(), c.Original);
    }
    // Changes before the savepoint stand, nested savepoints each take back their own, and a failed
    // write in between (which puts back the whole opening) leaves nothing for them to keep.
    {
      TBytesStream image(c.Original);
      TZipMemoryJournal journal;
      TZipFile zip;
      zip.Open(image, zmReadWrite, &journal);
      zip.Add(BytesOf("kept"), "kept.txt");
      zip.Delete(c.Middle);
      const TZipFile::TSavepoint outer = zip.Savepoint();
      zip.Add(BytesOf("outer"), "outer.txt");
      const TZipFile::TSavepoint inner = zip.Savepoint();
      changes(zip, c.First, c.Middle);
      zip.RollBackTo(inner);
      zip.RollBackTo(inner); // nothing more to take back
      EXPECT_TRUE(zip.Contains("outer.txt"));
      zip.RollBackTo(outer);
      EXPECT_FALSE(zip.Contains("outer.txt"));
      EXPECT_FALSE(zip.Contains(rolledBack));
      EXPECT_FALSE(zip.Contains(c.Middle));
      EXPECT_TRUE(zip.Contains(c.First));
      zip.Add(BytesOf("after"), "after.txt");
      zip.Close();
      std::map<std::string, TBytes> expected = original;
      expected.erase(c.Middle);
      expected["kept.txt"] = BytesOf("kept");
      expected["after.txt"] = BytesOf("after");
      EXPECT_EQ(ContentOf(image.Bytes()), expected);
      EXPECT_FALSE(hasBytesOf(image.Bytes())); // no dropped entry's bytes left in the room
      qvtest::TempDir dir;
      WriteFile(dir.file("a.zip"), image.Bytes());
      EXPECT_TRUE(PythonAccepts(dir.file("a.zip")));
    }
    {
      TBytesStream image(c.Original);
      TZipMemoryJournal journal;
      TZipFile zip;
      zip.Open(image, zmReadWrite, &journal);
      zip.Add(BytesOf("lost"), "lost.txt");
      const TZipFile::TSavepoint point = zip.Savepoint();
      {
        qvtest::WriteFaults faults;
        faults.failAt(1);
        EXPECT_ANY_THROW(zip.Add(Pattern(5000, 13), "failing.bin"));
      }
      zip.Add(BytesOf("since"), "since.txt");
      zip.RollBackTo(point);
      EXPECT_EQ(zip.FileNames(), names);
      zip.Close();
      EXPECT_EQ(image.Bytes(), c.Original);
    }
  }
}

// A closed archive keeps its directory for the next opening, which takes it up only while the
// stream still ends in exactly those bytes; additions then append their records to it.
TEST(Zip, AKeptDirectoryServesOnlyTheArchiveItDescribes)
{
  const TBytes original = MakeZip(SixEntries());
  const std::map<std::string, TBytes> six = ContentOf(original);
  struct TCase {
    const char* Name;
    // Changes the archive underneath between the close and the reopening (or not at all).
    std::function<void(TBytesStream&)> Underneath;
    std::vector<std::string> Names; // what the reopened archive lists
  };
  const auto rewrite = [](TBytesStream& image, const std::function<void(TZipFile&)>& change) {
    TZipFile other;
    other.Open(image, zmReadWrite);
    change(other);
    other.Close();
  };
  const std::vector<TCase> cases = {
      {"unchanged", [](TBytesStream&) {}, {"A", "B", "C", "D", "E", "F", "G"}},
      {"an entry added by another writer",
       [&](TBytesStream& image) { rewrite(image, [](TZipFile& z) { z.Add(BytesOf("h"), "H"); }); },
       {"A", "B", "C", "D", "E", "F", "G", "H"}},
      // The same size and layout, one entry's bytes replaced: only its record differs.
      {"an entry replaced by one of the same size",
       [&](TBytesStream& image) {
         rewrite(image, [](TZipFile& z) {
           z.Delete("G");
           z.Add(BytesOf("x"), "G");
         });
       },
       {"A", "B", "C", "D", "E", "F", "G"}},
      {"an entry deleted", [&](TBytesStream& image) { rewrite(image, [](TZipFile& z) { z.Delete("A"); }); },
       {"B", "C", "D", "E", "F", "G"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream image(original);
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(BytesOf("g"), "G");
    zip.CloseKeepingDirectory();
    EXPECT_EQ(zip.Mode(), zmClosed);
    c.Underneath(image);
    zip.Reopen(image, zmReadWrite);
    EXPECT_EQ(zip.FileNames(), c.Names);
    // The records appended to the kept directory are what a directory built whole holds.
    zip.Add(Pattern(5000, 9), "I");
    TBytesStream copy;
    zip.SaveCopy(copy);
    zip.CloseKeepingDirectory();
    EXPECT_EQ(copy.Bytes(), image.Bytes());
    std::map<std::string, TBytes> content = ContentOf(image.Bytes());
    EXPECT_EQ(content.at("I"), Pattern(5000, 9));
    for (const char* name : {"B", "C", "D", "E", "F"})
      EXPECT_EQ(content.at(name), six.at(name));
  }
  // Taken up again on a stream that holds no archive any more: refused as Open refuses it.
  TBytesStream image(original);
  TZipFile zip;
  zip.Open(image, zmRead);
  zip.CloseKeepingDirectory();
  TBytesStream garbage(BytesOf("not a zip archive at all, but long enough"));
  EXPECT_THROW(zip.Reopen(garbage, zmRead), EZipException);
  EXPECT_EQ(zip.Mode(), zmClosed);
}

// A close that fails to write its changes keeps nothing: the archive is put back, and the next
// opening reads it as it now stands.
TEST(Zip, AFailedCloseKeepsNoDirectory)
{
  const TBytes original = MakeZip(SixEntries());
  qvtest::WriteFaults faults;
  TBytesStream image(original);
  TZipMemoryJournal journal;
  TZipFile zip;
  zip.Open(image, zmReadWrite, &journal);
  zip.Add(BytesOf("g"), "G");
  faults.failAt(1);
  EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { zip.CloseKeepingDirectory(); }), "Stream write error: No space left on device");
  faults.failAt(0);
  EXPECT_EQ(image.Bytes(), original);
  zip.Reopen(image, zmReadWrite, &journal);
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  zip.Add(BytesOf("h"), "H");
  zip.Close();
  EXPECT_EQ(ContentOf(image.Bytes()).count("H"), 1u);
  EXPECT_EQ(ContentOf(image.Bytes()).count("G"), 0u);
}

// A large directory is written behind room. Additions that fit into it leave the old records in
// place and append theirs, so the journal keeps only the old end record; an addition that does not
// fit, or a deletion, rewrites the directory whole, and the journal keeps all of it.
TEST(Zip, AdditionsToALargeDirectoryGoIntoTheRoomInFrontOfIt)
{
  const TBytes original = LargeDirectory();
  const std::map<std::string, TBytes> before = ContentOf(original);
  const auto [roomStart, directoryStart] = RoomOf(original);
  const uint64_t directory = original.size() - directoryStart;
  ASSERT_GT(directory, 64u * 1024);
  EXPECT_EQ(directoryStart - roomStart, directory / 4);
  EXPECT_TRUE(std::all_of(original.begin() + static_cast<ptrdiff_t>(roomStart),
                          original.begin() + static_cast<ptrdiff_t>(directoryStart), [](uint8_t b) { return b == 0; }));
  const std::string deleted = "models/model_0500/a_longer_asset_file_name.json";
  uint64_t deletedAt = 0;
  {
    TBytesStream stream(original);
    TZipFile zip;
    zip.Open(stream, zmRead);
    deletedAt = zip.LocalHeaderOffset(zip.IndexOf(deleted));
  }

  struct TCase {
    const char* Name;
    std::function<void(TZipFile&)> Change;
    uint64_t Kept;              // what the journal keeps
    bool DirectoryStaysInPlace; // at its old offset, with room in front
  };
  const std::vector<TCase> cases = {
      {"additions that fit",
       [](TZipFile& z) {
         z.Add(Pattern(300, 1), "new/one.txt");
         z.Add(Pattern(2000, 2), "new/two.txt", zcStored);
       },
       EndRecordSize, true},
      {"an addition larger than the room, after one that fits",
       [](TZipFile& z) {
         z.Add(Pattern(300, 1), "new/one.txt");
         z.Add(Pattern(60000, 2), "new/two.txt", zcStored);
       },
       directory, false},
      {"a source growing past the room as it is read",
       [](TZipFile& z) {
         z.Add(Pattern(300, 1), "new/one.txt");
         TGrowingSource growing(60000);
         z.Add(growing, "new/two.txt", zcStored);
       },
       directory, false},
      // The entries behind the deleted one move down into its place: the journal keeps them too.
      {"a deletion", [&](TZipFile& z) { z.Delete(deleted); }, original.size() - deletedAt, true},
  };
  qvtest::TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream image(original);
    TKeepingJournal journal;
    TZipFile zip;
    zip.Open(image, zmReadWrite, &journal);
    c.Change(zip);
    std::map<std::string, TBytes> expected = before;
    if (zip.Contains("new/one.txt")) {
      expected["new/one.txt"] = Pattern(300, 1);
      expected["new/two.txt"] = zip.ReadBytes("new/two.txt");
    } else {
      expected.erase(deleted);
    }
    zip.Close();
    EXPECT_EQ(journal.Kept, c.Kept);
    const TBytes& after = image.Bytes();
    EXPECT_EQ(ContentOf(after), expected);
    const auto [newRoomStart, newDirectoryStart] = RoomOf(after);
    EXPECT_EQ(newDirectoryStart == directoryStart, c.DirectoryStaysInPlace);
    if (c.Kept == EndRecordSize) { // the old records stand where they stood
      EXPECT_TRUE(std::equal(original.begin() + static_cast<ptrdiff_t>(directoryStart), original.end() - EndRecordSize,
                             after.begin() + static_cast<ptrdiff_t>(directoryStart)));
    }
    if (!c.DirectoryStaysInPlace) { // behind new room, of zeros
      EXPECT_EQ(newDirectoryStart - newRoomStart, (after.size() - newDirectoryStart) / 4);
    }
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<ptrdiff_t>(newRoomStart),
                            after.begin() + static_cast<ptrdiff_t>(newDirectoryStart), [](uint8_t b) { return b == 0; }));
    WriteFile(dir.file("room.zip"), after);
    EXPECT_TRUE(PythonAccepts(dir.file("room.zip")));
    EXPECT_EQ(Shell("unzip -tqq " + dir.file("room.zip")), 0);
  }

  // A kept directory takes its room along: the next addition appends its records again.
  TBytesStream image(original);
  TKeepingJournal journal;
  TZipFile zip;
  zip.Open(image, zmReadWrite, &journal);
  zip.Add(Pattern(300, 1), "new/one.txt");
  zip.CloseKeepingDirectory();
  zip.Reopen(image, zmReadWrite, &journal);
  zip.Add(Pattern(300, 2), "new/two.txt");
  zip.Close();
  EXPECT_EQ(journal.Kept, EndRecordSize);
  EXPECT_EQ(RoomOf(image.Bytes()).second, directoryStart);
  EXPECT_EQ(ContentOf(image.Bytes()).size(), before.size() + 2);
}

namespace {

// Crash states of an archive file and its rollback record, taken before every write, with what
// had reached the disk whole by then (the flush hook tells): the record's length at its last
// flush, and whether its name was in the folder at the folder's last flush.
struct TCrashState {
  TBytes Archive;
  bool HasRecord;
  TBytes Record;
  size_t RecordFlushed = 0;
  bool RecordNamed = false;
};

std::string GArchivePath;
std::vector<TCrashState> GCrashStates;
size_t GRecordFlushed = 0;
bool GRecordNamed = false;

void NoteFlush(TZipFlushed flushed)
{
  const std::string record = TZipRollbackRecord::PathFor(GArchivePath);
  if (flushed == TZipFlushed::Record)
    GRecordFlushed = static_cast<size_t>(std::filesystem::file_size(record));
  else if (flushed == TZipFlushed::Folder)
    GRecordNamed = std::filesystem::exists(record);
}

TBytes ReadWholeFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  TBytes bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Adds an entry to an archive file in place, as a writer with a rollback record does.
void AddInPlace(const std::string& path, const TBytes& data, const std::string& name)
{
  TFileStream file(path, fmOpenReadWrite);
  TZipRollbackRecord record(file);
  TZipFile zip;
  zip.Open(file, zmReadWrite, &record);
  zip.Add(data, name);
  zip.Close();
}

void TakeCrashState()
{
  const std::string record = TZipRollbackRecord::PathFor(GArchivePath);
  const bool has = std::filesystem::exists(record);
  GCrashStates.push_back(
      {ReadWholeFile(GArchivePath), has, has ? ReadWholeFile(record) : TBytes(), GRecordFlushed, GRecordNamed});
}

// Takes the crash states of the changes made while it lives.
class TTakeCrashStates {
public:
  explicit TTakeCrashStates(const std::string& path)
  {
    GArchivePath = path;
    GCrashStates.clear();
    GRecordFlushed = 0;
    GRecordNamed = false;
    FFlushHook = SetZipFlushHook(&NoteFlush);
  }
  ~TTakeCrashStates() { SetZipFlushHook(FFlushHook); }

private:
  qvtest::WriteFaults FWrites{&TakeCrashState};
  TZipFlushHook FFlushHook = nullptr;
};

// What one write (or cut) did to the archive between two crash states, by pages: the disk and a
// killed write keep whole pages of it (4 KiB).
constexpr size_t Page = 4096;
struct TArchiveWrite {
  size_t Size; // the archive's length after it
  std::vector<std::pair<size_t, TBytes>> Pages; // the pages it changed, by offset
};

TArchiveWrite WriteBetween(const TBytes& before, const TBytes& after)
{
  TArchiveWrite write{after.size(), {}};
  for (size_t at = 0; at < after.size(); at += Page) {
    const size_t end = std::min(after.size(), at + Page);
    if (end > before.size() || !std::equal(after.begin() + static_cast<ptrdiff_t>(at), after.begin() + static_cast<ptrdiff_t>(end),
                                           before.begin() + static_cast<ptrdiff_t>(at)))
      write.Pages.emplace_back(at, TBytes(after.begin() + static_cast<ptrdiff_t>(at), after.begin() + static_cast<ptrdiff_t>(end)));
  }
  return write;
}

// The archive with some pages of a write: its length, and those pages (a page kept past the length
// makes the file reach it, the bytes between being a hole).
void ApplyPages(TBytes& archive, const TArchiveWrite& write, const std::function<bool(size_t)>& keepPage, bool keepSize)
{
  if (keepSize)
    archive.resize(write.Size);
  for (size_t i = 0; i < write.Pages.size(); ++i) {
    if (!keepPage(i))
      continue;
    const auto& [at, bytes] = write.Pages[i];
    if (archive.size() < at + bytes.size())
      archive.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), archive.begin() + static_cast<ptrdiff_t>(at));
  }
}

// The states a kill inside each write leaves: the write stopped after its first page, and before
// its last.
std::vector<TCrashState> KilledInsideWrites(const std::vector<TCrashState>& states)
{
  std::vector<TCrashState> killed;
  for (size_t i = 0; i + 1 < states.size(); ++i) {
    if (!states[i].HasRecord || states[i].Archive == states[i + 1].Archive)
      continue;
    const TArchiveWrite write = WriteBetween(states[i].Archive, states[i + 1].Archive);
    if (write.Pages.size() < 2)
      continue;
    for (size_t kept : {size_t(1), write.Pages.size() - 1}) {
      TBytes archive = states[i].Archive;
      ApplyPages(archive, write, [&](size_t page) { return page < kept; }, false);
      killed.push_back({archive, true, states[i].Record});
    }
  }
  return killed;
}

// What a power cut can leave at each crash state of a change. The archive is flushed only once the
// change is complete: it may keep all, none or some of the pages the change wrote so far, and the
// length it had at any of them. The record keeps what it held when it was last flushed: at least
// what it held before the last write to the archive, whose notes were flushed before it; it may be
// cut anywhere behind that.
std::vector<TCrashState> PowerCutStates(const std::vector<TCrashState>& states)
{
  std::vector<TCrashState> cut;
  std::vector<TArchiveWrite> writes;
  size_t flushed = 0;
  uint32_t seed = 12345;
  auto random = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (size_t k = 0; k < states.size(); ++k) {
    if (k > 0 && states[k].Archive != states[k - 1].Archive) {
      writes.push_back(WriteBetween(states[k - 1].Archive, states[k].Archive));
      flushed = states[k - 1].HasRecord ? states[k - 1].Record.size() : 0;
    }
    // Where a write was just made, or is about to be (the notes of the next ones written), or the
    // change is about to complete.
    const bool wrote = k > 0 && states[k].Archive != states[k - 1].Archive;
    const bool writesNext = k + 1 < states.size() && states[k + 1].Archive != states[k].Archive;
    const bool last = k + 1 == states.size() || !states[k + 1].HasRecord;
    if (!states[k].HasRecord || writes.empty() || !(wrote || writesNext || last))
      continue;
    const TBytes& record = states[k].Record;
    std::set<size_t> lengths = {flushed, record.size()};
    if (record.size() > flushed + 1)
      lengths.insert(flushed + 1 + random() % (record.size() - flushed - 1));
    std::vector<TBytes> archives;
    // None of the change's writes kept, only the last undone, and two pickings of pages.
    archives.push_back(states.front().Archive);
    TBytes allButLast = states.front().Archive;
    for (size_t w = 0; w + 1 < writes.size(); ++w)
      ApplyPages(allButLast, writes[w], [](size_t) { return true; }, true);
    archives.push_back(allButLast);
    for (int picking = 0; picking < 2; ++picking) {
      TBytes some = states.front().Archive;
      for (const TArchiveWrite& w : writes)
        ApplyPages(some, w, [&](size_t) { return random() % 2 == 0; }, random() % 2 == 0);
      archives.push_back(some);
    }
    // The pages and the length apart: every page kept and the old length (the page across the old
    // end new, the file still ending there), and a picking of pages with any length the file had.
    // Pages are kept whatever the lengths in between (a cut that did not reach the disk leaves them).
    std::vector<size_t> sizes = {states.front().Archive.size()};
    for (const TArchiveWrite& w : writes)
      sizes.push_back(w.Size);
    TBytes allOldLength = states.front().Archive;
    for (const TArchiveWrite& w : writes)
      ApplyPages(allOldLength, w, [](size_t) { return true; }, false);
    allOldLength.resize(states.front().Archive.size());
    archives.push_back(allOldLength);
    TBytes some = states.front().Archive;
    for (const TArchiveWrite& w : writes)
      ApplyPages(some, w, [&](size_t) { return random() % 2 == 0; }, false);
    some.resize(sizes[random() % sizes.size()]);
    archives.push_back(some);
    for (size_t length : lengths)
      for (const TBytes& archive : archives)
        if (archive != states[k].Archive) // all kept is a crash state of its own
          cut.push_back({archive, true, TBytes(record.begin(), record.begin() + static_cast<ptrdiff_t>(length))});
  }
  return cut;
}

// What a power cut leaves of the record and its name before they were flushed: a record never
// flushed with any page of it never written back (zeros there), the record's creation lost from
// the folder. The archive is untouched in both: it changes only once the record and its name are
// on the disk.
std::vector<TCrashState> RecordPowerCutStates(const std::vector<TCrashState>& states)
{
  std::vector<TCrashState> cut;
  for (const TCrashState& state : states) {
    if (!state.HasRecord)
      continue;
    if (!state.RecordNamed)
      cut.push_back({state.Archive, false, TBytes()});
    if (state.RecordFlushed > 0 || state.Record.empty())
      continue;
    for (size_t page : {size_t(0), (state.Record.size() - 1) / Page}) {
      TBytes record = state.Record;
      std::fill(record.begin() + static_cast<ptrdiff_t>(page * Page),
                record.begin() + static_cast<ptrdiff_t>(std::min(record.size(), (page + 1) * Page)), uint8_t(0));
      cut.push_back({state.Archive, true, record});
    }
  }
  return cut;
}

} // namespace

TEST(Zip, RollbackRecordUndoesACrashBeforeAnyWriteAndAnyTornRecordWrite)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  EXPECT_EQ(recordPath, dir.file(".pkg.zip.rollback"));
  struct TCase {
    const char* Name;
    TBytes Original;
    std::function<void(TZipFile&)> Change;
    const char* Added;
  };
  const std::vector<TCase> cases = {
      {"six entries", MakeZip(SixEntries()),
       [](TZipFile& zip) {
         zip.Add(Pattern(300000, 9), "N");
         zip.Delete("B"); // closing moves C to F down: the record then keeps their old bytes too
       },
       "N"},
      // The record keeps the end record first, then the directory the second addition reaches.
      {"a large directory", LargeDirectory(),
       [](TZipFile& zip) {
         zip.Add(Pattern(300, 9), "N");
         TGrowingSource growing(60000);
         zip.Add(growing, "M", zcStored);
       },
       "M"},
      // An addition into the room, then the last entry deleted: closing moves the addition down,
      // and the record keeps the bytes from the deleted entry on, the addition in the room among
      // them; the room is still put back as it was before the addition.
      {"a large directory, an addition into its room and a deletion", LargeDirectory(),
       [](TZipFile& zip) {
         zip.Add(Pattern(300, 9), "N");
         zip.Delete("models/model_0999/a_longer_asset_file_name.json");
       },
       "N"},
      // Changes from the first byte: nothing below them tells the file, only what they wrote.
      {"an empty archive", MakeZip({}), [](TZipFile& zip) { zip.Add(Pattern(300000, 9), "N"); }, "N"},
      {"a file of no bytes", TBytes(), [](TZipFile& zip) { zip.Add(Pattern(300000, 9), "N"); }, "N"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.Original);
    // Undone, the archive has its old time again.
    const auto lastYear = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(path, lastYear);
    {
      TTakeCrashStates crashStates(path);
      TFileStream file(path, fmOpenReadWrite);
      TZipRollbackRecord record(file);
      TZipFile zip;
      zip.Open(file, zmReadWrite, &record);
      c.Change(zip);
      zip.Close();
    }
    const TBytes final = ReadWholeFile(path);
    EXPECT_FALSE(std::filesystem::exists(recordPath));
    EXPECT_EQ(ContentOf(final).count("B"), 0u);
    EXPECT_EQ(ContentOf(final).count(c.Added), 1u);
    ASSERT_GT(GCrashStates.size(), 6u);

    // Every state a crash can leave: the archive and the record as they were before each write,
    // and the record cut anywhere inside the write that made it grow. Opening applies the record.
    std::vector<TCrashState> states;
    for (size_t i = 0; i < GCrashStates.size(); ++i) {
      states.push_back(GCrashStates[i]);
      if (i + 1 < GCrashStates.size() && GCrashStates[i + 1].HasRecord) {
        const size_t from = GCrashStates[i].HasRecord ? GCrashStates[i].Record.size() : 0;
        const TBytes& grown = GCrashStates[i + 1].Record;
        for (size_t cut = from + 1; cut < grown.size(); cut += cut - from < 24 ? 1 : 100003)
          states.push_back({GCrashStates[i].Archive, true, TBytes(grown.begin(), grown.begin() + static_cast<ptrdiff_t>(cut))});
      }
    }
    // A kill inside a write stops it at a page's end; a power cut keeps any part of what the
    // change wrote since the archive was flushed, its pages and its length apart, the record's
    // notes up to its last flush, and of the folder's names what it held at its last flush.
    const size_t crashStates = states.size();
    for (const auto& more :
         {KilledInsideWrites(GCrashStates), PowerCutStates(GCrashStates), RecordPowerCutStates(GCrashStates)})
      states.insert(states.end(), more.begin(), more.end());
    ASSERT_GT(states.size(), crashStates + 5);
    int recovered = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE((i < crashStates ? "crash state " : "killed inside a write or cut by a power cut, state ") +
                   std::to_string(i));
      WriteFile(path, states[i].Archive);
      std::filesystem::remove(recordPath);
      if (states[i].HasRecord)
        WriteFile(recordPath, states[i].Record);
      std::string notice;
      const bool applied = TZipRollbackRecord::Recover(path, &notice);
      recovered += applied;
      EXPECT_EQ(BytesDiffering(ReadWholeFile(path), c.Original), 0u);
      EXPECT_FALSE(std::filesystem::exists(recordPath));
      EXPECT_EQ(notice, "");
      if (applied) {
        EXPECT_EQ(std::filesystem::last_write_time(path), lastYear);
      }
      // Nothing is left beside the archive: every byte it held was the change's or the old one.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
    EXPECT_GT(recovered, 0);
    // Once the record is gone the change stands.
    WriteFile(path, final);
    EXPECT_FALSE(TZipRollbackRecord::Recover(path));
    EXPECT_EQ(ReadWholeFile(path), final);
    EXPECT_TRUE(PythonAccepts(path));
  }
  // A record beside no archive is a leftover: it goes.
  WriteFile(recordPath, GCrashStates.back().Record);
  std::filesystem::remove(path);
  EXPECT_FALSE(TZipRollbackRecord::Recover(path));
  EXPECT_FALSE(std::filesystem::exists(recordPath));
}

// A change reported done stays done: a power cut right after the report leaves what had reached
// the disk whole (the archive at its last flush, the record as far as it was flushed, the folder's
// names at its last flush), and that opens as the complete new archive. The record's removal is
// on the disk before the report; were it not, the record would come back beside the complete
// archive, fit it, and undo it.
TEST(Zip, AChangeReportedDoneStaysDoneAfterAPowerCut)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const std::pair<const char*, TBytes> cases[] = {
      {"six entries", MakeZip(SixEntries())}, {"an empty archive", MakeZip({})}, {"a large directory", LargeDirectory()}};
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    WriteFile(path, original);
    {
      TTakeCrashStates crashStates(path);
      AddInPlace(path, Pattern(300000, 9), "N");
    }
    const TBytes final = ReadWholeFile(path);
    ASSERT_FALSE(GCrashStates.empty());
    EXPECT_FALSE(GRecordNamed);
    if (GRecordNamed) {
      const TBytes& record = GCrashStates.back().Record;
      WriteFile(recordPath, TBytes(record.begin(), record.begin() + static_cast<ptrdiff_t>(GRecordFlushed)));
    }
    std::string notice;
    EXPECT_FALSE(TZipRollbackRecord::Recover(path, &notice));
    EXPECT_EQ(notice, "");
    EXPECT_EQ(ReadWholeFile(path), final);
    EXPECT_EQ(ContentOf(final).count("N"), 1u);
    std::filesystem::remove(recordPath);
  }
}

// A change whose first write reaches far below the directory keeps more than one write gathers in
// its record's first part: those bytes go behind the header in pieces, and the record still undoes
// a crash with the change's write on the disk.
TEST(Zip, ARecordWhoseFirstPartKeepsMoreThanAMebibyteUndoesACrash)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const TBytes original = Pattern(3 << 20, 4);
  WriteFile(path, original);
  TBytes archive, record;
  {
    TFileStream file(path, fmOpenReadWrite);
    TZipRollbackRecord journal(file);
    journal.Begin(file, 1000);
    const TBytes junk = Pattern(70000, 5);
    ASSERT_TRUE(journal.Writing(file, 1000, junk.data(), junk.size()));
    journal.Settle();
    // The crash: what the disk holds once the write is made, behind its notes.
    archive = ReadWholeFile(path);
    record = ReadWholeFile(recordPath);
    ASSERT_TRUE(archive != original);
    ASSERT_GT(record.size(), original.size() - 1000);
    journal.Restore(file);
  }
  WriteFile(path, archive);
  WriteFile(recordPath, record);
  std::string notice;
  EXPECT_TRUE(TZipRollbackRecord::Recover(path, &notice));
  EXPECT_EQ(notice, "");
  EXPECT_EQ(ReadWholeFile(path), original);
  EXPECT_FALSE(std::filesystem::exists(recordPath));
}

// A record is applied only to the file its change was writing. One that was not made for the
// archive as it lies (another archive copied over it, as from a backup; a record planted, damaged
// or of the first format, which has nothing to tell its archive by) is never applied and never
// removed: it is moved aside under a name of its own, never over an earlier one, the archive stays
// byte for byte as it is, and the caller gets one sentence naming both.
TEST(Zip, ARollbackRecordNotMadeForTheArchiveIsSetAsideNeverApplied)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  // A change cut short after it wrote: the archive and its record before the change's last write.
  const TBytes original = MakeZip(SixEntries());
  WriteFile(path, original);
  GArchivePath = path;
  GCrashStates.clear();
  {
    qvtest::WriteFaults crashStates(&TakeCrashState);
    AddInPlace(path, Pattern(300000, 9), "N");
  }
  const TCrashState* crashed = nullptr;
  for (const TCrashState& state : GCrashStates)
    if (state.HasRecord && state.Archive != original)
      crashed = &state;
  ASSERT_NE(crashed, nullptr);

  // Written by planted_record.py: the first format's header alone, saying the archive was 1 TiB
  // long. Once applied, it made the archive 1 TiB long; with one part behind it, it wrote the
  // part's bytes anywhere.
  std::ifstream fixture(std::string(std::getenv("QV_TEST_DATA")) + "/zip/planted_record_1tib.rollback", std::ios::binary);
  const TBytes planted{std::istreambuf_iterator<char>(fixture), {}};
  ASSERT_EQ(planted.size(), 24u);
  TBytes onePart = planted;
  onePart.resize(24 + 16 + 8 + 4);
  onePart[24 + 8] = 8; // offset 0, length 8
  std::copy_n("ANYBYTES", 8, onePart.begin() + 24 + 16);
  Put32(onePart, 24 + 16 + 8, Crc32(0, onePart.data() + 24, 16 + 8));
  // A byte of the old directory the record keeps, flipped.
  TBytes damaged = crashed->Record;
  damaged[32 + 16 + 1] ^= 0x40;
  const TBytes another = MakeZip({{"other.txt", Pattern(400000, 3)}}); // longer than the crashed one

  struct TCase {
    const char* Name;
    const TBytes& Archive;
    const TBytes& Record;
  };
  const TCase cases[] = {
      {"planted: the first format's header alone", another, planted},
      {"the first format, one part", another, onePart},
      {"another archive copied over the one a killed change was writing", another, crashed->Record},
      {"a damaged record beside the archive it was made for", crashed->Archive, damaged},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.Archive);
    WriteFile(recordPath, c.Record);
    std::string notice;
    TLogCapture log;
    EXPECT_FALSE(TZipRollbackRecord::Recover(path, &notice));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> " + notice});
    EXPECT_EQ(ReadWholeFile(path), c.Archive);
    EXPECT_FALSE(std::filesystem::exists(recordPath));
    const std::string aside = path + ".rollback-set-aside" + (i == 0 ? "" : "-" + std::to_string(i + 1));
    EXPECT_EQ(ReadWholeFile(aside), c.Record);
    EXPECT_EQ(notice, "Package \"" + path +
                          "\" is opened as it is: the rollback record an interrupted change left beside it does "
                          "not match this file, so it was not applied and is kept as \"" +
                          aside + "\".");
    // Nothing is left to apply at the next opening.
    EXPECT_FALSE(TZipRollbackRecord::Recover(path, &notice));
    EXPECT_EQ(ReadWholeFile(path), c.Archive);
  }
  // Every record set aside is still there.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ReadWholeFile(path + ".rollback-set-aside" + (i == 0 ? "" : "-" + std::to_string(i + 1))),
              cases[i].Record);
  WriteFile(path, another);
  EXPECT_TRUE(PythonAccepts(path));

  // Beside the archive it was made for, the same record puts it back byte for byte.
  WriteFile(path, crashed->Archive);
  WriteFile(recordPath, crashed->Record);
  std::string notice;
  EXPECT_TRUE(TZipRollbackRecord::Recover(path, &notice));
  EXPECT_EQ(notice, "");
  EXPECT_EQ(ReadWholeFile(path), original);
  EXPECT_FALSE(std::filesystem::exists(recordPath));
}

namespace {

// The crash states of an addition to an archive file holding `original`, as TakeCrashState takes
// them before every write.
std::vector<TCrashState> CrashStatesOfAnAddition(const std::string& path, const TBytes& original)
{
  WriteFile(path, original);
  GArchivePath = path;
  GCrashStates.clear();
  {
    qvtest::WriteFaults crashStates(&TakeCrashState);
    AddInPlace(path, Pattern(300000, 9), "N");
  }
  // A kill inside a write leaves the pages of it made so far.
  std::vector<TCrashState> states = std::move(GCrashStates);
  const std::vector<TCrashState> killed = KilledInsideWrites(states);
  states.insert(states.end(), killed.begin(), killed.end());
  return states;
}

// How another file takes the archive's place.
enum class TPutInPlace { Copy, Move, RemoveThenCopy };

void PutInPlace(TPutInPlace how, const std::string& path, const TBytes& bytes)
{
  switch (how) {
  case TPutInPlace::Copy: // into the same file, as cp does
    WriteFile(path, bytes);
    break;
  case TPutInPlace::Move: { // a new file renamed over it, as mv does
    WriteFile(path + ".new", bytes);
    std::filesystem::rename(path + ".new", path);
    break;
  }
  case TPutInPlace::RemoveThenCopy: // the freed inode is often the new file's
    std::filesystem::remove(path);
    WriteFile(path, bytes);
    break;
  }
}

} // namespace

// A record rolls back only the file its change was writing. Killed at any write of an addition,
// with another file put in the archive's place by cp, mv or rm then cp: another copy of the same
// package with an addition of its own (every byte below the old directory the same), or, after a
// first addition to a new file or an empty archive, any other package. Each stays byte for byte,
// the record set aside and named; none is ever cut back to the old length.
TEST(Zip, ARecordRollsBackOnlyTheFileItsChangeWrote)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const TBytes base = MakeZip(SixEntries());
  // The same package copied and changed elsewhere.
  const std::string otherPath = dir.file("other.zip");
  WriteFile(otherPath, base);
  AddInPlace(otherPath, Pattern(200000, 5), "O");
  const TBytes other = ReadWholeFile(otherPath);
  ASSERT_EQ(TBytes(other.begin(), other.begin() + static_cast<ptrdiff_t>(CentralDirectoryOffset(base))),
            TBytes(base.begin(), base.begin() + static_cast<ptrdiff_t>(CentralDirectoryOffset(base))));
  const TBytes small = MakeZip({{"a.txt", BytesOf("north gate")}});
  const TBytes large = MakeZip({{"other.txt", Pattern(400000, 3)}});
  struct TCase {
    const char* Name;
    TBytes Original;
    TBytes Replacement;
  };
  const TCase cases[] = {
      {"another copy of the same package", base, other},
      {"a package after a first addition to an empty archive", MakeZip({}), small},
      {"a large package after a first addition to an empty archive", MakeZip({}), large},
      {"a package after a first addition to a new file", TBytes(), small},
      {"a large package after a first addition to a new file", TBytes(), large},
  };
  int setAside = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TCrashState> states = CrashStatesOfAnAddition(path, c.Original);
    for (TPutInPlace how : {TPutInPlace::Copy, TPutInPlace::Move, TPutInPlace::RemoveThenCopy}) {
      SCOPED_TRACE(static_cast<int>(how));
      int changed = 0;
      for (size_t i = 0; i < states.size(); ++i) {
        if (!states[i].HasRecord)
          continue;
        SCOPED_TRACE("crash state " + std::to_string(i));
        WriteFile(path, states[i].Archive);
        WriteFile(recordPath, states[i].Record);
        PutInPlace(how, path, c.Replacement);
        std::string notice;
        EXPECT_FALSE(TZipRollbackRecord::Recover(path, &notice));
        EXPECT_EQ(ReadWholeFile(path), c.Replacement);
        EXPECT_FALSE(std::filesystem::exists(recordPath));
        // Once the change had written, the record is never removed: it is set aside and named.
        if (states[i].Archive != c.Original) {
          EXPECT_NE(notice, "");
        }
        if (!notice.empty()) {
          const std::string aside = path + ".rollback-set-aside";
          EXPECT_EQ(notice, "Package \"" + path +
                                "\" is opened as it is: the rollback record an interrupted change left beside it "
                                "does not match this file, so it was not applied and is kept as \"" +
                                aside + "\".");
          EXPECT_EQ(ReadWholeFile(aside), states[i].Record);
          std::filesystem::remove(aside);
          ++setAside;
        }
        changed += states[i].Archive != c.Original;
      }
      EXPECT_GT(changed, 3);
    }
  }
  EXPECT_GT(setAside, 0);
}

namespace {

// The archive's bytes and its record as a change that makes it shorter leaves them just before
// its cut, and the archive once complete.
struct TShorteningChange {
  TBytes Record;
  TBytes Final;
};

TShorteningChange ShortenInPlace(const std::string& path, const TBytes& original, const std::vector<std::string>& deleted,
                                 std::filesystem::file_time_type modified)
{
  WriteFile(path, original);
  std::filesystem::last_write_time(path, modified);
  {
    TTakeCrashStates crashStates(path);
    TFileStream file(path, fmOpenReadWrite);
    TZipRollbackRecord record(file);
    TZipFile zip;
    zip.Open(file, zmReadWrite, &record);
    for (const std::string& name : deleted)
      zip.Delete(name);
    zip.Close();
  }
  TShorteningChange change;
  for (const TCrashState& state : GCrashStates)
    if (state.HasRecord)
      change.Record = state.Record;
  change.Final = ReadWholeFile(path);
  return change;
}

// Opens the archive beside the record, both as given: true when the record was applied.
bool OpenBeside(const std::string& path, const TBytes& archive, const TBytes& record, std::string& notice)
{
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  WriteFile(path, archive);
  WriteFile(recordPath, record);
  notice.clear();
  return TZipRollbackRecord::Recover(path, &notice);
}

} // namespace

// A change that makes the archive shorter (entries deleted) rewrites it in place, then cuts it. A
// power cut before the archive's flush may keep the rewrite's pages while the file keeps its old
// length: the page across the cut then holds the new bytes up to the cut and, past it, the zeros
// the cut left or its old bytes; each whole page behind it its old bytes or zeros. Every such state
// is the change's, and the record puts the archive back byte for byte, its time too, nothing left
// beside it. Bytes past the cut that are neither old nor zeros are another file's.
TEST(Zip, AChangeThatMadeTheArchiveShorterIsUndoneWhateverThePagesPastItsCutHold)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::vector<std::pair<std::string, TBytes>> entries = {
      {"A", Pattern(3000, 1)}, {"B", Pattern(20000, 2)}, {"C", Pattern(9000, 3)}, {"D", Pattern(300, 4)}};
  const TBytes original = MakeZip(entries, zcStored);
  const auto lastYear = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  // How the bytes from the cut to its page's end, and each whole page behind, are left.
  enum TPast { Old, Zeros, ZerosThenOld };
  struct TChange {
    const char* Name;
    std::vector<std::string> Deleted;
  };
  const TChange changes[] = {
      {"an entry deleted, those behind it moving down", {"B"}},
      {"the last entry deleted", {"D"}},
      {"every entry deleted", {"A", "B", "C", "D"}},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    const TShorteningChange shortened = ShortenInPlace(path, original, change.Deleted, lastYear);
    const size_t cut = shortened.Final.size();
    ASSERT_LT(cut, original.size());
    ASSERT_FALSE(shortened.Record.empty());
    const size_t pageEnd = std::min(original.size(), (cut / Page + 1) * Page);
    // The archive at its old length: its pages below the cut new, or the page across the cut old.
    auto state = [&](bool acrossNew, TPast acrossPast, TPast wholePages) {
      TBytes archive = original;
      const size_t newUpTo = acrossNew ? cut : cut / Page * Page;
      std::copy(shortened.Final.begin(), shortened.Final.begin() + static_cast<ptrdiff_t>(newUpTo), archive.begin());
      if (acrossNew && acrossPast != Old)
        std::fill(archive.begin() + static_cast<ptrdiff_t>(cut), archive.begin() + static_cast<ptrdiff_t>(pageEnd), uint8_t(0));
      for (size_t page = pageEnd, k = 0; page < original.size(); page += Page, ++k)
        if (wholePages == Zeros || (wholePages == ZerosThenOld && k % 2 == 0))
          std::fill(archive.begin() + static_cast<ptrdiff_t>(page),
                    archive.begin() + static_cast<ptrdiff_t>(std::min(original.size(), page + Page)), uint8_t(0));
      return archive;
    };
    struct TState {
      const char* Name;
      TBytes Archive;
    };
    const TState states[] = {
        {"the page across the cut new, zeros past it, the pages behind old", state(true, Zeros, Old)},
        {"the page across the cut new, zeros past it, the pages behind zeros", state(true, Zeros, Zeros)},
        {"the page across the cut new, zeros past it, the pages behind zeros and old", state(true, Zeros, ZerosThenOld)},
        {"the page across the cut new up to it, old past it", state(true, Old, Old)},
        {"the page across the cut old", state(false, Old, Old)},
        {"the page across the cut old, the pages behind zeros", state(false, Old, Zeros)},
    };
    for (const TState& s : states) {
      SCOPED_TRACE(s.Name);
      if (s.Archive == original) // the change wrote nothing below the page across its cut
        continue;
      std::string notice;
      EXPECT_TRUE(OpenBeside(path, s.Archive, shortened.Record, notice));
      EXPECT_EQ(notice, "");
      EXPECT_EQ(BytesDiffering(ReadWholeFile(path), original), 0u);
      EXPECT_EQ(std::filesystem::last_write_time(path), lastYear);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
    // A byte past the cut that is neither the old one nor a zero: not the change's file.
    TBytes other = state(true, Zeros, Old);
    other[cut + (pageEnd - cut) / 2] = 0x5a;
    std::string notice;
    EXPECT_FALSE(OpenBeside(path, other, shortened.Record, notice));
    EXPECT_EQ(ReadWholeFile(path), other);
    EXPECT_EQ(notice, "Package \"" + path +
                          "\" is opened as it is: the rollback record an interrupted change left beside it does not "
                          "match this file, so it was not applied and is kept as \"" +
                          path + ".rollback-set-aside\".");
    std::filesystem::remove(path + ".rollback-set-aside");
  }
}

// States a power cut left while assets were discarded from a package, or its group cleared, each
// beside the package as it was: each is put back byte for byte, nothing left beside it.
TEST(Zip, PowerCutStatesOfADiscardAndAClearArePutBack)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("package.zip");
  const std::string folder = std::string(std::getenv("QV_TEST_DATA")) + "/zip/states/";
  const TBytes original = ReadWholeFile(folder + "old-package.zip");
  ASSERT_EQ(original.size(), 62826u);
  for (const char* name : {"discard_an_asset_entries_moving_down", "discard_a_small_asset", "clear_a_group"}) {
    SCOPED_TRACE(name);
    const TBytes archive = ReadWholeFile(folder + name + "/package.zip");
    const TBytes record = ReadWholeFile(folder + name + "/package.zip.rollback");
    ASSERT_FALSE(archive.empty() || record.empty());
    std::string notice;
    EXPECT_TRUE(OpenBeside(path, archive, record, notice));
    EXPECT_EQ(notice, "");
    EXPECT_EQ(ReadWholeFile(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
}

// A change writing past the archive's old end, stopped by a power cut that kept the page across the
// old end with its new bytes while the file kept its old length: the piece the file's end cuts is
// told by what the change wrote up to that end. That state, whichever pages in front of it were
// kept, is put back; another file of the old length differing from the old archive only within
// that piece (a replacement put in its place after a killed change) is left as it lies, the
// record set aside and named. Records written before such pieces were told (kept as files) hold
// nothing to tell the piece by: there the piece is taken as new only behind new pieces of its write.
TEST(Zip, ThePieceTheFilesEndCutsIsToldByWhatTheChangeWroteThere)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  // An old length inside a page, the directory over two pages: the addition rewrites from the
  // directory's start, across the old end.
  const TBytes original = MakeZip({{"A", Pattern(3000, 1)}, {"B", Pattern(5100, 2)}}, zcStored);
  ASSERT_NE(original.size() % Page, 0u);
  const uint64_t directory = CentralDirectoryOffset(original);
  ASSERT_LT(directory / Page, original.size() / Page);
  WriteFile(path, original);
  TBytes record, final;
  {
    TTakeCrashStates crashStates(path);
    AddInPlace(path, Pattern(20000, 9), "N");
    for (const TCrashState& state : GCrashStates)
      if (state.HasRecord)
        record = state.Record;
    final = ReadWholeFile(path);
  }
  ASSERT_GT(final.size(), original.size());
  const size_t across = original.size() / Page * Page; // the page across the old end
  // The archive at its old length, the pages from `from` on new.
  auto newFrom = [&](size_t from) {
    TBytes archive = original;
    std::copy(final.begin() + static_cast<ptrdiff_t>(from), final.begin() + static_cast<ptrdiff_t>(original.size()),
              archive.begin() + static_cast<ptrdiff_t>(from));
    return archive;
  };
  auto differing = [&](size_t at) {
    TBytes archive = original;
    archive[at] ^= 0x5a;
    return archive;
  };
  struct TCase {
    const char* Name;
    TBytes Archive;
    TBytes Record;
    bool Applied;
  };
  const std::string folder = std::string(std::getenv("QV_TEST_DATA")) + "/zip/states/";
  const TBytes kept = ReadWholeFile(folder + "old-package.zip");
  const TCase cases[] = {
      {"every page new, the old length", newFrom(directory / Page * Page), record, true},
      {"only the page across the old end new", newFrom(across), record, true},
      {"a replacement differing in the old archive's last byte", differing(original.size() - 1), record, false},
      {"a replacement differing in the first byte of the last page", differing(across), record, false},
      {"a replacement: the new page's bytes, one of them changed",
       [&] {
         TBytes archive = newFrom(across);
         archive[original.size() - 1] ^= 0x5a;
         return archive;
       }(),
       record, false},
      {"an earlier record, the pages in front new",
       ReadWholeFile(folder + "second_import_page_kept_length_not/package.zip"),
       ReadWholeFile(folder + "second_import_page_kept_length_not/package.zip.rollback"), true},
      {"an earlier record, a replacement differing in the last page",
       ReadWholeFile(folder + "replacement_differing_in_the_last_page/package.zip"),
       ReadWholeFile(folder + "replacement_differing_in_the_last_page/package.zip.rollback"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Archive.empty() || c.Record.empty());
    const TBytes& old = c.Record == record ? original : kept;
    std::string notice;
    EXPECT_EQ(OpenBeside(path, c.Archive, c.Record, notice), c.Applied);
    EXPECT_FALSE(std::filesystem::exists(TZipRollbackRecord::PathFor(path)));
    if (c.Applied) {
      EXPECT_EQ(notice, "");
      EXPECT_EQ(ReadWholeFile(path), old);
    } else {
      EXPECT_EQ(ReadWholeFile(path), c.Archive);
      EXPECT_EQ(notice, "Package \"" + path +
                            "\" is opened as it is: the rollback record an interrupted change left beside it does "
                            "not match this file, so it was not applied and is kept as \"" +
                            path + ".rollback-set-aside\".");
      EXPECT_EQ(ReadWholeFile(path + ".rollback-set-aside"), c.Record);
      std::filesystem::remove(path + ".rollback-set-aside");
    }
  }
}

// A record is removed only where applying it is sure to be needless; one that cannot be read or
// looks cut short beside an archive that does not open stays, and the user is told at each opening.
TEST(Zip, ARecordThatMayStillRepairItsArchiveIsNeverRemoved)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const TBytes original = MakeZip(SixEntries());
  const std::vector<TCrashState> states = CrashStatesOfAnAddition(path, original);
  // The last state with a record whose archive no longer opens: the change half written.
  const TCrashState* half = nullptr;
  for (const TCrashState& state : states) {
    if (!state.HasRecord || state.Archive == original)
      continue;
    TBytesStream image(state.Archive);
    TZipFile zip;
    try {
      zip.Open(image, zmRead);
    } catch (const EZipException&) {
      half = &state;
    }
  }
  ASSERT_NE(half, nullptr);
  const std::string aside = path + ".rollback-set-aside";
  const std::string setAside = "Package \"" + path +
                               "\" is opened as it is: the rollback record an interrupted change left beside it does "
                               "not match this file, so it was not applied and is kept as \"" +
                               aside + "\".";
  auto flipped = [&](size_t at) {
    TBytes record = half->Record;
    record[at] ^= 0x40;
    return record;
  };
  auto cut = [&](size_t size) { return TBytes(half->Record.begin(), half->Record.begin() + static_cast<ptrdiff_t>(size)); };
  auto zeroPage = [&](size_t page) {
    TBytes record = half->Record;
    std::fill(record.begin() + static_cast<ptrdiff_t>(page * Page),
              record.begin() + static_cast<ptrdiff_t>(std::min(record.size(), (page + 1) * Page)), uint8_t(0));
    return record;
  };
  // A byte of the first entry's data changed: the directory still reads.
  TBytes entryDamaged = original;
  entryDamaged[40] ^= 0x40;
  // The first entry as another tool may store it, which this layer does not read: compressed by
  // bzip2 (method 12), encrypted, or declaring more than its bound (4 GiB - 16 for its few bytes).
  auto firstEntry = [&](uint16_t AFlags, uint16_t AMethod, uint32_t ASize, bool ALocalHeader = true) {
    TBytes zip = original;
    const size_t central = CentralDirectoryOffset(zip);
    for (const size_t at : {central + 8, size_t{6}}) {
      zip[at] = static_cast<uint8_t>(AFlags);
      zip[at + 2] = static_cast<uint8_t>(AMethod);
    }
    Put32(zip, central + 24, ASize);
    if (!ALocalHeader)
      zip[0] ^= 0x40;
    return zip;
  };
  const uint32_t size = Get32(original, CentralDirectoryOffset(original) + 24);
  const TBytes bzip2 = firstEntry(0, 12, size), encrypted = firstEntry(1, 8, size),
               pastItsBound = firstEntry(0, 8, 0xFFFFFFF0u), bzip2WithoutLocalHeader = firstEntry(0, 12, size, false);
  struct TCase {
    const char* Name;
    const TBytes& Archive;
    TBytes Record;
    bool Kept; // else removed
  };
  const TCase cases[] = {
      // The first part's length, made longer than the record: it reads as cut short.
      {"a damaged length of the first part", half->Archive, flipped(32 + 8 + 1), true},
      {"a damaged length, higher up", half->Archive, flipped(32 + 8 + 5), true},
      {"a damaged header", half->Archive, flipped(9), true},
      {"cut before its first sample, beside the half-written archive", half->Archive, cut(60), true},
      {"cut in its header, beside the half-written archive", half->Archive, cut(20), true},
      // A crash cuts a record at a page's end or leaves pages of zeros in it: a length pointing past
      // the end of one cut elsewhere, without such a page, is damage.
      {"cut before its first sample, beside a whole archive", original, cut(60), true},
      {"a page of zeros before its first sample, beside a whole archive", original, zeroPage(0), false},
      // A disk that loses a flushed page: the archive's directory reads, an entry the change rewrote
      // does not.
      {"a page of zeros before its first sample, beside an archive whose entry does not read", entryDamaged,
       zeroPage(0), true},
      {"empty, beside a whole archive", original, TBytes(), false},
      // An entry the layer does not read counts as it reads for a package, which leaves it out: its
      // header and bytes where its record puts them.
      {"empty, beside an archive holding a bzip2 entry", bzip2, TBytes(), false},
      {"empty, beside an archive holding an encrypted entry", encrypted, TBytes(), false},
      {"empty, beside an archive holding an entry declaring more than its bound", pastItsBound, TBytes(), false},
      {"a page of zeros before its first sample, beside an archive whose bzip2 entry lost its local header",
       bzip2WithoutLocalHeader, zeroPage(0), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.Archive);
    WriteFile(recordPath, c.Record);
    std::string notice;
    EXPECT_FALSE(TZipRollbackRecord::Recover(path, &notice));
    EXPECT_EQ(ReadWholeFile(path), c.Archive);
    EXPECT_FALSE(std::filesystem::exists(recordPath));
    if (c.Kept) {
      EXPECT_EQ(notice, setAside);
      EXPECT_EQ(ReadWholeFile(aside), c.Record);
      std::filesystem::remove(aside);
    } else {
      EXPECT_EQ(notice, "");
      EXPECT_FALSE(std::filesystem::exists(aside));
    }
  }

  // A record that cannot be read stays where it is, said at every opening, the archive as it lies.
  // Asked by a process that may not read it (root reads everything: the child gives that up).
  WriteFile(path, original);
  WriteFile(recordPath, half->Record);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(path, std::filesystem::perms::all);
  std::filesystem::permissions(recordPath, std::filesystem::perms::none);
  for (int opening = 0; opening < 2; ++opening) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(2);
      std::string notice;
      const bool applied = TZipRollbackRecord::Recover(path, &notice);
      const ssize_t n = ::write(pipe[1], notice.data(), notice.size());
      ::_exit(applied || n != static_cast<ssize_t>(notice.size()) ? 1 : 0);
    }
    ::close(pipe[1]);
    std::string notice;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
      notice.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(notice, "Package \"" + path +
                          "\" is opened as it is: the rollback record an interrupted change left beside it cannot be "
                          "read (Permission denied), so it was not applied and is kept as \"" +
                          recordPath + "\".");
    EXPECT_EQ(ReadWholeFile(path), original);
    EXPECT_TRUE(std::filesystem::exists(recordPath));
  }
}

TEST(Zip, ARecordInUseIsLeftAloneAndKeepsASecondWriterOut)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("busy.zip");
  const TBytes original = MakeZip({{"a", Pattern(2000, 1)}});
  WriteFile(path, original);

  TFileStream first(path, fmOpenReadWrite);
  TZipRollbackRecord firstRecord(first);
  TZipFile writer;
  writer.Open(first, zmReadWrite, &firstRecord);
  writer.Add(Pattern(500, 2), "b"); // the change runs: the record is written and locked

  // Opening the archive elsewhere meanwhile leaves the record of the running change alone.
  const TBytes during = ReadWholeFile(path);
  EXPECT_FALSE(TZipRollbackRecord::Recover(path));
  EXPECT_EQ(ReadWholeFile(path), during);
  EXPECT_TRUE(std::filesystem::exists(TZipRollbackRecord::PathFor(path)));

  // A second writer is refused before it touches anything.
  TFileStream second(path, fmOpenReadWrite);
  TZipRollbackRecord secondRecord(second);
  EXPECT_EQ(qvtest::MessageOf<EFCreateError>([&] { secondRecord.Begin(second, 0); }),
            "Cannot write archive \"" + path + "\". Another change to it is in progress");
  EXPECT_FALSE(secondRecord.Active());
  EXPECT_EQ(ReadWholeFile(path), during);

  // A reader that finds the archive half written asks the record.
  EXPECT_TRUE(TZipRollbackRecord::ChangeInProgress(path));

  writer.Close();
  EXPECT_FALSE(std::filesystem::exists(TZipRollbackRecord::PathFor(path)));
  EXPECT_FALSE(TZipRollbackRecord::ChangeInProgress(path));
  EXPECT_EQ(ContentOf(ReadWholeFile(path)).size(), 2u);
  EXPECT_TRUE(PythonAccepts(path));
}

// A change is made only against the archive as it was read. A writer that read the file and finds,
// once its change holds the record's lock, that another program changed it meanwhile refuses
// before it writes a byte, and leaves no record: the other's change stays whole. Whatever the
// other changed tells: the size and the end records (an entry added), the times alone (a byte of
// an entry rewritten in place), the end records alone (for a record made after the change, which
// takes the times as they are then), or the file itself (another one renamed into its place).
TEST(Zip, AChangeIsMadeOnlyAgainstTheArchiveAsItWasRead)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("shared.zip");
  const TBytes original = MakeZip({{"a", Pattern(2000, 1)}, {"b", Pattern(3000, 2)}});
  const std::string refused = "Cannot write archive \"" + path + "\". Another program changed it since it was read";
  const auto addEntry = [&] { AddInPlace(path, Pattern(700, 3), "c"); };
  struct TCase {
    const char* Name;
    std::function<void()> Change; // what the other program does after the writer read the archive
    bool RecordAfterTheChange;
    std::string Raised;
  };
  const TCase cases[] = {
      {"nothing changed", [] {}, false, ""},
      {"another writer added an entry", addEntry, false, refused},
      {"a byte of an entry rewritten in place",
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY);
         const char byte = 'x';
         ASSERT_EQ(::pwrite(fd, &byte, 1, 40), 1);
         ::close(fd);
       },
       false, refused},
      {"an entry added, seen by its end records alone", addEntry, true, refused},
      {"another file renamed into its place",
       [&] {
         WriteFile(path + ".new", original);
         std::filesystem::rename(path + ".new", path);
       },
       false, refused},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, original);
    TFileStream file(path, fmOpenReadWrite);
    std::unique_ptr<TZipRollbackRecord> record;
    if (!c.RecordAfterTheChange)
      record = std::make_unique<TZipRollbackRecord>(file);
    TZipFile writer;
    writer.Open(file, zmRead);
    c.Change();
    const TBytes changed = ReadWholeFile(path);
    if (c.RecordAfterTheChange)
      record = std::make_unique<TZipRollbackRecord>(file);
    writer.EnableWriting(file, record.get());
    EXPECT_EQ(qvtest::MessageOf<EZipArchiveChanged>([&] { writer.Add(Pattern(500, 9), "d"); }), c.Raised);
    EXPECT_NO_THROW(writer.Close());
    EXPECT_FALSE(std::filesystem::exists(TZipRollbackRecord::PathFor(path)));
    if (c.Raised.empty()) {
      EXPECT_EQ(ContentOf(ReadWholeFile(path)).count("d"), 1u);
    } else {
      EXPECT_TRUE(ReadWholeFile(path) == changed);
    }
  }
}

namespace {

// An import as a package makes it: the archive file read first, opened for writing with its
// rollback record at the first change, a savepoint, a descriptor and the asset's data; a failure
// takes the change back to the savepoint, and the close keeps the directory for the next operation.
void ImportInto(const std::string& path)
{
  TFileStream reader(path, fmOpenRead | fmShareDenyNone);
  TZipFile zip;
  zip.Open(reader, zmRead);
  std::unique_ptr<TFileStream> writer = OpenArchiveForWriting(path);
  TZipRollbackRecord record(*writer);
  zip.EnableWriting(*writer, &record);
  const TZipFile::TSavepoint began = zip.Savepoint();
  try {
    zip.Add(BytesOf("{\"Id\":\"{5D0A}\",\"Filename\":\"notes.txt\"}"), "MISC/{5D0A}/asset.json");
    zip.Add(Pattern(3000, 21), "MISC/{5D0A}/notes.txt");
    zip.CloseKeepingDirectory();
  } catch (...) {
    try {
      zip.RollBackTo(began);
      zip.CloseKeepingDirectory();
    } catch (...) {
    }
    throw;
  }
}

// The most the rollback record of GArchivePath held before any write.
uint64_t GLargestRecord = 0;
void NoteRecordSize()
{
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(TZipRollbackRecord::PathFor(GArchivePath), error);
  if (!error)
    GLargestRecord = std::max(GLargestRecord, size);
}

} // namespace

// An import into a large archive file, whose entries go into the room in front of its directory,
// refused at any of its writes leaves the file byte for byte as it was, its room included: put back
// at once when the disk has room again, and by the rollback record at the next opening when the
// disk stays full or the process dies there. Room of zeros (as this layer leaves it) costs the
// record a note of where it lies; room holding another writer's bytes is kept in the record, and
// the import's close clears it.
TEST(Zip, AnImportRefusedAtAnyWriteLeavesALargeArchiveFileByteForByte)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("large.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const auto [roomStart, directoryStart] = RoomOf(LargeDirectory());
  const uint64_t room = directoryStart - roomStart;
  // The record's header, the old end record and the note of the room, or the room's bytes, and
  // the sample of the bytes in front of the room that tells the record's archive; then a note for
  // each run of the archive's writes (the import's few entries and records): 20 bytes, and 4 for
  // each page of the archive it reaches.
  const uint64_t recordOfZeros = 32 + (16 + EndRecordSize + 4) + (16 + 4) + (16 + 4 + 4);
  constexpr uint64_t WriteNote = 16 + 4 + 4;
  struct TCase {
    const char* Name;
    TBytes Original;
    uint64_t Record;
  };
  const TCase cases[] = {
      {"room of zeros", LargeDirectory(), recordOfZeros},
      {"room holding another writer's bytes", LargeDirectoryWithBytesInItsRoom(), recordOfZeros + room},
  };
  const std::string full = "Stream write error: No space left on device";
  enum TRoad { RoomAgain, StaysFull, Dies };
  const std::pair<TRoad, const char*> roads[] = {
      {RoomAgain, "the disk has room again"}, {StaysFull, "the disk stays full"}, {Dies, "the process dies"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(path, c.Original);
    GArchivePath = path;
    GLargestRecord = 0;
    int writes = 0;
    {
      qvtest::WriteFaults count(&NoteRecordSize);
      ImportInto(path);
      writes = count.writes();
    }
    EXPECT_GE(GLargestRecord, c.Record + WriteNote);
    EXPECT_LE(GLargestRecord - c.Record, 10 * (WriteNote + 4));
    const TBytes imported = ReadWholeFile(path);
    ASSERT_EQ(ContentOf(imported).size(), ContentOf(c.Original).size() + 2);
    const auto [newRoomStart, newDirectoryStart] = RoomOf(imported);
    ASSERT_EQ(newDirectoryStart, directoryStart); // the entries went into the room
    EXPECT_TRUE(std::all_of(imported.begin() + static_cast<ptrdiff_t>(newRoomStart),
                            imported.begin() + static_cast<ptrdiff_t>(newDirectoryStart), [](uint8_t b) { return b == 0; }));
    ASSERT_GT(writes, 5);

    for (const auto& [way, name] : roads) {
      const TRoad road = way;
      for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE(std::string(name) + ", at write " + std::to_string(k) + " of " + std::to_string(writes));
        WriteFile(path, c.Original);
        if (road == Dies) {
          const pid_t child = ::fork();
          if (child == 0) {
            int n = 0;
            qvtest::WriteFaults dies([&] {
              if (++n == k)
                ::_exit(0);
            });
            try {
              ImportInto(path);
            } catch (...) {
            }
            ::_exit(3);
          }
          int status = 0;
          ::waitpid(child, &status, 0);
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
          int n = 0;
          qvtest::WriteFaults faults([&] {
            ++n;
            if (n == k || (road == StaysFull && n > k))
              throw EWriteError(full);
          });
          EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { ImportInto(path); }), full);
        }
        if (road == RoomAgain) { // put back at once
          EXPECT_EQ(BytesDiffering(ReadWholeFile(path), c.Original), 0u);
          EXPECT_FALSE(std::filesystem::exists(recordPath));
        }
        TZipRollbackRecord::Recover(path); // what the next opening does
        EXPECT_EQ(BytesDiffering(ReadWholeFile(path), c.Original), 0u);
        EXPECT_FALSE(std::filesystem::exists(recordPath));
      }
    }
  }
}

// An entry is read no further than its declared size and its bound (100 times its compressed size,
// at least 64 MiB): one that declares more is refused before a byte is inflated. With the budget of
// the whole input the entries of one archive share one bound as well.
TEST(Zip, EntriesAreReadNoFurtherThanTheirBoundsAndTheirInputsBudget)
{
  const TBytes zeros(600000, 0);
  TBytesStream made;
  {
    TZipFile zip;
    zip.Open(made, zmReadWrite);
    zip.Add(zeros, "a");
    zip.Add(zeros, "b");
    zip.Add(Pattern(300000, 3), "s", zcStored);
    zip.Close();
  }
  // "a" declares 3.75 GiB.
  std::vector<TRawRecord> records = RecordsOf(made.Bytes());
  const uint32_t compressedA = Get32(records[0].Header, 20);
  ASSERT_LT(compressedA, 2000u);
  Put32(records[0].Header, 24, 0xF0000000u);
  TBytesStream stream(WithRecords(made.Bytes(), records));
  TZipFile zip;
  zip.Open(stream, zmRead);
  const std::string refusedA = Format("Zip entry \"a\" refused - it inflates beyond 67108864 bytes, the most for "
                                      "its %d compressed bytes",
                                      static_cast<int64_t>(compressedA));
  uint64_t before = InflatedByteCount();
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { zip.CheckReadable("a"); }), refusedA);
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { zip.ReadBytes("a"); }), refusedA);
  EXPECT_EQ(InflatedByteCount(), before);
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { zip.CheckReadable("x"); }), "File not found in zip archive: x");

  // The archive's budget: what its entries gave counts, stored bytes too, and an entry declaring
  // more than is left is refused before it is inflated.
  TInflateBudget archive("the archive", 1 << 20);
  EXPECT_EQ(zip.ReadBytes("b", &archive), zeros);
  EXPECT_EQ(zip.ReadBytes("s", &archive), Pattern(300000, 3));
  EXPECT_EQ(archive.Used(), 900000u);
  before = InflatedByteCount();
  TBytesStream out;
  TZipHeader header;
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { zip.Read("b", out, header, &archive); }),
            "the archive refused - it inflates beyond 1048576 bytes");
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { zip.CheckReadable("s", &archive); }),
            "the archive refused - it inflates beyond 1048576 bytes");
  EXPECT_EQ(InflatedByteCount(), before);
  EXPECT_EQ(out.Size(), 0);
}

namespace {

// The record with a ZIP64 field declaring 5 GiB for its uncompressed size and, when asked, its
// compressed size, as another writer may have written it.
void DeclareFiveGiB(TRawRecord& ARecord, bool ACompressedToo)
{
  constexpr uint64_t FiveGiB = uint64_t(5) << 30;
  TBytes extra = {0x01, 0x00, static_cast<uint8_t>(ACompressedToo ? 16 : 8), 0x00};
  for (int field = 0; field < (ACompressedToo ? 2 : 1); ++field)
    for (int i = 0; i < 8; ++i)
      extra.push_back(static_cast<uint8_t>(FiveGiB >> (8 * i)));
  Put32(ARecord.Header, 24, 0xFFFFFFFFu);
  if (ACompressedToo)
    Put32(ARecord.Header, 20, 0xFFFFFFFFu);
  ARecord.Header[6] = 45;
  ARecord.Header[30] = static_cast<uint8_t>(extra.size());
  ARecord.Rest = extra;
}

// The bytes of an entry in the file: from its local header to the next entry's.
TBytes EntryBytes(const TBytes& AImage, const std::string& AName)
{
  TBytesStream stream(AImage);
  TZipFile zip;
  zip.Open(stream, zmRead);
  const uint64_t start = zip.LocalHeaderOffset(zip.IndexOf(AName));
  uint64_t end = zip.EndOfFileData();
  for (int i = 0; i < zip.FileCount(); ++i)
    if (zip.LocalHeaderOffset(i) > start)
      end = std::min(end, zip.LocalHeaderOffset(i));
  return TBytes(AImage.begin() + static_cast<ptrdiff_t>(start), AImage.begin() + static_cast<ptrdiff_t>(end));
}

} // namespace

// One entry of another writer that declares a size of 4 GiB or more (a lie, or a file this layer
// would not write) does not make the archive unwritable: its record keeps the sizes in a ZIP64
// field, its bytes stay as they lie, and reading it is refused while the others read.
TEST(Zip, AnEntryDeclaringFourGiBOrMoreIsKeptThroughLaterChanges)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("z64.zip");
  struct Case {
    const char* name;
    size_t entry; // which of the three
    bool compressedToo;
    std::string readError;
  };
  const TBytes original = MakeZip({{"a", Pattern(3000, 1)}, {"big", Pattern(2000, 2)}, {"c", Pattern(1000, 3)}});
  const std::vector<TRawRecord> plain = RecordsOf(original);
  const Case cases[] = {
      {"uncompressed size", 1, false,
       Format("Zip entry \"big\" refused - it inflates beyond 67108864 bytes, the most for its %d compressed bytes",
              static_cast<int64_t>(Get32(plain[1].Header, 20)))},
      // A compressed size past the file data is refused where the data would run out.
      {"both sizes of the last entry", 2, true, "Zip entry \"c\" is damaged: data run past the end of the file data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRawRecord> records = plain;
    DeclareFiveGiB(records[c.entry], c.compressedToo);
    const TBytes image = WithRecords(original, records);
    const std::string name = records[c.entry].Name;
    const TBytes stored = EntryBytes(image, name);
    WriteFile(path, image);
    {
      TFileStream file(path, fmOpenReadWrite);
      TZipRollbackRecord record(file);
      TZipFile zip;
      zip.Open(file, zmReadWrite, &record);
      EXPECT_EQ(zip.FileInfo(static_cast<int>(c.entry)).UncompressedSize, uint64_t(5) << 30);
      TBytesStream out;
      TZipHeader header;
      try {
        zip.Read(name, out, header);
        ADD_FAILURE() << "must not read";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.readError);
      }
      zip.Add(Pattern(500, 4), "d");
      zip.Delete(c.entry == 1 ? "a" : "big");
      zip.Close();
    }
    const TBytes changed = ReadWholeFile(path);
    TBytesStream stream(changed);
    TZipFile zip;
    zip.Open(stream, zmRead);
    const TZipHeader kept = zip.FileInfo(zip.IndexOf(name));
    EXPECT_EQ(kept.UncompressedSize, uint64_t(5) << 30);
    EXPECT_EQ(kept.CompressedSize, c.compressedToo ? uint64_t(5) << 30 : Get32(plain[c.entry].Header, 20));
    EXPECT_EQ(EntryBytes(changed, name), stored);
    EXPECT_EQ(zip.ReadBytes("d"), Pattern(500, 4));
    EXPECT_EQ(zip.FileCount(), 3);
    // Python reads the sizes from the ZIP64 field and the other entries' bytes.
    EXPECT_EQ(Shell("python3 -c 'import zipfile,sys\n"
                    "z=zipfile.ZipFile(sys.argv[1])\n"
                    "i=z.getinfo(sys.argv[2])\n"
                    "assert i.file_size==5<<30, i.file_size\n"
                    "assert len(z.read(\"d\"))==500\n' " +
                    path + " " + name),
              0);
  }
}

// The rollback record is always a new file: a link planted at its name is removed by the opening
// (never followed), and one planted while a change begins refuses the change. The file a link
// names is never written, nor created.
TEST(Zip, ALinkPlantedAtTheRollbackRecordsNameIsNeverWrittenThrough)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  const std::string recordPath = TZipRollbackRecord::PathFor(path);
  const std::string victim = dir.file("precious.txt");
  const TBytes original = MakeZip({{"a", Pattern(2000, 1)}});
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a file");
    std::filesystem::remove(victim);
    if (!dangling)
      WriteFile(victim, BytesOf("keep me"));
    WriteFile(path, original);

    // Planted before the change: the opening's recovery removes the link, and the change goes on.
    std::filesystem::create_symlink(victim, recordPath);
    EXPECT_FALSE(TZipRollbackRecord::Recover(path));
    EXPECT_FALSE(std::filesystem::is_symlink(recordPath));
    AddInPlace(path, Pattern(300, 2), "b");
    EXPECT_EQ(ContentOf(ReadWholeFile(path)).size(), 2u);

    // Planted between the opening and the change: the change is refused, the archive stays.
    WriteFile(path, original);
    std::filesystem::create_symlink(victim, recordPath);
    {
      TFileStream file(path, fmOpenReadWrite);
      TZipRollbackRecord record(file);
      TZipFile zip;
      zip.Open(file, zmReadWrite, &record);
      EXPECT_EQ(qvtest::MessageOf<EFCreateError>([&] {
                  zip.Add(Pattern(300, 2), "b");
                  zip.Close();
                }),
                "Cannot write archive \"" + path + "\". Its rollback record \"" + recordPath + "\" is in the way");
    }
    EXPECT_EQ(ReadWholeFile(path), original);
    EXPECT_EQ(std::filesystem::exists(victim), !dangling);
    if (!dangling) {
      EXPECT_EQ(ReadWholeFile(victim), BytesOf("keep me"));
    }
    std::filesystem::remove(recordPath);
  }
}

// A replacement of a file first removes the temporary files that earlier replacements of it left
// when their process died: plain files of exactly its naming that no writer holds locked, whatever
// process their pid names now. A locked one belongs to a write in progress and stays (until it is
// unlocked), and so does every other name, a link of the naming (and the file it names) and a
// folder of the naming.
TEST(Zip, AReplacementRemovesOnlyTheTemporaryFilesNoLiveWriterHolds)
{
  qvtest::TempDir dir;
  const std::string target = dir.file("pkg.zip");
  const std::string stem = ".pkg.zip.tmp";
  const pid_t dead = ::fork();
  if (dead == 0)
    ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadPid = std::to_string(dead), ownPid = std::to_string(::getpid());
  const std::vector<std::string> stale = {stem + deadPid + "-0", stem + ownPid + "-7", stem + "1-99"};
  const std::string locked = stem + deadPid + "-1";
  // Names close to the naming: no pid or no attempt, numbers std::to_string never writes, more
  // after the attempt, another target, no leading dot, the target's name in other letters.
  const std::vector<std::string> otherNames = {
      stem + "12-",      stem + "-1",        stem + "012-0",         stem + "12-100",      stem + "12-0.zip",
      stem + "12-0-1",   stem + "12-+1",     stem + "12345678901-0", ".pkg.zip.tmp12",     ".other.zip.tmp12-0",
      "pkg.zip.tmp12-0", ".PKG.zip.tmp12-0", "precious.txt"};
  for (const std::string& name : stale)
    WriteFile(dir.file(name), Pattern(3000, 1));
  for (const std::string& name : otherNames)
    WriteFile(dir.file(name), BytesOf("keep me"));
  WriteFile(dir.file(locked), Pattern(3000, 2));
  const int holder = ::open(dir.file(locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::filesystem::create_symlink(dir.file("precious.txt"), dir.file(stem + "5-0"));
  std::filesystem::create_symlink(dir.file("missing.txt"), dir.file(stem + "5-1"));
  std::filesystem::create_directory(dir.file(stem + "6-0"));
  WriteFile(dir.file(stem + "6-0/inner"), BytesOf("keep me"));

  auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found.insert(entry.path().filename().string());
    return found;
  };
  std::set<std::string> kept(otherNames.begin(), otherNames.end());
  kept.insert({locked, stem + "5-0", stem + "5-1", stem + "6-0"});
  {
    TZipReplacementFile replacement(target);
    // Its own temporary file is locked while it is written: a second replacement of the same file
    // leaves it alone.
    const std::string own = stem + ownPid + "-0";
    std::set<std::string> during = kept;
    during.insert(own);
    EXPECT_EQ(names(), during);
    TZipReplacementFile second(target);
    during.insert(stem + ownPid + "-1");
    EXPECT_EQ(names(), during);
    replacement.Stream().WriteBuffer("new", 3);
    replacement.Commit();
  }
  kept.insert("pkg.zip");
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(ReadWholeFile(target), BytesOf("new"));
  EXPECT_EQ(ReadWholeFile(dir.file("precious.txt")), BytesOf("keep me"));
  EXPECT_EQ(ReadWholeFile(dir.file(stem + "6-0/inner")), BytesOf("keep me"));
  EXPECT_EQ(ReadWholeFile(dir.file(locked)), Pattern(3000, 2));

  // Once its writer is gone, the locked one goes too.
  ::close(holder);
  RemoveStaleReplacementFiles(target);
  kept.erase(locked);
  EXPECT_EQ(names(), kept);
}
