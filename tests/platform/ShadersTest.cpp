// The platform's shader registry and material sources, without a GPU: registration by name, the
// sources of each architecture, and the material a source makes and reports changes of.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Materials.h"
#include "platform/Shaders.h"

namespace {

using K = TContextShaderVariableKind;

// The text becomes the source's code bytes. The variable list is taken by value so that it can be
// moved on into the source.
TContextShaderSource Glsl(std::string_view AText, std::vector<TContextShaderVariable> AVariables = {})
{
  return TContextShaderSource(TContextShaderArch::GLSL, AText, std::move(AVariables));
}

// The shader registry is static and outlives each test, so TearDown empties it. The ShaderCount()
// of 1 expected below holds only if no earlier test left a name behind.
class ShaderManagerTest : public ::testing::Test {
protected:
  void TearDown() override { TShaderManager::UnregisterShaders(); }
};

TEST_F(ShaderManagerTest, ANameRegisteredAgainKeepsItsObjectAndTakesNewSources)
{
  const TContextShaderSource first = Glsl("void main(){}", {{"MVPMatrix", K::Matrix, 0, 4}});
  // The braces pass a view of one source. The returned pointer is compared and used until
  // UnregisterShaders() runs below, and not after.
  TContextShader* shader =
      TShaderManager::RegisterShaderFromData("Test.fvs", TContextShaderKind::VertexShader, "", {&first, 1});
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->Name(), "Test.fvs");
  EXPECT_EQ(TShaderManager::GetShader("Test.fvs"), shader);
  // Names are matched with their case, so "test.fvs" is not found.
  EXPECT_EQ(TShaderManager::GetShader("test.fvs"), nullptr);

  // The same kind and sources: the same object, its GPU name kept.
  shader->SetHandle(7);
  // The handle 7 set just before works as a marker: a registration that replaced or reset the
  // shader would lose it.
  EXPECT_EQ(TShaderManager::RegisterShaderFromData("Test.fvs", TContextShaderKind::VertexShader, "", {&first, 1}),
            shader);
  EXPECT_EQ(shader->Handle(), 7u);

  // New code under the name: the same object with the new code, its old GPU object gone.
  const TContextShaderSource second = Glsl("void main(){ }", {{"MVPMatrix", K::Matrix, 0, 4}});
  // The new code differs from the first by one space, which is enough to count as other code. The
  // handle falls from 7 to 0 while the pointer stays the same.
  EXPECT_EQ(TShaderManager::RegisterShaderFromData("Test.fvs", TContextShaderKind::VertexShader, "x", {&second, 1}),
            shader);
  EXPECT_EQ(shader->Handle(), 0u);
  EXPECT_EQ(shader->GetSourceByArch(TContextShaderArch::GLSL).Code, second.Code);
  EXPECT_EQ(shader->OriginalSource(), "x");
  EXPECT_EQ(TShaderManager::ShaderCount(), 1);

  // Changed variables count as other sources too.
  const TContextShaderSource third = Glsl("void main(){ }", {{"MVPMatrix", K::Matrix, 0, 3}});
  // A non-zero handle is set again, since it is 0 by now and a second reset could not be seen
  // otherwise. Between the second and third source just the last number of the variable changes,
  // from 4 to 3.
  shader->SetHandle(9);
  TShaderManager::RegisterShaderFromData("Test.fvs", TContextShaderKind::VertexShader, "x", {&third, 1});
  EXPECT_EQ(shader->Handle(), 0u);

  TShaderManager::UnregisterShaders();
  EXPECT_EQ(TShaderManager::ShaderCount(), 0);
  EXPECT_EQ(TShaderManager::GetShader("Test.fvs"), nullptr);
}

TEST_F(ShaderManagerTest, SourcesAreFoundByArchitectureAndTakeMoreVariables)
{
  TContextShaderSource glsl = Glsl("code", {{"A", K::Float, 0, 1}});
  const TContextShaderVariable more[] = {{"B", K::Texture, 0, 0}, {"C", K::IntegerArray, 0, 3}};
  // The new variables go after those already there: A stays at index 0, and B and C follow at 1
  // and 2.
  glsl.AddVariables(more);
  ASSERT_EQ(glsl.Variables.size(), 3u);
  EXPECT_EQ(glsl.Variables[2].Name, "C");
  // The numeric values of the kinds are pinned as well as their names, so reordering the
  // enumeration fails here.
  EXPECT_EQ(static_cast<int>(glsl.Variables[2].Kind), 7);
  EXPECT_EQ(static_cast<int>(glsl.Variables[0].Kind), 0);
  EXPECT_EQ(glsl.Code, (std::vector<uint8_t>{'c', 'o', 'd', 'e'}));

  const TContextShaderSource dx(TContextShaderArch::DX11, std::vector<uint8_t>{1, 2, 3});
  const TContextShaderSource sources[] = {dx, glsl};
  TContextShader* shader =
      TShaderManager::RegisterShaderFromData("Arch.fps", TContextShaderKind::PixelShader, "", sources);
  // Each architecture keeps its own entry: three variables under GLSL, three code bytes under
  // DX11. Asking for one that was not registered gives an undefined source and no error, so
  // callers have to check IsDefined().
  EXPECT_EQ(shader->GetSourceByArch(TContextShaderArch::GLSL).Variables.size(), 3u);
  EXPECT_EQ(shader->GetSourceByArch(TContextShaderArch::DX11).Code.size(), 3u);
  EXPECT_FALSE(shader->GetSourceByArch(TContextShaderArch::Metal).IsDefined());
}

TEST_F(ShaderManagerTest, AMaterialSourceMakesItsMaterialOnceAndReportsChanges)
{
  TColorMaterialSource source(nullptr, 0xFF102030);
  EXPECT_FALSE(source.HasMaterial());
  EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);
  // The material is made on this first request. Material() then returns the same object, so the
  // pointer can be held while the source's colour changes.
  TMaterial* material = TMaterialSource::ValidMaterial(&source);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(source.Material(), material);
  auto* color = dynamic_cast<TColorMaterial*>(material);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->Color(), 0xFF102030u);
  // Made and initialised: its shaders are registered, and it names its matrix variable.
  EXPECT_NE(color->VertexShader(), nullptr);
  EXPECT_EQ(TShaderManager::GetShader("ColorMaterial.fps"), color->PixelShader());
  EXPECT_EQ(material->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection), "MVPMatrix");
  EXPECT_EQ(material->GetMaterialProperty(TMaterial::TProperty::ModelView), "");

  int heard = 0;
  int key = 0;
  // The address of key identifies the listener, and the same address must be given to remove it.
  // The callback holds heard by reference.
  source.AddChangeListener(&key, [&](TMaterialSource& changed) {
    EXPECT_EQ(&changed, &source);
    ++heard;
  });
  source.SetColor(0xFF00FF00);
  // The change reaches the existing material at once, without making a new one.
  EXPECT_EQ(color->Color(), 0xFF00FF00u);
  EXPECT_TRUE(material->Modified());
  source.SetColor(0xFF00FF00); // no change, no notice
  source.RemoveChangeListener(&key);
  source.SetColor(0xFF0000FF);
  // Three calls to SetColor give one notice: the first changes the colour, the second repeats it,
  // and the third comes after the listener was removed.
  EXPECT_EQ(heard, 1);
}

} // namespace
