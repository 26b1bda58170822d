// Pass records, the pass table and the render-pass controller on the shared GL context: the
// table owns its records, passes run in id order as often as asked, and a pass that fails in any
// phase leaves the frame as it found it.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "lib/render/Quelmar.Context.Rendering.h"
#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"

namespace {

using gltest::GLTest;
using rendertest::TFrameState;
using rendertest::TTestViewport;

// A viewport with its main renderer current, as the viewport's frame has it.
struct TViewportFixture {
  std::unique_ptr<TTestViewport> Viewport = TComponent::CreateUnowned<TTestViewport>(16.0f, 12.0f);
  std::unique_ptr<TRenderer> Main = TRenderer::Create(TRendererType::ForwardRenderer, "Main", Viewport.get(), {});

  TViewportFixture()
  {
    Viewport->Main = Viewport->Current = Main.get();
    Main->Apply();
  }
  TCustomContextOpenGL* MainContext() const { return Main->GLContext(); }
  TRenderPasses& Table() const { return *TRenderPasses::Of(Main->SharedContext()); }

  std::unique_ptr<TQuelmarRenderPassController> MakePass(const std::string& AId, TRenderPassType AType = TRenderPassType::Pre)
  {
    auto pass = TComponent::CreateUnowned<TQuelmarRenderPassController>(AId);
    pass->SetType(AType);
    pass->SetViewport(Viewport.get());
    Viewport->Current = Main.get(); // the frame sets its main renderer again before every pass
    return pass;
  }
};

// A record whose end the test can see.
class TWatchedRecord : public TRenderPassRecord {
public:
  TWatchedRecord(bool* AFreed) : TRenderPassRecord(nullptr, nullptr), FFreed(AFreed) {}
  ~TWatchedRecord() override { *FFreed = true; }

private:
  bool* FFreed;
};

TEST_F(GLTest, ThePassTableOwnsEveryRecordAlsoUnderTheEmptyId)
{
  TViewportFixture f;
  TRenderPasses& table = f.Table();
  bool first = false, second = false, empty = false;
  table.AddOrSetValue("A", std::make_unique<TWatchedRecord>(&first));
  table.AddOrSetValue("A", std::make_unique<TWatchedRecord>(&second));
  EXPECT_TRUE(first) << "a record replaced under its id is freed";
  EXPECT_FALSE(second);
  table.AddOrSetValue("", std::make_unique<TWatchedRecord>(&empty));
  EXPECT_TRUE(table.Remove(""));
  EXPECT_TRUE(empty) << "a record under the empty id is freed like any other";
  EXPECT_FALSE(table.Remove(""));
  table.Clear();
  EXPECT_TRUE(second);
  EXPECT_EQ(table.Count(), 0);
}

TEST_F(GLTest, PreAndPostPassesAreTheEnabledOnesOfTheirTypeInIdOrder)
{
  TViewportFixture f;
  auto c = f.MakePass("C");
  auto a = f.MakePass("A");
  auto post = f.MakePass("B", TRenderPassType::Post);
  auto between = f.MakePass("D", TRenderPassType::Intermediate);
  auto off = f.MakePass("E");
  off->SetEnabled(false);

  std::vector<TRenderPassRecord*> pre = f.Table().GetPreProcessingPasses();
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0]->Id, "A");
  EXPECT_EQ(pre[1]->Id, "C");
  std::vector<TRenderPassRecord*> postPasses = f.Table().GetPostProcessingPasses();
  ASSERT_EQ(postPasses.size(), 1u);
  EXPECT_EQ(postPasses[0]->Controller(), post.get());
  ASSERT_EQ(f.MainContext()->IntermediatePasses().size(), 1u);
  EXPECT_EQ(f.MainContext()->IntermediatePasses()[0], f.Table().Find("D"));
}

TEST_F(GLTest, AFreedControllerOrRecordLeavesNoEntryAnywhere)
{
  TViewportFixture f;
  auto keep = f.MakePass("Keep");
  auto between = f.MakePass("Between", TRenderPassType::Intermediate);
  auto gone = f.MakePass("Gone");
  ASSERT_EQ(f.Table().Count(), 3);
  ASSERT_EQ(f.Viewport->Passes.size(), 3u);

  gone.reset();
  EXPECT_EQ(f.Table().Find("Gone"), nullptr);
  EXPECT_EQ(f.Viewport->Passes.size(), 2u);

  // The intermediate list only refers to passes: one its table frees leaves it.
  ASSERT_EQ(f.MainContext()->IntermediatePasses().size(), 1u);
  f.Table().Remove("Between");
  EXPECT_TRUE(f.MainContext()->IntermediatePasses().empty());
  between.reset();

  // A record the controller outlives no longer refers to it, and the reverse.
  TRenderPassRecord* record = f.Table().Find("Keep");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Controller(), keep.get());
  keep.reset();
  EXPECT_EQ(f.Table().Count(), 0);
}

TEST_F(GLTest, ChangingTheIdReregistersAndTwoControllersShareOneEntry)
{
  TViewportFixture f;
  auto a = f.MakePass("A");
  TRenderPassRecord* old = f.Table().Find("A");
  ASSERT_NE(old, nullptr);
  a->SetId("B");
  EXPECT_EQ(f.Table().Find("A"), nullptr);
  ASSERT_NE(f.Table().Find("B"), nullptr);
  EXPECT_EQ(f.Table().Find("B")->Controller(), a.get());

  auto twin = f.MakePass("B");
  EXPECT_EQ(f.Table().Count(), 1);
  EXPECT_EQ(f.Table().Find("B")->Controller(), twin.get()) << "the entry serves the controller updated last";
  twin.reset();
  a.reset();
  EXPECT_EQ(f.Table().Count(), 0);
}

TEST_F(GLTest, APassRunsItsIterationsInOrderAndAtLeastOnce)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  std::vector<int> begun, drawn, ended;
  pass->OnBeginRender = [&](TObject*, TContext3D*, int32_t ACount, TRenderPassRecord*) { begun.push_back(ACount); };
  pass->OnEndRender = [&](TObject*, TContext3D*, int32_t ACount, TRenderPassRecord*) { ended.push_back(ACount); };
  TRenderContext frame(nullptr, f.Viewport.get(), [&](const TRenderContext*) { drawn.push_back(int(drawn.size())); }, {});

  for (int32_t iterations : {0, 6}) {
    begun.clear(), drawn.clear(), ended.clear();
    pass->SetIterations(iterations);
    f.Table().Run(TRenderPassType::Pre, &frame);
    const std::vector<int> expected = iterations == 0 ? std::vector<int>{0} : std::vector<int>{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(begun, expected) << iterations;
    EXPECT_EQ(drawn, expected) << iterations;
    EXPECT_EQ(ended, expected) << iterations;
  }
  // While it ran, the pass was its context's current pass and the viewport drew into its renderer.
  TRenderPass* current = nullptr;
  TRenderer* renderer = nullptr;
  pass->OnBeginRender = [&](TObject*, TContext3D* AContext, int32_t, TRenderPassRecord*) {
    current = static_cast<TCustomContextOpenGL*>(AContext)->GetCurrentRenderPass();
    renderer = f.Viewport->Current;
  };
  pass->SetIterations(1);
  f.Table().Run(TRenderPassType::Pre, &frame);
  EXPECT_EQ(current, f.Table().Find("P"));
  EXPECT_EQ(renderer, pass->Renderer());
}

TEST_F(GLTest, ADisabledPassTouchesNothing)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  pass->SetEnabled(false);
  TRenderPassRecord* record = f.Table().Find("P");
  ASSERT_NE(record, nullptr);
  glViewport(1, 2, 3, 4);
  const TFrameState before = TFrameState::Of(pass->RendererContext());
  EXPECT_FALSE(record->BeginScene());
  EXPECT_EQ(TFrameState::Of(pass->RendererContext()), before);
  record->EndScene();
  EXPECT_EQ(TFrameState::Of(pass->RendererContext()), before);
}

// A controller whose begin leaves a GL error behind, as a failing driver call would.
class TFailingBeginController : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;
  void BeginRenderPassRendering(TContext3D* AContext) override
  {
    TQuelmarRenderPassController::BeginRenderPassRendering(AContext);
    glEnable(0xFFFF); // GL_INVALID_ENUM
  }
};

void RaiseGLError(TObject*, TContext3D*, int32_t, TRenderPassRecord*)
{
  glEnable(0xFFFF);
}

void Throw(TObject*, TContext3D*, int32_t, TRenderPassRecord*)
{
  throw std::runtime_error("pass failed");
}

TEST_F(GLTest, APassThatFailsInAnyPhaseLeavesTheFrameAsItFoundIt)
{
  enum class TPhase { Begin, BeginRender, BeginSetup, Draw, EndSetup, EndRender, EndGLError };
  struct TCase {
    TPhase Phase;
    const char* Message;
  };
  const TCase cases[] = {
      {TPhase::Begin, "Cannot begin with rendering scene: TRenderPass"},
      {TPhase::BeginRender, "pass failed"},
      {TPhase::BeginSetup, "pass failed"},
      {TPhase::Draw, "pass failed"},
      {TPhase::EndSetup, "pass failed"},
      {TPhase::EndRender, "pass failed"},
      {TPhase::EndGLError, "Failed to end rendering scene: TRenderPass"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Phase));
    TViewportFixture f;
    std::unique_ptr<TQuelmarRenderPassController> pass;
    if (c.Phase == TPhase::Begin) {
      pass = TComponent::CreateUnowned<TFailingBeginController>("P");
      pass->SetViewport(f.Viewport.get());
      f.Viewport->Current = f.Main.get();
    } else {
      pass = f.MakePass("P");
    }
    pass->SetIterations(3);
    bool drawFails = false;
    switch (c.Phase) {
    case TPhase::BeginRender: pass->OnBeginRender = Throw; break;
    case TPhase::BeginSetup: pass->OnBeginSetup = Throw; break;
    case TPhase::Draw: drawFails = true; break;
    case TPhase::EndSetup: pass->OnEndSetup = Throw; break;
    case TPhase::EndRender: pass->OnEndRender = Throw; break;
    case TPhase::EndGLError: pass->OnEndRender = RaiseGLError; break;
    case TPhase::Begin: break;
    }
    int draws = 0;
    TRenderContext frame(nullptr, f.Viewport.get(), [&](const TRenderContext*) {
      ++draws;
      if (drawFails && draws == 2)
        throw std::runtime_error("pass failed");
    }, {});

    // Inside the viewport's frame: the main scene is begun and its framebuffer bound.
    ASSERT_TRUE(f.MainContext()->BeginSceneRendering());
    glViewport(0, 0, 16, 12);
    const TFrameState mainBefore = TFrameState::Of(f.MainContext());
    const TFrameState passBefore = TFrameState::Of(pass->RendererContext());
    try {
      f.Table().Run(TRenderPassType::Pre, &frame);
      ADD_FAILURE() << "the pass did not fail";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(TFrameState::Of(f.MainContext()), mainBefore);
    EXPECT_EQ(TFrameState::Of(pass->RendererContext()), passBefore);
    EXPECT_EQ(f.Viewport->Current, f.Main.get()) << "the viewport draws with its own renderer again";
    EXPECT_FALSE(f.Table().Find("P")->Begun());
    f.MainContext()->EndSceneRendering();
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

TEST_F(GLTest, APassThatDisablesItselfInItsLastIterationStillEndsItsScene)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  pass->SetIterations(6);
  pass->OnEndRender = [&](TObject*, TContext3D*, int32_t ACount, TRenderPassRecord*) {
    if (ACount == 5)
      pass->SetEnabled(false); // a pass that renders once, as a static environment does
  };
  TRenderContext frame(nullptr, f.Viewport.get(), [](const TRenderContext*) {}, {});
  ASSERT_TRUE(f.MainContext()->BeginSceneRendering());
  const TFrameState mainBefore = TFrameState::Of(f.MainContext());
  const TFrameState passBefore = TFrameState::Of(pass->RendererContext());
  f.Table().Run(TRenderPassType::Pre, &frame);
  EXPECT_EQ(TFrameState::Of(f.MainContext()), mainBefore);
  EXPECT_EQ(TFrameState::Of(pass->RendererContext()), passBefore);
  f.MainContext()->EndSceneRendering();
  EXPECT_EQ(TCanvas::LockDepth(), 0);
}

TEST_F(GLTest, APassFreedByItsOwnHandlersStopsAndLeavesTheFrameAsItFoundIt)
{
  enum class TPhase { BeginRender, BeginSetup, Draw, EndSetup, EndRender };
  enum class THow { Remove, Rename, Clear, FreeController, FreeDetachedController };
  struct TCase {
    TPhase Phase;
    THow How;
  };
  const TCase cases[] = {
      {TPhase::BeginRender, THow::Remove}, {TPhase::BeginSetup, THow::Rename}, {TPhase::Draw, THow::Clear},
      {TPhase::EndSetup, THow::Remove},    {TPhase::EndRender, THow::Rename},  {TPhase::Draw, THow::FreeController},
      {TPhase::Draw, THow::FreeDetachedController},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Phase) * 10 + static_cast<int>(c.How));
    TViewportFixture f;
    auto pass = f.MakePass("P");
    pass->SetIterations(3);
    // A detached record, as the composite renderer keeps one, outlives its controller.
    std::unique_ptr<TRenderPassRecord> detached =
        c.How == THow::FreeDetachedController ? pass->CreateRenderPassInstance(nullptr) : nullptr;
    TRenderPassRecord* record = detached ? detached.get() : f.Table().Find("P");
    int calls = 0;
    bool done = false;
    auto free = [&] {
      ++calls;
      if (done)
        return;
      done = true;
      switch (c.How) {
      case THow::Remove: f.Table().Remove("P"); break;
      case THow::Rename: pass->SetId("Q"); break;
      case THow::Clear: f.Table().Clear(); break;
      case THow::FreeController:
      case THow::FreeDetachedController: pass.reset(); break;
      }
    };
    auto handler = [&](TObject*, TContext3D*, int32_t, TRenderPassRecord*) { free(); };
    switch (c.Phase) {
    case TPhase::BeginRender: pass->OnBeginRender = handler; break;
    case TPhase::BeginSetup: pass->OnBeginSetup = handler; break;
    case TPhase::EndSetup: pass->OnEndSetup = handler; break;
    case TPhase::EndRender: pass->OnEndRender = handler; break;
    case TPhase::Draw: break;
    }
    TRenderContext frame(nullptr, f.Viewport.get(), [&](const TRenderContext*) {
      if (c.Phase == TPhase::Draw)
        free();
    }, {});

    ASSERT_TRUE(f.MainContext()->BeginSceneRendering());
    glViewport(0, 0, 16, 12);
    const TFrameState mainBefore = TFrameState::Of(f.MainContext());
    if (detached)
      ExecuteRenderPass(record, &frame);
    else
      f.Table().Run(TRenderPassType::Pre, &frame);
    EXPECT_TRUE(done);
    EXPECT_EQ(TFrameState::Of(f.MainContext()), mainBefore);
    // A renamed pass is registered afresh and runs next in the same frame; its renderer then
    // stays current, as after any pass that ended well.
    if (c.How != THow::Rename) {
      EXPECT_EQ(calls, 1) << "a freed pass runs no further iteration";
      EXPECT_EQ(f.Viewport->Current, f.Main.get());
    }
    if (detached) {
      EXPECT_EQ(detached->Controller(), nullptr);
      EXPECT_FALSE(detached->Begun());
    }
    f.MainContext()->EndSceneRendering();
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

TEST_F(GLTest, RenderingSizeFollowsTheOverwriteAndScaleSettings)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  const float scale = pass->RendererContext()->Scale();
  EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 10, 20), TPoint(std::lround(10 * scale), std::lround(20 * scale)));
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSizeAndScaleWithoutResize(nullptr, TPoint(5, 7), 2.5f);
  pass->SetScaleViewportSize(true);
  // 5 x 2.5 = 12.5 and 7 x 2.5 = 17.5 round half to even.
  EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 10, 20), TPoint(12, 18));
}

TEST_F(GLTest, RenderToContextRefusesAListPassAndAMissingMaterialWithTheirMessages)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  try {
    pass->RenderToContext(nullptr, pass->GetOutputTexture(), TRect(0, 0, 4, 4), TPoint(0, 0));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
  }
  pass->SetMethod(TRenderPassMethod::RectToFBO);
  try {
    pass->RenderToContext(nullptr, nullptr, TRect(0, 0, 4, 4), TPoint(0, 0));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "RenderToContext failed - invalid destination texture");
  }
  try {
    pass->RenderToContext(nullptr, pass->GetOutputTexture(), TRect(0, 0, 4, 4), TPoint(0, 0));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "pass-controller: failed to render to context - missing material shader");
  }
  EXPECT_EQ(TCanvas::LockDepth(), 0);
  EXPECT_EQ(pass->RendererContext()->BeginSceneCount(), 0);
}

} // namespace
