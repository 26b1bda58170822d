#pragma once
// Deep copies of scene components (TQuelmarDuplicator).
//
// The duplicator copies a component and everything it owns through the field tables of their
// classes (platform/DuplicationFields.h: values, references, shared objects, events), ancestors'
// fields first, with an object map from source to copy. Owned components are copied recursively
// into the copy; parent links are rebuilt to the copies. Classes can be excluded: an excluded
// object is shared by source and copy.
// Lists of links (the joints of a skeleton, the elements and keys of an animation, the registry of
// an animation manager, the layers of a layered material) are rebuilt in a table's Finish step,
// which runs once the whole copy exists, so that every object a list names has its copy by then.
// A running animation is started there too, at its source's time.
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
#include "platform/DuplicationFields.h"

enum class TDuplicationFlag : uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TSet<TDuplicationFlag>;

class TQuelmarDuplicator : public TDuplicationContext {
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
  TObject* CopyOf(const TObject* ASource) const override;
  void AddObjectMap(TObject* ASource, TObject* AClone) override;
  void CopyFieldsOf(TObject* AClone, TObject* ASource) override { CopyFields(AClone, ASource); }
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
// material), through the field tables of its class; none (logged) for a class without them.
class TMaterialSource;
std::unique_ptr<TMaterialSource> DuplicateMaterialSource(const TMaterialSource& ASource);
// A copy of a mesh definition with its sub-definitions (vertex groups stay vertex groups): the
// geometry, transform, faces, vertex map and the material it names. Every definition is
// mapped to its copy in ADuplicator, so the copies of meshes built from the sub-definitions take
// the copies.
class TMeshDef;
std::unique_ptr<TMeshDef> DuplicateMeshDefinition(const TMeshDef& ASource, TDuplicationContext& ADuplicator);
// A copy of a texture cache: entries that own their bitmap get a copy of it, entries that refer to
// someone else's bitmap refer to the same one.
class TQuelmarBitmapCache;
std::unique_ptr<TQuelmarBitmapCache> DuplicateBitmapCache(const TQuelmarBitmapCache& ASource);
