/*
 * Sorts labelled edge pixels into static ones, which feed a running magnitude sum, and changed
 * ones, which become features with a curvature on either side. The curvatures come from following
 * the edge both ways from the pixel until it has turned or run far enough. The static sum and
 * count then give the next thresholds. Angles count 65536 to a full turn, and lengths are in 1/256
 * pixel.
 */
#include <limits>

#include "tracking/edge_front_end.h"

namespace Kestrix {

namespace {

// floor(256 * sqrt(i^2 + j^2)), exact: the integer square root of 65536 * (i^2 + j^2).
struct DistanceTable {
  int32_t value[32][32];
};

// Bisection for n >= 0 that keeps lo * lo <= n < hi * hi, so lo ends as the rounded-down root. For
// the offset (1, 1), n is 131072 and the result 362, as 362 squared is 131044 and 363 squared is
// 131769.
constexpr int32_t integerSquareRoot(int32_t n) {
  int32_t lo = 0;
  int32_t hi = 46341;  // above the root of any int32
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (static_cast<int64_t>(mid) * mid <= n) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

constexpr DistanceTable makeDistanceTable() {
  DistanceTable table{};
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) table.value[i][j] = integerSquareRoot(65536 * (i * i + j * j));
  }
  return table;
}

constexpr DistanceTable kDistance = makeDistanceTable();

// Trace steps per direction sector d (sixteenths of a turn), in order of preference:
// the neighbour nearest to the sector's directions first.
const int8_t kTraceStep[4][16][2] = {
    {{1, 0},
     {1, 1},
     {1, 1},
     {0, 1},
     {0, 1},
     {-1, 1},
     {-1, 1},
     {-1, 0},
     {-1, 0},
     {-1, -1},
     {-1, -1},
     {0, -1},
     {0, -1},
     {1, -1},
     {1, -1},
     {1, 0}},
    {{1, 1},
     {1, 0},
     {0, 1},
     {1, 1},
     {-1, 1},
     {0, 1},
     {-1, 0},
     {-1, 1},
     {-1, -1},
     {-1, 0},
     {0, -1},
     {-1, -1},
     {1, -1},
     {0, -1},
     {1, 0},
     {1, -1}},
    {{0, 1},
     {1, -1},
     {-1, 1},
     {1, 0},
     {-1, 0},
     {1, 1},
     {-1, -1},
     {0, 1},
     {0, -1},
     {-1, 1},
     {1, -1},
     {-1, 0},
     {1, 0},
     {-1, -1},
     {1, 1},
     {0, -1}},
    {{1, -1},
     {0, 1},
     {1, 0},
     {-1, 1},
     {1, 1},
     {-1, 0},
     {0, 1},
     {-1, -1},
     {-1, 1},
     {0, -1},
     {-1, 0},
     {1, -1},
     {-1, -1},
     {1, 0},
     {0, -1},
     {1, 1}},
};

// Each step moves at most one pixel per axis, so eight steps keep the offsets from the start well
// inside the 32 by 32 distance table.
const int kTraceSteps = 8;
const int kTraceMaxAngleChange = 2048;
const int kTraceMaxLength = 1024;  // 4 pixels
const int kStaticMaxAngleChange = 2048;

int absolute(int v) { return v < 0 ? -v : v; }

}  // namespace

int edgeDistance(int i, int j) { return kDistance.value[i][j]; }

void traceEdge(const int32_t* labels, int width, const GradientSample* gradient, int x, int y,
               int sectorOffset, int* length, int* angleChange) {
  const long stride = width;
  const int a0 = gradient[y * stride + x].angle;
  int cx = x;
  int cy = y;
  for (int step = 0; step < kTraceSteps; ++step) {
    // The top four bits of the angle give the sector. The modulo keeps the turned sector a valid
    // index: angle 0 with offset -4 gives 12, whose first choice is the step (0, -1).
    const int d = positiveModulo((gradient[cy * stride + cx].angle >> 12) + sectorOffset, 16);
    int k = 0;
    for (; k < 4; ++k) {
      const int nx = cx + kTraceStep[k][d][0];
      const int ny = cy + kTraceStep[k][d][1];
      // Neighbours are read without a bounds test, so labels above 1 must stay off the outer rows
      // and columns, and the start must be an inner pixel.
      if (labels[ny * stride + nx] > 1) break;
    }
    if (k == 4) break;  // no labelled neighbour: the trace fails
    const int nx = cx + kTraceStep[k][d][0];
    const int ny = cy + kTraceStep[k][d][1];
    // Both values are measured from the start pixel, not from the previous step, so a slow, steady
    // turn adds up until it passes the limit.
    const int c = wrapAngle16(a0 - gradient[ny * stride + nx].angle);
    const int l = kDistance.value[absolute(x - nx)][absolute(y - ny)];
    // Four straight steps give exactly 1024 and the trace goes on; the fifth gives 1280 and ends
    // it.
    if (absolute(c) > kTraceMaxAngleChange || l > kTraceMaxLength) {
      *length = l;
      *angleChange = c;
      return;
    }
    cx = nx;
    cy = ny;
  }
  *length = -1;
  *angleChange = 0;
}

void extractEdgeFeatures(const GradientSample* gradient, const GradientSample* previousGradient,
                         const int32_t* labels, int width, int height, int* staticSum,
                         int* staticCount, EdgeFeature* features, int* featureCount) {
  // Summed wide so that large images cannot overflow; stored back saturated.
  long long sum = *staticSum;
  int counted = *staticCount;
  // The static totals continue from the caller's values, while the feature list starts empty on
  // each call.
  int stored = 0;
  const long pixels = width > 0 && height > 0 ? static_cast<long>(width) * height : 0;
  for (long i = 0; i < pixels; ++i) {
    const int label = labels[i];
    // Labels up to 3 are ignored; 4 to 7 can only add to the static totals; 8 and above can also
    // become features.
    if (label <= 3) continue;
    const int m0 = gradient[i].magnitude;
    const int a0 = gradient[i].angle;
    const int m1 = previousGradient[i].magnitude;
    const int a1 = previousGradient[i].angle;
    // Static means that each magnitude is less than a quarter above the other and the angle has
    // hardly turned. For m0 = 100, m1 may be 81 to 124. Because the shift drops fractions,
    // magnitudes below 4 fail this test even when equal.
    if (m0 < m1 + (m1 >> 2) && m1 < m0 + (m0 >> 2) &&
        absolute(wrapAngle16(a1 - a0)) < kStaticMaxAngleChange) {
      sum += m0;
      ++counted;
      continue;
    }
    if (label <= 7) continue;
    const int x = static_cast<int>(i % width);
    const int y = static_cast<int>(i / width);
    int lengthA = 0, changeA = 0, lengthB = 0, changeB = 0;
    traceEdge(labels, width, gradient, x, y, 4, &lengthA, &changeA);
    traceEdge(labels, width, gradient, x, y, -4, &lengthB, &changeB);
    // A failed trace has length -1, so this test also keeps the divisions below away from zero.
    // Once the list is full the loop still runs on, to complete the static totals.
    if (lengthA > 0 && lengthB > 0 && stored < kFeatureCapacity) {
      EdgeFeature& f = features[stored++];
      f.angle = a0;
      f.x = x;
      f.y = y;
      f.pixelIndex = static_cast<int32_t>(i);
      // Angle change per whole pixel: a change of 2100 over a length of 768 (3 pixels) gives 700.
      f.curvatureA = changeA * 256 / lengthA;
      f.curvatureB = changeB * 256 / lengthB;
    }
  }
  *staticSum = sum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                     : static_cast<int>(sum);
  *staticCount = counted;
  *featureCount = stored;
}

void adaptEdgeThresholds(EdgeMotionState* state, int staticSum, int staticCount) {
  if (staticCount <= 0) return;
  // Half the mean magnitude: a sum of 8000 over 10 pixels gives thresholds of 400, 100 and 50. The
  // factor 0.5 makes the whole expression floating point, so fractions are dropped only at the
  // end.
  state->highThreshold = static_cast<int32_t>(0.5 * staticSum / staticCount);
  state->lowThreshold = state->highThreshold / 4;
  state->minThreshold = state->lowThreshold / 2;
}

}  // namespace Kestrix
