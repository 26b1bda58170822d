// The leak checker of the test programs against the threads it stops: a thread's block of a loaded
// library's thread-locals that starts 16 bytes into a page (where the driver's block lands now and
// then) must be scanned like any other, not taken for a header of an old glibc
// (see cmake/SanitizerOptions.cpp).
#include <gtest/gtest.h>

#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TBlockFunction = char* (*)();

// Takes the calling thread's block of the library, after first allocating blocks of its size (and
// so of its size class) until the next one would start 16 bytes into a page. Returns the block's
// offset in its page. The fillers stay referenced from AFillers.
uintptr_t PlaceBlock(TBlockFunction ABlock, std::vector<void*>& AFillers)
{
  constexpr int32_t MaxFillers = 4096;
  for (int32_t i = 0; i < MaxFillers; ++i) {
    void* filler = std::malloc(24);
    AFillers.push_back(filler);
    const uintptr_t at = reinterpret_cast<uintptr_t>(filler);
    if (AFillers.size() >= 2) {
      // The allocator hands out a size class's blocks one stride apart.
      const uintptr_t stride = at - reinterpret_cast<uintptr_t>(AFillers[AFillers.size() - 2]);
      if (stride > 0 && stride < 4096 && (at + stride) % 4096 == 16)
        break;
    }
  }
  return reinterpret_cast<uintptr_t>(ABlock()) % 4096;
}

} // namespace

TEST(LeakCheckTest, ACheckWhileAThreadsLoadedThreadLocalBlockStartsSixteenBytesIntoAPageCompletes)
{
  void* library = dlopen(QV_THREAD_LOCAL_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto block = reinterpret_cast<TBlockFunction>(dlsym(library, "QvThreadLocalBlock"));
  ASSERT_NE(block, nullptr);

  // Each try is a new thread with a block of its own; the one that placed its block waits while the
  // leak checker stops it and scans it.
  std::mutex lock;
  std::condition_variable changed;
  bool placed = false;
  bool checked = false;
  for (int attempt = 0; attempt < 16 && !placed; ++attempt) {
    bool done = false;
    std::thread worker([&] {
      std::vector<void*> fillers;
      const uintptr_t offset = PlaceBlock(block, fillers);
      std::unique_lock<std::mutex> guard(lock);
      placed = offset == 16;
      done = true;
      changed.notify_all();
      changed.wait(guard, [&] { return !placed || checked; });
      guard.unlock();
      for (void* filler : fillers)
        std::free(filler);
    });
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return done; });
    }
    if (placed) {
      // A runtime that misreads the block dies here ("Tracer caught signal 11").
      EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
      std::lock_guard<std::mutex> guard(lock);
      checked = true;
      changed.notify_all();
    }
    worker.join();
  }
  EXPECT_TRUE(placed) << "no thread's block started 16 bytes into a page";
  dlclose(library);
}
