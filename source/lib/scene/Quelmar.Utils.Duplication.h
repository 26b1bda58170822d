#pragma once
// Deep copies of scene components (TQuelmarDuplicator).
//
// C++ keeps no run-time list of a class's fields, so every duplicable class declares its fields
// once, in a table (TDuplicationFields) registered for its class descriptor. The duplicator walks
// the tables of an object's class and its ancestors, ancestors first, and copies each field by its
// kind:
// - Value: copied as it stands (numbers, strings, points, sub-objects the copy's constructor made,
//   handed over by assignment). Owned objects are never shared: their table entry copies into the
//   copy's own object.
// - Reference: an object the field refers to. When that object has a copy already, the field gets
//   the copy; otherwise the field is remembered and set as soon as the copy exists (late resolve).
//   A reference to an object outside the copied subtree still refers to that object.
// - TreeReference: as Reference, but a link within the copied tree only (a sub-mesh listed in its
//   parent mesh): it is set to a copy, never to an object outside the copy.
// - Shared: the object is shared by source and copy (a definition loaded from a model file),
//   unless the duplicator holds a copy of it (a definition a copied mesh owned).
// - Event: a handler bound to the source object itself is bound to the copy instead; any other
//   handler is copied as it stands (handlers receive their sender).
// Owned components are copied recursively into the copy; parent links are rebuilt to the copies.
// Classes can be excluded: an excluded object is shared by source and copy.
// Lists of links (the joints of a skeleton, the elements and keys of an animation, the registry of
// an animation manager) are rebuilt in a table's Finish step, which runs once the whole copy
// exists, so that every object a list names has its copy by then. A running animation is started
// there too, at its source's time.
//
// A duplication that fails partway frees what it made and raises the error: no partial copy stays
// with the owner.
//
// A copy is renamed through the collision-free setter, so a copy placed beside its source never
// bears the source's name.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/Components.h"

class TQuelmarDuplicator;

enum class TDuplicationFieldKind : uint8_t { Value, Reference, TreeReference, Shared, Event };

struct TDuplicationField {
  const char* Name;
  TDuplicationFieldKind Kind;
  // Value and Event: copies the field of ASource into AClone (Event: rebinding what is bound to
  // ASource).
  void (*Copy)(TObject* AClone, TObject* ASource, TQuelmarDuplicator& ADuplicator) = nullptr;
  // Reference, TreeReference and Shared: reads and writes the object the field refers to.
  TObject* (*Get)(TObject* AInstance) = nullptr;
  void (*Set)(TObject* AInstance, TObject* AValue) = nullptr;
};

// The fields one class declares (not its ancestors'), and what the copy must fix up after its
// owned components were copied (a control re-registers its copied children by name).
struct TDuplicationFields {
  std::vector<TDuplicationField> Fields;
  void (*AfterDuplicate)(TObject* AClone, TObject* ASource, TQuelmarDuplicator& ADuplicator) = nullptr;
  // Runs once everything is copied, parents placed and references set (in the order the objects
  // were copied): lists of links are rebuilt here.
  void (*Finish)(TObject* AClone, TObject* ASource, TQuelmarDuplicator& ADuplicator) = nullptr;
};

// Table entries, written in the class's own source (where its private fields are reachable). In
// Stmt, C and S are the copy and the source as T&; in a reference's Set, V is the new TObject*.
#define QV_DUP_VALUE(T, AName, Stmt)                                                                 \
  TDuplicationField{AName, TDuplicationFieldKind::Value,                                             \
                    [](TObject* c_, TObject* s_, TQuelmarDuplicator&) {                              \
                      [[maybe_unused]] T& C = *static_cast<T*>(c_);                                  \
                      [[maybe_unused]] T& S = *static_cast<T*>(s_);                                  \
                      Stmt;                                                                          \
                    }}
#define QV_DUP_OBJECT(T, AKind, AName, GetExpr, SetStmt)                                             \
  TDuplicationField{AName, TDuplicationFieldKind::AKind, nullptr,                                    \
                    [](TObject* o_) -> TObject* {                                                    \
                      [[maybe_unused]] T& S = *static_cast<T*>(o_);                                  \
                      return GetExpr;                                                                \
                    },                                                                               \
                    [](TObject* o_, TObject* V) {                                                    \
                      [[maybe_unused]] T& C = *static_cast<T*>(o_);                                  \
                      SetStmt;                                                                       \
                    }}

// A class is duplicable when it or an ancestor has registered fields. Tables are long-lived;
// the registry refers to them. The scene's own classes (and the platform classes they derive from)
// are registered by the first duplicator made; other classes register theirs. Main thread only.
void RegisterDuplicationFields(const TMetaClass& AClass, const TDuplicationFields& AFields);
void UnRegisterDuplicationFields(const TMetaClass& AClass);

// Builds the handler type an event is bound to an object with, so that the duplicator can see
// that the handler belongs to the source and bind it to the copy.
template <class T, auto Method>
struct TBoundHandler {
  T* Self;
  template <class... A>
  void operator()(A&&... AArgs) const
  {
    (Self->*Method)(std::forward<A>(AArgs)...);
  }
};

// Copies an event from the source into the copy; a handler bound (TBoundHandler) to an object that
// has a copy is bound to that copy.
template <class T, auto Method, class E>
void RebindEvent(E& AClone, const E& ASource, TQuelmarDuplicator& ADuplicator);

enum class TDuplicationFlag : uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TSet<TDuplicationFlag>;

class TQuelmarDuplicator {
public:
  TQuelmarDuplicator();
  TQuelmarDuplicator(const TQuelmarDuplicator&) = delete;
  TQuelmarDuplicator& operator=(const TQuelmarDuplicator&) = delete;

  // The copy of AObj with everything it owns, owned by AOwner (not null). Its parent is not set:
  // the caller places it. Raises EInvalidOperation "<class> cannot be duplicated" for a class
  // without field tables or a virtual constructor.
  TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags = {});
  template <class T>
  T* Duplicate(T* AObj, TComponent* AOwner, TDuplicationFlags AFlags = {})
  {
    return static_cast<T*>(Duplicate(static_cast<TComponent*>(AObj), AOwner, AFlags));
  }

  std::vector<const TMetaClass*>& IgnoreClasses() { return FIgnoreClasses; }
  // Whether AObject is of an ignored class or one derived from it.
  bool ClassIgnored(const TObject* AObject) const;
  // The copy of ASource (an excluded object maps to itself), or nullptr.
  TObject* CopyOf(const TObject* ASource) const;
  // The copy of ASource within this duplication, never the source itself (nullptr without one):
  // for links that stay within the copied tree.
  TObject* TreeCopyOf(const TObject* ASource) const;
  template <class T>
  T* TreeCopyOf(const T* ASource) const
  {
    return dynamic_cast<T*>(TreeCopyOf(static_cast<const TObject*>(ASource)));
  }
  // The copy of ASource when it has one, else ASource: a link to an object outside the copied
  // tree keeps its target.
  template <class T>
  T* Redirect(T* ASource) const
  {
    if (auto* copy = dynamic_cast<T*>(CopyOf(ASource)))
      return copy;
    return ASource;
  }
  // Raises EDuplicateKeyError "Duplicates not allowed" for a source mapped already; then sets the
  // fields that waited for this copy.
  void AddObjectMap(TObject* ASource, TObject* AClone);
  // Copies the fields of ASource into AClone, an object the copy's constructor made for it (an
  // animation's clock), as if the duplicator had made it.
  void CopyFieldsOf(TObject* AClone, TObject* ASource) { CopyFields(AClone, ASource); }
  // Whether AObject's class (or an ancestor) declares its fields and can be made anew.
  static bool CanDuplicate(const TObject* AObject);

private:
  struct TLateResolve {
    const TDuplicationField* Field;
    TObject* Ref;
  };

  TComponent* RawDuplicate(TComponent* ASource, TComponent* AOwner);
  // Parents, references outside the copy, then the Finish steps.
  void Complete();
  void CopyFields(TObject* AClone, TObject* ASource);
  void DuplicateChildren(TComponent* ASource, TComponent* AClone);
  bool LinkExistingChild(TComponent* AClone, TComponent* ASource, TComponent* AChild);
  // Sets the fields that wait for ASource's copy.
  void RunLateResolve(const TObject* ASource, TObject* AClone);

  std::vector<const TMetaClass*> FIgnoreClasses;
  std::unordered_map<const TObject*, TObject*> FObjectMap;
  std::vector<std::pair<TComponent*, TComponent*>> FResolveParent; // copy, source's parent
  // By the source whose copy they wait for, so that a new copy costs only its own entries.
  std::unordered_multimap<const TObject*, TLateResolve> FLateResolve;
  struct TFinish {
    const TDuplicationFields* Table;
    TObject* Clone;
    TObject* Source;
  };
  std::vector<TFinish> FFinish;
};

// A copy of a material source that is held, not owned by a component (a model's wireframe
// material): a colour source is made again with its colour, any other class is copied through
// its field tables; none (logged) for a class without them.
class TMaterialSource;
std::unique_ptr<TMaterialSource> DuplicateMaterialSource(const TMaterialSource& ASource);
// A copy of a mesh definition with its sub-definitions (vertex groups stay vertex groups): the
// geometry, transform, faces and vertex map, not the material reference. Every definition is
// mapped to its copy in ADuplicator, so the copies of meshes built from the sub-definitions take
// the copies.
class TMeshDef;
std::unique_ptr<TMeshDef> DuplicateMeshDefinition(const TMeshDef& ASource, TQuelmarDuplicator& ADuplicator);
// A copy of a texture cache: entries that own their bitmap get a copy of it, entries that refer to
// someone else's bitmap refer to the same one.
class TQuelmarBitmapCache;
std::unique_ptr<TQuelmarBitmapCache> DuplicateBitmapCache(const TQuelmarBitmapCache& ASource);

template <class T, auto Method, class E>
void RebindEvent(E& AClone, const E& ASource, TQuelmarDuplicator& ADuplicator)
{
  AClone = ASource;
  if (const auto* handler = ASource.template target<TBoundHandler<T, Method>>())
    if (auto* copy = dynamic_cast<T*>(ADuplicator.CopyOf(handler->Self)))
      AClone = TBoundHandler<T, Method>{copy};
}
