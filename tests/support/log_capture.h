/*
 * Registers itself as the log sink for all threads, stores each message under a mutex and hands
 * out copies of what has arrived so far.
 */
#ifndef KESTRIX_TESTS_LOG_CAPTURE_H
#define KESTRIX_TESTS_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace Kestrix {
namespace testing {

// Collects the engine's log lines while it lives.
class LogCapture {
 public:
  struct Line {
    int priority;
    std::string tag;
    std::string message;
  };

  LogCapture() { setLogSink(&LogCapture::sink, this); }
  // Returns to the default output, not to an earlier sink; the call waits for sink calls running
  // on other threads, which still use this object.
  ~LogCapture() { setLogSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy, so other threads can go on logging while the caller reads it.
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> result;
    for (const Line& line : captured) result.push_back(line.message);
    return result;
  }

 private:
  // Runs on whichever thread logs, so calls can overlap.
  static void sink(int priority, const char* tag, const char* message, void* context) {
    LogCapture* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->captured.push_back(Line{priority, tag, message});
  }

  std::mutex mutex;
  std::vector<Line> captured;
};

}  // namespace testing
}  // namespace Kestrix

#endif
