// Hostile packages: entries that would inflate to gigabytes, a package whose entries together
// would, an entry that declares a size of 4 GiB or more. Each is refused with its message while
// the tests watch the bytes inflated, and costs its own asset only: the rest loads, imports and
// saves go on, and what was refused stays in the archive as it lay.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"
#include "platform/Zip.h"

#include <cstdlib>
#include <filesystem>

using namespace pkgtest;

namespace {

const std::string GoodId = "{11111111-2222-3333-4444-555555555555}";
const std::string BombId = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
const std::string ModelId = "{BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}";

class PackageBoundsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterOBMLoader();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  }

  // Writes a package with Python's zipfile: the script gets the path as sys.argv[1], the helpers
  // misc(guid, name) and model(guid, name) for descriptors, and z, the open archive.
  std::string Package(const std::string& name, const std::string& body)
  {
    const std::string path = Dir.file(name);
    const std::string script = "import sys, zipfile, struct\n"
                               "def misc(g, n):\n"
                               "  return '{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"%s\",\"Version\":\"1.2\","
                               "\"Filename\":\"%s\",\"Extension\":\".txt\"}' % (g, n)\n"
                               "def model(g, n):\n"
                               "  return '{\"Type\":\"Quelmar.Vaultrix.TQuelmarModelAsset\",\"Id\":\"%s\",\"Version\":\"1.2\","
                               "\"Filename\":\"%s\",\"Extension\":\".obm\"}' % (g, n)\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
                               "  z.writestr('MISC/group.json', '{\"Id\":4,\"Descr\":\"MISC\","
                               "\"AssetClass\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\"}')\n"
                               "  z.writestr('MISC/" + GoodId + "/asset.json', misc('" + GoodId + "', 'good.txt'))\n"
                               "  z.writestr('MISC/" + GoodId + "/good.txt', b'good bytes')\n" +
                               body;
    WriteFile(Dir.file("make.py"), script);
    EXPECT_EQ(std::system(("python3 '" + Dir.file("make.py") + "' '" + path + "'").c_str()), 0);
    return path;
  }

  TQuelmarStreamAsset* Misc(TQuelmarAssetsPackage& APackage, const std::string& AId)
  {
    return dynamic_cast<TQuelmarStreamAsset*>(APackage.GetGroup("MISC")->GetAssetFromId(StringToGUID(AId)));
  }

  static std::string Bytes(TQuelmarStreamAsset& AAsset)
  {
    return std::string(reinterpret_cast<const char*>(AAsset.Stream().Memory()), static_cast<size_t>(AAsset.Stream().Size()));
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
};

// The directory record of an entry and its bytes in the file, from its local header to the next
// entry's: what must stay as it lay.
struct TStoredEntry {
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0, UncompressedSize = 0;
  std::string Bytes;
  bool operator==(const TStoredEntry&) const = default;
};

TStoredEntry StoredEntry(const std::string& APath, const std::string& AName)
{
  const std::string file = ReadFile(APath);
  TStringStream stream(file);
  TZipFile zip;
  zip.Open(stream, zmRead);
  const int index = zip.IndexOf(AName);
  EXPECT_GE(index, 0) << AName;
  if (index < 0)
    return {};
  const TZipHeader header = zip.FileInfo(index);
  uint64_t end = zip.EndOfFileData();
  for (int i = 0; i < zip.FileCount(); ++i)
    if (zip.LocalHeaderOffset(i) > header.LocalHeaderOffset)
      end = std::min(end, zip.LocalHeaderOffset(i));
  return {header.CRC32, header.CompressedSize, header.UncompressedSize,
          file.substr(header.LocalHeaderOffset, end - header.LocalHeaderOffset)};
}

} // namespace

// A text asset and a model file that inflate to 80 MiB each from some 80 KB are left out as the
// package opens, each with its reason, before anything of them is inflated; the rest loads, and
// they stay in the archive as they lay through an import and a save.
TEST_F(PackageBoundsTest, EntriesPastTheirBoundAreLeftOutUninflatedAndTheRestLoads)
{
  const std::string path =
      Package("bomb.zip", "  z.writestr('MISC/" + BombId + "/asset.json', misc('" + BombId + "', 'bomb.txt'))\n"
                          "  z.writestr('MISC/" + BombId + "/bomb.txt', bytes(80 << 20))\n"
                          "  z.writestr('MODEL/group.json', '{\"Id\":0,\"Descr\":\"MODEL\","
                          "\"AssetClass\":\"Quelmar.Vaultrix.TQuelmarModelAsset\"}')\n"
                          "  z.writestr('MODEL/" + ModelId + "/asset.json', model('" + ModelId + "', 'house.obm'))\n"
                          "  z.writestr('MODEL/" + ModelId + "/house.obm', bytes(80 << 20))\n");
  ASSERT_LT(std::filesystem::file_size(path), 200u << 10);
  const std::string bombEntry = "MISC/" + BombId + "/bomb.txt", modelEntry = "MODEL/" + ModelId + "/house.obm";
  const TStoredEntry bomb = StoredEntry(path, bombEntry), house = StoredEntry(path, modelEntry);

  const uint64_t before = InflatedByteCount();
  TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
  // Descriptors only: a few hundred bytes.
  EXPECT_LT(InflatedByteCount() - before, 4096u);
  ASSERT_EQ(package->LoadFailures().size(), 2u);
  const auto refused = [](const std::string& AEntry, uint64_t ACompressed) {
    return Format("Zip entry \"%s\" refused - it inflates beyond 67108864 bytes, the most for its %d compressed bytes",
                  AEntry, static_cast<int64_t>(ACompressed));
  };
  EXPECT_EQ(package->LoadFailures()[0].Name, "bomb.txt");
  EXPECT_EQ(package->LoadFailures()[0].Message, refused(bombEntry, bomb.CompressedSize));
  EXPECT_EQ(package->LoadFailures()[1].Name, "house.obm");
  EXPECT_EQ(package->LoadFailures()[1].Message, refused(modelEntry, house.CompressedSize));
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
  ASSERT_EQ(package->GetGroup("MISC")->Assets().Count(), 1);
  TQuelmarStreamAsset* good = Misc(*package, GoodId);
  ASSERT_NE(good, nullptr);
  // Its bytes are read when asked for.
  EXPECT_TRUE(good->Stored());
  EXPECT_EQ(Bytes(*good), "good bytes");
  EXPECT_FALSE(good->Stored());

  // Imports and saves go on; what was left out stays as it lay.
  const std::string notes = Dir.file("notes.txt");
  WriteFile(notes, "imported");
  package->AddAssetFromFile(notes);
  package->SaveToFile(path);
  EXPECT_EQ(StoredEntry(path, bombEntry), bomb);
  EXPECT_EQ(StoredEntry(path, modelEntry), house);
  Vaultrix->RemovePackage(package->GUID());
  package = Vaultrix->LoadPackageFromFile(path);
  EXPECT_EQ(package->LoadFailures().size(), 2u);
  EXPECT_NE(package->FindAsset("notes.txt"), nullptr);
}

// An entry that declares a small size and inflates to 80 MiB loads as its asset, and its bytes,
// when asked for, stop one byte past the declared size.
TEST_F(PackageBoundsTest, AnEntryLyingAboutItsSizeIsReadNoFurtherThanItSays)
{
  const std::string path = Package(
      "liar.zip", "  z.writestr('MISC/" + BombId + "/asset.json', misc('" + BombId + "', 'liar.txt'))\n"
                  "  z.writestr('MISC/" + BombId + "/liar.txt', bytes(80 << 20))\n"
                  "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                  "at = data.rfind(b'PK\\x01\\x02')\n"
                  "struct.pack_into('<I', data, at + 24, 100)\n"
                  "open(sys.argv[1], 'wb').write(data)\n");
  TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
  EXPECT_TRUE(package->LoadFailures().empty());
  TQuelmarStreamAsset* liar = Misc(*package, BombId);
  ASSERT_NE(liar, nullptr);
  const uint64_t before = InflatedByteCount();
  EXPECT_EQ(qvtest::MessageOf<EZipException>([&] { liar->Stream(); }),
            "Zip entry \"MISC/" + BombId + "/liar.txt\" is damaged: more bytes than its declared size");
  EXPECT_LE(InflatedByteCount() - before, 101u);
  EXPECT_TRUE(liar->Stored());
  EXPECT_EQ(Bytes(*Misc(*package, GoodId)), "good bytes");
}

// Entries each within their own bound that together pass the package's (100 times its size, at
// least 256 MiB) are read until the package's bound would be passed: the next is refused before it
// is inflated.
TEST_F(PackageBoundsTest, AllEntriesTogetherKeepWithinThePackagesBound)
{
  // Written by the zip layer, which deflates large entries at zlib's fastest level (quicker here
  // than Python's zipfile).
  const std::string path = Dir.file("parts.zip");
  std::vector<std::string> ids;
  {
    TFileStream file(path, fmCreate);
    TZipFile zip;
    zip.Open(file, zmReadWrite);
    const std::string group = R"({"Id":4,"Descr":"MISC","AssetClass":"Quelmar.Vaultrix.TQuelmarMiscAsset"})";
    zip.Add(TBytes(group.begin(), group.end()), "MISC/group.json");
    const TBytes zeros(size_t(60) << 20, 0);
    for (int i = 0; i < 5; ++i) {
      const std::string id = Format("{0000000%d-0000-0000-0000-000000000000}", i);
      const std::string name = "part" + std::to_string(i) + ".txt";
      const std::string descriptor = "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + id +
                                     "\",\"Filename\":\"" + name + "\",\"Extension\":\".txt\"}";
      zip.Add(TBytes(descriptor.begin(), descriptor.end()), "MISC/" + id + "/asset.json");
      zip.Add(zeros, "MISC/" + id + "/" + name);
      ids.push_back(id);
    }
    zip.Close();
  }
  const uint64_t size = std::filesystem::file_size(path);
  ASSERT_LT(size, 2u << 20);
  TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
  ASSERT_TRUE(package->LoadFailures().empty());
  ASSERT_NE(package->InflateBudget(), nullptr);
  EXPECT_EQ(package->InflateBudget()->Limit(), uint64_t(256) << 20);
  const uint64_t before = InflatedByteCount();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Misc(*package, ids[i])->Stream().Size(), int64_t(60) << 20);
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { Misc(*package, ids[4])->Stream(); }),
            Format("package \"parts.zip\" (all its entries together) refused - it inflates beyond 268435456 bytes, "
                   "the most for its %d compressed bytes",
                   static_cast<int64_t>(size)));
  EXPECT_EQ(InflatedByteCount() - before, uint64_t(240) << 20);
}

// One entry that declares 5 GiB in a ZIP64 field (its data are a few bytes) costs its own asset
// only: the package opens without it, takes an import, saves into its own file and into another,
// and both reopen with the same asset left out and its entry as it lay.
TEST_F(PackageBoundsTest, AFalseZip64SizeCostsOnlyItsAssetThroughImportsSavesAndReopening)
{
  const std::string path = Package(
      "z64.zip", "  z.writestr('MISC/" + BombId + "/asset.json', misc('" + BombId + "', 'big.txt'))\n"
                 "  z.writestr('MISC/" + BombId + "/big.txt', b'a few bytes')\n"
                 "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                 "end = data.rfind(b'PK\\x05\\x06')\n"
                 "count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])\n"
                 "out, at = bytearray(data[:offset]), offset\n"
                 "for i in range(count):\n"
                 "  n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
                 "  record = bytearray(data[at:at + 46 + n + e + c])\n"
                 "  if record[46:46 + n].endswith(b'big.txt'):\n"
                 "    extra = struct.pack('<HHQ', 1, 8, 5 << 30)\n"
                 "    struct.pack_into('<I', record, 24, 0xFFFFFFFF)\n"
                 "    record = record[:46 + n] + extra + record[46 + n + e:]\n"
                 "    struct.pack_into('<H', record, 30, len(extra))\n"
                 "  out += record\n"
                 "  at += 46 + n + e + c\n"
                 "tail = bytearray(data[end:])\n"
                 "struct.pack_into('<I', tail, 12, len(out) - offset)\n"
                 "open(sys.argv[1], 'wb').write(out + tail)\n");
  const std::string bigEntry = "MISC/" + BombId + "/big.txt";
  const TStoredEntry big = StoredEntry(path, bigEntry);
  ASSERT_EQ(big.UncompressedSize, uint64_t(5) << 30);
  const std::string reason = Format("Zip entry \"%s\" refused - it inflates beyond 67108864 bytes, the most for its %d "
                                    "compressed bytes",
                                    bigEntry, static_cast<int64_t>(big.CompressedSize));
  TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
  ASSERT_EQ(package->LoadFailures().size(), 1u);
  EXPECT_EQ(package->LoadFailures()[0].Message, reason);

  const std::string notes = Dir.file("notes.txt");
  WriteFile(notes, "imported");
  ASSERT_NE(package->AddAssetFromFile(notes), nullptr);
  package->SaveToFile(path);
  const std::string copy = Dir.file("copy.zip");
  package->SaveToFile(copy);
  for (const std::string& saved : {path, copy}) {
    SCOPED_TRACE(saved);
    EXPECT_EQ(StoredEntry(saved, bigEntry), big);
    TQuelmarAssetsPackage* again = Vaultrix->LoadPackageFromFile(saved);
    ASSERT_EQ(again->LoadFailures().size(), 1u);
    EXPECT_EQ(again->LoadFailures()[0].Path, "MISC/" + BombId);
    EXPECT_EQ(again->LoadFailures()[0].Message, reason);
    auto* imported = dynamic_cast<TQuelmarStreamAsset*>(again->FindAsset("notes.txt"));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(Bytes(*imported), "imported");
    EXPECT_EQ(Bytes(*Misc(*again, GoodId)), "good bytes");
    // Another reader finds the declared size where it was.
    EXPECT_EQ(std::system(("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "assert z.getinfo(sys.argv[2]).file_size == 5 << 30; assert z.read(\"MISC/" +
                           GoodId + "/good.txt\") == b\"good bytes\"' '" + saved + "' '" + bigEntry + "'")
                              .c_str()),
              0);
    Vaultrix->RemovePackage(again->GUID());
  }
}
