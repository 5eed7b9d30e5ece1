#ifndef KESTRIX_ENGINE_ENGINE_PRIVATE_H
#define KESTRIX_ENGINE_ENGINE_PRIVATE_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kestrix/engine.h>

#include "core/config.h"
#include "core/frame.h"
#include "core/frame_scaling.h"
#include "core/image_buffer_pool.h"
#include "core/records.h"
#include "detection/detection_listener.h"
#include "detection/detector_loop.h"
#include "detection/roi_planner.h"
#include "engine/frame_steps.h"
#include "engine/motion_listener_list.h"
#include "engine/parameter_store.h"
#include "engine/state_notifier.h"
#include "engine/statistics.h"
#include "gestures/frame_detector_table.h"
#include "gestures/gesture_listener_registry.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "tracking/motion_detector.h"
#include "tracking/object_tracker.h"

namespace Kestrix {

// The engine itself: owns every component and runs the frame entry on the host's
// calling thread.
class Engine::Private : public DetectionListener {
 public:
  class TrackerLoop;

  // Builds the engine and starts its threads with threads; throws when a thread cannot
  // start. steps, detection (the detector workers' models and searches) and threads
  // outlive the engine.
  Private(int width, int height, int stride, FrameSteps& steps = FrameSteps::plain(),
          const DetectionBackend& detection = DetectionBackend::plain(),
          ThreadStarter& threads = ThreadStarter::plain());
  ~Private() override;
  Private(const Private&) = delete;
  Private& operator=(const Private&) = delete;

  // The frame entry: 0, or -6 when the frame's work raised an exception; -2 from
  // inside a gesture listener of any engine.
  int handleImage(unsigned long long timestamp, unsigned char* image, Rotate rotation);

  int setParameter(int id, int value) { return parameters.set(id, value); }
  int getParameter(int id, int* value) { return parameters.get(id, value); }
  int getBlackLevel();
  // Both -2 from inside a gesture listener of any engine. Each whole registration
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
  void observeStatistically(StatisticCounter* event, unsigned long long) { event->increment(); }

  // The region for the next detection: around the first tracked object (lowest id), or
  // else the largest moving blob of the mask.
  RoiSpec getRoiBasedOn(const std::map<int, ObjectPosition>& positions,
                        const cv::Mat_<bool>& motionMask, Rotate rotation);

  // For tests.
  std::map<std::string, uint32_t> getCounts() const { return statistics.snapshot(); }
  int getState() const { return stateNotifier.getState(); }
  TrackerLoop& getTrackerLoop() { return *trackerLoop; }
  const MotionDetector& getMotionDetector() const { return motionDetector; }
  DetectorLoop& getDetectorLoop() { return *detectorLoop; }
  ObjectTracker& getObjectTracker() { return objectTracker; }
  // The last delivered detection pass and the number of passes so far.
  DetectionResults getLastDetectionResults(unsigned long long* timestamp = nullptr,
                                           int* passes = nullptr);
  // The gesture registry itself, to register listeners of types the engine cannot serve.
  GestureListenerRegistry& getGestureListeners() { return gestureListeners; }
  FrameDetectorTable& getFrameDetectorTable() { return frameDetectorTable; }

 private:
  // The engine's event counters, looked up once so that counting allocates nothing.
  struct Counters {
    explicit Counters(StatisticsRegistry& statistics);
    StatisticCounter* handleImageStart;
    StatisticCounter* handleImageStop;
    StatisticCounter* handleImageSkip;
    StatisticCounter* trackerStart;
    StatisticCounter* trackerStop;
    StatisticCounter* trackerSkipBusy;
    StatisticCounter* trackerSkipPeriodLimit;
    StatisticCounter* detectorStart;
    StatisticCounter* detectorStop;
    StatisticCounter* detectorSkipBusy;
    StatisticCounter* detectorSkipPeriodLimit;
  };

  // The steps of the frame entry, in order.
  // The oldest tracker result, if any, after the gesture listeners have had it.
  std::unique_ptr<FrameObjectInfo> deliverOldestResult();
  // False (counted) for a frame too soon after the last hand-over or while the tracker
  // thread is busy (the state becomes active).
  bool passesPeriodAndBusyLimits(unsigned long long t);
  // The frame with its working image, in a pooled buffer where one is free.
  Frame buildFrame(unsigned long long t, const cv::Mat& cameraImage, Rotate rotation);
  // The motion detector and the motion listeners, when they are due; true (counted) when
  // the still scene turns the engine idle and the frame is dropped.
  bool updateMotionAndIdle(unsigned long long t, const Frame& frame, const FrameObjectInfo& info);
  // The region of interest from the result's first object or the motion mask.
  void setRegionOfInterest(Frame& frame, const FrameObjectInfo& info, const cv::Mat& cameraImage,
                           Rotate rotation);
  void turnFrame(Frame& frame, Rotate rotation);
  // To the tracker thread without waiting; a lost race is counted and logged.
  void handOver(unsigned long long t, const Frame& frame);

  // What the tracker thread's work on a frame uses of the engine.
  struct TrackerStages;
  TrackerStages trackerStages();

  // The buffers a quarter turn of the frame writes: pooled ones for the images it hands
  // over, this thread's scratch for a square region image, which turns within its own.
  void getTurnBuffers(const Frame& frame, Rotate rotation, cv::Mat& turnBuffer,
                      cv::Mat& roiTurnBuffer);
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
  ParameterStore parameters;
  // Run by the tracker thread; changed by gesture registrations.
  FrameDetectorTable frameDetectorTable;
  // Fed by the dispatch thread (onDetectionResults) and the tracker thread (track).
  ObjectTracker objectTracker;
  GestureListenerRegistry gestureListeners;
  StateNotifier stateNotifier;
  MotionListenerList motionListeners;
  // Serialises whole gesture registrations; never taken while listeners run.
  Mutex registrationMutex;
  uint64_t lastTrackerStart;
  uint64_t lastDetectorStart;
  RoiPlanner roiPlanner;
  MotionDetector motionDetector;
  // Scales the regions of interest, so that the working image's plan stays.
  FrameDownscaler roiDownscaler;
  uint64_t inactivityTimeout;
  uint64_t lastActivity;
  StatisticsRegistry statistics;
  Counters counters;
  // Working images, their turned forms and the resampled regions of interest, reused once
  // the other threads let go of them.
  ImageBufferPool workingImages;
  cv::Size workingSize;  // of the last working image, before the turn
  cv::Size roiSize;      // of the last resampled region of interest, before the turn
  // The working image before a quarter turn that gives it another buffer, and the scratch
  // of a square region image's quarter turn; never handed over.
  cv::Mat unturnedImage;
  cv::Mat roiTurnScratch;
  FrameSteps& frameSteps;
  Mutex detectionResultsMutex;
  DetectionResults lastDetectionResults;
  uint64_t lastDetectionTimestamp;
  int detectionPasses;
};

}  // namespace Kestrix

#endif
