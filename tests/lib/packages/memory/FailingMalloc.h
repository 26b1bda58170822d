#pragma once
// This test program's own malloc family (FailingMalloc.cpp): every call of malloc, calloc, realloc,
// posix_memalign, aligned_alloc, memalign and valloc in the process, whoever makes it (operator new,
// the C libraries, Qt, the C library itself), is counted while a count runs, and the one of a
// chosen number fails (or every one from it on) as memory that is not there would make it fail:
// NULL, errno ENOMEM. The memory comes from the C library's own allocator behind them.
#include <cstdint>

namespace memtest {

// Starts a count from 0; the call numbered AFailAt (1 for the first, 0 for none) fails, and when
// AForGood every call after it too.
void StartMallocCount(uint64_t AFailAt, bool AForGood);

// What a count gave when it was stopped.
struct TMallocCount {
  uint64_t Calls = 0;  // the calls counted
  uint64_t Failed = 0; // the calls failed
};

// Stops the count: no call fails after it.
TMallocCount StopMallocCount();

} // namespace memtest
