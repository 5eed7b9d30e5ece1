/*
 * Feeds frames to the edge motion code within a pixel budget and converts its measurements back to
 * the caller's scale. update picks or keeps a reduction factor, owns the working block and
 * processes the frame into it; the two queries read that block and undo the reduction, so they
 * return zeros until an update has created it.
 */
#include "tracking/motion_estimator.h"

#include <cmath>

#include <limits>

#include <opencv2/imgproc/imgproc.hpp>

#include "tracking/edge_motion.h"

namespace Kestrix {

namespace {
// Rectangles smaller than this on an axis are searched at this size about their centre.
const int kMinQuerySize = 25;
const double kResizeScaleStep = 0.01;

// Truncation towards zero, held inside the int range (NaN gives 0).
int truncToInt(double value) {
  // Only NaN differs from itself; it would pass both range tests below and reach an undefined
  // cast.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}
}  // namespace

MotionEstimator::MotionEstimator()
    : state(nullptr), maxPixels(-1), width(-1), height(-1), resizeScale(1.0), resize(false) {}

MotionEstimator::~MotionEstimator() {
  destroyEdgeMotionState(state);
  state = nullptr;
}

void MotionEstimator::update(const cv::Mat& image, int maxPixels, double imageScale) {
  CV_Assert(image.type() == CV_8UC1 && image.dims == 2);
  if (!(state && image.cols == width && image.rows == height && maxPixels == this->maxPixels)) {
    width = image.cols;
    height = image.rows;
    this->maxPixels = maxPixels;
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels > maxPixels) {
      resize = true;
      resizeScale = static_cast<double>(maxPixels) / static_cast<double>(pixels);
    } else {
      resize = false;
      resizeScale = 1.0;
    }
    destroyEdgeMotionState(state);
    // If creating the new block throws, the null pointer makes the next update start over and
    // keeps the destructor from freeing the old block twice.
    state = nullptr;
  }

  cv::Mat work;
  if (resize) {
    cv::resize(image, reduced, cv::Size(), resizeScale, resizeScale, cv::INTER_AREA);
    // Rounding can push the result over the budget: shrink until it fits.
    while (static_cast<long long>(reduced.cols) * reduced.rows > maxPixels) {
      // The lowered factor stays in the member, so later frames of this size fit at the first
      // resize and the queries undo the factor really used.
      resizeScale -= kResizeScaleStep;
      cv::resize(image, reduced, cv::Size(), resizeScale, resizeScale, cv::INTER_AREA);
    }
    work = reduced;
  } else {
    // processEdgeFrame receives a bare pointer without a row stride, so an image with padded rows
    // is packed first.
    work = image.isContinuous() ? image : image.clone();
  }

  if (!state) state = createEdgeMotionState(work.cols, work.rows, maxPixels);
  // Set on every frame, because the scale may change while size and budget, and so the block, stay
  // the same.
  state->imageScale = imageScale;
  processEdgeFrame(work.ptr<uint8_t>(), state);
}

MotionEstimate MotionEstimator::getLocalMotion(cv::Rect rect) {
  MotionEstimate result = {0, 0, 0};
  if (!state) return result;
  const double s = state->imageScale;
  // A scale that maps no rectangle measures nothing.
  if (!(s > 0.0) || !std::isfinite(s)) return result;
  int x = truncToInt(rect.x * s);
  int y = truncToInt(rect.y * s);
  int w = truncToInt(rect.width * s);
  int h = truncToInt(rect.height * s);
  if (resize) {
    x = truncToInt(x * resizeScale);
    y = truncToInt(y * resizeScale);
    w = truncToInt(w * resizeScale);
    h = truncToInt(h * resizeScale);
  }
  if (w < kMinQuerySize) {
    // Moves the origin back by half the growth to keep the centre: a width of 10 shifts x by 7.
    // Subtracting in double lets truncToInt clamp an x near the int minimum.
    x = truncToInt(static_cast<double>(x) - (kMinQuerySize - w) / 2);
    w = kMinQuerySize;
  }
  if (h < kMinQuerySize) {
    y = truncToInt(static_cast<double>(y) - (kMinQuerySize - h) / 2);
    h = kMinQuerySize;
  }
  const MotionEstimate e = estimateMotionInRect(state, x, y, w, h);
  result.zoom = e.zoom;
  result.dx = truncToInt(e.dx / s);
  result.dy = truncToInt(e.dy / s);
  if (resize) {
    // With scale 0.5 and resizeScale 0.25, a measured 3 becomes 6 and then 24.
    result.dx = truncToInt(result.dx / resizeScale);
    result.dy = truncToInt(result.dy / resizeScale);
  }
  return result;
}

MotionEstimate MotionEstimator::getGlobalMotion() {
  MotionEstimate result = {0, 0, 0};
  if (!state) return result;
  result = estimateGlobalMotion(state);
  if (resize) {
    // Unlike getLocalMotion, this undoes only the reduction and leaves imageScale applied.
    result.dx = static_cast<int>(result.dx / resizeScale);
    result.dy = static_cast<int>(result.dy / resizeScale);
  }
  // The zoom is a ratio of coordinate differences to coordinate sums, which resampling
  // leaves unchanged: it is not rescaled.
  return result;
}

}  // namespace Kestrix
