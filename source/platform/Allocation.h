#pragma once
// The heap as the C libraries and the JSON documents take it, and allocations failed on purpose.
//
// Where a library allocates through functions it is given (zlib's streams, libpng, pugixml, the JSON
// documents' pools and parse stacks), it is given these. HeapAllocate answers a request it cannot meet
// with nullptr, as a C library expects: the library then reports its own out-of-memory status, which
// its caller raises as std::bad_alloc. Code that uses a block itself takes it through AllocateBlock,
// which raises std::bad_alloc: no allocator's nullptr is ever written through. Libraries that take no
// allocator (libjpeg, libtiff, giflib, Qt's pictures) say by their status alone that memory ran out,
// and their callers raise std::bad_alloc likewise. The C++ allocator raises std::bad_alloc anyway.
// Whatever import meets std::bad_alloc is refused naming its file (ImportingFile, ProcessMemory.h).
//
// Failing allocations on purpose: as the most trusted systems test themselves (SQLite fails its nth
// allocation for every n), a test runs a piece of work with its nth allocation failed, n spread over
// the whole work, and checks that each failure ends in the work's refusal. While a TAllocationFailure
// stands on a thread, the allocations that thread asks of these functions are counted, and so are the
// test program's own through operator new, which the test program replaces to ask
// AllocationMayProceed first; the one of the number given fails. Other threads are never counted and
// never fail, and outside such a scope the check is one test of a thread-local flag.
#include <cstddef>
#include <cstdint>

// malloc, calloc and realloc as the hooks give them: nullptr when the memory is not there (a request
// of 0 bytes gets a block of its own); HeapReallocate keeps ABlock when it gives nullptr.
void* HeapAllocate(size_t ASize) noexcept;
void* HeapAllocateZeroed(size_t ASize) noexcept;
void* HeapReallocate(void* ABlock, size_t ASize) noexcept;
void HeapFree(void* ABlock) noexcept;

// The same for a caller that writes into the block: never nullptr, std::bad_alloc instead.
void* AllocateBlock(size_t ASize);
void* ReallocateBlock(void* ABlock, size_t ASize);

// How often the hooks have given nullptr on this thread: a library that reports a failure in words
// of its own (libpng's "Out of memory") ran out of memory when this changed while it worked.
uint64_t HeapFailuresOnThread() noexcept;

// False when this allocation is the one a TAllocationFailure on this thread fails; counts it. Every
// allocator of this thread asks it: the hooks above, and a test program's replaced operator new.
bool AllocationMayProceed() noexcept;

// While it stands, this thread's allocations are counted from 1, and the one numbered AOrdinal fails
// (0: none fails, they are only counted). Scopes do not nest.
class TAllocationFailure {
public:
  explicit TAllocationFailure(uint64_t AOrdinal = 0) noexcept;
  ~TAllocationFailure();
  TAllocationFailure(const TAllocationFailure&) = delete;
  TAllocationFailure& operator=(const TAllocationFailure&) = delete;

  // The allocations asked for so far, the failed one included.
  uint64_t Counted() const noexcept;
  // Whether the allocation to fail has come.
  bool Failed() const noexcept;
};
