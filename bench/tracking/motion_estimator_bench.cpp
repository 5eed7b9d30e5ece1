// One motion estimator update and one rectangle query on 160 x 120 frames of a
// textured scene moving by (3, -2) per frame, plus the front end's stages alone.

#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include "support/textured_scene.h"
#include "tracking/edge_front_end.h"
#include "tracking/motion_estimator.h"

namespace {

using namespace Kestrix;

// Measures the motion estimator at three levels: a full update, the local and global queries on an
// estimator already fed, and the smoothing and gradient stages called directly. All of them draw
// on the same synthetic frame sequence, and set-up stays outside the timed loops.
const int kWidth = 160;
const int kHeight = 120;
// 160 x 120 = 19200, one entry per pixel; it serves both as the estimator's budget argument and as
// the length of the stage buffers.
const int kBudget = kWidth * kHeight;
const int kFrames = 16;

using bench::texturedScene;

// kFrames frames moving by (3, -2) each; the sequence then jumps back, which the
// estimator simply sees as one large motion.
std::vector<cv::Mat> movingFrames() {
  const cv::Mat scene = texturedScene(400, 300);
  std::vector<cv::Mat> frames;
  for (int f = 0; f < kFrames; ++f) {
    // The crop moves by (-3, +2), so the content moves by (3, -2). Its origin runs from (60, 60)
    // to (15, 90), which keeps it inside the 400 x 300 scene; more frames or a larger step must
    // too. clone packs the rows, which matters because smoothImage receives a bare pointer and no
    // stride.
    frames.push_back(scene(cv::Rect(60 - 3 * f, 60 + 2 * f, kWidth, kHeight)).clone());
  }
  return frames;
}

void BM_MotionEstimatorUpdate(benchmark::State& state) {
  const std::vector<cv::Mat> frames = movingFrames();
  MotionEstimator estimator;
  for (int f = 0; f < 4; ++f) estimator.update(frames[f], kBudget, 0.25);
  // Carries on from the four warm-up frames 0 to 3. The wrap from frame 15 to 0 is a jump of (-45,
  // 30), met once in 16 updates.
  int f = 4;
  for (auto _ : state) {
    estimator.update(frames[f], kBudget, 0.25);
    f = (f + 1) % kFrames;
  }
  state.counters["matches"] = estimator.getState()->matchCount;
}
BENCHMARK(BM_MotionEstimatorUpdate);

void BM_MotionEstimatorLocalQuery(benchmark::State& state) {
  const std::vector<cv::Mat> frames = movingFrames();
  MotionEstimator estimator;
  for (int f = 0; f < 6; ++f) estimator.update(frames[f], kBudget, 0.25);
  // A hand-sized box in the caller's 640 x 480 frame.
  const cv::Rect rect(200, 140, 200, 200);
  int dx = 0;
  for (auto _ : state) {
    const MotionEstimate e = estimator.getLocalMotion(rect);
    dx += e.dx;
    benchmark::DoNotOptimize(dx);
  }
  state.counters["kept"] = estimator.getState()->keptCount;
}
BENCHMARK(BM_MotionEstimatorLocalQuery);

void BM_MotionEstimatorGlobalQuery(benchmark::State& state) {
  const std::vector<cv::Mat> frames = movingFrames();
  MotionEstimator estimator;
  // No update runs inside the loop, so only the query is timed.
  for (int f = 0; f < 6; ++f) estimator.update(frames[f], kBudget, 0.25);
  int zoom = 0;
  for (auto _ : state) {
    zoom += estimator.getGlobalMotion().zoom;
    benchmark::DoNotOptimize(zoom);
  }
}
BENCHMARK(BM_MotionEstimatorGlobalQuery);

void BM_SmoothImage(benchmark::State& state) {
  const cv::Mat frame = movingFrames()[0];
  std::vector<uint16_t> temp(kBudget);
  std::vector<int32_t> out(kBudget);
  for (auto _ : state) {
    smoothImage(frame.data, kWidth, kHeight, temp.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SmoothImage);

void BM_ComputeGradients(benchmark::State& state) {
  const cv::Mat frame = movingFrames()[0];
  std::vector<uint16_t> temp(kBudget);
  std::vector<int32_t> smoothed(kBudget);
  std::vector<GradientSample> gradient(kBudget);
  // Smoothing runs once, untimed, because the gradient stage takes its output as input.
  smoothImage(frame.data, kWidth, kHeight, temp.data(), smoothed.data());
  for (auto _ : state) {
    computeGradients(kWidth, kHeight, smoothed.data(), gradient.data());
    benchmark::DoNotOptimize(gradient.data());
  }
}
BENCHMARK(BM_ComputeGradients);

}  // namespace

BENCHMARK_MAIN();
