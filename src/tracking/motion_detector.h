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

  // Reduces the 8-bit grey working image to exactly the grid, updates the model and the
  // mask; true when no cell moved.
  bool update(const cv::Mat& workingImage);
  // Shares the mask's data; the next update overwrites it in place.
  cv::Mat_<bool> getMotionMask() const { return mask; }

  // One cell's update with grey value x; true when the cell is foreground.
  static bool updateCell(Gaussian* cell, float x);

  // For tests.
  int getRows() const { return rows; }
  const cv::Mat& getImage() const { return image; }
  const Gaussian* getCell(int row, int column) const {
    return &model[3 * (row * kColumns + column)];
  }

 private:
  // image = reduced, area-averaged to exactly rows x kColumns.
  void fitToGrid(const cv::Mat& reduced);
  // The overlaps of source and grid cells for a source of this size.
  void planFit(int sourceWidth, int sourceHeight);

  // One grid row: the first source row and the count of weights.
  struct Span {
    int32_t first;
    int32_t count;
    int32_t offset;  // into the weights
  };

  int32_t rows;
  cv::Mat image;
  cv::Mat_<bool> mask;
  std::unique_ptr<Gaussian[]> model;
  FrameDownscaler downscaler;
  cv::Mat reduced;
  int32_t fitWidth;
  int32_t fitHeight;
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
