/*
 * Fills an empty model in the order its references need: materials first, then the meshes that use
 * them, then lights, cameras, skeleton, skin and animations that point at those. The Add calls
 * take ownership and return plain pointers, which the later steps use to link the parts.
 * SetTriangles supplies the geometry of three of the meshes. Tests compare ids, counts and values
 * set here, so a change to the model has to be carried over to them.
 */
#pragma once
// A small model with one of everything, built in code: meshes with a nested sub-mesh and a vertex
// group, plain, custom and layered materials with a texture slot and a shader, lights, cameras (one
// owned by a light, resolved in the second reading pass) and meta data.
#include <memory>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"

namespace deftest {

// Fills a mesh with computed vertices and a sliding window of triangles over them. Four vertices
// give the triangles 0,1,2 and 1,2,3, so six indices; fewer than three vertices give none.
inline void SetTriangles(TCustomMeshDef& AMesh, TVertexFormats AFormat, int32_t AVertices)
{
  TVertexBuffer vb(AFormat, AVertices);
  for (int32_t i = 0; i < AVertices; ++i) {
    // Steps of one half keep the values exact in a float for the small counts used here: vertex 3
    // has f = 1.5 and lies at (1.5, -0.5, 2.25).
    const float f = 0.5f * float(i);
    vb.SetVertex(i, {f, 1 - f, f * f});
    vb.SetNormal(i, {0, 0, 1});
    vb.SetTexCoord(0, i, {f, 0.25f});
    // Each vertex gets a colour of its own, so swapped or repeated vertices show up in the text.
    vb.SetColor(0, i, 0xFF102030u + uint32_t(i));
  }
  // The mesh gets the format before the buffer that was built with it, so the two agree when the
  // vertices arrive.
  AMesh.SetVertexFormat(AFormat);
  AMesh.SetVertices(&vb);
  std::vector<uint32_t> indices;
  for (int32_t i = 0; i + 2 < AVertices; ++i)
    indices.insert(indices.end(), {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)});
  AMesh.AddIndices(indices, 0, int32_t(indices.size()), 0);
}

// ATexture: a texture asset owned by a package group (or none).
inline void BuildHouse(TModelDef& AModel, TQuelmarTextureAsset* ATexture)
{
  AModel.Id = "house";
  AModel.Filename = "C:\\models\\a b.fbx";
  AModel.Transform = TMatrix3D::CreateTranslation({1, 2, 3});

  TMaterialDef* wood = AModel.AddMaterial("wood", std::make_unique<TMaterialDef>(&AModel, "wood"));
  wood->Diffuse = {0.5f, 0.25f, 0.125f, 1};
  wood->UseOpacity = true;
  wood->Opacity = 0.5f;
  // Without a texture the material has no slot at all, which lets tests build the house without a
  // package.
  if (ATexture) {
    TTextureDef* slot = wood->AddTexture(TColorChannelDef::Diffuse, ATexture);
    slot->Id = "wood-diffuse";
    slot->Flipping = {TTextureFlipping::Vertical, TTextureFlipping::Horizontal};
    slot->WrapS = TQuelmarTextureWrap::MirroredRepeat;
    slot->WrapT = TQuelmarTextureWrap::ClampToBorder;
  }
  TMaterialDef* metal = AModel.AddMaterial("metal", std::make_unique<TMaterialDef>(&AModel, "metal"));
  metal->Kind = TMaterialDefKind::mkCustom;
  metal->ShadingModel = TQuelmarShadingModel::smPhong;
  metal->UseLighting = false;
  metal->UseSpecular = true;
  metal->SpecPow = 32;
  metal->Clipping = {0, 0, 0, 0.5f};
  metal->UseClipping = true;
  metal->AddShader(std::make_unique<TShaderDef>())->Id = "metal-vs";
  TMaterialDef* layers = AModel.AddMaterial("layers", std::make_unique<TMaterialDef>(&AModel, "layers"));
  // The kind is set before the first layer is added, since layers are refused on a material of
  // another kind.
  layers->Kind = TMaterialDefKind::mkLayered;
  layers->AddLayeredMaterial(std::make_unique<TMaterialDef>(&AModel, "layer-a"))->Emissive = {1, 0, 0, 1};
  // This layer has no id, so the tree also holds a material that no lookup by name is meant to
  // reach.
  layers->AddLayeredMaterial(std::make_unique<TMaterialDef>(&AModel))->Kind = TMaterialDefKind::mkColor;

  const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::Color0,
                              TVertexFormat::TexCoord0};
  TMeshDef* body = AModel.AddMesh(std::make_unique<TMeshDef>(&AModel));
  body->Id = "body";
  SetTriangles(*body, format, 4);
  TVertexIndexMap map;
  // Entry 0 maps to the vertices 0 and 3 and entry 1 to vertex 1, so the map holds two entries for
  // three calls.
  map.AddIndex(0, 0);
  map.AddIndex(0, 3);
  map.AddIndex(1, 1);
  body->AddVertexIndexMap(&map);
  body->SetMaterialReference(wood);
  TMeshDef* lid = body->AddMesh(std::make_unique<TMeshDef>(body));
  lid->Id = "lid";
  lid->Transform = TMatrix3D::CreateRotationZ(0.5f);
  SetTriangles(*lid, format, 3);
  // The lookup by id also reaches layers inside a layered material, not just the model's direct
  // ones.
  lid->SetMaterialReference(AModel.FindMaterialById("layer-a"));
  TMeshDef* group = body->AddMesh(std::make_unique<TVertexGroupDef>(body));
  group->Id = "body-group";
  // The group gets indices but no vertices of its own here; 3, 2 and 1 lie within the four
  // vertices of the body it belongs to.
  group->AddIndices(std::vector<uint32_t>{3, 2, 1}, 0, 3, 0);
  group->SetMaterialReference(metal);
  TMeshDef* handle = AModel.AddMesh(std::make_unique<TMeshDef>(&AModel));
  handle->Id = "handle";
  // The index source is created before SetTriangles adds indices, so that they go into a 16-bit
  // buffer.
  handle->CreateIndexSource(TIndexFormat::UInt16);
  SetTriangles(*handle, TCustomMeshDef::DefaultVertexFormat, 3);
  handle->SetFaceOrientation(TFaceOrientation::TwoFace);
  handle->SetMaterialReference(metal);

  TLightDef* sun = AModel.AddLight(std::make_unique<TLightDef>(&AModel));
  sun->Id = "Sun 1";
  sun->LightType = TLightType::Directional;
  sun->Direction = {0, -1, 0.5f};
  sun->Intensity = 3.5f;
  TLightDef* lamp = AModel.AddLight(std::make_unique<TLightDef>(&AModel));
  lamp->Id = "lamp";
  lamp->LightType = TLightType::Spot;
  lamp->SpotCutOff = 30;
  // The model stores the camera, but the owner is the mesh given to the constructor, and that link
  // has to survive reading.
  TCameraDef* camera = AModel.AddCamera(std::make_unique<TCameraDef>(handle));
  camera->Id = "cam";
  camera->CameraType = TCameraType::OrthographicCamera;
  // The target is kept as the text of an id, not as a pointer.
  camera->Target = "body";
  camera->FOV = 60;
  TCameraDef* follow = AModel.AddCamera(std::make_unique<TCameraDef>(sun));
  follow->Id = "follow";

  // A skeleton of four joints; the skin controller deforms the nested mesh "lid".
  THumanoidDef* rig = AModel.AddHumanoid(std::make_unique<THumanoidDef>(&AModel));
  rig->Id = "rig";
  TJointDef* hips = rig->SetRoot(std::make_unique<TJointDef>(rig));
  hips->Id = "hips";
  hips->Transform = TMatrix3D::CreateTranslation({0, 1, 0});
  // Makes a joint and links it both ways: SetParent sets the way up, AddJoint the way down and the
  // ownership. It returns the stored joint, so the calls below can chain from it.
  const auto child = [&](TJointDef* AParent, const char* AId, float AY) {
    auto joint = std::make_unique<TJointDef>(rig);
    joint->Id = AId;
    joint->SetParent(AParent);
    joint->Transform = TMatrix3D::CreateTranslation({0, AY, 0});
    return AParent->AddJoint(std::move(joint));
  };
  TJointDef* spine = child(hips, "spine", 0.5f);
  TJointDef* head = child(spine, "head", 0.25f);
  child(hips, "leg", -0.5f);
  // The controller stays in this local pointer until its skin is complete, because the skeleton
  // reference below still needs its address.
  auto controller = std::make_unique<TControllerDef>(lid);
  controller->Id = "lid-skin";
  TSkinDef* skin = controller->SetSkin(std::make_unique<TSkinDef>());
  skin->Id = "lid-skin-sk";
  skin->BindShapeMatrix = TMatrix3D::CreateScaling({2, 2, 2});
  TJointRefDef* spineRef = skin->LinkJoint(spine);
  // Weights and indices pair up by position. Vertex 0 is shared, 0.25 here and 0.75 at the head,
  // while vertex 1 follows the spine alone and vertex 2 the head alone, so the weights of each of
  // the lid's three vertices add up to 1.
  spineRef->Weights = {0.25f, 1};
  spineRef->Indices = {0, 1};
  // The hips stand at height 1 and the spine 0.5 above them, so the inverse moves down by 1.5.
  spineRef->SetInvBindMatrix(TMatrix3D::CreateTranslation({0, -1.5f, 0}));
  TJointRefDef* headRef = skin->LinkJoint(head);
  headRef->Weights = {0.75f, 1};
  headRef->Indices = {0, 2};
  headRef->LowerLimit = {-1, -2};
  headRef->UpperLimit = {1, 2};
  skin->AddSkeleton(std::make_unique<TJointRefDef>(hips, controller.get(), true));
  // One pose per linked joint, in the order of the LinkJoint calls: the spine at 1.5 and the head
  // 0.25 higher at 1.75.
  skin->BindPoses = {TMatrix3D::CreateTranslation({0, 1.5f, 0}), TMatrix3D::CreateTranslation({0, 1.75f, 0})};
  // The model takes ownership and hands back a plain pointer, which is what the humanoid lists.
  // The local pointer is empty from here on.
  rig->AddController(AModel.AddController(std::move(controller)));

  // "walk" moves the hips with tracks of every kind and the lid with a morph; "free" has no target.
  TAnimationDef* walk = AModel.AddEmptyAnimation("walk");
  // Built locally and moved into the animation at the end. The tracks keep a valid stage pointer,
  // since the move passes on ownership and leaves the object where it is.
  auto hipsStage = std::make_unique<TAnimationStageDef>(walk);
  hipsStage->Id = "hips-stage";
  hipsStage->SetReference(hips);
  // AddInterpolator returns the base type; the cast is right because the object is created as that
  // class in the same expression.
  auto* position = static_cast<TPoint3DInterpolatorDef*>(
      hipsStage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(hipsStage.get())));
  position->Id = "hips-position";
  position->Path = "Position.Point";
  position->AddKey(0, {0, 1, 0}, TInterpolationType::Linear);
  position->AddKey(1, {0, 1.25f, 0.5f}, TInterpolationType::Cubic);
  auto* turn = static_cast<TQuaternion3DInterpolatorDef*>(
      hipsStage->AddInterpolator(std::make_unique<TQuaternion3DInterpolatorDef>(hipsStage.get())));
  turn->Id = "hips-turn";
  turn->Path = "Quaternion";
  turn->Duration = 2;
  turn->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  turn->AddKey(1, TQuaternion3D::Create(TPoint3D(0, 1, 0), 0.5f), TInterpolationType::Linear);
  auto* spin = static_cast<TVector3DInterpolatorDef*>(
      hipsStage->AddInterpolator(std::make_unique<TVector3DInterpolatorDef>(hipsStage.get())));
  // This track gets no id, and its only key lies at 0.5 instead of at the start.
  spin->Path = "RotationAngle.Vector";
  spin->Loop = false;
  spin->AddKey(0.5f, {0, 0, 0, 1}, TInterpolationType::Back);
  auto* matrix = static_cast<TTransformationInterpolatorDef*>(
      hipsStage->AddInterpolator(std::make_unique<TTransformationInterpolatorDef>(hipsStage.get())));
  matrix->Id = "hips-matrix";
  matrix->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
  matrix->AddKey(1, TMatrix3D::CreateRotationY(0.5f) * TMatrix3D::CreateTranslation({1, 0, 0}),
                 TInterpolationType::Linear);
  walk->AddStage(std::move(hipsStage));
  auto lidStage = std::make_unique<TAnimationStageDef>(walk);
  lidStage->Id = "lid-stage";
  lidStage->SetReference(lid);
  auto* morph = static_cast<TMeshInterpolatorDef*>(
      lidStage->AddInterpolator(std::make_unique<TMeshInterpolatorDef>(lidStage.get())));
  morph->Id = "lid-morph";
  morph->Path = "Vertices";
  morph->AddKey(0, std::make_shared<const std::vector<TPoint3D>>(std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}}),
                TInterpolationType::Linear);
  walk->AddStage(std::move(lidStage));
  auto freeStage = std::make_unique<TAnimationStageDef>(walk);
  freeStage->Id = "free";
  walk->AddStage(std::move(freeStage));
  // An animation without stages, so an empty one takes part in the round trip too.
  AModel.AddEmptyAnimation("idle");
  // Set so that a test can see it come back null.
  AModel.CurrentAnimation = walk;

  // A camera on a joint: joints are read after cameras, so its owner resolves in the second pass.
  TCameraDef* eyes = AModel.AddCamera(std::make_unique<TCameraDef>(head));
  eyes->Id = "eyes";

  // Meta data read from a file carries its own "Type" and "Id" as tags too; a model built with them
  // writes and reads back to the very same text.
  TModelMetaDef& meta = *AModel.MetaData();
  meta.SetTagAsString("Type", meta.QualifiedClassName());
  meta.SetTagAsString("Id", "");
  meta.SetTitle("House");
  meta.SetPolygons(1200);
  meta.SetMobileSuitable(true);
  meta.SetTagAsFloat("Scale", 2.5);
  // A value with no exact binary form, which shows whether the text keeps enough digits.
  meta.SetTagAsFloat("Tiny", 1e-5);
  // Larger than 32 bits can hold, whose limit is 4294967295, so the tag has to be kept as a 64-bit
  // integer.
  meta.SetTagAsInt("Big", 5000000000);
}

} // namespace deftest
