#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <kestrix/gesture_listener.h>
#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>
#include <kestrix/state_listener.h>

#include "core/frame_rotation.h"
#include "detection/detection_test_support.h"
#include "detection/detector_set.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "support/frame_step_hooks.h"
#include "support/wait_for.h"

namespace Kestrix {

// Found by argument-dependent lookup for the failure messages.
static std::ostream& operator<<(std::ostream& out, const Rectangle<unsigned int>& a) {
  return out << "(" << a.left << ", " << a.top << ", " << a.right << ", " << a.bottom << ")";
}

namespace {

using testing::waitFor;

typedef Rectangle<unsigned int> Area;

const Rotate kRotations[] = {Rotate0, Rotate90, Rotate180, Rotate270};

class StateRecorder : public StateListener {
 public:
  void onStateChanged(int state) override { states.push_back(state); }
  std::vector<int> states;
};

class AreaRecorder : public MotionListener {
 public:
  void onMotion(const Motion& motion) override {
    std::vector<Area> areas;
    const Motion::Areas range = motion.getAreas();
    for (AreaIteratorHandle it = range.first; it != range.second; ++it) areas.push_back(*it);
    EXPECT_EQ(areas.empty(), motion.isEmpty());
    frames.push_back(areas);
  }
  std::vector<std::vector<Area> > frames;
};

class ThrowingMotionListener : public MotionListener {
 public:
  void onMotion(const Motion&) override { throw std::runtime_error("listener"); }
};

class NullListener : public GestureListener {
 public:
  void onGesture(Gesture*) override {}
};

// A 640x480 camera: uniform background with, optionally, a bright square at (192, 128),
// 64 pixels wide. Grid cells are 21.3 camera pixels square (the grid's 22 rows end 7
// pixels short of the bottom); the square covers grid columns 9 to 11 and rows 6 to 8
// exactly (camera columns 192 to 255, rows 128 to 191).
const cv::Rect kSquare(192, 128, 64, 64);

cv::Mat cameraFrame(bool square, cv::Size size = cv::Size(640, 480), cv::Rect where = kSquare) {
  cv::Mat frame(size, CV_8UC1, cv::Scalar(50));
  if (square) frame(where).setTo(200);
  return frame;
}

class MotionStepTest : public ::testing::Test {
 protected:
  void makeEngine(int width, int height,
                  const testing::FrameStepHooks& hooks = testing::FrameStepHooks()) {
    engine.reset();
    steps = hooks;
    engine.reset(new Engine::Private(width, height, width, steps, detection));
  }
  ~MotionStepTest() override { engine.reset(); }

  uint32_t count(const std::string& name) {
    const std::map<std::string, uint32_t> counts = engine->getCounts();
    std::map<std::string, uint32_t>::const_iterator it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }
  // A frame that must be handed over; waits until the tracker thread is done with it.
  void feedAndWait(unsigned long long t, const cv::Mat& frame, Rotate rotation = Rotate0) {
    const uint32_t stops = count("tracker_loop stop");
    const uint32_t starts = count("tracker_loop start");
    ASSERT_EQ(0, engine->handleImage(t, frame.data, rotation));
    ASSERT_EQ(starts + 1, count("tracker_loop start"))
        << "frame at " << t << " was not handed over";
    ASSERT_TRUE(waitFor([&] { return count("tracker_loop stop") == stops + 1; }));
    ASSERT_TRUE(waitFor([&] { return engine->getTrackerLoop().isIdling(); }));
  }

  testing::FrameStepHooks steps;
  // The detector workers' models and searches; set before a kind is enabled.
  testing::DetectionHooks detection;
  std::unique_ptr<Engine::Private> engine;
};

// Still frames without tracked objects turn the engine idle on the first one more than
// 1000 units after the last activity; state listeners hear it once; the next moving
// frame is handed over and makes the engine active again.
TEST_F(MotionStepTest, IdleAfterStillnessActiveOnMotion) {
  makeEngine(640, 480);
  StateRecorder states;
  engine->registerStateListener(&states);
  const cv::Mat still = cameraFrame(false);
  feedAndWait(1000, still);  // the first frame moves everywhere
  feedAndWait(1600, still);
  feedAndWait(2000, still);  // 1000 after the last activity: not yet idle
  EXPECT_EQ(std::vector<int>({1}), states.states);
  EXPECT_EQ(0u, count("handle_image skip"));

  // 2011: the first frame past the period limit of the last hand-over.
  EXPECT_EQ(0, engine->handleImage(2011, still.data, Rotate0));
  EXPECT_EQ(0, engine->getState());
  EXPECT_EQ(std::vector<int>({1, 0}), states.states);
  EXPECT_EQ(0, engine->handleImage(2500, still.data, Rotate0));
  EXPECT_EQ(std::vector<int>({1, 0}), states.states);
  EXPECT_EQ(2u, count("handle_image skip"));
  EXPECT_EQ(3u, count("tracker_loop start"));

  feedAndWait(2600, cameraFrame(true));
  EXPECT_EQ(std::vector<int>({1, 0, 1}), states.states);
  // The square's cells fit the background again when it goes, but the last activity
  // was 400 units ago.
  feedAndWait(3000, still);
  EXPECT_EQ(1, engine->getState());
  EXPECT_EQ(2u, count("handle_image skip"));
  engine->unregisterStateListener(&states);
}

// While a result lists tracked objects and no motion listener is registered, the
// motion detector is not updated and the engine does not turn idle.
TEST_F(MotionStepTest, TrackedObjectsKeepTheEngineActive) {
  testing::FrameStepHooks hooks;
  hooks.tracker = [](const Frame&, FrameObjectInfo& info) {
    std::map<int, ObjectPosition> positions;
    positions.insert(
        std::make_pair(5, ObjectPosition(5, Face, 320, 240, 100, 320, 240, 100, 80, 80)));
    info = FrameObjectInfo(info.getTimestamp(), positions);
  };
  makeEngine(640, 480, hooks);
  const cv::Mat still = cameraFrame(false);
  feedAndWait(1000, still);  // no result yet: the detector runs, every cell moves
  const cv::Mat_<bool> mask = engine->getMotionDetector().getMotionMask();
  EXPECT_EQ(22 * 30, cv::countNonZero(mask));
  for (unsigned long long t = 2500; t <= 8500; t += 1500) feedAndWait(t, still);
  EXPECT_EQ(22 * 30, cv::countNonZero(mask)) << "the detector was updated";
  EXPECT_EQ(0u, count("handle_image skip"));
  EXPECT_EQ(1, engine->getState());

  // With a motion listener it runs again: the same frame is still now.
  AreaRecorder areas;
  engine->registerMotionListener(areas);
  feedAndWait(9000, still);
  EXPECT_EQ(0, cv::countNonZero(mask));
  ASSERT_EQ(1u, areas.frames.size());
  EXPECT_TRUE(areas.frames[0].empty());
  engine->unregisterMotionListener(areas);
}

// The caller's clock steps back (a camera reset): the period limit and the idle timeout
// restart from the new timestamp instead of wrapping (which turned the engine idle at
// once and let every frame pass the limit).
TEST_F(MotionStepTest, ClockStepBackRestartsPeriodLimitAndIdleTimeout) {
  makeEngine(640, 480);
  StateRecorder states;
  engine->registerStateListener(&states);
  const cv::Mat still = cameraFrame(false);
  feedAndWait(100000, still);  // the first frame moves everywhere
  feedAndWait(100500, still);
  feedAndWait(500, still);  // back: handed over, not idle
  EXPECT_EQ(0, engine->handleImage(505, still.data, Rotate0));
  EXPECT_EQ(1u, count("tracker_loop skip period_limit"));
  feedAndWait(1500, still);  // 1000 after the restart: not yet idle
  EXPECT_EQ(std::vector<int>({1}), states.states);
  EXPECT_EQ(0u, count("handle_image skip"));
  EXPECT_EQ(0, engine->handleImage(1511, still.data, Rotate0));
  EXPECT_EQ(std::vector<int>({1, 0}), states.states);
  EXPECT_EQ(1u, count("handle_image skip"));

  // Back again while idle, and once more: each step restarts both.
  feedAndWait(200, still);
  EXPECT_EQ(std::vector<int>({1, 0, 1}), states.states);
  feedAndWait(150, still);
  EXPECT_EQ(0, engine->handleImage(155, still.data, Rotate0));
  EXPECT_EQ(2u, count("tracker_loop skip period_limit"));
  engine->unregisterStateListener(&states);
}

// The listeners get the moving areas in camera pixels, one per grid row of a blob; the
// frame's rotation does not change them. The square covers camera rows 128 to 191, box
// rows 8 to 11 of the working image, and the grid cells of 4/3 box rows 6 to 8 exactly.
TEST_F(MotionStepTest, MotionAreasInCameraPixelsUnderEveryRotation) {
  const std::vector<Area> squareAreas = {
      {192, 130, 255, 151}, {192, 152, 255, 173}, {192, 174, 255, 195}};
  for (Rotate rotation : kRotations) {
    makeEngine(640, 480);
    AreaRecorder areas;
    engine->registerMotionListener(areas);
    feedAndWait(1000, cameraFrame(false), rotation);
    feedAndWait(1100, cameraFrame(false), rotation);
    feedAndWait(1200, cameraFrame(true), rotation);
    ASSERT_EQ(3u, areas.frames.size());
    // First frame: 22 full rows; row r spans (480 r) / 22 to (480 (r + 1)) / 22 - 1.
    ASSERT_EQ(22u, areas.frames[0].size());
    EXPECT_EQ(Area({0, 0, 639, 20}), areas.frames[0][0]);
    EXPECT_EQ(Area({0, 458, 639, 479}), areas.frames[0][21]);
    EXPECT_TRUE(areas.frames[1].empty());
    EXPECT_EQ(squareAreas, areas.frames[2]) << "rotation " << rotation;
    engine.reset();
  }
}

TEST_F(MotionStepTest, ThrowingMotionListenerFailsTheFrame) {
  makeEngine(640, 480);
  ThrowingMotionListener listener;
  engine->registerMotionListener(listener);
  const cv::Mat still = cameraFrame(false);
  EXPECT_EQ(-6, engine->handleImage(1000, still.data, Rotate0));
  EXPECT_EQ(1, engine->getState());
  EXPECT_EQ(0u, count("tracker_loop start"));
  engine->unregisterMotionListener(listener);
  // The failed frame set no activity: only a moving frame is handed over now.
  feedAndWait(1100, cameraFrame(true));
}

TEST_F(MotionStepTest, RegionAroundTheLowestObjectId) {
  makeEngine(640, 480);
  std::map<int, ObjectPosition> positions;
  positions.insert(std::make_pair(7, ObjectPosition(7, Fist, 100, 100, 0, 0, 0, 0, 40, 40)));
  positions.insert(std::make_pair(3, ObjectPosition(3, Face, 400, 300, 0, 0, 0, 0, 100, 60)));
  cv::Mat_<bool> mask(22, 30, false);
  mask(0, 0) = true;
  // Object 3: (350, 270, 100, 60), W = 320.
  RoiSpec roi = engine->getRoiBasedOn(positions, mask, Rotate0);
  EXPECT_EQ(cv::Rect(240, 140, 320, 320), roi.rect);
  // Without objects, the blob: cell (0, 0) is (0, 0, 21, 21), W = 240.
  roi = engine->getRoiBasedOn(std::map<int, ObjectPosition>(), mask, Rotate0);
  EXPECT_EQ(cv::Rect(0, 0, 240, 240), roi.rect);
}

// Parameter 1002 on: detection runs on the region around the moving blob, or around the
// tracked object, or on the whole frame when nothing moves; a detection comes out in
// turned camera pixels wherever it was searched (within the rounding of the region's
// 2/3 scale). The background is textured, so that the tracker's histogram equalisation
// leaves few black pixels; the square is brighter than all of it and stays 255.
class RegionStepTest : public MotionStepTest {
 protected:
  RegionStepTest() : background(480, 640, CV_8UC1) {
    cv::RNG rng(7);
    rng.fill(background, cv::RNG::UNIFORM, 20, 100);
  }
  cv::Mat textured(bool square) {
    cv::Mat frame = background.clone();
    if (square) frame(kSquare).setTo(250);
    return frame;
  }

  struct Pass {
    cv::Size searched;
    std::vector<cv::Rect> found;
  };

  void startDetection() {
    detection = fake.hooks();
    detection.searchWith = [this](ObjectType, bool, const cv::Mat& image,
                                  std::vector<cv::Rect>& objects,
                                  std::vector<cv::Rect>& partialObjects) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        searched = image.size();
      }
      // Only a solid bright block is found: the background's own brightest grey level,
      // scattered pixels that equalisation also turns to 255, is not (or the tracker would
      // follow the whole frame as an object).
      const cv::Mat bright = image >= 254;
      objects.clear();
      const int count = cv::countNonZero(bright);
      if (count > 0 && count == cv::boundingRect(bright).area())
        objects.push_back(cv::boundingRect(bright));
      partialObjects.clear();
      return true;
    };
    ASSERT_EQ(0, engine->setParameter(Engine::RegionOfInterest, 1));
    ASSERT_EQ(0, engine->registerGestureListener(Face, &listener));
  }
  // Feeds a frame and waits for its detection pass.
  Pass detect(unsigned long long t, const cv::Mat& frame, Rotate rotation) {
    Pass pass;
    {
      std::lock_guard<std::mutex> lock(mutex);
      searched = cv::Size();
    }
    feedAndWait(t, frame, rotation);
    unsigned long long delivered = 0;
    EXPECT_TRUE(waitFor([&] {
      engine->getLastDetectionResults(&delivered);
      return delivered == t;
    })) << "no detection pass for "
        << t;
    pass.found = engine->getLastDetectionResults().objects[Face];
    std::lock_guard<std::mutex> lock(mutex);
    pass.searched = searched;
    return pass;
  }
  void expectNear(const cv::Rect& expected, const std::vector<cv::Rect>& found, const char* what) {
    ASSERT_EQ(1u, found.size()) << what;
    EXPECT_NEAR(expected.x, found[0].x, 2) << what;
    EXPECT_NEAR(expected.y, found[0].y, 2) << what;
    EXPECT_NEAR(expected.width, found[0].width, 4) << what;
    EXPECT_NEAR(expected.height, found[0].height, 4) << what;
  }
  ~RegionStepTest() override { engine.reset(); }

  cv::Mat background;
  testing::FakeSearch fake;
  NullListener listener;
  std::mutex mutex;
  cv::Size searched;
};

TEST_F(RegionStepTest, RegionFromMotionOrNoneUnderEveryRotation) {
  const cv::Size whole(160 + 16, 120 + 16), region(160 + 16, 160 + 16);
  for (Rotate rotation : kRotations) {
    makeEngine(640, 480);
    startDetection();
    const bool quarter = rotation == Rotate90 || rotation == Rotate270;
    const cv::Size turnedWhole = quarter ? cv::Size(whole.height, whole.width) : whole;
    // All cells move: the whole mask needs a region wider than the frame.
    EXPECT_EQ(turnedWhole, detect(1000, textured(false), rotation).searched);
    EXPECT_EQ(turnedWhole, detect(1200, textured(false), rotation).searched);
    // The blob (cells 9..11 x 5..8) is (189, 105, 63, 84): W = 240 at (101, 27).
    const Pass pass = detect(1400, textured(true), rotation);
    EXPECT_EQ(region, pass.searched) << "rotation " << rotation;
    expectNear(rotateRect(kSquare, cv::Size(640, 480), rotation, true), pass.found, "blob");
    engine.reset();
  }
}

TEST_F(RegionStepTest, RegionAroundATrackedObjectUnderEveryRotation) {
  for (Rotate rotation : kRotations) {
    // The tracker reports the square as object 1, in turned coordinates.
    const cv::Rect turned = rotateRect(kSquare, cv::Size(640, 480), rotation, true);
    testing::FrameStepHooks hooks;
    hooks.tracker = [turned](const Frame&, FrameObjectInfo& info) {
      std::map<int, ObjectPosition> positions;
      const int cx = turned.x + turned.width / 2, cy = turned.y + turned.height / 2;
      positions.insert(std::make_pair(
          1, ObjectPosition(1, Face, cx, cy, 100, cx, cy, 100, turned.width, turned.height)));
      info = FrameObjectInfo(info.getTimestamp(), positions);
    };
    makeEngine(640, 480, hooks);
    startDetection();
    detect(1000, textured(true), rotation);
    // Around the object (192, 128, 64, 64): W = 240 at (104, 40).
    const Pass pass = detect(1200, textured(true), rotation);
    EXPECT_EQ(cv::Size(176, 176), pass.searched) << "rotation " << rotation;
    expectNear(turned, pass.found, "object");
    engine.reset();
  }
}

// Wide cameras whose reduced grid image would have a row more than the grid; with
// motion listeners, the region and every rotation. Meant for the address sanitizer.
TEST_F(MotionStepTest, WideCamerasStayInsideTheGrid) {
  const cv::Size cameras[] = {cv::Size(1600, 720), cv::Size(2340, 1080)};
  for (const cv::Size& size : cameras) {
    makeEngine(size.width, size.height);
    AreaRecorder areas;
    engine->registerMotionListener(areas);
    ASSERT_EQ(0, engine->setParameter(Engine::RegionOfInterest, 1));
    EXPECT_EQ(cv::Size(30, 13), engine->getMotionDetector().getMotionMask().size());
    for (int i = 0; i < 8; ++i) {
      const cv::Rect where(100 + 150 * i, 200, 200, 200);
      feedAndWait(1000 + 100 * i, cameraFrame(i % 2 == 1, size, where), kRotations[i % 4]);
    }
    ASSERT_EQ(8u, areas.frames.size());
    EXPECT_EQ(13u, areas.frames[0].size()) << size;
    EXPECT_EQ(Area({0, 0, (unsigned)size.width - 1, (unsigned)size.height / 13 - 1}),
              areas.frames[0][0]);
    EXPECT_FALSE(areas.frames[3].empty());
    for (const std::vector<Area>& frame : areas.frames)
      for (const Area& a : frame) {
        EXPECT_LT(a.right, (unsigned)size.width);
        EXPECT_LT(a.bottom, (unsigned)size.height);
      }
    engine->unregisterMotionListener(areas);
    engine.reset();
  }
}

}  // namespace
}  // namespace Kestrix
