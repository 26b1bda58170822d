// Model assets: importing model files through the loader registry, the OBM file in the archive,
// saving and reopening, assets without a definition, one owner per definition, and imports that
// fail leaving the package as it was.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/NetEncoding.h"
#include "platform/ZLib.h"

#include <filesystem>

using namespace pkgtest;

namespace {

class ModelAssetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterOBMLoader();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  }

  // A small model: one triangle mesh with a material, a light and meta data.
  static std::unique_ptr<TModelDef> Crate()
  {
    auto model = std::make_unique<TModelDef>();
    model->Id = "crate";
    TMaterialDef* wood = model->AddMaterial("wood", std::make_unique<TMaterialDef>(model.get(), "wood"));
    TMeshDef* box = model->AddMesh(std::make_unique<TMeshDef>(model.get()));
    box->Id = "box";
    TVertexBuffer vb(TCustomMeshDef::DefaultVertexFormat, 3);
    vb.SetVertex(0, {0, 0, 0});
    vb.SetVertex(1, {1, 0, 0});
    vb.SetVertex(2, {0, 1, 0.5f});
    box->SetVertices(&vb);
    box->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    box->SetMaterialReference(wood);
    model->AddLight(std::make_unique<TLightDef>(model.get()))->Id = "sun";
    model->MetaData()->SetTagAsString("Type", model->MetaData()->QualifiedClassName());
    model->MetaData()->SetTagAsString("Id", "");
    model->MetaData()->SetTitle("Crate");
    return model;
  }

  static std::string TextOf(const TModelDef& AModel)
  {
    TJSONDocument doc;
    return JSONToText(AModel.ToJSON(doc.GetAllocator()));
  }

  static std::string Obm(const TModelDef& AModel, TQuelmarOBMFormat AFormat, TQuelmarOBMOptions AOptions)
  {
    TQuelmarOBMExporter exporter;
    exporter.SetFormat(AFormat);
    exporter.SetOptions(AOptions);
    TStringStream stream;
    exporter.SaveToStream(AModel, stream);
    return stream.DataString();
  }

  std::string File(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    WriteFile(path, bytes);
    return path;
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
};

std::string GuidOf(const TQuelmarAsset* asset) { return GUIDToString(asset->Id()); }

} // namespace

TEST_F(ModelAssetTest, AnImportedModelIsOneAssetWithItsDefinitionWrittenAtOnceAsCompactJSON)
{
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  package->SetFilename(Dir.file("models.zip"));
  const std::unique_ptr<TModelDef> crate = Crate();
  const std::string source = File("in/crate.obm", Obm(*crate, TQuelmarOBMFormat::BSONFormat,
                                                       {TQuelmarOBMOption::Zipped, TQuelmarOBMOption::MaxCompression}));
  TEventRecorder recorder(*package);
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(source));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Group(), package->GetGroup(0));
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1);
  EXPECT_EQ(asset->Filename(), "crate.obm");
  EXPECT_EQ(asset->Extension(), ".obm");
  ASSERT_NE(asset->Model(), nullptr);
  EXPECT_EQ(asset->Model()->Id, "crate");
  EXPECT_EQ(asset->Model()->Asset, asset);
  EXPECT_EQ(asset->Model()->Package, package);
  EXPECT_EQ(TextOf(*asset->Model()), TextOf(*crate));
  EXPECT_GT(asset->GetSize(), asset->Model()->GetSize());
  // The group's announcement, then the loader's, around the one asset.
  EXPECT_EQ(recorder.Events, (std::vector<TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                        {true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                        {false, TQuelmarPackageEvent::AssetAdd, asset},
                                                        {false, TQuelmarPackageEvent::AssetAdd, asset}}));

  // In the archive at once: the descriptor with ".obm" and an OBM file of compact JSON, no options.
  const TZipContent archive = ReadZipFile(Dir.file("models.zip"));
  const std::string base = "MODEL/" + GuidOf(asset);
  ASSERT_TRUE(archive.Has(base + "/asset.json"));
  EXPECT_NE(archive[base + "/asset.json"].find(R"("Extension":".obm")"), std::string::npos);
  const std::string stored = archive[base + "/crate.obm"];
  EXPECT_EQ(stored.substr(0, 10), "Quelmar3D ");
  EXPECT_EQ(stored[24], 1);
  EXPECT_EQ(stored[28], 0);
  EXPECT_EQ(stored.substr(32), TextOf(*crate));

  // The same file again, from anywhere: the same asset, nothing read, nothing added.
  recorder.Events.clear();
  EXPECT_EQ(package->AddAssetFromFile(Dir.file("elsewhere/crate.obm")), asset);
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedModelDefFromStream(nullptr, package, "x/crate.obm", "").get(), asset->Model());
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1);
  EXPECT_TRUE(recorder.Events.empty());
}

TEST_F(ModelAssetTest, SavedPackagesReopenAndReloadTheirDefinitions)
{
  const std::string path = Dir.file("models.zip");
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  package->SetFilename(path);
  const std::unique_ptr<TModelDef> crate = Crate();
  auto* imported =
      dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(File("crate.obm", Obm(*crate, TQuelmarOBMFormat::JSONFormat, {}))));
  // A model asset without definition: a descriptor and no data entry.
  auto* empty = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->AddEmptyAsset(std::string("house.fbx")));
  empty->SaveToArchive(package->GetArchive(), "MODEL");
  EXPECT_FALSE(ReadZipFile(path).Has("MODEL/" + GuidOf(empty) + "/house.fbx"));
  const std::string copy = Dir.file("copy.zip");
  package->SaveToFile(copy);
  EXPECT_TRUE(PythonZipAccepts(copy));

  for (const std::string& file : {path, copy}) {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* reopened = manager->LoadPackageFromFile(file);
    auto* model = dynamic_cast<TQuelmarModelAsset*>(reopened->GetAssetFromId(0, imported->Id()));
    ASSERT_NE(model, nullptr) << file;
    ASSERT_NE(model->Model(), nullptr) << file;
    EXPECT_EQ(TextOf(*model->Model()), TextOf(*crate)) << file;
    EXPECT_EQ(model->Model()->Asset, model);
    EXPECT_EQ(model->Model()->Package, reopened);
    EXPECT_EQ(model->Extension(), ".obm");
    auto* none = dynamic_cast<TQuelmarModelAsset*>(reopened->GetAssetFromId(0, empty->Id()));
    ASSERT_NE(none, nullptr) << file;
    EXPECT_EQ(none->Model(), nullptr);
    EXPECT_EQ(none->Filename(), "house.fbx");
  }
}

// A package one of whose stored models does not read opens with every other asset; the model is
// left out and named with the reason, and its stored bytes stay as they are through saves, in place
// and into a copy, which open alike.
TEST_F(ModelAssetTest, APackageWithAModelThatDoesNotReadOpensWithTheRestAndKeepsItsBytes)
{
  const std::string path = Dir.file("models.zip");
  std::string house;
  {
    TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(path);
    package->AddAssetFromFile(File("crate.obm", Obm(*Crate(), TQuelmarOBMFormat::JSONFormat, {})));
    house = "MODEL/" + GuidOf(package->AddAssetFromFile(File("house.obm", Obm(*Crate(), TQuelmarOBMFormat::JSONFormat, {}))));
    package->AddAssetFromFile(File("note.txt", "kept"));
    Vaultrix->ClearPackages();
  }
  // The house's model file as a damaged copy might hold it: a body its reader refuses.
  const TZipContent stored = ReadZipFile(path);
  const std::string damaged = stored[house + "/house.obm"].substr(0, 32) + "{";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : stored.Names)
    entries.emplace_back(name, name == house + "/house.obm" ? damaged : stored[name]);
  {
    TFileStream file(path, fmCreate);
    MakeZip(file, entries);
  }

  const std::string copy = Dir.file("copy.zip");
  for (const std::string& file : {path, copy}) {
    TQuelmarAssetsPackage* package = Vaultrix->LoadPackageFromFile(file);
    ASSERT_EQ(package->LoadFailures().size(), 1u) << file;
    EXPECT_EQ(package->LoadFailures()[0].Path, house);
    EXPECT_EQ(package->LoadFailures()[0].Name, "house.obm");
    EXPECT_EQ(package->LoadFailures()[0].Message, "failed to read json data");
    ASSERT_EQ(package->GetGroup(0)->Assets().Count(), 1);
    auto* crate = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->FindAssetByFilename("crate.obm"));
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->Model(), nullptr);
    EXPECT_EQ(TextOf(*crate->Model()), TextOf(*Crate()));
    EXPECT_NE(package->FindAsset("note.txt"), nullptr);
    package->SaveToFile(path);
    package->SaveToFile(copy);
    for (const std::string& saved : {path, copy}) {
      const TZipContent content = ReadZipFile(saved);
      EXPECT_EQ(content[house + "/house.obm"], damaged) << saved;
      EXPECT_EQ(content[house + "/asset.json"], stored[house + "/asset.json"]) << saved;
    }
    Vaultrix->ClearPackages();
  }
}

TEST_F(ModelAssetTest, ATruncatedFileAtEveryCutRaisesAndLeavesThePackageAsItWas)
{
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  package->AddAssetFromFile(File("note.txt", "kept"));
  const std::vector<std::string> before = package->GetArchive()->GetFileNames();
  TEventRecorder recorder(*package);
  TModelDef small;
  small.Id = "s";
  for (TQuelmarOBMFormat format : {TQuelmarOBMFormat::JSONFormat, TQuelmarOBMFormat::BSONFormat})
    for (TQuelmarOBMOptions options : {TQuelmarOBMOptions{}, TQuelmarOBMOptions{TQuelmarOBMOption::Zipped}}) {
      const std::string file = Obm(small, format, options);
      for (size_t cut = 0; cut < file.size(); ++cut) {
        TStringStream stream(std::string_view(file).substr(0, cut));
        EXPECT_THROW(TQuelmarModelAsset::StaticClass().ImportFromStream(package->GetGroup(0), "m.obm", &stream), Exception)
            << "format " << int(format) << ", cut at " << cut;
        ASSERT_EQ(package->GetGroup(0)->Assets().Count(), 0);
      }
      TStringStream whole(file);
      EXPECT_NO_THROW(TQuelmarLoader::LoadUndefinedModelDefFromStream(&whole, nullptr, "m.obm", ""));
    }
  EXPECT_TRUE(recorder.Events.empty());
  EXPECT_EQ(package->GetArchive()->GetFileNames(), before);
}

TEST_F(ModelAssetTest, AFileWhoseDefinitionDoesNotReadLeavesNoAsset)
{
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  const std::vector<std::string> before = package->GetArchive()->GetFileNames();
  // A whole file whose tree fails while it is read, after the loader added the asset.
  TStringStream header;
  TQuelmarOBMExporter exporter;
  exporter.SetBeautified(false);
  exporter.SaveToStream(TModelDef(), header);
  const std::string file = header.DataString().substr(0, 32) + R"({"Controllers":[{"Id":"c"}]})";
  const std::string path = File("broken.obm", file);
  TEventRecorder recorder(*package);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(path); }),
            "failed to load controller c - mesh id not set");
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
  EXPECT_EQ(package->GetArchive()->GetFileNames(), before);
  ASSERT_EQ(recorder.Events.size(), 5u);
  TObject* added = recorder.Events[2].Item;
  EXPECT_EQ(recorder.Events, (std::vector<TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                        {true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                        {false, TQuelmarPackageEvent::AssetAdd, added},
                                                        {true, TQuelmarPackageEvent::AssetRemove, added},
                                                        {false, TQuelmarPackageEvent::AssetRemove, nullptr}}));
  // A file without loader adds nothing either.
  EXPECT_THROW(package->AddAssetFromFile(File("ship.fbx", "?")), EQuelmarLoaderException);
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 0);
}

TEST_F(ModelAssetTest, EveryDefinitionHasOneOwner)
{
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  const std::string path = File("crate.obm", Obm(*Crate(), TQuelmarOBMFormat::JSONFormat, {}));
  // The instance import of an asset outside the model group: the loader puts the definition into
  // the package's model group, and this asset does not hold it as well.
  auto* holder = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->AddEmptyAsset(std::string("house.fbx")));
  TQuelmarAssetsGroup* inner = holder->GetSubGroup(0);
  auto* nested = dynamic_cast<TQuelmarModelAsset*>(inner->AddEmptyAsset(std::string("placeholder.obm")));
  nested->ImportFromFile(path);
  TQuelmarAsset* made = package->GetGroup(0)->FindAssetByFilename("crate.obm");
  ASSERT_NE(made, nullptr);
  ASSERT_NE(dynamic_cast<TQuelmarModelAsset*>(made)->Model(), nullptr);
  EXPECT_EQ(nested->Model(), nullptr);
  EXPECT_EQ(nested->Filename(), "crate.obm");
  // A free-standing asset has no package to share with: it holds what it imported.
  TQuelmarModelAsset loose(nullptr);
  loose.ImportFromFile(path);
  ASSERT_NE(loose.Model(), nullptr);
  EXPECT_EQ(loose.Model()->Asset, &loose);
  // The class import into a sub-group finds no asset there: the loader used group 0.
  EXPECT_EQ(qvtest::MessageOf<Exception>(
                [&] { TQuelmarModelAsset::StaticClass().ImportFromFile(inner, File("sub/other.obm", Obm(TModelDef(), TQuelmarOBMFormat::JSONFormat, {}))); }),
            "autocreated asset not found for " + Dir.file("sub/other.obm"));
  // Instance imports check the name first.
  EXPECT_EQ(qvtest::MessageOf<EQuelmarAssetsException>([&] { loose.ImportFromStream("", nullptr); }),
            "Vaultrix.TextureAsset - filename empty");
  EXPECT_EQ(qvtest::MessageOf<EQuelmarAssetsException>([&] { loose.ImportFromStream("README", nullptr); }),
            "Vaultrix.TextureAsset exception - invalid file extension");
}

// ---------------------------------------------------------------------------------------------
// What an import and a save write, and what an opening reads

namespace {

// The names of the entries the zip layer adds while it is installed.
struct TAddedEntries {
  TAddedEntries() { Previous = SetZipAddHook([](std::string_view name) { Names().emplace_back(name); }); }
  ~TAddedEntries() { SetZipAddHook(Previous); }
  static std::vector<std::string>& Names()
  {
    static std::vector<std::string> names;
    return names;
  }
  TZipAddHook Previous;
};

std::string SolidPng(TAlphaColor color)
{
  TBitmap bitmap(16, 16);
  bitmap.Clear(color);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".png");
  return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST_F(ModelAssetTest, AnImportWritesTheModelOnceAndASaveWritesOnlyWhatChanged)
{
  const std::string path = Dir.file("models.zip");
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  package->SetFilename(path);
  TAddedEntries added;
  TAddedEntries::Names().clear();
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(
      package->AddAssetFromFile(File("crate.obm", Obm(*Crate(), TQuelmarOBMFormat::JSONFormat, {}))));
  ASSERT_NE(asset, nullptr);
  const std::string base = "MODEL/" + GuidOf(asset);
  // The group's descriptor, the asset's, its ten sub-groups' and the model file: each once.
  std::vector<std::string> names = TAddedEntries::Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), base + "/crate.obm"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), base + "/asset.json"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "MODEL/group.json"), 1);
  EXPECT_EQ(names.size(), 13u);
  EXPECT_FALSE(asset->Modified());

  // Into its own file: the nine group descriptors the archive lacks, nothing of the model.
  TAddedEntries::Names().clear();
  package->SaveToFile(path);
  EXPECT_EQ(TAddedEntries::Names().size(), 9u);
  TAddedEntries::Names().clear();
  package->SaveToFile(path);
  EXPECT_TRUE(TAddedEntries::Names().empty());

  // A change (an animation added, say) is written by the next save, and only it.
  asset->SetModified();
  TAddedEntries::Names().clear();
  package->SaveToFile(path);
  EXPECT_EQ(TAddedEntries::Names(), (std::vector<std::string>{base + "/asset.json", base + "/crate.obm"}));
  EXPECT_FALSE(asset->Modified());
  EXPECT_TRUE(PythonZipAccepts(path));
}

TEST_F(ModelAssetTest, OpeningAPackageReadsNoFileButThePackage)
{
  // A model whose material names wood.png, imported with the picture beside it.
  auto model = Crate();
  model->Filename = Dir.file("in/crate.obm");
  TJSONDocument material;
  ASSERT_TRUE(ParseJSONText(R"({"Id":"wood","Textures":[
      {"Asset":{"Type":"Quelmar.Vaultrix.TQuelmarTextureAsset","Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"wood.png"}}]})",
                            material));
  model->Materials().Find("wood")->FromJSON(model.get(), material);
  const std::string picture = PictureBytes(".png");
  File("in/wood.png", picture);
  const std::string source = File("in/crate.obm", Obm(*model, TQuelmarOBMFormat::JSONFormat, {}));
  model.reset();
  const std::string path = Dir.file("models.zip");
  TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("models");
  package->SetFilename(path);
  auto* imported = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(source));
  ASSERT_NE(imported, nullptr);
  TQuelmarAsset* texture = imported->GetSubGroup(1)->FindAssetByFilename("wood.png");
  ASSERT_NE(texture, nullptr);
  const std::string textureBase = "MODEL/" + GuidOf(imported) + "/TEXTURE/" + GuidOf(texture);
  package->SaveToFile(path);
  const TGUID modelId = imported->Id();
  Vaultrix->ClearPackages();

  // Decoys wherever a name could lead: the model's own folder and the working folder.
  const std::string decoy = SolidPng(0xFF00FF00u);
  File("in/wood.png", decoy);
  File("work/wood.png", decoy);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.file("work"));
  struct TRestore {
    std::filesystem::path Folder;
    ~TRestore() { std::filesystem::current_path(Folder); }
  } restore{before};

  struct TCase {
    const char* What;
    std::vector<std::string> Removed;
    bool Picture;
  };
  const TCase cases[] = {
      {"intact", {}, true},
      {"no picture entry", {textureBase + "/wood.png"}, false},
      {"no texture entries", {textureBase + "/asset.json", textureBase + "/wood.png"}, false},
  };
  for (const TCase& c : cases) {
    const std::string copy = Dir.file(std::string("copy-") + std::to_string(&c - cases) + ".zip");
    std::filesystem::copy_file(path, copy);
    {
      TFileStream file(copy, fmOpenReadWrite);
      TZipFile zip;
      zip.Open(file, zmReadWrite);
      for (const std::string& name : c.Removed)
        ASSERT_TRUE(zip.Delete(name)) << name;
      zip.Close();
    }
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* reopened = manager->LoadPackageFromFile(copy);
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(reopened->GetAssetFromId(0, modelId));
    ASSERT_TRUE(asset && asset->Model()) << c.What;
    const auto& textures = *asset->Model()->Materials().Find("wood")->Textures();
    ASSERT_EQ(textures.size(), 1u) << c.What;
    ASSERT_NE(textures[0]->AssetRef(), nullptr) << c.What;
    EXPECT_EQ(textures[0]->AssetRef()->Group(), asset->GetSubGroup(1)) << c.What;
    TBitmap* bitmap = textures[0]->AssetRef()->GetBitmap();
    if (c.Picture) {
      ASSERT_NE(bitmap, nullptr) << c.What;
      EXPECT_EQ(bitmap->Pixel(0, 0), 0xFFE02020u) << c.What;
    } else {
      EXPECT_EQ(bitmap, nullptr) << c.What;
    }
  }
}

// What a package stores of an imported model reads back as the import made it: the definition's
// text after a save and a reopening is its text before, member for member (lights stored without
// owner, the textures' extensions), and it names the imported file without the folder it lay in.
// Two differences are the definitions' own rules: the root reads back as a plain model definition
// (its "Type" names the reader's class before), and meta data read back keep their "Type" and "Id"
// as tags too, which are then written twice; the text is the same from then on. A scene of lights,
// a camera and two textured meshes as Blender writes it (models/).
TEST_F(ModelAssetTest, AnImportedModelReadsBackMemberForMember)
{
  RegisterDAELoader();
  RegisterGLTFLoader();
  const std::string folder = Dir.file("from/a/users/folder");
  std::filesystem::create_directories(folder);
  for (const char* file : {"lit_textured.dae", "lit_textured.gltf", "lit_textured.bin", "wood.png", "stone.png",
                           "stone.tga"})
    std::filesystem::copy_file(std::string(QV_PACKAGE_MODELS) + "/" + file, folder + "/" + file);
  // The model of the only model asset of the package file, as text.
  const auto reopened = [](const std::string& APath, bool ASaveAgain) {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(APath);
    EXPECT_TRUE(package->LoadFailures().empty());
    EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1);
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->Assets().Values()[0]);
    if (ASaveAgain) {
      asset->SetModified();
      package->SaveToFile(APath);
    }
    return asset->Model() ? TextOf(*asset->Model()) : std::string();
  };
  for (const std::string name : {"lit_textured.dae", "lit_textured.gltf"}) {
    SCOPED_TRACE(name);
    const std::string path = Dir.file(name + ".zip");
    std::string imported;
    {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
      auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(folder + "/" + name));
      ASSERT_NE(asset, nullptr);
      ASSERT_NE(asset->Model(), nullptr);
      EXPECT_EQ(asset->GetSubGroup(1)->Assets().Count(), 2);
      imported = TextOf(*asset->Model());
      package->SaveToFile(path);
    }
    if (name.ends_with(".dae")) {
      EXPECT_NE(imported.find("\"Id\":\"Sun-light\",\"Owner\":null"), std::string::npos);
    }
    EXPECT_NE(imported.find("\"Filename\":\"stone." + std::string(name.ends_with(".dae") ? "tga" : "png") +
                            "\",\"Extension\":\"." + (name.ends_with(".dae") ? "tga" : "png") + "\""),
              std::string::npos);
    EXPECT_NE(imported.find("\"Filename\":\"" + name + "\""), std::string::npos);

    std::string expected = imported;
    const size_t typeEnd = expected.find("\",\"Id\"");
    expected.replace(9, typeEnd - 9, "Quelmar.DefTypes.TModelDef");
    const std::string meta = "\"MetaData\":{\"Type\":\"Quelmar.DefTypes.TModelMetaDef\",\"Id\":\"\"";
    ASSERT_NE(expected.find(meta), std::string::npos);
    expected.replace(expected.find(meta), meta.size(), meta + "," + meta.substr(12));
    EXPECT_EQ(reopened(path, true), expected);
    EXPECT_EQ(reopened(path, false), expected);
    // The stored model names the file, not the folder it was imported from.
    const TZipContent zip = ReadZipFile(path);
    for (const std::string& entry : zip.Names) {
      if (entry.ends_with("/" + name)) {
        EXPECT_EQ(zip[entry].find("\"Filename\":\"" + TNetEncoding::URL.Encode(folder)), std::string::npos);
      }
    }
  }
}
