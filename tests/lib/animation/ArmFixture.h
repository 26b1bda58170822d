#pragma once
// A two-joint arm built in code: a mesh of four vertices skinned to a shoulder (the root, at the
// origin) and an elbow (one unit along X), and an animation "wave" that turns the elbow by a
// quarter turn about Z over one second (its transformation keys blend element by element).
//
//   vertex 0 (0.5, 0, 0): shoulder 1          vertex 2 (2, 0, 0): elbow 1
//   vertex 1 (1.5, 0, 0): shoulder 0.5, elbow 0.5   vertex 3 (2, 0, 0): elbow 0.5 alone
//
// At the key fraction f the elbow's matrix is T + (R x T - T) * f, so a point p bound to the elbow
// goes to ((p.x - 1)(1 - f) - p.y f + 1, (p.x - 1) f + p.y (1 - f)).
#include <memory>
#include <vector>

#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/animation/Quelmar.HAnim.Humanoid.h"
#include "lib/animation/Quelmar.HAnim.Joint.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/scene/Quelmar.Mesh.h"

namespace armtest {

// A scene model as the animation layer sees one.
class TTestModel : public TQuelmarMesh {
public:
  using TQuelmarMesh::TQuelmarMesh;
  bool IsModel() const override { return true; }
};

inline TMatrix3D QuarterTurnZ()
{
  // Row vectors: (x, y, z) becomes (-y, x, z).
  return TMatrix3D::Create(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

struct TArmDef {
  std::unique_ptr<TModelDef> Def = std::make_unique<TModelDef>();
  TMeshDef* Mesh = nullptr;
  THumanoidDef* Humanoid = nullptr;
  TJointDef* Shoulder = nullptr;
  TJointDef* Elbow = nullptr;
  TControllerDef* Controller = nullptr;
  TAnimationDef* Wave = nullptr;

  TArmDef()
  {
    Def->Id = "arm-model";
    Mesh = Def->AddMesh(std::make_unique<TMeshDef>(Def.get()));
    Mesh->Id = "arm";
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal};
    TVertexBuffer vb(format, 4);
    const TPoint3D points[] = {{0.5f, 0, 0}, {1.5f, 0, 0}, {2, 0, 0}, {2, 0, 0}};
    for (int32_t i = 0; i < 4; ++i) {
      vb.SetVertex(i, points[i]);
      vb.SetNormal(i, {0, 0, 1});
    }
    Mesh->SetVertexFormat(format);
    Mesh->SetVertices(&vb);
    Mesh->AddIndices(std::vector<uint32_t>{0, 1, 2, 1, 2, 3}, 0, 6, 0);

    Humanoid = Def->AddHumanoid(std::make_unique<THumanoidDef>(Def.get()));
    Shoulder = Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
    Shoulder->Id = "shoulder";
    auto elbow = std::make_unique<TJointDef>(Humanoid);
    elbow->Id = "elbow";
    elbow->SetParent(Shoulder);
    elbow->Transform = TMatrix3D::CreateTranslation({1, 0, 0});
    Elbow = Shoulder->AddJoint(std::move(elbow));

    Controller = Def->AddController(std::make_unique<TControllerDef>(Mesh));
    Controller->Id = "arm-skin";
    TSkinDef* skin = Controller->SetSkin(std::make_unique<TSkinDef>());
    skin->AddSkeleton(std::make_unique<TJointRefDef>(Shoulder, Controller, true));
    TJointRefDef* shoulder = skin->LinkJoint(Shoulder);
    shoulder->Indices = {0, 1};
    shoulder->Weights = {1, 0.5f};
    TJointRefDef* elbowRef = skin->LinkJoint(Elbow);
    elbowRef->Indices = {1, 2, 3};
    elbowRef->Weights = {0.5f, 1, 0.5f};
    Humanoid->AddController(Controller);

    Wave = Def->AddEmptyAnimation("wave");
    auto stage = std::make_unique<TAnimationStageDef>(Wave);
    stage->Id = "elbow-stage";
    stage->SetReference(Elbow);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->Id = "elbow-track";
    track->Duration = 1;
    track->Loop = false;
    track->Path = "TransformMatrix";
    const TMatrix3D bind = TMatrix3D::CreateTranslation({1, 0, 0});
    track->AddKey(0, bind, TInterpolationType::Linear);
    track->AddKey(1, QuarterTurnZ() * bind, TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    Wave->AddStage(std::move(stage));
  }
};

// The scene a model builds from a definition: meshes, the manager, the humanoids, the animations.
struct TArmScene {
  TComponent Owner{nullptr};
  TTestModel* Model = nullptr;
  TQuelmarAnimationManager* Manager = nullptr;
  TQuelmarHAnimHumanoid* Humanoid = nullptr;
  TQuelmarMesh* Arm = nullptr;

  explicit TArmScene(TModelDef& ADef)
  {
    Model = TComponent::Create<TTestModel>(&Owner);
    Model->LoadFromDefinition(&ADef);
    Manager = TComponent::Create<TQuelmarAnimationManager>(Model);
    if (ADef.Humanoids() != nullptr)
      for (const auto& humanoid : *ADef.Humanoids()) {
        Humanoid = TComponent::Create<TQuelmarHAnimHumanoid>(Model);
        Humanoid->SetParent(Model);
        Humanoid->LoadFromDefinition(humanoid.get());
      }
    if (ADef.Animations() != nullptr)
      for (const auto& animation : *ADef.Animations()) {
        TQuelmarAnimation* scene = TQuelmarAnimation::CreateEx(Manager);
        scene->SetParent(Model);
        Manager->AddAnimation(animation->Id.str(), scene);
        scene->LoadFromAnimationDef(animation.get());
      }
    Arm = dynamic_cast<TQuelmarMesh*>(Model->FindControlByDeepSearch("arm"));
  }

  TQuelmarAnimation* Wave() const { return Manager->GetAnimation("wave"); }
  // Back to the first frame, as a bake starts.
  void Reset() const
  {
    for (TPropertyKeyAnimation* key : Wave()->Skeleton()->Interpolators())
      key->ResetCaching();
  }
  void Step(float ADelta) const { Wave()->Skeleton()->ProcessAnimationRemote(0, ADelta); }
  std::vector<TPoint3D> Positions() const
  {
    std::vector<TPoint3D> result;
    const TVertexBuffer& vb = Arm->MeshData().VertexBuffer();
    for (int32_t i = 0; i < vb.Length(); ++i)
      result.push_back(vb.GetVertex(i));
    return result;
  }
};

} // namespace armtest
