#include <stdexcept>

#include "engine/engine_private.h"
#include "platform/scoped_lock.h"
#include "platform/thread.h"

namespace Kestrix {

typedef Engine::Private::TrackerLoop TrackerLoop;

TrackerLoop::OutputQueue::OutputQueue() { pthread_mutex_init(&mutex, nullptr); }

TrackerLoop::OutputQueue::~OutputQueue() {
  {
    ScopedLock lock(&mutex, false);
    for (size_t i = 0; i < results.size(); ++i) delete results[i];
    results.clear();
  }
  pthread_mutex_destroy(&mutex);
}

void TrackerLoop::OutputQueue::push(const FrameObjectInfo& info) {
  std::unique_ptr<FrameObjectInfo> copy(new FrameObjectInfo(info));
  ScopedLock lock(&mutex, false);
  results.push_back(copy.get());
  copy.release();
}

std::unique_ptr<FrameObjectInfo> TrackerLoop::OutputQueue::take() {
  ScopedLock lock(&mutex, false);
  if (results.empty()) return nullptr;
  std::unique_ptr<FrameObjectInfo> front(results.front());
  results.pop_front();
  return front;
}

size_t TrackerLoop::OutputQueue::size() {
  ScopedLock lock(&mutex, false);
  return results.size();
}

TrackerLoop::TrackerLoop(Engine::Private& owner, const Config& config)
    : owner(owner), thread(), running(true), config(config), hasFrame(false), joined(false),
      waiting(false) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
  if (startThread(&thread, &TrackerLoop::threadLoop, this, "QRV_Engine_T") != 0) {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
    throw std::runtime_error("tracker thread could not be started");
  }
  // Return only once the thread waits for work, so that the first frame is never
  // refused as busy.
  ScopedLock lock(&mutex, false);
  while (!waiting) lock.wait(&condition);
}

TrackerLoop::~TrackerLoop() {
  die();
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
}

void TrackerLoop::die() {
  if (joined) return;
  {
    ScopedLock lock(&mutex, false);
    running = false;
  }
  pthread_cond_signal(&condition);
  pthread_join(thread, nullptr);
  joined = true;
}

bool TrackerLoop::isIdling() {
  ScopedLock lock(&mutex, true);
  return lock.isLocked() && !hasFrame;
}

bool TrackerLoop::tryStartProcessing(const Config& newConfig, const Frame& newFrame) {
  ScopedLock lock(&mutex, true);
  if (!lock.isLocked()) return false;
  config = newConfig;
  frame = newFrame;
  hasFrame = true;
  pthread_cond_signal(&condition);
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
  ScopedLock lock(&mutex, false);
  waiting = true;
  pthread_cond_broadcast(&condition);
  for (;;) {
    while (running && !hasFrame) lock.wait(&condition);
    if (!running) return;
    try {
      work(lastHadObjects);
    } catch (...) {
      // A failed frame is dropped; the loop goes on with the next one.
    }
    frame = Frame();
    hasFrame = false;
  }
}

void TrackerLoop::work(bool& lastHadObjects) {
  const unsigned long long timestamp = frame.getTimestamp();
  frame.equalize();

  bool started = false;
  if (lastHadObjects || timestamp - owner.lastDetectorStart > 100) {
    started = owner.startDetection(config, frame);
    if (started) {
      owner.lastDetectorStart = timestamp;
      owner.observeStatistically("detector start", timestamp);
    } else {
      owner.observeStatistically("detector skip busy", timestamp);
    }
  } else {
    owner.observeStatistically("detector skip period_limit", timestamp);
  }

  const Frame working = frame.copyWithoutRoi();
  FrameObjectInfo info(timestamp, std::map<int, ObjectPosition>());
  lastHadObjects = !info.getPositions().empty();

  if (owner.testHooks.tracker) owner.testHooks.tracker(working, info);

  outputQueue.push(info);
  owner.observeStatistically("tracker_loop stop", timestamp);
}

}  // namespace Kestrix
