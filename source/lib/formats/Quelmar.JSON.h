#pragma once
// The one JSON document model of the system and its text forms: model definitions, package
// descriptors and gameplay files are read and written through it.
//
// Documents are RapidJSON documents: an object is an ordered member list, a name may occur more
// than once, and a lookup by name returns the first member with exactly that name. The text
// writer is our own, because the number text is fixed by the file formats: integers in decimal,
// doubles in the general form with at most 15 significant digits and '.' whatever the locale
// (0.5 -> "0.5", 1.0 -> "1", (double)0.1f -> "0.100000001490116").
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "platform/Allocation.h"

class TStream;

// The heap under every document: its pool's chunks, its parse stack and its readers' stacks.
// RapidJSON's own heap answers a request it cannot meet with a null pointer, which RapidJSON then
// writes through; this one raises std::bad_alloc, which ends the work as any failed allocation does.
class TJSONHeap {
public:
  static const bool kNeedFree = true;
  void* Malloc(size_t ASize) { return ASize ? AllocateBlock(ASize) : nullptr; }
  void* Realloc(void* ABlock, size_t, size_t ASize)
  {
    if (ASize == 0) {
      HeapFree(ABlock);
      return nullptr;
    }
    return ReallocateBlock(ABlock, ASize);
  }
  static void Free(void* ABlock) { HeapFree(ABlock); }
};

using TJSONAllocator = rapidjson::MemoryPoolAllocator<TJSONHeap>;
using TJSONValue = rapidjson::GenericValue<rapidjson::UTF8<>, TJSONAllocator>;
using TJSONDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, TJSONAllocator, TJSONHeap>;
// A reader of JSON text whose stack comes from the same heap.
using TJSONReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TJSONHeap>;

// Deeper documents are refused by the readers: the walks over a document (writers, definition
// readers) recurse once per level, and a hostile file must not exhaust the stack.
inline constexpr int MaxJSONNestingDepth = 1024;

// The kinds a member value can be checked against, as a small class tree: a number is also a
// string, true and false are Booleans, and everything is a value.
enum class TJSONValueClass { Value, String, Number, Bool, True, False, Null, Array, Object };

// True when the value is of the class or one of its subclasses.
bool IsJSONValueOfClass(const TJSONValue& AValue, TJSONValueClass AClass) noexcept;

// The first member named AKey of an object, or null (also when AValue is not an object).
const TJSONValue* FindJSONMember(const TJSONValue& AValue, std::string_view AKey) noexcept;

// The value as plain text: a string's characters, a number's text (integers in decimal, other
// numbers as FloatToStr writes them), "true", "false", "null"; empty for arrays and objects.
std::string JSONValueToText(const TJSONValue& AValue);

// The text of a number value (JSONValueToText for numbers).
std::string JSONNumberToText(const TJSONValue& AValue);

// ---- building objects -------------------------------------------------------------------------
// Members are appended in call order; names and strings are copied into the allocator.

void JSONAddMember(TJSONValue& AObject, std::string_view AName, TJSONValue&& AValue, TJSONAllocator& AAllocator);
void JSONAddString(TJSONValue& AObject, std::string_view AName, std::string_view AText, TJSONAllocator& AAllocator);
void JSONAddInt(TJSONValue& AObject, std::string_view AName, int64_t AValue, TJSONAllocator& AAllocator);
// Single fields are widened to double before they get here.
void JSONAddFloat(TJSONValue& AObject, std::string_view AName, double AValue, TJSONAllocator& AAllocator);
void JSONAddBool(TJSONValue& AObject, std::string_view AName, bool AValue, TJSONAllocator& AAllocator);
void JSONAddNull(TJSONValue& AObject, std::string_view AName, TJSONAllocator& AAllocator);
TJSONValue JSONString(std::string_view AText, TJSONAllocator& AAllocator);
// A deep copy of AValue in AAllocator. RapidJSON's own copy of an object or array builds it on a
// stack taken from the C library's heap, which it writes through when the memory is not there:
// this copy takes every block from AAllocator, whose heap raises std::bad_alloc instead.
TJSONValue JSONCopy(const TJSONValue& AValue, TJSONAllocator& AAllocator);

// ---- text -------------------------------------------------------------------------------------

struct TJSONTextOptions {
  bool Indented = false;       // four blanks per level, ": ", CR LF, no final line break
  bool EscapeSlash = true;     // "/" written as "\/"
  bool EscapeNonAscii = false; // every character above U+007F written as \uXXXX (pairs beyond U+FFFF)
  // Numbers as the shortest text that reads back to the same value: a number that is a Single
  // exactly (a widened Single field) as the shortest text that reads back to that Single, any
  // other as the shortest that reads back to the same double. Without it, 15 significant digits.
  // A model definition's numbers are Singles: "0.998" in place of "0.998000025749207".
  bool ShortestNumbers = false;
  // With ShortestNumbers: the member of this name holds an object whose numbers are doubles (a
  // model's meta data tags), so they are written as the shortest text of the double, even where
  // the value is a Single exactly: read back, the Single's shortest text would be another double.
  std::string_view DoublesUnderKey;
  // Room reserved for the text before writing starts, for a caller that can guess its size (a
  // large model definition): the text then grows without being copied on the way.
  size_t ExpectedSize = 0;
};

// Writes the shortest text that reads back to AValue (std::to_chars), through a reader's double
// conversion as well: where that conversion would round the shortest text to a neighbour, nine
// significant digits. Returns the end of the text; ALast - AFirst must be at least 24.
char* SingleToText(char* AFirst, char* ALast, float AValue);

// Numbers laid out in memory, for arrays too long to be worth a tree value (16 bytes) per number:
// Count groups of Components numbers, one group every Stride bytes from Data on. Singles are
// written as the tree writes a Single widened to double, integers as integers; Computed: one
// integer per group, Compute's of the group's bytes.
struct TJSONNumberRun {
  enum class TKind : uint8_t { Single, UInt16, UInt32, Computed };
  const uint8_t* Data = nullptr;
  size_t Count = 0;
  size_t Stride = 0;
  int Components = 1; // 1 to 4 (1 for Computed)
  TKind Kind = TKind::Single;
  uint32_t (*Compute)(const uint8_t* AGroup) = nullptr;
};

// Number runs standing in a document for the arrays they hold: the document holds a placeholder
// string for each, which the text writer given these runs writes as the run's array, so the text
// is what the array in the tree would give. The runs refer to memory they do not own, which must
// stay unchanged until the text is written. A placeholder is a string of 16 bytes starting with a
// NUL, found by its address: no string of the document can be taken for one. Other writers know
// no placeholders, so such a document is for the text writer only.
class TJSONNumberRuns {
public:
  TJSONValue Placeholder(const TJSONNumberRun& ARun);
  // The run of a placeholder string, or none.
  const TJSONNumberRun* Find(const char* AText, size_t ALength) const noexcept;

private:
  static constexpr size_t MarkerSize = 16;
  struct TEntry {
    TJSONNumberRun Run;
    char Marker[MarkerSize];
  };
  std::vector<std::unique_ptr<TEntry>> FEntries;
};

// A token writer producing JSON text; it is also a RapidJSON handler, so a document is written
// with AValue.Accept(writer).
//
// Strings escape '"', '\\' and the characters below U+0020 (\b \f \n \r \t, others \u00XX), plus
// what the options ask for. NaN and the infinities, which JSON cannot spell, are written as NaN,
// Infinity and -Infinity; ParseJSONText reads them back, so a definition holding them can still
// be reloaded.
class TJsonStringWriter {
public:
  explicit TJsonStringWriter(TJSONTextOptions AOptions = {});
  // Writes the text into AOut on the way, in pieces of about FlushSize bytes, instead of keeping
  // it: the caller ends with Flush. AOut must outlive the writer.
  TJsonStringWriter(TStream& AOut, TJSONTextOptions AOptions);

  // Placeholders of these runs are written as the runs' arrays (see TJSONNumberRuns).
  void SetNumberRuns(const TJSONNumberRuns* ARuns) { FRuns = ARuns; }
  // Writes the text kept so far into the stream given at construction.
  void Flush();

  bool Null();
  bool Bool(bool AValue);
  bool Int(int AValue) { return Int64(AValue); }
  bool Uint(unsigned AValue) { return Uint64(AValue); }
  bool Int64(int64_t AValue);
  bool Uint64(uint64_t AValue);
  bool Double(double AValue);
  bool RawNumber(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool String(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool Key(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool StartObject();
  bool EndObject(rapidjson::SizeType AMemberCount = 0);
  bool StartArray();
  bool EndArray(rapidjson::SizeType AElementCount = 0);

  // All text written so far (without a stream).
  const std::string& ToString() const { return FText; }
  std::string TakeText() { return std::move(FText); }

  static constexpr size_t FlushSize = 256 * 1024;

private:
  struct TLevel {
    bool IsObject;
    uint32_t Count;
  };

  // The longest text of one number (a double's 24 characters and room to spare).
  static constexpr size_t NumberTextSize = 40;
  // The text of a number at AAt (NumberTextSize characters of room); returns its end.
  char* DoubleText(char* AAt, double AValue) const;
  char* SingleText(char* AAt, float AValue) const;
  void WriteRun(const TJSONNumberRun& ARun);
  void BeforeValue();
  void NewLine(size_t ALevel);
  void Close(char ABracket);
  void WriteString(std::string_view AText);

  TJSONTextOptions FOptions;
  std::string FText;
  TStream* FOut = nullptr;
  const TJSONNumberRuns* FRuns = nullptr;
  std::vector<TLevel> FLevels;
  bool FAfterKey = false;
  // The last key was DoublesUnderKey; the depth (of FLevels) of the object it opened, 0 outside.
  bool FDoublesNext = false;
  size_t FDoublesLevel = 0;
};

// The compact (or, with the option, indented) text of a value.
std::string JSONToText(const TJSONValue& AValue, TJSONTextOptions AOptions = {});

// The indented text of an object: four blanks per level, "name": value, items ending in "," at
// the end of their line, closing brackets on their own line, "{}" and "[]" for empty containers,
// CR LF line ends and no final line break. Strings use the writer's default escaping ('/' and
// non-ASCII characters stay as they are).
std::string BeautifyJSON(const TJSONValue& AJsonObject);
// The same with the other options of AOptions (its Indented and EscapeSlash are overridden).
std::string BeautifyJSON(const TJSONValue& AJsonObject, TJSONTextOptions AOptions);


// ---- documents built from reader events --------------------------------------------------------
//
// Long arrays of numbers (vertex attributes, indices) make up most of a model's JSON, and a value
// of the document costs 16 bytes per number. A builder can keep such an array packed instead: its
// numbers go into one block, as floats while every one of them is a float exactly (vertex
// attributes are, and indices below 2^24), as doubles otherwise, and the tree holds a marker in the
// array's place (a string value over the block). Readers take arrays that may be packed through
// TJSONNumberArray, which serves every form. A rule tells the builder which arrays to pack, so that
// no other reader meets a marker; the writers do not know markers, so a document holding them is
// for reading.

// The scope of a container, as a packing rule sees it. A rule is asked as every object or array
// starts, with the scope of the container holding it (JSONRootScope for the root) and the member
// name the new container is the value of (empty inside an array and for the root), and returns the
// new container's scope. An array of scope JSONPackedScope is kept packed while it holds numbers
// only; a value of any other kind makes it a plain array from there on.
inline constexpr int JSONRootScope = 0;
inline constexpr int JSONPackedScope = -1;
using TJSONPackingRule = int (*)(int AParentScope, std::string_view AKey);

// Where a builder keeps the blocks of packed arrays instead of copying them into the document's
// allocator: each block is then the very array the numbers were gathered in. It must live as long
// as the document.
class TJSONPackedBlocks {
public:
  void Keep(std::vector<float>&& ABlock) { FFloats.push_back(std::move(ABlock)); }
  void Keep(std::vector<double>&& ABlock) { FDoubles.push_back(std::move(ABlock)); }

private:
  std::vector<std::vector<float>> FFloats;
  std::vector<std::vector<double>> FDoubles;
};

// Builds a document from the events of a reader: the handler interface of RapidJSON's readers,
// which the BSON reader sends as well. Nesting deeper than AMaxDepth ends the build (the event
// returns false). Without a rule nothing is packed; without blocks, packed numbers are copied into
// the document's allocator.
class TJSONDocumentBuilder {
public:
  explicit TJSONDocumentBuilder(TJSONDocument& ADocument, TJSONPackingRule ARule = nullptr,
                                TJSONPackedBlocks* ABlocks = nullptr, int AMaxDepth = MaxJSONNestingDepth);

  // A reader that knows how many numbers the array just started can hold at most says so, and the
  // array is gathered without growing.
  void ExpectNumbers(size_t ACount)
  {
    if (FPacking)
      FFloats.reserve(ACount + 2);
  }

  bool Null();
  bool Bool(bool AValue);
  bool Int(int AValue) { return FPacking ? Pack(AValue) : FDocument.Int(AValue); }
  bool Uint(unsigned AValue) { return FPacking ? Pack(AValue) : FDocument.Uint(AValue); }
  bool Int64(int64_t AValue) { return FPacking ? Pack(static_cast<double>(AValue)) : FDocument.Int64(AValue); }
  bool Uint64(uint64_t AValue) { return FPacking ? Pack(static_cast<double>(AValue)) : FDocument.Uint64(AValue); }
  bool Double(double AValue) { return FPacking ? Pack(AValue) : FDocument.Double(AValue); }
  bool RawNumber(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool String(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool Key(const char* AText, rapidjson::SizeType ALength, bool ACopy);
  bool StartObject();
  bool EndObject(rapidjson::SizeType AMemberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType AElementCount);

private:
  struct TLevel {
    int Scope;
    bool IsArray;
    bool Packing; // the array's numbers are still in FFloats or FDoubles, not in the document
  };

  bool Pack(double AValue)
  {
    if (!FWide) {
      const auto narrow = static_cast<float>(AValue);
      // NaN is kept as a float NaN; its payload means nothing here.
      if (static_cast<double>(narrow) == AValue || AValue != AValue) {
        FFloats.push_back(narrow);
        return true;
      }
      Widen();
    }
    FDoubles.push_back(AValue);
    return true;
  }
  // The numbers gathered so far go on as doubles.
  void Widen();
  // The packed array at the top becomes a plain one: its start and its numbers go to the document.
  void Unpack();
  bool Enter(bool AIsArray);
  template <class T>
  bool EndPacked(std::vector<T>& ANumbers, rapidjson::SizeType AElementCount);

  TJSONDocument& FDocument;
  TJSONPackingRule FRule;
  TJSONPackedBlocks* FBlocks;
  size_t FMaxDepth;
  std::vector<TLevel> FLevels;
  // The numbers of the packed array at the top, as floats until one is not a float exactly (FWide),
  // as doubles from then on. The first 8 bytes of each are kept for the block's leading bytes.
  std::vector<float> FFloats;
  std::vector<double> FDoubles;
  bool FWide = false;
  std::string FKey;      // the last member name, while a rule needs it
  bool FPacking = false; // the top level is a packed array
};

// The numbers of an array member, whether a plain array of number values or a packed one.
class TJSONNumberArray {
public:
  // AValue is a plain array or a packed one; anything else raises EInvalidCast.
  explicit TJSONNumberArray(const TJSONValue& AValue);
  // True when AValue is an array, plain or packed.
  static bool IsArray(const TJSONValue& AValue) noexcept { return AValue.IsArray() || IsPacked(AValue); }
  static bool IsPacked(const TJSONValue& AValue) noexcept;

  size_t Size() const { return FSize; }
  // Calls AUse with an accessor that gives the number at an index (below Size) as a double, and
  // returns what AUse returns. The loop inside AUse is compiled once per form, so reading a packed
  // block costs a load per number. A plain array's element that is no number raises EInvalidCast.
  template <class F>
  decltype(auto) Visit(F&& AUse) const
  {
    if (FPacked && FFloat)
      return AUse([block = FPacked](size_t AIndex) {
        float value;
        std::memcpy(&value, block + AIndex * sizeof(float), sizeof(float));
        return static_cast<double>(value);
      });
    if (FPacked)
      return AUse([block = FPacked](size_t AIndex) {
        double value;
        std::memcpy(&value, block + AIndex * sizeof(double), sizeof(double));
        return value;
      });
    return AUse([array = FArray](size_t AIndex) { return NumberAt(*array, AIndex); });
  }

private:
  static double NumberAt(const TJSONValue& AArray, size_t AIndex);

  const TJSONValue* FArray = nullptr;
  const char* FPacked = nullptr;
  bool FFloat = false;
  size_t FSize = 0;
};

// ---- reading data once, from start to end -------------------------------------------------------

// Where a reader takes data that are not all in memory from: a stream, an inflater. Read gives up
// to ACount bytes, 0 at the end.
class TJSONByteSource {
public:
  virtual ~TJSONByteSource() = default;
  virtual size_t Read(uint8_t* AData, size_t ACount) = 0;
};

// The bytes a reader looks at, by their position from the start of the data: all of the data in
// memory, or a window over a source that moves on with the reader, so that a large body (an
// inflated one, say) never has to be in memory whole. Positions a reader asks for never go back:
// the window keeps the bytes from the position last asked for on.
class TJSONInput {
public:
  TJSONInput(const uint8_t* AData, size_t ASize) : FWindow(AData), FEnd(ASize) {}
  // AWindow: the bytes the window holds at first (it grows for a larger request).
  explicit TJSONInput(TJSONByteSource& ASource, size_t AWindow = 1 << 20);
  TJSONInput(const TJSONInput&) = delete;
  TJSONInput& operator=(const TJSONInput&) = delete;

  // The ACount bytes at APosition, one after the other; none when the data end before.
  const uint8_t* Get(size_t APosition, size_t ACount)
  {
    if (APosition >= FStart && APosition <= FEnd && ACount <= FEnd - APosition)
      return FWindow + (APosition - FStart);
    return Fetch(APosition, ACount);
  }
  // The bytes from APosition on that are at hand (AAvailable of them, at least one); none at the
  // end of the data.
  const uint8_t* Some(size_t APosition, size_t& AAvailable)
  {
    const uint8_t* at =
        APosition >= FStart && APosition < FEnd ? FWindow + (APosition - FStart) : Fetch(APosition, 1);
    AAvailable = at ? FEnd - APosition : 0;
    return at;
  }
  // True when no byte follows APosition (a source is read to its end to tell).
  bool EndsAt(size_t APosition) { return !Get(APosition, 1); }
  // Reads a source to its end, keeping nothing (a reader that stops early still learns whether the
  // rest is sound, an inflater telling damaged data only as it reaches them).
  void PassOver();
  // The size of data held in memory; for a source, whose size shows only at its end, none.
  bool SizeKnown() const { return FSource == nullptr; }
  size_t KnownSize() const { return FEnd; }

private:
  const uint8_t* Fetch(size_t APosition, size_t ACount);

  TJSONByteSource* FSource = nullptr;
  std::vector<uint8_t> FBuffer;
  const uint8_t* FWindow;
  size_t FStart = 0; // the window holds the data from FStart to FEnd
  size_t FEnd;
  bool FSourceEnded = false;
};

// Parses JSON text (UTF-8) into the document without raising: false on a syntax error, on text
// after the root value, or on nesting deeper than MaxJSONNestingDepth (the document is then
// null). Numbers are read correctly rounded (std::from_chars); NaN, Infinity and -Infinity are
// accepted.
bool ParseJSONText(std::string_view AText, TJSONDocument& ADocument);

// Why a parse failed, for callers that report it or treat a refused depth apart from bad text.
struct TJSONParseError {
  bool TooDeep = false;   // nesting beyond MaxJSONNestingDepth: the text may be sound, but is not read
  size_t Offset = 0;      // the byte at which reading stopped
  std::string Message;    // "JSON nested deeper than 1024 levels at byte 1024",
                          // "invalid JSON at byte 3: Missing a name for object member."
};

// ParseJSONText that also says why it failed.
bool ParseJSONText(std::string_view AText, TJSONDocument& ADocument, TJSONParseError& AError);

// ParseJSONText without copying strings: they are unescaped inside AText and the document's strings
// point there, so a long string (a model's base64 buffer) costs no copy. AText is the text followed
// by a NUL (its last element; text without one is refused as "JSON text to read in place must end
// with a NUL"); it must outlive the document and stay unchanged while it is used, and after a
// failed parse its content is undefined. Depth limit, numbers, NaN and the infinities, results and
// messages as ParseJSONText.
bool ParseJSONTextInPlace(std::span<char> AText, TJSONDocument& ADocument);
bool ParseJSONTextInPlace(std::span<char> AText, TJSONDocument& ADocument, TJSONParseError& AError);

// Reads the JSON text of a whole model file into the document, built with the packing rule and
// blocks: false (the document null) as ParseJSONText, with nesting down to AMaxDepth levels. A
// byte-order mark is passed over. Numbers take the plain conversion, which gives the nearest double
// for the up to 15 significant digits the writer puts down (and a float's value exactly).
bool ReadJSONText(TJSONInput& AInput, TJSONDocument& ADocument, TJSONPackingRule ARule = nullptr,
                  TJSONPackedBlocks* ABlocks = nullptr, int AMaxDepth = MaxJSONNestingDepth);
