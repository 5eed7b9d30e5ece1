#ifndef KESTRIX_PLATFORM_PROCESS_WIDE_H
#define KESTRIX_PLATFORM_PROCESS_WIDE_H

#include <pthread.h>

namespace Kestrix {

// The process's one T, made on first use and never destroyed (its threads may still wait
// on it when the process ends). A child of fork has none of the parent's threads: it makes
// a T of its own (the parent's is left as it was, its mutex possibly held by a thread that
// is gone).
template <typename T>
T& processWide() {
  static T* instance = nullptr;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    instance = new T;
    pthread_atfork(nullptr, nullptr, [] { instance = new T; });
  });
  return *instance;
}

}  // namespace Kestrix

#endif
