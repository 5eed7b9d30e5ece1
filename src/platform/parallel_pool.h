#ifndef KESTRIX_PLATFORM_PARALLEL_POOL_H
#define KESTRIX_PLATFORM_PARALLEL_POOL_H

#include <functional>

namespace Kestrix {

// Runs body(begin, end) over [0, count), every index once, on the calling thread and on up
// to threads - 1 of the library's pool threads ("QRV_Strips"), and returns when every call
// has ended. The calling thread takes part; the threads claim runs of consecutive indices
// from a shared counter, a few runs per thread. A pool thread is woken only for each
// unitsPerThread indices beyond the caller's own share, and only while fewer pool threads
// and callers that use them are active than there are processors. Pool threads are
// started when first needed, wait blocked on a condition variable between loops and live
// as long as the process. A caller that has run out of indices spins for a few
// microseconds for the calls still running before it blocks. With threads at most 1, or
// no pool thread to be had, the caller runs the loop alone as one call body(0, count).
// Processors are those of the process's affinity mask (narrowed by a taskset or a cpuset).
//
// An exception from the body ends the claiming: indices not yet claimed are not run, and
// the first exception passes to the caller once every running call has ended. The body
// may itself call runParallel (on any thread).
void runParallel(int count, int threads, int unitsPerThread,
                 const std::function<void(int begin, int end)>& body);

// While it lives, the loops that its thread runs take at most `threads` threads (at least
// 1), their caller included: the share of one of several searches that run side by side.
// Caps nest, the tightest holding. A task on a helper thread (runOnHelperThread) runs
// under its caller's cap.
class ParallelThreadCap {
 public:
  explicit ParallelThreadCap(int threads);
  ~ParallelThreadCap();
  ParallelThreadCap(const ParallelThreadCap&) = delete;
  ParallelThreadCap& operator=(const ParallelThreadCap&) = delete;

 private:
  const int previous;
};

// The threads that a loop run on this thread may take at most, by its caps (without one,
// more than the pool has).
int parallelThreadCap();

// Pool threads started so far (for tests).
int parallelPoolThreadCount();

// Processors the pool counts: those this process may run on when the pool was made.
int parallelPoolProcessors();

}  // namespace Kestrix

#endif
