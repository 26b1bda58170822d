// Files Blender wrote (blender/make_fixtures.py builds the scenes): the lights, the camera, the
// images and the materials come out as Blender reported them (blender/blender-report.txt; a second
// reader's view of the same files is in blender/pycollada-report.txt).
#include <string>

#include <gtest/gtest.h>

#include "lib/loaders/collada/DAETestSupport.h"

namespace {

class DAEBlenderTest : public daetest::TDAEFixture {
protected:
  static std::string Fixture(const std::string& AName) { return std::string(QV_DAE_BLENDER_FIXTURES) + "/" + AName; }
  TLoadedModelDef Read(const std::string& AName) { return Loader.LoadModelDefFromFile(nullptr, Fixture(AName)); }
};

} // namespace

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
