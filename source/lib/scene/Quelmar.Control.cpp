/*
 * Implements the named 3D control of a scene tree, the dictionary in which a control lists its
 * children by name, and helpers that walk or stream components. The dictionary appends entries to
 * FEntries and finds them through FTable, an open-addressed hash table of slot numbers. Each
 * listed control records the dictionary and slot of its entries, so either side may be destroyed
 * first, and code that moves or removes an entry must update both sides. Searches on a control
 * recurse through these dictionaries, while the component helpers at the end follow ownership.
 */
#include "lib/scene/Quelmar.Control.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// TQuelmarControlDictionary

namespace {
// Fewer holes than this are never worth a pass over the whole dictionary.
constexpr int32_t MinHolesToSqueeze = 16;
} // namespace

TQuelmarControlDictionary::~TQuelmarControlDictionary()
{
  Clear();
}

size_t TQuelmarControlDictionary::HashOf(std::string_view AKey)
{
  return std::hash<std::string_view>()(AKey);
}

int32_t TQuelmarControlDictionary::FindSlot(std::string_view AKey) const
{
  // An empty dictionary may have an empty table, which the probe below could not index.
  if (FCount == 0)
    return -1;
  const size_t hash = HashOf(AKey);
  // Linear probing from the key's home cell up to the first free one (-1). Add keeps at least half
  // of the cells free, so the loop ends.
  for (size_t i = hash & Mask(); FTable[i] >= 0; i = (i + 1) & Mask()) {
    const TEntry& e = FEntries[static_cast<size_t>(FTable[i])];
    // Comparing the stored hashes first avoids a string comparison for nearly every entry that
    // merely shares the probe path.
    if (e.Hash == hash && e.Key == AKey)
      return FTable[i];
  }
  return -1;
}

TQuelmarControl* TQuelmarControlDictionary::Find(std::string_view AKey) const
{
  const int32_t slot = FindSlot(AKey);
  return slot >= 0 ? FEntries[static_cast<size_t>(slot)].Control : nullptr;
}

// Rebuilds the table from the hashes kept in the entries. Slot numbers stay as they are, so the
// controls' registrations remain valid. ASize must be a power of two, because ASize - 1 is the bit
// mask (in 16 cells a hash of 37 starts at 37 & 15 = 5), and must exceed the number of live
// entries, or probing finds no free cell.
void TQuelmarControlDictionary::Rehash(size_t ASize)
{
  std::vector<int32_t> table(ASize, -1);
  for (size_t s = 0; s < FEntries.size(); ++s) {
    if (FEntries[s].Control == nullptr)
      continue;
    size_t i = FEntries[s].Hash & (ASize - 1);
    while (table[i] >= 0)
      i = (i + 1) & (ASize - 1);
    table[i] = static_cast<int32_t>(s);
  }
  // Swapped in only when complete: if the allocation above throws, the old table is still in
  // force.
  FTable.swap(table);
}

// Appends at the end of FEntries; holes are not reused. The table doubles when the new entry would
// fill more than half of it: 16 cells take 8 entries, and the ninth (2 * 9 = 18 > 16) makes it 32.
// Only the key must be unique, so one control may be listed under several names.
void TQuelmarControlDictionary::Add(std::string_view AKey, TQuelmarControl* AControl)
{
  // A null Control marks a hole in FEntries, so it cannot be stored as a value.
  if (AControl == nullptr)
    throw EArgumentNilException("AControl");
  if (ContainsKey(AKey))
    throw EDuplicateKeyError("Duplicates not allowed");
  // Room first, so that nothing fails half-way; lists grow by doubling (room for exactly one more
  // would move every entry on each addition).
  if (2 * (static_cast<size_t>(FCount) + 1) > FTable.size())
    Rehash(std::max<size_t>(16, 2 * FTable.size()));
  if (FEntries.size() == FEntries.capacity())
    FEntries.reserve(std::max<size_t>(16, 2 * FEntries.capacity()));
  // A control's first registration sits in the control itself; this vector is needed from the
  // second one on. It gets its room here because AddRegistration runs when the entry is already
  // linked.
  auto& more = AControl->FMoreRegistrations;
  if (AControl->FRegistration.Dictionary != nullptr && more.size() == more.capacity())
    more.reserve(std::max<size_t>(4, 2 * more.capacity()));
  const auto slot = static_cast<int32_t>(FEntries.size());
  const size_t hash = HashOf(AKey);
  // The key is copied before the table is touched, so a failed allocation still leaves the
  // contents unchanged.
  FEntries.push_back({std::string(AKey), hash, AControl});
  size_t i = hash & Mask();
  while (FTable[i] >= 0)
    i = (i + 1) & Mask();
  FTable[i] = slot;
  ++FCount;
  AControl->AddRegistration(this, slot);
}

// Takes the slot out of the table but leaves the entry alone. The slot must be in the table, since
// the first loop stops only when it finds it, and the entry's hash must still be intact.
void TQuelmarControlDictionary::TableRemove(int32_t ASlot)
{
  size_t i = FEntries[static_cast<size_t>(ASlot)].Hash & Mask();
  while (FTable[i] != ASlot)
    i = (i + 1) & Mask();
  // Backward-shift deletion: entries after the gap whose home lies outside (gap, entry] move into
  // the gap, so that every entry stays reachable from its home without tombstones.
  for (size_t j = (i + 1) & Mask(); FTable[j] >= 0; j = (j + 1) & Mask()) {
    const size_t home = FEntries[static_cast<size_t>(FTable[j])].Hash & Mask();
    // The second form is for a probe path that wraps past the table's end. With gap 5 and entry at
    // 7, a home of 6 stays and a home of 5 moves. In 16 cells with gap 15 and entry at 1, homes 0
    // and 1 stay and a home of 14 moves.
    const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      FTable[i] = FTable[j];
      // The cell just vacated is the new gap, filled by the same rule until a free cell ends the
      // run.
      i = j;
    }
  }
  FTable[i] = -1;
}

// ATellControl is false when the control has already dropped this registration, as its destructor
// does.
void TQuelmarControlDictionary::RemoveSlot(int32_t ASlot, bool ATellControl)
{
  TEntry& e = FEntries[static_cast<size_t>(ASlot)];
  TableRemove(ASlot);
  if (ATellControl)
    e.Control->DropRegistration(this, ASlot);
  // Turns the slot into a hole. This has to follow the two steps above, which still need the
  // entry's hash and control.
  e = TEntry{};
  --FCount;
  // Removing the last entry also pops the holes it exposes, so the last entry left is a live one.
  // The entry itself was never counted as a hole, so only the others lower FHoles.
  if (static_cast<size_t>(ASlot) + 1 == FEntries.size()) {
    FEntries.pop_back();
    while (!FEntries.empty() && FEntries.back().Control == nullptr) {
      FEntries.pop_back();
      --FHoles;
    }
  } else {
    ++FHoles;
    // Waiting until holes outnumber live entries spreads the cost of a pass over many removals: 17
    // holes beside 10 entries start one, 17 beside 20 do not.
    if (FHoles > MinHolesToSqueeze && FHoles > FCount)
      Squeeze();
  }
}

// Closes the holes and keeps the entries in order. The write position never passes the read
// position, so no live entry is overwritten.
void TQuelmarControlDictionary::Squeeze()
{
  size_t to = 0;
  for (size_t from = 0; from < FEntries.size(); ++from) {
    if (FEntries[from].Control == nullptr)
      continue;
    if (to != from) {
      // The control finds its registration by the old slot number. Going upwards, the target slot
      // is already vacant, so two registrations of one control never share a slot on the way.
      FEntries[from].Control->MoveRegistration(this, static_cast<int32_t>(from), static_cast<int32_t>(to));
      FEntries[to] = std::move(FEntries[from]);
    }
    ++to;
  }
  FEntries.resize(to);
  FHoles = 0;
  // The table still holds the old slot numbers, so it is filled anew at the same size.
  Rehash(FTable.size());
}

void TQuelmarControlDictionary::Remove(std::string_view AKey)
{
  const int32_t slot = FindSlot(AKey);
  if (slot >= 0)
    RemoveSlot(slot, true);
}

void TQuelmarControlDictionary::RemoveControl(const TQuelmarControl* AControl)
{
  if (AControl == nullptr || FCount == 0)
    return;
  // The control's own list says where it stands here; taking an entry out edits that list, so
  // look again after each.
  for (;;) {
    int32_t slot = -1;
    if (AControl->FRegistration.Dictionary == this)
      slot = AControl->FRegistration.Slot;
    for (const auto& r : AControl->FMoreRegistrations)
      if (slot < 0 && r.Dictionary == this)
        slot = r.Slot;
    if (slot < 0)
      return;
    RemoveSlot(slot, true);
  }
}

// Each control drops its registration before the entries go; otherwise its destructor would later
// call into a dictionary that may be gone. The controls themselves are not freed, as the
// dictionary does not own them.
void TQuelmarControlDictionary::Clear()
{
  for (size_t s = 0; s < FEntries.size(); ++s)
    if (FEntries[s].Control != nullptr)
      FEntries[s].Control->DropRegistration(this, static_cast<int32_t>(s));
  FEntries.clear();
  FTable.clear();
  FCount = 0;
  FHoles = 0;
}

std::vector<std::string> TQuelmarControlDictionary::Keys() const
{
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(FCount));
  ForEach([&](const std::string& AKey, TQuelmarControl*) { keys.push_back(AKey); });
  return keys;
}

// ---------------------------------------------------------------------------------------------
// TQuelmarControl

TQuelmarControl::TQuelmarControl(TComponent* AOwner) : TControl3D(AOwner)
{
  SetOpaque(true);
}

TQuelmarControl::~TQuelmarControl()
{
  // Out of every dictionary that lists this control, while the dictionaries still stand. Taking
  // an entry out may move the others (and update this control's remaining registrations).
  while (FRegistration.Dictionary != nullptr) {
    // Copied out because DropRegistration overwrites FRegistration with another registration or
    // empties it. Dropping first is also why RemoveSlot is told not to call back.
    const TRegistration r = FRegistration;
    DropRegistration(r.Dictionary, r.Slot);
    r.Dictionary->RemoveSlot(r.Slot, false);
  }
}

const TMetaClass& TQuelmarControl::StaticClass()
{
  static const TMetaClass meta("Quelmar.Control.TQuelmarControl", &TControl3D::StaticClass(),
                               TClassOf<TQuelmarControl>());
  return meta;
}

void TQuelmarControl::AddRegistration(TQuelmarControlDictionary* ADictionary, int32_t ASlot)
{
  if (FRegistration.Dictionary == nullptr)
    FRegistration = {ADictionary, ASlot};
  else
    FMoreRegistrations.push_back({ADictionary, ASlot});
}

void TQuelmarControl::DropRegistration(const TQuelmarControlDictionary* ADictionary, int32_t ASlot)
{
  if (FRegistration.Dictionary == ADictionary && FRegistration.Slot == ASlot) {
    if (FMoreRegistrations.empty()) {
      FRegistration = {};
    } else {
      // FRegistration must stay filled while any registration remains, since the destructor's loop
      // stops as soon as it is empty.
      FRegistration = FMoreRegistrations.back();
      FMoreRegistrations.pop_back();
    }
    return;
  }
  std::erase_if(FMoreRegistrations, [&](const TRegistration& r) { return r.Dictionary == ADictionary && r.Slot == ASlot; });
}

void TQuelmarControl::MoveRegistration(const TQuelmarControlDictionary* ADictionary, int32_t AFrom, int32_t ATo)
{
  if (FRegistration.Dictionary == ADictionary && FRegistration.Slot == AFrom) {
    FRegistration.Slot = ATo;
    return;
  }
  for (TRegistration& r : FMoreRegistrations)
    if (r.Dictionary == ADictionary && r.Slot == AFrom) {
      r.Slot = ATo;
      return;
    }
}

// Lists the control only with the parent it has at this moment, so set the parent first. A parent
// of another class lists nothing, and a name already taken there raises from AddControl.
void TQuelmarControl::SetQualifiedName(const std::string& AValue)
{
  FQualifiedName = AValue;
  if (auto* parent = dynamic_cast<TQuelmarControl*>(ParentControl3D()))
    parent->AddControl(AValue, this);
}

void TQuelmarControl::AddControl(const std::string& AName, TQuelmarControl* AControl)
{
  if (FControls.ContainsKey(AName))
    throw Exception(Format("control \"%s\" already exists in %s", AName, FQualifiedName));
  FControls.Add(AName, AControl);
}

// Looks through the direct children first and only then into each child's subtree, so a direct
// child wins over a deeper control of the same name. The control itself is not tested.
TComponent* TQuelmarControl::FindControlByDeepSearch(const std::string& AName)
{
  if (AName.empty())
    return nullptr;
  if (TQuelmarControl* found = FControls.Find(AName))
    return found;
  TComponent* result = nullptr;
  // The visitor cannot stop ForEach, so after a match the null test merely skips the remaining
  // subtrees.
  FControls.ForEach([&](const std::string&, TQuelmarControl* AControl) {
    if (result == nullptr)
      result = AControl->FindControlByDeepSearch(AName);
  });
  return result;
}

// Unlike the search by name, this one tests the control itself first. Definitions are compared by
// address, so an equal copy does not match.
TComponent* TQuelmarControl::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
  // Without this return, null would match the first control that has no definition.
  if (ADef == nullptr)
    return nullptr;
  if (ADef == FDef)
    return this;
  TComponent* result = nullptr;
  FControls.ForEach([&](const std::string&, TQuelmarControl* AControl) {
    if (result == nullptr)
      result = AControl->FindControlByDefDeepSearch(ADef);
  });
  return result;
}

// Collects all matches below this control, each ahead of its own descendants. The flag passed to
// Add is false for a match on the listed name and true for one on the referenced name; when both
// agree, the control is added once, with false.
void TQuelmarControl::FindControlsByDeepSearch(const std::string& AName, TQuelmarControlMatches* AResult)
{
  if (AName.empty())
    return;
  if (AResult == nullptr)
    throw Exception("result list not assigned");
  FControls.ForEach([&](const std::string& AKey, TQuelmarControl* AControl) {
    if (AKey == AName)
      AResult->Add(AControl, false);
    else if (AControl->ReferencedName() == AName)
      AResult->Add(AControl, true);
    AControl->FindControlsByDeepSearch(AName, AResult);
  });
}

TBoundingBox TQuelmarControl::GetBoundingBox() const
{
  // The block in local space. (Taken into scene space here and again by GetAbsoluteBoundingBox,
  // a transformed control's culling box would be moved, turned and scaled twice.)
  const float w = Width() / 2, h = Height() / 2, d = Depth() / 2;
  // The origin is the centre: a control 4 wide, 2 high and 6 deep spans -2, -1, -3 to 2, 1, 3.
  return TBoundingBox(-w, -h, -d, w, h, d);
}

TBoundingBox TQuelmarControl::GetAbsoluteBoundingBox() const
{
  return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

void TQuelmarControl::DestroyComponentsButIgnoreClass(std::initializer_list<const TMetaClass*> AClasses)
{
  int i = 0;
  // The count is read again in each round because it shrinks with every component freed.
  while (i < ComponentCount()) {
    TComponent* c = Components(i);
    const bool keep = std::any_of(AClasses.begin(), AClasses.end(),
                                  [c](const TMetaClass* AClass) { return AClass && AClass->IsInstance(c); });
    if (keep)
      ++i;
    else
      c->Free(); // the next component moves into its place
  }
}

namespace {

// Whether AComponent may bear AName: no other top-level component and no other component of its
// owner bears it (its own name is free for itself: naming it again changes nothing).
bool IsFreeName(const TComponent& AComponent, const std::string& AName)
{
  const TComponent* global = FindGlobalComponent(AName);
  if (global != nullptr && global != &AComponent)
    return false;
  // A component without an owner has no siblings, so only the global lookup counts for it.
  const TComponent* sibling = AComponent.Owner() != nullptr ? AComponent.Owner()->FindComponent(AName) : nullptr;
  return sibling == nullptr || sibling == &AComponent;
}

} // namespace

// An empty or free name comes back as it is. Otherwise the class name without its leading T, an
// underscore and the 32 lower-case hex digits of a new GUID form the name: TFoo gives Foo_ and the
// digits.
std::string CollisionFreeComponentName(const TComponent& AComponent, const std::string& ANewName)
{
  if (ANewName.empty() || IsFreeName(AComponent, ANewName))
    return ANewName;
  std::string prefix = AComponent.ClassName();
  if (!prefix.empty() && prefix[0] == 'T')
    prefix.erase(0, 1);
  prefix += '_';
  for (int attempt = 0; attempt <= 10; ++attempt) {
    std::string digits;
    for (char c : TGUID::NewGuid().ToString())
      if (c != '{' && c != '}' && c != '-')
        digits += AsciiLower(c);
    std::string candidate = prefix + digits;
    if (IsFreeName(AComponent, candidate))
      return candidate;
  }
  // After eleven taken candidates the present name is returned, so assigning the result changes
  // nothing.
  return AComponent.Name();
}

void TQuelmarControl::SetName(const std::string& ANewName)
{
  // The name stored may differ from the one passed, so callers should read Name() afterwards.
  TControl3D::SetName(CollisionFreeComponentName(*this, ANewName));
}

void TQuelmarControl::SetParent(TFmxObject* AValue)
{
  TControl3D::SetParent(AValue);
  NotifyParentChanged(AValue);
}

void TQuelmarControl::Render()
{
  // Depth writes go off so that a translucent control does not hide what is drawn behind it later;
  // the depth test stays on so that nearer objects still cover it. The states are set before the
  // base class draws and are not restored here.
  if (!Opaque() && ZWrite()) {
    if (TContext3D* context = Context()) {
      context->SetContextState(TContextState::csZWriteOff);
      context->SetContextState(TContextState::csZTestOn);
      context->SetContextState(TContextState::csAllFace);
    }
  }
  TControl3D::Render();
}

void TQuelmarControl::Resize3D()
{
  TControl3D::Resize3D();
  NotifyParentChanged(Parent());
}

// A child that leaves is taken out under every name it was listed by, so later searches cannot
// reach it.
void TQuelmarControl::DoRemoveObject(TFmxObject* AObject)
{
  // A control being destroyed is no TControl3D any more here: it has left already.
  if (auto* control = dynamic_cast<TQuelmarControl*>(AObject->AsControl3D()))
    FControls.RemoveControl(control);
  TControl3D::DoRemoveObject(AObject);
}

void TQuelmarControl::DefineProperties(TFiler& AFiler)
{
  TControl3D::DefineProperties(AFiler);
  // Reading goes through the setter, so loading the name also lists the control with its parent.
  // An empty name is not written.
  AFiler.DefineProperty(
      "QualifiedName", [this](TReader& AReader) { SetQualifiedName(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(FQualifiedName); }, !FQualifiedName.empty());
}

const TDuplicationFields& TQuelmarControl::DuplicationFields()
{
  // The registrations are bookkeeping of the copy's own tree: the name is taken over, and the
  // copy's children register under it again once they were copied. The definition is shared.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(TQuelmarControl, "FQualifiedName", C.FQualifiedName = S.FQualifiedName),
          QV_DUP_OBJECT(TQuelmarControl, Shared, "FDef", S.FDef, C.FDef = static_cast<TCustomDef*>(V)),
          QV_DUP_VALUE(TQuelmarControl, "FFrustumCullingCheck", C.SetFrustumCullingCheck(S.FFrustumCullingCheck)),
      },
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<TQuelmarControl*>(AClone);
        static_cast<TQuelmarControl*>(ASource)->FControls.ForEach([&](const std::string& AKey, TQuelmarControl* AControl) {
          auto* copy = dynamic_cast<TQuelmarControl*>(ADuplicator.CopyOf(AControl));
          // Null or the source child itself means there is no separate copy. Listing the source's
          // child under the clone would tie the two trees together, so it is logged and left out.
          if (copy == nullptr || copy == AControl)
            Log::d(Format("<WARNING> TQuelmarControl.DoDuplicate - cannot find duplicated control %s", AKey));
          else if (!clone.FControls.ContainsKey(AKey))
            clone.AddControl(AKey, copy);
        });
      }};
  return fields;
}

TControl3D* TQuelmarControl::Duplicate(TComponent* AOwner, bool AAsProxy)
{
  // A proxy refers back to this control as its source. It insists on an owner, whereas the copying
  // branch hands a null owner on to the duplicator.
  if (AAsProxy) {
    if (AOwner == nullptr)
      throw EArgumentNilException("TQuelmarControl.Duplicate needs an owner");
    auto* proxy = TComponent::Create<TProxyObject>(AOwner);
    proxy->SetSourceObject(this);
    return proxy;
  }
  TQuelmarDuplicator duplicator;
  return duplicator.Duplicate(this, AOwner, TDuplicationFlags{TDuplicationFlag::dfIgnoreMaterials});
}

void RegisterQuelmarControlClass()
{
  RegisterClass(TQuelmarControl::StaticClass());
}

void UnregisterQuelmarControlClass()
{
  UnRegisterClass(TQuelmarControl::StaticClass());
}

// ---------------------------------------------------------------------------------------------
// TQuelmarComponentHelper

namespace TQuelmarComponentHelper {

namespace {

// Calls AVisit on AComponent and everything it owns, depth first in pre-order, until AVisit
// returns true; returns that component (nullptr when none).
template <class F>
TComponent* WalkOwned(TComponent* AComponent, F&& AVisit)
{
  if (AComponent == nullptr)
    return nullptr;
  std::vector<TComponent*> pending{AComponent};
  while (!pending.empty()) {
    TComponent* c = pending.back();
    pending.pop_back();
    if (AVisit(c))
      return c;
    // Pushed in reverse so that the first owned component is popped first: if A owns B and C, and
    // B owns D, the visits run A, B, D, C.
    for (int i = c->ComponentCount() - 1; i >= 0; --i)
      pending.push_back(c->Components(i));
  }
  return nullptr;
}

void AppendHierarchy(TComponent* AComponent, const std::string& AIndent, std::string& AResult)
{
  AResult += AIndent;
  AResult += Format("%s (%s)", AComponent->Name(), AComponent->ClassName());
  AResult += "\r\n";
  // The indent doubles with each level: two spaces become four, then eight. An empty indent gives
  // a flat list.
  const std::string inner = AIndent + AIndent;
  for (int i = 0; i < AComponent->ComponentCount(); ++i)
    AppendHierarchy(AComponent->Components(i), inner, AResult);
}

} // namespace

TComponent* FindComponentDeepSearch(TComponent* AComponent, std::string_view AName)
{
  return WalkOwned(AComponent, [&](TComponent* c) { return c->Name() == AName; });
}

TComponent* FindComponentDeepSearchByClass(TComponent* AComponent, const TMetaClass& AClass)
{
  return WalkOwned(AComponent, [&](TComponent* c) { return AClass.IsInstance(c); });
}

void FindAllComponentsByClass(TComponent* AComponent, const TMetaClass& AClass, std::vector<TComponent*>& AReturn)
{
  // The visitor returns false throughout, so the walk covers the whole tree, AComponent included.
  // Matches are appended; what AReturn already holds stays.
  WalkOwned(AComponent, [&](TComponent* c) {
    if (AClass.IsInstance(c))
      AReturn.push_back(c);
    return false;
  });
}

std::string LogComponentHierarchy(TComponent* AComponent, const std::string& AIndent)
{
  std::string result;
  if (AComponent != nullptr)
    AppendHierarchy(AComponent, AIndent, result);
  return result;
}

void ReadSize3DField(TSize3D& AField, TReader& AReader)
{
  // The index of a piece selects its field, so this order must match the one in WriteSize3DField.
  int32_t* fields[3] = {&AField.Width, &AField.Height, &AField.Depth};
  ReadFieldText(AReader, 3, [&](int AIndex, std::string_view APiece) {
    double value = 0;
    if (!TryStrToFloat(APiece, value, TFormatSettings::Invariant()))
      return false;
    // Nearest integer, halves to the even one (the default rounding mode).
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too; the cast below is then always defined. By here 2.5 has become 2 and 3.5 has become 4.
    if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
      return false;
    *fields[AIndex] = static_cast<int32_t>(rounded);
    return true;
  });
}

void WriteSize3DField(const TSize3D& AField, TWriter& AWriter)
{
  // Invariant settings here and in the reader keep the text independent of the user's locale.
  const auto number = [](int32_t AValue) { return FloatToStr(AValue, TFormatSettings::Invariant()); };
  WriteFieldText({number(AField.Width), number(AField.Height), number(AField.Depth)}, AWriter);
}

void ReadPlaneFField(TPlaneF& AField, TReader& AReader)
{
  // The order NX, NY, NZ, D is the stored form; change it only together with WritePlaneFField, or
  // saved planes read back with their values mixed up.
  ReadSinglesField({&AField.NX, &AField.NY, &AField.NZ, &AField.D}, AReader);
}

void WritePlaneFField(const TPlaneF& AField, TWriter& AWriter)
{
  WriteSinglesField({AField.NX, AField.NY, AField.NZ, AField.D}, AWriter);
}

} // namespace TQuelmarComponentHelper
