// Preloaded into a program (LD_PRELOAD) by tools/fail_malloc_import: the C library's allocation
// functions (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign, valloc) fail once
// at a chosen call, or at every call from it on, as memory that is not there would make them fail:
// NULL (ENOMEM for posix_memalign), errno ENOMEM. The memory itself comes from the C library's own
// allocator (its __libc_ entry points), so nothing has to be looked up while the first allocation
// is being made.
//
// Calls are counted from the moment a file whose path holds FAILMALLOC_FROM_OPENING is first
// opened (open, openat, fopen and their 64-bit names), or from the process's start without it:
// what the process does before it opens the package is outside the count.
//   FAILMALLOC_AT=N       the Nth call counted fails (0 or unset: none)
//   FAILMALLOC_FOR_GOOD=1 every call from the Nth on fails
//   FAILMALLOC_COUNT=PATH the number of calls counted is written there when the process exits
//
//   cc -shared -fPIC -O2 -o fail_malloc.so tools/fail_malloc.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

static unsigned long failAt;
static int forGood;
static const char* openingMark;
static atomic_int counting;
static atomic_ulong calls;

// The C library's own functions behind the ones below, looked up at the start, while no call fails.
static int (*nextOpen)(const char*, int, ...);
static int (*nextOpen64)(const char*, int, ...);
static int (*nextOpenat)(int, const char*, int, ...);
static int (*nextOpenat64)(int, const char*, int, ...);
static FILE* (*nextFopen)(const char*, const char*);
static FILE* (*nextFopen64)(const char*, const char*);

__attribute__((constructor(101))) static void Settings(void)
{
  static int done;
  if (done)
    return;
  done = 1;
  nextOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  nextOpen64 = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  nextOpenat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  nextOpenat64 = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
  nextFopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  nextFopen64 = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
  const char* at = getenv("FAILMALLOC_AT");
  failAt = at ? strtoul(at, NULL, 10) : 0;
  const char* good = getenv("FAILMALLOC_FOR_GOOD");
  forGood = good && good[0] == '1';
  openingMark = getenv("FAILMALLOC_FROM_OPENING");
  if (openingMark && !openingMark[0])
    openingMark = NULL;
  atomic_store(&counting, openingMark == NULL);
}

// Whether this call is the one to fail (or one of them): counts it when the count has begun.
static int Refused(void)
{
  if (!atomic_load_explicit(&counting, memory_order_relaxed))
    return 0;
  const unsigned long n = atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed) + 1;
  if (failAt == 0 || n < failAt || (n > failAt && !forGood))
    return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return Refused() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return Refused() ? NULL : __libc_calloc(count, size); }
void free(void* block) { __libc_free(block); }

void* realloc(void* block, size_t size)
{
  // A block given back (size 0) takes no memory: it is no allocation to fail.
  if (block && size == 0)
    return __libc_realloc(block, 0);
  return Refused() ? NULL : __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) { return Refused() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  const int saved = errno;
  void* block = memalign(alignment, size);
  if (!block)
    return ENOMEM;
  errno = saved;
  *out = block;
  return 0;
}

// A library's constructor may open a file before this one's has run.
static void Opening(const char* path)
{
  Settings();
  if (openingMark && path && !atomic_load(&counting) && strstr(path, openingMark))
    atomic_store(&counting, 1);
}

// The mode argument exists only for calls that may make a file.
#define OPEN_MODE(flags, last)                                                                     \
  mode_t mode = 0;                                                                                 \
  if ((flags) & (O_CREAT | O_TMPFILE)) {                                                           \
    va_list arguments;                                                                             \
    va_start(arguments, last);                                                                     \
    mode = va_arg(arguments, mode_t);                                                              \
    va_end(arguments);                                                                             \
  }

int open(const char* path, int flags, ...)
{
  OPEN_MODE(flags, flags)
  Opening(path);
  return nextOpen(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
  OPEN_MODE(flags, flags)
  Opening(path);
  return nextOpen64(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
  OPEN_MODE(flags, flags)
  Opening(path);
  return nextOpenat(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
  OPEN_MODE(flags, flags)
  Opening(path);
  return nextOpenat64(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* how)
{
  Opening(path);
  return nextFopen(path, how);
}

FILE* fopen64(const char* path, const char* how)
{
  Opening(path);
  return nextFopen64(path, how);
}

__attribute__((destructor(101))) static void WriteCount(void)
{
  const char* path = getenv("FAILMALLOC_COUNT");
  if (!path)
    return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", atomic_load(&calls));
  const int file = nextOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0)
    return;
  if (write(file, text, (size_t)length) != length)
    perror("fail_malloc: the count");
  close(file);
}
