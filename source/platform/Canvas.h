#pragma once
// The platform's canvas lock: one process-wide, re-entrant lock that every scene of a 3D context
// holds from its begin to its end, so that no other drawing of the platform runs in between. The
// painting side of the canvas (over QPainter) joins with the viewport.
#include <cstdint>

class TCanvas {
public:
  // Re-entrant for the calling thread; every Lock needs one Unlock.
  static void Lock();
  static void Unlock();
  // How often the calling thread holds the lock now (0 when it does not hold it).
  static int32_t LockDepth();
};
