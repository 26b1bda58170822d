/*
 * Finds properties by name on live objects, using descriptions of classes registered at run time.
 * A lookup goes from the object to its most derived registered description, then up that
 * description's parents until a name matches. Dotted paths repeat this step for each segment,
 * moving to the object a property holds or to a named child in the object tree. The registry is
 * one shared list with a cache per C++ class, so descriptions must be registered before lookups
 * can find them, and must outlive their registration.
 */
#include "platform/Rtti.h"

#include <algorithm>
#include <typeindex>
#include <unordered_map>

#include "platform/Controls3D.h"
#include "platform/ObjectTree.h"
#include "platform/SysUtils.h"

bool TRttiProperty::GetArray(const TObject* AInstance, std::vector<TPoint3D>& AValue) const
{
  // The kind is tested first because only array properties have FGetArray filled in; calling an
  // empty std::function would throw.
  if (FValueKind != TRttiValueKind::Point3DArray)
    return false;
  FGetArray(AInstance, AValue);
  return true;
}

bool TRttiProperty::SetArray(TObject* AInstance, std::span<const TPoint3D> AValue) const
{
  if (FValueKind != TRttiValueKind::Point3DArray)
    return false;
  FSetArray(AInstance, AValue);
  return true;
}

TRttiType::TRttiType(std::string_view AName, const TRttiType* AParent, std::function<bool(const TObject*)> AIsInstance)
    : FName(AName), FParent(AParent), FIsInstance(std::move(AIsInstance))
{
}

int TRttiType::Depth() const
{
  // Counts parents, not C++ base classes: a description registered without a parent has depth 0
  // however deep its class lies.
  int depth = 0;
  for (const TRttiType* t = FParent; t != nullptr; t = t->FParent)
    ++depth;
  return depth;
}

TRttiProperty& TRttiType::Add(std::string_view AName, TRttiTypeKind AKind, TRttiValueKind AValueKind)
{
  // Each property is allocated on its own, so the reference returned here, and pointers handed out
  // by FindProperty, stay valid when the vector grows.
  FProperties.push_back(std::unique_ptr<TRttiProperty>(new TRttiProperty(AName, AKind, AValueKind)));
  return *FProperties.back();
}

const TRttiProperty* TRttiType::FindProperty(std::string_view AName) const
{
  // A class has a handful of animatable properties: a scan beats hashing a case-folded copy.
  for (const TRttiType* t = this; t != nullptr; t = t->FParent)
    for (const auto& p : t->FProperties)
      if (SameText(p->Name(), AName))
        return p.get();
  return nullptr;
}

// ------------------------------------------------------------------------------------- registry

namespace {

struct TRttiRegistry {
  // Holds addresses, not copies, and these also serve as the identity by which duplicates are
  // found.
  std::vector<const TRttiType*> Types;
  // The answer per C++ class (nullptr: none described), dropped whenever the registry changes.
  std::unordered_map<std::type_index, const TRttiType*> ByClass;
};

TRttiRegistry& Registry()
{
  static TRttiRegistry registry;
  return registry;
}

} // namespace

void RegisterRttiType(const TRttiType& AType)
{
  auto& r = Registry();
  if (std::find(r.Types.begin(), r.Types.end(), &AType) != r.Types.end())
    return;
  r.Types.push_back(&AType);
  // Answers already cached may now be wrong: the new description can be more derived than the one
  // found before, or serve a class that had none.
  r.ByClass.clear();
}

void UnRegisterRttiType(const TRttiType& AType)
{
  auto& r = Registry();
  std::erase(r.Types, &AType);
  r.ByClass.clear();
}

const TRttiType* RttiTypeOf(const TObject* AObject)
{
  if (AObject == nullptr)
    return nullptr;
  auto& r = Registry();
  // typeid of the dereferenced object gives its run-time class, so all objects of one class share
  // a cache entry whatever pointer type they came through.
  const std::type_index key(typeid(*AObject));
  if (auto it = r.ByClass.find(key); it != r.ByClass.end())
    return it->second;
  const TRttiType* best = nullptr;
  int bestDepth = -1;
  // Starting from -1 lets a root of depth 0 win. At equal depth the strict comparison keeps the
  // description registered first; a child of depth 1 replaces its parent of depth 0 in either
  // order of registration.
  for (const TRttiType* t : r.Types)
    if (t->IsInstance(AObject) && t->Depth() > bestDepth) {
      best = t;
      bestDepth = t->Depth();
    }
  // A class without a description is cached as nullptr too, so the scan is not repeated for it.
  r.ByClass.emplace(key, best);
  return best;
}

const TRttiProperty* FindRttiProperty(const TObject* AObject, std::string_view AName)
{
  const TRttiType* type = RttiTypeOf(AObject);
  return type != nullptr ? type->FindProperty(AName) : nullptr;
}

bool ResolvePropertyPath(TObject* ARoot, std::string_view APath, TObject*& AInstance, const TRttiProperty*& AProperty,
                         std::string_view* ALastSegment)
{
  TObject* instance = ARoot;
  const TRttiProperty* property = nullptr;
  std::string_view path = APath;
  // For "Position.Point" on a TControl3D, the first pass takes the token "Position", leaves
  // "Point" and moves to the position object. With no dot left the loop ends, and "Point" is
  // looked up on that object. A property that holds no object ends the walk as well.
  while (instance != nullptr && path.find('.') != std::string_view::npos) {
    const size_t dot = path.find('.');
    const std::string_view token = path.substr(0, dot);
    path = path.substr(dot + 1);
    const TRttiProperty* p = FindRttiProperty(instance, token);
    if (p != nullptr && p->Kind() == TRttiTypeKind::Class) {
      instance = p->GetObject(instance);
      continue;
    }
    // Not a property of the object: a child of that name whose class has the rest of the path.
    TObject* found = nullptr;
    if (const auto* fmx = dynamic_cast<const TFmxObject*>(instance)) {
      const int count = fmx->ChildrenCount();
      for (int i = 0; i < count && found == nullptr; ++i) {
        TFmxObject* child = fmx->Children(i);
        // The rest of the path is looked up as one whole name. Among children of the same name,
        // the first whose class has that property is taken, so a namesake without it does not
        // block the search.
        if (SameText(child->Name(), token) && FindRttiProperty(child, path) != nullptr)
          found = child;
      }
    }
    instance = found;
  }
  // Set before the failure checks, so a caller also learns where a failed walk stopped. The view
  // points into the text of APath and is valid only as long as that text.
  if (ALastSegment != nullptr)
    *ALastSegment = path;
  if (instance == nullptr)
    return false;
  property = FindRttiProperty(instance, path);
  if (property == nullptr)
    return false;
  // The results are written only on success; after a failure the caller's variables keep their
  // values.
  AInstance = instance;
  AProperty = property;
  return true;
}

// ------------------------------------------------------------------------- the platform's classes

const TRttiType& Position3DRttiType()
{
  static TRttiType type("FMX.Controls3D.TPosition3D", nullptr, TClassOf<TPosition3D>());
  // The initialiser of this static runs once, so later calls do not add the properties again. The
  // plus signs turn the lambdas into function pointers, from which AddRecord deduces the class and
  // value types.
  static const bool filled = [] {
    type.AddRecord("Point", +[](const TPosition3D& p) { return p.Point(); },
                   +[](TPosition3D& p, const TPoint3D& v) { p.SetPoint(v); });
    // The point as a vector with W = 1; setting it takes X, Y and Z.
    type.AddRecord("Vector", +[](const TPosition3D& p) { return TVector3D{p.X(), p.Y(), p.Z(), 1}; },
                   +[](TPosition3D& p, const TVector3D& v) { p.SetPoint({v.X, v.Y, v.Z}); });
    return true;
  }();
  (void)filled;
  return type;
}

const TRttiType& Control3DRttiType()
{
  static TRttiType type("FMX.Controls3D.TControl3D", nullptr, TClassOf<TControl3D>());
  static const bool filled = [] {
    // Gives the address of the control's own position object, so values set through the path
    // change the control itself and not a copy.
    type.AddObject("Position", +[](TControl3D& c) { return &c.Position(); });
    type.AddObject("Scale", +[](TControl3D& c) { return &c.Scale(); });
    type.AddObject("RotationAngle", +[](TControl3D& c) { return &c.RotationAngle(); });
    type.AddObject("RotationCenter", +[](TControl3D& c) { return &c.RotationCenter(); });
    // Storing the quaternion alone rebuilds nothing: the matrix follows here.
    type.AddRecord("Quaternion", +[](const TControl3D& c) { return c.Quaternion(); },
                   +[](TControl3D& c, const TQuaternion3D& v) {
                     c.SetQuaternion(v);
                     // Needed after SetQuaternion, or an animation of this property would leave
                     // the control's matrix as it was.
                     c.MatrixChanged();
                   });
    type.AddRecord("TransformMatrix", +[](const TControl3D& c) { return c.LocalMatrix(); },
                   +[](TControl3D& c, const TMatrix3D& v) { c.SetLocalMatrix(v); });
    return true;
  }();
  (void)filled;
  return type;
}

void RegisterControls3DRttiTypes()
{
  // The descriptions are function statics, so the addresses the registry keeps stay valid until
  // the program ends, and calling this again adds nothing.
  RegisterRttiType(Position3DRttiType());
  RegisterRttiType(Control3DRttiType());
}
