#ifndef KESTRIX_GESTURES_GESTURE_LISTENER_REGISTRY_H
#define KESTRIX_GESTURES_GESTURE_LISTENER_REGISTRY_H

#include <map>
#include <memory>
#include <vector>

#include "core/records.h"
#include "gestures/gesture_detector.h"
#include "platform/mutex.h"

namespace Kestrix {

class GestureListener;

// The gesture listeners per gesture type, each type with the detector its listeners
// share (created with the type's first listener, deleted with its last).
//
// dispatch holds the registry's mutex while listeners run. A listener that calls
// addListener, removeListener or dispatch of any registry, its own or another one, is
// refused (-2, or nothing for dispatch): its own would deadlock on this thread, and two
// registries delivering on two threads, each calling into the other, would deadlock
// both. isDispatchingOnThisThread lets the engine refuse its entry points the same way.
class GestureListenerRegistry {
 public:
  GestureListenerRegistry();
  ~GestureListenerRegistry();
  GestureListenerRegistry(const GestureListenerRegistry&) = delete;
  GestureListenerRegistry& operator=(const GestureListenerRegistry&) = delete;

  // Appends the listener to the type's list (duplicates allowed). When this call
  // creates the type's detector, neededTypes receives the object kinds it needs.
  // Types without a detector (anything but 0 to 3 and 6) register nothing. 0, -2
  // from inside a listener, -6 when an exception was caught (nothing is kept then).
  int addListener(int gestureType, GestureListener* listener, std::vector<ObjectType>& neededTypes);
  // Removes the first occurrence of the listener. When the type's last listener goes,
  // releasedTypes receives the kinds its detector needed and the detector is deleted.
  // 0, or -2 (type or listener not registered, inside a listener, or an exception
  // caught; nothing is changed then).
  int removeListener(int gestureType, GestureListener* listener,
                     std::vector<ObjectType>& releasedTypes);
  // As removeListener, but removes the last occurrence: undoes the latest addListener.
  int removeLatestListener(int gestureType, GestureListener* listener,
                           std::vector<ObjectType>& releasedTypes);

  // Runs every detector on one result, by ascending gesture type, and hands each
  // gesture to every listener of its type in registration order; deletes each gesture
  // after its last listener. Listener exceptions are swallowed; an exception from a
  // detector ends the pass. Once warm it allocates nothing: the gestures are built in
  // storage kept from pass to pass.
  void dispatch(const FrameObjectInfo& info);

  // True while this thread delivers gestures of any registry.
  static bool isDispatchingOnThisThread();

  // The listeners of a type in registration order (empty without entry).
  std::vector<GestureListener*> getListeners(int gestureType);

 private:
  struct Entry {
    std::unique_ptr<GestureDetector> detector;
    std::vector<GestureListener*> listeners;
  };

  static GestureDetector* createDetector(int gestureType);
  bool dispatchesOnThisThread() const;
  std::vector<GestureListener*> listenersOf(int gestureType) const;
  int remove(int gestureType, GestureListener* listener, std::vector<ObjectType>& releasedTypes,
             bool latest);

  std::map<int, Entry> entries;
  Mutex mutex;
  // The gestures of the entry being delivered; guarded by mutex.
  GestureBatch gestures;
};

}  // namespace Kestrix

#endif
