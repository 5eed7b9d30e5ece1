#ifndef KESTRIX_CORE_FRAME_SCALING_H
#define KESTRIX_CORE_FRAME_SCALING_H

#include <stdint.h>

#include <memory>

#include <opencv2/core/core.hpp>

namespace Kestrix {

// Reduces 8-bit grey images through exact 4:1 and 2:1 box steps followed, when a factor
// remains, by an area resize. Keeps its plan and buffers between calls, so a steady
// stream of one size and scale plans and allocates nothing. One instance per user: it
// holds no lock.
class FrameDownscaler {
 public:
  FrameDownscaler();
  ~FrameDownscaler();
  FrameDownscaler(const FrameDownscaler&) = delete;
  FrameDownscaler& operator=(const FrameDownscaler&) = delete;

  // Writes src reduced by scale (> 0) into dst. 1 when done; 0 when src is not 8-bit
  // one channel (dst untouched). src may be a sub-image.
  int resize(const cv::Mat& src, cv::Mat& dst, double scale);
  // Runs only the box steps of the plan for scale and returns the factor left for the
  // final resize. dst receives the last step (packed rows, its buffer reused); without
  // box steps it becomes a header of src. src must be 8-bit one channel.
  double reduceByBoxSteps(const cv::Mat& src, cv::Mat& dst, double scale);

  // The plan, for tests.
  int getQuarterSteps() const { return quarterSteps; }
  bool hasHalveStep() const { return halveStep; }
  bool hasFinalResize() const { return finalResize; }
  // The final resize by 2/3 of an image whose sides are multiples of 3 runs as the 2/3
  // area step, which gives the area resize's bytes.
  bool hasTwoThirdsResize() const { return twoThirdsResize; }
  double getRemainingScale() const { return remainingScale; }
  int getPlanCount() const { return planCount; }

 private:
  void configure(const cv::Size& sourceSize, double scale);
  void unplan();
  // The plan's box steps from src; the last writes out (packed rows).
  void runBoxSteps(const cv::Mat& src, uint8_t* out);

  int sourceWidth;
  int sourceHeight;
  cv::Mat stepOutput;
  int bufferSize;
  double scale;
  double remainingScale;
  int quarterSteps;
  bool halveStep;
  bool finalResize;
  bool twoThirdsResize;  // the final resize is the exact 2/3 area step
  std::unique_ptr<uint8_t[]> buffer;
  int planCount;
};

// dst = src scaled by scale, always with pixels of its own: a deep copy when scale is
// within 1e-7 of 1, otherwise the downscaler's reduction.
void scaleImage(FrameDownscaler& downscaler, const cv::Mat& src, cv::Mat& dst, double scale);

}  // namespace Kestrix

#endif
