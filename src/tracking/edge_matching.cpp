#include "tracking/edge_matching.h"

namespace Kestrix {

namespace {

bool isIndexed(const EdgeFeature& f) {
  return f.curvatureA <= kMaxIndexedCurvature && f.curvatureA >= -kMaxIndexedCurvature &&
         f.curvatureB <= kMaxIndexedCurvature && f.curvatureB >= -kMaxIndexedCurvature;
}

int lowHalf(uint32_t packed) {
  return static_cast<int16_t>(static_cast<uint16_t>(packed & 0xFFFFu));
}
int highHalf(uint32_t packed) { return static_cast<int16_t>(static_cast<uint16_t>(packed >> 16)); }

// The current values v that agree with a previous value u (curvaturesAgree) form the
// range lo to lo + span: (u / 2, 2u) for u > 0 and (2u, u / 2) for u < 0, open at both
// ends. None for u = 0.
bool agreeingCurvatures(int u, int* lo, int* span) {
  int hi;
  if (u > 0) {
    *lo = u / 2 + 1;
    hi = 2 * u - 1;
  } else if (u < 0) {
    *lo = 2 * u + 1;
    hi = u / 2 - 1;  // division truncates towards zero: ceil(u / 2) - 1
  } else {
    return false;
  }
  *span = hi - *lo;
  return true;
}

// Buckets searched on either side of a previous feature's own.
const int kBucketsBelow = 8;
const int kBucketsAbove = 8;

}  // namespace

void countAngleBuckets(const EdgeFeature* features, int count, int* bucketEnd) {
  for (int b = 0; b <= kAngleBucketCount; ++b) bucketEnd[b] = 0;
  for (int i = 0; i < count; ++i) {
    if (isIndexed(features[i])) ++bucketEnd[angleBucket(features[i].angle) + 1];
  }
  int sum = 0;
  for (int b = 0; b <= kAngleBucketCount; ++b) {
    sum += bucketEnd[b];
    bucketEnd[b] = sum < kIndexCapacity ? sum : kIndexCapacity;
  }
}

void fillAngleIndex(const EdgeFeature* features, int count, int* bucketEnd, uint32_t* curvatures,
                    int* featureIndex) {
  for (int i = 0; i < count; ++i) {
    const EdgeFeature& f = features[i];
    if (!isIndexed(f)) continue;
    const int b = angleBucket(f.angle);
    const int e = bucketEnd[b];
    // Entry kIndexCapacity is written but never moves its bucket's end.
    if (e < kIndexCapacity) bucketEnd[b] = e + 1;
    curvatures[e] = packCurvatures(f.curvatureA, f.curvatureB);
    featureIndex[e] = i;
  }
}

void matchRange(uint32_t curvature, int previousEntry, int begin, int end,
                const uint32_t* currentCurvatures, int* matchPrevious, int* matchCurrent,
                int* matchCount) {
  int loA, spanA, loB, spanB;
  if (!agreeingCurvatures(lowHalf(curvature), &loA, &spanA) ||
      !agreeingCurvatures(highHalf(curvature), &loB, &spanB)) {
    return;
  }
  const unsigned int rangeA = static_cast<unsigned int>(spanA);
  const unsigned int rangeB = static_cast<unsigned int>(spanB);
  // Branch-free: every candidate is written at the next free place and kept only when
  // both halves agree.
  int count = *matchCount;
  for (int j = begin; j < end && count < kMatchCapacity; ++j) {
    const uint32_t q = currentCurvatures[j];
    const bool agreeA = static_cast<unsigned int>(lowHalf(q) - loA) <= rangeA;
    const bool agreeB = static_cast<unsigned int>(highHalf(q) - loB) <= rangeB;
    matchPrevious[count] = previousEntry;
    matchCurrent[count] = j;
    count += agreeA & agreeB;
  }
  *matchCount = count;
}

void matchEdgeFeatures(const uint32_t* prevCurvatures, const int* prevBucketEnd,
                       const uint32_t* curCurvatures, const int* curBucketEnd, int* matchPrevious,
                       int* matchCurrent, int* matchCount) {
  const int curIndexed = curBucketEnd[kAngleBucketCount - 1];
  for (int b = 0; b < kAngleBucketCount; ++b) {
    // lo is the bucket before the window, hi its last bucket.
    const int lo = positiveModulo(b - kBucketsBelow - 1, kAngleBucketCount);
    const int hi = positiveModulo(b + kBucketsAbove, kAngleBucketCount);
    const int first = b > 0 ? prevBucketEnd[b - 1] : 0;
    for (int k = first; k < prevBucketEnd[b]; ++k) {
      if (*matchCount >= kMatchCapacity) return;
      if (hi > lo) {
        matchRange(prevCurvatures[k], k, curBucketEnd[lo], curBucketEnd[hi], curCurvatures,
                   matchPrevious, matchCurrent, matchCount);
      } else {
        matchRange(prevCurvatures[k], k, 0, curBucketEnd[hi], curCurvatures, matchPrevious,
                   matchCurrent, matchCount);
        matchRange(prevCurvatures[k], k, curBucketEnd[lo], curIndexed, curCurvatures, matchPrevious,
                   matchCurrent, matchCount);
      }
    }
  }
}

}  // namespace Kestrix
