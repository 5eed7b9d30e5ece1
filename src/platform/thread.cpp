#include "platform/thread.h"

#include <errno.h>

#include <atomic>

#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {
std::atomic<int> failSkip{0};
std::atomic<int> failCount{0};

bool injectedFailure() {
  if (failCount.load() <= 0) return false;
  if (failSkip.load() > 0) {
    --failSkip;
    return false;
  }
  --failCount;
  return true;
}
}  // namespace

int startThread(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name) {
  if (injectedFailure()) return EAGAIN;
  pthread_attr_t attributes;
  int result = pthread_attr_init(&attributes);
  if (result != 0) return result;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  result = pthread_create(thread, &attributes, entry, argument);
  if (result == 0) pthread_setname_np(*thread, name);
  pthread_attr_destroy(&attributes);
  return result;
}

int startThreadAndAwait(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name,
                        Mutex& mutex, Condition& condition, const bool& started) {
  const int result = startThread(thread, entry, argument, name);
  if (result != 0) return result;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  while (!started) lock.wait(&condition);
  return 0;
}

void announceStarted(Condition& condition, bool& started) {
  started = true;
  condition.broadcast();
}

void stopThread(pthread_t thread, Mutex& mutex, Condition& condition, bool& running) {
  {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    running = false;
  }
  condition.signal();
  pthread_join(thread, nullptr);
}

void failThreadStartsForTest(int skip, int count) {
  failSkip = skip;
  failCount = count > 0 ? count : 0;
}

}  // namespace Kestrix
