#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/helper_threads.h"
#include "platform/thread.h"
#include "support/gate.h"
#include "support/threads.h"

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

TEST(HelperThreads, AnExceptionPassesToTheCallerAndTheHelperStaysUsable) {
  EXPECT_THROW(runOnHelperThread([] { throw std::runtime_error("search failed"); }),
               std::runtime_error);
  int value = 0;
  runOnHelperThread([&] { value = 7; });
  EXPECT_EQ(7, value);
}

// With every helper busy and no new one able to start, the task runs on the caller.
TEST(HelperThreads, WithoutAHelperTheTaskRunsOnTheCaller) {
  runAndReportThread();  // at least one helper exists
  const int busy = helperThreadCount();
  testing::Gate gate;
  std::vector<std::thread> holders;
  for (int i = 0; i < busy; ++i)
    holders.emplace_back([&] { runOnHelperThread([&] { gate.pass(); }); });
  ASSERT_TRUE(gate.waitForArrivals(busy));
  ASSERT_EQ(busy, helperThreadCount());

  failThreadStartsForTest(0, 1);
  const pthread_t ran = runAndReportThread();
  failThreadStartsForTest(0, -1);
  EXPECT_TRUE(pthread_equal(ran, pthread_self()));
  EXPECT_EQ(busy, helperThreadCount());

  gate.open();
  for (std::thread& holder : holders) holder.join();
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
