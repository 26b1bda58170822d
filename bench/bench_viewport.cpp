// The viewport's frame: a generated cube of 1,002,252 triangles (static GPU buffers, lit default
// material, one light) in a 1280 x 720 viewport, 30 frames a run, each rendered through the main
// pass, read back into the frame bitmap and painted as the widget paints it (into an image, Qt's
// offscreen platform). Reported: the frame time, the read-back's and the paint's parts of it, the
// GL calls and draws of a frame (GLCallCounter.h; QV_BENCH_GL_CALLS=1 lists them by name) and
// its allocations (operator new: ours and Qt's, not the driver's).
//
// Its peer, the same picture as a plain GL program draws it (TPlainCubeFrame): the same buffers,
// the same generated program with the same block values, one clear, one draw, one read-back, the
// same paint. Alone, and frame for frame in turn with ours (the ratio of the two is the aim: on a
// machine whose load changes from second to second only frames taken in turn compare).
//
// Fit mode: one mesh whose definition holds N sub-meshes (small quads), every mesh wrapped in Fit
// mode (each sub-mesh fitted into the box of its parent's whole tree), N = 1,000 and 10,000. The
// time of a frame should grow linearly with N: compare t(10,000) / t(1,000) with 10.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "AllocationCounter.h"
#include "BenchContext.h"
#include "GLCallCounter.h"
#include "PlainGL.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/ProcessMemory.h"

namespace {

QApplication& Application()
{
  static int argc = 1;
  static char name[] = "bench_viewport";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // The allocator as the program sets it, for our frame and the plain GL frame alike.
    KeepFreedMemory();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv).release(); // lives until the process ends
  }();
  return *app;
}

constexpr int FrameWidth = 1280, FrameHeight = 720;
// Frames a run of the 1,000,000-triangle frame (a frame takes a good part of a second on a
// software rasteriser).
constexpr int Frames = 30;

// The scene of the 1,000,000-triangle frame: the cube in a lit default material under one light.
struct TCubeScene {
  TComponent Owner{nullptr};
  std::unique_ptr<TQuelmarDefaultMaterialSource> Material = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  TQuelmarViewport* Viewport = nullptr;
  TQuelmarCube* Cube = nullptr;

  TCubeScene()
  {
    Material->SetUseLighting(true);
    Material->SetColor(0xFFC0C0C0);
    Viewport = TComponent::Create<TQuelmarViewport>(&Owner);
    Viewport->SetManualRendering(true);
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetSize(FrameWidth, FrameHeight);
    auto* light = TComponent::Create<TLight>(&Owner);
    light->SetParent(Viewport);
    Cube = MakeCube();
    Cube->RotationAngle().SetPoint({30, 40, 0});
    Cube->SetMaterialSource(Material.get());
    Cube->SetParent(Viewport);
    TThread::ProcessQueue(); // the cube's GPU buffers
  }
  // Frames drawn and painted until the driver has compiled what they need (its second frame
  // still compiles a variant of a shader: tens of thousands of allocations, a good part of a
  // second).
  void WarmUp(QImage& APainted)
  {
    for (int i = 0; i < 3; ++i) {
      Viewport->RenderManual();
      Viewport->Widget()->render(&APainted);
    }
  }
  ~TCubeScene()
  {
    Cube->SetMaterialSource(nullptr);
    Owner.DestroyComponents();
  }
  // 289 quads a side: 6 x 289^2 quads, 1,002,252 triangles.
  TQuelmarCube* MakeCube()
  {
    auto* cube = TComponent::Create<TQuelmarCube>(&Owner);
    cube->SetSubdivisionsWidth(289);
    cube->SetSubdivisionsHeight(289);
    cube->SetSubdivisionsDepth(289);
    cube->SetWidth(8);
    cube->SetHeight(8);
    cube->SetDepth(8);
    return cube;
  }
};

void ReportGLCalls(benchmark::State& AState, const char* AName, const bench::TGLCallCounts& ACounts, double AFrames)
{
  AState.counters["gl_calls"] = benchmark::Counter(double(bench::TotalGLCalls(ACounts)) / AFrames);
  AState.counters["draws"] = benchmark::Counter(
      double(ACounts[size_t(bench::TGLCall::glDrawElements)] + ACounts[size_t(bench::TGLCall::glDrawArrays)] +
             ACounts[size_t(bench::TGLCall::glDrawElementsInstanced)]) /
      AFrames);
  if (std::getenv("QV_BENCH_GL_CALLS") != nullptr)
    std::fprintf(stderr, "%s: %s\n", AName, bench::DescribeGLCalls(ACounts, AFrames).c_str());
}

void BM_ViewportFrame1MTriangles(benchmark::State& state)
{
  Application();
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  TCubeScene scene;
  bench::InstallGLCallCounter();
  QImage painted(FrameWidth, FrameHeight, QImage::Format_ARGB32_Premultiplied);
  scene.WarmUp(painted);
  double readBack = 0, paint = 0, total = 0;
  bench::GLCallCounts() = {};
  const int64_t allocations = GAllocations;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Frames; ++i) {
      scene.Viewport->RenderManual();
      readBack += scene.Viewport->LastReadBackTime();
      const auto paintStart = std::chrono::steady_clock::now();
      scene.Viewport->Widget()->render(&painted);
      paint += std::chrono::duration<double>(std::chrono::steady_clock::now() - paintStart).count();
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double frames = double(Frames) * double(state.iterations());
  state.counters["frame_ms"] = benchmark::Counter(total * 1000.0 / frames);
  state.counters["readback_ms"] = benchmark::Counter(readBack * 1000.0 / frames);
  state.counters["paint_ms"] = benchmark::Counter(paint * 1000.0 / frames);
  state.counters["allocations"] = benchmark::Counter(double(GAllocations - allocations) / frames);
  ReportGLCalls(state, "ours", bench::GLCallCounts(), frames);
}
BENCHMARK(BM_ViewportFrame1MTriangles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame as a plain GL program would draw it: one VAO over a VBO and an IBO holding the
// same cube's vertices and indices, one program linked from the same generated texts (the lit
// default material's), its uniform block filled with the values our frame gave it (matrices,
// light, material) and the model matrix as the same constant attribute; one framebuffer of a
// colour texture and a depth-stencil buffer, cleared, drawn into, read back top row first into a
// frame image and painted into the widget's image as the viewport paints its frame.
class TPlainCubeFrame {
public:
  // After a frame of AScene (the material's texts and block are those of its cube's draw); Error
  // tells what failed, empty when the frame can be drawn.
  explicit TPlainCubeFrame(TCubeScene& AScene)
  {
    auto* material = dynamic_cast<TQuelmarDefaultMaterial*>(AScene.Material->Material());
    if (material == nullptr || material->BlockBufferSize() < int32_t(sizeof(TQuelmarShaderData))) {
      Error = "the default material has no block";
      return;
    }
    // The block as our frame's draw of the cube filled it, zeros past its last member.
    FBlock.assign(size_t(material->BlockBufferSize()), 0);
    const TQuelmarShaderData& data = material->ShaderData();
    std::memcpy(FBlock.data(), &data, sizeof data);
    FModel = data.ModelMatrix;
    MakeBuffers(*AScene.MakeCube());
    if (Error.empty())
      MakeProgram(*material);
    if (Error.empty())
      MakeTarget();
  }
  ~TPlainCubeFrame()
  {
    glDeleteFramebuffers(1, &FFramebuffer);
    glDeleteRenderbuffers(1, &FDepth);
    glDeleteTextures(1, &FColor);
    glDeleteBuffers(1, &FBlockBuffer);
    glDeleteProgram(FProgram);
    glDeleteBuffers(1, &FIndices);
    glDeleteBuffers(1, &FVertices);
    glDeleteVertexArrays(1, &FArray);
  }
  TPlainCubeFrame(const TPlainCubeFrame&) = delete;
  TPlainCubeFrame& operator=(const TPlainCubeFrame&) = delete;

  std::string Error;
  const QImage& Frame() const { return FFrame; }

  void Draw(QImage& APainted)
  {
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glViewport(0, 0, FrameWidth, FrameHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 1); // the viewport's fill, opaque black
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glUseProgram(FProgram);
    glBindBuffer(GL_UNIFORM_BUFFER, FBlockBuffer);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(FBlock.size()), FBlock.data(), GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlockBuffer);
    for (GLuint row = 0; row < 4; ++row)
      glVertexAttrib4fv(GLuint(ModelMatrixLocation) + row, &FModel.m11 + 4 * row);
    glBindVertexArray(FArray);
    glDrawElements(GL_TRIANGLES, FIndexCount, FIndexType, nullptr);
    glBindVertexArray(0);
    glUseProgram(0);
    // Rows top down, straight into the image (GL's first row is the bottom one).
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glReadPixels(0, 0, FrameWidth, FrameHeight, GL_BGRA, GL_UNSIGNED_BYTE, FFrame.bits());
    glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    QPainter painter(&APainted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(0, 0, FrameWidth, FrameHeight), FFrame);
  }

private:
  // The cube's buffers: the same grid built again into ACube's CPU memory, uploaded, dropped.
  void MakeBuffers(TQuelmarCube& ACube)
  {
    ACube.RebuildMesh(false);
    const TVertexBuffer& vertices = ACube.MeshData().VertexBuffer();
    const TIndexBuffer& indices = ACube.MeshData().IndexBuffer();
    glGenVertexArrays(1, &FArray);
    glBindVertexArray(FArray);
    glGenBuffers(1, &FVertices);
    glBindBuffer(GL_ARRAY_BUFFER, FVertices);
    glBufferData(GL_ARRAY_BUFFER, vertices.Size(), vertices.Buffer(), GL_STATIC_DRAW);
    glGenBuffers(1, &FIndices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.Size(), indices.Buffer(), GL_STATIC_DRAW);
    FIndexCount = indices.Length();
    FIndexType = indices.IndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // The attributes at the locations the program binds their names to.
    for (const TVertexElement& element : VertexDeclarationOf(vertices)) {
      GLuint location = 0;
      GLint components = 3;
      switch (element.Format) {
      case TVertexFormat::Vertex: location = 0; break;
      case TVertexFormat::Normal: location = 1; break;
      case TVertexFormat::ColorF0: location = 2; components = 4; break;
      case TVertexFormat::TexCoord0: location = 6; components = 2; break;
      case TVertexFormat::BiNormal: location = 10; break;
      case TVertexFormat::Tangent: location = 11; break;
      default: Error = "a vertex attribute this peer does not feed"; break;
      }
      glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, vertices.VertexSize(),
                            reinterpret_cast<const void*>(uintptr_t(element.Offset)));
      glEnableVertexAttribArray(location);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ACube.MeshData().VertexBuffer().SetLength(0);
    ACube.MeshData().IndexBuffer().SetLength(0);
  }

  void MakeProgram(const TQuelmarDefaultMaterial& AMaterial)
  {
    const GLuint vs = bench::CompileShader(GL_VERTEX_SHADER, AMaterial.VertexShaderSource().Code);
    const GLuint fs = bench::CompileShader(GL_FRAGMENT_SHADER, AMaterial.FragmentShaderSource().Code);
    FProgram = glCreateProgram();
    glAttachShader(FProgram, vs);
    glAttachShader(FProgram, fs);
    for (size_t location = 0; location < ShaderAttributeNames.size(); ++location)
      glBindAttribLocation(FProgram, GLuint(location), ShaderAttributeNames[location]);
    glLinkProgram(FProgram);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(FProgram, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      Error = "the material's texts did not link";
      return;
    }
    glUniformBlockBinding(FProgram, glGetUniformBlockIndex(FProgram, "ShaderData"), 0);
    glGenBuffers(1, &FBlockBuffer);
  }

  void MakeTarget()
  {
    glGenTextures(1, &FColor);
    glBindTexture(GL_TEXTURE_2D, FColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameWidth, FrameHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &FDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, FrameWidth, FrameHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &FFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      Error = "the framebuffer is not complete";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  std::vector<uint8_t> FBlock;
  TMatrix3D FModel;
  GLuint FArray = 0, FVertices = 0, FIndices = 0, FBlockBuffer = 0, FProgram = 0;
  GLuint FFramebuffer = 0, FColor = 0, FDepth = 0;
  GLsizei FIndexCount = 0;
  GLenum FIndexType = GL_UNSIGNED_INT;
  QImage FFrame{FrameWidth, FrameHeight, QImage::Format_ARGB32};
};

// The cube scene and its plain-GL twin, both past their warm-up frames.
struct TCubeAndPlain {
  TCubeScene Scene;
  QImage Painted{FrameWidth, FrameHeight, QImage::Format_ARGB32_Premultiplied};
  std::unique_ptr<TPlainCubeFrame> Plain;
};

// Nullptr, the benchmark skipped, without a context or when the plain side cannot be built.
std::unique_ptr<TCubeAndPlain> PrepareCubeAndPlain(benchmark::State& state)
{
  Application();
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return nullptr;
  }
  auto both = std::make_unique<TCubeAndPlain>();
  both->Scene.WarmUp(both->Painted);
  both->Plain = std::make_unique<TPlainCubeFrame>(both->Scene);
  if (!both->Plain->Error.empty()) {
    state.SkipWithError(both->Plain->Error.c_str());
    return nullptr;
  }
  for (int i = 0; i < 3; ++i)
    both->Plain->Draw(both->Painted);
  return both;
}

void BM_ViewportFrame1MTriangles_PlainGL(benchmark::State& state)
{
  auto both = PrepareCubeAndPlain(state);
  if (!both)
    return;
  TCubeScene& scene = both->Scene;
  QImage& painted = both->Painted;
  TPlainCubeFrame& plain = *both->Plain;
  bench::InstallGLCallCounter();
  bench::GLCallCounts() = {};
  const int64_t allocations = GAllocations;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Frames; ++i)
      plain.Draw(painted);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double frames = double(Frames) * double(state.iterations());
  state.counters["frame_ms"] = benchmark::Counter(total * 1000.0 / frames);
  state.counters["allocations"] = benchmark::Counter(double(GAllocations - allocations) / frames);
  ReportGLCalls(state, "plain GL", bench::GLCallCounts(), frames);
  state.counters["same_picture"] = plain.Frame() == scene.Viewport->FrameBitmap()->Image() ? 1 : 0;
}
BENCHMARK(BM_ViewportFrame1MTriangles_PlainGL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both frames in turn, frame for frame, so that both meet the same load of a shared machine: the
// ratio of the frame times is the aim's figure.
void BM_ViewportFrame1MTriangles_VsPlainGL(benchmark::State& state)
{
  auto both = PrepareCubeAndPlain(state);
  if (!both)
    return;
  TCubeScene& scene = both->Scene;
  QImage& painted = both->Painted;
  TPlainCubeFrame& plain = *both->Plain;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    for (int i = 0; i < Frames; ++i) {
      const auto start = std::chrono::steady_clock::now();
      scene.Viewport->RenderManual();
      scene.Viewport->Widget()->render(&painted);
      const auto middle = std::chrono::steady_clock::now();
      plain.Draw(painted);
      const auto end = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double>(middle - start).count();
      theirs += std::chrono::duration<double>(end - middle).count();
    }
  }
  const double frames = double(Frames) * double(state.iterations());
  state.counters["ours_ms"] = benchmark::Counter(ours * 1000.0 / frames);
  state.counters["plain_gl_ms"] = benchmark::Counter(theirs * 1000.0 / frames);
  state.counters["ratio"] = benchmark::Counter(ours / theirs);
}
BENCHMARK(BM_ViewportFrame1MTriangles_VsPlainGL)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A quad at (AX, AY) facing the eye.
std::unique_ptr<TMeshDef> QuadDef(int AIndex, float AX, float AY)
{
  auto def = std::make_unique<TMeshDef>(nullptr);
  def->Id = "quad" + std::to_string(AIndex);
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{AX, AY, 0}, {AX + 0.8f, AY, 0}, {AX + 0.8f, AY + 0.8f, 0}, {AX, AY + 0.8f, 0}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
  }
  TIndexBuffer indices(6);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, quad[i]);
  TMeshData data;
  data.AssignBuffers(&vertices, &indices);
  def->ApplyFromMeshData(&data);
  return def;
}

void BM_ViewportFrameFitMeshes(benchmark::State& state)
{
  Application();
  if (!bench::ContextReady()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const int count = int(state.range(0));
  constexpr int Frames = 20;
  TComponent owner(nullptr);
  auto material = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  material->SetColor(0xFFC0C0C0);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetManualRendering(true);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetSize(640, 360);
  auto def = QuadDef(0, 0, 0);
  const int side = int(std::ceil(std::sqrt(double(count))));
  for (int i = 0; i < count; ++i)
    def->AddMesh(QuadDef(i + 1, float(i % side), float(i / side)));
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->SetOwnedDefinition(std::move(def));
  mesh->LoadFromDefinition(mesh->Def());
  mesh->SetWrapMode(TMeshWrapMode::Fit);
  mesh->SetMaterialSource(material.get());
  for (TQuelmarMesh* sub : mesh->Meshes()) {
    sub->SetWrapMode(TMeshWrapMode::Fit);
    sub->SetMaterialSource(material.get());
  }
  mesh->SetWidth(8);
  mesh->SetHeight(8);
  mesh->SetParent(viewport);
  TThread::ProcessQueue();
  viewport->RenderManual();

  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Frames; ++i)
      viewport->RenderManual();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["frame_ms"] = benchmark::Counter(total * 1000.0 / (double(Frames) * double(state.iterations())));
  for (TQuelmarMesh* sub : mesh->Meshes())
    sub->SetMaterialSource(nullptr);
  mesh->SetMaterialSource(nullptr);
  owner.DestroyComponents();
}
BENCHMARK(BM_ViewportFrameFitMeshes)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
