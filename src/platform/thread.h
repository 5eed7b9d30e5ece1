#ifndef KESTRIX_PLATFORM_THREAD_H
#define KESTRIX_PLATFORM_THREAD_H

#include <pthread.h>

namespace Kestrix {

// Starts the threads of the objects it is given to; given to them when they are built.
// The plain one, which the library's objects use, starts the system's threads.
class ThreadStarter {
 public:
  virtual ~ThreadStarter();

  // Starts a joinable thread running entry(argument) and names it (at most 15
  // characters). Returns pthread_create's result: 0 on success; on failure *thread is
  // left unset and nothing runs.
  virtual int start(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name);

  // The plain starter, shared by every object that is given none.
  static ThreadStarter& plain();
};

}  // namespace Kestrix

#endif
