#pragma once
// Meta data of a model: free-form typed tags (strings, integers, floating-point numbers, Booleans)
// and the named ones of the model's flavour (title, description, author, licence, polygon and
// vertex counts, whether the model suits mobile devices). Stored as the model's "MetaData".
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/formats/obm/Quelmar.DefTypes.h"
#include "platform/Generics.h"
#include "platform/Value.h"

class TMetaDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMetaDef"; }
  // "Type" and "Id", then one member per tag in the order the tags were first set: integers and
  // floating-point numbers as numbers, strings as strings, Booleans as true or false.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Removes every tag, reads "Id", then makes every member a tag ("Type" and "Id" included):
  // numbers whose text holds ".", ",", "e" or "E" become floating-point tags, other numbers 64-bit
  // integer tags; strings and Booleans their kind; null, arrays and objects no tag.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  void Clear() { FTags.Clear(); }
  int Count() const { return FTags.Count(); }
  // The tag's value; the empty value when there is no such tag.
  TValue GetTag(std::string_view AName) const;
  // Adds the tag or replaces its value. Integers, characters, strings, floating-point numbers and
  // Booleans are accepted; anything else (the empty value included) raises "TMetaDef.SetTag():
  // invalid meta tag type - only string, int, float and bool allowed".
  void SetTag(std::string_view AName, const TValue& AValue);

  // Typed access; a missing tag gives "", 0, 0.0 or false. A tag of another kind converts as the
  // typed value does (a string read as an integer raises EInvalidCast).
  std::string GetTagAsString(std::string_view AName) const { return GetTag(AName).AsString(); }
  void SetTagAsString(std::string_view AName, const std::string& AValue) { SetTag(AName, TValue::FromString(AValue)); }
  int64_t GetTagAsInt(std::string_view AName) const { return GetTag(AName).AsInt64(); }
  void SetTagAsInt(std::string_view AName, int64_t AValue) { SetTag(AName, TValue::FromInt64(AValue)); }
  double GetTagAsFloat(std::string_view AName) const { return GetTag(AName).AsExtended(); }
  void SetTagAsFloat(std::string_view AName, double AValue) { SetTag(AName, TValue::FromDouble(AValue)); }
  bool GetTagAsBool(std::string_view AName) const { return GetTag(AName).AsBoolean(); }
  void SetTagAsBool(std::string_view AName, bool AValue) { SetTag(AName, TValue::FromBoolean(AValue)); }

  // The tags in the order they were first set.
  const TOrderedDictionary<std::string, TValue>& Tags() const { return FTags; }

private:
  TOrderedDictionary<std::string, TValue> FTags;
};

// The meta data every model carries.
class TModelMetaDef : public TMetaDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TModelMetaDef"; }

  std::string Title() const { return GetTagAsString("Title"); }
  void SetTitle(const std::string& AValue) { SetTagAsString("Title", AValue); }
  std::string Descr() const { return GetTagAsString("Descr"); }
  void SetDescr(const std::string& AValue) { SetTagAsString("Descr", AValue); }
  std::string Author() const { return GetTagAsString("Author"); }
  void SetAuthor(const std::string& AValue) { SetTagAsString("Author", AValue); }
  std::string License() const { return GetTagAsString("License"); }
  void SetLicense(const std::string& AValue) { SetTagAsString("License", AValue); }
  int64_t Polygons() const { return GetTagAsInt("Polygons"); }
  void SetPolygons(int64_t AValue) { SetTagAsInt("Polygons", AValue); }
  int64_t Vertices() const { return GetTagAsInt("Vertices"); }
  void SetVertices(int64_t AValue) { SetTagAsInt("Vertices", AValue); }
  bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
  void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};
