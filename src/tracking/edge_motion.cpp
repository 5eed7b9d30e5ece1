/*
 * Measures how image content moved between two successive frames by letting matched edge features
 * vote for a displacement. Each image must first pass through processEdgeFrame, which swaps the
 * two frame slots, rebuilds the current one and stores the match list. A query then turns those
 * matches into votes and point pairs, smooths the grid, ranks its peaks and, for the global
 * motion, fits a zoom to the pairs near the winner. Queries overwrite scratch arrays in the shared
 * state but leave the matches intact, so several rectangles can be queried in turn between frames.
 */
#include "tracking/edge_motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "tracking/edge_front_end.h"
#include "tracking/edge_matching.h"
#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {

namespace {
int absolute(int v) { return v < 0 ? -v : v; }
}  // namespace

void processEdgeFrame(const uint8_t* image, EdgeMotionState* state) {
  // The slot holding the older frame becomes the current one and is overwritten; the other still
  // holds the last frame. On the first call that other slot is zero-filled, so its index is empty.
  state->current = 1 - state->current;
  EdgeFrame& cur = state->frames[state->current];
  EdgeFrame& prev = state->frames[1 - state->current];
  const int width = state->width;
  const int height = state->height;

  smoothImage(image, width, height, state->smoothTemp, state->smoothed);
  computeGradients(width, height, state->smoothed, cur.gradient);

  int count = 0;
  suppressNonMaxima(cur.gradient, cur.labels, state->edgeList, &count, width, height,
                    state->highThreshold, state->lowThreshold, state->minThreshold);
  followHysteresis(cur.labels, state->edgeList, &count, width);
  state->edgeCount = count;

  int staticSum = 0;
  int staticCount = 0;
  extractEdgeFeatures(cur.gradient, prev.gradient, cur.labels, width, height, &staticSum,
                      &staticCount, cur.features, &cur.featureCount);

  // The order matters: filling starts from the bucket starts that counting leaves in bucketEnd and
  // turns them into bucket ends. The last bucket's end is therefore the number of indexed entries.
  countAngleBuckets(cur.features, cur.featureCount, cur.bucketEnd);
  fillAngleIndex(cur.features, cur.featureCount, cur.bucketEnd, cur.curvatures, cur.featureIndex);
  cur.indexedCount = cur.bucketEnd[kAngleBucketCount - 1];

  state->matchCount = 0;
  matchEdgeFeatures(prev.curvatures, prev.bucketEnd, cur.curvatures, cur.bucketEnd,
                    state->matchPrevious, state->matchCurrent, &state->matchCount);

  // Runs after the edge steps have used the thresholds, so a change takes effect with the next
  // frame.
  adaptEdgeThresholds(state, staticSum, staticCount);
  if (state->frameCount < std::numeric_limits<int32_t>::max()) ++state->frameCount;
}

MotionEstimate estimateMotion(EdgeMotionState* state, int x, int y, int width, int height,
                              bool withZoom) {
  MotionEstimate result = {0, 0, 0};
  if (state->frameCount < kMinFramesForMotion) return result;
  const EdgeFrame& cur = state->frames[state->current];
  const EdgeFrame& prev = state->frames[1 - state->current];
  voteDisplacements(state->matchPrevious, state->matchCurrent, state->matchCount, prev.featureIndex,
                    cur.featureIndex, prev.features, cur.features, state->votes, &state->keptCount,
                    state->pairs, x, y, width, height);
  // Returns before smoothing, so smoothedVotes and peaks keep the values of an earlier query.
  if (state->keptCount <= kMinKeptPairs) return result;
  smooth5(state->votes, kVoteGridSize, kVoteGridSize, state->voteTemp, state->smoothedVotes);
  findPeaks(state->smoothedVotes, kVoteHalfSize, state->peaks);
  acceptPeak(state->peaks, state->keptCount, &result);
  if (withZoom) {
    // Without an accepted peak the pairs near (0, 0) are used.
    state->pairCount = state->keptCount;
    // Compacts state->pairs in place while keptCount still counts all voters. The next query
    // rebuilds both from the matches.
    keepPairsNearPeak(&state->pairCount, state->pairs, result.dx, result.dy);
    result.zoom = estimateZoom(state->pairCount, state->pairs);
  }
  return result;
}

MotionEstimate estimateMotionInRect(EdgeMotionState* state, int x, int y, int width, int height) {
  return estimateMotion(state, x, y, width, height, false);
}

MotionEstimate estimateGlobalMotion(EdgeMotionState* state) {
  return estimateMotion(state, 0, 0, 0, 0, true);
}

void voteDisplacements(const int* matchPrevious, const int* matchCurrent, int matchCount,
                       const int* prevFeatureIndex, const int* curFeatureIndex,
                       const EdgeFeature* prevFeatures, const EdgeFeature* curFeatures, int* votes,
                       int* keptCount, PointPair* pairs, int x, int y, int width, int height) {
  std::fill(votes, votes + kVoteCells, 0);
  *keptCount = 0;
  const bool inRect = width > 0 && height > 0;
  // Widened to 64 bits so that x + width cannot overflow. The right and bottom borders are
  // exclusive.
  const long long right = static_cast<long long>(x) + width;
  const long long bottom = static_cast<long long>(y) + height;
  for (int i = 0; i < matchCount && *keptCount < kMatchCapacity; ++i) {
    // A match names index entries, not features; featureIndex translates each entry into its
    // feature.
    const EdgeFeature& p = prevFeatures[prevFeatureIndex[matchPrevious[i]]];
    const EdgeFeature& q = curFeatures[curFeatureIndex[matchCurrent[i]]];
    const int dx = q.x - p.x;
    const int dy = q.y - p.y;
    if (absolute(dx) > kMaxVoteDisplacement || absolute(dy) > kMaxVoteDisplacement) continue;
    if (inRect && !(x <= p.x && p.x < right && y <= p.y && p.y < bottom)) continue;
    // Zero displacement is cell (32, 32). For dx = -3 and dy = 5 the vote goes to row 37, column
    // 29, which is 37 * 64 + 29 = 2397. The limit of 30 keeps votes in rows and columns 2 to 62,
    // within the range findPeaks scans.
    ++votes[(dy + kVoteHalfSize) * kVoteGridSize + dx + kVoteHalfSize];
    PointPair& pair = pairs[(*keptCount)++];
    pair.prevX = p.x;
    pair.prevY = p.y;
    pair.curX = q.x;
    pair.curY = q.y;
  }
}

// Filters down the columns into temp, then along the rows into out, so temp must overlap neither
// src nor out. On the vote grid, 100000 votes with weights of at most 116 per pass stay below 116
// * 116 * 100000 = 1345600000, which fits 32 bits. A lone vote away from the borders becomes 76 *
// 76 >> 8 = 22.
void smooth5(const int* src, int width, int height, int* temp, int* out) {
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    const SmoothingKernel kernel = smoothingKernelAt(y, height);
    const int* first = src + static_cast<long>(y + kernel.first) * width;
    int* dst = temp + static_cast<long>(y) * width;
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int k = 0; k < kernel.taps; ++k) sum += kernel.weights[k] * first[k * width + x];
      dst[x] = sum;
    }
  }
  for (int x = 0; x < width; ++x) {
    const SmoothingKernel kernel = smoothingKernelAt(x, width);
    for (int y = 0; y < height; ++y) {
      const int* row = temp + static_cast<long>(y) * width + x + kernel.first;
      int sum = 0;
      for (int k = 0; k < kernel.taps; ++k) sum += kernel.weights[k] * row[k];
      out[static_cast<long>(y) * width + x] = sum >> 8;
    }
  }
}

void findPeaks(const int* grid, int halfSize, VotePeak* peaks) {
  for (int p = 0; p < kPeakCount; ++p) peaks[p] = VotePeak{0, 0, 0};
  const int n = 2 * halfSize;
  for (int r = 1; r < n - 1; ++r) {
    for (int c = 1; c < n - 1; ++c) {
      const int* at = grid + r * n + c;
      const int v = *at;
      // Once eight peaks are held, a newcomer must beat the lowest. The initial zeros also keep
      // empty cells out.
      if (v <= peaks[kPeakCount - 1].value) continue;
      // Strict comparisons mean that a plateau of equal cells yields no peak.
      if (!(v > at[-n - 1] && v > at[-n] && v > at[-n + 1] && v > at[-1] && v > at[1] &&
            v > at[n - 1] && v > at[n] && v > at[n + 1])) {
        continue;
      }
      int pos = 0;
      while (peaks[pos].value >= v) ++pos;  // stops at the last peak at the latest
      // Shifts lower peaks down and drops the last. With 90, 70, 40 held, a 50 goes to position 2
      // and 40 moves to 3.
      for (int q = kPeakCount - 1; q > pos; --q) peaks[q] = peaks[q - 1];
      peaks[pos] = VotePeak{v, c, r};
    }
  }
}

void acceptPeak(const VotePeak* peaks, int keptCount, MotionEstimate* result) {
  result->dx = 0;
  result->dy = 0;
  long long sum = 0;
  for (int p = 1; p < kPeakCount; ++p) sum += peaks[p].value;
  // Unfilled peaks count as zero and the division truncates. If the other seven sum to 150, the
  // mean is 21 and the top peak needs at least 43.
  const long long mean = sum / (kPeakCount - 1);
  if (peaks[0].value > 2 * mean && keptCount > kMinKeptPairs) {
    result->dx = peaks[0].x - kVoteHalfSize;
    result->dy = peaks[0].y - kVoteHalfSize;
  }
}

void keepPairsNearPeak(int* count, PointPair* pairs, int dx, int dy) {
  int kept = 0;
  for (int i = 0; i < *count; ++i) {
    const PointPair& p = pairs[i];
    const int ex = absolute((p.curX - p.prevX) - dx);
    const int ey = absolute((p.curY - p.prevY) - dy);
    // kept never exceeds i, so no unread pair is overwritten. Around (10, 0), a displacement of
    // (16, -6) stays and (17, 0) goes.
    if (std::max(ex, ey) <= kZoomPairRadius) pairs[kept++] = p;
  }
  *count = kept;
}

bool fitSlope(const int* xs, const int* ys, int n, float* slope) {
  *slope = 0.0f;
  if (n <= 0) return false;
  long long sumX = 0;
  long long sumY = 0;
  int minX = xs[0];
  int maxX = xs[0];
  for (int i = 0; i < n; ++i) {
    sumX += xs[i];
    sumY += ys[i];
    minX = std::min(minX, xs[i]);
    maxX = std::max(maxX, xs[i]);
  }
  // All xs on one value: no slope (the rounded mean could make sxx tiny but not zero).
  if (minX == maxX) return false;
  const float mx = static_cast<float>(sumX) / static_cast<float>(n);
  const float my = static_cast<float>(sumY) / static_cast<float>(n);
  float sxx = 0.0f;
  float sxy = 0.0f;
  // Centring on the means before squaring keeps the single-precision sums small for large
  // coordinates.
  for (int i = 0; i < n; ++i) {
    const float ddx = static_cast<float>(xs[i]) - mx;
    sxx += ddx * ddx;
    sxy += ddx * (static_cast<float>(ys[i]) - my);
  }
  if (!(sxx > 0.0f)) return false;
  const float s = sxy / sxx;
  if (!std::isfinite(s)) return false;
  *slope = s;
  return true;
}

// If positions scale by s between frames, differences over sums have slope (1 - s) / (1 + s) on
// each axis; a common shift changes only the intercept. For s = 0.9 each slope is about 0.0526,
// their sum times 100 is about 10.5, and the result is 10.
int estimateZoom(int n, const PointPair* pairs) {
  // Fewer pairs give no zoom; the fit below would be thrown away.
  if (n <= kMinZoomPairs) return 0;
  float sx = 0.0f;
  float sy = 0.0f;
  try {
    std::vector<int> sumX(n), diffX(n), sumY(n), diffY(n);
    for (int i = 0; i < n; ++i) {
      sumX[i] = pairs[i].prevX + pairs[i].curX;
      diffX[i] = pairs[i].prevX - pairs[i].curX;
      sumY[i] = pairs[i].prevY + pairs[i].curY;
      diffY[i] = pairs[i].prevY - pairs[i].curY;
    }
    if (!fitSlope(sumX.data(), diffX.data(), n, &sx)) return 0;
    if (!fitSlope(sumY.data(), diffY.data(), n, &sy)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const float s = sx + sy;
  // Expansion gives negative slopes and uses the larger factor: s = 1.1 gives about -0.0952 * 125
  // = -11.9, truncated to -11.
  const float scaled = s > 0.0f ? s * 100.0f : s * 125.0f;
  // Clamped into the int range before the conversion.
  if (!std::isfinite(scaled)) return 0;
  // The bound is 2^31 because a float cannot hold the largest int exactly; converting a value out
  // of range would be undefined.
  if (scaled >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(scaled);
}

}  // namespace Kestrix
