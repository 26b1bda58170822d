#pragma once
// Animations of a model definition: an animation is a set of stages; a stage binds one target of
// the model (a joint or a mesh) to its key-frame tracks. A track (interpolator definition) animates
// one property, named by a dotted path, with keys of one value kind: points, four-component
// vectors, quaternions, whole transformation matrices or vertex-position arrays (morph keys).
//
// Keys live by value in one array per track: filling and sampling a track allocates nothing per
// key.
//
// Frame cache. An animation can be baked into stored frames (Quelmar.DefTypes.Cache drives the
// bake): one TAnimationBuffer per mesh holds one GPU buffer object per frame, with the mesh's
// vertex positions (or its whole vertex block) at that frame, optionally zlib-compressed. Its state
// goes None -> Started (buffers made) -> Caching (frames arriving) -> Cached (a buffer is full)
// -> Ready (the bake has ended; only now does playback get frames). The caching operations take the
// animation's re-entrant lock, which a bake holds throughout, so playback on another thread waits
// for a bake in progress.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "platform/Generics.h"
#include "platform/InterpolationType.h"

class TModelDef;
class TMeshDef;
class TAnimationDef;
class TAnimationStageDef;
class IMeshBufferObject;
class TVertexBuffer;
class TIndexBuffer;
class TMemoryStream;

// The platform's easing kinds (TInterpolationType, platform/InterpolationType.h): tracks carry them
// for the animation layer; nothing here interpolates by them.
using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

// The vertex positions of one morph key, shared between the keys and callers that hold the same
// array (a key refers to the array it is given; nothing copies the points).
using TPoint3DArrayRef = std::shared_ptr<const std::vector<TPoint3D>>;

// One key of a track.
template <class T>
struct TInterpolatorKeyDef {
  // The time; after NormalizeKeyTimeValues a fraction 0..1 of the track's duration.
  float Key = 0;
  TInterpolationType Interpolation = TInterpolationType::Linear;
  T Value{};
};

// What every track shares, whatever its value kind.
class TCustomInterpolatorDef : public TCustomDef {
public:
  // The stage the track belongs to (not owned). A track is not added to its stage here: the caller
  // hands it to the stage's AddInterpolator.
  explicit TCustomInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) {}

  // Appends, after the base members, "Type" (the plain class name), "Stage", "Duration", "Loop",
  // "Path" and "Keys" (each key: "Key", "Interpolation", "Value").
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // "Duration" (1 when missing), "Loop" (false when missing), "Path" (a string is required:
  // "failed to load interpolator path - property path value not found") and the keys, appended to
  // those present. A key without "Key" raises "failed to load interpolator key - key value not
  // found", one without "Interpolation" "failed to load interpolator key - key interpolation method
  // not found"; the failing key stays in the track.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TAnimationStageDef* Stage() const { return FStage; }
  virtual int32_t KeyCount() const = 0;
  // Sets Duration from the keys and rescales their times to 0..1 (see the source).
  virtual void NormalizeKeyTimeValues() = 0;

  // The duration in seconds.
  float Duration = 1.0f;
  bool Loop = true;
  // The property path of the stage's target, e.g. "Position.Point".
  std::string Path;

protected:
  // The keys' part of the file form.
  virtual void WriteKeys(TJSONValue& AArray, TJSONAllocator& AAllocator) const = 0;
  virtual void ReadKeys(const TJSONValue& AArray) = 0;

private:
  TAnimationStageDef* FStage;
};

// A track of keys of type T.
template <class T>
class TInterpolatorDef : public TCustomInterpolatorDef {
public:
  using TKey = TInterpolatorKeyDef<T>;

  explicit TInterpolatorDef(TAnimationStageDef* AStage) : TCustomInterpolatorDef(AStage) {}

  int64_t GetSize() const override;
  int32_t KeyCount() const override { return static_cast<int32_t>(FKeys.size()); }
  // The keys in the order they were added. References to keys stay valid until the next key is
  // added.
  const std::vector<TKey>& Keys() const { return FKeys; }
  std::vector<TKey>& Keys() { return FKeys; }
  void ReserveKeys(size_t ACount) { FKeys.reserve(ACount); }

  TKey& AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation)
  {
    FKeys.push_back(TKey{AKey, AInterpolation, AValue});
    return FKeys.back();
  }
  // A key of time 0, Linear and the zero value, for a reader to fill.
  TKey& AddEmptyKey()
  {
    FKeys.emplace_back();
    return FKeys.back();
  }
  // One key per time. Times without a value of their own repeat the last value given; values
  // beyond the times are ignored; missing interpolations are Linear. Times without any value raise
  // "failed to add multiple interpolator keys - array length differs".
  virtual void AddKeys(std::span<const float> AKeyTimes, std::span<const T> AKeyValues,
                       std::span<const TInterpolationType> AIntVals);
  void NormalizeKeyTimeValues() override;
  // The first pair of neighbouring keys whose times enclose ADelta (a delta on an inner key picks
  // the pair that ends there); false with fewer than two keys or outside the first and last key.
  bool FindKeys(float ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const;
  // The track's value at ADelta; AKey becomes ADelta and AInterpolation Linear. False (outputs
  // untouched) when no pair of keys encloses ADelta.
  virtual bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, T& AValue) const;

protected:
  // The blend of two key values at the fraction AF (0 at A, 1 at B).
  virtual T Blend(const T& A, const T& B, float AF) const = 0;
  // The value as the file's text and back.
  virtual std::string ValueToText(const T& AValue) const = 0;
  virtual T ValueFromText(std::string_view AText) const = 0;

  void WriteKeys(TJSONValue& AArray, TJSONAllocator& AAllocator) const override;
  void ReadKeys(const TJSONValue& AArray) override;

  std::vector<TKey> FKeys;
};

// Points: linear.
class TPoint3DInterpolatorDef : public TInterpolatorDef<TPoint3D> {
public:
  using TInterpolatorDef::TInterpolatorDef;
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TPoint3DInterpolatorDef"; }

protected:
  TPoint3D Blend(const TPoint3D& A, const TPoint3D& B, float AF) const override;
  std::string ValueToText(const TPoint3D& AValue) const override;
  TPoint3D ValueFromText(std::string_view AText) const override;
};

// Four-component vectors: blended as quaternions by the shared slerp routine of the math unit,
// which vector keys share with the other users of that routine.
class TVector3DInterpolatorDef : public TInterpolatorDef<TVector3D> {
public:
  using TInterpolatorDef::TInterpolatorDef;
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TVector3DInterpolatorDef"; }

protected:
  TVector3D Blend(const TVector3D& A, const TVector3D& B, float AF) const override;
  std::string ValueToText(const TVector3D& AValue) const override;
  TVector3D ValueFromText(std::string_view AText) const override;
};

// Rotations: a spherical blend of the normalised keys along the shorter arc, so a key and its
// negation (the same rotation) blend to that rotation, never to a zero quaternion.
class TQuaternion3DInterpolatorDef : public TInterpolatorDef<TQuaternion3D> {
public:
  using TInterpolatorDef::TInterpolatorDef;
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TQuaternion3DInterpolatorDef"; }

protected:
  TQuaternion3D Blend(const TQuaternion3D& A, const TQuaternion3D& B, float AF) const override;
  std::string ValueToText(const TQuaternion3D& AValue) const override;
  TQuaternion3D ValueFromText(std::string_view AText) const override;
};

// Whole transformations: translation and scale blended linearly, the rotation (taken from each key
// with its scale divided out) spherically as above, recomposed as Scaling(S) x R x Translation(T).
class TTransformationInterpolatorDef : public TInterpolatorDef<TMatrix3D> {
public:
  using TInterpolatorDef::TInterpolatorDef;
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TTransformationInterpolatorDef"; }

protected:
  TMatrix3D Blend(const TMatrix3D& A, const TMatrix3D& B, float AF) const override;
  std::string ValueToText(const TMatrix3D& AValue) const override;
  TMatrix3D ValueFromText(std::string_view AText) const override;
};

// Vertex positions of morph targets; they are carried, not blended.
class TMeshInterpolatorDef : public TInterpolatorDef<TPoint3DArrayRef> {
public:
  using TInterpolatorDef::TInterpolatorDef;
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMeshInterpolatorDef"; }
  // Always raises "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet".
  bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                              TPoint3DArrayRef& AValue) const override;

protected:
  TPoint3DArrayRef Blend(const TPoint3DArrayRef& A, const TPoint3DArrayRef& B, float AF) const override;
  std::string ValueToText(const TPoint3DArrayRef& AValue) const override;
  TPoint3DArrayRef ValueFromText(std::string_view AText) const override;
};

// ---- stages and animations ------------------------------------------------------------------------

using TUnifyInterpolatorOptions = TSet<TUnifyInterpolatorOption>;
// Called once per merged key with the stage, the key time, the key matrix and its interpolation;
// what it leaves in them is stored (the matrix after it has been multiplied by the stage's base
// matrix).
using TUnifyInterpolatorTransformationProc =
    std::function<void(TAnimationStageDef& AStage, float& AKey, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

// One target of an animation and its tracks.
class TAnimationStageDef : public TCustomDef {
public:
  using TTrackList = std::vector<std::unique_ptr<TCustomDef>>;

  // Not added to the animation here: hand it to TAnimationDef::AddStage.
  explicit TAnimationStageDef(TAnimationDef* AAnimation = nullptr) : FAnimation(AAnimation) {}

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TAnimationStageDef"; }
  int64_t GetSize() const override;
  // Appends "Animation" (its Id), "Reference" (the target's Id, or null) and "Interpolators".
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // The target by "Reference": a joint of the model, else a mesh (the direct sub-meshes first, then
  // the whole tree), else the mesh lookup's error; null means no target. Then the tracks, whose
  // "Type" names one of the five kinds with or without the module. Every failure is raised again as
  // "failed to load animation stage <Id> - <message>"; tracks read before it stay.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TAnimationDef* Animation() const { return FAnimation; }
  TCustomDef* Reference() const { return FReference; }
  virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
  const TTrackList& Interpolators() const { return FInterpolators; }
  // Appends the track (no check for duplicates) and returns it.
  TCustomDef* AddInterpolator(std::unique_ptr<TCustomDef> AInter);
  // Takes the track out and frees it.
  void RemoveInterpolator(const TCustomDef* AInter);
  virtual TCustomDef* FindInterpolatorById(std::string_view AName) const;
  // The longest Duration among the tracks; 0 without any (and never below 0).
  float GetDurationInSeconds() const;

  // False: UnifyInterpolators multiplies the merged keys by the target's transformation.
  bool KeyUnifyAbsolute = false;

private:
  TAnimationDef* FAnimation;
  TCustomDef* FReference = nullptr;
  TTrackList FInterpolators;
};

// The state of an animation's frame cache.
enum class TAnimationBufferingState : uint8_t { None = 0, Started = 1, Caching = 2, Cached = 3, Ready = 4 };

// The stored frames of one mesh for one animation: frame i is Frames()[i]. Frame objects are made
// once per frame count and reused (none while no GPU buffer factory is installed: the frames are
// then counted but hold nothing).
class TAnimationBuffer {
public:
  // Marks the mesh static (its GPU buffers carry what a frame does not: indices, and every
  // attribute but the position in a position bake).
  TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnimation);
  ~TAnimationBuffer();
  TAnimationBuffer(const TAnimationBuffer&) = delete;
  TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

  TMeshDef* Mesh() const { return FMesh; }
  TAnimationDef* Animation() const { return FAnimation; }
  const std::vector<std::unique_ptr<IMeshBufferObject>>& Frames() const { return FFrames; }
  int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
  int32_t BufferedFrames() const { return FBufferedFrames; }
  // Nothing when the list holds AFrameCount frames already; otherwise the stored frames are
  // dropped, IsBuffered cleared and AFrameCount new empty frames made.
  void SetFrameCount(int32_t AFrameCount);

  // Set when caching of this mesh has ended.
  bool IsBuffered = false;

private:
  friend class TAnimationDef;
  TMeshDef* FMesh;
  TAnimationDef* FAnimation;
  std::vector<std::unique_ptr<IMeshBufferObject>> FFrames;
  int32_t FBufferedFrames = 0;
  std::mutex FLock;
};

class TAnimationDef : public TCustomDef {
public:
  using TAnimationBuffers = std::unordered_map<const TMeshDef*, std::unique_ptr<TAnimationBuffer>>;

  // Not added to the model here: hand it to TModelDef::AddAnimation.
  explicit TAnimationDef(TModelDef* AModel = nullptr);
  ~TAnimationDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TAnimationDef"; }
  int64_t GetSize() const override;
  // Appends "Stages". Frame rate, duration, frame count and cache state are not stored.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the stages; a stage that fails is not added, those added before stay.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TModelDef* Model() const { return FModel; }
  const TDefList<TAnimationStageDef>& Stages() const { return FStages; }
  // Appends the stage; none is ignored. A stage whose Id is taken (also the stage itself, when it
  // is listed already) raises "TAnimationDef: Stage with id %s already exists".
  TAnimationStageDef* AddStage(std::unique_ptr<TAnimationStageDef> AStage);
  TAnimationStageDef* FindStageById(std::string_view AId) const { return FStages.FindById(AId); }

  // The longest stage; 0 without stages.
  double GetDurationInSeconds() const;
  // Rounded up to whole milliseconds.
  int64_t GetDurationInMilliseconds() const;
  // The duration times the frame rate, rounded up (kept within the 32-bit range; NaN gives 0).
  int32_t ComputeFrameCount(double ADurationInSeconds) const { return FrameCountAt(ADurationInSeconds, FFrameRate); }
  static int32_t FrameCountAt(double ADurationInSeconds, int32_t AFrameRate);
  int32_t ComputeFrameCount(int64_t ADurationInMS) const { return ComputeFrameCount(double(ADurationInMS) / 1000.0); }
  int32_t ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }
  // The time between two stored frames, so that the last frame falls on the end of the animation;
  // 0 for an animation of at most one frame, which has no step.
  double ComputeFrameTime() const { return FFrameCount > 1 ? FDuration / (FFrameCount - 1) : 0.0; }

  int32_t FrameRate() const { return FFrameRate; }
  // A new rate prepares the animation data again.
  void SetFrameRate(int32_t AValue);
  // Duration and FrameCount from the stages; existing frame buffers are sized to the new count.
  void PrepareAnimationData();
  int32_t FrameCount() const { return FFrameCount; }
  double Duration() const { return FDuration; }

  // Merges each stage's position, rotation and scale tracks into one matrix track (see the
  // source). A stage that fails is logged and left as far as it got; the others go on.
  virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback);

  // ---- frame cache ----
  // The flags of the last bake and the cache's state.
  TAnimationCachingFlags CachingFlags;
  TAnimationBufferingState BufferingState = TAnimationBufferingState::None;
  bool IsCached() const { return BufferingState != TAnimationBufferingState::None; }
  bool IsCacheable() const { return !CachingFlags.IsEmpty(); }
  // The frame buffers by mesh; none before the first InitializeCaching.
  const TAnimationBuffers* Buffers() const { return FBuffers.get(); }
  std::recursive_mutex& CacheLock() const { return FCacheLock; }

  // Bakes the animation with ACache, which must be a TAnimationCaching (EInvalidCast otherwise):
  // CachingFlags become its flags, and the lock is held for the whole bake.
  void Cache(TObject* ACache);
  // A buffer for AMesh (unless it is the model itself) and for every mesh below it, depth first,
  // each sized to FrameCount; then the state is Started. A mesh that has a buffer already raises
  // EListError "Duplicates not allowed". Nothing for none.
  void InitializeCaching(TMeshDef* AMesh);
  // The state becomes Ready.
  void FinalizeCaching();
  // The buffer of AMesh while frames may be stored: none once Ready or for a mesh without one.
  TAnimationBuffer* StartCaching(const TMeshDef* AMesh);
  // Stores the next frame of ABuffer from AVertices: the positions (VertexPosition) or the whole
  // vertex block, zlib-compressed at the maximum level with Compressed. A frame beyond FrameCount
  // stores nothing and sets Cached; the last one sets Cached too. Nothing when any argument is
  // missing (AIndices only has to be there; indices are never stored).
  void CacheFrame(TAnimationBuffer* ABuffer, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices,
                  TAnimationCachingFlags AFlags);
  // Marks the buffer buffered (nothing for none).
  void StopCaching(TAnimationBuffer* ABuffer);
  // Once Ready: frame AFrame of AMesh's buffer, drawing with the mesh's current GPU buffers;
  // an index outside the frames gives frame 0 (playback wraps). None before Ready, for a mesh
  // without a buffer or a buffer without frames. A failure is logged as "GetNextCacheFrame failed
  // - <message>" and raised again.
  IMeshBufferObject* GetNextCacheFrame(const TMeshDef* AMesh, int32_t AFrame);

private:
  void UnifyStage(TAnimationStageDef& AStage, TUnifyInterpolatorOption AOrder,
                  const TUnifyInterpolatorTransformationProc& ACallback);

  TModelDef* FModel;
  TDefList<TAnimationStageDef> FStages;
  int32_t FFrameRate = 60;
  int32_t FFrameCount = 0;
  double FDuration = 0;
  std::unique_ptr<TAnimationBuffers> FBuffers;
  std::unique_ptr<TMemoryStream> FScratch; // one frame's extracted positions, reused per frame
  mutable std::recursive_mutex FCacheLock;
};
