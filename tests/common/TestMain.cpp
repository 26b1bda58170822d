// Test entry point shared by every suite.
//
// The process takes its locale from the environment, so running a suite under LC_ALL=de_DE.UTF-8
// exercises every number-to-text and text-to-number path with a comma decimal separator: the
// system's number text must not change with it.
#include <clocale>
#include <locale>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#endif

#ifdef QV_ADDRESS_SANITIZER
// The sanitizer runtimes of clang 14 and GCC 12 take a loaded library's
// thread-local block that happens to start 16 bytes into a page for one of glibc 2.19's, and reads
// the two words in front of it as that block's start and size. glibc has had no such header since
// 2.25: the words are the allocator's own, and the leak check at exit dies scanning the range they
// name ("Tracer caught signal 11"). Whether it happens depends only on where the allocator put the
// block, so a test program that loads the GL driver failed now and then, more often on a loaded
// machine. Without the interception the blocks are no thread's ranges but the heap blocks they are,
// scanned through the thread's pointer to them; nothing they hold is taken for a leak.
extern "C" const char* __asan_default_options()
{
  return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv)
{
  std::setlocale(LC_ALL, "");
  try {
    std::locale::global(std::locale(""));
  } catch (...) {
    // An environment naming a locale the machine lacks keeps the classic one.
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
