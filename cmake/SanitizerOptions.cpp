// The AddressSanitizer options every test program and fuzz target of this project is built with,
// whoever runs it and however (ASAN_OPTIONS, when set, still overrides what it names). Linked as an
// object into each of those executables (qv_sanitizer_options), so the runtime finds the function
// however the program was linked; in a program without AddressSanitizer nothing calls it.

// No interception of __tls_get_addr. The sanitizer runtimes of clang 14 and GCC 12 take a loaded
// library's thread-local block that happens to start 16 bytes into a page for one of glibc 2.19's,
// and read the two words in front of it as that block's start and size. glibc has had no such
// header since 2.25: the words are the allocator's own, and the leak check dies scanning the range
// they name ("Tracer caught signal 11"). Whether it happens depends only on where the allocator put
// the block, so a program that loads the GL driver (or a picture plug-in's library) failed at exit
// now and then, more often on a loaded machine. Without the interception those blocks are no
// thread's ranges but the heap blocks they are, scanned through the thread's pointer to them:
// nothing they hold is taken for a leak.
extern "C" const char* __asan_default_options()
{
  return "intercept_tls_get_addr=0";
}
