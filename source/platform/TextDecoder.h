#pragma once
// Text in a named character encoding (ISO-8859-x, the Windows and DOS code pages, KOI8, Mac
// encodings, Shift_JIS, EUC, GB18030, Big5 and whatever else the C library's iconv knows) decoded
// into UTF-8.
//
// Single-byte encodings, by far the most common in files that name one, go through a 256-entry
// table built once when the decoder is opened, so decoding costs a table lookup per byte. Other
// encodings go through iconv, chunk by chunk; a character cut by the end of a chunk is left for the
// next call, and a stateful encoding keeps its state between calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TTextDecoder {
public:
  // A decoder for the encoding, or nullptr when the system cannot convert from it. The name is
  // matched as iconv matches it (letter case and the usual aliases do not matter).
  static std::unique_ptr<TTextDecoder> Open(std::string_view encodingName);
  ~TTextDecoder();
  TTextDecoder(const TTextDecoder&) = delete;
  TTextDecoder& operator=(const TTextDecoder&) = delete;

  // The name the decoder was opened with.
  const std::string& Name() const { return FName; }
  // True when every byte is one character (the table path).
  bool SingleByte() const { return FTable != nullptr; }

  // Decodes in[0..count) into out, which has room for `room` bytes, and returns the bytes written;
  // `consumed` tells how many input bytes were used. Bytes that are not valid in the encoding
  // become U+FFFD. A character cut by the end of the input is left unconsumed unless `final`, when
  // it becomes U+FFFD. Decoding stops early when the next character does not fit; three bytes of
  // room per input byte, plus 16, always suffice for a single-byte encoding.
  size_t Decode(const uint8_t* in, size_t count, bool final, char* out, size_t room, size_t& consumed);

private:
  struct TTable;
  TTextDecoder() = default;
  size_t DecodeWithIconv(const uint8_t* in, size_t count, bool final, char* out, size_t room, size_t& consumed);

  std::string FName;
  void* FIconv = nullptr; // iconv_t, to UTF-8
  std::unique_ptr<TTable> FTable;
};
