#include "platform/helper_threads.h"

#include <exception>
#include <vector>

#include "platform/process_wide.h"
#include "platform/scoped_lock.h"
#include "platform/worker_thread.h"

namespace Kestrix {

namespace {

struct Helper {
  Mutex mutex;
  Condition condition;
  bool running = false;  // cleared only by a stop, which never comes
  WorkerThread thread{mutex, condition, running};
  const std::function<void()>* task = nullptr;  // set by the caller, cleared when done
  std::exception_ptr failure;
};

void* helperLoop(void* argument) {
  Helper& helper = *static_cast<Helper*>(argument);
  ScopedLock lock(&helper.mutex, ScopedLock::Blocking);
  while (helper.thread.waitForWork(lock, [&helper] { return helper.task != nullptr; })) {
    std::exception_ptr failure;
    {
      ScopedUnlock unlocked(lock);
      try {
        (*helper.task)();
      } catch (...) {
        failure = std::current_exception();
      }
    }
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
    if (helper->thread.start("QRV_Search", &helperLoop, helper) != 0) {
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
    helper->thread.notify();
    while (helper->task) lock.wait(&helper->condition);
    failure = helper->failure;
    helper->failure = nullptr;
  }
  pool().give(helper);
  if (failure) std::rethrow_exception(failure);
}

int helperThreadCount() { return pool().count(); }

}  // namespace Kestrix
