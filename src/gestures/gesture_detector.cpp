/*
 * Owns heap gestures through raw pointers, deleting them or handing them over.
 */
#include "gestures/gesture_detector.h"

#include <kestrix/gesture.h>

namespace Kestrix {

GestureList::~GestureList() {
  for (size_t i = 0; i < gestures.size(); ++i) delete gestures[i];
}

void GestureList::add(Gesture* gesture) {
  try {
    gestures.push_back(gesture);
  } catch (...) {
    delete gesture;
    throw;
  }
}

void GestureList::destroyAt(size_t i) {
  delete gestures[i];
  // The slot stays, so indexes hold, and the destructor's delete of null does nothing.
  gestures[i] = nullptr;
}

std::vector<Gesture*> GestureList::release() {
  std::vector<Gesture*> result;
  result.swap(gestures);
  return result;
}

}  // namespace Kestrix
