#ifndef KESTRIX_GESTURES_SWIPE_GESTURE_DETECTOR_H
#define KESTRIX_GESTURES_SWIPE_GESTURE_DETECTOR_H

#include "gestures/gesture_detector.h"

namespace Kestrix {

// Turns the swipe entries of a result into Swipe events. Stateless.
class SwipeGestureDetector : public GestureDetector {
 public:
  SwipeGestureDetector() {}
  ~SwipeGestureDetector() override {}
  void appendObjectTypes(std::vector<ObjectType>& types) override;
  // One Swipe per entry of value 0 or 1, in entry order; other values are skipped.
  std::vector<Gesture*> detect(const FrameObjectInfo& info) override;
  // The same swipes, in the batch's storage.
  void detectInto(const FrameObjectInfo& info, GestureBatch& batch) override;
};

}  // namespace Kestrix

#endif
