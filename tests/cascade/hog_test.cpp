/*
 * Checks the HOG evaluator on small synthetic images whose gradients can be worked out by hand.
 * The value tests build an evaluator from feature text, give it an image and window size with
 * setImage, place the window with setWindow and then read features with calcOrd. That order
 * matters, because the values come from integrals made by setImage, at the position set by
 * setWindow. Other tests look at the integrals, at a single Feature's arithmetic and at the
 * buffers a clone shares.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {
namespace {

// The entries become one in-memory YAML sequence, which read gets as the first top-level node. A
// feature's index for calcOrd is its position in that list. EXPECT is used because gtest's ASSERT
// macros need a function returning void.
cv::Ptr<FeatureEvaluator> hogWith(const std::string& entries) {
  cv::FileStorage storage("%YAML:1.0\n---\nfeatures: [ " + entries + " ]\n",
                          cv::FileStorage::READ | cv::FileStorage::MEMORY);
  cv::Ptr<FeatureEvaluator> evaluator = FeatureEvaluator::create(FeatureEvaluator::HOG);
  EXPECT_TRUE(evaluator->read(storage.getFirstTopLevelNode()));
  return evaluator;
}

// Dark left of column 4 and bright from it on (or the reverse).
cv::Mat verticalStep(bool brightRight) {
  cv::Mat image(8, 8, CV_8U, cv::Scalar(brightRight ? 0 : 100));
  image.colRange(4, 8).setTo(brightRight ? 100 : 0);
  return image;
}

// One feature per component over the block (2, 0, 4, 4) of a 6 x 6 window.
std::string allComponents() {
  // The rectangle is one 2 x 2 cell of a block two cells wide and high. The last number picks cell
  // c / 9 and bin c % 9, so 28 is cell 3, bin 1. Keeping component order lets c serve as the
  // feature index.
  std::string entries;
  for (int c = 0; c < 36; ++c) {
    if (c) entries += ", ";
    entries += "{ rect: [ 2, 0, 2, 2, " + std::to_string(c) + " ] }";
  }
  return entries;
}

TEST(HOGEvaluator, StepEdgeFallsIntoTheLastBin) {
  for (bool brightRight : {true, false}) {
    cv::Ptr<FeatureEvaluator> e = hogWith(allComponents());
    ASSERT_TRUE(e->setImage(verticalStep(brightRight), cv::Size(6, 6)));
    ASSERT_TRUE(e->setWindow(cv::Point(0, 0)));
    // The gradient is 100 (not halved) on columns 3 and 4, direction 0 or pi: bin 8.
    // Every cell of the block holds one such column over two rows: 200 of the block's 800.
    const double quarter = static_cast<double>(200.0f / (800.0f + 0.001f));
    for (int c = 0; c < 36; ++c) {
      const double expected = c % 9 == 8 ? quarter : 0.0;
      // Exact equality holds because the sums 200 and 800 are whole numbers that float stores
      // exactly, and the expected value comes from the same float division.
      EXPECT_EQ(e->calcOrd(c), expected)
          << "component " << c << (brightRight ? " rising" : " falling");
    }
  }
}

TEST(HOGEvaluator, UniformImageGivesZero) {
  cv::Ptr<FeatureEvaluator> e = hogWith(allComponents());
  ASSERT_TRUE(e->setImage(cv::Mat(8, 8, CV_8U, cv::Scalar(90)), cv::Size(6, 6)));
  ASSERT_TRUE(e->setWindow(cv::Point(0, 0)));
  for (int c = 0; c < 36; ++c) EXPECT_EQ(e->calcOrd(c), 0.0) << c;
}

TEST(HOGEvaluator, DiagonalGradientAndComponentCells) {
  // I = 10 (x + y): every gradient points at 45 degrees, bin 1 ([30, 50) degrees).
  cv::Mat image(12, 12, CV_8U);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) image.at<uchar>(y, x) = static_cast<uchar>(10 * (x + y));
  // component 9: top-right cell, bin 0; 10: top-right, bin 1; 35: bottom-right, bin 8.
  cv::Ptr<FeatureEvaluator> e = hogWith(
      "{ rect: [ 2, 2, 2, 2, 1 ] }, { rect: [ 2, 2, 2, 2, 9 ] }, { rect: [ 2, 2, 2, 2, 10 ] },"
      "{ rect: [ 2, 2, 2, 2, 35 ] }, { rect: [ 2, 2, 2, 2, 28 ] }");
  ASSERT_TRUE(e->setImage(image, cv::Size(8, 8)));
  // The offset puts the block at image columns and rows 3 to 6, clear of the borders, where
  // differences are one-sided.
  ASSERT_TRUE(e->setWindow(cv::Point(1, 1)));
  // Inside the image every magnitude is the same, so each cell holds a quarter of its block.
  const double quarter = static_cast<double>(e->calcOrd(0));
  // Differences of 20 each way give a magnitude of about 28.28 and a block sum of about 452.5. The
  // 0.001 added to the divisor then lowers the quarter by about 5.5e-7, which the tolerance
  // covers.
  EXPECT_NEAR(quarter, 0.25, 1e-6);
  EXPECT_EQ(e->calcOrd(1), 0.0);
  EXPECT_NEAR(e->calcOrd(2), quarter, 1e-6);
  EXPECT_EQ(e->calcOrd(3), 0.0);
  EXPECT_NEAR(e->calcOrd(4), quarter, 1e-6);  // bottom-right, bin 1
}

TEST(HOGEvaluator, EdgeColumnsUseOneSidedDifferences) {
  cv::Mat image(6, 8, CV_8U);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) image.at<uchar>(y, x) = static_cast<uchar>(10 * x);
  cv::Ptr<FeatureEvaluator> e = hogWith("{ rect: [ 0, 0, 1, 1, 8 ] }");
  ASSERT_TRUE(e->setImage(image, cv::Size(4, 4)));
  const cv::Mat& norm = static_cast<const HOGEvaluator&>(*e).getNormSum();
  ASSERT_EQ(norm.size(), cv::Size(9, 7));
  const float expected[8] = {10, 20, 20, 20, 20, 20, 20, 10};
  // Row 1 of the integral sums image row 0, so the step between neighbouring columns is one
  // pixel's magnitude: 10 - 0 at x = 0, 30 - 10 at x = 1.
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(norm.at<float>(1, x + 1) - norm.at<float>(1, x), expected[x]) << x;
  // Rows and columns 0 of every integral are zero.
  for (const cv::Mat& h : static_cast<const HOGEvaluator&>(*e).getHistograms()) {
    EXPECT_EQ(cv::countNonZero(h.row(0)), 0);
    EXPECT_EQ(cv::countNonZero(h.col(0)), 0);
  }
  // Horizontal gradients: everything in bin 8.
  EXPECT_EQ(cv::norm(static_cast<const HOGEvaluator&>(*e).getHistograms()[8], norm, cv::NORM_INF),
            0);
}

TEST(HOGEvaluator, WindowMustLeaveTwoPixels) {
  cv::Ptr<FeatureEvaluator> e = hogWith("{ rect: [ 0, 0, 1, 1, 0 ] }");
  const cv::Size win(6, 5);
  ASSERT_TRUE(e->setImage(cv::Mat(12, 10, CV_8U, cv::Scalar(0)), win));
  EXPECT_TRUE(e->setWindow(cv::Point(2, 5)));   // 2 + 6 = cols - 2, 5 + 5 = rows - 2
  EXPECT_FALSE(e->setWindow(cv::Point(3, 0)));  // cols - 1
  EXPECT_FALSE(e->setWindow(cv::Point(0, 6)));
  EXPECT_FALSE(e->setWindow(cv::Point(-1, 0)));

  EXPECT_FALSE(e->setImage(cv::Mat(5, 5, CV_8U, cv::Scalar(0)), win));
  // Images of 6 x 5 and 7 x 6 hold the window, so setImage accepts them, yet even the origin lacks
  // the two-pixel margin: 0 + 6 exceeds 7 - 2.
  for (int extra : {0, 1}) {
    ASSERT_TRUE(e->setImage(cv::Mat(5 + extra, 6 + extra, CV_8U, cv::Scalar(0)), win));
    EXPECT_FALSE(e->setWindow(cv::Point(0, 0))) << extra;
  }
  ASSERT_TRUE(e->setImage(cv::Mat(7, 8, CV_8U, cv::Scalar(0)), win));
  EXPECT_TRUE(e->setWindow(cv::Point(0, 0)));
}

// With one nonzero corner each, the cell sum is cells[0] and the block sum is 3. The threshold is
// strict: exactly 0.001 gives zero, the next float is divided.
TEST(HOGEvaluator, CellSumThreshold) {
  HOGEvaluator::Feature f;
  float cells[4] = {0.001f, 0, 0, 0};
  float block[4] = {3.0f, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    f.pF[k] = &cells[k];
    f.pN[k] = &block[k];
  }
  EXPECT_EQ(f.calc(0), 0.0f);
  cells[0] = std::nextafter(0.001f, 1.0f);
  EXPECT_EQ(f.calc(0), cells[0] / (3.0f + 0.001f));
  // NaN compares false with everything, so calc has to test for a sum above the threshold;
  // returning zero for sums at or below it would let NaN through.
  cells[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(f.calc(0), 0.0f);
}

TEST(HOGEvaluator, CloneAndImageLifetimes) {
  cv::Ptr<FeatureEvaluator> e =
      hogWith("{ rect: [ 0, 0, 2, 2, 8 ] }, { rect: [ 1, 1, 2, 2, 17 ] }");
  const HOGEvaluator& hog = static_cast<const HOGEvaluator&>(*e);
  cv::Mat image(12, 12, CV_8U);
  cv::RNG(4).fill(image, cv::RNG::UNIFORM, 0, 256);
  ASSERT_TRUE(e->setImage(image, cv::Size(6, 6)));
  ASSERT_TRUE(e->setWindow(cv::Point(2, 3)));
  cv::Ptr<FeatureEvaluator> c = e->clone();
  EXPECT_EQ(c->calcOrd(0), e->calcOrd(0));
  EXPECT_EQ(c->calcOrd(1), e->calcOrd(1));
  const double atSource = e->calcOrd(1);
  ASSERT_TRUE(c->setWindow(cv::Point(0, 0)));  // moving the clone leaves the source
  EXPECT_EQ(e->calcOrd(1), atSource);

  const uchar* normData = hog.getNormSum().data;
  const uchar* histData = hog.getHistograms()[0].data;
  const HOGEvaluator& cloned = static_cast<const HOGEvaluator&>(*c);
  ASSERT_TRUE(e->setImage(image, cv::Size(6, 6)));  // same size: normSum kept, histograms new
  EXPECT_EQ(hog.getNormSum().data, normData);
  EXPECT_EQ(cloned.getHistograms()[0].data, histData);  // the clone still holds the old ones
  // The clone's reference keeps the old buffer alive, so a new allocation cannot land on the same
  // address and hide the change.
  EXPECT_NE(hog.getHistograms()[0].data, histData);
}

TEST(HOGEvaluator, RefusesImagesOfOtherTypes) {
  cv::Ptr<FeatureEvaluator> e = hogWith("{ rect: [ 0, 0, 1, 1, 0 ] }");
  try {
    e->setImage(cv::Mat(10, 10, CV_16U, cv::Scalar(0)), cv::Size(4, 4));
    ADD_FAILURE() << "no assertion";
  } catch (const cv::Exception& ex) {
    EXPECT_EQ(ex.code, cv::Error::StsAssert);
    EXPECT_NE(ex.err.find("img.type() == CV_8U || img.type() == CV_8UC3"), std::string::npos);
  }
}

}  // namespace
}  // namespace Kestrix
