#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_motion.h"
#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {
namespace {

// A working block whose two slots hold hand-made features and matches: feature i of
// the previous slot is matched with feature i of the current one.
class MatchedBlock : public ::testing::Test {
 protected:
  void SetUp() override { state = createEdgeMotionState(160, 120, 19200); }
  void TearDown() override { destroyEdgeMotionState(state); }

  void addMatch(int prevX, int prevY, int curX, int curY) {
    EdgeFrame& prev = state->frames[1 - state->current];
    EdgeFrame& cur = state->frames[state->current];
    const int i = state->matchCount;
    prev.features[i] = EdgeFeature{0, prevX, prevY, prevY * 160 + prevX, 10, 10};
    cur.features[i] = EdgeFeature{0, curX, curY, curY * 160 + curX, 10, 10};
    prev.featureIndex[i] = i;
    cur.featureIndex[i] = i;
    state->matchPrevious[i] = i;
    state->matchCurrent[i] = i;
    ++state->matchCount;
  }
  // n matches displaced by (dx, dy) from a spread of positions.
  void addShifted(int n, int dx, int dy) {
    for (int i = 0; i < n; ++i) {
      const int x = 40 + (i * 7) % 80;
      const int y = 35 + (i * 13) % 50;
      addMatch(x, y, x + dx, y + dy);
    }
  }

  EdgeMotionState* state = nullptr;
};

TEST_F(MatchedBlock, NothingBeforeTheFourthFrame) {
  addShifted(500, 3, -2);
  for (int frames = 0; frames < 4; ++frames) {
    state->frameCount = frames;
    const MotionEstimate e = estimateGlobalMotion(state);
    EXPECT_EQ(e.dx, 0) << frames;
    EXPECT_EQ(e.dy, 0) << frames;
  }
  state->frameCount = 4;
  const MotionEstimate e = estimateGlobalMotion(state);
  EXPECT_EQ(e.dx, 3);
  EXPECT_EQ(e.dy, -2);
  EXPECT_EQ(state->peaks[0].x, 35);
  EXPECT_EQ(state->peaks[0].y, 30);
}

TEST_F(MatchedBlock, MoreThan128KeptPairsAreNeeded) {
  state->frameCount = 4;
  addShifted(128, 5, 1);
  addMatch(10, 10, 50, 10);  // beyond 30 pixels: no vote
  MotionEstimate e = estimateGlobalMotion(state);
  EXPECT_EQ(state->keptCount, 128);
  EXPECT_EQ(e.dx, 0);
  EXPECT_EQ(e.dy, 0);
  addMatch(20, 20, 25, 21);
  e = estimateGlobalMotion(state);
  EXPECT_EQ(state->keptCount, 129);
  EXPECT_EQ(e.dx, 5);
  EXPECT_EQ(e.dy, 1);
  // Repeated queries give the same result.
  const MotionEstimate again = estimateGlobalMotion(state);
  EXPECT_EQ(again.dx, 5);
  EXPECT_EQ(again.dy, 1);
}

TEST_F(MatchedBlock, RectangleSelectsByPreviousPosition) {
  state->frameCount = 4;
  // Left half moves right, right half moves down.
  for (int i = 0; i < 300; ++i) {
    const int y = 10 + i % 100;
    addMatch(10 + i % 60, y, 14 + i % 60, y);
    addMatch(90 + i % 60, y, 90 + i % 60, y + 6);
  }
  MotionEstimate e = estimateMotionInRect(state, 0, 0, 80, 120);
  EXPECT_EQ(e.dx, 4);
  EXPECT_EQ(e.dy, 0);
  EXPECT_EQ(e.zoom, 0);
  e = estimateMotionInRect(state, 80, 0, 80, 120);
  EXPECT_EQ(e.dx, 0);
  EXPECT_EQ(e.dy, 6);
  // Half-open bounds: x + width is outside.
  voteDisplacements(
      state->matchPrevious, state->matchCurrent, state->matchCount,
      state->frames[1 - state->current].featureIndex, state->frames[state->current].featureIndex,
      state->frames[1 - state->current].features, state->frames[state->current].features,
      state->votes, &state->keptCount, state->pairs, 10, 10, 1, 1);
  EXPECT_EQ(state->keptCount, 1);
  EXPECT_EQ(state->pairs[0].prevX, 10);
  EXPECT_EQ(state->pairs[0].curX, 14);
}

TEST(VoteDisplacements, OnlyDisplacementsUpTo30Vote) {
  struct Case {
    int dx;
    int dy;
    bool votes;
  };
  const Case cases[] = {{30, 30, true},   {-30, -30, true}, {31, 0, false}, {0, -31, false},
                        {-31, 31, false}, {0, 0, true},     {7, -30, true}};
  for (const Case& c : cases) {
    const EdgeFeature prev = {0, 50, 50, 0, 1, 1};
    const EdgeFeature cur = {0, 50 + c.dx, 50 + c.dy, 0, 1, 1};
    const int zero = 0;
    std::vector<int> votes(kVoteCells, -1);
    std::vector<PointPair> pairs(1);
    int kept = -1;
    voteDisplacements(&zero, &zero, 1, &zero, &zero, &prev, &cur, votes.data(), &kept, pairs.data(),
                      0, 0, 0, 0);
    EXPECT_EQ(kept, c.votes ? 1 : 0);
    int total = 0;
    for (int v : votes) total += v;
    EXPECT_EQ(total, c.votes ? 1 : 0);
    if (c.votes) {
      EXPECT_EQ(votes[(c.dy + 32) * 64 + c.dx + 32], 1);
    }
  }
}

TEST(Smooth5, SeparableKernelUnshiftedThenShiftedBy8) {
  for (const int cell : {32 * 64 + 32, 0, 1 * 64 + 62, 63 * 64 + 2}) {
    std::vector<int> grid(kVoteCells, 0), temp(kVoteCells), out(kVoteCells);
    grid[cell] = 1000;
    smooth5(grid.data(), 64, 64, temp.data(), out.data());
    const int cx = cell % 64;
    const int cy = cell / 64;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The weight of the source cell in the kernels at (x, y).
        int wx = 0, wy = 0;
        const SmoothingKernel kx = smoothingKernelAt(x, 64);
        const SmoothingKernel ky = smoothingKernelAt(y, 64);
        if (cx - x >= kx.first && cx - x < kx.first + kx.taps) wx = kx.weights[cx - x - kx.first];
        if (cy - y >= ky.first && cy - y < ky.first + ky.taps) wy = ky.weights[cy - y - ky.first];
        ASSERT_EQ(out[y * 64 + x], (1000 * wx * wy) >> 8) << x << "," << y;
      }
    }
  }
}

TEST(FindPeaks, StrictLocalMaximaHighestFirst) {
  std::vector<int> grid(kVoteCells, 0);
  auto at = [&](int c, int r) -> int& { return grid[r * 64 + c]; };
  at(10, 10) = 50;
  at(20, 5) = 70;
  at(40, 40) = 50;  // equal to the first: found later, ranks lower
  at(30, 30) = 90;
  at(31, 30) = 90;  // a plateau is no strict maximum
  at(0, 20) = 500;  // outer rows and columns are not searched
  at(63, 9) = 500;
  at(5, 62) = 60;
  VotePeak peaks[kPeakCount];
  findPeaks(grid.data(), 32, peaks);
  const VotePeak expected[] = {{70, 20, 5}, {60, 5, 62}, {50, 10, 10}, {50, 40, 40}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(peaks[i].value, expected[i].value) << i;
    EXPECT_EQ(peaks[i].x, expected[i].x) << i;
    EXPECT_EQ(peaks[i].y, expected[i].y) << i;
  }
  for (int i = 4; i < kPeakCount; ++i) EXPECT_EQ(peaks[i].value, 0);

  // Only the eight highest stay.
  for (int i = 0; i < 12; ++i) at(3 + 4 * i, 50) = 100 + i;
  findPeaks(grid.data(), 32, peaks);
  for (int i = 0; i < kPeakCount; ++i) EXPECT_EQ(peaks[i].value, 111 - i);
}

TEST(AcceptPeak, HighestPeakMustExceedTwiceTheMeanOfTheNextSeven) {
  VotePeak peaks[kPeakCount] = {{0, 40, 25}, {3, 1, 1}, {3, 1, 1}, {3, 1, 1},
                                {3, 1, 1},   {3, 1, 1}, {3, 1, 1}, {2, 1, 1}};  // mean 20 / 7 = 2
  struct Case {
    int top;
    int kept;
    bool accepted;
  };
  const Case cases[] = {{4, 500, false}, {5, 500, true}, {5, 128, false}, {5, 129, true}};
  for (const Case& c : cases) {
    peaks[0].value = c.top;
    MotionEstimate result = {99, 99, 7};
    acceptPeak(peaks, c.kept, &result);
    EXPECT_EQ(result.dx, c.accepted ? 8 : 0) << c.top << "," << c.kept;
    EXPECT_EQ(result.dy, c.accepted ? -7 : 0) << c.top << "," << c.kept;
  }
}

TEST(KeepPairsNearPeak, ChebyshevRadiusSix) {
  std::vector<PointPair> pairs = {{0, 0, 3, -2}, {0, 0, 9, -2},  {0, 0, 10, -2}, {0, 0, 3, 4},
                                  {0, 0, 3, 5},  {0, 0, -3, -8}, {0, 0, -4, -2}, {5, 5, 11, 11}};
  int count = static_cast<int>(pairs.size());
  keepPairsNearPeak(&count, pairs.data(), 3, -2);
  ASSERT_EQ(count, 4);
  const int keptCurX[] = {3, 9, 3, -3};
  for (int i = 0; i < count; ++i) EXPECT_EQ(pairs[i].curX, keptCurX[i]) << i;
}

// Pairs of points moved by the factor num / den about (50, 40): prev at multiples of
// den from the centre, cur at the same multiples of num, so both are exact.
std::vector<PointPair> zoomPairs(int num, int den, int count) {
  std::vector<PointPair> pairs;
  for (int j = -4; j <= 4 && static_cast<int>(pairs.size()) < count; ++j) {
    for (int i = -4; i <= 4 && static_cast<int>(pairs.size()) < count; ++i) {
      pairs.push_back(PointPair{50 + den * i, 40 + den * j, 50 + num * i, 40 + num * j});
    }
  }
  return pairs;
}

TEST(EstimateZoom, FollowsTheSlopesOfDifferencesOverSums) {
  struct Case {
    int num;
    int den;
    int zoom;
  };
  // k = 0.9: slopes 1/19, trunc(200 / 19); k = 1.1: slopes -1/21, trunc(-250 / 21).
  const Case cases[] = {{9, 10, 10}, {11, 10, -11}, {1, 1, 0}, {19, 20, 5}, {21, 20, -6}};
  for (const Case& c : cases) {
    const std::vector<PointPair> pairs = zoomPairs(c.num, c.den, 81);
    EXPECT_EQ(estimateZoom(81, pairs.data()), c.zoom) << c.num << "/" << c.den;
  }
}

TEST(EstimateZoom, NeedsMoreThan64Pairs) {
  const std::vector<PointPair> pairs = zoomPairs(9, 10, 65);
  EXPECT_EQ(estimateZoom(64, pairs.data()), 0);
  EXPECT_EQ(estimateZoom(65, pairs.data()), 10);
  EXPECT_EQ(estimateZoom(0, pairs.data()), 0);
  EXPECT_EQ(estimateZoom(-3, nullptr), 0);
}

TEST(EstimateZoom, NoSlopeOrAHugeOneStaysDefined) {
  // All pairs on one vertical line: every x sum is the same, so there is no slope.
  std::vector<PointPair> line;
  for (int i = 0; i < 100; ++i) line.push_back(PointPair{20, i, 20, i + (i % 3)});
  EXPECT_EQ(estimateZoom(100, line.data()), 0);
  // The same along y.
  for (PointPair& p : line) p = PointPair{p.prevY, 20, p.curY, 20};
  EXPECT_EQ(estimateZoom(100, line.data()), 0);

  // One vertical line far out, where the float mean of the sums is not exact.
  std::vector<PointPair> far;
  for (int i = 0; i < 201; ++i) far.push_back(PointPair{65000 + i, i, 65001 - i, 2 * i});
  EXPECT_EQ(estimateZoom(201, far.data()), 0);

  // Sums that differ by one in a single pair while the differences are enormous.
  std::vector<PointPair> steep;
  for (int i = 0; i < 100; ++i) {
    steep.push_back(PointPair{1000 + i, 30 + i, 1000 - i, 30 - i});
  }
  steep[99] = PointPair{1000000000, 30, -999997999, 31};
  EXPECT_EQ(estimateZoom(100, steep.data()), INT_MAX);

  float slope = 5.0f;
  const int xs[] = {4, 4, 4};
  const int ys[] = {1, 2, 3};
  EXPECT_FALSE(fitSlope(xs, ys, 3, &slope));
  EXPECT_EQ(slope, 0.0f);
  EXPECT_FALSE(fitSlope(xs, ys, 0, &slope));
  const int xs2[] = {1, 2, 3};
  EXPECT_TRUE(fitSlope(xs2, ys, 3, &slope));
  EXPECT_FLOAT_EQ(slope, 1.0f);
}

TEST_F(MatchedBlock, GlobalZoomUsesThePairsNearThePeak) {
  state->frameCount = 4;
  for (const PointPair& p : zoomPairs(9, 10, 81)) addMatch(p.prevX, p.prevY, p.curX, p.curY);
  // Far-off displacements stay out of the zoom fit.
  for (int i = 0; i < 60; ++i) addMatch(10 + i, 100, 10 + i + 20, 110);
  addShifted(60, 0, 0);
  const MotionEstimate e = estimateGlobalMotion(state);
  EXPECT_EQ(e.dx, 0);
  EXPECT_EQ(e.dy, 0);
  EXPECT_EQ(state->pairCount, 81 + 60);
  EXPECT_GT(e.zoom, 0);
}

}  // namespace
}  // namespace Kestrix
