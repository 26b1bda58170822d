/*
 * Turns bytes into text that survives transport and back again, as URL escapes or as Base64. The
 * encoders work byte by byte or in groups of three bytes; the decoders accept loose input and pass
 * over or keep what they cannot interpret instead of failing. The Base64 calls for text and for
 * byte arrays all end in one encoding and one decoding routine. No call changes its encoder
 * object, so the shared instances need no setup between uses.
 */
#include "platform/NetEncoding.h"

#include "platform/SysUtils.h"

const TURLEncoding TNetEncoding::URL;
const TBase64Encoding TNetEncoding::Base64(76, "\r\n");
const TBase64Encoding TNetEncoding::Base64String(0, "");

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// '+' and '%' are not in the set, so Encode escapes them and Decode can tell them from an encoded
// blank and an escape: "a+b c" becomes "a%2Bb+c".
bool IsUrlSafe(unsigned char c)
{
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
  case '!':
  case '$':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '-':
  case '.':
  case '@':
  case '_':
    return true;
  default:
    return false;
  }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each alphabet character, -1 for every other byte.
struct TBase64Table {
  int8_t Values[256];
  constexpr TBase64Table() : Values()
  {
    for (int i = 0; i < 256; ++i)
      Values[i] = -1;
    // Stops before the terminating NUL of the alphabet, so byte 0 keeps -1. '=' keeps -1 too,
    // which is why DecodeTo tests for it separately.
    for (int i = 0; i < 64; ++i)
      Values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr TBase64Table kBase64Table;

} // namespace

std::string TURLEncoding::Encode(std::string_view text) const
{
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index outside
    // the digits.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUrlSafe(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

std::string TURLEncoding::Decode(std::string_view text, bool plusAsBlank) const
{
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusAsBlank) {
      bytes += ' ';
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      bytes += '%';
      // Consumes the second '%' as well, so it cannot start an escape: "%%41" gives "%41", not
      // "%A".
      ++i;
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked only once all bytes are collected, since one escape may hold just part of a character:
  // "%C3%A9" is a single one.
  return MakeValidUtf8(bytes);
}

std::string TBase64Encoding::Encode(std::string_view text) const
{
  return EncodeBytesToString(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string TBase64Encoding::EncodeBytesToString(std::span<const uint8_t> bytes) const
{
  const std::size_t chars = (bytes.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(chars + (FCharsPerLine > 0 ? chars / FCharsPerLine * FLineSeparator.size() : 0));
  int column = 0;
  // Breaks the line before the character that would overflow it, so no separator trails the text.
  // With 76 per line, 57 bytes give 76 characters and no break; 58 bytes give 80 characters and
  // one break.
  auto put = [&](char c) {
    if (FCharsPerLine > 0 && column == FCharsPerLine) {
      out += FLineSeparator;
      column = 0;
    }
    out += c;
    ++column;
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put(kBase64Alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits and their characters become '=': "M" gives "TQ==", "Ma"
    // gives "TWE=".
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

std::size_t TBase64Encoding::DecodeTo(std::string_view text, TBytes& out) const
{
  const std::size_t before = out.size();
  // Upper bound for the added bytes; the 2 covers a last group of three characters without
  // padding.
  out.reserve(before + text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0; // characters in the current group of four
  // A group cut short by padding or by the end of the text keeps its whole bytes: two characters
  // carry one byte, three carry two; a single character carries none.
  auto flushPartial = [&] {
    // For "TQ==" the values 19 and 16 make 1232, and 1232 >> 4 is 77, "M". The second '=' then
    // finds count 0 and adds nothing.
    if (count == 2) {
      out.push_back(static_cast<uint8_t>(bits >> 4));
    } else if (count == 3) {
      out.push_back(static_cast<uint8_t>(bits >> 10));
      out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    bits = 0;
    count = 0;
  };
  for (const char ch : text) {
    const int value = kBase64Table.Values[static_cast<unsigned char>(ch)];
    if (value < 0) {
      if (ch == '=')
        flushPartial();
      // Leaves the current group untouched, so a group may continue after a line break.
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Text without padding ends here with its last group still open.
  flushPartial();
  return out.size() - before;
}

TBytes TBase64Encoding::DecodeStringToBytes(std::string_view text) const
{
  TBytes out;
  DecodeTo(text, out);
  return out;
}

std::string TBase64Encoding::Decode(std::string_view text) const
{
  const TBytes bytes = DecodeStringToBytes(text);
  return std::string(bytes.begin(), bytes.end());
}
