#pragma once
// The render-pass controller: the component that adds a render pass to a viewport. It owns an
// off-screen renderer, registers a pass record for itself in the pass table of the viewport's
// context, switches the viewport to its renderer while the pass runs, and either lets the viewport
// draw the scene into that renderer or draws one full-screen rectangle with its pass material.
//
// The viewport is reached through IRenderPassViewport, which the scene's viewport implements.
// A controller that goes takes its records with it: the entry of every table it registered in,
// the context's intermediate list and the viewport's pass list. A viewport that is a component
// is watched: when it goes, or leaves its owner, the controller lets go of it (a viewport in the
// middle of its own destruction is only forgotten, never called).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/render/Quelmar.Context.Rendering.h"
#include "platform/Components.h"
#include "platform/Materials.h"
#include "platform/MeshData.h"

struct TDuplicationFields;
class TCamera;
class TControl3D;
class TRenderer;
class TQuelmarRenderPassController;

enum class TRendererType : uint8_t { ForwardRenderer, LegacyRenderer };
enum class TRendererFlag : uint8_t { IgnoreRenderTargets, IgnoreCompositeCtrl };
using TRendererFlags = TEnumSet<TRendererFlag>;

// What a controller needs of the viewport it renders for.
class IRenderPassViewport {
public:
  virtual ~IRenderPassViewport() = default;
  virtual float ViewportWidth() const = 0;
  virtual float ViewportHeight() const = 0;
  virtual float ViewportScale() const = 0;
  virtual TAlphaColor ViewportColor() const = 0;
  // The angle of view of the current camera in degrees (45 without one).
  virtual float CameraAngleOfView() const = 0;
  // The current camera, whose camera matrix a pass renders with; without one a pass takes the
  // camera matrix its renderer's context has.
  virtual TCamera* CurrentCamera() const { return nullptr; }
  virtual TRenderer* CurrentRenderer() const = 0;
  virtual void SetCurrentRenderer(TRenderer* ARenderer) = 0;
  virtual TRenderer* MainPassRenderer() const = 0;
  // The context of the current renderer.
  virtual TContext3D* Context() const = 0;
  virtual void AddRenderPass(TQuelmarRenderPassController* AController) = 0;
  virtual void RemoveRenderPass(TQuelmarRenderPassController* AController) = 0;
  // Updates the pass record of every controller in the viewport's list: after an id or type
  // change another controller under the same id gets its entry back. A controller updates its
  // own record in any case, so the default does nothing more.
  virtual void UpdateRenderPasses() {}
};

// Controller base: a component with an Enabled switch.
class TQuelmarController : public TComponent {
public:
  explicit TQuelmarController(TComponent* AOwner) : TComponent(AOwner) {}
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (platform/DuplicationFields.h).
  static const TDuplicationFields& DuplicationFields();
  virtual bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue) { FEnabled = AValue; }

private:
  bool FEnabled = true;
};

// The material source of every pass material; its material is a TQuelmarRenderPassMaterial.
class TQuelmarRenderPassMaterialSource : public TMaterialSource {
public:
  explicit TQuelmarRenderPassMaterialSource(TQuelmarRenderPassController* AOwnerPass)
      : TMaterialSource(nullptr), FOwnerPass(AOwnerPass)
  {
  }
  TQuelmarRenderPassController* OwnerPass() const { return FOwnerPass; }
  void SetOwnerPass(TQuelmarRenderPassController* AValue) { FOwnerPass = AValue; }
  TQuelmarRenderPassController* InputPass() const { return FInputPass; }
  virtual void SetInputPass(TQuelmarRenderPassController* AValue);
  void SetInputPassField(TQuelmarRenderPassController* AValue) { FInputPass = AValue; }
  virtual void UpdateInputTexture() = 0;
  // The passes changed: the material takes its input anew.
  void PassesChanged(TObject*) { UpdateInputTexture(); }

private:
  TQuelmarRenderPassController* FOwnerPass;
  TQuelmarRenderPassController* FInputPass = nullptr;
};

class TQuelmarRenderPassMaterial : public TCustomMaterial {
public:
  explicit TQuelmarRenderPassMaterial(TQuelmarRenderPassMaterialSource* ASource) : FSource(ASource) {}
  TQuelmarRenderPassMaterialSource* Source() const { return FSource; }
  // The picture the pass reads as its previous render: that of the renderer the viewport had
  // before the pass, else the main renderer, else the context's current texture.
  virtual TTexture* GetPreviousRenderTexture(TContext3D* AContext) const;

private:
  TQuelmarRenderPassMaterialSource* FSource;
};

// One control a pass leaves out of its drawing.
class TQuelmarIgnoredControl : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;

  TControl3D* Control() const { return FControl; }
  // The controller owning the collection hears of the control's end and drops it.
  void SetControl(TControl3D* AValue);
  // The item's own name, empty by default, shown as it is.
  std::string GetDisplayName() const override { return FDisplayName; }
  void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
  void Notification(TComponent* AComponent, TOperation AOperation);

protected:
  // To another item: copies Control only.
  void AssignTo(TPersistent* ADest) const override;

private:
  friend class TQuelmarIgnoredControls;
  std::string FDisplayName;
  TControl3D* FControl = nullptr;
  // Set while the item is held by an ignored-controls collection, which then counts its control.
  bool FCounted = false;
};

class TQuelmarIgnoredControls : public TOwnedCollection {
public:
  explicit TQuelmarIgnoredControls(TPersistent* AOwner)
      : TOwnedCollection(AOwner, CollectionItemClassOf<TQuelmarIgnoredControl>())
  {
  }
  TQuelmarIgnoredControl* Items(int AIndex) const { return static_cast<TQuelmarIgnoredControl*>(TCollection::Items(AIndex)); }
  // Whether an item holds ACtrl (nullptr: an item without control). Asked once per object per
  // pass draw, so it is a lookup in the count table, not a scan of the items.
  bool Contains(const TControl3D* ACtrl) const;
  // A removed component leaves every item that held it.
  void Notification(TComponent* AComponent, TOperation AOperation);

protected:
  // Items joining and leaving keep the count table in step with the list.
  void Notify(TCollectionItem* AItem, TCollectionItemNotification AAction) override;

private:
  friend class TQuelmarIgnoredControl;
  void CountControl(const TComponent* AControl, int ADelta);

  // How many held items name each control; the items' list keeps the order.
  std::unordered_map<const TComponent*, int> FCounts;
};

using TRenderPassEvent =
    std::function<void(TObject* ASender, TContext3D* AContext, int32_t ACount, TRenderPassRecord* APass)>;

class TQuelmarRenderPassController : public TQuelmarController {
public:
  // Construction is two-phase: the constructor stores the id, AfterConstruction (which
  // TComponent::Create and CreateUnowned run) sets the defaults and makes the renderer through
  // the virtual operations of the final class.
  TQuelmarRenderPassController(TComponent* AOwner, std::string AId = {});
  ~TQuelmarRenderPassController() override;
  void AfterConstruction() override;

  static const TMetaClass& StaticClass();
  // The settings a deep copy takes over (platform/DuplicationFields.h). The copy is linked to no
  // viewport: beside its source, under the same id, it would take the source's place in the
  // viewport's pass table. Controls left out and the input pass name the copies of those copied
  // along, the others as they are.
  static const TDuplicationFields& DuplicationFields();

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue);
  TRenderPassType Type() const { return FType; }
  void SetType(TRenderPassType AValue);
  TRenderPassMethod Method() const { return FMethod; }
  void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
  TRenderPassRenderingProc RenderProc() const { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
  int32_t Iterations() const { return FIterations; }
  void SetIterations(int32_t AValue) { FIterations = AValue; }

  IRenderPassViewport* Viewport() const { return FViewport; }
  // Links the controller to AValue (nullptr unlinks): the entry under Id in the new viewport's
  // context is dropped, the renderer sized, and the viewport told to update its passes.
  void SetViewport(IRenderPassViewport* AValue);

  TRendererType RendererType() const { return FRendererType; }
  void SetRendererType(TRendererType AValue);
  TRendererFlags RendererFlags() const { return FRendererFlags; }
  void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
  TRenderer* Renderer() const { return FRenderer; }
  // A renderer the controller did not make (the composite renderer's own); not owned.
  void SetRenderer(TRenderer* AValue);
  TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
  // The renderer's off-screen context when it is an OpenGL context, else nullptr.
  TCustomContextOpenGL* RendererContext() const;

  bool OverwriteColor() const { return FOverwriteColor; }
  void SetOverwriteColor(bool AValue);
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TAlphaColor AValue);

  virtual TQuelmarRenderPassMaterialSource* Shader() const { return FShader; }
  virtual void SetShader(TQuelmarRenderPassMaterialSource* AValue) { FShader = AValue; }

  TBlendSettings& BlendSettings() { return FBlendSettings; }

  TPoint ViewportSize() const { return FViewportSize; }
  // Stores the size, marks both matrices for recalculation and resizes the renderer.
  void SetViewportSize(TPoint AValue);
  // Reading the width marks both matrices for recalculation and resizes the renderer to the
  // stored size and scale (a size set component by component takes effect there); reading the
  // height marks the matrices. The setters store one component and mark the matrices only.
  int32_t ViewportWidth();
  void SetViewportWidth(int32_t AValue);
  int32_t ViewportHeight();
  void SetViewportHeight(int32_t AValue);
  float ViewportScale() const { return FViewportScale; }
  void SetViewportScale(float AValue) { FViewportScale = AValue; }
  bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
  void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
  bool ScaleViewportSize() const { return FScaleViewportSize; }
  void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
  void SetViewportSizeAndScaleWithoutResize(IRenderPassViewport* AViewport, TPoint ASize, float AScale);

  TRenderPassEvent OnBeginSetup, OnEndSetup, OnBeginRender, OnEndRender;

  // ---- ignored controls --------------------------------------------------------------------
  TQuelmarIgnoredControls* IgnoredControls();
  // Replaces the items by copies of AValue's.
  void SetIgnoredControls(const TQuelmarIgnoredControls* AValue);
  // Adds an item for ACtrl (nothing for nullptr; a control added twice has two items).
  virtual void IgnoreControl(TControl3D* ACtrl);
  virtual bool IsControlIgnored(const TControl3D* ACtrl) const;

  // ---- matrices ----------------------------------------------------------------------------
  // The camera and projection the pass renders with. Each is worked out again after it was
  // marked (a pass iteration begins or ends, the size changes) and kept until then.
  const TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
  const TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }
  const TMatrix3D& ViewMatrix() const { return FViewMatrix; }
  const TMatrix3D& ProjMatrix() const { return FProjMatrix; }
  // Maps clip space -1..1 to texture space 0..1; the same for every controller.
  static const TMatrix3D& BiasMatrix();
  // The perspective the passes share: vertical angle in degrees, near 1, far 1000.
  static TMatrix3D PassPerspective(float AAngleOfView, float AAspect);
  // A size of the pass's own (a shadow or cube map): stored like SetViewportSize, with scale 1
  // when none was taken from a viewport yet.
  void SetPassSize(TPoint AValue);
  // The view of the viewport's current camera, else of the renderer's context, else of
  // AContext, else the identity. Without arguments: for the renderer's context (the identity
  // without a renderer).
  virtual TMatrix3D GetViewMatrix();
  virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
  // With OverwriteViewportSize a perspective of the camera's angle of view (45 degrees without a
  // viewport) and the aspect of ViewportSize (1 for a zero height), near 1, far 1000; else the
  // projection of the renderer's context (kept marked without one).
  virtual TMatrix3D GetProjectionMatrix();
  virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
  // The texture matrix (passes set it to view x projection), times BiasMatrix when AUseBias.
  virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) const;

  // ---- input pass --------------------------------------------------------------------------
  // Stored in the pass material source directly (no refresh); nothing without one.
  virtual void SetInputPass(TQuelmarRenderPassController* APass);
  virtual TQuelmarRenderPassController* GetInputPass() const;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // ---- registration ------------------------------------------------------------------------
  virtual bool IsInternalRenderPass() const { return false; }
  // Registers (or re-points) the record under Id in the pass table of the viewport's context.
  virtual void UpdateRenderPass();
  // A record for the renderer's context kept in no table (the caller owns it); nullptr without a
  // renderer context.
  virtual std::unique_ptr<TRenderPassRecord> CreateRenderPassInstance(TContext3D* AContext);
  virtual void RemoveRenderPassIds(const std::string& AOldId, const std::string& ANewId);
  virtual void UpdateOnResize();

  // ---- running (called by the pass record) -------------------------------------------------
  virtual void BeginRenderPassRendering(TContext3D* AContext);
  virtual void EndRenderPassRendering(TContext3D* AContext);
  // Puts back the viewport's renderer the last begin replaced (a failed pass leaves no switch).
  void RestorePreviousRenderer();
  TPoint ComputeRenderingSize(TContext3D* AContext, int32_t AWidth, int32_t AHeight) const;
  // The two per-iteration handlers the record calls.
  void HandleBeginRendering(TContext3D* AContext, int32_t ACount, TRenderPassRecord* APass);
  void HandleEndRendering(TContext3D* AContext, int32_t ACount, TRenderPassRecord* APass);

  // One textured full-screen rectangle with the pass material into the renderer's context.
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRect& ARect, TPoint ADstPos);

  virtual TTexture* GetOutputTexture() const;
  virtual TMatrix3D GetCurrentModelViewProjectionMatrix() const;
  TFrameBufferObject* FBO() const;
  // The renderer's composite texture; nullptr without a renderer.
  TTexture* FBOTexture() const;
  // The viewport unless it is in the middle of its own destruction (then nothing may call it).
  IRenderPassViewport* LiveViewport() const;

protected:
  virtual void CreateRenderer();
  // Handed to the renderer as its composite-texture event: a pass that renders into a texture of
  // its own kind (depth, cube) makes it here. nullptr keeps the renderer's default texture.
  virtual std::unique_ptr<TTexture> DoCreateCompositeTexture(TObject* ASender, TPoint ASize, float AScale);
  virtual void ApplyRenderer();
  virtual void EnsureIgnoredControls();
  virtual void DoOnRenderPass(int32_t ACount, TRenderPassRecord* APass);
  virtual void DoOnRenderPassEnd(int32_t ACount, TRenderPassRecord* APass);
  virtual TQuelmarRenderPassMaterialSource* CreateMaterialSource() { return FShader; }
  virtual void SetupDefaults();
  void TakeViewportSize(IRenderPassViewport* AViewport);
  // Points the viewport field at AViewport (no registration) and watches its end.
  void LinkViewport(IRenderPassViewport* AViewport);
  void MarkMatrices() { FRecalcView = FRecalcProj = true; }
  // The angle of view of the viewport's current camera (45 without a viewport).
  float ViewportAngleOfView() const;
  // Its own record, then every controller's of the viewport (an id or type change).
  void UpdateRenderPassesOfViewport();
  void ApplyBackgroundColor();
  void ResetRenderer();
  void FreeOwnedRenderer();
  void HookRecord(TRenderPassRecord& APass);
  // Every record of this controller in the table of AContext goes.
  void ForgetRecordsIn(TContext3D* AContext);

public:
  // Records tell their controller when they are made and freed, so that the controller's end
  // takes every record of it out of its table and detaches the rest.
  void RecordMade(TRenderPassRecord* APass) { FRecords.push_back(APass); }
  void RecordGone(TRenderPassRecord* APass) { std::erase(FRecords, APass); }

protected:

  std::string FId;
  TRenderPassType FType = TRenderPassType::Pre;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  int32_t FIterations = 1;
  IRenderPassViewport* FViewport = nullptr;
  TComponent* FViewportComponent = nullptr; // FViewport as a component, watched for its end
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRendererFlags FRendererFlags;
  std::unique_ptr<TRenderer> FOwnedRenderer;
  TRenderer* FRenderer = nullptr;
  TRenderer* FPreviousRenderer = nullptr;
  bool FRendererSwitched = false; // the viewport's renderer is this controller's since the last begin
  bool FSceneBegun = false;       // the renderer context's scene the last begin began
  bool FOverwriteColor = false;
  TAlphaColor FBackgroundColor = 0;
  TQuelmarRenderPassMaterialSource* FShader = nullptr;
  TBlendSettings FBlendSettings{};
  TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
  TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
  TMatrix3D FViewMatrix = TMatrix3D::Identity();
  bool FRecalcView = true;
  TMatrix3D FProjMatrix = TMatrix3D::Identity();
  bool FRecalcProj = true;
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TPoint FViewportSize{0, 0};
  float FViewportScale = 0.0f;
  bool FOverwriteViewportSize = false;
  bool FScaleViewportSize = false;
  // The screen rectangle, built for FRectSize and kept while the size stays.
  std::unique_ptr<TVertexBuffer> FRectVertices;
  std::unique_ptr<TIndexBuffer> FRectIndices;
  TPoint FRectSize{-1, -1};
  TVertexDeclaration FRectDeclaration;
  std::unique_ptr<TQuelmarIgnoredControls> FIgnoredControls;
  std::vector<TRenderPassRecord*> FRecords; // alive records of this controller (few)
};

// The descriptors of the render-pass controllers, registered with the class registry (for component
// streaming) with the field tables they are deep-copied through; at start-up, and unregistered at
// shut-down.
void RegisterRenderPassClasses();
void UnregisterRenderPassClasses();
