#pragma once
// The XML toolkit's text reader: turns a byte stream into UTF-16 text for the parser.
//
// Unlike a line reader it keeps every character decoded so far and reads through a cursor that can
// move back and forth, because the parser looks one character ahead, steps back over characters
// it has read and re-reads text in blocks. Bytes are decoded lazily, one chunk at a time, so a
// parser walking forward decodes one chunk per FBufferSize bytes. Positions (the cursor, the
// counts of Read and revert) are UTF-16 code units from the start of the decoded text; error
// messages quote them.
//
// The hot loop of the parser calls Read, Current and Peek once per character: their common case
// (the character and the one behind it already decoded) is inline and does not allocate.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Streams.h"

namespace detail {

// The reader's decoded text: a growable UTF-16 array that, unlike a string, does not clear the
// room it grows into, since every new unit is written by the decoder right away. A large text
// (the reader reserves for the whole stream up front) is placed in huge pages where the system
// offers them: faulting in tens of megabytes page by page costs more than decoding them.
class TQx_TextBuffer {
public:
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const char16_t* data() const { return FData.get(); }
  char16_t operator[](size_t i) const { return FData[i]; }
  operator std::u16string_view() const { return std::u16string_view(FData.get(), FSize); }
  void clear() { FSize = 0; }
  void release()
  {
    FData.reset();
    FSize = FCapacity = 0;
  }
  void reserve(size_t capacity);
  // Room for count more units at the end; commit tells how many were written.
  char16_t* extend(size_t count)
  {
    if (FSize + count > FCapacity)
      reserve(std::max(FSize + count, FCapacity * 2));
    return FData.get() + FSize;
  }
  void commit(size_t count) { FSize += count; }

private:
  struct TFree {
    void operator()(char16_t* p) const;
  };
  std::unique_ptr<char16_t[], TFree> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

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
    if (p >= 0 && p + 1 < static_cast<int64_t>(FBufferedData.size())) {
      FInternalIndex = p + 1;
      return FBufferedData[static_cast<size_t>(p)];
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
    return (p >= 0 && p < static_cast<int64_t>(FBufferedData.size())) ? FBufferedData[static_cast<size_t>(p)] : -1;
  }
  // Moves the cursor back; a negative result raises Exception "invalid internal index revert" (the
  // cursor keeps the negative value).
  void revert(int64_t pCount);
  // Moves the cursor ahead and decodes the next chunk when the cursor nears the decoded end.
  void forward(int64_t pCount);

  // The cursor goes to 0 and the decoded text is dropped; the stream's position is kept.
  void DiscardBufferedData();
  // True when the cursor is at or past the end of the decoded text. Decodes nothing.
  bool eod() const { return FInternalIndex >= static_cast<int64_t>(FBufferedData.size()); }
  // True when the cursor (plus pOffset when that is at least 1) plus pCount reaches the decoded
  // end while the stream may still hold bytes.
  bool IsDataToBuffer(int64_t pCount, int64_t pOffset);
  // True only when the stream is exhausted and no text at all was decoded.
  bool EndOfStream();

  int64_t position() const { return FInternalIndex; }
  void setPosition(int64_t value) { FInternalIndex = value; }
  TTextEncoding CurrentEncoding() const { return FEncoding; }
  TStream* BaseStream() const { return FStream; }

  // ---- direct access for scanners (the parser and hooks of derived documents) ----
  // The decoded text so far. The view is invalidated by the next decode.
  std::u16string_view Decoded() const { return FBufferedData; }
  // Decodes one more chunk; false when the stream had nothing more to give.
  bool DecodeNextChunk() { return loadChunk(); }
  // Decodes until the character at index is decoded; false when the text ends before it.
  bool EnsureDecoded(int64_t index)
  {
    while (index >= static_cast<int64_t>(FBufferedData.size()))
      if (!loadChunk())
        return false;
    return true;
  }

private:
  void init(TStream* stream, TTextEncoding encoding, bool detectBOM, int32_t bufferSize);
  int32_t ReadSlow();
  bool loadChunk();
  size_t skipPreamble(const uint8_t* data, size_t count);
  void decode(const uint8_t* data, size_t count, bool final, size_t& consumed);

  int64_t FInternalIndex = 0;
  detail::TQx_TextBuffer FBufferedData;
  int32_t FBufferSize = DefaultBufferSize;
  bool FDetectBOM = true;
  TTextEncoding FEncoding = TTextEncoding::Utf8;
  bool FNoDataInStream = false;
  bool FSkipPreamble = false;
  bool FFirstChunk = true;
  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FOwnedStream;
  TBytes FChunk;          // the bytes of the chunk being decoded, reused
  size_t FCarry = 0;      // bytes of a character cut by the chunk end, kept at the front of FChunk
};
