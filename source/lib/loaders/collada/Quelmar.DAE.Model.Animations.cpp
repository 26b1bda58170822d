// The animations of TDAEModel (see Quelmar.DAE.Model.h).
//
// A channel animates one transformation element of a node, or one number of it ("Bone/transform"
// a whole matrix, "Cube/location.X" the X of a translate, "Cube/rotationZ.ANGLE" an angle). Its
// sampler gives the key times (INPUT), one value per key (OUTPUT) and per key an interpolation
// name (INTERPOLATION: STEP holds a key's value until the next key; the other names blend).
//
// What the channels move becomes the stages of one animation, each with whole matrices as keys:
// - a joint node: a stage on its joint. A node animated by one channel on its one matrix element
//   gets that channel's keys as they are (transposed into row vectors); otherwise the node's
//   transformation is put together from its elements at every key time of its channels;
// - every placed mesh below an animated node that is no joint (or of a joint's node itself): a stage
//   on the mesh whose keys are the mesh's place relative to the model at every key time of the
//   animated nodes above it.
// The root joint's keys take in the nodes above it, as its transformation does.
//
// Key times become fractions of the track's duration (its last time); a track whose last time is 0
// keeps its times and lasts 0 seconds. Channels that name no node raise EDAEError; a channel whose
// element the node lacks, whose values do not fit the element, or whose sampler is missing is left
// out with a log line.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/Quelmar.Loader.Animations.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

struct TChannel {
  std::string Animation; // the animation element's id
  std::string Target;
  size_t Step = 0;
  int Component = -1; // the number of the element it moves, -1 for all of them
  int Width = 0;      // numbers per key
  std::vector<float> Times;
  std::vector<float> Values;
  std::vector<bool> Holds; // per key: STEP
};

TInterpolationType InterpolationOfName(std::string_view AName)
{
  static constexpr std::string_view names[] = {"LINEAR",      "QUADRATIC", "CUBIC",   "QUARTIC", "QUINTIC", "SINUSOIDAL",
                                                "EXPONENTIAL", "CIRCULAR",  "ELASTIC", "BACK",    "BOUNCE"};
  for (size_t i = 0; i < std::size(names); ++i)
    if (AName == names[i])
      return static_cast<TInterpolationType>(i);
  return TInterpolationType::Linear;
}

// The number of the element a target's member names: ".X" ... ".W" and ".ANGLE", "(i)" and
// "(row)(column)"; -1 for the whole element, -2 for a member the reader does not know.
int ComponentOfMember(std::string_view AMember)
{
  if (AMember.empty())
    return -1;
  if (AMember.starts_with('.')) {
    const std::string member = UpperCase(AMember.substr(1));
    static constexpr std::string_view members[] = {"X", "Y", "Z", "W"};
    for (size_t i = 0; i < std::size(members); ++i)
      if (member == members[i])
        return int(i);
    return member == "ANGLE" ? 3 : -2;
  }
  int component = 0, parts = 0;
  size_t at = 0;
  while (at < AMember.size() && AMember[at] == '(') {
    const size_t close = AMember.find(')', at);
    int32_t index = 0;
    if (close == std::string_view::npos || !TryStrToInt(AMember.substr(at + 1, close - at - 1), index) || index < 0 ||
        index > 15)
      return -2;
    component = component * 4 + index;
    ++parts;
    at = close + 1;
  }
  return at == AMember.size() && parts > 0 && parts <= 2 && component < 16 ? component : -2;
}

// The first source element of that id in the scope or the animation elements around it.
TDAEElement FindScoped(TDAEElement AScope, const char* AKind, std::string_view AUrl)
{
  const std::string_view id = AUrl.starts_with('#') ? AUrl.substr(1) : AUrl;
  for (pugi::xml_node scope = AScope.Node(); scope && std::string_view(scope.name()) == "animation"; scope = scope.parent())
    for (TDAEElement element : TDAEElement(scope).Children(AKind))
      if (element.Attr("id") == id)
        return element;
  return {};
}

} // namespace

class TDAEModel::TAnimationReader {
public:
  TAnimationReader(TDAEModel& AModel, TAnimationDef& AAnimation) : FModel(AModel), FAnimation(AAnimation) {}

  void ReadLibrary(TDAEElement ALibrary)
  {
    // Every animation element at any depth, in document order.
    std::vector<TDAEElement> pending;
    for (TDAEElement animation : ALibrary.Children("animation"))
      pending.push_back(animation);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
      const TDAEElement animation = pending.back();
      pending.pop_back();
      for (TDAEElement channel : animation.Children("channel"))
        ReadChannel(animation, channel);
      std::vector<TDAEElement> nested;
      for (TDAEElement child : animation.Children("animation"))
        nested.push_back(child);
      pending.insert(pending.end(), nested.rbegin(), nested.rend());
    }
  }

  void Build()
  {
    for (TDAEVisualNode* node : FOrder)
      if (node->Joint)
        BuildJointStage(*node);
    for (const TDAEMeshPlacement& placement : FModel.FMeshPlacements)
      BuildMeshStage(placement);
  }

private:
  std::string Where(const TChannel& AChannel) const { return Format("channel \"%s\"", DAEQuote(AChannel.Target)); }

  void ReadChannel(TDAEElement AAnimation, TDAEElement AChannel)
  {
    TChannel channel;
    channel.Animation = AAnimation.Attr("id");
    channel.Target = AChannel.Attr("target");
    if (channel.Target.empty())
      return;
    const size_t slash = channel.Target.find('/');
    TDAEVisualNode* node = FModel.ResolveNodeUrl(std::string_view(channel.Target).substr(0, slash), true);
    const std::string_view path = slash == std::string::npos ? std::string_view() : std::string_view(channel.Target).substr(slash + 1);
    const size_t member = path.find_first_of(".(");
    const std::string_view sid = path.substr(0, member);
    const auto step = std::find_if(node->Steps.begin(), node->Steps.end(), [&](const TDAETransformStep& AStep) {
      return !sid.empty() && AStep.Sid == sid;
    });
    if (step == node->Steps.end()) {
      Log::d(Format("DAE file import: %s names no transformation of its node", Where(channel)));
      return;
    }
    channel.Step = size_t(step - node->Steps.begin());
    channel.Component = ComponentOfMember(member == std::string_view::npos ? std::string_view() : path.substr(member));
    const int count = TDAETransformStep::ValueCount(step->Kind);
    if (channel.Component == -2 || channel.Component >= count) {
      Log::d(Format("DAE file import: %s names a member the reader does not know", Where(channel)));
      return;
    }
    channel.Width = channel.Component < 0 ? count : 1;

    const TDAEElement sampler = FindScoped(AAnimation, "sampler", AChannel.Attr("source"));
    if (!sampler) {
      Log::d(Format("DAE file import: %s has no sampler", Where(channel)));
      return;
    }
    TDAEElement input, output, interpolation;
    for (TDAEElement element : sampler.Children("input")) {
      const std::string_view semantic = element.Attr("semantic");
      const TDAEElement source = FindScoped(AAnimation, "source", element.Attr("source"));
      if (semantic == "INPUT")
        input = source;
      else if (semantic == "OUTPUT")
        output = source;
      else if (semantic == "INTERPOLATION")
        interpolation = source;
    }
    if (!input || !output)
      return;
    channel.Times = ParseSingleArray(input.Child("float_array").Text());
    channel.Values = ParseSingleArray(output.Child("float_array").Text());
    if (channel.Times.empty())
      return;
    const TDAEElement accessor = output.Child("technique_common").Child("accessor");
    const int64_t stride = accessor.HasAttr("stride") ? DAERequiredInteger(accessor.Attr("stride"), true, Where(channel)) : 1;
    if (stride != channel.Width) {
      Log::d(Format("DAE file import: %s gives %d numbers per key for %d", Where(channel), stride, int64_t(channel.Width)));
      return;
    }
    // Times without a value of their own keep the last value; times without any value fail.
    if (channel.Values.size() < size_t(channel.Width))
      throw Exception("failed to add multiple interpolator keys - array length differs");
    for (size_t k = 0; k < channel.Times.size(); ++k) {
      if (!std::isfinite(channel.Times[k]))
        throw Exception(Format("%s: a key time is not finite", Where(channel)));
      if (k > 0 && channel.Times[k] < channel.Times[k - 1])
        throw Exception(Format("%s: its key times go back", Where(channel)));
    }
    for (float value : channel.Values)
      if (!std::isfinite(value))
        throw Exception(Format("%s: a key value is not finite", Where(channel)));
    channel.Holds.assign(channel.Times.size(), false);
    if (interpolation) {
      const std::vector<std::string> names = DAENames(interpolation.Child("Name_array").Text());
      for (size_t k = 0; k < names.size() && k < channel.Holds.size(); ++k)
        channel.Holds[k] = names[k] == "STEP";
      std::vector<TInterpolationType>& kinds = FKindsByTarget[FChannels.size()];
      for (const std::string& name : names)
        kinds.push_back(InterpolationOfName(name));
    }
    auto [entry, added] = FByNode.try_emplace(node);
    if (added)
      FOrder.push_back(node);
    entry->second.push_back(FChannels.size());
    FChannels.push_back(std::move(channel));
  }

  // The channel's value of number AIndex of its key values at time ATime.
  static float ValueAt(const TChannel& AChannel, int AIndex, float ATime)
  {
    const std::vector<float>& times = AChannel.Times;
    const size_t keys = AChannel.Values.size() / size_t(AChannel.Width);
    const auto value = [&](size_t AKey) { return AChannel.Values[std::min(AKey, keys - 1) * size_t(AChannel.Width) + size_t(AIndex)]; };
    if (ATime <= times.front())
      return value(0);
    const size_t after = size_t(std::upper_bound(times.begin(), times.end(), ATime) - times.begin());
    if (after >= times.size())
      return value(times.size() - 1);
    const size_t before = after - 1;
    const float span = times[after] - times[before];
    if (AChannel.Holds[before] || span <= 0)
      return value(before);
    const float f = (ATime - times[before]) / span;
    return value(before) + (value(after) - value(before)) * f;
  }

  // The node's transformation at ATime with its animated numbers.
  TMatrix3D LocalAt(const TDAEVisualNode& ANode, float ATime) const
  {
    const auto found = FByNode.find(&ANode);
    if (found == FByNode.end())
      return ANode.Transformation;
    std::vector<TDAETransformStep> steps = ANode.Steps;
    for (size_t index : found->second) {
      const TChannel& channel = FChannels[index];
      TDAETransformStep& step = steps[channel.Step];
      if (channel.Component >= 0)
        step.Values[size_t(channel.Component)] = ValueAt(channel, 0, ATime);
      else
        for (int i = 0; i < channel.Width; ++i)
          step.Values[size_t(i)] = ValueAt(channel, i, ATime);
    }
    TMatrix3D result = TMatrix3D::Identity();
    for (const TDAETransformStep& step : steps)
      result = step.ToMatrix() * result;
    return result;
  }

  void AddTimes(const TDAEVisualNode& ANode, std::vector<float>& ATimes) const
  {
    for (size_t index : FByNode.at(&ANode))
      ATimes.insert(ATimes.end(), FChannels[index].Times.begin(), FChannels[index].Times.end());
  }

  static void SortTimes(std::vector<float>& ATimes)
  {
    std::sort(ATimes.begin(), ATimes.end());
    ATimes.erase(std::unique(ATimes.begin(), ATimes.end()), ATimes.end());
  }

  // ACandidate while no stage bears it, else the first of AFallback, AFallback_2, AFallback_3, ...
  // that no stage bears.
  std::string StageId(const std::string& ACandidate, const std::string& AFallback)
  {
    if (!ACandidate.empty() && !FAnimation.FindStageById(ACandidate))
      return ACandidate;
    return FStageIds.FirstFree(AFallback);
  }

  // A stage on AReference with one track of whole matrices.
  TTransformationInterpolatorDef& AddTrack(TCustomDef* AReference, const std::string& AId, std::vector<float> ATimes,
                                            const std::vector<TMatrix3D>& AMatrices, const std::vector<TInterpolationType>& AKinds)
  {
    TAnimationStageDef* stage = FAnimation.FindStageById(AId);
    if (!stage) {
      auto made = std::make_unique<TAnimationStageDef>(&FAnimation);
      made->Id = AId;
      made->SetReference(AReference);
      stage = FAnimation.AddStage(std::move(made));
    }
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage);
    track->Id = Format("%s_Interpolator_%d", AId, int64_t(stage->Interpolators().size()));
    track->Path = "TransformMatrix";
    const float last = ATimes.back();
    track->Duration = last;
    if (last > 0)
      for (float& time : ATimes)
        time /= last;
    track->ReserveKeys(ATimes.size());
    for (size_t k = 0; k < ATimes.size(); ++k)
      track->AddKey(ATimes[k], AMatrices[std::min(k, AMatrices.size() - 1)],
                    k < AKinds.size() ? AKinds[k] : TInterpolationType::Linear);
    return static_cast<TTransformationInterpolatorDef&>(*stage->AddInterpolator(std::move(track)));
  }

  void BuildJointStage(const TDAEVisualNode& ANode)
  {
    const std::vector<size_t>& channels = FByNode.at(&ANode);
    const TChannel& first = FChannels[channels.front()];
    const std::string id = StageId(first.Animation, ANode.Joint->Id.str());
    // The root joint stands in the nodes above it, turned with the model.
    const TMatrix3D above = ANode.Joint->Parent()  ? TMatrix3D::Identity()
                            : ANode.Parent         ? ANode.Parent->GetTransformation() * FModel.UpTurn()
                                                   : FModel.UpTurn();
    if (ANode.Steps.size() == 1 && ANode.Steps[0].Kind == TDAETransformKind::Matrix) {
      // Each channel on the one matrix is a track of its own keys.
      bool whole = true;
      for (size_t index : channels)
        whole &= FChannels[index].Component < 0;
      if (whole) {
        for (size_t index : channels) {
          const TChannel& channel = FChannels[index];
          std::vector<TMatrix3D> matrices;
          for (size_t at = 0; at + 16 <= channel.Values.size(); at += 16) {
            TDAETransformStep step = ANode.Steps[0];
            std::copy_n(channel.Values.begin() + std::ptrdiff_t(at), 16, step.Values.begin());
            matrices.push_back(step.ToMatrix() * above);
          }
          std::vector<float> times = channel.Times;
          std::vector<TInterpolationType> kinds = KindsOf(index);
          HoldSteps(channel, times, matrices, kinds);
          AddTrack(ANode.Joint, id, std::move(times), matrices, kinds);
        }
        return;
      }
    }
    std::vector<float> times;
    AddTimes(ANode, times);
    SortTimes(times);
    std::vector<TMatrix3D> matrices;
    matrices.reserve(times.size());
    for (float time : times)
      matrices.push_back(LocalAt(ANode, time) * above);
    AddTrack(ANode.Joint, id, std::move(times), matrices, {});
  }

  // A key that holds (STEP) gets a second key at the next key's time with its own value.
  void HoldSteps(const TChannel& AChannel, std::vector<float>& ATimes, std::vector<TMatrix3D>& AMatrices,
                 std::vector<TInterpolationType>& AKinds) const
  {
    if (std::find(AChannel.Holds.begin(), AChannel.Holds.end(), true) == AChannel.Holds.end())
      return;
    std::vector<float> times;
    std::vector<TMatrix3D> matrices;
    std::vector<TInterpolationType> kinds;
    for (size_t k = 0; k < ATimes.size(); ++k) {
      const TMatrix3D& value = AMatrices[std::min(k, AMatrices.size() - 1)];
      const TInterpolationType kind = k < AKinds.size() ? AKinds[k] : TInterpolationType::Linear;
      times.push_back(ATimes[k]);
      matrices.push_back(value);
      kinds.push_back(kind);
      if (AChannel.Holds[k] && k + 1 < ATimes.size()) {
        times.push_back(ATimes[k + 1]);
        matrices.push_back(value);
        kinds.push_back(kind);
      }
    }
    ATimes = std::move(times);
    AMatrices = std::move(matrices);
    AKinds = std::move(kinds);
  }

  std::vector<TInterpolationType> KindsOf(size_t AChannel) const
  {
    const auto found = FKindsByTarget.find(AChannel);
    return found != FKindsByTarget.end() ? found->second : std::vector<TInterpolationType>();
  }

  void BuildMeshStage(const TDAEMeshPlacement& APlacement)
  {
    // The nodes from the mesh's up to the top of its place, and the key times of the animated ones.
    std::vector<const TDAEVisualNode*> path;
    std::vector<float> times;
    for (int32_t place = APlacement.Place; place >= 0; place = FModel.FPlaced[size_t(place)].Parent) {
      const TDAEVisualNode* node = FModel.FPlaced[size_t(place)].Node;
      path.push_back(node);
      if (FByNode.contains(node))
        AddTimes(*node, times);
    }
    if (times.empty())
      return;
    SortTimes(times);
    std::vector<TMatrix3D> matrices;
    matrices.reserve(times.size());
    for (float time : times) {
      TMatrix3D world = TMatrix3D::Identity();
      for (const TDAEVisualNode* node : path)
        world = world * LocalAt(*node, time);
      matrices.push_back(world * FModel.UpTurn());
    }
    const std::string& animation = FChannels[FByNode.at(FirstAnimated(path)).front()].Animation;
    AddTrack(APlacement.Mesh, StageId(animation, APlacement.Mesh->Id.str()), std::move(times), matrices, {});
  }

  const TDAEVisualNode* FirstAnimated(const std::vector<const TDAEVisualNode*>& APath) const
  {
    for (const TDAEVisualNode* node : APath)
      if (FByNode.contains(node))
        return node;
    return nullptr;
  }

  TDAEModel& FModel;
  TAnimationDef& FAnimation;
  TUniqueNames FStageIds =
      TUniqueNames::Numbered(2, [this](const std::string& AId) { return FAnimation.FindStageById(AId) != nullptr; });
  std::vector<TChannel> FChannels;
  std::unordered_map<const TDAEVisualNode*, std::vector<size_t>> FByNode;
  std::vector<TDAEVisualNode*> FOrder;
  std::unordered_map<size_t, std::vector<TInterpolationType>> FKindsByTarget;
};

void TDAEModel::ReadAnimationLibrary(TDAEElement ALibrary, TAnimationDef& AAnimation)
{
  TAnimationReader reader(*this, AAnimation);
  reader.ReadLibrary(ALibrary);
  reader.Build();
}

std::unique_ptr<TAnimationDef> TDAEModel::AddAnimationFromDocument(const TDAEDocument& ADocument, const std::string& AFileName)
{
  const TDAEElement root = ADocument.Root();
  ReadAsset(root.Child("asset"));
  const TDAEElement library = root.Child("library_animations");
  if (!library)
    return nullptr;
  auto animation = std::make_unique<TAnimationDef>(this);
  animation->Id = FreeAnimationId(*this, AFileName);
  ReadAnimationLibrary(library, *animation);
  if (animation->Stages().empty())
    return nullptr;
  animation->PrepareAnimationData();
  return animation;
}
