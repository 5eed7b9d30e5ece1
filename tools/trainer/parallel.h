#ifndef KESTRIX_TOOLS_TRAINER_PARALLEL_H
#define KESTRIX_TOOLS_TRAINER_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Kestrix {
namespace Training {

// Runs body(i) for every i in [0, count) on up to `threads` threads (the calling thread
// is one of them). Items are handed out one at a time, so results must be written to
// per-item slots for the outcome not to depend on scheduling. The first exception a body
// throws is rethrown on the calling thread after every thread has stopped. Bodies call
// no OpenCV function (images and integrals are made before the loop), so these
// short-lived threads leave no OpenCV thread-local state to be torn down at their exit.
template <typename Body>
void parallelFor(int count, int threads, Body body) {
  if (count <= 0) return;
  threads = std::max(1, std::min(threads, count));
  if (threads == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<int> next(0);
  std::atomic<bool> failed(false);
  std::exception_ptr error;
  std::mutex errorMutex;
  auto run = [&]() {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const int i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (int t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (auto& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace Training
}  // namespace Kestrix

#endif
