#pragma once
// A small zip archive layer over zlib, working in place on a stream.
//
// The archive is kept as the platform's zip class keeps it: the file data (local headers and entry
// data) from the stream's first byte up to EndOfFileData, then the central directory and the end
// record, which Close writes anew at EndOfFileData. New entries are deflated and appended at
// EndOfFileData, so adding one costs that entry plus the directory, never the whole archive.
//
// Reading verifies the CRC-32 and the size of every entry, inflates at most the declared size and
// raises EZipException on any mismatch. Stored (method 0) and deflated (method 8) entries read,
// also with data descriptors. Archives or entries at or past 4 GiB are refused (no ZIP64 is written).
// Entry names are plain strings here: nothing in this layer turns one into a path on disk.
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TZipMode { zmClosed, zmRead, zmReadWrite };

enum TZipCompression : uint16_t { zcStored = 0, zcDeflate = 8 };

// One central-directory record.
struct TZipHeader {
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0; // DOS time in the low word, DOS date in the high word
  uint32_t CRC32 = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint64_t LocalHeaderOffset = 0;
  std::string FileName;
  TBytes ExtraField;
  std::string FileComment;
};

class TZipFile {
public:
  TZipFile() = default;
  ~TZipFile();
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  // Opens the archive held by the stream (not owned), which must outlive the zip object or its
  // Close. An empty stream is an empty archive. Raises EZipException when the stream holds no
  // valid zip archive.
  void Open(TStream& stream, TZipMode mode);
  // With zmReadWrite: writes the central directory and end record at EndOfFileData and cuts the
  // stream behind them. Closing a closed archive does nothing.
  void Close();

  TZipMode Mode() const { return FMode; }
  int FileCount() const { return static_cast<int>(FEntries.size()); }
  // Entry names in central-directory order.
  std::vector<std::string> FileNames() const;
  TZipHeader FileInfo(int index) const;
  // Valid until the directory changes (Add, RemoveEntry, Close).
  std::string_view FileName(int index) const;
  uint64_t LocalHeaderOffset(int index) const;
  // The first entry of exactly that name (case-sensitive), or -1.
  int IndexOf(std::string_view name) const;
  const std::string& Comment() const { return FComment; }

  // Writes the entry's uncompressed content to out at its position. Raises EZipException when the
  // name is missing ("File not found in zip archive: <name>") or the entry is damaged.
  void Read(std::string_view name, TStream& out, TZipHeader& header);
  void Read(int index, TStream& out);
  TBytes ReadBytes(std::string_view name);

  // Appends an entry holding the whole content of data (read from its start). An entry of the
  // same name is not replaced.
  void Add(TStream& data, const std::string& name, TZipCompression compression = zcDeflate);
  void Add(const TBytes& data, const std::string& name, TZipCompression compression = zcDeflate);

  // The raw layout, for in-place edits such as deleting an entry: the stream, where the file data
  // end, and the directory records' local header offsets.
  TStream* Stream() const { return FStream; }
  uint64_t EndOfFileData() const { return FEndOfFileData; }
  void SetEndOfFileData(uint64_t value);
  void SetLocalHeaderOffset(int index, uint64_t offset);
  // Drops a record from the directory; the entry's bytes stay where they are.
  void RemoveEntry(int index);

  // The largest offset or size a plain (non-ZIP64) archive can hold.
  static constexpr uint64_t MaxOffset = 0xFFFFFFFFu;

private:
  // A directory record without allocations of its own: name, extra field and comment live in
  // FText. Every operation of the package code opens the archive anew, so the directory is read
  // and written often and must cost little per entry.
  struct TEntry {
    uint16_t MadeByVersion, RequiredVersion, Flag, CompressionMethod;
    uint32_t ModifiedDateTime, CRC32;
    uint64_t CompressedSize, UncompressedSize;
    uint16_t DiskNumberStart, InternalAttributes;
    uint32_t ExternalAttributes;
    uint64_t LocalHeaderOffset;
    size_t NameAt, ExtraAt, CommentAt;
    uint16_t NameLen, ExtraLen, CommentLen;
  };

  void ReadCentralDirectory();
  void WriteCentralDirectory();
  void CheckIndex(int index) const;
  void CheckWritable() const;
  void Reset();
  std::string_view NameOf(const TEntry& e) const { return std::string_view(FText).substr(e.NameAt, e.NameLen); }
  uint64_t DataStart(const TEntry& entry);

  TStream* FStream = nullptr;
  TZipMode FMode = zmClosed;
  std::vector<TEntry> FEntries;
  std::string FText; // the records' names, extra fields and comments
  uint64_t FEndOfFileData = 0;
  std::string FComment;
};
