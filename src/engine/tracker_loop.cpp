#include <stdexcept>

#include "engine/tracker_loop.h"
#include "platform/helper_threads.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

typedef Engine::Private::TrackerLoop TrackerLoop;

void TrackerLoop::OutputQueue::push(const FrameObjectInfo& info) {
  std::unique_ptr<FrameObjectInfo> copy(new FrameObjectInfo(info));
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  results.push_back(std::move(copy));
}

std::unique_ptr<FrameObjectInfo> TrackerLoop::OutputQueue::take() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  if (results.empty()) return nullptr;
  std::unique_ptr<FrameObjectInfo> front = std::move(results.front());
  results.pop_front();
  return front;
}

size_t TrackerLoop::OutputQueue::size() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return results.size();
}

TrackerLoop::TrackerLoop(Engine::Private& owner, const Config& config, ThreadStarter& threads)
    : owner(owner),
      thread(mutex, condition, running, threads),
      running(true),
      config(config),
      hasFrame(false) {
  if (thread.start("QRV_Engine_T", &TrackerLoop::threadLoop, this) != 0)
    throw std::runtime_error("tracker thread could not be started");
}

TrackerLoop::~TrackerLoop() { die(); }

void TrackerLoop::die() { thread.stop(); }

bool TrackerLoop::isIdling() {
  ScopedLock lock(&mutex, ScopedLock::Try);
  return lock.isLocked() && !hasFrame;
}

bool TrackerLoop::tryStartProcessing(const Config& newConfig, const Frame& newFrame) {
  {
    ScopedLock lock(&mutex, ScopedLock::Try);
    if (!lock.isLocked()) return false;
    config = newConfig;
    frame = newFrame;
    hasFrame = true;
  }
  // Once the mutex is free: the woken thread then does not block on it again, which
  // would cost this thread a second wake-up. hasFrame was set under the mutex, so the
  // wake-up cannot be missed.
  thread.notify();
  return true;
}

void* TrackerLoop::threadLoop(void* self) {
  try {
    static_cast<TrackerLoop*>(self)->loop();
  } catch (...) {
    // Nothing may leave the thread: it would end the host's process.
  }
  return nullptr;
}

// The mutex is released only inside the wait, so a caller that finds the thread idle
// can always hand over the next frame.
void TrackerLoop::loop() {
  bool lastHadObjects = false;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  while (thread.waitForWork(lock, [this] { return hasFrame; })) {
    try {
      // The frame's image work (the motion estimator's and the swipe detector's resizes run
      // the image library's parallel loops) runs on a long-lived helper, as the searches
      // do: the library keeps state for every thread that ran those loops, after it ends.
      runOnHelperThread([&] { work(owner.trackerStages(), lastHadObjects); });
    } catch (...) {
      // A failed frame is dropped; the loop goes on with the next one.
    }
    frame = Frame();
    hasFrame = false;
  }
}

void TrackerLoop::work(const TrackerStages& stages, bool& lastHadObjects) {
  const unsigned long long timestamp = frame.getTimestamp();
  frame.equalize();

  bool started = false;
  if (lastHadObjects || timestamp - stages.lastDetectorStart > 100) {
    started = stages.detectorLoop.tryStartProcessing(config, frame);
    if (started) {
      stages.lastDetectorStart = timestamp;
      stages.counters.detectorStart->increment();
    } else {
      stages.counters.detectorSkipBusy->increment();
    }
  } else {
    stages.counters.detectorSkipPeriodLimit->increment();
  }

  const Frame working = frame.copyWithoutRoi();
  FrameObjectInfo info = stages.objectTracker.track(config, working, started);
  lastHadObjects = !info.getPositions().empty();

  stages.frameSteps.tracked(working, info);

  // The frame detectors with listeners, with the parameters set up to now.
  stages.frameDetectors.setParameters(stages.parameters.copyGestureParameters());
  stages.frameDetectors.process(working, info);
  outputQueue.push(info);
  stages.counters.trackerStop->increment();
}

}  // namespace Kestrix
