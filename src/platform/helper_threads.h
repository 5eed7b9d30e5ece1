#ifndef KESTRIX_PLATFORM_HELPER_THREADS_H
#define KESTRIX_PLATFORM_HELPER_THREADS_H

#include <functional>

namespace Kestrix {

// Runs `task` on one of the library's helper threads ("QRV_Search") and returns once it
// has finished; an exception of the task passes to the caller. Helpers live as long as
// the process: state that the image library keeps for every thread that ever ran its
// parallel loops (and never frees after the thread ends) is then made once per helper,
// not once per engine thread. Each caller that runs at the same time gets a helper of
// its own, so helpers are as many as the most calls that ever ran at once. When no
// helper can be started, the task runs on the calling thread.
void runOnHelperThread(const std::function<void()>& task);

// Number of helper threads started so far (for tests).
int helperThreadCount();

}  // namespace Kestrix

#endif
