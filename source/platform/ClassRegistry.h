#pragma once
// Class identity and the process-wide class registry.
//
// TObject is the root of the platform's class tree: every instance can tell its class name
// ("TQuelmarTextureAsset", taken from the registered descriptor or else from the C++ type) and
// whether it is of a class or one derived from it.
//
// A class reference of the platform (a class passed as a value, with a virtual constructor and
// class-level virtual operations) is a TMetaClass here: one descriptor object per class, holding
// its qualified name ("Quelmar.Vaultrix.TQuelmarTextureAsset"), its parent's descriptor and a
// factory. Areas that need class-level virtuals derive their own descriptor from TMetaClass.
// Descriptors are long-lived objects (usually function-local statics); the registry refers to
// them and never owns them.
//
// Registration is explicit: the program and the tests call RegisterClass at start-up.
#include "platform/Exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

class TComponent;
class TMetaClass;

class TObject {
public:
  virtual ~TObject() = default;

  // The class name: the registered descriptor's plain name, else the C++ class name.
  virtual std::string ClassName() const;
  // "Unit.TClass" when a descriptor is known, else the plain name.
  virtual std::string QualifiedClassName() const;
  // The descriptor made for this object's exact C++ class, or nullptr when none exists.
  const TMetaClass* ClassType() const;
  // True when the object is of AClass or of a class derived from it.
  bool InheritsFrom(const TMetaClass& AClass) const;
  bool ClassNameIs(std::string_view name) const;
  // Runs once the whole constructor chain has finished, where virtual calls reach the most
  // derived class (set-up that the platform does in a constructor calling virtual operations).
  // TMetaClass::Create and TComponent::Create/CreateUnowned/CreateComponent call it; an object
  // made directly with make_unique does not get it unless its maker calls it.
  virtual void AfterConstruction() {}
};

// The C++ name of a type without namespaces ("TFoo" for ::TFoo), for messages.
std::string TypeDisplayName(const std::type_info& type);

template <class T>
struct TClassOf {}; // tag naming the C++ class a descriptor describes

class TMetaClass {
public:
  // Creates an instance; the owner is passed to component constructors and ignored otherwise.
  using TFactory = std::function<std::unique_ptr<TObject>(TComponent* AOwner)>;

  // AQualifiedName is "Unit.Name.TClass" or just "TClass"; AParent is the parent class's
  // descriptor (nullptr for a root). The factory comes from T's constructor: T(TComponent*)
  // when T has one, else T(); abstract classes get none (Create raises).
  template <class T>
  TMetaClass(std::string_view AQualifiedName, const TMetaClass* AParent, TClassOf<T>)
      : TMetaClass(AQualifiedName, AParent, typeid(T), MakeFactory<T>(), MakeCaster<T>())
  {
  }
  TMetaClass(std::string_view AQualifiedName, const TMetaClass* AParent, const std::type_info& AType,
             TFactory AFactory, std::function<bool(const TObject*)> AIsInstance);
  virtual ~TMetaClass();
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const std::string& ClassName() const { return FClassName; }
  const std::string& UnitName() const { return FUnitName; }
  const std::string& QualifiedClassName() const { return FQualifiedName; }
  const TMetaClass* ClassParent() const { return FParent; }
  const std::type_info& Type() const { return *FType; }
  // This class is AClass or derives from it.
  bool InheritsFrom(const TMetaClass* AClass) const;
  bool InheritsFrom(const TMetaClass& AClass) const { return InheritsFrom(&AClass); }
  // The object is of this class or one derived from it (by its C++ type).
  bool IsInstance(const TObject* AObject) const;
  bool CanCreate() const { return static_cast<bool>(FFactory); }
  // A new unowned instance (after its AfterConstruction); raises EInvalidOperation for an
  // abstract class. Owned components are made with TComponent::CreateComponent.
  std::unique_ptr<TObject> Create() const;
  const TFactory& Factory() const { return FFactory; }

private:
  template <class T>
  static TFactory MakeFactory()
  {
    if constexpr (std::is_abstract_v<T>)
      return {};
    else if constexpr (std::is_constructible_v<T, TComponent*>)
      return [](TComponent* AOwner) -> std::unique_ptr<TObject> { return std::make_unique<T>(AOwner); };
    else if constexpr (std::is_default_constructible_v<T>)
      return [](TComponent*) -> std::unique_ptr<TObject> { return std::make_unique<T>(); };
    else
      return {};
  }
  template <class T>
  static std::function<bool(const TObject*)> MakeCaster()
  {
    static_assert(std::is_base_of_v<TObject, T>, "a described class derives from TObject");
    return [](const TObject* o) { return dynamic_cast<const T*>(o) != nullptr; };
  }

  std::string FQualifiedName;
  std::string FUnitName;
  std::string FClassName;
  const TMetaClass* FParent;
  const std::type_info* FType;
  TFactory FFactory;
  std::function<bool(const TObject*)> FIsInstance;
};

// The descriptors of the platform's own roots, for use as parents.
const TMetaClass& TObjectClass();

// --- the registry (thread-safe) ---

// Registering the same descriptor twice does nothing; another descriptor under a qualified name
// already taken raises EFilerError "A class named %s already exists".
void RegisterClass(const TMetaClass& AClass);
void RegisterClasses(std::initializer_list<const TMetaClass*> AClasses);
void UnRegisterClass(const TMetaClass& AClass);
void UnRegisterClasses(std::initializer_list<const TMetaClass*> AClasses);
// Looks a class up by qualified name ("Quelmar.Vaultrix.TQuelmarTextureAsset") or by plain name
// ("TQuelmarTextureAsset", the first registered of that name), ignoring ASCII case. nullptr when
// none is registered.
const TMetaClass* GetClass(std::string_view AName);
// As GetClass, raising EClassNotFound "Class %s not found".
const TMetaClass& FindClass(std::string_view AName);
// The registered classes in registration order.
std::vector<const TMetaClass*> RegisteredClasses();
