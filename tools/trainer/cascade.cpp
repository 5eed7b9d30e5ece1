#include "cascade.h"

#include <stdio.h>

#include <fstream>
#include <map>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/stage_walks.h"

namespace Kestrix {
namespace Training {

std::string TrainedCascade::toXml() const {
  const bool lbp = pool->type() == FeatureType::Lbp, hog = pool->type() == FeatureType::Hog;
  std::map<int, int> renumber;
  std::vector<int> used;
  for (const auto& stage : stageList)
    for (const auto& tree : stage.weak)
      for (const auto& node : tree.nodes)
        if (renumber.emplace(node.feature, (int)used.size()).second) used.push_back(node.feature);

  cv::FileStorage fs(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  fs << "cascade"
     << "{";
  fs << "stageType"
     << "BOOST";
  fs << "featureType" << (lbp ? "LBP" : hog ? "HOG" : "HAAR");
  fs << "height" << pool->window().height;
  fs << "width" << pool->window().width;
  fs << "stageParams"
     << "{";
  fs << "boostType"
     << "GAB";
  fs << "minHitRate" << params.minHitRate;
  fs << "maxFalseAlarm" << params.maxFalseAlarm;
  fs << "weightTrimRate" << 0.0;
  fs << "maxDepth" << params.maxDepth;
  fs << "maxWeakCount" << params.maxWeakCount;
  fs << "}";
  fs << "featureParams"
     << "{";
  fs << "maxCatCount" << (lbp ? 256 : 0);
  fs << "featSize" << (hog ? 4 * kHogBins : 1);
  if (!lbp && !hog) fs << "mode" << (pool->hasTilted() ? "ALL" : "BASIC");
  fs << "}";
  fs << "stageNum" << (int)stageList.size();
  fs << "stages"
     << "[";
  for (const auto& stage : stageList) {
    fs << "{";
    fs << "maxWeakCount" << (int)stage.weak.size();
    fs << "stageThreshold" << (double)stage.threshold;
    fs << "weakClassifiers"
       << "[";
    for (const auto& tree : stage.weak) {
      fs << "{";
      fs << "internalNodes"
         << "[:";
      for (const auto& node : tree.nodes) {
        fs << node.left << node.right << renumber.at(node.feature);
        if (lbp) {
          for (uint32_t word : node.subset) fs << (int)(int32_t)word;
        } else {
          fs << (double)node.threshold;
        }
      }
      fs << "]";
      fs << "leafValues"
         << "[:";
      for (float leaf : tree.leaves) fs << (double)leaf;
      fs << "]";
      fs << "}";
    }
    fs << "]";
    fs << "}";
  }
  fs << "]";
  fs << "features"
     << "[";
  for (int index : used) {
    fs << "{";
    if (lbp) {
      const cv::Rect& r = pool->lbpFeatures()[index].rect;
      fs << "rect"
         << "[:" << r.x << r.y << r.width << r.height << "]";
    } else if (hog) {
      const HogFeature& f = pool->hogFeatures()[index];
      fs << "rect"
         << "[:" << f.cell.x << f.cell.y << f.cell.width << f.cell.height << f.component << "]";
    } else {
      const HaarFeature& f = pool->haarFeatures()[index];
      fs << "rects"
         << "[";
      for (int i = 0; i < 3; ++i) {
        if (f.weights[i] == 0.f) continue;
        const cv::Rect& r = f.rects[i];
        fs << "[:" << r.x << r.y << r.width << r.height << (double)f.weights[i] << "]";
      }
      fs << "]";
      fs << "tilted" << (f.tilted ? 1 : 0);
    }
    fs << "}";
  }
  fs << "]";
  fs << "}";
  return fs.releaseAndGetString();
}

bool TrainedCascade::save(const std::string& path) const {
  const std::string text = toXml();
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

CascadeEvaluator::CascadeEvaluator(const TrainedCascade& cascade)
    : type(cascade.features().type()),
      window(cascade.features().window()),
      haarTilted(false),
      pool(&cascade.features()),
      integral(nullptr),
      normCorners(),
      boundStep(-1) {
  for (const auto& stage : cascade.stages()) {
    stages.push_back({(int)trees.size(), (int)stage.weak.size(), stage.effectiveThreshold()});
    for (const auto& tree : stage.weak) {
      CV_Assert(!tree.nodes.empty() && tree.leaves.size() == tree.nodes.size() + 1);
      trees.push_back({(int)nodes.size(), (int)leaves.size()});
      for (const auto& n : tree.nodes) {
        CompiledNode c{};
        c.feature = n.feature;
        c.threshold = n.threshold;
        for (int i = 0; i < 8; ++i) c.subset[i] = (int)n.subset[i];
        c.left = n.left;
        c.right = n.right;
        if (type == FeatureType::Haar) {
          haarTilted = haarTilted || pool->haarFeatures()[n.feature].tilted;
        } else if (type == FeatureType::Hog) {
          c.hog = hogFeature(pool->hogFeatures()[n.feature]);
        }
        nodes.push_back(c);
      }
      leaves.insert(leaves.end(), tree.leaves.begin(), tree.leaves.end());
    }
  }
  bool allStumps = true;
  for (const auto& c : nodes) allStumps = allStumps && c.left == 0 && c.right == -1;
  if (allStumps && nodes.size() == trees.size()) {
    for (const auto& stage : stages)
      stumpData.stages.push_back({stage.first, stage.count, stage.threshold});
    for (const auto& c : nodes)
      stumpData.nodes.push_back({c.feature, c.threshold, c.left, c.right});
    stumpData.classifiers.assign(trees.size(), {1});
    stumpData.leaves = leaves;
    stumpData.deriveStumpBounds();
  }
}

void CascadeEvaluator::bind(int step) {
  if (step == boundStep) return;
  boundStep = step;
  for (auto& c : nodes) {
    if (type == FeatureType::Lbp) {
      lbpCornerOffsets(pool->lbpFeatures()[c.feature].rect, step, c.offsets);
    } else if (type == FeatureType::Haar) {
      c.haar = haarRects(pool->haarFeatures()[c.feature], step);
    }
  }
}

void CascadeEvaluator::setImage(const cv::Mat& image) {
  CV_Assert(image.cols >= window.width && image.rows >= window.height);
  if (type == FeatureType::Hog)
    ownIntegral.setHogImage(image);
  else
    ownIntegral.setImage(image, type == FeatureType::Haar, haarTilted);
  setIntegral(ownIntegral);
}

void CascadeEvaluator::setIntegral(const IntegralView& view) {
  integral = &view;
  if (type == FeatureType::Haar) normCorners = view.normCorners(window);
  if (type == FeatureType::Hog)
    for (auto& c : nodes) c.hog.updatePtrs(view.hogHistograms(), view.hogMagnitudeSum());
  bind(view.step());
}

// Stumps go through the detector's stump walk; other trees are walked as the reader does:
// from node 0 while the index is above 0, then leaf -index. goesLeft(node) is the node's
// split.
template <class GoesLeft>
int CascadeEvaluator::walk(GoesLeft goesLeft) const {
  if (!stumpData.stumpBounds.empty())
    return decideStumps(stumpData, [&](int k, const CascadeClassifier::Data::DTreeNode&) {
      return goesLeft(nodes[k]);
    });
  for (size_t si = 0; si < stages.size(); ++si) {
    const CompiledStage& stage = stages[si];
    double total = 0.0;
    for (int t = stage.first; t < stage.first + stage.count; ++t) {
      const CompiledNode* root = nodes.data() + trees[t].firstNode;
      int idx = 0;
      do {
        const CompiledNode& node = root[idx];
        idx = goesLeft(node) ? node.left : node.right;
      } while (idx > 0);
      total += (double)leaves[trees[t].firstLeaf - idx];
    }
    if ((double)stage.threshold > total) return -(int)si;
  }
  return 1;
}

int CascadeEvaluator::run(cv::Point pt) const {
  const int step = integral->step();
  const int offset = pt.y * step + pt.x;
  if (type == FeatureType::Hog) {
    return walk(
        [&](const CompiledNode& s) { return (double)s.threshold > (double)s.hog.calc(offset); });
  }
  if (type == FeatureType::Lbp) {
    const int* sum = integral->sumData() + offset;
    return walk([&](const CompiledNode& s) { return inSubset(s.subset, lbpCode(sum, s.offsets)); });
  }
  // As the detector's Haar evaluator at the window: the same corner table entries, bases
  // and factor.
  const int* bases[2] = {integral->sumData(),
                         haarTilted ? integral->tiltedData() : integral->sumData()};
  const double norm = haarNormFactor(normCorners, offset);
  return walk([&](const CompiledNode& s) {
    return (double)s.threshold > (double)s.haar.calc(bases, offset) * norm;
  });
}

}  // namespace Training
}  // namespace Kestrix
