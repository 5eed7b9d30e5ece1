#ifndef KESTRIX_CORE_FRAME_H
#define KESTRIX_CORE_FRAME_H

#include <stdint.h>

#include <opencv2/core/core.hpp>

#include <kestrix/rotate.h>

namespace Kestrix {

class FrameDownscaler;

// A region of interest: a rectangle of the caller's frame and the scale from that
// rectangle to the image detection searches.
struct RoiSpec {
  cv::Rect rect;
  double scale;
};

// One camera frame in work. Copies share the pixel buffers; only the constructor, a
// resampling setRoi and the turns allocate pixels.
class Frame {
 public:
  Frame();
  // The working image: cameraImage scaled by scale, with pixels of its own. A buffer
  // nobody else uses, of the working image's size, is written instead of a new one.
  Frame(FrameDownscaler& downscaler, unsigned long long timestamp, const cv::Mat& cameraImage,
        double scale, const cv::Mat& buffer = cv::Mat());

  // Records the region; unless it is the whole frame at the frame's own scale, roiImage
  // is resampled from that region of cameraImage, into buffer when it is one nobody else
  // uses, of the resampled size. Only before rotate.
  void setRoi(FrameDownscaler& downscaler, const RoiSpec& region, const cv::Mat& cameraImage,
              const cv::Mat& buffer = cv::Mat());
  // Turns the images and the region into turned coordinates. Only once. A quarter turn
  // writes turnBuffer for the working image and roiTurnBuffer for a region image of its
  // own (see rotateImage).
  void rotate(Rotate rotation, int cameraWidth, int cameraHeight,
              const cv::Mat& turnBuffer = cv::Mat(), const cv::Mat& roiTurnBuffer = cv::Mat());
  // Histogram equalisation of the images in place (a shared buffer once).
  void equalize();
  // The working image alone: roiImage shares image, the region is empty.
  Frame copyWithoutRoi() const;

  unsigned long long getTimestamp() const { return timestamp; }
  double getScale() const { return scale; }
  const cv::Mat& getImage() const { return image; }
  const cv::Mat& getRoiImage() const { return roiImage; }
  const RoiSpec& getRoi() const { return roi; }
  bool isRotated() const { return notRotated == 0; }

 private:
  int32_t notRotated;
  uint64_t timestamp;
  double scale;
  cv::Mat image;
  cv::Mat roiImage;
  RoiSpec roi;
};

}  // namespace Kestrix

#endif
