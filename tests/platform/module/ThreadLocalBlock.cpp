// A library with one thread-local block of 24 bytes. Loaded with dlopen, it lives in no thread's
// static block: each thread's copy is allocated through malloc when the thread first touches it.
// Built without the sanitizers, so that its block is exactly the 24 bytes declared.
extern "C" __attribute__((visibility("default"))) char* QvThreadLocalBlock()
{
  static thread_local char block[24];
  block[0] = 1;
  return block;
}
