#ifndef KESTRIX_TOOLS_TRAINER_BOOST_H
#define KESTRIX_TOOLS_TRAINER_BOOST_H

#include <stdint.h>

#include <functional>
#include <vector>

#include <opencv2/core/core.hpp>

#include "cascade.h"
#include "feature_pool.h"

namespace Kestrix {
namespace Training {

// The samples of one stage with every pool feature's value precomputed, one byte per
// sample and feature, feature after feature: the LBP code, or for Haar and HOG features the
// bin of the value between the feature's edges (bin b holds values v with
// edges[b - 1] <= v < edges[b]).
class StageSamples {
 public:
  // samples: window-sized 8-bit images, positives first.
  StageSamples(const FeaturePool& pool, const std::vector<cv::Mat>& positives,
               const std::vector<cv::Mat>& negatives, int threads);
  // Values given directly (count per feature, feature after feature), with the edges of
  // every feature for Haar and HOG and none for LBP: hand-made sample sets.
  StageSamples(FeatureType type, int positives, int count, std::vector<uint8_t> values,
               std::vector<std::vector<float>> edges);

  FeatureType type() const { return featureType; }
  int features() const { return (int)(data.size() / sampleCount); }
  int count() const { return sampleCount; }
  int positives() const { return positiveCount; }
  const uint8_t* values(int feature) const { return data.data() + (size_t)feature * sampleCount; }
  const std::vector<float>& edges(int feature) const { return featureEdges[feature]; }

 private:
  FeatureType featureType;
  int sampleCount;
  int positiveCount;
  std::vector<uint8_t> data;
  std::vector<std::vector<float>> featureEdges;
};

struct StageReport {
  int weakCount;
  double hitRate;
  double falseAlarm;
};

// The regression tree of up to maxDepth levels of splits that fits the labels y (w * y in
// wy) by weighted least squares, greedily: every node takes the best split of the samples
// reaching it, and a part whose best split gains nothing stays a leaf. Leaves are the
// weighted means of their samples' labels. No node (empty tree) when nothing separates
// the samples. The same tree whatever the thread count.
WeakTree fitTree(const StageSamples& samples, const std::vector<double>& w,
                 const std::vector<double>& wy, int maxDepth, int threads);

// The leaf that sample i reaches.
float leafValue(const StageSamples& samples, const WeakTree& tree, int i);

// Gentle AdaBoost with trees of params.maxDepth levels: adds the tree that best fits the
// weighted labels by least squares, reweights, and sets the stage threshold so that at
// least minHitRate of the positives pass; stops when at most maxFalseAlarm of the
// negatives pass, or at maxWeakCount. onWeak is called after every tree. With groups (one
// per positive, in sample order), at least minHitRate of every group's positives pass;
// balanceGroups also gives every group the same share of the positives' first weight.
Stage trainStage(const FeaturePool& pool, const StageSamples& samples, const StageParams& params,
                 int threads, const std::function<void(const StageReport&)>& onWeak,
                 const std::vector<int>& groups = {}, bool balanceGroups = false);

}  // namespace Training
}  // namespace Kestrix

#endif
