// The draw path on the shared context, beside the same work issued as plain GL calls in the same
// run (the floor on this driver):
// - a static mesh of 1,002,528 triangles drawn into a 1280 x 720 target, 100 frames a run
//   (frames per second);
// - 10,000 small static meshes (12 triangles each), each with its own model matrix, drawn one
//   draw call each into a 256 x 256 target (time per draw call; the difference between the two
//   is the framework's overhead per draw).
// Both sides use the same buffers' contents, the same shaders, the same target and a depth test;
// every frame ends with glFinish.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "BenchContext.h"
#include "PlainGL.h"
#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/Materials.h"
#include "platform/Shaders.h"

namespace {

// A grid of quads over the clip square, z in [0, 0.5]: Vertex and Normal, 32-bit indices.
struct TGridMesh {
  TVertexBuffer Vertices{{TVertexFormat::Vertex, TVertexFormat::Normal}};
  TIndexBuffer Indices;

  // Builds (AQuads + 1)² vertices and two triangles per quad. AScale is half the width and AOffset
  // the centre: 2 quads at scale 0.01 put x at -0.01, 0 and 0.01. AQuads divides the coordinates,
  // so it must be at least 1.
  explicit TGridMesh(int AQuads, float AScale = 1.0f, TPointF AOffset = {0, 0})
  {
    const int side = AQuads + 1;
    Vertices.SetLength(side * side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float fx = float(x) / AQuads, fy = float(y) / AQuads;
        Vertices.SetVertex(y * side + x, {AOffset.X + AScale * (fx * 2 - 1), AOffset.Y + AScale * (fy * 2 - 1),
                                          0.25f + 0.25f * fx * fy});
        Vertices.SetNormal(y * side + x, {0, 0, 1});
      }
    // Six indices a quad: 708 quads a side give 501,264 quads, 3,007,584 indices and 1,002,528
    // triangles. That grid has 709 x 709 = 502,681 vertices, more than 16-bit indices could
    // address.
    Indices.SetLength(AQuads * AQuads * 6);
    int32_t at = 0;
    for (int y = 0; y < AQuads; ++y)
      for (int x = 0; x < AQuads; ++x) {
        // The corners are a and b on this row, c and d above them. With 2 quads a side, the second
        // quad has a = 1, b = 2, c = 4, d = 5 and yields 1 2 4 and 4 2 5. Both triangles wind
        // counter-clockwise.
        const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
        for (uint32_t i : {a, b, c, c, b, d})
          Indices.SetIndex(at++, i);
      }
  }
  int32_t TriangleCount() const { return Indices.Length() / 3; }
};

// Fills a buffer object that the caller owns and later selects with SetCurrentCache.
std::unique_ptr<TMeshBufferObject> Upload(const TGridMesh& AMesh)
{
  auto buffers = std::make_unique<TMeshBufferObject>();
  buffers->PushData(TMeshBufferComponent::All, &AMesh.Vertices);
  buffers->PushData(TMeshBufferComponent::Indices, AMesh.Indices.Buffer(), AMesh.Indices.Size());
  // The object is registered with its own address. Returning the unique_ptr moves only the
  // pointer, so that address stays valid.
  buffers->SetStaticBuffer(buffers.get());
  return buffers;
}

// A context on its own target with identity camera and projection.
struct TTarget {
  // Declared before Context, so that on destruction the context goes first and then the texture it
  // was created from.
  std::unique_ptr<TTexture> Texture = std::make_unique<TTexture>();
  std::unique_ptr<TContext3D> Context;
  // The same object as Context, seen through its OpenGL class; it owns nothing.
  TCustomContextOpenGL* GL = nullptr;

  TTarget(int AWidth, int AHeight)
  {
    // Format, style and size are set before the context is created from the texture.
    Texture->SetPixelFormat(TPixelFormat::BGRA);
    Texture->SetStyle({TTextureStyle::RenderTarget});
    Texture->SetSize(AWidth, AHeight);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    GL = dynamic_cast<TCustomContextOpenGL*>(Context.get());
    Context->SetCameraMatrix(TMatrix3D::Identity());
    GL->SetProjectionMatrix(TMatrix3D::Identity());
  }
  // Sets the depth test, depth writing and blending anew each frame, so the framework's draws and
  // the plain GL draws start from the same state.
  void Begin()
  {
    GL->BeginSceneRendering();
    Context->SetContextState(TContextState::csZTestOn);
    Context->SetContextState(TContextState::csZWriteOn);
    Context->SetContextState(TContextState::csAlphaBlendOff);
    Context->Clear(0xFF000000);
  }
  void End()
  {
    GL->EndSceneRendering();
    // Waits for the GPU, so that an iteration covers the rendering itself and not just the
    // submission of commands.
    glFinish();
  }
};

// The colour material's shaders as plain GL: the same texts, linked with the same attribute
// location, the matrix set as four vec4 like the framework sets it.
struct TPlainProgram {
  GLuint Program = 0;
  GLint MVP = -1, Color = -1;

  TPlainProgram()
  {
    // Needed only for its shader texts. The lambda returns references into it, so it must live
    // until both shaders are compiled.
    TColorMaterial material;
    material.Initialize();
    const auto glsl = [](const TContextShader* AShader) -> const std::vector<uint8_t>& {
      return AShader->GetSourceByArch(TContextShaderArch::GLSL).Code;
    };
    const GLuint vs = bench::CompileShader(GL_VERTEX_SHADER, glsl(material.VertexShader()));
    const GLuint ps = bench::CompileShader(GL_FRAGMENT_SHADER, glsl(material.PixelShader()));
    Program = glCreateProgram();
    glAttachShader(Program, vs);
    glAttachShader(Program, ps);
    // Has an effect only if called before linking. Location 0 is where TPlainMesh feeds the
    // positions.
    glBindAttribLocation(Program, 0, "a_Position");
    glLinkProgram(Program);
    // The shaders are still attached, so GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(ps);
    MVP = glGetUniformLocation(Program, "_MVPMatrix");
    Color = glGetUniformLocation(Program, "_Color");
  }
  ~TPlainProgram() { glDeleteProgram(Program); }
};

struct TPlainMesh {
  GLuint VAO = 0, VBO = 0, IBO = 0;
  GLsizei Count = 0;

  explicit TPlainMesh(const TGridMesh& AMesh) : Count(AMesh.Indices.Length())
  {
    glGenVertexArrays(1, &VAO);
    // Bound first, because the vertex array records the attribute setup and the index buffer
    // binding made below.
    glBindVertexArray(VAO);
    glGenBuffers(1, &VBO);
    glBindBuffer(GL_ARRAY_BUFFER, VBO);
    glBufferData(GL_ARRAY_BUFFER, AMesh.Vertices.Size(), AMesh.Vertices.Buffer(), GL_STATIC_DRAW);
    glGenBuffers(1, &IBO);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IBO);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, AMesh.Indices.Size(), AMesh.Indices.Buffer(), GL_STATIC_DRAW);
    // Both attributes, as the framework feeds them from the same declaration.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, AMesh.Vertices.VertexSize(), nullptr);
    glEnableVertexAttribArray(0);
    // The last argument is a byte offset into the bound VBO, passed as a pointer as GL expects.
    // The VBO must be bound when this is called, since the attribute remembers it.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, AMesh.Vertices.VertexSize(),
                          reinterpret_cast<const void*>(uintptr_t(AMesh.Vertices.AttributeOffset(TVertexFormat::Normal))));
    glEnableVertexAttribArray(1);
    // The vertex array is released while its index buffer is still bound; unbinding that buffer
    // first would remove it from the vertex array.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ~TPlainMesh()
  {
    glDeleteVertexArrays(1, &VAO);
    glDeleteBuffers(1, &VBO);
    glDeleteBuffers(1, &IBO);
  }
};

void SetColumns(GLint ALocation, const TMatrix3D& AMatrix)
{
  // After the transpose each group of four floats from m11 on is one column of AMatrix, so a
  // single call fills the four vec4.
  const TMatrix3D t = AMatrix.Transpose();
  glUniform4fv(ALocation, 4, &t.m11);
}

// ---- one large mesh ----------------------------------------------------------------------------

constexpr int LargeQuads = 708;   // 1,002,528 triangles
constexpr int LargeFrames = 100;

void BM_LargeMesh_Framework(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  const TGridMesh mesh(LargeQuads);
  // Uploaded once before the loop, so the frames measure drawing and not the transfer.
  auto buffers = Upload(mesh);
  const TVertexDeclaration declaration = VertexDeclarationOf(mesh.Vertices);
  TColorMaterialSource material(nullptr, 0xFF3080C0);
  TTarget target(1280, 720);
  target.Context->SetMatrix(TMatrix3D::Identity());
  for (auto _ : state) {
    target.Begin();
    // Selects the uploaded buffers for the draw that follows, which passes null in place of vertex
    // and index data.
    target.GL->SetCurrentCache(buffers.get());
    target.Context->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                                   mesh.Vertices.VertexSize(), 0, 4, 0, material.Material(), 1.0f);
    target.End();
  }
  // Iterations divided by elapsed time; one iteration is one frame.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = mesh.TriangleCount();
}

void BM_LargeMesh_PlainGL(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  const TGridMesh mesh(LargeQuads);
  TPlainMesh plain(mesh);
  TPlainProgram program;
  TTarget target(1280, 720);
  for (auto _ : state) {
    target.Begin();
    // Set in each frame after Begin and cleared before End, so the plain calls neither rely on
    // bindings from the framework's scene calls nor leave their own behind.
    glUseProgram(program.Program);
    SetColumns(program.MVP, TMatrix3D::Identity());
    // The same colour as 0xFF3080C0 in the framework's version, split into channels: 0x30 / 255 is
    // about 0.188.
    glUniform4f(program.Color, 0x30 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 1.0f);
    glBindVertexArray(plain.VAO);
    glDrawElements(GL_TRIANGLES, plain.Count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glUseProgram(0);
    target.End();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = mesh.TriangleCount();
}

// ---- many small meshes ---------------------------------------------------------------------------

constexpr int SmallMeshes = 10000;

// Places the meshes on a 100 x 100 grid from -0.95 to 0.95. Mesh 199 has column 99 and row 1, so x
// = 0.95 and y = -0.95 + 1.9 / 99, about -0.931.
struct TSmallScene {
  std::vector<TMatrix3D> Matrices;
  TSmallScene()
  {
    for (int i = 0; i < SmallMeshes; ++i)
      Matrices.push_back(TMatrix3D::CreateTranslation(
          TPoint3D(-0.95f + 1.9f * float(i % 100) / 99.0f, -0.95f + 1.9f * float(i / 100) / 99.0f, 0.0f)));
  }
};

void BM_SmallMeshes_Framework(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  const TSmallScene scene;
  std::vector<std::unique_ptr<TGridMesh>> meshes;
  std::vector<std::unique_ptr<TMeshBufferObject>> buffers;
  // Each mesh gets buffers of its own although the contents are equal, so each draw has to switch
  // buffers.
  for (int i = 0; i < SmallMeshes; ++i) {
    meshes.push_back(std::make_unique<TGridMesh>(2, 0.01f));
    buffers.push_back(Upload(*meshes.back()));
  }
  // All meshes are built alike, so the declaration and vertex size of the first serve for all.
  const TVertexDeclaration declaration = VertexDeclarationOf(meshes[0]->Vertices);
  const int32_t vertexSize = meshes[0]->Vertices.VertexSize();
  TColorMaterialSource material(nullptr, 0xFF3080C0);
  TTarget target(256, 256);
  for (auto _ : state) {
    target.Begin();
    for (int i = 0; i < SmallMeshes; ++i) {
      // Matrix and buffers are both chosen before the draw, since they differ from mesh to mesh.
      target.Context->SetMatrix(scene.Matrices[size_t(i)]);
      target.GL->SetCurrentCache(buffers[size_t(i)].get());
      target.Context->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, declaration, vertexSize, 0, 4, 0,
                                     material.Material(), 1.0f);
    }
    target.End();
  }
  // The inverted rate is seconds per draw: 10 frames in one second are 100,000 draws, or 10
  // microseconds each.
  state.counters["per_draw"] =
      benchmark::Counter(double(state.iterations()) * SmallMeshes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SmallMeshes_PlainGL(benchmark::State& state)
{
  if (!bench::ContextReady())
    return state.SkipWithError("no OpenGL context");
  const TSmallScene scene;
  std::vector<std::unique_ptr<TPlainMesh>> meshes;
  // The grid is a temporary. glBufferData copies its contents, so it may go once the constructor
  // is done.
  for (int i = 0; i < SmallMeshes; ++i)
    meshes.push_back(std::make_unique<TPlainMesh>(TGridMesh(2, 0.01f)));
  TPlainProgram program;
  TTarget target(256, 256);
  for (auto _ : state) {
    target.Begin();
    glUseProgram(program.Program);
    // A uniform keeps its value in the program, so the colour is set once a frame; only the matrix
    // and the vertex array change per mesh.
    glUniform4f(program.Color, 0x30 / 255.0f, 0x80 / 255.0f, 0xC0 / 255.0f, 1.0f);
    for (int i = 0; i < SmallMeshes; ++i) {
      SetColumns(program.MVP, scene.Matrices[size_t(i)]);
      glBindVertexArray(meshes[size_t(i)]->VAO);
      glDrawElements(GL_TRIANGLES, meshes[size_t(i)]->Count, GL_UNSIGNED_INT, nullptr);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    target.End();
  }
  state.counters["per_draw"] =
      benchmark::Counter(double(state.iterations()) * SmallMeshes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall-clock time is used because waiting for the GPU in glFinish need not show up as CPU time.
// The large mesh runs a fixed 100 frames; for the small ones the library picks the number.
BENCHMARK(BM_LargeMesh_Framework)->Iterations(LargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeMesh_PlainGL)->Iterations(LargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallMeshes_Framework)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallMeshes_PlainGL)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
