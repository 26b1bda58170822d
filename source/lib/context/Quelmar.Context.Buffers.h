#pragma once
// GPU buffer objects of the OpenGL context: framebuffer objects with their renderbuffers and the
// table of textures attached to them; buffer objects (vertex, index and uniform data) and the mesh
// buffer object that holds the static GPU copy of one mesh. Every operation works on the GL
// context current on the calling thread; framebuffer binding goes through the context's stack so
// that nested binds restore the framebuffer bound before.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "platform/Context3D.h"
#include "platform/MeshData.h"
#include "platform/Streams.h"
#include "platform/Types3D.h"

class TShaderProgram;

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

// ------------------------------------------------------------------------------- buffer objects

// One GL buffer object: its name, the target and usage it was made for, the bytes last uploaded,
// and for a uniform block the binding point and block index a program reads it by. Bind and
// Unbind alternate strictly.
class TBufferObject {
public:
  // glGenBuffers; nothing without a current context (the name stays 0).
  TBufferObject(uint32_t AUsage, uint32_t ATarget);
  // Deletes the buffer (its data store invalidated first).
  ~TBufferObject();
  TBufferObject(const TBufferObject&) = delete;
  TBufferObject& operator=(const TBufferObject&) = delete;

  uint32_t Handle() const { return FHandle; }
  // The bytes of the last upload; 0 before it.
  int64_t Size() const { return FSize; }
  uint32_t Target() const { return FTarget; }
  bool Bound() const { return FBinded; }

  // Binds the buffer to its target and returns Size. Raises "failed to bind - buffer object
  // already bound" when it is bound.
  int64_t Bind();
  // Binds 0 to the target. Raises "failed to unbind - buffer object not bound" when it is not bound.
  void Unbind();
  // glBufferData of the bound buffer with the buffer's usage.
  void Push(const void* AData, int64_t ASize);
  void* SynchronizedMap(uint32_t AAccess);
  void SynchronizedUnmap();
  // Size 0, unlinked, data store cleared to zeros.
  void Clear();

  // Uniform blocks: binds the buffer to a binding point, and a program's block to that point.
  void LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck);
  void LinkWithShaderProgram(const TShaderProgram* AProgram, std::string_view ABlockName, const void* AData,
                             uint32_t ASize, bool AErrorCheck);
  // The next link looks the block index up again.
  void Unlink() { FLinked = false; }
  bool Linked() const { return FLinked; }
  uint32_t BindingPoint() const { return FBindingPoint; }
  uint32_t BlockIndex() const { return FBlockIndex; }

private:
  uint32_t FHandle = 0;
  int64_t FSize = 0;
  uint32_t FUsage;
  uint32_t FTarget;
  bool FBinded = false;
  uint32_t FBindingPoint = 0;
  uint32_t FBlockIndex = 0;
  bool FLinked = false;
};

// --------------------------------------------------------------------------- mesh buffer object

constexpr int32_t MeshBufferComponentCount = 18;

// The static GPU copy of one mesh: a buffer per vertex attribute (each attribute packed, one per
// vertex), the whole interleaved vertex block (All) and the indices, optional zlib-compressed
// copies of components (animation frames), the primitive kind and line width, and the mesh
// buffer object whose All and Indices buffers are drawn (normally this one).
//
// Sharing. Buffers and compressed copies are held by shared ownership: an object that shares
// another's (AssignBufferObject) keeps them alive for as long as it holds them, so freeing either
// object first is safe, and freeing the sharer leaves the other's buffers intact.
//
// A compressed component is inflated once, into a GL buffer of its own, the first time it is drawn
// (InflatedComponent); every later draw binds that buffer. Storing new compressed data drops it.
class TMeshBufferObject : public IMeshBufferObject {
public:
  explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
  ~TMeshBufferObject() override;

  TPrimitivesKind Kind() const { return FKind; }
  void SetKind(TPrimitivesKind AKind) { FKind = AKind; }
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float AWidth) { FLineWidth = AWidth; }
  TMeshBufferObject* GetStaticBuffer() const { return FStaticBuffer; }
  void SetStaticBuffer(TMeshBufferObject* ABuffer) { FStaticBuffer = ABuffer; }

  // The component's buffer, made on first use (element-array for Indices, array otherwise,
  // static draw). Never nullptr.
  TBufferObject* GetComponent(TMeshBufferComponent AIndex);
  bool ComponentAvailable(TMeshBufferComponent AIndex) const;

  bool GetIsCompressed(TMeshBufferComponent AIndex) const;
  TStream* GetCompressed(TMeshBufferComponent AIndex) const;
  // Stores the zlib data of a component (taking ownership; a stream stored before is dropped).
  void SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<TStream> AValue) override;
  // A new stream holding the inflated component, positioned at 0; empty without compressed data.
  std::unique_ptr<TMemoryStream> Decompress(TMeshBufferComponent AIndex);
  // The inflated component in AScratch (grown, never shrunk); returns its byte count. Corrupt data
  // raise EZlibError.
  int64_t DecompressInto(TMeshBufferComponent AIndex, std::vector<uint8_t>& AScratch);
  // The GL buffer holding the inflated data of a compressed component, made and filled on the first
  // request (the compressed data are inflated then, and never again); nullptr when the component
  // is not compressed. Needs the GL context current.
  TBufferObject* InflatedComponent(TMeshBufferComponent AIndex);

  // Uploads ASize bytes into the component's buffer.
  void PushData(TMeshBufferComponent AIndex, const void* AData, int64_t ASize) override;
  // All: the whole vertex block; an attribute: that attribute of every vertex, packed (32-bit
  // colours, float colours converted); Indices raises "failed to push index data to mesh buffer
  // object". Nothing for nullptr.
  void PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer);

  // The static buffer's All or Indices buffer bound; returns its byte size. Raise "failed to bind
  // vertices - static buffer not assigned" (or the unbind and indices forms) without one.
  int64_t BindStaticVertices();
  void UnbindStaticVertices();
  int64_t BindStaticIndices();
  void UnbindStaticIndices();
  bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

  // Drops every buffer and compressed copy this object holds.
  void ClearAll();
  // Shares ABuffer's kind, line width, buffers, compressed copies and static buffer (a source
  // that draws its own buffers makes this one draw its shared copies of them).
  void AssignBufferObject(TMeshBufferObject& ABuffer);
  void ClearAssignedBufferObject() override;

  std::recursive_mutex& Monitor() const { return FLock; }

  // IMeshBufferObject
  TPrimitivesKind PrimitiveKind() const override { return FKind; }
  void SetPrimitiveKind(TPrimitivesKind AKind) override { FKind = AKind; }
  IMeshBufferObject* StaticBuffer() const override { return FStaticBuffer; }
  void SetStaticBuffer(IMeshBufferObject* ABuffer) override;
  void AssignBufferObject(IMeshBufferObject& ASource) override;

private:
  // The static buffer's component; AMissing raised without a static buffer.
  TBufferObject& StaticComponent(TMeshBufferComponent AIndex, const char* AMissing);

  TPrimitivesKind FKind = TPrimitivesKind::Triangles;
  float FLineWidth = 1.0f;
  std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents;
  std::array<std::shared_ptr<TStream>, MeshBufferComponentCount> FCompressed;
  // The GPU copies of the compressed components, inflated on first use.
  std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FInflated;
  TMeshBufferObject* FStaticBuffer = nullptr;
  std::unique_ptr<TMemoryStream> FTempMemStream;
  mutable std::recursive_mutex FLock;
};
