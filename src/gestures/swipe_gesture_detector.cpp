/*
 * Filters the swipe entries of a result down to the two known directions and builds one event for
 * each, either as separate objects or inside a batch.
 */
#include "gestures/swipe_gesture_detector.h"

#include <kestrix/gesture.h>

namespace Kestrix {

namespace {

// Calls make(direction) for every entry of info that names a direction, in entry order.
template <class Make>
void forEachSwipe(const FrameObjectInfo& info, Make make) {
  info.forEachSwipeEntry([&](const SwipeEntry& entry) {
    const int direction = entry.getDirection();
    // Checked before the cast, so make receives only these two enumerators.
    if (direction == Swipe::Right || direction == Swipe::Left)
      make(static_cast<Swipe::Direction>(direction));
  });
}

}  // namespace

// Swipes come from the result's swipe entries, so no object kind is requested.
void SwipeGestureDetector::appendObjectTypes(std::vector<ObjectType>&) {}

std::vector<Gesture*> SwipeGestureDetector::detect(const FrameObjectInfo& info) {
  GestureList result;
  forEachSwipe(info, [&](Swipe::Direction direction) {
    result.add(new Swipe(info.getTimestamp(), direction));
  });
  return result.release();
}

void SwipeGestureDetector::detectInto(const FrameObjectInfo& info, GestureBatch& batch) {
  forEachSwipe(info, [&](Swipe::Direction direction) {
    batch.emplace<Swipe>(info.getTimestamp(), direction);
  });
}

}  // namespace Kestrix
