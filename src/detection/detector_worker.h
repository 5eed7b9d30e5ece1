#ifndef KESTRIX_DETECTION_DETECTOR_WORKER_H
#define KESTRIX_DETECTION_DETECTOR_WORKER_H

#include <vector>

#include <opencv2/core/core.hpp>

#include "core/records.h"
#include "detection/cascade/cascadedetect.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"

namespace Kestrix {

class DetectorSet;

// One thread searching the detection image for one object kind with its own classifier
// (the mirrored open-hand worker searches the mirrored image), started with threads, which
// outlives the worker.
class DetectorWorker {
 public:
  DetectorWorker(DetectorSet& set, ObjectType kind, bool mirrored, ThreadStarter& threads);
  // Stops and joins the thread if it runs.
  ~DetectorWorker();
  DetectorWorker(const DetectorWorker&) = delete;
  DetectorWorker& operator=(const DetectorWorker&) = delete;

  // Loads the kind's model and starts the thread: 0; -1 the model is missing, does not
  // open, does not read or does not validate; -2 a kind outside 0 to 3; -6 the thread did
  // not start.
  // Exceptions of the model's parsing pass to the caller.
  int start();
  // Wakes the worker for one run if it waits; false when it is busy or not yet waiting.
  bool trigger();

  // The kind's search parameters for a detection width d.
  static int minimumWindow(ObjectType kind, int detectionWidth);
  static int minNeighbors(ObjectType kind);

 private:
  static void* threadLoop(void* worker);
  void loop();
  void run(std::vector<cv::Rect>& objects, std::vector<cv::Rect>& partialObjects);
  void removeBorder(std::vector<cv::Rect>& rects, int border) const;
  void toFrameCoordinates(std::vector<cv::Rect>& rects) const;

  WorkerThread thread;
  ObjectType kind;
  bool running;
  DetectorSet* set;
  Mutex mutex;
  Condition condition;
  CascadeClassifier classifier;
  bool mirrored;
  bool waiting;
};

}  // namespace Kestrix

#endif
