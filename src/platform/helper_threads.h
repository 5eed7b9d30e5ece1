#ifndef KESTRIX_PLATFORM_HELPER_THREADS_H
#define KESTRIX_PLATFORM_HELPER_THREADS_H

#include <functional>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread.h"

namespace Kestrix {

// Runs `task` on one of the library's helper threads ("QRV_Search") and returns once it
// has finished; an exception of the task passes to the caller. Helpers live as long as
// the process: state that the image library keeps for every thread that ever ran its
// parallel loops (and never frees after the thread ends) is then made once per helper,
// not once per engine thread. Each caller that runs at the same time gets a helper of
// its own, so helpers are as many as the most calls that ever ran at once. The task's
// parallel loops keep the caller's cap (ParallelThreadCap). When no helper can be
// started, the task runs on the calling thread.
void runOnHelperThread(const std::function<void()>& task);

// Number of helper threads started so far (for tests).
int helperThreadCount();

// A set of helper threads as runOnHelperThread uses (the process has one, made on first
// use and never destroyed), its helpers started with `starter`, which outlives the set.
class HelperThreads {
 public:
  explicit HelperThreads(ThreadStarter& starter = ThreadStarter::plain()) : starter(starter) {}
  // Stops, joins and deletes every helper; no run may be in progress.
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // As runOnHelperThread, on one of this set's helpers.
  void run(const std::function<void()>& task);
  // Helpers started so far.
  int count();

 private:
  struct Helper;
  static void* helperLoop(void* argument);

  // An idle helper, or a new one; null when none could be started.
  Helper* take();
  void give(Helper* helper);

  ThreadStarter& starter;
  Mutex mutex;
  std::vector<Helper*> idle;
  int started = 0;
};

}  // namespace Kestrix

#endif
