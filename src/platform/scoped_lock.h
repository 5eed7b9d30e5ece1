#ifndef KESTRIX_PLATFORM_SCOPED_LOCK_H
#define KESTRIX_PLATFORM_SCOPED_LOCK_H

#include "platform/mutex.h"

namespace Kestrix {

// Locks (or only tries to lock) a mutex for the guard's lifetime.
class ScopedLock {
 public:
  enum Mode {
    Blocking,  // waits until the mutex is free
    Try,       // takes the mutex only when it is free; see isLocked
  };

  ScopedLock(Mutex* mutex, Mode mode)
      : mutex(mutex), locked(mode == Try ? mutex->tryLock() : (mutex->lock(), true)) {}
  // The mode is named at every call site.
  ScopedLock(Mutex* mutex, bool tryOnly) = delete;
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
  friend class ScopedUnlock;

  Mutex* mutex;
  bool locked;
};

// Releases a guard's mutex for its own lifetime and takes it again (blocking) at the end,
// also when an exception passes. Does nothing for a guard that does not hold its mutex.
class ScopedUnlock {
 public:
  explicit ScopedUnlock(ScopedLock& lock) : lock(lock) {
    if (lock.locked) lock.mutex->unlock();
  }
  ~ScopedUnlock() {
    if (lock.locked) lock.mutex->lock();
  }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  ScopedLock& lock;
};

}  // namespace Kestrix

#endif
