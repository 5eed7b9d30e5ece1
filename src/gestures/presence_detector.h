#ifndef KESTRIX_GESTURES_PRESENCE_DETECTOR_H
#define KESTRIX_GESTURES_PRESENCE_DETECTOR_H

#include <map>
#include <vector>

#include <kestrix/gesture.h>

#include "gestures/gesture_detector.h"

namespace Kestrix {

// Reports the objects of one kind that appeared, moved or changed size, or vanished
// since the previous result.
class PresenceDetector : public GestureDetector {
 public:
  explicit PresenceDetector(ObjectType kind) : kind(kind) {}
  ~PresenceDetector() override {}

  void appendObjectTypes(std::vector<ObjectType>& types) override;
  // The events of present objects in ascending id, then the disappearances in
  // ascending id. The remembered positions change only when the call succeeds.
  std::vector<Gesture*> detect(const FrameObjectInfo& info) override;
  // The same events, built with emplacePresence. Once warm, remembering the positions
  // allocates nothing either: the map's nodes are used again.
  void detectInto(const FrameObjectInfo& info, GestureBatch& batch) override;

  virtual ObjectPresence* createPresence(unsigned long long timestamp, int objectId,
                                         ObjectPresence::Action action, int centerX, int centerY,
                                         int z, int prevCenterX, int prevCenterY, int prevZ,
                                         int width, int height) = 0;
  // The event of createPresence, held by batch. This form adds createPresence's.
  virtual ObjectPresence* emplacePresence(GestureBatch& batch, unsigned long long timestamp,
                                          int objectId, ObjectPresence::Action action, int centerX,
                                          int centerY, int z, int prevCenterX, int prevCenterY,
                                          int prevZ, int width, int height);

 private:
  typedef std::map<int, ObjectPosition> Positions;

  // Calls make(action, id, centerX, centerY, z, prevCenterX, prevCenterY, prevZ, width,
  // height) for every event of info, in order. Changes nothing.
  template <class Make>
  void compare(const FrameObjectInfo& info, Make make) const;
  // previousPositions = info's objects of the kind, in nodes used before where there
  // are. Changes nothing when it throws.
  void remember(const FrameObjectInfo& info);

  Positions previousPositions;
  ObjectType kind;
  std::vector<Positions::node_type> spareNodes;
};

// The presence detector of one kind, creating that kind's event class.
template <class Presence, ObjectType Kind>
class KindPresenceDetector : public PresenceDetector {
 public:
  KindPresenceDetector() : PresenceDetector(Kind) {}
  ObjectPresence* createPresence(unsigned long long timestamp, int objectId,
                                 ObjectPresence::Action action, int centerX, int centerY, int z,
                                 int prevCenterX, int prevCenterY, int prevZ, int width,
                                 int height) override {
    return new Presence(timestamp, objectId, action, centerX, centerY, z, prevCenterX, prevCenterY,
                        prevZ, width, height);
  }
  ObjectPresence* emplacePresence(GestureBatch& batch, unsigned long long timestamp, int objectId,
                                  ObjectPresence::Action action, int centerX, int centerY, int z,
                                  int prevCenterX, int prevCenterY, int prevZ, int width,
                                  int height) override {
    return batch.emplace<Presence>(timestamp, objectId, action, centerX, centerY, z, prevCenterX,
                                   prevCenterY, prevZ, width, height);
  }
};

typedef KindPresenceDetector<OpenHandPresence, OpenHand> OpenHandPresenceDetector;
typedef KindPresenceDetector<FistPresence, Fist> FistPresenceDetector;
typedef KindPresenceDetector<FacePresence, Face> FacePresenceDetector;
typedef KindPresenceDetector<ThumbsUpPresence, ThumbsUp> ThumbsUpPresenceDetector;

}  // namespace Kestrix

#endif
