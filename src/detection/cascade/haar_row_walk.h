#ifndef KESTRIX_DETECTION_CASCADE_HAAR_ROW_WALK_H
#define KESTRIX_DETECTION_CASCADE_HAAR_ROW_WALK_H

#include <climits>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/haar_stage_kernels.h"

namespace Kestrix {

// Rows of windows for Haar stump cascades. The normalisation factors and the first stage
// run at every window of a run of windows in the row kernels; each later stage runs on the
// windows still in, four at a time (neighbours together where most of four are in). The
// results are runAt's; the window after one that the first stage rejects is not run
// (kNotRun), as in the window-by-window scan. Runs of up to kRun windows, in buffers of its
// own: the scan allocates nothing.
class HaarRowWalk {
 public:
  static constexpr int kNotRun = INT_MIN;
  static constexpr int kRun = 128;

  HaarRowWalk(const CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator);

  bool ready() const { return haar != nullptr; }

  // The n (at most kRun) windows step apart from first, the first one not run when
  // skipFirst; results[i] is window i's. False, with nothing run, when one of them lies
  // outside the image the evaluator was prepared for.
  bool run(cv::Point first, int step, int n, bool skipFirst);

  int results[kRun];

 private:
  HaarStage stage(int si, int k) const;

  const CascadeClassifier::Data& data;
  cv::Ptr<FeatureEvaluator>& evaluator;
  HaarEvaluator* haar;
  double factors[kRun];
  double sums[kRun];
  // The windows of a stage that run in the kernel for windows anywhere: their numbers,
  // entries, factors and sums (with room for a copy that pads them to a multiple of four).
  int scattered[kRun];
  int scatteredOffsets[kRun + 1];
  double scatteredFactors[kRun + 1];
  double scatteredSums[kRun + 1];
};

}  // namespace Kestrix

#endif
