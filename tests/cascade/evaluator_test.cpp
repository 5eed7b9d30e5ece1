/*
 * Drives the feature evaluators directly, without a classifier, and checks their values against
 * sums taken pixel by pixel. Each test follows the order an evaluator needs: read the features,
 * set an image together with the window size, set a window, then ask for a value by feature index.
 * An image or window that does not fit is refused with false. The concrete classes are reached by
 * casts where a test inspects the normalisation factor or the feature pointers into the integral
 * image. Those pointers show when buffers are reused and what clones share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {
namespace {

// An evaluator of the given type that has read the given "features" entries.
cv::Ptr<FeatureEvaluator> evaluatorWith(int type, const std::string& entries) {
  // The storage parses the text from memory and ends with this function, so the evaluator must
  // hold its own copy of the features once read returns.
  cv::FileStorage storage("%YAML:1.0\n---\nfeatures: [ " + entries + " ]\n",
                          cv::FileStorage::READ | cv::FileStorage::MEMORY);
  cv::Ptr<FeatureEvaluator> evaluator = FeatureEvaluator::create(type);
  EXPECT_TRUE(evaluator->read(storage.getFirstTopLevelNode()));
  return evaluator;
}

// The same seed and size give the same pixels again, which lets a test rebuild an image instead of
// keeping it.
cv::Mat randomImage(int rows, int cols, int seed) {
  cv::Mat image(rows, cols, CV_8U);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

TEST(FeatureEvaluatorFactory, TypesAndBase) {
  EXPECT_EQ(FeatureEvaluator::create(FeatureEvaluator::HAAR)->getFeatureType(), 0);
  EXPECT_EQ(FeatureEvaluator::create(FeatureEvaluator::LBP)->getFeatureType(), 1);
  EXPECT_EQ(FeatureEvaluator::create(FeatureEvaluator::HOG)->getFeatureType(), 2);
  // An unknown type gives an empty pointer, not an exception, so the caller has to check it.
  EXPECT_TRUE(FeatureEvaluator::create(3).empty());
  EXPECT_TRUE(FeatureEvaluator::create(-1).empty());
  // The base class works as a neutral evaluator: type -1, no clone, and 0 for every value.
  FeatureEvaluator base;
  EXPECT_EQ(base.getFeatureType(), -1);
  EXPECT_TRUE(base.clone().empty());
  EXPECT_EQ(base.calcOrd(0), 0.0);
  EXPECT_EQ(base.calcCat(0), 0);
  // Each evaluator answers only its own kind of value.
  EXPECT_EQ(FeatureEvaluator::create(FeatureEvaluator::HAAR)->calcCat(0), 0);
  EXPECT_EQ(FeatureEvaluator::create(FeatureEvaluator::LBP)->calcOrd(0), 0.0);
}

// ---- Haar ----

double pixelSum(const cv::Mat& image, const cv::Rect& r) { return cv::sum(image(r))[0]; }

TEST(HaarEvaluator, ValuesMatchDirectSumsWithNormalisation) {
  const cv::Mat image = randomImage(30, 40, 1);
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR,
                    "{ rects: [ [2,3,10,4,-1.], [2,5,10,2,2.] ] },"
                    "{ rects: [ [0,0,6,6,-1.], [6,0,6,6,1.5], [12,12,8,8,-0.25] ] },"
                    "{ rects: [ [1,1,3,3,1.], [19,19,1,1,3.], [40,40,5,5,0.] ] }");
  const cv::Size win(20, 20);
  ASSERT_TRUE(e->setImage(image, win));
  // Normalisation leaves out a border of one pixel on each side of the window: 20 - 2 = 18.
  const cv::Rect norm(1, 1, 18, 18);
  // The last point is the furthest origin that fits: 20 + 20 = 40 columns and 10 + 20 = 30 rows.
  for (const cv::Point pt : {cv::Point(0, 0), cv::Point(7, 3), cv::Point(20, 10)}) {
    ASSERT_TRUE(e->setWindow(pt));
    const cv::Mat window = image(cv::Rect(pt, win));
    const double s = pixelSum(window, norm);
    // Squares of 8-bit pixels would saturate at 255, so they are computed in double.
    cv::Mat n64;
    window(norm).convertTo(n64, CV_64F);
    const double sqsum = cv::sum(n64.mul(n64))[0];
    // Area times the sum of squares, less the squared sum, is the squared area times the variance.
    // The factor is therefore 1 / (area * standard deviation), which makes values independent of
    // contrast.
    const double nf = 1.0 / std::sqrt(norm.area() * sqsum - s * s);
    // The second rectangle lies inside the first, so with weights -1 and 2 its pixels count +1 and
    // the remaining ones -1.
    const double f0 =
        -pixelSum(window, cv::Rect(2, 3, 10, 4)) + 2 * pixelSum(window, cv::Rect(2, 5, 10, 2));
    const double f1 = -pixelSum(window, cv::Rect(0, 0, 6, 6)) +
                      1.5 * pixelSum(window, cv::Rect(6, 0, 6, 6)) -
                      0.25 * pixelSum(window, cv::Rect(12, 12, 8, 8));
    // The third rectangle of weight 0 lies outside the window and is never read.
    const double f2 =
        pixelSum(window, cv::Rect(1, 1, 3, 3)) + 3 * pixelSum(window, cv::Rect(19, 19, 1, 1));
    EXPECT_NEAR(e->calcOrd(0), f0 * nf, 1e-6) << pt;
    EXPECT_NEAR(e->calcOrd(1), f1 * nf, 1e-6) << pt;
    EXPECT_NEAR(e->calcOrd(2), f2 * nf, 1e-6) << pt;
    EXPECT_DOUBLE_EQ(static_cast<const HaarEvaluator&>(*e).getVarianceNormFactor(), nf);
  }
}

TEST(HaarEvaluator, WindowBounds) {
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR, "{ rects: [ [0,0,1,1,1.] ] }");
  const cv::Size win(24, 24);
  // The Mat arguments are rows, then columns: this image is one column too narrow, and the next is
  // one row too low.
  EXPECT_FALSE(e->setImage(cv::Mat(24, 23, CV_8U, cv::Scalar(1)), win));
  EXPECT_FALSE(e->setImage(cv::Mat(23, 24, CV_8U, cv::Scalar(1)), win));
  // An image of exactly the window's size is accepted and has one valid origin, (0, 0); a step in
  // any direction leaves it.
  ASSERT_TRUE(e->setImage(randomImage(24, 24, 2), win));
  EXPECT_TRUE(e->setWindow(cv::Point(0, 0)));
  EXPECT_FALSE(e->setWindow(cv::Point(1, 0)));
  EXPECT_FALSE(e->setWindow(cv::Point(0, 1)));
  EXPECT_FALSE(e->setWindow(cv::Point(-1, 0)));
}

TEST(HaarEvaluator, ConstantWindowIsNotNormalised) {
  cv::Mat image(10, 10, CV_8U, cv::Scalar(77));
  image.at<uchar>(0, 0) = 5;  // outside the normalisation rectangle
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR, "{ rects: [ [0,0,1,1,2.] ] }");
  ASSERT_TRUE(e->setImage(image, cv::Size(6, 6)));
  ASSERT_TRUE(e->setWindow(cv::Point(0, 0)));
  // In a 6 x 6 window the normalisation area is 4 x 4 and holds only 77, so its variance is 0. The
  // factor is then 1, which avoids a division by zero and leaves the plain weighted sum, 2 * 5 =
  // 10.
  EXPECT_EQ(static_cast<const HaarEvaluator&>(*e).getVarianceNormFactor(), 1.0);
  EXPECT_EQ(e->calcOrd(0), 10.0);
}

// The pixels a 45-degree rectangle covers, found by lighting one pixel at a time.
std::vector<cv::Point> tiltedCover(const std::string& rect) {
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR, "{ rects: [ [" + rect + ",1.] ], tilted: 1 }");
  std::vector<cv::Point> cover;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      cv::Mat image(9, 9, CV_8U, cv::Scalar(0));
      image.at<uchar>(y, x) = 1;
      EXPECT_TRUE(e->setImage(image, cv::Size(9, 9)));
      EXPECT_TRUE(e->setWindow(cv::Point(0, 0)));
      // A lit pixel inside the normalisation area changes the variance and with it the factor.
      // Dividing by the factor gives back the plain sum, so pixels at all positions can be
      // compared.
      const double raw =
          e->calcOrd(0) / static_cast<const HaarEvaluator&>(*e).getVarianceNormFactor();
      if (std::lround(raw) != 0) cover.push_back(cv::Point(x, y));
      // A sum of 2 or -1 would mean that the corner lookups count a pixel twice or subtract it
      // wrongly.
      EXPECT_TRUE(std::lround(raw) == 0 || std::lround(raw) == 1) << raw;
    }
  }
  return cover;
}

TEST(HaarEvaluator, TiltedRectangles) {
  // (x, y, w, h): from the top corner (x, y), w steps down to the right and h down to the
  // left; a w x h rectangle covers 2wh pixels. The peer check confirms these on OpenCV's
  // models with tilted features.
  EXPECT_EQ(tiltedCover("4,1,1,1"), (std::vector<cv::Point>{{3, 1}, {3, 2}}));
  // The points are listed row by row, the order in which tiltedCover visits the pixels; the
  // comparison depends on that order.
  EXPECT_EQ(tiltedCover("4,1,2,1"), (std::vector<cv::Point>{{3, 1}, {3, 2}, {4, 2}, {4, 3}}));
  EXPECT_EQ(tiltedCover("4,1,1,2"), (std::vector<cv::Point>{{3, 1}, {2, 2}, {3, 2}, {2, 3}}));
  EXPECT_EQ(
      tiltedCover("4,1,2,2"),
      (std::vector<cv::Point>{{3, 1}, {2, 2}, {3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}}));
}

TEST(HaarEvaluator, CloneSharesFeaturesAndMovesAlone) {
  const cv::Mat image = randomImage(30, 30, 3);
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR, "{ rects: [ [0,0,5,5,-1.], [5,0,5,5,1.] ] }");
  ASSERT_TRUE(e->setImage(image, cv::Size(12, 12)));
  ASSERT_TRUE(e->setWindow(cv::Point(3, 4)));
  const double before = e->calcOrd(0);
  cv::Ptr<FeatureEvaluator> c = e->clone();
  EXPECT_EQ(c->getFeatureType(), FeatureEvaluator::HAAR);
  // Comparing addresses shows that the clone refers to the same feature list and does not hold an
  // equal copy.
  EXPECT_EQ(&static_cast<const HaarEvaluator&>(*c).getFeatures(),
            &static_cast<const HaarEvaluator&>(*e).getFeatures());
  // The clone starts at the window of its source, so it gives a value before its own setWindow.
  EXPECT_EQ(c->calcOrd(0), before);
  ASSERT_TRUE(c->setWindow(cv::Point(10, 10)));
  EXPECT_NE(c->calcOrd(0), before);
  // Moving the clone leaves the source where it was: the window position belongs to each
  // evaluator, so clones can scan different places of one image.
  EXPECT_EQ(e->calcOrd(0), before);
}

TEST(HaarEvaluator, SmallerImageReusesTheIntegralBuffer) {
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::HAAR, "{ rects: [ [0,0,1,1,1.] ] }");
  const HaarEvaluator& haar = static_cast<const HaarEvaluator&>(*e);
  ASSERT_TRUE(e->setImage(randomImage(40, 50, 4), cv::Size(8, 8)));
  const int* base = haar.getFeatures()[0].p[0][0];  // the rectangle at (0, 0): the buffer start
  // The first image needs 41 x 51 integral entries and this one 21 x 31, so it fits into the
  // existing buffer.
  ASSERT_TRUE(e->setImage(randomImage(20, 30, 5), cv::Size(8, 8)));
  EXPECT_EQ(haar.getFeatures()[0].p[0][0], base);
  // The packed view: the corner one row down lies cols + 1 entries on.
  EXPECT_EQ(haar.getFeatures()[0].p[0][2] - haar.getFeatures()[0].p[0][0], 31);
  const cv::Mat image = randomImage(20, 30, 5);
  ASSERT_TRUE(e->setWindow(cv::Point(4, 6)));
  // Undoing the normalisation gives the single pixel under the 1 x 1 rectangle. The window is at x
  // = 4, y = 6, while at() takes the row first. A wrong row stride after the reuse would read
  // another pixel.
  EXPECT_NEAR(e->calcOrd(0) / haar.getVarianceNormFactor(), image.at<uchar>(6, 4), 1e-9);
}

// ---- LBP ----

// A 3 x 3 grid of one-pixel blocks from the given values, row by row.
cv::Mat grid(const int (&v)[9]) {
  cv::Mat image(3, 3, CV_8U);
  for (int i = 0; i < 9; ++i) image.at<uchar>(i / 3, i % 3) = static_cast<uchar>(v[i]);
  return image;
}

int lbpCode(const cv::Mat& image) {
  cv::Ptr<FeatureEvaluator> e = evaluatorWith(FeatureEvaluator::LBP, "{ rect: [ 0, 0, 1, 1 ] }");
  EXPECT_TRUE(e->setImage(image, cv::Size(3, 3)));
  // The image is as large as the window, so (0, 0) is the only origin, and the nine blocks cover
  // the grid exactly.
  EXPECT_TRUE(e->setWindow(cv::Point(0, 0)));
  return e->calcCat(0);
}

TEST(LBPEvaluator, CodesOfHandMadeGrids) {
  EXPECT_EQ(lbpCode(grid({5, 5, 5, 5, 5, 5, 5, 5, 5})), 255);  // uniform: every block equals
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 1, 9, 1, 1, 1, 1})), 0);
  // Lighting one neighbour at a time shows its bit. The bits run clockwise from 128 at the top
  // left to 1 at the left.
  EXPECT_EQ(lbpCode(grid({9, 1, 1, 1, 9, 1, 1, 1, 1})), 128);
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 9, 9, 1, 1, 1, 1})), 1);
  EXPECT_EQ(lbpCode(grid({1, 9, 1, 1, 9, 1, 1, 1, 1})), 64);
  EXPECT_EQ(lbpCode(grid({1, 1, 9, 1, 9, 1, 1, 1, 1})), 32);
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 1, 9, 9, 1, 1, 1})), 16);
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 1, 9, 1, 1, 1, 9})), 8);
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 1, 9, 1, 1, 9, 1})), 4);
  EXPECT_EQ(lbpCode(grid({1, 1, 1, 1, 9, 1, 9, 1, 1})), 2);
  // The neighbours not below the centre's 5 are the 6 at the top right (32), the 6 at the left (1)
  // and the 5 at the bottom (4). The equal one counts too.
  EXPECT_EQ(lbpCode(grid({4, 4, 6, 6, 5, 4, 4, 5, 4})), 32 + 4 + 1);
}

TEST(LBPEvaluator, CodesMatchDirectBlockSums) {
  const cv::Mat image = randomImage(40, 40, 6);
  cv::Ptr<FeatureEvaluator> e =
      evaluatorWith(FeatureEvaluator::LBP, "{ rect: [ 1, 2, 3, 2 ] }, { rect: [ 0, 0, 5, 6 ] }");
  const cv::Size win(16, 18);
  ASSERT_TRUE(e->setImage(image, win));
  const cv::Rect rects[2] = {cv::Rect(1, 2, 3, 2), cv::Rect(0, 0, 5, 6)};
  // Indexed row by row like the blocks, so the clockwise bit order looks scrambled here. Entry 4
  // is the centre, which has no bit.
  const int bits[9] = {128, 64, 32, 1, 0, 16, 2, 4, 8};
  // The last point is the furthest origin: 24 + 16 and 22 + 18 both reach 40. The second feature
  // spans three blocks of 6 rows, the full window height of 18.
  for (const cv::Point pt : {cv::Point(0, 0), cv::Point(11, 5), cv::Point(24, 22)}) {
    ASSERT_TRUE(e->setWindow(pt));
    for (int f = 0; f < 2; ++f) {
      const cv::Rect& r = rects[f];
      double block[9];
      for (int i = 0; i < 9; ++i)
        block[i] = pixelSum(image, cv::Rect(pt.x + r.x + (i % 3) * r.width,
                                            pt.y + r.y + (i / 3) * r.height, r.width, r.height));
      int code = 0;
      for (int i = 0; i < 9; ++i)
        if (i != 4 && block[i] >= block[4]) code |= bits[i];
      EXPECT_EQ(e->calcCat(f), code) << pt << " feature " << f;
    }
  }
}

TEST(LBPEvaluator, WindowBoundsAndEmptyFeatures) {
  // An evaluator without features is valid: the size and window checks work without any feature
  // value.
  cv::Ptr<FeatureEvaluator> e = evaluatorWith(FeatureEvaluator::LBP, "");
  EXPECT_TRUE(static_cast<const LBPEvaluator&>(*e).getFeatures().empty());
  const cv::Size win(6, 5);
  EXPECT_FALSE(e->setImage(cv::Mat(5, 5, CV_8U, cv::Scalar(0)), win));
  EXPECT_FALSE(e->setImage(cv::Mat(4, 6, CV_8U, cv::Scalar(0)), win));
  ASSERT_TRUE(e->setImage(cv::Mat(5, 6, CV_8U, cv::Scalar(0)), win));
  EXPECT_TRUE(e->setWindow(cv::Point(0, 0)));
  EXPECT_FALSE(e->setWindow(cv::Point(1, 0)));
  EXPECT_FALSE(e->setWindow(cv::Point(0, 1)));
  EXPECT_FALSE(e->setWindow(cv::Point(0, -1)));
}

TEST(LBPEvaluator, CloneAndBufferReuse) {
  cv::Ptr<FeatureEvaluator> e = evaluatorWith(FeatureEvaluator::LBP, "{ rect: [ 0, 0, 2, 2 ] }");
  const LBPEvaluator& lbp = static_cast<const LBPEvaluator&>(*e);
  ASSERT_TRUE(e->setImage(randomImage(30, 40, 7), cv::Size(6, 6)));
  ASSERT_TRUE(e->setWindow(cv::Point(5, 5)));
  const int code = e->calcCat(0);
  cv::Ptr<FeatureEvaluator> c = e->clone();
  EXPECT_EQ(c->calcCat(0), code);
  // The clone is moved and the source must keep its code, which shows that their window positions
  // are separate.
  ASSERT_TRUE(c->setWindow(cv::Point(0, 0)));
  EXPECT_EQ(e->calcCat(0), code);

  const int* base = lbp.getFeatures()[0].p[0];
  ASSERT_TRUE(e->setImage(randomImage(20, 20, 8), cv::Size(6, 6)));  // smaller: reused
  EXPECT_EQ(lbp.getFeatures()[0].p[0], base);
  // Entry 4 is the corner at the lower edge of the first block, two rows below entry 0. Each row
  // has 20 + 1 entries, because the integral image has one extra column.
  EXPECT_EQ(lbp.getFeatures()[0].p[4] - lbp.getFeatures()[0].p[0], 2 * 21);
  // This image needs 11 x 61 = 671 entries, fewer than the 31 x 41 = 1271 of the first one, but
  // its rows are longer. The pointers must follow the new row length of 61.
  ASSERT_TRUE(e->setImage(randomImage(10, 60, 9), cv::Size(6, 6)));  // wider: new storage
  EXPECT_EQ(lbp.getFeatures()[0].p[4] - lbp.getFeatures()[0].p[0], 2 * 61);
}

}  // namespace
}  // namespace Kestrix
