#pragma once
// BSON (version 1.1) as a token stream: `TBsonWriter` receives the calls a JSON text writer
// receives and writes BSON bytes; `TBsonReader` reads BSON bytes and delivers the tokens a JSON
// text reader delivers. All integers little-endian, text UTF-8.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "platform/ByteOrder.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

enum class TJsonToken {
  None, StartObject, StartArray, StartConstructor, PropertyName, Comment, Raw, Integer, Float, String,
  Boolean, Null, Undefined, EndObject, EndArray, EndConstructor, Date, Bytes, Oid, RegEx, DBRef, CodeWScope,
  MinKey, MaxKey
};

// The name of a token kind, for messages ("StartObject", "Integer", ...).
std::string_view JsonTokenName(TJsonToken AToken);

enum class TJsonBinaryType : uint8_t {
  Generic = 0x00, Function = 0x01, BinaryOld = 0x02, UuidOld = 0x03, Uuid = 0x04, Md5 = 0x05, UserDefined = 0x80
};

struct TJsonOid {
  uint8_t Bytes[12] = {};
  friend bool operator==(const TJsonOid&, const TJsonOid&) = default;
};

struct TJsonRegEx {
  std::string Expression;
  std::string Options;
};

struct TJsonDBRef {
  std::string Ref;
  TJsonOid Id;
};

struct TJsonCodeWScope {
  std::string Code;
  std::vector<std::pair<std::string, std::string>> Scope; // name/value pairs as text
};

// Writes one BSON document (or several in a row) from token calls.
//
// Containers get a placeholder size that is patched once they end. Bytes are staged in a buffer
// and reach the stream in large blocks; a size whose bytes already left the buffer is patched by
// seeking back, so the target stream must be seekable. When the outermost container ends, or on
// Flush, everything staged is written to the stream.
class TBsonWriter {
public:
  // Writes from the stream's current position; the stream stays the caller's.
  explicit TBsonWriter(TStream& AStream);
  explicit TBsonWriter(TBinaryWriter& AWriter) : TBsonWriter(AWriter.BaseStream()) {}
  virtual ~TBsonWriter();
  TBsonWriter(const TBsonWriter&) = delete;
  TBsonWriter& operator=(const TBsonWriter&) = delete;

  void WriteStartObject();
  void WriteEndObject();
  void WriteStartArray();
  void WriteEndArray();
  // The name of the next element inside an object.
  void WritePropertyName(std::string_view AName);

  void WriteNull();
  void WriteUndefined();
  void WriteMinKey();
  void WriteMaxKey();
  void WriteValue(double AValue);
  void WriteValue(float AValue) { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(std::string_view AValue);
  void WriteValue(const std::string& AValue) { WriteValue(std::string_view(AValue)); }
  void WriteValue(const char* AValue) { WriteValue(std::string_view(AValue)); }
  void WriteValue(char AValue) { WriteValue(std::string_view(&AValue, 1)); }
  void WriteValue(bool AValue);
  void WriteValue(int32_t AValue);
  void WriteValue(uint32_t AValue); // keeps its bit pattern as int32
  void WriteValue(uint8_t AValue) { WriteValue(static_cast<int32_t>(AValue)); }
  void WriteValue(int64_t AValue);
  void WriteValue(uint64_t AValue); // keeps its bit pattern as int64
  void WriteValue(std::span<const uint8_t> ABytes, TJsonBinaryType ABinaryType = TJsonBinaryType::Generic);
  void WriteValue(const TGUID& AValue);
  void WriteValue(const TJsonOid& AValue);
  void WriteValue(const TJsonRegEx& AValue);
  void WriteValue(const TJsonDBRef& AValue);
  void WriteValue(const TJsonCodeWScope& AValue);
  // A date-time taken as UTC, stored as whole seconds times 1000 since 1970-01-01.
  void WriteDateTime(TDateTime AValue);
  void WriteCode(std::string_view ACode);

  // BSON has no comments, constructors or raw text: these raise EJsonWriterException.
  void WriteComment(std::string_view AText);
  void WriteStartConstructor(std::string_view AName);
  void WriteRaw(std::string_view AJson);
  void WriteRawValue(std::string_view AJson);

  // Makes the stream hold a complete document even while containers are open (a pending name
  // gets a provisional null, open containers provisional ends); writing then continues over the
  // provisional bytes.
  void Flush();
  // Ends every open container (a pending name gets a null) and forgets the container tree.
  void Close();
  // Forgets the container tree and a pending name; staged bytes are written first.
  void Rewind();

  // Number of open containers, and whether the innermost one is an array.
  int Depth() const { return static_cast<int>(FContainers.size()); }
  bool InArray() const { return !FContainers.empty() && FContainers.back().IsArray; }

protected:
  // Raw value bytes, for writers that add value kinds of their own.
  void Put(const void* AData, size_t ACount);
  void Put(uint8_t AByte);
  template <typename T>
  void WriteLE(T AValue)
  {
    uint8_t raw[sizeof(T)];
    StoreLE(raw, AValue);
    Put(raw, sizeof raw);
  }
  void WriteBsonString(std::string_view AText);

private:
  struct TContainer {
    int64_t Position; // where its size field is
    bool IsArray;
    uint32_t Index;   // next element name inside an array
  };

  void StartContainer(uint8_t AType, bool AIsArray);
  void EndContainer(bool AIsArray);
  void WriteHeader(uint8_t AType);
  void WriteCString(std::string_view AText);
  void PatchInt32(int64_t APosition, int32_t AValue);
  void FlushStage();
  int64_t Position() const { return FStageStart + static_cast<int64_t>(FStage.size()); }

  TStream& FStream;
  std::vector<uint8_t> FStage;
  int64_t FStageStart;
  std::vector<TContainer> FContainers;
  std::string FPropertyName;
  bool FHasPropertyName = false;
};

// Reads BSON from a stream as tokens. Read advances to the next token and returns false at the
// end of the data; the current token and its value are then available.
//
// Every size is checked against the document that holds it before anything is read or allocated,
// and data that ends inside an open document raises EJsonReaderException: a truncated body never
// reads as a shorter, valid one.
class TBsonReader {
public:
  // Reads from the stream's current position; with AReadAsRootValuesArray the root document is
  // reported as an array.
  explicit TBsonReader(TStream& AStream, bool AReadAsRootValuesArray = false);
  TBsonReader(const TBsonReader&) = delete;
  TBsonReader& operator=(const TBsonReader&) = delete;

  bool Read();
  // On a property name: passes over its value (strings and binaries without decoding them,
  // containers up to their end token). Otherwise reads the next token and, when that starts a
  // container, passes over the container up to its end token.
  void Skip();
  // Back to the position the reader started at.
  void Rewind();
  void Close();

  TJsonToken TokenType() const { return FToken; }
  int Depth() const { return static_cast<int>(FStack.size()); }
  // PropertyName: the name; String: the text (also for code and symbols); Float: the double;
  // Integer: the value; Boolean; Date: seconds since 1970-01-01 UTC.
  const std::string& StringValue() const { return FString; }
  double FloatValue() const { return FFloat; }
  int64_t IntegerValue() const { return FInteger; }
  bool BooleanValue() const { return FBoolean; }
  int64_t DateValue() const { return FInteger; }
  const std::vector<uint8_t>& BytesValue() const { return FBytes; }
  TJsonBinaryType BinaryType() const { return FBinaryType; }
  const TJsonOid& OidValue() const { return FOid; }
  const TJsonRegEx& RegExValue() const { return FRegEx; }
  const TJsonDBRef& DBRefValue() const { return FDBRef; }
  const TJsonCodeWScope& CodeWScopeValue() const { return FCodeWScope; }

private:
  struct TContext {
    bool IsArray;
    int32_t Length;
    int32_t Position;
  };

  bool ReadElement();
  void ReadValue(uint8_t AType);
  void PushContainer(bool AIsArray);
  void EndContainer();
  void ReadScope();
  [[noreturn]] void Fail(std::string_view AMessage) const;

  // Byte input; every byte read counts towards the current context's Position.
  size_t ReadSome(void* AData, size_t ACount);
  void Take(void* AData, size_t ACount);
  bool TryTake(void* AData, size_t ACount); // false only when the data ends before the first byte
  void SkipBytes(size_t ACount);
  // Fixed-size values straight from the buffer when it holds them (the per-element hot path).
  template <typename T>
  T TakeFixed()
  {
    if (FBufferLen - FBufferPos >= sizeof(T)) {
      const T value = LoadLE<T>(FBuffer.data() + FBufferPos);
      FBufferPos += sizeof(T);
      Count(sizeof(T));
      return value;
    }
    uint8_t raw[sizeof(T)];
    Take(raw, sizeof(T));
    return LoadLE<T>(raw);
  }
  uint8_t TakeByte() { return TakeFixed<uint8_t>(); }
  int32_t TakeInt32() { return TakeFixed<int32_t>(); }
  int64_t TakeInt64() { return TakeFixed<int64_t>(); }
  double TakeDouble() { return TakeFixed<double>(); }
  void TakeCString(std::string* AOut); // null: pass over the name
  bool Refill();                        // false when no byte is buffered and the data has ended
  void TakeBsonString(std::string& AOut);
  // Bytes of the current context before its terminator.
  int32_t Remaining() const { return FStack.back().Length - 1 - FStack.back().Position; }
  void Count(size_t ACount)
  {
    if (!FStack.empty())
      FStack.back().Position += static_cast<int32_t>(ACount);
  }

  TStream& FStream;
  int64_t FStartPosition;
  bool FReadRootValueAsArray;
  std::vector<uint8_t> FBuffer;
  size_t FBufferPos = 0;
  size_t FBufferLen = 0;
  std::vector<TContext> FStack;
  bool FStarted = false;
  bool FFinished = false;
  uint8_t FCurrentElementType = 0;
  TJsonToken FToken = TJsonToken::None;

  std::string FString;
  double FFloat = 0;
  int64_t FInteger = 0;
  bool FBoolean = false;
  std::vector<uint8_t> FBytes;
  TJsonBinaryType FBinaryType = TJsonBinaryType::Generic;
  TJsonOid FOid;
  TJsonRegEx FRegEx;
  TJsonDBRef FDBRef;
  TJsonCodeWScope FCodeWScope;
};

// Reads one BSON document from the stream's position into ADocument: doubles, integers, strings
// (code and symbols too), Booleans and null (undefined reads as null). False when the stream holds
// no data at all; the stream is left after the document. Other BSON types have no JSON form and
// raise EJsonReaderException, as do malformed and truncated data.
bool ReadBsonToJSON(TStream& AStream, TJSONDocument& ADocument);
// The same from an input: the document at its start, built with the packing rule and blocks (see
// TJSONDocumentBuilder). Returns the document's size in bytes (bytes after it are not looked at), 0
// for no data. The walk reads the bytes where the input holds them, checking every size against the
// container holding it before using it.
size_t ReadBsonToJSON(TJSONInput& AInput, TJSONDocument& ADocument, TJSONPackingRule ARule = nullptr,
                      TJSONPackedBlocks* ABlocks = nullptr);
size_t ReadBsonToJSON(const uint8_t* AData, size_t ASize, TJSONDocument& ADocument, TJSONPackingRule ARule = nullptr,
                      TJSONPackedBlocks* ABlocks = nullptr);
