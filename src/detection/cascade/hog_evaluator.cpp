/*
 * Evaluates HOG block features through integral images, one of gradient magnitude per orientation
 * bin and one of the total magnitude for normalising. read loads the features, setImage builds the
 * integrals and then points each feature at its corners for a window at the origin, and setWindow
 * turns a position into an offset from there. The order is therefore read, setImage, setWindow.
 * The corner pointers lead into hist and normSum, so they have to be renewed whenever those images
 * are replaced.
 */
#include <climits>
#include <cmath>

#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/file_node_reading.h"

namespace Kestrix {

namespace {

int saturatedSum(int a, int b) {
  // Adding in long long avoids signed overflow: INT_MAX + 1 gives INT_MAX here.
  const long long sum = static_cast<long long>(a) + b;
  return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
}

}  // namespace

HOGEvaluator::Feature::Feature() : component(0), valueCount(0) {
  for (int k = 0; k < 4; ++k) {
    pF[k] = nullptr;
    pN[k] = nullptr;
  }
}

bool HOGEvaluator::Feature::read(const cv::FileNode& node) {
  const cv::FileNode r = node["rect"];
  // Keeps the length found in the node, even when it is not 5. Missing numbers stay 0 and extra
  // ones are not read, so only valueCount shows that the list was malformed.
  valueCount = static_cast<int>(r.size());
  int numbers[5] = {0, 0, 0, 0, 0};
  cv::FileNodeIterator it = r.begin();
  for (int k = 0; k < 5 && k < valueCount; ++k, ++it) numbers[k] = readInt(*it);
  set(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
  return true;
}

void HOGEvaluator::Feature::set(int x, int y, int w, int h, int componentNumber) {
  // The text may hold any int: the cell origins saturate instead of wrapping (such a block
  // lies outside every window, which the model validation refuses).
  const int xw = saturatedSum(x, w), yh = saturatedSum(y, h);
  rect[0] = cv::Rect(x, y, w, h);
  rect[1] = cv::Rect(xw, y, w, h);
  rect[2] = cv::Rect(x, yh, w, h);
  rect[3] = cv::Rect(xw, yh, w, h);
  component = componentNumber;
}

void HOGEvaluator::Feature::cornerOffsets(int histStep, int normStep, int* cellOfs,
                                          int* blockOfs) const {
  const int s = histStep, n = normStep;
  // component encodes both cell and bin: 2 * BIN_NUM + 3 means cell 2, the bottom left one, and
  // bin 3. The block covers all four cells, hence twice the cell's width and height.
  const cv::Rect& c = rect[component / BIN_NUM];
  const cv::Rect block(rect[0].x, rect[0].y, 2 * rect[0].width, 2 * rect[0].height);
  // Corners go top left, top right, bottom left, bottom right. A 6 by 6 cell at (4, 8) with a step
  // of 100 gives 804, 810, 1404 and 1410.
  cellOfs[0] = c.y * s + c.x;
  cellOfs[1] = c.y * s + c.x + c.width;
  cellOfs[2] = (c.y + c.height) * s + c.x;
  cellOfs[3] = (c.y + c.height) * s + c.x + c.width;
  blockOfs[0] = block.y * n + block.x;
  blockOfs[1] = block.y * n + block.x + block.width;
  blockOfs[2] = (block.y + block.height) * n + block.x;
  blockOfs[3] = (block.y + block.height) * n + block.x + block.width;
}

void HOGEvaluator::Feature::updatePtrs(const std::vector<cv::Mat>& histogram,
                                       const cv::Mat& normSum) {
  int cell[4], block[4];
  // Mat steps are in bytes, while the offsets count floats. The step of bin 0 serves for all bins,
  // which setImage allocates with one size and type.
  cornerOffsets(static_cast<int>(histogram[0].step / sizeof(float)),
                static_cast<int>(normSum.step / sizeof(float)), cell, block);
  const float* base = histogram[component % BIN_NUM].ptr<float>();
  const float* nbase = normSum.ptr<float>();
  for (int k = 0; k < 4; ++k) {
    pF[k] = base + cell[k];
    pN[k] = nbase + block[k];
  }
}

HOGEvaluator::HOGEvaluator()
    : origWinSize(0, 0),
      features(cv::makePtr<std::vector<Feature> >()),
      featuresPtr(nullptr),
      offset(0) {}

HOGEvaluator::~HOGEvaluator() {}

bool HOGEvaluator::read(const cv::FileNode& node) {
  return readFeatureList(node, *features, featuresPtr);
}

cv::Ptr<FeatureEvaluator> HOGEvaluator::clone() const {
  // The member-wise copy shares the feature list and the images by reference count and
  // copies the window position; no list of its own is made and dropped.
  return cv::makePtr<HOGEvaluator>(*this);
}

bool HOGEvaluator::setImage(const cv::Mat& image, cv::Size winSize) {
  origWinSize = winSize;
  if (image.cols < winSize.width || image.rows < winSize.height) return false;
  const int rn = image.rows + 1, cn = image.cols + 1;
  hist.clear();
  // These matrices start uninitialised; integralHistogram writes every entry, including the zero
  // top row and left column.
  for (int k = 0; k < BIN_NUM; ++k) hist.push_back(cv::Mat(rn, cn, CV_32F));
  if (normSum.rows != rn || normSum.cols != cn || normSum.type() != CV_32F)
    normSum = cv::Mat(rn, cn, CV_32F);
  integralHistogram(image, hist, normSum, BIN_NUM);
  const size_t n = features->size();
  for (size_t k = 0; k < n; ++k) featuresPtr[k].updatePtrs(hist, normSum);
  return true;
}

bool HOGEvaluator::setWindow(cv::Point pt) {
  if (pt.x < 0 || pt.y < 0) return false;
  // hist[0] must exist, so setImage has to have succeeded before. The integral is one wider than
  // the image: for an image 100 wide and a window 24 wide, cols - 2 is 99 and the largest accepted
  // x is 74. A refused point leaves offset as it was.
  if (pt.x + origWinSize.width >= hist[0].cols - 2 || pt.y + origWinSize.height >= hist[0].rows - 2)
    return false;
  offset = pt.y * static_cast<int>(hist[0].step / sizeof(float)) + pt.x;
  return true;
}

void HOGEvaluator::integralHistogram(const cv::Mat& img, std::vector<cv::Mat>& histogram,
                                     cv::Mat& norm, int nbins) const {
  CV_Assert(img.type() == CV_8U || img.type() == CV_8UC3);
  const int width = img.cols, height = img.rows;
  cv::Mat grad(height, width, CV_32F);
  cv::Mat qangle(height, width, CV_8U);

  // Replicated border: -1 and width (height) move to the nearest edge.
  std::vector<int> mapbuf(width + height + 4);
  // Both maps are shifted by one so that index -1 is valid. xmap uses width + 2 entries and ymap
  // height + 2, which fills mapbuf exactly.
  int* xmap = mapbuf.data() + 1;
  int* ymap = xmap + width + 2;
  for (int x = -1; x < width + 1; ++x)
    xmap[x] = cv::borderInterpolate(x, width, cv::BORDER_REPLICATE);
  for (int y = -1; y < height + 1; ++y)
    ymap[y] = cv::borderInterpolate(y, height, cv::BORDER_REPLICATE);

  const float angleScale = static_cast<float>(nbins / CV_PI);
  cv::Mat dx(1, width, CV_32F), dy(1, width, CV_32F), mag(1, width, CV_32F),
      angle(1, width, CV_32F);
  float* dbufX = dx.ptr<float>();
  float* dbufY = dy.ptr<float>();
  // These pointers stay valid through the loop because cartToPolar finds its outputs already of
  // the right size and type and does not reallocate them.
  const float* magnitude = mag.ptr<float>();
  const float* direction = angle.ptr<float>();

  for (int y = 0; y < height; ++y) {
    const uchar* curr = img.ptr<uchar>(ymap[y]);
    const uchar* prev = img.ptr<uchar>(ymap[y - 1]);
    const uchar* next = img.ptr<uchar>(ymap[y + 1]);
    for (int x = 0; x < width; ++x) {
      dbufX[x] = static_cast<float>(curr[xmap[x + 1]] - curr[xmap[x - 1]]);
      dbufY[x] = static_cast<float>(next[xmap[x]] - prev[xmap[x]]);
    }
    cv::cartToPolar(dx, dy, mag, angle, false);
    float* gradRow = grad.ptr<float>(y);
    uchar* angleRow = qangle.ptr<uchar>(y);
    for (int x = 0; x < width; ++x) {
      // A full turn spans 2 * nbins, so b runs from -1 to 2 * nbins - 1 and one correction brings
      // it into range. Opposite gradients share a bin: with nbins = 9, 4.0 radians scales to
      // 11.46, giving b = 10 and then bin 1, the same as 0.86 radians.
      const float scaled = direction[x] * angleScale;
      const float a = scaled - 0.5f;
      int b = static_cast<int>(std::floor(a));
      if (b < 0)
        b += nbins;
      else if (b >= nbins)
        b -= nbins;
      angleRow[x] = static_cast<uchar>(b);
      gradRow[x] = magnitude[x];
    }
  }

  cv::integral(grad, norm, CV_32F);

  for (int k = 0; k < nbins; ++k) {
    cv::Mat& h = histogram[k];
    float* first = h.ptr<float>(0);
    for (int x = 0; x <= width; ++x) first[x] = 0.0f;
    for (int y = 0; y < height; ++y) {
      const float* above = h.ptr<float>(y);
      float* row = h.ptr<float>(y + 1);
      const uchar* angleRow = qangle.ptr<uchar>(y);
      const float* gradRow = grad.ptr<float>(y);
      row[0] = 0.0f;
      float s = 0.0f;
      for (int x = 0; x < width; ++x) {
        // s is the sum of this row's magnitudes in bin k so far. Magnitudes 2, 5, 1 with only the
        // first and last in bin k add 2, 2, 3 to the entries above.
        if (angleRow[x] == k) s += gradRow[x];
        row[x + 1] = above[x + 1] + s;
      }
    }
  }
}

}  // namespace Kestrix
