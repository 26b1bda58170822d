// The C library's allocation functions of this test program, defined here so that they come before
// the C library's own in the program's symbol look-up: every caller in the process, the shared
// libraries included, reaches them. See FailingMalloc.h.
#include "FailingMalloc.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<bool> GCounting{false};
std::atomic<uint64_t> GCalls{0};
std::atomic<uint64_t> GFailed{0};
uint64_t GFailAt = 0;
bool GForGood = false;

// Whether this call fails: counts it while a count runs.
bool Refused() noexcept
{
  if (!GCounting.load(std::memory_order_acquire))
    return false;
  const uint64_t n = GCalls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (GFailAt == 0 || n < GFailAt || (n > GFailAt && !GForGood))
    return false;
  GFailed.fetch_add(1, std::memory_order_relaxed);
  errno = ENOMEM;
  return true;
}

} // namespace

namespace memtest {

void StartMallocCount(uint64_t AFailAt, bool AForGood)
{
  GFailAt = AFailAt;
  GForGood = AForGood;
  GCalls = 0;
  GFailed = 0;
  GCounting.store(true, std::memory_order_release);
}

TMallocCount StopMallocCount()
{
  GCounting.store(false, std::memory_order_release);
  return {GCalls.load(), GFailed.load()};
}

} // namespace memtest

extern "C" {

void* malloc(size_t ASize) noexcept { return Refused() ? nullptr : __libc_malloc(ASize); }
void* calloc(size_t ACount, size_t ASize) noexcept { return Refused() ? nullptr : __libc_calloc(ACount, ASize); }
void free(void* ABlock) noexcept { __libc_free(ABlock); }

void* realloc(void* ABlock, size_t ASize) noexcept
{
  // A block given back (size 0) takes no memory: no allocation to fail.
  if (ABlock && ASize == 0)
    return __libc_realloc(ABlock, 0);
  return Refused() ? nullptr : __libc_realloc(ABlock, ASize);
}

void* memalign(size_t AAlignment, size_t ASize) noexcept
{
  return Refused() ? nullptr : __libc_memalign(AAlignment, ASize);
}

void* aligned_alloc(size_t AAlignment, size_t ASize) noexcept { return memalign(AAlignment, ASize); }
void* valloc(size_t ASize) noexcept { return memalign(size_t(sysconf(_SC_PAGESIZE)), ASize); }

int posix_memalign(void** AOut, size_t AAlignment, size_t ASize) noexcept
{
  if (AAlignment < sizeof(void*) || (AAlignment & (AAlignment - 1)) != 0)
    return EINVAL;
  const int saved = errno;
  void* block = memalign(AAlignment, ASize);
  if (!block)
    return ENOMEM;
  errno = saved;
  *AOut = block;
  return 0;
}

} // extern "C"
