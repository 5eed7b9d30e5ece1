#ifndef KESTRIX_ENGINE_TRACKER_LOOP_H
#define KESTRIX_ENGINE_TRACKER_LOOP_H

#include <deque>
#include <memory>

#include "core/config.h"
#include "core/frame.h"
#include "core/records.h"
#include "engine/engine_private.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"

namespace Kestrix {

// What the tracker thread's work on a frame uses besides the frame: parts of the engine
// that owns the loop, alive while the thread runs.
struct Engine::Private::TrackerStages {
  DetectorLoop& detectorLoop;
  // The timestamp of the last frame handed to detection; the tracker thread's alone.
  uint64_t& lastDetectorStart;
  ObjectTracker& objectTracker;
  FrameDetectorTable& frameDetectors;
  const ParameterStore& parameters;
  FrameSteps& frameSteps;
  const Counters& counters;
};

// The tracker thread "QRV_Engine_T" and its output queue.
class Engine::Private::TrackerLoop {
 public:
  // Results for the frame entry, first in first out.
  class OutputQueue {
   public:
    OutputQueue() {}
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    void push(const FrameObjectInfo& info);
    // The oldest result, or null when there is none.
    std::unique_ptr<FrameObjectInfo> take();
    size_t size();

   private:
    std::deque<std::unique_ptr<FrameObjectInfo>> results;
    Mutex mutex;
  };

  // Starts the thread with threads (which outlives the loop); throws when it cannot be
  // started.
  TrackerLoop(Engine::Private& owner, const Config& config, ThreadStarter& threads);
  // Stops the thread first if die has not run.
  ~TrackerLoop();
  TrackerLoop(const TrackerLoop&) = delete;
  TrackerLoop& operator=(const TrackerLoop&) = delete;

  // Stops and joins the thread; a frame in work is finished first. Idempotent.
  void die();
  // True when the thread is waiting and no frame is pending.
  bool isIdling();
  // Hands a frame over without waiting; false when the thread is busy.
  bool tryStartProcessing(const Config& config, const Frame& frame);
  OutputQueue& output() { return outputQueue; }

 private:
  static void* threadLoop(void* self);
  void loop();
  void work(const TrackerStages& stages, bool& lastHadObjects);

  Engine::Private& owner;
  WorkerThread thread;
  Mutex mutex;
  Condition condition;
  bool running;
  Frame frame;
  Config config;
  OutputQueue outputQueue;
  bool hasFrame;
};

}  // namespace Kestrix

#endif
