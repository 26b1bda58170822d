/*
 * Pins down the text that URL and Base64 encoding produce, and how decoding treats input that is
 * malformed or written differently. Fixed pairs are checked in both directions, lenient cases by
 * decoding alone, and Base64 also by round trips over byte arrays.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/NetEncoding.h"

TEST(URLEncoding, EncodesFileNames)
{
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"my song.wav", "my+song.wav"},
      {"\xC3\xA4.png", "%C3%A4.png"}, // ä
      {"C:\\models\\a b.fbx", "C%3A%5Cmodels%5Ca+b.fbx"},
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"a+b%c/d~e#f&g=h?i", "a%2Bb%25c%2Fd%7Ee%23f%26g%3Dh%3Fi"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"}, // a character beyond the BMP: its four UTF-8 bytes
      {"\t\r\n", "%09%0D%0A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TNetEncoding::URL.Encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(TNetEncoding::URL.Decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(URLEncoding, DecodesLeniently)
{
  const TURLEncoding& url = TNetEncoding::URL;
  // The doubled percent sign gives one percent sign and the plus a space, whereas a percent sign
  // before other non-hex characters is kept, as in "a%zz%" below.
  EXPECT_EQ(url.Decode("100%%+sure"), "100% sure");
  EXPECT_EQ(url.Decode("%c3%a4"), "\xC3\xA4") << "lower-case hex digits";
  EXPECT_EQ(url.Decode("a%2"), "a%2") << "a cut-off escape stays as written";
  EXPECT_EQ(url.Decode("a%zz%"), "a%zz%");
  EXPECT_EQ(url.Decode("\xC3\xA4 x"), "\xC3\xA4 x") << "unescaped characters stand for themselves";
  // The expected literal is split before "b", which would otherwise be read as another hex digit
  // of the \xBD escape.
  EXPECT_EQ(url.Decode("a%FFb"), "a\xEF\xBF\xBD" "b") << "bytes that are no UTF-8 become U+FFFD";
  // The length is given because a plain literal would end at the zero byte and compare as empty.
  EXPECT_EQ(url.Decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(url.Decode("a+b%20c", false), "a+b c") << "plus kept for file URLs";
}

TEST(Base64, Rfc4648Vectors)
{
  // Lengths 0 to 6 cover every padding case: none, two signs for one leftover byte, one sign for
  // two.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TNetEncoding::Base64.Encode(c.plain), c.encoded);
    EXPECT_EQ(TNetEncoding::Base64.Decode(c.encoded), c.plain);
  }
}

TEST(Base64, AllByteValuesAndLineBreaks)
{
  TBytes bytes(256);
  // Descending values put FF FE FD first, whose six-bit groups are 63, 63, 59, 61, hence the
  // "//79" expected below.
  for (int i = 0; i < 256; ++i)
    bytes[i] = static_cast<uint8_t>(255 - i);
  // 256 bytes make 85 full groups and a padded one, 86 x 4 = 344 characters. That is four lines of
  // 76 and a last one of 40, so there are four breaks and none at the end.
  const std::string lines = TNetEncoding::Base64.EncodeBytesToString(bytes);
  // 344 characters in lines of 76 joined by CR LF.
  EXPECT_EQ(lines.size(), 344u + 4 * 2);
  EXPECT_EQ(lines.substr(76, 2), "\r\n");
  EXPECT_EQ(lines.substr(0, 8), "//79/Pv6");
  const std::string oneLine = TNetEncoding::Base64String.EncodeBytesToString(bytes);
  EXPECT_EQ(oneLine.size(), 344u);
  EXPECT_EQ(oneLine.find('\r'), std::string::npos);
  EXPECT_EQ(TNetEncoding::Base64.DecodeStringToBytes(lines), bytes);
  EXPECT_EQ(TNetEncoding::Base64.DecodeStringToBytes(oneLine), bytes);

  std::mt19937 rng(3);
  // Lengths 0 to 39 meet each remainder of division by three many times. The longest gives 52
  // characters, so line breaks play no part here.
  for (std::size_t n = 0; n < 40; ++n) {
    TBytes data(n);
    for (auto& b : data)
      b = static_cast<uint8_t>(rng());
    EXPECT_EQ(TNetEncoding::Base64.DecodeStringToBytes(TNetEncoding::Base64.EncodeBytesToString(data)), data);
  }
}

TEST(Base64, DecodingSkipsForeignCharacters)
{
  // JSON escapes the solidus: "\/" must decode as '/' (0x3F in the alphabet).
  EXPECT_EQ(TNetEncoding::Base64.DecodeStringToBytes("\\/\\/\\/\\/"), (TBytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TNetEncoding::Base64.Decode(" Zm9v\r\nYmFy\t!"), "foobar");
  EXPECT_EQ(TNetEncoding::Base64.Decode("Zm9vYg"), "foob") << "padding may be missing";
  EXPECT_EQ(TNetEncoding::Base64.Decode("Zg==Zm8="), "ffo") << "padding closes a group";
  EXPECT_EQ(TNetEncoding::Base64.Decode("Z"), "") << "a lone character carries no byte";
  EXPECT_EQ(TNetEncoding::Base64.Decode("@@@"), "");
  // DecodeTo appends: the two bytes already there stay, and the result counts just the two added.
  TBytes out{1, 2};
  EXPECT_EQ(TNetEncoding::Base64.DecodeTo("AwQ=", out), 2u);
  EXPECT_EQ(out, (TBytes{1, 2, 3, 4}));
}
