#ifndef KESTRIX_MOTION_LISTENER_H
#define KESTRIX_MOTION_LISTENER_H

#include <kestrix/export.h>

namespace Kestrix {

class Motion;

// Implemented by the host: receives the moving areas of each frame the engine
// examines for motion (possibly none), on the thread that calls Engine::handleImage.
// The Motion is valid during the call only; copy it to keep it. The engine keeps the
// listener until it is unregistered and never deletes it.
class KESTRIX_API MotionListener {
 public:
  virtual ~MotionListener();
  virtual void onMotion(const Motion& motion) = 0;
};

}  // namespace Kestrix

#endif
