// Our detectMultiScale against OpenCV's on the same model, image and parameters. After the
// runs, prints our time / OpenCV's time per case (fastest of the repetitions), and how the
// raw windows compare (OpenCV 4.6 also scans the last origin column and row, refuses
// low-contrast Haar windows and resizes its levels with INTER_LINEAR_EXACT).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "detection/cascade/cascadedetect.h"

namespace {

// Times two cascade detectors on equal terms and prints how they compare. main builds a list of
// cases, prepares one fixture per case under the case's name, and registers an "ours/" and an
// "opencv/" benchmark that look the fixture up by that name. While the benchmarks run, the
// reporter keeps the lowest times in two global maps. main then joins both halves of each case by
// name and runs the detectors once more, untimed, to compare their ungrouped windows.
const char* const kModels[] = {"lbpcascades/lbpcascade_frontalface.xml",
                               "haarcascades/haarcascade_frontalface_default.xml"};
const cv::Size kSizes[] = {cv::Size(176, 136), cv::Size(640, 480)};
const double kScaleFactor = 1.2;
const int kMinNeighbors = 3;

struct Case {
  std::string model;
  cv::Size size;
  int threads;  // 1, or 0 for all
  // The key that ties a case to its fixture and times, such as
  // "lbpcascade_frontalface.xml/176x136/1thread". It must be unique per case. A model path without
  // a slash is kept whole, because npos + 1 wraps to 0.
  std::string name() const {
    std::ostringstream out;
    out << model.substr(model.find('/') + 1) << "/" << size.width << "x" << size.height << "/"
        << (threads == 1 ? "1thread" : "allthreads");
    return out.str();
  }
};

struct Fixture {
  cv::Mat image;
  cv::CascadeClassifier peer;
  Kestrix::CascadeClassifier ours;
};

// Filled by main before the benchmarks run. Lookups use operator[], so a name that was never
// prepared would silently yield an empty fixture.
std::map<std::string, Fixture> fixtures;
std::map<std::string, double> seconds;     // benchmark name -> fastest real time per iteration
std::map<std::string, double> cpuSeconds;  // the same for the process's CPU time

// A file that cannot be opened gives an empty string and no error, so the caller learns of it only
// when the text is parsed.
std::string readText(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The setting is global to OpenCV, so each benchmark sets it before its loop. A case's 0 has to
// become -1: a negative count restores OpenCV's default, while 0 would turn threading off.
void setThreads(int threads) { cv::setNumThreads(threads == 1 ? 1 : -1); }

void runOurs(benchmark::State& state, const Case& c) {
  Fixture& f = fixtures[c.name()];
  setThreads(c.threads);
  std::vector<cv::Rect> objects, partial;
  for (auto _ : state) {
    f.ours.detectMultiScale(f.image, objects, partial, 0.75f, kScaleFactor, kMinNeighbors, 0,
                            cv::Size(), cv::Size());
    benchmark::DoNotOptimize(objects.data());
  }
  // Read after the loop, so it is the count from the last iteration.
  state.counters["objects"] = static_cast<double>(objects.size());
}

void runPeer(benchmark::State& state, const Case& c) {
  Fixture& f = fixtures[c.name()];
  setThreads(c.threads);
  std::vector<cv::Rect> objects;
  for (auto _ : state) {
    f.peer.detectMultiScale(f.image, objects, kScaleFactor, kMinNeighbors, 0, cv::Size(),
                            cv::Size());
    benchmark::DoNotOptimize(objects.data());
  }
  state.counters["objects"] = static_cast<double>(objects.size());
}

// "ours/<case>/repeats:5/real_time" -> "ours/<case>"
std::string baseName(const std::string& name) {
  // The order matters: "/repeats:" comes first in the name, so cutting there drops "/real_time"
  // too. Trying "/real_time" first would leave "/repeats:5" in the key.
  for (const char* suffix : {"/repeats:", "/real_time"}) {
    const size_t at = name.find(suffix);
    if (at != std::string::npos) return name.substr(0, at);
  }
  return name;
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The fastest repetition: the machine's other load only ever adds time.
        const std::string name = baseName(run.benchmark_name());
        // Expressed in the benchmark's own unit, which main sets to milliseconds; the "ms" columns
        // of the table depend on that.
        const double t = run.GetAdjustedRealTime();
        // The count test must come first, as operator[] would insert 0 for a new name and no time
        // could beat it. Repetitions of 5.2, 4.9 and 5.0 leave 4.9.
        if (!seconds.count(name) || t < seconds[name]) seconds[name] = t;
        // The minimum is taken separately from the real time, so the two may come from different
        // repetitions.
        const double cpu = run.GetAdjustedCPUTime();
        if (!cpuSeconds.count(name) || cpu < cpuSeconds[name]) cpuSeconds[name] = cpu;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// cv::Rect has no ordering of its own; a tuple supplies the one std::set needs.
typedef std::tuple<int, int, int, int> Key;

// Equal rectangles collapse into one, so the printed window counts are of distinct windows.
std::set<Key> keys(const std::vector<cv::Rect>& rects) {
  std::set<Key> out;
  for (const cv::Rect& r : rects) out.insert(Key(r.x, r.y, r.width, r.height));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const cv::Mat photo =
      cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty()) {
    std::fprintf(stderr, "astronaut.png not found under %s\n", KESTRIX_PHOTO_DIR);
    return 1;
  }
  std::vector<Case> cases;
  for (const char* model : kModels)
    for (const cv::Size& size : kSizes)
      for (int threads : {1, 0}) cases.push_back(Case{model, size, threads});

  for (const Case& c : cases) {
    const std::string path = std::string(KESTRIX_OPENCV_DATA_DIR) + "/" + c.model;
    // References into a std::map survive later insertions, so f stays valid while further cases
    // are added.
    Fixture& f = fixtures[c.name()];
    cv::resize(photo, f.image, c.size, 0, 0, cv::INTER_AREA);
    if (!f.peer.load(path) || !f.ours.readFromText(readText(path))) {
      std::fprintf(stderr, "model %s does not load\n", path.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("ours/" + c.name()).c_str(), runOurs, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(false);
    benchmark::RegisterBenchmark(("opencv/" + c.name()).c_str(), runPeer, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(false);
  }

  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The last benchmark leaves its own thread count behind; the comparison below runs with the
  // default for all cases.
  cv::setNumThreads(-1);

  // The CPU-time ratio is the steadier figure on a busy machine for one thread; with all
  // threads it sums the threads' work and is only shown for reference.
  std::printf("\n%-48s %9s %9s %7s %9s   raw windows (ours / OpenCV / common)\n", "case", "ours ms",
              "OpenCV ms", "ratio", "cpu ratio");
  for (const Case& c : cases) {
    const std::string name = c.name();
    // A case lacks a time when a benchmark filter left out one half or its runs failed. Without
    // this test operator[] would add a zero and spoil the ratio.
    if (!seconds.count("ours/" + name) || !seconds.count("opencv/" + name)) continue;
    const double a = seconds["ours/" + name], b = seconds["opencv/" + name];
    Fixture& f = fixtures[name];
    std::vector<cv::Rect> ourRaw, peerRaw;
    // With minNeighbors at 0 OpenCV skips grouping and returns each accepted window, so
    // differences in the scan are not hidden by merging.
    f.ours.detectMultiScale(f.image, ourRaw, kScaleFactor, 0, 0, cv::Size(), cv::Size());
    f.peer.detectMultiScale(f.image, peerRaw, kScaleFactor, 0, 0, cv::Size(), cv::Size());
    const std::set<Key> ka = keys(ourRaw), kb = keys(peerRaw);
    size_t common = 0;
    // count is 0 or 1 for a set, so the sum is the size of the intersection.
    for (const Key& k : ka) common += kb.count(k);
    const double cpuRatio = cpuSeconds["ours/" + name] / cpuSeconds["opencv/" + name];
    // Below 1 ours is faster: 4 ms against 5 ms prints 0.800.
    std::printf("%-48s %9.3f %9.3f %7.3f %9.3f   %zu / %zu / %zu\n", name.c_str(), a, b, a / b,
                cpuRatio, ka.size(), kb.size(), common);
  }
  return 0;
}
