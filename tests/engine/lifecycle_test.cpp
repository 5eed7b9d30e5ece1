#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/engine.h>
#include <kestrix/gesture_listener.h>

#include "detection/detector_set.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/failing_thread_starter.h"
#include "support/frame_step_hooks.h"
#include "support/gate.h"
#include "support/images.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

// Destroying the engine while the tracker thread works on a frame waits for that frame;
// its queued result is freed with the engine.
TEST(Lifecycle, ShutdownWhileAFrameIsInWork) {
  const cv::Mat camera = testing::noiseImage(640, 480, 1);
  testing::Gate gate;
  bool finished = false;
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) {
    gate.pass();
    finished = true;
  };
  Engine::Private* engine = new Engine::Private(640, 480, 640, hooks);
  ASSERT_EQ(0, engine->handleImage(100, camera.data, Rotate0));
  ASSERT_TRUE(gate.waitForArrivals(1));
  std::thread destroyer([engine] { delete engine; });
  gate.open();
  destroyer.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed("QRV_Engine_T") == 0; }));
}

// Right after a hand-over the thread may or may not have started the frame; either way
// the engine goes down cleanly and at most that frame's result is left to free.
TEST(Lifecycle, ShutdownRightAfterAHandOver) {
  const cv::Mat camera = testing::noiseImage(320, 240, 2);
  for (int i = 0; i < 50; ++i) {
    Engine engine;
    ASSERT_EQ(0, engine.init(320, 240, 0));
    ASSERT_EQ(0, engine.handleImage(100, camera.data, (Rotate)(i % 4)));
  }
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed("QRV_Engine_T") == 0; }));
}

TEST(Lifecycle, CreateFeedDestroyLoops) {
  const cv::Size sizes[] = {cv::Size(640, 480),  cv::Size(1280, 720), cv::Size(176, 144),
                            cv::Size(100, 1600), cv::Size(1, 1),      cv::Size(161, 97)};
  for (const cv::Size& size : sizes) {
    const cv::Mat camera = testing::noiseImage(size.width, size.height, size.area());
    for (int round = 0; round < 3; ++round) {
      Engine engine;
      ASSERT_EQ(0, engine.init(size.width, size.height, 0));
      for (int f = 0; f < 8; ++f)
        ASSERT_EQ(0, engine.handleImage(100 + 40ull * f, camera.data, (Rotate)(f % 5)))
            << size << " frame " << f;
    }
  }
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed("QRV_Engine_T") == 0; }));
}

// Each engine has its own downscaler: engines of different sizes on different threads
// produce the right working images at the same time.
TEST(Lifecycle, TwoEnginesOnTwoThreads) {
  struct Run {
    cv::Size size;
    double scale;
    cv::Mat camera;
    cv::Mat expected;
    int mismatches = 0;
    int processed = 0;
  };
  Run runs[2];
  runs[0].size = cv::Size(640, 480);
  runs[0].scale = 0.25;
  runs[1].size = cv::Size(1280, 720);
  runs[1].scale = 0.125;
  for (Run& run : runs) {
    run.camera = testing::noiseImage(run.size.width, run.size.height, run.size.width);
    FrameDownscaler reference;
    reference.resize(run.camera, run.expected, run.scale);
    cv::equalizeHist(run.expected, run.expected);
  }
  std::vector<std::thread> threads;
  for (Run& run : runs)
    threads.emplace_back([&run] {
      testing::FrameStepHooks hooks;
      hooks.tracker = [&run](const Frame& working, FrameObjectInfo&) {
        ++run.processed;
        if (working.getImage().size() != run.expected.size() ||
            cv::countNonZero(working.getImage() != run.expected) != 0)
          ++run.mismatches;
      };
      Engine::Private engine(run.size.width, run.size.height, run.size.width, hooks);
      for (int f = 0; f < 40; ++f) {
        engine.handleImage(100 + 20ull * f, run.camera.data, Rotate0);
        testing::waitFor([&engine] { return engine.getTrackerLoop().isIdling(); });
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const Run& run : runs) {
    EXPECT_EQ(40, run.processed);
    EXPECT_EQ(0, run.mismatches);
  }
}

int engineThreads() {
  return testing::countThreadsNamed("QRV_Engine_T") + testing::countThreadsNamed("QRV_Engine_D");
}

// The tracker thread starts first, the detection dispatch thread second. When either
// cannot start, building the engine fails and leaves nothing running (a started tracker
// thread is stopped and joined); the next engine built starts both.
TEST(Lifecycle, AThreadThatCannotStartFailsTheEngineAndLeavesNothingRunning) {
  const struct {
    int startsBefore;  // that succeed before the failing one
    const char* failing;
  } cases[] = {{0, "QRV_Engine_T"}, {1, "QRV_Engine_D"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    testing::FailingThreadStarter threads;
    threads.failStarts(c.startsBefore, 1);
    EXPECT_THROW(
        Engine::Private(640, 480, 640, FrameSteps::plain(), DetectionBackend::plain(), threads),
        std::runtime_error);
    EXPECT_EQ(1, threads.refused());
    // Under emulation a joined thread can linger in /proc for a moment.
    EXPECT_TRUE(testing::waitFor([] { return engineThreads() == 0; }));
    {
      Engine::Private engine(640, 480, 640, FrameSteps::plain(), DetectionBackend::plain(),
                             threads);
      EXPECT_EQ(c.startsBefore + 2, threads.started());
      EXPECT_EQ(1, testing::countThreadsNamed("QRV_Engine_T"));
      EXPECT_EQ(1, testing::countThreadsNamed("QRV_Engine_D"));
    }
    EXPECT_TRUE(testing::waitFor([] { return engineThreads() == 0; }));
  }
}

// The detector workers start with the engine's starter too: a gesture whose worker cannot
// start is refused and leaves no worker; registering it again starts the worker.
TEST(Lifecycle, AGestureWhoseWorkerCannotStartIsRefused) {
  testing::FailingThreadStarter threads;
  Engine::Private engine(640, 480, 640, FrameSteps::plain(), DetectionBackend::plain(), threads);
  struct Quiet : GestureListener {
    void onGesture(Gesture*) override {}
  } listener;
  threads.failStarts(0, 1);
  EXPECT_EQ(-6, engine.registerGestureListener(Engine::FaceGesture, &listener));
  EXPECT_EQ(1, threads.refused());
  EXPECT_EQ(0, engine.getDetectorLoop().getDetectorSet().getWorkerCount());
  EXPECT_EQ(0, testing::countThreadsNamed("QRV_Face"));
  EXPECT_EQ(0, engine.registerGestureListener(Engine::FaceGesture, &listener));
  EXPECT_EQ(3, threads.started());
  EXPECT_EQ(1, testing::countThreadsNamed("QRV_Face"));
}

}  // namespace
}  // namespace Kestrix
