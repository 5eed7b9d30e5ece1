#include <gtest/gtest.h>

#include <malloc.h>

#include <vector>

#include <kestrix/gesture_listener.h>

#include "engine/engine_private.h"
#include "platform/helper_threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::waitFor;

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KESTRIX_HEAP_MEASURED 1
#else
#define KESTRIX_HEAP_MEASURED 0
#endif

class NullListener : public GestureListener {
 public:
  void onGesture(Gesture*) override {}
};

size_t heapInUse() {
#if KESTRIX_HEAP_MEASURED
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

// One engine lifetime: every presence worker searches at least twice.
bool runEngineLifetime(std::vector<unsigned char>& frame) {
  const int width = 320, height = 240;
  Engine::Private engine(width, height, width);
  NullListener listener;
  for (int type = 0; type <= 3; ++type)
    if (engine.registerGestureListener(type, &listener) != 0) return false;
  unsigned long long t = 1000;
  int step = 0;
  const bool searched = waitFor([&] {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) frame[y * width + x] = (unsigned char)(x * 2 + y + step * 5);
    ++step;
    engine.handleImage(t, frame.data(), Rotate0);
    t += 150;
    int passes = 0;
    engine.getLastDetectionResults(nullptr, &passes);
    return passes >= 2;
  });
  for (int type = 0; type <= 3; ++type) engine.unregisterGestureListener(type, &listener);
  return searched;
}

// The image library keeps some state for every thread that ran its parallel loops, also
// after the thread ends; engines that come and go must not add to it. Five workers
// searching on threads of their own kept about 4 kB per engine.
TEST(DetectionMemory, EnginesThatComeAndGoKeepNoHeap) {
  if (!KESTRIX_HEAP_MEASURED) GTEST_SKIP() << "heap in use is not measured in this build";
  std::vector<unsigned char> frame(320 * 240);
  // Warm up until the helper threads have stopped growing in number: a new helper, with
  // the image library's state for it, is made once for the process, not per engine.
  int helpers = helperThreadCount();
  for (int i = 0, steady = 0; i < 60 && steady < 3; ++i) {
    ASSERT_TRUE(runEngineLifetime(frame)) << "warm-up " << i;
    const int now = helperThreadCount();
    steady = now == helpers ? steady + 1 : 0;
    helpers = now;
  }
  // A measurement during which one more helper started (the machine's load decides how
  // many searches overlap) is taken again.
  const int cycles = 20;
  double perCycle = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int helpersBefore = helperThreadCount();
    const size_t before = heapInUse();
    for (int i = 0; i < cycles; ++i) ASSERT_TRUE(runEngineLifetime(frame)) << "cycle " << i;
    perCycle = ((double)heapInUse() - (double)before) / cycles;
    if (helperThreadCount() == helpersBefore) break;
  }
  // OpenCV still keeps a few bytes for each exited thread (about 0.1 kB per engine here,
  // 0.4 kB in the 32-bit build); searches on the engine's own threads kept 3.7 kB.
  EXPECT_LT(perCycle, 1000.0) << "heap kept per engine lifetime, bytes";
}

}  // namespace
}  // namespace Kestrix
