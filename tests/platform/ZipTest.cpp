#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Zip.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
