#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Cache.h"
#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/utils/Quelmar.Utils.Quaternions.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

inline float F(double AValue) { return static_cast<float>(AValue); }

TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, float AF)
{
  return {F(A.X + (double(B.X) - A.X) * AF), F(A.Y + (double(B.Y) - A.Y) * AF), F(A.Z + (double(B.Z) - A.Z) * AF)};
}

// The spherical blend of two unit quaternions, the second negated when that is the shorter way (q
// and -q are the same rotation), a normalised linear blend where the two nearly coincide. The result
// is always a unit quaternion.
TQuaternion UnitSlerp(const TQuaternion& a, TQuaternion b, float AF)
{
  double dot = double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z + double(a.W) * b.W;
  if (dot < 0) {
    b = {-b.X, -b.Y, -b.Z, -b.W};
    dot = -dot;
  }
  double w0 = 1.0 - AF;
  double w1 = AF;
  if (dot < 0.9995) {
    const double angle = std::acos(dot);
    const double sine = std::sin(angle);
    w0 = std::sin((1.0 - AF) * angle) / sine;
    w1 = std::sin(double(AF) * angle) / sine;
  }
  return QuaternionNormalize({F(w0 * a.X + w1 * b.X), F(w0 * a.Y + w1 * b.Y), F(w0 * a.Z + w1 * b.Z),
                              F(w0 * a.W + w1 * b.W)});
}

// The same for any two rotations: both are normalised first.
TQuaternion RotationSlerp(const TQuaternion& AFrom, const TQuaternion& ATo, float AF)
{
  return UnitSlerp(QuaternionNormalize(AFrom), QuaternionNormalize(ATo), AF);
}

// The rotation matrix of a unit quaternion (x, y, z, w): m11 = 1 - 2(y² + z²), m12 = 2(xy + zw),
// m13 = 2(xz - yw), and so on; with ATranspose its transpose.
TMatrix3D UnitRotationMatrix(const TQuaternion& q, bool ATranspose = false)
{
  const double x = q.X, y = q.Y, z = q.Z, w = q.W;
  const float r[3][3] = {{F(1 - 2 * (y * y + z * z)), F(2 * (x * y + z * w)), F(2 * (x * z - y * w))},
                         {F(2 * (x * y - z * w)), F(1 - 2 * (x * x + z * z)), F(2 * (y * z + x * w))},
                         {F(2 * (x * z + y * w)), F(2 * (y * z - x * w)), F(1 - 2 * (x * x + y * y))}};
  TMatrix3D m;
  float* rows[3] = {&m.m11, &m.m21, &m.m31};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rows[i][j] = ATranspose ? r[j][i] : r[i][j];
  m.m44 = 1;
  return m;
}

// The rotation matrix of a quaternion, normalised first (the identity for a zero one).
TMatrix3D RotationMatrix(const TQuaternion& AQuaternion)
{
  return UnitRotationMatrix(QuaternionNormalize(AQuaternion));
}

TQuaternion ToQuaternion(const TQuaternion3D& AValue) { return {AValue.X, AValue.Y, AValue.Z, AValue.W}; }

// A transformation key taken apart: its translation, the lengths of its first three rows (as the
// math unit's GetMatrixScale takes them) and its rotation with those lengths divided out, so that a
// scaled key gives the rotation it was made with. The rows of a row-vector rotation give the
// conjugate here; the transpose of its matrix turns it back.
struct TKeyParts {
  TPoint3D Translation;
  TPoint3D Scale;
  TQuaternion Rotation;
};

TKeyParts Decompose(const TMatrix3D& m)
{
  TKeyParts parts;
  parts.Translation = {m.m41, m.m42, m.m43};
  const float* rows[3] = {&m.m11, &m.m21, &m.m31};
  float scale[3];
  TMatrix3D rotation;
  float* target[3] = {&rotation.m11, &rotation.m21, &rotation.m31};
  for (int r = 0; r < 3; ++r) {
    const float* row = rows[r];
    scale[r] = F(std::sqrt(double(row[0]) * row[0] + double(row[1]) * row[1] + double(row[2]) * row[2] +
                           double(row[3]) * row[3]));
    for (int c = 0; c < 3; ++c)
      target[r][c] = scale[r] > 0 ? F(double(row[c]) / scale[r]) : row[c];
  }
  parts.Scale = {scale[0], scale[1], scale[2]};
  parts.Rotation = QuaternionFromMatrix(rotation);
  return parts;
}

// A number member as an integer (whole-valued doubles included, as BSON stores them).
int32_t JSONInt(const TJSONValue& AValue)
{
  if (!AValue.IsNumber())
    throw EInvalidCast("Invalid class typecast");
  if (AValue.IsInt())
    return AValue.GetInt();
  const double d = AValue.GetDouble();
  return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int32_t>(d) : 0;
}

constexpr std::string_view ModulePrefix = "Quelmar.DefTypes.";

} // namespace

// ---- TCustomInterpolatorDef ---------------------------------------------------------------------

TJSONValue TCustomInterpolatorDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddString(object, "Type", ClassName(), AAllocator);
  if (FStage)
    JSONAddString(object, "Stage", FStage->Id, AAllocator);
  else
    JSONAddNull(object, "Stage", AAllocator);
  JSONAddFloat(object, "Duration", Duration, AAllocator);
  JSONAddBool(object, "Loop", Loop, AAllocator);
  JSONAddString(object, "Path", Path, AAllocator);
  TJSONValue keys(rapidjson::kArrayType);
  WriteKeys(keys, AAllocator);
  JSONAddMember(object, "Keys", std::move(keys), AAllocator);
  return object;
}

void TCustomInterpolatorDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  Duration = F(ReadJSONFloat(AValue, "Duration", 1.0));
  Loop = ReadJSONBool(AValue, "Loop", false);
  if (!IsJSONValueOf(AValue, "Path", TJSONValueClass::String))
    throw Exception("failed to load interpolator path - property path value not found");
  Path = ReadJSONString(AValue, "Path", "");
  if (const TJSONValue* keys = ReadJSONArray(AValue, "Keys"))
    ReadKeys(*keys);
}

// ---- TInterpolatorDef<T> ------------------------------------------------------------------------

template <class T>
int64_t TInterpolatorDef<T>::GetSize() const
{
  return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)) +
         int64_t(FKeys.capacity() * sizeof(TKey));
}

template <class T>
void TInterpolatorDef<T>::AddKeys(std::span<const float> AKeyTimes, std::span<const T> AKeyValues,
                                  std::span<const TInterpolationType> AIntVals)
{
  if (AKeyTimes.size() != AKeyValues.size() && AKeyValues.empty())
    throw Exception("failed to add multiple interpolator keys - array length differs");
  FKeys.reserve(FKeys.size() + AKeyTimes.size());
  size_t lastValue = 0;
  for (size_t i = 0; i < AKeyTimes.size(); ++i) {
    const TInterpolationType interpolation = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
    if (i < AKeyValues.size())
      lastValue = i;
    AddKey(AKeyTimes[i], AKeyValues[lastValue], interpolation);
  }
}

template <class T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues()
{
  const size_t n = FKeys.size();
  if (n == 0)
    return;
  if (n == 1) {
    const TKey first = FKeys[0];
    AddKey(1.0f, first.Value, first.Interpolation);
    if (!(Duration > 0))
      Duration = 1.0f;
    return;
  }
  // The last key in list order marks the end; the keys are not sorted.
  Duration = FKeys.back().Key;
  if (!(Duration > 0) || std::fabs(double(Duration) - 1.0) <= 1e-6)
    return;
  const double duration = Duration;
  for (TKey& key : FKeys)
    key.Key = F(double(key.Key) / duration);
}

template <class T>
bool TInterpolatorDef<T>::FindKeys(float ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const
{
  AKeyStart = nullptr;
  AKeyStop = nullptr;
  const double delta = ADelta;
  for (size_t i = 0; i + 1 < FKeys.size(); ++i)
    if (delta >= double(FKeys[i].Key) && double(FKeys[i + 1].Key) >= delta) {
      AKeyStart = &FKeys[i];
      AKeyStop = &FKeys[i + 1];
      return true;
    }
  return false;
}

template <class T>
bool TInterpolatorDef<T>::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                 T& AValue) const
{
  const TKey* start;
  const TKey* stop;
  if (!FindKeys(ADelta, start, stop))
    return false;
  // Two keys at one time enclose only that time: the first key's value holds there.
  const double span = double(stop->Key) - start->Key;
  const float f = span > 0 ? F((double(ADelta) - start->Key) / span) : 0.0f;
  AKey = ADelta;
  AInterpolation = TInterpolationType::Linear;
  AValue = Blend(start->Value, stop->Value, f);
  return true;
}

template <class T>
void TInterpolatorDef<T>::WriteKeys(TJSONValue& AArray, TJSONAllocator& AAllocator) const
{
  AArray.Reserve(static_cast<rapidjson::SizeType>(FKeys.size()), AAllocator);
  for (const TKey& key : FKeys) {
    TJSONValue object(rapidjson::kObjectType);
    JSONAddFloat(object, "Key", key.Key, AAllocator);
    JSONAddInt(object, "Interpolation", static_cast<int>(key.Interpolation), AAllocator);
    JSONAddString(object, "Value", ValueToText(key.Value), AAllocator);
    AArray.PushBack(std::move(object), AAllocator);
  }
}

template <class T>
void TInterpolatorDef<T>::ReadKeys(const TJSONValue& AArray)
{
  FKeys.reserve(FKeys.size() + AArray.Size());
  for (const TJSONValue& element : AArray.GetArray()) {
    const TJSONValue& object = CheckJSONObject(element);
    // Added first: a key that fails to read stays with what it read.
    TKey& key = AddEmptyKey();
    const TJSONValue* time = FindJSONMember(object, "Key");
    if (!time)
      throw Exception("failed to load interpolator key - key value not found");
    if (!time->IsNumber())
      throw EInvalidCast("Invalid class typecast");
    key.Key = F(time->GetDouble());
    const TJSONValue* interpolation = FindJSONMember(object, "Interpolation");
    if (!interpolation)
      throw Exception("failed to load interpolator key - key interpolation method not found");
    key.Interpolation = static_cast<TInterpolationType>(JSONInt(*interpolation));
    // A key without "Value" keeps the zero value.
    if (const TJSONValue* value = FindJSONMember(object, "Value"))
      key.Value = ValueFromText(JSONValueToText(*value));
  }
}

template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<TPoint3DArrayRef>;

// ---- the five kinds -----------------------------------------------------------------------------

TPoint3D TPoint3DInterpolatorDef::Blend(const TPoint3D& A, const TPoint3D& B, float AF) const
{
  return Lerp(A, B, AF);
}

std::string TPoint3DInterpolatorDef::ValueToText(const TPoint3D& AValue) const { return Point3DToStr(AValue); }

TPoint3D TPoint3DInterpolatorDef::ValueFromText(std::string_view AText) const { return StrToPoint3D(AText); }

TVector3D TVector3DInterpolatorDef::Blend(const TVector3D& A, const TVector3D& B, float AF) const
{
  return QuaternionToVector3D(QuaternionSlerp(AF, Vector3DToQuaternion(A), Vector3DToQuaternion(B)));
}

std::string TVector3DInterpolatorDef::ValueToText(const TVector3D& AValue) const { return Vector3DToStr(AValue); }

TVector3D TVector3DInterpolatorDef::ValueFromText(std::string_view AText) const { return StrToVector3D(AText); }

TQuaternion3D TQuaternion3DInterpolatorDef::Blend(const TQuaternion3D& A, const TQuaternion3D& B, float AF) const
{
  return QuaternionToQuaternion3D(RotationSlerp(ToQuaternion(A), ToQuaternion(B), AF));
}

std::string TQuaternion3DInterpolatorDef::ValueToText(const TQuaternion3D& AValue) const
{
  return Quaternion3DToStr(AValue);
}

TQuaternion3D TQuaternion3DInterpolatorDef::ValueFromText(std::string_view AText) const
{
  return StrToQuaternion3D(AText);
}

TMatrix3D TTransformationInterpolatorDef::Blend(const TMatrix3D& A, const TMatrix3D& B, float AF) const
{
  const TKeyParts a = Decompose(A);
  const TKeyParts b = Decompose(B);
  const TPoint3D scale = Lerp(a.Scale, b.Scale, AF);
  // Scaling(S) x R x Translation(T): the rows of R scaled, the translation in the fourth row.
  TMatrix3D result = UnitRotationMatrix(UnitSlerp(a.Rotation, b.Rotation, AF), true);
  float* rows[3] = {&result.m11, &result.m21, &result.m31};
  const float factors[3] = {scale.X, scale.Y, scale.Z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      rows[r][c] = F(double(rows[r][c]) * factors[r]);
  const TPoint3D translation = Lerp(a.Translation, b.Translation, AF);
  result.m41 = translation.X;
  result.m42 = translation.Y;
  result.m43 = translation.Z;
  return result;
}

std::string TTransformationInterpolatorDef::ValueToText(const TMatrix3D& AValue) const { return Matrix3DToStr(AValue); }

TMatrix3D TTransformationInterpolatorDef::ValueFromText(std::string_view AText) const { return StrToMatrix3D(AText); }

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&, TPoint3DArrayRef&) const
{
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

TPoint3DArrayRef TMeshInterpolatorDef::Blend(const TPoint3DArrayRef& A, const TPoint3DArrayRef&, float) const
{
  return A;
}

std::string TMeshInterpolatorDef::ValueToText(const TPoint3DArrayRef& AValue) const
{
  return AValue ? Point3DArrayToStr(*AValue) : std::string();
}

TPoint3DArrayRef TMeshInterpolatorDef::ValueFromText(std::string_view AText) const
{
  return std::make_shared<const std::vector<TPoint3D>>(StrToPoint3DArray(AText));
}

// ---- TAnimationStageDef -------------------------------------------------------------------------

int64_t TAnimationStageDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
  for (const auto& track : FInterpolators)
    size += track->GetSize();
  return size;
}

TJSONValue TAnimationStageDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddString(object, "Animation", FAnimation ? FAnimation->Id.str() : std::string(), AAllocator);
  if (FReference)
    JSONAddString(object, "Reference", FReference->Id, AAllocator);
  else
    JSONAddNull(object, "Reference", AAllocator);
  JSONAddMember(object, "Interpolators", JSONArrayOf(FInterpolators, AAllocator), AAllocator);
  return object;
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  try {
    // A stage without target is written with a null "Reference" and reads back so.
    const TJSONValue* reference = FindJSONMember(AValue, "Reference");
    if (reference && reference->IsNull()) {
      SetReference(nullptr);
    } else {
      const std::string id = ReadJSONString(AValue, "Reference", "");
      TModelDef* model = FAnimation && FAnimation->Model() ? FAnimation->Model() : AModel;
      if (!model)
        throw Exception(Format("mesh with id \"%s\" not found", id));
      TCustomDef* target = model->FindJointById(id);
      SetReference(target ? target : model->FindAnyMeshById(id));
    }
    if (const TJSONValue* tracks = ReadJSONArray(AValue, "Interpolators"))
      for (const TJSONValue& element : tracks->GetArray()) {
        const TJSONValue& object = CheckJSONObject(element);
        const std::string type = ReadJSONString(object, "Type", "");
        std::string_view name = type;
        if (name.starts_with(ModulePrefix))
          name.remove_prefix(ModulePrefix.size());
        std::unique_ptr<TCustomInterpolatorDef> track;
        if (name == "TTransformationInterpolatorDef")
          track = std::make_unique<TTransformationInterpolatorDef>(this);
        else if (name == "TPoint3DInterpolatorDef")
          track = std::make_unique<TPoint3DInterpolatorDef>(this);
        else if (name == "TVector3DInterpolatorDef")
          track = std::make_unique<TVector3DInterpolatorDef>(this);
        else if (name == "TQuaternion3DInterpolatorDef")
          track = std::make_unique<TQuaternion3DInterpolatorDef>(this);
        else if (name == "TMeshInterpolatorDef")
          track = std::make_unique<TMeshInterpolatorDef>(this);
        else
          throw Exception(Format("invalid interpolator type found: %s", type));
        // In the stage before it is read: a track that fails to read stays with what it read.
        AddInterpolator(std::move(track))->FromJSON(AModel, object);
      }
  } catch (const Exception& e) {
    throw Exception(Format("failed to load animation stage %s - %s", Id.str(), e.Message()));
  }
}

TCustomDef* TAnimationStageDef::AddInterpolator(std::unique_ptr<TCustomDef> AInter)
{
  TCustomDef* track = AInter.get();
  if (track)
    FInterpolators.push_back(std::move(AInter));
  return track;
}

void TAnimationStageDef::RemoveInterpolator(const TCustomDef* AInter)
{
  const auto it = std::find_if(FInterpolators.begin(), FInterpolators.end(),
                               [&](const auto& track) { return track.get() == AInter; });
  if (it != FInterpolators.end())
    FInterpolators.erase(it);
}

TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const
{
  // A stage holds a handful of tracks.
  for (const auto& track : FInterpolators)
    if (track->Id == AName)
      return track.get();
  return nullptr;
}

float TAnimationStageDef::GetDurationInSeconds() const
{
  float duration = 0;
  for (const auto& track : FInterpolators)
    if (const auto* interpolator = dynamic_cast<const TCustomInterpolatorDef*>(track.get()))
      if (interpolator->Duration > duration)
        duration = interpolator->Duration;
  return duration;
}

// ---- TAnimationDef ------------------------------------------------------------------------------

int64_t TAnimationDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this));
  for (const auto& stage : FStages)
    size += stage->GetSize();
  return size;
}

TJSONValue TAnimationDef::ToJSON(TJSONAllocator& AAllocator) const
{
  TJSONValue object = TCustomDef::ToJSON(AAllocator);
  JSONAddMember(object, "Stages", JSONArrayOf(FStages, AAllocator), AAllocator);
  return object;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONValue& AValue)
{
  TCustomDef::FromJSON(AModel, AValue);
  if (const TJSONValue* stages = ReadJSONArray(AValue, "Stages"))
    for (const TJSONValue& element : stages->GetArray()) {
      const TJSONValue& object = CheckJSONObject(element);
      auto stage = std::make_unique<TAnimationStageDef>(this);
      stage->FromJSON(AModel, object);
      AddStage(std::move(stage));
    }
}

TAnimationStageDef* TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> AStage)
{
  if (!AStage)
    return nullptr;
  if (FStages.Contains(AStage.get())) {
    // Ours already: the list stays its only owner.
    TAnimationStageDef* listed = AStage.release();
    throw Exception(Format("TAnimationDef: Stage with id %s already exists", listed->Id.str()));
  }
  if (FindStageById(AStage->Id))
    throw Exception(Format("TAnimationDef: Stage with id %s already exists", AStage->Id.str()));
  return FStages.Add(std::move(AStage));
}

double TAnimationDef::GetDurationInSeconds() const
{
  double duration = 0;
  for (const auto& stage : FStages)
    duration = std::max<double>(duration, stage->GetDurationInSeconds());
  return duration;
}

int64_t TAnimationDef::GetDurationInMilliseconds() const
{
  const double ms = std::ceil(GetDurationInSeconds() * 1000.0);
  return ms < 9.2e18 ? static_cast<int64_t>(ms) : std::numeric_limits<int64_t>::max();
}

int32_t TAnimationDef::FrameCountAt(double ADurationInSeconds, int32_t AFrameRate)
{
  const double frames = std::ceil(ADurationInSeconds * AFrameRate);
  if (std::isnan(frames))
    return 0;
  // A duration from a damaged file must not wrap around the 32-bit count.
  return static_cast<int32_t>(std::clamp(frames, double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

void TAnimationDef::SetFrameRate(int32_t AValue)
{
  if (AValue == FFrameRate)
    return;
  FFrameRate = AValue;
  PrepareAnimationData();
}

void TAnimationDef::PrepareAnimationData()
{
  FDuration = GetDurationInSeconds();
  FFrameCount = ComputeFrameCount(FDuration);
  std::lock_guard guard(FCacheLock);
  if (FBuffers)
    for (auto& [mesh, buffer] : *FBuffers)
      buffer->SetFrameCount(FFrameCount);
}

// ---- frame cache --------------------------------------------------------------------------------

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnimation) : FMesh(AMesh), FAnimation(AAnimation)
{
  if (FMesh != nullptr)
    FMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() = default;

void TAnimationBuffer::SetFrameCount(int32_t AFrameCount)
{
  std::lock_guard guard(FLock);
  if (FrameCount() == AFrameCount)
    return;
  IsBuffered = false;
  FBufferedFrames = 0;
  FFrames.clear();
  FFrames.reserve(static_cast<size_t>(std::max(AFrameCount, 0)));
  for (int32_t i = 0; i < AFrameCount; ++i)
    FFrames.push_back(CreateMeshBufferObject(FMesh != nullptr ? FMesh->BufferObject() : nullptr));
}

TAnimationDef::TAnimationDef(TModelDef* AModel) : FModel(AModel) {}

TAnimationDef::~TAnimationDef() = default;

void TAnimationDef::Cache(TObject* ACache)
{
  auto* cache = dynamic_cast<TAnimationCaching*>(ACache);
  if (cache == nullptr)
    throw EInvalidCast("Invalid class typecast");
  std::lock_guard guard(FCacheLock);
  CachingFlags = cache->Flags();
  cache->Execute(this);
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh)
{
  if (AMesh == nullptr)
    return;
  std::lock_guard guard(FCacheLock);
  const bool madeBuffers = !FBuffers;
  if (madeBuffers)
    FBuffers = std::make_unique<TAnimationBuffers>();
  // A buffer marks its mesh and every mesh below it static, so a failure part way (a mesh with a
  // buffer already) takes back the buffers this call added and puts back each mesh's own flag.
  std::vector<std::pair<TMeshDef*, bool>> wasStatic;
  std::vector<const TMeshDef*> added;
  const auto walk = [](auto& self, TMeshDef* AMeshDef, const auto& AVisit) -> void {
    AVisit(AMeshDef);
    if (const TMeshDefList* meshes = AMeshDef->Meshes())
      for (const auto& sub : *meshes)
        self(self, sub.get(), AVisit);
  };
  walk(walk, AMesh, [&](TMeshDef* AMeshDef) { wasStatic.emplace_back(AMeshDef, AMeshDef->IsStatic()); });
  try {
    // Depth first; the model itself has no frames of its own (its geometry is its meshes').
    walk(walk, AMesh, [&](TMeshDef* AMeshDef) {
      if (AMeshDef->AsModelDef() != nullptr)
        return;
      if (FBuffers->count(AMeshDef) != 0)
        throw EListError(detail::SGenericDuplicateItem);
      added.push_back(AMeshDef);
      TAnimationBuffer* buffer =
          FBuffers->emplace(AMeshDef, std::make_unique<TAnimationBuffer>(AMeshDef, this)).first->second.get();
      buffer->FBufferedFrames = 0;
      buffer->SetFrameCount(FFrameCount);
    });
  } catch (...) {
    for (const TMeshDef* mesh : added)
      FBuffers->erase(mesh);
    // Mesh by mesh: the mesh's own setter would pass the flag on to the meshes below.
    for (const auto& [mesh, flag] : wasStatic)
      if (mesh->IsStatic() != flag)
        mesh->TCustomMeshDef::SetIsStatic(flag);
    if (madeBuffers)
      FBuffers.reset();
    throw;
  }
  BufferingState = TAnimationBufferingState::Started;
}

void TAnimationDef::FinalizeCaching()
{
  BufferingState = TAnimationBufferingState::Ready;
}

TAnimationBuffer* TAnimationDef::StartCaching(const TMeshDef* AMesh)
{
  std::lock_guard guard(FCacheLock);
  if (BufferingState == TAnimationBufferingState::Ready || !FBuffers)
    return nullptr;
  auto it = FBuffers->find(AMesh);
  return it != FBuffers->end() ? it->second.get() : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices,
                               TAnimationCachingFlags AFlags)
{
  if (ABuffer == nullptr || AVertices == nullptr || AIndices == nullptr)
    return;
  std::lock_guard guard(FCacheLock);
  if (ABuffer->FBufferedFrames >= FFrameCount) {
    BufferingState = TAnimationBufferingState::Cached;
    return;
  }
  BufferingState = TAnimationBufferingState::Caching;
  // A buffer sized before the frame count changed has fewer frames: nothing to store into then.
  IMeshBufferObject* target =
      ABuffer->FBufferedFrames < ABuffer->FrameCount() ? ABuffer->FFrames[size_t(ABuffer->FBufferedFrames)].get() : nullptr;
  if (target != nullptr) {
    const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
    if (AFlags.Contains(TAnimationCachingFlag::Compressed)) {
      if (positions)
        target->SetCompressed(TMeshBufferComponent::Vertex,
                              TAnimationFrameCompression::Compress(TVertexFormat::Vertex, *AVertices));
      else
        target->SetCompressed(TMeshBufferComponent::All,
                              TAnimationFrameCompression::Compress(AVertices->Buffer(), AVertices->Size()));
    } else if (positions && AVertices->VertexSize() == VertexFormatSize(TVertexFormat::Vertex)) {
      // A position buffer (what a position bake skins into) is the packed array already.
      target->PushData(TMeshBufferComponent::Vertex, AVertices->Buffer(), AVertices->Size());
    } else if (positions) {
      if (!FScratch)
        FScratch = std::make_unique<TMemoryStream>();
      TAnimationFrameCompression::SetSourceStream(TVertexFormat::Vertex, *AVertices, *FScratch);
      target->PushData(TMeshBufferComponent::Vertex, FScratch->Memory(), FScratch->Size());
    } else {
      target->PushData(TMeshBufferComponent::All, AVertices->Buffer(), AVertices->Size());
    }
  }
  ++ABuffer->FBufferedFrames;
  if (ABuffer->FBufferedFrames >= FFrameCount)
    BufferingState = TAnimationBufferingState::Cached;
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer)
{
  if (ABuffer == nullptr)
    return;
  std::lock_guard guard(FCacheLock);
  ABuffer->IsBuffered = true;
}

IMeshBufferObject* TAnimationDef::GetNextCacheFrame(const TMeshDef* AMesh, int32_t AFrame)
{
  std::lock_guard guard(FCacheLock);
  try {
    if (BufferingState != TAnimationBufferingState::Ready || !FBuffers)
      return nullptr;
    auto it = FBuffers->find(AMesh);
    if (it == FBuffers->end())
      return nullptr;
    TAnimationBuffer& buffer = *it->second;
    if (buffer.FFrames.empty())
      return nullptr;
    if (AFrame < 0 || AFrame >= buffer.FrameCount())
      AFrame = 0;
    IMeshBufferObject* frame = buffer.FFrames[size_t(AFrame)].get();
    // The mesh's GPU object is made (and remade) by queued jobs, so it is looked up now, never
    // kept from when the frame was made: a frame draws whatever the mesh holds at this moment.
    if (frame != nullptr && buffer.FMesh != nullptr)
      frame->SetStaticBuffer(buffer.FMesh->BufferObject());
    return frame;
  } catch (const Exception& e) {
    Log::d("GetNextCacheFrame failed - " + e.Message());
    throw;
  }
}

// ---- UnifyInterpolators -------------------------------------------------------------------------
//
// Per stage: the tracks named below are picked by kind and exact path (the last of each kind
// wins). They give one merged matrix track of N keys, N being the key count of the first picked
// track in the order rotation vector, rotation quaternion, rotation angles, position, scale. Key k
// is built from each picked component at sample time t = k / (N - 1): a component with N keys
// gives its key k unchanged, any other is sampled. A component that yields no value at t (no pair of
// its keys encloses t) contributes the identity. The key's matrix is Scaling x Rotation x
// Translation, passed to the callback, then multiplied by the stage's base matrix; the picked
// tracks are removed.

namespace {

// The value, time and interpolation a component gives for key k; identity, 0 and Linear when it
// yields nothing at t.
template <class T>
void SampleComponent(const TInterpolatorDef<T>& ATrack, int32_t ACount, int32_t AIndex, float AT, T& AValue,
                     float& ATime, TInterpolationType& AInterpolation)
{
  if (ATrack.KeyCount() == ACount) {
    const TInterpolatorKeyDef<T>& key = ATrack.Keys()[static_cast<size_t>(AIndex)];
    AValue = key.Value;
    ATime = key.Key;
    AInterpolation = key.Interpolation;
  } else if (!ATrack.ComputeInterpolatedKey(AT, ATime, AInterpolation, AValue)) {
    ATime = 0;
    AInterpolation = TInterpolationType::Linear;
  }
}

TUnifyInterpolatorOption RotationOrder(TUnifyInterpolatorOptions AOptions)
{
  for (int order = 0; order <= int(TUnifyInterpolatorOption::EulerXZY); ++order)
    if (AOptions.Contains(TUnifyInterpolatorOption(order)))
      return TUnifyInterpolatorOption(order);
  return TUnifyInterpolatorOption::EulerXYZ;
}

} // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback)
{
  const TUnifyInterpolatorOption order = RotationOrder(AOptions);
  for (const auto& stage : FStages) {
    try {
      UnifyStage(*stage, order, ACallback);
    } catch (const std::exception& e) {
      const std::string message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                                      : std::string(e.what());
      ::Log::d(Format("failed to unify stage interpolators: %s\r\n%s", stage->Id.str(), message));
    }
  }
}

void TAnimationDef::UnifyStage(TAnimationStageDef& AStage, TUnifyInterpolatorOption AOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback)
{
  TMatrix3D base = TMatrix3D::Identity();
  if (!AStage.KeyUnifyAbsolute)
    if (const auto* target = dynamic_cast<const TTransformDef*>(AStage.Reference()))
      base = target->Transform;

  TVector3DInterpolatorDef* rotationVector = nullptr;
  TQuaternion3DInterpolatorDef* rotationQuaternion = nullptr;
  TPoint3DInterpolatorDef* scale = nullptr;
  TPoint3DInterpolatorDef* position = nullptr;
  TPoint3DInterpolatorDef* rotationAngles = nullptr;
  // The merged track lasts as long as the longest track it replaces: a clip shorter than a second
  // keeps its own length (starting from a second would play it slowed to one); a second only when
  // no track says how long it lasts.
  float duration = 0.0f;
  for (const auto& track : AStage.Interpolators()) {
    bool picked = true;
    if (auto* vector = dynamic_cast<TVector3DInterpolatorDef*>(track.get()); vector && vector->Path == "RotationAngle.Vector")
      rotationVector = vector;
    else if (auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(track.get());
             quaternion && quaternion->Path == "Quaternion")
      rotationQuaternion = quaternion;
    else if (auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(track.get()); point && point->Path == "Scale.Point")
      scale = point;
    else if (point && point->Path == "Position.Point")
      position = point;
    else if (point && point->Path == "RotationAngle.Point")
      rotationAngles = point;
    else
      picked = false;
    if (picked)
      duration = std::max(duration, static_cast<const TCustomInterpolatorDef&>(*track).Duration);
  }

  const TCustomInterpolatorDef* first = rotationVector       ? static_cast<TCustomInterpolatorDef*>(rotationVector)
                                        : rotationQuaternion ? static_cast<TCustomInterpolatorDef*>(rotationQuaternion)
                                        : rotationAngles     ? static_cast<TCustomInterpolatorDef*>(rotationAngles)
                                        : position           ? static_cast<TCustomInterpolatorDef*>(position)
                                                             : static_cast<TCustomInterpolatorDef*>(scale);
  if (!first)
    return;
  const int32_t count = first->KeyCount();

  auto merged = std::make_unique<TTransformationInterpolatorDef>(&AStage);
  merged->Id = Format("%s_transform_merged_%d", AStage.Id.str(), static_cast<int64_t>(AStage.Interpolators().size()));
  merged->Duration = duration > 0 ? duration : 1.0f;
  merged->ReserveKeys(static_cast<size_t>(count));
  auto* track = static_cast<TTransformationInterpolatorDef*>(AStage.AddInterpolator(std::move(merged)));

  for (int32_t k = 0; k < count; ++k) {
    // A single key is taken at the start.
    const float t = count > 1 ? F(double(k) / double(count - 1)) : 0.0f;
    TMatrix3D scaling = TMatrix3D::Identity();
    TMatrix3D rotation = TMatrix3D::Identity();
    TMatrix3D translation = TMatrix3D::Identity();
    float time = -1;
    TInterpolationType interpolation = TInterpolationType::Linear;
    float rotationTime = 0, positionTime = 0, scaleTime = 0;
    TInterpolationType rotationInterpolation{}, positionInterpolation{}, scaleInterpolation{};

    if (scale) {
      TPoint3D value(1, 1, 1);
      SampleComponent<TPoint3D>(*scale, count, k, t, value, scaleTime, scaleInterpolation);
      scaling = TMatrix3D::CreateScaling(value);
    }
    if (rotationVector) {
      TVector3D value(0, 0, 0, 1);
      SampleComponent<TVector3D>(*rotationVector, count, k, t, value, rotationTime, rotationInterpolation);
      rotation = RotationMatrix(Vector3DToQuaternion(value));
    } else if (rotationQuaternion) {
      TQuaternion3D value = TQuaternion3D::Identity();
      SampleComponent<TQuaternion3D>(*rotationQuaternion, count, k, t, value, rotationTime, rotationInterpolation);
      rotation = RotationMatrix(ToQuaternion(value));
    } else if (rotationAngles) {
      TPoint3D value;
      SampleComponent<TPoint3D>(*rotationAngles, count, k, t, value, rotationTime, rotationInterpolation);
      rotation = MatrixToMatrix3D(EulerToRotationMatrix(value, AOrder));
    }
    if (position) {
      TPoint3D value;
      SampleComponent<TPoint3D>(*position, count, k, t, value, positionTime, positionInterpolation);
      translation = TMatrix3D::CreateTranslation(value);
    }

    if (rotationVector || rotationQuaternion || rotationAngles) {
      time = std::max(time, rotationTime);
      interpolation = rotationInterpolation;
    }
    if (position) {
      time = std::max(time, positionTime);
      interpolation = positionInterpolation;
    }
    if (scale) {
      time = std::max(time, scaleTime);
      interpolation = scaleInterpolation;
    }
    TMatrix3D key = scaling * rotation * translation;
    if (ACallback)
      ACallback(AStage, time, key, interpolation);
    track->AddKey(time, key * base, interpolation);
  }

  for (const TCustomDef* picked : {static_cast<TCustomDef*>(scale), static_cast<TCustomDef*>(position),
                                   static_cast<TCustomDef*>(rotationVector), static_cast<TCustomDef*>(rotationQuaternion),
                                   static_cast<TCustomDef*>(rotationAngles)})
    if (picked)
      AStage.RemoveInterpolator(picked);
}
