/*
 * Adds up leaf values stage by stage and compares each sum with the stage's threshold, for trees
 * and for stumps, on ordered or categorical features. The predict walks also hand back a stage
 * sum; the decide functions give only the verdict and may leave a stage before its last stump. All
 * read the cascade's flat arrays by positions that run on from one stage to the next, so nodes,
 * leaves and subsets must be stored in walking order. A rejection by stage 0 returns 0, so only a
 * result above 0 means acceptance.
 */
#ifndef KESTRIX_DETECTION_CASCADE_STAGE_WALKS_H
#define KESTRIX_DETECTION_CASCADE_STAGE_WALKS_H

#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/lbp_stage_kernels.h"

// The four stage walks, instantiated per evaluator class so that feature values are
// computed inline (no virtual call per node). Each returns 1 when every stage accepts the
// window and -si when stage si rejects it; sum ends as the last evaluated stage's sum.

namespace Kestrix {

// Walks whole trees. Child links count from the tree's root: a positive one names another node,
// while zero or a negative one names a leaf by its negated value. The links must not form a cycle,
// or the inner loop would not end.
template <class FEval>
inline int predictOrdered(CascadeClassifier& cascade, cv::Ptr<FeatureEvaluator>& evaluator,
                          double& sum) {
  const CascadeClassifier::Data& data = cascade.data;
  const int nstages = static_cast<int>(data.stages.size());
  if (nstages == 0) return 1;
  // The cast is unchecked: the evaluator must really be an FEval.
  const FEval& feval = static_cast<const FEval&>(*evaluator);
  const CascadeClassifier::Data::Stage* stages = data.stages.data();
  const CascadeClassifier::Data::DTree* trees = data.classifiers.data();
  const CascadeClassifier::Data::DTreeNode* nodes = data.nodes.data();
  const float* leaves = data.leaves.data();
  // Start of the current tree's nodes and leaves. They are not reset between stages.
  int nodeOfs = 0, leafOfs = 0;

  for (int si = 0; si < nstages; ++si) {
    const CascadeClassifier::Data::Stage& stage = stages[si];
    double stageSum = 0.0;
    sum = 0.0;
    for (int wi = 0; wi < stage.ntrees; ++wi) {
      const CascadeClassifier::Data::DTree& tree = trees[stage.first + wi];
      int idx = 0;
      const int root = nodeOfs;
      do {
        const CascadeClassifier::Data::DTreeNode& node = nodes[root + idx];
        const double value = feval(node.featureIdx);
        // A value equal to the threshold goes right.
        idx = static_cast<double>(node.threshold) > value ? node.left : node.right;
      } while (idx > 0);
      // idx is zero or negative here. With leafOfs 3 and idx -2 this reads leaves[5]; idx 0 reads
      // the tree's first leaf, leaves[3].
      stageSum += static_cast<double>(leaves[leafOfs - idx]);
      nodeOfs += tree.nodeCount;
      // A binary tree of n nodes has n + 1 leaves: after a tree of 2 nodes, nodeOfs rises by 2 and
      // leafOfs by 3.
      leafOfs += tree.nodeCount + 1;
    }
    // Stored before the test, so that a rejected window also gets its sum.
    sum = stageSum;
    if (static_cast<double>(stage.threshold) > stageSum) return -si;
  }
  return 1;
}

// The same walk as predictOrdered, but a node goes left when the feature's category is in the
// node's subset.
template <class FEval>
inline int predictCategorical(CascadeClassifier& cascade, cv::Ptr<FeatureEvaluator>& evaluator,
                              double& sum) {
  const CascadeClassifier::Data& data = cascade.data;
  const int nstages = static_cast<int>(data.stages.size());
  if (nstages == 0) return 1;
  const FEval& feval = static_cast<const FEval&>(*evaluator);
  const int subsetSize = data.subsetSize();
  const CascadeClassifier::Data::Stage* stages = data.stages.data();
  const CascadeClassifier::Data::DTree* trees = data.classifiers.data();
  const CascadeClassifier::Data::DTreeNode* nodes = data.nodes.data();
  const float* leaves = data.leaves.data();
  const int* subsets = data.subsets.data();
  int nodeOfs = 0, leafOfs = 0;

  for (int si = 0; si < nstages; ++si) {
    const CascadeClassifier::Data::Stage& stage = stages[si];
    double stageSum = 0.0;
    sum = 0.0;
    for (int wi = 0; wi < stage.ntrees; ++wi) {
      const CascadeClassifier::Data::DTree& tree = trees[stage.first + wi];
      int idx = 0;
      const int root = nodeOfs;
      do {
        const CascadeClassifier::Data::DTreeNode& node = nodes[root + idx];
        const int c = feval(node.featureIdx);
        // Each node owns subsetSize ints, found by its index in the whole cascade, not in its
        // tree. The cast makes the product a size_t, so it is not computed in int.
        const int* subset = subsets + static_cast<size_t>(root + idx) * subsetSize;
        idx = inSubset(subset, c) ? node.left : node.right;
      } while (idx > 0);
      stageSum += static_cast<double>(leaves[leafOfs - idx]);
      nodeOfs += tree.nodeCount;
      leafOfs += tree.nodeCount + 1;
    }
    sum = stageSum;
    if (static_cast<double>(stage.threshold) > stageSum) return -si;
  }
  return 1;
}

// For trees of one node: no links are followed and the tree records are not read. Stump n uses
// node n and leaves 2n (left) and 2n + 1 (right), so every tree must have exactly one node.
template <class FEval>
inline int predictOrderedStump(CascadeClassifier& cascade, cv::Ptr<FeatureEvaluator>& evaluator,
                               double& sum) {
  const CascadeClassifier::Data& data = cascade.data;
  const int nstages = static_cast<int>(data.stages.size());
  if (nstages == 0) return 1;
  const FEval& feval = static_cast<const FEval&>(*evaluator);
  const CascadeClassifier::Data::Stage* stages = data.stages.data();
  const CascadeClassifier::Data::DTreeNode* node = data.nodes.data();
  const float* leaf = data.leaves.data();

  for (int si = 0; si < nstages; ++si) {
    const CascadeClassifier::Data::Stage& stage = stages[si];
    double stageSum = 0.0;
    sum = 0.0;
    // The pointers are set once, before the stage loop, and step with each stump. A stage is left
    // early only by returning, so they stay in step with the stages.
    for (int wi = 0; wi < stage.ntrees; ++wi, ++node, leaf += 2) {
      const double value = feval(node->featureIdx);
      stageSum += static_cast<double>(leaf[static_cast<double>(node->threshold) > value ? 0 : 1]);
    }
    sum = stageSum;
    if (static_cast<double>(stage.threshold) > stageSum) return -si;
  }
  return 1;
}

// predictOrderedStump with subset tests: the subset pointer moves on by subsetSize with each node,
// so it needs no index.
template <class FEval>
inline int predictCategoricalStump(CascadeClassifier& cascade, cv::Ptr<FeatureEvaluator>& evaluator,
                                   double& sum) {
  const CascadeClassifier::Data& data = cascade.data;
  const int nstages = static_cast<int>(data.stages.size());
  if (nstages == 0) return 1;
  const FEval& feval = static_cast<const FEval&>(*evaluator);
  const int subsetSize = data.subsetSize();
  const CascadeClassifier::Data::Stage* stages = data.stages.data();
  const CascadeClassifier::Data::DTreeNode* node = data.nodes.data();
  const float* leaf = data.leaves.data();
  const int* subset = data.subsets.data();

  for (int si = 0; si < nstages; ++si) {
    const CascadeClassifier::Data::Stage& stage = stages[si];
    double stageSum = 0.0;
    sum = 0.0;
    for (int wi = 0; wi < stage.ntrees; ++wi, ++node, leaf += 2, subset += subsetSize) {
      const int c = feval(node->featureIdx);
      stageSum += static_cast<double>(leaf[inSubset(subset, c) ? 0 : 1]);
    }
    sum = stageSum;
    if (static_cast<double>(stage.threshold) > stageSum) return -si;
  }
  return 1;
}

// Whether stage si passes, its stumps from k on: the stump walk's stage sum against the
// threshold. After each stump the stage stops when its outcome is certain
// (Data::stumpBounds): the sum can no longer reach the threshold, or can no longer fall
// below it. The last stump meets the threshold as the full walk does, so the outcome is
// always the full walk's. goesLeft(k, node) is stump k's split.
template <class GoesLeft>
inline bool stumpStagePasses(const CascadeClassifier::Data& data, int si, int k,
                             GoesLeft goesLeft) {
  const CascadeClassifier::Data::Stage& stage = data.stages[si];
  const CascadeClassifier::Data::DTreeNode* nodes = data.nodes.data();
  const CascadeClassifier::Data::StumpBound* bounds = data.stumpBounds.data();
  const float* leaves = data.leaves.data();
  const double threshold = static_cast<double>(stage.threshold);
  double stageSum = 0.0;
  for (const int end = k + stage.ntrees; k < end; ++k) {
    // k counts stumps over the whole cascade, hence the leaf pair at 2k. The left leaf comes
    // first, as in the predict walks.
    stageSum += static_cast<double>(leaves[2 * k + (goesLeft(k, nodes[k]) ? 0 : 1)]);
    // The bounds cover what the stage's later stumps can still add. With threshold 1.0, sum 0.2
    // and atMost 0.5, the stage can reach only 0.7 and fails now; with sum 1.5 and atLeast -0.3 it
    // cannot fall below 1.2 and passes.
    if (stageSum + bounds[k].atMost < threshold) return false;
    if (stageSum + bounds[k].atLeast >= threshold) return true;
  }
  // Also decides a stage without stumps, whose sum is 0.
  return !(threshold > stageSum);
}

// The stump walks' result alone, stages from firstStage on (k, the stage's first stump).
template <class GoesLeft>
inline int decideStumps(const CascadeClassifier::Data& data, GoesLeft goesLeft, int firstStage = 0,
                        int k = 0) {
  const int nstages = static_cast<int>(data.stages.size());
  // k must grow before si does: it needs the tree count of the stage just passed. A caller that
  // starts at a later stage must give the matching k, or stumps of another stage are read.
  for (int si = firstStage; si < nstages; k += data.stages[si].ntrees, ++si)
    if (!stumpStagePasses(data, si, k, goesLeft)) return -si;
  return 1;
}

// Makes the same split as predictOrderedStump, so both agree on every stump.
template <class FEval>
inline int decideOrderedStumps(const CascadeClassifier& cascade, const FEval& feval) {
  return decideStumps(cascade.data, [&](int, const CascadeClassifier::Data::DTreeNode& node) {
    return static_cast<double>(node.threshold) > feval(node.featureIdx);
  });
}

// A categorical stump's split: its feature's category in its subset.
template <class FEval>
struct CategoricalSplit {
  CategoricalSplit(const CascadeClassifier::Data& data, const FEval& feval)
      : subsets(data.subsets.data()), subsetSize(data.subsetSize()), feval(feval) {}
  bool operator()(int k, const CascadeClassifier::Data::DTreeNode& node) const {
    return inSubset(subsets + static_cast<size_t>(k) * subsetSize, feval(node.featureIdx));
  }
  const int* subsets;
  int subsetSize;
  // A reference: the evaluator must outlive this object, which decideCategoricalStumps keeps only
  // for its one call.
  const FEval& feval;
};

template <class FEval>
inline int decideCategoricalStumps(const CascadeClassifier& cascade, const FEval& feval) {
  return decideStumps(cascade.data, CategoricalSplit<FEval>(cascade.data, feval));
}

}  // namespace Kestrix

#endif
