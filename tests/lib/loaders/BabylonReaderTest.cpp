// The Babylon reader: lights, materials with texture slots, meshes with their transformations,
// sub-meshes and parent links, on small scene files written by the tests.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"

namespace {

using qvtest::MessageOf;

class BabylonReaderTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }

  std::string Write(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = Dir.file(AName);
    pkgtest::WriteFile(path, ABytes);
    return path;
  }
  TLoadedModelDef Load(const std::string& AText) { return Loader.LoadModelDefFromFile(nullptr, Write("scene.babylon", AText)); }
  std::string Error(const std::string& AText)
  {
    return MessageOf<Exception>([&] { Load(AText); });
  }

  qvtest::TempDir Dir;
  TQuelmarLoaderBabylon Loader;
};

// A mesh object: a quad (four positions, two triangles) with the given extra members.
std::string Quad(const std::string& AMembers)
{
  return R"({"positions":[0,0,0, 1,0,0, 1,1,0, 0,1,0],"indices":[0,1,2, 0,2,3])" + (AMembers.empty() ? "" : "," + AMembers) + "}";
}

} // namespace

TEST_F(BabylonReaderTest, LightsOfEveryTypeWithThreeOrFourColourNumbers)
{
  TLoadedModelDef def = Load(R"({"lights":[)"
                             R"({"name":"Sun","type":1,"direction":[0,-1,0],"diffuse":[1,0.5,0.25],"specular":[1,1,1,0.5],"intensity":0.7},)"
                             R"({"id":"Spot","name":"ignored","type":2,"position":[1,2,3],"angle":1.0471975511965976,"exponent":2},)"
                             R"({"id":"Hemi","type":3},{"id":"Odd","type":7},5]})");
  ASSERT_NE(def->Lights(), nullptr);
  ASSERT_EQ(def->Lights()->size(), 4u);
  const TLightDef* sun = def->FindLightById("Sun");
  EXPECT_EQ(sun->LightType, TLightType::Directional);
  EXPECT_EQ(sun->Direction, (TPoint3D{0, -1, 0}));
  EXPECT_EQ(sun->Diffuse, (TAlphaColorF{1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(sun->Specular, (TAlphaColorF{1, 1, 1, 0.5f}));
  EXPECT_FLOAT_EQ(sun->Intensity, 0.7f);
  const TLightDef* spot = def->FindLightById("Spot");
  EXPECT_EQ(spot->LightType, TLightType::Spot);
  EXPECT_EQ(spot->Transform.m42, 2);
  // The cone's full opening of 60 degrees, in radians, is a cut-off of 30 degrees.
  EXPECT_NEAR(spot->SpotCutOff, 30, 1e-4);
  EXPECT_EQ(spot->SpotExponent, 2);
  EXPECT_EQ(def->FindLightById("Hemi")->LightType, TLightType::Point);
  EXPECT_EQ(def->FindLightById("Odd")->LightType, TLightType::Point);
  // Numbers no kind has are never converted as they stand (a double beyond the int range once was).
  TLoadedModelDef odd = Load(R"({"lights":[{"id":"a","type":1e10},{"id":"b","type":-1e300},{"id":"c","type":NaN},)"
                             R"({"id":"d","type":-0.5},{"id":"e","type":2.5}]})");
  for (const char* id : {"a", "b", "c", "d"})
    EXPECT_EQ(odd->FindLightById(id)->LightType, TLightType::Point) << id;
  EXPECT_EQ(odd->FindLightById("e")->LightType, TLightType::Spot);
  EXPECT_THROW(Load(R"({"lights":[{"id":"Short","diffuse":[1,1]}]})"), EArgumentOutOfRangeException);
  EXPECT_THROW(Load(R"({"lights":[{"id":"Text","diffuse":[1,"1",1]}]})"), EInvalidCast);
}

TEST_F(BabylonReaderTest, MaterialsAndTextureSlots)
{
  Write("wood.png", "not decoded on import");
  TLoadedModelDef def = Load(R"({"materials":[)"
                             R"({"id":"Wood","diffuse":[1,0,0],"specularPower":64,"diffuseTexture":{"name":"wood.png"},"ambientTexture":{"name":"wood.png"}},)"
                             R"({"name":"Bumpy","bumpTexture":{"level":1}},{"diffuse":[0,1,0]}]})");
  const TMaterialDef* wood = def->GetMaterial("Wood");
  ASSERT_NE(wood, nullptr);
  EXPECT_EQ(wood->Kind, TMaterialDefKind::mkBlinnPhong);
  EXPECT_EQ(wood->Diffuse, (TAlphaColorF{1, 0, 0, 1}));
  EXPECT_EQ(wood->SpecPow, 64);
  ASSERT_EQ(wood->Textures()->size(), 2u);
  EXPECT_EQ((*wood->Textures())[0]->Channel, TColorChannelDef::Diffuse);
  EXPECT_EQ((*wood->Textures())[1]->Channel, TColorChannelDef::Ambient);
  EXPECT_EQ((*wood->Textures())[0]->AssetRef(), (*wood->Textures())[1]->AssetRef());
  EXPECT_EQ((*wood->Textures())[0]->AssetRef()->OriginalFilename(), Dir.file("wood.png"));
  // A bump texture without a name makes a normal-map material without texture.
  const TMaterialDef* bumpy = def->GetMaterial("Bumpy");
  EXPECT_EQ(bumpy->Kind, TMaterialDefKind::mkNormalMap);
  EXPECT_EQ(bumpy->Textures(), nullptr);
  // A material without id or name gets one.
  EXPECT_NE(def->GetMaterial("BabylonModel1_Material3"), nullptr);

  EXPECT_THROW(Load(R"({"materials":[{"id":"A"},{"id":"A"}]})"), EDuplicateKeyError);
  EXPECT_THROW(Load(R"({"materials":[{"id":"A","diffuseTexture":{"name":"gone.png"}}]})"), EFOpenError);
  // A picture that is a pipe would block the open for ever: it is refused before it is opened.
  ASSERT_EQ(::mkfifo(Dir.file("live.png").c_str(), 0600), 0);
  EXPECT_EQ(Error(R"({"materials":[{"id":"A","diffuseTexture":{"name":"live.png"}}]})"),
            "Cannot open file \"" + Dir.file("live.png") + "\". Not a regular file (a named pipe)");
  EXPECT_EQ(Error(R"({"materials":[{"id":"A","diffuseTexture":{"name":"../wood.png"}}]})"),
            "texture uri \"../wood.png\" points outside the model's folder");
  // A picture given in the file itself is refused as what it is.
  EXPECT_EQ(Error(R"({"materials":[{"id":"A","diffuseTexture":{"name":"data:image/png;base64,iVBORw0KGgo="}}]})"),
            "texture uri \"data:image/png;base64,iVBORw0KGgo=\" embeds its picture - embedded images are not read, "
            "only image files");
}

TEST_F(BabylonReaderTest, TransformsThatAreNotFiniteAreRefused)
{
  EXPECT_EQ(Error(R"({"meshes":[)" + Quad(R"("id":"Box","scaling":[1e39,1,1])") + "]}"),
            "mesh \"Box\": its transform holds a number that is not finite");
}

TEST_F(BabylonReaderTest, MeshesTransformsParentsAndSubMeshes)
{
  const double pi = std::numbers::pi;
  const std::string quarter = Format("%g", pi / 2);
  TLoadedModelDef def = Load(
      R"({"materials":[{"id":"Red"},{"id":"Blue"}],"meshes":[)" +
      Quad(R"("id":"Child","parentId":"Parent","materialId":"Blue","position":[1,2,3])") + "," +
      Quad(R"("id":"Parent","rotation":[0,)" + quarter + R"(,0],"scaling":[2,2,2])") + "," +
      Quad(R"("id":"Turned","rotationQuaternion":[0,0,0,1],"rotation":[)" + quarter + R"(,0,0],"parentId":"Nobody")") + "," +
      R"({"id":"Split","positions":[0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,0,0],"normals":[0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1, 9],)"
      R"("indices":[0,1,2, 0,2,3, 1,4,2, 0,1],)"
      R"("subMeshes":[{"materialIndex":1,"indexStart":3,"indexCount":6},{"indexStart":9,"indexCount":100}]}]})");
  ASSERT_EQ(def->Meshes()->size(), 3u);
  TMeshDef* parent = def->FindMeshById("Parent", false);
  ASSERT_NE(parent, nullptr);
  // A parent that follows its child in the file still takes it.
  TMeshDef* child = parent->FindMeshById("Child", false);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Owner(), parent);
  EXPECT_EQ(child->Material()->Reference, def->GetMaterial("Blue"));
  EXPECT_EQ(parent->Material()->Id.str(), "");
  EXPECT_EQ(parent->Material()->Reference, nullptr);
  // Euler angles in radians, y being the yaw: a quarter turn about y, then scaled by 2.
  const TPoint3D turned = TPoint3D{1, 0, 0} * parent->Transform;
  EXPECT_NEAR(turned.X, 0, 1e-5);
  EXPECT_NEAR(std::abs(turned.Z), 2, 1e-5);
  EXPECT_NEAR((TPoint3D{0, 1, 0} * parent->Transform).Y, 2, 1e-5);
  // A quaternion wins over the angles; a parent nobody has leaves the mesh at the top.
  EXPECT_EQ(def->FindMeshById("Turned", false)->Transform, TMatrix3D::Identity());
  // Sub-meshes: indices 3..8 with the second material, and a count cut at the end of the indices.
  TMeshDef* split = def->FindMeshById("Split", false);
  ASSERT_NE(split->Meshes(), nullptr);
  ASSERT_EQ(split->Meshes()->size(), 2u);
  const TMeshDef* first = (*split->Meshes())[0];
  EXPECT_EQ(first->Id.str(), "Split_1");
  EXPECT_EQ(first->IndexSource()->Length(), 6);
  EXPECT_EQ(first->Material()->Reference, def->GetMaterial("Blue"));
  EXPECT_EQ((*split->Meshes())[1]->Id.str(), "Split_2");
  EXPECT_TRUE((*split->Meshes())[1]->GetVertexPositions().empty());
  EXPECT_TRUE(split->GetVertexPositions().empty());
  // Sub-mesh ranges and indices out of every range, or no numbers at all, are clamped first.
  TLoadedModelDef far = Load(R"({"meshes":[{"id":"F","positions":[0,0,0, 1,0,0, 0,1,0],"indices":[2,1,0, 1e10,-1e10,NaN],)"
                             R"("subMeshes":[{"indexStart":NaN,"indexCount":3,"materialIndex":NaN},)"
                             R"({"indexStart":-1e300,"indexCount":-Infinity},{"indexStart":1e300,"indexCount":NaN}]}]})");
  const TMeshDef* farMesh = far->FindMeshById("F", false);
  ASSERT_NE(farMesh->Meshes(), nullptr);
  ASSERT_EQ(farMesh->Meshes()->size(), 3u);
  EXPECT_EQ((*farMesh->Meshes())[0]->IndexSource()->Length(), 3);
  EXPECT_EQ((*farMesh->Meshes())[0]->Material(), nullptr);
  EXPECT_EQ(Error(R"({"meshes":[{"id":"G","positions":[0,0,0, 1,0,0, 0,1,0],"indices":[2,1,0, 1e10,-1e10,NaN]}]})"),
            "invalid index for vertex position coordinate: 2147483647 < 3");
  // Ten position numbers give three positions.
  TLoadedModelDef ten = Load(R"({"meshes":[{"id":"T","positions":[0,0,0, 1,0,0, 0,1,0, 5],"indices":[0,1,2]}]})");
  EXPECT_EQ(ten->FindMeshById("T", false)->GetVertexPositions().size(), 3u);

  EXPECT_THROW(Load(R"({"meshes":[)" + Quad(R"("id":"A")") + "," + Quad(R"("id":"A")") + "]}"), EDuplicateKeyError);
  EXPECT_EQ(Error(R"({"meshes":[{"positions":[]}]})"), "mesh id not set: {\"positions\":[]}");
  EXPECT_EQ(Error(R"({"meshes":[)" + Quad(R"("id":"A","parentId":"B")") + "," + Quad(R"("id":"B","parentId":"A")") + "]}"),
            "mesh \"A\" is its own ancestor");
  EXPECT_EQ(Error(R"({"meshes":[)" + Quad(R"("id":"A","parentId":"A")") + "]}"), "mesh \"A\" is its own ancestor");
  EXPECT_EQ(Error("{\"meshes\":"),
            Format("failed to read babylon json file \"%s\": invalid JSON at byte 10: Invalid value.", Dir.file("scene.babylon")));
}

// A parent chain as deep as a file's hierarchy may go is read, and the model stored for it in a
// package reads back when the package opens again (its stored form nests two levels per mesh); one
// mesh more is refused, naming the mesh.
TEST_F(BabylonReaderTest, TheDeepestParentChainsImportIntoPackagesThatReopenAndDeeperOnesAreRefused)
{
  // Children first: a parent may follow its child in the file.
  const auto chain = [](int ACount) {
    std::string text = R"({"meshes":[)";
    for (int i = ACount; i >= 1; --i)
      text += Format(R"({"id":"m%d","parentId":"m%d"},)", int64_t(i), int64_t(i - 1));
    text.back() = ']';
    return text + "}";
  };
  RegisterOBMLoader();
  RegisterBabylonLoader();
  const std::string path = Dir.file("deep.zip");
  {
    auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = vaultrix->LoadPackageFromFile(path);
    package->AddAssetFromFile(Write("chain.babylon", chain(MaxModelTreeDepth)));
    package->SaveToFile(path);
  }
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->LoadPackageFromFile(path);
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->FindAssetByFilename("chain.babylon"));
  ASSERT_NE(asset, nullptr);
  ASSERT_NE(asset->Model(), nullptr);
  const TMeshDef* mesh = asset->Model();
  int levels = 0;
  for (; mesh->Meshes() && !mesh->Meshes()->empty(); ++levels)
    mesh = (*mesh->Meshes())[0];
  EXPECT_EQ(levels, MaxModelTreeDepth);
  EXPECT_EQ(mesh->Id.str(), "m1024");
  EXPECT_EQ(Error(chain(MaxModelTreeDepth + 1)), "invalid mesh tree - mesh \"m1025\" nested deeper than 1024 levels");
}

// A texture the document names is found in any ASCII letter case, as every reader finds its files;
// one that is not there refuses the file, read alone or imported into a package, with the same
// message: a package never holds a texture without its picture.
TEST_F(BabylonReaderTest, TexturesAreFoundInAnyCaseAndAMissingOneRefusesTheFile)
{
  RegisterOBMLoader();
  RegisterBabylonLoader();
  Write("maps/wood.png", pkgtest::PictureBytes(".png"));
  const auto scene = [](const std::string& AName) {
    return R"({"materials":[{"id":"A","diffuseTexture":{"name":")" + AName +
           R"("}}],"meshes":[{"id":"m","materialId":"A","positions":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}]})";
  };
  const std::string gone = "Cannot open file \"" + Dir.file("gone.png") + "\". No such file or directory";

  TLoadedModelDef def = Load(scene("MAPS/Wood.PNG"));
  EXPECT_EQ(def->GetMaterial("A")->GetTexture(TColorChannelDef::Diffuse)->AssetRef()->OriginalFilename(),
            Dir.file("maps/wood.png"));
  EXPECT_EQ(MessageOf<EFOpenError>([&] { Load(scene("gone.png")); }), gone);

  const std::string path = Dir.file("p.zip");
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->LoadPackageFromFile(path);
  auto* found = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(Write("found.babylon", scene("MAPS/Wood.PNG"))));
  ASSERT_NE(found, nullptr);
  TQuelmarAsset* texture = found->GetSubGroup(1)->FindAssetByFilename("wood.png");
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(dynamic_cast<TQuelmarTextureAsset*>(texture)->GetBitmap(), nullptr);
  const std::string before = pkgtest::ReadFile(path);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { package->AddAssetFromFile(Write("gone.babylon", scene("gone.png"))); }), gone);
  EXPECT_EQ(package->GetGroup(0)->FindAssetByFilename("gone.babylon"), nullptr);
  EXPECT_EQ(pkgtest::ReadFile(path), before);
}
