#include <kestrix/engine.h>
#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

namespace Kestrix {

Gesture::Gesture(unsigned long long timestamp) : timestamp(timestamp) {}
Gesture::~Gesture() {}
unsigned long long Gesture::getTimestamp() const { return timestamp; }
// The object must come from new and is gone afterwards. A dispatch deletes its gestures itself
// once the listeners have run, so a listener may destroy a clone but not the gesture it was
// passed.
void Gesture::destroy() { delete this; }

ObjectPresence::ObjectPresence(unsigned long long timestamp, int objectId, Action action,
                               int centerX, int centerY, int z, int prevCenterX, int prevCenterY,
                               int prevZ, int width, int height)
    : Gesture(timestamp),
      objectId(objectId),
      centerX(centerX),
      centerY(centerY),
      z(z),
      prevCenterX(prevCenterX),
      prevCenterY(prevCenterY),
      prevZ(prevZ),
      width(width),
      height(height),
      action(action) {}

ObjectPresence::~ObjectPresence() {}
int ObjectPresence::getObjectId() const { return objectId; }
ObjectPresence::Action ObjectPresence::getAction() const { return action; }
int ObjectPresence::getCenterX() const { return centerX; }
int ObjectPresence::getCenterY() const { return centerY; }
int ObjectPresence::getZ() const { return z; }
int ObjectPresence::getPrevCenterX() const { return prevCenterX; }
int ObjectPresence::getPrevCenterY() const { return prevCenterY; }
int ObjectPresence::getPrevZ() const { return prevZ; }
int ObjectPresence::getWidth() const { return width; }
int ObjectPresence::getHeight() const { return height; }

// Defines the members that each presence class needs for itself. clone must name the concrete
// class, so that the copy keeps its type: cloning a FistPresence gives a new FistPresence whose
// getType is 1. The caller owns the copy.
#define KESTRIX_PRESENCE_KIND(Class, type)                                                         \
  Class::Class(unsigned long long timestamp, int objectId, Action action, int centerX,             \
               int centerY, int z, int prevCenterX, int prevCenterY, int prevZ, int width,         \
               int height)                                                                         \
      : ObjectPresence(timestamp, objectId, action, centerX, centerY, z, prevCenterX, prevCenterY, \
                       prevZ, width, height) {}                                                    \
  Class::~Class() {}                                                                               \
  Gesture* Class::clone() const { return new Class(*this); }                                       \
  int Class::getType() const { return type; }

KESTRIX_PRESENCE_KIND(OpenHandPresence, Engine::OpenHandGesture)
KESTRIX_PRESENCE_KIND(FistPresence, Engine::FistGesture)
KESTRIX_PRESENCE_KIND(FacePresence, Engine::FaceGesture)
KESTRIX_PRESENCE_KIND(ThumbsUpPresence, Engine::ThumbsUpGesture)

#undef KESTRIX_PRESENCE_KIND

Swipe::Swipe(unsigned long long timestamp, Direction direction)
    : Gesture(timestamp), direction(direction) {}
Swipe::~Swipe() {}
Gesture* Swipe::clone() const { return new Swipe(*this); }
int Swipe::getType() const { return Engine::SwipeGesture; }
Swipe::Direction Swipe::getDirection() const { return direction; }

GestureListener::~GestureListener() {}

}  // namespace Kestrix
