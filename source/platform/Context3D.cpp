/*
 * Implements the shared base of the 3D drawing layer: a registry of context classes, textures that
 * reach the GPU through the default class, and the context with its scenes, states, matrices and
 * draw calls. A draw helper turns its input into raw pointers plus a vertex declaration and ends
 * in DrawPrimitives, which applies the material, draws and resets the material. Scenes nest within
 * a context, and the first begin and the last end do the real work. The record of applied GPU
 * states is shared by the contexts, so states are to be changed through SetContextState, which
 * keeps that record in step. A context class must be registered before a texture gets a handle or
 * the manager can create a context.
 */
#include "platform/Context3D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/Materials.h"
#include "platform/Shaders.h"

namespace {

// Contexts whose scene is open, process-wide: only the main thread renders, but the count must
// stay right if another thread ever asks or a context is destroyed elsewhere.
std::atomic<int32_t> GlobalSceneCount{0};

// The states as they were last applied to the GPU. Every context draws with the one GL context
// of the process, so this is what a nested scene has to give back when it ends.
TContextStates& AppliedStates()
{
  // Built on first use and shared by the contexts. It has no lock of its own, so state changes
  // belong on the rendering thread.
  static TContextStates states;
  return states;
}

// Lock guards both Classes and Default. A null Default does not mean that no class exists:
// DefaultContextClass then falls back to the first one registered.
struct TContextRegistry {
  std::mutex Lock;
  std::vector<TContextClass> Classes;
  TContextClass Default = nullptr;
};

TContextRegistry& Registry()
{
  // A function-local static is constructed on the first call, so a class may register itself from
  // another file's static initializer without depending on initialization order.
  static TContextRegistry registry;
  return registry;
}

// Creating a context without a registered class raises, whereas the texture methods test for null
// and quietly do nothing.
TContextClass RequireDefaultClass()
{
  TContextClass cls = TContextManager::DefaultContextClass();
  if (cls == nullptr)
    throw EContext3DException("No 3D context class registered");
  return cls;
}

} // namespace

// ------------------------------------------------------------------------------------------- TRect

TRect TRect::Intersect(const TRect& a, const TRect& b)
{
  // The overlap runs from the larger left and top to the smaller right and bottom. Rectangles that
  // do not meet give inverted edges: spans 0..10 and 20..30 yield Left 20 and Right 10. Such a
  // result is replaced by the default rectangle, so callers never receive the inverted edges.
  TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom));
  if (r.IsEmpty())
    return TRect();
  return r;
}

// ------------------------------------------------------------------------------------ vertex input

void TVertexDeclaration::push_back(const TVertexElement& AElement)
{
  // The elements live in a fixed array and FCount is the next free slot, so a full declaration
  // must raise before the write below.
  if (FCount == FElements.size())
    throw EArgumentOutOfRangeException("a vertex declaration holds one element per vertex format member");
  FElements[FCount++] = AElement;
}

// Lists the formats present in the buffer in the order of TVertexFormat, not in order of offset.
// Each offset comes from the buffer itself, so the declaration describes the buffer's own layout.
TVertexDeclaration VertexDeclarationOf(const TVertexBuffer& ABuffer)
{
  TVertexDeclaration declaration;
  for (int i = 0; i < VertexFormatCount; ++i) {
    const auto format = static_cast<TVertexFormat>(i);
    if (ABuffer.HasFormat(format))
      declaration.push_back({format, ABuffer.AttributeOffset(format)});
  }
  return declaration;
}

// ---------------------------------------------------------------------------------------- TTexture

TTexture::~TTexture()
{
  try {
    Finalize();
  } catch (...) {
    // A destructor must not raise; the context has logged its error already.
  }
}

// Negative sizes count as zero. A real change releases the GPU texture, since its storage was made
// for the old size; the next Initialize or UpdateTexture makes a new one. An unchanged size keeps
// the handle and its contents.
void TTexture::SetSize(int32_t AWidth, int32_t AHeight)
{
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  Finalize();
  FWidth = AWidth;
  FHeight = AHeight;
}

// Copies format, scale, size and pixels from the bitmap. When format and size are unchanged the
// existing handle is kept and its pixels are just updated. A null source leaves the texture as it
// was.
void TTexture::Assign(const TBitmap* ASource)
{
  if (ASource == nullptr)
    return;
  // Must come before FPixelFormat is overwritten, so that the context class still sees the format
  // the handle was made with while releasing it. A changed size is dealt with by SetSize below.
  if (FHandle != 0 && FPixelFormat != ASource->PixelFormat())
    Finalize();
  FPixelFormat = ASource->PixelFormat();
  FTextureScale = ASource->BitmapScale();
  SetSize(ASource->Width(), ASource->Height());
  if (IsEmpty())
    return;
  // The pixels are read in place: a bitmap's image is always 32-bit B, G, R, A rows.
  const QImage& image = ASource->Image();
  // The row pitch is passed along because the image's rows may be wider in bytes than its width
  // alone implies.
  UpdateTexture(image.constBits(), static_cast<int32_t>(image.bytesPerLine()));
}

// Does nothing when a handle exists, so repeated calls are harmless. Without a size, a pixel
// format or a registered class the handle stays zero, which callers must check for.
void TTexture::Initialize()
{
  if (FHandle != 0 || IsEmpty() || FPixelFormat == TPixelFormat::None)
    return;
  if (TContextClass cls = TContextManager::DefaultContextClass())
    cls->InitializeTexture(this);
}

void TTexture::Finalize()
{
  if (FHandle == 0)
    return;
  if (TContextClass cls = TContextManager::DefaultContextClass())
    cls->FinalizeTexture(this);
  // Cleared even when no class is registered any more, so the texture counts as uninitialized and
  // a second Finalize returns at once.
  FHandle = 0;
}

// Creates the texture on demand, then uploads. A handle that is still zero after Initialize means
// there is nothing to upload into, and the pixels are dropped without an error.
void TTexture::UpdateTexture(const void* ABits, int32_t APitch)
{
  Initialize();
  if (FHandle == 0)
    return;
  if (TContextClass cls = TContextManager::DefaultContextClass())
    cls->UpdateTexture(this, ABits, APitch);
}

// --------------------------------------------------------------------------------- TContext3DClass

std::unique_ptr<TTexture> TContext3DClass::BitmapToTexture(const TBitmap* ABitmap) const
{
  if (ABitmap == nullptr)
    return nullptr;
  auto texture = std::make_unique<TTexture>();
  texture->Assign(ABitmap);
  return texture;
}

std::unique_ptr<TContext3D> TContext3DClass::CreateFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                                              TMultisample AMultisample, bool ADepthStencil) const
{
  // Creation has two steps: NewInstance makes the concrete context, then the Init call gives it
  // its target. If the second step raises, the unique_ptr frees the half-prepared context.
  std::unique_ptr<TContext3D> context = NewInstance();
  context->InitFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
  return context;
}

std::unique_ptr<TContext3D> TContext3DClass::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                               bool ADepthStencil) const
{
  std::unique_ptr<TContext3D> context = NewInstance();
  context->InitFromTexture(ATexture, AMultisample, ADepthStencil);
  return context;
}

// --------------------------------------------------------------------------------- TContextManager

void TContextManager::RegisterContext(TContextClass AClass, bool ADefault)
{
  if (AClass == nullptr)
    return;
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  // Registering a class twice keeps one entry, but the second call can still make it the default.
  if (std::find(r.Classes.begin(), r.Classes.end(), AClass) == r.Classes.end())
    r.Classes.push_back(AClass);
  if (ADefault)
    r.Default = AClass;
}

void TContextManager::UnregisterContext(TContextClass AClass)
{
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  std::erase(r.Classes, AClass);
  // Clearing Default along with the entry keeps it from naming an unregistered class. With A and B
  // registered and B the default, removing B makes A the answer of DefaultContextClass.
  if (r.Default == AClass)
    r.Default = nullptr;
}

void TContextManager::UnregisterContexts()
{
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  r.Classes.clear();
  r.Default = nullptr;
}

TContextClass TContextManager::DefaultContextClass()
{
  // Takes the registry lock, which is not recursive, so this must not be called by code that
  // already holds it.
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  if (r.Default != nullptr)
    return r.Default;
  return r.Classes.empty() ? nullptr : r.Classes.front();
}

int32_t TContextManager::ContextCount()
{
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  return static_cast<int32_t>(r.Classes.size());
}

TContextClass TContextManager::Contexts(int32_t AIndex)
{
  TContextRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  // The range is checked under the same lock as the read. An index taken from an earlier
  // ContextCount raises if classes have since been removed and it no longer fits.
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(r.Classes.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  return r.Classes[AIndex];
}

std::unique_ptr<TContext3D> TContextManager::CreateFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                                              TMultisample AMultisample, bool ADepthStencil)
{
  return RequireDefaultClass()->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

std::unique_ptr<TContext3D> TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                               bool ADepthStencil)
{
  return RequireDefaultClass()->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

// ---------------------------------------------------------------------------------- TContextStates

TContextState& TContextStates::GroupOf(TContextState AState)
{
  // Maps a state to the member holding its group of mutually exclusive values. The result is a
  // reference, so the same lookup serves for reading and writing: for csZTestOff it returns ZTest,
  // and assigning csZTestOff there replaces csZTestOn. A new state needs a case here, or it would
  // land in Scene through the final return.
  switch (AState) {
  case TContextState::cs2DScene:
  case TContextState::cs3DScene: return Scene;
  case TContextState::csZTestOn:
  case TContextState::csZTestOff: return ZTest;
  case TContextState::csZWriteOn:
  case TContextState::csZWriteOff: return ZWrite;
  case TContextState::csAlphaBlendOn:
  case TContextState::csAlphaBlendOff: return AlphaBlend;
  case TContextState::csStencilOn:
  case TContextState::csStencilOff: return Stencil;
  case TContextState::csColorWriteOn:
  case TContextState::csColorWriteOff: return ColorWrite;
  case TContextState::csScissorOn:
  case TContextState::csScissorOff: return Scissor;
  case TContextState::csFrontFace:
  case TContextState::csBackFace:
  case TContextState::csAllFace: return Face;
  }
  return Scene;
}

bool TContextStates::Holds(TContextState AState) const
{
  // GroupOf is not const because it returns a writable reference; the cast is used here just to
  // read through it.
  return const_cast<TContextStates*>(this)->GroupOf(AState) == AState;
}

// -------------------------------------------------------------------------------------- TContext3D

TContext3D::TContext3D() = default;

// Nested begins of one context were counted once in the process-wide total, so one is taken off
// even if FBeginSceneCount is 3.
TContext3D::~TContext3D()
{
  // A context destroyed with its scene still open must not leave the process-wide count or the
  // states it changed behind.
  if (FBeginSceneCount > 0)
    --GlobalSceneCount;
  // Pops the newest save first, so the oldest one is applied last. PopPushedStates lowers
  // FStatesPushed on each pass even when the stack is already empty, so the loop ends.
  while (FStatesPushed > 0)
    PopPushedStates();
}

void TContext3D::InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                                bool ADepthStencil)
{
  FParent = AParent;
  FWidth = AWidth;
  FHeight = AHeight;
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
}

void TContext3D::InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
  FTexture = ATexture;
  // The context takes its size from the texture at this moment. A null texture leaves the width
  // and height as they were.
  if (ATexture != nullptr) {
    FWidth = ATexture->Width();
    FHeight = ATexture->Height();
  }
  FMultisample = AMultisample;
  FDepthStencil = ADepthStencil;
}

void TContext3D::SetSize(int32_t AWidth, int32_t AHeight)
{
  if (AWidth == FWidth && AHeight == FHeight)
    return;
  FWidth = AWidth;
  FHeight = AHeight;
  // The projection depends on the aspect ratio, so it is marked stale. The new size is stored
  // before DoResize runs, so that DoResize can read it.
  FRecalcProjectionMatrix = true;
  DoResize();
}

// The outermost call opens the scene through DoBeginScene; calls inside it merely deepen the
// count. The count rises only on success, so a failed begin must not be paired with EndScene.
bool TContext3D::BeginScene()
{
  bool result;
  if (FBeginSceneCount == 0)
    result = DoBeginScene();
  else
    result = FBeginSceneCount > 0;
  if (result)
    ++FBeginSceneCount;
  return result;
}

void TContext3D::EndScene()
{
  // DoEndScene runs while the count is still 1, so the scene still counts as open during it. Inner
  // ends just lower the count, and an end without a begin does nothing.
  if (FBeginSceneCount == 1)
    DoEndScene();
  if (FBeginSceneCount > 0)
    --FBeginSceneCount;
}

int32_t TContext3D::GlobalBeginSceneCount()
{
  return GlobalSceneCount.load();
}

// Counts the context once per outermost scene, which DoEndScene takes back.
bool TContext3D::DoBeginScene()
{
  ++GlobalSceneCount;
  return true;
}

void TContext3D::DoEndScene()
{
  // Restores one saved set of states, if there is one, before the scene leaves the process-wide
  // count.
  if (FStatesPushed > 0)
    PopPushedStates();
  // Never below zero, even when ends outnumber begins.
  int32_t count = GlobalSceneCount.load();
  // A plain decrement after the test could go below zero if two threads both saw 1. Here the
  // exchange succeeds only if the value is still the one tested; on failure it reloads count, and
  // the loop tests it again.
  while (count > 0 && !GlobalSceneCount.compare_exchange_weak(count, count - 1)) {
  }
}

void TContext3D::SetContextState(TContextState AState)
{
  // Two records are kept: what this context last asked for, and what was last applied by any
  // context. Writing to the GPU without going through here would make later saves and restores
  // wrong.
  FCurrentStates.GroupOf(AState) = AState;
  AppliedStates().GroupOf(AState) = AState;
  DoSetContextState(AState);
}

void TContext3D::PushContextStates()
{
  // Saves the applied states, not FCurrentStates. If another context's scene is open around this
  // one, it is that context's settings which must come back.
  FStatesStack.push_back(AppliedStates());
  ++FStatesPushed;
}

void TContext3D::PopContextStates()
{
  if (FStatesStack.empty())
    return;
  // Copied out first, because pop_back destroys the element that back refers to.
  const TContextStates saved = FStatesStack.back();
  FStatesStack.pop_back();
  // Setting every group again brings the GPU back to the saved states, whatever happened between.
  SetContextStates(saved);
}

void TContext3D::SetContextStates(const TContextStates& AStates)
{
  // Goes through SetContextState even for groups that already match, so both state records and the
  // GPU receive the whole set.
  for (TContextState s : {AStates.Scene, AStates.ZTest, AStates.ZWrite, AStates.AlphaBlend, AStates.Stencil,
                          AStates.ColorWrite, AStates.Scissor, AStates.Face})
    SetContextState(s);
}

void TContext3D::PopPushedStates()
{
  if (FStatesPushed <= 0)
    return;
  // FStatesPushed and the stack must shrink together, as PushContextStates grows them together.
  // PopContextStates alone does not touch the counter.
  --FStatesPushed;
  PopContextStates();
}

void TContext3D::SetCameraAngleOfView(float ADegrees)
{
  FCurrentAngleOfView = ADegrees;
  FRecalcProjectionMatrix = true;
}

// While the recalculation flag is set, the matrix is computed afresh on each call and not stored,
// as the method is const; otherwise FProjectionMatrix is returned. A context of 800 by 600 at 45
// degrees gives an aspect of about 1.333 and an angle of about 0.785 radians. A height of zero
// uses aspect 1 to avoid dividing by it. The near and far planes lie at 1 and 1000.
TMatrix3D TContext3D::CurrentProjectionMatrix() const
{
  if (!FRecalcProjectionMatrix)
    return FProjectionMatrix;
  const float aspect = FHeight > 0 ? static_cast<float>(FWidth) / static_cast<float>(FHeight) : 1.0f;
  const float fovY = static_cast<float>(FCurrentAngleOfView * 3.14159265358979323846 / 180.0);
  return TMatrix3D::CreatePerspectiveFovRH(fovY, aspect, 1.0f, 1000.0f);
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() const
{
  // Vectors are multiplied from the left, so the factors read in order of use: object to world,
  // world to camera, camera to projection. Swapping them changes the result.
  return FCurrentMatrix * FCurrentCameraMatrix * CurrentProjectionMatrix();
}

// Turns a pixel into a ray in world space, with a position and a direction. The camera and
// projection matrices must be the ones used for drawing, or the ray misses what is seen under the
// pixel.
void TContext3D::Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir) const
{
  if (AProjection == TProjection::Screen || FWidth <= 0 || FHeight <= 0) {
    // Screen projection: the screen plane is the world's XY plane, looked at along +Z.
    ARayPos = TVector3D(AX, AY, -1.0f, 1.0f);
    // The ray starts one unit in front of the plane Z = 0, so it meets that plane at distance 1,
    // exactly at (AX, AY).
    ARayDir = TVector3D(0.0f, 0.0f, 1.0f, 0.0f);
    return;
  }
  const TMatrix3D inverse = (FCurrentCameraMatrix * CurrentProjectionMatrix()).Inverse();
  // Pixels become normalized coordinates from -1 to 1, with Y flipped because screen Y grows
  // downward. At a width of 800, AX 0 gives -1, 400 gives 0 and 800 gives 1; AY 0 gives 1, the top
  // edge.
  const float x = 2.0f * AX / static_cast<float>(FWidth) - 1.0f;
  const float y = 1.0f - 2.0f * AY / static_cast<float>(FHeight);
  // The same pixel is taken back to world space at both ends of the depth range, -1 and 1. The ray
  // starts at the near point and runs toward the far one, with a direction of unit length.
  const TPoint3D nearPoint = (TVector3D(x, y, -1.0f, 1.0f) * inverse).ToPoint3D();
  const TPoint3D farPoint = (TVector3D(x, y, 1.0f, 1.0f) * inverse).ToPoint3D();
  ARayPos = TVector3D(nearPoint, 1.0f);
  ARayDir = TVector3D((farPoint - nearPoint).Normalize(), 0.0f);
}

// The reverse of the mapping in Pick. In an 800 by 600 context, a point projected to (0, 0) lands
// on pixel (400, 300). Depth goes from -1..1 to 0..1 and is returned as Z. In the screen
// projection, or without a size, the point comes back unchanged.
TPoint3D TContext3D::WorldToScreen(TProjection AProjection, const TPoint3D& APoint) const
{
  if (AProjection == TProjection::Screen || FWidth <= 0 || FHeight <= 0)
    return APoint;
  const TVector3D clip = TVector3D(APoint, 1.0f) * (FCurrentCameraMatrix * CurrentProjectionMatrix());
  // A W of zero is replaced by 1 so that the perspective division below yields finite values.
  const double w = clip.W != 0 ? clip.W : 1.0;
  const double x = clip.X / w, y = clip.Y / w, z = clip.Z / w;
  return {static_cast<float>((x + 1) / 2 * FWidth), static_cast<float>((1 - y) / 2 * FHeight),
          static_cast<float>((z + 1) / 2)};
}

void TContext3D::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect)
{
  if (ADest == nullptr)
    return;
  TBitmapData data;
  // A bitmap that cannot be mapped is left alone and no error is raised. Once mapped, it has to be
  // unmapped on both the normal and the failing path.
  if (!ADest->Map(TMapAccess::Write, data))
    return;
  try {
    DoCopyToBits(data.Data, data.Pitch, ARect);
  } catch (...) {
    ADest->Unmap(data);
    throw;
  }
  ADest->Unmap(data);
}

// ---- shaders and drawing ------------------------------------------------------------------------

void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader)
{
  const TContext3DClass& cls = ClassType();
  // Shaders are initialized on first use, recognized by a zero handle. Either pointer may be null
  // and is then passed on as null.
  for (TContextShader* shader : {AVertexShader, APixelShader})
    if (shader != nullptr && shader->Handle() == 0)
      cls.InitializeShader(shader);
  DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix)
{
  const TMatrix3D& m = AMatrix;
  // Each vector holds one column of the matrix. With row vectors, a component of the product is
  // the dot product of the vector with one column, so a shader can transform with four dot
  // products. The X translation m41 thus ends up in the fourth component of the first vector.
  const TVector3D columns[4] = {{m.m11, m.m21, m.m31, m.m41},
                                {m.m12, m.m22, m.m32, m.m42},
                                {m.m13, m.m23, m.m33, m.m43},
                                {m.m14, m.m24, m.m34, m.m44}};
  DoSetShaderVariable(AName, std::span<const TVector3D>(columns));
}

void TContext3D::ApplyMaterial(TMaterial* AMaterial)
{
  if (AMaterial == nullptr)
    return;
  // The material is applied first, then the matrices are set under the variable names it reports.
  // An empty name means the material does not use that matrix, and it is skipped.
  AMaterial->Apply(*this);
  const std::string mvp = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewProjection);
  if (!mvp.empty())
    SetShaderVariable(mvp, CurrentModelViewProjectionMatrix());
  const std::string modelView = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelView);
  if (!modelView.empty())
    SetShaderVariable(modelView, FCurrentMatrix);
  const std::string inverseTranspose = AMaterial->GetMaterialProperty(TMaterial::TProperty::ModelViewInverseTranspose);
  // Normals need the inverse transpose to stay perpendicular to their surface under uneven
  // scaling: a scale of 2 along X stretches positions by 2 but multiplies a normal's X by 0.5.
  if (!inverseTranspose.empty())
    SetShaderVariable(inverseTranspose, FCurrentMatrix.Inverse().Transpose());
}

void TContext3D::ResetMaterial(TMaterial* AMaterial)
{
  if (AMaterial != nullptr)
    AMaterial->Reset(*this);
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                                int32_t AIndexSize, int32_t AIndexCount, TMaterial* AMaterial, float AOpacity)
{
  // Stored before the material is applied, so that the material can take the opacity of this draw
  // into account.
  FCurrentOpacity = AOpacity;
  ApplyMaterial(AMaterial);
  try {
    DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
  } catch (...) {
    // The material is reset on failure too, so its settings do not leak into the next draw; the
    // exception then continues to the caller.
    ResetMaterial(AMaterial);
    throw;
  }
  ResetMaterial(AMaterial);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, int32_t AVertexSize, int32_t AVertexCount,
                                  int32_t AIndexSize, int32_t AIndexCount)
{
  // By default the whole draw goes out as a single batch.
  DoDrawPrimitivesBatch(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
}

namespace {

void DrawBuffers(TContext3D& AContext, TPrimitivesKind AKind, const TVertexBuffer& AVertices,
                 const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity)
{
  // The declaration is a temporary that lives until this call returns, so the drawing code must
  // not keep a reference to it.
  AContext.DrawPrimitives(AKind, AVertices.Buffer(), AIndices.Buffer(), VertexDeclarationOf(AVertices),
                          AVertices.VertexSize(), AVertices.Length(), AIndices.IndexSize(), AIndices.Length(),
                          AMaterial, AOpacity);
}

} // namespace

void TContext3D::DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                               float AOpacity)
{
  DrawBuffers(*this, TPrimitivesKind::Triangles, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                           float AOpacity)
{
  DrawBuffers(*this, TPrimitivesKind::Lines, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawColoredLines(std::span<const TPoint3D> APoints, std::span<const uint32_t> AIndices,
                                  float AOpacity, TAlphaColor AColor)
{
  // Made at the first colored draw and reused afterwards, so the color must be set again for each
  // call.
  if (!FColorMaterial)
    FColorMaterial = std::make_unique<TColorMaterial>();
  FColorMaterial->SetColor(AColor);
  // The points are tightly packed positions with nothing else in a vertex, so one element at
  // offset 0 describes them and the declaration can be shared by all calls.
  static const TVertexDeclaration declaration{{TVertexFormat::Vertex, 0}};
  DrawPrimitives(TPrimitivesKind::Lines, APoints.data(), AIndices.data(), declaration, sizeof(TPoint3D),
                 static_cast<int32_t>(APoints.size()), sizeof(uint32_t), static_cast<int32_t>(AIndices.size()),
                 FColorMaterial.get(), AOpacity);
}

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor)
{
  const TPoint3D h = ASize * 0.5f;
  TPoint3D corners[8];
  // Bits 0, 1 and 2 of the corner number choose the positive side in X, Y and Z. Corner 5, binary
  // 101, is at +X, -Y, +Z from the center. The edge list below relies on this numbering: four
  // pairs along X, then four along Y, then four along Z.
  for (int i = 0; i < 8; ++i)
    corners[i] = ACenter + TPoint3D((i & 1) ? h.X : -h.X, (i & 2) ? h.Y : -h.Y, (i & 4) ? h.Z : -h.Z);
  // Corners differ in one bit along an edge.
  static constexpr uint32_t edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  DrawColoredLines(corners, edges, AOpacity, AColor);
}

void TContext3D::DrawLine(const TPoint3D& AStart, const TPoint3D& AEnd, float AOpacity, TAlphaColor AColor)
{
  // The points and indices are passed as spans over local and static arrays, so they must be
  // consumed before DrawColoredLines returns.
  const TPoint3D points[2] = {AStart, AEnd};
  static constexpr uint32_t line[2] = {0, 1};
  DrawColoredLines(points, line, AOpacity, AColor);
}

void TContext3D::DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                            float AOpacity)
{
  DrawBuffers(*this, TPrimitivesKind::Points, AVertices, AIndices, AMaterial, AOpacity);
}
