#ifndef KESTRIX_CORE_RECORDS_H
#define KESTRIX_CORE_RECORDS_H

#include <stdint.h>

#include <map>
#include <vector>

#include <opencv2/core/core.hpp>

#include "core/object_kinds.h"
#include "platform/mutex.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

// One tracked object: centre and size in pixels of the caller's full-size frame after
// the frame's rotation; z is a relative distance value.
struct ObjectPosition {
  ObjectPosition(int id, int type, int centerX, int centerY, int z, int prevCenterX,
                 int prevCenterY, int prevZ, int width, int height)
      : id(id),
        type(type),
        centerX(centerX),
        centerY(centerY),
        z(z),
        prevCenterX(prevCenterX),
        prevCenterY(prevCenterY),
        prevZ(prevZ),
        width(width),
        height(height) {}

  int32_t id;
  int32_t type;
  int32_t centerX;
  int32_t centerY;
  int32_t z;
  int32_t prevCenterX;
  int32_t prevCenterY;
  int32_t prevZ;
  int32_t width;
  int32_t height;
};

// One swipe found by a frame detector: a Swipe::Direction value.
class SwipeEntry {
 public:
  explicit SwipeEntry(int direction) : direction(direction) {}
  ~SwipeEntry() {}
  int getDirection() const { return direction; }

 private:
  int32_t direction;
};

// The tracker thread's result for one frame.
class FrameObjectInfo {
 public:
  FrameObjectInfo();
  FrameObjectInfo(unsigned long long timestamp, const std::map<int, ObjectPosition>& positions);
  FrameObjectInfo(const FrameObjectInfo& other);
  FrameObjectInfo& operator=(const FrameObjectInfo& other);
  ~FrameObjectInfo();

  unsigned long long getTimestamp() const { return timestamp; }
  const std::map<int, ObjectPosition>& getPositions() const { return positions; }

  void addSwipeEntry(const SwipeEntry& entry);
  std::vector<SwipeEntry> getSwipeEntries() const;
  // Calls f(entry) for every entry in order under the entries' mutex, copying nothing;
  // f must not add entries to this result.
  template <class F>
  void forEachSwipeEntry(F f) const {
    ScopedLock lock(&swipeEntriesMutex, ScopedLock::Blocking);
    for (size_t i = 0; i < swipeEntries.size(); ++i) f(swipeEntries[i]);
  }

 private:
  uint64_t timestamp;
  std::map<int, ObjectPosition> positions;
  std::vector<SwipeEntry> swipeEntries;
  mutable Mutex swipeEntriesMutex;
};

// Centre of a rectangle, truncating towards zero.
void getRectCenter(int& x, int& y, const cv::Rect& rect);

// Equal kinds, or open hand and fist.
bool isCompatibleType(ObjectType a, ObjectType b);

// b contains a's centre, or a contains b's.
bool rectsOverlap(const cv::Rect& a, const cv::Rect& b);

}  // namespace Kestrix

#endif
