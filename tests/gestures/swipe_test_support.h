#ifndef KESTRIX_TESTS_GESTURES_SWIPE_TEST_SUPPORT_H
#define KESTRIX_TESTS_GESTURES_SWIPE_TEST_SUPPORT_H

#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace testing {

// Working images of 160 x 120 pixels: a bright bar on black. The swipe detector shrinks
// them by exactly 5 in both directions, so a bar 25 pixels wide at a multiple of 5 is a
// bar 5 columns wide of the 32-column image, all 255, on 0.
const int kBarImageWidth = 160;
const int kBarImageHeight = 120;

// A full-height bar over `width` reduced columns from `first` (a full-width bar over
// reduced rows when horizontal).
inline cv::Mat barImage(int first, bool horizontal = false, int width = 5) {
  cv::Mat image = cv::Mat::zeros(kBarImageHeight, kBarImageWidth, CV_8UC1);
  if (horizontal) {
    image.rowRange(5 * first, 5 * (first + width)).setTo(255);
  } else {
    image.colRange(5 * first, 5 * (first + width)).setTo(255);
  }
  return image;
}

// `rest` frames of the bar at reduced column (row) 0, then `steps` frames with the bar
// moved on by `shift` each time. Mirrored: columns counted from the right.
inline std::vector<cv::Mat> barSequence(int shift, int steps, bool mirrored = false,
                                        bool horizontal = false, int width = 5, int rest = 4) {
  std::vector<cv::Mat> frames;
  for (int k = 0; k < rest + steps; ++k) {
    cv::Mat image = barImage(k < rest ? 0 : shift * (k - rest + 1), horizontal, width);
    if (mirrored) cv::flip(image, image, 1);
    frames.push_back(image);
  }
  return frames;
}

}  // namespace testing
}  // namespace Kestrix

#endif
