// Counts the heap allocations of the calling thread inside handleImage by standing in
// for the C allocator, and checks that a warm frame entry allocates nothing, whether it
// hands the frame over or drops it. A program of its own: the stand-ins apply to the
// whole program.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kestrix/gesture_listener.h>
#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>

#include "core/image_buffer_pool.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "gestures/gesture_test_support.h"
#include "gestures/presence_detector.h"
#include "gestures/swipe_gesture_detector.h"
#include "support/allocation_counter.h"
#include "support/frame_step_hooks.h"
#include "support/gate.h"
#include "support/images.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::allocationsIn;

using testing::waitFor;

TEST(FrameEntryAllocation, TheCounterSeesAllocations) {
  EXPECT_GT(allocationsIn([] { cv::Mat image(100, 100, CV_8UC1); }), 0);
  EXPECT_GT(allocationsIn([] { std::string name("tracker_loop skip period_limit"); }), 0);
}

TEST(ImageBufferPool, HandsOutOnlyBuffersNobodyElseHolds) {
  ImageBufferPool pool(2);
  cv::Mat a = pool.acquire(cv::Size(16, 8));
  const uchar* aData = a.data;
  cv::Mat b = pool.acquire(cv::Size(16, 8));
  EXPECT_NE(aData, b.data) << "a is still held";
  EXPECT_EQ(cv::Size(16, 8), b.size());
  b.release();
  cv::Mat c = pool.acquire(cv::Size(16, 8));
  EXPECT_NE(aData, c.data);
  // Full and everything held: a buffer outside the pool.
  cv::Mat d = pool.acquire(cv::Size(16, 8));
  EXPECT_NE(aData, d.data);
  EXPECT_NE(c.data, d.data);
  EXPECT_EQ(2u, pool.size());
  // A header copy held elsewhere keeps the buffer out of use.
  cv::Mat view = a;
  a.release();
  EXPECT_NE(aData, pool.acquire(cv::Size(16, 8)).data);
  view.release();
  EXPECT_EQ(aData, pool.acquire(cv::Size(16, 8)).data);
  // Another size: a free buffer is made over.
  c.release();
  cv::Mat e = pool.acquire(cv::Size(8, 16));
  EXPECT_EQ(cv::Size(8, 16), e.size());
  EXPECT_TRUE(e.isContinuous());
  EXPECT_EQ(2u, pool.size());
}

TEST(ImageBufferPool, AdoptsBuffersWhileThereIsRoom) {
  ImageBufferPool pool(2);
  cv::Mat made(8, 16, CV_8UC1);
  const uchar* madeData = made.data;
  pool.adopt(made);
  pool.adopt(made);  // once only
  EXPECT_EQ(1u, pool.size());
  const cv::Mat parent(8, 32, CV_8UC1);
  pool.adopt(parent(cv::Rect(0, 0, 16, 8)));  // not continuous
  pool.adopt(cv::Mat(8, 16, CV_8UC3));        // not grey
  EXPECT_EQ(1u, pool.size());
  EXPECT_NE(madeData, pool.acquire(cv::Size(16, 8)).data) << "still held";
  made.release();
  EXPECT_EQ(madeData, pool.acquire(cv::Size(16, 8)).data);
  pool.adopt(cv::Mat(8, 16, CV_8UC1));  // full
  EXPECT_EQ(2u, pool.size());
}

TEST(ImageBufferPool, PreparedBuffersServeThatManyHolders) {
  ImageBufferPool pool(5);
  pool.prepare(cv::Size(16, 8), 3);
  pool.prepare(cv::Size(16, 8), 3);  // already there
  EXPECT_EQ(3u, pool.size());
  std::vector<cv::Mat> held;
  held.reserve(3);
  EXPECT_EQ(0, allocationsIn([&] {
              for (int i = 0; i < 3; ++i) held.push_back(pool.acquire(cv::Size(16, 8)));
            }));
  EXPECT_NE(held[0].data, held[1].data);
  EXPECT_NE(held[1].data, held[2].data);
  pool.prepare(cv::Size(8, 16), 3);  // room for two
  EXPECT_EQ(5u, pool.size());
}

class CountingMotionListener : public MotionListener {
 public:
  void onMotion(const Motion& motion) override {
    ++calls;
    if (!motion.isEmpty()) ++moving;
  }
  int calls = 0;
  int moving = 0;
};

class NullGestureListener : public GestureListener {
 public:
  void onGesture(Gesture*) override {}
};

struct Case {
  int width;
  int height;
  Rotate rotation;
  bool roi;  // parameter 1002: regions of interest resampled from the camera frame
};

std::string caseName(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_Rotate" +
         std::to_string(90 * (int)c.rotation) + (c.roi ? "_Roi" : "");
}

void PrintTo(const Case& c, std::ostream* os) { *os << caseName(c); }

using testing::movingScene;

class FrameEntryAllocationTest : public ::testing::TestWithParam<Case> {
 protected:
  uint32_t count(const std::string& name) {
    const std::map<std::string, uint32_t> counts = engine->getCounts();
    std::map<std::string, uint32_t>::const_iterator it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  const cv::Mat& nextFrame() { return frames[next++ % frames.size()]; }
  // A frame handed over once the tracker thread has queued the last result.
  void feedAndWait(unsigned long long t) {
    const uint32_t stops = count("tracker_loop stop");
    ASSERT_EQ(0, engine->handleImage(t, nextFrame().data, GetParam().rotation));
    ASSERT_TRUE(waitFor([&] { return count("tracker_loop stop") == stops + 1; }));
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  }
  // The allocations of one handleImage call on this thread.
  long countedCall(unsigned long long t, int& result) {
    const unsigned char* data = nextFrame().data;
    const Rotate rotation = GetParam().rotation;
    return allocationsIn(
        [&] { result = engine->handleImage(t, const_cast<unsigned char*>(data), rotation); });
  }

  std::vector<cv::Mat> frames;
  size_t next = 0;
  std::unique_ptr<Engine::Private> engine;
};

TEST_P(FrameEntryAllocationTest, WarmCallsAllocateNothing) {
  const Case c = GetParam();
  frames = movingScene(c.width, c.height);
  testing::Gate gate;
  std::atomic<bool> hold(false);
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo&) {
    if (hold) gate.pass();
  };
  engine.reset(new Engine::Private(c.width, c.height, c.width, hooks));
  ASSERT_EQ(0, engine->setParameter(Engine::RegionOfInterest, c.roi ? 1 : 0));
  CountingMotionListener motion;
  NullGestureListener gestures;
  ASSERT_EQ(0, engine->registerMotionListener(motion));
  ASSERT_EQ(0, engine->registerGestureListener(Engine::SwipeGesture, &gestures));

  // Warm-up: every path once or more.
  unsigned long long t = 1000;
  for (int i = 0; i < 20; ++i, t += 50) {
    feedAndWait(t);
    ASSERT_EQ(0, engine->handleImage(t + 5, nextFrame().data, c.rotation));
  }
  feedAndWait(t);
  t += 50;

  for (int i = 0; i < 20; ++i, t += 50) {
    const uint32_t starts = count("tracker_loop start");
    const uint32_t taken = count("handle_image stop");
    const int motionCalls = motion.calls;
    int result = -1;
    // A result is waiting: the call delivers it, then hands its own frame over.
    ASSERT_EQ(1u, engine->getTrackerLoop().output().size());
    EXPECT_EQ(0, countedCall(t, result)) << "handed over, frame " << i;
    ASSERT_EQ(0, result);
    EXPECT_EQ(starts + 1, count("tracker_loop start"));
    EXPECT_EQ(taken + 1, count("handle_image stop"));
    EXPECT_EQ(motionCalls + 1, motion.calls);
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().output().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));

    // Within the period limit: the call delivers the result and drops the frame.
    const uint32_t limited = count("tracker_loop skip period_limit");
    EXPECT_EQ(0, countedCall(t + 5, result)) << "period limit, frame " << i;
    ASSERT_EQ(0, result);
    EXPECT_EQ(limited + 1, count("tracker_loop skip period_limit"));
    EXPECT_EQ(taken + 2, count("handle_image stop"));
    feedAndWait(t + 25);
    t += 25;
  }
  EXPECT_GT(motion.moving, 0);

  // The tracker thread held inside a frame: the calls find it busy.
  hold = true;
  ASSERT_EQ(0, engine->handleImage(t, nextFrame().data, c.rotation));
  ASSERT_TRUE(gate.waitForArrivals(1));
  for (int i = 1; i <= 3; ++i) {
    const uint32_t busy = count("tracker_loop skip busy");
    int result = -1;
    EXPECT_EQ(0, countedCall(t + 50 * i, result)) << "busy, call " << i;
    ASSERT_EQ(0, result);
    EXPECT_EQ(busy + 1, count("tracker_loop skip busy"));
  }
  hold = false;
  gate.open();
  ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  EXPECT_EQ(1, engine->getState());
  engine->unregisterGestureListener(Engine::SwipeGesture, &gestures);
  engine->unregisterMotionListener(motion);
  engine.reset();  // before the locals its hooks use
}

using testing::Event;
using testing::eventOf;
using testing::makeInfo;

// Notes every gesture in room set aside beforehand: the listener itself allocates nothing.
class NotingListener : public GestureListener {
 public:
  NotingListener() { events.reserve(4096); }
  void onGesture(Gesture* gesture) override {
    if (events.size() < events.capacity()) events.push_back(eventOf(gesture));
  }
  std::vector<Event> events;
};

// One scripted tracker result.
struct ScriptStep {
  std::vector<ObjectPosition> objects;
  std::vector<int> swipes;
};

// A face (kind 2) that appears, moves, meets a second face, grows and vanishes beside an
// open hand the face listener never hears of; then swipes (7 is no direction) with no
// object in view.
const std::vector<ScriptStep> kScript = {
    {{ObjectPosition(7, Face, 100, 80, 50, 100, 80, 50, 40, 40),
      ObjectPosition(3, OpenHand, 20, 20, 10, 20, 20, 10, 8, 8)},
     {}},
    {{ObjectPosition(7, Face, 104, 82, 50, 100, 80, 50, 40, 40),
      ObjectPosition(3, OpenHand, 20, 20, 10, 20, 20, 10, 8, 8)},
     {}},
    {{ObjectPosition(7, Face, 104, 82, 50, 104, 82, 50, 40, 40),
      ObjectPosition(9, Face, 300, 200, 60, 300, 200, 60, 30, 30),
      ObjectPosition(3, OpenHand, 20, 20, 10, 20, 20, 10, 8, 8)},
     {}},
    {{ObjectPosition(7, Face, 104, 82, 50, 104, 82, 50, 44, 44),
      ObjectPosition(3, OpenHand, 20, 20, 10, 20, 20, 10, 8, 8)},
     {}},
    {{ObjectPosition(3, OpenHand, 20, 20, 10, 20, 20, 10, 8, 8)}, {}},
    {{}, {Swipe::Left}},
    {{}, {Swipe::Right, 7, Swipe::Left}},
};

// The events the listeners had before gestures were pooled: the detectors' heap form.
std::vector<Event> heapEvents(const std::vector<FrameObjectInfo>& results) {
  FacePresenceDetector faces;
  SwipeGestureDetector swipes;
  std::vector<Event> events;
  for (const FrameObjectInfo& info : results) {
    for (GestureDetector* detector : {(GestureDetector*)&faces, (GestureDetector*)&swipes}) {
      GestureList gestures(detector->detect(info));
      for (size_t i = 0; i < gestures.size(); ++i) events.push_back(eventOf(gestures[i]));
    }
  }
  return events;
}

// Tracked objects come and go and swipes are found: every warm call that delivers their
// events allocates nothing, and the listener sees what the heap-built events carried.
class FrameEntryAllocationTracked : public ::testing::TestWithParam<Case> {};

TEST_P(FrameEntryAllocationTracked, DeliveringEventsAllocatesNothing) {
  const int width = GetParam().width, height = GetParam().height;
  const Rotate rotation = GetParam().rotation;
  const std::vector<cv::Mat> frames = movingScene(width, height);
  // Tracker thread only, until the engine is gone.
  std::vector<FrameObjectInfo> results;
  testing::FrameStepHooks hooks;
  hooks.tracker = [&](const Frame&, FrameObjectInfo& info) {
    const ScriptStep& step = kScript[results.size() % kScript.size()];
    info = makeInfo(info.getTimestamp(), step.objects, step.swipes);
    results.push_back(info);
  };
  std::unique_ptr<Engine::Private> engine(new Engine::Private(width, height, width, hooks));
  // With regions of interest, the region follows the first tracked object.
  ASSERT_EQ(0, engine->setParameter(Engine::RegionOfInterest, GetParam().roi ? 1 : 0));
  // Straight into the registry: no detector worker and no swipe detector adds results of
  // its own to the script's.
  NotingListener listener;
  std::vector<ObjectType> kinds;
  ASSERT_EQ(0, engine->getGestureListeners().addListener(Engine::FaceGesture, &listener, kinds));
  ASSERT_EQ(0, engine->getGestureListeners().addListener(Engine::SwipeGesture, &listener, kinds));

  const size_t warmUp = 2 * kScript.size(), measured = 3 * kScript.size();
  unsigned long long t = 1000;
  size_t next = 0;
  std::vector<long> allocations;
  std::vector<Event> measuredEvents;
  for (size_t i = 0; i < warmUp + measured + 1; ++i, t += 50) {
    const bool counted = i > warmUp;  // delivers a result of the measured frames
    const size_t before = listener.events.size();
    int result = -1;
    const long n = allocationsIn(
        [&] { result = engine->handleImage(t, frames[next++ % frames.size()].data, rotation); });
    ASSERT_EQ(0, result);
    if (counted) {
      allocations.push_back(n);
      measuredEvents.insert(measuredEvents.end(), listener.events.begin() + before,
                            listener.events.end());
    }
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().output().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  }
  EXPECT_EQ(std::vector<long>(measured, 0), allocations);

  // Every kind of event was among the measured ones.
  int appeared = 0, moved = 0, disappeared = 0, swiped = 0;
  for (const Event& e : measuredEvents) {
    if (e.type == Engine::SwipeGesture) {
      ++swiped;
      continue;
    }
    if (e.action == ObjectPresence::Appeared) ++appeared;
    if (e.action == ObjectPresence::Moved) ++moved;
    if (e.action == ObjectPresence::Disappeared) ++disappeared;
  }
  EXPECT_EQ(6, appeared);
  EXPECT_EQ(6, moved);
  EXPECT_EQ(6, disappeared);
  EXPECT_EQ(9, swiped);

  engine.reset();  // before the locals its hooks use; the tracker thread is joined
  // Every result but the last frame's was delivered.
  ASSERT_EQ(warmUp + measured + 1, results.size());
  results.pop_back();
  EXPECT_EQ(heapEvents(results), listener.events);
}

INSTANTIATE_TEST_SUITE_P(Cameras, FrameEntryAllocationTracked,
                         ::testing::Values(Case{640, 480, Rotate0, false},
                                           Case{640, 480, Rotate90, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return caseName(info.param);
                         });

// Cameras whose reduction allocates nothing once planned: OpenCV's area resize by a
// fractional factor (1600x720, 200x160) allocates inside and is left out, and so are
// regions of interest of a portrait camera (its whole frame at the detection scale).
INSTANTIATE_TEST_SUITE_P(
    Cameras, FrameEntryAllocationTest,
    ::testing::Values(Case{640, 480, Rotate0, false}, Case{640, 480, Rotate90, false},
                      Case{1280, 720, Rotate0, false}, Case{1280, 720, Rotate90, false},
                      Case{480, 640, Rotate90, false}, Case{1920, 1080, Rotate90, false},
                      Case{640, 480, Rotate0, true}, Case{640, 480, Rotate90, true},
                      Case{1280, 720, Rotate270, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

}  // namespace
}  // namespace Kestrix
