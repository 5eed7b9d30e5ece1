#ifndef KESTRIX_TOOLS_TRAINER_FEATURE_POOL_H
#define KESTRIX_TOOLS_TRAINER_FEATURE_POOL_H

#include <stdint.h>

#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {
namespace Training {

// The model's "featureType" numbers.
enum class FeatureType { Haar = 0, Lbp = 1, Hog = 2 };

// A 3 x 3 grid of equal blocks: rect.x, rect.y is the grid's corner in the window,
// rect.width x rect.height one block.
struct LbpFeature {
  cv::Rect rect;
};

// Up to three weighted rectangles, upright or turned by 45 degrees; unused entries have
// weight 0.
struct HaarFeature {
  bool tilted = false;
  cv::Rect rects[3];
  float weights[3] = {0.f, 0.f, 0.f};
};

// One orientation bin of one cell of a 2 x 2 block of cells, over the block's gradient
// magnitude: cell is the block's top left cell (the block spans 2 x its width and height),
// component = cell index x 9 + bin, cells numbered top left, top right, bottom left, bottom
// right.
struct HogFeature {
  cv::Rect cell;
  int component = 0;
};

constexpr int kHogBins = 9;

// Every candidate feature of one kind for one window size.
class FeaturePool {
 public:
  // All grids that fit into the window.
  static FeaturePool makeLbp(cv::Size window);
  // The upright (and, when asked, tilted) Haar-like families; when there are more than
  // maxFeatures, a seeded choice of that many, kept in generation order.
  static FeaturePool makeHaar(cv::Size window, bool tilted, int maxFeatures, uint64_t seed);
  // Blocks of 2 x 2 cells, cells 3 pixels and more a side and at most twice as long as wide,
  // at every second position, each with its 36 bins; when there are more than maxFeatures,
  // a seeded choice of that many, kept in generation order.
  static FeaturePool makeHog(cv::Size window, int maxFeatures, uint64_t seed);

  FeatureType type() const { return featureType; }
  cv::Size window() const { return windowSize; }
  int size() const {
    return featureType == FeatureType::Lbp    ? (int)lbp.size()
           : featureType == FeatureType::Haar ? (int)haar.size()
                                              : (int)hog.size();
  }
  bool hasTilted() const;

  const std::vector<LbpFeature>& lbpFeatures() const { return lbp; }
  const std::vector<HaarFeature>& haarFeatures() const { return haar; }
  const std::vector<HogFeature>& hogFeatures() const { return hog; }

 private:
  FeatureType featureType = FeatureType::Lbp;
  cv::Size windowSize;
  std::vector<LbpFeature> lbp;
  std::vector<HaarFeature> haar;
  std::vector<HogFeature> hog;
};

// The integral images of one 8-bit image and the feature values at a window origin,
// computed by the detector's own code: LBP codes by lbpCode, Haar values by the corner
// table entries (haarRects) and the window's normalisation factor (haarNormFactor over
// normCorners), HOG values by the detector's features (hogFeature) over its integral
// histograms of the whole image.
class IntegralView {
 public:
  // haar: also squared (and, with tilted, tilted) sums.
  void setImage(const cv::Mat& image, bool haar, bool tilted);
  // The gradient magnitude's integral histograms (one per bin) and its integral, only.
  void setHogImage(const cv::Mat& image);
  // Integral images are image columns + 1 by image rows + 1; step in elements.
  int step() const { return rowStep; }

  const int* sumData() const { return sum.ptr<int>(); }
  const double* sqsumData() const { return sqsum.empty() ? nullptr : sqsum.ptr<double>(); }
  const int* tiltedData() const { return tiltedSum.empty() ? nullptr : tiltedSum.ptr<int>(); }
  const float* hogBin(int bin) const { return hogBins[bin].ptr<float>(); }
  const float* hogNorm() const { return hogMagnitude.ptr<float>(); }
  // The detector's updatePtrs takes these.
  const std::vector<cv::Mat>& hogHistograms() const { return hogBins; }
  const cv::Mat& hogMagnitudeSum() const { return hogMagnitude; }
  // The normalisation rectangle's corners for windows of the given size, the window at the
  // origin (setImage with haar).
  HaarNorm normCorners(cv::Size window) const;

 private:
  cv::Mat sum, sqsum, tiltedSum;
  std::vector<cv::Mat> hogBins;
  cv::Mat hogMagnitude;
  int rowStep = 0;
};

// The detector's corner table entry of a Haar feature for integral images of the given row
// step: its value at a window is entry.calc(bases, window entry) times the window's factor.
HaarRects haarRects(const HaarFeature& f, int step);

// The detector's feature for a HOG feature of the pool: its value at a window is calc(window
// entry) once its pointers are set (updatePtrs, or the corners' offsets from cornerOffsets).
HOGEvaluator::Feature hogFeature(const HogFeature& f);

}  // namespace Training
}  // namespace Kestrix

#endif
