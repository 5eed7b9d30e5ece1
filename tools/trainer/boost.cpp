#include "boost.h"

#include <math.h>

#include <algorithm>
#include <numeric>

#include "parallel.h"

namespace Kestrix {
namespace Training {

namespace {

constexpr int kChunk = 32;

// Edges between distinct values at up to 255 quantiles of the sorted values.
std::vector<float> quantileEdges(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  std::vector<float> edges;
  const size_t n = values.size();
  for (int q = 1; q < 256; ++q) {
    const size_t i = (size_t)q * n / 256;
    if (i == 0 || i >= n || values[i - 1] == values[i]) continue;
    const float edge = (float)(0.5 * (values[i - 1] + values[i]));
    if (edges.empty() || edge > edges.back()) edges.push_back(edge);
  }
  return edges;
}

}  // namespace

StageSamples::StageSamples(const FeaturePool& pool, const std::vector<cv::Mat>& positives,
                           const std::vector<cv::Mat>& negatives, int threads)
    : sampleCount((int)(positives.size() + negatives.size())),
      positiveCount((int)positives.size()) {
  const bool haar = pool.type() == FeatureType::Haar;
  const bool tilted = haar && pool.hasTilted();
  const cv::Size window = pool.window();
  std::vector<IntegralView> integrals(sampleCount);
  std::vector<double> norms(haar ? sampleCount : 0);
  for (int i = 0; i < sampleCount; ++i) {
    const cv::Mat& sample = i < positiveCount ? positives[i] : negatives[i - positiveCount];
    CV_Assert(sample.type() == CV_8UC1 && sample.size() == window);
    integrals[i].setImage(sample, haar, tilted);
    if (haar)
      norms[i] = varianceNormFactor(integrals[i].sumData(), integrals[i].sqsumData(),
                                    integrals[i].step(), window);
  }

  const int featureCount = pool.size();
  data.assign((size_t)featureCount * sampleCount, 0);
  if (haar) featureEdges.resize(featureCount);
  const int chunks = (featureCount + kChunk - 1) / kChunk;
  parallelFor(chunks, threads, [&](int chunk) {
    const int begin = chunk * kChunk, end = std::min(featureCount, begin + kChunk);
    if (!haar) {
      for (int i = 0; i < sampleCount; ++i) {
        const int* sum = integrals[i].sumData();
        const int step = integrals[i].step();
        for (int f = begin; f < end; ++f)
          data[(size_t)f * sampleCount + i] =
              (uint8_t)lbpCode(sum, step, pool.lbpFeatures()[f].rect);
      }
      return;
    }
    std::vector<std::vector<double>> values(end - begin, std::vector<double>(sampleCount));
    for (int i = 0; i < sampleCount; ++i) {
      const int* sum = integrals[i].sumData();
      const int* tiltedSum = integrals[i].tiltedData();
      const int step = integrals[i].step();
      for (int f = begin; f < end; ++f)
        values[f - begin][i] = haarValue(sum, tiltedSum, step, pool.haarFeatures()[f], norms[i]);
    }
    std::vector<double> sorted;
    for (int f = begin; f < end; ++f) {
      const std::vector<double>& v = values[f - begin];
      sorted = v;
      std::vector<float> edges = quantileEdges(sorted);
      uint8_t* out = data.data() + (size_t)f * sampleCount;
      for (int i = 0; i < sampleCount; ++i) {
        // Bin = number of edges e with e <= v, the same test as "threshold > value: left".
        int lo = 0, hi = (int)edges.size();
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if ((double)edges[mid] > v[i])
            hi = mid;
          else
            lo = mid + 1;
        }
        out[i] = (uint8_t)lo;
      }
      featureEdges[f] = std::move(edges);
    }
  });
}

namespace {

struct Candidate {
  double score = -1.0;
  int feature = -1;
  Stump stump;
};

// Best least-squares stump of one feature, from its weighted histogram.
void bestStump(const FeaturePool& pool, const StageSamples& samples, int feature,
               const std::vector<double>& w, const std::vector<double>& wy, Candidate& best) {
  double W[256] = {0}, WY[256] = {0};
  const uint8_t* v = samples.values(feature);
  const int n = samples.count();
  for (int i = 0; i < n; ++i) {
    W[v[i]] += w[i];
    WY[v[i]] += wy[i];
  }
  double totalW = 0, totalWY = 0;
  for (int c = 0; c < 256; ++c) {
    totalW += W[c];
    totalWY += WY[c];
  }
  const double minWeight = totalW * 1e-12;
  auto consider = [&](double wl, double sl, int split, const int* order) {
    const double wr = totalW - wl, sr = totalWY - sl;
    if (wl <= minWeight || wr <= minWeight) return;
    const double score = sl * sl / wl + sr * sr / wr;
    if (score <= best.score) return;
    best.score = score;
    best.feature = feature;
    best.stump = Stump();
    best.stump.feature = feature;
    best.stump.left = (float)(sl / wl);
    best.stump.right = (float)(sr / wr);
    if (order) {
      for (int k = 0; k <= split; ++k) best.stump.subset[order[k] >> 5] |= 1u << (order[k] & 31);
    } else {
      best.stump.threshold = samples.edges(feature)[split];
    }
  };
  if (pool.type() == FeatureType::Lbp) {
    int order[256];
    double mean[256];
    for (int c = 0; c < 256; ++c) {
      order[c] = c;
      mean[c] = W[c] > 0 ? WY[c] / W[c] : 0.0;
    }
    std::stable_sort(order, order + 256, [&](int a, int b) { return mean[a] < mean[b]; });
    double wl = 0, sl = 0;
    for (int k = 0; k < 255; ++k) {
      wl += W[order[k]];
      sl += WY[order[k]];
      consider(wl, sl, k, order);
    }
  } else {
    const int edges = (int)samples.edges(feature).size();
    double wl = 0, sl = 0;
    for (int k = 0; k < edges; ++k) {
      wl += W[k];
      sl += WY[k];
      consider(wl, sl, k, nullptr);
    }
  }
}

bool goesLeft(const FeaturePool& pool, const StageSamples& samples, const Stump& stump, int i) {
  const uint8_t value = samples.values(stump.feature)[i];
  if (pool.type() == FeatureType::Lbp) return (stump.subset[value >> 5] >> (value & 31)) & 1u;
  // Bin value holds values below edges[value]; the stump's threshold is one of the edges.
  const std::vector<float>& edges = samples.edges(stump.feature);
  return value < (int)edges.size() && edges[value] <= stump.threshold;
}

}  // namespace

Stage trainStage(const FeaturePool& pool, const StageSamples& samples, const StageParams& params,
                 int threads, const std::function<void(const StageReport&)>& onWeak) {
  const int n = samples.count(), numPos = samples.positives(), numNeg = n - numPos;
  CV_Assert(numPos > 0 && numNeg > 0);
  std::vector<double> w(n), wy(n), score(n, 0.0);
  for (int i = 0; i < n; ++i) w[i] = i < numPos ? 0.5 / numPos : 0.5 / numNeg;

  Stage stage;
  const int featureCount = pool.size();
  const int chunks = (featureCount + kChunk - 1) / kChunk;
  std::vector<Candidate> best(chunks);
  std::vector<double> positiveScores(numPos);
  const int required = std::max(1, (int)ceil(params.minHitRate * numPos - 1e-9));
  for (int t = 0; t < params.maxWeakCount; ++t) {
    for (int i = 0; i < n; ++i) wy[i] = i < numPos ? w[i] : -w[i];
    parallelFor(chunks, threads, [&](int chunk) {
      Candidate c;
      const int end = std::min(featureCount, (chunk + 1) * kChunk);
      for (int f = chunk * kChunk; f < end; ++f) bestStump(pool, samples, f, w, wy, c);
      best[chunk] = c;
    });
    Candidate chosen;
    for (const auto& c : best)
      if (c.feature >= 0 && c.score > chosen.score) chosen = c;
    if (chosen.feature < 0) break;  // no feature separates anything any more
    stage.stumps.push_back(chosen.stump);

    double total = 0;
    for (int i = 0; i < n; ++i) {
      const float leaf =
          goesLeft(pool, samples, chosen.stump, i) ? chosen.stump.left : chosen.stump.right;
      score[i] += (double)leaf;
      w[i] *= exp(-(i < numPos ? 1.0 : -1.0) * (double)leaf);
      total += w[i];
    }
    for (double& x : w) x /= total;

    std::copy(score.begin(), score.begin() + numPos, positiveScores.begin());
    std::sort(positiveScores.begin(), positiveScores.end());
    stage.threshold = (float)positiveScores[numPos - required];
    auto passing = [&](int from, int to) {
      const double limit = (double)stage.effectiveThreshold();
      int count = 0;
      for (int i = from; i < to; ++i) count += score[i] >= limit;
      return count;
    };
    for (int guard = 0; guard < 64 && passing(0, numPos) < required; ++guard)
      stage.threshold = nextafterf(stage.threshold, -INFINITY);
    StageReport report;
    report.weakCount = (int)stage.stumps.size();
    report.hitRate = (double)passing(0, numPos) / numPos;
    report.falseAlarm = (double)passing(numPos, n) / numNeg;
    if (onWeak) onWeak(report);
    if (report.falseAlarm <= params.maxFalseAlarm) break;
  }
  return stage;
}

}  // namespace Training
}  // namespace Kestrix
