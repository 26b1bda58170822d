// Pictures of one file name in other folders (texture sets keep wood/diffuse.png beside
// metal/diffuse.png) imported with a model into a package: every reader that names its textures by
// path gives each picture its own texture asset, the later ones under the numbered name the file's
// name leads to (t.png, t_2.png), and each material shows its own picture; the same file named
// again, in another spelling of its path or through a link, stays one texture. So it reads back
// after a save.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"

#include <algorithm>
#include <filesystem>
#include <map>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace samenamedtest {
namespace {

constexpr TAlphaColor Red = 0xFFFF0000u, Blue = 0xFF0000FFu;

std::string Solid(TAlphaColor AColor)
{
  TBitmap bitmap(4, 4);
  bitmap.Clear(AColor);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".png");
  return std::string(bytes.begin(), bytes.end());
}

// The paths the models name, one material each: the red picture, the blue one of the same name in
// another folder, and the red one again by another way to it.
const std::vector<std::string> Paths = {"a/t.png", "b/t.png", "./a/t.png"};

std::string OBJ(const std::string& AFolder, const std::function<void(const std::string&, const std::string&)>& AWrite)
{
  std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (size_t i = 0; i < Paths.size(); ++i) {
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + Paths[i] + "\n";
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  }
  AWrite(AFolder + "/m.mtl", mtl);
  return obj;
}

std::string GLTF()
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, "VEC3");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  std::string images, textures, materials, primitives;
  for (size_t i = 0; i < Paths.size(); ++i) {
    const std::string n = std::to_string(i), comma = i ? "," : "";
    images += comma + R"({"uri":")" + Paths[i] + R"("})";
    textures += comma + R"({"source":)" + n + "}";
    materials += comma + R"({"name":"m)" + n + R"(","pbrMetallicRoughness":{"baseColorTexture":{"index":)" + n + "}}}";
    primitives += comma + R"({"attributes":{"POSITION":0},"indices":1,"material":)" + n + "}";
  }
  return builder.Document(R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],)"
                          R"("meshes":[{"primitives":[)" + primitives + R"(]}],"images":[)" + images +
                          R"(],"textures":[)" + textures + R"(],"materials":[)" + materials + "]");
}

std::string DAE()
{
  std::string images, effects, materials;
  for (size_t i = 0; i < Paths.size(); ++i) {
    const std::string n = std::to_string(i);
    images += daetest::Image("img" + n, Paths[i]);
    effects += daetest::Effect("fx" + n, daetest::Sampled("img" + n) + "<technique sid=\"common\"><lambert><diffuse>"
                                             "<texture texture=\"img" + n + "-sampler\"/></diffuse></lambert></technique>");
    materials += daetest::Material("m" + n, "fx" + n);
  }
  return daetest::Document(daetest::Library("images", images) + daetest::Library("effects", effects) +
                           daetest::Library("materials", materials));
}

std::string X3D()
{
  std::string shapes;
  for (const std::string& path : Paths)
    shapes += "<Shape><Appearance><ImageTexture url='\"" + path +
              "\"'/></Appearance><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
              "</IndexedFaceSet></Shape>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.2\"><Scene>" + shapes +
         "</Scene></X3D>\n";
}

std::string FBX()
{
  using namespace fbxtest;
  TNode objects("Objects");
  TNode connections("Connections");
  for (size_t i = 0; i < Paths.size(); ++i) {
    const int64_t material = 100 + 2 * int64_t(i), texture = material + 1;
    TNode& m = objects.Children.emplace_back(Object("Material", material, "m" + std::to_string(i), "Material", ""));
    m.Add("Version", {I(102)});
    m.Add("Properties70");
    TNode& t = objects.Children.emplace_back(Object("Texture", texture, "tex" + std::to_string(i), "Texture", ""));
    t.Add("Type", {S("TextureVideoClip")});
    t.Add("RelativeFilename", {S(Paths[i])});
    connections.Children.push_back(Connection("OP", texture, material, "DiffuseColor"));
  }
  const TBytes bytes = TWriter().Write({objects, connections});
  return std::string(bytes.begin(), bytes.end());
}

std::string Babylon()
{
  std::string materials;
  for (size_t i = 0; i < Paths.size(); ++i)
    materials += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","diffuseTexture":{"name":")" +
                 Paths[i] + R"("}})";
  return R"({"materials":[)" + materials + "]}";
}

class SameNamedTexturesTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }
  void Write(const std::string& AName, const std::string& ABytes)
  {
    fs::create_directories(fs::path(Dir.file(AName)).parent_path());
    WriteFile(Dir.file(AName), ABytes);
  }

  TRegisteredReaders Readers{{".obj", ".gltf", ".dae", ".x3d", ".x3dz", ".x3dvz", ".fbx", ".babylon", ".obm"}, [] {
                                RegisterOBJLoader();
                                RegisterGLTFLoader();
                                RegisterDAELoader();
                                RegisterX3DLoaders();
                                RegisterFBXLoader();
                                RegisterBabylonLoader();
                                RegisterOBMLoader();
                              }};
  qvtest::TempDir Dir;
};

// The model's textures: two assets, t.png red and t_2.png blue, and its materials' pictures: two
// red, one blue.
void ExpectOwnPictures(const TModelDef& AModel, const TQuelmarAsset& AAsset)
{
  const TQuelmarAssetsGroup* group = const_cast<TQuelmarAsset&>(AAsset).GetSubGroup(1);
  ASSERT_NE(group, nullptr);
  std::map<std::string, TAlphaColor> assets;
  for (TQuelmarAsset* asset : group->Assets().Values()) {
    auto* texture = dynamic_cast<TQuelmarTextureAsset*>(asset);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->GetBitmap(), nullptr) << texture->Filename();
    assets[texture->Filename()] = texture->GetBitmap()->Pixel(1, 1);
  }
  EXPECT_EQ(assets, (std::map<std::string, TAlphaColor>{{"t.png", Red}, {"t_2.png", Blue}}));
  std::map<TAlphaColor, int> shown;
  for (const auto& [id, entry] : AModel.Materials()) {
    const TTextureDef* slot = entry.Material->GetTexture(TColorChannelDef::Diffuse);
    if (!slot || !slot->AssetRef())
      continue;
    EXPECT_EQ(slot->AssetRef()->Group(), group) << id;
    ++shown[slot->AssetRef()->GetBitmap()->Pixel(1, 1)];
  }
  EXPECT_EQ(shown, (std::map<TAlphaColor, int>{{Red, 2}, {Blue, 1}}));
}

} // namespace

TEST_F(SameNamedTexturesTest, EachPictureOfANameKeepsItsOwnTextureThroughASave)
{
  Write("in/a/t.png", Solid(Red));
  Write("in/b/t.png", Solid(Blue));
  const auto write = [this](const std::string& AName, const std::string& ABytes) { Write(AName, ABytes); };
  const std::vector<std::pair<std::string, std::string>> models = {
      {"m.obj", OBJ("in", write)}, {"m.gltf", GLTF()}, {"m.dae", DAE()}, {"m.x3d", X3D()}, {"m.fbx", FBX()},
      {"m.babylon", Babylon()}};
  for (const auto& [file, text] : models) {
    SCOPED_TRACE(file);
    Write("in/" + file, text);
    const std::string path = Dir.file(file + ".zip");
    TGUID id;
    {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
      auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(Dir.file("in/" + file)));
      ASSERT_TRUE(asset && asset->Model());
      id = asset->Id();
      ExpectOwnPictures(*asset->Model(), *asset);
      package->SaveToFile(path);
    }
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    for (const auto& failure : package->LoadFailures())
      ADD_FAILURE() << failure.Message;
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetAssetFromId(0, id));
    ASSERT_TRUE(asset && asset->Model());
    ExpectOwnPictures(*asset->Model(), *asset);
  }
}

TEST_F(SameNamedTexturesTest, OnePictureFileNamedThroughLinksIsOneTexture)
{
  // One picture file named by two paths is one texture, whichever the model names first (the first
  // picture of a name is known by its file as every later one is); a copy of its bytes is another
  // file, and another picture.
  Write("in/a/t.png", Solid(Red));
  fs::create_directories(Dir.file("in/h"));
  fs::create_hard_link(Dir.file("in/a/t.png"), Dir.file("in/h/t.png"));
  fs::create_directories(Dir.file("in/s"));
  fs::create_symlink("../a/t.png", Dir.file("in/s/t.png"));
  fs::create_directory_symlink("a", Dir.file("in/l"));
  Write("in/c/t.png", Solid(Red));
  const struct {
    const char* Kind;
    std::string Path;
    bool Same;
  } cases[] = {
      {"a hard link", "h/t.png", true},
      {"a symbolic link", "s/t.png", true},
      {"a folder that links", "l/t.png", true},
      {"a copy", "c/t.png", false},
  };
  for (const auto& c : cases) {
    for (const bool linkFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.Kind) + (linkFirst ? ", named first" : ", named second"));
      const std::vector<std::string> paths =
          linkFirst ? std::vector<std::string>{c.Path, "a/t.png"} : std::vector<std::string>{"a/t.png", c.Path};
      Write("in/m.mtl", "newmtl m0\nmap_Kd " + paths[0] + "\nnewmtl m1\nmap_Kd " + paths[1] + "\n");
      Write("in/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m0\nf 1 2 3\nusemtl m1\nf 1 2 3\n");
      const std::string zip = Dir.file("linked.zip");
      fs::remove(zip);
      TLogCapture log;
      {
        auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
        TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(zip);
        auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(Dir.file("in/m.obj")));
        ASSERT_TRUE(asset && asset->Model());
        const TTextureDef* first = asset->Model()->GetMaterial("m0")->GetTexture(TColorChannelDef::Diffuse);
        const TTextureDef* second = asset->Model()->GetMaterial("m1")->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->AssetRef() == second->AssetRef(), c.Same);
        EXPECT_EQ(first->AssetRef()->Filename(), "t.png");
        EXPECT_EQ(second->AssetRef()->Filename(), c.Same ? "t.png" : "t_2.png");
      }
      const std::vector<std::string> renamed =
          c.Same ? std::vector<std::string>{}
                 : std::vector<std::string>{"texture " + Dir.file("in/" + paths[1]) +
                                            " stored as \"t_2.png\": \"t.png\" is another picture's"};
      std::vector<std::string> lines = log.Lines();
      std::erase_if(lines, [](const std::string& ALine) { return ALine.find("another picture's") == std::string::npos; });
      EXPECT_EQ(lines, renamed);
      // The package stores one picture a file.
      const TZipContent stored = ReadZipFile(zip);
      EXPECT_EQ(std::count_if(stored.Names.begin(), stored.Names.end(),
                              [](const std::string& AName) { return AName.ends_with(".png") && AName.find("/TEXTURE/") != std::string::npos; }),
                c.Same ? 1 : 2);
    }
  }
}

} // namespace samenamedtest
