#ifndef KESTRIX_TOOLS_TRAINER_TRAINER_H
#define KESTRIX_TOOLS_TRAINER_TRAINER_H

#include <stdint.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

#include "cascade.h"
#include "feature_pool.h"

namespace Kestrix {
namespace Training {

struct TrainerParams {
  FeatureType featureType = FeatureType::Lbp;
  cv::Size window = cv::Size(24, 24);
  int stages = 20;
  StageParams stage;
  // The first earlyStages stages stop at earlyFalseAlarm and keep earlyHitRate of their
  // positives instead: small, cheap stages that reject the easy windows before the larger
  // ones run (a lower hit rate lets them give up the rarest positives).
  int earlyStages = 0;
  double earlyFalseAlarm = 0.5;
  double earlyHitRate = 0.995;
  // Negatives per stage: numNeg when above 0, otherwise negRatio x the positives.
  int numNeg = 0;
  double negRatio = 2.0;
  // Most windows taken from one negative image per stage and pass; 0 chooses
  // 2 x numNeg / images (at least 1).
  int negPerImage = 0;
  // Stop when the cascade accepts fewer than this share of the negative windows.
  double minAcceptance = 1e-7;
  bool haarTilted = true;
  int haarMaxFeatures = 40000;
  int hogMaxFeatures = 12000;
  int threads = 8;
  uint64_t seed = 1;
  // Progress lines (per stage, per weak classifier, the negative sampling bar).
  std::ostream* log = nullptr;
  // Written after every stage, when not empty.
  std::string outputPath;
  // When set, every stage's cascade is also kept as outputPath with ".NN.xml" (NN the
  // number of stages) in place of its extension, to compare cascade lengths.
  bool keepStages = false;
  // Every stage keeps its hit rate on each group of positives apart (the sources), so
  // that the hardest source is not the one whose positives the stages give up.
  bool hitRatePerGroup = false;
  // With hitRatePerGroup: every group starts each stage with the same share of the
  // positives' weight, however many positives it has.
  bool balanceGroups = false;
};

// Per stage figures, as printed.
struct StageSummary {
  int weakCount;
  double hitRate;
  double falseAlarm;
  int positives;
  int negatives;
  double acceptance;  // share of scanned negative windows the cascade so far accepted
  double seconds;
};

// Trains a boosted cascade: every stage is boosted on the positives that the cascade so
// far accepts and on negatives bootstrapped from the negative images, windows at every
// position and scale that the cascade so far still accepts.
class CascadeTrainer {
 public:
  explicit CascadeTrainer(const TrainerParams& params);
  ~CascadeTrainer();

  // A window-sized 8-bit grey sample, from the source numbered group (with
  // hitRatePerGroup, every stage keeps minHitRate of each source's positives).
  void addPositive(const cv::Mat& sample, int group = 0);
  // An 8-bit grey image; windows intersecting any excluded rectangle are never sampled,
  // nor windows smaller than minWindow (pixels of this image, square side).
  void addNegativeImage(const cv::Mat& image, const std::vector<cv::Rect>& exclude, int minWindow);

  int positiveCount() const { return (int)positives.size(); }
  int negativeImageCount() const { return (int)negativeImages.size(); }

  // Runs the training; the cascade refers to this trainer's feature pool.
  const TrainedCascade& train();
  const std::vector<StageSummary>& summaries() const { return stageSummaries; }

 private:
  struct NegativeImage {
    cv::Mat image;
    std::vector<cv::Rect> exclude;
    int minWindow;
  };
  struct Gathered {
    std::vector<cv::Mat> samples;
    double acceptance = 0;
  };
  Gathered gatherNegatives(const TrainedCascade& cascade, int stageIndex, int wanted);

  TrainerParams params;
  std::unique_ptr<FeaturePool> pool;
  std::unique_ptr<TrainedCascade> cascade;
  std::vector<cv::Mat> positives;
  std::vector<int> positiveGroups;
  std::vector<NegativeImage> negativeImages;
  std::vector<StageSummary> stageSummaries;
};

// Mixes a seed with further values; stable across runs and platforms.
uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0);

}  // namespace Training
}  // namespace Kestrix

#endif
