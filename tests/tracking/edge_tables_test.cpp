/*
 * Recomputes the lookup tables of the edge front end from their formulas and compares every
 * arctangent entry, distances for offsets up to 31, and the smoothing kernels for line lengths 1
 * to 40. Landmark tests add literal values, so that an error shared by formula and table would
 * still show. Kernels are compared as maps from tap offset to weight, which checks the set of taps
 * as well as the weights.
 */
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_front_end.h"
#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {
namespace {

// Each entry packs two rounded values for slope i / 256: the angle in the high 16 bits, with 65536
// to a turn, and the vector length per unit of its larger component, scaled by 16384, in the low
// 16. Slope 1 gives 8192 and 23170.
TEST(EdgeTables, ArctangentTableFollowsItsFormula) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i <= 256; ++i) {
    const long double slope = i / 256.0L;
    const long angle = std::lround(std::atan(slope) * 65536.0L / (2.0L * pi));
    const long factor = std::lround(16384.0L * std::sqrt(1.0L + slope * slope));
    const uint32_t entry = static_cast<uint32_t>(kEdgeArctanTable[i]);
    EXPECT_EQ(static_cast<long>(entry >> 16), angle) << "entry " << i;
    EXPECT_EQ(static_cast<long>(entry & 0xFFFFu), factor) << "entry " << i;
  }
}

TEST(EdgeTables, ArctangentTableLandmarks) {
  struct Case {
    int index;
    int angle;
    int factor;
  };
  const Case cases[] = {{0, 0, 16384}, {1, 41, 16384}, {128, 4836, 18318}, {256, 8192, 23170}};
  for (const Case& c : cases) {
    const uint32_t entry = static_cast<uint32_t>(kEdgeArctanTable[c.index]);
    EXPECT_EQ(static_cast<int>(entry >> 16), c.angle) << c.index;
    EXPECT_EQ(static_cast<int>(entry & 0xFFFFu), c.factor) << c.index;
  }
}

TEST(EdgeTables, DistanceTableIsFlooredDistanceInSubPixels) {
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      // Whole-pixel distances such as (3, 4) have an exact square root, so the floor cannot drop
      // them by one: 5 pixels give 1280.
      const double exact = 256.0 * std::sqrt(static_cast<double>(i * i + j * j));
      EXPECT_EQ(edgeDistance(i, j), static_cast<int>(std::floor(exact))) << i << "," << j;
    }
  }
  EXPECT_EQ(edgeDistance(1, 1), 362);
  EXPECT_EQ(edgeDistance(4, 0), 1024);
  EXPECT_EQ(edgeDistance(3, 3), 1086);
  EXPECT_EQ(edgeDistance(5, 0), 1280);
}

// The kernel at a position: the interior weights of the taps inside the line, each
// scaled to floor(w * 252 / sum of those weights).
std::map<int, int> kernelFromFormula(int position, int n) {
  const int interior[5] = {27, 61, 76, 61, 27};
  int sum = 0;
  for (int t = -2; t <= 2; ++t) {
    if (position + t >= 0 && position + t < n) sum += interior[t + 2];
  }
  std::map<int, int> kernel;
  for (int t = -2; t <= 2; ++t) {
    // Multiplying before dividing keeps the precision. At position 0 the weights 76, 61, 27 sum to
    // 164 and become 116, 93, 41, a total of 250 because each is truncated.
    if (position + t >= 0 && position + t < n) kernel[t] = interior[t + 2] * 252 / sum;
  }
  return kernel;
}

std::map<int, int> kernelAsMap(const SmoothingKernel& kernel) {
  std::map<int, int> taps;
  for (int k = 0; k < kernel.taps; ++k) taps[kernel.first + k] = kernel.weights[k];
  return taps;
}

TEST(EdgeTables, SmoothingKernelsFollowTheBorderFormulaForEveryLineLength) {
  for (int n = 1; n <= 40; ++n) {
    for (int p = 0; p < n; ++p) {
      EXPECT_EQ(kernelAsMap(smoothingKernelAt(p, n)), kernelFromFormula(p, n))
          << "position " << p << " of " << n;
    }
  }
}

// From length 4 on, a position loses taps on one side at most, so these five kernels cover the
// whole line. At length 4 the interior loop is empty.
TEST(EdgeTables, SmoothingKernelsOfLinesOfFourOrMore) {
  const std::map<int, int> interior = {{-2, 27}, {-1, 61}, {0, 76}, {1, 61}, {2, 27}};
  const std::map<int, int> first = {{0, 116}, {1, 93}, {2, 41}};
  const std::map<int, int> second = {{-1, 68}, {0, 85}, {1, 68}, {2, 30}};
  const std::map<int, int> secondLast = {{-2, 30}, {-1, 68}, {0, 85}, {1, 68}};
  const std::map<int, int> last = {{-2, 41}, {-1, 93}, {0, 116}};
  for (int n : {4, 5, 7, 32, 120, 160}) {
    EXPECT_EQ(kernelAsMap(smoothingKernelAt(0, n)), first) << n;
    EXPECT_EQ(kernelAsMap(smoothingKernelAt(1, n)), second) << n;
    EXPECT_EQ(kernelAsMap(smoothingKernelAt(n - 2, n)), secondLast) << n;
    EXPECT_EQ(kernelAsMap(smoothingKernelAt(n - 1, n)), last) << n;
    for (int p = 2; p <= n - 3; ++p) EXPECT_EQ(kernelAsMap(smoothingKernelAt(p, n)), interior);
  }
  int sum = 0;
  for (int k = 0; k < kSmoothTaps; ++k) sum += kSmoothInteriorWeights[k];
  // A sum of 252 keeps a weighted column of 8-bit pixels within 16 bits: 255 * 252 = 64260.
  EXPECT_EQ(sum, 252);
}

}  // namespace
}  // namespace Kestrix
