#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_motion.h"
#include "tracking/motion_estimator.h"
#include "tracking/synthetic_scene.h"

namespace Kestrix {
namespace {

using testing::texturedScene;

const int kBudget = 160 * 120;

// Frame f of a scene moving by (dx, dy) per frame: a window of the large scene whose
// origin moves the other way.
cv::Mat shiftedFrame(const cv::Mat& scene, cv::Size size, int dx, int dy, int f) {
  const int x0 = (scene.cols - size.width) / 2 - dx * f;
  const int y0 = (scene.rows - size.height) / 2 - dy * f;
  return scene(cv::Rect(x0, y0, size.width, size.height)).clone();
}

TEST(EdgeMotionState, FreshBlock) {
  EdgeMotionState* state = createEdgeMotionState(31, 17, 600);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->width, 31);
  EXPECT_EQ(state->height, 17);
  EXPECT_EQ(state->highThreshold, 2000);
  EXPECT_EQ(state->lowThreshold, 500);
  EXPECT_EQ(state->minThreshold, 200);
  EXPECT_EQ(state->imageScale, 1.0);
  EXPECT_EQ(state->frameCount, 0);
  EXPECT_EQ(state->current, 0);
  EXPECT_EQ(state->matchCount, 0);
  for (const EdgeFrame& slot : state->frames) {
    EXPECT_EQ(slot.featureCount, 0);
    EXPECT_EQ(slot.bucketEnd[255], 0);
    for (int i = 0; i < 600; ++i) {
      ASSERT_EQ(slot.gradient[i].magnitude, 0);
      ASSERT_EQ(slot.labels[i], 0);
    }
  }
  // Reallocating a slot releases its old arrays (the leak checker sees a miss).
  state->frames[0].allocate(700);
  destroyEdgeMotionState(state);
  destroyEdgeMotionState(nullptr);
}

TEST(EdgeMotionState, RefusesImagesLargerThanTheBudget) {
  EXPECT_THROW(createEdgeMotionState(161, 120, kBudget), std::invalid_argument);
  EXPECT_THROW(createEdgeMotionState(-1, 120, kBudget), std::invalid_argument);
  EdgeMotionState* empty = createEdgeMotionState(0, 0, 0);
  destroyEdgeMotionState(empty);
}

TEST(MotionEstimator, QueriesBeforeTheFirstUpdateGiveNothing) {
  MotionEstimator estimator;
  EXPECT_EQ(estimator.getState(), nullptr);
  const MotionEstimate g = estimator.getGlobalMotion();
  const MotionEstimate l = estimator.getLocalMotion(cv::Rect(0, 0, 50, 50));
  EXPECT_EQ(g.dx | g.dy | g.zoom | l.dx | l.dy | l.zoom, 0);
}

struct Shift {
  int dx;
  int dy;
};

class ShiftedSequence : public ::testing::TestWithParam<Shift> {};

TEST_P(ShiftedSequence, MeasuredFromTheFourthFrameOn) {
  const Shift shift = GetParam();
  const cv::Mat scene = texturedScene(480, 400, 11u);
  MotionEstimator estimator;
  // The working image is a quarter of the caller's frame.
  const double imageScale = 0.25;
  for (int f = 0; f < 8; ++f) {
    estimator.update(shiftedFrame(scene, cv::Size(160, 120), shift.dx, shift.dy, f), kBudget,
                     imageScale);
    const MotionEstimate global = estimator.getGlobalMotion();
    const MotionEstimate local = estimator.getLocalMotion(cv::Rect(160, 120, 320, 240));
    if (f < 3) {
      EXPECT_EQ(global.dx | global.dy | global.zoom, 0) << "frame " << f;
      EXPECT_EQ(local.dx | local.dy | local.zoom, 0) << "frame " << f;
      continue;
    }
    EXPECT_EQ(global.dx, shift.dx) << "frame " << f;
    EXPECT_EQ(global.dy, shift.dy) << "frame " << f;
    EXPECT_EQ(local.dx, shift.dx * 4) << "frame " << f;
    EXPECT_EQ(local.dy, shift.dy * 4) << "frame " << f;
    EXPECT_EQ(local.zoom, 0);
  }
  EXPECT_FALSE(estimator.isResizing());
  EXPECT_EQ(estimator.getState()->frameCount, 8);
}

INSTANTIATE_TEST_SUITE_P(, ShiftedSequence,
                         ::testing::Values(Shift{3, -2}, Shift{-5, 4}, Shift{1, 0}, Shift{0, -7},
                                           Shift{12, 9}, Shift{-20, -3}),
                         [](const ::testing::TestParamInfo<Shift>& info) {
                           auto name = [](int v) {
                             return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v);
                           };
                           return name(info.param.dx) + "_" + name(info.param.dy);
                         });

// A scale that maps no rectangle (0, negative, NaN, infinite) measures nothing, where the
// same frames with a real scale measure the shift.
class RefusedScale : public ::testing::TestWithParam<double> {};

TEST_P(RefusedScale, LocalQueriesGiveNoMotion) {
  const cv::Mat scene = texturedScene(480, 400, 11u);
  MotionEstimator good;
  MotionEstimator refused;
  for (int f = 0; f < 6; ++f) {
    const cv::Mat frame = shiftedFrame(scene, cv::Size(160, 120), 3, -2, f);
    good.update(frame, kBudget, 0.25);
    refused.update(frame, kBudget, GetParam());
  }
  const MotionEstimate measured = good.getLocalMotion(cv::Rect(160, 120, 320, 240));
  EXPECT_EQ(measured.dx, 12);
  EXPECT_EQ(measured.dy, -8);
  const MotionEstimate local = refused.getLocalMotion(cv::Rect(160, 120, 320, 240));
  EXPECT_EQ(local.dx, 0);
  EXPECT_EQ(local.dy, 0);
  EXPECT_EQ(local.zoom, 0);
  // The whole image does not depend on the scale.
  EXPECT_EQ(refused.getGlobalMotion().dx, 3);
}

INSTANTIATE_TEST_SUITE_P(, RefusedScale,
                         ::testing::Values(0.0, -0.25, std::nan(""), HUGE_VAL, -HUGE_VAL));

TEST(MotionEstimator, IdenticalFramesGiveNoMotion) {
  const cv::Mat frame = texturedScene(160, 120, 5u);
  MotionEstimator estimator;
  for (int f = 0; f < 7; ++f) {
    estimator.update(frame, kBudget, 1.0);
    const MotionEstimate global = estimator.getGlobalMotion();
    const MotionEstimate local = estimator.getLocalMotion(cv::Rect(30, 20, 60, 60));
    EXPECT_EQ(global.dx | global.dy | global.zoom | local.dx | local.dy, 0) << f;
    const EdgeMotionState* state = estimator.getState();
    // From the second frame on every edge pixel is static and makes no feature.
    if (f > 0) {
      EXPECT_EQ(state->frames[state->current].featureCount, 0) << f;
    }
  }
  // The thresholds have moved to half the mean static magnitude.
  EXPECT_NE(estimator.getState()->highThreshold, kInitialHighThreshold);
}

TEST(MotionEstimator, RectangleFollowsAnObjectOverAStillBackground) {
  const cv::Mat background = texturedScene(160, 120, 21u);
  const cv::Mat object = texturedScene(50, 50, 99u);
  MotionEstimator estimator;
  const double imageScale = 0.5;  // the caller's frame is 320 x 240
  for (int f = 0; f < 7; ++f) {
    cv::Mat frame = background.clone();
    object.copyTo(frame(cv::Rect(30 + 4 * f, 30 + 2 * f, 50, 50)));
    estimator.update(frame, kBudget, imageScale);
    if (f < 3) continue;
    // The object's previous box, in caller pixels.
    const cv::Rect onObject(2 * (30 + 4 * (f - 1)), 2 * (30 + 2 * (f - 1)), 100, 100);
    const MotionEstimate moving = estimator.getLocalMotion(onObject);
    EXPECT_EQ(moving.dx, 8) << f;
    EXPECT_EQ(moving.dy, 4) << f;
    const MotionEstimate still = estimator.getLocalMotion(cv::Rect(220, 10, 90, 60));
    EXPECT_EQ(still.dx, 0) << f;
    EXPECT_EQ(still.dy, 0) << f;
  }
}

TEST(MotionEstimator, SmallRectanglesGrowTo25PixelsAboutTheirCentre) {
  const cv::Mat scene = texturedScene(400, 300, 31u);
  MotionEstimator estimator;
  for (int f = 0; f < 5; ++f) {
    estimator.update(shiftedFrame(scene, cv::Size(160, 120), 2, 1, f), kBudget, 1.0);
  }
  estimator.getLocalMotion(cv::Rect(93, 43, 25, 25));
  const int grown = estimator.getState()->keptCount;
  EXPECT_GT(grown, 0);
  estimator.getLocalMotion(cv::Rect(100, 50, 10, 10));
  EXPECT_EQ(estimator.getState()->keptCount, grown);
  estimator.getLocalMotion(cv::Rect(100, 50, 11, 10));  // (25 - 11) / 2 = 7 as well
  EXPECT_EQ(estimator.getState()->keptCount, grown);
  estimator.getLocalMotion(cv::Rect(100, 50, 25, 25));
  EXPECT_NE(estimator.getState()->keptCount, grown);
}

TEST(MotionEstimator, LargeImagesAreReducedToTheBudget) {
  const cv::Mat scene = texturedScene(600, 600, 41u);
  MotionEstimator estimator;
  for (int f = 0; f < 6; ++f) {
    // 4 pixels at 160 x 160 are 3 at the working size of 120 x 120.
    estimator.update(shiftedFrame(scene, cv::Size(160, 160), 4, -4, f), kBudget, 0.25);
    ASSERT_TRUE(estimator.isResizing());
    EXPECT_DOUBLE_EQ(estimator.getResizeScale(), 0.75);
    ASSERT_EQ(estimator.getState()->width, 120);
    ASSERT_EQ(estimator.getState()->height, 120);
    if (f < 3) continue;
    // trunc(trunc(3 / 0.25) / 0.75) caller pixels; the global shift is in pixels of the
    // image given to update.
    const MotionEstimate local = estimator.getLocalMotion(cv::Rect(100, 100, 400, 400));
    EXPECT_EQ(local.dx, 16) << f;
    EXPECT_EQ(local.dy, -16) << f;
    const MotionEstimate global = estimator.getGlobalMotion();
    EXPECT_EQ(global.dx, 4) << f;
    EXPECT_EQ(global.dy, -4) << f;
  }
}

TEST(MotionEstimator, NewSizeOrBudgetStartsAFreshBlock) {
  const cv::Mat scene = texturedScene(400, 300, 51u);
  MotionEstimator estimator;
  for (int f = 0; f < 5; ++f) {
    estimator.update(shiftedFrame(scene, cv::Size(160, 120), 3, -2, f), kBudget, 1.0);
  }
  EXPECT_EQ(estimator.getGlobalMotion().dx, 3);
  // Another size: three frames without a result again.
  for (int f = 5; f < 10; ++f) {
    estimator.update(shiftedFrame(scene, cv::Size(150, 100), 3, -2, f), kBudget, 1.0);
    EXPECT_EQ(estimator.getState()->frameCount, f - 4);
    EXPECT_EQ(estimator.getGlobalMotion().dx, f < 8 ? 0 : 3) << f;
  }
  // Another budget for the same size, here one that forces a reduction.
  estimator.update(shiftedFrame(scene, cv::Size(150, 100), 3, -2, 10), 10000, 1.0);
  EXPECT_EQ(estimator.getState()->frameCount, 1);
  EXPECT_TRUE(estimator.isResizing());
  EXPECT_LE(estimator.getState()->width * estimator.getState()->height, 10000);
}

TEST(MotionEstimator, RecoversTheZoomOfAScaledScene) {
  struct Case {
    double factor;  // per frame, about the image centre
    int lowest;
    int highest;
  };
  // trunc(200 (1 - k) / (1 + k)) = 5 for k = 0.95 and trunc(250 (1 - k) / (1 + k)) = -6 for
  // k = 1.05; pairs that do not follow the zoom pull the fit towards 0.
  const Case cases[] = {{0.95, 3, 6}, {1.05, -7, -4}};
  const cv::Mat scene = texturedScene(480, 360, 61u);
  for (const Case& c : cases) {
    MotionEstimator estimator;
    for (int f = 0; f < 7; ++f) {
      const double z = std::pow(c.factor, f);
      const cv::Mat warp = (cv::Mat_<double>(2, 3) << z, 0, 80 - z * 240, 0, z, 60 - z * 180);
      cv::Mat frame;
      cv::warpAffine(scene, frame, warp, cv::Size(160, 120), cv::INTER_LINEAR);
      estimator.update(frame, kBudget, 1.0);
      if (f < 3) continue;
      const int zoom = estimator.getGlobalMotion().zoom;
      EXPECT_GE(zoom, c.lowest) << c.factor << " frame " << f;
      EXPECT_LE(zoom, c.highest) << c.factor << " frame " << f;
    }
  }
}

class OddSizes : public ::testing::TestWithParam<cv::Size> {};

// Sizes far from the working size, narrow and short ones included, run clean (the
// sanitizer builds check every access) and still see no motion in a still scene.
TEST_P(OddSizes, RunCleanAndStayStillOnStillFrames) {
  const cv::Size size = GetParam();
  const cv::Mat scene = texturedScene(size.width + 60, size.height + 60, 71u);
  MotionEstimator estimator;
  for (int f = 0; f < 6; ++f) {
    estimator.update(shiftedFrame(scene, size, 2, 1, f), kBudget, 1.0);
    const MotionEstimate g = estimator.getGlobalMotion();
    const MotionEstimate l =
        estimator.getLocalMotion(cv::Rect(0, 0, size.width / 2 + 1, size.height));
    EXPECT_LE(std::abs(g.dx), 30);
    EXPECT_LE(std::abs(g.dy), 30);
    EXPECT_LE(std::abs(l.dx), 30);
    EXPECT_LE(std::abs(l.dy), 30);
  }
  const cv::Mat still = shiftedFrame(scene, size, 0, 0, 0);
  for (int f = 0; f < 5; ++f) estimator.update(still, kBudget, 1.0);
  const MotionEstimate g = estimator.getGlobalMotion();
  EXPECT_EQ(g.dx | g.dy | g.zoom, 0);
}

INSTANTIATE_TEST_SUITE_P(, OddSizes,
                         ::testing::Values(cv::Size(151, 97), cv::Size(97, 151), cv::Size(33, 21),
                                           cv::Size(31, 3), cv::Size(17, 2), cv::Size(5, 5),
                                           cv::Size(3, 40), cv::Size(1, 1), cv::Size(127, 151)),
                         [](const ::testing::TestParamInfo<cv::Size>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(MotionEstimator, NonContinuousImagesAreReadRowByRow) {
  const cv::Mat scene = texturedScene(400, 300, 81u);
  MotionEstimator estimator;
  for (int f = 0; f < 5; ++f) {
    const int x0 = 120 - 3 * f;
    const cv::Mat view = scene(cv::Rect(x0, 90, 160, 120));  // a view into the scene
    ASSERT_FALSE(view.isContinuous());
    estimator.update(view, kBudget, 1.0);
  }
  EXPECT_EQ(estimator.getGlobalMotion().dx, 3);
  EXPECT_EQ(estimator.getGlobalMotion().dy, 0);
}

}  // namespace
}  // namespace Kestrix
