#pragma once
// The XML toolkit's text reader: turns a byte stream into text for the parser.
//
// Unlike a line reader it keeps every character decoded so far and reads through a cursor that can
// move back and forth, because the parser looks one character ahead, steps back over characters
// it has read and re-reads text in blocks. Bytes are decoded lazily, one chunk at a time, so a
// parser walking forward decodes one chunk per FBufferSize bytes.
//
// The decoded text is kept as UTF-8, whatever the stream's encoding: that is what the parser scans
// and what the nodes store, so a UTF-8 stream (nearly every file) is only checked and copied,
// never widened and narrowed again; text already in memory may even be read where it lies
// (ReadInPlace). The character interface (Read, Current, Peek, revert,
// forward, position) still counts UTF-16 code units, as error messages quote positions in them: a
// character beyond U+FFFF is two units, read as its two surrogates. Units are counted only when a
// position is asked for; the cursor itself is a byte offset into the text, plus a flag for the
// second unit of a four-byte character.
//
// The hot loop of the parser calls Read and Current once per character: their common case (an
// ASCII character with the next one already decoded) is inline and does not allocate.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Streams.h"

class TTextDecoder;

namespace detail {

// Writes the UTF-8 form of a code point at o; returns the position behind it.
inline char* QxPutUtf8(char* o, char32_t cp)
{
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// The reader's decoded text: a growable byte array that, unlike a string, does not clear the room
// it grows into, since every new byte is written by the decoder right away. A large text (the
// reader reserves for the whole stream up front) is placed in huge pages where the system offers
// them: faulting in tens of megabytes page by page costs more than decoding them.
class TQx_TextBuffer {
public:
  TQx_TextBuffer() = default;
  ~TQx_TextBuffer() { release(); }
  TQx_TextBuffer(const TQx_TextBuffer&) = delete;
  TQx_TextBuffer& operator=(const TQx_TextBuffer&) = delete;

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const char* data() const { return FData; }
  uint8_t byte(size_t i) const { return static_cast<uint8_t>(FData[i]); }
  operator std::string_view() const { return std::string_view(FData, FSize); }
  void clear() { FSize = 0; }
  void truncate(size_t size) { FSize = std::min(FSize, size); }
  void release();
  void reserve(size_t capacity);
  // Room for count more bytes at the end; commit tells how many were written.
  char* extend(size_t count)
  {
    if (FSize + count > FCapacity)
      reserve(std::max(FSize + count, FCapacity * 2));
    return FData + FSize;
  }
  void commit(size_t count) { FSize += count; }

private:
  char* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  bool FHugeAligned = false;
};

// The instructions UTF-8 is checked with: by default the widest the processor has. Tests pick
// each in turn, as one machine would otherwise run only one of them; a kind the processor lacks
// falls back to the next narrower. Returns the kind in use from now on. Not while text is read.
enum class TQx_Utf8Check { Scalar, Ssse3, Avx2, Best };
TQx_Utf8Check UseUtf8Check(TQx_Utf8Check kind);

} // namespace detail

class TQx_StreamReader {
public:
  static constexpr int32_t DefaultBufferSize = 4096;
  static constexpr int32_t MinBufferSize = 128;

  // UTF-8 with byte-order-mark detection and 4096-byte chunks unless the arguments say otherwise.
  // A stream passed by pointer stays the caller's; an empty one raises EArgumentNilException
  // naming "Stream".
  explicit TQx_StreamReader(TStream* Stream);
  TQx_StreamReader(TStream* Stream, bool DetectBOM);
  TQx_StreamReader(TStream* Stream, TTextEncoding Encoding, bool DetectBOM, int32_t BufferSize);
  // The reader owns this stream and releases it on Close.
  TQx_StreamReader(std::unique_ptr<TStream> Stream, TTextEncoding Encoding, bool DetectBOM, int32_t BufferSize);
  // Opens the file for reading (EFOpenError when it cannot); the reader owns the file stream.
  TQx_StreamReader(const std::string& Filename, TTextEncoding Encoding, bool DetectBOM, int32_t BufferSize);
  TQx_StreamReader(const std::string& Filename, bool DetectBOM);
  explicit TQx_StreamReader(const std::string& Filename);
  ~TQx_StreamReader();
  TQx_StreamReader(const TQx_StreamReader&) = delete;
  TQx_StreamReader& operator=(const TQx_StreamReader&) = delete;

  // Releases an owned stream and the decoded text; afterwards every read returns -1 or nothing.
  void Close();

  // -1 when the stream holds no text at all; otherwise the character one past the cursor (not
  // the one at it), or -1 when there is none. The cursor does not move.
  int32_t Peek();
  // The character at the cursor, or -1 past the end; the cursor moves one ahead in every case
  // except on a stream without any text.
  int32_t Read()
  {
    const int64_t p = FInternalIndex;
    if (!FLowHalf && p >= 0 && p + 1 < FTextLength) {
      const uint8_t b = static_cast<uint8_t>(FText[p]);
      if (b < 0x80) {
        FInternalIndex = p + 1;
        return b;
      }
    }
    return ReadSlow();
  }
  // Copies up to Count characters from the cursor into Buffer at Index and moves the cursor by the
  // number copied, which it returns; -1 for a stream without any text. Buffer must already hold
  // Index + Count characters (EArgumentOutOfRangeException otherwise).
  int32_t Read(std::u16string& Buffer, int32_t Index, int32_t Count);
  // As Read, after growing Buffer to Index + Count characters (new places hold character 0).
  int32_t ReadBlock(std::u16string& Buffer, int32_t Index, int32_t Count);
  int32_t ReadBlock(std::u16string& Buffer, int32_t Count) { return ReadBlock(Buffer, 0, Count); }
  // The text from the cursor to the next line break (LF, CR LF or CR), as UTF-8; the cursor moves
  // behind the break. At the end it returns the rest.
  std::string ReadLine();
  // Decodes the whole stream and returns the text from the cursor to its end as UTF-8.
  std::string ReadToEnd();
  void Rewind() {}

  // The character at the cursor without decoding or moving; -1 outside the decoded text.
  int32_t Current() const
  {
    const int64_t p = FInternalIndex;
    if (!FLowHalf && p >= 0 && p < FTextLength) {
      const uint8_t b = static_cast<uint8_t>(FText[p]);
      if (b < 0x80)
        return b;
    }
    return unitAt(p, FLowHalf);
  }
  // Moves the cursor back; a negative result raises Exception "invalid internal index revert" (the
  // cursor keeps the negative value).
  void revert(int64_t pCount);
  // Moves the cursor ahead and decodes the next chunk when the cursor nears the decoded end.
  void forward(int64_t pCount);

  // The cursor goes to 0 and the decoded text is dropped; the stream's position is kept.
  void DiscardBufferedData();
  // True when the cursor is at or past the end of the decoded text. Decodes nothing.
  bool eod() const { return FInternalIndex >= FTextLength; }
  // True when the cursor (plus pOffset when that is at least 1) plus pCount reaches the decoded
  // end while the stream may still hold bytes.
  bool IsDataToBuffer(int64_t pCount, int64_t pOffset);
  // True only when the stream is exhausted and no text at all was decoded.
  bool EndOfStream();

  // The cursor in UTF-16 units from the start of the text. Counting them walks the text before the
  // cursor (from the last position asked for, when that lies before it).
  int64_t position() const;
  // Places the cursor on a position in UTF-16 units, decoding as far as it needs.
  void setPosition(int64_t value);
  TTextEncoding CurrentEncoding() const { return FEncoding; }
  // The name of the encoding in use: "UTF-8", "UTF-16LE", "UTF-16BE", "windows-1252", or the name
  // a document declared (UseDeclaredEncoding).
  std::string CurrentEncodingName() const;
  TStream* BaseStream() const { return FStream; }

  // ---- byte-level access for scanners (the parser and hooks of derived documents) ----
  // The text decoded so far, as UTF-8. Pointers into it are invalidated by the next decode;
  // offsets stay valid.
  std::string_view DecodedText() const { return std::string_view(FText, static_cast<size_t>(FTextLength)); }
  const char* TextData() const { return FText; }
  int64_t TextSize() const { return FTextLength; }
  // The cursor as a byte offset into the text; moving it there puts it on the first unit of the
  // character at that offset, which must be the start of one.
  int64_t Offset() const { return FInternalIndex; }
  void SetOffset(int64_t value)
  {
    FInternalIndex = value;
    FLowHalf = false;
  }
  // True while the cursor stands on the second unit of a four-byte character.
  bool InSecondUnit() const { return FLowHalf; }
  // Decodes one more chunk; false when the stream had nothing more to give.
  bool DecodeNextChunk() { return loadChunk(); }
  // Decodes the rest of the stream, so that the text is whole and stays where it is until a
  // declared encoding is taken up (UseDeclaredEncoding). Text read in place is checked in one pass.
  void DecodeAll();
  // Decodes until the byte at index is decoded; false when the text ends before it.
  bool EnsureDecoded(int64_t index)
  {
    while (index >= FTextLength)
      if (!loadChunk())
        return false;
    return true;
  }
  // UTF-16 units of the text before a byte offset within it.
  int64_t UnitsBefore(int64_t offset) const;

  // Reads the bytes of a memory stream where they lie instead of copying them, as long as they are
  // UTF-8 and valid (from the first byte that is not, the text is copied and mended as usual). The
  // caller promises that the stream's bytes stay as they are while the reader reads, and that its
  // Read gives nothing but those bytes; any other stream is read as usual. Call before reading.
  void ReadInPlace();

  // Decodes the bytes behind the cursor in the encoding a document declares. Honoured only where
  // it can be right: the encoding was not fixed by a byte-order mark or by the caller, the text
  // before the cursor is ASCII (so it reads the same in the declared encoding), and the name is an
  // 8-bit or multi-byte encoding; a UTF-8 or ASCII name changes nothing, and a UTF-16 or UTF-32
  // name is ignored, since text without a byte-order mark that was read this far is not in it.
  // False when the system has no conversion from the named encoding.
  bool UseDeclaredEncoding(std::string_view pName);

private:
  void init(TStream* stream, TTextEncoding encoding, bool detectBOM, int32_t bufferSize);
  int32_t ReadSlow();
  // The UTF-16 unit at a cursor, -1 outside the text.
  int32_t unitAt(int64_t offset, bool lowHalf) const;
  // Moves a cursor one unit ahead (decoding as needed when `decode`) or back.
  void stepForward(int64_t& offset, bool& lowHalf, bool decode);
  bool loadChunk();
  bool checkInPlaceChunk();
  void leaveInPlace(int64_t pKeep);
  // Points the text at the decoded buffer after it changed (the in-place text needs no update).
  void syncText()
  {
    if (!FInPlace) {
      FText = FBufferedData.data();
      FTextLength = static_cast<int64_t>(FBufferedData.size());
    }
  }
  size_t skipPreamble(const uint8_t* data, size_t count);
  void decode(const uint8_t* data, size_t count, bool final, size_t& consumed);

  int64_t FInternalIndex = 0; // byte offset of the cursor; one byte per unit outside the text
  bool FLowHalf = false;
  detail::TQx_TextBuffer FBufferedData;
  // The text read so far: the decoded buffer, or the stream's own bytes when read in place.
  const char* FText = nullptr;
  int64_t FTextLength = 0;
  bool FMayReadInPlace = false;
  bool FInPlace = false;
  bool FCheckWhole = false; // in place, the rest is checked at once rather than chunk by chunk
  int64_t FInPlaceSize = 0; // the stream's bytes behind the preamble, when read in place
  int32_t FBufferSize = DefaultBufferSize;
  bool FDetectBOM = true;
  TTextEncoding FEncoding = TTextEncoding::Utf8;
  bool FNoDataInStream = false;
  bool FSkipPreamble = false;
  bool FFirstChunk = true;
  bool FEncodingFixed = false; // by a byte-order mark, the caller or a declaration
  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FOwnedStream;
  std::unique_ptr<TTextDecoder> FDecoder; // a declared encoding
  int64_t FTextStart = 0; // the stream position of the first byte of text, behind any preamble
  TBytes FChunk;          // the bytes of the chunk being decoded, reused
  size_t FCarry = 0;      // bytes of a character cut by the chunk end, kept at the front of FChunk
  // The last position counted: so many units lie before this byte offset.
  mutable int64_t FCountedBytes = 0;
  mutable int64_t FCountedUnits = 0;
};
