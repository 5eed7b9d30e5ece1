/*
 * Runs a row of evenly spaced windows through the cascade stage by stage, keeping the survivors in
 * results. The constructor sets haar only for a classifier and evaluator that fit the kernels, and
 * run dereferences it, so ready() must be true first. run computes factors and stage 0 sums for
 * the row, then each later stage reads results to find the windows still in (value 1) and
 * overwrites the ones it rejects. At the end a window holds 1 if it passed, 0 or -si for the stage
 * that rejected it, or kNotRun.
 */
#include "detection/cascade/haar_row_walk.h"

#include <algorithm>

namespace Kestrix {

HaarRowWalk::HaarRowWalk(const CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator)
    : data(classifier.data), evaluator(evaluator), haar(nullptr) {
  const bool stumps = data.isStumpBased || data.oneNodeTrees;
  const size_t nodes = data.nodes.size();
  if (data.featureType == FeatureEvaluator::HAAR && stumps && data.stumpFeatures.size() == nodes &&
      data.stumpThresholds.size() == nodes &&
      evaluator->getFeatureType() == FeatureEvaluator::HAAR) {
    // The getFeatureType test above is what permits this downcast; haar stays null if
    // kernelWeights() is false.
    HaarEvaluator* candidate = static_cast<HaarEvaluator*>(evaluator.get());
    if (candidate->kernelWeights()) haar = candidate;
  }
}

// k is the index of the stage's first stump over the entire cascade. With stages of 3 and 5 stumps
// before it, stage 2 has k = 8 and its leaves start at 16, two per stump.
HaarStage HaarRowWalk::stage(int si, int k) const {
  return HaarStage{haar->cornerTable(), data.stumpFeatures.data() + k,
                   data.stumpThresholds.data() + k, data.leaves.data() + 2 * static_cast<size_t>(k),
                   data.stages[si].ntrees};
}

bool HaarRowWalk::run(cv::Point first, int step, int n, bool skipFirst) {
  n = std::min(std::max(n, 0), static_cast<int>(kRun));
  std::fill(results, results + n, kNotRun);
  if (n == 0) return true;
  // The order matters: the last window is tried first so that the evaluator ends up at first, the
  // position rowFromWindow reads below.
  if (!evaluator->setWindow(first + cv::Point((n - 1) * step, 0)) || !evaluator->setWindow(first))
    return false;
  const int nstages = static_cast<int>(data.stages.size());
  if (nstages == 0) {
    std::fill(results + (skipFirst ? 1 : 0), results + n, 1);
    return true;
  }
  const HaarRow row = haar->rowFromWindow(step);
  haarNormFactors(haar->normCorners(), row.offset, step, n, factors);
  haarStageSums(row, n, stage(0, 0), factors, sums);
  const double threshold0 = static_cast<double>(data.stages[0].threshold);
  for (int i = skipFirst ? 1 : 0; i < n; ++i) {
    if (threshold0 > sums[i]) {
      results[i] = 0;
      // Together with the loop's own increment this passes over the neighbour: if window 3 is
      // rejected, 4 stays kNotRun and 5 is tested next.
      ++i;
    } else {
      results[i] = 1;
    }
  }

  // The later stages on the windows still in. A group of four neighbours with three or more
  // in runs in the row kernel (the others' sums are not used); the windows of the other
  // groups run together, four at a time, in the kernel for windows anywhere.
  bool anyIn = true;
  for (int si = 1, k = data.stages[0].ntrees; si < nstages && anyIn;
       k += data.stages[si].ntrees, ++si) {
    const HaarStage stumps = stage(si, k);
    const double threshold = static_cast<double>(data.stages[si].threshold);
    int scatteredCount = 0;
    anyIn = false;
    for (int g = 0; g < n; g += 4) {
      const int end = std::min(g + 4, n);
      int in = 0;
      for (int i = g; i < end; ++i) in += results[i] == 1 ? 1 : 0;
      if (in == 0) continue;
      anyIn = true;
      if (in <= 2) {
        for (int i = g; i < end; ++i)
          if (results[i] == 1) {
            scattered[scatteredCount] = i;
            scatteredOffsets[scatteredCount] = row.offset + i * step;
            scatteredFactors[scatteredCount] = factors[i];
            ++scatteredCount;
          }
        continue;
      }
      const HaarRow group = {{row.bases[0], row.bases[1]}, row.offset + g * step, step};
      haarStageSums(group, end - g, stumps, factors + g, sums + g);
      // The kernel also wrote sums for windows already out, so the test for 1 keeps their earlier
      // result from being overwritten.
      for (int i = g; i < end; ++i)
        if (results[i] == 1 && threshold > sums[i]) results[i] = -si;
    }
    // Three left over run as four, the fourth a copy of the first.
    const int padded = scatteredCount % 4 == 3 ? scatteredCount + 1 : scatteredCount;
    if (padded > scatteredCount) {
      scatteredOffsets[scatteredCount] = scatteredOffsets[0];
      scatteredFactors[scatteredCount] = scatteredFactors[0];
    }
    haarStageSumsAt(row.bases, scatteredOffsets, padded, stumps, scatteredFactors, scatteredSums);
    // Stops at scatteredCount, so the sum of a padding copy is dropped.
    for (int j = 0; j < scatteredCount; ++j)
      if (threshold > scatteredSums[j]) results[scattered[j]] = -si;
  }
  return true;
}

}  // namespace Kestrix
