#include "lib/packages/Quelmar.GZip.h"

void DeleteZipEntry(TZipFile& zip, const std::string& name) { zip.Delete(name); }

namespace {

// The source's bytes from its position: what the gzip data may be at most.
uint64_t BytesLeft(TStream& source)
{
  const int64_t left = source.Size() - source.Position();
  return left > 0 ? static_cast<uint64_t>(left) : 0;
}

} // namespace

TGZDecompressionStream::TGZDecompressionStream(TStream& source, TInflateBudget* budget)
    : TGZOwnBudget{budget ? nullptr
                          : std::make_unique<TInflateBudget>(TInflateBudget::ForInput("gzip data", BytesLeft(source)))},
      TZDecompressionStream(source, ZWindowGZip, -1, budget ? budget : OwnBudget.get())
{
}
