/*
 * Checks a classifier that has been read: the feature geometry against the model window, then the
 * stage, tree, node, leaf and subset lists against one another. validateCascade orders the checks
 * so that later ones can index with what earlier ones established, and it stops at the first
 * failure. Problem stores the text of that failure and yields the false that is returned. The
 * classifier is not changed, and CascadeClassifier::read does not run these checks itself.
 */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {

namespace {

// The string is borrowed and may be null, in which case only the false result is left.
class Problem {
 public:
  explicit Problem(std::string* why) : why(why) {}
  bool fail(const std::string& text) {
    if (why) *why = text;
    return false;
  }

 private:
  std::string* why;
};

std::string at(const char* what, size_t index) {
  std::ostringstream out;
  out << what << ' ' << index;
  return out.str();
}

// Bounds in 64 bits: a rectangle's numbers are any int the text holds, and their sums
// and multiples must not wrap around into the window.
bool insideWindow(long long x, long long y, long long width, long long height, cv::Size win) {
  return x >= 0 && y >= 0 && width >= 0 && height >= 0 && x + width <= win.width &&
         y + height <= win.height;
}

// The ints widen to long long before they are added: x = 2147483647 with width 1 gives 2147483648,
// which exceeds the window, where an int sum would overflow.
bool insideWindow(const cv::Rect& r, cv::Size win) {
  return insideWindow(r.x, r.y, r.width, r.height, win);
}

bool validateHaar(const HaarEvaluator& evaluator, cv::Size win, Problem& problem) {
  const std::vector<HaarEvaluator::Feature>& features = evaluator.getFeatures();
  for (size_t k = 0; k < features.size(); ++k) {
    const HaarEvaluator::Feature& f = features[k];
    if (f.rectCount > HaarEvaluator::Feature::RECT_NUM)
      return problem.fail(at("Haar feature", k) + ": more than 3 rectangles");
    if (f.shortRects > 0) return problem.fail(at("Haar feature", k) + ": rectangle of < 5 numbers");
    // Only the third rectangle can be left out, by a weight of 0; the first two must lie inside
    // the window even with that weight.
    for (int i = 0; i < HaarEvaluator::Feature::RECT_NUM; ++i) {
      if (i == 2 && f.rect[2].weight == 0.0f) continue;  // never evaluated
      const cv::Rect& r = f.rect[i].r;
      if (!std::isfinite(f.rect[i].weight) || std::fabs(f.rect[i].weight) >= 1e29f)
        return problem.fail(at("Haar feature", k) + ": weight is not a number");
      bool inside;
      if (!f.tilted) {
        inside = insideWindow(r, win);
      } else {
        // A tilted rectangle has its top corner at (x, y) and runs h columns to the left, w to the
        // right and w + h rows down. With x = 5, y = 2, w = 4 and h = 3 it spans 2 to 9 both ways;
        // x = 2 would put its left end at -1.
        const long long x = r.x, y = r.y, w = r.width, h = r.height;
        inside = w >= 0 && h >= 0 && y >= 0 && x - h >= 0 && x + w <= win.width &&
                 y + w + h <= win.height;
      }
      if (!inside) return problem.fail(at("Haar feature", k) + ": rectangle outside the window");
    }
  }
  return true;
}

bool validateLbp(const LBPEvaluator& evaluator, cv::Size win, Problem& problem) {
  const std::vector<LBPEvaluator::Feature>& features = evaluator.getFeatures();
  for (size_t k = 0; k < features.size(); ++k) {
    const LBPEvaluator::Feature& f = features[k];
    if (f.valueCount != 4) return problem.fail(at("LBP feature", k) + ": rect needs 4 numbers");
    const cv::Rect& r = f.rect;
    // The rectangle is one cell of a 3 by 3 grid: at x = 0 in a window 24 wide, a cell of width 8
    // just fits (24) and one of 9 does not (27).
    if (r.width <= 0 || r.height <= 0 ||
        !insideWindow(r.x, r.y, 3LL * r.width, 3LL * r.height, win))
      return problem.fail(at("LBP feature", k) + ": grid outside the window");
  }
  return true;
}

bool validateHog(const HOGEvaluator& evaluator, cv::Size win, Problem& problem) {
  const std::vector<HOGEvaluator::Feature>& features = evaluator.getFeatures();
  for (size_t k = 0; k < features.size(); ++k) {
    const HOGEvaluator::Feature& f = features[k];
    if (f.valueCount != 5) return problem.fail(at("HOG feature", k) + ": rect needs 5 numbers");
    if (f.component < 0 || f.component >= HOGEvaluator::CELL_NUM * HOGEvaluator::BIN_NUM)
      return problem.fail(at("HOG feature", k) + ": component outside 0 to 35");
    const cv::Rect& r = f.rect[0];
    // The rectangle is one cell of a block two cells wide and two high, so doubling its size
    // covers the whole block.
    if (r.width <= 0 || r.height <= 0 ||
        !insideWindow(r.x, r.y, 2LL * r.width, 2LL * r.height, win))
      return problem.fail(at("HOG feature", k) + ": block outside the window");
  }
  return true;
}

}  // namespace

bool validateCascade(const CascadeClassifier& classifier, std::string* why) {
  Problem problem(why);
  if (classifier.empty()) return problem.fail("no model read");
  const CascadeClassifier::Data& data = classifier.data;
  const cv::Ptr<FeatureEvaluator>& evaluator = classifier.getFeatureEvaluator();
  // The static_casts in the switch below rely on this match.
  if (evaluator->getFeatureType() != data.featureType)
    return problem.fail("evaluator does not match the feature type");

  const bool categorical = data.featureType == FeatureEvaluator::LBP;
  // Data::read chose the node layout by the category count, while the walks are chosen by feature
  // type, so the two must agree.
  if (categorical && data.ncategories <= 0) return problem.fail("LBP model without categories");
  if (!categorical && data.ncategories > 0)
    return problem.fail("ordered model with categorical nodes");
  const int subsetSize = categorical ? data.subsetSize() : 0;
  // An LBP code has 256 values, and one bit for each takes 8 words of 32 bits.
  if (categorical && subsetSize < 8) return problem.fail("LBP subsets of fewer than 8 words");
  const int nodeStep = subsetSize > 0 ? 3 + subsetSize : 4;

  size_t featureCount = 0;
  switch (data.featureType) {
    case FeatureEvaluator::HAAR:
      featureCount = static_cast<const HaarEvaluator&>(*evaluator).getFeatures().size();
      if (!validateHaar(static_cast<const HaarEvaluator&>(*evaluator), data.origWinSize, problem))
        return false;
      break;
    case FeatureEvaluator::LBP:
      featureCount = static_cast<const LBPEvaluator&>(*evaluator).getFeatures().size();
      if (!validateLbp(static_cast<const LBPEvaluator&>(*evaluator), data.origWinSize, problem))
        return false;
      break;
    case FeatureEvaluator::HOG:
      featureCount = static_cast<const HOGEvaluator&>(*evaluator).getFeatures().size();
      if (!validateHog(static_cast<const HOGEvaluator&>(*evaluator), data.origWinSize, problem))
        return false;
      break;
    default: return problem.fail("unknown feature type");
  }

  size_t treeTotal = 0;
  for (size_t si = 0; si < data.stages.size(); ++si) {
    const CascadeClassifier::Data::Stage& stage = data.stages[si];
    // The stages must cover the tree list without gaps, since RowWalk finds a stage's trees by
    // adding up ntrees: counts of 3 and 5 need first values of 0 and 3, and 8 trees in all.
    if (stage.first != static_cast<int>(treeTotal) || stage.ntrees < 0)
      return problem.fail(at("stage", si) + ": tree list out of order");
    if (!std::isfinite(stage.threshold) || std::fabs(stage.threshold) >= 1e29f)
      return problem.fail(at("stage", si) + ": threshold is not a number");
    treeTotal += stage.ntrees;
  }
  if (treeTotal != data.classifiers.size() || data.treeShapes.size() != data.classifiers.size())
    return problem.fail("tree count does not match the stages");

  size_t nodeOfs = 0, leafOfs = 0;
  std::vector<char> visited;
  for (size_t ti = 0; ti < data.classifiers.size(); ++ti) {
    const int nodeCount = data.classifiers[ti].nodeCount;
    const CascadeClassifier::Data::TreeShape& shape = data.treeShapes[ti];
    if (nodeCount < 1) return problem.fail(at("tree", ti) + ": no node");
    if (data.isStumpBased && nodeCount != 1)
      return problem.fail(at("tree", ti) + ": more than one node in a stump model");
    if (shape.valueCount != nodeCount * nodeStep)
      return problem.fail(at("tree", ti) + ": internalNodes length is not a whole node count");
    // A tree of n two-way nodes ends in n + 1 leaves.
    if (shape.leafCount != nodeCount + 1)
      return problem.fail(at("tree", ti) + ": leaf count is not node count + 1");
    if (nodeOfs + nodeCount > data.nodes.size() || leafOfs + nodeCount + 1 > data.leaves.size())
      return problem.fail(at("tree", ti) + ": lists end early");

    // Every walk from the root ends in a leaf of this tree and meets no node twice.
    visited.assign(nodeCount, 0);
    std::vector<int> pending(1, 0);
    visited[0] = 1;
    // A positive child is a node of this tree; zero or less is leaf number -child, so 0 does not
    // lead back to the root. Nodes are marked when pushed, so a cycle or a second parent is caught
    // at once and the loop ends within nodeCount rounds.
    while (!pending.empty()) {
      const int n = pending.back();
      pending.pop_back();
      const CascadeClassifier::Data::DTreeNode& node = data.nodes[nodeOfs + n];
      if (node.featureIdx < 0 || static_cast<size_t>(node.featureIdx) >= featureCount)
        return problem.fail(at("tree", ti) + ": feature number outside the feature list");
      if (!categorical && !std::isfinite(node.threshold))
        return problem.fail(at("tree", ti) + ": node threshold is not a number");
      const int children[2] = {node.left, node.right};
      for (int child : children) {
        if (data.isStumpBased) continue;  // stumps never read their child fields
        if (child > 0) {
          if (child >= nodeCount) return problem.fail(at("tree", ti) + ": child outside the tree");
          if (visited[child]) return problem.fail(at("tree", ti) + ": node reached twice");
          visited[child] = 1;
          pending.push_back(child);
        } else if (-static_cast<long long>(child) > nodeCount) {
          // Leaves are numbered 0 to nodeCount: with 3 nodes, -3 passes and -4 fails. The negation
          // is done in 64 bits because -INT_MIN does not fit an int.
          return problem.fail(at("tree", ti) + ": leaf number outside the tree");
        }
      }
    }
    for (int n = 0; n <= nodeCount; ++n) {
      const float leaf = data.leaves[leafOfs + n];
      if (!std::isfinite(leaf) || std::fabs(leaf) >= 1e29f)
        return problem.fail(at("tree", ti) + ": leaf value is not a number");
    }
    nodeOfs += nodeCount;
    leafOfs += nodeCount + 1;
  }
  // The test inside the loop catches lists that are too short; this one catches entries left over
  // after the last tree.
  if (nodeOfs != data.nodes.size() || leafOfs != data.leaves.size())
    return problem.fail("node or leaf lists longer than the trees");
  // For an ordered model subsetSize is 0, so the list must be empty; 10 LBP nodes of 8 words need
  // 80 entries.
  if (data.subsets.size() != data.nodes.size() * static_cast<size_t>(subsetSize))
    return problem.fail("subset list does not match the nodes");
  return true;
}

}  // namespace Kestrix
