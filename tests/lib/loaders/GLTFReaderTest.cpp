// The glTF reader: buffers (files, data uris, references that leave the model's folder),
// accessors checked against their views, materials and texture slots, the node tree, primitives,
// skins and animations, on small documents written by the tests.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/TestSupport.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/IOUtils.h"

namespace {

using gltftest::TBuilder;
using qvtest::MessageOf;

const std::vector<float> QuadPositions{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<uint16_t> QuadIndices{0, 1, 2, 0, 2, 3};

// A quad mesh (accessor 0 positions, 1 indices) under one node named "Quad".
struct TQuad {
  TBuilder Builder;
  TQuad()
  {
    Builder.Floats(QuadPositions, 3, "VEC3");
    Builder.Data(QuadIndices, gltftest::UShort, 1, "SCALAR");
  }
  // The document with the mesh's primitive given as text.
  std::string Document(const std::string& APrimitive = R"({"attributes":{"POSITION":0},"indices":1})",
                       const std::string& AMore = "", const std::string& AURI = "") const
  {
    return Builder.Document(R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],)"
                            R"("meshes":[{"primitives":[)" +
                                APrimitive + "]}]" + (AMore.empty() ? "" : "," + AMore),
                            AURI);
  }
};

class GLTFReaderTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }

  std::string Write(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = Dir.file(AName);
    pkgtest::WriteFile(path, ABytes);
    return path;
  }
  TLoadedModelDef Load(const std::string& AText, const std::string& AName = "model.gltf")
  {
    return Loader.LoadModelDefFromFile(nullptr, Write(AName, AText));
  }
  std::string Error(const std::string& AText)
  {
    return MessageOf<Exception>([&] { Load(AText); });
  }
  TMeshDef* Mesh(const TLoadedModelDef& ADef, const std::string& AId)
  {
    TMeshDef* mesh = ADef->FindNestedMeshById(AId);
    EXPECT_NE(mesh, nullptr) << AId;
    return mesh;
  }

  qvtest::TempDir Dir;
  TQuelmarLoaderGLTF Loader;
};

// How many bytes of the file the system's file cache holds (mincore over a mapping that itself
// reads nothing).
uint64_t CachedBytes(const std::string& APath)
{
  const int handle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0)
    return ~uint64_t(0);
  const size_t size = std::filesystem::file_size(APath);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, handle, 0);
  ::close(handle);
  if (data == MAP_FAILED)
    return ~uint64_t(0);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  uint64_t bytes = ~uint64_t(0);
  if (::mincore(data, size, resident.data()) == 0)
    bytes = uint64_t(std::count_if(resident.begin(), resident.end(), [](unsigned char AByte) { return AByte & 1; })) * page;
  ::munmap(data, size);
  return bytes;
}

std::vector<TPoint3D> Positions(const TMeshDef* AMesh)
{
  return AMesh->GetVertexPositions();
}

// The texture coordinate of set ASet at the vertex of that position.
TPointF TexCoordAt(const TMeshDef* AMesh, const TPoint3D& APosition, int ASet = 0)
{
  const TVertexBuffer* vertices = AMesh->VertexSource();
  for (int32_t i = 0; i < vertices->Length(); ++i)
    if (vertices->GetVertex(i) == APosition)
      return vertices->GetTexCoord(ASet, i);
  ADD_FAILURE() << "no vertex at the position";
  return {};
}

} // namespace

TEST_F(GLTFReaderTest, BuffersFromFilesAndDataUris)
{
  TQuad quad;
  const std::string bin(quad.Builder.Bin.begin(), quad.Builder.Bin.end());
  Write("model.bin", bin);
  Write("my data.bin", bin);
  std::filesystem::create_directories(Dir.file("bin"));
  Write("bin/quad.bin", bin);
  for (const std::string& uri : std::vector<std::string>{"model.bin", "my%20data.bin", "bin/quad.bin", "bin/../model.bin", "bin\\\\quad.bin",
                                quad.Builder.DataURI(), quad.Builder.DataURI("application/octet-stream"),
                                quad.Builder.DataURI("APPLICATION/GLTF-BUFFER")}) {
    TLoadedModelDef def = Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", "", uri));
    EXPECT_EQ(Positions(Mesh(def, "Quad")).size(), 4u) << uri;
  }
  // Only the bytes a buffer declares are mapped: of a file of 20 GiB (sparse, the quad's bytes at
  // its start) the system's file cache holds afterwards no more than those and what it reads ahead.
  Write("huge.bin", bin);
  std::filesystem::resize_file(Dir.file("huge.bin"), uint64_t(20) << 30);
  EXPECT_EQ(Positions(Mesh(Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", "", "huge.bin")), "Quad")).size(),
            4u);
  EXPECT_LT(CachedBytes(Dir.file("huge.bin")), uint64_t(16) << 20);
  Write("short.bin", bin.substr(0, bin.size() - 1));
  struct Case {
    std::string URI;
    std::string Message;
  };
  const Case cases[] = {
      {"gone.bin", Format("buffer file \"%s\" not found", Dir.file("gone.bin"))},
      {"short.bin", Format("\"%s\": its buffer file \"%s\" holds %d bytes, fewer than the %d its buffer declares",
                           Dir.file("model.gltf"), Dir.file("short.bin"), int64_t(bin.size() - 1), int64_t(bin.size()))},
      // References are resolved under the model's folder only.
      {"../model.bin", "buffer uri \"../model.bin\" points outside the model's folder"},
      {"bin/../../model.bin", "buffer uri \"bin/../../model.bin\" points outside the model's folder"},
      {"%2E%2E/model.bin", "buffer uri \"%2E%2E/model.bin\" points outside the model's folder"},
      {"/etc/passwd", "buffer uri \"/etc/passwd\" points outside the model's folder"},
      {"file:///etc/passwd", "buffer uri \"file:///etc/passwd\" points outside the model's folder"},
      {"data:application/gltf-buffer,AAAA", "invalid embedded data container - missing information"},
      {"data:text/plain;base64,AAAA", "invalid embedded data format - \"application/gltf-buffer\" expected"},
      {"data:application/gltf-buffer;hex,00", "invalid embedded data container format - currently only \"base64\" supported"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", "", c.URI)), c.Message) << c.URI;

  EXPECT_EQ(Error(R"({"scenes":[]})"), "buffers node not found");
  EXPECT_EQ(Error(R"({"buffers":[{"byteLength":4}]})"), "missing \"uri\" property in \"buffer\" object");
  EXPECT_EQ(Error(R"({"buffers":[{"uri":"model.bin"}]})"),
            Format("buffer file \"%s\": missing \"byteLength\" property in \"buffer\" object", Dir.file("model.bin")));
  EXPECT_EQ(Error(R"({"buffers":[{"uri":"model.bin","byteLength":-1}]})"), "invalid buffer access - \"byteLength\" -1 out of range");
  EXPECT_EQ(Error(R"({"buffers":[]})"), "bufferViews node not found");
  EXPECT_EQ(Error(R"({"buffers":[],"bufferViews":[]})"), "accessor node not found");
  // A document that does not read says why after the fixed text.
  const std::string unread = Format("failed to read gltf json file \"%s\": ", Dir.file("model.gltf"));
  EXPECT_EQ(Error("{\"buffers\":"), unread + "invalid JSON at byte 11: Invalid value.");
  EXPECT_EQ(Error(std::string(2000, '[') + std::string(2000, ']')), unread + "JSON nested deeper than 1024 levels at byte 1024");
  EXPECT_EQ(Error(""), unread + "the file is empty");
  EXPECT_EQ(qvtest::MessageOf<EInvalidCast>([&] { Load("[1, 2]"); }), unread + "its root is not a JSON object");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("extensionsRequired":["KHR_draco_mesh_compression"])")),
            "required glTF extension \"KHR_draco_mesh_compression\" not supported");
  // Extensions that are only used are ignored.
  EXPECT_TRUE(Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"extensions":{"KHR_x":{}}})",
                                 R"("extensionsUsed":["KHR_x"])")));
}

TEST_F(GLTFReaderTest, DocumentsNotReadAndNumbersNotKeptSayWhy)
{
  TQuad quad;
  // glTF 1.0 keeps its arrays as objects by name: it is named, whatever the version says.
  const std::string first = R"({"asset":{"version":"1.0"},"buffers":{"b":{"uri":"a.bin"}},"nodes":{}})";
  EXPECT_EQ(Error(first), "glTF 1.0 is not read: only glTF 2.0 files are (convert the file to glTF 2.0)");
  EXPECT_EQ(Error(R"({"buffers":{"b":{"uri":"a.bin"}}})"),
            "glTF 1.0 is not read: only glTF 2.0 files are (convert the file to glTF 2.0)");
  // UTF-16 text, with or without byte-order mark.
  std::string wide = "\xFF\xFE", bare;
  for (const char c : quad.Document()) {
    wide += std::string{c, '\0'};
    bare += std::string{c, '\0'};
  }
  const std::string wideMessage =
      Format("failed to read gltf json file \"%s\": UTF-16 text is not read, save the file as UTF-8", Dir.file("model.gltf"));
  EXPECT_EQ(Error(wide), wideMessage);
  EXPECT_EQ(Error(bare), wideMessage);
  // A name in an 8-bit code page reaches the definition as UTF-8.
  std::string latin = quad.Document();
  latin.replace(latin.find("\"Quad\""), 6, "\"Terraind\xE6k\"");
  EXPECT_NE(Load(latin)->FindNestedMeshById("Terraind\u00E6k"), nullptr);

  // A transform number beyond the Single range, or one spelled as an infinity, names its node.
  const auto node = [&](const std::string& AMembers) {
    return quad.Builder.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Big","mesh":0,)" + AMembers + "}],"
                                 R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])");
  };
  EXPECT_EQ(Error(node(R"("scale":[1e39,1,1])")),
            "node \"Big\": \"scale\" holds a number that is not finite or beyond the single range");
  EXPECT_EQ(Error(node(R"("translation":[0,-Infinity,0])")),
            "node \"Big\": \"translation\" holds a number that is not finite or beyond the single range");
  EXPECT_EQ(Error(node(R"("matrix":[1,0,0,0,0,1,0,0,0,0,1,0,NaN,0,0,1])")),
            "node \"Big\": \"matrix\" holds a number that is not finite or beyond the single range");
  // Finite scales whose product is not (a mesh under an empty node takes the global transform):
  // the mesh is named by the frame that checks every load.
  EXPECT_EQ(Error(quad.Builder.Document(
                R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Up","scale":[3e38,1,1],"children":[1]},)"
                R"({"name":"Big","mesh":0,"scale":[3e38,1,1]}],)"
                R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])")),
            "mesh \"Big\": its transform holds a number that is not finite");
  // A data uri spelled with the scheme in capitals is a file name; the message quotes 80 characters.
  const std::string uri = "DATA:" + std::string(300, 'A');
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", "", uri)),
            "buffer uri \"" + uri.substr(0, 80) + "...\" points outside the model's folder");
}

TEST_F(GLTFReaderTest, AccessorsStridesTypesAndNormalisedIntegers)
{
  // Interleaved: position and texture coordinate per vertex, 20 bytes apart; "vec3" in lower case.
  TBuilder builder;
  std::vector<float> interleaved;
  const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int v = 0; v < 4; ++v) {
    interleaved.insert(interleaved.end(), QuadPositions.begin() + 3 * v, QuadPositions.begin() + 3 * v + 3);
    interleaved.insert(interleaved.end(), uvs[v], uvs[v] + 2);
  }
  const int view = builder.View(interleaved.data(), interleaved.size() * 4, 20);
  builder.Accessor(view, gltftest::Float, 4, "vec3");
  builder.Accessor(view, gltftest::Float, 4, "VEC2", 12);
  builder.Data(QuadIndices, gltftest::UShort, 1, "SCALAR");
  // Normalised unsigned bytes as a second texture set, packed 2 bytes apart.
  const std::vector<uint8_t> bytes{0, 255, 255, 255, 255, 0, 51, 0};
  builder.Data(bytes, gltftest::UByte, 2, "VEC2", R"(,"normalized":true)");
  const std::string scene = R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],"meshes":[{"primitives":[)"
                            R"({"attributes":{"POSITION":0,"TEXCOORD_0":1,"TEXCOORD_1":3},"indices":2}]}])";
  TLoadedModelDef def = Load(builder.Document(scene));
  TMeshDef* quad = Mesh(def, "Quad");
  ASSERT_EQ(Positions(quad).size(), 4u);
  EXPECT_EQ(TexCoordAt(quad, {1, 1, 0}), (TPointF{1, 1}));
  EXPECT_EQ(TexCoordAt(quad, {1, 0, 0}), (TPointF{1, 0}));
  EXPECT_EQ(TexCoordAt(quad, {0, 0, 0}, 1), (TPointF{0, 1}));
  EXPECT_EQ(TexCoordAt(quad, {0, 1, 0}, 1), (TPointF{0.2f, 0}));

  // Every extent is checked before it is read.
  struct Case {
    std::string Accessor;
    std::string Message;
  };
  const Case cases[] = {
      {R"({"bufferView":0,"componentType":5126,"count":5,"type":"VEC3"})", "invalid buffer access - accessor #0 exceeds its buffer view"},
      {R"({"bufferView":0,"byteOffset":4,"componentType":5126,"count":4,"type":"VEC3"})",
       "invalid buffer access - accessor #0 exceeds its buffer view"},
      {R"({"bufferView":0,"componentType":5126,"count":4294967296,"type":"VEC3"})", "invalid buffer access - max. accessor size exceeded"},
      {R"({"bufferView":0,"byteOffset":-4,"componentType":5126,"count":1,"type":"VEC3"})",
       "invalid buffer access - \"byteOffset\" -4 out of range"},
      {R"({"bufferView":0,"componentType":5126,"type":"VEC3"})", "accessor \"count\" property not found"},
      {R"({"componentType":5126,"count":4,"type":"VEC3"})", "\"bufferView\" property not found or of invalid type"},
      {R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","sparse":{"count":1}})", "sparse accessor not supported"},
      {R"({"bufferView":0,"componentType":5124,"count":4,"type":"VEC3"})", "position attribute component type not supported"},
  };
  for (const Case& c : cases) {
    TQuad quad;
    quad.Builder.Accessors[0] = c.Accessor;
    EXPECT_EQ(Error(quad.Document()), c.Message) << c.Accessor;
  }
  TQuad wide;
  wide.Builder.Views[0] = R"({"buffer":0,"byteOffset":8,"byteLength":60})";
  EXPECT_EQ(Error(wide.Document()), "invalid buffer access - buffer view #0 exceeds its buffer");
  // Attributes hold one element per position.
  TQuad normals;
  normals.Builder.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, 3, "VEC3");
  EXPECT_EQ(Error(normals.Document(R"({"attributes":{"POSITION":0,"NORMAL":2},"indices":1})")),
            "attribute \"NORMAL\" holds 3 elements, POSITION 4");
  EXPECT_EQ(Error(normals.Document(R"({"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":1})")),
            "TEXCOORD_0 attribute component type not supported - FLOAT expected");
  EXPECT_THROW(Load(normals.Document(R"({"attributes":{"POSITION":7},"indices":1})")), EArgumentOutOfRangeException);
}

TEST_F(GLTFReaderTest, PrimitivesModesIndicesAndSubMeshes)
{
  for (const auto& [mode, message] : std::vector<std::pair<int, std::string>>{
           {0, "point primitives not supported"},           {1, "line primitives not supported"},
           {2, "line_loop primitives not supported"},       {3, "line_strip primitives not supported"},
           {5, "triangle_strip primitives not supported"},  {6, "triangle_fan primitives not supported"},
           {9, "unsupported rendering mode, only triangles allowed"}}) {
    TQuad quad;
    EXPECT_EQ(Error(quad.Document(Format(R"({"attributes":{"POSITION":0},"indices":1,"mode":%d})", int64_t(mode)))), message);
  }
  TQuad quad;
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0}})")), "missing \"indices\" property in primitive");
  EXPECT_EQ(Error(quad.Document(R"({"indices":1})")), "missing \"attributes\" property in primitive");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":0})")), "unexpected index array component type");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"material":0})")),
            "failed to request material at index #0");

  // Seven indices make two triangles; an index past the positions is refused by the cache.
  TQuad seven;
  seven.Builder.Data(std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 1}, gltftest::UInt, 1, "SCALAR");
  seven.Builder.Data(std::vector<uint8_t>{0, 1, 2, 0, 2, 3}, gltftest::UByte, 1, "SCALAR");
  seven.Builder.Data(std::vector<uint16_t>{0, 1, 9}, gltftest::UShort, 1, "SCALAR");
  TLoadedModelDef def = Load(seven.Document(R"({"attributes":{"POSITION":0},"indices":2})"));
  TMeshDef* mesh = Mesh(def, "Quad");
  EXPECT_EQ(mesh->IndexSource()->Length(), 6);
  ASSERT_NE(mesh->Material(), nullptr);
  EXPECT_EQ(mesh->Material()->Id.str(), "gltf_default_material");
  EXPECT_EQ(mesh->Material()->Reference, def->GetMaterial("gltf_default_material"));
  EXPECT_EQ(Mesh(Load(seven.Document(R"({"attributes":{"POSITION":0},"indices":3})")), "Quad")->IndexSource()->Length(), 6);
  EXPECT_EQ(Error(seven.Document(R"({"attributes":{"POSITION":0},"indices":4})")),
            "invalid index for vertex position coordinate: 9 < 4");
  // The same when the triangles are many enough to be copied beside the vertices.
  std::vector<uint32_t> many(size_t(3) << 17, 2);
  many[many.size() - 4] = 7;
  seven.Builder.Data(many, gltftest::UInt, 1, "SCALAR");
  EXPECT_EQ(Error(seven.Document(R"({"attributes":{"POSITION":0},"indices":5})")),
            "invalid index for vertex position coordinate: 7 < 4");

  // Three primitives become three sub-meshes of the node's mesh, which holds no geometry itself.
  const std::string primitive = R"({"attributes":{"POSITION":0},"indices":1})";
  TLoadedModelDef three = Load(quad.Document(primitive + "," + primitive + "," + primitive));
  TMeshDef* body = Mesh(three, "Quad");
  ASSERT_NE(body->Meshes(), nullptr);
  ASSERT_EQ(body->Meshes()->size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ((*body->Meshes())[size_t(i)]->Id.str(), Format("Quad_%d", int64_t(i)));
  EXPECT_TRUE(Positions(body).empty());
  EXPECT_EQ(Positions((*body->Meshes())[2]).size(), 4u);
}

TEST_F(GLTFReaderTest, MaterialsTexturesAndImages)
{
  Write("wood.png", "not decoded on import");
  std::filesystem::create_directories(Dir.file("textures"));
  Write("textures/bump.png", "not decoded on import");
  TQuad quad;
  const std::string images = R"("images":[{"uri":"wood.png"},{"uri":"textures/bump.png"}],"samplers":[{}],)"
                             R"("textures":[{"source":0,"sampler":0},{"source":1}],)";
  const std::string materials =
      images + R"("materials":[{"name":"Both","pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"normalTexture":{"index":1}},)"
               R"({"name":"NormalOnly","normalTexture":{"index":1}},)"
               R"({"name":"BaseOnly","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])";
  TLoadedModelDef def = Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"material":0})", materials));
  TMaterialDef* both = def->GetMaterial("Both");
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->Kind, TMaterialDefKind::mkNormalMap);
  ASSERT_NE(both->Textures(), nullptr);
  ASSERT_EQ(both->Textures()->size(), 2u);
  EXPECT_EQ((*both->Textures())[0]->Channel, TColorChannelDef::Diffuse);
  EXPECT_EQ((*both->Textures())[1]->Channel, TColorChannelDef::Normal);
  EXPECT_EQ((*both->Textures())[0]->Flipping, TTextureFlippings());
  EXPECT_EQ((*both->Textures())[1]->AssetRef()->OriginalFilename(), Dir.file("textures/bump.png"));
  EXPECT_EQ(def->GetMaterial("NormalOnly")->Kind, TMaterialDefKind::mkColor);
  EXPECT_EQ(def->GetMaterial("NormalOnly")->Textures(), nullptr);
  TMaterialDef* base = def->GetMaterial("BaseOnly");
  EXPECT_EQ(base->Kind, TMaterialDefKind::mkDefault);
  // Two materials on one texture share its asset, which the model holds once.
  EXPECT_EQ((*base->Textures())[0]->AssetRef(), (*both->Textures())[0]->AssetRef());
  EXPECT_EQ(def->TextureAssets().size(), 2u);
  EXPECT_EQ(Mesh(def, "Quad")->Material()->Reference, both);

  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] {
              Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("materials":[{"name":"A"},{"name":"A"}])"));
            }),
            "Duplicates not allowed");
  EXPECT_THROW(Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("materials":[{"name":"gltf_default_material"}])")),
               EDuplicateKeyError);
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("materials":[{"doubleSided":true}])")),
            "missing \"name\" property in material node");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("images":[{"uri":"gone.png"}])")),
            Format("image file \"%s\" not found", Dir.file("gone.png")));
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("images":[{"uri":"../wood.png"}])")),
            "image uri \"../wood.png\" points outside the model's folder");
  // Pictures embedded in the file are refused as what they are: a data uri (quoted to 80
  // characters) or a buffer view.
  const std::string embedded = "data:image/png;base64," + std::string(200, 'A');
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})",
                                R"("images":[{"uri":")" + embedded + R"("}])")),
            "image uri \"" + embedded.substr(0, 80) +
                "...\" embeds its picture - embedded images are not read, only image files");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})",
                                R"("images":[{"bufferView":0,"mimeType":"image/png"}])")),
            "missing \"uri\" property in \"image\" object - its picture is embedded in a buffer view, and embedded "
            "images are not read");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("images":[{"name":"x"}])")),
            "missing \"uri\" property in \"image\" object");
  EXPECT_EQ(Error(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})", R"("textures":[{"sampler":0}])")),
            "image source in texture not found");
  EXPECT_THROW(Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1})",
                                  R"("images":[{"uri":"wood.png"}],"samplers":[{}],"textures":[{"source":0,"sampler":1}])")),
               EArgumentOutOfRangeException);
}

// Files written on Windows name their images and buffers in any letter case: a name missing as
// written is found in any ASCII case, as every reader finds the files it names, each folder listed
// once for the whole import; read alone or imported into a package. What answers only as something
// other than a file is refused as what it is; a name that finds nothing fails as missing.
TEST_F(GLTFReaderTest, ImagesAndBuffersAreFoundInAnyLetterCase)
{
  TQuad quad;
  pkgtest::WriteFile(Dir.file("up/b/t.png"), pkgtest::PictureBytes(".png"));
  pkgtest::WriteFile(Dir.file("up/m.bin"), std::string(quad.Builder.Bin.begin(), quad.Builder.Bin.end()));
  std::filesystem::create_directories(Dir.file("up/b/folder.png"));
  const auto document = [&](const std::string& AImage) {
    return quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"material":0})",
                         R"("images":[{"uri":")" + AImage + R"("}],"textures":[{"source":0}],)"
                         R"("materials":[{"name":"m","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])",
                         "M.BIN");
  };
  const std::string upper = Write("up/upper.gltf", document("B/T.PNG"));
  const uint64_t listed = FolderListingCount();
  TLoadedModelDef def = Loader.LoadModelDefFromFile(nullptr, upper);
  EXPECT_EQ(FolderListingCount() - listed, 2u); // up/ (for B and M.BIN) and up/b/
  EXPECT_EQ(Positions(Mesh(def, "Quad")).size(), 4u);
  const TTextureDef* slot = def->GetMaterial("m")->GetTexture(TColorChannelDef::Diffuse);
  EXPECT_EQ(slot->AssetRef()->OriginalFilename(), Dir.file("up/b/t.png"));

  const struct {
    std::string Image, Message;
  } refused[] = {
      {"B/X.PNG", Format("image file \"%s\" not found", Dir.file("up/B/X.PNG"))},
      {"B/FOLDER.PNG", Format("Cannot open file \"%s\". Not a regular file (a folder)", Dir.file("up/b/folder.png"))},
  };
  for (const auto& c : refused)
    EXPECT_EQ(MessageOf<Exception>([&] { Loader.LoadModelDefFromFile(nullptr, Write("up/refused.gltf", document(c.Image))); }),
              c.Message)
        << c.Image;

  FreeLoaderRegistry();
  RegisterGLTFLoader();
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->LoadPackageFromFile(Dir.file("p.zip"));
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->AddAssetFromFile(upper));
  ASSERT_NE(asset, nullptr);
  auto* texture = dynamic_cast<TQuelmarTextureAsset*>(asset->GetSubGroup(1)->FindAssetByFilename("t.png"));
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetBitmap(), nullptr);
  EXPECT_EQ(texture->GetBitmap()->Width(), 16);
  FreeLoaderRegistry();
}

TEST_F(GLTFReaderTest, TheBlendModeDrawsAMaterialBlendedAndColoursAskItsMaterialToShowThem)
{
  const struct {
    const char* Material;
    bool UseOpacity;
    float Opacity;
  } cases[] = {
      {R"({"name":"M","alphaMode":"BLEND","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.4]}})", true, 0.4f},
      // Blended by a texture's alpha: the factor's alpha 1 keeps the mesh in the blended list.
      {R"({"name":"M","alphaMode":"BLEND"})", true, 1.0f},
      {R"({"name":"M","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.4]}})", false, 1.0f},
      {R"({"name":"M","alphaMode":"MASK","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.4]}})", false, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Material);
    TQuad quad;
    TLoadedModelDef def =
        Load(quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"material":0})", std::string(R"("materials":[)") + c.Material + "]"));
    const TMaterialDef* material = def->GetMaterial("M");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->UseOpacity, c.UseOpacity);
    EXPECT_FLOAT_EQ(material->Opacity, c.Opacity);
    EXPECT_FALSE(material->UseVertexColor);
  }

  // COLOR_0 multiplies the base colour: the material of a primitive with colours asks for them
  // (the default material too); one only a primitive without colours uses does not.
  TQuad quad;
  const int colours = quad.Builder.Floats({1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}, 4, "VEC4");
  TLoadedModelDef def = Load(quad.Document(
      Format(R"({"attributes":{"POSITION":0,"COLOR_0":%d},"indices":1,"material":0},)"
             R"({"attributes":{"POSITION":0},"indices":1,"material":1},{"attributes":{"POSITION":0,"COLOR_0":%d},"indices":1})",
             int64_t(colours), int64_t(colours)),
      R"("materials":[{"name":"Painted"},{"name":"Plain"}])"));
  EXPECT_TRUE(def->GetMaterial("Painted")->UseVertexColor);
  EXPECT_FALSE(def->GetMaterial("Plain")->UseVertexColor);
  EXPECT_TRUE(def->GetMaterial("gltf_default_material")->UseVertexColor);
}

TEST_F(GLTFReaderTest, NodeClassesTransformsAndTheTree)
{
  TQuad quad;
  // 0 camera and mesh; 1 matrix and translation; 2 scale [2] under an empty node 3 under 1; 4 is
  // listed by no scene; 5 unnamed.
  const std::string nodes =
      R"("scenes":[{"nodes":[0,1,5]}],"nodes":[{"name":"Both","mesh":0,"camera":0},)"
      R"({"name":"Matrix","mesh":0,"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1],"translation":[9,9,9],"children":[3]},)"
      R"({"name":"Scaled","mesh":0,"scale":[2]},)"
      R"({"name":"Empty","translation":[0,0,5],"children":[2]},)"
      R"({"name":"Unlisted","mesh":0},)"
      R"({"mesh":0,"rotation":[0,0,0.7071068,0.7071068]}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";
  TLoadedModelDef def = Load(quad.Builder.Document(nodes));
  ASSERT_EQ(def->Meshes()->size(), 3u);
  EXPECT_EQ(Mesh(def, "Both")->Transform, TMatrix3D::Identity());
  TMeshDef* matrix = Mesh(def, "Matrix");
  EXPECT_EQ(TPoint3D(matrix->Transform.m41, matrix->Transform.m42, matrix->Transform.m43), (TPoint3D{1, 2, 3}));
  // A mesh under an empty node under a mesh: its own transformation leads from the mesh above.
  TMeshDef* scaled = matrix->FindMeshById("Scaled", false);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->Transform.m11, 2);
  EXPECT_EQ(scaled->Transform.m22, 0);
  EXPECT_EQ(scaled->Transform.m43, 5);
  EXPECT_EQ(def->FindNestedMeshById("Unlisted"), nullptr);
  // glTF's quaternion (x, y, z, w) turns +x into +y here as there.
  TMeshDef* unnamed = Mesh(def, "GLTFModel1_Node5");
  const TPoint3D turned = TPoint3D{1, 0, 0} * unnamed->Transform;
  EXPECT_NEAR(turned.X, 0, 1e-6);
  EXPECT_NEAR(turned.Y, 1, 1e-6);

  // Graphs that are no trees.
  const std::string mesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"children":[1]},{"children":[0]}],)" + mesh)),
            "invalid node tree - node #0 is its own ancestor");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"children":[0]}],)" + mesh)),
            "invalid node tree - node #0 is its own ancestor");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0,1]}],"nodes":[{"children":[1]},{}],)" + mesh)),
            "invalid node tree - node #1 has more than one parent");
  std::string chain = R"("scenes":[{"nodes":[0]}],"nodes":[)";
  for (int i = 0; i < 1100; ++i)
    chain += Format(R"(%s{"children":[%d]})", i ? "," : "", int64_t(i + 1));
  chain += ",{}]," + mesh;
  EXPECT_EQ(Error(quad.Builder.Document(chain)), "invalid node tree - nodes nested deeper than 1024 levels");
  EXPECT_EQ(Error(quad.Builder.Document(R"("nodes":[])")), "scenes node not found");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0]}])")), "nodes node not found");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{}],"nodes":[])")), "scene nodes not found");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}])")), "meshes node not found");
  EXPECT_EQ(Error(quad.Builder.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":3}],)" + mesh)), "mesh not found at index #3");
  EXPECT_THROW(Load(quad.Builder.Document(R"("scene":1,"scenes":[{"nodes":[]}],"nodes":[])")), EArgumentOutOfRangeException);
}

namespace {

// Armature (node 0, translated by 5 in z) holds the joint Root (1) with its child Bone (2), and the
// skinned mesh Body (3). The skin lists Bone before Root and names no skeleton.
struct TSkinned {
  TBuilder Builder;
  // AWeight: the weight of vertex 0 on Bone.
  explicit TSkinned(float AWeight = 1)
  {
    Builder.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");                                       // 0
    Builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");                   // 1
    Builder.Data(std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0}, gltftest::UByte, 4, "VEC4"); // 2 joints
    Builder.Floats({AWeight, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0}, 4, "VEC4");                  // 3 weights
    std::vector<float> matrices;
    for (int m = 0; m < 2; ++m)
      for (int i = 0; i < 16; ++i)
        matrices.push_back(i % 5 == 0 ? 1.0f : i == 12 ? float(m + 7) : 0.0f);
    Builder.Floats(matrices, 16, "MAT4");                                                          // 4
    Builder.Floats({0.5f, 1, 2}, 1, "SCALAR");                                                     // 5 times
    Builder.Floats({0, 0, 0, 1, 0, 0, 0.7071068f, 0.7071068f, 0, 0, 1, 0}, 4, "VEC4");             // 6 rotations
    Builder.Floats({0, 1, 2}, 1, "SCALAR");                                                        // 7 step times
    Builder.Floats({0, 0, 0, 1, 0, 0, 2, 0, 0}, 3, "VEC3");                                        // 8 step values
    Builder.Floats({0, 1}, 1, "SCALAR");                                                           // 9 spline times
    Builder.Floats({9, 9, 9, 1, 1, 1, 9, 9, 9, 9, 9, 9, 2, 2, 2, 9, 9, 9}, 3, "VEC3");             // 10 spline values
  }
  std::string Document(const std::string& AAnimations = DefaultAnimations, const std::string& ASkin = DefaultSkin) const
  {
    return Builder.Document(
        R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Armature","translation":[0,0,5],"children":[1,3]},)"
        R"({"name":"Root","translation":[0,1,0],"children":[2]},{"name":"Bone","translation":[0,2,0]},)"
        R"({"name":"Body","mesh":0,"skin":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],)"
        R"("skins":[)" + ASkin + "]" + (AAnimations.empty() ? "" : "," + AAnimations));
  }
  static inline const std::string DefaultSkin = R"({"joints":[2,1],"inverseBindMatrices":4})";
  static inline const std::string DefaultAnimations =
      R"("animations":[{"channels":[{"sampler":0,"target":{"node":2,"path":"rotation"}},{"sampler":2,"target":{"node":1,"path":"scale"}},)"
      R"({"sampler":0,"target":{"path":"rotation"}}],)"
      R"("samplers":[{"input":5,"output":6,"interpolation":"linear"},{"input":7,"output":8},)"
      R"({"input":9,"output":10,"interpolation":"CUBICSPLINE"}]},)"
      R"({"channels":[{"sampler":0,"target":{"node":2,"path":"translation"}}],"samplers":[{"input":7,"output":8,"interpolation":"STEP"}]}])";
};

const TTransformationInterpolatorDef* MergedTrack(const TAnimationStageDef* AStage)
{
  EXPECT_NE(AStage, nullptr);
  if (!AStage)
    return nullptr;
  EXPECT_EQ(AStage->Interpolators().size(), 1u);
  return AStage->Interpolators().empty()
             ? nullptr
             : dynamic_cast<const TTransformationInterpolatorDef*>(AStage->Interpolators()[0].get());
}

} // namespace

TEST_F(GLTFReaderTest, SkinsJointsAndWeights)
{
  TSkinned skinned;
  TLoadedModelDef def = Load(skinned.Document(""));
  ASSERT_NE(def->Humanoids(), nullptr);
  THumanoidDef* humanoid = (*def->Humanoids())[0];
  EXPECT_EQ(humanoid->Id.str(), "GLTFModel1_Humanoid0");
  ASSERT_EQ(humanoid->Controllers().size(), 1u);
  TControllerDef* controller = humanoid->Controllers()[0];
  EXPECT_EQ(controller->Id.str(), "GLTFModel1_Humanoid0_Controller0");
  TSkinDef* skin = controller->Skin();
  EXPECT_EQ(skin->Id.str(), "GLTFModel1_Skin0");
  EXPECT_EQ(skin->Mesh(), Mesh(def, "Body"));
  // Without "skeleton" the common root of the joints is the root joint.
  ASSERT_NE(humanoid->Root(), nullptr);
  EXPECT_EQ(humanoid->Root()->Id.str(), "Root");
  EXPECT_EQ(humanoid->Root()->FindJointById("Bone")->Parent(), humanoid->Root());
  EXPECT_EQ(skin->BindShapeMatrix.m43, 5);
  // Linked in the order of "joints": the numbers the vertices and the bind matrices use.
  ASSERT_EQ(skin->LinkedJoints().size(), 2u);
  const TJointRefDef* bone = skin->LinkedJoints()[0];
  const TJointRefDef* root = skin->LinkedJoints()[1];
  EXPECT_EQ(bone->Id.str(), "Bone");
  EXPECT_EQ(root->Id.str(), "Root");
  ASSERT_EQ(skin->Skeletons().size(), 1u);
  EXPECT_EQ(skin->Skeletons()[0], root);
  EXPECT_TRUE(bone->IsInvBindMatrixAvailable());
  EXPECT_EQ(bone->InvBindMatrix().m41, 7);
  EXPECT_EQ(root->InvBindMatrix().m41, 8);
  // Vertex 2 names Root twice: it counts once, with the first weight. Slots of weight 0 count too.
  EXPECT_EQ(bone->Indices, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(bone->Weights, (std::vector<float>{1, 0.5f, 0}));
  EXPECT_EQ(root->Indices, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(root->Weights, (std::vector<float>{0.5f, 1}));

  // Without inverse bind matrices the references keep the identity, not available.
  TLoadedModelDef plain = Load(skinned.Document("", R"({"joints":[1,2],"skeleton":1,"name":"Rig"})"));
  const TSkinDef* rig = (*plain->Controllers())[0]->Skin();
  EXPECT_EQ(rig->Id.str(), "Rig");
  EXPECT_FALSE(rig->LinkedJoints()[0]->IsInvBindMatrixAvailable());
  EXPECT_EQ(rig->LinkedJoints()[0]->InvBindMatrix(), TMatrix3D::Identity());

  // A weight that is not finite has no text in the stored model (it would read back as 0).
  for (const float weight : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()})
    EXPECT_EQ(Error(TSkinned(weight).Document("")), "joint \"Bone\": \"Weights\" holds a number that is not finite");

  EXPECT_EQ(Error(skinned.Document("", R"({"joints":[2],"skeleton":3})")), "invalid node tree - parent joint not set");
  EXPECT_EQ(Error(skinned.Document("", R"({"joints":[1,3]})")), "failed to link joints to skin - node is not a joint-node");
  EXPECT_EQ(Error(skinned.Document("", R"({"joints":[1,1],"name":"Rig"})")), "joint node #1 listed twice in skin \"Rig\"");
  // Weights only in a sub-mesh (two primitives) cannot reach the skin's mesh.
  TSkinned two;
  const std::string doc = two.Document("");
  const std::string primitive = R"({"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1})";
  std::string twice = doc;
  twice.replace(twice.find(primitive), primitive.size(), primitive + "," + primitive);
  EXPECT_EQ(Error(twice), "failed to link joints to skin - failed to get affected vertices and weights - Argument out of range");
}

TEST_F(GLTFReaderTest, AnimationsOfJoints)
{
  TSkinned skinned;
  TLoadedModelDef def = Load(skinned.Document());
  ASSERT_NE(def->Animations(), nullptr);
  ASSERT_EQ(def->Animations()->size(), 2u);
  const TAnimationDef* first = (*def->Animations())[0];
  EXPECT_EQ(first->Id.str(), "GLTFModel1_anim1");
  EXPECT_EQ((*def->Animations())[1]->Id.str(), "GLTFModel1_anim2");
  // A channel without node is skipped; each node has one stage, referring to its joint.
  ASSERT_EQ(first->Stages().size(), 2u);
  const TAnimationStageDef* bone = first->FindStageById("GLTFModel1_anim1_Stage2");
  ASSERT_NE(bone, nullptr);
  EXPECT_EQ(bone->Reference(), def->FindJointById("Bone"));

  // Linear rotation keys at 0.5, 1 and 2 s: the duration is 2 and the times become fractions of
  // it. The node's translation, which no channel animates, stays in every key.
  const TTransformationInterpolatorDef* rotation = MergedTrack(bone);
  ASSERT_NE(rotation, nullptr);
  EXPECT_FLOAT_EQ(rotation->Duration, 2);
  ASSERT_EQ(rotation->Keys().size(), 3u);
  const float times[] = {0.25f, 0.5f, 1};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(rotation->Keys()[k].Key, times[k]);
    EXPECT_NEAR(rotation->Keys()[k].Value.m42, 2, 1e-5) << k;
  }
  // The second key turns a quarter about z: +x goes to +y.
  const TPoint3D turned = TPoint3D{1, 0, 0} * rotation->Keys()[1].Value;
  EXPECT_NEAR(turned.Y, 1 + 2, 1e-5);

  // A cubic spline gives its middle values (1 and 2) as linear keys.
  const TTransformationInterpolatorDef* spline = MergedTrack(first->FindStageById("GLTFModel1_anim1_Stage1"));
  ASSERT_NE(spline, nullptr);
  ASSERT_EQ(spline->Keys().size(), 2u);
  EXPECT_FLOAT_EQ(spline->Keys()[0].Value.m11, 1);
  EXPECT_FLOAT_EQ(spline->Keys()[1].Value.m11, 2);
  EXPECT_FLOAT_EQ(spline->Keys()[1].Value.m42, 1);

  // A step holds each value until the next key time.
  const TTransformationInterpolatorDef* step = MergedTrack((*def->Animations())[1]->FindStageById("GLTFModel1_anim2_Stage2"));
  ASSERT_NE(step, nullptr);
  std::vector<float> keyTimes, xs;
  for (const auto& key : step->Keys()) {
    keyTimes.push_back(key.Key);
    xs.push_back(key.Value.m41);
  }
  EXPECT_EQ(keyTimes, (std::vector<float>{0, 0.5f, 0.5f, 1, 1}));
  EXPECT_EQ(xs, (std::vector<float>{0, 0, 1, 1, 2}));

  struct Case {
    std::string Channel;
    std::string Message;
  };
  const Case cases[] = {
      {R"({"sampler":0,"target":{"node":2,"path":"weights"}})", "interpolation target path \"weights\" not supported in Quelmar3D"},
      {R"({"sampler":0,"target":{"node":2,"path":"size"}})", "unknown interpolation target path \"size\""},
      {R"({"sampler":0,"target":{"node":3,"path":"rotation"}})", "invalid target node - joint node expected"},
      {R"({"sampler":0,"target":{"node":9,"path":"rotation"}})", "invalid target node - joint node expected"},
      {R"({"sampler":0})", "invalid channel target object"},
      {R"({"target":{"node":2,"path":"rotation"}})", "invalid channel sampler index"},
      {R"({"sampler":1,"target":{"node":2,"path":"rotation"}})", "invalid \"input\" accessor type"},
      {R"({"sampler":2,"target":{"node":2,"path":"rotation"}})", "invalid \"output\" accessor type - invalid datatype"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Error(skinned.Document(R"("animations":[{"channels":[)" + c.Channel +
                                     R"(],"samplers":[{"input":5,"output":6},{"input":2,"output":6},{"input":5,"output":1}]}])")),
              c.Message)
        << c.Channel;
  EXPECT_EQ(Error(skinned.Document(R"("animations":[{"samplers":[]}])")), "missing channel list in animation");
}

TEST_F(GLTFReaderTest, ImportsIntoAPackageThroughTheRegistry)
{
  FreeLoaderRegistry();
  RegisterGLTFLoader();
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  TBitmap(2, 2).SaveToFile(Dir.file("wood.png"));
  TQuad quad;
  const std::string path = Write("crate.gltf", quad.Document(R"({"attributes":{"POSITION":0},"indices":1,"material":0})",
                                                             R"("images":[{"uri":"wood.png"}],"textures":[{"source":0},{"source":0}],)"
                                                             R"("materials":[{"name":"Wood","pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"normalTexture":{"index":1}}])"));
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, path);
  ASSERT_TRUE(def);
  EXPECT_FALSE(def.IsOwned());
  EXPECT_EQ(def->Id.str(), "GLTFModel1");
  // Two textures on one image share the package's asset.
  const TMaterialDef* wood = def->GetMaterial("Wood");
  ASSERT_EQ(wood->Textures()->size(), 2u);
  EXPECT_EQ((*wood->Textures())[0]->AssetRef(), (*wood->Textures())[1]->AssetRef());
  EXPECT_FALSE((*wood->Textures())[0]->IsAssetOwner());
  FreeLoaderRegistry();
}

namespace {

// What a mesh must hold: its vertex buffer set attribute by attribute through the buffer's own
// setters on a zeroed buffer of the mesh's format (the slow, obvious way), and the file's
// triangles, wound (T0, T2, T1) and numbered after the kept vertices. A file without normals gets
// them from the load frame: the expectation is completed by the same step.
struct TExpectedVertices {
  std::vector<float> Positions, Normals, Tangents; // three per vertex (tangents four)
  std::vector<std::vector<float>> TexCoords;        // two per vertex, per set
  std::vector<std::vector<float>> Colors;           // four per vertex, per set

  void ExpectIn(const TMeshDef* AMesh, const std::vector<uint32_t>& AKept, const std::vector<uint32_t>& ATriangles,
                const std::string& ACase) const
  {
    const TVertexBuffer& actual = *AMesh->VertexSource();
    TVertexBuffer vertices(actual.Format(), int32_t(AKept.size()));
    for (int32_t d = 0; d < vertices.Length(); ++d) {
      const size_t i = AKept[size_t(d)];
      vertices.SetVertex(d, {Positions[3 * i], Positions[3 * i + 1], Positions[3 * i + 2]});
      if (!Normals.empty())
        vertices.SetNormal(d, {Normals[3 * i], Normals[3 * i + 1], Normals[3 * i + 2]});
      if (!Tangents.empty())
        vertices.SetTangent(d, {Tangents[4 * i], Tangents[4 * i + 1], Tangents[4 * i + 2]});
      for (size_t t = 0; t < TexCoords.size(); ++t)
        vertices.SetTexCoord(int(t), d, {TexCoords[t][2 * i], TexCoords[t][2 * i + 1]});
      for (size_t c = 0; c < Colors.size(); ++c) {
        const float* v = &Colors[c][4 * i];
        vertices.SetColor(int(c), d, TAlphaColorF{v[0], v[1], v[2], v[3]}.ToAlphaColor());
      }
    }
    std::vector<uint32_t> keptOf(*std::max_element(AKept.begin(), AKept.end()) + 1, uint32_t(-1));
    for (size_t k = 0; k < AKept.size(); ++k)
      keptOf[AKept[k]] = uint32_t(k);
    TIndexBuffer indices(int32_t(ATriangles.size() / 3 * 3));
    for (size_t t = 0; t + 2 < ATriangles.size(); t += 3)
      for (size_t corner = 0; corner < 3; ++corner)
        indices.SetIndex(int32_t(t + corner), keptOf[ATriangles[t + (3 - corner) % 3]]);
    TMeshDef expected;
    expected.SetVertices(std::move(vertices));
    expected.SetIndices(std::move(indices));
    if (Normals.empty())
      expected.CalcMissingNormals();

    const TVertexBuffer& want = *expected.VertexSource();
    ASSERT_EQ(actual.Length(), want.Length()) << ACase;
    ASSERT_EQ(actual.Size(), want.Size()) << ACase;
    for (int32_t d = 0; d < want.Length(); ++d)
      ASSERT_EQ(std::memcmp(actual.VertexPtr(d), want.VertexPtr(d), size_t(actual.VertexSize())), 0)
          << ACase << ", vertex " << d;
    const TIndexBuffer& triangles = *AMesh->IndexSource();
    ASSERT_EQ(triangles.Length(), expected.IndexSource()->Length()) << ACase;
    for (int32_t i = 0; i < triangles.Length(); ++i)
      ASSERT_EQ(triangles.GetIndex(i), expected.IndexSource()->GetIndex(i)) << ACase << ", index " << i;
  }
};

// The box the mesh holds after reading, bit for bit the one it computes itself.
void ExpectOwnBoundingBox(TMeshDef* AMesh, const std::string& ACase)
{
  const TBoundingBox read = AMesh->GetBoundingBox();
  AMesh->BoundingBoxChanged();
  const TBoundingBox computed = AMesh->GetBoundingBox();
  EXPECT_EQ(std::memcmp(&read, &computed, sizeof read), 0)
      << ACase << ": " << read.Left << " " << read.Top << " " << read.Near << " " << read.Right << " " << read.Bottom
      << " " << read.Far << " against " << computed.Left << " " << computed.Top << " " << computed.Near << " "
      << computed.Right << " " << computed.Bottom << " " << computed.Far;
}

} // namespace

// The vertex buffers hold exactly what setting each attribute through the buffer would give, for
// every way an attribute reaches them: floats copied as they lie or through a stride, fewer
// components than the member, normalised integers, colours, members the primitive lacks, blocks
// of vertices and their remainders, and vertices the triangles leave unused. The box read along
// is the one the mesh computes itself, also for signed zeros and coordinates that are not finite.
TEST_F(GLTFReaderTest, VerticesAndBoxesAsTheMeshBuildsThem)
{
  constexpr size_t count = 301; // a block of 256 vertices and a remainder that is no multiple of 4
  TExpectedVertices expected;
  std::vector<uint16_t> uvShorts;
  std::vector<uint8_t> colorBytes;
  std::vector<float> interleaved; // position and second texture set, 20 bytes apart
  for (size_t i = 0; i < count; ++i) {
    const float x = float(i % 17) - 8, y = float(i / 17) * 0.5f - 4, z = float((i * 7) % 13) * -0.25f;
    expected.Positions.insert(expected.Positions.end(), {x, y, z});
    const float n = 1 / std::sqrt(3.0f);
    expected.Normals.insert(expected.Normals.end(), {n, -n, n});
    expected.Tangents.insert(expected.Tangents.end(), {1, 0, float(i) / count, -1});
    uvShorts.insert(uvShorts.end(), {uint16_t(i * 211), uint16_t(65535 - i)});
    colorBytes.insert(colorBytes.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    interleaved.insert(interleaved.end(), {x, y, z, float(i) / 8, -float(i)});
  }
  // One triangle after the other over all vertices, wound from the last.
  std::vector<uint32_t> indices;
  for (size_t i = 0; i + 2 < count; i += 3)
    indices.insert(indices.end(), {uint32_t(count - 1 - i), uint32_t(i / 2), uint32_t(i + 1)});
  for (size_t i = 0; i < count; ++i)
    indices.insert(indices.end(), {uint32_t(i), uint32_t((i + 1) % count), uint32_t((i + 5) % count)});
  std::vector<uint32_t> all(count);
  for (size_t i = 0; i < count; ++i)
    all[i] = uint32_t(i);

  TBuilder builder;
  const int positions = builder.Floats(expected.Positions, 3, "VEC3");
  const int normals = builder.Floats(expected.Normals, 3, "VEC3");
  const int tangents = builder.Floats(expected.Tangents, 4, "VEC4");
  const int uvs = builder.Data(uvShorts, gltftest::UShort, 2, "VEC2", R"(,"normalized":true)");
  const int colors = builder.Data(colorBytes, gltftest::UByte, 3, "VEC3", R"(,"normalized":true)");
  const int view = builder.View(interleaved.data(), interleaved.size() * 4, 20);
  const int stridedPositions = builder.Accessor(view, gltftest::Float, count, "VEC3");
  const int stridedUVs = builder.Accessor(view, gltftest::Float, count, "VEC2", 12);
  const int flatPositions = builder.Accessor(view, gltftest::Float, count, "VEC2"); // z is 0
  const int triangles = builder.Data(indices, gltftest::UInt, 1, "SCALAR");
  // Every other vertex unused: the kept ones are renumbered.
  std::vector<uint32_t> evenIndices, even;
  for (size_t i = 0; i + 4 < count; i += 2)
    evenIndices.insert(evenIndices.end(), {uint32_t(i), uint32_t(i + 2), uint32_t(i + 4)});
  for (size_t i = 0; i < count; i += 2)
    even.push_back(uint32_t(i));
  const int evenTriangles = builder.Data(evenIndices, gltftest::UInt, 1, "SCALAR");
  // Enough triangles for the reader to copy them beside the vertices, with every vertex used and
  // with every other one unused (the vertices written on the guess that all are used are
  // written again), and as 16-bit indices.
  const auto repeated = [](const std::vector<uint32_t>& AIndices) {
    std::vector<uint32_t> many;
    while (many.size() < (size_t(1) << 18))
      many.insert(many.end(), AIndices.begin(), AIndices.end());
    return many;
  };
  const std::vector<uint32_t> manyIndices = repeated(indices);
  const int manyTriangles = builder.Data(manyIndices, gltftest::UInt, 1, "SCALAR");
  const std::vector<uint32_t> manyEvenIndices = repeated(evenIndices);
  const int manyEvenTriangles = builder.Data(manyEvenIndices, gltftest::UInt, 1, "SCALAR");
  const int manyShortTriangles =
      builder.Data(std::vector<uint16_t>(manyIndices.begin(), manyIndices.end()), gltftest::UShort, 1, "SCALAR");

  std::vector<float> uvFloats, uvStrided, colorFloats, flat;
  for (size_t i = 0; i < count; ++i) {
    uvFloats.insert(uvFloats.end(), {uvShorts[2 * i] / 65535.0f, uvShorts[2 * i + 1] / 65535.0f});
    uvStrided.insert(uvStrided.end(), {interleaved[5 * i + 3], interleaved[5 * i + 4]});
    colorFloats.insert(colorFloats.end(),
                       {colorBytes[3 * i] / 255.0f, colorBytes[3 * i + 1] / 255.0f, colorBytes[3 * i + 2] / 255.0f, 1.0f});
    flat.insert(flat.end(), {expected.Positions[3 * i], expected.Positions[3 * i + 1], 0});
  }

  struct Case {
    std::string Name;
    std::string Attributes;
    int Indices;
    TExpectedVertices Expected;
    const std::vector<uint32_t>* Kept;
    const std::vector<uint32_t>* Triangles; // as the file gives them
  };
  TExpectedVertices common = expected;
  common.TexCoords = {uvFloats};
  TExpectedVertices full = expected;
  full.TexCoords = {uvFloats, uvStrided};
  full.Colors = {colorFloats};
  TExpectedVertices bare;
  bare.Positions = expected.Positions;
  bare.TexCoords = {}; // the first set is in the format all the same, as zeros
  TExpectedVertices strided;
  strided.Positions = expected.Positions;
  strided.TexCoords = {uvStrided};
  TExpectedVertices flatOnly;
  flatOnly.Positions = flat;
  const std::string commonAttributes = Format(R"({"POSITION":%d,"NORMAL":%d,"TANGENT":%d,"TEXCOORD_0":%d})",
                                              int64_t(positions), int64_t(normals), int64_t(tangents), int64_t(uvs));
  const std::string fullAttributes =
      Format(R"({"POSITION":%d,"NORMAL":%d,"TANGENT":%d,"TEXCOORD_0":%d,"TEXCOORD_1":%d,"COLOR_0":%d})", int64_t(positions),
             int64_t(normals), int64_t(tangents), int64_t(uvs), int64_t(stridedUVs), int64_t(colors));
  const std::vector<Case> cases = {
      {"the common vertex", commonAttributes, triangles, common, &all, &indices},
      {"every kind of attribute", fullAttributes, triangles, full, &all, &indices},
      {"positions alone", Format(R"({"POSITION":%d})", int64_t(positions)), triangles, bare, &all, &indices},
      {"through a stride", Format(R"({"POSITION":%d,"TEXCOORD_0":%d})", int64_t(stridedPositions), int64_t(stridedUVs)),
       triangles, strided, &all, &indices},
      {"two components", Format(R"({"POSITION":%d})", int64_t(flatPositions)), triangles, flatOnly, &all, &indices},
      {"unused vertices, the common vertex", commonAttributes, evenTriangles, common, &even, &evenIndices},
      {"unused vertices, every kind of attribute", fullAttributes, evenTriangles, full, &even, &evenIndices},
      {"many triangles", commonAttributes, manyTriangles, common, &all, &manyIndices},
      {"many 16-bit triangles", fullAttributes, manyShortTriangles, full, &all, &manyIndices},
      {"many triangles, unused vertices", fullAttributes, manyEvenTriangles, full, &even, &manyEvenIndices},
  };
  Write("vertices.bin", std::string(builder.Bin.begin(), builder.Bin.end()));
  for (const Case& c : cases) {
    // As a node of its own (the box gathered on the way) and under a transformation (the box the
    // mesh computes).
    const std::string primitive = Format(R"({"attributes":%s,"indices":%d})", c.Attributes, int64_t(c.Indices));
    TLoadedModelDef def = Load(builder.Document(R"("scenes":[{"nodes":[0,1]}],"nodes":[{"name":"Plain","mesh":0},)"
                                                R"({"name":"Turned","mesh":0,"rotation":[0,0.6,0,0.8],"translation":[1,2,3]}],)"
                                                R"("meshes":[{"primitives":[)" +
                                                    primitive + "]}]",
                                                "vertices.bin"));
    for (const char* node : {"Plain", "Turned"}) {
      TMeshDef* mesh = Mesh(def, node);
      ASSERT_NE(mesh, nullptr);
      c.Expected.ExpectIn(mesh, *c.Kept, *c.Triangles, c.Name);
      ExpectOwnBoundingBox(mesh, c.Name + ", " + node);
    }
  }

  // Signed zeros (which the mesh's own box turns into +0) and coordinates that are not finite.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::string, std::vector<float>>> boxes = {
      {"negative zeros", {-0.0f, -0.0f, -0.0f, 1, -0.0f, 2, -0.0f, 3, -0.0f, -0.0f, -1, -0.0f}},
      {"mixed zeros", {0.0f, -0.0f, 1, -0.0f, 0.0f, -1, 2, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f}},
      {"infinity", {0, 0, 0, inf, 1, 1, 2, 2, 2, 3, 3, 3}},
      {"infinity beside", {0, 0, 0, 1, -inf, 1, 2, 2, 2, 3, 3, 3}},
      {"not a number", {0, 0, 0, 1, 1, 1, 2, nan, 2, 3, 3, 3}},
      {"not a number first", {nan, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
  };
  for (const auto& [name, points] : boxes) {
    TBuilder small;
    small.Floats(points, 3, "VEC3");
    small.Data(QuadIndices, gltftest::UShort, 1, "SCALAR");
    TLoadedModelDef def = Load(small.Document(R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],)"
                                              R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])"));
    ExpectOwnBoundingBox(Mesh(def, "Quad"), name);
  }
}
