#pragma once
// The run-time library's text layer: invariant number text and parsing, Format, case mapping,
// GUIDs, UTF-16 helpers, file-name helpers and the current date-time.
//
// Number text never depends on the process locale: everything goes through std::to_chars and
// std::from_chars with the separators of a TFormatSettings record (invariant en-US by default).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// The separators number text is written and read with. Default-constructed it is the
// invariant en-US form ('.' decimals, ',' thousands).
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';  // what '/' in a date pattern writes
  char TimeSeparator = ':';  // what ':' in a time pattern writes
  const char* ShortDateFormat = "M/d/yyyy";
  const char* LongDateFormat = "dddd, MMMM d, yyyy";
  const char* ShortTimeFormat = "h:mm AMPM";
  const char* LongTimeFormat = "h:mm:ss AMPM";
  const char* TimeAMString = "AM";
  const char* TimePMString = "PM";

  static const TFormatSettings& Invariant();
};

// Same record as TFormatSettings::Invariant(), under the name loaders use.
extern const TFormatSettings InvariantFormatSettings;

// ---- integers --------------------------------------------------------------------------------

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hex, zero-padded to at least `digits` digits.
std::string IntToHex(uint64_t value, int digits = 1);

// Integer text as the run-time library reads it: optional leading blanks, an optional sign, then
// decimal digits or hex digits behind "$", "0x", "0X", "x" or "X". Nothing may follow. Hex text
// fills the full width of the type, so "$FFFFFFFF" is -1 as a 32-bit integer.
bool TryStrToInt(std::string_view text, int32_t& value) noexcept;
bool TryStrToInt64(std::string_view text, int64_t& value) noexcept;
// Raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t defaultValue) noexcept;
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) noexcept;

// ---- floating point --------------------------------------------------------------------------

// General form: at most 15 significant digits, no trailing zeros, no point for whole numbers,
// fixed notation while 0.00001 <= |v| and the integer part has at most 15 digits, otherwise
// "d.dddE-n" with a capital E and an exponent without leading zeros ("1E20", "1.5E-7").
// NaN and infinities give "NAN", "INF" and "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// The same text written into a caller's buffer without allocating; returns the end of the text.
// The buffer needs FloatToStrBufferSize characters.
inline constexpr std::size_t FloatToStrBufferSize = 32;
char* FloatToStrBuf(char* buffer, double value, char decimalSeparator = '.') noexcept;

// Pattern formatting: sections "positive;negative;zero", '0' and '#' digit placeholders, '.' the
// decimal point, ',' in the integer part for thousands grouping, "E+0"/"E-0"/"e+0"/"e-0" for
// scientific notation, quoted text copied as it stands. Rounds the exact binary value to the
// decimals shown, halves to even. FormatFloat("0.0000000", 1) gives "1.0000000".
std::string FormatFloat(std::string_view pattern, double value);
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings);

// Float text: optional leading blanks, optional sign, digits (at least one) with at most one
// decimal separator, optional exponent "E"/"e" with optional sign ("1.5E-3"); nothing else, so
// "NAN", "INF", thousands separators and trailing blanks fail. Values beyond the range fail
// (DBL_MAX written in 15 digits among them); values too small for it read as zero.
bool TryStrToFloat(std::string_view text, double& value) noexcept;
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) noexcept;
bool TryStrToFloat(std::string_view text, float& value) noexcept;
bool TryStrToFloat(std::string_view text, float& value, const TFormatSettings& settings) noexcept;
// Raise EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& settings);
double StrToFloatDef(std::string_view text, double defaultValue) noexcept;
double StrToFloatDef(std::string_view text, double defaultValue, const TFormatSettings& settings) noexcept;

// ---- Booleans --------------------------------------------------------------------------------

// "True"/"False" with useBoolStrs, else "-1"/"0" as the run-time library does.
std::string BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" in any letter case, or a number (0 is false). EConvertError
// "'<text>' is not a valid boolean value" otherwise.
bool TryStrToBool(std::string_view text, bool& value) noexcept;
bool StrToBool(std::string_view text);
bool StrToBoolDef(std::string_view text, bool defaultValue) noexcept;

// ---- Format ----------------------------------------------------------------------------------

// One argument of Format, captured by value (strings by view: they live for the call).
class TFormatArg {
public:
  enum class TKind { Int, UInt, Float, String, Char, Pointer };

  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  TFormatArg(T v) : FKind(TKind::Int), FInt(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  TFormatArg(T v) : FKind(TKind::UInt), FUInt(v) {}
  template <typename T>
    requires(std::is_enum_v<T>)
  TFormatArg(T v) : TFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  TFormatArg(bool v) : FKind(TKind::Int), FInt(v ? 1 : 0) {}
  TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(long double v) : FKind(TKind::Float), FFloat(static_cast<double>(v)) {}
  TFormatArg(char v) : FKind(TKind::Char), FUInt(static_cast<unsigned char>(v)) {}
  TFormatArg(const char* v) : FKind(TKind::String), FString(v ? std::string_view(v) : std::string_view()) {}
  TFormatArg(std::string_view v) : FKind(TKind::String), FString(v) {}
  TFormatArg(const std::string& v) : FKind(TKind::String), FString(v) {}
  TFormatArg(const void* v) : FKind(TKind::Pointer), FUInt(reinterpret_cast<std::uintptr_t>(v)) {}
  TFormatArg(std::nullptr_t) : FKind(TKind::Pointer), FUInt(0) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsString() const { return FString; }

private:
  TKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FString;
};

// The run-time library's Format: "%" ["index:"] ["-"] [width] ["." precision] type, with width and
// precision also given as "*". Types: d, u (decimal; precision = minimum digits), x (upper-case
// hex), e (scientific, precision = significant digits, default 15), f (fixed, default 2
// decimals), g (general, default 15 digits), n (fixed with thousands separators, default 2
// decimals), m (as n), p (pointer, 16 hex digits), s (text; precision = maximum characters), "%%".
// A mismatch raises EConvertError "Format '<fmt>' invalid or incompatible with argument", a
// missing argument EConvertError "No argument for format '<fmt>'".
std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args,
                       const TFormatSettings& settings = TFormatSettings::Invariant());

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args)
{
  const std::array<TFormatArg, sizeof...(Args)> list{TFormatArg(args)...};
  return FormatArgs(fmt, std::span<const TFormatArg>(list.data(), list.size()));
}

// ---- strings ---------------------------------------------------------------------------------

// ASCII-only case mapping of one byte (every other byte unchanged). Inline: hashes and parsers
// call them once a character.
constexpr char AsciiUpper(char c) noexcept
{
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr char AsciiLower(char c) noexcept
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char c) noexcept
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// ASCII-only case mapping (every other byte unchanged).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Unicode-aware case mapping of UTF-8 text.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// ASCII case-insensitive comparison; CompareText gives <0, 0 or >0.
bool SameText(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;
int CompareStr(std::string_view a, std::string_view b) noexcept;
// Unicode-aware case-insensitive equality.
bool AnsiSameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view subText, std::string_view text) noexcept;
bool EndsText(std::string_view subText, std::string_view text) noexcept;
bool ContainsText(std::string_view text, std::string_view subText) noexcept;
// Trim removes every character up to and including the blank (control characters too).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string_view TrimView(std::string_view s) noexcept;

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
// Replaces the first (or with rfReplaceAll every) occurrence; rfIgnoreCase compares ASCII letters
// without case.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          unsigned flags);
std::string QuotedStr(std::string_view s); // 'it''s'

// ---- UTF-16 ----------------------------------------------------------------------------------

// Invalid UTF-8 bytes count and convert as U+FFFD, unpaired surrogates likewise.
std::size_t Utf16Length(std::string_view utf8) noexcept;
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Byte offset of the UTF-16 unit index (clamped to the text's end) and the reverse. An index that
// falls between the two units of a surrogate pair maps to the start of that character.
std::size_t Utf16IndexToUtf8Offset(std::string_view utf8, std::size_t utf16Index) noexcept;
std::size_t Utf8OffsetToUtf16Index(std::string_view utf8, std::size_t byteOffset) noexcept;
// The text with every malformed UTF-8 sequence replaced by U+FFFD (one per bad byte), the way
// bytes are read as UTF-8 text.
std::string MakeValidUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes) noexcept;
// A piece of input as a message quotes it: valid UTF-8, and at most ALimit bytes, cut before a
// whole character and marked "..." when the text is longer (a message never carries a whole file).
std::string QuoteForMessage(std::string_view text, std::size_t limit = 80);
// Appends the UTF-8 form of a code point (surrogates and values beyond U+10FFFF as U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

// ---- GUIDs -----------------------------------------------------------------------------------

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  static TGUID NewGuid();          // random (version 4)
  static TGUID Empty() { return TGUID(); }
  static TGUID Create(std::string_view text); // as StringToGUID
  bool IsEmpty() const noexcept;
  std::string ToString() const;    // as GUIDToString

  friend bool operator==(const TGUID& a, const TGUID& b) noexcept;
  friend bool operator!=(const TGUID& a, const TGUID& b) noexcept { return !(a == b); }
  friend bool operator<(const TGUID& a, const TGUID& b) noexcept;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GUIDToString(const TGUID& guid);
// Reads the braced 38-character form (hex in either case); EConvertError
// "'<text>' is not a valid GUID value" otherwise.
TGUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, TGUID& guid) noexcept;
// Fills guid with a new random GUID; returns 0 (success) as the platform's result code.
int32_t CreateGUID(TGUID& guid);

// ---- chance ----------------------------------------------------------------------------------

// A number drawn at random from 0 to ARange - 1 (0 when ARange is 0): what the system draws besides
// GUIDs (identifiers of new gameplay items). Safe on any thread.
uint64_t RandomBelow(uint64_t ARange);

// Tests, fuzz targets and seed makers only: from now on, on every thread, GUIDs and RandomBelow draw
// from generators seeded by ASeed (and the thread's order of first drawing since), not by the
// system's entropy; 0 restores the entropy. Calling it again with the same seed starts the same
// draws again, so that a run that does the same things gets the same GUIDs and writes the same bytes.
void SeedRandomForTesting(uint64_t ASeed);

template <>
struct std::hash<TGUID> {
  std::size_t operator()(const TGUID& g) const noexcept;
};

// ---- file names ------------------------------------------------------------------------------
// Text from files may use either '/' or '\' between folders; both count as delimiters here.

inline constexpr char PathDelim = '/';
bool IsPathDelimiter(char c) noexcept;
std::string ExtractFileName(std::string_view path);  // after the last delimiter
std::string ExtractFilePath(std::string_view path);  // up to and including the last delimiter
std::string ExtractFileDir(std::string_view path);   // ExtractFilePath without the trailing delimiter
std::string ExtractFileExt(std::string_view path);   // from the last '.' of the name part, dot included
std::string ChangeFileExt(std::string_view path, std::string_view extension);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
bool FileExists(std::string_view path);      // a file (not a folder)
bool DirectoryExists(std::string_view path);
bool DeleteFile(std::string_view path);      // true when a file was removed
bool ForceDirectories(std::string_view path);

// ---- system errors ---------------------------------------------------------------------------

// The system's reason for an error number, in English whatever the process locale (messages are
// the system's own text): "No such file or directory"; "System error <n>" for an unknown number.
std::string SysErrorMessage(int ErrorCode);

// ---- date and time ---------------------------------------------------------------------------

TDateTime Now();  // local time
// Tests, fuzz targets and seed makers only: Now() (and Date()) answer AMoment from now on, so that
// what the system writes with a time in it comes out the same every run; 0 restores the clock.
void SetNowForTesting(TDateTime AMoment);
TDateTime Date(); // today at midnight, local time
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// Short date, a blank and long time ("3/5/2024 1:05:09 PM" in en-US); the time is left out when
// the value is exactly midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);
// Date-time patterns: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm (months;
// minutes right after h or hh), yy yyyy, h hh (12-hour when an am/pm specifier follows), n nn,
// s ss, z zzz, t (short time) tt (long time), c (short date + long time unless midnight),
// am/pm a/p ampm, '/' and ':' for the settings' separators, quoted text copied. Letters in any case.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings);
