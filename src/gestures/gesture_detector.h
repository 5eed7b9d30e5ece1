#ifndef KESTRIX_GESTURES_GESTURE_DETECTOR_H
#define KESTRIX_GESTURES_GESTURE_DETECTOR_H

#include <vector>

#include "core/records.h"

namespace Kestrix {

class Gesture;

// Turns tracker results into the gestures of one gesture type.
class GestureDetector {
 public:
  virtual ~GestureDetector() {}
  // Appends the object kinds that must be detected for this detector.
  virtual void appendObjectTypes(std::vector<ObjectType>& types) = 0;
  // New heap gestures for one result; the caller owns them. On an exception nothing
  // is leaked and the detector's state is as before the call.
  virtual std::vector<Gesture*> detect(const FrameObjectInfo& info) = 0;
};

// Owns a list of gestures until they are released.
class GestureList {
 public:
  GestureList() {}
  explicit GestureList(std::vector<Gesture*>&& gestures) : gestures(std::move(gestures)) {}
  ~GestureList();
  GestureList(const GestureList&) = delete;
  GestureList& operator=(const GestureList&) = delete;

  // Takes ownership of gesture; deletes it if it cannot be stored.
  void add(Gesture* gesture);
  size_t size() const { return gestures.size(); }
  Gesture* operator[](size_t i) const { return gestures[i]; }
  // Deletes the gesture at i now.
  void destroyAt(size_t i);
  // Hands every gesture to the caller.
  std::vector<Gesture*> release();

 private:
  std::vector<Gesture*> gestures;
};

}  // namespace Kestrix

#endif
