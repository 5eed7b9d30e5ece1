/*
 * Hands a task to another thread and blocks the caller until it has run there. A run takes an idle
 * helper or starts one, sets the task under that helper's mutex and waits; the helper's loop runs
 * it and clears the pointer, which marks completion. The set's own mutex guards only the idle list
 * and the count, so tasks on different helpers can overlap.
 */
#include "platform/helper_threads.h"

#include <exception>

#include "platform/parallel_pool.h"
#include "platform/process_wide.h"
#include "platform/scoped_lock.h"
#include "platform/worker_thread.h"

namespace Kestrix {

struct HelperThreads::Helper {
  explicit Helper(ThreadStarter& starter) : thread(mutex, condition, running, starter) {}

  Mutex mutex;
  Condition condition;
  bool running = false;  // cleared only by the stop of the set's destruction
  WorkerThread thread;
  const std::function<void()>* task = nullptr;  // set by the caller, cleared when done
  int threadCap = 1;                            // the caller's, set with the task
  std::exception_ptr failure;
};

void* HelperThreads::helperLoop(void* argument) {
  Helper& helper = *static_cast<Helper*>(argument);
  ScopedLock lock(&helper.mutex, ScopedLock::Blocking);
  while (helper.thread.waitForWork(lock, [&helper] { return helper.task != nullptr; })) {
    std::exception_ptr failure;
    {
      // The task runs without the mutex but stays set, so a caller that wakes early goes on
      // waiting.
      ScopedUnlock unlocked(lock);
      try {
        const ParallelThreadCap cap(helper.threadCap);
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

HelperThreads::~HelperThreads() {
  for (Helper* helper : idle) {
    helper->thread.stop();
    delete helper;
  }
}

HelperThreads::Helper* HelperThreads::take() {
  {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    if (!idle.empty()) {
      Helper* helper = idle.back();
      idle.pop_back();
      return helper;
    }
  }
  // Made and started outside the set's mutex, so a slow thread start does not hold up other
  // callers.
  Helper* helper = new Helper(starter);
  if (helper->thread.start("QRV_Search", &helperLoop, helper) != 0) {
    delete helper;
    return nullptr;
  }
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  ++started;
  return helper;
}

void HelperThreads::give(Helper* helper) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  idle.push_back(helper);
}

int HelperThreads::count() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return started;
}

void HelperThreads::run(const std::function<void()>& task) {
  Helper* helper = take();
  if (!helper) {
    task();
    return;
  }
  std::exception_ptr failure;
  {
    ScopedLock lock(&helper->mutex, ScopedLock::Blocking);
    helper->task = &task;
    helper->threadCap = parallelThreadCap();
    // One signal is enough: the caller is not waiting yet, so only the helper's thread can be
    // waiting on this condition.
    helper->thread.notify();
    while (helper->task) lock.wait(&helper->condition);
    failure = helper->failure;
    helper->failure = nullptr;
  }
  // Comes after the failure is taken out, so the next caller finds none, and before the rethrow,
  // so a throwing task does not lose its helper.
  give(helper);
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The process's helpers (see processWide).
HelperThreads& helpers() { return processWide<HelperThreads>(); }

}  // namespace

void runOnHelperThread(const std::function<void()>& task) { helpers().run(task); }

int helperThreadCount() { return helpers().count(); }

}  // namespace Kestrix
