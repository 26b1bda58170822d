/*
 * Manages OpenGL framebuffers, single GPU buffers and the set of buffers that make up a mesh. A
 * framebuffer notes its attached textures in a TFBOTextureMap and does its attachment work inside
 * WhileBound, which pairs Bind with Unbind on the context's framebuffer stack. A TBufferObject has
 * to be bound before Push, because the upload goes to whatever its target has bound.
 * TMeshBufferObject creates such buffers on demand, inflates compressed streams into further ones,
 * and can share both with other mesh objects. Many GL steps first ask whether a context is
 * current, so that objects can be created and destroyed without one.
 */
#include "lib/context/Quelmar.Context.Buffers.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/context/Quelmar.Context.Platform.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/context/Quelmar.Context.Types.h"
#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

// Bind and attach targets are separate because a cube map is bound as a whole but attached one
// face at a time.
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
  // GL numbers the six faces consecutively from positive X, so face ordinal 2 gives positive Y.
  if (texture->Kind() == TQuelmarTextureKind::CubeMap)
    return {GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP,
            GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(texture->AttachedCubeMapFace())};
  // For other kinds the texture names its own binding query and bind target, and the attach target
  // is the same as the bind target.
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
  // Ordinal 0 gives 0, ordinal 3 gives 1 and ordinal 4 gives 2: the numbering steps over two
  // ordinals. Callers sort out depth and stencil first, as the result means nothing for them.
  const int32_t ordinal = static_cast<int32_t>(ATarget);
  return ordinal == 0 ? 0 : ordinal - 2;
}

// Errors stay queued in GL until they are read, so a raise here can also stem from an earlier call
// that nobody checked.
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

// Acts on the framebuffer bound at the moment, so the owner must be bound when a context is
// current. The texture in the slot must still exist, because its kind decides the attach target;
// the slot is therefore emptied last. Depth and stencil slots are only forgotten here, and Reset
// detaches those two points itself.
void TFBOTextureMap::RemoveTexture(TRenderTarget ATarget)
{
  TTexture*& slot = FTargets[static_cast<size_t>(ATarget)];
  if (IsColorTarget(ATarget) && GLContextIsCurrent())
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, TFrameBufferObject::RenderTargetToValue(ATarget),
                              TargetsOf(slot).AttachTarget, 0, 0);
  slot = nullptr;
}

// Stops at the first match, so a texture held in two slots takes two calls to remove.
void TFBOTextureMap::RemoveTexture(TTexture* ATexture)
{
  for (int32_t i = 0; i < RenderTargetCount; ++i)
    if (FTargets[i] == ATexture) {
      RemoveTexture(static_cast<TRenderTarget>(i));
      return;
    }
}

// An empty slot never matches, not even when asked about a null texture.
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
  // The sample count is passed straight to the multisample storage calls; 0 asks for ordinary
  // storage.
  switch (AMultisample) {
  case TMultisample::None: FMSValue = 0; break;
  case TMultisample::TwoSamples: FMSValue = 2; break;
  case TMultisample::FourSamples: FMSValue = 4; break;
  }
  CreateHandle();
}

// The renderbuffers go before the framebuffer they are attached to; each step does its GL deletion
// only while a context is current.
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

// Judges the framebuffer bound at the moment, not necessarily this one, so callers bind first.
// True means complete. False means there is no context, or an attachment is incomplete or missing
// while no texture is recorded, as with a framebuffer still being set up. Any other status raises,
// with the GL status number and this handle in the message.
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
  // Color_3 has index 3 and so needs at least 4 attachments. Without a context the limit stays 0,
  // and any colour target beyond Color_0 raises.
  GLint maxAttachments = 0;
  if (GLContextIsCurrent())
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
  if (maxAttachments < ColorIndex(ATarget) + 1)
    throw Exception("failed to attach texture to FBO - not enough attachments available");
}

// Does nothing when no texture is recorded, so a framebuffer built only from renderbuffers keeps
// them.
void TFrameBufferObject::Reset()
{
  if (!IsValid() || FTextures.Count() == 0)
    return;
  WhileBound(*this, FContext, [&] {
    FTextures.RemoveAll();
    // RemoveAll has emptied the depth and stencil slots without a GL call, so both points are
    // detached by hand here.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextures.Clear();
  });
}

// The attachment limit is checked before anything changes. A texture without a handle is then
// initialised through the context, since its handle is needed for both the bind and the
// attachment. Attaching the same texture to the same target again returns early, and the first
// context given is kept for later binds if the framebuffer had none. Without a current context
// nothing is recorded.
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
  // The texture binding belongs to the caller's GL state, so it is saved here and put back on both
  // the normal and the failing path.
  GLint previous = 0;
  glGetIntegerv(targets.Binding, &previous);
  glBindTexture(targets.BindTarget, static_cast<GLuint>(ATexture->Handle()));
  try {
    WhileBound(*this, FContext, [&] {
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER, RenderTargetToValue(ATarget), targets.AttachTarget,
                                static_cast<GLuint>(ATexture->Handle()), 0);
      // The slot is filled before the status check: CheckStatus raises on an incomplete attachment
      // only when a texture is recorded, and otherwise would just return false.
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

// The removal runs while bound because RemoveTexture makes its GL call on the bound framebuffer.
// Without a context the body still runs and empties the slot.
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
    // Marks the buffer as this object's own, which the destructor requires before it deletes it.
    FOwnsRenderBuf = true;
    FSize = TPoint(AWidth, AHeight);
  });
}

void TFrameBufferObject::DestroyRenderBuffer()
{
  if (FOwnsRenderBuf && FRenderBuf != 0 && GLContextIsCurrent())
    glDeleteRenderbuffers(1, &FRenderBuf);
}

// One packed buffer, 24 bits of depth and 8 of stencil, serves both attachment points, so it is
// created, resized and deleted as one.
void TFrameBufferObject::CreateDepthBuffer(int32_t AWidth, int32_t AHeight)
{
  if (!GLContextIsCurrent())
    return;
  WhileBound(*this, FContext, [&] {
    glGenRenderbuffersEXT(1, &FDepthBuf);
    glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuf);
    // Depth storage has to match the colour buffer's sample count, as GL calls a framebuffer with
    // mixed counts incomplete.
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

// Uses a renderbuffer the caller owns: the id is not stored, so the destructor never deletes it.
// Its storage is allocated anew at ASize, which discards what it held, and FSize stays as it was.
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

// The object is pushed so that a nested Bind can be undone: Unbind then goes back to the
// framebuffer that was in use before. A context of another class gets no push, and Unbind then
// falls back to framebuffer 0.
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

// Existing renderbuffers keep their ids and attachments and only get new storage, so their
// contents are lost; a missing one is created at the new size. The size is recorded even without a
// context.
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
        // This binds and unbinds the same framebuffer a second time inside the outer bind. The
        // context's stack is what brings it back for the status check at the end.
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

// Expects the framebuffer to be bound already. An incomplete one without textures is passed over
// silently.
void TFrameBufferObject::Prepare(TRenderTargets ATargets)
{
  if (!CheckStatus())
    return;
  GLenum buffers[RenderTargetCount];
  GLsizei count = 0;
  for (int32_t i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    // The chosen colours are packed without gaps, and entry n receives fragment output n. With
    // Color_0 and Color_2 chosen, output 1 goes to Color_2.
    if (ATargets.Contains(target) && IsColorTarget(target))
      buffers[count++] = RenderTargetToValue(target);
  }
  // With no colour target chosen, the draw buffers stay as they were.
  if (count > 0)
    glDrawBuffers(count, buffers);
  CheckContextError(FContext, "TFrameBufferObject.Prepare()");
}

// Clears the framebuffer bound at the moment, target by target, and checks for errors after each
// one so that the message can tell which step failed. The clears obey GL's write masks and scissor
// box.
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
      // Forcing makes Color_k the only draw buffer and clears index 0. That selection remains
      // afterwards, so drawing to several targets needs Prepare again.
      if (AForceDraw) {
        const GLenum buffer = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
        glDrawBuffers(1, &buffer);
        glClearBufferfv(GL_COLOR, 0, color);
      } else {
        // Here k is a position in the draw buffer list, not an attachment number. It reaches
        // Color_k only when that target stands at position k, as it does when Prepare was given
        // every colour up to k.
        glClearBufferfv(GL_COLOR, k, color);
      }
      CheckContextError(FContext, "TFrameBufferObject.Clear() - activating render target");
    }
  }
}

// --------------------------------------------------------------------------------- TBufferObject

TBufferObject::TBufferObject(uint32_t AUsage, uint32_t ATarget) : FUsage(AUsage), FTarget(ATarget)
{
  if (GLContextIsCurrent()) {
    glGenBuffers(1, &FHandle);
    if (FHandle != 0)
      ++TCustomContextOpenGL::MutableCounters().BuffersAlive;
  }
}

// The alive counter drops only when a handle is really deleted. If the context has already gone,
// neither the GL call nor the count happens.
TBufferObject::~TBufferObject()
{
  if (FHandle == 0 || !GLContextIsCurrent())
    return;
  if (FBinded)
    glBindBuffer(FTarget, 0);
  glInvalidateBufferData(FHandle);
  glDeleteBuffers(1, &FHandle);
  --TCustomContextOpenGL::MutableCounters().BuffersAlive;
}

// Returns the byte size of the last Push, 0 after Clear. Binds do not nest: the flag makes a
// second Bind raise instead of letting the first Unbind end both.
int64_t TBufferObject::Bind()
{
  if (FBinded)
    throw Exception("failed to bind - buffer object already bound");
  glBindBuffer(FTarget, FHandle);
  FBinded = true;
  return FSize;
}

void TBufferObject::Unbind()
{
  if (!FBinded)
    throw Exception("failed to unbind - buffer object not bound");
  glBindBuffer(FTarget, 0);
  FBinded = false;
}

// Needs Bind first, since glBufferData writes to whatever buffer FTarget has bound. It replaces
// the whole store, so a smaller push also shrinks the buffer.
void TBufferObject::Push(const void* AData, int64_t ASize)
{
  glBufferData(FTarget, static_cast<GLsizeiptr>(ASize), AData, FUsage);
  FSize = ASize;
  TGLCounters& counters = TCustomContextOpenGL::MutableCounters();
  // Uniform uploads have a counter of their own and add nothing to the byte total.
  if (FTarget == GL_UNIFORM_BUFFER) {
    ++counters.UniformUploads;
    return;
  }
  ++counters.BufferUploads;
  // Clamped because a negative size would become a huge number once unsigned.
  counters.BufferUploadBytes += uint64_t(std::max<int64_t>(ASize, 0));
}

// The buffer must be bound, and stay so until SynchronizedUnmap, as both calls go by target. The
// result is null when GL cannot map the store.
void* TBufferObject::SynchronizedMap(uint32_t AAccess)
{
  return glMapBuffer(FTarget, AAccess);
}

void TBufferObject::SynchronizedUnmap()
{
  glUnmapBuffer(FTarget);
}

// Works by handle, so no bind is needed. The store keeps its allocation and is only zeroed, while
// FSize falls to 0, which is what the next Bind returns.
void TBufferObject::Clear()
{
  FSize = 0;
  Unlink();
  if (FHandle != 0 && GLContextIsCurrent()) {
    // Zeros over the whole store, one byte at a time (R8UI covers any size).
    const GLubyte zero = 0;
    glClearNamedBufferData(FHandle, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
  }
}

namespace {

[[noreturn]] void RaiseBufferError(const char* AOperation, GLenum AError)
{
  // The inner Format builds the detail first, giving for example
  // "TBufferObject.LinkWithBindingPoint failed: TBufferObject (Error = 1282)".
  throw Exception(Format("TBufferObject.%s failed: %s", AOperation, Format("%s (Error = %d)", "TBufferObject", AError)));
}

} // namespace

// The point is remembered for LinkWithShaderProgram, which connects the program's block to it, so
// this call comes first. glBindBufferBase also binds the buffer to the general uniform target,
// without setting FBinded.
void TBufferObject::LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck)
{
  FBindingPoint = ABindingPoint;
  glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
  if (AErrorCheck)
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
      RaiseBufferError("LinkWithBindingPoint", error);
}

// Looks up the block index once and reuses it while FLinked holds. GL gives the index per program,
// so a linked buffer must be used with the program it was looked up in.
void TBufferObject::LinkWithShaderProgram(const TShaderProgram* AProgram, std::string_view ABlockName,
                                          const void* AData, uint32_t ASize, bool AErrorCheck)
{
  const GLuint program = AProgram != nullptr ? AProgram->Prog() : 0;
  if (!FLinked) {
    // A string_view need not end in a zero byte, and GL expects a C string.
    const std::string name(ABlockName);
    FBlockIndex = glGetUniformBlockIndex(program, name.c_str());
    if (FBlockIndex == GL_INVALID_INDEX)
      throw Exception("TBufferObject.LinkWithShaderProgram failed: invalid uniform index block index");
    if (AErrorCheck)
      if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        RaiseBufferError("LinkWithShaderProgram", error);
    FLinked = true;
  }
  glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
  if (AErrorCheck)
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
      RaiseBufferError("LinkWithShaderProgram", error);
  // Data is uploaded only while the buffer is bound through Bind; otherwise AData and ASize are
  // ignored. This upload bypasses Push, so neither FSize nor the counters change.
  if (FBinded) {
    glBufferData(GL_UNIFORM_BUFFER, ASize, AData, GL_DYNAMIC_DRAW);
    if (AErrorCheck)
      if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        RaiseBufferError("LinkWithShaderProgram", error);
  }
}

// ----------------------------------------------------------------------------- TMeshBufferObject

namespace {

size_t ComponentIndex(TMeshBufferComponent AIndex)
{
  // The cast to an unsigned type turns a negative value into a large one, so a single comparison
  // guards both ends of the component arrays.
  const auto index = static_cast<size_t>(AIndex);
  if (index >= MeshBufferComponentCount)
    throw EArgumentOutOfRangeException("Argument out of range");
  return index;
}

} // namespace

// The static buffer is a plain pointer that this object never deletes; it must outlive its use
// here or be replaced through SetStaticBuffer.
TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer)
{
}

TMeshBufferObject::~TMeshBufferObject()
{
  ClearAll();
  FStaticBuffer = nullptr;
}

// Creates the buffer on first use and so never returns null. Use ComponentAvailable to ask without
// creating. The first call should come with a context current, or the new buffer keeps handle 0.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex)
{
  std::shared_ptr<TBufferObject>& slot = FComponents[ComponentIndex(AIndex)];
  if (!slot)
    slot = std::make_shared<TBufferObject>(
        GL_STATIC_DRAW, AIndex == TMeshBufferComponent::Indices ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER);
  return slot.get();
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const
{
  return FComponents[ComponentIndex(AIndex)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex) const
{
  return FCompressed[ComponentIndex(AIndex)] != nullptr;
}

// The slot keeps ownership; the pointer holds only until the stream is replaced or cleared. The
// reader shares its position, which is why both decompressing methods rewind it first.
TStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex) const
{
  return FCompressed[ComponentIndex(AIndex)].get();
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<TStream> AValue)
{
  std::lock_guard guard(FLock);
  const size_t index = ComponentIndex(AIndex);
  FCompressed[index] = std::move(AValue);
  // The GPU copy of the data replaced is stale.
  FInflated[index].reset();
}

// Returns a stream rewound to its start, empty when the component has no compressed data, and
// never null.
std::unique_ptr<TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex)
{
  std::lock_guard guard(FLock);
  auto result = std::make_unique<TMemoryStream>();
  if (TStream* compressed = GetCompressed(AIndex)) {
    compressed->SetPosition(0);
    ZDecompressStream(*compressed, *result, ZWindowZLib);
    result->SetPosition(0);
  }
  return result;
}

// Returns the number of valid bytes at the front of AScratch; the vector itself is usually larger.
// A caller can pass the same vector again to save allocations.
int64_t TMeshBufferObject::DecompressInto(TMeshBufferComponent AIndex, std::vector<uint8_t>& AScratch)
{
  std::lock_guard guard(FLock);
  TStream* compressed = GetCompressed(AIndex);
  if (compressed == nullptr)
    return 0;
  compressed->SetPosition(0);
  TZDecompressionStream inflater(*compressed, ZWindowZLib);
  // Inflated straight into the scratch block, which only ever grows.
  if (AScratch.size() < 64 * 1024)
    AScratch.resize(64 * 1024);
  int64_t used = 0;
  for (;;) {
    // A full block doubles before the next read, because a read with no room left would return 0
    // and look like the end. For 100000 bytes, 65536 fill the first block, it grows to 131072,
    // 34464 more arrive, and the next read ends the loop.
    if (used == int64_t(AScratch.size()))
      AScratch.resize(AScratch.size() * 2);
    const int64_t n = inflater.Read(AScratch.data() + used, int64_t(AScratch.size()) - used);
    if (n <= 0)
      break;
    used += n;
  }
  return used;
}

// Inflates and uploads on the first request, then hands out the same buffer until SetCompressed
// replaces the stream. Null means the component has no compressed data. DecompressInto takes FLock
// again on this thread, so the lock has to be recursive.
TBufferObject* TMeshBufferObject::InflatedComponent(TMeshBufferComponent AIndex)
{
  std::lock_guard guard(FLock);
  const size_t index = ComponentIndex(AIndex);
  if (FCompressed[index] == nullptr)
    return nullptr;
  if (FInflated[index] == nullptr) {
    std::vector<uint8_t> inflated;
    const int64_t size = DecompressInto(AIndex, inflated);
    auto buffer = std::make_shared<TBufferObject>(GL_STATIC_DRAW, GL_ARRAY_BUFFER);
    buffer->Bind();
    try {
      buffer->Push(inflated.data(), size);
    } catch (...) {
      buffer->Unbind();
      throw;
    }
    buffer->Unbind();
    // Stored only after the upload went through, so a failure leaves the slot empty and the next
    // request starts over.
    FInflated[index] = std::move(buffer);
  }
  return FInflated[index].get();
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, int64_t ASize)
{
  std::lock_guard guard(FLock);
  TBufferObject* buffer = GetComponent(AIndex);
  buffer->Bind();
  try {
    buffer->Push(AData, ASize);
  } catch (...) {
    // A buffer left bound would make every later Bind on it raise, so it is unbound before the
    // exception goes on.
    buffer->Unbind();
    throw;
  }
  buffer->Unbind();
}

// Uploads either the whole vertex buffer as it lies in memory, for All, or one vertex component
// taken out of it. A null buffer is ignored, and indices raise because a vertex buffer holds none.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer)
{
  std::lock_guard guard(FLock);
  if (ABuffer == nullptr)
    return;
  GetComponent(AIndex);
  if (AIndex == TMeshBufferComponent::Indices)
    throw Exception("failed to push index data to mesh buffer object");
  if (AIndex == TMeshBufferComponent::All) {
    PushData(AIndex, ABuffer->Buffer(), ABuffer->Size());
    return;
  }
  // The scratch stream is kept between calls, so pushing several components shares one stream
  // object; FLock keeps two threads from filling it at once.
  if (!FTempMemStream)
    FTempMemStream = std::make_unique<TMemoryStream>();
  // The component's number is used directly as a vertex format, so the two enumerations must agree
  // on the values that reach this line.
  TAnimationFrameCompression::SetSourceStream(static_cast<TVertexFormat>(AIndex), *ABuffer, *FTempMemStream);
  PushData(AIndex, FTempMemStream->Memory(), FTempMemStream->Size());
}

// AMissing lets each caller raise its own message. The component is created in the static buffer
// if it was not there, so a bind can succeed on a buffer that is still empty and return 0.
TBufferObject& TMeshBufferObject::StaticComponent(TMeshBufferComponent AIndex, const char* AMissing)
{
  if (FStaticBuffer == nullptr)
    throw Exception(AMissing);
  return *FStaticBuffer->GetComponent(AIndex);
}

// Must be paired with UnbindStaticVertices: the bound flag sits in the static buffer's component,
// so a second bind raises even when it comes from another mesh object sharing that buffer.
int64_t TMeshBufferObject::BindStaticVertices()
{
  std::lock_guard guard(FLock);
  return StaticComponent(TMeshBufferComponent::All, "failed to bind vertices - static buffer not assigned").Bind();
}

void TMeshBufferObject::UnbindStaticVertices()
{
  std::lock_guard guard(FLock);
  StaticComponent(TMeshBufferComponent::All, "failed to unbind vertices - static buffer not assigned").Unbind();
}

int64_t TMeshBufferObject::BindStaticIndices()
{
  std::lock_guard guard(FLock);
  return StaticComponent(TMeshBufferComponent::Indices, "failed to bind indices - static buffer not assigned").Bind();
}

void TMeshBufferObject::UnbindStaticIndices()
{
  std::lock_guard guard(FLock);
  StaticComponent(TMeshBufferComponent::Indices, "failed to unbind indices - static buffer not assigned").Unbind();
}

// Releases this object's references only; a GL buffer shared through AssignBufferObject is deleted
// when its last holder lets go. FStaticBuffer stays set.
void TMeshBufferObject::ClearAll()
{
  std::lock_guard guard(FLock);
  for (auto& component : FComponents)
    component.reset();
  for (auto& compressed : FCompressed)
    compressed.reset();
  for (auto& inflated : FInflated)
    inflated.reset();
}

// Shares the buffers instead of copying data, so a later PushData into a component both objects
// hold shows in both. SetCompressed, in contrast, replaces the stream in one object only.
// Assigning an object to itself changes nothing.
void TMeshBufferObject::AssignBufferObject(TMeshBufferObject& ABuffer)
{
  if (&ABuffer == this)
    return;
  FKind = ABuffer.FKind;
  FLineWidth = ABuffer.FLineWidth;
  FComponents = ABuffer.FComponents;
  FCompressed = ABuffer.FCompressed;
  FInflated = ABuffer.FInflated;
  // A source drawing its own buffers: this object draws its shared references of the same
  // buffers, so it never points at the source object, which may go first.
  FStaticBuffer = ABuffer.FStaticBuffer == &ABuffer ? this : ABuffer.FStaticBuffer;
}

// Unlike ClearAll this also lets go of the static buffer, so static binds raise until a new one is
// set.
void TMeshBufferObject::ClearAssignedBufferObject()
{
  for (auto& component : FComponents)
    component.reset();
  for (auto& compressed : FCompressed)
    compressed.reset();
  for (auto& inflated : FInflated)
    inflated.reset();
  FStaticBuffer = nullptr;
}

void TMeshBufferObject::SetStaticBuffer(IMeshBufferObject* ABuffer)
{
  // Null, or an implementation of another class, leaves no static buffer, and the next static bind
  // raises its message.
  FStaticBuffer = dynamic_cast<TMeshBufferObject*>(ABuffer);
}

void TMeshBufferObject::AssignBufferObject(IMeshBufferObject& ASource)
{
  // A source of another class is passed over without an error, and this object keeps what it had.
  if (auto* source = dynamic_cast<TMeshBufferObject*>(&ASource))
    AssignBufferObject(*source);
}
