#include "platform/Zip.h"

#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/ZLib.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndRecordSignature = 0x06054b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint32_t Zip64EndRecordSignature = 0x06064b50;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t EndRecordSize = 22;
constexpr size_t Zip64LocatorSize = 20;
constexpr size_t Zip64EndRecordSize = 56;
constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagUtf8 = 0x0800;
constexpr uint16_t VersionDeflate = 20;
constexpr uint16_t MaxEntries = 0xFFFF;

uint16_t Get16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
uint32_t Get32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
uint64_t Get64(const uint8_t* p) { return LoadLE<uint64_t>(p); }

template <class T>
void PutLE(TBytes& out, T v)
{
  const size_t at = out.size();
  out.resize(at + sizeof v);
  StoreLE(out.data() + at, v);
}
void Put16(TBytes& out, uint16_t v) { PutLE(out, v); }
void Put32(TBytes& out, uint32_t v) { PutLE(out, v); }
void PutBytes(TBytes& out, const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + count);
}

// Pointer writers for the directory, which is rewritten on every close: no per-byte checks.
uint8_t* Store16(uint8_t* p, uint16_t v)
{
  StoreLE(p, v);
  return p + 2;
}
uint8_t* Store32(uint8_t* p, uint32_t v)
{
  StoreLE(p, v);
  return p + 4;
}
uint8_t* StoreBytes(uint8_t* p, const void* data, size_t count)
{
  if (count)
    std::memcpy(p, data, count);
  return p + count;
}

[[noreturn]] void RaiseNotAZip()
{
  throw EZipException("Invalid zip archive: no end of central directory record found");
}

[[noreturn]] void RaiseBadDirectory(const char* why)
{
  throw EZipException(std::string("Invalid zip archive: ") + why);
}

[[noreturn]] void RaiseDamaged(const std::string& name, const char* why)
{
  throw EZipException("Zip entry \"" + name + "\" is damaged: " + why);
}

[[noreturn]] void RaiseTooLarge()
{
  throw EZipException("Zip archive too large: offsets and sizes of 4 GiB or more need ZIP64, which is not supported");
}

bool IsAscii(std::string_view text)
{
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

uint32_t DosDateTimeNow()
{
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int year = std::max(t.tm_year + 1900, 1980);
  const uint32_t time = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return time | (date << 16);
}

// Replaces 0xFFFFFFFF placeholders of a central record by the values of its ZIP64 extra field.
void ApplyZip64Extra(const uint8_t* p, size_t left, uint64_t& uncompressed, uint64_t& compressed, uint64_t& offset)
{
  const bool wantU = uncompressed == 0xFFFFFFFFu, wantC = compressed == 0xFFFFFFFFu, wantO = offset == 0xFFFFFFFFu;
  if (!wantU && !wantC && !wantO)
    return;
  while (left >= 4) {
    const uint16_t id = Get16(p);
    const uint16_t size = Get16(p + 2);
    if (size > left - 4)
      return;
    if (id == Zip64ExtraId) {
      const uint8_t* q = p + 4;
      size_t qleft = size;
      auto take = [&](uint64_t& field) {
        if (qleft < 8)
          RaiseBadDirectory("truncated ZIP64 extra field");
        field = Get64(q);
        q += 8;
        qleft -= 8;
      };
      if (wantU)
        take(uncompressed);
      if (wantC)
        take(compressed);
      if (wantO)
        take(offset);
      return;
    }
    p += 4 + size;
    left -= 4 + size;
  }
}

// The central record is rewritten with plain 32-bit fields, so a ZIP64 extra field must go.
// Appends the extra field without it; a list that is not well formed is kept as it is.
void PutExtraWithoutZip64(TBytes& out, const uint8_t* extra, size_t size)
{
  size_t i = 0;
  bool hasZip64 = false;
  while (i + 4 <= size) {
    const uint16_t length = Get16(extra + i + 2);
    if (length > size - i - 4)
      break;
    hasZip64 |= Get16(extra + i) == Zip64ExtraId;
    i += 4 + length;
  }
  if (!hasZip64 || i != size) {
    PutBytes(out, extra, size);
    return;
  }
  for (i = 0; i < size;) {
    const uint16_t length = Get16(extra + i + 2);
    if (Get16(extra + i) != Zip64ExtraId)
      PutBytes(out, extra + i, 4 + length);
    i += 4 + length;
  }
}

uint16_t ExtraSizeWithoutZip64(const uint8_t* extra, size_t size)
{
  TBytes scratch;
  PutExtraWithoutZip64(scratch, extra, size);
  return static_cast<uint16_t>(scratch.size());
}

} // namespace

TZipFile::~TZipFile()
{
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; callers that need the outcome close explicitly.
  }
}

void TZipFile::Open(TStream& stream, TZipMode mode)
{
  if (FMode != zmClosed)
    throw EZipException("Zip archive already open");
  if (mode == zmClosed)
    throw EZipException("Invalid zip open mode");
  FStream = &stream;
  try {
    ReadCentralDirectory();
  } catch (...) {
    Reset();
    throw;
  }
  FMode = mode;
}

void TZipFile::Reset()
{
  FMode = zmClosed;
  FStream = nullptr;
  FEntries.clear();
  FText.clear();
  FComment.clear();
  FEndOfFileData = 0;
}

void TZipFile::Close()
{
  if (FMode == zmClosed)
    return;
  struct Resetter {
    TZipFile& z;
    ~Resetter() { z.Reset(); }
  } reset{*this};
  if (FMode == zmReadWrite)
    WriteCentralDirectory();
}

void TZipFile::ReadCentralDirectory()
{
  FEntries.clear();
  FText.clear();
  FComment.clear();
  FEndOfFileData = 0;
  const int64_t size = FStream->Size();
  if (size == 0)
    return; // an empty stream is an empty archive
  if (size < static_cast<int64_t>(EndRecordSize))
    RaiseNotAZip();

  // Most archives carry no comment: the end record is then the last 22 bytes. Otherwise it sits in
  // the last 22 + 65535 bytes (a comment holds at most 65535).
  TBytes tail(EndRecordSize);
  int64_t tailStart = size - static_cast<int64_t>(EndRecordSize);
  FStream->Seek(tailStart, soBeginning);
  FStream->ReadBuffer(tail.data(), static_cast<int64_t>(EndRecordSize));
  int64_t found = -1;
  if (Get32(tail.data()) == EndRecordSignature && Get16(tail.data() + 20) == 0) {
    found = 0;
  } else {
    const int64_t tailSize = std::min<int64_t>(size, EndRecordSize + 0xFFFF);
    tailStart = size - tailSize;
    tail.resize(static_cast<size_t>(tailSize));
    FStream->Seek(tailStart, soBeginning);
    FStream->ReadBuffer(tail.data(), tailSize);
    int64_t loose = -1; // a record whose comment does not reach exactly to the end
    for (int64_t i = tailSize - static_cast<int64_t>(EndRecordSize); i >= 0; --i) {
      const uint8_t* p = tail.data() + i;
      if (Get32(p) != EndRecordSignature)
        continue;
      const int64_t end = i + static_cast<int64_t>(EndRecordSize) + Get16(p + 20);
      if (end == tailSize) {
        found = i;
        break;
      }
      if (end < tailSize && loose < 0)
        loose = i;
    }
    if (found < 0)
      found = loose;
  }
  if (found < 0)
    RaiseNotAZip();

  const uint8_t* e = tail.data() + found;
  const uint64_t endPos = static_cast<uint64_t>(tailStart + found);
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
    RaiseBadDirectory("multi-volume archives are not supported");
  uint64_t count = Get16(e + 10);
  uint64_t cdSize = Get32(e + 12);
  uint64_t cdOffset = Get32(e + 16);
  FComment.assign(reinterpret_cast<const char*>(e + EndRecordSize),
                  std::min<size_t>(Get16(e + 20), tail.size() - static_cast<size_t>(found) - EndRecordSize));

  if ((count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) && endPos >= Zip64LocatorSize) {
    uint8_t loc[Zip64LocatorSize];
    FStream->Seek(static_cast<int64_t>(endPos - Zip64LocatorSize), soBeginning);
    FStream->ReadBuffer(loc, sizeof loc);
    if (Get32(loc) == Zip64LocatorSignature) {
      const uint64_t recordPos = Get64(loc + 8);
      if (recordPos > endPos - Zip64LocatorSize || endPos - Zip64LocatorSize - recordPos < Zip64EndRecordSize)
        RaiseBadDirectory("ZIP64 end record out of range");
      uint8_t rec[Zip64EndRecordSize];
      FStream->Seek(static_cast<int64_t>(recordPos), soBeginning);
      FStream->ReadBuffer(rec, sizeof rec);
      if (Get32(rec) != Zip64EndRecordSignature)
        RaiseBadDirectory("ZIP64 end record not found");
      count = Get64(rec + 32);
      cdSize = Get64(rec + 40);
      cdOffset = Get64(rec + 48);
    }
  }
  if (cdOffset > endPos || cdSize > endPos - cdOffset)
    RaiseBadDirectory("central directory out of range");
  if (count > cdSize / CentralHeaderSize)
    RaiseBadDirectory("entry count exceeds the central directory");

  // The directory's bytes stay as they are; the records point into them.
  FText.resize(static_cast<size_t>(cdSize));
  FStream->Seek(static_cast<int64_t>(cdOffset), soBeginning);
  if (cdSize)
    FStream->ReadBuffer(FText.data(), static_cast<int64_t>(cdSize));
  const auto* cd = reinterpret_cast<const uint8_t*>(FText.data());
  FEntries.resize(static_cast<size_t>(count));
  size_t pos = 0;
  for (TEntry& h : FEntries) {
    if (cdSize - pos < CentralHeaderSize || Get32(cd + pos) != CentralHeaderSignature)
      RaiseBadDirectory("damaged central directory");
    const uint8_t* p = cd + pos;
    h.NameLen = Get16(p + 28);
    h.ExtraLen = Get16(p + 30);
    h.CommentLen = Get16(p + 32);
    if (cdSize - pos - CentralHeaderSize < size_t{h.NameLen} + h.ExtraLen + h.CommentLen)
      RaiseBadDirectory("damaged central directory");
    h.MadeByVersion = Get16(p + 4);
    h.RequiredVersion = Get16(p + 6);
    h.Flag = Get16(p + 8);
    h.CompressionMethod = Get16(p + 10);
    h.ModifiedDateTime = Get32(p + 12);
    h.CRC32 = Get32(p + 16);
    h.CompressedSize = Get32(p + 20);
    h.UncompressedSize = Get32(p + 24);
    h.DiskNumberStart = Get16(p + 34);
    h.InternalAttributes = Get16(p + 36);
    h.ExternalAttributes = Get32(p + 38);
    h.LocalHeaderOffset = Get32(p + 42);
    h.NameAt = pos + CentralHeaderSize;
    h.ExtraAt = h.NameAt + h.NameLen;
    h.CommentAt = h.ExtraAt + h.ExtraLen;
    ApplyZip64Extra(cd + h.ExtraAt, h.ExtraLen, h.UncompressedSize, h.CompressedSize, h.LocalHeaderOffset);
    // Every entry must lie in the file data: the in-place edits rely on it.
    if (h.LocalHeaderOffset > cdOffset || cdOffset - h.LocalHeaderOffset < LocalHeaderSize)
      RaiseBadDirectory("entry offset out of range");
    pos = h.CommentAt + h.CommentLen;
  }
  FEndOfFileData = cdOffset;
}

void TZipFile::WriteCentralDirectory()
{
  if (FEndOfFileData > MaxOffset || FEntries.size() > MaxEntries)
    RaiseTooLarge();
  const auto* text = reinterpret_cast<const uint8_t*>(FText.data());
  // The exact size first, so that the records are stored straight into one buffer.
  uint64_t cdSize = 0;
  for (const TEntry& h : FEntries) {
    if (h.LocalHeaderOffset > MaxOffset || h.CompressedSize > MaxOffset || h.UncompressedSize > MaxOffset)
      RaiseTooLarge();
    const size_t extra = h.ExtraLen ? ExtraSizeWithoutZip64(text + h.ExtraAt, h.ExtraLen) : 0;
    cdSize += CentralHeaderSize + h.NameLen + extra + h.CommentLen;
  }
  if (cdSize > MaxOffset || FEndOfFileData + cdSize > MaxOffset)
    RaiseTooLarge();
  const size_t commentLen = std::min<size_t>(FComment.size(), 0xFFFF);
  TBytes out(static_cast<size_t>(cdSize) + EndRecordSize + commentLen);
  uint8_t* w = out.data();
  TBytes extra;
  for (const TEntry& h : FEntries) {
    extra.clear();
    if (h.ExtraLen)
      PutExtraWithoutZip64(extra, text + h.ExtraAt, h.ExtraLen);
    w = Store32(w, CentralHeaderSignature);
    w = Store16(w, h.MadeByVersion);
    w = Store16(w, h.RequiredVersion);
    w = Store16(w, h.Flag);
    w = Store16(w, h.CompressionMethod);
    w = Store32(w, h.ModifiedDateTime);
    w = Store32(w, h.CRC32);
    w = Store32(w, static_cast<uint32_t>(h.CompressedSize));
    w = Store32(w, static_cast<uint32_t>(h.UncompressedSize));
    w = Store16(w, h.NameLen);
    w = Store16(w, static_cast<uint16_t>(extra.size()));
    w = Store16(w, h.CommentLen);
    w = Store16(w, h.DiskNumberStart);
    w = Store16(w, h.InternalAttributes);
    w = Store32(w, h.ExternalAttributes);
    w = Store32(w, static_cast<uint32_t>(h.LocalHeaderOffset));
    w = StoreBytes(w, text + h.NameAt, h.NameLen);
    w = StoreBytes(w, extra.data(), extra.size());
    w = StoreBytes(w, text + h.CommentAt, h.CommentLen);
  }
  w = Store32(w, EndRecordSignature);
  w = Store16(w, 0);
  w = Store16(w, 0);
  w = Store16(w, static_cast<uint16_t>(FEntries.size()));
  w = Store16(w, static_cast<uint16_t>(FEntries.size()));
  w = Store32(w, static_cast<uint32_t>(cdSize));
  w = Store32(w, static_cast<uint32_t>(FEndOfFileData));
  w = Store16(w, static_cast<uint16_t>(commentLen));
  StoreBytes(w, FComment.data(), commentLen);

  FStream->Seek(static_cast<int64_t>(FEndOfFileData), soBeginning);
  FStream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  const int64_t end = static_cast<int64_t>(FEndOfFileData + out.size());
  // A shorter directory than before (after a deletion) must not leave the old tail behind.
  if (FStream->Size() > end)
    FStream->SetSize(end);
}

std::vector<std::string> TZipFile::FileNames() const
{
  std::vector<std::string> names;
  names.reserve(FEntries.size());
  for (const TEntry& h : FEntries)
    names.emplace_back(NameOf(h));
  return names;
}

void TZipFile::CheckIndex(int index) const
{
  if (index < 0 || index >= static_cast<int>(FEntries.size()))
    throw EArgumentOutOfRangeException("Zip entry index out of range: " + std::to_string(index));
}

void TZipFile::CheckWritable() const
{
  if (FMode != zmReadWrite)
    throw EZipException("Zip archive not open for writing");
}

TZipHeader TZipFile::FileInfo(int index) const
{
  CheckIndex(index);
  const TEntry& e = FEntries[static_cast<size_t>(index)];
  TZipHeader h;
  h.MadeByVersion = e.MadeByVersion;
  h.RequiredVersion = e.RequiredVersion;
  h.Flag = e.Flag;
  h.CompressionMethod = e.CompressionMethod;
  h.ModifiedDateTime = e.ModifiedDateTime;
  h.CRC32 = e.CRC32;
  h.CompressedSize = e.CompressedSize;
  h.UncompressedSize = e.UncompressedSize;
  h.DiskNumberStart = e.DiskNumberStart;
  h.InternalAttributes = e.InternalAttributes;
  h.ExternalAttributes = e.ExternalAttributes;
  h.LocalHeaderOffset = e.LocalHeaderOffset;
  h.FileName = NameOf(e);
  h.ExtraField.assign(FText.begin() + static_cast<ptrdiff_t>(e.ExtraAt),
                      FText.begin() + static_cast<ptrdiff_t>(e.ExtraAt + e.ExtraLen));
  h.FileComment = FText.substr(e.CommentAt, e.CommentLen);
  return h;
}

std::string_view TZipFile::FileName(int index) const
{
  CheckIndex(index);
  return NameOf(FEntries[static_cast<size_t>(index)]);
}

uint64_t TZipFile::LocalHeaderOffset(int index) const
{
  CheckIndex(index);
  return FEntries[static_cast<size_t>(index)].LocalHeaderOffset;
}

// One lookup per opening is the common use, so a scan beats building an index first.
int TZipFile::IndexOf(std::string_view name) const
{
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].NameLen == name.size() && NameOf(FEntries[i]) == name)
      return static_cast<int>(i);
  return -1;
}

uint64_t TZipFile::DataStart(const TEntry& h)
{
  uint8_t local[LocalHeaderSize];
  FStream->Seek(static_cast<int64_t>(h.LocalHeaderOffset), soBeginning);
  FStream->ReadBuffer(local, sizeof local);
  if (Get32(local) != LocalHeaderSignature)
    RaiseDamaged(std::string(NameOf(h)), "local header not found");
  const uint64_t start = h.LocalHeaderOffset + LocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  if (start > FEndOfFileData || h.CompressedSize > FEndOfFileData - start)
    RaiseDamaged(std::string(NameOf(h)), "data run past the end of the file data");
  return start;
}

void TZipFile::Read(std::string_view name, TStream& out, TZipHeader& header)
{
  const int index = IndexOf(name);
  if (index < 0)
    throw EZipException("File not found in zip archive: " + std::string(name));
  header = FileInfo(index);
  Read(index, out);
}

void TZipFile::Read(int index, TStream& out)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  CheckIndex(index);
  const TEntry& h = FEntries[static_cast<size_t>(index)];
  const std::string name(NameOf(h));
  if (h.Flag & FlagEncrypted)
    throw EZipException("Zip entry \"" + name + "\" is encrypted, which is not supported");
  if (h.CompressionMethod != zcStored && h.CompressionMethod != zcDeflate)
    throw EZipException("Zip entry \"" + name + "\" uses compression method " +
                        std::to_string(h.CompressionMethod) + ", which is not supported");
  if (h.CompressionMethod == zcStored && h.CompressedSize != h.UncompressedSize)
    RaiseDamaged(name, "stored sizes differ");
  const uint64_t start = DataStart(h);
  FStream->Seek(static_cast<int64_t>(start), soBeginning);

  const uint64_t declared = h.UncompressedSize;
  TBytes chunk(static_cast<size_t>(std::clamp<uint64_t>(declared, 1, TStream::CopyChunkSize)));
  uint32_t crc = 0;
  uint64_t done = 0;
  std::unique_ptr<TZDecompressionStream> inflater;
  if (h.CompressionMethod == zcDeflate)
    inflater = std::make_unique<TZDecompressionStream>(*FStream, ZWindowRaw, static_cast<int64_t>(h.CompressedSize));
  auto pull = [&](void* buffer, int64_t count) -> int64_t {
    if (inflater)
      return inflater->Read(buffer, count);
    return FStream->Read(buffer, count);
  };
  try {
    while (done < declared) {
      const int64_t want = static_cast<int64_t>(std::min<uint64_t>(declared - done, chunk.size()));
      const int64_t n = pull(chunk.data(), want);
      if (n <= 0)
        RaiseDamaged(name, "fewer bytes than its declared size");
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      out.WriteBuffer(chunk.data(), n);
      done += static_cast<uint64_t>(n);
    }
    // Never inflate past the declared size: one byte more means the size is a lie.
    if (inflater) {
      uint8_t extra;
      if (inflater->Read(&extra, 1) != 0)
        RaiseDamaged(name, "more bytes than its declared size");
    }
  } catch (const EZlibError& e) {
    RaiseDamaged(name, e.Message().c_str());
  }
  if (crc != h.CRC32)
    RaiseDamaged(name, "CRC-32 mismatch");
}

TBytes TZipFile::ReadBytes(std::string_view name)
{
  TBytesStream out;
  TZipHeader header;
  Read(name, out, header);
  return out.TakeBytes();
}

void TZipFile::Add(TStream& data, const std::string& name, TZipCompression compression)
{
  CheckWritable();
  if (name.empty() || name.size() > 0xFFFF)
    throw EZipException("Invalid zip entry name");
  if (compression != zcStored && compression != zcDeflate)
    throw EZipException("Unsupported zip compression method " + std::to_string(compression));
  if (FEntries.size() >= MaxEntries)
    throw EZipException("Zip archive too large: more than 65535 entries need ZIP64, which is not supported");
  const int64_t sourceSize = data.Size();
  if (FEndOfFileData > MaxOffset || static_cast<uint64_t>(sourceSize) > MaxOffset)
    RaiseTooLarge();

  TEntry h{};
  h.MadeByVersion = VersionDeflate;
  h.RequiredVersion = VersionDeflate;
  h.Flag = IsAscii(name) ? 0 : FlagUtf8;
  h.CompressionMethod = compression;
  h.ModifiedDateTime = DosDateTimeNow();
  h.LocalHeaderOffset = FEndOfFileData;

  // The local header goes first with zero CRC and sizes, patched once the data are written.
  TBytes local;
  local.reserve(LocalHeaderSize + name.size());
  Put32(local, LocalHeaderSignature);
  Put16(local, h.RequiredVersion);
  Put16(local, h.Flag);
  Put16(local, h.CompressionMethod);
  Put32(local, h.ModifiedDateTime);
  Put32(local, 0);
  Put32(local, 0);
  Put32(local, 0);
  Put16(local, static_cast<uint16_t>(name.size()));
  Put16(local, 0);
  PutBytes(local, name.data(), name.size());
  FStream->Seek(static_cast<int64_t>(FEndOfFileData), soBeginning);
  FStream->WriteBuffer(local.data(), static_cast<int64_t>(local.size()));
  const uint64_t dataStart = FEndOfFileData + local.size();

  data.SetPosition(0);
  TBytes chunk(static_cast<size_t>(std::clamp<int64_t>(sourceSize, 1, TStream::CopyChunkSize)));
  uint32_t crc = 0;
  uint64_t taken = 0;
  uint64_t written = 0;
  {
    std::unique_ptr<TZCompressionStream> deflater;
    if (compression == zcDeflate)
      deflater = std::make_unique<TZCompressionStream>(*FStream, zcDefault, ZWindowRaw);
    for (;;) {
      const int64_t n = data.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (n <= 0)
        break;
      taken += static_cast<uint64_t>(n);
      if (taken > MaxOffset)
        RaiseTooLarge();
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      if (deflater)
        deflater->WriteBuffer(chunk.data(), n);
      else
        FStream->WriteBuffer(chunk.data(), n);
    }
    if (deflater) {
      deflater->Finish();
      written = static_cast<uint64_t>(deflater->BytesOut());
    } else {
      written = taken;
    }
  }
  // Past 4 GiB the entry is refused; the bytes behind the file data are overwritten by Close.
  if (written > MaxOffset || dataStart + written > MaxOffset)
    RaiseTooLarge();
  h.CRC32 = crc;
  h.CompressedSize = written;
  h.UncompressedSize = taken;

  TBytes sizes;
  Put32(sizes, h.CRC32);
  Put32(sizes, static_cast<uint32_t>(h.CompressedSize));
  Put32(sizes, static_cast<uint32_t>(h.UncompressedSize));
  FStream->Seek(static_cast<int64_t>(h.LocalHeaderOffset + 14), soBeginning);
  FStream->WriteBuffer(sizes.data(), static_cast<int64_t>(sizes.size()));

  FEndOfFileData = dataStart + written;
  h.NameAt = FText.size();
  h.NameLen = static_cast<uint16_t>(name.size());
  h.ExtraAt = h.CommentAt = h.NameAt + name.size();
  FText.append(name);
  FEntries.push_back(h);
}

void TZipFile::Add(const TBytes& data, const std::string& name, TZipCompression compression)
{
  TBytesStream source(data);
  Add(source, name, compression);
}

void TZipFile::SetEndOfFileData(uint64_t value)
{
  CheckWritable();
  FEndOfFileData = value;
}

void TZipFile::SetLocalHeaderOffset(int index, uint64_t offset)
{
  CheckWritable();
  CheckIndex(index);
  FEntries[static_cast<size_t>(index)].LocalHeaderOffset = offset;
}

void TZipFile::RemoveEntry(int index)
{
  CheckWritable();
  CheckIndex(index);
  // The record's text stays in FText unused until the archive is closed.
  FEntries.erase(FEntries.begin() + index);
}
