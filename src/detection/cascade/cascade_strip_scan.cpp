/*
 * Tests the window origins of one pyramid level, strip by strip, and collects the windows worth
 * keeping. detectSingleScale prepares the classifier's evaluator for a level image and runs the
 * invoker over the strips in parallel; each call of the body clones that evaluator and hands its
 * strips to scanStrips, which the search over all levels uses too. scanStrips takes runs of
 * windows through a row walk where it can and tests the rest one by one. The result lists are
 * shared between threads, so each push is made under their mutex and the order of the results can
 * vary.
 */
#include "detection/cascade/cascade_strip_scan.h"

#include <algorithm>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/haar_row_walk.h"
#include "detection/cascade/lbp_row_walk.h"
#include "detection/cascade/parallel_loop.h"

namespace Kestrix {

// Origins are counted within the level; level.origin is added only when the evaluator is
// addressed, and the factor maps kept windows back to the source image. With factor 1.5 and a
// 24x24 model window, origin (10, 20) becomes a 36x36 rectangle at (15, 30). stripSize must be a
// multiple of yStep, or the strips would not share one grid of rows.
void scanStrips(CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
                const LevelScan& level, int start, int end, float stageFraction,
                const LevelLists& lists) {
  const cv::Size origWinSize = classifier.data.origWinSize;
  const double factor = level.factor;
  const cv::Size winSize(roundEven(origWinSize.width * factor),
                         roundEven(origWinSize.height * factor));
  const int y1 = start * level.stripSize;
  // The last strip is cut at the level's height, and a strip that starts beyond it has no rows.
  const int y2 = std::min(end * level.stripSize, level.processingRectSize.height);
  const int yStep = level.yStep;
  const int width = level.processingRectSize.width;
  const int stageCount = static_cast<int>(classifier.data.stages.size());
  // A rejected window's result is minus the index of the stage that rejected it. With 20 stages
  // and a fraction of 0.5 the limit is -10, so a window rejected by stage 11 is partial and one
  // rejected by stage 10 is not.
  const float partialThreshold = -(stageFraction * static_cast<float>(stageCount));
  const auto windowRect = [&](int x, int y) {
    return cv::Rect(roundEven(x * factor), roundEven(y * factor), winSize.width, winSize.height);
  };

  // Without weights to keep, whole rows at a time where the model allows.
  LbpRowWalk rowWalk(classifier, evaluator, level.origin);
  HaarRowWalk haarWalk(classifier, evaluator);
  const bool byRows = lists.rejectLevels == nullptr && rowWalk.ready();
  const bool haarRows = lists.rejectLevels == nullptr && haarWalk.ready();
  // Takes the lock only for a window that is kept, so the many rejected ones do not make threads
  // wait for each other.
  const auto record = [&](int result, int x, int y) {
    if (result > 0) {
      cv::AutoLock lock(*lists.mtx);
      lists.objects->push_back(windowRect(x, y));
    } else if (static_cast<float>(result) < partialThreshold) {
      cv::AutoLock lock(*lists.mtx);
      lists.partialObjects->push_back(windowRect(x, y));
    }
  };
  // Haar: row y in runs of windows from x on; a window the first stage rejects skips the
  // next, across runs too. Gives the origin where the window-by-window scan goes on: the
  // row's width, or an origin that a run refused.
  const auto walkRow = [&](HaarRowWalk& walk, int x, int y) {
    bool skip = false;
    for (; x < width; x += walk.kRun * yStep) {
      // Rounds up to count the origins left in the row: width 101, x 64 and step 2 leave 19, from
      // 64 to 100.
      const int n = std::min(static_cast<int>(walk.kRun), (width - x + yStep - 1) / yStep);
      if (!walk.run(cv::Point(level.origin.x + x, level.origin.y + y), yStep, n, skip)) break;
      for (int i = 0; i < n; ++i)
        if (walk.results[i] != walk.kNotRun) record(walk.results[i], x + i * yStep, y);
      // kNotRun has to differ from 0 here: a last window that was itself skipped must not skip the
      // one after it.
      skip = walk.results[n - 1] == 0;
    }
    // If a run is refused just after a window that the first stage rejected, the origin x is the
    // one to skip, so the scan resumes one step later.
    return x < width && skip ? x + yStep : x;
  };

  for (int y = y1; y < y2; y += yStep) {
    int x = 0;
    if (byRows) {
      // Runs of windows; a window the first stage rejects skips the next, across runs too.
      bool skip = false;
      for (; x < width; x += LbpRowWalk::kRun * yStep) {
        const int n = std::min(static_cast<int>(LbpRowWalk::kRun), (width - x + yStep - 1) / yStep);
        // The walk gathers windows over several runs and rows; when the next run has no room, the
        // gathered ones are decided and recorded first.
        if (!rowWalk.fits(n)) rowWalk.finish(record);
        if (!rowWalk.add(x, y, yStep, n, skip)) break;
        skip = rowWalk.lastRejected();
      }
      // Windows of a completed row may stay pending in the walk while the next row is added.
      if (x >= width) continue;
      // The rest of the row window by window, after the windows before it.
      rowWalk.finish(record);
      if (skip) x += yStep;
    } else if (haarRows) {
      x = walkRow(haarWalk, x, y);
    }
    // Covers the whole row when neither walk is in use, and otherwise only what a walk left over.
    for (; x < width; x += yStep) {
      const cv::Point pt(level.origin.x + x, level.origin.y + y);
      double weight = 0.0;
      const int result = lists.rejectLevels == nullptr ? classifier.decideAt(evaluator, pt)
                                                       : classifier.runAt(evaluator, pt, weight);
      if (lists.rejectLevels == nullptr) {
        record(result, x, y);
      } else {
        // A passed window counts as reaching stage stageCount. With 20 stages, a pass gives 20 -
        // 20 = 0 and a rejection by stage 17 gives 3, so both are kept; a rejection by stage 16
        // gives 4 and is dropped.
        const int stage = result == 1 ? -stageCount : result;
        if (stageCount + stage < 4) {
          // One lock spans the three pushes, so that entry i of each list describes the same
          // window.
          cv::AutoLock lock(*lists.mtx);
          lists.objects->push_back(windowRect(x, y));
          lists.rejectLevels->push_back(-stage);
          lists.levelWeights->push_back(weight);
        }
      }
      // Adds to the loop's own step: after a first-stage rejection at x 10 with step 2, the next
      // origin is 14.
      if (result == 0) x += yStep;
    }
  }
  // Records the windows still pending after the last row, which would otherwise be lost.
  if (byRows) rowWalk.finish(record);
}

namespace {

// The body of one level's parallel strip scan.
class CascadeClassifierInvoker : public cv::ParallelLoopBody {
 public:
  // Keeps only pointers, so the lists and the mutex must outlive the parallel loop. Null
  // rejectLevels and levelWeights select the scan without weights.
  CascadeClassifierInvoker(CascadeClassifier& classifier, std::vector<cv::Rect>& objects,
                           std::vector<cv::Rect>& partialObjects, float stageFraction,
                           cv::Size processingRectSize, int stripSize, int yStep, double factor,
                           std::vector<int>* rejectLevels, std::vector<double>* levelWeights,
                           cv::Mutex* mtx)
      : classifier(&classifier),
        objects(&objects),
        partialObjects(&partialObjects),
        stageFraction(stageFraction),
        processingRectSize(processingRectSize),
        stripSize(stripSize),
        yStep(yStep),
        scalingFactor(factor),
        rejectLevels(rejectLevels),
        levelWeights(levelWeights),
        mtx(mtx) {}

  void operator()(const cv::Range& range) const override {
    // The level's mutex, taken once when the body starts and once when it ends, carries
    // the ordering that the pool's own join already gives (prepared level before the
    // strips, strips before the next level) to race checkers, which cannot see the pool.
    { cv::AutoLock lock(*mtx); }
    // setWindow moves the evaluator, so parallel bodies cannot share one.
    cv::Ptr<FeatureEvaluator> evaluator = classifier->getFeatureEvaluator()->clone();
    const LevelScan level = {processingRectSize, stripSize, yStep, scalingFactor, cv::Point()};
    const LevelLists lists = {objects, partialObjects, rejectLevels, levelWeights, mtx};
    scanStrips(*classifier, evaluator, level, range.start, range.end, stageFraction, lists);
    { cv::AutoLock lock(*mtx); }
  }

 private:
  CascadeClassifier* classifier;
  std::vector<cv::Rect>* objects;
  std::vector<cv::Rect>* partialObjects;
  float stageFraction;
  cv::Size processingRectSize;
  int stripSize;
  int yStep;
  double scalingFactor;
  std::vector<int>* rejectLevels;
  std::vector<double>* levelWeights;
  cv::Mutex* mtx;
};

}  // namespace

// Appends one level's windows to the caller's lists. It returns false, with nothing appended, when
// the evaluator does not take the image, and searchLevelByLevel then stops.
bool CascadeClassifier::detectSingleScale(const cv::Mat& image, int stripCount,
                                          cv::Size processingRectSize, int stripSize, int yStep,
                                          double factor, std::vector<cv::Rect>& candidates,
                                          std::vector<cv::Rect>& partialCandidates,
                                          float stageFraction, std::vector<int>& rejectLevels,
                                          std::vector<double>& levelWeights,
                                          bool outputRejectLevels) {
  // Must come before the loop, because the bodies clone the evaluator in its prepared state.
  if (!featureEvaluator->setImage(image, data.origWinSize)) return false;

  std::vector<cv::Rect> levelObjects, levelPartials;
  std::vector<int> levelRejects;
  std::vector<double> levelWeightList;
  cv::Mutex mtx;
  CascadeClassifierInvoker invoker(*this, levelObjects, levelPartials, stageFraction,
                                   processingRectSize, stripSize, yStep, factor,
                                   outputRejectLevels ? &levelRejects : nullptr,
                                   outputRejectLevels ? &levelWeightList : nullptr, &mtx);
  { cv::AutoLock lock(mtx); }  // see CascadeClassifierInvoker::operator()
  parallelLoop(cv::Range(0, stripCount), invoker, kStripsPerThread);

  cv::AutoLock lock(mtx);
  if (outputRejectLevels) {
    rejectLevels.insert(rejectLevels.end(), levelRejects.begin(), levelRejects.end());
    levelWeights.insert(levelWeights.end(), levelWeightList.begin(), levelWeightList.end());
  }
  candidates.insert(candidates.end(), levelObjects.begin(), levelObjects.end());
  partialCandidates.insert(partialCandidates.end(), levelPartials.begin(), levelPartials.end());
  return true;
}

}  // namespace Kestrix
