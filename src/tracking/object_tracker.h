#ifndef KESTRIX_TRACKING_OBJECT_TRACKER_H
#define KESTRIX_TRACKING_OBJECT_TRACKER_H

#include <stdint.h>

#include <map>

#include <opencv2/core/core.hpp>

#include "core/config.h"
#include "core/detection_results.h"
#include "core/frame.h"
#include "core/records.h"
#include "platform/mutex.h"
#include "tracking/motion_estimator.h"

namespace Kestrix {

// Hit history entries.
const int kHistoryMiss = 0;
const int kHistoryFullHit = 1;
const int kHistoryPartialHit = 2;
const int kHistoryLength = 64;
// Steps over which a latency correction is spread.
const int kCorrectionSteps = 8;

// One rectangle of a detection pass.
struct DetectionRecord {
  ObjectType type;
  // kHistoryFullHit from the pass's objects, kHistoryPartialHit from its partial objects.
  int32_t source;
  // In pixels of the caller's frame after its rotation.
  cv::Rect rect;
};

// One track: the last detection matched to it, the published position, the hit history
// (newest first) and the state of its size smoothing and latency correction.
struct TrackedObject {
  TrackedObject(uint64_t timestamp, const DetectionRecord& record, int id);

  static ObjectPosition positionFromDetection(int id, const DetectionRecord& record);

  void pushHistory(int entry);
  // Takes the record as the last detection and records its hit; the published centre
  // and size are left to the tracking steps.
  void updateFromDetection(const DetectionRecord& record);
  // Newest entries that are misses, before the first hit.
  int missesSinceHit() const;
  // At most one hit among the 12 newest entries.
  bool isStale() const;
  // Compares a full detection of the frame whose tracked centre was marked with that
  // centre; a clear disagreement starts a correction spread over the next steps.
  void correctLatency(uint64_t frameTimestamp);

  // Smooths the published size toward the last detection's size.
  void smoothSize();
  // Where the track's motion is measured: the last detection's size about the centre as
  // it will stand once the pending correction and the remainder are applied.
  cv::Rect measurementRect() const;
  void applyMotion(int dx, int dy);
  // prevZ = z, z += zoom; z saturates at the ends of its range.
  void applyZoom(int zoom);
  void applyCorrectionStep();
  // Records where the track stands in the frame handed to detection.
  void markReference(uint64_t frameTimestamp);
  bool isNearBorder(int frameWidth, int frameHeight) const;
  // Compatible kinds whose published boxes overlap.
  bool overlaps(const TrackedObject& other) const;

  uint64_t creationTimestamp;
  DetectionRecord detection;
  ObjectPosition position;
  int32_t history[kHistoryLength];
  float smoothedWidth;
  float smoothedHeight;
  uint64_t referenceTimestamp;
  int32_t referenceX;
  int32_t referenceY;
  int32_t correctionStepX;
  int32_t correctionStepY;
  int32_t correctionStepsLeft;
  int32_t remainderX;
  int32_t remainderY;
  int32_t stillFrames;
};

// Turns detections into tracks with stable ids and moves them with the image motion
// between detections. onDetectionResults runs on the detection dispatch thread, track on
// the tracker thread; each holds the tracker's mutex for its whole run.
class ObjectTracker {
 public:
  // Takes the association unit (the detection height) from config. It is held by
  // value, so a detection pass needs no earlier tracking step.
  explicit ObjectTracker(const Config& config);
  ~ObjectTracker();
  ObjectTracker(const ObjectTracker&) = delete;
  ObjectTracker& operator=(const ObjectTracker&) = delete;

  // Associates a detection pass of frame with the tracks, ages and drops tracks, and
  // creates tracks for full detections that matched nothing. Failures are absorbed: the
  // tracks keep the state they reached.
  void onDetectionResults(const DetectionResults& results, const Frame& frame);

  // One tracking step on frame (its working image, without region of interest) and the
  // positions of all tracks. markReference: frame was handed to detection. config is
  // read during the call only. Exceptions pass to the caller with the mutex released.
  FrameObjectInfo track(const Config& config, const Frame& frame, bool markReference);

  // For tests and inspection.
  std::map<int, TrackedObject> getTracks();
  int getNextId();
  void setNextId(int id);
  int getCostUnit();

 private:
  struct Candidate {
    int32_t detectionIndex;
    int32_t trackId;
  };
  typedef std::multimap<double, Candidate> Candidates;

  void update(const DetectionResults& results, uint64_t timestamp);
  void addCandidates(ObjectType kind, const cv::Rect& rect, int source, size_t listSize, int index,
                     Candidates& candidates) const;
  void removeDuplicates();
  std::map<int, ObjectPosition> getPositions() const;

  // The association's cost unit K.
  int costUnit;
  MotionEstimator motionEstimator;
  int32_t nextId;
  std::map<int, TrackedObject> tracks;
  // The previous step fed the motion estimator: its last frame is the previous frame.
  bool estimatorFollows;
  Mutex mutex;
};

}  // namespace Kestrix

#endif
