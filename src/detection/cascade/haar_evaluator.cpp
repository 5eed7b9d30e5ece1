/*
 * Reads a model's Haar features and, for each pyramid level, builds the integral images and the
 * corner table from which feature values are computed. The calls go in order: read, then setImage
 * or setBandedImage for a level, then setWindow for each position, and only then a feature value.
 * A window move changes just one offset and one normalisation factor, since the corners are stored
 * relative to a window at the image origin.
 */
#include <cmath>

#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/file_node_reading.h"

namespace Kestrix {

HaarEvaluator::Feature::Feature() : tilted(false), rectCount(0), shortRects(0) {
  for (int i = 0; i < RECT_NUM; ++i) {
    rect[i].r = cv::Rect();
    rect[i].weight = 0.0f;
    for (int k = 0; k < 4; ++k) p[i][k] = nullptr;
  }
}

bool HaarEvaluator::Feature::read(const cv::FileNode& node) {
  // Rectangles the model does not list stay at weight 0, and a third one of weight 0 marks a
  // two-rectangle feature.
  for (int i = 0; i < RECT_NUM; ++i) {
    rect[i].r = cv::Rect();
    rect[i].weight = 0.0f;
  }
  const cv::FileNode rects = node["rects"];
  rectCount = static_cast<int>(rects.size());
  shortRects = 0;
  int ri = 0;
  // A feature holds at most three rectangles; further entries are counted, not read.
  for (cv::FileNodeIterator it = rects.begin(); it != rects.end() && ri < RECT_NUM; ++it, ++ri) {
    const cv::FileNode entry = *it;
    // Short entries do not fail the read: "2 3 4" gives the rectangle (2, 3, 4, 0) with weight 0
    // and raises shortRects.
    if (entry.size() < 5) ++shortRects;
    cv::FileNodeIterator value = entry.begin();
    const size_t count = entry.size();
    // Missing numbers read as absent values (0).
    int numbers[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4; ++k) {
      if (k < count) {
        numbers[k] = readInt(*value);
        ++value;
      }
    }
    rect[ri].r = cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    // With more than four numbers, the loop has left the iterator on the fifth, the weight.
    rect[ri].weight = count > 4 ? readReal(*value) : 0.0f;
  }
  tilted = readInt(node["tilted"]) != 0;
  return true;
}

HaarNorm haarNormCorners(const int* sum, const double* sqsum, int step, const cv::Rect& normrect) {
  int ofs[4];
  // A 24 x 24 window has the rectangle (1, 1, 22, 22); at step 101 its corners are 102, 124, 2324
  // and 2346, its area 484.
  haarCornerOffsets(normrect, false, step, ofs);
  return HaarNorm{{sum + ofs[0], sum + ofs[1], sum + ofs[2], sum + ofs[3]},
                  {sqsum + ofs[0], sqsum + ofs[1], sqsum + ofs[2], sqsum + ofs[3]},
                  normrect.area()};
}

// A tilted feature needs the tilted integral image here. The pointers hold only while that image's
// buffer lives.
void HaarEvaluator::Feature::updatePtrs(const cv::Mat& sumImage) {
  const int* base = sumImage.ptr<int>();
  const int step = static_cast<int>(sumImage.step / sizeof(int));
  for (int i = 0; i < RECT_NUM; ++i) {
    if (i == 2 && rect[2].weight == 0.0f) continue;
    int ofs[4];
    haarCornerOffsets(rect[i].r, tilted, step, ofs);
    for (int c = 0; c < 4; ++c) p[i][c] = base + ofs[c];
  }
}

HaarEvaluator::HaarEvaluator()
    : origWinSize(0, 0),
      features(cv::makePtr<std::vector<Feature> >()),
      featuresPtr(nullptr),
      hasTiltedFeatures(false),
      kernelWeightsOnly(true),
      offset(0),
      varianceNormFactor(1.0),
      optFeatures(cv::makePtr<std::vector<OptFeature> >()),
      optFeaturesPtr(nullptr) {
  for (int k = 0; k < 4; ++k) {
    p[k] = nullptr;
    pq[k] = nullptr;
  }
  bases[0] = bases[1] = nullptr;
}

HaarEvaluator::~HaarEvaluator() {}

bool HaarEvaluator::read(const cv::FileNode& node) {
  hasTiltedFeatures = false;
  kernelWeightsOnly = true;
  if (!readFeatureList(node, *features, featuresPtr)) return false;
  for (const Feature& feature : *features) {
    if (feature.tilted) hasTiltedFeatures = true;
    for (const auto& rect : feature.rect)
      if (!haarKernelWeight(rect.weight)) kernelWeightsOnly = false;
  }
  return true;
}

// Clone after setImage: a clone shares the buffers and corner table, so setting an image on either
// one can overwrite what the other reads.
cv::Ptr<FeatureEvaluator> HaarEvaluator::clone() const {
  // The member-wise copy shares the feature list and the images by reference count and
  // copies the window position; no list of its own is made and dropped.
  return cv::makePtr<HaarEvaluator>(*this);
}

bool HaarEvaluator::setImage(const cv::Mat& image, cv::Size winSize) {
  return setBandedImage(image, winSize, std::vector<cv::Range>(1, cv::Range(0, image.rows)));
}

bool HaarEvaluator::setBandedImage(const cv::Mat& image, cv::Size winSize,
                                   const std::vector<cv::Range>& bands) {
  origWinSize = winSize;
  normrect = haarNormRect(winSize);
  // On false the sums and corner table are still the previous level's, so no window may be
  // evaluated.
  if (image.cols < winSize.width || image.rows < winSize.height) return false;

  const int rn = image.rows + 1, cn = image.cols + 1;
  // Buffers only get replaced when too small. After a 320 x 240 level, a 160 x 120 one uses the
  // first 121 * 161 entries, packed so that the row step is cn.
  if (sum0.rows < rn || sum0.cols < cn) {
    sum0.create(rn, cn, CV_32S);
    sqsum0.create(rn, cn, CV_64F);
  }
  if (hasTiltedFeatures && (tilted0.rows < rn || tilted0.cols < cn)) tilted0.create(rn, cn, CV_32S);
  sum = packedView(sum0, rn, cn);
  sqsum = packedView(sqsum0, rn, cn);
  if (hasTiltedFeatures) tilted = packedView(tilted0, rn, cn);
  integrateBands(image, bands, [this](const cv::Mat& band, int top) {
    // A band of n rows fills n + 1 sum rows. Rows 0 to 49 write sums 0 to 50, so the next band
    // starts at 51 or later; otherwise two threads would write the same row.
    const cv::Range rows(top, top + band.rows + 1);
    cv::Mat bandSum = sum.rowRange(rows), bandSqsum = sqsum.rowRange(rows);
    if (hasTiltedFeatures) {
      cv::Mat bandTilted = tilted.rowRange(rows);
      cv::integral(band, bandSum, bandSqsum, bandTilted);
    } else {
      cv::integral(band, bandSum, bandSqsum);
    }
  });

  const HaarNorm corners = haarNormCorners(sum.ptr<int>(), sqsum.ptr<double>(), cn, normrect);
  for (int k = 0; k < 4; ++k) {
    p[k] = corners.sum[k];
    pq[k] = corners.sqsum[k];
  }

  const size_t n = features->size();
  optFeatures->resize(n);
  optFeaturesPtr = optFeatures->data();
  bases[0] = sum.ptr<int>();
  bases[1] = hasTiltedFeatures ? tilted.ptr<int>() : bases[0];
  // Each feature's corners, once as the level's offset table the walks read and once as
  // the feature's own pointers (what updatePtrs gives).
  for (size_t k = 0; k < n; ++k) {
    Feature& f = featuresPtr[k];
    OptFeature& o = (*optFeatures)[k];
    const int* base = bases[f.tilted ? 1 : 0];
    // Set before setHaarRect, which reads it to choose upright or turned corners.
    o.tilted = f.tilted ? 1 : 0;
    for (int i = 0; i < Feature::RECT_NUM; ++i) {
      setHaarRect(o, i, f.rect[i].r, f.rect[i].weight, cn);
      if (i == 2 && f.rect[2].weight == 0.0f) continue;
      for (int c = 0; c < 4; ++c) f.p[i][c] = base + o.ofs[i][c];
    }
  }
  return true;
}

bool HaarEvaluator::setWindow(cv::Point pt) {
  // The sums have one extra column: at image width 100 and window width 24, x = 76 passes (100 <
  // 101) and 77 is refused. A refusal keeps the previous window's offset and factor.
  if (pt.x < 0 || pt.y < 0 || pt.x + origWinSize.width >= sum.cols ||
      pt.y + origWinSize.height >= sum.rows)
    return false;
  // The sum and squared-sum images share their row step (packed views of rows of cols + 1).
  offset = pt.y * static_cast<int>(sum.step / sizeof(int)) + pt.x;
  varianceNormFactor = haarNormFactor(normCorners(), offset);
  return true;
}

}  // namespace Kestrix
