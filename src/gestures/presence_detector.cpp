/*
 * Compares the objects of one kind in a result with those remembered from the previous call and
 * creates an event for each difference. Present objects are handled first, which also builds the
 * map of current positions; the second pass uses that map to find what is gone. The map then
 * becomes the memory for the next call, so results must be passed in order.
 */
#include "gestures/presence_detector.h"

namespace Kestrix {

void PresenceDetector::appendObjectTypes(std::vector<ObjectType>& types) { types.push_back(kind); }

std::vector<Gesture*> PresenceDetector::detect(const FrameObjectInfo& info) {
  const unsigned long long t = info.getTimestamp();
  GestureList result;
  std::map<int, ObjectPosition> current;

  const std::map<int, ObjectPosition>& positions = info.getPositions();
  for (std::map<int, ObjectPosition>::const_iterator it = positions.begin(); it != positions.end();
       ++it) {
    const ObjectPosition& p = it->second;
    if (p.type != kind) continue;
    const int id = it->first;
    std::map<int, ObjectPosition>::const_iterator previous = previousPositions.find(id);
    if (previous == previousPositions.end()) {
      result.add(createPresence(t, id, ObjectPresence::Appeared, p.centerX, p.centerY, p.z,
                                p.prevCenterX, p.prevCenterY, p.prevZ, p.width, p.height));
    } else if (p.centerX != p.prevCenterX || p.centerY != p.prevCenterY || p.z != p.prevZ ||
               p.width != previous->second.width || p.height != previous->second.height) {
      // Movement is judged by the previous centre stored in the record itself, size by the
      // remembered position. A width going from 40 to 42 around a fixed centre therefore counts as
      // Moved.
      result.add(createPresence(t, id, ObjectPresence::Moved, p.centerX, p.centerY, p.z,
                                p.prevCenterX, p.prevCenterY, p.prevZ, p.width, p.height));
    }
    // Ids arrive in ascending order, so the end hint makes each insertion cheap.
    current.insert(current.end(), std::make_pair(id, p));
  }

  // Objects remembered from the previous result and missing from this one.
  for (std::map<int, ObjectPosition>::const_iterator it = previousPositions.begin();
       it != previousPositions.end(); ++it) {
    // An id that is still present but now has another kind was skipped above, so it is reported as
    // disappeared too.
    if (current.count(it->first)) continue;
    const ObjectPosition& p = it->second;
    result.add(createPresence(t, it->first, ObjectPresence::Disappeared, p.centerX, p.centerY, p.z,
                              p.centerX, p.centerY, p.z, p.width, p.height));
  }

  std::vector<Gesture*> gestures = result.release();
  // Swapped last, so an exception in an earlier step leaves the old positions for the next
  // comparison.
  previousPositions.swap(current);
  return gestures;
}

}  // namespace Kestrix
