#include "platform/Zip.h"

#include "platform/Exceptions.h"
#include "platform/ZLib.h"

#include <algorithm>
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

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

void Put16(TBytes& out, uint16_t v)
{
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TBytes& out, uint32_t v)
{
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
void PutBytes(TBytes& out, const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + count);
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
void ApplyZip64Extra(TZipHeader& h, uint32_t rawUncompressed, uint32_t rawCompressed, uint32_t rawOffset)
{
  const uint8_t* p = h.ExtraField.data();
  size_t left = h.ExtraField.size();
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
      if (rawUncompressed == 0xFFFFFFFFu)
        take(h.UncompressedSize);
      if (rawCompressed == 0xFFFFFFFFu)
        take(h.CompressedSize);
      if (rawOffset == 0xFFFFFFFFu)
        take(h.LocalHeaderOffset);
      return;
    }
    p += 4 + size;
    left -= 4 + size;
  }
}

// The central record is rewritten with plain 32-bit fields, so a ZIP64 extra field must go.
TBytes WithoutZip64Extra(const TBytes& extra)
{
  TBytes out;
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const uint16_t id = Get16(&extra[i]);
    const uint16_t size = Get16(&extra[i + 2]);
    if (size > extra.size() - i - 4)
      return extra; // not a well-formed list: keep it untouched
    if (id != Zip64ExtraId)
      out.insert(out.end(), extra.begin() + static_cast<ptrdiff_t>(i),
                 extra.begin() + static_cast<ptrdiff_t>(i + 4 + size));
    i += 4 + size;
  }
  if (i != extra.size())
    return extra;
  return out;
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
    FStream = nullptr;
    FEntries.clear();
    FIndex.clear();
    throw;
  }
  FMode = mode;
}

void TZipFile::Close()
{
  if (FMode == zmClosed)
    return;
  struct Reset {
    TZipFile& z;
    ~Reset()
    {
      z.FMode = zmClosed;
      z.FStream = nullptr;
      z.FEntries.clear();
      z.FIndex.clear();
      z.FComment.clear();
      z.FEndOfFileData = 0;
    }
  } reset{*this};
  if (FMode == zmReadWrite)
    WriteCentralDirectory();
}

void TZipFile::ReadCentralDirectory()
{
  FEntries.clear();
  FIndex.clear();
  FComment.clear();
  FEndOfFileData = 0;
  const int64_t size = FStream->Size();
  if (size == 0)
    return; // an empty stream is an empty archive
  if (size < static_cast<int64_t>(EndRecordSize))
    RaiseNotAZip();

  // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 bytes).
  const int64_t tailSize = std::min<int64_t>(size, EndRecordSize + 0xFFFF);
  const int64_t tailStart = size - tailSize;
  TBytes tail(static_cast<size_t>(tailSize));
  FStream->Seek(tailStart, soBeginning);
  FStream->ReadBuffer(tail.data(), tailSize);
  int64_t found = -1;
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
                  std::min<size_t>(Get16(e + 20), static_cast<size_t>(tailSize - found) - EndRecordSize));

  if ((count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) && endPos >= Zip64LocatorSize) {
    uint8_t loc[Zip64LocatorSize];
    FStream->Seek(static_cast<int64_t>(endPos - Zip64LocatorSize), soBeginning);
    FStream->ReadBuffer(loc, sizeof loc);
    if (Get32(loc) == Zip64LocatorSignature) {
      const uint64_t recordPos = Get64(loc + 8);
      if (recordPos + Zip64EndRecordSize > endPos - Zip64LocatorSize)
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

  TBytes cd(static_cast<size_t>(cdSize));
  FStream->Seek(static_cast<int64_t>(cdOffset), soBeginning);
  if (cdSize)
    FStream->ReadBuffer(cd.data(), static_cast<int64_t>(cdSize));
  FEntries.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (cd.size() - pos < CentralHeaderSize || Get32(&cd[pos]) != CentralHeaderSignature)
      RaiseBadDirectory("damaged central directory");
    const uint8_t* p = &cd[pos];
    const size_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
    if (cd.size() - pos - CentralHeaderSize < nameLen + extraLen + commentLen)
      RaiseBadDirectory("damaged central directory");
    TZipHeader& h = FEntries.emplace_back();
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
    const char* text = reinterpret_cast<const char*>(p + CentralHeaderSize);
    h.FileName.assign(text, nameLen);
    h.ExtraField.assign(p + CentralHeaderSize + nameLen, p + CentralHeaderSize + nameLen + extraLen);
    h.FileComment.assign(text + nameLen + extraLen, commentLen);
    ApplyZip64Extra(h, Get32(p + 24), Get32(p + 20), Get32(p + 42));
    // Every entry must lie in the file data: the in-place edits rely on it.
    if (h.LocalHeaderOffset > cdOffset || cdOffset - h.LocalHeaderOffset < LocalHeaderSize)
      RaiseBadDirectory("entry offset out of range");
    pos += CentralHeaderSize + nameLen + extraLen + commentLen;
  }
  FEndOfFileData = cdOffset;
  RebuildIndex();
}

void TZipFile::RebuildIndex()
{
  FIndex.clear();
  FIndex.reserve(FEntries.size());
  for (size_t i = 0; i < FEntries.size(); ++i)
    FIndex.emplace(FEntries[i].FileName, static_cast<int>(i));
}

void TZipFile::WriteCentralDirectory()
{
  if (FEndOfFileData > MaxOffset || FEntries.size() > MaxEntries)
    RaiseTooLarge();
  TBytes out;
  size_t estimate = EndRecordSize + FComment.size();
  for (const TZipHeader& h : FEntries)
    estimate += CentralHeaderSize + h.FileName.size() + h.ExtraField.size() + h.FileComment.size();
  out.reserve(estimate);
  for (const TZipHeader& h : FEntries) {
    if (h.LocalHeaderOffset > MaxOffset || h.CompressedSize > MaxOffset || h.UncompressedSize > MaxOffset)
      RaiseTooLarge();
    const TBytes extra = WithoutZip64Extra(h.ExtraField);
    if (h.FileName.size() > 0xFFFF || extra.size() > 0xFFFF || h.FileComment.size() > 0xFFFF)
      throw EZipException("Zip entry \"" + h.FileName + "\": name, extra field or comment too long");
    Put32(out, CentralHeaderSignature);
    Put16(out, h.MadeByVersion);
    Put16(out, h.RequiredVersion);
    Put16(out, h.Flag);
    Put16(out, h.CompressionMethod);
    Put32(out, h.ModifiedDateTime);
    Put32(out, h.CRC32);
    Put32(out, static_cast<uint32_t>(h.CompressedSize));
    Put32(out, static_cast<uint32_t>(h.UncompressedSize));
    Put16(out, static_cast<uint16_t>(h.FileName.size()));
    Put16(out, static_cast<uint16_t>(extra.size()));
    Put16(out, static_cast<uint16_t>(h.FileComment.size()));
    Put16(out, h.DiskNumberStart);
    Put16(out, h.InternalAttributes);
    Put32(out, h.ExternalAttributes);
    Put32(out, static_cast<uint32_t>(h.LocalHeaderOffset));
    PutBytes(out, h.FileName.data(), h.FileName.size());
    PutBytes(out, extra.data(), extra.size());
    PutBytes(out, h.FileComment.data(), h.FileComment.size());
  }
  const uint64_t cdSize = out.size();
  if (cdSize > MaxOffset || FEndOfFileData + cdSize > MaxOffset)
    RaiseTooLarge();
  Put32(out, EndRecordSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(FEntries.size()));
  Put16(out, static_cast<uint16_t>(FEntries.size()));
  Put32(out, static_cast<uint32_t>(cdSize));
  Put32(out, static_cast<uint32_t>(FEndOfFileData));
  const size_t commentLen = std::min<size_t>(FComment.size(), 0xFFFF);
  Put16(out, static_cast<uint16_t>(commentLen));
  PutBytes(out, FComment.data(), commentLen);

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
  for (const TZipHeader& h : FEntries)
    names.push_back(h.FileName);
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

const TZipHeader& TZipFile::FileInfo(int index) const
{
  CheckIndex(index);
  return FEntries[static_cast<size_t>(index)];
}

int TZipFile::IndexOf(std::string_view name) const
{
  const auto it = FIndex.find(std::string(name));
  return it == FIndex.end() ? -1 : it->second;
}

uint64_t TZipFile::DataStart(const TZipHeader& h)
{
  uint8_t local[LocalHeaderSize];
  FStream->Seek(static_cast<int64_t>(h.LocalHeaderOffset), soBeginning);
  FStream->ReadBuffer(local, sizeof local);
  if (Get32(local) != LocalHeaderSignature)
    RaiseDamaged(h.FileName, "local header not found");
  const uint64_t start = h.LocalHeaderOffset + LocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  if (start > FEndOfFileData || h.CompressedSize > FEndOfFileData - start)
    RaiseDamaged(h.FileName, "data run past the end of the file data");
  return start;
}

void TZipFile::Read(std::string_view name, TStream& out, TZipHeader& header)
{
  const int index = IndexOf(name);
  if (index < 0)
    throw EZipException("File not found in zip archive: " + std::string(name));
  header = FEntries[static_cast<size_t>(index)];
  Read(index, out);
}

void TZipFile::Read(int index, TStream& out)
{
  if (FMode == zmClosed)
    throw EZipException("Zip archive not open");
  CheckIndex(index);
  const TZipHeader& h = FEntries[static_cast<size_t>(index)];
  if (h.Flag & FlagEncrypted)
    throw EZipException("Zip entry \"" + h.FileName + "\" is encrypted, which is not supported");
  if (h.CompressionMethod != zcStored && h.CompressionMethod != zcDeflate)
    throw EZipException("Zip entry \"" + h.FileName + "\" uses compression method " +
                        std::to_string(h.CompressionMethod) + ", which is not supported");
  if (h.CompressionMethod == zcStored && h.CompressedSize != h.UncompressedSize)
    RaiseDamaged(h.FileName, "stored sizes differ");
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
        RaiseDamaged(h.FileName, "fewer bytes than its declared size");
      crc = Crc32(crc, chunk.data(), static_cast<size_t>(n));
      out.WriteBuffer(chunk.data(), n);
      done += static_cast<uint64_t>(n);
    }
    // Never inflate past the declared size: one byte more means the size is a lie.
    if (inflater) {
      uint8_t extra;
      if (inflater->Read(&extra, 1) != 0)
        RaiseDamaged(h.FileName, "more bytes than its declared size");
    }
  } catch (const EZlibError& e) {
    RaiseDamaged(h.FileName, e.Message().c_str());
  }
  if (crc != h.CRC32)
    RaiseDamaged(h.FileName, "CRC-32 mismatch");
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

  TZipHeader h;
  h.MadeByVersion = VersionDeflate;
  h.RequiredVersion = VersionDeflate;
  h.Flag = IsAscii(name) ? 0 : FlagUtf8;
  h.CompressionMethod = compression;
  h.ModifiedDateTime = DosDateTimeNow();
  h.LocalHeaderOffset = FEndOfFileData;
  h.FileName = name;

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
  FEntries.push_back(std::move(h));
  FIndex.emplace(FEntries.back().FileName, static_cast<int>(FEntries.size() - 1));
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
  FEntries.erase(FEntries.begin() + index);
  RebuildIndex();
}
