#pragma once
// zlib over streams: deflate into a stream, inflate from a stream, CRC-32.
//
// Window bits follow zlib: 15 is the zlib wrapper (RFC 1950), -15 raw deflate (RFC 1951, as in zip
// entries), 31 the gzip wrapper (RFC 1952) only, 47 either wrapper detected from the data.
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

constexpr int ZWindowRaw = -15;
constexpr int ZWindowZLib = 15;
constexpr int ZWindowGZip = 31;
constexpr int ZWindowAuto = 47;

// zlib's crc32: start with 0, feed the previous result to continue.
uint32_t Crc32(uint32_t crc, const void* data, size_t count);
// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the second's length,
// without their bytes.
uint32_t Crc32Combine(uint32_t crc1, uint32_t crc2, uint64_t length2);
// The Adler-32 checksum of the zlib wrapper: start with 1, feed the previous result to continue.
// Sixteen bytes a step where the processor has SSE2 (several times zlib's own, which adds one byte
// at a time), so a reader that inflates raw deflate data can check the wrapper's sum cheaply.
uint32_t Adler32(uint32_t adler, const void* data, size_t count);

namespace detail {
struct ZState;
}

// A write-only stream: bytes written to it are deflated into the destination (not owned). The
// compressed data are complete after Finish (the destructor finishes too, but cannot report errors).
class TZCompressionStream : public TStream {
public:
  TZCompressionStream(TStream& dest, TZCompressionLevel level = zcDefault, int windowBits = ZWindowZLib);
  ~TZCompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only the position query Seek(0, soCurrent) is supported: it gives the bytes taken in.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FBytesIn; }

  void Finish();
  int64_t BytesIn() const { return FBytesIn; }
  int64_t BytesOut() const { return FBytesOut; }

private:
  void Drain(int flush);

  TStream& FDest;
  std::unique_ptr<detail::ZState> FZ;
  TBytes FOut;
  int64_t FBytesIn = 0;
  int64_t FBytesOut = 0;
  bool FFinished = false;
};

// A read-only stream that inflates the source (not owned) from the source's position at creation.
// With a limit, at most that many source bytes are consumed. Corrupt data raise EZlibError, and so
// does data that end before the compressed stream does. Seeking: to the start (inflation starts
// over), forward (by inflating), and to the end (inflates everything, so Size works).
class TZDecompressionStream : public TStream {
public:
  explicit TZDecompressionStream(TStream& source, int windowBits = ZWindowZLib, int64_t sourceLimit = -1);
  ~TZDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // The end of the compressed stream was reached.
  bool Finished() const { return FEnded; }

private:
  void Reset();
  void Skip(int64_t count);

  TStream& FSource;
  int64_t FSourceStart;
  int64_t FSourceLimit;
  int64_t FSourceUsed = 0;
  std::unique_ptr<detail::ZState> FZ;
  TBytes FIn;
  int64_t FPosition = 0;
  bool FEnded = false;
  bool FSourceDone = false;
};

// Deflates the source from its position to its end into dest (zlib wrapper by default).
void ZCompressStream(TStream& source, TStream& dest, TZCompressionLevel level = zcDefault,
                     int windowBits = ZWindowZLib);
// Inflates the source from its position into dest at dest's position; zlib or gzip wrapper by default.
void ZDecompressStream(TStream& source, TStream& dest, int windowBits = ZWindowAuto);

TBytes ZCompressBytes(const void* data, size_t count, TZCompressionLevel level = zcDefault,
                      int windowBits = ZWindowZLib);
TBytes ZDecompressBytes(const void* data, size_t count, int windowBits = ZWindowAuto);
