#pragma once
// The I/O layer of the image file formats: a format reads and writes through a table of eight
// functions on an opaque handle, with one table for files (buffered), one for TStream objects and one
// for memory blocks, so that one reader serves all three.
#include <cstdint>
#include <vector>

class TStream;

using TImageHandle = void*;

// A memory block the memory table reads from or writes into (it never grows).
struct TMemoryIORec {
  void* Data = nullptr;
  std::int32_t Position = 0;
  std::int32_t Size = 0;
};

// OpenRead and OpenWrite take the file name (const char*), the TStream or the TMemoryIORec. Seek
// origins: 0 from the start, 1 from the position, 2 from the end.
struct TImageIOTable {
  TImageHandle (*OpenRead)(const void* source);
  TImageHandle (*OpenWrite)(const void* target);
  void (*Close)(TImageHandle handle);
  bool (*Eof)(TImageHandle handle);
  std::int32_t (*Seek)(TImageHandle handle, std::int32_t offset, std::int32_t origin);
  std::int32_t (*Tell)(TImageHandle handle);
  std::int32_t (*Read)(TImageHandle handle, void* buffer, std::int32_t count);
  std::int32_t (*Write)(TImageHandle handle, const void* buffer, std::int32_t count);
};

extern const TImageIOTable FileImageIO;
extern const TImageIOTable StreamImageIO;
extern const TImageIOTable MemoryImageIO;

// The current table. Each thread has its own, so a load on one thread cannot switch the table under
// a load on another (the numbered options are still shared).
void UseFileIO();
void UseStreamIO();
void UseMemoryIO();
TImageIOTable CurrentImageIO();

// Reads and writes a stream in blocks of 16384 bytes. Positions are those of the logical stream; the
// stream itself is not owned and gets its position back on destruction.
class TBufferedStream {
public:
  explicit TBufferedStream(TStream& stream);
  // Writes back pending data (errors there are lost: call Commit first to see them).
  ~TBufferedStream();
  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  std::int32_t Read(void* buffer, std::int32_t count);
  std::int32_t Write(const void* buffer, std::int32_t count);
  std::int32_t Seek(std::int32_t offset, std::int32_t origin);
  void Commit();

  std::int32_t Position() const { return FBufStart + FBufPos; }
  std::int32_t Size() const { return FSize; }

private:
  void ReadBuffer();
  void WriteBuffer();
  void MoveToNextBlock();

  std::vector<std::uint8_t> FBuffer;
  std::int32_t FBufSize = 16384;
  std::int32_t FBufStart = 0;
  std::int32_t FBufPos = 0;
  std::int32_t FBytesInBuf = 0;
  std::int32_t FSize = 0;
  bool FDirty = false;
  TStream* FStream;
};
