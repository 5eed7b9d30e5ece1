#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include "core/downscale_kernels.h"
#include "core/frame_scaling.h"
#include "support/images.h"
#include "support/log_capture.h"

namespace Kestrix {
namespace {

using testing::noiseImage;

// The box steps as plain formulas: the truncated mean of each 2x2 or 4x4 block.
cv::Mat boxReference(const cv::Mat& src, int factor) {
  cv::Mat out(src.rows / factor, src.cols / factor, CV_8UC1);
  for (int r = 0; r < out.rows; ++r)
    for (int c = 0; c < out.cols; ++c) {
      int sum = 0;
      for (int i = 0; i < factor; ++i)
        for (int j = 0; j < factor; ++j) sum += src.at<uint8_t>(factor * r + i, factor * c + j);
      out.at<uint8_t>(r, c) = (uint8_t)(sum / (factor * factor));
    }
  return out;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

struct PlanCase {
  int width, height;
  double scale;
  int quarterSteps;
  bool halveStep;
  bool finalResize;
  bool twoThirds = false;  // the final resize runs as the 2/3 area step
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// Each plan shape gives exactly the box steps (truncating after each step) followed by
// the area resize of the remaining factor.
TEST_P(PlanTest, MatchesBoxStepsThenAreaResize) {
  const PlanCase& p = GetParam();
  const cv::Mat src = noiseImage(p.width, p.height, p.width * 31 + p.height);
  FrameDownscaler downscaler;
  cv::Mat dst;
  ASSERT_EQ(1, downscaler.resize(src, dst, p.scale));
  EXPECT_EQ(p.quarterSteps, downscaler.getQuarterSteps());
  EXPECT_EQ(p.halveStep, downscaler.hasHalveStep());
  EXPECT_EQ(p.finalResize, downscaler.hasFinalResize());
  EXPECT_EQ(p.twoThirds, downscaler.hasTwoThirdsResize());

  cv::Mat expected = src.clone();
  for (int i = 0; i < p.quarterSteps; ++i) expected = boxReference(expected, 4);
  if (p.halveStep) expected = boxReference(expected, 2);
  if (p.finalResize) {
    cv::Mat resized;
    cv::resize(expected, resized, cv::Size(), downscaler.getRemainingScale(),
               downscaler.getRemainingScale(), cv::INTER_AREA);
    expected = resized;
  }
  EXPECT_TRUE(sameBytes(expected, dst)) << "output " << dst.cols << "x" << dst.rows;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PlanTest,
    ::testing::Values(
        PlanCase{640, 480, 0.25, 1, false, false},                // one 4:1 step to 160x120
        PlanCase{1280, 720, 0.125, 1, true, false},               // 4:1 then 2:1, not an 8x8 mean
        PlanCase{320, 240, 0.5, 0, true, false},                  // one 2:1 step
        PlanCase{1920, 1080, 160.0 / 1920, 1, true, true, true},  // 4:1, 2:1, 2/3 area step
        PlanCase{1920, 1088, 160.0 / 1920, 1, true, true},        // 240x136: area resize by 2/3
        PlanCase{960, 540, 160.0 / 960, 1, false, true, true},    // 4:1, 2/3 area step
        PlanCase{240, 135, 2.0 / 3, 0, false, true, true},        // 2/3 area step alone
        PlanCase{241, 135, 2.0 / 3, 0, false, true},              // 241 columns: area resize
        PlanCase{720, 480, 160.0 / 720, 1, false, true},          // 4:1, area resize by 8/9
        PlanCase{176, 144, 160.0 / 176, 0, false, true},          // area resize alone
        PlanCase{63, 50, 0.25, 0, false, true},                   // too narrow for a 4:1 step
        PlanCase{64, 50, 0.25, 1, false, false},                  // 64 columns: one 4:1 step
        PlanCase{127, 60, 0.5, 0, false, true},                   // too narrow for a 2:1 step
        PlanCase{128, 61, 0.5, 0, true, false},                   // odd height: last row unused
        PlanCase{642, 483, 0.25000009, 1, false, true},           // tolerance of the 4:1 test
        PlanCase{640, 480, 0.2500002, 0, true, true},             // just above it: 2:1 then resize
        PlanCase{200, 150, 0.5, 0, true, false},                  // row tail of the 2:1 blocks
        PlanCase{10240, 70, 1.0 / 64, 3, false, false},           // in-place intermediate steps
        PlanCase{10240, 130, 1.0 / 128, 3, true, false},          // three 4:1 then 2:1, in place
        PlanCase{100, 80, 1.6, 0, false, true}),                  // enlarging: area resize alone
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
             std::to_string(info.index);
    });

// The 2/3 area step gives the bytes of the image library's area resize by 2/3, whose
// outputs are ninths of whole numbers and so never ties: random, near-white, black and
// white, and low images, sides multiples of 3, packed and strided.
TEST(TwoThirdsStep, EqualsTheAreaResize) {
  cv::RNG rng(31);
  for (int round = 0; round < 80; ++round) {
    const int width = 3 * rng.uniform(1, 120), height = 3 * rng.uniform(1, 50);
    const int pad = round % 2 ? 7 : 0;
    cv::Mat big(height, width + pad, CV_8UC1);
    switch (round % 4) {
      case 0: rng.fill(big, cv::RNG::UNIFORM, 0, 256); break;
      case 1: rng.fill(big, cv::RNG::UNIFORM, 248, 256); break;
      case 2:
        rng.fill(big, cv::RNG::UNIFORM, 0, 2);
        big *= 255;
        break;
      default: rng.fill(big, cv::RNG::UNIFORM, 0, 5); break;
    }
    const cv::Mat src = big(cv::Rect(0, 0, width, height));
    cv::Mat expected;
    cv::resize(src, expected, cv::Size(), 2.0 / 3, 2.0 / 3, cv::INTER_AREA);
    cv::Mat out(height / 3 * 2, width / 3 * 2, CV_8UC1, cv::Scalar(0xAB));
    scaleTwoThirds(out.data, src.data, width, height, (int)src.step[0]);
    ASSERT_TRUE(sameBytes(expected, out)) << width << "x" << height << " round " << round;
  }
}

TEST(FrameDownscaler, TwoThirdsStepIntoAnExistingNonContinuousDestination) {
  const cv::Mat src = noiseImage(960, 540, 12);
  cv::Mat canvas(100, 200, CV_8UC1, cv::Scalar(7));
  cv::Mat dst = canvas(cv::Rect(10, 5, 160, 90));
  FrameDownscaler downscaler;
  ASSERT_EQ(1, downscaler.resize(src, dst, 160.0 / 960));
  ASSERT_TRUE(downscaler.hasTwoThirdsResize());
  EXPECT_EQ(canvas.data + 5 * canvas.step[0] + 10, dst.data);
  cv::Mat expected;
  cv::resize(boxReference(src, 4), expected, cv::Size(), 2.0 / 3, 2.0 / 3, cv::INTER_AREA);
  EXPECT_TRUE(sameBytes(expected, dst));
  EXPECT_EQ(7, canvas.at<uint8_t>(4, 10));
  EXPECT_EQ(7, canvas.at<uint8_t>(5, 9));
}

TEST(FrameDownscaler, ReadsSubImagesWithTheirOwnStride) {
  const cv::Mat big = noiseImage(700, 520, 7);
  const cv::Mat view = big(cv::Rect(13, 9, 640, 480));
  ASSERT_FALSE(view.isContinuous());
  FrameDownscaler downscaler;
  cv::Mat dst;
  ASSERT_EQ(1, downscaler.resize(view, dst, 0.25));
  EXPECT_TRUE(sameBytes(boxReference(view.clone(), 4), dst));
}

TEST(FrameDownscaler, WritesIntoAnExistingNonContinuousDestination) {
  const cv::Mat src = noiseImage(640, 480, 8);
  cv::Mat canvas(200, 200, CV_8UC1, cv::Scalar(77));
  cv::Mat dst = canvas(cv::Rect(10, 20, 160, 120));
  FrameDownscaler downscaler;
  ASSERT_EQ(1, downscaler.resize(src, dst, 0.25));
  EXPECT_TRUE(sameBytes(boxReference(src, 4), canvas(cv::Rect(10, 20, 160, 120))));
  EXPECT_EQ(77, canvas.at<uint8_t>(0, 0));
}

TEST(FrameDownscaler, SourceAndDestinationMayBeOneImage) {
  cv::Mat image = noiseImage(640, 480, 9);
  const cv::Mat expected = boxReference(image, 4);
  FrameDownscaler downscaler;
  ASSERT_EQ(1, downscaler.resize(image, image, 0.25));
  EXPECT_TRUE(sameBytes(expected, image));
}

TEST(FrameDownscaler, RefusesImagesThatAreNotGrey) {
  const cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat dst(5, 5, CV_8UC1, cv::Scalar(9));
  FrameDownscaler downscaler;
  EXPECT_EQ(0, downscaler.resize(colour, dst, 0.5));
  EXPECT_EQ(cv::Size(5, 5), dst.size());
  EXPECT_EQ(9, dst.at<uint8_t>(0, 0));
}

TEST(FrameDownscaler, PlansOnlyWhenSizeOrScaleChanges) {
  FrameDownscaler downscaler;
  cv::Mat dst;
  const cv::Mat vga = noiseImage(640, 480, 1);
  downscaler.resize(vga, dst, 0.25);
  downscaler.resize(vga, dst, 0.25 + 1e-8);  // within the tolerance
  EXPECT_EQ(1, downscaler.getPlanCount());

  downscaler.resize(vga, dst, 0.5);
  EXPECT_EQ(2, downscaler.getPlanCount());
  EXPECT_EQ(cv::Size(320, 240), dst.size());
  downscaler.resize(vga, dst, 0.125);
  EXPECT_EQ(3, downscaler.getPlanCount());
  EXPECT_EQ(cv::Size(80, 60), dst.size());
  downscaler.resize(noiseImage(1280, 720, 2), dst, 0.125);
  EXPECT_EQ(4, downscaler.getPlanCount());
  EXPECT_EQ(cv::Size(160, 90), dst.size());
}

TEST(FrameDownscaler, KeepsItsBuffersForASteadyStream) {
  FrameDownscaler downscaler;
  cv::Mat dst;
  const cv::Mat src = noiseImage(1920, 1080, 3);
  downscaler.resize(src, dst, 160.0 / 1920);
  const uint8_t* first = dst.data;
  downscaler.resize(src, dst, 160.0 / 1920);
  EXPECT_EQ(first, dst.data);
  EXPECT_EQ(cv::Size(160, 90), dst.size());
}

// The box steps alone, with the factor left over: 160x120 at 30/160 is one 4:1 step to
// 40x30 with 0.75 left; 90x160 at 1/3 has no box step and hands back the source.
TEST(FrameDownscaler, BoxStepsAloneLeaveTheRemainingFactor) {
  FrameDownscaler downscaler;
  const cv::Mat src = noiseImage(160, 120, 21);
  cv::Mat dst;
  EXPECT_DOUBLE_EQ(0.75, downscaler.reduceByBoxSteps(src, dst, (double)(30.0f / 160.0f)));
  EXPECT_TRUE(sameBytes(boxReference(src, 4), dst));
  const uint8_t* buffer = dst.data;
  downscaler.reduceByBoxSteps(src, dst, (double)(30.0f / 160.0f));
  EXPECT_EQ(buffer, dst.data) << "the buffer was not reused";

  const cv::Mat tall = noiseImage(90, 160, 22);
  cv::Mat same;
  EXPECT_NEAR(1.0 / 3.0, downscaler.reduceByBoxSteps(tall, same, (double)(30.0f / 90.0f)), 1e-6);
  EXPECT_EQ(tall.data, same.data);
  // A destination that still shares a source is never written: it gets a buffer of its
  // own.
  cv::Mat held = noiseImage(160, 120, 23);
  const cv::Mat original = held.clone();
  cv::Mat sharing = held(cv::Rect(0, 0, 40, 30));
  downscaler.reduceByBoxSteps(src, sharing, 0.25);
  EXPECT_EQ(0, cv::countNonZero(held != original));
  EXPECT_TRUE(sameBytes(boxReference(src, 4), sharing));
}

TEST(ScaleImage, UnitScaleGivesADeepCopy) {
  FrameDownscaler downscaler;
  cv::Mat src = noiseImage(160, 120, 4);
  cv::Mat dst;
  scaleImage(downscaler, src, dst, 1.0 + 5e-8);
  ASSERT_TRUE(sameBytes(src, dst));
  EXPECT_NE(src.data, dst.data);
  dst.setTo(0);
  EXPECT_NE(0, cv::countNonZero(src));
}

// Kernels on their own, over every row-tail residue, odd heights, strides and in place.
TEST(DownscaleKernels, EqualThePlainFormulaForEveryWidth) {
  for (int factor : {2, 4}) {
    const int minWidth = factor == 2 ? 128 : 64;
    for (int width = minWidth; width < minWidth + 3 * 128 + 5;
         width += (width < minWidth + 140 ? 1 : 7)) {
      for (int height : {factor, factor + 1, 2 * factor + 3}) {
        for (int pad : {0, 5}) {
          const cv::Mat big = noiseImage(width + pad, height, width * 7 + height + pad);
          const cv::Mat src = big(cv::Rect(0, 0, width, height));
          const cv::Mat expected = boxReference(src.clone(), factor);
          std::vector<uint8_t> out(expected.total() + 1, 0xAB);
          if (factor == 2)
            scaleBy2(out.data(), src.data, width, height, (int)src.step[0]);
          else
            scaleBy4(out.data(), src.data, width, height, (int)src.step[0]);
          ASSERT_EQ(0, memcmp(expected.data, out.data(), expected.total()))
              << "factor " << factor << " width " << width << " height " << height << " pad "
              << pad;
          ASSERT_EQ(0xAB, out.back()) << "wrote past the output";
        }
        // In place over packed rows.
        cv::Mat packed = noiseImage(width, height, width + height);
        const cv::Mat expected = boxReference(packed, factor);
        if (factor == 2)
          scaleBy2(packed.data, packed.data, width, height, 0);
        else
          scaleBy4(packed.data, packed.data, width, height, 0);
        ASSERT_EQ(0, memcmp(expected.data, packed.data, expected.total()))
            << "in place, factor " << factor << " width " << width << " height " << height;
      }
    }
  }
}

TEST(DownscaleKernels, RefuseNarrowImagesWithAWarning) {
  testing::LogCapture log;
  uint8_t src[4 * 127] = {0};
  uint8_t dst[64];
  memset(dst, 0x5A, sizeof dst);
  scaleBy2(dst, src, 127, 2, 0);
  scaleBy4(dst, src, 63, 4, 0);
  const std::vector<testing::LogCapture::Line> lines = log.lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Can not scale by 2 with width 127 < 128", lines[0].message);
  EXPECT_EQ("Can not scale by 4 with width 63 < 64", lines[1].message);
  for (const testing::LogCapture::Line& line : lines) {
    EXPECT_EQ(LogWarn, line.priority);
    EXPECT_EQ("libQM", line.tag);
  }
  for (uint8_t b : dst) ASSERT_EQ(0x5A, b);
}

}  // namespace
}  // namespace Kestrix
