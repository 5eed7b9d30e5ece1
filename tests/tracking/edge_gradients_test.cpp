#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/core.hpp>

#include "tracking/edge_front_end.h"

namespace Kestrix {
namespace {

struct Gradients {
  int width;
  int height;
  std::vector<int32_t> smoothed;
  std::vector<GradientSample> samples;
  const GradientSample& at(int x, int y) const { return samples[y * width + x]; }
};

Gradients gradientsOfImage(const cv::Mat& image) {
  Gradients g{image.cols, image.rows, std::vector<int32_t>(image.total()),
              std::vector<GradientSample>(image.total())};
  std::vector<uint16_t> temp(image.total());
  smoothImage(image.data, g.width, g.height, temp.data(), g.smoothed.data());
  computeGradients(g.width, g.height, g.smoothed.data(), g.samples.data());
  return g;
}

// Gradients of the field s(x, y) = a x + b y, whose Sobel components are 8a and 8b.
Gradients gradientsOfRamp(int a, int b) {
  Gradients g{5, 5, std::vector<int32_t>(25), std::vector<GradientSample>(25)};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) g.smoothed[y * 5 + x] = 100000 + a * x + b * y;
  }
  computeGradients(5, 5, g.smoothed.data(), g.samples.data());
  return g;
}

// The sample at the centre of the ramp's 5 x 5 field.
GradientSample rampCentre(int a, int b) { return gradientsOfRamp(a, b).at(2, 2); }

TEST(ComputeGradients, StepEdgesPointFromDarkToBright) {
  struct Case {
    const char* name;
    bool vertical;     // the step runs down the image (dark and bright side by side)
    bool brightFirst;  // bright on the left or on top
    int angle;
  };
  const Case cases[] = {{"bright right", true, false, 0},
                        {"bright below", false, false, 16384},
                        {"bright left", true, true, 32768},
                        {"bright above", false, true, 49152}};
  for (const Case& c : cases) {
    cv::Mat image(24, 24, CV_8UC1, cv::Scalar(c.brightFirst ? 200 : 40));
    const cv::Rect second = c.vertical ? cv::Rect(12, 0, 12, 24) : cv::Rect(0, 12, 24, 12);
    image(second).setTo(c.brightFirst ? 40 : 200);
    const Gradients g = gradientsOfImage(image);
    int edgePixels = 0;
    for (int y = 3; y < 21; ++y) {
      for (int x = 3; x < 21; ++x) {
        const GradientSample& s = g.at(x, y);
        if (s.magnitude == 0) continue;
        ++edgePixels;
        EXPECT_EQ(s.angle, c.angle) << c.name << " at " << x << "," << y;
      }
    }
    EXPECT_GT(edgePixels, 18 * 4) << c.name;
  }
}

TEST(ComputeGradients, OuterRowsAndColumnsAreZero) {
  const Gradients g = gradientsOfRamp(300, 200);
  for (int i = 0; i < 5; ++i) {
    for (const GradientSample* s : {&g.at(i, 0), &g.at(i, 4), &g.at(0, i), &g.at(4, i)}) {
      EXPECT_EQ(s->magnitude, 0);
      EXPECT_EQ(s->angle, 0);
    }
  }
}

TEST(ComputeGradients, MagnitudeAndAngleOfTheSobelVector) {
  struct Case {
    int a;
    int b;
  };
  // Axis-aligned, diagonal, every quadrant, and components above 65535 (halved).
  const Case cases[] = {{100, 0},   {0, 100},      {-100, 0},      {0, -100}, {100, 100},
                        {-70, 130}, {-90, -40},    {55, -210},     {321, 17}, {1, 1000},
                        {12000, 0}, {9000, -9000}, {-15000, 4000}, {3, 7}};
  const double pi = 3.14159265358979323846;
  for (const Case& c : cases) {
    const GradientSample s = rampCentre(c.a, c.b);
    const double gx = 8.0 * c.a;
    const double gy = 8.0 * c.b;
    const double length = std::hypot(gx, gy);
    EXPECT_NEAR(s.magnitude, length, length * 0.004 + 1.0) << c.a << "," << c.b;
    double expected = std::atan2(gy, gx) * 65536.0 / (2.0 * pi);
    if (expected < 0) expected += 65536.0;
    double error = std::fabs(s.angle - expected);
    error = std::min(error, 65536.0 - error);
    // The table is read at the slope truncated to 1/256.
    EXPECT_LE(error, 42.0) << c.a << "," << c.b;
    EXPECT_GE(s.angle, 0);
    EXPECT_LE(s.angle, 65536);
  }
}

TEST(ComputeGradients, ExactValuesOfTheFixedPointForm) {
  // Along an axis the factor is 16384: the magnitude is the component itself.
  EXPECT_EQ(rampCentre(125, 0).magnitude, 1000);
  EXPECT_EQ(rampCentre(0, -125).angle, 49152);
  // Halved once: 96000 becomes 48000, then is shifted back.
  EXPECT_EQ(rampCentre(12000, 0).magnitude, 96000);
  // Equal components: slope 1, factor 23170, angle an eighth of a turn.
  const GradientSample diagonal = rampCentre(100, 100);
  EXPECT_EQ(diagonal.magnitude, (800 * 23170) >> 14);
  EXPECT_EQ(diagonal.angle, 8192);
  EXPECT_EQ(rampCentre(-100, 100).angle, 24576);
  // Positive x and a slightly negative y: 65536, the same direction as 0.
  EXPECT_EQ(rampCentre(1000, -1).angle, 65536);
}

TEST(ComputeGradients, ConstantImageLabelsNothing) {
  for (int v : {1, 128, 255}) {
    const cv::Mat image(30, 40, CV_8UC1, cv::Scalar(v));
    const Gradients g = gradientsOfImage(image);
    int largest = 0;
    for (int y = 2; y < 28; ++y) {
      for (int x = 2; x < 38; ++x) largest = std::max(largest, g.at(x, y).magnitude);
    }
    EXPECT_LE(largest, 89) << v;
    std::vector<int32_t> labels(g.samples.size());
    std::vector<EdgePoint> edges(kEdgeListCapacity);
    int count = 0;
    suppressNonMaxima(g.samples.data(), labels.data(), edges.data(), &count, 40, 30,
                      kInitialHighThreshold, kInitialLowThreshold, kInitialMinThreshold);
    EXPECT_EQ(count, 0);
    for (int32_t l : labels) ASSERT_EQ(l, EdgeNone);
  }
}

}  // namespace
}  // namespace Kestrix
