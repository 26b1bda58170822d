#include "lib/formats/Quelmar.JSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <limits>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace {

rapidjson::SizeType CheckedSize(size_t ALength)
{
  // RapidJSON counts string bytes in 32 bits; longer text cannot be stored in a value.
  if (ALength > 0xFFFFFFF0u)
    throw EJSONException("JSON text too long");
  return static_cast<rapidjson::SizeType>(ALength);
}

rapidjson::GenericStringRef<char> Ref(std::string_view AText)
{
  return rapidjson::StringRef(AText.data(), CheckedSize(AText.size()));
}

// Decodes one UTF-8 sequence at APos; malformed input gives U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view AText, size_t& APos)
{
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
  if (!AValue.IsObject() || AKey.size() > 0xFFFFFFF0u)
    return nullptr;
  // A linear walk in member order: the first member with the name wins, duplicates included.
  for (auto it = AValue.MemberBegin(); it != AValue.MemberEnd(); ++it) {
    const TJSONValue& name = it->name;
    if (name.GetStringLength() == AKey.size() &&
        (AKey.empty() || std::char_traits<char>::compare(name.GetString(), AKey.data(), AKey.size()) == 0))
      return &it->value;
  }
  return nullptr;
}

std::string JSONNumberToText(const TJSONValue& AValue)
{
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
  default:
    return std::string();
  }
}

// ---- building ---------------------------------------------------------------------------------

TJSONValue JSONString(std::string_view AText, TJSONAllocator& AAllocator)
{
  return TJSONValue(AText.data(), CheckedSize(AText.size()), AAllocator);
}

TJSONValue JSONCopy(const TJSONValue& AValue, TJSONAllocator& AAllocator)
{
  if (AValue.IsObject()) {
    TJSONValue object(rapidjson::kObjectType);
    for (auto member = AValue.MemberBegin(); member != AValue.MemberEnd(); ++member) {
      TJSONValue name(member->name, AAllocator);
      TJSONValue value = JSONCopy(member->value, AAllocator);
      object.AddMember(name, value, AAllocator);
    }
    return object;
  }
  if (AValue.IsArray()) {
    TJSONValue array(rapidjson::kArrayType);
    array.Reserve(AValue.Size(), AAllocator);
    for (const TJSONValue& item : AValue.GetArray()) {
      TJSONValue value = JSONCopy(item, AAllocator);
      array.PushBack(value, AAllocator);
    }
    return array;
  }
  // Scalars and strings are copied without a stack.
  return TJSONValue(AValue, AAllocator);
}

void JSONAddMember(TJSONValue& AObject, std::string_view AName, TJSONValue&& AValue, TJSONAllocator& AAllocator)
{
  if (!AObject.IsObject())
    throw EInvalidCast("Invalid class typecast");
  TJSONValue name(Ref(AName), AAllocator);
  AObject.AddMember(name, AValue, AAllocator);
}

void JSONAddString(TJSONValue& AObject, std::string_view AName, std::string_view AText, TJSONAllocator& AAllocator)
{
  JSONAddMember(AObject, AName, JSONString(AText, AAllocator), AAllocator);
}

void JSONAddInt(TJSONValue& AObject, std::string_view AName, int64_t AValue, TJSONAllocator& AAllocator)
{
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

TJsonStringWriter::TJsonStringWriter(TJSONTextOptions AOptions) : FOptions(AOptions) { FText.reserve(AOptions.ExpectedSize); }

TJsonStringWriter::TJsonStringWriter(TStream& AOut, TJSONTextOptions AOptions) : FOptions(AOptions), FOut(&AOut)
{
  FText.reserve(FlushSize + FlushSize / 2);
}

void TJsonStringWriter::Flush()
{
  if (FOut && !FText.empty()) {
    FOut->WriteBuffer(FText.data(), static_cast<int64_t>(FText.size()));
    FText.clear();
  }
}

void TJsonStringWriter::NewLine(size_t ALevel)
{
  FText += "\r\n";
  FText.append(ALevel * 4, ' ');
}

void TJsonStringWriter::BeforeValue()
{
  if (FOut && FText.size() >= FlushSize)
    Flush();
  FDoublesNext = false;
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
  ++level.Count;
}

void TJsonStringWriter::Close(char ABracket)
{
  if (FLevels.empty())
    throw EJsonWriterException("No open container to close");
  const TLevel level = FLevels.back();
  if (FDoublesLevel == FLevels.size())
    FDoublesLevel = 0;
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

namespace {

// The float beside AValue towards +infinity (AUp) or -infinity, as std::nextafter gives it for a
// finite value, by its bits.
float NextSingle(float AValue, bool AUp)
{
  uint32_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  if ((bits & 0x7FFFFFFFu) == 0)
    bits = AUp ? 1u : 0x80000001u;
  else if (((bits >> 31) == 0) == AUp)
    ++bits;
  else
    --bits;
  float next;
  std::memcpy(&next, &bits, sizeof next);
  return next;
}

// The double nearest to the number text std::to_chars wrote, correctly rounded as
// std::from_chars reads it. Shortest float text has at most nine significant digits (a few more
// zeros in the fixed form), so the digits make an integer below 2^53 and, with a power of ten up
// to 10^22 (exact as a double), one multiplication or division rounds once: the correctly rounded
// value. Text further out goes through std::from_chars.
double ReadNumberText(const char* AFirst, const char* ALast)
{
  const char* at = AFirst;
  const bool minus = at < ALast && *at == '-';
  if (minus)
    ++at;
  uint64_t digits = 0;
  int count = 0, fraction = 0, exponent = 0;
  bool point = false;
  for (; at < ALast; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      count += digits > 0;
      fraction += point;
    } else if (c == '.') {
      point = true;
    } else {
      break;
    }
  }
  if (at < ALast && *at == 'e') {
    ++at;
    const bool negative = at < ALast && *at == '-';
    if (at < ALast && (*at == '-' || *at == '+'))
      ++at;
    for (; at < ALast; ++at)
      exponent = exponent * 10 + (*at - '0');
    if (negative)
      exponent = -exponent;
  }
  static constexpr double Powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int scale = exponent - fraction;
  if (count <= 15 && scale >= -22 && scale <= 22) {
    const double value = scale >= 0 ? static_cast<double>(digits) * Powers[scale]
                                     : static_cast<double>(digits) / Powers[-scale];
    return minus ? -value : value;
  }
  double value = 0;
  std::from_chars(AFirst, ALast, value);
  return value;
}

} // namespace

char* SingleToText(char* AFirst, char* ALast, float AValue)
{
  std::to_chars_result r = std::to_chars(AFirst, ALast, AValue);
  if (!std::isfinite(AValue) || r.ec != std::errc())
    return r.ptr;
  // A reader takes the text to a double first and narrows that to a Single. Text that lies a hair
  // from the midpoint between two Singles (7.038531e-26 is one) can round to the midpoint on the
  // way and then to the neighbour; such text takes nine significant digits instead, which keep it
  // well inside the value's own interval. The margin is far wider than the error of a reader's
  // double conversion that is not correctly rounded.
  const double read = ReadNumberText(AFirst, r.ptr);
  const double value = AValue;
  const double up = NextSingle(AValue, true);
  const double down = NextSingle(AValue, false);
  const double above = std::isinf(up) ? value + (value - down) : up;
  const double below = std::isinf(down) ? value - (above - value) : down;
  const double margin = (above - below) * 0x1p-21;
  if (std::fabs(read - (value + above) / 2) <= margin || std::fabs(read - (value + below) / 2) <= margin)
    r = std::to_chars(AFirst, ALast, AValue, std::chars_format::general, 9);
  return r.ptr;
}

char* TJsonStringWriter::DoubleText(char* AAt, double AValue) const
{
  const auto put = [AAt](std::string_view AText) {
    std::memcpy(AAt, AText.data(), AText.size());
    return AAt + AText.size();
  };
  if (std::isnan(AValue))
    return put("NaN");
  if (std::isinf(AValue))
    return put(AValue < 0 ? "-Infinity" : "Infinity");
  if (!FOptions.ShortestNumbers)
    return FloatToStrBuf(AAt, AValue);
  const float single = static_cast<float>(AValue);
  char* end = FDoublesLevel == 0 && static_cast<double>(single) == AValue
                  ? SingleToText(AAt, AAt + NumberTextSize, single)
                  : std::to_chars(AAt, AAt + NumberTextSize, AValue).ptr;
  // A JSON reader takes "-0" for the integer 0: the fraction keeps the sign of a negative zero.
  if (end - AAt == 2 && AAt[0] == '-' && AAt[1] == '0')
    end = put("-0.0");
  return end;
}

char* TJsonStringWriter::SingleText(char* AAt, float AValue) const
{
  // What DoubleText gives for the widened value, without the way through the double.
  if (!FOptions.ShortestNumbers || FDoublesLevel != 0 || !std::isfinite(AValue))
    return DoubleText(AAt, AValue);
  char* end = SingleToText(AAt, AAt + NumberTextSize, AValue);
  if (end - AAt == 2 && AAt[0] == '-' && AAt[1] == '0') {
    std::memcpy(end, ".0", 2);
    end += 2;
  }
  return end;
}

bool TJsonStringWriter::Double(double AValue)
{
  BeforeValue();
  char buf[NumberTextSize];
  FText.append(buf, DoubleText(buf, AValue));
  return true;
}

void TJsonStringWriter::WriteRun(const TJSONNumberRun& ARun)
{
  StartArray();
  const auto numberText = [this, &ARun](char* AAt, const uint8_t* ANumber) {
    switch (ARun.Kind) {
    case TJSONNumberRun::TKind::Single: {
      float value;
      std::memcpy(&value, ANumber, sizeof value);
      return SingleText(AAt, value);
    }
    case TJSONNumberRun::TKind::UInt16: {
      uint16_t value;
      std::memcpy(&value, ANumber, sizeof value);
      return std::to_chars(AAt, AAt + NumberTextSize, value).ptr;
    }
    case TJSONNumberRun::TKind::Computed:
      return std::to_chars(AAt, AAt + NumberTextSize, ARun.Compute(ANumber)).ptr;
    case TJSONNumberRun::TKind::UInt32:
      break;
    }
    uint32_t value;
    std::memcpy(&value, ANumber, sizeof value);
    return std::to_chars(AAt, AAt + NumberTextSize, value).ptr;
  };
  const size_t size = ARun.Kind == TJSONNumberRun::TKind::UInt16 ? 2 : 4;
  const auto components = static_cast<size_t>(ARun.Components);
  if (FOptions.Indented) {
    // Each number on a line of its own, as the tree's numbers are.
    for (size_t i = 0; i < ARun.Count; ++i)
      for (size_t c = 0; c < components; ++c) {
        BeforeValue();
        char buf[NumberTextSize];
        FText.append(buf, numberText(buf, ARun.Data + i * ARun.Stride + c * size));
      }
    EndArray();
    return;
  }
  // Compact text: numbers and commas gather in a block on the stack, which joins the text when
  // full, so the text grows (and goes out) in large pieces.
  char block[16 * 1024];
  char* at = block;
  for (size_t i = 0; i < ARun.Count; ++i) {
    const uint8_t* group = ARun.Data + i * ARun.Stride;
    for (size_t c = 0; c < components; ++c) {
      if (at > block + sizeof block - NumberTextSize - 1) {
        FText.append(block, at);
        at = block;
        if (FOut && FText.size() >= FlushSize)
          Flush();
      }
      if (i > 0 || c > 0)
        *at++ = ',';
      at = numberText(at, group + c * size);
    }
  }
  FText.append(block, at);
  FLevels.back().Count = static_cast<uint32_t>(std::min<size_t>(ARun.Count * components, UINT32_MAX));
  EndArray();
}

bool TJsonStringWriter::RawNumber(const char* AText, rapidjson::SizeType ALength, bool)
{
  BeforeValue();
  FText.append(AText, ALength);
  return true;
}

bool TJsonStringWriter::String(const char* AText, rapidjson::SizeType ALength, bool)
{
  if (FRuns)
    if (const TJSONNumberRun* run = FRuns->Find(AText, ALength)) {
      WriteRun(*run);
      return true;
    }
  BeforeValue();
  WriteString(std::string_view(AText, ALength));
  return true;
}

bool TJsonStringWriter::Key(const char* AText, rapidjson::SizeType ALength, bool)
{
  BeforeValue();
  WriteString(std::string_view(AText, ALength));
  FText += FOptions.Indented ? ": " : ":";
  FAfterKey = true;
  FDoublesNext = !FOptions.DoublesUnderKey.empty() && std::string_view(AText, ALength) == FOptions.DoublesUnderKey;
  return true;
}

bool TJsonStringWriter::StartObject()
{
  const bool doubles = FDoublesNext;
  BeforeValue();
  FText += '{';
  FLevels.push_back({true, 0});
  if (doubles && FDoublesLevel == 0)
    FDoublesLevel = FLevels.size();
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
  flush(i);
  FText += '"';
}

// ---- number runs ------------------------------------------------------------------------------

TJSONValue TJSONNumberRuns::Placeholder(const TJSONNumberRun& ARun)
{
  auto entry = std::make_unique<TEntry>();
  entry->Run = ARun;
  std::memset(entry->Marker, 0, MarkerSize);
  const uint64_t index = FEntries.size();
  std::memcpy(entry->Marker + 8, &index, sizeof index);
  const char* marker = entry->Marker;
  FEntries.push_back(std::move(entry));
  return TJSONValue(rapidjson::StringRef(marker, static_cast<rapidjson::SizeType>(MarkerSize)));
}

const TJSONNumberRun* TJSONNumberRuns::Find(const char* AText, size_t ALength) const noexcept
{
  if (ALength != MarkerSize || AText[0] != '\0')
    return nullptr;
  uint64_t index;
  std::memcpy(&index, AText + 8, sizeof index);
  // The address decides: a string of the document that merely looks alike lies elsewhere.
  if (index >= FEntries.size() || FEntries[index]->Marker != AText)
    return nullptr;
  return &FEntries[index]->Run;
}

std::string JSONToText(const TJSONValue& AValue, TJSONTextOptions AOptions)
{
  TJsonStringWriter writer(AOptions);
  AValue.Accept(writer);
  return writer.TakeText();
}

std::string BeautifyJSON(const TJSONValue& AJsonObject)
{
  return BeautifyJSON(AJsonObject, TJSONTextOptions());
}

std::string BeautifyJSON(const TJSONValue& AJsonObject, TJSONTextOptions AOptions)
{
  AOptions.Indented = true;
  AOptions.EscapeSlash = false;
  return JSONToText(AJsonObject, AOptions);
}

// ---- parsing ----------------------------------------------------------------------------------

namespace {

// The value of number text that std::from_chars found out of range: the power of ten of its first
// significant digit tells an overflow (infinity) from an underflow (zero).
double OutOfRangeValue(std::string_view AText)
{
  const bool minus = !AText.empty() && AText[0] == '-';
  size_t i = minus ? 1 : 0;
  const auto digit = [&AText](size_t at) { return at < AText.size() && AText[at] >= '0' && AText[at] <= '9'; };
  int64_t power = 0;
  bool significant = false;
  for (; digit(i); ++i) {
    if (significant)
      ++power;
    else if (AText[i] != '0')
      significant = true;
  }
  if (i < AText.size() && AText[i] == '.')
    for (++i; digit(i); ++i)
      if (!significant) {
        --power;
        significant = AText[i] != '0';
      }
  int64_t exponent = 0;
  if (i < AText.size() && (AText[i] == 'e' || AText[i] == 'E')) {
    ++i;
    const bool negative = i < AText.size() && AText[i] == '-';
    if (i < AText.size() && (AText[i] == '-' || AText[i] == '+'))
      ++i;
    for (; digit(i); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (AText[i] - '0'), int64_t(1) << 40);
    if (negative)
      exponent = -exponent;
  }
  const double value = power + exponent > 0 ? HUGE_VAL : 0.0;
  return minus ? -value : value;
}

// The correctly rounded value of number text as the reader accepted it.
double ExactValue(std::string_view AText)
{
  double value = 0;
  const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec == std::errc::result_out_of_range)
    return OutOfRangeValue(AText);
  return value;
}

// Forwards the parser's events to the document and stops the parse when nesting goes too deep.
//
// Numbers come out correctly rounded: integers that fit 64 bits come exact from the reader; a
// double keeps the reader's value where that is exact by construction (the common case, and the
// fast one) and is otherwise read again from its text with std::from_chars.
template <class TStream>
class TDepthLimitedBuilder {
public:
  TDepthLimitedBuilder(TJSONDocument& ADocument, const TStream& AStream) : FDocument(ADocument), FStream(AStream) {}

  bool Null() { return FDocument.Null(); }
  bool Bool(bool b) { return FDocument.Bool(b); }
  bool Int(int i) { return FDocument.Int(i); }
  bool Uint(unsigned u) { return FDocument.Uint(u); }
  bool Int64(int64_t i) { return FDocument.Int64(i); }
  bool Uint64(uint64_t u) { return FDocument.Uint64(u); }
  bool Double(double d)
  {
    // Back over the number's text, which ends where the reader stands, noting what decides whether
    // the reader's value is exact: a significand of at most 15 digits (below 2^53, exact) divided by
    // at most 10^22 (exact), rounded once. Anything else is read again from the text.
    // (In place, the text before a number is never rewritten: unescaping stays inside a string.)
    const char* end = FStream.src_;
    const char* begin = end;
    int digits = 0, leadingZeros = 0, fraction = 0;
    bool exponent = false;
    for (; begin > TextBegin(); --begin) {
      const char c = begin[-1];
      if (c >= '0' && c <= '9') {
        ++digits;
        leadingZeros = c == '0' ? leadingZeros + 1 : 0;
      } else if (c == '.') {
        fraction = digits;
      } else if (c == 'e' || c == 'E' || c == '+') {
        exponent = true;
      } else if (c != '-') {
        break;
      }
    }
    // NaN and the infinities are spelled with letters: no text here, and the reader's value stands.
    const int significant = digits - leadingZeros;
    if (begin != end && (exponent || significant == 0 || significant > 15 || fraction > 22))
      d = ExactValue(std::string_view(begin, size_t(end - begin)));
    return FDocument.Double(d);
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool c) { return FDocument.RawNumber(s, n, c); }
  bool String(const char* s, rapidjson::SizeType n, bool c) { return FDocument.String(s, n, c); }
  bool Key(const char* s, rapidjson::SizeType n, bool c) { return FDocument.Key(s, n, c); }
  bool StartObject() { return Enter() && FDocument.StartObject(); }
  bool EndObject(rapidjson::SizeType n)
  {
    --FDepth;
    return FDocument.EndObject(n);
  }
  bool StartArray() { return Enter() && FDocument.StartArray(); }
  bool EndArray(rapidjson::SizeType n)
  {
    --FDepth;
    return FDocument.EndArray(n);
  }

  // The parse was stopped because of the depth, not because of the text.
  bool TooDeep() const { return FDepth > MaxJSONNestingDepth; }

private:
  bool Enter() { return ++FDepth <= MaxJSONNestingDepth; }
  const char* TextBegin() const
  {
    if constexpr (std::is_same_v<TStream, rapidjson::MemoryStream>)
      return FStream.begin_;
    else
      return FStream.head_;
  }

  TJSONDocument& FDocument;
  const TStream& FStream;
  int FDepth = 0;
};

// The in-place stream as a type of its own: RapidJSON copies its own string streams into locals
// while it reads a value, so the builder would see a stale position; this one it reads where it is.
struct TInPlaceStream : rapidjson::InsituStringStream {
  using rapidjson::InsituStringStream::InsituStringStream;
};

// Parses Text into the document; InPlace: Text is the whole of a NUL-terminated string, whose
// strings are unescaped where they lie and which the document's strings then point into.
struct TTextGenerator {
  std::string_view Text;
  TJSONParseError& Error;
  bool InPlace = false;
  bool Ok = false;

  bool operator()(TJSONDocument& ADocument)
  {
    // Normal precision: where the reader's value is not exact the builder reads the text again. The
    // full-precision mode of RapidJSON 1.1 is not used: it runs into undefined behaviour on a zero
    // with a far exponent ("0e300") and on numbers past the double range, and gives other numbers.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag;
    TJSONReader reader;
    rapidjson::ParseResult result;
    bool tooDeep = false;
    if (InPlace) {
      // The terminating NUL ends the text for the reader, as the end of a memory stream does.
      TInPlaceStream stream(const_cast<char*>(Text.data()));
      TDepthLimitedBuilder builder(ADocument, stream);
      result = reader.Parse<flags | rapidjson::kParseInsituFlag>(stream, builder);
      tooDeep = builder.TooDeep();
    } else {
      // The reader works on this stream object itself (no local copy for a memory stream), so the
      // builder sees where each number ends.
      rapidjson::MemoryStream stream(Text.data(), Text.size());
      TDepthLimitedBuilder builder(ADocument, stream);
      result = reader.Parse<flags>(stream, builder);
      tooDeep = builder.TooDeep();
    }
    Ok = !result.IsError();
    if (!Ok) {
      Error.TooDeep = tooDeep;
      Error.Offset = result.Offset();
      Error.Message = Error.TooDeep ? "JSON nested deeper than " + IntToStr(MaxJSONNestingDepth) + " levels at byte " +
                                          UIntToStr(Error.Offset)
                                    : "invalid JSON at byte " + UIntToStr(Error.Offset) + ": " +
                                          rapidjson::GetParseError_En(result.Code());
    }
    return Ok;
  }
};

} // namespace

bool ParseJSONText(std::string_view AText, TJSONDocument& ADocument, TJSONParseError& AError)
{
  AError = {};
  ADocument.SetNull();
  TTextGenerator generator{AText, AError};
  ADocument.Populate(generator);
  if (!generator.Ok)
    ADocument.SetNull();
  return generator.Ok;
}

bool ParseJSONTextInPlace(std::span<char> AText, TJSONDocument& ADocument, TJSONParseError& AError)
{
  AError = {};
  ADocument.SetNull();
  if (AText.empty() || AText.back() != '\0') {
    AError.Message = "JSON text to read in place must end with a NUL";
    return false;
  }
  TTextGenerator generator{std::string_view(AText.data(), AText.size() - 1), AError, true};
  ADocument.Populate(generator);
  if (!generator.Ok)
    ADocument.SetNull();
  return generator.Ok;
}

bool ParseJSONTextInPlace(std::span<char> AText, TJSONDocument& ADocument)
{
  TJSONParseError error;
  return ParseJSONTextInPlace(AText, ADocument, error);
}

// ---- documents built from reader events --------------------------------------------------------

namespace {

// The first 8 bytes of a packed array's block, the last one telling floats from doubles. They begin
// with a NUL, so the marker reads as an empty text wherever a C string is taken from it.
constexpr size_t PackedHead = 8;
constexpr char PackedFloats[PackedHead] = {'\0', 'Q', 'V', 'N', 'U', 'M', 'S', 'f'};
constexpr char PackedDoubles[PackedHead] = {'\0', 'Q', 'V', 'N', 'U', 'M', 'S', 'd'};

template <class T>
constexpr size_t HeadSlots = PackedHead / sizeof(T);

} // namespace

TJSONDocumentBuilder::TJSONDocumentBuilder(TJSONDocument& ADocument, TJSONPackingRule ARule,
                                           TJSONPackedBlocks* ABlocks, int AMaxDepth)
    : FDocument(ADocument), FRule(ARule), FBlocks(ABlocks), FMaxDepth(static_cast<size_t>(AMaxDepth))
{
  FLevels.reserve(64);
}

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
  if (FRule)
    FKey.assign(AText, ALength);
  return FDocument.Key(AText, ALength, ACopy);
}

bool TJSONDocumentBuilder::Enter(bool AIsArray)
{
  if (FPacking)
    Unpack();
  if (FLevels.size() >= FMaxDepth)
    return false;
  int scope = JSONRootScope;
  if (FRule) {
    // Inside an array the last member name belongs to an outer object, not to this container.
    const TLevel* parent = FLevels.empty() ? nullptr : &FLevels.back();
    const std::string_view key = parent && !parent->IsArray ? std::string_view(FKey) : std::string_view();
    scope = FRule(parent ? parent->Scope : JSONRootScope, key);
  }
  FPacking = AIsArray && scope == JSONPackedScope;
  if (FPacking) {
    FWide = false;
    FFloats.assign(HeadSlots<float>, 0.0f); // the slots of the leading bytes
    FDoubles.clear();
  }
  FLevels.push_back({scope, AIsArray, FPacking});
  return true;
}

bool TJSONDocumentBuilder::StartObject()
{
  return Enter(false) && FDocument.StartObject();
}

bool TJSONDocumentBuilder::EndObject(rapidjson::SizeType AMemberCount)
{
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

void TJSONDocumentBuilder::Widen()
{
  FWide = true;
  FDoubles.reserve(FFloats.capacity());
  FDoubles.assign(HeadSlots<double>, 0.0);
  for (size_t i = HeadSlots<float>; i < FFloats.size(); ++i)
    FDoubles.push_back(FFloats[i]);
  FFloats = {};
}

template <class T>
bool TJSONDocumentBuilder::EndPacked(std::vector<T>& ANumbers, rapidjson::SizeType AElementCount)
{
  const size_t count = ANumbers.size() - HeadSlots<T>;
  const size_t bytes = PackedHead + count * sizeof(T);
  // An empty array stays plain; so does one too long for a string's 32-bit length.
  if (count == 0 || bytes > 0xFFFFFFF0u) {
    FDocument.StartArray();
    for (size_t i = HeadSlots<T>; i < ANumbers.size(); ++i)
      FDocument.Double(ANumbers[i]);
    return FDocument.EndArray(AElementCount);
  }
  std::memcpy(ANumbers.data(), std::is_same_v<T, float> ? PackedFloats : PackedDoubles, PackedHead);
  char* block;
  if (FBlocks) {
    block = reinterpret_cast<char*>(ANumbers.data());
    FBlocks->Keep(std::move(ANumbers));
    ANumbers = {};
  } else {
    block = static_cast<char*>(FDocument.GetAllocator().Malloc(bytes));
    std::memcpy(block, ANumbers.data(), bytes);
  }
  // Not copied: the marker refers to the block, which lives as long as the document.
  return FDocument.String(block, static_cast<rapidjson::SizeType>(bytes), false);
}

bool TJSONDocumentBuilder::EndArray(rapidjson::SizeType AElementCount)
{
  const bool packed = FLevels.back().Packing;
  FLevels.pop_back();
  if (!packed)
    return FDocument.EndArray(AElementCount);
  FPacking = false;
  return FWide ? EndPacked(FDoubles, AElementCount) : EndPacked(FFloats, AElementCount);
}

void TJSONDocumentBuilder::Unpack()
{
  FLevels.back().Packing = false;
  FPacking = false;
  FDocument.StartArray();
  if (FWide) {
    for (size_t i = HeadSlots<double>; i < FDoubles.size(); ++i)
      FDocument.Double(FDoubles[i]);
  } else {
    for (size_t i = HeadSlots<float>; i < FFloats.size(); ++i)
      FDocument.Double(FFloats[i]);
  }
}

// ---- number arrays ----------------------------------------------------------------------------

bool TJSONNumberArray::IsPacked(const TJSONValue& AValue) noexcept
{
  if (!AValue.IsString() || AValue.GetStringLength() <= PackedHead)
    return false;
  const char* head = AValue.GetString();
  const size_t payload = AValue.GetStringLength() - PackedHead;
  return (std::memcmp(head, PackedFloats, PackedHead) == 0 && payload % sizeof(float) == 0) ||
         (std::memcmp(head, PackedDoubles, PackedHead) == 0 && payload % sizeof(double) == 0);
}

TJSONNumberArray::TJSONNumberArray(const TJSONValue& AValue)
{
  if (AValue.IsArray()) {
    FArray = &AValue;
    FSize = AValue.Size();
  } else if (IsPacked(AValue)) {
    FPacked = AValue.GetString() + PackedHead;
    FFloat = AValue.GetString()[PackedHead - 1] == 'f';
    FSize = (AValue.GetStringLength() - PackedHead) / (FFloat ? sizeof(float) : sizeof(double));
  } else {
    throw EInvalidCast("Invalid class typecast");
  }
}

double TJSONNumberArray::NumberAt(const TJSONValue& AArray, size_t AIndex)
{
  const TJSONValue& value = AArray[static_cast<rapidjson::SizeType>(AIndex)];
  if (!value.IsNumber())
    throw EInvalidCast("Invalid class typecast");
  return value.GetDouble();
}

// ---- reading data once, from start to end -------------------------------------------------------

TJSONInput::TJSONInput(TJSONByteSource& ASource, size_t AWindow)
    : FSource(&ASource), FBuffer(std::max<size_t>(AWindow, 64)), FWindow(FBuffer.data()), FEnd(0)
{
}

const uint8_t* TJSONInput::Fetch(size_t APosition, size_t ACount)
{
  if (!FSource || APosition < FStart)
    return nullptr;
  // Bytes before the position are done with; those after it move to the front.
  size_t kept = 0;
  if (APosition < FEnd) {
    kept = FEnd - APosition;
    std::memmove(FBuffer.data(), FWindow + (APosition - FStart), kept);
  }
  if (ACount > FBuffer.size())
    FBuffer.resize(std::max(ACount, FBuffer.size() * 2));
  FWindow = FBuffer.data();
  // A position past the window: the bytes in between are read and passed over.
  size_t skip = APosition > FEnd ? APosition - FEnd : 0;
  FStart = APosition;
  FEnd = APosition + kept;
  while (!FSourceEnded && (skip > 0 || FEnd - FStart < ACount)) {
    const size_t room = FBuffer.size() - (FEnd - FStart);
    const size_t got = FSource->Read(FBuffer.data() + (FEnd - FStart), room);
    if (got == 0) {
      FSourceEnded = true;
      break;
    }
    const size_t passed = std::min(skip, got);
    if (passed > 0)
      std::memmove(FBuffer.data(), FBuffer.data() + passed, got - passed);
    skip -= passed;
    FEnd += got - passed;
  }
  return skip == 0 && FEnd - FStart >= ACount ? FWindow : nullptr;
}

void TJSONInput::PassOver()
{
  while (FSource && !FSourceEnded) {
    FStart = FEnd;
    FSourceEnded = FSource->Read(FBuffer.data(), FBuffer.size()) == 0;
  }
}

namespace {

// RapidJSON's input stream over an input: the bytes at hand are read through two pointers, and the
// window moves on when they are used up.
class TInputStream {
public:
  using Ch = char;

  TInputStream(TJSONInput& AInput, size_t AStart) : FInput(AInput), FBase(AStart) {}

  Ch Peek()
  {
    if (FCurrent != FEnd)
      return *FCurrent;
    return Next();
  }
  Ch Take()
  {
    const Ch c = Peek();
    if (FCurrent != FEnd)
      ++FCurrent;
    return c;
  }
  size_t Tell() const { return FBase + static_cast<size_t>(FCurrent - FBegin); }

  // Not written to: the text is not parsed in place.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

private:
  Ch Next()
  {
    FBase = Tell();
    size_t available = 0;
    const uint8_t* at = FInput.Some(FBase, available);
    FBegin = FCurrent = reinterpret_cast<const Ch*>(at);
    FEnd = FCurrent + available;
    return at ? *FCurrent : '\0';
  }

  TJSONInput& FInput;
  size_t FBase;                  // the position of FBegin
  const Ch* FBegin = nullptr;
  const Ch* FCurrent = nullptr;
  const Ch* FEnd = nullptr;
};

struct TInputGenerator {
  TJSONInput& Input;
  TJSONPackingRule Rule;
  TJSONPackedBlocks* Blocks;
  int MaxDepth;
  bool Ok = false;

  bool operator()(TJSONDocument& ADocument)
  {
    const uint8_t* bom = Input.Get(0, 3);
    const size_t start = bom && std::memcmp(bom, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    TInputStream stream(Input, start);
    TJSONReader reader;
    TJSONDocumentBuilder builder(ADocument, Rule, Blocks, MaxDepth);
    // The parse ends at a NUL as at the end of the text: one inside the text is an error too.
    Ok = !reader.Parse<rapidjson::kParseNanAndInfFlag>(stream, builder).IsError() && Input.EndsAt(stream.Tell());
    return Ok;
  }
};

} // namespace

bool ReadJSONText(TJSONInput& AInput, TJSONDocument& ADocument, TJSONPackingRule ARule, TJSONPackedBlocks* ABlocks,
                  int AMaxDepth)
{
  ADocument.SetNull();
  TInputGenerator generator{AInput, ARule, ABlocks, AMaxDepth};
  ADocument.Populate(generator);
  if (!generator.Ok)
    ADocument.SetNull();
  return generator.Ok;
}

bool ParseJSONText(std::string_view AText, TJSONDocument& ADocument)
{
  TJSONParseError error;
  return ParseJSONText(AText, ADocument, error);
}
