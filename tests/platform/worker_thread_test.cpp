#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "platform/scoped_lock.h"
#include "platform/worker_thread.h"
#include "support/failing_thread_starter.h"
#include "support/gate.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

const char* const kName = "KX_WorkerTest";

// A loop written on a worker thread as the engine's loops are: the work (a count of
// hand-overs) is guarded by the owner's mutex; each turn may release it for a while.
class Loop {
 public:
  Loop() : thread(mutex, condition, running, starter) {}
  ~Loop() { thread.stop(); }

  int start() { return thread.start(kName, &Loop::threadLoop, this); }

  void handOver() {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    ++pending;
    thread.notify();
  }

  // Starts the thread and hands over a turn that waits in `gate` with the mutex released.
  bool startWithATurnHeldIn(testing::Gate& gate) {
    unlockedGate = &gate;
    if (start() != 0) return false;
    handOver();
    return gate.waitForArrivals(1);
  }

  // Waits until every hand-over has been worked on.
  void drain() {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    while (pending != 0) lock.wait(&done);
  }

  testing::FailingThreadStarter starter;
  WorkerThread thread;
  Mutex mutex;
  Condition condition;
  Condition done;
  bool running = false;
  // Guarded by the mutex.
  bool beforeFirstWait = false;
  bool ended = false;
  int pending = 0;
  int turns = 0;
  bool mutexHeldInTurns = true;
  std::string name;
  testing::Gate* unlockedGate = nullptr;  // passed with the mutex released, when set

 private:
  static void* threadLoop(void* self) {
    static_cast<Loop*>(self)->loop();
    return nullptr;
  }

  void loop() {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    beforeFirstWait = true;
    while (thread.waitForWork(lock, [this] { return pending != 0; })) {
      ++turns;
      if (mutex.tryLock()) {  // the thread holds it already: a second take must fail
        mutex.unlock();
        mutexHeldInTurns = false;
      }
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      if (unlockedGate) {
        ScopedUnlock unlocked(lock);
        unlockedGate->pass();
      }
      --pending;
      done.broadcast();
    }
    ended = true;
  }
};

TEST(WorkerThread, StartReturnsOnceTheThreadWaitsForWork) {
  for (int i = 0; i < 20; ++i) {
    Loop loop;
    ASSERT_EQ(0, loop.start());
    ScopedLock lock(&loop.mutex, ScopedLock::Blocking);
    EXPECT_TRUE(loop.beforeFirstWait) << i;
    EXPECT_TRUE(loop.running);
  }
}

TEST(WorkerThread, EachHandOverIsWorkedOnWithTheMutexHeldOnTheNamedThread) {
  Loop loop;
  ASSERT_EQ(0, loop.start());
  for (int i = 0; i < 3; ++i) {
    loop.handOver();
    loop.drain();
  }
  ScopedLock lock(&loop.mutex, ScopedLock::Blocking);
  EXPECT_EQ(3, loop.turns);
  EXPECT_TRUE(loop.mutexHeldInTurns);
  EXPECT_EQ(kName, loop.name);
}

// While a turn has released the mutex, others take it and hand over more work; the
// turn takes the mutex back and the loop goes on with that work.
TEST(WorkerThread, ATurnMayReleaseTheMutexForAWhile) {
  Loop loop;
  testing::Gate gate;
  ASSERT_TRUE(loop.startWithATurnHeldIn(gate));
  loop.handOver();  // would block for ever if the turn still held the mutex
  gate.open();
  loop.drain();
  ScopedLock lock(&loop.mutex, ScopedLock::Blocking);
  EXPECT_EQ(2, loop.turns);
  EXPECT_TRUE(loop.mutexHeldInTurns);
}

// A stop during a turn waits for the turn; the thread leaves its loop and is joined.
TEST(WorkerThread, StopDuringATurnLetsItFinish) {
  Loop loop;
  testing::Gate gate;
  ASSERT_TRUE(loop.startWithATurnHeldIn(gate));
  std::thread stopper([&] { loop.thread.stop(); });
  gate.open();
  stopper.join();
  EXPECT_EQ(1, loop.turns);
  EXPECT_EQ(0, loop.pending);
  EXPECT_TRUE(loop.ended);
  EXPECT_FALSE(loop.running);
}

enum class Before { NoStart, FailedStart, Waiting, Stopped };

// stop ends a waiting thread, and is harmless on a thread that never ran or was joined.
TEST(WorkerThread, StopInEveryState) {
  const struct {
    Before before;
    int startResult;
    bool ended;
  } cases[] = {
      {Before::NoStart, 0, false},
      {Before::FailedStart, EAGAIN, false},
      {Before::Waiting, 0, true},
      {Before::Stopped, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    Loop loop;
    if (c.before != Before::NoStart) {
      if (c.before == Before::FailedStart) loop.starter.failStarts(0, 1);
      const int result = loop.start();
      EXPECT_EQ(c.startResult, result);
      EXPECT_EQ(result == 0, loop.running);
      EXPECT_EQ(result == 0 ? 1 : 0, loop.starter.started());  // with the starter it was given
    }
    if (c.before == Before::Stopped) loop.thread.stop();
    loop.thread.stop();
    EXPECT_FALSE(loop.running);
    EXPECT_EQ(c.ended, loop.ended);
    EXPECT_EQ(0, loop.turns);
  }
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed(kName) == 0; }));
}

}  // namespace
}  // namespace Kestrix
