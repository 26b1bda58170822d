/*
 * Turns numbers, booleans, GUIDs, dates and format patterns into text and back, and supplies
 * string, UTF-8, random, file-name and clock helpers. Doubles are rounded by std::to_chars, read
 * back into a TDecimal, and then laid out by WriteGeneral, RenderSection, AppendFixed or
 * AppendExponent. Parsers come in families: the Try form reports failure and leaves its output
 * alone, the plain form raises EConvertError through RaiseConvert, and the Def form returns a
 * default. UTF-8 decoding goes through DecodeUtf8, whose one-byte step on malformed input the
 * callers rely on. Shared state is limited to the random generators, the test seed with its
 * generation count, and the test clock.
 */
#include "platform/SysUtils.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <atomic>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/IOUtils.h"

// ============================================================================================
// Decimal digits of a double
// ============================================================================================

namespace {

// A rounded decimal form of |v|: the value is 0.Digits[0]Digits[1]... x 10^Point, so Point is the
// number of digits in front of the decimal point (zero or negative for values below 1). No leading
// and no trailing zeros; Count == 0 means the value rounded to zero.
struct TDecimal {
  char Digits[40];
  // Digits in use. The array holds characters '0' to '9' without a terminator, so readers must
  // stop at Count.
  int Count = 0;
  // 123.45 is digits 12345 with Point 3, 0.0012 is digits 12 with Point -2, and 100 is digit 1
  // with Point 3 because its trailing zeros are dropped.
  int Point = 0;
  // Taken from the sign bit, so it is also set for -0.0 and for negatives that rounded to zero.
  // Code writing a minus sign must look at Count as well.
  bool Negative = false;
};

constexpr int kMaxFormatDigits = 18; // the digits pattern formatting shows before padding with zeros

// Reads the text std::to_chars wrote ("123.45", "0.0012" or "1.2345e-07") into d.
void ParseCharsOutput(const char* first, const char* last, TDecimal& d)
{
  // The digits are collected without the point, while digitsBeforePoint tracks where it stood.
  // "1.2345e-07" gives digits 12345, one digit before the point and exponent -7, so Point is -6:
  // 0.12345 x 10^-6.
  d.Count = 0;
  d.Point = 0;
  int digitsBeforePoint = 0;
  bool seenPoint = false;
  bool significant = false;
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p == '.') {
      seenPoint = true;
      continue;
    }
    // Zeros in front of the first other digit are not stored. In "0.0012" the one before the point
    // is ignored and the two behind it bring digitsBeforePoint to -2.
    if (!significant && *p == '0') {
      if (seenPoint)
        --digitsBeforePoint; // a zero right after the point moves the first digit down
      continue;
    }
    significant = true;
    // Digits beyond the array are dropped, but those in front of the point are still counted
    // below, so the magnitude stays right.
    if (d.Count < static_cast<int>(sizeof d.Digits))
      d.Digits[d.Count++] = *p;
    if (!seenPoint)
      ++digitsBeforePoint;
  }
  int exponent = 0;
  // std::from_chars reads a minus sign but refuses a plus, so the '+' that to_chars writes for
  // exponents is stepped over.
  if (p != last) // 'e'
    std::from_chars(p + 1 + (p[1] == '+'), last, exponent);
  // Removing trailing zeros lets writers choose how many to show. Point is not affected, so 1200
  // becomes digits 12 with Point 4.
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0')
    --d.Count;
  d.Point = d.Count == 0 ? 0 : digitsBeforePoint + exponent;
}

// |v| rounded to at most `significant` digits (1..kMaxFormatDigits+); exact ties go to even.
void ToSignificant(double v, int significant, TDecimal& d)
{
  // Scientific form has one digit in front of the point, so a precision of significant - 1 gives
  // the wanted total. 1234.5 to 3 digits is "1.23e+03", which becomes digits 123 with Point 4.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::scientific,
                               significant - 1);
  ParseCharsOutput(buffer, r.ptr, d);
  d.Negative = std::signbit(v);
}

// |v| rounded to `decimals` places after the point, but to no more than `maxSignificant` digits
// (further digits of the binary value are not meaningful and are shown as zeros).
void ToDecimals(double v, int decimals, int maxSignificant, TDecimal& d)
{
  // The first rounding finds the magnitude. Where fewer digits are wanted, v itself is rounded
  // again instead of these digits, since rounding twice could turn a value just under a half into
  // a tie.
  ToSignificant(v, maxSignificant, d);
  if (d.Count == 0)
    return;
  // For 123.456 with 2 decimals Point is 3, so 5 digits are needed and the result is 12346 with
  // Point 3. When this reaches maxSignificant, the first rounding already is the answer.
  const int needed = d.Point + decimals; // significant digits up to the last decimal shown
  if (needed >= maxSignificant)
    return;
  char buffer[400];
  if (needed < 0) {
    // Below half a unit of the last decimal: zero.
    d.Count = 0;
    // Point is reset together with Count, because renderers use Point to count integer digits even
    // when there are no digits.
    d.Point = 0;
  } else if (needed == 0) {
    // Between a tenth and one unit of the last decimal: zero or one unit. |v| < 1 and a double
    // has no more than 340 decimals, so the fixed text fits.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::fixed,
                                 std::min(decimals, 380));
    // With one decimal, 0.06 has Point -1 and needed 0. It prints as "0.1", digit 1 with Point 0,
    // while 0.04 prints as "0.0" and leaves Count 0.
    ParseCharsOutput(buffer, r.ptr, d);
  } else {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::scientific,
                                 needed - 1);
    ParseCharsOutput(buffer, r.ptr, d);
  }
  d.Negative = std::signbit(v);
}

// Writes at most four characters and no terminator, and returns the end. The 8-byte buffers of the
// Append functions depend on that length.
char* WriteNonFinite(char* out, double v)
{
  const char* text = std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// Writes the decimal digits of v; out needs room for 20 characters.
char* WriteUnsigned(char* out, uint64_t v)
{
  // Twenty characters hold the largest value, 18446744073709551615. No terminator is written;
  // callers use the returned end.
  return std::to_chars(out, out + 20, v).ptr;
}

// Writes d in the general form: fixed while -5 <= exponent <= precision-1, otherwise d.dddE-x.
char* WriteGeneral(char* out, const TDecimal& d, int precision, char decimalSeparator, int minExponentDigits,
                   bool plusSign)
{
  // Leaves before the sign is looked at, so -0.0 prints as "0".
  if (d.Count == 0) {
    *out++ = '0';
    return out;
  }
  if (d.Negative)
    *out++ = '-';
  // Point is one more than the usual exponent: 1234.5 has Point 4 and exponent 3. With precision
  // 15, 1E15 takes the exponent form and so does 0.000001 (exponent -6), while 0.00001 is still
  // written out.
  const int exponent = d.Point - 1;
  if (exponent < -5 || exponent >= precision) {
    *out++ = d.Digits[0];
    if (d.Count > 1) {
      *out++ = decimalSeparator;
      std::memcpy(out, d.Digits + 1, d.Count - 1);
      out += d.Count - 1;
    }
    *out++ = 'E';
    if (exponent < 0)
      *out++ = '-';
    else if (plusSign)
      *out++ = '+';
    char digits[20];
    char* end = WriteUnsigned(digits, static_cast<uint64_t>(std::abs(exponent)));
    for (int pad = minExponentDigits - static_cast<int>(end - digits); pad > 0; --pad)
      *out++ = '0';
    std::memcpy(out, digits, end - digits);
    return out + (end - digits);
  }
  // No integer digits: the zeros that Point counts below the decimal point come first. Digits 12
  // with Point -2 give "0." then "00" then "12".
  if (d.Point <= 0) {
    *out++ = '0';
    *out++ = decimalSeparator;
    for (int i = d.Point; i < 0; ++i)
      *out++ = '0';
    std::memcpy(out, d.Digits, d.Count);
    return out + d.Count;
  }
  // A whole number: the trailing zeros dropped from TDecimal are put back, so digits 12345 with
  // Point 7 give 1234500.
  if (d.Count <= d.Point) {
    std::memcpy(out, d.Digits, d.Count);
    out += d.Count;
    for (int i = d.Count; i < d.Point; ++i)
      *out++ = '0';
    return out;
  }
  std::memcpy(out, d.Digits, d.Point);
  out += d.Point;
  *out++ = decimalSeparator;
  std::memcpy(out, d.Digits + d.Point, d.Count - d.Point);
  return out + (d.Count - d.Point);
}

// Builds messages such as "'abc' is not a valid integer value". It never returns, so callers need
// no branch after it.
[[noreturn]] void RaiseConvert(const char* what, std::string_view text)
{
  std::string message;
  message.reserve(text.size() + 40);
  message += '\'';
  message += text;
  message += "' is not a valid ";
  message += what;
  throw EConvertError(std::move(message));
}

// Number text may start with blanks (spaces); tabs and line breaks separate tokens before that.
bool IsBlank(char c)
{
  return c == ' ';
}

} // namespace

// The local static is built on the first call, so it can also be used while other globals are
// still being initialised, when InvariantFormatSettings may not exist yet.
const TFormatSettings& TFormatSettings::Invariant()
{
  static const TFormatSettings settings;
  return settings;
}

const TFormatSettings InvariantFormatSettings;

// ============================================================================================
// Integers
// ============================================================================================

std::string IntToStr(int64_t value)
{
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string UIntToStr(uint64_t value)
{
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Pads with zeros up to `digits` but never shortens: 255 with 4 digits gives "00FF", and 4096 with
// 2 gives "1000". std::to_chars writes lower-case letters, which the loop raises.
std::string IntToHex(uint64_t value, int digits)
{
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  std::string result;
  const int length = static_cast<int>(end - buffer);
  if (digits > length)
    result.assign(static_cast<std::size_t>(digits - length), '0');
  for (char* p = buffer; p != end; ++p)
    result += static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p);
  return result;
}

namespace {

// Reads integer text into a value of `bits` width (32 or 64). Decimal text must fit the signed
// range; hex text may use every bit and wraps into the signed type.
bool ParseInteger(std::string_view text, int bits, int64_t& value)
{
  // The order is blanks, one sign, an optional hex prefix, then digits up to the very end.
  // Trailing blanks therefore fail, and `value` is written only on success.
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && IsBlank(*p))
    ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-'))
    negative = *p++ == '-';
  if (p == end)
    return false;

  // The largest magnitude allowed. A negative number may be one larger: for 32 bits that is
  // 2147483648 with a minus sign and 2147483647 without.
  const uint64_t limit = (bits == 64 ? uint64_t{1} << 63 : uint64_t{1} << 31) - (negative ? 0 : 1);
  uint64_t magnitude = 0;
  // Fast path for plain decimal text; "0x" and everything else from_chars stops at goes on below.
  if (*p >= '0' && *p <= '9') {
    const auto r = std::from_chars(p, end, magnitude);
    if (r.ec == std::errc() && r.ptr == end) {
      if (magnitude > limit)
        return false;
      // The negation is done unsigned, so a magnitude of 2^63 becomes the lowest int64_t without
      // signed overflow.
      value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
      return true;
    }
    // from_chars may have stored the part it could read, as the 0 of "0x1F", and the digit loops
    // below start from zero.
    magnitude = 0;
  }

  bool hex = false;
  // The hex prefixes are "$", a bare "x" and "0x", in either letter case. A sign in front of them
  // has already been taken, and a prefix without digits fails below.
  if (*p == '$' || *p == 'x' || *p == 'X') {
    hex = true;
    ++p;
  } else if (*p == '0' && end - p > 1 && (p[1] == 'x' || p[1] == 'X')) {
    hex = true;
    p += 2;
  }
  if (p == end)
    return false;

  if (hex) {
    const uint64_t hexLimit = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
    for (; p != end; ++p) {
      const int digit = HexDigitValue(*p);
      // Tested before the shift so that no bits are lost: in 32-bit mode a magnitude above
      // 0x0FFFFFFF has no room for another digit. Leading zeros cost nothing, so long zero-padded
      // text still passes.
      if (digit < 0 || magnitude > (hexLimit >> 4))
        return false;
      magnitude = (magnitude << 4) | static_cast<uint64_t>(digit);
    }
    // Two's complement negation, so "-$1" gives -1.
    if (negative)
      magnitude = ~magnitude + 1;
    // Narrowing to 32 bits before widening carries the sign: "$FFFFFFFF" gives -1 here and
    // 4294967295 in 64-bit mode.
    if (bits == 32)
      value = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    else
      value = static_cast<int64_t>(magnitude);
    return true;
  }

  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9 || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude))
      return false;
  }
  if (magnitude > limit)
    return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

} // namespace

// ParseInteger has already held the number to 32 bits, so the cast loses nothing. On failure
// `value` keeps what the caller had in it.
bool TryStrToInt(std::string_view text, int32_t& value) noexcept
{
  int64_t v = 0;
  if (!ParseInteger(text, 32, v))
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) noexcept
{
  return ParseInteger(text, 64, value);
}

int32_t StrToInt(std::string_view text)
{
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    RaiseConvert("integer value", text);
  return value;
}

int64_t StrToInt64(std::string_view text)
{
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    RaiseConvert("integer value", text);
  return value;
}

// Any text StrToInt would raise for gives defaultValue, including numbers out of range. The caller
// cannot tell that from text that spells the default.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue) noexcept
{
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : defaultValue;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) noexcept
{
  int64_t value = 0;
  return TryStrToInt64(text, value) ? value : defaultValue;
}

// ============================================================================================
// Floating point text
// ============================================================================================

char* FloatToStrBuf(char* buffer, double value, char decimalSeparator) noexcept
{
  // Uses 15 significant digits, so 0.1 + 0.2 prints as "0.3". The text need not read back to the
  // identical double. No terminator is written; the end pointer is returned.
  if (!std::isfinite(value))
    return WriteNonFinite(buffer, value);
  TDecimal d;
  ToSignificant(value, 15, d);
  return WriteGeneral(buffer, d, 15, decimalSeparator, 0, false);
}

std::string FloatToStr(double value)
{
  return FloatToStr(value, TFormatSettings::Invariant());
}

std::string FloatToStr(double value, const TFormatSettings& settings)
{
  char buffer[FloatToStrBufferSize];
  return std::string(buffer, FloatToStrBuf(buffer, value, settings.DecimalSeparator));
}

namespace {

// Checks the float grammar and hands the digits to from_chars. T is double or float, read directly
// so a float is rounded once.
template <typename T>
bool ParseFloat(std::string_view text, T& value, char decimalSeparator)
{
  // Takes leading blanks, a sign, digits with at most one separator, and an optional exponent.
  // `value` is written only on success, and words such as "inf" or "nan" fail because at least one
  // digit is required.
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && IsBlank(*p))
    ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-'))
    negative = *p++ == '-';

  // Fast path for the usual text: from_chars takes it whole. Starting with a digit or the point,
  // from_chars accepts exactly the grammar below; anything it leaves or rejects goes the long way.
  if (decimalSeparator == '.' && p != end && ((*p >= '0' && *p <= '9') || *p == '.')) {
    T result{};
    const auto r = std::from_chars(p, end, result, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == end) {
      value = negative ? -result : result;
      return true;
    }
  }

  const char* start = p;
  const char* separator = nullptr;
  int digits = 0;
  int leadingZeros = 0; // zeros in front of the first significant digit
  int integerDigits = 0;
  // The counts kept here serve the out-of-range case below. In "0.001" there are 4 digits, 3
  // leading zeros and 1 integer digit, which places the first significant digit at 1 - 3 = -2.
  for (; p != end; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (*p == '0' && digits == leadingZeros)
        ++leadingZeros;
      ++digits;
      if (!separator)
        ++integerDigits;
    } else if (*p == decimalSeparator && !separator) {
      separator = p;
    } else {
      break;
    }
  }
  int exponent = 0;
  // An exponent counts only after at least one digit. Once the 'e' is there, digits must follow it
  // up to the end, so "1e", "1e+" and "1e5x" fail.
  if (digits > 0 && p != end && (*p == 'e' || *p == 'E')) {
    const char* e = p + 1;
    bool negativeExponent = false;
    if (e != end && (*e == '+' || *e == '-'))
      negativeExponent = *e++ == '-';
    if (e == end)
      return false;
    for (; e != end; ++e) {
      if (*e < '0' || *e > '9')
        return false;
      // Stops growing after six digits, so an endless exponent cannot overflow the int. Such a
      // value is far outside the range of a double anyway.
      if (exponent < 100000)
        exponent = exponent * 10 + (*e - '0');
    }
    if (negativeExponent)
      exponent = -exponent;
  } else if (p != end || digits == 0) {
    return false;
  }

  // from_chars knows only '.'; another separator is swapped in a small copy.
  char local[128];
  const char* first = start;
  const char* last = end;
  std::string heap;
  if (separator && decimalSeparator != '.') {
    const std::size_t n = static_cast<std::size_t>(end - start);
    char* copy = local;
    // Only text too long for the local array goes to the heap. `heap` is declared outside this
    // block because `first` and `last` may point into it until the conversion is done.
    if (n > sizeof local) {
      heap.assign(start, end);
      copy = heap.data();
    } else {
      std::memcpy(local, start, n);
    }
    // The separator is one character, so replacing it in place keeps the length: "1,5" is
    // converted as "1.5".
    copy[separator - start] = '.';
    first = copy;
    last = copy + n;
  }
  T result{};
  const auto r = std::from_chars(first, last, result, std::chars_format::general);
  // For "1e400" the sum below is 1 - 0 + 400, above zero, so the text is refused. For "0.001e-400"
  // it is 1 - 3 - 400, so the result is zero. Text with only zeros is zero whatever its exponent.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large fails; too small is zero. The decimal exponent of the first significant digit
    // tells the two apart.
    if (digits == leadingZeros)
      result = 0;
    else if (static_cast<int64_t>(integerDigits) - leadingZeros + exponent > 0)
      return false;
    else
      result = 0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return false;
  }
  // The sign goes on after conversion, so "-0" gives negative zero.
  value = negative ? -result : result;
  return true;
}

} // namespace

// Expects '.' as the separator whatever the user's settings are, which suits text in files. The
// overload taking settings is for text written with another separator.
bool TryStrToFloat(std::string_view text, double& value) noexcept
{
  return ParseFloat(text, value, '.');
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) noexcept
{
  return ParseFloat(text, value, settings.DecimalSeparator);
}

bool TryStrToFloat(std::string_view text, float& value) noexcept
{
  return ParseFloat(text, value, '.');
}

bool TryStrToFloat(std::string_view text, float& value, const TFormatSettings& settings) noexcept
{
  return ParseFloat(text, value, settings.DecimalSeparator);
}

double StrToFloat(std::string_view text)
{
  return StrToFloat(text, TFormatSettings::Invariant());
}

double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
  double value = 0;
  if (!ParseFloat(text, value, settings.DecimalSeparator))
    RaiseConvert("floating point value", text);
  return value;
}

double StrToFloatDef(std::string_view text, double defaultValue) noexcept
{
  double value = 0;
  return ParseFloat(text, value, '.') ? value : defaultValue;
}

double StrToFloatDef(std::string_view text, double defaultValue, const TFormatSettings& settings) noexcept
{
  double value = 0;
  return ParseFloat(text, value, settings.DecimalSeparator) ? value : defaultValue;
}

// ============================================================================================
// FormatFloat
// ============================================================================================

namespace {

// What one section of a pattern asks for.
struct TSectionInfo {
  // For "#,##0.00" the analysis gives 4 integer placeholders, 1 minimum integer digit, 2 minimum
  // and 2 maximum decimals, and Thousands set.
  int IntPlaceholders = 0;  // '0' and '#' in front of the point
  int MinIntDigits = 0;     // placeholders from the first '0' in front of the point
  int MinDecimals = 0;      // decimals up to the last '0' behind the point
  int MaxDecimals = 0;      // all placeholders behind the point
  // Set by a ',' outside quotes. Where it stands does not matter; groups are counted from the
  // decimal point.
  bool Thousands = false;
  // Set by an 'E' or 'e' outside quotes with '+' or '-' right behind it. Without the sign the
  // letter is plain text.
  bool Scientific = false;
};

// Splits the pattern into its sections at ';' outside quotes.
int SplitSections(std::string_view pattern, std::string_view sections[3])
{
  // Returns 1 to 3 sections. After the second split a further ';' stays in the third section as
  // text. The sections are views into `pattern`, quotes included.
  int count = 0;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' && count < 2) {
      sections[count++] = pattern.substr(start, i - start);
      start = i + 1;
    }
  }
  sections[count++] = pattern.substr(start);
  return count;
}

// Counts what a section asks for before any digit is rounded. It must read quotes, the point and
// exponents just as RenderSection does, or the counts would not fit the placeholders rendered
// later.
TSectionInfo AnalyseSection(std::string_view s)
{
  TSectionInfo info;
  bool afterPoint = false;
  bool zeroSeen = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '0':
    case '#':
      if (afterPoint) {
        ++info.MaxDecimals;
        // Takes the position of the last '0', so in "0.#0#" two decimals are always shown and a
        // third only when it is not zero.
        if (c == '0')
          info.MinDecimals = info.MaxDecimals;
      } else {
        ++info.IntPlaceholders;
        if (c == '0')
          zeroSeen = true;
        if (zeroSeen)
          ++info.MinIntDigits;
      }
      break;
    case '.':
      afterPoint = true;
      break;
    case ',':
      info.Thousands = true;
      break;
    case 'E':
    case 'e':
      if (i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
        info.Scientific = true;
        // The exponent's own zeros are not digit placeholders of the mantissa.
        for (i += 2; i < s.size() && s[i] == '0'; ++i) {
        }
        // The loop stopped one past the zeros, and the outer loop advances again by itself.
        --i;
      }
      break;
    default:
      break;
    }
  }
  return info;
}

// Renders one section with the digits in d (already rounded as the section asks).
void RenderSection(std::string& out, std::string_view s, const TSectionInfo& info, const TDecimal& d, int exponent,
                   const TFormatSettings& settings)
{
  // Integer digits: the digits in front of the point, padded with zeros to the minimum.
  char intDigits[400];
  // The digits are laid out first because placeholders are filled by their distance from the
  // point, which needs the total count. The value 5 under "000" gives "005", and 0.5 under "#.##"
  // gives no integer digits at all.
  int intCount = 0;
  const int actualInt = std::max(d.Point, 0);
  const int padLimit = static_cast<int>(sizeof intDigits) - actualInt; // a double has <= 309 integer digits
  for (int pad = std::min(info.MinIntDigits, padLimit) - actualInt; pad > 0; --pad)
    intDigits[intCount++] = '0';
  for (int i = 0; i < actualInt && intCount < static_cast<int>(sizeof intDigits); ++i)
    intDigits[intCount++] = i < d.Count ? d.Digits[i] : '0';
  // Decimals actually shown: trailing zeros beyond the minimum are dropped.
  char decDigits[400];
  int decCount = 0;
  // For 0.05 the digit is 5 and Point is -1: index -1 yields '0' and index 0 yields '5'.
  for (int i = 0; i < info.MaxDecimals && i < static_cast<int>(sizeof decDigits); ++i) {
    const int index = d.Point + i; // the digit worth 10^-(i+1)
    decDigits[decCount++] = (index >= 0 && index < d.Count) ? d.Digits[index] : '0';
  }
  while (decCount > info.MinDecimals && decDigits[decCount - 1] == '0')
    --decCount;

  auto emitIntDigit = [&](int position) { // position counts from the point leftwards, 0-based
    // Position 0 is the units digit and gets no separator. In 1234567, positions 6 and 3 are
    // followed by one, which gives 1,234,567.
    out += intDigits[intCount - 1 - position];
    if (info.Thousands && position > 0 && position % 3 == 0)
      out += settings.ThousandSeparator;
  };

  int intPlaceholderIndex = 0;
  int decIndex = 0;
  bool afterPoint = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    switch (c) {
    case '"':
    case '\'':
      quote = c;
      break;
    case '0':
    case '#':
      if (afterPoint) {
        if (decIndex < decCount)
          out += decDigits[decIndex];
        ++decIndex;
      } else {
        // The placeholder's distance from the last integer placeholder. Under "00-00", 1234 fills
        // positions 3 and 2, then the dash, then 1 and 0: "12-34".
        const int position = info.IntPlaceholders - 1 - intPlaceholderIndex;
        // Under "0.00", 12345.6 has five digits for one placeholder, so positions 4 to 1 are
        // written here and position 0 just below.
        if (intPlaceholderIndex == 0)
          for (int extra = intCount - 1; extra > position; --extra)
            emitIntDigit(extra); // more digits than placeholders: all go in front
        // A position past the digits available writes nothing. Zeros that '0' placeholders demand
        // are already among intDigits.
        if (position < intCount)
          emitIntDigit(position);
        ++intPlaceholderIndex;
      }
      break;
    case '.':
      // Only the first point counts. Its separator is left out when no decimals remain, so 3 under
      // "0.##" is "3".
      if (!afterPoint) {
        afterPoint = true;
        if (info.IntPlaceholders == 0 && intCount > 0) // ".00" with an integer part
          for (int extra = intCount - 1; extra >= 0; --extra)
            emitIntDigit(extra);
        if (decCount > 0)
          out += settings.DecimalSeparator;
      }
      break;
    case ',':
      break;
    case 'E':
    case 'e':
      // A '+' in the pattern shows the sign of both positive and negative exponents, a '-' only
      // that of negative ones. The zeros behind it give the minimum number of exponent digits.
      if (info.Scientific && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
        out += c;
        if (exponent < 0)
          out += '-';
        else if (s[i + 1] == '+')
          out += '+';
        int zeros = 0;
        for (i += 2; i < s.size() && s[i] == '0'; ++i)
          ++zeros;
        --i;
        char buffer[20];
        char* end = WriteUnsigned(buffer, static_cast<uint64_t>(std::abs(exponent)));
        for (int pad = zeros - static_cast<int>(end - buffer); pad > 0; --pad)
          out += '0';
        out.append(buffer, end);
      } else {
        out += c;
      }
      break;
    default:
      out += c;
      break;
    }
  }
}

// Rounds |value| as the section asks; returns the exponent shown in scientific form.
int RoundForSection(double value, const TSectionInfo& info, TDecimal& d)
{
  // Plain sections fix the number of decimals, while scientific ones fix the number of significant
  // digits, which is the count of mantissa placeholders.
  if (!info.Scientific) {
    ToDecimals(value, info.MaxDecimals, kMaxFormatDigits, d);
    return 0;
  }
  const int significant = std::clamp(info.IntPlaceholders + info.MaxDecimals, 1, kMaxFormatDigits);
  ToSignificant(value, significant, d);
  if (d.Count == 0)
    return 0;
  // 1234.5 under "0.00E+00" is rounded to digits 123 with Point 4. The exponent is 4 - 1 = 3 and
  // Point becomes 1, so the text is "1.23E+03".
  const int exponent = d.Point - info.IntPlaceholders;
  d.Point = info.IntPlaceholders; // the digits now stand in front of the exponent
  return exponent;
}

} // namespace

std::string FormatFloat(std::string_view pattern, double value)
{
  return FormatFloat(pattern, value, TFormatSettings::Invariant());
}

std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings)
{
  // Infinities and NaN have no digits to place, and an empty pattern means the general form.
  if (!std::isfinite(value) || pattern.empty())
    return FloatToStr(value, settings);

  std::string_view sections[3];
  const int count = SplitSections(pattern, sections);
  const bool negative = value < 0;
  int chosen = 0;
  // The second section carries its own sign marks, so -2.5 under "0.0;(0.0)" gives "(2.5)". An
  // empty second section falls back to the first with a minus sign.
  if (negative && count >= 2 && !sections[1].empty())
    chosen = 1;

  TSectionInfo info = AnalyseSection(sections[chosen]);
  TDecimal d;
  int exponent = RoundForSection(value, info, d);
  // The third section is chosen by the rounded value, not the exact one: -0.04 under
  // "0.0;(0.0);zero" gives "zero". Its own counts may differ from the first choice, so the value
  // is analysed and rounded again.
  if (d.Count == 0 && count >= 3 && !sections[2].empty()) {
    chosen = 2;
    info = AnalyseSection(sections[2]);
    exponent = RoundForSection(value, info, d);
  }
  std::string out;
  // The first section shows negative numbers with a minus sign; a value that rounds to zero has none.
  if (negative && chosen == 0 && d.Count > 0)
    out += '-';
  RenderSection(out, sections[chosen], info, d, exponent, settings);
  return out;
}

// ============================================================================================
// Booleans
// ============================================================================================

std::string BoolToStr(bool value, bool useBoolStrs)
{
  // Both spellings can be read by TryStrToBool, which takes -1 as true because it is not zero.
  if (useBoolStrs)
    return value ? "True" : "False";
  return value ? "-1" : "0";
}

// Accepts the two words in any letter case, then any number TryStrToFloat reads with '.' as
// separator: zero is false, everything else true.
bool TryStrToBool(std::string_view text, bool& value) noexcept
{
  if (SameText(text, "True")) {
    value = true;
    return true;
  }
  if (SameText(text, "False")) {
    value = false;
    return true;
  }
  double number = 0;
  if (TryStrToFloat(text, number) && !std::isnan(number)) {
    value = number != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view text)
{
  bool value = false;
  if (!TryStrToBool(text, value))
    RaiseConvert("boolean value", text);
  return value;
}

bool StrToBoolDef(std::string_view text, bool defaultValue) noexcept
{
  bool value = false;
  return TryStrToBool(text, value) ? value : defaultValue;
}

// ============================================================================================
// Format
// ============================================================================================

namespace {

[[noreturn]] void RaiseInvalidFormat(std::string_view fmt)
{
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void RaiseMissingArgument(std::string_view fmt)
{
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

// Fixed notation with `decimals` decimals, optionally grouped in thousands.
void AppendFixed(std::string& out, double value, int decimals, bool thousands, const TFormatSettings& settings)
{
  // Handled first, because ToDecimals expects to_chars to produce digits.
  if (!std::isfinite(value)) {
    char buffer[8];
    out.append(buffer, WriteNonFinite(buffer, value));
    return;
  }
  TDecimal d;
  ToDecimals(value, decimals, kMaxFormatDigits, d);
  if (d.Negative && d.Count > 0)
    out += '-';
  // At least one integer digit is written, so 0.5 shows as "0.50" with two decimals. The digits
  // the TDecimal does not hold, such as dropped trailing zeros, are filled in as '0'.
  const int intCount = std::max(d.Point, 1);
  for (int i = 0; i < intCount; ++i) {
    const int position = intCount - 1 - i;
    out += (d.Point > 0 && i < d.Count) ? d.Digits[i] : '0';
    if (thousands && position > 0 && position % 3 == 0)
      out += settings.ThousandSeparator;
  }
  if (decimals > 0) {
    out += settings.DecimalSeparator;
    for (int i = 0; i < decimals; ++i) {
      const int index = d.Point + i;
      out += (index >= 0 && index < d.Count) ? d.Digits[index] : '0';
    }
  }
}

// Scientific notation with `precision` significant digits and an exponent of at least 3 digits.
void AppendExponent(std::string& out, double value, int precision, const TFormatSettings& settings)
{
  if (!std::isfinite(value)) {
    char buffer[8];
    out.append(buffer, WriteNonFinite(buffer, value));
    return;
  }
  // Unlike the general form, trailing zeros are put back up to `precision`. 1234.5 with precision
  // 5 gives "1.2345E+003", and with precision 6 "1.23450E+003".
  TDecimal d;
  ToSignificant(value, precision, d);
  if (d.Negative && d.Count > 0)
    out += '-';
  out += d.Count > 0 ? d.Digits[0] : '0';
  if (precision > 1) {
    out += settings.DecimalSeparator;
    for (int i = 1; i < precision; ++i)
      out += i < d.Count ? d.Digits[i] : '0';
  }
  // A zero has no digits to take an exponent from and is shown with +000.
  const int exponent = d.Count > 0 ? d.Point - 1 : 0;
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  char buffer[20];
  char* end = WriteUnsigned(buffer, static_cast<uint64_t>(std::abs(exponent)));
  for (int pad = 3 - static_cast<int>(end - buffer); pad > 0; --pad)
    out += '0';
  out.append(buffer, end);
}

// `precision` sets both the number of digits and the size at which the exponent form begins. The
// caller keeps it within 1 to kMaxFormatDigits, for which the 64-byte buffer has room.
void AppendGeneral(std::string& out, double value, int precision, const TFormatSettings& settings)
{
  char buffer[64];
  if (!std::isfinite(value)) {
    out.append(buffer, WriteNonFinite(buffer, value));
    return;
  }
  TDecimal d;
  ToSignificant(value, precision, d);
  out.append(buffer, WriteGeneral(buffer, d, precision, settings.DecimalSeparator, 0, false));
}

// The integer of an argument for the integer conversions; floats and text do not qualify.
bool IntegerArg(const TFormatArg& arg, int64_t& signedValue, uint64_t& bits)
{
  switch (arg.Kind()) {
  case TFormatArg::TKind::Int:
    // The argument -1 gives bits 0xFFFFFFFF, so %x prints FFFFFFFF and %u prints 4294967295. A
    // number outside the 32-bit range keeps its full 64-bit pattern.
    signedValue = arg.AsInt();
    // Integers narrower than 64 bits behave as 32-bit ones, the way the platform widens them.
    bits = (signedValue >= std::numeric_limits<int32_t>::min() && signedValue <= std::numeric_limits<int32_t>::max())
               ? static_cast<uint32_t>(static_cast<int32_t>(signedValue))
               : static_cast<uint64_t>(signedValue);
    return true;
  case TFormatArg::TKind::UInt:
    bits = arg.AsUInt();
    signedValue = static_cast<int64_t>(bits);
    return true;
  default:
    return false;
  }
}

// Integers are widened, so %f and its relatives accept them. Beyond 2^53 a double cannot hold
// every integer, and low digits may change.
bool FloatArg(const TFormatArg& arg, double& value)
{
  switch (arg.Kind()) {
  case TFormatArg::TKind::Float:
    value = arg.AsFloat();
    return true;
  case TFormatArg::TKind::Int:
    value = static_cast<double>(arg.AsInt());
    return true;
  case TFormatArg::TKind::UInt:
    value = static_cast<double>(arg.AsUInt());
    return true;
  default:
    return false;
  }
}

// Text longer than the width is never cut, and a width of -1 (absent) adds nothing. The width
// counts bytes, so a UTF-8 letter of two bytes takes up two places.
void AppendPadded(std::string& out, std::string_view text, int width, bool leftAlign)
{
  const int pad = width - static_cast<int>(text.size());
  if (pad > 0 && !leftAlign)
    out.append(static_cast<std::size_t>(pad), ' ');
  out += text;
  if (pad > 0 && leftAlign)
    out.append(static_cast<std::size_t>(pad), ' ');
}

// Digits with a minimum count, the sign in front of the zeros.
void AppendMinDigits(std::string& out, std::string_view digits, bool negative, int minDigits)
{
  // The sign is not part of the minimum: -42 with 5 digits gives "-00042".
  if (negative)
    out += '-';
  for (int pad = minDigits - static_cast<int>(digits.size()); pad > 0; --pad)
    out += '0';
  out += digits;
}

} // namespace

std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args, const TFormatSettings& settings)
{
  // Copies plain text up to the next '%', then reads index, '-', width, '.', precision and type in
  // that order. Each item is built apart in `item` so that padding can be worked out from its
  // length.
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t argIndex = 0;
  std::string item;
  const char* p = fmt.data();
  const char* end = p + fmt.size();

  auto nextArg = [&]() -> const TFormatArg& {
    // Running out of arguments raises instead of printing something in their place. Arguments left
    // over at the end are ignored.
    if (argIndex >= args.size())
      RaiseMissingArgument(fmt);
    return args[argIndex++];
  };
  // A number in the specifier, or "*" taking it from the arguments; -1 when absent.
  auto readNumber = [&]() -> int {
    // A '*' uses up an argument ahead of the value itself, so "%*d" takes the width first and then
    // the number. Negative arguments count as absent.
    if (p != end && *p == '*') {
      ++p;
      const TFormatArg& arg = nextArg();
      if (arg.Kind() != TFormatArg::TKind::Int && arg.Kind() != TFormatArg::TKind::UInt)
        RaiseInvalidFormat(fmt);
      return static_cast<int>(std::clamp<int64_t>(arg.AsInt(), -1, 4096));
    }
    if (p == end || *p < '0' || *p > '9')
      return -1;
    int n = 0;
    // Capped at every step, so a long row of digits can neither overflow the int nor ask for an
    // enormous field.
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
      n = std::min(n * 10 + (*p - '0'), 4096);
    return n;
  };

  while (p != end) {
    const char* percent = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
    if (!percent) {
      out.append(p, end);
      break;
    }
    out.append(p, percent);
    p = percent + 1;
    if (p == end)
      RaiseInvalidFormat(fmt);
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }

    // Whether this number is an argument index or the width is known only once the next character
    // is seen. After a ':' it is reset to -1 so that the width is read anew.
    int number = readNumber();
    if (p != end && *p == ':') { // "%1:s": explicit argument index
      ++p;
      if (number < 0)
        number = 0;
      // Later specifiers carry on from here: "%1:s %s" prints arguments 1 and 2. An index past the
      // end raises in nextArg.
      argIndex = static_cast<std::size_t>(number);
      number = -1;
    }
    bool leftAlign = false;
    // The '-' comes before the width, so it can only follow '%' or an index. In "%-10s" the first
    // readNumber found nothing and the second one reads 10.
    if (number < 0 && p != end && *p == '-') {
      leftAlign = true;
      ++p;
    }
    const int width = number >= 0 ? number : readNumber();
    int precision = -1;
    if (p != end && *p == '.') {
      ++p;
      precision = readNumber();
      if (precision < 0)
        precision = 0;
    }
    if (p == end)
      RaiseInvalidFormat(fmt);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so %D and %d are the same.
    const char type = static_cast<char>(*p++ | 0x20);
    const TFormatArg& arg = nextArg();

    item.clear();
    int64_t signedValue = 0;
    uint64_t bits = 0;
    double floatValue = 0;
    char digits[32];
    switch (type) {
    case 'd':
      if (!IntegerArg(arg, signedValue, bits))
        RaiseInvalidFormat(fmt);
      // Unsigned arguments are printed from their full 64 bits. Going through signedValue would
      // show those of 2^63 and above as negative.
      if (arg.Kind() == TFormatArg::TKind::UInt) {
        AppendMinDigits(item, std::string_view(digits, WriteUnsigned(digits, arg.AsUInt())), false, precision);
      } else {
        // Negated as unsigned, so the lowest int64_t has a correct magnitude too.
        const uint64_t magnitude = signedValue < 0 ? 0 - static_cast<uint64_t>(signedValue) : signedValue;
        AppendMinDigits(item, std::string_view(digits, WriteUnsigned(digits, magnitude)), signedValue < 0,
                        precision);
      }
      break;
    case 'u':
      if (!IntegerArg(arg, signedValue, bits))
        RaiseInvalidFormat(fmt);
      AppendMinDigits(item, std::string_view(digits, WriteUnsigned(digits, bits)), false, precision);
      break;
    case 'x': {
      if (!IntegerArg(arg, signedValue, bits))
        RaiseInvalidFormat(fmt);
      item = IntToHex(bits, precision < 0 ? 1 : precision);
      break;
    }
    case 'p':
      if (arg.Kind() != TFormatArg::TKind::Pointer)
        RaiseInvalidFormat(fmt);
      item = IntToHex(arg.AsUInt(), 16);
      break;
    case 'e':
      if (!FloatArg(arg, floatValue))
        RaiseInvalidFormat(fmt);
      // Precision here means significant digits, 15 when absent. For %f, %n and %m it means
      // decimals, 2 when absent and at most 40.
      AppendExponent(item, floatValue, precision < 0 ? 15 : std::clamp(precision, 1, kMaxFormatDigits), settings);
      break;
    case 'f':
    case 'n':
      if (!FloatArg(arg, floatValue))
        RaiseInvalidFormat(fmt);
      AppendFixed(item, floatValue, precision < 0 ? 2 : std::min(precision, 40), type == 'n', settings);
      break;
    case 'm': { // en-US currency: "$1,234.50", negatives in parentheses
      if (!FloatArg(arg, floatValue))
        RaiseInvalidFormat(fmt);
      std::string number;
      AppendFixed(number, std::fabs(floatValue), precision < 0 ? 2 : std::min(precision, 40), true, settings);
      const bool negative = floatValue < 0 && number.find_first_not_of("0.,") != std::string::npos;
      item = negative ? "($" + number + ")" : "$" + number;
      break;
    }
    case 'g':
      if (!FloatArg(arg, floatValue))
        RaiseInvalidFormat(fmt);
      AppendGeneral(item, floatValue, precision < 0 ? 15 : std::clamp(precision, 1, kMaxFormatDigits), settings);
      break;
    case 's':
      if (arg.Kind() == TFormatArg::TKind::String) {
        std::string_view s = arg.AsString();
        if (precision >= 0 && static_cast<std::size_t>(precision) < s.size())
          s = s.substr(0, static_cast<std::size_t>(precision));
        item = s;
      } else if (arg.Kind() == TFormatArg::TKind::Char) {
        item = static_cast<char>(arg.AsUInt());
      } else {
        RaiseInvalidFormat(fmt);
      }
      break;
    default:
      RaiseInvalidFormat(fmt);
    }
    AppendPadded(out, item, width, leftAlign);
  }
  return out;
}

// ============================================================================================
// Strings
// ============================================================================================

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p (p < end). Malformed input gives U+FFFD for one byte, so every
// byte is accounted for and decoding never stalls.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end)
{
  // On success p moves past the whole sequence, 2 to 4 bytes for anything beyond ASCII; on failure
  // it moves by exactly 1. Callers use that to recognise malformed bytes, as the returned U+FFFD
  // may also be real text.
  const unsigned char b0 = *p;
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  int length;
  char32_t cp;
  char32_t minimum;
  // The high bits of the first byte give the length, and the rest start the code point. E2 82 AC
  // starts with 2, then becomes 0x82 and finally 0x20AC.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
    minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
    minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
    minimum = 0x10000;
  } else {
    ++p;
    return kReplacement;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is not read past it.
  if (end - p < length) {
    ++p;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return kReplacement;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses values that a shorter sequence could hold, such as C0 80 for zero, and also surrogates
  // and numbers above the Unicode range.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++p;
    return kReplacement;
  }
  p += length;
  return cp;
}

// Applies `map` to each character and leaves malformed bytes as they are. `map` must send ASCII to
// ASCII, because that path stores the result as a single byte.
template <typename Map>
std::string MapCodePoints(std::string_view s, Map map)
{
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  while (p != end) {
    if (*p < 0x80) {
      out += static_cast<char>(map(static_cast<char32_t>(*p++)));
      continue;
    }
    const auto start = p;
    const char32_t cp = DecodeUtf8(p, end);
    // A valid sequence here has at least two bytes, as ASCII was handled above, so a step of one
    // means the byte was malformed.
    if (p - start == 1) {
      out += static_cast<char>(*start); // keep a stray byte as it was
      continue;
    }
    AppendUtf8(out, map(cp));
  }
  return out;
}

} // namespace

std::string UpperCase(std::string_view s)
{
  std::string out(s);
  for (char& c : out)
    c = AsciiUpper(c);
  return out;
}

std::string LowerCase(std::string_view s)
{
  std::string out(s);
  for (char& c : out)
    c = AsciiLower(c);
  return out;
}

// Simple (one-to-one) case mapping, so "ß" stays one letter as on the platform.
std::string AnsiUpperCase(std::string_view s)
{
  return MapCodePoints(s, [](char32_t c) { return QChar::toUpper(c); });
}

std::string AnsiLowerCase(std::string_view s)
{
  return MapCodePoints(s, [](char32_t c) { return QChar::toLower(c); });
}

bool SameText(std::string_view a, std::string_view b) noexcept
{
  return CompareText(a, b) == 0;
}

// Orders by upper-cased bytes compared as unsigned, so bytes of 0x80 and above come after ASCII.
// When one text is the beginning of the other, the shorter comes first.
int CompareText(std::string_view a, std::string_view b) noexcept
{
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareStr(std::string_view a, std::string_view b) noexcept
{
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares whole upper-cased copies, so letters beyond ASCII match as well. It allocates two
// strings per call, unlike SameText.
bool AnsiSameText(std::string_view a, std::string_view b)
{
  return AnsiUpperCase(a) == AnsiUpperCase(b);
}

bool StartsText(std::string_view subText, std::string_view text) noexcept
{
  return text.size() >= subText.size() && SameText(text.substr(0, subText.size()), subText);
}

// The length test comes first, as the subtraction would wrap around for a longer subText. An empty
// subText matches any text.
bool EndsText(std::string_view subText, std::string_view text) noexcept
{
  return text.size() >= subText.size() && SameText(text.substr(text.size() - subText.size()), subText);
}

namespace {

// The match found is as long as the pattern in both modes, which StringReplace uses to step over
// it. Without case the pattern is tried at each byte in turn.
std::size_t FindText(std::string_view text, std::string_view pattern, std::size_t from, bool ignoreCase)
{
  if (!ignoreCase)
    return text.find(pattern, from);
  if (pattern.size() > text.size())
    return std::string_view::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i)
    if (SameText(text.substr(i, pattern.size()), pattern))
      return i;
  return std::string_view::npos;
}

} // namespace

bool ContainsText(std::string_view text, std::string_view subText) noexcept
{
  return FindText(text, subText, 0, true) != std::string_view::npos;
}

// Returns a view into the caller's bytes, valid only as long as they are. Control characters such
// as tabs and line breaks go as well as spaces; the unsigned comparison keeps UTF-8 bytes from
// looking negative and being trimmed.
std::string_view TrimView(std::string_view s) noexcept
{
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ')
    --last;
  return s.substr(first, last - first);
}

std::string Trim(std::string_view s)
{
  return std::string(TrimView(s));
}

std::string TrimLeft(std::string_view s)
{
  std::size_t first = 0;
  while (first < s.size() && static_cast<unsigned char>(s[first]) <= ' ')
    ++first;
  return std::string(s.substr(first));
}

std::string TrimRight(std::string_view s)
{
  std::size_t last = s.size();
  while (last > 0 && static_cast<unsigned char>(s[last - 1]) <= ' ')
    --last;
  return std::string(s.substr(0, last));
}

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          unsigned flags)
{
  // An empty pattern would match at the same place again and again, and the loop would not end.
  if (oldPattern.empty())
    return std::string(s);
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = FindText(s, oldPattern, from, ignoreCase);
    if (at == std::string_view::npos)
      break;
    out.append(s.substr(from, at - from));
    out.append(newPattern);
    // The search goes on behind the replaced part, so inserted text is not searched again.
    // Replacing all "aa" in "aaa" with "b" gives "ba".
    from = at + oldPattern.size();
    if (!(flags & rfReplaceAll))
      break;
  }
  out.append(s.substr(from));
  return out;
}

// Doubles the quotes inside, so it's becomes 'it''s'.
std::string QuotedStr(std::string_view s)
{
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'')
      out += '\'';
  }
  out += '\'';
  return out;
}

// ============================================================================================
// UTF-16
// ============================================================================================

void AppendUtf8(std::string& out, char32_t cp)
{
  // Values that UTF-8 cannot carry are replaced, so what is appended is well formed for any cp.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view bytes) noexcept
{
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const auto start = p;
    // Only the distance moved matters. A U+FFFD that is properly written in the text takes three
    // bytes and counts as valid.
    DecodeUtf8(p, end);
    if (p - start == 1)
      return false;
  }
  return true;
}

// Valid text is copied unchanged. Otherwise each malformed byte becomes U+FFFD, which takes three
// bytes, so the result can be longer than the input.
std::string MakeValidUtf8(std::string_view bytes)
{
  if (IsValidUtf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p != end)
    AppendUtf8(out, DecodeUtf8(p, end));
  return out;
}

std::string QuoteForMessage(std::string_view text, std::size_t limit)
{
  if (text.size() <= limit)
    return MakeValidUtf8(text);
  std::size_t cut = limit;
  // text[cut] is the first byte left out. While it is a continuation byte, the cut lies inside a
  // character and moves back: 'a' followed by E2 82 AC with limit 2 is cut after the 'a'.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return MakeValidUtf8(text.substr(0, cut)) + "...";
}

// Counts the units Utf8ToUtf16 would produce, without building the text. Characters from U+10000
// take two, and a malformed byte one.
std::size_t Utf16Length(std::string_view utf8) noexcept
{
  std::size_t units = 0;
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto end = p + utf8.size();
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      ++units;
    } else {
      units += DecodeUtf8(p, end) >= 0x10000 ? 2 : 1;
    }
  }
  return units;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
  std::u16string out;
  out.reserve(utf8.size());
  auto p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto end = p + utf8.size();
  while (p != end) {
    const char32_t cp = DecodeUtf8(p, end);
    if (cp >= 0x10000) {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000. U+1F600 leaves
      // 0xF600, which splits into D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // The length is checked before the next unit is read, so a high surrogate at the very end
    // counts as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, cp); // an unpaired surrogate becomes U+FFFD there
  }
  return out;
}

// An index inside a surrogate pair gives the start of that character. With one ASCII letter before
// a four-byte character, indexes 1 and 2 both give offset 1, and index 3 gives 5. An index past
// the end gives the text's size.
std::size_t Utf16IndexToUtf8Offset(std::string_view utf8, std::size_t utf16Index) noexcept
{
  std::size_t units = 0;
  auto const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  auto p = begin;
  const auto end = p + utf8.size();
  while (p != end) {
    const auto start = p;
    const std::size_t width = DecodeUtf8(p, end) >= 0x10000 ? 2 : 1;
    if (units + width > utf16Index)
      return static_cast<std::size_t>(start - begin);
    units += width;
  }
  return utf8.size();
}

std::size_t Utf8OffsetToUtf16Index(std::string_view utf8, std::size_t byteOffset) noexcept
{
  std::size_t units = 0;
  auto const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  auto p = begin;
  const auto end = p + std::min(byteOffset, utf8.size());
  const auto textEnd = begin + utf8.size();
  // Decoding may look beyond byteOffset up to the end of the text, so a character the offset falls
  // into is counted whole. p can then jump past `end`, which is why the test is '<' and not '!='.
  while (p < end)
    units += DecodeUtf8(p, textEnd) >= 0x10000 ? 2 : 1;
  return units;
}

// ============================================================================================
// GUIDs
// ============================================================================================

namespace {

// The seed of SeedRandomForTesting (0: none), and how many times it was set: a thread's generator
// seeds itself anew when the count moved on since it last did.
std::atomic<uint64_t> GTestSeed{0};
// Generators compare this with the count they last saw, which also works when the same seed is set
// twice.
std::atomic<uint32_t> GTestSeedGeneration{0};
// The threads that drew since the seed was last set, in the order they first did.
std::atomic<uint32_t> GTestSeedThreads{0};

std::mt19937_64 NewRandomEngine(uint64_t AStream)
{
  // With a test seed, the seed and AStream alone decide the sequence, so different stream numbers
  // repeat their own sequences in each run. Without one, AStream is not used and the seed comes
  // from the random device.
  if (const uint64_t testSeed = GTestSeed.load(std::memory_order_acquire)) {
    std::seed_seq seed{uint32_t(testSeed), uint32_t(testSeed >> 32), uint32_t(AStream), uint32_t(AStream >> 32)};
    return std::mt19937_64(seed);
  }
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

// The calling thread's generator, for GUIDs: one a thread, so that threads making assets side by
// side never wait for each other.
std::mt19937_64& ThreadRandomEngine()
{
  // Read before the engine is made. If a new seed arrives in between, the comparison below still
  // sees a changed count and seeds again.
  thread_local uint32_t generation = GTestSeedGeneration.load(std::memory_order_acquire);
  // Doubling gives threads the even stream numbers 0, 2, 4 and so on, so that none shares a
  // sequence with the shared generator, which has stream 1.
  thread_local std::mt19937_64 engine =
      NewRandomEngine(GTestSeedThreads.fetch_add(1, std::memory_order_relaxed) << 1);
  if (const uint32_t current = GTestSeedGeneration.load(std::memory_order_acquire); current != generation) {
    generation = current;
    engine = NewRandomEngine(GTestSeedThreads.fetch_add(1, std::memory_order_relaxed) << 1);
  }
  return engine;
}

// The one generator of RandomBelow, shared by every thread.
std::mutex GSharedRandomLock;
// The caller must hold GSharedRandomLock, since neither the engine nor AGeneration is protected
// otherwise.
std::mt19937_64& SharedRandomEngine(uint32_t& AGeneration)
{
  static std::mt19937_64 engine = NewRandomEngine(1);
  if (const uint32_t current = GTestSeedGeneration.load(std::memory_order_acquire); current != AGeneration) {
    AGeneration = current;
    engine = NewRandomEngine(1);
  }
  return engine;
}

std::mt19937_64& GuidEngine()
{
  return ThreadRandomEngine();
}

} // namespace

uint64_t RandomBelow(uint64_t ARange)
{
  // There is no number below zero, and ARange - 1 would wrap around to the full 64-bit range.
  if (ARange == 0)
    return 0;
  static uint32_t generation = 0;
  // Held until the number has been drawn, as drawing changes the engine's state.
  std::lock_guard<std::mutex> lock(GSharedRandomLock);
  return std::uniform_int_distribution<uint64_t>(0, ARange - 1)(SharedRandomEngine(generation));
}

// A seed of 0 returns the generators to the random device. The generation is raised last, so that
// a thread which sees the new count also sees the new seed and the restarted thread numbers. The
// GUID generators do not take this lock.
void SeedRandomForTesting(uint64_t ASeed)
{
  std::lock_guard<std::mutex> lock(GSharedRandomLock);
  GTestSeed.store(ASeed, std::memory_order_release);
  GTestSeedThreads.store(0, std::memory_order_relaxed);
  GTestSeedGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Draws 128 bits and overwrites six with the fixed version and variant marks, leaving 122 random
// ones. Those marks are never all zero, so the result cannot be equal to an empty GUID.
TGUID TGUID::NewGuid()
{
  std::mt19937_64& engine = GuidEngine();
  const uint64_t a = engine();
  const uint64_t b = engine();
  TGUID g;
  g.D1 = static_cast<uint32_t>(a >> 32);
  g.D2 = static_cast<uint16_t>(a >> 16);
  // Keeps 12 random bits and puts 4 in the top digit, so the third group of the text starts with
  // '4'.
  g.D3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000); // version 4: random
  for (int i = 0; i < 8; ++i)
    g.D4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  // The top two bits become 10, so the fourth group of the text starts with 8, 9, A or B.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80); // RFC 4122 variant
  return g;
}

TGUID TGUID::Create(std::string_view text)
{
  return StringToGUID(text);
}

bool TGUID::IsEmpty() const noexcept
{
  return *this == TGUID();
}

std::string TGUID::ToString() const
{
  return GUIDToString(*this);
}

bool operator==(const TGUID& a, const TGUID& b) noexcept
{
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
}

// Compares fields in the order they are printed and D4 byte by byte, so sorting gives the same
// order as sorting the texts of GUIDToString.
bool operator<(const TGUID& a, const TGUID& b) noexcept
{
  if (a.D1 != b.D1)
    return a.D1 < b.D1;
  if (a.D2 != b.D2)
    return a.D2 < b.D2;
  if (a.D3 != b.D3)
    return a.D3 < b.D3;
  return std::memcmp(a.D4, b.D4, 8) < 0;
}

// Uses exactly the fields operator== compares, so equal GUIDs hash alike. D4 is copied in the
// machine's byte order, so the hash may differ between platforms and is meant for use in memory
// only.
std::size_t std::hash<TGUID>::operator()(const TGUID& g) const noexcept
{
  uint64_t tail = 0;
  std::memcpy(&tail, g.D4, 8);
  const uint64_t head = (uint64_t{g.D1} << 32) ^ (uint64_t{g.D2} << 16) ^ g.D3;
  return std::hash<uint64_t>()(head * 0x9E3779B97F4A7C15ull ^ tail);
}

std::string GUIDToString(const TGUID& g)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  // 32 hex digits, 4 dashes and 2 braces. The string starts out full of dashes, so stepping `at`
  // forward is enough to leave one in place.
  std::string s(38, '-');
  std::size_t at = 0;
  s[at++] = '{';
  auto put = [&](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
      s[at++] = hex[(value >> (4 * i)) & 0xF];
  };
  put(g.D1, 8);
  ++at;
  put(g.D2, 4);
  ++at;
  put(g.D3, 4);
  ++at;
  put(g.D4[0], 2);
  put(g.D4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i)
    put(g.D4[i], 2);
  s[at] = '}';
  return s;
}

// Takes only the braced 38-character form. The length test in front keeps the fixed sequence of
// reads inside the text.
bool TryStringToGUID(std::string_view text, TGUID& guid) noexcept
{
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    return false;
  std::size_t at = 1;
  bool ok = true;
  auto read = [&](int digits) {
    uint64_t value = 0;
    for (int i = 0; i < digits; ++i) {
      const int d = HexDigitValue(text[at++]);
      if (d < 0)
        ok = false;
      // For a bad character d is -1, and the mask merely keeps the value in range. `ok` is then
      // false and the result is thrown away.
      value = (value << 4) | static_cast<uint64_t>(d & 0xF);
    }
    return value;
  };
  auto dash = [&] {
    if (text[at++] != '-')
      ok = false;
  };
  TGUID g;
  g.D1 = static_cast<uint32_t>(read(8));
  dash();
  g.D2 = static_cast<uint16_t>(read(4));
  dash();
  g.D3 = static_cast<uint16_t>(read(4));
  dash();
  g.D4[0] = static_cast<uint8_t>(read(2));
  g.D4[1] = static_cast<uint8_t>(read(2));
  dash();
  for (int i = 2; i < 8; ++i)
    g.D4[i] = static_cast<uint8_t>(read(2));
  if (!ok)
    return false;
  guid = g;
  return true;
}

TGUID StringToGUID(std::string_view text)
{
  TGUID g;
  if (!TryStringToGUID(text, g))
    RaiseConvert("GUID value", text);
  return g;
}

// Raises no error code of its own: the result is always 0, and the GUID is returned through the
// parameter.
int32_t CreateGUID(TGUID& guid)
{
  guid = TGUID::NewGuid();
  return 0;
}

// ============================================================================================
// File names
// ============================================================================================

bool IsPathDelimiter(char c) noexcept
{
  return c == '/' || c == '\\';
}

namespace {

// Index just past the last delimiter; a drive prefix "C:" counts as one, as in text written on
// Windows ("C:file.txt").
std::size_t NameStart(std::string_view path)
{
  // "/a/b.txt" gives 3. Both kinds of slash count, and the drive prefix is looked at only when
  // there is no slash at all.
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1]))
      return i;
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))
    return 2;
  return 0;
}

// Index of the extension's dot in the name part, npos without one.
std::size_t ExtensionStart(std::string_view path)
{
  // The last dot must lie in the name: "/a.b/c" has no extension, "a.tar.gz" has ".gz", and in
  // ".profile" the whole name is the extension.
  const std::size_t nameStart = NameStart(path);
  const std::size_t dot = path.rfind('.');
  return (dot == std::string_view::npos || dot < nameStart) ? std::string_view::npos : dot;
}

} // namespace

// ExtractFilePath returns the part in front of the same index, so the two results joined give the
// path back.
std::string ExtractFileName(std::string_view path)
{
  return std::string(path.substr(NameStart(path)));
}

std::string ExtractFilePath(std::string_view path)
{
  return std::string(path.substr(0, NameStart(path)));
}

std::string ExtractFileDir(std::string_view path)
{
  // "/a/b" gives "/a", while "/b" keeps "/" and "C:\x" keeps "C:\". A doubled delimiter in front
  // of the name is also left as it is.
  std::size_t end = NameStart(path);
  // Drop the delimiter, but keep a root ("/", "C:\") whole.
  if (end > 1 && IsPathDelimiter(path[end - 1]) && !IsPathDelimiter(path[end - 2]) && path[end - 2] != ':')
    --end;
  return std::string(path.substr(0, end));
}

std::string ExtractFileExt(std::string_view path)
{
  const std::size_t dot = ExtensionStart(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

// The extension is added as given, so it should bring its own dot. An empty one removes the old
// extension, and a path without an extension gets the new one appended.
std::string ChangeFileExt(std::string_view path, std::string_view extension)
{
  const std::size_t dot = ExtensionStart(path);
  std::string out(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
  out += extension;
  return out;
}

// An empty path becomes a lone delimiter, so a caller that means the current directory has to
// handle that case first.
std::string IncludeTrailingPathDelimiter(std::string_view path)
{
  std::string out(path);
  if (out.empty() || !IsPathDelimiter(out.back()))
    out += PathDelim;
  return out;
}

// Removes one delimiter only, so "a//" becomes "a/" and "/" becomes empty.
std::string ExcludeTrailingPathDelimiter(std::string_view path)
{
  std::string out(path);
  if (!out.empty() && IsPathDelimiter(out.back()))
    out.pop_back();
  return out;
}

std::string SysErrorMessage(int ErrorCode)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // Returns null for numbers the C library does not know, which then get the numbered text below.
  // The description is not translated to the user's language.
  if (const char* text = strerrordesc_np(ErrorCode))
    return text;
#endif
  return "System error " + std::to_string(ErrorCode);
}

// The error_code form does not throw for file system errors, so a missing or unreadable path gives
// false. Links are followed; directories and devices are not files here.
bool FileExists(std::string_view path)
{
  if (NamesNoFile(path))
    return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool DirectoryExists(std::string_view path)
{
  if (NamesNoFile(path))
    return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool DeleteFile(std::string_view path)
{
  // Without this test, remove would also delete an empty directory. For a link to a file the link
  // goes and its target stays.
  if (!FileExists(path))
    return false;
  std::error_code ec;
  return std::filesystem::remove(std::filesystem::path(path), ec);
}

bool ForceDirectories(std::string_view path)
{
  if (path.empty())
    return false;
  std::error_code ec;
  const std::filesystem::path p(path);
  std::filesystem::create_directories(p, ec);
  // Asks for the final state, because create_directories returns false when the directory was
  // already there. A plain file of that name still gives false.
  return std::filesystem::is_directory(p, ec);
}

// ============================================================================================
// Date and time
// ============================================================================================

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Days from 0000-03-01 (proleptic Gregorian) to 1899-12-30, the day TDateTime counts from.
constexpr int64_t kDateTimeEpochDays = 693899;

// Days since 0000-03-01 for a proleptic Gregorian date (H. Hinnant's civil calendar arithmetic).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
  // Years are counted from March, so that the leap day is the last day of a year. January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March. For 1899-12-30 this is 304, with yoe 299 and era 4, so the total is 4 *
  // 146097 + 109511 = 693899, the epoch constant.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// The inverse of DaysFromCivil. 693899 gives era 4, year 299 of the era, day 304 of that year and
// mp 9, which is December 30, 1899.
void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int year)
{
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Splits a date-time into whole days and milliseconds of the day, rounding to the millisecond.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msOfDay)
{
  // Rounding comes before the split, so a time within half a millisecond of midnight moves on to
  // the next day instead of showing 24:00.
  const int64_t total = std::llround(value * kMSecsPerDay);
  days = total / kMSecsPerDay;
  // In dates before the epoch the fraction still counts forwards from midnight: -1.25 is day -1 at
  // 06:00, not 18:00 of the day before.
  msOfDay = std::abs(total) % kMSecsPerDay;
}

} // namespace

TDateTime EncodeDate(int year, int month, int day)
{
  static constexpr int daysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index. 29 February passes only in a leap year,
  // and 1900-01-01 gives 2.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth[month - 1] + (month == 2 && IsLeapYear(year)))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(year, month, day) - kDateTimeEpochDays);
}

// Returns a fraction of a day, so 18:00 is 0.75, to be added to an EncodeDate value. 24:00 and a
// second of 60 are refused.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
  int64_t days = 0;
  int64_t ms = 0;
  SplitDateTime(value, days, ms);
  CivilFromDays(days + kDateTimeEpochDays, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond)
{
  int64_t days = 0;
  int64_t ms = 0;
  SplitDateTime(value, days, ms);
  // ms lies between 0 and 86399999, so the hour cannot exceed 23.
  millisecond = static_cast<int>(ms % 1000);
  second = static_cast<int>(ms / 1000 % 60);
  minute = static_cast<int>(ms / 60000 % 60);
  hour = static_cast<int>(ms / 3600000);
}

namespace {

// The moment of SetNowForTesting, as the bits of a TDateTime (0: the clock).
std::atomic<uint64_t> GTestNow{0};

} // namespace

void SetNowForTesting(TDateTime AMoment)
{
  uint64_t bits = 0;
  std::memcpy(&bits, &AMoment, sizeof bits);
  // Zero means the real clock. The comparison also catches -0.0, whose bits are not zero. The
  // moment 1899-12-30 00:00 therefore cannot be set.
  GTestNow.store(AMoment == 0 ? 0 : bits, std::memory_order_relaxed);
}

// Local time with milliseconds, or the moment set by SetNowForTesting for as long as one is set.
TDateTime Now()
{
  if (const uint64_t bits = GTestNow.load(std::memory_order_relaxed)) {
    TDateTime moment = 0;
    std::memcpy(&moment, &bits, sizeof moment);
    return moment;
  }
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The system may report second 60 for a leap second, which EncodeTime would refuse with an
  // exception.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms % 1000));
}

// The whole-day part of Now, so it follows a moment set for testing as well.
TDateTime Date()
{
  return std::floor(Now());
}

namespace {

constexpr const char* kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

struct TDateParts {
  // Month and Day count from 1 as in a written date, so the month tables are read at Month - 1,
  // while DayOfWeek is an index already.
  int Year, Month, Day, Hour, Minute, Second, MSec, DayOfWeek; // DayOfWeek 0 = Sunday
  bool Midnight;
};

// `at` must not lie beyond the end of s, or the subtraction would wrap around.
bool StartsNoCase(std::string_view s, std::size_t at, std::string_view word)
{
  return s.size() - at >= word.size() && SameText(s.substr(at, word.size()), word);
}

// True when an am/pm specifier follows in the pattern: the hour is then on the 12-hour clock.
bool HasAmPmAfter(std::string_view pattern, std::size_t from)
{
  // Quoted text is skipped, so a quoted "am/pm" does not switch the hour to 12-hour form.
  char quote = 0;
  for (std::size_t i = from; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (StartsNoCase(pattern, i, "am/pm") || StartsNoCase(pattern, i, "a/p") ||
               StartsNoCase(pattern, i, "ampm")) {
      return true;
    }
  }
  return false;
}

// Writes the value without a sign, with leading zeros up to minDigits.
void AppendNumber(std::string& out, int value, int minDigits)
{
  char digits[20];
  char* end = WriteUnsigned(digits, static_cast<uint64_t>(std::abs(value)));
  for (int pad = minDigits - static_cast<int>(end - digits); pad > 0; --pad)
    out += '0';
  out.append(digits, end);
}

void AppendDateTime(std::string& out, std::string_view pattern, const TDateParts& t, const TFormatSettings& fs,
                    int depth)
{
  if (depth > 2) // a settings pattern naming itself must not recurse for ever
    return;
  // Decides what "mm" stands for: the minute in "hh:mm", the month in "yyyy-mm-dd". Nested
  // patterns have a flag of their own.
  bool afterHour = false; // an "m" right after "h" means minutes
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const char lower = AsciiLower(c);
    std::size_t run = 1;
    // Counts repeats of the same letter in either case, as the length picks the form. Other
    // characters have a run of 1, so each '/' or ':' is replaced separately.
    while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lower && lower >= 'a' && lower <= 'z')
      ++run;
    bool hourToken = false;
    switch (lower) {
    case '"':
    case '\'': {
      // Quoted text is copied as it is, and a missing closing quote takes the rest of the pattern.
      // The `continue` leaves afterHour alone, so in a pattern like h'h'mm the "mm" is still the
      // minute.
      const std::size_t close = pattern.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? pattern.size() : close;
      out.append(pattern.substr(i + 1, stop - i - 1));
      i = close == std::string_view::npos ? pattern.size() : close + 1;
      continue;
    }
    case 'c':
      AppendDateTime(out, fs.ShortDateFormat, t, fs, depth + 1);
      // At exact midnight only the date is shown.
      if (!t.Midnight) {
        out += ' ';
        AppendDateTime(out, fs.LongTimeFormat, t, fs, depth + 1);
      }
      run = 1;
      break;
    case 'd':
      if (run == 1 || run == 2)
        AppendNumber(out, t.Day, static_cast<int>(run));
      else if (run == 3)
        out += kShortDayNames[t.DayOfWeek];
      else if (run == 4)
        out += kLongDayNames[t.DayOfWeek];
      else if (run == 5)
        AppendDateTime(out, fs.ShortDateFormat, t, fs, depth + 1);
      else
        AppendDateTime(out, fs.LongDateFormat, t, fs, depth + 1);
      break;
    case 'm':
      // Three or more letters mean a month name even after an hour.
      if (afterHour && run <= 2)
        AppendNumber(out, t.Minute, static_cast<int>(run));
      else if (run <= 2)
        AppendNumber(out, t.Month, static_cast<int>(run));
      else if (run == 3)
        out += kShortMonthNames[t.Month - 1];
      else
        out += kLongMonthNames[t.Month - 1];
      break;
    case 'y':
      if (run <= 2)
        AppendNumber(out, t.Year % 100, 2);
      else
        AppendNumber(out, t.Year, 4);
      break;
    case 'h': {
      int hour = t.Hour;
      // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
      if (HasAmPmAfter(pattern, i + run))
        hour = hour % 12 == 0 ? 12 : hour % 12;
      AppendNumber(out, hour, run >= 2 ? 2 : 1);
      hourToken = true;
      break;
    }
    case 'n':
      AppendNumber(out, t.Minute, run >= 2 ? 2 : 1);
      break;
    case 's':
      AppendNumber(out, t.Second, run >= 2 ? 2 : 1);
      break;
    case 'z':
      // Milliseconds have either no padding or three digits: 7 gives "7" for "z" and "007" for
      // "zz" or "zzz".
      AppendNumber(out, t.MSec, run >= 2 ? 3 : 1);
      break;
    case 't':
      AppendDateTime(out, run >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, t, fs, depth + 1);
      break;
    case 'a':
      if (StartsNoCase(pattern, i, "am/pm")) {
        const bool upper = pattern[i] == 'A';
        out += t.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
        // The run counted only the repeated 'a', so it is set to the length of the whole specifier
        // to step over it. The first letter decides between capitals and small letters.
        run = 5;
      } else if (StartsNoCase(pattern, i, "a/p")) {
        const bool upper = pattern[i] == 'A';
        out += t.Hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
        run = 3;
      } else if (StartsNoCase(pattern, i, "ampm")) {
        // Here the text comes from the settings, so the case of the pattern makes no difference.
        out += t.Hour < 12 ? fs.TimeAMString : fs.TimePMString;
        run = 4;
      } else {
        out += c;
        run = 1;
      }
      break;
    case '/':
      out += fs.DateSeparator;
      break;
    case ':':
      out += fs.TimeSeparator;
      break;
    default:
      out.append(pattern.substr(i, run));
      break;
    }
    // Separators between the hour and an "m" keep it a minute ("h:mm"); any other letter ends that.
    if (hourToken)
      afterHour = true;
    else if (lower >= 'a' && lower <= 'z')
      afterHour = false;
    i += run;
  }
}

TDateParts SplitParts(TDateTime value)
{
  TDateParts t{};
  DecodeDate(value, t.Year, t.Month, t.Day);
  DecodeTime(value, t.Hour, t.Minute, t.Second, t.MSec);
  int64_t days = 0;
  int64_t ms = 0;
  SplitDateTime(value, days, ms);
  // Day 0 gives 6, Saturday, and day 1 gives 0, Sunday. The second remainder brings dates before
  // the epoch back into 0 to 6: day -8 gives 5, Friday.
  t.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7); // 1899-12-30 was a Saturday
  // Tested on the rounded milliseconds, so a value a hair away from midnight also counts as
  // midnight.
  t.Midnight = ms == 0;
  return t;
}

} // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value)
{
  return FormatDateTime(pattern, value, TFormatSettings::Invariant());
}

// The value is split once and the parts are passed down, so nested patterns show the same moment.
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings)
{
  std::string out;
  AppendDateTime(out, pattern, SplitParts(value), settings, 0);
  return out;
}

std::string DateTimeToStr(TDateTime value)
{
  return FormatDateTime("c", value, TFormatSettings::Invariant());
}

// "c" stands for the settings' short date, followed by the long time unless the moment is
// midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
  return FormatDateTime("c", value, settings);
}
