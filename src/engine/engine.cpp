#include <kestrix/engine.h>

#include <new>

#include "engine/engine_private.h"

namespace Kestrix {

Engine::Engine() : d(nullptr) {}

Engine::~Engine() { delete d; }

int Engine::init(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || stride < 0) return -2;
  if (stride == 0) stride = width;
  if (stride < width) return -2;
  if (width > kMaxFrameSide || height > kMaxFrameSide) return -2;
  const int longSide = width > height ? width : height;
  const int shortSide = width > height ? height : width;
  if (longSide > kMaxAspectRatio * shortSide) return -2;
  if (d) return -3;
  try {
    d = new Private(width, height, stride);
  } catch (...) {
    d = nullptr;
    return -6;
  }
  return 0;
}

int Engine::handleImage(unsigned long long timestamp, unsigned char* image, Rotate rotation) {
  if (!image) return -2;
  if (!d) return -3;
  return d->handleImage(timestamp, image, rotation);
}

int Engine::setParameter(int id, int value) {
  if (!d) return -3;
  return d->setParameter(id, value);
}

int Engine::setParameter(int, float) { return d ? -2 : -3; }

int Engine::getParameter(int id, int* value) {
  if (!d) return -3;
  if (!value) return -2;
  return d->getParameter(id, value);
}

int Engine::getParameter(int, float*) { return d ? -2 : -3; }

int Engine::getBlackLevel() {
  if (!d) return -3;
  return d->getBlackLevel();
}

int Engine::registerGestureListener(int gestureType, GestureListener* listener) {
  if (!listener) return -2;
  if (!d) return -3;
  try {
    return d->registerGestureListener(gestureType, listener);
  } catch (...) {
    return -6;
  }
}

int Engine::unregisterGestureListener(int gestureType, GestureListener* listener) {
  if (!listener) return -2;
  if (!d) return -3;
  try {
    return d->unregisterGestureListener(gestureType, listener);
  } catch (...) {
    return -6;
  }
}

int Engine::registerStateListener(StateListener* listener) {
  if (!d) return -3;
  return d->registerStateListener(listener);
}

int Engine::unregisterStateListener(StateListener* listener) {
  if (!d) return -3;
  return d->unregisterStateListener(listener);
}

int Engine::registerMotionListener(MotionListener& listener) {
  if (!d) return -3;
  return d->registerMotionListener(listener);
}

int Engine::unregisterMotionListener(MotionListener& listener) {
  if (!d) return -3;
  return d->unregisterMotionListener(listener);
}

}  // namespace Kestrix
