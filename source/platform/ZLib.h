#pragma once
// zlib over streams: deflate into a stream, inflate from a stream, CRC-32.
//
// Window bits follow zlib: 15 is the zlib wrapper (RFC 1950), -15 raw deflate (RFC 1951, as in zip
// entries), 31 the gzip wrapper (RFC 1952) only, 47 either wrapper detected from the data.
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

constexpr int ZWindowRaw = -15;
constexpr int ZWindowZLib = 15;
constexpr int ZWindowGZip = 31;
constexpr int ZWindowAuto = 47;

// zlib's crc32: start with 0, feed the previous result to continue. By carry-less multiplication
// where the processor has it (16 bytes a step, several times zlib's table), else zlib's own.
uint32_t Crc32(uint32_t crc, const void* data, size_t count);
// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the second's length,
// without their bytes.
uint32_t Crc32Combine(uint32_t crc1, uint32_t crc2, uint64_t length2);
// The Adler-32 checksum of the zlib wrapper: start with 1, feed the previous result to continue.
// Sixteen bytes a step where the processor has SSE2 (several times zlib's own, which adds one byte
// at a time), so a reader that inflates raw deflate data can check the wrapper's sum cheaply.
uint32_t Adler32(uint32_t adler, const void* data, size_t count);

// zlib's allocation functions (its alloc_func and free_func) over the heap's hooks
// (Allocation.h), for every z_stream of the platform: a stream that finds no memory says
// Z_MEM_ERROR, which the wrappers raise as std::bad_alloc.
void* ZlibAllocate(void* AOpaque, unsigned AItems, unsigned ASize) noexcept;
void ZlibFree(void* AOpaque, void* ABlock) noexcept;

namespace detail {
struct ZState;
}

// ---- bounded inflation of outside data --------------------------------------------------------
//
// Deflate reaches about 1,000 : 1 on a run of one byte, so a few kilobytes of a file can ask for
// gigabytes. Every inflation of bytes that come from outside (package entries, model bodies, FBX
// arrays, zipped COLLADA, compressed X3D) takes its output from a budget as it is produced and is
// refused as it passes the budget's bound: nothing is inflated whole first and checked after.

// Real data stay far below this ratio (model numbers and text compress a few times).
constexpr uint64_t MaxInflateRatio = 100;
// The least any input may inflate to, whatever its compressed size.
constexpr uint64_t MinInflateBound = uint64_t(64) << 20;

// The bound for an input of ACompressed bytes: ARatio times its size, at least AFloor.
uint64_t InflateBoundFor(uint64_t ACompressed, uint64_t AFloor = MinInflateBound,
                         uint64_t ARatio = MaxInflateRatio);

// What one input may inflate to in all, shared by every inflation of it (an FBX file's arrays
// take from one budget). Not thread-safe: one input is inflated on one thread at a time.
//
// A budget may draw on a larger one as well (an entry of a package on the package's): its bytes
// then count against both, and whichever bound is passed first refuses them, in its own words.
class TInflateBudget {
public:
  // AWhat names the input in the message ("zipped OBM body", "package entry \"a/b.txt\"");
  // ACompressed, when not 0, is quoted beside the bound. AShared (not owned) must outlive this one.
  TInflateBudget(std::string AWhat, uint64_t ALimit, uint64_t ACompressed = 0, TInflateBudget* AShared = nullptr);
  // The bound InflateBoundFor gives for ACompressed bytes.
  static TInflateBudget ForInput(std::string AWhat, uint64_t ACompressed, uint64_t AFloor = MinInflateBound);

  uint64_t Limit() const { return FLimit; }
  uint64_t Used() const { return FUsed; }
  // What may still come: the least of what this budget and the one it draws on have left.
  uint64_t Left() const;
  const std::string& What() const { return FWhat; }
  TInflateBudget* Shared() const { return FShared; }

  // Counts ACount more bytes (here and in the shared budget); raises EInflateBoundError when that
  // passes a bound: "<what> refused - it inflates beyond <limit> bytes[, the most for its <n>
  // compressed bytes]", with the words of the budget whose bound it passes.
  void Take(uint64_t ACount);
  // Raises as Take does for ACount bytes, without counting them: for an input that declares its
  // size, so that one declaring more than may come is refused before anything is inflated.
  void Check(uint64_t ACount) const;
  [[noreturn]] void Refuse() const;

private:
  std::string FWhat;
  uint64_t FLimit;
  uint64_t FCompressed;
  TInflateBudget* FShared;
  uint64_t FUsed = 0;
};

// Every byte a TInflater has written in this process, whatever it inflated: tests watch what a
// hostile input made the inflater do, rather than the clock.
uint64_t InflatedByteCount();

// One zlib inflation (raw, zlib or gzip wrapper, or either told from the header) from input the
// caller feeds into buffers the caller gives. With a budget, it never writes more than the budget
// has left plus one byte (the one that tells the bound is passed), and raises as soon as it does.
// Corrupt data raise EZlibError ("zlib error: ...").
class TInflater {
public:
  explicit TInflater(int AWindowBits = ZWindowAuto, TInflateBudget* ABudget = nullptr);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // The input to take next; not copied, so it must live until Pending() is 0 or the next Feed.
  void Feed(const void* AData, size_t ACount);
  // Input bytes fed and not taken yet (after the end: the bytes behind the compressed stream).
  size_t Pending() const;
  // Inflates into AOut, up to ACount bytes; returns how many it wrote. 0 with Ended() false means
  // it needs input (Pending() is 0).
  size_t Inflate(void* AOut, size_t ACount);
  bool Ended() const { return FEnded; }
  // Starts again with a new stream; the budget keeps what was taken.
  void Reset();
  uint64_t TotalOut() const { return FTotalOut; }

private:
  std::unique_ptr<detail::ZState> FZ;
  TInflateBudget* FBudget;
  size_t FPendingHigh = 0; // input beyond the 4 GiB zlib takes at once
  uint64_t FTotalOut = 0;
  bool FEnded = false;
};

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
// over), forward (by inflating), and to the end (inflates everything, so Size works). With a budget
// (not owned), the bytes it gives count against it once (reading them again after a seek back is
// free), and reading past its bound raises EInflateBoundError.
class TZDecompressionStream : public TStream {
public:
  explicit TZDecompressionStream(TStream& source, int windowBits = ZWindowZLib, int64_t sourceLimit = -1,
                                 TInflateBudget* budget = nullptr);
  ~TZDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // The end of the compressed stream was reached.
  bool Finished() const { return FInflater.Ended(); }

private:
  void Reset();
  void Skip(int64_t count);

  TStream& FSource;
  int64_t FSourceStart;
  int64_t FSourceLimit;
  int64_t FSourceUsed = 0;
  TInflater FInflater;
  TInflateBudget* FBudget;
  TBytes FIn;
  int64_t FPosition = 0;
  int64_t FCharged = 0; // the furthest position whose bytes the budget has counted
  bool FSourceDone = false;
};

// Deflates the source from its position to its end into dest (zlib wrapper by default).
void ZCompressStream(TStream& source, TStream& dest, TZCompressionLevel level = zcDefault,
                     int windowBits = ZWindowZLib);
// Inflates the source from its position into dest at dest's position; zlib or gzip wrapper by default.
// Outside data pass a budget, so that what they inflate to is bounded.
void ZDecompressStream(TStream& source, TStream& dest, int windowBits = ZWindowAuto, TInflateBudget* budget = nullptr);

TBytes ZCompressBytes(const void* data, size_t count, TZCompressionLevel level = zcDefault,
                      int windowBits = ZWindowZLib);
TBytes ZDecompressBytes(const void* data, size_t count, int windowBits = ZWindowAuto, TInflateBudget* budget = nullptr);
