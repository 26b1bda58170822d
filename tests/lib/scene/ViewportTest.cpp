// The viewport widget on the shared GL context (Qt's offscreen platform): the grabbed picture, its
// size, mouse presses reaching 3D handlers with their rays, the frame timer's ticks and the
// viewport's end while ticks are pending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GLTestSupport.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Utils.Timer.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

using gltest::GLTest;

class TApplicationEnvironment : public ::testing::Environment {
public:
  void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
  void TearDown() override { FApplication.reset(); }

private:
  int FArgc = 1;
  char FName[14] = "test_viewport";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const GApplication =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TApplicationEnvironment>().release());

constexpr TAlphaColor Blue = 0xFF0000FF;

// Runs the main thread's queue and Qt's events until ADone or 10 s have passed.
template <class F>
bool PumpUntil(F&& ADone)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    CheckSynchronize();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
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
    viewport->Widget()->grab();
    EXPECT_TRUE(viewport->FrameTimer()->Active());
  }
  TScene scene;
  scene.Viewport->SetFixedFrameRate(200);
  scene.Viewport->SetUseFixedFrameRate(true);
  const int64_t before = scene.Viewport->FrameCount();
  ASSERT_TRUE(PumpUntil([&] { return scene.Viewport->FrameCount() >= before + 3; }));
  const QImage picture = scene.Grab(); // paints show the last frame
  EXPECT_GT(Brightness(picture.pixel(32, 24)), 600);
  EXPECT_EQ(picture.pixel(0, 0), QColor(0, 0, 255).rgb());

  // Paused by switching the fixed frame rate off: no more ticks.
  scene.Viewport->SetUseFixedFrameRate(false);
  PumpUntil([] { return TThread::QueueCount() == 0; });
  const int64_t paused = scene.Viewport->FrameCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CheckSynchronize();
  EXPECT_LE(scene.Viewport->FrameCount(), paused + 1); // a tick already on its way may land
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
    // Let a few frames run, then wait until a tick is waiting in the queue.
    ASSERT_TRUE(PumpUntil([&] { return scene->Viewport->FrameCount() >= 2; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TThread::QueueCount() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (round % 2 == 0)
      scene->Viewport->Free(); // the viewport alone, the scene's objects stay
    scene.reset();
    CheckSynchronize();
  }
  EXPECT_EQ(TThread::QueueCount(), 0);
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
  CheckSynchronize(); // a tick that was on its way
  const int paused = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  CheckSynchronize();
  EXPECT_LE(ticks, paused + 1);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TThread::QueueCount() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_GE(TThread::QueueCount(), 3);
  }
  CheckSynchronize();
  EXPECT_EQ(ticks, 0);
}

TEST(QuelmarTimer, FramesPerSecondAreMeasuredWithoutAHandlerAfterOneSecond)
{
  TQuelmarTimer timer;
  timer.SetInterval(10);
  EXPECT_EQ(timer.FPS(), 0.0f);
  timer.SetActive(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(timer.FPS(), 0.0f); // no whole second yet
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (timer.FPS() == 0.0f && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Ticks at least 10 ms apart: never more than 100 in a second (plus the one the window
  // started with).
  EXPECT_GT(timer.FPS(), 0.0f);
  EXPECT_LE(timer.FPS(), 101.0f);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CheckSynchronize();
  EXPECT_EQ(ticks, 1);
}
