#ifndef KESTRIX_TESTS_GATE_H
#define KESTRIX_TESTS_GATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Kestrix {
namespace testing {

// Holds a thread inside a callback until the test opens it; the test can wait until the
// thread has arrived.
class Gate {
 public:
  // Called by the held thread.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrivals;
    changed.notify_all();
    changed.wait(lock, [this] { return isOpen; });
  }
  // False when the arrivals did not come within a generous timeout.
  bool waitForArrivals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this, count] { return arrivals >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    isOpen = true;
    changed.notify_all();
  }
  int getArrivals() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int arrivals = 0;
  bool isOpen = false;
};

// Holds each arriving thread until a given number of threads have arrived.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties(parties) {}
  // False when the others did not come within a generous timeout.
  bool arriveAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    ++arrivals;
    changed.notify_all();
    return changed.wait_for(lock, timeout, [this] { return arrivals >= parties; });
  }
  bool allArrived() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals >= parties;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  const int parties;
  int arrivals = 0;
};

}  // namespace testing
}  // namespace Kestrix

#endif
