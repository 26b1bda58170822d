#pragma once
// The render-pass record, the per-context pass table and the types shared by passes, their
// controllers and the renderers.
//
// A pass record is what an OpenGL context knows of a render-pass controller: its id, type and
// method, and the two handlers the context calls per iteration. The table owns every record it
// holds (also one under the empty id); a record that leaves the table leaves the context's
// intermediate list with it. Running a pass is all or nothing for the frame's state: whatever a
// pass raises, the canvas lock, the bound framebuffer, the GL viewport, the viewport's current
// renderer and the context's pass stack are as they were before it ran.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/Types3D.h"

class TQuelmarRenderPassController;

enum class TRenderPassType : uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : uint8_t { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering, ListRendering };

class TRenderPassRecord;
class TRenderPasses;
struct TRenderContext;

// One iteration of a pass: the context, the iteration index (from 0) and the pass.
using TOnRenderingPass = std::function<void(TContext3D* AContext, int32_t ACount, TRenderPassRecord* APass)>;
using TRenderListProc = std::function<void(const TRenderContext* ARenderContext)>;

// Built by the viewport once per frame: how a pass draws the scene.
struct TRenderContext {
  void* Viewport = nullptr;
  TRenderListProc DefaultRenderingProc; // all renderer phases through the current renderer
  TRenderListProc ListRenderingProc;    // the render list once, with the current state

  TRenderContext() = default;
  TRenderContext(TContext3D* AContext, void* AViewport, TRenderListProc ADefaultRenderingProc,
                 TRenderListProc AListRenderingProc)
      : Viewport(AViewport), DefaultRenderingProc(std::move(ADefaultRenderingProc)),
        ListRenderingProc(std::move(AListRenderingProc))
  {
  }
};

// The pass record. Made only by its controller (registered in a table, or detached for the
// composite renderer).
class TRenderPassRecord : public TRenderPass {
public:
  TRenderPassRecord(TContext3D* AContext, TQuelmarRenderPassController* AController);
  ~TRenderPassRecord() override;
  TRenderPassRecord(const TRenderPassRecord&) = delete;
  TRenderPassRecord& operator=(const TRenderPassRecord&) = delete;

  std::string Id;
  TRenderPassType Type = TRenderPassType::Pre;
  TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
  TOnRenderingPass OnBeginRendering;
  TOnRenderingPass OnEndRendering;

  // The context the pass renders into: that of the controller's renderer now (a controller
  // builds its renderer anew on every reset), the one it was made for without a controller.
  TContext3D* Context() const;
  TQuelmarRenderPassController* Controller() const { return FController; }
  // The table holding the record, or nullptr for a detached one.
  TRenderPasses* Table() const { return FTable; }
  // A controller that goes detaches its records: a record outliving it reads no freed object and
  // calls no handler of it.
  void DetachController();

  // The controller's Enabled; False without one. Setting it is ignored without one.
  bool Enabled() const;
  void SetEnabled(bool AValue);

  // Switches to the controller's renderer and begins its scene, sets the pass viewport and pushes
  // the pass on its context. False (nothing changed) when the pass is disabled. Raises "Cannot
  // begin with rendering scene: TRenderPass" without a context or on a GL error, after undoing
  // every step it took.
  bool BeginScene();
  // Undoes exactly what the last successful BeginScene did, whatever Enabled says now (a pass may
  // disable itself in its last iteration). A GL error found first is raised as "Failed to end
  // rendering scene: TRenderPass" after the scene was ended, the viewport restored and the pass
  // popped.
  void EndScene();
  bool Begun() const { return FBegun; }
  // Undoes a begun pass without raising: for a controller that goes while its pass runs.
  void Abandon()
  {
    if (FBegun)
      UndoBegin(true);
  }

  int32_t GetIterations() const;
  TMaterialSource* GetControllerShader() const override;

  // Set while ExecuteRenderPass runs the record: a record freed by one of its own handlers tells
  // every run of it, which then touches it no more.
  struct TRunGuard {
    bool Alive = true;
    TRunGuard* Outer = nullptr;
  };

private:
  friend void ExecuteRenderPass(TRenderPassRecord*, const TRenderContext*);
  void UndoBegin(bool APopPass);
  void PopFrom(TContext3D* AContext);
  void RestoreGLState();

  friend class TRenderPasses;
  TContext3D* FContext;
  TQuelmarRenderPassController* FController;
  TRenderPasses* FTable = nullptr;
  TContext3D* FBegunContext = nullptr; // the context BeginScene pushed the pass on
  int32_t FSavedViewport[4] = {0, 0, 0, 0};
  int32_t FSavedFramebuffers[2] = {0, 0}; // draw, read
  bool FBegun = false;
  bool FRendererBegun = false;
  TRunGuard* FRun = nullptr; // the innermost run of this record
};

// The pass table of one OpenGL context, ordered by id so that passes run in the same order on
// every run. It owns its records: removing, replacing or clearing frees them.
class TRenderPasses : public TRenderPassTable {
public:
  explicit TRenderPasses(TContext3D* AContext) : FContext(AContext) {}
  ~TRenderPasses() override;

  // The table of AContext, made on first request; nullptr when AContext is not an OpenGL context.
  static TRenderPasses* Of(TContext3D* AContext);

  TContext3D* Context() const { return FContext; }
  int32_t Count() const { return static_cast<int32_t>(FPasses.size()); }
  TRenderPassRecord* Find(const std::string& AId) const;
  // Stores APass under AId; a pass stored there before is freed.
  TRenderPassRecord* AddOrSetValue(const std::string& AId, std::unique_ptr<TRenderPassRecord> APass);
  // Frees the pass under AId; False when there is none.
  bool Remove(const std::string& AId);
  // Frees APass wherever the table holds it.
  void RemoveRecord(TRenderPassRecord* APass);
  void Clear();

  // Every enabled pass of the type, in table order, into AResult (cleared first; its capacity is
  // kept, so a frame that reuses the vector allocates nothing).
  void GetPasses(TRenderPassType AType, std::vector<TRenderPassRecord*>& AResult) const;
  std::vector<TRenderPassRecord*> GetPreProcessingPasses() const;
  std::vector<TRenderPassRecord*> GetPostProcessingPasses() const;

  // Runs every enabled pass of the type (Pre or Post) with ARenderContext, in table order.
  void Run(TRenderPassType AType, const TRenderContext* ARenderContext);

private:
  void Release(std::unique_ptr<TRenderPassRecord> APass);

  TContext3D* FContext;
  std::map<std::string, std::unique_ptr<TRenderPassRecord>, std::less<>> FPasses;
  std::string FRunId; // the id Run reached
};

// Runs one pass: BeginScene, its iterations (at least one), EndScene also when an iteration
// raised. Skipped without a pass, a begin handler or a render context. A handler may free the
// pass (through its table or its controller): its end has then undone the begin, and the run
// stops there without touching it again.
void ExecuteRenderPass(TRenderPassRecord* APass, const TRenderContext* ARenderContext);
