// Linked into every test executable of the ThreadSanitizer build only (the shipped
// library is unchanged): OpenCV's parallel loops, the cascade's strip scan among them,
// run on a small pool of std::threads instead of the image library's own pool, whose
// synchronisation the race checker cannot see (the library is not instrumented) and
// whose frames had to be suppressed wholesale. Every hand-over and join here is a
// std::mutex the checker sees, and nothing orders the tasks of two threads against each
// other, so a race inside a loop body is reported.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core/parallel/parallel_backend.hpp>

namespace Kestrix {
namespace testing {
namespace {

// 0 on every thread but the pool's own, which count from 1.
thread_local int poolThreadIndex = 0;

class StdThreadParallelBackend : public cv::parallel::ParallelForAPI {
 public:
  static constexpr int kWorkers = 3;

  StdThreadParallelBackend() : threadCount(kWorkers + 1) {
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this, i] { work(i + 1); });
  }

  ~StdThreadParallelBackend() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    jobAdded.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  // The tasks are dealt out in fixed shares, task i to share i % shares: share 0 runs
  // on the calling thread, every other share on a pool thread, with no lock between the
  // tasks of two shares. Two tasks of different shares are thus never ordered for the
  // checker, whatever the timing, and a race between them is reported.
  void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
    if (tasks <= 0) return;
    int shares;
    {
      std::lock_guard<std::mutex> lock(mutex);
      shares = std::min(std::min(threadCount, kWorkers + 1), tasks);
    }
    // Nested loops run on the pool thread that meets them.
    if (shares <= 1 || poolThreadIndex != 0) {
      body(0, tasks, data);
      return;
    }
    Job job(tasks, body, data, shares);
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(&job);
    }
    jobAdded.notify_all();
    runShare(job, 0);
    // The pool threads never wait for anything but their own tasks, so each share is
    // taken in time.
    std::unique_lock<std::mutex> lock(mutex);
    jobDone.wait(lock, [&job] { return job.nextShare == job.shares && job.running == 0; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

  int getThreadNum() const override { return poolThreadIndex; }

  int getNumThreads() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return threadCount;
  }

  int setNumThreads(int count) override {
    std::lock_guard<std::mutex> lock(mutex);
    const int previous = threadCount;
    threadCount = count > 0 ? count : kWorkers + 1;
    return previous;
  }

  const char* getName() const override { return "kestrix-tsan-threads"; }

 private:
  struct Job {
    Job(int tasks, FN_parallel_for_body_cb_t body, void* data, int shares)
        : tasks(tasks), body(body), data(data), shares(shares) {}
    const int tasks;
    const FN_parallel_for_body_cb_t body;
    void* const data;
    const int shares;
    // Set after a task threw (no order implied): the remaining tasks are skipped.
    std::atomic<bool> failed{false};
    // Guarded by the pool's mutex.
    int nextShare = 1;
    int running = 0;
    std::exception_ptr failure;
  };

  void runShare(Job& job, int share) {
    for (int task = share; task < job.tasks; task += job.shares) {
      if (job.failed.load(std::memory_order_relaxed)) return;
      try {
        job.body(task, task + 1, job.data);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!job.failure) job.failure = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
      }
    }
  }

  void work(int index) {
    poolThreadIndex = index;
    pthread_setname_np(pthread_self(), "tsan-parallel");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      jobAdded.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      Job& job = *queue.front();
      const int share = job.nextShare++;
      if (job.nextShare == job.shares) queue.pop_front();
      ++job.running;
      lock.unlock();
      runShare(job, share);
      lock.lock();
      // The job lives on its caller's stack: this is the pool's last touch of it.
      --job.running;
      jobDone.notify_all();
    }
  }

  mutable std::mutex mutex;
  std::condition_variable jobAdded;
  std::condition_variable jobDone;
  std::deque<Job*> queue;
  bool stopping = false;
  int threadCount;
  std::vector<std::thread> workers;
};

// Installed before main, before any test touches OpenCV.
struct Installer {
  Installer() { cv::parallel::setParallelForBackend(std::make_shared<StdThreadParallelBackend>()); }
} installer;

}  // namespace
}  // namespace testing
}  // namespace Kestrix
