#ifndef KESTRIX_TRACKING_EDGE_FRONT_END_H
#define KESTRIX_TRACKING_EDGE_FRONT_END_H

#include <stdint.h>

#include "tracking/edge_motion_state.h"

// The front end of the edge motion estimator: smoothing, gradients, edge thinning and
// linking, and the features of the changed edge pixels. Free functions on raw arrays,
// images row-major with row stride = width; none allocates.

namespace Kestrix {

// Arctangent table, 257 entries: entry i holds the angle of slope i / 256 (0 to 8192) in
// its high 16 bits and round(16384 * sqrt(1 + (i / 256)^2)) in its low 16 bits.
extern const int32_t kEdgeArctanTable[257];

// Distance of (i, j), i and j 0 to 31, in 1/256 pixel: floor(256 * sqrt(i^2 + j^2)).
int edgeDistance(int i, int j);

// Smooths the 8-bit image into out (about 15.5 times the input): vertical pass into
// temp, horizontal pass into out, both with the kernels of edge_smoothing_kernels.h.
// Works for any size, rows narrower than the vector blocks included.
void smoothImage(const uint8_t* image, int width, int height, uint16_t* temp, int32_t* out);

// Integer Sobel gradients of the smoothed image; the outer rows and columns get 0.
void computeGradients(int width, int height, const int32_t* smoothed, GradientSample* gradient);

// Non-maximum suppression along the gradient and labelling against the thresholds;
// strong pixels are appended to edgeList (count is its length on entry and exit; the
// list takes at most kEdgeListCapacity entries).
void suppressNonMaxima(const GradientSample* gradient, int32_t* labels, EdgePoint* edgeList,
                       int* count, int width, int height, int highThreshold, int lowThreshold,
                       int minThreshold);

// Promotes weak pixels that touch strong or linked ones, appending them to edgeList.
void followHysteresis(int32_t* labels, EdgePoint* edgeList, int* count, int width);

// Traces the edge from (x, y) along the gradient turned by sectorOffset (+4 or -4
// sixteenths of a turn) until the angle turns by more than 2048 or the distance exceeds
// 4 pixels. A failed or endless trace gives length -1 and angleChange 0.
void traceEdge(const int32_t* labels, int width, const GradientSample* gradient, int x, int y,
               int sectorOffset, int* length, int* angleChange);

// Turns every strong or linked pixel that changed since the previous frame into a
// feature (at most kFeatureCapacity); unchanged edge pixels of label 4 or more are
// summed into staticSum and staticCount.
void extractEdgeFeatures(const GradientSample* gradient, const GradientSample* previousGradient,
                         const int32_t* labels, int width, int height, int* staticSum,
                         int* staticCount, EdgeFeature* features, int* featureCount);

// Sets the block's thresholds from the mean magnitude of the static pixels; without
// static pixels they stay.
void adaptEdgeThresholds(EdgeMotionState* state, int staticSum, int staticCount);

}  // namespace Kestrix

#endif
