// Our detectMultiScale against OpenCV's on the same model, photo, size and parameters, one
// thread and all threads. Each iteration runs both engines, one after the other (which goes
// first alternates), so the machine's other load hits both alike. After the runs, prints per
// case our time and OpenCV's (fastest and median repetition) with their ratios, the worst
// ratio per model and thread count, and how the raw windows compare (OpenCV 4.6 also scans
// the last origin column and row, refuses low-contrast Haar windows and resizes its levels
// with INTER_LINEAR_EXACT).
//
// For one core's figures, pin the process: taskset -c N cascade_bench. The repetitions
// default to 7; --benchmark_repetitions and --benchmark_filter work as usual.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// Crosses models, thread settings, photos and sizes into cases, times two cascade detectors on
// each, then prints a table and a summary. The case name ties the stages together: main fills a
// fixture under it before anything runs, runPair looks that fixture up, and Collector files the
// timings under the same name. Timings travel from runPair to Collector as benchmark counters, and
// main reads them back once the runs are over. The two global maps are the shared state, so
// fixtures have to be filled before the run, and times is complete only after it.
const char* const kModels[] = {"lbpcascades/lbpcascade_frontalface.xml",
                               "haarcascades/haarcascade_frontalface_default.xml"};
const char* const kPhotos[] = {"astronaut.png", "coffee.png", "camera.png"};
const cv::Size kSizes[] = {cv::Size(176, 136), cv::Size(320, 240), cv::Size(640, 480)};
const double kScaleFactor = 1.2;
const int kMinNeighbors = 3;

// Drops the directory and the last extension: "lbpcascades/lbpcascade_frontalface.xml" becomes
// "lbpcascade_frontalface". A name with no dot stays whole, because rfind then gives npos and
// substr takes everything.
std::string shortName(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  return base.substr(0, base.rfind('.'));
}

struct Case {
  std::string model;
  std::string photo;
  cv::Size size;
  int threads;  // 1, or 0 for all

  std::string group() const {
    return shortName(model) + "/" + (threads == 1 ? "1thread" : "allthreads");
  }
  // Doubles as benchmark name and map key, so it must differ for each case, for example
  // "lbpcascade_frontalface/astronaut/176x136/1thread". It must not contain the suffixes that
  // baseName cuts at, or the timings would land under a shortened key.
  std::string name() const {
    std::ostringstream out;
    out << shortName(model) << "/" << shortName(photo) << "/" << size.width << "x" << size.height
        << "/" << (threads == 1 ? "1thread" : "allthreads");
    return out.str();
  }
};

struct Fixture {
  cv::Mat image;
  cv::CascadeClassifier peer;
  Kestrix::CascadeClassifier ours;
};

// Per case, each repetition's mean time per search in seconds.
struct Times {
  std::vector<double> ours, peer;
};

std::map<std::string, Fixture> fixtures;
std::map<std::string, Times> times;

// A file that cannot be opened gives an empty string, not an error, so the caller has to check
// whether the text parses.
std::string readText(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The 0 that stands for all threads in a Case cannot go to OpenCV as it is: setNumThreads(0) turns
// threading off, while a negative count restores the default.
void setThreads(int threads) { cv::setNumThreads(threads == 1 ? 1 : -1); }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runPair(benchmark::State& state, const Case& c) {
  // The operator would silently add an empty fixture for an unknown name; main has filled one for
  // each case before registering it.
  Fixture& f = fixtures[c.name()];
  setThreads(c.threads);
  std::vector<cv::Rect> objects, partial, peerObjects;
  double ours = 0.0, peer = 0.0;
  bool oursFirst = true;
  const auto runOurs = [&] {
    const auto start = std::chrono::steady_clock::now();
    f.ours.detectMultiScale(f.image, objects, partial, 0.75f, kScaleFactor, kMinNeighbors, 0,
                            cv::Size(), cv::Size());
    // Makes the result count as used before the clock is read, so the compiler cannot drop the
    // work.
    benchmark::DoNotOptimize(objects.data());
    const double t = secondsSince(start);
    ours += t;
    return t;
  };
  const auto runPeer = [&] {
    const auto start = std::chrono::steady_clock::now();
    f.peer.detectMultiScale(f.image, peerObjects, kScaleFactor, kMinNeighbors, 0, cv::Size(),
                            cv::Size());
    benchmark::DoNotOptimize(peerObjects.data());
    const double t = secondsSince(start);
    peer += t;
    return t;
  };
  for (auto _ : state) {
    const double t = oursFirst ? runOurs() + runPeer() : runPeer() + runOurs();
    oursFirst = !oursFirst;
    // The manual time covers both searches together, so the console's time column shows the pair;
    // the separate figures are in the counters.
    state.SetIterationTime(t);
  }
  // Per-iteration means; the reporter keeps them for the repetitions it reports.
  state.counters["ours_ms"] = benchmark::Counter(1e3 * ours, benchmark::Counter::kAvgIterations);
  state.counters["opencv_ms"] = benchmark::Counter(1e3 * peer, benchmark::Counter::kAvgIterations);
  state.counters["objects"] = static_cast<double>(objects.size());
}

// "<case>/repeats:7/manual_time" -> "<case>"
std::string baseName(const std::string& name) {
  // The order matters: for "x/repeats:7/manual_time", looking for "/manual_time" first would leave
  // "x/repeats:7", which matches no case.
  for (const char* suffix : {"/repeats:", "/manual_time"}) {
    const size_t at = name.find(suffix);
    if (at != std::string::npos) return name.substr(0, at);
  }
  return name;
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as mean and stddev also arrive here; counting them as repetitions
      // would distort the minimum and median.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto ours = run.counters.find("ours_ms"), peer = run.counters.find("opencv_ms");
      // Both counters must be present, which keeps the two lists of a case equal in length.
      if (ours == run.counters.end() || peer == run.counters.end()) continue;
      Times& t = times[baseName(run.benchmark_name())];
      // The counters hold milliseconds and Times holds seconds; main multiplies by 1e3 again when
      // printing.
      t.ours.push_back(ours->second.value / 1e3);
      t.peer.push_back(peer->second.value / 1e3);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The list must not be empty, since the end iterator would be dereferenced; median has the same
// precondition. main skips cases without timings before calling either.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Takes a copy because it sorts. Seven values give v[3]; the four values 1, 2, 4, 9 give 0.5 * (2
// + 4) = 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

typedef std::tuple<int, int, int, int> Key;

// Turns rectangles into ordered tuples that a set can hold. Duplicates collapse, so the printed
// window counts are of distinct windows.
std::set<Key> keys(const std::vector<cv::Rect>& rects) {
  std::set<Key> out;
  for (const cv::Rect& r : rects) out.insert(Key(r.x, r.y, r.width, r.height));
  return out;
}

// The worst ratios of one model and thread count, and the cases that gave them.
struct Worst {
  // Ratios are positive, so starting from zero lets the first case of a group always set both the
  // value and its name.
  double byMin = 0.0, byMedian = 0.0;
  std::string minCase, medianCase;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  // Gives 2 * 2 * 3 * 3 = 36 cases, with those of one model and thread setting next to each other.
  for (const char* model : kModels)
    for (int threads : {1, 0})
      for (const char* photo : kPhotos)
        for (const cv::Size& size : kSizes) cases.push_back(Case{model, photo, size, threads});

  std::map<std::string, cv::Mat> photos;
  for (const char* photo : kPhotos) {
    photos[photo] = cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/" + photo, cv::IMREAD_GRAYSCALE);
    if (photos[photo].empty()) {
      std::fprintf(stderr, "%s not found under %s\n", photo, KESTRIX_PHOTO_DIR);
      return 1;
    }
  }
  for (const Case& c : cases) {
    const std::string path = std::string(KESTRIX_OPENCV_DATA_DIR) + "/" + c.model;
    // A std::map never moves its elements, so this reference stays valid while it is filled in.
    Fixture& f = fixtures[c.name()];
    cv::resize(photos[c.photo], f.image, c.size, 0, 0, cv::INTER_AREA);
    if (!f.peer.load(path) || !f.ours.readFromText(readText(path))) {
      std::fprintf(stderr, "model %s does not load\n", path.c_str());
      return 1;
    }
    // Collector needs the single repetitions, so reporting of aggregates alone is turned off.
    benchmark::RegisterBenchmark(c.name().c_str(), runPair, c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->ReportAggregatesOnly(false);
  }

  // Defaults first, so that the command line overrides them.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  // Goes right after the program name, ahead of the user's flags, as the later of two equal flags
  // wins. The string must outlive args, which only points into it.
  args.insert(args.begin() + 1, &repetitions[0]);
  int argCount = static_cast<int>(args.size());
  benchmark::Initialize(&argCount, args.data());
  if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) return 1;
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-58s %8s %8s %9s %9s %7s %7s   raw windows\n", "case (ours / OpenCV)", "ours min",
              "ours med", "OpenCV min", "OpenCV med", "r(min)", "r(med)");
  std::printf("%-58s %8s %8s %9s %9s %7s %7s   ours / OpenCV / common\n", "", "ms", "ms", "ms",
              "ms", "", "");
  std::map<std::string, Worst> worst;
  std::vector<std::string> groups;
  for (const Case& c : cases) {
    const std::string name = c.name();
    // Uses find so that a case left out by a filter is skipped and not added to the map with empty
    // lists.
    const auto found = times.find(name);
    if (found == times.end() || found->second.ours.empty()) continue;
    const Times& t = found->second;
    const double oursMin = minimum(t.ours), oursMedian = median(t.ours);
    const double peerMin = minimum(t.peer), peerMedian = median(t.peer);
    // Ours over OpenCV's: 2 ms against 4 ms gives 0.5, so a ratio above 1 means ours is slower.
    const double byMin = oursMin / peerMin, byMedian = oursMedian / peerMedian;

    // The raw windows of both, with this case's threads.
    Fixture& f = fixtures[name];
    // The thread count is global and still stands as the last benchmark or table row left it.
    setThreads(c.threads);
    std::vector<cv::Rect> ourRaw, peerRaw;
    // Zero neighbours turns grouping off, so the candidate windows come back unmerged.
    f.ours.detectMultiScale(f.image, ourRaw, kScaleFactor, 0, 0, cv::Size(), cv::Size());
    f.peer.detectMultiScale(f.image, peerRaw, kScaleFactor, 0, 0, cv::Size(), cv::Size());
    const std::set<Key> ka = keys(ourRaw), kb = keys(peerRaw);
    size_t common = 0;
    for (const Key& k : ka) common += kb.count(k);
    std::printf("%-58s %8.3f %8.3f %9.3f %9.3f %7.3f %7.3f   %zu / %zu / %zu\n", name.c_str(),
                1e3 * oursMin, 1e3 * oursMedian, 1e3 * peerMin, 1e3 * peerMedian, byMin, byMedian,
                ka.size(), kb.size(), common);

    // This test has to precede the next line, whose lookup inserts the group. The vector keeps the
    // groups in case order, where the map would sort them by name.
    if (!worst.count(c.group())) groups.push_back(c.group());
    Worst& w = worst[c.group()];
    if (byMin > w.byMin) {
      w.byMin = byMin;
      w.minCase = name;
    }
    if (byMedian > w.byMedian) {
      w.byMedian = byMedian;
      w.medianCase = name;
    }
  }
  setThreads(0);

  std::printf("\n%-58s %7s %7s   worst cases (by min; by median)\n", "worst ratio", "r(min)",
              "r(med)");
  for (const std::string& group : groups) {
    const Worst& w = worst[group];
    std::printf("%-58s %7.3f %7.3f   %s; %s\n", group.c_str(), w.byMin, w.byMedian,
                w.minCase.c_str(), w.medianCase.c_str());
  }
  return 0;
}
