// Drawing on the shared context: pictures of triangles and quads checked pixel by pixel, instances,
// every vertex attribute reaching its shader location, mesh buffers (static, compressed, shared),
// render-pass materials, layers, and the GL state a failed draw leaves.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "platform/Threading.h"
#include "platform/ZLib.h"

namespace {

using gltest::GLTest;
using gltest::TDrawTarget;
using gltest::TTestMaterial;
using gltest::TTestMesh;
using K = TContextShaderVariableKind;
using VF = TVertexFormat;

// Opaque black in ARGB order. ExpectPicture takes it as the background, so it must match what
// Begin() clears to when called without a colour.
constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor Red = 0xFFFF0000;

const TVertexFormats PositionOnly{VF::Vertex};

void DrawMesh(TContext3D& AContext, const TTestMesh& AMesh, TMaterial* AMaterial)
{
  AContext.DrawTriangles(AMesh.Vertices, AMesh.Indices, AMaterial, 1.0f);
}

// Every pixel: inside the triangles it is AColor, outside the background; on an edge (within the
// rasteriser's precision) either.
void ExpectPicture(const TBitmap& APicture, const std::vector<std::array<TPointF, 3>>& ATriangles, TAlphaColor AColor)
{
  using gltest::TCoverage;
  // Counts mismatches so that at most five are printed. A wholly wrong picture still fails,
  // without a message for each pixel.
  int wrong = 0;
  for (int y = 0; y < APicture.Height(); ++y)
    for (int x = 0; x < APicture.Width(); ++x) {
      // The results are merged over the triangles, and inside wins over edge. A pixel inside one
      // triangle and on the edge of its neighbour is checked; a pixel that is on an edge and
      // inside none, such as one on a quad's diagonal, is skipped.
      bool inside = false, edge = false;
      for (const auto& t : ATriangles) {
        const TCoverage c = gltest::PixelInTriangle(x, y, APicture.Width(), APicture.Height(), t[0], t[1], t[2]);
        inside = inside || c == TCoverage::Inside;
        edge = edge || c == TCoverage::Edge;
      }
      if (edge && !inside)
        continue;
      const TAlphaColor expected = inside ? AColor : Black;
      if (APicture.Pixel(x, y) != expected && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << APicture.Pixel(x, y) << ", expected "
                      << expected;
    }
}

TEST_F(GLTest, AColouredTriangleAndAnIndexedQuadFillExactlyTheirPixels)
{
  TDrawTarget target(16, 16);
  TColorMaterialSource red(nullptr, Red);
  const TPointF a{-0.7f, -0.6f}, b{0.65f, -0.55f}, c{0.1f, 0.75f};
  const TTestMesh triangle(PositionOnly, {a, b, c}, {0, 1, 2});
  // Buffers another piece of code left bound do not turn the client pointers into offsets.
  TBufferObject stray(GL_STATIC_DRAW, GL_ARRAY_BUFFER);
  // With a buffer bound to GL_ARRAY_BUFFER, GL reads an attribute pointer as an offset into it.
  // The draw must therefore unbind both targets before it passes client memory, or it would miss
  // the real vertices and indices.
  const uint8_t junk[64] = {};
  glBindBuffer(GL_ARRAY_BUFFER, stray.Handle());
  glBufferData(GL_ARRAY_BUFFER, sizeof junk, junk, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stray.Handle());
  target.Begin();
  DrawMesh(target.Context(), triangle, red.Material());
  target.End();
  ExpectPicture(*target.Picture(), {{a, b, c}}, Red);
  EXPECT_EQ(target.Picture()->Pixel(8, 8), Red) << "the centre";

  // A quad from four vertices and six indices, with 16-bit and with 32-bit indices.
  for (TIndexFormat format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
    TColorMaterialSource green(nullptr, 0xFF00FF00);
    // On 16 pixels a coordinate x falls at (x + 1) * 8, so -0.5 to 0.75 covers columns 4 to 13.
    // Rows count from the top, at (1 - y) * 8, so 0.5 down to -0.25 covers rows 4 to 9. The
    // single-pixel checks below use these limits.
    const TPointF p0{-0.5f, -0.25f}, p1{0.75f, -0.25f}, p2{-0.5f, 0.5f}, p3{0.75f, 0.5f};
    // The two triangles share the edge from p1 to p2, so four vertices serve six indices. The same
    // picture must come from both index widths.
    const TTestMesh quad(PositionOnly, {p0, p1, p2, p3}, {0, 1, 2, 2, 1, 3}, format);
    target.Begin();
    DrawMesh(target.Context(), quad, green.Material());
    target.End();
    const std::unique_ptr<TBitmap> picture = target.Picture();
    ExpectPicture(*picture, {{p0, p1, p2}, {p2, p1, p3}}, 0xFF00FF00);
    // Edges: the first and last covered columns and rows, and just outside them.
    EXPECT_EQ(picture->Pixel(4, 6), 0xFF00FF00u);
    EXPECT_EQ(picture->Pixel(13, 9), 0xFF00FF00u);
    EXPECT_EQ(picture->Pixel(3, 6), Black);
    EXPECT_EQ(picture->Pixel(14, 9), Black);
    EXPECT_EQ(picture->Pixel(8, 3), Black);
    EXPECT_EQ(picture->Pixel(8, 10), Black);
  }
  // No program stays in use after a draw.
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
}

TEST_F(GLTest, OpacityScalesTheColourMaterialPremultiplied)
{
  TDrawTarget target(4, 4);
  TColorMaterialSource white(nullptr, 0xFFFFFFFF);
  // One triangle that covers the whole target: its long side runs along x + y = 2 and just touches
  // the corner (1, 1). This avoids the diagonal seam a quad would have. Later tests use the same
  // shape.
  const TTestMesh cover(PositionOnly, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});
  target.Begin();
  // The opacity scales alpha and the colour channels alike, so opaque white at 0 becomes
  // 0x00000000. That this value replaces the opaque background shows that the pixels were written
  // and not skipped.
  target.Context().DrawTriangles(cover.Vertices, cover.Indices, white.Material(), 0.0f);
  target.End();
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0x00000000u);
}

// A mat4 attribute takes four consecutive locations, one for each column, starting at the location
// of a_ModelMatrix.
const char* InstanceVertexShader = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";
const char* WhitePixelShader = R"(#version 430
out vec4 o_Color;
void main() { o_Color = vec4(1.0); }
)";

TEST_F(GLTest, InstancesDrawOneCopyPerModelMatrixInOneDraw)
{
  // A column is 2 / 20 = 0.1 wide and a row 0.5 high. The square of 0.08 by 0.8 therefore covers
  // the centre of one column, and the centres of rows 1 and 2 at 0.25 and -0.25. Row 1 is the one
  // read back.
  TDrawTarget target(20, 4);
  TTestMaterial material("Instances", InstanceVertexShader, WhitePixelShader);
  // A square of one pixel's width around the origin, moved by each instance's translation.
  const TTestMesh square(PositionOnly, {{-0.04f, -0.4f}, {0.04f, -0.4f}, {-0.04f, 0.4f}, {0.04f, 0.4f}},
                         {0, 1, 2, 2, 1, 3});
  std::vector<TMatrix3D> matrices;
  // The copies land at -0.85, -0.45, -0.05, 0.35 and 0.75, which are the centres of columns 1, 5,
  // 9, 13 and 17.
  for (int i = 0; i < 5; ++i)
    matrices.push_back(TMatrix3D::CreateTranslation(TPoint3D(-0.85f + 0.4f * i, 0.0f, 0.0f)));
  target.Begin();
  target.GL().SetInstances(5, matrices.data());
  EXPECT_EQ(target.GL().InstanceCount(), 5);
  DrawMesh(target.Context(), square, &material);
  // The instances served one draw only.
  EXPECT_EQ(target.GL().InstanceCount(), 0);
  GLint enabled = 1;
  // An instance array left enabled would feed stale matrices to the next draw. The variable starts
  // at 1, so a query that wrote nothing also fails.
  glGetVertexAttribiv(ModelMatrixLocation, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  target.End();

  const std::unique_ptr<TBitmap> picture = target.Picture();
  for (int x = 0; x < 20; ++x) {
    // Copy i covers the pixel column whose centre is at -0.85 + 0.4 i: column 1 + 4 i.
    const bool copy = x % 4 == 1;
    EXPECT_EQ(picture->Pixel(x, 1), copy ? 0xFFFFFFFFu : Black) << "column " << x;
  }
  // One application for five copies shows that they went out in one draw and not in a loop over
  // the instances.
  EXPECT_EQ(material.Applies, 1);
}

// One instance needs no instance buffer: its matrix reaches a_ModelMatrix as the attribute's
// constant value, and the draw uploads nothing.
TEST_F(GLTest, OneInstanceDrawsWithoutAnInstanceBuffer)
{
  TDrawTarget target(20, 4);
  TTestMaterial material("OneInstance", InstanceVertexShader, WhitePixelShader);
  const TTestMesh square(PositionOnly, {{-0.04f, -0.4f}, {0.04f, -0.4f}, {-0.04f, 0.4f}, {0.04f, 0.4f}},
                         {0, 1, 2, 2, 1, 3});
  const TMatrix3D moved = TMatrix3D::CreateTranslation(TPoint3D(0.35f, 0.0f, 0.0f));
  target.Begin();
  // The counters run on across draws, so the test compares against values taken here, after
  // Begin() and just before the draw.
  const uint64_t uploads = TCustomContextOpenGL::Counters().BufferUploads;
  const uint64_t draws = TCustomContextOpenGL::Counters().DrawCalls;
  target.GL().SetInstances(1, &moved);
  DrawMesh(target.Context(), square, &material);
  EXPECT_EQ(TCustomContextOpenGL::Counters().BufferUploads, uploads);
  EXPECT_EQ(TCustomContextOpenGL::Counters().DrawCalls, draws + 1);
  EXPECT_EQ(target.GL().InstanceCount(), 0);
  target.End();
  const std::unique_ptr<TBitmap> picture = target.Picture();
  // The square's centre is at 0.35: pixel column 13 (of 20 over -1..1).
  for (int x = 0; x < 20; ++x)
    EXPECT_EQ(picture->Pixel(x, 1), x == 13 ? 0xFFFFFFFFu : Black) << "column " << x;
}

// A GL error a material causes inside a draw: with every-call checks (the test build) reported
// where it arises, otherwise once, at the end of the draw batch.
TEST_F(GLTest, GLErrorsAreReportedWhereTheyAriseOrOncePerDrawBatch)
{
  // A material that causes a GL error in the middle of a draw, after the base class has done its
  // own part of applying.
  class TWrongUniform : public TTestMaterial {
  public:
    using TTestMaterial::TTestMaterial;

  protected:
    void DoApply(TContext3D& AContext) override
    {
      TTestMaterial::DoApply(AContext);
      // Declared as a float, the uniform is a vec4: GL refuses the call.
      AContext.SetShaderVariable("Color", TVector3D(1, 0, 0, 1));
    }
  };
  const char* colorShader = R"(#version 430
uniform vec4 _Color;
out vec4 o_Color;
void main() { o_Color = _Color; }
)";
  // The variable is listed as Float while the shader declares _Color as vec4. Shader compilation
  // does not notice this; it surfaces when the value is set.
  TWrongUniform material("WrongUniform", InstanceVertexShader, colorShader, {},
                         {{"Color", TContextShaderVariableKind::Float, 0, 1}});
  const TTestMesh cover(PositionOnly, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});
  TDrawTarget target(2, 2);
  const auto draw = [&] {
    // Gives the message of the exception the draw throws, so both checking modes can be compared
    // as text.
    return qvtest::MessageOf<Exception>([&] { DrawMesh(target.Context(), cover, &material); });
  };
  // The first half of the test relies on this mode, so it stops here if the build starts in
  // another one.
  ASSERT_EQ(GLErrorChecks(), TGLErrorChecks::EveryCall);
  target.Begin();
  // Checked right after the failing call, the error can be tied to the variable by name. In the
  // batch mode below the flag is read at the end of the draw, and the message can name just the
  // drawing method.
  EXPECT_EQ(draw(), "Schattierervariable \"Color\" nicht gefunden.");
  target.End();

  SetGLErrorChecks(TGLErrorChecks::PerBatch);
  target.Begin();
  const std::string perBatch = draw();
  target.End();
  // The mode is global, so it is switched back before the result is examined, and a failure below
  // leaves nothing behind for other tests.
  SetGLErrorChecks(TGLErrorChecks::EveryCall);
  EXPECT_EQ(perBatch, "Fehler im Kontext: Methode='DoDrawPrimitives'.");
  EXPECT_EQ(material.Applies, 2);
}

// One attribute at a time reaches its location: the pixel shader writes it as the colour of a
// float target, compared exactly.
TEST_F(GLTest, EveryVertexAttributeReachesItsShaderLocation)
{
  // Declaration and Output are pasted into a generated vertex shader. Output must be a vec4
  // expression, so shorter attributes are padded there.
  struct Case {
    VF Format;
    const char* Declaration;
    const char* Output;
    std::array<float, 4> Expected;
  };
  // The values have exact binary forms, such as 0.0625 and 3.25, so they survive the trip through
  // the GPU and can be compared without a tolerance. The byte colours and the float colours of the
  // same set are read through the same shader name: Color0 and ColorF0 both arrive in a_Color.
  const Case cases[] = {
      {VF::Normal, "in vec3 a_Normal;", "vec4(a_Normal, 1.0)", {1.5f, -2.0f, 3.25f, 1.0f}},
      {VF::Color0, "in vec4 a_Color;", "a_Color", {1, 0, 0, 1}},
      {VF::Color1, "in vec4 a_Color1;", "a_Color1", {0, 1, 0, 0}},
      {VF::Color2, "in vec4 a_Color2;", "a_Color2", {0, 0, 1, 1}},
      {VF::Color3, "in vec4 a_Color3;", "a_Color3", {1, 1, 0, 0}},
      {VF::ColorF0, "in vec4 a_Color;", "a_Color", {0.25f, -1.5f, 3.0f, 0.125f}},
      {VF::ColorF1, "in vec4 a_Color1;", "a_Color1", {0.5f, 0.75f, -8.0f, 1.0f}},
      {VF::ColorF2, "in vec4 a_Color2;", "a_Color2", {2.0f, 0.0f, 0.5f, -1.0f}},
      {VF::ColorF3, "in vec4 a_Color3;", "a_Color3", {7.0f, 6.0f, 5.0f, 4.0f}},
      {VF::TexCoord0, "in vec2 a_TexCoord0;", "vec4(a_TexCoord0, 0.0, 1.0)", {0.125f, 0.875f, 0, 1}},
      {VF::TexCoord1, "in vec2 a_TexCoord1;", "vec4(a_TexCoord1, 0.0, 1.0)", {-3.0f, 9.5f, 0, 1}},
      {VF::TexCoord2, "in vec2 a_TexCoord2;", "vec4(a_TexCoord2, 0.0, 1.0)", {100.0f, 0.25f, 0, 1}},
      {VF::TexCoord3, "in vec2 a_TexCoord3;", "vec4(a_TexCoord3, 0.0, 1.0)", {0.0f, -0.0625f, 0, 1}},
      {VF::BiNormal, "in vec3 a_Binormal;", "vec4(a_Binormal, 1.0)", {0.0f, 1.0f, -1.0f, 1.0f}},
      {VF::Tangent, "in vec3 a_Tangent;", "vec4(a_Tangent, 1.0)", {-0.5f, 0.25f, 42.0f, 1.0f}},
  };
  // A float target is needed because an eight-bit one would clamp values such as -8.0 or 100.0 to
  // the range 0 to 1.
  auto texture = std::make_unique<TQuelmarTexture>();
  texture->SetComponents(TPixelFormatEx::RGBA32F);
  texture->SetFormat(TPixelFormatEx::RGBA);
  texture->SetDataType(TQuelmarTextureDataType::dtFloat);
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetPixelFormat(TPixelFormat::RGBA32F);
  texture->SetSize(2, 2);
  // The texture itself moves into the draw target on the next line, so this plain pointer is valid
  // for as long as draw exists.
  TQuelmarTexture* target = texture.get();
  TDrawTarget draw(2, 2, std::move(texture));
  // The bytes are either 0x00 or 0xFF, which normalise to exactly 0 or 1. They must agree with the
  // Color0 to Color3 rows above: 0x0000FF00 has alpha 0 and green 1, hence {0, 1, 0, 0}.
  const TAlphaColor colors[4] = {0xFFFF0000, 0x0000FF00, 0xFF0000FF, 0x00FFFF00};

  for (const Case& c : cases) {
    const std::string name = VertexFormatNames[static_cast<int>(c.Format)].data();
    SCOPED_TRACE(name);
    TTestMesh cover(TVertexFormats{VF::Vertex, c.Format}, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});
    // All three vertices get the same value, so interpolation across the triangle cannot change
    // what the pixels receive.
    for (int32_t v = 0; v < 3; ++v) {
      const auto& e = c.Expected;
      switch (c.Format) {
      case VF::Normal: cover.Vertices.SetNormal(v, {e[0], e[1], e[2]}); break;
      case VF::BiNormal: cover.Vertices.SetBiNormal(v, {e[0], e[1], e[2]}); break;
      case VF::Tangent: cover.Vertices.SetTangent(v, {e[0], e[1], e[2]}); break;
      case VF::Color0:
      case VF::Color1:
      case VF::Color2:
      case VF::Color3: {
        // The set number is the distance from Color0, 2 for Color2, which relies on the four
        // enumerators being consecutive. The float colours and the texture coordinates are
        // numbered the same way.
        const int set = static_cast<int>(c.Format) - static_cast<int>(VF::Color0);
        cover.Vertices.SetColor(set, v, colors[set]);
        break;
      }
      case VF::ColorF0:
      case VF::ColorF1:
      case VF::ColorF2:
      case VF::ColorF3:
        cover.Vertices.SetColorF(static_cast<int>(c.Format) - static_cast<int>(VF::ColorF0), v,
                                 {e[0], e[1], e[2], e[3]});
        break;
      default:
        // The remaining rows are texture coordinates. A new row of another kind needs a case of
        // its own, or the subtraction here would give a meaningless set number.
        cover.Vertices.SetTexCoord(static_cast<int>(c.Format) - static_cast<int>(VF::TexCoord0), v, {e[0], e[1]});
        break;
      }
    }
    TTestMaterial material("Attribute" + name,
                           std::string("#version 430\nin vec3 a_Position;\n") + c.Declaration +
                               "\nout vec4 v_Value;\nvoid main() { v_Value = " + c.Output +
                               "; gl_Position = vec4(a_Position, 1.0); }\n",
                           "#version 430\nin vec4 v_Value;\nout vec4 o_Color;\nvoid main() { o_Color = v_Value; }\n");
    draw.Begin();
    DrawMesh(draw.Context(), cover, &material);
    draw.End();
    // Room for the 2 by 2 pixels with four floats each.
    std::array<float, 16> texels{};
    glBindTexture(GL_TEXTURE_2D, GLuint(target->Handle()));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(texels[p * 4 + k], c.Expected[k]) << "pixel " << p << " component " << k;
  }
}

// The GL state after a draw: no attribute array enabled, no pointer into the client memory the
// draw read (AClient, ASize bytes), no buffer bound, no program in use.
void ExpectCleanDrawState(const void* AClient = nullptr, size_t ASize = 0)
{
  const auto* begin = static_cast<const uint8_t*>(AClient);
  // GL guarantees at least 16 attribute locations, so these queries are valid on a conforming
  // driver.
  for (GLuint location = 0; location < 16; ++location) {
    GLint enabled = 1;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0) << "location " << location;
    void* pointer = nullptr;
    // A location keeps its last pointer even while its array is disabled. If that pointer still
    // led into the mesh, enabling the array later would read memory that may have been freed.
    glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    const auto* at = static_cast<const uint8_t*>(pointer);
    // The range is half open: an address equal to begin + ASize belongs to something else. Without
    // a client block begin is null and this check passes.
    EXPECT_FALSE(begin != nullptr && at >= begin && at < begin + ASize)
        << "location " << location << " points into the draw's client memory";
  }
  GLint binding = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
  EXPECT_EQ(binding, 0);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
  EXPECT_EQ(binding, 0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &binding);
  EXPECT_EQ(binding, 0);
}

// A mesh with every attribute, uploaded as a static mesh buffer.
std::unique_ptr<TMeshBufferObject> StaticBuffers(const TTestMesh& AMesh)
{
  auto buffers = std::make_unique<TMeshBufferObject>();
  buffers->PushData(TMeshBufferComponent::All, &AMesh.Vertices);
  // Index data are passed as plain bytes with their size, unlike the vertices, which go in as a
  // vertex buffer.
  buffers->PushData(TMeshBufferComponent::Indices, AMesh.Indices.Buffer(), AMesh.Indices.Size());
  // Naming the object as its own static buffer makes it draw from the components pushed above. The
  // frame objects built later name another object in this role instead.
  buffers->SetStaticBuffer(buffers.get());
  return buffers;
}

TEST_F(GLTest, AFailedBatchLeavesNoArrayEnabledNoClientPointerAndNoBufferBound)
{
  TDrawTarget target(4, 4);
  TColorMaterialSource red(nullptr, Red);
  const TVertexFormats rich{VF::Vertex, VF::Normal, VF::Color0, VF::TexCoord0, VF::Tangent};
  const TTestMesh mesh(rich, {{-1, -1}, {1, -1}, {-1, 1}}, {0, 1, 2});
  const TVertexDeclaration declaration = VertexDeclarationOf(mesh.Vertices);
  const std::string prefix = "Exception in TCustomContextOpenGL.DoDrawPrimitivesBatch(): ";
  target.Begin();

  // Client memory, an index size GL has no type for.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] {
              // The middle one of the three numbers after the vertex size is the index size in
              // bytes. GL has index types of 1, 2 and 4 bytes, so 3 is refused after the attribute
              // pointers have been set up, and the cleanup has real work to do.
              target.Context().DrawPrimitives(TPrimitivesKind::Triangles, mesh.Vertices.Buffer(), mesh.Indices.Buffer(),
                                              declaration, mesh.Vertices.VertexSize(), 3, 3, 3, red.Material(), 1.0f);
            }),
            prefix + "DrawElements(2): invalid index size");
  // The mesh memory is handed over so the check can search for pointers left in it.
  ExpectCleanDrawState(mesh.Vertices.Buffer(), size_t(mesh.Vertices.Size()));

  // From a mesh buffer, with instances: the buffers are released and the instances consumed.
  auto buffers = StaticBuffers(mesh);
  const TMatrix3D one = TMatrix3D::Identity();
  target.GL().SetInstances(1, &one);
  target.GL().SetCurrentCache(buffers.get());
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] {
              // With a cache set, the vertex and index pointers are null and both counts are 0,
              // because data and sizes come from the buffers. The index size still has to be
              // given, and 3 is again the invalid one. The number in the message tells this path
              // from the client memory path.
              target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                              mesh.Vertices.VertexSize(), 0, 3, 0, red.Material(), 1.0f);
            }),
            prefix + "DrawElements(1): invalid index size");
  ExpectCleanDrawState();
  // The cache and the instances are used up even though the draw failed. Otherwise the next,
  // unrelated draw would pick them up.
  EXPECT_EQ(target.GL().CurrentCache(), nullptr);
  EXPECT_EQ(target.GL().InstanceCount(), 0);
  EXPECT_FALSE(buffers->GetComponent(TMeshBufferComponent::All)->Bound());
  EXPECT_FALSE(buffers->GetComponent(TMeshBufferComponent::Indices)->Bound());

  // A mesh buffer without vertex data.
  TMeshBufferObject empty;
  // This object has a component, but neither All nor Vertex, so there are no positions to draw
  // from.
  empty.PushData(TMeshBufferComponent::Normal, &mesh.Vertices);
  target.GL().SetCurrentCache(&empty);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] {
              target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                              mesh.Vertices.VertexSize(), 0, 4, 0, red.Material(), 1.0f);
            }),
            prefix + "cache used, but no meshbuffer object found ...");
  ExpectCleanDrawState();

  // The buffers draw again afterwards.
  target.GL().SetCurrentCache(buffers.get());
  // The same buffers with a valid index size of 4. Success here shows that the failed draw did not
  // damage them or leave them marked as bound.
  target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration, mesh.Vertices.VertexSize(),
                                  0, 4, 0, red.Material(), 1.0f);
  ExpectCleanDrawState();
  target.End();
  // Pixel (0, 3) is the bottom left one of a 4 by 4 picture, well inside the triangle.
  EXPECT_EQ(target.Picture()->Pixel(0, 3), Red);
}

TEST_F(GLTest, StaticMeshBuffersDrawFromTheGPUAndAreConsumedByOneDraw)
{
  TDrawTarget target(16, 16);
  TColorMaterialSource blue(nullptr, 0xFF0000FF);
  const TPointF p0{-0.5f, -0.25f}, p1{0.75f, -0.25f}, p2{-0.5f, 0.5f}, p3{0.75f, 0.5f};
  const TTestMesh quad(TVertexFormats{VF::Vertex, VF::Normal, VF::TexCoord0}, {p0, p1, p2, p3}, {0, 1, 2, 2, 1, 3});
  auto buffers = StaticBuffers(quad);
  const TVertexDeclaration declaration = VertexDeclarationOf(quad.Vertices);
  // The cache is set again for every draw because a draw consumes it, and the closing check
  // confirms that it did.
  const auto drawCache = [&](TMeshBufferObject* ACache) {
    target.GL().SetCurrentCache(ACache);
    target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                    quad.Vertices.VertexSize(), 0, 4, 0, blue.Material(), 1.0f);
    EXPECT_EQ(target.GL().CurrentCache(), nullptr);
  };

  target.Begin();
  drawCache(buffers.get());
  target.End();
  ExpectPicture(*target.Picture(), {{p0, p1, p2}, {p2, p1, p3}}, 0xFF0000FF);
  ExpectCleanDrawState();

  // A frame whose positions are stored compressed draws them moved, the rest from the static
  // buffer; a frame stored whole and compressed draws from it alone.
  const TPointF shift{-0.25f, -0.5f};
  // Positions alone, packed as three floats a vertex, while moved keeps the full vertex layout
  // with normals and texture coordinates. The two feed the position frame and the whole frame with
  // the same shifted shape.
  std::vector<float> positions;
  TVertexBuffer moved(quad.Vertices.Format(), 4);
  // Copies all the attributes first; the loop then overwrites the positions.
  moved.Assign(quad.Vertices);
  for (int32_t i = 0; i < 4; ++i) {
    const TPoint3D p = quad.Vertices.GetVertex(i);
    positions.insert(positions.end(), {p.X + shift.X, p.Y + shift.Y, 0.0f});
    moved.SetVertex(i, TPoint3D(p.X + shift.X, p.Y + shift.Y, 0.0f));
  }
  const auto zlib = [](const void* AData, size_t ASize) {
    auto stream = std::make_unique<TBytesStream>(ZCompressBytes(AData, ASize, zcMax));
    return std::unique_ptr<TStream>(std::move(stream));
  };
  // The same two triangles after the shift: p0 goes to (-0.75, -0.75) and p3 to (0.5, 0).
  const std::array<std::array<TPointF, 3>, 2> shifted = {
      {{TPointF{p0.X + shift.X, p0.Y + shift.Y}, TPointF{p1.X + shift.X, p1.Y + shift.Y},
        TPointF{p2.X + shift.X, p2.Y + shift.Y}},
       {TPointF{p2.X + shift.X, p2.Y + shift.Y}, TPointF{p1.X + shift.X, p1.Y + shift.Y},
        TPointF{p3.X + shift.X, p3.Y + shift.Y}}}};

  // A compressed frame is inflated once, into a GL buffer, when first drawn: drawing it again
  // uploads nothing.
  const auto uploads = [] { return TCustomContextOpenGL::Counters().BufferUploads; };
  TMeshBufferObject positionFrame(buffers.get());
  positionFrame.SetCompressed(TMeshBufferComponent::Vertex, zlib(positions.data(), positions.size() * 4));
  // Four vertices of three 4-byte floats make 48 bytes. Decompressing by hand does not count as
  // the first draw: the loop below still expects one upload.
  EXPECT_EQ(positionFrame.Decompress(TMeshBufferComponent::Vertex)->Size(), 48);
  // The first round inflates and uploads once, the second finds the GL buffer ready and uploads
  // nothing.
  for (uint64_t expected : {1u, 0u}) {
    const uint64_t before = uploads();
    target.Begin();
    drawCache(&positionFrame);
    target.End();
    EXPECT_EQ(uploads() - before, expected);
    ExpectPicture(*target.Picture(), {shifted[0], shifted[1]}, 0xFF0000FF);
  }
  ASSERT_NE(positionFrame.InflatedComponent(TMeshBufferComponent::Vertex), nullptr);
  EXPECT_EQ(positionFrame.InflatedComponent(TMeshBufferComponent::Vertex)->Size(), 48);
  // New compressed data are inflated again.
  positionFrame.SetCompressed(TMeshBufferComponent::Vertex, zlib(positions.data(), positions.size() * 4));
  // Setting new data must discard the inflated buffer, or the draw would go on showing the old
  // frame. The single upload proves the refresh, even though the bytes are the same as before.
  const uint64_t before = uploads();
  target.Begin();
  drawCache(&positionFrame);
  target.End();
  EXPECT_EQ(uploads() - before, 1u);

  TMeshBufferObject wholeFrame(buffers.get());
  // Stored under All, the frame brings all its attributes, so it has no need of the static buffer
  // it was built on.
  wholeFrame.SetCompressed(TMeshBufferComponent::All, zlib(moved.Buffer(), size_t(moved.Size())));
  // The second round draws from the buffer inflated in the first and must give the same picture.
  for (int i = 0; i < 2; ++i) {
    target.Begin();
    drawCache(&wholeFrame);
    target.End();
    ExpectPicture(*target.Picture(), {shifted[0], shifted[1]}, 0xFF0000FF);
  }

  // Positions in a buffer of their own, the other attributes from the static buffer.
  TMeshBufferObject positionBuffer(buffers.get());
  positionBuffer.PushData(TMeshBufferComponent::Vertex, &moved);
  target.Begin();
  drawCache(&positionBuffer);
  target.End();
  ExpectPicture(*target.Picture(), {shifted[0], shifted[1]}, 0xFF0000FF);
  ExpectCleanDrawState();

  // An empty position buffer is refused.
  TMeshBufferObject emptyPositions(buffers.get());
  // Asking for the component is enough to bring it into being, with no data in it. The draw then
  // finds a position buffer that is empty, which is a different error from finding none.
  emptyPositions.GetComponent(TMeshBufferComponent::Vertex);
  target.Begin();
  target.GL().SetCurrentCache(&emptyPositions);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] {
              target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                              quad.Vertices.VertexSize(), 0, 4, 0, blue.Material(), 1.0f);
            }),
            "Exception in TCustomContextOpenGL.DoDrawPrimitivesBatch(): failed to draw buffer - buffer object empty");
  // The pass is closed after the exception too, since Begin() and End() must pair up.
  target.End();
  ExpectCleanDrawState();
}

TEST_F(GLTest, MeshesSharingBuffersDrawThemWhicheverIsFreedFirst)
{
  TDrawTarget target(8, 8);
  TColorMaterialSource red(nullptr, Red);
  const TPointF a{-1, -1}, b{3, -1}, c{-1, 3};
  const TTestMesh cover(PositionOnly, {a, b, c}, {0, 1, 2});
  const TVertexDeclaration declaration = VertexDeclarationOf(cover.Vertices);
  auto source = StaticBuffers(cover);
  // The GL name is noted because glIsBuffer is asked about it after the objects that held it are
  // gone.
  const uint32_t name = source->GetComponent(TMeshBufferComponent::All)->Handle();

  auto sharer = std::make_unique<TMeshBufferObject>();
  // Sharing copies the reference, not the data: both objects report the same GL name.
  sharer->AssignBufferObject(*source);
  EXPECT_EQ(sharer->GetComponent(TMeshBufferComponent::All)->Handle(), name);
  EXPECT_EQ(sharer->GetStaticBuffer(), sharer.get()) << "it draws its own references, not the source object";
  // Freeing the sharer after dropping its references leaves the source's buffers.
  sharer->ClearAssignedBufferObject();
  sharer.reset();
  EXPECT_EQ(glIsBuffer(name), GL_TRUE);

  // The source freed first: the sharer still holds and draws the buffers.
  sharer = std::make_unique<TMeshBufferObject>();
  sharer->AssignBufferObject(*source);
  source.reset();
  EXPECT_EQ(glIsBuffer(name), GL_TRUE);
  target.Begin();
  target.GL().SetCurrentCache(sharer.get());
  target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                  cover.Vertices.VertexSize(), 0, 4, 0, red.Material(), 1.0f);
  target.End();
  EXPECT_EQ(target.Picture()->Pixel(4, 4), Red);
  sharer.reset();
  // With the last holder gone the GL buffer must be deleted. Had the sharing added a reference too
  // many, it would still exist here.
  EXPECT_EQ(glIsBuffer(name), GL_FALSE);
}

// The mesh definitions make their GPU buffers through the factory the context layer installs.
TEST_F(GLTest, AStaticMeshDefinitionDrawsFromTheBuffersMadeForIt)
{
  TDrawTarget target(8, 8);
  TColorMaterialSource red(nullptr, Red);
  const TPointF a{-1, -1}, b{1, -1}, c{-1, 1};
  const TTestMesh triangle(TVertexFormats{VF::Vertex, VF::Normal}, {a, b, c}, {0, 1, 2});
  TMeshDef mesh;
  mesh.SetVertices(&triangle.Vertices);
  mesh.SetIndices(&triangle.Indices);
  // Set after the vertices and the indices are in place, so both exist when the buffers are made.
  mesh.SetIsStatic(true);
  // Runs the queued calls until none is left. The buffer object is looked at after that, since its
  // creation may still be waiting in the queue.
  while (TThread::ProcessQueue()) {
  }
  auto* buffers = dynamic_cast<TMeshBufferObject*>(mesh.BufferObject());
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->GetStaticBuffer(), buffers);
  EXPECT_EQ(buffers->GetComponent(TMeshBufferComponent::All)->Size(), triangle.Vertices.Size());
  // Three indices of 4 bytes each.
  EXPECT_EQ(buffers->GetComponent(TMeshBufferComponent::Indices)->Size(), 12);

  target.Begin();
  target.GL().SetCurrentCache(buffers);
  target.Context().DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr,
                                  VertexDeclarationOf(*mesh.VertexSource()), mesh.VertexSource()->VertexSize(), 0,
                                  mesh.IndexSource()->IndexSize(), 0, red.Material(), 1.0f);
  target.End();
  ExpectPicture(*target.Picture(), {{a, b, c}}, Red);
}

// A render pass whose controller draws with its own material.
class TTestPass : public TRenderPass {
public:
  // The pass keeps a plain pointer and does not free it, so the material source must outlive the
  // pass.
  explicit TTestPass(TMaterialSource* AShader) : FShader(AShader) {}
  TMaterialSource* GetControllerShader() const override { return FShader; }

private:
  TMaterialSource* FShader;
};

TEST_F(GLTest, APassMaterialReplacesTheMeshsAndIntermediatePassesDrawAgain)
{
  TDrawTarget target(4, 4);
  TColorMaterialSource red(nullptr, Red);
  TColorMaterialSource green(nullptr, 0xFF00FF00);
  const TTestMesh cover(PositionOnly, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});
  TTestPass pass(&green);
  target.Begin();
  // Between BeginRenderPass and EndRenderPass the material of the pass's controller takes the
  // place of the one given to the draw, so the red passed below must not appear in the picture.
  target.GL().BeginRenderPass(&pass);
  DrawMesh(target.Context(), cover, red.Material());
  target.GL().EndRenderPass();
  target.End();
  EXPECT_EQ(target.Picture()->Pixel(2, 2), 0xFF00FF00u);

  // Two intermediate passes: the geometry is drawn three times, each pass with its material.
  gltest::TFixedMaterialSource first(std::make_unique<TTestMaterial>("PassA", InstanceVertexShader, WhitePixelShader));
  gltest::TFixedMaterialSource second(
      std::make_unique<TTestMaterial>("PassB", "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = "
                                               "vec4(a_Position, 1.0); }\n",
                                      "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.0, 0.0, 1.0, 1.0); }\n"));
  TTestPass passA(&first), passB(&second);
  target.GL().AddIntermediatePass(&passA);
  target.GL().AddIntermediatePass(&passB);
  // Adding a pass that is already in the list changes nothing: the count stays 2, and the second
  // material is applied once.
  target.GL().AddIntermediatePass(&passB);
  ASSERT_EQ(target.GL().IntermediatePasses().size(), 2u);
  target.Begin();
  // The mesh is drawn red, then white by the first pass and blue by the second, in the order in
  // which they were added. Each one covers the whole target, so blue is what remains.
  DrawMesh(target.Context(), cover, red.Material());
  target.End();
  EXPECT_EQ(static_cast<TTestMaterial*>(first.Material())->Applies, 1);
  EXPECT_EQ(static_cast<TTestMaterial*>(second.Material())->Applies, 1);
  // The last redraw's colour wins.
  EXPECT_EQ(target.Picture()->Pixel(2, 2), 0xFF0000FFu);
  GLint program = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
}

// A layered material of three items, the second without material.
class TTestLayers : public ILayeredMaterial {
public:
  // Borrowed pointers in drawing order. A null entry stands for a layer without a material.
  std::vector<TMaterialSource*> Items;
  int32_t GetMaterialsCount() const override { return int32_t(Items.size()); }
  // There is no range check, so AIndex must stay below GetMaterialsCount().
  TMaterialSource* GetMaterialItem(TContext3D&, int32_t AIndex) const override { return Items[size_t(AIndex)]; }
};

// A blending set on draw buffer 0 of a fresh context, before anything read the blendings, is what
// a read returns and what the next draw blends with: neither puts the default blending there.
TEST_F(GLTest, ABlendingSetBeforeTheFirstReadIsKeptByReadsAndDraws)
{
  TDrawTarget target(4, 4);
  EXPECT_EQ(target.GL().GetBlendingByIndex(0), TBlendSetting::CreateForFMX());
  const TBlendSetting additive =
      TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne);
  // If the two settings were equal, the checks below would pass even when the default had
  // overwritten the one that was set.
  ASSERT_NE(additive, TBlendSetting::CreateForFMX());
  TColorMaterialSource red(nullptr, 0xFF400000);
  const TTestMesh cover(PositionOnly, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});

  // Green 0x20 in the background and red 0x40 in the material share no channel, so the sum shows
  // both: 0xFF402000. The alpha sum, 0xFF + 0xFF, is clamped to 0xFF.
  target.Begin(0xFF002000);
  target.GL().SetBlendingByIndex(0, additive);
  // This reads the whole set, the step that could fill in defaults for entries not yet read. The
  // entry set just before has to survive it.
  EXPECT_EQ(target.GL().GetBlendings()[0], additive);
  DrawMesh(target.Context(), cover, red.Material());
  target.End();
  EXPECT_EQ(target.GL().GetBlendings()[0], additive);
  EXPECT_EQ(target.GL().GetBlendingByIndex(0), additive);
  // One plus one adds the clear colour to the drawn one; the default would leave the drawn colour alone.
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFF402000u);
}

TEST_F(GLTest, ALayeredMaterialDrawsEachLayerBlendedAndRestoresTheBlending)
{
  TDrawTarget target(4, 4);
  TColorMaterialSource base(nullptr, 0xFF400000);
  // The layer writes green 0.25 with alpha 0. In the byte target 0.25 * 255 = 63.75 rounds to 64,
  // which is 0x40, and the same holds for the blue of the third layer.
  gltest::TFixedMaterialSource layer1(std::make_unique<TTestMaterial>(
      "Layer1", "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n",
      "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.0, 0.25, 0.0, 0.0); }\n"));
  gltest::TFixedMaterialSource layer3(std::make_unique<TTestMaterial>(
      "Layer3", "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n",
      "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.0, 0.0, 0.25, 0.0); }\n"));
  TTestLayers layers;
  // The null in the middle must be passed over without stopping the draw, so the third layer is
  // still reached.
  layers.Items = {&layer1, nullptr, &layer3};
  const TTestMesh cover(PositionOnly, {{-1, -1}, {3, -1}, {-1, 3}}, {0, 1, 2});

  target.Begin();
  // Blending starts switched off, both in the context state and for draw buffer 0. The layers have
  // to switch it on for themselves, and the draw must then return to exactly this state.
  target.Context().SetContextState(TContextState::csAlphaBlendOff);
  target.GL().SetBlendingByIndex(0, TBlendSetting::Create(false));
  const TBlendSettings before = target.GL().GetBlendings();
  target.GL().SetCurrentLayeredMaterial(&layers);
  DrawMesh(target.Context(), cover, base.Material());
  target.End();
  // Like the cache and the instances, the layered material serves one draw and is then cleared.
  EXPECT_EQ(target.GL().CurrentLayeredMaterial(), nullptr);
  EXPECT_EQ(static_cast<TTestMaterial*>(layer1.Material())->Applies, 1);
  EXPECT_EQ(static_cast<TTestMaterial*>(layer3.Material())->Applies, 1);
  // Every setting GL takes is as before; beyond the driver's draw buffers all stay disabled.
  const TBlendSettings after = target.GL().GetBlendings();
  // The set has 32 entries, but the driver may offer fewer draw buffers. Entries below
  // MaxDrawBuffers must equal the earlier copy; being disabled is required of all 32.
  for (int32_t i = 0; i < 32; ++i) {
    if (i < MaxDrawBuffers) {
      EXPECT_EQ(after[size_t(i)], before[size_t(i)]) << "draw buffer " << i;
    }
    EXPECT_FALSE(after[size_t(i)].Enabled) << "draw buffer " << i;
  }
  EXPECT_TRUE(target.Context().GetCurrentState(TContextState::csAlphaBlendOff));
  GLboolean blend = GL_TRUE;
  // Asks GL itself, since the context's own record could say off while the driver still blends.
  glGetBooleani_v(GL_BLEND, 0, &blend);
  EXPECT_EQ(blend, GL_FALSE);
  // The base colour, then each layer added over it.
  EXPECT_EQ(target.Picture()->Pixel(1, 1), 0xFF404040u);
}

} // namespace
