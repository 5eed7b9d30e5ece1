#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include "core/frame_rotation.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/frame_step_hooks.h"
#include "support/gate.h"
#include "support/images.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::waitFor;

class FrameEntryTest : public ::testing::Test {
 protected:
  static const int kWidth = 640;
  static const int kHeight = 480;

  FrameEntryTest() : camera(testing::noiseImage(kWidth, kHeight, 11)) {}

  void makeEngine(const testing::FrameStepHooks& hooks = testing::FrameStepHooks()) {
    engine.reset();
    steps = hooks;
    engine.reset(new Engine::Private(kWidth, kHeight, kWidth, steps));
  }
  uint32_t count(const std::string& name) {
    const std::map<std::string, uint32_t> counts = engine->getCounts();
    std::map<std::string, uint32_t>::const_iterator it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  int feed(unsigned long long t, Rotate rotation = Rotate0) {
    return engine->handleImage(t, camera.data, rotation);
  }
  // Feeds a frame and waits until the tracker thread has queued its result.
  void feedAndWait(unsigned long long t) {
    const uint32_t stops = count("tracker_loop stop");
    const uint32_t starts = count("tracker_loop start");
    ASSERT_EQ(0, feed(t));
    ASSERT_EQ(starts + 1, count("tracker_loop start"))
        << "frame at " << t << " was not handed over";
    ASSERT_TRUE(waitFor([&] { return count("tracker_loop stop") == stops + 1; }));
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  }
  size_t queued() { return engine->getTrackerLoop().output().size(); }

  cv::Mat camera;
  FrameDownscaler downscalerForTest;
  testing::FrameStepHooks steps;
  std::unique_ptr<Engine::Private> engine;
};

TEST_F(FrameEntryTest, PeriodLimitFromTheLastHandOver) {
  makeEngine();
  // lastTrackerStart starts at 0: timestamps up to 10 are dropped.
  for (unsigned long long t = 0; t <= 10; ++t) EXPECT_EQ(0, feed(t));
  EXPECT_EQ(11u, count("tracker_loop skip period_limit"));
  EXPECT_EQ(0u, count("tracker_loop start"));

  feedAndWait(500);
  EXPECT_EQ(0, feed(510));  // 10 after the hand-over: dropped
  EXPECT_EQ(12u, count("tracker_loop skip period_limit"));
  feedAndWait(511);
  EXPECT_EQ(2u, count("tracker_loop start"));
  // Earlier than the last hand-over: the unsigned difference is huge. The frame moves:
  // a still one would be more than 1000 units after the last activity (unsigned) and
  // turn the engine idle.
  camera.setTo(30);
  feedAndWait(100);
  EXPECT_EQ(3u, count("tracker_loop start"));
  EXPECT_EQ(15u, count("handle_image start"));
}

TEST_F(FrameEntryTest, ResultsArriveOneCallLaterOnePerCall) {
  makeEngine();
  feedAndWait(1000);  // the first call finds nothing to take
  EXPECT_EQ(0u, count("handle_image stop"));
  EXPECT_EQ(1u, queued());
  ASSERT_EQ(0, feed(1005));  // dropped by the period limit, still takes one result
  EXPECT_EQ(1u, count("handle_image stop"));
  EXPECT_EQ(0u, queued());
  ASSERT_EQ(0, feed(1008));  // nothing left to take
  EXPECT_EQ(1u, count("handle_image stop"));

  // Each processed frame queues one result with its timestamp and no positions.
  feedAndWait(2000);
  std::unique_ptr<FrameObjectInfo> result = engine->getTrackerLoop().output().take();
  ASSERT_TRUE(result != nullptr);
  EXPECT_EQ(2000u, result->getTimestamp());
  EXPECT_TRUE(result->getPositions().empty());
  EXPECT_TRUE(result->getSwipeEntries().empty());
}

TEST_F(FrameEntryTest, BusyTrackerDropsTheFrame) {
  testing::Gate gate;
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) { gate.pass(); };
  makeEngine(hooks);
  ASSERT_EQ(0, feed(100));
  ASSERT_TRUE(gate.waitForArrivals(1));
  EXPECT_EQ(0, feed(200));  // the thread is working on the first frame
  EXPECT_EQ(0, feed(300));
  EXPECT_EQ(2u, count("tracker_loop skip busy"));
  EXPECT_EQ(1u, count("tracker_loop start"));
  EXPECT_EQ(1, engine->getState());
  gate.open();
  ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  ASSERT_EQ(0, feed(400));
  EXPECT_EQ(2u, count("tracker_loop start"));
  engine.reset();  // before the locals its hooks use
}

TEST_F(FrameEntryTest, TrackerTurningBusyAfterTheCheckLogsAWarning) {
  testing::LogCapture log;
  testing::Gate gate;
  std::atomic<bool> hold(true);
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) {
    if (hold) gate.pass();
  };
  // Between the idle check and the hand-over another frame reaches the thread, which
  // keeps its mutex until that frame is done.
  hooks.beforeHandOver = [&] {
    if (!hold) return;
    const Frame other(downscalerForTest, 50, camera, 1.0);
    ASSERT_TRUE(engine->getTrackerLoop().tryStartProcessing(Config(kWidth, kHeight), other));
    ASSERT_TRUE(gate.waitForArrivals(1));
  };
  makeEngine(hooks);
  EXPECT_EQ(0, feed(100));
  hold = false;
  gate.open();
  ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  EXPECT_EQ(1u, count("tracker_loop skip busy"));
  EXPECT_EQ(0u, count("tracker_loop start"));
  EXPECT_EQ(std::vector<std::string>{"Tracker loop suddenly busy; frame skipped"}, log.messages());
  EXPECT_EQ(LogWarn, log.lines()[0].priority);
  EXPECT_EQ("libQM", log.lines()[0].tag);
  // The lost frame did not count as a hand-over for the period limit.
  feedAndWait(101);
  engine.reset();  // before the locals its hooks use
}

TEST_F(FrameEntryTest, AnExceptionWhileBuildingTheFrameGivesMinusSix) {
  bool fail = true;
  testing::FrameStepHooks hooks;
  hooks.beforeHandOver = [&] {
    if (fail) throw std::runtime_error("hand-over");
  };
  makeEngine(hooks);
  EXPECT_EQ(-6, feed(100));
  EXPECT_EQ(0u, count("tracker_loop start"));
  EXPECT_EQ(1, engine->getState());
  fail = false;
  feedAndWait(101);
  engine.reset();  // before the locals its hooks use
}

TEST_F(FrameEntryTest, TrackerThreadSurvivesAFailingFrame) {
  int calls = 0;
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) {
    if (++calls == 1) throw std::runtime_error("tracking");
  };
  makeEngine(hooks);
  ASSERT_EQ(0, feed(100));
  ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  EXPECT_EQ(0u, queued());  // the failed frame has no result
  EXPECT_EQ(0u, count("tracker_loop stop"));
  feedAndWait(200);
  EXPECT_EQ(1u, queued());
  engine.reset();  // before the locals its hooks use
}

// The tracker thread sees the frame scaled to 160 on the long side, turned and equalised.
TEST_F(FrameEntryTest, TrackerWorksOnTheTurnedEqualisedWorkingImage) {
  cv::Mat seen;
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame& working, FrameObjectInfo&) {
    seen = working.getImage().clone();
  };
  makeEngine(hooks);
  ASSERT_EQ(0, feed(100, Rotate90));
  ASSERT_TRUE(waitFor([&] { return count("tracker_loop stop") == 1; }));
  cv::Mat expected;
  FrameDownscaler downscaler;
  downscaler.resize(camera, expected, 0.25);
  rotateImage(expected, Rotate90);
  cv::equalizeHist(expected, expected);
  ASSERT_EQ(cv::Size(120, 160), seen.size());
  EXPECT_EQ(0, cv::countNonZero(seen != expected));
  engine.reset();  // before the locals its hooks use
}

TEST_F(FrameEntryTest, DetectionOfferFollowsItsPeriodLimit) {
  makeEngine();
  feedAndWait(50);  // at most 100 after the last detection start (0)
  feedAndWait(100);
  feedAndWait(250);  // offered and taken
  EXPECT_EQ(1u, count("detector start"));
  feedAndWait(300);  // 50 after that start
  EXPECT_EQ(3u, count("detector skip period_limit"));
  ASSERT_TRUE(waitFor([&] { return engine->getDetectorLoop().isIdling(); }));
  EXPECT_EQ(1u, count("detector stop"));
  feedAndWait(351);
  EXPECT_EQ(2u, count("detector start"));
  EXPECT_EQ(0u, count("detector skip busy"));
}

// Working images are reused from frame to frame: one that the tracker thread still holds
// keeps its pixels while later frames are built and turned.
TEST_F(FrameEntryTest, AHeldWorkingImageIsNotReused) {
  for (Rotate rotation : {Rotate0, Rotate90}) {
    Frame kept;
    bool keep = false;
    testing::FrameStepHooks hooks;
    hooks.tracker = [&](const Frame& working, FrameObjectInfo&) {
      if (keep) kept = working;
      keep = false;
    };
    makeEngine(hooks);
    unsigned long long t = 1000;
    for (int i = 0; i < 12; ++i, t += 50) {
      camera = testing::noiseImage(kWidth, kHeight, 100 + i);
      keep = i == 3;
      ASSERT_EQ(0, feed(t, rotation));
      ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
      if (i == 3) {
        ASSERT_FALSE(kept.getImage().empty());
        EXPECT_EQ(rotation == Rotate90 ? cv::Size(120, 160) : cv::Size(160, 120),
                  kept.getImage().size());
      }
    }
    // The pixels of the frame at i == 3, scaled, turned and equalised, untouched since.
    Frame again(downscalerForTest, 0, testing::noiseImage(kWidth, kHeight, 103), 0.25);
    again.rotate(rotation, kWidth, kHeight);
    again.equalize();
    EXPECT_EQ(0, cv::norm(again.getImage(), kept.getImage(), cv::NORM_INF)) << rotation;
    engine.reset();  // before the locals its hooks use
  }
}

TEST_F(FrameEntryTest, CountsOnlyTheEngineEventNames) {
  makeEngine();
  for (int i = 0; i < 30; ++i) feedAndWait(1000 + 20ull * i);
  feed(1000 + 20ull * 29 + 1);
  EXPECT_EQ(30u, count("tracker_loop start"));
  EXPECT_EQ(30u, count("tracker_loop stop"));
  EXPECT_EQ(30u, count("handle_image stop"));
  EXPECT_EQ(31u, count("handle_image start"));
  const std::set<std::string> allowed = {
      "handle_image start",         "handle_image stop",      "handle_image skip",
      "tracker_loop start",         "tracker_loop skip busy", "tracker_loop skip period_limit",
      "tracker_loop stop",          "detector start",         "detector skip busy",
      "detector skip period_limit", "detector stop"};
  for (const auto& entry : engine->getCounts())
    EXPECT_TRUE(allowed.count(entry.first)) << entry.first;
}

}  // namespace
}  // namespace Kestrix
