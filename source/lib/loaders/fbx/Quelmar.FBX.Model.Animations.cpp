// The animation stacks of TFBXModel (see Quelmar.FBX.Model.h).
//
// A stack (one take) holds layers, a layer curve nodes, and a curve node animates one property of
// one model ("T", "R" or "S": its "Lcl Translation", "Lcl Rotation" or "Lcl Scaling") through up to
// three curves, one per axis, which the connection's property names ("d|X", "d|Y", "d|Z"). An axis
// without a curve keeps the curve node's own value for it. Each animated joint gets a stage; its
// curve nodes first become point tracks on one time line per node, which are then composed into
// one track of the joint's local matrix (UnifyStage): the values of a curve are the model's property
// values themselves, so every key is the model's whole FBX transform with those values in place of
// its own, exactly as the joint's bind transform is built.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ---- curves -------------------------------------------------------------------------------------

void TCurveKeys::Sort()
{
  if (Times.size() < 2 || Times.size() != Values.size())
    return;
  if (std::is_sorted(Times.begin(), Times.end()))
    return;
  std::vector<size_t> order(Times.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t A, size_t B) { return Times[A] < Times[B]; });
  std::vector<int64_t> times(order.size());
  std::vector<float> values(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    times[i] = Times[order[i]];
    values[i] = Values[order[i]];
  }
  Times.swap(times);
  Values.swap(values);
}

void TCurveKeys::Normalize()
{
  Sort();
  ShiftToZero(std::span<TCurveKeys>(this, 1));
}

void TCurveKeys::ShiftToZero(std::span<TCurveKeys> ACurves)
{
  // The earliest and the latest time of all the curves. The latest must still fit once moved: a
  // file's times may lie anywhere in the 64-bit range, and times more than that range apart have no
  // place on one time line that starts at 0.
  int64_t first = 0;
  int64_t last = std::numeric_limits<int64_t>::min();
  for (const TCurveKeys& curve : ACurves)
    if (!curve.Times.empty()) {
      const auto [low, high] = std::minmax_element(curve.Times.begin(), curve.Times.end());
      first = std::min(first, *low);
      last = std::max(last, *high);
    }
  if (first == 0)
    return;
  // first < 0 here, so the sum cannot overflow; last - first can only when this holds.
  if (last > std::numeric_limits<int64_t>::max() + first)
    throw Exception("time values out of range");
  for (TCurveKeys& curve : ACurves)
    for (int64_t& time : curve.Times)
      time -= first;
}

bool TCurveKeys::ValueAt(int64_t ATime, float& AValue) const
{
  const size_t n = KeyCount();
  if (n == 0)
    return false;
  if (ATime <= Times[0]) {
    AValue = Values[0];
    return true;
  }
  if (ATime >= Times[n - 1]) {
    AValue = Values[n - 1];
    return true;
  }
  // The last key at or before the time; the next one lies after it.
  const size_t j = size_t(std::upper_bound(Times.begin(), Times.begin() + std::ptrdiff_t(n), ATime) - Times.begin()) - 1;
  // In double: two times of a file may lie further apart than int64_t holds.
  const double span = double(Times[j + 1]) - double(Times[j]);
  const double f = span > 0 ? (double(ATime) - double(Times[j])) / span : 0.0;
  AValue = float(double(Values[j]) + (double(Values[j + 1]) - double(Values[j])) * f);
  return true;
}

bool T3DPointInterpolatorKeys::Unify(std::vector<float>& AKeys, std::vector<TPoint3D>& AValues,
                                     std::vector<TInterpolationType>& ATypes) const
{
  AKeys.clear();
  AValues.clear();
  ATypes.clear();
  std::vector<int64_t> times;
  const TCurveKeys* first = nullptr;
  for (const TCurveKeys& axis : Point) {
    const size_t n = axis.KeyCount();
    if (n == 0)
      continue;
    if (first == nullptr)
      first = &axis;
    times.insert(times.end(), axis.Times.begin(), axis.Times.begin() + std::ptrdiff_t(n));
  }
  if (first == nullptr)
    return false;
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  AKeys.reserve(times.size());
  AValues.reserve(times.size());
  ATypes.reserve(times.size());
  for (const int64_t time : times) {
    const float seconds = float(double(time) / FBXTicksPerSecond);
    if (seconds < 0)
      throw Exception("negative time values not supported");
    TPoint3D point = Default;
    for (int axis = 0; axis < 3; ++axis) {
      float value;
      if (Point[axis].ValueAt(time, value))
        point[axis] = value;
    }
    AKeys.push_back(seconds);
    AValues.push_back(point);
    ATypes.push_back(first->_Type);
  }
  return true;
}

// ---- stacks -------------------------------------------------------------------------------------

namespace {

std::string ObjectName(const TFBXNode& ANode)
{
  return std::string(ExtractFBXObjectName(ANode.NodeName()));
}

// The path of the point track a curve node's property gives, or none.
const char* CurvePath(std::string_view AName)
{
  if (AName == "T")
    return "Position.Point";
  if (AName == "R")
    return "RotationAngle.Point";
  if (AName == "S")
    return "Scale.Point";
  return nullptr;
}

bool IsIgnoredCurveNode(std::string_view AName)
{
  static constexpr std::string_view Ignored[] = {
      "DeformPercent", "lockInfluenceWeights", "lockInfluenceWeights1", "lockInfluenceWeights2", "Visibility",
      "blendOrient1",  "GameIKBlend",          "FK_IK_Blend",           "filmboxTypeID",         "Light_Color",
      "Light_Multiplier", "liw",               "velocity",              "height"};
  return std::find(std::begin(Ignored), std::end(Ignored), AName) != std::end(Ignored);
}

// The curve node's own value of an axis ("d|X", "d|Y", "d|Z" in its "Properties70"), if it has one.
bool CurveNodeDefault(const TFBXNode& ACurveNode, std::string_view AAxis, float& AValue)
{
  for (const TFBXNode* properties : ACurveNode.FindNodes("Properties70"))
    for (const TFBXNode* entry : properties->FindNodes("P")) {
      const TFBXProperty* name = entry->Property(0);
      const TFBXProperty* value = entry->Property(4);
      if (name == nullptr || name->TypeCode() != 'S' || name->Text() != AAxis || value == nullptr)
        continue;
      switch (value->TypeCode()) {
      case 'F': case 'D': case 'I': case 'L': case 'Y':
        AValue = float(value->AsDouble());
        return true;
      default:
        return false;
      }
    }
  return false;
}

// The track of the stage with that id, made (with the path) when missing.
TPoint3DInterpolatorDef* PointTrack(TAnimationStageDef& AStage, const std::string& AId, const char* APath)
{
  if (TCustomDef* found = AStage.FindInterpolatorById(AId)) {
    if (auto* track = dynamic_cast<TPoint3DInterpolatorDef*>(found))
      return track;
    throw Exception("failed to add/retrieve interpolator");
  }
  auto made = std::make_unique<TPoint3DInterpolatorDef>(&AStage);
  made->Id = AId;
  made->Path = APath;
  return static_cast<TPoint3DInterpolatorDef*>(AStage.AddInterpolator(std::move(made)));
}

// The track's value at ASeconds (its keys in seconds, not yet normalised), holding its ends.
TPoint3D SampleTrack(const TPoint3DInterpolatorDef& ATrack, float ASeconds)
{
  const auto& keys = ATrack.Keys();
  if (ASeconds <= keys.front().Key)
    return keys.front().Value;
  if (ASeconds >= keys.back().Key)
    return keys.back().Value;
  const auto next = std::upper_bound(keys.begin(), keys.end(), ASeconds,
                                     [](float ATime, const auto& AKey) { return ATime < AKey.Key; });
  const auto& b = *next;
  const auto& a = *(next - 1);
  const float span = b.Key - a.Key;
  const float f = span > 0 ? (ASeconds - a.Key) / span : 0.0f;
  return a.Value + (b.Value - a.Value) * f;
}

} // namespace

std::unique_ptr<TAnimationDef> TFBXModel::LoadAnimationStackFromNode(TFBXNode* AStack, TFBXCache& ACache)
{
  if (AStack->PropertyCount() < 3)
    return nullptr;
  std::string id = ACache.SeparatedAnimationFile.empty() ? ObjectName(*AStack)
                                                        : ExtractFileName(ACache.SeparatedAnimationFile);
  while (FindAnimationById(id) != nullptr)
    id += Format("_%d", AStack->Id());
  auto animation = std::make_unique<TAnimationDef>(this);
  animation->Id = id;
  FStageNodes.clear();
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(AStack)) {
    TFBXNode* layer = connection->Partner(AStack);
    if (connection->Kind == TFBXConnectionKind::fbxOO && layer != AStack && layer->Name() == "AnimationLayer")
      LoadAnimationLayer(layer, ACache, *animation);
  }
  // Only joints are animated: a take that moves none (an object's own motion, say) would be offered
  // and then show one still frame, so it is left out.
  if (animation->Stages().empty()) {
    FStageNodes.clear();
    Log::d(Format("take \"%s\" moves no joint - not imported", FBXMessageText(id)));
    return nullptr;
  }

  // Every track spans the whole take: the last key of any of them.
  float end = 0;
  for (const auto& stage : animation->Stages())
    for (const auto& track : stage->Interpolators())
      if (const auto* points = dynamic_cast<const TPoint3DInterpolatorDef*>(track.get()); points && points->KeyCount() > 0)
        end = std::max(end, points->Keys().back().Key);
  for (const auto& stage : animation->Stages()) {
    const auto node = FStageNodes.find(stage.get());
    UnifyStage(*stage, node != FStageNodes.end() ? node->second : nullptr, end);
  }
  FStageNodes.clear();
  animation->PrepareAnimationData();
  return animation;
}

void TFBXModel::LoadAnimationLayer(TFBXNode* ALayer, TFBXCache& ACache, TAnimationDef& AAnimation)
{
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ALayer)) {
    TFBXNode* curveNode = connection->Partner(ALayer);
    if (connection->Kind == TFBXConnectionKind::fbxOO && curveNode != ALayer &&
        curveNode->Name() == "AnimationCurveNode")
      LoadCurveNodeFromNode(curveNode, ACache, AAnimation);
  }
}

void TFBXModel::LoadCurveNodeFromNode(TFBXNode* ACurveNode, TFBXCache& ACache, TAnimationDef& AAnimation)
{
  TAnimationStageDef* stage = nullptr;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ACurveNode)) {
    TFBXNode* model = connection->Partner(ACurveNode);
    if (connection->Kind != TFBXConnectionKind::fbxOP || model == ACurveNode || model->Name() != "Model")
      continue;
    // The joint of that model: the one made for it, else (a separately read file) the joint of its
    // name.
    TJointDef* joint = JointOfNode(model);
    const std::string name = ObjectName(*model);
    if (joint == nullptr)
      joint = FindJointById(name);
    if (joint == nullptr)
      return;
    if (stage != nullptr)
      throw Exception("stage already detected - multiple stages for a single AnimationCurveNode not allowed in Quelmar3D");
    stage = AAnimation.FindStageById(joint->Id.str());
    if (stage == nullptr) {
      auto made = std::make_unique<TAnimationStageDef>(&AAnimation);
      made->Id = joint->Id;
      made->SetReference(joint);
      stage = AAnimation.AddStage(std::move(made));
    }
    FStageNodes.try_emplace(stage, model);
  }
  if (ACurveNode->PropertyCount() < 3)
    return;
  const std::string name = ObjectName(*ACurveNode);
  if (stage == nullptr) {
    Log::d(Format("stage not found - skipping AnimationCurveNode \"%s\"", FBXMessageText(name)));
    return;
  }
  if (CurvePath(name) != nullptr)
    LoadVectorCurves(ACurveNode, ACache, stage);
  else if (!IsIgnoredCurveNode(name))
    Log::d(Format("interpolator type \"%s\" for AnimationCurveNode not supported", FBXMessageText(name)));
}

void TFBXModel::LoadVectorCurves(TFBXNode* ACurveNode, TFBXCache& ACache, TAnimationStageDef* AStage)
{
  if (AStage == nullptr)
    throw Exception("failed to add/retrieve interpolator - missing stage reference");
  const std::string name = ObjectName(*ACurveNode);
  T3DPointInterpolatorKeys keys;
  // An axis without a curve keeps the curve node's value, else the model's own.
  const auto node = FStageNodes.find(AStage);
  if (node != FStageNodes.end()) {
    const TFBXTransformValues own = TFBXTransformValues::Read(*node->second);
    keys.Default = name == "T" ? own.LclTranslation : name == "R" ? own.LclRotation : own.LclScaling;
  }
  static constexpr std::string_view AxisNames[3] = {"d|X", "d|Y", "d|Z"};
  for (int axis = 0; axis < 3; ++axis)
    CurveNodeDefault(*ACurveNode, AxisNames[axis], keys.Default[axis]);

  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ACurveNode)) {
    TFBXNode* curve = connection->Partner(ACurveNode);
    if (connection->Kind != TFBXConnectionKind::fbxOP || curve == ACurveNode || curve->Name() != "AnimationCurve")
      continue;
    const auto axisName = std::find(std::begin(AxisNames), std::end(AxisNames), connection->Data);
    if (axisName == std::end(AxisNames))
      throw Exception(Format("invalid Point3D value array index = \"%s\"", FBXMessageText(connection->Data)));
    TCurveKeys curveKeys;
    curveKeys.Index = connection->Index;
    curveKeys.Present = true;
    int64_t keyVer = 0;
    if (const TFBXProperty* version = curve->FindNodeProperty("KeyVer", 0))
      if (version->TypeCode() == 'I' || version->TypeCode() == 'L' || version->TypeCode() == 'Y')
        keyVer = version->AsInt64();
    if (const TFBXProperty* values = curve->FindNodeProperty("KeyValueFloat", 0)) {
      if (values->TypeCode() != 'd' && values->TypeCode() != 'f')
        throw Exception("invalid data type in \"KeyValueFloat\" property of AnimationCurve");
      curveKeys.Values = values->GetArray<float>();
    }
    if (const TFBXProperty* times = curve->FindNodeProperty("KeyTime", 0)) {
      if (times->TypeCode() != 'l' && times->TypeCode() != 'i')
        throw Exception("invalid data type in \"KeyTime\" property of AnimationCurve");
      curveKeys.Times = times->GetArray<int64_t>();
    }
    if (const TFBXProperty* flags = curve->FindNodeProperty("KeyAttrFlags", 0)) {
      if (flags->TypeCode() != 'i' && flags->TypeCode() != 'l')
        throw Exception("invalid data type in \"KeyAttrFlags\" property of AnimationCurve");
      // An empty list says nothing: the keys stay linear.
      const std::vector<int64_t> values = flags->GetArray<int64_t>();
      if (!values.empty() && (values[0] & 0x4) == 0 && (values[0] & 0x8) != 0)
        curveKeys._Type = TInterpolationType::Cubic;
    }
    // A time without a value (or a value without a time) says nothing: the pairs are the keys.
    if (curveKeys.Times.size() != curveKeys.Values.size()) {
      Log::d(Format("%s: Times=%d, Values=%d", AStage->Id.str(), int64_t(curveKeys.Times.size()),
                    int64_t(curveKeys.Values.size())));
      curveKeys.Times.resize(curveKeys.KeyCount());
      curveKeys.Values.resize(curveKeys.Times.size());
    }
    curveKeys.Sort();
    keys.Point[axisName - std::begin(AxisNames)] = std::move(curveKeys);
    keys.KeyVer = keyVer;
  }
  // Curves that start before 0 are moved to start at 0 together, so that the axes stay in step.
  TCurveKeys::ShiftToZero(keys.Point);
  AStage->KeyUnifyAbsolute = keys.KeyVer % 2 == 0;

  std::vector<float> times;
  std::vector<TPoint3D> points;
  std::vector<TInterpolationType> types;
  if (!keys.Unify(times, points, types))
    return;
  TPoint3DInterpolatorDef* track = PointTrack(*AStage, Format("%s_%s", AStage->Id.str(), std::string(CurvePath(name))),
                                              CurvePath(name));
  track->AddKeys(times, points, types);
}

// ---- the joint's matrix track ---------------------------------------------------------------------

void TFBXModel::UnifyStage(TAnimationStageDef& AStage, TFBXNode* AModelNode, float AEnd)
{
  TPoint3DInterpolatorDef* tracks[3] = {}; // position, rotation, scale
  for (const auto& track : AStage.Interpolators())
    if (auto* points = dynamic_cast<TPoint3DInterpolatorDef*>(track.get()); points && points->KeyCount() > 0) {
      if (points->Path == "Position.Point")
        tracks[0] = points;
      else if (points->Path == "RotationAngle.Point")
        tracks[1] = points;
      else if (points->Path == "Scale.Point")
        tracks[2] = points;
    }
  if (AModelNode == nullptr || (tracks[0] == nullptr && tracks[1] == nullptr && tracks[2] == nullptr))
    return;

  // The times: every key of the three tracks, the start and the end of the take.
  std::vector<float> times{0.0f, AEnd};
  for (TPoint3DInterpolatorDef* track : tracks)
    if (track != nullptr)
      for (const auto& key : track->Keys())
        times.push_back(key.Key);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // Matrix keys blend linearly: a segment that turns far gets keys between, at most 10 degrees
  // apart (at most 64 to a segment, and at most three times the keys there are, so that a file
  // cannot make the track grow without bound).
  if (tracks[1] != nullptr) {
    std::vector<int> pieces(times.size(), 1);
    size_t added = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const TPoint3D a = SampleTrack(*tracks[1], times[i - 1]);
      const TPoint3D b = SampleTrack(*tracks[1], times[i]);
      const float turn = std::max({std::fabs(b.X - a.X), std::fabs(b.Y - a.Y), std::fabs(b.Z - a.Z)});
      // Compared as a float first: a file's angle may be far past the range of int.
      pieces[i] = !(turn > 10.0f) ? 1 : turn >= 640.0f ? 64 : int(std::ceil(turn / 10.0f));
      added += size_t(pieces[i] - 1);
    }
    if (added > 0 && added <= std::max<size_t>(1024, 3 * times.size())) {
      std::vector<float> dense;
      dense.reserve(times.size() + added);
      for (size_t i = 0; i < times.size(); ++i) {
        for (int p = 1; p < pieces[i]; ++p)
          dense.push_back(times[i - 1] + (times[i] - times[i - 1]) * float(p) / float(pieces[i]));
        dense.push_back(times[i]);
      }
      times.swap(dense);
    }
  }

  TJointDef* joint = dynamic_cast<TJointDef*>(AStage.Reference());
  AModelNode->SetDefinition(FindDefinition(AModelNode->Name()));
  TFBXTransformValues values = TFBXTransformValues::Read(*AModelNode);
  // A root joint stands where its parents and the file's axes put it.
  const TMatrix3D outer =
      joint != nullptr && joint->Parent() == nullptr ? ParentChainTransform(AModelNode) : TMatrix3D::Identity();

  auto merged = std::make_unique<TTransformationInterpolatorDef>(&AStage);
  merged->Id = Format("%s_transform_merged_%d", AStage.Id.str(), int64_t(AStage.Interpolators().size()));
  merged->ReserveKeys(times.size());
  for (const float time : times) {
    if (tracks[0] != nullptr)
      values.LclTranslation = SampleTrack(*tracks[0], time);
    if (tracks[1] != nullptr)
      values.LclRotation = SampleTrack(*tracks[1], time);
    if (tracks[2] != nullptr)
      values.LclScaling = SampleTrack(*tracks[2], time);
    // The keys are samples of the curves: an eased blend between two of them would make the motion
    // stop at every key, whatever the curves' own interpolation.
    merged->AddKey(time, ComposeTransform(values) * outer, TInterpolationType::Linear);
  }
  merged->NormalizeKeyTimeValues();
  for (TPoint3DInterpolatorDef* track : tracks)
    if (track != nullptr)
      AStage.RemoveInterpolator(track);
  AStage.AddInterpolator(std::move(merged));
}

// ---- further files ------------------------------------------------------------------------------

std::unique_ptr<TAnimationDef> TFBXModel::FindAnimationStack(TFBXNode* AObjects, TFBXCache& ACache)
{
  for (TFBXNode* stack : AObjects->FindNodes("AnimationStack"))
    if (std::unique_ptr<TAnimationDef> animation = LoadAnimationStackFromNode(stack, ACache))
      return animation;
  return nullptr;
}

std::unique_ptr<TAnimationDef> TFBXModel::AddAnimationFromStream(TStream& AStream, const std::string& AFileName,
                                                                 TFBXCache& ACache)
{
  struct TSeparated {
    TFBXCache& Cache;
    ~TSeparated() { Cache.SeparatedAnimationFile.clear(); }
  } separated{ACache};
  ACache.SeparatedAnimationFile = AFileName.empty() ? std::string("animation") : AFileName;
  TFBXNode* connections = nullptr;
  TFBXNode* objects = nullptr;
  ReadStructure(AStream, ACache, true, connections, objects);
  if (connections == nullptr)
    throw Exception("failed to find \"Connections\" node in file structure");
  LoadConnections(connections, ACache, true);
  if (objects == nullptr)
    throw Exception("failed to find \"Objects\" node in file structure");
  return FindAnimationStack(objects, ACache);
}
