#include "gestures/gesture_parameters.h"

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
  if (value == 0) return -2;
  maxSwipeFrames = value;
  minShift = 32 / value;
  return 0;
}

int SwipeParameters::setMinSwipeFrames(int value) {
  if (value == 0) return -2;
  minSwipeFrames = value;
  maxShift = 32 / value;
  return 0;
}

}  // namespace Kestrix
