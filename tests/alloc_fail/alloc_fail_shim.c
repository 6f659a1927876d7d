// alloc_fail_shim.so: fails one chosen allocation of a program, for the
// out-of-memory tests of the engine.
//
// Loaded with LD_PRELOAD, it stands in for glibc's malloc, calloc, realloc
// and the aligned allocators (operator new of libstdc++ goes through
// malloc). Allocations are counted from the start of main (what the loader
// and static constructors allocate before it cannot be survived by any
// program, and is not counted), across all threads:
//
//   PGKSI_FAIL_ALLOC=N     the Nth allocation (1 for the first) returns NULL,
//                          as if memory ran out; every other one succeeds
//   PGKSI_COUNT_ALLOC=PATH the number of allocations made is written to PATH
//                          (a decimal number) when the program ends
//
// A program started by the one under test inherits the variables and counts
// its own allocations.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Every function here stands in for glibc's, whatever the build's default.
#pragma GCC visibility push(default)

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_int armed;               // set when main begins
static atomic_ulong count;             // allocations since then
static unsigned long fail_at;          // 0: none fails
static const char* count_path;

// True when this allocation is the one to fail.
static int Fails(void) {
  if (!atomic_load_explicit(&armed, memory_order_relaxed)) return 0;
  const unsigned long n = atomic_fetch_add(&count, 1) + 1;
  if (n != fail_at) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return Fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return Fails() ? NULL : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) {
  if (size != 0 && Fails()) return NULL;
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  return Fails() ? NULL : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (Fails()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

static void WriteCount(void) {
  if (count_path == NULL) return;
  char text[32];
  const int n = snprintf(text, sizeof text, "%lu\n", atomic_load(&count));
  const int fd = open(count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) != n) {
  }
  close(fd);
}

// Runs every time the program ends by returning from main or calling exit;
// registered before main, so it runs after the program's own exit handlers.
__attribute__((destructor)) static void AtEnd(void) { WriteCount(); }

typedef int (*MainFunction)(int, char**, char**);
static MainFunction real_main;

static int CountedMain(int argc, char** argv, char** envp) {
  const char* at = getenv("PGKSI_FAIL_ALLOC");
  fail_at = at != NULL ? strtoul(at, NULL, 10) : 0;
  count_path = getenv("PGKSI_COUNT_ALLOC");
  atomic_store(&armed, 1);
  return real_main(argc, argv, envp);
}

// glibc calls main through __libc_start_main; wrapping it arms the count.
int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  typedef int (*Start)(MainFunction, int, char**, void (*)(void), void (*)(void),
                       void (*)(void), void*);
  // dlsym returns functions as data pointers (POSIX); copied, not cast.
  void* found = dlsym(RTLD_NEXT, "__libc_start_main");
  Start start;
  memcpy(&start, &found, sizeof start);
  real_main = main;
  return start(CountedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

#pragma GCC visibility pop
