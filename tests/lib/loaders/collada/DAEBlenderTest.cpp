// Files Blender wrote (blender/make_fixtures.py builds the scenes): the meshes with their triangles
// and materials, the lights, the camera, the images, the skin and the animation come out as
// Blender reported them (blender/blender-report.txt; a second reader's view of the same files is in
// blender/pycollada-report.txt).
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"

namespace {

class DAEBlenderTest : public daetest::TDAEFixture {
protected:
  static std::string Fixture(const std::string& AName) { return std::string(QV_DAE_BLENDER_FIXTURES) + "/" + AName; }
  TLoadedModelDef Read(const std::string& AName) { return Loader.LoadModelDefFromFile(nullptr, Fixture(AName)); }
};

// What Blender reported of a mesh object: its triangles and its materials' names.
struct TReportedMesh {
  int Triangles = 0;
  std::set<std::string> Materials;
};

// The mesh objects of every scene of the report, by scene and object name.
std::map<std::string, std::map<std::string, TReportedMesh>> ReportedMeshes()
{
  std::ifstream report(std::string(QV_DAE_BLENDER_FIXTURES) + "/blender-report.txt");
  std::map<std::string, std::map<std::string, TReportedMesh>> scenes;
  std::string scene, line;
  const std::regex mesh(R"(object (\S+) type=MESH parent=\S+ triangles=(\d+) materials=(\S*))");
  while (std::getline(report, line)) {
    std::smatch match;
    if (line.size() > 2 && line.front() == '[' && line.back() == ']')
      scene = line.substr(1, line.size() - 2);
    else if (std::regex_match(line, match, mesh)) {
      TReportedMesh& entry = scenes[scene][match[1]];
      entry.Triangles = std::stoi(match[2]);
      const std::string names = match[3];
      for (size_t at = 0; at < names.size();) {
        const size_t comma = std::min(names.find(',', at), names.size());
        entry.Materials.insert(names.substr(at, comma - at));
        at = comma + 1;
      }
    }
  }
  return scenes;
}

// The triangles of a mesh and its sub-meshes, and the materials they are drawn with (Blender's
// names: the file's material ids end in "-material"; unbound parts are "default").
void Count(const TMeshDef& AMesh, TReportedMesh& AResult)
{
  if (AMesh.IndexSource() && AMesh.VertexSource()) {
    AResult.Triangles += AMesh.IndexSource()->Length() / 3;
    std::string material = AMesh.Material() && AMesh.Material()->Reference ? AMesh.Material()->Reference->Id.str() : "";
    if (material.ends_with("-material"))
      material.resize(material.size() - 9);
    else
      material = "";
    if (!material.empty())
      AResult.Materials.insert(material);
  }
  if (AMesh.Meshes())
    for (const auto& sub : *AMesh.Meshes())
      Count(*sub, AResult);
}

} // namespace

// Every mesh object of every scene has the triangles and materials Blender reported, found by its
// node (the object's name); a skinned mesh through its controller.
TEST_F(DAEBlenderTest, TrianglesAndMaterialsAsBlenderReported)
{
  const auto scenes = ReportedMeshes();
  ASSERT_EQ(scenes.size(), 5u);
  for (const auto& [scene, meshes] : scenes) {
    TLoadedModelDef def = Read(scene + ".dae");
    const TDAEModel& model = Model(def);
    for (const auto& [object, reported] : meshes) {
      SCOPED_TRACE(scene + "/" + object);
      const TDAEVisualNode* node = nullptr;
      for (const auto& candidate : model.Nodes())
        if (candidate->Name == object)
          node = candidate.get();
      ASSERT_NE(node, nullptr);
      TReportedMesh found;
      for (const TDAEMeshPlacement& placement : model.MeshPlacements())
        if (model.Placed()[size_t(placement.Place)].Node == node)
          Count(*placement.Mesh, found);
      for (const TDAEControllerInstance& instance : node->Controllers)
        Count(*def->FindControllerById(instance.Url, true)->Mesh, found);
      EXPECT_EQ(found.Triangles, reported.Triangles);
      EXPECT_EQ(found.Materials, reported.Materials);
    }
  }
}

// The skinned column: one controller on the column's mesh, standing upright, its two joints with the weights Blender
// gave (bottom ring on Lower, middle ring half and half, top ring on Upper), a humanoid rooted at
// Lower that drives it, and one animation named after the file whose stage moves Upper with the 25
// keys Blender sampled (one per frame, frame n at n/24 s).
TEST_F(DAEBlenderTest, SkinnedColumn)
{
  TLoadedModelDef def = Read("skinned_column.dae");
  ASSERT_NE(def->Controllers(), nullptr);
  ASSERT_EQ(def->Controllers()->size(), 1u);
  const TControllerDef& controller = *(*def->Controllers())[0];
  EXPECT_EQ(controller.Mesh, def->FindMeshById("Column-mesh", true));
  // The mesh rests upright, turned up with the model as its root joint is: the top of the file's
  // column (z = 2) stands at y = 2.
  daetest::ExpectNear(daetest::Transformed({0.25f, -0.25f, 2}, controller.Mesh->Transform), {0.25f, 2, 0.25f});
  const TSkinDef& skin = *controller.Skin();
  ASSERT_EQ(skin.LinkedJoints().size(), 2u);
  const TJointDef* lower = def->FindJointById("Lower");
  const TJointDef* upper = def->FindJointById("Upper");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->Parent(), lower);
  EXPECT_EQ(skin.LinkedJoints()[0]->Indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(skin.LinkedJoints()[0]->Weights, (std::vector<float>{1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(skin.LinkedJoints()[1]->Indices, (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11}));
  ASSERT_EQ(skin.Skeletons().size(), 1u);
  EXPECT_EQ(skin.Skeletons()[0]->Joint(), lower);
  EXPECT_EQ(lower->Humanoid()->Controllers(), std::vector<TControllerDef*>{(*def->Controllers())[0]});
  // Upper's inverse bind matrix takes its head (0, 0, 1) to its origin and its tail along its own
  // Y axis, as Blender's bones run.
  daetest::ExpectNear(daetest::Transformed({0, 0, 1}, skin.LinkedJoints()[1]->InvBindMatrix()), {0, 0, 0});
  daetest::ExpectNear(daetest::Transformed({0, 0, 2}, skin.LinkedJoints()[1]->InvBindMatrix()), {0, 1, 0});

  ASSERT_NE(def->CurrentAnimation, nullptr);
  EXPECT_EQ(def->CurrentAnimation->Id.str(), "skinned_column.dae");
  ASSERT_EQ(def->CurrentAnimation->Stages().size(), 1u);
  const TAnimationStageDef& stage = *def->CurrentAnimation->Stages()[0];
  EXPECT_EQ(stage.Reference(), upper);
  const auto& track = dynamic_cast<const TTransformationInterpolatorDef&>(*stage.Interpolators()[0]);
  EXPECT_EQ(track.KeyCount(), 25);
  EXPECT_NEAR(track.Duration, 25 / 24.0, 1e-5);
  EXPECT_NEAR(track.Keys()[0].Key, 1 / 25.0, 1e-5);
}

TEST_F(DAEBlenderTest, TexturedCube)
{
  TLoadedModelDef def = Read("textured_cube.dae");
  const TDAEModel& model = Model(def);
  EXPECT_EQ(model.Exporter(), TDAEExporter::Unknown);
  EXPECT_EQ(model.UpAxis(), TDAEUpAxisType::Z);
  EXPECT_EQ(model.UnitMeter(), 1);
  ASSERT_EQ(model.Images().size(), 1u);
  EXPECT_EQ(model.Images()[0]->Id(), "crate");
  ASSERT_EQ(def->Materials().Count(), 1);
  const TMaterialDef* wood = def->GetMaterial("CrateWood-material");
  ASSERT_NE(wood, nullptr);
  EXPECT_EQ(wood->Kind, TMaterialDefKind::mkLambert);
  // The base colour comes from the picture alone.
  EXPECT_EQ(wood->Diffuse, (TAlphaColorF{1, 1, 1, 1}));
  ASSERT_NE(wood->Textures(), nullptr);
  ASSERT_EQ(wood->Textures()->size(), 1u);
  EXPECT_EQ((*wood->Textures())[0]->Channel, TColorChannelDef::Diffuse);
  EXPECT_EQ((*wood->Textures())[0]->AssetRef()->OriginalFilename(), Fixture("crate.png"));
  EXPECT_EQ(def->Lights(), nullptr);
  EXPECT_EQ(def->Cameras(), nullptr);

  // Into a package, the picture is an asset of the model.
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  TLoadedModelDef held = Loader.LoadModelDefFromFile(package, Fixture("textured_cube.dae"));
  TQuelmarAsset* picture = held->Asset->GetSubGroup(1)->FindAssetByFilename("crate.png");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ((*held->GetMaterial("CrateWood-material")->Textures())[0]->AssetRef(), picture);
}

TEST_F(DAEBlenderTest, ThreeMaterials)
{
  TLoadedModelDef def = Read("three_materials.dae");
  ASSERT_EQ(def->Materials().Count(), 3);
  const struct {
    const char* Id;
    TAlphaColorF Color;
  } materials[] = {{"Red-material", {0.8f, 0.05f, 0.05f, 1}},
                   {"Green-material", {0.05f, 0.8f, 0.05f, 1}},
                   {"Blue-material", {0.05f, 0.05f, 0.8f, 1}}};
  for (const auto& m : materials) {
    const TMaterialDef* material = def->GetMaterial(m.Id);
    ASSERT_NE(material, nullptr) << m.Id;
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkLambert) << m.Id;
    EXPECT_EQ(material->Diffuse, m.Color) << m.Id;
    EXPECT_EQ(material->Textures(), nullptr) << m.Id;
  }
}

TEST_F(DAEBlenderTest, LightsAndCamera)
{
  TLoadedModelDef def = Read("lights_camera.dae");
  ASSERT_NE(def->Lights(), nullptr);
  ASSERT_EQ(def->Lights()->size(), 3u);
  const struct {
    const char* Id;
    TLightType Type;
    TAlphaColorF Color;
    float Energy;
    float CutOff, Exponent;
  } lights[] = {
      {"Bulb-light", TLightType::Point, {1, 0.5f, 0.25f, 1}, 800, 180, 0},
      {"Sun-light", TLightType::Directional, {1, 1, 1, 1}, 3, 180, 0},
      // A cone of 60 degrees with a blend of 0.25.
      {"Stage-light", TLightType::Spot, {0.9f, 0.9f, 1, 1}, 1500, 30, 0.25f},
  };
  for (const auto& l : lights) {
    const TLightDef* light = def->FindLightById(l.Id);
    ASSERT_NE(light, nullptr) << l.Id;
    EXPECT_EQ(light->LightType, l.Type) << l.Id;
    EXPECT_EQ(light->Diffuse, l.Color) << l.Id;
    EXPECT_EQ(light->Intensity, l.Energy) << l.Id;
    EXPECT_FLOAT_EQ(light->SpotCutOff, l.CutOff) << l.Id;
    EXPECT_FLOAT_EQ(light->SpotExponent, l.Exponent) << l.Id;
  }
  ASSERT_NE(def->Cameras(), nullptr);
  ASSERT_EQ(def->Cameras()->size(), 1u);
  const TCameraDef* view = def->FindCameraById("View-camera");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->CameraType, TCameraType::PerspectiveCamera);
  // Blender's 35 mm lens on a 36 mm sensor over a 16:9 picture: 54.4322 degrees across, 32.2688 up.
  EXPECT_NEAR(view->FOV, 32.2688, 1e-3);
  EXPECT_FLOAT_EQ(view->AspectRatio, 1.777778f);
  EXPECT_FLOAT_EQ(view->NearPlane, 0.5f);
  EXPECT_FLOAT_EQ(view->FarPlane, 250);
  // The floor, which has no material, is light grey.
  EXPECT_EQ(def->Materials().Count(), 1);
  EXPECT_EQ(def->FindMeshById("Plane-mesh", true)->Material()->Reference, def->GetMaterial("default-Plane-mesh"));
}
