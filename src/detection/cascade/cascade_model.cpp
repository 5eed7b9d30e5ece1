/*
 * Turns the text of a cascade model into flat arrays and derives from them the bounds that let a
 * scan leave a stage of stumps early. Control runs from readFromText, which checks and opens the
 * text, through the classifier's read to Data::read, which ends in deriveStumpBounds; only then is
 * the evaluator created for the feature type and given the features. Stages, trees, nodes, leaves
 * and subsets are appended in file order, so positions follow from running counts. The loaded flag
 * is dropped first and set last, so a failed read leaves the classifier empty.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/file_node_reading.h"
#include "detection/cascade/model_markup.h"

namespace Kestrix {

CascadeClassifier::Data::Data()
    : isStumpBased(false),
      stageType(0),
      featureType(0),
      ncategories(0),
      origWinSize(0, 0),
      oneNodeTrees(false) {}

// A false return can come halfway through, with some stages already appended. The caller must then
// treat the model as unusable, as CascadeClassifier::read does by leaving loaded false.
bool CascadeClassifier::Data::read(const cv::FileNode& root) {
  static const float THRESHOLD_EPS = 1e-5f;

  // A second read starts from an empty model instead of appending to the first.
  stages.clear();
  classifiers.clear();
  nodes.clear();
  leaves.clear();
  subsets.clear();
  treeShapes.clear();
  oneNodeTrees = false;
  stumpBounds.clear();
  stumpFeatures.clear();
  stumpThresholds.clear();

  if (readText(root["stageType"]) != "BOOST") return false;
  stageType = 0;

  const std::string featureTypeText = readText(root["featureType"]);
  if (featureTypeText == "HAAR")
    featureType = FeatureEvaluator::HAAR;
  else if (featureTypeText == "LBP")
    featureType = FeatureEvaluator::LBP;
  else if (featureTypeText == "HOG")
    featureType = FeatureEvaluator::HOG;
  else
    return false;

  origWinSize.width = readInt(root["width"]);
  origWinSize.height = readInt(root["height"]);
  // A window without area throws cv::Exception here instead of returning false, and readFromText
  // lets that exception through to its caller.
  CV_Assert(origWinSize.height > 0 && origWinSize.width > 0);

  isStumpBased = readInt(root["stageParams"]["maxDepth"]) == 1;

  const cv::FileNode featureParams = root["featureParams"];
  if (featureParams.empty()) return false;
  ncategories = readInt(featureParams["maxCatCount"]);
  const int subsetSize = this->subsetSize();
  // A node is three integers followed by its subset words or by one threshold. With a subset size
  // of 8 a node takes 11 values, so 22 values make 2 nodes; without subsets it takes 4.
  const int nodeStep = subsetSize > 0 ? 3 + subsetSize : 4;

  const cv::FileNode stagesNode = root["stages"];
  if (stagesNode.empty()) return false;
  stages.reserve(stagesNode.size());

  for (cv::FileNodeIterator it = stagesNode.begin(); it != stagesNode.end(); ++it) {
    const cv::FileNode stageNode = *it;
    Stage stage;
    // Lowering the threshold slightly keeps a window whose sum misses the stored value by rounding
    // alone: 0.5 becomes 0.49999.
    stage.threshold = readReal(stageNode["stageThreshold"]) - THRESHOLD_EPS;
    const cv::FileNode weakNode = stageNode["weakClassifiers"];
    if (weakNode.empty()) return false;
    // Taken before the stage's trees are appended, so it is the index of its first tree: stages of
    // 3 and 5 trees get 0 and 3.
    stage.first = static_cast<int>(classifiers.size());
    stage.ntrees = static_cast<int>(weakNode.size());
    stages.push_back(stage);
    classifiers.reserve(stage.first + stage.ntrees);

    for (cv::FileNodeIterator wit = weakNode.begin(); wit != weakNode.end(); ++wit) {
      const cv::FileNode treeNode = *wit;
      const cv::FileNode internalNodes = treeNode["internalNodes"];
      const cv::FileNode leafValues = treeNode["leafValues"];
      if (internalNodes.empty() || leafValues.empty()) return false;

      DTree tree;
      tree.nodeCount = static_cast<int>(internalNodes.size() / nodeStep);
      classifiers.push_back(tree);
      // Keeps the raw counts, because the division above loses the remainder: 9 values at 4 a node
      // give nodeCount 2 but valueCount 9.
      TreeShape shape;
      shape.valueCount = static_cast<int>(internalNodes.size());
      shape.leafCount = static_cast<int>(leafValues.size());
      treeShapes.push_back(shape);

      nodes.reserve(nodes.size() + tree.nodeCount);
      leaves.reserve(leaves.size() + leafValues.size());
      if (subsetSize > 0)
        subsets.reserve(subsets.size() + static_cast<size_t>(tree.nodeCount) * subsetSize);

      // Exactly nodeCount nodes: a trailing partial node is never read.
      cv::FileNodeIterator value = internalNodes.begin();
      for (int n = 0; n < tree.nodeCount; ++n) {
        DTreeNode node;
        node.left = readInt(*value);
        ++value;
        node.right = readInt(*value);
        ++value;
        node.featureIdx = readInt(*value);
        ++value;
        if (subsetSize > 0) {
          // Every node of the model adds the same number of words, so the words of node k, counted
          // over all trees, start at k * subsetSize.
          for (int j = 0; j < subsetSize; ++j, ++value) subsets.push_back(readInt(*value));
          node.threshold = 0.0f;
        } else {
          node.threshold = readReal(*value);
          ++value;
        }
        nodes.push_back(node);
      }

      for (cv::FileNodeIterator leaf = leafValues.begin(); leaf != leafValues.end(); ++leaf)
        leaves.push_back(readReal(*leaf));
    }
  }

  // Equal totals are not enough, since trees of 2 and 0 nodes also add up to two, so the loop
  // checks each tree. Index i serves both arrays because all trees before it have one node.
  // Children 0 and -1 are negated leaf indexes and mean leaves 0 and 1.
  oneNodeTrees = nodes.size() == classifiers.size();
  for (size_t i = 0; oneNodeTrees && i < classifiers.size(); ++i)
    oneNodeTrees = classifiers[i].nodeCount == 1 && nodes[i].left == 0 && nodes[i].right == -1;
  deriveStumpBounds();
  return true;
}

// Stores for each stump the most and the least that the later stumps of its stage can still add.
// For leaf pairs (-1, 2), (-0.5, 0.5) and (-3, 1), the first stump gets 1.5 and -3.5 and the
// second 1 and -3, each widened by the margin.
void CascadeClassifier::Data::deriveStumpBounds() {
  stumpBounds.clear();
  stumpFeatures.clear();
  stumpThresholds.clear();
  size_t stumps = 0;
  for (const Stage& stage : stages) stumps += static_cast<size_t>(stage.ntrees);
  // Stump n reads leaves 2n and 2n + 1, so there must be as many nodes as trees and two leaves for
  // each. Otherwise the arrays stay empty, which sends decideAt to runAt.
  if (stumps != nodes.size() || leaves.size() < 2 * stumps) return;
  stumpBounds.resize(stumps);
  for (const DTreeNode& node : nodes) {
    stumpFeatures.push_back(node.featureIdx);
    stumpThresholds.push_back(node.threshold);
  }
  const double inf = std::numeric_limits<double>::infinity();
  size_t k = 0;
  for (const Stage& stage : stages) {
    const size_t first = k, end = k + static_cast<size_t>(stage.ntrees);
    // The largest leaf magnitudes bound every partial sum of the stage, and so the
    // rounding of each of its additions; the margin covers over a million of them (a
    // longer stage never stops early).
    double magnitude = 0.0;
    bool finite = stage.ntrees <= 1000000;
    for (size_t n = first; n < end; ++n) {
      const double a = leaves[2 * n], b = leaves[2 * n + 1];
      // One infinite or NaN leaf gives the whole stage infinite bounds, so none of its stumps can
      // decide early.
      finite = finite && std::isfinite(a) && std::isfinite(b);
      magnitude += std::max(std::fabs(a), std::fabs(b));
    }
    const double margin = 1e-9 * (1.0 + magnitude);
    double most = 0.0, least = 0.0;
    // Going backwards, most and least hold only the later stumps when a bound is written. The test
    // comes before the decrement, so the unsigned index stops correctly even when first is 0.
    for (size_t n = end; n-- > first;) {
      // The last node's bounds never decide: its sum meets the threshold exactly.
      const bool decides = finite && std::isfinite(magnitude) && n + 1 < end;
      stumpBounds[n].atMost = decides ? most + margin : inf;
      stumpBounds[n].atLeast = decides ? least - margin : -inf;
      const double a = leaves[2 * n], b = leaves[2 * n + 1];
      most += std::max(a, b);
      least += std::min(a, b);
    }
    k = end;
  }
}

bool CascadeClassifier::read(const cv::FileNode& root) {
  loaded = false;
  if (!data.read(root)) return false;

  // Needs the feature type that data.read has just stored.
  featureEvaluator = FeatureEvaluator::create(data.featureType);
  if (featureEvaluator.empty()) return false;

  const cv::FileNode features = root["features"];
  if (features.empty()) return false;
  if (!featureEvaluator->read(features)) return false;
  loaded = true;
  return true;
}

// Returns false with a reason in why, which may be null, for refused markup and for failures other
// than cv::Exception. A cv::Exception is passed on and leaves why untouched.
bool CascadeClassifier::readFromText(const std::string& text, std::string* why) {
  loaded = false;
  std::string problem;
  if (!checkModelMarkup(text, &problem)) {
    if (why) *why = "the model text is refused: " + problem;
    return false;
  }
  try {
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!storage.isOpened()) {
      if (why) *why = "the model text does not open as a file storage";
      return false;
    }
    // The file nodes refer to the open storage, so the model is read while storage is still alive.
    if (!read(storage.getFirstTopLevelNode())) {
      if (why) *why = "the classifier does not read the model";
      return false;
    }
  } catch (const cv::Exception&) {
    loaded = false;
    throw;
  } catch (const std::exception& e) {
    // OpenCV 4.6's parsers also throw the standard library's exceptions (a 16-byte YAML
    // text gives std::length_error); callers expect only cv::Exception.
    loaded = false;
    if (why) *why = std::string("reading the model failed: ") + e.what();
    return false;
  } catch (...) {
    loaded = false;
    if (why) *why = "reading the model failed";
    return false;
  }
  return true;
}

}  // namespace Kestrix
