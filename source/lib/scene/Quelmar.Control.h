#pragma once
// The base of every scene object of the framework (TQuelmarControl), the dictionary of named
// controls each of them keeps, and the operations the framework adds to every component
// (TQuelmarComponentHelper: deep searches, the hierarchy as text, text forms of small vector
// values for component streams).
//
// Besides the platform's tree of parents and children, scene objects form a second, named
// hierarchy: a control registers under its QualifiedName in its parent's Controls, so that whole
// subtrees can be searched by name or by the definition they were built from. A registration
// lasts while the control stays under that parent: it goes when the control is freed or moves to
// another parent, so a search never meets a freed control.
//
// The viewport flattens the scene into one render list and draws every control from there, so a
// control never draws its children itself.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/Quelmar.Context.Types.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "platform/Controls3D.h"
#include "platform/Filer.h"
#include "platform/Generics.h"

class TCustomDef;
class TQuelmarControl;
struct TDuplicationFields;

// ---------------------------------------------------------------------------------------------
// TQuelmarControlDictionary: controls by name (compared exactly), enumerated in the order they
// were added. Adding, finding and removing an entry cost O(1) whatever the number of entries; so
// does taking out every entry of one control (a control knows where it is registered). The
// dictionary refers to its controls and never frees them.
class TQuelmarControlDictionary {
public:
  TQuelmarControlDictionary() = default;
  ~TQuelmarControlDictionary();
  TQuelmarControlDictionary(const TQuelmarControlDictionary&) = delete;
  TQuelmarControlDictionary& operator=(const TQuelmarControlDictionary&) = delete;

  int Count() const { return FCount; }
  bool ContainsKey(std::string_view AKey) const { return FindSlot(AKey) >= 0; }
  // The control of the key, or nullptr.
  TQuelmarControl* Find(std::string_view AKey) const;
  // Raises EDuplicateKeyError "Duplicates not allowed" when the key is present and
  // EArgumentNilException for no control.
  void Add(std::string_view AKey, TQuelmarControl* AControl);
  // Nothing happens for a key that is not present.
  void Remove(std::string_view AKey);
  // Takes out every entry of AControl.
  void RemoveControl(const TQuelmarControl* AControl);
  void Clear();
  // Calls AVisit(key, control) in insertion order. AVisit must not add or remove entries.
  template <class F>
  void ForEach(F&& AVisit) const
  {
    for (const TEntry& e : FEntries)
      if (e.Control != nullptr)
        AVisit(e.Key, e.Control);
  }
  std::vector<std::string> Keys() const;

private:
  friend class TQuelmarControl;
  struct TEntry {
    std::string Key;
    size_t Hash = 0;
    TQuelmarControl* Control = nullptr; // nullptr: a hole left by a removal
  };
  static size_t HashOf(std::string_view AKey);
  int32_t FindSlot(std::string_view AKey) const;
  size_t Mask() const { return FTable.size() - 1; }
  void RemoveSlot(int32_t ASlot, bool ATellControl);
  void TableRemove(int32_t ASlot);
  void Rehash(size_t ASize);
  // Closes the holes (keeping the order), telling each moved control its new slot.
  void Squeeze();

  std::vector<TEntry> FEntries; // in insertion order, with holes
  std::vector<int32_t> FTable;  // open addressing: slots of FEntries, -1 empty; at most half full
  int32_t FCount = 0;
  int32_t FHoles = 0;
};

// The result of FindControlsByDeepSearch: every match, True when it matched by a mesh's
// referenced name, False when by its registered name.
using TQuelmarControlMatches = TOrderedDictionary<TComponent*, bool>;

// ---------------------------------------------------------------------------------------------
// TQuelmarControl

class TQuelmarControl : public TControl3D {
public:
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();
  // A deep copy of this control and everything it owns, owned by AOwner and without a parent;
  // material sources are shared (see Quelmar.Utils.Duplication.h). As a proxy: a TProxyObject
  // owned by AOwner that draws this control, as it is at every frame, where the proxy stands.
  TControl3D* Duplicate(TComponent* AOwner, bool AAsProxy = false);

  // Opaque from the start.
  explicit TQuelmarControl(TComponent* AOwner);
  ~TQuelmarControl() override;

  static const TMetaClass& StaticClass();

  const std::string& QualifiedName() const { return FQualifiedName; }
  // Stores the name, then registers the control under it in its parent's Controls when the parent
  // is a scene control (raising as AddControl does when the name is taken there).
  void SetQualifiedName(const std::string& AValue);
  // Stored in a component stream: the placement (TControl3D), then QualifiedName.
  void DefineProperties(TFiler& AFiler) override;
  const TQuelmarControlDictionary& Controls() const { return FControls; }
  // The definition the control was built from; not owned.
  TCustomDef* Def() const { return FDef; }
  virtual void SetDef(TCustomDef* ADef) { FDef = ADef; }
  // False exempts the control from the viewport's frustum culling.
  bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
  virtual void SetFrustumCullingCheck(bool AValue) { FFrustumCullingCheck = AValue; }

  // The name a mesh refers to its shared geometry by; empty for every other control. Deep
  // searches by name (FindControlsByDeepSearch) match it as well as the registered name.
  virtual std::string_view ReferencedName() const { return {}; }
  // Runs after every re-parenting through SetParent and after every change of Width, Height or
  // Depth, with the (new) parent.
  virtual void NotifyParentChanged(TFmxObject* AParent) {}
  // Builds the control from a definition; every concrete scene class has its own.
  virtual void LoadFromDefinition(TCustomDef* ADef) = 0;
  // Registers AControl under AName; a taken name raises "control "%s" already exists in %s" and
  // changes nothing.
  virtual void AddControl(const std::string& AName, TQuelmarControl* AControl);
  // Depth-first searches through the Controls dictionaries (not the children): the first control
  // registered under AName (nullptr for an empty or unknown name), the first whose definition is
  // ADef (nullptr for none).
  virtual TComponent* FindControlByDeepSearch(const std::string& AName);
  virtual TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef);
  // Adds every match to AResult; an empty name adds nothing, a missing result raises "result list
  // not assigned", a control AResult holds already raises the dictionary's duplicate error.
  virtual void FindControlsByDeepSearch(const std::string& AName, TQuelmarControlMatches* AResult);
  // The control's block in its own space: -Width/2..Width/2 and so on.
  virtual TBoundingBox GetBoundingBox() const;
  // The axis-aligned box around GetBoundingBox's corners taken into scene space.
  virtual TBoundingBox GetAbsoluteBoundingBox() const;
  // Frees every owned component whose class is none of AClasses and none derived from them.
  void DestroyComponentsButIgnoreClass(std::initializer_list<const TMetaClass*> AClasses);

  // A name that another component of the owner (or a top-level component) bears already is
  // replaced by "<class name without its T>_<32 lower-case hex digits of a new GUID>"; when 11
  // such names are all taken the name stays as it was.
  void SetName(const std::string& ANewName) override;
  // The platform's step, then NotifyParentChanged with the new parent.
  void SetParent(TFmxObject* AValue) override;
  // For a translucent control that writes depth: no depth writing, depth test on, both faces.
  void Render() override;

protected:
  void RenderChildren() override {}
  void Resize3D() override;
  // A scene control that leaves loses its registrations here.
  void DoRemoveObject(TFmxObject* AObject) override;

  TQuelmarControlDictionary FControls;

private:
  friend class TQuelmarControlDictionary;
  // Where this control is registered: a dictionary and the slot of the entry there. Nearly every
  // control has one registration, which is kept without an allocation.
  struct TRegistration {
    TQuelmarControlDictionary* Dictionary = nullptr;
    int32_t Slot = -1;
  };
  void AddRegistration(TQuelmarControlDictionary* ADictionary, int32_t ASlot);
  void DropRegistration(const TQuelmarControlDictionary* ADictionary, int32_t ASlot);
  void MoveRegistration(const TQuelmarControlDictionary* ADictionary, int32_t AFrom, int32_t ATo);

  std::string FQualifiedName;
  TCustomDef* FDef = nullptr;
  bool FFrustumCullingCheck = true;
  TRegistration FRegistration;
  std::vector<TRegistration> FMoreRegistrations;
};

// The name AComponent should bear when asked to bear ANewName: ANewName itself when it is empty or
// no other component of the owner (nor a top-level component) bears it, else "<class name without
// its T>_<32 lower-case hex digits of a new GUID>"; when 11 such names are all taken, the name the
// component bears now. Scene objects that are no TQuelmarControl (lights, cameras) name themselves
// through it too.
std::string CollisionFreeComponentName(const TComponent& AComponent, const std::string& ANewName);

// The class registry for component streaming.
void RegisterQuelmarControlClass();
void UnregisterQuelmarControlClass();

// ---------------------------------------------------------------------------------------------
// TQuelmarComponentHelper: operations on any component.
//
// Searches run depth first in pre-order over the owned components in their order, the component
// itself first. The field readers and writers store values as "(" a "," b ... ")" with numbers in
// the invariant form (15 significant digits, "." as decimal point) whatever the locale. A reader
// splits the text at every ",", "(" and ")", drops what stands before the first of them and takes
// the pieces after it as the values in order; a piece that is no number ends the reading without
// an error, leaving the values before it set and the rest as they were.
namespace TQuelmarComponentHelper {

TComponent* FindComponentDeepSearch(TComponent* AComponent, std::string_view AName);
TComponent* FindComponentDeepSearchByClass(TComponent* AComponent, const TMetaClass& AClass);
void FindAllComponentsByClass(TComponent* AComponent, const TMetaClass& AClass, std::vector<TComponent*>& AReturn);
// One line "<indent><name> (<class name>)" CR LF per component; the indentation doubles per level.
std::string LogComponentHierarchy(TComponent* AComponent, const std::string& AIndent);

// The text forms of the platform's records are the filer's own (Filer.h).
using ::ReadAlphaColorFField;
using ::ReadPoint3DField;
using ::ReadPointFField;
using ::ReadPointField;
using ::ReadQuaternionField;
using ::ReadVector3DField;
using ::WriteAlphaColorFField;
using ::WritePoint3DField;
using ::WritePointFField;
using ::WritePointField;
using ::WriteQuaternionField;
using ::WriteVector3DField;
// Whole numbers: read as numbers rounded to the nearest integer, halves to the even one.
void ReadSize3DField(TSize3D& AField, TReader& AReader);
void WriteSize3DField(const TSize3D& AField, TWriter& AWriter);
void ReadPlaneFField(TPlaneF& AField, TReader& AReader);
void WritePlaneFField(const TPlaneF& AField, TWriter& AWriter);

} // namespace TQuelmarComponentHelper
