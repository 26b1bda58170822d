// The C++ allocator of this test program: malloc and free, as the sanitizers' own would be, except
// that every allocation first asks AllocationMayProceed (platform/Allocation.h), so that a test can
// fail the nth allocation of a piece of work, whatever allocates it: containers, strings, the
// loaders' own objects. Outside a TAllocationFailure nothing fails. Every form of operator new and
// delete is replaced, so that each block is freed by the allocator that made it.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/Allocation.h"

namespace {

void* Take(std::size_t ASize) noexcept
{
  return AllocationMayProceed() ? std::malloc(ASize ? ASize : 1) : nullptr;
}

void* TakeAligned(std::size_t ASize, std::align_val_t AAlignment) noexcept
{
  const std::size_t alignment = static_cast<std::size_t>(AAlignment);
  // aligned_alloc takes whole multiples of the alignment.
  const std::size_t size = ASize == 0 ? alignment : (ASize + alignment - 1) / alignment * alignment;
  return AllocationMayProceed() ? std::aligned_alloc(alignment, size) : nullptr;
}

void* Made(void* ABlock)
{
  if (!ABlock)
    throw std::bad_alloc();
  return ABlock;
}

} // namespace

void* operator new(std::size_t ASize) { return Made(Take(ASize)); }
void* operator new[](std::size_t ASize) { return Made(Take(ASize)); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept { return Take(ASize); }
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept { return Take(ASize); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment) { return Made(TakeAligned(ASize, AAlignment)); }
void* operator new[](std::size_t ASize, std::align_val_t AAlignment) { return Made(TakeAligned(ASize, AAlignment)); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept
{
  return TakeAligned(ASize, AAlignment);
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept
{
  return TakeAligned(ASize, AAlignment);
}

void operator delete(void* ABlock) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock) noexcept { std::free(ABlock); }
void operator delete(void* ABlock, std::size_t) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock, std::size_t) noexcept { std::free(ABlock); }
void operator delete(void* ABlock, const std::nothrow_t&) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock, const std::nothrow_t&) noexcept { std::free(ABlock); }
void operator delete(void* ABlock, std::align_val_t) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock, std::align_val_t) noexcept { std::free(ABlock); }
void operator delete(void* ABlock, std::size_t, std::align_val_t) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock, std::size_t, std::align_val_t) noexcept { std::free(ABlock); }
void operator delete(void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept { std::free(ABlock); }
void operator delete[](void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept { std::free(ABlock); }
