/*
 * Runs whole engines on 320 x 240 pictures and checks what detection publishes: rectangles, pass
 * count, black level, reference and worker counts. Each case builds an engine for the size and
 * stride of its frames, registers a listener for the face kind and feeds frames with timestamps
 * 150 apart. Results come from another thread, so the waiting cases send a frame and then read the
 * latest results on every poll, until their condition holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>

#include "core/frame_rotation.h"
#include "detection/detector_set.h"
#include "engine/engine_private.h"
#include "support/photos.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::waitFor;

class NullListener : public GestureListener {
 public:
  void onGesture(Gesture*) override {}
};

// Intersection over union: 1 for equal rectangles, 0 for disjoint ones. A 100 x 100 box shifted 25
// pixels sideways shares 7500 of 12500, exactly 0.6, which the tests' strict comparison rejects.
double overlap(const cv::Rect& a, const cv::Rect& b) {
  const double common = (a & b).area();
  return common / (a.area() + b.area() - common);
}

// The astronaut's face in a 320x240 crop of the photo (camera pixels).
const cv::Rect kFace(110, 65, 100, 100);

cv::Mat astronautCamera() {
  const cv::Mat photo = testing::loadPhoto("astronaut.png");
  if (photo.empty()) return photo;
  // A bare crop would keep the photo's row stride; the clone packs the rows, and callers pass its
  // step to the engine.
  return photo(cv::Rect(63, 0, 320, 240)).clone();
}

// A real photo fed as camera frames: the face worker finds the face, mapped back to the
// caller's frame.
TEST(DetectionEngine, FindsAFaceInCameraFrames) {
  const cv::Mat camera = astronautCamera();
  if (camera.empty()) GTEST_SKIP() << "astronaut.png not available (python3-skimage, image codecs)";
  Engine::Private engine(camera.cols, camera.rows, (int)camera.step[0]);
  NullListener listener;
  ASSERT_EQ(0, engine.registerGestureListener(Face, &listener));
  EXPECT_EQ(1, testing::countThreadsNamed("QRV_Face"));

  unsigned long long t = 1000;
  DetectionResults results;
  ASSERT_TRUE(waitFor([&] {
    engine.handleImage(t, camera.data, Rotate0);
    t += 150;
    int passes = 0;
    results = engine.getLastDetectionResults(nullptr, &passes);
    return passes > 0 && !results.objects[Face].empty();
  })) << "no face found";
  ASSERT_EQ(1u, results.objects[Face].size());
  EXPECT_GT(overlap(results.objects[Face][0], kFace), 0.6) << results.objects[Face][0];
  const int black = engine.getBlackLevel();
  EXPECT_GE(black, 0);
  EXPECT_LE(black, 50);
  EXPECT_GE(engine.getCounts()["detector stop"], 1u);

  EXPECT_EQ(0, engine.unregisterGestureListener(Face, &listener));
}

// A camera mounted a quarter turn off: the frames come turned counter-clockwise and the
// engine turns them back; the face is reported in turned coordinates.
TEST(DetectionEngine, FindsAFaceInTurnedFrames) {
  cv::Mat camera = astronautCamera();
  if (camera.empty()) GTEST_SKIP() << "astronaut.png not available (python3-skimage, image codecs)";
  rotateImage(camera, Rotate270);
  // The size is that of the frame as delivered, here 240 wide and 320 high. The 270 and 90 turns
  // add up to a full one, so kFace applies unchanged.
  Engine::Private engine(camera.cols, camera.rows, (int)camera.step[0]);
  NullListener listener;
  ASSERT_EQ(0, engine.registerGestureListener(Face, &listener));
  unsigned long long t = 1000;
  DetectionResults results;
  ASSERT_TRUE(waitFor([&] {
    engine.handleImage(t, camera.data, Rotate90);
    t += 150;
    results = engine.getLastDetectionResults();
    return !results.objects[Face].empty();
  })) << "no face found";
  EXPECT_GT(overlap(results.objects[Face][0], kFace), 0.6) << results.objects[Face][0];
}

TEST(DetectionEngine, ABlackFrameIsNotSearched) {
  const cv::Mat black(240, 320, CV_8UC1, cv::Scalar(0));
  Engine::Private engine(320, 240, 320);
  NullListener listener;
  ASSERT_EQ(0, engine.registerGestureListener(Face, &listener));
  unsigned long long t = 1000;
  ASSERT_TRUE(waitFor([&] {
    engine.handleImage(t, const_cast<uint8_t*>(black.data), Rotate0);
    t += 150;
    int passes = 0;
    engine.getLastDetectionResults(nullptr, &passes);
    // Waiting on the pass count, not on objects, shows that the empty result below follows a
    // finished pass and not one still to come.
    return passes > 0;
  }));
  EXPECT_EQ(100, engine.getBlackLevel());
  EXPECT_TRUE(engine.getLastDetectionResults().objects.empty());
}

// Registration on one host thread while frames flow on another: clean under the thread
// sanitizer, and the kind's count ends where the registrations leave it.
TEST(DetectionEngine, RegistrationWhileFramesFlow) {
  const cv::Mat camera = astronautCamera();
  const cv::Mat frame = camera.empty() ? cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)) : camera;
  Engine::Private engine(320, 240, (int)frame.step[0]);
  NullListener a, b;
  std::atomic<bool> done(false);
  std::thread registrar([&] {
    // Each round takes the count through 1, 2, 1 and 0, so the kind falls out of use and returns
    // 40 times while frames arrive.
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(0, engine.registerGestureListener(Face, &a));
      EXPECT_EQ(0, engine.registerGestureListener(Face, &b));
      EXPECT_EQ(0, engine.unregisterGestureListener(Face, &a));
      EXPECT_EQ(0, engine.unregisterGestureListener(Face, &b));
    }
    EXPECT_EQ(0, engine.registerGestureListener(Face, &b));
    done = true;
  });
  unsigned long long t = 1000;
  while (!done) {
    // The quotient grows by one per frame, so the turn cycles 2, 3, 0, 1 from t = 1000.
    engine.handleImage(t, const_cast<uint8_t*>(frame.data), (Rotate)(t / 150 % 4));
    t += 150;
  }
  // Joining first makes the counts final: only the last registration of b remains.
  registrar.join();
  EXPECT_EQ(1, engine.getDetectorLoop().getDetectorSet().getRefCount(Face));
  EXPECT_EQ(1, engine.getDetectorLoop().getDetectorSet().getWorkerCount());
}

}  // namespace
}  // namespace Kestrix
