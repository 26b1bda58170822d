/*
 * Makes deep copies of component trees, driven by tables that say for each class how its fields
 * are carried over. RawDuplicate creates a copy, enters it in the object map, copies its fields
 * and then descends into the children. A reference to an object that has no copy yet waits until
 * AddObjectMap sees that object. Complete then links the remaining parents and references and runs
 * the Finish steps, so it has to follow the whole descent. The functions at the end copy material
 * sources, mesh definitions and bitmap caches, which are held without being owned as components.
 */
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Control.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Plane.h"
#include "lib/scene/Quelmar.SkyBox.h"
#include "platform/Animations.h"
#include "platform/Controls3D.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Materials.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace {

// The tables of AClass and its ancestors, ancestors first.
void CollectTables(const TMetaClass* AClass, std::vector<const TDuplicationFields*>& ATables)
{
  // The walk goes from the class up to its root, and inserting at the front turns that round, so
  // base fields are set before those of derived classes. Classes without a table are passed over,
  // and a null class gives an empty list.
  ATables.clear();
  for (const TMetaClass* c = AClass; c != nullptr; c = c->ClassParent())
    if (const TDuplicationFields* fields = DuplicationFieldsOf(c))
      ATables.insert(ATables.begin(), fields);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The platform's classes, through their public properties, and the scene's own.

namespace {

// The tables are static because the duplicator keeps pointers to them and to single fields in its
// waiting lists; they must neither move nor go away while a copy is being made.
void RegisterSceneDuplicationFields()
{
  // The component's name is not among these fields: RawDuplicate sets it after checking it against
  // the other components of the owner.
  static const TDuplicationFields component{{
      QV_DUP_VALUE(TComponent, "Tag", C.Tag = S.Tag),
      QV_DUP_OBJECT(TComponent, Reference, "TagObject", S.TagObject, C.TagObject = V),
  }};
  // Placement goes through the setters, so the copy's matrices follow; the quaternion is set
  // after RotationAngle, which rebuilds it, and the local matrix last of all.
  static const TDuplicationFields control3D{{
      QV_DUP_VALUE(TControl3D, "Position", C.Position().SetPoint(S.Position().Point())),
      QV_DUP_VALUE(TControl3D, "Scale", C.Scale().SetPoint(S.Scale().Point())),
      QV_DUP_VALUE(TControl3D, "RotationAngle", C.RotationAngle().SetPoint(S.RotationAngle().Point())),
      QV_DUP_VALUE(TControl3D, "RotationCenter", C.RotationCenter().SetPoint(S.RotationCenter().Point())),
      QV_DUP_VALUE(TControl3D, "Quaternion", C.SetQuaternion(S.Quaternion()); C.MatrixChanged()),
      QV_DUP_VALUE(TControl3D, "Width", C.SetWidth(S.Width())),
      QV_DUP_VALUE(TControl3D, "Height", C.SetHeight(S.Height())),
      QV_DUP_VALUE(TControl3D, "Depth", C.SetDepth(S.Depth())),
      QV_DUP_VALUE(TControl3D, "Visible", C.SetVisible(S.Visible())),
      QV_DUP_VALUE(TControl3D, "Opacity", C.SetOpacity(S.Opacity())),
      QV_DUP_VALUE(TControl3D, "Opaque", C.SetOpaque(S.Opaque())),
      QV_DUP_VALUE(TControl3D, "ZWrite", C.SetZWrite(S.ZWrite())),
      QV_DUP_VALUE(TControl3D, "TwoSide", C.SetTwoSide(S.TwoSide())),
      QV_DUP_VALUE(TControl3D, "Projection", C.SetProjection(S.Projection())),
      QV_DUP_VALUE(TControl3D, "HitTest", C.SetHitTest(S.HitTest())),
      QV_DUP_VALUE(TControl3D, "Locked", C.SetLocked(S.Locked())),
      // Handlers receive their sender, so the copy's events call them with the copy.
      QV_DUP_VALUE(TControl3D, "OnMouseDown", C.OnMouseDown = S.OnMouseDown),
      QV_DUP_VALUE(TControl3D, "OnMouseUp", C.OnMouseUp = S.OnMouseUp),
      QV_DUP_VALUE(TControl3D, "OnMouseMove", C.OnMouseMove = S.OnMouseMove),
      QV_DUP_VALUE(TControl3D, "OnRender", C.OnRender = S.OnRender),
      // A matrix taken from a definition stands apart from the parts above.
      QV_DUP_VALUE(TControl3D, "LocalMatrix", C.SetLocalMatrix(S.LocalMatrix())),
  }};
  // A target inside the copied tree becomes its copy, one outside stays the same object. If the
  // source has no target, CopyFields leaves the field of the copy untouched.
  static const TDuplicationFields camera{{
      QV_DUP_VALUE(TCamera, "AngleOfView", C.SetAngleOfView(S.AngleOfView())),
      QV_DUP_OBJECT(TCamera, Reference, "Target", S.Target(), C.SetTarget(dynamic_cast<TControl3D*>(V))),
  }};
  static const TDuplicationFields light{{
      QV_DUP_VALUE(TLight, "LightType", C.SetLightType(S.LightType())),
      QV_DUP_VALUE(TLight, "Color", C.SetColor(S.Color())),
      QV_DUP_VALUE(TLight, "Enabled", C.SetEnabled(S.Enabled())),
      QV_DUP_VALUE(TLight, "SpotCutOff", C.SetSpotCutOff(S.SpotCutOff())),
      QV_DUP_VALUE(TLight, "SpotExponent", C.SetSpotExponent(S.SpotExponent())),
  }};
  static const TDuplicationFields colorMaterial{{
      QV_DUP_VALUE(TColorMaterialSource, "Color", C.SetColor(S.Color())),
  }};
  static const TDuplicationFields proxy{{
      QV_DUP_OBJECT(TProxyObject, Reference, "SourceObject", S.SourceObject(),
                    C.SetSourceObject(dynamic_cast<TControl3D*>(V))),
  }};
  // The run's settings and where it stands; a running animation runs on in the copy from the
  // same time (see the Finish step).
  static const TDuplicationFields animation{
      {
          QV_DUP_VALUE(TAnimation, "Duration", C.SetDuration(S.Duration())),
          QV_DUP_VALUE(TAnimation, "Delay", C.SetDelay(S.Delay())),
          QV_DUP_VALUE(TAnimation, "Loop", C.SetLoop(S.Loop())),
          QV_DUP_VALUE(TAnimation, "AutoReverse", C.SetAutoReverse(S.AutoReverse())),
          QV_DUP_VALUE(TAnimation, "Inverse", C.SetInverse(S.Inverse())),
          QV_DUP_VALUE(TAnimation, "Interpolation", C.SetInterpolation(S.Interpolation())),
          QV_DUP_VALUE(TAnimation, "AnimationType", C.SetAnimationType(S.AnimationType())),
          QV_DUP_VALUE(TAnimation, "Trigger", C.SetTrigger(S.Trigger())),
          QV_DUP_VALUE(TAnimation, "TriggerInverse", C.SetTriggerInverse(S.TriggerInverse())),
          QV_DUP_VALUE(TAnimation, "CurrentTime", C.SetCurrentTime(S.CurrentTime())),
          QV_DUP_VALUE(TAnimation, "DelayTime", C.SetDelayTime(S.DelayTime())),
          QV_DUP_VALUE(TAnimation, "TickCount", C.SetTickCount(S.TickCount())),
          QV_DUP_VALUE(TAnimation, "OnProcess", C.OnProcess = S.OnProcess),
          QV_DUP_VALUE(TAnimation, "OnFinish", C.OnFinish = S.OnFinish),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext&) {
        auto& clone = *static_cast<TAnimation*>(AClone);
        const auto& source = *static_cast<TAnimation*>(ASource);
        // If the source is not running, the copied fields are all the copy needs, and it is not
        // started.
        if (!source.Running())
          return;
        // Started with a delay pending, the copy computes no first frame of its own: what its
        // frame wrote (the animated objects' values) was copied from the source already.
        const float delay = clone.Delay();
        // The delay is 1 only while the copy starts, and the real one is put back right after. For
        // a source with Delay 0 and CurrentTime 0.4, the copy starts with Delay 1, then gets Delay
        // 0 and CurrentTime 0.4.
        clone.SetDelay(1);
        if (source.Enabled())
          clone.SetEnabled(true);
        else
          clone.Start();
        clone.SetDelay(delay);
        // These values were copied with the fields already; they are set once more so that the
        // source's state holds whatever the start did to them. Pause comes last, when the run is
        // in place.
        clone.SetInverse(source.Inverse());
        clone.SetCurrentTime(source.CurrentTime());
        clone.SetDelayTime(source.DelayTime());
        clone.SetTickCount(source.TickCount());
        clone.SetPause(source.Pause());
      }};
  static const TDuplicationFields propertyAnimation{{
      QV_DUP_VALUE(TCustomPropertyAnimation, "PropertyName", C.SetPropertyName(S.PropertyName())),
  }};
  // Each table is registered for one class only. Derived classes reach it through CollectTables,
  // which climbs the parents, so a class needs an entry here only for fields it adds itself.
  RegisterDuplicationFields(TComponent::StaticClass(), component);
  RegisterDuplicationFields(TControl3D::StaticClass(), control3D);
  RegisterDuplicationFields(TCamera::StaticClass(), camera);
  RegisterDuplicationFields(TLight::StaticClass(), light);
  RegisterDuplicationFields(TProxyObject::StaticClass(), proxy);
  RegisterDuplicationFields(TColorMaterialSource::StaticClass(), colorMaterial);
  RegisterDuplicationFields(TAnimation::StaticClass(), animation);
  RegisterDuplicationFields(TCustomPropertyAnimation::StaticClass(), propertyAnimation);
  RegisterDuplicationFields(TQuelmarControl::StaticClass(), TQuelmarControl::DuplicationFields());
  RegisterDuplicationFields(TQuelmarMesh::StaticClass(), TQuelmarMesh::DuplicationFields());
  RegisterDuplicationFields(TQuelmarCube::StaticClass(), TQuelmarCube::DuplicationFields());
  RegisterDuplicationFields(TQuelmarPlane::StaticClass(), TQuelmarPlane::DuplicationFields());
  RegisterDuplicationFields(TQuelmarLight::StaticClass(), TQuelmarLight::DuplicationFields());
  RegisterDuplicationFields(TQuelmarCamera::StaticClass(), TQuelmarCamera::DuplicationFields());
  RegisterDuplicationFields(TQuelmarModel::StaticClass(), TQuelmarModel::DuplicationFields());
  RegisterDuplicationFields(TQuelmarSkyBox::StaticClass(), TQuelmarSkyBox::DuplicationFields());
  RegisterDuplicationFields(TQuelmarSkyBoxMaterialSource::StaticClass(), TQuelmarSkyBoxMaterialSource::DuplicationFields());
  // The descriptors of the classes without fields of their own must exist for ClassType(). The
  // animation layer registers its own classes' fields (RegisterAnimationLayer).
  TQuelmarVertexGroup::StaticClass();
  TQuelmarGroup::StaticClass();
  TQuelmarTransform::StaticClass();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TQuelmarDuplicator

TQuelmarDuplicator::TQuelmarDuplicator()
{
  // The static initialiser runs once in the program, when the first duplicator is constructed.
  // CanDuplicate is static and finds these tables only after that.
  static const bool registered = (RegisterSceneDuplicationFields(), true);
  (void)registered;
}

// Returns the copy, owned by AOwner. The object map outlives a successful call, so asking the same
// duplicator for the same object again gives back the first copy instead of a second one.
TComponent* TQuelmarDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags)
{
  if (AObj == nullptr || AOwner == nullptr)
    throw EArgumentNilException("TQuelmarDuplicator.Duplicate needs an object and an owner");
  if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials)) {
    const TMetaClass* material = &TMaterialSource::StaticClass();
    // The class is added once however often the flag is passed, and it stays ignored for later
    // calls on this duplicator. Material sources are then mapped to themselves, so the copies use
    // the source's own.
    if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), material) == FIgnoreClasses.end())
      FIgnoreClasses.push_back(material);
  }
  try {
    TComponent* copy = RawDuplicate(AObj, AOwner);
    Complete();
    return copy;
  } catch (...) {
    // Nothing of a failed copy stays with the owner; what the copy linked to lets go of it.
    TObject* made = CopyOf(AObj);
    // The copy was looked up before this point because clearing the map loses it. The waiting
    // lists are emptied before the copy is freed, as their entries point into it.
    FResolveParent.clear();
    FLateResolve.clear();
    FFinish.clear();
    FObjectMap.clear();
    // An ignored object is its own entry in the map, and freeing it would destroy the source. If
    // the failure came before the copy was mapped, there is nothing to free.
    if (made != nullptr && made != AObj)
      static_cast<TComponent*>(made)->Free();
    throw;
  }
}

// The order matters: parents first, then references, then the Finish steps, which can therefore
// count on a tree that is fully linked.
void TQuelmarDuplicator::Complete()
{
  // Parents wait here when they had no copy at the time their child was copied. The root of the
  // copied tree is a usual case: if its parent lies outside, the copy stays without a parent, a
  // warning is logged, and the caller has to place it.
  for (auto& [clone, parent] : FResolveParent) {
    auto* cloneObject = dynamic_cast<TFmxObject*>(clone);
    auto* parentCopy = dynamic_cast<TFmxObject*>(CopyOf(parent));
    if (cloneObject != nullptr && parentCopy != nullptr)
      cloneObject->SetParent(parentCopy);
    else
      Log::d(Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                    clone->ClassName(), clone->Name()));
  }
  FResolveParent.clear();
  // What still waits refers outside the copied subtree: the copy refers to the same object as
  // its source, as a copy placed beside its source should.
  for (auto& [source, entry] : FLateResolve)
    if (entry.Field->Kind == TDuplicationFieldKind::Reference && entry.Field->Get(entry.Ref) != source)
      entry.Field->Set(entry.Ref, const_cast<TObject*>(source));
  // Waiting entries of kind TreeReference are dropped without being set. Such a field is only
  // redirected within the copied tree; with a target outside, the copy keeps what its constructor
  // gave it.
  FLateResolve.clear();
  // By position: a step may copy the fields of a further object and add its steps.
  for (size_t i = 0; i < FFinish.size(); ++i) {
    // The entry is taken by value because a step may append to FFinish, and growing the vector
    // would invalidate a reference into it. Only tables with a Finish function are queued, so the
    // call needs no check.
    const TFinish step = FFinish[i];
    step.Table->Finish(step.Clone, step.Source, *this);
  }
  FFinish.clear();
}

// By the object's C++ type: classes derived from an ignored one need no descriptor of their own.
bool TQuelmarDuplicator::ClassIgnored(const TObject* AObject) const
{
  for (const TMetaClass* ignored : FIgnoreClasses)
    if (ignored->IsInstance(AObject))
      return true;
  return false;
}

// Gives null for an object not mapped so far. An ignored object gives itself, so a result other
// than null need not be a new object.
TObject* TQuelmarDuplicator::CopyOf(const TObject* ASource) const
{
  auto it = FObjectMap.find(ASource);
  return it == FObjectMap.end() ? nullptr : it->second;
}

// Tests what RawDuplicate demands before it creates anything: a class descriptor, a class that can
// be created, and at least one table on the class or an ancestor. Null gives false, and ignored
// classes play no part here.
bool TQuelmarDuplicator::CanDuplicate(const TObject* AObject)
{
  const TMetaClass* cls = AObject != nullptr ? AObject->ClassType() : nullptr;
  if (cls == nullptr || !cls->CanCreate())
    return false;
  for (const TMetaClass* c = cls; c != nullptr; c = c->ClassParent())
    if (DuplicationFieldsOf(c) != nullptr)
      return true;
  return false;
}

void TQuelmarDuplicator::AddObjectMap(TObject* ASource, TObject* AClone)
{
  // emplace leaves an existing entry as it is, so a source keeps its first copy and a second
  // attempt raises the error. A new entry at once serves the references that were waiting for this
  // source.
  if (!FObjectMap.emplace(ASource, AClone).second)
    throw EDuplicateKeyError("Duplicates not allowed");
  RunLateResolve(ASource, AClone);
}

void TQuelmarDuplicator::RunLateResolve(const TObject* ASource, TObject* AClone)
{
  auto [first, last] = FLateResolve.equal_range(ASource);
  if (first == last)
    return;
  std::vector<TLateResolve> ready;
  for (auto it = first; it != last; ++it)
    ready.push_back(it->second);
  // The entries are moved out of the multimap before any field is set, because a setter may come
  // back here and change the container during the loop.
  FLateResolve.erase(first, last);
  // Setting a field may map further objects (and resolve their entries) meanwhile.
  for (const TLateResolve& entry : ready)
    if (entry.Field->Get(entry.Ref) != AClone)
      entry.Field->Set(entry.Ref, AClone);
}

TComponent* TQuelmarDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner)
{
  const TMetaClass* cls = ASource->ClassType();
  // An ignored object is mapped to itself, so copied references to it lead to the original. It
  // keeps its owner, and its children are not visited.
  if (ClassIgnored(ASource)) {
    AddObjectMap(ASource, ASource);
    Log::d(Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", ASource->ClassName()));
    return ASource;
  }
  if (TObject* existing = CopyOf(ASource)) {
    Log::d(Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s", ASource->ClassName(),
                  ASource->Name()));
    return static_cast<TComponent*>(existing);
  }
  // The checks come before the creation, so a class that cannot be copied fails without leaving a
  // half-made component with the owner.
  std::vector<const TDuplicationFields*> tables;
  CollectTables(cls, tables);
  if (cls == nullptr || !cls->CanCreate() || tables.empty())
    throw EInvalidOperation(Format("%s cannot be duplicated", ASource->ClassName()));

  TComponent* clone = TComponent::CreateComponent(*cls, AOwner);
  // The copy is mapped before its fields are copied, so references that lead back to it find it.
  // With A referring to B and B to A, the copy of B finds the copy of A even though A is still
  // being filled.
  AddObjectMap(ASource, clone);
  CopyFields(clone, ASource);
  // The copy gets the source's name unless another component of its owner bears it already.
  std::string name = CollisionFreeComponentName(*clone, ASource->Name());
  if (name != clone->Name())
    clone->SetName(name);
  // The parent can differ from the owner and may be copied later than the child. If its copy
  // exists the link is made now, otherwise the pair waits for Complete.
  if (auto* sourceObject = dynamic_cast<TFmxObject*>(ASource); sourceObject && sourceObject->Parent()) {
    if (auto* parentCopy = dynamic_cast<TFmxObject*>(CopyOf(sourceObject->Parent())))
      static_cast<TFmxObject*>(clone)->SetParent(parentCopy);
    else
      FResolveParent.emplace_back(clone, sourceObject->Parent());
  }
  DuplicateChildren(ASource, clone);
  // These hooks run when the children exist, ancestors' hooks first, but before Complete:
  // references to objects outside the tree may still be unset. Work that needs them belongs in
  // Finish.
  for (const TDuplicationFields* table : tables)
    if (table->AfterDuplicate != nullptr)
      table->AfterDuplicate(clone, ASource, *this);
  return clone;
}

// Also serves objects that are not components, since it needs only a class with tables. Finish
// steps are queued here and run later, in Complete.
void TQuelmarDuplicator::CopyFields(TObject* AClone, TObject* ASource)
{
  std::vector<const TDuplicationFields*> tables;
  CollectTables(ASource->ClassType(), tables);
  for (const TDuplicationFields* table : tables) {
    if (table->Finish != nullptr)
      FFinish.push_back({table, AClone, ASource});
    for (const TDuplicationField& field : table->Fields) {
      switch (field.Kind) {
      case TDuplicationFieldKind::Value:
      case TDuplicationFieldKind::Event:
        field.Copy(AClone, ASource, *this);
        break;
      // A shared object is passed on as it is unless it already has a copy. Nothing waits here, so
      // a copy made later does not replace it. Null is handed on too, unlike with references.
      case TDuplicationFieldKind::Shared: {
        TObject* shared = field.Get(ASource);
        if (TObject* copy = shared != nullptr ? CopyOf(shared) : nullptr)
          shared = copy;
        field.Set(AClone, shared);
        break;
      }
      case TDuplicationFieldKind::Reference:
      case TDuplicationFieldKind::TreeReference: {
        TObject* target = field.Get(ASource);
        // With no target in the source, the copy keeps whatever its constructor put into this
        // field.
        if (target == nullptr)
          break;
        // Say A refers to its later sibling B. B has no copy yet, so the field waits under B; when
        // B is mapped to its copy, AddObjectMap sets the field. If B is never copied, Complete
        // decides.
        if (TObject* copy = CopyOf(target))
          field.Set(AClone, copy);
        else
          FLateResolve.emplace(target, TLateResolve{&field, AClone});
        break;
      }
      }
    }
  }
}

// Copies what the source owns, with the copy as the owner, so that the new tree has the same
// ownership as the old one.
void TQuelmarDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AClone)
{
  for (TComponent* child : ASource->ComponentList()) {
    if (CopyOf(child) != nullptr)
      continue; // copied through a reference earlier, or linked below
    // For a linked child only the descent into its own children goes on. Its fields are not copied
    // here, so values that the constructor did not set must come from a table of the class that
    // made it.
    if (!LinkExistingChild(AClone, ASource, child)) {
      RawDuplicate(child, AClone);
      continue;
    }
    if (auto* existing = static_cast<TComponent*>(CopyOf(child)))
      DuplicateChildren(child, existing);
    else
      Log::d(Format("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s", child->ClassName(),
                    child->Name()));
  }
}

// A child the copy's constructor made already (a field of the copy refers to its own object where
// the source's field refers to the child) is not copied again: the copy's object stands for it.
bool TQuelmarDuplicator::LinkExistingChild(TComponent* AClone, TComponent* ASource, TComponent* AChild)
{
  std::vector<const TDuplicationFields*> tables;
  CollectTables(ASource->ClassType(), tables);
  for (const TDuplicationFields* table : tables)
    for (const TDuplicationField& field : table->Fields) {
      if (field.Kind != TDuplicationFieldKind::Reference || field.Get(ASource) != AChild)
        continue;
      // Suppose the source's field holds M and the copy's holds N, made by its constructor: M is
      // mapped to N. If the copy's field is null or holds M itself, there is no object of its own
      // to link, and the search goes on.
      TObject* own = field.Get(AClone);
      if (own == nullptr || own == AChild)
        continue;
      // The field that led here may itself be waiting for this child. RunLateResolve finds the
      // right object in it already and does not call the setter again.
      AddObjectMap(AChild, own);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Objects a component holds without owning them as components

std::unique_ptr<TMaterialSource> DuplicateMaterialSource(const TMaterialSource& ASource)
{
  TQuelmarDuplicator duplicator; // registers the scene's tables, the platform's colour source's among them
  if (!TQuelmarDuplicator::CanDuplicate(&ASource)) {
    Log::d(Format("<WARNING> material source %s cannot be duplicated", ASource.ClassName()));
    return nullptr;
  }
  // Duplicate insists on an owner, so a temporary one holds the copy. RemoveComponent detaches it
  // before the holder goes out of scope, and the caller becomes the owner. Null is returned for a
  // class that cannot be copied.
  TComponent holder(nullptr);
  TComponent* copy = duplicator.Duplicate(const_cast<TMaterialSource*>(&ASource), &holder);
  return std::unique_ptr<TMaterialSource>(static_cast<TMaterialSource*>(holder.RemoveComponent(copy).release()));
}

namespace {

// Fills ATarget from ASource and calls itself for each sub-mesh, so the nesting of the copy
// follows the source. Each pair is entered in the object map first, which lets references to a
// definition lead to its copy; copying one definition twice in the same context is refused by
// AddObjectMap.
void CopyMeshDefinition(TMeshDef& ATarget, const TMeshDef& ASource, TDuplicationContext& ADuplicator)
{
  ADuplicator.AddObjectMap(const_cast<TMeshDef*>(&ASource), &ATarget);
  ATarget.Id = ASource.Id;
  ATarget.Transform = ASource.Transform;
  ATarget.SetVertexFormat(ASource.VertexFormat());
  ATarget.SetFaceOrientation(ASource.FaceOrientation());
  ATarget.SetRenderByVertexGroups(ASource.RenderByVertexGroups());
  // The material is the model's (or whoever made it): the copy names the same one.
  if (const TMaterialRefDef* material = ASource.Material(); material != nullptr && material->Reference != nullptr)
    ATarget.SetMaterialReference(material->Reference);
  // A vertex group draws its owner's vertices: only its indices are its own.
  const bool group = dynamic_cast<const TVertexGroupDef*>(&ASource) != nullptr;
  if (!group)
    ATarget.SetVertices(ASource.VertexSource());
  ATarget.SetIndices(ASource.IndexSource());
  if (ASource.VertexIndexMap() != nullptr)
    ATarget.AddVertexIndexMap(ASource.VertexIndexMap());
  if (const TMeshDefList* subs = ASource.Meshes())
    for (size_t i = 0; i < subs->size(); ++i) {
      // The kind of each sub-mesh is kept: a vertex group is made as a group, anything else as a
      // plain mesh, both with ATarget as parent. AddMesh takes over the new object and returns it
      // for filling.
      const TMeshDef* sub = (*subs)[i];
      std::unique_ptr<TMeshDef> made;
      if (dynamic_cast<const TVertexGroupDef*>(sub) != nullptr)
        made = std::make_unique<TVertexGroupDef>(&ATarget);
      else
        made = std::make_unique<TMeshDef>(&ATarget);
      CopyMeshDefinition(*ATarget.AddMesh(std::move(made)), *sub, ADuplicator);
    }
}

} // namespace

// The copy has no parent and belongs to the caller. Even if the source is a sub-mesh, its copy
// stands alone at the top.
std::unique_ptr<TMeshDef> DuplicateMeshDefinition(const TMeshDef& ASource, TDuplicationContext& ADuplicator)
{
  auto copy = std::make_unique<TMeshDef>(nullptr);
  CopyMeshDefinition(*copy, ASource, ADuplicator);
  return copy;
}

// Entries are added in the source's order, so an index means the same entry in both caches. No
// object map is involved, so nothing is redirected to the new bitmaps.
std::unique_ptr<TQuelmarBitmapCache> DuplicateBitmapCache(const TQuelmarBitmapCache& ASource)
{
  auto copy = std::make_unique<TQuelmarBitmapCache>();
  for (int i = 0; i < ASource.Count(); ++i) {
    const TQuelmarBitmapCacheEntry* entry = ASource.Items(i);
    TQuelmarBitmapCacheEntry* target = copy->Add();
    // An entry that only refers to a bitmap stays a reference to that same bitmap and must not go
    // through SetBitmap, or the copy would lose this distinction.
    if (entry->IsOnlyRef()) {
      target->SetBitmapReference(entry->Filename(), entry->Bitmap());
    } else {
      target->SetFilename(entry->Filename());
      target->SetBitmap(entry->Bitmap());
    }
  }
  return copy;
}
