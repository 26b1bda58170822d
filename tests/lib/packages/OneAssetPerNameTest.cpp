// A group holds one asset per file name, by every road that adds one, whether the package's load
// gave the asset of that name or left it out (its entries kept in the archive as they lie): a file
// of a name the package holds, from its own folder or another, is the asset there and writes
// nothing; a name whose asset did not load is refused, the package file unchanged.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

#include <functional>

using namespace pkgtest;

namespace onenametest {
namespace {

class OneAssetPerNameTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    pkgtest::WriteFile(Dir.file("in/t.png"), PictureBytes(".png"));
    pkgtest::WriteFile(Dir.file("in/w.png"), PictureBytes(".png"));
    pkgtest::WriteFile(Dir.file("in/m.mtl"), "newmtl m0\nmap_Kd t.png\n");
    pkgtest::WriteFile(Dir.file("in/m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m0\nf 1 2 3\n");
    // The same names in another folder, for other files.
    pkgtest::WriteFile(Dir.file("other/m.obj"), "v 0 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n");
    pkgtest::WriteFile(Dir.file("other/w.png"), PictureBytes(".png", 8));
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Package);
    ModelEntry = package->AddAssetFromFile(Dir.file("in/m.obj"))->GetArchivePath() + "/m.obj";
    PictureEntry = package->AddAssetFromFile(Dir.file("in/w.png"))->GetArchivePath() + "/w.png";
  }

  // The package opened anew, as a user opens it.
  TQuelmarAssetsPackage* Open()
  {
    Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    return Manager->LoadPackageFromFile(Package);
  }

  TRegisteredReaders Readers{{".obj", ".obm"}, [] {
                               RegisterOBJLoader();
                               RegisterOBMLoader();
                             }};
  qvtest::TempDir Dir;
  const std::string Package = Dir.file("p.zip");
  std::string ModelEntry, PictureEntry; // the data entries of m.obj and w.png
  std::unique_ptr<TQuelmarVaultrix> Manager;
};

} // namespace

TEST_F(OneAssetPerNameTest, AFileOfANameAPackageJustOpenedHoldsIsThatAssetAndWritesNothing)
{
  const std::string before = pkgtest::ReadFile(Package);
  TQuelmarAssetsPackage* package = Open();
  ASSERT_TRUE(package->LoadFailures().empty());
  TQuelmarAsset* model = package->FindAsset("m.obj");
  TQuelmarAsset* picture = package->FindAsset("w.png");
  ASSERT_TRUE(model && picture);
  for (const char* file : {"in/m.obj", "other/m.obj"})
    EXPECT_EQ(package->AddAssetFromFile(Dir.file(file)), model) << file;
  for (const char* file : {"in/w.png", "other/w.png"})
    EXPECT_EQ(package->AddAssetFromFile(Dir.file(file)), picture) << file;
  EXPECT_EQ(package->GetGroup("MODEL")->Assets().Count(), 1);
  EXPECT_EQ(package->GetGroup("TEXTURE")->Assets().Count(), 1);
  EXPECT_EQ(pkgtest::ReadFile(Package), before);
}

TEST_F(OneAssetPerNameTest, ANameWhoseAssetThePackageLeftOutIsRefusedByEveryRoad)
{
  // The model's definition and the picture stored as no reader here reads them: the package opens
  // without their assets, and their entries stay.
  std::string zip = pkgtest::ReadFile(Package);
  RestampZipEntry(zip, ModelEntry, 0, 12);
  RestampZipEntry(zip, PictureEntry, 0, 12);
  pkgtest::WriteFile(Package, zip);
  TQuelmarAssetsPackage* package = Open();
  ASSERT_EQ(package->LoadFailures().size(), 2u);
  TQuelmarAssetsGroup* models = package->GetGroup("MODEL");
  TQuelmarAssetsGroup* pictures = package->GetGroup("TEXTURE");
  ASSERT_EQ(models->Assets().Count(), 0);
  ASSERT_EQ(pictures->Assets().Count(), 0);
  const std::string modelPath = ModelEntry.substr(0, ModelEntry.rfind('/'));
  const std::string picturePath = PictureEntry.substr(0, PictureEntry.rfind('/'));
  const std::string modelRefused =
      "failed to add asset \"m.obj\" - the package holds an asset of that name that did not load (" + modelPath + ")";
  const std::string pictureRefused =
      "failed to add asset \"w.png\" - the package holds an asset of that name that did not load (" + picturePath + ")";
  const std::string text = pkgtest::ReadFile(Dir.file("in/m.obj"));
  TBytesStream bytes(TBytes(text.begin(), text.end()));
  const struct {
    const char* Road;
    std::function<void()> Add;
    std::string Message;
  } roads[] = {
      {"the file", [&] { package->AddAssetFromFile(Dir.file("in/m.obj")); }, modelRefused},
      {"a file of its name in another folder", [&] { package->AddAssetFromFile(Dir.file("other/m.obj")); }, modelRefused},
      {"the program's import, which looked the name up", [&] { models->ImportAssetFromFile(Dir.file("in/m.obj")); },
       modelRefused},
      {"a stream", [&] { models->GetAssetFromStream("m.obj", &bytes); }, modelRefused},
      {"a reader adding the model's asset", [&] { models->AddEmptyAsset(Dir.file("in/m.obj")); }, modelRefused},
      {"the picture", [&] { package->AddAssetFromFile(Dir.file("in/w.png")); }, pictureRefused},
      {"a picture of its name in another folder", [&] { package->AddAssetFromFile(Dir.file("other/w.png")); },
       pictureRefused},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Road);
    EXPECT_EQ(qvtest::MessageOf<EQuelmarAssetsException>(road.Add), road.Message);
    EXPECT_EQ(models->Assets().Count(), 0);
    EXPECT_EQ(pictures->Assets().Count(), 0);
    EXPECT_EQ(pkgtest::ReadFile(Package), zip);
  }
  // A model's pictures are known by their files: another picture of a name the group holds takes
  // the next free numbered name, as it would beside a picture that loaded.
  TQuelmarAsset* numbered = pictures->GetTextureFromFile(Dir.file("other/w.png"));
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(numbered->Filename(), "w_2.png");
  EXPECT_EQ(StoredZipEntry(pkgtest::ReadFile(Package), PictureEntry), StoredZipEntry(zip, PictureEntry));
}

TEST(OneAssetPerName, ADescriptorThatGivesNoAssetKeepsTheNamesOfItsEntries)
{
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  pkgtest::WriteFile(dir.file("notes.txt"), "new notes");
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  const std::string G = GUIDToString(TGUID::NewGuid());
  const std::string miscAsset = "{\"Type\":\"Quelmar.Vaultrix.TQuelmarMiscAsset\",\"Id\":\"" + G;
  const struct {
    const char* Kind;
    std::string Descriptor;
  } cases[] = {
      {"no JSON", "not a descriptor"},
      {"an unknown class", R"({"Type":"Quelmar.Vaultrix.TUnknown","Id":")" + G + R"(","Filename":"notes.txt"})"},
      {"no Id", R"({"Type":"Quelmar.Vaultrix.TQuelmarMiscAsset","Filename":"notes.txt"})"},
      {"a data entry missing", miscAsset + R"(","Filename":"notes.txt"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    std::vector<std::pair<std::string, std::string>> entries = {{"MISC/" + G + "/asset.json", c.Descriptor}};
    if (std::string(c.Kind) != "a data entry missing")
      entries.emplace_back("MISC/" + G + "/notes.txt", "old notes");
    TBytesStream image;
    MakeZip(image, entries);
    TQuelmarAssetsPackage* package = manager->AddEmptyPackage(c.Kind);
    package->LoadFromStream(image);
    EXPECT_EQ(qvtest::MessageOf<EQuelmarAssetsException>([&] { package->AddAssetFromFile(dir.file("notes.txt")); }),
              "failed to add asset \"notes.txt\" - the package holds an asset of that name that did not load (MISC/" + G +
                  ")");
    EXPECT_EQ(package->GetGroup("MISC")->Assets().Count(), 0);
  }
}

// A rename is a change of the asset: the save writes it under its new name and takes the entry of
// its former name out, in place and in a copy; until then the package file keeps the former entry,
// from which a picture still reads; a discard takes both.
TEST_F(OneAssetPerNameTest, ARenamedAssetIsStoredUnderItsNewNameAloneOnceSaved)
{
  {
    TStringStream notes("north gate");
    Open()->GetGroup("MISC")->GetAssetFromStream("n.txt", &notes);
  }
  // A picture whose entry another writer stored as the file came (this program stores a PNG): a
  // rename moves its bytes as they lie, never a PNG made of them under a .dds name.
  WriteFile(Dir.file("in/d.dds"), DxtFile());
  const std::string ddsEntry = Open()->AddAssetFromFile(Dir.file("in/d.dds"))->GetArchivePath() + "/d.dds";
  Manager.reset();
  {
    const TZipContent imported = ReadZipFile(Package);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : imported.Names)
      entries.emplace_back(name, name == ddsEntry ? DxtFile() : imported[name]);
    TFileStream file(Package, fmCreate);
    MakeZip(file, entries);
  }
  const std::string original = ReadFile(Package);
  const TZipContent before = ReadZipFile(Package);
  TQuelmarAssetsPackage* package = Open();
  TQuelmarAsset* model = package->FindAsset("m.obj");
  TQuelmarAsset* picture = package->FindAsset("w.png");
  TQuelmarAsset* note = package->FindAsset("n.txt");
  TQuelmarAsset* dds = package->FindAsset("d.dds");
  ASSERT_TRUE(model && picture && note && dds);
  const std::string noteEntry = note->GetArchivePath() + "/n.txt";
  model->SetFilename("house.obj");
  picture->SetFilename("wood.png");
  note->SetFilename("notes.txt");
  dds->SetFilename("dust.dds");
  EXPECT_EQ(ReadFile(Package), original);
  const std::vector<std::pair<std::string, std::string>> renamed = {
      {ModelEntry, model->GetArchivePath() + "/house.obj"},
      {PictureEntry, picture->GetArchivePath() + "/wood.png"},
      {noteEntry, note->GetArchivePath() + "/notes.txt"},
      {ddsEntry, dds->GetArchivePath() + "/dust.dds"}};
  const auto storedRenamed = [&](const std::string& AFile) {
    const TZipContent content = ReadZipFile(AFile);
    for (const auto& [former, now] : renamed) {
      EXPECT_FALSE(content.Has(former)) << former;
      EXPECT_TRUE(content.Has(now)) << now;
    }
    EXPECT_EQ(content[PictureEntry.substr(0, PictureEntry.size() - 5) + "wood.png"], before[PictureEntry]);
    EXPECT_EQ(content[noteEntry.substr(0, noteEntry.size() - 5) + "notes.txt"], "north gate");
    EXPECT_EQ(content[ddsEntry.substr(0, ddsEntry.size() - 5) + "dust.dds"], DxtFile());
  };
  // A copy: the package file keeps its entries as they were.
  package->SaveToFile(Dir.file("copy.zip"));
  storedRenamed(Dir.file("copy.zip"));
  EXPECT_EQ(ReadFile(Package), original);
  // In place.
  package->SaveToFile(Package);
  storedRenamed(Package);
  TQuelmarAssetsPackage* reopened = Open();
  EXPECT_EQ(reopened->FindAsset("w.png"), nullptr);
  auto* texture = dynamic_cast<TQuelmarTextureAsset*>(reopened->FindAsset("wood.png"));
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetBitmap(), nullptr);
  EXPECT_EQ(texture->GetBitmap()->Width(), 16);
  // Renamed and discarded before a save: neither name stays.
  TQuelmarAsset* notes = reopened->FindAsset("notes.txt");
  const std::string notesPath = notes->GetArchivePath();
  notes->SetFilename("gate.txt");
  reopened->GetGroup("MISC")->DiscardAsset(notes->Id());
  for (const std::string& name : ReadZipFile(Package).Names)
    EXPECT_FALSE(name.starts_with(notesPath)) << name;
}

TEST(OneAssetPerName, AGroupFindsItsAssetsByTheNamesTheyBearNow)
{
  RegisterVaultrixClasses();
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsGroup* misc = manager->AddEmptyPackage("names")->GetGroup("MISC");
  TQuelmarAsset* first = misc->AddEmptyAsset("a.txt");
  TQuelmarAsset* second = misc->AddEmptyAsset("b.txt");
  first->SetFilename("c.txt");
  EXPECT_EQ(misc->FindAssetByFilename("a.txt"), nullptr);
  EXPECT_EQ(misc->FindAssetByFilename("dir/c.txt"), first);
  // Of two assets of one name (as other tools' packages may hold) the one added first is found,
  // however they came by the name.
  second->SetFilename("c.txt");
  EXPECT_EQ(misc->FindAssetByFilename("c.txt"), first);
  first->SetFilename("d.txt");
  first->SetFilename("c.txt");
  EXPECT_EQ(misc->FindAssetByFilename("c.txt"), first);
  misc->Assets().Remove(first->Id());
  EXPECT_EQ(misc->FindAssetByFilename("c.txt"), second);
  // An asset added without a name (as a reader adds a texture it names afterwards) is found by the
  // name it takes, and only by a name.
  TQuelmarAsset* unnamed = misc->AddEmptyAsset(TGUID::NewGuid());
  EXPECT_EQ(misc->FindAssetByFilename(""), nullptr);
  unnamed->SetFilename("f.txt");
  EXPECT_EQ(misc->FindAssetByFilename("f.txt"), unnamed);
  // An asset of no group, or not (or no longer) in it, is no asset of the group's names.
  auto loose = std::make_unique<TQuelmarMiscAsset>(misc);
  loose->SetFilename("e.txt");
  EXPECT_EQ(misc->FindAssetByFilename("e.txt"), nullptr);
}

} // namespace onenametest
