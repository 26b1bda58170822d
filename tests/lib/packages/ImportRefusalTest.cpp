// A refused import, of any kind of asset and through any road (a file into the package or into a
// group, a stream, a model's textures), leaves the package file byte for byte as it was and nothing
// of it in memory; a file of the same name imports afterwards, and a reopen shows only what stands.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Exceptions.h"
#include "platform/NetEncoding.h"
#include "platform/ProcessMemory.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

#include <chrono>
#include <functional>

using namespace pkgtest;
namespace fs = std::filesystem;

namespace {

std::string BigEndian32(uint32_t v)
{
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG chunk: length, type, data, CRC-32 of type and data.
std::string PngChunk(const std::string& type, const std::string& data)
{
  const std::string summed = type + data;
  return BigEndian32(static_cast<uint32_t>(data.size())) + summed + BigEndian32(Crc32(0, summed.data(), summed.size()));
}

// A well-formed PNG header stating width x height RGBA pixels, with a token IDAT: a few hundred
// bytes that would decode to far more than any picture a package takes.
std::string HugePng(uint32_t width, uint32_t height)
{
  // 8 bits per channel, RGBA, deflate, no filter method, no interlace.
  const std::string header = BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\0\0\0", 5);
  const std::string row(64, '\0');
  const TBytes idat = ZCompressBytes(row.data(), row.size());
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", std::string(idat.begin(), idat.end())) + PngChunk("IEND", "");
}

// A stream that breaks after a few bytes, as a failing disk or connection would.
class TBrokenStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override
  {
    if (FPosition >= 8)
      throw EReadError("Stream read error: the source went away");
    const int64_t n = std::min<int64_t>(count, 8 - FPosition);
    std::memset(buffer, 'x', static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    FPosition = origin == soBeginning ? offset : origin == soCurrent ? FPosition + offset : 4096 + offset;
    return FPosition;
  }
  int64_t Size() override { return 4096; }

private:
  int64_t FPosition = 0;
};

class ImportRefusalTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    // The suite's other tests see no OBJ, PLY or glTF reader: only what this one adds goes again.
    for (const char* extension : {".obj", ".ply", ".gltf"})
      if (!GetLoaderRegistry().ContainsKey(extension))
        Added.push_back(extension);
    RegisterOBJLoader();
    RegisterPLYLoader();
    RegisterGLTFLoader();
    Source = Dir.file("package.zip");
    // A package that already holds something of every road: a picture, a model with its texture
    // and a text asset.
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    package->AddAssetFromFile(Input("good/wood.png", PictureBytes(".png")));
    Input("good/crate.mtl", "newmtl m\nmap_Kd wood.png\n");
    package->AddAssetFromFile(Input("good/crate.obj", "mtllib crate.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"));
    TStringStream notes("north gate");
    package->GetGroupByExtension(".txt")->GetAssetFromStream("notes.txt", &notes);
    Original = pkgtest::ReadFile(Source);
    ASSERT_FALSE(Original.empty());
  }

  void TearDown() override
  {
    for (const char* extension : Added)
      GetLoaderRegistry().Remove(extension);
  }

  std::string Input(const std::string& name, const std::string& bytes)
  {
    const std::string path = Dir.file(name);
    pkgtest::WriteFile(path, bytes);
    return path;
  }

  // Every asset of the package, with its sub-groups' assets, by archive path and file name.
  static std::vector<std::string> AssetsOf(const TQuelmarAssetsGroupCollection& groups)
  {
    std::vector<std::string> names;
    for (int g = 0; g < groups.Count(); ++g)
      for (TQuelmarAsset* asset : groups.Items(g)->Assets().Values()) {
        names.push_back(asset->GetArchivePath() + "/" + asset->Filename());
        if (asset->SubGroups()) {
          const std::vector<std::string> inner = AssetsOf(*asset->SubGroups());
          names.insert(names.end(), inner.begin(), inner.end());
        }
      }
    std::sort(names.begin(), names.end());
    return names;
  }

  qvtest::TempDir Dir;
  std::string Source, Original;
  std::vector<const char*> Added;
};

TEST_F(ImportRefusalTest, ARefusedImportLeavesThePackageFileByteForByte)
{
  const std::string png = PictureBytes(".png", 32);
  std::string tgaHeader(18, '\0');
  tgaHeader[2] = 2; // true colour
  tgaHeader[12] = 64;
  tgaHeader[14] = 64;
  tgaHeader[16] = 32;
  std::string randomBytes;
  for (unsigned seed = 7; randomBytes.size() < 512;) {
    seed = seed * 1103515245u + 12345u;
    randomBytes += static_cast<char>(seed >> 16);
  }
  const std::string texturedObj = "mtllib house.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  fs::create_directories(Dir.file("in/song.wav"));

  using TRoad = std::function<void(TQuelmarAssetsPackage&)>;
  struct TCase {
    std::string What;
    std::vector<std::pair<std::string, std::string>> Files; // written into in/ first
    TRoad Import;
  };
  const auto intoPackage = [&](const std::string& name) -> TRoad {
    return [this, name](TQuelmarAssetsPackage& p) { p.AddAssetFromFile(Dir.file("in/" + name)); };
  };
  const auto intoGroup = [&](const std::string& name) -> TRoad {
    return [this, name](TQuelmarAssetsPackage& p) {
      p.GetGroupByExtension(ExtractFileExt(name))->ImportAssetFromFile(Dir.file("in/" + name));
    };
  };
  const TCase cases[] = {
      {"a PNG cut in half", {{"plank.png", png.substr(0, png.size() / 2)}}, intoPackage("plank.png")},
      {"a TGA cut after its header", {{"grass.tga", tgaHeader}}, intoPackage("grass.tga")},
      {"a DDS of random bytes", {{"stone.dds", "DDS " + randomBytes}}, intoGroup("stone.dds")},
      {"a PNG past the picture bound", {{"sky.png", HugePng(60000, 60000)}}, intoPackage("sky.png")},
      {"a JPEG of random bytes", {{"bark.jpg", randomBytes}}, intoGroup("bark.jpg")},
      {"a model whose texture is a text file",
       {{"house.obj", texturedObj}, {"house.mtl", "newmtl m\nmap_Kd readme.txt\n"}, {"readme.txt", "hello"}},
       intoPackage("house.obj")},
      {"a model whose picture does not decode",
       {{"house.obj", texturedObj}, {"house.mtl", "newmtl m\nmap_Kd roof.png\n"}, {"roof.png", "not a picture"}},
       intoGroup("house.obj")},
      // Refused by its size before a byte of it is read: a sparse file of 3 GiB.
      {"a model whose texture is larger than any picture",
       {{"cabin.obj", "mtllib cabin.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"cabin.mtl", "newmtl m\nmap_Kd huge.png\n"},
        {"huge.png", png}},
       [this](TQuelmarAssetsPackage& p) {
         fs::resize_file(Dir.file("in/huge.png"), uint64_t(3) << 30);
         p.AddAssetFromFile(Dir.file("in/cabin.obj"));
       }},
      {"a model that does not read", {{"mesh.ply", "ply\nformat ascii 1.0\nelement vertex 99\nend_header\n1 2\n"}},
       intoPackage("mesh.ply")},
      {"a folder under a sound's name", {}, intoPackage("song.wav")},
      {"a model from a stream whose texture is a text file",
       {{"house.obj", texturedObj}, {"house.mtl", "newmtl m\nmap_Kd readme.txt\n"}, {"readme.txt", "hello"}},
       [this, texturedObj](TQuelmarAssetsPackage& p) {
         TStringStream model(texturedObj);
         p.GetAssetFromStream(0, Dir.file("in/house.obj"), &model);
       }},
      {"a text from a stream that breaks", {},
       [](TQuelmarAssetsPackage& p) {
         TBrokenStream broken;
         p.GetAssetFromStream(4, "broken.txt", &broken);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& [name, bytes] : c.Files)
      Input("in/" + name, bytes);
    // Its time too: a backup or a sync tool would copy a package whose time changed again.
    const auto lastYear = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(Source, lastYear);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    const std::vector<std::string> before = AssetsOf(*package->Groups());
    EXPECT_ANY_THROW(c.Import(*package));
    EXPECT_EQ(pkgtest::ReadFile(Source), Original);
    EXPECT_EQ(fs::last_write_time(Source), lastYear);
    EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(Source)));
    EXPECT_EQ(AssetsOf(*package->Groups()), before);
    // The package goes on: a save writes what it held before, and a reopen shows nothing new.
    package->SaveToFile(Source);
    auto reopened = TComponent::CreateUnowned<TQuelmarVaultrix>();
    EXPECT_EQ(AssetsOf(*reopened->LoadPackageFromFile(Source)->Groups()), before);
    pkgtest::WriteFile(Source, Original);
  }

  // A good file under a refused one's name imports afterwards, and stays after a reopen.
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
  // Every kind of picture, the framework's own (DDS, TGA) too, by the same bound.
  Input("in/lodge.obj", "mtllib lodge.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  Input("in/lodge.mtl", "newmtl m\nmap_Kd huge.dds\n");
  fs::resize_file(Input("in/huge.dds", "DDS "), uint64_t(3) << 30);
  for (const auto& [model, picture] : {std::pair{"in/cabin.obj", "in/huge.png"}, std::pair{"in/lodge.obj", "in/huge.dds"}}) {
    const std::string path = Dir.file(model);
    EXPECT_EQ(qvtest::MessageOf<EBitmapLoadingFailed>([&] { package->AddAssetFromFile(path); }),
              "Loading bitmap failed (" + Dir.file(picture) + "): its 3221225472 bytes are more than a picture may have.");
  }
  EXPECT_ANY_THROW(package->AddAssetFromFile(Dir.file("in/sky.png")));
  TQuelmarAsset* sky = package->AddAssetFromFile(Input("later/sky.png", PictureBytes(".png", 8)));
  ASSERT_NE(sky, nullptr);
  auto reopened = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAsset* stored = reopened->LoadPackageFromFile(Source)->FindAsset("sky.png");
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(dynamic_cast<TQuelmarTextureAsset*>(stored)->GetBitmap(), nullptr);
  EXPECT_EQ(dynamic_cast<TQuelmarTextureAsset*>(stored)->GetBitmap()->Width(), 8);
}

// Inside a larger change, a refused import takes back only its own entries: what the change did
// before it stands, and the whole change is written once it closes.
TEST_F(ImportRefusalTest, ARefusalInsideALargerChangeKeepsWhatCameBefore)
{
  const std::string png = PictureBytes(".png", 16);
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
  {
    TQuelmarArchiveSession change(*package->GetArchive());
    TStringStream first("first");
    package->GetGroupByExtension(".txt")->GetAssetFromStream("first.txt", &first);
    const std::string notes = package->FindAsset("notes.txt")->GetArchivePath() + "/notes.txt";
    package->GetArchive()->DeleteFile(notes);
    EXPECT_ANY_THROW(package->AddAssetFromFile(Input("in/cut.png", png.substr(0, png.size() / 2))));
    TStringStream second("second");
    package->GetGroupByExtension(".txt")->GetAssetFromStream("second.txt", &second);
    change.Close();
  }
  TStringStream original(Original);
  const TZipContent before = ReadZip(original);
  const TZipContent after = pkgtest::ReadZipFile(Source);
  EXPECT_FALSE(after.Has(package->FindAsset("notes.txt")->GetArchivePath() + "/notes.txt"));
  const auto count = [](const TZipContent& content, std::string_view part) {
    return std::count_if(content.Names.begin(), content.Names.end(),
                         [&](const std::string& name) { return name.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count(after, "/first.txt") + count(after, "/second.txt"), 2);
  EXPECT_EQ(count(after, "TEXTURE/"), count(before, "TEXTURE/"));
  EXPECT_EQ(after.Names.size(), before.Names.size() + 4 - 1); // two texts with descriptors, less the notes
  EXPECT_TRUE(UnzipAccepts(Source));
}

// A refused import into a path where no package was leaves no file there: the empty archive the
// package made goes with the import. The package goes on: a later import makes the file again. A
// package file that was there before, empty or not, stays as it was.
TEST_F(ImportRefusalTest, ARefusedImportIntoAPathWhereNoPackageWasLeavesNoFileThere)
{
  const std::string texturedObj = "mtllib house.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  Input("in/house.obj", texturedObj);
  Input("in/house.mtl", "newmtl m\nmap_Kd roof.png\n");
  const std::string png = PictureBytes(".png", 16);
  Input("in/roof.png", png.substr(0, png.size() / 2));
  const std::string fresh = Dir.file("fresh.zip");
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(fresh);
    EXPECT_EQ(fs::file_size(fresh), 22u); // made as the package was set up
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_ANY_THROW(package->AddAssetFromFile(Dir.file("in/house.obj")));
      EXPECT_FALSE(fs::exists(fresh));
      EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(fresh)));
    }
    EXPECT_NE(package->AddAssetFromFile(Input("in/later.txt", "later")), nullptr);
    EXPECT_TRUE(UnzipAccepts(fresh));
  }
  auto reopened = TComponent::CreateUnowned<TQuelmarVaultrix>();
  EXPECT_NE(reopened->LoadPackageFromFile(fresh)->FindAsset("later.txt"), nullptr);

  // An empty package that was there, and the package of this suite, stay.
  const std::string empty = Dir.file("empty.zip");
  {
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    manager->LoadPackageFromFile(empty);
  }
  const std::string emptyBytes = pkgtest::ReadFile(empty);
  ASSERT_EQ(emptyBytes.size(), 22u);
  for (const std::string& path : {empty, Source}) {
    SCOPED_TRACE(path);
    const std::string before = pkgtest::ReadFile(path);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    EXPECT_ANY_THROW(manager->LoadPackageFromFile(path)->AddAssetFromFile(Dir.file("in/house.obj")));
    EXPECT_EQ(pkgtest::ReadFile(path), before);
  }
}

// Every kind of refusal into a path where no package was leaves no file there: those a group's
// import makes, and those made before any group takes the file (no group takes its kind: a binary
// glTF, an unknown extension, a folder), through every road.
TEST_F(ImportRefusalTest, EveryKindOfRefusalIntoAPathWhereNoPackageWasLeavesNoFile)
{
  const std::string png = PictureBytes(".png", 16);
  const std::string cutPicture = Input("in/cut.png", png.substr(0, png.size() / 2));
  const std::string noModel = Input("in/box.obm", "v 0 0 0\n");
  const std::string glb = Input("in/scene.glb", std::string("glTF\2\0\0\0", 8));
  const std::string unknown = Input("in/data.xyz", "?");
  const std::string folder = Dir.file("in/shots");
  const std::string folderNamedAsPicture = Dir.file("in/shots.png");
  fs::create_directories(folder);
  fs::create_directories(folderNamedAsPicture);
  const auto noGroup = [](const std::string& APath, const std::string& AExt) {
    return "no valid asset group for this media type found: " + APath + " [\"" + AExt + "\"]";
  };
  struct TCase {
    std::string Name;
    std::function<void(TQuelmarAssetsPackage&)> Import;
    std::string Message; // empty: the reader's or decoder's own, not checked here
  };
  TBrokenStream broken;
  const std::vector<TCase> cases = {
      {"a picture that does not decode", [&](auto& p) { p.AddAssetFromFile(cutPicture); }, ""},
      {"a model file its reader refuses", [&](auto& p) { p.AddAssetFromFile(noModel); }, ""},
      {"a binary glTF", [&](auto& p) { p.AddAssetFromFile(glb); }, noGroup(glb, ".glb")},
      {"an unknown extension", [&](auto& p) { p.AddAssetFromFile(unknown); }, noGroup(unknown, ".xyz")},
      {"a folder", [&](auto& p) { p.AddAssetFromFile(folder); }, noGroup(folder, "")},
      {"a folder named as a picture", [&](auto& p) { p.AddAssetFromFile(folderNamedAsPicture); }, ""},
      {"into a group", [&](auto& p) { p.GetGroupByExtension(".png")->ImportAssetFromFile(cutPicture); }, ""},
      {"a stream that breaks", [&](auto& p) { p.GetGroupByExtension(".txt")->GetAssetFromStream("s.txt", &broken); },
       "Stream read error: the source went away"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const std::string fresh = Dir.file("fresh" + std::to_string(i) + ".zip");
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(fresh);
    ASSERT_EQ(fs::file_size(fresh), 22u); // made as the package was set up
    const std::string message = qvtest::MessageOf<Exception>([&] { c.Import(*package); });
    EXPECT_FALSE(message.empty());
    if (!c.Message.empty()) {
      EXPECT_EQ(message, c.Message);
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(fresh)));
    // The package goes on: the next import makes the file.
    EXPECT_NE(package->AddAssetFromFile(Input("in/later.txt", "later")), nullptr);
    EXPECT_TRUE(UnzipAccepts(fresh));
  }
}

// A glTF document of one triangle whose positions (36 bytes) begin a buffer of ABufferBytes given by
// AUri (a file's name, or a data uri), its indices in a data uri of their own.
std::string TriangleGltf(const std::string& AUri, size_t ABufferBytes)
{
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0, "indices": 1}]}],
    "materials": [{"name": "m0"}],
    "buffers": [{"uri": ")" + AUri + R"(", "byteLength": )" + std::to_string(ABufferBytes) + R"(},
                {"uri": "data:application/octet-stream;base64,AAABAAIAAAA=", "byteLength": 8}],
    "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 1, "byteLength": 6}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                   "min": [0, 0, 0], "max": [1, 1, 0]},
                  {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]})";
}

std::string Repeat(const std::string& AText, int ACount)
{
  std::string out;
  for (int i = 0; i < ACount; ++i)
    out += AText;
  return out;
}

// An OBJ file of ATriangles triangles, each of three positions of its own.
std::string TrianglesObj(int ATriangles)
{
  std::string obj;
  for (int i = 0; i < 3 * ATriangles; ++i)
    obj += "v " + std::to_string(i) + " " + std::to_string(i % 3) + " 0\n";
  for (int i = 0; i < ATriangles; ++i)
    obj += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
  return obj;
}

// An ASCII PLY file of AVertices vertices of x, y and z alone, and one face.
std::string PositionsPly(int AVertices)
{
  std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(AVertices) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                    "property list uchar int vertex_indices\nend_header\n";
  for (int i = 0; i < AVertices; ++i)
    ply += std::to_string(i) + " " + std::to_string(i % 3) + " 0\n";
  return ply + "3 0 1 2\n";
}

// A model whose own data find no memory (a test makes allocations of a size fail, as the system
// does when the memory or the address space has run out) is refused naming the model file and the
// part being read: the package file byte for byte as it was, nothing of the model in it. With the
// memory there, the same file imports.
TEST_F(ImportRefusalTest, AModelWhoseDataFindNoMemoryIsRefusedNamingTheFileAndThePart)
{
  constexpr uint64_t MiB = uint64_t(1) << 20;
  std::string positions(36, '\0');
  const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::memcpy(positions.data(), triangle, sizeof triangle);
  // A buffer file of 1 MiB; a data uri of 1048578 bytes (no padding: a multiple of three).
  const std::string bufferFile = positions + std::string(MiB - 36, '\0');
  TBytes inlineBuffer(bufferFile.begin(), bufferFile.end());
  inlineBuffer.resize(MiB + 2);
  const std::string dataUri =
      "data:application/octet-stream;base64," + TNetEncoding::Base64String.EncodeBytesToString(inlineBuffer);
  struct TCase {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Files; // written into oom/, the model first
    uint64_t FailFrom;
    std::string Part; // as the message names it, after the model's name
  };
  const TCase cases[] = {
      {"a glTF buffer file that can be neither mapped nor read",
       {{"mesh.gltf", TriangleGltf("mesh.bin", MiB)}, {"mesh.bin", bufferFile}},
       MiB,
       " (its buffer file \"" + Dir.file("oom/mesh.bin") + "\" of 1048576 bytes)"},
      {"a glTF buffer in a data uri", {{"inline.gltf", TriangleGltf(dataUri, MiB + 2)}}, MiB,
       " (its buffer in a data uri of 1048578 bytes)"},
      {"the vertex table of an OBJ file", {{"table.obj", TrianglesObj(30000)}}, MiB,
       " (its vertex table of 65536 positions)"},
      // 40000 faces of one triangle's corners: their table grows past 8192 faces to ask for 589896 bytes.
      {"the face table of an OBJ file", {{"faces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + Repeat("f 1 2 3\n", 40000)}},
       512 * 1024, " (its face table of 24576 corners)"},
      // 3000 vertices of 48 bytes (position, normal, binormal, tangent) where the vertex table asks
      // for 49152 bytes at most.
      {"the vertex buffer of an OBJ file's mesh", {{"buffer.obj", TrianglesObj(1000)}}, 144000,
       " (a vertex buffer of 3000 vertices, 144000 bytes)"},
      // Positions only: the colours the reader gives each vertex (16 bytes) are no part of the file,
      // which names its positions. Their table of 32768 asks for 1 MiB as the 32769th comes.
      {"the vertex table of a PLY file without colours", {{"grey.ply", PositionsPly(40000)}}, MiB,
       " (its vertex table of 32769 positions)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (const auto& [name, bytes] : c.Files)
      Input("oom/" + name, bytes);
    const std::string model = Dir.file("oom/" + c.Files.front().first);
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    const std::vector<std::string> before = AssetsOf(*package->Groups());
    const uint64_t previous = FailDataAllocationsFrom(c.FailFrom);
    const std::string message = qvtest::MessageOf<EOutOfMemory>([&] { package->AddAssetFromFile(model); });
    FailDataAllocationsFrom(previous);
    EXPECT_EQ(message, "\"" + model + "\": there is no memory to import it" + c.Part);
    EXPECT_EQ(pkgtest::ReadFile(Source), Original);
    EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(Source)));
    EXPECT_EQ(AssetsOf(*package->Groups()), before);
    ASSERT_NE(package->AddAssetFromFile(model), nullptr);
    pkgtest::WriteFile(Source, Original);
  }
}

} // namespace

// An import the package's archive cannot take without ZIP64 (its 65,536th entry) is refused naming
// the package and the file, by every road of a group's import, and leaves the package byte for byte.
TEST_F(ImportRefusalTest, AnImportPastTheMostEntriesIsRefusedNamingThePackageAndTheFile)
{
  // Python writes the ZIP64 end record a count past 65,535 needs: the package is read, not written.
  ASSERT_EQ(std::system(("python3 -c 'import zipfile,sys\n"
                         "with zipfile.ZipFile(sys.argv[1], \"a\") as z:\n"
                         "  for i in range(65536): z.writestr(\"x/%05d\" % i, str(i))' " +
                         Source)
                            .c_str()),
            0);
  const std::string many = pkgtest::ReadFile(Source);
  const std::string notes = Input("more notes.txt", "south gate");
  const std::string refusal = "Package \"" + Source + "\" cannot take \"" + notes +
                              "\": Zip archive too large: more than 65535 entries need ZIP64, which is not supported";
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
  TQuelmarAssetsGroup* texts = package->GetGroupByExtension(".txt");
  ASSERT_NE(texts, nullptr);
  const std::vector<std::pair<const char*, std::function<void()>>> roads = {
      {"the package's import of a file", [&] { package->AddAssetFromFile(notes); }},
      {"the group's import of a file", [&] { texts->GetAssetFromFile(notes); }},
      {"the group's import of a stream", [&] {
         TStringStream bytes("south gate");
         texts->GetAssetFromStream(notes, &bytes);
       }},
  };
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qvtest::MessageOf<EZipException>(road), refusal);
    EXPECT_EQ(pkgtest::ReadFile(Source), many);
  }
}
