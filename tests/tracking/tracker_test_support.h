#ifndef KESTRIX_TESTS_TRACKING_TRACKER_TEST_SUPPORT_H
#define KESTRIX_TESTS_TRACKING_TRACKER_TEST_SUPPORT_H

#include <vector>

#include <opencv2/core/core.hpp>

#include "core/config.h"
#include "core/detection_results.h"
#include "core/frame.h"
#include "core/frame_scaling.h"
#include "tracking/object_tracker.h"

namespace Kestrix {
namespace testing {

// A w x h rectangle whose centre (x + w / 2, y + h / 2) is (cx, cy) for even sizes.
inline cv::Rect box(int cx, int cy, int w, int h) { return cv::Rect(cx - w / 2, cy - h / 2, w, h); }

struct Found {
  ObjectType kind;
  cv::Rect rect;
};

inline DetectionResults detections(const std::vector<Found>& full,
                                   const std::vector<Found>& partial = std::vector<Found>()) {
  DetectionResults results;
  for (const Found& f : full) results.objects[f.kind].push_back(f.rect);
  for (const Found& f : partial) results.partialObjects[f.kind].push_back(f.rect);
  return results;
}

// An object tracker fed with 640 x 480 frames (K = 120; working image 160 x 120 at a
// scale of 0.25). Plain frames have no edges, so every measured motion is (0, 0).
class TrackerFixture {
 public:
  TrackerFixture() : config(640, 480), plain(480, 640, CV_8UC1, cv::Scalar(100)), tracker(config) {}

  Frame frameOf(const cv::Mat& camera, unsigned long long t) {
    Frame frame(downscaler, t, camera, config.getScale());
    frame.rotate(Rotate0, camera.cols, camera.rows);
    return frame;
  }
  void detect(unsigned long long t, const std::vector<Found>& full,
              const std::vector<Found>& partial = std::vector<Found>()) {
    tracker.onDetectionResults(detections(full, partial), frameOf(plain, t));
  }
  FrameObjectInfo step(unsigned long long t, bool markReference = false) {
    return tracker.track(config, frameOf(plain, t), markReference);
  }
  TrackedObject trackOf(int id) { return tracker.getTracks().at(id); }
  bool has(int id) { return tracker.getTracks().count(id) == 1; }

  Config config;
  FrameDownscaler downscaler;
  cv::Mat plain;
  ObjectTracker tracker;
};

}  // namespace testing
}  // namespace Kestrix

#endif
