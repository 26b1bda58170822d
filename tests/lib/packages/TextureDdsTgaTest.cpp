// DDS and TGA textures: imported files are decoded by the framework's image formats, the first image
// becomes the bitmap (straight alpha, rows top to bottom) and the package stores it as PNG.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace pkgtest;

namespace {

class TextureDdsTgaTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Package = Vaultrix->AddEmptyPackage("textures");
  }

  std::string File(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    WriteFile(path, bytes);
    return path;
  }

  TQuelmarTextureAsset* Import(const std::string& name, const std::string& bytes)
  {
    return dynamic_cast<TQuelmarTextureAsset*>(Package->AddAssetFromFile(File(name, bytes)));
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
  TQuelmarAssetsPackage* Package = nullptr;
};

TEST_F(TextureDdsTgaTest, DdsTextureShowsItsFirstLevelAndIsStoredAsPng)
{
  // The extension is lower-cased before the decoder is chosen.
  TQuelmarTextureAsset* texture = Import("WOOD.DDS", DxtFile());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Extension(), ".dds");
  TBitmap* bitmap = texture->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 8);
  EXPECT_EQ(bitmap->Height(), 8);
  EXPECT_EQ(bitmap->Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(bitmap->Pixel(7, 7), 0xFFFF0000u);

  const std::string entry = "TEXTURE/" + GUIDToString(texture->Id()) + "/WOOD.DDS";
  const TZipContent zip = ReadZip(*Package->GetArchive()->Stream());
  ASSERT_TRUE(zip.Has(entry));
  EXPECT_TRUE(IsPng(zip[entry]));
  TBitmap stored;
  stored.LoadFromBytes(zip[entry].data(), zip[entry].size());
  EXPECT_EQ(stored.Pixel(3, 4), 0xFFFF0000u);
}

// A 24-bit picture of 3x2 pixels whose header states a pitch of 12 (its rows of 9 bytes rounded up to
// 4), its rows packed: the data after the header is exactly what packed rows take, and the texture
// shows them.
TEST_F(TextureDdsTgaTest, DdsRowsPackedUnderAWiderPitchImport)
{
  // The pitch flag set, the field 12.
  std::string file = DdsHeaderBytes({0x100F, 3, 2, 12, 0, 0x40, "", 24, {0xFF0000, 0xFF00, 0xFF, 0}, 0x1000});
  const unsigned char rows[] = {0, 0, 255, 0, 255, 0, 255, 0, 0,  // red, green, blue (B, G, R)
                                255, 255, 255, 0, 0, 0, 0, 255, 255}; // white, black, yellow
  file.append(reinterpret_cast<const char*>(rows), sizeof rows);
  TQuelmarTextureAsset* texture = Import("packed.dds", file);
  ASSERT_NE(texture, nullptr);
  TBitmap* bitmap = texture->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->Width(), 3);
  ASSERT_EQ(bitmap->Height(), 2);
  const std::uint32_t expected[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFFFFFF00u};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(bitmap->Pixel(i % 3, i / 3), expected[i]) << i;
  const TZipContent zip = ReadZip(*Package->GetArchive()->Stream());
  EXPECT_TRUE(IsPng(zip["TEXTURE/" + GUIDToString(texture->Id()) + "/packed.dds"]));
}

TEST_F(TextureDdsTgaTest, TgaTextureKeepsOrientationAndStraightAlpha)
{
  TQuelmarTextureAsset* texture = Import("grass.tga", TgaFile());
  ASSERT_NE(texture, nullptr);
  TBitmap* bitmap = texture->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 2);
  EXPECT_EQ(bitmap->Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bitmap->Pixel(1, 0), 0x000000FFu);
  EXPECT_EQ(bitmap->Pixel(0, 1), 0x8000FF00u);
  EXPECT_EQ(bitmap->Pixel(1, 1), 0x8000FF00u);
}

TEST_F(TextureDdsTgaTest, UndecodableFilesFailTheImport)
{
  // Bytes that are no DDS picture: the imaging layer's error, naming the file, and no asset is
  // left behind.
  try {
    Import("junk.dds", "DDS |");
    ADD_FAILURE() << "no error";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "Error while loading images from file \"" + Dir.file("junk.dds") +
                               "\" (file format: dds). Exception Message: File \"" + Dir.file("junk.dds") +
                               "\" is not valid image in \"DirectDraw Surface\" format.");
  }
  EXPECT_THROW(Import("empty.tga", ""), EImagingError);

  // A DDS layout the format does not know loads no image at all.
  try {
    Import("premultiplied.dds", DxtFile("DXT2"));
    ADD_FAILURE() << "no error";
  } catch (const EImagingError& e) {
    EXPECT_EQ(e.Message(), "The file \"" + Dir.file("premultiplied.dds") +
                               "\" holds no image the \"DirectDraw Surface\" format can read.");
  }

  // Files cut short are refused alike, by their names, saying what is missing: the DDS without its
  // last level, the TGA without its last run.
  const std::string dds = DxtFile(), tga = TgaFile();
  const struct {
    std::string Name, Bytes, Message;
  } truncated[] = {
      {"wood.dds", dds.substr(0, dds.size() - 4),
       "Error while loading images from file \"" + Dir.file("wood.dds") +
           "\" (file format: dds). Exception Message: The DDS file is truncated: its header states images of 40 "
           "bytes, but only 36 bytes follow it."},
      {"grass.tga", tga.substr(0, tga.size() - 8),
       "Error while loading images from file \"" + Dir.file("grass.tga") +
           "\" (file format: tga). Exception Message: The TGA file is truncated: its header states 2x2 pixels, but "
           "the run-length data ends after 2 of them."},
  };
  for (const auto& c : truncated) {
    try {
      Import(c.Name, c.Bytes);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EImagingError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 0);

  // Extensions outside both decoders are still refused.
  TQuelmarTextureAsset loose(nullptr);
  loose.ImportFromStream(File("leaf.webp", "RIFF"), nullptr);
  try {
    loose.GetBitmap();
    ADD_FAILURE() << "no error";
  } catch (const EQuelmarAssetsException& e) {
    EXPECT_EQ(e.Message(), "Vaultrix.TextureAsset - unsupported file format \".webp\"");
  }
}

// Every picture that does not decode names the file it came from and says what is wrong with it:
// the imported file by its path, a stored picture by its package entry.
TEST_F(TextureDdsTgaTest, PicturesThatDoNotDecodeNameTheirFile)
{
  const std::string png = PictureBytes(".png", 64), tga = TgaFile();
  std::string noise(300, '\0');
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = char((i * 7919 + 13) % 251);
  const struct {
    std::string Name, Bytes, Message;
  } cases[] = {
      {"wood.png", png.substr(0, png.size() / 2),
       Format("Loading bitmap failed (%s): the PNG data is truncated: it ends after %d bytes, inside its IDAT chunk.",
              Dir.file("wood.png"), int64_t(png.size() / 2))},
      {"bark.jpg", noise, "Loading bitmap failed (" + Dir.file("bark.jpg") + "): the bytes are not a JPEG picture."},
      {"grass.tga", tga.substr(0, 18),
       "Error while loading images from file \"" + Dir.file("grass.tga") +
           "\" (file format: tga). Exception Message: The TGA file is truncated: its header states 2x2 pixels, which "
           "take at least 5 bytes of run-length data, but only 0 bytes follow."},
      {"noise.dds", noise,
       "Error while loading images from file \"" + Dir.file("noise.dds") + "\" (file format: dds). Exception Message: "
           "File \"" + Dir.file("noise.dds") + "\" is not valid image in \"DirectDraw Surface\" format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { Import(c.Name, c.Bytes); }), c.Message);
  }
  EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 0);

  // A stored picture that does not decode names its entry in the package.
  TQuelmarTextureAsset* texture = Import("leaf.png", png);
  ASSERT_NE(texture, nullptr);
  const std::string entry = "TEXTURE/" + GUIDToString(texture->Id()) + "/leaf.png";
  TQuelmarArchiveReference* archive = Package->GetArchive();
  // Cut inside its pixel data (the end chunk takes 12 bytes).
  const size_t kept = png.size() - 20;
  TStringStream damaged(png.substr(0, kept));
  archive->DeleteFile(entry);
  archive->AddFromStream(damaged, entry);
  EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { texture->LoadBitmapFromArchive(archive); }),
            Format("Loading bitmap failed (%s): the PNG data is truncated: it ends after %d bytes, inside its IDAT "
                   "chunk.",
                   entry, int64_t(kept)));
}

TEST_F(TextureDdsTgaTest, FormatObjectsLeaveNoOptionsBehind)
{
  // Each decode makes and frees its own format object; the image options stay readable after it.
  ASSERT_NE(Import("a.dds", DxtFile())->GetBitmap(), nullptr);
  ASSERT_NE(Import("b.tga", TgaFile())->GetBitmap(), nullptr);
  EXPECT_EQ(GetImageOption(ImagingDDSLoadedMipMapCount), 2);
  EXPECT_EQ(GetImageOption(ImagingTargaRLE), 0);
  EXPECT_EQ(GetImageOption(ImagingDDSSaveMipMapCount), 1);
}

} // namespace
