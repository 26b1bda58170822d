/*
 * Moves bytes between memory, files and callers, and turns binary values and encoded text into
 * bytes and back. The base stream builds its bulk operations on Read, Write and Seek, looping
 * because those may do less than asked. The memory streams keep their bytes in a vector and call
 * Sync after changing it; the file stream reads ahead through a buffer and tracks its own position
 * apart from the descriptor's. The binary reader and writer share a length-prefixed string format.
 * The text reader pulls raw bytes through FillBuffer and Decode into UTF-8 text, which its reading
 * methods then consume.
 */
#include "platform/Streams.h"

#include "platform/Exceptions.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the same code point, as the
// system's own conversion does.
constexpr char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stands in for UTF-16 input that has no valid meaning: an unpaired surrogate or an odd last byte.
constexpr char32_t ReplacementChar = 0xFFFD;

} // namespace

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::Read(TBytes& buffer, int64_t offset, int64_t count)
{
  // Both values are known to be non-negative before the cast, so their unsigned sum cannot wrap,
  // even for two values near the int64_t maximum.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  return Read(buffer.data() + offset, count);
}

int64_t TStream::Write(const TBytes& buffer, int64_t offset, int64_t count)
{
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  return Write(buffer.data() + offset, count);
}

int64_t TStream::Size()
{
  // Measures by seeking to the end and back, so a stream that overrides only Seek still has a
  // size. A Seek that itself asks for Size must come with its own Size, or the two would call each
  // other without end.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t)
{
  throw EStreamError("Stream size cannot be changed");
}

// All or nothing for the caller: short reads are continued, and an early end raises EReadError.
// The bytes read up to then are already in the buffer and the position has moved past them.
void TStream::ReadBufferThroughRead(void* buffer, int64_t count)
{
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Read(out, count);
    if (n <= 0)
      throw EReadError("Stream read error");
    out += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Write(in, count);
    if (n <= 0)
      throw EWriteError("Stream write error");
    in += n;
    count -= n;
  }
}

// Unlike ReadBufferThroughRead, an early end is no error here: the result is just shorter than
// count.
TBytes TStream::ReadBytes(int64_t count)
{
  if (count <= 0)
    return {};
  // Never allocate much more than the stream can still deliver: the count may come from a file.
  // Small counts are allocated as they are, which spares asking for the size every time.
  constexpr int64_t SmallCount = 65536;
  // With a count of 1000000 and 200 bytes left, only 200 bytes are allocated. A position beyond
  // the end gives a negative difference, which becomes 0.
  const int64_t available = count <= SmallCount ? count : std::max<int64_t>(0, Size() - Position());
  TBytes result(static_cast<size_t>(std::min(count, available)));
  size_t done = 0;
  while (done < result.size()) {
    const int64_t n = Read(result.data() + done, static_cast<int64_t>(result.size() - done));
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  result.resize(done);
  return result;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
  // A count of zero or less means the whole source from its start; a positive count copies from
  // the source's current position.
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // For an empty source the chunk has no bytes, the loop does not run and 0 is returned.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, CopyChunkSize)));
  while (count > 0) {
    const int64_t n = std::min(count, CopyChunkSize);
    // Raises EReadError when the source is shorter than count; chunks written before that stay in
    // this stream.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    count -= n;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// TCustomMemoryStream

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count)
{
  // Seek accepts any position, so one before the start or past the end is caught here and reads as
  // the end of the stream.
  if (count <= 0 || FPosition < 0 || FPosition >= FSize)
    return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
  switch (origin) {
  case soBeginning: FPosition = offset; break;
  case soCurrent: FPosition += offset; break;
  case soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) const
{
  // Writes all bytes from the start, whatever the position is, and leaves the position alone.
  if (FSize > 0)
    stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) const
{
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
  if (count <= 0 || FPosition < 0)
    return 0;
  // The write covers FPosition up to end. It can append, overwrite, or do both: with 10 bytes
  // held, writing 5 at position 8 replaces two and adds three.
  const int64_t end = FPosition + count;
  if (FPosition == static_cast<int64_t>(FData.size())) {
    // Appending: the bytes go in once, without zeroing the new room first.
    if (static_cast<size_t>(end) > FData.capacity())
      FData.reserve(std::max(static_cast<size_t>(end), FData.capacity() + FData.capacity() / 2));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    FData.insert(FData.end(), bytes, bytes + count);
    // Must follow each change of FData, since reading goes through FMemory and FSize and not
    // through the vector, whose storage may have moved.
    Sync();
    FPosition = end;
    return count;
  }
  if (end > static_cast<int64_t>(FData.size())) {
    // Grow geometrically so that many small writes stay linear; a gap before the position is zeroed.
    if (static_cast<size_t>(end) > FData.capacity())
      FData.reserve(std::max(static_cast<size_t>(end), FData.capacity() + FData.capacity() / 2));
    // With 10 bytes held and the position at 15, writing 5 bytes gives a size of 20 with bytes 10
    // to 14 zero.
    FData.resize(static_cast<size_t>(end));
    Sync();
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(int64_t newSize)
{
  if (newSize < 0)
    throw EStreamError("Invalid stream size");
  // New bytes are zero. When the stream shrinks, a position past the new end is pulled back to it
  // below.
  FData.resize(static_cast<size_t>(newSize));
  Sync();
  if (FPosition > newSize)
    FPosition = newSize;
}

void TMemoryStream::SetCapacity(int64_t capacity)
{
  // Only grows: a smaller capacity is ignored. The size stays the same, but reserve may move the
  // bytes, hence the Sync.
  if (capacity > static_cast<int64_t>(FData.capacity())) {
    FData.reserve(static_cast<size_t>(capacity));
    Sync();
  }
}

void TMemoryStream::Clear()
{
  FData.clear();
  FData.shrink_to_fit();
  Sync();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
  // Loads the whole source, not just what follows its position, and replaces what this stream
  // held. The source is left at its end.
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  SetSize(count);
  if (count > 0)
    stream.ReadBuffer(FData.data(), count);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---------------------------------------------------------------------------------------------
// TBytesStream, TStringStream

TBytesStream::TBytesStream(TBytes bytes)
{
  FData = std::move(bytes);
  Sync();
}

TBytes TBytesStream::TakeBytes()
{
  TBytes result = std::move(FData);
  // A moved-from vector has no specified content, so a fresh one is put in its place and the
  // stream can be used again as an empty one.
  FData = TBytes();
  Sync();
  FPosition = 0;
  return result;
}

TStringStream::TStringStream(std::string_view text)
{
  FData.assign(text.begin(), text.end());
  Sync();
}

std::string TStringStream::ReadString(int64_t count)
{
  if (count <= 0 || FPosition < 0 || FPosition >= FSize)
    return {};
  // The count is in bytes, so a cut may fall inside a multi-byte UTF-8 character.
  const int64_t n = std::min(count, FSize - FPosition);
  std::string result(reinterpret_cast<const char*>(FMemory + FPosition), static_cast<size_t>(n));
  FPosition += n;
  return result;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName)
{
  // Compared with the full value, since a mode that shares only some bits with fmCreate must not
  // create a file.
  if ((mode & fmCreate) == fmCreate) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    // With fmExclusive an existing file makes the open fail; without it, its contents are
    // discarded.
    flags |= (mode & fmExclusive) ? O_EXCL : O_TRUNC;
    // The system would read a name holding a NUL only up to it, and create another file.
    if (fileName.find('\0') != std::string::npos)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(EINVAL));
    FHandle = ::open(fileName.c_str(), flags, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(errno));
    return;
  }
  int access = O_RDONLY;
  // Only the two low bits choose the access, and anything but the two write modes opens for
  // reading. The other bits of the mode play no part from here on.
  switch (mode & 0x3) {
  case fmOpenWrite: access = O_WRONLY; break;
  case fmOpenReadWrite: access = O_RDWR; break;
  default: break;
  }
  // An existing file is opened only when it is a regular one: a pipe would block the open.
  FHandle = OpenRegularFile(fileName, access);
}

TFileStream::~TFileStream()
{
  if (FHandle >= 0)
    ::close(FHandle);
}

void TFileStream::SeekHandle(int64_t APosition)
{
  // FHandlePosition mirrors the descriptor's own offset and saves a system call when it is already
  // right. Whatever moves the descriptor has to update it too.
  if (FHandlePosition == APosition)
    return;
  if (::lseek(FHandle, static_cast<off_t>(APosition), SEEK_SET) < 0)
    throw EStreamError("Stream seek error: " + SysErrorMessage(errno));
  FHandlePosition = APosition;
}

int64_t TFileStream::ReadFile(int64_t APosition, uint8_t* AOut, int64_t ACount)
{
  SeekHandle(APosition);
  int64_t done = 0;
  while (done < ACount) {
    // Systems limit how much one call may transfer, so large requests go in pieces of at most 1
    // GiB.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(ACount - done, 1 << 30));
    const ssize_t n = ::read(FHandle, AOut + done, chunk);
    if (n < 0) {
      // A signal interrupted the call before it moved any data, so it is simply repeated.
      if (errno == EINTR)
        continue;
      throw EReadError("Stream read error: " + SysErrorMessage(errno));
    }
    // End of file. Since short reads are continued, a result below ACount tells the caller that
    // the end was reached.
    if (n == 0)
      break;
    done += n;
    FHandlePosition += n;
  }
  return done;
}

void TFileStream::MoveTo(int64_t APosition)
{
  // Inside the buffer the read pointers carry the position; outside it FPosition does. With
  // FBufferStart 4096 and FBufferLength 1000, position 5000 puts FReadCur at offset 904 with 96
  // bytes left. 5096 is still accepted, with nothing left to read, while 6000 clears the pointers.
  if (FBufferLength > 0 && APosition >= FBufferStart && APosition <= FBufferStart + FBufferLength) {
    FReadCur = FBuffer.get() + (APosition - FBufferStart);
    FReadEnd = FBuffer.get() + FBufferLength;
    return;
  }
  FReadCur = FReadEnd = nullptr;
  FPosition = APosition;
}

void TFileStream::DropBuffer()
{
  // The position has to be saved first, because it may exist only in the read pointers that are
  // cleared next.
  FPosition = CurrentPosition();
  FReadCur = FReadEnd = nullptr;
  FBufferLength = 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  for (;;) {
    // What the buffer holds at the position first.
    const int64_t held = FReadEnd - FReadCur;
    if (held > 0) {
      // A read of 10 with 4 bytes held takes those 4, refills the buffer, and takes the other 6 on
      // the next pass.
      const int64_t n = std::min(count - done, held);
      std::memcpy(out + done, FReadCur, static_cast<size_t>(n));
      FReadCur += n;
      done += n;
    }
    if (done == count)
      return done;
    const int64_t position = CurrentPosition();
    const int64_t rest = count - done;
    if (rest >= BufferSize) {
      // Large reads skip the buffer, which keeps what it holds.
      const int64_t n = ReadFile(position, out + done, rest);
      // The position may still fall inside the old buffer, so it is set through MoveTo and not
      // stored directly.
      MoveTo(position + n);
      return done + n;
    }
    if (!FBuffer)
      FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BufferSize));
    FBufferLength = 0; // the buffer is refilled: its old bytes are gone even if the read fails
    FReadCur = FReadEnd = nullptr;
    FPosition = position;
    const int64_t n = ReadFile(position, FBuffer.get(), BufferSize);
    // End of file: the caller gets what was copied so far, possibly 0. FPosition already holds the
    // right place.
    if (n == 0)
      return done;
    // The buffer counts as filled only now, after the read succeeded; the next pass of the loop
    // copies from it.
    FBufferStart = position;
    FBufferLength = n;
    MoveTo(position);
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  // The buffered bytes may be the ones being written: read them again when needed.
  DropBuffer();
  // Reading ahead may have left the descriptor beyond the stream's position, so it is brought back
  // before writing.
  SeekHandle(FPosition);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
    const ssize_t n = ::write(FHandle, in + done, chunk);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw EWriteError("Stream write error: " + SysErrorMessage(errno));
    }
    // Returns a short count without an error; WriteBuffer tries the rest again and raises
    // EWriteError if nothing more goes in.
    if (n == 0)
      break;
    done += n;
    // Both positions move with each piece, so after an error they still match what was written.
    FHandlePosition += n;
    FPosition += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
  int64_t base = 0;
  switch (origin) {
  case soBeginning: base = 0; break;
  case soCurrent: base = CurrentPosition(); break;
  // Size asks the system and not the base class, whose version would seek to the end and come back
  // here.
  case soEnd: base = Size(); break;
  }
  int64_t target = 0;
  // A position before the start (or beyond what an offset can hold) is refused, as the system
  // refuses it.
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EStreamError("Stream seek error: " + SysErrorMessage(EINVAL));
  // No system call is made: the descriptor moves at the next transfer. A target past the end of
  // the file is allowed.
  MoveTo(target);
  return target;
}

int64_t TFileStream::Size()
{
  struct stat st {};
  if (::fstat(FHandle, &st) != 0)
    throw EStreamError("Stream size error: " + SysErrorMessage(errno));
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize)
{
  if (newSize < 0)
    throw EStreamError("Invalid stream size");
  // Buffered bytes may lie beyond the new end and must not be read afterwards.
  DropBuffer();
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
  // The position ends at the new end, as the platform's handle stream leaves it.
  FPosition = newSize;
}

void TFileStream::Flush()
{
  // Write keeps nothing back in the stream, so only the system's own buffers have to reach the
  // device.
  if (::fsync(FHandle) != 0)
    throw EWriteError("Stream write error: " + SysErrorMessage(errno));
}

// ---------------------------------------------------------------------------------------------
// TBinaryReader / TBinaryWriter

TBinaryReader::TBinaryReader(std::unique_ptr<TStream> stream) : FOwned(std::move(stream)), FStream(FOwned.get()) {}

TBytes TBinaryReader::ReadBytes(int64_t count) { return FStream->ReadBytes(count); }

// The length comes first, seven bits per byte with the lowest group first; a set high bit means
// another byte follows. The bytes AC 02 give 0x2C + (2 << 7) = 300.
std::string TBinaryReader::ReadString()
{
  uint32_t length = 0;
  for (int shift = 0;; shift += 7) {
    // Shifts 0 to 28 allow five length bytes; a sixth is refused.
    if (shift > 28)
      throw EStreamError("Invalid string length");
    const uint8_t b = ReadByte();
    length |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80))
      break;
  }
  // A damaged length does not cause a huge allocation, since ReadBytes limits it to what the
  // stream still has. The shortfall is then reported.
  TBytes bytes = FStream->ReadBytes(length);
  if (bytes.size() != length)
    throw EReadError("Stream read error");
  return std::string(bytes.begin(), bytes.end());
}

// Gives one raw byte, not a decoded character, or -1 at the end. The stream must be able to seek,
// as the byte is handed back by stepping back one.
int TBinaryReader::PeekChar()
{
  uint8_t b;
  if (FStream->Read(&b, 1) != 1)
    return -1;
  FStream->Seek(-1, soCurrent);
  return b;
}

TBinaryWriter::TBinaryWriter(std::unique_ptr<TStream> stream) : FOwned(std::move(stream)), FStream(FOwned.get()) {}

// Defines one integer overload of Write per type. StoreLE lays out the bytes, so the written form
// does not depend on the machine's own byte order.
#define QV_WRITE_LE(Type)                                                                                          \
  void TBinaryWriter::Write(Type value)                                                                            \
  {                                                                                                                \
    uint8_t raw[sizeof(Type)];                                                                                     \
    StoreLE<Type>(raw, value);                                                                                     \
    Put(raw, sizeof raw);                                                                                          \
  }
QV_WRITE_LE(int16_t)
QV_WRITE_LE(uint16_t)
QV_WRITE_LE(int32_t)
QV_WRITE_LE(uint32_t)
QV_WRITE_LE(int64_t)
QV_WRITE_LE(uint64_t)
#undef QV_WRITE_LE

void TBinaryWriter::Write(float value) { Write(std::bit_cast<uint32_t>(value)); }
// Copies the bit pattern unchanged, so NaN payloads and negative zero survive.
void TBinaryWriter::Write(double value) { Write(std::bit_cast<uint64_t>(value)); }

void TBinaryWriter::Write(std::string_view text)
{
  if (text.size() > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException("Argument out of range");
  // A length of at most 31 bits needs no more than five groups of seven.
  uint8_t prefix[5];
  size_t n = 0;
  auto length = static_cast<uint32_t>(text.size());
  // The body runs at least once, so an empty text still writes a length byte of 0. A length of 300
  // becomes AC 02, as ReadString expects.
  do {
    uint8_t b = length & 0x7F;
    length >>= 7;
    if (length)
      b |= 0x80;
    prefix[n++] = b;
  } while (length);
  Put(prefix, n);
  Put(text.data(), text.size());
}

// ---------------------------------------------------------------------------------------------
// TStreamReader

TStreamReader::TStreamReader(TStream& stream, bool detectBOM)
    : TStreamReader(stream, TTextEncoding::Utf8, detectBOM)
{
}

TStreamReader::TStreamReader(TStream& stream, TTextEncoding encoding, bool detectBOM, size_t bufferSize)
    : FStream(&stream), FEncoding(encoding), FDetectBOM(detectBOM)
{
  // The minimum leaves room to read even when undecoded bytes wait at the front; a read into no
  // room would look like the end of the stream.
  FRaw.resize(std::max<size_t>(bufferSize, 128));
}

TStreamReader::TStreamReader(const std::string& fileName, bool detectBOM)
    : TStreamReader(fileName, TTextEncoding::Utf8, detectBOM)
{
}

TStreamReader::TStreamReader(const std::string& fileName, TTextEncoding encoding, bool detectBOM)
    : FOwned(std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite)), FStream(FOwned.get()),
      FEncoding(encoding), FDetectBOM(detectBOM)
{
  FRaw.resize(65536);
}

TStreamReader::~TStreamReader() = default;

void TStreamReader::Close()
{
  FOwned.reset();
  // Stops FillBuffer from touching the stream again. Text that is already decoded can still be
  // read, and a stream passed in by the caller is not closed.
  FStreamDone = true;
  FRawPending = 0;
}

// Looks at the first bytes (already in FRaw[0..FRawPending)) for a byte-order mark.
void TStreamReader::DetectEncoding()
{
  FBOMChecked = true;
  const uint8_t* p = FRaw.data();
  const size_t n = FRawPending;
  auto starts = [&](std::initializer_list<uint8_t> bom) {
    return n >= bom.size() && std::equal(bom.begin(), bom.end(), p);
  };
  size_t skip = 0;
  // A mark that is found overrides the encoding given to the constructor; without a mark the given
  // one stays.
  if (FDetectBOM) {
    if (starts({0xEF, 0xBB, 0xBF})) {
      FEncoding = TTextEncoding::Utf8;
      skip = 3;
    } else if (starts({0xFF, 0xFE})) {
      FEncoding = TTextEncoding::Utf16LE;
      skip = 2;
    } else if (starts({0xFE, 0xFF})) {
      FEncoding = TTextEncoding::Utf16BE;
      skip = 2;
    }
  } else {
    // Without detection the given encoding's own mark is still skipped.
    if (FEncoding == TTextEncoding::Utf8 && starts({0xEF, 0xBB, 0xBF}))
      skip = 3;
    else if (FEncoding == TTextEncoding::Utf16LE && starts({0xFF, 0xFE}))
      skip = 2;
    else if (FEncoding == TTextEncoding::Utf16BE && starts({0xFE, 0xFF}))
      skip = 2;
  }
  if (skip) {
    std::memmove(FRaw.data(), FRaw.data() + skip, n - skip);
    FRawPending = n - skip;
  }
}

// Decodes FRaw[0..count) to FText; bytes that cannot be decoded yet stay at the front of FRaw.
void TStreamReader::Decode(const uint8_t* data, size_t count, bool final)
{
  // Only the UTF-16 branch may use less than it was given. A UTF-8 sequence split between chunks
  // simply joins up again in FText.
  size_t used = count;
  switch (FEncoding) {
  case TTextEncoding::Utf8:
    // Line ends are ASCII and never occur inside a multi-byte sequence, so bytes pass through.
    FText.append(reinterpret_cast<const char*>(data), count);
    break;
  case TTextEncoding::Ansi:
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = data[i];
      if (b < 0x80)
        FText.push_back(static_cast<char>(b));
      else
        AppendUtf8(FText, b < 0xA0 ? Cp1252High[b - 0x80] : b);
    }
    break;
  case TTextEncoding::Utf16LE:
  case TTextEncoding::Utf16BE: {
    const bool le = FEncoding == TTextEncoding::Utf16LE;
    auto unit = [&](size_t i) -> uint32_t {
      return le ? (data[i] | (data[i + 1] << 8)) : ((data[i] << 8) | data[i + 1]);
    };
    size_t i = 0;
    // A unit needs two bytes, so an odd last byte is left for the next chunk or for the final
    // step.
    while (i + 1 < count) {
      const uint32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 3 >= count) {
          if (!final)
            break; // the low half arrives with the next chunk
          AppendUtf8(FText, ReplacementChar);
          i += 2;
          continue;
        }
        const uint32_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          AppendUtf8(FText, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 4;
        } else {
          // Only the high half is skipped; the unit after it is decoded by itself on the next
          // pass.
          AppendUtf8(FText, ReplacementChar);
          i += 2;
        }
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        AppendUtf8(FText, ReplacementChar);
        i += 2;
      } else {
        AppendUtf8(FText, u);
        i += 2;
      }
    }
    if (final && i < count) {
      AppendUtf8(FText, ReplacementChar); // a dangling odd byte
      i = count;
    }
    used = i;
    break;
  }
  }
  const size_t rest = count - used;
  // The source and target both lie in FRaw and may overlap. At most three bytes remain: a high
  // half and one odd byte.
  if (rest)
    std::memmove(FRaw.data(), data + used, rest);
  FRawPending = rest;
}

// True means that the state moved on, not that text was added, so callers loop. False means that
// nothing more will come. Consumed text is erased, so offsets into FText do not survive a call.
bool TStreamReader::FillBuffer()
{
  if (FStreamDone)
    return false;
  if (FTextPos > 0) {
    FText.erase(0, FTextPos);
    FTextPos = 0;
  }
  const int64_t n = FStream->Read(FRaw.data() + FRawPending, static_cast<int64_t>(FRaw.size() - FRawPending));
  if (n <= 0) {
    FStreamDone = true;
    if (!FBOMChecked)
      DetectEncoding();
    // The last call decodes with final set, so incomplete UTF-16 input turns into replacement
    // characters. Returning true lets the caller look at FText once more.
    Decode(FRaw.data(), FRawPending, true);
    return true;
  }
  FRawPending += static_cast<size_t>(n);
  if (!FBOMChecked) {
    // An input shorter than three bytes never gets past this point; its mark is checked in the
    // end-of-stream branch above.
    if (FRawPending < 3)
      return true; // a mark may be split over reads: look again with more bytes
    DetectEncoding();
  }
  Decode(FRaw.data(), FRawPending, false);
  return true;
}

bool TStreamReader::EndOfStream()
{
  // A loop, because one fill may yield no text, for instance when only a byte-order mark has
  // arrived.
  while (FTextPos >= FText.size()) {
    if (!FillBuffer())
      return true;
  }
  return false;
}

int TStreamReader::Peek()
{
  if (EndOfStream())
    return -1;
  // One byte of the UTF-8 text, from 0 to 255, so it cannot be confused with -1.
  return static_cast<uint8_t>(FText[FTextPos]);
}

int TStreamReader::Read()
{
  if (EndOfStream())
    return -1;
  return static_cast<uint8_t>(FText[FTextPos++]);
}

bool TStreamReader::ReadLine(std::string& line)
{
  line.clear();
  bool any = false;
  for (;;) {
    if (FTextPos >= FText.size()) {
      if (!FillBuffer())
        return any;
      continue;
    }
    any = true;
    const size_t end = FText.find_first_of("\r\n", FTextPos);
    if (end == std::string::npos) {
      line.append(FText, FTextPos, std::string::npos);
      FTextPos = FText.size();
      continue;
    }
    line.append(FText, FTextPos, end - FTextPos);
    FTextPos = end + 1;
    // Has to be tested before the next fill, which erases consumed text and would make end point
    // elsewhere.
    if (FText[end] == '\r') {
      // A CR LF pair may be split over two chunks.
      while (FTextPos >= FText.size() && FillBuffer()) {
      }
      if (FTextPos < FText.size() && FText[FTextPos] == '\n')
        ++FTextPos;
    }
    return true;
  }
}

// Returns an empty string both for an empty line and at the end; EndOfStream tells them apart.
std::string TStreamReader::ReadLine()
{
  std::string line;
  ReadLine(line);
  return line;
}

std::string TStreamReader::ReadToEnd()
{
  std::string result;
  // Starts at the current position, and line ends are kept as they are.
  while (!EndOfStream()) {
    result.append(FText, FTextPos, std::string::npos);
    FTextPos = FText.size();
  }
  return result;
}

std::string AnsiToUtf8(std::string_view bytes)
{
  std::string text;
  // A guess that suits mostly ASCII text: bytes from 0x80 up grow to two or three bytes, and the
  // string grows further if needed.
  text.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80)
      text += c;
    else
      AppendUtf8(text, b < 0xA0 ? Cp1252High[b - 0x80] : b);
  }
  return text;
}

std::string TextBytesToUtf8(std::string_view bytes)
{
  // The choice holds for the whole text. Plain ASCII is valid UTF-8 and stays unchanged; a lone
  // byte E9 is not valid, so it is read as Windows-1252 and becomes C3 A9.
  return IsValidUtf8(bytes) ? std::string(bytes) : AnsiToUtf8(bytes);
}
