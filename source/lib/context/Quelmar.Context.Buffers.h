#pragma once
// GPU buffer objects of the OpenGL context: framebuffer objects with their renderbuffers and the
// table of textures attached to them. Every operation works on the GL context current on the
// calling thread; binding goes through the context's framebuffer stack so that nested binds
// restore the framebuffer bound before.
#include <array>
#include <cstdint>

#include "platform/Context3D.h"
#include "platform/Types3D.h"

// Attachment points, in the order of their bits in TRenderTargets.
enum class TRenderTarget {
  Color_0, Depth, Stencil,
  Color_1, Color_2, Color_3, Color_4, Color_5, Color_6, Color_7, Color_8,
  Color_9, Color_10, Color_11, Color_12, Color_13, Color_14, Color_15
};
constexpr int32_t RenderTargetCount = 18;
using TRenderTargets = TEnumSet<TRenderTarget>;

// Which texture sits on which attachment point. The map never owns a texture.
class TFBOTextureMap {
public:
  virtual ~TFBOTextureMap() = default;

  virtual void AddTexture(TTexture* ATexture, TRenderTarget ATarget);
  // Detaches the slot's texture from the bound framebuffer (colour targets only) and empties it.
  virtual void RemoveTexture(TRenderTarget ATarget);
  // Removes the first target, in attachment order, that holds ATexture.
  virtual void RemoveTexture(TTexture* ATexture);
  virtual bool TextureExists(TRenderTarget ATarget, const TTexture* ATexture) const;
  virtual TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
  virtual void Clear() { RemoveAll(); }
  virtual int32_t Count() const;
  virtual void RemoveAll();

private:
  std::array<TTexture*, RenderTargetCount> FTargets{};
};

class TFrameBufferObject {
public:
  // Makes the GL framebuffer name; no renderbuffer yet, size (0, 0).
  TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample);
  // Deletes the renderbuffers it made and the framebuffer; attached textures stay as they are.
  virtual ~TFrameBufferObject();
  TFrameBufferObject(const TFrameBufferObject&) = delete;
  TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

  // The GL attachment of a target.
  static uint32_t RenderTargetToValue(TRenderTarget ATarget);

  uint32_t Handle() const { return FHandle; }
  TContext3D* Context() const { return FContext; }
  bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
  uint32_t DepthBuf() const { return FDepthBuf; }
  uint32_t RenderBuf() const { return FRenderBuf; }
  TPoint Size() const { return FSize; }
  const TFBOTextureMap& Textures() const { return FTextures; }

  virtual bool IsValid() const { return FHandle != 0; }
  // Whether the bound framebuffer is complete; raises for the statuses that mean a broken setup.
  virtual bool CheckStatus();
  virtual void CreateHandle();
  virtual void DestroyHandle();
  virtual void Reset();
  virtual void AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget);
  virtual void DetachTexture(TTexture* ATexture);
  virtual TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
  virtual void CreateRenderBuffer(int32_t AWidth, int32_t AHeight);
  virtual void DestroyRenderBuffer();
  virtual void CreateDepthBuffer(int32_t AWidth, int32_t AHeight);
  virtual void DestroyDepthBuffer();
  // Shares another framebuffer's depth-stencil renderbuffer; it stays that framebuffer's.
  virtual void AttachDepthBuffer(uint32_t ABufId, TPoint ASize);
  virtual void DetachDepthBuffer() {}
  // Binds the framebuffer and pushes it on the context's framebuffer stack.
  virtual void Bind(TContext3D* AContext);
  // Pops the context's framebuffer stack and binds what is on top then (0 for none).
  virtual void Unbind(TContext3D* AContext);
  virtual void Resize(int32_t AWidth, int32_t AHeight);
  // Makes the colour targets of ATargets the draw buffers.
  virtual void Prepare(TRenderTargets ATargets);
  virtual void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, uint32_t AStencil,
                     bool AForceDraw);
  void Clear(TRenderTarget ATarget, const TAlphaColorF& AColor, float ADepth, uint32_t AStencil, bool AForceDraw)
  {
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
  }

  // Raises "failed to attach texture to FBO - not enough attachments available" when the driver
  // has fewer colour attachments than ATarget needs.
  void CheckMaxAttachments(TRenderTarget ATarget);

private:
  uint32_t FHandle = 0;
  TContext3D* FContext = nullptr;
  TPoint FSize;
  uint32_t FDepthBuf = 0;
  bool FOwnsDepthBuf = false;
  uint32_t FRenderBuf = 0;
  bool FOwnsRenderBuf = false;
  bool FIsMultisampleBuffer = false;
  int32_t FMSValue = 0;
  TFBOTextureMap FTextures;
};
