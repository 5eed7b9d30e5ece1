#ifndef KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNELS_H
#define KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNELS_H

#include <cmath>

#include "platform/simd.h"

// One stage of a Haar stump cascade at several windows of a row at once, and the windows'
// normalisation factors. The windows lie step integral entries apart, the first one's
// entry offset entries into the integral images. The arithmetic is the stump walk's: each
// rectangle sum modulo 2^32 as the integral wraps, the weighted sum of a feature's
// rectangles in single precision, widened and multiplied by the window's factor in double,
// compared with the stump's threshold, and the stump's leaf added to the stage sum.

namespace Kestrix {

// The sum of a rectangle from its four integral corners (top left, top right, bottom left,
// bottom right), read offset entries on. The integral images wrap around on very large
// images; the difference is taken modulo 2^32 so that it stays exact.
inline int blockSum(const int* tl, const int* tr, const int* bl, const int* br, int offset) {
  return static_cast<int>(static_cast<unsigned>(tl[offset]) - static_cast<unsigned>(tr[offset]) -
                          static_cast<unsigned>(bl[offset]) + static_cast<unsigned>(br[offset]));
}

// One feature at a level: each rectangle's corners as offsets from a window's integral
// entry, the weights (a third rectangle of weight 0 is not read), and the integral image
// it reads (0 upright, 1 tilted). One cache line.
struct alignas(64) HaarRects {
  enum { RECT_NUM = 3 };

  int ofs[RECT_NUM][4];
  float weight[RECT_NUM];
  int tilted;

  float calc(const int* const* bases, int offset) const {
    const int* b = bases[tilted] + offset;
    float ret = weight[0] * static_cast<float>(blockSum(b + ofs[0][0], b + ofs[0][1], b + ofs[0][2],
                                                        b + ofs[0][3], 0)) +
                weight[1] * static_cast<float>(blockSum(b + ofs[1][0], b + ofs[1][1], b + ofs[1][2],
                                                        b + ofs[1][3], 0));
    if (weight[2] != 0.0f)
      ret += weight[2] * static_cast<float>(blockSum(b + ofs[2][0], b + ofs[2][1], b + ofs[2][2],
                                                     b + ofs[2][3], 0));
    return ret;
  }
};

// The windows of a row: the integral images (upright, tilted; the same image twice without
// tilted features), the first window's entry and the step between windows.
struct HaarRow {
  const int* bases[2];
  int offset;
  int step;
};

// The normalisation rectangle's corners in the sum and squared-sum images (which share
// their row step), and its area.
struct HaarNorm {
  const int* sum[4];
  const double* sqsum[4];
  int area;
};

// The factor of the window whose entry is offset: 1 / (area x standard deviation) of its
// normalisation rectangle, 1 when that is not positive (a flat rectangle).
inline double haarNormFactor(const HaarNorm& norm, int offset) {
  const int valsum = blockSum(norm.sum[0], norm.sum[1], norm.sum[2], norm.sum[3], offset);
  const double sqsumval =
      ((norm.sqsum[0][offset] - norm.sqsum[1][offset]) - norm.sqsum[2][offset]) +
      norm.sqsum[3][offset];
  const double nf = static_cast<double>(norm.area) * sqsumval -
                    static_cast<double>(valsum) * static_cast<double>(valsum);
  return nf > 0.0 ? 1.0 / std::sqrt(nf) : 1.0;
}

// A stage's stumps: the level's feature table, and per stump its feature, its threshold
// and its two leaves.
struct HaarStage {
  const HaarRects* rects;
  const int* features;
  const float* thresholds;
  const float* leaves;
  int stumps;
};

// Stump s's leaf at a window with the given factor: the first when the feature's value is
// below the threshold.
inline float haarLeaf(const HaarStage& stage, int s, const int* const* bases, int offset,
                      double factor) {
  const double value =
      static_cast<double>(stage.rects[stage.features[s]].calc(bases, offset)) * factor;
  return stage.leaves[2 * s + (static_cast<double>(stage.thresholds[s]) > value ? 0 : 1)];
}

// factors[i] = the factor of window i of the row.
void haarNormFactors(const HaarNorm& norm, int offset, int step, int n, double* factors);
void haarNormFactorsPortable(const HaarNorm& norm, int offset, int step, int n, double* factors);

// sums[i] = the stage sum of window i of the row with factor factors[i], its stumps' leaves
// added in order to 0.0 as doubles: what the stump walk adds.
void haarStageSums(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                   double* sums);

// The portable kernel, the reference for the others.
void haarStageSumsPortable(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                           double* sums);

// The same for n windows anywhere: window i's entry offsets[i] entries into the integral
// images (bases: upright, tilted), its factor factors[i].
void haarStageSumsAt(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                     const double* factors, double* sums);
void haarStageSumsAtPortable(const int* const* bases, const int* offsets, int n,
                             const HaarStage& stage, const double* factors, double* sums);

// Whether the vector kernels give the portable kernel's sums for features of this weight:
// NEON flushes subnormal single-precision results to zero, which a weight of 0 or at least
// 2^-100 in magnitude never makes from integer rectangle sums.
inline bool haarKernelWeight(float weight) {
  return weight == 0.0f || std::fabs(weight) >= 0x1p-100f;
}

// The vector twins, NEON in haar_stage_kernels_neon.cpp and SSE2 in
// haar_stage_kernels_sse2.cpp (a build has its own only): four windows at a time, n a
// multiple of 4, the row kernels for steps 1 and 2; the entry points above give them the
// whole groups of four. NEON computes four windows in single precision and the double
// steps lane by lane (32-bit NEON has no double lanes), and leaves the factors to the
// portable kernel.
void haarStageSumsNeon(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                       double* sums);
void haarStageSumsAtNeon(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                         const double* factors, double* sums);
void haarNormFactorsSse2(const HaarNorm& norm, int offset, int step, int n, double* factors);
void haarStageSumsSse2(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                       double* sums);
void haarStageSumsAtSse2(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                         const double* factors, double* sums);

typedef void (*HaarNormFactorsKernel)(const HaarNorm& norm, int offset, int step, int n,
                                      double* factors);
typedef void (*HaarRowSumsKernel)(const HaarRow& row, int n, const HaarStage& stage,
                                  const double* factors, double* sums);
typedef void (*HaarSumsAtKernel)(const int* const* bases, const int* offsets, int n,
                                 const HaarStage& stage, const double* factors, double* sums);
constexpr SimdTwin<HaarNormFactorsKernel> kHaarNormFactorsTwin = {
    KESTRIX_SIMD_PICK(nullptr, &haarNormFactorsSse2), 4};
constexpr SimdTwin<HaarRowSumsKernel> kHaarStageSumsTwin = {
    KESTRIX_SIMD_PICK(&haarStageSumsNeon, &haarStageSumsSse2), 4};
constexpr SimdTwin<HaarSumsAtKernel> kHaarStageSumsAtTwin = {
    KESTRIX_SIMD_PICK(&haarStageSumsAtNeon, &haarStageSumsAtSse2), 4};

}  // namespace Kestrix

#endif
