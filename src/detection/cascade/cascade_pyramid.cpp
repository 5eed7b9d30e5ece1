#include "detection/cascade/cascade_pyramid.h"

#include <algorithm>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/cascade_strip_scan.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/parallel_loop.h"
#include "platform/parallel_pool.h"

namespace Kestrix {

namespace {

// One pyramid level of a search: its scan, its strips among all the search's strips,
// and its own result lists with the mutex that guards them.
struct SearchLevel {
  LevelScan scan;
  cv::Size scaledImageSize;
  int stripCount;
  int firstStrip;
  std::vector<cv::Rect> objects, partialObjects;
  std::vector<int> rejectLevels;
  std::vector<double> levelWeights;
  cv::Mutex mtx;
};

// The body of a whole search's strip scan: the strips of every level in one range, the
// levels side by side in one image that the shared evaluator was prepared for.
class CascadeSearchInvoker : public cv::ParallelLoopBody {
 public:
  CascadeSearchInvoker(CascadeClassifier& classifier, std::vector<SearchLevel>& levels,
                       float stageFraction, bool outputRejectLevels, cv::Mutex& mtx)
      : classifier(&classifier),
        levels(&levels),
        stageFraction(stageFraction),
        outputRejectLevels(outputRejectLevels),
        mtx(&mtx) {}

  void operator()(const cv::Range& range) const override {
    // As in CascadeClassifierInvoker: orders the prepared image before the strips and
    // the strips before the search goes on, for race checkers.
    { cv::AutoLock lock(*mtx); }
    cv::Ptr<FeatureEvaluator> evaluator = classifier->getFeatureEvaluator()->clone();
    for (SearchLevel& level : *levels) {
      const int start = std::max(range.start, level.firstStrip) - level.firstStrip;
      const int end = std::min(range.end, level.firstStrip + level.stripCount) - level.firstStrip;
      if (start >= end) continue;
      const LevelLists lists = {&level.objects, &level.partialObjects,
                                outputRejectLevels ? &level.rejectLevels : nullptr,
                                outputRejectLevels ? &level.levelWeights : nullptr, &level.mtx};
      scanStrips(*classifier, evaluator, level.scan, start, end, stageFraction, lists);
    }
    { cv::AutoLock lock(*mtx); }
  }

 private:
  CascadeClassifier* classifier;
  std::vector<SearchLevel>* levels;
  float stageFraction;
  bool outputRejectLevels;
  cv::Mutex* mtx;
};

// Places the levels side by side in rows (the first level and the next on one row),
// each level at the right of the previous one while the row has room, one empty image
// row between the rows of levels. Returns the size of the image that holds them all;
// bands receives the image rows of each row of levels.
cv::Size packLevels(std::vector<SearchLevel>& levels, std::vector<cv::Range>& bands) {
  bands.clear();
  if (levels.empty()) return cv::Size();
  int rowWidth = levels[0].scaledImageSize.width;
  if (levels.size() > 1) rowWidth += levels[1].scaledImageSize.width;
  int x = 0, y = 0, rowHeight = 0;
  for (SearchLevel& level : levels) {
    const cv::Size size = level.scaledImageSize;
    if (x > 0 && x + size.width > rowWidth) {
      bands.push_back(cv::Range(y, y + rowHeight));
      y += rowHeight + 1;
      x = 0;
      rowHeight = 0;
    }
    level.scan.origin = cv::Point(x, y);
    x += size.width;
    rowHeight = std::max(rowHeight, size.height);
  }
  bands.push_back(cv::Range(y, y + rowHeight));
  return cv::Size(rowWidth, y + rowHeight);
}

// Prepares the evaluator for the pyramid image, each band summed on its own.
bool preparePyramid(CascadeClassifier& classifier, const cv::Mat& pyramid,
                    const std::vector<cv::Range>& bands) {
  FeatureEvaluator& evaluator = *classifier.getFeatureEvaluator();
  const cv::Size winSize = classifier.data.origWinSize;
  switch (classifier.getFeatureType()) {
    case FeatureEvaluator::HAAR:
      return static_cast<HaarEvaluator&>(evaluator).setBandedImage(pyramid, winSize, bands);
    case FeatureEvaluator::LBP:
      return static_cast<LBPEvaluator&>(evaluator).setBandedImage(pyramid, winSize, bands);
    default: return evaluator.setImage(pyramid, winSize);
  }
}

// Work per thread of the parallel resize: a pool thread is woken for each so many level
// images beyond the caller's own share.
constexpr int kLevelsPerThread = 2;

// Whether the search may take every processor. Beside other searches (its share capped)
// it resizes its levels alone: pool threads woken for so little work cost more than
// they save.
bool searchHasTheProcessors() { return parallelThreadCap() >= parallelPoolProcessors(); }

// The whole search's scan cuts each planned strip in this many, a multiple of the level's
// row step each: the strips of a small image are few and uneven, and the last one to end
// holds up the search.
constexpr int kScanStripsPerPlannedStrip = 2;

// Rows of origins per strip of the whole search's scan.
int scanStripSize(const LevelPlan& plan) {
  const int rowSteps = plan.stripSize / plan.yStep;
  return (rowSteps + kScanStripsPerPlannedStrip - 1) / kScanStripsPerPlannedStrip * plan.yStep;
}

}  // namespace

std::vector<LevelPlan> planLevels(const CascadeClassifier& classifier, cv::Size imageSize,
                                  double scaleFactor, cv::Size minSize, cv::Size maxSize) {
  std::vector<LevelPlan> plans;
  const cv::Size origWinSize = classifier.getOriginalWindowSize();
  const bool hog = classifier.getFeatureType() == FeatureEvaluator::HOG;
  for (double factor = 1.0;; factor *= scaleFactor) {
    const cv::Size windowSize(roundEven(origWinSize.width * factor),
                              roundEven(origWinSize.height * factor));
    const cv::Size scaledImageSize(roundEven(imageSize.width / factor),
                                   roundEven(imageSize.height / factor));
    const cv::Size processingRectSize(scaledImageSize.width - origWinSize.width,
                                      scaledImageSize.height - origWinSize.height);

    if (processingRectSize.width <= 0 || processingRectSize.height <= 0) break;
    if (windowSize.width > maxSize.width || windowSize.height > maxSize.height) break;
    if (windowSize.width < minSize.width || windowSize.height < minSize.height) continue;

    const int yStep = hog ? 4 : (factor > 2.0 ? 1 : 2);
    int stripCount =
        ((processingRectSize.width / yStep) * (processingRectSize.height + yStep - 1) / yStep +
         150) /
        300;
    stripCount = std::min(std::max(stripCount, 1), 100);
    const int stripSize =
        (((processingRectSize.height + stripCount - 1) / stripCount + yStep - 1) / yStep) * yStep;
    plans.push_back(
        LevelPlan{factor, scaledImageSize, processingRectSize, yStep, stripCount, stripSize});
  }
  return plans;
}

void searchLevelByLevel(CascadeClassifier& classifier, const cv::Mat& grey,
                        const std::vector<LevelPlan>& plans, std::vector<cv::Rect>& candidates,
                        std::vector<cv::Rect>& partialCandidates, float stageFraction,
                        std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                        bool outputRejectLevels) {
  // One buffer for every level: each level image is a continuous view of its start.
  cv::Mat imageBuffer(grey.rows + 1, grey.cols + 1, CV_8U);
  for (const LevelPlan& plan : plans) {
    cv::Mat scaledImage(plan.scaledImageSize, CV_8U, imageBuffer.data);
    cv::resize(grey, scaledImage, plan.scaledImageSize, 0, 0, cv::INTER_LINEAR);
    if (!classifier.detectSingleScale(scaledImage, plan.stripCount, plan.processingRectSize,
                                      plan.stripSize, plan.yStep, plan.factor, candidates,
                                      partialCandidates, stageFraction, rejectLevels, levelWeights,
                                      outputRejectLevels))
      break;
  }
}

void searchAllLevels(CascadeClassifier& classifier, const cv::Mat& grey,
                     const std::vector<LevelPlan>& plans, std::vector<cv::Rect>& candidates,
                     std::vector<cv::Rect>& partialCandidates, float stageFraction,
                     std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                     bool outputRejectLevels) {
  if (plans.empty()) return;
  std::vector<SearchLevel> levels(plans.size());
  int stripTotal = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const LevelPlan& plan = plans[i];
    SearchLevel& level = levels[i];
    const int stripSize = scanStripSize(plan);
    level.stripCount = (plan.processingRectSize.height + stripSize - 1) / stripSize;
    level.scan =
        LevelScan{plan.processingRectSize, stripSize, plan.yStep, plan.factor, cv::Point()};
    level.scaledImageSize = plan.scaledImageSize;
    level.firstStrip = stripTotal;
    stripTotal += level.stripCount;
  }
  std::vector<cv::Range> bands;
  cv::Mat pyramid(packLevels(levels, bands), CV_8U, cv::Scalar(0));
  cv::Mutex mtx;
  // The levels are resized in parallel, each into its own part of the pyramid image, when
  // the search has the processors to itself. The mutex orders the image and the parts for
  // race checkers, as in the strip scan.
  const auto resizeLevels = [&](const cv::Range& range) {
    { cv::AutoLock lock(mtx); }
    for (int i = range.start; i < range.end; ++i) {
      cv::Mat part = pyramid(cv::Rect(levels[i].scan.origin, levels[i].scaledImageSize));
      cv::resize(grey, part, levels[i].scaledImageSize, 0, 0, cv::INTER_LINEAR);
    }
    { cv::AutoLock lock(mtx); }
  };
  { cv::AutoLock lock(mtx); }
  const int levelCount = static_cast<int>(levels.size());
  parallelLoop(cv::Range(0, levelCount), resizeLevels,
               searchHasTheProcessors() ? kLevelsPerThread : levelCount);
  { cv::AutoLock lock(mtx); }
  if (!preparePyramid(classifier, pyramid, bands)) return;

  CascadeSearchInvoker invoker(classifier, levels, stageFraction, outputRejectLevels, mtx);
  { cv::AutoLock lock(mtx); }  // see CascadeSearchInvoker::operator()
  parallelLoop(cv::Range(0, stripTotal), invoker, kStripsPerThread);
  cv::AutoLock lock(mtx);

  for (SearchLevel& level : levels) {
    cv::AutoLock levelLock(level.mtx);
    if (outputRejectLevels) {
      rejectLevels.insert(rejectLevels.end(), level.rejectLevels.begin(), level.rejectLevels.end());
      levelWeights.insert(levelWeights.end(), level.levelWeights.begin(), level.levelWeights.end());
    }
    candidates.insert(candidates.end(), level.objects.begin(), level.objects.end());
    partialCandidates.insert(partialCandidates.end(), level.partialObjects.begin(),
                             level.partialObjects.end());
  }
}

}  // namespace Kestrix
