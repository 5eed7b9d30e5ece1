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
// sample and feature, feature after feature: the LBP code, or for Haar features the bin
// of the value between the feature's edges (bin b holds values v with
// edges[b - 1] <= v < edges[b]).
class StageSamples {
 public:
  // samples: window-sized 8-bit images, positives first.
  StageSamples(const FeaturePool& pool, const std::vector<cv::Mat>& positives,
               const std::vector<cv::Mat>& negatives, int threads);

  int count() const { return sampleCount; }
  int positives() const { return positiveCount; }
  const uint8_t* values(int feature) const { return data.data() + (size_t)feature * sampleCount; }
  const std::vector<float>& edges(int feature) const { return featureEdges[feature]; }

 private:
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

// Gentle AdaBoost with stumps: adds the stump that best fits the weighted labels by least
// squares, reweights, and sets the stage threshold so that at least minHitRate of the
// positives pass; stops when at most maxFalseAlarm of the negatives pass, or at
// maxWeakCount. onWeak is called after every stump.
Stage trainStage(const FeaturePool& pool, const StageSamples& samples, const StageParams& params,
                 int threads, const std::function<void(const StageReport&)>& onWeak);

}  // namespace Training
}  // namespace Kestrix

#endif
