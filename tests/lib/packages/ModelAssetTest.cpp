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
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/ZLib.h"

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
