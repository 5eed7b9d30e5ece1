#include "engine/engine_private.h"

#include "platform/scoped_lock.h"
#include "platform/log.h"

namespace Kestrix {

Engine::Private::Private(int width, int height, int stride)
    : config(width, height),
      width(width),
      height(height),
      stride(stride),
      trackerLoop(new TrackerLoop(*this, config)),
      detectorLoop(new DetectorLoop(*this)),
      lastTrackerStart(0),
      lastDetectorStart(0),
      inactivityTimeout(1000),
      lastActivity(0),
      lastDetectionTimestamp(0),
      detectionPasses(0) {
  pthread_mutex_init(&detectionResultsMutex, nullptr);
  pthread_mutex_init(&parametersMutex, nullptr);
  pthread_mutex_init(&registrationMutex, nullptr);
}

Engine::Private::~Private() {
  trackerLoop->die();
  detectorLoop->die();
  pthread_mutex_destroy(&detectionResultsMutex);
  pthread_mutex_destroy(&registrationMutex);
  pthread_mutex_destroy(&parametersMutex);
}

void Engine::Private::observeStatistically(const std::string& event, unsigned long long) {
  statistics.count(event);
}

bool Engine::Private::startDetection(const Config& frameConfig, const Frame& frame) {
  return detectorLoop->tryStartProcessing(frameConfig, frame);
}

void Engine::Private::onDetectionResults(const DetectionResults& results, const Frame& frame) {
  observeStatistically("detector stop", frame.getTimestamp());
  ScopedLock lock(&detectionResultsMutex, false);
  lastDetectionResults = results;
  lastDetectionTimestamp = frame.getTimestamp();
  ++detectionPasses;
}

DetectionResults Engine::Private::getLastDetectionResults(unsigned long long* timestamp, int* passes) {
  ScopedLock lock(&detectionResultsMutex, false);
  if (timestamp) *timestamp = lastDetectionTimestamp;
  if (passes) *passes = detectionPasses;
  return lastDetectionResults;
}

int Engine::Private::handleImage(unsigned long long t, unsigned char* image, Rotate rotation) {
  // A gesture listener calling back would deliver inside its own delivery.
  if (gestureListeners.isDispatchingOnThisThread()) return -2;

  // 1-2. The oldest tracker result, if any, goes to the gesture listeners.
  static const FrameObjectInfo noResult;
  std::unique_ptr<FrameObjectInfo> taken = trackerLoop->output().take();
  const FrameObjectInfo& info = taken ? *taken : noResult;
  if (taken) {
    try {
      observeStatistically("handle_image stop", info.getTimestamp());
      gestureListeners.dispatch(info);
    } catch (...) {
    }
  }

  observeStatistically("handle_image start", t);

  // 4. Period limit.
  if (t - lastTrackerStart <= 10) {
    observeStatistically("tracker_loop skip period_limit", t);
    return 0;
  }
  // 5. Busy tracker.
  if (!trackerLoop->isIdling()) {
    observeStatistically("tracker_loop skip busy", t);
    stateNotifier.setState(1);
    return 0;
  }

  // 6. The caller's buffer, wrapped without copying.
  const cv::Mat cameraImage(height, width, CV_8UC1, image, (size_t)stride);
  try {
    Frame frame(downscaler, t, cameraImage, config.getScale());
    // Until the motion detector runs, every frame counts as activity.
    lastActivity = t;
    frame.rotate(rotation, width, height);
    if (testHooks.beforeHandOver) testHooks.beforeHandOver();
    if (trackerLoop->tryStartProcessing(config, frame)) {
      lastTrackerStart = t;
      observeStatistically("tracker_loop start", t);
    } else {
      observeStatistically("tracker_loop skip busy", t);
      logPrint(LogWarn, kLogTag, "Tracker loop suddenly busy; frame skipped");
    }
  } catch (...) {
    stateNotifier.setState(1);
    return -6;
  }
  stateNotifier.setState(1);
  return 0;
}

int Engine::Private::setParameter(int id, int value) {
  if (id == 1002) return config.setUseRoi(value != 0);
  if (id < 3000 || id > 3009) return -2;
  ScopedLock lock(&parametersMutex, false);
  SwipeParameters& swipe = pendingParameters.getSwipeParameters();
  switch (id) {
    case 3000: return swipe.setMaxSwipeFrames(value);
    case 3001: return swipe.setMinSwipeFrames(value);
    case 3002: swipe.setStillShift(value); break;
    case 3003: swipe.setCooldownFrames(value); break;
    case 3004: swipe.setMotionSharePercent(value); break;
    case 3005: swipe.setDirectionSharePercent(value); break;
    case 3006: swipe.setMinScore(value); break;
    case 3007: swipe.setAdaptiveLevel(value != 0); break;
    case 3008: swipe.setLevelHysteresis(value); break;
    case 3009: swipe.setPeakLevelPercent(value); break;
  }
  return 0;
}

int Engine::Private::getParameter(int id, int* value) {
  if (id == 1002) {
    *value = config.getUseRoi() ? 1 : 0;
    return 0;
  }
  if (id < 3000 || id > 3009) return -2;
  ScopedLock lock(&parametersMutex, false);
  const SwipeParameters& swipe = pendingParameters.getSwipeParameters();
  switch (id) {
    case 3000: *value = swipe.getMaxSwipeFrames(); break;
    case 3001: *value = swipe.getMinSwipeFrames(); break;
    case 3002: *value = swipe.getStillShift(); break;
    case 3003: *value = swipe.getCooldownFrames(); break;
    case 3004: *value = swipe.getMotionSharePercent(); break;
    case 3005: *value = swipe.getDirectionSharePercent(); break;
    case 3006: *value = swipe.getMinScore(); break;
    case 3007: *value = swipe.isAdaptiveLevel() ? 1 : 0; break;
    case 3008: *value = swipe.getLevelHysteresis(); break;
    case 3009: *value = swipe.getPeakLevelPercent(); break;
  }
  return 0;
}

int Engine::Private::getBlackLevel() { return detectorLoop->getBlackLevel(); }

int Engine::Private::registerGestureListener(int gestureType, GestureListener* listener) {
  // From inside a gesture listener the registry's mutex is held by this thread.
  if (gestureListeners.isDispatchingOnThisThread()) return -2;
  ScopedLock lock(&registrationMutex, false);
  std::vector<ObjectType> kinds;
  int result = gestureListeners.addListener(gestureType, listener, kinds);
  if (result != 0) return result;
  try {
    if (!kinds.empty()) {
      result = enableObjectTypes(kinds);
    } else if (gestureType >= 0 && gestureType <= 3) {
      // A further listener of a presence type: its kind is already enabled.
      result = 0;
    } else {
      result = acquireFrameDetector(gestureType);
    }
  } catch (...) {
    result = -6;
  }
  if (result != 0) {
    std::vector<ObjectType> released;
    gestureListeners.removeLatestListener(gestureType, listener, released);
  }
  return result;
}

int Engine::Private::unregisterGestureListener(int gestureType, GestureListener* listener) {
  if (gestureListeners.isDispatchingOnThisThread()) return -2;
  ScopedLock lock(&registrationMutex, false);
  std::vector<ObjectType> kinds;
  const int result = gestureListeners.removeListener(gestureType, listener, kinds);
  if (result != 0) return result;
  if (!kinds.empty()) {
    disableObjectTypes(kinds);
  } else {
    releaseFrameDetector(gestureType);
  }
  return 0;
}

int Engine::Private::enableObjectTypes(const std::vector<ObjectType>& kinds) {
  return detectorLoop->enableObjectTypes(kinds);
}

void Engine::Private::disableObjectTypes(const std::vector<ObjectType>& kinds) {
  detectorLoop->disableObjectTypes(kinds);
}

// No frame detector exists yet.
int Engine::Private::acquireFrameDetector(int) { return -2; }
void Engine::Private::releaseFrameDetector(int) {}

int Engine::Private::registerStateListener(StateListener* listener) {
  return stateNotifier.registerListener(listener);
}

int Engine::Private::unregisterStateListener(StateListener* listener) {
  return stateNotifier.unregisterListener(listener);
}

int Engine::Private::registerMotionListener(MotionListener& listener) {
  motionListeners.add(&listener);
  return 0;
}

int Engine::Private::unregisterMotionListener(MotionListener& listener) {
  motionListeners.remove(&listener);
  return 0;
}

}  // namespace Kestrix
