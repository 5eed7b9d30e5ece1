#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel_pool.h"
#include "support/gate.h"
#include "support/threads.h"

namespace Kestrix {
namespace {

bool severalProcessors() { return parallelPoolProcessors() > 1; }

// What one loop did: how often each index ran, the calls of the body, and the threads.
struct Record {
  explicit Record(int count) : runs(count) {}

  void call(int begin, int end) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.emplace_back(begin, end);
    threads.insert(pthread_self());
    for (int i = begin; i < end; ++i) ++runs.at(i);
  }

  std::mutex mutex;
  std::vector<int> runs;
  std::vector<std::pair<int, int>> calls;
  std::set<pthread_t> threads;
};

TEST(ParallelPool, EveryIndexRunsOnce) {
  struct Case {
    int count, threads, unitsPerThread;
  };
  for (const Case& c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{7, 1, 1}, Case{2, 2, 1}, Case{100, 4, 1},
                        Case{1000, 64, 3}, Case{5, 100, 1}, Case{33, 3, 8}}) {
    Record record(c.count);
    runParallel(c.count, c.threads, c.unitsPerThread,
                [&](int begin, int end) { record.call(begin, end); });
    EXPECT_EQ(record.runs, std::vector<int>(c.count, 1))
        << c.count << " " << c.threads << " " << c.unitsPerThread;
    if (c.count == 0) {
      EXPECT_TRUE(record.calls.empty());
    }
  }
}

// One thread, or too little work for a second: one call over the whole range, on the
// caller, and no pool thread is started for it.
TEST(ParallelPool, WithoutWorkForASecondThreadTheCallerRunsTheLoopAlone) {
  struct Case {
    int count, threads, unitsPerThread;
  };
  for (const Case& c : {Case{50, 1, 1}, Case{50, 0, 1}, Case{50, 8, 26}, Case{1, 8, 1}}) {
    const int started = parallelPoolThreadCount();
    Record record(c.count);
    runParallel(c.count, c.threads, c.unitsPerThread,
                [&](int begin, int end) { record.call(begin, end); });
    ASSERT_EQ(record.calls.size(), 1u) << c.count << " " << c.threads;
    EXPECT_EQ(record.calls[0], std::make_pair(0, c.count));
    EXPECT_EQ(record.threads, std::set<pthread_t>{pthread_self()});
    EXPECT_EQ(started, parallelPoolThreadCount());
  }
}

// Two indices that can only end together: the second runs on a pool thread while the
// caller holds the first.
TEST(ParallelPool, APoolThreadTakesPart) {
  if (!severalProcessors()) GTEST_SKIP() << "one processor: no pool thread is woken";
  testing::Rendezvous both(2);
  Record record(2);
  runParallel(2, 2, 1, [&](int begin, int end) {
    record.call(begin, end);
    EXPECT_TRUE(both.arriveAndWait());
  });
  EXPECT_EQ(record.runs, std::vector<int>(2, 1));
  ASSERT_EQ(record.threads.size(), 2u);
  // The starter names a pool thread before it hands out the loop's work.
  for (pthread_t thread : record.threads) {
    if (pthread_equal(thread, pthread_self())) continue;
    char name[16] = {};
    ASSERT_EQ(0, pthread_getname_np(thread, name, sizeof name));
    EXPECT_STREQ("QRV_Strips", name);
  }
  EXPECT_GE(parallelPoolThreadCount(), 1);
}

// A pool thread for each unitsPerThread indices beyond the caller's share, and at most
// threads - 1.
TEST(ParallelPool, ThreadsAreBoundedByTheWorkAndTheLimit) {
  struct Case {
    int count, threads, unitsPerThread;
    size_t most;
  };
  for (const Case& c : {Case{8, 16, 4, 2}, Case{400, 3, 1, 3}, Case{11, 16, 4, 2}}) {
    Record record(c.count);
    runParallel(c.count, c.threads, c.unitsPerThread,
                [&](int begin, int end) { record.call(begin, end); });
    EXPECT_EQ(record.runs, std::vector<int>(c.count, 1));
    EXPECT_LE(record.threads.size(), c.most) << c.count << " " << c.threads;
  }
  EXPECT_LT(parallelPoolThreadCount(), std::max(parallelPoolProcessors(), 1));
}

// A cap bounds the loops of its own thread, the tightest of nested caps holding; a cap of
// 1 runs them as one call on the caller. Other threads and the end of the cap free them.
TEST(ParallelPool, ACapBoundsTheLoopsOfItsThread) {
  const int uncapped = parallelThreadCap();
  EXPECT_GT(uncapped, parallelPoolProcessors());
  {
    const ParallelThreadCap two(2);
    {
      const ParallelThreadCap eight(8);
      EXPECT_EQ(2, parallelThreadCap());
      Record record(400);
      runParallel(400, 16, 1, [&](int begin, int end) { record.call(begin, end); });
      EXPECT_EQ(record.runs, std::vector<int>(400, 1));
      EXPECT_LE(record.threads.size(), 2u);
      const ParallelThreadCap one(1);
      Record alone(400);
      runParallel(400, 16, 1, [&](int begin, int end) { alone.call(begin, end); });
      ASSERT_EQ(alone.calls.size(), 1u);
      EXPECT_EQ(alone.calls[0], std::make_pair(0, 400));
      int elsewhere = 0;
      std::thread([&] { elsewhere = parallelThreadCap(); }).join();
      EXPECT_EQ(uncapped, elsewhere);
    }
    EXPECT_EQ(2, parallelThreadCap());
    const ParallelThreadCap none(0);  // at least 1
    EXPECT_EQ(1, parallelThreadCap());
  }
  EXPECT_EQ(uncapped, parallelThreadCap());
}

// The first exception reaches the caller, from the caller's calls and from a pool
// thread's alike; no index runs twice and the pool stays usable.
TEST(ParallelPool, AnExceptionFromTheBodyReachesTheCaller) {
  struct Case {
    int threads;
    int failing;  // -1: every index fails
  };
  for (const Case& c : {Case{1, 3}, Case{4, 0}, Case{4, 77}, Case{4, -1}}) {
    Record record(100);
    EXPECT_THROW(runParallel(100, c.threads, 1,
                             [&](int begin, int end) {
                               record.call(begin, end);
                               if (c.failing < 0 || (begin <= c.failing && c.failing < end))
                                 throw std::runtime_error("strip failed");
                             }),
                 std::runtime_error)
        << c.threads << " " << c.failing;
    for (int runs : record.runs) EXPECT_LE(runs, 1);
  }
  Record record(64);
  runParallel(64, 4, 1, [&](int begin, int end) { record.call(begin, end); });
  EXPECT_EQ(record.runs, std::vector<int>(64, 1));
}

// Loops from several threads at once, each index of which runs a loop of its own.
TEST(ParallelPool, NestedLoopsFromSeveralThreads) {
  const int callers = 4, outer = 40, inner = 25;
  std::vector<std::vector<std::atomic<int>>> runs(callers);
  for (auto& perCaller : runs) perCaller = std::vector<std::atomic<int>>(outer * inner);
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      runParallel(outer, 8, 1, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
          runParallel(inner, 8, 1, [&](int b, int e) {
            for (int j = b; j < e; ++j) ++runs[t][i * inner + j];
          });
      });
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < callers; ++t)
    for (int k = 0; k < outer * inner; ++k) ASSERT_EQ(runs[t][k].load(), 1) << t << " " << k;
}

// A child of fork has none of the parent's pool threads: its loops start pool threads of
// its own (counted from none) and end without waiting for the parent's. Whether the new
// thread gets to run in the child is the run time's affair (ASan's may stall it): the
// caller does the work that no thread has begun.
TEST(ParallelPool, AForkedChildStartsPoolThreadsOfItsOwn) {
  if (const char* why = testing::noThreadsAfterFork()) GTEST_SKIP() << why;
  if (!severalProcessors()) GTEST_SKIP() << "one processor: no pool thread is woken";
  runParallel(64, 4, 1, [](int, int) {});  // the parent has idle pool threads
  ASSERT_GE(parallelPoolThreadCount(), 1);
  EXPECT_EQ(0, testing::exitStatusOfForkedChild([] {
              std::atomic<int> runs[2] = {{0}, {0}};
              runParallel(2, 2, 1, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) ++runs[i];
              });
              return runs[0] == 1 && runs[1] == 1 && parallelPoolThreadCount() == 1 ? 0 : 1;
            }));
}

}  // namespace
}  // namespace Kestrix
