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
#include "platform/Controls3D.h"
#include "platform/Exceptions.h"

namespace {

using gltest::GLTest;
using rendertest::TFrameState;
using rendertest::TTestViewport;

// A viewport with its main renderer current, as the viewport's frame has it.
struct TViewportFixture {
  // Declared before Main because members are destroyed in reverse order: the renderer, which was
  // created with a plain pointer to this viewport, goes first and the viewport after it.
  std::unique_ptr<TTestViewport> Viewport = TComponent::CreateUnowned<TTestViewport>(16.0f, 12.0f);
  std::unique_ptr<TRenderer> Main = TRenderer::Create(TRendererType::ForwardRenderer, "Main", Viewport.get(), {});

  TViewportFixture()
  {
    // Main and Current both name the main renderer before it is applied. The tests later compare
    // Current with Main to see whether a pass has handed the viewport back.
    Viewport->Main = Viewport->Current = Main.get();
    Main->Apply();
  }
  TCustomContextOpenGL* MainContext() const { return Main->GLContext(); }
  // The table is looked up by the main renderer's shared context. Passes linked to this viewport
  // register there, so a test can find a record by id without going through its controller.
  TRenderPasses& Table() const { return *TRenderPasses::Of(Main->SharedContext()); }

  // Builds a controller and links it. The type is set before the viewport, so the pass already has
  // it when linking registers its record. The caller owns the controller and the table owns the
  // record; a test that declares the result after the fixture therefore destroys the controller
  // while viewport and table still exist.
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
  // The flag is written from the destructor, so the bool behind AFreed has to outlive the record.
  TWatchedRecord(bool* AFreed) : TRenderPassRecord(nullptr, nullptr), FFreed(AFreed) {}
  ~TWatchedRecord() override { *FFreed = true; }

private:
  bool* FFreed;
};

// Follows three records through the three ways out of the table: replacement under the same id,
// removal by id, and clearing. Each flag turns true in the record's destructor, so the checks see
// the actual freeing and not just a missing entry.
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
  // The second removal finds nothing and reports false, so the result tells whether an entry was
  // there.
  EXPECT_FALSE(table.Remove(""));
  // Clearing here also protects the test itself: the flags are declared after the fixture and go
  // out of scope before it, so a record still in the table at that point would write to a dead
  // variable.
  table.Clear();
  EXPECT_TRUE(second);
  EXPECT_EQ(table.Count(), 0);
}

// C is made before A, so a list in order of creation would read C, A. Of the five passes, D has
// another type and E is disabled, which leaves A and C as pre passes and B as the single post
// pass.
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
  // Intermediate passes are read from the main context and not from the table, but the entry is
  // the same record the table holds under D.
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

  // Destroying the controller has to undo both registrations, the record in the table and the
  // entry in the viewport's list, which drops from three to two.
  gone.reset();
  EXPECT_EQ(f.Table().Find("Gone"), nullptr);
  EXPECT_EQ(f.Viewport->Passes.size(), 2u);

  // The intermediate list only refers to passes: one its table frees leaves it.
  ASSERT_EQ(f.MainContext()->IntermediatePasses().size(), 1u);
  // The list holds plain pointers, so freeing the record without taking it off the list would
  // leave a dangling entry for the next walk over the intermediate passes.
  f.Table().Remove("Between");
  EXPECT_TRUE(f.MainContext()->IntermediatePasses().empty());
  // The controller goes after its record has already been freed by the table, so its own clean-up
  // must cope with finding no record under its id.
  between.reset();

  // A record the controller outlives no longer refers to it, and the reverse.
  TRenderPassRecord* record = f.Table().Find("Keep");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Controller(), keep.get());
  keep.reset();
  EXPECT_EQ(f.Table().Count(), 0);
}

// Registration is by id, not by controller. Renaming moves the entry, and two controllers with one
// id share a single record, which points to whichever was updated last. When that one leaves the
// id, the other must get an entry again instead of staying unregistered.
TEST_F(GLTest, ChangingTheIdReregistersAndTwoControllersShareOneEntry)
{
  TViewportFixture f;
  auto a = f.MakePass("A");
  TRenderPassRecord* old = f.Table().Find("A");
  ASSERT_NE(old, nullptr);
  // The record under A may be freed by this call, so the old pointer is not used after it; the
  // checks look the entries up again.
  a->SetId("B");
  EXPECT_EQ(f.Table().Find("A"), nullptr);
  ASSERT_NE(f.Table().Find("B"), nullptr);
  EXPECT_EQ(f.Table().Find("B")->Controller(), a.get());

  auto twin = f.MakePass("B");
  EXPECT_EQ(f.Table().Count(), 1);
  EXPECT_EQ(f.Table().Find("B")->Controller(), twin.get()) << "the entry serves the controller updated last";
  // The twin moves on: the entry under B is back for the other controller.
  twin->SetId("C");
  ASSERT_NE(f.Table().Find("B"), nullptr);
  EXPECT_EQ(f.Table().Find("B")->Controller(), a.get());
  ASSERT_NE(f.Table().Find("C"), nullptr);
  EXPECT_EQ(f.Table().Find("C")->Controller(), twin.get());
  // Each controller now has an entry of its own, so destroying both must bring the count from two
  // to zero.
  twin.reset();
  a.reset();
  EXPECT_EQ(f.Table().Count(), 0);
}

TEST_F(GLTest, TheIntermediateListFollowsThePassType)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  // The reference is taken once and read after each change of type, so the checks depend on the
  // context returning its live list and not a copy.
  const std::vector<TRenderPass*>& list = f.MainContext()->IntermediatePasses();
  EXPECT_TRUE(list.empty());
  // The change of type takes effect at once, with no run in between: the same record enters the
  // intermediate list and leaves the pre passes. The change to Post below reverses the first half
  // and adds it to the post passes.
  pass->SetType(TRenderPassType::Intermediate);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], f.Table().Find("P"));
  EXPECT_TRUE(f.Table().GetPreProcessingPasses().empty());
  pass->SetType(TRenderPassType::Post);
  EXPECT_TRUE(list.empty()) << "a pass that is no longer intermediate redraws nothing";
  EXPECT_EQ(f.Table().GetPostProcessingPasses().size(), 1u);
}

// An iteration count of 0 still gives one iteration, with index 0; a count of 6 gives the indices
// 0 to 5. Begin handler, drawing and end handler must each have run once per iteration.
TEST_F(GLTest, APassRunsItsIterationsInOrderAndAtLeastOnce)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  std::vector<int> begun, drawn, ended;
  pass->OnBeginRender = [&](TObject*, TContext3D*, int32_t ACount, TRenderPassRecord*) { begun.push_back(ACount); };
  pass->OnEndRender = [&](TObject*, TContext3D*, int32_t ACount, TRenderPassRecord*) { ended.push_back(ACount); };
  // The drawing procedure is not told the iteration, so it records how many draws came before. Six
  // draws give 0 to 5, which can be compared with the same expected list as the handlers.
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
  // Current pass and current renderer are read inside the handler because they hold just while the
  // pass runs. They are kept in locals and compared after the run.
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
  // Gives GL a rectangle unlike the fixture's 16 x 12 before the snapshot, so the state to be kept
  // is not one a pass would set up by itself.
  glViewport(1, 2, 3, 4);
  const TFrameState before = TFrameState::Of(pass->RendererContext());
  EXPECT_FALSE(record->BeginScene());
  EXPECT_EQ(TFrameState::Of(pass->RendererContext()), before);
  // Ending a scene whose begin returned false must do nothing. An end that undid state regardless
  // would unbalance a frame in which this pass never took part.
  record->EndScene();
  EXPECT_EQ(TFrameState::Of(pass->RendererContext()), before);
}

// A controller whose begin leaves a GL error behind, as a failing driver call would.
class TFailingBeginController : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;
  // The base class does its full begin first, so the pass has already changed state when the error
  // appears, and the failure path has something to undo.
  void BeginRenderPassRendering(TContext3D* AContext) override
  {
    TQuelmarRenderPassController::BeginRenderPassRendering(AContext);
    glEnable(0xFFFF); // GL_INVALID_ENUM
  }
};

// Throws nothing. GL keeps the error flag until someone reads it, so the failure surfaces when the
// end of the scene checks for errors, with the message of the EndGLError case.
void RaiseGLError(TObject*, TContext3D*, int32_t, TRenderPassRecord*)
{
  glEnable(0xFFFF);
}

void Throw(TObject*, TContext3D*, int32_t, TRenderPassRecord*)
{
  throw std::runtime_error("pass failed");
}

// Runs one pass per phase with a failure in that phase, inside a begun main scene. The exception
// must reach the caller with its message, while both contexts, the viewport's current renderer and
// the pass record return to their state before the run.
TEST_F(GLTest, APassThatFailsInAnyPhaseLeavesTheFrameAsItFoundIt)
{
  enum class TPhase { Begin, BeginRender, BeginSetup, Draw, EndSetup, EndRender, EndGLError };
  struct TCase {
    TPhase Phase;
    const char* Message;
  };
  // The cases that throw from a handler or the drawing expect the original text, so clean-up must
  // not replace the exception with one of its own. The two GL error cases expect the message of
  // the scene's begin or end.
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
    // Each case gets a fresh fixture, so state left behind by one failure cannot hide or cause
    // another.
    TViewportFixture f;
    std::unique_ptr<TQuelmarRenderPassController> pass;
    if (c.Phase == TPhase::Begin) {
      // MakePass creates the plain controller class, so its steps are repeated here for the
      // derived one. The type is left as constructed, and Run reaches the pass because that
      // initial type is Pre.
      pass = TComponent::CreateUnowned<TFailingBeginController>("P");
      pass->SetViewport(f.Viewport.get());
      f.Viewport->Current = f.Main.get();
    } else {
      pass = f.MakePass("P");
    }
    // With three iterations the Draw case fails in the second, index 1: one iteration has ended
    // normally and one is still to come. The throwing handlers fail in the first.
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
    // Both snapshots are taken after the main scene has begun. What has to come back is a frame in
    // progress, not an idle context.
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
    // A record still marked as begun would carry the failed run over into its next one.
    EXPECT_FALSE(f.Table().Find("P")->Begun());
    // Ends the main scene begun above before the lock depth is read, so a depth other than zero
    // means that a begin and an end somewhere in the run did not match.
    f.MainContext()->EndSceneRendering();
    EXPECT_EQ(TCanvas::LockDepth(), 0);
  }
}

// Disabling takes effect while the scene is still open. A disabled pass refuses to begin, but its
// end must still restore the frame once a begin has happened, so the end cannot simply depend on
// the enabled setting.
TEST_F(GLTest, APassThatDisablesItselfInItsLastIterationStillEndsItsScene)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  pass->SetIterations(6);
  // With six iterations the last index is 5, so the switch-off comes in the final end handler,
  // just before the scene is closed.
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

// Handlers and drawing may remove, rename or clear the pass, or destroy its controller, while that
// pass is on the call stack. The run must notice, stop iterating and restore the main frame
// without touching freed objects. The cases pair phases and ways of freeing but do not try every
// combination.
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
    // Packs the case into one number, phase in the tens and way of freeing in the units: Draw with
    // FreeController gives 2 * 10 + 3 = 23.
    SCOPED_TRACE(static_cast<int>(c.Phase) * 10 + static_cast<int>(c.How));
    TViewportFixture f;
    auto pass = f.MakePass("P");
    pass->SetIterations(3);
    // A detached record, as the composite renderer keeps one, outlives its controller.
    std::unique_ptr<TRenderPassRecord> detached =
        c.How == THow::FreeDetachedController ? pass->CreateRenderPassInstance(nullptr) : nullptr;
    // For a record of the table this pointer can dangle once the run has freed it. It is used
    // solely to start the detached record, which the test owns.
    TRenderPassRecord* record = detached ? detached.get() : f.Table().Find("P");
    int calls = 0;
    bool done = false;
    // Counts each call but frees once. The flag is set before the freeing, so a nested or later
    // call returns early, and the count still shows whether another iteration followed.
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
      // Both controller cases use the Draw phase. The call then comes from the frame's own
      // procedure, not from a handler stored in the controller that is being destroyed.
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
    // The detached record is run directly because it is not the one the table holds under P; Run
    // would execute the table's record instead.
    if (detached)
      ExecuteRenderPass(record, &frame);
    else
      f.Table().Run(TRenderPassType::Pre, &frame);
    // Without this check a pass that never ran would pass the test, since it leaves the frame
    // unchanged too.
    EXPECT_TRUE(done);
    EXPECT_EQ(TFrameState::Of(f.MainContext()), mainBefore);
    // A renamed pass is registered afresh and runs next in the same frame; its renderer then
    // stays current, as after any pass that ended well.
    if (c.How != THow::Rename) {
      EXPECT_EQ(calls, 1) << "a freed pass runs no further iteration";
      EXPECT_EQ(f.Viewport->Current, f.Main.get());
    }
    if (detached) {
      // The detached record survives its controller, so its back pointer must be cleared, and its
      // scene must be closed although the controller vanished in the middle of drawing.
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
  // The scale is read from the context, so the expected size holds whatever scale the display has.
  const float scale = pass->RendererContext()->Scale();
  EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 10, 20), TPoint(std::lround(10 * scale), std::lround(20 * scale)));
  // From here the size passed in, 10 x 20, no longer counts; the stored 5 x 7 and the stored scale
  // 2.5 replace it. Rounding differs from std::lround above, which would take 12.5 away from zero
  // to 13 instead of 12.
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSizeAndScaleWithoutResize(nullptr, TPoint(5, 7), 2.5f);
  pass->SetScaleViewportSize(true);
  // 5 x 2.5 = 12.5 and 7 x 2.5 = 17.5 round half to even.
  EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 10, 20), TPoint(12, 18));
}

// The three refusals come in a fixed order: method, destination texture, material. Each step
// repairs the previous cause, so the next message appears. A new controller starts with the list
// method, which is why the first call fails even with a valid texture.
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
  // The refused calls must leave neither a canvas lock nor a begun scene behind.
  EXPECT_EQ(TCanvas::LockDepth(), 0);
  EXPECT_EQ(pass->RendererContext()->BeginSceneCount(), 0);
}

} // namespace

namespace {

// The viewport's default rendering procedure as a pass sees it: the phases of the current
// renderer, with nothing to draw in them.
TRenderContext PhasesFrame(TTestViewport& AViewport)
{
  // The viewport is captured by reference, so the returned frame must not outlive it. Current is
  // read at each draw and not when the frame is made, because a running pass has put its own
  // renderer there. The cast gives null for a renderer that is not composite, and that phase is
  // skipped.
  return TRenderContext(nullptr, &AViewport, [&AViewport](const TRenderContext* AFrame) {
    TRenderer* renderer = AViewport.Current;
    renderer->BeginOpaqueRendering();
    renderer->EndOpaqueRendering();
    renderer->BeginTranslucentRendering();
    renderer->EndTranslucentRendering();
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
      composite->Composite(AFrame);
  }, {});
}

TEST_F(GLTest, IgnoredControlsAreCountedPerItemAndLeaveWithTheControl)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  auto control = TComponent::CreateUnowned<TControl3D>();
  auto other = TComponent::CreateUnowned<TControl3D>();
  TQuelmarIgnoredControls* items = pass->IgnoredControls();
  ASSERT_NE(items, nullptr) << "every controller has the collection";

  // A null control adds no item, so the collection stays empty. An item without a control arises
  // in another way, when its control is freed.
  pass->IgnoreControl(nullptr);
  EXPECT_EQ(items->Count(), 0);
  EXPECT_FALSE(pass->IsControlIgnored(control.get()));
  pass->IgnoreControl(control.get());
  pass->IgnoreControl(control.get());
  EXPECT_EQ(items->Count(), 2) << "a control added twice has two items";
  EXPECT_TRUE(pass->IsControlIgnored(control.get()));
  EXPECT_FALSE(pass->IsControlIgnored(other.get()));
  EXPECT_EQ(items->Items(0)->DisplayName(), "");
  items->Items(0)->SetDisplayName("Sky dome");
  EXPECT_EQ(items->Items(0)->DisplayName(), "Sky dome");

  // Another controller takes copies of the items: the controls, not the names.
  auto twin = f.MakePass("T");
  twin->IgnoreControl(other.get());
  // Assigning replaces the contents: the twin loses its item for the other control and gets two
  // new items, which name the control but start with an empty display name.
  twin->SetIgnoredControls(items);
  ASSERT_EQ(twin->IgnoredControls()->Count(), 2);
  EXPECT_EQ(twin->IgnoredControls()->Items(0)->DisplayName(), "");
  EXPECT_TRUE(twin->IsControlIgnored(control.get()));
  EXPECT_FALSE(twin->IsControlIgnored(other.get()));
  try {
    twin->IgnoredControls()->Assign(items->Items(0));
    ADD_FAILURE() << "an item assigned to a collection";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TQuelmarIgnoredControl to a TQuelmarIgnoredControls");
  }

  // A control that goes leaves every item that held it, in every controller.
  control.reset();
  EXPECT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Items(0)->Control(), nullptr);
  EXPECT_EQ(items->Items(1)->Control(), nullptr);
  EXPECT_EQ(twin->IgnoredControls()->Items(1)->Control(), nullptr);
  // The reverse: a controller that goes first leaves no link in a control it ignored.
  pass->IgnoreControl(other.get());
  // The controller goes before the control it ignores. If the control kept a link to one of the
  // controller's items, its own destruction on the next line would reach into freed memory.
  pass.reset();
  other.reset();
}

// The lookup follows the items through every way they change: an item's control set again, an
// item deleted, freed, extracted and put back, the collection assigned and cleared, a control
// freed. A control stays ignored while any item still names it.
TEST_F(GLTest, IgnoredControlLookupFollowsEveryChangeOfTheItems)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  auto a = TComponent::CreateUnowned<TControl3D>();
  auto b = TComponent::CreateUnowned<TControl3D>();
  auto c = TComponent::CreateUnowned<TControl3D>();
  TQuelmarIgnoredControls* items = pass->IgnoredControls();
  // Shows the lookup as three fixed positions, so "a-c" means that a and c are ignored and b is
  // not. It reads all three pointers, hence it is called only while the controls still exist.
  const auto ignored = [&] {
    std::string result;
    result += pass->IsControlIgnored(a.get()) ? "a" : "-";
    result += pass->IsControlIgnored(b.get()) ? "b" : "-";
    result += pass->IsControlIgnored(c.get()) ? "c" : "-";
    return result;
  };
  pass->IgnoreControl(a.get());
  pass->IgnoreControl(b.get());
  pass->IgnoreControl(a.get());
  EXPECT_EQ(ignored(), "ab-");
  // The items name a, b, a before this call and a, c, a after it. The lookup must drop b and add c
  // although the number of items stays the same.
  items->Items(1)->SetControl(c.get());
  EXPECT_EQ(ignored(), "a-c");
  items->Delete(0);
  EXPECT_EQ(ignored(), "a-c") << "the second item still names a";
  // After the deletion above the items are c, a. Freeing the item directly must take it out of the
  // collection as well, which removes the last mention of a.
  items->Items(1)->Free();
  EXPECT_EQ(ignored(), "--c");
  // Extract hands the item over to the caller. Its control is then changed while it is outside,
  // and inserting it again must count the new control b, not the c it held when it left.
  std::unique_ptr<TCollectionItem> taken = items->Extract(items->Items(0));
  EXPECT_EQ(ignored(), "---");
  static_cast<TQuelmarIgnoredControl*>(taken.get())->SetControl(b.get());
  EXPECT_EQ(ignored(), "---") << "an item out of the collection counts for nothing";
  items->InsertItem(std::move(taken));
  EXPECT_EQ(ignored(), "-b-");
  EXPECT_EQ(items->Count(), 1);

  auto twin = f.MakePass("T");
  twin->IgnoreControl(c.get());
  twin->SetIgnoredControls(items);
  EXPECT_TRUE(twin->IsControlIgnored(b.get()));
  EXPECT_FALSE(twin->IsControlIgnored(c.get()));
  // The item stays in the collection with a null control, so a lookup of null now succeeds in both
  // controllers.
  b.reset();
  EXPECT_EQ(items->Items(0)->Control(), nullptr);
  EXPECT_TRUE(pass->IsControlIgnored(nullptr)) << "an item without control";
  EXPECT_TRUE(twin->IsControlIgnored(nullptr));
  pass->IgnoreControl(a.get());
  EXPECT_TRUE(pass->IsControlIgnored(a.get()));
  items->Clear();
  EXPECT_FALSE(pass->IsControlIgnored(a.get()));
  EXPECT_FALSE(pass->IsControlIgnored(nullptr));
  // The lookup has to work again after clearing: the new item counts, and nothing remembered from
  // before the clear brings a back.
  pass->IgnoreControl(c.get());
  EXPECT_TRUE(pass->IsControlIgnored(c.get()));
  EXPECT_FALSE(pass->IsControlIgnored(a.get()));
}

TEST_F(GLTest, TheViewAndProjectionAreWorkedOutWhenMarkedAndKeptUntilThen)
{
  TViewportFixture f;
  auto pass = f.MakePass("P");
  TCustomContextOpenGL* context = pass->RendererContext();
  ASSERT_NE(context, nullptr);
  const TMatrix3D look = TMatrix3D::CreateLookAtRH(TPoint3D(0, 0, -5), TPoint3D(0, 0, 0), TPoint3D(0, 1, 0));
  context->SetCameraMatrix(look);
  EXPECT_EQ(pass->GetViewMatrix(), look) << "without a camera: the renderer context's";
  // The context's camera matrix changes but the controller still returns the earlier one, because
  // nothing has marked its view for recalculation.
  context->SetCameraMatrix(TMatrix3D::Identity());
  EXPECT_EQ(pass->GetViewMatrix(), look) << "kept until marked";

  // An iteration marks the view: the viewport's camera wins then.
  auto camera = TComponent::CreateUnowned<TCamera>();
  camera->Position().SetPoint(TPoint3D(1, 2, -8));
  f.Viewport->Camera = camera.get();
  TMatrix3D seen;
  // The view is read during setup, when the iteration has already marked it, so the value comes
  // from the viewport's camera and not from the one kept above.
  pass->OnBeginSetup = [&](TObject*, TContext3D*, int32_t, TRenderPassRecord*) { seen = pass->GetViewMatrix(); };
  TRenderContext frame(nullptr, f.Viewport.get(), [](const TRenderContext*) {}, {});
  f.Table().Run(TRenderPassType::Pre, &frame);
  EXPECT_EQ(seen, camera->CameraMatrix());
  f.Viewport->Camera = nullptr;

  // The projection: the renderer context's, or with an overwritten size a perspective of its own.
  EXPECT_EQ(pass->GetProjectionMatrix(), context->CurrentProjectionMatrix());
  pass->SetOverwriteViewportSize(true);
  pass->SetViewportSizeAndScaleWithoutResize(nullptr, TPoint(300, 150), 1.0f);
  const float fov = static_cast<float>(45.0 * 0.017453292519943295);
  // The size 300 x 150 gives the aspect 2, and the field of view is 45 degrees in radians, about
  // 0.785.
  EXPECT_EQ(pass->GetProjectionMatrix(), TMatrix3D::CreatePerspectiveFovRH(fov, 2.0f, 1.0f, 1000.0f));
  pass->SetViewportWidth(300);
  // Dividing 300 by this height is impossible, so the aspect falls back to 1. The changed result
  // also shows that the projection kept from the size before is not used again.
  pass->SetViewportHeight(0);
  EXPECT_EQ(pass->GetProjectionMatrix(), TMatrix3D::CreatePerspectiveFovRH(fov, 1.0f, 1.0f, 1000.0f))
      << "a zero height gives aspect 1";

  // The texture matrix starts as the identity; with the bias it maps clip space to 0..1.
  EXPECT_EQ(pass->GetTextureMatrix(nullptr, false), TMatrix3D::Identity());
  const TMatrix3D bias = pass->GetTextureMatrix(nullptr, true);
  // With an identity texture matrix only the bias remains. Each coordinate is halved and moved by
  // 0.5: -1 becomes 0 and 1 becomes 1.
  EXPECT_EQ(bias, TQuelmarRenderPassController::BiasMatrix());
  EXPECT_EQ(TPoint3D(-1, -1, -1) * bias, TPoint3D(0, 0, 0));
  EXPECT_EQ(TPoint3D(1, 1, 1) * bias, TPoint3D(1, 1, 1));

  // Without a renderer both are the identity.
  auto lone = TComponent::CreateUnowned<TQuelmarRenderPassController>("L");
  EXPECT_EQ(lone->Renderer(), nullptr);
  EXPECT_EQ(lone->GetViewMatrix(), TMatrix3D::Identity());
  EXPECT_EQ(lone->GetProjectionMatrix(), TMatrix3D::Identity());
}

TEST_F(GLTest, ReadingTheViewportWidthResizesThePassPicture)
{
  TViewportFixture f; // 16 x 12
  auto pass = f.MakePass("P");
  pass->SetOverwriteColor(true);
  pass->SetBackgroundColor(0xFFFF0000); // opaque red
  pass->SetViewportWidth(8);
  pass->SetViewportHeight(4);
  EXPECT_EQ(pass->RendererContext()->Width(), 16) << "the setters only store";
  EXPECT_EQ(pass->ViewportHeight(), 4);
  EXPECT_EQ(pass->RendererContext()->Height(), 12) << "reading the height resizes nothing";
  // Reading the width applies both stored values, so the context becomes 8 x 4 in one step. The
  // height is read first above because after this line the difference between the two getters
  // would no longer show.
  EXPECT_EQ(pass->ViewportWidth(), 8);
  TCustomContextOpenGL* context = pass->RendererContext();
  ASSERT_EQ(context->Width(), 8);
  ASSERT_EQ(context->Height(), 4);

  // The pass draws its whole new target: its corners show the background.
  TRenderContext frame = PhasesFrame(*f.Viewport);
  f.Table().Run(TRenderPassType::Pre, &frame);
  // For an 8 x 4 target the last pixel is (7, 3). A pass that kept drawing with another size than
  // its target's could miss one of these corners.
  for (const TPoint& p : {TPoint(0, 0), TPoint(7, 3), TPoint(7, 0), TPoint(0, 3)}) {
    const rendertest::TPixel pixel = rendertest::PixelOf(*context, p.X, p.Y);
    EXPECT_EQ(pixel.R, 255) << p.X << "," << p.Y;
    EXPECT_EQ(pixel.G, 0);
    EXPECT_EQ(pixel.B, 0);
  }
}

TEST_F(GLTest, AViewportThatGoesOrLeavesItsOwnerLetsGoOfItsPasses)
{
  // A viewport freed while a controller is linked: the controller only forgets it.
  {
    auto viewport = TComponent::CreateUnowned<TTestViewport>(16.0f, 12.0f);
    auto main = TRenderer::Create(TRendererType::ForwardRenderer, "Main", viewport.get(), {});
    viewport->Main = viewport->Current = main.get();
    auto pass = TComponent::CreateUnowned<TQuelmarRenderPassController>("P");
    pass->SetViewport(viewport.get());
    viewport->Current = main.get();
    ASSERT_NE(TRenderPasses::Of(main->SharedContext())->Find("P"), nullptr);
    viewport.reset();
    EXPECT_EQ(pass->Viewport(), nullptr);
    EXPECT_EQ(pass->GetOutputTexture(), nullptr);
    // The renderer goes while the controller still exists, so the record dies first and the
    // controller's destruction on the next line must not try to reach it.
    main.reset(); // its table frees the record
    pass.reset();
  }
  // A viewport freed with the controllers it owns.
  {
    auto viewport = TComponent::CreateUnowned<TTestViewport>(16.0f, 12.0f);
    auto main = TRenderer::Create(TRendererType::ForwardRenderer, "Main", viewport.get(), {});
    viewport->Main = viewport->Current = main.get();
    // The viewport owns this controller, so the plain pointer is valid only until the viewport is
    // freed below.
    auto* pass = TComponent::Create<TQuelmarRenderPassController>(viewport.get(), "P");
    EXPECT_EQ(pass->Viewport(), viewport.get()) << "a viewport owner is the controller's viewport";
    EXPECT_EQ(pass->ViewportSize(), TPoint(16, 12));
    ASSERT_NE(pass->Renderer(), nullptr);
    pass->SetViewport(viewport.get()); // linked: in the viewport's list and its context's table
    viewport->Current = main.get();
    ASSERT_EQ(viewport->Passes.size(), 1u);
    ASSERT_NE(TRenderPasses::Of(main->SharedContext())->Find("P"), nullptr);
    // Frees the controller together with its viewport while the main renderer, and with it the
    // pass table, still exists.
    viewport.reset();
    main.reset();
  }
  // A viewport taken out of its owner unlinks its sibling controllers.
  {
    auto form = TComponent::CreateUnowned<TComponent>();
    auto* viewport = TComponent::Create<TTestViewport>(form.get(), 16.0f, 12.0f);
    auto main = TRenderer::Create(TRendererType::ForwardRenderer, "Main", viewport, {});
    viewport->Main = viewport->Current = main.get();
    auto* pass = TComponent::Create<TQuelmarRenderPassController>(form.get(), "P");
    pass->SetViewport(viewport);
    viewport->Current = main.get();
    ASSERT_EQ(viewport->Passes.size(), 1u);
    // The removed viewport now belongs to the returned pointer, which keeps the plain pointer
    // valid for the checks. The controller remains with the form, so the two have to be unlinked
    // although neither is destroyed.
    std::unique_ptr<TComponent> taken = form->RemoveComponent(viewport);
    EXPECT_EQ(pass->Viewport(), nullptr);
    EXPECT_TRUE(viewport->Passes.empty());
    EXPECT_EQ(TRenderPasses::Of(main->SharedContext())->Find("P"), nullptr);
    main.reset();
  }
}

// A pass whose picture is a texture of its own making.
class TOwnTextureController : public TQuelmarRenderPassController {
public:
  using TQuelmarRenderPassController::TQuelmarRenderPassController;
  // A plain pointer to the texture made last; the ownership goes to the caller of the method that
  // creates it.
  TTexture* Made = nullptr;

protected:
  // Makes the texture twice the requested size in both directions. The fixture's 16 x 12 becomes
  // 32 x 24, so the width of the renderer's context tells whether this texture is really the
  // target.
  std::unique_ptr<TTexture> DoCreateCompositeTexture(TObject*, TPoint ASize, float) override
  {
    auto texture = std::make_unique<TQuelmarTexture>();
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetPixelFormat(TPixelFormat::BGRA);
    texture->SetSize(ASize.X * 2, ASize.Y * 2);
    Made = texture.get();
    return texture;
  }
};

class TInputSource : public TQuelmarRenderPassMaterialSource {
public:
  using TQuelmarRenderPassMaterialSource::TQuelmarRenderPassMaterialSource;
  // Counts the refreshes, so the test can tell a stored input from one that also triggers an
  // update.
  int Updates = 0;
  void UpdateInputTexture() override { ++Updates; }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TQuelmarRenderPassMaterial>(this); }
};

TEST_F(GLTest, APassMakesItsOwnTargetAndReadsItsInputPass)
{
  TViewportFixture f;
  auto pass = TComponent::CreateUnowned<TOwnTextureController>("P");
  pass->SetViewport(f.Viewport.get());
  // The texture exists as soon as the viewport is set, before any pass has run.
  ASSERT_NE(pass->Made, nullptr);
  EXPECT_EQ(pass->FBOTexture(), pass->Made);
  EXPECT_EQ(pass->GetOutputTexture(), pass->Made);
  EXPECT_EQ(pass->RendererContext()->Width(), 32);

  auto input = f.MakePass("I");
  EXPECT_EQ(pass->GetInputPass(), nullptr);
  // The input pass is kept by the material source, so without a source the call has no effect and
  // the getter returns null.
  pass->SetInputPass(input.get()); // nothing without a material source
  EXPECT_EQ(pass->GetInputPass(), nullptr);
  TInputSource source(pass.get());
  pass->SetShader(&source);
  pass->SetInputPass(input.get());
  EXPECT_EQ(pass->GetInputPass(), input.get());
  EXPECT_EQ(source.Updates, 0) << "the controller stores the input without a refresh";
  source.SetInputPass(nullptr);
  // The input is already null here, so this second call is no change and the count stays at 1.
  source.SetInputPass(nullptr);
  EXPECT_EQ(source.Updates, 1) << "the source refreshes on a change";
  source.PassesChanged(nullptr);
  EXPECT_EQ(source.Updates, 2);
  // The source is a local declared after the controller and is destroyed before it, so the
  // controller must let go of it first.
  pass->SetShader(nullptr);
}

} // namespace
