// libFuzzer target: an arbitrary model text read by our classifier from memory, checked
// by the model validation and, when accepted, searched on a small image.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"

namespace {

cv::Mat makeImage() {
  cv::Mat image(48, 48, CV_8U);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      image.at<uchar>(y, x) = static_cast<uchar>((x * 37 + y * 11 + (x * y) % 23) & 255);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const cv::Mat image = makeImage();
  static const bool oneThread = (cv::setNumThreads(1), true);
  (void)oneThread;

  const std::string text(reinterpret_cast<const char*>(data), size);
  Kestrix::CascadeClassifier classifier;
  try {
    // OpenCV's own exceptions are a refusal its callers expect; any other escapes and is
    // reported by the fuzzer.
    if (!classifier.readFromText(text) || classifier.empty()) return 0;
  } catch (const cv::Exception&) {
    return 0;
  }
  if (!Kestrix::validateCascade(classifier)) return 0;

  std::vector<cv::Rect> objects, partialObjects;
  try {
    classifier.detectMultiScale(image, objects, partialObjects, 0.75f, 1.2, 0, 0, cv::Size(),
                                cv::Size());
  } catch (const cv::Exception&) {
  }
  return 0;
}
