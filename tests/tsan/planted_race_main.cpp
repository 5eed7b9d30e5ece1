// Run under ThreadSanitizer: two strips of one parallel loop increment a counter without
// synchronisation. The test passes only on the checker's report of that race, which
// proves that, with the suite's suppressions and parallel backend, it sees races inside
// parallel loop bodies. Nothing else stops the program: it exits 0 and says so.

#include <stdio.h>

#include <opencv2/core/utility.hpp>

#include "support/gate.h"

namespace {

using Kestrix::testing::Rendezvous;

// Each strip first waits until two strips run at once, so that the increments happen on
// two threads with nothing ordering them.
class PlantedCounterBody : public cv::ParallelLoopBody {
 public:
  PlantedCounterBody(Rendezvous& rendezvous, int& counter)
      : rendezvous(rendezvous), counter(counter) {}
  void operator()(const cv::Range& range) const override {
    for (int i = range.start; i < range.end; ++i) {
      if (!rendezvous.arriveAndWait()) return;
      ++counter;  // the planted race
    }
  }

 private:
  Rendezvous& rendezvous;
  int& counter;
};

}  // namespace

int main() {
  Rendezvous rendezvous(2);
  int counter = 0;
  cv::parallel_for_(cv::Range(0, 2), PlantedCounterBody(rendezvous, counter), 2);
  printf("no race reported (the strips %s on two threads), counter %d\n",
         rendezvous.allArrived() ? "ran" : "did not run", counter);
  return 0;
}
