#pragma once
// What the archive (Zip.cpp) and its rollback record (ZipRollback.cpp) both use, declared once:
// little-endian fields, the tests' write hook, the folder's flush, and the checks of a file by its
// handle. Nothing outside the zip layer includes it.
#include "platform/ByteOrder.h"
#include "platform/Zip.h"
#include "platform/Streams.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace ZipShared {

// Runs the tests' write hook (SetZipWriteHook), which may raise as a full disk would.
void BeforeWrite();
// Runs the tests' flush hook (SetZipFlushHook) once a flush succeeded.
void Flushed(TZipFlushed flushed);
// Flushes the archive's bytes and length to the disk.
void FlushArchive(TFileStream& archive);

inline uint16_t Get16(const uint8_t* p) { return LoadLE<uint16_t>(p); }
inline uint32_t Get32(const uint8_t* p) { return LoadLE<uint32_t>(p); }
inline uint64_t Get64(const uint8_t* p) { return LoadLE<uint64_t>(p); }

template <class T>
inline void PutLE(TBytes& out, T v)
{
  const size_t at = out.size();
  out.resize(at + sizeof v);
  StoreLE(out.data() + at, v);
}
inline void Put16(TBytes& out, uint16_t v) { PutLE(out, v); }
inline void Put32(TBytes& out, uint32_t v) { PutLE(out, v); }
inline void Put64(TBytes& out, uint64_t v) { PutLE(out, v); }
inline void PutBytes(TBytes& out, const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + count);
}

std::string FolderOf(const std::string& path);
// Makes a new or removed name in the folder durable. False when the system refused.
bool SyncFolder(const std::string& folder);

// Zeros over [from, to) of the stream; nothing when the stretch is empty.
void WriteZeros(TStream& stream, uint64_t from, uint64_t to);

// Whether the stream ends in exactly these bytes from `start` on: an archive still as it was read
// or written, when they are its directory and end records. Its size must match, and its tail is
// compared, not all of it: every change made by a zip writer moves or rewrites the records at the
// directory's end and the end record (additions append theirs, a replaced entry's record moves to
// the end, a deletion changes the counts), and reading the whole of a large directory again would
// cost what keeping it saves. Read errors count as a difference.
bool StreamEndsIn(TStream& stream, uint64_t start, const TBytes& bytes, TBytes& scratch);

// Whether the path still names the open file.
bool NamesFile(const std::string& path, int fd);

} // namespace ZipShared
