#pragma once
// Text encodings for transport: URL encoding of file names in descriptors and Base64.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h" // TBytes

// URL encoding of UTF-8 text. Letters, digits and ! $ ' ( ) * - . @ _ stay as they are, a blank
// becomes '+', every other byte becomes '%' and two upper-case hex digits (so a character beyond
// ASCII becomes the %XX forms of its UTF-8 bytes).
class TURLEncoding {
public:
  std::string Encode(std::string_view text) const;
  // "%XX" gives that byte, "%%" a single '%', '+' a blank (kept as '+' with plusAsBlank false);
  // every other character stands for itself, a '%' without two hex digits too. The bytes are read
  // as UTF-8: malformed sequences become U+FFFD.
  std::string Decode(std::string_view text, bool plusAsBlank = true) const;
};

// Base64 with the standard alphabet and '=' padding. Encode breaks lines after CharsPerLine
// characters with LineSeparator (0: one line). Decoding skips every character outside the
// alphabet, so line breaks and escapes such as "\/" in JSON text do no harm; '=' ends a group.
class TBase64Encoding {
public:
  explicit TBase64Encoding(int charsPerLine = 76, std::string_view lineSeparator = "\r\n")
      : FCharsPerLine(charsPerLine), FLineSeparator(lineSeparator)
  {
  }

  std::string Encode(std::string_view text) const; // the bytes of the text
  std::string EncodeBytesToString(std::span<const uint8_t> bytes) const;
  std::string Decode(std::string_view text) const; // the decoded bytes as a string
  TBytes DecodeStringToBytes(std::string_view text) const;
  // Appends the decoded bytes to out without an intermediate copy; returns the count appended.
  std::size_t DecodeTo(std::string_view text, TBytes& out) const;

private:
  int FCharsPerLine;
  std::string_view FLineSeparator;
};

class TNetEncoding {
public:
  static const TURLEncoding URL;
  static const TBase64Encoding Base64;       // lines of 76 characters, CR LF between them
  static const TBase64Encoding Base64String; // one line
};
