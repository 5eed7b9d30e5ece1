/*
 * Creates a Swipe event, stamped with the result's time, for each usable swipe entry; no object
 * kinds are requested because positions are not read.
 */
#include "gestures/swipe_gesture_detector.h"

#include <kestrix/gesture.h>

namespace Kestrix {

void SwipeGestureDetector::appendObjectTypes(std::vector<ObjectType>&) {}

std::vector<Gesture*> SwipeGestureDetector::detect(const FrameObjectInfo& info) {
  const std::vector<SwipeEntry> entries = info.getSwipeEntries();
  GestureList result;
  for (size_t i = 0; i < entries.size(); ++i) {
    const int direction = entries[i].getDirection();
    // Filtering first keeps the cast below within the two named directions.
    if (direction != Swipe::Right && direction != Swipe::Left) continue;
    result.add(new Swipe(info.getTimestamp(), static_cast<Swipe::Direction>(direction)));
  }
  return result.release();
}

}  // namespace Kestrix
