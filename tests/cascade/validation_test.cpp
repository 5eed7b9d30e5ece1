/*
 * Checks that validateCascade refuses a broken model and says why. Three builders return small
 * valid Haar, LBP and HOG models; a kBadModels row pairs a builder with a change that breaks its
 * model and a piece of the expected reason. The test validates the untouched model first, so a
 * later refusal can only come from the change, and both texts must read without error, so it is
 * validation that refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "detection/cascade/cascadedetect.h"
#include "model_text.h"

namespace Kestrix {
namespace {

using testing::ModelText;
using testing::StageText;
using testing::stump;
using testing::TreeText;

ModelText goodHaarTrees() {
  ModelText m;
  m.maxDepth = "2";
  m.width = "10";
  m.height = "10";
  // The second upright rectangle just fits, 5 + 5 = 10; moved to x = 6 it ends at 11. A tilted
  // rectangle reaches from x - height to x + width, so a height of 5 at x = 3 puts its left corner
  // at -2.
  m.features = {"{ rects: [ [0,0,5,10,-1.], [5,0,5,10,1.] ] }",
                "{ rects: [ [3,0,3,3,-1.], [3,3,2,2,1.] ], tilted: 1 }"};
  // A node is left child, right child, feature, threshold. A child above 0 is a node number; 0 or
  // below is a leaf number negated. Here node 0 leads to node 1 or leaf 0, and node 1 to leaf 1 or
  // 2. So a child of 2 names no node, -3 names a missing leaf 3, and a 1 inside node 1 points back
  // at itself.
  m.stages = {
      StageText{"-1.", {TreeText{"1, 0, 0, 0.5, -1, -2, 1, 0.25", "1., 2., 3."}, stump(1, "0.")}}};
  return m;
}

ModelText goodLbp() {
  ModelText m;
  m.featureType = "LBP";
  m.width = "9";
  m.height = "9";
  // 256 categories take 256 / 32 = 8 subset words, so a node has 3 + 8 = 11 numbers.
  m.maxCatCount = "256";
  // One block of a 3 x 3 grid: 3 * 3 = 9 fills the window, so a shift by one pixel leaves it.
  m.features = {"{ rect: [ 0, 0, 3, 3 ] }"};
  m.stages = {StageText{"0.", {TreeText{"0, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8", "1., -1."}}}};
  return m;
}

ModelText goodHog() {
  ModelText m;
  m.featureType = "HOG";
  m.width = "8";
  m.height = "8";
  // Both at their limit: 2 x 2 cells of 4 pixels span the 8-pixel window, and 4 cells of 9 bins
  // give components 0 to 35.
  m.features = {"{ rect: [ 0, 0, 4, 4, 35 ] }"};
  m.stages = {StageText{"0.", {stump(0, "0.1")}}};
  return m;
}

struct BadModel {
  const char* name;
  ModelText (*base)();
  void (*change)(ModelText&);
  const char* reason;
};

const BadModel kBadModels[] = {
    {"child_outside_tree", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[0].internalNodes = "2, 0, 0, 0.5, -1, -2, 1, 0.25"; },
     "child outside"},
    {"cycle", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[0].internalNodes = "1, 0, 0, 0.5, 1, -2, 1, 0.25"; },
     "reached twice"},
    {"leaf_outside_tree", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[0].internalNodes = "1, 0, 0, 0.5, -3, -2, 1, 0.25"; },
     "leaf number"},
    {"feature_outside_list", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[1] = stump(2, "0."); }, "feature number"},
    {"negative_feature", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[1] = stump(-1, "0."); }, "feature number"},
    {"too_few_leaves", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[0].leafValues = "1., 2."; }, "leaf count"},
    {"partial_node", goodHaarTrees,
     [](ModelText& m) { m.stages[0].trees[1].internalNodes = "0, -1, 1, 0., 7"; }, "internalNodes"},
    {"stump_model_with_a_tree", goodHaarTrees, [](ModelText& m) { m.maxDepth = "1"; },
     "stump model"},
    {"haar_rect_outside", goodHaarTrees,
     [](ModelText& m) { m.features[0] = "{ rects: [ [0,0,5,10,-1.], [6,0,5,10,1.] ] }"; },
     "outside the window"},
    {"tilted_rect_outside", goodHaarTrees,
     [](ModelText& m) { m.features[1] = "{ rects: [ [3,0,3,3,-1.], [3,3,2,5,1.] ], tilted: 1 }"; },
     "outside the window"},
    {"four_rects", goodHaarTrees,
     [](ModelText& m) {
       m.features[0] = "{ rects: [ [0,0,1,1,1.], [0,0,1,1,1.], [0,0,1,1,1.], [0,0,1,1,1.] ] }";
     },
     "more than 3"},
    {"short_rect", goodHaarTrees,
     [](ModelText& m) { m.features[0] = "{ rects: [ [0,0,5,10], [5,0,5,10,1.] ] }"; }, "< 5"},
    {"haar_with_categories", goodHaarTrees, [](ModelText& m) { m.maxCatCount = "2"; },
     "categorical"},
    {"lbp_small_subsets", goodLbp,
     [](ModelText& m) {
       m.maxCatCount = "20";
       // 20 categories fit in one word, so the node shrinks to 3 + 1 numbers; it stays whole and
       // only the subset size is wrong.
       m.stages[0].trees[0].internalNodes = "0, -1, 0, 1";
     },
     "8 words"},
    {"lbp_without_categories", goodLbp,
     [](ModelText& m) {
       m.maxCatCount = "0";
       m.stages[0].trees[0].internalNodes = "0, -1, 0, 1.";
     },
     "without categories"},
    {"lbp_grid_outside", goodLbp, [](ModelText& m) { m.features[0] = "{ rect: [ 1, 0, 3, 3 ] }"; },
     "grid outside"},
    {"lbp_rect_of_five", goodLbp,
     [](ModelText& m) { m.features[0] = "{ rect: [ 0, 0, 3, 3, 1 ] }"; }, "4 numbers"},
    {"hog_component", goodHog, [](ModelText& m) { m.features[0] = "{ rect: [ 0, 0, 4, 4, 36 ] }"; },
     "component"},
    {"hog_block_outside", goodHog,
     [](ModelText& m) { m.features[0] = "{ rect: [ 1, 0, 4, 4, 3 ] }"; }, "block outside"},
    {"hog_rect_of_four", goodHog, [](ModelText& m) { m.features[0] = "{ rect: [ 0, 0, 4, 4 ] }"; },
     "5 numbers"},
    {"text_threshold", goodHog, [](ModelText& m) { m.stages[0].threshold = "\"x\""; }, "threshold"},
};

class ValidateCascade : public ::testing::TestWithParam<BadModel> {};

TEST_P(ValidateCascade, RefusesTheFault) {
  ModelText m = GetParam().base();
  CascadeClassifier good;
  ASSERT_TRUE(good.readFromText(m.str()));
  std::string why;
  ASSERT_TRUE(validateCascade(good, &why)) << why;

  GetParam().change(m);
  CascadeClassifier bad;
  ASSERT_TRUE(bad.readFromText(m.str()));
  EXPECT_FALSE(validateCascade(bad, &why));
  // A refusal for some other reason fails here, so a row can't pass by accident.
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  EXPECT_FALSE(validateCascade(bad));
}

INSTANTIATE_TEST_SUITE_P(Models, ValidateCascade, ::testing::ValuesIn(kBadModels),
                         [](const ::testing::TestParamInfo<BadModel>& info) {
                           return std::string(info.param.name);
                         });

TEST(ValidateCascadeState, UnreadClassifier) {
  CascadeClassifier c;
  std::string why;
  EXPECT_FALSE(validateCascade(c, &why));
  EXPECT_EQ(why, "no model read");
}

}  // namespace
}  // namespace Kestrix
