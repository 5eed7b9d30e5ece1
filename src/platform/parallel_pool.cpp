#include "platform/parallel_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <vector>

#include "platform/process_wide.h"
#include "platform/scoped_lock.h"
#include "platform/thread.h"

namespace Kestrix {

namespace {

const char* const kThreadName = "QRV_Strips";
const int kMostThreads = 64;

// One call of runParallel, on its caller's stack. Pool threads touch it only while they
// are counted in `running`.
struct Job {
  Job(int count, const std::function<void(int, int)>& body, int chunk)
      : count(count), chunk(chunk), body(body) {}

  const int count;
  const int chunk;  // indices per claim
  const std::function<void(int, int)>& body;
  // Claims carry no ordering: the calls of two threads stay unordered for race checkers.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  // Helpers that have begun on the job and not ended: changed under the pool's mutex,
  // read without it by the caller's spin at the join.
  std::atomic<int> running{0};
  // Guarded by the pool's mutex.
  std::exception_ptr failure;
  Condition done;
};

// Processors this process may run on (its affinity mask, which a taskset or an Android
// cpuset narrows), at least 1 and at most kMostThreads.
int usableProcessors() {
  long processors = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::max(1L, std::min<long>(processors, kMostThreads)));
}

// How long a caller that has run out of indices spins for the helpers still running
// before it blocks: their last claims are short, and being woken costs about as much.
constexpr std::chrono::microseconds kJoinSpin(20);

inline void relaxProcessor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until done() or until `limit` has passed.
template <typename Done>
void spinUntil(Done done, std::chrono::microseconds limit) {
  if (done()) return;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int i = 1; !done(); ++i) {
    relaxProcessor();
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= end) return;
  }
}

class Pool;

struct Helper {
  Pool* pool = nullptr;
  pthread_t thread{};
  Condition wake;
  // Guarded by the pool's mutex: the job the helper is given, and whether it has begun
  // on it (a helper given a job that it has not begun yet can be taken back).
  Job* job = nullptr;
  bool joined = false;
};

class Pool {
 public:
  static constexpr int kClaimsPerThread = 4;

  Pool() : cores(usableProcessors()) { idle.reserve(kMostThreads); }

  void run(int count, int threads, int unitsPerThread, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    const int wanted = std::min(std::min(threads, cores), count / std::max(unitsPerThread, 1)) - 1;
    if (wanted <= 0) {
      body(0, count);
      return;
    }
    // A few claims per thread: the threads even out, and each call of the body covers
    // several indices. Set before any helper can see the job.
    Job job(count, body, std::max(1, count / (kClaimsPerThread * (wanted + 1))));
    Helper* given[kMostThreads];
    const int n = take(job, wanted, given);
    if (n == 0) {
      try {
        body(0, count);
      } catch (...) {
        finish(job, given, n);
        throw;
      }
    } else {
      for (int i = 0; i < n; ++i) given[i]->wake.signal();
      claim(job);
    }
    finish(job, given, n);
    if (job.failure) std::rethrow_exception(job.failure);
  }

  int processors() const { return cores; }

  int started() {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    return startedCount;
  }

 private:
  // Up to `wanted` helpers given the job, into given: idle ones first, then new ones
  // while the pool has fewer threads than processors besides the caller; never so many
  // that more of the pool's threads and callers are active than there are processors.
  // Counts the caller as active until finish.
  int take(Job& job, int wanted, Helper** given) {
    int n = 0;
    int toStart = 0;
    {
      ScopedLock lock(&mutex, ScopedLock::Blocking);
      ++active;
      wanted = std::min(wanted, cores - active);
      while (n < wanted && !idle.empty()) {
        Helper* helper = idle.back();
        idle.pop_back();
        helper->job = &job;
        given[n++] = helper;
      }
      toStart = std::max(0, std::min(wanted - n, cores - 1 - startedCount));
      startedCount += toStart;
      active += n + toStart;
    }
    for (int i = 0; i < toStart; ++i) {
      Helper* helper = startHelper(job);
      if (helper) {
        given[n++] = helper;
      } else {
        ScopedLock lock(&mutex, ScopedLock::Blocking);
        --startedCount;
        --active;
      }
    }
    return n;
  }

  Helper* startHelper(Job& job) {
    Helper* helper = new (std::nothrow) Helper;
    if (!helper) return nullptr;
    helper->pool = this;
    helper->job = &job;
    if (ThreadStarter::plain().start(&helper->thread, &helperLoop, helper, kThreadName) != 0) {
      delete helper;
      return nullptr;
    }
    return helper;
  }

  // Takes back the helpers that have not begun, waits for the others to end (spinning
  // a little first while they still claim).
  void finish(Job& job, Helper* const* given, int n) {
    if (n > 0)
      spinUntil([&] { return job.running.load(std::memory_order_relaxed) == 0; }, kJoinSpin);
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    for (int i = 0; i < n; ++i) {
      Helper* helper = given[i];
      if (helper->job == &job && !helper->joined) {
        helper->job = nullptr;
        release(helper);
      }
    }
    while (job.running > 0) lock.wait(&job.done);
    --active;
  }

  // With the pool's mutex held.
  void release(Helper* helper) {
    --active;
    idle.push_back(helper);
  }

  void claim(Job& job) {
    for (;;) {
      if (job.failed.load(std::memory_order_relaxed)) return;
      const int i = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
      if (i >= job.count) return;
      try {
        job.body(i, i + std::min(job.chunk, job.count - i));
      } catch (...) {
        ScopedLock lock(&mutex, ScopedLock::Blocking);
        if (!job.failure) job.failure = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
      }
    }
  }

  static void* helperLoop(void* argument);
  void serve(Helper& helper);

  Mutex mutex;
  std::vector<Helper*> idle;
  int startedCount = 0;
  // Callers inside run and helpers given a job.
  int active = 0;
  const int cores;
};

void* Pool::helperLoop(void* argument) {
  Helper& helper = *static_cast<Helper*>(argument);
  helper.pool->serve(helper);
  return nullptr;
}

void Pool::serve(Helper& helper) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  for (;;) {
    while (!helper.job) lock.wait(&helper.wake);
    Job& job = *helper.job;
    helper.joined = true;
    ++job.running;
    {
      ScopedUnlock unlocked(lock);
      claim(job);
    }
    helper.job = nullptr;
    helper.joined = false;
    release(&helper);
    if (--job.running == 0) job.done.signal();
  }
}

Pool& pool() { return processWide<Pool>(); }

thread_local int threadCap = kMostThreads;

}  // namespace

ParallelThreadCap::ParallelThreadCap(int threads) : previous(threadCap) {
  threadCap = std::max(1, std::min(threads, previous));
}

ParallelThreadCap::~ParallelThreadCap() { threadCap = previous; }

int parallelThreadCap() { return threadCap; }

void runParallel(int count, int threads, int unitsPerThread,
                 const std::function<void(int begin, int end)>& body) {
  pool().run(count, std::min(threads, threadCap), unitsPerThread, body);
}

int parallelPoolThreadCount() { return pool().started(); }

int parallelPoolProcessors() { return pool().processors(); }

}  // namespace Kestrix
