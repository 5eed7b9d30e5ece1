// The frame entry's cost on the caller's thread against one copy of the frame, the motion
// step alone, and the frame downscaler against OpenCV's area resize on the same input.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/motion_listener.h>

#include "core/frame_scaling.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/images.h"
#include "support/ratio_reporter.h"
#include "tracking/motion_detector.h"

#ifdef KESTRIX_COUNT_ALLOCATIONS
#include "support/allocation_counter.h"
namespace {
const bool kCountsAllocations = true;
using Kestrix::testing::allocationsIn;
}  // namespace
#else
namespace {
const bool kCountsAllocations = false;
template <typename F>
long allocationsIn(F f) {
  f();
  return 0;
}
}  // namespace
#endif

namespace {

using Kestrix::Engine;
using Kestrix::FrameDownscaler;

cv::Mat noise(int width, int height) {
  return Kestrix::testing::noiseImage(width, height, width * height);
}

using Kestrix::testing::movingScene;

class QuietMotionListener : public Kestrix::MotionListener {
 public:
  void onMotion(const Kestrix::Motion&) override {}
};

// One processed frame: the caller's share of handleImage (delivering the last result,
// scaling, the motion step with a motion listener, turning, hand-over). The wait for the
// tracker thread to finish is not timed. "allocs" is the heap allocations of the calling
// thread per call, after 50 frames of warm-up (-1 when not counted).
void FrameEntry(benchmark::State& state) {
  const int kWarmUp = 50;
  const int width = (int)state.range(0), height = (int)state.range(1);
  const Kestrix::Rotate rotation = state.range(2) == 90 ? Kestrix::Rotate90 : Kestrix::Rotate0;
  const std::vector<cv::Mat> frames = movingScene(width, height);
  Engine::Private engine(width, height, width);
  QuietMotionListener motion;
  engine.registerMotionListener(motion);
  unsigned long long t = 1000;
  size_t next = 0;
  for (int i = 0; i < kWarmUp; ++i) {
    engine.handleImage(t, frames[next].data, rotation);
    t += 50;
    next = (next + 1) % frames.size();
    while (!engine.getTrackerLoop().isIdling()) {
    }
  }
  long allocations = 0;
  for (auto _ : state) {
    int result = 0;
    allocations +=
        allocationsIn([&] { result = engine.handleImage(t, frames[next].data, rotation); });
    if (result != 0) state.SkipWithError("failed");
    t += 50;
    next = (next + 1) % frames.size();
    state.PauseTiming();
    while (!engine.getTrackerLoop().isIdling()) {
    }
    state.ResumeTiming();
  }
  state.counters["allocs"] =
      kCountsAllocations ? (double)allocations / (double)state.iterations() : -1.0;
  if (engine.getCounts()["tracker_loop start"] < state.iterations() + kWarmUp)
    state.SkipWithError("frames were dropped");
  engine.unregisterMotionListener(motion);
}

// Sizes and turns of the frame entry and its yardstick.
void entryCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height", "rotate"});
  for (int rotate : {0, 90}) b->Args({640, 480, rotate})->Args({1280, 720, rotate});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(FrameEntry)->Name("FrameEntry/kestrix")->Apply(entryCases);

// The yardstick of the frame entry's cost: one copy of the caller's frame, taken from the
// same ring of frames as the frame entry reads, so that both meet the same caches (the
// turn is only in the name, to pair the cases).
void FrameCopy(benchmark::State& state) {
  const int width = (int)state.range(0), height = (int)state.range(1);
  const std::vector<cv::Mat> frames = movingScene(width, height);
  cv::Mat dst(height, width, CV_8UC1);
  size_t next = 0;
  for (auto _ : state) {
    memcpy(dst.data, frames[next].data, frames[next].total());
    next = (next + 1) % frames.size();
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FrameCopy)->Name("FrameEntry/memcpy")->Apply(entryCases);

// The same copy of one frame that stays in the cache.
void FrameCopyHot(benchmark::State& state) {
  const int width = (int)state.range(0), height = (int)state.range(1);
  const cv::Mat src = noise(width, height);
  cv::Mat dst(height, width, CV_8UC1);
  for (auto _ : state) {
    memcpy(dst.data, src.data, src.total());
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FrameCopyHot)
    ->Name("FrameCopy/hot")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);

// The motion step alone: the background model on the working image of a camera.
void MotionUpdate(benchmark::State& state) {
  const int width = (int)state.range(0), height = (int)state.range(1);
  const double scale = 160.0 / std::max(width, height);
  std::vector<cv::Mat> working;
  FrameDownscaler downscaler;
  for (const cv::Mat& frame : movingScene(width, height)) {
    cv::Mat image;
    downscaler.resize(frame, image, scale);
    working.push_back(image);
  }
  Kestrix::MotionDetector detector((float)width / (float)height);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.update(working[next]));
    next = (next + 1) % working.size();
  }
}
BENCHMARK(MotionUpdate)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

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
