// CPU of the whole process per frame, with the image library's default threading against
// its parallel loops made serial (cv::setNumThreads(1), as a host may set it), at the same
// wall rate: the demo scene scaled to 640x480 and fed at camera pace (30 frames a second)
// to an engine with the four presence kinds, swipes and a motion listener. Each pair plays
// the scene twice, each time on a fresh engine, the two ways taking turns every B frames
// (30, a second of camera time; 0 plays each way whole), the turns swapped the second time:
// each way sees every frame once, and a slow drift of the machine's speed falls on both.
//
//   kestrix_engine_cpu_bench [--pairs=N] [--frames=F] [--block=B] [--way=default|serial] [flags]
//
// --way plays only one of the two ways (for profiling one of them); no ratio then.
// "camera" gives the timestamps in milliseconds, so detection runs at most every 100 ms
// unless objects are tracked; "everyPass" gives the frames 101 units apart, so each frame
// the engine processes is offered to detection. Per pair it prints CPU per frame, frames
// processed per second of wall time, detection passes per second, and voluntary and
// involuntary context switches per frame; the counters give the medians and the ratio.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/videoio/videoio.hpp>

#include <kestrix/gesture_listener.h>
#include <kestrix/motion_listener.h>

#include "engine/engine_private.h"

namespace {

using Kestrix::Engine;

int pairCount = 3;
size_t blockFrames = 30;  // frames a way plays before the other way's turn
int frameLimit = 0;       // 0: the whole scene
std::string onlyWay;      // empty: both ways

const std::vector<cv::Mat>& sceneFrames() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> list;
    cv::VideoCapture video(KESTRIX_SCENE_VIDEO);
    cv::Mat frame, grey;
    while (video.read(frame)) {
      if (frame.channels() > 1)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
      else
        grey = frame;
      cv::Mat scaled;
      cv::resize(grey, scaled, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
      list.push_back(scaled);
      if (frameLimit > 0 && (int)list.size() >= frameLimit) break;
    }
    return list;
  }();
  return frames;
}

class QuietGestures : public Kestrix::GestureListener {
 public:
  void onGesture(Kestrix::Gesture*) override {}
};

class QuietMotion : public Kestrix::MotionListener {
 public:
  void onMotion(const Kestrix::Motion&) override {}
};

double processCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Play {
  double cpuMsPerFrame;
  double processedPerSecond;
  double passesPerSecond;
  double voluntaryPerFrame;
  double involuntaryPerFrame;
};

// What one way gathered over its blocks of frames.
struct Tally {
  double cpuSeconds = 0, wallSeconds = 0, frames = 0, processed = 0, passes = 0;
  double voluntary = 0, involuntary = 0;

  Play play() const {
    return Play{cpuSeconds * 1e3 / frames, processed / wallSeconds, passes / wallSeconds,
                voluntary / frames, involuntary / frames};
  }
};

// Plays the scene once on a fresh engine, the two ways taking turns every blockFrames
// frames (0: the whole scene one way), the first block serial when serialFirst; each
// block adds to tallies[0] (default) or tallies[1] (serial). A block runs from its first
// frame to the next block's: the last frame's work ends within the frame period. False
// when the engine refused a listener.
bool play(const std::vector<cv::Mat>& frames, unsigned long long step, size_t blockFrames,
          bool serialFirst, Tally tallies[2]) {
  Engine::Private engine(640, 480, 640);
  QuietGestures gestures;
  QuietMotion motion;
  for (int type : {0, 1, 2, 3, 6})
    if (engine.registerGestureListener(type, &gestures) != 0) return false;
  engine.registerMotionListener(motion);

  const auto period = std::chrono::microseconds(33333);
  if (blockFrames == 0) blockFrames = frames.size();
  auto next = std::chrono::steady_clock::now();
  for (size_t first = 0; first < frames.size(); first += blockFrames) {
    const bool serial = ((first / blockFrames) % 2 == 0) == serialFirst;
    cv::setNumThreads(serial ? 1 : -1);
    const size_t end = std::min(frames.size(), first + blockFrames);
    std::this_thread::sleep_until(next);
    std::map<std::string, uint32_t> counts0 = engine.getCounts();
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const double cpu0 = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = first; i < end; ++i) {
      std::this_thread::sleep_until(next);
      engine.handleImage(1000 + step * i, frames[i].data, Kestrix::Rotate0);
      next += period;
    }
    std::this_thread::sleep_until(next);  // the last frame's work
    const double cpu1 = processCpuSeconds();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    std::map<std::string, uint32_t> counts1 = engine.getCounts();
    Tally& t = tallies[serial ? 1 : 0];
    t.cpuSeconds += cpu1 - cpu0;
    t.wallSeconds += wall;
    t.frames += (double)(end - first);
    t.processed += counts1["tracker_loop stop"] - counts0["tracker_loop stop"];
    t.passes += counts1["detector stop"] - counts0["detector stop"];
    t.voluntary += (double)(after.ru_nvcsw - before.ru_nvcsw);
    t.involuntary += (double)(after.ru_nivcsw - before.ru_nivcsw);
  }
  engine.unregisterMotionListener(motion);
  for (int type : {0, 1, 2, 3, 6}) engine.unregisterGestureListener(type, &gestures);
  cv::setNumThreads(-1);
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printPlay(const char* way, const Play& p) {
  printf(
      "    %-8s %7.3f ms cpu/frame %6.2f frames/s %6.2f passes/s %6.1f vcsw/frame %5.1f "
      "ivcsw/frame\n",
      way, p.cpuMsPerFrame, p.processedPerSecond, p.passesPerSecond, p.voluntaryPerFrame,
      p.involuntaryPerFrame);
}

void EngineCpu(benchmark::State& state, const char* name, unsigned long long step) {
  const std::vector<cv::Mat>& frames = sceneFrames();
  if (frames.empty()) {
    state.SkipWithError("the demo scene does not decode");
    return;
  }
  std::vector<double> ratios, threaded, serial, threadedRate, serialRate;
  for (auto _ : state) {
    for (int pair = 0; pair < pairCount; ++pair) {
      if (!onlyWay.empty()) {
        Tally tallies[2];
        const bool serialWay = onlyWay == "serial";
        if (!play(frames, step, 0, serialWay, tallies)) {
          state.SkipWithError("a listener was refused");
          return;
        }
        printPlay(onlyWay.c_str(), tallies[serialWay ? 1 : 0].play());
        fflush(stdout);
        continue;
      }
      // Twice through the scene, the blocks' ways swapped the second time: each way sees
      // every frame once.
      Tally tallies[2];
      if (!play(frames, step, blockFrames, false, tallies) ||
          !play(frames, step, blockFrames, true, tallies)) {
        state.SkipWithError("a listener was refused");
        return;
      }
      const Play a = tallies[0].play(), b = tallies[1].play();
      printf("  %s pair %d: ratio %.3f\n", name, pair + 1, a.cpuMsPerFrame / b.cpuMsPerFrame);
      printPlay("default", a);
      printPlay("serial", b);
      fflush(stdout);
      ratios.push_back(a.cpuMsPerFrame / b.cpuMsPerFrame);
      threaded.push_back(a.cpuMsPerFrame);
      serial.push_back(b.cpuMsPerFrame);
      threadedRate.push_back(a.processedPerSecond);
      serialRate.push_back(b.processedPerSecond);
    }
  }
  cv::setNumThreads(-1);
  if (ratios.empty()) return;
  printf(
      "  %s: cpu/frame default min %.3f median %.3f ms, serial min %.3f median %.3f ms; "
      "ratio min %.3f median %.3f\n",
      name, *std::min_element(threaded.begin(), threaded.end()), median(threaded),
      *std::min_element(serial.begin(), serial.end()), median(serial),
      *std::min_element(ratios.begin(), ratios.end()), median(ratios));
  state.counters["ms/frame default"] = median(threaded);
  state.counters["ms/frame serial"] = median(serial);
  state.counters["ratio"] = median(ratios);
  state.counters["frames/s default"] = median(threadedRate);
  state.counters["frames/s serial"] = median(serialRate);
}

BENCHMARK_CAPTURE(EngineCpu, camera, "camera", 1000ull / 30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EngineCpu, everyPass, "everyPass", 101ull)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Takes --pairs=N, --frames=F, --block=B and --way=W off the command line.
bool takeOwnFlags(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--pairs=", 8) == 0)
      pairCount = std::max(1, atoi(argv[i] + 8));
    else if (strncmp(argv[i], "--frames=", 9) == 0)
      frameLimit = std::max(0, atoi(argv[i] + 9));
    else if (strncmp(argv[i], "--block=", 8) == 0)
      blockFrames = (size_t)std::max(0, atoi(argv[i] + 8));
    else if (strncmp(argv[i], "--way=", 6) == 0)
      onlyWay = argv[i] + 6;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return onlyWay.empty() || onlyWay == "default" || onlyWay == "serial";
}

}  // namespace

int main(int argc, char** argv) {
  if (!takeOwnFlags(argc, argv)) {
    fprintf(stderr, "--way takes default or serial\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
