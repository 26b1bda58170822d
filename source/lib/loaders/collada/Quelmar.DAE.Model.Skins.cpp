// The controllers and skins of TDAEModel (see Quelmar.DAE.Model.h).
//
// A skin names its joints (by sid, or by node id), gives one inverse bind matrix per joint and, per
// vertex of its mesh's positions, the joints and weights that move it. Each joint becomes a joint
// reference of the controller's skin holding the vertices and weights of that joint; the skin's
// skeletons are the roots of the humanoids its joints belong to, and those humanoids drive the
// controller.
//
// Skinning follows the format: a vertex goes through the bind shape matrix, a joint's inverse bind
// matrix and the joint's current place. The bind shape matrix is folded into every inverse bind
// matrix (the skin's own stays the identity), and the mesh stands where the bind shape matrix puts
// it, turned up with the model as the root joints are (UpTurn): where skinning puts it in the bind
// pose. So a skinned mesh of a Z-up file rests upright, lit by normals turned with it, and
// skinning, which works relative to the mesh's own place, keeps it there as it plays.
//
// Every index of the weights is checked: a joint index outside the joint names (except -1, which
// leaves the vertex's share at its bind position) or a weight index outside the weights raises an
// error naming the controller. A joint name the scene lacks is dropped with its weights, so the
// other joints keep theirs; a second missing name fails the import.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/collada/Quelmar.DAE.Model.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

struct TInfluence {
  int32_t Vertex;
  float Weight;
};

// The source element of that url among the skin's sources ("#id", case-sensitive).
TDAEElement FindSource(TDAEElement AScope, std::string_view AUrl)
{
  const std::string_view id = AUrl.starts_with('#') ? AUrl.substr(1) : AUrl;
  for (TDAEElement source : AScope.Children("source"))
    if (source.Attr("id") == id)
      return source;
  return {};
}

// Groups of 16 numbers, each the transposed matrix the file prints.
std::vector<TMatrix3D> Matrices(std::string_view AText)
{
  const std::vector<float> numbers = ParseSingleArray(AText);
  std::vector<TMatrix3D> matrices;
  matrices.reserve(numbers.size() / 16);
  for (size_t at = 0; at + 16 <= numbers.size(); at += 16)
    matrices.push_back(TMatrix3D::Create(std::span<const float, 16>(numbers.data() + at, 16)).Transpose());
  return matrices;
}

} // namespace

class TDAEModel::TSkinReader {
public:
  TSkinReader(TDAEModel& AModel, TDAEElement ALibrary) : FModel(AModel)
  {
    for (TDAEElement controller : ALibrary.Children("controller")) {
      FControllers.emplace(LowerCase("#" + std::string(controller.Attr("id"))), controller);
      if (controller.HasAttr("name"))
        FControllers.emplace(LowerCase("#" + std::string(controller.Attr("name"))), controller);
    }
  }

  void ReadInstance(TDAEVisualNode& ANode, const TDAEControllerInstance& AInstance)
  {
    const TDAEElement element = Find(AInstance.Url);
    if (!element.Child("skin")) {
      // A morph controller shows its base mesh where it is instanced; its targets are not read.
      Log::d(Format("DAE file import: the morph targets of controller \"%s\" are not read", DAEQuote(element.Attr("id"))));
      TDAEGeometryInstance instance;
      instance.Mesh = BaseMesh(element.Child("morph").Attr("source"), 0);
      instance.Bound = AInstance.Bound;
      instance.Bindings = AInstance.Bindings;
      ANode.Geometries.push_back(std::move(instance));
      return;
    }
    auto [read, first] = FRead.try_emplace(element.Node().internal_object(), nullptr);
    if (!first)
      return;
    read->second = ReadController(element);
    TControllerDef& controller = *read->second;
    FModel.ApplyMaterialBinding(*controller.Mesh, AInstance.Bound, AInstance.Bindings);
    LinkSkeletons(controller, AInstance);
  }

private:
  TDAEElement Find(std::string_view AUrl) const
  {
    const auto found = FControllers.find(LowerCase(AUrl));
    if (found == FControllers.end())
      throw Exception(Format("failed to load controller instance - controller template %s not found", DAEQuote(AUrl)));
    return found->second;
  }

  // The mesh of a skin's or morph's source: a geometry, or the base mesh of the morph controller it
  // names.
  TDAEMesh* BaseMesh(std::string_view AUrl, int ADepth)
  {
    if (TDAEMesh* mesh = FModel.FindDAEMesh(AUrl, false))
      return mesh;
    const auto found = FControllers.find(LowerCase(AUrl));
    if (found == FControllers.end() || ADepth > 8)
      return FModel.FindDAEMesh(AUrl, true);
    const TDAEElement controller = found->second;
    const TDAEElement base = controller.Child("skin") ? controller.Child("skin") : controller.Child("morph");
    return BaseMesh(base.Attr("source"), ADepth + 1);
  }

  std::string Where(TDAEElement AController) const
  {
    return Format("vertex_weights of controller \"%s\"", DAEQuote(AController.Attr("id")));
  }

  // The joint a skin names: by its id (the node's sid), else by the id or name of its node.
  TJointDef* FindJoint(const std::string& AName) const
  {
    if (TJointDef* joint = FModel.FindJointById(AName))
      return joint;
    if (const auto node = FModel.FNodeIds.find(LowerCase(AName)); node != FModel.FNodeIds.end() && node->second->Joint)
      return node->second->Joint;
    if (TDAEVisualNode* node = FModel.FindNodeByIdent(AName))
      return node->Joint;
    return nullptr;
  }

  TControllerDef* ReadController(TDAEElement AElement)
  {
    const TDAEElement skin = AElement.Child("skin");
    auto made = std::make_unique<TControllerDef>(BaseMesh(skin.Attr("source"), 0));
    made->Id = AElement.Attr("id");
    TControllerDef* controller = FModel.AddController(std::move(made));
    auto skinDef = std::make_unique<TSkinDef>(controller);
    skinDef->Id = std::string(skin.Attr("source")) + "_skin";
    TSkinDef& def = *controller->SetSkin(std::move(skinDef));

    const std::vector<TMatrix3D> shape = Matrices(skin.Child("bind_shape_matrix").Text());
    const TMatrix3D bindShape = shape.empty() ? TMatrix3D::Identity() : shape.front();

    // The joint names and their inverse bind matrices.
    std::vector<std::string> names;
    std::vector<TMatrix3D> inverseBinds;
    for (TDAEElement input : skin.Child("joints").Children("input")) {
      const std::string semantic = UpperCase(input.Attr("semantic"));
      const TDAEElement source = FindSource(skin, input.Attr("source"));
      if (semantic == "JOINT") {
        for (const char* kind : {"Name_array", "IDREF_array", "SIDREF_array", "token_array"})
          if (const TDAEElement array = source.Child(kind)) {
            names = DAENames(array.Text());
            // A sid path names the joint by its last step.
            if (std::string_view(kind) == "SIDREF_array")
              for (std::string& name : names)
                name = name.substr(name.rfind('/') + 1);
            break;
          }
      } else if (semantic == "INV_BIND_MATRIX") {
        inverseBinds = Matrices(source.Child("float_array").Text());
      }
    }

    // The influences per joint name.
    const TDAEElement weights = skin.Child("vertex_weights");
    if (names.empty())
      throw Exception("failed to read joint-vertex-weight list - joints not defined");
    int64_t width = 1, jointOffset = -1, weightOffset = -1;
    std::vector<float> weightValues;
    for (TDAEElement input : weights.Children("input")) {
      const std::string where = Format("input \"%s\" of %s", DAEQuote(input.Attr("semantic")), Where(AElement));
      const int64_t offset = DAERequiredInteger(input.Attr("offset"), input.HasAttr("offset"), where);
      if (offset < 0 || offset > 1 << 16)
        throw Exception(Format("%s: offset %d out of range", where, offset));
      width = std::max(width, offset + 1);
      const std::string_view semantic = input.Attr("semantic");
      if (semantic == "JOINT") {
        jointOffset = offset;
      } else if (semantic == "WEIGHT") {
        weightOffset = offset;
        const TDAEElement array = FindSource(skin, input.Attr("source")).Child("float_array");
        weightValues = ParseSingleArray(array.Text());
        if (array.HasAttr("count")) {
          const int64_t count = DAERequiredInteger(array.Attr("count"), true, "float_array");
          if (count != int64_t(weightValues.size()))
            throw Exception(Format("float_array value of \"%s\" contains not the correct number of elements (%d found, but %d expected)",
                                   DAEQuote(input.Attr("source")), int64_t(weightValues.size()), count));
        }
      }
    }
    std::vector<std::vector<TInfluence>> influences(names.size());
    const std::vector<int32_t> counts = DAEIntegers(weights.Child("vcount").Text());
    const std::vector<int32_t> tuples = DAEIntegers(weights.Child("v").Text());
    int64_t needed = 0;
    for (int32_t count : counts) {
      if (count < 0)
        throw Exception(Format("%s: vcount holds the negative count %d", Where(AElement), int64_t(count)));
      needed += count;
    }
    if (needed > int64_t(tuples.size()) / width)
      throw Exception(Format("%s: v holds %d indices, %d needed", Where(AElement), int64_t(tuples.size()), needed * width));
    if (jointOffset >= 0) {
      const int32_t* tuple = tuples.data();
      for (size_t vertex = 0; vertex < counts.size(); ++vertex)
        for (int32_t k = 0; k < counts[vertex]; ++k, tuple += width) {
          const int32_t joint = tuple[jointOffset];
          // -1 is the bind shape: that share of the vertex stays where it is bound.
          if (joint == -1)
            continue;
          if (joint < 0 || size_t(joint) >= names.size())
            throw Exception(Format("%s: joint index %d outside the %d joints", Where(AElement), int64_t(joint),
                                   int64_t(names.size())));
          float weight = 0;
          if (weightOffset >= 0) {
            const int32_t index = tuple[weightOffset];
            if (index < 0 || size_t(index) >= weightValues.size())
              throw Exception(Format("%s: weight index %d outside the %d weights", Where(AElement), int64_t(index),
                                     int64_t(weightValues.size())));
            weight = weightValues[size_t(index)];
          }
          influences[size_t(joint)].push_back({int32_t(vertex), weight});
        }
    }

    // Each name to its joint; the references keep their joint's influences and inverse bind matrix.
    int failures = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      TJointDef* joint = FindJoint(names[i]);
      if (!joint) {
        const std::string message = Format("DAE file import: skin %s failed to find joint with id %s", def.Id.str(), names[i]);
        if (++failures > 1)
          throw Exception(message);
        Log::d(message);
        continue;
      }
      TJointRefDef* reference = def.LinkJoint(joint);
      for (const TInfluence& influence : influences[i]) {
        reference->Indices.push_back(influence.Vertex);
        reference->Weights.push_back(influence.Weight);
      }
      if (i < inverseBinds.size()) {
        const TMatrix3D inverseBind = bindShape * inverseBinds[i];
        def.AdjustBindPosesArrayLength(reference->LinkIndex());
        def.BindPoses[size_t(reference->LinkIndex())] = inverseBind;
        reference->SetInvBindMatrix(inverseBind);
      }
    }

    // The mesh stands where the bind shape puts it, turned up with the model as the joints are
    // (once, however often it is instanced). The instancing node's own place plays no part: the
    // joints alone move a skinned mesh, so its rest stands where its bones put it.
    if (FModel.FSkinnedMeshes.insert(controller->Mesh).second)
      controller->Mesh->Transform = bindShape * FModel.UpTurn();
    return controller;
  }

  // The skin's skeletons: the roots of the humanoids the instance's skeleton elements name, and of
  // those its joints belong to.
  void LinkSkeletons(TControllerDef& AController, const TDAEControllerInstance& AInstance)
  {
    TSkinDef& skin = *AController.Skin();
    std::vector<TJointDef*> roots;
    const auto addRoot = [&](TJointDef* AJoint) {
      THumanoidDef* humanoid = FModel.GetHumanoidBySkeleton(AJoint);
      if (!humanoid)
        throw Exception("failed to link controller instance with humanoid - humanoid not found");
      TJointDef* root = humanoid->Root() ? humanoid->Root() : AJoint;
      if (std::find(roots.begin(), roots.end(), root) == roots.end())
        roots.push_back(root);
    };
    for (const std::string& url : AInstance.Skeletons) {
      TDAEVisualNode* node = FModel.ResolveNodeUrl(url, true);
      TJointDef* joint = node->Joint;
      if (!joint)
        if (TJointRefDef* linked = skin.GetJointRef(node->Sid))
          joint = linked->Joint();
      if (!joint)
        joint = FModel.FindJointById(node->Sid);
      // A skeleton element that names the node holding the skeleton: its first joint below.
      for (std::vector<TDAEVisualNode*> level{node}; !joint && !level.empty();) {
        std::vector<TDAEVisualNode*> below;
        for (TDAEVisualNode* candidate : level)
          for (TDAEVisualNode* child : candidate->Children)
            if (!joint && child->Joint)
              joint = child->Joint;
            else
              below.push_back(child);
        level = std::move(below);
      }
      if (!joint)
        throw Exception(Format("failed to find skeleton joint: %s", node->Sid));
      addRoot(joint);
    }
    for (const auto& reference : skin.LinkedJoints())
      if (reference->Joint())
        addRoot(reference->Joint());
    for (TJointDef* root : roots) {
      if (TJointRefDef* linked = skin.GetJointRef(root))
        skin.AddSkeletonReference(linked);
      else
        skin.AddSkeleton(std::make_unique<TJointRefDef>(root, &AController, true));
      root->Humanoid()->AddController(&AController);
    }
  }

  TDAEModel& FModel;
  std::unordered_map<std::string, TDAEElement> FControllers;
  std::unordered_map<void*, TControllerDef*> FRead;
};

void TDAEModel::ReadControllers(TDAEElement ALibrary)
{
  TSkinReader reader(*this, ALibrary);
  // Reading order: a node's controllers before those of the nodes after it. The list grows when a
  // morph stands for its mesh, which adds nothing to it.
  for (size_t i = 0; i < FAllNodes.size(); ++i) {
    TDAEVisualNode& node = *FAllNodes[i];
    const std::vector<TDAEControllerInstance> instances = node.Controllers;
    for (const TDAEControllerInstance& instance : instances)
      reader.ReadInstance(node, instance);
  }
}
