/*
 * Turns a JSON value into BSON by letting rapidjson walk it and call back into the writer, one
 * handler call per null, scalar, key and container edge. The handlers pass each event on to the
 * inherited BSON writing methods, which keep the nesting depth. The public entry points check the
 * value's type and then share one guarded walk; the raw route skips the walk and puts out the
 * bytes of a single scalar.
 */
#include "lib/formats/Quelmar.BSON.Writer.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

void TQuelmarBSONWriter::WriteChecked(const TJSONValue& AValue)
{
  // Containers the caller had already open count towards this depth, so the clean-up below leaves
  // them open.
  const int depth = Depth();
  try {
    AValue.Accept(*this);
  } catch (...) {
    // End what this walk started, so that the nesting stays balanced for the caller.
    try {
      // Ends the innermost container first: a failure inside an array within an object, two levels
      // above the start, ends the array and then the object.
      while (Depth() > depth) {
        if (InArray())
          WriteEndArray();
        else
          WriteEndObject();
      }
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TQuelmarBSONWriter::WriteJsonObject(const TJSONValue& AObject)
{
  // Tested before the walk, so a value of the wrong type raises with nothing written.
  if (!AObject.IsObject())
    throw EInvalidCast("Invalid class typecast");
  WriteChecked(AObject);
}

void TQuelmarBSONWriter::WriteJsonArray(const TJSONValue& AArray)
{
  if (!AArray.IsArray())
    throw EInvalidCast("Invalid class typecast");
  WriteChecked(AArray);
}

void TQuelmarBSONWriter::WriteJsonValue(const TJSONValue& AValue)
{
  WriteChecked(AValue);
}

void TQuelmarBSONWriter::PutRaw(const void* AData, size_t ACount)
{
  Put(AData, ACount);
}

void TQuelmarBSONWriter::WriteRawJsonValue(const TJSONValue& AValue)
{
  switch (AValue.GetType()) {
  case rapidjson::kObjectType:
    throw Exception("raw bson for json-object not supported");
  case rapidjson::kArrayType:
    throw Exception("raw bson for json-array not supported");
  case rapidjson::kNullType:
    return;
  case rapidjson::kTrueType:
  case rapidjson::kFalseType:
    Put(uint8_t(AValue.GetBool() ? 1 : 0));
    return;
  case rapidjson::kStringType:
    // The explicit length keeps text with embedded zero characters whole.
    WriteBsonString(std::string_view(AValue.GetString(), AValue.GetStringLength()));
    return;
  case rapidjson::kNumberType:
    WriteLE(AValue.GetDouble());
    return;
  }
}

// ---- handler ----------------------------------------------------------------------------------

bool TQuelmarBSONWriter::Null()
{
  WriteNull();
  // True tells rapidjson to go on; failures leave the handlers as exceptions instead of a false
  // result.
  return true;
}

bool TQuelmarBSONWriter::Bool(bool AValue)
{
  WriteValue(AValue);
  return true;
}

bool TQuelmarBSONWriter::Double(double AValue)
{
  WriteValue(AValue);
  return true;
}

bool TQuelmarBSONWriter::RawNumber(const char* AText, rapidjson::SizeType ALength, bool)
{
  // Number text (from documents that keep numbers as text): a double when it reads as one, else
  // a 32-bit, else a 64-bit integer.
  const std::string_view text(AText, ALength);
  double d;
  int32_t i32;
  int64_t i64;
  // The double is tried first, so "12" is stored as 12.0, and the integer attempts see only text
  // that this one rejects.
  if (TryStrToFloat(text, d, InvariantFormatSettings))
    WriteValue(d);
  else if (TryStrToInt(text, i32))
    WriteValue(i32);
  else if (TryStrToInt64(text, i64))
    WriteValue(i64);
  else
    throw Exception("failed to read number value");
  return true;
}

bool TQuelmarBSONWriter::String(const char* AText, rapidjson::SizeType ALength, bool)
{
  WriteValue(std::string_view(AText, ALength));
  return true;
}

bool TQuelmarBSONWriter::Key(const char* AText, rapidjson::SizeType ALength, bool)
{
  WritePropertyName(std::string_view(AText, ALength));
  return true;
}

bool TQuelmarBSONWriter::StartObject()
{
  WriteStartObject();
  return true;
}

bool TQuelmarBSONWriter::EndObject(rapidjson::SizeType)
{
  // The member count is not needed, as the nesting is tracked by the writer itself.
  WriteEndObject();
  return true;
}

bool TQuelmarBSONWriter::StartArray()
{
  WriteStartArray();
  return true;
}

bool TQuelmarBSONWriter::EndArray(rapidjson::SizeType)
{
  WriteEndArray();
  return true;
}
