/*
 * Turns JSON values into text and text into RapidJSON documents, with lookup and building helpers
 * for single members. Writing walks a value and sends its events to TJsonStringWriter, which
 * tracks open containers to place commas and line breaks. Parsing sends the reader's events
 * through TJSONDocumentBuilder into the document. Under a packing rule, the builder stores an
 * array of numbers as one binary block inside a string value, and TJSONNumberArray reads such a
 * block and a plain array alike. An array that turns out to hold something else is replayed as a
 * plain one.
 */
#include "lib/formats/obm/Quelmar.JSON.h"

#include <charconv>
#include <cmath>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

rapidjson::SizeType CheckedSize(size_t ALength)
{
  // RapidJSON counts string bytes in 32 bits; longer text cannot be stored in a value.
  if (ALength > 0xFFFFFFF0u)
    throw EJSONException("JSON text too long");
  // The cast loses nothing, since the length is at most 0xFFFFFFF0 here.
  return static_cast<rapidjson::SizeType>(ALength);
}

// Only refers to the characters and copies nothing, so AText must stay alive until the result has
// been used.
rapidjson::GenericStringRef<char> Ref(std::string_view AText)
{
  return rapidjson::StringRef(AText.data(), CheckedSize(AText.size()));
}

// Decodes one UTF-8 sequence at APos; malformed input gives U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view AText, size_t& APos)
{
  // The leading bits of the first byte give the number of bytes that follow. C3 A9 has one: 0x03
  // shifted left by 6, combined with 0x29, gives U+00E9.
  const auto b0 = static_cast<unsigned char>(AText[APos]);
  int extra;
  char32_t cp;
  if (b0 < 0x80) {
    ++APos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    ++APos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is malformed; testing here keeps the loop below
  // inside the view.
  if (APos + static_cast<size_t>(extra) >= AText.size()) {
    ++APos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(AText[APos + i]);
    if ((b & 0xC0) != 0x80) {
      ++APos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t MinForLength[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values above the Unicode range and surrogates. C0 AF would decode to
  // 0x2F, below the 0x80 that two bytes require, so it gives U+FFFD; AF is then read on its own
  // and gives another.
  if (cp < MinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++APos;
    return 0xFFFD;
  }
  APos += 1 + extra;
  return cp;
}

void AppendUnicodeEscape(std::string& AOut, unsigned AUnit)
{
  static constexpr char Hex[] = "0123456789ABCDEF";
  const char buf[6] = {'\\', 'u', Hex[(AUnit >> 12) & 15], Hex[(AUnit >> 8) & 15], Hex[(AUnit >> 4) & 15],
                       Hex[AUnit & 15]};
  AOut.append(buf, 6);
}

} // namespace

// ---- values -----------------------------------------------------------------------------------

bool IsJSONValueOfClass(const TJSONValue& AValue, TJSONValueClass AClass) noexcept
{
  switch (AClass) {
  case TJSONValueClass::Value:
    return true;
  case TJSONValueClass::String:
    return AValue.IsString() || AValue.IsNumber();
  case TJSONValueClass::Number:
    return AValue.IsNumber();
  case TJSONValueClass::Bool:
    return AValue.IsBool();
  case TJSONValueClass::True:
    return AValue.IsTrue();
  case TJSONValueClass::False:
    return AValue.IsFalse();
  case TJSONValueClass::Null:
    return AValue.IsNull();
  case TJSONValueClass::Array:
    return AValue.IsArray();
  case TJSONValueClass::Object:
    return AValue.IsObject();
  }
  return false;
}

const TJSONValue* FindJSONMember(const TJSONValue& AValue, std::string_view AKey) noexcept
{
  // A key longer than any storable string cannot match, and a value that is no object has no
  // members to walk.
  if (!AValue.IsObject() || AKey.size() > 0xFFFFFFF0u)
    return nullptr;
  // A linear walk in member order: the first member with the name wins, duplicates included.
  for (auto it = AValue.MemberBegin(); it != AValue.MemberEnd(); ++it) {
    const TJSONValue& name = it->name;
    // Lengths are compared first, so names with embedded NULs match exactly. An empty key skips
    // the comparison because its data pointer may be null.
    if (name.GetStringLength() == AKey.size() &&
        (AKey.empty() || std::char_traits<char>::compare(name.GetString(), AKey.data(), AKey.size()) == 0))
      return &it->value;
  }
  return nullptr;
}

std::string JSONNumberToText(const TJSONValue& AValue)
{
  // The signed test comes first, so only integers above the signed 64-bit maximum reach the
  // unsigned branch. Going through double would lose digits beyond 2^53.
  if (AValue.IsInt64())
    return IntToStr(AValue.GetInt64());
  if (AValue.IsUint64())
    return UIntToStr(AValue.GetUint64());
  return FloatToStr(AValue.GetDouble());
}

std::string JSONValueToText(const TJSONValue& AValue)
{
  switch (AValue.GetType()) {
  case rapidjson::kNullType:
    return "null";
  case rapidjson::kFalseType:
    return "false";
  case rapidjson::kTrueType:
    return "true";
  case rapidjson::kStringType:
    return std::string(AValue.GetString(), AValue.GetStringLength());
  case rapidjson::kNumberType:
    return JSONNumberToText(AValue);
  // Arrays and objects have no plain text and give an empty string.
  default:
    return std::string();
  }
}

// ---- building ---------------------------------------------------------------------------------

TJSONValue JSONString(std::string_view AText, TJSONAllocator& AAllocator)
{
  // The allocator overload copies the characters, so AText may be a temporary.
  return TJSONValue(AText.data(), CheckedSize(AText.size()), AAllocator);
}

void JSONAddMember(TJSONValue& AObject, std::string_view AName, TJSONValue&& AValue, TJSONAllocator& AAllocator)
{
  if (!AObject.IsObject())
    throw EInvalidCast("Invalid class typecast");
  TJSONValue name(Ref(AName), AAllocator);
  // AddMember moves the name and the value into the object and does not look for an equal name. If
  // a name is added twice, both members are stored and FindJSONMember returns the first.
  AObject.AddMember(name, AValue, AAllocator);
}

void JSONAddString(TJSONValue& AObject, std::string_view AName, std::string_view AText, TJSONAllocator& AAllocator)
{
  JSONAddMember(AObject, AName, JSONString(AText, AAllocator), AAllocator);
}

void JSONAddInt(TJSONValue& AObject, std::string_view AName, int64_t AValue, TJSONAllocator& AAllocator)
{
  // RapidJSON also marks a value that fits 32 bits as an int, so IsInt still holds for it after
  // this 64-bit constructor.
  JSONAddMember(AObject, AName, TJSONValue(AValue), AAllocator);
}

void JSONAddFloat(TJSONValue& AObject, std::string_view AName, double AValue, TJSONAllocator& AAllocator)
{
  JSONAddMember(AObject, AName, TJSONValue(AValue), AAllocator);
}

void JSONAddBool(TJSONValue& AObject, std::string_view AName, bool AValue, TJSONAllocator& AAllocator)
{
  JSONAddMember(AObject, AName, TJSONValue(AValue), AAllocator);
}

void JSONAddNull(TJSONValue& AObject, std::string_view AName, TJSONAllocator& AAllocator)
{
  JSONAddMember(AObject, AName, TJSONValue(), AAllocator);
}

// ---- text writer ------------------------------------------------------------------------------

TJsonStringWriter::TJsonStringWriter(TJSONTextOptions AOptions) : FOptions(AOptions) {}

void TJsonStringWriter::NewLine(size_t ALevel)
{
  FText += "\r\n";
  FText.append(ALevel * 4, ' ');
}

// Runs before each key and value to write what separates it from the one before. In {"a":[1,2]}
// the key "a" raises the object's count to 1, the array uses up FAfterKey and adds no comma, and 2
// finds a count of 1 and writes one.
void TJsonStringWriter::BeforeValue()
{
  // The root value has no neighbours, so nothing is written before it.
  if (FLevels.empty())
    return;
  if (FAfterKey) {
    FAfterKey = false;
    return;
  }
  TLevel& level = FLevels.back();
  if (level.Count > 0)
    FText += ',';
  if (FOptions.Indented)
    NewLine(FLevels.size());
  // In an object only keys get this far, so the count is the number of members, not of keys and
  // values together.
  ++level.Count;
}

void TJsonStringWriter::Close(char ABracket)
{
  if (FLevels.empty())
    throw EJsonWriterException("No open container to close");
  const TLevel level = FLevels.back();
  // Popped before the line break, so the bracket is indented like the line that opened the
  // container. An empty container gets no break and stays "{}" or "[]".
  FLevels.pop_back();
  if (FOptions.Indented && level.Count > 0)
    NewLine(FLevels.size());
  FText += ABracket;
}

bool TJsonStringWriter::Null()
{
  BeforeValue();
  FText += "null";
  return true;
}

bool TJsonStringWriter::Bool(bool AValue)
{
  BeforeValue();
  FText += AValue ? "true" : "false";
  return true;
}

bool TJsonStringWriter::Int64(int64_t AValue)
{
  BeforeValue();
  // The longest 64-bit numbers take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no test.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  FText.append(buf, r.ptr);
  return true;
}

bool TJsonStringWriter::Uint64(uint64_t AValue)
{
  BeforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  FText.append(buf, r.ptr);
  return true;
}

bool TJsonStringWriter::Double(double AValue)
{
  BeforeValue();
  // Standard JSON has no text for these values; ParseJSONText accepts the spellings used here
  // because it sets kParseNanAndInfFlag.
  if (std::isnan(AValue)) {
    FText += "NaN";
  } else if (std::isinf(AValue)) {
    FText += AValue < 0 ? "-Infinity" : "Infinity";
  } else {
    char buf[FloatToStrBufferSize];
    FText.append(buf, FloatToStrBuf(buf, AValue));
  }
  return true;
}

bool TJsonStringWriter::RawNumber(const char* AText, rapidjson::SizeType ALength, bool)
{
  BeforeValue();
  FText.append(AText, ALength);
  return true;
}

bool TJsonStringWriter::String(const char* AText, rapidjson::SizeType ALength, bool)
{
  BeforeValue();
  WriteString(std::string_view(AText, ALength));
  return true;
}

bool TJsonStringWriter::Key(const char* AText, rapidjson::SizeType ALength, bool)
{
  BeforeValue();
  WriteString(std::string_view(AText, ALength));
  FText += FOptions.Indented ? ": " : ":";
  // Tells the next BeforeValue that the value belongs to this key, so it adds no comma or line
  // break.
  FAfterKey = true;
  return true;
}

bool TJsonStringWriter::StartObject()
{
  BeforeValue();
  FText += '{';
  FLevels.push_back({true, 0});
  return true;
}

bool TJsonStringWriter::EndObject(rapidjson::SizeType)
{
  Close('}');
  return true;
}

bool TJsonStringWriter::StartArray()
{
  BeforeValue();
  FText += '[';
  FLevels.push_back({false, 0});
  return true;
}

bool TJsonStringWriter::EndArray(rapidjson::SizeType)
{
  Close(']');
  return true;
}

// Copies unescaped stretches in one piece: runStart marks the first byte not yet written, and
// flush appends everything from there up to the given end. Each escape flushes first and then
// moves runStart past the bytes it replaced.
void TJsonStringWriter::WriteString(std::string_view AText)
{
  FText += '"';
  size_t runStart = 0;
  size_t i = 0;
  const auto flush = [&](size_t AEnd) {
    FText.append(AText.data() + runStart, AEnd - runStart);
  };
  while (i < AText.size()) {
    const auto c = static_cast<unsigned char>(AText[i]);
    const char* shortForm = nullptr;
    switch (c) {
    case '"': shortForm = "\\\""; break;
    case '\\': shortForm = "\\\\"; break;
    case '\b': shortForm = "\\b"; break;
    case '\f': shortForm = "\\f"; break;
    case '\n': shortForm = "\\n"; break;
    case '\r': shortForm = "\\r"; break;
    case '\t': shortForm = "\\t"; break;
    case '/': shortForm = FOptions.EscapeSlash ? "\\/" : nullptr; break;
    default: break;
    }
    if (shortForm) {
      flush(i);
      FText += shortForm;
      // c was a single byte, so i and the run both continue just behind it.
      runStart = ++i;
    } else if (c < 0x20) {
      flush(i);
      AppendUnicodeEscape(FText, c);
      runStart = ++i;
    } else if (c >= 0x80 && FOptions.EscapeNonAscii) {
      flush(i);
      const char32_t cp = DecodeUtf8(AText, i);
      if (cp >= 0x10000) {
        AppendUnicodeEscape(FText, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUnicodeEscape(FText, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        AppendUnicodeEscape(FText, cp);
      }
      runStart = i;
    } else {
      ++i;
    }
  }
  // Writes the stretch after the last escape, or the whole text when nothing was escaped.
  flush(i);
  FText += '"';
}

std::string JSONToText(const TJSONValue& AValue, TJSONTextOptions AOptions)
{
  TJsonStringWriter writer(AOptions);
  AValue.Accept(writer);
  return writer.TakeText();
}

std::string BeautifyJSON(const TJSONValue& AJsonObject)
{
  TJSONTextOptions options;
  options.Indented = true;
  // Leaves "/" as it is, so paths stay readable in the indented text.
  options.EscapeSlash = false;
  return JSONToText(AJsonObject, options);
}

// ---- parsing ----------------------------------------------------------------------------------

namespace {

struct TTextGenerator {
  std::string_view Text;
  bool Ok = false;

  // Called by Populate, which expects one complete value on the document's stack and takes it over
  // only when this returns true. Ok keeps the outcome, since Populate does not return it.
  bool operator()(TJSONDocument& ADocument)
  {
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag;
    // The stream takes an explicit length, so AText needs no terminating NUL.
    rapidjson::MemoryStream stream(Text.data(), Text.size());
    rapidjson::Reader reader;
    TJSONDocumentBuilder builder(ADocument);
    Ok = !reader.Parse<flags>(stream, builder).IsError();
    return Ok;
  }
};

} // namespace

bool ParseJSONText(std::string_view AText, TJSONDocument& ADocument)
{
  // Drops the old content first, so a failed parse cannot leave the values of an earlier one
  // behind.
  ADocument.SetNull();
  TTextGenerator generator{AText};
  ADocument.Populate(generator);
  if (!generator.Ok)
    ADocument.SetNull();
  return generator.Ok;
}

// ---- documents built from reader events --------------------------------------------------------

namespace {

// The first bytes of a packed array's block. They begin with a NUL, so the marker reads as an empty
// text wherever a C string is taken from it; the numbers follow.
constexpr char PackedMagic[8] = {'\0', 'Q', 'V', 'N', 'U', 'M', 'S', '\0'};

} // namespace

TJSONDocumentBuilder::TJSONDocumentBuilder(TJSONDocument& ADocument, TJSONPackingRule ARule)
    : FDocument(ADocument), FRule(ARule)
{
  FLevels.reserve(64);
}

// Anything but a number ends packing: Unpack first replays the numbers gathered so far as a plain
// array, and this value then follows them in its place.
bool TJSONDocumentBuilder::Null()
{
  if (FPacking)
    Unpack();
  return FDocument.Null();
}

bool TJSONDocumentBuilder::Bool(bool AValue)
{
  if (FPacking)
    Unpack();
  return FDocument.Bool(AValue);
}

bool TJSONDocumentBuilder::RawNumber(const char* AText, rapidjson::SizeType ALength, bool ACopy)
{
  if (FPacking)
    Unpack();
  return FDocument.RawNumber(AText, ALength, ACopy);
}

bool TJSONDocumentBuilder::String(const char* AText, rapidjson::SizeType ALength, bool ACopy)
{
  if (FPacking)
    Unpack();
  return FDocument.String(AText, ALength, ACopy);
}

bool TJSONDocumentBuilder::Key(const char* AText, rapidjson::SizeType ALength, bool ACopy)
{
  // Copied because AText belongs to the sender of the event, while Enter needs the name only at
  // the next container. Without a rule nobody reads it.
  if (FRule)
    FKey.assign(AText, ALength);
  return FDocument.Key(AText, ALength, ACopy);
}

// Does the bookkeeping for a container that opens; a false result makes the reader stop with an
// error.
bool TJSONDocumentBuilder::Enter(bool AIsArray)
{
  // A container inside an array being packed makes that array plain. This must come before the
  // push, because Unpack changes the top level.
  if (FPacking)
    Unpack();
  if (FLevels.size() >= static_cast<size_t>(MaxJSONNestingDepth))
    return false;
  int scope = JSONRootScope;
  if (FRule) {
    // Inside an array the last member name belongs to an outer object, not to this container.
    const TLevel* parent = FLevels.empty() ? nullptr : &FLevels.back();
    const std::string_view key = parent && !parent->IsArray ? std::string_view(FKey) : std::string_view();
    // The rule maps the parent's scope and the member name to the scope of the new container. That
    // scope is stored in the level and passed on for its children, so a rule can follow a path
    // downwards.
    scope = FRule(parent ? parent->Scope : JSONRootScope, key);
  }
  FPacking = AIsArray && scope == JSONPackedScope;
  FLevels.push_back({scope, AIsArray, FPacking});
  return true;
}

bool TJSONDocumentBuilder::StartObject()
{
  return Enter(false) && FDocument.StartObject();
}

bool TJSONDocumentBuilder::EndObject(rapidjson::SizeType AMemberCount)
{
  // FPacking needs no change: an object inside a packing array has already unpacked it, so the
  // parent cannot be packing.
  FLevels.pop_back();
  return FDocument.EndObject(AMemberCount);
}

bool TJSONDocumentBuilder::StartArray()
{
  if (!Enter(true))
    return false;
  // A packed array starts in the document only if it turns plain.
  return FPacking || FDocument.StartArray();
}

bool TJSONDocumentBuilder::EndArray(rapidjson::SizeType AElementCount)
{
  const bool packed = FLevels.back().Packing;
  FLevels.pop_back();
  // Correct for the parent as well, since opening a nested array ended any packing around it.
  FPacking = false;
  if (!packed)
    return FDocument.EndArray(AElementCount);
  const size_t count = FNumbers.size();
  // Three numbers give 8 + 3 * 8 = 32 bytes.
  const size_t bytes = sizeof PackedMagic + count * sizeof(double);
  // An empty array stays plain; so does one too long for a string's 32-bit length.
  if (count == 0 || bytes > 0xFFFFFFF0u) {
    FDocument.StartArray();
    for (double number : FNumbers)
      FDocument.Double(number);
    FNumbers.clear();
    return FDocument.EndArray(AElementCount);
  }
  // Taken from the document's allocator, so nothing here frees the block.
  auto* block = static_cast<char*>(FDocument.GetAllocator().Malloc(bytes));
  std::memcpy(block, PackedMagic, sizeof PackedMagic);
  std::memcpy(block + sizeof PackedMagic, FNumbers.data(), count * sizeof(double));
  FNumbers.clear();
  // Not copied: the marker refers to the block, which lives as long as the document.
  return FDocument.String(block, static_cast<rapidjson::SizeType>(bytes), false);
}

// Turns the array being packed into a plain one midway. For [1,2,"x"] the text arrives with 1 and
// 2 in FNumbers; the array is started, both are added as doubles, and the caller then adds "x".
// Later elements go straight to the document, and EndArray passes on the reader's count, which
// covers them all.
void TJSONDocumentBuilder::Unpack()
{
  FLevels.back().Packing = false;
  FPacking = false;
  FDocument.StartArray();
  for (double number : FNumbers)
    FDocument.Double(number);
  FNumbers.clear();
}

// ---- number arrays ----------------------------------------------------------------------------

bool TJSONNumberArray::IsPacked(const TJSONValue& AValue) noexcept
{
  if (!AValue.IsString())
    return false;
  const rapidjson::SizeType length = AValue.GetStringLength();
  // The length is tested before memcmp so that it reads no further than the string. It must exceed
  // the marker, as empty arrays are not packed, and the rest must be whole doubles: 32 bytes leave
  // 24, which is three.
  return length > sizeof PackedMagic && (length - sizeof PackedMagic) % sizeof(double) == 0 &&
         std::memcmp(AValue.GetString(), PackedMagic, sizeof PackedMagic) == 0;
}

// Keeps pointers into AValue and copies no numbers, so the value and its document must outlive
// this object.
TJSONNumberArray::TJSONNumberArray(const TJSONValue& AValue)
{
  if (AValue.IsArray()) {
    FArray = &AValue;
    FSize = AValue.Size();
  } else if (IsPacked(AValue)) {
    FPacked = AValue.GetString() + sizeof PackedMagic;
    FSize = (AValue.GetStringLength() - sizeof PackedMagic) / sizeof(double);
  } else {
    throw EInvalidCast("Invalid class typecast");
  }
}

double TJSONNumberArray::NumberAt(const TJSONValue& AArray, size_t AIndex)
{
  // AIndex must be below the array's size, because RapidJSON checks it only by an assertion.
  const TJSONValue& value = AArray[static_cast<rapidjson::SizeType>(AIndex)];
  if (!value.IsNumber())
    throw EInvalidCast("Invalid class typecast");
  // Integers are converted as well; those beyond 2^53 may be rounded.
  return value.GetDouble();
}
