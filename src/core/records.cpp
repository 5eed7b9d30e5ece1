/*
 * Holds one frame's tracking result and the rectangle and kind tests used to match objects. The
 * mutex guards the swipe entries alone; timestamp and positions are read and assigned outside it.
 */
#include "core/records.h"

#include "platform/scoped_lock.h"

namespace Kestrix {

FrameObjectInfo::FrameObjectInfo() : timestamp(0) {}

FrameObjectInfo::FrameObjectInfo(unsigned long long timestamp,
                                 const std::map<int, ObjectPosition>& positions)
    : timestamp(timestamp), positions(positions) {}

// The copy has a mutex of its own; the source's entries are read under the source's.
FrameObjectInfo::FrameObjectInfo(const FrameObjectInfo& other)
    : timestamp(other.timestamp),
      positions(other.positions),
      swipeEntries(other.getSwipeEntries()) {}

FrameObjectInfo& FrameObjectInfo::operator=(const FrameObjectInfo& other) {
  if (this == &other) return *this;
  // Copied out before this object's mutex is taken, so the two mutexes are never held together and
  // two objects assigned to each other cannot deadlock.
  std::vector<SwipeEntry> entries = other.getSwipeEntries();
  timestamp = other.timestamp;
  positions = other.positions;
  ScopedLock lock(&swipeEntriesMutex, ScopedLock::Blocking);
  swipeEntries.swap(entries);
  return *this;
}

FrameObjectInfo::~FrameObjectInfo() {}

void FrameObjectInfo::addSwipeEntry(const SwipeEntry& entry) {
  ScopedLock lock(&swipeEntriesMutex, ScopedLock::Blocking);
  swipeEntries.push_back(entry);
}

std::vector<SwipeEntry> FrameObjectInfo::getSwipeEntries() const {
  ScopedLock lock(&swipeEntriesMutex, ScopedLock::Blocking);
  return swipeEntries;
}

void getRectCenter(int& x, int& y, const cv::Rect& rect) {
  x = rect.x + rect.width / 2;
  y = rect.y + rect.height / 2;
}

bool isCompatibleType(ObjectType a, ObjectType b) {
  if (a == b) return true;
  return (a == OpenHand && b == Fist) || (a == Fist && b == OpenHand);
}

// Stricter than a plain intersection: 10 x 10 squares at (0, 0) and (6, 6) share a corner area,
// but their centres (5, 5) and (11, 11) lie outside each other's square, so the result is false.
bool rectsOverlap(const cv::Rect& a, const cv::Rect& b) {
  int x, y;
  getRectCenter(x, y, a);
  if (b.contains(cv::Point(x, y))) return true;
  getRectCenter(x, y, b);
  return a.contains(cv::Point(x, y));
}

}  // namespace Kestrix
