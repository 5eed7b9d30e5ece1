#ifndef KESTRIX_PLATFORM_SCOPED_LOCK_H
#define KESTRIX_PLATFORM_SCOPED_LOCK_H

#include "platform/mutex.h"

namespace Kestrix {

// Locks (or only tries to lock) a mutex for the guard's lifetime.
class ScopedLock {
 public:
  ScopedLock(Mutex* mutex, bool tryOnly)
      : mutex(mutex), locked(tryOnly ? mutex->tryLock() : (mutex->lock(), true)) {}
  ~ScopedLock() {
    if (locked) mutex->unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool isLocked() const { return locked; }

  // Waits only when this guard holds the mutex; callers re-test their condition.
  void wait(Condition* condition) {
    if (locked) condition->wait(*mutex);
  }

 private:
  Mutex* mutex;
  bool locked;
};

}  // namespace Kestrix

#endif
