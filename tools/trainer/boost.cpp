/*
 * Trains one boosted stage of small decision trees on feature values reduced to one byte per
 * sample. StageSamples computes each feature on the samples, positives first, and stores a
 * category code or a quantile bin. fitTree grows a least-squares tree from weighted histograms of
 * those bytes, and trainStage repeats it, adding leaf values to the scores, reweighting the
 * samples and resetting the stage threshold after each tree. Splitting in bestSplit and routing in
 * goesLeft must read the bytes in the same way, or samples land in leaves fitted to others.
 * Parallel work writes to separate slots and is merged in index order, so the thread count does
 * not choose the tree.
 */
#include "boost.h"

#include <math.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "detection/cascade/feature_evaluators.h"
#include "parallel.h"

namespace Kestrix {
namespace Training {

namespace {

// Features per unit of parallel work; it also sizes the stack arrays in the StageSamples
// constructor.
constexpr int kChunk = 32;

// Edges between distinct values at up to 255 quantiles of the sorted values.
std::vector<float> quantileEdges(std::vector<double>& values) {
  // Sorts the caller's vector in place, so the caller passes a copy when it still needs the values
  // in sample order.
  std::sort(values.begin(), values.end());
  std::vector<float> edges;
  const size_t n = values.size();
  for (int q = 1; q < 256; ++q) {
    // With few values many q give the same i: for n = 4, q below 64 gives 0 and is skipped, 64 to
    // 127 give 1, and so on, leaving at most three edges. Equal neighbours give none, as no
    // threshold can separate them.
    const size_t i = (size_t)q * n / 256;
    if (i == 0 || i >= n || values[i - 1] == values[i]) continue;
    const float edge = (float)(0.5 * (values[i - 1] + values[i]));
    // Edges must rise strictly for the binary search and for goesLeft; this drops repeated
    // positions and midpoints that become equal when rounded to float.
    if (edges.empty() || edge > edges.back()) edges.push_back(edge);
  }
  return edges;
}

}  // namespace

// A sample's index carries its label: those below positiveCount are positives, the rest negatives.
// Each sample must be 8-bit grey and exactly the window's size, because the corner offsets are
// worked out once for that row step and reused for all samples.
StageSamples::StageSamples(const FeaturePool& pool, const std::vector<cv::Mat>& positives,
                           const std::vector<cv::Mat>& negatives, int threads)
    : featureType(pool.type()),
      sampleCount((int)(positives.size() + negatives.size())),
      positiveCount((int)positives.size()) {
  const bool haar = pool.type() == FeatureType::Haar, hog = pool.type() == FeatureType::Hog;
  const bool tilted = haar && pool.hasTilted();
  const cv::Size window = pool.window();
  std::vector<IntegralView> integrals(sampleCount);
  std::vector<double> norms(haar ? sampleCount : 0);
  parallelFor(sampleCount, threads, [&](int i) {
    const cv::Mat& sample = i < positiveCount ? positives[i] : negatives[i - positiveCount];
    CV_Assert(sample.type() == CV_8UC1 && sample.size() == window);
    if (hog) {
      integrals[i].setHogImage(sample);
      return;
    }
    integrals[i].setImage(sample, haar, tilted);
    if (haar) norms[i] = haarNormFactor(integrals[i].normCorners(window), 0);
  });

  const int featureCount = pool.size();
  // One row of sampleCount bytes per feature, so a histogram reads a contiguous run and each chunk
  // fills only its own rows without locking. The cast keeps the product from overflowing int.
  data.assign((size_t)featureCount * sampleCount, 0);
  if (haar || hog) featureEdges.resize(featureCount);
  // Rounds up so that a last, partial chunk is kept: 70 features make 3 chunks, the last with 6.
  const int chunks = (featureCount + kChunk - 1) / kChunk;
  parallelFor(chunks, threads, [&](int chunk) {
    const int begin = chunk * kChunk, end = std::min(featureCount, begin + kChunk);
    // LBP codes are categories without an order, so they are stored as they are and get no edges.
    if (!haar && !hog) {
      // Every sample's integral has the window's row step.
      int corners[kChunk][16];
      for (int f = begin; f < end; ++f)
        lbpCornerOffsets(pool.lbpFeatures()[f].rect, window.width + 1, corners[f - begin]);
      for (int i = 0; i < sampleCount; ++i) {
        const int* sum = integrals[i].sumData();
        CV_Assert(integrals[i].step() == window.width + 1);
        for (int f = begin; f < end; ++f)
          data[(size_t)f * sampleCount + i] = (uint8_t)lbpCode(sum, corners[f - begin]);
      }
      return;
    }
    std::vector<std::vector<double>> values(end - begin, std::vector<double>(sampleCount));
    if (hog) {
      // Every sample's histograms have the window's row step.
      const int step = window.width + 1;
      for (int f = begin; f < end; ++f) {
        // A local copy, since its pointers are set again for each sample.
        HOGEvaluator::Feature feature = hogFeature(pool.hogFeatures()[f]);
        int cell[4], block[4];
        feature.cornerOffsets(step, step, cell, block);
        const int bin = feature.component % kHogBins;
        for (int i = 0; i < sampleCount; ++i) {
          const float* histogram = integrals[i].hogBin(bin);
          const float* magnitude = integrals[i].hogNorm();
          for (int k = 0; k < 4; ++k) {
            feature.pF[k] = histogram + cell[k];
            feature.pN[k] = magnitude + block[k];
          }
          values[f - begin][i] = feature.calc(0);
        }
      }
    } else {
      // Every sample's integrals have the window's row step.
      HaarRects rects[kChunk];
      for (int f = begin; f < end; ++f)
        rects[f - begin] = haarRects(pool.haarFeatures()[f], window.width + 1);
      for (int i = 0; i < sampleCount; ++i) {
        CV_Assert(integrals[i].step() == window.width + 1);
        // Without tilted features the second base repeats the upright sums, so both entries are
        // valid pointers.
        const int* bases[2] = {integrals[i].sumData(),
                               tilted ? integrals[i].tiltedData() : integrals[i].sumData()};
        for (int f = begin; f < end; ++f)
          values[f - begin][i] = (double)rects[f - begin].calc(bases, 0) * norms[i];
      }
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
        // With edges {1, 2} a value of 0.5 gets bin 0, 1.0 gets bin 1 and 2.5 gets bin 2; a value
        // equal to an edge goes above it.
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if ((double)edges[mid] > v[i])
            hi = mid;
          else
            lo = mid + 1;
        }
        // There are at most 255 edges, so the bin is at most 255 and fits the byte.
        out[i] = (uint8_t)lo;
      }
      featureEdges[f] = std::move(edges);
    }
  });
}

// Takes values that are already binned, laid out as in the other constructor: a row per feature,
// positives first.
StageSamples::StageSamples(FeatureType type, int positives, int count,
                           std::vector<uint8_t> values, std::vector<std::vector<float>> edges)
    : featureType(type),
      sampleCount(count),
      positiveCount(positives),
      data(std::move(values)),
      featureEdges(std::move(edges)) {
  // The checks read the members because the parameters have been moved from; count is tested
  // before it divides.
  CV_Assert(count > 0 && positives >= 0 && positives <= count && data.size() % count == 0);
  CV_Assert(type == FeatureType::Lbp ? featureEdges.empty()
                                     : featureEdges.size() == data.size() / count);
}

namespace {

// Real scores are sums of squares over positive weights, so the starting -1 loses to the first
// valid split. A feature of -1 means that no split was found.
struct Candidate {
  double score = -1.0;
  int feature = -1;
  TreeNode node;
  // Weight and weighted label sums of the two sides, and their means as leaf values.
  double wl = 0, sl = 0, wr = 0, sr = 0;
  float left = 0.f, right = 0.f;
};

// Best least-squares split of one feature, from its weighted histogram over the samples in
// index (all samples when null).
void bestSplit(const StageSamples& samples, int feature,
               const std::vector<double>& w, const std::vector<double>& wy,
               const std::vector<int>* index, Candidate& best) {
  // One pass over the samples fills the histogram; after that each possible split costs only a
  // running sum.
  double W[256] = {0}, WY[256] = {0};
  const uint8_t* v = samples.values(feature);
  if (index) {
    for (int i : *index) {
      W[v[i]] += w[i];
      WY[v[i]] += wy[i];
    }
  } else {
    const int n = samples.count();
    for (int i = 0; i < n; ++i) {
      W[v[i]] += w[i];
      WY[v[i]] += wy[i];
    }
  }
  double totalW = 0, totalWY = 0;
  for (int c = 0; c < 256; ++c) {
    totalW += W[c];
    totalWY += WY[c];
  }
  // Relative to the total, so that sides with practically no weight are refused at any scale and
  // the divisions below never meet zero.
  const double minWeight = totalW * 1e-12;
  auto consider = [&](double wl, double sl, int split, const int* order) {
    const double wr = totalW - wl, sr = totalWY - sl;
    if (wl <= minWeight || wr <= minWeight) return;
    // The sum of w * y * y is the same for every split, so the least squared error is the highest
    // value here. For example wl = 0.4, sl = 0.4, wr = 0.6, sr = -0.4 scores 0.4 + 0.267 = 0.667.
    const double score = sl * sl / wl + sr * sr / wr;
    // Ties keep the earlier split, which makes the result repeatable.
    if (score <= best.score) return;
    best.score = score;
    best.feature = feature;
    // A fresh node, so that subset bits of the previous best do not mix with the new ones.
    best.node = TreeNode();
    best.node.feature = feature;
    best.wl = wl;
    best.sl = sl;
    best.wr = wr;
    best.sr = sr;
    best.left = (float)(sl / wl);
    best.right = (float)(sr / wr);
    if (order) {
      // One bit per category going left: category 37 is bit 5 of word 1.
      for (int k = 0; k <= split; ++k) best.node.subset[order[k] >> 5] |= 1u << (order[k] & 31);
    } else {
      best.node.threshold = samples.edges(feature)[split];
    }
  };
  if (samples.type() == FeatureType::Lbp) {
    int order[256];
    double mean[256];
    for (int c = 0; c < 256; ++c) {
      order[c] = c;
      mean[c] = W[c] > 0 ? WY[c] / W[c] : 0.0;
    }
    // With categories ordered by mean label, the best two-way grouping is a prefix of the order,
    // so 255 cuts replace a search through all subsets. The stable sort keeps equal means in
    // category order.
    std::stable_sort(order, order + 256, [&](int a, int b) { return mean[a] < mean[b]; });
    double wl = 0, sl = 0;
    // Stops at 255 because taking all 256 categories would leave the right side empty.
    for (int k = 0; k < 255; ++k) {
      wl += W[order[k]];
      sl += WY[order[k]];
      consider(wl, sl, k, order);
    }
  } else {
    const int edges = (int)samples.edges(feature).size();
    double wl = 0, sl = 0;
    // Split k sends bins 0 to k left, which are exactly the values below edges[k].
    for (int k = 0; k < edges; ++k) {
      wl += W[k];
      sl += WY[k];
      consider(wl, sl, k, nullptr);
    }
  }
}

bool goesLeft(const StageSamples& samples, const TreeNode& node, int i) {
  const uint8_t value = samples.values(node.feature)[i];
  if (samples.type() == FeatureType::Lbp) return (node.subset[value >> 5] >> (value & 31)) & 1u;
  // Bin value holds values below edges[value]; the node's threshold is one of the edges.
  const std::vector<float>& edges = samples.edges(node.feature);
  // With edges {1, 2, 3} and threshold 2, bins 0 and 1 go left and bin 2 goes right. The top bin,
  // 3, has no edge above it and goes right by the size test.
  return value < (int)edges.size() && edges[value] <= node.threshold;
}

}  // namespace

// The tree must have at least one node; trainStage drops empty trees before calling this.
float leafValue(const StageSamples& samples, const WeakTree& tree, int i) {
  int idx = 0;
  // A child link above 0 is a node and one of 0 or below is leaf -idx. Node 0 is the root and
  // nobody's child, so 0 can stand for leaf 0; the test comes last because the walk itself starts
  // at 0.
  do {
    const TreeNode& node = tree.nodes[idx];
    idx = goesLeft(samples, node, i) ? node.left : node.right;
  } while (idx > 0);
  return tree.leaves[-idx];
}

// Grows the tree level by level. A tree without nodes is the answer when the root cannot be split.
WeakTree fitTree(const StageSamples& samples, const std::vector<double>& w,
                 const std::vector<double>& wy, int maxDepth, int threads) {
  CV_Assert(maxDepth >= 1 && (int)w.size() == samples.count() && wy.size() == w.size());
  const int featureCount = samples.features();
  const int chunks = (featureCount + kChunk - 1) / kChunk;
  // A part of the samples still to be decided: split into a node, or kept as a leaf.
  struct Part {
    std::vector<int> index;  // empty for the root: all samples
    int parent;              // -1 for the root
    bool leftOfParent;
    double weight, labels;  // w and w * y sums (from the parent's split)
    float value;            // their weighted mean
  };
  WeakTree tree;
  std::vector<Part> parts(1);
  parts[0].parent = -1;
  parts[0].leftOfParent = false;
  parts[0].weight = parts[0].labels = 0;
  parts[0].value = 0.f;
  auto attach = [&](const Part& part, int target) {
    if (part.parent < 0) return;
    TreeNode& parent = tree.nodes[part.parent];
    (part.leftOfParent ? parent.left : parent.right) = target;
  };
  double rootWeight = 0;
  // Runs one level past the last split: at depth == maxDepth nothing is open and the remaining
  // parts become leaves. With maxDepth 1 the root splits at depth 0 and its two sides become
  // leaves at depth 1.
  for (int depth = 0; depth <= maxDepth && !parts.empty(); ++depth) {
    const int count = (int)parts.size();
    // Parts that may split: the root, and parts of at least two samples and some weight.
    std::vector<char> open(count, 0);
    bool anyOpen = false;
    for (int k = 0; k < count && depth < maxDepth; ++k) {
      const Part& part = parts[k];
      open[k] = part.parent < 0 || (part.index.size() >= 2 && part.weight > 1e-9 * rootWeight);
      anyOpen = anyOpen || open[k];
    }
    // One slot per part and chunk, so threads never share one. Slots of closed parts keep feature
    // -1, which turns those parts into leaves below.
    std::vector<Candidate> best((size_t)count * chunks);
    if (anyOpen) {
      parallelFor(chunks, threads, [&](int chunk) {
        const int end = std::min(featureCount, (chunk + 1) * kChunk);
        for (int k = 0; k < count; ++k) {
          if (!open[k]) continue;
          const Part& part = parts[k];
          Candidate c;
          for (int f = chunk * kChunk; f < end; ++f)
            bestSplit(samples, f, w, wy, part.parent < 0 ? nullptr : &part.index, c);
          best[(size_t)k * chunks + chunk] = c;
        }
      });
    }
    std::vector<Part> next;
    for (int k = 0; k < count; ++k) {
      Part& part = parts[k];
      Candidate chosen;
      // Going through the chunks in order with a strict comparison picks the same split as one
      // scan over all features.
      for (int chunk = 0; chunk < chunks; ++chunk) {
        const Candidate& c = best[(size_t)k * chunks + chunk];
        if (c.feature >= 0 && c.score > chosen.score) chosen = c;
      }
      // A part stays a leaf when no split separates it or the best one gains nothing.
      bool split = chosen.feature >= 0;
      // Compares with the score of the unsplit part, labels squared over weight. The root is
      // exempt, so it takes its best split even without a gain.
      if (split && part.parent >= 0)
        split = chosen.score - part.labels * part.labels / part.weight > 1e-9 * part.weight;
      if (!split) {
        if (part.parent < 0) return WeakTree();  // nothing separates the samples any more
        // The link is taken before the push, so it is the new leaf's index, negated; the first
        // leaf gets 0.
        attach(part, -(int)tree.leaves.size());
        tree.leaves.push_back(part.value);
        continue;
      }
      // The total weight is first known from the root's split; deeper levels use it to judge
      // whether a part has enough weight.
      if (part.parent < 0) rootWeight = chosen.wl + chosen.wr;
      const int node = (int)tree.nodes.size();
      attach(part, node);
      tree.nodes.push_back(chosen.node);
      Part sides[2];
      for (int s = 0; s < 2; ++s) {
        sides[s].parent = node;
        sides[s].leftOfParent = s == 0;
        sides[s].weight = s == 0 ? chosen.wl : chosen.wr;
        sides[s].labels = s == 0 ? chosen.sl : chosen.sr;
        sides[s].value = s == 0 ? chosen.left : chosen.right;
      }
      // Sides at the last level become leaves from their value alone, so their sample lists are
      // not built.
      if (depth + 1 < maxDepth) {
        auto sort = [&](int i) {
          sides[goesLeft(samples, chosen.node, i) ? 0 : 1].index.push_back(i);
        };
        if (part.parent < 0) {
          for (int i = 0; i < samples.count(); ++i) sort(i);
        } else {
          for (int i : part.index) sort(i);
        }
      }
      next.push_back(std::move(sides[0]));
      next.push_back(std::move(sides[1]));
    }
    parts = std::move(next);
  }
  return tree;
}

// Adds trees until the false alarm rate is low enough, maxWeakCount is reached or no tree can be
// fitted. The stage has no trees if even the first fit fails.
Stage trainStage(const FeaturePool& pool, const StageSamples& samples, const StageParams& params,
                 int threads, const std::function<void(const StageReport&)>& onWeak,
                 const std::vector<int>& groups, bool balanceGroups) {
  const int n = samples.count(), numPos = samples.positives(), numNeg = n - numPos;
  CV_Assert(numPos > 0 && numNeg > 0 && samples.features() == pool.size());
  CV_Assert(groups.empty() || (int)groups.size() == numPos);
  std::vector<double> w(n), wy(n), score(n, 0.0);
  // Each class starts with half of the weight, however many samples it has.
  for (int i = 0; i < n; ++i) w[i] = i < numPos ? 0.5 / numPos : 0.5 / numNeg;

  // The positives of each group, by index; one group when none are given.
  std::vector<std::vector<int>> members;
  if (groups.empty()) {
    members.emplace_back(numPos);
    for (int i = 0; i < numPos; ++i) members[0][i] = i;
  } else {
    // The map sorts by group number, so the order of members does not depend on the order of the
    // samples.
    std::map<int, std::vector<int>> byGroup;
    for (int i = 0; i < numPos; ++i) byGroup[groups[i]].push_back(i);
    for (auto& g : byGroup) members.push_back(std::move(g.second));
  }
  std::vector<int> required;
  // The small subtraction stops rounding noise from raising a whole product by one. A rate of
  // 0.995 needs 199 of 200 positives but all of 50, as 49.75 rounds up; each group needs at least
  // one.
  for (const auto& m : members)
    required.push_back(std::max(1, (int)ceil(params.minHitRate * (int)m.size() - 1e-9)));
  // Groups share the positives' half equally: groups of 10 and 40 get 0.025 and 0.00625 per
  // sample, 0.25 in total each.
  if (balanceGroups)
    for (const auto& m : members)
      for (int i : m) w[i] = 0.5 / ((double)members.size() * (double)m.size());

  Stage stage;
  std::vector<double> groupScores;
  for (int t = 0; t < params.maxWeakCount; ++t) {
    // Rebuilt for each tree because the weights have changed; labels are +1 and -1.
    for (int i = 0; i < n; ++i) wy[i] = i < numPos ? w[i] : -w[i];
    WeakTree tree = fitTree(samples, w, wy, params.maxDepth, threads);
    if (tree.nodes.empty()) break;  // no feature separates anything any more
    stage.weak.push_back(std::move(tree));
    const WeakTree& chosen = stage.weak.back();

    double total = 0;
    for (int i = 0; i < n; ++i) {
      const float leaf = leafValue(samples, chosen, i);
      score[i] += (double)leaf;
      // A leaf of the sample's own sign lowers its weight and the other sign raises it: a leaf of
      // 0.5 multiplies a positive by 0.61 and a negative by 1.65.
      w[i] *= exp(-(i < numPos ? 1.0 : -1.0) * (double)leaf);
      total += w[i];
    }
    for (double& x : w) x /= total;

    // The threshold: the lowest of the groups' own, each keeping its required share.
    float threshold = INFINITY;
    // In ascending order the element at size - required is the lowest score that must pass: with
    // 10 scores and 9 required it is index 1. Taking the minimum over groups lets the hardest
    // group decide.
    for (size_t g = 0; g < members.size(); ++g) {
      groupScores.clear();
      for (int i : members[g]) groupScores.push_back(score[i]);
      std::sort(groupScores.begin(), groupScores.end());
      threshold = std::min(threshold, (float)groupScores[groupScores.size() - required[g]]);
    }
    stage.threshold = threshold;
    auto passes = [&](int i) { return score[i] >= (double)stage.effectiveThreshold(); };
    auto passing = [&](int from, int to) {
      int count = 0;
      for (int i = from; i < to; ++i) count += passes(i);
      return count;
    };
    auto anyGroupShort = [&]() {
      for (size_t g = 0; g < members.size(); ++g) {
        int count = 0;
        for (int i : members[g]) count += passes(i);
        if (count < required[g]) return true;
      }
      return false;
    };
    // Rounding the score to float can lift the threshold just above it, so it moves down one float
    // step at a time until every group has its share, for at most 64 steps.
    for (int guard = 0; guard < 64 && anyGroupShort(); ++guard)
      stage.threshold = nextafterf(stage.threshold, -INFINITY);
    StageReport report;
    report.weakCount = (int)stage.weak.size();
    // Measured over all positives together, while the threshold above works per group.
    report.hitRate = (double)passing(0, numPos) / numPos;
    report.falseAlarm = (double)passing(numPos, n) / numNeg;
    if (onWeak) onWeak(report);
    if (report.falseAlarm <= params.maxFalseAlarm) break;
  }
  return stage;
}

}  // namespace Training
}  // namespace Kestrix
