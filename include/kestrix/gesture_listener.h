#ifndef KESTRIX_GESTURE_LISTENER_H
#define KESTRIX_GESTURE_LISTENER_H

#include <kestrix/export.h>

namespace Kestrix {

class Gesture;

// Implemented by the host: receives the gestures of the types it is registered for,
// on the thread that calls Engine::handleImage. The engine keeps the pointer until
// the listener is unregistered and never deletes it.
//
// The gesture belongs to the engine and is valid during the call only; clone() it to
// keep it. An exception thrown here is swallowed by the engine.
//
// From inside onGesture, Engine::registerGestureListener,
// Engine::unregisterGestureListener and Engine::handleImage of any engine, the one that
// is delivering or another, are refused with -2 and change nothing.
class KESTRIX_API GestureListener {
 public:
  virtual ~GestureListener();
  virtual void onGesture(Gesture* gesture) = 0;
};

}  // namespace Kestrix

#endif
