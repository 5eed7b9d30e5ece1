#ifndef KESTRIX_DETECTION_CASCADE_LBP_ROW_WALK_H
#define KESTRIX_DETECTION_CASCADE_LBP_ROW_WALK_H

#include <climits>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/lbp_stage_kernels.h"

namespace Kestrix {

// Rows of windows, stage by stage, for LBP stump cascades. Runs of windows of a row (up
// to kRun) go into a batch of up to kBatch windows, several rows. The first stage runs in
// the kernel at every window of a run as it is added; each later stage runs in the kernel
// on the windows of the whole batch still in, four at a time, those side by side in a row
// first. The results are runAt's; the window after one that the first stage rejects is not
// run (kNotRun), as in the window-by-window scan. Buffers of its own: the scan allocates
// nothing. Its lists of windows are filtered without branches, as whether a window goes
// on is close to random.
class LbpRowWalk {
 public:
  static constexpr int kNotRun = INT_MIN;
  static constexpr int kRun = 128;
  static constexpr int kBatch = 512;
  static constexpr int kRuns = 64;

  // The windows of the level at origin of the image the evaluator was prepared for.
  LbpRowWalk(const CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
             cv::Point origin);

  bool ready() const { return lbp != nullptr; }

  // Whether a run of n windows fits into the batch.
  bool fits(int n) const { return runCount < kRuns && count + n <= kBatch; }

  // Adds the n (at most kRun) windows (x, y), (x + step, y), ... of the level, the first
  // not run when skipFirst, and runs the first stage on them. The runs of a batch share
  // one step. False, with nothing added, for a run that does not fit, has another step,
  // or has a window outside the image the evaluator was prepared for.
  bool add(int x, int y, int step, int n, bool skipFirst);

  // Whether the first stage rejected the last window added.
  bool lastRejected() const { return count > 0 && results[count - 1] == 0; }

  // Runs the later stages on the batch, then record(result, x, y) for each window run, in
  // the order they were added. The batch is empty after.
  template <class Record>
  void finish(const Record& record) {
    runLaterStages();
    for (int r = 0; r < runCount; ++r) {
      // The run's windows that ran, in inList.
      int run = 0;
      for (int i = 0; i < runs[r].n; ++i) {
        inList[run] = i;
        run += results[runs[r].first + i] != kNotRun;
      }
      for (int j = 0; j < run; ++j)
        record(results[runs[r].first + inList[j]], runs[r].x + inList[j] * batchStep, runs[r].y);
    }
    runCount = 0;
    count = 0;
  }

 private:
  struct Run {
    int x, y;
    int first;  // its first window in the batch
    int n;
  };

  LbpStage table(int si, int k) const;

  void runLaterStages();

  const CascadeClassifier::Data& data;
  cv::Ptr<FeatureEvaluator>& evaluator;
  LBPEvaluator* lbp;
  const cv::Point origin;
  const int nstages;
  int batchStep = 0;
  int runCount = 0;
  int count = 0;
  Run runs[kRuns];
  int results[kBatch];
  const int* entries[kBatch];
  int inList[kBatch];
  int order[kBatch];
  const int* stageEntries[kBatch];
  bool passes[kBatch];
  double sums[kRun];
};

}  // namespace Kestrix

#endif
