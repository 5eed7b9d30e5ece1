#ifndef KESTRIX_DETECTION_ROI_PLANNER_H
#define KESTRIX_DETECTION_ROI_PLANNER_H

#include <stdint.h>

#include <vector>

#include <opencv2/core/core.hpp>

#include <kestrix/rotate.h>

#include "core/frame.h"

namespace Kestrix {

// Plans the region of the caller's frame that the next detection searches: a square of
// a standard width centred on the area last set (a tracked object or the largest moving
// blob), fitted into the frame, or the whole frame. Used by one thread.
class RoiPlanner {
 public:
  RoiPlanner(int frameWidth, int frameHeight, int detectionWidth, int detectionHeight);

  // The area in turned coordinates, from an object's centre and size.
  void setObjectArea(int centerX, int centerY, int width, int height);
  // The area from the bounding box of the largest 4-connected blob of non-zero cells of
  // a mask in camera orientation; the whole mask when nothing moves or the mask is empty.
  void setMotionArea(const cv::Mat_<bool>& motionMask, Rotate rotation);
  // The region for the next frame, in camera coordinates, and the scale that brings its
  // width to the detection width. A motion area that is the whole mask (nothing or
  // everything moves) searches the whole frame, however large the camera.
  RoiSpec getRoi(Rotate rotation) const;

  const cv::Rect& getArea() const { return area; }
  // The standard region width for an area w camera pixels wide.
  static int standardWidth(int areaWidth);

 private:
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t detectionWidth;
  // Not used: regions are square (see getRoi).
  [[maybe_unused]] int32_t detectionHeight;
  cv::Rect area;
  // The area is the whole motion mask.
  bool wholeMask;
  // Reused by setMotionArea.
  cv::Mat visited;
  std::vector<int> stack;
};

}  // namespace Kestrix

#endif
