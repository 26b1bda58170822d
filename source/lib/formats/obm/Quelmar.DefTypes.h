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
#include "lib/formats/obm/Quelmar.JSON.h"
#include "platform/ClassRegistry.h"
#include "platform/SysUtils.h"
#include "platform/Types3D.h"

class TModelDef;
class TQuelmarAssetsPackage;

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

  std::string Id;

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
};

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
