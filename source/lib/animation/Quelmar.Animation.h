#pragma once
// Key-frame animation of scene-object properties.
//
// A property key animation (TPropertyKeyAnimation) moves one property of one or more objects, its
// elements, through a list of keys: at every step it finds the two keys around its normalised time,
// blends their values for each element and writes the result into the element's property, found
// by its dotted path ("Position.Point") through run-time type information. Five kinds exist, one
// per value type of the interpolator definitions: points, four-component vectors, quaternions,
// matrices and vertex arrays. A key holds one value per element; the value under nullptr is the
// key's default.
//
// The master clock (TSkeletonKeyAnimation) is the clock of one model animation: only it runs on the
// animation thread, and at each of its frames it hands its own time to every key animation added to
// it. Frame caching steps the key animations through the clock by fixed deltas instead
// (ProcessAnimationRemote -> ProcessCachingTick), without any timer: the same deltas give the same
// values on every run.
//
// Cost. A step is linear in the number of elements: per element one cache lookup of its resolved
// property (paths are resolved once and kept until Stop or ResetCaching), two key-value lookups and
// one property write. Steps allocate nothing (the vertex kind blends into a buffer it keeps).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Animations.h"
#include "platform/Generics.h"
#include "platform/Rtti.h"
#include "platform/Types3D.h"

class TCustomDef;
class TQuelmarMesh;
struct TDuplicationFields;

// A resolved property path of one element: the property and the object owning it (the element or
// an object reached from it).
struct TPropertyInstanceBuffer {
  const TRttiProperty* RttiProp = nullptr;
  TObject* Instance = nullptr;
};

using TAnimationElements = TOrderedDictionary<TComponent*, bool>;

// ------------------------------------------------------------------------------------------ keys

// A key with one value of type V per element; lookups of an element fall back to the default value
// (under nullptr), then to the kind's fallback.
template <class V>
class TValueKey : public TKey {
public:
  using TValue = V;
  explicit TValueKey(TCollection* ACollection) : TKey(ACollection) {}

  bool HasValue(TComponent* AIndex) const { return FValues.contains(AIndex); }
  // Adds or replaces.
  void SetValue(TComponent* AIndex, const V& AValue) { FValues.insert_or_assign(AIndex, AValue); }
  void SetDefaultValue(const V& AValue) { SetValue(nullptr, AValue); }
  const V& GetDefaultValue() const { return GetValue(nullptr); }
  // Forgets the value of an element (one that goes away).
  void RemoveValue(TComponent* AIndex) { FValues.erase(AIndex); }
  // Calls AVisit(value) for every stored value, the default included.
  template <class F>
  void ForEachValue(F&& AVisit)
  {
    for (auto& [element, value] : FValues)
      AVisit(value);
  }
  // Calls AVisit(element, value) for every stored value (the default under nullptr).
  template <class F>
  void ForEachEntry(F&& AVisit) const
  {
    for (const auto& [element, value] : FValues)
      AVisit(element, value);
  }

protected:
  const V& Lookup(TComponent* AIndex, const V& AFallback) const
  {
    if (auto it = FValues.find(AIndex); it != FValues.end())
      return it->second;
    if (AIndex != nullptr)
      if (auto it = FValues.find(nullptr); it != FValues.end())
        return it->second;
    return AFallback;
  }

public:
  // The element's value, else the default, else the fallback of the kind (a subclass sets it).
  const V& GetValue(TComponent* AIndex) const { return Lookup(AIndex, Fallback()); }

protected:
  virtual const V& Fallback() const = 0;

private:
  std::unordered_map<TComponent*, V> FValues;
};

class TPoint3DKey : public TValueKey<TPoint3D> {
public:
  using TValueKey::TValueKey;

protected:
  const TPoint3D& Fallback() const override;
};

class TVector3DKey : public TValueKey<TVector3D> {
public:
  using TValueKey::TValueKey;

protected:
  const TVector3D& Fallback() const override; // (0, 0, 0, 0)
};

class TQuaternion3DKey : public TValueKey<TQuaternion3D> {
public:
  using TValueKey::TValueKey;

protected:
  const TQuaternion3D& Fallback() const override; // all four components 0
};

class TTransformationKey : public TValueKey<TMatrix3D> {
public:
  using TValueKey::TValueKey;

protected:
  const TMatrix3D& Fallback() const override; // identity
};

// Vertex arrays are shared, not copied: a key refers to the array it was given (the definitions'
// morph keys hand theirs over as they are).
using TCoordinateArray = std::shared_ptr<const std::vector<TPoint3D>>;

class TCoordinateKey : public TValueKey<TCoordinateArray> {
public:
  using TValueKey::TValueKey;
  const std::vector<TPoint3D>& GetVertices(TComponent* AIndex) const { return *GetValue(AIndex); }
  void SetVertices(TComponent* AIndex, std::vector<TPoint3D> AValue);
  void SetVertices(TComponent* AIndex, TCoordinateArray AValue);

protected:
  const TCoordinateArray& Fallback() const override; // an empty array
};

// --------------------------------------------------------------------------- TPropertyKeyAnimation

class TPropertyKeyAnimation : public TCustomPropertyAnimation {
public:
  explicit TPropertyKeyAnimation(TComponent* AOwner);
  ~TPropertyKeyAnimation() override;
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  const std::string& QualifiedName() const { return FQualifiedName; }
  void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
  // The animated objects, in the order they were added (the Boolean is kept, never read). An
  // element that is freed leaves the animation, its keys and its cache.
  const TAnimationElements& Elements() const { return FElements; }
  void AddElement(TComponent* AElement, bool AValue = true);
  // Adds or replaces every pair; nullptr does nothing.
  void AddElements(const TAnimationElements* AElements);
  // The interpolator definition last loaded (not owned).
  TCustomDef* Def() const { return FDef; }
  TKeys& Keys() { return *FKeys; }
  const TKeys& Keys() const { return *FKeys; }
  // The first frame copies each element's current value into the first key.
  bool StartFromCurrent() const { return FStartFromCurrent; }
  void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }
  // The normalised time of the last frame computed.
  float TransitionTime() const { return FTransitionTime; }

  // Loads Duration, Loop and the keys from an interpolator definition of the kind; the elements
  // must be added before (each key stores its value for the elements present then). Another
  // class of definition raises EInvalidCast "Invalid class typecast" (only Def has changed).
  virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
  // Transforms every key value by AMat; the kinds that cannot raise "<class>.Transform not
  // supported yet".
  virtual void Transform(const TMatrix3D& AMat) = 0;
  // The frame of the current normalised time (the master clock calls it on its interpolators).
  using TCustomPropertyAnimation::ProcessAnimation;

  // Clears the property cache, sets the time, the remaining delay and the tick counter to 0 and
  // runs the first frame.
  void ResetCaching();
  // One deterministic step of ADeltaTime seconds, whether or not the animation runs: at the end of
  // a run it loops, turns (auto-reverse, once without Loop) or holds the last frame; it never stops.
  void ProcessCachingTick(float ATime, float ADeltaTime);
  void Stop() override;

  // The property of AElement named by PropertyName (see ResolvePropertyPath), cached on success;
  // a failed element is tried again at the next call.
  bool ResolveElementProperty(TComponent* AElement, TPropertyInstanceBuffer& AResult);
  int CachedPropertyCount() const { return static_cast<int>(FCPIBuffer.size()); }

  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  // The first pair of neighbouring keys whose times enclose the normalised time, with the
  // fraction between them; TransitionTime becomes that time. False with fewer than two keys, when
  // no pair encloses the time, or when the pair shares one time.
  bool FindKeyPair(const TKey*& AKey1, const TKey*& AKey2, float& AFraction);
  // The property the first frame reads on an element directly: the last segment of PropertyName.
  virtual std::string_view FirstFramePropertyName(TComponent* AElement) const;
  // The keys' values of an element that is going away.
  virtual void RemoveElementValues(TComponent* AElement) = 0;
  void ClearCache() { FCPIBuffer.clear(); }
  void SetDef(TCustomDef* ADef) { FDef = ADef; }
  void SetTransitionTime(float AValue) { FTransitionTime = AValue; }
  // Replaces the keys by copies of ASource's (an animation of the same class), each element's
  // value stored under AMap(element); the base copies the keys' times.
  virtual void CopyKeysFrom(const TPropertyKeyAnimation& ASource, const std::function<TComponent*(TComponent*)>& AMap);
  // The common part of loading once the class is checked: QualifiedName, name, Duration, Loop,
  // Enabled, Inverse, and the keys cleared (with a warning when there were any).
  void BeginLoad(const std::string& AId, float ADuration, bool ALoop);

private:
  std::string FQualifiedName;
  TAnimationElements FElements;
  TCustomDef* FDef = nullptr;
  std::unique_ptr<TKeys> FKeys;
  bool FStartFromCurrent = false;
  float FTransitionTime = 0;
  std::unordered_map<TComponent*, TPropertyInstanceBuffer> FCPIBuffer;

protected:
  // Made by each kind's constructor with its key class.
  void SetKeys(std::unique_ptr<TKeys> AKeys) { FKeys = std::move(AKeys); }
};

// ------------------------------------------------------------------------------ the five kinds

// The step, the first frame, loading and key handling shared by the kinds; TTraits (defined with
// the code) names the definition class, the property kind, the blend and how a value is read and
// written.
template <class TKeyClass, class TTraits>
class TTypedKeyAnimation : public TPropertyKeyAnimation {
public:
  using TValue = typename TKeyClass::TValue;

  explicit TTypedKeyAnimation(TComponent* AOwner);
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  TKeyClass* AddKey(float ATime);
  TKeyClass* Key(int AIndex) const { return static_cast<TKeyClass*>(Keys().Items(AIndex)); }

protected:
  void FirstFrame() override;
  void ProcessAnimation() override;
  void RemoveElementValues(TComponent* AElement) override;
  void CopyKeysFrom(const TPropertyKeyAnimation& ASource, const std::function<TComponent*(TComponent*)>& AMap) override;

private:
  std::vector<TPoint3D> FScratch; // the vertex kind's blended array, kept between steps
};


// Defined and instantiated with the code.
extern template class TTypedKeyAnimation<TPoint3DKey, struct TPoint3DKeyTraits>;
extern template class TTypedKeyAnimation<TVector3DKey, struct TVector3DKeyTraits>;
extern template class TTypedKeyAnimation<TQuaternion3DKey, struct TQuaternion3DKeyTraits>;
extern template class TTypedKeyAnimation<TTransformationKey, struct TTransformationKeyTraits>;
extern template class TTypedKeyAnimation<TCoordinateKey, struct TCoordinateKeyTraits>;

class TPoint3DKeyAnimation : public TTypedKeyAnimation<TPoint3DKey, struct TPoint3DKeyTraits> {
public:
  explicit TPoint3DKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  void Transform(const TMatrix3D& AMat) override;
};

class TVector3DKeyAnimation : public TTypedKeyAnimation<TVector3DKey, struct TVector3DKeyTraits> {
public:
  explicit TVector3DKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  void Transform(const TMatrix3D& AMat) override;
};

class TQuaternion3DKeyAnimation : public TTypedKeyAnimation<TQuaternion3DKey, struct TQuaternion3DKeyTraits> {
public:
  explicit TQuaternion3DKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  void Transform(const TMatrix3D& AMat) override;
};

class TTransformationKeyAnimation : public TTypedKeyAnimation<TTransformationKey, struct TTransformationKeyTraits> {
public:
  explicit TTransformationKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  // Every stored value of every key (each element's and the default) becomes value x AMat.
  void Transform(const TMatrix3D& AMat) override;
};

class TCoordinateKeyAnimation : public TTypedKeyAnimation<TCoordinateKey, struct TCoordinateKeyTraits> {
public:
  explicit TCoordinateKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  void Transform(const TMatrix3D& AMat) override;
};

// ------------------------------------------------------------------------------ the master clock

class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
public:
  // Loops, lasts 2 seconds and names "Vertices" until its animation loads a definition.
  explicit TSkeletonKeyAnimation(TComponent* AOwner);
  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  bool AutoRepaint() const { return FAutoRepaint; }
  void SetAutoRepaint(bool AValue) { FAutoRepaint = AValue; }
  // The key animations it drives, in the order added (not owned; a freed one leaves the list).
  const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
  // Appends AInter (no duplicate check) and resolves its PropertyName on its parent, which must be
  // set before.
  void AddInterpolator(TPropertyKeyAnimation* AInter);
  // One deterministic step of every interpolator inside one update bracket of the model; the
  // clock's own time does not move.
  void ProcessAnimationRemote(float ATime, float ADeltaTime);
  // Every interpolator gets a tick of 0 (a running one recomputes its frame), then the clock's time,
  // delay and tick counter go to 0.
  void Reset();
  // Multiplies every interpolator's Duration by ASpeed (the clock's own stays; calls accumulate).
  void SetSpeed(float ASpeed);
  void Start() override;
  void Stop() override;
  void LoadFromInterpolatorDef(TCustomDef* ADef) override;
  void Transform(const TMatrix3D& AMat) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The clock's frame: its time handed to every interpolator, inside one update bracket of the
  // model, then a repaint (AutoRepaint). Raises EInvalidCast when there are interpolators and the
  // parent is no mesh.
  void ProcessAnimation() override;

protected:
  void RemoveElementValues(TComponent*) override {}

private:
  // The parent as the model (a TQuelmarMesh); raises EInvalidCast otherwise.
  TQuelmarMesh& ParentMesh() const;

  bool FAutoRepaint = true;
  std::vector<TPropertyKeyAnimation*> FInterpolators;
};

// Registers the animation classes (the base, the five kinds and the clock) with the class registry,
// and the run-time type descriptions the key animations reach (the 3D controls' and the meshes'
// "Coordinates"); UnRegister undoes the class registrations.
void RegisterAnimationClasses();
void UnRegisterAnimationClasses();
