// Asset classes, groups and the texture, model and stream kinds.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace pkgtest;

namespace {

class AssetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Package = Vaultrix->AddEmptyPackage("assets");
  }

  std::string File(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    WriteFile(path, bytes);
    return path;
  }

  TZipContent Archive() { return ReadZip(*Package->GetArchive()->Stream()); }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
  TQuelmarAssetsPackage* Package = nullptr;
};

template <class E, class F>
void ExpectError(F&& f, const std::string& message)
{
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << message;
  }
}

std::string StreamText(TQuelmarAsset* asset)
{
  TMemoryStream& s = dynamic_cast<TQuelmarStreamAsset*>(asset)->Stream();
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Class references

TEST_F(AssetTest, TwelveClassesRegisterInOrderUnderQualifiedNames)
{
  const std::vector<const TMetaClass*> registered = RegisteredClasses();
  const char* names[] = {"TQuelmarAsset",         "TQuelmarTextureAsset",   "TQuelmarModelAsset",  "TQuelmarStreamAsset",
                         "TQuelmarAudioAsset",    "TQuelmarVideoAsset",     "TQuelmarMiscAsset",   "TQuelmarDialogueAsset",
                         "TQuelmarInventoryAsset", "TQuelmarScriptAsset",   "TQuelmarPrefabAsset", "TQuelmarSkillsAsset"};
  auto first = std::find(registered.begin(), registered.end(), &TQuelmarAsset::StaticClass());
  ASSERT_NE(first, registered.end());
  ASSERT_GE(registered.end() - first, 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(first[i]->QualifiedClassName(), std::string("Quelmar.Vaultrix.") + names[i]);
    EXPECT_EQ(FindAssetClass(first[i]->QualifiedClassName()), first[i]);
  }
  EXPECT_EQ(FindAssetClass("TQuelmarTextureAsset"), nullptr); // descriptors carry the module name
  EXPECT_EQ(FindAssetClass("Quelmar.Vaultrix.TQuelmarNothing"), nullptr);
  EXPECT_TRUE(TQuelmarAudioAsset::StaticClass().InheritsFrom(TQuelmarStreamAsset::StaticClass()));
  EXPECT_TRUE(TQuelmarTextureAsset::StaticClass().InheritsFrom(TQuelmarAsset::StaticClass()));
  RegisterVaultrixClasses(); // again: nothing changes
  EXPECT_EQ(RegisteredClasses().size(), registered.size());
}

TEST_F(AssetTest, ClassTableAndExtensionLookup)
{
  const auto& table = TQuelmarAssetMetaClass::StandardClasses();
  const char* groups[] = {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(table[static_cast<size_t>(i)]->GetGroupId(), i);
    EXPECT_EQ(table[static_cast<size_t>(i)]->GetGroupDescr(), groups[i]);
  }
  struct Case {
    const char* extension;
    TQuelmarAssetClass expected;
  } cases[] = {
      {".obm", &TQuelmarModelAsset::StaticClass()},   {".skp", &TQuelmarModelAsset::StaticClass()},
      {".tga", &TQuelmarTextureAsset::StaticClass()}, {".xma", &TQuelmarAudioAsset::StaticClass()},
      {".mpeg", &TQuelmarVideoAsset::StaticClass()},  {".pdf", &TQuelmarMiscAsset::StaticClass()},
      {".dia", &TQuelmarDialogueAsset::StaticClass()}, {".iff", &TQuelmarInventoryAsset::StaticClass()},
      {".pas", &TQuelmarScriptAsset::StaticClass()},  {".prefabz", &TQuelmarPrefabAsset::StaticClass()},
      {".ssf", &TQuelmarSkillsAsset::StaticClass()},  {".PNG", nullptr}, // no lower-casing inside
      {"png", nullptr},                                {"", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TQuelmarAssetMetaClass::GetSupportedAssetClass(c.extension), c.expected) << c.extension;
  EXPECT_EQ(Package->GetGroupByExtension(".PNG"), Package->GetGroup(1)); // the package lower-cases
}

// ---------------------------------------------------------------------------------------------
// Stream assets

TEST_F(AssetTest, StreamClassImportTable)
{
  TQuelmarAssetsGroup* audio = Package->GetGroup("AUDIO");
  struct Case {
    TQuelmarAssetClass assetClass;
    std::string name, message;
  } cases[] = {
      {&TQuelmarAudioAsset::StaticClass(), "README", "Vaultrix.AudioAsset exception - invalid file extension"},
      {&TQuelmarAudioAsset::StaticClass(), "song.", "Vaultrix.AudioAsset exception - invalid file extension"},
      {&TQuelmarVideoAsset::StaticClass(), "notes.txt", "Vaultrix.AudioAsset - unsupported file format \".txt\""},
      {&TQuelmarSkillsAsset::StaticClass(), "tree.SSF.bak", "Vaultrix.AudioAsset - unsupported file format \".bak\""},
  };
  for (const Case& c : cases) {
    const std::string path = File(c.name, "data");
    ExpectError<EQuelmarAssetsException>([&] { c.assetClass->ImportFromFile(audio, path); }, c.message);
  }
  TStringStream data("x");
  ExpectError<EQuelmarAssetsException>([&] { audio->GetAssetFromStream("", &data); }, "Vaultrix.AudioAsset - filename empty");
  // Nothing was copied or written by the failures: the package never made its archive.
  EXPECT_FALSE(Package->HasArchive());
  EXPECT_EQ(audio->Assets().Count(), 0);
  EXPECT_EQ(TQuelmarAudioAsset::StaticClass().ImportFromStream(audio, "a.wav", nullptr), nullptr);
  EXPECT_EQ(TQuelmarAudioAsset::StaticClass().ImportFromStream(nullptr, "a.wav", &data), nullptr);

  TQuelmarAsset* song = TQuelmarAudioAsset::StaticClass().ImportFromFile(audio, File("SONG.WAV", "RIFF"));
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->Filename(), "SONG.WAV");
  EXPECT_EQ(song->Extension(), ".wav");
  EXPECT_TRUE(song->Cached());
  EXPECT_EQ(audio->GetAssetFromId(song->Id()), song);
  EXPECT_EQ(StreamText(song), "RIFF");
  TQuelmarAudioAsset same(nullptr);
  same.SetFilename("SONG.WAV");
  EXPECT_EQ(song->GetSize() - same.GetSize(), 4); // the bytes held count
  EXPECT_EQ(Archive()["AUDIO/" + GUIDToString(song->Id()) + "/SONG.WAV"], "RIFF");
}

TEST_F(AssetTest, StreamFromTheCallerGoesInFromItsPosition)
{
  TQuelmarAssetsGroup* misc = Package->GetGroup("MISC");
  TStringStream source("0123456789");
  TQuelmarAsset* asset = misc->GetAssetFromStream("digits.txt", &source);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(StreamText(asset), "0123456789");
  EXPECT_EQ(misc->GetAssetFromStream("digits.txt", nullptr), asset); // known name: nothing read
}

// ---------------------------------------------------------------------------------------------
// Groups

TEST_F(AssetTest, AddAssetChecksClassAndGuid)
{
  TQuelmarAssetsGroup* audio = Package->GetGroup("AUDIO");
  EXPECT_FALSE(audio->AddAsset(nullptr));
  ExpectError<EQuelmarAssetsException>([&] { audio->AddAsset(std::make_unique<TQuelmarMiscAsset>(audio)); },
                                       "failed to add existing asset - invalid group class Quelmar.Vaultrix.TQuelmarAudioAsset "
                                       "<> Quelmar.Vaultrix.TQuelmarMiscAsset");
  auto first = std::make_unique<TQuelmarAudioAsset>(audio);
  first->SetFilename("one.wav");
  const TGUID id = first->Id();
  TEventRecorder recorder(*Package);
  ASSERT_TRUE(audio->AddAsset(std::move(first)));
  TQuelmarAsset* held = audio->GetAssetFromId(id);
  EXPECT_EQ(recorder.Events, (std::vector<TEventRecord>{{true, TQuelmarPackageEvent::AssetAdd, held},
                                                        {false, TQuelmarPackageEvent::AssetAdd, held}}));
  auto second = std::make_unique<TQuelmarAudioAsset>(audio);
  second->SetId(id);
  second->SetFilename("two.wav");
  TLogCapture log;
  EXPECT_FALSE(audio->AddAsset(std::move(second)));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"asset \"two.wav\" already exists in group \"AUDIO\" - could be an asset "
                                                  "loaded implicitly by another asset (maybe a texture autoloaded by a model)"});
  EXPECT_EQ(audio->GetAssetFromId(id), held);
  EXPECT_EQ(held->Filename(), "one.wav");
}

TEST_F(AssetTest, EmptyAssetsAndGroupsWithoutClass)
{
  TQuelmarAssetsGroup* misc = Package->GetGroup("MISC");
  TQuelmarAsset* named = misc->AddEmptyAsset(std::string("/some/where/readme.txt"));
  EXPECT_EQ(named->Filename(), "readme.txt");
  const TGUID id = TGUID::NewGuid();
  TQuelmarAsset* byId = misc->AddEmptyAsset(id);
  EXPECT_EQ(byId->Id(), id);
  EXPECT_EQ(byId->Filename(), "");
  EXPECT_FALSE(Package->HasArchive()); // nothing written

  auto* classless = Package->Groups()->Add<TQuelmarAssetsGroup>();
  classless->SetDisplayName("EXTRA");
  EXPECT_EQ(classless->AddEmptyAsset(std::string("x.txt")), nullptr);
  EXPECT_EQ(classless->GetAssetFromFile("x.txt"), nullptr);
  EXPECT_EQ(classless->GetAssetClassName(), "TQuelmarAsset"); // index 10: nothing stored
  EXPECT_EQ(classless->AssetClass(), nullptr);
  classless->SetDisplayName("TEXTURE"); // now the package finds the name at index 1
  EXPECT_EQ(classless->GetAssetClassName(), "TQuelmarTextureAsset");
  EXPECT_EQ(classless->AssetClass(), &TQuelmarTextureAsset::StaticClass());

  classless->SetAssetClassName("TQuelmarSkillsAsset");
  EXPECT_EQ(classless->AssetClass(), &TQuelmarSkillsAsset::StaticClass());
  classless->SetAssetClassName("TNoSuchClass");
  EXPECT_EQ(classless->AssetClass(), &TQuelmarAsset::StaticClass());
}

TEST_F(AssetTest, AssigningAGroupCopiesNameOwnerAndClassButNoAssets)
{
  TQuelmarAssetsGroup* audio = Package->GetGroup("AUDIO");
  TQuelmarAssetsGroup* misc = Package->GetGroup("MISC");
  misc->AddEmptyAsset(std::string("a.txt"));
  audio->AddEmptyAsset(std::string("b.wav"));
  TEventRecorder recorder(*Package);
  misc->Assign(audio);
  EXPECT_EQ(misc->GetDisplayName(), "AUDIO");
  EXPECT_EQ(misc->AssetClass(), &TQuelmarAudioAsset::StaticClass());
  EXPECT_EQ(misc->OwnerAsset(), nullptr);
  EXPECT_EQ(misc->Assets().Count(), 0);
  EXPECT_EQ(audio->Assets().Count(), 1);
  ASSERT_GE(recorder.Events.size(), 2u);
  EXPECT_EQ(recorder.Events.front(), (TEventRecord{true, TQuelmarPackageEvent::GroupAssign, misc}));
  EXPECT_EQ(recorder.Events.back(), (TEventRecord{false, TQuelmarPackageEvent::GroupAssign, misc}));
  EXPECT_THROW(misc->Assign(Package), EConvertError);
}

TEST_F(AssetTest, GroupCollectionOwnersOtherThanPackageOrAssetAreRefused)
{
  TQuelmarAssetsGroupCollection none(nullptr);
  ExpectError<Exception>([&] { none.GetPackage(); },
                         "Unexpected group collection owner. Only package or asset allowed, but not assigned");
  TQuelmarAssetsGroupCollection wrong(Vaultrix.get());
  ExpectError<Exception>([&] { wrong.GetPackage(); },
                         "Unexpected group collection owner. Only package or asset allowed, but TQuelmarVaultrix found");
  TQuelmarModelAsset loose(nullptr);
  ExpectError<Exception>([&] { loose.SubGroups()->GetPackage(); },
                         "Unexpected group collection owner. Asset owner set, but group not assigned");
  loose.RemoveSubGroup("AUDIO"); // silent, so a free-standing asset can do it
  EXPECT_EQ(loose.SubGroups()->Count(), 9);
}

// ---------------------------------------------------------------------------------------------
// Model assets

TEST_F(AssetTest, ModelAssetsHaveTheTenSubGroupsAndRouteSubAssets)
{
  auto* model = dynamic_cast<TQuelmarModelAsset*>(Package->GetGroup(0)->AddEmptyAsset(std::string("house.fbx")));
  ASSERT_NE(model, nullptr);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(model->GetSubGroup(i)->AssetClass(), TQuelmarAssetMetaClass::StandardClasses()[static_cast<size_t>(i)]);
    EXPECT_EQ(model->GetSubGroup(i)->OwnerAsset(), model);
  }
  EXPECT_EQ(model->GetSubGroupIndex("TEXTURE"), 1);
  EXPECT_EQ(model->GetSubGroup(1)->GetArchivePath(), "MODEL/" + GUIDToString(model->Id()) + "/TEXTURE");
  const std::string xyz = File("x.xyz", "?");
  ExpectError<EQuelmarAssetsException>([&] { model->AddSubAssetFromFile(xyz); },
                                       "no valid asset subgroup for this media type found: " + xyz + " [\".xyz\"]");
  ExpectError<EQuelmarAssetsException>([&] { model->GetSubAssetFromFile(42, "x.wav"); },
                                       "invalid group name \"42\" for asset \"x.wav\"");
  model->RemoveSubGroup("AUDIO");
  EXPECT_EQ(model->SubGroups()->Count(), 9);
  TQuelmarAsset* sound = model->AddSubAssetFromFile(File("door.WAV", "RIFF"));
  EXPECT_EQ(model->GetSubGroupIndex("AUDIO"), 9); // added again, at the end
  EXPECT_EQ(model->FindSubAsset("door.WAV"), sound);
  EXPECT_TRUE(model->SubAssetExists("door.WAV"));
  // Model files go to the loader of their extension; none is registered for ".obj" here.
  const std::string obj = File("m.obj", "v 0 0 0");
  ExpectError<EQuelmarLoaderException>(
      [&] { TQuelmarModelAsset::StaticClass().ImportFromFile(Package->GetGroup(0), obj); },
      "model format not supported: " + obj + " - check if unit is included \"Quelmar.obj.Loader");
  EXPECT_EQ(Package->GetGroup(0)->Assets().Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Texture assets

TEST_F(AssetTest, JpegIsStoredAsPngAndItsFreshDescriptorHasNoExtension)
{
  const std::string source = File("pics/wood.jpg", PictureBytes(".jpg"));
  auto* texture = dynamic_cast<TQuelmarTextureAsset*>(Package->AddAssetFromFile(source));
  ASSERT_NE(texture, nullptr);
  const std::string base = "TEXTURE/" + GUIDToString(texture->Id());
  TZipContent zip = Archive();
  ASSERT_TRUE(zip.Has(base + "/wood.jpg"));
  EXPECT_TRUE(IsPng(zip[base + "/wood.jpg"]));
  const std::string descriptor = zip[base + "/asset.json"];
  EXPECT_NE(descriptor.find("\"Extension\":\"\""), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find("\"OriginalFilename\":\"" + TNetEncoding::URL.Encode(source) + "\""), std::string::npos);
  EXPECT_EQ(texture->Extension(), ".jpg"); // filled by the decode, after the descriptor went out
  EXPECT_EQ(texture->OriginalFilename(), source);
  // A later save leaves the stored texture alone, descriptor included.
  TBytesStream image;
  Package->SaveToStream(image);
  zip = ReadZip(image);
  EXPECT_EQ(zip[base + "/asset.json"], descriptor);
  TBitmap decoded;
  decoded.LoadFromBytes(zip[base + "/wood.jpg"].data(), zip[base + "/wood.jpg"].size());
  EXPECT_EQ(decoded.Width(), 16);
  EXPECT_EQ(decoded.Height(), 16);
}

TEST_F(AssetTest, MissingTextureSourceIsRefusedAndALooseOneLogsTwice)
{
  // A texture of a package is its picture: a path that leads to no file makes no asset, and none is
  // stored with nothing to show.
  const std::string gone = Dir.file("gone/never-there.png");
  ExpectError<EFOpenError>([&] { Package->AddAssetFromFile(gone); },
                           "Cannot open file \"" + gone + "\". No such file or directory");
  EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 0);
  TBytesStream image;
  Package->SaveToStream(image);
  const TZipContent zip = ReadZip(image);
  EXPECT_EQ(std::count_if(zip.Names.begin(), zip.Names.end(), [](const std::string& n) { return n.rfind("TEXTURE/{", 0) == 0; }), 0);
  // A texture outside a package whose source is gone when its picture is read logs that twice (the
  // path, then the bare name in the working folder) and answers none.
  TLogCapture log;
  TQuelmarTextureAsset loose(nullptr);
  loose.ImportFromStream(gone, nullptr);
  EXPECT_EQ(loose.GetBitmap(), nullptr);
  const std::string line = "failed to load texture " + gone + " (\"never-there.png\") [" + GUIDToString(loose.Id()) + "]";
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{line, line}));
}

TEST_F(AssetTest, PackagedTextureWithoutDataNeverReadsTheUsersFiles)
{
  // A package made elsewhere names a picture of this disk, full path and bare name (found in the
  // current folder), and carries no data entry: loading, showing and saving it reads neither.
  const std::string secret = File("private/holiday.png", PictureBytes(".png"));
  const std::string G = "{11111111-2222-3333-4444-555555555555}";
  TBytesStream image;
  MakeZip(image, {{"TEXTURE/group.json", R"({"Id":1,"Descr":"TEXTURE","AssetClass":"Quelmar.Vaultrix.TQuelmarTextureAsset"})"},
                  {"TEXTURE/" + G + "/asset.json",
                   "{\"Type\":\"Quelmar.Vaultrix.TQuelmarTextureAsset\",\"Id\":\"" + G +
                       "\",\"Filename\":\"holiday.png\",\"Extension\":\".png\",\"OriginalFilename\":\"" +
                       TNetEncoding::URL.Encode(secret) + "\"}"}});
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.file("private"));
  struct TRestore {
    std::filesystem::path Folder;
    ~TRestore() { std::filesystem::current_path(Folder); }
  } restore{before};

  Package->LoadFromStream(image);
  auto* texture = dynamic_cast<TQuelmarTextureAsset*>(Package->GetAssetFromId(1, StringToGUID(G)));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->OriginalFilename(), secret);
  TLogCapture log;
  EXPECT_EQ(texture->GetBitmap(), nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture " + secret + " (\"holiday.png\") [" + G + "]"});
  TBytesStream saved;
  Package->SaveToStream(saved);
  const TZipContent zip = ReadZip(saved);
  EXPECT_TRUE(zip.Has("TEXTURE/" + G + "/asset.json"));
  EXPECT_FALSE(zip.Has("TEXTURE/" + G + "/holiday.png"));

  // A texture adopted from a bitmap cache names a file too, and reads it no more than a packaged one.
  TQuelmarTextureAsset adopted(nullptr);
  adopted.ImportFromCachedBitmap(secret, std::make_unique<TBitmap>());
  EXPECT_EQ(adopted.GetBitmap(), nullptr);
  // The same file imported in this run is read, as the user asked (into another package: in this
  // one the name would find the packaged texture).
  auto* imported = dynamic_cast<TQuelmarTextureAsset*>(Vaultrix->AddEmptyPackage("mine")->AddAssetFromFile(secret));
  ASSERT_NE(imported, nullptr);
  ASSERT_NE(imported->GetBitmap(), nullptr);
  EXPECT_EQ(imported->GetBitmap()->Width(), 16);
}

TEST_F(AssetTest, TextureSourceNamedInAnotherCaseIsFound)
{
  // Descriptors written on other systems may spell the name in another case.
  File("pics/wood.png", PictureBytes(".png"));
  auto* texture = dynamic_cast<TQuelmarTextureAsset*>(Package->AddAssetFromFile(Dir.file("pics/Wood.PNG")));
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetBitmap(), nullptr);
  EXPECT_EQ(texture->GetBitmap()->Width(), 16);
  EXPECT_EQ(texture->Extension(), ".png");
}

TEST_F(AssetTest, TextureSourceThatIsNoRegularFileIsNeverOpened)
{
  // A pipe would block the import for ever: what is no regular file is refused as what it is.
  const std::string pipe = Dir.file("pipe.png");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ExpectError<EFOpenError>([&] { Package->AddAssetFromFile(pipe); },
                           "Cannot open file \"" + pipe + "\". Not a regular file (a named pipe)");
  EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 0);
  // Nor is a source that is none when the picture is decoded.
  TLogCapture log;
  for (const std::string& source : {pipe, std::string("/dev/zero")}) {
    TQuelmarTextureAsset loose(nullptr);
    loose.ImportFromStream(source, nullptr);
    loose.SetExtension(".png");
    EXPECT_EQ(loose.GetBitmap(), nullptr) << source;
  }
  EXPECT_GE(log.Lines().size(), 4u);
}

TEST_F(AssetTest, TextureFormatsAndNames)
{
  // DDS and TGA files go to the image formats (TextureDdsTgaTest.cpp); bytes they cannot read fail
  // the import with the imaging layer's error.
  const std::string dds = File("WOOD.DDS", "DDS |");
  EXPECT_THROW(Package->AddAssetFromFile(dds), EImagingError);
  EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 0);

  TQuelmarTextureAsset loose(nullptr);
  ExpectError<EQuelmarAssetsException>([&] { loose.ImportFromStream("", nullptr); }, "Vaultrix.TextureAsset - filename empty");
  loose.ImportFromStream("/pics/Stone.PNG", nullptr);
  EXPECT_EQ(loose.Extension(), ".PNG"); // as written, without a group
  TQuelmarTextureAsset noExtension(nullptr);
  noExtension.SetFilename("README");
  ExpectError<EQuelmarAssetsException>([&] { noExtension.GetBitmap(); },
                                       "Vaultrix.TextureAsset exception - invalid file extension");

  TQuelmarTextureAsset adopted(nullptr);
  ExpectError<EQuelmarAssetsException>([&] { adopted.ImportFromCachedBitmap("", nullptr); },
                                       "Vaultrix.TextureAsset - filename empty");
  auto bitmap = std::make_unique<TBitmap>(3, 2);
  TBitmap* raw = bitmap.get();
  adopted.ImportFromCachedBitmap("cache/leaf.Png", std::move(bitmap));
  EXPECT_TRUE(adopted.IsStandalone());
  EXPECT_EQ(adopted.Filename(), "leaf.Png");
  EXPECT_EQ(adopted.Extension(), ".Png");
  EXPECT_EQ(adopted.GetBitmap(), raw);
}
