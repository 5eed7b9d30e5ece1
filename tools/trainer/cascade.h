#ifndef KESTRIX_TOOLS_TRAINER_CASCADE_H
#define KESTRIX_TOOLS_TRAINER_CASCADE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"
#include "feature_pool.h"

namespace Kestrix {
namespace Training {

// One split of a weak tree. Categorical (LBP): the code goes left when its bit is set in
// `subset`. Ordered (Haar, HOG): the value goes left when `threshold` is greater than it.
// left / right > 0: the index of another node of the tree; <= 0: minus a leaf index.
struct TreeNode {
  int feature = 0;  // index in the trainer's feature pool
  float threshold = 0.f;
  uint32_t subset[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int left = 0;
  int right = -1;
};

// One weak classifier: a regression tree walked from node 0 to a leaf. A stump is one node
// with leaves 0 (left) and 1 (right).
struct WeakTree {
  std::vector<TreeNode> nodes;
  std::vector<float> leaves;
};

struct Stage {
  std::vector<WeakTree> weak;
  float threshold = 0.f;  // the stored "stageThreshold"

  // The threshold a reader compares the stage sum with: the stored value less 1e-5, in
  // single precision.
  float effectiveThreshold() const { return threshold - 1e-5f; }
};

// Training parameters recorded in the model's "stageParams".
struct StageParams {
  double minHitRate = 0.995;
  double maxFalseAlarm = 0.5;
  int maxWeakCount = 100;
  int maxDepth = 1;  // levels of splits in a weak tree; 1: stumps
};

// A trained cascade over a feature pool.
class TrainedCascade {
 public:
  TrainedCascade(const FeaturePool& pool, const StageParams& params)
      : pool(&pool), params(params) {}

  const FeaturePool& features() const { return *pool; }
  const std::vector<Stage>& stages() const { return stageList; }
  void addStage(const Stage& stage) { stageList.push_back(stage); }

  // The model as file-storage text (XML); features are renumbered in order of first use.
  std::string toXml() const;
  // Writes toXml() to the file; false when it cannot be written.
  bool save(const std::string& path) const;

 private:
  const FeaturePool* pool;
  StageParams params;
  std::vector<Stage> stageList;
};

// Runs a cascade over the windows of one image, as the detector's stage walk does.
class CascadeEvaluator {
 public:
  explicit CascadeEvaluator(const TrainedCascade& cascade);

  // The image must be at least the window size.
  void setImage(const cv::Mat& image);
  // Evaluates on integral images made by the caller (with squared and tilted sums for
  // Haar models, the histograms for HOG); they must outlive the use. Calls no OpenCV
  // function.
  void setIntegral(const IntegralView& integral);
  // 1: every stage accepts the window at origin pt; otherwise -k, k the rejecting stage
  // (0 for the first). The window must lie inside the image.
  int run(cv::Point pt) const;
  int stageCount() const { return (int)compiled->data.stages.size(); }

 private:
  // The feature of one split, bound to the integral images.
  struct CompiledNode {
    int feature;                // index in the trainer's feature pool
    int offsets[16];            // LBP: grid corners
    HaarRects haar;             // Haar: the detector's corner table entry
    HOGEvaluator::Feature hog;  // HOG: the detector's feature, on the integral's histograms
  };
  void bind(int step);
  // The detector's walks over the compiled cascade; value(k) is node k's feature value at
  // the window, a category for a categorical cascade.
  template <bool Categorical, class Value>
  int walk(const Value& value) const;

  FeatureType type;
  cv::Size window;
  bool haarTilted;
  std::vector<CompiledNode> nodes;
  // The cascade in the detector's layout, its node k reading feature k (compiled node k):
  // walked by the detector's stump walk (stumpBounds derived) or else its tree walk.
  std::unique_ptr<CascadeClassifier> compiled;
  const FeaturePool* pool;
  IntegralView ownIntegral;
  const IntegralView* integral;
  HaarNorm normCorners;  // Haar: of the integral's window at the origin
  int boundStep;
};

}  // namespace Training
}  // namespace Kestrix

#endif
