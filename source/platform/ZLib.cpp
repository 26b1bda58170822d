#include "platform/ZLib.h"

#include "platform/Allocation.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

void* ZlibAllocate(void*, unsigned AItems, unsigned ASize) noexcept
{
  return HeapAllocate(size_t(AItems) * size_t(ASize));
}

void ZlibFree(void*, void* ABlock) noexcept { HeapFree(ABlock); }

namespace detail {
struct ZState {
  ZState()
  {
    z.zalloc = ZlibAllocate;
    z.zfree = ZlibFree;
  }
  z_stream z{};
  bool initialised = false;
};
} // namespace detail

namespace {

constexpr size_t ZBufferSize = 65536;

int LevelValue(TZCompressionLevel level)
{
  switch (level) {
  case zcNone: return Z_NO_COMPRESSION;
  case zcFastest: return Z_BEST_SPEED;
  case zcMax: return Z_BEST_COMPRESSION;
  default: return Z_DEFAULT_COMPRESSION;
  }
}

[[noreturn]] void RaiseZlib(const z_stream& z, int code)
{
  // Memory is no fault of the data: it ends the work as any failed allocation does.
  if (code == Z_MEM_ERROR)
    throw std::bad_alloc();
  const char* text = z.msg ? z.msg : zError(code);
  throw EZlibError(std::string("zlib error: ") + (text ? text : "unknown error"));
}

} // namespace

namespace {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* p, size_t count)
{
  uLong value = crc;
  while (count > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(count, std::numeric_limits<uInt>::max()));
    value = crc32(value, p, n);
    p += n;
    count -= n;
  }
  return static_cast<uint32_t>(value);
}

#if defined(__x86_64__) || defined(__i386__)
// The CRC-32 by carry-less multiplication: four 128-bit lanes of the data folded forward 64 bytes a
// step, then into one lane, then reduced to 32 bits (Barrett). Several times zlib's table-driven
// crc32 on the same processor; every byte an archive writes or reads is summed, and a rollback
// record sums what a change writes once more. The constants are powers of x modulo the CRC-32
// polynomial, bit-reflected: x^(4*128+32) and x^(4*128-32) for the four-lane fold, x^(128+32) and
// x^(128-32) for one lane, x^64 for the last 64 bits, and the polynomial with its Barrett quotient.
// Takes and gives the register as it runs, without zlib's inversions; `count` is a multiple of 16,
// at least 64.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next)
{
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(uint32_t crc, const uint8_t* p, size_t count)
{
  const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i fold64 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x1 = Fold(x1, fold4, load(p));
    x2 = Fold(x2, fold4, load(p + 16));
    x3 = Fold(x3, fold4, load(p + 32));
    x4 = Fold(x4, fold4, load(p + 48));
  }
  x1 = Fold(x1, fold1, x2);
  x1 = Fold(x1, fold1, x3);
  x1 = Fold(x1, fold1, x4);
  for (; count >= 16; p += 16, count -= 16)
    x1 = Fold(x1, fold1, load(p));
  // 128 bits to 64, then to 32 more than the register, then Barrett's reduction to the register.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(fold1, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), fold64, 0x00));
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10), mask32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, barrett, 0x00));
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Asked once: whether this processor multiplies without carries (and has SSE4.1).
bool HasCarrylessMultiply()
{
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}
#endif

} // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__) || defined(__i386__)
  // Below a few hundred bytes the table is as fast, and the lanes' set-up is not paid back.
  if (count >= 256 && HasCarrylessMultiply()) {
    const size_t folded = count & ~size_t(15);
    crc = ~FoldedCrc32(~crc, p, folded);
    p += folded;
    count -= folded;
  }
#endif
  return ZlibCrc32(crc, p, count);
}

uint32_t Crc32Combine(uint32_t crc1, uint32_t crc2, uint64_t length2)
{
  return static_cast<uint32_t>(crc32_combine(crc1, crc2, static_cast<z_off_t>(length2)));
}

uint32_t Adler32(uint32_t adler, const void* data, size_t count)
{
  constexpr uint32_t Base = 65521;
  // The most bytes after which the sums, started below Base, still fit in 32 bits.
  constexpr size_t NMax = 5552;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    size_t n = std::min(count, NMax);
    count -= n;
#if defined(__SSE2__)
    // Per 16-byte block: a grows by the block's sum, b by 16 a (a before the block) plus the
    // bytes weighted 16 down to 1. Over the blocks of a run, the a's before each block add up to
    // 16 blocks a0 plus the sums of all earlier blocks.
    if (const size_t blocks = n / 16) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i weightsLow = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
      const __m128i weightsHigh = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
      __m128i sums = zero, earlier = zero, weighted = zero;
      for (size_t k = 0; k < blocks; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        earlier = _mm_add_epi64(earlier, sums);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsHigh));
      }
      uint64_t lanes64[2];
      uint32_t lanes32[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes64), sums);
      const uint64_t sum = lanes64[0] + lanes64[1];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes64), earlier);
      const uint64_t before = lanes64[0] + lanes64[1];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes32), weighted);
      const uint64_t weights = uint64_t(lanes32[0]) + lanes32[1] + lanes32[2] + lanes32[3];
      b = static_cast<uint32_t>((b + 16 * uint64_t(blocks) * a + 16 * before + weights) % Base);
      a = static_cast<uint32_t>((a + sum) % Base);
      p += 16 * blocks;
      n -= 16 * blocks;
    }
#endif
    for (; n > 0; --n) {
      a += *p++;
      b += a;
    }
    a %= Base;
    b %= Base;
  }
  return (b << 16) | a;
}

// ---------------------------------------------------------------------------------------------
// TZCompressionStream

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level, int windowBits)
    : FDest(dest), FZ(std::make_unique<detail::ZState>()), FOut(ZBufferSize)
{
  const int rc = deflateInit2(&FZ->z, LevelValue(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK)
    RaiseZlib(FZ->z, rc);
  FZ->initialised = true;
}

TZCompressionStream::~TZCompressionStream()
{
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers that care call Finish themselves.
  }
  if (FZ->initialised)
    deflateEnd(&FZ->z);
}

void TZCompressionStream::Drain(int flush)
{
  z_stream& z = FZ->z;
  for (;;) {
    z.next_out = FOut.data();
    z.avail_out = static_cast<uInt>(FOut.size());
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR)
      RaiseZlib(z, rc);
    const size_t produced = FOut.size() - z.avail_out;
    if (produced) {
      FDest.WriteBuffer(FOut.data(), static_cast<int64_t>(produced));
      FBytesOut += static_cast<int64_t>(produced);
    }
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END)
        return;
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return;
    }
  }
}

int64_t TZCompressionStream::Write(const void* buffer, int64_t count)
{
  if (FFinished)
    throw EZlibError("zlib error: compression stream already finished");
  const auto* p = static_cast<const Bytef*>(buffer);
  int64_t left = count;
  while (left > 0) {
    const uInt n = static_cast<uInt>(std::min<int64_t>(left, std::numeric_limits<uInt>::max()));
    FZ->z.next_in = const_cast<Bytef*>(p);
    FZ->z.avail_in = n;
    Drain(Z_NO_FLUSH);
    p += n;
    left -= n;
    FBytesIn += n;
  }
  return count;
}

void TZCompressionStream::Finish()
{
  if (FFinished)
    return;
  FFinished = true;
  FZ->z.next_in = nullptr;
  FZ->z.avail_in = 0;
  Drain(Z_FINISH);
}

int64_t TZCompressionStream::Read(void*, int64_t)
{
  throw EZlibError("Invalid stream operation");
}

int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
  if (offset == 0 && origin == soCurrent)
    return FBytesIn;
  throw EZlibError("Invalid stream operation");
}

// ---------------------------------------------------------------------------------------------
// Bounded inflation

uint64_t InflateBoundFor(uint64_t ACompressed, uint64_t AFloor, uint64_t ARatio)
{
  const uint64_t scaled = ARatio != 0 && ACompressed > UINT64_MAX / ARatio ? UINT64_MAX : ACompressed * ARatio;
  return std::max(AFloor, scaled);
}

TInflateBudget::TInflateBudget(std::string AWhat, uint64_t ALimit, uint64_t ACompressed, TInflateBudget* AShared)
    : FWhat(std::move(AWhat)), FLimit(ALimit), FCompressed(ACompressed), FShared(AShared)
{
}

TInflateBudget TInflateBudget::ForInput(std::string AWhat, uint64_t ACompressed, uint64_t AFloor)
{
  return TInflateBudget(std::move(AWhat), InflateBoundFor(ACompressed, AFloor), ACompressed);
}

uint64_t TInflateBudget::Left() const
{
  const uint64_t own = FLimit - FUsed;
  return FShared ? std::min(own, FShared->Left()) : own;
}

void TInflateBudget::Check(uint64_t ACount) const
{
  if (ACount > FLimit - FUsed)
    Refuse();
  if (FShared)
    FShared->Check(ACount);
}

void TInflateBudget::Take(uint64_t ACount)
{
  if (ACount > FLimit - FUsed) {
    FUsed = FLimit;
    Refuse();
  }
  if (FShared)
    FShared->Take(ACount);
  FUsed += ACount;
}

void TInflateBudget::Refuse() const
{
  std::string message = FWhat + " refused - it inflates beyond " + std::to_string(FLimit) + " bytes";
  if (FCompressed != 0)
    message += ", the most for its " + std::to_string(FCompressed) + " compressed bytes";
  throw EInflateBoundError(message);
}

namespace {
std::atomic<uint64_t> GInflated{0};
} // namespace

uint64_t InflatedByteCount() { return GInflated.load(std::memory_order_relaxed); }

TInflater::TInflater(int AWindowBits, TInflateBudget* ABudget)
    : FZ(std::make_unique<detail::ZState>()), FBudget(ABudget)
{
  const int rc = inflateInit2(&FZ->z, AWindowBits);
  if (rc != Z_OK)
    RaiseZlib(FZ->z, rc);
  FZ->initialised = true;
}

TInflater::~TInflater()
{
  if (FZ->initialised)
    inflateEnd(&FZ->z);
}

void TInflater::Feed(const void* AData, size_t ACount)
{
  // zlib counts input in 32 bits; a larger piece is fed on in parts by Inflate.
  FZ->z.next_in = static_cast<Bytef*>(const_cast<void*>(AData));
  FPendingHigh = ACount > UINT_MAX ? ACount - UINT_MAX : 0;
  FZ->z.avail_in = static_cast<uInt>(ACount - FPendingHigh);
}

size_t TInflater::Pending() const
{
  return FZ->z.avail_in + FPendingHigh;
}

size_t TInflater::Inflate(void* AOut, size_t ACount)
{
  z_stream& z = FZ->z;
  auto* out = static_cast<Bytef*>(AOut);
  size_t done = 0;
  while (done < ACount && !FEnded) {
    if (z.avail_in == 0 && FPendingHigh != 0) {
      const size_t n = std::min<size_t>(FPendingHigh, UINT_MAX);
      z.avail_in = static_cast<uInt>(n);
      FPendingHigh -= n;
    }
    size_t room = std::min<size_t>(ACount - done, UINT_MAX);
    // Never more than one byte past what the budget allows: that byte tells the bound is passed.
    if (FBudget && room > FBudget->Left())
      room = static_cast<size_t>(FBudget->Left()) + 1;
    z.next_out = out + done;
    z.avail_out = static_cast<uInt>(room);
    const uInt inBefore = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = room - z.avail_out;
    done += produced;
    FTotalOut += produced;
    GInflated.fetch_add(produced, std::memory_order_relaxed);
    if (FBudget)
      FBudget->Take(produced);
    if (rc == Z_STREAM_END) {
      FEnded = true;
      break;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && z.avail_in == inBefore)) {
      if (z.avail_in == 0 && FPendingHigh == 0)
        break; // needs input
      continue;
    }
    if (rc != Z_OK)
      RaiseZlib(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
  }
  return done;
}

void TInflater::Reset()
{
  const int rc = inflateReset(&FZ->z);
  if (rc != Z_OK)
    RaiseZlib(FZ->z, rc);
  FZ->z.next_in = nullptr;
  FZ->z.avail_in = 0;
  FPendingHigh = 0;
  FTotalOut = 0;
  FEnded = false;
}

// ---------------------------------------------------------------------------------------------
// TZDecompressionStream

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits, int64_t sourceLimit,
                                             TInflateBudget* budget)
    : FSource(source), FSourceStart(source.Position()), FSourceLimit(sourceLimit), FInflater(windowBits),
      FBudget(budget)
{
  // Small inputs (most zip entries) need no large buffer.
  size_t bufferSize = ZBufferSize;
  if (sourceLimit >= 0)
    bufferSize = static_cast<size_t>(std::clamp<int64_t>(sourceLimit, 1, static_cast<int64_t>(ZBufferSize)));
  FIn.resize(bufferSize);
}

TZDecompressionStream::~TZDecompressionStream() = default;

int64_t TZDecompressionStream::Read(void* buffer, int64_t count)
{
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && !FInflater.Ended()) {
    if (FInflater.Pending() == 0 && !FSourceDone) {
      int64_t want = static_cast<int64_t>(FIn.size());
      if (FSourceLimit >= 0)
        want = std::min(want, FSourceLimit - FSourceUsed);
      const int64_t n = want > 0 ? FSource.Read(FIn.data(), want) : 0;
      if (n <= 0) {
        // zlib may still give what it holds; no progress after this means a cut stream.
        FSourceDone = true;
      } else {
        FSourceUsed += n;
        FInflater.Feed(FIn.data(), static_cast<size_t>(n));
      }
    }
    int64_t room = count - done;
    // The budget counts the bytes this stream gives once: a stretch read again after a seek back
    // costs nothing, and past the furthest point reached the budget decides how much may come.
    if (FBudget && FPosition + done + room > FCharged) {
      const int64_t fresh = FPosition + done + room - std::max(FCharged, FPosition + done);
      if (static_cast<uint64_t>(fresh) > FBudget->Left())
        room -= fresh - static_cast<int64_t>(FBudget->Left()) - 1;
    }
    const size_t produced = FInflater.Inflate(out + done, static_cast<size_t>(room));
    done += static_cast<int64_t>(produced);
    if (FBudget && FPosition + done > FCharged) {
      const int64_t fresh = FPosition + done - FCharged;
      FCharged = FPosition + done;
      FBudget->Take(static_cast<uint64_t>(fresh));
    }
    if (produced == 0 && !FInflater.Ended() && FSourceDone && FInflater.Pending() == 0)
      throw EZlibError("zlib error: unexpected end of compressed data");
  }
  FPosition += done;
  return done;
}

int64_t TZDecompressionStream::Write(const void*, int64_t)
{
  throw EZlibError("Invalid stream operation");
}

void TZDecompressionStream::Reset()
{
  FSource.Seek(FSourceStart, soBeginning);
  FInflater.Reset();
  FSourceUsed = 0;
  FSourceDone = false;
  FPosition = 0;
}

void TZDecompressionStream::Skip(int64_t count)
{
  uint8_t scratch[8192];
  while (count > 0) {
    const int64_t n = Read(scratch, std::min<int64_t>(count, sizeof scratch));
    if (n <= 0)
      break;
    count -= n;
  }
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
  int64_t target;
  if (origin == soBeginning)
    target = offset;
  else if (origin == soCurrent)
    target = FPosition + offset;
  else if (offset == 0) {
    Skip(std::numeric_limits<int64_t>::max());
    return FPosition;
  } else
    throw EZlibError("Invalid stream operation");
  if (target < 0)
    throw EZlibError("Invalid stream operation");
  if (target < FPosition)
    Reset();
  Skip(target - FPosition);
  return FPosition;
}

// ---------------------------------------------------------------------------------------------
// Helpers

void ZCompressStream(TStream& source, TStream& dest, TZCompressionLevel level, int windowBits)
{
  TZCompressionStream z(dest, level, windowBits);
  TBytes chunk(static_cast<size_t>(TStream::CopyChunkSize));
  for (;;) {
    const int64_t n = source.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n <= 0)
      break;
    z.WriteBuffer(chunk.data(), n);
  }
  z.Finish();
}

void ZDecompressStream(TStream& source, TStream& dest, int windowBits, TInflateBudget* budget)
{
  TZDecompressionStream z(source, windowBits, -1, budget);
  TBytes chunk(static_cast<size_t>(TStream::CopyChunkSize));
  for (;;) {
    const int64_t n = z.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n <= 0)
      break;
    dest.WriteBuffer(chunk.data(), n);
  }
}

TBytes ZCompressBytes(const void* data, size_t count, TZCompressionLevel level, int windowBits)
{
  TBytesStream out;
  {
    TZCompressionStream z(out, level, windowBits);
    z.WriteBuffer(data, static_cast<int64_t>(count));
    z.Finish();
  }
  return out.TakeBytes();
}

TBytes ZDecompressBytes(const void* data, size_t count, int windowBits, TInflateBudget* budget)
{
  TBytesStream in(TBytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count));
  TBytesStream out;
  ZDecompressStream(in, out, windowBits, budget);
  return out.TakeBytes();
}
