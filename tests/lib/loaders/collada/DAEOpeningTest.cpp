// Opening COLLADA files: plain XML in any encoding, zip archives and where the document lies in
// them, what is no document at all, the fixed order of the libraries, and imports into a package
// (a failed one leaves the package as it was).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"
#include "platform/SysUtils.h"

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
  EXPECT_EQ(MessageOf<EReadError>([&] { Load(""); }), "Stream read error");
  EXPECT_EQ(MessageOf<EReadError>([&] { Load("<COLLADA></COLLADA>"); }), "Stream read error");
  EXPECT_THROW(Load("PK\3\4 not really an archive, only its first bytes"), EZipException);
  EXPECT_EQ(MessageOf<EZipException>([&] { Load(Zip({{"scene.obj", "v 0 0 0"}, {"notes.txt", "..."}})); }),
            "zip archive holds no COLLADA document (.dae)");
  EXPECT_EQ(MessageOf<EZipException>([&] { Load(Zip({{"a.dae", Scene}, {"b.dae", Scene}})); }),
            "zip archive holds several COLLADA documents (.dae) and no manifest naming one");
  EXPECT_EQ(MessageOf<EDAEDocumentError>([&] { Load("<COLLADA><asset></COLLADA>   "); }),
            "XML parse error: Start-end tags mismatch at byte 18");
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { Load("<?xml version=\"1.0\"?><X3D profile=\"Full\"></X3D>"); }),
            "not a COLLADA document: the document element is \"X3D\"");
  const std::string longName(200, 'n');
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { Load("<" + longName + "/>"); }),
            "not a COLLADA document: the document element is \"" + longName.substr(0, 80) + "...\"");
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
  EXPECT_EQ(def->Filename, path);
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
