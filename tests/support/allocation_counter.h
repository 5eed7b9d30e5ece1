#ifndef KESTRIX_TESTS_SUPPORT_ALLOCATION_COUNTER_H
#define KESTRIX_TESTS_SUPPORT_ALLOCATION_COUNTER_H

// Counts the heap allocations of one thread by standing in for the C allocator of the
// whole program (operator new goes through malloc): include this header in exactly one
// source file of a program, and not in sanitizer builds, whose allocator it would hide.

#include <errno.h>
#include <stddef.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace Kestrix {
namespace testing {

inline thread_local bool countingAllocations = false;
inline thread_local long countedAllocations = 0;

inline void noteAllocation() {
  if (countingAllocations) ++countedAllocations;
}

// The allocations of this thread while f runs.
template <typename F>
long allocationsIn(F f) {
  const long before = countedAllocations;
  const bool outer = countingAllocations;
  countingAllocations = true;
  f();
  countingAllocations = outer;
  return countedAllocations - before;
}

}  // namespace testing
}  // namespace Kestrix

extern "C" {
void* malloc(size_t size) {
  Kestrix::testing::noteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Kestrix::testing::noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Kestrix::testing::noteAllocation();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Kestrix::testing::noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Kestrix::testing::noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  Kestrix::testing::noteAllocation();
  *pointer = __libc_memalign(alignment, size);
  return *pointer ? 0 : ENOMEM;
}
}

#endif
