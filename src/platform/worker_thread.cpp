/*
 * Starts a thread and waits until it first asks for work; stopping clears the shared flag, wakes
 * the thread and joins it.
 */
#include "platform/worker_thread.h"

namespace Kestrix {

int WorkerThread::start(const char* name, void* (*entry)(void*), void* argument) {
  // Set before the thread exists: waitForWork would return false at once on a cleared flag.
  running = true;
  const int result = starter.start(&thread, entry, argument, name);
  if (result != 0) {
    running = false;
    return result;
  }
  joinable = true;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  while (!started) lock.wait(&condition);
  return 0;
}

void WorkerThread::stop() {
  if (!joinable) return;
  {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    running = false;
  }
  condition.broadcast();
  pthread_join(thread, nullptr);
  joinable = false;
}

}  // namespace Kestrix
