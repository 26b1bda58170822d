// Pictures of one file name in other folders (texture sets keep wood/diffuse.png beside
// metal/diffuse.png) imported with a model into a package: every reader that names its textures by
// path gives each picture its own texture asset, the later ones under the numbered name the file's
// name leads to (t.png, t_2.png), and each material shows its own picture; the same file named
// again, in another spelling of its path or through a link, stays one texture. So it reads back
// after a save.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "TexturedModels.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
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

class SameNamedTexturesTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }
  void Write(const std::string& AName, const std::string& ABytes)
  {
    fs::create_directories(fs::path(Dir.file(AName)).parent_path());
    WriteFile(Dir.file(AName), ABytes);
  }

  TRegisteredReaders Readers{texmodels::ReaderExtensions, texmodels::RegisterReaders};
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
  const auto write = [this](const std::string& AName, const std::string& ABytes) { Write("in/" + AName, ABytes); };
  for (const auto& [file, build] : texmodels::TexturedModels()) {
    SCOPED_TRACE(file);
    Write("in/" + file, build(Paths, {Dir.file("in/" + file), write}));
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
