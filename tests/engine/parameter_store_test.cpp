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

// The swipe frame counts set the shifts derived from them: minShift = 32 / SwipeMaxFrames
// and maxShift = 32 / SwipeMinFrames, truncated toward zero. 0 is refused and changes
// nothing.
TEST(ParameterStoreTest, SwipeFrameCountsDeriveTheShifts) {
  struct Case {
    int id, value, result, minShift, maxShift;
  } cases[] = {
      {Engine::SwipeMaxFrames, 31, 0, 1, 10},  {Engine::SwipeMaxFrames, 16, 0, 2, 10},
      {Engine::SwipeMaxFrames, -8, 0, -4, 10}, {Engine::SwipeMaxFrames, 33, 0, 0, 10},
      {Engine::SwipeMaxFrames, 1, 0, 32, 10},  {Engine::SwipeMaxFrames, 0, -2, 1, 10},
      {Engine::SwipeMinFrames, 3, 0, 1, 10},   {Engine::SwipeMinFrames, 4, 0, 1, 8},
      {Engine::SwipeMinFrames, 40, 0, 1, 0},   {Engine::SwipeMinFrames, -5, 0, 1, -6},
      {Engine::SwipeMinFrames, 0, -2, 1, 10},
  };
  for (const Case& c : cases) {
    Config config(160, 120);
    ParameterStore store(config);
    EXPECT_EQ(c.result, store.set(c.id, c.value)) << c.id << " = " << c.value;
    const GestureParameters copy = store.copyGestureParameters();
    const SwipeParameters& swipe = copy.getSwipeParameters();
    EXPECT_EQ(c.minShift, swipe.getMinShift()) << c.id << " = " << c.value;
    EXPECT_EQ(c.maxShift, swipe.getMaxShift()) << c.id << " = " << c.value;
    int read = 0;
    ASSERT_EQ(0, store.get(c.id, &read));
    EXPECT_EQ(c.result == 0 ? c.value : (c.id == Engine::SwipeMaxFrames ? 31 : 3), read);
  }
}

}  // namespace
}  // namespace Kestrix
