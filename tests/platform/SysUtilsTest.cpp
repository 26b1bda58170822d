/*
 * Pins down the exact text and values produced by the number, string, UTF-16, GUID, path and date
 * helpers, so a change in rounding, limits or wording shows up as a failed comparison. Many tests
 * walk a table of input and expected output, and the parsing tests also feed rejected input and
 * check that the output variable keeps its old value. Errors are compared by message through a
 * shared helper that catches the conversion exception. Some tests change process-wide state,
 * namely the numeric locale, the random seed and the current time, and must put it back before
 * they end because later tests may run in the same process.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

// The first character is the decimal separator and the second the thousands separator, the reverse
// of the default: 1234567.5 comes out as 1.234.567,50.
const TFormatSettings kGerman{',', '.'};

// Runs the callable and returns the text of the EConvertError it throws, so the tests can compare
// the full message and not just the exception type.
template <typename F>
std::string ConvertErrorOf(F&& f)
{
  return qvtest::MessageOf<EConvertError>(f);
}

} // namespace

// ---- FloatToStr ------------------------------------------------------------------------------

TEST(FloatToStr, GeneralFormWithFifteenSignificantDigits)
{
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 is really 0.30000000000000004 and
  // prints as 0.3, while 0.1f widened to double differs from 0.1 by the ninth decimal and so shows
  // it. The choice between fixed and exponent form depends on the size of the rounded value, not
  // on its digit count, so 0.000012345 stays fixed and 0.0000099999 does not. Negative zero loses
  // its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {1200.0, "1200"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {3.14159265358979, "3.14159265358979"},
      {123456789012345.0, "123456789012345"},     // 15 integer digits stay fixed
      {999999999999999.9, "1E15"},                // rounds up to 16 integer digits
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e100, "1E100"},
      {DBL_MAX, "1.79769313486232E308"},
      {0.00001, "0.00001"},                       // fixed down to 0.00001
      {0.000012345, "0.000012345"},
      {-0.00001, "-0.00001"},
      {0.000001, "1E-6"},
      {0.0000099999, "9.9999E-6"},
      {1.5e-7, "1.5E-7"},
      {-2.5e-10, "-2.5E-10"},
      {4.9406564584124654e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST(FloatToStr, IgnoresTheProcessLocaleAndHonoursSettings)
{
  // The suite also runs under a comma-decimal locale; switch here too in case it does not.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // The old locale name is held in a string because a further setlocale call may overwrite the
  // buffer it came from. If the German locale is not installed, this call returns null and changes
  // nothing; the checks still hold then but prove less.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(FloatToStr(1234.5), "1234.5");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
  EXPECT_EQ(StrToFloat("1234.5"), 1234.5);
  // Three conversions are checked because each formats a fraction its own way: %n groups
  // thousands, %f does not, and %e pads its exponent to three digits.
  EXPECT_EQ(Format("%n|%f|%e", 1234.5, 0.5, 0.5), "1,234.50|0.50|5.00000000000000E-001");
  // The checks above are EXPECT, not ASSERT, so a mismatch does not leave the test early and this
  // restore is still reached.
  std::setlocale(LC_NUMERIC, previous.c_str());

  EXPECT_EQ(FloatToStr(-0.5, kGerman), "-0,5");
  EXPECT_EQ(FloatToStr(1.5e-7, kGerman), "1,5E-7");
}

TEST(FloatToStr, BufferFormWritesTheSameText)
{
  // FloatToStrBuf returns the length written, which is passed on as the string's count, so the
  // comparison does not depend on a terminating zero. The buffer must hold the longest form; here
  // that is -1.23456789012345E-300 with 22 characters.
  char buffer[FloatToStrBufferSize];
  for (double v : {-DBL_MAX, -1.23456789012345e-300, 0.1, 1e15, 123456.789})
    EXPECT_EQ(std::string(buffer, FloatToStrBuf(buffer, v)), FloatToStr(v));
}

TEST(FloatToStr, SinglesSurviveTheRoundTrip)
{
  // Loaders write singles widened to double with 15 digits; reading the text back must give the
  // same single.
  std::mt19937 rng(7);
  // The default range covers all 32-bit values, so the patterns include subnormals, both signs,
  // NaN and infinity. The fixed seed makes a failure repeatable.
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t b = bits(rng);
    float f;
    // Copying the bytes reinterprets the integer as a single without breaking the aliasing rules
    // that a pointer cast would violate.
    std::memcpy(&f, &b, sizeof f);
    // NaN and infinities have a text form, but the parser refuses it, so they cannot make the
    // round trip.
    if (!std::isfinite(f))
      continue;
    const std::string text = FloatToStr(f);
    double back = 0;
    ASSERT_TRUE(TryStrToFloat(text, back)) << text;
    // The comparison is made after narrowing, since fifteen digits need not bring back the exact
    // widened double. Nine digits are enough to identify a single, which leaves room to spare.
    EXPECT_EQ(static_cast<float>(back), f) << text;
  }
}

// ---- FormatFloat -----------------------------------------------------------------------------

TEST(FormatFloat, Patterns)
{
  // In a pattern, 0 forces a digit and # shows one only if needed, so 2.0 gives "2" under 0.## but
  // "2.0" under 0.0#. Integer digits are not cut to fit: 12345 under 000 keeps all five. An
  // exponent written E+ carries a sign either way, while E- shows only a minus, hence 1.23E+03
  // against 1.23E03.
  const struct {
    // Semicolons split a pattern into positive, negative and zero sections. The zero section is
    // chosen after rounding: 0.01 under 0.0 becomes 0.0 and prints "zero". An empty negative
    // section falls back to the first one with a minus sign. Quoted text is copied literally, even
    // a #, and an empty pattern gives the general form.
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.0000000", 1.0, "1.0000000"},
      {"0.0000000", -0.25, "-0.2500000"},
      {"0.0000000", 1234.5, "1234.5000000"},
      {"0.0000000", 0.0, "0.0000000"},
      {"0.0000", static_cast<double>(0.1f), "0.1000"},
      {"0.0000", 0.00004, "0.0000"},
      {"0.0000", 0.00005, "0.0001"},     // just above the half in binary
      {"0.0000", -0.00001, "0.0000"},    // rounds to zero: no minus sign
      {"0.00", 0.125, "0.12"},           // exact halves go to even
      {"0.00", 0.375, "0.38"},
      {"0", 2.5, "2"},
      {"0", 3.5, "4"},
      {"0", -2.5, "-2"},
      {"0.00", 2.675, "2.67"},           // 2.67499999... in binary
      {"0.0000000", 1e20, "100000000000000000000.0000000"},
      {"0.0000", 123456789.123456789, "123456789.1235"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0.00", 0.0, "0.00"},
      {"#,##0", 999.0, "999"},
      {"#,##0", 1000.0, "1,000"},
      {"0.##", 1.5, "1.5"},
      {"0.##", 2.0, "2"},
      {"0.0#", 2.0, "2.0"},
      {"#.##", 0.5, ".5"},
      {"#", 0.0, ""},
      {"000", 7.0, "007"},
      {"000", 12345.0, "12345"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", 0.0, "0.00E+00"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.###e+0", -0.5, "-5e-1"},
      {"0.0;(0.0)", -1.5, "(1.5)"},
      {"0.0;(0.0);zero", 0.0, "zero"},
      {"0.0;(0.0);zero", 0.01, "zero"},
      {"0.0;;zero", -1.5, "-1.5"},
      {"'Value: '0.0' m'", 2.0, "Value: 2.0 m"},
      {"\"#\"0", 5.0, "#5"},
      {"", 0.5, "0.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(FormatFloat, LongPatternsStayInBounds)
{
  // 6e-42 has its 6 in the 42nd decimal place, so 41 zeros come before it and three after it fill
  // the 45 places.
  EXPECT_EQ(FormatFloat("0." + std::string(45, '0'), 6e-42), "0." + std::string(41, '0') + "6000");
  // 4e-46 is less than half of the last place, 1e-45, so every digit rounds to zero.
  EXPECT_EQ(FormatFloat("0." + std::string(45, '0'), 4e-46), "0." + std::string(45, '0'));
  EXPECT_EQ(FormatFloat(std::string(60, '0'), 5), std::string(59, '0') + "5");
  // DBL_MAX has 309 integer digits, and a separator after every third digit from the right adds
  // (309 - 1) / 3 = 102, rounded down.
  EXPECT_EQ(FormatFloat("#,##0", DBL_MAX).size(), 309u + 102u);
  EXPECT_EQ(FormatFloat("0." + std::string(500, '#'), 0.5), "0.5");
}

TEST(FormatFloat, UsesTheSettingsSeparators)
{
  // The pattern keeps its own notation, with a comma for grouping and a dot for the decimal point;
  // the settings only change the characters written out.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234567.5, kGerman), "1.234.567,50");
  EXPECT_EQ(FormatFloat("0.0000", 0.5, InvariantFormatSettings), "0.5000");
  // Infinity has no digits to lay out, so the pattern is ignored and the general text is returned.
  EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::infinity()), "INF");
}

// ---- StrToFloat ------------------------------------------------------------------------------

TEST(StrToFloat, AcceptsTheInvariantGrammar)
{
  // Leading spaces are skipped, and either side of the point may be empty as long as the other has
  // digits. Underflow is a success: 1e-400 reads as 0, whereas 1e400 is refused in the next test.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1.5", 1.5},
      {"  -2.5E-3", -0.0025},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"-2.5E-1", -0.25},
      {"0.100000001490116", 0.100000001490116},
      {"   7", 7.0},
      {"000123.4500", 123.45},
      {"1e-400", 0.0},
      {"1.7976931348623157E308", DBL_MAX},
      {"4.94065645841247E-324", 4.94065645841247e-324},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a call that returns true without storing a result is caught.
    double v = -1;
    EXPECT_TRUE(TryStrToFloat(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  }
  // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign of a parsed "-0" has to be checked through
  // signbit.
  EXPECT_TRUE(std::signbit(StrToFloat("-0")));
}

TEST(StrToFloat, RejectsEverythingElse)
{
  // Trailing blanks, a leading tab, hex forms and grouping characters are refused. So are NAN, INF
  // and DBL_MAX cut to fifteen digits, all of which FloatToStr can write: at these extremes its
  // output does not read back.
  for (const char* text : {"", " ", "abc", "1,5", "1.2.3", "1e", "1e+", "e5", ".", "-", "--1", "+-1", "1 2",
                           "0x10", "$10", "1.5x", "1e5.0", "1e400", "-1e400", "1_000", "- 1",
                           "1.79769313486232E308" /* DBL_MAX in 15 digits lies beyond the range */,
                           "7 ", "\t7", "NAN", "nan", "INF", "-INF", "Infinity", "1.5 x"}) {
    double v = 42;
    EXPECT_FALSE(TryStrToFloat(text, v)) << text;
    EXPECT_EQ(v, 42) << "a failed parse leaves the value alone: " << text;
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat("abc"); }), "'abc' is not a valid floating point value");
  EXPECT_EQ(StrToFloatDef("x", 2.5), 2.5);
}

TEST(StrToFloat, ReadsWithTheSettingsSeparator)
{
  EXPECT_EQ(StrToFloat("-1,5E2", kGerman), -150.0);
  double v = 0;
  // With German settings a dot is neither a decimal separator nor skipped as a grouping mark, so
  // 1.5 fails instead of turning into 15.
  EXPECT_FALSE(TryStrToFloat("1.5", v, kGerman));
  EXPECT_EQ(StrToFloat("1.5", InvariantFormatSettings), 1.5);
  // A long number takes the slower copy path.
  const std::string longText = "0," + std::string(300, '3');
  EXPECT_NEAR(StrToFloat(longText, kGerman), 1.0 / 3.0, 1e-16);
}

TEST(StrToFloat, SinglesAreRoundedOnce)
{
  float f = 0;
  ASSERT_TRUE(TryStrToFloat("0.1", f));
  EXPECT_EQ(f, 0.1f);
  // Halfway between two singles in decimal, but not via the nearest double.
  ASSERT_TRUE(TryStrToFloat("1.00000005960464477539062500000000001", f));
  // The text is 1 + 2^-24 plus a tiny tail of 1e-35. A double cannot hold the tail, so parsing to
  // double first would leave an exact tie, which rounds to even and gives 1.0f. Rounding the
  // decimal text straight to single sees the tail and goes up to the next value.
  EXPECT_EQ(f, std::nextafter(1.0f, 2.0f));
  // 3.5e38 fits a double but exceeds the largest single, about 3.4028e38, so the range check must
  // use the target type.
  EXPECT_FALSE(TryStrToFloat("3.5e38", f));
  // As with doubles, a value too small for the type becomes zero and counts as parsed.
  ASSERT_TRUE(TryStrToFloat("1e-50", f));
  EXPECT_EQ(f, 0.0f);
}

// ---- integers --------------------------------------------------------------------------------

TEST(StrToInt, DecimalAndHexForms)
{
  // Hex digits fill the 32 bits directly, so $FFFFFFFF is -1 and $80000000 is INT32_MIN, while
  // decimal input is held to the signed range. Leading zeros do not count towards the width:
  // $00000000000A is 10. A sign goes before the prefix, as in -$10.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},          {" 42", 42},        {"-42", -42},       {"+42", 42},
      {"007", 7},          {"$FF", 255},       {"$ff", 255},       {"0x1f", 31},
      {"0X1F", 31},        {"x10", 16},        {"X10", 16},        {"-$10", -16},
      {"$FFFFFFFF", -1},   {"$80000000", INT32_MIN},               {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},              {"$00000000000A", 10},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_TRUE(TryStrToInt(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // The limits are tested one step outside: 2147483648 and -2147483649 in decimal, and $100000000,
  // which needs 33 bits. Unlike leading spaces, a trailing space is refused, and 0x-1 fails
  // because the sign comes after the prefix.
  for (const char* text : {"", " ", "42 ", "4 2", "2147483648", "-2147483649", "$", "0x", "-", "$100000000",
                           "1.0", "1e3", "abc", "--1", "$G", "0x-1", "99999999999999999999"}) {
    int32_t v = 5;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    EXPECT_EQ(v, 5) << text;
  }
  EXPECT_EQ(ConvertErrorOf([] { StrToInt("abc"); }), "'abc' is not a valid integer value");
  EXPECT_EQ(ConvertErrorOf([] { StrToInt64("1.5"); }), "'1.5' is not a valid integer value");
  EXPECT_EQ(StrToIntDef("x", -3), -3);
  EXPECT_EQ(StrToIntDef("12", -3), 12);
}

TEST(StrToInt, SixtyFourBitRange)
{
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  // The same digits are -1 as a 32-bit integer; here they leave the top half clear and stay
  // positive.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 0xFFFFFFFFll);
  // One more than INT64_MAX, so the default is returned rather than a wrapped value. The hex text
  // on the next line has 17 digits and needs 65 bits.
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 1), 1);
  EXPECT_EQ(StrToInt64Def("$10000000000000000", 1), 1);
}

TEST(IntToStr, DecimalAndHex)
{
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-123), "-123");
  // INT64_MIN has no positive counterpart in 64 signed bits, so an implementation that simply
  // negates the value before extracting digits would overflow here.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  // The second argument is a minimum width: 255 is padded to four digits, while ABCDEF below keeps
  // all six although only two are asked for.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
}

TEST(StrToBool, WordsAndNumbers)
{
  // The words match in any case; other text is read as a number, where nonzero means true. That is
  // why "2.5" is true and "yes" is an error.
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_FALSE(StrToBool("False"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_TRUE(StrToBool("2.5"));
  EXPECT_EQ(ConvertErrorOf([] { StrToBool("yes"); }), "'yes' is not a valid boolean value");
  EXPECT_TRUE(StrToBoolDef("maybe", true));
  // Without the second argument the result is numeric, with -1 for true. StrToBool reads both the
  // numeric and the word form.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

// ---- Format ----------------------------------------------------------------------------------

TEST(Format, Conversions)
{
  // Only its address is used, to give %p a real pointer further down.
  int value = 42;
  EXPECT_EQ(Format("%d", 42), "42");
  EXPECT_EQ(Format("%d", -7), "-7");
  EXPECT_EQ(Format("%d", int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(Format("%d", uint64_t{18000000000000000000u}), "18000000000000000000");
  // For integers the precision is a minimum number of digits and the sign comes on top, so -7
  // becomes -007.
  EXPECT_EQ(Format("%.3d", 7), "007");
  EXPECT_EQ(Format("%.3d", -7), "-007");
  EXPECT_EQ(Format("%5d|%-5d|", 42, 42), "   42|42   |");
  // The star takes the width from the argument list, so 4 is consumed as the width and 7 is the
  // value printed.
  EXPECT_EQ(Format("%*d", 4, 7), "   7");
  EXPECT_EQ(Format("%u", 5u), "5");
  // The width of the argument's type decides how a negative value wraps: a 32-bit -1 gives
  // 4294967295 or FFFFFFFF, while the 64-bit value below prints sixteen hex digits.
  EXPECT_EQ(Format("%u", -1), "4294967295");
  EXPECT_EQ(Format("%x", 255), "FF");
  EXPECT_EQ(Format("%x", -1), "FFFFFFFF");
  EXPECT_EQ(Format("%x", int64_t{-1} << 40), "FFFFFF0000000000");
  EXPECT_EQ(Format("%.4x", 255), "00FF");
  EXPECT_EQ(Format("%s", "abc"), "abc");
  EXPECT_EQ(Format("%s", std::string("abc")), "abc");
  EXPECT_EQ(Format("%s", std::string_view("abc")), "abc");
  EXPECT_EQ(Format("%s%s", 'a', 'b'), "ab");
  // For strings the precision is a maximum length, the opposite of its meaning for integers.
  EXPECT_EQ(Format("%.2s", "abc"), "ab");
  EXPECT_EQ(Format("[%6s][%-6s]", "ab", "ab"), "[    ab][ab    ]");
  EXPECT_EQ(Format("%n", 1234.5), "1,234.50");
  // .125 is an exact half in binary and goes to the even digit, giving .12.
  EXPECT_EQ(Format("%n", -1234567.125), "-1,234,567.12");
  EXPECT_EQ(Format("%.0n", 1234567.0), "1,234,567");
  EXPECT_EQ(Format("%.0n", 0.5), "0");
  EXPECT_EQ(Format("%n", 12), "12.00");
  // 1.005 is stored slightly below that value, so it rounds down to 1.00.
  EXPECT_EQ(Format("%f", 1.005), "1.00");
  EXPECT_EQ(Format("%.3f", 2.0), "2.000");
  EXPECT_EQ(Format("%.0f", -0.4), "0");
  // The precision of %e counts all significant digits, not decimals. The default of 15 gives one
  // digit before the point and 14 after it; %.3e gives 1.23.
  EXPECT_EQ(Format("%e", 1234.5), "1.23450000000000E+003");
  EXPECT_EQ(Format("%.3e", -0.00012345), "-1.23E-004");
  EXPECT_EQ(Format("%g", static_cast<double>(0.1f)), "0.100000001490116");
  EXPECT_EQ(Format("%g", 1e20), "1E20");
  EXPECT_EQ(Format("%m|%m", 1234.5, -2.0), "$1,234.50|($2.00)");
  EXPECT_EQ(Format("%p", static_cast<const void*>(nullptr)), "0000000000000000");
  EXPECT_EQ(Format("%p", reinterpret_cast<const void*>(uintptr_t{0xBEEF})), "000000000000BEEF");
  EXPECT_EQ(Format("%p", &value).size(), 16u);
  EXPECT_EQ(Format("100%% %s", "done"), "100% done");
  // An explicit index also moves the position for what follows: %1:s prints b, %0:s prints a, and
  // the plain %s then continues with argument 1, which is b again.
  EXPECT_EQ(Format("%1:s %0:s %s", "a", "b"), "b a b");
  EXPECT_EQ(Format("no args"), "no args");
  EXPECT_EQ(Format("%s[%d]%s (%s)", "Mesh", 3, "", "x"), "Mesh[3] (x)");
  EXPECT_EQ(Format("Pos=(%n, %n, %n)", 1.0, -2.5, 1000.0), "Pos=(1.00, -2.50, 1,000.00)");
}

TEST(Format, Errors)
{
  // A type mismatch, an unknown conversion letter and a lone percent sign share one message, while
  // running out of arguments has its own. Both quote the whole format string. %d refuses 1.5
  // rather than truncating it, although %n accepts an integer.
  EXPECT_EQ(ConvertErrorOf([] { Format("%d", "x"); }), "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("%d", 1.5); }), "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("%s", 1); }), "Format '%s' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("%f", "1"); }), "Format '%f' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("%z", 1); }), "Format '%z' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("abc%"); }), "Format 'abc%' invalid or incompatible with argument");
  EXPECT_EQ(ConvertErrorOf([] { Format("%d %d", 1); }), "No argument for format '%d %d'");
  EXPECT_EQ(ConvertErrorOf([] { Format("%5:d", 1); }), "No argument for format '%5:d'");
}

// ---- strings ---------------------------------------------------------------------------------

TEST(Strings, CaseMapping)
{
  // The plain functions change only ASCII letters; the Ansi ones also map other scripts. Mapping
  // is one character to one, so the sharp s stays as it is instead of becoming SS.
  EXPECT_EQ(UpperCase("äbc-x1"), "äBC-X1");
  EXPECT_EQ(LowerCase("ÄBC"), "Äbc");
  EXPECT_EQ(AnsiUpperCase("äöü straße ǆ"), "ÄÖÜ STRAßE Ǆ");
  EXPECT_EQ(AnsiLowerCase("ÄÖÜ ABC ПРИВЕТ"), "äöü abc привет");
  // The literal is split because a hex escape takes in as many hex digits as follow, and B would
  // be read as part of it.
  EXPECT_EQ(AnsiUpperCase("a\xff" "b"), "A\xff" "B") << "a stray byte stays as it was";
  EXPECT_EQ(AnsiUpperCase("\xF0\x9F\x98\x80x"), "\xF0\x9F\x98\x80X");
  EXPECT_TRUE(SameText("Model.OBJ", "model.obj"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("Ä", "ä"));
  EXPECT_TRUE(AnsiSameText("Ä", "ä"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("abcd", "ABC"), 0);
  EXPECT_EQ(CompareText("_", "_"), 0);
  // The underscore (0x5F) lies between the upper-case and lower-case letters. Folding to upper
  // compares B (0x42) with it and gives less; folding to lower would compare 0x62 and reverse the
  // order.
  EXPECT_LT(CompareText("B", "_"), 0) << "letters compare as upper case";
  EXPECT_EQ(CompareStr("a", "b"), -1);
  // StartsText and EndsText take the part to look for first, while ContainsText takes the full
  // text first.
  EXPECT_TRUE(StartsText("MODEL/", "model/x"));
  EXPECT_TRUE(EndsText(".PNG", "a.png"));
  // The suffix is longer than the text, so the length has to be checked before comparing from the
  // end.
  EXPECT_FALSE(EndsText("long.png", "g.png"));
  EXPECT_TRUE(ContainsText("Hello World", "WORLD"));
}

TEST(Strings, TrimReplaceQuote)
{
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0") << "bytes above 127 are not blanks";
  // Without rfReplaceAll only the first match is replaced.
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", 0), "a+b-c");
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", rfReplaceAll), "a+b+c");
  EXPECT_EQ(StringReplace("aXbxc", "x", "", rfReplaceAll | rfIgnoreCase), "abc");
  // Replaced text is not searched again; otherwise each new aa would match and the loop would not
  // end. An empty search text, on the following line, matches nothing for a similar reason.
  EXPECT_EQ(StringReplace("aaa", "a", "aa", rfReplaceAll), "aaaaaa");
  EXPECT_EQ(StringReplace("abc", "", "x", rfReplaceAll), "abc");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  // A message quotes a short, valid piece of input, cut between characters.
  EXPECT_EQ(QuoteForMessage("short"), "short");
  EXPECT_EQ(QuoteForMessage("bad \xFF" " byte"), "bad \xEF\xBF\xBD" " byte");
  // The default limit is 80 bytes, and the three dots are added beyond it.
  EXPECT_EQ(QuoteForMessage(std::string(100, 'a')), std::string(80, 'a') + "...");
  // é takes two bytes, so a limit of 3 would split it and the cut moves back to "ab". With a limit
  // of 4 the whole character fits.
  EXPECT_EQ(QuoteForMessage("ab\xC3\xA9" "cd", 3), "ab...");
  EXPECT_EQ(QuoteForMessage("ab\xC3\xA9" "cd", 4), "ab\xC3\xA9...");
}

// ---- UTF-16 ----------------------------------------------------------------------------------

TEST(Utf16, LengthsAndConversions)
{
  const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"; // a ä € 😀
  // The ten bytes hold four characters, but the emoji needs a surrogate pair, so the length is 1 +
  // 1 + 1 + 2 = 5 units.
  EXPECT_EQ(Utf16Length(text), 5u);
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"a\u00E4\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf16Length(""), 0u);
  // Malformed input: each bad byte is one U+FFFD; unpaired surrogates likewise.
  EXPECT_EQ(Utf16Length("\xFF\xC3"), 2u);
  // The sequence has the shape of a three-byte character but is not a legal one, so each byte is
  // replaced by itself and three marks come out, not one.
  EXPECT_EQ(Utf8ToUtf16("x\xE0\x80\x80"), u"x\uFFFD\uFFFD\uFFFD") << "overlong form";
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogate";
  // Only the lone high surrogate is replaced; the letter after it must not be swallowed as the
  // missing half of a pair.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Utf16, PositionMapping)
{
  const std::string text = "a\xC3\xA4\xF0\x9F\x98\x80" "b"; // a ä 😀 b: bytes 0,1,3,7; units 0,1,2,4
  // Index 3 maps back to byte 3, where the emoji starts, so an offset does not split a character.
  // Index 5 is the end of the text and index 6, past it, is clamped to the same offset 8.
  const std::size_t offsets[] = {0, 1, 3, 3, 7, 8, 8};      // index 3 lies inside the pair
  for (std::size_t i = 0; i < std::size(offsets); ++i)
    EXPECT_EQ(Utf16IndexToUtf8Offset(text, i), offsets[i]) << i;
  const struct {
    // Byte 100 lies past the end and is clamped to the total of 5 units.
    std::size_t byte, unit;
  } back[] = {{0, 0}, {1, 1}, {3, 2}, {7, 4}, {8, 5}, {100, 5}};
  for (const auto& c : back)
    EXPECT_EQ(Utf8OffsetToUtf16Index(text, c.byte), c.unit) << c.byte;
}

// ---- GUIDs -----------------------------------------------------------------------------------

TEST(Guid, TextForms)
{
  TGUID g;
  g.D1 = 0x0123ABCD;
  g.D2 = 0x4567;
  g.D3 = 0x89EF;
  // The first two bytes of D4 form the fourth group of the text and the other six the last: A00B,
  // then 0123456789FE. The three fields before it are printed as numbers, most significant digit
  // first.
  const uint8_t tail[8] = {0xA0, 0x0B, 0x01, 0x23, 0x45, 0x67, 0x89, 0xFE};
  std::memcpy(g.D4, tail, 8);
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-4567-89EF-A00B-0123456789FE}");
  EXPECT_EQ(g.ToString(), GUIDToString(g));
  EXPECT_EQ(StringToGUID("{0123abcd-4567-89ef-a00b-0123456789fe}"), g);
  EXPECT_EQ(TGUID::Create("{0123ABCD-4567-89EF-A00B-0123456789FE}"), g);
  EXPECT_TRUE(TGUID().IsEmpty());
  EXPECT_FALSE(g.IsEmpty());
  EXPECT_EQ(GUIDToString(TGUID::Empty()), "{00000000-0000-0000-0000-000000000000}");

  // Each text breaks one rule: braces, length, hyphens or hex digits. One keeps the right length
  // but moves a hyphen by one place, and one has a plus sign, which a general number parser might
  // accept.
  for (const char* bad : {"", "0123ABCD-4567-89EF-A00B-0123456789FE", "{0123ABCD-4567-89EF-A00B-0123456789F}",
                          "{0123ABCD-4567-89EF-A00B-0123456789FEE}", "{0123ABCD_4567-89EF-A00B-0123456789FE}",
                          "{0123ABCG-4567-89EF-A00B-0123456789FE}", "(0123ABCD-4567-89EF-A00B-0123456789FE)",
                          "{0123ABCD-4567-89EF-A00B0-123456789FE}", "{+123ABCD-4567-89EF-A00B-0123456789FE}"}) {
    TGUID out = g;
    EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    EXPECT_EQ(out, g) << bad;
  }
  EXPECT_EQ(ConvertErrorOf([] { StringToGUID("MODEL"); }), "'MODEL' is not a valid GUID value");
}

TEST(Guid, NewGuidsAreRandomVersionFour)
{
  // The two containers exercise ordering and hashing as well as uniqueness; a thousand GUIDs must
  // leave a thousand entries in each.
  std::set<TGUID> ordered;
  std::unordered_set<TGUID> hashed;
  for (int i = 0; i < 1000; ++i) {
    TGUID g;
    EXPECT_EQ(CreateGUID(g), 0);
    // The top four bits of D3 hold the version, and the top two bits of D4[0] hold the variant,
    // binary 10. A byte of 0xA0 masked with 0xC0 gives 0x80.
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
    ordered.insert(g);
    hashed.insert(g);
  }
  EXPECT_EQ(ordered.size(), 1000u);
  EXPECT_EQ(hashed.size(), 1000u);
  EXPECT_NE(TGUID::NewGuid(), TGUID::NewGuid());
}

// A seed makes the draws repeat, on this thread and on others (each thread its own sequence, by the
// order threads first draw); seeding anew starts them again; 0 gives the system's entropy back.
TEST(Guid, ASeedForTestingRepeatsTheDrawsAndZeroEndsIt)
{
  // Returns four strings: three pairing a GUID with a number, so both kinds of draw are covered,
  // then one GUID drawn on a new thread.
  const auto draws = [] {
    std::vector<std::string> drawn;
    for (int i = 0; i < 3; ++i)
      drawn.push_back(TGUID::NewGuid().ToString() + " " + std::to_string(RandomBelow(1000000)));
    // Joining at once keeps the push on the captured vector from overlapping with this thread and
    // makes the order of first draws fixed, on which the repeat depends.
    std::thread([&] { drawn.push_back(TGUID::NewGuid().ToString()); }).join();
    return drawn;
  };
  SeedRandomForTesting(7);
  const std::vector<std::string> first = draws();
  // Seeding again also restarts the numbering of threads, so the new thread inside draws gets the
  // sequence its predecessor had.
  SeedRandomForTesting(7);
  EXPECT_EQ(draws(), first);
  // A braced GUID has 32 digits, 4 hyphens and 2 braces, 38 characters, so the cut drops the space
  // and the number.
  EXPECT_NE(first[3], first[0].substr(0, 38)); // the other thread draws a sequence of its own
  SeedRandomForTesting(8);
  EXPECT_NE(draws(), first);
  SeedRandomForTesting(0);
  const std::vector<std::string> entropy = draws();
  // Zero is not a seed of its own: setting it twice must still give different draws. It also
  // leaves the rest of the run unseeded.
  SeedRandomForTesting(0);
  EXPECT_NE(draws(), entropy);
  // Results lie below the bound, and a bound of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(RandomBelow(0), 0u);
  EXPECT_EQ(RandomBelow(1), 0u);
}

// ---- file names ------------------------------------------------------------------------------

TEST(FileNames, SplitWithEitherDelimiter)
{
  // The name starts after the last slash, backslash or drive colon. The file path keeps that
  // delimiter and the folder drops it, except for a root such as / or C:\, which would otherwise
  // change its meaning. Only a dot in the name counts for the extension, so sub.d/file has none,
  // while .hidden is all extension.
  const struct {
    const char* path;
    const char* name;
    const char* filePath;
    const char* dir;
    const char* ext;
  } cases[] = {
      {"C:\\models\\a b.fbx", "a b.fbx", "C:\\models\\", "C:\\models", ".fbx"},
      {"/home/u/x.tar.gz", "x.tar.gz", "/home/u/", "/home/u", ".gz"},
      {"dir/sub.d/file", "file", "dir/sub.d/", "dir/sub.d", ""},
      {"mixed\\a/b.png", "b.png", "mixed\\a/", "mixed\\a", ".png"},
      {"MODEL/{G}/model.obm", "model.obm", "MODEL/{G}/", "MODEL/{G}", ".obm"},
      {"/file", "file", "/", "/", ""},
      {"C:\\file.txt", "file.txt", "C:\\", "C:\\", ".txt"},
      {"C:file.txt", "file.txt", "C:", "C:", ".txt"},
      {"noext", "noext", "", "", ""},
      {"name.", "name.", "", "", "."},
      {".hidden", ".hidden", "", "", ".hidden"},
      {"dir/", "", "dir/", "dir", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
  }
  // Only the last extension is replaced. A name without one gets it appended even when the folder
  // contains a dot, and an empty extension removes the old one.
  EXPECT_EQ(ChangeFileExt("a/b.c.fbx", ".obm"), "a/b.c.obm");
  EXPECT_EQ(ChangeFileExt("a.d/b", ".x"), "a.d/b.x");
  EXPECT_EQ(ChangeFileExt("a\\b.fbx", ""), "a\\b");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a\\"), "a\\");
  // An empty path becomes the root folder, so callers that mean the current folder must handle the
  // empty case first.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a/b/"), "a/b");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a/b"), "a/b");
}

TEST(FileNames, FileSystemQueries)
{
  qvtest::TempDir dir;
  const std::string file = dir.file("x.txt");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // queries below.
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.path().string())) << "a folder is not a file";
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirectoryExists(dir.path().string()));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DeleteFile(dir.path().string())) << "folders are not deleted";
  EXPECT_TRUE(DirectoryExists(dir.path().string()));
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  // Deleting a file that is already gone reports false rather than throwing.
  EXPECT_FALSE(DeleteFile(file));
  const std::string nested = dir.file("a/b/c");
  // Neither a nor a/b exists yet, so the missing parents have to be created too.
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
}

// ---- date and time ---------------------------------------------------------------------------

TEST(DateTime, EncodeDecodeAndText)
{
  // A date is a count of days from 30 December 1899, negative before it, and the time is the
  // fraction of a day, so noon is 0.5 and the two can be added.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1800, 1, 1), -36522.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(ConvertErrorOf([] { EncodeDate(2023, 2, 29); }), "Invalid argument to date encode");
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
  EXPECT_EQ(ConvertErrorOf([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");

  int y, m, d, h, n, s, ms;
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(13, 5, 9, 250);
  DecodeDate(t, y, m, d);
  DecodeTime(t, h, n, s, ms);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2024, 3, 5, 13, 5, 9, 250}));
  // A value a hair below midnight rounds to the next day, not to 24:00.
  DecodeDate(EncodeDate(2024, 3, 5) - 1e-10, y, m, d);
  // 1e-10 of a day is about 9 microseconds, less than the millisecond resolution. Date and time
  // are decoded separately and must round alike; otherwise the result would be 4 March at 0:00, a
  // full day off.
  DecodeTime(EncodeDate(2024, 3, 5) - 1e-10, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{2024, 3, 5, 0, 0, 0, 0}));

  // At exact midnight the time is left out. In the 12-hour clock below, the hour after midnight
  // and the hour after noon both print as 12.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "3/5/2024");
  EXPECT_EQ(DateTimeToStr(t), "3/5/2024 1:05:09 PM");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 12, 24) + EncodeTime(0, 0, 1, 0)), "12/24/2024 12:00:01 AM");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 12, 24) + EncodeTime(12, 30, 0, 0)), "12/24/2024 12:30:00 PM");
}

TEST(DateTime, Patterns)
{
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(13, 5, 9, 7); // a Tuesday
  // The letter m means minutes right after an hour and months elsewhere, while n is always
  // minutes. An am/pm marker turns the hour to 12-hour form although it comes later in the
  // pattern, so it has to be looked for ahead. The letters t, tt, c, ddddd and dddddd stand for
  // whole formats.
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 13:05:09.007"},
      {"d/m/yy", "5/3/24"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"h:mm am/pm", "1:05 pm"},
      {"hh:mm A/P", "01:05 P"},
      {"h:mm AMPM", "1:05 PM"},
      {"ddddd", "3/5/2024"},
      {"dddddd", "Tuesday, March 5, 2024"},
      {"t|tt", "1:05 PM|1:05:09 PM"},
      {"c", "3/5/2024 1:05:09 PM"},
      {"'d' \"m\" d", "d m 5"},
      {"h z", "13 7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;

  TFormatSettings german;
  german.DateSeparator = '.';
  // The slash is a placeholder for DateSeparator, so this pattern prints 05.03.2024.
  german.ShortDateFormat = "dd/mm/yyyy";
  german.LongTimeFormat = "hh:nn:ss";
  EXPECT_EQ(DateTimeToStr(t, german), "05.03.2024 13:05:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), german), "05.03.2024");
  german.ShortDateFormat = "ddddd"; // naming itself must not recurse for ever
  EXPECT_NO_THROW(DateTimeToStr(t, german));
}

TEST(DateTime, NowIsTheLocalClock)
{
  const TDateTime now = Now();
  // The wide bounds catch a wrong epoch or unit, such as seconds instead of days, without tying
  // the test to a particular day.
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
  EXPECT_LE(Date(), now);
  EXPECT_EQ(Date(), std::floor(Date()));
}

TEST(DateTime, NowStandsStillUnderAMomentForTestingUntilItIsZero)
{
  const TDateTime moment = EncodeDate(2024, 1, 1) + EncodeTime(13, 5, 9, 0);
  SetNowForTesting(moment);
  EXPECT_EQ(Now(), moment);
  // Date follows the fixed moment too, with its time of day removed.
  EXPECT_EQ(Date(), EncodeDate(2024, 1, 1));
  // Zero brings the real clock back for later tests, which also means that day zero itself cannot
  // be set as a moment.
  SetNowForTesting(0);
  // The bound lies after the fixed moment in 2024, so a clock that is still standing fails here.
  EXPECT_GT(Now(), EncodeDate(2025, 1, 1));
}
