// Counts the heap allocations of this thread by standing in for the C allocator, and
// checks that the motion step allocates nothing once warm. A program of its own: the
// stand-ins apply to the whole program.
#include <gtest/gtest.h>

#include <kestrix/rotate.h>

#include "detection/roi_planner.h"
#include "support/allocation_counter.h"
#include "support/images.h"
#include "tracking/motion_detector.h"

namespace Kestrix {
namespace {

TEST(MotionAllocation, TheCounterSeesAllocations) {
  EXPECT_GT(testing::allocationsIn([] { cv::Mat image(100, 100, CV_8UC1); }), 0);
}

// Working images of 640x480, 1280x720, 1600x720, 480x640 and 720x1280 cameras: after
// the first update the detector and the region planner reuse every buffer.
TEST(MotionAllocation, WarmUpdatesAllocateNothing) {
  const int cameras[][2] = {{640, 480}, {1280, 720}, {1600, 720}, {480, 640}, {720, 1280}};
  for (const auto& camera : cameras) {
    const double scale = 160.0 / std::max(camera[0], camera[1]);
    const cv::Size working((int)(camera[0] * scale + 0.5), (int)(camera[1] * scale + 0.5));
    const cv::Mat a = testing::noiseImage(working.width, working.height, 1);
    const cv::Mat b = testing::noiseImage(working.width, working.height, 2);
    MotionDetector detector((float)camera[0] / (float)camera[1]);
    RoiPlanner planner(camera[0], camera[1], 160, 120);
    detector.update(a);
    planner.setMotionArea(detector.getMotionMask(), Rotate90);
    const long allocations = testing::allocationsIn([&] {
      for (int i = 0; i < 10; ++i) {
        detector.update(i % 2 ? a : b);
        planner.setMotionArea(detector.getMotionMask(), Rotate90);
        planner.getRoi(Rotate90);
      }
    });
    EXPECT_EQ(0, allocations) << camera[0] << "x" << camera[1];
  }
}

}  // namespace
}  // namespace Kestrix
