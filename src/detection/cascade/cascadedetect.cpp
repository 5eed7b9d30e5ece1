#include "detection/cascade/cascadedetect.h"

#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/stage_walks.h"

namespace Kestrix {

namespace {

// Nearest integer, halfway cases to the even neighbour.
inline int roundEven(double value) { return static_cast<int>(std::lrint(value)); }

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
    scan(range);
    { cv::AutoLock lock(*mtx); }
  }

 private:
  void scan(const cv::Range& range) const {
    cv::Ptr<FeatureEvaluator> evaluator = classifier->getFeatureEvaluator()->clone();
    const cv::Size origWinSize = classifier->data.origWinSize;
    const cv::Size winSize(roundEven(origWinSize.width * scalingFactor),
                           roundEven(origWinSize.height * scalingFactor));
    const int y1 = range.start * stripSize;
    const int y2 = std::min(range.end * stripSize, processingRectSize.height);
    const int stageCount = static_cast<int>(classifier->data.stages.size());
    const float partialThreshold = -(stageFraction * static_cast<float>(stageCount));

    for (int y = y1; y < y2; y += yStep) {
      for (int x = 0; x < processingRectSize.width; x += yStep) {
        double weight = 0.0;
        int result = classifier->runAt(evaluator, cv::Point(x, y), weight);
        if (rejectLevels == nullptr) {
          if (result > 0) {
            cv::AutoLock lock(*mtx);
            objects->push_back(windowRect(x, y, winSize));
          } else if (static_cast<float>(result) < partialThreshold) {
            cv::AutoLock lock(*mtx);
            partialObjects->push_back(windowRect(x, y, winSize));
          }
        } else {
          const int level = result == 1 ? -stageCount : result;
          if (stageCount + level < 4) {
            cv::AutoLock lock(*mtx);
            objects->push_back(windowRect(x, y, winSize));
            rejectLevels->push_back(-level);
            levelWeights->push_back(weight);
          }
        }
        if (result == 0) x += yStep;
      }
    }
  }

  cv::Rect windowRect(int x, int y, cv::Size winSize) const {
    return cv::Rect(roundEven(x * scalingFactor), roundEven(y * scalingFactor), winSize.width,
                    winSize.height);
  }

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
      default:
        return -2;
    }
  }
  switch (data.featureType) {
    case FeatureEvaluator::HAAR:
      return predictOrdered<HaarEvaluator>(*this, evaluator, weight);
    case FeatureEvaluator::LBP:
      return predictCategorical<LBPEvaluator>(*this, evaluator, weight);
    case FeatureEvaluator::HOG:
      return predictOrdered<HOGEvaluator>(*this, evaluator, weight);
    default:
      return -2;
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
  // A single strip runs on this thread, as the parallel loop would run it, without waking
  // the pool: the small levels of a search have one strip each.
  if (stripCount == 1)
    invoker(cv::Range(0, 1));
  else
    cv::parallel_for_(cv::Range(0, stripCount), invoker, -1);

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

  // One buffer for every level: each level image is a continuous view of its start.
  cv::Mat imageBuffer(image.rows + 1, image.cols + 1, CV_8U);
  std::vector<cv::Rect> candidates, partialCandidates;

  for (double factor = 1.0;; factor *= scaleFactor) {
    const cv::Size origWinSize = getOriginalWindowSize();
    const cv::Size windowSize(roundEven(origWinSize.width * factor),
                              roundEven(origWinSize.height * factor));
    const cv::Size scaledImageSize(roundEven(grey.cols / factor), roundEven(grey.rows / factor));
    const cv::Size processingRectSize(scaledImageSize.width - origWinSize.width,
                                      scaledImageSize.height - origWinSize.height);

    if (processingRectSize.width <= 0 || processingRectSize.height <= 0) break;
    if (windowSize.width > maxSize.width || windowSize.height > maxSize.height) break;
    if (windowSize.width < minSize.width || windowSize.height < minSize.height) continue;

    cv::Mat scaledImage(scaledImageSize, CV_8U, imageBuffer.data);
    cv::resize(grey, scaledImage, scaledImageSize, 0, 0, cv::INTER_LINEAR);

    int yStep;
    if (getFeatureType() == FeatureEvaluator::HOG)
      yStep = 4;
    else
      yStep = factor > 2.0 ? 1 : 2;

    int stripCount =
        ((processingRectSize.width / yStep) * (processingRectSize.height + yStep - 1) / yStep +
         150) /
        300;
    stripCount = std::min(std::max(stripCount, 1), 100);
    const int stripSize =
        (((processingRectSize.height + stripCount - 1) / stripCount + yStep - 1) / yStep) * yStep;

    if (!detectSingleScale(scaledImage, stripCount, processingRectSize, stripSize, yStep, factor,
                           candidates, partialCandidates, stageFraction, rejectLevels, levelWeights,
                           outputRejectLevels))
      break;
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
