#pragma once
// The platform's 3D context layer: the context base class every 3D drawing goes through, its class
// references and registry (the context manager), textures, and the small value types they share.
//
// Class-level operations. A context class has operations that run on the class, not on an object
// (is the class usable, its styles, texture creation, construction). Each context class therefore
// has one class-reference object, derived along with the class (TContext3DClass for TContext3D,
// and so on), whose virtual methods are those operations; `TContextClass` points to one. An object
// reaches its class reference through ClassType(). Construction goes through the class reference
// too: it makes a plain object, then runs the object's virtual initialiser for a window or a
// texture, because C++ constructors do not dispatch virtual calls.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/MeshData.h"
#include "platform/Messaging.h"
#include "platform/Types3D.h"

class TColorMaterial;
class TContextShader;
class TMaterial;

QV_DECLARE_EXCEPTION(EContext3DException, Exception);

// ------------------------------------------------------------------------------------ small types

// A set of the members of an enumeration with at most 64 members.
template <typename E>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members)
  {
    for (E m : members)
      FBits |= Bit(m);
  }
  static constexpr TEnumSet FromBits(uint64_t bits)
  {
    TEnumSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint64_t Bits() const { return FBits; }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr TEnumSet& Include(E m)
  {
    FBits |= Bit(m);
    return *this;
  }
  constexpr TEnumSet& Exclude(E m)
  {
    FBits &= ~Bit(m);
    return *this;
  }
  friend constexpr TEnumSet operator|(TEnumSet a, TEnumSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr TEnumSet operator&(TEnumSet a, TEnumSet b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr bool operator==(TEnumSet, TEnumSet) = default;

private:
  static constexpr uint64_t Bit(E m) { return uint64_t(1) << static_cast<unsigned>(m); }
  uint64_t FBits = 0;
};

// An integer rectangle: Left and Top inclusive, Right and Bottom exclusive.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  constexpr TRect() = default;
  constexpr TRect(int32_t l, int32_t t, int32_t r, int32_t b) : Left(l), Top(t), Right(r), Bottom(b) {}
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // The common part of two rectangles; the empty rectangle (0, 0, 0, 0) when they do not overlap.
  static TRect Intersect(const TRect& a, const TRect& b);
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// A native window a window context draws for. Window systems derive their own handles from it.
class TWindowHandle {
public:
  virtual ~TWindowHandle() = default;
};

enum class TMultisample { None, TwoSamples, FourSamples };

enum class TContextStyle { RenderTargetFlipped, Fragile };
using TContextStyles = TEnumSet<TContextStyle>;

enum class TContextShaderArch { Undefined, DX9, DX10, GLSL, Mac, IOS, Android, DX11_level_9, DX11, Metal };

enum class TIndexBufferSupport { Unknown, Int16, Int32 };

// Switchable render states. The members come in groups (depth test, depth write, blending, stencil,
// colour write, scissor, face culling, 2D/3D scene); setting one replaces the current member of its group.
enum class TContextState {
  cs2DScene, cs3DScene,
  csZTestOn, csZTestOff,
  csZWriteOn, csZWriteOff,
  csAlphaBlendOn, csAlphaBlendOff,
  csStencilOn, csStencilOff,
  csColorWriteOn, csColorWriteOff,
  csScissorOn, csScissorOff,
  csFrontFace, csBackFace, csAllFace
};

enum class TStencilOp { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc { Never, Less, Lequal, Greater, Gequal, Equal, NotEqual, Always };

enum class TClearTarget { Color, Depth, Stencil };
using TClearTargets = TEnumSet<TClearTarget>;

enum class TProjection { Camera, Screen };

enum class TLightType { Directional, Point, Spot };

// What the context knows of one light of the scene.
struct TLightDescription {
  bool Enabled = true;
  TAlphaColor Color = TAlphaColors::White;
  TLightType LightType = TLightType::Directional;
  float SpotCutOff = 180.0f;   // degrees
  float SpotExponent = 0.0f;
  TPoint3D Position;           // absolute
  TPoint3D Direction;          // absolute
};

// ------------------------------------------------------------------------------- vertex input

// One attribute of a vertex and its byte offset from the vertex's start.
struct TVertexElement {
  TVertexFormat Format = TVertexFormat::Vertex;
  int32_t Offset = 0;
  friend constexpr bool operator==(const TVertexElement&, const TVertexElement&) = default;
};
// The elements of a vertex, at most one per format member, held in place: a declaration is made
// for every draw and must not cost an allocation.
class TVertexDeclaration {
public:
  using value_type = TVertexElement;
  using const_iterator = const TVertexElement*;

  TVertexDeclaration() = default;
  TVertexDeclaration(std::initializer_list<TVertexElement> AElements)
  {
    for (const TVertexElement& element : AElements)
      push_back(element);
  }

  // More elements than format members raise EArgumentOutOfRangeException.
  void push_back(const TVertexElement& AElement);
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  const TVertexElement& operator[](size_t AIndex) const { return FElements[AIndex]; }
  const TVertexElement* begin() const { return FElements.data(); }
  const TVertexElement* end() const { return FElements.data() + FCount; }
  friend bool operator==(const TVertexDeclaration& A, const TVertexDeclaration& B)
  {
    return A.FCount == B.FCount && std::equal(A.begin(), A.end(), B.begin());
  }

private:
  std::array<TVertexElement, VertexFormatCount> FElements{};
  size_t FCount = 0;
};

// The attributes of a vertex buffer's format in layout order, with their offsets.
TVertexDeclaration VertexDeclarationOf(const TVertexBuffer& ABuffer);

// --------------------------------------------------------------------------------------- texture

enum class TTextureStyle { MipMaps, Dynamic, RenderTarget, Volatile };
using TTextureStyles = TEnumSet<TTextureStyle>;

enum class TTextureFilter { Nearest, Linear };

// A GPU texture of the default context class. The object holds the description and the GPU name
// (Handle, 0 while there is no GPU object); the context class makes, fills and deletes the GPU object.
class TTexture {
public:
  TTexture() = default;
  virtual ~TTexture();
  TTexture(const TTexture&) = delete;
  TTexture& operator=(const TTexture&) = delete;

  uintptr_t Handle() const { return FHandle; }
  // Only the context classes set the GPU name.
  void SetHandle(uintptr_t AHandle) { FHandle = AHandle; }

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // A new size of a texture that has a GPU object deletes that object: its storage has the old size.
  void SetSize(int32_t AWidth, int32_t AHeight);
  bool IsEmpty() const { return FWidth <= 0 || FHeight <= 0; }

  // None means the texture was never given a format and gets no GPU object.
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat AFormat) { FPixelFormat = AFormat; }
  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles AStyle) { FStyle = AStyle; }
  TTextureFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TTextureFilter AFilter) { FMinFilter = AFilter; }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter AFilter) { FMagFilter = AFilter; }
  float TextureScale() const { return FTextureScale; }
  void SetTextureScale(float AScale) { FTextureScale = AScale; }

  // Takes the bitmap's size, pixel format and scale, then uploads its pixels (through
  // UpdateTexture, so a render-target texture stores them bottom-up). A GPU object of another
  // pixel format is deleted first; one of another size too (SetSize). nullptr does nothing.
  virtual void Assign(const TBitmap* ASource);
  // Takes the settings of another texture. The platform's texture has none beyond those Assign of
  // a bitmap takes, so the base does nothing; the context's own texture classes copy theirs.
  virtual void Assign(const TTexture* ASource) {}

  // Makes the GPU object through the default context class when there is none yet and the texture
  // has a size and a pixel format.
  void Initialize();
  // Deletes the GPU object through the default context class; the handle is 0 afterwards.
  void Finalize();
  // Uploads APitch-spaced rows of texels (initialising the texture first when needed).
  void UpdateTexture(const void* ABits, int32_t APitch);

private:
  uintptr_t FHandle = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::None;
  TTextureStyles FStyle;
  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  float FTextureScale = 1.0f;
};

// ------------------------------------------------------------------------------- class references

class TContext3D;

// The class-level operations of TContext3D and its descendants (see the header comment).
class TContext3DClass {
public:
  virtual ~TContext3DClass() = default;

  virtual std::string ClassName() const = 0;

  // Whether the class can draw now.
  virtual bool Valid() const = 0;
  virtual int32_t MaxLightCount() const { return 8; }
  virtual TContextStyles Style() const { return {}; }
  virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
  virtual int32_t MaxTextureSize() const { return 0; }
  virtual int32_t TextureUnitCount() const { return 0; }
  virtual TIndexBufferSupport IndexBufferSupport() const { return TIndexBufferSupport::Int16; }
  virtual TContextShaderArch GetShaderArch() const { return TContextShaderArch::Undefined; }

  // GPU side of textures.
  virtual void InitializeTexture(TTexture* ATexture) const = 0;
  virtual void FinalizeTexture(TTexture* ATexture) const = 0;
  virtual void UpdateTexture(TTexture* ATexture, const void* ABits, int32_t APitch) const = 0;
  // A new texture of the class's kind with the bitmap assigned to it (TTexture::Assign), owned by
  // the caller; nullptr for nullptr. The base makes a plain TTexture.
  virtual std::unique_ptr<TTexture> BitmapToTexture(const TBitmap* ABitmap) const;

  // GPU side of shaders: compile a shader (its handle is set), delete it (its handle is 0).
  virtual void InitializeShader(TContextShader* AShader) const {}
  virtual void FinalizeShader(TContextShader* AShader) const {}

  // Construction: a plain object of the class, then its window or texture initialiser.
  std::unique_ptr<TContext3D> CreateFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                               TMultisample AMultisample, bool ADepthStencil) const;
  std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                bool ADepthStencil) const;

protected:
  virtual std::unique_ptr<TContext3D> NewInstance() const = 0;
};

using TContextClass = const TContext3DClass*;

// The registry of context classes; one of them is the default 3D context class of the process.
class TContextManager {
public:
  // Registering a class again only updates whether it is the default.
  static void RegisterContext(TContextClass AClass, bool ADefault);
  static void UnregisterContext(TContextClass AClass);
  static void UnregisterContexts();
  // The default class, else the first registered one; nullptr when none is registered.
  static TContextClass DefaultContextClass();
  static int32_t ContextCount();
  static TContextClass Contexts(int32_t AIndex);

  // Construction through the default class; EContext3DException when no class is registered.
  static std::unique_ptr<TContext3D> CreateFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                                      TMultisample AMultisample, bool ADepthStencil);
  static std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                       bool ADepthStencil);
};

// ----------------------------------------------------------------------------------------- context

// The state of every group of TContextState, as the context set it last.
struct TContextStates {
  TContextState Scene = TContextState::cs3DScene;
  TContextState ZTest = TContextState::csZTestOn;
  TContextState ZWrite = TContextState::csZWriteOn;
  TContextState AlphaBlend = TContextState::csAlphaBlendOn;
  TContextState Stencil = TContextState::csStencilOff;
  TContextState ColorWrite = TContextState::csColorWriteOn;
  TContextState Scissor = TContextState::csScissorOff;
  TContextState Face = TContextState::csAllFace;

  TContextState& GroupOf(TContextState AState);
  bool Holds(TContextState AState) const;
};

class TContext3D {
public:
  TContext3D();
  // Descendants that own GPU buffers free them in their own destructor (FreeBuffer): a base
  // destructor cannot reach their operations any more.
  virtual ~TContext3D();
  TContext3D(const TContext3D&) = delete;
  TContext3D& operator=(const TContext3D&) = delete;

  virtual const TContext3DClass& ClassType() const = 0;
  std::string ClassName() const { return ClassType().ClassName(); }

  // Initialisers run once right after construction (see the header comment).
  virtual void InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                              bool ADepthStencil);
  virtual void InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  float Scale() const { return FScale; }
  TTexture* Texture() const { return FTexture; }
  TWindowHandle* Parent() const { return FParent; }
  TMultisample Multisample() const { return FMultisample; }
  bool DepthStencil() const { return FDepthStencil; }
  int32_t BeginSceneCount() const { return FBeginSceneCount; }

  // Buffers: made once the size is known, resized with the context.
  void CreateBuffer() { DoCreateBuffer(); }
  void FreeBuffer() { DoFreeBuffer(); }
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetScale(float AScale) { FScale = AScale; }

  // Scenes nest per context: only the outermost begin and end run the begin-scene and end-scene
  // operations. Every True begin needs one end.
  bool BeginScene();
  void EndScene();

  // Number of contexts of the process whose scene is open now.
  static int32_t GlobalBeginSceneCount();

  // Render states.
  void SetContextState(TContextState AState);
  bool GetCurrentState(TContextState AState) const { return FCurrentStates.Holds(AState); }
  const TContextStates& CurrentStates() const { return FCurrentStates; }
  // Saves the states last applied to the GPU (by whichever context set them: all contexts share
  // one GL context) on this context's own stack; PopContextStates sets them again. A context
  // rendering inside another one's scene thus gives the outer scene its states back, and can
  // never pop an entry another context pushed.
  void PushContextStates();
  void PopContextStates();
  // Sets every state group AContext last set on this context (and so on the GPU, which all
  // contexts share).
  void SetStateFromContext(const TContext3D& AContext) { SetContextStates(AContext.CurrentStates()); }
  int32_t ContextStatesDepth() const { return static_cast<int32_t>(FStatesStack.size()); }

  void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) { DoSetStencilOp(AFail, AZFail, AZPass); }
  void SetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) { DoSetStencilFunc(AFunc, ARef, AMask); }
  void SetScissorRect(const TRect& ARect) { DoSetScissorRect(ARect); }
  void Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
  {
    DoClear(ATarget, AColor, ADepth, AStencil);
  }
  void Clear(TAlphaColor AColor) { Clear({TClearTarget::Color, TClearTarget::Depth}, AColor, 1.0f, 0); }

  // Matrices (row-vector convention): model (current), camera (view) and projection.
  void SetMatrix(const TMatrix3D& AMatrix) { FCurrentMatrix = AMatrix; }
  const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
  void SetCameraMatrix(const TMatrix3D& AMatrix) { FCurrentCameraMatrix = AMatrix; }
  const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
  void SetCameraAngleOfView(float ADegrees);
  float CurrentCameraAngleOfView() const { return FCurrentAngleOfView; }
  // A perspective projection of the angle of view, the context's aspect and the planes 1 and 1000,
  // unless a projection was set and nothing asked for recalculation since.
  TMatrix3D CurrentProjectionMatrix() const;
  TMatrix3D CurrentModelViewProjectionMatrix() const;

  // The ray through a screen point: origin and direction (W 0) in world space.
  void Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir) const;
  // Where a point of world space shows: X and Y in pixels from the top left, Z the depth (0 at the
  // near plane, 1 at the far one). The inverse of Pick: Screen projection takes X and Y as they
  // are.
  TPoint3D WorldToScreen(TProjection AProjection, const TPoint3D& APoint) const;

  std::vector<TLightDescription>& Lights() { return FLights; }

  // Shaders: both are compiled first when they have no GPU object yet; then the pair is made
  // current (nothing for a missing shader or one that failed to compile).
  void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
  // Variables of the current shaders by name; a name the shaders do not declare sets nothing.
  void SetShaderVariable(std::string_view AName, std::span<const TVector3D> AData)
  {
    DoSetShaderVariable(AName, AData);
  }
  void SetShaderVariable(std::string_view AName, const TVector3D& AValue)
  {
    DoSetShaderVariable(AName, std::span<const TVector3D>(&AValue, 1));
  }
  void SetShaderVariable(std::string_view AName, TTexture* ATexture) { DoSetShaderVariable(AName, ATexture); }
  void SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) { DoSetShaderVariable(AName, AMatrix); }

  // Drawing. The material is applied (with the model-view-projection, model-view and inverse
  // transposed model-view matrices it names), the primitives drawn, the material reset. Vertices
  // and indices are client memory laid out as the declaration says; index sizes are 2 or 4.
  void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                      const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                      int32_t AIndexSize, int32_t AIndexCount, TMaterial* AMaterial, float AOpacity);
  void DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                     float AOpacity);
  void DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity);
  void DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity);
  // The opacity of the draw in progress (materials read it in their apply).
  float CurrentOpacity() const { return FCurrentOpacity; }
  // Drawing aids in one colour with the current matrix: the twelve edges of the box of size ASize
  // around ACenter, and one line.
  void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);
  void DrawLine(const TPoint3D& AStart, const TPoint3D& AEnd, float AOpacity, TAlphaColor AColor);

  // Read-back of the finished frame into memory or into a bitmap.
  void CopyToBits(void* ABits, int32_t APitch, const TRect& ARect) { DoCopyToBits(ABits, APitch, ARect); }
  void CopyToBitmap(TBitmap* ADest, const TRect& ARect) { DoCopyToBitmap(ADest, ARect); }

protected:
  virtual void DoCreateBuffer() {}
  virtual void DoFreeBuffer() {}
  virtual void DoResize() {}
  // The platform's own begin-scene part: counts the scene as open process-wide. True.
  virtual bool DoBeginScene();
  // The platform's own end-scene part: pops the states this context pushed for its scene, and no
  // longer counts the scene as open.
  virtual void DoEndScene();
  virtual void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil) {}
  virtual void DoSetContextState(TContextState AState) {}
  virtual void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {}
  virtual void DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) {}
  virtual void DoSetScissorRect(const TRect& ARect) {}
  virtual void DoCopyToBits(void* ABits, int32_t APitch, const TRect& ARect) {}
  // The platform's own copy into a bitmap: maps the bitmap for writing and reads through
  // DoCopyToBits. ARect must have the size of the bitmap.
  virtual void DoCopyToBitmap(TBitmap* ADest, const TRect& ARect);

  virtual void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {}
  virtual void DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) {}
  virtual void DoSetShaderVariable(std::string_view AName, TTexture* ATexture) {}
  // The base passes the transposed matrix as four vectors: component k of a transformed point is
  // the dot product of vector k with the point.
  virtual void DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix);
  // The platform's own drawing: one batch of all indices (the context classes here take 32-bit
  // indices, so nothing is ever split).
  virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                                int32_t AIndexSize, int32_t AIndexCount);
  virtual void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                     const TVertexDeclaration& ADeclaration, int32_t AVertexSize,
                                     int32_t AVertexCount, int32_t AIndexSize, int32_t AIndexCount)
  {
  }
  // Applies a material (nothing for nullptr) and sets the matrices it names from the current
  // ones; ResetMaterial undoes its apply.
  void ApplyMaterial(TMaterial* AMaterial);
  void ResetMaterial(TMaterial* AMaterial);

  // Whether this context pushed the states for its open scene; the end of that scene pops them.
  bool StatesPushed() const { return FStatesPushed > 0; }
  // Pops the states this context pushed without a scene to end (a begin that did not happen).
  void PopPushedStates();

  int32_t FBeginSceneCount = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  float FScale = 1.0f;
  TTexture* FTexture = nullptr;   // target texture; nullptr for a window context
  TWindowHandle* FParent = nullptr;
  TMultisample FMultisample = TMultisample::None;
  bool FDepthStencil = false;
  TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
  float FCurrentAngleOfView = 45.0f;
  TMatrix3D FProjectionMatrix = TMatrix3D::Identity();
  bool FRecalcProjectionMatrix = true;
  void SetContextStates(const TContextStates& AStates);
  TContextStates FCurrentStates;
  std::vector<TLightDescription> FLights;
  float FCurrentOpacity = 1.0f;

private:
  // Lines between the points, a pair of indices each, in one colour.
  void DrawColoredLines(std::span<const TPoint3D> APoints, std::span<const uint32_t> AIndices, float AOpacity,
                        TAlphaColor AColor);

  std::vector<TContextStates> FStatesStack;
  int32_t FStatesPushed = 0;
  std::unique_ptr<TColorMaterial> FColorMaterial; // made with the first coloured line
};

// Sent through the default message manager when the GPU objects of contexts were lost and made
// anew: whoever keeps textures or buffers on the GPU uploads them again.
class TContextResetMessage : public TMessageBase {
public:
  explicit TContextResetMessage(TContext3D* AContext) : FContext(AContext) {}
  TContext3D* Context() const { return FContext; }

private:
  TContext3D* FContext;
};
