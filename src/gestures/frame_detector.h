#ifndef KESTRIX_GESTURES_FRAME_DETECTOR_H
#define KESTRIX_GESTURES_FRAME_DETECTOR_H

#include "core/frame.h"
#include "core/records.h"
#include "gestures/gesture_parameters.h"

namespace Kestrix {

// A recogniser that looks at the frames themselves; runs on the tracker thread once per
// frame and leaves its findings in the frame's result as swipe entries.
class FrameDetector {
 public:
  virtual void process(const Frame& frame, FrameObjectInfo& info,
                       const GestureParameters& parameters) = 0;
  virtual ~FrameDetector() {}
};

}  // namespace Kestrix

#endif
