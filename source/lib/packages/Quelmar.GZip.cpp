#include "lib/packages/Quelmar.GZip.h"

#include <algorithm>

namespace {

// Moves count bytes from 'from' down to 'to' (to < from) through a bounded buffer; going forward
// is safe because the destination never overtakes the source.
void MoveDown(TStream& stream, uint64_t from, uint64_t to, uint64_t count)
{
  TBytes chunk(static_cast<size_t>(std::clamp<uint64_t>(count, 1, TStream::CopyChunkSize)));
  uint64_t done = 0;
  while (done < count) {
    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(count - done, chunk.size()));
    stream.Seek(static_cast<int64_t>(from + done), soBeginning);
    stream.ReadBuffer(chunk.data(), n);
    stream.Seek(static_cast<int64_t>(to + done), soBeginning);
    stream.WriteBuffer(chunk.data(), n);
    done += static_cast<uint64_t>(n);
  }
}

} // namespace

void DeleteZipEntry(TZipFile& zip, const std::string& name)
{
  const int index = zip.IndexOf(name);
  if (index < 0)
    return;
  const uint64_t start = zip.LocalHeaderOffset(index);
  const uint64_t endOfData = zip.EndOfFileData();
  uint64_t end = endOfData;
  bool shared = false;
  for (int i = 0; i < zip.FileCount(); ++i) {
    const uint64_t offset = zip.LocalHeaderOffset(i);
    if (offset > start && offset < end)
      end = offset;
    if (i != index && offset == start)
      shared = true;
  }
  zip.RemoveEntry(index);
  // Another record naming the same bytes still needs them: only the record goes.
  if (shared || end <= start)
    return;

  const uint64_t gap = end - start;
  for (int i = 0; i < zip.FileCount(); ++i) {
    const uint64_t offset = zip.LocalHeaderOffset(i);
    if (offset > start)
      zip.SetLocalHeaderOffset(i, offset - gap);
  }
  TStream& stream = *zip.Stream();
  const uint64_t tail = endOfData - end;
  MoveDown(stream, end, start, tail);
  stream.SetSize(static_cast<int64_t>(start + tail));
  zip.SetEndOfFileData(start + tail);
}
