#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {

cv::Mat packedView(const cv::Mat& buffer, int rows, int cols) {
  CV_DbgAssert(buffer.isContinuous() && buffer.total() >= static_cast<size_t>(rows) * cols);
  cv::Mat flat = buffer.reshape(0, 1);
  return flat.colRange(0, rows * cols).reshape(0, rows);
}

FeatureEvaluator::~FeatureEvaluator() {}

bool FeatureEvaluator::read(const cv::FileNode&) { return true; }

cv::Ptr<FeatureEvaluator> FeatureEvaluator::clone() const { return cv::Ptr<FeatureEvaluator>(); }

int FeatureEvaluator::getFeatureType() const { return -1; }

bool FeatureEvaluator::setImage(const cv::Mat&, cv::Size) { return true; }

bool FeatureEvaluator::setWindow(cv::Point) { return true; }

double FeatureEvaluator::calcOrd(int) const { return 0.0; }

int FeatureEvaluator::calcCat(int) const { return 0; }

cv::Ptr<FeatureEvaluator> FeatureEvaluator::create(int type) {
  switch (type) {
    case HAAR:
      return cv::Ptr<FeatureEvaluator>(new HaarEvaluator);
    case LBP:
      return cv::Ptr<FeatureEvaluator>(new LBPEvaluator);
    case HOG:
      return cv::Ptr<FeatureEvaluator>(new HOGEvaluator);
    default:
      return cv::Ptr<FeatureEvaluator>();
  }
}

}  // namespace Kestrix
