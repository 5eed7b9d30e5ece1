#ifndef KESTRIX_TESTS_SUPPORT_FAILING_THREAD_STARTER_H
#define KESTRIX_TESTS_SUPPORT_FAILING_THREAD_STARTER_H

#include <errno.h>
#include <pthread.h>

#include <mutex>

#include "platform/thread.h"

namespace Kestrix {
namespace testing {

// Starts threads as the plain starter does, except that once failStarts(skip, count) is
// called, it lets `skip` more starts through and then fails the next `count` with EAGAIN,
// starting nothing. Thread safe; give it to the objects under test when they are built,
// so that it outlives them.
class FailingThreadStarter : public ThreadStarter {
 public:
  void failStarts(int skip, int count) {
    std::lock_guard<std::mutex> lock(mutex);
    toSkip = skip > 0 ? skip : 0;
    toFail = count > 0 ? count : 0;
  }

  int start(pthread_t* thread, void* (*entry)(void*), void* argument, const char* name) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (toFail > 0 && toSkip > 0) {
        --toSkip;
      } else if (toFail > 0) {
        --toFail;
        ++refusals;
        return EAGAIN;
      }
    }
    const int result = ThreadStarter::start(thread, entry, argument, name);
    if (result == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      ++starts;
    }
    return result;
  }

  // Starts refused so far, and threads started.
  int refused() {
    std::lock_guard<std::mutex> lock(mutex);
    return refusals;
  }
  int started() {
    std::lock_guard<std::mutex> lock(mutex);
    return starts;
  }

 private:
  std::mutex mutex;
  int toSkip = 0;
  int toFail = 0;
  int refusals = 0;
  int starts = 0;
};

}  // namespace testing
}  // namespace Kestrix

#endif
