#include "platform/Canvas.h"

#include <mutex>

namespace {
std::recursive_mutex& CanvasMutex()
{
  static std::recursive_mutex mutex;
  return mutex;
}
// Only the owning thread can be inside the lock, so a per-thread count is exact.
thread_local int32_t CanvasLockDepth = 0;
} // namespace

void TCanvas::Lock()
{
  CanvasMutex().lock();
  ++CanvasLockDepth;
}

void TCanvas::Unlock()
{
  if (CanvasLockDepth <= 0)
    return; // an unbalanced unlock must not release a lock this thread does not hold
  --CanvasLockDepth;
  CanvasMutex().unlock();
}

int32_t TCanvas::LockDepth()
{
  return CanvasLockDepth;
}
