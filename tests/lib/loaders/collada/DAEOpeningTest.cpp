// Opening COLLADA files: plain XML in any encoding, zip archives and where the document lies in
// them, what is no document at all, the fixed order of the libraries, and imports into a package
// (a failed one leaves the package as it was).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

using daetest::Document;
using daetest::Library;
using qvtest::MessageOf;

// A document with one of each thing the opening tests look for: a light and a material.
const std::string Scene = Document(
    Library("lights", "<light id=\"Lamp\"><technique_common><point><color>1 0.5 0.25</color></point></technique_common></light>") +
    Library("effects", daetest::Effect("Fx", "<technique sid=\"common\"><lambert><diffuse><color>0.1 0.2 0.3 1</color>"
                                             "</diffuse></lambert></technique>")) +
    Library("materials", daetest::Material("Paint", "Fx")));

class DAEOpeningTest : public daetest::TDAEFixture {
protected:
  // The scene's light and material are there, as the document gives them.
  void ExpectScene(const TLoadedModelDef& ADef, const std::string& ACase)
  {
    ASSERT_TRUE(ADef) << ACase;
    ASSERT_NE(ADef->FindLightById("Lamp"), nullptr) << ACase;
    EXPECT_EQ(ADef->FindLightById("Lamp")->Diffuse, (TAlphaColorF{1, 0.5f, 0.25f, 1})) << ACase;
    ASSERT_NE(ADef->GetMaterial("Paint"), nullptr) << ACase;
    EXPECT_EQ(ADef->GetMaterial("Paint")->Diffuse, (TAlphaColorF{0.1f, 0.2f, 0.3f, 1})) << ACase;
  }
  std::string Zip(const std::vector<std::pair<std::string, std::string>>& AEntries)
  {
    TBytesStream image;
    pkgtest::MakeZip(image, AEntries);
    return std::string(image.Bytes().begin(), image.Bytes().end());
  }
};

std::string Utf16LE(const std::string& AText)
{
  std::string bytes = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(AText)) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

void Put(std::string& AOut, uint64_t AValue, int ABytes)
{
  for (int i = 0; i < ABytes; ++i)
    AOut += char((AValue >> (8 * i)) & 0xFF);
}

// A zip archive of one deflated entry given as raw deflate data, declaring the size and CRC-32
// given: written by hand, so that an entry can declare what it likes.
std::string ZipOfDeflated(const std::string& AName, const std::string& AData, uint64_t ASize, uint32_t ACrc)
{
  std::string zip;
  const auto header = [&](uint32_t ASignature, bool ACentral) {
    Put(zip, ASignature, 4);
    if (ACentral)
      Put(zip, 20, 2); // made by
    Put(zip, 20, 2);   // needed
    Put(zip, 0, 2);    // flags
    Put(zip, 8, 2);    // deflated
    Put(zip, 0, 4);    // time and date
    Put(zip, ACrc, 4);
    Put(zip, AData.size(), 4);
    Put(zip, ASize, 4);
    Put(zip, AName.size(), 2);
    Put(zip, 0, 2); // extra
    if (ACentral) {
      Put(zip, 0, 2);  // comment
      Put(zip, 0, 4);  // disk, internal attributes
      Put(zip, 0, 4);  // external attributes
      Put(zip, 0, 4);  // local header offset
    }
    zip += AName;
  };
  header(0x04034b50, false);
  zip += AData;
  const size_t directory = zip.size();
  header(0x02014b50, true);
  Put(zip, 0x06054b50, 4);
  Put(zip, 0, 4);
  Put(zip, 1, 2);
  Put(zip, 1, 2);
  Put(zip, zip.size() - directory - 12, 4);
  Put(zip, directory, 4);
  Put(zip, 0, 2);
  return zip;
}

// A COLLADA document padded with AMiB mebibytes of blanks, as raw deflate data with its size and
// CRC-32. The blanks are deflated once: a mebibyte up to a full flush ends on a byte and forgets
// its window, so copies of it follow one another in one valid stream.
struct TBlankBomb {
  std::string Deflated;
  uint64_t Size = 0;
  uint32_t Crc = 0;
};

TBlankBomb BlankBomb(uint64_t AMiB)
{
  const std::string head = "<?xml version=\"1.0\"?><COLLADA>", blanks(size_t(1) << 20, ' '), tail = "</COLLADA>";
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(size_t(1) << 20, '\0');
  const auto piece = [&](const std::string& AText, int AFlush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = uInt(AText.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_NE(deflate(&z, AFlush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    return out.substr(0, out.size() - z.avail_out);
  };
  TBlankBomb bomb;
  bomb.Deflated = piece(head, Z_FULL_FLUSH);
  const std::string copy = piece(blanks, Z_FULL_FLUSH);
  const std::string end = piece(tail, Z_FINISH);
  deflateEnd(&z);
  const uLong blanksCrc = crc32(0, reinterpret_cast<const Bytef*>(blanks.data()), uInt(blanks.size()));
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
  for (uint64_t i = 0; i < AMiB; ++i) {
    bomb.Deflated += copy;
    crc = crc32_combine(crc, blanksCrc, z_off_t(blanks.size()));
  }
  bomb.Deflated += end;
  bomb.Crc = uint32_t(crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size())),
                                    z_off_t(tail.size())));
  bomb.Size = head.size() + AMiB * blanks.size() + tail.size();
  return bomb;
}

} // namespace

// Where the document lies in an archive: the entry ".dae" in any case, the root the manifest
// names, else the one ".dae" file nearest the top, stored or deflated; other entries are passed by.
TEST_F(DAEOpeningTest, ZippedDocumentsAreFoundInTheArchive)
{
  ExpectScene(Load(Scene), "plain");
  const std::string other = Document("");
  const struct {
    const char* Case;
    std::vector<std::pair<std::string, std::string>> Entries;
  } cases[] = {
      {"entry .dae", {{"textures/wood.png", "png"}, {".dae", Scene}}},
      {"entry .DAE", {{".DAE", Scene}}},
      {"named entry", {{"readme.txt", "hello"}, {"Truck.DAE", Scene}}},
      {"nearest the top", {{"parts/wheel.dae", other}, {"truck.dae", Scene}}},
      {"manifest", {{"manifest.xml", "<?xml version=\"1.0\"?><dae_root>./models/truck%20v2.dae#Scene</dae_root>"},
                    {"models/a.dae", other},
                    {"models/truck v2.dae", Scene}}},
  };
  for (const auto& c : cases)
    ExpectScene(Load(Zip(c.Entries), "truck.dae"), c.Case);

  // A stored entry reads as well as a deflated one.
  TBytesStream image;
  {
    TZipFile zip;
    zip.Open(image, zmReadWrite);
    zip.Add(TBytes(Scene.begin(), Scene.end()), "scene.dae", zcStored);
    zip.Close();
  }
  ExpectScene(Load(std::string(image.Bytes().begin(), image.Bytes().end())), "stored");
}

// Whatever does not start as a zip archive is XML: a byte-order mark, UTF-16, a declaration in
// capitals or none at all change nothing.
TEST_F(DAEOpeningTest, PlainDocumentsInAnyEncodingAndWithoutDeclaration)
{
  const std::string body = Scene.substr(Scene.find("<COLLADA"));
  const struct {
    const char* Case;
    std::string Text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + Scene},
      {"UTF-16", Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body)},
      {"no declaration", body},
      {"capital declaration", "<?XML version=\"1.0\"?>" + body},
  };
  for (const auto& c : cases)
    ExpectScene(Load(c.Text), c.Case);
  // Text in Latin-1, as its declaration says, reads as UTF-8.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><COLLADA><library_lights><light id=\"L\xE4mpchen\"/>"
                             "</library_lights></COLLADA>";
  EXPECT_NE(Load(latin1)->FindLightById("L\xC3\xA4mpchen"), nullptr);
}

// What holds no COLLADA document fails with the reason, before anything is made.
TEST_F(DAEOpeningTest, FilesWithoutDocumentFail)
{
  EXPECT_EQ(MessageOf<EReadError>([&] { Load("", "empty.dae"); }), "Stream read error: \"empty.dae\" is empty");
  EXPECT_EQ(MessageOf<EReadError>([&] { Load("<COLLADA></COLLADA>"); }),
            "Stream read error: \"model.dae\" holds 19 bytes, too few for a COLLADA document");
  EXPECT_EQ(MessageOf<EZipException>([&] { Load("PK\3\4 not really an archive, only its first bytes"); }),
            "zip archive \"model.dae\": Invalid zip archive: no end of central directory record found");
  EXPECT_EQ(MessageOf<EZipException>([&] { Load(Zip({{"scene.obj", "v 0 0 0"}, {"notes.txt", "..."}})); }),
            "zip archive \"model.dae\" holds no COLLADA document (.dae)");
  EXPECT_EQ(MessageOf<EZipException>([&] { Load(Zip({{"a.dae", Scene}, {"b.dae", Scene}})); }),
            "zip archive \"model.dae\" holds several COLLADA documents (.dae) and no manifest naming one");
  EXPECT_EQ(MessageOf<EDAEDocumentError>([&] { Load("<COLLADA><asset></COLLADA>   "); }),
            "XML parse error in \"model.dae\": Start-end tags mismatch at byte 18");
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { Load("<?xml version=\"1.0\"?><X3D profile=\"Full\"></X3D>", "scene.dae"); }),
            "not a COLLADA document: the document element of \"scene.dae\" is \"X3D\"");
  const std::string longName(200, 'n');
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { Load("<" + longName + "/>"); }),
            "not a COLLADA document: the document element of \"model.dae\" is \"" + longName.substr(0, 80) + "...\"");
}

// The libraries are read in their fixed order whatever the file's order (one tool writes effects
// before images), only the first of each kind, and lights and cameras only when asked for.
TEST_F(DAEOpeningTest, LibrariesInTheirOwnOrderFirstOfEachKind)
{
  Write("wood.png", "not decoded on import");
  const std::string text = Document(
      Library("materials", daetest::Material("Wood", "WoodFx")) +
      Library("effects", daetest::Effect("WoodFx", daetest::Sampled("wood") +
                                                       "<technique sid=\"common\"><lambert><diffuse><texture texture=\"wood-sampler\" "
                                                       "texcoord=\"UV\"/></diffuse></lambert></technique>")) +
      Library("images", daetest::Image("wood", "wood.png")) + Library("materials", daetest::Material("Second", "WoodFx")) +
      Library("cameras", "<camera id=\"Cam\"><optics><technique_common><perspective><yfov>30</yfov></perspective>"
                         "</technique_common></optics></camera>") +
      Library("lights", "<light id=\"Sun\"><technique_common><directional><color>1 1 1</color></directional>"
                        "</technique_common></light>"));
  TLoadedModelDef def = Load(text);
  const TMaterialDef* wood = def->GetMaterial("Wood");
  ASSERT_NE(wood, nullptr);
  ASSERT_NE(wood->Textures(), nullptr);
  EXPECT_EQ((*wood->Textures())[0]->AssetRef()->OriginalFilename(), Dir.file("wood.png"));
  EXPECT_EQ(def->GetMaterial("Second"), nullptr);
  EXPECT_NE(def->FindCameraById("Cam"), nullptr);
  EXPECT_NE(def->FindLightById("Sun"), nullptr);

  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(Dir.file("model.dae"), nullptr, nullptr);
  options.ImportLights = false;
  options.ImportCameras = false;
  TLoadedModelDef bare = LoadWith(text, options);
  EXPECT_EQ(bare->Lights(), nullptr);
  EXPECT_EQ(bare->Cameras(), nullptr);
  EXPECT_NE(bare->GetMaterial("Wood"), nullptr);
}

// Into a package: the model asset holds the definition (which keeps an empty id) and the textures
// are assets of the model. A file that fails half-way leaves no asset behind, so importing it again
// once it is mended reads it anew instead of handing back the half-read definition.
TEST_F(DAEOpeningTest, ImportsIntoAPackageAndAFailedImportLeavesNothing)
{
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  TQuelmarAssetsGroup* models = package->GetGroup(0);
  TBitmap(2, 2).SaveToFile(Dir.file("wood.png"));
  const std::string textured = Library("images", daetest::Image("wood", "wood.png")) +
                               Library("effects", daetest::Effect("Fx", daetest::Sampled("wood") +
                                                                            "<technique sid=\"common\"><lambert><diffuse><texture "
                                                                            "texture=\"wood-sampler\"/></diffuse></lambert></technique>"));
  const std::string path = Write("crate.dae", Document(textured + Library("materials", daetest::Material("Crate", "Gone"))));
  EXPECT_EQ(MessageOf<EDAEError>([&] { Loader.LoadModelDefFromFile(package, path); }),
            "Effekt-ID #Gone nicht gefunden. Datei ist beschädigt.");
  EXPECT_EQ(models->Assets().Count(), 0);

  Write("crate.dae", Document(textured + Library("materials", daetest::Material("Crate", "Fx"))));
  TLoadedModelDef def = Loader.LoadModelDefFromFile(package, path);
  ASSERT_TRUE(def);
  EXPECT_FALSE(def.IsOwned());
  EXPECT_EQ(def->Id.str(), "");
  EXPECT_EQ(def->Filename, "crate.dae"); // the importing user's folder stays out of the package
  ASSERT_EQ(models->Assets().Count(), 1);
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(models->FindAssetByFilename("crate.dae"));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Model(), def.get());
  const TTextureDef* slot = (*def->GetMaterial("Crate")->Textures())[0].get();
  EXPECT_FALSE(slot->IsAssetOwner());
  EXPECT_EQ(asset->GetSubGroup(1)->FindAssetByFilename("wood.png"), slot->AssetRef());
  // A second import of the file hands back what the asset holds.
  EXPECT_EQ(Loader.LoadModelDefFromFile(package, path).get(), def.get());
}

// A 1 MB zipped document of a gigabyte of blanks is refused before a byte is inflated, naming the
// file and its bound (100 times its size, at least 64 MiB), and the package stays as it was. An
// entry that declares less than it holds gives no more than it declared. What the archive inflates
// besides the document (a manifest) draws on the same budget, refused as the output gets there,
// and so does the tree the text would be parsed into.
TEST_F(DAEOpeningTest, ZippedDocumentsInflateWithinTheirBudget)
{
  const TBlankBomb bomb = BlankBomb(1024);
  const std::string file = ZipOfDeflated("scene.dae", bomb.Deflated, bomb.Size, bomb.Crc);
  ASSERT_LT(file.size(), size_t(1100000));
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  const std::string path = Write("bomb.dae", file);
  EXPECT_EQ(MessageOf<EInflateBoundError>([&] { Loader.LoadModelDefFromFile(package, path); }),
            Format("zipped COLLADA document \"bomb.dae\" refused - it inflates beyond %d bytes, the most for its %d "
                   "compressed bytes",
                   int64_t(100 * file.size()), int64_t(file.size())));
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);

  const auto open = [&](const std::string& AArchive, TInflateBudget& ABudget) {
    TBytesStream stream(TBytes(AArchive.begin(), AArchive.end()));
    OpenDAEDocument(stream, "bomb.dae", &ABudget);
  };
  TInflateBudget budget = DAEInflateBudget("bomb.dae", file.size());
  EXPECT_THROW(open(file, budget), EInflateBoundError);
  EXPECT_EQ(budget.Used(), 0u);

  // Declared 4 KiB, a gigabyte behind: the zip layer stops one byte past what was declared.
  TInflateBudget lie = DAEInflateBudget("lie.dae", file.size());
  EXPECT_EQ(MessageOf<EZipException>([&] { open(ZipOfDeflated("scene.dae", bomb.Deflated, 4096, bomb.Crc), lie); }),
            "zip archive \"bomb.dae\": Zip entry \"scene.dae\" is damaged: more bytes than its declared size");
  EXPECT_LE(lie.Used(), 4097u);

  // A manifest of two mebibytes where the budget allows one: refused by its declared size, before a
  // byte inflates.
  const TBlankBomb manifest = BlankBomb(2);
  TInflateBudget small("test archive", 1 << 20);
  std::string archive = ZipOfDeflated("manifest.xml", manifest.Deflated, manifest.Size, manifest.Crc);
  EXPECT_EQ(MessageOf<EInflateBoundError>([&] { open(archive, small); }), "test archive refused - it inflates beyond 1048576 bytes");
  EXPECT_EQ(small.Used(), 0u);

  // 2.4 MB of empty elements deflate to a few kilobytes, yet their tree would take some 77 MB.
  std::string tags = "<COLLADA><extra>";
  for (int i = 0; i < 600000; ++i)
    tags += "<a/>";
  tags += "</extra></COLLADA>";
  const std::string zipped = Zip({{"scene.dae", tags}});
  TInflateBudget tree = DAEInflateBudget("tags.dae", zipped.size());
  EXPECT_EQ(MessageOf<EInflateBoundError>([&] { open(zipped, tree); }),
            Format("zipped COLLADA document \"tags.dae\" refused - its text and XML tree would take more than %d "
                   "bytes, the most for its %d compressed bytes",
                   int64_t(MinInflateBound), int64_t(zipped.size())));
  EXPECT_EQ(tree.Used(), tags.size());
}
