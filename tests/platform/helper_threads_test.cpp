#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/helper_threads.h"
#include "platform/parallel_pool.h"
#include "support/failing_thread_starter.h"
#include "support/gate.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

pthread_t runAndReportThread() {
  pthread_t ran{};
  runOnHelperThread([&] { ran = pthread_self(); });
  return ran;
}

// Calls one after another run on one long-lived helper, never on the caller.
TEST(HelperThreads, SequentialCallsReuseOneHelper) {
  const pthread_t first = runAndReportThread();
  EXPECT_FALSE(pthread_equal(first, pthread_self()));
  const int helpers = helperThreadCount();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pthread_equal(first, runAndReportThread()));
  EXPECT_EQ(helpers, helperThreadCount());
}

// Calls that run at the same time each get a helper; the callers wait for their own.
TEST(HelperThreads, ConcurrentCallsGetHelpersOfTheirOwn) {
  const int calls = 3;
  testing::Gate gate;
  std::vector<pthread_t> ran(calls);
  std::vector<std::thread> callers;
  for (int i = 0; i < calls; ++i)
    callers.emplace_back([&, i] {
      runOnHelperThread([&] {
        ran[i] = pthread_self();
        gate.pass();
      });
    });
  ASSERT_TRUE(gate.waitForArrivals(calls));
  gate.open();
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < calls; ++i)
    for (int j = i + 1; j < calls; ++j) EXPECT_FALSE(pthread_equal(ran[i], ran[j])) << i << j;
  EXPECT_GE(helperThreadCount(), calls);
}

// The task's loops keep its caller's cap, and the helper loses it with the task.
TEST(HelperThreads, TheTaskRunsUnderItsCallersCap) {
  const int uncapped = parallelThreadCap();
  int seen = 0;
  {
    const ParallelThreadCap cap(3);
    runOnHelperThread([&] { seen = parallelThreadCap(); });
  }
  EXPECT_EQ(3, seen);
  runOnHelperThread([&] { seen = parallelThreadCap(); });
  EXPECT_EQ(uncapped, seen);
}

TEST(HelperThreads, AnExceptionPassesToTheCallerAndTheHelperStaysUsable) {
  EXPECT_THROW(runOnHelperThread([] { throw std::runtime_error("search failed"); }),
               std::runtime_error);
  int value = 0;
  runOnHelperThread([&] { value = 7; });
  EXPECT_EQ(7, value);
}

// With every helper busy and no new one able to start, the task runs on the caller; the
// helper, once free, serves the next call.
TEST(HelperThreads, WithoutAHelperTheTaskRunsOnTheCaller) {
  testing::FailingThreadStarter starter;
  HelperThreads helpers(starter);
  testing::Gate gate;
  pthread_t held{};
  std::thread holder([&] {
    helpers.run([&] {
      held = pthread_self();
      gate.pass();
    });
  });
  ASSERT_TRUE(gate.waitForArrivals(1));
  ASSERT_EQ(1, helpers.count());

  starter.failStarts(0, 1);
  pthread_t ran{};
  helpers.run([&] { ran = pthread_self(); });
  EXPECT_TRUE(pthread_equal(ran, pthread_self()));
  EXPECT_EQ(1, starter.refused());
  EXPECT_EQ(1, helpers.count());

  gate.open();
  holder.join();
  helpers.run([&] { ran = pthread_self(); });
  EXPECT_TRUE(pthread_equal(ran, held));
  EXPECT_EQ(1, starter.started());
}

// A set of helpers other than the process's own stops and joins its helpers when it goes.
TEST(HelperThreads, DestroyingASetJoinsItsHelpers) {
  const int before = testing::countThreadsNamed("QRV_Search");
  {
    HelperThreads helpers;
    testing::Gate gate;
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) callers.emplace_back([&] { helpers.run([&] { gate.pass(); }); });
    ASSERT_TRUE(gate.waitForArrivals(2));
    EXPECT_EQ(before + 2, testing::countThreadsNamed("QRV_Search"));
    gate.open();
    for (std::thread& caller : callers) caller.join();
  }
  // Under emulation a joined thread can linger in /proc for a moment.
  EXPECT_TRUE(testing::waitFor([&] { return testing::countThreadsNamed("QRV_Search") == before; }));
}

// A child of fork has none of the parent's helpers: its calls start helpers of its own
// instead of waiting for ever on the parent's.
TEST(HelperThreads, AForkedChildStartsHelpersOfItsOwn) {
  if (const char* why = testing::noThreadsAfterFork()) GTEST_SKIP() << why;
  runAndReportThread();  // the parent has an idle helper
  EXPECT_EQ(0, testing::exitStatusOfForkedChild([] {
              const pthread_t ran = runAndReportThread();
              return !pthread_equal(ran, pthread_self()) && helperThreadCount() == 1 ? 0 : 1;
            }));
}

}  // namespace
}  // namespace Kestrix
