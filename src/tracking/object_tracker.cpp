#include "tracking/object_tracker.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {

int32_t followingId(int32_t id) { return id == std::numeric_limits<int32_t>::max() ? 0 : id + 1; }

// Newest history entries looked at by the staleness test, and the hits they may hold.
const int kStaleWindow = 12;
const int kStaleMaxHits = 1;
// Share of the detection's size beyond which a latency error starts a correction.
const float kCorrectionThreshold = 0.13f;
// Size smoothing: weight of the new detection, and the change that is published.
const float kSizeWeight = 0.4f;
const float kSizeKeep = 0.6f;
const float kSizeChange = 3.0f;
// Border margin as a share of the published size.
const float kBorderShare = 0.08f;
// Gate radius of full detections in half widths.
const double kFullGate = 3.0;
// Cost units of a compatible but different kind, and of a partial object.
const double kKindChangeCost = 3.0;
const double kPartialCost = 1.0;

int saturatedAdd(int a, int b) {
  const long long sum = static_cast<long long>(a) + b;
  if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(sum);
}

// Truncation towards zero, held inside the int range (NaN gives 0).
int truncToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

cv::Point center(const cv::Rect& rect) {
  cv::Point c;
  getRectCenter(c.x, c.y, rect);
  return c;
}

}  // namespace

TrackedObject::TrackedObject(uint64_t timestamp, const DetectionRecord& record, int id)
    : creationTimestamp(timestamp),
      detection(record),
      position(positionFromDetection(id, record)),
      smoothedWidth(static_cast<float>(record.rect.width)),
      smoothedHeight(static_cast<float>(record.rect.height)),
      referenceTimestamp(0),
      referenceX(0),
      referenceY(0),
      correctionStepX(0),
      correctionStepY(0),
      correctionStepsLeft(0),
      remainderX(0),
      remainderY(0),
      stillFrames(0) {
  std::fill(history, history + kHistoryLength, kHistoryFullHit);
}

ObjectPosition TrackedObject::positionFromDetection(int id, const DetectionRecord& record) {
  const cv::Point c = center(record.rect);
  // prevZ is set by the tracking step, which always runs before a track is published.
  return ObjectPosition(id, record.type, c.x, c.y, 0, c.x, c.y, 0, record.rect.width,
                        record.rect.height);
}

void TrackedObject::pushHistory(int entry) {
  std::copy_backward(history, history + kHistoryLength - 1, history + kHistoryLength);
  history[0] = entry;
}

void TrackedObject::updateFromDetection(const DetectionRecord& record) {
  detection = record;
  position.type = record.type;
  pushHistory(record.source);
}

int TrackedObject::missesSinceHit() const {
  int misses = 0;
  while (misses < kHistoryLength && history[misses] == kHistoryMiss) ++misses;
  return misses;
}

bool TrackedObject::isStale() const {
  int hits = 0;
  for (int i = 0; i < kStaleWindow; ++i) {
    if (history[i] != kHistoryMiss) ++hits;
  }
  return hits <= kStaleMaxHits;
}

void TrackedObject::correctLatency(uint64_t frameTimestamp) {
  if (frameTimestamp != referenceTimestamp || detection.source != kHistoryFullHit) return;
  const cv::Point c = center(detection.rect);
  const int dx = c.x - referenceX;
  const int dy = c.y - referenceY;
  if (static_cast<float>(abs(dx)) >
          kCorrectionThreshold * static_cast<float>(detection.rect.width) ||
      static_cast<float>(abs(dy)) >
          kCorrectionThreshold * static_cast<float>(detection.rect.height)) {
    correctionStepsLeft = kCorrectionSteps;
    correctionStepX = dx / kCorrectionSteps;
    correctionStepY = dy / kCorrectionSteps;
  }
  // A correction under way keeps its steps when the new error is small.
  remainderX = dx - correctionStepX * correctionStepsLeft;
  remainderY = dy - correctionStepY * correctionStepsLeft;
}

void TrackedObject::smoothSize() {
  smoothedWidth =
      kSizeWeight * static_cast<float>(detection.rect.width) + kSizeKeep * smoothedWidth;
  if (fabsf(smoothedWidth - static_cast<float>(position.width)) > kSizeChange)
    position.width = truncToInt(floor(smoothedWidth + 0.5));
  smoothedHeight =
      kSizeWeight * static_cast<float>(detection.rect.height) + kSizeKeep * smoothedHeight;
  if (fabsf(smoothedHeight - static_cast<float>(position.height)) > kSizeChange)
    position.height = truncToInt(floor(smoothedHeight + 0.5));
}

cv::Rect TrackedObject::measurementRect() const {
  const int w = detection.rect.width;
  const int h = detection.rect.height;
  return cv::Rect(position.centerX + correctionStepX * correctionStepsLeft + remainderX - w / 2,
                  position.centerY + correctionStepY * correctionStepsLeft + remainderY - h / 2, w,
                  h);
}

void TrackedObject::applyMotion(int dx, int dy) {
  if (dx == 0 && dy == 0) {
    if (stillFrames < std::numeric_limits<int32_t>::max()) ++stillFrames;
  } else {
    stillFrames = 0;
  }
  position.prevCenterX = position.centerX;
  position.centerX = saturatedAdd(position.centerX, dx);
  position.prevCenterY = position.centerY;
  position.centerY = saturatedAdd(position.centerY, dy);
}

void TrackedObject::applyZoom(int zoom) {
  position.prevZ = position.z;
  position.z = saturatedAdd(position.z, zoom);
}

void TrackedObject::applyCorrectionStep() {
  if (correctionStepsLeft <= 0) return;
  --correctionStepsLeft;
  position.centerX += correctionStepX;
  position.centerY += correctionStepY;
  referenceX += correctionStepX;
  referenceY += correctionStepY;
}

void TrackedObject::markReference(uint64_t frameTimestamp) {
  referenceTimestamp = frameTimestamp;
  referenceX = position.centerX;
  referenceY = position.centerY;
}

bool TrackedObject::isNearBorder(int frameWidth, int frameHeight) const {
  const float size = static_cast<float>(std::max(position.width, position.height));
  const int m = truncToInt(floor(static_cast<double>(0.5f + kBorderShare * size)));
  return position.centerX < m || position.centerX >= frameWidth - m || position.centerY < m ||
         position.centerY >= frameHeight - m;
}

bool TrackedObject::overlaps(const TrackedObject& other) const {
  if (!isCompatibleType(detection.type, other.detection.type)) return false;
  const ObjectPosition& a = position;
  const ObjectPosition& b = other.position;
  return rectsOverlap(
      cv::Rect(a.centerX - a.width / 2, a.centerY - a.height / 2, a.width, a.height),
      cv::Rect(b.centerX - b.width / 2, b.centerY - b.height / 2, b.width, b.height));
}

ObjectTracker::ObjectTracker(const Config& config)
    : costUnit(config.getDetectionHeight()), nextId(0), estimatorFollows(false) {}

ObjectTracker::~ObjectTracker() {}

void ObjectTracker::onDetectionResults(const DetectionResults& results, const Frame& frame) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    update(results, frame.getTimestamp());
  } catch (...) {
    // The update stops where it was; the tracks keep the state they reached.
  }
}

// Ageing: only the tracks that no detection of the pass matched receive a miss, so one
// history entry stands for one pass: a track matched in every pass keeps a history of
// hits, and any track is dropped in the 11th pass in a row without a hit (the 12 newest
// entries then hold a single hit).
void ObjectTracker::update(const DetectionResults& results, uint64_t timestamp) {
  std::vector<DetectionRecord> records;
  Candidates candidates;
  const std::map<ObjectType, std::vector<cv::Rect>>* lists[2] = {&results.objects,
                                                                 &results.partialObjects};
  const int sources[2] = {kHistoryFullHit, kHistoryPartialHit};
  for (int l = 0; l < 2; ++l) {
    for (const auto& kind : *lists[l]) {
      for (const cv::Rect& rect : kind.second) {
        const int index = static_cast<int>(records.size());
        records.push_back(DetectionRecord{kind.first, sources[l], rect});
        addCandidates(kind.first, rect, sources[l], kind.second.size(), index, candidates);
      }
    }
  }

  // Greedy assignment in ascending cost; equal costs in insertion order.
  std::vector<bool> used(records.size(), false);
  std::vector<int> matched;
  for (const auto& entry : candidates) {
    const Candidate& c = entry.second;
    if (used[c.detectionIndex]) continue;
    if (std::find(matched.begin(), matched.end(), c.trackId) != matched.end()) continue;
    TrackedObject& track = tracks.at(c.trackId);
    track.updateFromDetection(records[c.detectionIndex]);
    track.correctLatency(timestamp);
    used[c.detectionIndex] = true;
    matched.push_back(c.trackId);
  }

  for (std::map<int, TrackedObject>::iterator it = tracks.begin(); it != tracks.end();) {
    if (std::find(matched.begin(), matched.end(), it->first) != matched.end()) {
      ++it;
      continue;
    }
    it->second.pushHistory(kHistoryMiss);
    if (it->second.isStale()) {
      it = tracks.erase(it);
    } else {
      ++it;
    }
  }

  // Full detections that matched nothing and overlap no track start tracks.
  for (size_t i = 0; i < records.size(); ++i) {
    if (used[i] || records[i].source != kHistoryFullHit) continue;
    bool overlapping = false;
    for (const auto& track : tracks) {
      if (rectsOverlap(records[i].rect, track.second.detection.rect)) {
        overlapping = true;
        break;
      }
    }
    if (overlapping) continue;
    // Past the largest id the ids wrap to 0; an id still live is skipped.
    while (tracks.count(nextId) != 0) nextId = followingId(nextId);
    tracks.insert(std::make_pair(nextId, TrackedObject(timestamp, records[i], nextId)));
    nextId = followingId(nextId);
  }
}

void ObjectTracker::addCandidates(ObjectType kind, const cv::Rect& rect, int source,
                                  size_t listSize, int index, Candidates& candidates) const {
  const int half = rect.width / 2;
  const double radius = source == kHistoryPartialHit ? half : kFullGate * half;
  // A single full detection of its kind and at most one track: no gate.
  const bool gated = source == kHistoryPartialHit || listSize > 1 || tracks.size() > 1;
  const double unit = static_cast<double>(costUnit) * costUnit;
  const cv::Point c = center(rect);
  for (const auto& entry : tracks) {
    const TrackedObject& track = entry.second;
    const cv::Point t = center(track.detection.rect);
    const long long ddx = static_cast<long long>(c.x) - t.x;
    const long long ddy = static_cast<long long>(c.y) - t.y;
    const double distance2 = static_cast<double>(ddx * ddx + ddy * ddy);
    if (gated && distance2 >= radius * radius) continue;
    double cost = distance2;
    if (track.detection.type != kind) {
      if (!isCompatibleType(track.detection.type, kind)) continue;
      cost += kKindChangeCost * unit;
    }
    cost += track.missesSinceHit() * unit;
    if (source != kHistoryFullHit) cost += kPartialCost * unit;
    candidates.insert(std::make_pair(cost, Candidate{index, entry.first}));
  }
}

// A gap without tracks leaves the motion estimator's last frame from before the gap. The
// estimator is not reset (its block and adapted thresholds stay), but the first step
// after the gap only feeds it the frame and measures no motion: that frame is compared
// with its predecessor from the next step on.
FrameObjectInfo ObjectTracker::track(const Config& config, const Frame& frame, bool markReference) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  costUnit = config.getDetectionHeight();
  if (tracks.empty()) {
    estimatorFollows = false;
    return FrameObjectInfo(frame.getTimestamp(), std::map<int, ObjectPosition>());
  }

  const cv::Mat& image = frame.getImage();
  const bool measure = estimatorFollows;
  // Cleared until the update has succeeded: a failed update leaves no usable frame.
  estimatorFollows = false;
  motionEstimator.update(image, config.getTrackingWidth() * config.getTrackingHeight(),
                         frame.getScale());
  estimatorFollows = true;
  const int zoom = measure ? motionEstimator.getGlobalMotion().zoom : 0;

  const int frameWidth = truncToInt(image.cols * config.getInverseScale());
  const int frameHeight = truncToInt(image.rows * config.getInverseScale());
  for (std::map<int, TrackedObject>::iterator it = tracks.begin(); it != tracks.end();) {
    TrackedObject& track = it->second;
    track.smoothSize();
    MotionEstimate motion = {0, 0, 0};
    if (measure) motion = motionEstimator.getLocalMotion(track.measurementRect());
    track.applyMotion(motion.dx, motion.dy);
    track.applyZoom(zoom);
    track.applyCorrectionStep();
    if (markReference) track.markReference(frame.getTimestamp());
    if (track.stillFrames > 1 && track.isNearBorder(frameWidth, frameHeight)) {
      it = tracks.erase(it);
    } else {
      ++it;
    }
  }
  removeDuplicates();
  return FrameObjectInfo(frame.getTimestamp(), getPositions());
}

// The older of two overlapping tracks survives.
void ObjectTracker::removeDuplicates() {
  for (std::map<int, TrackedObject>::iterator a = tracks.begin(); a != tracks.end();) {
    bool duplicate = false;
    for (std::map<int, TrackedObject>::iterator b = tracks.begin(); b != a; ++b) {
      if (b->second.overlaps(a->second)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      a = tracks.erase(a);
    } else {
      ++a;
    }
  }
}

std::map<int, ObjectPosition> ObjectTracker::getPositions() const {
  std::map<int, ObjectPosition> positions;
  for (const auto& entry : tracks)
    positions.insert(positions.end(), std::make_pair(entry.first, entry.second.position));
  return positions;
}

std::map<int, TrackedObject> ObjectTracker::getTracks() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return tracks;
}

int ObjectTracker::getNextId() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return nextId;
}

void ObjectTracker::setNextId(int id) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  nextId = id;
}

int ObjectTracker::getCostUnit() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return costUnit;
}

}  // namespace Kestrix
