/*
 * Computes stage sums or pass decisions for a list of windows. The portable functions loop over
 * single windows, while the entry points hand the leading whole groups to the build's vector twin
 * and the remainder to the portable loops, moving the input and output positions on by the same
 * number of windows.
 */
#include "detection/cascade/lbp_stage_kernels.h"

namespace Kestrix {

namespace {

double stageSum(const int* window, const LbpStage& stage) {
  double sum = 0.0;
  for (int s = 0; s < stage.stumps; ++s)
    sum += static_cast<double>(
        lbpLeaf(stage, s, lbpCode(window, stage.corners + 16 * stage.features[s])));
  return sum;
}

// The stump walk's stage outcome at one window.
bool stagePasses(const int* window, const LbpStage& stage) {
  double sum = 0.0;
  for (int s = 0; s < stage.stumps; ++s) {
    sum += static_cast<double>(
        lbpLeaf(stage, s, lbpCode(window, stage.corners + 16 * stage.features[s])));
    // The bounds limit what the stumps after s can add. With threshold 2.0, a sum of 0.5 and
    // atMost 1.0 can reach only 1.5, so the window fails; a sum of 3.0 and atLeast -0.5 cannot
    // drop below 2.5, so it passes.
    if (sum + stage.bounds[s].atMost < stage.threshold) return false;
    if (sum + stage.bounds[s].atLeast >= stage.threshold) return true;
  }
  return !(stage.threshold > sum);
}

}  // namespace

void lbpStageSumsPortable(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  for (int i = 0; i < n; ++i) sums[i] = stageSum(q + i * step, stage);
}

void lbpStageSumsAtPortable(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  for (int i = 0; i < n; ++i) sums[i] = stageSum(entries[i], stage);
}

void lbpStagePassesAtPortable(const int* const* entries, int n, const LbpStage& stage,
                              bool* passes) {
  for (int i = 0; i < n; ++i) passes[i] = stagePasses(entries[i], stage);
}

void lbpStageSums(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  // Any other step leaves whole at 0, and the portable loop then takes all n windows.
  const int whole = step == 1 || step == 2 ? twinItems(kLbpStageSumsTwin, n) : 0;
  if (whole > 0) kLbpStageSumsTwin.run(q, step, whole, stage, sums);
  lbpStageSumsPortable(q + whole * step, step, n - whole, stage, sums + whole);
}

void lbpStageSumsAt(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  const int whole = twinItems(kLbpStageSumsAtTwin, n);
  if (whole > 0) kLbpStageSumsAtTwin.run(entries, whole, stage, sums);
  lbpStageSumsAtPortable(entries + whole, n - whole, stage, sums + whole);
}

void lbpStagePassesAt(const int* const* entries, int n, const LbpStage& stage, bool* passes) {
  const int whole = twinItems(kLbpStagePassesAtTwin, n);
  if (whole > 0) kLbpStagePassesAtTwin.run(entries, whole, stage, passes);
  // With n = 7, the twin takes four windows and this group holds windows 4, 5, 6 and 6 again. The
  // outcomes go to a local array because the twin writes four, one more than passes has room for;
  // the repeated one is dropped.
  if (hasTwin(kLbpStagePassesAtTwin) && n - whole == 3) {
    // Three left over: one more group, with the last window again in the fourth lane.
    const int* const e[4] = {entries[whole], entries[whole + 1], entries[whole + 2],
                             entries[whole + 2]};
    bool four[4];
    kLbpStagePassesAtTwin.run(e, 4, stage, four);
    for (int j = 0; j < 3; ++j) passes[whole + j] = four[j];
    return;
  }
  lbpStagePassesAtPortable(entries + whole, n - whole, stage, passes + whole);
}

}  // namespace Kestrix
