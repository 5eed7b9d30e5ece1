#ifndef KESTRIX_DETECTION_CASCADE_FEATURE_EVALUATORS_H
#define KESTRIX_DETECTION_CASCADE_FEATURE_EVALUATORS_H

#include <functional>
#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/haar_stage_kernels.h"
#include "detection/cascade/lbp_stage_kernels.h"

namespace Kestrix {

// The four corners of a Haar rectangle in an integral image of the given row step, as
// offsets from its start: top left, top right, bottom left, bottom right (of the turned
// rectangle for a tilted one).
inline void haarCornerOffsets(const cv::Rect& r, bool tilted, int step, int* ofs) {
  if (!tilted) {
    ofs[0] = r.y * step + r.x;
    ofs[1] = r.y * step + r.x + r.width;
    ofs[2] = (r.y + r.height) * step + r.x;
    ofs[3] = (r.y + r.height) * step + r.x + r.width;
  } else {
    ofs[0] = r.y * step + r.x;
    ofs[1] = (r.y + r.height) * step + r.x - r.height;
    ofs[2] = (r.y + r.width) * step + r.x + r.width;
    ofs[3] = (r.y + r.width + r.height) * step + r.x + r.width - r.height;
  }
}

// Rectangle i of a feature's corner table entry for integral images of the given row step:
// its weight and its corners (haarCornerOffsets, turned when entry.tilted is set). A third
// rectangle of weight 0 is not read; its corners are 0.
inline void setHaarRect(HaarRects& entry, int i, const cv::Rect& r, float weight, int step) {
  entry.weight[i] = weight;
  if (i == 2 && weight == 0.0f) {
    for (int c = 0; c < 4; ++c) entry.ofs[i][c] = 0;
    return;
  }
  haarCornerOffsets(r, entry.tilted != 0, step, entry.ofs[i]);
}

// The normalisation rectangle of a window of the given size: (1, 1, W - 2, H - 2).
inline cv::Rect haarNormRect(cv::Size window) {
  return cv::Rect(1, 1, window.width - 2, window.height - 2);
}

// The corners of the normalisation rectangle in sum and squared-sum images of the given row
// step, for the window at their start, and its area: haarNormFactor's input.
HaarNorm haarNormCorners(const int* sum, const double* sqsum, int step, const cv::Rect& normrect);

// The 16 corners of an LBP grid (rect: its top left block) in an integral image of the
// given row step, as offsets from its start, row by row: the order lbpCode reads them.
void lbpCornerOffsets(const cv::Rect& rect, int step, int* ofs);

// A continuous rows x cols image over the start of a larger buffer of the same type,
// sharing its reference count.
cv::Mat packedView(const cv::Mat& buffer, int rows, int cols);

// Runs integrate(band rows of the image, first row of its sums) for every band: directly
// for a single band, in parallel for several.
void integrateBands(const cv::Mat& image, const std::vector<cv::Range>& bands,
                    const std::function<void(const cv::Mat&, int)>& integrate);

// Reads the "features" sequence into a list sized to it; false at the first feature that
// does not read.
template <typename Feature>
bool readFeatureList(const cv::FileNode& node, std::vector<Feature>& features, Feature*& first) {
  const size_t n = node.size();
  features.resize(n);
  first = features.data();
  cv::FileNodeIterator it = node.begin();
  for (size_t k = 0; k < n; ++k, ++it)
    if (!first[k].read(*it)) return false;
  return true;
}

// Haar-like features: weighted sums of up to three upright or 45-degree rectangles,
// normalised by the window's standard deviation.
class HaarEvaluator : public FeatureEvaluator {
 public:
  struct Feature {
    enum { RECT_NUM = 3 };

    Feature();
    bool read(const cv::FileNode& node);
    void updatePtrs(const cv::Mat& sum);

    bool tilted;
    struct {
      cv::Rect r;
      float weight;
    } rect[RECT_NUM];
    const int* p[RECT_NUM][4];

    // What the model held, for validation: entries of "rects" (more than RECT_NUM are not
    // read) and entries among the read ones with fewer than five numbers.
    int rectCount;
    int shortRects;
  };

  // The level's corner table: each feature's corners as offsets from the start of its
  // integral image, packed into one cache line. Rebuilt by setImage, shared by the clones.
  typedef HaarRects OptFeature;

  HaarEvaluator();
  ~HaarEvaluator() override;

  bool read(const cv::FileNode& node) override;
  cv::Ptr<FeatureEvaluator> clone() const override;
  int getFeatureType() const override { return FeatureEvaluator::HAAR; }

  bool setImage(const cv::Mat& image, cv::Size origWinSize) override;
  // setImage for an image of horizontal bands (row ranges with at least one row between
  // them), each summed on its own and the bands in parallel: the sums of a window inside
  // one band equal those of the whole image.
  bool setBandedImage(const cv::Mat& image, cv::Size origWinSize,
                      const std::vector<cv::Range>& bands);
  bool setWindow(cv::Point pt) override;

  double calcOrd(int featureIdx) const override { return (*this)(featureIdx); }

  // The walks' inline feature value.
  double operator()(int featureIdx) const {
    return static_cast<double>(optFeaturesPtr[featureIdx].calc(bases, offset)) * varianceNormFactor;
  }

  const std::vector<Feature>& getFeatures() const { return *features; }
  bool hasTilted() const { return hasTiltedFeatures; }
  double getVarianceNormFactor() const { return varianceNormFactor; }

  // The row kernels' inputs: the level's corner table, the windows of a row from the
  // current window on, and the normalisation rectangle's corners.
  const HaarRects* cornerTable() const { return optFeaturesPtr; }
  HaarRow rowFromWindow(int step) const { return HaarRow{{bases[0], bases[1]}, offset, step}; }
  HaarNorm normCorners() const {
    return HaarNorm{{p[0], p[1], p[2], p[3]}, {pq[0], pq[1], pq[2], pq[3]}, normrect.area()};
  }
  // Every feature's weights suit the vector kernels (haarKernelWeight).
  bool kernelWeights() const { return kernelWeightsOnly; }

 private:
  cv::Size origWinSize;
  cv::Ptr<std::vector<Feature> > features;
  Feature* featuresPtr;
  bool hasTiltedFeatures;
  bool kernelWeightsOnly;

  cv::Mat sum0, sqsum0, tilted0;
  cv::Mat sum, sqsum, tilted;

  cv::Rect normrect;
  const int* p[4];
  const double* pq[4];

  int offset;
  double varianceNormFactor;

  cv::Ptr<std::vector<OptFeature> > optFeatures;
  const OptFeature* optFeaturesPtr;
  const int* bases[2];  // sum, tilted
};

// Local binary patterns over a 3 x 3 grid of equal blocks: an 8-bit category.
class LBPEvaluator : public FeatureEvaluator {
 public:
  struct Feature {
    Feature();
    bool read(const cv::FileNode& node);
    void updatePtrs(const cv::Mat& sum);

    cv::Rect rect;
    const int* p[16];

    int valueCount;  // numbers in "rect", for validation
  };

  // The level's corner table: the 16 grid corners as offsets from the start of the
  // integral image, one cache line per feature. Rebuilt by setImage, shared by the clones.
  struct alignas(64) OptFeature {
    int ofs[16];

    int calc(const int* base) const { return lbpCode(base, ofs); }
  };

  LBPEvaluator();
  ~LBPEvaluator() override;

  bool read(const cv::FileNode& node) override;
  cv::Ptr<FeatureEvaluator> clone() const override;
  int getFeatureType() const override { return FeatureEvaluator::LBP; }

  bool setImage(const cv::Mat& image, cv::Size origWinSize) override;
  // setImage for an image of horizontal bands (row ranges with at least one row between
  // them), each summed on its own and the bands in parallel: the sums of a window inside
  // one band equal those of the whole image.
  bool setBandedImage(const cv::Mat& image, cv::Size origWinSize,
                      const std::vector<cv::Range>& bands);
  bool setWindow(cv::Point pt) override;

  int calcCat(int featureIdx) const override { return (*this)(featureIdx); }

  int operator()(int featureIdx) const { return optFeaturesPtr[featureIdx].calc(base + offset); }

  // The level's corner table, 16 offsets per feature, and the current window's integral
  // entry: the row kernels' inputs.
  const int* cornerTable() const { return reinterpret_cast<const int*>(optFeaturesPtr); }
  const int* windowEntry() const { return base + offset; }

  const std::vector<Feature>& getFeatures() const { return *features; }

 private:
  cv::Size origWinSize;
  cv::Ptr<std::vector<Feature> > features;
  Feature* featuresPtr;
  cv::Mat sum0, sum;
  int offset;

  cv::Ptr<std::vector<OptFeature> > optFeatures;
  const OptFeature* optFeaturesPtr;
  const int* base;
};

static_assert(sizeof(LBPEvaluator::OptFeature) == 16 * sizeof(int),
              "the corner table holds 16 offsets per feature");

// Histograms of oriented gradients: one bin of one cell of a 2 x 2 block, over the block's
// gradient magnitude.
class HOGEvaluator : public FeatureEvaluator {
 public:
  enum { CELL_NUM = 4, BIN_NUM = 9 };

  struct Feature {
    Feature();
    bool read(const cv::FileNode& node);
    // The block's cells from its top left one (x, y, w, h), their origins saturating instead
    // of wrapping, and the component.
    void set(int x, int y, int w, int h, int componentNumber);
    void updatePtrs(const std::vector<cv::Mat>& hist, const cv::Mat& normSum);
    // What updatePtrs points at, as offsets from the starts of integral images of the given
    // row steps (the histograms', the magnitude's).
    void cornerOffsets(int histStep, int normStep, int* cell, int* block) const;

    float calc(int offset) const {
      float cellSum = ((pF[0][offset] - pF[1][offset]) - pF[2][offset]) + pF[3][offset];
      if (!(cellSum > 0.001f)) return 0.0f;
      float blockSum = ((pN[0][offset] - pN[1][offset]) - pN[2][offset]) + pN[3][offset];
      return cellSum / (blockSum + 0.001f);
    }

    cv::Rect rect[CELL_NUM];
    int component;
    const float* pF[4];
    const float* pN[4];

    int valueCount;  // numbers in "rect", for validation
  };

  HOGEvaluator();
  ~HOGEvaluator() override;

  bool read(const cv::FileNode& node) override;
  cv::Ptr<FeatureEvaluator> clone() const override;
  int getFeatureType() const override { return FeatureEvaluator::HOG; }

  bool setImage(const cv::Mat& image, cv::Size origWinSize) override;
  bool setWindow(cv::Point pt) override;

  double calcOrd(int featureIdx) const override { return (*this)(featureIdx); }

  double operator()(int featureIdx) const {
    return static_cast<double>(featuresPtr[featureIdx].calc(offset));
  }

  virtual void integralHistogram(const cv::Mat& img, std::vector<cv::Mat>& histogram, cv::Mat& norm,
                                 int nbins) const;

  const std::vector<Feature>& getFeatures() const { return *features; }
  const std::vector<cv::Mat>& getHistograms() const { return hist; }
  const cv::Mat& getNormSum() const { return normSum; }

 private:
  cv::Size origWinSize;
  cv::Ptr<std::vector<Feature> > features;
  Feature* featuresPtr;
  std::vector<cv::Mat> hist;
  cv::Mat normSum;
  int offset;
};

}  // namespace Kestrix

#endif
