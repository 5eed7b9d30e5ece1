#ifndef KESTRIX_TRACKING_EDGE_MOTION_H
#define KESTRIX_TRACKING_EDGE_MOTION_H

#include <stdint.h>

#include "tracking/edge_motion_state.h"

// One frame of the edge motion estimator, and the displacement and zoom measured from
// the matches of the last two frames. Coordinates are those of the processed image.

namespace Kestrix {

// Displacements beyond this on either axis cast no vote.
const int kMaxVoteDisplacement = 30;
// Votes and pairs needed for a displacement and for a zoom.
const int kMinKeptPairs = 128;
const int kMinZoomPairs = 64;
// Pairs within this distance of the peak (on each axis) enter the zoom fit.
const int kZoomPairRadius = 6;
// Frames a block must have processed before it measures anything.
const int kMinFramesForMotion = 4;

// Runs one frame (state->width x state->height pixels, row stride = width) through the
// front end, the angle index and the matching, then adapts the thresholds.
void processEdgeFrame(const uint8_t* image, EdgeMotionState* state);

// The displacement of the content of the rectangle (the whole image when width or
// height is 0 or less) and, with withZoom, the zoom.
MotionEstimate estimateMotion(EdgeMotionState* state, int x, int y, int width, int height,
                              bool withZoom);
MotionEstimate estimateMotionInRect(EdgeMotionState* state, int x, int y, int width, int height);
MotionEstimate estimateGlobalMotion(EdgeMotionState* state);

// Fills the 64 x 64 vote grid with the matches' displacements and appends the voting
// matches to pairs. With width > 0 and height > 0 only matches whose previous position
// lies inside the rectangle vote.
void voteDisplacements(const int* matchPrevious, const int* matchCurrent, int matchCount,
                       const int* prevFeatureIndex, const int* curFeatureIndex,
                       const EdgeFeature* prevFeatures, const EdgeFeature* curFeatures, int* votes,
                       int* keptCount, PointPair* pairs, int x, int y, int width, int height);

// The smoothing's separable kernels on 32-bit values, unshifted, then every result
// shifted right by 8.
void smooth5(const int* src, int width, int height, int* temp, int* out);

// The kPeakCount highest strict local maxima of the grid's inner cells, highest first
// (the first found ranks higher among equals).
void findPeaks(const int* grid, int halfSize, VotePeak* peaks);

// The highest peak's displacement when it exceeds twice the mean of the next seven and
// more than kMinKeptPairs pairs voted; (0, 0) otherwise.
void acceptPeak(const VotePeak* peaks, int keptCount, MotionEstimate* result);

// Packs to the front the pairs whose displacement lies within kZoomPairRadius of (dx, dy).
void keepPairsNearPeak(int* count, PointPair* pairs, int dx, int dy);

// Least-squares slope of ys over xs in single precision. Returns false, with slope 0,
// when there is no slope: no points, or all xs equal.
bool fitSlope(const int* xs, const int* ys, int n, float* slope);

// The zoom of the pairs: from the slopes of coordinate differences over coordinate sums,
// 0 with kMinZoomPairs pairs or fewer or when a fit has no slope.
int estimateZoom(int n, const PointPair* pairs);

}  // namespace Kestrix

#endif
