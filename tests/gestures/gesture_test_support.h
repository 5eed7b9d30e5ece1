/*
 * Builds frame results for the gesture tests and turns the gestures that come out into short text.
 * makeInfo() packs objects and swipe entries into one result, and RecordingListener passes each
 * gesture it receives through describe() into a log that several listeners can share.
 */
#ifndef KESTRIX_TESTS_GESTURES_GESTURE_TEST_SUPPORT_H
#define KESTRIX_TESTS_GESTURES_GESTURE_TEST_SUPPORT_H

#include <map>
#include <mutex>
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

// The map orders objects by id whatever their order in the list, and of two objects with the same
// id only the first is kept. Swipe entries keep their order and are not checked, so tests can pass
// unknown values such as 7 or -1.
inline FrameObjectInfo makeInfo(unsigned long long timestamp,
                                const std::vector<ObjectPosition>& objects,
                                const std::vector<int>& swipes = std::vector<int>()) {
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

// "type 0 id 4 appeared" or "swipe 1".
inline std::string describe(const Gesture* gesture) {
  // The type number decides the cast: 6 is a swipe, and anything else is taken to be a presence
  // event.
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
  // Not owned; the log must stay alive for as long as gestures can arrive.
  std::vector<std::string>* log;
  std::mutex mutex;
};

}  // namespace testing
}  // namespace Kestrix

#endif
