// Materials, texture slots and who owns their texture assets, and the bitmap cache that hands
// decoded textures from one model definition to the next.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Filer.h"
#include "platform/Log.h"
#include "platform/Streams.h"

using namespace deftest;

namespace {

// A texture asset that counts the living ones, to see who frees them.
struct TCountedTexture : TQuelmarTextureAsset {
  static inline int Live = 0;
  explicit TCountedTexture(TQuelmarAssetsGroup* AGroup) : TQuelmarTextureAsset(AGroup) { ++Live; }
  ~TCountedTexture() override { --Live; }
};

std::unique_ptr<TQuelmarTextureAsset> CachedTexture(const std::string& AName, int AWidth, TAlphaColor AColor)
{
  auto bitmap = std::make_unique<TBitmap>(AWidth, 2);
  bitmap->Clear(AColor);
  auto asset = std::make_unique<TCountedTexture>(nullptr);
  asset->ImportFromCachedBitmap(AName, std::move(bitmap));
  return asset;
}

// A path as JSON string text.
std::string EscapeBackslashes(const std::string& AText)
{
  std::string text;
  for (const char c : AText)
    text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return text;
}

} // namespace

TEST(MaterialDefTest, NewMaterialWritesItsDefaults)
{
  TModelDef model;
  model.Id = "m";
  TMaterialDef material(&model, "steel");
  EXPECT_EQ(TextOf(material),
            R"({"Type":"Quelmar.DefTypes.TMaterialDef","Id":"steel","Model":"m","Kind":0,"UseOpacity":false,"Opacity":1,)"
            R"("Diffuse":"0.7500 0.7500 0.7500 1.0000","Ambient":"0.5000 0.5000 0.5000 1.0000",)"
            R"("Emissive":"0.0000 0.0000 0.0000 1.0000","Specular":"0.1500 0.1500 0.1500 1.0000","SpecPow":0.5,)"
            R"("UseClipping":false,"Clipping":"0.0000 0.0000 0.0000 0.0000"})");
  EXPECT_EQ(Member(TMaterialDef(), "Model"), R"("")");
}

TEST(MaterialDefTest, AReadersRequestForVertexColoursIsKeptByEveryKind)
{
  TModelDef model;
  TMaterialDef material(&model, "painted");
  material.Kind = TMaterialDefKind::mkPhong;
  material.UseVertexColor = true;
  EXPECT_EQ(Member(material, "UseVertexColor"), "true");
  TMaterialDef read;
  read.FromJSON(nullptr, Parse(TextOf(material)));
  EXPECT_TRUE(read.UseVertexColor);
  // Written only when set, so that the files of materials without it stay as they were.
  material.UseVertexColor = false;
  EXPECT_EQ(TextOf(material).find("UseVertexColor"), std::string::npos);
}

TEST(MaterialDefTest, KindSelectsWhichFlagsAreReadAndClippingFollowsItsAlpha)
{
  struct Case {
    const char* Json;
    bool UseLighting;
    bool UseClipping;
  };
  const Case cases[] = {
      {R"({"Kind":9})", false, false},                              // a custom material reads missing flags as false
      {R"({"Kind":0})", true, false},                               // other kinds keep their defaults
      {R"({"Kind":9,"UseLighting":true})", true, false},
      {R"({"Clipping":"0 0 0 0.5"})", true, true},                  // no "UseClipping": the alpha decides
      {R"({"Clipping":"0 0 0 0.5","UseClipping":false})", true, false},
  };
  for (const Case& c : cases) {
    TMaterialDef material;
    material.FromJSON(nullptr, Parse(c.Json));
    EXPECT_EQ(material.UseLighting, c.UseLighting) << c.Json;
    EXPECT_EQ(material.UseClipping, c.UseClipping) << c.Json;
  }
}

TEST(MaterialDefTest, SubMaterialsAreOwnedByTheirLayerListAndFoundThroughTheModel)
{
  TModelDef model;
  TMaterialDef* layered = model.AddMaterial("stack", std::make_unique<TMaterialDef>(&model, "stack"));
  layered->FromJSON(&model, Parse(R"({"Id":"stack","Kind":7,"Materials":[{"Id":"top","Kind":1},{"Id":""}]})"));
  ASSERT_NE(layered->Materials(), nullptr);
  ASSERT_EQ(layered->Materials()->size(), 2u);
  TMaterialDef* top = model.FindMaterialById("top");
  EXPECT_EQ(top, (*layered->Materials())[0].get());
  EXPECT_EQ(top->LayeredMaterial(), layered);
  // Only the top-level material is written at the model level; the layers travel inside it.
  TJSONDocument doc;
  EXPECT_EQ(model.ToJSON(doc.GetAllocator())["Materials"].Size(), 1u);

  layered->ClearLayeredMaterials(); // frees them once, and they leave the lookups
  EXPECT_EQ(layered->Materials(), nullptr);
  EXPECT_EQ(model.FindMaterialById("top"), nullptr);
  EXPECT_EQ(model.Materials().Count(), 1);

  TMaterialDef plain(&model, "plain");
  ExpectError<Exception>([&] { plain.AddLayeredMaterial(std::make_unique<TMaterialDef>(&model, "x")); },
                         "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
                         "\"TMaterialDefKind.Layered\"");
  EXPECT_EQ(model.FindMaterialById("x"), nullptr);
}

TEST(TextureDefTest, SlotMembersWithFlipsAndWrapModes)
{
  TTextureDef slot(nullptr);
  EXPECT_EQ(slot.Flipping, TTextureFlippings{TTextureFlipping::Vertical});
  EXPECT_EQ(slot.WrapS, TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(TextOf(slot), R"({"Type":"Quelmar.DefTypes.TTextureDef","Id":"","Channel":0,"Flipping":"Vertical",)"
                          R"("WrapS":"repeat","WrapT":"repeat","Asset":null})");
  slot.FromJSON(nullptr, Parse(R"({"Channel":4,"WrapS":"REPEAT ","WrapT":"wrap"})"));
  EXPECT_TRUE(slot.Flipping.IsEmpty()); // missing reads as none, not as the constructor's flip
  EXPECT_EQ(slot.Channel, TColorChannelDef::Normal);
  EXPECT_EQ(slot.WrapS, TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(slot.WrapT, TQuelmarTextureWrap::ClampToEdge);
  slot.FromJSON(nullptr, Parse(R"({"WrapS":"","WrapT":" Mirrored_Repeat "})"));
  EXPECT_EQ(slot.WrapS, TQuelmarTextureWrap::Repeated); // empty text keeps the mode
  EXPECT_EQ(slot.WrapT, TQuelmarTextureWrap::MirroredRepeat);
  for (auto wrap : {TQuelmarTextureWrap::Clamp, TQuelmarTextureWrap::ClampToEdge, TQuelmarTextureWrap::ClampToBorder,
                    TQuelmarTextureWrap::Repeated, TQuelmarTextureWrap::MirroredRepeat})
    EXPECT_EQ(StringToTextureWrap(TextureWrapToString(wrap)), wrap);
  EXPECT_EQ(TextureWrapToString(TQuelmarTextureWrap(9)), "clamp");

  ExpectError<Exception>([&] { slot.GetAssetsPackage(); },
                         "failed to get package - material of TTextureDef not assigned");
  ExpectError<Exception>([&] { slot.FromJSON(nullptr, Parse(R"({"Asset":{"Type":"TQuelmarTextureAsset"}})")); },
                         "failed to get package - material of TTextureDef not assigned");
}

TEST(TextureDefTest, OutsideAPackageSlotsNamingOnePictureShareOneAsset)
{
  RegisterVaultrixClasses();
  TCountedTexture::Live = 0;
  qvtest::TempDir dir;
  pkgtest::WriteFile(dir.file("wood.png"), "picture");
  {
    TModelDef model;
    model.Filename = dir.file("house.obm");
    TMaterialDef* material = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"));
    material->FromJSON(&model, Parse(R"({"Id":"m","Textures":[
      {"Asset":{"Type":"Quelmar.Vaultrix.TQuelmarTextureAsset","Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"wood.png"}},
      {"Channel":3,"Asset":{"Type":"TQuelmarTextureAsset","Id":"{1A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"wood.png"}}]})"));
    const auto& textures = *material->Textures();
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_TRUE(textures[0]->IsAssetOwner());
    EXPECT_FALSE(textures[1]->IsAssetOwner());
    EXPECT_EQ(textures[0]->AssetRef(), textures[1]->AssetRef());
    EXPECT_EQ(model.TextureAssets().size(), 1u);
    TQuelmarTextureAsset* asset = textures[0]->AssetRef();
    EXPECT_TRUE(asset->IsStandalone());
    EXPECT_EQ(asset->Group(), nullptr);
    EXPECT_EQ(asset->OriginalFilename(), dir.file("wood.png")); // beside the model file
  }
  EXPECT_EQ(TCountedTexture::Live, 0);
}

TEST(TextureDefTest, TextureNamesResolveBesideTheModelFileOnly)
{
  // A model file names its textures relative to itself. Whatever else a name says (an absolute
  // path, a drive, a climb out of the folder) finds at most the file of that name beside the
  // model; a picture in the working folder or elsewhere on the disk is never taken.
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  std::filesystem::create_directories(dir.path() / "model" / "maps");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  for (const char* name : {"model/wood.png", "model/maps/Stone.PNG", "elsewhere/wood.png", "elsewhere/decoy.png"})
    pkgtest::WriteFile(dir.file(name), pkgtest::PictureBytes(".png"));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "elsewhere");
  struct TRestore {
    std::filesystem::path Folder;
    ~TRestore() { std::filesystem::current_path(Folder); }
  } restore{before};

  const std::string model = dir.file("model/");
  const struct {
    std::string Name, Found; // empty Found: nothing imported
  } cases[] = {
      {"wood.png", model + "wood.png"},
      {"maps\\stone.png", model + "maps/Stone.PNG"},
      {dir.file("elsewhere/wood.png"), model + "wood.png"},
      {"C:\\textures\\wood.png", model + "wood.png"},
      {"../elsewhere/wood.png", model + "wood.png"},
      {"decoy.png", ""},
      {dir.file("elsewhere/decoy.png"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool inPackage : {false, true}) {
      auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = inPackage ? vaultrix->AddEmptyPackage("p") : nullptr;
      TModelDef def(nullptr, package);
      def.Filename = model + "house.obm";
      TMaterialDef* material = def.AddMaterial("m", std::make_unique<TMaterialDef>(&def, "m"));
      TLogCapture log;
      material->FromJSON(&def, Parse(R"({"Id":"m","Textures":[{"Asset":{"Type":"TQuelmarTextureAsset",)"
                                     R"("Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":")" +
                                     EscapeBackslashes(c.Name) + R"("}}]})"));
      const TQuelmarTextureAsset* asset = (*material->Textures())[0]->AssetRef();
      // A package holds no texture without its picture: the slot is left without an asset.
      if (inPackage && c.Found.empty()) {
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"texture \"" + c.Name + "\" not found beside the model"}));
        EXPECT_EQ(asset, nullptr);
        EXPECT_EQ(package->GetGroup(1)->Assets().Count(), 0);
        continue;
      }
      ASSERT_NE(asset, nullptr);
      EXPECT_EQ(asset->OriginalFilename(), c.Found) << "in a package: " << inPackage;
    }
  }
}

TEST(TextureDefTest, GroupLessAssetsAreFreedOnceByTheModelAndGroupAssetsStayTheirGroups)
{
  RegisterVaultrixClasses();
  TCountedTexture::Live = 0;
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("p");
  TQuelmarAsset* grouped = package->GetGroup(1)->AddEmptyAsset("stone.png");
  {
    TModelDef model(nullptr, package);
    TMaterialDef* material = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"));
    TTextureDef* own = material->AddTexture(TColorChannelDef::Diffuse, CachedTexture("moss.png", 2, 0));
    TTextureDef* shared = material->AddTexture(TColorChannelDef::Normal, dynamic_cast<TQuelmarTextureAsset*>(grouped));
    EXPECT_TRUE(own->IsAssetOwner());
    EXPECT_TRUE(own->AssetRef()->IsStandalone());
    EXPECT_FALSE(shared->IsAssetOwner());
    EXPECT_FALSE(grouped->IsStandalone());
    EXPECT_EQ(model.TextureAssets().size(), 2u);
    EXPECT_EQ(TCountedTexture::Live, 1);
  }
  EXPECT_EQ(TCountedTexture::Live, 0); // the model freed the group-less asset
  // The group's asset is untouched and still its group's (the package frees it, once).
  EXPECT_EQ(package->GetGroup(1)->GetAssetFromId(grouped->Id()), grouped);
  EXPECT_EQ(grouped->Filename(), "stone.png");

  // Without a model the slot keeps what it brought along.
  {
    TMaterialDef loose;
    loose.AddTexture(TColorChannelDef::Diffuse, std::make_unique<TCountedTexture>(nullptr));
    EXPECT_EQ(TCountedTexture::Live, 1);
  }
  EXPECT_EQ(TCountedTexture::Live, 0);
}

TEST(TextureDefTest, SharedBitmapIsFlippedOnceAndCopiesAreTheCallers)
{
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  pkgtest::WriteFile(dir.file("quads.png"), pkgtest::PictureBytes(".png", 4));
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("p");
  auto* asset = dynamic_cast<TQuelmarTextureAsset*>(package->GetAssetFromFile(1, dir.file("quads.png")));
  TModelDef model(nullptr, package);
  TTextureDef* slot = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"))
                          ->AddTexture(TColorChannelDef::Diffuse, asset);
  const TAlphaColor topLeft = asset->GetBitmap()->Pixel(0, 0);
  const TAlphaColor bottomLeft = asset->GetBitmap()->Pixel(0, 3);
  ASSERT_NE(topLeft, bottomLeft);

  TAssetBitmapInstance shared = slot->GetAssetBitmapInstance(false);
  EXPECT_EQ(shared.Bitmap, asset->GetBitmap());
  EXPECT_EQ(shared.Owned, nullptr);
  EXPECT_EQ(shared.Bitmap->Pixel(0, 0), bottomLeft);
  slot->GetAssetBitmapInstance(false);
  EXPECT_EQ(shared.Bitmap->Pixel(0, 0), bottomLeft); // flipped once, not twice
  slot->Flipping = {};
  slot->GetAssetBitmapInstance(false);
  EXPECT_EQ(shared.Bitmap->Pixel(0, 0), topLeft); // the difference is undone

  slot->Flipping = {TTextureFlipping::Vertical};
  TAssetBitmapInstance copy = slot->GetAssetBitmapInstance(true);
  ASSERT_NE(copy.Owned, nullptr);
  EXPECT_EQ(copy.Bitmap->Pixel(0, 0), bottomLeft);
  EXPECT_EQ(asset->GetBitmap()->Pixel(0, 0), topLeft); // the asset's own bitmap is left alone
}

TEST(BitmapCacheTest, OwningAndReferencingEntries)
{
  TQuelmarBitmapCache cache;
  TQuelmarBitmapCacheEntry* owning = cache.Add();
  EXPECT_FALSE(owning->IsOnlyRef());
  TBitmap picture(3, 2);
  picture.Clear(0xFF00FF00u);
  owning->SetBitmap(&picture);
  EXPECT_NE(owning->Bitmap(), &picture); // a copy
  EXPECT_EQ(owning->Bitmap()->Pixel(2, 1), 0xFF00FF00u);

  TBitmap foreign(1, 1);
  foreign.Clear(0xFF0000FFu);
  TQuelmarBitmapCacheEntry* referencing = cache.Add();
  referencing->SetBitmapReference("C:\\b\\tex.png", &foreign);
  EXPECT_TRUE(referencing->IsOnlyRef());
  referencing->SetBitmap(&picture); // writing a referencing entry changes nothing
  EXPECT_EQ(referencing->Bitmap(), &foreign);
  EXPECT_EQ(foreign.Width(), 1);
  owning->Assign(referencing);      // the content, not the name
  EXPECT_EQ(owning->Bitmap()->Pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(owning->Filename(), "");
  EXPECT_THROW(owning->Assign(&cache), EConvertError);
  EXPECT_THROW(cache.Assign(owning), EConvertError);
  cache.Clear();                    // the referenced bitmap outlives its entry
  EXPECT_EQ(foreign.Pixel(0, 0), 0xFF0000FFu);
}

TEST(BitmapCacheTest, FindBitmapTriesTheWholeNameThenTheFileNamePart)
{
  TQuelmarBitmapCache cache;
  cache.Add()->SetFilename("D:\\a\\TEX.png");
  TQuelmarBitmapCacheEntry* byName = cache.Add();
  byName->SetFilename("D:\\a\\tex.png");
  TQuelmarBitmapCacheEntry* exact = cache.Add();
  exact->SetFilename("C:\\b\\tex.png");
  EXPECT_EQ(cache.FindBitmap("C:\\b\\tex.png"), exact);
  EXPECT_EQ(cache.FindBitmap("E:/c/tex.png"), byName);
  EXPECT_EQ(cache.FindBitmap("tex.PNG"), nullptr);
}

namespace {

// An entry owning a copy of a blank picture of that size, named by the file.
TQuelmarBitmapCacheEntry* AddPicture(TQuelmarBitmapCache& ACache, const std::string& AFilename, int ASize)
{
  TQuelmarBitmapCacheEntry* entry = ACache.Add();
  entry->SetFilename(AFilename);
  TBitmap picture(ASize, ASize);
  entry->SetBitmap(&picture);
  return entry;
}

} // namespace

TEST(BitmapCacheTest, CacheCarriesDecodedTexturesFromOneModelToTheNext)
{
  TCountedTexture::Live = 0;
  TQuelmarBitmapCache cache;
  {
    TModelDef first;
    first.AdoptTextureAsset(CachedTexture("C:\\tex\\wood.png", 5, 0xFF112233u));
    first.RequestBitmapCache(&cache);
    ASSERT_EQ(cache.Count(), 1);
    EXPECT_TRUE(cache.Items(0)->IsOnlyRef());
    EXPECT_EQ(cache.Items(0)->Filename(), "C:\\tex\\wood.png");

    // The entries refer to the first model's bitmaps: the next model gets copies.
    TModelDef second;
    second.ApplyBitmapCache(&cache);
    ASSERT_EQ(second.TextureAssets().size(), 1u);
    EXPECT_NE(second.TextureAssets()[0]->GetBitmap(), cache.Items(0)->Bitmap());
    EXPECT_EQ(second.TextureAssets()[0]->GetBitmap()->Width(), 5);
  }
  EXPECT_EQ(TCountedTexture::Live, 0);

  // A cache read back from storage owns its bitmaps and hands them over.
  TQuelmarBitmapCache stored;
  TQuelmarBitmapCacheEntry* entry = AddPicture(stored, "C:\\tex\\wood.png", 7);
  TModelDef model;
  model.ApplyBitmapCache(&stored);
  TQuelmarTextureAsset* adopted = model.TextureAssets().at(0);
  EXPECT_TRUE(entry->IsOnlyRef());
  EXPECT_EQ(entry->Bitmap(), adopted->GetBitmap());
  EXPECT_TRUE(adopted->Cached());
  EXPECT_TRUE(adopted->IsStandalone());
  EXPECT_EQ(adopted->Filename(), "wood.png");

  // A texture slot read outside a package finds the adopted picture by its file name.
  TMaterialDef* material = model.AddMaterial("m", std::make_unique<TMaterialDef>(&model, "m"));
  material->FromJSON(&model, Parse(R"({"Textures":[{"Asset":{"Type":"TQuelmarTextureAsset",
    "Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"wood.png","OriginalFilename":"C%3A%2Ftex%2F%2Fwood.png"}}]})"));
  EXPECT_EQ((*material->Textures())[0]->AssetRef(), adopted);
  EXPECT_EQ(model.TryGetTextureAsset(nullptr), nullptr);
}

// A cache read back from a stream names a picture that does not decode by the file it was made from.
TEST(BitmapCacheTest, AStoredPictureThatDoesNotDecodeIsNamedByItsFile)
{
  TQuelmarBitmapCache cache;
  AddPicture(cache, "C:\\tex\\wood.png", 4);
  TBytesStream stream;
  TWriter(stream).WriteCollection(cache);
  std::string bytes(reinterpret_cast<const char*>(stream.Bytes().data()), size_t(stream.Size()));
  const size_t png = bytes.find("\x89PNG");
  ASSERT_NE(png, std::string::npos);
  bytes[png + 30] ^= 0x55; // in the header chunk's check sum
  TStringStream damaged(bytes);
  TQuelmarBitmapCache back;
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { TReader(damaged).ReadCollection(back); }),
            "Loading bitmap failed (C:\\tex\\wood.png): the PNG data cannot be decoded: IHDR: CRC error.");
}

TEST(TextureAssetListTest, TryGetTextureAssetNormalisesPathsAndExistenceDoesNot)
{
  TModelDef model;
  TQuelmarTextureAsset* listed = model.AdoptTextureAsset(CachedTexture("a//b\\tex.png", 1, 0));
  auto probe = std::make_unique<TQuelmarTextureAsset>(nullptr);
  probe->SetOriginalFilename("a\\b\\tex.png");
  EXPECT_EQ(model.TryGetTextureAsset(probe.get()), listed);
  EXPECT_FALSE(model.TextureAssetExists(probe.get()));
  probe->SetOriginalFilename("x");
  probe->SetFilename("other\\tex.png");
  EXPECT_EQ(model.TryGetTextureAsset(probe.get()), listed); // by the file name part
  probe->SetFilename("tex.png");
  EXPECT_TRUE(model.TextureAssetExists(probe.get()));
  model.RegisterTextureAsset(probe.get());                  // exists already: not listed again
  EXPECT_EQ(model.TextureAssets().size(), 1u);
  TQuelmarModelAsset notATexture(nullptr);
  EXPECT_EQ(model.TryGetTextureAsset(&notATexture), nullptr);
}
