// The frame entry's cost on the caller's thread against one copy of the frame, the motion
// step alone, and the frame downscaler against OpenCV's area resize on the same input.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/gesture_listener.h>
#include <kestrix/motion_listener.h>

#include "core/frame_scaling.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/frame_step_hooks.h"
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

// An engine at work on a ring of camera frames, as the frame entry benchmarks drive it: a
// motion listener, and with `tracked` a face listener and a swipe listener whose results
// the tracker thread's hook makes up (a face that moves, grows, vanishes and comes back,
// and swipes), so that every call delivers events.
class EntryBench {
 public:
  static const int kWarmUp = 50;

  EntryBench(int width, int height, Kestrix::Rotate rotation, bool tracked, bool roi = false)
      : frames(movingScene(width, height)),
        rotation(rotation),
        engine(width, height, width, steps) {
    engine.registerMotionListener(motion);
    engine.setParameter(Engine::RegionOfInterest, roi ? 1 : 0);
    if (tracked) {
      steps.tracker = [this](const Kestrix::Frame&, Kestrix::FrameObjectInfo& info) {
        info = madeUpResult(info.getTimestamp(), results++);
      };
      std::vector<Kestrix::ObjectType> kinds;
      engine.getGestureListeners().addListener(Engine::FaceGesture, &gestures, kinds);
      engine.getGestureListeners().addListener(Engine::SwipeGesture, &gestures, kinds);
    }
    for (int i = 0; i < kWarmUp; ++i) {
      call();
      waitForTracker();
    }
  }
  ~EntryBench() { engine.unregisterMotionListener(motion); }

  // One frame entry on the next frame of the ring; 0 when done.
  int call() {
    const int result = engine.handleImage(t, frames[next].data, rotation);
    t += 50;
    next = (next + 1) % frames.size();
    return result;
  }
  // Spins, as a caller between frames keeps its core busy, but asks only now and then: a
  // tight loop of try-locks would hold the mutex just as the tracker thread wants it back.
  void waitForTracker() {
    while (!engine.getTrackerLoop().isIdling()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  }
  // Whether every frame reached the tracker thread.
  bool noneDropped(int64_t calls) {
    return engine.getCounts()["tracker_loop start"] >= calls + kWarmUp;
  }
  uint64_t delivered() const { return gestures.count; }

 private:
  class CountingGestures : public Kestrix::GestureListener {
   public:
    void onGesture(Kestrix::Gesture*) override { ++count; }
    uint64_t count = 0;
  };

  static Kestrix::FrameObjectInfo madeUpResult(unsigned long long timestamp, int frame) {
    std::map<int, Kestrix::ObjectPosition> positions;
    const int step = frame % 4, x = 100 + 4 * (frame % 16);
    if (step != 3)
      positions.insert(std::make_pair(
          7, Kestrix::ObjectPosition(7, Kestrix::Face, x, 80, 50, x - 4, 80, 50, 40 + step, 40)));
    Kestrix::FrameObjectInfo info(timestamp, positions);
    if (step == 3) info.addSwipeEntry(Kestrix::SwipeEntry(frame % 2));
    return info;
  }

  const std::vector<cv::Mat> frames;
  const Kestrix::Rotate rotation;
  Kestrix::testing::FrameStepHooks steps;  // set before frames flow
  Engine::Private engine;
  QuietMotionListener motion;
  CountingGestures gestures;
  int results = 0;  // tracker thread
  unsigned long long t = 1000;
  size_t next = 0;
};

// One processed frame: the caller's share of handleImage (delivering the last result,
// scaling, the motion step with a motion listener, turning, hand-over). The wait for the
// tracker thread to finish is not timed. "allocs" is the heap allocations of the calling
// thread per call, after 50 frames of warm-up (-1 when not counted).
void FrameEntry(benchmark::State& state) {
  const Kestrix::Rotate rotation = state.range(2) == 90 ? Kestrix::Rotate90 : Kestrix::Rotate0;
  EntryBench bench((int)state.range(0), (int)state.range(1), rotation, false);
  long allocations = 0;
  for (auto _ : state) {
    int result = 0;
    allocations += allocationsIn([&] { result = bench.call(); });
    if (result != 0) state.SkipWithError("failed");
    state.PauseTiming();
    bench.waitForTracker();
    state.ResumeTiming();
  }
  state.counters["allocs"] =
      kCountsAllocations ? (double)allocations / (double)state.iterations() : -1.0;
  if (!bench.noneDropped(state.iterations())) state.SkipWithError("frames were dropped");
}

double seconds(const std::chrono::steady_clock::duration& d) {
  return std::chrono::duration<double>(d).count();
}

// This thread's processor time: what the call cost when other programs took the processor
// from it in between.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double median(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The frame entry against one copy of a frame, the two interleaved call by call, so that
// both meet the same machine load: the copy while the engine's threads are idle, then the
// frame entry; the copy reads a ring of its own, as cold as the engine's. Per repetition:
// the median of each, their "ratio", the frame entry's median processor time, its "allocs"
// per call and the "events" delivered per call. "tracked" makes up tracked objects and
// swipes, "roi" turns parameter 1002 on.
void FrameEntryRatio(benchmark::State& state) {
  const int width = (int)state.range(0), height = (int)state.range(1);
  const Kestrix::Rotate rotation = state.range(2) == 90 ? Kestrix::Rotate90 : Kestrix::Rotate0;
  EntryBench bench(width, height, rotation, state.range(3) != 0, state.range(4) != 0);
  const std::vector<cv::Mat> copies = movingScene(width, height);
  cv::Mat copy(height, width, CV_8UC1);
  std::vector<double> entryTimes, copyTimes, cpuTimes;
  entryTimes.reserve(state.max_iterations);
  copyTimes.reserve(state.max_iterations);
  cpuTimes.reserve(state.max_iterations);
  const uint64_t deliveredBefore = bench.delivered();
  size_t next = 0;
  long allocations = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    memcpy(copy.data, copies[next].data, copies[next].total());
    benchmark::ClobberMemory();
    const auto copied = std::chrono::steady_clock::now();
    const double cpuBefore = threadSeconds();
    const auto before = std::chrono::steady_clock::now();
    int result = 0;
    allocations += allocationsIn([&] { result = bench.call(); });
    const auto done = std::chrono::steady_clock::now();
    cpuTimes.push_back(threadSeconds() - cpuBefore);
    if (result != 0) state.SkipWithError("failed");
    next = (next + 1) % copies.size();
    entryTimes.push_back(seconds(done - before));
    copyTimes.push_back(seconds(copied - start));
    state.SetIterationTime(seconds(done - before));
    bench.waitForTracker();
  }
  const double entry = median(entryTimes), copied = median(copyTimes);
  state.counters["entry_us"] = entry * 1e6;
  state.counters["entry_cpu_us"] = median(cpuTimes) * 1e6;
  state.counters["memcpy_us"] = copied * 1e6;
  state.counters["ratio"] = copied > 0 ? entry / copied : 0.0;
  state.counters["allocs"] =
      kCountsAllocations ? (double)allocations / (double)state.iterations() : -1.0;
  state.counters["events"] =
      (double)(bench.delivered() - deliveredBefore) / (double)state.iterations();
  if (!bench.noneDropped(state.iterations())) state.SkipWithError("frames were dropped");
}
BENCHMARK(FrameEntryRatio)
    ->ArgNames({"width", "height", "rotate", "tracked", "roi"})
    ->Args({640, 480, 0, 0, 0})
    ->Args({640, 480, 90, 0, 0})
    ->Args({640, 480, 0, 1, 0})
    ->Args({640, 480, 90, 1, 0})
    ->Args({640, 480, 0, 1, 1})
    ->Args({640, 480, 90, 1, 1})
    ->Args({1280, 720, 0, 0, 0})
    ->Args({1280, 720, 90, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });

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
