#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/parallel_loop.h"

#include <opencv2/core/utility.hpp>

namespace Kestrix {

cv::Mat packedView(const cv::Mat& buffer, int rows, int cols) {
  CV_DbgAssert(buffer.isContinuous() && buffer.total() >= static_cast<size_t>(rows) * cols);
  cv::Mat flat = buffer.reshape(0, 1);
  // A slice of a single row stays continuous, which this reshape needs. For 3 x 4 from a 10 x 10
  // buffer, the first 12 elements become three packed rows.
  return flat.colRange(0, rows * cols).reshape(0, rows);
}

// A band's integral images cost about as much as resizing two levels: a pool thread for
// each band beyond the caller's own, on images large enough for the bands to outlast a
// wake-up; smaller images are summed on the caller alone (the detector's 160 x 120
// pyramid in about 20 us, about what waking the helpers takes).
constexpr int kBandsPerThread = 1;
constexpr size_t kParallelIntegralPixels = 1 << 17;

void integrateBands(const cv::Mat& image, const std::vector<cv::Range>& bands,
                    const std::function<void(const cv::Mat&, int)>& integrate) {
  const auto integrateRange = [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k)
      integrate(image.rowRange(bands[k]), bands[k].start);
  };
  const cv::Range all(0, static_cast<int>(bands.size()));
  if (image.total() < kParallelIntegralPixels)
    integrateRange(all);
  else
    parallelLoop(all, integrateRange, kBandsPerThread);
}

FeatureEvaluator::~FeatureEvaluator() {}

bool FeatureEvaluator::read(const cv::FileNode&) { return true; }

// Empty pointer, not a copy: a subclass must override this to be cloned.
cv::Ptr<FeatureEvaluator> FeatureEvaluator::clone() const { return cv::Ptr<FeatureEvaluator>(); }

int FeatureEvaluator::getFeatureType() const { return -1; }

bool FeatureEvaluator::setImage(const cv::Mat&, cv::Size) { return true; }

bool FeatureEvaluator::setWindow(cv::Point) { return true; }

double FeatureEvaluator::calcOrd(int) const { return 0.0; }

int FeatureEvaluator::calcCat(int) const { return 0; }

cv::Ptr<FeatureEvaluator> FeatureEvaluator::create(int type) {
  switch (type) {
    case HAAR: return cv::Ptr<FeatureEvaluator>(new HaarEvaluator);
    case LBP: return cv::Ptr<FeatureEvaluator>(new LBPEvaluator);
    case HOG: return cv::Ptr<FeatureEvaluator>(new HOGEvaluator);
    default: return cv::Ptr<FeatureEvaluator>();
  }
}

}  // namespace Kestrix
