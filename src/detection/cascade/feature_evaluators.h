#ifndef KESTRIX_DETECTION_CASCADE_FEATURE_EVALUATORS_H
#define KESTRIX_DETECTION_CASCADE_FEATURE_EVALUATORS_H

#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"

namespace Kestrix {

// The sum of a rectangle from its four integral corners (top left, top right, bottom left,
// bottom right), read offset entries on. The integral images wrap around on very large
// images; the difference is taken modulo 2^32 so that it stays exact.
inline int blockSum(const int* tl, const int* tr, const int* bl, const int* br, int offset) {
  return static_cast<int>(static_cast<unsigned>(tl[offset]) - static_cast<unsigned>(tr[offset]) -
                          static_cast<unsigned>(bl[offset]) + static_cast<unsigned>(br[offset]));
}

// A continuous rows x cols image over the start of a larger buffer of the same type,
// sharing its reference count.
cv::Mat packedView(const cv::Mat& buffer, int rows, int cols);

// Haar-like features: weighted sums of up to three upright or 45-degree rectangles,
// normalised by the window's standard deviation.
class HaarEvaluator : public FeatureEvaluator {
 public:
  struct Feature {
    enum { RECT_NUM = 3 };

    Feature();
    bool read(const cv::FileNode& node);
    void updatePtrs(const cv::Mat& sum);

    // The weighted rectangle sum at the window whose origin lies offset entries in.
    float calc(int offset) const {
      float ret = rect[0].weight * static_cast<float>(sumAt(0, offset)) +
                  rect[1].weight * static_cast<float>(sumAt(1, offset));
      if (rect[2].weight != 0.0f) ret += rect[2].weight * static_cast<float>(sumAt(2, offset));
      return ret;
    }
    int sumAt(int i, int offset) const {
      return blockSum(p[i][0], p[i][1], p[i][2], p[i][3], offset);
    }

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

  HaarEvaluator();
  ~HaarEvaluator() override;

  bool read(const cv::FileNode& node) override;
  cv::Ptr<FeatureEvaluator> clone() const override;
  int getFeatureType() const override { return FeatureEvaluator::HAAR; }

  bool setImage(const cv::Mat& image, cv::Size origWinSize) override;
  bool setWindow(cv::Point pt) override;

  double calcOrd(int featureIdx) const override { return (*this)(featureIdx); }

  // The walks' inline feature value.
  double operator()(int featureIdx) const {
    return static_cast<double>(featuresPtr[featureIdx].calc(offset)) * varianceNormFactor;
  }

  const std::vector<Feature>& getFeatures() const { return *features; }
  bool hasTilted() const { return hasTiltedFeatures; }
  double getVarianceNormFactor() const { return varianceNormFactor; }

 private:
  cv::Size origWinSize;
  cv::Ptr<std::vector<Feature> > features;
  Feature* featuresPtr;
  bool hasTiltedFeatures;

  cv::Mat sum0, sqsum0, tilted0;
  cv::Mat sum, sqsum, tilted;

  cv::Rect normrect;
  const int* p[4];
  const double* pq[4];

  int offset;
  double varianceNormFactor;
};

// Local binary patterns over a 3 x 3 grid of equal blocks: an 8-bit category.
class LBPEvaluator : public FeatureEvaluator {
 public:
  struct Feature {
    Feature();
    bool read(const cv::FileNode& node);
    void updatePtrs(const cv::Mat& sum);

    int calc(int offset) const {
      const int* const* q = p;
      const int cval = blockSum(q[5], q[6], q[9], q[10], offset);
      return (blockSum(q[0], q[1], q[4], q[5], offset) >= cval ? 128 : 0) |
             (blockSum(q[1], q[2], q[5], q[6], offset) >= cval ? 64 : 0) |
             (blockSum(q[2], q[3], q[6], q[7], offset) >= cval ? 32 : 0) |
             (blockSum(q[6], q[7], q[10], q[11], offset) >= cval ? 16 : 0) |
             (blockSum(q[10], q[11], q[14], q[15], offset) >= cval ? 8 : 0) |
             (blockSum(q[9], q[10], q[13], q[14], offset) >= cval ? 4 : 0) |
             (blockSum(q[8], q[9], q[12], q[13], offset) >= cval ? 2 : 0) |
             (blockSum(q[4], q[5], q[8], q[9], offset) >= cval ? 1 : 0);
    }

    cv::Rect rect;
    const int* p[16];

    int valueCount;  // numbers in "rect", for validation
  };

  LBPEvaluator();
  ~LBPEvaluator() override;

  bool read(const cv::FileNode& node) override;
  cv::Ptr<FeatureEvaluator> clone() const override;
  int getFeatureType() const override { return FeatureEvaluator::LBP; }

  bool setImage(const cv::Mat& image, cv::Size origWinSize) override;
  bool setWindow(cv::Point pt) override;

  int calcCat(int featureIdx) const override { return (*this)(featureIdx); }

  int operator()(int featureIdx) const { return featuresPtr[featureIdx].calc(offset); }

  const std::vector<Feature>& getFeatures() const { return *features; }

 private:
  cv::Size origWinSize;
  cv::Ptr<std::vector<Feature> > features;
  Feature* featuresPtr;
  cv::Mat sum0, sum;
  int offset;
};

// Histograms of oriented gradients: one bin of one cell of a 2 x 2 block, over the block's
// gradient magnitude.
class HOGEvaluator : public FeatureEvaluator {
 public:
  enum { CELL_NUM = 4, BIN_NUM = 9 };

  struct Feature {
    Feature();
    bool read(const cv::FileNode& node);
    void updatePtrs(const std::vector<cv::Mat>& hist, const cv::Mat& normSum);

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

  virtual void integralHistogram(const cv::Mat& img, std::vector<cv::Mat>& histogram,
                                 cv::Mat& norm, int nbins) const;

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
