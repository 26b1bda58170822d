#pragma once
// What the package archives need beyond the zip layer: deleting one entry in place, and a gzip
// decompression stream.
#include "platform/Streams.h"
#include "platform/ZLib.h"
#include "platform/Zip.h"

#include <memory>
#include <string>

// Deletes the entry of exactly that name from an archive open for writing, in place: the bytes
// behind the entry's range move down over it and the directory offsets follow. The entry's range
// ends at the nearest greater local header offset (or the end of the file data), not at the next
// directory position, since rewritten entries move to the end of the file. The bytes move, and the
// directory is written, when the zip is closed: deleting many entries moves the data once. A
// missing name changes nothing.
void DeleteZipEntry(TZipFile& zip, const std::string& name);

// A read-only stream inflating gzip data (RFC 1952 wrapper only) from a source it does not own;
// zlib-wrapped or raw data, a wrong CRC or a truncated stream raise EZlibError while reading. What
// it gives counts against the budget (not owned; by default one of its own: 100 times the source's
// size from its position, at least 64 MiB, named "gzip data"), and reading past that bound raises
// EInflateBoundError.
namespace detail {
// The stream's own budget, made before the inflating base that draws on it.
struct TGZOwnBudget {
  std::unique_ptr<TInflateBudget> OwnBudget;
};
} // namespace detail

class TGZDecompressionStream : private detail::TGZOwnBudget, public TZDecompressionStream {
public:
  explicit TGZDecompressionStream(TStream& source, TInflateBudget* budget = nullptr);
};
