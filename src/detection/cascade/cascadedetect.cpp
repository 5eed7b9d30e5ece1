/*
 * Searches an image for objects at many scales with a loaded cascade, and decides single windows
 * for the scans. The detectMultiScale overloads all end in the last one, which makes the image
 * grey, plans the levels, has one of two searches collect candidate rectangles and then groups
 * them. Those searches come back to decideAt, or to runAt when weights are wanted, with an
 * evaluator of their own already prepared for the image. Both functions choose a stage walk by
 * feature type and tree shape.
 */
#include "detection/cascade/cascadedetect.h"

#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "detection/cascade/cascade_pyramid.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/stage_walks.h"

namespace Kestrix {

CascadeClassifier::CascadeClassifier() : loaded(false) {}

CascadeClassifier::~CascadeClassifier() {}

bool CascadeClassifier::empty() const {
  return !loaded || featureEvaluator.empty() || data.stages.empty();
}

cv::Size CascadeClassifier::getOriginalWindowSize() const { return data.origWinSize; }

// A positive result is a pass, 0 a rejection by the first stage, and a negative value a later
// rejection. A position the evaluator refuses gives -1 rather than 0, so the scan does not skip
// the origin after it.
int CascadeClassifier::runAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt, double& weight) {
  if (!evaluator->setWindow(pt)) return -1;
  // The stump walks suit trees of a single node; deeper trees need the general walks below.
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

// Decides a window without giving its weight, which allows a stage to end as soon as the stump
// bounds settle it.
int CascadeClassifier::decideAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt) {
  const bool stumps = data.isStumpBased || data.oneNodeTrees;
  // The bounds are either one per node or absent. Without them runAt does the work, and it sets
  // the window itself.
  if (!stumps || data.stumpBounds.size() != data.nodes.size()) {
    double weight = 0.0;
    return runAt(evaluator, pt, weight);
  }
  if (!evaluator->setWindow(pt)) return -1;
  switch (data.featureType) {
    case FeatureEvaluator::HAAR:
      // The cast holds because the evaluator was created from this same featureType when the model
      // was read.
      return decideOrderedStumps(*this, static_cast<const HaarEvaluator&>(*evaluator));
    case FeatureEvaluator::LBP:
      return decideCategoricalStumps(*this, static_cast<const LBPEvaluator&>(*evaluator));
    case FeatureEvaluator::HOG:
      return decideOrderedStumps(*this, static_cast<const HOGEvaluator&>(*evaluator));
    default: return -2;
  }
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
  // A fraction of 2 puts the limit for partial windows at minus twice the stage count, which no
  // result goes below, so partialObjects stays empty.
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

// All overloads arrive here. An empty classifier returns before any list is touched.
void CascadeClassifier::detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                         std::vector<cv::Rect>& partialObjects, float stageFraction,
                                         std::vector<int>& rejectLevels,
                                         std::vector<double>& levelWeights, double scaleFactor,
                                         int minNeighbors, int /*flags*/, cv::Size minSize,
                                         cv::Size maxSize, bool outputRejectLevels) {
  const double GROUP_EPS = 0.2;

  // With a factor of 1 or less, the level loop in planLevels would not grow its windows towards
  // the limits that end it.
  CV_Assert(scaleFactor > 1 && image.depth() == CV_8U);
  if (empty()) return;

  objects.clear();
  // A zero in either dimension means no limit of the caller's own. Left at zero, it would stop
  // planLevels at its first level.
  if (maxSize.height == 0 || maxSize.width == 0) maxSize = image.size();

  // A single-channel image is shared, not copied. The conversion below takes three or four
  // channels in BGR order.
  cv::Mat grey = image;
  if (image.channels() > 1) {
    cv::Mat converted;
    cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
    grey = converted;
  }

  // An image no larger than the model window in either dimension gives no levels, and the search
  // then ends with empty results.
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
  // In reject-levels mode the scan records no partial windows, so there are none to group.
  if (outputRejectLevels) {
    cv::groupRectangles(objects, rejectLevels, levelWeights, minNeighbors, GROUP_EPS);
  } else {
    // Merges similar rectangles and drops groups with minNeighbors members or fewer: 3 keeps
    // groups of at least 4, while 0 leaves the list ungrouped.
    cv::groupRectangles(objects, minNeighbors, GROUP_EPS);
    cv::groupRectangles(partialObjects, minNeighbors, GROUP_EPS);
  }
}

}  // namespace Kestrix
