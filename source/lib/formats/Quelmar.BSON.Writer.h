#pragma once
// Writes a JSON document as one BSON document. Every JSON number is stored as a BSON double, so
// readers of such a document accept whole-valued doubles wherever they expect an integer.
#include "lib/formats/Quelmar.JSON.BSON.h"
#include "lib/formats/Quelmar.JSON.h"

class TQuelmarBSONWriter : public TBsonWriter {
public:
  explicit TQuelmarBSONWriter(TStream& AStream) : TBsonWriter(AStream) {}

  // Members and elements in order. A failure still ends the containers already started, so the
  // writer's nesting stays balanced while the exception propagates.
  void WriteJsonObject(const TJSONValue& AObject);
  void WriteJsonArray(const TJSONValue& AArray);
  void WriteJsonValue(const TJSONValue& AValue);
  // Only the value's bytes, without type byte and name: a number as a double, true and false as
  // one byte, a string as a BSON string, null as nothing. Containers raise
  // "raw bson for json-object not supported" / "raw bson for json-array not supported".
  void WriteRawJsonValue(const TJSONValue& AValue);

  // The handler interface through which TJSONValue::Accept drives the writer.
  bool Null();
  bool Bool(bool AValue);
  bool Int(int AValue) { return Double(AValue); }
  bool Uint(unsigned AValue) { return Double(AValue); }
  bool Int64(int64_t AValue) { return Double(static_cast<double>(AValue)); }
  bool Uint64(uint64_t AValue) { return Double(static_cast<double>(AValue)); }
  bool Double(double AValue);
  bool RawNumber(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool String(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool Key(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool StartObject();
  bool EndObject(rapidjson::SizeType AMemberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType AElementCount);

private:
  void WriteChecked(const TJSONValue& AValue);
  void PutRaw(const void* AData, size_t ACount);
};
