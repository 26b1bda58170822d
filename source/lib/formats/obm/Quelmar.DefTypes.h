#pragma once
// The model definitions: the tree every model reader fills, the scene builds its objects from and
// the OBM file stores. This header holds the base of every definition, `TCustomDef`, with the JSON
// conventions all of them share, and the list of the second reading pass.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/formats/Quelmar.JSON.h"
#include "platform/ClassRegistry.h"
#include "platform/SysUtils.h"
#include "platform/Types3D.h"

class TModelDef;
class TQuelmarAssetsPackage;
class TCustomDef;
class TDefIdIndex;

// The Id of a definition: a string in every respect, except that assigning it tells the lookup
// index of the collection holding the definition (when there is one) that its keys are stale.
// Lookups by id therefore go through hash tables and still never miss a definition whose Id
// changed after it joined its collection. Only whole assignments change an Id; the members that
// would edit it in place are hidden.
class TDefId : public std::string {
public:
  TDefId() = default;
  TDefId(const TDefId&) = delete;
  ~TDefId() = default;

  TDefId& operator=(const TDefId& AValue) { return Assign(std::string(AValue)); }
  TDefId& operator=(const std::string& AValue) { return Assign(std::string(AValue)); }
  TDefId& operator=(std::string&& AValue) { return Assign(std::move(AValue)); }
  TDefId& operator=(std::string_view AValue) { return Assign(std::string(AValue)); }
  TDefId& operator=(const char* AValue) { return Assign(std::string(AValue ? AValue : "")); }
  TDefId& operator+=(std::string_view AValue) { return Assign(str() + std::string(AValue)); }
  TDefId& operator+=(char AValue) { return Assign(str() + AValue); }
  void clear() { Assign(std::string()); }

  const std::string& str() const { return *this; }
  const char& operator[](size_t AIndex) const { return std::string::operator[](AIndex); }
  const char* data() const { return std::string::data(); }
  const_iterator begin() const { return std::string::begin(); }
  const_iterator end() const { return std::string::end(); }
  template <class... A>
  void insert(A&&...) = delete;
  template <class... A>
  void erase(A&&...) = delete;
  template <class... A>
  void replace(A&&...) = delete;
  template <class... A>
  void append(A&&...) = delete;
  template <class... A>
  void assign(A&&...) = delete;
  template <class... A>
  void resize(A&&...) = delete;
  template <class... A>
  void swap(A&&...) = delete;
  void push_back(char) = delete;
  void pop_back() = delete;

  // The index that files the definition under this Id, or none.
  TDefIdIndex* Index() const { return FIndex; }

private:
  friend class TDefIdIndex;
  TDefId& Assign(std::string&& AValue);

  TDefIdIndex* FIndex = nullptr;
};

// The lookup table of one collection of definitions: each key (a member's current Id, hashed and
// compared ignoring ASCII case for the collections that compare so) gives the first member filed
// under it and its position. A member's Id reports here while it belongs to the collection; any change of a
// member's Id, and any removal, makes the table stale, and the collection refills it before its
// next lookup. Appending files the new member at once.
//
// The table refers to its members and they to it: a collection keeps it alive at least as long as
// its members belong to it, and takes a member out (Leave) before handing it elsewhere.
class TDefIdIndex {
public:
  struct TEntry {
    TCustomDef* Def;
    int32_t Position;
  };

  explicit TDefIdIndex(bool AIgnoreCase = false);
  TDefIdIndex(const TDefIdIndex&) = delete;
  TDefIdIndex& operator=(const TDefIdIndex&) = delete;

  bool IgnoreCase() const { return FIgnoreCase; }
  // The definition's Id reports to this table from now on (a table it reported to before is marked
  // stale).
  void Join(TCustomDef& ADef);
  // The definition's Id no longer reports here; the table becomes stale.
  void Leave(TCustomDef& ADef);
  bool Holds(const TCustomDef& ADef) const;

  bool Stale() const { return FStale; }
  void Invalidate() { FStale = true; }
  // Empties the table and marks it fresh; the collection then files its members in order.
  void Reset();
  // Files ADef under its Id unless an earlier member holds that key.
  void File(TCustomDef& ADef, int32_t APosition);
  // The entry of the key, or none. The caller refreshes a stale table first.
  const TEntry* Find(std::string_view AKey) const;

private:
  struct THash {
    bool IgnoreCase;
    using is_transparent = void;
    size_t operator()(std::string_view AKey) const noexcept;
  };
  struct TEqual {
    bool IgnoreCase;
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept;
  };

  bool FIgnoreCase;
  bool FStale = false;
  std::unordered_map<std::string, TEntry, THash, TEqual> FKeys;
};

// Base of every definition. Definitions refer to each other by `Id`; a definition writes itself as
// a JSON object (ToJSON) and reads itself back (FromJSON), and references that cannot be resolved
// while the tree is read are resolved in a second pass (LateResolveFromJSON) once it is complete.
class TCustomDef : public TObject {
public:
  TCustomDef() = default;
  TCustomDef(const TCustomDef&) = delete;
  TCustomDef& operator=(const TCustomDef&) = delete;
  ~TCustomDef() override = default;

  // The module-qualified class name written as "Type", e.g. "Quelmar.DefTypes.TMeshDef". Every
  // subclass overrides it; a reader's own model class gives its own module's name. (It stands in
  // for the class registry's name, which definitions do not need: there is no registry of them.)
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TCustomDef"; }
  // The name without the module, e.g. "TMeshDef".
  std::string ClassName() const override;

  // An estimate of the memory the definition occupies, in bytes.
  virtual int64_t GetSize() const;
  // The asset package the definition belongs to. Raises
  // "TODO: override TCustomDef.GetAssetsPackage() in %s" unless a subclass knows it.
  virtual TQuelmarAssetsPackage* GetAssetsPackage() const;

  // A new JSON object describing the definition, its values in AAllocator (the document's). The
  // base writes "Type" and "Id"; subclasses call it first and append their own members.
  virtual TJSONValue ToJSON(TJSONAllocator& AAllocator) const;
  // Reads the definition's members from the object AValue; AModel is the model being read. The
  // base reads "Id", keeping the current one when the member is missing.
  virtual void FromJSON(TModelDef* AModel, const TJSONValue& AValue);
  // The second pass; AValue is the object FromJSON read. The base does nothing and returns true.
  virtual bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AValue);

  TDefId Id;

protected:
  // Member readers used by every FromJSON. Each looks up the first member named AKey of the object
  // AValue; a missing member (or an AValue that is no object) gives the default.

  // The value as plain text: a string's characters, a number's text, "true", "false", "null"
  // (empty for arrays and objects).
  static std::string ReadJSONText(const TJSONValue& AValue, std::string_view AKey, std::string_view ADefault);
  // A string member's decoded text or a number member's text; the default for any other kind.
  static std::string ReadJSONString(const TJSONValue& AValue, std::string_view AKey, std::string_view ADefault);
  // The number as double; the default for any other kind.
  static double ReadJSONFloat(const TJSONValue& AValue, std::string_view AKey, double ADefault);
  // The number as 32-bit integer. A whole-valued double counts (BSON stores every number as a
  // double); a fraction, a value outside the 32-bit range or any other kind gives the default.
  static int32_t ReadJSONInt(const TJSONValue& AValue, std::string_view AKey, int32_t ADefault);
  // The literals true and false; the default for any other kind (also a number or "true").
  static bool ReadJSONBool(const TJSONValue& AValue, std::string_view AKey, bool ADefault);
  // ReadJSONText, then the text conversion; empty text gives the default.
  static TPoint3D ReadJSONPoint3D(const TJSONValue& AValue, std::string_view AKey, const TPoint3D& ADefault);
  static TMatrix3D ReadJSONMatrix3D(const TJSONValue& AValue, std::string_view AKey, const TMatrix3D& ADefault);
  static TAlphaColorF ReadJSONColorF(const TJSONValue& AValue, std::string_view AKey, const TAlphaColorF& ADefault);
  // The braced 38-character form; malformed text raises EConvertError.
  static TGUID ReadJSONGUID(const TJSONValue& AValue, std::string_view AKey, const TGUID& ADefault);
  // True when a member with that name exists, whatever its value.
  static bool HasJSONKey(const TJSONValue& AValue, std::string_view AKey);
  // True when the member exists and its value is of the class or a subclass (a number is also a
  // string; true and false are Booleans).
  static bool IsJSONValueOf(const TJSONValue& AValue, std::string_view AKey, TJSONValueClass AClass);
  // The array member, or none when it is missing; a member of another kind raises EInvalidCast.
  static const TJSONValue* ReadJSONArray(const TJSONValue& AValue, std::string_view AKey);
  // The object member, or none when it is missing; a member of another kind raises EInvalidCast.
  static const TJSONValue* ReadJSONObject(const TJSONValue& AValue, std::string_view AKey);
  // AValue itself when it is an object; EInvalidCast otherwise (array elements of sections).
  static const TJSONValue& CheckJSONObject(const TJSONValue& AValue);
};

// A JSON array with the ToJSON object of every definition of the list, in order.
template <class TList>
TJSONValue JSONArrayOf(const TList& AList, TJSONAllocator& AAllocator)
{
  TJSONValue array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(AList.size()), AAllocator);
  for (const auto& def : AList)
    array.PushBack(def->ToJSON(AAllocator), AAllocator);
  return array;
}

// An owning list of definitions in insertion order, with lookups by Id through a hash table (see
// TDefIdIndex): the first member whose Id equals the key, compared exactly or ignoring ASCII case
// as the list was made. A member appears once; iterating gives the owning pointers in order.
template <class T>
class TDefList {
public:
  using TItems = std::vector<std::unique_ptr<T>>;

  explicit TDefList(bool AIgnoreCase = false) : FIndex(AIgnoreCase) {}
  TDefList(const TDefList&) = delete;
  TDefList& operator=(const TDefList&) = delete;

  size_t size() const { return FItems.size(); }
  bool empty() const { return FItems.empty(); }
  T* operator[](size_t AIndex) const { return FItems[AIndex].get(); }
  // The member at AIndex, none outside 0 .. size - 1.
  T* Get(int64_t AIndex) const
  {
    return AIndex >= 0 && static_cast<uint64_t>(AIndex) < FItems.size() ? FItems[static_cast<size_t>(AIndex)].get()
                                                                          : nullptr;
  }
  typename TItems::const_iterator begin() const { return FItems.begin(); }
  typename TItems::const_iterator end() const { return FItems.end(); }

  // Appends AItem and returns it; a member handed in again stays listed once (and owned once).
  T* Add(std::unique_ptr<T> AItem)
  {
    T* item = AItem.get();
    if (!item)
      return nullptr;
    if (Contains(item)) {
      (void)AItem.release();
      return item;
    }
    FItems.push_back(std::move(AItem));
    FIndex.Join(*item);
    if (!FIndex.Stale())
      FIndex.File(*item, static_cast<int32_t>(FItems.size() - 1));
    return item;
  }
  bool Contains(const T* AItem) const { return AItem && FIndex.Holds(*AItem); }
  int32_t IndexOf(const T* AItem) const
  {
    if (!Contains(AItem))
      return -1;
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == AItem)
        return static_cast<int32_t>(i);
    return -1;
  }
  // Takes the member out and hands it over; none when it is not a member.
  std::unique_ptr<T> Extract(const T* AItem)
  {
    const int32_t at = IndexOf(AItem);
    if (at < 0)
      return nullptr;
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(at)]);
    FItems.erase(FItems.begin() + at);
    FIndex.Leave(*item);
    return item;
  }
  // Frees the member.
  void Remove(const T* AItem) { Extract(AItem).reset(); }
  // Frees every member, in order.
  void Clear()
  {
    TItems items;
    items.swap(FItems);
    FIndex.Reset();
    for (auto& item : items)
      item.reset();
  }

  T* FindById(std::string_view AKey) const
  {
    const TDefIdIndex::TEntry* entry = FindEntry(AKey);
    return entry ? static_cast<T*>(entry->Def) : nullptr;
  }
  // The entry with the member's position, for lookups that weigh two keys.
  const TDefIdIndex::TEntry* FindEntry(std::string_view AKey) const
  {
    if (FIndex.Stale()) {
      FIndex.Reset();
      for (size_t i = 0; i < FItems.size(); ++i)
        FIndex.File(*FItems[i], static_cast<int32_t>(i));
    }
    return FIndex.Find(AKey);
  }

private:
  // Declared first: the members may still report to it while they are freed.
  mutable TDefIdIndex FIndex;
  TItems FItems;
};

// The first member whose Id, or "#" followed by its Id, equals AName ignoring ASCII case (the
// rule by which meshes and controllers are named in references); none without a match.
template <class T>
T* FindByIdOrAnchor(const TDefList<T>& AList, std::string_view AName)
{
  const TDefIdIndex::TEntry* plain = AList.FindEntry(AName);
  const TDefIdIndex::TEntry* anchored =
      !AName.empty() && AName.front() == '#' ? AList.FindEntry(AName.substr(1)) : nullptr;
  if (plain && anchored)
    return static_cast<T*>(plain->Position <= anchored->Position ? plain->Def : anchored->Def);
  const TDefIdIndex::TEntry* hit = plain ? plain : anchored;
  return hit ? static_cast<T*>(hit->Def) : nullptr;
}

// The definitions whose second pass is pending while a model is read, each with the JSON object it
// was read from, in the order they were added. The model holds one only while its FromJSON runs;
// sub-definitions register themselves in it. The objects are the document's: the document must
// outlive the list.
class TLateResolveList {
public:
  struct TEntry {
    TCustomDef* Def;
    const TJSONValue* Value;
  };

  TLateResolveList() = default;
  TLateResolveList(const TLateResolveList&) = delete;
  TLateResolveList& operator=(const TLateResolveList&) = delete;

  // Registers ADef; a definition already listed raises EDuplicateKeyError "Duplicates not allowed".
  void Add(TCustomDef* ADef, const TJSONValue& AValue);
  // Registers ADef, or replaces the object of one already listed.
  void AddOrSetValue(TCustomDef* ADef, const TJSONValue& AValue);
  // Registers a definition that belongs to no collection (a material without id); the list frees
  // it when it is cleared, after the second pass.
  void AddOwned(std::unique_ptr<TCustomDef> ADef, const TJSONValue& AValue);
  bool ContainsKey(const TCustomDef* ADef) const { return FIndex.count(ADef) != 0; }
  size_t Count() const { return FEntries.size(); }
  const TEntry& operator[](size_t AIndex) const { return FEntries.at(AIndex); }
  void Clear();

  // The second pass: LateResolveFromJSON once for every entry in list order, including entries
  // added while the pass runs. The results are not used further.
  void ResolveAll(TModelDef* AModel);

private:
  std::vector<TEntry> FEntries;
  std::unordered_map<const TCustomDef*, size_t> FIndex;
  std::vector<std::unique_ptr<TCustomDef>> FOwned;
};

// Creates the model's list for the duration of one FromJSON and frees it when the reader ends,
// also when it fails:
//   TLateResolveScope scope(FLateResolveList);  // FLateResolveList: std::unique_ptr<TLateResolveList>
class TLateResolveScope {
public:
  explicit TLateResolveScope(std::unique_ptr<TLateResolveList>& AList) : FList(AList)
  {
    FList = std::make_unique<TLateResolveList>();
  }
  ~TLateResolveScope() { FList.reset(); }
  TLateResolveScope(const TLateResolveScope&) = delete;
  TLateResolveScope& operator=(const TLateResolveScope&) = delete;

private:
  std::unique_ptr<TLateResolveList>& FList;
};
