#ifndef KESTRIX_TESTS_IMAGES_H
#define KESTRIX_TESTS_IMAGES_H

#include <stdint.h>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace testing {

// Uniform noise, the same for the same seed.
inline cv::Mat noiseImage(int width, int height, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

}  // namespace testing
}  // namespace Kestrix

#endif
