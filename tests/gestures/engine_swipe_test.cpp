#include <vector>

#include <gtest/gtest.h>

#include <kestrix/kestrix.h>

#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/wait_for.h"
#include "swipe_test_support.h"

namespace Kestrix {
namespace {

using testing::barSequence;
using testing::waitFor;

// Each swipe with its timestamp and the number of the call that delivered it.
class SwipeRecorder : public GestureListener {
 public:
  struct Record {
    int call;
    unsigned long long timestamp;
    int direction;
  };
  void onGesture(Gesture* gesture) override {
    ASSERT_EQ(6, gesture->getType());
    records.push_back(
        Record{call, gesture->getTimestamp(), static_cast<Swipe*>(gesture)->getDirection()});
  }
  int call = -1;
  std::vector<Record> records;
};

// Camera frames of 160 x 120: the working image is the frame itself. Timestamps 100
// apart stay clear of the period limit, and every frame is processed before the next
// call, so frame k's result reaches the listeners in call k + 1.
class EngineSwipeTest : public ::testing::Test {
 protected:
  EngineSwipeTest() : engine(160, 120, 160) {}

  void feed(const cv::Mat& image) {
    ++recorder.call;
    ASSERT_EQ(0, engine.handleImage(timestampOf(recorder.call), image.data, Rotate0));
    ASSERT_TRUE(waitFor([&] { return engine.getTrackerLoop().isIdling(); }));
  }
  void feedAll(const std::vector<cv::Mat>& frames, size_t first, size_t end) {
    for (size_t k = first; k < end; ++k) feed(frames[k]);
  }
  static unsigned long long timestampOf(int call) { return 1000 + 100 * (unsigned long long)call; }

  // The one swipe expected: delivered in the call after `frameCall`, stamped with it.
  void expectOneSwipe(int frameCall, int direction) {
    ASSERT_EQ(1u, recorder.records.size());
    EXPECT_EQ(frameCall + 1, recorder.records[0].call);
    EXPECT_EQ(timestampOf(frameCall), recorder.records[0].timestamp);
    EXPECT_EQ(direction, recorder.records[0].direction);
    EXPECT_EQ((uint32_t)recorder.call + 1, engine.getCounts()["tracker_loop start"]);
  }

  Engine::Private engine;
  SwipeRecorder recorder;
};

// The bar sequence swipes at its frame 7 (see the detector's tests); one frame more
// delivers that frame's result, in call 8.
TEST_F(EngineSwipeTest, BarCrossingRightSwipesOnce) {
  ASSERT_EQ(0, engine.registerGestureListener(6, &recorder));
  std::vector<cv::Mat> frames = barSequence(3, 9);
  frames.push_back(frames.back());
  feedAll(frames, 0, frames.size());
  expectOneSwipe(7, Swipe::Right);
}

TEST_F(EngineSwipeTest, BarCrossingLeftSwipesOnce) {
  ASSERT_EQ(0, engine.registerGestureListener(6, &recorder));
  std::vector<cv::Mat> frames = barSequence(3, 9, true);
  frames.push_back(frames.back());
  feedAll(frames, 0, frames.size());
  expectOneSwipe(7, Swipe::Left);
}

// The tracker thread copies the parameters set so far: at minScore 5 bar units frame
// 6's vote fails and the swipe moves to frame 8.
TEST_F(EngineSwipeTest, ParametersReachTheTrackerThread) {
  ASSERT_EQ(0, engine.registerGestureListener(6, &recorder));
  ASSERT_EQ(0, engine.setParameter(Engine::SwipeMinScore, 5 * 24 * 255));
  std::vector<cv::Mat> frames = barSequence(3, 9);
  frames.push_back(frames.back());
  feedAll(frames, 0, frames.size());
  expectOneSwipe(8, Swipe::Right);
}

// Without swipe listeners the detector is skipped and keeps its frames and votes; the
// next listener resumes it where it stopped.
TEST_F(EngineSwipeTest, PauseAndResumeByRegistration) {
  ASSERT_EQ(0, engine.registerGestureListener(6, &recorder));
  std::vector<cv::Mat> frames = barSequence(3, 9);
  frames.push_back(frames.back());
  feedAll(frames, 0, 6);
  ASSERT_EQ(0, engine.unregisterGestureListener(6, &recorder));
  const std::vector<cv::Mat> others = barSequence(2, 3, true);
  feedAll(others, 0, others.size());
  ASSERT_EQ(0, engine.registerGestureListener(6, &recorder));
  feedAll(frames, 6, frames.size());
  // Frame 7 of the sequence went in with call 7 + the paused frames.
  expectOneSwipe(7 + (int)others.size(), Swipe::Right);
}

}  // namespace
}  // namespace Kestrix
