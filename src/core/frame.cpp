#include "core/frame.h"

#include <math.h>

#include <opencv2/imgproc/imgproc.hpp>

#include "core/frame_rotation.h"
#include "core/frame_scaling.h"

namespace Kestrix {

Frame::Frame() : notRotated(1), timestamp(0), scale(0.0), roi{cv::Rect(0, 0, 0, 0), 0.0} {}

Frame::Frame(FrameDownscaler& downscaler, unsigned long long timestamp, const cv::Mat& cameraImage,
             double scale, const cv::Mat& buffer)
    : notRotated(1), timestamp(timestamp), scale(scale), image(buffer) {
  scaleImage(downscaler, cameraImage, image, scale);
  roiImage = image;
  roi.rect = cv::Rect(0, 0, cameraImage.cols, cameraImage.rows);
  roi.scale = scale;
}

void Frame::setRoi(FrameDownscaler& downscaler, const RoiSpec& region, const cv::Mat& cameraImage,
                   const cv::Mat& buffer) {
  if (notRotated == 0) return;
  roi = region;
  // At the frame's own scale only the whole frame is the working image: a smaller
  // region is cut out, or detections would miss its offset.
  const bool wholeFrame = region.rect == cv::Rect(0, 0, cameraImage.cols, cameraImage.rows);
  if (fabs(region.scale - scale) > 1e-7 || !wholeFrame) {
    const cv::Mat view(cameraImage, region.rect);
    // Never the working image's buffer: that one is not written here.
    roiImage = buffer.data != image.data ? buffer : cv::Mat();
    scaleImage(downscaler, view, roiImage, region.scale);
  }
}

void Frame::rotate(Rotate rotation, int cameraWidth, int cameraHeight, const cv::Mat& turnBuffer,
                   const cv::Mat& roiTurnBuffer) {
  if (notRotated == 0) return;
  // A region image that shares the working image is turned with it, once, and shares the
  // turned image after the turn (a quarter turn of a non-square image makes a new buffer).
  const bool shared = roiImage.data == image.data;
  rotateImage(image, rotation, turnBuffer);
  if (shared)
    roiImage = image;
  else
    rotateImage(roiImage, rotation, roiTurnBuffer);
  roi.rect = rotateRect(roi.rect, cv::Size(cameraWidth, cameraHeight), rotation, true);
  notRotated = 0;
}

void Frame::equalize() {
  cv::equalizeHist(image, image);
  if (roiImage.data != image.data) cv::equalizeHist(roiImage, roiImage);
}

Frame Frame::copyWithoutRoi() const {
  Frame copy;
  copy.notRotated = notRotated;
  copy.timestamp = timestamp;
  copy.scale = scale;
  copy.image = image;
  copy.roiImage = image;
  copy.roi.rect = cv::Rect(0, 0, 0, 0);
  copy.roi.scale = scale;
  return copy;
}

}  // namespace Kestrix
