/*
 * Checks how the text of a cascade model becomes classifier data, first through the scalar
 * conversions and then through whole models given to readFromText. Most model tests take the base
 * model of stumpModel(), alter a few fields, render it with str() and read it into a fresh
 * classifier. Stages, trees, nodes, leaves and subset words land in flat lists in reading order,
 * so the expected indexes and sizes are running totals over the model. A successful read does not
 * imply a usable model, which is why results are compared separately with empty() and
 * validateCascade().
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/file_node_reading.h"
#include "model_text.h"

namespace Kestrix {
namespace {

using testing::ModelText;
using testing::StageText;
using testing::stump;
using testing::TreeText;

// One document whose keys exercise every node kind of the conversion table (opened
// directly: the conversions serve any file-storage node).
class Conversions : public ::testing::Test {
 protected:
  void SetUp() override {
    storage.open(
        "%YAML:1.0\n---\nv:\n"
        "  int: -7\n  halfUp: 23.5\n  halfDown: 22.5\n  negHalf: -22.5\n  real: 1.25\n"
        "  huge: 1e300\n  text: \"24\"\n  seq: [ 1, 2 ]\n  map: { a: 1 }\n  empty: []\n",
        cv::FileStorage::READ | cv::FileStorage::MEMORY);
    // A fatal failure here keeps the test body from running with an unusable root.
    ASSERT_TRUE(storage.isOpened());
    root = storage.getFirstTopLevelNode();
  }
  // A FileNode only refers into its storage, so the storage has to live as long as root does.
  cv::FileStorage storage;
  cv::FileNode root;
};

TEST_F(Conversions, IntegerReading) {
  EXPECT_EQ(readInt(root["int"]), -7);
  EXPECT_EQ(readInt(root["halfUp"]), 24);
  EXPECT_EQ(readInt(root["halfDown"]), 22);  // halves to even
  EXPECT_EQ(readInt(root["negHalf"]), -22);
  // A value that is present but has no int form gives INT_MAX, whether it is out of range, text or
  // a collection. The quoted "24" is not parsed. An absent key gives 0 instead, which cannot be
  // told from a stored 0.
  EXPECT_EQ(readInt(root["huge"]), INT_MAX);
  EXPECT_EQ(readInt(root["text"]), INT_MAX);
  EXPECT_EQ(readInt(root["seq"]), INT_MAX);
  EXPECT_EQ(readInt(root["map"]), INT_MAX);
  EXPECT_EQ(readInt(root["empty"]), INT_MAX);
  EXPECT_EQ(readInt(root["absent"]), 0);
}

TEST_F(Conversions, RealReading) {
  EXPECT_EQ(readReal(root["int"]), -7.0f);
  EXPECT_EQ(readReal(root["real"]), 1.25f);
  EXPECT_EQ(readReal(root["text"]), 1e30f);  // OpenCV's own conversion gives FLT_MAX
  EXPECT_EQ(readReal(root["seq"]), 1e30f);
  EXPECT_EQ(readReal(root["absent"]), 0.0f);
}

TEST_F(Conversions, TextReading) {
  EXPECT_EQ(readText(root["text"]), "24");
  // Numbers are not formatted as text. Anything but a string gives the same empty result as a
  // missing key.
  EXPECT_EQ(readText(root["int"]), "");
  EXPECT_EQ(readText(root["map"]), "");
  EXPECT_EQ(readText(root["absent"]), "");
}

// A stump model: two stages, three trees each, four features of a 4 x 4 window.
ModelText stumpModel() {
  ModelText m;
  // The arguments of stump are the feature index and the threshold. Trees are numbered across
  // stages, so stump(0, "2.") in the second stage is tree 4 and, with one node per tree, also node
  // 4.
  m.stages = {StageText{"-1.5", {stump(0, "10."), stump(1, "20."), stump(2, "30.")}},
              StageText{"0.25", {stump(3, "1."), stump(0, "2."), stump(1, "3.")}}};
  // A rectangle is x, y, width, height and weight. Several touch the far edges of the window, and
  // the last one covers it whole, so the base model passes validation right at the limit. One
  // entry spells out tilted: 0 and the others omit it; both must read as upright.
  m.features = {"{ rects: [ [0,0,1,1,1.], [1,1,1,1,-1.] ] }",
                "{ rects: [ [3,0,1,1,1.], [1,1,1,1,0.] ] }",
                "{ rects: [ [0,3,1,1,1.], [1,1,1,1,0.] ], tilted: 0 }",
                "{ rects: [ [3,3,1,1,2.], [1,1,1,1,0.], [0,0,4,4,0.5] ] }"};
  return m;
}

TEST(CascadeReader, ReadsAStumpModel) {
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(stumpModel().str()));
  EXPECT_FALSE(c.empty());
  const CascadeClassifier::Data& d = c.data;
  EXPECT_TRUE(d.isStumpBased);
  EXPECT_EQ(d.stageType, 0);
  EXPECT_EQ(d.featureType, FeatureEvaluator::HAAR);
  EXPECT_EQ(d.origWinSize, cv::Size(4, 4));
  ASSERT_EQ(d.stages.size(), 2u);
  EXPECT_EQ(d.stages[0].first, 0);
  // The first stage holds trees 0 to 2, so the second begins at 3.
  EXPECT_EQ(d.stages[1].first, 3);
  // The reader lowers each stage threshold by 1e-5. The expected value repeats the same float
  // arithmetic, which is what allows an exact comparison.
  EXPECT_EQ(d.stages[0].threshold, -1.5f - 1e-5f);
  EXPECT_EQ(d.stages[1].threshold, 0.25f - 1e-5f);
  EXPECT_EQ(d.classifiers.size(), 6u);
  EXPECT_EQ(d.nodes.size(), 6u);
  EXPECT_EQ(d.leaves.size(), 12u);
  EXPECT_TRUE(d.subsets.empty());
  EXPECT_EQ(d.nodes[4].featureIdx, 0);
  EXPECT_EQ(d.nodes[4].threshold, 2.0f);
  // Children that are zero or negative name leaves by their negated index: 0 is leaf 0 and -1 is
  // leaf 1. The index counts within the tree, which is why the fifth tree still starts at 0.
  EXPECT_EQ(d.nodes[4].left, 0);
  EXPECT_EQ(d.nodes[4].right, -1);

  // The cast is not checked at run time, so it depends on the model being of type HAAR.
  const HaarEvaluator& haar = static_cast<const HaarEvaluator&>(*c.getFeatureEvaluator());
  ASSERT_EQ(haar.getFeatures().size(), 4u);
  const HaarEvaluator::Feature& f3 = haar.getFeatures()[3];
  EXPECT_EQ(f3.rect[2].r, cv::Rect(0, 0, 4, 4));
  EXPECT_EQ(f3.rect[2].weight, 0.5f);
  EXPECT_FALSE(haar.hasTilted());
  std::string why;
  EXPECT_TRUE(validateCascade(c, &why)) << why;
}

TEST(CascadeReader, ReadsTheXmlForm) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>\n"
      "<stageType>BOOST</stageType><featureType>LBP</featureType>"
      "<height>3</height><width>3</width>"
      "<stageParams><maxDepth>1</maxDepth></stageParams>"
      "<featureParams><maxCatCount>256</maxCatCount></featureParams>"
      "<stages><_><stageThreshold>-0.5</stageThreshold><weakClassifiers>"
      "<_><internalNodes>0 -1 0 1 2 3 4 5 6 7 8</internalNodes>"
      "<leafValues>-1. 1.</leafValues></_></weakClassifiers></_></stages>"
      "<features><_><rect>0 0 1 1</rect></_></features>\n"
      "</cascade>\n</opencv_storage>\n";
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(xml));
  EXPECT_EQ(c.data.featureType, FeatureEvaluator::LBP);
  EXPECT_EQ(c.data.ncategories, 256);
  ASSERT_EQ(c.data.subsets.size(), 8u);  // maxCatCount 256: 8 words, nodes of 11 numbers
  EXPECT_EQ(c.data.subsets[0], 1);
  EXPECT_EQ(c.data.subsets[7], 8);
  // Nodes of a categorical model carry subset words where others have a threshold, so the
  // threshold stays 0.
  EXPECT_EQ(c.data.nodes[0].threshold, 0.0f);
  EXPECT_EQ(c.getFeatureType(), FeatureEvaluator::LBP);
}

struct ReadCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(ModelText&);
  // The expected return value of readFromText. Emptiness is derived from it in the test.
  bool result;
};

const ReadCase kReadCases[] = {
    {"lower_case_boost", [](ModelText& m) { m.stageType = "boost"; }, false},
    {"numeric_stage_type", [](ModelText& m) { m.stageType = "1"; }, false},
    {"no_stage_type", [](ModelText& m) { m.stageType = ""; }, false},
    {"haar_spelled_otherwise", [](ModelText& m) { m.featureType = "Haar"; }, false},
    {"no_feature_type", [](ModelText& m) { m.featureType = ""; }, false},
    {"no_feature_params", [](ModelText& m) { m.hasFeatureParams = false; }, false},
    {"no_stages", [](ModelText& m) { m.stages.clear(); }, true},
    {"no_features", [](ModelText& m) { m.hasFeatures = false; }, false},
    {"tree_without_leaves", [](ModelText& m) { m.stages[0].trees[0].leafValues = ""; }, true},
};

class CascadeReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CascadeReadCases, ResultAndEmptiness) {
  ModelText m = stumpModel();
  GetParam().change(m);
  CascadeClassifier c;
  EXPECT_EQ(c.readFromText(m.str()), GetParam().result);
  // A model without stages reads, but holds nothing to search with.
  const bool searchable = GetParam().result && !m.stages.empty();
  // Both conditions matter: "no_stages" reads successfully and is still empty, while "no_features"
  // keeps its stages but fails to read.
  EXPECT_EQ(c.empty(), !searchable);
}

INSTANTIATE_TEST_SUITE_P(Models, CascadeReadCases, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           // The test framework accepts only letters, digits and underscores here,
                           // and each name must be unique.
                           return std::string(info.param.name);
                         });

TEST(CascadeReader, MissingKeysOfStagesAndTrees) {
  // "weakClassifiers", "internalNodes" and "leafValues" must be present.
  const char* bodies[] = {
      "<stages><_><stageThreshold>0.</stageThreshold></_></stages>",
      "<stages><_><weakClassifiers><_><leafValues>1. 2.</leafValues></_></weakClassifiers></_>"
      "</stages>",
      "<stages><_><weakClassifiers><_><internalNodes>0 -1 0 1.</internalNodes></_>"
      "</weakClassifiers></_></stages>",
  };
  // Each body leaves out one required key. The last two also lack stageThreshold, which alone
  // would not make a read fail.
  for (const char* body : bodies) {
    const std::string text = std::string(
                                 "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>"
                                 "<stageType>BOOST</stageType><featureType>HAAR</featureType>"
                                 "<width>4</width><height>4</height>"
                                 "<featureParams><maxCatCount>0</maxCatCount></featureParams>") +
                             body + "<features></features></cascade></opencv_storage>\n";
    CascadeClassifier c;
    EXPECT_FALSE(c.readFromText(text)) << body;
    EXPECT_TRUE(c.empty()) << body;
  }
}

TEST(CascadeReader, WindowSizeConversionsAndAssertion) {
  ModelText m = stumpModel();
  m.width = "23.5";
  m.height = "22.5";
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  // The size goes through the integer conversion, halves to even: 23.5 becomes 24 and 22.5 becomes
  // 22.
  EXPECT_EQ(c.data.origWinSize, cv::Size(24, 22));

  m.width = "\"wide\"";
  m.height = "4";
  CascadeClassifier text;
  ASSERT_TRUE(text.readFromText(m.str()));
  // Text converts to INT_MAX, which is positive and so passes the size assertion.
  EXPECT_EQ(text.data.origWinSize.width, INT_MAX);

  // The empty string leaves the height out, and an absent number reads as 0, so it fails like the
  // literal "0".
  for (const char* height : {"0", "-3", ""}) {
    m.width = "24";
    m.height = height;
    CascadeClassifier bad;
    try {
      bad.readFromText(m.str());
      ADD_FAILURE() << "no assertion for height '" << height << "'";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      // Matching the asserted expression keeps some other assertion from satisfying the test.
      // Rewording that condition in the reader breaks this check.
      EXPECT_NE(e.err.find("origWinSize.height > 0 && origWinSize.width > 0"), std::string::npos)
          << e.err;
    }
    // The assertion must fire before any stage is stored.
    EXPECT_TRUE(bad.data.stages.empty());
    EXPECT_TRUE(bad.empty());
  }
}

TEST(CascadeReader, TreeModelFlagsAndCategories) {
  ModelText m = stumpModel();
  m.maxDepth = "";  // no stageParams: trees
  m.maxCatCount = "";
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  // The flag follows maxDepth and not the shape of the trees, which all still have a single node.
  EXPECT_FALSE(c.data.isStumpBased);
  EXPECT_EQ(c.data.ncategories, 0);

  // maxCatCount 20: one subset word per node, nodes of four numbers.
  ModelText lbp;
  lbp.featureType = "LBP";
  lbp.width = "3";
  lbp.height = "3";
  lbp.maxCatCount = "20";
  // With one subset word, a node takes 3 + 1 numbers: left, right, feature and word. Eight numbers
  // therefore make two nodes, with the words 77 and 78.
  lbp.stages = {StageText{"0.", {TreeText{"0, -1, 0, 77, 0, -1, 0, 78", "1., 2., 3."}}}};
  lbp.features = {"{ rect: [ 0, 0, 1, 1 ] }"};
  CascadeClassifier cat;
  ASSERT_TRUE(cat.readFromText(lbp.str()));
  EXPECT_EQ(cat.data.featureType, FeatureEvaluator::LBP);
  ASSERT_EQ(cat.data.nodes.size(), 2u);
  ASSERT_EQ(cat.data.subsets.size(), 2u);
  EXPECT_EQ(cat.data.subsets[0], 77);
  EXPECT_EQ(cat.data.subsets[1], 78);
  EXPECT_EQ(cat.data.nodes[1].threshold, 0.0f);
}

TEST(CascadeReader, CategoryCountAsText) {
  // A text reads as 2147483647 categories: the word count must not overflow.
  ModelText m = stumpModel();
  m.featureType = "LBP";
  m.maxCatCount = "\"many\"";
  m.features = {"{ rect: [ 0, 0, 1, 1 ] }"};
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  EXPECT_EQ(c.data.ncategories, INT_MAX);
  // Rounding up to 32-bit words adds 31 first, and 2147483647 + 31 does not fit in an int.
  // Computed without overflow, 2147483678 / 32 gives 67108864.
  EXPECT_EQ(c.data.subsetSize(), 67108864);
  EXPECT_EQ(c.data.classifiers[0].nodeCount, 0);  // four numbers make no node of that size
  std::string why;
  // The read itself succeeds; only validation rejects such a model.
  EXPECT_FALSE(validateCascade(c, &why));
}

TEST(CascadeReader, StageThresholdReadings) {
  ModelText m = stumpModel();
  m.stages[0].threshold = "";          // absent
  m.stages[1].threshold = "\"high\"";  // text
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  // An absent threshold reads as 0 and is then lowered like any other.
  EXPECT_EQ(c.data.stages[0].threshold, -1e-5f);
  // Text reads as 1e30. At that size the subtraction changes nothing in a float.
  EXPECT_EQ(c.data.stages[1].threshold, 1e30f - 1e-5f);
}

TEST(CascadeReader, StageAndTreeOffsets) {
  ModelText m = stumpModel();
  m.maxDepth = "2";
  // A tree of three nodes: positive children 1 and 2 are nodes of the same tree, the others are
  // leaves. Being tree 6, it takes nodes 6 to 8 and leaves 12 to 15. The stump added after it
  // brings the totals to 6 + 3 + 1 = 10 nodes and 12 + 4 + 2 = 18 leaves.
  m.stages[1].trees.push_back(
      TreeText{"1, 2, 0, 5., 0, -1, 1, 6., -2, -3, 2, 7.", "1., 2., 3., 4."});
  m.stages[1].trees.push_back(stump(1, "3."));
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  const CascadeClassifier::Data& d = c.data;
  EXPECT_FALSE(d.isStumpBased);
  ASSERT_EQ(d.stages.size(), 2u);
  EXPECT_EQ(d.stages[1].first, 3);
  EXPECT_EQ(d.stages[1].ntrees, 5);
  ASSERT_EQ(d.classifiers.size(), 8u);
  EXPECT_EQ(d.classifiers[6].nodeCount, 3);
  EXPECT_EQ(d.nodes.size(), 10u);
  EXPECT_EQ(d.leaves.size(), 18u);
  // Node 8 is the third node of that tree, and leaf 14 below is its third leaf.
  EXPECT_EQ(d.nodes[8].left, -2);
  EXPECT_EQ(d.nodes[8].threshold, 7.0f);
  EXPECT_EQ(d.leaves[14], 3.0f);
}

// A tree whose number list is not a whole number of nodes: exactly the whole nodes are
// read, and the validation names the fault.
TEST(CascadeReader, PartialTrailingNodeIsNotRead) {
  ModelText m = stumpModel();
  m.stages[0].trees[0].internalNodes = "0, -1, 0, 10., 1, 2";
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  // Six numbers at four per node give one whole node; the trailing 1 and 2 are dropped.
  EXPECT_EQ(c.data.classifiers[0].nodeCount, 1);
  EXPECT_EQ(c.data.nodes.size(), 6u);
  std::string why;
  // The stored node count equals that of the unchanged model, so validation cannot find the
  // leftover numbers from that total alone.
  EXPECT_FALSE(validateCascade(c, &why));
  EXPECT_NE(why.find("internalNodes"), std::string::npos) << why;
}

TEST(CascadeReader, AModelWithoutFeaturesIsEmpty) {
  ModelText m = stumpModel();
  m.hasFeatures = false;
  CascadeClassifier c;
  EXPECT_FALSE(c.readFromText(m.str()));
  EXPECT_EQ(c.data.stages.size(), 2u);  // filled before the failure
  EXPECT_FALSE(c.getFeatureEvaluator().empty());
  // Stages and an evaluator are both present at this point, so empty() cannot rest on those two
  // alone.
  EXPECT_TRUE(c.empty());

  // The search treats it as empty and leaves the lists alone.
  std::vector<cv::Rect> objects(1, cv::Rect(1, 2, 3, 4)), partial(2);
  // Both lists are filled beforehand, since clearing a list that was already empty would go
  // unnoticed.
  c.detectMultiScale(cv::Mat(20, 20, CV_8U, cv::Scalar(9)), objects, partial, 0.5f, 1.2, 0);
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_EQ(partial.size(), 2u);
}

TEST(CascadeReader, ASecondReadReplacesTheModel) {
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(stumpModel().str()));
  ModelText small = stumpModel();
  small.stages.pop_back();
  ASSERT_TRUE(c.readFromText(small.str()));
  // Appending to the earlier model would give 3 stages, 9 trees and 18 leaves here.
  EXPECT_EQ(c.data.stages.size(), 1u);
  EXPECT_EQ(c.data.classifiers.size(), 3u);
  EXPECT_EQ(c.data.leaves.size(), 6u);
  std::string why;
  EXPECT_TRUE(validateCascade(c, &why)) << why;

  // A failed read leaves the classifier empty, not holding the earlier model.
  ModelText bad = stumpModel();
  bad.featureType = "SIFT";
  EXPECT_FALSE(c.readFromText(bad.str()));
  EXPECT_TRUE(c.empty());
}

TEST(CascadeReader, HaarFeatureEntries) {
  ModelText m = stumpModel();
  m.features = {"{ rects: [ [0,0,2,2,-1.], [1,1,1,1,2.] ], tilted: 1 }",
                "{ rects: [ [0,0,1,1,1.], [1,1,1,1,1.], [2,2,1,1,1.], [3,3,1,1,1.] ] }",
                "{ rects: [ [0,0,1], [1,1,1,1,1.] ], tilted: \"yes\" }",
                "{ note: 1 }"};  // an entry with neither key
  CascadeClassifier c;
  ASSERT_TRUE(c.readFromText(m.str()));
  // The list belongs to the evaluator of c, so f is meant for use only while c keeps this model.
  const std::vector<HaarEvaluator::Feature>& f =
      static_cast<const HaarEvaluator&>(*c.getFeatureEvaluator()).getFeatures();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_TRUE(f[0].tilted);
  EXPECT_EQ(f[0].rect[0].weight, -1.0f);
  EXPECT_EQ(f[1].rectCount, 4);  // the fourth is counted, never stored
  EXPECT_EQ(f[1].rect[2].r, cv::Rect(2, 2, 1, 1));
  EXPECT_EQ(f[2].rect[0].r, cv::Rect(0, 0, 1, 0));  // missing numbers read as 0
  EXPECT_EQ(f[2].rect[0].weight, 0.0f);
  // Counts the rectangles with fewer than five numbers; only the first of the two is short.
  EXPECT_EQ(f[2].shortRects, 1);
  EXPECT_TRUE(f[2].tilted);  // non-numeric "tilted" reads as 2147483647
  EXPECT_FALSE(f[3].tilted);
  // An entry without rectangles still takes its place in the list, so the feature indexes used by
  // nodes do not shift.
  EXPECT_EQ(f[3].rect[0].weight, 0.0f);
  // A single tilted feature is enough to set this for the whole evaluator, even beside upright
  // ones.
  EXPECT_TRUE(static_cast<const HaarEvaluator&>(*c.getFeatureEvaluator()).hasTilted());
}

}  // namespace
}  // namespace Kestrix
