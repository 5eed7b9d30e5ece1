#include "core/frame_rotation.h"

#include <opencv2/core/core.hpp>

#include "core/turn_kernels.h"

namespace Kestrix {

void rotateImage(cv::Mat& image, Rotate rotation, const cv::Mat& into) {
  switch (rotation) {
    case Rotate90:
    case Rotate270:
      if (image.rows != image.cols && image.type() == CV_8UC1) {
        // Another buffer of the turned size; other holders of the old one keep it.
        cv::Mat turned;
        if (into.data != image.data) turned = into;
        turned.create(image.cols, image.rows, CV_8UC1);
        turnQuarter(turned.data, turned.step[0], image.data, image.step[0], image.rows, image.cols,
                    rotation == Rotate90);
        image = turned;
      } else if (image.type() == CV_8UC1 && into.data != image.data &&
                 into.size() == image.size() && into.type() == CV_8UC1) {
        // A square turns within its own buffer: turned into the scratch, then copied back.
        turnQuarter(into.data, into.step[0], image.data, image.step[0], image.rows, image.cols,
                    rotation == Rotate90);
        into.copyTo(image);
      } else {
        // A square turns within its own buffer.
        cv::transpose(image, image);
        cv::flip(image, image, rotation == Rotate90 ? 1 : 0);
      }
      break;
    case Rotate180: cv::flip(image, image, -1); break;
    default: break;
  }
}

cv::Rect rotateRect(const cv::Rect& r, const cv::Size& frameSize, Rotate rotation, bool inverse) {
  const int W = frameSize.width;
  const int H = frameSize.height;
  switch (rotation) {
    case Rotate90:
      return inverse ? cv::Rect(H - r.y - r.height, r.x, r.height, r.width)
                     : cv::Rect(r.y, W - r.x - r.width, r.height, r.width);
    case Rotate180: return cv::Rect(W - r.width - r.x, H - r.height - r.y, r.width, r.height);
    case Rotate270:
      return inverse ? cv::Rect(r.y, W - r.x - r.width, r.height, r.width)
                     : cv::Rect(H - r.y - r.height, r.x, r.height, r.width);
    default: return r;
  }
}

}  // namespace Kestrix
