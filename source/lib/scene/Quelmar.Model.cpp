/*
 * Builds a scene model from a model definition and tears it down again. Files, streams, package
 * assets and the stored binary copy are first turned into a definition, and LoadFromDefinition
 * then makes cameras, lights, meshes and, through the installed animation layer, animations from
 * it. Clear undoes this in the reverse sense: objects are unlinked and destroyed before an owned
 * definition is released. The vaultrix, package name and source setters share this state and
 * reload or empty the model when one of them changes. Named interpolators are kept beside the
 * scene with free notifications, so a destroyed component drops out of the lookup.
 */
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include <cmath>
#include <cstdio>

#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/scene/Quelmar.Model.AnimationLayer.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Light.h"
#include "platform/Log.h"

namespace {

// The top-level 3D control a light's or camera's definition names as its owner, or none.
TControl3D* GlobalOwnerControl(const TTransformDef* ADef)
{
  // ADef itself must not be null; only a missing owner is handled here.
  if (ADef->Owner() == nullptr)
    return nullptr;
  // The cast gives null both when no component has that id and when the one found is not a 3D
  // control, so callers need a single test.
  return dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->Owner()->Id));
}

// One object of class T below AModel (owned by it) for each definition of the list, in its order.
template <class T, class TDef>
std::vector<T*> BuildSceneObjects(TQuelmarModel& AModel, const TDefList<TDef>* AList)
{
  std::vector<T*> built;
  if (AList == nullptr)
    return built;
  built.reserve(AList->size());
  for (const auto& def : *AList) {
    // AModel becomes owner and parent at first. The parent may be changed later by the caller,
    // while the ownership stays, so DestroyComponents still reaches an object that was moved
    // elsewhere.
    auto* object = TComponent::Create<T>(&AModel);
    object->SetParent(&AModel);
    object->LoadFromDefinition(def.get());
    built.push_back(object);
  }
  return built;
}

// Writes the 16 elements in index order with seven decimals and single spaces between them, so an
// identity matrix starts "1.0000000 0.0000000". snprintf bounds each number to the buffer, 31
// characters and the terminator.
std::string MatrixText(const TMatrix3D& AMatrix)
{
  std::string text;
  char number[32];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(number, sizeof number, "%.7f", static_cast<double>(AMatrix[i]));
    if (i > 0)
      text += ' ';
    text += number;
  }
  return text;
}

// Walks the ownership tree, indenting four more spaces per level.
void LogComponents(TComponent* AComponent, const std::string& AIndent)
{
  Log::d(AIndent + "[" + std::to_string(reinterpret_cast<uintptr_t>(AComponent)) + "]" + AComponent->Name() + " (" +
         AComponent->ClassName() + ")");
  for (int i = 0; i < AComponent->ComponentCount(); ++i)
    LogComponents(AComponent->Components(i), AIndent + "    ");
}

// Walks the parent and child tree instead of the ownership tree, and adds the absolute matrix for
// objects that are 3D controls.
void LogObjects(TFmxObject* AObject, const std::string& AIndent)
{
  std::string line = AIndent + "[" + std::to_string(reinterpret_cast<uintptr_t>(AObject)) + "]" + AObject->Name() +
                     " (" + AObject->ClassName() + ")";
  if (const TControl3D* control = AObject->AsControl3D())
    line += " [" + MatrixText(control->AbsoluteMatrix()) + "]";
  Log::d(line);
  for (int i = 0; i < AObject->ChildrenCount(); ++i)
    LogObjects(AObject->Children(i), AIndent + "    ");
}

} // namespace

TQuelmarModel::TQuelmarModel(TComponent* AOwner) : TQuelmarMesh(AOwner)
{
  CreateModelHelpers();
  SetHitTest(false);
}

TQuelmarModel::~TQuelmarModel()
{
  FBinaryData.reset();
  FTextureCache.reset();
  // Done before the components are destroyed, so their removal finds no named interpolator left to
  // forget.
  DropInterpolators();
  if (FVaultrixComponent != nullptr)
    RemoveFreeNotification(FVaultrixComponent);
  // Everything built from the definition goes before it: meshes, their material sources (which
  // may refer to its materials) and the objects that share its GPU buffers.
  UnlinkDefinition();
  // Components and children are destroyed here and not left to the base class, because C++
  // destroys the members, FOwnedDef among them, before a base destructor runs.
  DestroyComponents();
  DeleteChildren();
  FWireframeMat.reset();
  FOwnedDef.reset();
}

const TDuplicationFields& TQuelmarModel::DuplicationFields()
{
  // The definition is shared (an owned one stays alive while any copy draws from it). The package
  // and the source are taken as they stand, without the reload their setters run. The wireframe
  // material and the texture cache are copies of the source's (the copy's own yellow wireframe
  // stays when the source's material cannot be copied).
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(TQuelmarModel, "FOwnedDef", C.FOwnedDef = S.FOwnedDef),
      QV_DUP_VALUE(TQuelmarModel, "FWireframe", C.FWireframe = S.FWireframe),
      QV_DUP_VALUE(TQuelmarModel, "FWireframeMat",
                   if (S.FWireframeMat) if (auto copy = DuplicateMaterialSource(*S.FWireframeMat))
                     C.FWireframeMat = std::move(copy)),
      QV_DUP_VALUE(TQuelmarModel, "FTextureCache",
                   if (S.FTextureCache) C.FTextureCache = DuplicateBitmapCache(*S.FTextureCache)),
      QV_DUP_VALUE(TQuelmarModel, "FShowNormals", C.FShowNormals = S.FShowNormals),
      QV_DUP_VALUE(TQuelmarModel, "FNormalsColor", C.FNormalsColor = S.FNormalsColor),
      QV_DUP_VALUE(TQuelmarModel, "FVaultrix",
                   C.FVaultrix = S.FVaultrix; C.FVaultrixComponent = S.FVaultrixComponent;
                   if (C.FVaultrixComponent != nullptr) C.FreeNotification(C.FVaultrixComponent)),
      QV_DUP_VALUE(TQuelmarModel, "FPackage", C.FPackage = S.FPackage),
      QV_DUP_VALUE(TQuelmarModel, "FPackageName", C.FPackageName = S.FPackageName),
      QV_DUP_VALUE(TQuelmarModel, "FSource", C.FSource = S.FSource),
      QV_DUP_VALUE(TQuelmarModel, "FBinaryData",
                   if (S.FBinaryData) {
                     C.FBinaryData = std::make_unique<TMemoryStream>();
                     // The whole stream is copied from its start. The source's read position is
                     // put back afterwards, so duplicating does not disturb a reader of the
                     // original, and the copy begins at 0.
                     const int64_t position = S.FBinaryData->Position();
                     S.FBinaryData->SetPosition(0);
                     C.FBinaryData->CopyFrom(*S.FBinaryData, S.FBinaryData->Size());
                     S.FBinaryData->SetPosition(position);
                     C.FBinaryData->SetPosition(0);
                   }),
  },
      nullptr,
      // Named interpolators inside the copy are named by their copies.
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarModel*>(AClone);
        const auto& source = *static_cast<TQuelmarModel*>(ASource);
        for (const auto& [name, interpolator] : source.FInterpolators) {
          // A name the copy already has is left alone, since AddInterpolator raises on a
          // duplicate.
          if (clone.FInterpolators.ContainsKey(name))
            continue;
          // The source's own interpolator is the fallback. It is used when it has no recorded
          // component, or when the component it is redirected to is not a key animation.
          TPropertyKeyAnimation* target = interpolator;
          if (TComponent* component = source.InterpolatorComponent(interpolator))
            if (TPropertyKeyAnimation* copy =
                    RequireModelAnimationLayer().AsInterpolator(ADuplicator.Redirect(component)))
              target = copy;
          clone.AddInterpolator(name, target);
        }
      }};
  return fields;
}

const TMetaClass& TQuelmarModel::StaticClass()
{
  static const TMetaClass meta("Quelmar.Model.TQuelmarModel", &TQuelmarMesh::StaticClass(), TClassOf<TQuelmarModel>());
  return meta;
}

// ---- helpers

void TQuelmarModel::EnsureWireframeMaterial()
{
  // Makes the default material only when none is there, so a material set from outside survives a
  // Clear, while one set to null is replaced by the default at the next Clear.
  if (!FWireframeMat)
    FWireframeMat = std::make_unique<TColorMaterialSource>(nullptr, 0xFFFFFF00);
}

void TQuelmarModel::CreateModelHelpers()
{
  // Runs from the constructor and at the end of Clear, so both leave a model with no named
  // interpolators and with a wireframe material.
  DropInterpolators();
  EnsureWireframeMaterial();
}

void TQuelmarModel::SetWireframe(bool AValue)
{
  FWireframe = AValue;
  Repaint();
}

void TQuelmarModel::SetShowNormals(bool AValue)
{
  FShowNormals = AValue;
  if (AValue) {
    const TBoundingBox box = GetUnwrappedBoundingBox();
    // Normals are drawn at a tenth of the box diagonal: a box of 3 x 4 x 12 has the diagonal 13
    // and gives 1.3. An empty or unbounded box yields zero or a non-finite size and falls back to
    // 0.25. The length is measured only when normals are switched on, so it does not follow later
    // changes of the geometry.
    const float size = TPoint3D(box.Width(), box.Height(), box.Depth()).Length();
    FNormalsLength = std::isfinite(size) && size > 0 ? size / 10 : 0.25f;
  }
  Repaint();
}

void TQuelmarModel::SetNormalsColor(TAlphaColor AValue)
{
  FNormalsColor = AValue;
  // The material carries the old colour, so it is dropped here and NormalsMaterial makes a new one
  // at the next request.
  FNormalsMat.reset();
  Repaint();
}

TMaterial* TQuelmarModel::NormalsMaterial()
{
  if (!FNormalsMat)
    FNormalsMat = std::make_unique<TColorMaterialSource>(nullptr, FNormalsColor);
  return FNormalsMat->Material();
}

TQuelmarHAnimHumanoid* TQuelmarModel::GetFirstHumanoid() const
{
  // Like the other queries that go to the layer, this asks for it at each call and answers with a
  // neutral value when none is installed, so a model works without animations.
  IModelAnimationLayer* layer = ModelAnimationLayer();
  return layer != nullptr ? layer->FirstHumanoid(*this) : nullptr;
}

bool TQuelmarModel::ShowJoints() const
{
  IModelAnimationLayer* layer = ModelAnimationLayer();
  return layer != nullptr && layer->ShowJoints(*this);
}

// Without a layer the value is dropped and not remembered, so setting it before the layer is
// installed has no effect. SetJointsColor behaves the same way.
void TQuelmarModel::SetShowJoints(bool AValue)
{
  if (IModelAnimationLayer* layer = ModelAnimationLayer())
    layer->SetShowJoints(*this, AValue);
}

TAlphaColor TQuelmarModel::JointsColor() const
{
  IModelAnimationLayer* layer = ModelAnimationLayer();
  return layer != nullptr ? layer->JointsColor(*this) : TAlphaColor(0);
}

void TQuelmarModel::SetJointsColor(TAlphaColor AValue)
{
  if (IModelAnimationLayer* layer = ModelAnimationLayer())
    layer->SetJointsColor(*this, AValue);
}

TMaterial* TQuelmarModel::WireframeMaterial()
{
  // Null only when SetWireframeMaterialSource was given null and no Clear has run since, or when
  // the source itself has no material.
  return FWireframeMat ? FWireframeMat->Material() : nullptr;
}

void TQuelmarModel::SetWireframeMaterialSource(std::unique_ptr<TMaterialSource> AValue)
{
  FWireframeMat = std::move(AValue);
  Repaint();
}

TModelMetaDef* TQuelmarModel::MetaData() const
{
  const TModelDef* def = ModelDef();
  return def != nullptr ? def->MetaData() : nullptr;
}

// ---- building

void TQuelmarModel::LoadFromDefinition(TCustomDef* ADef)
{
  // A null definition leaves the model as it is; it does not empty it. This overload builds on top
  // of what is there and takes no ownership, so the owning overloads call Clear first.
  if (ADef == nullptr)
    return;
  auto* def = dynamic_cast<TModelDef*>(ADef);
  if (def == nullptr)
    throw Exception("TQuelmarModel.LoadFromDefinition(): unexpected definition - no modeldef submitted");
  // Set only after the type check, so a definition of the wrong class raises with the model
  // unchanged.
  SetDef(def);
  // An id or name given beforehand wins over the one in the definition.
  if (QualifiedName().empty())
    SetQualifiedName(def->Id);
  if (Name().empty())
    SetName(def->GetQualifiedComponentName());
  def->IncCopyCount();

  // All cameras and lights are built before any of them is moved to another parent below.
  const std::vector<TQuelmarCamera*> cameras = BuildSceneObjects<TQuelmarCamera>(*this, def->Cameras());
  const std::vector<TQuelmarLight*> lights = BuildSceneObjects<TQuelmarLight>(*this, def->Lights());
  // Objects whose definition hangs below another scene object go below that object when it is a
  // top-level 3D control; otherwise they stay below the model.
  for (TQuelmarCamera* camera : cameras)
    if (TControl3D* parent = GlobalOwnerControl(camera->Def()))
      camera->SetParent(parent);
  for (TQuelmarLight* light : lights)
    if (TControl3D* parent = GlobalOwnerControl(light->Def()))
      light->SetParent(parent);

  // Must come before the meshes are built, because GeometryPlace answers from the set filled here.
  CollectVerticesOnCPU(*def);
  if (const TMeshDefList* meshes = def->Meshes()) {
    for (size_t i = 0; i < meshes->size(); ++i) {
      TMeshDef* meshDef = (*meshes)[i];
      // Vertex groups need their own class; the test is on the definition's type, and other mesh
      // definitions give a plain mesh.
      TQuelmarMesh* mesh = dynamic_cast<TVertexGroupDef*>(meshDef) != nullptr
                               ? static_cast<TQuelmarMesh*>(TComponent::Create<TQuelmarVertexGroup>(this))
                               : TComponent::Create<TQuelmarMesh>(this);
      mesh->SetParent(this);
      mesh->AddToParentMeshes();
      mesh->LoadFromDefinition(meshDef);
    }
  }
  // Comes last because humanoids and animation stages refer to the meshes built above.
  BuildAnimations(*def);
}

// Gathers the meshes whose vertices are rewritten while animating, so GeometryPlace can keep their
// geometry on the CPU. Three sources are read: the model's controllers, the controllers of its
// humanoids, and animation stages with a morph track.
void TQuelmarModel::CollectVerticesOnCPU(const TModelDef& ADef)
{
  FVerticesOnCPU.clear();
  // The lambda receives itself as a parameter because a lambda held in an auto variable cannot
  // name itself in its own body.
  const auto addTree = [this](auto& self, const TMeshDef* AMesh) -> void {
    // A mesh already in the set had its sub-meshes added with it, so the walk stops there. This
    // also ends the recursion when several controllers skin the same mesh.
    if (AMesh == nullptr || !FVerticesOnCPU.insert(AMesh).second)
      return;
    if (const TMeshDefList* subs = AMesh->Meshes())
      for (const auto& sub : *subs)
        self(self, sub.get());
  };
  // Skins write the posed vertices into the mesh's own (or, for a mesh without vertices of its
  // own, its sub-meshes') copy at every frame.
  if (const TDefList<TControllerDef>* controllers = ADef.Controllers())
    for (const auto& controller : *controllers)
      addTree(addTree, controller->Mesh);
  if (const TDefList<THumanoidDef>* humanoids = ADef.Humanoids())
    for (const auto& humanoid : *humanoids)
      for (const TControllerDef* controller : humanoid->Controllers())
        if (controller != nullptr)
          addTree(addTree, controller->Mesh);
  // Morph targets write the positions of their mesh.
  if (const TDefList<TAnimationDef>* animations = ADef.Animations())
    for (const auto& animation : *animations)
      for (const auto& stage : animation->Stages()) {
        // Stages may aim at things other than meshes; the cast gives null for those and for a
        // stage without a target.
        const auto* mesh = dynamic_cast<const TMeshDef*>(stage->Reference());
        if (mesh == nullptr)
          continue;
        for (const auto& track : stage->Interpolators())
          if (dynamic_cast<const TMeshInterpolatorDef*>(track.get()) != nullptr) {
            addTree(addTree, mesh);
            // One morph track is enough to place the mesh, so the remaining tracks of the stage
            // need no look.
            break;
          }
      }
}

// Answers CPU when in doubt: for no definition, for meshes drawn by vertex groups, for the groups
// themselves, and for anything collected by CollectVerticesOnCPU. Only a mesh outside all of these
// cases goes to the GPU. The answer is right only after LoadFromDefinition has filled the set for
// the current definition.
TMeshGeometryPlace TQuelmarModel::GeometryPlace(const TMeshDef* ADef) const
{
  if (ADef == nullptr || ADef->RenderByVertexGroups() || dynamic_cast<const TVertexGroupDef*>(ADef) != nullptr ||
      FVerticesOnCPU.contains(ADef))
    return TMeshGeometryPlace::CPU;
  return TMeshGeometryPlace::GPU;
}

void TQuelmarModel::BuildAnimations(TModelDef& ADef)
{
  if (IModelAnimationLayer* layer = ModelAnimationLayer())
    layer->BuildAnimations(*this, ADef);
}

TQuelmarAnimationManager* TQuelmarModel::AnimationManager() const
{
  IModelAnimationLayer* layer = ModelAnimationLayer();
  return layer != nullptr ? layer->AnimationManager(*this) : nullptr;
}

// ---- adding animations

TQuelmarAnimation* TQuelmarModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching)
{
  // Nothing could hold the animation's definition, and nothing for its stages to aim at.
  if (ModelDef() == nullptr)
    return nullptr;
  return AddAnimationFromDef(TQuelmarLoader::LoadUndefinedAnimationDefFromFile(ModelDef(), AFilename), ACaching);
}

TQuelmarAnimation* TQuelmarModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching)
{
  if (ModelDef() == nullptr)
    return nullptr;
  return AddAnimationFromDef(TQuelmarLoader::LoadUndefinedAnimationDefFromStream(ModelDef(), AStream, AFileName),
                             ACaching);
}

TQuelmarAnimation* TQuelmarModel::AddAnimationFromDef(std::unique_ptr<TAnimationDef> ADef, TAnimationCachingFlags ACaching)
{
  // Checked before the layer is asked for, so a loader that returned nothing gives null and does
  // not raise, even with no layer installed.
  if (!ADef || ModelDef() == nullptr)
    return nullptr;
  // Ownership of the definition passes to the layer here. This call raises when no layer is
  // installed, unlike the queries, because an animation object has to be made.
  return RequireModelAnimationLayer().AddAnimation(*this, std::move(ADef), ACaching);
}

bool TQuelmarModel::CurrentAnimationFrame(const TMeshDef* ADef, IMeshBufferObject*& AFrame)
{
  // Reset first, so without a layer the caller gets false together with a null frame and not a
  // stale pointer.
  AFrame = nullptr;
  IModelAnimationLayer* layer = ModelAnimationLayer();
  return layer != nullptr && layer->CurrentAnimationFrame(*this, ADef, AFrame);
}

void TQuelmarModel::LoadFromDefinition(std::unique_ptr<TModelDef> ADef)
{
  // The old scene goes first, so the assignment to FOwnedDef below cannot release a definition
  // that objects still refer to. A null ADef therefore just empties the model.
  Clear();
  if (!ADef)
    return;
  // Stored before building, so the definition outlives the objects made from it even when building
  // raises halfway.
  FOwnedDef = std::move(ADef);
  LoadFromDefinition(static_cast<TCustomDef*>(FOwnedDef.get()));
}

void TQuelmarModel::LoadFromDefinition(TLoadedModelDef ADef)
{
  // An owned definition is handed over to this model. Otherwise FOwnedDef stays empty and whoever
  // holds the definition must keep it alive while the model uses it.
  if (ADef.IsOwned()) {
    LoadFromDefinition(ADef.Release());
    return;
  }
  Clear();
  LoadFromDefinition(static_cast<TCustomDef*>(ADef.get()));
}

// Detaches the meshes and then the model from their definitions, without destroying any of them.
// An explicit stack replaces recursion, and the flag tells whether a mesh's sub-meshes have been
// pushed. For mesh A with sub-mesh B, A is marked and B pushed, B is marked, then B is unlinked
// and popped, and A follows.
void TQuelmarModel::UnlinkDefinition()
{
  std::vector<std::pair<TQuelmarMesh*, bool>> stack;
  for (TQuelmarMesh* mesh : Meshes())
    stack.emplace_back(mesh, false);
  // Depth first, each mesh after its sub-meshes.
  while (!stack.empty()) {
    // This is a copy of the entry, which matters because the pushes below may move the stack's
    // storage; the flag is therefore set through stack.back().
    auto [mesh, expanded] = stack.back();
    if (expanded) {
      stack.pop_back();
      mesh->SetDef(nullptr);
      continue;
    }
    stack.back().second = true;
    for (TQuelmarMesh* sub : mesh->Meshes())
      stack.emplace_back(sub, false);
  }
  SetDef(nullptr);
}

// Empties the scene but keeps the source, package name, binary copy and texture cache. SetSource
// and LoadFromBinaryData rely on that, since they clear first and then load from those very
// fields.
void TQuelmarModel::Clear()
{
  UnlinkDefinition();
  FVerticesOnCPU.clear();
  // Comes before the children and components are destroyed, so no free notification for an
  // interpolator arrives during the teardown.
  DropInterpolators();
  DeleteChildren();
  FControls.Clear();
  DestroyComponentsButIgnoreClass({});
  // Freed only now: the objects built from it are gone.
  FOwnedDef.reset();
  CreateModelHelpers();
}

// ---- loading

void TQuelmarModel::LoadFromFile(TQuelmarAssetsPackage* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching)
{
  LoadFromFile(TQuelmarLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TQuelmarModel::LoadFromFile(const TQuelmarLoadOptions& AOptions)
{
  // Reading comes before the old scene is cleared, so a loader that raises leaves the present
  // model standing.
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromFile(AOptions);
  LoadFromDefinition(std::move(def));  // With caching flags the animations are baked once the scene exists.
  // Null when the loader produced no definition; there is nothing to bake then.
  if (TModelDef* loaded = ModelDef())
    loaded->CacheAnimationsAfterLoad(AOptions.Caching, this);
}

void TQuelmarModel::LoadFromStream(TQuelmarAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching)
{
  LoadFromStream(AStream, TQuelmarLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TQuelmarModel::LoadFromStream(TStream* AStream, const TQuelmarLoadOptions& AOptions)
{
  TLoadedModelDef def = TQuelmarLoader::LoadUndefinedModelDefFromStream(AStream, AOptions);
  LoadFromDefinition(std::move(def));  if (TModelDef* loaded = ModelDef())
    loaded->CacheAnimationsAfterLoad(AOptions.Caching, this);
}

namespace {

// A new model of AOwner, loaded by ALoad; freed again when the load fails.
template <class F>
TQuelmarModel* NewModel(TComponent* AOwner, F&& ALoad)
{
  // The model already belongs to AOwner at this point, so without the Free below a failed load
  // would leave a half-built model with the owner.
  auto* model = TComponent::Create<TQuelmarModel>(AOwner);
  try {
    ALoad(*model);
  } catch (...) {
    model->Free();
    throw;
  }
  return model;
}

} // namespace

TQuelmarModel* TQuelmarModel::LoadNewModelFromFile(TComponent* AOwner, TQuelmarAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching)
{
  return NewModel(AOwner, [&](TQuelmarModel& AModel) { AModel.LoadFromFile(APackage, AFilename, ACaching); });
}

TQuelmarModel* TQuelmarModel::LoadNewModelFromFile(TComponent* AOwner, const TQuelmarLoadOptions& AOptions)
{
  return NewModel(AOwner, [&](TQuelmarModel& AModel) { AModel.LoadFromFile(AOptions); });
}

TQuelmarModel* TQuelmarModel::LoadNewModelFromStream(TComponent* AOwner, TQuelmarAssetsPackage* APackage,
                                                     TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching)
{
  return NewModel(AOwner, [&](TQuelmarModel& AModel) { AModel.LoadFromStream(APackage, AStream, APath, ACaching); });
}

TQuelmarModel* TQuelmarModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TQuelmarLoadOptions& AOptions)
{
  return NewModel(AOwner, [&](TQuelmarModel& AModel) { AModel.LoadFromStream(AStream, AOptions); });
}

// Goes through the overload that takes no ownership, so the caller must keep ADef alive for as
// long as the new model uses it. A null ADef gives an empty model.
TQuelmarModel* TQuelmarModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef)
{
  return NewModel(AOwner, [&](TQuelmarModel& AModel) { AModel.LoadFromDefinition(static_cast<TCustomDef*>(ADef)); });
}

// ---- package and source

TQuelmarAssetsPackage* TQuelmarModel::Package()
{
  // The package of the loaded definition takes precedence over a remembered one. Only when both
  // are missing is the package looked up by name, and the result is then kept in FPackage.
  if (const TModelDef* def = ModelDef(); def != nullptr && def->Package != nullptr)
    FPackage = def->Package;
  if (FPackage == nullptr && FVaultrix != nullptr && !FPackageName.empty())
    FPackage = PackageLink().GetPackage(*FVaultrix, FPackageName);
  return FPackage;
}

void TQuelmarModel::SetVaultrix(TQuelmarVaultrix* AValue)
{
  // Removing the vaultrix also drops the package name and the scene. Passing null when none was
  // set does not come here but falls through to the checks below.
  if (FVaultrix != nullptr && AValue == nullptr) {
    RemoveFreeNotification(FVaultrixComponent);
    FVaultrix = nullptr;
    FVaultrixComponent = nullptr;
    FPackageName.clear();
    ForgetPackage();
    Clear();
    return;
  }
  if (AValue != FVaultrix) {
    // Fetched before any field changes, so the old link is still whole if this call raises.
    TComponent* component = AValue != nullptr ? PackageLink().AsComponent(AValue) : nullptr;
    ForgetPackage();
    if (FVaultrixComponent != nullptr)
      RemoveFreeNotification(FVaultrixComponent);
    FVaultrix = AValue;
    FVaultrixComponent = component;
    if (FVaultrixComponent != nullptr)
      FreeNotification(FVaultrixComponent);
  }
  Package();
  // Runs even when the same vaultrix is set again, and then reloads the source. A package without
  // a source leaves the scene as it is, and no package at all empties it.
  if (FVaultrix != nullptr && FPackage != nullptr && !FSource.empty())
    SetSource(FSource);
  else if (FPackage == nullptr)
    Clear();
}

void TQuelmarModel::SetPackageName(const std::string& AValue)
{
  // Taken before the name is overwritten; only the change from a name to no name counts as
  // dropping the package.
  const bool dropped = !FPackageName.empty() && AValue.empty();
  ForgetPackage();
  FPackageName = AValue;
  if (dropped) {
    Clear();
    return;
  }
  Package();
  if (FVaultrix != nullptr && FPackage != nullptr && !FSource.empty())
    SetSource(FSource);
  else if (FPackage == nullptr)
    Clear();
}

// Without a package name the stored binary copy is preferred to the file, and a file that was read
// is stored as the new copy. With a package name, the package supplies the source and no copy is
// made here.
void TQuelmarModel::SetSource(const std::string& AValue)
{
  Clear();
  // A new source makes the stored copy worthless.
  if (AValue != FSource) {
    // The setters above pass FSource itself, which compares equal, so a reload keeps the stored
    // copy and its textures.
    FBinaryData.reset();
    FTextureCache.reset();
  }
  FSource = AValue;
  if (FPackageName.empty()) {
    if (FBinaryData && FBinaryData->Size() > 0) {
      LoadFromBinaryData();
      return;
    }
    // While a form is being read the file is not opened, because the binary copy is a later
    // property and is loaded when it arrives.
    if (ComponentState().Contains(csLoading) || FSource.empty())
      return;
    LoadSourceFromFile();
    if (ModelDef() != nullptr) {
      try {
        // A copy that cannot be written is only logged; the model loaded from the file stays
        // usable.
        StoreBinaryData();
      } catch (const Exception& e) {
        Log::d("Failed to store model data in binary storage: " + e.Message());
      }
    }
    return;
  }
  if (FVaultrix != nullptr && !FSource.empty())
    LoadSourceFromPackage();
}

// Failures are logged and not raised, so a missing file does not stop the setter.
// LoadSourceFromPackage has no such guard and lets exceptions reach the caller.
void TQuelmarModel::LoadSourceFromFile()
{
  try {
    LoadFromFile(TQuelmarLoadOptions::Create(FSource, nullptr, nullptr));
  } catch (const Exception& e) {
    Log::d("Failed to load model data: " + e.Message());
  }
}

void TQuelmarModel::LoadSourceFromPackage()
{
  TQuelmarAssetsPackage* package = Package();
  if (package == nullptr)
    return;
  // Empty caching flags: loading from a package does not ask for animations to be baked.
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(FSource, TAnimationCachingFlags(), package, nullptr);
  options.Asset = PackageLink().FindAsset(*package, FSource);
  options.FileInfo.Ext = ".obm";
  // The package's asset gives back the definition it holds without any file being opened; only a
  // source the package does not know yet is read from disk.
  if (options.Asset != nullptr)
    LoadFromStream(nullptr, options);
  else
    LoadFromFile(options);
}

// ---- binary copy

void TQuelmarModel::StoreBinaryData()
{
  TModelDef* def = ModelDef();
  if (def == nullptr)
    return;
  if (!FTextureCache)
    FTextureCache = std::make_unique<TQuelmarBitmapCache>();
  // The cache is given to the definition before the export. LoadFromBinaryData hands the same
  // cache to the loader, so the copy and the cache belong together.
  def->RequestBitmapCache(FTextureCache.get());
  if (!FBinaryData)
    FBinaryData = std::make_unique<TMemoryStream>();
  FBinaryData->Clear();
  TQuelmarOBMExporter exporter;
  exporter.SetFormat(TQuelmarOBMFormat::BSONFormat);
  exporter.SetBeautified(false);
  exporter.SetZipped(true);
  exporter.SaveToStream(*def, *FBinaryData);
  // Rewound so the next reader starts at the first byte and not at the end where the export
  // stopped.
  FBinaryData->SetPosition(0);
}

void TQuelmarModel::UpdateBinaryData()
{
  StoreBinaryData();
}

// Takes a full copy whatever the stream's position is, and puts that position back. A null or
// empty stream empties the stored copy, and with a source set the following load then empties the
// model too. Without a source the bytes are only kept.
void TQuelmarModel::SetBinaryData(TStream* AStream)
{
  if (!FBinaryData)
    FBinaryData = std::make_unique<TMemoryStream>();
  FBinaryData->Clear();
  if (AStream != nullptr && AStream->Size() > 0) {
    const int64_t position = AStream->Position();
    AStream->SetPosition(0);
    FBinaryData->CopyFrom(*AStream, AStream->Size());
    AStream->SetPosition(position);
  }
  FBinaryData->SetPosition(0);
  if (!FSource.empty())
    LoadFromBinaryData();
}

void TQuelmarModel::LoadFromBinaryData()
{
  Clear();
  if (!FBinaryData || FBinaryData->Size() == 0)
    return;
  FBinaryData->SetPosition(0);
  // The extension is fixed because StoreBinaryData writes OBM whatever kind of file FSource names;
  // FSource only serves as the name here.
  TQuelmarLoadOptions options = TQuelmarLoadOptions::Create(FSource, ".obm", nullptr, nullptr);
  options.BitmapCache = FTextureCache.get();
  LoadFromStream(FBinaryData.get(), options);
}

// ---- form storage

void TQuelmarModel::DefineProperties(TFiler& AFiler)
{
  TQuelmarMesh::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "PackageName", [this](TReader& AReader) { SetPackageName(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(FPackageName); }, !FPackageName.empty());
  AFiler.DefineProperty(
      "Source", [this](TReader& AReader) { SetSource(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(FSource); }, !FSource.empty());
  AFiler.DefineProperty(
      "TextureCache",
      [this](TReader& AReader) {
        // Taken once it is read whole: a cut stream leaves the cache the model had.
        auto cache = std::make_unique<TQuelmarBitmapCache>(this);
        AReader.ReadCollection(*cache);
        FTextureCache = std::move(cache);
      },
      [this](TWriter& AWriter) { AWriter.WriteCollection(*FTextureCache); }, FTextureCache != nullptr);
  AFiler.DefineBinaryProperty(
      "BinaryData",
      [this](TStream& AStream) {
        if (!FBinaryData)
          FBinaryData = std::make_unique<TMemoryStream>();
        FBinaryData->Clear();
        if (AStream.Size() > 0)
          FBinaryData->CopyFrom(AStream, AStream.Size());
        FBinaryData->SetPosition(0);
        try {
          LoadFromBinaryData();
        } catch (...) {
          // Nothing of a copy that does not load stays: no half-built model, no copy to load again.
          Clear();
          FBinaryData.reset();
          FTextureCache.reset();
          throw;
        }
      },
      [this](TStream& AStream) {
        // Written from the start whatever the read position is, then rewound for the next load.
        FBinaryData->SetPosition(0);
        AStream.CopyFrom(*FBinaryData, FBinaryData->Size());
        FBinaryData->SetPosition(0);
      },
      FBinaryData != nullptr);
}

// ---- interpolators

void TQuelmarModel::AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator)
{
  // Names are unique within a model. A null interpolator is accepted: the name is taken, but no
  // component is recorded for it.
  if (FInterpolators.ContainsKey(AName))
    throw Exception("interpolator " + AName + " already exists in " + QualifiedName());
  // Resolved before the name is added, so a missing layer raises without leaving a half-registered
  // entry.
  TComponent* component = AInterpolator != nullptr ? RequireModelAnimationLayer().AsComponent(AInterpolator) : nullptr;
  FInterpolators.Add(AName, AInterpolator);
  if (component != nullptr) {
    FInterpolatorComponents[AInterpolator] = component;
    FreeNotification(component);
  }
}

TPropertyKeyAnimation* TQuelmarModel::FindInterpolator(const std::string& AName) const
{
  // Stays null for an unknown name, which a caller cannot tell from a name registered with a null
  // interpolator.
  TPropertyKeyAnimation* found = nullptr;
  FInterpolators.TryGetValue(AName, found);
  return found;
}

TPropertyKeyAnimation* TQuelmarModel::FindInterpolatorByDef(const TCustomDef* ADef) const
{
  // The empty check comes before the layer is required, so a model without interpolators can be
  // searched with no layer installed.
  if (ADef == nullptr || FInterpolators.IsEmpty())
    return nullptr;
  IModelAnimationLayer& layer = RequireModelAnimationLayer();
  for (const auto& [name, interpolator] : FInterpolators)
    if (interpolator != nullptr && layer.InterpolatorDef(*interpolator) == ADef)
      return interpolator;
  return nullptr;
}

TComponent* TQuelmarModel::InterpolatorComponent(const TPropertyKeyAnimation* AInterpolator) const
{
  const auto found = FInterpolatorComponents.find(AInterpolator);
  return found != FInterpolatorComponents.end() ? found->second : nullptr;
}

TComponent* TQuelmarModel::FindControlByDeepSearch(const std::string& AName)
{
  // Interpolators win over controls of the same name; the scene is searched only when no
  // interpolator matches.
  if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
    return InterpolatorComponent(interpolator);
  return TQuelmarMesh::FindControlByDeepSearch(AName);
}

TComponent* TQuelmarModel::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
  if (TPropertyKeyAnimation* interpolator = FindInterpolatorByDef(ADef))
    return InterpolatorComponent(interpolator);
  return TQuelmarMesh::FindControlByDefDeepSearch(ADef);
}

void TQuelmarModel::FindControlsByDeepSearch(const std::string& AName, TQuelmarControlMatches* AResult)
{
  // Tested before the result list, so an empty name returns quietly even when AResult is null.
  if (AName.empty())
    return;
  if (AResult == nullptr)
    throw Exception("result list not assigned");
  if (TPropertyKeyAnimation* interpolator = FindInterpolator(AName))
    AResult->Add(InterpolatorComponent(interpolator), false);
  TQuelmarMesh::FindControlsByDeepSearch(AName, AResult);
}


void TQuelmarModel::DropInterpolators()
{
  // The notifications are withdrawn while the map still lists the components.
  for (const auto& [interpolator, component] : FInterpolatorComponents)
    RemoveFreeNotification(component);
  FInterpolatorComponents.clear();
  FInterpolators.Clear();
}

void TQuelmarModel::ForgetInterpolator(const TComponent* AComponent)
{
  if (FInterpolators.IsEmpty())
    return;
  // Names are gathered first, because removing entries while walking the map would disturb the
  // walk, and one interpolator registered under two names must lose both.
  std::vector<std::string> gone;
  for (const auto& [name, interpolator] : FInterpolators)
    if (InterpolatorComponent(interpolator) == AComponent)
      gone.push_back(name);
  for (const std::string& name : gone) {
    // The lookup needs the name, so this comes before the name is removed. For a second name of
    // the same interpolator the erase finds nothing and does no harm.
    FInterpolatorComponents.erase(FindInterpolator(name));
    FInterpolators.Remove(name);
  }
}

// ---- the rest

void TQuelmarModel::DebugOut(bool ACompHierarchy)
{
  // The two trees can differ: a camera moved below another control is still owned by this model,
  // so it shows up among the components but not among the children.
  if (ACompHierarchy)
    LogComponents(this, "");
  else
    LogObjects(this, "");
}

void TQuelmarModel::Notification(TComponent* AComponent, TOperation AOperation)
{
  if (AOperation == opRemove && AComponent != nullptr) {
    // Does the same as setting the vaultrix to null, except that no notification is withdrawn,
    // since the component is already going away.
    if (FVaultrixComponent != nullptr && AComponent == FVaultrixComponent) {
      FVaultrix = nullptr;
      FVaultrixComponent = nullptr;
      FPackageName.clear();
      ForgetPackage();
      Clear();
    } else {
      ForgetInterpolator(AComponent);
    }
  }
  TQuelmarMesh::Notification(AComponent, AOperation);
}

void RegisterQuelmarModelClasses()
{
  RegisterClass(TQuelmarModel::StaticClass());
  RegisterQuelmarLightClass();
  RegisterQuelmarCameraClass();
}

void UnregisterQuelmarModelClasses()
{
  // Classes leave in the reverse order of their registration.
  UnregisterQuelmarCameraClass();
  UnregisterQuelmarLightClass();
  UnRegisterClass(TQuelmarModel::StaticClass());
}
