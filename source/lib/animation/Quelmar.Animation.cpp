/*
 * Plays key frames on properties found by name. A typed animation finds the two keys around the
 * current time, blends them through its traits class and writes the result to each of its
 * elements, or to its parent when it has none. TSkeletonKeyAnimation is the clock above such
 * animations: it sets their time and runs them inside one update of the parent mesh. Elements,
 * looked-up properties and interpolators are held as plain pointers, which Notification drops when
 * a component goes. Elements have to be added before a definition is loaded, because loading
 * stores the key values per element.
 */
#include "lib/animation/Quelmar.Animation.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "lib/utils/Quelmar.Utils.Quaternions.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ------------------------------------------------------------------------------------------ keys

const TPoint3D& TPoint3DKey::Fallback() const
{
  // Fallbacks are returned by reference, so each is a static that outlives the call.
  static const TPoint3D zero{};
  return zero;
}

const TVector3D& TVector3DKey::Fallback() const
{
  static const TVector3D zero{0, 0, 0, 0};
  return zero;
}

const TQuaternion3D& TQuaternion3DKey::Fallback() const
{
  static const TQuaternion3D zero{0, 0, 0, 0};
  return zero;
}

const TMatrix3D& TTransformationKey::Fallback() const
{
  // The neutral value for matrices is the identity; a zero matrix would collapse everything it is
  // applied to.
  static const TMatrix3D identity = TMatrix3D::Identity();
  return identity;
}

namespace {

const TCoordinateArray& EmptyCoordinates()
{
  // One shared array of no points stands in wherever an array is absent, so readers can
  // dereference it without a test and no new one is allocated.
  static const TCoordinateArray empty = std::make_shared<const std::vector<TPoint3D>>();
  return empty;
}

} // namespace

const TCoordinateArray& TCoordinateKey::Fallback() const
{
  return EmptyCoordinates();
}

void TCoordinateKey::SetVertices(TComponent* AIndex, std::vector<TPoint3D> AValue)
{
  // The points move into a constant shared array. Being constant, it can be held by several
  // elements and by the keys of a copied animation without one holder changing it for the others.
  SetValue(AIndex, std::make_shared<const std::vector<TPoint3D>>(std::move(AValue)));
}

void TCoordinateKey::SetVertices(TComponent* AIndex, TCoordinateArray AValue)
{
  // A key never holds a null array: readers dereference what GetValue gives.
  SetValue(AIndex, AValue ? std::move(AValue) : EmptyCoordinates());
}

// --------------------------------------------------------------------------- TPropertyKeyAnimation

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}

TPropertyKeyAnimation::~TPropertyKeyAnimation() = default;

const TMetaClass& TPropertyKeyAnimation::StaticClass()
{
  // Built on first use, and the parent's descriptor is fetched as an argument before this one
  // exists, so the order in which static objects are initialised does not matter.
  static const TMetaClass meta("Quelmar.Animation.TPropertyKeyAnimation", &TCustomPropertyAnimation::StaticClass(),
                               TClassOf<TPropertyKeyAnimation>());
  return meta;
}

const TDuplicationFields& TPropertyKeyAnimation::DuplicationFields()
{
  // The definition is shared; the property cache is rebuilt on the copy's first frame. Elements
  // and keys are taken over once every element has its copy: an element inside the copied tree
  // becomes its copy, one outside stays.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TPropertyKeyAnimation, "FQualifiedName", C.FQualifiedName = S.FQualifiedName),
          QV_DUP_OBJECT(TPropertyKeyAnimation, Shared, "FDef", S.FDef, C.FDef = static_cast<TCustomDef*>(V)),
          QV_DUP_VALUE(TPropertyKeyAnimation, "FStartFromCurrent", C.FStartFromCurrent = S.FStartFromCurrent),
          QV_DUP_VALUE(TPropertyKeyAnimation, "FTransitionTime", C.FTransitionTime = S.FTransitionTime),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TPropertyKeyAnimation*>(AClone);
        const auto& source = *static_cast<TPropertyKeyAnimation*>(ASource);
        const auto map = [&ADuplicator](TComponent* AElement) { return ADuplicator.Redirect(AElement); };
        // Going through AddElement rather than copying the list also subscribes the clone to the
        // removal of each element.
        for (const auto& [element, value] : source.FElements)
          clone.AddElement(map(element), value);
        clone.CopyKeysFrom(source, map);
      }};
  return fields;
}

// Copies the key times alone and has no use for the map. TTypedKeyAnimation has its own version,
// which also copies the values and sends their elements through the map.
void TPropertyKeyAnimation::CopyKeysFrom(const TPropertyKeyAnimation& ASource,
                                         const std::function<TComponent*(TComponent*)>& AMap)
{
  (void)AMap;
  FKeys->Clear();
  for (int i = 0; i < ASource.Keys().Count(); ++i)
    static_cast<TKey*>(FKeys->Add())->SetKey(ASource.Keys().Key(i)->Key());
}

// Adding a known element only changes its flag. FreeNotification makes the element's removal
// arrive in Notification; without it the list would keep a dangling pointer. A null element is
// stored without that, and FirstFrame and ProcessAnimation skip it.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue)
{
  FElements.AddOrSetValue(AElement, AValue);
  if (AElement != nullptr)
    FreeNotification(AElement);
}

void TPropertyKeyAnimation::AddElements(const TAnimationElements* AElements)
{
  if (AElements == nullptr)
    return;
  for (const auto& [element, value] : *AElements)
    AddElement(element, value);
}

void TPropertyKeyAnimation::Notification(TComponent* AComponent, TOperation Operation)
{
  TCustomPropertyAnimation::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove || AComponent == nullptr)
    return;
  // A departing element takes three things with it: its place in the list, its looked-up property
  // and its value in the keys. Any of them left behind would still refer to a destroyed object.
  if (FElements.ContainsKey(AComponent)) {
    FElements.Remove(AComponent);
    FCPIBuffer.erase(AComponent);
    RemoveElementValues(AComponent);
    return;
  }
  // An object reached from an element (a child found by name) that goes away.
  std::erase_if(FCPIBuffer, [AComponent](const auto& entry) { return entry.second.Instance == AComponent; });
  // This is the single target used when there are no elements; it is looked up again when next
  // needed.
  if (Instance() == AComponent)
    ClearResolved();
}

// Runs for each element on each frame, so the path is resolved once and then answered from
// FCPIBuffer. A failed search is not stored: the next frame tries again and can succeed once a
// child named in the path exists.
bool TPropertyKeyAnimation::ResolveElementProperty(TComponent* AElement, TPropertyInstanceBuffer& AResult)
{
  if (auto it = FCPIBuffer.find(AElement); it != FCPIBuffer.end()) {
    AResult = it->second;
    return true;
  }
  if (PropertyName().empty() || AElement == nullptr)
    return false;
  TPropertyInstanceBuffer found;
  if (!ResolvePropertyPath(AElement, PropertyName(), found.Instance, found.RttiProp))
    return false;
  FCPIBuffer.emplace(AElement, found);
  // A child reached by name may go before its element does.
  if (found.Instance != AElement)
    if (auto* component = dynamic_cast<TComponent*>(found.Instance))
      FreeNotification(component);
  AResult = found;
  return true;
}

void TPropertyKeyAnimation::Stop()
{
  TCustomPropertyAnimation::Stop();
  ClearCache();
}

// Puts the animation back to time 0 without a pending delay. The tick count must return to 0 as
// well, since ProcessCachingTick uses it to allow a non-looping AutoReverse its one turn.
// FirstFrame comes last, when the old lookups are gone and the time is set.
void TPropertyKeyAnimation::ResetCaching()
{
  ClearCache();
  SetCurrentTime(0);
  SetDelayTime(0);
  SetTickCount(0);
  FirstFrame();
}

// Advances by exactly the ADeltaTime handed in, which lets a caller step through the animation at
// its own pace; ATime plays no part.
void TPropertyKeyAnimation::ProcessCachingTick(float ATime, float ADeltaTime)
{
  (void)ATime;
  if (ComponentState().Contains(csDestroying) || ComponentState().Contains(csDesigning))
    return;
  if (ParentHidden())
    Stop();
  // While a delay runs, time stands still. A remaining delay of 0.25 with ticks of 0.1 goes to
  // 0.15, 0.05 and then below zero: the third tick shows the starting frame, at Duration when
  // playing inversely, and the 0.05 left over is dropped.
  if (Delay() > 0 && DelayTime() != 0) {
    if (DelayTime() > 0)
      SetDelayTime(DelayTime() - ADeltaTime);
    if (DelayTime() <= 0) {
      SetDelayTime(0);
      SetCurrentTime(Inverse() ? Duration() : 0);
      FirstFrame();
      ProcessAnimation();
      DoProcess();
    }
    return;
  }
  // The time is held within 0 and Duration. With a Duration of 2, a tick of 0.1 from 1.95 gives
  // 2.05, which is cut to 2; a loop then restarts at 0, or with AutoReverse stays at 2 and runs
  // back from there. The surplus of 0.05 is not carried over.
  float time = CurrentTime() + (Inverse() ? -ADeltaTime : ADeltaTime);
  if (time >= Duration()) {
    time = Duration();
    if (Loop()) {
      if (AutoReverse())
        SetInverse(true);
      else
        time = 0;
    } else if (AutoReverse() && TickCount() == 0) {
      // Without a loop AutoReverse turns only once. The raised tick count marks the turn as used,
      // so when the way back reaches the other end the time simply stays there.
      SetTickCount(TickCount() + 1);
      SetInverse(true);
    }
  } else if (time <= 0) {
    time = 0;
    if (Loop()) {
      if (AutoReverse())
        SetInverse(false);
      else
        time = Duration();
    } else if (AutoReverse() && TickCount() == 0) {
      SetTickCount(TickCount() + 1);
      SetInverse(false);
    }
  }
  SetCurrentTime(time);
  ProcessAnimation();
  DoProcess();
  DoFinish();
}

// Finds the neighbouring keys around the normalised time and how far it lies between them. The
// keys must be in ascending order of time, as nothing is sorted here. With false the outputs are
// not set, and ProcessAnimation writes nothing for that frame.
bool TPropertyKeyAnimation::FindKeyPair(const TKey*& AKey1, const TKey*& AKey2, float& AFraction)
{
  const TKeys& keys = Keys();
  const int count = keys.Count();
  if (count < 2)
    return false;
  const float t = NormalizedTime();
  for (int i = 0; i + 1 < count; ++i) {
    const TKey* k1 = keys.Key(i);
    const TKey* k2 = keys.Key(i + 1);
    // Both ends belong to a pair, so a time exactly on an inner key matches the earlier pair with
    // fraction 1. With keys at 0, 0.5 and 1, a time of 0.75 matches the second pair and gives
    // (0.75 - 0.5) / (1 - 0.5) = 0.5.
    if (k1->Key() <= t && t <= k2->Key()) {
      // Two keys at the same time have no span, and the division below would be by zero.
      if (k2->Key() - k1->Key() == 0)
        return false;
      SetTransitionTime(t);
      AFraction = static_cast<float>((static_cast<double>(t) - k1->Key()) / (static_cast<double>(k2->Key()) - k1->Key()));
      AKey1 = k1;
      AKey2 = k2;
      return true;
    }
  }
  return false;
}

// Gives the last part of the path: "Position.Point" yields "Point", and a path without a dot is
// returned whole. The view points into the property name and is valid only as long as that is
// unchanged.
std::string_view TPropertyKeyAnimation::FirstFramePropertyName(TComponent* AElement) const
{
  (void)AElement;
  const std::string_view path = PropertyName();
  const size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

void TPropertyKeyAnimation::BeginLoad(const std::string& AId, float ADuration, bool ALoop)
{
  // Keeps the id as it came, because the component name set next may be altered to make it unique.
  // A qualified name that is already there is not replaced.
  if (FQualifiedName.empty())
    FQualifiedName = AId;
  SetName(GetUniqueComponentName(this, AId));
  SetDuration(ADuration);
  SetLoop(ALoop);
  SetEnabled(false);
  if (ADuration < 0)
    SetInverse(true);
  // A second load would otherwise append its keys after the old ones, and the times would no
  // longer ascend as FindKeyPair needs.
  if (FKeys->Count() > 0) {
    Log::d(Format("<WARNING> Keys already filled in %s - clearing now", FQualifiedName));
    FKeys->Clear();
  }
}

// ------------------------------------------------------------------------------ the five kinds

namespace {

// F is 0 at A and 1 at B: from 2 to 6 at 0.25 gives 2 + 4 * 0.25 = 3.
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, float F)
{
  return {A.X + (B.X - A.X) * F, A.Y + (B.Y - A.Y) * F, A.Z + (B.Z - A.Z) * F};
}

// A record value read straight from the property.
template <class V>
bool ReadRecord(const TRttiProperty& AProp, TObject* AInstance, V& AValue)
{
  return AProp.GetValue(AInstance, AValue);
}

TQuaternion UnitRotationOf(const TQuaternion3D& AValue)
{
  // The rotation matrix normalises the key; QuaternionFromMatrix reads the transposed layout
  // (column vectors), so the row-vector matrix is transposed to get the same rotation back and
  // not its inverse.
  return QuaternionFromMatrix(AValue.ToMatrix3D().Transpose());
}

} // namespace

// A traits class supplies what TTypedKeyAnimation cannot know about one kind of value: its
// definition class, the property kind it may be written to, the default path, and how a value is
// read, blended and taken from a definition. Apply has the same parameters in all of them, so the
// kinds that need no work buffer leave the last one unnamed.
struct TPoint3DKeyTraits {
  using TDef = TPoint3DInterpolatorDef;
  static constexpr TRttiTypeKind Kind = TRttiTypeKind::Record;
  static constexpr const char* DefaultPath = "Position.Point";
  static bool Read(const TRttiProperty& P, TObject* I, TPoint3D& V) { return ReadRecord(P, I, V); }
  static void Apply(const TRttiProperty& P, TObject* I, const TPoint3D& A, const TPoint3D& B, float F, std::vector<TPoint3D>&)
  {
    P.SetValue(I, Lerp(A, B, F));
  }
  static TPoint3D FromDef(const TPoint3D& V) { return V; }
};

struct TVector3DKeyTraits {
  using TDef = TVector3DInterpolatorDef;
  static constexpr TRttiTypeKind Kind = TRttiTypeKind::Record;
  static constexpr const char* DefaultPath = "RotationAngle.Vector";
  static bool Read(const TRttiProperty& P, TObject* I, TVector3D& V) { return ReadRecord(P, I, V); }
  static void Apply(const TRttiProperty& P, TObject* I, const TVector3D& A, const TVector3D& B, float F, std::vector<TPoint3D>&)
  {
    // The vectors are blended as rotations: both become quaternions, are interpolated along the
    // arc between them and turned back. The components of the result therefore need not lie
    // linearly between those of the keys.
    P.SetValue(I, QuaternionToVector3D(QuaternionSlerp(F, Vector3DToQuaternion(A), Vector3DToQuaternion(B))));
  }
  static TVector3D FromDef(const TVector3D& V) { return V; }
};

struct TQuaternion3DKeyTraits {
  using TDef = TQuaternion3DInterpolatorDef;
  static constexpr TRttiTypeKind Kind = TRttiTypeKind::Record;
  static constexpr const char* DefaultPath = "Quaternion";
  static bool Read(const TRttiProperty& P, TObject* I, TQuaternion3D& V) { return ReadRecord(P, I, V); }
  static void Apply(const TRttiProperty& P, TObject* I, const TQuaternion3D& A, const TQuaternion3D& B, float F,
                    std::vector<TPoint3D>&)
  {
    // Spherical interpolation expects unit quaternions, which is why the raw key values go through
    // UnitRotationOf first.
    P.SetValue(I, QuaternionToQuaternion3D(QuaternionSlerp(F, UnitRotationOf(A), UnitRotationOf(B))));
  }
  static TQuaternion3D FromDef(const TQuaternion3D& V) { return V; }
};

struct TTransformationKeyTraits {
  using TDef = TTransformationInterpolatorDef;
  static constexpr TRttiTypeKind Kind = TRttiTypeKind::Record;
  static constexpr const char* DefaultPath = "TransformMatrix";
  static bool Read(const TRttiProperty& P, TObject* I, TMatrix3D& V) { return ReadRecord(P, I, V); }
  static void Apply(const TRttiProperty& P, TObject* I, const TMatrix3D& A, const TMatrix3D& B, float F, std::vector<TPoint3D>&)
  {
    TMatrix3D m;
    // Each of the sixteen elements is blended on its own. That is exact for translations, whereas
    // between two rotations the matrix in the middle is in general no pure rotation.
    for (int i = 0; i < 16; ++i)
      m[i] = A[i] + (B[i] - A[i]) * F;
    P.SetValue(I, m);
  }
  static TMatrix3D FromDef(const TMatrix3D& V) { return V; }
};

// The one kind whose property is an array, so reading and writing go through GetArray and
// SetArray. Values are shared pointers and must not be null, because Apply dereferences both.
struct TCoordinateKeyTraits {
  using TDef = TMeshInterpolatorDef;
  static constexpr TRttiTypeKind Kind = TRttiTypeKind::DynArray;
  static constexpr const char* DefaultPath = "Coordinates";
  static bool Read(const TRttiProperty& P, TObject* I, TCoordinateArray& V)
  {
    std::vector<TPoint3D> points;
    if (!P.GetArray(I, points))
      return false;
    V = std::make_shared<const std::vector<TPoint3D>>(std::move(points));
    return true;
  }
  static void Apply(const TRttiProperty& P, TObject* I, const TCoordinateArray& A, const TCoordinateArray& B, float F,
                    std::vector<TPoint3D>& AOut)
  {
    // The result has A's length; vertices B lacks stay at A's position rather than reading past B.
    const std::vector<TPoint3D>& a = *A;
    const std::vector<TPoint3D>& b = *B;
    // AOut is the animation's own FScratch, reused from frame to frame, so it needs no new memory
    // once it has grown to the size of the mesh.
    AOut.resize(a.size());
    // With 5 points in A and 3 in B, points 0 to 2 are blended and points 3 and 4 are copied from
    // A.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
      AOut[i] = Lerp(a[i], b[i], F);
    std::copy(a.begin() + static_cast<std::ptrdiff_t>(common), a.end(), AOut.begin() + static_cast<std::ptrdiff_t>(common));
    P.SetArray(I, AOut);
  }
  static TCoordinateArray FromDef(const TPoint3DArrayRef& V) { return V ? V : EmptyCoordinates(); }
};

template <class TKeyClass, class TTraits>
TTypedKeyAnimation<TKeyClass, TTraits>::TTypedKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner)
{
  // The collection is told which key class to create. ProcessAnimation relies on this when it
  // casts the keys it finds to TKeyClass without a check.
  SetKeys(std::make_unique<TKeys>(CollectionItemClassOf<TKeyClass>(), this));
  SetPropertyName(TTraits::DefaultPath);
}

template <class TKeyClass, class TTraits>
TKeyClass* TTypedKeyAnimation<TKeyClass, TTraits>::AddKey(float ATime)
{
  auto* key = Keys().template AddItem<TKeyClass>();
  key->SetKey(ATime);
  return key;
}

template <class TKeyClass, class TTraits>
void TTypedKeyAnimation<TKeyClass, TTraits>::LoadFromInterpolatorDef(TCustomDef* ADef)
{
  if (ADef == nullptr)
    return;
  SetDef(ADef);
  auto* def = dynamic_cast<typename TTraits::TDef*>(ADef);
  // The definition must match the kind of animation; one of another class is refused here, before
  // BeginLoad touches the keys.
  if (def == nullptr)
    throw EInvalidCast("Invalid class typecast");
  BeginLoad(def->Id, def->Duration, def->Loop);
  for (const auto& keyDef : def->Keys()) {
    TKeyClass* key = AddKey(keyDef.Key);
    // All elements start with the same value but store it separately, so that FirstFrame can later
    // replace it for one element without affecting the others.
    for (const auto& [element, flag] : Elements())
      key->SetValue(element, TTraits::FromDef(keyDef.Value));
  }
  SetEnabled(false);
}

template <class TKeyClass, class TTraits>
void TTypedKeyAnimation<TKeyClass, TTraits>::FirstFrame()
{
  // With StartFromCurrent the movement begins where each element stands now: its present value
  // replaces the one in the first key. The loaded value is not kept, and later calls overwrite it
  // again.
  if (!StartFromCurrent() || Keys().Count() == 0)
    return;
  TKeyClass* first = Key(0);
  for (const auto& [element, flag] : Elements()) {
    if (element == nullptr)
      continue;
    const TRttiProperty* prop = FindRttiProperty(element, FirstFramePropertyName(element));
    TValue value{};
    // The kind is tested before the value is read; a property of another kind, or one that cannot
    // be read, leaves the key as it was.
    if (prop != nullptr && prop->Kind() == TTraits::Kind && TTraits::Read(*prop, element, value))
      first->SetValue(element, value);
  }
}

template <class TKeyClass, class TTraits>
void TTypedKeyAnimation<TKeyClass, TTraits>::ProcessAnimation()
{
  const TKey* k1 = nullptr;
  const TKey* k2 = nullptr;
  float f = 0;
  if (!FindKeyPair(k1, k2, f))
    return;
  const auto& key1 = static_cast<const TKeyClass&>(*k1);
  const auto& key2 = static_cast<const TKeyClass&>(*k2);
  // Elements take precedence: as soon as there is one, the parent is not written to, even if no
  // element has the property. An element whose property is missing or of another kind is passed
  // over, and the rest still move.
  if (!Elements().IsEmpty()) {
    for (const auto& [element, flag] : Elements()) {
      if (element == nullptr)
        continue;
      TPropertyInstanceBuffer target;
      if (!ResolveElementProperty(element, target) || target.RttiProp->Kind() != TTraits::Kind)
        continue;
      TTraits::Apply(*target.RttiProp, target.Instance, key1.GetValue(element), key2.GetValue(element), f, FScratch);
    }
  } else if (Parent() != nullptr) {
    if (FindProperty() && RttiProperty()->Kind() == TTraits::Kind)
      TTraits::Apply(*RttiProperty(), Instance(), key1.GetDefaultValue(), key2.GetDefaultValue(), f, FScratch);
  }
}

template <class TKeyClass, class TTraits>
void TTypedKeyAnimation<TKeyClass, TTraits>::RemoveElementValues(TComponent* AElement)
{
  const int count = Keys().Count();
  for (int i = 0; i < count; ++i)
    Key(i)->RemoveValue(AElement);
}

template <class TKeyClass, class TTraits>
void TTypedKeyAnimation<TKeyClass, TTraits>::CopyKeysFrom(const TPropertyKeyAnimation& ASource,
                                                          const std::function<TComponent*(TComponent*)>& AMap)
{
  Keys().Clear();
  // The cast is unchecked, so source and copy must be of the same class, as they are when the
  // duplicator fills a clone.
  const auto& source = static_cast<const TTypedKeyAnimation&>(ASource);
  for (int i = 0; i < source.Keys().Count(); ++i) {
    const TKeyClass* from = source.Key(i);
    TKeyClass* key = AddKey(from->Key());
    from->ForEachEntry([&](TComponent* AElement, const TValue& AValue) {
      // A value stored under a null element has nothing to map and stays under null.
      key->SetValue(AElement != nullptr ? AMap(AElement) : nullptr, AValue);
    });
  }
}

// The template's members are defined in this file alone, so other files can link only against the
// combinations instantiated here. A new kind of key needs its own line.
template class TTypedKeyAnimation<TPoint3DKey, TPoint3DKeyTraits>;
template class TTypedKeyAnimation<TVector3DKey, TVector3DKeyTraits>;
template class TTypedKeyAnimation<TQuaternion3DKey, TQuaternion3DKeyTraits>;
template class TTypedKeyAnimation<TTransformationKey, TTransformationKeyTraits>;
template class TTypedKeyAnimation<TCoordinateKey, TCoordinateKeyTraits>;

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}
TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner) : TTypedKeyAnimation(AOwner) {}

const TMetaClass& TPoint3DKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TPoint3DKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TPoint3DKeyAnimation>());
  return meta;
}

const TMetaClass& TVector3DKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TVector3DKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TVector3DKeyAnimation>());
  return meta;
}

const TMetaClass& TQuaternion3DKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TQuaternion3DKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TQuaternion3DKeyAnimation>());
  return meta;
}

const TMetaClass& TTransformationKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TTransformationKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TTransformationKeyAnimation>());
  return meta;
}

const TMetaClass& TCoordinateKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TCoordinateKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TCoordinateKeyAnimation>());
  return meta;
}

// Keys of this kind cannot take a matrix; throwing tells the caller, where returning would leave
// the keys silently unchanged. Three of the other kinds below do the same, and only
// TTransformationKeyAnimation carries the operation out.
void TPoint3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TPoint3DKeyAnimation.Transform not supported yet");
}

void TVector3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TVector3DKeyAnimation.Transform not supported yet");
}

void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}

void TCoordinateKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TCoordinateKeyAnimation.Transform not supported yet");
}

void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat)
{
  const int count = Keys().Count();
  // AMat stands on the right, so with row vectors it acts after the key's own transformation.
  // Calling this twice applies it twice.
  for (int i = 0; i < count; ++i)
    Key(i)->ForEachValue([&AMat](TMatrix3D& AValue) { AValue = AValue * AMat; });
}

// ------------------------------------------------------------------------------ the master clock

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner)
{
  // These keys are of the plain class and hold no values. ProcessAnimation below does not read
  // them; what moves comes from the interpolators.
  SetKeys(std::make_unique<TKeys>(CollectionItemClassOf<TKey>(), this));
  SetLoop(true);
  SetDuration(2.0f);
  SetPropertyName("Vertices");
}

const TMetaClass& TSkeletonKeyAnimation::StaticClass()
{
  static const TMetaClass meta("Quelmar.Animation.TSkeletonKeyAnimation", &TPropertyKeyAnimation::StaticClass(),
                               TClassOf<TSkeletonKeyAnimation>());
  return meta;
}

// The clock has to sit directly in a mesh. Both processing methods ask for it only after they have
// seen an interpolator, so an empty clock may have any parent or none.
TQuelmarMesh& TSkeletonKeyAnimation::ParentMesh() const
{
  auto* mesh = dynamic_cast<TQuelmarMesh*>(Parent());
  if (mesh == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return *mesh;
}

const TDuplicationFields& TSkeletonKeyAnimation::DuplicationFields()
{
  // The clock drives the copies of its interpolators (those of its own animation), never the
  // source's.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TSkeletonKeyAnimation, "FAutoRepaint", C.FAutoRepaint = S.FAutoRepaint),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TSkeletonKeyAnimation*>(AClone);
        // An interpolator for which the duplicator has no copy is left out, so the cloned clock
        // may drive fewer than its source.
        for (TPropertyKeyAnimation* inter : static_cast<TSkeletonKeyAnimation*>(ASource)->FInterpolators)
          if (auto* copy = ADuplicator.TreeCopyOf(inter))
            clone.AddInterpolator(copy);
      }};
  return fields;
}

void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter)
{
  // The list does not own its entries and does not look for duplicates; one added twice is
  // processed twice per frame. Null is accepted, and the loops skip it.
  FInterpolators.push_back(AInter);
  if (AInter == nullptr)
    return;
  FreeNotification(AInter);
  // Looks the target up ahead of the first frame. A failure is not reported, since
  // ProcessAnimation searches again when it needs the parent's property.
  AInter->FindProperty();
}

void TSkeletonKeyAnimation::Notification(TComponent* AComponent, TOperation Operation)
{
  TPropertyKeyAnimation::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove)
    return;
  // Interpolators go last first with their animation: search from the end.
  for (size_t i = FInterpolators.size(); i-- > 0;)
    if (FInterpolators[i] == AComponent)
      FInterpolators.erase(FInterpolators.begin() + static_cast<std::ptrdiff_t>(i));
}

void TSkeletonKeyAnimation::ProcessAnimation()
{
  SetTransitionTime(NormalizedTime());
  if (FInterpolators.empty())
    return;
  TQuelmarMesh& mesh = ParentMesh();
  // All interpolators write within one update, so the mesh can treat their changes as a single
  // one. BeginUpdate and EndUpdate must stay paired, which is why the exception path closes the
  // update before it passes the exception on.
  mesh.BeginUpdate();
  try {
    for (TPropertyKeyAnimation* inter : FInterpolators) {
      if (inter == nullptr)
        continue;
      // The interpolators do not advance by themselves here: each is placed at the clock's time
      // before it writes, so that all show the same moment.
      inter->SetTickCount(TickCount());
      inter->SetDelayTime(DelayTime());
      inter->SetCurrentTime(CurrentTime());
      inter->ProcessAnimation();
    }
  } catch (...) {
    mesh.EndUpdate();
    throw;
  }
  mesh.EndUpdate();
  if (FAutoRepaint)
    mesh.Repaint();
}

// Unlike ProcessAnimation this lets each interpolator advance by ADeltaTime with its own delay,
// loop and direction. The clock's current time is not moved, and the mesh is not asked to repaint.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime)
{
  SetTransitionTime(NormalizedTime());
  if (FInterpolators.empty())
    return;
  TQuelmarMesh& mesh = ParentMesh();
  mesh.BeginUpdate();
  try {
    for (TPropertyKeyAnimation* inter : FInterpolators)
      if (inter != nullptr)
        inter->ProcessCachingTick(ATime, ADeltaTime);
  } catch (...) {
    mesh.EndUpdate();
    throw;
  }
  mesh.EndUpdate();
}

void TSkeletonKeyAnimation::Reset()
{
  // The interpolators get a tick in which no time passes, and only the clock itself is rewound.
  // They take over its time with the next ProcessAnimation.
  for (TPropertyKeyAnimation* inter : FInterpolators)
    if (inter != nullptr)
      inter->ProcessTick(0, 0);
  ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(float ASpeed)
{
  for (TPropertyKeyAnimation* inter : FInterpolators)
    if (inter != nullptr)
      inter->SetDuration(inter->Duration() * ASpeed);
}

void TSkeletonKeyAnimation::Start()
{
  // Only leaves a note in the log; the call still goes on to the base class.
  if (ParentHidden())
    Log::d("animation not started, because parent control not visible");
  TPropertyKeyAnimation::Start();
}

void TSkeletonKeyAnimation::Stop()
{
  TPropertyKeyAnimation::Stop();
}

// Accepts a definition and ignores it: the values to load belong to the interpolators, not to the
// clock.
void TSkeletonKeyAnimation::LoadFromInterpolatorDef(TCustomDef*) {}

void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat)
{
  for (TPropertyKeyAnimation* inter : FInterpolators)
    if (inter != nullptr)
      inter->Transform(AMat);
}

// -------------------------------------------------------------------------------- registration

namespace {

// Makes the mesh's points reachable under "Coordinates", the default path of TCoordinateKeyTraits.
// Without this entry a coordinate animation would find no property on a mesh to write to.
const TRttiType& MeshRttiType()
{
  static TRttiType type("Quelmar.Mesh.TQuelmarMesh", &Control3DRttiType(), TClassOf<TQuelmarMesh>());
  // As the initialiser of a static the lambda runs once, so further calls do not add the property
  // a second time.
  static const bool filled = [] {
    type.AddPoint3DArray(
        "Coordinates", +[](const TQuelmarMesh& m, std::vector<TPoint3D>& v) { v = m.Coordinates(); },
        +[](TQuelmarMesh& m, std::span<const TPoint3D> v) { m.SetCoordinates(v); });
    return true;
  }();
  (void)filled;
  return type;
}

} // namespace

void RegisterAnimationClasses()
{
  RegisterClasses({&TPropertyKeyAnimation::StaticClass(), &TPoint3DKeyAnimation::StaticClass(),
                   &TVector3DKeyAnimation::StaticClass(), &TQuaternion3DKeyAnimation::StaticClass(),
                   &TCoordinateKeyAnimation::StaticClass(), &TSkeletonKeyAnimation::StaticClass(),
                   &TTransformationKeyAnimation::StaticClass()});
  // The controls' types come first, because the mesh type names the control type as its parent.
  RegisterControls3DRttiTypes();
  RegisterRttiType(MeshRttiType());
}

// The list has to name the same classes as the one in RegisterAnimationClasses.
void UnRegisterAnimationClasses()
{
  UnRegisterClasses({&TPropertyKeyAnimation::StaticClass(), &TPoint3DKeyAnimation::StaticClass(),
                     &TVector3DKeyAnimation::StaticClass(), &TQuaternion3DKeyAnimation::StaticClass(),
                     &TCoordinateKeyAnimation::StaticClass(), &TSkeletonKeyAnimation::StaticClass(),
                     &TTransformationKeyAnimation::StaticClass()});
}
