// The default material on the shared context: the "ShaderData" block as the driver lays it out and
// as the CPU wrote it, lighting, texturing, fog and the base colour read back from drawn pixels,
// the define switches, the source's bitmap pool and its textures made again after a context reset.
#include <cmath>
#include <cstring>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "GLTestSupport.h"
#include "MaterialTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/materials/Quelmar.Material.BumpMap.h"
#include "lib/materials/Quelmar.Material.Lambert.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/utils/Quelmar.Context.Frustum.h"
#include "platform/ClassRegistry.h"
#include "platform/Context3D.h"
#include "platform/Messaging.h"
#include "platform/SysUtils.h"

using gltest::GLTest;
using gltest::TDrawTarget;

namespace {

using materialtest::TQuad;

std::unique_ptr<TQuelmarDefaultMaterialSource> MakeSource()
{
  return materialtest::Make<TQuelmarDefaultMaterialSource>();
}

void Draw(TDrawTarget& ATarget, TQuelmarDefaultMaterialSource& ASource, const TQuad& AQuad = TQuad())
{
  ATarget.Begin();
  ATarget.Context().DrawTriangles(AQuad.Vertices, AQuad.Indices, ASource.Material(), 1.0f);
  ATarget.End();
}

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }

// |actual - expected| per channel, the largest.
int Distance(TAlphaColor AActual, double AR, double AG, double AB)
{
  const double expected[3] = {AR, AG, AB};
  int worst = 0;
  for (int c = 0; c < 3; ++c)
    worst = std::max(worst, int(std::lround(std::abs(Channel(AActual, 16 - 8 * c) - expected[c]))));
  return worst;
}

GLint UniformOffset(GLuint AProgram, const std::string& AName)
{
  const char* names[1] = {AName.c_str()};
  GLuint index = GL_INVALID_INDEX;
  glGetUniformIndices(AProgram, 1, names, &index);
  if (index == GL_INVALID_INDEX)
    return -1;
  GLint offset = -1;
  glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
  return offset;
}

} // namespace

// The block's size and every member's offset as the driver reports them equal the layout table
// and the CPU record; the buffer the program uploads holds exactly the image's bytes.
TEST_F(GLTest, TheShaderDataBlockIsLaidOutAsTheDriverSaysAndUploadedWhole)
{
  auto source = MakeSource();
  source->SetUseLighting(true);
  source->SetUseSpecular(true);
  source->SetUseTexture0(true);
  TDrawTarget target(4, 4);
  target.Context().Lights().push_back(TLightDescription{});
  Draw(target, *source);

  TQuelmarDefaultMaterial* material = source->DefaultMaterial();
  TShaderProgram* program = TCustomContextOpenGL::GetProgram(material->VertexShader(), material->PixelShader());
  ASSERT_NE(program, nullptr);
  const GLuint prog = program->Prog();
  const GLuint block = glGetUniformBlockIndex(prog, "ShaderData");
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  EXPECT_EQ(size, 2864);

  namespace L = ShaderDataLayout;
  const auto expectMembers = [&](const std::string& APrefix, uint32_t ABase, const auto& AMembers) {
    for (const TQuelmarBlockMember& m : AMembers) {
      if (m.Type == TQuelmarShaderNodeVariableType::stCustom)
        continue;
      const std::string name = APrefix + std::string(m.Name) + (m.ArrayCount > 0 ? "[0]" : "");
      EXPECT_EQ(UniformOffset(prog, name), GLint(ABase + m.Offset)) << name;
    }
  };
  expectMembers("", 0, L::ShaderDataMembers);
  expectMembers("_Material[0].", 368, L::MaterialStructMembers);
  expectMembers("_Material[0]._Texture[15].", 368 + 128 + 15 * 32, L::TextureStructMembers);
  expectMembers("_Lights[0].", 1008, L::LightStructMembers);
  expectMembers("_Lights[7].", 1008 + 7 * 128, L::LightStructMembers);
  expectMembers("_PassData[0].", 2208, L::PassDataStructMembers);

  // The CPU record matches the same table.
  EXPECT_EQ(offsetof(TQuelmarShaderData, Material), 368u);
  EXPECT_EQ(offsetof(TQuelmarShaderData, Lights), 1008u);
  EXPECT_EQ(offsetof(TQuelmarShaderData, FogColor), 2064u);
  EXPECT_EQ(offsetof(TQuelmarShaderData, PassData), 2208u);
  EXPECT_EQ(sizeof(TQuelmarShaderData), 2860u);

  // The material's buffer is the block's size, bound to the block's binding point, and holds the
  // image the last apply wrote.
  TBufferObject* buffer = material->BlockBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(material->BlockBufferSize(), 2864);
  EXPECT_EQ(buffer->Size(), 2864);
  GLint bound = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &bound);
  EXPECT_EQ(GLuint(bound), buffer->Handle());
  std::vector<uint8_t> gpu(2864);
  glBindBuffer(GL_UNIFORM_BUFFER, buffer->Handle());
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, 2864, gpu.data());
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  EXPECT_EQ(std::memcmp(gpu.data(), &material->ShaderData(), sizeof(TQuelmarShaderData)), 0);
  EXPECT_EQ(material->ShaderData().LightsCount, 1);
  EXPECT_EQ(material->ShaderData().Material._Textures, 1);
}

// The scene box, the view frustum's box and the part of the scene the view reaches (their cut) as
// the context holds them, in the block the GPU received.
TEST_F(GLTest, TheBlockCarriesTheSceneBoxTheFrustumBoxAndTheirCut)
{
  auto source = MakeSource();
  TDrawTarget target(4, 4);
  // A camera at z = -5 looking along +Z, 45 degrees, near 1, far 20: its frustum's box spans
  // x and y within +-20 tan(22.5), z from -4 to 15.
  const TQuelmarFrustum frustum =
      TQuelmarFrustum::Create(45, 1, 1, 20, TPoint3D(0, 0, -5), TPoint3D(0, 0, 1), TPoint3D(0, 1, 0), TPoint3D(1, 0, 0));
  const float half = 20.0f * std::tan(22.5f * 3.14159265f / 180.0f);
  target.GL().SetSceneBoundary(TBoundingBox(-10, -1, -2, 10, 1, 30));
  target.GL().SetFrustum(frustum);
  EXPECT_EQ(target.GL().GetFrustumBoundary(), frustum.ToBoundingBox());
  Draw(target, *source);

  TBufferObject* buffer = source->DefaultMaterial()->BlockBuffer();
  ASSERT_NE(buffer, nullptr);
  TQuelmarShaderData gpu;
  glBindBuffer(GL_UNIFORM_BUFFER, buffer->Handle());
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(gpu), &gpu);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  const auto expectCorner = [](const TVector3D& AActual, float AX, float AY, float AZ, const char* AName) {
    EXPECT_NEAR(AActual.X, AX, 1e-4f) << AName;
    EXPECT_NEAR(AActual.Y, AY, 1e-4f) << AName;
    EXPECT_NEAR(AActual.Z, AZ, 1e-4f) << AName;
    EXPECT_EQ(AActual.W, 1.0f) << AName;
  };
  expectCorner(gpu.SceneMin, -10, -1, -2, "_SceneMin");
  expectCorner(gpu.SceneMax, 10, 1, 30, "_SceneMax");
  expectCorner(gpu.FrustumMin, -half, -half, -4, "_FrustumMin");
  expectCorner(gpu.FrustumMax, half, half, 15, "_FrustumMax");
  // x from the frustum, y from the scene, z from each one end.
  expectCorner(gpu.BoundaryMin, -half, -1, -2, "_BoundaryMin");
  expectCorner(gpu.BoundaryMax, half, 1, 15, "_BoundaryMax");
}

// A white, untextured, unspecular quad under one white directional light shows the Lambert term:
// 255 times the cosine of the angle between the light and the normal.
TEST_F(GLTest, AnUntexturedQuadUnderOneDirectionalLightShowsTheLambertIntensity)
{
  auto source = MakeSource();
  source->SetUseLighting(true);
  source->SetShadingModel(TQuelmarShadingModel::smLambert);
  source->SetAmbient(0xFF000000);
  source->SetEmissive(0xFF000000);
  TDrawTarget target(8, 8);
  for (double degrees : {0.0, 60.0, 75.0}) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    TLightDescription light;
    light.Direction = TPoint3D(float(std::sin(a)), 0, float(-std::cos(a)));
    target.Context().Lights() = {light};
    Draw(target, *source);
    const double expected = 255.0 * std::cos(a);
    const auto picture = target.Picture();
    for (auto [x, y] : {std::pair{1, 1}, std::pair{4, 4}, std::pair{6, 2}})
      EXPECT_LE(Distance(picture->Pixel(x, y), expected, expected, expected), 2)
          << degrees << " degrees, pixel (" << x << ", " << y << ") is " << std::hex << picture->Pixel(x, y);
  }
  // No light enabled: only the (black) emissive and ambient terms remain.
  TLightDescription off;
  off.Enabled = false;
  target.Context().Lights() = {off};
  Draw(target, *source);
  EXPECT_LE(Distance(target.Picture()->Pixel(4, 4), 0, 0, 0), 2);
}

// Texture 0 reaches the picture, its top row at the top.
TEST_F(GLTest, ATexturedQuadShowsItsTexture)
{
  auto source = MakeSource();
  source->SetUseTexture0(true);
  TBitmap picture(2, 2);
  picture.SetPixel(0, 0, 0xFFFF0000);
  picture.SetPixel(1, 0, 0xFF00FF00);
  picture.SetPixel(0, 1, 0xFF0000FF);
  picture.SetPixel(1, 1, 0xFFFFFFFF);
  source->SetTexture(&picture);
  source->Texture()->SetMinFilter(TTextureFilter::Nearest);
  source->Texture()->SetMagFilter(TTextureFilter::Nearest);
  TDrawTarget target(8, 8);
  Draw(target, *source);
  const auto drawn = target.Picture();
  EXPECT_EQ(drawn->Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(drawn->Pixel(6, 1), 0xFF00FF00u);
  EXPECT_EQ(drawn->Pixel(1, 6), 0xFF0000FFu);
  EXPECT_EQ(drawn->Pixel(6, 6), 0xFFFFFFFFu);
}

// Linear fog between 0 and 10 fades a white quad towards black by its distance from the eye.
TEST_F(GLTest, LinearFogFadesByDistance)
{
  auto source = MakeSource();
  TDrawTarget target(8, 8);
  target.GL().Fog = TQuelmarFogSettings::Create(true, 2, 0.0f, 0.0f, 10.0f);
  // Depth is kept inside the clip volume by the projection; the fog uses world distances.
  TMatrix3D projection = TMatrix3D::Identity();
  projection.m33 = 0.01f;
  target.GL().SetProjectionMatrix(projection);
  for (float depth : {2.0f, 6.0f}) {
    TMatrix3D model = TMatrix3D::Identity();
    model.m43 = -depth;
    target.Context().SetMatrix(model);
    Draw(target, *source);
    const auto picture = target.Picture();
    for (auto [x, y] : {std::pair{4, 4}, std::pair{0, 7}}) {
      const double px = (x + 0.5) / 4.0 - 1.0, py = 1.0 - (y + 0.5) / 4.0;
      const double distance = std::sqrt(px * px + py * py + double(depth) * depth);
      const double expected = 255.0 * (10.0 - distance) / 10.0;
      EXPECT_LE(Distance(picture->Pixel(x, y), expected, expected, expected), 2)
          << "depth " << depth << ", pixel (" << x << ", " << y << ") is " << std::hex << picture->Pixel(x, y);
    }
  }
  // Disabled fog leaves the colour alone.
  target.GL().Fog.Enabled = false;
  Draw(target, *source);
  EXPECT_EQ(target.Picture()->Pixel(4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(source->DefaultMaterial()->ShaderData().FogMode, 2);
}

// Texturing without texture 0 (as shadows switch it on) draws the diffuse colour, not black; lit
// by a white light head-on, the same colour: the diffuse colour counts once, as under a white
// texture, not once in the light's term and again as the base (0x66 showing as 0x28).
TEST_F(GLTest, TexturingWithoutATextureFallsBackToTheDiffuseColour)
{
  for (bool lit : {false, true}) {
    auto source = MakeSource();
    source->SetUseTexturing(true);
    source->SetColor(0xFF336699);
    TDrawTarget target(4, 4);
    if (lit) {
      source->SetUseLighting(true);
      source->SetAmbient(0xFF000000);
      TLightDescription light;
      light.Direction = TPoint3D(0, 0, -1);
      target.Context().Lights() = {light};
    }
    Draw(target, *source);
    EXPECT_LE(Distance(target.Picture()->Pixel(2, 2), 0x33, 0x66, 0x99), 1)
        << (lit ? "lit" : "unlit") << ": " << std::hex << target.Picture()->Pixel(2, 2);
  }
}

// Lights are packed in list order, disabled ones skipped, at most eight.
TEST_F(GLTest, EnabledLightsArePackedInOrderUpToEight)
{
  auto source = MakeSource();
  source->SetUseLighting(true);
  TDrawTarget target(2, 2);
  TLightDescription spot, point, off;
  spot.Color = 0xFF336699;
  spot.LightType = TLightType::Spot;
  spot.SpotCutOff = 60;
  point.LightType = TLightType::Point;
  off.Enabled = false;
  target.Context().Lights() = {spot, off, point, TLightDescription{}};
  Draw(target, *source);
  const TQuelmarShaderData& data = source->DefaultMaterial()->ShaderData();
  ASSERT_EQ(data.LightsCount, 3);
  EXPECT_EQ(data.Lights[0]._LightType, 2);
  EXPECT_FLOAT_EQ(data.Lights[0]._SpotCutOff, 60.0f);
  EXPECT_NEAR(data.Lights[0]._SpotCosCutoff, 0.5f, 1e-6f);
  EXPECT_NEAR(data.Lights[0]._Diffuse.R, 0.2f, 1e-6f);
  EXPECT_NEAR(data.Lights[0]._Diffuse.G, 0.4f, 1e-6f);
  EXPECT_NEAR(data.Lights[0]._Diffuse.B, 0.6f, 1e-6f);
  EXPECT_EQ(data.Lights[1]._LightType, 1);
  EXPECT_EQ(data.Lights[2]._LightType, 0);

  target.Context().Lights().assign(10, point);
  Draw(target, *source);
  EXPECT_EQ(data.LightsCount, 8);
}

// Materials whose texts are the same draw with one program, each with its own values; a define
// that changes the text of one gives it a program of its own. The program goes with the last
// material using it, and a material made afterwards (possibly at a freed one's address) draws from
// a clean state.
TEST_F(GLTest, MaterialsOfOneTextShareOneProgramThatGoesWithTheLast)
{
  const int32_t programs = TCustomContextOpenGL::ProgramCount();
  const int32_t pairs = TQuelmarDefaultMaterial::SharedShaderCount();
  const uint64_t linked = TCustomContextOpenGL::Counters().ProgramsLinked;
  auto red = MakeSource();
  red->SetColor(0xFFFF0000);
  auto green = MakeSource();
  green->SetColor(0xFF00FF00);
  TDrawTarget target(2, 2);
  Draw(target, *red);
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFFFF0000u);
  Draw(target, *green);
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFF00FF00u);
  Draw(target, *red);
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(red->DefaultMaterial()->VertexShader(), green->DefaultMaterial()->VertexShader());
  EXPECT_NE(red->DefaultMaterial()->BlockBuffer(), green->DefaultMaterial()->BlockBuffer());
  EXPECT_EQ(TCustomContextOpenGL::Counters().ProgramsLinked - linked, 1u);
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 1);
  EXPECT_EQ(TQuelmarDefaultMaterial::SharedShaderCount(), pairs + 1);

  green->SetUseColorClipping(true);
  Draw(target, *green);
  EXPECT_NE(red->DefaultMaterial()->VertexShader(), green->DefaultMaterial()->VertexShader());
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 2);
  // Texts made again unchanged keep their program.
  red->DoBitmapPoolChanged();
  Draw(target, *red);
  EXPECT_EQ(TCustomContextOpenGL::Counters().ProgramsLinked - linked, 2u);

  green.reset();
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 1);
  red.reset();
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs);
  EXPECT_EQ(TQuelmarDefaultMaterial::SharedShaderCount(), pairs);

  auto again = MakeSource();
  again->SetColor(0xFF0000FF);
  Draw(target, *again);
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFF0000FFu);
}

// A context reset makes every source drop its GPU textures and make them again for the new context
// (drawing afterwards shows the texture as before); a source freed earlier hears nothing of it.
TEST_F(GLTest, AContextResetMakesTheTexturesAgainAndSkipsFreedSources)
{
  TBitmap picture(2, 2);
  picture.SetPixel(0, 0, 0xFFFF0000);
  picture.SetPixel(1, 0, 0xFF00FF00);
  picture.SetPixel(0, 1, 0xFF0000FF);
  picture.SetPixel(1, 1, 0xFFFFFFFF);
  const auto textured = [&] {
    auto source = MakeSource();
    source->SetUseTexture0(true);
    source->SetTexture(&picture);
    source->Texture()->SetMinFilter(TTextureFilter::Nearest);
    source->Texture()->SetMagFilter(TTextureFilter::Nearest);
    return source;
  };
  auto kept = textured();
  auto freed = textured();
  TDrawTarget target(8, 8);
  Draw(target, *kept);
  Draw(target, *freed);
  ASSERT_NE(kept->Texture()->TextureReference(), nullptr);
  EXPECT_FALSE(kept->DefaultMaterial()->UpdateShaderProgram());
  freed.reset();

  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage(&target.Context()));
  EXPECT_EQ(kept->Texture()->TextureReference(), nullptr);
  ASSERT_EQ(kept->DefaultMaterial()->Textures()->Count(), 1);
  EXPECT_NE(kept->DefaultMaterial()->FindTexturePoolEntryByName("Texture0"), nullptr);
  EXPECT_TRUE(kept->DefaultMaterial()->UpdateShaderProgram());

  Draw(target, *kept);
  EXPECT_NE(kept->Texture()->TextureReference(), nullptr);
  const auto drawn = target.Picture();
  EXPECT_EQ(drawn->Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(drawn->Pixel(6, 1), 0xFF00FF00u);
  EXPECT_EQ(drawn->Pixel(1, 6), 0xFF0000FFu);
  EXPECT_EQ(drawn->Pixel(6, 6), 0xFFFFFFFFu);
}

// ------------------------------------------------------------------------------ no GL needed

// A shader that does not compile while its source is being designed goes to the logging window
// under the source's name and class (one shared window), and the apply ends there: no block is
// made or uploaded. At run time the draw raises.
TEST_F(GLTest, AShaderThatFailsToCompileWhileDesignedIsShownAndEndsTheApply)
{
  struct TShown {
    std::string Title, Message;
    bool Reuse;
  };
  std::vector<TShown> shown;
  SetQuelmarLoggingWindow([&shown](const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    shown.push_back({ATitle, AMessage, AReuse});
  });
  const bool designTime = DesignTimeMode;
  struct TRestore {
    bool DesignTime;
    ~TRestore()
    {
      SetQuelmarLoggingWindow(nullptr);
      DesignTimeMode = DesignTime;
    }
  } restore{designTime};

  TComponent owner(nullptr);
  auto* floor = TComponent::Create<TQuelmarLambertMaterialSource>(&owner);
  floor->SetName("Floor");
  auto* unnamed = TComponent::Create<TQuelmarDefaultMaterialSource>(&owner);
  owner.SetDesigning(true);
  const std::vector<std::string> broken = {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = no_such_value;",
                                           "}"};
  TDrawTarget target(2, 2);
  // Compile errors raise while a viewport is designed; otherwise the link of the pair fails. Either
  // way the designer is shown the error.
  for (bool designTimeMode : {true, false}) {
    DesignTimeMode = designTimeMode;
    shown.clear();
    for (TQuelmarDefaultMaterialSource* source : {static_cast<TQuelmarDefaultMaterialSource*>(floor), unnamed}) {
      source->SetSurfaceShader(broken);
      EXPECT_NO_THROW(Draw(target, *source));
      EXPECT_EQ(source->DefaultMaterial()->BlockBuffer(), nullptr);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Title, "Floor (TQuelmarLambertMaterialSource) - failed to compile shader ...");
    EXPECT_EQ(shown[1].Title, "? (TQuelmarDefaultMaterialSource) - failed to compile shader ...");
    // The compiler's report names the line; a failed link says so.
    const std::string said = designTimeMode ? "no_such_value" : "cannot create shader program";
    for (const TShown& s : shown) {
      EXPECT_NE(s.Message.find(said), std::string::npos) << s.Message;
      EXPECT_TRUE(s.Reuse);
    }
  }

  // At run time nothing is shown: the draw raises.
  owner.SetDesigning(false);
  shown.clear();
  for (bool designTimeMode : {true, false}) {
    DesignTimeMode = designTimeMode;
    EXPECT_THROW(Draw(target, *floor), Exception);
  }
  EXPECT_TRUE(shown.empty());
}

TEST(DefaultMaterial, DefineSwitchesChangeBothShadersAndValuesChangeNone)
{
  auto source = MakeSource();
  TQuelmarDefaultMaterial* m = source->DefaultMaterial();
  auto* vs = m->VertexShaderNode();
  auto* fs = m->FragmentShaderNode();
  EXPECT_TRUE(vs->Defined("CLIPPINGPLANE"));
  EXPECT_TRUE(fs->Defined("CLIPPINGPLANE"));

  m->SetUseTexture0(true);
  EXPECT_TRUE(vs->Defined("USE_TEXTURE") && fs->Defined("USE_TEXTURE") && fs->Defined("USE_TEXTURE0"));
  EXPECT_FALSE(vs->Defined("USE_TEXTURE0"));
  EXPECT_TRUE(m->UseTexturing());
  m->SetUseTexturing(false);
  EXPECT_FALSE(m->UseTexture0());
  EXPECT_FALSE(fs->Defined("USE_TEXTURE0"));

  m->SetShadows(true);
  EXPECT_TRUE(vs->Defined("SHADOWMAPPING") && fs->Defined("SHADOWMAPPING") && fs->Defined("SHADOW"));
  EXPECT_TRUE(m->UseTexturing());
  m->SetShadowMethod(TQuelmarShadowMethod::VarianceShadowMapping);
  EXPECT_FALSE(vs->Defined("SHADOWMAPPING") || fs->Defined("SHADOWMAPPING"));
  EXPECT_TRUE(vs->Defined("VARIANCESHADOWMAPPING") && fs->Defined("VARIANCESHADOWMAPPING"));
  m->SetShadowMethod(TQuelmarShadowMethod::FaketracingShadows);
  for (const char* d : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "FAKETRACING"})
    EXPECT_FALSE(vs->Defined(d) || fs->Defined(d)) << d;
  EXPECT_TRUE(m->UseTexturing());
  EXPECT_TRUE(m->Shadows());

  // The texts follow the defines.
  m->SetUseLighting(true);
  const std::string fragment(m->FragmentShaderSource().Code.begin(), m->FragmentShaderSource().Code.end());
  EXPECT_NE(fragment.find("_Lights[i]"), std::string::npos);

  // Values go into the block only.
  const std::string before(m->VertexShaderSource().Code.begin(), m->VertexShaderSource().Code.end());
  m->SetClippingColor(TAlphaColorF(1, 0, 0, 0.5f));
  m->SetShininess(8);
  m->SetNearLimit(0.5f);
  m->SetReflectionPower(0.25f);
  source->SetColor(0xFF102030);
  EXPECT_EQ(std::string(m->VertexShaderSource().Code.begin(), m->VertexShaderSource().Code.end()), before);
  EXPECT_FLOAT_EQ(m->ShaderData().Material._Shininess, 8.0f);
  EXPECT_FLOAT_EQ(m->ShaderData().ViewSize.Z, 0.5f);
  EXPECT_FLOAT_EQ(m->ShaderData().PassData.ReflectionPower, 0.25f);
  EXPECT_EQ(source->Color(), 0xFF102030u);
  EXPECT_EQ(source->Diffuse(), source->Color());
}

TEST(DefaultMaterial, TheInitialImageHoldsTheDefaults)
{
  const TQuelmarShaderData d = TQuelmarShaderData::Initial();
  EXPECT_EQ(d.ShadingModel, 2);
  EXPECT_FLOAT_EQ(d.ViewSize.Z, 1.0f);
  EXPECT_FLOAT_EQ(d.ViewSize.W, 1000.0f);
  EXPECT_EQ(d.Material._Textures, 1);
  EXPECT_FLOAT_EQ(d.Material._Texture[0]._Tiling.X, 1.0f);
  EXPECT_FLOAT_EQ(d.Material._Shininess, 32.0f);
  EXPECT_EQ(d.FogMode, 3);
  EXPECT_FLOAT_EQ(d.FogStart, 100.0f);
  EXPECT_FLOAT_EQ(d.FogEnd, 500.0f);
  EXPECT_FLOAT_EQ(d.FogColor.A, 1.0f);
  EXPECT_EQ(d.Reserved0[0] | d.Reserved0[1], 0);
}

// The source keeps one default bitmap per texture the defines sample, mirrored into the
// material's texture pool with a sampler each.
TEST(DefaultMaterialSource, DefaultBitmapsFollowTheDefines)
{
  auto source = MakeSource();
  EXPECT_EQ(source->Bitmaps()->Count(), 0);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { source->Texture(); }), "Texture0 not activated in material");
  EXPECT_THROW(source->TextureTiling(0), EListError);

  source->SetUseTexture0(true);
  ASSERT_EQ(source->Bitmaps()->Count(), 1);
  TQuelmarBitmapPoolEntry* entry = source->FindBitmapEntryByName("Texture0");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->InternalFormat(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(entry->Format(), TPixelFormatEx::BGRA);
  EXPECT_TRUE(entry->IgnoreInArray());
  EXPECT_NE(source->DefaultMaterial()->FindTexturePoolEntryByName("Texture0"), nullptr);
  const std::string fragment(source->DefaultMaterial()->FragmentShaderSource().Code.begin(),
                             source->DefaultMaterial()->FragmentShaderSource().Code.end());
  EXPECT_NE(fragment.find("uniform sampler2D _Texture0;"), std::string::npos);
  ASSERT_EQ(source->DefaultMaterial()->FragmentShaderSource().Variables.size(), 1u);
  EXPECT_EQ(source->DefaultMaterial()->FragmentShaderSource().Variables[0].Name, "Texture0");

  source->SetShadows(true);
  ASSERT_EQ(source->Bitmaps()->Count(), 9);
  EXPECT_EQ(source->Bitmaps()->Items(1)->GetDisplayName(), "ShadowMapTexture0");
  EXPECT_EQ(source->Bitmaps()->Items(8)->GetDisplayName(), "ShadowMapTexture7");
  EXPECT_TRUE(source->Bitmaps()->Items(8)->IsDynamic());
  EXPECT_EQ(source->FindBitmapEntryByName("DepthTexture"), nullptr);
  source->SetShadowMethod(TQuelmarShadowMethod::FaketracingShadows);
  EXPECT_EQ(source->Bitmaps()->Count(), 1);

  source->SetTextureTiling(0, TPointF(2, 3));
  EXPECT_FLOAT_EQ(source->DefaultMaterial()->Textures()->Items(0)->Tiling().Y, 3.0f);
  source->SetUseTexture0(false);
  EXPECT_EQ(source->Bitmaps()->Count(), 0);
  EXPECT_EQ(source->DefaultMaterial()->Textures()->Count(), 0);
}

TEST(DefaultMaterialSource, AFullPoolStillFindsItsEntriesButTakesNoNewOne)
{
  auto source = MakeSource();
  const auto add = [&](const std::string& AName) {
    return source->AddBitmap(AName, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuelmarTextureDataType::dtUnsignedByte,
                             false, false, false, TContextShaderKind::PixelShader, TQuelmarTextureKind::Texture2D);
  };
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { add(""); }), "failed to add bitmap to pool - no entry name supplied!");
  std::vector<TQuelmarBitmapPoolEntry*> entries;
  for (int i = 0; i < 16; ++i)
    entries.push_back(add("Map" + std::to_string(i)));
  EXPECT_EQ(source->Bitmaps()->Count(), 16);
  EXPECT_EQ(add("Map7"), entries[7]);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { add("Map16"); }),
            "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
  EXPECT_EQ(source->Bitmaps()->Count(), 16);
  EXPECT_EQ(source->DefaultMaterial()->Textures()->Count(), 16);
  EXPECT_EQ(source->FindBitmapByName("Map3"), entries[3]->Bitmap());
  source->RemoveBitmap("Map3");
  EXPECT_EQ(source->FindBitmapEntryByName("Map3"), nullptr);
  EXPECT_EQ(source->DefaultMaterial()->Textures()->Count(), 15);
}

TEST(MaterialPools, EntriesKeepTheirBitmapsInStepAndCopyTheirSettings)
{
  TQuelmarBitmapPool pool(nullptr);
  int updates = 0;
  pool.OnUpdate = [&](TQuelmarBitmapPoolEntry*) { ++updates; };
  TQuelmarBitmapPoolEntry* entry = pool.Add();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(entry->Bitmap()->Kind(), TQuelmarTextureKind::Texture2D);
  EXPECT_EQ(entry->Bitmap()->Components(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(entry->Bitmap()->Format(), TPixelFormatEx::BGRA);
  EXPECT_EQ(entry->Bitmap()->DataType(), TQuelmarTextureDataType::dtUnsignedByte);

  // Wrapping a 2D entry keeps the bitmap's R wrap and tells nobody.
  const TQuelmarTextureWrap r = entry->Bitmap()->WrapR();
  entry->SetTextureWrapping(TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(entry->WrapR(), TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(entry->Bitmap()->WrapS(), TQuelmarTextureWrap::Repeated);
  EXPECT_EQ(entry->Bitmap()->WrapR(), r);
  EXPECT_EQ(updates, 1);

  // Same formats on an empty bitmap: stored and told; on a bitmap with a picture: nothing.
  entry->SetPixelFormat(TQuelmarTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                        TQuelmarTextureDataType::dtUnsignedByte, false);
  EXPECT_EQ(updates, 2);
  entry->Bitmap()->SetSize(2, 2);
  const int afterResize = updates;
  entry->SetPixelFormat(TQuelmarTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                        TQuelmarTextureDataType::dtUnsignedByte, true);
  EXPECT_EQ(updates, afterResize);
  EXPECT_FALSE(entry->ProtectFormatSettings());

  entry->SetName("Texture0");
  entry->SetTiling(TPointF(2, 4));
  entry->SetBorderColor(0x80FF0000);
  EXPECT_EQ(entry->BorderColor(), 0x80FF0000u);

  TQuelmarTexturePool textures(nullptr);
  TQuelmarTexturePoolEntry* texture = textures.Add();
  texture->Assign(entry);
  EXPECT_EQ(texture->GetDisplayName(), "Texture0");
  EXPECT_FLOAT_EQ(texture->Tiling().Y, 4.0f);
  EXPECT_EQ(texture->Settings(), entry->Settings());
  EXPECT_EQ(texture->BorderColore(), 0x80FF0000u);
  texture->SetBorderColore(0x80FF0000);
  EXPECT_EQ(texture->BorderColore(), 0x80FF0000u);
  EXPECT_THROW(entry->Assign(texture), EConvertError);
}

// The user functions' bodies go into the texts; the registered classes are found by name.
TEST(DefaultMaterialSource, UserFunctionsAndRegistration)
{
  auto source = MakeSource();
  ASSERT_NE(source->SurfaceShader(), nullptr);
  ASSERT_NE(source->VertexShader(), nullptr);
  EXPECT_EQ(source->SurfaceShader()->front(), "void SurfaceShader(inout TLocals DATA){");
  source->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"});
  const auto& code = source->DefaultMaterial()->FragmentShaderSource().Code;
  const std::string fragment(code.begin(), code.end());
  EXPECT_NE(fragment.find("void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n"), std::string::npos);
  EXPECT_TRUE(source->DefaultMaterial()->UpdateShaderProgram());
  // The shaders of the texts are taken at the next apply.
  EXPECT_EQ(source->DefaultMaterial()->PixelShader(), nullptr);

  RegisterMaterialClasses();
  const TMetaClass* meta = GetClass("TQuelmarBumpMapMaterialSource");
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->InheritsFrom(*GetClass("Quelmar.Material.NormalMap.TQuelmarNormalMapMaterialSource")));
  auto made = TComponent::CreateUnowned<TComponent>();
  TComponent* bump = TComponent::CreateComponent(*meta, made.get());
  EXPECT_NE(dynamic_cast<TQuelmarBumpMapMaterialSource*>(bump), nullptr);
  EXPECT_EQ(static_cast<TQuelmarBumpMapMaterialSource*>(bump)->Bitmaps()->Count(), 4);
  UnregisterMaterialClasses();
  EXPECT_EQ(GetClass("TQuelmarBumpMapMaterialSource"), nullptr);
}
