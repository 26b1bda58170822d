#include "lib/context/Quelmar.Context.GLES.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>

#include "lib/context/Quelmar.Context.Platform.h"
#include "platform/Canvas.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

int32_t MaxDrawBuffers = 0;
bool DesignTimeMode = false;

namespace {

constexpr const char* SStackError = "Stack- oder Warteschlangenoperation nicht abgeschlossen";

std::unique_ptr<TExtensions>& ExtensionsInstance()
{
  static std::unique_ptr<TExtensions> instance;
  return instance;
}

std::optional<TBlendSetting>& DefaultBlending()
{
  static std::optional<TBlendSetting> setting;
  return setting;
}

// The per-draw-buffer entries GL can take: below MaxDrawBuffers and inside the 32-entry table.
uint32_t BlendableBuffers()
{
  return static_cast<uint32_t>(std::clamp<int32_t>(MaxDrawBuffers, 0, 32));
}

std::string GLString(GLenum AName)
{
  if (!GLContextIsCurrent())
    return {};
  const GLubyte* text = glGetString(AName);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

int32_t GLInteger(GLenum AName)
{
  GLint value = 0;
  if (GLContextIsCurrent())
    glGetIntegerv(AName, &value);
  return value;
}

int32_t RoundToInt(double AValue)
{
  return static_cast<int32_t>(std::nearbyint(AValue)); // ties to even, as the platform rounds
}

GLenum StencilOpToGL(TStencilOp AOp)
{
  switch (AOp) {
  case TStencilOp::Keep: return GL_KEEP;
  case TStencilOp::Zero: return GL_ZERO;
  case TStencilOp::Replace: return GL_REPLACE;
  case TStencilOp::Increase: return GL_INCR;
  case TStencilOp::Decrease: return GL_DECR;
  case TStencilOp::Invert: return GL_INVERT;
  }
  return GL_KEEP;
}

GLenum StencilFuncToGL(TStencilFunc AFunc)
{
  switch (AFunc) {
  case TStencilFunc::Never: return GL_NEVER;
  case TStencilFunc::Less: return GL_LESS;
  case TStencilFunc::Lequal: return GL_LEQUAL;
  case TStencilFunc::Greater: return GL_GREATER;
  case TStencilFunc::Gequal: return GL_GEQUAL;
  case TStencilFunc::Equal: return GL_EQUAL;
  case TStencilFunc::NotEqual: return GL_NOTEQUAL;
  case TStencilFunc::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

int32_t ClipIndex(int32_t AIndex)
{
  return std::clamp(AIndex, 0, 7);
}

// Sets the clear values of the buffers about to be cleared and returns their mask. A clear
// honours the depth write mask, so it is forced on while depth is cleared; the mask it had goes
// to savedDepthMask for the caller to put back after the clear.
GLbitfield SetClearValues(bool depth, bool stencil, bool color, TAlphaColor AColor, float ADepth, uint32_t AStencil,
                          GLboolean& savedDepthMask)
{
  GLbitfield mask = 0;
  if (depth) {
    glGetBooleanv(GL_DEPTH_WRITEMASK, &savedDepthMask);
    glDepthMask(GL_TRUE);
    glClearDepthf(ADepth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (stencil) {
    glClearStencil(static_cast<GLint>(AStencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (color) {
    const TAlphaColorRec c(AColor);
    glClearColor(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  return mask;
}

} // namespace

TExtensions& ContextExtensions()
{
  std::unique_ptr<TExtensions>& instance = ExtensionsInstance();
  if (!instance)
    instance = std::make_unique<TExtensions>();
  return *instance;
}

void FreeContextExtensions()
{
  ExtensionsInstance().reset();
}

// ---------------------------------------------------------------------- TCustomContextOpenGLClass

void TCustomContextOpenGLClass::SetPixelState(int32_t, int32_t, int32_t, int32_t, int32_t) const
{
  if (GLContextIsCurrent())
    glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
}

void TCustomContextOpenGLClass::UnsetPixelState() const
{
  if (GLContextIsCurrent())
    glPopClientAttrib();
}

TPixelStateScope::TPixelStateScope(const TCustomContextOpenGLClass* AClass, int32_t AWidth, int32_t AHeight,
                                   int32_t ADepth, int32_t ABytesPerPixel, int32_t APitch)
    : FClass(AClass)
{
  if (FClass != nullptr)
    FClass->SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

TPixelStateScope::TPixelStateScope(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                                   int32_t APitch)
    : TPixelStateScope(dynamic_cast<const TCustomContextOpenGLClass*>(TContextManager::DefaultContextClass()),
                       AWidth, AHeight, ADepth, ABytesPerPixel, APitch)
{
}

TPixelStateScope::~TPixelStateScope()
{
  if (FClass != nullptr)
    FClass->UnsetPixelState();
}

int32_t TCustomContextOpenGLClass::MaxTextureSize() const
{
  return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}

int32_t TCustomContextOpenGLClass::TextureUnitCount() const
{
  return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}

// --------------------------------------------------------------------------- TCustomContextOpenGL

// Draw buffer 0 starts at the default blending here, once, rather than on some later read: a read
// that filled it in would replace whatever a caller had set there first (say a renderer's weighted
// transparency, overwritten by the next draw, which reads the blendings). Only the table is set;
// GL is not touched, as no context need be current while one is made.
TCustomContextOpenGL::TCustomContextOpenGL()
{
  FBlendingBuffers[0] = GetDefaultBlending();
}

TCustomContextOpenGL::~TCustomContextOpenGL()
{
  // The framebuffers hold GL names: free them while this object's operations still exist.
  DoFreeBuffer();
}

bool TCustomContextOpenGL::GLReady() const
{
  // Valid alone does not mean a context exists (its creation may have failed half-way); GL entry
  // points must not be called without a current one.
  return ClassType().Valid() && GLContextIsCurrent();
}

void TCustomContextOpenGL::InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight,
                                          TMultisample AMultisample, bool ADepthStencil)
{
  FFBOStack.clear();
  TContext3D::InitFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TCustomContextOpenGL::InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
  TContext3D::InitFromTexture(ATexture, AMultisample, ADepthStencil);
  FFBOStack.clear();
  FSmoothTargets = {};
  // Valid makes the shared context, so GL can only be touched after it.
  if (!ClassType().Valid())
    throw Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
  if (GLContextIsCurrent())
    glEnable(GL_TEXTURE_3D);
  CreateBuffer();
}

void TCustomContextOpenGL::DoFreeBuffer()
{
  FDefaultMSFrameBuf.reset();
  FDefaultFrameBuf.reset();
  FTranslucentBuf.reset();
}

void TCustomContextOpenGL::DoResize()
{
  if (!ClassType().Valid())
    return;
  for (TFrameBufferObject* fbo : {FDefaultFrameBuf.get(), FDefaultMSFrameBuf.get(), FTranslucentBuf.get()})
    if (fbo != nullptr)
      fbo->Resize(FWidth, FHeight);
}

TPoint TCustomContextOpenGL::RenderSize() const
{
  if (const TTexture* texture = GetCurrentTexture())
    return TPoint(texture->Width(), texture->Height());
  return TPoint(RoundToInt(static_cast<double>(FWidth) * FScale), RoundToInt(static_cast<double>(FHeight) * FScale));
}

// ---- scene frame ---------------------------------------------------------------------------------

bool TCustomContextOpenGL::BeginSceneRendering()
{
  TCanvas::Lock();
  bool result = false;
  try {
    if (FBeginSceneCount == 0) {
      const bool pushed = TContext3D::GlobalBeginSceneCount() > 1;
      if (pushed)
        PushContextStates();
      try {
        result = DoBeginScene();
      } catch (...) {
        if (pushed)
          PopPushedStates();
        throw;
      }
      if (!result) {
        // A begin that did not happen keeps nothing: the states pushed for it are popped again.
        if (pushed)
          PopPushedStates();
        TCanvas::Unlock();
        return false;
      }
    } else {
      result = FBeginSceneCount > 0;
    }
  } catch (...) {
    TCanvas::Unlock();
    throw;
  }
  if (result)
    ++FBeginSceneCount;
  return result;
}

void TCustomContextOpenGL::EndSceneRendering()
{
  struct TUnlock {
    ~TUnlock() { TCanvas::Unlock(); }
  } unlock;
  const int32_t count = FBeginSceneCount;
  // The scene counts as ended even when its end-scene operation raises: its platform part has run,
  // and a count left at 1 would keep every later begin from running.
  if (count > 0)
    --FBeginSceneCount;
  if (count == 1)
    DoEndScene();
}

bool TCustomContextOpenGL::DoBeginScene()
{
  if (!GLReady())
    return false;
  glGetIntegerv(GL_VIEWPORT, FOldViewport.data());
  const TPoint size = RenderSize();
  glViewport(0, 0, size.X, size.Y);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    RaiseContextException(this, "cannot begin rendering scene for %s: %d", ClassName(), error);
  if (!CanBeginScene()) {
    glViewport(FOldViewport[0], FOldViewport[1], FOldViewport[2], FOldViewport[3]);
    return false;
  }
  const bool result = TContext3D::DoBeginScene();
  if (FFBOStack.empty()) {
    BindDefaultBuffer();
    if (!FFBOStack.empty())
      FDefaultBufferFallbackBind = true;
  }
  return result;
}

void TCustomContextOpenGL::DoEndScene()
{
  // The platform's part closes the scene whatever the GL part reports.
  std::exception_ptr error;
  try {
    EndSceneGL();
  } catch (...) {
    error = std::current_exception();
  }
  TContext3D::DoEndScene();
  if (error)
    std::rethrow_exception(error);
}

void TCustomContextOpenGL::EndSceneGL()
{
  if (!GLReady())
    return;
  glViewport(FOldViewport[0], FOldViewport[1], FOldViewport[2], FOldViewport[3]);
  const GLenum error = glGetError();
  // The framebuffer the begin bound is unbound also when the error is reported: the next scene
  // must find the stack as this one found it.
  if (FDefaultBufferFallbackBind) {
    FDefaultBufferFallbackBind = false;
    if (!FFBOStack.empty())
      UnbindDefaultBuffer();
  }
  if (error != GL_NO_ERROR)
    RaiseContextException(this, "cannot end rendering scene for %s: %d", ClassName(), error);
}

// ---- framebuffers ----------------------------------------------------------------------------------

void TCustomContextOpenGL::BindDefaultBuffer()
{
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Bind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Bind(this);
}

void TCustomContextOpenGL::UnbindDefaultBuffer()
{
  if (FDefaultMSFrameBuf)
    FDefaultMSFrameBuf->Unbind(this);
  else if (FDefaultFrameBuf)
    FDefaultFrameBuf->Unbind(this);
}

void TCustomContextOpenGL::PushFBO(TFrameBufferObject* AFBO)
{
  FFBOStack.push_back(AFBO);
}

TFrameBufferObject* TCustomContextOpenGL::PopFBO()
{
  if (FFBOStack.empty())
    throw EListError(SStackError);
  FFBOStack.pop_back();
  return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

TFrameBufferObject* TCustomContextOpenGL::GetCurrentlyBoundBuffer() const
{
  return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

TTexture* TCustomContextOpenGL::GetCurrentTexture() const
{
  if (!FFBOStack.empty())
    return FFBOStack.back()->GetTextureByRenderTarget(TRenderTarget::Color_0);
  return FTexture;
}

TTexture* TCustomContextOpenGL::GetDefaultTexture() const
{
  return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TCustomContextOpenGL::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget)
{
  if (ATexture == nullptr || !FDefaultFrameBuf)
    return;
  if (ATexture->Handle() == 0)
    ATexture->Initialize();
  FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TCustomContextOpenGL::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget)
{
  if (ATexture == nullptr || !FTranslucentBuf)
    return;
  if (ATexture->Handle() == 0)
    ATexture->Initialize();
  FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

void TCustomContextOpenGL::LinkDepthBufferToTranslucentBuffer()
{
  if (!FTranslucentBuf)
    return;
  const TPoint size = RenderSize();
  TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
  if (source == nullptr)
    return;
  FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), size);
}

// ---- render passes ---------------------------------------------------------------------------------

void TCustomContextOpenGL::BeginRenderPass(TRenderPass* APass)
{
  FRenderPassStack.push_back(APass);
  FCurrentPass = APass;
}

void TCustomContextOpenGL::EndRenderPass()
{
  if (FRenderPassStack.empty())
    throw EListError(SStackError);
  FRenderPassStack.pop_back();
  FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

void TCustomContextOpenGL::AddIntermediatePass(TRenderPass* APass)
{
  if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
    FIntermediatePasses.push_back(APass);
}

void TCustomContextOpenGL::RemoveIntermediatePass(TRenderPass* APass)
{
  std::erase(FIntermediatePasses, APass);
}

void TCustomContextOpenGL::SetFrustum(const TQuelmarFrustum& AFrustum)
{
  FFrustum = AFrustum;
  FFrustumBox = AFrustum.ToBoundingBox();
}

void TCustomContextOpenGL::SetProjectionMatrix(const TMatrix3D& AMat)
{
  FProjectionMatrix = AMat;
  FRecalcProjectionMatrix = false;
}

// ---- read-back -------------------------------------------------------------------------------------

void TCustomContextOpenGL::DoCopyToBits(void* ABits, int32_t APitch, const TRect& ARect)
{
  // A read-back that fails raises (after the debug-log line that names it): a caller that took the
  // untouched destination for a frame would show a blank picture as if all were well.
  try {
    if (!GLReady() || !FDefaultFrameBuf || ABits == nullptr)
      return;
    const TPoint size = FDefaultFrameBuf->Size();
    if (size.X != FWidth || size.Y != FHeight)
      throw EAbort(Format("context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d",
                          size.X, FWidth, size.Y, FHeight));
    if (size.X != ARect.Width() || size.Y != ARect.Height())
      throw EAbort(Format("context default framebuffer size is not equal to destination render size: "
                          "width=%d<>%d, height=%d<>%d",
                          size.X, ARect.Width(), size.Y, ARect.Height()));
    const size_t rowBytes = static_cast<size_t>(size.X) * 4;
    // Each destination row must hold a whole framebuffer row.
    if (APitch < 0 || static_cast<size_t>(APitch) < rowBytes)
      throw EAbort(Format("destination pitch %d is smaller than a row of %d bytes", APitch, rowBytes));
    FDefaultFrameBuf->Bind(this);
    bool failed = false;
    try {
      // GL's bottom row becomes the destination's last row. Where the driver can pack rows top
      // down, they go straight into the destination; otherwise through a buffer kept between
      // frames, copied row by row. A read GL refused wrote nothing: the destination is left as it
      // was.
      const int32_t height = ARect.Height();
      auto* bits = static_cast<uint8_t*>(ABits);
      if (APitch % 4 == 0 && ContextExtensions().GetExtension("GL_MESA_pack_invert")) {
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, APitch / 4);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(0, 0, size.X, height, GL_BGRA, GL_UNSIGNED_BYTE, bits);
        failed = GLHasAnyErrors();
        glPopClientAttrib();
      } else {
        FReadBackBuffer.resize(rowBytes * static_cast<size_t>(size.Y));
        glReadPixels(0, 0, size.X, size.Y, GL_BGRA, GL_UNSIGNED_BYTE, FReadBackBuffer.data());
        failed = GLHasAnyErrors();
        if (!failed)
          for (int32_t i = 0; i < height; ++i)
            std::memcpy(bits + static_cast<size_t>(height - i - 1) * static_cast<size_t>(APitch),
                        FReadBackBuffer.data() + rowBytes * static_cast<size_t>(i), rowBytes);
      }
    } catch (...) {
      FDefaultFrameBuf->Unbind(this);
      throw;
    }
    FDefaultFrameBuf->Unbind(this);
    if (GLHasAnyErrors() || failed)
      RaiseContextException(this, SContextError, "DoCopyToBits");
  } catch (const std::exception& e) {
    Log::d(Format("TCustomContextOpenGL.DoCopyToBits: %s", e.what()));
    throw;
  }
}

void TCustomContextOpenGL::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect)
{
  if (!ClassType().Valid())
    return;
  // Bitmaps here are always CPU images: the copy goes through DoCopyToBits.
  TContext3D::DoCopyToBitmap(ADest, ARect);
}

// ---- capability queries ----------------------------------------------------------------------------

std::string TCustomContextOpenGL::GetVendorName()
{
  return GLString(GL_VENDOR);
}

std::string TCustomContextOpenGL::GetRendererName()
{
  return GLString(GL_RENDERER);
}

std::string TCustomContextOpenGL::GetVersion()
{
  return GLString(GL_VERSION);
}

std::string TCustomContextOpenGL::GetExtensionString()
{
  return GLString(GL_EXTENSIONS);
}

int32_t TCustomContextOpenGL::MaxVertexShaderUniformBlocks()
{
  return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}

int32_t TCustomContextOpenGL::MaxFragmentShaderUniformBlocks()
{
  return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}

int32_t TCustomContextOpenGL::MaxUniformBlockSize()
{
  return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
}

int32_t TCustomContextOpenGL::QueryMaxDrawBuffers()
{
  return GLInteger(GL_MAX_DRAW_BUFFERS);
}

// ---- blending ------------------------------------------------------------------------------------

TBlendSetting TCustomContextOpenGL::GetDefaultBlending()
{
  std::optional<TBlendSetting>& setting = DefaultBlending();
  if (!setting)
    setting = TBlendSetting::CreateForFMX();
  return *setting;
}

TBlendSetting TCustomContextOpenGL::GetGlobalBlending()
{
  return GetDefaultBlending();
}

void TCustomContextOpenGL::SetGlobalBlending(const TBlendSetting& AValue)
{
  DisableBlendingBuffers();
  const bool gl = GLContextIsCurrent();
  if (gl) {
    if (AValue.Enabled)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
  }
  FBlendingBuffers[0] = AValue;
  if (gl && GLClass().IsContextAvailable()) {
    const GLenum func = BlendEquationToGL(AValue.Func);
    const GLenum alphaFunc = BlendEquationToGL(AValue.AlphaFunc);
    const GLenum colorSource = BlendFactorToGL(AValue.ColorSource);
    const GLenum colorDest = BlendFactorToGL(AValue.ColorDest);
    const GLenum alphaSource = BlendFactorToGL(AValue.AlphaSource);
    const GLenum alphaDest = BlendFactorToGL(AValue.AlphaDest);
    glBlendEquationSeparate(func, alphaFunc);
    glBlendFuncSeparate(colorSource, colorDest, alphaSource, alphaDest);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
      Log::d(Format("(TCustomContextOpenGL.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)", func,
                    alphaFunc, colorSource, colorDest, alphaSource, alphaDest, error));
  }
}

TBlendSettings TCustomContextOpenGL::GetBlendings()
{
  return FBlendingBuffers;
}

void TCustomContextOpenGL::SetBlendings(const TBlendSettings& AValue)
{
  FBlendingBuffers.fill(TBlendSetting{});
  for (uint32_t i = 0; i < AValue.size(); ++i)
    SetBlendingByIndex(i, AValue[i]);
}

TBlendSetting TCustomContextOpenGL::GetBlendingByIndex(uint32_t AIndex)
{
  if (AIndex < BlendableBuffers())
    return FBlendingBuffers[AIndex];
  return TBlendSetting::Create(false);
}

void TCustomContextOpenGL::SetBlendingByIndex(uint32_t AIndex, const TBlendSetting& AValue)
{
  if (AIndex >= BlendableBuffers()) {
    // Outside what GL can take: remembered as disabled, and nothing at all beyond the table.
    if (AIndex < FBlendingBuffers.size())
      FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
    return;
  }
  FBlendingBuffers[AIndex] = AValue;
  if (!GLContextIsCurrent())
    return;
  if (AValue.Enabled)
    glEnablei(GL_BLEND, AIndex);
  else
    glDisablei(GL_BLEND, AIndex);
  if (AValue.Enabled && GLClass().IsContextAvailable()) {
    glBlendEquationSeparatei(AIndex, BlendEquationToGL(AValue.Func), BlendEquationToGL(AValue.AlphaFunc));
    glBlendFuncSeparatei(AIndex, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                         BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
  }
}

void TCustomContextOpenGL::EnableBlendingBuffers()
{
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting setting = TBlendSetting::Create(true);
  for (uint32_t i = 0; i < BlendableBuffers(); ++i)
    FBlendingBuffers[i] = setting;
  if (!GLContextIsCurrent())
    return;
  glEnable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void TCustomContextOpenGL::DisableBlendingBuffers()
{
  FBlendingBuffers.fill(TBlendSetting{});
  const TBlendSetting disabled = TBlendSetting::Create(false);
  for (uint32_t i = 0; i < BlendableBuffers(); ++i)
    SetBlendingByIndex(i, disabled);
  if (GLContextIsCurrent())
    glDisable(GL_BLEND);
}

// ---- states and stencil ----------------------------------------------------------------------------

void TCustomContextOpenGL::DoSetContextState(TContextState AState)
{
  if (!GLClass().IsContextAvailable())
    return;
  switch (AState) {
  case TContextState::cs2DScene:
  case TContextState::cs3DScene: break;
  case TContextState::csZTestOn:
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    break;
  case TContextState::csZTestOff: glDisable(GL_DEPTH_TEST); break;
  case TContextState::csZWriteOn: glDepthMask(GL_TRUE); break;
  case TContextState::csZWriteOff: glDepthMask(GL_FALSE); break;
  case TContextState::csAlphaBlendOn: glEnable(GL_BLEND); break;
  case TContextState::csAlphaBlendOff: glDisable(GL_BLEND); break;
  case TContextState::csStencilOn: glEnable(GL_STENCIL_TEST); break;
  case TContextState::csStencilOff: glDisable(GL_STENCIL_TEST); break;
  case TContextState::csColorWriteOn: glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
  case TContextState::csColorWriteOff: glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
  case TContextState::csScissorOn: glEnable(GL_SCISSOR_TEST); break;
  case TContextState::csScissorOff: glDisable(GL_SCISSOR_TEST); break;
  case TContextState::csFrontFace:
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    break;
  case TContextState::csBackFace:
    glFrontFace(GL_CW);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);
    break;
  case TContextState::csAllFace: glDisable(GL_CULL_FACE); break;
  }
  // Every drawn mesh switches states: the draw batch reads the error queue for them.
  if (!GLCheckEveryCall())
    return;
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", "DoSetContextState", error);
}

void TCustomContextOpenGL::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass)
{
  if (!GLReady())
    return;
  glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
  if (GLHasAnyErrors())
    RaiseContextException(this, SContextError, "DoSetStencilOp");
}

void TCustomContextOpenGL::DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask)
{
  if (!GLReady())
    return;
  glStencilFunc(StencilFuncToGL(AFunc), static_cast<GLint>(ARef), AMask);
  if (GLHasAnyErrors())
    RaiseContextException(this, SContextError, "DoSetStencilFunc");
}

void TCustomContextOpenGL::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                  TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                  TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                  uint32_t AFrontStencilMask, uint32_t ABackStencilMask)
{
  if (!GLContextIsCurrent())
    return;
  glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
  glActiveStencilFaceEXT(GL_BACK);
  glStencilOp(StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail), StencilOpExToGL(ABackFaceZPass));
  glStencilMask(ABackStencilMask);
  glActiveStencilFaceEXT(GL_FRONT);
  glStencilOp(StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail), StencilOpExToGL(AFrontFaceZPass));
  glStencilMask(AFrontStencilMask);
}

void TCustomContextOpenGL::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits)
{
  if (!GLContextIsCurrent())
    return;
  if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(AFactor, AUnits);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

void TCustomContextOpenGL::DoSetSmoothMode(TSmoothTargets ATargets)
{
  FSmoothTargets = ATargets;
  if (!GLContextIsCurrent())
    return;
  const auto apply = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
  apply(GL_POINT_SMOOTH, ATargets.Contains(TSmoothTarget::stPoints));
  apply(GL_LINE_SMOOTH, ATargets.Contains(TSmoothTarget::stLines));
  apply(GL_POLYGON_SMOOTH, ATargets.Contains(TSmoothTarget::stPolygons));
}

// ---- clears and barriers -----------------------------------------------------------------------

void TCustomContextOpenGL::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
{
  if (!GLReady())
    return;
  GLboolean savedDepthMask = GL_TRUE;
  // Without a depth-stencil buffer only the colour is cleared, whatever the targets say.
  const bool depth = FDepthStencil && ATarget.Contains(TClearTarget::Depth);
  const bool stencil = FDepthStencil && ATarget.Contains(TClearTarget::Stencil);
  glClear(SetClearValues(depth, stencil, ATarget.Contains(TClearTarget::Color), AColor, ADepth, AStencil,
                         savedDepthMask));
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    if (depth)
      glDepthMask(savedDepthMask);
    RaiseContextException(this, SContextError, Format("DoClear (Error = %d)", error));
  }
  if (depth) {
    glDepthMask(savedDepthMask);
    error = glGetError();
    if (error != GL_NO_ERROR)
      RaiseContextException(this, SContextError, Format("DoClear (Error = %d)", error));
  }
}

void TCustomContextOpenGL::DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
{
  if (!GLReady())
    return;
  GLboolean savedDepthMask = GL_TRUE;
  const bool depth = FDepthStencil && ATarget.Contains(TRenderTarget::Depth);
  const bool stencil = FDepthStencil && ATarget.Contains(TRenderTarget::Stencil);
  glClear(SetClearValues(depth, stencil, ATarget.Contains(TRenderTarget::Color_0), AColor, ADepth, AStencil,
                         savedDepthMask));
  if (depth)
    glDepthMask(savedDepthMask);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    RaiseContextException(this, "error in context method \"%s\" (error = %d)", "DoClearEx", error);
}

void TCustomContextOpenGL::ClearBufferFloat(int32_t ABuf, const float* APtr)
{
  if (GLContextIsCurrent() && APtr != nullptr)
    glClearBufferfv(GL_COLOR, ABuf, APtr);
}

void TCustomContextOpenGL::SetMemoryBarrierBit()
{
  if (GLContextIsCurrent())
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
}

void TCustomContextOpenGL::FetchMemoryBarrierBit()
{
  if (GLContextIsCurrent())
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// ---- clip planes -------------------------------------------------------------------------------

void TCustomContextOpenGL::ActivateClipPlane(int32_t AIndex, const TPlaneF& APlane)
{
  TClipPlaneF& entry = FClippingPlanes[ClipIndex(AIndex)];
  entry.Plane = APlane;
  entry.Enabled = true;
}

void TCustomContextOpenGL::DeactivateClipPlane(int32_t AIndex)
{
  TClipPlaneF& entry = FClippingPlanes[ClipIndex(AIndex)];
  entry.Plane = TPlaneF{};
  entry.Enabled = false;
}

PClipPlaneF TCustomContextOpenGL::GetClippingPlane(int32_t AIndex)
{
  return &FClippingPlanes[ClipIndex(AIndex)];
}

bool TCustomContextOpenGL::IsClippingPlaneActive(int32_t AIndex) const
{
  return FClippingPlanes[ClipIndex(AIndex)].Enabled;
}

// ---- point sprites and picking -------------------------------------------------------------------

void TCustomContextOpenGL::SetPointSprites(bool AEnabled)
{
  if (!GLContextIsCurrent())
    return;
  if (!AEnabled) {
    glDisable(GL_POINT_SPRITE);
    return;
  }
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
  glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
  glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
  glEnable(GL_POINT_SPRITE);
}

void TCustomContextOpenGL::SetPointSpriteTextureMode()
{
  if (!GLContextIsCurrent())
    return;
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

TPoint3D TCustomContextOpenGL::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) const
{
  TVector3D position;
  TVector3D direction;
  Pick(AScreenPos.X, AScreenPos.Y, AProjection, position, direction);
  const float length = position.Length();
  return (position + direction * length).Truncate();
}
