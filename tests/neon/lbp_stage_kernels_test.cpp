#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core/core.hpp>

#include "detection/cascade/lbp_stage_kernels.h"

namespace Kestrix {
namespace {

typedef void (*RowFn)(const int* q, int step, int n, const LbpStage& stage, double* sums);
typedef void (*AtFn)(const int* const* entries, int n, const LbpStage& stage, double* sums);
typedef void (*PassesFn)(const int* const* entries, int n, const LbpStage& stage, bool* passes);

// A form of the kernel: sums at windows of a row and at windows anywhere, and decisions.
struct Kernel {
  const char* name;
  RowFn fn;
  AtFn at;
  PassesFn passesAt;
};

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

// A random picture, its integral image, and a stage of random stumps over features of up
// to 4 x 4 pixel blocks in a 16 x 16 window.
class StageFixture {
 public:
  static const int kWidth = 64, kHeight = 24, kWindow = 16;

  explicit StageFixture(unsigned seed) : rng(seed) {
    std::uniform_int_distribution<int> pixel(0, 255);
    pixels.resize(kWidth * kHeight);
    for (int& p : pixels) p = pixel(rng);
    integral.assign((kWidth + 1) * (kHeight + 1), 0);
    for (int y = 1; y <= kHeight; ++y)
      for (int x = 1; x <= kWidth; ++x)
        integral[y * (kWidth + 1) + x] =
            pixels[(y - 1) * kWidth + x - 1] + integral[(y - 1) * (kWidth + 1) + x] +
            integral[y * (kWidth + 1) + x - 1] - integral[(y - 1) * (kWidth + 1) + x - 1];
    std::uniform_int_distribution<int> side(1, 4);
    for (int f = 0; f < 12; ++f) {
      Feature feature;
      feature.w = side(rng);
      feature.h = side(rng);
      feature.x = std::uniform_int_distribution<int>(0, kWindow - 3 * feature.w)(rng);
      feature.y = std::uniform_int_distribution<int>(0, kWindow - 3 * feature.h)(rng);
      features.push_back(feature);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
          corners.push_back((feature.y + r * feature.h) * (kWidth + 1) + feature.x + c * feature.w);
    }
    std::uniform_int_distribution<int> which(0, 11);
    std::uniform_real_distribution<float> leaf(-1.0f, 1.0f);
    for (int s = 0; s < 7; ++s) {
      stumpFeatures.push_back(which(rng));
      for (int w = 0; w < 8; ++w) subsets.push_back(static_cast<int>(rng()));
      leaves.push_back(leaf(rng));
      leaves.push_back(leaf(rng));
    }
  }

  LbpStage stage(const CascadeClassifier::Data::StumpBound* bounds = nullptr,
                 double threshold = 0.0) const {
    return LbpStage{
        corners.data(), stumpFeatures.data(), subsets.data(), 8, leaves.data(), 7, bounds,
        threshold};
  }

  // The bounds the model reader derives for the stage.
  std::vector<CascadeClassifier::Data::StumpBound> derivedBounds() const {
    CascadeClassifier::Data data;
    data.stages.push_back({0, 7, 0.0f});
    for (int s = 0; s < 7; ++s) data.nodes.push_back({stumpFeatures[s], 0.0f, 0, -1});
    data.leaves = leaves;
    data.deriveStumpBounds();
    return data.stumpBounds;
  }

  // The stage sum of the window at (x, y), from block sums of the pixels.
  double expectedSum(int x, int y) const {
    double sum = 0.0;
    for (int s = 0; s < 7; ++s) sum += static_cast<double>(expectedLeaf(x, y, s));
    return sum;
  }

  // The stump walk at (x, y): leaves added in order, stopping at the first stump whose
  // bounds settle the outcome.
  bool expectedPasses(int x, int y, const CascadeClassifier::Data::StumpBound* bounds,
                      double threshold) const {
    double sum = 0.0;
    for (int s = 0; s < 7; ++s) {
      sum += static_cast<double>(expectedLeaf(x, y, s));
      if (sum + bounds[s].atMost < threshold) return false;
      if (sum + bounds[s].atLeast >= threshold) return true;
    }
    return !(threshold > sum);
  }

  // Stump s's leaf at the window at (x, y).
  float expectedLeaf(int x, int y, int s) const {
    const Feature& f = features[stumpFeatures[s]];
    int block[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        block[r][c] = 0;
        for (int i = 0; i < f.h; ++i)
          for (int j = 0; j < f.w; ++j)
            block[r][c] += pixels[(y + f.y + r * f.h + i) * kWidth + x + f.x + c * f.w + j];
      }
    // Clockwise from the top left: bits 7 to 0.
    const int order[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}};
    int code = 0;
    for (int b = 0; b < 8; ++b)
      if (block[order[b][0]][order[b][1]] >= block[1][1]) code |= 128 >> b;
    const bool in = (static_cast<unsigned>(subsets[8 * s + code / 32]) >> (code % 32)) & 1u;
    return leaves[2 * s + (in ? 0 : 1)];
  }

  const int* entry(int x, int y) const { return integral.data() + y * (kWidth + 1) + x; }

  struct Feature {
    int x, y, w, h;
  };
  std::mt19937 rng;
  std::vector<int> pixels, integral, corners, stumpFeatures, subsets;
  std::vector<Feature> features;
  std::vector<float> leaves;
};

// The entry points run the build's vector twins on whole groups of four windows and the
// portable kernels on the rest.
std::vector<Kernel> kernels() {
  return {{"portable", &lbpStageSumsPortable, &lbpStageSumsAtPortable, &lbpStagePassesAtPortable},
          {"dispatch", &lbpStageSums, &lbpStageSumsAt, &lbpStagePassesAt}};
}

class LbpStageKernelTest : public ::testing::TestWithParam<Kernel> {};

// Every run length up to three groups of four and a tail, both steps, several first
// windows: each sum is the one written out from the pixels, to the bit, and nothing past
// the run is written.
TEST_P(LbpStageKernelTest, SumsEqualTheBlockSumFormula) {
  const StageFixture fixture(41u);
  const LbpStage stage = fixture.stage();
  for (const int step : {1, 2})
    for (const int x0 : {0, 1, 3})
      for (int n = 0; n <= 13; ++n) {
        if (x0 + (n - 1) * step + StageFixture::kWindow > StageFixture::kWidth) continue;
        for (const int y : {0, 5}) {
          std::vector<double> sums(n + 2, 12345.0);
          GetParam().fn(fixture.entry(x0, y), step, n, stage, sums.data());
          for (int i = 0; i < n; ++i) {
            const double expected = fixture.expectedSum(x0 + i * step, y);
            EXPECT_EQ(memcmp(&sums[i], &expected, sizeof(double)), 0)
                << "window " << i << " of " << n << ", step " << step << ", from (" << x0 << ", "
                << y << "): " << sums[i] << " against " << expected;
          }
          EXPECT_EQ(sums[n], 12345.0);
          EXPECT_EQ(sums[n + 1], 12345.0);
        }
      }
}

// n windows step apart from (x, y), and runs one after the other.
std::vector<cv::Point> run(int x, int y, int step, int n) {
  std::vector<cv::Point> points;
  for (int i = 0; i < n; ++i) points.push_back(cv::Point(x + i * step, y));
  return points;
}

std::vector<cv::Point> joined(const std::vector<std::vector<cv::Point>>& runs) {
  std::vector<cv::Point> points;
  for (const std::vector<cv::Point>& r : runs) points.insert(points.end(), r.begin(), r.end());
  return points;
}

// Sets of windows anywhere: scattered and repeated; groups of four whose entries lie 1 or 2
// apart in order, up to the last entry of the integral image (row loads); and fours that
// nearly do (out of order, or one gap wider), which are gathered.
std::vector<std::vector<cv::Point>> windowSets() {
  const std::vector<cv::Point> scattered = {{30, 2}, {0, 0},  {7, 8},  {48, 1}, {7, 8}, {13, 0},
                                            {1, 5},  {40, 7}, {22, 3}, {48, 8}, {5, 6}};
  const std::vector<cv::Point> nearly = {{1, 0},  {2, 0},  {3, 0},  {5, 0}, {0, 6}, {2, 6},
                                         {4, 6},  {7, 6},  {8, 3},  {7, 3}, {6, 3}, {5, 3},
                                         {44, 7}, {46, 7}, {45, 7}, {47, 7}};
  return {scattered, joined({run(3, 2, 1, 8), run(45, 8, 1, 4), run(11, 2, 1, 2)}),
          joined({run(0, 4, 2, 8), run(42, 8, 2, 4), run(16, 4, 2, 3)}),
          joined({run(5, 1, 1, 4), run(20, 3, 2, 4), run(9, 8, 1, 2), run(48, 2, 1, 1)}), nearly};
}

// Every set and every count up to it: each sum is the one written out from the pixels, and
// nothing past them is written.
TEST_P(LbpStageKernelTest, SumsAtAnyWindowsEqualTheBlockSumFormula) {
  const StageFixture fixture(47u);
  const LbpStage stage = fixture.stage();
  for (const std::vector<cv::Point>& spots : windowSets())
    for (size_t n = 0; n <= spots.size(); ++n) {
      std::vector<const int*> entries;
      for (size_t i = 0; i < n; ++i) entries.push_back(fixture.entry(spots[i].x, spots[i].y));
      std::vector<double> sums(n + 2, 12345.0);
      GetParam().at(entries.data(), static_cast<int>(n), stage, sums.data());
      for (size_t i = 0; i < n; ++i) {
        const double expected = fixture.expectedSum(spots[i].x, spots[i].y);
        EXPECT_EQ(memcmp(&sums[i], &expected, sizeof(double)), 0)
            << "window " << i << " of " << n << " at " << spots[i] << ": " << sums[i] << " against "
            << expected;
      }
      EXPECT_EQ(sums[n], 12345.0);
      EXPECT_EQ(sums[n + 1], 12345.0);
    }
}

// Every set and count, with the bounds the reader derives and bounds that never settle,
// at thresholds where most windows settle early and where few do: each decision is the
// stump walk's and the full sum's against the threshold (a sum equal to it passes), and
// nothing past them is written.
TEST_P(LbpStageKernelTest, DecisionsAreTheStumpWalks) {
  typedef CascadeClassifier::Data::StumpBound Bound;
  const StageFixture fixture(53u);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<Bound>> boundSets = {fixture.derivedBounds(),
                                                     std::vector<Bound>(7, Bound{inf, -inf})};
  for (const std::vector<cv::Point>& spots : windowSets()) {
    const double tie = fixture.expectedSum(spots[2].x, spots[2].y);
    const double thresholds[] = {-2.0, -0.6, 0.0, 0.35, 1.1, 2.5, tie, std::nextafter(tie, inf)};
    for (size_t b = 0; b < boundSets.size(); ++b)
      for (const double threshold : thresholds) {
        const LbpStage stage = fixture.stage(boundSets[b].data(), threshold);
        std::vector<bool> expected;
        for (const cv::Point& p : spots) {
          expected.push_back(!(threshold > fixture.expectedSum(p.x, p.y)));
          ASSERT_EQ(fixture.expectedPasses(p.x, p.y, boundSets[b].data(), threshold),
                    expected.back());
        }
        for (size_t n = 0; n <= spots.size(); ++n) {
          std::vector<const int*> entries;
          for (size_t i = 0; i < n; ++i) entries.push_back(fixture.entry(spots[i].x, spots[i].y));
          std::vector<unsigned char> raw(n + 2, 0x5A);
          bool* passes = reinterpret_cast<bool*>(raw.data());
          GetParam().passesAt(entries.data(), static_cast<int>(n), stage, passes);
          for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(passes[i], expected[i]) << "window " << i << " of " << n << " at " << spots[i]
                                              << ", bounds " << b << ", threshold " << threshold;
          EXPECT_EQ(raw[n], 0x5A);
          EXPECT_EQ(raw[n + 1], 0x5A);
        }
      }
  }
}

// An integral image that wraps around 2^32 (large per-row and per-column terms, which
// cancel in every block sum) gives the same sums and decisions.
TEST_P(LbpStageKernelTest, WrappedIntegralGivesTheSameResults) {
  StageFixture fixture(43u);
  const LbpStage stage = fixture.stage();
  const int n = 11;
  std::vector<double> plain(n), wrapped(n), plainAt(n), wrappedAt(n);
  std::vector<const int*> entries(n);
  const auto place = [&] {
    for (int i = 0; i < n; ++i) entries[i] = fixture.entry(3 * i % 40, i % 7);
  };
  // Decisions at the median sum, over a run of windows side by side and scattered ones.
  const std::vector<CascadeClassifier::Data::StumpBound> bounds = fixture.derivedBounds();
  std::vector<const int*> row(n);
  const auto placeRow = [&] {
    for (int i = 0; i < n; ++i) row[i] = fixture.entry(20 + i, 4);
  };
  std::vector<double> rowSums(n);
  placeRow();
  GetParam().at(row.data(), n, stage, rowSums.data());
  std::nth_element(rowSums.begin(), rowSums.begin() + n / 2, rowSums.end());
  const LbpStage deciding = fixture.stage(bounds.data(), rowSums[n / 2]);
  bool plainPasses[2][n], wrappedPasses[2][n];
  GetParam().passesAt(row.data(), n, deciding, plainPasses[0]);
  GetParam().fn(fixture.entry(2, 3), 2, n, stage, plain.data());
  place();
  GetParam().at(entries.data(), n, stage, plainAt.data());
  GetParam().passesAt(entries.data(), n, deciding, plainPasses[1]);
  for (int y = 0; y <= StageFixture::kHeight; ++y)
    for (int x = 0; x <= StageFixture::kWidth; ++x) {
      int& e = fixture.integral[y * (StageFixture::kWidth + 1) + x];
      e = static_cast<int>(static_cast<uint32_t>(e) + 0x7FFFFF00u + 0x9E3779B9u * y +
                           0x6A09E667u * x);
    }
  GetParam().fn(fixture.entry(2, 3), 2, n, stage, wrapped.data());
  place();
  GetParam().at(entries.data(), n, stage, wrappedAt.data());
  GetParam().passesAt(entries.data(), n, deciding, wrappedPasses[1]);
  placeRow();
  GetParam().passesAt(row.data(), n, deciding, wrappedPasses[0]);
  EXPECT_EQ(memcmp(plain.data(), wrapped.data(), n * sizeof(double)), 0);
  EXPECT_EQ(memcmp(plainAt.data(), wrappedAt.data(), n * sizeof(double)), 0);
  EXPECT_EQ(memcmp(plainPasses, wrappedPasses, sizeof(plainPasses)), 0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, LbpStageKernelTest, ::testing::ValuesIn(kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

// The twins alone take whole groups of four windows: given 4, 8 or 12 (in a row, both
// steps, and anywhere) they give the portable kernels' sums and decisions and write
// nothing past them.
TEST(LbpStageTwins, TakeWholeGroupsOfFour) {
  if (!hasTwin(kLbpStageSumsTwin)) GTEST_SKIP() << "no vector twins in this build";
  const StageFixture fixture(59u);
  const std::vector<CascadeClassifier::Data::StumpBound> bounds = fixture.derivedBounds();
  for (const int n : {4, 8, 12}) {
    std::vector<const int*> entries;
    for (int i = 0; i < n; ++i) entries.push_back(fixture.entry(5 * i % 45, i % 8));
    std::vector<double> expected(n), sums(n + 2, 12345.0);
    lbpStageSumsAtPortable(entries.data(), n, fixture.stage(), expected.data());
    kLbpStageSumsAtTwin.run(entries.data(), n, fixture.stage(), sums.data());
    EXPECT_EQ(memcmp(sums.data(), expected.data(), n * sizeof(double)), 0) << n << " anywhere";
    EXPECT_EQ(sums[n], 12345.0);
    for (const int step : {1, 2}) {
      std::fill(sums.begin(), sums.end(), 12345.0);
      lbpStageSumsPortable(fixture.entry(1, 4), step, n, fixture.stage(), expected.data());
      kLbpStageSumsTwin.run(fixture.entry(1, 4), step, n, fixture.stage(), sums.data());
      EXPECT_EQ(memcmp(sums.data(), expected.data(), n * sizeof(double)), 0) << n << " in a row";
      EXPECT_EQ(sums[n], 12345.0);
    }
    const LbpStage deciding = fixture.stage(bounds.data(), expected[n / 2]);
    std::vector<unsigned char> raw(n + 2, 0x5A), plain(n, 0);
    lbpStagePassesAtPortable(entries.data(), n, deciding, reinterpret_cast<bool*>(plain.data()));
    kLbpStagePassesAtTwin.run(entries.data(), n, deciding, reinterpret_cast<bool*>(raw.data()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), raw.begin())) << n << " decisions";
    EXPECT_EQ(raw[n], 0x5A);
  }
}

TEST(LbpStageKernelBuild, ArmBuildHasNeonKernels) {
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_TRUE(hasTwin(kLbpStageSumsTwin) && hasTwin(kLbpStageSumsAtTwin) &&
              hasTwin(kLbpStagePassesAtTwin))
      << "ARM build without NEON: the scan runs its portable LBP kernels";
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
