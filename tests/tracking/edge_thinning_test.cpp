#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_front_end.h"

namespace Kestrix {
namespace {

// A gradient field to label, with buffers of exactly its size.
class Suppression : public ::testing::Test {
 protected:
  void SetUp() override { resize(20, 16); }

  void resize(int w, int h) {
    width = w;
    height = h;
    gradient.assign(static_cast<size_t>(w) * h, GradientSample{0, 0});
    labels.assign(static_cast<size_t>(w) * h, 7);  // stale values to be cleared
    edges.assign(kEdgeListCapacity, EdgePoint{-1, -1});
    count = 0;
  }
  GradientSample& at(int x, int y) { return gradient[y * width + x]; }
  int label(int x, int y) const { return labels[y * width + x]; }
  void run(int high = 2000, int low = 500, int min = 200) {
    suppressNonMaxima(gradient.data(), labels.data(), edges.data(), &count, width, height, high,
                      low, min);
  }

  int width = 0;
  int height = 0;
  std::vector<GradientSample> gradient;
  std::vector<int32_t> labels;
  std::vector<EdgePoint> edges;
  int count = 0;
};

TEST_F(Suppression, LabelsMaximaAlongTheGradientByThreshold) {
  // Columns of equal magnitude with gradient angle 0: each column is a maximum across
  // it when its neighbour columns are lower.
  const int magnitudes[] = {2500, 600, 300, 150};
  const int expected[] = {EdgeStrong, EdgeWeak, EdgeFaint, EdgeNone};
  for (int i = 0; i < 4; ++i) {
    const int x = 3 + 4 * i;
    for (int y = 0; y < height; ++y) at(x, y) = GradientSample{magnitudes[i], 0};
  }
  run();
  for (int i = 0; i < 4; ++i) {
    const int x = 3 + 4 * i;
    for (int y = 2; y < height - 2; ++y) EXPECT_EQ(label(x, y), expected[i]) << i << "," << y;
    // Outside the examined area nothing is labelled.
    for (int y : {0, 1, height - 2, height - 1}) EXPECT_EQ(label(x, y), EdgeNone);
  }
  // Strong pixels only, in raster order.
  ASSERT_EQ(count, height - 4);
  for (int k = 0; k < count; ++k) {
    EXPECT_EQ(edges[k].x, 3);
    EXPECT_EQ(edges[k].y, 2 + k);
  }
}

TEST_F(Suppression, ComparesTheNeighboursInTheNearestOfEightDirections) {
  struct Case {
    int angle;
    int dx;  // the neighbour compared on one side
    int dy;
  };
  const Case cases[] = {{0, 1, 0},      {4095, 1, 0},    {4096, 1, 1},  {16384, 0, 1},
                        {32768, -1, 0}, {40000, -1, -1}, {61440, 1, 0}, {65536, 1, 0},
                        {24576, -1, 1}, {57344, 1, -1}};
  for (const Case& c : cases) {
    resize(9, 9);
    for (GradientSample& s : gradient) s = GradientSample{1000, c.angle};
    at(4, 4) = GradientSample{3000, c.angle};
    // Raising either neighbour along the direction to the centre's value suppresses it.
    at(4 + c.dx, 4 + c.dy).magnitude = 3000;
    run();
    EXPECT_EQ(label(4, 4), EdgeNone) << c.angle;
    resize(9, 9);
    for (GradientSample& s : gradient) s = GradientSample{1000, c.angle};
    at(4, 4) = GradientSample{3000, c.angle};
    at(4 - c.dx, 4 - c.dy).magnitude = 3000;
    run();
    EXPECT_EQ(label(4, 4), EdgeNone) << c.angle;
    // Neighbours off the direction do not matter.
    resize(9, 9);
    for (GradientSample& s : gradient) s = GradientSample{1000, c.angle};
    at(4, 4) = GradientSample{3000, c.angle};
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if ((dx || dy) && !(dx == c.dx && dy == c.dy) && !(dx == -c.dx && dy == -c.dy)) {
          at(4 + dx, 4 + dy).magnitude = 5000;
        }
      }
    }
    run();
    EXPECT_EQ(label(4, 4), EdgeStrong) << c.angle;
  }
}

TEST_F(Suppression, HysteresisLinksWeakChainsTouchingStrongPixels) {
  for (GradientSample& s : gradient) s.magnitude = 0;
  labels.assign(labels.size(), EdgeNone);
  auto set = [&](int x, int y, int l) { labels[y * width + x] = l; };
  set(5, 5, EdgeStrong);
  set(6, 5, EdgeWeak);
  set(7, 6, EdgeWeak);
  set(8, 7, EdgeWeak);
  set(4, 4, EdgeWeak);
  set(9, 8, EdgeFaint);
  set(10, 9, EdgeWeak);   // touches the chain only through a faint pixel
  set(15, 12, EdgeWeak);  // alone
  edges[0] = EdgePoint{5, 5};
  count = 1;
  followHysteresis(labels.data(), edges.data(), &count, width);
  ASSERT_EQ(count, 5);
  // Breadth first, neighbours in the order right, down-right, down, ..., up-right.
  const EdgePoint order[] = {{5, 5}, {6, 5}, {4, 4}, {7, 6}, {8, 7}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(edges[k].x, order[k].x) << k;
    EXPECT_EQ(edges[k].y, order[k].y) << k;
  }
  for (const EdgePoint& p : order) {
    if (p.x != 5) {
      EXPECT_EQ(label(p.x, p.y), EdgeLinked);
    }
  }
  EXPECT_EQ(label(5, 5), EdgeStrong);
  EXPECT_EQ(label(9, 8), EdgeFaint);
  EXPECT_EQ(label(10, 9), EdgeWeak);
  EXPECT_EQ(label(15, 12), EdgeWeak);
}

TEST_F(Suppression, EdgeListStopsAtItsCapacity) {
  // Every other column a strong maximum: about 78000 strong pixels in 400 x 400.
  resize(400, 400);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) at(x, y) = GradientSample{x % 2 ? 3000 : 600, 0};
  }
  run();
  EXPECT_EQ(count, kEdgeListCapacity);
  // Past the list's end the pixels are still labelled.
  EXPECT_EQ(label(397, 397), EdgeStrong);
  EXPECT_EQ(edges[kEdgeListCapacity - 1].y, 2 + (kEdgeListCapacity - 1) / 198);

  // A full list takes no linked pixel.
  for (int y = 2; y < height - 2; ++y) labels[y * width + 2] = EdgeWeak;
  followHysteresis(labels.data(), edges.data(), &count, width);
  EXPECT_EQ(count, kEdgeListCapacity);
  EXPECT_EQ(label(2, 2), EdgeWeak);
}

}  // namespace
}  // namespace Kestrix
