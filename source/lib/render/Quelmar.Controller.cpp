/*
 * Runs one render pass of a viewport: a controller owns or borrows a renderer, draws through that
 * renderer's context and offers the composite texture to materials. SetupDefaults or SetViewport
 * links the viewport and makes the renderer; UpdateRenderPass then puts a record into the
 * context's pass table, whose hooks lead back into the controller. BeginRenderPassRendering and
 * EndRenderPassRendering enclose the scene, and RestorePreviousRenderer gives the viewport its
 * former renderer back. View and projection are cached behind recalculation flags. The last part
 * describes the pass classes for registration and deep copies.
 */
#include "lib/render/Quelmar.Controller.h"

#include <algorithm>
#include <cmath>

#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/render/Quelmar.Controller.Passes.CustomBlur.h"
#include "lib/render/Quelmar.Controller.Passes.CustomDepth.h"
#include "lib/render/Quelmar.Controller.Passes.Environment.h"
#include "lib/render/Quelmar.Controller.Passes.Reflection.h"
#include "lib/render/Quelmar.Controller.Passes.Refraction.h"
#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"
#include "lib/render/Quelmar.Controller.Passes.VSMBlur.h"
#include "lib/render/Quelmar.Controller.Passes.VSMStoreDepth.h"
#include "lib/render/Quelmar.Renderer.h"
#include "platform/Controls3D.h"
#include "platform/DuplicationFields.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

// In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The rounded value must fit 32 bits,
// since the cast is undefined beyond them.
int32_t RoundToInt(double AValue)
{
  return static_cast<int32_t>(std::nearbyint(AValue)); // halves to even, as the platform rounds
}

} // namespace

// ------------------------------------------------------------------ TQuelmarRenderPassMaterialSource

void TQuelmarRenderPassMaterialSource::SetInputPass(TQuelmarRenderPassController* AValue)
{
  // Setting the same pass again does not refresh the input texture; only a change of pass does.
  if (FInputPass == AValue)
    return;
  FInputPass = AValue;
  UpdateInputTexture();
}

// Finds the picture drawn before this pass: the composite of the renderer that was current when
// the owner pass began, or of the viewport's main pass if none was noted. Without a viewport or
// such a renderer it falls back on the context's current texture. Callers must expect null, as
// when the source has no owner pass.
TTexture* TQuelmarRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) const
{
  if (FSource == nullptr || FSource->OwnerPass() == nullptr)
    return nullptr;
  TQuelmarRenderPassController* owner = FSource->OwnerPass();
  if (IRenderPassViewport* viewport = owner->Viewport()) {
    TRenderer* renderer = owner->PreviousRenderer() != nullptr ? owner->PreviousRenderer() : viewport->MainPassRenderer();
    if (renderer != nullptr)
      return renderer->CompositeTexture();
  }
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext);
  return gl != nullptr ? gl->GetCurrentTexture() : nullptr;
}

// ------------------------------------------------------------------------- ignored controls

void TQuelmarIgnoredControl::SetControl(TControl3D* AValue)
{
  // Once the collection has counted this item, a new control moves the count from the old one to
  // itself; before that, Notify counts whatever the item holds when it is added. An empty item is
  // counted under null. FCounted implies a collection, since extraction clears it.
  if (FCounted) {
    auto* items = static_cast<TQuelmarIgnoredControls*>(Collection());
    items->CountControl(FControl, -1);
    items->CountControl(AValue, 1);
  }
  FControl = AValue;
  // The owning controller hears of the control's end (Notification), so no item keeps it.
  if (AValue != nullptr && Collection() != nullptr)
    if (auto* owner = dynamic_cast<TComponent*>(Collection()->Owner()))
      AValue->FreeNotification(owner);
}

// The item stays in the collection when its control goes; it is only emptied, and SetControl
// corrects the count.
void TQuelmarIgnoredControl::Notification(TComponent* AComponent, TOperation AOperation)
{
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FControl)
    SetControl(nullptr);
}

void TQuelmarIgnoredControl::AssignTo(TPersistent* ADest) const
{
  // Going through SetControl keeps the target's count right and asks for the free notice on behalf
  // of the target's owner. Other kinds of target are left to the base class.
  if (auto* item = dynamic_cast<TQuelmarIgnoredControl*>(ADest)) {
    item->SetControl(FControl);
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

bool TQuelmarIgnoredControls::Contains(const TControl3D* ACtrl) const
{
  // An entry exists only while its count is positive, so one lookup answers without walking the
  // items.
  return FCounts.find(ACtrl) != FCounts.end();
}

void TQuelmarIgnoredControls::Notification(TComponent* AComponent, TOperation AOperation)
{
  // Most removals concern no item: only a counted control sends the items looking.
  if (AOperation != opRemove || FCounts.find(AComponent) == FCounts.end())
    return;
  // The loop does not stop at the first match, since several items may hold the same control.
  // Items only let go of it and stay in the collection, so the count read at the start remains
  // right.
  for (int i = 0, n = Count(); i < n; ++i)
    Items(i)->Notification(AComponent, AOperation);
}

void TQuelmarIgnoredControls::Notify(TCollectionItem* AItem, TCollectionItemNotification AAction)
{
  TOwnedCollection::Notify(AItem, AAction);
  auto* item = dynamic_cast<TQuelmarIgnoredControl*>(AItem);
  if (item == nullptr)
    return;
  // FCounted makes an item count once during its stay in the collection: a repeated added notice,
  // or the extraction of an item that was not counted, changes nothing.
  if (AAction == TCollectionItemNotification::cnAdded && !item->FCounted) {
    CountControl(item->FControl, 1);
    item->FCounted = true;
  } else if (AAction == TCollectionItemNotification::cnExtracting && item->FCounted) {
    CountControl(item->FControl, -1);
    item->FCounted = false;
  }
}

// Two items on one control give a count of 2, and removing one leaves 1, so the control stays
// ignored until the second goes and the entry is erased. A decrement for an unknown key goes from
// 0 to -1 and leaves no entry either.
void TQuelmarIgnoredControls::CountControl(const TComponent* AControl, int ADelta)
{
  auto it = FCounts.try_emplace(AControl, 0).first;
  it->second += ADelta;
  if (it->second <= 0)
    FCounts.erase(it);
}

// ---------------------------------------------------------------------- TQuelmarRenderPassController

TQuelmarRenderPassController::TQuelmarRenderPassController(TComponent* AOwner, std::string AId)
    : TQuelmarController(AOwner), FId(std::move(AId))
{
}

TQuelmarRenderPassController::~TQuelmarRenderPassController()
{
  // The pointer is null from here on, so a Notification that arrives during the rest of the
  // destruction skips the list.
  FIgnoredControls.reset();
  // No table, intermediate list or viewport list keeps a controller that is gone.
  if (IRenderPassViewport* viewport = LiveViewport())
    viewport->RemoveRenderPass(this);
  // Each record is taken off the list before it is detached, so the loop ends whatever the calls
  // do to FRecords. A record in a table is freed by that table; one from CreateRenderPassInstance
  // belongs to whoever asked for it and is only detached.
  while (!FRecords.empty()) {
    TRenderPassRecord* pass = FRecords.back();
    FRecords.pop_back();
    pass->Abandon();
    pass->DetachController();
    if (TRenderPasses* table = pass->Table())
      table->RemoveRecord(pass);
  }
  // Last, because the records were made on this renderer's context.
  FreeOwnedRenderer();
}

void TQuelmarRenderPassController::AfterConstruction()
{
  // SetupDefaults is virtual: called from the constructor it would reach only this class's
  // version, and the presets of derived passes would be lost.
  TQuelmarController::AfterConstruction();
  SetupDefaults();
}

void TQuelmarRenderPassController::SetupDefaults()
{
  FType = TRenderPassType::Pre;
  FMethod = TRenderPassMethod::RenderListToFBO;
  FBlendSettings = TBlendSettings{};
  FRendererType = TRendererType::ForwardRenderer;
  FRendererFlags = {};
  FIterations = 1;
  // An owner that is a viewport gives link, size and scale, but the pass joins its list only in
  // SetViewport. With another owner there is no viewport yet, so CreateRenderer and ResetRenderer
  // below return at once and SetViewport makes the renderer later.
  if (auto* viewport = dynamic_cast<IRenderPassViewport*>(Owner()))
    TakeViewportSize(viewport);
  CreateRenderer();
  ResetRenderer();
  MarkMatrices();
  FTextureMatrix = TMatrix3D::Identity();
  EnsureIgnoredControls();
}

const TMatrix3D& TQuelmarRenderPassController::BiasMatrix()
{
  // Takes clip coordinates from -1..1 to the 0..1 of a texture: x = -1 gives -1 * 0.5 + 0.5 = 0,
  // and x = 1 gives 1. The offsets stand in the last row because points multiply from the left.
  static const TMatrix3D bias =
      TMatrix3D::Create(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1);
  return bias;
}

void TQuelmarRenderPassController::LinkViewport(IRenderPassViewport* AViewport)
{
  // The same viewport seen as a component, through which its end is announced. The free notice
  // moves with the link, and linking the same one again does not ask for it twice. A viewport that
  // is not a component leaves this null, and its end is then not reported here.
  auto* component = dynamic_cast<TComponent*>(AViewport);
  if (component != FViewportComponent) {
    if (FViewportComponent != nullptr)
      RemoveFreeNotification(FViewportComponent);
    if (component != nullptr)
      component->FreeNotification(this);
  }
  FViewport = AViewport;
  FViewportComponent = component;
}

// Null while the viewport is being destroyed, even though FViewport is still set. Code that may
// run during teardown must call the viewport through this.
IRenderPassViewport* TQuelmarRenderPassController::LiveViewport() const
{
  if (FViewportComponent != nullptr && FViewportComponent->ComponentState().Contains(csDestroying))
    return nullptr;
  return FViewport;
}

void TQuelmarRenderPassController::Notification(TComponent* AComponent, TOperation AOperation)
{
  TQuelmarController::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent != nullptr && AComponent == FViewportComponent) {
    if (ComponentState().Contains(csDestroying) || LiveViewport() == nullptr) {
      // Only forgotten: this controller is going, or the viewport is in the middle of its own
      // destruction and may not be called. Its renderers, contexts and their tables go with it.
      FViewport = nullptr;
      FViewportComponent = nullptr;
      // With the flag cleared as well, a later RestorePreviousRenderer leaves the vanished
      // viewport alone.
      FPreviousRenderer = nullptr;
      FRendererSwitched = false;
    } else {
      // Here the viewport can still be called, so the pass leaves in the regular way: off its
      // list, and with its records removed from the context.
      SetViewport(nullptr);
    }
  }
  if (FIgnoredControls)
    FIgnoredControls->Notification(AComponent, AOperation);
}

void TQuelmarRenderPassController::EnsureIgnoredControls()
{
  if (!FIgnoredControls)
    FIgnoredControls = std::make_unique<TQuelmarIgnoredControls>(this);
}

TQuelmarIgnoredControls* TQuelmarRenderPassController::IgnoredControls()
{
  // Callers get a list in every case, made on first use; the controller keeps ownership.
  EnsureIgnoredControls();
  return FIgnoredControls.get();
}

void TQuelmarRenderPassController::SetIgnoredControls(const TQuelmarIgnoredControls* AValue)
{
  EnsureIgnoredControls();
  // Copies the items into the controller's own list, so AValue remains the caller's.
  FIgnoredControls->Assign(AValue);
}

void TQuelmarRenderPassController::IgnoreControl(TControl3D* ACtrl)
{
  if (ACtrl == nullptr)
    return;
  // The item joins the collection first and gets its control afterwards; SetControl needs the
  // collection to find the owner that asks for the free notice. Ignoring one control twice makes
  // two items, and both must go before it counts as not ignored.
  IgnoredControls()->Add<TQuelmarIgnoredControl>()->SetControl(ACtrl);
}

bool TQuelmarRenderPassController::IsControlIgnored(const TControl3D* ACtrl) const
{
  return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
}

void TQuelmarRenderPassController::SetInputPass(TQuelmarRenderPassController* APass)
{
  // The input pass is held by the pass's material source, not by the controller: without one the
  // call has no effect and GetInputPass returns null.
  if (FShader != nullptr)
    FShader->SetInputPassField(APass);
}

TQuelmarRenderPassController* TQuelmarRenderPassController::GetInputPass() const
{
  return FShader != nullptr ? FShader->InputPass() : nullptr;
}

void TQuelmarRenderPassController::TakeViewportSize(IRenderPassViewport* AViewport)
{
  // With null the link, size and scale stay as they were; otherwise all three are taken together.
  if (AViewport == nullptr)
    return;
  LinkViewport(AViewport);
  FViewportSize = TPoint(RoundToInt(AViewport->ViewportWidth()), RoundToInt(AViewport->ViewportHeight()));
  FViewportScale = AViewport->ViewportScale();
}

void TQuelmarRenderPassController::FreeOwnedRenderer()
{
  // FRenderer may point to a borrowed renderer, which stays. It is cleared only when it is the
  // owned one about to be freed, so it does not dangle.
  if (FOwnedRenderer && FRenderer == FOwnedRenderer.get())
    FRenderer = nullptr;
  FOwnedRenderer.reset();
}

void TQuelmarRenderPassController::CreateRenderer()
{
  if (FViewport == nullptr)
    return;
  // Checked before the present renderer is freed, so a refused type leaves it in place here.
  if (FRendererType != TRendererType::ForwardRenderer && FRendererType != TRendererType::LegacyRenderer)
    throw Exception("renderer type not supported in render-pass " + FId);
  FreeOwnedRenderer();
  // The callback holds a pointer to this controller, so the renderer must not outlive it; the
  // destructor frees the owned one explicitly.
  FOwnedRenderer = TRenderer::Create(FRendererType, FId, this, FRendererFlags,
                                     [this](TObject* ASender, TPoint ASize, float AScale) {
                                       return DoCreateCompositeTexture(ASender, ASize, AScale);
                                     });
  FRenderer = FOwnedRenderer.get();
}

std::unique_ptr<TTexture> TQuelmarRenderPassController::DoCreateCompositeTexture(TObject*, TPoint, float)
{
  return nullptr;
}

void TQuelmarRenderPassController::SetRenderer(TRenderer* AValue)
{
  // A renderer handed in from outside is borrowed: the caller must keep it alive while it is set,
  // and it is not freed here. The owned one is freed when another takes its place, but passing the
  // owned one itself keeps it.
  if (FOwnedRenderer && AValue != FOwnedRenderer.get())
    FreeOwnedRenderer();
  FRenderer = AValue;
}

void TQuelmarRenderPassController::ApplyRenderer()
{
  // With a viewport linked, an owned renderer is built anew on each call, while a borrowed one is
  // only applied. Pointers taken from an owned renderer, such as its context or texture, must be
  // fetched again afterwards.
  if (FRenderer == nullptr || FOwnedRenderer)
    CreateRenderer();
  if (FRenderer != nullptr)
    FRenderer->Apply();
}

void TQuelmarRenderPassController::ResetRenderer()
{
  if (FViewport == nullptr)
    return;
  // Also resets a borrowed renderer, which ApplyRenderer would not rebuild.
  if (FRenderer != nullptr)
    FRenderer->Reset();
  ApplyRenderer();
}

void TQuelmarRenderPassController::SetRendererType(TRendererType AValue)
{
  FRendererType = AValue;
  // The owned renderer goes even when no viewport is linked; SetViewport then makes the next one
  // from the type stored above.
  FreeOwnedRenderer();
  CreateRenderer();
}

TCustomContextOpenGL* TQuelmarRenderPassController::RendererContext() const
{
  // Fetched on each use rather than stored, because a rebuilt renderer may bring another context.
  // Null without a renderer, which callers have to test for.
  return FRenderer != nullptr ? FRenderer->GLContext() : nullptr;
}

TFrameBufferObject* TQuelmarRenderPassController::FBO() const
{
  return FRenderer != nullptr ? FRenderer->DefaultFrameBuf() : nullptr;
}

void TQuelmarRenderPassController::SetViewport(IRenderPassViewport* AValue)
{
  // The old viewport is left while FViewport still names it, and only if it can still be called.
  if (FViewport != nullptr && FViewport != AValue)
    if (IRenderPassViewport* old = LiveViewport()) {
      old->RemoveRenderPass(this);
      // The old viewport's context keeps no record of a controller that left it.
      if (TContext3D* context = old->Context())
        ForgetRecordsIn(context);
    }
  LinkViewport(AValue);
  // Runs after the link, so it clears entries under this id in the new viewport's table, including
  // one of another controller. With a null viewport it does nothing.
  RemoveRenderPassIds(FId, FId);
  if (AValue == nullptr)
    return;
  // A pass with a size and scale of its own keeps them: 1024 x 1024 at scale 1 stays so in a
  // viewport of any size. A zero in just one of the three values makes the pass take all of them
  // from the viewport.
  if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0.0f)
    TakeViewportSize(AValue);
  if (FRenderer == nullptr)
    CreateRenderer();
  if (FRenderer != nullptr)
    FRenderer->Resize(FViewportSize, FViewportScale);
  ResetRenderer();
  // Comes last, so the viewport meets a pass whose size and renderer are already set up.
  AValue->AddRenderPass(this);
}

void TQuelmarRenderPassController::SetId(const std::string& AValue)
{
  // Kept because the table entry still stands under the old id and has to be removed by that name.
  // An empty new id ends the registration without making another.
  const std::string old = FId;
  FId = AValue;
  if (old != AValue)
    RemoveRenderPassIds(old, AValue);
  if (!FId.empty() && FViewport != nullptr)
    UpdateRenderPassesOfViewport();
}

void TQuelmarRenderPassController::SetType(TRenderPassType AValue)
{
  FType = AValue;
  // The record holds its own copy of the type, so a change takes effect only when UpdateRenderPass
  // writes it there again.
  if (!FId.empty() && FViewport != nullptr)
    UpdateRenderPassesOfViewport();
}

void TQuelmarRenderPassController::UpdateRenderPassesOfViewport()
{
  // May itself link the viewport, from the owner, which is why the test for one follows the call.
  UpdateRenderPass();
  if (FViewport != nullptr)
    FViewport->UpdateRenderPasses();
}

void TQuelmarRenderPassController::RemoveRenderPassIds(const std::string& AOldId, const std::string& ANewId)
{
  if (FViewport == nullptr)
    return;
  TRenderPasses* table = TRenderPasses::Of(FViewport->Context());
  if (table == nullptr)
    return;
  // Both names are cleared without asking which controller holds them: the old one would go on
  // running this pass, and the new one may belong to another. Equal ids just make the second
  // removal idle.
  table->Remove(AOldId);
  table->Remove(ANewId);
}

void TQuelmarRenderPassController::ForgetRecordsIn(TContext3D* AContext)
{
  // Removes only the records held by this context's table; those in other tables stay. The index
  // is tested again in the loop because one removal may take more than one entry off the list.
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext);
  if (gl == nullptr || gl->RenderPassTable() == nullptr)
    return;
  auto* table = static_cast<TRenderPasses*>(gl->RenderPassTable());
  // Each removal frees a record, which leaves FRecords: walk from the end.
  for (size_t i = FRecords.size(); i-- > 0;)
    if (i < FRecords.size() && FRecords[i]->Table() == table)
      table->RemoveRecord(FRecords[i]);
}

void TQuelmarRenderPassController::HookRecord(TRenderPassRecord& APass)
{
  // The record gets copies, so later changes of id, type or method reach it only when this is
  // called again. Its hooks point to this controller and must be detached before the controller
  // goes, as the destructor does.
  APass.Id = FId;
  APass.Type = FType;
  APass.Method = FMethod;
  APass.OnBeginRendering = [this](TContext3D* AContext, int32_t ACount, TRenderPassRecord* APassArg) {
    HandleBeginRendering(AContext, ACount, APassArg);
  };
  APass.OnEndRendering = [this](TContext3D* AContext, int32_t ACount, TRenderPassRecord* APassArg) {
    HandleEndRendering(AContext, ACount, APassArg);
  };
}

void TQuelmarRenderPassController::UpdateRenderPass()
{
  // Without a linked viewport the owner is tried as one, and SetViewport then does the full
  // joining.
  if (FViewport == nullptr) {
    auto* viewport = dynamic_cast<IRenderPassViewport*>(Owner());
    if (viewport == nullptr)
      return;
    SetViewport(viewport);
  }
  TContext3D* context = FViewport->Context();
  TRenderPasses* table = TRenderPasses::Of(context);
  // An internal pass is not put into the table, nor is one without a renderer context. An entry
  // made earlier is left as it is.
  if (table == nullptr || RendererContext() == nullptr || IsInternalRenderPass())
    return;
  TRenderPassRecord* pass = table->Find(FId);
  // Two controllers under one id share the entry: it serves the one updated last, with a record
  // of its own (the other controller's goes with its hooks).
  if (pass == nullptr || pass->Controller() != this)
    pass = table->AddOrSetValue(FId, std::make_unique<TRenderPassRecord>(RendererContext(), this));
  // Done for a found record as well, so that a changed type or method reaches it.
  HookRecord(*pass);
  // The context's intermediate list follows the type also when it changes on a registered pass:
  // a pass no longer intermediate must not redraw every primitive, a new one must.
  auto* gl = static_cast<TCustomContextOpenGL*>(context);
  if (FType == TRenderPassType::Intermediate)
    gl->AddIntermediatePass(pass);
  else
    gl->RemoveIntermediatePass(pass);
}

std::unique_ptr<TRenderPassRecord> TQuelmarRenderPassController::CreateRenderPassInstance(TContext3D*)
{
  if (RendererContext() == nullptr)
    return nullptr;
  // Carries the same hooks as the table's record but is entered in no table: the caller owns it.
  // It is tied to the pass's renderer context, and the context passed in is not used.
  auto pass = std::make_unique<TRenderPassRecord>(RendererContext(), this);
  HookRecord(*pass);
  return pass;
}

void TQuelmarRenderPassController::UpdateOnResize()
{
  MarkMatrices();
  if (FViewport == nullptr)
    return;
  // Follows the viewport even when the pass had a size of its own, so a size from SetPassSize
  // lasts until this runs.
  FViewportSize = TPoint(RoundToInt(FViewport->ViewportWidth()), RoundToInt(FViewport->ViewportHeight()));
  FViewportScale = FViewport->ViewportScale();
  ResetRenderer();
}

void TQuelmarRenderPassController::SetViewportSize(TPoint AValue)
{
  FViewportSize = AValue;
  MarkMatrices();
  // Resizes at once, whereas SetViewportWidth and SetViewportHeight only store their value.
  if (FRenderer != nullptr)
    FRenderer->Resize(FViewportSize, FViewportScale);
}

void TQuelmarRenderPassController::SetPassSize(TPoint AValue)
{
  if (FViewportScale == 0.0f)
    FViewportScale = 1.0f; // a size of its own is kept when the pass joins a viewport
  SetViewportSize(AValue);
}

int32_t TQuelmarRenderPassController::ViewportWidth()
{
  // Reading the width has effects: it marks the matrices stale and brings the renderer to the
  // stored size. After setting width and height apart, this read applies both.
  MarkMatrices();
  if (FRenderer != nullptr)
    FRenderer->Resize(FViewportSize, FViewportScale);
  return FViewportSize.X;
}

void TQuelmarRenderPassController::SetViewportWidth(int32_t AValue)
{
  FViewportSize.X = AValue;
  MarkMatrices();
}

int32_t TQuelmarRenderPassController::ViewportHeight()
{
  // Unlike the width, reading the height leaves the renderer's size alone.
  MarkMatrices();
  return FViewportSize.Y;
}

void TQuelmarRenderPassController::SetViewportHeight(int32_t AValue)
{
  FViewportSize.Y = AValue;
  MarkMatrices();
}

void TQuelmarRenderPassController::SetViewportSizeAndScaleWithoutResize(IRenderPassViewport* AViewport, TPoint ASize,
                                                                        float AScale)
{
  // The renderer keeps its present size until something else resizes it. A null viewport leaves
  // the existing link in place.
  FViewportSize = ASize;
  FViewportScale = AScale;
  if (AViewport != nullptr)
    LinkViewport(AViewport);
  MarkMatrices();
}

// ---- running ---------------------------------------------------------------------------------------

void TQuelmarRenderPassController::BeginRenderPassRendering(TContext3D*)
{
  TCustomContextOpenGL* context = RendererContext();
  if (FViewport == nullptr || context == nullptr)
    return;
  // Noted for RestorePreviousRenderer and as the source for GetPreviousRenderTexture. Null is a
  // valid value, so FRendererSwitched tells whether there is anything to put back.
  FPreviousRenderer = FViewport->CurrentRenderer();
  FViewport->SetCurrentRenderer(FRenderer);
  FRendererSwitched = true;
  context->BindDefaultBuffer();
  if (!context->BeginSceneRendering()) {
    // No scene to end later: the framebuffer bound for it goes again.
    context->UnbindDefaultBuffer();
    // The viewport keeps this pass's renderer even here, until RestorePreviousRenderer is called.
    FSceneBegun = false;
    return;
  }
  FSceneBegun = true;
}

void TQuelmarRenderPassController::EndRenderPassRendering(TContext3D*)
{
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  if (FSceneBegun) {
    // Cleared before the call, so a second run of this method does not end the same scene twice.
    // The scene ends while its framebuffer is still bound.
    FSceneBegun = false;
    context->EndSceneRendering();
  }
  context->UnbindDefaultBuffer();
}

void TQuelmarRenderPassController::RestorePreviousRenderer()
{
  // A viewport in destruction is not called any more. FPreviousRenderer keeps its value, and only
  // the flag is cleared.
  if (IRenderPassViewport* viewport = FRendererSwitched ? LiveViewport() : nullptr)
    viewport->SetCurrentRenderer(FPreviousRenderer);
  FRendererSwitched = false;
}

TPoint TQuelmarRenderPassController::ComputeRenderingSize(TContext3D*, int32_t AWidth, int32_t AHeight) const
{
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return TPoint(0, 0);
  double w, h;
  // The pass's own size comes first, then the caller's if both sides are positive, then the
  // context's.
  if (FOverwriteViewportSize) {
    w = FViewportSize.X;
    h = FViewportSize.Y;
  } else if (AWidth > 0 && AHeight > 0) {
    w = AWidth;
    h = AHeight;
  } else {
    w = context->Width();
    h = context->Height();
  }
  // The two scales are applied and rounded one after the other: 1024 at viewport scale 0.5 gives
  // 512, and context scale 2 brings it back to 1024, but 101 becomes 50 (from 50.5) and then 100.
  if (FScaleViewportSize) {
    w = RoundToInt(w * FViewportScale);
    h = RoundToInt(h * FViewportScale);
  }
  return TPoint(RoundToInt(w * context->Scale()), RoundToInt(h * context->Scale()));
}

void TQuelmarRenderPassController::HandleBeginRendering(TContext3D*, int32_t ACount, TRenderPassRecord* APass)
{
  // The event fires before the pass's own setup, and OnEndRender after its teardown, so the pair
  // encloses both.
  if (OnBeginRender && FRenderer != nullptr)
    OnBeginRender(this, FRenderer->SharedContext(), ACount, APass);
  DoOnRenderPass(ACount, APass);
}

void TQuelmarRenderPassController::HandleEndRendering(TContext3D*, int32_t ACount, TRenderPassRecord* APass)
{
  DoOnRenderPassEnd(ACount, APass);
  if (OnEndRender && FRenderer != nullptr)
    OnEndRender(this, FRenderer->SharedContext(), ACount, APass);
}

void TQuelmarRenderPassController::DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass)
{
  // The camera may have moved since the last run, so the cached view must not be reused.
  FRecalcView = true;
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  // Saved before a derived pass puts its own camera in; DoOnRenderPassEnd sets this view again.
  // Overrides that change the camera must therefore call this method first.
  FPrevViewMatrix = context->CurrentCameraMatrix();
  FPrevProjMatrix = context->CurrentProjectionMatrix();
  ApplyBackgroundColor();
  if (OnBeginSetup)
    OnBeginSetup(this, context, ACount, APass);
}

void TQuelmarRenderPassController::DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass)
{
  TCustomContextOpenGL* context = RendererContext();
  if (OnEndSetup && context != nullptr)
    OnEndSetup(this, context, ACount, APass);
  // The view cached during the pass is no longer right once the camera matrix goes back to the
  // saved one.
  FRecalcView = true;
  if (context != nullptr)
    context->SetCameraMatrix(FPrevViewMatrix);
}

// The pass's own colour wins if it overwrites, then the viewport's, and opaque black serves when
// there is no viewport. It runs at each begin and after each change, so the renderer has the
// colour before the next pass too.
void TQuelmarRenderPassController::ApplyBackgroundColor()
{
  if (FRenderer == nullptr)
    return;
  if (FOverwriteColor)
    FRenderer->SetColor(TAlphaColorF::Create(FBackgroundColor));
  else if (FViewport != nullptr)
    FRenderer->SetColor(TAlphaColorF::Create(FViewport->ViewportColor()));
  else
    FRenderer->SetColor(TAlphaColorF{0, 0, 0, 1});
}

void TQuelmarRenderPassController::SetOverwriteColor(bool AValue)
{
  FOverwriteColor = AValue;
  ApplyBackgroundColor();
}

void TQuelmarRenderPassController::SetBackgroundColor(TAlphaColor AValue)
{
  // Without FOverwriteColor the value is only stored, and the viewport's colour stays in use.
  FBackgroundColor = AValue;
  ApplyBackgroundColor();
}

TTexture* TQuelmarRenderPassController::GetOutputTexture() const
{
  // No viewport gives null in silence; a viewport without a texture gives null with a warning.
  if (FViewport == nullptr)
    return nullptr;
  TTexture* texture = FBOTexture();
  if (texture == nullptr)
    Log::d("<WARNING> " + ClassName() + " - Output-Texture not assigned, maybe because Viewport not linked");
  return texture;
}

TTexture* TQuelmarRenderPassController::FBOTexture() const
{
  return FRenderer != nullptr ? FRenderer->CompositeTexture() : nullptr;
}

// ---- matrices --------------------------------------------------------------------------------------

TMatrix3D TQuelmarRenderPassController::GetViewMatrix()
{
  return FRenderer != nullptr ? GetViewMatrix(FRenderer->SharedContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuelmarRenderPassController::GetViewMatrix(TContext3D* AContext)
{
  // The viewport's camera comes first, then the renderer's context, then the caller's, and
  // identity if there is none. The result is cached whatever its source, so a later call with
  // another context returns the same matrix until FRecalcView is set again.
  if (FRecalcView) {
    TCamera* camera = FViewport != nullptr ? FViewport->CurrentCamera() : nullptr;
    if (camera != nullptr)
      FViewMatrix = camera->CameraMatrix();
    else if (TCustomContextOpenGL* context = RendererContext())
      FViewMatrix = context->CurrentCameraMatrix();
    else if (AContext != nullptr)
      FViewMatrix = AContext->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcView = false;
  }
  return FViewMatrix;
}

TMatrix3D TQuelmarRenderPassController::PassPerspective(float AAngleOfView, float AAspect)
{
  // The factor is pi / 180, so 45 degrees become about 0.785 radians. The clip planes are fixed:
  // what lies nearer than 1 or farther than 1000 units is cut off.
  return TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(AAngleOfView * 0.017453292519943295), AAspect, 1.0f,
                                           1000.0f);
}

float TQuelmarRenderPassController::ViewportAngleOfView() const
{
  return FViewport != nullptr ? FViewport->CameraAngleOfView() : 45.0f;
}

TMatrix3D TQuelmarRenderPassController::GetProjectionMatrix()
{
  return FRenderer != nullptr ? GetProjectionMatrix(FRenderer->SharedContext()) : TMatrix3D::Identity();
}

TMatrix3D TQuelmarRenderPassController::GetProjectionMatrix(TContext3D*)
{
  // A pass with its own size needs its own aspect, which is 1 for 1024 x 1024 and also for a zero
  // height; otherwise the context's projection is taken. Without a context the flag stays set, so
  // the last matrix is returned and the next call tries again.
  if (FRecalcProj) {
    if (FOverwriteViewportSize) {
      const float aspect = FViewportSize.Y != 0 ? static_cast<float>(FViewportSize.X) / static_cast<float>(FViewportSize.Y) : 1.0f;
      FProjMatrix = PassPerspective(ViewportAngleOfView(), aspect);
      FRecalcProj = false;
    } else if (TCustomContextOpenGL* context = RendererContext()) {
      FProjMatrix = context->CurrentProjectionMatrix();
      FRecalcProj = false;
    }
  }
  return FProjMatrix;
}

TMatrix3D TQuelmarRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) const
{
  // The texture matrix acts first and the bias last, since it expects coordinates that are already
  // in clip space.
  return AUseBias ? FTextureMatrix * BiasMatrix() : FTextureMatrix;
}

TMatrix3D TQuelmarRenderPassController::GetCurrentModelViewProjectionMatrix() const
{
  TCustomContextOpenGL* context = RendererContext();
  return context != nullptr ? context->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

void TQuelmarRenderPassController::RenderToContext(TContext3D*, TTexture* ATexture, const TRect& ARect, TPoint ADstPos)
{
  TCustomContextOpenGL* context = RendererContext();
  if (context == nullptr)
    return;
  // Only RectToFBO may draw this way. Another method throws, except in design mode, where the
  // destination stays null.
  TTexture* destination = nullptr;
  if (FMethod == TRenderPassMethod::RectToFBO)
    destination = ATexture;
  else if (!DesignTimeMode)
    throw Exception(FMethod == TRenderPassMethod::RenderListToFBO
                        ? "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch"
                        : "TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
  if (destination == nullptr && !DesignTimeMode)
    throw Exception("RenderToContext failed - invalid destination texture");
  if (!context->BeginSceneRendering())
    return;
  // Ends the scene on each way out from here, including the exception for a missing material.
  struct TEndScene {
    TCustomContextOpenGL* Context;
    ~TEndScene() { Context->EndSceneRendering(); }
  } endScene{context};

  // Texture coordinates are divided by the destination's size; 1 replaces a missing or empty one
  // to avoid a division by zero.
  const float w = destination != nullptr && destination->Width() != 0 ? static_cast<float>(destination->Width()) : 1.0f;
  const float h = destination != nullptr && destination->Height() != 0 ? static_cast<float>(destination->Height()) : 1.0f;
  const TPoint size(ARect.Width(), ARect.Height());
  // The quad is kept from call to call and built again when the rectangle's width or height
  // changes.
  if (!FRectVertices || !FRectIndices || size != FRectSize) {
    FRectSize = size;
    FRectVertices = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    FRectIndices = std::make_unique<TIndexBuffer>(6, TIndexFormat::UInt16);
    const float dx = static_cast<float>(ADstPos.X), dy = static_cast<float>(ADstPos.Y);
    const float l = static_cast<float>(ARect.Left), t = static_cast<float>(ARect.Top);
    const float r = static_cast<float>(ARect.Right), b = static_cast<float>(ARect.Bottom);
    // Texture v runs against y, as OpenGL textures start at the bottom. For a 1024 x 1024
    // rectangle at the origin and a destination of the same size, the top left corner gets (0, 1)
    // and the bottom right (1, 0).
    FRectVertices->SetVertex(0, TPoint3D(l, t, 0));
    FRectVertices->SetTexCoord(0, 0, TPointF((dx + l) / w, (dy + b) / h));
    FRectVertices->SetVertex(1, TPoint3D(r, t, 0));
    FRectVertices->SetTexCoord(0, 1, TPointF((dx + r) / w, (dy + b) / h));
    FRectVertices->SetVertex(2, TPoint3D(r, b, 0));
    FRectVertices->SetTexCoord(0, 2, TPointF((dx + r) / w, (dy + t) / h));
    FRectVertices->SetVertex(3, TPoint3D(l, b, 0));
    FRectVertices->SetTexCoord(0, 3, TPointF((dx + l) / w, (dy + t) / h));
    // Two triangles share the diagonal from top right to bottom left, and both turn the same way.
    const uint32_t indices[6] = {0, 1, 3, 3, 1, 2};
    for (int32_t i = 0; i < 6; ++i)
      FRectIndices->SetIndex(i, indices[i]);
    FRectDeclaration = VertexDeclarationOf(*FRectVertices);
  }
  TMaterial* material = TMaterialSource::ValidMaterial(FShader);
  // Design mode draws nothing without a material, where a running program gets an exception.
  if (material == nullptr) {
    if (!DesignTimeMode)
      throw Exception("pass-controller: failed to render to context - missing material shader");
    return;
  }
  // The vertices already hold their final positions, so no model transform may move them.
  context->SetMatrix(TMatrix3D::Identity());
  // The rectangle is in pixels of the context, y down: a screen projection takes it to the whole
  // target. The camera's own projection is recalculated again after the draw.
  const float cw = context->Width() > 0 ? static_cast<float>(context->Width()) : 1.0f;
  const float ch = context->Height() > 0 ? static_cast<float>(context->Height()) : 1.0f;
  // For a width of 1024, x = 512 gives 512 * 2 / 1024 - 1 = 0, the middle, and y = 0 gives 1, the
  // top edge.
  context->SetProjectionMatrix(TMatrix3D::Create(2.0f / cw, 0, 0, 0, 0, -2.0f / ch, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1));
  struct TRestoreProjection {
    TCustomContextOpenGL* Context;
    ~TRestoreProjection() { Context->SetCameraAngleOfView(Context->CurrentCameraAngleOfView()); }
  } restoreProjection{context};
  // Depth test, culling and scissor could each cut away parts of the rectangle, depending on what
  // was drawn before. These states remain set on return; only the projection and the blendings are
  // restored.
  context->SetContextState(TContextState::cs2DScene);
  context->SetContextState(TContextState::csZWriteOff);
  context->SetContextState(TContextState::csZTestOff);
  context->SetContextState(TContextState::csAllFace);
  context->SetContextState(TContextState::csScissorOff);
  const TBlendSettings saved = context->GetBlendings();
  // The guards run in reverse order: blendings, then projection, then the end of the scene, so
  // both are restored while the scene is still open.
  struct TRestoreBlendings {
    TCustomContextOpenGL* Context;
    const TBlendSettings& Saved;
    ~TRestoreBlendings() { Context->SetBlendings(Saved); }
  } restore{context, saved};
  context->SetBlendings(FBlendSettings);
  context->DirectDrawPrimitives(TPrimitivesKind::Triangles, FRectVertices->Buffer(), FRectIndices->Buffer(),
                                FRectDeclaration, FRectVertices->VertexSize(), FRectVertices->Length(),
                                FRectIndices->IndexSize(), FRectIndices->Length());
}

// ---------------------------------------------------------------------------------- deep copies

const TMetaClass& TQuelmarController::StaticClass()
{
  // Made on first call, and its initialiser asks for the parent's descriptor first, so the order
  // in which files initialise their statics does not matter.
  static const TMetaClass meta("Quelmar.Controller.TQuelmarController", &TComponent::StaticClass(),
                               TClassOf<TQuelmarController>());
  return meta;
}

const TDuplicationFields& TQuelmarController::DuplicationFields()
{
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(TQuelmarController, "FEnabled", C.SetEnabled(S.Enabled())),
  }};
  return fields;
}

const TMetaClass& TQuelmarRenderPassController::StaticClass()
{
  static const TMetaClass meta("Quelmar.Controller.TQuelmarRenderPassController", &TQuelmarController::StaticClass(),
                               TClassOf<TQuelmarRenderPassController>());
  return meta;
}

const TDuplicationFields& TQuelmarRenderPassController::DuplicationFields()
{
  // Through the setters where they act: another renderer type makes the copy's renderer anew, the
  // size resizes it. The copy's constructor made its own renderer and pass material.
  using T = TQuelmarRenderPassController;
  // The renderer type is set only if it differs, because its setter rebuilds the renderer even for
  // the same value. The scale goes before the size, since SetViewportSize hands both to the
  // renderer.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(T, "FId", C.SetId(S.FId)),
          QV_DUP_VALUE(T, "FType", C.SetType(S.FType)),
          QV_DUP_VALUE(T, "FMethod", C.FMethod = S.FMethod),
          QV_DUP_VALUE(T, "FRenderProc", C.FRenderProc = S.FRenderProc),
          QV_DUP_VALUE(T, "FIterations", C.FIterations = S.FIterations),
          QV_DUP_VALUE(T, "FRendererType", if (C.FRendererType != S.FRendererType) C.SetRendererType(S.FRendererType)),
          QV_DUP_VALUE(T, "FRendererFlags", C.FRendererFlags = S.FRendererFlags),
          QV_DUP_VALUE(T, "FBackgroundColor", C.SetOverwriteColor(S.FOverwriteColor);
                       C.SetBackgroundColor(S.FBackgroundColor)),
          QV_DUP_VALUE(T, "FBlendSettings", C.FBlendSettings = S.FBlendSettings),
          QV_DUP_VALUE(T, "FViewportSize", C.SetViewportScale(S.FViewportScale); C.SetViewportSize(S.FViewportSize)),
          QV_DUP_VALUE(T, "FOverwriteViewportSize", C.FOverwriteViewportSize = S.FOverwriteViewportSize),
          QV_DUP_VALUE(T, "FScaleViewportSize", C.FScaleViewportSize = S.FScaleViewportSize),
          // Handlers receive their sender: the copy's events call them with the copy.
          QV_DUP_VALUE(T, "Events", C.OnBeginSetup = S.OnBeginSetup; C.OnEndSetup = S.OnEndSetup;
                       C.OnBeginRender = S.OnBeginRender; C.OnEndRender = S.OnEndRender),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        // Controls and input pass are other objects, so they go through Redirect instead of being
        // copied as plain pointers; the duplicator decides what the copy refers to.
        auto& clone = *static_cast<T*>(AClone);
        const auto& source = *static_cast<T*>(ASource);
        if (source.FIgnoredControls)
          for (int i = 0; i < source.FIgnoredControls->Count(); ++i) {
            const TQuelmarIgnoredControl* ignored = source.FIgnoredControls->Items(i);
            // An item without a control is copied as well, with its name, so the copy's list keeps
            // the same length and order as the source's.
            auto* item = clone.IgnoredControls()->Add<TQuelmarIgnoredControl>();
            item->SetDisplayName(ignored->GetDisplayName());
            if (TControl3D* control = ignored->Control())
              item->SetControl(ADuplicator.Redirect(control));
          }
        // The material source's SetInputPass also updates the input texture when the pass changes,
        // which storing the pointer alone would not do.
        if (TQuelmarRenderPassController* input = source.GetInputPass(); input != nullptr && clone.FShader != nullptr)
          clone.FShader->SetInputPass(ADuplicator.Redirect(input));
      }};
  return fields;
}

namespace {

// The controllers' descriptors with the tables of the classes that add fields of their own.
struct TRenderPassClass {
  // Functions rather than references keep the table constant; the descriptors are made only when
  // registration calls them.
  const TMetaClass& (*Class)();
  const TDuplicationFields& (*Fields)();
};

// A new pass class needs a row here to be registered, and its own field table only if it adds
// fields. A class stands after its parent, as VSMBlur does after Blur.
constexpr TRenderPassClass RenderPassClasses[] = {
    {&TQuelmarController::StaticClass, &TQuelmarController::DuplicationFields},
    {&TQuelmarRenderPassController::StaticClass, &TQuelmarRenderPassController::DuplicationFields},
    {&TQuelmarRenderPassCustomDepth::StaticClass, &TQuelmarRenderPassCustomDepth::DuplicationFields},
    {&TQuelmarRenderPassLightDepth::StaticClass, &TQuelmarRenderPassLightDepth::DuplicationFields},
    {&TQuelmarRenderPassSMStoreDepth::StaticClass, nullptr},
    {&TQuelmarRenderPassVSMStoreDepth::StaticClass, nullptr},
    {&TQuelmarRenderPassBlur::StaticClass, &TQuelmarRenderPassBlur::DuplicationFields},
    {&TQuelmarRenderPassVSMBlur::StaticClass, nullptr},
    {&TQuelmarRenderPassReflection::StaticClass, &TQuelmarRenderPassReflection::DuplicationFields},
    {&TQuelmarRenderPassRefraction::StaticClass, &TQuelmarRenderPassRefraction::DuplicationFields},
    {&TQuelmarRenderPassEnvironment::StaticClass, &TQuelmarRenderPassEnvironment::DuplicationFields},
};

} // namespace

void RegisterRenderPassClasses()
{
  for (const TRenderPassClass& entry : RenderPassClasses) {
    // The class is registered before the field table that refers to it.
    RegisterClass(entry.Class());
    if (entry.Fields != nullptr)
      RegisterDuplicationFields(entry.Class(), entry.Fields());
  }
}

void UnregisterRenderPassClasses()
{
  for (const TRenderPassClass& entry : RenderPassClasses) {
    // The reverse order within a row: fields first, then the class. It is also called for rows
    // without a field table, so it has to accept a class that has none registered.
    UnRegisterDuplicationFields(entry.Class());
    UnRegisterClass(entry.Class());
  }
}

