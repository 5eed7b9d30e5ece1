/*
 * Computes normalisation factors and stage sums for many windows, splitting each call between a
 * vector kernel and the portable loops. The entry points ask how many leading windows the vector
 * twin takes, run it on those, and pass the remainder to the portable function with all per-window
 * arrays advanced by the same count. The portable functions also work alone on any n and step, and
 * do nothing when n is 0.
 */
#include "detection/cascade/haar_stage_kernels.h"

namespace Kestrix {

void haarNormFactorsPortable(const HaarNorm& norm, int offset, int step, int n, double* factors) {
  for (int i = 0; i < n; ++i) factors[i] = haarNormFactor(norm, offset + i * step);
}

namespace {

double stageSum(const int* const* bases, int offset, const HaarStage& stage, double factor) {
  double sum = 0.0;
  // Leaves are added one at a time in stump order, in double; another order could round
  // differently and change a comparison with the stage threshold.
  for (int s = 0; s < stage.stumps; ++s)
    sum += static_cast<double>(haarLeaf(stage, s, bases, offset, factor));
  return sum;
}

}  // namespace

void haarStageSumsPortable(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                           double* sums) {
  for (int i = 0; i < n; ++i)
    sums[i] = stageSum(row.bases, row.offset + i * row.step, stage, factors[i]);
}

void haarStageSumsAtPortable(const int* const* bases, const int* offsets, int n,
                             const HaarStage& stage, const double* factors, double* sums) {
  for (int i = 0; i < n; ++i) sums[i] = stageSum(bases, offsets[i], stage, factors[i]);
}

namespace {

// The windows of a row that a row twin takes: whole groups of four, steps 1 and 2 only.
template <class Kernel>
int rowTwinItems(const SimdTwin<Kernel>& twin, int step, int n) {
  // Other steps must yield 0 here, since the row twins treat each step that is not 2 as 1 and
  // would read the wrong entries.
  return step == 1 || step == 2 ? twinItems(twin, n) : 0;
}

}  // namespace

void haarNormFactors(const HaarNorm& norm, int offset, int step, int n, double* factors) {
  const int whole = rowTwinItems(kHaarNormFactorsTwin, step, n);
  if (whole > 0) kHaarNormFactorsTwin.run(norm, offset, step, whole, factors);
  haarNormFactorsPortable(norm, offset + whole * step, step, n - whole, factors + whole);
}

void haarStageSums(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                   double* sums) {
  const int whole = rowTwinItems(kHaarStageSumsTwin, row.step, n);
  if (whole > 0) kHaarStageSumsTwin.run(row, whole, stage, factors, sums);
  // With n = 10, step 2 and whole = 8, the rest starts 16 entries further on and fills sums[8] and
  // sums[9].
  const HaarRow rest = {{row.bases[0], row.bases[1]}, row.offset + whole * row.step, row.step};
  haarStageSumsPortable(rest, n - whole, stage, factors + whole, sums + whole);
}

void haarStageSumsAt(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                     const double* factors, double* sums) {
  const int whole = twinItems(kHaarStageSumsAtTwin, n);
  if (whole > 0) kHaarStageSumsAtTwin.run(bases, offsets, whole, stage, factors, sums);
  haarStageSumsAtPortable(bases, offsets + whole, n - whole, stage, factors + whole, sums + whole);
}

}  // namespace Kestrix
