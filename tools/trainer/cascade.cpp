/*
 * Serialises a trained cascade as classifier XML and runs one over image windows through the
 * detector's own walks. The evaluator's constructor flattens stages, trees and splits into the
 * detector's arrays and keeps a parallel list with one compiled node per split. Those nodes are
 * tied to integral images by setImage or setIntegral, one of which has to come before run. For
 * each window, run builds a function giving the value of node k and passes it to walk, which picks
 * the stump or the tree walk. The evaluator keeps a pointer to the feature pool, so the pool must
 * outlive it.
 */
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
  // Splits on pool features 70, 12, 70 give used = {70, 12} and file numbers 0, 1, 0. A repeated
  // feature fails to insert, so it is listed once, and pool features without a split are left out.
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
    // The raw threshold is written because readers subtract the 1e-5 themselves; writing
    // effectiveThreshold() would take it off twice.
    fs << "stageThreshold" << (double)stage.threshold;
    fs << "weakClassifiers"
       << "[";
    for (const auto& tree : stage.weak) {
      fs << "{";
      fs << "internalNodes"
         << "[:";
      for (const auto& node : tree.nodes) {
        // Nodes of a tree follow each other in one flat sequence: 4 numbers per node with a
        // threshold, 11 with the eight subset words. The lookup cannot fail, since the first pass
        // visited the same nodes.
        fs << node.left << node.right << renumber.at(node.feature);
        if (lbp) {
          // Written as signed integers with the bits unchanged: 0xFFFFFFFF appears as -1.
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
  // The order must stay that of `used`, because a node refers to its feature by position in this
  // list.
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
        // A zero weight marks an unused slot, so weights -1, 2, 0 produce two rectangles.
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

// Writes beside the target and renames at the end, so a failed write returns before the file at
// path is touched.
bool TrainedCascade::save(const std::string& path) const {
  const std::string text = toXml();
  const std::string temporary = path + ".part";
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing here brings out errors of buffered writes, which the destructor would swallow.
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

CascadeEvaluator::CascadeEvaluator(const TrainedCascade& cascade)
    : type(cascade.features().type()),
      window(cascade.features().window()),
      haarTilted(false),
      compiled(new CascadeClassifier),
      pool(&cascade.features()),
      integral(nullptr),
      normCorners(),
      boundStep(-1) {
  CascadeClassifier::Data& data = compiled->data;
  const bool lbp = type == FeatureType::Lbp;
  data.ncategories = lbp ? 256 : 0;
  bool stumps = true;
  for (const auto& stage : cascade.stages()) {
    // The first field is the number of trees stored so far, so the entry must be added before the
    // stage's own trees: stages of 3 and 5 trees start at 0 and 3.
    data.stages.push_back(
        {(int)data.classifiers.size(), (int)stage.weak.size(), stage.effectiveThreshold()});
    for (const auto& tree : stage.weak) {
      // A binary tree with n splits has n + 1 leaves; an empty tree is refused.
      CV_Assert(!tree.nodes.empty() && tree.leaves.size() == tree.nodes.size() + 1);
      data.classifiers.push_back({(int)tree.nodes.size()});
      for (const auto& n : tree.nodes) {
        // One tree with more splits, or with its leaves swapped, sends the whole cascade to the
        // tree walk.
        stumps = stumps && tree.nodes.size() == 1 && n.left == 0 && n.right == -1;
        // The feature number is the split's own position, not its pool index, so this must run
        // before nodes.push_back(c). Two splits on the same pool feature get separate entries.
        data.nodes.push_back({(int)nodes.size(), n.threshold, n.left, n.right});
        if (lbp)
          for (uint32_t word : n.subset) data.subsets.push_back((int)word);
        CompiledNode c{};
        c.feature = n.feature;
        if (type == FeatureType::Haar) {
          haarTilted = haarTilted || pool->haarFeatures()[n.feature].tilted;
        } else if (type == FeatureType::Hog) {
          c.hog = hogFeature(pool->hogFeatures()[n.feature]);
        }
        nodes.push_back(c);
      }
      data.leaves.insert(data.leaves.end(), tree.leaves.begin(), tree.leaves.end());
    }
  }
  if (stumps) data.deriveStumpBounds();
}

// LBP and Haar offsets depend on the row step alone, so images with an equal step reuse them. The
// initial -1 makes the first call fill them.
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
  // The Haar corners and HOG pointers are renewed for every view, even at an unchanged step, which
  // bind would skip.
  if (type == FeatureType::Haar) normCorners = view.normCorners(window);
  if (type == FeatureType::Hog)
    for (auto& c : nodes) c.hog.updatePtrs(view.hogHistograms(), view.hogMagnitudeSum());
  bind(view.step());
}

namespace {

// Node k's feature value at the window for the detector's walks, which read it as feature
// k. A feature evaluator in type only: the tree walks take one.
template <class Value>
class NodeValues : public FeatureEvaluator {
 public:
  explicit NodeValues(const Value& value) : value(value) {}
  auto operator()(int k) const { return value(k); }

 private:
  const Value& value;
};

}  // namespace

template <bool Categorical, class Value>
int CascadeEvaluator::walk(const Value& value) const {
  NodeValues<Value> values(value);
  // Bounds exist only if the constructor found nothing but stumps.
  const bool stumps = !compiled->data.stumpBounds.empty();
  if constexpr (Categorical) {
    if (stumps) return decideCategoricalStumps(*compiled, values);
  } else {
    if (stumps) return decideOrderedStumps(*compiled, values);
  }
  // An evaluator that owns nothing: the walk's values live on this stack.
  cv::Ptr<FeatureEvaluator> evaluator(
      std::shared_ptr<FeatureEvaluator>(std::shared_ptr<void>(), &values));
  // The walks require this output argument; only their return value is used here.
  double sum = 0.0;
  if constexpr (Categorical)
    return predictCategorical<NodeValues<Value>>(*compiled, evaluator, sum);
  else
    return predictOrdered<NodeValues<Value>>(*compiled, evaluator, sum);
}

int CascadeEvaluator::run(cv::Point pt) const {
  // The step counts elements, not bytes: with step 641, point (10, 2) gives 2 * 641 + 10 = 1292.
  const int offset = pt.y * integral->step() + pt.x;
  if (type == FeatureType::Hog)
    return walk<false>([&](int k) { return (double)nodes[k].hog.calc(offset); });
  if (type == FeatureType::Lbp) {
    const int* sum = integral->sumData() + offset;
    return walk<true>([&](int k) { return lbpCode(sum, nodes[k].offsets); });
  }
  // As the detector's Haar evaluator at the window: the same corner table entries, bases
  // and factor.
  const int* bases[2] = {integral->sumData(),
                         haarTilted ? integral->tiltedData() : integral->sumData()};
  // Computed once per window, as the factor is the same for all of its nodes.
  const double norm = haarNormFactor(normCorners, offset);
  return walk<false>([&](int k) { return (double)nodes[k].haar.calc(bases, offset) * norm; });
}

}  // namespace Training
}  // namespace Kestrix
