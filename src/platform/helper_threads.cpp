#include "platform/helper_threads.h"

#include <exception>
#include <vector>

#include "platform/process_wide.h"
#include "platform/scoped_lock.h"
#include "platform/thread.h"

namespace Kestrix {

namespace {

struct Helper {
  pthread_t thread{};
  Mutex mutex;
  Condition condition;
  bool started = false;
  const std::function<void()>* task = nullptr;  // set by the caller, cleared when done
  std::exception_ptr failure;
};

void* helperLoop(void* argument) {
  Helper& helper = *static_cast<Helper*>(argument);
  ScopedLock lock(&helper.mutex, ScopedLock::Blocking);
  announceStarted(helper.condition, helper.started);
  for (;;) {
    while (!helper.task) lock.wait(&helper.condition);
    helper.mutex.unlock();
    std::exception_ptr failure;
    try {
      (*helper.task)();
    } catch (...) {
      failure = std::current_exception();
    }
    helper.mutex.lock();
    helper.failure = failure;
    helper.task = nullptr;
    helper.condition.broadcast();
  }
  return nullptr;
}

// Idle helpers (one pool per process, see processWide).
class HelperPool {
 public:
  // An idle helper, or a new one; null when none could be started.
  Helper* take() {
    {
      ScopedLock lock(&mutex, ScopedLock::Blocking);
      if (!idle.empty()) {
        Helper* helper = idle.back();
        idle.pop_back();
        return helper;
      }
    }
    Helper* helper = new Helper;
    if (startThreadAndAwait(&helper->thread, &helperLoop, helper, "QRV_Search", helper->mutex,
                            helper->condition, helper->started) != 0) {
      delete helper;
      return nullptr;
    }
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    ++started;
    return helper;
  }

  void give(Helper* helper) {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    idle.push_back(helper);
  }

  int count() {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    return started;
  }

 private:
  Mutex mutex;
  std::vector<Helper*> idle;
  int started = 0;
};

HelperPool& pool() { return processWide<HelperPool>(); }

}  // namespace

void runOnHelperThread(const std::function<void()>& task) {
  Helper* helper = pool().take();
  if (!helper) {
    task();
    return;
  }
  std::exception_ptr failure;
  {
    ScopedLock lock(&helper->mutex, ScopedLock::Blocking);
    helper->task = &task;
    helper->condition.broadcast();
    while (helper->task) lock.wait(&helper->condition);
    failure = helper->failure;
    helper->failure = nullptr;
  }
  pool().give(helper);
  if (failure) std::rethrow_exception(failure);
}

int helperThreadCount() { return pool().count(); }

}  // namespace Kestrix
