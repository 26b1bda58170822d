#pragma once
// X3D animation: time sensors, interpolators and the routes between them. The routes of a file,
// in document order, build one animation of the model: a time sensor routed to an interpolator
// makes the interpolator's stage and track (duration and loop from the sensor), an interpolator
// routed to a coordinate node or a joint gives that stage its target (the shape's mesh or the
// joint's reference in the humanoid's skin). The routes' field names are not read: the kinds of
// the two nodes decide.
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/loaders/x3d/Quelmar.X3D.Node.h"

class TQuelmarX3DSensor : public TQuelmarX3DChild {
public:
  using TQuelmarX3DChild::TQuelmarX3DChild;
  static TQx_XmlNodeClass Class();
  bool Enabled() const { return LiveBoolean("enabled", true); }
  void SetEnabled(bool AValue) { SetLiveBoolean("enabled", AValue); }
};

// Every field of the time sensor reads and writes its attribute now (the default when absent);
// the conversion uses the cycle interval and the loop.
class TQuelmarX3DTimeSensor : public TQuelmarX3DSensor {
public:
  using TQuelmarX3DSensor::TQuelmarX3DSensor;
  static TQx_XmlNodeClass Class();
  double CycleInterval() const { return LiveNumber("cycleInterval", 0); }
  void SetCycleInterval(double AValue) { SetLiveNumber("cycleInterval", AValue); }
  double CycleTime() const { return LiveNumber("cycleTime", 0); }
  void SetCycleTime(double AValue) { SetLiveNumber("cycleTime", AValue); }
  double ElapsedTime() const { return LiveNumber("elapsedTime", 0); }
  void SetElapsedTime(double AValue) { SetLiveNumber("elapsedTime", AValue); }
  bool First() const { return LiveBoolean("first", false); }
  void SetFirst(bool AValue) { SetLiveBoolean("first", AValue); }
  float FirstCycle() const { return float(LiveNumber("firstCycle", 0)); }
  void SetFirstCycle(float AValue) { SetLiveNumber("firstCycle", AValue); }
  float FractionChanged() const { return float(LiveNumber("fraction_changed", 0)); }
  void SetFractionChanged(float AValue) { SetLiveNumber("fraction_changed", AValue); }
  bool IsActive() const { return LiveBoolean("isActive", false); }
  void SetIsActive(bool AValue) { SetLiveBoolean("isActive", AValue); }
  bool IsPaused() const { return LiveBoolean("isPaused", false); }
  void SetIsPaused(bool AValue) { SetLiveBoolean("isPaused", AValue); }
  bool Loop() const { return LiveBoolean("loop", false); }
  void SetLoop(bool AValue) { SetLiveBoolean("loop", AValue); }
  double PauseTime() const { return LiveNumber("pauseTime", 0); }
  void SetPauseTime(double AValue) { SetLiveNumber("pauseTime", AValue); }
  double ResumeTime() const { return LiveNumber("resumeTime", 0); }
  void SetResumeTime(double AValue) { SetLiveNumber("resumeTime", AValue); }
  double StartTime() const { return LiveNumber("startTime", 0); }
  void SetStartTime(double AValue) { SetLiveNumber("startTime", AValue); }
  double StopTime() const { return LiveNumber("stopTime", 0); }
  void SetStopTime(double AValue) { SetLiveNumber("stopTime", AValue); }
  double Time() const { return LiveNumber("time", 0); }
  void SetTime(double AValue) { SetLiveNumber("time", AValue); }
};

class TQuelmarX3DInterpolator : public TQuelmarX3DChild {
public:
  using TQuelmarX3DChild::TQuelmarX3DChild;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  // With ADef a stage: the stage's new track of this interpolator's kind (owned by the stage);
  // none for anything else, so interpolators met by the ordinary walk add nothing.
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  std::vector<float> Key;
  float SetFraction = 0;

protected:
  // The track of this kind with its keys (key i takes value i; keys without a value are dropped).
  virtual std::unique_ptr<TCustomInterpolatorDef> MakeTrack(TAnimationStageDef& AStage) const = 0;
};

class TQuelmarX3DPositionInterpolator : public TQuelmarX3DInterpolator {
public:
  using TQuelmarX3DInterpolator::TQuelmarX3DInterpolator;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  std::vector<TPoint3D> KeyValue;

protected:
  std::unique_ptr<TCustomInterpolatorDef> MakeTrack(TAnimationStageDef& AStage) const override;
};

// Key values as written: axis x, y, z and the angle.
class TQuelmarX3DOrientationInterpolator : public TQuelmarX3DInterpolator {
public:
  using TQuelmarX3DInterpolator::TQuelmarX3DInterpolator;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  std::vector<TVector3D> KeyValue;

protected:
  std::unique_ptr<TCustomInterpolatorDef> MakeTrack(TAnimationStageDef& AStage) const override;
};

// Every key moves all coordinates: "keyValue" holds the points of all keys one after the other,
// an equal share each.
class TQuelmarX3DCoordinateInterpolator : public TQuelmarX3DInterpolator {
public:
  using TQuelmarX3DInterpolator::TQuelmarX3DInterpolator;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  // The points of all keys, in order.
  std::vector<TPoint3D> Points;
  // Per key, its share of the points: the point count divided by the key count; points left over
  // are dropped. Empty without keys.
  std::vector<std::vector<TPoint3D>> KeyValue() const;

protected:
  std::unique_ptr<TCustomInterpolatorDef> MakeTrack(TAnimationStageDef& AStage) const override;
};

// Whole 4x4 matrices, sixteen numbers each, row by row.
class TQuelmarX3DTransformationInterpolator : public TQuelmarX3DInterpolator {
public:
  using TQuelmarX3DInterpolator::TQuelmarX3DInterpolator;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  std::vector<TMatrix3D> KeyValue;

protected:
  std::unique_ptr<TCustomInterpolatorDef> MakeTrack(TAnimationStageDef& AStage) const override;
};

class TQuelmarX3DRoute : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();

  std::string FromNode() const { return getAttributeRaw("fromNode"); }
  std::string FromField() const { return getAttributeRaw("fromField"); }
  std::string ToNode() const { return getAttributeRaw("toNode"); }
  std::string ToField() const { return getAttributeRaw("toField"); }
  // The nodes whose DEF the route names, remembered once found.
  TQuelmarX3DNode* FromNodeLink();
  TQuelmarX3DNode* ToNodeLink();

  // ADef must be the model definition (EInvalidCast otherwise); gives none. A route that cannot be
  // followed raises its fixed text followed by the file's name, as in
  // 'x3d routing failed - fromNode not found in "scene.x3d"' (no name when the document has none).
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

private:
  void RouteInterpolator(TX3DCache& ACache, TModelDef& AModel, TQuelmarX3DInterpolator& ASource);
  void RouteTimeSensor(TX3DCache& ACache, TModelDef& AModel, TQuelmarX3DTimeSensor& ASource);

  TQuelmarX3DNode* FFromNodeLink = nullptr;
  TQuelmarX3DNode* FToNodeLink = nullptr;
};
