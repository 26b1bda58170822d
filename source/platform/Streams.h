#pragma once
// The stream family of the run-time layer: an abstract byte stream with a position, memory, byte,
// string and file streams, little-endian binary readers and writers, and a buffered line reader.
//
// Positions and counts are 64-bit. A stream may be positioned past its end: reading there transfers
// nothing, writing there first fills the gap with zero bytes.
//
// File streams buffer what they read, so that reading many small values (a binary reader over a
// model file) costs about as much as reading the file whole: ReadBuffer takes bytes the stream
// already holds without a call through the virtual Read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteOrder.h"

using TBytes = std::vector<uint8_t>;

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// File modes: one access mode, optionally combined with a share mode. Share modes are accepted and
// have no effect here (the system has no mandatory file locks). fmCreate truncates or creates;
// fmCreate | fmExclusive creates a new file and fails when one exists.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmExclusive = 0x0004;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Transfers up to count bytes and returns how many moved; 0 at (or past) the end.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Read(TBytes& buffer, int64_t offset, int64_t count);
  int64_t Write(const TBytes& buffer, int64_t offset, int64_t count);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t value) { Seek(value, soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);

  // Transfer exactly count bytes or raise EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count)
  {
    // Bytes already buffered at the position: no virtual call (count 1..available).
    if (static_cast<uint64_t>(count) - 1 < static_cast<uint64_t>(FReadEnd - FReadCur)) {
      std::memcpy(buffer, FReadCur, static_cast<size_t>(count));
      FReadCur += count;
      return;
    }
    ReadBufferThroughRead(buffer, count);
  }
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBuffer(const TBytes& buffer) { WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size())); }
  void WriteBuffer(std::string_view text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
  // Reads count bytes (fewer at the end of the stream) into a new byte array.
  TBytes ReadBytes(int64_t count);

  // Copies count bytes from source's position in 1 MiB chunks; count <= 0 copies the whole source
  // from its start. Raises EReadError when the source runs short. Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count = 0);

  static constexpr int64_t CopyChunkSize = 1048576;

protected:
  // Bytes the stream holds at its position, [FReadCur, FReadEnd): ReadBuffer takes them and moves
  // FReadCur on. A stream that sets this window counts the bytes taken as read (its position is
  // where FReadCur points) and serves every other operation knowing that; other streams leave it
  // empty, and every read goes through Read.
  const uint8_t* FReadCur = nullptr;
  const uint8_t* FReadEnd = nullptr;

private:
  void ReadBufferThroughRead(void* buffer, int64_t count);
};

// A stream over a block of memory it does not grow itself.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  uint8_t* Memory() { return FMemory; }
  const uint8_t* Memory() const { return FMemory; }
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const std::string& fileName) const;

protected:
  void SetPointer(uint8_t* memory, int64_t size)
  {
    FMemory = memory;
    FSize = size;
  }

  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growable memory stream owning its bytes.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;

  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Reserves room without changing Size.
  void SetCapacity(int64_t capacity);

protected:
  void Sync() { SetPointer(FData.data(), static_cast<int64_t>(FData.size())); }
  TBytes FData;
};

// A memory stream whose bytes are a byte array. Bytes() always holds exactly Size bytes.
class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(TBytes bytes);
  const TBytes& Bytes() const { return FData; }
  // Moves the bytes out, leaving the stream empty.
  TBytes TakeBytes();
};

// A memory stream of UTF-8 text.
class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  explicit TStringStream(std::string_view text);
  explicit TStringStream(const TBytes& bytes) : TBytesStream(bytes) {}
  std::string DataString() const { return std::string(FData.begin(), FData.end()); }
  // Writes the text at the position.
  void WriteString(std::string_view text) { WriteBuffer(text); }
  // Reads up to count bytes from the position as text.
  std::string ReadString(int64_t count);
};

// A file, read through a buffer of BufferSize bytes (made on the first small read); reads of a
// buffer or more go straight to the caller's memory. Writes go straight to the file, so that a
// failed write raises where it happens, never later from a destructor; writers of many small
// values stage them in memory. Seeking only moves the stream's position (within the buffer no
// bytes are read again).
class TFileStream final : public TStream {
public:
  static constexpr int64_t BufferSize = 65536;

  // Raises EFCreateError 'Cannot create file "%s". %s' or EFOpenError 'Cannot open file "%s". %s'.
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  // The descriptor. Its own offset is not the stream's position while reads are buffered.
  int Handle() const { return FHandle; }
  // Forces written bytes to the disk (raises EWriteError on failure).
  void Flush();

private:
  int64_t CurrentPosition() const
  {
    return FReadCur ? FBufferStart + (FReadCur - FBuffer.get()) : FPosition;
  }
  // Moves to APosition: inside the buffered bytes by the window alone.
  void MoveTo(int64_t APosition);
  // Forgets the buffered bytes (their file range is about to change or be left).
  void DropBuffer();
  // Reads up to ACount bytes at APosition from the file, stopping only at its end.
  int64_t ReadFile(int64_t APosition, uint8_t* AOut, int64_t ACount);
  void SeekHandle(int64_t APosition);

  std::string FFileName;
  int FHandle = -1;
  int64_t FPosition = 0;       // the position while no window is set
  int64_t FHandlePosition = 0; // the descriptor's offset
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBufferStart = 0; // file offset of FBuffer[0]
  int64_t FBufferLength = 0; // bytes of the file held, 0 for none
};

// Reads little-endian values from a stream; a short read raises EReadError.
class TBinaryReader {
public:
  explicit TBinaryReader(TStream& stream) : FStream(&stream) {}
  explicit TBinaryReader(std::unique_ptr<TStream> stream);

  TStream& BaseStream() { return *FStream; }
  // ACount values stored one after the other, as an array in a file: one transfer, so much faster
  // than reading them one by one. Raises EReadError when the stream holds fewer.
  template <detail::TFixedNumber T>
  void ReadArray(T* AValues, size_t ACount)
  {
    FStream->ReadBuffer(AValues, static_cast<int64_t>(ACount * sizeof(T)));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
      for (size_t i = 0; i < ACount; ++i)
        AValues[i] = LoadLE<T>(&AValues[i]);
  }
  // The value reads are inline: over a buffering stream each is a bounds check and a load.
  uint8_t ReadByte() { return ReadLE<uint8_t>(); }
  int8_t ReadShortInt() { return ReadLE<int8_t>(); }
  bool ReadBoolean() { return ReadByte() != 0; }
  int16_t ReadInt16() { return ReadLE<int16_t>(); }
  uint16_t ReadUInt16() { return ReadLE<uint16_t>(); }
  int32_t ReadInt32() { return ReadLE<int32_t>(); }
  uint32_t ReadUInt32() { return ReadLE<uint32_t>(); }
  int64_t ReadInt64() { return ReadLE<int64_t>(); }
  uint64_t ReadUInt64() { return ReadLE<uint64_t>(); }
  float ReadSingle() { return ReadLE<float>(); }
  double ReadDouble() { return ReadLE<double>(); }
  TBytes ReadBytes(int64_t count);
  // A string written as a 7-bit encoded byte length followed by UTF-8 bytes.
  std::string ReadString();
  // -1 at the end, otherwise the next byte without consuming it.
  int PeekChar();

private:
  template <class T>
  T ReadLE()
  {
    uint8_t raw[sizeof(T)];
    FStream->ReadBuffer(raw, sizeof raw);
    return LoadLE<T>(raw);
  }

  std::unique_ptr<TStream> FOwned;
  TStream* FStream;
};

class TBinaryWriter {
public:
  explicit TBinaryWriter(TStream& stream) : FStream(&stream) {}
  explicit TBinaryWriter(std::unique_ptr<TStream> stream);

  TStream& BaseStream() { return *FStream; }
  void Write(uint8_t value) { Put(&value, 1); }
  void Write(int8_t value) { Put(&value, 1); }
  void Write(bool value)
  {
    uint8_t b = value ? 1 : 0;
    Put(&b, 1);
  }
  void Write(int16_t value);
  void Write(uint16_t value);
  void Write(int32_t value);
  void Write(uint32_t value);
  void Write(int64_t value);
  void Write(uint64_t value);
  void Write(float value);
  void Write(double value);
  void Write(const TBytes& bytes) { Put(bytes.data(), bytes.size()); }
  void Write(const void* buffer, size_t count) { Put(buffer, count); }
  // 7-bit encoded byte length, then the UTF-8 bytes.
  void Write(std::string_view text);
  void Write(const std::string& text) { Write(std::string_view(text)); }
  // Without this a string literal would choose the bool overload.
  void Write(const char* text) { Write(std::string_view(text)); }
  void Seek(int64_t offset, TSeekOrigin origin) { FStream->Seek(offset, origin); }

private:
  void Put(const void* data, size_t count) { FStream->WriteBuffer(data, static_cast<int64_t>(count)); }
  std::unique_ptr<TStream> FOwned;
  TStream* FStream;
};

// Windows-1252 bytes (Latin-1 with printable characters at 0x80..0x9F) as UTF-8.
std::string AnsiToUtf8(std::string_view bytes);
// Text of a file that declares no encoding, as UTF-8: the bytes as they are when they are valid
// UTF-8, else read as Windows-1252 (what older tools write on Windows), so that nothing passes on
// bytes that other UTF-8 readers refuse.
std::string TextBytesToUtf8(std::string_view bytes);

// Text encodings a stream reader decodes. Ansi is Windows-1252.
enum class TTextEncoding { Utf8, Utf16LE, Utf16BE, Ansi };

// Reads text lines from a stream in large chunks. The text is decoded to UTF-8. With detectBOM a
// leading byte-order mark (UTF-8, UTF-16 LE or BE) picks the encoding and is skipped; otherwise the
// given encoding holds (UTF-8 by default). Lines end at CR, LF or CR LF.
class TStreamReader {
public:
  explicit TStreamReader(TStream& stream, bool detectBOM = true);
  TStreamReader(TStream& stream, TTextEncoding encoding, bool detectBOM = true, size_t bufferSize = 65536);
  explicit TStreamReader(const std::string& fileName, bool detectBOM = true);
  TStreamReader(const std::string& fileName, TTextEncoding encoding, bool detectBOM = true);
  ~TStreamReader();
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;

  // The next line without its line end; an empty string at the end of the stream.
  std::string ReadLine();
  // Same, but reports whether a line was there at all.
  bool ReadLine(std::string& line);
  std::string ReadToEnd();
  bool EndOfStream();
  // The next byte of decoded text, or -1 at the end.
  int Peek();
  int Read();
  TTextEncoding CurrentEncoding() const { return FEncoding; }
  TStream& BaseStream() { return *FStream; }
  void Close();

private:
  bool FillBuffer();
  void DetectEncoding();
  void Decode(const uint8_t* data, size_t count, bool final);

  std::unique_ptr<TStream> FOwned;
  TStream* FStream;
  TTextEncoding FEncoding;
  bool FDetectBOM;
  bool FBOMChecked = false;
  bool FStreamDone = false;
  TBytes FRaw;           // bytes read from the stream, reused
  size_t FRawPending = 0; // undecoded tail bytes kept at the front of FRaw (odd UTF-16 byte, partial surrogate)
  std::string FText;     // decoded text
  size_t FTextPos = 0;
};
