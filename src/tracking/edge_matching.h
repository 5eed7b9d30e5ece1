#ifndef KESTRIX_TRACKING_EDGE_MATCHING_H
#define KESTRIX_TRACKING_EDGE_MATCHING_H

#include <stdint.h>

#include "tracking/edge_motion_state.h"

// The angle index of a frame slot (256 buckets of 1/256 turn) and the pairing of the
// previous frame's features with the current ones of nearby buckets whose curvatures
// agree within a factor of two.

namespace Kestrix {

// Curvature magnitudes above this keep a feature out of the index.
const int kMaxIndexedCurvature = 16383;

// The bucket of an angle, 0 to 255.
inline int angleBucket(int angle) { return positiveModulo(angle, 65536) >> 8; }

// Both curvatures as signed 16-bit halves, A low and B high.
inline uint32_t packCurvatures(int curvatureA, int curvatureB) {
  return (static_cast<uint32_t>(curvatureA) & 0xFFFFu) | (static_cast<uint32_t>(curvatureB) << 16);
}

// bucketEnd[b] becomes the first entry of bucket b (257 entries, capped at
// kIndexCapacity).
void countAngleBuckets(const EdgeFeature* features, int count, int* bucketEnd);

// Fills the index; afterwards bucketEnd[b] is the end of bucket b.
void fillAngleIndex(const EdgeFeature* features, int count, int* bucketEnd, uint32_t* curvatures,
                    int* featureIndex);

// Whether a previous curvature u agrees with a current one v: same strict sign and u / v
// strictly between 1/2 and 2.
inline bool curvaturesAgree(int u, int v) {
  if (v > 0) return 0 < u && u < 2 * v && 2 * u > v;
  return u < 0 && u > 2 * v && 2 * u < v;
}

// Appends (previousEntry, j) for every current entry j in [begin, end) whose packed
// curvatures agree with curvature, while fewer than kMatchCapacity matches are stored.
// The lists hold kMatchCapacity entries; places past the new count may be overwritten.
void matchRange(uint32_t curvature, int previousEntry, int begin, int end,
                const uint32_t* currentCurvatures, int* matchPrevious, int* matchCurrent,
                int* matchCount);

// Matches every previous index entry against the current entries of the 17 buckets
// around its own.
void matchEdgeFeatures(const uint32_t* prevCurvatures, const int* prevBucketEnd,
                       const uint32_t* curCurvatures, const int* curBucketEnd, int* matchPrevious,
                       int* matchCurrent, int* matchCount);

}  // namespace Kestrix

#endif
