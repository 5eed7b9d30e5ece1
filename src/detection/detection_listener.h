#ifndef KESTRIX_DETECTION_DETECTION_LISTENER_H
#define KESTRIX_DETECTION_DETECTION_LISTENER_H

#include "core/detection_results.h"
#include "core/frame.h"

namespace Kestrix {

// Receives every detection pass's results with the frame they came from, on the
// detection dispatch thread. Both references are valid only during the call.
class DetectionListener {
 public:
  virtual void onDetectionResults(const DetectionResults& results, const Frame& frame) = 0;
  virtual ~DetectionListener() {}
};

}  // namespace Kestrix

#endif
