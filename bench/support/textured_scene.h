#ifndef KESTRIX_BENCH_TEXTURED_SCENE_H
#define KESTRIX_BENCH_TEXTURED_SCENE_H

#include <stdint.h>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

namespace Kestrix {
namespace bench {

// A grey scene of seeded discs and bars, with edges everywhere for the motion estimator.
inline cv::Mat texturedScene(int width, int height) {
  uint32_t state = 12345u;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
  };
  cv::Mat scene(height, width, CV_8UC1, cv::Scalar(128));
  for (int i = 0; i < width * height / 150; ++i) {
    const int x = next(width), y = next(height), r = 3 + next(10), grey = next(256);
    if (next(2)) {
      cv::circle(scene, cv::Point(x, y), r, cv::Scalar(grey), -1);
    } else {
      cv::rectangle(scene, cv::Rect(x, y, 2 * r, r + next(10)), cv::Scalar(grey), -1);
    }
  }
  return scene;
}

}  // namespace bench
}  // namespace Kestrix

#endif
