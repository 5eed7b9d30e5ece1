#ifndef KESTRIX_TESTS_WAIT_FOR_H
#define KESTRIX_TESTS_WAIT_FOR_H

#include <chrono>
#include <thread>

namespace Kestrix {
namespace testing {

// Polls a condition until it holds or a generous timeout passes; the sleep only paces
// the polling, it never stands in for synchronisation.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing
}  // namespace Kestrix

#endif
