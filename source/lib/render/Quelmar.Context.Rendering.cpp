#include "lib/render/Quelmar.Context.Rendering.h"

#include <epoxy/gl.h>

#include <exception>

#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"

namespace {

constexpr const char* SCannotBegin = "Cannot begin with rendering scene: %s";
constexpr const char* SFailedToEnd = "Failed to end rendering scene: %s";
constexpr const char* SPassClassName = "TRenderPass";

bool PendingGLError()
{
  return GLContextIsCurrent() && TCustomContextOpenGL::GLHasAnyErrors();
}

} // namespace

// ------------------------------------------------------------------------------- TRenderPassRecord

TRenderPassRecord::TRenderPassRecord(TContext3D* AContext, TQuelmarRenderPassController* AController)
    : FContext(AContext), FController(AController)
{
  if (FController != nullptr)
    FController->RecordMade(this);
}

TRenderPassRecord::~TRenderPassRecord()
{
  // A record freed while it runs (its table cleared from a handler) leaves nothing begun, and
  // every run of it learns that it is gone.
  for (TRunGuard* run = FRun; run != nullptr; run = run->Outer)
    run->Alive = false;
  if (FBegun)
    UndoBegin(true);
  if (FController != nullptr)
    FController->RecordGone(this);
}

void TRenderPassRecord::DetachController()
{
  FController = nullptr;
  OnBeginRendering = nullptr;
  OnEndRendering = nullptr;
}

TContext3D* TRenderPassRecord::Context() const
{
  if (FController != nullptr)
    return FController->RendererContext();
  return FContext;
}

bool TRenderPassRecord::Enabled() const
{
  return FController != nullptr && FController->Enabled();
}

void TRenderPassRecord::SetEnabled(bool AValue)
{
  if (FController != nullptr)
    FController->SetEnabled(AValue);
}

int32_t TRenderPassRecord::GetIterations() const
{
  return FController != nullptr ? FController->Iterations() : 0;
}

TMaterialSource* TRenderPassRecord::GetControllerShader() const
{
  return FController != nullptr ? FController->Shader() : nullptr;
}

bool TRenderPassRecord::BeginScene()
{
  TContext3D* context = Context();
  if (context == nullptr)
    RaiseContextException(nullptr, SCannotBegin, SPassClassName);
  if (!Enabled())
    return false;
  if (FBegun)
    EndScene(); // a begin without its end: close the old one before the new
  glGetIntegerv(GL_VIEWPORT, FSavedViewport);
  // Every context keeps its own framebuffer stack, but all draw through the one GL context: the
  // binding the frame had (the viewport's framebuffer) is put back when the pass ends.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &FSavedFramebuffers[0]);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &FSavedFramebuffers[1]);
  FRendererBegun = true;
  try {
    FController->BeginRenderPassRendering(context);
    const TPoint size = FController->ComputeRenderingSize(context, context->Width(), context->Height());
    glViewport(0, 0, size.X, size.Y);
    if (PendingGLError())
      RaiseContextException(context, SCannotBegin, SPassClassName);
  } catch (...) {
    // Nothing of the begun pass stays: the renderer's scene ends, its framebuffer is unbound, the
    // viewport and the viewport's renderer are what they were.
    UndoBegin(false);
    throw;
  }
  FBegunContext = context;
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(context))
    gl->BeginRenderPass(this);
  FBegun = true;
  return true;
}

void TRenderPassRecord::UndoBegin(bool APopPass)
{
  // Runs on a failure path, whose error is the one to report: the renderer's own end may not
  // replace it.
  if (FRendererBegun && FController != nullptr) {
    try {
      FController->EndRenderPassRendering(Context());
    } catch (...) {
    }
  }
  FRendererBegun = false;
  if (FController != nullptr)
    FController->RestorePreviousRenderer();
  RestoreGLState();
  if (APopPass)
    PopFrom(FBegunContext);
  FBegunContext = nullptr;
  FBegun = false;
}

void TRenderPassRecord::RestoreGLState()
{
  if (!GLContextIsCurrent())
    return;
  glViewport(FSavedViewport[0], FSavedViewport[1], FSavedViewport[2], FSavedViewport[3]);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(FSavedFramebuffers[0]));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(FSavedFramebuffers[1]));
}

void TRenderPassRecord::PopFrom(TContext3D* AContext)
{
  // Only this pass is popped: a stack another pass left would be that pass's to mend.
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext))
    if (gl->GetCurrentRenderPass() == this)
      gl->EndRenderPass();
}

void TRenderPassRecord::EndScene()
{
  if (!FBegun)
    return;
  const bool failed = PendingGLError();
  std::exception_ptr error;
  try {
    if (FController != nullptr)
      FController->EndRenderPassRendering(Context());
  } catch (...) {
    error = std::current_exception();
  }
  FRendererBegun = false;
  RestoreGLState();
  TContext3D* context = FBegunContext;
  PopFrom(FBegunContext);
  FBegunContext = nullptr;
  FBegun = false;
  if (failed) {
    if (FController != nullptr)
      FController->RestorePreviousRenderer();
    RaiseContextException(context, SFailedToEnd, SPassClassName);
  }
  if (error)
    std::rethrow_exception(error);
}

void ExecuteRenderPass(TRenderPassRecord* APass, const TRenderContext* ARenderContext)
{
  if (APass == nullptr || !APass->OnBeginRendering || ARenderContext == nullptr)
    return;
  // Every handler may free the pass or its controller: both are read again after each one, and
  // nothing of a freed pass is touched (its end undid the begin already).
  TRenderPassRecord::TRunGuard run;
  run.Outer = APass->FRun;
  APass->FRun = &run;
  struct TLeave {
    TRenderPassRecord* Pass;
    TRenderPassRecord::TRunGuard& Run;
    ~TLeave()
    {
      if (Run.Alive)
        Pass->FRun = Run.Outer;
    }
  } leave{APass, run};

  const TQuelmarRenderPassController* controller = APass->Controller();
  const bool list = controller != nullptr && controller->RenderProc() == TRenderPassRenderingProc::ListRendering;
  const TRenderListProc& proc = list ? ARenderContext->ListRenderingProc : ARenderContext->DefaultRenderingProc;
  APass->BeginScene();
  try {
    int32_t n = APass->GetIterations();
    if (n <= 0)
      n = 1;
    for (int32_t i = 0; i < n && run.Alive; ++i) {
      TContext3D* context = APass->Context();
      if (context == nullptr || !APass->OnBeginRendering)
        break; // its controller or its renderer went
      APass->OnBeginRendering(context, i, APass);
      if (!run.Alive)
        break;
      if (APass->Method == TRenderPassMethod::RenderListToFBO) {
        if (proc)
          proc(ARenderContext);
      } else if (TQuelmarRenderPassController* owner = APass->Controller()) {
        owner->RenderToContext(context, owner->GetOutputTexture(), TRect(0, 0, context->Width(), context->Height()),
                               TPoint(0, 0));
      }
      if (run.Alive && APass->OnEndRendering)
        APass->OnEndRendering(context, i, APass);
    }
  } catch (...) {
    if (run.Alive) {
      try {
        APass->EndScene();
      } catch (...) {
        // The iteration's error is the one to report.
      }
      if (TQuelmarRenderPassController* owner = APass->Controller())
        owner->RestorePreviousRenderer();
    }
    throw;
  }
  if (run.Alive)
    APass->EndScene();
}

// ----------------------------------------------------------------------------------- TRenderPasses

TRenderPasses::~TRenderPasses()
{
  Clear();
}

TRenderPasses* TRenderPasses::Of(TContext3D* AContext)
{
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext);
  if (gl == nullptr)
    return nullptr;
  if (gl->RenderPassTable() == nullptr)
    gl->SetRenderPassTable(std::make_unique<TRenderPasses>(AContext));
  return static_cast<TRenderPasses*>(gl->RenderPassTable());
}

TRenderPassRecord* TRenderPasses::Find(const std::string& AId) const
{
  const auto it = FPasses.find(AId);
  return it != FPasses.end() ? it->second.get() : nullptr;
}

void TRenderPasses::Release(std::unique_ptr<TRenderPassRecord> APass)
{
  // The context's intermediate list refers to the passes of this table: a freed one leaves it.
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(FContext))
    gl->RemoveIntermediatePass(APass.get());
  APass->FTable = nullptr;
  APass.reset();
}

void TRenderPasses::RemoveRecord(TRenderPassRecord* APass)
{
  for (auto it = FPasses.begin(); it != FPasses.end(); ++it)
    if (it->second.get() == APass) {
      std::unique_ptr<TRenderPassRecord> pass = std::move(it->second);
      FPasses.erase(it);
      Release(std::move(pass));
      return;
    }
}

TRenderPassRecord* TRenderPasses::AddOrSetValue(const std::string& AId, std::unique_ptr<TRenderPassRecord> APass)
{
  TRenderPassRecord* result = APass.get();
  result->FTable = this;
  auto it = FPasses.find(AId);
  if (it == FPasses.end()) {
    FPasses.emplace(AId, std::move(APass));
  } else {
    std::unique_ptr<TRenderPassRecord> old = std::move(it->second);
    it->second = std::move(APass);
    if (old.get() != result)
      Release(std::move(old));
    else
      (void)old.release(); // the same record stored again stays alive
  }
  return result;
}

bool TRenderPasses::Remove(const std::string& AId)
{
  auto it = FPasses.find(AId);
  if (it == FPasses.end())
    return false;
  std::unique_ptr<TRenderPassRecord> pass = std::move(it->second);
  FPasses.erase(it);
  Release(std::move(pass));
  return true;
}

void TRenderPasses::Clear()
{
  while (!FPasses.empty()) {
    auto it = FPasses.begin();
    std::unique_ptr<TRenderPassRecord> pass = std::move(it->second);
    FPasses.erase(it);
    Release(std::move(pass));
  }
}

void TRenderPasses::GetPasses(TRenderPassType AType, std::vector<TRenderPassRecord*>& AResult) const
{
  AResult.clear();
  for (const auto& [id, pass] : FPasses)
    if (pass->Enabled() && pass->Type == AType)
      AResult.push_back(pass.get());
}

std::vector<TRenderPassRecord*> TRenderPasses::GetPreProcessingPasses() const
{
  std::vector<TRenderPassRecord*> result;
  GetPasses(TRenderPassType::Pre, result);
  return result;
}

std::vector<TRenderPassRecord*> TRenderPasses::GetPostProcessingPasses() const
{
  std::vector<TRenderPassRecord*> result;
  GetPasses(TRenderPassType::Post, result);
  return result;
}

void TRenderPasses::Run(TRenderPassType AType, const TRenderContext* ARenderContext)
{
  // By id, one lookup per step: a pass may add or remove table entries while it runs, which an
  // iterator held across it would not survive; the next id is found after each run.
  bool first = true;
  while (true) {
    auto it = first ? FPasses.begin() : FPasses.upper_bound(FRunId);
    while (it != FPasses.end() && !(it->second->Enabled() && it->second->Type == AType))
      ++it;
    if (it == FPasses.end())
      break;
    first = false;
    FRunId.assign(it->first); // the member keeps its capacity from frame to frame
    ExecuteRenderPass(it->second.get(), ARenderContext);
  }
}
