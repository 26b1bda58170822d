#pragma once
// The OpenGL implementation of the platform's 3D context.
//
// Every context object draws with the one shared OpenGL context of the process (made by the
// window-system layer, Quelmar.Context.GLES.Windows). A context made on a texture renders into its
// own default framebuffer whose colour attachment 0 is that texture, has a framebuffer for the
// translucent phase, and reads finished frames back from there; a window context has neither.
// Scenes are begun and ended under the platform's process-wide canvas lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.Extension.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "lib/utils/Quelmar.Context.Frustum.h"
#include "platform/Context3D.h"
#include "platform/Types3D.h"

class TMaterialSource;
class TShaderProgram;

// A render pass as the draw path sees it: the material source its controller draws every
// primitive with while the pass is current, or nullptr. The pass table and its controllers derive
// the full pass from it.
class TRenderPass {
public:
  virtual ~TRenderPass() = default;
  virtual TMaterialSource* GetControllerShader() const = 0;
};

// The context's pass table as the context owns it (the render passes' TRenderPasses): made on
// first request by the render passes, freed with the context.
class TRenderPassTable {
public:
  virtual ~TRenderPassTable() = default;
};

// A layered material as the draw path sees it: one draw draws the geometry once more per layer,
// blended, with the layer's material (nullptr skips the layer).
class ILayeredMaterial {
public:
  virtual ~ILayeredMaterial() = default;
  virtual int32_t GetMaterialsCount() const = 0;
  virtual TMaterialSource* GetMaterialItem(TContext3D& AContext, int32_t AIndex) const = 0;
};

// The platform's resource texts the context reports with, in the platform's language.
inline constexpr const char* SContextError = "Fehler im Kontext: Methode='%s'.";
inline constexpr const char* SCannotCreateTexture = "Textur für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotUploadTexture = "Pixel-Daten können nicht für '%s' zu Textur hochgeladen werden.";
inline constexpr const char* SCannotCreateShader = "Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotActivateShaderProgram = "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
inline constexpr const char* SShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";

// GL_MAX_DRAW_BUFFERS of the shared context, read right after it was made (0 before): the number
// of draw buffers whose blending can be set one by one. Filled by the window-system layer.
extern int32_t MaxDrawBuffers;

// What the shared GL context has been asked to do since the process started (or the counters
// were reset): uploads into buffer objects, shaders compiled, programs linked, draw calls. The
// counts tell how often work is done without timing it; they are kept on the main thread, where
// all GL work runs.
struct TGLCounters {
  uint64_t BufferUploads = 0;     // glBufferData calls of TBufferObject::Push: vertices, indices
  uint64_t BufferUploadBytes = 0;
  uint64_t UniformUploads = 0;    // the same into uniform buffers (material blocks, every draw)
  uint64_t ShadersCompiled = 0;
  uint64_t ProgramsLinked = 0;
  uint64_t DrawCalls = 0;         // glDrawElements and glDrawElementsInstanced
  // GL objects that exist now: buffer objects (vertices, indices, uniform blocks) and textures made
  // and not yet deleted. What a closed package or a freed model leaves behind shows here.
  int64_t BuffersAlive = 0;
  int64_t TexturesAlive = 0;
};

// True while the process shows a viewport in a form designer: every viewport made sets it to its
// own design state (the program never designs, so it stays False there). Shader compilation reads
// it.
extern bool DesignTimeMode;

// The driver's extension list, read from the current context on first use.
TExtensions& ContextExtensions();
// Frees the list (unit finalisation); the next use reads it again.
void FreeContextExtensions();

// Class-level operations of TCustomContextOpenGL and its descendants.
class TCustomContextOpenGLClass : public TContext3DClass {
public:
  // Makes the shared rendering context when there is none (and none is being closed).
  virtual void CreateSharedContext() const = 0;
  virtual void DestroySharedContext() const = 0;
  // Whether the shared rendering context exists and is current on the calling thread.
  virtual bool IsContextAvailable() const = 0;
  virtual bool TextureCompressionAllowed() const { return false; }

  // Saves the client pixel-store state and resets it to the defaults (around texture uploads);
  // UnsetPixelState restores it.
  virtual void SetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                             int32_t APitch) const;
  virtual void UnsetPixelState() const;

  int32_t MaxTextureSize() const override;
  int32_t TextureUnitCount() const override;
  TIndexBufferSupport IndexBufferSupport() const override { return TIndexBufferSupport::Int32; }
  TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }

  // GPU side of textures (Quelmar.Context.GLES.Textures.cpp). A TQuelmarTexture is made with its
  // kind, formats, wraps and border colour; any other texture is 2D RGBA8 filled with BGRA bytes.
  // A GL error another operation left pending is logged and dropped before a texture is made.
  void InitializeTexture(TTexture* ATexture) const override;
  void FinalizeTexture(TTexture* ATexture) const override;
  // Uploads APitch-spaced rows from ABits, or a TQuelmarTexture's side buffer when it has one.
  // Source data shorter than the texture needs raise instead of being read past their end.
  void UpdateTexture(TTexture* ATexture, const void* ABits, int32_t APitch) const override;
  // A new TQuelmarTexture with the bitmap assigned.
  std::unique_ptr<TTexture> BitmapToTexture(const TBitmap* ABitmap) const override;

  // GL_TEXTURE0 + AIndex for 1 to 31; GL_TEXTURE0 for every other value.
  static uint32_t GetOpenGLTextureByTextureIndex(int32_t AIndex);

  // Shaders (Quelmar.Context.GLES.Shaders.cpp). Compiling a shader whose code has errors logs the
  // annotated compiler log and raises only in design mode; linking the pair then raises.
  void InitializeShader(TContextShader* AShader) const override;
  void FinalizeShader(TContextShader* AShader) const override;
  uint32_t CompileShaderSource(uint32_t AType, const std::vector<uint8_t>& ACode) const;
  // The cached program of the pair, linked and cached when missing; nullptr for a missing shader
  // or one without a GPU object, and without a context.
  TShaderProgram* AcquireProgram(TContextShader* AVertexShader, TContextShader* APixelShader) const;
};

// The client pixel-store state for one upload: set through the class's SetPixelState when made,
// restored (UnsetPixelState) when it goes, also when the upload raised. Without an OpenGL context
// class it does nothing.
class TPixelStateScope {
public:
  TPixelStateScope(const TCustomContextOpenGLClass* AClass, int32_t AWidth, int32_t AHeight, int32_t ADepth,
                   int32_t ABytesPerPixel, int32_t APitch);
  // Through the default context class.
  TPixelStateScope(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel, int32_t APitch);
  ~TPixelStateScope();
  TPixelStateScope(const TPixelStateScope&) = delete;
  TPixelStateScope& operator=(const TPixelStateScope&) = delete;

private:
  const TCustomContextOpenGLClass* FClass;
};

class TCustomContextOpenGL : public TContext3D {
public:
  TCustomContextOpenGL();
  ~TCustomContextOpenGL() override;

  const TCustomContextOpenGLClass& GLClass() const
  {
    return static_cast<const TCustomContextOpenGLClass&>(ClassType());
  }

  void InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                      bool ADepthStencil) override;
  // Raises "TCustomContextOpenGL.CreateFromTexture failed - invalid context" when the class is
  // not Valid; otherwise makes the framebuffers.
  void InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;

  // ---- scene frame -------------------------------------------------------------------------
  // Begin and end a scene under the canvas lock (renderers, passes and the viewport use these in
  // place of BeginScene/EndScene). Every True begin needs one end; a False begin takes nothing and
  // changes nothing.
  bool BeginSceneRendering();
  void EndSceneRendering();
  virtual bool CanBeginScene() { return true; }

  bool IsTranslucentRendering() const { return FTranslucentRendering; }
  bool TranslucentRendering() const { return FTranslucentRendering; }
  void SetTranslucentRendering(bool AValue) { FTranslucentRendering = AValue; }
  float TranslucentDistance() const { return FTranslucentDistance; }
  void SetTranslucentDistance(float AValue) { FTranslucentDistance = AValue; }
  // The fog materials draw with.
  TQuelmarFogSettings Fog;

  // ---- framebuffers ------------------------------------------------------------------------
  TFrameBufferObject* DefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
  TFrameBufferObject* DefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
  TFrameBufferObject* TranslucentBuf() const { return FTranslucentBuf.get(); }

  void BindDefaultBuffer();
  void UnbindDefaultBuffer();
  void PushFBO(TFrameBufferObject* AFBO);
  // Pops the stack and returns the framebuffer now on top (nullptr when empty); an empty stack
  // raises EListError.
  TFrameBufferObject* PopFBO();
  TFrameBufferObject* GetCurrentlyBoundBuffer() const;
  // Colour attachment 0 of the innermost bound framebuffer, else the target texture.
  TTexture* GetCurrentTexture() const;
  TTexture* GetDefaultTexture() const;
  void AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget);
  void AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget);
  // The translucent phase tests against, and writes into, the opaque phase's depth-stencil buffer.
  void LinkDepthBufferToTranslucentBuffer();

  // ---- render passes (the pass table and its runners join with the render passes) -----------
  void BeginRenderPass(TRenderPass* APass);
  void EndRenderPass();
  void ResetRenderPasses() { FCurrentPass = nullptr; }
  TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
  TRenderPass* CurrentPass() const { return FCurrentPass; }
  void AddIntermediatePass(TRenderPass* APass);
  // A pass that goes leaves the intermediate list, so no draw meets it freed.
  void RemoveIntermediatePass(TRenderPass* APass);
  TRenderPassTable* RenderPassTable() const { return FRenderPassTable.get(); }
  void SetRenderPassTable(std::unique_ptr<TRenderPassTable> ATable) { FRenderPassTable = std::move(ATable); }
  const std::vector<TRenderPass*>& IntermediatePasses() const { return FIntermediatePasses; }

  // ---- scene data --------------------------------------------------------------------------
  void SetSceneBoundary(const TBoundingBox& ABounds) { FBoundary = ABounds; }
  TBoundingBox GetSceneBoundary() const { return FBoundary; }
  // The view frustum the list being drawn is culled by (the viewport hands it over before it
  // draws), and the box around its eight corners, which materials intersect with the scene box.
  void SetFrustum(const TQuelmarFrustum& AFrustum);
  const TQuelmarFrustum& GetFrustum() const { return FFrustum; }
  TBoundingBox GetFrustumBoundary() const { return FFrustumBox; }
  const TMatrix3D& OriginalCameraMatrix() const { return FOriginalCameraMatrix; }
  void SetOriginalCameraMatrix(const TMatrix3D& AMatrix) { FOriginalCameraMatrix = AMatrix; }
  // The platform uses AMat as projection until something makes it recalculate.
  void SetProjectionMatrix(const TMatrix3D& AMat);

  // ---- capability queries (of the current GL context; no instance needed) -------------------
  // Empty when no context is current.
  static std::string GetVendorName();
  static std::string GetRendererName();
  static std::string GetVersion();
  static std::string GetExtensionString();
  static bool GLHasAnyErrors() { return DrainGLErrors() != 0; }
  static int32_t MaxVertexShaderUniformBlocks();
  static int32_t MaxFragmentShaderUniformBlocks();
  static int32_t MaxUniformBlockSize();
  static int32_t QueryMaxDrawBuffers();

  // ---- work counters -------------------------------------------------------------------------
  static const TGLCounters& Counters() { return FCounters; }
  static TGLCounters& MutableCounters() { return FCounters; }

  // ---- render state ------------------------------------------------------------------------
  // The process-wide default blend setting (TBlendSetting::CreateForFMX), made by the first context
  // constructed (or an earlier request); every context starts with it on draw buffer 0.
  static TBlendSetting GetDefaultBlending();
  // The default, not what was set last; what was set is entry 0 of GetBlendings.
  virtual TBlendSetting GetGlobalBlending();
  virtual void SetGlobalBlending(const TBlendSetting& AValue);
  // A plain read: it never changes a setting.
  virtual TBlendSettings GetBlendings();
  virtual void SetBlendings(const TBlendSettings& AValue);
  virtual TBlendSetting GetBlendingByIndex(uint32_t AIndex);
  virtual void SetBlendingByIndex(uint32_t AIndex, const TBlendSetting& AValue);
  void EnableBlendingBuffers();
  void DisableBlendingBuffers();

  void SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail, TStencilOpEx AFrontFaceZPass,
                            TStencilOpEx ABackFaceFail, TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                            uint32_t AFrontStencilMask, uint32_t ABackStencilMask)
  {
    DoSetTwoSidedRendering(AFrontFaceFail, AFrontFaceZFail, AFrontFaceZPass, ABackFaceFail, ABackFaceZFail,
                           ABackFaceZPass, AFrontStencilMask, ABackStencilMask);
  }
  void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits)
  {
    DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
  }
  void SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting.Targets); }
  TSmoothTargets SmoothTargets() const { return FSmoothTargets; }

  void ClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
  {
    DoClearEx(ATarget, AColor, ADepth, AStencil);
  }
  void ClearBufferFloat(int32_t ABuf, const float* APtr);
  void SetMemoryBarrierBit();
  void FetchMemoryBarrierBit();

  // Clip planes are data only: materials read them and clip in their shaders. Indices below 0
  // count as 0, above 7 as 7.
  void ActivateClipPlane(int32_t AIndex, const TPlaneF& APlane);
  void DeactivateClipPlane(int32_t AIndex);
  PClipPlaneF GetClippingPlane(int32_t AIndex);
  bool IsClippingPlaneActive(int32_t AIndex) const;

  void SetPointSprites(bool AEnabled);
  void SetPointSpriteTextureMode();

  // The point the ray through a screen point reaches after the length of its origin.
  TPoint3D ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) const;

  // ---- shader programs (Quelmar.Context.GLES.Shaders.cpp) ------------------------------------
  // The process-wide program cache, keyed by the GL names of the two shaders.
  static TShaderProgram* GetProgram(TContextShader* AVertexShader, TContextShader* APixelShader);
  // Frees the program; the current program is cleared when it is the one removed.
  static void RemoveProgram(TShaderProgram* AProgram);
  static void RemoveProgram(TContextShader* AVertexShader, TContextShader* APixelShader);
  // The program the last set shaders made current (nullptr after it was removed).
  static TShaderProgram* GetCurrentProgram();
  static int32_t ProgramCount();
  // Frees every program (finalisation of the context layer).
  static void ClearProgramCache();

  // With AAsMat4, the matrix as one mat4 in the platform's memory order; otherwise as SetShaderVariable.
  void SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix, bool AAsMat4);
  using TContext3D::SetShaderVariable;
  // An int (kind Integer) or an int array (kind IntegerArray); other kinds set nothing.
  void SetShaderVariableInt(std::string_view AName, std::span<const int32_t> AValue);

  // ---- drawing (Quelmar.Context.GLES.Drawing.cpp) --------------------------------------------
  // The GPU buffers the next draw draws from instead of client memory; a draw consumes it.
  TMeshBufferObject* CurrentCache() const { return FCurrentCache; }
  void SetCurrentCache(TMeshBufferObject* ABuffer) { FCurrentCache = ABuffer; }
  // The next draw draws AInstances instances with the model matrices (64 bytes each) at AData.
  void SetInstances(int32_t AInstances, const void* AData);
  void UnsetInstances() { FInstanceCount = 0; }
  int32_t InstanceCount() const { return FInstanceCount; }
  // The layered material the next draw expands (consumed by that draw).
  ILayeredMaterial* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
  void SetCurrentLayeredMaterial(ILayeredMaterial* AMaterial) { FCurrentLayeredMaterial = AMaterial; }
  // The draw without the platform's material handling (the pass controllers' screen quad).
  void DirectDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                            const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                            int32_t AIndexSize, int32_t AIndexCount)
  {
    DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
  }

protected:
  void DoFreeBuffer() override;
  void DoResize() override;
  bool DoBeginScene() override;
  void DoEndScene() override;
  // Reads the finished frame back, flipped into top-down rows. A read that cannot be done raises
  // (EAbort for sizes that do not match, the context error for a GL failure) after a debug-log
  // line, and leaves the destination as it was.
  void DoCopyToBits(void* ABits, int32_t APitch, const TRect& ARect) override;
  void DoCopyToBitmap(TBitmap* ADest, const TRect& ARect) override;
  void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil) override;
  void DoSetContextState(TContextState AState) override;
  void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) override;
  void DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) override;

  void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) override;
  void DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) override;
  void DoSetShaderVariable(std::string_view AName, TTexture* ATexture) override;
  using TContext3D::DoSetShaderVariable;
  // The current pass's material in place of the mesh's, the intermediate passes' redraws, and no
  // program in use afterwards.
  void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                        int32_t AIndexSize, int32_t AIndexCount) override;
  // One GL draw of the geometry: from the current mesh buffer or client memory, all instances, all
  // layers. Whatever it enabled, bound or set for the draw is undone however it ends.
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                             const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                             int32_t AIndexSize, int32_t AIndexCount) override;

  virtual void DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil);
  virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                      TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                      TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                      uint32_t AFrontStencilMask, uint32_t ABackStencilMask);
  virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits);
  virtual void DoSetSmoothMode(TSmoothTargets ATargets);

  // Whether GL may be called now: the class is Valid and the shared context is current.
  bool GLReady() const;
  // Width and height the scene renders at: those of the current texture, else the scaled size.
  TPoint RenderSize() const;

  std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
  std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf; // never made: multisampling is not offered
  bool FSupportMS = false;
  std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
  bool FTranslucentRendering = false;
  float FTranslucentDistance = 0.0f;
  TBlendSettings FBlendingBuffers{};
  TSmoothTargets FSmoothTargets;
  std::array<int32_t, 4> FOldViewport{};
  TMatrix3D FOriginalCameraMatrix = TMatrix3D::Identity();
  TBoundingBox FBoundary;
  TBoundingBox FFrustumBox;
  TQuelmarFrustum FFrustum;
  TRenderPass* FCurrentPass = nullptr;
  std::vector<TRenderPass*> FIntermediatePasses;  // not owned
  std::vector<TRenderPass*> FRenderPassStack;
  std::vector<TFrameBufferObject*> FFBOStack;     // innermost on top; not owned
  bool FDefaultBufferFallbackBind = false;
  std::array<TClipPlaneF, 8> FClippingPlanes{};
  int32_t FPointOrigin = 0x8CA2;                  // GL_UPPER_LEFT
  float FPointThreshold = 5.0f;
  float FPointSizeMin = 1.0f;
  float FPointSizeMax = 512.0f;

  TMeshBufferObject* FCurrentCache = nullptr;     // not owned
  std::unique_ptr<TBufferObject> FInstanceVAO;    // per-instance model matrices, made on first use
  int32_t FInstanceCount = 0;
  TMatrix3D FSingleInstance;                      // the model matrix of a draw of one instance
  ILayeredMaterial* FCurrentLayeredMaterial = nullptr;

private:
  static inline TGLCounters FCounters;

  void EndSceneGL();
  // Attribute arrays: enabling one records it, so that only those are disabled again.
  void EnableAttribute(uint32_t ALocation, int32_t AComponents, uint32_t AType, bool ANormalized, int32_t AStride,
                       const void* APointer, bool AClient);
  void DisableAttributes();
  void DrawIndices(uint32_t AMode, int32_t ACount, int32_t AIndexSize, const void* AIndices);
  // Undoes what a failed batch left enabled, bound or set; never raises.
  void AbandonBatch(TMeshBufferObject* ACache, bool AStaticBound, TBufferObject* APositionBuffer, bool ALayered,
                    bool AAlphaBlendWasOn, const TBlendSettings& ASavedBlendings) noexcept;

  std::vector<uint8_t> FReadBackBuffer;           // kept between frames: read-back runs every frame
  uint32_t FEnabledAttributes = 0;                // bit n: location n enabled by the current draw
  uint32_t FClientAttributes = 0;                 // bit n: location n points into client memory
  // Last, so freed first: its passes leave the lists above while those still exist.
  std::unique_ptr<TRenderPassTable> FRenderPassTable;
};
