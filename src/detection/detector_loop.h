#ifndef KESTRIX_DETECTION_DETECTOR_LOOP_H
#define KESTRIX_DETECTION_DETECTOR_LOOP_H

#include <vector>

#include "core/config.h"
#include "core/frame.h"
#include "core/records.h"
#include "detection/detection_backend.h"
#include "detection/detection_listener.h"
#include "platform/thread.h"

namespace Kestrix {

class DetectorSet;

// The detection dispatch thread "QRV_Engine_D": takes a frame from the tracker thread
// when no pass runs, runs one detection pass on it and delivers the results.
class DetectorLoop {
 public:
  // Starts the thread; throws when it cannot start. The detector set's workers take their
  // models and searches from backend; this thread and the workers are started with
  // threads. Both outlive the loop.
  explicit DetectorLoop(DetectionListener& owner,
                        const DetectionBackend& backend = DetectionBackend::plain(),
                        ThreadStarter& threads = ThreadStarter::plain());
  // Stops the thread first if die has not run.
  ~DetectorLoop();
  DetectorLoop(const DetectorLoop&) = delete;
  DetectorLoop& operator=(const DetectorLoop&) = delete;

  // Stops and joins the thread; a pass in work is finished and delivered first.
  void die();
  // Hands a frame over without waiting; false while a pass runs.
  bool tryStartProcessing(const Config& config, const Frame& frame);
  int getBlackLevel();
  int enableObjectTypes(const std::vector<ObjectType>& kinds);
  void disableObjectTypes(const std::vector<ObjectType>& kinds);

  // For tests: true when the thread waits and no pass is pending; the detector set.
  bool isIdling();
  DetectorSet& getDetectorSet();

  class Private;

 private:
  Private* d;
};

}  // namespace Kestrix

#endif
