// Models built from definitions: the tree of cameras, lights and meshes with their names and
// matrices, definitions that stay as they were however often they are built, colliding names,
// who frees the definition, interpolators, and sources loaded from files and binary copies.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "common/TestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/GLTFRigFixture.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Model.h"
#include "platform/Log.h"
#include "platform/Scene3DTestSupport.h"

using scenetest::MatrixNear;
using scenetest::PointNear;

namespace {

// A triangle of three vertices.
void AddTriangle(TMeshDef& AMesh, float ASize)
{
  TVertexBuffer vb(TCustomMeshDef::DefaultVertexFormat, 3);
  vb.SetVertex(0, {0, 0, 0});
  vb.SetVertex(1, {ASize, 0, 0});
  vb.SetVertex(2, {0, ASize, 0});
  AMesh.SetVertices(&vb);
  AMesh.AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
}

// Two meshes (the first with a sub-mesh), a material, a light and a camera.
std::unique_ptr<TModelDef> Crate()
{
  auto model = std::make_unique<TModelDef>();
  model->Id = "Crate";
  TMaterialDef* wood = model->AddMaterial("wood", std::make_unique<TMaterialDef>(model.get(), "wood"));
  TMeshDef* left = model->AddMesh(std::make_unique<TMeshDef>(model.get()));
  left->Id = "Left Side";
  left->Transform = TMatrix3D::CreateTranslation({-2, 0, 0});
  AddTriangle(*left, 1);
  left->SetMaterialReference(wood);
  TMeshDef* lid = left->AddMesh(std::make_unique<TMeshDef>(left));
  lid->Id = "Lid";
  lid->Transform = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({0, -1, 0});
  AddTriangle(*lid, 0.5f);
  TMeshDef* right = model->AddMesh(std::make_unique<TMeshDef>(model.get()));
  right->Id = "Right Side";
  right->Transform = TMatrix3D::CreateTranslation({3, 0, 1});
  AddTriangle(*right, 1);
  TLightDef* light = model->AddLight(std::make_unique<TLightDef>(model.get()));
  light->Id = "Key Light";
  light->LightType = TLightType::Spot;
  light->Transform = TMatrix3D::CreateTranslation({0, -5, -5});
  light->Direction = {10, 20, 30};
  light->Diffuse = TAlphaColorF(1, 0, 0, 1);
  light->Ambient = TAlphaColorF(0.25f, 0.25f, 0.25f, 1);
  light->Intensity = 7;
  light->LinearAttenuation = 0.5f;
  light->SpotCutOff = 30;
  TCameraDef* camera = model->AddCamera(std::make_unique<TCameraDef>(model.get()));
  camera->Id = "Main Camera";
  camera->Transform = TMatrix3D::CreateTranslation({0, 0, -8});
  camera->FOV = 40;
  camera->NearPlane = 0.5f;
  camera->FarPlane = 50;
  return model;
}

std::string TextOf(const TModelDef& AModel)
{
  TJSONDocument doc;
  return JSONToText(AModel.ToJSON(doc.GetAllocator()));
}

template <class T>
std::vector<T*> ChildrenOf(TFmxObject& AParent)
{
  std::vector<T*> found;
  for (int i = 0; i < AParent.ChildrenCount(); ++i)
    if (auto* child = dynamic_cast<T*>(AParent.Children(i)))
      found.push_back(child);
  return found;
}

class ModelTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterAnimationLayer(); }
  void TearDown() override { UnregisterAnimationLayer(); }
  TComponent Owner{nullptr};
};

} // namespace

TEST_F(ModelTest, ADefinitionBecomesCamerasLightsAndMeshesWithTheirNamesAndMatrices)
{
  const std::unique_ptr<TModelDef> def = Crate();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(def.get());
  EXPECT_EQ(model->Def(), def.get());
  EXPECT_EQ(model->QualifiedName(), "Crate");
  EXPECT_EQ(model->Name(), "Crate");
  EXPECT_FALSE(model->HitTest());

  // Cameras, then lights, then meshes, all below the model and owned by it.
  ASSERT_EQ(model->ChildrenCount(), 4);
  auto* camera = dynamic_cast<TQuelmarCamera*>(model->Children(0));
  auto* light = dynamic_cast<TQuelmarLight*>(model->Children(1));
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(camera->Owner(), model);
  EXPECT_EQ(camera->Name(), "Main_Camera");
  EXPECT_EQ(camera->Def(), def->GetCamera(0));
  EXPECT_FLOAT_EQ(camera->FOV(), 40);
  EXPECT_FLOAT_EQ(camera->NearPlane(), 0.5f);
  EXPECT_FLOAT_EQ(camera->FarPlane(), 50);
  EXPECT_TRUE(PointNear(camera->Position().Point(), {0, 0, -8}));
  EXPECT_EQ(camera->Target(), nullptr);

  EXPECT_EQ(light->Name(), "Key_Light");
  EXPECT_EQ(light->LightType(), TLightType::Spot);
  EXPECT_EQ(light->Color(), 0xFFFF0000u);
  EXPECT_FLOAT_EQ(light->Ambient().R, 0.25f);
  EXPECT_FLOAT_EQ(light->Intensity(), 7);
  EXPECT_FLOAT_EQ(light->LinearAttenuation(), 0.5f);
  EXPECT_FLOAT_EQ(light->SpotCutOff(), 180); // the definition's cut-off is not taken
  EXPECT_TRUE(PointNear(light->Position().Point(), {0, -5, -5}));
  EXPECT_TRUE(PointNear(light->RotationAngle().Point(), {10, 20, 30}));

  const std::vector<TQuelmarMesh*> meshes = model->Meshes();
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0], model->Children(2));
  EXPECT_EQ(meshes[0]->Name(), "Left_Side");
  EXPECT_EQ(meshes[0]->QualifiedName(), "Left Side");
  EXPECT_EQ(meshes[1]->Name(), "Right_Side");
  EXPECT_EQ(meshes[0]->Model(), model);
  EXPECT_TRUE(MatrixNear(meshes[0]->AbsoluteMatrix(), TMatrix3D::CreateTranslation({-2, 0, 0})));
  EXPECT_TRUE(MatrixNear(meshes[1]->AbsoluteMatrix(), TMatrix3D::CreateTranslation({3, 0, 1})));
  ASSERT_EQ(meshes[0]->MeshCount(), 1);
  TQuelmarMesh* lid = meshes[0]->Meshes()[0];
  EXPECT_EQ(lid->Name(), "Lid");
  EXPECT_EQ(lid->Model(), model);
  EXPECT_TRUE(MatrixNear(lid->AbsoluteMatrix(), TMatrix3D::CreateScaling({2, 2, 2}) *
                                                    TMatrix3D::CreateTranslation({-2, -1, 0})));
  // The named hierarchy finds every object built from the definition.
  EXPECT_EQ(model->FindControlByDefDeepSearch(def->Meshes()->Get(1)), meshes[1]);
  EXPECT_EQ(def->CopyCount(), 1);

  // Nothing for none; a definition that is no model is refused.
  model->LoadFromDefinition(static_cast<TCustomDef*>(nullptr));
  EXPECT_EQ(model->ChildrenCount(), 4);
  TMeshDef plain(nullptr);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { model->LoadFromDefinition(&plain); }),
            "TQuelmarModel.LoadFromDefinition(): unexpected definition - no modeldef submitted");

}

TEST_F(ModelTest, BuildingAgainAndAgainLeavesTheDefinitionAsItWas)
{
  const std::unique_ptr<TModelDef> def = Crate();
  const std::string before = TextOf(*def);
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  for (int i = 0; i < 10; ++i) {
    model->Clear();
    model->LoadFromDefinition(def.get());
  }
  EXPECT_EQ(def->Lights()->size(), 1u);
  EXPECT_EQ(def->Cameras()->size(), 1u);
  EXPECT_EQ(TextOf(*def), before);
  EXPECT_EQ(model->ChildrenCount(), 4);
  EXPECT_EQ(model->ComponentCount(), 4);

  // A light or camera made below a model (or a mesh without definition) keeps a definition of its
  // own, which it frees.
  auto* light = TComponent::Create<TQuelmarLight>(model);
  auto* camera = TComponent::Create<TQuelmarCamera>(model);
  auto* bare = TComponent::Create<TQuelmarMesh>(&Owner);
  auto* lamp = TComponent::Create<TQuelmarLight>(bare);
  EXPECT_NE(light->Def(), nullptr);
  EXPECT_NE(camera->Def(), nullptr);
  EXPECT_NE(lamp->Def(), nullptr);
  EXPECT_EQ(def->Lights()->size(), 1u);
  EXPECT_EQ(def->Cameras()->size(), 1u);
  EXPECT_EQ(TextOf(*def), before);
  bare->Free();
}

TEST_F(ModelTest, DefinitionsWhoseIdentifiersCollideAllLoad)
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Stage";
  for (const char* id : {"Key Light", "Key-Light"})
    def->AddLight(std::make_unique<TLightDef>(def.get()))->Id = id;
  for (const char* id : {"Eye 1", "Eye.1"})
    def->AddCamera(std::make_unique<TCameraDef>(def.get()))->Id = id;
  for (const char* id : {"Body Part", "Body-Part"}) {
    TMeshDef* mesh = def->AddMesh(std::make_unique<TMeshDef>(def.get()));
    mesh->Id = id;
    AddTriangle(*mesh, 1);
  }
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(def.get());
  const auto lights = ChildrenOf<TQuelmarLight>(*model);
  const auto cameras = ChildrenOf<TQuelmarCamera>(*model);
  ASSERT_EQ(lights.size(), 2u);
  ASSERT_EQ(cameras.size(), 2u);
  ASSERT_EQ(model->MeshCount(), 2);
  EXPECT_EQ(lights[0]->Name(), "Key_Light");
  EXPECT_TRUE(std::regex_match(lights[1]->Name(), std::regex("QuelmarLight_[0-9a-f]{32}"))) << lights[1]->Name();
  EXPECT_EQ(cameras[0]->Name(), "Eye_1");
  EXPECT_TRUE(std::regex_match(cameras[1]->Name(), std::regex("QuelmarCamera_[0-9a-f]{32}"))) << cameras[1]->Name();
  EXPECT_EQ(lights[1]->Def()->Id, "Key-Light");
  EXPECT_NE(model->Meshes()[0]->Name(), model->Meshes()[1]->Name());
  // A light that has a name keeps it.
  auto* named = TComponent::Create<TQuelmarLight>(&Owner);
  named->SetName("Fill");
  named->LoadFromDefinition(def->GetLight(0));
  EXPECT_EQ(named->Name(), "Fill");
}

TEST_F(ModelTest, AnOwnedDefinitionGoesWithTheModelAHeldOneStays)
{
  // Owned: freed by Clear after the objects built from it, and by the model's end (the sanitizer
  // build catches a double free or a leak).
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(Crate());
  EXPECT_EQ(model->MeshCount(), 2);
  model->Clear();
  EXPECT_EQ(model->Def(), nullptr);
  EXPECT_EQ(model->ChildrenCount(), 0);
  EXPECT_EQ(model->ComponentCount(), 0);
  EXPECT_NE(model->WireframeMaterial(), nullptr); // the helpers are back
  model->LoadFromDefinition(Crate());
  model->Free();

  // Held: the model only refers to it.
  const std::unique_ptr<TModelDef> held = Crate();
  auto* other = TQuelmarModel::LoadNewModelFromDef(&Owner, held.get());
  EXPECT_EQ(other->Owner(), &Owner);
  other->Free();
  EXPECT_EQ(held->Meshes()->Get(0)->Id, "Left Side"); // still whole after the model went
}

TEST_F(ModelTest, CamerasAndLightsTheirOwnWay)
{
  auto* camera = TComponent::Create<TQuelmarCamera>(&Owner);
  EXPECT_FLOAT_EQ(camera->NearPlane(), 1);
  EXPECT_FLOAT_EQ(camera->FarPlane(), 10000);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { (void)camera->PerspectiveMatrix(); }), "");
  EXPECT_THROW((void)camera->PerspectiveMatrix(), Exception);

  // A target that names no 3D control leaves the camera without one.
  TCameraDef def;
  def.Id = "Cam";
  def.Target = "NoSuchThing";
  camera->LoadFromDefinition(&def);
  EXPECT_EQ(camera->Target(), nullptr);

  auto* source = TComponent::Create<TQuelmarCamera>(&Owner);
  source->Position().SetPoint({1, 2, 3});
  source->RotationAngle().SetPoint({0, 90, 0});
  source->SetAngleOfView(30);
  source->SetNearPlane(2);
  source->SetFarPlane(20);
  auto* copy = TComponent::Create<TQuelmarCamera>(&Owner);
  copy->AssignFrom(source);
  EXPECT_TRUE(PointNear(copy->AbsolutePosition(), {1, 2, 3}, 1e-4f));
  EXPECT_TRUE(PointNear(copy->RotationAngle().Point(), {0, 90, 0}, 1e-4f));
  EXPECT_FLOAT_EQ(copy->AngleOfView(), 30);
  EXPECT_FLOAT_EQ(copy->NearPlane(), 2);
  EXPECT_FLOAT_EQ(copy->FarPlane(), 20);
  EXPECT_TRUE(copy->UpdateNeeded());
  // Anything but a camera changes nothing.
  copy->AssignFrom(&Owner);
  EXPECT_FLOAT_EQ(copy->NearPlane(), 2);

  auto* light = TComponent::Create<TQuelmarLight>(&Owner);
  EXPECT_FLOAT_EQ(light->Intensity(), 0);
  EXPECT_FLOAT_EQ(light->ConstantAttenuation(), 1);
  EXPECT_FLOAT_EQ(light->Specular().G, 1);
  EXPECT_FLOAT_EQ(light->Ambient().A, 1);
}

TEST_F(ModelTest, InterpolatorsAreFoundFirstAndLeaveWhenFreed)
{
  const std::unique_ptr<TModelDef> def = Crate();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->LoadFromDefinition(def.get());
  auto* spin = TComponent::Create<TPoint3DKeyAnimation>(&Owner);
  model->AddInterpolator("Left Side", spin);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { model->AddInterpolator("Left Side", spin); }),
            "interpolator Left Side already exists in Crate");
  EXPECT_EQ(model->Interpolators().Count(), 1);
  EXPECT_EQ(model->FindInterpolator("Left Side"), spin);
  EXPECT_EQ(model->FindControlByDeepSearch("Left Side"), spin);
  EXPECT_EQ(model->FindControlByDeepSearch("Right Side"), model->Meshes()[1]);
  TQuelmarControlMatches matches;
  model->FindControlsByDeepSearch("Left Side", &matches);
  EXPECT_EQ(matches.Count(), 2);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { model->FindControlsByDeepSearch("x", nullptr); }),
            "result list not assigned");
  model->FindControlsByDeepSearch("", nullptr); // nothing for an empty name
  spin->Free();
  EXPECT_EQ(model->Interpolators().Count(), 0);
  EXPECT_EQ(model->FindControlByDeepSearch("Left Side"), model->Meshes()[0]);
}

namespace {

class ModelSourceTest : public ModelTest {
protected:
  void SetUp() override { RegisterOBMLoader(); }
  void TearDown() override { FreeLoaderRegistry(); }

  std::string SaveObm(const TModelDef& AModel, const std::string& AName)
  {
    const std::string path = Dir.file(AName);
    TQuelmarOBMExporter::SaveModelDefToFile(AModel, path, TQuelmarOBMFormat::JSONFormat, {});
    return path;
  }

  qvtest::TempDir Dir;
};

} // namespace

TEST_F(ModelSourceTest, ASourceFileLoadsAndIsKeptAsAZippedBinaryCopy)
{
  const std::string path = SaveObm(*Crate(), "crate.obm");
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetSource(path);
  ASSERT_EQ(model->MeshCount(), 2);
  ASSERT_NE(model->ModelDef(), nullptr);
  EXPECT_EQ(model->ModelDef()->Package, nullptr);
  ASSERT_NE(model->BinaryData(), nullptr);
  // An OBM header: the BSON body (format 0), zipped and not beautified (options 0x02).
  TMemoryStream copy;
  model->BinaryData()->SetPosition(0);
  copy.CopyFrom(*model->BinaryData(), model->BinaryData()->Size());
  model->BinaryData()->SetPosition(0);
  const auto* bytes = static_cast<const uint8_t*>(copy.Memory());
  ASSERT_GT(copy.Size(), 32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 10), "Quelmar3D ");
  EXPECT_EQ(bytes[24], 0);
  EXPECT_EQ(bytes[28], 0x02);
  EXPECT_EQ(model->BinaryData()->Position(), 0);

  // The same source again is rebuilt from the copy: the file is not needed any more.
  std::filesystem::remove(path);
  model->SetSource(path);
  ASSERT_EQ(model->MeshCount(), 2);
  EXPECT_EQ(model->Meshes()[1]->QualifiedName(), "Right Side");
  EXPECT_EQ(ChildrenOf<TQuelmarLight>(*model).size(), 1u);

  // A binary copy handed over rebuilds a model that has a source.
  auto* other = TComponent::Create<TQuelmarModel>(&Owner);
  other->SetSource("elsewhere.obm");
  other->SetBinaryData(&copy);
  EXPECT_EQ(other->MeshCount(), 2);

  // An empty source clears and loads nothing.
  model->SetSource("");
  EXPECT_EQ(model->ChildrenCount(), 0);
  EXPECT_EQ(model->BinaryData(), nullptr);
}

TEST_F(ModelSourceTest, ASourceThatFailsToLoadIsLoggedAndLeavesTheModelEmpty)
{
  TLogCapture log;
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetSource(Dir.file("missing.obm"));
  EXPECT_EQ(model->ChildrenCount(), 0);
  EXPECT_EQ(model->BinaryData(), nullptr);
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged = logged || line.rfind("Failed to load model data: ", 0) == 0;
  EXPECT_TRUE(logged);
  // A format without a loader.
  EXPECT_THROW(model->LoadFromFile(nullptr, Dir.file("model.xyz")), Exception);
  EXPECT_THROW(TQuelmarModel::LoadNewModelFromFile(&Owner, nullptr, Dir.file("model.xyz")), Exception);
  EXPECT_EQ(Owner.ComponentCount(), 1); // the new model of the failed load is gone again
}

// ---- form storage

namespace {

std::string FormOf(TQuelmarModel& AModel)
{
  TStringStream stream;
  TWriter(stream).WriteRootComponent(AModel);
  return stream.DataString();
}

} // namespace

TEST_F(ModelSourceTest, AModelReadFromAComponentStreamIsRebuiltFromItsBinaryCopyAlone)
{
  RegisterQuelmarModelClasses();
  const std::string path = SaveObm(*Crate(), "crate.obm");
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetName("Crate");
  model->SetSource(path);
  ASSERT_EQ(model->MeshCount(), 2);
  const std::string form = FormOf(*model);
  // The published properties first, then the texture cache and the binary copy, in this order.
  const size_t source = form.find("\x06Source"), cache = form.find("\x0CTextureCache"),
               binary = form.find("\x0A" "BinaryData");
  ASSERT_NE(binary, std::string::npos);
  EXPECT_LT(source, cache);
  EXPECT_LT(cache, binary);
  EXPECT_EQ(form.find("PackageName"), std::string::npos); // nothing to store
  // The copy's bytes as they stand, from its start, and the copy back at its start.
  EXPECT_EQ(uint8_t(form[binary + 11]), uint8_t(TValueType::vaBinary));
  EXPECT_EQ(form.compare(binary + 16, 10, "Quelmar3D "), 0);
  EXPECT_EQ(model->BinaryData()->Position(), 0);

  std::filesystem::remove(path);
  TStringStream stream(form);
  auto* read = dynamic_cast<TQuelmarModel*>(TReader(stream).ReadComponent(&Owner));
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->Name(), "Crate"); // taken by the model it came from: another, free one
  EXPECT_EQ(read->Source(), path);
  ASSERT_EQ(read->MeshCount(), 2);
  EXPECT_EQ(read->Meshes()[1]->QualifiedName(), "Right Side");
  EXPECT_EQ(ChildrenOf<TQuelmarLight>(*read).size(), 1u);
  EXPECT_FALSE(read->ComponentState().Contains(csLoading));
  ASSERT_NE(read->BinaryData(), nullptr);
  EXPECT_EQ(read->BinaryData()->Size(), model->BinaryData()->Size());
  // Stored again, it gives the same stream (its own name apart).
  read->SetName("Crate2");
  model->SetName("Crate1");
  EXPECT_EQ(FormOf(*read).substr(25), FormOf(*model).substr(25));
  UnregisterQuelmarModelClasses();
}

// Every cut of the stream, and a binary copy whose bytes are damaged: the read fails with the
// property's name and the reason, and leaves no model (a new one) or an empty one (one read into).
TEST_F(ModelSourceTest, ADamagedComponentStreamFailsClearlyAndLeavesNoHalfBuiltModel)
{
  RegisterQuelmarModelClasses();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetName("Crate");
  model->SetSource(SaveObm(*Crate(), "crate.obm"));
  const std::string form = FormOf(*model);
  model->Free();
  const auto failure = [&](const std::string& ABytes) {
    TStringStream stream(ABytes);
    std::string message = qvtest::MessageOf<Exception>([&] { TReader(stream).ReadComponent(&Owner); });
    EXPECT_EQ(Owner.ComponentCount(), 0) << message << " at " << ABytes.size();
    return message;
  };
  for (size_t cut = 0; cut < form.size(); cut += 1 + cut / 16)
    EXPECT_NE(failure(form.substr(0, cut)), "") << "cut at " << cut;

  const size_t body = form.find("Quelmar3D ");
  ASSERT_NE(body, std::string::npos);
  // A body format the OBM reader does not know, and a zlib stream that does not inflate.
  std::string header = form;
  header[body + 24] = 9;
  EXPECT_EQ(failure(header).rfind("Error reading Crate.BinaryData: ", 0), 0u) << failure(header);
  std::string inflated = form;
  for (size_t i = body + 40; i < body + 60; ++i)
    inflated[i] = char(inflated[i] ^ 0x5A);
  const std::string message = failure(inflated);
  EXPECT_EQ(message.rfind("Error reading Crate.BinaryData: ", 0), 0u) << message;

  // Read into a model that was built: it is left empty, without copy or cache.
  auto* target = TComponent::Create<TQuelmarModel>(&Owner);
  target->LoadFromDefinition(Crate());
  TStringStream stream(inflated);
  EXPECT_THROW(TReader(stream).ReadRootComponent(*target), EReadError);
  EXPECT_EQ(target->MeshCount(), 0);
  EXPECT_EQ(target->ChildrenCount(), 0);
  EXPECT_EQ(target->Def(), nullptr);
  EXPECT_EQ(target->BinaryData(), nullptr);
  EXPECT_EQ(target->TextureCache(), nullptr);
  EXPECT_FALSE(target->ComponentState().Contains(csLoading));
  UnregisterQuelmarModelClasses();
}

// ---- animations of further files

namespace {

class ModelAnimationFileTest : public ModelTest {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterGLTFLoader();
    RegisterAnimationLayer(); // baking
  }
  void TearDown() override
  {
    UnregisterAnimationLayer();
    FreeLoaderRegistry();
  }

  std::string Write(const std::string& AName, const gltftest::TRigOptions& AOptions = {})
  {
    const std::string path = Dir.file(AName);
    std::ofstream(path, std::ios::binary) << gltftest::RigDocument(AOptions);
    return path;
  }
  // The rig without animation, its joint named ABone, loaded from a file into a new model.
  TQuelmarModel* Rig(const std::string& ABone = "Bone")
  {
    gltftest::TRigOptions options;
    options.Bone = ABone;
    options.Animation = false;
    auto* model = TComponent::Create<TQuelmarModel>(&Owner);
    model->LoadFromFile(nullptr, Write("rig.gltf", options));
    return model;
  }
  static size_t Animations(const TQuelmarModel& AModel)
  {
    const TModelDef* def = AModel.ModelDef();
    return def && def->Animations() ? def->Animations()->size() : 0;
  }

  qvtest::TempDir Dir;
};

} // namespace

TEST_F(ModelAnimationFileTest, AnAddedAnimationJoinsTheDefinitionAndTheManagerAndPlays)
{
  TQuelmarModel* model = Rig();
  TQuelmarAnimationManager* manager = model->AnimationManager();
  ASSERT_NE(manager, nullptr); // made for the humanoid
  EXPECT_EQ(manager->Animations().Count(), 0);

  TQuelmarAnimation* walk = model->AddAnimationFromFile(Write("walk.gltf"));
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->Id(), "walk.gltf");
  EXPECT_EQ(walk->Parent(), model);
  EXPECT_EQ(walk->Manager(), manager);
  EXPECT_EQ(manager->GetAnimation("walk.gltf"), walk);
  EXPECT_EQ(model->ModelDef()->FindAnimationById("walk.gltf"), walk->Def());
  EXPECT_EQ(walk->FrameCount(), 60);
  EXPECT_FALSE(walk->Def()->IsCached());
  // Its track drives the scene joint of the bone.
  ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
  EXPECT_EQ(walk->Skeleton()->Interpolators()[0]->Parent(),
            model->FindControlByDefDeepSearch(model->ModelDef()->FindJointById("Bone")));
  EXPECT_EQ(manager->PlayAnimation("walk.gltf"), walk);
  EXPECT_TRUE(walk->IsRunning());

  // From a stream, with caching flags: baked for this model at once.
  std::ifstream file(Write("run.gltf"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
  TQuelmarAnimation* run = model->AddAnimationFromStream(
      &stream, "run.gltf", TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition});
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Id(), "run.gltf");
  EXPECT_TRUE(run->Def()->IsCached());
  EXPECT_EQ(manager->Animations().Count(), 2);
  EXPECT_EQ(Animations(*model), 2u);
}

TEST_F(ModelAnimationFileTest, FilesThatDoNotFitLeaveTheModelAsItWas)
{
  TQuelmarModel* model = Rig("Arm");
  TQuelmarAnimationManager* manager = model->AnimationManager();
  ASSERT_NE(manager, nullptr);
  const int components = manager->ComponentCount();
  const std::string walk = Write("walk.gltf");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { model->AddAnimationFromFile(walk); }),
            "failed to resolve animation stage target reference for #Bone");

  // A file without a skin: its stage has no joint to aim at, and the animation is not built.
  TQuelmarModel* rig = Rig();
  gltftest::TRigOptions loose;
  loose.Skin = false;
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { rig->AddAnimationFromFile(Write("loose.gltf", loose)); }),
            "transformation interpolator definition loose.gltf_anim1_Stage2 reference not set");
  EXPECT_EQ(rig->AnimationManager()->Animations().Count(), 0);
  EXPECT_EQ(rig->AnimationManager()->ComponentCount(), components);
  EXPECT_EQ(Animations(*rig), 0u);

  // A file without animations brings none; nor does a model without a definition take one.
  gltftest::TRigOptions still;
  still.Animation = false;
  EXPECT_EQ(model->AddAnimationFromFile(Write("still.gltf", still)), nullptr);
  auto* empty = TComponent::Create<TQuelmarModel>(&Owner);
  EXPECT_EQ(empty->AddAnimationFromFile(walk), nullptr);
  EXPECT_EQ(empty->AnimationManager(), nullptr);
  const std::string unknown = Dir.file("walk.xyz");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { model->AddAnimationFromFile(unknown); }),
            "model format not supported: " + unknown);

  EXPECT_EQ(manager->Animations().Count(), 0);
  EXPECT_EQ(manager->ComponentCount(), components);
  EXPECT_EQ(Animations(*model), 0u);
}

// The model's joint switches reach its humanoids' skeletons; without a humanoid they read as off
// and black and writing them changes nothing.
TEST_F(ModelAnimationFileTest, JointDisplayGoesToEveryHumanoidAndReadsFromTheFirst)
{
  const std::unique_ptr<TModelDef> def = Crate();
  auto* plain = TComponent::Create<TQuelmarModel>(&Owner);
  plain->LoadFromDefinition(def.get());
  EXPECT_EQ(plain->GetFirstHumanoid(), nullptr);
  plain->SetShowJoints(true);
  plain->SetJointsColor(0xFF00FF00);
  EXPECT_FALSE(plain->ShowJoints());
  EXPECT_EQ(plain->JointsColor(), 0u);

  TQuelmarModel* rig = Rig();
  TQuelmarHAnimHumanoid* humanoid = rig->GetFirstHumanoid();
  ASSERT_NE(humanoid, nullptr);
  ASSERT_FALSE(humanoid->Skeletons().empty());
  EXPECT_FALSE(rig->ShowJoints());
  rig->SetShowJoints(true);
  EXPECT_TRUE(rig->ShowJoints());
  for (TQuelmarHAnimJoint* root : humanoid->Skeletons())
    EXPECT_TRUE(root->ShowJoint());
  rig->SetJointsColor(0xFF0000FF);
  EXPECT_EQ(rig->JointsColor(), 0xFF0000FFu);
  EXPECT_EQ(humanoid->Skeletons().front()->JointRenderColor(), 0xFF0000FFu);
  rig->SetShowJoints(false);
  EXPECT_FALSE(humanoid->ShowJoints());
}
