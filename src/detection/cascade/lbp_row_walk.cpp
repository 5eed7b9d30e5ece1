/*
 * Evaluates batches of windows: add runs the first stage on a run of windows and records a result
 * for each, and runLaterStages carries the survivors through the other stages. Results are indexed
 * by batch position, with 1 for a window still in, minus the stage index for a rejected one and
 * kNotRun for a skipped one. Both need the evaluator pointer that the constructor sets for a
 * supported cascade.
 */
#include "detection/cascade/lbp_row_walk.h"

#include <algorithm>

namespace Kestrix {

LbpRowWalk::LbpRowWalk(const CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
                       cv::Point origin)
    : data(classifier.data),
      evaluator(evaluator),
      lbp(nullptr),
      origin(origin),
      nstages(static_cast<int>(classifier.data.stages.size())) {
  const bool stumps = data.isStumpBased || data.oneNodeTrees;
  // The pointer stays null, and ready() false, unless there is a bound and a feature per node and
  // the subsets have 8 words, enough bits for all 256 codes.
  if (data.featureType == FeatureEvaluator::LBP && stumps &&
      data.stumpBounds.size() == data.nodes.size() &&
      data.stumpFeatures.size() == data.nodes.size() && data.subsetSize() >= 256 / 32)
    lbp = static_cast<LBPEvaluator*>(evaluator.get());
}

bool LbpRowWalk::add(int x, int y, int step, int n, bool skipFirst) {
  n = std::min(std::max(n, 0), static_cast<int>(kRun));
  if (!fits(n) || (count > 0 && step != batchStep)) return false;
  const cv::Point first = origin + cv::Point(x, y);
  // Checking both ends covers the windows between them. The first window is set last because
  // windowEntry below must give its entry.
  if (n > 0 &&
      (!evaluator->setWindow(first + cv::Point((n - 1) * step, 0)) || !evaluator->setWindow(first)))
    return false;
  runs[runCount++] = Run{x, y, count, n};
  batchStep = step;
  int* result = results + count;
  const int** entry = entries + count;
  count += n;
  std::fill(result, result + n, kNotRun);
  if (n == 0) return true;
  const int* q = lbp->windowEntry();
  for (int i = 0; i < n; ++i) entry[i] = q + i * step;
  if (nstages == 0) {
    std::fill(result + (skipFirst ? 1 : 0), result + n, 1);
    return true;
  }
  // Every window of the run in the row kernel, which adds whole stages (few stumps).
  lbpStageSums(q, step, n, table(0, 0), sums);
  const double threshold0 = static_cast<double>(data.stages[0].threshold);
  // A rejection advances by two, a pass by one. If window 0 fails, window 1 keeps kNotRun and
  // window 2 is next.
  for (int i = skipFirst ? 1 : 0; i < n;) {
    const int passes = !(threshold0 > sums[i]);
    result[i] = passes;
    i += 2 - passes;
  }
  return true;
}

// k is the index of the stage's first stump over the whole cascade: with 8 words per subset, k = 5
// starts at subset word 40 and leaf 10.
LbpStage LbpRowWalk::table(int si, int k) const {
  const int words = data.subsetSize();
  return LbpStage{lbp->cornerTable(),
                  data.stumpFeatures.data() + k,
                  data.subsets.data() + static_cast<size_t>(k) * words,
                  words,
                  data.leaves.data() + 2 * static_cast<size_t>(k),
                  data.stages[si].ntrees,
                  data.stumpBounds.data() + k,
                  static_cast<double>(data.stages[si].threshold)};
}

void LbpRowWalk::runLaterStages() {
  // The windows still in, in batch order.
  int in = 0;
  for (int i = 0; i < count; ++i) {
    inList[in] = i;
    in += results[i] == 1;
  }
  int k = nstages > 0 ? data.stages[0].ntrees : 0;
  for (int si = 1; si < nstages && in > 0; k += data.stages[si].ntrees, ++si) {
    // Whole fours of each row of windows side by side at the front, in order; the
    // windows left over from the back.
    int front = 0, back = in;
    for (int a = 0; a < in;) {
      int b = a + 1;
      while (b < in && entries[inList[b]] - entries[inList[b - 1]] == batchStep) ++b;
      // Side by side stretches of 6 and 3 windows give the order 0 1 2 3 8 7 6 5 4: one whole four
      // in front, the rest filled in from the back.
      const int whole = a + (b - a) / 4 * 4;
      for (int j = a; j < whole; ++j) order[front++] = inList[j];
      for (int j = whole; j < b; ++j) order[--back] = inList[j];
      a = b;
    }
    for (int j = 0; j < in; ++j) stageEntries[j] = entries[order[j]];
    lbpStagePassesAt(stageEntries, in, table(si, k), passes);
    for (int j = 0; j < in; ++j) results[order[j]] = passes[j] ? 1 : -si;
    int kept = 0;
    for (int j = 0; j < in; ++j) {
      // Filtering inList rather than order keeps batch order, which the next stage's search for
      // neighbours relies on.
      inList[kept] = inList[j];
      kept += results[inList[j]] == 1;
    }
    in = kept;
  }
}

}  // namespace Kestrix
