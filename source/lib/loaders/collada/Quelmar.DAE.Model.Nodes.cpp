// The node tree of TDAEModel (see Quelmar.DAE.Model.h): nodes and their transformations, joints
// and humanoids, node urls, and the scene's layout.
//
// Matrices. The format writes column-vector matrices, row by row: a matrix element "1 0 0 5 0 1 0 0
// 0 0 1 0 0 0 0 1" moves a point by 5 along X. The framework multiplies row vectors (point x
// matrix, translation in the fourth row), so every matrix the file gives is transposed once, here
// and in the skin and animation readers. A node's transformation elements apply in document order
// from the point outward: the last element is the outermost, so with row vectors each element is
// multiplied in front of those before it.
//
// Layout. The scene's nodes are walked from the top of the visual scene the document instantiates,
// into their children and the nodes they instance. Every visit places what the node instances
// relative to the model: the first instance of a geometry, light or camera is the one the libraries
// made, each further instance a copy of it, so a geometry instanced four times shows four times.
// A node that instances itself, directly or through others, ends the import with an error naming
// it, and so does a scene that would place more than 1,048,576 nodes or copy more than 16,777,216
// vertices.
//
// Joints. A JOINT node makes a joint whose id is the node's sid; a JOINT node below a node that is
// no joint starts a humanoid of its own. The skeleton lives in the model's space: the root joint's
// transformation takes in the nodes above it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "platform/Log.h"
#include "platform/NetEncoding.h"
#include "platform/SysUtils.h"

namespace {

constexpr int MaxNodeDepth = 1024;
constexpr size_t MaxPlacedNodes = size_t(1) << 20;
constexpr size_t MaxCopiedVertices = size_t(1) << 24;

bool IsFinite(const TMatrix3D& AMatrix)
{
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(AMatrix[i]))
      return false;
  return true;
}

double Degrees(double ARadians)
{
  return ARadians * 180.0 / std::numbers::pi;
}

bool KindOfStep(std::string_view AName, TDAETransformKind& AKind)
{
  static constexpr std::pair<std::string_view, TDAETransformKind> kinds[] = {
      {"translate", TDAETransformKind::Translate}, {"rotate", TDAETransformKind::Rotate},
      {"scale", TDAETransformKind::Scale},         {"matrix", TDAETransformKind::Matrix},
      {"lookat", TDAETransformKind::Lookat},       {"skew", TDAETransformKind::Skew}};
  for (const auto& [name, kind] : kinds)
    if (AName == name) {
      AKind = kind;
      return true;
    }
  return false;
}

std::string StripHash(std::string_view AUrl)
{
  return std::string(AUrl.starts_with('#') ? AUrl.substr(1) : AUrl);
}

// The file a node url names before its fragment: percent escapes decoded, a file URI's scheme and
// empty host dropped.
std::string UrlFile(std::string_view AText)
{
  std::string path = TNetEncoding::URL.Decode(AText, false);
  if (StartsText("file:", path)) {
    path.erase(0, 5);
    if (path.starts_with("//"))
      path.erase(0, 2);
  }
  return path;
}


} // namespace

// ---- transformations ----------------------------------------------------------------------------

int TDAETransformStep::ValueCount(TDAETransformKind AKind)
{
  switch (AKind) {
  case TDAETransformKind::Translate: return 3;
  case TDAETransformKind::Rotate: return 4;
  case TDAETransformKind::Scale: return 3;
  case TDAETransformKind::Matrix: return 16;
  case TDAETransformKind::Lookat: return 9;
  case TDAETransformKind::Skew: return 7;
  }
  return 0;
}

TMatrix3D TDAETransformStep::ToMatrix() const
{
  const std::array<float, 16>& v = Values;
  switch (Kind) {
  case TDAETransformKind::Translate: return TMatrix3D::CreateTranslation({v[0], v[1], v[2]});
  case TDAETransformKind::Rotate: {
    const TPoint3D axis{v[0], v[1], v[2]};
    // Counter-clockwise about the axis, looking down it towards the origin, as the platform turns.
    if (axis.IsZero())
      return TMatrix3D::Identity();
    return TMatrix3D::CreateRotation(axis, static_cast<float>(double(v[3]) * std::numbers::pi / 180.0));
  }
  case TDAETransformKind::Scale: return TMatrix3D::CreateScaling({v[0], v[1], v[2]});
  case TDAETransformKind::Matrix: return TMatrix3D::Create(std::span<const float, 16>(v)).Transpose();
  case TDAETransformKind::Lookat: {
    // The object stands at the eye and looks along its -Z axis at the point of interest, +Y up.
    const TPoint3D eye{v[0], v[1], v[2]};
    const TPoint3D back = (eye - TPoint3D{v[3], v[4], v[5]}).Normalize();
    const TPoint3D right = TPoint3D{v[6], v[7], v[8]}.CrossProduct(back).Normalize();
    if (back.IsZero() || right.IsZero())
      return TMatrix3D::CreateTranslation(eye);
    const TPoint3D up = back.CrossProduct(right);
    return TMatrix3D::Create(right.X, right.Y, right.Z, 0, up.X, up.Y, up.Z, 0, back.X, back.Y, back.Z, 0, eye.X, eye.Y,
                             eye.Z, 1);
  }
  case TDAETransformKind::Skew: {
    // A shear along the second axis by the tangent of the angle times the distance along the
    // first: p becomes p + tan(angle) (p . first) second.
    const TPoint3D around = TPoint3D{v[1], v[2], v[3]}.Normalize();
    const TPoint3D along = TPoint3D{v[4], v[5], v[6]}.Normalize();
    const float s = static_cast<float>(std::tan(double(v[0]) * std::numbers::pi / 180.0));
    TMatrix3D m = TMatrix3D::Identity();
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        m(row, column) += s * around[row] * along[column];
    return m;
  }
  }
  return TMatrix3D::Identity();
}

// ---- TDAEVisualNode -----------------------------------------------------------------------------

TMatrix3D TDAEVisualNode::GetTransformation() const
{
  TMatrix3D result = Transformation;
  for (const TDAEVisualNode* node = Parent; node; node = node->Parent)
    result = result * node->Transformation;
  return result;
}

TDAEVisualNode* TDAEVisualNode::FindChildNode(std::string_view AIdent)
{
  if (Id == AIdent || Name == AIdent || Sid == AIdent)
    return this;
  for (TDAEVisualNode* child : Children)
    if (TDAEVisualNode* found = child->FindChildNode(AIdent))
      return found;
  return nullptr;
}

// ---- reading ------------------------------------------------------------------------------------

TDAEVisualNode* TDAEModel::RegisterNode(std::unique_ptr<TDAEVisualNode> ANode)
{
  ANode->Owner = this;
  TDAEVisualNode* node = ANode.get();
  FAllNodes.push_back(std::move(ANode));
  if (!node->Id.empty())
    FNodeIds.emplace(LowerCase(node->Id), node);
  return node;
}

void TDAEModel::ReadNodeLibrary(TDAEElement ALibrary)
{
  for (TDAEElement node : ALibrary.Children("node"))
    ReadNode(node, nullptr, nullptr);
}

void TDAEModel::ReadVisualSceneLibrary(TDAEElement ALibrary, std::string_view AInstanceUrl)
{
  TDAEElement chosen = ALibrary.Child("visual_scene");
  for (TDAEElement scene : ALibrary.Children("visual_scene"))
    if (!AInstanceUrl.empty() && "#" + std::string(scene.Attr("id")) == AInstanceUrl) {
      chosen = scene;
      break;
    }
  if (!chosen)
    return;
  auto scene = std::make_unique<TDAEVisualScene>();
  scene->Id = chosen.Attr("id");
  for (TDAEElement node : chosen.Children("node"))
    scene->Nodes.push_back(ReadNode(node, nullptr, nullptr));
  FActiveScene = scene.get();
  FSceneList.push_back(std::move(scene));
}

namespace {

void ReadBindings(TDAEElement AInstance, bool& ABound, std::vector<TDAEMaterialBinding>& ABindings)
{
  for (TDAEElement material : AInstance.Child("bind_material").Child("technique_common").Children("instance_material"))
    ABindings.push_back({std::string(material.Attr("symbol")), StripHash(material.Attr("target"))});
  ABound = !ABindings.empty();
}

} // namespace

TDAEVisualNode* TDAEModel::ReadNode(TDAEElement ANode, TDAEVisualNode* AParent, TJointDef* AParentJoint, int ADepth)
{
  if (ADepth >= MaxNodeDepth)
    throw Exception(Format("node \"%s\": nodes nest deeper than %d levels", DAEQuote(ANode.Attr("id")), int64_t(MaxNodeDepth)));
  auto made = std::make_unique<TDAEVisualNode>(AParent);
  made->Id = ANode.Attr("id");
  made->Name = ANode.Attr("name");
  made->Sid = ANode.Attr("sid");
  TDAEVisualNode* node = RegisterNode(std::move(made));

  for (TDAEElement element : ANode.Elements()) {
    const std::string_view name = element.Name();
    TDAETransformKind kind;
    if (KindOfStep(name, kind)) {
      TDAETransformStep step;
      step.Kind = kind;
      step.Sid = element.Attr("sid");
      const std::vector<float> numbers = ParseSingleArray(element.Text());
      const int needed = TDAETransformStep::ValueCount(kind);
      if (int(numbers.size()) < needed)
        throw Exception(Format("%s of node \"%s\" holds %d numbers, %d needed", name, DAEQuote(node->Id),
                               int64_t(numbers.size()), int64_t(needed)));
      std::copy_n(numbers.begin(), needed, step.Values.begin());
      node->Steps.push_back(std::move(step));
    } else if (name == "instance_geometry") {
      TDAEGeometryInstance instance;
      instance.Mesh = FindDAEMesh(element.Attr("url"), true);
      ReadBindings(element, instance.Bound, instance.Bindings);
      node->Geometries.push_back(std::move(instance));
    } else if (name == "instance_controller") {
      TDAEControllerInstance instance;
      instance.Url = element.Attr("url");
      for (TDAEElement skeleton : element.Children("skeleton"))
        instance.Skeletons.emplace_back(skeleton.Text());
      ReadBindings(element, instance.Bound, instance.Bindings);
      node->Controllers.push_back(std::move(instance));
    } else if (name == "instance_light") {
      node->Lights.push_back(FindLightById(StripHash(element.Attr("url"))));
    } else if (name == "instance_camera") {
      node->Cameras.push_back(FindCameraById(StripHash(element.Attr("url"))));
    } else if (name == "instance_node") {
      node->NodeUrls.emplace_back(element.Attr("url"));
    }
  }
  TMatrix3D transformation = TMatrix3D::Identity();
  for (const TDAETransformStep& step : node->Steps)
    transformation = step.ToMatrix() * transformation;
  if (!IsFinite(transformation))
    throw Exception(Format("node \"%s\": its transformation is not finite", DAEQuote(node->Id)));
  node->Transformation = transformation;

  if (SameText(ANode.Attr("type"), "JOINT")) {
    THumanoidDef* humanoid = AParentJoint ? AParentJoint->Humanoid() : nullptr;
    if (!humanoid) {
      auto made = std::make_unique<THumanoidDef>(this);
      made->Id = Format("Humanoid%d", int64_t(Humanoids() ? Humanoids()->size() : 0) + 1);
      humanoid = AddHumanoid(std::move(made));
      FCurrentHumanoid = humanoid;
    }
    auto joint = std::make_unique<TJointDef>(humanoid);
    std::string id = node->Sid;
    // Sibling joints are kept by id: a second sid among siblings gets a number (_2, _3, ...).
    if (AParentJoint && AParentJoint->Joints()) {
      auto names = FSiblingJointIds.find(AParentJoint);
      if (names == FSiblingJointIds.end())
        names = FSiblingJointIds
                    .emplace(AParentJoint, TUniqueNames::Numbered(2, [AParentJoint](const std::string& AId) {
                               return AParentJoint->Joints()->ContainsKey(AId);
                             }))
                    .first;
      id = names->second.FirstFree(node->Sid);
    }
    if (id != node->Sid)
      Log::d(Format("DAE file import: joint \"%s\" renamed \"%s\" (its sid is taken among its siblings)",
                    DAEQuote(node->Sid), DAEQuote(id)));
    joint->Id = id;
    if (AParentJoint) {
      joint->Transform = transformation;
      joint->SetParent(AParentJoint);
      node->Joint = AParentJoint->AddJoint(std::move(joint));
    } else {
      // The root stands where the nodes above it put it, turned with the model.
      joint->Transform = (AParent ? transformation * AParent->GetTransformation() : transformation) * UpTurn();
      node->Joint = humanoid->Root() ? nullptr : humanoid->SetRoot(std::move(joint));
    }
    humanoid->JointTreeChanged();
  }

  for (TDAEElement child : ANode.Children("node"))
    node->Children.push_back(ReadNode(child, node, node->Joint, ADepth + 1));
  return node;
}

// ---- urls ---------------------------------------------------------------------------------------

TDAEVisualNode* TDAEModel::ResolveNodeUrl(std::string_view AUrl, bool ARaise)
{
  if (const auto found = FNodeIds.find(LowerCase(StripHash(AUrl))); found != FNodeIds.end())
    return found->second;
  const size_t dae = AUrl.find(".dae#");
  if (dae != std::string_view::npos) {
    const std::string file = UrlFile(AUrl.substr(0, dae + 4));
    // A document read from a package instances nothing from other files: a package reads only
    // itself.
    const std::string path =
        Filename.empty() || ReadsFromPackage(*this) ? std::string() : ResolveModelFile(ExtractFilePath(Filename), file);
    if (!path.empty())
      return ExternalModel(path)->ResolveNodeUrl(AUrl.substr(dae + 4), true);
  } else if (AUrl.size() > 8 && EndsText("skeleton", AUrl)) {
    return ResolveNodeUrl(AUrl.substr(0, AUrl.size() - 8), ARaise);
  }
  if (ARaise)
    throw EDAEError(Format("Mesh-ID %s nicht gefunden. Datei ist beschädigt.", DAEQuote(AUrl)));
  return nullptr;
}

TDAEModel* TDAEModel::ExternalModel(const std::string& APath)
{
  const std::string key = DAECanonicalPath(APath);
  if (const auto found = FModelFiles.find(key); found != FModelFiles.end())
    return found->second;
  if (std::find(FFileChain.begin(), FFileChain.end(), key) != FFileChain.end())
    throw Exception(Format("instance_node cycle: \"%s\" instances nodes of \"%s\", which is being read",
                           DAEQuote(ExtractFileName(Filename)), DAEQuote(ExtractFileName(APath))));
  // Measured before it is read: the document is read whole.
  TFileStream file(APath, fmOpenRead | fmShareDenyNone);
  RefuseOversizedNamedFile("COLLADA document", APath, uint64_t(std::max<int64_t>(file.Size(), 0)));
  auto model = std::make_unique<TDAEModel>();
  model->FFileChain = FFileChain;
  model->FNodesOnly = true;
  model->LoadFromStream(file, APath, TQuelmarLoadOptions::Create(APath, nullptr, nullptr));
  TDAEModel* loaded = model.get();
  FModels.push_back(std::move(model));
  FModelFiles.emplace(key, loaded);
  return loaded;
}

TDAEVisualNode* TDAEModel::FindNodeByIdent(std::string_view AIdent) const
{
  for (const auto& node : FAllNodes)
    if (TDAEVisualNode* found = node->FindChildNode(AIdent))
      return found;
  return nullptr;
}

// ---- layout -------------------------------------------------------------------------------------

void TDAEModel::ApplyMaterialBinding(TMeshDef& AMesh, bool ABound, const std::vector<TDAEMaterialBinding>& ABindings)
{
  // The mesh and its primitives: each takes the material its symbol is bound to; a primitive
  // without symbol takes the first binding. What no binding reaches gets the default material.
  std::vector<TMeshDef*> meshes{&AMesh};
  for (size_t i = 0; i < meshes.size(); ++i)
    if (const TMeshDefList* subs = meshes[i]->Meshes())
      for (const auto& sub : *subs)
        meshes.push_back(sub.get());
  for (TMeshDef* mesh : meshes) {
    auto* own = dynamic_cast<TDAEMesh*>(mesh);
    if (!own || !mesh->Material())
      continue;
    TMaterialDef* material = nullptr;
    if (ABound)
      for (const TDAEMaterialBinding& binding : ABindings)
        if (own->Symbol.empty() || SameText(binding.Symbol, own->Symbol)) {
          material = GetMaterial(binding.Target);
          break;
        }
    if (!material) {
      if (!FDefaultMaterial) {
        std::string id = "default-" + AMesh.Id.str();
        for (int64_t n = 2; GetMaterial(id); ++n)
          id = Format("default-%s_%d", AMesh.Id.str(), n);
        FDefaultMaterial = AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
        FDefaultMaterial->Diffuse = TAlphaColorF{211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1};
      }
      material = FDefaultMaterial;
    }
    mesh->Material()->Id = material->Id.str();
    mesh->Material()->Reference = material;
  }
}

TMeshDef* TDAEModel::CopyMesh(const TMeshDef& ASource, TMeshDef* AOwner, const std::string& AId)
{
  auto copy = std::make_unique<TDAEMesh>(AOwner);
  copy->Id = AId;
  if (const auto* own = dynamic_cast<const TDAEMesh*>(&ASource)) {
    copy->Name = own->Name;
    copy->Symbol = own->Symbol;
  }
  copy->Transform = ASource.Transform;
  copy->SetFaceOrientation(ASource.FaceOrientation());
  copy->SetVertexFormat(ASource.VertexFormat());
  if (const TVertexBuffer* vertices = ASource.VertexSource()) {
    FCopiedVertices += size_t(vertices->Length());
    if (FCopiedVertices > MaxCopiedVertices)
      throw Exception(Format("the scene's instances copy more than %d vertices", int64_t(MaxCopiedVertices)));
    copy->SetVertices(vertices);
  }
  if (const TIndexBuffer* indices = ASource.IndexSource())
    copy->SetIndices(indices);
  if (ASource.VertexIndexMap())
    copy->AddVertexIndexMap(ASource.VertexIndexMap());
  if (const TMaterialRefDef* material = ASource.Material()) {
    auto reference = std::make_unique<TMaterialRefDef>();
    reference->Id = material->Id.str();
    reference->Reference = material->Reference;
    copy->SetMaterial(std::move(reference));
  }
  TMeshDef* added = AOwner->AddMesh(std::move(copy));
  if (const TMeshDefList* subs = ASource.Meshes())
    for (size_t i = 0; i < subs->size(); ++i)
      CopyMesh(*(*subs)[i], added, Format("%s_%d", AId, int64_t(i)));
  return added;
}

TDAEMesh* TDAEModel::PlaceMesh(TDAEMesh& AMesh, int32_t APlace)
{
  TDAEMesh* mesh = &AMesh;
  if (int32_t& count = FPlacedCount[&AMesh]; count++ > 0 || FSkinnedMeshes.contains(&AMesh)) {
    // An id of its own, so that the scene tells the instances apart.
    // The first of id_<count>, id_<count + 1>, ... that no mesh of the model bears.
    count = std::max(count, 2);
    const std::string id = FPlacedMeshIds.FirstFree(AMesh.Id.str(), FPlacedMeshIds.IndexOfNumber(count));
    mesh = static_cast<TDAEMesh*>(CopyMesh(AMesh, this, id));
  }
  mesh->Transform = FPlaced[size_t(APlace)].World;
  FMeshPlacements.push_back({mesh, APlace});
  return mesh;
}

void TDAEModel::PlaceLight(TLightDef& ALight, const TMatrix3D& AWorld)
{
  TLightDef* light = &ALight;
  if (int32_t& count = FPlacedCount[&ALight]; count++ > 0) {
    auto copy = std::make_unique<TLightDef>(nullptr);
    copy->Id = Format("%s_%d", ALight.Id.str(), int64_t(count));
    copy->LightType = ALight.LightType;
    copy->Diffuse = ALight.Diffuse;
    copy->Ambient = ALight.Ambient;
    copy->Specular = ALight.Specular;
    copy->Intensity = ALight.Intensity;
    copy->ConstantAttenuation = ALight.ConstantAttenuation;
    copy->LinearAttenuation = ALight.LinearAttenuation;
    copy->QuadraticAttenuation = ALight.QuadraticAttenuation;
    copy->SpotCutOff = ALight.SpotCutOff;
    copy->SpotExponent = ALight.SpotExponent;
    light = AddLight(std::move(copy));
  }
  light->Transform = AWorld;
  // A light shines along its node's -Z axis. The scene's lights shine along their +Z axis, turned
  // by their rotation angles (degrees about X, then Y): the angles that take +Z to that direction.
  const TPoint3D direction = -TPoint3D{AWorld.m31, AWorld.m32, AWorld.m33}.Normalize();
  if (!direction.IsZero())
    light->Direction = TPoint3D{static_cast<float>(Degrees(-std::asin(std::clamp(direction.Y, -1.0f, 1.0f)))),
                                static_cast<float>(Degrees(std::atan2(direction.X, direction.Z))), 0};
}

void TDAEModel::PlaceCamera(TCameraDef& ACamera, const TMatrix3D& AWorld)
{
  TCameraDef* camera = &ACamera;
  if (int32_t& count = FPlacedCount[&ACamera]; count++ > 0) {
    auto copy = std::make_unique<TCameraDef>(nullptr);
    copy->Id = Format("%s_%d", ACamera.Id.str(), int64_t(count));
    copy->CameraType = ACamera.CameraType;
    copy->Target = ACamera.Target;
    copy->FOV = ACamera.FOV;
    copy->AspectRatio = ACamera.AspectRatio;
    copy->NearPlane = ACamera.NearPlane;
    copy->FarPlane = ACamera.FarPlane;
    camera = AddCamera(std::move(copy));
  }
  // The file's camera looks along its -Z axis with +Y up; the scene's along +Z with -Y up: a half
  // turn about X in front of the node's place.
  camera->Transform = TMatrix3D::CreateScaling({1, -1, -1}) * AWorld;
}

void TDAEModel::FinishScene()
{
  for (size_t i = 0; i < FAllNodes.size(); ++i) {
    TDAEVisualNode* node = FAllNodes[i].get();
    for (const std::string& url : node->NodeUrls)
      node->Instances.push_back(ResolveNodeUrl(url, true));
  }
  if (!FActiveScene)
    return;

  // Depth first from each top node; a node on the way down that comes again closes a cycle.
  struct TFrame {
    TDAEVisualNode* Node;
    int32_t Place;
    size_t Next;
  };
  std::vector<TFrame> stack;
  std::unordered_set<const TDAEVisualNode*> onPath;
  bool externalSkipped = false;
  const TMatrix3D up = UpTurn();
  const auto enter = [&](TDAEVisualNode* ANode, int32_t AParent) {
    if (!onPath.insert(ANode).second)
      throw Exception(Format("node \"%s\" instances itself (instance_node)", DAEQuote(ANode->Id)));
    if (FPlaced.size() >= MaxPlacedNodes)
      throw Exception(Format("the scene places more than %d nodes", int64_t(MaxPlacedNodes)));
    const int32_t place = int32_t(FPlaced.size());
    const TMatrix3D world = ANode->Transformation * (AParent >= 0 ? FPlaced[size_t(AParent)].World : up);
    FPlaced.push_back({ANode, AParent, world});
    if (ANode->Owner == this) {
      for (const TDAEGeometryInstance& instance : ANode->Geometries)
        ApplyMaterialBinding(*PlaceMesh(*instance.Mesh, place), instance.Bound, instance.Bindings);
      for (TLightDef* light : ANode->Lights)
        if (light)
          PlaceLight(*light, world);
      for (TCameraDef* camera : ANode->Cameras)
        if (camera)
          PlaceCamera(*camera, world);
    } else if (!externalSkipped && (!ANode->Geometries.empty() || !ANode->Lights.empty())) {
      externalSkipped = true;
      Log::d(Format("DAE file import: what nodes of \"%s\" instance is not shown", DAEQuote(ANode->Owner->Filename)));
    }
    stack.push_back({ANode, place, 0});
  };
  for (TDAEVisualNode* top : FActiveScene->Nodes) {
    enter(top, -1);
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      TDAEVisualNode* node = frame.Node;
      const size_t next = frame.Next++;
      if (next < node->Children.size() + node->Instances.size()) {
        TDAEVisualNode* child = next < node->Children.size() ? node->Children[next] : node->Instances[next - node->Children.size()];
        enter(child, frame.Place);
      } else {
        onPath.erase(node);
        stack.pop_back();
      }
    }
  }
}
