/*
 * Builds input frames for gesture tests and turns the resulting gestures into values that can be
 * compared and printed. Objects and swipe values go into a FrameObjectInfo; gestures that come
 * back are flattened into an Event for exact checks, or into a short string that a listener
 * appends to a log. Type 6 is treated as a swipe throughout, and every other type is cast to
 * ObjectPresence without a check.
 */
#ifndef KESTRIX_TESTS_GESTURES_GESTURE_TEST_SUPPORT_H
#define KESTRIX_TESTS_GESTURES_GESTURE_TEST_SUPPORT_H

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

#include "core/records.h"

namespace Kestrix {
namespace testing {

// A still object: its centre and z equal their previous values.
inline ObjectPosition stillObject(int id, int type, int width = 20, int height = 20) {
  return ObjectPosition(id, type, 100, 100, 50, 100, 100, 50, width, height);
}

inline FrameObjectInfo makeInfo(unsigned long long timestamp,
                                const std::vector<ObjectPosition>& objects,
                                const std::vector<int>& swipes = std::vector<int>()) {
  // Keyed by id: objects end up in ascending id order, whatever their order in the vector, and of
  // two with the same id only the first is kept.
  std::map<int, ObjectPosition> positions;
  for (const ObjectPosition& p : objects) positions.insert(std::make_pair(p.id, p));
  FrameObjectInfo info(timestamp, positions);
  for (int s : swipes) info.addSwipeEntry(SwipeEntry(s));
  return info;
}

inline const char* actionName(ObjectPresence::Action action) {
  switch (action) {
    case ObjectPresence::Appeared: return "appeared";
    case ObjectPresence::Moved: return "moved";
    case ObjectPresence::Disappeared: return "disappeared";
  }
  return "?";
}

// One gesture with every getter's value, for exact comparisons. A swipe has id -1.
struct Event {
  int type;
  unsigned long long timestamp;
  int id;
  ObjectPresence::Action action;
  // eventOf fills the array by position, so its initializer must keep this order.
  int values[8];  // centerX, centerY, z, prevCenterX, prevCenterY, prevZ, width, height
  // Stays -1 for object gestures, so it never decides a comparison between two of them.
  int direction = -1;

  bool operator==(const Event& o) const {
    return type == o.type && timestamp == o.timestamp && id == o.id && action == o.action &&
           std::equal(values, values + 8, o.values) && direction == o.direction;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  // Leaves out the id, action and values, which eventOf sets to the same fillers for every swipe.
  if (e.type == 6) return out << "{swipe t " << e.timestamp << " direction " << e.direction << "}";
  out << "{type " << e.type << " t " << e.timestamp << " id " << e.id << " " << actionName(e.action)
      << " [";
  for (int i = 0; i < 8; ++i) out << (i ? "," : "") << e.values[i];
  return out << "]}";
}

inline Event eventOf(const Gesture* gesture) {
  if (gesture->getType() == 6) {
    // The empty braces zero all eight values. An expected swipe must carry the same fillers,
    // including Appeared, because operator== compares them too.
    Event e = {6, gesture->getTimestamp(), -1, ObjectPresence::Appeared, {}};
    e.direction = static_cast<const Swipe*>(gesture)->getDirection();
    return e;
  }
  const ObjectPresence* p = static_cast<const ObjectPresence*>(gesture);
  return Event{p->getType(),
               p->getTimestamp(),
               p->getObjectId(),
               p->getAction(),
               {p->getCenterX(), p->getCenterY(), p->getZ(), p->getPrevCenterX(),
                p->getPrevCenterY(), p->getPrevZ(), p->getWidth(), p->getHeight()}};
}

// "type 0 id 4 appeared" or "swipe 1".
inline std::string describe(const Gesture* gesture) {
  // Timestamp and coordinates are dropped, so log comparisons check which gestures came and in
  // what order, not where or when.
  if (gesture->getType() == 6) {
    return "swipe " + std::to_string(static_cast<const Swipe*>(gesture)->getDirection());
  }
  const ObjectPresence* p = static_cast<const ObjectPresence*>(gesture);
  return "type " + std::to_string(p->getType()) + " id " + std::to_string(p->getObjectId()) + " " +
         actionName(p->getAction());
}

// Writes "<name>: <gesture>" to a shared log for every gesture.
class RecordingListener : public GestureListener {
 public:
  RecordingListener(const std::string& name, std::vector<std::string>* log)
      : name(name), log(log) {}
  void onGesture(Gesture* gesture) override {
    std::lock_guard<std::mutex> lock(mutex);
    log->push_back(name + ": " + describe(gesture));
  }

 private:
  std::string name;
  // Not owned: the log must outlive the listener's last callback.
  std::vector<std::string>* log;
  std::mutex mutex;
};

}  // namespace testing
}  // namespace Kestrix

#endif
