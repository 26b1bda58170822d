#include "lib/context/Quelmar.Context.Buffers.h"

#include <epoxy/gl.h>

#include <string>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "platform/SysUtils.h"

namespace {

struct TTextureTargets {
  GLenum Binding;
  GLenum BindTarget;
  GLenum AttachTarget;
};

// Binding query, bind target and attach target of an attached texture. Platform textures (and an
// empty slot) are 2D; a cube map attaches the face it names.
TTextureTargets TargetsOf(const TTexture* ATexture)
{
  const auto* texture = dynamic_cast<const TQuelmarTexture*>(ATexture);
  if (texture == nullptr)
    return {GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, GL_TEXTURE_2D};
  if (texture->Kind() == TQuelmarTextureKind::CubeMap)
    return {GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP,
            GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(texture->AttachedCubeMapFace())};
  TTextureTargets targets{};
  texture->GetBindingAndKind(targets.Binding, targets.BindTarget);
  targets.AttachTarget = targets.BindTarget;
  return targets;
}

bool IsColorTarget(TRenderTarget ATarget)
{
  return ATarget != TRenderTarget::Depth && ATarget != TRenderTarget::Stencil;
}

// Colour index k of Color_k.
int32_t ColorIndex(TRenderTarget ATarget)
{
  const int32_t ordinal = static_cast<int32_t>(ATarget);
  return ordinal == 0 ? 0 : ordinal - 2;
}

void CheckContextError(TContext3D* AContext, const char* AOperation)
{
  if (DrainGLErrors() != 0)
    RaiseContextException(AContext, "Error in context method \"%s\".", AOperation);
}

// Runs body with the framebuffer bound (pushed on the context's stack) and unbinds it whether or
// not the body throws, so a failed GL step never leaves the stack one entry too deep. Not a guard
// object: Unbind may raise (an emptied stack) and must not do so from a destructor.
template <class F>
void WhileBound(TFrameBufferObject& AFbo, TContext3D* AContext, F&& ABody)
{
  AFbo.Bind(AContext);
  try {
    ABody();
  } catch (...) {
    AFbo.Unbind(AContext);
    throw;
  }
  AFbo.Unbind(AContext);
}

} // namespace

// -------------------------------------------------------------------------------- TFBOTextureMap

void TFBOTextureMap::AddTexture(TTexture* ATexture, TRenderTarget ATarget)
{
  FTargets[static_cast<size_t>(ATarget)] = ATexture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget ATarget)
{
  TTexture*& slot = FTargets[static_cast<size_t>(ATarget)];
  if (IsColorTarget(ATarget) && GLContextIsCurrent())
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, TFrameBufferObject::RenderTargetToValue(ATarget),
                              TargetsOf(slot).AttachTarget, 0, 0);
  slot = nullptr;
}

void TFBOTextureMap::RemoveTexture(TTexture* ATexture)
{
  for (int32_t i = 0; i < RenderTargetCount; ++i)
    if (FTargets[i] == ATexture) {
      RemoveTexture(static_cast<TRenderTarget>(i));
      return;
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, const TTexture* ATexture) const
{
  const TTexture* slot = FTargets[static_cast<size_t>(ATarget)];
  return slot != nullptr && slot == ATexture;
}

TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const
{
  return FTargets[static_cast<size_t>(ATarget)];
}

int32_t TFBOTextureMap::Count() const
{
  int32_t count = 0;
  for (const TTexture* t : FTargets)
    count += t != nullptr ? 1 : 0;
  return count;
}

void TFBOTextureMap::RemoveAll()
{
  for (int32_t i = 0; i < RenderTargetCount; ++i)
    if (FTargets[i] != nullptr)
      RemoveTexture(static_cast<TRenderTarget>(i));
}

// ---------------------------------------------------------------------------- TFrameBufferObject

TFrameBufferObject::TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample)
    : FContext(AContext), FIsMultisampleBuffer(AIsMultisampleBuffer)
{
  switch (AMultisample) {
  case TMultisample::None: FMSValue = 0; break;
  case TMultisample::TwoSamples: FMSValue = 2; break;
  case TMultisample::FourSamples: FMSValue = 4; break;
  }
  CreateHandle();
}

TFrameBufferObject::~TFrameBufferObject()
{
  DestroyRenderBuffer();
  DestroyDepthBuffer();
  DestroyHandle();
}

uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget)
{
  switch (ATarget) {
  case TRenderTarget::Color_0: return GL_COLOR_ATTACHMENT0;
  case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
  case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
  default: return GL_COLOR_ATTACHMENT0 + static_cast<uint32_t>(ColorIndex(ATarget));
  }
}

void TFrameBufferObject::CreateHandle()
{
  if (FHandle == 0 && GLContextIsCurrent())
    glGenFramebuffersEXT(1, &FHandle);
}

void TFrameBufferObject::DestroyHandle()
{
  // A framebuffer outliving the shared context has nothing left to delete.
  if (FHandle != 0 && GLContextIsCurrent())
    glDeleteFramebuffers(1, &FHandle);
  FHandle = 0;
}

bool TFrameBufferObject::CheckStatus()
{
  if (!GLContextIsCurrent())
    return false;
  const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE)
    return true;
  const bool withTextures = FTextures.Count() > 0;
  if (!withTextures &&
      (status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT || status == GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT))
    return false;
  const char* explanation = "unexpected error";
  if (status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT)
    explanation = "Not all framebuffer attachment points are framebuffer attachment complete. This means that at "
                  "least one attachment point with a renderbuffer or texture attached has its attached object no "
                  "longer in existence or has an attached image with a width or height of zero, or the color "
                  "attachment point has a non-color-renderable image attached, or the depth attachment point has a "
                  "non-depth-renderable image attached, or the stencil attachment point has a non-stencil-renderable "
                  "image attached.";
  else if (status == GL_FRAMEBUFFER_UNSUPPORTED)
    explanation = "The combination of internal formats of the attached images violates an implementation-dependent "
                  "set of restrictions.";
  throw Exception(Format("error #%d: failed to use framebuffer-object #%d", status, FHandle) + "\r\n" + explanation);
}

void TFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget)
{
  if (!IsColorTarget(ATarget) || ATarget == TRenderTarget::Color_0)
    return;
  GLint maxAttachments = 0;
  if (GLContextIsCurrent())
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
  if (maxAttachments < ColorIndex(ATarget) + 1)
    throw Exception("failed to attach texture to FBO - not enough attachments available");
}

void TFrameBufferObject::Reset()
{
  if (!IsValid() || FTextures.Count() == 0)
    return;
  WhileBound(*this, FContext, [&] {
    FTextures.RemoveAll();
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures.Clear();
  });
}

void TFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget)
{
  if (ATexture == nullptr)
    return;
  CheckMaxAttachments(ATarget);
  if (ATexture->Handle() == 0 && AContext != nullptr)
    AContext->ClassType().InitializeTexture(ATexture);
  if (FTextures.TextureExists(ATarget, ATexture))
    return;
  if (FContext == nullptr)
    FContext = AContext;
  if (!GLContextIsCurrent())
    return;

  const TTextureTargets targets = TargetsOf(ATexture);
  GLint previous = 0;
  glGetIntegerv(targets.Binding, &previous);
  glBindTexture(targets.BindTarget, static_cast<GLuint>(ATexture->Handle()));
  try {
    WhileBound(*this, FContext, [&] {
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER, RenderTargetToValue(ATarget), targets.AttachTarget,
                                static_cast<GLuint>(ATexture->Handle()), 0);
      FTextures.AddTexture(ATexture, ATarget);
      FSize = TPoint(ATexture->Width(), ATexture->Height());
      CheckStatus();
    });
  } catch (...) {
    glBindTexture(targets.BindTarget, static_cast<GLuint>(previous));
    throw;
  }
  glBindTexture(targets.BindTarget, static_cast<GLuint>(previous));
}

void TFrameBufferObject::DetachTexture(TTexture* ATexture)
{
  WhileBound(*this, FContext, [&] {
    if (ATexture != nullptr)
      FTextures.RemoveTexture(ATexture);
  });
}

TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const
{
  return FTextures.GetTextureByTarget(ATarget);
}

void TFrameBufferObject::CreateRenderBuffer(int32_t AWidth, int32_t AHeight)
{
  if (!GLContextIsCurrent())
    return;
  WhileBound(*this, FContext, [&] {
    glGenRenderbuffersEXT(1, &FRenderBuf);
    glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderBuf);
    // A sample count of 0 gives ordinary storage, so one call serves both kinds of framebuffer.
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
    CheckStatus();
    FOwnsRenderBuf = true;
    FSize = TPoint(AWidth, AHeight);
  });
}

void TFrameBufferObject::DestroyRenderBuffer()
{
  if (FOwnsRenderBuf && FRenderBuf != 0 && GLContextIsCurrent())
    glDeleteRenderbuffers(1, &FRenderBuf);
}

void TFrameBufferObject::CreateDepthBuffer(int32_t AWidth, int32_t AHeight)
{
  if (!GLContextIsCurrent())
    return;
  WhileBound(*this, FContext, [&] {
    glGenRenderbuffersEXT(1, &FDepthBuf);
    glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
    if (FIsMultisampleBuffer)
      glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    else
      glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    CheckStatus();
    FOwnsDepthBuf = true;
    FSize = TPoint(AWidth, AHeight);
  });
}

void TFrameBufferObject::DestroyDepthBuffer()
{
  if (FOwnsDepthBuf && FDepthBuf != 0 && GLContextIsCurrent())
    glDeleteRenderbuffers(1, &FDepthBuf);
}

void TFrameBufferObject::AttachDepthBuffer(uint32_t ABufId, TPoint ASize)
{
  if (!GLContextIsCurrent())
    return;
  WhileBound(*this, FContext, [&] {
    glBindRenderbufferEXT(GL_RENDERBUFFER, ABufId);
    glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    CheckStatus();
  });
}

void TFrameBufferObject::Bind(TContext3D* AContext)
{
  if (FHandle == 0 || !GLContextIsCurrent())
    return;
  glBindFramebufferEXT(GL_FRAMEBUFFER, FHandle);
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext))
    gl->PushFBO(this);
}

void TFrameBufferObject::Unbind(TContext3D* AContext)
{
  // Without a current context Bind pushed nothing, so there is nothing to pop.
  if (!GLContextIsCurrent())
    return;
  TFrameBufferObject* next = nullptr;
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(AContext))
    next = gl->PopFBO();
  glBindFramebufferEXT(GL_FRAMEBUFFER, next != nullptr ? next->FHandle : 0);
}

void TFrameBufferObject::Resize(int32_t AWidth, int32_t AHeight)
{
  FSize = TPoint(AWidth, AHeight);
  if (!GLContextIsCurrent())
    return;
  WhileBound(*this, FContext, [&] {
    if (FIsMultisampleBuffer) {
      glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderBuf);
      glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
      if (FDepthBuf != 0) {
        glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
        glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
      } else {
        CreateDepthBuffer(AWidth, AHeight);
      }
    } else {
      if (FRenderBuf != 0) {
        glBindRenderbufferEXT(GL_RENDERBUFFER, FRenderBuf);
        glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_RGBA, AWidth, AHeight);
      } else {
        CreateRenderBuffer(AWidth, AHeight);
      }
      if (FDepthBuf != 0) {
        glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
        glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
      } else {
        CreateDepthBuffer(AWidth, AHeight);
      }
    }
    CheckStatus();
  });
}

void TFrameBufferObject::Prepare(TRenderTargets ATargets)
{
  if (!CheckStatus())
    return;
  GLenum buffers[RenderTargetCount];
  GLsizei count = 0;
  for (int32_t i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    if (ATargets.Contains(target) && IsColorTarget(target))
      buffers[count++] = RenderTargetToValue(target);
  }
  if (count > 0)
    glDrawBuffers(count, buffers);
  CheckContextError(FContext, "TFrameBufferObject.Prepare()");
}

void TFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, uint32_t AStencil,
                               bool AForceDraw)
{
  if (!CheckStatus())
    return;
  const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
  for (int32_t i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    if (!ATargets.Contains(target))
      continue;
    if (target == TRenderTarget::Depth) {
      glClearBufferfv(GL_DEPTH, 0, &ADepth);
      CheckContextError(FContext, "TFrameBufferObject.Clear() - clearing depth");
    } else if (target == TRenderTarget::Stencil) {
      const GLint stencil = static_cast<GLint>(AStencil);
      glClearBufferiv(GL_STENCIL, 0, &stencil);
      CheckContextError(FContext, "TFrameBufferObject.Clear() - clearing stencil");
    } else {
      const int32_t k = ColorIndex(target);
      if (AForceDraw) {
        const GLenum buffer = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
        glDrawBuffers(1, &buffer);
        glClearBufferfv(GL_COLOR, 0, color);
      } else {
        glClearBufferfv(GL_COLOR, k, color);
      }
      CheckContextError(FContext, "TFrameBufferObject.Clear() - activating render target");
    }
  }
}
