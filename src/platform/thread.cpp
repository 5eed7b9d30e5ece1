#include "platform/thread.h"

#include <errno.h>

#include <atomic>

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

ThreadStarter::~ThreadStarter() {}

int ThreadStarter::start(pthread_t* thread, void* (*entry)(void*), void* argument,
                         const char* name) {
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

ThreadStarter& ThreadStarter::plain() {
  // Never destroyed: a thread of an object that outlives static destruction may still
  // be started with it.
  static ThreadStarter* const starter = new ThreadStarter;
  return *starter;
}

void failThreadStartsForTest(int skip, int count) {
  failSkip = skip;
  failCount = count > 0 ? count : 0;
}

}  // namespace Kestrix
