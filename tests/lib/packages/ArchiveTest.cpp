#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/packages/Quelmar.GZip.h"
#include "lib/packages/Quelmar.Vaultrix.Archive.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

TBytes Pattern(size_t size, uint32_t seed)
{
  TBytes data(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = static_cast<uint8_t>(i % 3 ? 'A' + i % 17 : seed >> 24);
  }
  return data;
}

TBytes ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const TBytes& data)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

bool PythonAccepts(const std::string& path)
{
  return Shell("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None)' " +
             path) == 0;
}

TBytes ReadEntry(TQuelmarArchiveReference& archive, const std::string& name)
{
  TBytesStream out;
  archive.ReadToStream(name, &out);
  return out.TakeBytes();
}

void AddEntry(TQuelmarArchiveReference& archive, const std::string& name, const TBytes& data)
{
  TBytesStream in(data);
  archive.AddFromStream(in, name);
}

const std::map<std::string, TBytes>& Contents()
{
  static const std::map<std::string, TBytes> contents = {
      {"A/asset.json", Pattern(3000, 1)},
      {"B/data.bin", Pattern(70000, 2)},
      {"C/asset.json", Pattern(500, 3)},
  };
  return contents;
}

// A package stand-in whose groups write one descriptor.
class TFakePackage : public IQuelmarArchivePackage {
public:
  std::function<void(TQuelmarArchiveReference&)> save;
  void SaveGroupsToArchive(TQuelmarArchiveReference& archive) override { save(archive); }
};

} // namespace

struct DeleteCase {
  const char* name;
  std::vector<std::string> fileOrder;      // entries as written into the file data
  std::vector<std::string> directoryOrder; // the central directory's order
  std::string deleted;
};

TEST(ArchiveReference, DeletingEntriesInPlace)
{
  const std::vector<DeleteCase> cases = {
      {"middle entry", {"A/asset.json", "B/data.bin", "C/asset.json"}, {"A/asset.json", "B/data.bin", "C/asset.json"}, "B/data.bin"},
      {"last entry", {"A/asset.json", "B/data.bin", "C/asset.json"}, {"A/asset.json", "B/data.bin", "C/asset.json"}, "C/asset.json"},
      {"first entry", {"A/asset.json", "B/data.bin", "C/asset.json"}, {"A/asset.json", "B/data.bin", "C/asset.json"}, "A/asset.json"},
      {"only entry", {"A/asset.json"}, {"A/asset.json"}, "A/asset.json"},
      // B's directory successor (A) lies before it in the file: its range must end at C.
      {"directory order differs", {"A/asset.json", "B/data.bin", "C/asset.json"}, {"B/data.bin", "A/asset.json", "C/asset.json"}, "B/data.bin"},
  };
  qvtest::TempDir dir;
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("delete.zip");
    fs::remove(path);
    // Python writes the fixture, so the directory order can differ from the file order.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED)\n";
    for (size_t i = 0; i < c.fileOrder.size(); ++i) {
      const std::string source = dir.file("src" + std::to_string(i) + ".bin");
      WriteFile(source, Contents().at(c.fileOrder[i]));
      script += "z.write(\"" + source + "\",\"" + c.fileOrder[i] + "\")\n";
    }
    script += "order=[";
    for (const std::string& name : c.directoryOrder)
      script += "\"" + name + "\",";
    script += "]\nz.filelist.sort(key=lambda i: order.index(i.filename))\nz.close()\n";
    ASSERT_EQ(Shell("python3 -c '" + script + "' " + path), 0);

    TQuelmarArchiveReferences registry(nullptr);
    TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
    ASSERT_EQ(archive.FileNames(), c.directoryOrder);
    const TBytes before = ReadFile(path);

    archive.DeleteFile(c.deleted);
    std::vector<std::string> expected;
    for (const std::string& name : c.directoryOrder)
      if (name != c.deleted)
        expected.push_back(name);
    EXPECT_EQ(archive.FileNames(), expected);
    for (const std::string& name : expected)
      EXPECT_EQ(ReadEntry(archive, name), Contents().at(name)) << name;
    EXPECT_TRUE(PythonAccepts(path));
    if (!expected.empty())
      EXPECT_EQ(Shell("unzip -tqq " + path), 0);
    else
      EXPECT_EQ(ReadFile(path).size(), 22u); // an empty directory and the end record

    // The file data are exactly the other entries' bytes, unchanged and closed up: nothing of the
    // deleted entry stays behind and nothing else is lost.
    TBytes expectedData;
    for (const auto& [name, bytes] : qvtest::zipEntryBytes(before))
      if (name != c.deleted)
        expectedData.insert(expectedData.end(), bytes.begin(), bytes.end());
    const TBytes after = ReadFile(path);
    ASSERT_GE(after.size(), expectedData.size());
    EXPECT_TRUE(std::equal(expectedData.begin(), expectedData.end(), after.begin()));
    TBytesStream afterImage(after);
    TZipFile afterZip;
    afterZip.Open(afterImage, zmRead);
    EXPECT_EQ(afterZip.EndOfFileData(), expectedData.size());
    afterZip.Close();

    if (c.deleted == c.fileOrder.back()) {
      // The last entry of the file data is cut off at its local header.
      TBytesStream image(before);
      TZipFile zip;
      zip.Open(image, zmRead);
      const size_t cut = zip.FileInfo(zip.IndexOf(c.deleted)).LocalHeaderOffset;
      ASSERT_GE(after.size(), cut);
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(cut), after.begin()));
    }
    // A missing entry leaves the archive as it is.
    const TBytes settled = ReadFile(path);
    archive.DeleteFile("no/such/entry");
    EXPECT_EQ(ReadFile(path), settled);
  }
}

TEST(ArchiveReference, RewrittenEntriesMoveToTheEndAndStillDeleteCleanly)
{
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("pkg");
  for (const auto& [name, data] : Contents())
    AddEntry(archive, name, data);
  // Rewriting is a deletion plus an addition: A moves to the end of the file data.
  archive.DeleteFile("A/asset.json");
  AddEntry(archive, "A/asset.json", BytesOf("rewritten"));
  archive.DeleteFile("B/data.bin");
  EXPECT_EQ(archive.FileNames(), (std::vector<std::string>{"C/asset.json", "A/asset.json"}));
  EXPECT_EQ(ReadEntry(archive, "A/asset.json"), BytesOf("rewritten"));
  EXPECT_EQ(ReadEntry(archive, "C/asset.json"), Contents().at("C/asset.json"));
  qvtest::TempDir dir;
  archive.SaveToFile(nullptr, dir.file("m.zip"));
  EXPECT_TRUE(PythonAccepts(dir.file("m.zip")));
}

TEST(ArchiveReference, NewFileReferenceCreatesAValidEmptyArchive)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("new.zip");
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
  EXPECT_FALSE(fs::exists(path)); // nothing happens before the first operation
  EXPECT_FALSE(archive.FileExists("MODEL/group.json"));
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(ReadFile(path).size(), 22u);
  EXPECT_TRUE(PythonAccepts(path));
  EXPECT_EQ(archive.Stream(), nullptr); // no file held between operations
  EXPECT_EQ(archive.Archive(), nullptr);
  EXPECT_FALSE(archive.IsOpened());
}

TEST(ArchiveReference, ReadingAMissingEntryRaisesAndLeavesTheLockFree)
{
  qvtest::TempDir dir;
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(dir.file("r.zip"));
  AddEntry(archive, "A/asset.json", BytesOf("{\"Id\":7}"));

  TBytesStream out;
  try {
    archive.ReadToStream("A/missing.json", &out);
    FAIL() << "a missing entry must raise";
  } catch (const EZipException& e) {
    EXPECT_EQ(e.Message(), "File not found in zip archive: A/missing.json");
  }
  bool locked = false;
  std::thread other([&] {
    locked = archive.TryLock();
    if (locked)
      archive.Unlock();
  });
  other.join();
  EXPECT_TRUE(locked);
  EXPECT_FALSE(archive.IsOpened());
  EXPECT_EQ(archive.Stream(), nullptr);
  EXPECT_EQ(archive.OpenCount(), 0);

  // The content goes in at the stream's position; the stream is rewound afterwards.
  out.WriteBuffer("<<", 2);
  TZipHeader header;
  header.FileComment = "stale";
  archive.ReadToStream("A/asset.json", &out, header);
  EXPECT_EQ(out.Position(), 0);
  EXPECT_EQ(out.Bytes(), BytesOf("<<{\"Id\":7}"));
  EXPECT_EQ(header.FileName, "A/asset.json");
  EXPECT_EQ(header.UncompressedSize, 8u);
  EXPECT_EQ(header.CompressionMethod, zcDeflate);
  EXPECT_EQ(header.FileComment, "");
  archive.ReadToStream("A/asset.json", nullptr); // nothing without a stream

  // A file that is no zip archive raises on every operation, naming the file, and stays as it was;
  // so does one whose directory is damaged (its end record placing the directory past itself).
  const std::string junk = dir.file("junk.zip");
  WriteFile(junk, BytesOf("certainly not an archive, just text"));
  TQuelmarArchiveReference& bad = *registry.CreateArchiveByFilename(junk);
  for (int operation = 0; operation < 2; ++operation)
    EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { bad.FileExists("x"); }),
              "\"" + junk + "\": Invalid zip archive: no end of central directory record found");
  EXPECT_EQ(ReadFile(junk), BytesOf("certainly not an archive, just text"));
  EXPECT_EQ(bad.Stream(), nullptr);
  EXPECT_EQ(bad.OpenCount(), 0);
  const std::string damaged = dir.file("damaged.zip");
  TBytes endRecord = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  WriteFile(damaged, endRecord);
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { registry.CreateArchiveByFilename(damaged)->FileExists("x"); }),
            "\"" + damaged + "\": Invalid zip archive: central directory out of range");
  EXPECT_EQ(ReadFile(damaged), endRecord);

  // A file that cannot be created raises the file error, and nothing stays open.
  TQuelmarArchiveReference& nowhere = *registry.CreateArchiveByFilename(dir.file("no/such/folder.zip"));
  EXPECT_THROW(nowhere.FileNames(), EFCreateError);
  EXPECT_EQ(nowhere.OpenCount(), 0);
  EXPECT_TRUE(nowhere.TryLock());
  nowhere.Unlock();
}

TEST(ArchiveReferences, SharingAndReleaseByCount)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("shared.zip");
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference* first = registry.CreateArchiveByFilename(path);
  TQuelmarArchiveReference* second = registry.CreateArchiveByFilename(path);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(registry.GetArchive(path), first);
  EXPECT_EQ(first->RefCount(), 2); // looking up does not count
  EXPECT_EQ(registry.GetArchive(dir.file("other.zip")), nullptr);

  first->DecRef(); // one package released it: the other still holds it
  EXPECT_TRUE(registry.ArchiveExists(path));
  EXPECT_EQ(second->RefCount(), 1);
  second->DecRef(); // the last holder frees it
  EXPECT_FALSE(registry.ArchiveExists(path));
  EXPECT_EQ(registry.Count(), 0);

  registry.CreateArchiveInMemory("a");
  registry.CreateArchiveInMemory("b");
  registry.CloseArchive("a");
  EXPECT_FALSE(registry.ArchiveExists("a"));
  EXPECT_TRUE(registry.ArchiveExists("b"));
  registry.ClearArchives();
  EXPECT_EQ(registry.Count(), 0);
  registry.CreateArchiveInMemory("left for the destructor");
}

TEST(ArchiveReferences, InMemoryArchiveAskedAgainKeepsItsFirstContent)
{
  auto imageWith = [](const std::string& name) {
    TBytesStream image;
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(BytesOf("x"), name);
    zip.Close();
    image.SetPosition(0);
    return image.TakeBytes();
  };
  TBytesStream firstImage(imageWith("first.txt")), secondImage(imageWith("second.txt"));
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference* a = registry.CreateArchiveByStream("pkg", &firstImage);
  TQuelmarArchiveReference* b = registry.CreateArchiveByStream("pkg", &secondImage);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(secondImage.Position(), 0); // not read at all
  EXPECT_EQ(a->FileNames(), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(a->Stream()->Position(), 0);

  // An empty memory reference is an empty archive, and stays a complete zip after every operation.
  TQuelmarArchiveReference* empty = registry.CreateArchiveInMemory("new");
  EXPECT_EQ(empty->Stream(), nullptr);
  EXPECT_TRUE(empty->FileNames().empty());
  EXPECT_EQ(empty->Stream()->Size(), 22);
  // Applying a stream replaces the whole image: a shorter one keeps nothing of the longer one.
  auto& memory = static_cast<TQuelmarInMemoryArchiveReference&>(*empty);
  AddEntry(memory, "big.bin", Pattern(50000, 4));
  firstImage.SetPosition(0);
  memory.ApplyStream(&firstImage);
  EXPECT_EQ(memory.Stream()->Size(), firstImage.Size());
  EXPECT_EQ(memory.FileNames(), std::vector<std::string>{"first.txt"});
  memory.ApplyStream(nullptr); // nothing without a stream
  EXPECT_EQ(memory.FileNames(), std::vector<std::string>{"first.txt"});
}

TEST(ArchiveReference, SaveToFileCopiesOnlyToAnotherFileAndNeverLosesTheOld)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
  AddEntry(archive, "A/asset.json", Contents().at("A/asset.json"));

  TFakePackage package;
  int saves = 0;
  package.save = [&](TQuelmarArchiveReference& target) {
    ++saves;
    target.DeleteFile("MODEL/group.json");
    AddEntry(target, "MODEL/group.json", BytesOf("{\"Id\":0}"));
  };

  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const TBytes own = ReadFile(path);
  // The archive's own file under its own name and under other spellings: nothing is copied.
  fs::create_symlink(path, dir.file("link.zip"));
  for (const std::string& same : {path, dir.path().string() + "/./pkg.zip", dir.file("link.zip")}) {
    SCOPED_TRACE(same);
    archive.SaveToFile(nullptr, same);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(path), own);
    EXPECT_TRUE(fs::is_symlink(dir.file("link.zip")));
  }

  // Another path gets a copy of the archive with the package's groups saved into it; an old file
  // there is replaced. The archive itself is only read: its file keeps every byte and its inode.
  const std::string copy = dir.file("copy.zip");
  WriteFile(copy, BytesOf("old content"));
  archive.SaveToFile(&package, copy);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(ReadFile(path), own);
  EXPECT_FALSE(archive.FileExists("MODEL/group.json"));
  auto entriesOf = [](const TBytes& image) {
    TBytesStream stream(image);
    TZipFile zip;
    zip.Open(stream, zmRead);
    std::map<std::string, TBytes> entries;
    for (const std::string& name : zip.FileNames())
      entries[name] = zip.ReadBytes(name);
    return entries;
  };
  const std::map<std::string, TBytes> saved = {{"A/asset.json", Contents().at("A/asset.json")},
                                               {"MODEL/group.json", BytesOf("{\"Id\":0}")}};
  EXPECT_EQ(entriesOf(ReadFile(copy)), saved);
  EXPECT_TRUE(PythonAccepts(copy));

  TBytesStream streamed;
  streamed.WriteBuffer("head", 4);
  archive.SaveToStream(&package, streamed);
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(ReadFile(path), own);
  ASSERT_GT(streamed.Size(), 4);
  EXPECT_EQ(TBytes(streamed.Bytes().begin(), streamed.Bytes().begin() + 4), BytesOf("head"));
  EXPECT_EQ(entriesOf(TBytes(streamed.Bytes().begin() + 4, streamed.Bytes().end())), saved);
  struct stat unchanged {};
  ASSERT_EQ(::stat(path.c_str(), &unchanged), 0);
  EXPECT_EQ(unchanged.st_ino, before.st_ino);

  // A copy that cannot be put in place raises and leaves no temporary file behind.
  fs::create_directories(dir.path() / "busy" / "inside");
  EXPECT_THROW(archive.SaveToFile(nullptr, dir.file("busy")), EFCreateError);
  EXPECT_THROW(archive.SaveToFile(nullptr, dir.file("missing/pkg.zip")), EFCreateError);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  // A package whose save fails copies nothing: the old file stays.
  package.save = [](TQuelmarArchiveReference&) { throw Exception("group save failed"); };
  const TBytes kept = ReadFile(copy);
  EXPECT_THROW(archive.SaveToFile(&package, copy), Exception);
  EXPECT_EQ(ReadFile(copy), kept);
}

TEST(ArchiveReference, InMemorySaveWritesTheImage)
{
  qvtest::TempDir dir;
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("Package 1");
  archive.SaveToFile(nullptr, dir.file("none.zip"));
  EXPECT_FALSE(fs::exists(dir.file("none.zip"))); // no image yet: nothing to write
  AddEntry(archive, "B/data.bin", Contents().at("B/data.bin"));
  archive.SaveToFile(nullptr, dir.file("mem.zip"));
  TBytesStream image;
  archive.SaveToStream(nullptr, image);
  EXPECT_EQ(ReadFile(dir.file("mem.zip")), image.Bytes());
  EXPECT_EQ(archive.Stream()->Position(), 0);
  EXPECT_EQ(Shell("unzip -tqq " + dir.file("mem.zip")), 0);
}

TEST(ArchiveReference, OperationsFromSeveralThreadsAreSerialised)
{
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("busy");
  auto worker = [&](char tag) {
    for (int i = 0; i < 40; ++i)
      AddEntry(archive, std::string(1, tag) + std::to_string(i), Pattern(100 + i, tag));
  };
  std::thread a(worker, 'a'), b(worker, 'b');
  a.join();
  b.join();
  EXPECT_EQ(archive.FileNames().size(), 80u);
  EXPECT_EQ(ReadEntry(archive, "b39"), Pattern(139, 'b'));
}

TEST(GZip, AcceptsGzipOnly)
{
  qvtest::TempDir dir;
  const TBytes data = Pattern(100000, 5);
  WriteFile(dir.file("plain"), data);
  ASSERT_EQ(Shell("python3 -c 'import zlib,gzip,sys; d=open(sys.argv[1],\"rb\").read(); "
                "open(sys.argv[2],\"wb\").write(gzip.compress(d)); open(sys.argv[3],\"wb\").write(zlib.compress(d))' " +
                dir.file("plain") + " " + dir.file("x.gz") + " " + dir.file("x.z")),
            0);
  auto inflate = [](const TBytes& packed) {
    TBytesStream source(packed);
    TGZDecompressionStream gz(source);
    TBytesStream out;
    uint8_t chunk[4096];
    for (int64_t n; (n = gz.Read(chunk, sizeof chunk)) > 0;)
      out.WriteBuffer(chunk, n);
    return out.TakeBytes();
  };
  const TBytes gz = ReadFile(dir.file("x.gz"));
  EXPECT_EQ(inflate(gz), data);
  EXPECT_THROW(inflate(ReadFile(dir.file("x.z"))), EZlibError);
  TBytes wrongCrc = gz;
  wrongCrc[wrongCrc.size() - 8] ^= 0xFF; // the CRC-32 of the gzip trailer
  try {
    inflate(wrongCrc);
    FAIL() << "a wrong CRC must raise";
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "zlib error: incorrect data check");
  }
  // Copying the whole stream as the X3D reader does.
  TBytesStream source(gz);
  TGZDecompressionStream stream(source);
  TMemoryStream copy;
  copy.CopyFrom(stream, 0);
  EXPECT_EQ(TBytes(copy.Memory(), copy.Memory() + copy.Size()), data);
}

// A few kilobytes of gzip data that would inflate to 65 MiB are refused as the stream passes its
// bound (100 times the compressed size, at least 64 MiB), or a caller's smaller one.
TEST(GZip, InflatesNoFurtherThanItsBound)
{
  TBytesStream bomb;
  {
    TZCompressionStream z(bomb, zcMax, ZWindowGZip);
    const TBytes zeros(1 << 20, 0);
    for (int i = 0; i < 65; ++i)
      z.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
    z.Finish();
  }
  ASSERT_LT(bomb.Size(), 100 << 10);
  auto drain = [&](TInflateBudget* budget) {
    bomb.SetPosition(0);
    TGZDecompressionStream gz(bomb, budget);
    TBytes chunk(1 << 20);
    while (gz.Read(chunk.data(), static_cast<int64_t>(chunk.size())) > 0) {
    }
  };
  uint64_t before = InflatedByteCount();
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { drain(nullptr); }),
            Format("gzip data refused - it inflates beyond 67108864 bytes, the most for its %d compressed bytes",
                   bomb.Size()));
  EXPECT_EQ(InflatedByteCount() - before, (uint64_t(64) << 20) + 1);
  TInflateBudget file("file \"scene.x3dz\"", 1 << 20);
  before = InflatedByteCount();
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { drain(&file); }),
            "file \"scene.x3dz\" refused - it inflates beyond 1048576 bytes");
  EXPECT_EQ(InflatedByteCount() - before, (uint64_t(1) << 20) + 1);
}

TEST(ArchiveReference, MoreThan65535EntriesAreReadAndChangesAreRefusedByTheirCount)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("many.zip");
  // Python writes the ZIP64 end record such a count needs.
  ASSERT_EQ(Shell("python3 -c 'import zipfile,sys\n"
                  "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                  "  for i in range(70000): z.writestr(\"e/%05d\" % i, str(i))' " +
                  path),
            0);
  const TBytes before = ReadFile(path);
  TQuelmarArchiveReferences registry(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
  const std::vector<std::string> names = archive.FileNames();
  ASSERT_EQ(names.size(), 70000u);
  EXPECT_EQ(names.back(), "e/69999");
  EXPECT_EQ(ReadEntry(archive, "e/69999"), BytesOf("69999"));
  const std::string tooMany = "Zip archive too large: more than 65535 entries need ZIP64, which is not supported";
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { archive.DeleteFile("e/00000"); }), tooMany);
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { AddEntry(archive, "f", BytesOf("x")); }), tooMany);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(path)));
}

TEST(ArchiveReference, AnArchiveInMemoryIsPutBackWhenAWriteFails)
{
  auto fill = [](TQuelmarArchiveReference& archive) {
    for (const auto& [name, data] : Contents())
      AddEntry(archive, name, data);
  };
  // One change: the entry at the front deleted (closing moves everything behind it), a large one
  // added.
  auto change = [](TQuelmarArchiveReference& archive) {
    TQuelmarArchiveSession session(archive);
    archive.DeleteFile("A/asset.json");
    AddEntry(archive, "D/big.bin", Pattern(300000, 8));
    session.Close();
  };
  auto image = [](TQuelmarArchiveReference& archive) {
    auto* memory = static_cast<TMemoryStream*>(archive.Stream());
    return TBytes(memory->Memory(), memory->Memory() + memory->Size());
  };
  qvtest::WriteFaults faults;
  int writes = 0;
  {
    TQuelmarArchiveReferences registry(nullptr);
    TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("pkg");
    fill(archive);
    faults.failAt(0);
    change(archive);
    writes = faults.writes();
    EXPECT_EQ(archive.FileNames(), (std::vector<std::string>{"B/data.bin", "C/asset.json", "D/big.bin"}));
  }
  ASSERT_GT(writes, 3);
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("failing write " + std::to_string(k));
    TQuelmarArchiveReferences registry(nullptr);
    TQuelmarArchiveReference& archive = *registry.CreateArchiveInMemory("pkg");
    fill(archive);
    const TBytes before = image(archive);
    faults.failAt(k);
    EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { change(archive); }), "Stream write error: No space left on device");
    faults.failAt(0);
    EXPECT_EQ(image(archive), before);
    EXPECT_EQ(archive.FileNames(), (std::vector<std::string>{"A/asset.json", "B/data.bin", "C/asset.json"}));
  }
}

// A file reference keeps its directory between operations; whatever changes the file underneath
// (another writer, another tool, a file put in its place, a failed change put back) is seen by
// the next operation, and what it adds then keeps every entry.
TEST(ArchiveReference, AFileChangedUnderneathIsReadAnew)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("pkg.zip");
  TQuelmarArchiveReferences registry(nullptr), others(nullptr);
  TQuelmarArchiveReference& archive = *registry.CreateArchiveByFilename(path);
  for (const auto& [name, data] : Contents())
    AddEntry(archive, name, data);
  const std::vector<std::string> three = {"A/asset.json", "B/data.bin", "C/asset.json"};
  ASSERT_EQ(archive.FileNames(), three);

  struct TCase {
    const char* Name;
    std::function<void()> Underneath;
    std::vector<std::string> Names;
  };
  const std::string copy = dir.file("copy.zip");
  const std::vector<TCase> cases = {
      {"another reference adds an entry",
       [&] { AddEntry(*others.CreateArchiveByFilename(dir.path().string() + "/./pkg.zip"), "D/other.bin", BytesOf("d")); },
       {"A/asset.json", "B/data.bin", "C/asset.json", "D/other.bin"}},
      {"another tool appends one",
       [&] {
         ASSERT_EQ(Shell("python3 -c \"import zipfile,sys; zipfile.ZipFile(sys.argv[1],'a').writestr('E/py.txt','e')\" " + path), 0);
       },
       {"A/asset.json", "B/data.bin", "C/asset.json", "D/other.bin", "E/py.txt"}},
      // Another file of the same size and layout, one entry's content changed.
      {"another file put in its place",
       [&] {
         fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
         TQuelmarArchiveReferences scratch(nullptr);
         TQuelmarArchiveReference& other = *scratch.CreateArchiveByFilename(copy);
         other.DeleteFile("E/py.txt");
         AddEntry(other, "E/py.txt", BytesOf("f"));
         scratch.ClearArchives();
         fs::rename(copy, path);
       },
       {"A/asset.json", "B/data.bin", "C/asset.json", "D/other.bin", "E/py.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Underneath();
    EXPECT_EQ(archive.FileNames(), c.Names);
    for (const std::string& name : c.Names)
      EXPECT_NO_THROW(ReadEntry(archive, name));
  }
  EXPECT_EQ(ReadEntry(archive, "E/py.txt"), BytesOf("f"));

  // A change that fails is put back; the next addition writes onto the archive as it stands.
  {
    qvtest::WriteFaults faults;
    faults.failAt(2);
    EXPECT_EQ(qvtest::MessageOf<EWriteError>([&] { AddEntry(archive, "F/big.bin", Pattern(300000, 5)); }),
              "Stream write error: No space left on device");
  }
  AddEntry(archive, "G/after.bin", Pattern(1000, 6));
  std::vector<std::string> names = cases.back().Names;
  names.push_back("G/after.bin");
  EXPECT_EQ(archive.FileNames(), names);
  registry.ClearArchives();
  EXPECT_TRUE(PythonAccepts(path));
  TQuelmarArchiveReferences fresh(nullptr);
  TQuelmarArchiveReference& reread = *fresh.CreateArchiveByFilename(path);
  EXPECT_EQ(reread.FileNames(), names);
  EXPECT_EQ(ReadEntry(reread, "B/data.bin"), Contents().at("B/data.bin"));
  EXPECT_EQ(ReadEntry(reread, "G/after.bin"), Pattern(1000, 6));
}
