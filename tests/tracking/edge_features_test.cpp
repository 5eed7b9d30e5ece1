#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_front_end.h"

namespace Kestrix {
namespace {

// Labels and gradients of a hand-made edge map, buffers of exactly its size.
class EdgeMap : public ::testing::Test {
 protected:
  void SetUp() override { resize(24, 24); }
  void resize(int w, int h) {
    width = w;
    height = h;
    labels.assign(static_cast<size_t>(w) * h, EdgeNone);
    gradient.assign(static_cast<size_t>(w) * h, GradientSample{0, 0});
    previous.assign(static_cast<size_t>(w) * h, GradientSample{0, 0});
    features.assign(kFeatureCapacity, EdgeFeature{-1, -1, -1, -1, -1, -1});
  }
  void set(int x, int y, int label, int angle, int magnitude = 3000) {
    labels[y * width + x] = label;
    gradient[y * width + x] = GradientSample{magnitude, angle};
  }
  void trace(int x, int y, int offset, int* length, int* change) {
    *length = 12345;
    *change = 12345;
    traceEdge(labels.data(), width, gradient.data(), x, y, offset, length, change);
  }
  void extract() {
    staticSum = 0;
    staticCount = 0;
    featureCount = -1;
    extractEdgeFeatures(gradient.data(), previous.data(), labels.data(), width, height, &staticSum,
                        &staticCount, features.data(), &featureCount);
  }

  int width = 0;
  int height = 0;
  std::vector<int32_t> labels;
  std::vector<GradientSample> gradient;
  std::vector<GradientSample> previous;
  std::vector<EdgeFeature> features;
  int staticSum = 0;
  int staticCount = 0;
  int featureCount = 0;
};

TEST_F(EdgeMap, StraightTracesStopBeyondFourPixels) {
  // A vertical edge (gradient angle 0): both traces run along it, down and up.
  for (int y = 2; y < 22; ++y) set(10, y, EdgeStrong, 0);
  int length, change;
  trace(10, 10, 4, &length, &change);
  EXPECT_EQ(length, 1280);
  EXPECT_EQ(change, 0);
  trace(10, 10, -4, &length, &change);
  EXPECT_EQ(length, 1280);
  EXPECT_EQ(change, 0);

  // A diagonal edge running down-right, gradient up-right: three diagonal steps.
  resize(24, 24);
  for (int i = 2; i < 22; ++i) set(i, i, EdgeWeak, 57344);
  trace(10, 10, 4, &length, &change);
  EXPECT_EQ(length, 1086);
  EXPECT_EQ(change, 0);
  trace(10, 10, -4, &length, &change);
  EXPECT_EQ(length, 1086);
}

TEST_F(EdgeMap, TracesStopAtATurnAndFailAtADeadEnd) {
  for (int y = 8; y < 12; ++y) set(10, y, EdgeFaint, 0);
  set(10, 12, EdgeFaint, 3000);  // turned by more than 2048, two pixels below
  int length, change;
  trace(10, 10, 4, &length, &change);
  EXPECT_EQ(length, 512);
  EXPECT_EQ(change, -3000);
  // Upwards the edge ends after two pixels.
  trace(10, 10, -4, &length, &change);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(change, 0);
  // Differences are taken modulo a turn: 100 and 65000 lie 636 apart.
  resize(24, 24);
  set(10, 10, EdgeStrong, 100);
  for (int y = 11; y < 20; ++y) set(10, y, EdgeStrong, 65000);
  trace(10, 10, 4, &length, &change);
  EXPECT_EQ(length, 1280);
  EXPECT_EQ(change, 636);
}

TEST_F(EdgeMap, TraceGoingRoundForEightStepsFails) {
  // Two pixels whose preferred steps lead to each other: the trace never moves away.
  set(10, 10, EdgeStrong, 0);
  set(9, 10, EdgeStrong, 64000);
  int length, change;
  trace(10, 10, 4, &length, &change);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(change, 0);
}

TEST_F(EdgeMap, ChangedStrongPixelsBecomeFeatures) {
  // A vertical edge with a turn near its lower end; the previous frame had nothing.
  for (int y = 2; y < 22; ++y) set(12, y, EdgeStrong, 0);
  set(12, 17, EdgeStrong, 2500);
  for (int y = 2; y < 22; ++y) set(4, y, EdgeWeak, 0);  // weak pixels make no feature
  extract();
  EXPECT_EQ(staticCount, 0);
  // Rows 7 to 16 trace five pixels up; below row 16 the upward and downward traces meet
  // the turned pixel or the end of the edge.
  std::vector<int> rows;
  for (int i = 0; i < featureCount; ++i) {
    const EdgeFeature& f = features[i];
    EXPECT_EQ(f.x, 12);
    EXPECT_EQ(f.pixelIndex, f.y * width + f.x);
    EXPECT_EQ(f.angle, f.y == 17 ? 2500 : 0);
    rows.push_back(f.y);
    if (f.y == 14) {
      // Down: the turn lies three pixels below, change -2500 over 768.
      EXPECT_EQ(f.curvatureA, -2500 * 256 / 768);
      EXPECT_EQ(f.curvatureA, -833);  // truncated towards zero
      EXPECT_EQ(f.curvatureB, 0);
    }
  }
  const std::vector<int> expected = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(features[featureCount].x, -1);  // nothing written past the count
}

TEST_F(EdgeMap, UnchangedEdgePixelsAreStaticAndCounted) {
  struct Case {
    int m0;
    int a0;
    int m1;
    int a1;
    bool isStatic;
  };
  const Case cases[] = {{1000, 0, 1000, 0, true},
                        {100, 0, 124, 0, true},
                        {100, 0, 125, 0, false},
                        {124, 0, 100, 0, true},
                        {125, 0, 100, 0, false},
                        {1000, 100, 1000, 2147, true},
                        {1000, 100, 1000, 2148, false},
                        {1000, 65000, 1000, 500, true},
                        {1000, 0, 0, 0, false},
                        {4, 0, 4, 0, true},
                        {3, 0, 3, 0, false}};
  for (const Case& c : cases) {
    resize(24, 24);
    for (int y = 2; y < 22; ++y) {
      set(12, y, EdgeStrong, c.a0, c.m0);
      previous[y * width + 12] = GradientSample{c.m1, c.a1};
    }
    extract();
    if (c.isStatic) {
      EXPECT_EQ(featureCount, 0) << c.m0 << "," << c.m1 << "," << c.a0 << "," << c.a1;
      EXPECT_EQ(staticCount, 20);
      EXPECT_EQ(staticSum, 20 * c.m0);
    } else {
      EXPECT_EQ(staticCount, 0) << c.m0 << "," << c.m1 << "," << c.a0 << "," << c.a1;
      EXPECT_GT(featureCount, 0);
    }
  }
}

TEST_F(EdgeMap, StaticWeakPixelsCountButFaintOnesDoNot) {
  for (int y = 2; y < 22; ++y) {
    set(6, y, EdgeWeak, 0, 700);
    set(12, y, EdgeFaint, 0, 300);
    set(18, y, EdgeLinked, 0, 900);
  }
  previous = gradient;
  extract();
  EXPECT_EQ(featureCount, 0);
  EXPECT_EQ(staticCount, 40);
  EXPECT_EQ(staticSum, 20 * 700 + 20 * 900);
}

TEST_F(EdgeMap, FeatureListStopsAtItsCapacity) {
  // Every inner pixel strong on a vertical-edge gradient: about 85000 candidates.
  resize(300, 300);
  for (int y = 2; y < 298; ++y) {
    for (int x = 2; x < 298; ++x) set(x, y, EdgeStrong, 0);
  }
  extract();
  EXPECT_EQ(featureCount, kFeatureCapacity);
  for (int i = 1; i < featureCount; ++i) {
    ASSERT_LT(features[i - 1].pixelIndex, features[i].pixelIndex) << i;
  }
}

TEST(AdaptEdgeThresholds, HalfTheMeanStaticMagnitude) {
  EdgeMotionState* state = createEdgeMotionState(8, 8, 64);
  adaptEdgeThresholds(state, 0, 0);
  EXPECT_EQ(state->highThreshold, 2000);
  EXPECT_EQ(state->lowThreshold, 500);
  EXPECT_EQ(state->minThreshold, 200);
  adaptEdgeThresholds(state, 1001, 2);  // 250.25
  EXPECT_EQ(state->highThreshold, 250);
  EXPECT_EQ(state->lowThreshold, 62);
  EXPECT_EQ(state->minThreshold, 31);
  adaptEdgeThresholds(state, 0, 0);
  EXPECT_EQ(state->highThreshold, 250);
  destroyEdgeMotionState(state);
}

}  // namespace
}  // namespace Kestrix
