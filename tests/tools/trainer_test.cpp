// Trains tiny cascades on a synthetic pattern against noise and checks that the model
// file loads in a cascade reader, finds the pattern and rejects the noise.
#include <math.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detection/cascade/cascadedetect.h"
#include "trainer/boost.h"
#include "trainer/cascade.h"
#include "trainer/cascade_runner.h"
#include "trainer/composite.h"
#include "trainer/matching.h"
#include "trainer/samples.h"
#include "trainer/trainer.h"

namespace Kestrix {
namespace Training {
namespace {

// A disc with a dark ring and a bright bar below, on mid grey: rendered directly at any
// size so that test images need no resampling of the training samples.
cv::Mat pattern(int side, std::mt19937& rng, double noise) {
  std::normal_distribution<double> jitter(0.0, noise);
  cv::Mat out(side, side, CV_8UC1);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double u = (x + 0.5) / side, v = (y + 0.5) / side;
      const double r = hypot(u - 0.5, v - 0.42);
      double value = 120;
      if (r < 0.22)
        value = 215;
      else if (r < 0.32)
        value = 35;
      else if (v > 0.78 && v < 0.92 && u > 0.2 && u < 0.8)
        value = 235;
      out.at<uchar>(y, x) = cv::saturate_cast<uchar>(value + jitter(rng));
    }
  return out;
}

cv::Mat noiseImage(cv::Size size, std::mt19937& rng) {
  cv::Mat out(size, CV_8UC1);
  std::uniform_int_distribution<int> level(0, 255);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) out.at<uchar>(y, x) = (uchar)level(rng);
  // Half of the images smoothed, so that the noise is not only white.
  if (rng() % 2) cv::GaussianBlur(out, out, cv::Size(5, 5), 1.5);
  return out;
}

// OpenCV's own functions run on the calling thread here: these tests are about the
// trainer's threads and the model, not about OpenCV's worker pool.
class SerialOpenCv : public ::testing::Environment {
 public:
  void SetUp() override { cv::setNumThreads(1); }
};
const ::testing::Environment* const serialOpenCv =
    ::testing::AddGlobalTestEnvironment(new SerialOpenCv);

struct TinyModel {
  std::unique_ptr<CascadeTrainer> trainer;  // owns the feature pool the cascade refers to
  const TrainedCascade* cascade = nullptr;
  std::string xml;
  int stages = 0;
};

TinyModel trainTiny(FeatureType type, int threads, uint64_t seed, int depth = 1) {
  TrainerParams params;
  params.featureType = type;
  params.stage.maxDepth = depth;
  params.stages = 4;
  params.stage.maxFalseAlarm = 0.02;
  params.stage.maxWeakCount = 20;
  params.numNeg = 1000;
  params.haarMaxFeatures = 3000;
  params.threads = threads;
  params.seed = seed;
  TinyModel model;
  model.trainer.reset(new CascadeTrainer(params));
  CascadeTrainer& trainer = *model.trainer;
  std::mt19937 rng(7);
  std::vector<cv::Mat> samples;
  for (int i = 0; i < 60; ++i) {
    const cv::Mat big = pattern(48, rng, 10.0);
    AugmentParams augment;
    augment.variants = 4;
    augment.maxAngle = 5;
    augment.scaleJitter = 0.05;
    augment.shiftJitter = 0.03;
    samples.clear();
    samplePositives(big, cv::Point2d(24, 24), 48, params.window, augment, mixSeed(seed, i),
                    samples);
    for (const auto& s : samples) trainer.addPositive(s);
  }
  for (int i = 0; i < 20; ++i)
    trainer.addNegativeImage(noiseImage(cv::Size(140, 110), rng), {}, 24);
  // HOG tells this pattern from noise with one stump a stage; near misses, the pattern's
  // middle magnified, keep it from taking a part for the whole.
  for (int i = 0; i < 8 && type == FeatureType::Hog; ++i) {
    cv::Mat image = noiseImage(cv::Size(140, 110), rng);
    const int side = 56 + 8 * (i % 4);
    const int part = side * 5 / 8;
    const cv::Mat big = pattern(side, rng, 10.0);
    big(cv::Rect((side - part) / 2 + i % 3 - 1, (side - part) / 2 + i % 2, part, part))
        .copyTo(image(cv::Rect(10 + 8 * i, 10 + 6 * i, part, part)));
    trainer.addNegativeImage(image, {}, 24);
  }
  model.cascade = &trainer.train();
  model.xml = model.cascade->toXml();
  model.stages = (int)model.cascade->stages().size();
  return model;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return (bool)out.flush();
}

struct TinyKind {
  FeatureType type;
  int depth;  // levels of splits per weak classifier
};

const char* typeName(FeatureType type) {
  return type == FeatureType::Lbp ? "Lbp" : type == FeatureType::Hog ? "Hog" : "Haar";
}

void PrintTo(const TinyKind& kind, std::ostream* out) {
  *out << typeName(kind.type) << " depth " << kind.depth;
}

class TinyCascade : public ::testing::TestWithParam<TinyKind> {
 protected:
  // One model per feature type and depth, shared by the cases.
  static const TinyModel& model() {
    static TinyModel lbp = trainTiny(FeatureType::Lbp, 4, 1);
    static TinyModel haar = trainTiny(FeatureType::Haar, 4, 1);
    static TinyModel lbpTrees = trainTiny(FeatureType::Lbp, 4, 1, 2);
    static TinyModel haarTrees = trainTiny(FeatureType::Haar, 4, 1, 2);
    static TinyModel hog = trainTiny(FeatureType::Hog, 4, 1);
    const bool isLbp = GetParam().type == FeatureType::Lbp;
    if (GetParam().type == FeatureType::Hog) return hog;
    if (GetParam().depth == 2) return isLbp ? lbpTrees : haarTrees;
    return isLbp ? lbp : haar;
  }

  static std::string path(TinyKind kind) {
    return ::testing::TempDir() + "tiny_" + typeName(kind.type) + std::to_string(kind.depth) +
           ".xml";
  }
};

TEST_P(TinyCascade, WritesTheModelLayout) {
  const TinyModel& model = TinyCascade::model();
  ASSERT_GE(model.stages, 1);
  cv::FileStorage fs(model.xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  ASSERT_TRUE(fs.isOpened());
  const cv::FileNode root = fs.getFirstTopLevelNode();
  ASSERT_TRUE(root.isMap());
  const bool lbp = GetParam().type == FeatureType::Lbp, hog = GetParam().type == FeatureType::Hog;
  const int depth = GetParam().depth;
  EXPECT_EQ((std::string)root["stageType"], "BOOST");
  EXPECT_EQ((std::string)root["featureType"], lbp ? "LBP" : hog ? "HOG" : "HAAR");
  EXPECT_EQ((int)root["width"], 24);
  EXPECT_EQ((int)root["height"], 24);
  EXPECT_EQ((int)root["stageParams"]["maxDepth"], depth);
  EXPECT_EQ((int)root["featureParams"]["maxCatCount"], lbp ? 256 : 0);
  const cv::FileNode stages = root["stages"], features = root["features"];
  ASSERT_EQ((int)stages.size(), model.stages);
  const int featureCount = (int)features.size();
  const int nodeSize = lbp ? 11 : 4;  // left, right, feature, 8 subset words or a threshold
  int branching = 0;                   // trees of more than one node
  for (const cv::FileNode& stage : stages) {
    ASSERT_TRUE(stage["stageThreshold"].isReal());
    ASSERT_GT(stage["weakClassifiers"].size(), 0u);
    for (const cv::FileNode& weak : stage["weakClassifiers"]) {
      const cv::FileNode nodes = weak["internalNodes"];
      if (depth == 1) {
        ASSERT_EQ((int)nodes.size(), nodeSize);
        EXPECT_EQ((int)nodes[0], 0);
        EXPECT_EQ((int)nodes[1], -1);
        EXPECT_GE((int)nodes[2], 0);
        EXPECT_LT((int)nodes[2], featureCount);
        EXPECT_EQ(weak["leafValues"].size(), 2u);
        continue;
      }
      // A root and at most one split on each side: every node and leaf reached once.
      ASSERT_EQ(nodes.size() % nodeSize, 0u);
      const int count = (int)nodes.size() / nodeSize;
      ASSERT_TRUE(count >= 1 && count <= 3) << count;
      ASSERT_EQ((int)weak["leafValues"].size(), count + 1);
      branching += count > 1;
      std::vector<int> nodeSeen(count, 0), leafSeen(count + 1, 0);
      nodeSeen[0] = 1;
      for (int n = 0; n < count; ++n) {
        EXPECT_GE((int)nodes[n * nodeSize + 2], 0);
        EXPECT_LT((int)nodes[n * nodeSize + 2], featureCount);
        for (int side = 0; side < 2; ++side) {
          const int child = (int)nodes[n * nodeSize + side];
          if (child > 0) {
            EXPECT_EQ(n, 0) << "a split below the second level";
            ASSERT_LT(child, count);
            ++nodeSeen[child];
          } else {
            ASSERT_LE(-child, count);
            ++leafSeen[-child];
          }
        }
      }
      for (int seen : nodeSeen) EXPECT_EQ(seen, 1);
      for (int seen : leafSeen) EXPECT_EQ(seen, 1);
    }
  }
  if (depth == 2) {
    EXPECT_GT(branching, 0) << "no tree has more than one split";
  }
  for (const cv::FileNode& feature : features) {
    if (lbp) {
      std::vector<int> r;
      feature["rect"] >> r;
      ASSERT_EQ(r.size(), 4u);
      EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + 3 * r[2] <= 24 && r[1] + 3 * r[3] <= 24);
    } else if (hog) {
      // The top left cell and the bin: the 2 x 2 block of cells lies in the window.
      std::vector<int> r;
      feature["rect"] >> r;
      ASSERT_EQ(r.size(), 5u);
      EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + 2 * r[2] <= 24 && r[1] + 2 * r[3] <= 24);
      EXPECT_TRUE(r[4] >= 0 && r[4] < 36) << r[4];
    } else {
      const cv::FileNode rects = feature["rects"];
      ASSERT_TRUE(rects.size() == 2 || rects.size() == 3);
      for (const cv::FileNode& rect : rects) EXPECT_EQ(rect.size(), 5u);
    }
  }
}

TEST_P(TinyCascade, FindsThePatternAndRejectsNoise) {
  const TinyModel& model = TinyCascade::model();
  ASSERT_GE(model.stages, 1);
  ASSERT_TRUE(writeFile(path(GetParam()), model.xml));
  CascadeRunner runner;
  ASSERT_TRUE(runner.load(path(GetParam())));

  std::mt19937 rng(99);
  cv::Mat scene = noiseImage(cv::Size(200, 160), rng);
  const cv::Rect placed(70, 50, 48, 48);
  pattern(48, rng, 6.0).copyTo(scene(placed));
  // The HOG scan steps by 4 pixels: finer scales give its grouping enough windows.
  const double scaleFactor = GetParam().type == FeatureType::Hog ? 1.05 : 1.1;
  const std::vector<cv::Rect> found = runner.detect(scene, scaleFactor, 2, cv::Size(24, 24));
  bool hit = false;
  for (const cv::Rect& r : found) {
    const double inter = (r & placed).area();
    hit = hit || inter / (r.area() + placed.area() - inter) >= 0.5;
  }
  EXPECT_TRUE(hit) << found.size() << " objects, none on the pattern";

  int falseObjects = 0;
  for (int i = 0; i < 4; ++i)
    falseObjects +=
        (int)runner.detect(noiseImage(cv::Size(200, 160), rng), 1.1, 2, cv::Size(24, 24)).size();
  EXPECT_EQ(falseObjects, 0);
}

// The trainer's own evaluation and the reader's must accept exactly the same windows:
// compared on every window of one scale, without grouping.
TEST_P(TinyCascade, AcceptsTheSameWindowsAsTheReader) {
  const TinyModel& model = TinyCascade::model();
  // OpenCV's reader no longer reads HOG cascades: those are compared with the engine's only.
  const bool opencvReads = GetParam().type != FeatureType::Hog;
  cv::CascadeClassifier reader;
  if (opencvReads) {
    cv::FileStorage fs(model.xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(reader.read(fs.getFirstTopLevelNode()));
  }
  // A scene where part of the windows pass: pattern copies among noise.
  std::mt19937 rng(5);
  cv::Mat scene = noiseImage(cv::Size(150, 90), rng);
  for (int i = 0; i < 10; ++i)
    pattern(24, rng, 4.0)
        .copyTo(scene(cv::Rect(2 + 25 * (i % 5) + i / 5, 6 + 35 * (i / 5) + i % 2, 24, 24)));
  std::vector<cv::Rect> theirs;
  if (opencvReads)
    reader.detectMultiScale(scene, theirs, 1.1, 0, 0, cv::Size(24, 24), cv::Size(24, 24));

  // Our scan in the reader's order at scale 1: step 2 (HOG 4), one origin skipped after a
  // first-stage rejection.
  const int step = opencvReads ? 2 : 4;
  std::vector<cv::Rect> ours;
  CascadeEvaluator evaluator(*model.cascade);
  evaluator.setImage(scene);
  for (int y = 0; y < scene.rows - 24; y += step)
    for (int x = 0; x < scene.cols - 24; x += step) {
      const int result = evaluator.run(cv::Point(x, y));
      if (result == 1) ours.push_back(cv::Rect(x, y, 24, 24));
      if (result == 0) x += step;
    }
  // And the engine's own classifier reads the model and accepts the same windows.
  CascadeClassifier engine;
  ASSERT_TRUE(engine.readFromText(model.xml));
  std::string why;
  EXPECT_TRUE(validateCascade(engine, &why)) << why;
  std::vector<cv::Rect> engines;
  engine.detectMultiScale(scene, engines, 1.1, 0, 0, cv::Size(24, 24), cv::Size(24, 24));

  auto key = [](const cv::Rect& r) { return r.y * 1000 + r.x; };
  std::vector<int> a, b, c;
  for (const auto& r : theirs) a.push_back(key(r));
  for (const auto& r : ours) b.push_back(key(r));
  for (const auto& r : engines) c.push_back(key(r));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::sort(c.begin(), c.end());
  EXPECT_FALSE(b.empty());
  if (opencvReads) {
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(b, c);
}

INSTANTIATE_TEST_SUITE_P(
    Features, TinyCascade,
    ::testing::Values(TinyKind{FeatureType::Lbp, 1}, TinyKind{FeatureType::Haar, 1},
                      TinyKind{FeatureType::Lbp, 2}, TinyKind{FeatureType::Haar, 2},
                      TinyKind{FeatureType::Hog, 1}),
    [](const ::testing::TestParamInfo<TinyKind>& info) {
      return std::string(typeName(info.param.type)) + (info.param.depth == 2 ? "Depth2" : "");
    });

TEST(CascadeTrainer, IsDeterministicForASeedWhateverTheThreadCount) {
  const TinyModel one = trainTiny(FeatureType::Lbp, 1, 3);
  const TinyModel many = trainTiny(FeatureType::Lbp, 6, 3);
  const TinyModel other = trainTiny(FeatureType::Lbp, 6, 4);
  EXPECT_EQ(one.xml, many.xml);
  EXPECT_NE(one.xml, other.xml);
}

TEST(CascadeTrainer, TreesAreDeterministicForASeedWhateverTheThreadCount) {
  for (FeatureType type : {FeatureType::Lbp, FeatureType::Haar}) {
    const TinyModel one = trainTiny(type, 1, 3, 2);
    const TinyModel many = trainTiny(type, 6, 3, 2);
    const TinyModel other = trainTiny(type, 6, 4, 2);
    EXPECT_EQ(one.xml, many.xml) << (int)type;
    EXPECT_NE(one.xml, other.xml) << (int)type;
    EXPECT_NE(one.xml, trainTiny(type, 1, 3).xml) << (int)type;
  }
}

// Two features of two values each (Haar bins 0 / 1 with one edge at 0.5; LBP codes 17 and
// 200), weight 1 per sample. "Xor": positives at (0, 0) x 3 and (1, 1), negatives at
// (0, 1) x 2 and (1, 0). The best root splits feature 1 (score 4/4 + 1/3 against 1/5 + 0
// for feature 0); no stump separates the classes, but one split of feature 0 on each side
// does. "Pure side": as Xor but (1, 1) negative, so feature 1's side "1" holds only
// negatives (its best split gains 4/2 + 1/1 - 9/3 = 0) and stays a leaf. LBP sends to the
// left the codes of lower mean label, the ordered split the bin below the edge; leaves are
// numbered as the parts are decided, level by level.
TEST(FitTree, FitsHandMadeSamples) {
  struct Sample {
    int f0, f1;
    double y;
  };
  const std::vector<Sample> xorSet = {{0, 0, 1}, {0, 0, 1},  {0, 0, 1}, {1, 1, 1},
                                      {0, 1, -1}, {0, 1, -1}, {1, 0, -1}};
  const std::vector<Sample> pureSide = {{0, 0, 1},  {0, 0, 1},  {0, 0, 1}, {1, 1, -1},
                                        {0, 1, -1}, {0, 1, -1}, {1, 0, -1}};
  struct Node {
    int feature, left, right;
    int code;  // LBP: the one code in the subset
  };
  struct Case {
    const char* name;
    FeatureType type;
    int depth;
    const std::vector<Sample>* samples;
    std::vector<Node> nodes;
    std::vector<float> leaves;
  };
  const Case cases[] = {
      {"stump", FeatureType::Haar, 1, &xorSet, {{1, 0, -1, 0}}, {0.5f, (float)(-1.0 / 3.0)}},
      {"xor ordered",
       FeatureType::Haar,
       2,
       &xorSet,
       {{1, 1, 2, 0}, {0, 0, -1, 0}, {0, -2, -3, 0}},
       {1, -1, -1, 1}},
      {"xor categorical",
       FeatureType::Lbp,
       2,
       &xorSet,
       {{1, 1, 2, 200}, {0, 0, -1, 17}, {0, -2, -3, 200}},
       {-1, 1, -1, 1}},
      {"pure side ordered", FeatureType::Haar, 2, &pureSide, {{1, 1, 0, 0}, {0, -1, -2, 0}},
       {-1, 1, -1}},
      {"pure side categorical",
       FeatureType::Lbp,
       2,
       &pureSide,
       {{1, 0, 1, 200}, {0, -1, -2, 200}},
       {-1, -1, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<Sample>& set = *c.samples;
    const int n = (int)set.size();
    const bool lbp = c.type == FeatureType::Lbp;
    std::vector<uint8_t> values(2 * n);
    std::vector<double> w(n, 1.0), wy(n);
    for (int i = 0; i < n; ++i) {
      values[i] = (uint8_t)(lbp ? (set[i].f0 ? 200 : 17) : set[i].f0);
      values[n + i] = (uint8_t)(lbp ? (set[i].f1 ? 200 : 17) : set[i].f1);
      wy[i] = set[i].y;
    }
    std::vector<std::vector<float>> edges;
    if (!lbp) edges.assign(2, std::vector<float>(1, 0.5f));
    const StageSamples samples(c.type, 4, n, values, edges);
    for (int threads : {1, 3}) {
      const WeakTree tree = fitTree(samples, w, wy, c.depth, threads);
      ASSERT_EQ(tree.nodes.size(), c.nodes.size()) << c.name;
      for (size_t k = 0; k < c.nodes.size(); ++k) {
        const TreeNode& got = tree.nodes[k];
        const Node& want = c.nodes[k];
        EXPECT_EQ(got.feature, want.feature) << c.name << " node " << k;
        EXPECT_EQ(got.left, want.left) << c.name << " node " << k;
        EXPECT_EQ(got.right, want.right) << c.name << " node " << k;
        if (lbp) {
          uint32_t subset[8] = {0, 0, 0, 0, 0, 0, 0, 0};
          subset[want.code >> 5] = 1u << (want.code & 31);
          for (int word = 0; word < 8; ++word)
            EXPECT_EQ(got.subset[word], subset[word]) << c.name << " node " << k;
        } else {
          EXPECT_EQ(got.threshold, 0.5f) << c.name << " node " << k;
        }
      }
      EXPECT_EQ(tree.leaves, c.leaves) << c.name;
      if (c.depth == 2 && c.samples == &xorSet) {
        for (int i = 0; i < n; ++i)
          EXPECT_EQ(leafValue(samples, tree, i), (float)set[i].y) << c.name << " sample " << i;
      }
    }
  }
}

// A stage keeps its hit rate on every group of positives. Group A (20) is told apart by
// feature 0, group B (5) only by feature 1, which 5 of the 25 negatives share. Asked to
// keep 80 %, a stage over all positives keeps exactly group A and drops group B; kept per
// group, it keeps 4 of B's 5 or more and lets in those 5 negatives. Every positive in one
// group is the same as no groups.
TEST(TrainStage, KeepsTheHitRateOfEveryGroup) {
  const FeaturePool pool = FeaturePool::makeLbp(cv::Size(3, 6));
  const int features = pool.size(), positives = 25, n = 50;
  ASSERT_GE(features, 2);
  std::vector<uint8_t> values((size_t)features * n, 17);
  std::vector<int> groups(positives);
  for (int i = 0; i < n; ++i) {
    const bool groupA = i < 20, groupB = i >= 20 && i < positives, sharesB = i >= 45;
    if (groupA) values[i] = 200;
    if (groupB || sharesB) values[n + i] = 200;
    if (i < positives) groups[i] = groupB ? 1 : 0;
  }
  const StageSamples samples(FeatureType::Lbp, positives, n, values, {});
  StageParams params;
  params.minHitRate = 0.8;
  params.maxFalseAlarm = 0.5;
  params.maxWeakCount = 10;
  auto passing = [&](const Stage& stage, int from, int to) {
    int count = 0;
    for (int i = from; i < to; ++i) {
      double score = 0;
      for (const WeakTree& tree : stage.weak) score += (double)leafValue(samples, tree, i);
      count += score >= (double)stage.effectiveThreshold();
    }
    return count;
  };
  const Stage whole = trainStage(pool, samples, params, 1, nullptr);
  EXPECT_EQ(passing(whole, 0, 20), 20);
  EXPECT_EQ(passing(whole, 20, positives), 0);
  EXPECT_EQ(passing(whole, positives, n), 0);

  const Stage perGroup = trainStage(pool, samples, params, 1, nullptr, groups);
  EXPECT_GE(passing(perGroup, 0, 20), 16);
  EXPECT_GE(passing(perGroup, 20, positives), 4);
  EXPECT_EQ(passing(perGroup, positives, n), 5);

  const Stage oneGroup =
      trainStage(pool, samples, params, 1, nullptr, std::vector<int>(positives, 7));
  EXPECT_EQ(oneGroup.threshold, whole.threshold);
  EXPECT_EQ(oneGroup.weak.size(), whole.weak.size());
}

// The evaluation maps the engine's detection image back to frame pixels as the engine
// does: border removed, divided by the scale, truncated toward zero.
TEST(DetectionView, MapsLikeTheEngine) {
  const cv::Mat frame(300, 400, CV_8UC1, cv::Scalar(90));
  const DetectionView view = makeDetectionView(frame);
  EXPECT_EQ(view.image.size(), cv::Size(176, 136));
  EXPECT_EQ(view.image.at<uchar>(0, 0), 0);
  EXPECT_EQ(view.image.at<uchar>(135, 175), 0);
  struct Case {
    cv::Rect detected, frame;
  };
  const Case cases[] = {
      {cv::Rect(8, 8, 40, 40), cv::Rect(0, 0, 100, 100)},
      {cv::Rect(3, 18, 41, 41), cv::Rect(-12, 25, 102, 102)},  // reaches into the border
      {cv::Rect(9, 9, 29, 29), cv::Rect(2, 2, 72, 72)},
  };
  for (const Case& c : cases) EXPECT_EQ(view.toFrame(c.detected), c.frame) << c.detected;
  const cv::Rect2d back = view.toView(cv::Rect(100, 50, 200, 150));
  EXPECT_DOUBLE_EQ(back.x, 48.0);
  EXPECT_DOUBLE_EQ(back.y, 28.0);
  EXPECT_DOUBLE_EQ(back.width, 80.0);
  EXPECT_DOUBLE_EQ(back.height, 60.0);
}

// The region around a face: a square of the scale times the face's longer side in view
// pixels, on the face's centre, clipped to the view.
TEST(FaceRegions, SquaresAroundTheFacesClippedToTheView) {
  const DetectionView view = makeDetectionView(cv::Mat(300, 400, CV_8UC1, cv::Scalar(90)));
  struct Case {
    cv::Rect face;  // frame pixels
    double scale;
    cv::Rect region;  // view pixels
  };
  const Case cases[] = {
      {cv::Rect(100, 50, 100, 100), 2.0, cv::Rect(28, 8, 80, 80)},
      {cv::Rect(100, 50, 50, 100), 2.0, cv::Rect(18, 8, 80, 80)},  // the longer side counts
      {cv::Rect(0, 0, 50, 50), 2.0, cv::Rect(0, 0, 38, 38)},       // clipped at the corner
      {cv::Rect(300, 200, 100, 100), 3.0, cv::Rect(88, 48, 88, 88)},  // and at the far side
      {cv::Rect(150, 100, 50, 50), 1.0, cv::Rect(68, 48, 20, 20)},
  };
  for (const Case& c : cases) {
    const std::vector<cv::Rect> regions = faceRegions(view, {c.face}, c.scale);
    ASSERT_EQ(regions.size(), 1u) << c.face;
    EXPECT_EQ(regions[0], c.region) << c.face;
  }
  EXPECT_TRUE(faceRegions(view, {}, 2.0).empty());
}

TEST(ReadBoxes, ReadsCornersAndRejectsMalformedLines) {
  const std::string good = ::testing::TempDir() + "boxes_good.csv";
  ASSERT_TRUE(writeFile(
      good,
      "file,label,xmin,ymin,xmax,ymax\na.jpg,fist,10,20,50,80\r\nb.jpg,other_hand,0,0,4,3\n"));
  const std::vector<LabelledBox> boxes = readBoxes(good);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].file, "a.jpg");
  EXPECT_EQ(boxes[0].label, "fist");
  EXPECT_EQ(boxes[0].rect, cv::Rect(10, 20, 40, 60));
  EXPECT_EQ(boxes[1].rect, cv::Rect(0, 0, 4, 3));
  for (const char* line :
       {"a.jpg,fist,10,20,50", "a.jpg,fist,10,20,5,80", "a.jpg,fist,x,20,50,80",
        // Corners or sides that do not fit an int.
        "a.jpg,fist,0,0,4294967306,80", "a.jpg,fist,10,-4294967286,50,80",
        "a.jpg,fist,-2000000000,20,2000000000,80", "a.jpg,fist,10,-2147483648,50,2147483647"}) {
    const std::string bad = ::testing::TempDir() + "boxes_bad.csv";
    ASSERT_TRUE(writeFile(bad, std::string("file,label,xmin,ymin,xmax,ymax\n") + line + "\n"));
    EXPECT_THROW(readBoxes(bad), std::runtime_error) << line;
  }
  EXPECT_THROW(readBoxes(::testing::TempDir() + "no_such_file.csv"), std::runtime_error);
}

// A bar pointing right from the centre comes out pointing up when the sample is turned by
// 90 degrees; a window taller than wide sees a region of its own shape with the square's
// area (here exactly a bright 16 x 36 rectangle, so no black comes in from the sides).
TEST(SamplePositives, TurnsAPointingHandUprightAndKeepsTheWindowShape) {
  cv::Mat image(200, 200, CV_8UC1, cv::Scalar(0));
  image(cv::Rect(110, 96, 60, 9)).setTo(255);
  const AugmentParams plain;
  auto meanOf = [](const cv::Mat& m, cv::Rect r) { return cv::mean(m(r))[0]; };
  std::vector<cv::Mat> out;
  samplePositives(image, cv::Point2d(100, 100), 96, cv::Size(24, 24), plain, 1, out, 90.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(meanOf(out[0], cv::Rect(11, 1, 2, 8)), 200);   // above the centre
  EXPECT_LT(meanOf(out[0], cv::Rect(15, 11, 7, 2)), 50);   // not to its right
  out.clear();
  samplePositives(image, cv::Point2d(100, 100), 96, cv::Size(24, 24), plain, 1, out);
  EXPECT_LT(meanOf(out[0], cv::Rect(11, 1, 2, 8)), 50);
  EXPECT_GT(meanOf(out[0], cv::Rect(15, 11, 7, 2)), 200);

  cv::Mat tall(200, 200, CV_8UC1, cv::Scalar(0));
  tall(cv::Rect(92, 82, 16, 36)).setTo(255);
  out.clear();
  samplePositives(tall, cv::Point2d(100, 100), 24, cv::Size(16, 36), plain, 1, out);
  ASSERT_EQ(out[0].size(), cv::Size(16, 36));
  double lowest = 0;
  cv::minMaxLoc(out[0], &lowest);
  EXPECT_EQ(255, lowest);
}

// With aspect jitter a bright square comes out as rectangles of about its area, some wider
// and some taller, none beyond the factor asked for; the unchanged sample stays square.
TEST(SamplePositives, AspectJitterStretchesWithinTheFactorAndKeepsTheArea) {
  cv::Mat image(200, 200, CV_8UC1, cv::Scalar(0));
  image(cv::Rect(80, 80, 40, 40)).setTo(255);
  AugmentParams augment;
  augment.variants = 40;
  augment.aspectJitter = 0.5;
  std::vector<cv::Mat> out;
  samplePositives(image, cv::Point2d(100, 100), 80, cv::Size(48, 48), augment, 7, out);
  ASSERT_EQ(out.size(), 40u);
  double widest = 0, tallest = 0;
  for (size_t v = 0; v < out.size(); ++v) {
    const cv::Rect r = cv::boundingRect(out[v] > 127);
    const double aspect = (double)r.width / r.height;
    EXPECT_LE(aspect, 1.5 * 1.1) << v;
    EXPECT_GE(aspect, 1 / (1.5 * 1.1)) << v;
    EXPECT_NEAR(24.0 * 24.0, (double)r.area(), 0.15 * 24 * 24) << v;
    if (v == 0) {
      EXPECT_EQ(cv::Rect(12, 12, 24, 24), r);
    }
    widest = std::max(widest, aspect);
    tallest = std::max(tallest, 1 / aspect);
  }
  EXPECT_GT(widest, 1.25);
  EXPECT_GT(tallest, 1.25);
}

// One frame's boxes: a counted hand, a hand too small to count (the search's smallest
// window is 20) and another hand's box; each detection alone, with what it must count as.
TEST(MatchDetections, ClassifiesEachDetectionByWhatItLiesOn) {
  const std::vector<cv::Rect> counted = {cv::Rect(0, 0, 80, 80)};
  const std::vector<cv::Rect> small = {cv::Rect(100, 100, 10, 10)};
  const std::vector<cv::Rect> others = {cv::Rect(200, 0, 40, 40)};
  struct Case {
    const char* what;
    cv::Rect detection;
    int kind;
  };
  const Case cases[] = {
      {"on the hand", cv::Rect(4, 4, 76, 76), kHit},                  // IoU 0.90
      {"just at the IoU limit", cv::Rect(0, 0, 80, 40), kHit},        // IoU 0.50
      {"inside the hand, too small", cv::Rect(30, 30, 20, 20), kMisplaced},
      {"around the hand, too large", cv::Rect(-40, -40, 160, 160), kMisplaced},
      {"on the small box, twice the window", cv::Rect(85, 85, 40, 40), kOnSmallBox},
      {"on the small box, larger", cv::Rect(80, 80, 50, 50), kBackground},
      {"on the other hand", cv::Rect(205, 5, 30, 30), kOnOtherHand},
      {"on nothing", cv::Rect(120, 0, 40, 40), kBackground},
  };
  for (const Case& c : cases) {
    const FrameMatch m = matchDetections(counted, small, others, {c.detection}, 0.5, 20);
    EXPECT_EQ(c.kind, m.kinds.at(0)) << c.what;
    EXPECT_EQ(c.kind == kHit, (bool)m.found.at(0)) << c.what;
  }
  // Two detections on one hand: the closer one is the hit, the other is misplaced; a box
  // is matched once.
  const FrameMatch two =
      matchDetections(counted, small, others, {cv::Rect(0, 0, 80, 60), cv::Rect(2, 2, 78, 78)},
                      0.5, 20);
  EXPECT_EQ((std::vector<int>{kMisplaced, kHit}), two.kinds);
  EXPECT_TRUE(two.found[0]);
}

// A dark hand-like blob on a light, slightly shaded background is cut out with its box;
// crops that are all background or all dark are refused.
TEST(CutOut, FindsTheDarkShapeOnALightBackground) {
  cv::Mat crop(100, 100, CV_8UC1);
  for (int y = 0; y < 100; ++y) crop.row(y).setTo(200 + y / 4);
  crop(cv::Rect(30, 20, 35, 80)).setTo(90);  // palm and wrist, to the bottom edge
  crop(cv::Rect(36, 8, 6, 12)).setTo(90);    // a finger above it
  CutOut cut;
  ASSERT_TRUE(cutOutOnLight(crop, cut));
  EXPECT_EQ(cv::Rect(30, 8, 35, 92), cut.box);
  EXPECT_NEAR(1.0, cut.alpha.at<float>(50, 47), 1e-6);
  EXPECT_NEAR(0.0, cut.alpha.at<float>(50, 10), 1e-6);

  cv::Mat plain(100, 100, CV_8UC1, cv::Scalar(210));
  EXPECT_FALSE(cutOutOnLight(plain, cut));
  cv::Mat dark = plain.clone();
  dark(cv::Rect(2, 2, 96, 96)).setTo(40);
  EXPECT_FALSE(cutOutOnLight(dark, cut));
}

// Crops like the digit photos: a white background darkening towards the corners (darker
// there than the hand), a hand with a bright palm, a hand drawn as an outline only. The
// hand is cut out whole, without the corners and with its palm; the outline is refused.
TEST(CutOut, CutsTheWholeHandOutOfAVignettedBackground) {
  struct Case {
    const char* name;
    int palm;     // grey level of the palm's middle
    bool hollow;  // only a 3-pixel outline of the hand is dark, open at the top
    bool found;
  };
  const Case cases[] = {
      {"plain hand", 110, false, true},
      {"bright palm", 215, false, true},
      {"outline only", 110, true, false},
  };
  for (const Case& c : cases) {
    cv::Mat crop(100, 100, CV_8UC1);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const double r2 = ((x - 50) * (x - 50) + (y - 45) * (y - 45)) / (70.0 * 70.0);
        crop.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(235 - 140 * r2);  // corners 80 to 100
      }
    const cv::Rect palm(30, 40, 40, 60), finger(44, 10, 10, 30);
    if (c.hollow) {
      cv::rectangle(crop, palm, cv::Scalar(110), 3);
      crop(cv::Rect(46, 40, 8, 3)).setTo(235);  // open at the top, as between two fingers
    } else {
      crop(palm).setTo(110);
      crop(finger).setTo(110);
      crop(cv::Rect(38, 50, 24, 30)).setTo(c.palm);
    }
    CutOut cut;
    ASSERT_EQ(c.found, cutOutOnLight(crop, cut)) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(cv::Rect(30, 10, 40, 90), cut.box) << c.name;
    EXPECT_NEAR(1.0, cut.alpha.at<float>(65, 50), 1e-6) << c.name;  // the palm's middle
    EXPECT_NEAR(0.0, cut.alpha.at<float>(2, 2), 1e-6) << c.name;    // a dark corner
    EXPECT_NEAR(0.0, cut.alpha.at<float>(97, 3), 1e-6) << c.name;
  }
}

// A fist with a raised thumb, lighter or darker than its slightly shaded plain background:
// either way the hand is cut out with its own pixels; a plain dark crop is refused.
TEST(CutOut, CutsAHandOutOfALightOrDarkBackground) {
  struct Case {
    const char* name;
    int background, hand;  // grey levels
    bool found;
  };
  const Case cases[] = {
      {"light hand on a dark sweatshirt", 25, 170, true},
      {"dark hand on a light wall", 210, 90, true},
      {"dark crop without a hand", 25, 25, false},
  };
  for (const Case& c : cases) {
    cv::Mat crop(100, 100, CV_8UC1);
    for (int y = 0; y < 100; ++y) crop.row(y).setTo(c.background + (c.found ? y / 8 : 0));
    crop(cv::Rect(0, 45, 70, 35)).setTo(c.hand);   // fist and wrist, to the left edge
    crop(cv::Rect(50, 15, 12, 30)).setTo(c.hand);  // the thumb above it
    CutOut cut;
    ASSERT_EQ(c.found, cutOutOnPlain(crop, cut)) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(cv::Rect(0, 15, 70, 65), cut.box) << c.name;
    EXPECT_NEAR(1.0, cut.alpha.at<float>(60, 30), 1e-6) << c.name;  // the fist's middle
    EXPECT_NEAR(0.0, cut.alpha.at<float>(5, 90), 1e-6) << c.name;   // background
    EXPECT_EQ(0, cv::norm(crop, cut.image, cv::NORM_INF)) << c.name;
  }
}

// A dark upright 40 x 90 bar on a light crop, cut out.
CutOut barCutOut() {
  cv::Mat crop(100, 100, CV_8UC1, cv::Scalar(230));
  crop(cv::Rect(30, 10, 40, 90)).setTo(20);
  CutOut cut;
  EXPECT_TRUE(cutOutOnLight(crop, cut));
  return cut;
}

// Every hand pasted upright at one height, a share of the frame's.
CompositeParams uprightAtHeight(double share) {
  CompositeParams params;
  params.minHeight = params.maxHeight = share;
  params.maxAngle = 0;
  return params;
}

// The pasted hand's box has the drawn height, lies in the frame, and the hand's pixels are
// there; the same seed gives the same frame.
TEST(ComposeFrame, PastesTheHandAtTheDrawnSizeReproducibly) {
  const CutOut cut = barCutOut();
  cv::Mat photo(300, 500, CV_8UC1);
  cv::randu(photo, 100, 160);
  CompositeParams params;
  params.minHeight = 0.4;
  params.maxHeight = 0.5;
  params.maxAngle = 0;
  params.gain = 0;
  params.bias = 0;
  params.maxBlur = 0;
  params.maxNoise = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    cv::Rect box;
    const cv::Mat frame = composeFrame(photo, cut, params, seed, box);
    ASSERT_EQ(params.frame, frame.size());
    EXPECT_GE(box.height, 0.4 * 240 - 2) << seed;
    EXPECT_LE(box.height, 0.5 * 240 + 2) << seed;
    EXPECT_NEAR(40.0 / 90.0, (double)box.width / box.height, 0.05) << seed;
    EXPECT_EQ(box, box & cv::Rect(0, 0, 320, 240)) << seed;
    const cv::Rect inner(box.x + 3, box.y + 3, box.width - 6, box.height - 6);
    EXPECT_LT(cv::mean(frame(inner))[0], 25) << seed;
    cv::Rect again;
    EXPECT_EQ(0, cv::norm(frame, composeFrame(photo, cut, params, seed, again), cv::NORM_INF))
        << seed;
    EXPECT_EQ(box, again);
  }
}

// Aspect jitter widens some pasted hands and narrows others within the factor, keeping the
// area the drawn height gives an unstretched hand.
TEST(ComposeFrame, AspectJitterStretchesTheHandWithinTheFactor) {
  const CutOut cut = barCutOut();
  const cv::Mat photo(300, 500, CV_8UC1, cv::Scalar(130));
  CompositeParams params = uprightAtHeight(0.5);
  cv::Rect plain;
  composeFrame(photo, cut, params, 1, plain);
  const double plainAspect = (double)plain.width / plain.height, plainArea = plain.area();
  params.aspectJitter = 0.6;
  double lowest = 2, highest = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    cv::Rect box;
    composeFrame(photo, cut, params, seed, box);
    const double factor = (double)box.width / box.height / plainAspect;
    EXPECT_LE(factor, 1.6 * 1.06) << seed;
    EXPECT_GE(factor, 1 / (1.6 * 1.06)) << seed;
    EXPECT_NEAR(plainArea, (double)box.area(), 0.05 * plainArea) << seed;
    lowest = std::min(lowest, factor);
    highest = std::max(highest, factor);
  }
  EXPECT_LT(lowest, 0.85);
  EXPECT_GT(highest, 1.2);
}

// A crop taken whole: its box is the centred 1 / margin part, and the pasted box has the
// drawn height with the crop's aspect.
TEST(ComposeFrame, PlacesAWholeCropByItsCentralBox) {
  cv::Mat crop(48, 60, CV_8UC1, cv::Scalar(30));
  const CutOut cut = cutOutWhole(crop, 1.2);
  EXPECT_EQ(cv::Rect(5, 4, 50, 40), cut.box);
  EXPECT_NEAR(1.0, cut.alpha.at<float>(24, 30), 1e-6);
  EXPECT_LT(cut.alpha.at<float>(0, 0), 0.5f);
  const cv::Mat photo(240, 320, CV_8UC1, cv::Scalar(200));
  cv::Rect box;
  composeFrame(photo, cut, uprightAtHeight(0.5), 3, box);
  EXPECT_NEAR(120, box.height, 1);
  EXPECT_NEAR(150, box.width, 1);
}

}  // namespace
}  // namespace Training
}  // namespace Kestrix
