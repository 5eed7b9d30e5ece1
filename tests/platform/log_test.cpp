#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/gate.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::Gate;
using testing::LogCapture;
using testing::waitFor;

// A sink that logs from inside itself, once per message it receives.
void echoingSink(int, const char*, const char* message, void*) {
  logPrint(LogInfo, "echo", "seen: %s", message);
}

void throwingSink(int, const char*, const char* message, void*) {
  if (std::string(message) == "runtime") throw std::runtime_error("sink failed");
  throw 7;
}

TEST(LogSinkTest, ASinkThatLogsGetsItsOwnLinesOnTheDefaultOutput) {
  setLogSink(&echoingSink, nullptr);
  ::testing::internal::CaptureStderr();
  logPrint(LogWarn, kLogTag, "first");
  logPrint(LogError, kLogTag, "second");
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("I/echo: seen: first\nI/echo: seen: second\n", output);
  LogCapture capture;
  logPrint(LogInfo, kLogTag, "third");
  ASSERT_EQ(1u, capture.lines().size());
  EXPECT_EQ("third", capture.lines()[0].message);
}

TEST(LogSinkTest, AThrowingSinkLosesItsMessageOnly) {
  for (const char* message : {"runtime", "other"}) {
    SCOPED_TRACE(message);
    setLogSink(&throwingSink, nullptr);
    EXPECT_NO_THROW(logPrint(LogWarn, kLogTag, "%s", message));
    // The log layer is still usable, from this thread and from another.
    LogCapture capture;
    logPrint(LogWarn, kLogTag, "after");
    std::thread([] { logPrint(LogInfo, kLogTag, "from another thread"); }).join();
    EXPECT_EQ((std::vector<std::string>{"after", "from another thread"}), capture.messages());
  }
}

// Records every message; holds the message "held" in a gate first.
struct HeldSink {
  Gate gate;
  std::atomic<bool> returned{false};
  std::mutex mutex;
  std::vector<std::string> messages;
  static void sink(int, const char*, const char* message, void* context) {
    HeldSink* self = static_cast<HeldSink*>(context);
    if (std::string(message) == "held") {
      self->gate.pass();
      self->returned = true;
      return;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->messages.push_back(message);
  }
  bool received(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
};

// The sink runs without the layer's mutex, so other threads log meanwhile; replacing
// the sink waits until the running call of the replaced one has returned.
TEST(LogSinkTest, ReplacingTheSinkWaitsForItsRunningCalls) {
  HeldSink held, next;
  setLogSink(&HeldSink::sink, &held);
  std::thread logger([] { logPrint(LogWarn, kLogTag, "held"); });
  ASSERT_TRUE(held.gate.waitForArrivals(1));
  logPrint(LogInfo, kLogTag, "meanwhile");
  EXPECT_TRUE(held.received("meanwhile"));

  std::atomic<bool> replaced(false);
  bool heldReturnedFirst = false;
  std::thread replacer([&] {
    setLogSink(&HeldSink::sink, &next);
    heldReturnedFirst = held.returned;
    replaced = true;
  });
  // Once the new sink serves this thread, the replacer is waiting for the held call.
  EXPECT_TRUE(waitFor([&] {
    logPrint(LogInfo, kLogTag, "probe");
    return next.received("probe");
  }));
  EXPECT_FALSE(replaced);
  held.gate.open();
  replacer.join();
  logger.join();
  EXPECT_TRUE(heldReturnedFirst);
  setLogSink(nullptr, nullptr);
}

struct ReplacingSink {
  int calls = 0;
  static void sink(int, const char*, const char*, void* context) {
    ++static_cast<ReplacingSink*>(context)->calls;
    setLogSink(nullptr, nullptr);  // its own running call cannot be waited for
  }
};

TEST(LogSinkTest, ASinkMayReplaceItself) {
  ReplacingSink replacing;
  setLogSink(&ReplacingSink::sink, &replacing);
  logPrint(LogWarn, kLogTag, "once");
  ::testing::internal::CaptureStderr();
  logPrint(LogWarn, kLogTag, "default again");
  EXPECT_EQ("W/libQM: default again\n", ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, replacing.calls);
}

}  // namespace
}  // namespace Kestrix
