#ifndef KESTRIX_TESTS_PHOTOS_H
#define KESTRIX_TESTS_PHOTOS_H

#include <string>

#include <opencv2/core/core.hpp>
#if KESTRIX_HAVE_IMGCODECS
#include <opencv2/imgcodecs/imgcodecs.hpp>
#endif

namespace Kestrix {
namespace testing {

// A photo of the photo folder as an 8-bit grey image; empty when it is not installed or
// this build cannot decode images (the cross build has no image codecs). Tests skip then.
inline cv::Mat loadPhoto(const std::string& name) {
#if KESTRIX_HAVE_IMGCODECS
  return cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/" + name, cv::IMREAD_GRAYSCALE);
#else
  (void)name;
  return cv::Mat();
#endif
}

}  // namespace testing
}  // namespace Kestrix

#endif
