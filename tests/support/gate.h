#ifndef KESTRIX_TESTS_GATE_H
#define KESTRIX_TESTS_GATE_H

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
  void waitForArrivals(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this, count] { return arrivals >= count; });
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

}  // namespace testing
}  // namespace Kestrix

#endif
