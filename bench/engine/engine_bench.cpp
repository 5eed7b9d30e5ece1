// The frame entry's cost on the caller's thread, and the frame downscaler against
// OpenCV's area resize on the same input.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc/imgproc.hpp>

#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "core/frame_scaling.h"
#include "support/ratio_reporter.h"

namespace {

using Kestrix::Engine;
using Kestrix::FrameDownscaler;

cv::Mat noise(int width, int height) {
  cv::Mat image(height, width, CV_8UC1);
  cv::RNG rng(width * height);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// One processed frame: the caller's share of handleImage (scaling, turning, hand-over).
// The wait for the tracker thread to finish is not timed.
void FrameEntry(benchmark::State& state) {
  const int width = (int)state.range(0), height = (int)state.range(1);
  const cv::Mat camera = noise(width, height);
  Engine::Private engine(width, height, width);
  unsigned long long t = 1000;
  for (auto _ : state) {
    if (engine.handleImage(t, camera.data, Kestrix::Rotate90) != 0) state.SkipWithError("failed");
    t += 50;
    state.PauseTiming();
    while (!engine.getTrackerLoop().isIdling()) {
    }
    state.ResumeTiming();
  }
  if (engine.getCounts()["tracker_loop start"] < state.iterations())
    state.SkipWithError("frames were dropped");
}
BENCHMARK(FrameEntry)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void Downscale_kestrix(benchmark::State& state) {
  const cv::Mat src = noise((int)state.range(0), (int)state.range(1));
  const double scale = 160.0 / std::max(src.cols, src.rows);
  FrameDownscaler downscaler;
  cv::Mat dst;
  for (auto _ : state) {
    downscaler.resize(src, dst, scale);
    benchmark::DoNotOptimize(dst.data);
  }
}

void Downscale_opencv(benchmark::State& state) {
  const cv::Mat src = noise((int)state.range(0), (int)state.range(1));
  const double scale = 160.0 / std::max(src.cols, src.rows);
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(), scale, scale, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(Downscale_kestrix)->Name("Downscale/kestrix")->Apply(sizes);
BENCHMARK(Downscale_opencv)->Name("Downscale/opencv")->Apply(sizes);

}  // namespace

KESTRIX_BENCHMARK_MAIN_WITH_RATIOS()
