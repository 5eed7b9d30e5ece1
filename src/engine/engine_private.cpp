#include "engine/engine_private.h"

#include "core/result_codes.h"
#include "engine/tracker_loop.h"
#include "platform/log.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {

// Per image size: the frames the detection loop and the detector set hold, the one in the
// making, and one to spare; unturned and turned, and the resampled regions of interest
// unturned and turned.
const size_t kBuffersPerSize = 4;
const size_t kWorkingImageBuffers = 4 * kBuffersPerSize;

}  // namespace

// The pointers lead into the registry, so statistics has to be built before counters; the order of
// the members in the class provides this.
Engine::Private::Counters::Counters(StatisticsRegistry& statistics)
    : handleImageStart(statistics.getOrCreate("handle_image start")),
      handleImageStop(statistics.getOrCreate("handle_image stop")),
      handleImageSkip(statistics.getOrCreate("handle_image skip")),
      trackerStart(statistics.getOrCreate("tracker_loop start")),
      trackerStop(statistics.getOrCreate("tracker_loop stop")),
      trackerSkipBusy(statistics.getOrCreate("tracker_loop skip busy")),
      trackerSkipPeriodLimit(statistics.getOrCreate("tracker_loop skip period_limit")),
      detectorStart(statistics.getOrCreate("detector start")),
      detectorStop(statistics.getOrCreate("detector stop")),
      detectorSkipBusy(statistics.getOrCreate("detector skip busy")),
      detectorSkipPeriodLimit(statistics.getOrCreate("detector skip period_limit")) {}

Engine::Private::Private(int width, int height, int stride, FrameSteps& steps,
                         const DetectionBackend& detection, ThreadStarter& threads)
    : config(width, height),
      width(width),
      height(height),
      stride(stride),
      trackerLoop(new TrackerLoop(*this, config, threads)),
      detectorLoop(new DetectorLoop(*this, detection, threads)),
      parameters(config),
      objectTracker(config),
      lastTrackerStart(0),
      lastDetectorStart(0),
      roiPlanner(width, height, config.getDetectionWidth(), config.getDetectionHeight()),
      motionDetector((float)width / (float)height),
      inactivityTimeout(1000),
      lastActivity(0),
      counters(statistics),
      workingImages(kWorkingImageBuffers),
      frameSteps(steps),
      lastDetectionTimestamp(0),
      detectionPasses(0) {}

// Members are destroyed in reverse order of declaration, so the object tracker, the listener
// registries and the statistics go before the two loops. Both loops are therefore told to die
// here, while everything they may use still exists.
Engine::Private::~Private() {
  trackerLoop->die();
  detectorLoop->die();
}

Engine::Private::TrackerStages Engine::Private::trackerStages() {
  return TrackerStages{*detectorLoop, lastDetectorStart, objectTracker, frameDetectorTable,
                       parameters,    frameSteps,        counters};
}

void Engine::Private::observeStatistically(const std::string& event, unsigned long long) {
  statistics.count(event);
}

// Object positions are already in turned coordinates and need no rotation; the mask is in camera
// orientation, so its area is turned on the way in. The map is sorted by id, which makes begin()
// the lowest one.
RoiSpec Engine::Private::getRoiBasedOn(const std::map<int, ObjectPosition>& positions,
                                       const cv::Mat_<bool>& motionMask, Rotate rotation) {
  if (!positions.empty()) {
    const ObjectPosition& first = positions.begin()->second;
    roiPlanner.setObjectArea(first.centerX, first.centerY, first.width, first.height);
  } else {
    roiPlanner.setMotionArea(motionMask, rotation);
  }
  return roiPlanner.getRoi(rotation);
}

void Engine::Private::onDetectionResults(const DetectionResults& results, const Frame& frame) {
  observeStatistically(counters.detectorStop, frame.getTimestamp());
  objectTracker.onDetectionResults(results, frame);
  ScopedLock lock(&detectionResultsMutex, ScopedLock::Blocking);
  lastDetectionResults = results;
  lastDetectionTimestamp = frame.getTimestamp();
  ++detectionPasses;
}

DetectionResults Engine::Private::getLastDetectionResults(unsigned long long* timestamp,
                                                          int* passes) {
  ScopedLock lock(&detectionResultsMutex, ScopedLock::Blocking);
  if (timestamp) *timestamp = lastDetectionTimestamp;
  if (passes) *passes = detectionPasses;
  return lastDetectionResults;
}

void Engine::Private::getTurnBuffers(const Frame& frame, Rotate rotation, cv::Mat& turnBuffer,
                                     cv::Mat& roiTurnBuffer) {
  if (rotation != Rotate90 && rotation != Rotate270) return;
  const cv::Mat& working = frame.getImage();
  if (working.rows != working.cols) {
    const cv::Size turned(working.rows, working.cols);
    workingImages.prepare(turned, kBuffersPerSize);
    turnBuffer = workingImages.acquire(turned);
  }
  const cv::Mat& roi = frame.getRoiImage();
  if (roi.data == working.data) return;
  if (roi.rows == roi.cols) {
    roiTurnScratch.create(roi.size(), CV_8UC1);
    roiTurnBuffer = roiTurnScratch;
  } else {
    const cv::Size turned(roi.rows, roi.cols);
    workingImages.prepare(turned, kBuffersPerSize);
    roiTurnBuffer = workingImages.acquire(turned);
  }
}

int Engine::Private::handleImage(unsigned long long t, unsigned char* image, Rotate rotation) {
  // A gesture listener calling back would deliver inside its own delivery.
  if (gestureListeners.isDispatchingOnThisThread()) return kResultBadArgument;

  static const FrameObjectInfo noResult;
  const std::unique_ptr<FrameObjectInfo> taken = deliverOldestResult();
  const FrameObjectInfo& info = taken ? *taken : noResult;

  observeStatistically(counters.handleImageStart, t);
  if (!passesPeriodAndBusyLimits(t)) return kResultOk;

  // The caller's buffer, wrapped without copying.
  const cv::Mat cameraImage(height, width, CV_8UC1, image, (size_t)stride);
  bool idle = false;
  try {
    Frame frame = buildFrame(t, cameraImage, rotation);
    idle = updateMotionAndIdle(t, frame, info);
    if (!idle) {
      if (config.getUseRoi()) setRegionOfInterest(frame, info, cameraImage, rotation);
      turnFrame(frame, rotation);
      handOver(t, frame);
    }
  } catch (...) {
    stateNotifier.setState(1);
    return kResultException;
  }
  // Outside the try: a state listener's exception passes to the host.
  stateNotifier.setState(idle ? 0 : 1);
  return kResultOk;
}

std::unique_ptr<FrameObjectInfo> Engine::Private::deliverOldestResult() {
  std::unique_ptr<FrameObjectInfo> taken = trackerLoop->output().take();
  if (taken) {
    try {
      observeStatistically(counters.handleImageStop, taken->getTimestamp());
      gestureListeners.dispatch(*taken);
    } catch (...) {
      // The listeners' delivery never fails the frame entry.
    }
  }
  return taken;
}

bool Engine::Private::passesPeriodAndBusyLimits(unsigned long long t) {
  // A step back of the caller's clock (a reset) restarts the period limit and the idle
  // timeout from this frame, which passes: the differences would otherwise wrap.
  if (t < lastTrackerStart || t < lastActivity) {
    lastTrackerStart = t;
    lastActivity = t;
  } else if (t - lastTrackerStart <= 10) {
    observeStatistically(counters.trackerSkipPeriodLimit, t);
    return false;
  }
  if (!trackerLoop->isIdling()) {
    observeStatistically(counters.trackerSkipBusy, t);
    stateNotifier.setState(1);
    return false;
  }
  return true;
}

Frame Engine::Private::buildFrame(unsigned long long t, const cv::Mat& cameraImage,
                                  Rotate rotation) {
  // A free pooled buffer once the working image's size is known; the first one joins the
  // pool, so that this thread never drops the last hold of a handed-over image. A quarter
  // turn of a non-square image hands over only the turned pixels: the unturned ones then
  // stay in a buffer of this thread's, still in its caches.
  const bool turnsAway =
      (rotation == Rotate90 || rotation == Rotate270) && workingSize.width != workingSize.height;
  cv::Mat buffer;
  if (workingSize.area() > 0 && turnsAway) {
    unturnedImage.create(workingSize, CV_8UC1);
    buffer = unturnedImage;
  } else if (workingSize.area() > 0) {
    buffer = workingImages.acquire(workingSize);
  }
  Frame frame(downscaler, t, cameraImage, config.getScale(), buffer);
  if (frame.getImage().data != buffer.data) {
    workingImages.adopt(frame.getImage());
    workingSize = frame.getImage().size();
    workingImages.prepare(workingSize, kBuffersPerSize);
  }
  return frame;
}

bool Engine::Private::updateMotionAndIdle(unsigned long long t, const Frame& frame,
                                          const FrameObjectInfo& info) {
  // On the working image before it is turned; areas in camera pixels.
  const bool noObjects = info.getPositions().empty();
  if (!noObjects && !motionListeners.hasListeners()) {
    lastActivity = t;
    return false;
  }
  const bool still = motionDetector.update(frame.getImage());
  motionListeners.notifyMotionMask(motionDetector.getMotionMask(), width, height);
  if (!still || !noObjects) {
    lastActivity = t;
  } else if (t - lastActivity > inactivityTimeout) {
    observeStatistically(counters.handleImageSkip, t);
    return true;
  }
  return false;
}

void Engine::Private::setRegionOfInterest(Frame& frame, const FrameObjectInfo& info,
                                          const cv::Mat& cameraImage, Rotate rotation) {
  const RoiSpec region =
      getRoiBasedOn(info.getPositions(), motionDetector.getMotionMask(), rotation);
  // As the working image: a free pooled buffer of the last resampled size, and a
  // resampled image of another size joins the pool.
  const cv::Mat roiBuffer = roiSize.area() > 0 ? workingImages.acquire(roiSize) : cv::Mat();
  frame.setRoi(roiDownscaler, region, cameraImage, roiBuffer);
  const cv::Mat& roiImage = frame.getRoiImage();
  if (roiImage.data != frame.getImage().data && roiImage.data != roiBuffer.data) {
    workingImages.adopt(roiImage);
    roiSize = roiImage.size();
    workingImages.prepare(roiSize, kBuffersPerSize);
  }
}

void Engine::Private::turnFrame(Frame& frame, Rotate rotation) {
  cv::Mat turnBuffer, roiTurnBuffer;
  getTurnBuffers(frame, rotation, turnBuffer, roiTurnBuffer);
  frame.rotate(rotation, width, height, turnBuffer, roiTurnBuffer);
}

void Engine::Private::handOver(unsigned long long t, const Frame& frame) {
  frameSteps.handingOver();
  if (trackerLoop->tryStartProcessing(config, frame)) {
    lastTrackerStart = t;
    observeStatistically(counters.trackerStart, t);
  } else {
    observeStatistically(counters.trackerSkipBusy, t);
    logPrint(LogWarn, kLogTag, "Tracker loop suddenly busy; frame skipped");
  }
}

int Engine::Private::getBlackLevel() { return detectorLoop->getBlackLevel(); }

int Engine::Private::registerGestureListener(int gestureType, GestureListener* listener) {
  // From inside a gesture listener the registry's mutex is held by this thread.
  if (gestureListeners.isDispatchingOnThisThread()) return kResultBadArgument;
  ScopedLock lock(&registrationMutex, ScopedLock::Blocking);
  std::vector<ObjectType> kinds;
  int result = gestureListeners.addListener(gestureType, listener, kinds);
  if (result != kResultOk) return result;
  try {
    if (!kinds.empty()) {
      result = detectorLoop->enableObjectTypes(kinds);
    } else if (isPresenceGestureType(gestureType)) {
      // A further listener of a presence type: its kind is already enabled.
      result = kResultOk;
    } else {
      result = acquireFrameDetector(gestureType);
    }
  } catch (...) {
    result = kResultException;
  }
  if (result != kResultOk) {
    std::vector<ObjectType> released;
    gestureListeners.removeLatestListener(gestureType, listener, released);
  }
  return result;
}

int Engine::Private::unregisterGestureListener(int gestureType, GestureListener* listener) {
  if (gestureListeners.isDispatchingOnThisThread()) return kResultBadArgument;
  ScopedLock lock(&registrationMutex, ScopedLock::Blocking);
  std::vector<ObjectType> kinds;
  const int result = gestureListeners.removeListener(gestureType, listener, kinds);
  if (result != kResultOk) return result;
  if (!kinds.empty()) {
    detectorLoop->disableObjectTypes(kinds);
  } else {
    releaseFrameDetector(gestureType);
  }
  return kResultOk;
}

int Engine::Private::acquireFrameDetector(int gestureType) {
  return frameDetectorTable.acquire(gestureType);
}

void Engine::Private::releaseFrameDetector(int gestureType) {
  frameDetectorTable.release(gestureType);
}

int Engine::Private::registerStateListener(StateListener* listener) {
  return stateNotifier.registerListener(listener);
}

int Engine::Private::unregisterStateListener(StateListener* listener) {
  return stateNotifier.unregisterListener(listener);
}

// The listener's address is passed on, not a copy, so the listener must live until it is
// unregistered.
int Engine::Private::registerMotionListener(MotionListener& listener) {
  motionListeners.add(&listener);
  return kResultOk;
}

int Engine::Private::unregisterMotionListener(MotionListener& listener) {
  motionListeners.remove(&listener);
  return kResultOk;
}

}  // namespace Kestrix
