#include "lib/context/Quelmar.Context.GLES.Windows.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <mutex>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "platform/Filters.h"
#include "platform/Log.h"
#include "platform/Shaders.h"
#include "platform/SysUtils.h"

TQuelmarContextOptions QuelmarContextOptions;

namespace {

// The owner of the shared context instance; its lock is held while an object is added, freed and
// removed, and while the list is emptied.
struct TSharedContextList {
  std::mutex Lock;
  std::vector<std::unique_ptr<TCustomContextWindows>> Items;
};

std::unique_ptr<TSharedContextList>& SharedList()
{
  static std::unique_ptr<TSharedContextList> list;
  return list;
}

TCustomContextWindows* SharedInstance = nullptr;
bool Closing = false;
TWindowHandle* SharedContextWindow = nullptr;

void FreeSharedContext(TCustomContextWindows* AContext)
{
  TSharedContextList* list = SharedList().get();
  if (list == nullptr || AContext == nullptr)
    return;
  std::unique_ptr<TCustomContextWindows> owned;
  {
    std::lock_guard guard(list->Lock);
    auto it = std::find_if(list->Items.begin(), list->Items.end(),
                           [AContext](const auto& item) { return item.get() == AContext; });
    if (it == list->Items.end())
      return;
    owned = std::move(*it);
    list->Items.erase(it);
  }
  // Freed outside the lock: the destructor releases the rendering context.
  owned.reset();
}

} // namespace

TCustomContextWindows* SharedContextInstance()
{
  return SharedInstance;
}

bool SharedContextClosing()
{
  return Closing;
}

TPixelStore PixelStoreForUpload(int32_t AWidth, int32_t, int32_t ADepth, int32_t ABytesPerPixel, int32_t APitch)
{
  if (ADepth > 0)
    return {1, 0};
  if (static_cast<int64_t>(AWidth) * ABytesPerPixel != APitch && ABytesPerPixel == 4)
    return {4, APitch / ABytesPerPixel};
  return {1, 0};
}

// ---------------------------------------------------------------------- TCustomContextWindowsClass

bool TCustomContextWindowsClass::Valid() const
{
  throw Exception("Missing method: TCustomContextWindows.Valid()");
}

void TCustomContextWindowsClass::CreateSharedContext() const
{
  if (Closing || SharedInstance != nullptr)
    return;
  std::unique_ptr<TSharedContextList>& list = SharedList();
  if (!list)
    list = std::make_unique<TSharedContextList>();
  TCustomContextWindows* instance = nullptr;
  try {
    {
      auto created = std::make_unique<TCustomContextWindows>();
      instance = created.get();
      std::lock_guard guard(list->Lock);
      list->Items.push_back(std::move(created));
    }
    SharedInstance = instance;
    instance->FHWND = SharedContextWindow;
    instance->FPlatform = CreateDefaultGLPlatform();
    instance->FPlatform->CreateContext(QuelmarContextOptions, BuildContextAttribList(QuelmarContextOptions),
                                       instance->FHWND);
    instance->FContext = instance->FPlatform->NativeContext();
    Log::d(TCustomContextOpenGL::GetVendorName());
    Log::d(TCustomContextOpenGL::GetRendererName());
    Log::d(TCustomContextOpenGL::GetVersion());
    Log::d(TCustomContextOpenGL::GetExtensionString());
    // The entry-point loader resolves every later entry point on its first call.
    MaxDrawBuffers = TCustomContextOpenGL::QueryMaxDrawBuffers();
  } catch (const std::exception& e) {
    RaiseInitializationException(instance, "Failed to initialize context: %s", e.what());
  }
}

void TCustomContextWindowsClass::DestroySharedContext() const
{
  if (SharedInstance == nullptr)
    return;
  TCustomContextWindows* instance = SharedInstance;
  FreeSharedContext(instance);
  SharedInstance = nullptr;
}

bool TCustomContextWindowsClass::IsContextAvailable() const
{
  CreateSharedContext();
  return SharedInstance != nullptr && SharedInstance->FContext != 0 && GLContextIsCurrent();
}

bool TCustomContextWindowsClass::TextureCompressionAllowed() const
{
  return ContextExtensions().GetExtension("GL_ARB_texture_compression");
}

void TCustomContextWindowsClass::SetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth,
                                               int32_t ABytesPerPixel, int32_t APitch) const
{
  TCustomContextOpenGLClass::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  if (!GLContextIsCurrent())
    return;
  const TPixelStore store = PixelStoreForUpload(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  glPixelStorei(GL_UNPACK_ALIGNMENT, store.Alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, store.RowLength);
}

void TCustomContextWindowsClass::SetWindowHandle(TWindowHandle* AHandle) const
{
  SharedContextWindow = AHandle;
}

std::unique_ptr<TContext3D> TCustomContextWindowsClass::NewInstance() const
{
  return std::make_unique<TCustomContextWindows>();
}

// --------------------------------------------------------------------------- TCustomContextWindows

const TCustomContextWindowsClass& TCustomContextWindows::MetaClass()
{
  static const TCustomContextWindowsClass metaClass;
  return metaClass;
}

TCustomContextWindows::~TCustomContextWindows()
{
  Closing = true;
  if (this == SharedInstance) {
    SharedInstance = nullptr;
    if (FPlatform) {
      FPlatform->ReleaseCurrent();
      FPlatform->DestroyContext();
    }
    FContext = 0;
  }
}

// ----------------------------------------------------------------------- TContextOpenGLWindowsClass

bool TContextOpenGLWindowsClass::Valid() const
{
  CreateSharedContext();
  return SharedInstance != nullptr;
}

std::unique_ptr<TContext3D> TContextOpenGLWindowsClass::NewInstance() const
{
  return std::make_unique<TContextOpenGLWindows>();
}

// ---------------------------------------------------------------------------- TContextOpenGLWindows

const TContextOpenGLWindowsClass& TContextOpenGLWindows::MetaClass()
{
  static const TContextOpenGLWindowsClass metaClass;
  return metaClass;
}

void TContextOpenGLWindows::InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                           TMultisample AMultisample, bool ADepthStencil)
{
  FSupportMS = false;
  SharedContextWindow = AParent;
  TCustomContextOpenGL::InitFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
  GLClass().CreateSharedContext();
}

void TContextOpenGLWindows::InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
  FSupportMS = false;
  TCustomContextOpenGL::InitFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextOpenGLWindows::DoCreateBuffer()
{
  if (SharedInstance == nullptr || FTexture == nullptr)
    return;
  // Only the shared instance carries a rendering context of its own; the objects the platform
  // creates never do, so there is nothing to make current here.
  FDefaultFrameBuf = std::make_unique<TFrameBufferObject>(this, false, TMultisample::None);
  FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
  if (FDepthStencil)
    FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
  // A multisample framebuffer would need FSupportMS, which nothing sets: a requested sample count
  // is ignored.
  FTranslucentBuf = std::make_unique<TFrameBufferObject>(this, false, TMultisample::None);
  if (GLHasAnyErrors())
    throw EContext3DException(Format("error: cannot create render buffers %s", ClassName()));
}

// ------------------------------------------------------------------------------ registration

void RegisterQuelmarContext()
{
  Log::d("Registering Quelmar3D TContextOpenGLWindows context ...");
  TContextManager::RegisterContext(&TContextOpenGLWindows::MetaClass(), true);
  Log::d("Quelmar3D TContextOpenGLWindows context registered");
}

void UnregisterQuelmarContext()
{
  Log::d("Unregistering Quelmar3D TContextOpenGLWindows context...");
  TContextOpenGLWindows::MetaClass().DestroySharedContext();
  Log::d("Quelmar3D TContextOpenGLWindows context unregistered");
}

void InitializeQuelmarContext()
{
  RaiseShaderCompileErrors = true;
  RegisterQuelmarContext();
  // Static meshes of the definitions get their GPU buffers from here on.
  SetMeshBufferObjectFactory([](IMeshBufferObject* AStaticBuffer) -> std::unique_ptr<IMeshBufferObject> {
    return std::make_unique<TMeshBufferObject>(dynamic_cast<TMeshBufferObject*>(AStaticBuffer));
  });
}

void FinalizeQuelmarContext()
{
  SetMeshBufferObjectFactory(nullptr);
  // Programs, shaders and the filter context hold GL names: they go while the rendering context
  // still exists.
  TFilterManager::ResizeContext(0, 0);
  TCustomContextOpenGL::ClearProgramCache();
  TShaderManager::UnregisterShaders();
  UnregisterQuelmarContext();
  std::unique_ptr<TSharedContextList>& list = SharedList();
  if (list) {
    std::vector<std::unique_ptr<TCustomContextWindows>> items;
    {
      std::lock_guard guard(list->Lock);
      items.swap(list->Items);
    }
    items.clear();
    list.reset();
  }
  FreeContextExtensions();
}
