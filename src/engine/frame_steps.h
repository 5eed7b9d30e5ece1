#ifndef KESTRIX_ENGINE_FRAME_STEPS_H
#define KESTRIX_ENGINE_FRAME_STEPS_H

#include "core/frame.h"
#include "core/records.h"

namespace Kestrix {

// Two steps of the engine's frame work that its builder may look at or change; given to
// the engine when it is built. The plain one, which the facade's engine uses, does nothing.
class FrameSteps {
 public:
  virtual ~FrameSteps();

  // On the tracker thread, for each frame after its result is built and before it is
  // queued.
  virtual void tracked(const Frame& working, FrameObjectInfo& info);
  // On the calling thread, right before a frame is handed to the tracker thread.
  virtual void handingOver();

  // The plain steps, shared by every engine that is given none.
  static FrameSteps& plain();
};

}  // namespace Kestrix

#endif
