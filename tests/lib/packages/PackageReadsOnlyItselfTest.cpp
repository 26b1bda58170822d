// A package reads only itself: a model asset whose data are a model file of another format than OBM
// (as another tool may write it) finds what its text names among the model asset's textures, by
// file name, or nowhere. Material libraries, buffers, further documents and pictures of the same
// names in the working folder or beside the package are never read, and the package file stays
// as it was: opening it imports nothing. Every reader that names files, each with decoys that
// would show in the model had they been read.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "TexturedModels.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"
#include "platform/NetEncoding.h"

#include <filesystem>
#include <functional>
#include <optional>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace {

const std::string PackagedModelId = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
const std::string PackagedTextureId = "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F801}";

// A picture of one colour, as a file of that kind holds it.
std::string PackagedSolidPicture(TAlphaColor AColor)
{
  TBitmap bitmap(4, 4);
  bitmap.Clear(AColor);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".png");
  return std::string(bytes.begin(), bytes.end());
}

// The quad of the glTF documents, with the material given as members of its own.
std::string PackagedGLTF(const std::string& AImageURI, const std::string& ABufferURI = "")
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, "VEC3");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  return builder.Document(R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],)"
                          R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
                          R"("images":[{"uri":")" + AImageURI + R"("}],"textures":[{"source":0}],)"
                          R"("materials":[{"name":"Wood","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])",
                          ABufferURI);
}

std::string PackagedGLTFBuffer()
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, "VEC3");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  return std::string(builder.Bin.begin(), builder.Bin.end());
}

// A COLLADA document of one material "M" whose diffuse colour is the image's texture.
std::string PackagedDAE(const std::string& AImage)
{
  const std::string technique = "<technique sid=\"common\"><lambert><diffuse><texture texture=\"wood-sampler\"/>"
                                "</diffuse></lambert></technique>";
  return daetest::Document(daetest::Library("images", daetest::Image("wood", AImage)) +
                           daetest::Library("effects", daetest::Effect("Fx", daetest::Sampled("wood") + technique)) +
                           daetest::Library("materials", daetest::Material("M", "Fx")));
}

std::string PackagedX3D(const std::string& AUrl)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.2\"><Scene><Shape>"
         "<Appearance><ImageTexture url='\"" +
         AUrl +
         "\"'/></Appearance><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
         "</IndexedFaceSet></Shape></Scene></X3D>\n";
}

// An FBX file of one material "Wood" whose diffuse colour is the texture of that file name.
std::string PackagedFBX(const std::string& AMedia)
{
  using namespace fbxtest;
  TNode objects("Objects");
  TNode& material = objects.Children.emplace_back(Object("Material", 100, "Wood", "Material", ""));
  material.Add("Version", {I(102)});
  material.Add("Properties70");
  TNode& texture = objects.Children.emplace_back(Object("Texture", 101, "Tex", "Texture", ""));
  texture.Add("Type", {S("TextureVideoClip")});
  texture.Add("Media", {ObjectName(AMedia, "Video")});
  texture.Add("RelativeFilename", {S(AMedia)});
  TNode connections("Connections");
  connections.Children.push_back(Connection("OP", 101, 100, "DiffuseColor"));
  const TBytes bytes = TWriter().Write({objects, connections});
  return std::string(bytes.begin(), bytes.end());
}

std::string PackagedBabylon(const std::string& AName)
{
  return R"({"materials":[{"id":"Wood","diffuseTexture":{"name":")" + AName + R"("}}]})";
}

// The texture of the channel of the material, or none.
const TTextureDef* PackagedSlot(const TModelDef& AModel, const std::string& AMaterial)
{
  const TMaterialDef* material = AModel.GetMaterial(AMaterial);
  return material ? material->GetTexture(TColorChannelDef::Diffuse) : nullptr;
}

// The one material of the X3D shape.
const TTextureDef* PackagedShapeSlot(const TModelDef& AModel)
{
  const TMeshDef* mesh = AModel.Meshes() && AModel.Meshes()->size() > 0 ? AModel.Meshes()->Get(0) : nullptr;
  const TMaterialDef* material = mesh && mesh->Material() ? mesh->Material()->Reference : nullptr;
  return material ? material->GetTexture(TColorChannelDef::Diffuse) : nullptr;
}

class PackageReadsOnlyItselfTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    Readers.emplace(texmodels::ReaderExtensions, texmodels::RegisterReaders);
    fs::create_directories(Dir.file("work"));
    fs::create_directories(Dir.file("pkg"));
    Before = fs::current_path();
    fs::current_path(Dir.file("work"));
  }

  void TearDown() override
  {
    fs::current_path(Before);
    Readers.reset();
  }

  // A package file in pkg/ holding one model asset of the text under the descriptor's file name,
  // with a texture sub-asset "wood.png" of the picture when one is given.
  std::string Package(const std::string& AFilename, const std::string& AExtension, const std::string& AText,
                      const std::string& APicture = "")
  {
    const std::string model = "MODEL/" + PackagedModelId;
    std::vector<std::pair<std::string, std::string>> entries{
        {"MODEL/group.json", R"({"Id":0,"Descr":"MODEL","AssetClass":"Quelmar.Vaultrix.TQuelmarModelAsset"})"},
        {model + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarModelAsset","Id":")" + PackagedModelId +
                                    R"(","Filename":")" + TNetEncoding::URL.Encode(AFilename) +
                                    R"(","Extension":")" + AExtension + R"("})"},
        {model + "/" + ExtractFileName(AFilename), AText}};
    if (!APicture.empty()) {
      const std::string texture = model + "/TEXTURE/" + PackagedTextureId;
      entries.push_back({texture + "/asset.json", R"({"Type":"Quelmar.Vaultrix.TQuelmarTextureAsset","Id":")" +
                                                      PackagedTextureId +
                                                      R"(","Filename":"wood.png","Extension":".png"})"});
      entries.push_back({texture + "/wood.png", APicture});
    }
    TBytesStream image;
    MakeZip(image, entries);
    const std::string path = Dir.file("pkg/p.zip");
    WriteFile(path, std::string(image.Bytes().begin(), image.Bytes().begin() + image.Size()));
    return path;
  }

  // Files of the name in the working folder and beside the package.
  void Decoy(const std::string& AName, const std::string& ABytes)
  {
    WriteFile(Dir.file("work/" + AName), ABytes);
    WriteFile(Dir.file("pkg/" + AName), ABytes);
  }

  qvtest::TempDir Dir;
  fs::path Before;
  std::optional<TRegisteredReaders> Readers;
};

} // namespace

TEST_F(PackageReadsOnlyItselfTest, WhatAModelNamesIsNeverReadFromTheDisk)
{
  const std::string green = PackagedSolidPicture(0xFF00FF00u);
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  TLogCapture log;
  struct TCase {
    std::string What;
    std::string File;
    std::string Text;
    std::vector<std::pair<std::string, std::string>> Decoys;
    // The reason the package gives for the asset it leaves out, or empty for a model that loads.
    std::string Failure;
    std::function<void(const TModelDef&)> Check;
    // The package's own picture "wood.png", when it holds one.
    std::string Picture = {};
  };
  const TCase cases[] = {
      {"OBJ material library", "m.obj", "mtllib m.mtl\n" + quad + "usemtl red\nf 1 2 3\n",
       {{"m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd wood.png\n"}, {"wood.png", green}}, "",
       [](const TModelDef& AModel) { EXPECT_EQ(AModel.GetMaterial("red"), nullptr); }},
      {"glTF image", "m.gltf", PackagedGLTF("wood.png"), {{"wood.png", green}},
       "image file \"wood.png\" not found in the package", nullptr},
      // The picture is the package's: what fails is the buffer.
      {"glTF buffer", "m.gltf", PackagedGLTF("wood.png", "m.bin"), {{"m.bin", PackagedGLTFBuffer()}},
       "buffer file \"m.bin\" not found in the package", nullptr, PackagedSolidPicture(0xFFE02020u)},
      {"COLLADA image", "m.dae", PackagedDAE("wood.png"), {{"wood.png", green}}, "",
       [](const TModelDef& AModel) { EXPECT_EQ(PackagedSlot(AModel, "M"), nullptr); }},
      {"COLLADA document", "m.dae",
       daetest::Document(daetest::Scene(daetest::Node("top", "<instance_node url=\"parts.dae#wheel\"/>"))),
       {{"parts.dae", daetest::Document("<library_nodes>" + daetest::Node("wheel", "") + "</library_nodes>")}},
       "Mesh-ID parts.dae#wheel nicht gefunden. Datei ist beschädigt.", nullptr},
      {"X3D image", "m.x3d", PackagedX3D("wood.png"), {{"wood.png", green}}, "",
       [](const TModelDef& AModel) { EXPECT_EQ(PackagedShapeSlot(AModel), nullptr); }},
      {"FBX texture", "m.fbx", PackagedFBX("wood.png"), {{"wood.png", green}, {"textures/wood.png", green}}, "",
       [](const TModelDef& AModel) {
         ASSERT_NE(AModel.GetMaterial("WoodMat"), nullptr);
         EXPECT_EQ(PackagedSlot(AModel, "WoodMat"), nullptr);
       }},
      {"Babylon texture", "m.babylon", PackagedBabylon("wood.png"), {{"wood.png", green}}, "",
       [](const TModelDef& AModel) {
         ASSERT_NE(AModel.GetMaterial("Wood"), nullptr);
         EXPECT_EQ(PackagedSlot(AModel, "Wood"), nullptr);
       }},
      {"SketchUp model", "m.skp", "not what the library reads", {{"m.skp", "a file of the user's"}},
       "Loading SKP model failed : \"m.skp\" is in a package, and the SketchUp library reads only files", nullptr},
  };
  for (const TCase& c : cases)
    // The descriptor names the file bare (the working folder) or by the package's own folder.
    for (const std::string& filename : {c.File, Dir.file("pkg/" + c.File)}) {
      SCOPED_TRACE(c.What + ", " + filename);
      for (const auto& [name, bytes] : c.Decoys)
        Decoy(name, bytes);
      const std::string path = Package(filename, ExtractFileExt(c.File), c.Text, c.Picture);
      const std::string stored = ReadFile(path);
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
      auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetAssetFromId(0, StringToGUID(PackagedModelId)));
      if (c.Failure.empty()) {
        EXPECT_TRUE(package->LoadFailures().empty());
        ASSERT_TRUE(asset && asset->Model());
        c.Check(*asset->Model());
        EXPECT_EQ(asset->GetSubGroup(1)->Assets().Count(), 0);
      } else {
        EXPECT_EQ(asset, nullptr);
        ASSERT_EQ(package->LoadFailures().size(), 1u);
        EXPECT_EQ(package->LoadFailures()[0].Message, c.Failure);
      }
      // Nothing was imported into the package on the way.
      EXPECT_TRUE(ReadFile(path) == stored);
    }
}

TEST_F(PackageReadsOnlyItselfTest, ATextureIsTheModelAssetsOwnByFileName)
{
  // The package's picture is red; the disk's pictures of every name the text gives are green.
  const std::string red = PackagedSolidPicture(0xFFE02020u);
  const std::string green = PackagedSolidPicture(0xFF00FF00u);
  struct TCase {
    std::string What;
    std::string File;
    std::string Text;
    std::function<const TTextureDef*(const TModelDef&)> Slot;
  };
  // Each names the picture as a writer on another machine would: in a folder, in another case.
  const TCase cases[] = {
      {"glTF", "m.gltf", PackagedGLTF("maps/Wood.PNG"), [](const TModelDef& AModel) { return PackagedSlot(AModel, "Wood"); }},
      {"COLLADA", "m.dae", PackagedDAE("C:\\maps\\wood.png"), [](const TModelDef& AModel) { return PackagedSlot(AModel, "M"); }},
      {"X3D", "m.x3d", PackagedX3D("maps/WOOD.png"), [](const TModelDef& AModel) { return PackagedShapeSlot(AModel); }},
      {"FBX", "m.fbx", PackagedFBX("..\\maps\\wood.png"),
       [](const TModelDef& AModel) { return PackagedSlot(AModel, "WoodMat"); }},
      {"Babylon", "m.babylon", PackagedBabylon("maps/wood.png"),
       [](const TModelDef& AModel) { return PackagedSlot(AModel, "Wood"); }},
  };
  for (const char* name : {"wood.png", "maps/wood.png", "maps/Wood.PNG", "maps/WOOD.png"})
    Decoy(name, green);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = Package(c.File, ExtractFileExt(c.File), c.Text, red);
    const std::string stored = ReadFile(path);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    EXPECT_TRUE(package->LoadFailures().empty());
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetAssetFromId(0, StringToGUID(PackagedModelId)));
    ASSERT_TRUE(asset && asset->Model());
    const TTextureDef* slot = c.Slot(*asset->Model());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->AssetRef(), asset->GetSubGroup(1)->GetAssetFromId(StringToGUID(PackagedTextureId)));
    ASSERT_NE(slot->AssetRef()->GetBitmap(), nullptr);
    EXPECT_EQ(slot->AssetRef()->GetBitmap()->Pixel(0, 0), 0xFFE02020u);
    EXPECT_EQ(asset->GetSubGroup(1)->Assets().Count(), 1);
    EXPECT_TRUE(ReadFile(path) == stored);
  }
}

TEST_F(PackageReadsOnlyItselfTest, TheUsersFurtherAnimationFilesAreNoneOfAPackagesModel)
{
  // The user's choices for imports apply to a package read anew, but not the further animation
  // files they name: an FBX model of the package would read them (and fail on one that is no FBX).
  const std::string path = Package("m.fbx", ".fbx", PackagedFBX("wood.png"));
  WriteFile(Dir.file("work/walk.fbx"), "no animation");
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("", package, nullptr);
  options.AdditionalAnimations = {Dir.file("work/walk.fbx")};
  package->SetUserLoadOptions(options);
  package->LoadFromFile(path);
  EXPECT_TRUE(package->LoadFailures().empty());
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetAssetFromId(0, StringToGUID(PackagedModelId)));
  ASSERT_TRUE(asset && asset->Model());
  EXPECT_TRUE(!asset->Model()->Animations() || asset->Model()->Animations()->size() == 0);
}
