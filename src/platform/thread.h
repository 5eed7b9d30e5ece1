#ifndef KESTRIX_PLATFORM_THREAD_H
#define KESTRIX_PLATFORM_THREAD_H

#include <pthread.h>

namespace Kestrix {

// Starts a joinable thread running entry(argument) and names it (at most 15
// characters). Returns pthread_create's result: 0 on success; on failure *thread
// is left unset and nothing runs.
int startThread(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name);

// Test hook: the next `count` calls of startThread fail with EAGAIN after `skip`
// successful ones. Negative count disables the hook.
void failThreadStartsForTest(int skip, int count);

}  // namespace Kestrix

#endif
