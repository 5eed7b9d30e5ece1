/*
 * Sets the swipe defaults and derives a column shift bound whenever a frame limit changes, so
 * those two pairs of fields stay consistent.
 */
#include "gestures/gesture_parameters.h"

#include "core/result_codes.h"

namespace Kestrix {

SwipeParameters::SwipeParameters()
    : maxSwipeFrames(31),
      minSwipeFrames(3),
      minShift(1),
      maxShift(10),
      stillShift(1),
      levelHysteresis(300),
      cooldownFrames(0),
      minScore(1500),
      motionSharePercent(50),
      directionSharePercent(52),
      peakLevelPercent(70),
      adaptiveLevel(false) {}

int SwipeParameters::setMaxSwipeFrames(int value) {
  if (value == 0) return kResultBadArgument;
  maxSwipeFrames = value;
  // Integer division truncates: 31 gives 1, as in the constructor, and any value above 32 gives 0.
  minShift = 32 / value;
  return kResultOk;
}

int SwipeParameters::setMinSwipeFrames(int value) {
  if (value == 0) return kResultBadArgument;
  minSwipeFrames = value;
  maxShift = 32 / value;
  return kResultOk;
}

}  // namespace Kestrix
