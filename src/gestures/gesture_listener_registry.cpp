#include "gestures/gesture_listener_registry.h"

#include <algorithm>

#include <kestrix/engine.h>
#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

#include "core/result_codes.h"
#include "gestures/presence_detector.h"
#include "gestures/swipe_gesture_detector.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {

// The dispatches running on this thread, innermost first.
struct DispatchFrame {
  const GestureListenerRegistry* registry;
  DispatchFrame* outer;
};

thread_local DispatchFrame* runningDispatches = nullptr;

// Puts a frame on this thread's chain and takes it off again, also by an exception. Not copyable,
// because the chain points into the object itself.
class DispatchScope {
 public:
  explicit DispatchScope(const GestureListenerRegistry* registry) {
    frame.registry = registry;
    frame.outer = runningDispatches;
    runningDispatches = &frame;
  }
  ~DispatchScope() { runningDispatches = frame.outer; }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  DispatchFrame frame;
};

}  // namespace

GestureListenerRegistry::GestureListenerRegistry() {}

GestureListenerRegistry::~GestureListenerRegistry() { entries.clear(); }

// True for a dispatch of any registry, whereas dispatchesOnThisThread asks about this one. A
// listener called by one registry may thus query another, which then locks its own mutex as usual.
bool GestureListenerRegistry::isDispatchingOnThisThread() { return runningDispatches != nullptr; }

bool GestureListenerRegistry::dispatchesOnThisThread() const {
  for (const DispatchFrame* f = runningDispatches; f; f = f->outer) {
    if (f->registry == this) return true;
  }
  return false;
}

// Null for a type without a detector; addListener then stores nothing and leaves neededTypes as it
// was.
GestureDetector* GestureListenerRegistry::createDetector(int gestureType) {
  switch (gestureType) {
    case 0: return new OpenHandPresenceDetector();
    case 1: return new FistPresenceDetector();
    case 2: return new FacePresenceDetector();
    case 3: return new ThumbsUpPresenceDetector();
    case 6: return new SwipeGestureDetector();
    default: return nullptr;
  }
}

int GestureListenerRegistry::addListener(int gestureType, GestureListener* listener,
                                         std::vector<ObjectType>& neededTypes) {
  if (isDispatchingOnThisThread()) return kResultBadArgument;
  const size_t neededBefore = neededTypes.size();
  int result = kResultOk;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    std::map<int, Entry>::iterator it = entries.find(gestureType);
    if (it != entries.end()) {
      it->second.listeners.push_back(listener);
    } else {
      std::unique_ptr<GestureDetector> detector(createDetector(gestureType));
      if (detector) {
        Entry entry;
        entry.listeners.push_back(listener);
        detector->appendObjectTypes(neededTypes);
        entry.detector = std::move(detector);
        // The entry is stored whole or not at all.
        entries.insert(std::make_pair(gestureType, std::move(entry)));
      }
    }
  } catch (...) {
    neededTypes.resize(neededBefore, OpenHand);
    result = kResultException;
  }
  return result;
}

int GestureListenerRegistry::removeListener(int gestureType, GestureListener* listener,
                                            std::vector<ObjectType>& releasedTypes) {
  return remove(gestureType, listener, releasedTypes, false);
}

int GestureListenerRegistry::removeLatestListener(int gestureType, GestureListener* listener,
                                                  std::vector<ObjectType>& releasedTypes) {
  return remove(gestureType, listener, releasedTypes, true);
}

int GestureListenerRegistry::remove(int gestureType, GestureListener* listener,
                                    std::vector<ObjectType>& releasedTypes, bool latest) {
  if (isDispatchingOnThisThread()) return kResultBadArgument;
  int result = kResultOk;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    std::map<int, Entry>::iterator it = entries.find(gestureType);
    if (it == entries.end()) {
      result = kResultBadArgument;
    } else {
      std::vector<GestureListener*>& listeners = it->second.listeners;
      std::vector<GestureListener*>::iterator found = listeners.end();
      if (latest) {
        std::vector<GestureListener*>::reverse_iterator r =
            std::find(listeners.rbegin(), listeners.rend(), listener);
        if (r != listeners.rend()) found = r.base() - 1;
      } else {
        found = std::find(listeners.begin(), listeners.end(), listener);
      }
      if (found == listeners.end()) {
        result = kResultBadArgument;
      } else if (listeners.size() > 1) {
        listeners.erase(found);
      } else {
        // The last listener: report the kinds first, so that a failure changes nothing.
        std::vector<ObjectType> kinds;
        it->second.detector->appendObjectTypes(kinds);
        releasedTypes.reserve(releasedTypes.size() + kinds.size());
        releasedTypes.insert(releasedTypes.end(), kinds.begin(), kinds.end());
        entries.erase(it);
      }
    }
  } catch (...) {
    result = kResultBadArgument;
  }
  return result;
}

void GestureListenerRegistry::dispatch(const FrameObjectInfo& info) {
  if (isDispatchingOnThisThread()) return;
  DispatchScope scope(this);
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    for (std::map<int, Entry>::iterator it = entries.begin(); it != entries.end(); ++it) {
      it->second.detector->detectInto(info, gestures);
      const std::vector<GestureListener*>& listeners = it->second.listeners;
      for (size_t g = 0; g < gestures.size(); ++g) {
        for (size_t l = 0; l < listeners.size(); ++l) {
          try {
            listeners[l]->onGesture(gestures[g]);
          } catch (...) {
            // A listener's failure is its own; the others still get the gesture.
          }
        }
        gestures.destroyAt(g);
      }
      gestures.clear();
    }
  } catch (...) {
    // A detector failed: the rest of this pass is skipped.
  }
  gestures.clear();
}

std::vector<GestureListener*> GestureListenerRegistry::getListeners(int gestureType) {
  // Inside a dispatch this thread already holds the mutex.
  if (dispatchesOnThisThread()) return listenersOf(gestureType);
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return listenersOf(gestureType);
}

// The caller must hold the mutex. Returns a copy, which stays usable after unlocking, and an empty
// one for a type without listeners.
std::vector<GestureListener*> GestureListenerRegistry::listenersOf(int gestureType) const {
  std::map<int, Entry>::const_iterator it = entries.find(gestureType);
  return it != entries.end() ? it->second.listeners : std::vector<GestureListener*>();
}

}  // namespace Kestrix
