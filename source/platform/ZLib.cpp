#include "platform/ZLib.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace detail {
struct ZState {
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
  const char* text = z.msg ? z.msg : zError(code);
  throw EZlibError(std::string("zlib error: ") + (text ? text : "unknown error"));
}

} // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t count)
{
  const auto* p = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (count > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(count, std::numeric_limits<uInt>::max()));
    value = crc32(value, p, n);
    p += n;
    count -= n;
  }
  return static_cast<uint32_t>(value);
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
// TZDecompressionStream

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits, int64_t sourceLimit)
    : FSource(source), FSourceStart(source.Position()), FSourceLimit(sourceLimit),
      FZ(std::make_unique<detail::ZState>())
{
  // Small inputs (most zip entries) need no large buffer.
  size_t bufferSize = ZBufferSize;
  if (sourceLimit >= 0)
    bufferSize = static_cast<size_t>(std::clamp<int64_t>(sourceLimit, 1, static_cast<int64_t>(ZBufferSize)));
  FIn.resize(bufferSize);
  const int rc = inflateInit2(&FZ->z, windowBits);
  if (rc != Z_OK)
    RaiseZlib(FZ->z, rc);
  FZ->initialised = true;
}

TZDecompressionStream::~TZDecompressionStream()
{
  if (FZ->initialised)
    inflateEnd(&FZ->z);
}

int64_t TZDecompressionStream::Read(void* buffer, int64_t count)
{
  z_stream& z = FZ->z;
  auto* out = static_cast<Bytef*>(buffer);
  int64_t done = 0;
  while (done < count && !FEnded) {
    if (z.avail_in == 0 && !FSourceDone) {
      int64_t want = static_cast<int64_t>(FIn.size());
      if (FSourceLimit >= 0)
        want = std::min(want, FSourceLimit - FSourceUsed);
      const int64_t n = want > 0 ? FSource.Read(FIn.data(), want) : 0;
      if (n <= 0) {
        FSourceDone = true;
      } else {
        FSourceUsed += n;
        z.next_in = FIn.data();
        z.avail_in = static_cast<uInt>(n);
      }
    }
    const uInt room = static_cast<uInt>(std::min<int64_t>(count - done, std::numeric_limits<uInt>::max()));
    z.next_out = out + done;
    z.avail_out = room;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const uInt produced = room - z.avail_out;
    done += produced;
    if (rc == Z_STREAM_END) {
      FEnded = true;
      break;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress was possible: the input is exhausted before the compressed stream ended.
      if (FSourceDone && z.avail_in == 0 && produced == 0)
        throw EZlibError("zlib error: unexpected end of compressed data");
      continue;
    }
    if (rc != Z_OK)
      RaiseZlib(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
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
  const int rc = inflateReset(&FZ->z);
  if (rc != Z_OK)
    RaiseZlib(FZ->z, rc);
  FZ->z.avail_in = 0;
  FZ->z.next_in = nullptr;
  FSourceUsed = 0;
  FSourceDone = false;
  FEnded = false;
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

void ZDecompressStream(TStream& source, TStream& dest, int windowBits)
{
  TZDecompressionStream z(source, windowBits);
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

TBytes ZDecompressBytes(const void* data, size_t count, int windowBits)
{
  TBytesStream in(TBytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count));
  TBytesStream out;
  ZDecompressStream(in, out, windowBits);
  return out.TakeBytes();
}
