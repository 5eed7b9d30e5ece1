#ifndef KESTRIX_ENGINE_ENGINE_PRIVATE_H
#define KESTRIX_ENGINE_ENGINE_PRIVATE_H

#include <pthread.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <kestrix/engine.h>

#include "detection/detection_listener.h"
#include "detection/detector_loop.h"
#include "core/config.h"
#include "core/frame.h"
#include "core/frame_scaling.h"
#include "engine/motion_listener_list.h"
#include "core/records.h"
#include "engine/state_notifier.h"
#include "engine/statistics.h"
#include "gestures/gesture_listener_registry.h"
#include "gestures/gesture_parameters.h"

namespace Kestrix {

// The engine itself: owns every component and runs the frame entry on the host's
// calling thread.
class Engine::Private : public DetectionListener {
 public:
  class TrackerLoop;

  // Builds the engine and starts its threads; throws when a thread cannot start.
  Private(int width, int height, int stride);
  ~Private() override;
  Private(const Private&) = delete;
  Private& operator=(const Private&) = delete;

  // The frame entry: 0, or -6 when the frame's work raised an exception; -2 from
  // inside a gesture listener of this engine.
  int handleImage(unsigned long long timestamp, unsigned char* image, Rotate rotation);

  int setParameter(int id, int value);
  int getParameter(int id, int* value);
  int getBlackLevel();
  // Both -2 from inside a gesture listener of this engine. Each whole registration
  // (registry, object kinds or frame detector, rollback) runs under the registration
  // mutex; a refused registration leaves nothing registered.
  int registerGestureListener(int gestureType, GestureListener* listener);
  int unregisterGestureListener(int gestureType, GestureListener* listener);
  int registerStateListener(StateListener* listener);
  int unregisterStateListener(StateListener* listener);
  int registerMotionListener(MotionListener& listener);
  int unregisterMotionListener(MotionListener& listener);

  // The dispatch thread's delivery of one detection pass.
  void onDetectionResults(const DetectionResults& results, const Frame& frame) override;

  void observeStatistically(const std::string& event, unsigned long long timestamp);

  // Test seams, set before frames flow: `tracker` runs on the tracker thread for each
  // frame after its result is built and before it is queued; `beforeHandOver` runs on
  // the calling thread right before a frame is handed to the tracker thread.
  struct TestHooks {
    std::function<void(const Frame& working, FrameObjectInfo& info)> tracker;
    std::function<void()> beforeHandOver;
  };
  void setTestHooks(const TestHooks& hooks) { testHooks = hooks; }
  std::map<std::string, uint32_t> getCounts() const { return statistics.snapshot(); }
  int getState() const { return stateNotifier.getState(); }
  TrackerLoop& getTrackerLoop() { return *trackerLoop; }
  DetectorLoop& getDetectorLoop() { return *detectorLoop; }
  // The last delivered detection pass and the number of passes so far (until the object
  // tracker takes them, tests read them here).
  DetectionResults getLastDetectionResults(unsigned long long* timestamp = nullptr, int* passes = nullptr);
  // For tests: the gesture registry itself, to register listeners of types the
  // engine cannot serve yet.
  GestureListenerRegistry& getGestureListeners() { return gestureListeners; }

 private:
  // Hands a frame to detection; false while no detection stage takes it.
  bool startDetection(const Config& frameConfig, const Frame& frame);

  // Detection of the object kinds that a gesture type's first listener needs, and its
  // release with the last listener. 0, -1 (a kind cannot start), -2 or -6.
  int enableObjectTypes(const std::vector<ObjectType>& kinds);
  void disableObjectTypes(const std::vector<ObjectType>& kinds);
  // The frame detector of a gesture type without object kinds. 0, -2 (the type has
  // none) or -6.
  int acquireFrameDetector(int gestureType);
  void releaseFrameDetector(int gestureType);

  Config config;
  int32_t width;
  int32_t height;
  int32_t stride;
  FrameDownscaler downscaler;
  std::unique_ptr<TrackerLoop> trackerLoop;
  std::unique_ptr<DetectorLoop> detectorLoop;
  GestureParameters pendingParameters;
  pthread_mutex_t parametersMutex;
  GestureListenerRegistry gestureListeners;
  StateNotifier stateNotifier;
  MotionListenerList motionListeners;
  // Serialises whole gesture registrations; never taken while listeners run.
  pthread_mutex_t registrationMutex;
  uint64_t lastTrackerStart;
  uint64_t lastDetectorStart;
  uint64_t inactivityTimeout;
  uint64_t lastActivity;
  StatisticsRegistry statistics;
  TestHooks testHooks;
  pthread_mutex_t detectionResultsMutex;
  DetectionResults lastDetectionResults;
  uint64_t lastDetectionTimestamp;
  int detectionPasses;
};

// The tracker thread "QRV_Engine_T" and its output queue.
class Engine::Private::TrackerLoop {
 public:
  // Results for the frame entry, first in first out.
  class OutputQueue {
   public:
    OutputQueue();
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    void push(const FrameObjectInfo& info);
    // The oldest result, or null when there is none.
    std::unique_ptr<FrameObjectInfo> take();
    size_t size();

   private:
    std::deque<FrameObjectInfo*> results;
    pthread_mutex_t mutex;
  };

  // Starts the thread; throws when it cannot be started.
  TrackerLoop(Engine::Private& owner, const Config& config);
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
  // The loop's mutex, for tests that need the thread to look busy.
  pthread_mutex_t* mutexForTest() { return &mutex; }

 private:
  static void* threadLoop(void* self);
  void loop();
  void work(bool& lastHadObjects);

  Engine::Private& owner;
  pthread_t thread;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  bool running;
  Frame frame;
  Config config;
  OutputQueue outputQueue;
  bool hasFrame;
  bool joined;
  bool waiting;  // the thread has reached its wait at least once
};

}  // namespace Kestrix

#endif
