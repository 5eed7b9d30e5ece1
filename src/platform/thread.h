#ifndef KESTRIX_PLATFORM_THREAD_H
#define KESTRIX_PLATFORM_THREAD_H

#include <pthread.h>

#include "platform/mutex.h"

namespace Kestrix {

// Starts a joinable thread running entry(argument) and names it (at most 15
// characters). Returns pthread_create's result: 0 on success; on failure *thread
// is left unset and nothing runs.
int startThread(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name);

// Starts a thread like startThread and returns only once the thread has reached its
// first wait for work (it calls announceStarted), so that a hand-over made right after
// the start is never refused as busy. `started` is read under `mutex`. Returns
// startThread's result; on failure nothing waits.
int startThreadAndAwait(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name,
                        Mutex& mutex, Condition& condition, const bool& started);

// The started thread's side, with `mutex` held: sets `started` and wakes the starter.
void announceStarted(Condition& condition, bool& started);

// Clears `running` under `mutex`, wakes the thread waiting on `condition` and joins it.
void stopThread(pthread_t thread, Mutex& mutex, Condition& condition, bool& running);

// Test hook: the next `count` calls of startThread fail with EAGAIN after `skip`
// successful ones. Negative count disables the hook.
void failThreadStartsForTest(int skip, int count);

}  // namespace Kestrix

#endif
