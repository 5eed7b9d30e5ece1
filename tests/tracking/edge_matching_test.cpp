/*
 * Checks the path from edge features to matches: curvatures are packed in pairs, features are
 * sorted into buckets by angle, and each previous feature is compared with the current features in
 * nearby buckets. Index runs the count and then the fill, since the fill takes the bucket bounds.
 * matchAll searches two such indexes and turns the resulting entries back into feature numbers.
 * The expected lists are compared in order, so the search order is part of what is tested, along
 * with the bounds at the capacities.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_matching.h"

namespace Kestrix {
namespace {

// Both limits are exclusive: against 10, the values 5 (exactly half) and 20 (exactly double) fail,
// while 6 and 19 pass.
TEST(CurvatureComparison, SameSignAndWithinAFactorOfTwo) {
  for (int v = -40; v <= 40; ++v) {
    const bool expected = v >= 6 && v <= 19;
    EXPECT_EQ(curvaturesAgree(10, v), expected) << v;
    EXPECT_EQ(curvaturesAgree(-10, v), v <= -6 && v >= -19) << v;
  }
  // A current value of 0 never passes.
  for (int u : {-16383, -1, 0, 1, 16383}) EXPECT_FALSE(curvaturesAgree(u, 0)) << u;
  EXPECT_FALSE(curvaturesAgree(0, 5));
  EXPECT_FALSE(curvaturesAgree(0, -5));
}

// The constant 1 in the other half agrees with itself, so the half that varies decides, and the
// scalar comparison can serve as reference for the packed one.
TEST(CurvatureComparison, RangeMatchingAgreesWithTheComparison) {
  // Every pair of values, through matchRange, in both halves.
  std::vector<uint32_t> current;
  for (int v = -70; v <= 70; ++v) current.push_back(packCurvatures(v, 1));
  for (int v = -70; v <= 70; ++v) current.push_back(packCurvatures(1, v));
  const int n = static_cast<int>(current.size());
  std::vector<int> previous(kMatchCapacity), matched(kMatchCapacity);
  for (int u = -35; u <= 35; ++u) {
    int count = 0;
    matchRange(packCurvatures(u, 1), 0, 0, n, current.data(), previous.data(), matched.data(),
               &count);
    // count is not reset between the two calls: matchRange appends after the matches already
    // there, so those tagged 0 come before those tagged 1.
    matchRange(packCurvatures(1, u), 1, 0, n, current.data(), previous.data(), matched.data(),
               &count);
    std::vector<std::pair<int, int>> expected, found;
    for (int k = 0; k < 2; ++k) {
      for (int j = 0; j < n; ++j) {
        const int a = k == 0 ? u : 1;
        const int b = k == 0 ? 1 : u;
        // The first curvature sits in the low 16 bits and the second in the high 16. The cast to
        // int16_t restores the sign, so a stored 0xFFFF reads as -1.
        const int va = static_cast<int16_t>(current[j] & 0xFFFFu);
        const int vb = static_cast<int16_t>(current[j] >> 16);
        if (curvaturesAgree(a, va) && curvaturesAgree(b, vb)) expected.emplace_back(k, j);
      }
    }
    for (int i = 0; i < count; ++i) found.emplace_back(previous[i], matched[i]);
    EXPECT_EQ(found, expected) << u;
  }
}

TEST(CurvatureComparison, PackedHalvesKeepTheirSign) {
  const int values[] = {-16383, -300, -1, 0, 1, 77, 16383};
  for (int a : values) {
    for (int b : values) {
      const uint32_t packed = packCurvatures(a, b);
      EXPECT_EQ(static_cast<int16_t>(packed & 0xFFFFu), a);
      EXPECT_EQ(static_cast<int16_t>(packed >> 16), b);
    }
  }
  // Both halves must agree.
  const uint32_t current[] = {packCurvatures(12, -20), packCurvatures(12, 20),
                              packCurvatures(-12, -20), packCurvatures(25, -20)};
  std::vector<int> previous(kMatchCapacity), matched(kMatchCapacity);
  int count = 0;
  // Only entry 0 passes: 12 lies within 6 to 19 and -20 within -29 to -8. Entry 1 has the wrong
  // sign in the second half, entry 2 in the first, and 25 in entry 3 is more than double 10. The 7
  // is copied to the output as the previous index.
  matchRange(packCurvatures(10, -15), 7, 0, 4, current, previous.data(), matched.data(), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(previous[0], 7);
  EXPECT_EQ(matched[0], 0);
}

// Equal default curvatures agree with each other, so tests that leave them alone depend on the
// angle only.
EdgeFeature featureAt(int angle, int curvatureA = 10, int curvatureB = 10) {
  return EdgeFeature{angle, 0, 0, 0, curvatureA, curvatureB};
}

// A slot's index over features, with arrays of exactly the slot's capacity.
struct Index {
  explicit Index(const std::vector<EdgeFeature>& features)
      : bucketEnd(kAngleBucketCount + 1),
        curvatures(kFeatureCapacity),
        featureIndex(kFeatureCapacity) {
    const int n = static_cast<int>(features.size());
    countAngleBuckets(features.data(), n, bucketEnd.data());
    fillAngleIndex(features.data(), n, bucketEnd.data(), curvatures.data(), featureIndex.data());
  }
  // Buckets lie back to back, so each begins where the one before ends; bucket 0 has no
  // predecessor and begins at 0.
  int begin(int bucket) const { return bucket > 0 ? bucketEnd[bucket - 1] : 0; }
  std::vector<int> bucketEnd;
  std::vector<uint32_t> curvatures;
  std::vector<int> featureIndex;
};

TEST(AngleIndex, GroupsFeaturesByBucketInFeatureOrder) {
  const std::vector<EdgeFeature> features = {
      featureAt(1000),            // bucket 3
      featureAt(255),             // bucket 0
      featureAt(65536),           // bucket 0: the same direction as 0
      featureAt(1023, 16384),     // curvature too large: not indexed
      featureAt(768, 5, -16383),  // bucket 3
      featureAt(65535),           // bucket 255
      featureAt(300, 1, -16384),  // not indexed
  };
  const Index index(features);
  EXPECT_EQ(index.begin(0), 0);
  EXPECT_EQ(index.bucketEnd[0], 2);
  EXPECT_EQ(index.begin(3), 2);
  EXPECT_EQ(index.bucketEnd[3], 4);
  EXPECT_EQ(index.bucketEnd[254], 4);
  EXPECT_EQ(index.bucketEnd[255], 5);  // the index holds 5 entries
  // Bucket 0 holds features 1 and 2, bucket 3 holds 0 and 4, bucket 255 holds 5. Features 3 and 6
  // are left out because a curvature reaches 16384 in size; 16383 is still accepted.
  const int order[] = {1, 2, 0, 4, 5};
  for (int e = 0; e < 5; ++e) EXPECT_EQ(index.featureIndex[e], order[e]) << e;
  EXPECT_EQ(index.curvatures[3], packCurvatures(5, -16383));
}

TEST(AngleIndex, BoundsStopAtTheIndexCapacity) {
  std::vector<EdgeFeature> features(kFeatureCapacity, featureAt(5 * 256));
  // A curvature unlike the others shows which feature was written last at the entry read below.
  features.back().curvatureA = 11;
  const Index index(features);
  EXPECT_EQ(index.bucketEnd[4], 0);
  EXPECT_EQ(index.bucketEnd[5], kIndexCapacity);
  EXPECT_EQ(index.bucketEnd[255], kIndexCapacity);
  // Entry 64999 was written by every feature past the cap; the last one stays.
  EXPECT_EQ(index.featureIndex[kIndexCapacity], kFeatureCapacity - 1);
  EXPECT_EQ(index.curvatures[kIndexCapacity], packCurvatures(11, 10));
}

std::vector<std::pair<int, int>> matchAll(const Index& prev, const Index& cur) {
  std::vector<int> previous(kMatchCapacity), current(kMatchCapacity);
  int count = 0;
  matchEdgeFeatures(prev.curvatures.data(), prev.bucketEnd.data(), cur.curvatures.data(),
                    cur.bucketEnd.data(), previous.data(), current.data(), &count);
  std::vector<std::pair<int, int>> matches;
  for (int i = 0; i < count; ++i) {
    // The matcher reports positions in the two indexes, which are ordered by bucket; featureIndex
    // maps them back to positions in the feature lists.
    matches.emplace_back(prev.featureIndex[previous[i]], cur.featureIndex[current[i]]);
  }
  return matches;
}

// The window is circular over 256 buckets. Previous bucket 2 covers 250 to 255 and 0 to 10, so 11
// is out; bucket 247 ends exactly at 255 and does not wrap.
TEST(EdgeMatching, SearchesEightBucketsEitherSideAcrossTheWrap) {
  struct Case {
    int previousBucket;
    std::vector<int> matchingBuckets;
  };
  const std::vector<int> buckets = {0, 1, 5, 9, 10, 11, 100, 240, 241, 247, 248, 250, 255};
  const Case cases[] = {
      {0, {0, 1, 5, 248, 250, 255}},
      {2, {0, 1, 5, 9, 10, 250, 255}},
      {9, {1, 5, 9, 10, 11}},
      {100, {100}},
      {247, {240, 241, 247, 248, 250, 255}},
      {250, {247, 248, 250, 255, 0, 1}},
      {255, {247, 248, 250, 255, 0, 1, 5}},
  };
  for (const Case& c : cases) {
    std::vector<EdgeFeature> current;
    for (int b : buckets) current.push_back(featureAt(b * 256 + 100));
    const std::vector<EdgeFeature> previous = {featureAt(c.previousBucket * 256 + 7)};
    std::vector<int> found;
    for (const auto& m : matchAll(Index(previous), Index(current))) {
      EXPECT_EQ(m.first, 0);
      found.push_back(buckets[m.second]);
    }
    // Wrapping windows search the low buckets first.
    std::vector<int> expected = c.matchingBuckets;
    // For bucket 250 the listed 247, 248, 250, 255, 0, 1 becomes 0, 1, 247, 248, 250, 255. Bucket
    // 8 covers 0 to 16 without wrapping, but has no high buckets, so the partition changes nothing
    // there.
    if (c.previousBucket <= 8 || c.previousBucket >= 248) {
      std::stable_partition(expected.begin(), expected.end(), [](int b) { return b < 128; });
    }
    EXPECT_EQ(found, expected) << "previous bucket " << c.previousBucket;
  }
}

TEST(EdgeMatching, OrderIsPreviousBucketThenEntryThenCurrentEntry) {
  const std::vector<EdgeFeature> previous = {featureAt(3000), featureAt(10), featureAt(20)};
  const std::vector<EdgeFeature> current = {featureAt(2900), featureAt(40, 12, 8),
                                            featureAt(50, 4, 8)};
  // Angles 10 and 20 fall in bucket 0 and 3000 in bucket 11, so feature 0 comes last. Current
  // feature 2 is in reach of bucket 0 but fails, as 4 is less than half of 10.
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {0, 0}};
  EXPECT_EQ(matchAll(Index(previous), Index(current)), expected);
}

TEST(EdgeMatching, StopsAtTheMatchCapacity) {
  // 400 x 333 candidate pairs, all agreeing; the capacity is reached inside a range.
  const std::vector<EdgeFeature> previous(400, featureAt(1000));
  const std::vector<EdgeFeature> current(333, featureAt(1100));
  const std::vector<std::pair<int, int>> matches = matchAll(Index(previous), Index(current));
  ASSERT_EQ(static_cast<int>(matches.size()), kMatchCapacity);
  // Each previous feature yields 333 matches, so 300 of them give 99900; the remaining 100 come
  // from feature 300 and end at current feature 99.
  EXPECT_EQ(matches.back(), std::make_pair(300, 99));
}

// With no features the bucket bounds are all 0, so every range is empty, whichever side lacks
// features.
TEST(EdgeMatching, EmptyPreviousIndexGivesNoMatch) {
  const Index empty(std::vector<EdgeFeature>{});
  const Index current(std::vector<EdgeFeature>(50, featureAt(0)));
  EXPECT_TRUE(matchAll(empty, current).empty());
  EXPECT_TRUE(matchAll(current, empty).empty());
}

}  // namespace
}  // namespace Kestrix
