#ifndef KESTRIX_TESTS_IMAGES_H
#define KESTRIX_TESTS_IMAGES_H

#include <stdint.h>

#include <vector>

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

// Eight frames of a bright square stepping across a still noise background: every frame
// moves, so the engine never turns idle and a motion listener gets areas.
inline std::vector<cv::Mat> movingScene(int width, int height) {
  const cv::Mat background = noiseImage(width, height, 7) / 2;
  std::vector<cv::Mat> frames;
  const int side = height / 4;
  for (int i = 0; i < 8; ++i) {
    cv::Mat frame = background.clone();
    frame(cv::Rect(i * (width - side) / 8, height / 3, side, side)).setTo(250);
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace testing
}  // namespace Kestrix

#endif
