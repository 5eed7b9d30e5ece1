#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tracker_test_support.h"
#include "tracking/object_tracker.h"

namespace Kestrix {
namespace {

using testing::box;

class TrackerThreadsTest : public ::testing::Test, public testing::TrackerFixture {};

// The cost unit K = 120 is in force before any tracking step: track 0 (one miss) lies 90
// pixels from the detection, cost 8100 + 14400; track 1 (no miss) 110 pixels, cost 12100.
TEST_F(TrackerThreadsTest, DetectionsBeforeTheFirstStepUseTheCostUnit) {
  EXPECT_EQ(120, tracker.getCostUnit());
  detect(100, {{OpenHand, box(100, 240, 100, 100)}, {OpenHand, box(300, 240, 100, 100)}});
  detect(200, {{OpenHand, box(300, 240, 100, 100)}});
  ASSERT_EQ(1, trackOf(0).missesSinceHit());
  detect(300, {{OpenHand, box(190, 240, 100, 100)}});
  EXPECT_EQ(box(190, 240, 100, 100), trackOf(1).detection.rect);
  EXPECT_EQ(2, trackOf(0).missesSinceHit());
}

// The dispatch thread's passes start before the tracker thread's first step, while a
// host thread overwrites the tracker thread's configuration under that thread's own
// mutex, as the frame entry does. Clean under the thread sanitizer; the hand keeps id 0.
TEST_F(TrackerThreadsTest, PassesRaceTrackingStepsFromTheStart) {
  const int kPasses = 150;
  std::mutex loopMutex;
  Config loopConfig(640, 480);
  std::promise<void> firstPass;
  std::promise<void> stepsDone;
  std::shared_future<void> finished = stepsDone.get_future().share();
  std::vector<Frame> passFrames, stepFrames;
  for (int i = 0; i < kPasses; ++i) {
    passFrames.push_back(frameOf(plain, 1000 + 10 * i));
    stepFrames.push_back(frameOf(plain, 1005 + 10 * i));
  }

  std::thread dispatch([&] {
    for (int i = 0; i < kPasses; ++i) {
      tracker.onDetectionResults(testing::detections({{OpenHand, box(200 + i, 240, 60, 60)}}),
                                 passFrames[i]);
      if (i == 0) firstPass.set_value();
    }
  });
  std::thread host([&] {
    while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      std::lock_guard<std::mutex> lock(loopMutex);
      loopConfig = Config(640, 480);
    }
  });

  firstPass.get_future().wait();
  for (int i = 0; i < kPasses; ++i) {
    std::lock_guard<std::mutex> lock(loopMutex);
    const FrameObjectInfo info = tracker.track(loopConfig, stepFrames[i], i % 2 == 0);
    EXPECT_EQ(1u, info.getPositions().size());
    EXPECT_EQ(0, info.getPositions().empty() ? -1 : info.getPositions().begin()->first);
  }
  stepsDone.set_value();
  dispatch.join();
  host.join();
  EXPECT_EQ(1, tracker.getNextId());
  EXPECT_EQ(box(200 + kPasses - 1, 240, 60, 60), trackOf(0).detection.rect);
}

}  // namespace
}  // namespace Kestrix
