#ifndef KESTRIX_TRACKING_MOTION_DETECTOR_H
#define KESTRIX_TRACKING_MOTION_DETECTOR_H

#include <stdint.h>

#include <memory>
#include <vector>

#include <opencv2/core/core.hpp>

#include "core/frame_scaling.h"

namespace Kestrix {

// Finds the moving parts of the view: a background model of three Gaussians of grey
// value per cell of a grid 30 cells wide, and the mask of the cells that did not fit it
// in the last update. Used by one thread; after warm-up an update allocates nothing.
class MotionDetector {
 public:
  struct Gaussian {
    float mean;
    float sigma;
    float weight;
  };

  static const int kColumns = 30;
  // trunc(30 / aspectRatio), at least 1 (an aspect above 30 would give none) and at most
  // 480 (the engine refuses aspects beyond 16).
  static int gridRows(float aspectRatio);

  // aspectRatio: camera frame width / height.
  explicit MotionDetector(float aspectRatio);
  ~MotionDetector();
  MotionDetector(const MotionDetector&) = delete;
  MotionDetector& operator=(const MotionDetector&) = delete;

  // Reduces the 8-bit grey working image to exactly the grid (with the bytes of
  // FrameDownscaler::resize to 30 columns wherever that gives the grid's size), updates
  // the model and the mask; true when no cell moved.
  bool update(const cv::Mat& workingImage);
  // Shares the mask's data; the next update overwrites it in place.
  cv::Mat_<bool> getMotionMask() const { return mask; }

  // One cell's update with grey value x; true when the cell is foreground.
  static bool updateCell(Gaussian* cell, float x);

  // For tests.
  int getRows() const { return rows; }
  const cv::Mat& getImage() const { return image; }
  // How the working image becomes the grid: the downscaler's reduction, the box steps and
  // a fit with the same bytes, or (where the reduction misses the grid's size) a fit.
  enum Route { Resize, FitLikeResize, Fit };
  Route getRoute() const { return route; }
  const Gaussian* getCell(int row, int column) const {
    return &model[3 * (row * kColumns + column)];
  }

 private:
  // image = reduced, area-averaged to exactly rows x kColumns.
  void fitToGrid(const cv::Mat& reduced);
  // The route for working images of this size and, for a fit, the overlaps of the box
  // steps' output and the grid's cells.
  void planFit(const cv::Mat& workingImage, double scale);

  // One grid row or column: the first source row or column, the count of weights and the
  // length covered; for a row also its cells' area and that area's 2^40-scaled reciprocal.
  struct Span {
    int32_t first;
    int32_t count;
    int32_t offset;  // into the weights
    uint32_t covered;
    uint32_t area;
    uint64_t reciprocal;
  };

  int32_t rows;
  cv::Mat image;
  cv::Mat_<bool> mask;
  std::unique_ptr<Gaussian[]> model;
  FrameDownscaler downscaler;
  cv::Mat reduced;
  int32_t fitWidth;
  int32_t fitHeight;
  int32_t fitSourceWidth;
  int32_t fitSourceHeight;
  Route route;
  // Per grid column: its first source column and tapsPerColumn weights (zero-padded).
  std::vector<int32_t> columnFirst;
  std::vector<uint32_t> columnWeights;
  int32_t tapsPerColumn;
  std::vector<Span> rowSpans;
  std::vector<uint32_t> weights;
  std::vector<uint32_t> rowSums;
};

}  // namespace Kestrix

#endif
