/*
 * Puts malloc, calloc and realloc behind a per-thread gate that can refuse a chosen request. Each
 * request asks AllocationMayProceed first, and its result goes through Noted, which counts a null
 * whether forced or real. AllocateBlock and ReallocateBlock turn that null into std::bad_alloc.
 */
#include "platform/Allocation.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised: asking them allocates nothing, so operator new may ask them too.
struct TFailureState {
  bool Active = false;
  uint64_t Counted = 0;
  uint64_t FailAt = 0;
};
constinit thread_local TFailureState GFailure;
constinit thread_local uint64_t GHeapFailures = 0;

void* Noted(void* ABlock) noexcept
{
  if (!ABlock)
    ++GHeapFailures;
  return ABlock;
}

} // namespace

bool AllocationMayProceed() noexcept
{
  TFailureState& state = GFailure;
  if (!state.Active)
    return true;
  // With FailAt 3, the third call compares 3 with 3 and is refused; the fourth proceeds again.
  // FailAt 0 never matches, as Counted is already at least 1.
  return ++state.Counted != state.FailAt;
}

void* HeapAllocate(size_t ASize) noexcept
{
  // malloc(0) may return null, which Noted would count as a failure.
  return Noted(AllocationMayProceed() ? std::malloc(ASize ? ASize : 1) : nullptr);
}

void* HeapAllocateZeroed(size_t ASize) noexcept
{
  return Noted(AllocationMayProceed() ? std::calloc(ASize ? ASize : 1, 1) : nullptr);
}

void* HeapReallocate(void* ABlock, size_t ASize) noexcept
{
  // A refused request skips realloc, so ABlock stays valid and the caller's to free.
  return Noted(AllocationMayProceed() ? std::realloc(ABlock, ASize ? ASize : 1) : nullptr);
}

void HeapFree(void* ABlock) noexcept { std::free(ABlock); }

void* AllocateBlock(size_t ASize)
{
  if (void* block = HeapAllocate(ASize))
    return block;
  throw std::bad_alloc();
}

void* ReallocateBlock(void* ABlock, size_t ASize)
{
  if (void* block = HeapReallocate(ABlock, ASize))
    return block;
  throw std::bad_alloc();
}

uint64_t HeapFailuresOnThread() noexcept { return GHeapFailures; }

TAllocationFailure::TAllocationFailure(uint64_t AOrdinal) noexcept
{
  GFailure = {true, 0, AOrdinal};
}

TAllocationFailure::~TAllocationFailure()
{
  GFailure = {};
}

uint64_t TAllocationFailure::Counted() const noexcept { return GFailure.Counted; }

// Counting goes on after the failure, hence >= rather than ==.
bool TAllocationFailure::Failed() const noexcept { return GFailure.FailAt != 0 && GFailure.Counted >= GFailure.FailAt; }
