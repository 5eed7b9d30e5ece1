#include "detection/detector_worker.h"

#include <string>

#include "core/result_codes.h"
#include "detection/detector_set.h"
#include "models/embedded_models.h"
#include "platform/helper_threads.h"
#include "platform/parallel_pool.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {
const double kScaleFactor = 1.2;
const float kStageFraction = 0.75f;
}  // namespace

DetectorWorker::DetectorWorker(DetectorSet& set, ObjectType kind, bool mirrored,
                               ThreadStarter& threads)
    : thread(mutex, condition, running, threads),
      kind(kind),
      running(false),
      set(&set),
      mirrored(mirrored),
      waiting(false) {}

DetectorWorker::~DetectorWorker() { thread.stop(); }

int DetectorWorker::minimumWindow(ObjectType kind, int detectionWidth) {
  return detectionWidth / objectKind(kind).minWindowDivisor;
}

int DetectorWorker::minNeighbors(ObjectType kind) { return objectKind(kind).minNeighbors; }

int DetectorWorker::start() {
  if (!isObjectType(kind)) return kResultBadArgument;
  const EmbeddedModel model = set->modelFor(kind);
  if (!model.data || model.size == 0) return kResultModelFailed;
  {
    // The text ends at its first zero byte, as a C string would.
    const std::string stored = descrambleModel(model);
    const std::string text(stored.c_str());
    // The checked reading, then the model's validation: a damaged model is refused here
    // instead of being searched out of bounds.
    if (!classifier.readFromText(text) || classifier.empty() || !validateCascade(classifier))
      return kResultModelFailed;
  }
  // Returns once the thread waits, so that the next pass includes this worker.
  if (thread.start(objectKind(kind).threadName, &DetectorWorker::threadLoop, this) != 0)
    return kResultException;
  return kResultOk;
}

bool DetectorWorker::trigger() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  if (!waiting) return false;
  waiting = false;
  thread.notify();
  return true;
}

void* DetectorWorker::threadLoop(void* worker) {
  static_cast<DetectorWorker*>(worker)->loop();
  return nullptr;
}

// The mutex is held through each search and released while waiting and while
// reporting, so the worker never holds it while it takes the set's mutex. `waiting` is
// set again before the report: a trigger of the next pass can only follow the report,
// and it is then kept for the next turn of the loop.
void DetectorWorker::loop() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  waiting = true;
  while (thread.waitForWork(lock, [this] { return !waiting; })) {
    std::vector<cv::Rect> objects, partialObjects;
    run(objects, partialObjects);
    waiting = true;
    ScopedUnlock unlocked(lock);
    set->report(kind, objects, partialObjects);
  }
  waiting = false;
}

// One search, mapped to the caller's frame. A search that fails gives empty lists: the
// worker reports in any case, or the pass would wait for ever.
void DetectorWorker::run(std::vector<cv::Rect>& objects, std::vector<cv::Rect>& partialObjects) {
  try {
    const Config& config = *set->getConfig();
    const int side = minimumWindow(kind, config.getDetectionWidth());
    const cv::Mat& image = mirrored ? set->getMirroredImage() : set->getImage();
    // The search's share of the processors, when the pass runs several side by side.
    const ParallelThreadCap cap(set->getSearchThreads());
    // The classifier's parallel loops run on a long-lived helper, not on this thread:
    // the image library keeps state for every thread that ran them, after it ends.
    if (!set->search(kind, mirrored, image, objects, partialObjects))
      runOnHelperThread([&] {
        classifier.detectMultiScale(image, objects, partialObjects, kStageFraction, kScaleFactor,
                                    minNeighbors(kind), 0, cv::Size(side, side), cv::Size(0, 0));
      });
    if (mirrored) {
      for (cv::Rect& r : objects) r.x = image.cols - (r.x + r.width);
      for (cv::Rect& r : partialObjects) r.x = image.cols - (r.x + r.width);
    }
    removeBorder(objects, config.getDetectionBorder());
    removeBorder(partialObjects, config.getDetectionBorder());
    toFrameCoordinates(objects);
    toFrameCoordinates(partialObjects);
  } catch (...) {
    objects.clear();
    partialObjects.clear();
  }
}

void DetectorWorker::removeBorder(std::vector<cv::Rect>& rects, int border) const {
  for (cv::Rect& r : rects) {
    r.x -= border;
    r.y -= border;
  }
}

void DetectorWorker::toFrameCoordinates(std::vector<cv::Rect>& rects) const {
  const RoiSpec& roi = set->getFrame().getRoi();
  const double inverse = 1.0 / roi.scale;
  for (cv::Rect& r : rects)
    r = cv::Rect((int)(roi.rect.x + r.x * inverse), (int)(roi.rect.y + r.y * inverse),
                 (int)(r.width * inverse), (int)(r.height * inverse));
}

}  // namespace Kestrix
