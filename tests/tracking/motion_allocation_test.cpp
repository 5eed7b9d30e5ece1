// Counts the heap allocations of this thread by standing in for the C allocator, and
// checks that the motion step allocates nothing once warm. A program of its own: the
// stand-ins apply to the whole program.
#include <errno.h>
#include <stddef.h>

#include <gtest/gtest.h>

#include <kestrix/rotate.h>

#include "detection/roi_planner.h"
#include "support/images.h"
#include "tracking/motion_detector.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
__thread long allocations = 0;
}  // namespace

extern "C" {
void* malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  ++allocations;
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  ++allocations;
  *pointer = __libc_memalign(alignment, size);
  return *pointer ? 0 : ENOMEM;
}
}

namespace Kestrix {
namespace {

TEST(MotionAllocation, TheCounterSeesAllocations) {
  const long before = allocations;
  cv::Mat image(100, 100, CV_8UC1);
  EXPECT_GT(allocations, before);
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
    const long before = allocations;
    for (int i = 0; i < 10; ++i) {
      detector.update(i % 2 ? a : b);
      planner.setMotionArea(detector.getMotionMask(), Rotate90);
      planner.getRoi(Rotate90);
    }
    EXPECT_EQ(before, allocations) << camera[0] << "x" << camera[1];
  }
}

}  // namespace
}  // namespace Kestrix
