#include <stdint.h>
#include <string.h>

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

// A form of the kernel: windows of a row, and windows anywhere.
struct Kernel {
  const char* name;
  RowFn fn;
  AtFn at;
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

  LbpStage stage() const {
    return LbpStage{corners.data(), stumpFeatures.data(), subsets.data(), 8, leaves.data(), 7};
  }

  // The stage sum of the window at (x, y), from block sums of the pixels.
  double expectedSum(int x, int y) const {
    double sum = 0.0;
    for (int s = 0; s < 7; ++s) {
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
      sum += static_cast<double>(leaves[2 * s + (in ? 0 : 1)]);
    }
    return sum;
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

std::vector<Kernel> kernels() {
  std::vector<Kernel> list = {{"portable", &lbpStageSumsPortable, &lbpStageSumsAtPortable},
                              {"dispatch", &lbpStageSums, &lbpStageSumsAt}};
#ifdef KESTRIX_HAVE_NEON_LBP_STAGE
  list.push_back({"neon", &lbpStageSumsNeon, &lbpStageSumsAtNeon});
#endif
#ifdef KESTRIX_HAVE_SSE2_LBP_STAGE
  list.push_back({"sse2", &lbpStageSumsSse2, &lbpStageSumsAtSse2});
#endif
  return list;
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

// Windows anywhere, in any order and repeated, every count up to two groups and a tail:
// each sum is the one written out from the pixels, and nothing past them is written.
TEST_P(LbpStageKernelTest, SumsAtAnyWindowsEqualTheBlockSumFormula) {
  const StageFixture fixture(47u);
  const LbpStage stage = fixture.stage();
  const cv::Point spots[] = {{30, 2}, {0, 0},  {7, 8},  {48, 1}, {7, 8}, {13, 0},
                             {1, 5},  {40, 7}, {22, 3}, {48, 8}, {5, 6}};
  for (int n = 0; n <= 11; ++n) {
    std::vector<const int*> entries;
    for (int i = 0; i < n; ++i) entries.push_back(fixture.entry(spots[i].x, spots[i].y));
    std::vector<double> sums(n + 2, 12345.0);
    GetParam().at(entries.data(), n, stage, sums.data());
    for (int i = 0; i < n; ++i) {
      const double expected = fixture.expectedSum(spots[i].x, spots[i].y);
      EXPECT_EQ(memcmp(&sums[i], &expected, sizeof(double)), 0)
          << "window " << i << " of " << n << ": " << sums[i] << " against " << expected;
    }
    EXPECT_EQ(sums[n], 12345.0);
    EXPECT_EQ(sums[n + 1], 12345.0);
  }
}

// An integral image that wraps around 2^32 (large per-row and per-column terms, which
// cancel in every block sum) gives the same sums.
TEST_P(LbpStageKernelTest, WrappedIntegralGivesTheSameSums) {
  StageFixture fixture(43u);
  const LbpStage stage = fixture.stage();
  const int n = 11;
  std::vector<double> plain(n), wrapped(n), plainAt(n), wrappedAt(n);
  std::vector<const int*> entries(n);
  const auto place = [&] {
    for (int i = 0; i < n; ++i) entries[i] = fixture.entry(3 * i % 40, i % 7);
  };
  GetParam().fn(fixture.entry(2, 3), 2, n, stage, plain.data());
  place();
  GetParam().at(entries.data(), n, stage, plainAt.data());
  for (int y = 0; y <= StageFixture::kHeight; ++y)
    for (int x = 0; x <= StageFixture::kWidth; ++x) {
      int& e = fixture.integral[y * (StageFixture::kWidth + 1) + x];
      e = static_cast<int>(static_cast<uint32_t>(e) + 0x7FFFFF00u + 0x9E3779B9u * y +
                           0x6A09E667u * x);
    }
  GetParam().fn(fixture.entry(2, 3), 2, n, stage, wrapped.data());
  place();
  GetParam().at(entries.data(), n, stage, wrappedAt.data());
  EXPECT_EQ(memcmp(plain.data(), wrapped.data(), n * sizeof(double)), 0);
  EXPECT_EQ(memcmp(plainAt.data(), wrappedAt.data(), n * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, LbpStageKernelTest, ::testing::ValuesIn(kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

TEST(LbpStageKernelBuild, ArmBuildHasNeonKernels) {
#if defined(__arm__) || defined(__aarch64__)
#ifndef KESTRIX_HAVE_NEON_LBP_STAGE
  FAIL() << "ARM build without NEON: the scan runs its portable LBP kernels";
#endif
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
