/*
 * Lets an object find the descriptor of its C++ class, and finds registered classes by name. One
 * table maps C++ types to descriptors and fills itself as descriptors are built; the other holds,
 * in order, the classes registered explicitly. A descriptor can therefore name its objects without
 * GetClass ever finding it. Each table has its own mutex and the code never holds both at once, so
 * there is no lock order to keep. A dying descriptor takes itself out of both tables.
 */
#include "platform/ClassRegistry.h"

#include "platform/SysUtils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace {

// Every descriptor alive, by the C++ class it describes: how an object finds its class name.
struct TKnownClasses {
  std::mutex Lock;
  std::unordered_map<std::type_index, const TMetaClass*> ByType;
  std::unordered_map<std::type_index, std::string> Demangled; // cache of C++ names
};

TKnownClasses& Known()
{
  static TKnownClasses known;
  return known;
}

// The registry proper: descriptors in registration order.
struct TRegistry {
  std::mutex Lock;
  std::vector<const TMetaClass*> Classes;
};

TRegistry& Registry()
{
  static TRegistry registry;
  return registry;
}

// Matches the exact dynamic type: an object whose class has no descriptor gets nullptr even when
// its base class has one.
const TMetaClass* KnownClassOf(const std::type_info& type)
{
  TKnownClasses& k = Known();
  std::lock_guard<std::mutex> g(k.Lock);
  auto it = k.ByType.find(std::type_index(type));
  return it == k.ByType.end() ? nullptr : it->second;
}

} // namespace

std::string TypeDisplayName(const std::type_info& type)
{
  TKnownClasses& k = Known();
  std::lock_guard<std::mutex> g(k.Lock);
  auto it = k.Demangled.find(std::type_index(type));
  if (it != k.Demangled.end())
    return it->second;
  int status = 0;
  // The demangled text is allocated with malloc, hence the free below, which also accepts the null
  // left by a failure; the raw type name is used then.
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && raw) ? raw : type.name();
  std::free(raw);
  // Drop namespaces of the class itself (not of template arguments): "detail::TFoo" -> "TFoo".
  size_t depth = 0, cut = 0;
  // For detail::TFoo the colon at index 6 sets cut to 8, leaving TFoo. In a::TList<b::TItem> the
  // second pair of colons lies at depth 1, so only a:: is dropped and TList<b::TItem> remains.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<')
      ++depth;
    else if (name[i] == '>')
      --depth;
    else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':')
      cut = i + 2;
  }
  name.erase(0, cut);
  k.Demangled.emplace(std::type_index(type), name);
  return name;
}

// ---------------------------------------------------------------------------------------------
// TObject

std::string TObject::ClassName() const
{
  if (const TMetaClass* meta = ClassType())
    return meta->ClassName();
  return TypeDisplayName(typeid(*this));
}

std::string TObject::QualifiedClassName() const
{
  if (const TMetaClass* meta = ClassType())
    return meta->QualifiedClassName();
  return ClassName();
}

const TMetaClass* TObject::ClassType() const
{
  return KnownClassOf(typeid(*this));
}

bool TObject::InheritsFrom(const TMetaClass& AClass) const
{
  return AClass.IsInstance(this);
}

bool TObject::ClassNameIs(std::string_view name) const
{
  return SameText(ClassName(), name);
}

// ---------------------------------------------------------------------------------------------
// TMetaClass

TMetaClass::TMetaClass(std::string_view AQualifiedName, const TMetaClass* AParent, const std::type_info& AType,
                       TFactory AFactory, std::function<bool(const TObject*)> AIsInstance)
    : FQualifiedName(AQualifiedName), FParent(AParent), FType(&AType), FFactory(std::move(AFactory)),
      FIsInstance(std::move(AIsInstance))
{
  // Splits at the last dot: Quelmar.Vaultrix.TQuelmarTextureAsset gives the unit Quelmar.Vaultrix
  // and the class TQuelmarTextureAsset. Without a dot the unit name stays empty.
  size_t dot = FQualifiedName.rfind('.');
  if (dot == std::string::npos) {
    FClassName = FQualifiedName;
  } else {
    FUnitName = FQualifiedName.substr(0, dot);
    FClassName = FQualifiedName.substr(dot + 1);
  }
  // Both tables must outlive every descriptor, statics included: make sure they exist first.
  (void)Registry();
  TKnownClasses& k = Known();
  std::lock_guard<std::mutex> g(k.Lock);
  // The first descriptor made for a C++ class names it; later ones (rare) do not take over.
  k.ByType.emplace(std::type_index(AType), this);
}

TMetaClass::~TMetaClass()
{
  {
    TKnownClasses& k = Known();
    std::lock_guard<std::mutex> g(k.Lock);
    auto it = k.ByType.find(std::type_index(*FType));
    // The entry may belong to an earlier descriptor of the same C++ type, which must keep it.
    if (it != k.ByType.end() && it->second == this)
      k.ByType.erase(it);
  }
  UnRegisterClass(*this);
}

bool TMetaClass::InheritsFrom(const TMetaClass* AClass) const
{
  // The walk starts at this class, so a class inherits from itself; a null AClass matches nothing,
  // because the loop ends before it would compare a null.
  for (const TMetaClass* c = this; c != nullptr; c = c->FParent)
    if (c == AClass)
      return true;
  return false;
}

bool TMetaClass::IsInstance(const TObject* AObject) const
{
  return AObject != nullptr && FIsInstance && FIsInstance(AObject);
}

std::unique_ptr<TObject> TMetaClass::Create() const
{
  if (!FFactory)
    throw EInvalidOperation("Cannot create an instance of the abstract class " + FClassName);
  // The unique_ptr already holds the object when AfterConstruction runs, so an exception there
  // frees it.
  std::unique_ptr<TObject> object = FFactory(nullptr);
  object->AfterConstruction();
  return object;
}

const TMetaClass& TObjectClass()
{
  static const TMetaClass meta("System.TObject", nullptr, typeid(TObject), {},
                               [](const TObject* o) { return o != nullptr; });
  return meta;
}

// ---------------------------------------------------------------------------------------------
// Registry

void RegisterClass(const TMetaClass& AClass)
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // The whole list is checked before it changes, so a refused class leaves it as it was. Only
  // qualified names must differ; two units may each register a class with the same plain name.
  for (const TMetaClass* c : r.Classes) {
    if (c == &AClass)
      return;
    if (SameText(c->QualifiedClassName(), AClass.QualifiedClassName()))
      throw EFilerError("A class named " + AClass.ClassName() + " already exists");
  }
  r.Classes.push_back(&AClass);
}

void RegisterClasses(std::initializer_list<const TMetaClass*> AClasses)
{
  for (const TMetaClass* c : AClasses)
    RegisterClass(*c);
}

void UnRegisterClass(const TMetaClass& AClass)
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  std::erase(r.Classes, &AClass);
}

void UnRegisterClasses(std::initializer_list<const TMetaClass*> AClasses)
{
  for (const TMetaClass* c : AClasses)
    UnRegisterClass(*c);
}

const TMetaClass* GetClass(std::string_view AName)
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // A dot decides which name is compared, so a class registered without a unit is found only by a
  // name without a dot.
  const bool qualified = AName.find('.') != std::string_view::npos;
  for (const TMetaClass* c : r.Classes)
    if (SameText(qualified ? c->QualifiedClassName() : c->ClassName(), AName))
      return c;
  return nullptr;
}

const TMetaClass& FindClass(std::string_view AName)
{
  const TMetaClass* c = GetClass(AName);
  if (c == nullptr)
    throw EClassNotFound("Class " + std::string(AName) + " not found");
  return *c;
}

std::vector<const TMetaClass*> RegisteredClasses()
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // A copy made under the lock, so the caller can walk it while others register classes.
  return r.Classes;
}
