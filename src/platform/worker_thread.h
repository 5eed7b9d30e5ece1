#ifndef KESTRIX_PLATFORM_WORKER_THREAD_H
#define KESTRIX_PLATFORM_WORKER_THREAD_H

#include <pthread.h>

#include "platform/mutex.h"
#include "platform/scoped_lock.h"
#include "platform/thread.h"

namespace Kestrix {

// A named, joinable thread that waits for work on its owner's mutex and condition. The
// owner keeps the work, guarded by that mutex, and the `running` flag that stop clears.
// The thread's body takes the mutex once and asks for work in a loop:
//
//   ScopedLock lock(&mutex, ScopedLock::Blocking);
//   while (thread.waitForWork(lock, [this] { return hasWork; })) {
//     ...  // the mutex is held; a ScopedUnlock scope releases it for a while
//   }
//
// The owner stops the thread before its mutex and condition are destroyed; the
// destructor does not. The thread is started with `starter`, which outlives it.
class WorkerThread {
 public:
  WorkerThread(Mutex& mutex, Condition& condition, bool& running,
               ThreadStarter& starter = ThreadStarter::plain())
      : mutex(mutex), condition(condition), running(running), starter(starter) {}
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Sets `running`, starts the thread running entry(argument), names it (at most 15
  // characters) and returns once the thread waits for work the first time, so that a
  // hand-over made right after the start is never refused as busy. Returns the
  // starter's result: 0 on success; on failure `running` is false again and nothing
  // runs. Called once.
  int start(const char* name, void* (*entry)(void*), void* argument);

  // The thread's side, with `lock` holding the mutex: waits until hasWork() or the stop.
  // The first call also tells the starter that the thread waits. True when there is
  // work (the mutex still held), false when the thread is to end.
  template <typename HasWork>
  bool waitForWork(ScopedLock& lock, HasWork hasWork) {
    if (!started) {
      started = true;
      condition.broadcast();
    }
    while (running && !hasWork()) lock.wait(&condition);
    return running;
  }

  // Wakes the thread after its work was changed under the mutex (held or released since).
  void notify() { condition.signal(); }

  // Clears `running` under the mutex (blocking, so work in progress ends first), wakes the
  // thread and joins it. Does nothing when the thread did not start or was joined.
  void stop();

 private:
  Mutex& mutex;
  Condition& condition;
  bool& running;
  ThreadStarter& starter;
  pthread_t thread{};
  bool started = false;   // guarded by the mutex: the thread has reached its first wait
  bool joinable = false;  // the starter's own: started and not yet joined
};

}  // namespace Kestrix

#endif
