#include "lib/scene/Quelmar.Utils.Duplication.h"

#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Control.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Plane.h"
#include "lib/scene/Quelmar.SkyBox.h"
#include "platform/Controls3D.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Materials.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace {

std::unordered_map<const TMetaClass*, const TDuplicationFields*>& Registry()
{
  static std::unordered_map<const TMetaClass*, const TDuplicationFields*> registry;
  return registry;
}

const TDuplicationFields* FieldsOf(const TMetaClass* AClass)
{
  auto it = Registry().find(AClass);
  return it == Registry().end() ? nullptr : it->second;
}

// The tables of AClass and its ancestors, ancestors first.
void CollectTables(const TMetaClass* AClass, std::vector<const TDuplicationFields*>& ATables)
{
  ATables.clear();
  for (const TMetaClass* c = AClass; c != nullptr; c = c->ClassParent())
    if (const TDuplicationFields* fields = FieldsOf(c))
      ATables.insert(ATables.begin(), fields);
}

} // namespace

void RegisterDuplicationFields(const TMetaClass& AClass, const TDuplicationFields& AFields)
{
  Registry()[&AClass] = &AFields;
}

void UnRegisterDuplicationFields(const TMetaClass& AClass)
{
  Registry().erase(&AClass);
}

// ---------------------------------------------------------------------------------------------
// The platform's classes, through their public properties, and the scene's own.

namespace {

void RegisterSceneDuplicationFields()
{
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
  RegisterDuplicationFields(TComponent::StaticClass(), component);
  RegisterDuplicationFields(TControl3D::StaticClass(), control3D);
  RegisterDuplicationFields(TCamera::StaticClass(), camera);
  RegisterDuplicationFields(TLight::StaticClass(), light);
  RegisterDuplicationFields(TQuelmarControl::StaticClass(), TQuelmarControl::DuplicationFields());
  RegisterDuplicationFields(TQuelmarMesh::StaticClass(), TQuelmarMesh::DuplicationFields());
  RegisterDuplicationFields(TQuelmarCube::StaticClass(), TQuelmarCube::DuplicationFields());
  RegisterDuplicationFields(TQuelmarPlane::StaticClass(), TQuelmarPlane::DuplicationFields());
  RegisterDuplicationFields(TQuelmarLight::StaticClass(), TQuelmarLight::DuplicationFields());
  RegisterDuplicationFields(TQuelmarCamera::StaticClass(), TQuelmarCamera::DuplicationFields());
  RegisterDuplicationFields(TQuelmarModel::StaticClass(), TQuelmarModel::DuplicationFields());
  RegisterDuplicationFields(TQuelmarSkyBox::StaticClass(), TQuelmarSkyBox::DuplicationFields());
  // The descriptors of the classes without fields of their own must exist for ClassType().
  TQuelmarVertexGroup::StaticClass();
  TQuelmarGroup::StaticClass();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TQuelmarDuplicator

TQuelmarDuplicator::TQuelmarDuplicator()
{
  static const bool registered = (RegisterSceneDuplicationFields(), true);
  (void)registered;
}

TComponent* TQuelmarDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags)
{
  if (AObj == nullptr || AOwner == nullptr)
    throw EArgumentNilException("TQuelmarDuplicator.Duplicate needs an object and an owner");
  if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials)) {
    const TMetaClass* material = &TMaterialSource::StaticClass();
    if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), material) == FIgnoreClasses.end())
      FIgnoreClasses.push_back(material);
  }
  TComponent* copy = RawDuplicate(AObj, AOwner);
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
  FLateResolve.clear();
  return copy;
}

// By the object's C++ type: classes derived from an ignored one need no descriptor of their own.
bool TQuelmarDuplicator::ClassIgnored(const TObject* AObject) const
{
  for (const TMetaClass* ignored : FIgnoreClasses)
    if (ignored->IsInstance(AObject))
      return true;
  return false;
}

TObject* TQuelmarDuplicator::CopyOf(const TObject* ASource) const
{
  auto it = FObjectMap.find(ASource);
  return it == FObjectMap.end() ? nullptr : it->second;
}

void TQuelmarDuplicator::AddObjectMap(TObject* ASource, TObject* AClone)
{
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
  FLateResolve.erase(first, last);
  // Setting a field may map further objects (and resolve their entries) meanwhile.
  for (const TLateResolve& entry : ready)
    if (entry.Field->Get(entry.Ref) != AClone)
      entry.Field->Set(entry.Ref, AClone);
}

TComponent* TQuelmarDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner)
{
  const TMetaClass* cls = ASource->ClassType();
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
  std::vector<const TDuplicationFields*> tables;
  CollectTables(cls, tables);
  if (cls == nullptr || !cls->CanCreate() || tables.empty())
    throw EInvalidOperation(Format("%s cannot be duplicated", ASource->ClassName()));

  TComponent* clone = TComponent::CreateComponent(*cls, AOwner);
  AddObjectMap(ASource, clone);
  CopyFields(clone, ASource);
  // The copy gets the source's name unless another component of its owner bears it already.
  std::string name = CollisionFreeComponentName(*clone, ASource->Name());
  if (name != clone->Name())
    clone->SetName(name);
  if (auto* sourceObject = dynamic_cast<TFmxObject*>(ASource); sourceObject && sourceObject->Parent()) {
    if (auto* parentCopy = dynamic_cast<TFmxObject*>(CopyOf(sourceObject->Parent())))
      static_cast<TFmxObject*>(clone)->SetParent(parentCopy);
    else
      FResolveParent.emplace_back(clone, sourceObject->Parent());
  }
  DuplicateChildren(ASource, clone);
  for (const TDuplicationFields* table : tables)
    if (table->AfterDuplicate != nullptr)
      table->AfterDuplicate(clone, ASource, *this);
  return clone;
}

void TQuelmarDuplicator::CopyFields(TObject* AClone, TObject* ASource)
{
  std::vector<const TDuplicationFields*> tables;
  CollectTables(ASource->ClassType(), tables);
  for (const TDuplicationFields* table : tables)
    for (const TDuplicationField& field : table->Fields) {
      switch (field.Kind) {
      case TDuplicationFieldKind::Value:
      case TDuplicationFieldKind::Event:
        field.Copy(AClone, ASource, *this);
        break;
      case TDuplicationFieldKind::Shared:
        field.Set(AClone, field.Get(ASource));
        break;
      case TDuplicationFieldKind::Reference:
      case TDuplicationFieldKind::TreeReference: {
        TObject* target = field.Get(ASource);
        if (target == nullptr)
          break;
        if (TObject* copy = CopyOf(target))
          field.Set(AClone, copy);
        else
          FLateResolve.emplace(target, TLateResolve{&field, AClone});
        break;
      }
      }
    }
}

void TQuelmarDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AClone)
{
  for (TComponent* child : ASource->ComponentList()) {
    if (CopyOf(child) != nullptr)
      continue; // copied through a reference earlier, or linked below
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
      TObject* own = field.Get(AClone);
      if (own == nullptr || own == AChild)
        continue;
      AddObjectMap(AChild, own);
      return true;
    }
  return false;
}
