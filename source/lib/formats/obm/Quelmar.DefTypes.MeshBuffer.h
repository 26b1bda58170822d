#pragma once
// The GPU buffers of one mesh as the mesh definitions use them. The OpenGL layer implements
// IMeshBufferObject and installs a factory at start-up; until one is installed (no rendering
// context, tests of other areas) static meshes keep their CPU data only.
//
// GPU objects are made and fed on the main thread: the definitions queue that work as main-thread
// jobs (TThread::ForceQueue), never do it on the spot.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/MeshData.h"
#include "platform/Streams.h"

// One buffer per vertex attribute (the first sixteen, in TVertexFormat order), the whole interleaved
// vertex block (All), and the index buffer (Indices).
enum class TMeshBufferComponent : uint8_t {
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent,
  All,
  Indices,
};

class IMeshBufferObject {
public:
  virtual ~IMeshBufferObject() = default;

  virtual TPrimitivesKind PrimitiveKind() const = 0;
  virtual void SetPrimitiveKind(TPrimitivesKind AKind) = 0;
  // The object whose buffers are drawn (a static mesh's object names itself), or none.
  virtual IMeshBufferObject* StaticBuffer() const = 0;
  virtual void SetStaticBuffer(IMeshBufferObject* ABuffer) = 0;
  // Uploads ASize bytes from AData into the component's buffer, creating it on first use.
  virtual void PushData(TMeshBufferComponent AComponent, const void* AData, int64_t ASize) = 0;
  // Keeps the zlib data of a component (an animation frame), taking ownership; drawing inflates it.
  // An object that cannot hold compressed data says so rather than dropping the frame.
  virtual void SetCompressed(TMeshBufferComponent AComponent, std::unique_ptr<TStream> AValue)
  {
    (void)AComponent;
    (void)AValue;
    throw Exception("mesh buffer object cannot hold compressed data");
  }
  // Shares ASource's GPU buffers (by reference) so that both objects draw the same data.
  virtual void AssignBufferObject(IMeshBufferObject& ASource) = 0;
  // Drops the shared references without freeing them, so that freeing this object afterwards
  // leaves the buffers of the object they came from intact.
  virtual void ClearAssignedBufferObject() = 0;
};

using TMeshBufferObjectFactory = std::function<std::unique_ptr<IMeshBufferObject>(IMeshBufferObject* AStaticBuffer)>;

namespace detail {
inline TMeshBufferObjectFactory& MeshBufferObjectFactoryRef()
{
  static TMeshBufferObjectFactory factory;
  return factory;
}
} // namespace detail

// Installs (or, with an empty function, removes) the factory that makes buffer objects.
inline void SetMeshBufferObjectFactory(TMeshBufferObjectFactory AFactory)
{
  detail::MeshBufferObjectFactoryRef() = std::move(AFactory);
}

// A new buffer object without GPU buffers, primitive kind Triangles; none while no factory is
// installed.
inline std::unique_ptr<IMeshBufferObject> CreateMeshBufferObject(IMeshBufferObject* AStaticBuffer)
{
  const TMeshBufferObjectFactory& factory = detail::MeshBufferObjectFactoryRef();
  return factory ? factory(AStaticBuffer) : nullptr;
}
