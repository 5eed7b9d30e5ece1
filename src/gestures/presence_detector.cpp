/*
 * Compares each result with the one before it and turns the differences into presence events for
 * objects of one kind. detect and detectInto both run compare, which only reads, and then
 * remember, which replaces previousPositions; they differ in where the events are kept. The order
 * matters: remembering first would make new objects look known and hide the vanished ones. If
 * building an event throws, remember is not reached and the next call compares against the same
 * old positions.
 */
#include "gestures/presence_detector.h"

#include <algorithm>
#include <utility>

namespace Kestrix {

void PresenceDetector::appendObjectTypes(std::vector<ObjectType>& types) { types.push_back(kind); }

template <class Make>
void PresenceDetector::compare(const FrameObjectInfo& info, Make make) const {
  const Positions& positions = info.getPositions();
  for (Positions::const_iterator it = positions.begin(); it != positions.end(); ++it) {
    const ObjectPosition& p = it->second;
    if (p.type != kind) continue;
    const int id = it->first;
    Positions::const_iterator previous = previousPositions.find(id);
    // previousPositions holds this kind only, so an id last seen with another type counts as
    // appeared.
    if (previous == previousPositions.end()) {
      make(ObjectPresence::Appeared, id, p.centerX, p.centerY, p.z, p.prevCenterX, p.prevCenterY,
           p.prevZ, p.width, p.height);
    } else if (p.centerX != p.prevCenterX || p.centerY != p.prevCenterY || p.z != p.prevZ ||
               p.width != previous->second.width || p.height != previous->second.height) {
      // The previous centre comes from the object itself; only the size is checked against the
      // remembered entry.
      make(ObjectPresence::Moved, id, p.centerX, p.centerY, p.z, p.prevCenterX, p.prevCenterY,
           p.prevZ, p.width, p.height);
    }
  }

  // Objects remembered from the previous result and missing from this one.
  for (Positions::const_iterator it = previousPositions.begin(); it != previousPositions.end();
       ++it) {
    Positions::const_iterator present = positions.find(it->first);
    // An id that is still present but now has another type has vanished for this kind.
    if (present != positions.end() && present->second.type == kind) continue;
    const ObjectPosition& p = it->second;
    // The remembered position serves as both current and previous, so the event shows no movement.
    make(ObjectPresence::Disappeared, it->first, p.centerX, p.centerY, p.z, p.centerX, p.centerY,
         p.z, p.width, p.height);
  }
}

void PresenceDetector::remember(const FrameObjectInfo& info) {
  const Positions& positions = info.getPositions();
  size_t count = 0;
  for (Positions::const_iterator it = positions.begin(); it != positions.end(); ++it)
    if (it->second.type == kind) ++count;
  // Every node the result needs, and room for all of them, first: nothing after fails.
  const size_t nodes = previousPositions.size() + spareNodes.size();
  spareNodes.reserve(std::max(nodes, count));
  // With 2 remembered nodes, 1 spare and a count of 5, this makes 2 more.
  while (previousPositions.size() + spareNodes.size() < count) {
    Positions made;
    // Any element will do, since key and value are overwritten below; a count above 0 means
    // positions is not empty.
    made.insert(*positions.begin());
    spareNodes.push_back(made.extract(made.begin()));
  }
  // extract unlinks a node without allocating, and the space reserved above keeps push_back from
  // reallocating.
  while (!previousPositions.empty())
    spareNodes.push_back(previousPositions.extract(previousPositions.begin()));
  for (Positions::const_iterator it = positions.begin(); it != positions.end(); ++it) {
    if (it->second.type != kind) continue;
    Positions::node_type node = std::move(spareNodes.back());
    spareNodes.pop_back();
    node.key() = it->first;
    node.mapped() = it->second;
    // Ids arrive in ascending order, so end is the right hint and no search is needed.
    previousPositions.insert(previousPositions.end(), std::move(node));
  }
}

std::vector<Gesture*> PresenceDetector::detect(const FrameObjectInfo& info) {
  const unsigned long long t = info.getTimestamp();
  GestureList result;
  compare(info, [&](ObjectPresence::Action action, int id, int centerX, int centerY, int z,
                    int prevCenterX, int prevCenterY, int prevZ, int width, int height) {
    result.add(createPresence(t, id, action, centerX, centerY, z, prevCenterX, prevCenterY, prevZ,
                              width, height));
  });
  remember(info);
  return result.release();
}

void PresenceDetector::detectInto(const FrameObjectInfo& info, GestureBatch& batch) {
  const unsigned long long t = info.getTimestamp();
  compare(info, [&](ObjectPresence::Action action, int id, int centerX, int centerY, int z,
                    int prevCenterX, int prevCenterY, int prevZ, int width, int height) {
    emplacePresence(batch, t, id, action, centerX, centerY, z, prevCenterX, prevCenterY, prevZ,
                    width, height);
  });
  remember(info);
}

ObjectPresence* PresenceDetector::emplacePresence(GestureBatch& batch, unsigned long long timestamp,
                                                  int objectId, ObjectPresence::Action action,
                                                  int centerX, int centerY, int z, int prevCenterX,
                                                  int prevCenterY, int prevZ, int width,
                                                  int height) {
  ObjectPresence* presence = createPresence(timestamp, objectId, action, centerX, centerY, z,
                                            prevCenterX, prevCenterY, prevZ, width, height);
  batch.adopt(presence);
  return presence;
}

}  // namespace Kestrix
