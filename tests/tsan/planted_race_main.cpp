// Must fail under ThreadSanitizer: two strips of one parallel loop increment a counter
// without synchronisation. It proves the race checker, with the suite's suppressions and
// parallel backend, sees races inside parallel loop bodies. Exits 0 when no report stops
// it, which the test counts as a failure.

#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <opencv2/core/utility.hpp>

namespace {

// Holds each strip until two strips run at once, so that the increments below happen
// on two threads with nothing ordering them.
class Rendezvous {
 public:
  bool meet() {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrivals;
    met.notify_all();
    return met.wait_for(lock, std::chrono::seconds(30), [this] { return arrivals >= 2; });
  }
  bool bothArrived() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals >= 2;
  }

 private:
  std::mutex mutex;
  std::condition_variable met;
  int arrivals = 0;
};

class PlantedCounterBody : public cv::ParallelLoopBody {
 public:
  PlantedCounterBody(Rendezvous& rendezvous, int& counter)
      : rendezvous(rendezvous), counter(counter) {}
  void operator()(const cv::Range& range) const override {
    for (int i = range.start; i < range.end; ++i) {
      if (!rendezvous.meet()) return;
      ++counter;  // the planted race
    }
  }

 private:
  Rendezvous& rendezvous;
  int& counter;
};

}  // namespace

int main() {
  Rendezvous rendezvous;
  int counter = 0;
  cv::parallel_for_(cv::Range(0, 2), PlantedCounterBody(rendezvous, counter), 2);
  printf("no race reported (the strips %s on two threads), counter %d\n",
         rendezvous.bothArrived() ? "ran" : "did not run", counter);
  return 0;
}
