/*
 * Guards the host's entry points and forwards them to the Private object, which does the work.
 * That object exists only after a successful init; until then the calls answer
 * kResultNotInitialised, unless an argument check placed earlier refuses them first. Gesture
 * registrations and init turn exceptions into kResultException, while the other calls let them
 * pass to the host.
 */
#include <kestrix/engine.h>

#include <new>

#include "core/result_codes.h"
#include "engine/engine_private.h"

namespace Kestrix {

Engine::Engine() : d(nullptr) {}

Engine::~Engine() { delete d; }

int Engine::init(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || stride < 0) return kResultBadArgument;
  // Zero stands for rows without padding, so the stride becomes the width before the two are
  // compared.
  if (stride == 0) stride = width;
  if (stride < width) return kResultBadArgument;
  if (width > kMaxFrameSide || height > kMaxFrameSide) return kResultBadArgument;
  const int longSide = width > height ? width : height;
  const int shortSide = width > height ? height : width;
  if (longSide > kMaxAspectRatio * shortSide) return kResultBadArgument;
  // The arguments are checked first, so a repeated init with bad ones reports those. The existing
  // engine stays untouched either way.
  if (d) return kResultNotInitialised;
  try {
    d = new Private(width, height, stride);
  } catch (...) {
    // The constructor also throws when a thread cannot start. With d still null, init may be
    // called again.
    d = nullptr;
    return kResultException;
  }
  return kResultOk;
}

int Engine::handleImage(unsigned long long timestamp, unsigned char* image, Rotate rotation) {
  if (!image) return kResultBadArgument;
  if (!d) return kResultNotInitialised;
  return d->handleImage(timestamp, image, rotation);
}

int Engine::setParameter(int id, int value) {
  if (!d) return kResultNotInitialised;
  return d->setParameter(id, value);
}

// No parameter is served as a float, so the id is not looked at; only the engine's state decides
// which error is returned.
int Engine::setParameter(int, float) { return d ? kResultBadArgument : kResultNotInitialised; }

int Engine::getParameter(int id, int* value) {
  if (!d) return kResultNotInitialised;
  if (!value) return kResultBadArgument;
  return d->getParameter(id, value);
}

int Engine::getParameter(int, float*) { return d ? kResultBadArgument : kResultNotInitialised; }

int Engine::getBlackLevel() {
  if (!d) return kResultNotInitialised;
  return d->getBlackLevel();
}

// The null check comes before the state check, so a null listener gives kResultBadArgument even
// without an engine.
int Engine::registerGestureListener(int gestureType, GestureListener* listener) {
  if (!listener) return kResultBadArgument;
  if (!d) return kResultNotInitialised;
  try {
    return d->registerGestureListener(gestureType, listener);
  } catch (...) {
    return kResultException;
  }
}

int Engine::unregisterGestureListener(int gestureType, GestureListener* listener) {
  if (!listener) return kResultBadArgument;
  if (!d) return kResultNotInitialised;
  try {
    return d->unregisterGestureListener(gestureType, listener);
  } catch (...) {
    return kResultException;
  }
}

int Engine::registerStateListener(StateListener* listener) {
  if (!d) return kResultNotInitialised;
  return d->registerStateListener(listener);
}

int Engine::unregisterStateListener(StateListener* listener) {
  if (!d) return kResultNotInitialised;
  return d->unregisterStateListener(listener);
}

int Engine::registerMotionListener(MotionListener& listener) {
  if (!d) return kResultNotInitialised;
  return d->registerMotionListener(listener);
}

int Engine::unregisterMotionListener(MotionListener& listener) {
  if (!d) return kResultNotInitialised;
  return d->unregisterMotionListener(listener);
}

}  // namespace Kestrix
