// The heap's hooks: nullptr (or std::bad_alloc) where the memory is not there, and the failure of a
// thread's nth allocation that tests ask for.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "platform/Allocation.h"

// A TAllocationFailure fails the allocation of its number on its own thread and no other; the hooks
// answer it as they answer a heap with no memory left: nullptr for the C libraries, std::bad_alloc
// for code that writes into the block, and each nullptr counted on the thread.
TEST(AllocationTest, TheNthAllocationOfTheThreadFailsAsTheHeapWouldFail)
{
  const uint64_t failuresBefore = HeapFailuresOnThread();
  {
    TAllocationFailure failure(3);
    void* first = HeapAllocate(16);
    void* second = HeapAllocateZeroed(16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(failure.Failed());
    // The third: a reallocation keeps its block when it fails.
    EXPECT_EQ(HeapReallocate(first, 1 << 20), nullptr);
    EXPECT_TRUE(failure.Failed());
    EXPECT_EQ(HeapFailuresOnThread(), failuresBefore + 1);
    // Another thread's allocations are neither counted nor failed.
    bool made = false;
    std::thread([&] {
      void* block = HeapAllocate(8);
      made = block != nullptr;
      HeapFree(block);
    }).join();
    EXPECT_TRUE(made);
    EXPECT_EQ(failure.Counted(), 3u);
    void* fourth = AllocateBlock(32);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(failure.Counted(), 4u);
    HeapFree(fourth);
    HeapFree(second);
    HeapFree(first);
  }
  {
    TAllocationFailure failure(1);
    EXPECT_THROW(AllocateBlock(8), std::bad_alloc);
  }
  {
    TAllocationFailure failure(2);
    void* block = HeapAllocate(8);
    EXPECT_THROW(ReallocateBlock(block, 64), std::bad_alloc);
    HeapFree(block);
  }
  // Outside a scope nothing is counted and nothing fails.
  void* block = AllocateBlock(0);
  EXPECT_NE(block, nullptr);
  HeapFree(block);
  EXPECT_TRUE(AllocationMayProceed());
}
