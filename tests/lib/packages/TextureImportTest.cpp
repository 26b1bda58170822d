// A model's textures imported into a package: each is stored as the PNG the platform's encoder
// writes, in a deflate entry of stored blocks; prepared ahead on other threads, they give the
// package one texture after another gives, and a texture that fails refuses the import the same
// way, with the same message, the package file left byte for byte as it was.
#include <gtest/gtest.h>

#include "Container.h"
#include "PackageTestSupport.h"
#include "TexturedModels.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.TexturesAhead.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PngEncoder.h"
#include "platform/Zip.h"

#include <map>
#include <regex>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace {

// A picture of its own for texture n: a gradient with a few odd pixels, some half transparent.
void TexturePicture(TBitmap& bitmap, int n, bool alpha)
{
  bitmap.SetSize(40 + 3 * n, 24 + n);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint32_t a = alpha && (x + y + n) % 7 == 0 ? 0x80u : 0xFFu;
      bitmap.SetPixel(x, y, (a << 24) | uint32_t((x * 5 + n * 17) & 255) << 16 | uint32_t((y * 9) & 255) << 8 |
                                uint32_t((x * y + n) & 255));
    }
}

std::string TextureFileBytes(int n, std::string_view extension)
{
  TBitmap bitmap;
  TexturePicture(bitmap, n, n % 3 == 1);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(extension);
  return std::string(bytes.begin(), bytes.end());
}

// Entries of a zip image in directory order, each name and content with its GUIDs numbered by
// their first appearance (a package's GUIDs are new with every import), its model's name without
// the loader's count and its model file without the time it was written, and each PNG's deflated
// bytes as they lie in the file.
struct TNormalisedEntry {
  std::string Name, Content;
  uint16_t Method = 0;
  TBytes Stored; // PNG entries only
  bool operator==(const TNormalisedEntry&) const = default;
};

std::vector<TNormalisedEntry> NormalisedEntries(const std::string& path)
{
  const std::string file = pkgtest::ReadFile(path);
  const TBytes image(file.begin(), file.end());
  static const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const std::regex model("OBJModel[0-9]+");
  std::map<std::string, std::string> numbers;
  const auto number = [&](const std::string& text) {
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), guid), end; it != end; ++it) {
      out.append(last, text.cbegin() + it->position());
      auto [at, added] = numbers.emplace(AnsiUpperCase(it->str()), "");
      if (added)
        at->second = "GUID-" + std::to_string(numbers.size());
      out += at->second;
      last = text.cbegin() + it->position() + it->length();
    }
    return out.append(last, text.cend());
  };
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  std::vector<TNormalisedEntry> entries;
  for (int i = 0; i < zip.FileCount(); ++i) {
    const std::string name(zip.FileName(i));
    const TBytes content = zip.ReadBytes(name);
    TNormalisedEntry entry;
    entry.Name = number(name);
    entry.Method = zip.FileInfo(i).CompressionMethod;
    // A texture's entry keeps its file's name, whatever the format: a PNG all the same.
    if (IsPng(std::string(content.begin(), content.end())))
      entry.Stored = qvtest::zipEntryData(image, name);
    else // the loader names each model it reads in the process anew: OBJModel1, OBJModel2, ...
      entry.Content = std::regex_replace(number(std::string(content.begin(), content.end())), model, "OBJModel");
    // A model file's header holds when it was written (8 bytes from its 14th).
    if (entry.Content.starts_with("Quelmar3D ") && entry.Content.size() >= 32)
      entry.Content.replace(14, 8, 8, '\0');
    entries.push_back(std::move(entry));
  }
  return entries;
}

class TextureImportTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    if (!GetLoaderRegistry().ContainsKey(".obj"))
      AddedObj = true;
    RegisterOBJLoader();
  }

  void TearDown() override
  {
    TQuelmarAssetsPackage::SetTextureThreads(-1);
    if (AddedObj)
      GetLoaderRegistry().Remove(".obj");
  }

  std::string Input(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    pkgtest::WriteFile(path, bytes);
    return path;
  }

  // A model of quads, one material each, naming the textures given (map_Kd lines, in order).
  std::string Model(const std::string& folder, const std::vector<std::string>& textures)
  {
    std::string mtl, obj = "mtllib quads.mtl\nvt 0 0\nvt 1 0\nvt 1 1\n";
    for (size_t i = 0; i < textures.size(); ++i) {
      mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + textures[i] + "\n";
      obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i + 1) + " 0 0\nv " + std::to_string(i) +
             " 1 0\nusemtl m" + std::to_string(i) + "\nf " + std::to_string(3 * i + 1) + "/1 " +
             std::to_string(3 * i + 2) + "/2 " + std::to_string(3 * i + 3) + "/3\n";
    }
    Input(folder + "/quads.mtl", mtl);
    return Input(folder + "/quads.obj", obj);
  }

  // The model imported into a new package at APackage, textures prepared ahead on AThreads.
  void Import(const std::string& AModel, const std::string& APackage, int AThreads, TPoint ALimits = {})
  {
    TQuelmarAssetsPackage::SetTextureThreads(AThreads);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(APackage);
    if (ALimits.X > 0 || ALimits.Y > 0) {
      TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("", nullptr, nullptr);
      options.TextureLimits = ALimits;
      package->SetUserLoadOptions(options);
    }
    ASSERT_NE(package->AddAssetFromFile(AModel), nullptr);
  }

  qvtest::TempDir Dir;
  bool AddedObj = false;
};

} // namespace

// Prepared ahead on several threads, a model's textures make the package that importing them one
// after another makes: the same entries in the same order, every PNG the same bytes. The model
// names more textures than threads, of several formats, one twice, one of a name met before in
// another folder (a texture of its own, under a numbered name) and one that is not there.
TEST_F(TextureImportTest, TexturesPreparedAheadGiveThePackageOneAfterAnotherGives)
{
  std::vector<std::string> textures;
  for (int n = 0; n < 9; ++n) {
    const std::string name = "t" + std::to_string(n) + (n == 4 ? ".bmp" : n == 6 ? ".tif" : ".png");
    Input("in/" + name, TextureFileBytes(n, ExtractFileExt(name)));
    textures.push_back(name);
  }
  Input("in/other/t2.png", TextureFileBytes(20, ".png"));
  textures.insert(textures.begin() + 3, "t1.png");       // the same file again
  textures.insert(textures.begin() + 5, "other/t2.png"); // another t2.png
  textures.insert(textures.begin() + 7, "gone.png");     // no such file
  const std::string model = Model("in", textures);

  for (TPoint limits : {TPoint(), TPoint(32, 0)}) {
    SCOPED_TRACE(limits.X);
    Import(model, Dir.file("one-by-one.zip"), 0, limits);
    Import(model, Dir.file("ahead.zip"), 3, limits);
    const std::vector<TNormalisedEntry> oneByOne = NormalisedEntries(Dir.file("one-by-one.zip"));
    const std::vector<TNormalisedEntry> ahead = NormalisedEntries(Dir.file("ahead.zip"));
    EXPECT_EQ(std::count_if(ahead.begin(), ahead.end(), [](const auto& e) { return !e.Stored.empty(); }), 10);
    ASSERT_EQ(ahead.size(), oneByOne.size());
    for (size_t i = 0; i < ahead.size(); ++i)
      EXPECT_TRUE(ahead[i] == oneByOne[i]) << ahead[i].Name << " / " << oneByOne[i].Name << "\n"
                                           << ahead[i].Content << "\n / \n" << oneByOne[i].Content;
    fs::remove(Dir.file("one-by-one.zip"));
    fs::remove(Dir.file("ahead.zip"));
  }
}

// A texture that fails in the middle of a model's textures refuses the import as it does one
// texture after another: the same message, the package file byte for byte as it was, nothing of
// the model in the package. The textures after it, prepared already or under way, go unused.
TEST_F(TextureImportTest, AFailingTextureInTheMiddleRefusesTheImportAsOneAtATime)
{
  const std::string png = TextureFileBytes(3, ".png");
  struct TCase {
    const char* What;
    std::string Bytes; // of t3.png
  };
  const TCase cases[] = {{"a PNG that is no picture", "not a picture"}, {"a PNG cut short", png.substr(0, png.size() / 2)}};
  const std::string source = Dir.file("package.zip");
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    manager->LoadPackageFromFile(source)->AddAssetFromFile(Input("first/wood.png", TextureFileBytes(30, ".png")));
  }
  const std::string original = pkgtest::ReadFile(source);
  std::vector<std::string> textures;
  for (int n = 0; n < 8; ++n) {
    textures.push_back("t" + std::to_string(n) + ".png");
    Input("in/" + textures.back(), TextureFileBytes(n, ".png"));
  }
  const std::string model = Model("in", textures);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Input("in/t3.png", c.Bytes);
    std::string messages[2];
    for (int threads : {0, 3}) {
      SCOPED_TRACE(threads);
      TQuelmarAssetsPackage::SetTextureThreads(threads);
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(source);
      messages[threads != 0] = qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(model); });
      EXPECT_EQ(pkgtest::ReadFile(source), original);
      EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(source)));
      EXPECT_EQ(package->FindAsset("quads.obj"), nullptr);
    }
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_TRUE(messages[0].starts_with("Loading bitmap failed (" + Dir.file("in/t3.png") + "): ")) << messages[0];
  }
}

// A texture's data entry is a deflate entry of stored blocks holding the PNG the platform's encoder
// writes of the decoded picture, imported alone or with a model; the PNG decodes to the picture.
TEST_F(TextureImportTest, ATextureEntryIsADeflateEntryOfThePngTheEncoderWrote)
{
  const std::string alone = Input("in/alone.png", TextureFileBytes(1, ".png"));
  const std::string model = Model("in", {"t5.png"});
  Input("in/t5.png", TextureFileBytes(5, ".png"));
  const std::string path = Dir.file("package.zip");
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(path);
    ASSERT_NE(package->AddAssetFromFile(alone), nullptr);
    ASSERT_NE(package->AddAssetFromFile(model), nullptr);
  }
  const std::string file = pkgtest::ReadFile(path);
  const TBytes image(file.begin(), file.end());
  TBytesStream stream(image);
  TZipFile zip;
  zip.Open(stream, zmRead);
  int checked = 0;
  for (const auto& [suffix, source] : {std::pair{"/alone.png", alone}, std::pair{"/t5.png", Dir.file("in/t5.png")}}) {
    SCOPED_TRACE(suffix);
    const auto names = zip.FileNames();
    const std::string wanted = suffix;
    const auto entry =
        std::find_if(names.begin(), names.end(), [&wanted](const std::string& n) { return n.ends_with(wanted); });
    ASSERT_NE(entry, names.end());
    EXPECT_EQ(zip.FileInfo(zip.IndexOf(*entry)).CompressionMethod, zcDeflate);
    TBitmap picture;
    picture.LoadFromFile(source);
    TBitmapData data;
    ASSERT_TRUE(picture.Map(TMapAccess::Read, data));
    const std::vector<uint8_t> expected = EncodePng(data.Data, data.Width, data.Height, data.Pitch);
    picture.Unmap(data);
    TBytes stored;
    EXPECT_TRUE(qvtest::storedBlocksContent(qvtest::zipEntryData(image, *entry), stored));
    EXPECT_TRUE(stored == expected);
    TBitmap back;
    back.LoadFromBytes(stored.data(), stored.size());
    ASSERT_EQ(back.Width(), picture.Width());
    ASSERT_EQ(back.Height(), picture.Height());
    for (int y = 0; y < back.Height(); ++y)
      for (int x = 0; x < back.Width(); ++x)
        ASSERT_EQ(back.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

// Textures are taken in the loader's order, but one passed over (its asset there already) or asked
// for out of turn costs nothing but its work: a later one taken throws away those before it, one
// asked for again after that is the asset's own work (none given), and so is one found at another
// file than it was prepared from or asked for under other limits.
TEST_F(TextureImportTest, TexturesTakenOutOfTurnAreTheAssetsOwnWork)
{
  std::vector<std::string> paths;
  for (int n = 0; n < 6; ++n)
    paths.push_back(Input("in/t" + std::to_string(n) + ".png", TextureFileBytes(n, ".png")));
  TQuelmarTexturesAhead* slot = nullptr;
  {
    TQuelmarTexturesAhead ahead(paths, TPoint(), 2, slot);
    EXPECT_EQ(slot, &ahead);
    std::unique_ptr<TPreparedTexture> third = ahead.TakeFor(paths[2], paths[2], ".png", TPoint());
    ASSERT_NE(third, nullptr);
    ASSERT_NE(third->Bitmap, nullptr);
    EXPECT_EQ(third->Bitmap->Width(), 40 + 3 * 2);
    EXPECT_FALSE(third->Png.empty());
    EXPECT_EQ(ahead.TakeFor(paths[0], paths[0], ".png", TPoint()), nullptr); // thrown away
    EXPECT_EQ(ahead.TakeFor(paths[2], paths[2], ".png", TPoint()), nullptr); // taken already
    // Found at another file now: what was prepared from the old one is not given; one not started
    // yet is prepared from the file the asset names, as the asset would.
    if (std::unique_ptr<TPreparedTexture> moved = ahead.TakeFor(paths[3], paths[4], ".png", TPoint())) {
      EXPECT_EQ(moved->Source, paths[4]);
    }
    EXPECT_EQ(ahead.TakeFor(paths[4], paths[4], ".png", TPoint(8, 8)), nullptr); // other limits
    std::unique_ptr<TPreparedTexture> last = ahead.TakeFor(paths[5], paths[5], ".png", TPoint());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Bitmap->Height(), 24 + 5);
    EXPECT_EQ(ahead.TakeFor(Dir.file("in/never.png"), Dir.file("in/never.png"), ".png", TPoint()), nullptr);
  }
  EXPECT_EQ(slot, nullptr); // what stood there before
}

namespace {

// A flat PNG: a picture of AWidth x AHeight pixels in a file of some hundred bytes.
std::string FlatPng(int AWidth, int AHeight, uint32_t AColour)
{
  TBitmap bitmap;
  bitmap.SetSize(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      bitmap.SetPixel(x, y, AColour);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".png");
  return std::string(bytes.begin(), bytes.end());
}

// A PNG of noise: its file is about as large as its picture.
std::string NoisyPng(int ASide, int ASeed)
{
  TBitmap bitmap;
  bitmap.SetSize(ASide, ASide);
  uint32_t state = 2654435761u * uint32_t(ASeed + 1);
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      state = state * 1664525u + 1013904223u;
      bitmap.SetPixel(x, y, 0xFF000000u | (state >> 8));
    }
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(".png");
  return std::string(bytes.begin(), bytes.end());
}

// The bound of every model import, small for a test, put back at its end.
struct TBoundFloorHeld {
  explicit TBoundFloorHeld(uint64_t ABytes) : Previous(TQuelmarAssetsPackage::SetImportBoundFloor(ABytes)) {}
  ~TBoundFloorHeld() { TQuelmarAssetsPackage::SetImportBoundFloor(Previous); }
  uint64_t Previous;
};

constexpr uint64_t MiB = uint64_t(1) << 20;

} // namespace

// The pictures a model import decodes stay with their assets until it ends: they are held under
// one bound for the whole import, max(floor, 100 x the bytes of its texture files). Pictures that
// fill it exactly import; past it the import is refused naming the texture that passes it and what
// the pictures hold, at the same texture and with the same message whether textures are prepared
// ahead or one after another, and the package file is left byte for byte as it was. Everything
// held stays within the bound but for the file of the texture being decoded, held beside.
TEST_F(TextureImportTest, AModelImportsPicturesStayWithinOneBound)
{
  const TBoundFloorHeld floor(3 * MiB); // three flat 512 x 512 pictures of 1 MiB each
  struct TCase {
    const char* What;
    std::vector<std::string> Files; // t0.png, t1.png, ... in the model's order
    int Refused;                    // the texture refused, or -1
    const char* Reason;             // what its message says after the path
  };
  const std::string flat512 = FlatPng(512, 512, 0xFF336699u);
  const std::string flat256 = FlatPng(256, 256, 0xFF996633u);
  const TCase cases[] = {
      {"two flat pictures of 1 MiB: within", {flat512, flat512}, -1, ""},
      {"three flat pictures of 1 MiB fill the floor exactly: within", {flat512, flat512, flat512}, -1, ""},
      {"the fourth flat picture of 1 MiB passes the floor", {flat512, flat512, flat512, flat512}, 3,
       "its 512 x 512 pixels would take the pictures of the import past its bound of 3145728 bytes (the pictures "
       "before it hold 3145728, it needs 1048576 more)"},
      {"a large flat picture after small ones", {flat256, flat256, FlatPng(1024, 1024, 0xFF00FF00u), flat256}, 2,
       "its 1024 x 1024 pixels would take the pictures of the import past its bound of 3145728 bytes (the pictures "
       "before it hold 524288, it needs 4194304 more)"},
      {"files large enough raise the bound: noise", {NoisyPng(512, 1), NoisyPng(512, 2), NoisyPng(512, 3), NoisyPng(512, 4)},
       -1, ""},
  };
  const std::string source = Dir.file("package.zip");
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    manager->LoadPackageFromFile(source)->AddAssetFromFile(Input("first/wood.png", TextureFileBytes(30, ".png")));
  }
  const std::string original = pkgtest::ReadFile(source);
  int folder = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string in = "in" + std::to_string(folder++);
    std::vector<std::string> textures;
    for (size_t i = 0; i < c.Files.size(); ++i) {
      textures.push_back("t" + std::to_string(i) + ".png");
      Input(in + "/" + textures.back(), c.Files[i]);
    }
    const std::string model = Model(in, textures);
    size_t largestFile = 0;
    for (const std::string& file : c.Files)
      largestFile = std::max(largestFile, file.size());
    for (int threads : {0, 3, 3, 3}) {
      SCOPED_TRACE(threads);
      TQuelmarAssetsPackage::SetTextureThreads(threads);
      const std::string package = Dir.file("copy.zip");
      pkgtest::WriteFile(package, original);
      {
        auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
        TQuelmarAssetsPackage* opened = manager->LoadPackageFromFile(package);
        const std::string message = qvtest::MessageOf<Exception>([&] { opened->AddAssetFromFile(model); });
        if (c.Refused < 0) {
          EXPECT_EQ(message, "");
          EXPECT_NE(opened->FindAsset("quads.obj"), nullptr);
        } else {
          EXPECT_EQ(message, "Vaultrix.TextureAsset - \"" + Dir.file(in + "/t" + std::to_string(c.Refused) + ".png") +
                                 "\": " + c.Reason);
          EXPECT_EQ(opened->FindAsset("quads.obj"), nullptr);
        }
      }
      const TQuelmarAssetsPackage::TImportMemoryFigures figures = TQuelmarAssetsPackage::LastImportMemory();
      EXPECT_GE(figures.Limit, 3 * MiB);
      EXPECT_LE(figures.MostHeld, figures.Limit + largestFile);
      if (c.Refused >= 0) {
        EXPECT_TRUE(pkgtest::ReadFile(package) == original);
        EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(package)));
      }
      fs::remove(package);
    }
  }
}

namespace {

// A SketchUp model holding the pictures APictures (their PNG files' bytes) as textures of those
// names, one material each, in that order. The reader writes each picture as a PNG file of its own
// and imports that.
std::string SketchUpModel(const std::vector<std::string>& ANames, const std::vector<std::string>& APictures)
{
  qvskp::TContainerWriter writer;
  for (size_t i = 0; i < ANames.size(); ++i) {
    TBitmap picture;
    picture.LoadFromBytes(reinterpret_cast<const uint8_t*>(APictures[i].data()), APictures[i].size());
    std::vector<uint8_t> rgba;
    rgba.reserve(size_t(picture.Width()) * size_t(picture.Height()) * 4);
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
        const TAlphaColor pixel = picture.Pixel(x, y);
        rgba.insert(rgba.end(), {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel), uint8_t(pixel >> 24)});
      }
    const auto texture =
        int32_t(writer.AddTexture(ANames[i], uint32_t(picture.Width()), uint32_t(picture.Height()), rgba));
    const auto material = int32_t(writer.AddMaterial("m" + std::to_string(i), {255, 255, 255, 255}, 1, texture));
    writer.AddFace(qvskp::TContainerWriter::ModelEntities,
                   {{{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}}}, material);
  }
  const std::vector<uint8_t> bytes = writer.Bytes();
  return std::string(bytes.begin(), bytes.end());
}

} // namespace

// An import's bound is fixed from all its texture files before the first picture is decoded, so its
// verdict does not depend on their order, whichever reader names them: flat pictures past the
// floor and one noisy picture whose file raises the bound above them all import whether the noisy
// one comes first or last (a bound grown with the files read so far refused the last flat one when
// the noisy one came last), and the bound is the same.
TEST_F(TextureImportTest, AnImportsVerdictDoesNotDependOnItsTexturesOrder)
{
  const TBoundFloorHeld floor(MiB); // four flat 256 x 256 pictures of 256 KiB each
  const std::string flat = FlatPng(256, 256, 0xFF336699u);
  const std::string noisy = NoisyPng(80, 7); // 25 KiB of pixels in a file of some 19 KB
  ASSERT_GT(100 * (5 * flat.size() + noisy.size()), 5 * 256 * 1024 + 80 * 80 * 4);
  ASSERT_LT(100 * 5 * flat.size(), MiB);
  const TRegisteredReaders readers(texmodels::ReaderExtensions, texmodels::RegisterReaders);
  std::vector<texmodels::TTexturedModel> models = texmodels::TexturedModels();
  models.push_back({"m.obm", texmodels::OBM});
  models.push_back({"m.skp", [&](const std::vector<std::string>& ANames, const texmodels::TBeside&) {
                      std::vector<std::string> pictures;
                      for (const std::string& name : ANames)
                        pictures.push_back(name.starts_with("n") ? noisy : flat);
                      return SketchUpModel(ANames, pictures);
                    }});
  const struct {
    const char* What;
    bool NoisyFirst;
  } orders[] = {{"the noisy picture first", true}, {"the noisy picture last", false}};
  for (const auto& [file, build] : models) {
    for (const auto& order : orders) {
      SCOPED_TRACE(file + ", " + order.What);
      const std::string in = file + (order.NoisyFirst ? "-first" : "-last");
      std::vector<std::string> textures;
      for (int n = 0; n < 6; ++n) {
        const bool isNoisy = n == (order.NoisyFirst ? 0 : 5);
        textures.push_back((isNoisy ? "n" : "f") + std::to_string(n) + ".png");
        Input(in + "/" + textures.back(), isNoisy ? noisy : flat);
      }
      const std::string model = Dir.file(in + "/" + file);
      Input(in + "/" + file, build(textures, {model, [&](const std::string& AName, const std::string& ABytes) {
                                                Input(in + "/" + AName, ABytes);
                                              }}));
      for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        TQuelmarAssetsPackage::SetTextureThreads(threads);
        auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
        TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Dir.file(in + std::to_string(threads) + ".zip"));
        EXPECT_EQ(qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(model); }), "");
        TQuelmarAsset* asset = package->FindAsset(file);
        EXPECT_EQ(asset ? asset->GetSubGroup(1)->Assets().Count() : -1, 6); // every picture imported
        EXPECT_EQ(TQuelmarAssetsPackage::LastImportMemory().Limit, 100 * (5 * flat.size() + noisy.size()));
      }
    }
  }
}

// Texture files that are no pictures, each larger than the bound's floor: prepared ahead, they are
// never read while another is (a thread takes a file's bytes from the bound before it reads it, and
// work ahead holds no more than half the floor), so a refused import holds one file at a time, as
// one after another does, and is refused at the first file with the message one after another gives.
TEST_F(TextureImportTest, TexturesThatAreNoPicturesAreNotReadAheadPastTheBound)
{
  const TBoundFloorHeld floor(MiB);
  std::vector<std::string> textures;
  for (int n = 1; n <= 4; ++n) {
    textures.push_back("j" + std::to_string(n) + ".png");
    Input("in/" + textures.back(), std::string(2 * MiB + n, '\0'));
  }
  const std::string model = Model("in", textures);
  std::string messages[2];
  for (int threads : {0, 4}) {
    SCOPED_TRACE(threads);
    TQuelmarAssetsPackage::SetTextureThreads(threads);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Dir.file("package.zip"));
    messages[threads != 0] = qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(model); });
    const TQuelmarAssetsPackage::TImportMemoryFigures figures = TQuelmarAssetsPackage::LastImportMemory();
    EXPECT_EQ(figures.MostHeld, 2 * MiB + 1); // j1.png's bytes alone
  }
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_TRUE(messages[0].starts_with("Loading bitmap failed (" + Dir.file("in/j1.png") + "): ")) << messages[0];
}

// A texture no thread started is prepared in its turn when it is taken: its picture stays the
// import's, as a picture the asset decodes does (one given back would let a later texture pass the
// bound), and one taken from the threads moves to the turn; the file's bytes go back either way.
TEST_F(TextureImportTest, APictureTakenInItsTurnStaysWithTheImportsBound)
{
  std::vector<std::string> paths;
  for (int n = 0; n < 3; ++n)
    paths.push_back(Input("in/t" + std::to_string(n) + ".png", TextureFileBytes(n, ".png")));
  const auto picture = [](int n) { return uint64_t(40 + 3 * n) * uint64_t(24 + n) * 4; };
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TMemoryBound bound(MiB);
    TQuelmarTexturesAhead* slot = nullptr;
    {
      TQuelmarTexturesAhead ahead(paths, TPoint(), threads, slot, &bound);
      for (int n = 0; n < 3; ++n) {
        std::unique_ptr<TPreparedTexture> taken = ahead.TakeFor(paths[n], paths[n], ".png", TPoint());
        ASSERT_NE(taken, nullptr);
        ASSERT_NE(taken->Bitmap, nullptr);
      }
    }
    EXPECT_EQ(bound.TurnHeld(), picture(0) + picture(1) + picture(2));
    EXPECT_EQ(bound.AheadHeld(), 0u);
  }
}

// A COLLADA document's nodes may instance nodes of another document beside it: that document is
// read for its nodes alone (what they instance is not shown), so its pictures are nothing of the
// import: neither looked for nor decoded, stored or counted. A picture there that would pass the
// bound (a flat 1024 x 1024 PNG past a floor of 1 MiB) leaves the import and its figures as the
// model's own picture makes them, while the same picture named by a model's own document refuses
// its import, naming it.
TEST_F(TextureImportTest, PicturesOfADocumentAnotherInstancesAreNoPartOfItsImport)
{
  const TBoundFloorHeld floor(MiB);
  const TRegisteredReaders readers(texmodels::ReaderExtensions, texmodels::RegisterReaders);
  const std::string body = FlatPng(256, 256, 0xFF336699u), tyre = FlatPng(1024, 1024, 0xFF202020u);
  ASSERT_LT(100 * (body.size() + tyre.size()), MiB); // the floor is the bound either way
  // A triangle whose material shows the image file APicture, placed by the node ANode, with the
  // nodes AAlso beside it in the scene (ANode in a library of nodes when ALibrary).
  const auto document = [](const std::string& APicture, const std::string& ANode, const std::string& AAlso,
                           bool ALibrary) {
    using namespace daetest;
    const std::string geometry =
        Geometry("G", Source("P", "0 0 0  1 0 0  0 1 0", {"X", "Y", "Z"}) + "<vertices id=\"V\">" +
                          daetest::Input("POSITION", "P") + "</vertices><triangles count=\"1\" material=\"paint\">" +
                          daetest::Input("VERTEX", "V", 0) + "<p>0 1 2</p></triangles>");
    const std::string placed = Node(ANode, InstanceGeometry("G", Bind("paint", "m")));
    const std::string lambert = "<technique sid=\"common\"><lambert><diffuse><texture texture=\"img-sampler\"/>"
                                "</diffuse></lambert></technique>";
    return Document(Library("images", Image("img", APicture)) + Library("effects", Effect("fx", Sampled("img") + lambert)) +
                    Library("materials", Material("m", "fx")) + Library("geometries", geometry) +
                    (ALibrary ? Library("nodes", placed) + Scene(AAlso) : Scene(placed + AAlso)));
  };
  Input("in/body.png", body);
  const std::string tyrePath = Input("in/tyre.png", tyre);
  Input("in/parts.dae", document("tyre.png", "wheel", "", true));
  const std::string car = Input(
      "in/car.dae", document("body.png", "body", daetest::Node("front", "<instance_node url=\"parts.dae#wheel\"/>"), false));
  const std::string wheel = Input("in/wheel.dae", document("tyre.png", "wheel", "", false));
  for (int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    TQuelmarAssetsPackage::SetTextureThreads(threads);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Dir.file("car" + std::to_string(threads) + ".zip"));
    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(car); }), "");
    TQuelmarAsset* asset = package->FindAsset("car.dae");
    ASSERT_NE(asset, nullptr);
    std::vector<std::string> stored;
    for (const auto& [id, texture] : asset->GetSubGroup(1)->Assets())
      stored.push_back(texture->Filename());
    EXPECT_EQ(stored, std::vector<std::string>{"body.png"});
    const TQuelmarAssetsPackage::TImportMemoryFigures figures = TQuelmarAssetsPackage::LastImportMemory();
    EXPECT_EQ(figures.Limit, MiB);
    EXPECT_EQ(figures.MostHeld, 256 * 256 * 4 + body.size()); // body's picture, and its file while decoded
    // The other document was read, for its nodes, and holds no picture.
    const auto* model = dynamic_cast<const TDAEModel*>(dynamic_cast<TQuelmarModelAsset*>(asset)->Model());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->ExternalModels().size(), 1u);
    EXPECT_TRUE(model->ExternalModels()[0]->Images().empty());
    EXPECT_TRUE(model->ExternalModels()[0]->TextureAssets().empty());

    EXPECT_EQ(qvtest::MessageOf<Exception>([&] { package->AddAssetFromFile(wheel); }),
              "Vaultrix.TextureAsset - \"" + tyrePath +
                  "\": its 1024 x 1024 pixels would take the pictures of the import past its bound of 1048576 bytes "
                  "(the pictures before it hold 0, it needs 4194304 more)");
    EXPECT_EQ(package->FindAsset("wheel.dae"), nullptr);
  }
}
