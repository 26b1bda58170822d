// A frame of a built scene allocates nothing. This program counts every allocation made through
// the global operator new while frames of a viewport are rendered: a model whose meshes draw from
// their definitions' GPU buffers in Fit mode, under a light, in a lit material, a textured one and
// one with a texture pool declared as a sampler array, after the first frames made what a frame
// keeps (programs, buffers, textures, lists).
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "ApplicationEnvironment.h"
#include "GLTestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/Threading.h"

namespace {

// Counts requests for memory by replacing the global operator new family, so that allocations made
// by code linked into the program are seen without changing it. The flag gates the counter: the
// replacements are in use from program start to exit, but add to the count only while the test
// holds the flag up around its measured frames. Both are atomic because any thread may allocate
// during that time, and its requests count too.
std::atomic<bool> GCounting{false};
std::atomic<int64_t> GAllocations{0};

void* Allocate(std::size_t ASize)
{
  // The request is counted before it is tried, so one that then fails counts as well.
  if (GCounting.load(std::memory_order_relaxed))
    GAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here; operator new must give a real
  // pointer for size zero, so one byte is asked for.
  if (void* p = std::malloc(ASize != 0 ? ASize : 1))
    return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlignment)
{
  if (GCounting.load(std::memory_order_relaxed))
    GAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t alignment = static_cast<std::size_t>(AAlignment);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at
  // alignment 32 give 71 / 32 * 32 = 64. A size of zero stays zero, and the next line asks for one
  // whole alignment unit instead.
  const std::size_t size = (ASize + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, size != 0 ? size : alignment))
    return p;
  throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t ASize) { return Allocate(ASize); }
void* operator new[](std::size_t ASize) { return Allocate(ASize); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment) { return AllocateAligned(ASize, AAlignment); }
void* operator new[](std::size_t ASize, std::align_val_t AAlignment) { return AllocateAligned(ASize, AAlignment); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept
{
  // The nothrow forms report failure by null. An exception leaving a noexcept function would end
  // the program, so bad_alloc is caught here.
  try {
    return Allocate(ASize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t ASize, const std::nothrow_t& ATag) noexcept { return operator new(ASize, ATag); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept
{
  try {
    return AllocateAligned(ASize, AAlignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t& ATag) noexcept
{
  return operator new(ASize, AAlignment, ATag);
}
// Every form of delete ends in free, which takes memory from malloc and aligned_alloc alike, so
// the size and alignment arguments can be ignored. A new form added above must keep to these two
// sources.
void operator delete(void* APointer, const std::nothrow_t&) noexcept { std::free(APointer); }
void operator delete[](void* APointer, const std::nothrow_t&) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(APointer); }
void operator delete(void* APointer) noexcept { std::free(APointer); }
void operator delete[](void* APointer) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::align_val_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::align_val_t) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t, std::align_val_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t, std::align_val_t) noexcept { std::free(APointer); }

namespace {

using gltest::GLTest;

// Runs during static initialisation, so the environment is registered before the tests start;
// googletest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const GApplication =
    ::testing::AddGlobalTestEnvironment(new scenetest::TApplicationEnvironment("test_frame_allocations"));

// A square of two triangles at AX, facing -Z, with normals, texture coordinates and a tangent frame.
void AddSquare(TModelDef& AModel, const char* AId, float AX)
{
  // The model owns the mesh; the returned pointer is only borrowed to fill it in.
  TMeshDef* mesh = AModel.AddMesh(std::make_unique<TMeshDef>(&AModel));
  mesh->Id = AId;
  TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 4);
  const TPointF corners[4] = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}};
  for (int32_t i = 0; i < 4; ++i) {
    vertices.SetVertex(i, TPoint3D(AX + corners[i].X, corners[i].Y, 0));
    vertices.SetNormal(i, TPoint3D(0, 0, -1));
    // Moves the corners from -0.4..0.4 to 0.1..0.9, inside the texture.
    vertices.SetTexCoord(0, i, TPointF(corners[i].X + 0.5f, corners[i].Y + 0.5f));
    vertices.SetColorF(0, i, TAlphaColorF(1, 1, 1, 1));
  }
  TIndexBuffer indices(6);
  // Two triangles sharing the diagonal from corner 0 to corner 2.
  const uint32_t order[6] = {0, 2, 1, 0, 3, 2};
  for (int32_t i = 0; i < 6; ++i)
    indices.SetIndex(i, order[i]);
  mesh->SetVertices(std::move(vertices));
  mesh->SetIndices(std::move(indices));
  mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
}

} // namespace

TEST_F(GLTest, AFrameOfABuiltSceneAllocatesNothing)
{
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetManualRendering(true);
  viewport->SetColor(0xFF000000);
  viewport->SetSize(64, 48);
  auto* target = TComponent::Create<TDummy>(&owner);
  target->SetParent(viewport);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->SetParent(viewport);
  camera->Position().SetPoint({0, 0, -2});
  camera->SetTarget(target);
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  auto* light = TComponent::Create<TLight>(&owner);
  light->SetParent(viewport);

  TModelDef def;
  def.Id = "squares";
  AddSquare(def, "lit", -1.0f);
  AddSquare(def, "textured", 0.0f);
  AddSquare(def, "pooled", 1.0f);
  auto* model = TComponent::Create<TQuelmarModel>(&owner);
  model->SetParent(viewport);
  model->LoadFromDefinition(&def);
  model->SetWrapMode(TMeshWrapMode::Fit);
  model->SetWidth(3);

  auto lit = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  lit->SetUseLighting(true);
  lit->SetColor(0xFFFF8040);
  TBitmap picture(2, 2);
  picture.Clear(0xFF40C040);
  auto textured = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  textured->SetUseTexture0(true);
  textured->SetTexture(&picture);
  auto pooled = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  pooled->SetUseTexture0(true);
  pooled->SetTexture(&picture);
  // The flag is assigned directly, so the change is announced by hand with DoChange.
  pooled->DefaultMaterial()->Textures()->DeclareAsArray = true;
  pooled->DefaultMaterial()->DoChange();
  const std::vector<TQuelmarMesh*> meshes = model->Meshes();
  // The indexing below relies on one mesh for each square.
  ASSERT_EQ(meshes.size(), 3u);
  meshes[0]->SetMaterialSource(lit.get());
  meshes[1]->SetMaterialSource(textured.get());
  meshes[2]->SetMaterialSource(pooled.get());
  for (TQuelmarMesh* mesh : meshes)
    EXPECT_TRUE(mesh->DrawsDefinitionBuffers());

  for (int i = 0; i < 3; ++i)
    viewport->Render();
  // Runs the work queued for the main thread, then renders once more so that whatever it leads to
  // is also made before counting.
  TThread::ProcessQueue();
  viewport->Render();
  const int64_t frames = viewport->FrameCount();
  // The counter is cleared before the flag goes up and read after it comes down, which keeps the
  // test's own checks out of the count.
  GAllocations = 0;
  GCounting = true;
  for (int i = 0; i < 5; ++i)
    viewport->Render();
  GCounting = false;
  // Proves that all five calls rendered a frame; skipped frames would also allocate nothing.
  EXPECT_EQ(viewport->FrameCount(), frames + 5);
  EXPECT_EQ(GAllocations.load(), 0);

  // The frame shows the three squares.
  const TBitmap* frame = viewport->FrameBitmap();
  ASSERT_NE(frame, nullptr);
  // Counts pixels whose colour, alpha masked off, differs from the black background; over 60 of
  // the 64 * 48 = 3072 must.
  int lighted = 0;
  for (int y = 0; y < frame->Height(); ++y)
    for (int x = 0; x < frame->Width(); ++x)
      if ((frame->Pixel(x, y) & 0x00FFFFFF) != 0)
        ++lighted;
  EXPECT_GT(lighted, 60);

  // The sources belong to this function's unique_ptrs, so the meshes let go of them while they
  // still exist.
  for (TQuelmarMesh* mesh : meshes)
    mesh->SetMaterialSource(nullptr);
  // Locals die in reverse order, which would leave owner until after the definition and the
  // picture; destroying its components here takes the model down first.
  owner.DestroyComponents();
}
