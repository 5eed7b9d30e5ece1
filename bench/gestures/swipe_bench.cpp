// The tracker thread's frame-detector pass with a swipe listener: one 160 x 120 working
// image per iteration, the detector's histories full, the scene moving.
#include <vector>

#include <benchmark/benchmark.h>

#include "core/frame.h"
#include "core/frame_scaling.h"
#include "gestures/frame_detector_table.h"

namespace {

using namespace Kestrix;

// A textured scene with a bright bar sweeping across it, 4 pixels a frame.
std::vector<Frame> movingScene(int width, int height, int count) {
  FrameDownscaler downscaler;
  cv::Mat background(height, width, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(background, cv::RNG::UNIFORM, 0, 128);
  std::vector<Frame> frames;
  for (int k = 0; k < count; ++k) {
    cv::Mat image = background.clone();
    const int x = (4 * k) % (width - 24);
    image.colRange(x, x + 24).setTo(230);
    frames.push_back(Frame(downscaler, 100 * (unsigned long long)k, image, 1.0));
  }
  return frames;
}

void SwipePass(benchmark::State& state) {
  const std::vector<Frame> frames = movingScene(160, 120, 64);
  FrameDetectorTable table;
  if (table.acquire(6) != 0) state.SkipWithError("no swipe detector");
  const GestureParameters parameters;
  size_t k = 0;
  for (int i = 0; i < 8; ++i) {  // fill the histories
    FrameObjectInfo info;
    table.process(frames[k++ % frames.size()], info);
  }
  for (auto _ : state) {
    FrameObjectInfo info;
    table.setParameters(parameters);
    table.process(frames[k++ % frames.size()], info);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(SwipePass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
