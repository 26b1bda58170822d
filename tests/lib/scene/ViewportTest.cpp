// The viewport widget on the shared GL context (Qt's offscreen platform): the grabbed picture, its
// size, mouse presses reaching 3D handlers with their rays, the frame timer's ticks and the
// viewport's end while ticks are pending.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationEnvironment.h"
#include "GLTestSupport.h"
#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/materials/Quelmar.Filter.Custom.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.SkyBox.h"
#include "lib/scene/Quelmar.Utils.Timer.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Filters.h"
#include "platform/Timers.h"
#include "platform/Log.h"
#include "common/TestSupport.h"
#include <algorithm>
#include <cstdio>

namespace {

using gltest::GLTest;

[[maybe_unused]] ::testing::Environment* const GApplication =
    ::testing::AddGlobalTestEnvironment(new scenetest::TApplicationEnvironment("test_viewport"));

constexpr TAlphaColor Blue = 0xFF0000FF;

// Runs the main thread's queue and Qt's events until ADone holds, testing it whenever a job comes
// (the frame timer's ticks come as jobs) or a thread signals; false after a minute, which only a
// broken build reaches.
template <class F>
bool PumpUntil(F&& ADone)
{
  return TThread::ServeUntil(
      [&] {
        QCoreApplication::processEvents();
        return ADone();
      },
      60000);
}

// Waits until a job is queued for the main thread, without running it.
bool WaitForQueuedJob()
{
  return TThread::WaitForSignal([] { return TThread::QueueCount() > 0; }, 60000);
}

// A scene: a camera at (0, 0, -6) looking at the origin, a light shining along +Z (from the
// camera's side), and a 2 x 2 x 2 cube in a lit white material at the origin.
struct TScene {
  TComponent Owner{nullptr};
  TQuelmarViewport* Viewport;
  TCamera* Camera;
  TLight* Light;
  TQuelmarCube* Cube;
  std::unique_ptr<TQuelmarDefaultMaterialSource> Material = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();

  explicit TScene(float AWidth = 64, float AHeight = 48)
  {
    Viewport = TComponent::Create<TQuelmarViewport>(&Owner);
    Viewport->SetUseFixedFrameRate(false); // every paint renders
    Viewport->SetColor(Blue);
    Viewport->SetSize(AWidth, AHeight);
    auto* target = TComponent::Create<TDummy>(&Owner);
    target->SetParent(Viewport);
    Camera = TComponent::Create<TCamera>(&Owner);
    Camera->SetParent(Viewport);
    Camera->Position().SetPoint({0, 0, -6});
    Camera->SetTarget(target);
    Viewport->SetCamera(Camera);
    Viewport->SetUsingDesignCamera(false);
    Light = TComponent::Create<TLight>(&Owner);
    Light->SetParent(Viewport);
    Material->SetUseLighting(true);
    Material->SetShadingModel(TQuelmarShadingModel::smLambert);
    Material->SetAmbient(0xFF000000);
    Material->SetEmissive(0xFF000000);
    Material->SetColor(0xFFFFFFFF);
    Cube = TComponent::Create<TQuelmarCube>(&Owner);
    Cube->SetWidth(2);
    Cube->SetHeight(2);
    Cube->SetDepth(2);
    Cube->SetMaterialSource(Material.get());
    Cube->SetParent(Viewport);
    TThread::ProcessQueue(); // the cube's GPU buffers
  }
  ~TScene()
  {
    Cube->SetMaterialSource(nullptr);
    Owner.DestroyComponents();
  }

  QImage Grab() { return Viewport->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

int Brightness(QRgb APixel)
{
  return qRed(APixel) + qGreen(APixel) + qBlue(APixel);
}

// Whether the ray meets the box -1..1 on every axis (slabs).
bool HitsUnitCube(const TVector3D& APos, const TVector3D& ADir, float AHalf = 1.0f)
{
  float t0 = -1e30f, t1 = 1e30f;
  const float p[3] = {APos.X, APos.Y, APos.Z}, d[3] = {ADir.X, ADir.Y, ADir.Z};
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(d[i]) < 1e-9f) {
      if (p[i] < -AHalf || p[i] > AHalf)
        return false;
      continue;
    }
    float a = (-AHalf - p[i]) / d[i], b = (AHalf - p[i]) / d[i];
    if (a > b)
      std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1 && t1 >= 0;
}

void SendMouse(QWidget* AWidget, QEvent::Type AType, QPointF APoint, Qt::MouseButton AButton,
               Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
{
  const Qt::MouseButtons buttons = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(AButton);
  QMouseEvent event(AType, APoint, AWidget->mapToGlobal(APoint), AButton, buttons, AModifiers);
  QCoreApplication::sendEvent(AWidget, &event);
}

} // namespace

TEST_F(GLTest, AGrabbedViewportShowsTheLitCubeAtTheCentreAndTheBackgroundAtTheCorners)
{
  TScene scene;
  const QImage picture = scene.Grab();
  ASSERT_EQ(picture.size(), QSize(64, 48));
  for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 47), QPoint(63, 47)})
    EXPECT_EQ(picture.pixel(corner), QColor(0, 0, 255).rgb()) << corner.x() << "," << corner.y();
  // The face towards the camera and the light: lit white (a Lambert term of 1).
  const QRgb centre = picture.pixel(32, 24);
  EXPECT_GT(qRed(centre), 200);
  EXPECT_GT(qGreen(centre), 200);
  EXPECT_GT(qBlue(centre), 200);
  EXPECT_EQ(scene.Viewport->FrameCount(), 1);

  // Lit by the light: turned to shine from behind, the same face shows dark.
  scene.Light->RotationAngle().SetY(180);
  const QImage unlit = scene.Grab();
  EXPECT_LT(Brightness(unlit.pixel(32, 24)), Brightness(centre) / 4);
  EXPECT_EQ(unlit.pixel(0, 0), QColor(0, 0, 255).rgb());
}

// Culling uses the eye of the view drawn: a scene camera set elsewhere while the design camera is
// in use moves nothing out of the picture.
TEST_F(GLTest, CullingFollowsTheCameraInUse)
{
  TScene scene;
  scene.Camera->Position().SetPoint({0, 0, 1000});
  scene.Viewport->SetUsingDesignCamera(true);
  scene.Light->RotationAngle().SetX(-14); // roughly along the design camera's view
  const QImage picture = scene.Grab();
  EXPECT_NE(picture.pixel(32, 24), QColor(0, 0, 255).rgb());
  EXPECT_EQ(picture.pixel(0, 0), QColor(0, 0, 255).rgb());
}

// The list draw hands the frustum of the view it culls by to the context, so a material's block
// carries its box and the part of the scene box inside it. The translucent phase's scene box is what
// the opaque phase drew: here a bar from behind the camera far into the view, which the frustum's
// box cuts at the near plane.
TEST_F(GLTest, MaterialsSeeTheFrustumOfTheListDrawCutWithTheSceneBox)
{
  TScene scene;
  scene.Cube->SetDepth(40);
  scene.Cube->Position().SetX(2);
  auto glass = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  auto* translucent = TComponent::Create<TQuelmarCube>(&scene.Owner);
  translucent->SetOpaque(false);
  translucent->SetMaterialSource(glass.get());
  translucent->SetParent(scene.Viewport);
  TThread::ProcessQueue();
  scene.Viewport->Render();

  auto* gl = dynamic_cast<TCustomContextOpenGL*>(scene.Viewport->Context());
  ASSERT_NE(gl, nullptr);
  const TBoundingBox frustum = scene.Viewport->CurrentFrustum().ToBoundingBox();
  EXPECT_EQ(gl->GetFrustumBoundary(), frustum);
  EXPECT_EQ(gl->GetFrustum().FPos, scene.Viewport->CurrentFrustum().FPos);

  TBufferObject* buffer = glass->DefaultMaterial()->BlockBuffer();
  ASSERT_NE(buffer, nullptr);
  TQuelmarShaderData gpu;
  glBindBuffer(GL_UNIFORM_BUFFER, buffer->Handle());
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(gpu), &gpu);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  const TBoundingBox bar = scene.Cube->GetAbsoluteBoundingBox();
  const auto expectCorner = [](const TVector3D& AActual, const TPoint3D& AExpected, const char* AName) {
    EXPECT_FLOAT_EQ(AActual.X, AExpected.X) << AName;
    EXPECT_FLOAT_EQ(AActual.Y, AExpected.Y) << AName;
    EXPECT_FLOAT_EQ(AActual.Z, AExpected.Z) << AName;
    EXPECT_EQ(AActual.W, 1.0f) << AName;
  };
  expectCorner(gpu.SceneMin, bar.MinCorner(), "_SceneMin");
  expectCorner(gpu.SceneMax, bar.MaxCorner(), "_SceneMax");
  expectCorner(gpu.FrustumMin, frustum.MinCorner(), "_FrustumMin");
  expectCorner(gpu.FrustumMax, frustum.MaxCorner(), "_FrustumMax");
  // The camera stands at z = -6: the part of the bar behind its near plane is cut away, the rest
  // of the bar lies inside the frustum's box.
  ASSERT_LT(bar.Near, frustum.Near);
  ASSERT_GT(frustum.Near, -6.0f);
  expectCorner(gpu.BoundaryMin, TPoint3D(bar.Left, bar.Top, frustum.Near), "_BoundaryMin");
  expectCorner(gpu.BoundaryMax, bar.MaxCorner(), "_BoundaryMax");
  translucent->SetMaterialSource(nullptr);
}

TEST_F(GLTest, ResizingChangesThePicturesSize)
{
  TScene scene;
  ASSERT_EQ(scene.Grab().size(), QSize(64, 48));
  scene.Viewport->SetSize(40, 90);
  const QImage picture = scene.Grab();
  ASSERT_EQ(picture.size(), QSize(40, 90));
  ASSERT_NE(scene.Viewport->FrameBitmap(), nullptr);
  EXPECT_EQ(scene.Viewport->FrameBitmap()->Width(), 40);
  EXPECT_EQ(scene.Viewport->FrameBitmap()->Height(), 90);
  EXPECT_EQ(picture.pixel(0, 0), QColor(0, 0, 255).rgb());
  EXPECT_GT(Brightness(picture.pixel(20, 45)), 600);

  // A size below one pixel is refused and logged; the last picture stays.
  TLogCapture log;
  scene.Viewport->SetSize(0, 10);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: Illegal viewport resize(0, 10)"});
  EXPECT_EQ(scene.Viewport->FrameBitmap()->Width(), 40);
}

TEST_F(GLTest, AViewportThatNeverGotASizeRendersNothingAndSaysSo)
{
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  EXPECT_EQ(viewport->Context(), nullptr);
  TLogCapture log;
  viewport->Render();
  viewport->Render();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"rendering aborted - context not assigned",
                                                   "rendering aborted - context not assigned"}));
  EXPECT_EQ(viewport->FPS(), 0);
  EXPECT_THROW(TComponent::CreateUnowned<TQuelmarViewport>(), Exception);
}

TEST_F(GLTest, AMousePressOnTheCubeReachesItsHandlerWithARayThatHitsIt)
{
  TScene scene;
  scene.Grab(); // one frame: the context knows the view
  struct TCall {
    std::string Kind;
    float X, Y;
    TVector3D Pos, Dir;
  };
  std::vector<TCall> calls;
  scene.Cube->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float AX, float AY, const TVector3D& APos,
                                const TVector3D& ADir) {
    EXPECT_EQ(ASender, scene.Cube);
    calls.push_back({"down", AX, AY, APos, ADir});
  };
  scene.Cube->OnMouseMove = [&](TObject*, TShiftState, float AX, float AY, const TVector3D& APos, const TVector3D& ADir) {
    calls.push_back({"move", AX, AY, APos, ADir});
  };
  scene.Cube->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float AX, float AY, const TVector3D& APos,
                              const TVector3D& ADir) { calls.push_back({"up", AX, AY, APos, ADir}); };
  int presses2D = 0;
  scene.Viewport->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { ++presses2D; };

  QWidget* widget = scene.Viewport->Widget();
  SendMouse(widget, QEvent::MouseButtonPress, {34, 22}, Qt::LeftButton);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "down");
  EXPECT_FLOAT_EQ(calls[0].X, 34);
  EXPECT_FLOAT_EQ(calls[0].Y, 22);
  EXPECT_TRUE(HitsUnitCube(calls[0].Pos, calls[0].Dir));
  EXPECT_EQ(scene.Viewport->Captured(), scene.Cube);
  // Captured: a move off the cube still goes to it, with the ray through the new point.
  SendMouse(widget, QEvent::MouseMove, {2, 2}, Qt::LeftButton);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Kind, "move");
  EXPECT_FALSE(HitsUnitCube(calls[1].Pos, calls[1].Dir));
  SendMouse(widget, QEvent::MouseButtonRelease, {2, 2}, Qt::LeftButton);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].Kind, "up");
  EXPECT_EQ(scene.Viewport->Captured(), nullptr);
  EXPECT_EQ(presses2D, 0);

  // The background: no 3D object, the viewport's own 2D handler.
  SendMouse(widget, QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton);
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(presses2D, 1);
  SendMouse(widget, QEvent::MouseButtonRelease, {2, 2}, Qt::LeftButton);

  // A cube freed while it holds the capture is forgotten.
  SendMouse(widget, QEvent::MouseButtonPress, {32, 24}, Qt::LeftButton);
  ASSERT_EQ(scene.Viewport->Captured(), scene.Cube);
  scene.Cube->SetMaterialSource(nullptr);
  scene.Cube->Free();
  scene.Cube = TComponent::Create<TQuelmarCube>(&scene.Owner);
  EXPECT_EQ(scene.Viewport->Captured(), nullptr);
  SendMouse(widget, QEvent::MouseButtonRelease, {32, 24}, Qt::LeftButton);
}

TEST_F(GLTest, TheRenderListIsPreOrderWithoutTheChildrenOfInvisibleObjects)
{
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  auto* a = TComponent::Create<TDummy>(&owner);
  auto* a1 = TComponent::Create<TDummy>(&owner);
  auto* b = TComponent::Create<TDummy>(&owner);
  auto* b1 = TComponent::Create<TDummy>(&owner);
  a->SetParent(viewport);
  a1->SetParent(a);
  b->SetParent(viewport);
  b1->SetParent(b);
  b->SetVisible(false);
  viewport->BuildRenderingList();
  // The design rig comes first: it was the viewport's first child.
  const std::vector<TControl3D*> expected{viewport->DesignCameraTarget()->ParentControl3D(),
                                          viewport->DesignCameraTarget(), viewport->GetDesignCamera(), a, a1, b};
  EXPECT_EQ(viewport->RenderingList(), expected);
  b1->Free();
  b->Free();
  viewport->BuildRenderingList();
  EXPECT_EQ(viewport->RenderingList().size(), 5u);
}

namespace {

// A viewport that counts the paints asked of it.
class TCountingViewport : public TQuelmarViewport {
public:
  using TQuelmarViewport::TQuelmarViewport;
  void Invalidate() override
  {
    ++Invalidations;
    TQuelmarViewport::Invalidate();
  }
  int Invalidations = 0;
};

// Puts the process-wide design-time flag back as it was (a designed viewport sets it).
struct TDesignTimeModeScope {
  bool Saved = DesignTimeMode;
  ~TDesignTimeModeScope() { DesignTimeMode = Saved; }
};

} // namespace

// A viewport being designed asks for a paint every 250 ms of the clock while it can be seen
// through all its parents; one at run time has no such timer.
TEST_F(GLTest, ADesignedViewportAsksForAPaintEvery250MillisecondsWhileSeenAndARunTimeOneNever)
{
  qvtest::TFakeClock clock;
  TDesignTimeModeScope designTime;
  TComponent owner(nullptr);
  owner.SetDesigning(true);
  auto* panel = TComponent::Create<TControl>(&owner);
  auto* viewport = TComponent::Create<TCountingViewport>(&owner);
  viewport->SetParent(panel);
  EXPECT_TRUE(DesignTimeMode);
  ASSERT_NE(viewport->DesignTimer(), nullptr);
  EXPECT_EQ(viewport->DesignTimer()->Interval(), 250u);
  viewport->Invalidations = 0;
  clock.Advance(249);
  TTimer::ProcessTimers();
  EXPECT_EQ(viewport->Invalidations, 0);
  for (int ticks = 1; ticks <= 4; ++ticks) {
    clock.Advance(ticks == 1 ? 1 : 250);
    TTimer::ProcessTimers();
    EXPECT_EQ(viewport->Invalidations, ticks);
  }
  // Hidden, or inside a hidden parent: the ticks ask for nothing.
  for (TControl* hidden : {static_cast<TControl*>(viewport), panel}) {
    hidden->SetVisible(false);
    viewport->Invalidations = 0;
    clock.Advance(500);
    TTimer::ProcessTimers();
    clock.Advance(250);
    TTimer::ProcessTimers();
    EXPECT_EQ(viewport->Invalidations, 0);
    hidden->SetVisible(true);
  }

  // At run time: no design timer, and the clock running on asks for nothing.
  TComponent runOwner(nullptr);
  auto* running = TComponent::Create<TCountingViewport>(&runOwner);
  EXPECT_FALSE(DesignTimeMode);
  EXPECT_EQ(running->DesignTimer(), nullptr);
  running->Invalidations = 0;
  for (int i = 0; i < 8; ++i) {
    clock.Advance(250);
    TTimer::ProcessTimers();
  }
  EXPECT_EQ(running->Invalidations, 0);
  owner.DestroyComponents();
  EXPECT_EQ(TTimer::RunningTimers(), 0);
}

// While designed, the viewport's picture carries the dashed design frame on its outermost pixels;
// at run time the picture reaches the edges.
TEST_F(GLTest, ADesignedViewportShowsTheDashedDesignFrame)
{
  TDesignTimeModeScope designTime;
  const auto edges = [](bool ADesigning) {
    TComponent owner(nullptr);
    owner.SetDesigning(ADesigning);
    auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
    viewport->SetColor(Blue);
    viewport->SetSize(32, 24);
    return viewport->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const QRgb blue = QColor(0, 0, 255).rgb();
  const QImage designed = edges(true);
  // The dashes: grey over the blue, and gaps, along each edge.
  for (int edge = 0; edge < 4; ++edge) {
    int dashes = 0, gaps = 0;
    const int length = edge < 2 ? 32 : 24;
    for (int i = 0; i < length; ++i) {
      const QPoint p = edge == 0 ? QPoint(i, 0) : edge == 1 ? QPoint(i, 23) : edge == 2 ? QPoint(0, i) : QPoint(31, i);
      const QRgb c = designed.pixel(p);
      if (c == blue)
        ++gaps;
      else if (qRed(c) == qGreen(c) && qRed(c) > 60 && qBlue(c) > qRed(c))
        ++dashes;
    }
    EXPECT_GT(dashes, length / 4) << "edge " << edge;
    EXPECT_GT(gaps, length / 8) << "edge " << edge;
    EXPECT_EQ(dashes + gaps, length) << "edge " << edge;
  }
  for (QPoint inside : {QPoint(1, 1), QPoint(16, 12), QPoint(30, 22)})
    EXPECT_EQ(designed.pixel(inside), blue);
  const QImage running = edges(false);
  for (int x = 0; x < 32; ++x)
    EXPECT_EQ(running.pixel(x, 0), blue) << x;
}

// Every resize sizes the filter context to the main renderer's composite picture and makes its
// targets anew; a filter of that size then runs in them (two targets for a filter of two passes,
// kept for the next run).
TEST_F(GLTest, TheFilterContextTakesTheCompositePicturesSizeAtEveryResize)
{
  TFilterManagerHack::ReregisterFilters();
  std::unique_ptr<TFilter> blur = TFilterManager::FilterByName("GaussianBlur");
  ASSERT_NE(blur, nullptr);
  TBitmap picture(40, 30);
  picture.Clear(0xFF000000);
  for (int y = 10; y < 20; ++y)
    for (int x = 15; x < 25; ++x)
      picture.SetPixel(x, y, 0xFFFFFFFF);
  blur->SetInput(&picture);
  const std::unique_ptr<TBitmap> alone = blur->Apply(); // in targets of its own

  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->ResetFilterContext(); // no renderer yet
  EXPECT_EQ(TFilterManager::ContextSize(), TPoint(0, 0));
  viewport->SetSize(40, 30);
  ASSERT_NE(viewport->MainPassRenderer()->CompositeTexture(), nullptr);
  EXPECT_EQ(viewport->MainPassRenderer()->CompositeTexture()->Width(), 40);
  EXPECT_EQ(TFilterManager::ContextSize(), TPoint(40, 30));
  EXPECT_EQ(TFilterManager::ContextCount(), 0);

  for (int run = 0; run < 2; ++run) {
    const std::unique_ptr<TBitmap> shared = blur->Apply();
    EXPECT_EQ(TFilterManager::ContextCount(), 2);
    EXPECT_EQ(TFilterManager::ContextIndex(), 0);
    ASSERT_EQ(shared->Width(), 40);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(shared->Pixel(x, y), alone->Pixel(x, y)) << x << "," << y << " run " << run;
  }
  EXPECT_NE(alone->Pixel(14, 15), 0xFF000000u); // blurred indeed
  // A picture of another size runs in targets of its own.
  TBitmap small(8, 8);
  small.Clear(0xFF336699);
  blur->SetInput(&small);
  EXPECT_EQ(blur->Apply()->Width(), 8);
  EXPECT_EQ(TFilterManager::ContextCount(), 2);

  viewport->SetSize(20, 10);
  EXPECT_EQ(TFilterManager::ContextSize(), TPoint(20, 10));
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
  owner.DestroyComponents();
  TFilterManager::UnInitialize();
  TFilterManager::ResizeContext(0, 0);
}

TEST_F(GLTest, TheFixedFrameRateSetsTheTickIntervalAndRefusesRatesBelowOne)
{
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  EXPECT_EQ(viewport->FixedFrameRate(), 60);
  EXPECT_EQ(viewport->FrameRateStep(), 16);
  EXPECT_EQ(viewport->FrameTimer()->Interval(), 16);
  for (auto [rate, step] : {std::pair{1000, 1}, std::pair{30, 33}, std::pair{1, 1000}}) {
    viewport->SetFixedFrameRate(rate);
    EXPECT_EQ(viewport->FrameRateStep(), step) << rate;
    EXPECT_EQ(viewport->FrameTimer()->Interval(), step) << rate;
  }
  for (int bad : {0, -1, -60}) {
    EXPECT_THROW(viewport->SetFixedFrameRate(bad), EArgumentOutOfRangeException) << bad;
    EXPECT_EQ(viewport->FixedFrameRate(), 1);
  }
}

// The ticks render and paint: the first paint starts the timer, then frames come without paints.
TEST_F(GLTest, TheFrameTimerRendersFramesOnceTheViewportWasPainted)
{
  {
    // A new viewport's timer waits for the first paint.
    TComponent owner(nullptr);
    auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
    viewport->SetSize(8, 8);
    EXPECT_TRUE(viewport->UseFixedFrameRate());
    EXPECT_FALSE(viewport->FrameTimer()->Active());
    viewport->SetColor(Blue);
    // Painted before any frame: the background colour.
    EXPECT_EQ(viewport->Widget()->grab().toImage().pixel(4, 4), QColor(0, 0, 255).rgb());
    EXPECT_TRUE(viewport->FrameTimer()->Active());
  }
  TScene scene;
  scene.Viewport->SetFixedFrameRate(200);
  scene.Viewport->SetUseFixedFrameRate(true);
  const int64_t before = scene.Viewport->FrameCount();
  // A scene that changes gets frame after frame (a still one gets none: see the next test).
  ASSERT_TRUE(PumpUntil([&] {
    scene.Cube->Position().SetX(scene.Cube->Position().X() == 0 ? 0.01f : 0.0f);
    return scene.Viewport->FrameCount() >= before + 3;
  }));
  const QImage picture = scene.Grab(); // paints show the last frame
  EXPECT_GT(Brightness(picture.pixel(32, 24)), 600);
  EXPECT_EQ(picture.pixel(0, 0), QColor(0, 0, 255).rgb());

  // Paused by switching the fixed frame rate off: once the pause has taken effect (a tick already
  // on its way has landed), no more ticks.
  scene.Viewport->SetUseFixedFrameRate(false);
  ASSERT_TRUE(PumpUntil([&] { return scene.Viewport->FrameTimer()->Paused() && TThread::QueueCount() == 0; }));
  const int64_t paused = scene.Viewport->FrameCount();
  CheckSynchronize();
  EXPECT_EQ(scene.Viewport->FrameCount(), paused);
  EXPECT_TRUE(scene.Viewport->FrameTimer()->Paused());
  EXPECT_FALSE(scene.Viewport->FrameTimer()->Active());
}

// A viewport inside a hidden window draws nothing on its ticks; shown, it does.
TEST_F(GLTest, TicksDrawNothingWhileTheViewportsWindowIsHidden)
{
  QWidget window;
  window.resize(32, 32);
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner, &window);
  viewport->SetSize(16, 16);
  viewport->SetFixedFrameRate(500);
  viewport->FrameTimer()->SetActive(true);
  // Ten ticks served while the window is hidden, a frame asked for before each (an idle viewport's
  // timer rests until one is).
  int served = 0;
  ASSERT_TRUE(TThread::WaitForSignal(
      [&] {
        viewport->Invalidate();
        served += CheckSynchronize() ? 1 : 0;
        return served >= 10;
      },
      60000));
  EXPECT_EQ(viewport->FrameCount(), 0);
  window.show();
  EXPECT_TRUE(PumpUntil([&] {
    viewport->Invalidate();
    return viewport->FrameCount() >= 1;
  }));
  owner.DestroyComponents(); // the viewport frees its widget before the window goes
}

namespace {

// The platform's clock for the idle test: milliseconds the test moves on by hand.
std::atomic<int64_t> GTestMilliseconds{0};
int64_t TestClock()
{
  return GTestMilliseconds.load() * 10000; // 100-ns ticks
}

// Waits (on the main thread's wake-up) until a job is queued for the main thread; false after
// AWait without one.
bool WaitForQueuedJob(std::chrono::milliseconds AWait)
{
  std::mutex lock;
  std::condition_variable queued;
  TThread::SetWakeMainThread([&] {
    std::lock_guard guard(lock);
    queued.notify_all();
  });
  std::unique_lock guard(lock);
  const bool any = queued.wait_for(guard, AWait, [] { return TThread::QueueCount() > 0; });
  guard.unlock();
  TThread::SetWakeMainThread(nullptr);
  return any;
}

// Moves the test clock on a tick's interval at a time until the frame timer has a tick waiting
// for the main thread (the timer's thread may start, or take up a resume, after the clock moved,
// and then counts its interval from there); false when none comes.
bool AdvanceToTheNextTick()
{
  for (int step = 0; step < 100; ++step) {
    GTestMilliseconds += 16;
    if (WaitForQueuedJob(std::chrono::milliseconds(100)))
      return true;
  }
  return false;
}

} // namespace

// Ticks come as the test clock moves on; a viewport whose picture cannot change draws no frame
// and its timer rests, until something changes.
TEST_F(GLTest, AStillViewportDrawsNoFramesWhileTheClockRunsOnAndOneWhenSomethingChanges)
{
  GTestMilliseconds = 1000;
  SetClockForTesting(&TestClock);
  struct TRealClockAgain {
    ~TRealClockAgain() { SetClockForTesting(nullptr); }
  } realClockAgain;
  TScene scene;
  scene.Viewport->SetUseFixedFrameRate(true); // 60 a second: a tick every 16 ms of the clock
  scene.Grab(); // the first paint starts the timer
  // The first tick draws the first frame; the next one finds nothing to draw and rests the timer.
  for (int64_t frames : {1, 1}) {
    ASSERT_TRUE(AdvanceToTheNextTick());
    CheckSynchronize();
    EXPECT_EQ(scene.Viewport->FrameCount(), frames);
  }
  EXPECT_FALSE(scene.Viewport->FrameTimer()->Active());
  // Two seconds of the clock: no tick, no frame.
  for (int i = 0; i < 125; ++i) {
    GTestMilliseconds += 16;
    CheckSynchronize();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(scene.Viewport->FrameCount(), 1);
  EXPECT_EQ(TThread::QueueCount(), 0);

  // The cube moves: the timer wakes, the next tick draws exactly one frame showing it moved.
  scene.Cube->Position().SetX(0.5f);
  EXPECT_TRUE(scene.Viewport->FrameTimer()->Active());
  for (int64_t frames : {2, 2}) {
    ASSERT_TRUE(AdvanceToTheNextTick());
    CheckSynchronize();
    EXPECT_EQ(scene.Viewport->FrameCount(), frames);
  }
  EXPECT_FALSE(scene.Viewport->FrameTimer()->Active());
}

// Freed while the timer thread waits for the main thread to take a tick: the destructor neither
// deadlocks nor lets the tick reach the freed viewport (AddressSanitizer would tell).
TEST_F(GLTest, AViewportFreedWhileTicksArePendingFreesCleanly)
{
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto scene = std::make_unique<TScene>(16, 16);
    scene->Viewport->SetUseFixedFrameRate(true);
    scene->Viewport->SetFixedFrameRate(1000);
    scene->Grab();
    // Let a few frames run (the scene changing between them), then wait until a tick is waiting
    // in the queue.
    ASSERT_TRUE(PumpUntil([&] {
      scene->Viewport->Invalidate();
      return scene->Viewport->FrameCount() >= 2;
    }));
    scene->Viewport->Invalidate();
    ASSERT_TRUE(WaitForQueuedJob());
    if (round % 2 == 0)
      scene->Viewport->Free(); // the viewport alone, the scene's objects stay
    scene.reset();
    CheckSynchronize();
  }
  EXPECT_EQ(TThread::QueueCount(), 0);
}

// ---- render passes

constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Green = 0xFF00FF00;
constexpr TAlphaColor White = 0xFFFFFFFF;

bool IsColor(QRgb APixel, TAlphaColor AColor)
{
  const QColor want = QColor::fromRgba(AColor);
  return std::abs(qRed(APixel) - want.red()) < 8 && std::abs(qGreen(APixel) - want.green()) < 8 &&
         std::abs(qBlue(APixel) - want.blue()) < 8;
}

// The scene's cube in unlit red, a second cube, and a pass controller that draws through the scene
// camera into a picture cleared to green.
struct TPassScene : TScene {
  std::unique_ptr<TQuelmarDefaultMaterialSource> RedMaterial = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  std::unique_ptr<TQuelmarDefaultMaterialSource> WhiteMaterial = TComponent::CreateUnowned<TQuelmarDefaultMaterialSource>();
  TQuelmarCube* Other;
  std::unique_ptr<TQuelmarRenderPassController> Pass;

  explicit TPassScene(TPoint3D AOtherPosition)
  {
    RedMaterial->SetUseLighting(false);
    RedMaterial->SetColor(Red);
    WhiteMaterial->SetUseLighting(false);
    WhiteMaterial->SetColor(White);
    Cube->SetMaterialSource(RedMaterial.get());
    Other = TComponent::Create<TQuelmarCube>(&Owner);
    Other->SetWidth(2);
    Other->SetHeight(2);
    Other->SetDepth(2);
    Other->Position().SetPoint(AOtherPosition);
    Other->SetMaterialSource(WhiteMaterial.get());
    Other->SetParent(Viewport);
    TThread::ProcessQueue();
  }
  ~TPassScene()
  {
    Pass.reset();
    Cube->SetMaterialSource(nullptr);
    Other->SetMaterialSource(nullptr);
  }

  void AddPass(TRenderPassType AType, TRenderPassRenderingProc AProc = TRenderPassRenderingProc::DefaultRendering)
  {
    Pass = TComponent::CreateUnowned<TQuelmarRenderPassController>("P");
    Pass->SetType(AType);
    Pass->SetRenderProc(AProc);
    Pass->SetOverwriteColor(true);
    Pass->SetBackgroundColor(Green);
    Pass->OnBeginRender = [this, AProc](TObject*, TContext3D* AContext, int32_t, TRenderPassRecord*) {
      AContext->SetCameraMatrix(Camera->CameraMatrix());
      AContext->SetCameraAngleOfView(Camera->AngleOfView());
      // A list pass draws into whatever its target holds: it starts from a cleared one here.
      if (AProc == TRenderPassRenderingProc::ListRendering)
        static_cast<TCustomContextOpenGL*>(AContext)->ClearEx({TRenderTarget::Color_0, TRenderTarget::Depth}, Green,
                                                              1.0f, 0);
    };
    Pass->SetViewport(Viewport);
  }

  // The pass's own picture, read back from its context.
  QRgb PassPixel(QPoint APoint)
  {
    TCustomContextOpenGL* context = Pass->RendererContext();
    const int32_t w = context->Width(), h = context->Height();
    QImage image(w, h, QImage::Format_ARGB32);
    context->CopyToBits(image.bits(), static_cast<int32_t>(image.bytesPerLine()), TRect(0, 0, w, h));
    return image.pixel(APoint);
  }

  QPoint ScreenOf(TPoint3D APoint)
  {
    const TPointF p = Viewport->WorldToScreen(APoint);
    return QPoint(static_cast<int>(std::lround(p.X)), static_cast<int>(std::lround(p.Y)));
  }
};

// While a pass renders, the controls its controller ignores stay out of its picture; the main
// pass still draws them. The viewport shows the main picture after a Pre pass and the last Post
// pass's picture after a Post one.
TEST_F(GLTest, APassLeavesOutTheControlsItsControllerIgnores)
{
  for (TRenderPassType type : {TRenderPassType::Pre, TRenderPassType::Post}) {
    SCOPED_TRACE(type == TRenderPassType::Pre ? "Pre" : "Post");
    TPassScene scene({2, 0, 0});
    scene.Cube->Position().SetX(-2);
    const QImage before = scene.Grab();
    const QPoint ignored = scene.ScreenOf({-2, 0, 0}), drawn = scene.ScreenOf({2, 0, 0});
    ASSERT_TRUE(IsColor(before.pixel(ignored), Red));
    ASSERT_TRUE(IsColor(before.pixel(drawn), White));

    scene.AddPass(type);
    scene.Pass->IgnoreControl(scene.Cube);
    const QImage picture = scene.Grab();
    EXPECT_TRUE(IsColor(scene.PassPixel(ignored), Green)) << std::hex << scene.PassPixel(ignored);
    EXPECT_TRUE(IsColor(scene.PassPixel(drawn), White)) << std::hex << scene.PassPixel(drawn);
    EXPECT_TRUE(IsColor(picture.pixel(ignored), type == TRenderPassType::Pre ? Red : Green))
        << std::hex << picture.pixel(ignored);
    EXPECT_TRUE(IsColor(picture.pixel(drawn), White)) << std::hex << picture.pixel(drawn);

    // No longer ignored: the pass draws both.
    scene.Pass->IgnoredControls()->Clear();
    scene.Grab();
    EXPECT_TRUE(IsColor(scene.PassPixel(ignored), Red)) << std::hex << scene.PassPixel(ignored);
  }
}

// The pass renderer's context takes over the render states of the main renderer's context when it
// becomes current. A list pass sets no states of its own: the white cube behind the red one shows
// through it exactly when depth testing is off on the main context, whatever the pass's context
// had before.
TEST_F(GLTest, APassDrawsWithTheRenderStatesOfTheMainContext)
{
  struct TCase {
    TContextState Main, PassBefore;
    TAlphaColor Centre;
  };
  for (const TCase& c : {TCase{TContextState::csZTestOff, TContextState::csZTestOn, White},
                         TCase{TContextState::csZTestOn, TContextState::csZTestOff, Red}}) {
    SCOPED_TRACE(c.Main == TContextState::csZTestOff ? "depth test off" : "depth test on");
    TPassScene scene({0, 0, 4}); // behind the red cube, drawn after it
    scene.Grab();
    scene.AddPass(TRenderPassType::Pre, TRenderPassRenderingProc::ListRendering);
    TContext3D* mainContext = scene.Viewport->MainPassRenderer()->SharedContext();
    mainContext->SetContextState(c.Main);
    scene.Pass->RendererContext()->SetContextState(c.PassBefore);
    const QImage picture = scene.Grab();
    EXPECT_TRUE(IsColor(scene.PassPixel({32, 24}), c.Centre)) << std::hex << scene.PassPixel({32, 24});
    // The main pass sets its own states: the red cube in front.
    EXPECT_TRUE(IsColor(picture.pixel(32, 24), Red)) << std::hex << picture.pixel(32, 24);
  }
}

// ---- the frame timer alone

TEST(QuelmarTimer, TicksComeWhileActiveAndStopWhilePaused)
{
  TQuelmarTimer timer;
  EXPECT_FALSE(timer.Active());
  EXPECT_EQ(timer.Interval(), 1000);
  int ticks = 0;
  timer.SetInterval(2);
  timer.SetOnTimer([&](TQuelmarTimer* ASender) {
    EXPECT_EQ(ASender, &timer);
    EXPECT_TRUE(TThread::IsMainThread());
    ++ticks;
  });
  timer.SetActive(true);
  EXPECT_TRUE(timer.Active());
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 5; }));
  timer.SetActive(false);
  EXPECT_FALSE(timer.Active());
  // Once the pause has taken effect (a tick that was on its way has landed), no tick comes.
  ASSERT_TRUE(PumpUntil([&] { return timer.Paused(); }));
  const int paused = ticks;
  CheckSynchronize();
  EXPECT_EQ(ticks, paused);
  EXPECT_TRUE(timer.Paused());
  timer.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= paused + 5; }));
}

TEST(QuelmarTimer, EnqueuedTicksDoNotWaitAndQueuedTicksOfAFreedTimerAreDropped)
{
  int ticks = 0;
  {
    TQuelmarTimer timer;
    timer.SetMode(TQuelmarTimerMode::Enqueued);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TQuelmarTimer*) { ++ticks; });
    timer.SetActive(true);
    // Nobody takes the ticks: they pile up in the queue, the thread goes on.
    EXPECT_TRUE(TThread::WaitForSignal([] { return TThread::QueueCount() >= 3; }, 60000));
  }
  CheckSynchronize();
  EXPECT_EQ(ticks, 0);
}

TEST(QuelmarTimer, FramesPerSecondAreMeasuredOverWholeSecondsOfTheClock)
{
  // On a clock the test moves a tick's interval at a time, each tick comes once its interval has
  // passed, and the rate is known after one whole second of the clock: not before.
  qvtest::TFakeClock clock;
  TQuelmarTimer timer;
  timer.SetInterval(10);
  EXPECT_EQ(timer.FPS(), 0.0f);
  int ticks = 0;
  timer.SetOnTimer([&](TQuelmarTimer*) { ++ticks; });
  timer.SetActive(true);
  for (int tick = 1; tick <= 99; ++tick) {
    clock.Advance(10);
    ASSERT_TRUE(PumpUntil([&] { return ticks == tick; })) << tick;
  }
  EXPECT_EQ(timer.FPS(), 0.0f); // 990 ms: no whole second yet
  // The rate of a second is taken right after its last tick, so it is known once the next tick
  // has come.
  for (int tick = 100; tick <= 101; ++tick) {
    clock.Advance(10);
    ASSERT_TRUE(PumpUntil([&] { return ticks == tick; })) << tick;
  }
  EXPECT_EQ(timer.FPS(), 100.0f);
}

TEST(QuelmarTimer, ATimerDisposedFromItsOwnTickEndsAfterTheTick)
{
  auto timer = std::make_unique<TQuelmarTimer>();
  TQuelmarTimer* raw = timer.get();
  int ticks = 0;
  raw->SetInterval(1);
  raw->SetOnTimer([&](TQuelmarTimer* ASender) {
    ++ticks;
    EXPECT_TRUE(ASender->InTick());
    TQuelmarTimer::Dispose(std::move(timer)); // would deadlock if waited for here
  });
  raw->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks == 1 && TThread::QueueCount() == 0; }));
  EXPECT_EQ(timer, nullptr);
  // The timer went with the job the tick queued, and its thread with it (freeing it waits for the
  // thread): no tick can come any more.
  CheckSynchronize();
  EXPECT_EQ(ticks, 1);
}

// ---- picking, screen and world, screenshots, edit mode, sky box

namespace {

// Three cubes side by side in front of the camera, 1.5 units each, 3 units apart.
struct TThreeCubes : TScene {
  TQuelmarCube* Cubes[3];
  TThreeCubes() : TScene(96, 48)
  {
    Cube->Position().SetX(-3);
    Cube->SetWidth(1.5f);
    Cube->SetHeight(1.5f);
    Cube->SetDepth(1.5f);
    Cubes[0] = Cube;
    for (int i = 1; i < 3; ++i) {
      Cubes[i] = TComponent::Create<TQuelmarCube>(&Owner);
      Cubes[i]->SetWidth(1.5f);
      Cubes[i]->SetHeight(1.5f);
      Cubes[i]->SetDepth(1.5f);
      Cubes[i]->Position().SetX(-3.0f + 3.0f * float(i));
      Cubes[i]->SetMaterialSource(Material.get());
      Cubes[i]->SetParent(Viewport);
    }
    TThread::ProcessQueue();
  }
  ~TThreeCubes()
  {
    for (TQuelmarCube* c : Cubes)
      c->SetMaterialSource(nullptr);
  }
};

} // namespace

TEST_F(GLTest, PickingFindsEachOfThreeObjectsAtItsScreenPointAndNoneOnTheBackground)
{
  TThreeCubes scene;
  scene.Grab(); // one frame: the view is known
  int moves[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    scene.Cubes[i]->OnMouseMove = [&moves, i](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {
      ++moves[i];
    };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TPointF at = scene.Viewport->WorldToScreen(scene.Cubes[i]->AbsolutePosition());
    EXPECT_EQ(scene.Viewport->ObjectAtPoint(at), scene.Cubes[i]);
    EXPECT_EQ(scene.Viewport->FindTarget(at), scene.Cubes[i]);
    TControl3D* cast = scene.Viewport->RayCastIntersect(at);
    EXPECT_EQ(cast, scene.Cubes[i]) << (cast ? typeid(*cast).name() : "none");
    EXPECT_EQ(moves[i], 1); // the ray cast hands its ray to the move handler
  }
  // Left, right and middle of the picture as the projection places them.
  EXPECT_LT(scene.Viewport->WorldToScreen(scene.Cubes[0]->AbsolutePosition()).X, 48);
  EXPECT_NEAR(scene.Viewport->WorldToScreen(scene.Cubes[1]->AbsolutePosition()).X, 48, 0.5);
  EXPECT_GT(scene.Viewport->WorldToScreen(scene.Cubes[2]->AbsolutePosition()).X, 48);
  // Between the cubes: the viewport itself, no 3D object, nothing for the ray cast.
  for (TPointF background : {TPointF(2, 2), TPointF(31, 24), TPointF(93, 45)}) {
    EXPECT_EQ(scene.Viewport->ObjectAtPoint(background), scene.Viewport);
    EXPECT_EQ(scene.Viewport->RayCastIntersect(background), nullptr);
  }
  // Outside the viewport: nothing at all.
  EXPECT_EQ(scene.Viewport->ObjectAtPoint(TPointF(-5, 10)), nullptr);
  // A hidden object is not found; an object without 3D handlers is found by ObjectAtPoint only.
  scene.Cubes[2]->SetVisible(false);
  const TPointF right = scene.Viewport->WorldToScreen(scene.Cubes[2]->AbsolutePosition());
  EXPECT_EQ(scene.Viewport->ObjectAtPoint(right), scene.Viewport);
  scene.Cubes[1]->OnMouseMove = nullptr;
  const TPointF middle = scene.Viewport->WorldToScreen(scene.Cubes[1]->AbsolutePosition());
  EXPECT_EQ(scene.Viewport->ObjectAtPoint(middle), scene.Cubes[1]);
  EXPECT_EQ(scene.Viewport->RayCastIntersect(middle), nullptr);
}

TEST_F(GLTest, ScreenToWorldAndBackRoundTripsWithinAPixel)
{
  for (bool sceneCamera : {true, false}) {
    SCOPED_TRACE(sceneCamera ? "scene camera" : "design camera (no Camera set)");
    TScene scene;
    if (!sceneCamera)
      scene.Viewport->SetCamera(nullptr); // the design camera is used: no camera to dereference
    scene.Grab();
    for (TPointF p : {TPointF(0, 0), TPointF(32, 24), TPointF(5.5f, 40), TPointF(63, 47)}) {
      const TPoint3D world = scene.Viewport->ScreenToWorld(p);
      const TPointF back = scene.Viewport->WorldToScreen(world);
      EXPECT_NEAR(back.X, p.X, 1.0) << p.X << "," << p.Y;
      EXPECT_NEAR(back.Y, p.Y, 1.0) << p.X << "," << p.Y;
    }
    // The origin lies straight ahead of both cameras.
    const TPointF origin = scene.Viewport->WorldToScreen({0, 0, 0});
    EXPECT_NEAR(origin.X, 32, 0.5);
    EXPECT_NEAR(origin.Y, 24, 0.5);
  }
}

TEST_F(GLTest, AScreenshotEqualsTheViewportsGrab)
{
  TScene scene;
  {
    // Before the first frame: a cleared bitmap of the viewport's size.
    const std::unique_ptr<TBitmap> early = scene.Viewport->MakeScreenshot();
    ASSERT_EQ(early->Width(), 64);
    ASSERT_EQ(early->Height(), 48);
    EXPECT_EQ(early->Pixel(0, 0), 0u);
    EXPECT_EQ(early->Pixel(32, 24), 0u);
  }
  const QImage grabbed = scene.Grab();
  const std::unique_ptr<TBitmap> shot = scene.Viewport->MakeScreenshot();
  ASSERT_EQ(shot->Width(), grabbed.width());
  ASSERT_EQ(shot->Height(), grabbed.height());
  int differing = 0;
  for (int y = 0; y < grabbed.height(); ++y)
    for (int x = 0; x < grabbed.width(); ++x)
      differing += shot->Pixel(x, y) != grabbed.pixel(x, y);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(Brightness(shot->Pixel(32, 24)), 600);
}

TEST_F(GLTest, EditModeSetsTheViewAsideAndDragsMoveTheRigTarget)
{
  TScene scene;
  int presses2D = 0;
  scene.Viewport->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { ++presses2D; };
  scene.Viewport->SetFrustumCulling(true);
  scene.Viewport->ResetDesignCamera(); // outside edit mode: nothing
  scene.Viewport->GetDesignCamera()->Position().SetPoint({1, -5, -20});
  scene.Viewport->ResetDesignCamera();
  EXPECT_FLOAT_EQ(scene.Viewport->GetDesignCamera()->Position().X(), 1);

  scene.Viewport->SetEditMode(true);
  EXPECT_TRUE(scene.Viewport->EditMode());
  EXPECT_TRUE(scene.Viewport->UsingDesignCamera());
  EXPECT_FALSE(scene.Viewport->FrustumCulling());
  EXPECT_FALSE(scene.Viewport->OnMouseDown);
  EXPECT_TRUE(scene.Cube->DesignLocked());
  EXPECT_FALSE(scene.Viewport->DesignCameraTarget()->Locked());
  EXPECT_EQ(scene.Viewport->CurrentCamera(), scene.Viewport->GetDesignCamera());
  EXPECT_EQ(scene.Viewport->ObjectAtPoint(TPointF(2, 2)), nullptr); // the viewport takes no hits
  // The overlay: a yellow frame.
  const QImage overlay = scene.Grab();
  EXPECT_EQ(overlay.pixel(1, 1), QColor(255, 255, 0).rgb());

  QWidget* widget = scene.Viewport->Widget();
  TDummy* target = scene.Viewport->DesignCameraTarget();
  const TPoint3D start = target->Position().Point();
  const TPoint3D away = (target->AbsolutePosition() - scene.Viewport->GetDesignCamera()->AbsolutePosition()).Normalize();
  // A Shift-drag with the left button: 0.25 units per move event.
  SendMouse(widget, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::ShiftModifier);
  SendMouse(widget, QEvent::MouseMove, {20, 10}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_NEAR((target->Position().Point() - start).Length(), 0.25, 1e-5);
  // Then straight down the screen: 0.25 units away from the camera, which moves with its target.
  SendMouse(widget, QEvent::MouseMove, {20, 30}, Qt::LeftButton, Qt::ShiftModifier);
  const TPoint3D moved = target->Position().Point();
  const TPoint3D expected = start + TPoint3D(0.25f, 0, 0) - away * 0.25f;
  EXPECT_NEAR(moved.X, expected.X, 1e-5);
  EXPECT_NEAR(moved.Y, expected.Y, 1e-5);
  EXPECT_NEAR(moved.Z, expected.Z, 1e-5);
  EXPECT_EQ(scene.Viewport->DesignPosition().Point(), moved);
  // Without Shift nothing moves.
  SendMouse(widget, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
  EXPECT_EQ(target->Position().Point(), moved);
  SendMouse(widget, QEvent::MouseButtonRelease, {40, 30}, Qt::LeftButton);
  // A Shift-drag with the right button turns the target about Y by the horizontal distance.
  SendMouse(widget, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::ShiftModifier);
  SendMouse(widget, QEvent::MouseMove, {22, 15}, Qt::RightButton, Qt::ShiftModifier);
  SendMouse(widget, QEvent::MouseButtonRelease, {22, 15}, Qt::RightButton, Qt::ShiftModifier);
  EXPECT_FLOAT_EQ(target->RotationAngle().Y(), 12);
  EXPECT_FLOAT_EQ(scene.Viewport->DesignRotationAngle().Y(), 12);
  EXPECT_EQ(presses2D, 0);

  scene.Viewport->ResetDesignCamera();
  EXPECT_EQ(scene.Viewport->GetDesignCamera()->Position().Point(), TPoint3D(0, -5, -20));
  EXPECT_EQ(target->Position().Point(), TPoint3D(0, 0, 0));
  EXPECT_FLOAT_EQ(target->RotationAngle().Y(), 0);

  scene.Viewport->ToggleEditMode();
  EXPECT_FALSE(scene.Viewport->EditMode());
  EXPECT_FALSE(scene.Viewport->UsingDesignCamera());
  EXPECT_TRUE(scene.Viewport->FrustumCulling());
  EXPECT_FALSE(scene.Cube->DesignLocked());
  EXPECT_TRUE(scene.Viewport->DesignCameraTarget()->Locked());
  SendMouse(widget, QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton);
  EXPECT_EQ(presses2D, 1); // the handler is back
}

namespace {

std::unique_ptr<TBitmap> Square(int ASide, TAlphaColor AColor)
{
  auto picture = std::make_unique<TBitmap>(ASide, ASide);
  picture->Clear(AColor);
  return picture;
}

} // namespace

TEST_F(GLTest, TheSkyBoxShowsItsSixFacesInTheSixViewDirections)
{
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetSize(16, 16);
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->SetParent(viewport);
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  sky->SetParent(viewport);
  TThread::ProcessQueue();
  // One colour per face, in face order: +X, -X, +Y, -Y, +Z, -Z.
  const TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int f = 0; f < 6; ++f)
    sky->SetTexture(static_cast<TQuelmarCubeMapFace>(f), Square(4, colours[f]).get());

  std::vector<int> seen;
  for (TPoint3D angles : {TPoint3D(0, 0, 0), TPoint3D(0, 90, 0), TPoint3D(0, 180, 0), TPoint3D(0, 270, 0),
                          TPoint3D(90, 0, 0), TPoint3D(-90, 0, 0)}) {
    camera->RotationAngle().SetPoint(angles);
    // The face the view meets: the major axis of its direction in the box's own space, whose
    // scale (1, -1, 1) turns the scene's Y around.
    const TPoint3D d = camera->AbsoluteDirection();
    const float local[3] = {d.X, -d.Y, d.Z};
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(local[i]) > std::fabs(local[axis]))
        axis = i;
    const int face = axis * 2 + (local[axis] < 0 ? 1 : 0);
    seen.push_back(face);
    const QImage picture = viewport->Widget()->grab().toImage();
    EXPECT_EQ(picture.pixel(8, 8), QColor::fromRgba(colours[face]).rgb())
        << "angles " << angles.X << "," << angles.Y << " face " << face;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(GLTest, SkyBoxDefaultsFaceSizesAndFog)
{
  TComponent owner(nullptr);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  TThread::ProcessQueue();
  EXPECT_EQ(sky->Size(), TPoint3D(100, 100, 100));
  EXPECT_EQ(sky->Scale().Point(), TPoint3D(1, -1, 1));
  EXPECT_TRUE(sky->TwoSide());
  EXPECT_FALSE(sky->HitTest());
  EXPECT_TRUE(sky->Opaque());
  EXPECT_FALSE(sky->FrustumCullingCheck());
  EXPECT_TRUE(sky->AllowFog());
  for (int f = 0; f < 6; ++f)
    EXPECT_EQ(sky->GetTexture(static_cast<TQuelmarCubeMapFace>(f))->Width(), 0);
  EXPECT_TRUE(TQuelmarRenderingHelper::IsAlwaysRendered(sky));

  const std::string sizeMessage =
      "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
  sky->SetTexture(TQuelmarCubeMapFace::PositiveX, Square(16, 0xFFFF0000).get());
  for (auto [w, h] : {std::pair{16, 8}, std::pair{12, 12}, std::pair{0, 0}}) {
    TBitmap bad(w, h);
    try {
      sky->SetTexture(TQuelmarCubeMapFace::PositiveX, &bad);
      ADD_FAILURE() << w << " x " << h << " accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), sizeMessage);
    }
    EXPECT_EQ(sky->GetTexture(TQuelmarCubeMapFace::PositiveX)->Width(), 16); // kept
  }
  // Powers of two by an integer test: 8192 and 32768 are not fractional.
  for (int side : {1, 2, 256, 8192, 32768})
    EXPECT_TRUE(IsPowerOfTwoSide(side)) << side;
  for (int side : {0, -4, 3, 300, 8191})
    EXPECT_FALSE(IsPowerOfTwoSide(side)) << side;

  // Faces of different sizes fail the next drawing with both sizes named.
  sky->SetTexture(TQuelmarCubeMapFace::NegativeX, Square(8, 0xFF00FF00).get());
  try {
    sky->UpdateCubeMap();
    ADD_FAILURE() << "different sizes accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "All cubemap textures must have equal dimensions! (width 16 <> 8 or height 16 <> 8)");
  }
  sky->UpdateCubeMap(); // nothing changed since: no upload, no error

  // Fog: mode 0 unless allowed; else the mode bits with bit 1 when enabled.
  TQuelmarFogSettings fog = TQuelmarFogSettings::Create(true, 2, 0.01f, 1, 2);
  EXPECT_EQ(TQuelmarSkyBoxMaterial::FogModeOf(false, fog), 0);
  EXPECT_EQ(TQuelmarSkyBoxMaterial::FogModeOf(true, fog), 3);
  fog.Enabled = false;
  EXPECT_EQ(TQuelmarSkyBoxMaterial::FogModeOf(true, fog), 2);
  sky->SetAllowFog(false);
  EXPECT_FALSE(sky->AllowFog());

  // The shader texts end their lines with CR LF, except the vertex text's last line.
  const std::string& vertex = TQuelmarSkyBoxMaterial::VertexShaderText();
  EXPECT_EQ(vertex.substr(0, 16), "#version 430\r\n\r\n");
  EXPECT_EQ(vertex.substr(vertex.size() - 3), "\r\n}");
  const std::string& pixel = TQuelmarSkyBoxMaterial::PixelShaderText();
  EXPECT_EQ(pixel.substr(pixel.size() - 3), "}\r\n");
}

// Each named side is the face of its axis and sign, read and written alike.
TEST_F(GLTest, TheSkyBoxsNamedSidesAreTheFacesOfTheirAxes)
{
  TComponent owner(nullptr);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  TThread::ProcessQueue();
  struct TSide {
    const char* Name;
    TBitmap* (TQuelmarSkyBox::*Get)() const;
    void (TQuelmarSkyBox::*Set)(const TBitmap*);
    TQuelmarCubeMapFace Face;
  };
  const TSide sides[] = {
      {"RightSide", &TQuelmarSkyBox::RightSide, &TQuelmarSkyBox::SetRightSide, TQuelmarCubeMapFace::PositiveX},
      {"LeftSide", &TQuelmarSkyBox::LeftSide, &TQuelmarSkyBox::SetLeftSide, TQuelmarCubeMapFace::NegativeX},
      {"TopSide", &TQuelmarSkyBox::TopSide, &TQuelmarSkyBox::SetTopSide, TQuelmarCubeMapFace::PositiveY},
      {"BottomSide", &TQuelmarSkyBox::BottomSide, &TQuelmarSkyBox::SetBottomSide, TQuelmarCubeMapFace::NegativeY},
      {"BackSide", &TQuelmarSkyBox::BackSide, &TQuelmarSkyBox::SetBackSide, TQuelmarCubeMapFace::PositiveZ},
      {"FrontSide", &TQuelmarSkyBox::FrontSide, &TQuelmarSkyBox::SetFrontSide, TQuelmarCubeMapFace::NegativeZ},
  };
  TAlphaColor colour = 0xFF000001;
  for (const TSide& side : sides)
    (sky->*side.Set)(Square(4, colour++).get());
  colour = 0xFF000001;
  for (const TSide& side : sides) {
    EXPECT_EQ((sky->*side.Get)(), sky->GetTexture(side.Face)) << side.Name;
    EXPECT_EQ(sky->GetTexture(side.Face)->Pixel(1, 1), colour++) << side.Name;
  }
  // A named side refuses what the face refuses.
  TBitmap oblong(8, 4);
  EXPECT_THROW(sky->SetTopSide(&oblong), Exception);
  EXPECT_EQ(sky->TopSide()->Width(), 4);
}

TEST_F(GLTest, SkyBoxFacesLoadFromFilesInTheirOrder)
{
  qvtest::TempDir folder;
  const std::string path = folder.file("sky_");
  const char* words[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
  for (int f = 0; f < 6; ++f)
    Square(4, 0xFF000000u | uint32_t(f + 1))->SaveToFile(path + words[f] + ".png");
  TComponent owner(nullptr);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  TThread::ProcessQueue();
  sky->LoadCubeMapFacesFromPath(path, ".png");
  for (int f = 0; f < 6; ++f)
    EXPECT_EQ(sky->GetTexture(static_cast<TQuelmarCubeMapFace>(f))->Pixel(1, 1), 0xFF000000u | uint32_t(f + 1)) << f;
  // A missing file stops the loading; the faces read before it stay.
  std::remove((path + "posy.png").c_str());
  auto* second = TComponent::Create<TQuelmarSkyBox>(&owner);
  TThread::ProcessQueue();
  EXPECT_THROW(second->LoadCubeMapFacesFromPath(path, ".png"), Exception);
  EXPECT_EQ(second->GetTexture(TQuelmarCubeMapFace::NegativeZ)->Width(), 4);
  EXPECT_EQ(second->GetTexture(TQuelmarCubeMapFace::PositiveZ)->Width(), 4);
  EXPECT_EQ(second->GetTexture(TQuelmarCubeMapFace::PositiveY)->Width(), 0);
  EXPECT_EQ(second->GetTexture(TQuelmarCubeMapFace::PositiveX)->Width(), 0);
}

// A sky box stored in a component stream and read back as a new one has the same faces, pixel for
// pixel, and fog switch, and draws the same picture in the six view directions. The scene's fog
// would cover a sky box that allows it: a lost switch shows.
TEST_F(GLTest, ASkyBoxReadFromAComponentStreamHasItsFacesAndFogSwitchAndDrawsTheSame)
{
  RegisterQuelmarSkyBoxClass();
  TComponent owner(nullptr);
  auto* viewport = TComponent::Create<TQuelmarViewport>(&owner);
  viewport->SetUseFixedFrameRate(false);
  viewport->SetSize(16, 16);
  viewport->SetFog(true);
  viewport->SetFogMode(2); // linear, whole from 2 units on: the box's sides lie far beyond
  viewport->SetFogStart(1);
  viewport->SetFogEnd(2);
  viewport->SetFogColor(TAlphaColorF(1, 1, 1, 1));
  auto* camera = TComponent::Create<TCamera>(&owner);
  camera->SetParent(viewport);
  viewport->SetCamera(camera);
  viewport->SetUsingDesignCamera(false);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  sky->SetName("Sky");
  sky->SetParent(viewport);
  TThread::ProcessQueue();
  // Each face a pattern of its own, so that a face turned or swapped shows.
  for (int f = 0; f < 6; ++f) {
    TBitmap face(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        face.SetPixel(x, y, 0xFF000000u | uint32_t(f * 40) << 16 | uint32_t(x * 32) << 8 | uint32_t(y * 32));
    sky->SetTexture(static_cast<TQuelmarCubeMapFace>(f), &face);
  }
  sky->SetAllowFog(false);
  const auto pictures = [&] {
    std::vector<QImage> result;
    for (TPoint3D angles : {TPoint3D(0, 0, 0), TPoint3D(0, 90, 0), TPoint3D(0, 180, 0), TPoint3D(0, 270, 0),
                            TPoint3D(90, 0, 0), TPoint3D(-90, 0, 0)}) {
      camera->RotationAngle().SetPoint(angles);
      result.push_back(viewport->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32));
    }
    return result;
  };
  const std::vector<QImage> original = pictures();
  ASSERT_NE(original[0].pixel(8, 8), qRgb(255, 255, 255)); // a face, not the fog
  std::vector<QImage> faces;
  for (int f = 0; f < 6; ++f)
    faces.push_back(sky->GetTexture(static_cast<TQuelmarCubeMapFace>(f))->Image());

  TStringStream form;
  TWriter(form).WriteRootComponent(*sky);
  sky->Free();
  form.SetPosition(0);
  auto* read = dynamic_cast<TQuelmarSkyBox*>(TReader(form).ReadComponent(&owner));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Name(), "Sky");
  EXPECT_FALSE(read->AllowFog());
  EXPECT_EQ(read->Scale().Point(), TPoint3D(1, -1, 1));
  for (int f = 0; f < 6; ++f)
    EXPECT_TRUE(read->GetTexture(static_cast<TQuelmarCubeMapFace>(f))->Image() == faces[size_t(f)]) << "face " << f;
  read->SetParent(viewport);
  const std::vector<QImage> again = pictures();
  for (size_t i = 0; i < original.size(); ++i)
    EXPECT_TRUE(again[i] == original[i]) << "view " << i;
  // Allowed the fog, the box disappears in it.
  read->SetAllowFog(true);
  camera->RotationAngle().SetPoint({0, 0, 0});
  EXPECT_EQ(viewport->Widget()->grab().toImage().pixel(8, 8), qRgb(255, 255, 255));
  owner.DestroyComponents();
  UnregisterQuelmarSkyBoxClass();
}

// A sky box stores its fog switch and only the faces that hold a picture. Every cut of its stream,
// a picture that is no picture, a switch of another kind and a face the box refuses fail with the
// reader's message naming the property, and leave no sky box behind.
TEST_F(GLTest, ADamagedSkyBoxStreamFailsWithItsMessageAndLeavesNoSkyBox)
{
  RegisterQuelmarSkyBoxClass();
  TComponent sources(nullptr), owner(nullptr);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&sources);
  sky->SetName("Sky");
  sky->SetTopSide(Square(4, 0xFF204060).get());
  TThread::ProcessQueue();
  TStringStream stored;
  TWriter(stored).WriteRootComponent(*sky);
  const std::string good = stored.DataString();
  EXPECT_NE(good.find("\x08" "AllowFog\x09"), std::string::npos); // true
  EXPECT_NE(good.find("\x07TopSide\x0A"), std::string::npos); // a binary value
  for (const char* empty : {"RightSide", "LeftSide", "BottomSide", "BackSide", "FrontSide"})
    EXPECT_EQ(good.find(empty), std::string::npos) << empty;

  const auto patched = [&](size_t AAt, std::string_view ABytes) {
    std::string bytes = good;
    bytes.replace(AAt, ABytes.size(), ABytes);
    return bytes;
  };
  // An oblong face, which the box refuses as SetTexture does: the stream up to the face's name,
  // then the face.
  TStringStream oblong;
  {
    TWriter writer(oblong);
    oblong.WriteBuffer(good.data(), int64_t(good.find("TopSide") - 1));
    writer.WriteStr("TopSide");
    TBitmap face(8, 4);
    face.Clear(0xFF204060);
    writer.WriteBitmap(face);
    writer.WriteListEnd();
    writer.WriteListEnd();
  }
  const size_t png = good.find("\x89PNG");
  ASSERT_NE(png, std::string::npos);
  // The bytes, and the message they fail with (any, for the cuts).
  std::vector<std::pair<std::string, std::string>> damaged = {
      {patched(png, "JUNK"), "Error reading Sky.TopSide: Loading bitmap failed: the bytes are not a BMP, GIF, JPEG, PNG or TIFF picture."},
      {patched(good.find("AllowFog") + 8, "\x06"), "Error reading Sky.AllowFog: Invalid property value"},
      {oblong.DataString(), "Error reading Sky.TopSide: Invalid skybox texture size! Skybox texture needs to be "
                            "even and dimension must be a power of 2 (2^x)."},
  };
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 16)
    damaged.emplace_back(good.substr(0, cut), "");
  for (const auto& [bytes, expected] : damaged) {
    TStringStream stream(bytes);
    const std::string message = qvtest::MessageOf<Exception>([&] { TReader(stream).ReadComponent(&owner); });
    if (expected.empty())
      EXPECT_NE(message, "") << "cut at " << bytes.size();
    else
      EXPECT_EQ(message, expected);
    EXPECT_EQ(owner.ComponentCount(), 0) << message;
  }
  TThread::ProcessQueue();
  UnregisterQuelmarSkyBoxClass();
}
