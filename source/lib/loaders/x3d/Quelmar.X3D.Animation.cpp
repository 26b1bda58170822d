/*
 * Turns parsed interpolator, sensor and route nodes into animation data on a model. Interpolators
 * store their attributes while the file is parsed and build nothing until a route from a time
 * sensor hands them a stage. That route creates the animation, stage and track as needed; a route
 * from the interpolator to a coordinate node or joint later looks the stage up by name and sets
 * what it moves. The two steps meet through AModel.CurrentAnimation and the id "Stage_" plus the
 * interpolator's DEF, so the sensor's route has to be converted first. A route that cannot be
 * followed throws.
 */
#include "lib/loaders/x3d/Quelmar.X3D.Animation.h"

#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/loaders/x3d/Quelmar.X3D.Document.h"
#include "lib/loaders/x3d/Quelmar.X3D.Geometry.h"
#include "lib/loaders/x3d/Quelmar.X3D.HAnim.h"
#include "lib/loaders/x3d/Quelmar.X3D.Shape.h"
#include "lib/loaders/x3d/Quelmar.X3D.Types.h"
#include "platform/SysUtils.h"

QX_XML_NODE_CLASS(TQuelmarX3DSensor, "Quelmar.X3D.Sensor.TQuelmarX3DSensor", TQuelmarX3DChild)
QX_XML_NODE_CLASS(TQuelmarX3DTimeSensor, "Quelmar.X3D.TimeSensor.TQuelmarX3DTimeSensor", TQuelmarX3DSensor)
QX_XML_NODE_CLASS(TQuelmarX3DInterpolator, "Quelmar.X3D.Interpolator.TQuelmarX3DInterpolator", TQuelmarX3DChild)
QX_XML_NODE_CLASS(TQuelmarX3DPositionInterpolator, "Quelmar.X3D.Interpolator.TQuelmarX3DPositionInterpolator",
                  TQuelmarX3DInterpolator)
QX_XML_NODE_CLASS(TQuelmarX3DOrientationInterpolator, "Quelmar.X3D.Interpolator.TQuelmarX3DOrientationInterpolator",
                  TQuelmarX3DInterpolator)
QX_XML_NODE_CLASS(TQuelmarX3DCoordinateInterpolator, "Quelmar.X3D.Interpolator.TQuelmarX3DCoordinateInterpolator",
                  TQuelmarX3DInterpolator)
QX_XML_NODE_CLASS(TQuelmarX3DTransformationInterpolator,
                  "Quelmar.X3D.Interpolator.TQuelmarX3DTransformationInterpolator", TQuelmarX3DInterpolator)
QX_XML_NODE_CLASS(TQuelmarX3DRoute, "Quelmar.X3D.Route.TQuelmarX3DRoute", TQuelmarX3DNode)

namespace {

// One key per time that has a value; a value list shorter than the times ends the track there.
template <class TTrack, class TValue>
std::unique_ptr<TCustomInterpolatorDef> TrackOf(TAnimationStageDef& AStage, const std::string& AId,
                                                const std::vector<float>& AKeys, const std::vector<TValue>& AValues)
{
  // The stage is passed as owner here, but the track joins the stage's list only when ToDefinition
  // calls AddInterpolator. Until then the unique_ptr frees it if filling the keys throws.
  auto track = std::make_unique<TTrack>(&AStage);
  track->Id = AId;
  // Starting values: RouteTimeSensor overwrites both with the sensor's cycle interval and loop
  // flag once the track exists.
  track->Duration = 1.0f;
  track->Loop = true;
  // The shorter list decides: keys 0, 0.5, 1 with two values give two track keys, at 0 and 0.5.
  // Surplus values are ignored in the same way, and an empty list gives a track without keys.
  const size_t count = std::min(AKeys.size(), AValues.size());
  track->ReserveKeys(count);
  for (size_t i = 0; i < count; ++i) {
    auto& key = track->AddEmptyKey();
    key.Key = AKeys[i];
    key.Value = AValues[i];
  }
  return track;
}

// The prefix tells which stage of routing failed: the first is used while the source node is still
// being resolved, the other two once its kind has selected RouteInterpolator or RouteTimeSensor.
const char* const RoutePrefix = "x3d routing failed -";
const char* const InterpolationPrefix = "x3d interpolation routing failed -";
const char* const TimeSensorPrefix = "x3d timesensor routing failed -";

// A route's failure keeps its fixed text and names the file the route is in, as the loader's other
// refusals do.
[[noreturn]] void RefuseRoute(const TQuelmarX3DRoute& ARoute, std::string AMessage)
{
  // The folder is stripped from the name, and a route without a document or file name throws the
  // bare text. Because this function never returns, callers may use a pointer right after the
  // check that refuses null.
  if (const TQuelmarX3DDocument* document = ARoute.X3DDocument(); document && !document->filename().empty())
    AMessage += Format(" in \"%s\"", QuoteForMessage(ExtractFileName(document->filename())));
  throw Exception(AMessage);
}

} // namespace

// ---- interpolators ---------------------------------------------------------------------------------

void TQuelmarX3DInterpolator::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  // The base class sees the attribute first, then the fields of this level are tried; the derived
  // interpolators chain in the same way. Names are compared in lower case because CreateNode
  // lowers them before the call, so a literal such as "keyValue" would never match here.
  TQuelmarX3DChild::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "key")
    Key = X3DText::Floats(AAttr.rawText());
  else if (ALowerName == "set_fraction")
    SetFraction = float(AttrNumber(AAttr));
}

TCustomDef* TQuelmarX3DInterpolator::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  (void)ACache;
  auto* stage = dynamic_cast<TAnimationStageDef*>(ADef);
  if (!stage)
    return nullptr;
  // The plain pointer is taken before the move, since the unique_ptr is empty afterwards. The
  // result stays valid as long as the stage keeps the track.
  std::unique_ptr<TCustomInterpolatorDef> track = MakeTrack(*stage);
  TCustomInterpolatorDef* result = track.get();
  stage->AddInterpolator(std::move(track));
  return result;
}

void TQuelmarX3DPositionInterpolator::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DInterpolator::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "keyvalue")
    KeyValue = X3DText::Point3DArray(AAttr.rawText());
}

std::unique_ptr<TCustomInterpolatorDef> TQuelmarX3DPositionInterpolator::MakeTrack(TAnimationStageDef& AStage) const
{
  // The DEF becomes the track's Id, which is how RouteTimeSensor finds an existing track instead
  // of adding a second one.
  return TrackOf<TPoint3DInterpolatorDef>(AStage, DEF(), Key, KeyValue);
}

void TQuelmarX3DOrientationInterpolator::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DInterpolator::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "keyvalue")
    KeyValue = X3DText::Vector3DArray(AAttr.rawText());
}

std::unique_ptr<TCustomInterpolatorDef> TQuelmarX3DOrientationInterpolator::MakeTrack(TAnimationStageDef& AStage) const
{
  return TrackOf<TVector3DInterpolatorDef>(AStage, DEF(), Key, KeyValue);
}

void TQuelmarX3DCoordinateInterpolator::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DInterpolator::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "keyvalue")
    Points = X3DText::Point3DArray(AAttr.rawText());
}

std::vector<std::vector<TPoint3D>> TQuelmarX3DCoordinateInterpolator::KeyValue() const
{
  // Shared out when asked, so that the order of "key" and "keyValue" in the file does not matter;
  // no keys means no shares (nothing is divided by zero).
  std::vector<std::vector<TPoint3D>> result;
  if (Key.empty())
    return result;
  // Integer division sets the share: 8 points for 3 keys give 2 each, so key 1 takes points 2 and
  // 3, and points 6 and 7 are not used. With 2 points for 3 keys the share is 0 and the result is
  // empty, which leaves the track without keys.
  const size_t share = Points.size() / Key.size();
  if (share == 0)
    return result;
  result.resize(Key.size());
  for (size_t k = 0; k < Key.size(); ++k)
    result[k].assign(Points.begin() + std::ptrdiff_t(k * share), Points.begin() + std::ptrdiff_t((k + 1) * share));
  return result;
}

std::unique_ptr<TCustomInterpolatorDef> TQuelmarX3DCoordinateInterpolator::MakeTrack(TAnimationStageDef& AStage) const
{
  // Each share is moved into an immutable shared array, so the points are not copied again.
  // KeyValue() gives either one entry per key or none, so TrackOf pairs them all or adds no key.
  std::vector<TPoint3DArrayRef> values;
  for (std::vector<TPoint3D>& points : KeyValue())
    values.push_back(std::make_shared<const std::vector<TPoint3D>>(std::move(points)));
  return TrackOf<TMeshInterpolatorDef>(AStage, DEF(), Key, values);
}

void TQuelmarX3DTransformationInterpolator::LoadFromAttribute(const TQx_XmlAttribute& AAttr,
                                                              std::string_view ALowerName)
{
  TQuelmarX3DInterpolator::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "keyvalue")
    KeyValue = X3DText::Matrix3DArray(AAttr.rawText());
}

std::unique_ptr<TCustomInterpolatorDef> TQuelmarX3DTransformationInterpolator::MakeTrack(TAnimationStageDef& AStage) const
{
  return TrackOf<TTransformationInterpolatorDef>(AStage, DEF(), Key, KeyValue);
}

// ---- routes ----------------------------------------------------------------------------------------

TQuelmarX3DNode* TQuelmarX3DRoute::FromNodeLink()
{
  // A failed lookup is not remembered and is tried again on the next call. The empty tag name
  // searches nodes of all tags; an empty node name finds nothing, as NoteDEF does not index empty
  // DEFs.
  if (!FFromNodeLink)
    FFromNodeLink = X3DDocument() ? X3DDocument()->FindByDEF({}, FromNode()) : nullptr;
  return FFromNodeLink;
}

TQuelmarX3DNode* TQuelmarX3DRoute::ToNodeLink()
{
  if (!FToNodeLink)
    FToNodeLink = X3DDocument() ? X3DDocument()->FindByDEF({}, ToNode()) : nullptr;
  return FToNodeLink;
}

TCustomDef* TQuelmarX3DRoute::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  // A wrong definition type is an error of the caller, not of the file, so it throws a cast error
  // without the route prefix or file name.
  auto* model = dynamic_cast<TModelDef*>(ADef);
  if (!model)
    throw EInvalidCast("Invalid class typecast");
  TQuelmarX3DNode* source = FromNodeLink();
  if (!source)
    RefuseRoute(*this, Format("%s fromNode not found", RoutePrefix));
  // The source alone picks the branch; the target is resolved and checked inside the chosen
  // method. Null is returned on success too, because the results are stored in the model.
  if (auto* interpolator = dynamic_cast<TQuelmarX3DInterpolator*>(source))
    RouteInterpolator(ACache, *model, *interpolator);
  else if (auto* sensor = dynamic_cast<TQuelmarX3DTimeSensor*>(source))
    RouteTimeSensor(ACache, *model, *sensor);
  else
    RefuseRoute(*this, Format("%s unexpected routing source %s", RoutePrefix, source->ClassName()));
  return nullptr;
}

void TQuelmarX3DRoute::RouteInterpolator(TX3DCache& ACache, TModelDef& AModel, TQuelmarX3DInterpolator& ASource)
{
  TQuelmarX3DNode* target = ToNodeLink();
  if (!target)
    RefuseRoute(*this, Format("%s toNode could not be found", InterpolationPrefix));
  // The id must be built exactly as in RouteTimeSensor: an interpolator with DEF "Move" is looked
  // up as "Stage_Move". With no current animation, or no sensor route to this interpolator so far,
  // the stage stays null and the route is refused.
  const std::string stageId = "Stage_" + ASource.DEF();
  TAnimationStageDef* stage = nullptr;
  if (TAnimationDef* animation = AModel.CurrentAnimation)
    stage = dynamic_cast<TAnimationStageDef*>(animation->FindStageById(stageId));
  if (!stage)
    RefuseRoute(*this, Format("%s animation stage definition %s not found", InterpolationPrefix, stageId));
  if (auto* coordinate = dynamic_cast<TQuelmarX3DCoordinate*>(target)) {
    // A coordinate node has no mesh of its own, so the stage is pointed at the mesh whose id is
    // the DEF of the shape that contains it.
    TQuelmarX3DShape* shape = coordinate->GetShapeNode();
    if (!shape)
      RefuseRoute(*this, Format("%s shape of coordinate node not found", InterpolationPrefix));
    stage->SetReference(AModel.FindMeshById(shape->DEF(), true));
  } else if (auto* joint = dynamic_cast<TQuelmarX3DHAnimJoint*>(target)) {
    const std::string id = joint->DEF();
    TJointRefDef* reference = nullptr;
    // The skin must already be in the shared cache when the route is reached. Joint references are
    // searched first; then the first skeleton is accepted if its own Id equals the joint's DEF. No
    // controller, no skin and no match all end in the same refusal below.
    if (ACache.Controller && ACache.Controller->Skin()) {
      TSkinDef* skin = ACache.Controller->Skin();
      reference = skin->GetJointRef(id);
      if (!reference && !skin->Skeletons().empty() && skin->Skeletons().front()->Id == id)
        reference = skin->Skeletons().front();
    }
    if (!reference)
      RefuseRoute(*this, Format("%s cannot find joint %s", InterpolationPrefix, id));
    stage->SetReference(reference);
  } else {
    RefuseRoute(*this, Format("%s unexpected node %s found", InterpolationPrefix, target->ClassName()));
  }
}

void TQuelmarX3DRoute::RouteTimeSensor(TX3DCache& ACache, TModelDef& AModel, TQuelmarX3DTimeSensor& ASource)
{
  TQuelmarX3DNode* target = ToNodeLink();
  if (!target)
    RefuseRoute(*this, Format("%s toNode not found", TimeSensorPrefix));
  auto* interpolator = dynamic_cast<TQuelmarX3DInterpolator*>(target);
  if (!interpolator)
    RefuseRoute(*this, Format("%s unexpected toNode %s found", TimeSensorPrefix, target->ClassName()));
  // The first sensor route makes the animation and later ones add stages to it. Numbering follows
  // the animations already present: with two in the model the new one is "Animation3", with none
  // "Animation1".
  if (!AModel.CurrentAnimation) {
    const int32_t count = AModel.Animations() ? int32_t(AModel.Animations()->size()) : 0;
    auto animation = std::make_unique<TAnimationDef>(&AModel);
    animation->Id = Format("Animation%d", count + 1);
    AModel.CurrentAnimation = AModel.AddAnimation(std::move(animation));
  }
  TAnimationDef* animation = AModel.CurrentAnimation;
  const std::string id = interpolator->DEF();
  const std::string stageId = "Stage_" + id;
  // Several sensors may name the same interpolator: stage and track are then reused, and the
  // duration and loop of the route converted last remain.
  auto* stage = dynamic_cast<TAnimationStageDef*>(animation->FindStageById(stageId));
  if (!stage) {
    auto made = std::make_unique<TAnimationStageDef>(animation);
    made->Id = stageId;
    stage = animation->AddStage(std::move(made));
  }
  TCustomDef* track = stage->FindInterpolatorById(id);
  if (!track)
    track = interpolator->ToDefinition(ACache, stage);
  // The cast may give null, but typed is not used before the check below. That check also refuses
  // a null track, since dynamic_cast of null is null, and the four kinds it accepts all derive
  // from TCustomInterpolatorDef. A new track kind must be added to it or its routes are refused.
  auto* typed = dynamic_cast<TCustomInterpolatorDef*>(track);
  if (!dynamic_cast<TMeshInterpolatorDef*>(track) && !dynamic_cast<TPoint3DInterpolatorDef*>(track) &&
      !dynamic_cast<TVector3DInterpolatorDef*>(track) && !dynamic_cast<TTransformationInterpolatorDef*>(track))
    RefuseRoute(*this, Format("%s unexpected interpolation definition %s", TimeSensorPrefix,
                              track ? track->ClassName() : std::string("nil")));
  // A sensor without these attributes gives duration 0 and no looping, not the 1 and true set by
  // TrackOf.
  typed->Duration = float(ASource.CycleInterval());
  typed->Loop = ASource.Loop();
}
