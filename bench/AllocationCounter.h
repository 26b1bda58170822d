#pragma once
// Counts every allocation of a benchmark program through the global operator new, so that a
// benchmark can report allocations per iteration (GAllocations before and after). It defines the
// replaceable allocation functions: include it from the program's one source file only.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<int64_t> GAllocations{0};

void* operator new(std::size_t ASize)
{
  ++GAllocations;
  if (void* p = std::malloc(ASize ? ASize : 1))
    return p;
  throw std::bad_alloc();
}

void operator delete(void* APointer) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }
