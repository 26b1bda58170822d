// Transform, light and camera definitions, meta data, and the load options a package hands its
// readers (a texture limit shrinks what a package import decodes).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"

using namespace deftest;

// An absent Transform member and an empty string both leave the matrix as it was. Only text with
// numbers replaces it, so values set before FromJSON act as defaults.
TEST(TransformDefTest, TransformIsKeptUnlessTheTextGivesOne)
{
  TLightDef light;
  light.Transform = TMatrix3D::CreateTranslation({4, 5, 6});
  light.FromJSON(nullptr, Parse(R"({})"));
  EXPECT_EQ(light.Transform, TMatrix3D::CreateTranslation({4, 5, 6}));
  light.FromJSON(nullptr, Parse(R"({"Transform":""})"));
  EXPECT_EQ(light.Transform, TMatrix3D::CreateTranslation({4, 5, 6}));
  // The sixteen numbers fill the matrix row by row: m12 takes the second one, and m41, the first
  // of the fourth row, takes number 3 * 4 + 1 = 13.
  light.FromJSON(nullptr, Parse(R"({"Transform":"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"})"));
  EXPECT_EQ(light.Transform.m12, 2);
  EXPECT_EQ(light.Transform.m41, 13);
  // Every read here passed nullptr as the model, so the light has no owner, and that is written as
  // a JSON null rather than an empty string.
  EXPECT_EQ(light.Owner(), nullptr);
  EXPECT_EQ(Member(light, "Owner"), "null");
}

TEST(LightDefTest, DefaultsAndKinds)
{
  TLightDef light;
  EXPECT_EQ(light.LightType, TLightType::Point);
  EXPECT_EQ(light.Intensity, 100);
  EXPECT_EQ(light.SpotCutOff, 180);
  TJSONDocument doc;
  const TJSONValue object = light.ToJSON(doc.GetAllocator());
  // JSONToText returns the serialized value, so the expected strings include their JSON quotes.
  // Vectors are written with seven decimals, colours with four.
  EXPECT_EQ(JSONToText(object["Direction"]), R"("0.0000000 1.0000000 0.0000000")");
  EXPECT_EQ(JSONToText(object["Diffuse"]), R"("1.0000 1.0000 1.0000 1.0000")");
  EXPECT_EQ(JSONToText(object["LightType"]), R"("Point")");

  // Kind names match case-sensitively. "spot" is not recognised and ends up as Point, the same
  // result as a missing member.
  const std::pair<const char*, TLightType> kinds[] = {
      {R"({"LightType":"Spot"})", TLightType::Spot},       {R"({"LightType":"spot"})", TLightType::Point},
      {R"({"LightType":"Directional"})", TLightType::Directional}, {R"({})", TLightType::Point}};
  for (const auto& [json, kind] : kinds) {
    TLightDef read;
    // Starting from Spot shows that FromJSON assigns the fallback: for "spot" and for {} the field
    // must change to Point. A reader that merely skipped the member would leave Spot here, as it
    // does with Transform.
    read.LightType = TLightType::Spot;
    read.FromJSON(nullptr, Parse(json));
    EXPECT_EQ(read.LightType, kind) << json;
  }
}

TEST(LightDefTest, ComponentNameIsTheIdAsIdentifierOrANumberedDefault)
{
  TLightDef light;
  // The blank is not valid in an identifier and becomes an underscore.
  light.Id = "Sun 1";
  EXPECT_EQ(light.GetQualifiedComponentName(), "Sun_1");
  TLightDef unnamed;
  TLightDef other;
  const std::string name = unnamed.GetQualifiedComponentName();
  // The prefix must hold before the checks below make sense, since they start at offset 6, the
  // length of "Light_". What follows has to be digits only, and at least one.
  ASSERT_EQ(name.rfind("Light_", 0), 0u);
  EXPECT_GT(name.size(), 6u);
  EXPECT_EQ(name.find_first_not_of("0123456789", 6), std::string::npos);
  // The number differs between two unnamed lights, so default names do not collide.
  EXPECT_NE(name, other.GetQualifiedComponentName());
  EXPECT_EQ(TCameraDef().GetQualifiedComponentName().rfind("Camera_", 0), 0u);
}

TEST(OwnerTest, LightsKeepTheModelAndCamerasTakeTheStoredOwnerInTheSecondPass)
{
  TModelDef model;
  // The owners cover the separate cases: an existing mesh, null, a name that matches nothing, and
  // another camera.
  model.FromJSON(Parse(R"({"Id":"m","Meshes":[{"Id":"box"}],
    "Lights":[{"Id":"l","Owner":"box"},{"Id":"free","Owner":null}],
    "Cameras":[{"Id":"c1","Owner":"box"},{"Id":"c2","Owner":null},{"Id":"c3","Owner":"nobody"},{"Id":"c4","Owner":"c1"}]})"));
  // The stored owner "box" names an existing mesh, yet the light still belongs to the model.
  EXPECT_EQ(model.FindLightById("l")->Owner(), &model);
  EXPECT_EQ(model.FindLightById("l")->Model(), &model);
  // A light stored without owner (as the readers make them) reads back without one.
  EXPECT_EQ(model.FindLightById("free")->Owner(), nullptr);
  EXPECT_EQ(model.FindLightById("free")->OwnerId(), "");
  EXPECT_EQ(model.FindCameraById("c1")->Owner(), model.FindMeshById("box", true));
  EXPECT_EQ(model.FindCameraById("c1")->Model(), &model); // through the mesh
  EXPECT_EQ(model.FindCameraById("c2")->Owner(), nullptr);
  // A camera finds its model through its owner, so one without an owner reports no model even
  // though it is in the model's own list.
  EXPECT_EQ(model.FindCameraById("c2")->Model(), nullptr);
  EXPECT_EQ(model.FindCameraById("c3")->Owner(), nullptr);
  // An owner name that cannot be resolved leaves the pointer null but keeps the text, so the
  // reference is not lost.
  EXPECT_EQ(model.FindCameraById("c3")->OwnerId(), "nobody");
  EXPECT_EQ(model.FindCameraById("c4")->Owner(), model.FindCameraById("c1"));
}

TEST(CameraDefTest, ProjectionTravelsInTheSecondTypeMember)
{
  TCameraDef camera;
  EXPECT_EQ(camera.AspectRatio, 1.777778f);
  camera.CameraType = TCameraType::OrthographicCamera;
  TJSONDocument doc;
  const TJSONValue object = camera.ToJSON(doc.GetAllocator());
  // The object holds two members called "Type": the first is the class name, the second the
  // projection. The order matters, because a lookup by name alone cannot tell them apart.
  EXPECT_EQ(MemberNames(object), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Type", "Target", "FOV",
                                                             "AspectRatio", "NearPlane", "FarPlane"}));
  // The field is a single. Widened to double and written with 15 significant digits, 1.777778
  // shows its rounding error.
  EXPECT_EQ(JSONToText(object["AspectRatio"]), "1.77777802944183");
  TCameraDef back;
  back.FromJSON(nullptr, object);
  EXPECT_EQ(back.CameraType, TCameraType::OrthographicCamera);
  // With only the class name present there is no projection to read, and the camera goes back to
  // perspective instead of keeping the orthographic value from the read before.
  back.FromJSON(nullptr, Parse(R"({"Type":"Quelmar.DefTypes.TCameraDef"})"));
  EXPECT_EQ(back.CameraType, TCameraType::PerspectiveCamera);
}

TEST(MetaDefTest, TagsOfEveryKindWithTypeAndIdAmongThem)
{
  TModelMetaDef meta;
  meta.FromJSON(nullptr, Parse(R"({"Type":"Quelmar.DefTypes.TModelMetaDef","Id":"","Title":"Chair","Polygons":1200,
    "MobileSuitable":true,"Null":null,"List":[1],"Object":{}})"));
  EXPECT_EQ(meta.Title(), "Chair");
  EXPECT_EQ(meta.Polygons(), 1200);
  EXPECT_TRUE(meta.MobileSuitable());
  EXPECT_EQ(meta.GetTagAsString("Type"), "Quelmar.DefTypes.TModelMetaDef");
  EXPECT_TRUE(meta.GetTag("Null").IsEmpty());
  EXPECT_TRUE(meta.GetTag("List").IsEmpty());
  // Eight members were read. Null, List and Object make no tags, which leaves Type, Id, Title,
  // Polygons and MobileSuitable.
  EXPECT_EQ(meta.Count(), 5);
  // Missing tags give the empty value of the requested type and do not throw.
  EXPECT_EQ(meta.GetTagAsString("Missing"), "");
  EXPECT_EQ(meta.GetTagAsInt("Missing"), 0);
  EXPECT_FALSE(meta.GetTagAsBool("Missing"));
  // The base members, then the tags: "Type" and "Id" appear twice, and read back to the same tags.
  const std::string text = TextOf(meta);
  EXPECT_EQ(text.rfind(R"({"Type":"Quelmar.DefTypes.TModelMetaDef","Id":"","Type":"Quelmar.DefTypes.TModelMetaDef","Id":"",)", 0), 0u);
  TModelMetaDef again;
  again.FromJSON(nullptr, Parse(text));
  // A repeated name overwrites its tag. If it added another one, the text would grow with each
  // round trip.
  EXPECT_EQ(TextOf(again), text);

  // Names lose enclosing quotes, then surrounding blanks.
  again.FromJSON(nullptr, Parse(R"({"\"Quoted\"":1," padded ":2})"));
  EXPECT_EQ(again.GetTagAsInt("Quoted"), 1);
  EXPECT_EQ(again.GetTagAsInt("padded"), 2);
}

TEST(MetaDefTest, NumbersKeepTheirKindAndTheirWholeRange)
{
  TModelMetaDef meta;
  meta.SetTagAsFloat("Two", 2.0);
  meta.SetTagAsFloat("Half", 2.5);
  meta.SetTagAsFloat("Tiny", 1e-5);
  // 1e20 lies beyond the signed 64-bit range, which ends near 9.22e18, so it can only survive as a
  // float. The integer below needs more than 32 bits.
  meta.SetTagAsFloat("Huge", 1e20);
  meta.SetTagAsInt("Big", -5000000000);
  TModelMetaDef back;
  back.FromJSON(nullptr, Parse(TextOf(meta)));
  EXPECT_EQ(back.GetTag("Two").Kind(), tkInt64); // 2.0 is written as 2 and reads as an integer
  EXPECT_EQ(back.GetTag("Half").Kind(), tkFloat);
  // Written as 1E-5 and 1E20: an exponent marks a float as well as a point does.
  EXPECT_EQ(back.GetTag("Tiny").Kind(), tkFloat);
  EXPECT_DOUBLE_EQ(back.GetTagAsFloat("Tiny"), 1e-5);
  EXPECT_DOUBLE_EQ(back.GetTagAsFloat("Huge"), 1e20);
  EXPECT_EQ(back.GetTagAsInt("Big"), -5000000000);
  back.FromJSON(nullptr, ThroughBson(meta)); // every number a double there
  // The value is far below 2^53, so the double holds it exactly and the conversion back to an
  // integer loses nothing.
  EXPECT_EQ(back.GetTagAsInt("Big"), -5000000000);
  EXPECT_DOUBLE_EQ(back.GetTagAsFloat("Tiny"), 1e-5);
  // The number is 2^64 - 1, too large for a signed 64-bit integer, and raises an error instead of
  // wrapping to -1. Id comes first in the text and is therefore already stored.
  EXPECT_THROW(back.FromJSON(nullptr, Parse(R"({"Id":"x","Bad":18446744073709551615})")), EConvertError);
  EXPECT_EQ(back.GetTagAsString("Id"), "x"); // the tags read until then stay
}

TEST(MetaDefTest, OnlyStringsNumbersAndBooleansMakeTags)
{
  TMetaDef meta;
  // Characters, singles and 32-bit integers are accepted alongside the wider kinds. 0.5 is exact
  // in binary, so widening the single does not change the text expected below.
  meta.SetTag("c", TValue::FromChar(u'x'));
  meta.SetTag("s", TValue::FromSingle(0.5f));
  meta.SetTag("i", TValue::FromInteger(7));
  EXPECT_EQ(meta.Count(), 3);
  const char* message = "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed";
  // An empty value, an object and an enumeration are each refused with the same message, and the
  // final text shows that none of them left a tag behind.
  ExpectError<Exception>([&] { meta.SetTag("e", TValue()); }, message);
  ExpectError<Exception>([&] { meta.SetTag("o", TValue::FromObject(&meta)); }, message);
  ExpectError<Exception>([&] { meta.SetTag("k", TValue::FromEnumeration("TLightType", 1, "Point")); }, message);
  EXPECT_EQ(TextOf(meta), R"({"Type":"Quelmar.DefTypes.TMetaDef","Id":"","c":"x","s":0.5,"i":7})");
}

TEST(LoadOptionsTest, CreateFillsTheImportSwitchesAndNothingElse)
{
  const TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("C:\\data\\model.FBX", nullptr, nullptr);
  EXPECT_TRUE(options.ImportLights && options.ImportCameras && options.ImportAnimations);
  EXPECT_EQ(options.FileInfo.PathOrUID, "C:\\data\\model.FBX");
  EXPECT_EQ(options.FileInfo.OpenFormat, TQuelmarFileOpenFormat::fofLocal);
  EXPECT_TRUE(options.FileInfo.URL.empty() && options.ExtractDirectory.empty() && options.AdditionalAnimations.empty());
  EXPECT_TRUE(options.Caching.IsEmpty());
  EXPECT_EQ(options.BitmapCache, nullptr);
  EXPECT_EQ(options.TextureLimits, TPoint(0, 0));
  EXPECT_FALSE(options.OnStatus);
  const TQuelmarLoadOptions cached = TQuelmarLoadOptions::Create(
      "a.obm", TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition}, [](TObject*) {}, nullptr, nullptr);
  EXPECT_TRUE(cached.Caching.Contains(TAnimationCachingFlag::VertexPosition));
  EXPECT_TRUE(cached.OnStatus);
}

TEST(LoadOptionsTest, ExtensionComesFromTheOverrideOrTheFileNamePart)
{
  // A dot counts only in the last path part, which starts after a backslash, slash or colon, so
  // "my.dir" gives no extension. The last dot wins, as in ".gz", letter case is kept, and a
  // non-empty override replaces whatever the path says.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"C:\\data\\model.FBX", "", ".FBX"},     {"C:\\data\\model.FBX", ".obj", ".obj"},
      {"C:\\my.dir\\model", "", ""},           {"/my.dir/model", "", ""},
      {"C:model.dae", "", ".dae"},             {"archive.tar.gz", "", ".gz"},
      {"", "", ""},
  };
  for (const auto& [path, ext, expected] : cases)
    EXPECT_EQ(TQuelmarLoadOptions::Create(path, ext, nullptr, nullptr).GetExtension(), expected) << path;
}

TEST(LoadOptionsTest, PackageImportsAndLoadsTakeTheUserOptions)
{
  RegisterVaultrixClasses();
  qvtest::TempDir dir;
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("p");
  TBitmap wide(64, 32);
  // One flat colour keeps its value when the picture is scaled, so a pixel of the shrunk copy can
  // be compared exactly.
  wide.Clear(0xFF336699u);
  wide.SaveToFile(dir.file("wide.png"));
  wide.SaveToFile(dir.file("free.png"));

  TQuelmarLoadOptions user = TQuelmarLoadOptions::Create("", package, nullptr);
  user.TextureLimits = {16, 16};
  // Switched off because the default is true, which makes it visible below whether a model asset
  // received these options or fresh ones.
  user.ImportCameras = false;
  package->SetUserLoadOptions(user);
  EXPECT_TRUE(package->UserLoadOptionsActive());
  auto* limited = dynamic_cast<TQuelmarTextureAsset*>(package->AddAssetFromFile(dir.file("wide.png")));
  ASSERT_NE(limited, nullptr);
  // 64x32 has to fit into 16x16. The width needs the stronger reduction, 16 / 64 = 1/4, and the
  // height follows with 32 / 4 = 8.
  EXPECT_EQ(limited->GetBitmap()->Width(), 16);
  EXPECT_EQ(limited->GetBitmap()->Height(), 8); // the proportions stay
  EXPECT_EQ(limited->GetBitmap()->Pixel(8, 4), 0xFF336699u);
  // What the archive stores is the shrunk picture.
  const pkgtest::TZipContent zip = pkgtest::ReadZip(*package->GetArchive()->Stream());
  TBitmap stored;
  // Entries are stored under the asset kind, then the asset's GUID, then the file name.
  const std::string png = zip["TEXTURE/" + GUIDToString(limited->Id()) + "/wide.png"];
  stored.LoadFromBytes(png.data(), png.size());
  EXPECT_EQ(stored.Width(), 16);

  // Model assets read with the user options, their own name and extension filled in.
  TQuelmarModelAsset* model = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->AddEmptyAsset("house.obm"));
  model->SetExtension(".obm");
  TQuelmarLoadOptions options = model->GetLoadOptions();
  EXPECT_EQ(options.FileInfo.PathOrUID, "house.obm");
  EXPECT_EQ(options.FileInfo.Ext, ".obm");
  EXPECT_FALSE(options.ImportCameras);
  EXPECT_EQ(options.TextureLimits, TPoint(16, 16));
  EXPECT_EQ(options.Package, package);
  EXPECT_EQ(options.Asset, nullptr); // as the user options hold it

  package->UnsetUserLoadOptions();
  EXPECT_FALSE(package->UserLoadOptionsActive());
  options = model->GetLoadOptions();
  EXPECT_TRUE(options.ImportCameras);
  // Without user options the asset builds its own, with default switches and no texture limit, and
  // enters itself as the asset.
  EXPECT_EQ(options.Asset, model);
  EXPECT_EQ(options.TextureLimits, TPoint(0, 0));
  // The same picture under its second name now keeps its full width, so the limit ended with the
  // user options.
  auto* free = dynamic_cast<TQuelmarTextureAsset*>(package->AddAssetFromFile(dir.file("free.png")));
  EXPECT_EQ(free->GetBitmap()->Width(), 64);
}
