#pragma once
// Run-time type information for property paths: the properties that animations reach by name
// ("Position.Point", "Quaternion", "Coordinates"), described once per class and found on an
// object's run-time class or its ancestors.
//
// A class is described by a TRttiType (its name, its parent description and a test whether an
// object belongs to it) with typed properties: objects (class-typed properties, followed along a
// path), records (points, vectors, quaternions, matrices) and dynamic arrays of points. The
// descriptions are registered explicitly at start-up; an object is served by the most derived
// registered description it belongs to, found once per C++ class and then kept.
//
// Reading and writing a property costs one indirect call and allocates nothing (arrays are read
// into a caller's buffer, which keeps its capacity). Property names compare ignoring ASCII case.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/Types3D.h"

// The type kinds a path walk and the animations test a property for.
enum class TRttiTypeKind : uint8_t { Class, Record, DynArray };

// The value a property holds.
enum class TRttiValueKind : uint8_t { Object, Point3D, Vector3D, Quaternion3D, Matrix3D, Point3DArray };

template <class V>
struct TRttiValueKindOf;
template <>
struct TRttiValueKindOf<TPoint3D> {
  static constexpr TRttiValueKind Value = TRttiValueKind::Point3D;
};
template <>
struct TRttiValueKindOf<TVector3D> {
  static constexpr TRttiValueKind Value = TRttiValueKind::Vector3D;
};
template <>
struct TRttiValueKindOf<TQuaternion3D> {
  static constexpr TRttiValueKind Value = TRttiValueKind::Quaternion3D;
};
template <>
struct TRttiValueKindOf<TMatrix3D> {
  static constexpr TRttiValueKind Value = TRttiValueKind::Matrix3D;
};

class TRttiProperty {
public:
  using TObjectGetter = std::function<TObject*(TObject*)>;
  // Records: copies the value to or from AValue, a pointer to the property's value type.
  using TRecordGetter = std::function<void(const TObject*, void* AValue)>;
  using TRecordSetter = std::function<void(TObject*, const void* AValue)>;
  using TArrayGetter = std::function<void(const TObject*, std::vector<TPoint3D>&)>;
  using TArraySetter = std::function<void(TObject*, std::span<const TPoint3D>)>;

  const std::string& Name() const { return FName; }
  TRttiTypeKind Kind() const { return FKind; }
  TRttiValueKind ValueKind() const { return FValueKind; }

  // The object a class-typed property holds (nullptr for any other kind, or when it holds none).
  TObject* GetObject(TObject* AInstance) const { return FGetObject ? FGetObject(AInstance) : nullptr; }
  // A record of type V; false (AValue untouched) when the property holds no V.
  template <class V>
  bool GetValue(const TObject* AInstance, V& AValue) const
  {
    if (FValueKind != TRttiValueKindOf<V>::Value)
      return false;
    FGetRecord(AInstance, &AValue);
    return true;
  }
  template <class V>
  bool SetValue(TObject* AInstance, const V& AValue) const
  {
    if (FValueKind != TRttiValueKindOf<V>::Value)
      return false;
    FSetRecord(AInstance, &AValue);
    return true;
  }
  // An array of points, read into AValue (resized, its capacity kept); false for another kind.
  bool GetArray(const TObject* AInstance, std::vector<TPoint3D>& AValue) const;
  bool SetArray(TObject* AInstance, std::span<const TPoint3D> AValue) const;

private:
  friend class TRttiType;
  TRttiProperty(std::string_view AName, TRttiTypeKind AKind, TRttiValueKind AValueKind)
      : FName(AName), FKind(AKind), FValueKind(AValueKind)
  {
  }

  std::string FName;
  TRttiTypeKind FKind;
  TRttiValueKind FValueKind;
  TObjectGetter FGetObject;
  TRecordGetter FGetRecord;
  TRecordSetter FSetRecord;
  TArrayGetter FGetArray;
  TArraySetter FSetArray;
};

class TRttiType {
public:
  // AParent: the description of the parent class (nullptr for a root); AIsInstance tells whether
  // an object belongs to the described class.
  TRttiType(std::string_view AName, const TRttiType* AParent, std::function<bool(const TObject*)> AIsInstance);
  TRttiType(const TRttiType&) = delete;
  TRttiType& operator=(const TRttiType&) = delete;

  // The description of the C++ class T.
  template <class T>
  TRttiType(std::string_view AName, const TRttiType* AParent, TClassOf<T>)
      : TRttiType(AName, AParent, [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; })
  {
    static_assert(std::is_base_of_v<TObject, T>, "described classes derive from TObject");
  }

  const std::string& Name() const { return FName; }
  const TRttiType* Parent() const { return FParent; }
  bool IsInstance(const TObject* AObject) const { return FIsInstance(AObject); }
  // Levels above this description (0 for a root).
  int Depth() const;

  // A class-typed property of T: AGet gives the object it holds.
  template <class T, class O>
  TRttiType& AddObject(std::string_view AName, O* (*AGet)(T&))
  {
    auto& p = Add(AName, TRttiTypeKind::Class, TRttiValueKind::Object);
    p.FGetObject = [AGet](TObject* o) -> TObject* { return AGet(*static_cast<T*>(o)); };
    return *this;
  }
  // A record property of T with the value type V.
  template <class T, class V>
  TRttiType& AddRecord(std::string_view AName, V (*AGet)(const T&), void (*ASet)(T&, const V&))
  {
    auto& p = Add(AName, TRttiTypeKind::Record, TRttiValueKindOf<V>::Value);
    p.FGetRecord = [AGet](const TObject* o, void* v) { *static_cast<V*>(v) = AGet(*static_cast<const T*>(o)); };
    p.FSetRecord = [ASet](TObject* o, const void* v) { ASet(*static_cast<T*>(o), *static_cast<const V*>(v)); };
    return *this;
  }
  // A dynamic array of points.
  template <class T>
  TRttiType& AddPoint3DArray(std::string_view AName, void (*AGet)(const T&, std::vector<TPoint3D>&),
                             void (*ASet)(T&, std::span<const TPoint3D>))
  {
    auto& p = Add(AName, TRttiTypeKind::DynArray, TRttiValueKind::Point3DArray);
    p.FGetArray = [AGet](const TObject* o, std::vector<TPoint3D>& v) { AGet(*static_cast<const T*>(o), v); };
    p.FSetArray = [ASet](TObject* o, std::span<const TPoint3D> v) { ASet(*static_cast<T*>(o), v); };
    return *this;
  }

  // The property of that name (ignoring ASCII case) of this class, else of its ancestors;
  // nullptr when none has it.
  const TRttiProperty* FindProperty(std::string_view AName) const;

private:
  TRttiProperty& Add(std::string_view AName, TRttiTypeKind AKind, TRttiValueKind AValueKind);

  std::string FName;
  const TRttiType* FParent;
  std::function<bool(const TObject*)> FIsInstance;
  std::vector<std::unique_ptr<TRttiProperty>> FProperties;
};

// Registering a description twice does nothing. Descriptions are long-lived objects; the
// registry refers to them. Main thread only.
void RegisterRttiType(const TRttiType& AType);
void UnRegisterRttiType(const TRttiType& AType);
// The description of the most derived registered class AObject belongs to, or nullptr.
const TRttiType* RttiTypeOf(const TObject* AObject);
// The property AName of AObject's class (see TRttiType::FindProperty), nullptr when the object or
// its class is not described.
const TRttiProperty* FindRttiProperty(const TObject* AObject, std::string_view AName);

// Resolves a dotted property path from ARoot. Each segment before the last names a class-typed
// property (whose object the walk continues on) or, when the current object is in the object
// tree and has no such property, a child whose name equals the segment ignoring case and whose
// class has a property named by the rest of the path. The last segment names the property.
// True when every step found its object and the last one its property; AInstance and AProperty
// are then the object owning the property and the property. ALastSegment (may be null) gets the
// part of the path the walk ended on.
bool ResolvePropertyPath(TObject* ARoot, std::string_view APath, TObject*& AInstance, const TRttiProperty*& AProperty,
                         std::string_view* ALastSegment = nullptr);

// The descriptions of the platform's 3D controls: TPosition3D ("Point", "Vector") and TControl3D
// ("Position", "Scale", "RotationAngle", "RotationCenter", "Quaternion", "TransformMatrix", the
// local matrix). Registers them once.
void RegisterControls3DRttiTypes();
const TRttiType& Position3DRttiType();
const TRttiType& Control3DRttiType();
