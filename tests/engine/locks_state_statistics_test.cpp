/*
 * Exercises the scoped mutex wrappers, the state notifier and the event counters directly, without
 * building an engine. The lock tests use a helper thread that keeps a mutex taken for as long as
 * the helper object lives, so a failed try-lock is certain and not a matter of timing. The
 * notifier tests let several listeners write into one shared list, which shows the order of calls
 * across listeners. The counter tests compare snapshots of a registry with the number of events
 * fed in, also from concurrent threads.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <kestrix/state_listener.h>

#include "engine/state_notifier.h"
#include "engine/statistics.h"
#include "platform/scoped_lock.h"

namespace Kestrix {
namespace {

// Keeps a Mutex locked by a second thread from the end of the constructor until the destructor.
// The lock and the unlock both happen on that thread, because a pthread mutex has to be released
// by the thread that took it.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(Mutex* mutex)
      : holder([this, mutex] {
          mutex->lock();
          {
            std::lock_guard<std::mutex> lock(m);
            held = true;
          }
          cv.notify_all();
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [this] { return release; });
          mutex->unlock();
        }) {
    // Without this wait the constructor could return before the thread has the mutex, and a test's
    // try-lock might then succeed.
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return held; });
  }
  ~HeldElsewhere() {
    {
      // The flag changes under m, so the holder cannot check it, find it false and miss the
      // notification before it sleeps.
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
    // After the join the mutex is free again, so code following the object's scope can rely on
    // locking it.
    holder.join();
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  // Declared last because members are initialised in declaration order: the thread starts at once
  // and uses m, cv and both flags.
  std::thread holder;
};

TEST(ScopedLock, TryLockOnAMutexHeldElsewhere) {
  Mutex mutex;
  Condition condition;
  {
    HeldElsewhere other(&mutex);
    // Declared after the holder and so destroyed before it: this destructor runs while the other
    // thread still owns the mutex.
    ScopedLock lock(&mutex, ScopedLock::Try);
    EXPECT_FALSE(lock.isLocked());
    lock.wait(&condition);  // returns at once
  }                         // the destructor left the mutex alone: the other thread unlocks it
  ScopedLock lock(&mutex, ScopedLock::Try);
  EXPECT_TRUE(lock.isLocked());
}

TEST(ScopedLock, BlockingLockHoldsUntilScopeEnds) {
  Mutex mutex;
  {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    EXPECT_TRUE(lock.isLocked());
    // A non-zero result means the mutex is taken, and that it is not recursive, since the same
    // thread asks.
    EXPECT_NE(0, pthread_mutex_trylock(mutex.native()));
  }
  EXPECT_TRUE(mutex.tryLock());
  mutex.unlock();
}

// Call sites name the mode; a bare flag does not say which one it means.
static_assert(!std::is_constructible<ScopedLock, Mutex*, bool>::value,
              "ScopedLock takes ScopedLock::Blocking or ScopedLock::Try");

// The mutex is free inside the unlock scope and held again after it, also when an
// exception leaves the scope.
TEST(ScopedUnlock, ReleasesForItsScopeOnly) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    Mutex mutex;
    {
      ScopedLock lock(&mutex, ScopedLock::Blocking);
      try {
        // Lives inside the try block, so on a throw its destructor has already retaken the mutex
        // when the handler runs.
        ScopedUnlock unlocked(lock);
        EXPECT_TRUE(mutex.tryLock());
        // Has to come before the scope ends; otherwise the relock would wait for a mutex this same
        // thread holds.
        mutex.unlock();
        if (throws) throw std::runtime_error("inside");
      } catch (const std::runtime_error&) {
      }
      EXPECT_FALSE(mutex.tryLock());
    }
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
  }
}

TEST(ScopedUnlock, LeavesAMutexHeldElsewhereAlone) {
  Mutex mutex;
  HeldElsewhere other(&mutex);
  ScopedLock lock(&mutex, ScopedLock::Try);
  ASSERT_FALSE(lock.isLocked());
  {
    ScopedUnlock unlocked(lock);
    EXPECT_FALSE(mutex.tryLock());
  }  // nor does it take the mutex at the end (that would wait for ever)
  EXPECT_FALSE(lock.isLocked());
}

class Recorder : public StateListener {
 public:
  // The list belongs to the test and has to outlive the recorder, which keeps only the pointer.
  explicit Recorder(std::vector<std::pair<const Recorder*, int>>* calls) : calls(calls) {}
  void onStateChanged(int state) override { calls->push_back({this, state}); }

 private:
  std::vector<std::pair<const Recorder*, int>>* calls;
};

TEST(StateNotifier, TellsChangesOnlyInRegistrationOrder) {
  std::vector<std::pair<const Recorder*, int>> calls;
  Recorder a(&calls), b(&calls);
  StateNotifier notifier;
  EXPECT_EQ(0, notifier.registerListener(&a));
  EXPECT_EQ(0, notifier.registerListener(&b));
  EXPECT_EQ(0, notifier.registerListener(&a));  // twice in the list
  notifier.setState(1);                         // no change
  notifier.setState(0);
  notifier.setState(0);
  // The list a, b, a becomes b, a: the first occurrence goes, which is why b is told before a in
  // the last change.
  EXPECT_EQ(0, notifier.unregisterListener(&a));  // one occurrence
  notifier.setState(1);
  const std::vector<std::pair<const Recorder*, int>> expected = {
      {&a, 1}, {&b, 1}, {&a, 1},  // registrations tell the current state
      {&a, 0}, {&b, 0}, {&a, 0},  // the change
      {&b, 1}, {&a, 1}};          // after one removal of a
  EXPECT_EQ(expected, calls);
}

TEST(StateNotifier, NullAndAbsentListeners) {
  std::vector<std::pair<const Recorder*, int>> calls;
  Recorder a(&calls);
  StateNotifier notifier;
  EXPECT_EQ(-2, notifier.registerListener(nullptr));
  EXPECT_EQ(-2, notifier.unregisterListener(nullptr));
  // An absent listener is no error, unlike null.
  EXPECT_EQ(0, notifier.unregisterListener(&a));
  EXPECT_TRUE(calls.empty());
}

class Thrower : public StateListener {
 public:
  void onStateChanged(int) override { throw std::runtime_error("listener"); }
};

TEST(StateNotifier, AThrowingListenerEndsTheNotificationButTheStateStays) {
  std::vector<std::pair<const Recorder*, int>> calls;
  Recorder later(&calls);
  Thrower thrower;
  StateNotifier notifier;
  // The listener stays registered although the call throws; the setState below throws only because
  // of that.
  EXPECT_THROW(notifier.registerListener(&thrower), std::runtime_error);
  notifier.registerListener(&later);
  // Drops the call made on registration, so the final check sees only what setState caused.
  calls.clear();
  EXPECT_THROW(notifier.setState(0), std::runtime_error);
  EXPECT_EQ(0, notifier.getState());
  // The recorder comes after the thrower in the list and is never reached.
  EXPECT_TRUE(calls.empty());
}

TEST(Statistics, CountsPerNameFromManyThreads) {
  StatisticsRegistry registry;
  StatisticCounter* counter = registry.getOrCreate("tracker_loop start");
  EXPECT_EQ(counter, registry.getOrCreate("tracker_loop start"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&registry] {
      for (int i = 0; i < 1000; ++i) {
        registry.count("tracker_loop start");
        // Odd i goes to one name and even i to the other: 500 each per thread, 2000 each over four
        // threads.
        registry.count(i % 2 ? "detector start" : "detector skip busy");
      }
    });
  for (std::thread& thread : threads) thread.join();
  const std::map<std::string, uint32_t> counts = registry.snapshot();
  EXPECT_EQ(4000u, counts.at("tracker_loop start"));
  EXPECT_EQ(2000u, counts.at("detector start"));
  EXPECT_EQ(2000u, counts.at("detector skip busy"));
  EXPECT_EQ(3u, counts.size());
}

// Counters made up front are listed from their first event on, as if made then.
TEST(Statistics, ACounterIsListedOnceCounted) {
  StatisticsRegistry registry;
  StatisticCounter* busy = registry.getOrCreate("tracker_loop skip busy");
  registry.getOrCreate("handle_image skip");
  EXPECT_TRUE(registry.snapshot().empty());
  busy->increment();
  const std::map<std::string, uint32_t> counts = registry.snapshot();
  EXPECT_EQ(1u, counts.size());
  EXPECT_EQ(1u, counts.at("tracker_loop skip busy"));
}

TEST(Statistics, CounterCopiesAreIndependent) {
  StatisticCounter counter("handle_image start");
  counter.increment();
  StatisticCounter copy(counter);
  copy.increment();
  EXPECT_EQ(1u, counter.getCount());
  EXPECT_EQ(2u, copy.getCount());
  // Assignment takes over the count, 2, in place of the counter's own 1.
  counter = copy;
  EXPECT_EQ(2u, counter.getCount());
  EXPECT_EQ("handle_image start", counter.getName());
}

}  // namespace
}  // namespace Kestrix
