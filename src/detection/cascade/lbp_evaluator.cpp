/*
 * Turns each LBP feature's rectangle into sixteen corner offsets within an integral image, so that
 * one set of offsets serves every window position. The features come from read; setBandedImage,
 * which setImage calls with a single band, then builds the integral image and the offsets for that
 * image's row step. setWindow comes last, as it checks against the window size and integral image
 * left by that call and stores just one offset.
 */
#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/file_node_reading.h"

namespace Kestrix {

LBPEvaluator::Feature::Feature() : rect(), valueCount(0) {
  for (int k = 0; k < 16; ++k) p[k] = nullptr;
}

bool LBPEvaluator::Feature::read(const cv::FileNode& node) {
  const cv::FileNode r = node["rect"];
  valueCount = static_cast<int>(r.size());
  int numbers[4] = {0, 0, 0, 0};
  cv::FileNodeIterator it = r.begin();
  // Missing numbers stay 0 and numbers past the fourth are ignored; valueCount keeps the node's
  // own count, as the return value is true either way.
  for (int k = 0; k < 4 && k < valueCount; ++k, ++it) numbers[k] = readInt(*it);
  rect = cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
  return true;
}

void lbpCornerOffsets(const cv::Rect& rect, int step, int* ofs) {
  // Corner (r, c) lies r block heights down and c block widths across. For rect (2, 1, 3, 2) and
  // step 100, corner (1, 2) gives ofs[6] = (1 + 2) * 100 + (2 + 6) = 308.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      ofs[r * 4 + c] = (rect.y + r * rect.height) * step + (rect.x + c * rect.width);
}

void LBPEvaluator::Feature::updatePtrs(const cv::Mat& sumImage) {
  const int* base = sumImage.ptr<int>();
  int ofs[16];
  lbpCornerOffsets(rect, static_cast<int>(sumImage.step / sizeof(int)), ofs);
  for (int k = 0; k < 16; ++k) p[k] = base + ofs[k];
}

LBPEvaluator::LBPEvaluator()
    : origWinSize(0, 0),
      features(cv::makePtr<std::vector<Feature> >()),
      featuresPtr(nullptr),
      offset(0),
      optFeatures(cv::makePtr<std::vector<OptFeature> >()),
      optFeaturesPtr(nullptr),
      base(nullptr) {}

LBPEvaluator::~LBPEvaluator() {}

bool LBPEvaluator::read(const cv::FileNode& node) {
  return readFeatureList(node, *features, featuresPtr);
}

cv::Ptr<FeatureEvaluator> LBPEvaluator::clone() const {
  // The member-wise copy shares the feature list and the images by reference count and
  // copies the window position; no list of its own is made and dropped.
  return cv::makePtr<LBPEvaluator>(*this);
}

bool LBPEvaluator::setImage(const cv::Mat& image, cv::Size winSize) {
  return setBandedImage(image, winSize, std::vector<cv::Range>(1, cv::Range(0, image.rows)));
}

bool LBPEvaluator::setBandedImage(const cv::Mat& image, cv::Size winSize,
                                  const std::vector<cv::Range>& bands) {
  origWinSize = winSize;
  if (image.cols < winSize.width || image.rows < winSize.height) return false;
  const int rn = image.rows + 1, cn = image.cols + 1;
  if (sum0.rows < rn || sum0.cols < cn) sum0.create(rn, cn, CV_32S);
  sum = packedView(sum0, rn, cn);
  integrateBands(image, bands, [this](const cv::Mat& band, int top) {
    // A band of h rows takes h + 1 rows of sums, since an integral image has an extra leading row.
    cv::Mat bandSum = sum.rowRange(top, top + band.rows + 1);
    cv::integral(band, bandSum);
  });
  const size_t n = features->size();
  optFeatures->resize(n);
  optFeaturesPtr = optFeatures->data();
  base = sum.ptr<int>();
  for (size_t k = 0; k < n; ++k) {
    featuresPtr[k].updatePtrs(sum);
    for (int c = 0; c < 16; ++c)
      (*optFeatures)[k].ofs[c] = static_cast<int>(featuresPtr[k].p[c] - base);
  }
  return true;
}

bool LBPEvaluator::setWindow(cv::Point pt) {
  // The integral image is one larger than the image each way, so a window may touch the far edge:
  // with 100 columns, sum.cols is 101, and a 24 wide window fits at x = 76 but not at 77.
  if (pt.x < 0 || pt.y < 0 || pt.x + origWinSize.width >= sum.cols ||
      pt.y + origWinSize.height >= sum.rows)
    return false;
  offset = pt.y * static_cast<int>(sum.step / sizeof(int)) + pt.x;
  return true;
}

}  // namespace Kestrix
