#ifndef KESTRIX_TRACKING_MOTION_ESTIMATOR_H
#define KESTRIX_TRACKING_MOTION_ESTIMATOR_H

#include <opencv2/core/core.hpp>

#include "tracking/edge_motion_state.h"

namespace Kestrix {

// Measures how the image moved between the last two frames it was given: the
// displacement of the whole image or of the content of a rectangle, and the zoom of the
// whole image. Per frame: update, then any number of queries. Used by one thread.
class MotionEstimator {
 public:
  MotionEstimator();
  ~MotionEstimator();
  MotionEstimator(const MotionEstimator&) = delete;
  MotionEstimator& operator=(const MotionEstimator&) = delete;

  // Processes image (8-bit, one channel) as the newest frame. Images of more than
  // maxPixels pixels are reduced to fit; imageScale maps the caller's frame coordinates
  // to image. A new size or budget starts a new working block. Allocation failures
  // propagate.
  void update(const cv::Mat& image, int maxPixels, double imageScale);

  // Displacement of the content of rect, rect and result in the caller's frame
  // coordinates; zoom 0. (0, 0) when nothing moved or nothing could be measured, and
  // when the last update's imageScale is not a finite positive number.
  MotionEstimate getLocalMotion(cv::Rect rect);

  // Displacement of the whole image, in pixels of the image given to update, and zoom.
  MotionEstimate getGlobalMotion();

  // The working block (null before the first update), for inspection.
  const EdgeMotionState* getState() const { return state; }
  double getResizeScale() const { return resizeScale; }
  bool isResizing() const { return resize; }

 private:
  EdgeMotionState* state;
  int maxPixels;
  int width;
  int height;
  double resizeScale;
  bool resize;
  // The reduced image, reused from frame to frame.
  cv::Mat reduced;
};

}  // namespace Kestrix

#endif
