#pragma once
// The field lists of classes, for deep copies: C++ keeps no run-time list of a class's fields, so
// every class that can be copied field by field declares its fields once, in a table
// (TDuplicationFields) registered for its class descriptor. A deep copy (TQuelmarDuplicator of the
// scene) walks the tables of an object's class and its ancestors, ancestors first, and copies each
// field by its kind:
// - Value: copied as it stands (numbers, strings, points, sub-objects the copy's constructor made,
//   handed over by assignment). Owned objects are never shared: their table entry copies into the
//   copy's own object.
// - Reference: an object the field refers to. When that object has a copy already, the field gets
//   the copy; otherwise the field is remembered and set as soon as the copy exists (late resolve).
//   A reference to an object outside the copied subtree still refers to that object.
// - TreeReference: as Reference, but a link within the copied tree only (a sub-mesh listed in its
//   parent mesh): it is set to a copy, never to an object outside the copy.
// - Shared: the object is shared by source and copy (a definition loaded from a model file),
//   unless the copy at work holds a copy of it (a definition a copied mesh owned).
// - Event: a handler bound to the source object itself is bound to the copy instead; any other
//   handler is copied as it stands (handlers receive their sender).
// A table's AfterDuplicate step runs once the object's owned components are copied; its Finish
// step runs once the whole copy exists (lists of links are rebuilt there, when every object they
// name has its copy).
//
// The tables live beside their classes, in every area; the copy itself is the scene's
// (Quelmar.Utils.Duplication.h), reached by the tables through TDuplicationContext.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ClassRegistry.h"

// What a table's steps may ask of the copy at work.
class TDuplicationContext {
public:
  virtual ~TDuplicationContext() = default;

  // The copy of ASource (an object excluded from copying maps to itself), or nullptr.
  virtual TObject* CopyOf(const TObject* ASource) const = 0;
  // Maps ASource to AClone (raising EDuplicateKeyError "Duplicates not allowed" for a source mapped
  // already) and sets the fields that waited for this copy.
  virtual void AddObjectMap(TObject* ASource, TObject* AClone) = 0;
  // Copies the fields of ASource into AClone, an object the copy's constructor made for it (an
  // animation's clock), as if the copy had made it.
  virtual void CopyFieldsOf(TObject* AClone, TObject* ASource) = 0;

  // The copy of ASource within this copy, never the source itself (nullptr without one): for links
  // that stay within the copied tree.
  TObject* TreeCopyOf(const TObject* ASource) const
  {
    TObject* copy = ASource != nullptr ? CopyOf(ASource) : nullptr;
    return copy != ASource ? copy : nullptr;
  }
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
};

enum class TDuplicationFieldKind : uint8_t { Value, Reference, TreeReference, Shared, Event };

struct TDuplicationField {
  const char* Name;
  TDuplicationFieldKind Kind;
  // Value and Event: copies the field of ASource into AClone (Event: rebinding what is bound to
  // ASource).
  void (*Copy)(TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) = nullptr;
  // Reference, TreeReference and Shared: reads and writes the object the field refers to.
  TObject* (*Get)(TObject* AInstance) = nullptr;
  void (*Set)(TObject* AInstance, TObject* AValue) = nullptr;
};

// The fields one class declares (not its ancestors'), and what the copy must fix up after its
// owned components were copied (a control re-registers its copied children by name).
struct TDuplicationFields {
  std::vector<TDuplicationField> Fields;
  void (*AfterDuplicate)(TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) = nullptr;
  // Runs once everything is copied, parents placed and references set (in the order the objects
  // were copied): lists of links are rebuilt here.
  void (*Finish)(TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) = nullptr;
};

// Table entries, written in the class's own source (where its private fields are reachable). In
// Stmt, C and S are the copy and the source as T&; in a reference's Set, V is the new TObject*.
#define QV_DUP_VALUE(T, AName, Stmt)                                                                 \
  TDuplicationField{AName, TDuplicationFieldKind::Value,                                             \
                    [](TObject* c_, TObject* s_, TDuplicationContext&) {                             \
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

// A class can be copied field by field when it or an ancestor has registered fields. Tables are
// long-lived; the registry refers to them. Each area registers its classes' tables with its
// classes (the scene's own, and the platform classes they derive from, by the first copy made).
// Main thread only.
void RegisterDuplicationFields(const TMetaClass& AClass, const TDuplicationFields& AFields);
void UnRegisterDuplicationFields(const TMetaClass& AClass);
// The table AClass itself declares, or nullptr.
const TDuplicationFields* DuplicationFieldsOf(const TMetaClass* AClass);

// Builds the handler type an event is bound to an object with, so that a copy can see that the
// handler belongs to the source and bind it to the copy.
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
void RebindEvent(E& AClone, const E& ASource, TDuplicationContext& ADuplicator)
{
  AClone = ASource;
  if (const auto* handler = ASource.template target<TBoundHandler<T, Method>>())
    if (auto* copy = dynamic_cast<T*>(ADuplicator.CopyOf(handler->Self)))
      AClone = TBoundHandler<T, Method>{copy};
}
