// The loader registry and the class-level entries (extensions, messages, open formats), the loading
// frame in a package (asset reuse, ids, a failed load), read-only files and moving a vertex cache's
// result into a mesh.
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/ProcessMemory.h"

namespace {

using qvtest::MessageOf;

// A format of its own for the tests: the file's text becomes the model's title; the text "fail"
// fails the read after the frame has made the definition and the asset, and "deep" makes sub-meshes
// nested deeper than a definition may be. "no memory", "too long" (a container asked for more than
// it can hold) and "no memory for a table" (a part the reader names) run out of memory. A first
// line "picture <path>" fetches that picture into the model's asset first.
class TTextLoader : public TQuelmarLoader {
public:
  TTextLoader() : TQuelmarLoader("TXTModel") { ++Alive; }
  ~TTextLoader() override { --Alive; }
  static inline int Alive = 0;
  static inline int Reads = 0;
  static inline int64_t LastSize = -1;

protected:
  void ReadModelDef(TStream* AStream, const TQuelmarLoadOptions&, TModelDef& ADef) override
  {
    ++Reads;
    LastSize = AStream->Size();
    TStringStream stream;
    stream.CopyFrom(*AStream, 0);
    std::string text = stream.DataString();
    if (text.starts_with("picture ")) {
      const size_t end = text.find('\n');
      ADef.Package->GetOwnerAssetFromFile(ADef.Asset, 1, text.substr(8, end - 8));
      text.erase(0, end + 1);
    }
    if (text == "fail")
      throw Exception("cannot read this text");
    if (text == "no memory")
      throw std::bad_alloc();
    if (text == "too long")
      std::vector<char>().reserve(std::vector<char>().max_size() + 1);
    if (text == "no memory for a table")
      AllocateForData(uint64_t(1) << 40, [] { throw std::bad_alloc(); },
                      [] { return std::string("its vertex table of 3 positions"); });
    if (text == "deep")
      for (TMeshDef* mesh = &ADef; mesh->Id.str() != "m" + std::to_string(MaxDefTreeDepth + 1);) {
        const std::string id = "m" + std::to_string(mesh == &ADef ? 1 : std::stoi(mesh->Id.str().substr(1)) + 1);
        mesh = mesh->AddMesh(std::make_unique<TMeshDef>(mesh));
        mesh->Id = id;
      }
    ADef.MetaData()->SetTitle(text);
  }
};

// A format whose models the test builds in code: the file's bytes are not looked at.
class TBuiltLoader : public TQuelmarLoader {
public:
  explicit TBuiltLoader(std::function<void(TModelDef&)> AFill) : TQuelmarLoader("Built"), FFill(std::move(AFill)) {}

protected:
  void ReadModelDef(TStream*, const TQuelmarLoadOptions&, TModelDef& ADef) override { FFill(ADef); }

private:
  std::function<void(TModelDef&)> FFill;
};

// A stream that must not be read.
class TUntouchable : public TMemoryStream {
public:
  int64_t Read(void*, int64_t) override { throw Exception("the stream was read"); }
};

class LoaderTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    FreeLoaderRegistry();
    RegisterOBMLoader();
    GetLoaderRegistry().Add({".txt3d", ".t3d"}, std::make_unique<TTextLoader>());
    TTextLoader::Reads = 0;
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Package = Vaultrix->AddEmptyPackage("models");
    Models = Package->GetGroup(0);
  }
  void TearDown() override { FreeLoaderRegistry(); }

  std::string File(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    pkgtest::WriteFile(path, bytes);
    return path;
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
  TQuelmarAssetsPackage* Package = nullptr;
  TQuelmarAssetsGroup* Models = nullptr;
};

TLoadedModelDef LoadText(TQuelmarLoader& ALoader, const std::string& AText, TQuelmarAssetsPackage* APackage,
                         const std::string& APath)
{
  TStringStream stream(AText);
  return ALoader.LoadModelDefFromStream(&stream, APackage, APath);
}

} // namespace

TEST_F(LoaderTest, LoadersByLowerCasedExtensionAndOneLoaderPerKey)
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  TQuelmarLoader* obm = registry.Find(".obm");
  TQuelmarLoader* text = registry.Find(".txt3d");
  ASSERT_NE(dynamic_cast<TQuelmarLoaderOBM*>(obm), nullptr);
  EXPECT_EQ(registry.Keys(), (std::vector<std::string>{".obm", ".txt3d", ".t3d"}));
  struct Case {
    const char* Ext;
    TQuelmarLoader* Expected;
  };
  const Case cases[] = {{".obm", obm}, {".OBM", obm}, {".Obm", obm}, {".T3D", text}, {".txt3d", text},
                        {"obm", nullptr}, {"", nullptr}, {".obj", nullptr}, {".obm ", nullptr}};
  for (const Case& c : cases)
    EXPECT_EQ(TQuelmarLoader::GetLoaderByExtension(c.Ext), c.Expected) << c.Ext;

  // An extension is never filed twice: the whole registration is refused and its loader freed.
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { registry.Add(".OBM", std::make_unique<TQuelmarLoaderOBM>()); }),
            "Duplicates not allowed");
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { registry.Add({".new", ".t3d"}, std::make_unique<TTextLoader>()); }),
            "Duplicates not allowed");
  EXPECT_THROW(registry.Add({".x", ".x"}, std::make_unique<TTextLoader>()), EDuplicateKeyError);
  EXPECT_EQ(TTextLoader::Alive, 1);
  EXPECT_EQ(registry.Find(".new"), nullptr);
  EXPECT_EQ(registry.Find(".obm"), obm);
  // Removing a key frees its loader with all its keys.
  registry.Remove(".T3D");
  EXPECT_EQ(registry.Find(".t3d"), text); // keys are exact; the lookup entry lower-cases
  registry.Remove(".t3d");
  EXPECT_EQ(TTextLoader::Alive, 0);
  EXPECT_EQ(registry.Keys(), std::vector<std::string>{".obm"});
  // Registering the OBM loader again changes nothing.
  RegisterOBMLoader();
  EXPECT_EQ(registry.Find(".obm"), obm);
}

TEST_F(LoaderTest, EntriesWithoutALoaderNameWhatIsMissing)
{
  TStringStream stream("x");
  EXPECT_EQ(MessageOf<EQuelmarLoaderException>(
                [&] { TQuelmarLoader::LoadUndefinedModelDefFromStream(&stream, Package, "ship.xyz", ""); }),
            "model format not supported: ship.xyz - check if unit is included \"Quelmar.xyz.Loader");
  EXPECT_EQ(MessageOf<EQuelmarLoaderException>(
                [&] { TQuelmarLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "C:\\my.dir\\model", ""); }),
            "model format not supported: C:\\my.dir\\model - check if unit is included \"Quelmar.Loader");
  EXPECT_EQ(Models->Assets().Count(), 0);
  // The extension given wins over the path's, in its own case.
  TStringStream text("hello");
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromStream(&text, nullptr, "data.bin", ".T3D");
  ASSERT_TRUE(def.IsOwned());
  EXPECT_EQ(def->MetaData()->Title(), "hello");
  // Animations: by the file's extension, or by the model's own file for a stream.
  TModelDef model;
  model.Filename = "ship.xyz";
  EXPECT_EQ(MessageOf<EQuelmarLoaderException>(
                [&] { TQuelmarLoader::LoadUndefinedAnimationDefFromFile(&model, Dir.file("walk.fbx")); }),
            "model format not supported: " + Dir.file("walk.fbx"));
  EXPECT_EQ(MessageOf<EQuelmarLoaderException>(
                [&] { TQuelmarLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.t3d"); }),
            "model format not supported: ship.xyz");
  model.Filename = "ship.t3d";
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.fbx"), nullptr);
}

TEST_F(LoaderTest, OpenFormatsAndFiles)
{
  // A download hands the reader an empty stream; nothing is fetched.
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("https://example.org/ship.t3d", nullptr, nullptr);
  options.FileInfo.OpenFormat = TQuelmarFileOpenFormat::fofDownload;
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(options);
  EXPECT_EQ(TTextLoader::LastSize, 0);
  EXPECT_EQ(def->MetaData()->Title(), "");
  options.FileInfo.OpenFormat = static_cast<TQuelmarFileOpenFormat>(7);
  EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedModelDefFromFile(options); }),
            "TQuelmarLoader.LoadUndefinedModelDefFromFile : open format not supported");
  EXPECT_EQ(MessageOf<Exception>([&] { GetLoaderRegistry().Find(".t3d")->LoadModelDefFromFile(options); }),
            "TQuelmarLoader.LoadModelDefFromFile : open format not supported");
  // The file is opened before a loader is looked for.
  EXPECT_THROW(TQuelmarLoader::LoadUndefinedModelDefFromFile(Package, Dir.file("missing.xyz")), EFOpenError);
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, File("a.T3D", "from a file"))->MetaData()->Title(),
            "from a file");
}

TEST_F(LoaderTest, ReadOnlyFilesImport)
{
  const std::string path = File("locked.t3d", "locked");
  ::chmod(path.c_str(), 0444);
  ::chmod(Dir.path().c_str(), 0755);
  // Permission bits bind only an unprivileged user: the child gives up root first.
  const std::string report = qvtest::InChild([&](std::string& out) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      out = "cannot give up root";
      return;
    }
    if (TQuelmarLoader::LoadUndefinedModelDefFromFile(nullptr, path)->MetaData()->Title() != "locked")
      out = "the read-only file read otherwise";
  });
  EXPECT_EQ(report, "");
}

TEST_F(LoaderTest, TheFrameAddsOneAssetPerFileNameAndGivesItsDefinitionBack)
{
  TQuelmarLoader& loader = *GetLoaderRegistry().Find(".t3d");
  pkgtest::TEventRecorder recorder(*Package);
  TLoadedModelDef first = LoadText(loader, "ship", Package, "one/ship.t3d");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first.IsOwned());
  ASSERT_EQ(Models->Assets().Count(), 1);
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(Models->Assets().Values()[0]);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Filename(), "ship.t3d");
  EXPECT_EQ(asset->Model(), first.get());
  EXPECT_EQ(first->Asset, asset);
  EXPECT_EQ(first->Package, Package);
  EXPECT_EQ(first->Filename, "ship.t3d"); // the package keeps the file's name, not its folder
  EXPECT_EQ(first->Id, "TXTModel1");
  EXPECT_EQ(recorder.Events, (std::vector<pkgtest::TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                                   {false, TQuelmarPackageEvent::AssetAdd, asset}}));
  // The same name from another folder: the first definition, from a stream nobody reads.
  TUntouchable untouched;
  EXPECT_EQ(loader.LoadModelDefFromStream(&untouched, Package, "two/ship.t3d").get(), first.get());
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedModelDefFromStream(&untouched, Package, "three/ship.t3d", "").get(),
            first.get());
  EXPECT_EQ(Models->Assets().Count(), 1);
  EXPECT_EQ(recorder.Events.size(), 2u);
  // A reused definition takes no number.
  EXPECT_EQ(LoadText(loader, "boat", Package, "boat.t3d")->Id, "TXTModel2");
  // Without a package the caller owns the definition, and an asset in the options is not used.
  TQuelmarModelAsset loose(nullptr);
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("raft.t3d", nullptr, &loose);
  TStringStream raft("raft");
  TLoadedModelDef owned = loader.LoadModelDefFromStream(&raft, options);
  EXPECT_TRUE(owned.IsOwned());
  EXPECT_EQ(owned->Asset, nullptr);
  EXPECT_EQ(loose.Model(), nullptr);
  // The registry's entry hands a definition nobody holds to the asset the load is for.
  TStringStream again("raft");
  TLoadedModelDef held = TQuelmarLoader::LoadUndefinedModelDefFromStream(&again, options);
  EXPECT_FALSE(held.IsOwned());
  EXPECT_EQ(loose.Model(), held.get());
  EXPECT_EQ(held->Asset, &loose);
}

TEST_F(LoaderTest, AFailedLoadTakesOutTheAssetItAdded)
{
  TQuelmarLoader& loader = *GetLoaderRegistry().Find(".t3d");
  pkgtest::TEventRecorder recorder(*Package);
  EXPECT_EQ(MessageOf<Exception>([&] { LoadText(loader, "fail", Package, "bad.t3d"); }), "cannot read this text");
  EXPECT_EQ(Models->Assets().Count(), 0);
  ASSERT_EQ(recorder.Events.size(), 4u);
  TObject* added = recorder.Events[1].Item;
  EXPECT_NE(added, nullptr);
  EXPECT_EQ(recorder.Events, (std::vector<pkgtest::TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, nullptr},
                                                                   {false, TQuelmarPackageEvent::AssetAdd, added},
                                                                   {true, TQuelmarPackageEvent::AssetRemove, added},
                                                                   {false, TQuelmarPackageEvent::AssetRemove, nullptr}}));
  // An asset that was there before stays, without a definition; a later load fills it.
  TQuelmarAsset* existing = Models->AddEmptyAsset(std::string("bad.t3d"));
  EXPECT_THROW(LoadText(loader, "fail", Package, "bad.t3d"), Exception);
  EXPECT_EQ(Models->Assets().Count(), 1);
  EXPECT_EQ(dynamic_cast<TQuelmarModelAsset*>(existing)->Model(), nullptr);
  TModelDef* good = LoadText(loader, "good", Package, "bad.t3d").get();
  EXPECT_EQ(good, dynamic_cast<TQuelmarModelAsset*>(existing)->Model());
}

// An import that fails, while its file is read or because what was read cannot be stored so that
// it reads back, leaves the package as it was: no asset, and nothing its pictures wrote meanwhile.
TEST_F(LoaderTest, AnImportThatFailsLeavesThePackageAsItWas)
{
  const std::string picture = File("wood.png", pkgtest::PictureBytes(".png"));
  Package->AddAssetFromFile(File("note.txt", "kept"));
  const std::vector<std::string> before = Package->GetArchive()->GetFileNames();
  const struct {
    const char* Command;
    const char* Message;
  } cases[] = {
      {"fail", "cannot read this text"},
      {"deep", "failed to write model - meshes nested deeper than 2048 levels"},
  };
  for (const auto& c : cases) {
    const std::string path = File(std::string(c.Command) + ".t3d", "picture " + picture + "\n" + c.Command);
    TStringStream stream("picture " + picture + "\n" + c.Command);
    EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarModelAsset::StaticClass().ImportFromStream(Models, path, &stream); }),
              c.Message);
    EXPECT_EQ(Models->Assets().Count(), 0);
    EXPECT_EQ(Package->GetArchive()->GetFileNames(), before);
  }
  // The picture itself imports well enough.
  TStringStream plain("picture " + picture + "\nplain");
  TQuelmarAsset* asset = TQuelmarModelAsset::StaticClass().ImportFromStream(Models, File("plain.t3d", ""), &plain);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetSubGroup(1)->Assets().Count(), 1);
}

// A file whose reading runs out of memory (its data asking for more than there is, a container
// asked for more than it can hold) is refused naming it, and the part being read where the reader
// named it; the package stays as it was, whatever the pictures wrote meanwhile. A load without a
// package (a file the viewer shows) is refused alike.
TEST_F(LoaderTest, ALoadThatRunsOutOfMemoryIsRefusedNamingTheFile)
{
  const std::string picture = File("wood.png", pkgtest::PictureBytes(".png"));
  Package->AddAssetFromFile(File("note.txt", "kept"));
  const std::vector<std::string> before = Package->GetArchive()->GetFileNames();
  const struct {
    const char* Command;
    const char* Part;
  } cases[] = {
      {"no memory", ""},
      {"too long", ""},
      {"no memory for a table", " (its vertex table of 3 positions)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    const std::string path = File("big.t3d", "");
    TStringStream stream("picture " + picture + "\n" + c.Command);
    EXPECT_EQ(
        MessageOf<EOutOfMemory>([&] { TQuelmarModelAsset::StaticClass().ImportFromStream(Models, path, &stream); }),
        "\"" + path + "\": there is no memory to import it" + c.Part);
    EXPECT_EQ(Models->Assets().Count(), 0);
    EXPECT_EQ(Package->GetArchive()->GetFileNames(), before);
  }
  TQuelmarLoader& loader = *GetLoaderRegistry().Find(".t3d");
  EXPECT_EQ(MessageOf<EOutOfMemory>([&] { LoadText(loader, "no memory", nullptr, "loose.t3d"); }),
            "\"loose.t3d\": there is no memory to import it");
  // Another failure passes as it is.
  EXPECT_EQ(MessageOf<Exception>([&] { LoadText(loader, "fail", nullptr, "loose.t3d"); }), "cannot read this text");
}

TEST_F(LoaderTest, APackageThatLetGoOfItsArchiveImportsWithoutBeingReadAgain)
{
  Package->SetFilename(Dir.file("models.zip"));
  TQuelmarAsset* sound = Package->AddAssetFromFile(File("door.wav", "RIFF"));
  Package->Close();
  // The import finds its group as it was, and the package keeps what it held.
  TModelDef crate;
  crate.Id = "crate";
  const std::string path = Dir.file("crate.obm");
  TQuelmarOBMExporter::SaveModelDefToFile(crate, path, TQuelmarOBMFormat::BSONFormat, {});
  TQuelmarAsset* model = Package->AddAssetFromFile(path);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Group(), Package->GetGroup(0));
  EXPECT_EQ(Package->GetGroup(2)->FindAssetByFilename("door.wav"), sound);
  EXPECT_EQ(dynamic_cast<TQuelmarModelAsset*>(model)->Model()->Id, "crate");
}

namespace {

class TRecordingCache : public TVertexCache {
public:
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override
  {
    Calls.push_back("material");
    return TVertexCache::DoOnCreateDefaultMaterial(AMesh);
  }
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override
  {
    Calls.push_back(AMaterial ? "reference" : "no reference");
    return TVertexCache::DoOnCreateMaterialRef(AMesh, AMaterial);
  }
  std::vector<std::string> Calls;
};

} // namespace

TEST(LoadDefFromDataTest, TheCachesResultReplacesTheMeshBuffersThenTheHooksRun)
{
  TModelDef model;
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  TRecordingCache cache;
  TQuelmarLoader::LoadDefFromData(mesh, &cache);
  EXPECT_EQ(mesh->GetVertexSource(), nullptr);
  EXPECT_TRUE(cache.Calls.empty()); // an empty mesh gets no material
  cache.AddPositionSource(TPoint3D{0, 0, 0});
  cache.AddPositionSource(TPoint3D{1, 0, 0});
  cache.AddPositionSource(TPoint3D{0, 1, 0});
  TTriangleID triangle;
  for (int i = 0; i < 3; ++i) {
    triangle[static_cast<size_t>(i)].Position = i;
    triangle[static_cast<size_t>(i)].Normal = -1;
  }
  cache.AddTriangle(0, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
  TQuelmarLoader::LoadDefFromData(mesh, &cache);
  ASSERT_NE(mesh->GetVertexSource(), nullptr);
  EXPECT_EQ(mesh->GetVertexSource()->Length(), 3);
  EXPECT_EQ(mesh->GetIndexSource()->Length(), 3);
  EXPECT_EQ(mesh->GetVertexSource()->GetVertex(int32_t(mesh->GetIndexSource()->GetIndex(2))), TPoint3D(0, 0, 0));
  EXPECT_EQ(cache.Calls, (std::vector<std::string>{"material", "no reference"}));
  TQuelmarLoader::LoadDefFromData(nullptr, &cache);
  TQuelmarLoader::LoadDefFromData(mesh, nullptr);
  EXPECT_EQ(cache.Calls.size(), 2u);
}

// Every number the stored model writes as text must be finite, or the model would read back as
// another: the load is refused, naming the definition and the member. Vertex data keep theirs.
TEST(FiniteNumbersTest, ALoadHoldingANumberThatIsNotFiniteIsRefusedNamingWhere)
{
  RegisterVaultrixClasses();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // A mesh "m" below the model, a humanoid "rig" with joints "hips" and "arm", a skin of "m" with
  // the reference of "arm", and an animation "walk" with a track "slide".
  struct TParts {
    TMeshDef* Mesh;
    TJointDef* Arm;
    TSkinDef* Skin;
    TJointRefDef* Reference;
    TPoint3DInterpolatorDef* Track;
  };
  const auto build = [](TModelDef& AModel) {
    TParts parts{};
    parts.Mesh = AModel.AddMesh(std::make_unique<TMeshDef>(&AModel));
    parts.Mesh->Id = "m";
    THumanoidDef* humanoid = AModel.AddHumanoid(std::make_unique<THumanoidDef>(&AModel));
    humanoid->Id = "rig";
    TJointDef* hips = humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
    hips->Id = "hips";
    auto arm = std::make_unique<TJointDef>(humanoid);
    arm->Id = "arm";
    parts.Arm = hips->AddJoint(std::move(arm));
    TControllerDef* controller = AModel.AddController(std::make_unique<TControllerDef>(parts.Mesh));
    controller->Id = "c";
    parts.Skin = controller->SetSkin(std::make_unique<TSkinDef>(controller));
    parts.Skin->Id = "s";
    parts.Reference = parts.Skin->LinkJoint(parts.Arm);
    parts.Reference->Weights = {1, 0.5f};
    parts.Skin->BindPoses = {TMatrix3D::Identity()};
    TAnimationDef* animation = AModel.AddEmptyAnimation("walk");
    auto stage = std::make_unique<TAnimationStageDef>(animation);
    stage->Id = "stage";
    TAnimationStageDef* added = animation->AddStage(std::move(stage));
    auto track = std::make_unique<TPoint3DInterpolatorDef>(added);
    track->Id = "slide";
    track->AddKey(0, TPoint3D(0, 0, 0), TInterpolationType::Linear);
    parts.Track = static_cast<TPoint3DInterpolatorDef*>(added->AddInterpolator(std::move(track)));
    return parts;
  };
  const struct {
    std::function<void(TModelDef&, const TParts&)> Spoil;
    std::string Message;
  } cases[] = {
      {[](TModelDef&, const TParts&) {}, ""},
      {[](TModelDef&, const TParts& AParts) { AParts.Mesh->Transform.m42 = inf; },
       "mesh \"m\": its transform holds a number that is not finite"},
      {[](TModelDef& AModel, const TParts&) {
         auto material = std::make_unique<TMaterialDef>(&AModel);
         material->Id = "wood";
         material->Emissive.G = nan;
         AModel.AddMaterial("wood", std::move(material));
       },
       "material \"wood\": \"Emissive\" holds a number that is not finite"},
      {[](TModelDef& AModel, const TParts&) {
         TLightDef* light = AModel.AddLight(std::make_unique<TLightDef>(&AModel));
         light->Id = "sun";
         light->Direction.Y = -inf;
       },
       "light \"sun\": \"Direction\" holds a number that is not finite"},
      {[](TModelDef& AModel, const TParts&) {
         TCameraDef* camera = AModel.AddCamera(std::make_unique<TCameraDef>(&AModel));
         camera->Id = "eye";
         camera->Transform.m11 = nan;
       },
       "camera \"eye\": its transform holds a number that is not finite"},
      {[](TModelDef&, const TParts& AParts) { AParts.Arm->Transform.m43 = nan; },
       "joint \"arm\": its transform holds a number that is not finite"},
      {[](TModelDef&, const TParts& AParts) { AParts.Reference->Weights[1] = nan; },
       "joint \"arm\": \"Weights\" holds a number that is not finite"},
      {[](TModelDef&, const TParts& AParts) { AParts.Reference->UpperLimit = {inf}; },
       "joint \"arm\": \"UpperLimit\" holds a number that is not finite"},
      {[](TModelDef&, const TParts& AParts) { AParts.Skin->BindPoses[0].m44 = inf; },
       "skin \"s\": \"BindPoses\" holds a number that is not finite"},
      {[](TModelDef&, const TParts& AParts) { AParts.Track->AddKey(1, TPoint3D(0, nan, 0), TInterpolationType::Linear); },
       "animation \"walk\": track \"slide\" holds a number that is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    TBuiltLoader loader([&](TModelDef& ADef) { c.Spoil(ADef, build(ADef)); });
    TStringStream stream("");
    if (c.Message.empty())
      EXPECT_NE(loader.LoadModelDefFromStream(&stream, nullptr, "built.model").get(), nullptr);
    else
      EXPECT_EQ(MessageOf<Exception>([&] { loader.LoadModelDefFromStream(&stream, nullptr, "built.model"); }), c.Message);
  }
}
