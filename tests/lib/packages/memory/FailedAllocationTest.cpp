// An import whose memory runs out at any one allocation is refused naming its file, and the package
// stays byte for byte as it was, its time too: as SQLite fails its nth allocation for every n, each
// reader's small model (with a texture where the format names one) is imported into a package with
// one allocation failed, for allocations spread over the whole import (reading the file, building
// the definition, decoding and encoding the picture, writing the stored model and the archive).
// Every allocator takes part: the C++ allocator (this program's operator new,
// FailingOperatorNew.cpp), and the hooks the C libraries and the JSON documents allocate through
// (platform/Allocation.h). So do the changes that make a package shorter (a discard, a group clear:
// done whole, or refused naming the package with nothing changed) and the opening of a package
// (whole, or refused naming the package).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ModelReaders.h"
#include "PackageChanges.h"
#include "common/TestSupport.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Allocation.h"
#include "platform/Exceptions.h"
#include "platform/NetEncoding.h"

namespace fs = std::filesystem;

namespace {

// A model file and the files beside it, its texture among them.
struct TSmallModel {
  std::string What;
  std::string Model;
  std::vector<std::pair<std::string, std::string>> Files; // the model's own first
  bool Textured = true;
};

std::string ObmFile(const std::string& AModelPath)
{
  uint8_t header[TQuelmarOBMHeader::Size];
  TQuelmarOBMHeader::Create(false, TQuelmarOBMFormat::JSONFormat).Write(header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) +
         R"({"Type":"Quelmar.DefTypes.TModelDef","Id":"m","Filename":")" + TNetEncoding::URL.Encode(AModelPath) +
         R"(","Materials":[{"Type":"Quelmar.DefTypes.TMaterialDef","Id":"m0","Textures":[{"Asset":{)"
         R"("Type":"Quelmar.Vaultrix.TQuelmarTextureAsset","Id":"{0A1B2C3D-4E5F-6071-8293-000000000000}",)"
         R"("Filename":"wood.png"}}]}],"Meshes":[{"Type":"Quelmar.DefTypes.TMeshDef","Id":"me",)"
         R"("VertexFormat":"Vertex,Normal,TexCoord0","VertexCount":3,"VerticesDataType":"Values",)"
         R"("Vertices":{"Positions":[0,0,0,1,0,0,0,1,0],"Normals":[0,0,1,0,0,1,0,0,1],"TexCoord0":[0,0,1,0,0,1]},)"
         R"("IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],"Material":"m0"}]})";
}

std::string GltfFile(bool ABufferFile)
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");
  builder.Floats({0, 0, 1, 0, 0, 1}, 2, "VEC2");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  return builder.Document(
      R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"n","mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
      R"("images":[{"uri":"wood.png"}],"textures":[{"source":0}],)"
      R"("materials":[{"name":"m0","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])",
      ABufferFile ? "m.bin" : "");
}

std::string GltfBuffer()
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");
  builder.Floats({0, 0, 1, 0, 0, 1}, 2, "VEC2");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  return std::string(builder.Bin.begin(), builder.Bin.end());
}

std::string FbxFile()
{
  using namespace fbxtest;
  TNode objects("Objects");
  TNode& geometry = objects.Add(Object("Geometry", 10, "Shape", "Geometry", "Mesh"));
  // Compressed arrays: the file's inflation is part of the import.
  geometry.Add("Vertices", {Doubles({0, 0, 0, 1, 0, 0, 0, 1, 0}, true)});
  geometry.Add("PolygonVertexIndex", {Ints({0, 1, -3}, true)});
  TNode& normals = geometry.Add("LayerElementNormal", {I(0)});
  normals.Add("MappingInformationType", {S("ByPolygonVertex")});
  normals.Add("ReferenceInformationType", {S("Direct")});
  normals.Add("Normals", {Doubles({0, 0, 1, 0, 0, 1, 0, 0, 1})});
  TNode& uvs = geometry.Add("LayerElementUV", {I(0)});
  uvs.Add("MappingInformationType", {S("ByPolygonVertex")});
  uvs.Add("ReferenceInformationType", {S("Direct")});
  uvs.Add("UV", {Doubles({0, 0, 1, 0, 0, 1})});
  objects.Add(Object("Model", 11, "Shape", "Model", "Mesh"));
  TNode& material = objects.Add(Object("Material", 12, "m0", "Material", ""));
  material.Add("Version", {I(102)});
  material.Add("Properties70");
  TNode& texture = objects.Add(Object("Texture", 13, "tex", "Texture", ""));
  texture.Add("Type", {S("TextureVideoClip")});
  texture.Add("RelativeFilename", {S("wood.png")});
  TNode connections("Connections");
  connections.Add(Connection("OO", 11, 0));
  connections.Add(Connection("OO", 10, 11));
  connections.Add(Connection("OO", 12, 11));
  connections.Add(Connection("OP", 13, 12, "DiffuseColor"));
  const TBytes bytes = TWriter().Write({objects, connections});
  return std::string(bytes.begin(), bytes.end());
}

std::string DaeFile()
{
  using namespace daetest;
  const std::string mesh = Source("p", "0 0 0 1 0 0 0 1 0", {"X", "Y", "Z"}) + Source("t", "0 0 1 0 0 1", {"S", "T"}) +
                           "<vertices id=\"v\">" + Input("POSITION", "p") + "</vertices>" +
                           "<triangles material=\"s0\" count=\"1\">" + Input("VERTEX", "v", 0) +
                           Input("TEXCOORD", "t", 1, 0) + "<p>0 0 1 1 2 2</p></triangles>";
  return Document(Library("images", Image("img", "wood.png")) +
                  Library("effects", Effect("fx", Sampled("img") + "<technique sid=\"common\"><lambert><diffuse>"
                                                                   "<texture texture=\"img-sampler\" texcoord=\"uv\"/>"
                                                                   "</diffuse></lambert></technique>")) +
                  Library("materials", daetest::Material("m0", "fx")) + Library("geometries", Geometry("g", mesh)) +
                  Scene(Node("n", InstanceGeometry("g", Bind("s0", "m0")))));
}

const char* const X3dFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.2\"><Scene>"
    "<Shape><Appearance><Material diffuseColor='1 1 1'/><ImageTexture url='\"wood.png\"'/></Appearance>"
    "<IndexedFaceSet coordIndex='0 1 2 -1' texCoordIndex='0 1 2 -1'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
    "<TextureCoordinate point='0 0 1 0 0 1'/></IndexedFaceSet></Shape></Scene></X3D>\n";

const char* const BabylonFile =
    R"({"materials":[{"name":"m0","id":"m0","diffuse":[1,1,1],"diffuseTexture":{"name":"wood.png"}}],)"
    R"("meshes":[{"name":"me","id":"me","materialId":"m0","position":[0,0,0],"rotation":[0,0,0],"scaling":[1,1,1],)"
    R"("positions":[0,0,0,1,0,0,0,1,0],"normals":[0,0,1,0,0,1,0,0,1],"uvs":[0,0,1,0,0,1],"indices":[0,1,2]}]})";

// Every reader's model: one textured triangle (STL and PLY name no texture).
std::vector<TSmallModel> SmallModels(const fs::path& AFolder)
{
  const std::string png = pkgtest::PictureBytes(".png", 8);
  const auto in = [&](const std::string& AName) { return (AFolder / AName).string(); };
  return {
      {"OBJ", in("obj/m.obj"),
       {{"m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m0\nf 1/1 2/2 3/3\n"},
        {"m.mtl", "newmtl m0\nKd 1 1 1\nmap_Kd wood.png\n"},
        {"wood.png", png}}},
      {"STL", in("stl/m.stl"),
       {{"m.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                  "endfacet\nendsolid t\n"}},
       false},
      {"PLY", in("ply/m.ply"),
       {{"m.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                  "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"}},
       false},
      {"glTF with a buffer file", in("gltf/m.gltf"), {{"m.gltf", GltfFile(true)}, {"m.bin", GltfBuffer()}, {"wood.png", png}}},
      {"glTF with a data uri", in("gltf_uri/m.gltf"), {{"m.gltf", GltfFile(false)}, {"wood.png", png}}},
      {"Babylon", in("babylon/m.babylon"), {{"m.babylon", BabylonFile}, {"wood.png", png}}},
      {"FBX", in("fbx/m.fbx"), {{"m.fbx", FbxFile()}, {"wood.png", png}}},
      {"COLLADA", in("dae/m.dae"), {{"m.dae", DaeFile()}, {"wood.png", png}}},
      {"X3D", in("x3d/m.x3d"), {{"m.x3d", X3dFile}, {"wood.png", png}}},
      {"OBM", in("obm/m.obm"), {{"m.obm", ObmFile(in("obm/m.obm"))}, {"wood.png", png}}},
  };
}

// The allocations failed in each import, spread over it: about a thirtieth of a small import's
// (each import costs some 50 ms in the sanitizer build). Every one of them refuses as it should, the
// first and the last included, which a run with Steps above every import's count (some 1,200) shows.
constexpr uint64_t Steps = 32;

// About ASteps allocation numbers from 1 to ATotal, evenly spread, the first and the last among them.
std::vector<uint64_t> Spread(uint64_t ATotal, uint64_t ASteps)
{
  std::vector<uint64_t> ordinals;
  for (uint64_t i = 0; i < ASteps && ATotal > 0; ++i) {
    const uint64_t n = 1 + (ATotal - 1) * i / std::max<uint64_t>(ASteps - 1, 1);
    if (ordinals.empty() || ordinals.back() != n)
      ordinals.push_back(n);
  }
  return ordinals;
}

// Whether a model asset holds its texture, wood.png.
bool HoldsTexture(const TQuelmarAsset& AModel)
{
  const TQuelmarAssetsGroupCollection* groups = AModel.SubGroups();
  for (int g = 0; groups && g < groups->Count(); ++g)
    for (TQuelmarAsset* asset : groups->Items(g)->Assets().Values())
      if (asset->Filename() == "wood.png")
        return true;
  return false;
}

class FailedAllocationTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    // One texture after another: every allocation is the import thread's own, counted in order.
    FThreads = TQuelmarAssetsPackage::SetTextureThreads(0);
    Source = Dir.file("package.zip");
    // A package holding a picture and a text already: the refusals must leave both as they are.
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
    const std::string stone = Dir.file("stone.png");
    pkgtest::WriteFile(stone, pkgtest::PictureBytes(".png", 4));
    package->AddAssetFromFile(stone);
    TStringStream notes("north gate");
    package->GetGroupByExtension(".txt")->GetAssetFromStream("notes.txt", &notes);
    manager.reset();
    Original = pkgtest::ReadFile(Source);
    ASSERT_FALSE(Original.empty());
  }

  void TearDown() override { TQuelmarAssetsPackage::SetTextureThreads(FThreads); }

  // The package file as it was, a year old: a backup tool would copy a package whose time changed.
  void Restore()
  {
    pkgtest::WriteFile(Source, Original);
    fs::last_write_time(Source, LastYear);
  }

  qvtest::TempDir Dir;
  std::string Source, Original;
  const fs::file_time_type LastYear = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  pkgtest::TRegisteredReaders Readers{memtest::ModelReaderExtensions, memtest::RegisterModelReaders};

private:
  int FThreads = 0;
};

// What one import gave.
struct TOutcome {
  bool Failed = false;   // the allocation to fail came
  bool Imported = false; // the import gave its asset
  std::string Refusal;   // the message of an EOutOfMemory
  std::string Other;     // the message of any other failure
};

// Whether the package file holds the whole import of AModel: the model asset, its definition with
// its mesh, and its texture when it names one.
bool HoldsTheWholeImport(const std::string& APackage, const TSmallModel& AModel)
{
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(APackage);
  const auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->FindAsset(fs::path(AModel.Model).filename().string()));
  return asset && asset->Model() && asset->Model()->Meshes() && !asset->Model()->Meshes()->empty() &&
         HoldsTexture(*asset) == AModel.Textured;
}

// Each allocation failed refuses the import naming the model file, the package file byte for byte as
// it was; or, where the import has a way around the failure (a cached directory read again), the
// import is whole. Nothing else: no other message, no model without its texture.
TEST_F(FailedAllocationTest, EachAllocationOfAnImportFailedRefusesItNamingTheFileThePackageUnchanged)
{
  for (const TSmallModel& model : SmallModels(Dir.path())) {
    SCOPED_TRACE(model.What);
    for (const auto& [name, bytes] : model.Files)
      pkgtest::WriteFile((fs::path(model.Model).parent_path() / name).string(), bytes);
    const auto import = [&](uint64_t AOrdinal, TOutcome& AOutcome) {
      auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
      TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
      // Nothing in the scope but the import: a check's own allocations must not be the one failed.
      TAllocationFailure failure(AOrdinal);
      try {
        AOutcome.Imported = package->AddAssetFromFile(model.Model) != nullptr;
      } catch (const EOutOfMemory& e) {
        AOutcome.Refusal = e.Message();
      } catch (const std::exception& e) {
        AOutcome.Other = e.what();
      }
      return std::pair(failure.Counted(), failure.Failed());
    };

    // The whole import, counted.
    Restore();
    TOutcome whole;
    const uint64_t total = import(0, whole).first;
    ASSERT_TRUE(whole.Imported) << whole.Other << whole.Refusal;
    ASSERT_TRUE(HoldsTheWholeImport(Source, model));
    ASSERT_GT(total, 100u);

    const std::string refusal = "\"" + model.Model + "\": there is no memory to import it";
    for (const uint64_t ordinal : Spread(total, Steps)) {
      SCOPED_TRACE("allocation " + std::to_string(ordinal) + " of " + std::to_string(total));
      Restore();
      TOutcome outcome;
      outcome.Failed = import(ordinal, outcome).second;
      if (!outcome.Failed)
        continue; // the import asked for fewer this time (caches filled by the imports before)
      bool right = outcome.Other.empty();
      EXPECT_EQ(outcome.Other, "");
      if (outcome.Imported) {
        right = right && HoldsTheWholeImport(Source, model);
        EXPECT_TRUE(HoldsTheWholeImport(Source, model));
      } else {
        const bool unchanged = pkgtest::ReadFile(Source) == Original && fs::last_write_time(Source) == LastYear &&
                               !fs::exists(TZipRollbackRecord::PathFor(Source));
        right = right && unchanged && outcome.Refusal.starts_with(refusal);
        EXPECT_EQ(outcome.Refusal.substr(0, refusal.size()), refusal);
        EXPECT_TRUE(unchanged);
      }
      if (!right)
        break; // one allocation shows the fault; the next ones would repeat it
    }
  }
}

// The options of a file about to be imported, asked for before its import (the program shows them
// first): each allocation they take, failed, refuses the file by name as its import does, never
// as a bare std::bad_alloc; plain options and the user's alike.
TEST_F(FailedAllocationTest, LoadOptionsThatFindNoMemoryRefuseTheFileByName)
{
  auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(Source);
  const std::string model = Dir.file("a model named at more length than a short string holds.obj");
  const std::string refusal = "\"" + model + "\": there is no memory to import it";
  for (const bool user : {false, true}) {
    SCOPED_TRACE(user ? "the user's options" : "plain options");
    if (user) {
      TQuelmarLoadOptions chosen = TQuelmarLoadOptions::Create("", package, nullptr);
      chosen.AdditionalAnimations = {Dir.file("an animation named at more length than a short string.fbx")};
      package->SetUserLoadOptions(chosen);
    }
    int failed = 0;
    for (uint64_t n = 1; n < 1000; ++n) {
      std::string message = "no refusal";
      bool came = false;
      {
        TAllocationFailure failure(n);
        try {
          (void)package->GetLoadOptions(model, "", nullptr);
        } catch (const EOutOfMemory& e) {
          message = e.Message();
        } catch (const std::exception& e) {
          message = e.what();
        }
        came = failure.Failed();
      }
      if (!came)
        break;
      ++failed;
      EXPECT_EQ(message, refusal) << "allocation " << n;
    }
    EXPECT_GT(failed, 0);
  }
}

// The changes that make a package shorter and the opening (PackageChanges.h) with one allocation
// failed (this program's operator new and the hooks), for every allocation: a change takes a few
// hundred and the opening about a thousand, all of them a few seconds.
class FailedChangeTest : public memtest::PackageChangeTest {
protected:
  static std::pair<uint64_t, bool> Failing(uint64_t AOrdinal, bool, const std::function<void()>& AWork)
  {
    TAllocationFailure failure(AOrdinal);
    AWork();
    return {failure.Counted(), failure.Failed()};
  }
};

TEST_F(FailedChangeTest, ADiscardOrAGroupClearWithoutMemoryIsDoneWholeOrRefusedNamingThePackage)
{
  SweepChanges(&Failing, false, memtest::EveryOrdinal);
}

TEST_F(FailedChangeTest, AnOpeningWithoutMemoryIsRefusedNamingThePackageNeverOpenedWithoutAnAsset)
{
  SweepOpening(&Failing);
}

TEST_F(FailedChangeTest, AChangeWritingAPackageFileWithoutMemoryLeavesItOldOrNewAsReported)
{
  SweepWrites(&Failing, false, memtest::EveryOrdinal);
}

} // namespace
