#pragma once
// A skinned, animated FBX file written in code: a strip of three rows of two control points (y = 0,
// 1, 2) bound to two bones under a root Null, and one take that bends the upper bone.
//
//   Hips (Null, root)  - Lower (LimbNode at the origin) - Upper (LimbNode at (0, 1, 0))
//   Body skin: Lower moves rows 0 and 1 (weights 1, 0.5), Upper rows 1 and 2 (weights 0.5, 1).
//   "Take 001": Upper's "R" node has a Z curve only, keys at 0.5 s and 1.5 s (0 and 90 degrees);
//   its "T" node has X and Y curves (0 and 1 over 0 .. 2 s) and the node's own Z value 0.25.
//
// The file says Y up, so nothing is turned: the skinned places can be worked out by hand
// (RigExpected).
#include <cmath>
#include <string>
#include <vector>

#include "lib/loaders/fbx/FBXTestWriter.h"
#include "lib/loaders/fbx/FBXTestSupport.h"

namespace fbxtest {

constexpr int64_t RigSecond = 46186158000;

struct TRigOptions {
  std::string SkinName = "Body";
  std::string StackName = "Take 001";
  int64_t StackId = 40;
  bool WithMesh = true;
  bool WithAnimation = true;
  // The take moves the mesh model Body along X as well (an object's own motion, not a bone's).
  bool MeshCurves = false;
  // Upper's turn about Z at the two keys of its rotation curve, in degrees.
  std::vector<float> Turn = {0, 90};
};

inline TNode RigModel(int64_t AId, std::string_view AName, std::string_view AType, TPoint3D ATranslation = {})
{
  TNode model = Object("Model", AId, AName, "Model", AType);
  TNode& properties = model.Add("Properties70");
  properties.P("Lcl Translation", "Lcl Translation", {D(ATranslation.X), D(ATranslation.Y), D(ATranslation.Z)});
  return model;
}

inline TNode RigCurve(int64_t AId, std::vector<int64_t> ATimes, std::vector<float> AValues, int32_t AFlags = 0x0104)
{
  TNode curve = Object("AnimationCurve", AId, "", "AnimCurve", "");
  curve.Add("Default", {D(0)});
  curve.Add("KeyVer", {I(4008)});
  curve.Add("KeyTime", {Longs(ATimes)});
  curve.Add("KeyValueFloat", {Floats(AValues)});
  curve.Add("KeyAttrFlags", {Ints({AFlags})});
  return curve;
}

inline TNode RigCurveNode(int64_t AId, std::string_view AName, TPoint3D ADefault)
{
  TNode node = Object("AnimationCurveNode", AId, AName, "AnimCurveNode", "");
  TNode& properties = node.Add("Properties70");
  properties.P("d|X", "Number", {D(ADefault.X)});
  properties.P("d|Y", "Number", {D(ADefault.Y)});
  properties.P("d|Z", "Number", {D(ADefault.Z)});
  return node;
}

inline std::vector<TNode> RigFile(const TRigOptions& AOptions = {})
{
  std::vector<TNode> top;
  TNode settings("GlobalSettings");
  TNode& axes = settings.Add("Properties70");
  axes.P("UpAxis", "int", {I(1)});
  axes.P("UpAxisSign", "int", {I(1)});
  axes.P("FrontAxis", "int", {I(2)});
  axes.P("FrontAxisSign", "int", {I(1)});
  axes.P("CoordAxis", "int", {I(0)});
  axes.P("CoordAxisSign", "int", {I(1)});
  top.push_back(std::move(settings));

  TNode objects("Objects");
  std::vector<TNode> links;
  const auto link = [&](int64_t AChild, int64_t AParent, std::string_view AProperty = {}) {
    links.push_back(Connection(AProperty.empty() ? "OO" : "OP", AChild, AParent, AProperty));
  };
  if (AOptions.WithMesh) {
    TNode geometry = Object("Geometry", 11, "Body", "Geometry", "Mesh");
    geometry.Add("Vertices", {Doubles({-0.5, 0, 0, 0.5, 0, 0, -0.5, 1, 0, 0.5, 1, 0, -0.5, 2, 0, 0.5, 2, 0})});
    geometry.Add("PolygonVertexIndex", {Ints({0, 1, 3, -3, 2, 3, 5, -5})});
    TNode& normals = geometry.Add("LayerElementNormal", {I(0)});
    normals.Add("MappingInformationType", {S("ByPolygonVertex")});
    normals.Add("ReferenceInformationType", {S("Direct")});
    std::vector<double> values;
    for (int i = 0; i < 8; ++i)
      values.insert(values.end(), {0, 0, 1});
    normals.Add("Normals", {Doubles(values)});
    objects.Add(std::move(geometry));
    objects.Add(Object("Model", 10, "Body", "Model", "Mesh")).Add("Properties70");
    link(10, 0);
    link(11, 10);
  }
  objects.Add(RigModel(20, "Hips", "Null"));
  objects.Add(RigModel(21, "Lower", "LimbNode"));
  objects.Add(RigModel(22, "Upper", "LimbNode", {0, 1, 0}));
  link(20, 0);
  link(21, 20);
  link(22, 21);
  if (AOptions.WithMesh) {
    TNode skin = Object("Deformer", 30, AOptions.SkinName, "Deformer", "Skin");
    skin.Add("Version", {I(101)});
    objects.Add(std::move(skin));
    TNode lower = Object("Deformer", 31, "Lower", "SubDeformer", "Cluster");
    lower.Add("Indexes", {Ints({0, 1, 2, 3})});
    lower.Add("Weights", {Doubles({1, 1, 0.5, 0.5})});
    lower.Add("Transform", {Doubles({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})});
    objects.Add(std::move(lower));
    TNode upper = Object("Deformer", 32, "Upper", "SubDeformer", "Cluster");
    // 64-bit indices are read as they are.
    upper.Add("Indexes", {Longs({2, 3, 4, 5})});
    upper.Add("Weights", {Floats({0.5f, 0.5f, 1, 1})});
    upper.Add("Transform", {Doubles({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1})});
    upper.Add("TransformLink", {Doubles({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1})});
    objects.Add(std::move(upper));
    link(30, 11);
    link(31, 30);
    link(32, 30);
    link(21, 31);
    link(22, 32);
  }
  if (AOptions.WithAnimation) {
    objects.Add(Object("AnimationStack", AOptions.StackId, AOptions.StackName, "AnimStack", ""));
    objects.Add(Object("AnimationLayer", 41, "BaseLayer", "AnimLayer", ""));
    objects.Add(RigCurveNode(50, "R", {0, 0, 0}));
    objects.Add(RigCurve(51, {RigSecond / 2, RigSecond * 3 / 2}, AOptions.Turn));
    objects.Add(RigCurveNode(52, "T", {0, 0, 0.25f}));
    objects.Add(RigCurve(53, {0, RigSecond * 2}, {0, 0}));
    objects.Add(RigCurve(54, {0, RigSecond * 2}, {1, 1}));
    link(41, AOptions.StackId);
    link(50, 41);
    link(52, 41);
    link(50, 22, "Lcl Rotation");
    link(51, 50, "d|Z");
    link(52, 22, "Lcl Translation");
    link(53, 52, "d|X");
    link(54, 52, "d|Y");
    if (AOptions.MeshCurves && AOptions.WithMesh) {
      objects.Add(RigCurveNode(55, "T", {0, 0, 0}));
      objects.Add(RigCurve(56, {0, RigSecond * 2}, {0, 5}));
      link(55, 41);
      link(55, 10, "Lcl Translation");
      link(56, 55, "d|X");
    }
  }
  top.push_back(std::move(objects));
  TNode connections("Connections");
  connections.Children = std::move(links);
  top.push_back(std::move(connections));
  return top;
}

inline TBytes RigBytes(const TRigOptions& AOptions = {})
{
  return TWriter().Write(RigFile(AOptions));
}

// Where control point ABind goes when Upper has turned by ADegrees about Z: Upper's translation
// is (0, 1, 0.25) throughout the take (its Z from the curve node), Lower stays at the origin.
inline TPoint3D RigExpected(const TPoint3D& ABind, double ADegrees)
{
  const double a = ADegrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  const double x = ABind.X, y = ABind.Y - 1;
  const TPoint3D upper{float(x * c - y * s), float(x * s + y * c + 1), ABind.Z + 0.25f};
  if (ABind.Y < 0.5f)
    return ABind;
  if (ABind.Y > 1.5f)
    return upper;
  return (ABind + upper) * 0.5f;
}

} // namespace fbxtest
