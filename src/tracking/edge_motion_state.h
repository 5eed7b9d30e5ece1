#ifndef KESTRIX_TRACKING_EDGE_MOTION_STATE_H
#define KESTRIX_TRACKING_EDGE_MOTION_STATE_H

#include <stdint.h>

// The records and the working block of the edge-feature motion estimator. Angles are in
// 1/65536 of a turn, from increasing column towards increasing row (downwards); 65536
// is the same direction as 0. Distances are in 1/256 pixel.

namespace Kestrix {

// Capacities of the block's fixed arrays. Every writer checks them and cuts its output
// at the capacity.
const int kEdgeListCapacity = 65000;
const int kFeatureCapacity = 65000;
// The index arrays have kFeatureCapacity entries, but bucket bounds stop at this value,
// so at most this many entries take part in matching.
const int kIndexCapacity = 64999;
const int kAngleBucketCount = 256;
const int kMatchCapacity = 100000;
const int kVoteHalfSize = 32;
const int kVoteGridSize = 2 * kVoteHalfSize;
const int kVoteCells = kVoteGridSize * kVoteGridSize;
const int kPeakCount = 8;

const int kInitialHighThreshold = 2000;
const int kInitialLowThreshold = 500;
const int kInitialMinThreshold = 200;

struct GradientSample {
  int32_t magnitude;  // about the Euclidean length of the Sobel vector
  int32_t angle;      // 0 to 65536
};

struct EdgePoint {
  int32_t x;
  int32_t y;
};

// Per-pixel labels. Tests on labels are numeric: above 1 any edge pixel, above 3 weak,
// strong or linked, above 7 strong or linked.
enum EdgeLabel : int32_t {
  EdgeNone = 0,
  EdgeFaint = 2,
  EdgeWeak = 4,
  EdgeStrong = 8,
  EdgeLinked = 9,
};

struct EdgeFeature {
  int32_t angle;
  int32_t x;
  int32_t y;
  int32_t pixelIndex;  // y * width + x
  int32_t curvatureA;  // angle change per traced pixel, trace turned a quarter turn forward
  int32_t curvatureB;  // the same, trace turned a quarter turn back
};

// Result of a motion query: displacement from the previous frame to the current one and
// a zoom value (positive when the content contracts).
struct MotionEstimate {
  int32_t dx;
  int32_t dy;
  int32_t zoom;
};

// A matched feature's position in the previous and the current frame.
struct PointPair {
  int32_t prevX;
  int32_t prevY;
  int32_t curX;
  int32_t curY;
};

struct VotePeak {
  int32_t value;  // smoothed vote
  int32_t x;      // grid column
  int32_t y;      // grid row
};

// One frame slot. Owns its per-pixel arrays; everything else lives inside it.
struct EdgeFrame {
  EdgeFrame() = default;
  EdgeFrame(const EdgeFrame&) = delete;
  EdgeFrame& operator=(const EdgeFrame&) = delete;
  ~EdgeFrame();

  // Releases the per-pixel arrays, then allocates them zero-filled for maxPixels pixels.
  void allocate(int maxPixels);
  // Releases the per-pixel arrays; safe to call more than once.
  void release();

  GradientSample* gradient = nullptr;
  int32_t* labels = nullptr;
  EdgeFeature features[kFeatureCapacity];
  int32_t featureCount = 0;
  int32_t bucketEnd[kAngleBucketCount + 1];
  uint32_t curvatures[kFeatureCapacity];
  int32_t indexedCount = 0;
  int32_t featureIndex[kFeatureCapacity];
};

// The estimator's working block, several megabytes: always on the heap, made by
// createEdgeMotionState and released by destroyEdgeMotionState.
struct EdgeMotionState {
  EdgeMotionState() = default;
  EdgeMotionState(const EdgeMotionState&) = delete;
  EdgeMotionState& operator=(const EdgeMotionState&) = delete;

  uint16_t* smoothTemp = nullptr;
  int32_t* smoothed = nullptr;
  EdgePoint edgeList[kEdgeListCapacity];
  int32_t edgeCount = 0;
  int32_t votes[kVoteCells];
  int32_t voteTemp[kVoteCells];
  int32_t smoothedVotes[kVoteCells];
  VotePeak peaks[kPeakCount];
  int32_t matchPrevious[kMatchCapacity];
  int32_t matchCurrent[kMatchCapacity];
  int32_t matchCount = 0;
  PointPair pairs[kMatchCapacity];
  int32_t pairCount = 0;
  int32_t highThreshold = 0;
  int32_t lowThreshold = 0;
  int32_t minThreshold = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t keptCount = 0;
  int32_t frameCount = 0;
  EdgeFrame frames[2];
  int32_t current = 0;
  double imageScale = 0.0;
};

// A zero-filled block for images of width x height pixels, with per-pixel arrays of
// maxPixels entries (width * height must not exceed it; std::invalid_argument
// otherwise). On allocation failure everything made so far is released and the failure
// passes on.
EdgeMotionState* createEdgeMotionState(int width, int height, int maxPixels);

// Releases both slots' arrays, the smoothing buffers and the block; null is ignored.
void destroyEdgeMotionState(EdgeMotionState* state);

// Reduces v into [0, m) for m > 0, also for negative v.
inline int positiveModulo(int v, int m) {
  const int r = v % m;
  return r < 0 ? r + m : r;
}

// An angle difference wrapped to a signed 16-bit value, -32768 to 32767.
inline int wrapAngle16(int v) {
  const unsigned int u = static_cast<unsigned int>(v) & 0xFFFFu;
  return u >= 0x8000u ? static_cast<int>(u) - 0x10000 : static_cast<int>(u);
}

}  // namespace Kestrix

#endif
