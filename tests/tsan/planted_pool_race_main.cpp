// Run under ThreadSanitizer: two indices of one loop on the library's parallel pool
// increment a counter without synchronisation. The test passes only on the checker's
// report of that race: the pool's claims order nothing between the threads that run a
// loop, so a race between strips of the classifier's scan is reported too. Nothing else
// stops the program: it exits 0 and says so.

#include <stdio.h>

#include "platform/parallel_pool.h"
#include "support/gate.h"

int main() {
  Kestrix::testing::Rendezvous rendezvous(2);
  int counter = 0;
  Kestrix::runParallel(2, 2, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      if (!rendezvous.arriveAndWait()) return;
      ++counter;  // the planted race
    }
  });
  printf("no race reported (the indices %s on two threads), counter %d\n",
         rendezvous.allArrived() ? "ran" : "did not run", counter);
  return 0;
}
