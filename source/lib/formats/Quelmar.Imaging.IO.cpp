/*
 * Supplies the three function tables through which image formats read and write, and the block
 * buffer under the file table. A caller picks a table for its thread, copies it, opens a handle
 * and passes that handle to the other functions until Close. File handles own a stream with a
 * buffer over it, while stream and memory handles are the caller's own objects and stay alive
 * after Close. The buffer holds one aligned block at a time, which is written back before another
 * block replaces it.
 */
#include "lib/formats/Quelmar.Imaging.IO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

// Stream sizes and positions are 64-bit but the tables return 32-bit values, so larger ones
// saturate instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t Clamp32(std::int64_t v)
{
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

// ---- Files: a buffered stream over a file stream ---------------------------------------------------

struct TFileHandle {
  // Declared before Buffered so that it is destroyed after it: the buffer's destructor still
  // writes to and repositions this stream.
  std::unique_ptr<TFileStream> File;
  std::unique_ptr<TBufferedStream> Buffered;
};

TImageHandle FileOpen(const void* source, std::uint16_t mode)
{
  auto handle = std::make_unique<TFileHandle>();
  handle->File = std::make_unique<TFileStream>(std::string(static_cast<const char*>(source)), mode);
  handle->Buffered = std::make_unique<TBufferedStream>(*handle->File);
  // Ownership passes to the handle here, so each successful open needs one FileClose. Until this
  // point the unique_ptr frees everything if a constructor throws.
  return handle.release();
}

TImageHandle FileOpenRead(const void* source) { return FileOpen(source, fmOpenRead | fmShareDenyWrite); }
TImageHandle FileOpenWrite(const void* target) { return FileOpen(target, fmCreate | fmShareDenyWrite); }

void FileClose(TImageHandle handle)
{
  // Taking ownership first frees the buffer and the file even when Commit throws.
  std::unique_ptr<TFileHandle> owned(static_cast<TFileHandle*>(handle));
  // Commit before destruction so that a failed write reaches the caller.
  owned->Buffered->Commit();
}

TBufferedStream& Buffered(TImageHandle handle) { return *static_cast<TFileHandle*>(handle)->Buffered; }

// True only exactly at the end; a position sought beyond the size gives false.
bool FileEof(TImageHandle h) { return Buffered(h).Position() == Buffered(h).Size(); }
std::int32_t FileSeek(TImageHandle h, std::int32_t offset, std::int32_t origin) { return Buffered(h).Seek(offset, origin); }
std::int32_t FileTell(TImageHandle h) { return Buffered(h).Position(); }
std::int32_t FileRead(TImageHandle h, void* buffer, std::int32_t count) { return Buffered(h).Read(buffer, count); }
std::int32_t FileWrite(TImageHandle h, const void* buffer, std::int32_t count) { return Buffered(h).Write(buffer, count); }

// ---- Streams: the TStream itself -------------------------------------------------------------------

TStream& StreamOf(TImageHandle handle) { return *static_cast<TStream*>(handle); }

// The handle is cast back straight to TStream*, so the caller must pass a pointer that was a
// TStream* when it became void*, not one of a derived class.
TImageHandle StreamOpen(const void* stream) { return const_cast<void*>(stream); }
void StreamClose(TImageHandle) {}
bool StreamEof(TImageHandle h) { return StreamOf(h).Position() == StreamOf(h).Size(); }

std::int32_t StreamSeek(TImageHandle h, std::int32_t offset, std::int32_t origin)
{
  // An unknown origin leaves the stream where it is and returns the current position, whereas the
  // file table throws for it.
  if (origin < 0 || origin > 2)
    return Clamp32(StreamOf(h).Position());
  return Clamp32(StreamOf(h).Seek(offset, TSeekOrigin(origin)));
}

std::int32_t StreamTell(TImageHandle h) { return Clamp32(StreamOf(h).Position()); }
std::int32_t StreamRead(TImageHandle h, void* buffer, std::int32_t count)
{
  return count > 0 ? Clamp32(StreamOf(h).Read(buffer, count)) : 0;
}
std::int32_t StreamWrite(TImageHandle h, const void* buffer, std::int32_t count)
{
  return count > 0 ? Clamp32(StreamOf(h).Write(buffer, count)) : 0;
}

// ---- Memory blocks ---------------------------------------------------------------------------------

TMemoryIORec& MemoryOf(TImageHandle handle) { return *static_cast<TMemoryIORec*>(handle); }

// Position is not reset, so transfers start wherever the caller's record stands, and the caller
// sees it advance.
TImageHandle MemoryOpen(const void* rec) { return const_cast<void*>(rec); }
void MemoryClose(TImageHandle) {}
bool MemoryEof(TImageHandle h) { return MemoryOf(h).Position == MemoryOf(h).Size; }

std::int32_t MemorySeek(TImageHandle h, std::int32_t offset, std::int32_t origin)
{
  TMemoryIORec& m = MemoryOf(h);
  // Positions are not clamped; reading and writing check them instead.
  if (origin == 0)
    m.Position = offset;
  else if (origin == 1)
    m.Position = Clamp32(std::int64_t(m.Position) + offset);
  else if (origin == 2)
    m.Position = Clamp32(std::int64_t(m.Size) + offset);
  return m.Position;
}

std::int32_t MemoryTell(TImageHandle h) { return MemoryOf(h).Position; }

// The bytes a transfer may move: none from a position outside the block.
std::int32_t MemoryRoom(const TMemoryIORec& m, std::int32_t count)
{
  // At Position 90 of a 100-byte block, a request for 20 gives 10. Exactly at the end the
  // subtraction gives 0.
  if (m.Position < 0 || m.Position > m.Size || count <= 0)
    return 0;
  return std::min(count, m.Size - m.Position);
}

std::int32_t MemoryRead(TImageHandle h, void* buffer, std::int32_t count)
{
  TMemoryIORec& m = MemoryOf(h);
  count = MemoryRoom(m, count);
  if (count > 0)
    std::memcpy(buffer, static_cast<const std::uint8_t*>(m.Data) + m.Position, std::size_t(count));
  m.Position += count;
  return count;
}

std::int32_t MemoryWrite(TImageHandle h, const void* buffer, std::int32_t count)
{
  TMemoryIORec& m = MemoryOf(h);
  count = MemoryRoom(m, count);
  if (count > 0)
    std::memcpy(static_cast<std::uint8_t*>(m.Data) + m.Position, buffer, std::size_t(count));
  m.Position += count;
  return count;
}

// A thread that has selected nothing uses files.
thread_local const TImageIOTable* tCurrentIO = &FileImageIO;

} // namespace

// The entries are matched to the fields by position. Both open functions have the same signature,
// so swapping them would still compile.
const TImageIOTable FileImageIO = {FileOpenRead, FileOpenWrite, FileClose, FileEof,
                                   FileSeek,     FileTell,      FileRead,  FileWrite};
const TImageIOTable StreamImageIO = {StreamOpen, StreamOpen, StreamClose, StreamEof,
                                     StreamSeek, StreamTell, StreamRead,  StreamWrite};
const TImageIOTable MemoryImageIO = {MemoryOpen, MemoryOpen, MemoryClose, MemoryEof,
                                     MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};

void UseFileIO() { tCurrentIO = &FileImageIO; }
void UseStreamIO() { tCurrentIO = &StreamImageIO; }
void UseMemoryIO() { tCurrentIO = &MemoryImageIO; }
// Returns a copy, so a caller holding it keeps its functions when the thread later selects another
// table.
TImageIOTable CurrentImageIO() { return *tCurrentIO; }

// ---- TBufferedStream -------------------------------------------------------------------------------

TBufferedStream::TBufferedStream(TStream& stream)
    : FBuffer(16384), FSize(Clamp32(stream.Size())), FStream(&stream)
{
}

TBufferedStream::~TBufferedStream()
{
  try {
    Commit();
    // Block transfers leave the stream at the end of a block, so it is moved to the logical
    // position: after reading 10 bytes it stands at 10. Skipped if Commit throws.
    FStream->SetPosition(Position());
  } catch (...) {
    // A destructor cannot report; Close commits first for that reason.
  }
}

void TBufferedStream::ReadBuffer()
{
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart)
    throw Exception("TBufferedStream.ReadBuffer: seek failed");
  const std::int64_t count = FStream->Read(FBuffer.data(), FBufSize);
  // A short block is accepted, as at the end of the stream. The count is stored before the throw,
  // so a failed read leaves the block marked empty and the next access tries again.
  FBytesInBuf = std::int32_t(std::max<std::int64_t>(count, 0));
  if (count <= 0)
    throw Exception("TBufferedStream.ReadBuffer: read failed");
}

void TBufferedStream::WriteBuffer()
{
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart)
    throw Exception("TBufferedStream.WriteBuffer: seek failed");
  if (FStream->Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf)
    throw Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit()
{
  if (FDirty) {
    WriteBuffer();
    // Cleared only after the write succeeded; a failed write leaves the block pending for another
    // Commit.
    FDirty = false;
  }
}

// Pending bytes of the block are written back before the buffer leaves it.
void TBufferedStream::MoveToNextBlock()
{
  // Must come first, because WriteBuffer uses the old block start and byte count.
  Commit();
  FBufStart += FBufSize;
  FBufPos = 0;
  FBytesInBuf = 0;
}

std::int32_t TBufferedStream::Read(void* buffer, std::int32_t count)
{
  if (Position() < 0)
    return 0;
  // Cut to what remains, so reading 50 at position 19990 of 20000 gives 10. Past the end the
  // result is zero or less and nothing is read.
  count = std::min(count, FSize - Position());
  if (count <= 0)
    return 0;
  if (FBytesInBuf == 0)
    ReadBuffer();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t copied = 0;
  // A read of 100 at position 16380 copies 4 bytes, loads the next block and copies the other 96.
  while (copied < count) {
    const std::int32_t n = std::min(std::max(FBytesInBuf - FBufPos, 0), count - copied);
    std::memcpy(out + copied, FBuffer.data() + FBufPos, std::size_t(n));
    FBufPos += n;
    copied += n;
    if (copied < count) {
      MoveToNextBlock();
      ReadBuffer();
    }
  }
  // Position() stays the same, since the block start grows by what the offset loses. The next
  // block is loaded only when it is needed.
  if (FBufPos == FBufSize)
    MoveToNextBlock();
  return count;
}

std::int32_t TBufferedStream::Write(const void* buffer, std::int32_t count)
{
  if (count <= 0 || Position() < 0)
    return 0;
  // A block that already holds data is read first, so that its other bytes survive.
  if (FBytesInBuf == 0 && FBufStart < FSize)
    ReadBuffer();
  // Bytes skipped by a seek past the data are zeros, not what the buffer held before.
  if (FBufPos > FBytesInBuf)
    std::memset(FBuffer.data() + FBytesInBuf, 0, std::size_t(FBufPos - FBytesInBuf));
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int32_t copied = 0;
  while (copied < count) {
    const std::int32_t n = std::min(FBufSize - FBufPos, count - copied);
    std::memcpy(FBuffer.data() + FBufPos, in + copied, std::size_t(n));
    FBufPos += n;
    copied += n;
    FDirty = true;
    FBytesInBuf = std::max(FBytesInBuf, FBufPos);
    // Must precede the move to the next block, so that the size already covers these bytes when
    // later reads and loads are checked against it.
    FSize = std::max(FSize, Position());
    if (FBufPos == FBufSize) {
      MoveToNextBlock();
      // Loaded only if more bytes follow and the block already has data; a block starting at or
      // past the end begins empty.
      if (copied < count && FBufStart < FSize)
        ReadBuffer();
    }
  }
  return count;
}

std::int32_t TBufferedStream::Seek(std::int32_t offset, std::int32_t origin)
{
  std::int64_t target;
  switch (origin) {
  case 0:
    target = offset;
    break;
  case 1:
    target = std::int64_t(Position()) + offset;
    break;
  case 2:
    target = std::int64_t(FSize) + offset;
    break;
  default:
    throw Exception("TBufferedStream.Seek: invalid origin");
  }
  const std::int32_t position = Clamp32(target);
  // Rounded down to a block start, also for negative positions.
  const std::int32_t start = Clamp32((std::int64_t(position) - (((std::int64_t(position) % FBufSize) + FBufSize) % FBufSize)));
  // A seek inside the current block keeps its bytes, pending ones included, and does not touch the
  // stream.
  if (start != FBufStart) {
    Commit();
    FBufStart = start;
    FBytesInBuf = 0;
  }
  FBufPos = position - FBufStart;
  return position;
}
