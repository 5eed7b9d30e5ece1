// The multi-scale search: pyramid, strip scan, partial objects and grouping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "cascade_test_support.h"
#include "detection/cascade/cascadedetect.h"
#include "model_text.h"
#include "platform/parallel_pool.h"

namespace Kestrix {
namespace {

using testing::ModelText;
using testing::sortedKeys;
using testing::StageText;
using testing::stump;
using testing::TreeText;

// One stage without trees: every window the evaluator accepts passes.
ModelText acceptAll(const std::string& featureType, int width, int height) {
  ModelText m;
  m.featureType = featureType;
  m.width = std::to_string(width);
  m.height = std::to_string(height);
  m.stages = {StageText{"", {}}};
  return m;
}

// The width tells which pyramid level a window came from, since each level enlarges the model
// window by its own factor: 24 * 1.728 = 41.47 is reported as 41.
std::map<int, int> countByWidth(const std::vector<cv::Rect>& rects) {
  std::map<int, int> counts;
  for (const cv::Rect& r : rects) ++counts[r.width];
  return counts;
}

class Search : public ::testing::Test {
 protected:
  // The thread count is global to the process. A negative value puts OpenCV's default back, so a
  // test that sets it does not influence the next one.
  void TearDown() override { cv::setNumThreads(-1); }
  CascadeClassifier classifier;
};

// The pyramid of a 176 x 136 image and a 24 x 24 window with scale factor 1.2: per level
// the window side and the number of origins (step 2 up to factor 2, then 1).
TEST_F(Search, PyramidLevelsAndSteps) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  const cv::Mat image(136, 176, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> objects;
  classifier.detectMultiScale(image, objects, 1.2, 0, 0, cv::Size(40, 40), cv::Size());
  // At factor 1.728 the image becomes 102 x 79. Less the window that leaves 78 x 55, and with step
  // 2 this gives 39 * 28 origins. At factor 2.0736 it is 85 x 66, leaving 61 x 42, all scanned
  // because the step is now 1. The levels with windows of 24, 29 and 35 pixels fall below the
  // minimum of 40.
  const std::map<int, int> expected = {{41, 39 * 28}, {50, 61 * 42}, {60, 47 * 31}, {72, 35 * 22},
                                       {86, 25 * 14}, {103, 17 * 8}, {124, 10 * 2}};
  EXPECT_EQ(countByWidth(objects), expected);

  // Origin (4, 2) at factor 1.728: 6.912 rounds to 7 and 3.456 to 3.
  EXPECT_NE(std::find(objects.begin(), objects.end(), cv::Rect(7, 3, 41, 41)), objects.end());
  // The last scanned origin of that level's rows is x = 76 (procW 78 is never scanned).
  int maxX = 0;
  for (const cv::Rect& r : objects)
    if (r.width == 41) maxX = std::max(maxX, r.x);
  // 76 * 1.728 = 131.3, so the rightmost window starts at column 131.
  EXPECT_EQ(maxX, static_cast<int>(std::lrint(76 * 1.728)));

  std::vector<cv::Rect> small;
  // A minimum below the model window excludes nothing, so the three smallest levels join the
  // others.
  classifier.detectMultiScale(image, small, 1.2, 0, 0, cv::Size(22, 22), cv::Size());
  std::map<int, int> all = expected;
  all[24] = 76 * 56;
  // At factor 1.2 the image is 147 x 113, leaving 123 x 89. An odd range still includes its last
  // even origin, hence 62 and 45 and not 61 and 44.
  all[29] = 62 * 45;
  all[35] = 49 * 35;
  EXPECT_EQ(countByWidth(small), all);
}

TEST_F(Search, MaxSizeBounds) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  const cv::Mat image(136, 176, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> whole, zeroWidth, zeroHeight, bounded;
  classifier.detectMultiScale(image, whole, 1.2, 0, 0, cv::Size(40, 40), cv::Size());
  // A maximum with a zero in either dimension counts as no limit at all: the 50 in the other
  // dimension must not take effect, or the levels from 60 pixels up would be lost.
  classifier.detectMultiScale(image, zeroWidth, 1.2, 0, 0, cv::Size(40, 40), cv::Size(0, 50));
  classifier.detectMultiScale(image, zeroHeight, 1.2, 0, 0, cv::Size(40, 40), cv::Size(50, 0));
  classifier.detectMultiScale(image, bounded, 1.2, 0, 0, cv::Size(40, 40), cv::Size(60, 60));
  EXPECT_EQ(sortedKeys(zeroWidth), sortedKeys(whole));
  EXPECT_EQ(sortedKeys(zeroHeight), sortedKeys(whole));
  // The limit is inclusive. 24 * 2.48832 = 59.7 rounds to 60 and is kept, while the next level,
  // 72, is dropped.
  const std::map<int, int> expected = {{41, 39 * 28}, {50, 61 * 42}, {60, 47 * 31}};
  EXPECT_EQ(countByWidth(bounded), expected);
}

// The second factor would already be 1e300, which shrinks the image to nothing. The search has to
// end there after the full scan at factor 1, where 30 - 24 = 6 leaves three origins per direction
// at step 2.
TEST_F(Search, HugeScaleFactorScansTheFirstLevelOnly) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  std::vector<cv::Rect> objects;
  classifier.detectMultiScale(cv::Mat(30, 30, CV_8U, cv::Scalar(1)), objects, 1e300, 0);
  EXPECT_EQ(objects.size(), 9u);  // origins 0, 2, 4 in each direction
}

TEST_F(Search, ImageNoLargerThanTheWindow) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  // Both lists start with entries so that the checks prove they are cleared, not just left alone.
  // The image is wide enough, but its height equals the window's, which leaves a range of 0 rows
  // and so no level.
  std::vector<cv::Rect> objects(3), partial(2);
  classifier.detectMultiScale(cv::Mat(24, 60, CV_8U, cv::Scalar(1)), objects, partial, 0.5f, 1.2,
                              0);
  EXPECT_TRUE(objects.empty());
  EXPECT_TRUE(partial.empty());
}

TEST_F(Search, ArgumentAssertions) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  const cv::Mat grey(40, 40, CV_8U, cv::Scalar(0)), deep(40, 40, CV_16U, cv::Scalar(0));
  // NaN belongs here because every comparison with it is false, so it fails the test for a factor
  // above 1 just as 1.0 and 0.5 do. The last case has a valid factor and fails on the pixel depth
  // alone.
  struct Case {
    const cv::Mat* image;
    double scale;
  } cases[] = {
      {&grey, 1.0}, {&grey, 0.5}, {&grey, std::numeric_limits<double>::quiet_NaN()}, {&deep, 1.2}};
  for (const Case& c : cases) {
    std::vector<cv::Rect> objects(1), partial(1);
    try {
      classifier.detectMultiScale(*c.image, objects, partial, 0.5f, c.scale, 0);
      ADD_FAILURE() << "no assertion for scale " << c.scale;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_NE(e.err.find("scaleFactor > 1 && image.depth() == CV_8U"), std::string::npos);
    }
    // The arguments are checked before the outputs are touched, so a caller that catches the
    // exception still has its earlier lists.
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(partial.size(), 1u);
  }
}

// Without a model the call returns early and keeps the old contents of both lists, unlike the
// search of an image that is too small, which empties them.
TEST_F(Search, ClassifierWithoutModelChangesNothing) {
  std::vector<cv::Rect> objects(2, cv::Rect(1, 1, 5, 5)), partial(1);
  EXPECT_TRUE(classifier.empty());
  classifier.detectMultiScale(cv::Mat(50, 50, CV_8U, cv::Scalar(3)), objects, partial, 0.5f, 1.2,
                              3);
  EXPECT_EQ(objects.size(), 2u);
  EXPECT_EQ(partial.size(), 1u);
}

// Twenty stages; stage k passes when the window's top-left pixel is at least 10 (k + 1),
// so a pixel value v is rejected by stage v / 10. The image holds the single window
// origin (0, 0) at factor 1.
class Partial : public Search {
 protected:
  void SetUp() override {
    ModelText m;
    m.features = {"{ rects: [ [0,0,1,1,1.] ] }"};
    // With one feature and rising thresholds, the stage that rejects a window can be read from the
    // pixel: 165 passes the thresholds 10 to 160 and fails 170, which belongs to stage 16.
    for (int k = 0; k < 20; ++k)
      m.stages.push_back(StageText{"0.", {stump(0, std::to_string(10 * (k + 1)) + ".")}});
    ASSERT_TRUE(classifier.readFromText(m.str()));
  }
  void search(int value, float fraction) {
    // 5 - 4 leaves a range of 1 x 1, hence the single origin. The lit pixel lies on the window's
    // border, outside the area used for normalisation. That area stays constant, so the feature
    // value is the plain pixel value.
    cv::Mat image(5, 5, CV_8U, cv::Scalar(0));
    image.at<uchar>(0, 0) = static_cast<uchar>(value);
    // The lists start with a rectangle the search cannot produce, so leftovers from an earlier
    // call would show up in the comparison.
    objects.assign(1, cv::Rect(9, 9, 9, 9));
    partial.assign(1, cv::Rect(9, 9, 9, 9));
    classifier.detectMultiScale(image, objects, partial, fraction, 1.2, 0, 0, cv::Size(),
                                cv::Size(4, 4));
  }
  std::vector<cv::Rect> objects, partial;
};

TEST_F(Partial, ShareOfStages) {
  const cv::Rect window(0, 0, 4, 4);
  // The limit is fraction * 20 stages, and a rejection counts as partial only beyond it. With 0.75
  // the limit is 15, so stage 16 qualifies and stage 15 does not. With 1.0 it is 20, which no
  // rejection reaches because the last stage is 19. With 0.0 a rejection by stage 1 is enough. A
  // window that passes every stage goes to the objects and not to the partial list.
  struct Case {
    int value;
    float fraction;
    bool object, partial;
  } cases[] = {{155, 0.75f, false, false},  // stage 15: -15 is not below -15
               {165, 0.75f, false, true},  {195, 0.75f, false, true}, {200, 0.75f, true, false},
               {5, 0.75f, false, false},   {195, 1.0f, false, false}, {195, 2.0f, false, false},
               {15, 0.0f, false, true}};
  for (const Case& c : cases) {
    search(c.value, c.fraction);
    EXPECT_EQ(objects, c.object ? std::vector<cv::Rect>(1, window) : std::vector<cv::Rect>())
        << c.value << " " << c.fraction;
    EXPECT_EQ(partial, c.partial ? std::vector<cv::Rect>(1, window) : std::vector<cv::Rect>())
        << c.value << " " << c.fraction;
  }
}

TEST_F(Partial, RejectLevelsMode) {
  // In this mode windows that fail late are reported together with those that pass. The cases put
  // the boundary between stage 16, which is dropped, and stage 17, which is kept. A window that
  // passes has the stage count, 20, as its level, and the sign of the weight tells the two kinds
  // apart.
  struct Case {
    int value;
    bool reported;
    int level;
    double weight;
  } cases[] = {
      {185, true, 18, -1.0}, {170, true, 17, -1.0}, {165, false, 0, 0}, {200, true, 20, 1.0}};
  for (const Case& c : cases) {
    cv::Mat image(5, 5, CV_8U, cv::Scalar(0));
    image.at<uchar>(0, 0) = static_cast<uchar>(c.value);
    std::vector<cv::Rect> found;
    std::vector<int> levels;
    std::vector<double> weights;
    classifier.detectMultiScale(image, found, levels, weights, 1.2, 0, 0, cv::Size(),
                                cv::Size(4, 4), true);
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.value;
    if (!c.reported) continue;
    EXPECT_EQ(levels, std::vector<int>(1, c.level)) << c.value;
    EXPECT_EQ(weights, std::vector<double>(1, c.weight)) << c.value;
  }
}

// The strips of a level run in parallel: the windows do not depend on the thread count.
TEST_F(Search, StripScanIndependentOfThreads) {
  ModelText m;
  m.width = "24";
  m.height = "24";
  m.features = {"{ rects: [ [0,0,12,12,1.], [12,12,12,12,-1.] ] }",
                "{ rects: [ [0,0,24,12,1.], [0,12,24,12,-1.] ] }"};
  m.stages = {StageText{"0.", {stump(0, "0.")}}, StageText{"0.", {stump(1, "0.")}}};
  ASSERT_TRUE(classifier.readFromText(m.str()));
  cv::Mat image(120, 160, CV_8U);
  // The fixed seed gives the same image on every run, so a difference between the lists can only
  // come from the scan.
  cv::RNG(17).fill(image, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Rect> one, many, partialOne, partialMany;
  cv::setNumThreads(1);
  // Two stages with a share of 0.4 put the limit at 0.8: a rejection by stage 1 is partial, one by
  // stage 0 is not. Zero neighbours turns grouping off, so the raw windows are compared.
  classifier.detectMultiScale(image, one, partialOne, 0.4f, 1.1, 0);
  cv::setNumThreads(4);
  // Scheduling varies from run to run, so several rounds give an ordering problem more chances to
  // appear.
  for (int round = 0; round < 3; ++round) {
    classifier.detectMultiScale(image, many, partialMany, 0.4f, 1.1, 0);
    EXPECT_EQ(sortedKeys(many), sortedKeys(one));
    EXPECT_EQ(sortedKeys(partialMany), sortedKeys(partialOne));
  }
  // Guards against an empty comparison: two lists without windows would be equal too.
  EXPECT_GT(one.size(), 500u);
  EXPECT_GT(partialOne.size(), 500u);  // rejected by the second stage
}

// A search spreads its loops over the library's pool threads, unless the host set the
// image library to one thread: then it starts none.
TEST_F(Search, UsesPoolThreadsUnlessTheHostSetsOneThread) {
  if (parallelPoolProcessors() < 2) GTEST_SKIP() << "one processor: no pool thread";
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  const cv::Mat image(120, 160, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> objects;
  cv::setNumThreads(1);
  const int before = parallelPoolThreadCount();
  classifier.detectMultiScale(image, objects, 1.2, 0, 0, cv::Size(), cv::Size());
  EXPECT_EQ(before, parallelPoolThreadCount());
  const std::vector<cv::Rect> serial = objects;
  cv::setNumThreads(4);
  classifier.detectMultiScale(image, objects, 1.2, 0, 0, cv::Size(), cv::Size());
  EXPECT_GE(parallelPoolThreadCount(), 1);
  EXPECT_EQ(sortedKeys(objects), sortedKeys(serial));
}

// The windows of the level-by-level scan: every level of the pyramid resized on its own
// and scanned by detectSingleScale, with the pyramid's arithmetic written out.
void scanLevelByLevel(CascadeClassifier& classifier, const cv::Mat& image, double scaleFactor,
                      float stageFraction, std::vector<cv::Rect>& objects,
                      std::vector<cv::Rect>& partial) {
  const cv::Size win = classifier.getOriginalWindowSize();
  std::vector<int> levels;
  std::vector<double> weights;
  for (double factor = 1.0;; factor *= scaleFactor) {
    // Each size is derived from the original image and the accumulated factor, so rounding does
    // not add up from level to level.
    const cv::Size scaled(static_cast<int>(std::lrint(image.cols / factor)),
                          static_cast<int>(std::lrint(image.rows / factor)));
    const cv::Size proc(scaled.width - win.width, scaled.height - win.height);
    // The range is the scaled size less the window, and its end is exclusive. Factors only grow,
    // so once a range is empty no later level can have origins.
    if (proc.width <= 0 || proc.height <= 0) break;
    const int yStep = factor > 2.0 ? 1 : 2;
    // Aims at about 300 origins per strip, with 1 to 100 strips. At factor 1 of a 176 x 136 image
    // the range is 152 x 112 with step 2: 76 * 113 / 2 = 4294 origins, and (4294 + 150) / 300
    // gives 14 strips.
    const int strips = std::min(
        std::max(((proc.width / yStep) * (proc.height + yStep - 1) / yStep + 150) / 300, 1), 100);
    // The strip height is rounded up to a multiple of the step, so that every strip begins on a
    // row of the scan grid. Otherwise later strips would scan other rows than a single pass does.
    // For 112 rows in 14 strips it is 8.
    const int stripSize = (((proc.height + strips - 1) / strips + yStep - 1) / yStep) * yStep;
    cv::Mat level;
    cv::resize(image, level, scaled, 0, 0, cv::INTER_LINEAR);
    // The same two lists are passed for every level and collect the windows of all of them. The
    // levels and weights are needed as arguments but stay unused, because the last argument is
    // false.
    ASSERT_TRUE(classifier.detectSingleScale(level, strips, proc, stripSize, yStep, factor, objects,
                                             partial, stageFraction, levels, weights, false));
  }
}

// The search scans all levels side by side in one image with one parallel loop: its
// windows and partial windows are those of the levels scanned one by one, for upright and
// tilted Haar features and for LBP, with one thread, with several, and under a cap.
TEST_F(Search, AllLevelsAtOnceEqualLevelByLevel) {
  ModelText haar;
  haar.width = "24";
  haar.height = "24";
  haar.features = {"{ rects: [ [0,0,12,12,1.], [12,12,12,12,-1.] ] }",
                   "{ rects: [ [10,2,8,8,-1.], [12,6,4,4,4.] ], tilted: 1 }",
                   "{ rects: [ [3,3,18,9,1.], [3,12,18,9,-1.] ] }"};
  haar.stages = {StageText{"0.", {stump(0, "0.")}}, StageText{"0.", {stump(1, "0.")}},
                 StageText{"0.", {stump(2, "0.")}}};
  ModelText lbp;
  lbp.featureType = "LBP";
  lbp.width = "24";
  lbp.height = "24";
  lbp.maxCatCount = "256";
  lbp.features = {"{ rect: [ 2, 3, 5, 4 ] }", "{ rect: [ 0, 0, 8, 8 ] }"};
  const TreeText first{
      "0, -1, 0, 1431655765, -1431655766, 252645135, -252645136, 858993459, "
      "-858993460, 16711935, -16711936",
      "1., -1."};
  const TreeText second{"0, -1, 1, -1, 0, -1, 0, 65535, 65535, -65536, 7", "1., -1."};
  lbp.stages = {StageText{"0.", {first}}, StageText{"0.", {second}}};

  cv::Mat image(136, 176, CV_8U);
  cv::RNG(23).fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
  for (const ModelText* model : {&haar, &lbp}) {
    CascadeClassifier c;
    ASSERT_TRUE(c.readFromText(model->str()));
    std::vector<cv::Rect> expected, expectedPartial;
    cv::setNumThreads(1);
    scanLevelByLevel(c, image, 1.2, 0.4f, expected, expectedPartial);
    ASSERT_GT(expected.size(), 100u) << model->featureType;
    ASSERT_GT(expectedPartial.size(), 100u) << model->featureType;
    // Threads, and a cap as a search beside others has (its levels resized on the caller).
    for (const std::pair<int, int>& threads :
         {std::make_pair(1, 64), std::make_pair(4, 64), std::make_pair(4, 2)}) {
      cv::setNumThreads(threads.first);
      const ParallelThreadCap cap(threads.second);
      std::vector<cv::Rect> objects, partial;
      c.detectMultiScale(image, objects, partial, 0.4f, 1.2, 0, 0, cv::Size(), cv::Size());
      EXPECT_EQ(sortedKeys(objects), sortedKeys(expected))
          << model->featureType << " " << threads.first << " " << threads.second;
      EXPECT_EQ(sortedKeys(partial), sortedKeys(expectedPartial))
          << model->featureType << " " << threads.first << " " << threads.second;
    }
  }
}

TEST_F(Search, GroupsBothLists) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HAAR", 24, 24).str()));
  const cv::Mat image(60, 70, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> raw, objects, partial;
  classifier.detectMultiScale(image, raw, 1.2, 0, 0, cv::Size(), cv::Size());
  classifier.detectMultiScale(image, objects, partial, 0.5f, 1.2, 3);
  // Grouping the raw windows directly with a threshold of 3 and a tolerance of 0.2 must give what
  // the search returns for 3 neighbours.
  std::vector<cv::Rect> expected = raw;
  cv::groupRectangles(expected, 3, 0.2);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(sortedKeys(objects), sortedKeys(expected));
  // The model has no trees, so no window is rejected and there is nothing partial to group.
  EXPECT_TRUE(partial.empty());
}

// HOG: step 4, and windows not leaving two pixels to the right and below are refused (-1,
// a rejection by stage 1): partial when the share of stages is below 1 / stage count.
TEST_F(Search, HogStepAndRefusedWindows) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("HOG", 8, 8).str()));
  EXPECT_EQ(classifier.getFeatureType(), 2);
  const cv::Mat image(41, 41, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> objects, partial;
  classifier.detectMultiScale(image, objects, partial, 0.5f, 1.2, 0, 0, cv::Size(), cv::Size(8, 8));
  // Origins 0, 4, .., 32 in each direction; 32 + 8 is more than 41 - 2.
  EXPECT_EQ(objects.size(), 64u);
  // The range of 41 - 8 = 33 gives 9 x 9 = 81 origins. Those with x or y at 32 are refused: 81 -
  // 64 = 17. With one stage and a share of 0.5 the limit is 0.5, which the refusal's value of 1
  // exceeds.
  EXPECT_EQ(partial.size(), 17u);
  for (const cv::Rect& r : objects) {
    EXPECT_EQ(r.x % 4, 0);
    EXPECT_LE(r.x, 28);
    EXPECT_LE(r.y, 28);
  }
}

TEST_F(Search, LbpModelSearch) {
  ASSERT_TRUE(classifier.readFromText(acceptAll("LBP", 10, 12).str()));
  const cv::Mat image(30, 20, CV_8U, cv::Scalar(50));
  std::vector<cv::Rect> objects;
  // The maximum equals the model window and so keeps the search at factor 1. Without it the level
  // at 1.5, 13 x 20 pixels, would still hold a range of 3 x 8 and add windows.
  classifier.detectMultiScale(image, objects, 1.5, 0, 0, cv::Size(), cv::Size(10, 12));
  EXPECT_EQ(objects.size(), 5u * 9u);  // procW 10, procH 18, step 2
}

}  // namespace
}  // namespace Kestrix
