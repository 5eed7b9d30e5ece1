#ifndef KESTRIX_TESTS_TRACKING_SYNTHETIC_SCENE_H
#define KESTRIX_TESTS_TRACKING_SYNTHETIC_SCENE_H

#include <stdint.h>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

namespace Kestrix {
namespace testing {

// A small deterministic generator, so that scenes are the same on every platform.
class SceneRandom {
 public:
  explicit SceneRandom(uint32_t seed) : state(seed) {}
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state;
};

// A textured grey scene: many filled discs and boxes of random grey levels on mid grey.
inline cv::Mat texturedScene(int width, int height, uint32_t seed) {
  SceneRandom random(seed);
  cv::Mat scene(height, width, CV_8UC1, cv::Scalar(128));
  const int shapes = width * height / 150;
  for (int i = 0; i < shapes; ++i) {
    const int x = random.below(width);
    const int y = random.below(height);
    const int r = 3 + random.below(10);
    const int grey = random.below(256);
    if (random.below(2)) {
      cv::circle(scene, cv::Point(x, y), r, cv::Scalar(grey), -1);
    } else {
      cv::rectangle(scene, cv::Rect(x, y, 2 * r, r + random.below(10)), cv::Scalar(grey), -1);
    }
  }
  return scene;
}

// Random bytes, for exact arithmetic checks.
inline cv::Mat noiseImage(int width, int height, uint32_t seed) {
  SceneRandom random(seed);
  cv::Mat image(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at<uint8_t>(y, x) = static_cast<uint8_t>(random.below(256));
    }
  }
  return image;
}

}  // namespace testing
}  // namespace Kestrix

#endif
