#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kestrix/kestrix.h>

#include "detection/detector_set.h"
#include "engine/engine_private.h"
#include "gesture_test_support.h"
#include "support/frame_step_hooks.h"
#include "support/gate.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::RecordingListener;
using testing::Rendezvous;
using testing::waitFor;

typedef std::vector<std::string> Log;

class NullMotionListener : public MotionListener {
 public:
  void onMotion(const Motion&) override {}
};

TEST(EngineGestureRegistrationTest, ResultsBeforeInit) {
  Engine engine;
  Log log;
  RecordingListener a("a", &log);
  NullMotionListener m;
  EXPECT_EQ(-2, engine.registerGestureListener(0, nullptr));
  EXPECT_EQ(-2, engine.unregisterGestureListener(6, nullptr));
  EXPECT_EQ(-3, engine.registerGestureListener(6, &a));
  EXPECT_EQ(-3, engine.unregisterGestureListener(6, &a));
  EXPECT_EQ(-3, engine.registerMotionListener(m));
  EXPECT_EQ(-3, engine.unregisterMotionListener(m));
}

struct RegistrationCase {
  int type;
  int expected;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) {
  *os << "type " << c.type << " -> " << c.expected;
}

class EngineRegistrationResultTest : public ::testing::TestWithParam<RegistrationCase> {};

// Every object kind's model fails to load.
struct WithoutModels : DetectionBackend {
  EmbeddedModel modelFor(ObjectType) const override { return EmbeddedModel{nullptr, 0}; }
};
const WithoutModels withoutModels{};

// Object kinds whose model does not load (-1), types not served (-2); a refused
// registration leaves nothing behind.
TEST_P(EngineRegistrationResultTest, RefusedRegistrationLeavesNothingRegistered) {
  const RegistrationCase& c = GetParam();
  Engine::Private engine(64, 48, 64, FrameSteps::plain(), withoutModels);
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  EXPECT_EQ(c.expected, engine.registerGestureListener(c.type, &a));
  EXPECT_EQ(c.expected, engine.registerGestureListener(c.type, &a));
  EXPECT_EQ(-2, engine.unregisterGestureListener(c.type, &a));
  EXPECT_EQ(-2, engine.unregisterGestureListener(c.type, &b));
}

INSTANTIATE_TEST_SUITE_P(Types, EngineRegistrationResultTest,
                         ::testing::Values(RegistrationCase{0, -1}, RegistrationCase{1, -1},
                                           RegistrationCase{2, -1}, RegistrationCase{3, -1},
                                           RegistrationCase{4, -2}, RegistrationCase{5, -2},
                                           RegistrationCase{7, -2}, RegistrationCase{-1, -2}));

TEST(EngineGestureRegistrationTest, MotionListenersAreAccepted) {
  Engine engine;
  ASSERT_EQ(0, engine.init(64, 48, 0));
  NullMotionListener m;
  EXPECT_EQ(0, engine.registerMotionListener(m));
  EXPECT_EQ(0, engine.registerMotionListener(m));
  EXPECT_EQ(0, engine.unregisterMotionListener(m));
  EXPECT_EQ(0, engine.unregisterMotionListener(m));
}

// The engine's own parts, driven from the tests.
class EnginePrivateTest : public ::testing::Test {
 protected:
  EnginePrivateTest() : engine(64, 48, 64, steps, withoutModels), image(64 * 48, 128), next(100) {}

  // Feeds frames until the condition holds; each frame hands the oldest result to the
  // gesture listeners. The frames alternate in brightness, so that the scene never turns
  // idle however many frames the tracker thread refuses as busy.
  template <typename Condition>
  bool feedUntil(Condition condition) {
    return waitFor([&] {
      std::fill(image.begin(), image.end(), (unsigned char)(next / 100 % 2 ? 128 : 200));
      const int r = engine.handleImage(next, image.data(), Rotate0);
      EXPECT_EQ(0, r);
      next += 100;
      return condition();
    });
  }

  // Set before frames flow.
  testing::FrameStepHooks steps;
  Engine::Private engine;
  std::vector<unsigned char> image;
  unsigned long long next;
};

TEST_F(EnginePrivateTest, RefusedPresenceRegistrationDiscardsTheEntry) {
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  EXPECT_EQ(-1, engine.registerGestureListener(2, &a));
  EXPECT_TRUE(engine.getGestureListeners().getListeners(2).empty());
  // The next listener of the type is its first again.
  std::vector<ObjectType> kinds;
  EXPECT_EQ(0, engine.getGestureListeners().addListener(2, &b, kinds));
  EXPECT_EQ(std::vector<ObjectType>{Face}, kinds);
}

// Each swipe registration takes the frame detector once more, each unregistration
// (of the earliest occurrence) gives it back; the detector outlives its last listener.
TEST_F(EnginePrivateTest, SwipeRegistrationsCountTheFrameDetector) {
  Log log;
  RecordingListener a("a", &log), b("b", &log), c("c", &log);
  std::vector<ObjectType> kinds;
  GestureListenerRegistry& registry = engine.getGestureListeners();
  FrameDetectorTable& table = engine.getFrameDetectorTable();
  registry.addListener(6, &a, kinds);
  registry.addListener(6, &b, kinds);
  EXPECT_EQ(-1, table.getRefCount(6));
  EXPECT_EQ(0, engine.registerGestureListener(6, &a));
  EXPECT_EQ((std::vector<GestureListener*>{&a, &b, &a}), registry.getListeners(6));
  EXPECT_EQ(1, table.getRefCount(6));
  EXPECT_EQ(0, engine.registerGestureListener(6, &b));
  EXPECT_EQ(2, table.getRefCount(6));
  EXPECT_EQ(0, engine.unregisterGestureListener(6, &a));
  EXPECT_EQ((std::vector<GestureListener*>{&b, &a, &b}), registry.getListeners(6));
  EXPECT_EQ(1, table.getRefCount(6));
  // A listener that is not registered gives nothing back.
  EXPECT_EQ(-2, engine.unregisterGestureListener(6, &c));
  EXPECT_EQ(1, table.getRefCount(6));
  EXPECT_EQ(0, engine.unregisterGestureListener(6, &b));
  EXPECT_EQ(0, table.getRefCount(6));
  EXPECT_NE(nullptr, table.getDetector(6));
}

// Swipe entries added on the tracker thread reach the listeners with their frame's
// timestamp, a later call after that frame.
TEST_F(EnginePrivateTest, TrackerResultsAreDispatchedByLaterFrames) {
  steps.tracker = [](const Frame& frame, FrameObjectInfo& info) {
    info.addSwipeEntry(SwipeEntry((frame.getTimestamp() / 100) % 2));
    info.addSwipeEntry(SwipeEntry(7));
  };
  struct Keeper : GestureListener {
    void onGesture(Gesture* g) override {
      std::lock_guard<std::mutex> lock(mutex);
      swipes.push_back(std::make_pair(g->getTimestamp(), static_cast<Swipe*>(g)->getDirection()));
    }
    size_t count() {
      std::lock_guard<std::mutex> lock(mutex);
      return swipes.size();
    }
    std::mutex mutex;
    std::vector<std::pair<unsigned long long, int>> swipes;
  } keeper;
  std::vector<ObjectType> kinds;
  engine.getGestureListeners().addListener(6, &keeper, kinds);

  const unsigned long long first = next;
  ASSERT_TRUE(feedUntil([&] { return keeper.count() >= 3; }));
  std::lock_guard<std::mutex> lock(keeper.mutex);
  unsigned long long previous = 0;
  for (const auto& s : keeper.swipes) {
    EXPECT_GE(s.first, first);
    EXPECT_LT(s.first, next - 100);  // never the frame of the same call
    EXPECT_GT(s.first, previous);
    EXPECT_EQ(static_cast<int>((s.first / 100) % 2), s.second);
    previous = s.first;
  }
  EXPECT_GE(engine.getCounts()["handle_image stop"], 3u);
}

// Calls the engine back from inside its callback.
class ReentrantEngineListener : public GestureListener {
 public:
  ReentrantEngineListener(Engine::Private& engine, std::vector<unsigned char>& image)
      : engine(engine), image(image) {}
  void onGesture(Gesture*) override {
    Log log;
    RecordingListener other("other", &log);
    std::vector<int> r;
    r.push_back(engine.handleImage(1000000, image.data(), Rotate0));
    r.push_back(engine.registerGestureListener(6, &other));
    r.push_back(engine.registerGestureListener(0, &other));
    r.push_back(engine.unregisterGestureListener(6, this));
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(r);
  }
  size_t calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }
  Engine::Private& engine;
  std::vector<unsigned char>& image;
  std::mutex mutex;
  std::vector<std::vector<int>> results;
};

TEST_F(EnginePrivateTest, ReentryFromAGestureListenerIsRefusedWithoutDeadlock) {
  steps.tracker = [](const Frame&, FrameObjectInfo& info) { info.addSwipeEntry(SwipeEntry(0)); };
  ReentrantEngineListener listener(engine, image);
  std::vector<ObjectType> kinds;
  engine.getGestureListeners().addListener(6, &listener, kinds);
  ASSERT_TRUE(feedUntil([&] { return listener.calls() >= 2; }));
  {
    std::lock_guard<std::mutex> lock(listener.mutex);
    for (const std::vector<int>& r : listener.results)
      EXPECT_EQ((std::vector<int>{-2, -2, -2, -2}), r);
  }
  EXPECT_EQ(std::vector<GestureListener*>{&listener}, engine.getGestureListeners().getListeners(6));
  EXPECT_TRUE(engine.getGestureListeners().getListeners(0).empty());
  // Outside the callback the same calls work.
  EXPECT_EQ(0, engine.unregisterGestureListener(6, &listener));
  EXPECT_TRUE(engine.getGestureListeners().getListeners(6).empty());
}

// Once both engines deliver at the same time, each on its own thread, calls the other
// engine from inside its delivery.
class CrossEngineListener : public GestureListener {
 public:
  CrossEngineListener(Rendezvous& bothDelivering, Engine::Private& other,
                      GestureListener& otherListener)
      : bothDelivering(bothDelivering), other(other), otherListener(otherListener) {}
  void onGesture(Gesture*) override {
    if (done) return;
    met = bothDelivering.arriveAndWait();
    Log log;
    RecordingListener newcomer("newcomer", &log);
    std::vector<unsigned char> image(64 * 48, 128);
    results.push_back(other.handleImage(1000000, image.data(), Rotate0));
    results.push_back(other.registerGestureListener(0, &newcomer));
    results.push_back(other.unregisterGestureListener(6, &otherListener));
    done = true;
  }
  Rendezvous& bothDelivering;
  Engine::Private& other;
  GestureListener& otherListener;
  // Written on the delivering thread, read after it has been joined.
  bool met = false;
  std::vector<int> results;
  std::atomic<bool> done{false};
};

// Without the refusal each engine would wait for the other's registry while holding its
// own: the test's timeout catches that hang.
TEST(EngineGestureDeliveryTest, CallsIntoAnotherEngineFromADeliveryAreRefused) {
  testing::FrameStepHooks hooks;
  hooks.tracker = [](const Frame&, FrameObjectInfo& info) { info.addSwipeEntry(SwipeEntry(0)); };
  Engine::Private first(64, 48, 64, hooks, withoutModels), second(64, 48, 64, hooks, withoutModels);
  Rendezvous bothDelivering(2);
  std::unique_ptr<CrossEngineListener> listeners[2];
  Engine::Private* engines[2] = {&first, &second};
  // Each listener is registered with one engine and unregistered, refused, by the other.
  struct Placeholder : GestureListener {
    void onGesture(Gesture*) override {}
  } placeholders[2];
  listeners[0].reset(new CrossEngineListener(bothDelivering, second, placeholders[1]));
  listeners[1].reset(new CrossEngineListener(bothDelivering, first, placeholders[0]));
  for (int i = 0; i < 2; ++i) {
    std::vector<ObjectType> kinds;
    ASSERT_EQ(0, engines[i]->getGestureListeners().addListener(6, listeners[i].get(), kinds));
    ASSERT_EQ(0, engines[i]->getGestureListeners().addListener(6, &placeholders[i], kinds));
  }

  std::thread cameras[2];
  bool delivered[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    cameras[i] = std::thread([&, i] {
      std::vector<unsigned char> image(64 * 48, 128);
      unsigned long long t = 100;
      delivered[i] = waitFor([&] {
        engines[i]->handleImage(t += 100, image.data(), Rotate0);
        return listeners[i]->done.load();
      });
    });
  }
  for (std::thread& camera : cameras) camera.join();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(delivered[i]);
    EXPECT_TRUE(listeners[i]->met);
    EXPECT_EQ((std::vector<int>{-2, -2, -2}), listeners[i]->results);
    GestureListenerRegistry& registry = engines[i]->getGestureListeners();
    EXPECT_EQ((std::vector<GestureListener*>{listeners[i].get(), &placeholders[i]}),
              registry.getListeners(6));
    EXPECT_TRUE(registry.getListeners(0).empty());
  }
}

// Refused presence registrations and accepted swipe registrations from two threads
// while frames flow (the tracker thread runs the frame-detector table meanwhile).
TEST_F(EnginePrivateTest, ConcurrentRegistrationsLeaveNothingRegistered) {
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  std::atomic<int> running(2);
  std::vector<std::thread> threads;
  for (GestureListener* l : std::vector<GestureListener*>{&a, &b}) {
    threads.emplace_back([&, l] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(-1, engine.registerGestureListener(i % 4, l));
        EXPECT_EQ(0, engine.registerGestureListener(6, l));
        EXPECT_EQ(-2, engine.unregisterGestureListener(i % 4, l));
        EXPECT_EQ(0, engine.unregisterGestureListener(6, l));
      }
      --running;
    });
  }
  // Frames keep flowing on this thread meanwhile.
  EXPECT_TRUE(feedUntil([&] { return running == 0; }));
  for (std::thread& t : threads) t.join();
  for (int type : {0, 1, 2, 3, 6})
    EXPECT_TRUE(engine.getGestureListeners().getListeners(type).empty());
  EXPECT_EQ(0, engine.getFrameDetectorTable().getRefCount(6));
}

}  // namespace
}  // namespace Kestrix
