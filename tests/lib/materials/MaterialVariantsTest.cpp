// The material variants, the layered material, the grid and the factory that makes them from model
// definitions; drawn on the shared context and read back.
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "GLTestSupport.h"
#include "MaterialTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/materials/Quelmar.Material.Blinn.h"
#include "lib/materials/Quelmar.Material.BumpMap.h"
#include "lib/materials/Quelmar.Material.Grid.h"
#include "lib/materials/Quelmar.Material.Lambert.h"
#include "lib/materials/Quelmar.Material.Layered.h"
#include "lib/materials/Quelmar.Material.NormalMap.h"
#include "lib/materials/Quelmar.Material.Phong.h"
#include "lib/materials/Quelmar.Material.VertexColor.h"
#include "lib/materials/Quelmar.Material.h"

using gltest::GLTest;
using gltest::TDrawTarget;

namespace {

using materialtest::Make;
using materialtest::TQuad;

void Draw(TDrawTarget& ATarget, TMaterialSource& ASource)
{
  static const TQuad quad;
  ATarget.Begin();
  ATarget.Context().DrawTriangles(quad.Vertices, quad.Indices, ASource.Material(), 1.0f);
  ATarget.End();
}

int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }
int Red(TAlphaColor AColor) { return Channel(AColor, 16); }
int Green(TAlphaColor AColor) { return Channel(AColor, 8); }
int Blue(TAlphaColor AColor) { return Channel(AColor, 0); }
int Grey(TAlphaColor AColor) { return (Red(AColor) + Green(AColor) + Blue(AColor)) / 3; }

TLightDescription DirectionalLight(const TPoint3D& ADirection)
{
  TLightDescription light;
  light.Direction = ADirection;
  return light;
}

// A bitmap of one colour.
std::unique_ptr<TBitmap> Plain(int ASize, TAlphaColor AColor)
{
  auto bitmap = std::make_unique<TBitmap>(ASize, ASize);
  for (int y = 0; y < ASize; ++y)
    for (int x = 0; x < ASize; ++x)
      bitmap->SetPixel(x, y, AColor);
  return bitmap;
}

} // namespace

// ------------------------------------------------------------------------------ variants

TEST(MaterialVariants, EachStartsWithItsShadingAndBitmaps)
{
  auto phong = Make<TQuelmarPhongMaterialSource>();
  EXPECT_FLOAT_EQ(phong->Shininess(), 50.0f);
  EXPECT_EQ(phong->ShadingModel(), TQuelmarShadingModel::smPhong);
  EXPECT_TRUE(phong->UseSpecular());
  ASSERT_EQ(phong->Bitmaps()->Count(), 1);
  EXPECT_EQ(phong->Bitmaps()->Items(0)->GetDisplayName(), "Texture0");

  auto lambert = Make<TQuelmarLambertMaterialSource>();
  EXPECT_FALSE(lambert->UseSpecular());
  EXPECT_FLOAT_EQ(lambert->Shininess(), 32.0f);
  EXPECT_EQ(lambert->ShadingModel(), TQuelmarShadingModel::smLambert);

  auto blinn = Make<TQuelmarBlinnMaterialSource>();
  EXPECT_EQ(blinn->ShadingModel(), TQuelmarShadingModel::smBlinnPhong);
  EXPECT_FLOAT_EQ(blinn->Shininess(), 50.0f);

  auto vertexColor = Make<TQuelmarVertexColorMaterialSource>();
  EXPECT_TRUE(vertexColor->UseVertexColor());
  EXPECT_FALSE(vertexColor->UseTexturing());
  EXPECT_EQ(vertexColor->Bitmaps()->Count(), 0);
  // Texturing switched on is dropped again by the next build: the text never samples texture 0.
  vertexColor->SetUseTexturing(true);
  const auto& fragment = vertexColor->DefaultMaterial()->FragmentShaderSource().Code;
  EXPECT_EQ(std::string(fragment.begin(), fragment.end()).find("_Texture0"), std::string::npos);
  EXPECT_FALSE(vertexColor->UseTexturing());

  auto normal = Make<TQuelmarNormalMapMaterialSource>();
  ASSERT_EQ(normal->Bitmaps()->Count(), 3);
  EXPECT_EQ(normal->Bitmaps()->Items(1)->GetDisplayName(), "NormalMapTexture");
  EXPECT_EQ(normal->Bitmaps()->Items(2)->ShaderKind(), TContextShaderKind::VertexShader);
  normal->SetDisplacementDir(2.5f);
  EXPECT_FLOAT_EQ(normal->Displacement().X, 0.1f);
  EXPECT_FLOAT_EQ(normal->Displacement().W, 2.5f);
  EXPECT_FLOAT_EQ(normal->DisplacementZ(), 0.1f);
  normal->SetUseTexture0(false);
  EXPECT_EQ(normal->FindBitmapEntryByName("Texture0"), nullptr);
  EXPECT_NE(normal->FindBitmapEntryByName("NormalMapTexture"), nullptr);
  EXPECT_NE(normal->FindBitmapEntryByName("DisplacementMapTexture"), nullptr);

  auto bump = Make<TQuelmarBumpMapMaterialSource>();
  ASSERT_EQ(bump->Bitmaps()->Count(), 4);
  EXPECT_EQ(bump->Bitmaps()->Items(0)->GetDisplayName(), "SpecularMapTexture");
  EXPECT_EQ(bump->SpecularMap(), bump->Bitmaps()->Items(0)->Bitmap());
  EXPECT_TRUE(bump->DefaultMaterial()->FragmentShaderNode()->Defined("SPECULARMAP"));
  bump->RemoveBitmap("SpecularMapTexture");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { bump->SpecularMap(); }),
            "TQuelmarBumpMapMaterialSource.GetSpecularMap not activated in material");
}

// Every source class draws with its shaders as made, and after the switches the factory flips
// (a bump map without a diffuse texture keeps its bump define but samples no texture 0).
TEST_F(GLTest, EverySourceClassDrawsWithItsGeneratedShaders)
{
  std::vector<std::unique_ptr<TQuelmarDefaultMaterialSource>> sources;
  sources.push_back(Make<TQuelmarDefaultMaterialSource>());
  sources.push_back(Make<TQuelmarVertexColorMaterialSource>());
  sources.push_back(Make<TQuelmarLambertMaterialSource>());
  sources.push_back(Make<TQuelmarPhongMaterialSource>());
  sources.push_back(Make<TQuelmarBlinnMaterialSource>());
  sources.push_back(Make<TQuelmarNormalMapMaterialSource>());
  sources.push_back(Make<TQuelmarBumpMapMaterialSource>());
  sources.push_back(Make<TQuelmarGridMaterialSource>());
  auto bumpUntextured = Make<TQuelmarBumpMapMaterialSource>();
  bumpUntextured->SetUseTexturing(false);
  EXPECT_TRUE(bumpUntextured->DefaultMaterial()->FragmentShaderNode()->Defined("BUMP"));
  sources.push_back(std::move(bumpUntextured));
  TDrawTarget target(4, 4);
  target.Context().Lights() = {DirectionalLight(TPoint3D(0, 0, -1))};
  for (auto& source : sources) {
    auto& material = *source;
    EXPECT_NO_THROW(Draw(target, material)) << typeid(material).name();
    EXPECT_FALSE(source->DefaultMaterial()->UpdateShaderProgram());
  }
}

// Vertex colours reach the picture: the left edge red, the right edge blue.
TEST_F(GLTest, VertexColoursReachThePicture)
{
  auto source = Make<TQuelmarVertexColorMaterialSource>();
  source->SetAmbient(0xFF000000);
  source->SetSpecular(0xFF000000);
  TDrawTarget target(16, 4);
  target.Context().Lights() = {DirectionalLight(TPoint3D(0, 0, -1))};
  Draw(target, *source);
  const auto picture = target.Picture();
  EXPECT_GE(Red(picture->Pixel(0, 2)), 230);
  EXPECT_LE(Blue(picture->Pixel(0, 2)), 25);
  EXPECT_GE(Blue(picture->Pixel(15, 2)), 230);
  EXPECT_LE(Red(picture->Pixel(15, 2)), 25);
  EXPECT_LE(Green(picture->Pixel(8, 2)), 2);
}

// Phong and Blinn highlights sit where the mirrored light meets the eye: for a light travelling
// at angle a towards +x onto a plane at distance 2 in front of the eye, at x = -2 tan(a).
TEST_F(GLTest, SpecularHighlightsLandWhereTheLightAndTheEyePutThem)
{
  constexpr int Size = 32;
  for (bool blinn : {false, true}) {
    std::unique_ptr<TQuelmarDefaultMaterialSource> source;
    if (blinn)
      source = Make<TQuelmarBlinnMaterialSource>();
    else
      source = Make<TQuelmarPhongMaterialSource>();
    source->SetUseTexturing(false);
    // Diffuse and specular below white together, so that no highlight is clipped flat.
    source->SetColor(0xFF404040);
    source->SetSpecularF(TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
    source->SetAmbient(0xFF000000);
    TDrawTarget target(Size, Size);
    TMatrix3D projection = TMatrix3D::Identity();
    projection.m33 = 0.01f;
    target.GL().SetProjectionMatrix(projection);
    TMatrix3D model = TMatrix3D::Identity();
    model.m43 = -2;
    target.Context().SetMatrix(model);
    for (double tangent : {0.0, 0.25, -0.5}) {
      const double a = std::atan(tangent);
      target.Context().Lights() = {DirectionalLight(TPoint3D(float(std::sin(a)), 0, float(-std::cos(a))))};
      Draw(target, *source);
      const auto picture = target.Picture();
      int brightestX = -1, brightestY = -1, brightest = -1;
      for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
          if (Grey(picture->Pixel(x, y)) > brightest) {
            brightest = Grey(picture->Pixel(x, y));
            brightestX = x;
            brightestY = y;
          }
      const double expectedX = (-2.0 * tangent + 1.0) / 2.0 * Size - 0.5;
      const std::string what = std::string(blinn ? "Blinn" : "Phong") + " at tan " + std::to_string(tangent);
      EXPECT_LE(std::abs(brightestX - expectedX), 1.0) << what << ": brightest pixel x " << brightestX;
      EXPECT_LE(std::abs(brightestY - (Size / 2.0 - 0.5)), 1.0) << what << ": brightest pixel y " << brightestY;
      // A highlight, not the flat diffuse level.
      EXPECT_GE(brightest - Grey(picture->Pixel(brightestX < Size / 2 ? Size - 1 : 0, Size / 2)), 20) << what;
    }
  }
}

// A normal map tilting the normals away from the light darkens a flat, evenly lit quad.
TEST_F(GLTest, ANormalMapChangesTheShadingOfAFlatQuad)
{
  auto source = Make<TQuelmarNormalMapMaterialSource>();
  source->SetAmbient(0xFF000000);
  source->SetSpecular(0xFF000000);
  const auto white = Plain(4, 0xFFFFFFFF);
  source->SetTexture(white.get());
  TDrawTarget target(8, 8);
  target.Context().Lights() = {DirectionalLight(TPoint3D(0, 0, -1))};

  int levels[2] = {};
  // Flat (0, 0, 1) and tilted by 45 degrees about the Y axis ((0.7, 0, 0.7) as 0..255).
  const TAlphaColor maps[2] = {0xFF8080FF, 0xFFDA80DA};
  for (int i = 0; i < 2; ++i) {
    const auto normalMap = Plain(4, maps[i]);
    source->SetNormalMap(normalMap.get());
    Draw(target, *source);
    levels[i] = Grey(target.Picture()->Pixel(4, 4));
  }
  // Lambert: 255 facing the light, 255 cos 45 degrees tilted.
  EXPECT_GE(levels[0], 253) << "flat";
  EXPECT_NEAR(levels[1], 180, 3) << "tilted";
}

// ------------------------------------------------------------------------------ layered

namespace {

std::unique_ptr<TQuelmarDefaultMaterialSource> Unlit(TAlphaColor AColor)
{
  auto source = Make<TQuelmarDefaultMaterialSource>();
  source->SetColor(AColor);
  return source;
}

} // namespace

// Every layer is blended onto the picture: red, green and blue layers add up to white; a layer
// whose material went is skipped.
TEST_F(GLTest, EveryLayerOfALayeredMaterialIsVisible)
{
  auto red = Unlit(0xFFFF0000);
  auto green = Unlit(0xFF00FF00);
  auto blue = Unlit(0xFF0000FF);
  auto layered = Make<TQuelmarLayeredMaterialSource>();
  layered->AddLayer("red", red.get());
  layered->AddLayer("green", green.get());
  TDrawTarget target(4, 4);
  Draw(target, *layered);
  EXPECT_EQ(target.Picture()->Pixel(2, 2), 0xFFFFFF00u);

  layered->AddLayer("blue", blue.get());
  auto* material = static_cast<TQuelmarLayeredMaterial*>(layered->Material());
  EXPECT_EQ(material->GetMaterialsCount(), 3);
  EXPECT_EQ(material->GetMaterialItem(target.Context(), 3), nullptr);
  EXPECT_THROW(material->GetMaterialItem(target.Context(), -1), EListError);
  Draw(target, *layered);
  EXPECT_EQ(target.Picture()->Pixel(2, 2), 0xFFFFFFFFu);

  green.reset();
  EXPECT_EQ(layered->Materials()->Items(1)->Material(), nullptr);
  Draw(target, *layered);
  EXPECT_EQ(target.Picture()->Pixel(2, 2), 0xFFFF00FFu);

  // Two layered materials share one registration of the base shaders.
  auto other = Make<TQuelmarLayeredMaterialSource>();
  EXPECT_EQ(static_cast<TCustomMaterial*>(other->Material())->VertexShader(), material->VertexShader());
}

// ------------------------------------------------------------------------------ grid

TEST_F(GLTest, TheGridTakesItsThreeUniforms)
{
  auto grid = Make<TQuelmarGridMaterialSource>();
  EXPECT_FLOAT_EQ(grid->Thickness(), 0.025f);
  EXPECT_FLOAT_EQ(grid->Tiling().X, 512.0f);
  EXPECT_EQ(grid->GridColor() >> 24, 0x80u);
  EXPECT_EQ(grid->GridMaterial()->Diffuse().R, std::bit_cast<float>(0x3EABABA8u));

  const auto& code = grid->DefaultMaterial()->FragmentShaderSource().Code;
  const std::string fragment(code.begin(), code.end());
  const size_t output = fragment.find("o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);");
  const size_t call = fragment.find("  o_Albedo.rgb = GridSurf(o_Albedo.rgb, vars.v_TexCoord0.xy);\r\n\r\n");
  EXPECT_NE(fragment.find("uniform float _Thickness;"), std::string::npos);
  ASSERT_NE(call, std::string::npos);
  EXPECT_LT(output, call);
  const auto& vcode = grid->DefaultMaterial()->VertexShaderSource().Code;
  EXPECT_EQ(std::string(vcode.begin(), vcode.end()).find("_Thickness"), std::string::npos);

  // After one sampler the three variables take the indices 1, 2 and 3.
  grid->SetUseTexture0(true);
  const auto& variables = grid->DefaultMaterial()->FragmentShaderSource().Variables;
  ASSERT_EQ(variables.size(), 4u);
  EXPECT_EQ(variables[0].Name, "Texture0");
  EXPECT_EQ(variables[1].Name, "Thickness");
  EXPECT_EQ(variables[1].Index, 1);
  EXPECT_EQ(variables[3].Name, "GridColor");
  EXPECT_EQ(variables[3].Index, 3);
  grid->SetUseTexture0(false);
  grid->SetUseTexturing(false);

  // Drawn without lights the lit surface is black; the grid mixes its colour in by the texture
  // coordinate, and the lines (within the thickness of a cell's lower edges) keep the surface.
  TDrawTarget target(32, 32);
  grid->SetTiling(TPointF(4, 4));
  grid->SetThickness(0.25f);
  grid->SetGridColor(0xFFFF0000);
  Draw(target, *grid);
  const auto picture = target.Picture();
  // Pixel 30 is at u = 30.5 / 32: cell position 0.81 (inside), fract 0.95.
  EXPECT_GE(Red(picture->Pixel(30, 30)), 230);
  EXPECT_LE(Green(picture->Pixel(30, 30)), 2);
  // Pixel 24 is at u = 24.5 / 32: cell position 0.06, on a line.
  EXPECT_LE(Red(picture->Pixel(24, 30)), 2);
  // A changed uniform reaches the next draw without new text.
  grid->SetGridColor(0xFF00FF00);
  EXPECT_FALSE(grid->DefaultMaterial()->UpdateShaderProgram());
  Draw(target, *grid);
  EXPECT_GE(Green(target.Picture()->Pixel(30, 30)), 230);
}

// A face lying in the grid's plane shows, drawn before the grid or after it: the grid's depths are
// pushed back while it draws, and only then (its draw leaves no offset behind).
TEST_F(GLTest, TheGridGivesWayToAFaceInItsPlane)
{
  auto grid = Make<TQuelmarGridMaterialSource>();
  auto face = Make<TQuelmarDefaultMaterialSource>();
  face->SetUseLighting(false);
  face->SetDiffuse(0xFFFF0000);
  static const TQuad quad;
  TDrawTarget target(8, 8);
  target.Begin();
  target.Context().SetContextState(TContextState::csZTestOn);
  target.Context().SetContextState(TContextState::csZWriteOn);
  target.Context().DrawTriangles(quad.Vertices, quad.Indices, face->Material(), 1.0f);
  target.Context().DrawTriangles(quad.Vertices, quad.Indices, grid->Material(), 1.0f);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  target.End();
  const auto picture = target.Picture();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(picture->Pixel(x, y), 0xFFFF0000u) << x << "," << y;
}

// ------------------------------------------------------------------------------ factory

namespace {

struct TFactoryModel {
  TModelDef Model;
  TMaterialDef* Add(const std::string& AId, TMaterialDefKind AKind)
  {
    auto def = std::make_unique<TMaterialDef>(&Model, AId);
    def->Kind = AKind;
    return Model.AddMaterial(AId, std::move(def));
  }
};

} // namespace

TEST(MaterialFactory, EachKindGivesItsSourceClassWithTheDefinitionsSettings)
{
  TFactoryModel model;
  auto owner = Make<TComponent>();
  const struct {
    TMaterialDefKind Kind;
    const std::type_info& Class;
  } table[] = {
      {TMaterialDefKind::mkDefault, typeid(TQuelmarLambertMaterialSource)},
      {TMaterialDefKind::mkColor, typeid(TQuelmarLambertMaterialSource)},
      {TMaterialDefKind::mkLambert, typeid(TQuelmarLambertMaterialSource)},
      {TMaterialDefKind::mkPhong, typeid(TQuelmarPhongMaterialSource)},
      {TMaterialDefKind::mkBlinnPhong, typeid(TQuelmarBlinnMaterialSource)},
      {TMaterialDefKind::mkNormalMap, typeid(TQuelmarNormalMapMaterialSource)},
      {TMaterialDefKind::mkBumpMap, typeid(TQuelmarBumpMapMaterialSource)},
      {TMaterialDefKind::mkLayered, typeid(TQuelmarLayeredMaterialSource)},
      {TMaterialDefKind::mkVertexColor, typeid(TQuelmarVertexColorMaterialSource)},
      {TMaterialDefKind::mkCustom, typeid(TQuelmarDefaultMaterialSource)},
  };
  for (const auto& row : table) {
    TMaterialDef* def = model.Add("m" + std::to_string(int(row.Kind)), row.Kind);
    def->Emissive = TAlphaColorF(0.5f, 0.25f, 0, 1);
    def->Diffuse = TAlphaColorF(0.2f, 0.4f, 0.6f, 1);
    def->SpecPow = 0.123f;
    TMaterialSource* source = TQuelmarMaterial::CreateMaterial(owner.get(), def);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(typeid(*source), row.Class) << int(row.Kind);
    EXPECT_EQ(source->TagObject, def);
    EXPECT_EQ(source->Owner(), owner.get());
    if (auto* d = dynamic_cast<TQuelmarDefaultMaterialSource*>(source)) {
      EXPECT_FLOAT_EQ(d->Shininess(), 13.0f) << int(row.Kind);
      EXPECT_FLOAT_EQ(d->DiffuseF().B, 0.6f) << int(row.Kind);
      // Without a diffuse texture nothing is textured (bump maps included).
      if (row.Kind != TMaterialDefKind::mkNormalMap && row.Kind != TMaterialDefKind::mkCustom) {
        EXPECT_FALSE(d->UseTexturing()) << int(row.Kind);
      }
      EXPECT_EQ(d->UseTexture0(), row.Kind == TMaterialDefKind::mkCustom) << int(row.Kind);
      const bool keepsEmissive = row.Kind == TMaterialDefKind::mkNormalMap;
      EXPECT_FLOAT_EQ(d->EmissiveF().R, keepsEmissive ? 0.0f : 0.5f) << int(row.Kind);
    }
  }
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(owner.get(), nullptr), nullptr);
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(nullptr, model.Add("free", TMaterialDefKind::mkColor)), nullptr);

  for (const auto& [power, shininess] : {std::pair{0.5f, 50.0f}, {0.123f, 13.0f}, {1.0f, 1.0f}, {10.2f, 11.0f}})
    EXPECT_FLOAT_EQ(TQuelmarMaterial::ShininessOf(power), shininess) << power;
}

TEST(MaterialFactory, SourcesAreReusedWithinTheirSearchRoot)
{
  TFactoryModel model;
  TMaterialDef* def = model.Add("stone", TMaterialDefKind::mkPhong);
  TMaterialRefDef ref;
  ref.Reference = def;
  auto owner = Make<TComponent>();
  TComponent* mesh = TComponent::Create<TComponent>(owner.get());
  TMaterialSource* first = TQuelmarMaterial::CreateMaterial(mesh, &model.Model, &ref);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(mesh, &model.Model, &ref), first);
  // Found below the owner as well (depth first).
  EXPECT_EQ(TQuelmarMaterial::FindMaterial(owner.get(), def), first);
  // Another root gets a source of its own.
  auto other = Make<TComponent>();
  TMaterialSource* second = TQuelmarMaterial::CreateMaterial(other.get(), &model.Model, &ref);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);

  // An unresolved reference is looked up by id; an unknown id gives nothing.
  TMaterialRefDef byId;
  byId.Id = "stone";
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(other.get(), &model.Model, &byId)->TagObject, def);
  TMaterialRefDef missing;
  missing.Id = "nothing";
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(other.get(), &model.Model, &missing), nullptr);
  EXPECT_EQ(TQuelmarMaterial::CreateMaterial(other.get(), nullptr, &ref), nullptr);

  // A layered definition makes its layers' sources, owned by the same owner.
  TMaterialDef* layered = model.Add("layers", TMaterialDefKind::mkLayered);
  for (int i = 0; i < 2; ++i) {
    auto layer = std::make_unique<TMaterialDef>(&model.Model, "layer" + std::to_string(i));
    layer->Kind = TMaterialDefKind::mkColor;
    layered->AddLayeredMaterial(std::move(layer));
  }
  auto* source = dynamic_cast<TQuelmarLayeredMaterialSource*>(TQuelmarMaterial::CreateMaterial(other.get(), layered));
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->Materials()->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TMaterialSource* layer = source->Materials()->Items(i)->Material();
    EXPECT_NE(dynamic_cast<TQuelmarLambertMaterialSource*>(layer), nullptr);
    EXPECT_EQ(layer->Owner(), other.get());
    EXPECT_EQ(source->Materials()->Items(i)->GetDisplayName(), "");
  }
}

TEST(MaterialFactory, ADefinitionAskingForVertexColoursShowsThemOnlyOnVerticesThatHaveThem)
{
  TFactoryModel model;
  auto owner = Make<TComponent>();
  // Every kind of the default family samples the colours on top of its own settings; the
  // vertex-colour kind always does, a layered one leaves it to its layers.
  for (const TMaterialDefKind kind :
       {TMaterialDefKind::mkDefault, TMaterialDefKind::mkColor, TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong,
        TMaterialDefKind::mkBlinnPhong, TMaterialDefKind::mkNormalMap, TMaterialDefKind::mkBumpMap,
        TMaterialDefKind::mkCustom}) {
    SCOPED_TRACE(int(kind));
    TMaterialDef* asking = model.Add("asking" + std::to_string(int(kind)), kind);
    asking->UseVertexColor = true;
    TMaterialDef* plain = model.Add("plain" + std::to_string(int(kind)), kind);
    const auto sampled = [&](TMaterialDef* ADef, bool AColours) {
      auto* source = dynamic_cast<TQuelmarDefaultMaterialSource*>(TQuelmarMaterial::CreateMaterial(owner.get(), ADef, AColours));
      return source != nullptr && source->UseVertexColor();
    };
    EXPECT_TRUE(sampled(asking, true));
    EXPECT_FALSE(sampled(asking, false));
    EXPECT_FALSE(sampled(plain, true));
  }
  TMaterialDef* vertexColour = model.Add("vc", TMaterialDefKind::mkVertexColor);
  EXPECT_TRUE(TQuelmarMaterial::ShowsVertexColours(*vertexColour, false));
  TMaterialDef* layered = model.Add("layered", TMaterialDefKind::mkLayered);
  layered->UseVertexColor = true;
  EXPECT_FALSE(TQuelmarMaterial::ShowsVertexColours(*layered, true));

  // Two meshes of one model sharing the definition, one with colours and one without, get a
  // source each; a third mesh finds the one made for vertices like its own.
  TMaterialDef* shared = model.Add("shared", TMaterialDefKind::mkPhong);
  shared->UseVertexColor = true;
  TMaterialRefDef ref;
  ref.Reference = shared;
  auto root = Make<TComponent>();
  TComponent* coloured = TComponent::Create<TComponent>(root.get());
  TComponent* grey = TComponent::Create<TComponent>(root.get());
  TMaterialSource* withColours = TQuelmarMaterial::CreateMaterial(coloured, &model.Model, &ref, true);
  TMaterialSource* without = TQuelmarMaterial::CreateMaterial(grey, &model.Model, &ref, false);
  ASSERT_NE(withColours, nullptr);
  ASSERT_NE(without, nullptr);
  EXPECT_NE(withColours, without);
  EXPECT_EQ(TQuelmarMaterial::FindMaterial(root.get(), shared, true), withColours);
  EXPECT_EQ(TQuelmarMaterial::FindMaterial(root.get(), shared, false), without);
}
