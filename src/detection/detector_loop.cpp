#include "detection/detector_loop.h"

#include <stdexcept>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include "detection/detector_set.h"
#include "platform/scoped_lock.h"
#include "platform/worker_thread.h"

namespace Kestrix {

class DetectorLoop::Private {
 public:
  Private(DetectionListener& owner, const DetectionBackend& backend, ThreadStarter& threads);
  ~Private();

  void die();
  bool tryStartProcessing(const Config& config, const Frame& frame);
  DetectorSet& getDetectorSet() { return detectorSet; }
  bool isIdling() {
    ScopedLock lock(&mutex, ScopedLock::Try);
    return lock.isLocked() && !hasWork;
  }

 private:
  static void* threadLoop(void* self);
  void loop();

  DetectionListener* owner;
  WorkerThread thread;
  Mutex mutex;
  Condition condition;
  bool running;
  bool hasWork;
  DetectorSet detectorSet;
  Config config;
  Frame frame;
  cv::Mat detectionImage;
};

DetectorLoop::Private::Private(DetectionListener& owner, const DetectionBackend& backend,
                               ThreadStarter& threads)
    : owner(&owner),
      thread(mutex, condition, running, threads),
      running(true),
      hasWork(false),
      detectorSet(backend, threads),
      config(0, 0) {
  if (thread.start("QRV_Engine_D", &Private::threadLoop, this) != 0)
    throw std::runtime_error("detection dispatch thread could not be started");
}

DetectorLoop::Private::~Private() { die(); }

void DetectorLoop::Private::die() { thread.stop(); }

bool DetectorLoop::Private::tryStartProcessing(const Config& newConfig, const Frame& newFrame) {
  ScopedLock lock(&mutex, ScopedLock::Try);
  if (!lock.isLocked()) return false;
  config = newConfig;
  frame = newFrame;
  // A new image every time: the previous pass's image may still be shared.
  const int border = config.getDetectionBorder();
  cv::Mat padded;
  if (!frame.getRoiImage().empty())
    cv::copyMakeBorder(frame.getRoiImage(), padded, border, border, border, border,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
  detectionImage = padded;
  hasWork = true;
  thread.notify();
  return true;
}

void* DetectorLoop::Private::threadLoop(void* self) {
  try {
    static_cast<Private*>(self)->loop();
  } catch (...) {
    // Nothing may leave the thread: it would end the host's process.
  }
  return nullptr;
}

// The dispatch mutex is held through each pass and its delivery and released only
// inside the wait, so every hand-over offered meanwhile is refused.
void DetectorLoop::Private::loop() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  while (thread.waitForWork(lock, [this] { return hasWork; })) {
    try {
      detectorSet.detect(config, frame, detectionImage);
      const DetectionResults results = detectorSet.getResults();
      owner->onDetectionResults(results, frame);
    } catch (...) {
      // A failed pass or delivery is dropped; the loop goes on with the next frame.
    }
    hasWork = false;
  }
}

DetectorLoop::DetectorLoop(DetectionListener& owner, const DetectionBackend& backend,
                           ThreadStarter& threads)
    : d(new Private(owner, backend, threads)) {}

DetectorLoop::~DetectorLoop() { delete d; }

void DetectorLoop::die() { d->die(); }

bool DetectorLoop::tryStartProcessing(const Config& config, const Frame& frame) {
  return d->tryStartProcessing(config, frame);
}

int DetectorLoop::getBlackLevel() { return d->getDetectorSet().getBlackLevel(); }

int DetectorLoop::enableObjectTypes(const std::vector<ObjectType>& kinds) {
  return d->getDetectorSet().enable(kinds);
}

void DetectorLoop::disableObjectTypes(const std::vector<ObjectType>& kinds) {
  d->getDetectorSet().disable(kinds);
}

bool DetectorLoop::isIdling() { return d->isIdling(); }

DetectorSet& DetectorLoop::getDetectorSet() { return d->getDetectorSet(); }

}  // namespace Kestrix
