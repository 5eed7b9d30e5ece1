#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

#include "detection/detection_test_support.h"
#include "detection/detector_set.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/photos.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::waitFor;

struct Event {
  unsigned long long timestamp;
  int type;
  int id;
  ObjectPresence::Action action;
  int centerX;
  int centerY;
};

// Keeps every presence event; called on the test's own thread (inside handleImage).
class PresenceRecorder : public GestureListener {
 public:
  void onGesture(Gesture* gesture) override {
    const ObjectPresence* p = static_cast<const ObjectPresence*>(gesture);
    events.push_back(Event{p->getTimestamp(), p->getType(), p->getObjectId(), p->getAction(),
                           p->getCenterX(), p->getCenterY()});
  }
  int count(ObjectPresence::Action action) const {
    int n = 0;
    for (const Event& e : events) n += e.action == action ? 1 : 0;
    return n;
  }
  std::vector<Event> events;
};

// Hands a frame to the engine and waits until the tracker thread and the detection pass
// it started are done, so that every frame gets its pass before the next one comes.
void feed(Engine::Private& engine, unsigned long long t, const cv::Mat& camera) {
  ASSERT_EQ(0, engine.handleImage(t, camera.data, Rotate0));
  ASSERT_TRUE(waitFor(
      [&] { return engine.getTrackerLoop().isIdling() && engine.getDetectorLoop().isIdling(); }));
}

const int kWidth = 320;
const int kHeight = 240;
// A patch of the photo around the astronaut's face; the face lies at (30, 45, 100, 100)
// inside it.
const cv::Rect kPatch(143, 20, 160, 170);
const cv::Point kFaceCentre(30 + 50, 45 + 50);
const int kStill = 6;
const int kSpeed = 6;
const unsigned long long kStart = 1000;
const unsigned long long kPeriod = 150;

int patchX(int frame) { return 10 + kSpeed * std::max(0, frame - kStill); }

// The face photo over a plain background, still for a few frames, then moving right by
// 6 pixels a frame until it has left the frame.
TEST(EngineTracking, AFaceAppearsMovesAndDisappears) {
  const cv::Mat photo = testing::loadPhoto("astronaut.png");
  if (photo.empty()) GTEST_SKIP() << "astronaut.png not available (python3-skimage, image codecs)";
  const cv::Mat patch = photo(kPatch).clone();
  Engine::Private engine(kWidth, kHeight, kWidth);
  PresenceRecorder recorder;
  ASSERT_EQ(0, engine.registerGestureListener(Face, &recorder));

  int frames = 0;
  for (int f = 0; patchX(f) < kWidth + 20; ++f) {
    cv::Mat camera(kHeight, kWidth, CV_8UC1, cv::Scalar(120));
    const int x = patchX(f);
    const cv::Rect inside =
        cv::Rect(x, 20, patch.cols, patch.rows) & cv::Rect(0, 0, kWidth, kHeight);
    if (inside.area() > 0)
      patch(cv::Rect(0, 0, inside.width, inside.height)).copyTo(camera(inside));
    feed(engine, kStart + kPeriod * f, camera);
    frames = f + 1;
  }
  const cv::Mat plain(kHeight, kWidth, CV_8UC1, cv::Scalar(120));
  for (int i = 0; i < 30 && recorder.count(ObjectPresence::Disappeared) == 0; ++i) {
    feed(engine, kStart + kPeriod * (frames + i), plain);
  }

  ASSERT_FALSE(recorder.events.empty());
  const Event& first = recorder.events.front();
  EXPECT_EQ(ObjectPresence::Appeared, first.action);
  EXPECT_EQ(2, first.type);
  ASSERT_EQ(1, recorder.count(ObjectPresence::Appeared));
  ASSERT_EQ(1, recorder.count(ObjectPresence::Disappeared));
  EXPECT_EQ(ObjectPresence::Disappeared, recorder.events.back().action);
  int followed = 0;
  for (const Event& e : recorder.events) {
    EXPECT_EQ(first.id, e.id);
    const int f = static_cast<int>((e.timestamp - kStart) / kPeriod);
    const int faceX = patchX(f) + kFaceCentre.x;
    // While the face is wholly inside the frame its track follows it.
    if (e.action == ObjectPresence::Disappeared || faceX + 50 >= kWidth) continue;
    // The first moving frame makes no features yet (edges must change), so the track
    // runs a frame behind the photo: about one step of 6 pixels.
    EXPECT_LE(abs(e.centerX - faceX), 8) << "frame " << f;
    EXPECT_LE(abs(e.centerY - (20 + kFaceCentre.y)), 8) << "frame " << f;
    if (e.action == ObjectPresence::Moved && f > kStill) ++followed;
  }
  // The face moves on at least 20 frames before it reaches the edge.
  EXPECT_GE(followed, 20);
}

// Hand kinds through the same road, with detections answered from a table: a still hand
// found for a few frames appears once and vanishes once its detections have stopped.
class EngineHandTracking : public ::testing::TestWithParam<ObjectType> {};

TEST_P(EngineHandTracking, AHandAppearsAndDisappears) {
  const ObjectType kind = GetParam();
  testing::FakeSearch search;
  const testing::DetectionHooks detection = search.hooks();
  Engine::Private engine(kWidth, kHeight, kWidth, FrameSteps::plain(), detection);
  PresenceRecorder recorder;
  ASSERT_EQ(0, engine.registerGestureListener(kind, &recorder));
  // In the padded 176 x 136 detection image of the half-size working image: the camera
  // rectangle (80, 60, 80, 80).
  testing::FakeSearch::Answer hand;
  hand.objects.push_back(cv::Rect(8 + 40, 8 + 30, 40, 40));
  search.answer(kind, false, hand);

  const cv::Mat plain(kHeight, kWidth, CV_8UC1, cv::Scalar(120));
  unsigned long long t = kStart;
  for (int f = 0; f < 5; ++f, t += kPeriod) feed(engine, t, plain);
  search.answer(kind, false, testing::FakeSearch::Answer());
  for (int i = 0; i < 30 && recorder.count(ObjectPresence::Disappeared) == 0; ++i, t += kPeriod) {
    feed(engine, t, plain);
  }

  ASSERT_EQ(2u, recorder.events.size());
  for (const Event& e : recorder.events) {
    EXPECT_EQ(kind, e.type);
    EXPECT_EQ(0, e.id);
    EXPECT_EQ(120, e.centerX);
    EXPECT_EQ(100, e.centerY);
  }
  EXPECT_EQ(ObjectPresence::Appeared, recorder.events[0].action);
  EXPECT_EQ(ObjectPresence::Disappeared, recorder.events[1].action);
}

INSTANTIATE_TEST_SUITE_P(, EngineHandTracking, ::testing::Values(OpenHand, Fist, ThumbsUp));

}  // namespace
}  // namespace Kestrix
