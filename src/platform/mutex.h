#ifndef KESTRIX_PLATFORM_MUTEX_H
#define KESTRIX_PLATFORM_MUTEX_H

#include <pthread.h>

namespace Kestrix {

// A POSIX mutex with default attributes, made and destroyed with its holder. A holder
// that is copied makes a fresh mutex of its own; it never shares or copies one.
class Mutex {
 public:
  Mutex() { pthread_mutex_init(&handle, nullptr); }
  ~Mutex() { pthread_mutex_destroy(&handle); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { pthread_mutex_lock(&handle); }
  bool tryLock() { return pthread_mutex_trylock(&handle) == 0; }
  void unlock() { pthread_mutex_unlock(&handle); }
  pthread_mutex_t* native() { return &handle; }

 private:
  pthread_mutex_t handle;
};

// A POSIX condition variable with default attributes.
class Condition {
 public:
  Condition() { pthread_cond_init(&handle, nullptr); }
  ~Condition() { pthread_cond_destroy(&handle); }
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void signal() { pthread_cond_signal(&handle); }
  void broadcast() { pthread_cond_broadcast(&handle); }
  // The caller holds `mutex`; it is released while waiting and held again on return.
  void wait(Mutex& mutex) { pthread_cond_wait(&handle, mutex.native()); }

 private:
  pthread_cond_t handle;
};

}  // namespace Kestrix

#endif
