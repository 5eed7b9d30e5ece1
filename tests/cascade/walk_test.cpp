// runAt and the four stage walks on hand-made models whose feature values are known.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "model_text.h"

namespace Kestrix {
namespace {

using testing::ModelText;
using testing::StageText;
using testing::stump;
using testing::TreeText;

// A 4 x 4 Haar window whose normalisation rectangle (the inner 2 x 2) is 0, so the
// normalisation factor is 1 and the four corner features read the corner pixels.
const std::vector<std::string> kCornerFeatures = {
    "{ rects: [ [0,0,1,1,1.] ] }", "{ rects: [ [3,0,1,1,1.] ] }", "{ rects: [ [0,3,1,1,1.] ] }",
    "{ rects: [ [3,3,1,1,1.] ] }"};

cv::Mat corners(int topLeft, int topRight, int bottomLeft, int bottomRight) {
  cv::Mat image(4, 4, CV_8U, cv::Scalar(0));
  image.at<uchar>(0, 0) = static_cast<uchar>(topLeft);
  image.at<uchar>(0, 3) = static_cast<uchar>(topRight);
  image.at<uchar>(3, 0) = static_cast<uchar>(bottomLeft);
  image.at<uchar>(3, 3) = static_cast<uchar>(bottomRight);
  return image;
}

class Walk : public ::testing::Test {
 protected:
  void load(const ModelText& model) { ASSERT_TRUE(classifier.readFromText(model.str())); }

  // runAt at (x, y) of the image; weight starts at 42 to show whether it was written.
  // decideAt, which stops stages early, must give the same result.
  int run(const cv::Mat& image, cv::Point pt = cv::Point(0, 0)) {
    EXPECT_TRUE(
        classifier.getFeatureEvaluator()->setImage(image, classifier.getOriginalWindowSize()));
    cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
    weight = 42.0;
    const int result = classifier.runAt(evaluator, pt, weight);
    EXPECT_EQ(classifier.decideAt(evaluator, pt), result) << "at " << pt;
    return result;
  }

  CascadeClassifier classifier;
  double weight = 0;
};

// Three stages, stage k passing when corner k is at least 10.
ModelText threeStumpStages() {
  ModelText m;
  m.features = kCornerFeatures;
  m.stages = {StageText{"0.", {stump(0, "10.")}}, StageText{"0.", {stump(1, "10.")}},
              StageText{"0.", {stump(2, "10.")}}};
  return m;
}

TEST_F(Walk, StumpResultsByRejectingStage) {
  load(threeStumpStages());
  EXPECT_EQ(run(corners(5, 10, 10, 0)), 0);
  EXPECT_EQ(weight, -1.0);
  EXPECT_EQ(run(corners(10, 5, 10, 0)), -1);  // a value equal to the threshold goes right
  EXPECT_EQ(run(corners(10, 10, 5, 0)), -2);
  EXPECT_EQ(run(corners(10, 10, 10, 0)), 1);
  EXPECT_EQ(weight, 1.0);  // the last stage's sum
}

TEST_F(Walk, RefusedWindowIsMinusOneAndKeepsTheWeight) {
  load(threeStumpStages());
  EXPECT_EQ(run(corners(10, 10, 10, 0), cv::Point(1, 0)), -1);
  EXPECT_EQ(weight, 42.0);
}

TEST_F(Walk, StageSumEqualToTheThresholdPasses) {
  load(threeStumpStages());
  classifier.data.stages[0].threshold = 1.0f;
  EXPECT_EQ(run(corners(10, 10, 10, 0)), 1);
  classifier.data.stages[0].threshold = std::nextafter(1.0f, 2.0f);
  EXPECT_EQ(run(corners(10, 10, 10, 0)), 0);
}

// A stage stopped early must decide as the whole stage would, also when the rest of the
// stage can bring the sum exactly to the threshold: three stumps on corners 0 to 2 with
// leaves -1 / +1, -0.5 / +0.5 and -0.25 / +0.25, against every sum they can make and the
// floats just beside it, at every corner pattern.
TEST_F(Walk, StagesStoppedEarlyDecideAsWholeStages) {
  ModelText m = threeStumpStages();
  m.stages = {StageText{"0.",
                        {stump(0, "10.", "-1.", "1."), stump(1, "10.", "-0.5", "0.5"),
                         stump(2, "10.", "-0.25", "0.25")}}};
  load(m);
  for (int sum = -7; sum <= 7; sum += 2) {
    const float exact = 0.25f * static_cast<float>(sum);
    for (const float threshold :
         {std::nextafter(exact, -10.0f), exact, std::nextafter(exact, 10.0f)}) {
      classifier.data.stages[0].threshold = threshold;
      for (int pattern = 0; pattern < 8; ++pattern) {
        const cv::Mat image =
            corners(pattern & 1 ? 10 : 0, pattern & 2 ? 10 : 0, pattern & 4 ? 10 : 0, 0);
        const double whole =
            (pattern & 1 ? 1.0 : -1.0) + (pattern & 2 ? 0.5 : -0.5) + (pattern & 4 ? 0.25 : -0.25);
        EXPECT_EQ(run(image), static_cast<double>(threshold) > whole ? 0 : 1)
            << "threshold " << threshold << ", pattern " << pattern;
      }
    }
  }
}

TEST_F(Walk, ModelWithoutStagesAccepts) {
  load(threeStumpStages());
  classifier.data.stages.clear();
  EXPECT_EQ(run(corners(0, 0, 0, 0)), 1);
  EXPECT_EQ(weight, 42.0);
}

TEST_F(Walk, StagesWithoutTrees) {
  ModelText m = threeStumpStages();
  m.stages = {StageText{"", {}}, StageText{"0.5", {}}};  // -1e-5 passes, 0.5 rejects
  load(m);
  EXPECT_EQ(run(corners(0, 0, 0, 0)), -1);
  EXPECT_EQ(weight, 0.0);
  m.stages = {StageText{"0.", {}}};
  load(m);
  EXPECT_EQ(run(corners(0, 0, 0, 0)), 1);
}

TEST_F(Walk, WeightIsTheRejectingStagesWholeSum) {
  ModelText m = threeStumpStages();
  m.stages[1] = StageText{"1.", {stump(1, "10.", "0.25", "1."), stump(3, "10.", "0.5", "2.")}};
  load(m);
  EXPECT_EQ(run(corners(10, 0, 0, 0)), -1);
  EXPECT_EQ(weight, 0.75);
}

TEST_F(Walk, StumpWalkRunsOnOffsetsNotOnStageFirst) {
  ModelText m = threeStumpStages();
  // Stages of 3 and 2 stumps; leaves tell which node chose them.
  m.stages = {StageText{"-100.",
                        {stump(0, "10.", "-1.", "1."), stump(1, "10.", "-2.", "2."),
                         stump(2, "10.", "-4.", "4.")}},
              StageText{"-100.", {stump(3, "10.", "-8.", "8."), stump(0, "10.", "-16.", "16.")}}};
  load(m);
  EXPECT_EQ(run(corners(10, 0, 10, 10)), 1);
  EXPECT_EQ(weight, 24.0);
  classifier.data.stages[1].first = 0;  // the stump walk never reads it
  EXPECT_EQ(run(corners(10, 0, 10, 10)), 1);
  EXPECT_EQ(weight, 24.0);
}

// A tree of three nodes: corner 0 below 10 goes to node 1, which sends corner 1 below 10
// to leaf 2 and the rest to leaf 1; corner 0 from 10 on ends in leaf 0. Then a stump tree
// to show the node and leaf offsets move on.
ModelText treeModel() {
  ModelText m;
  m.maxDepth = "2";
  m.features = kCornerFeatures;
  m.stages = {StageText{"-10.",
                        {TreeText{"1, 0, 0, 10., -2, -1, 1, 10.", "0.125, 0.25, 0.5"},
                         TreeText{"0, -1, 3, 10.", "1., 2."}}}};
  return m;
}

TEST_F(Walk, OrderedTreeWalk) {
  load(treeModel());
  EXPECT_EQ(run(corners(10, 0, 0, 0)), 1);
  EXPECT_EQ(weight, 0.125 + 1.0);
  EXPECT_EQ(run(corners(9, 10, 0, 10)), 1);
  EXPECT_EQ(weight, 0.25 + 2.0);
  EXPECT_EQ(run(corners(9, 9, 0, 0)), 1);
  EXPECT_EQ(weight, 0.5 + 1.0);
  classifier.data.stages[0].threshold = 1.6f;
  EXPECT_EQ(run(corners(9, 9, 0, 0)), 0);
}

TEST_F(Walk, UnknownFeatureTypeIsMinusTwo) {
  load(treeModel());
  classifier.data.featureType = 7;
  EXPECT_EQ(run(corners(10, 0, 0, 0)), -2);
}

// LBP: a 3 x 3 window of one-pixel blocks, given row by row.
cv::Mat lbpGrid(const int (&v)[9]) {
  cv::Mat image(3, 3, CV_8U);
  for (int i = 0; i < 9; ++i) image.at<uchar>(i / 3, i % 3) = static_cast<uchar>(v[i]);
  return image;
}

// Subset words for a node: only the bits of the given codes set.
std::string subsetWords(std::initializer_list<int> codes) {
  unsigned words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int c : codes) words[c >> 5] |= 1u << (c & 31);
  std::string out;
  for (int w = 0; w < 8; ++w) out += ", " + std::to_string(static_cast<int>(words[w]));
  return out;
}

ModelText lbpModel(const std::string& maxDepth, const std::vector<TreeText>& trees) {
  ModelText m;
  m.featureType = "LBP";
  m.width = "3";
  m.height = "3";
  m.maxDepth = maxDepth;
  m.maxCatCount = "256";
  m.features = {"{ rect: [ 0, 0, 1, 1 ] }"};
  m.stages = {StageText{"0.", trees}};
  return m;
}

TEST_F(Walk, CategoricalStump) {
  // Code 37 = 32 + 4 + 1: bit 5 of word 1. Code 255: bit 31 of word 7, the sign bit.
  load(lbpModel("1", {TreeText{"0, -1, 0" + subsetWords({37, 255}), "1., -1."}}));
  const int code37[9] = {4, 4, 6, 6, 5, 4, 4, 5, 4};
  const int code0[9] = {1, 1, 1, 1, 9, 1, 1, 1, 1};
  const int code255[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(run(lbpGrid(code37)), 1);
  EXPECT_EQ(run(lbpGrid(code0)), 0);
  EXPECT_EQ(weight, -1.0);
  EXPECT_EQ(run(lbpGrid(code255)), 1);
}

TEST_F(Walk, CategoricalTree) {
  // Node 0: code 0 goes left to node 1, others right to leaf 0; node 1: code 0 left
  // (leaf 2) when its bit is set.
  load(lbpModel("2", {TreeText{"1, 0, 0" + subsetWords({0}) + ", -2, -1, 0" + subsetWords({0}),
                               "-1., 2., 3."}}));
  const int code0[9] = {1, 1, 1, 1, 9, 1, 1, 1, 1};
  const int code255[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(run(lbpGrid(code0)), 1);
  EXPECT_EQ(weight, 3.0);
  EXPECT_EQ(run(lbpGrid(code255)), 0);
  EXPECT_EQ(weight, -1.0);
}

// HOG: the step edge gives 0.25 for bin 8 of every cell and 0 for the other bins.
TEST_F(Walk, HogStumpsAndTrees) {
  cv::Mat step(8, 8, CV_8U, cv::Scalar(0));
  step.colRange(4, 8).setTo(100);
  ModelText m;
  m.featureType = "HOG";
  m.width = "6";
  m.height = "6";
  m.features = {"{ rect: [ 2, 0, 2, 2, 8 ] }", "{ rect: [ 2, 0, 2, 2, 3 ] }"};
  m.stages = {StageText{"0.", {stump(0, "0.2")}}, StageText{"0.", {stump(1, "0.1")}}};
  load(m);
  EXPECT_EQ(run(step), -1);  // bin 3 is empty: the second stage rejects
  m.maxDepth = "2";
  m.stages = {StageText{"0.", {TreeText{"1, 0, 0, 0.3, 0, -2, 1, -0.5", "-1., -2., 1."}}}};
  load(m);
  EXPECT_EQ(run(step), 1);  // 0.25 < 0.3: node 1; 0 >= -0.5: leaf 2
  EXPECT_EQ(weight, 1.0);
}

}  // namespace
}  // namespace Kestrix
