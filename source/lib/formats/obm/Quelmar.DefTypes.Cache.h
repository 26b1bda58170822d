#pragma once
// Baking a model's animation into stored frames (TAnimationCaching) and the frame data helpers
// (TAnimationFrameCompression).
//
// A bake plays the animation deterministically on a scene model: the key animations are reset,
// then stepped one frame time at a time (Duration / (FrameCount - 1), so the last frame falls on
// the end), the humanoids skin their meshes after every step, and each mesh's result is stored as
// one frame of its TAnimationBuffer. A position bake (VertexPosition) skins into 12-byte position
// buffers the cacher keeps per mesh and stores only those; otherwise each mesh's whole vertex
// block is stored. The shared animation timer is off during the bake, so nothing else moves the
// animation between two frames.
//
// The scene side (scene models, their animations and humanoids) lives in layers above this one:
// it reaches the bake through IAnimationBakeScene, made by the factory the animation layer installs
// at start-up (SetAnimationBakeSceneFactory).
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "platform/Components.h"
#include "platform/MeshData.h"

class TModelDef;
class TMeshDef;
class TStream;
class TMemoryStream;

// The argument of the begin and end notifications of a bake.
enum class TAnimationCachingState : uint8_t { Started = 0, Finished = 1 };

// Position-only buffers per mesh during a position bake (the skinning writes into them).
using TMeshVertexBuffers = std::unordered_map<const TMeshDef*, std::unique_ptr<TVertexBuffer>>;

// A scene model as a bake sees it.
class IAnimationBakeScene {
public:
  virtual ~IAnimationBakeScene() = default;
  // Every mesh of the scene model, depth first (the model itself, then each mesh's sub-meshes in
  // list order), with its definition and its mesh data's buffers.
  virtual void ForEachMesh(const std::function<void(TMeshDef* ADef, TVertexBuffer& AVertices, TIndexBuffer& AIndices)>& AVisit) = 0;
  // The scene animation built from ADef, or none.
  virtual TObject* FindAnimation(const TAnimationDef* ADef) = 0;
  virtual void StartAnimation(TObject* AAnimation) = 0;
  virtual void StopAnimation(TObject* AAnimation) = 0;
  // Every key animation of the animation back to its first frame.
  virtual void ResetKeys(TObject* AAnimation) = 0;
  // One deterministic step of ADeltaTime seconds of every key animation.
  virtual void Step(TObject* AAnimation, float ATime, float ADeltaTime) = 0;
  // Every humanoid of the model skins its meshes, into ABuffers' entry of a mesh when there is
  // one, else into the mesh's own vertex buffer.
  virtual void Skin(const TMeshVertexBuffers& ABuffers) = 0;
};

// Makes the bake's view of AModel (a scene model component; none: a scene model made from ADef
// for the bake and freed with the view). A component that is no scene model raises "failed to cache
// model animations - model not a valid TQuelmarModel".
using TAnimationBakeSceneFactory = std::function<std::unique_ptr<IAnimationBakeScene>(TModelDef* ADef, TComponent* AModel)>;
// Installs (an empty function removes) the factory.
void SetAnimationBakeSceneFactory(TAnimationBakeSceneFactory AFactory);

using TOnAnimationNotify = std::function<void(TAnimationDef* ADef, TObject* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy = std::function<void(TAnimationDef* ADef, TObject* AInstance, int32_t ACurrent, int32_t ATotal)>;
using TOnAnimationCachedNotify = std::function<void(TAnimationDef* ADef, TObject* AInstance, int32_t AFrame, TAnimationBuffer* ABuffer)>;

class TAnimationCaching : public TComponent {
public:
  // Without a scene model component one is made from ADef for the bake. Raises "failed to cache
  // model animations - model not a valid TQuelmarModel" for another component, and "failed to cache
  // model animations - no animation layer installed" when no scene factory is installed.
  TAnimationCaching(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel);
  ~TAnimationCaching() override;

  TAnimationCachingFlags Flags() const { return FFlags; }
  // Bakes one animation (nothing when the scene model has no animation for it).
  void Execute(TAnimationDef* AAnimDef);
  void BeginFrame(int32_t ACurrent, int32_t ATotal);
  // Stores the frame of every mesh, then OnEndFrame.
  void EndFrame(int32_t ACurrent, int32_t ATotal);

  TOnAnimationNotify OnBeginAnimation;
  TOnAnimationNotify OnEndAnimation;
  TOnAnimationFrameNotifiy OnBeginFrame;
  TOnAnimationFrameNotifiy OnEndFrame;
  TOnAnimationCachedNotify OnCached;

private:
  void Prepare();
  void Finish();

  TModelDef* FModelDef;
  TAnimationDef* FAnimDef = nullptr;
  TAnimationCachingFlags FFlags;
  std::unique_ptr<IAnimationBakeScene> FScene;
  TObject* FAnimation = nullptr;
  double FLastTime = 0;
  double FTotalTime = 0;
  double FFrameTime = 0;
  TMeshVertexBuffers FMeshBuffers;
};

// Frame data: one attribute of every vertex packed, and zlib (maximum level) in and out. Every
// stream returned is new and the caller's.
namespace TAnimationFrameCompression {
// The attribute's bytes of every vertex, packed, in a new stream positioned at 0.
std::unique_ptr<TMemoryStream> GetSourceStream(TVertexFormat AFormat, const TVertexBuffer& ABuffer);
std::unique_ptr<TMemoryStream> GetSourceStream(const void* AData, int64_t ASize);
// Empties AStream, writes the attribute of every vertex (the whole memory when the buffer holds
// that attribute alone) and positions it at 0. Colours of every set are 32-bit colours, converted
// from the set's float colour when the buffer has one; a format outside the sixteen writes nothing.
void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer& ABuffer, TMemoryStream& AStream);
void SetSourceStream(const void* AData, int64_t ASize, TMemoryStream& AStream);
// The zlib stream of the attribute or of the bytes, positioned at its end.
std::unique_ptr<TMemoryStream> Compress(TVertexFormat AFormat, const TVertexBuffer& ABuffer);
std::unique_ptr<TMemoryStream> Compress(const void* AData, int64_t ASize);
// Inflates the zlib data from AStream's position into a new stream positioned at 0 (EZlibError for
// damaged data).
std::unique_ptr<TMemoryStream> Decompress(TStream& AStream);
} // namespace TAnimationFrameCompression
