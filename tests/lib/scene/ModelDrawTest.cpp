// Models drawn on the shared GL context and read back: a model built from a definition made in code
// shows its meshes where their transforms put them, in their materials (one textured), seen
// through the model's own camera; a model imported from an OBJ file into a package draws; copies
// and proxies draw what their sources draw; a baked animation frame draws the posed shape; a model
// read back from a component stream draws what it drew.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/materials/Quelmar.Material.Lambert.h"
#include "lib/materials/Quelmar.Material.Layered.h"
#include "lib/materials/Quelmar.Material.NormalMap.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/Scene3DTestSupport.h"
#include "platform/Threading.h"

namespace {

using gltest::GLTest;
using scenetest::TTestViewport;

constexpr TAlphaColor Black = 0xFF000000;
constexpr int Size = 96;

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }

// Which of red, green and blue clearly dominates the pixel; "black" for black, else "mixed".
std::string Hue(TAlphaColor AColor)
{
  const int r = Channel(AColor, 16), g = Channel(AColor, 8), b = Channel(AColor, 0);
  if (r < 16 && g < 16 && b < 16)
    return "black";
  if (r > 4 * g && r > 4 * b)
    return "red";
  if (g > 4 * r && g > 4 * b)
    return "green";
  if (b > 4 * r && b > 4 * g)
    return "blue";
  return "mixed";
}

int Differing(const TBitmap& A, const TBitmap& B)
{
  int differing = 0;
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x)
      differing += A.Pixel(x, y) != B.Pixel(x, y) ? 1 : 0;
  return differing;
}

// A square -1..1 in X and Y facing -Z, texture coordinates 0..1 from left to right.
void FillSquare(TMeshDef& ADef)
{
  ADef.SetFaceOrientation(TFaceOrientation::TwoFace);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
    vertices.SetTexCoord(0, i, TPointF((corners[i].X + 1) / 2, (corners[i].Y + 1) / 2));
  }
  ADef.SetVertices(&vertices);
  ADef.AddIndices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
}

TMeshDef* AddSquare(TMeshDef& AOwner, const std::string& AId, const TMatrix3D& ATransform)
{
  TMeshDef* def = AOwner.AddMesh(std::make_unique<TMeshDef>(&AOwner));
  def->Id = AId;
  def->Transform = ATransform;
  FillSquare(*def);
  return def;
}

TMaterialDef* AddMaterial(TModelDef& AModel, const std::string& AId, TMaterialDefKind AKind, const TAlphaColorF& ADiffuse)
{
  auto material = std::make_unique<TMaterialDef>(&AModel, AId);
  material->Kind = AKind;
  material->Diffuse = ADiffuse;
  material->Ambient = TAlphaColorF(0, 0, 0, 1);
  material->Emissive = TAlphaColorF(0, 0, 0, 1);
  material->Specular = TAlphaColorF(0, 0, 0, 1);
  return AModel.AddMaterial(AId, std::move(material));
}

// The materials' factory as start-up registers it, a target and a viewport around its context.
class ModelDrawTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    RegisterVaultrixClasses();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    Texture = gltest::MakeTargetTexture(Size, Size);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    Viewport.Context = Context.get();
    // Lit from the eye's side, straight along +Z.
    TLightDescription light;
    light.Direction = TPoint3D(0, 0, 1);
    Context->Lights() = {light};
  }
  void TearDown() override
  {
    Viewport.DeleteChildren();
    Owner.DestroyComponents();
    SetQuelmarMeshMaterialFactory(nullptr);
    GLTest::TearDown();
  }

  // Every control of the tree below AModel drawn (the scene's controls never draw their children:
  // the viewport flattens the tree), seen through ACamera.
  std::unique_ptr<TBitmap> Draw(TFmxObject& AModel, const TCamera& ACamera)
  {
    return gltest::DrawTree(*Context, AModel, ACamera.CameraMatrix(), Black, Size, Size);
  }
  TAlphaColor At(const TBitmap& APicture, const TPoint3D& APoint)
  {
    const TPoint3D p = Context->WorldToScreen(TProjection::Camera, APoint);
    return APicture.Pixel(static_cast<int>(p.X), static_cast<int>(p.Y));
  }

  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
};

} // namespace

namespace {

// Two squares side by side seen through the model's own camera: on the left a green one with a
// small blue one in front of its centre, on the right a textured one (red left half, blue right).
std::unique_ptr<TModelDef> BoardDef()
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Board";
  // Left: a green square at x = -1.5 with a small blue sub-square in front of its centre.
  TMeshDef* left = AddSquare(*def, "Left", TMatrix3D::CreateTranslation({-1.5f, 0, 0}));
  left->SetMaterialReference(AddMaterial(*def, "green", TMaterialDefKind::mkColor, TAlphaColorF(0, 1, 0, 1)));
  TMeshDef* badge = AddSquare(*left, "Badge",
                              TMatrix3D::CreateScaling({0.3f, 0.3f, 1}) * TMatrix3D::CreateTranslation({0, 0, -0.5f}));
  badge->SetMaterialReference(AddMaterial(*def, "blue", TMaterialDefKind::mkColor, TAlphaColorF(0, 0, 1, 1)));
  // Right: a textured square at x = 1.5, its left half red and its right half blue.
  TMeshDef* right = AddSquare(*def, "Right", TMatrix3D::CreateTranslation({1.5f, 0, 0}));
  TMaterialDef* poster = AddMaterial(*def, "poster", TMaterialDefKind::mkDefault, TAlphaColorF(1, 1, 1, 1));
  auto bitmap = std::make_unique<TBitmap>(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      bitmap->SetPixel(x, y, x < 4 ? 0xFFFF0000 : 0xFF0000FF);
  auto asset = std::make_unique<TQuelmarTextureAsset>(nullptr);
  asset->ImportFromCachedBitmap("halves.png", std::move(bitmap));
  poster->AddTexture(TColorChannelDef::Diffuse, std::move(asset));
  right->SetMaterialReference(poster);
  def->AddLight(std::make_unique<TLightDef>(def.get()))->Id = "Sun";
  TCameraDef* eye = def->AddCamera(std::make_unique<TCameraDef>(def.get()));
  eye->Id = "Eye";
  eye->Transform = TMatrix3D::CreateTranslation({0, 0, -7});
  return def;
}

TQuelmarCamera* CameraOf(TQuelmarModel& AModel)
{
  for (int i = 0; i < AModel.ChildrenCount(); ++i)
    if (auto* camera = dynamic_cast<TQuelmarCamera*>(AModel.Children(i)))
      return camera;
  return nullptr;
}

} // namespace

TEST_F(ModelDrawTest, AModelShowsItsMeshesWhereTheirTransformsPutThemThroughItsOwnCamera)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(BoardDef());
  ASSERT_EQ(model->MeshCount(), 2);
  TQuelmarCamera* camera = CameraOf(*model);
  ASSERT_NE(camera, nullptr);

  const auto picture = Draw(*model, *camera);
  EXPECT_EQ(Hue(At(*picture, {-1.5f, 0, -0.5f})), "blue");  // the badge
  EXPECT_EQ(Hue(At(*picture, {-2.1f, 0.6f, 0})), "green");  // the left square around it
  EXPECT_EQ(Hue(At(*picture, {-0.8f, -0.7f, 0})), "green");
  EXPECT_EQ(Hue(At(*picture, {1.0f, 0.3f, 0})), "red");     // the right square's left half
  EXPECT_EQ(Hue(At(*picture, {2.0f, -0.3f, 0})), "blue");   // and its right half
  EXPECT_EQ(Hue(At(*picture, {0, 0, 0})), "black");         // the gap between them
  EXPECT_EQ(Hue(picture->Pixel(0, 0)), "black");
  // The camera looks along +Z at the origin: the left square shows left of the picture's middle.
  EXPECT_LT(Context->WorldToScreen(TProjection::Camera, {-1.5f, 0, 0}).X, Size / 2.0f - 5);
}

// The copy draws from the definition it shares with its source (which owned it), in the source's
// materials, through its own copy of the camera.
TEST_F(ModelDrawTest, ACopiedModelDrawsTheSamePictureAndOutlivesItsSource)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(BoardDef());
  const auto original = Draw(*model, *CameraOf(*model));

  auto* copy = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Name(), model->Name());
  copy->SetParent(&Viewport);
  ASSERT_EQ(copy->MeshCount(), 2);
  TQuelmarCamera* camera = CameraOf(*copy);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera, CameraOf(*model));
  EXPECT_EQ(copy->ModelDef(), model->ModelDef());
  const auto picture = Draw(*copy, *camera);
  int differing = 0;
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x)
      differing += picture->Pixel(x, y) != original->Pixel(x, y) ? 1 : 0;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(Hue(At(*picture, {-1.5f, 0, -0.5f})), "blue");

  // The shared material sources go with the source's meshes (the copy's meshes let go of them);
  // the definition the source owned stays alive for the copy, which still draws from it.
  TModelDef* def = copy->ModelDef();
  model->Free();
  EXPECT_EQ(copy->ModelDef(), def);
  for (TQuelmarMesh* mesh : copy->Meshes())
    EXPECT_EQ(mesh->MaterialSource(), nullptr);
  Draw(*copy, *camera);
}

TEST_F(ModelDrawTest, AModelImportedFromAnOBJFileIntoAPackageDraws)
{
  RegisterVaultrixClasses();
  RegisterOBJLoader();
  qvtest::TempDir dir;
  {
    std::ofstream mtl(dir.file("square.mtl"));
    mtl << "newmtl paint\r\nKd 1 0 0\r\nKa 0 0 0\r\nKs 0 0 0\r\n";
    std::ofstream obj(dir.file("square.obj"));
    obj << "mtllib square.mtl\r\nv -1 -1 0\r\nv 1 -1 0\r\nv 1 1 0\r\nv -1 1 0\r\nvn 0 0 -1\r\n"
           "usemtl paint\r\nf 1//1 2//1 3//1\r\nf 1//1 3//1 4//1\r\nf 3//1 2//1 1//1\r\nf 4//1 3//1 1//1\r\n";
  }
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("props");
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromFile(package, dir.file("square.obj"));
  ASSERT_NE(model->ModelDef(), nullptr);
  EXPECT_EQ(model->Package(), package);
  EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1);
  ASSERT_GE(model->MeshCount(), 1);

  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0, 0, -4});
  const auto picture = Draw(*model, *camera);
  EXPECT_EQ(Hue(At(*picture, {0.3f, 0.4f, 0})), "red");
  EXPECT_EQ(Hue(At(*picture, {-0.6f, -0.2f, 0})), "red");
  EXPECT_EQ(Hue(picture->Pixel(0, 0)), "black");

  // Bound by package name and source, a second model finds the imported asset without the file.
  std::filesystem::remove(dir.file("square.obj"));
  auto* bound = TComponent::Create<TQuelmarModel>(&Owner);
  bound->SetParent(&Viewport);
  bound->SetVaultrix(vaultrix.get());
  bound->SetPackageName("props");
  bound->SetSource("square.obj");
  EXPECT_EQ(bound->ModelDef(), model->ModelDef());
  EXPECT_EQ(bound->MeshCount(), model->MeshCount());
  const auto again = Draw(*bound, *camera);
  EXPECT_EQ(Hue(At(*again, {0.3f, 0.4f, 0})), "red");
  // The manager going away unbinds and clears the model bound to it.
  model->Free();
  vaultrix.reset();
  EXPECT_EQ(bound->Vaultrix(), nullptr);
  EXPECT_EQ(bound->PackageName(), "");
  EXPECT_EQ(bound->Def(), nullptr);
  EXPECT_EQ(bound->MeshCount(), 0);
  Owner.DestroyComponents();
  FreeLoaderRegistry();
  UnregisterVaultrixClasses();
}

// Copies of what draws from more than a plain buffer: a mesh whose own definition keeps its
// geometry on the GPU, a model caught in the middle of an animation, and a proxy, which draws its
// source where it stands.

TEST_F(ModelDrawTest, ACopyOfAStaticMeshTakesTheGeometryItsOwnDefinitionKeptOnTheGPU)
{
  auto* paint = TComponent::Create<TColorMaterialSource>(&Owner, 0xFF00FF00);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&Owner);
  mesh->SetParent(&Viewport);
  auto def = std::make_unique<TMeshDef>(nullptr);
  def->Id = "Sheet";
  FillSquare(*def);
  mesh->SetOwnedDefinition(std::move(def));
  mesh->ApplyDefinitionToMeshData(static_cast<TMeshDef*>(mesh->Def()), mesh->MeshData());
  mesh->SetMaterialSource(paint);
  mesh->SetIsStatic(true);
  TThread::ProcessQueue(); // the GPU buffers are made by a queued job
  ASSERT_TRUE(mesh->IsStatic());
  EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 0); // drawn from the GPU only
  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0, 0, -4});
  const auto original = Draw(*mesh, *camera);
  ASSERT_EQ(Hue(At(*original, {0.5f, 0.5f, 0})), "green");

  auto* copy = static_cast<TQuelmarMesh*>(mesh->Duplicate(&Owner));
  copy->SetParent(&Viewport);
  TThread::ProcessQueue();
  // Its own definition, static as the source's: its own GPU buffers.
  auto* copied = dynamic_cast<TMeshDef*>(copy->Def());
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, mesh->Def());
  EXPECT_TRUE(copy->IsStatic());
  ASSERT_NE(copied->BufferObject(), nullptr);
  EXPECT_NE(copied->BufferObject(), static_cast<TMeshDef*>(mesh->Def())->BufferObject());
  ASSERT_NE(copied->VertexSource(), nullptr);
  EXPECT_EQ(copied->VertexSource()->Length(), 4);
  EXPECT_EQ(copied->IndexSource()->Length(), 6);
  mesh->Free();
  const auto picture = Draw(*copy, *camera);
  EXPECT_EQ(Hue(At(*picture, {0.5f, 0.5f, 0})), "green");
  EXPECT_EQ(Hue(At(*picture, {-0.8f, -0.8f, 0})), "green");
  EXPECT_EQ(Hue(At(*picture, {1.3f, 0, 0})), "black");
  EXPECT_EQ(Differing(*picture, *original), 0);
}

TEST_F(ModelDrawTest, ACopyOfAPlayingModelShowsTheSameFrameAndPlaysOnAlike)
{
  RegisterAnimationClasses();
  RegisterAnimationLayer();
  // The board's left square rises by 1.2 over a second.
  auto def = BoardDef();
  TAnimationDef* rise = def->AddEmptyAnimation("rise");
  auto stage = std::make_unique<TAnimationStageDef>(rise);
  stage->Id = "rise-stage";
  stage->SetReference(def->FindMeshById("Left", true));
  auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
  track->Id = "rise-track";
  track->Duration = 1;
  track->Path = "Position.Point";
  track->AddKey(0, TPoint3D(-1.5f, 0, 0), TInterpolationType::Linear);
  track->AddKey(1, TPoint3D(-1.5f, 1.2f, 0), TInterpolationType::Linear);
  stage->AddInterpolator(std::move(track));
  rise->AddStage(std::move(stage));

  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(std::move(def));
  TQuelmarCamera* camera = CameraOf(*model);
  const auto still = Draw(*model, *camera);
  TQuelmarAnimation* animation = model->AnimationManager()->PlayAnimation("rise");
  ASSERT_NE(animation, nullptr);
  animation->Skeleton()->ProcessTick(0, 0.5f);
  const auto playing = Draw(*model, *camera);
  // Half way up: green above the still square's top edge.
  ASSERT_EQ(Hue(At(*still, {-2.1f, 1.3f, 0})), "black");
  ASSERT_EQ(Hue(At(*playing, {-2.1f, 1.3f, 0})), "green");

  auto* copy = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(copy, nullptr);
  copy->SetParent(&Viewport);
  TQuelmarAnimation* copyAnimation = copy->AnimationManager()->GetAnimation("rise");
  ASSERT_NE(copyAnimation, nullptr);
  EXPECT_TRUE(copyAnimation->IsRunning());
  EXPECT_EQ(Differing(*Draw(*copy, *camera), *playing), 0);
  // A quarter of a second more on both: the same picture again, a new one.
  animation->Skeleton()->ProcessTick(0, 0.25f);
  copyAnimation->Skeleton()->ProcessTick(0, 0.25f);
  const auto later = Draw(*model, *camera);
  EXPECT_NE(Differing(*later, *playing), 0);
  EXPECT_EQ(Differing(*Draw(*copy, *camera), *later), 0);
  // The copy plays on alone (the shared material sources went with the source's meshes).
  model->Free();
  copyAnimation->Skeleton()->ProcessTick(0, 0.125f);
  EXPECT_TRUE(copyAnimation->IsRunning());
  Draw(*copy, *CameraOf(*copy));
  copy->Free();
  UnregisterAnimationLayer();
  UnRegisterAnimationClasses();
}

TEST_F(ModelDrawTest, AProxyCopyDrawsItsSourceAsItIsWhereTheProxyStands)
{
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(BoardDef());
  TQuelmarCamera* camera = CameraOf(*model);
  const auto original = Draw(*model, *camera);
  const int components = Owner.ComponentCount();

  auto* proxy = dynamic_cast<TProxyObject*>(model->Duplicate(&Owner, true));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->SourceObject(), model);
  EXPECT_EQ(proxy->Owner(), &Owner);
  EXPECT_EQ(Owner.ComponentCount(), components + 1); // nothing of the source is copied
  proxy->SetParent(&Viewport);
  EXPECT_EQ(Differing(*Draw(*proxy, *camera), *original), 0);

  // The source changes, the proxy follows.
  auto* badge = dynamic_cast<TQuelmarControl*>(model->FindControlByDeepSearch("Badge"));
  ASSERT_NE(badge, nullptr);
  badge->SetLocalMatrix(TMatrix3D::CreateScaling({0.3f, 0.3f, 1}) * TMatrix3D::CreateTranslation({0.6f, 0.6f, -0.5f}));
  const auto changed = Draw(*model, *camera);
  ASSERT_EQ(Hue(At(*changed, {-1.5f, 0, -0.5f})), "green");
  ASSERT_EQ(Hue(At(*changed, {-0.9f, 0.6f, -0.5f})), "blue");
  EXPECT_EQ(Differing(*Draw(*proxy, *camera), *changed), 0);

  // Moved, the proxy shows the source where it stands; the source stays where it is.
  proxy->Position().SetPoint({0, -0.8f, 0});
  const auto moved = Draw(*proxy, *camera);
  EXPECT_EQ(Hue(At(*moved, {-2.1f, -1.5f, 0})), "green");
  EXPECT_EQ(Hue(At(*moved, {-2.1f, 0.6f, 0})), "black");
  EXPECT_EQ(model->AbsolutePosition(), TPoint3D(0, 0, 0));
  EXPECT_EQ(Differing(*Draw(*model, *camera), *changed), 0);

  // A source that goes leaves the proxy empty.
  auto* eye = TComponent::Create<TCamera>(&Owner);
  eye->SetParent(&Viewport);
  eye->Position().SetPoint({0, 0, -7});
  model->Free();
  EXPECT_EQ(proxy->SourceObject(), nullptr);
  const auto empty = Draw(*proxy, *eye);
  EXPECT_EQ(Hue(At(*empty, {-2.1f, -1.5f, 0})), "black");
}

namespace {

// A green square -0.5..0.5 facing the model's camera at z = -7, every vertex bound to the one
// joint "root"; the animation "slide" moves the joint from the origin to x = 2 in one second.
std::unique_ptr<TModelDef> SlidingSquareDef()
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Slider";
  TMeshDef* square = def->AddMesh(std::make_unique<TMeshDef>(def.get()));
  square->Id = "Square";
  square->SetFaceOrientation(TFaceOrientation::TwoFace);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
  }
  square->SetVertices(&vertices);
  square->AddIndices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
  auto material = std::make_unique<TMaterialDef>(def.get(), "green");
  material->Kind = TMaterialDefKind::mkColor;
  material->Diffuse = TAlphaColorF(0, 1, 0, 1);
  material->Ambient = material->Emissive = material->Specular = TAlphaColorF(0, 0, 0, 1);
  square->SetMaterialReference(def->AddMaterial("green", std::move(material)));

  THumanoidDef* humanoid = def->AddHumanoid(std::make_unique<THumanoidDef>(def.get()));
  TJointDef* root = humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
  root->Id = "root";
  TControllerDef* controller = def->AddController(std::make_unique<TControllerDef>(square));
  controller->Id = "square-skin";
  TSkinDef* skin = controller->SetSkin(std::make_unique<TSkinDef>());
  skin->AddSkeleton(std::make_unique<TJointRefDef>(root, controller, true));
  TJointRefDef* bound = skin->LinkJoint(root);
  bound->Indices = {0, 1, 2, 3};
  bound->Weights = {1, 1, 1, 1};
  humanoid->AddController(controller);

  TAnimationDef* slide = def->AddEmptyAnimation("slide");
  auto stage = std::make_unique<TAnimationStageDef>(slide);
  stage->Id = "root-stage";
  stage->SetReference(root);
  auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
  track->Id = "root-track";
  track->Duration = 1;
  track->Loop = false;
  track->Path = "TransformMatrix";
  track->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
  track->AddKey(1, TMatrix3D::CreateTranslation({2, 0, 0}), TInterpolationType::Linear);
  stage->AddInterpolator(std::move(track));
  slide->AddStage(std::move(stage));

  TCameraDef* eye = def->AddCamera(std::make_unique<TCameraDef>(def.get()));
  eye->Id = "Eye";
  eye->Transform = TMatrix3D::CreateTranslation({0, 0, -7});
  return def;
}

} // namespace

// A skinned square whose joint slides it two units to the right draws where the baked frame puts
// it, for every kind of stored frame (whole vertex blocks and positions, plain and compressed),
// never in its bind pose.
TEST_F(ModelDrawTest, ABakedAnimationFrameDrawsThePosedShapeForEveryKindOfFrame)
{
  struct TAnimationLayer {
    TAnimationLayer()
    {
      RegisterAnimationClasses();
      RegisterAnimationLayer();
    }
    ~TAnimationLayer()
    {
      TThread::ProcessQueue();
      UnregisterAnimationLayer();
      UnRegisterAnimationClasses();
    }
  } layer;
  struct TCase {
    const char* Name;
    TAnimationCachingFlags Flags;
  };
  const TCase cases[] = {
      {"whole vertex blocks", {TAnimationCachingFlag::AllAttributes}},
      {"compressed whole vertex blocks", {TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed}},
      {"positions", {TAnimationCachingFlag::VertexPosition}},
      {"compressed positions", {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* model = TComponent::Create<TQuelmarModel>(&Owner);
    model->SetParent(&Viewport);
    model->LoadFromDefinition(SlidingSquareDef());
    ASSERT_EQ(model->MeshCount(), 1);
    // Before the bake the square draws where it is bound.
    std::unique_ptr<TBitmap> picture = Draw(*model, *CameraOf(*model));
    EXPECT_EQ(Hue(At(*picture, {0, 0, 0})), "green");
    EXPECT_EQ(Hue(At(*picture, {2, 0, 0})), "black");

    model->ModelDef()->CacheAnimations({}, c.Flags, model);
    TAnimationDef* slide = model->ModelDef()->FindAnimationById("slide");
    ASSERT_EQ(slide->BufferingState, TAnimationBufferingState::Ready);
    TThread::ProcessQueue(); // the static buffers the frames draw with
    ASSERT_NE(model->Meshes()[0]->Def(), nullptr);
    TQuelmarAnimation* playing = model->AnimationManager()->PlayAnimation("slide");
    ASSERT_NE(playing, nullptr);
    // Frame k shows the time (k + 1) / 59: frame 58 is the end, the square at x = 2.
    playing->SetFixedCacheFrame(58);
    picture = Draw(*model, *CameraOf(*model));
    EXPECT_EQ(Hue(At(*picture, {2, 0, 0})), "green");
    EXPECT_EQ(Hue(At(*picture, {1.7f, 0.3f, 0})), "green");
    EXPECT_EQ(Hue(At(*picture, {0, 0, 0})), "black") << "not the bind pose";
    // Frame 28 shows the time 29 / 59: the square's right edge at about x = 1.48, its left edge at 0.48.
    playing->SetFixedCacheFrame(28);
    picture = Draw(*model, *CameraOf(*model));
    EXPECT_EQ(Hue(At(*picture, {1, 0, 0})), "green");
    EXPECT_EQ(Hue(At(*picture, {0, 0, 0})), "black");
    EXPECT_EQ(Hue(At(*picture, {2, 0, 0})), "black");
    model->Free();
    TThread::ProcessQueue();
  }
}

// ------------------------------------------------------------------- where the geometry lives

namespace {

// A model that keeps every mesh's geometry in a CPU copy: what a model without GPU buffers draws.
class TCopyingModel : public TQuelmarModel {
public:
  using TQuelmarModel::TQuelmarModel;
  TMeshGeometryPlace GeometryPlace(const TMeshDef*) const override { return TMeshGeometryPlace::CPU; }
};

// A lit square without normals and without tangent frames (the copy and the GPU buffers both
// complete them) beside a sub-square, for a model fitted or stretched into its size.
std::unique_ptr<TModelDef> BareSquaresDef()
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Bare";
  TMeshDef* left = AddSquare(*def, "Left", TMatrix3D::CreateTranslation({-1.2f, 0, 0}));
  TMeshDef* inner = AddSquare(*left, "Inner", TMatrix3D::CreateScaling({0.5f, 0.5f, 1}) *
                                                  TMatrix3D::CreateTranslation({0, 0.3f, -0.2f}));
  TMeshDef* right = AddSquare(*def, "Right", TMatrix3D::CreateTranslation({1.2f, 0.4f, 0.5f}));
  for (TMeshDef* mesh : {left, right, inner}) {
    TVertexBuffer& vertices = *mesh->VertexSource();
    for (int32_t i = 0; i < vertices.Length(); ++i)
      vertices.SetNormal(i, {0, 0, 0});
  }
  left->SetMaterialReference(AddMaterial(*def, "lambert", TMaterialDefKind::mkLambert, TAlphaColorF(0.2f, 0.9f, 0.4f, 1)));
  inner->SetMaterialReference(AddMaterial(*def, "paint", TMaterialDefKind::mkColor, TAlphaColorF(0.9f, 0.9f, 0.1f, 1)));
  right->SetMaterialReference(AddMaterial(*def, "phong", TMaterialDefKind::mkPhong, TAlphaColorF(0.9f, 0.3f, 0.2f, 1)));
  return def;
}

uint64_t Uploads()
{
  return TCustomContextOpenGL::Counters().BufferUploads;
}

} // namespace

// A model's meshes draw their definitions from the definitions' GPU buffers: no copy, one upload
// per mesh at the first draw and none at the next. The definitions are static while shown and
// come back as they were when the model goes.
TEST_F(ModelDrawTest, AModelsMeshesDrawFromTheirDefinitionsBuffersUploadedOnce)
{
  std::unique_ptr<TModelDef> def = BoardDef();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(def.get());
  std::vector<TQuelmarMesh*> meshes = model->Meshes();
  meshes.push_back(meshes[0]->Meshes()[0]);
  ASSERT_EQ(meshes.size(), 3u);
  for (TQuelmarMesh* mesh : meshes) {
    EXPECT_TRUE(mesh->DrawsDefinitionBuffers()) << mesh->Name();
    EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 0) << mesh->Name();
    EXPECT_EQ(mesh->MeshData().IndexBuffer().Length(), 0) << mesh->Name();
    EXPECT_TRUE(static_cast<TMeshDef*>(mesh->Def())->IsStatic());
    EXPECT_FALSE(static_cast<TMeshDef*>(mesh->Def())->IsStaticByOwnSetting());
  }

  uint64_t before = Uploads();
  const auto first = Draw(*model, *CameraOf(*model));
  EXPECT_EQ(Uploads() - before, 6u); // vertices and indices of each of the three meshes
  EXPECT_EQ(Hue(At(*first, {-1.5f, 0, -0.5f})), "blue");
  EXPECT_EQ(Hue(At(*first, {1.0f, 0.3f, 0})), "red");
  before = Uploads();
  const auto second = Draw(*model, *CameraOf(*model));
  EXPECT_EQ(Uploads(), before);
  EXPECT_EQ(Differing(*first, *second), 0);

  // A second model of the same definition shares the buffers; the definitions stay static until
  // the last model goes.
  auto* again = TComponent::Create<TQuelmarModel>(&Owner);
  again->SetParent(&Viewport);
  again->LoadFromDefinition(def.get());
  before = Uploads();
  Draw(*again, *CameraOf(*again));
  EXPECT_EQ(Uploads(), before);
  TMeshDef* left = (*def->Meshes())[0];
  model->Free();
  EXPECT_TRUE(left->IsStatic());
  again->Clear();
  EXPECT_FALSE(left->IsStatic());
  EXPECT_EQ(left->BufferObject(), nullptr);
}

// Where the geometry lives changes no pixel: a model drawing from the definitions' GPU buffers and
// one drawing CPU copies show the same picture, fitted or stretched, with normals and tangent
// frames completed for both; a mesh whose copy is asked for draws the same from it.
TEST_F(ModelDrawTest, ModelsDrawTheSamePictureFromGPUBuffersAndFromCopies)
{
  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0.3f, -0.4f, -6});
  auto* copying = TComponent::Create<TCopyingModel>(&Owner);
  copying->SetParent(&Viewport);
  copying->LoadFromDefinition(BareSquaresDef());
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(BareSquaresDef());
  EXPECT_FALSE(copying->Meshes()[0]->DrawsDefinitionBuffers());
  EXPECT_TRUE(model->Meshes()[0]->DrawsDefinitionBuffers());
  std::unique_ptr<TBitmap> fromBuffers;
  for (TMeshWrapMode mode : {TMeshWrapMode::Original, TMeshWrapMode::Fit, TMeshWrapMode::Stretch}) {
    SCOPED_TRACE(static_cast<int>(mode));
    for (TQuelmarModel* shown : {static_cast<TQuelmarModel*>(copying), model}) {
      shown->SetWrapMode(mode);
      shown->SetWidth(3);
      shown->SetHeight(2);
    }
    const auto fromCopies = Draw(*copying, *camera);
    fromBuffers = Draw(*model, *camera);
    EXPECT_EQ(Differing(*fromCopies, *fromBuffers), 0);
    int lit = 0;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x)
        lit += Hue(fromBuffers->Pixel(x, y)) != "black" ? 1 : 0;
    EXPECT_GT(lit, 100);
  }

  // The copy a caller asks for: taken once, drawn from then on, the same picture.
  TQuelmarMesh* right = model->Meshes()[1];
  TMeshData& data = right->EditableMeshData();
  EXPECT_EQ(data.VertexBuffer().Length(), 4);
  EXPECT_FALSE(right->DrawsDefinitionBuffers());
  EXPECT_EQ(Differing(*fromBuffers, *Draw(*model, *camera)), 0);
}

// Forty materials of one define set (a model's materials mostly differ in their values only) are
// one shader text: one program is compiled and linked, and each mesh shows its own colour.
TEST_F(ModelDrawTest, FortyMaterialsOfOneDefineSetLinkOneProgram)
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Forty";
  const TAlphaColorF colours[3] = {TAlphaColorF(1, 0, 0, 1), TAlphaColorF(0, 1, 0, 1), TAlphaColorF(0, 0, 1, 1)};
  for (int i = 0; i < 40; ++i) {
    const float x = -3.5f + float(i % 8), y = -2.0f + float(i / 8);
    TMeshDef* mesh = AddSquare(*def, "Square" + std::to_string(i),
                               TMatrix3D::CreateScaling({0.4f, 0.4f, 1}) * TMatrix3D::CreateTranslation({x, y, 0}));
    // Nearly the colour of the three: each material is a material of its own.
    TAlphaColorF colour = colours[i % 3];
    colour.A = 1.0f - float(i) * 0.0001f;
    mesh->SetMaterialReference(
        AddMaterial(*def, "Paint" + std::to_string(i), TMaterialDefKind::mkColor, colour));
  }
  TModelDef* forty = def.get();
  const uint64_t linked = TCustomContextOpenGL::Counters().ProgramsLinked;
  const uint64_t compiled = TCustomContextOpenGL::Counters().ShadersCompiled;
  const int32_t programs = TCustomContextOpenGL::ProgramCount();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(std::move(def));
  ASSERT_EQ(model->MeshCount(), 40);
  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0, 0, -9});
  const auto picture = Draw(*model, *camera);
  EXPECT_EQ(TCustomContextOpenGL::Counters().ProgramsLinked - linked, 1u);
  EXPECT_EQ(TCustomContextOpenGL::Counters().ShadersCompiled - compiled, 2u);
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 1);
  const char* hues[3] = {"red", "green", "blue"};
  for (int i = 0; i < 40; ++i) {
    const float x = -3.5f + float(i % 8), y = -2.0f + float(i / 8);
    EXPECT_EQ(Hue(At(*picture, {x, y, 0})), hues[i % 3]) << "square " << i;
  }
  EXPECT_EQ(model->ModelDef(), forty);
  model->Free();
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs);
}

// A model that loaded a textured OBJ file of its own, stored in a component stream, is read back
// as a new model after the files are gone: built from the stored binary copy, its texture from
// the stored cache, it draws the same picture.
TEST_F(ModelDrawTest, AModelReadFromAComponentStreamDrawsTheSamePictureWithoutItsFiles)
{
  RegisterOBJLoader();
  RegisterOBMLoader();
  RegisterQuelmarModelClasses();
  qvtest::TempDir dir;
  {
    TBitmap halves(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        halves.SetPixel(x, y, x < 4 ? 0xFFFF0000 : 0xFF0000FF);
    halves.SaveToFile(dir.file("halves.png"));
    std::ofstream mtl(dir.file("poster.mtl"));
    mtl << "newmtl poster\r\nKd 1 1 1\r\nKa 0 0 0\r\nKs 0 0 0\r\nmap_Kd halves.png\r\n";
    std::ofstream obj(dir.file("poster.obj"));
    obj << "mtllib poster.mtl\r\nv -1 -1 0\r\nv 1 -1 0\r\nv 1 1 0\r\nv -1 1 0\r\n"
           "vt 0 0\r\nvt 1 0\r\nvt 1 1\r\nvt 0 1\r\nvn 0 0 -1\r\nusemtl poster\r\n"
           "f 1/1/1 2/2/1 3/3/1\r\nf 1/1/1 3/3/1 4/4/1\r\nf 3/3/1 2/2/1 1/1/1\r\nf 4/4/1 3/3/1 1/1/1\r\n";
  }
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetName("Poster");
  model->SetParent(&Viewport);
  model->SetSource(dir.file("poster.obj"));
  ASSERT_NE(model->ModelDef(), nullptr);
  ASSERT_NE(model->BinaryData(), nullptr);
  ASSERT_NE(model->TextureCache(), nullptr);
  ASSERT_EQ(model->TextureCache()->Count(), 1);
  model->Position().SetPoint({0.25f, 0, 0});
  auto* camera = TComponent::Create<TCamera>(&Owner);
  camera->SetParent(&Viewport);
  camera->Position().SetPoint({0, 0, -4});
  const auto original = Draw(*model, *camera);
  // Textured: one half red, the other blue.
  const std::string left = Hue(At(*original, {-0.25f, 0, 0})), right = Hue(At(*original, {0.75f, 0, 0}));
  ASSERT_TRUE((left == "red" && right == "blue") || (left == "blue" && right == "red")) << left << " " << right;

  TBytesStream form;
  TWriter(form).WriteRootComponent(*model);
  model->Free();
  for (const char* name : {"poster.obj", "poster.mtl", "halves.png"})
    std::filesystem::remove(dir.file(name));
  form.SetPosition(0);
  auto* read = dynamic_cast<TQuelmarModel*>(TReader(form).ReadComponent(&Owner));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Name(), "Poster");
  EXPECT_EQ(read->Source(), dir.file("poster.obj"));
  EXPECT_EQ(read->Position().Point(), TPoint3D(0.25f, 0, 0));
  ASSERT_NE(read->ModelDef(), nullptr);
  ASSERT_NE(read->TextureCache(), nullptr);
  EXPECT_EQ(read->TextureCache()->Count(), 1);
  read->SetParent(&Viewport);
  EXPECT_EQ(Differing(*Draw(*read, *camera), *original), 0);

  Owner.DestroyComponents();
  UnregisterQuelmarModelClasses();
  FreeLoaderRegistry();
}

namespace {

std::unique_ptr<TQuelmarTextureAsset> PictureAsset(const std::string& AName, const std::function<TAlphaColor(int)>& AColumn)
{
  auto bitmap = std::make_unique<TBitmap>(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      bitmap->SetPixel(x, y, AColumn(x));
  auto asset = std::make_unique<TQuelmarTextureAsset>(nullptr);
  asset->ImportFromCachedBitmap(AName, std::move(bitmap));
  return asset;
}

// Three squares seen through the model's camera, lit: a textured one (red and blue halves), one
// with a texture and a normal map, and one in a layered material of two colours.
std::unique_ptr<TModelDef> MaterialSamplesDef()
{
  auto def = std::make_unique<TModelDef>();
  def->Id = "Samples";
  const auto place = [](float AX) { return TMatrix3D::CreateScaling({0.8f, 0.8f, 1}) * TMatrix3D::CreateTranslation({AX, 0, 0}); };
  const auto halves = [](int AX) { return AX < 4 ? TAlphaColor(0xFFFF0000) : TAlphaColor(0xFF0000FF); };
  TMaterialDef* poster = AddMaterial(*def, "poster", TMaterialDefKind::mkDefault, TAlphaColorF(1, 1, 1, 1));
  poster->AddTexture(TColorChannelDef::Diffuse, PictureAsset("halves.png", halves));
  AddSquare(*def, "Textured", place(-1.8f))->SetMaterialReference(poster);
  TMaterialDef* bumpy = AddMaterial(*def, "bumpy", TMaterialDefKind::mkNormalMap, TAlphaColorF(1, 1, 1, 1));
  bumpy->AddTexture(TColorChannelDef::Diffuse, PictureAsset("bumpy-halves.png", halves));
  bumpy->AddTexture(TColorChannelDef::Normal, PictureAsset("flat.png", [](int) { return TAlphaColor(0xFF8080FF); }));
  AddSquare(*def, "Bumpy", place(0))->SetMaterialReference(bumpy);
  TMaterialDef* layers = AddMaterial(*def, "layers", TMaterialDefKind::mkLayered, TAlphaColorF(1, 1, 1, 1));
  for (const auto& [id, colour] : {std::pair{"base", TAlphaColorF(0, 1, 0, 1)}, std::pair{"glaze", TAlphaColorF(0, 0, 1, 0.5f)}}) {
    auto layer = std::make_unique<TMaterialDef>(def.get(), id);
    layer->Kind = TMaterialDefKind::mkColor;
    layer->Diffuse = colour;
    layer->Ambient = layer->Emissive = layer->Specular = TAlphaColorF(0, 0, 0, 1);
    layers->AddLayeredMaterial(std::move(layer));
  }
  AddSquare(*def, "Layered", place(1.8f))->SetMaterialReference(layers);
  def->AddLight(std::make_unique<TLightDef>(def.get()))->Id = "Sun";
  TCameraDef* eye = def->AddCamera(std::make_unique<TCameraDef>(def.get()));
  eye->Id = "Eye";
  eye->Transform = TMatrix3D::CreateTranslation({0, 0, -7});
  return def;
}

} // namespace

// A model in a textured, a normal-mapped and a layered material, copied: sharing its materials
// (the scene's Duplicate) or with copies of them (a duplicator not told to share them), which then
// outlive the source. Both copies draw from the source's definition and show the same picture.
TEST_F(ModelDrawTest, ACopyOfAModelInTexturedNormalMappedAndLayeredMaterialsDrawsTheSame)
{
  RegisterMaterialClasses();
  auto* model = TComponent::Create<TQuelmarModel>(&Owner);
  model->SetParent(&Viewport);
  model->LoadFromDefinition(MaterialSamplesDef());
  ASSERT_EQ(model->MeshCount(), 3);
  EXPECT_NE(dynamic_cast<TQuelmarLambertMaterialSource*>(model->Meshes()[0]->MaterialSource()), nullptr);
  EXPECT_NE(dynamic_cast<TQuelmarNormalMapMaterialSource*>(model->Meshes()[1]->MaterialSource()), nullptr);
  auto* layered = dynamic_cast<TQuelmarLayeredMaterialSource*>(model->Meshes()[2]->MaterialSource());
  ASSERT_NE(layered, nullptr);
  ASSERT_EQ(layered->Materials()->Count(), 2);
  const auto original = Draw(*model, *CameraOf(*model));
  EXPECT_EQ(Hue(At(*original, {-2.3f, 0.3f, 0})), "red");
  EXPECT_EQ(Hue(At(*original, {-1.3f, 0.3f, 0})), "blue");
  EXPECT_NE(Hue(At(*original, {0, 0.3f, 0})), "black");
  EXPECT_NE(Hue(At(*original, {1.8f, 0.3f, 0})), "black");

  auto* shared = dynamic_cast<TQuelmarModel*>(model->Duplicate(&Owner));
  ASSERT_NE(shared, nullptr);
  shared->SetParent(&Viewport);
  EXPECT_EQ(shared->ModelDef(), model->ModelDef());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(shared->Meshes()[i]->MaterialSource(), model->Meshes()[i]->MaterialSource());
  EXPECT_EQ(Differing(*Draw(*shared, *CameraOf(*shared)), *original), 0);
  shared->Free();

  auto* copy = TQuelmarDuplicator().Duplicate(model, &Owner);
  ASSERT_NE(copy, nullptr);
  copy->SetParent(&Viewport);
  EXPECT_EQ(copy->ModelDef(), model->ModelDef());
  for (int i = 0; i < 3; ++i) {
    TMaterialSource* source = model->Meshes()[i]->MaterialSource();
    TMaterialSource* copied = copy->Meshes()[i]->MaterialSource();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, source);
    EXPECT_EQ(typeid(*copied), typeid(*source));
    EXPECT_EQ(copied->Owner(), copy->Meshes()[i]);
  }
  // The copied layers name the copies of their materials, owned beside the layered copy.
  auto* layeredCopy = static_cast<TQuelmarLayeredMaterialSource*>(copy->Meshes()[2]->MaterialSource());
  ASSERT_EQ(layeredCopy->Materials()->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TMaterialSource* layer = layeredCopy->Materials()->Items(i)->Material();
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, layered->Materials()->Items(i)->Material());
    EXPECT_EQ(layer->Owner(), copy->Meshes()[2]);
  }
  model->Free();
  EXPECT_EQ(Differing(*Draw(*copy, *CameraOf(*copy)), *original), 0);
  copy->Free();
  UnregisterMaterialClasses();
}
