#ifndef KESTRIX_PLATFORM_SCOPED_LOCK_H
#define KESTRIX_PLATFORM_SCOPED_LOCK_H

#include <pthread.h>

namespace Kestrix {

// Locks (or only tries to lock) a mutex for the guard's lifetime.
class ScopedLock {
 public:
  ScopedLock(pthread_mutex_t* mutex, bool tryOnly)
      : mutex(mutex),
        locked((tryOnly ? pthread_mutex_trylock(mutex) : pthread_mutex_lock(mutex)) == 0) {}
  ~ScopedLock() {
    if (locked) pthread_mutex_unlock(mutex);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool isLocked() const { return locked; }

  // Waits only when this guard holds the mutex; callers re-test their condition.
  void wait(pthread_cond_t* condition) {
    if (locked) pthread_cond_wait(condition, mutex);
  }

 private:
  pthread_mutex_t* mutex;
  bool locked;
};

}  // namespace Kestrix

#endif
