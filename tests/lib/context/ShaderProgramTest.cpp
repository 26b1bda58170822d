// Shaders and programs on the shared context: compile errors reported with their source line,
// link errors raised, variables resolved at link time, the program cache, shader variables and
// uniform blocks.
#include <array>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "platform/Log.h"

namespace {

using gltest::GLTest;
using gltest::TDrawTarget;
using K = TContextShaderVariableKind;

// The variables are listed under platform names such as "MVPMatrix", while the GLSL text declares
// "_MVPMatrix". The two are matched by name when the program is linked, so a test has to keep both
// spellings in step.
TContextShader* Register(const std::string& AName, TContextShaderKind AKind, const std::string& AText,
                         std::vector<TContextShaderVariable> AVariables = {})
{
  const TContextShaderSource source(TContextShaderArch::GLSL, AText, std::move(AVariables));
  return TShaderManager::RegisterShaderFromData(AName, AKind, "", {&source, 1});
}

// This pair links without any uniform or declared variable, so a test that uses it sees program
// handling alone. The position attribute is the single input.
const std::string PlainVertex = "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n";
const std::string PlainPixel = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n";

TEST(ShaderNames, PlatformNamesBecomeUniformNames)
{
  EXPECT_EQ(ShaderUniformName("MVPMatrix"), "_MVPMatrix");
  // Each part between dots gets its own underscore and an array index stays attached to its part:
  // "Material", "Texture[1]" and "Tiling" give three underscores, none of them inside the
  // brackets.
  EXPECT_EQ(ShaderUniformName("Material.Texture[1].Tiling"), "_Material._Texture[1]._Tiling");
  EXPECT_EQ(ShaderUniformName("Lights[0].Position"), "_Lights[0]._Position");
}

TEST_F(GLTest, ACompileErrorIsLoggedWithItsSourceLineAndTheLinkRaises)
{
  TDrawTarget target(2, 2);
  const std::string broken = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(undeclared); }\n";
  TContextShader* vs = Register("Broken.fvs", TContextShaderKind::VertexShader, PlainVertex);
  TContextShader* ps = Register("Broken.fps", TContextShaderKind::PixelShader, broken);
  std::vector<std::string> reported;
  // The callback receives errors of several kinds. Filtering on the compile kind keeps the later
  // failure of the link from disturbing the count of one report.
  ContextErrorCallback = [&](const void*, int32_t AKind, const std::string& ALine) {
    if (AKind == ContextErrorKindShaderCompile)
      reported.push_back(ALine);
  };
  TLogCapture log;
  // Outside design mode the compile error is reported only; linking the pair raises.
  const std::string message = qvtest::MessageOf<EContext3DException>([&] { target.Context().SetShaders(vs, ps); });
  // The callback refers to the local vector, so it is removed before that vector goes away. It
  // also keeps the second attempt in design mode from adding a report.
  ContextErrorCallback = nullptr;
  // Calling rfind with position 0 and comparing with 0 is a starts-with test. What follows the
  // prefix comes from the driver and is therefore left out of the comparison.
  EXPECT_EQ(message.rfind("cannot create shader program: TShaderProgram - ", 0), 0u) << message;
  ASSERT_EQ(reported.size(), 1u);
  const std::string& line = reported[0];
  EXPECT_EQ(line.rfind("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TContextOpenGLWindows':\r\n", 0),
            0u)
      << line;
  // Mesa names the line as "0:3(<column>): error: ..."; the source line follows it.
  EXPECT_NE(line.find("0:3("), std::string::npos) << line;
  EXPECT_NE(line.find("\r\n\tvoid main() { o_Color = vec4(undeclared); }\r\n"), std::string::npos) << line;
  // The failed link left no entry behind, so setting the same pair again goes through compiling
  // and linking once more. The design mode half of the test depends on that.
  EXPECT_EQ(TCustomContextOpenGL::GetProgram(vs, ps), nullptr) << "nothing is cached";

  // In design mode the compile error raises at once, with the same text.
  ps->Finalize();
  // The mode is global. MessageOf hands back the text of the expected exception instead of letting
  // it through, so the line that switches the mode off again is reached.
  DesignTimeMode = true;
  const std::string raised = qvtest::MessageOf<EContext3DException>([&] { target.Context().SetShaders(vs, ps); });
  DesignTimeMode = false;
  // The reported line is the exception text with a prefix in front. The exception itself does not
  // carry that prefix.
  EXPECT_EQ("[Shader Compile Exception]: " + raised, line);
}

TEST_F(GLTest, LinkingResolvesLocationsTextureUnitsAndArraySizes)
{
  TDrawTarget target(2, 2);
  // Both variables are registered with size 1, though the matrix is an array of four vec4. All
  // four elements are read, so the linker keeps the array whole and reports 4. _Unused is declared
  // but not read, which lets the linker drop it.
  TContextShader* vs = Register(
      "Resolve.fvs", TContextShaderKind::VertexShader,
      "#version 430\nuniform vec4 _MVPMatrix[4];\nuniform float _Unused;\nin vec3 a_Position;\nvoid main() { vec4 p = "
      "vec4(a_Position, 1.0); gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), "
      "dot(_MVPMatrix[3], p)); }\n",
      {{"MVPMatrix", K::Matrix, 0, 1}, {"Unused", K::Float, 0, 1}});
  // Every sampler and every array element contributes to the colour, so all of them stay active.
  // The textures are registered with index 0, and their real location and unit come from the link.
  TContextShader* ps = Register(
      "Resolve.fps", TContextShaderKind::PixelShader,
      "#version 430\nuniform sampler2D _Albedo;\nuniform sampler2D _Normals;\nuniform int _Ints[3];\nout vec4 "
      "o_Color;\nvoid main() { o_Color = texture(_Albedo, vec2(0.5)) + texture(_Normals, vec2(0.5)) + "
      "vec4(_Ints[0] + _Ints[1] + _Ints[2]); }\n",
      {{"Albedo", K::Texture, 0, 0}, {"Normals", K::Texture, 0, 0}, {"Ints", K::IntegerArray, 0, 3}});
  target.Context().SetShaders(vs, ps);
  TShaderProgram* program = TCustomContextOpenGL::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(program->Available());
  EXPECT_EQ(program->VS(), vs->Handle());
  EXPECT_EQ(program->PS(), ps->Handle());
  // Two variables from the vertex shader and three from the pixel shader. The inactive one is
  // counted too: it stays in the list with location -1.
  EXPECT_EQ(program->VariableCount(), 5u);

  const TContextShaderVariable* matrix = program->FindVariable("MVPMatrix");
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->Size, 4) << "the array size GL reports for _MVPMatrix[0]";
  EXPECT_GE(matrix->Index, 0);
  EXPECT_EQ(matrix->ShaderKind, TContextShaderKind::VertexShader);
  EXPECT_EQ(program->FindVariable("Unused")->Index, -1) << "not active in the linked program";
  // Units are handed out to the textures in their order of registration, starting at 1: Albedo
  // gets 1 and Normals gets 2.
  EXPECT_EQ(program->FindVariable("Albedo")->TextureUnit, 1);
  EXPECT_EQ(program->FindVariable("Normals")->TextureUnit, 2);
  EXPECT_EQ(program->FindVariable("Normals")->ShaderKind, TContextShaderKind::PixelShader);
  EXPECT_EQ(program->FindVariable("Missing"), nullptr);

  // Variables go to the program in use: a missing one sets nothing and raises nothing; an int
  // array takes all three values; a texture is bound to its unit.
  target.Context().SetShaderVariable("Missing", TVector3D(1, 2, 3, 4));
  // Unlike "Missing", this name is found, but its location is -1. Both cases have to pass without
  // an error.
  target.Context().SetShaderVariable("Unused", TVector3D(1, 2, 3, 4));
  const int32_t ints[3] = {7, -8, 9};
  target.GL().SetShaderVariableInt("Ints", ints);
  GLint read[3] = {};
  // Element i is read at the location of the array plus i, so this relies on the elements having
  // consecutive locations.
  for (GLint i = 0; i < 3; ++i)
    glGetUniformiv(program->Prog(), program->FindVariable("Ints")->Index + i, &read[i]);
  EXPECT_EQ(read[0], 7);
  EXPECT_EQ(read[1], -8);
  EXPECT_EQ(read[2], 9);
  TQuelmarTexture texture;
  texture.SetPixelFormat(TPixelFormat::BGRA);
  texture.SetSize(2, 2);
  texture.Initialize();
  // Setting a texture by name has three effects, checked in turn: the texture learns its unit, the
  // sampler uniform receives the unit number 2, and the GL object is bound to that unit.
  target.Context().SetShaderVariable("Normals", &texture);
  EXPECT_EQ(texture.TextureUnit(), 2);
  GLint unit = -1;
  glGetUniformiv(program->Prog(), program->FindVariable("Normals")->Index, &unit);
  EXPECT_EQ(unit, 2);
  // GL keeps a 2D binding for each unit, so unit 2 must be active when the binding is queried.
  // Afterwards it is unbound and unit 0 made active, because later tests share this context.
  glActiveTexture(GL_TEXTURE2);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(GLuint(bound), GLuint(texture.Handle()));

  // A matrix arrives as its four columns (the transposed platform matrix).
  TMatrix3D m = TMatrix3D::Identity();
  m.m41 = 5.0f; // translation
  target.Context().SetShaderVariable("MVPMatrix", m);
  GLfloat column0[4] = {};
  // Querying the array's location returns its first element, hence four floats. That element is
  // (m11, m21, m31, m41) = (1, 0, 0, 5), and its dot product with (x, y, z, 1) is x + 5, the
  // translated x.
  glGetUniformfv(program->Prog(), matrix->Index, column0);
  EXPECT_EQ(column0[3], 5.0f);
  TShaderProgram::ActivateDefault();
}

TEST_F(GLTest, TheCacheHoldsOneProgramPerShaderPairUntilItIsRemoved)
{
  TDrawTarget target(2, 2);
  TContextShader* vs = Register("Cache.fvs", TContextShaderKind::VertexShader, PlainVertex);
  TContextShader* ps = Register("Cache.fps", TContextShaderKind::PixelShader, PlainPixel);
  // The cache belongs to the class and not to this target, so programs of other tests may be in
  // it. Counts are compared with this starting value.
  const int32_t programs = TCustomContextOpenGL::ProgramCount();
  target.Context().SetShaders(vs, ps);
  TShaderProgram* first = TCustomContextOpenGL::GetCurrentProgram();
  target.Context().SetShaders(vs, ps);
  EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), first);
  EXPECT_EQ(TCustomContextOpenGL::GetProgram(vs, ps), first);
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 1);

  // A shader without a GPU object (no source for this architecture) changes nothing.
  const TContextShaderSource none(TContextShaderArch::DX11, std::vector<uint8_t>{0});
  TContextShader* foreign = TShaderManager::RegisterShaderFromData("Cache.dx", TContextShaderKind::PixelShader, "",
                                                                   {&none, 1});
  target.Context().SetShaders(vs, foreign);
  // The pair with the foreign shader is given up as a whole: no program is cached for it, and the
  // earlier pair stays current even though the vertex shader is usable.
  EXPECT_EQ(foreign->Handle(), 0u);
  EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), first);
  EXPECT_EQ(TCustomContextOpenGL::GetProgram(vs, foreign), nullptr);

  // Removing the current program clears the current program; setting the pair links anew.
  const uint32_t name = first->Prog();
  TCustomContextOpenGL::RemoveProgram(vs, ps);
  EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
  EXPECT_EQ(TCustomContextOpenGL::GetProgram(vs, ps), nullptr);
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs);
  // GL merely marks a program for deletion while it is in use, and glIsProgram would still answer
  // true. A false answer therefore shows that it was taken out of use as well.
  EXPECT_EQ(glIsProgram(name), GL_FALSE) << "freed and no longer in use";
  target.Context().SetShaderVariable("Anything", TVector3D(1, 1, 1, 1)); // no program: nothing happens
  target.Context().SetShaders(vs, ps);
  // A comparison with the old pointer would prove nothing here, because the new program may be
  // allocated at the same address.
  EXPECT_NE(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
  EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), programs + 1);
  TCustomContextOpenGL::RemoveProgram(nullptr);
  TShaderProgram::ActivateDefault();
}

const std::string TwoBlocksVertex = R"(#version 430
layout(std140) uniform First { vec4 _A; };
layout(std140) uniform Second { vec4 _B; };
in vec3 a_Position;
out vec4 v_Color;
void main() { v_Color = _A + _B; gl_Position = vec4(a_Position, 1.0); }
)";
// The three vertices produce the same colour, so interpolation leaves it unchanged and any pixel
// of the triangle can be checked.
const std::string ColorPixel = "#version 430\nin vec4 v_Color;\nout vec4 o_Color;\nvoid main() { o_Color = v_Color; }\n";

TEST_F(GLTest, UniformBlocksBindByRegistrationOrderAndEntriesStayPut)
{
  TDrawTarget target(2, 2);
  TContextShader* vs = Register("Blocks.fvs", TContextShaderKind::VertexShader, TwoBlocksVertex);
  TContextShader* ps = Register("Blocks.fps", TContextShaderKind::PixelShader, ColorPixel);
  target.Context().SetShaders(vs, ps);
  TShaderProgram* program = TCustomContextOpenGL::GetCurrentProgram();
  ASSERT_NE(program, nullptr);

  // The sum of the first two is (1, 1, 0, 1), opaque yellow. The third array has values that would
  // spoil the picture if they were uploaded in place of either. Entries keep a pointer to the
  // data, so these arrays must outlive every push.
  const std::array<float, 4> a = {1, 0, 0, 0}, b = {0, 1, 0, 1}, other = {9, 9, 9, 9};
  TUniformBufferStruct* first = program->RegisterUniformBuffer("First", a.data(), 16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(program->RegisterUniformBuffer("First", other.data(), 64), first) << "the entry of the name, unchanged";
  EXPECT_EQ(first->Size, 16);
  TUniformBufferStruct* second = program->RegisterUniformBuffer("Second", b.data(), 16);
  EXPECT_EQ(first->Binding, 0);
  EXPECT_EQ(second->Binding, 1);
  // More registrations than the list first had room for: the earlier entries stay where they were.
  std::vector<TUniformBufferStruct*> more;
  for (int i = 0; i < 10; ++i)
    more.push_back(program->RegisterUniformBuffer("Extra" + std::to_string(i), other.data(), 16));
  EXPECT_EQ(program->GetUniformBufferByName("First"), first);
  EXPECT_EQ(first->Name, "First");
  EXPECT_EQ(first->Data, a.data());
  // First and Second hold 0 and 1, so Extra0 is at 2 and Extra9 at 2 + 9 = 11. The next lookup
  // shows that names are case-sensitive.
  EXPECT_EQ(program->IndexOfUniformBuffer("Extra9"), 11);
  EXPECT_EQ(program->IndexOfUniformBuffer("extra9"), -1);
  // The program has no blocks of these names. Registering them is accepted, but a push would
  // raise, so they have to go before the push below.
  for (int i = 0; i < 10; ++i)
    program->UnregisterUniformBufferByName("Extra" + std::to_string(i));
  EXPECT_EQ(program->UniformBufferCount(), 2);

  // Pushing links every block to its list index and uploads it: the picture is their sum.
  program->PushUniformBuffers();
  GLint binding = -1;
  glGetActiveUniformBlockiv(program->Prog(), glGetUniformBlockIndex(program->Prog(), "Second"),
                            GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 1);
  // The corners (-1,-1), (3,-1) and (-1,3) make one triangle that contains the whole clip square,
  // so every pixel of the target is covered.
  const gltest::TTestMesh cover({TVertexFormat::Vertex}, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});
  target.Begin();
  target.Context().SetShaders(vs, ps);
  program->PushUniformBuffers();
  target.GL().DirectDrawPrimitives(TPrimitivesKind::Triangles, cover.Vertices.Buffer(), cover.Indices.Buffer(),
                                   VertexDeclarationOf(cover.Vertices), cover.Vertices.VertexSize(), 3, 4, 3);
  target.End();
  EXPECT_EQ(target.Picture()->Pixel(0, 0), 0xFFFFFF00u);

  // The first block unregistered: the second is pushed at binding point 0.
  const uint32_t secondBuffer = second->Buffer->Handle();
  // Second moves from list index 1 to 0 while its entry keeps its address. The block in the
  // program still points at 1 until the next push links it anew.
  program->UnregisterUniformBufferByIdx(0);
  EXPECT_EQ(program->GetUniformBufferByName("Second"), second);
  program->PushUniformBuffers();
  glGetActiveUniformBlockiv(program->Prog(), glGetUniformBlockIndex(program->Prog(), "Second"),
                            GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 0);
  GLint boundBuffer = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &boundBuffer);
  EXPECT_EQ(GLuint(boundBuffer), secondBuffer);
  // One entry is left, so index 5 is out of range. Such a call does nothing and raises nothing.
  program->UnregisterUniformBufferByIdx(5);
  program->ClearUniformBuffers();
  EXPECT_EQ(program->UniformBufferCount(), 0);
  EXPECT_EQ(program->GetUniformBufferByName("Second"), nullptr);

  // A block the program does not have cannot be linked.
  program->RegisterUniformBuffer("Absent", a.data(), 16);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { program->PushUniformBuffers(); }),
            "TBufferObject.LinkWithShaderProgram failed: invalid uniform index block index");
  program->ClearUniformBuffers();
  // Larger than GL allows: refused before anything is registered.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] {
              program->RegisterUniformBuffer("Huge", a.data(), int64_t(TCustomContextOpenGL::MaxUniformBlockSize()) + 1);
            }),
            "failed to register uniform buffer - maximum uniform block size exceeded");
  EXPECT_EQ(program->UniformBufferCount(), 0);
  TShaderProgram::ActivateDefault();
}

} // namespace
