// Meshes drawn on the shared GL context and read back: the cube from a corner, the plane from both
// sides, instanced copies in one draw, a model's wireframe over the background, and meshes drawn in
// the materials their definitions name.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Plane.h"
#include "platform/Scene3DTestSupport.h"
#include "platform/Shaders.h"
#include "platform/Threading.h"

namespace {

using gltest::GLTest;
using scenetest::TTestViewport;

constexpr TAlphaColor Black = 0xFF000000;
constexpr int Size = 64;

// Vertex colours through the model-view-projection matrix, or, with AInstanced, through each
// instance's model matrix and the view-projection matrix.
class TVertexColorMaterial : public TCustomMaterial {
public:
  explicit TVertexColorMaterial(bool AInstanced) : FInstanced(AInstanced) {}

protected:
  void DoInitialize() override
  {
    using K = TContextShaderVariableKind;
    const std::string vertexText = std::string("#version 430\nuniform vec4 _") + (FInstanced ? "VPMatrix" : "MVPMatrix") +
                                   "[4];\nin vec3 a_Position;\nin vec4 a_Color;\n" +
                                   (FInstanced ? "in mat4 a_ModelMatrix;\n" : "") +
                                   "out vec4 v_Color;\nvoid main()\n{\n  vec4 p = " +
                                   (FInstanced ? "a_ModelMatrix * vec4(a_Position, 1.0)" : "vec4(a_Position, 1.0)") +
                                   ";\n  v_Color = a_Color;\n  gl_Position = vec4(dot(_" +
                                   (FInstanced ? "VPMatrix" : "MVPMatrix") + "[0], p), dot(_" +
                                   (FInstanced ? "VPMatrix" : "MVPMatrix") + "[1], p), dot(_" +
                                   (FInstanced ? "VPMatrix" : "MVPMatrix") + "[2], p), dot(_" +
                                   (FInstanced ? "VPMatrix" : "MVPMatrix") + "[3], p));\n}\n";
    const char* pixelText = "#version 430\nin vec4 v_Color;\nout vec4 o_Color;\nvoid main() { o_Color = v_Color; }\n";
    const std::string matrix = FInstanced ? "VPMatrix" : "MVPMatrix";
    const std::string name = FInstanced ? "SceneTestInstanced" : "SceneTestVertexColor";
    const TContextShaderSource vertex(TContextShaderArch::GLSL, vertexText, {{matrix, K::Matrix, 0, 4}});
    const TContextShaderSource pixel(TContextShaderArch::GLSL, pixelText, {});
    FVertexShader = TShaderManager::RegisterShaderFromData(name + ".fvs", TContextShaderKind::VertexShader, "", {&vertex, 1});
    FPixelShader = TShaderManager::RegisterShaderFromData(name + ".fps", TContextShaderKind::PixelShader, "", {&pixel, 1});
  }
  void DoApply(TContext3D& AContext) override
  {
    TCustomMaterial::DoApply(AContext);
    if (FInstanced)
      AContext.SetShaderVariable("VPMatrix", AContext.CurrentCameraMatrix() * AContext.CurrentProjectionMatrix());
  }

private:
  bool FInstanced;
};

class TVertexColorSource : public TMaterialSource {
public:
  explicit TVertexColorSource(TComponent* AOwner, bool AInstanced = false)
      : TMaterialSource(AOwner), FInstanced(AInstanced)
  {
  }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TVertexColorMaterial>(FInstanced); }

private:
  bool FInstanced;
};

// A target, a viewport around its context and a camera at AEye looking at the origin.
class TScene {
public:
  explicit TScene(const TPoint3D& AEye)
      : FTexture(gltest::MakeTargetTexture(Size, Size)),
        FContext(TContextManager::CreateFromTexture(FTexture.get(), TMultisample::None, true))
  {
    Viewport.Context = FContext.get();
    Camera = TComponent::Create<TCamera>(&Owner);
    Camera->SetParent(&Viewport);
    Camera->Position().SetPoint(AEye);
    auto* target = TComponent::Create<TDummy>(&Owner);
    target->SetParent(&Viewport);
    Camera->SetTarget(target);
  }
  ~TScene() { Viewport.DeleteChildren(); }

  TContext3D& Context() { return *FContext; }
  // Draws the controls (depth test and writing on) and reads the picture back.
  std::unique_ptr<TBitmap> Draw(std::initializer_list<TControl3D*> AControls)
  {
    auto* gl = dynamic_cast<TCustomContextOpenGL*>(FContext.get());
    FContext->SetCameraMatrix(Camera->CameraMatrix());
    EXPECT_TRUE(gl->BeginSceneRendering());
    FContext->SetContextState(TContextState::csZTestOn);
    FContext->SetContextState(TContextState::csAlphaBlendOff);
    FContext->Clear(Black);
    for (TControl3D* c : AControls)
      c->RenderInternal();
    gl->EndSceneRendering();
    auto picture = std::make_unique<TBitmap>(Size, Size);
    FContext->CopyToBitmap(picture.get(), TRect(0, 0, Size, Size));
    return picture;
  }
  // The pixel where a point of the scene shows.
  TAlphaColor At(const TBitmap& APicture, const TPoint3D& APoint)
  {
    const TPoint3D p = FContext->WorldToScreen(TProjection::Camera, APoint);
    return APicture.Pixel(static_cast<int>(p.X), static_cast<int>(p.Y));
  }

  TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
  TCamera* Camera = nullptr;

private:
  std::unique_ptr<TTexture> FTexture;
  std::unique_ptr<TContext3D> FContext;
};

std::string Hex(TAlphaColor AColor)
{
  char text[16];
  std::snprintf(text, sizeof text, "%08X", AColor);
  return text;
}

} // namespace

TEST_F(GLTest, ACubeSeenFromACornerShowsThreeFacesInTheirColours)
{
  // Y points down: the eye is above (-Y), right (+X) and in front (-Z) of the cube.
  TScene scene({3, -3, -3});
  TVertexColorSource colours(nullptr);
  auto* cube = TComponent::Create<TQuelmarCube>(&scene.Owner);
  cube->SetSubdivisionsWidth(3); // any grid draws the same faces
  cube->SetParent(&scene.Viewport);
  cube->SetMaterialSource(&colours);
  TThread::ProcessQueue(); // the static buffers are made on the main thread's queue
  ASSERT_NE(dynamic_cast<TMeshDef*>(cube->Def())->BufferObject(), nullptr);
  const auto picture = scene.Draw({cube});
  // The faces towards the eye: -Y (red), +X (magenta), -Z (cyan); points inside each face.
  EXPECT_EQ(Hex(scene.At(*picture, {0.1f, -0.5f, 0.1f})), Hex(0xFFFF0000));
  EXPECT_EQ(Hex(scene.At(*picture, {0.5f, 0.1f, 0.1f})), Hex(0xFFFF00FF));
  EXPECT_EQ(Hex(scene.At(*picture, {0.1f, 0.1f, -0.5f})), Hex(0xFF00FFFF));
  EXPECT_EQ(Hex(picture->Pixel(0, 0)), Hex(Black));
  EXPECT_EQ(Hex(picture->Pixel(Size - 1, Size - 1)), Hex(Black));
}

TEST_F(GLTest, APlaneShowsFromBothSides)
{
  for (float z : {-3.0f, 3.0f}) {
    SCOPED_TRACE(z);
    TScene scene({0, 0, z});
    TColorMaterialSource red(nullptr, 0xFFFF0000);
    auto* plane = TComponent::Create<TQuelmarPlane>(&scene.Owner);
    plane->SetSubdivisionsWidth(2);
    plane->SetParent(&scene.Viewport);
    plane->SetMaterialSource(&red);
    TThread::ProcessQueue();
    const auto picture = scene.Draw({plane});
    EXPECT_EQ(Hex(scene.At(*picture, {0.2f, 0.2f, 0})), Hex(0xFFFF0000));
    EXPECT_EQ(Hex(scene.At(*picture, {-0.3f, 0.4f, 0})), Hex(0xFFFF0000));
    EXPECT_EQ(Hex(picture->Pixel(1, 1)), Hex(Black));
  }
}

TEST_F(GLTest, InstancedCopiesDrawInOneGo)
{
  TScene scene({0, 0, -6});
  TVertexColorSource colours(nullptr, true);
  auto* cube = TComponent::Create<TQuelmarCube>(&scene.Owner);
  cube->SetParent(&scene.Viewport);
  cube->SetMaterialSource(&colours);
  cube->Position().SetPoint({1.25f, 0, 0});
  cube->AddInstance(TMatrix3D::CreateTranslation({-1.25f, 0, 0}));
  TThread::ProcessQueue();
  const auto picture = scene.Draw({cube});
  // The -Z faces (cyan) of the mesh and of its copy; nothing between them.
  EXPECT_EQ(Hex(scene.At(*picture, {1.25f, 0, -0.5f})), Hex(0xFF00FFFF));
  EXPECT_EQ(Hex(scene.At(*picture, {-1.25f, 0, -0.5f})), Hex(0xFF00FFFF));
  EXPECT_EQ(Hex(scene.At(*picture, {0, 0, -0.5f})), Hex(Black));
  // Without the copy only the mesh itself shows.
  EXPECT_TRUE(cube->DeleteInstance(1));
  const auto alone = scene.Draw({cube});
  EXPECT_EQ(Hex(scene.At(*alone, {1.25f, 0, -0.5f})), Hex(0xFF00FFFF));
  EXPECT_EQ(Hex(scene.At(*alone, {-1.25f, 0, -0.5f})), Hex(Black));
}

namespace {

// A model that asks for the wireframe of its meshes in yellow.
class TWireModel : public TQuelmarMesh {
public:
  using TQuelmarMesh::TQuelmarMesh;
  bool IsModel() const override { return true; }
  bool Wireframe() const override { return true; }
  TMaterial* WireframeMaterial() override { return FYellow.Material(); }

private:
  TColorMaterialSource FYellow{nullptr, 0xFFFFFF00};
};

} // namespace

TEST_F(GLTest, AModelsWireframeShowsOverItsMeshes)
{
  TScene scene({0, 0, -4});
  auto* model = TComponent::Create<TWireModel>(&scene.Owner);
  model->SetParent(&scene.Viewport);
  // A blue square (-1..1 in X and Y) facing the eye, drawn with both faces.
  TMeshDef def(nullptr);
  def.Id = "Square";
  def.SetFaceOrientation(TFaceOrientation::TwoFace);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
  }
  // As lines the pairs are (0, 1), (2, 3), (0, 2): the bottom, the top and a diagonal.
  TIndexBuffer indices(6);
  const uint32_t order[6] = {0, 1, 2, 3, 0, 2};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, order[i]);
  TMeshData data;
  data.AssignBuffers(&vertices, &indices);
  def.ApplyFromMeshData(&data);
  auto* mesh = TComponent::Create<TQuelmarMesh>(model);
  mesh->SetParent(model);
  mesh->LoadFromDefinition(&def);
  TColorMaterialSource blue(nullptr, 0xFF0000FF);
  mesh->SetMaterialSource(&blue);
  // The lines lie in the square's plane, where lines and triangles need not agree on depth: the
  // square writes none, so the wire drawn after it shows wherever it lies.
  mesh->SetZWrite(false);
  const auto picture = scene.Draw({mesh});
  const TPoint3D centre = scene.Context().WorldToScreen(TProjection::Camera, {0, 0, 0});
  bool yellow = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      yellow = yellow || picture->Pixel(static_cast<int>(centre.X) + dx, static_cast<int>(centre.Y) + dy) == 0xFFFFFF00;
  EXPECT_TRUE(yellow) << "the diagonal through the centre";
  EXPECT_EQ(Hex(scene.At(*picture, {0.5f, -0.3f, 0})), Hex(0xFF0000FF)); // the fill off the wire
  EXPECT_EQ(Hex(picture->Pixel(0, 0)), Hex(Black));
  // No model, no wireframe.
  mesh->SetParent(&scene.Viewport);
  mesh->SetModel(nullptr);
  const auto plain = scene.Draw({mesh});
  EXPECT_EQ(Hex(scene.At(*plain, {0, 0, 0})), Hex(0xFF0000FF));
  mesh->SetParent(model);
}

namespace {

// A model with a current animation that is not running: it has no frame to give.
class TStoppedAnimationModel : public TQuelmarMesh {
public:
  using TQuelmarMesh::TQuelmarMesh;
  bool IsModel() const override { return true; }
  bool CurrentAnimationFrame(const TMeshDef*, IMeshBufferObject*& AFrame) override
  {
    ++Asked;
    AFrame = nullptr;
    return true;
  }
  int Asked = 0;
};

} // namespace

TEST_F(GLTest, AStaticMeshOfAModelDrawsWhileItsAnimationHasNoFrame)
{
  TScene scene({0, 0, -4});
  TModelDef modelDef;
  auto* def = modelDef.AddMesh(std::make_unique<TMeshDef>(&modelDef));
  def->Id = "Floor";
  def->SetFaceOrientation(TFaceOrientation::TwoFace);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int i = 0; i < 4; ++i)
    vertices.SetVertex(i, corners[i]);
  TIndexBuffer indices(6);
  const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, order[i]);
  TMeshData data;
  data.AssignBuffers(&vertices, &indices);
  def->ApplyFromMeshData(&data);
  def->SetIsStatic(true);
  TThread::ProcessQueue();
  ASSERT_NE(def->BufferObject(), nullptr);

  auto* model = TComponent::Create<TStoppedAnimationModel>(&scene.Owner);
  model->SetParent(&scene.Viewport);
  auto* mesh = TComponent::Create<TQuelmarMesh>(model);
  mesh->SetParent(model);
  mesh->LoadFromDefinition(def);
  EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 0); // static: nothing on the CPU
  TColorMaterialSource green(nullptr, 0xFF00FF00);
  mesh->SetMaterialSource(&green);
  const auto picture = scene.Draw({mesh});
  EXPECT_GT(model->Asked, 0);
  EXPECT_EQ(Hex(scene.At(*picture, {0.3f, 0.2f, 0})), Hex(0xFF00FF00));
  EXPECT_EQ(Hex(picture->Pixel(0, 0)), Hex(Black));
}

// ------------------------------------------------------------------ materials from the definition

namespace {

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }

// Which of red, green and blue the pixel is, when one clearly dominates (the others below a
// quarter of it), else "mixed"; black is "black". Lighting may scale a channel, never swap them.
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
  return "mixed:" + Hex(AColor);
}

// The materials' factory and the package link are what start-up registers; the suite registers
// them the same way.
class MeshMaterialTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    RegisterVaultrixClasses();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    Scene = std::make_unique<TScene>(TPoint3D(0, 0, -4));
    LightFromTheEye(*Scene);
  }
  void TearDown() override
  {
    Scene.reset(); // the meshes, with their sources, before the definitions they were made from
    SetQuelmarMeshMaterialFactory(nullptr);
    GLTest::TearDown();
  }

  // A square (-1..1 in X and Y, facing the eye at -Z) of six vertices, three along each edge in X,
  // so that its left and right halves can be index groups of their own. Texture coordinates run
  // 0..1 from left to right.
  static TMeshDef* AddSquare(TModelDef& AModel, const std::string& AId, bool AWithIndices)
  {
    auto* def = AModel.AddMesh(std::make_unique<TMeshDef>(&AModel));
    def->Id = AId;
    def->SetFaceOrientation(TFaceOrientation::TwoFace);
    TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 6);
    for (int i = 0; i < 6; ++i) {
      const float x = float(i % 3) - 1, y = i < 3 ? -1.0f : 1.0f;
      vertices.SetVertex(i, {x, y, 0});
      vertices.SetNormal(i, {0, 0, -1});
      vertices.SetTexCoord(0, i, TPointF((x + 1) / 2, (y + 1) / 2));
    }
    TIndexBuffer indices(AWithIndices ? 12 : 0);
    for (int i = 0; i < indices.Length(); ++i)
      indices.SetIndex(i, WholeSquare[i]);
    TMeshData data;
    data.AssignBuffers(&vertices, &indices);
    def->ApplyFromMeshData(&data);
    return def;
  }
  static TMaterialDef* AddMaterial(TModelDef& AModel, const std::string& AId, TMaterialDefKind AKind,
                                   const TAlphaColorF& ADiffuse)
  {
    auto material = std::make_unique<TMaterialDef>(&AModel, AId);
    material->Kind = AKind;
    material->Diffuse = ADiffuse;
    material->Ambient = TAlphaColorF(0, 0, 0, 1);
    material->Emissive = TAlphaColorF(0, 0, 0, 1);
    material->Specular = TAlphaColorF(0, 0, 0, 1);
    return AModel.AddMaterial(AId, std::move(material));
  }
  // The scene's eye looks along +Z; the light shines the same way, straight onto the square.
  static void LightFromTheEye(TScene& AScene)
  {
    TLightDescription light;
    light.Direction = TPoint3D(0, 0, 1);
    AScene.Context().Lights() = {light};
  }

  TModelDef Model;
  std::unique_ptr<TScene> Scene; // the eye at -Z, looking at the origin

  static constexpr uint32_t LeftHalf[6] = {0, 1, 4, 0, 4, 3};
  static constexpr uint32_t RightHalf[6] = {1, 2, 5, 1, 5, 4};
  static constexpr uint32_t WholeSquare[12] = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
};

} // namespace

TEST_F(MeshMaterialTest, AMeshFromADefinitionDrawsInItsLitMaterialsColour)
{
  TScene& scene = *Scene;
  TModelDef& model = Model;
  TMeshDef* def = AddSquare(model, "Square", true);
  TMaterialDef* green = AddMaterial(model, "green", TMaterialDefKind::mkColor, TAlphaColorF(0, 1, 0, 1));
  def->SetMaterialReference(green);

  auto* mesh = TComponent::Create<TQuelmarMesh>(&scene.Owner);
  mesh->SetParent(&scene.Viewport);
  mesh->LoadFromDefinition(def);
  // The source is the mesh's own component, made from the referenced definition.
  ASSERT_NE(mesh->MaterialSource(), nullptr);
  EXPECT_EQ(mesh->MaterialSource()->Owner(), mesh);
  EXPECT_EQ(mesh->MaterialSource()->TagObject, green);
  EXPECT_TRUE(mesh->Opaque()); // the definition asks for no opacity of its own
  const auto picture = scene.Draw({mesh});
  EXPECT_EQ(Hue(scene.At(*picture, {0.4f, 0.3f, 0})), "green");
  EXPECT_EQ(Hue(scene.At(*picture, {-0.6f, -0.5f, 0})), "green");
  EXPECT_EQ(Hue(picture->Pixel(0, 0)), "black");

  // Lit: with the light behind the square the same material shows dark.
  TLightDescription behind;
  behind.Direction = TPoint3D(0, 0, -1);
  scene.Context().Lights() = {behind};
  const auto unlit = scene.Draw({mesh});
  EXPECT_LT(Channel(scene.At(*unlit, {0.4f, 0.3f, 0}), 8), Channel(scene.At(*picture, {0.4f, 0.3f, 0}), 8) / 4);

  // A definition that uses its opacity makes the mesh translucent with that opacity.
  TMeshDef* glass = AddSquare(model, "Glass", true);
  TMaterialDef* tinted = AddMaterial(model, "tinted", TMaterialDefKind::mkColor, TAlphaColorF(0, 0, 1, 1));
  tinted->UseOpacity = true;
  tinted->Opacity = 0.5f;
  glass->SetMaterialReference(tinted);
  auto* pane = TComponent::Create<TQuelmarMesh>(&scene.Owner);
  pane->LoadFromDefinition(glass);
  EXPECT_FALSE(pane->Opaque());
  EXPECT_FLOAT_EQ(pane->Opacity(), 0.5f);

  // Without a registered factory a reference makes nothing (and the mesh still loads).
  SetQuelmarMeshMaterialFactory(nullptr);
  auto* bare = TComponent::Create<TQuelmarMesh>(&scene.Owner);
  bare->LoadFromDefinition(AddSquare(model, "Bare", true));
  EXPECT_EQ(bare->MaterialSource(), nullptr);
}

TEST_F(MeshMaterialTest, ATexturedMaterialShowsItsTexture)
{
  TScene& scene = *Scene;
  TModelDef& model = Model;
  TMeshDef* def = AddSquare(model, "Poster", true);
  TMaterialDef* material = AddMaterial(model, "poster", TMaterialDefKind::mkDefault, TAlphaColorF(1, 1, 1, 1));
  // Left half red, right half blue: the square's texture coordinates run left to right.
  auto picture = std::make_unique<TBitmap>(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      picture->SetPixel(x, y, x < 4 ? 0xFFFF0000 : 0xFF0000FF);
  auto asset = std::make_unique<TQuelmarTextureAsset>(nullptr);
  asset->ImportFromCachedBitmap("halves.png", std::move(picture));
  material->AddTexture(TColorChannelDef::Diffuse, std::move(asset));
  def->SetMaterialReference(material);

  auto* mesh = TComponent::Create<TQuelmarMesh>(&scene.Owner);
  mesh->SetParent(&scene.Viewport);
  mesh->LoadFromDefinition(def);
  ASSERT_NE(mesh->MaterialSource(), nullptr);
  const auto drawn = scene.Draw({mesh});
  EXPECT_EQ(Hue(scene.At(*drawn, {-0.5f, 0.2f, 0})), "red");
  EXPECT_EQ(Hue(scene.At(*drawn, {0.5f, -0.2f, 0})), "blue");
  EXPECT_EQ(Hue(drawn->Pixel(0, 0)), "black");
}

TEST_F(MeshMaterialTest, SubMeshesDrawEachInItsOwnMaterial)
{
  TScene& scene = *Scene;
  TModelDef& model = Model;
  TMaterialDef* red = AddMaterial(model, "red", TMaterialDefKind::mkColor, TAlphaColorF(1, 0, 0, 1));
  TMaterialDef* blue = AddMaterial(model, "blue", TMaterialDefKind::mkPhong, TAlphaColorF(0, 0, 1, 1));
  TMaterialDef* green = AddMaterial(model, "green", TMaterialDefKind::mkColor, TAlphaColorF(0, 1, 0, 1));

  // Drawn by its vertex groups: the left half in red, the right half in blue; the mesh's own
  // material is never drawn.
  TMeshDef* def = AddSquare(model, "Body", false);
  def->SetRenderByVertexGroups(true);
  def->SetMaterialReference(green);
  for (const auto& [indices, material] : {std::pair{LeftHalf, red}, std::pair{RightHalf, blue}}) {
    TMeshDef* group = def->AddMesh(std::make_unique<TVertexGroupDef>(def));
    group->Id = "Group " + material->Id;
    group->AddIndices(std::span<const uint32_t>(indices, 6), 0, 6, 0);
    group->SetMaterialReference(material);
  }
  auto* mesh = TComponent::Create<TQuelmarMesh>(&scene.Owner);
  mesh->SetParent(&scene.Viewport);
  mesh->LoadFromDefinition(def);
  ASSERT_EQ(mesh->MeshCount(), 2);
  std::vector<TControl3D*> controls{mesh};
  for (TQuelmarMesh* group : mesh->Meshes()) {
    ASSERT_NE(group->MaterialSource(), nullptr);
    EXPECT_NE(group->MaterialSource(), mesh->MaterialSource());
    controls.push_back(group);
  }
  const auto picture = scene.Draw({controls[0], controls[1], controls[2]});
  EXPECT_EQ(Hue(scene.At(*picture, {-0.5f, 0.3f, 0})), "red");
  EXPECT_EQ(Hue(scene.At(*picture, {0.5f, -0.3f, 0})), "blue");
  EXPECT_EQ(Hue(picture->Pixel(0, 0)), "black");
}
