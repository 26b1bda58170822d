// The scene passes on the shared GL context, read back as pictures: shadows from shadow-map passes
// (a light straight above, two lights), the blur pass's kernel and its two directions, a mirror, the
// six faces of an environment cube map, a refraction pass that fails, and the passes' settings.
//
// The world of these tests has Y pointing down: "above" is -Y.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "RenderTestSupport.h"
#include "common/TestSupport.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/render/Quelmar.Controller.Passes.CustomBlur.h"
#include "lib/render/Quelmar.Controller.Passes.CustomDepth.h"
#include "lib/render/Quelmar.Controller.Passes.Environment.h"
#include "lib/render/Quelmar.Controller.Passes.Reflection.h"
#include "lib/render/Quelmar.Controller.Passes.Refraction.h"
#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"
#include "lib/render/Quelmar.Controller.Passes.VSMBlur.h"
#include "lib/render/Quelmar.Controller.Passes.VSMStoreDepth.h"
#include "lib/render/Quelmar.Renderer.h"
#include "platform/Canvas.h"
#include "platform/Controls3D.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Log.h"
#include "platform/Shaders.h"

namespace {

using gltest::GLTest;
using rendertest::PixelOf;
using rendertest::TPixel;
using rendertest::TTestViewport;

// ------------------------------------------------------------------------------------- geometry

const TVertexFormats MeshFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

// Faces with both windings, so that no face culling hides one.
struct TMeshData {
  TVertexBuffer Vertices;
  TIndexBuffer Indices;
  TMeshData(int32_t AFaces) : Vertices(MeshFormat, AFaces * 4), Indices(AFaces * 12, TIndexFormat::UInt32) {}

  void Face(int32_t AIndex, TPoint3D ACentre, TPoint3D ANormal, TPoint3D ATangent, TPoint3D ABinormal)
  {
    const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t v = AIndex * 4 + i;
      Vertices.SetVertex(v, ACentre + ATangent * s[i][0] + ABinormal * s[i][1]);
      Vertices.SetNormal(v, ANormal.Normalize());
      Vertices.SetTangent(v, ATangent.Normalize());
      Vertices.SetBiNormal(v, ABinormal.Normalize());
      Vertices.SetTexCoord(0, v, TPointF((s[i][0] + 1) / 2, (s[i][1] + 1) / 2));
    }
    const uint32_t base = uint32_t(AIndex * 4);
    const uint32_t order[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    for (int32_t i = 0; i < 12; ++i)
      Indices.SetIndex(AIndex * 12 + i, base + order[i]);
  }
};

// A square of half-size AHalf in the plane y = 0, facing up (-Y).
std::unique_ptr<TMeshData> Floor(float AHalf)
{
  auto mesh = std::make_unique<TMeshData>(1);
  mesh->Face(0, {0, 0, 0}, {0, -1, 0}, {AHalf, 0, 0}, {0, 0, AHalf});
  return mesh;
}

// A box of half-size AHalf about the origin.
std::unique_ptr<TMeshData> Box(float AHalf)
{
  auto mesh = std::make_unique<TMeshData>(6);
  const TPoint3D x{AHalf, 0, 0}, y{0, AHalf, 0}, z{0, 0, AHalf};
  mesh->Face(0, x, {1, 0, 0}, z, y);
  mesh->Face(1, -x, {-1, 0, 0}, z, y);
  mesh->Face(2, y, {0, 1, 0}, x, z);
  mesh->Face(3, -y, {0, -1, 0}, x, z);
  mesh->Face(4, z, {0, 0, 1}, x, y);
  mesh->Face(5, -z, {0, 0, -1}, x, y);
  return mesh;
}

// ---------------------------------------------------------------------------------------- scene

struct TSceneObject {
  const TMeshData* Mesh;
  TMatrix3D Model;
  TMaterialSource* Source;
  bool Visible = true;
  bool InPasses = true; // drawn by the passes that render the scene too
};

std::unique_ptr<TQuelmarDefaultMaterialSource> Material(TAlphaColor AColor, bool ALit)
{
  auto source = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  source->SetColor(AColor);
  source->SetUseLighting(ALit);
  source->SetShadingModel(TQuelmarShadingModel::smLambert);
  source->SetAmbient(0xFF000000);
  source->SetEmissive(0xFF000000);
  return source;
}

// A viewport with its main (forward) renderer, the scene it draws and the frame as the viewport
// runs it: the Pre passes, the main pass, the Post passes.
struct TWorld {
  std::unique_ptr<TTestViewport> Viewport;
  std::unique_ptr<TRenderer> Main;
  std::vector<TSceneObject> Objects;
  std::vector<TLightDescription> Lights;
  TMatrix3D Camera = TMatrix3D::CreateLookAtRH({0, -6, 8}, {0, 0, 0}, {0, -1, 0});

  explicit TWorld(int32_t ASize)
      : Viewport(TComponent::CreateUnowned<TTestViewport>(float(ASize), float(ASize))),
        Main(TRenderer::Create(TRendererType::ForwardRenderer, "Main", Viewport.get(), {}))
  {
    Viewport->Main = Viewport->Current = Main.get();
    Main->Apply();
    Main->SetColor(TAlphaColorF{0, 0, 0, 1});
  }

  template <class T>
  std::unique_ptr<T> AddPass(const std::string& AId)
  {
    auto pass = TComponent::CreateUnowned<T>(AId);
    pass->SetViewport(Viewport.get());
    Viewport->Current = Main.get();
    return pass;
  }

  void Draw(TCustomContextOpenGL& AContext)
  {
    const bool pass = AContext.GetCurrentRenderPass() != nullptr || Viewport->Current != Main.get();
    AContext.Lights() = Lights;
    for (const TSceneObject& o : Objects)
      if (o.Visible && (o.InPasses || !pass)) {
        AContext.SetMatrix(o.Model);
        AContext.SetContextState(TContextState::csAllFace);
        AContext.DrawTriangles(o.Mesh->Vertices, o.Mesh->Indices, TMaterialSource::ValidMaterial(o.Source), 1.0f);
      }
  }

  // All phases of the current renderer, with the camera its context has.
  void Phases(const TRenderContext* AFrame)
  {
    TRenderer* renderer = Viewport->Current;
    TCustomContextOpenGL* gl = renderer->GLContext();
    if (renderer->BeginOpaqueRendering())
      Draw(*gl);
    renderer->EndOpaqueRendering();
    renderer->BeginTranslucentRendering();
    renderer->EndTranslucentRendering();
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer); composite && composite->DeferredCompositeCtrl())
      composite->Composite(AFrame);
  }

  void Frame()
  {
    TRenderContext frame(nullptr, Viewport.get(), [this](const TRenderContext* F) { Phases(F); },
                         [this](const TRenderContext*) { Draw(*Viewport->Current->GLContext()); });
    TRenderPasses& table = *TRenderPasses::Of(Main->SharedContext());
    Viewport->Current = Main.get();
    table.Run(TRenderPassType::Pre, &frame);
    Viewport->Current = Main.get();
    Main->BeginMainRenderPass(Camera, 45.0f);
    Phases(&frame);
    Main->EndMainRenderPass();
    table.Run(TRenderPassType::Post, &frame);
    Viewport->Current = Main.get();
  }

  // The picture's pixel where a scene point lands.
  TPixel At(const TPoint3D& APoint)
  {
    TCustomContextOpenGL* gl = Main->GLContext();
    gl->SetCameraMatrix(Camera);
    gl->SetCameraAngleOfView(45.0f);
    const TPoint3D screen = gl->WorldToScreen(TProjection::Camera, APoint);
    return PixelOf(*Main->SharedContext(), int32_t(screen.X), int32_t(screen.Y));
  }
};

std::unique_ptr<TLight> MakeLight(TLightType AType, TPoint3D APosition)
{
  auto light = TComponent::CreateUnowned<TLight>();
  light->SetLightType(AType);
  light->Position().SetPoint(APosition);
  if (AType == TLightType::Directional) {
    // Pointing down (+Y).
    light->RotationAngle().SetX(90);
    if (light->LightDescription().Direction.Y < 0)
      light->RotationAngle().SetX(-90);
  }
  return light;
}

// ------------------------------------------------------------------------------------- shadows

// A floor with a box above it, lit from above by the light of a shadow-map pass.
struct TShadowScene {
  TWorld World{64};
  std::unique_ptr<TMeshData> FloorMesh = Floor(4), BoxMesh = Box(0.5f);
  std::unique_ptr<TQuelmarDefaultMaterialSource> FloorMaterial = Material(0xFFFFFFFF, true);
  std::unique_ptr<TQuelmarDefaultMaterialSource> BoxMaterial = Material(0xFFFF0000, true);

  explicit TShadowScene(TPoint3D ABox = {0, -1.5f, 0})
  {
    FloorMaterial->SetShadows(true);
    World.Objects.push_back({FloorMesh.get(), TMatrix3D::Identity(), FloorMaterial.get()});
    World.Objects.push_back({BoxMesh.get(), TMatrix3D::CreateTranslation(ABox), BoxMaterial.get()});
  }
  // Red of the floor at the points, in one frame.
  std::vector<int> Red(std::initializer_list<TPoint3D> APoints)
  {
    World.Frame();
    std::vector<int> result;
    for (const TPoint3D& p : APoints)
      result.push_back(World.At(p).R);
    return result;
  }
};

// The floor's red at the points with the box and without it: each picture from a scene of its own,
// set up by ASetup, in its first frame.
template <class TSetup>
std::pair<std::vector<int>, std::vector<int>> WithAndWithoutBox(TSetup ASetup, std::initializer_list<TPoint3D> APoints)
{
  std::pair<std::vector<int>, std::vector<int>> result;
  for (bool box : {true, false}) {
    TShadowScene scene;
    scene.World.Objects[1].Visible = box;
    auto keep = ASetup(scene);
    (box ? result.first : result.second) = scene.Red(APoints);
  }
  return result;
}

// A light right above the box looks straight down: the shadow lies under the box, not beside it,
// whether the light is a point light looking at the origin or a directional one.
TEST_F(GLTest, ALightStraightAboveCastsTheShadowUnderTheBox)
{
  for (TLightType type : {TLightType::Point, TLightType::Directional}) {
    SCOPED_TRACE(type == TLightType::Point ? "point light" : "directional light");
    const auto [with, without] = WithAndWithoutBox(
        [type](TShadowScene& AScene) {
          auto light = MakeLight(type, {0, -5, 0});
          EXPECT_NEAR(light->LightDescription().Direction.Y, type == TLightType::Point ? 0.0 : 1.0, 1e-5);
          AScene.World.Lights = {light->LightDescription()};
          auto shadow = AScene.World.AddPass<TQuelmarRenderPassSMStoreDepth>("Shadow");
          shadow->SetMapSize(TPoint(256, 256));
          shadow->SetLight(light.get());
          AScene.FloorMaterial->SetShadowMapPass(0, shadow.get());
          return std::make_pair(std::move(light), std::move(shadow));
        },
        {{0, 0, 0}, {2.5f, 0, 0}});
    ASSERT_GT(without[0], 100) << "the floor is lit without the box";
    EXPECT_NEAR(with[0], without[0] / 2.0, 3.0) << "a shadowed fragment keeps half its colour";
    EXPECT_NEAR(with[1], without[1], 2.0) << "nothing beside the box is shadowed";
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

// The shader text the shadow term had before: every light read map 0, and the sum of the lights'
// terms was clamped to 1. Used to show the picture that text gives.
class TSummedShadowMaterial : public TQuelmarDefaultMaterial {
public:
  using TQuelmarDefaultMaterial::TQuelmarDefaultMaterial;

protected:
  void DoBuildFragmentShader() override
  {
    TQuelmarDefaultMaterial::DoBuildFragmentShader();
    std::string text(FFSShaderSource.Code.begin(), FFSShaderSource.Code.end());
    text = std::regex_replace(text, std::regex(R"(LightShadow\(i, LOCALS\.LightDir\))"),
                              "ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], LOCALS.LightDir)");
    text = std::regex_replace(text, std::regex(R"(\(_LightsCount > 0\) \? clamp\(LOCALS\.ShadowSum / float\(_LightsCount\), 0\.0, 1\.0\) : 1\.0)"),
                              "clamp(LOCALS.ShadowSum, 0.0, 1.0)");
    FFSShaderSource.Code.assign(text.begin(), text.end());
  }
};

class TSummedShadowSource : public TQuelmarDefaultMaterialSource {
public:
  using TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TSummedShadowMaterial>(this); }
};

// Two lights, each with a shadow pass of its own, left and right above the box: both shadows show,
// each where the box hides its light, at three quarters of the lit floor (the light's term halved,
// averaged with the other light's full one). The text that summed the terms and clamped the sum
// lost both shadows.
TEST_F(GLTest, WithTwoLightsBothShadowsShow)
{
  // The box's centre seen from each light lands on the floor at x = +-(3 * 5 / 3.5 - 3).
  const float x = 3.0f * 5.0f / 3.5f - 3.0f;
  for (bool summed : {false, true}) {
    SCOPED_TRACE(summed ? "terms summed and clamped" : "terms averaged");
    const auto [with, without] = WithAndWithoutBox(
        [summed](TShadowScene& AScene) {
          if (summed) {
            auto source = TComponent::CreateUnowned<TSummedShadowSource>();
            source->SetColor(0xFFFFFFFF);
            source->SetUseLighting(true);
            source->SetShadingModel(TQuelmarShadingModel::smLambert);
            source->SetAmbient(0xFF000000);
            source->SetEmissive(0xFF000000);
            source->SetShadows(true);
            AScene.FloorMaterial = std::move(source);
            AScene.World.Objects[0].Source = AScene.FloorMaterial.get();
          }
          auto left = MakeLight(TLightType::Point, {-3, -5, 0});
          auto right = MakeLight(TLightType::Point, {3, -5, 0});
          // Dim enough that the two together stay below white.
          left->SetColor(0xFF606060);
          right->SetColor(0xFF606060);
          AScene.World.Lights = {left->LightDescription(), right->LightDescription()};
          auto leftPass = AScene.World.AddPass<TQuelmarRenderPassSMStoreDepth>("ShadowLeft");
          auto rightPass = AScene.World.AddPass<TQuelmarRenderPassSMStoreDepth>("ShadowRight");
          for (auto* pass : {leftPass.get(), rightPass.get()})
            pass->SetMapSize(TPoint(256, 256));
          leftPass->SetLight(left.get());
          rightPass->SetLight(right.get());
          AScene.FloorMaterial->SetShadowMapPass(0, leftPass.get());
          AScene.FloorMaterial->SetShadowMapPass(1, rightPass.get());
          return std::make_tuple(std::move(left), std::move(right), std::move(leftPass), std::move(rightPass));
        },
        {{x, 0, 0}, {-x, 0, 0}});
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_GT(without[i], 100);
      if (summed)
        EXPECT_NEAR(with[i], without[i], 2.0) << "the clamped sum hides shadow " << i;
      else
        EXPECT_NEAR(with[i], without[i] * 0.75, 3.0) << "shadow " << i;
    }
  }
}

TEST_F(GLTest, AShadowPassWithoutALightRaisesItsMessage)
{
  TShadowScene scene;
  auto shadow = scene.World.AddPass<TQuelmarRenderPassSMStoreDepth>("Shadow");
  auto variance = TComponent::CreateUnowned<TQuelmarRenderPassVSMStoreDepth>("Variance");
  try {
    shadow->GetViewMatrix(shadow->RendererContext());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "shadow mapping - store depth pass - no light set");
  }
  try {
    variance->GetViewMatrix(nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "variance shadow mapping - store depth pass - no light set");
  }
  // A frame with the light-less pass fails and leaves nothing open.
  scene.FloorMaterial->SetShadowMapPass(0, shadow.get());
  EXPECT_THROW(scene.World.Frame(), Exception);
  EXPECT_EQ(TCanvas::LockDepth(), 0);
}

// A freed light leaves its pass without one; a freed pass leaves the material's inputs.
TEST_F(GLTest, FreedLightsAndPassesLeaveNoReferenceBehind)
{
  TShadowScene scene;
  auto light = MakeLight(TLightType::Point, {0, -5, 0});
  auto shadow = scene.World.AddPass<TQuelmarRenderPassSMStoreDepth>("Shadow");
  shadow->SetLight(light.get());
  scene.FloorMaterial->SetShadowMapPass(0, shadow.get());
  scene.FloorMaterial->SetShadowMapPass(3, shadow.get());
  scene.FloorMaterial->SetReflectionPass(shadow.get());
  light.reset();
  EXPECT_EQ(shadow->Light(), nullptr);
  shadow.reset();
  EXPECT_EQ(scene.FloorMaterial->ShadowMapPass(0), nullptr);
  EXPECT_EQ(scene.FloorMaterial->ShadowMapPass(3), nullptr);
  EXPECT_EQ(scene.FloorMaterial->ReflectionPass(), nullptr);
  EXPECT_EQ(scene.FloorMaterial->Inputs().count("ReflectionTexture"), 1u) << "the key stays, naming nothing";
  scene.World.Lights = {};
  scene.World.Frame(); // the material reads no freed pass (AddressSanitizer)
}

// A variance shadow map blurred before the main pass still shadows the floor under the box.
TEST_F(GLTest, ABlurredVarianceShadowMapShadowsTheFloorUnderTheBox)
{
  const auto [with, without] = WithAndWithoutBox(
      [](TShadowScene& AScene) {
        AScene.FloorMaterial->SetShadowMethod(TQuelmarShadowMethod::VarianceShadowMapping);
        auto light = MakeLight(TLightType::Point, {0, -5, 0});
        AScene.World.Lights = {light->LightDescription()};
        auto variance = AScene.World.AddPass<TQuelmarRenderPassVSMStoreDepth>("A_Variance");
        variance->SetMapSize(TPoint(256, 256));
        variance->SetLight(light.get());
        auto blur = AScene.World.AddPass<TQuelmarRenderPassVSMBlur>("B_VarianceBlur");
        blur->SetViewportSize(TPoint(256, 256));
        blur->SetInputPass(variance.get());
        EXPECT_EQ(blur->Type(), TRenderPassType::Pre);
        EXPECT_EQ(blur->BlurAmount(), 5.0f);
        EXPECT_TRUE(blur->BlurSource()->HasMaterial());
        AScene.FloorMaterial->SetShadowMapPass(0, blur.get());
        return std::make_tuple(std::move(light), std::move(variance), std::move(blur));
      },
      {{0, 0, 0}, {2.5f, 0, 0}});
  ASSERT_GT(without[0], 100);
  EXPECT_LT(with[0], without[0] * 0.6) << "shadowed under the box";
  EXPECT_NEAR(with[1], without[1], 3.0) << "lit beside it";
}

// ---------------------------------------------------------------------------------------- blur

// A pass whose output is a texture of the test's.
class TPicturePass : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;
  TTexture* Picture = nullptr;
  TTexture* GetOutputTexture() const override { return Picture; }
};

// A 32 x 32 black picture with one white column (x = 15).
std::unique_ptr<TQuelmarTextureBitmap> ColumnPicture()
{
  auto bitmap = std::make_unique<TQuelmarTextureBitmap>(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      bitmap->SetPixel(x, y, x == 15 ? 0xFFFFFFFF : 0xFF000000);
  bitmap->SetMinFilter(TTextureFilter::Nearest);
  bitmap->SetMagFilter(TTextureFilter::Nearest);
  return bitmap;
}

// The red of a blur pass's picture along row 16.
std::vector<int> Row(TQuelmarRenderPassController& APass)
{
  std::vector<int> row;
  for (int x = 0; x < 32; ++x)
    row.push_back(PixelOf(*APass.Renderer()->SharedContext(), x, 16).R);
  return row;
}

// The blur material with the kernel's offsets one tap to the right (-8 to 10), as the kernel once
// was: the picture it gives.
class TShiftedBlurMaterial : public TBlurMaterial {
public:
  using TBlurMaterial::TBlurMaterial;

protected:
  void DoInitialize() override
  {
    TBlurMaterial::DoInitialize();
    std::string text = PixelShaderText(TPassBlurMode::Horizontal);
    std::string shifted;
    const std::regex offset(R"(float\((-?\d+)\))");
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), offset), end; it != end; ++it) {
      shifted.append(last, (*it)[0].first);
      shifted += "float(" + std::to_string(std::stoi((*it)[1].str()) + 1) + ")";
      last = (*it)[0].second;
    }
    shifted.append(last, text.cend());
    const TContextShaderSource pixel(TContextShaderArch::GLSL, shifted,
                                     {{"Input", TContextShaderVariableKind::Texture, 0, 0},
                                      {"Width", TContextShaderVariableKind::Float, 1, 1}});
    FPixelShader = TShaderManager::RegisterShaderFromData("test-blurh-shifted.fps", TContextShaderKind::PixelShader, "",
                                                          {&pixel, 1});
  }
};

class TShiftedBlurSource : public TBlurMaterialSource {
public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TShiftedBlurMaterial>(this); }
};

class TShiftedBlurPass : public TQuelmarRenderPassBlur {
public:
  using TQuelmarRenderPassBlur::TQuelmarRenderPassBlur;

protected:
  std::unique_ptr<TBlurMaterialSource> MakeBlurSource() override { return std::make_unique<TShiftedBlurSource>(this); }
};

struct TBlurFixture {
  TWorld World{32};
  std::unique_ptr<TQuelmarTextureBitmap> Column = ColumnPicture();
  std::unique_ptr<TPicturePass> Input = TComponent::CreateUnowned<TPicturePass>();

  TBlurFixture() { Input->Picture = Column->QuelmarTexture(); }

  template <class T>
  std::unique_ptr<T> Blur(bool APingPong, TPassBlurMode AMode)
  {
    auto blur = World.AddPass<T>("Blur");
    blur->SetInputPass(Input.get());
    blur->SetBlurAmount(1.0f);
    blur->PingPongMode = APingPong;
    blur->SetBlurMode(AMode);
    return blur;
  }
};

// A blurred one-texel column spreads the same way to both sides and keeps its place. The kernel
// with offsets -8 to 10 moved the picture one texel to the left (every texel took its colour from
// one texel further right) in each pass.
TEST_F(GLTest, ABlurredColumnSpreadsSymmetricallyAboutItself)
{
  for (bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "offsets -8 to 10" : "offsets -9 to 9");
    TBlurFixture f;
    std::unique_ptr<TQuelmarRenderPassBlur> blur =
        shifted ? std::unique_ptr<TQuelmarRenderPassBlur>(f.Blur<TShiftedBlurPass>(false, TPassBlurMode::Horizontal))
                : f.Blur<TQuelmarRenderPassBlur>(false, TPassBlurMode::Horizontal);
    f.World.Frame();
    const std::vector<int> row = Row(*blur);
    // The centre of the spread: the middle of the nonzero run.
    const auto first = std::find_if(row.begin(), row.end(), [](int v) { return v > 0; }) - row.begin();
    const auto last = std::find_if(row.rbegin(), row.rend(), [](int v) { return v > 0; }) - row.rbegin();
    const double centre = (double(first) + double(31 - last)) / 2.0;
    EXPECT_EQ(centre, shifted ? 14.0 : 15.0);
    if (!shifted) {
      EXPECT_EQ(31 - last - first, 18) << "19 taps one texel apart";
      for (int d = 1; d <= 9; ++d)
        EXPECT_NEAR(row[size_t(15 - d)], row[size_t(15 + d)], 1) << d;
      // 255 x the weights of the taps: 0.0389 at the centre, 0.0637 beside it.
      EXPECT_NEAR(row[15], 255 * 0.0388725400, 1.5);
      EXPECT_NEAR(row[16], 255 * 0.0636955872, 1.5);
    }
  }
}

// Ping-pong: the vertical iteration blurs what the horizontal one wrote, so a vertical column
// spreads sideways. Every iteration reading the input anew leaves only the vertical blur of the
// column: the column itself, unspread (the picture each PingPongMode-less vertical run gives).
TEST_F(GLTest, APingPongBlurKeepsItsHorizontalIteration)
{
  for (bool pingPong : {true, false}) {
    SCOPED_TRACE(pingPong ? "ping-pong" : "vertical only");
    TBlurFixture f;
    auto blur = f.Blur<TQuelmarRenderPassBlur>(pingPong, TPassBlurMode::Vertical);
    EXPECT_EQ(blur->Type(), TRenderPassType::Post);
    EXPECT_EQ(blur->Iterations(), 2);
    f.World.Frame();
    const std::vector<int> row = Row(*blur);
    if (pingPong) {
      EXPECT_GT(row[12], 10);
      EXPECT_NEAR(row[12], row[18], 1);
      EXPECT_LT(row[15], 30);
    } else {
      EXPECT_EQ(row[12], 0);
      EXPECT_EQ(row[18], 0);
      EXPECT_GT(row[15], 250);
    }
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

TEST_F(GLTest, ABlurWithoutAnInputPassRefusesToReadItsOwnTarget)
{
  TWorld world(16);
  auto blur = world.AddPass<TQuelmarRenderPassBlur>("Blur");
  try {
    world.Frame();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "blur pass - input texture empty");
  }
  EXPECT_EQ(TCanvas::LockDepth(), 0);
}

// -------------------------------------------------------------------------------------- mirror

// A red box above a mirror floor: the floor shows the box where its mirror image (below the floor)
// is seen through it, and nothing elsewhere; the pass camera moves to the eye mirrored at the floor,
// with an angle of view that takes in MirrorSize where the view meets the mirror. The reflection
// colours the lit surface, so the mirror is lit by a light straight above.
TEST_F(GLTest, AMirrorShowsTheMirroredObject)
{
  TWorld world(64);
  auto floorMesh = Floor(4), boxMesh = Box(0.5f);
  auto mirror = Material(0xFFFFFFFF, true);
  auto sun = MakeLight(TLightType::Directional, {0, -5, 0});
  world.Lights = {sun->LightDescription()};
  auto red = Material(0xFFFF0000, false);
  auto target = TComponent::CreateUnowned<TDummy>();
  auto camera = TComponent::CreateUnowned<TCamera>();
  camera->Position().SetPoint({0, -6, 8});
  camera->SetTarget(target.get());
  world.Camera = camera->CameraMatrix();
  auto reflection = world.AddPass<TQuelmarRenderPassReflection>("Reflection");
  reflection->SetCamera(camera.get());
  mirror->SetReflections(true);
  mirror->SetReflectionPower(1.0f);
  mirror->SetReflectionPass(reflection.get());
  // The mirror itself is not in its own picture.
  world.Objects.push_back({floorMesh.get(), TMatrix3D::Identity(), mirror.get(), true, false});
  world.Objects.push_back({boxMesh.get(), TMatrix3D::CreateTranslation({0, -1.5f, 0}), red.get()});
  world.Frame();

  // The eye (0, -6, 8) sees the image (0, 1.5, 0) through the floor at z = 8 - 0.8 x 8.
  const TPixel image = world.At({0, 0, 1.6f});
  EXPECT_GT(image.R, 200);
  EXPECT_LT(image.G, 30);
  const TPixel elsewhere = world.At({2.5f, 0, 2.5f});
  EXPECT_LT(elsewhere.R, 30);
  EXPECT_NEAR(reflection->AngleOfView(), 2.0 * std::atan(5.0 / 10.0) * 180.0 / 3.14159265358979323846, 1e-3);
  EXPECT_EQ(reflection->PassCamera()->AbsolutePosition(), TPoint3D(0, 6, 8)) << "the eye mirrored at y = 0";
  EXPECT_EQ(TCanvas::LockDepth(), 0);
}

TEST_F(GLTest, TheMirroredCameraOfAnEyeBeforeAndBehindTheMirror)
{
  auto reflection = TComponent::CreateUnowned<TQuelmarRenderPassReflection>("R");
  TPoint3D eye, target;
  float angle = 0;
  ASSERT_TRUE(reflection->ComputeMirroredCamera({0, -5, -20}, {0, 5, 20}, eye, target, angle));
  EXPECT_NEAR(eye.X, 0, 1e-4);
  EXPECT_NEAR(eye.Y, 5, 1e-4);
  EXPECT_NEAR(eye.Z, -20, 1e-4);
  EXPECT_NEAR(target.Length(), 0, 1e-4);
  // Behind the mirror (below y = 0 looking up at it): no mirrored camera, nothing written.
  TPoint3D untouched{7, 7, 7};
  EXPECT_FALSE(reflection->ComputeMirroredCamera({0, 5, -20}, {0, -5, 20}, untouched, target, angle));
  EXPECT_EQ(untouched, TPoint3D(7, 7, 7));
}

// ---------------------------------------------------------------------------------- environment

// Samples a cube map along +X, -X, +Y, -Y, +Z and -Z into pixels 0 to 5 of a 6 x 1 picture, as a
// reflective surface does along its reflected view.
class TCubeProbe : public TCustomMaterial {
public:
  TTexture* Cube = nullptr;

protected:
  void DoInitialize() override
  {
    const TContextShaderSource vertex(TContextShaderArch::GLSL,
                                      "#version 430\nin vec3 a_Position;\nvoid main(){ gl_Position = vec4(a_Position, 1.0); }\n");
    const TContextShaderSource pixel(
        TContextShaderArch::GLSL,
        "#version 430\nuniform samplerCube _Cube;\nlayout (location = 0) out vec4 o_Color;\n"
        "const vec3 c_Dirs[6] = vec3[6](vec3(1,0,0), vec3(-1,0,0), vec3(0,1,0), vec3(0,-1,0), vec3(0,0,1), vec3(0,0,-1));\n"
        "void main(){ o_Color = texture(_Cube, c_Dirs[int(gl_FragCoord.x)]); }\n",
        {{"Cube", TContextShaderVariableKind::Texture, 0, 0}});
    FVertexShader = TShaderManager::RegisterShaderFromData("test-cube-probe.fvs", TContextShaderKind::VertexShader, "",
                                                           {&vertex, 1});
    FPixelShader = TShaderManager::RegisterShaderFromData("test-cube-probe.fps", TContextShaderKind::PixelShader, "",
                                                          {&pixel, 1});
  }
  void DoApply(TContext3D& AContext) override
  {
    TCustomMaterial::DoApply(AContext);
    AContext.SetShaderVariable("Cube", Cube);
  }
};

// Six coloured walls around the environment pass's point: each face of the cube map holds the wall
// on its side, so a reflection along a direction shows what lies that way.
TEST_F(GLTest, TheSixFacesOfAnEnvironmentMapShowWhatLiesOnTheirSides)
{
  TWorld world(16);
  auto wall = Box(1.0f);
  struct TWall {
    TPoint3D Direction;
    TAlphaColor Color;
  };
  const TWall walls[6] = {{{1, 0, 0}, 0xFFFF0000}, {{-1, 0, 0}, 0xFF00FF00}, {{0, 1, 0}, 0xFF0000FF},
                          {{0, -1, 0}, 0xFFFFFF00}, {{0, 0, 1}, 0xFF00FFFF}, {{0, 0, -1}, 0xFFFF00FF}};
  std::vector<std::unique_ptr<TQuelmarDefaultMaterialSource>> materials;
  for (const TWall& w : walls) {
    materials.push_back(Material(w.Color, false));
    world.Objects.push_back({wall.get(), TMatrix3D::CreateTranslation(w.Direction * 5.0f), materials.back().get()});
  }
  auto environment = world.AddPass<TQuelmarRenderPassEnvironment>("Environment");
  EXPECT_EQ(environment->MapSize(), 128);
  environment->SetMapSize(100);
  EXPECT_EQ(environment->MapSize(), 128);
  environment->SetMapSize(9);
  EXPECT_EQ(environment->MapSize(), 16);
  EXPECT_EQ(environment->Iterations(), 6);
  world.Frame();
  EXPECT_FALSE(environment->Enabled()) << "a static environment renders once";
  EXPECT_EQ(environment->CubeMap()->Width(), 16);

  TCubeProbe probe;
  probe.Initialize();
  probe.Cube = environment->GetOutputTexture();
  gltest::TDrawTarget target(6, 1);
  gltest::TTestMesh quad(TVertexFormats{TVertexFormat::Vertex}, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, {0, 1, 2, 0, 2, 3});
  target.Begin();
  target.Context().DrawTriangles(quad.Vertices, quad.Indices, &probe, 1.0f);
  target.End();
  const auto picture = target.Picture();
  const char* names[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(picture->Pixel(i, 0) | 0xFF000000, walls[i].Color) << names[i] << " shows " << std::hex << picture->Pixel(i, 0);

  // Invalidating renders it again in the next frame; a dynamic one every frame.
  environment->InvalidateEnvironment();
  EXPECT_TRUE(environment->Enabled());
  environment->IsDynamic = true;
  world.Frame();
  world.Frame();
  EXPECT_TRUE(environment->Enabled());
}

// ----------------------------------------------------------------------------------- refraction

class TFailingRefraction : public TQuelmarRenderPassRefraction {
public:
  using TQuelmarRenderPassRefraction::TQuelmarRenderPassRefraction;
  void SetupMatrices() override { throw Exception("no matrices today"); }
};

// A refraction pass whose iteration cannot be prepared logs that once and every frame still
// completes: the main picture shows the scene.
TEST_F(GLTest, AFailingRefractionLogsOnceAndTheFrameGoesOn)
{
  TWorld world(32);
  auto boxMesh = Box(0.5f);
  auto red = Material(0xFFFF0000, false);
  world.Objects.push_back({boxMesh.get(), TMatrix3D::Identity(), red.get()});
  auto refraction = world.AddPass<TFailingRefraction>("Refraction");
  TLogCapture log;
  for (int frame = 0; frame < 3; ++frame)
    world.Frame();
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "TQuelmarRenderPassRefraction.DoOnRenderPass: no matrices today"), 1);
  EXPECT_GT(world.At({0, 0, 0}).R, 200);
  EXPECT_EQ(TCanvas::LockDepth(), 0);
}

// --------------------------------------------------------------------------------------- defaults

TEST_F(GLTest, NewPassesStartWithTheirSettings)
{
  TWorld world(16);
  auto depth = world.AddPass<TQuelmarRenderPassCustomDepth>("Depth");
  EXPECT_EQ(depth->DepthMethod(), TDepthMethod::dmDefault);
  EXPECT_EQ(depth->DefaultDepth, 1.0f);
  EXPECT_EQ(depth->DefaultColor, 0xFF000000u);
  EXPECT_EQ(depth->Iterations(), 1);
  EXPECT_EQ(depth->Type(), TRenderPassType::Pre);
  EXPECT_EQ(depth->RenderProc(), TRenderPassRenderingProc::ListRendering);

  auto shadow = world.AddPass<TQuelmarRenderPassSMStoreDepth>("Shadow");
  EXPECT_EQ(shadow->MapSize(), TPoint(1024, 1024));
  EXPECT_EQ(shadow->Renderer()->CompositeTexture()->Width(), 1024);
  EXPECT_TRUE(shadow->OverwriteViewportSize());

  auto refraction = world.AddPass<TQuelmarRenderPassRefraction>("Refraction");
  EXPECT_TRUE(refraction->ClippingEnabled);
  EXPECT_EQ(refraction->SurfaceNormal, TPoint3D(0, 1, 0));
  EXPECT_NE(refraction->OutputDepthTexture(), nullptr);
  EXPECT_EQ(refraction->GetTextureMatrix(nullptr, false), TQuelmarRenderPassController::BiasMatrix());

  auto reflection = world.AddPass<TQuelmarRenderPassReflection>("Reflection");
  EXPECT_EQ(reflection->MirrorNormal, TPoint3D(0, -1, 0));
  EXPECT_EQ(reflection->MirrorSize, 10.0f);
}

// The passes keep their planes and their place in a component stream in the text form of a point,
// and a pass of the same class reads them back.
TEST_F(GLTest, ThePassesStoreTheirPlanesAndPlaceAsTextInAComponentStream)
{
  TWorld world(16);
  const auto stored = [](TComponent& APass) {
    TStringStream stream;
    TWriter(stream).WriteRootComponent(APass);
    return stream.DataString();
  };
  const auto text = [](const std::string& AForm, const std::string& AName) {
    const size_t at = AForm.find(AName);
    EXPECT_NE(at, std::string::npos) << AName;
    // After the name: the string kind and its 32-bit length.
    TStringStream stream(AForm.substr(at + AName.size()));
    return TReader(stream).ReadString();
  };
  const auto readInto = [](const std::string& AForm, TComponent& APass) {
    TStringStream stream(AForm);
    TReader(stream).ReadRootComponent(APass);
  };

  auto refraction = world.AddPass<TQuelmarRenderPassRefraction>("Refraction");
  refraction->ClippingEnabled = false;
  refraction->SurfacePosition = {1, 0.5f, -2};
  refraction->SurfaceNormal = {0, -1, 0.25f};
  refraction->SurfaceCutOff = 0.125f;
  const std::string refractionForm = stored(*refraction);
  EXPECT_EQ(text(refractionForm, "SurfacePositionPoint"), "(1,0.5,-2)");
  EXPECT_EQ(text(refractionForm, "SurfaceNormalVector"), "(0,-1,0.25)");
  auto refraction2 = world.AddPass<TQuelmarRenderPassRefraction>("Refraction2");
  readInto(refractionForm, *refraction2);
  EXPECT_FALSE(refraction2->ClippingEnabled);
  EXPECT_EQ(refraction2->SurfacePosition, TPoint3D(1, 0.5f, -2));
  EXPECT_EQ(refraction2->SurfaceNormal, TPoint3D(0, -1, 0.25f));
  EXPECT_EQ(refraction2->SurfaceCutOff, 0.125f);

  auto reflection = world.AddPass<TQuelmarRenderPassReflection>("Reflection");
  reflection->MirrorPosition = {0, 2, 0.1f};
  reflection->MirrorNormal = {0, 1, 0};
  reflection->MirrorSize = 4;
  const std::string reflectionForm = stored(*reflection);
  EXPECT_EQ(text(reflectionForm, "MirrorPositionPoint"), "(0,2,0.100000001490116)");
  EXPECT_EQ(text(reflectionForm, "MirrorNormalVector"), "(0,1,0)");
  auto reflection2 = world.AddPass<TQuelmarRenderPassReflection>("Reflection2");
  readInto(reflectionForm, *reflection2);
  EXPECT_EQ(reflection2->MirrorPosition, TPoint3D(0, 2, 0.1f));
  EXPECT_EQ(reflection2->MirrorNormal, TPoint3D(0, 1, 0));
  EXPECT_EQ(reflection2->MirrorSize, 4.0f);

  auto environment = world.AddPass<TQuelmarRenderPassEnvironment>("Environment");
  environment->IsDynamic = true;
  environment->SetPosition({3, -1, 2});
  const std::string environmentForm = stored(*environment);
  EXPECT_EQ(text(environmentForm, "PositionPoint"), "(3,-1,2)");
  auto environment2 = world.AddPass<TQuelmarRenderPassEnvironment>("Environment2");
  environment2->SetEnabled(false);
  readInto(environmentForm, *environment2);
  EXPECT_TRUE(environment2->IsDynamic);
  EXPECT_EQ(environment2->Position(), TPoint3D(3, -1, 2));
  EXPECT_TRUE(environment2->Enabled()); // a new place renders the faces again

  // A form of one pass does not read into another.
  EXPECT_EQ(qvtest::MessageOf<EReadError>([&] { readInto(environmentForm, *reflection2); }),
            "Invalid stream format: a TQuelmarRenderPassEnvironment cannot be read into a TQuelmarRenderPassReflection");
}

} // namespace
