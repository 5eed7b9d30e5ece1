#ifndef KESTRIX_BENCH_RATIO_REPORTER_H
#define KESTRIX_BENCH_RATIO_REPORTER_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace Kestrix {
namespace bench {

// Console output plus, at the end, the time ratio of every pair of benchmarks named
// "<group>/kestrix/<case>" and "<group>/opencv/<case>" (or "<group>/memcpy/<case>"), from the
// fastest repetition of each (the machine's other load only ever adds time; see
// --benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        std::string name = run.benchmark_name();
        const std::string::size_type repeats = name.find("/repeats:");
        if (repeats != std::string::npos) name.erase(repeats);
        const double t = run.GetAdjustedRealTime();
        const auto found = times.find(name);
        if (found == times.end() || t < found->second) times[name] = t;
      }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printRatios("opencv", "ratio kestrix / opencv (below 1: ours is faster)");
    printRatios("memcpy", "ratio kestrix / memcpy of the same frame");
  }

 private:
  void printRatios(const std::string& peerName, const char* title) {
    bool header = false;
    for (const auto& entry : times) {
      const std::string& name = entry.first;
      const std::string::size_type at = name.find("/kestrix/");
      if (at == std::string::npos) continue;
      const std::string peer = name.substr(0, at) + "/" + peerName + "/" + name.substr(at + 9);
      const auto found = times.find(peer);
      if (found == times.end() || found->second <= 0) continue;
      if (!header) printf("\n%s\n", title);
      header = true;
      printf("  %-60s %6.3f\n", (name.substr(0, at) + "/" + name.substr(at + 9)).c_str(),
             entry.second / found->second);
    }
  }

  std::map<std::string, double> times;
};

}  // namespace bench
}  // namespace Kestrix

// A main that runs every benchmark and prints the ratios.
#define KESTRIX_BENCHMARK_MAIN_WITH_RATIOS()                          \
  int main(int argc, char** argv) {                                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    Kestrix::bench::RatioReporter reporter;                           \
    benchmark::RunSpecifiedBenchmarks(&reporter);                     \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }

#endif
