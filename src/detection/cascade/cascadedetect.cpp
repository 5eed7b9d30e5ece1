#include "detection/cascade/cascadedetect.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/haar_row_walk.h"
#include "detection/cascade/parallel_loop.h"
#include "detection/cascade/stage_walks.h"

namespace Kestrix {

namespace {

// Nearest integer, halfway cases to the even neighbour (saturated: a huge scale factor
// makes huge window sizes before the pyramid stops).
inline int roundEven(double value) {
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lrint(value));
}

// Where one level's windows go: the four lists (rejectLevels and levelWeights null
// outside reject-levels mode) and the mutex that guards them.
struct LevelLists {
  std::vector<cv::Rect>* objects;
  std::vector<cv::Rect>* partialObjects;
  std::vector<int>* rejectLevels;
  std::vector<double>* levelWeights;
  cv::Mutex* mtx;
};

// One level's scan: the range of window origins, the strips, the scale, and where the
// level image lies in the image the evaluator was prepared for.
struct LevelScan {
  cv::Size processingRectSize;
  int stripSize;
  int yStep;
  double factor;
  cv::Point origin;
};

// Rows of windows, stage by stage, for LBP stump cascades. Runs of windows of a row (up
// to kRun) go into a batch of up to kBatch windows, several rows. The first stage runs in
// the kernel at every window of a run as it is added; each later stage runs in the kernel
// on the windows of the whole batch still in, four at a time, those side by side in a row
// first. The results are runAt's; the window after one that the first stage rejects is not
// run (kNotRun), as in the window-by-window scan. Buffers of its own: the scan allocates
// nothing. Its lists of windows are filtered without branches, as whether a window goes
// on is close to random.
class RowWalk {
 public:
  static constexpr int kNotRun = INT_MIN;
  static constexpr int kRun = 128;
  static constexpr int kBatch = 512;
  static constexpr int kRuns = 64;

  // The windows of the level at origin of the image the evaluator was prepared for.
  RowWalk(const CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
          cv::Point origin)
      : data(classifier.data),
        evaluator(evaluator),
        lbp(nullptr),
        origin(origin),
        nstages(static_cast<int>(classifier.data.stages.size())) {
    const bool stumps = data.isStumpBased || data.oneNodeTrees;
    if (data.featureType == FeatureEvaluator::LBP && stumps &&
        data.stumpBounds.size() == data.nodes.size() &&
        data.stumpFeatures.size() == data.nodes.size() && data.subsetSize() >= 256 / 32)
      lbp = static_cast<LBPEvaluator*>(evaluator.get());
  }

  bool ready() const { return lbp != nullptr; }

  // Whether a run of n windows fits into the batch.
  bool fits(int n) const { return runCount < kRuns && count + n <= kBatch; }

  // Adds the n (at most kRun) windows (x, y), (x + step, y), ... of the level, the first
  // not run when skipFirst, and runs the first stage on them. The runs of a batch share
  // one step. False, with nothing added, for a run that does not fit, has another step,
  // or has a window outside the image the evaluator was prepared for.
  bool add(int x, int y, int step, int n, bool skipFirst) {
    n = std::min(std::max(n, 0), static_cast<int>(kRun));
    if (!fits(n) || (count > 0 && step != batchStep)) return false;
    const cv::Point first = origin + cv::Point(x, y);
    if (n > 0 && (!evaluator->setWindow(first + cv::Point((n - 1) * step, 0)) ||
                  !evaluator->setWindow(first)))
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
    for (int i = skipFirst ? 1 : 0; i < n;) {
      const int passes = !(threshold0 > sums[i]);
      result[i] = passes;
      i += 2 - passes;
    }
    return true;
  }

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

  LbpStage table(int si, int k) const {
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

  void runLaterStages() {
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
        inList[kept] = inList[j];
        kept += results[inList[j]] == 1;
      }
      in = kept;
    }
  }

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

// Scans the strips [start, end) of one level with the given evaluator.
void scanStrips(CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
                const LevelScan& level, int start, int end, float stageFraction,
                const LevelLists& lists) {
  const cv::Size origWinSize = classifier.data.origWinSize;
  const double factor = level.factor;
  const cv::Size winSize(roundEven(origWinSize.width * factor),
                         roundEven(origWinSize.height * factor));
  const int y1 = start * level.stripSize;
  const int y2 = std::min(end * level.stripSize, level.processingRectSize.height);
  const int yStep = level.yStep;
  const int width = level.processingRectSize.width;
  const int stageCount = static_cast<int>(classifier.data.stages.size());
  const float partialThreshold = -(stageFraction * static_cast<float>(stageCount));
  const auto windowRect = [&](int x, int y) {
    return cv::Rect(roundEven(x * factor), roundEven(y * factor), winSize.width, winSize.height);
  };

  // Without weights to keep, whole rows at a time where the model allows.
  RowWalk rowWalk(classifier, evaluator, level.origin);
  HaarRowWalk haarWalk(classifier, evaluator);
  const bool byRows = lists.rejectLevels == nullptr && rowWalk.ready();
  const bool haarRows = lists.rejectLevels == nullptr && haarWalk.ready();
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
      const int n = std::min(static_cast<int>(walk.kRun), (width - x + yStep - 1) / yStep);
      if (!walk.run(cv::Point(level.origin.x + x, level.origin.y + y), yStep, n, skip)) break;
      for (int i = 0; i < n; ++i)
        if (walk.results[i] != walk.kNotRun) record(walk.results[i], x + i * yStep, y);
      skip = walk.results[n - 1] == 0;
    }
    return x < width && skip ? x + yStep : x;
  };

  for (int y = y1; y < y2; y += yStep) {
    int x = 0;
    if (byRows) {
      // Runs of windows; a window the first stage rejects skips the next, across runs too.
      bool skip = false;
      for (; x < width; x += RowWalk::kRun * yStep) {
        const int n = std::min(static_cast<int>(RowWalk::kRun), (width - x + yStep - 1) / yStep);
        if (!rowWalk.fits(n)) rowWalk.finish(record);
        if (!rowWalk.add(x, y, yStep, n, skip)) break;
        skip = rowWalk.lastRejected();
      }
      if (x >= width) continue;
      // The rest of the row window by window, after the windows before it.
      rowWalk.finish(record);
      if (skip) x += yStep;
    } else if (haarRows) {
      x = walkRow(haarWalk, x, y);
    }
    for (; x < width; x += yStep) {
      const cv::Point pt(level.origin.x + x, level.origin.y + y);
      double weight = 0.0;
      const int result = lists.rejectLevels == nullptr ? classifier.decideAt(evaluator, pt)
                                                       : classifier.runAt(evaluator, pt, weight);
      if (lists.rejectLevels == nullptr) {
        record(result, x, y);
      } else {
        const int stage = result == 1 ? -stageCount : result;
        if (stageCount + stage < 4) {
          cv::AutoLock lock(*lists.mtx);
          lists.objects->push_back(windowRect(x, y));
          lists.rejectLevels->push_back(-stage);
          lists.levelWeights->push_back(weight);
        }
      }
      if (result == 0) x += yStep;
    }
  }
  if (byRows) rowWalk.finish(record);
}

// The body of one level's parallel strip scan.
class CascadeClassifierInvoker : public cv::ParallelLoopBody {
 public:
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

// One level of the pyramid as planned from the image size and the window bounds.
struct LevelPlan {
  double factor;
  cv::Size scaledImageSize;
  cv::Size processingRectSize;
  int yStep;
  int stripCount;
  int stripSize;
};

// The levels a search scans, in order of growing factor.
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

// Work per thread of a parallel loop: a pool thread is woken for each so many strips
// (about 300 windows each) or level images to resize beyond the caller's own share; less
// work than that costs more to hand over than it saves.
constexpr int kStripsPerThread = 4;
constexpr int kLevelsPerThread = 2;

// Each level resized into the start of one buffer and scanned by its own parallel loop.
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

// Every level resized into its place in one image, the evaluator prepared once for that
// image, and the strips of all levels scanned by one parallel loop. A window's sums lie
// inside its level's part of the image (and of its band), so they equal the sums of the
// level image alone.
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
    level.scan =
        LevelScan{plan.processingRectSize, plan.stripSize, plan.yStep, plan.factor, cv::Point()};
    level.scaledImageSize = plan.scaledImageSize;
    level.stripCount = plan.stripCount;
    level.firstStrip = stripTotal;
    stripTotal += plan.stripCount;
  }
  std::vector<cv::Range> bands;
  cv::Mat pyramid(packLevels(levels, bands), CV_8U, cv::Scalar(0));
  cv::Mutex mtx;
  // The levels are resized in parallel, each into its own part of the pyramid image. The
  // mutex orders the image and the parts for race checkers, as in the strip scan.
  const auto resizeLevels = [&](const cv::Range& range) {
    { cv::AutoLock lock(mtx); }
    for (int i = range.start; i < range.end; ++i) {
      cv::Mat part = pyramid(cv::Rect(levels[i].scan.origin, levels[i].scaledImageSize));
      cv::resize(grey, part, levels[i].scaledImageSize, 0, 0, cv::INTER_LINEAR);
    }
    { cv::AutoLock lock(mtx); }
  };
  { cv::AutoLock lock(mtx); }
  parallelLoop(cv::Range(0, static_cast<int>(levels.size())), resizeLevels, kLevelsPerThread);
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

}  // namespace

CascadeClassifier::CascadeClassifier() : loaded(false) {}

CascadeClassifier::~CascadeClassifier() {}

bool CascadeClassifier::empty() const {
  return !loaded || featureEvaluator.empty() || data.stages.empty();
}

cv::Size CascadeClassifier::getOriginalWindowSize() const { return data.origWinSize; }

int CascadeClassifier::runAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt, double& weight) {
  if (!evaluator->setWindow(pt)) return -1;
  if (data.isStumpBased || data.oneNodeTrees) {
    switch (data.featureType) {
      case FeatureEvaluator::HAAR:
        return predictOrderedStump<HaarEvaluator>(*this, evaluator, weight);
      case FeatureEvaluator::LBP:
        return predictCategoricalStump<LBPEvaluator>(*this, evaluator, weight);
      case FeatureEvaluator::HOG:
        return predictOrderedStump<HOGEvaluator>(*this, evaluator, weight);
      default: return -2;
    }
  }
  switch (data.featureType) {
    case FeatureEvaluator::HAAR: return predictOrdered<HaarEvaluator>(*this, evaluator, weight);
    case FeatureEvaluator::LBP: return predictCategorical<LBPEvaluator>(*this, evaluator, weight);
    case FeatureEvaluator::HOG: return predictOrdered<HOGEvaluator>(*this, evaluator, weight);
    default: return -2;
  }
}

int CascadeClassifier::decideAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt) {
  const bool stumps = data.isStumpBased || data.oneNodeTrees;
  if (!stumps || data.stumpBounds.size() != data.nodes.size()) {
    double weight = 0.0;
    return runAt(evaluator, pt, weight);
  }
  if (!evaluator->setWindow(pt)) return -1;
  switch (data.featureType) {
    case FeatureEvaluator::HAAR:
      return decideOrderedStumps(*this, static_cast<const HaarEvaluator&>(*evaluator));
    case FeatureEvaluator::LBP:
      return decideCategoricalStumps(*this, static_cast<const LBPEvaluator&>(*evaluator));
    case FeatureEvaluator::HOG:
      return decideOrderedStumps(*this, static_cast<const HOGEvaluator&>(*evaluator));
    default: return -2;
  }
}

bool CascadeClassifier::detectSingleScale(const cv::Mat& image, int stripCount,
                                          cv::Size processingRectSize, int stripSize, int yStep,
                                          double factor, std::vector<cv::Rect>& candidates,
                                          std::vector<cv::Rect>& partialCandidates,
                                          float stageFraction, std::vector<int>& rejectLevels,
                                          std::vector<double>& levelWeights,
                                          bool outputRejectLevels) {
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

void CascadeClassifier::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                         double scaleFactor, int minNeighbors, int flags,
                                         cv::Size minSize, cv::Size maxSize) {
  std::vector<int> rejectLevels;
  std::vector<double> levelWeights;
  detectMultiScale(image, objects, rejectLevels, levelWeights, scaleFactor, minNeighbors, flags,
                   minSize, maxSize, false);
}

void CascadeClassifier::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                         std::vector<int>& rejectLevels,
                                         std::vector<double>& levelWeights, double scaleFactor,
                                         int minNeighbors, int flags, cv::Size minSize,
                                         cv::Size maxSize, bool outputRejectLevels) {
  std::vector<cv::Rect> partialObjects;
  detectMultiScale(image, objects, partialObjects, 2.0f, rejectLevels, levelWeights, scaleFactor,
                   minNeighbors, flags, minSize, maxSize, outputRejectLevels);
}

void CascadeClassifier::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                         std::vector<cv::Rect>& partialObjects, float stageFraction,
                                         double scaleFactor, int minNeighbors, int flags,
                                         cv::Size minSize, cv::Size maxSize) {
  std::vector<int> rejectLevels;
  std::vector<double> levelWeights;
  detectMultiScale(image, objects, partialObjects, stageFraction, rejectLevels, levelWeights,
                   scaleFactor, minNeighbors, flags, minSize, maxSize, false);
}

void CascadeClassifier::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                         std::vector<cv::Rect>& partialObjects, float stageFraction,
                                         std::vector<int>& rejectLevels,
                                         std::vector<double>& levelWeights, double scaleFactor,
                                         int minNeighbors, int /*flags*/, cv::Size minSize,
                                         cv::Size maxSize, bool outputRejectLevels) {
  const double GROUP_EPS = 0.2;

  CV_Assert(scaleFactor > 1 && image.depth() == CV_8U);
  if (empty()) return;

  objects.clear();
  if (maxSize.height == 0 || maxSize.width == 0) maxSize = image.size();

  cv::Mat grey = image;
  if (image.channels() > 1) {
    cv::Mat converted;
    cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
    grey = converted;
  }

  const std::vector<LevelPlan> plans =
      planLevels(*this, grey.size(), scaleFactor, minSize, maxSize);
  std::vector<cv::Rect> candidates, partialCandidates;
  if (getFeatureType() == FeatureEvaluator::HOG) {
    // The HOG gradients look past the level image's border: one level image at a time.
    searchLevelByLevel(*this, grey, plans, candidates, partialCandidates, stageFraction,
                       rejectLevels, levelWeights, outputRejectLevels);
  } else {
    searchAllLevels(*this, grey, plans, candidates, partialCandidates, stageFraction, rejectLevels,
                    levelWeights, outputRejectLevels);
  }

  objects = candidates;
  partialObjects = partialCandidates;
  if (outputRejectLevels) {
    cv::groupRectangles(objects, rejectLevels, levelWeights, minNeighbors, GROUP_EPS);
  } else {
    cv::groupRectangles(objects, minNeighbors, GROUP_EPS);
    cv::groupRectangles(partialObjects, minNeighbors, GROUP_EPS);
  }
}

}  // namespace Kestrix
