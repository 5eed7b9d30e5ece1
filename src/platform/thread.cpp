#include "platform/thread.h"

namespace Kestrix {

ThreadStarter::~ThreadStarter() {}

int ThreadStarter::start(pthread_t* thread, void* (*entry)(void*), void* argument,
                         const char* name) {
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

}  // namespace Kestrix
