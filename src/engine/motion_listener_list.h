#ifndef KESTRIX_ENGINE_MOTION_LISTENER_LIST_H
#define KESTRIX_ENGINE_MOTION_LISTENER_LIST_H

#include <vector>

#include <opencv2/core/core.hpp>

#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>

namespace Kestrix {

// The registered motion listeners, in registration order and without duplicates. No
// lock: used on the host's calling thread only.
class MotionListenerList {
 public:
  MotionListenerList() : areaCapacity(0), notifying(false) {}

  // Appends the listener unless it is already in the list.
  void add(MotionListener* listener);
  // Removes the listener; absent listeners are ignored.
  void remove(MotionListener* listener);
  bool hasListeners() const { return !listeners.empty(); }
  // Calls every listener in list order; a listener's exception ends the notification
  // and passes to the caller.
  void notify(const Motion& motion);
  // Turns every horizontal run of moving cells (non-zero bytes) of the mask into one
  // area of a frameWidth x frameHeight frame and notifies, also when nothing moves.
  // Nothing is built when no listener is registered. Reuses one Motion, so a steady
  // stream of masks allocates nothing.
  void notifyMotionMask(const cv::Mat_<bool>& mask, int frameWidth, int frameHeight);

 private:
  std::vector<MotionListener*> listeners;
  Motion motion;     // the areas of the notification in progress
  int areaCapacity;  // the areas motion holds without growing
  bool notifying;    // a listener calling back gets a Motion of its own
};

}  // namespace Kestrix

#endif
