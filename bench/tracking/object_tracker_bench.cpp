// The object tracker's per-frame step with 1 and 4 tracks on a 160 x 120 working image,
// and the tracker thread's whole cost per frame with one tracked face.

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/core.hpp>
#include <opencv2/imgcodecs/imgcodecs.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

#include "core/config.h"
#include "core/frame.h"
#include "core/frame_scaling.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/frame_step_hooks.h"
#include "support/textured_scene.h"
#include "tracking/object_tracker.h"

namespace {

using namespace Kestrix;

// Frames 0 to 2 x kLeg - 1 of a scene that moves right by 2 working pixels a frame, then
// back: the tracks swing to and fro and stay in the frame.
const int kLeg = 16;

using bench::texturedScene;

int swing(int f) { return f < kLeg ? f : 2 * kLeg - f; }

// 640 x 480 camera frames, turned into working frames of 160 x 120 at scale 0.25.
std::vector<Frame> swingingFrames(const Config& config) {
  cv::Mat scene;
  cv::resize(texturedScene(260, 160), scene, cv::Size(), 4.0, 4.0, cv::INTER_NEAREST);
  FrameDownscaler downscaler;
  std::vector<Frame> frames;
  for (int f = 0; f < 2 * kLeg; ++f) {
    const cv::Mat camera = scene(cv::Rect(4 * (80 - 2 * swing(f)), 4 * 20, 640, 480)).clone();
    Frame frame(downscaler, 1000 + 33 * f, camera, config.getScale());
    frame.rotate(Rotate0, camera.cols, camera.rows);
    frames.push_back(frame.copyWithoutRoi());
  }
  return frames;
}

void BM_Track(benchmark::State& state) {
  const Config config(640, 480);
  const std::vector<Frame> frames = swingingFrames(config);
  ObjectTracker tracker(config);
  const cv::Rect boxes[4] = {cv::Rect(60, 40, 200, 160), cv::Rect(380, 40, 200, 160),
                             cv::Rect(60, 280, 200, 160), cv::Rect(380, 280, 200, 160)};
  DetectionResults results;
  for (int i = 0; i < state.range(0); ++i) results.objects[Face].push_back(boxes[i]);
  tracker.onDetectionResults(results, frames[0]);
  size_t f = 0;
  for (auto _ : state) {
    const FrameObjectInfo info = tracker.track(config, frames[f], false);
    benchmark::DoNotOptimize(info.getPositions().size());
    f = (f + 1) % frames.size();
  }
  state.counters["tracks"] = static_cast<double>(tracker.getTracks().size());
}
BENCHMARK(BM_Track)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

class NullListener : public GestureListener {
 public:
  void onGesture(Gesture*) override {}
};

double threadCpuMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// 640 x 480 camera frames at 30 per second of the astronaut's face over a plain
// background, swinging 8 pixels a frame to and fro; face detection runs on its own
// threads. Timed: handleImage and the tracker thread's work on the frame. The counter
// tracker_cpu_us is the tracker thread's own processor time per frame.
void BM_TrackerThreadPerFrame(benchmark::State& state) {
  const cv::Mat photo =
      cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty()) {
    state.SkipWithError("astronaut.png not found");
    return;
  }
  cv::Mat patch;
  cv::resize(photo(cv::Rect(143, 20, 160, 170)), patch, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
  std::vector<cv::Mat> cameras;
  for (int f = 0; f < 2 * kLeg; ++f) {
    cv::Mat camera(480, 640, CV_8UC1, cv::Scalar(120));
    patch.copyTo(camera(cv::Rect(60 + 8 * swing(f), 60, patch.cols, patch.rows)));
    cameras.push_back(camera);
  }

  testing::FrameStepHooks hooks;
  Engine::Private engine(640, 480, 640, hooks);
  NullListener listener;
  if (engine.registerGestureListener(Face, &listener) != 0) {
    state.SkipWithError("no face detector");
    return;
  }
  std::atomic<int> frames(0);
  std::atomic<double> cpu(0.0);
  double last = -1.0;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) {
    const double now = threadCpuMicroseconds();
    if (last >= 0.0) {
      cpu = cpu + (now - last);
      ++frames;
    }
    last = now;
  };

  unsigned long long t = 1000;
  size_t f = 0;
  auto feed = [&] {
    engine.handleImage(t, cameras[f].data, Rotate0);
    t += 33;
    f = (f + 1) % cameras.size();
    while (!engine.getTrackerLoop().isIdling()) std::this_thread::yield();
  };
  for (int i = 0; i < 300 && engine.getObjectTracker().getTracks().empty(); ++i) feed();
  if (engine.getObjectTracker().getTracks().empty()) {
    state.SkipWithError("the face was not found");
    return;
  }
  frames = 0;
  cpu = 0.0;
  int tracked = 0;
  for (auto _ : state) {
    feed();
    state.PauseTiming();
    if (!engine.getObjectTracker().getTracks().empty()) ++tracked;
    state.ResumeTiming();
  }
  state.counters["tracker_cpu_us"] = frames > 0 ? cpu / frames : 0.0;
  state.counters["tracked_share"] = static_cast<double>(tracked) / state.iterations();
}
BENCHMARK(BM_TrackerThreadPerFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
