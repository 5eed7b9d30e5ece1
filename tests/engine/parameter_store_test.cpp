#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <kestrix/engine.h>

#include "core/config.h"
#include "engine/parameter_store.h"

namespace Kestrix {
namespace {

// The plain integer swipe parameters, in the order the host thread below sets them.
const int kIds[] = {Engine::SwipeStillShift,         Engine::SwipeCooldownFrames,
                    Engine::SwipeMotionSharePercent, Engine::SwipeDirectionSharePercent,
                    Engine::SwipeMinScore,           Engine::SwipeLevelHysteresis,
                    Engine::SwipePeakLevelPercent};

std::vector<int> valuesOf(const SwipeParameters& p) {
  return {p.getStillShift(),         p.getCooldownFrames(),
          p.getMotionSharePercent(), p.getDirectionSharePercent(),
          p.getMinScore(),           p.getLevelHysteresis(),
          p.getPeakLevelPercent()};
}

// A host thread sets and reads parameters while another thread, as the tracker thread
// does once per frame, copies the pending gesture parameters and the configuration.
// Run under ThreadSanitizer this shows they share nothing unguarded; in every build a
// copy is whole: it never holds a value older than one set after it.
TEST(ParameterStoreTest, CopiesOnAnotherThreadSeeWholeSettings) {
  Config config(160, 120);
  ParameterStore store(config);
  for (int id : kIds) ASSERT_EQ(0, store.set(id, 0));
  const int rounds = 2000;
  std::atomic<bool> hostDone(false);
  int copies = 0;
  std::thread tracker([&] {
    while (!hostDone || copies == 0) {
      const std::vector<int> v = valuesOf(store.copyGestureParameters().getSwipeParameters());
      const Config copied(config);
      (void)copied.getUseRoi();
      // Set in order with one value per round: a copy taken within round r holds r for
      // the parameters already set and r - 1 for the others.
      EXPECT_TRUE(std::is_sorted(v.rbegin(), v.rend())) << v[0] << " .. " << v.back();
      EXPECT_LE(v.front() - v.back(), 1);
      ++copies;
    }
  });
  for (int r = 1; r <= rounds; ++r) {
    for (int id : kIds) ASSERT_EQ(0, store.set(id, r));
    int value = 0;
    ASSERT_EQ(0, store.get(Engine::SwipeMinScore, &value));
    EXPECT_EQ(r, value);
    ASSERT_EQ(0, store.set(Engine::RegionOfInterest, r % 2));
    ASSERT_EQ(0, store.get(Engine::RegionOfInterest, &value));
    EXPECT_EQ(r % 2, value);
  }
  hostDone = true;
  tracker.join();
  EXPECT_GT(copies, 0);
  EXPECT_EQ(std::vector<int>(7, rounds),
            valuesOf(store.copyGestureParameters().getSwipeParameters()));
}

}  // namespace
}  // namespace Kestrix
