#include <stdint.h>
#include <string.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/haar_stage_kernels.h"

namespace Kestrix {
namespace {

typedef void (*RowFn)(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                      double* sums);
typedef void (*AtFn)(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                     const double* factors, double* sums);
typedef void (*NormFn)(const HaarNorm& norm, int offset, int step, int n, double* factors);

// A form of the kernels: windows of a row, windows anywhere, and the factors of a row.
struct Kernel {
  const char* name;
  RowFn fn;
  AtFn at;
  NormFn norm;
};

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

bool sameBits(double a, double b) { return memcmp(&a, &b, sizeof(double)) == 0; }

// A random picture whose right part is flat (one pixel in it changed), its integral images,
// and a stage of random stumps over upright and tilted features of two or three rectangles
// in a 20 x 20 window.
class StageFixture {
 public:
  static const int kWidth = 72, kHeight = 30, kWindow = 20, kStumps = 9;
  static const int kFlatFrom = 40;  // columns from here on are flat

  struct Feature {
    bool tilted;
    int rects;
    cv::Rect rect[3];
    float weight[3] = {0.0f, 0.0f, 0.0f};
  };

  explicit StageFixture(unsigned seed) : rng(seed) {
    pixels.create(kHeight, kWidth, CV_8U);
    std::uniform_int_distribution<int> pixel(0, 255);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels.at<uchar>(y, x) = static_cast<uchar>(x < kFlatFrom ? pixel(rng) : 77);
    pixels.at<uchar>(12, 60) = 78;
    cv::integral(pixels, sum, sqsum, tilted, CV_32S, CV_64F);

    const int step = kWidth + 1;
    std::uniform_int_distribution<int> coin(0, 1);
    const float weights[] = {-1.0f, 2.0f, 3.0f, -0.5f, 1.75f, -2.25f};
    std::uniform_int_distribution<int> weight(0, 5);
    for (int f = 0; f < 12; ++f) {
      Feature feature;
      feature.tilted = f % 4 == 3;
      feature.rects = 2 + coin(rng);
      HaarRects r;
      memset(&r, 0, sizeof(r));
      r.tilted = feature.tilted ? 1 : 0;
      for (int i = 0; i < feature.rects; ++i) {
        cv::Rect& rect = feature.rect[i];
        if (feature.tilted) {
          // Turned rectangles fit when x - height >= 0, x + width <= 20, y + width + height
          // <= 20.
          rect.width = std::uniform_int_distribution<int>(1, 6)(rng);
          rect.height = std::uniform_int_distribution<int>(1, 6)(rng);
          rect.x = std::uniform_int_distribution<int>(rect.height, kWindow - rect.width)(rng);
          rect.y = std::uniform_int_distribution<int>(0, kWindow - rect.width - rect.height)(rng);
        } else {
          rect.width = std::uniform_int_distribution<int>(1, 12)(rng);
          rect.height = std::uniform_int_distribution<int>(1, 12)(rng);
          rect.x = std::uniform_int_distribution<int>(0, kWindow - rect.width)(rng);
          rect.y = std::uniform_int_distribution<int>(0, kWindow - rect.height)(rng);
        }
        feature.weight[i] = weights[weight(rng)];
        r.weight[i] = feature.weight[i];
        haarCornerOffsets(rect, feature.tilted, step, r.ofs[i]);
      }
      features.push_back(feature);
      rects.push_back(r);
    }
    // Thresholds of either sign and size; leaves that make sums of many bits.
    std::uniform_int_distribution<int> which(0, 11);
    std::uniform_real_distribution<float> leaf(-1.0f, 1.0f), threshold(-3.0f, 3.0f);
    for (int s = 0; s < kStumps; ++s) {
      stumpFeatures.push_back(which(rng));
      thresholds.push_back(s % 3 == 0 ? std::round(threshold(rng) * 100.0f) : threshold(rng));
      leaves.push_back(leaf(rng));
      leaves.push_back(leaf(rng));
    }
    // Two thresholds met exactly by the value at (5, 0) and at (6, 2) with factor 1.
    thresholds[1] = featureValue(features[stumpFeatures[1]], 5, 0);
    thresholds[4] = featureValue(features[stumpFeatures[4]], 6, 2);
  }

  HaarStage stage() const {
    return HaarStage{rects.data(), stumpFeatures.data(), thresholds.data(), leaves.data(), kStumps};
  }

  HaarRow row(int x, int y, int step) const {
    return HaarRow{{base(0), base(1)}, entry(x, y), step};
  }
  const int* base(int tiltedImage) const {
    return tiltedImage ? tilted.ptr<int>() : sum.ptr<int>();
  }
  int entry(int x, int y) const { return y * (kWidth + 1) + x; }

  HaarNorm norm() const {
    const int step = kWidth + 1, w = kWindow - 2;
    const int* s = sum.ptr<int>();
    const double* q = sqsum.ptr<double>();
    const int c[4] = {step + 1, step + 1 + w, (1 + w) * step + 1, (1 + w) * step + 1 + w};
    return HaarNorm{
        {s + c[0], s + c[1], s + c[2], s + c[3]}, {q + c[0], q + c[1], q + c[2], q + c[3]}, w * w};
  }

  // A window's factor written out from its pixels: 1 / sqrt(area x squares - sum^2).
  double expectedFactor(int x, int y) const {
    long long s = 0, q = 0;
    for (int j = 1; j < kWindow - 1; ++j)
      for (int i = 1; i < kWindow - 1; ++i) {
        const int p = pixels.at<uchar>(y + j, x + i);
        s += p;
        q += p * p;
      }
    const double nf = static_cast<double>((kWindow - 2) * (kWindow - 2)) * static_cast<double>(q) -
                      static_cast<double>(s) * static_cast<double>(s);
    return nf > 0.0 ? 1.0 / std::sqrt(nf) : 1.0;
  }

  // A rectangle's sum: upright ones from the pixels, turned ones from the tilted integral's
  // four corners.
  int rectSum(const Feature& f, int i, int x, int y) const {
    const cv::Rect& r = f.rect[i];
    if (f.tilted) {
      int ofs[4];
      haarCornerOffsets(r, true, kWidth + 1, ofs);
      const int* t = tilted.ptr<int>() + entry(x, y);
      return t[ofs[0]] - t[ofs[1]] - t[ofs[2]] + t[ofs[3]];
    }
    int total = 0;
    for (int j = 0; j < r.height; ++j)
      for (int k = 0; k < r.width; ++k) total += pixels.at<uchar>(y + r.y + j, x + r.x + k);
    return total;
  }

  // A feature's weighted sum at (x, y), in single precision.
  float featureValue(const Feature& f, int x, int y) const {
    float value = f.weight[0] * static_cast<float>(rectSum(f, 0, x, y)) +
                  f.weight[1] * static_cast<float>(rectSum(f, 1, x, y));
    if (f.rects == 3) value += f.weight[2] * static_cast<float>(rectSum(f, 2, x, y));
    return value;
  }

  // The stage sum at (x, y) with the given factor, as the stump walk adds it.
  double expectedSum(int x, int y, double factor) const {
    double total = 0.0;
    for (int s = 0; s < kStumps; ++s) {
      const float value = featureValue(features[stumpFeatures[s]], x, y);
      const bool left = static_cast<double>(thresholds[s]) > static_cast<double>(value) * factor;
      total += static_cast<double>(leaves[2 * s + (left ? 0 : 1)]);
    }
    return total;
  }

  std::mt19937 rng;
  cv::Mat pixels, sum, sqsum, tilted;
  std::vector<Feature> features;
  std::vector<HaarRects> rects;
  std::vector<int> stumpFeatures;
  std::vector<float> thresholds, leaves;
};

// Factors of both kinds: the windows' own (1 in the flat part) and 1 everywhere, which makes
// feature values whole numbers that meet the whole thresholds exactly.
std::vector<double> factorsFor(const StageFixture& fixture, int x0, int y, int step, int n,
                               bool own) {
  std::vector<double> factors;
  for (int i = 0; i < n; ++i)
    factors.push_back(own ? fixture.expectedFactor(x0 + i * step, y) : 1.0);
  return factors;
}

// The entry points run the build's vector twins on whole groups of four windows and the
// portable kernels on the rest.
std::vector<Kernel> kernels() {
  return {{"portable", &haarStageSumsPortable, &haarStageSumsAtPortable, &haarNormFactorsPortable},
          {"dispatch", &haarStageSums, &haarStageSumsAt, &haarNormFactors}};
}

class HaarStageKernelTest : public ::testing::TestWithParam<Kernel> {};

// Every run length up to three groups of four and a tail, both steps, several first
// windows, in the random and in the flat part: each sum is the one written out from the
// pixels, to the bit, and nothing past the run is written.
TEST_P(HaarStageKernelTest, SumsEqualTheStumpFormula) {
  const StageFixture fixture(41u);
  const HaarStage stage = fixture.stage();
  int ties = 0;
  for (const bool own : {true, false})
    for (const int step : {1, 2})
      for (const int x0 : {0, 1, 3, 4, 30, StageFixture::kFlatFrom + 1})
        for (int n = 0; n <= 13; ++n) {
          if (x0 + (n - 1) * step + StageFixture::kWindow > StageFixture::kWidth) continue;
          for (const int y : {0, 2, 7, StageFixture::kHeight - StageFixture::kWindow}) {
            const std::vector<double> factors = factorsFor(fixture, x0, y, step, n, own);
            std::vector<double> sums(n + 2, 12345.0);
            GetParam().fn(fixture.row(x0, y, step), n, stage, factors.data(), sums.data());
            for (int i = 0; i < n; ++i) {
              const double expected = fixture.expectedSum(x0 + i * step, y, factors[i]);
              EXPECT_TRUE(sameBits(sums[i], expected))
                  << "window " << i << " of " << n << ", step " << step << ", from (" << x0 << ", "
                  << y << "): " << sums[i] << " against " << expected;
            }
            EXPECT_EQ(sums[n], 12345.0);
            EXPECT_EQ(sums[n + 1], 12345.0);
            for (int i = 0; !own && i < n; ++i)
              for (int s = 0; s < StageFixture::kStumps; ++s)
                ties += fixture.featureValue(fixture.features[stage.features[s]], x0 + i * step,
                                             y) == stage.thresholds[s];
          }
        }
  // Values that met their thresholds exactly (the right leaf) were among them.
  EXPECT_GT(ties, 0);
}

// Windows anywhere, in any order and repeated, every count up to two groups and a tail:
// each sum is the one written out from the pixels, and nothing past them is written.
TEST_P(HaarStageKernelTest, SumsAtAnyWindowsEqualTheStumpFormula) {
  const StageFixture fixture(47u);
  const HaarStage stage = fixture.stage();
  const cv::Point spots[] = {{30, 2}, {0, 0},  {7, 8},  {52, 1},  {7, 8}, {13, 0},
                             {1, 5},  {40, 7}, {22, 3}, {52, 10}, {45, 6}};
  for (int n = 0; n <= 11; ++n) {
    std::vector<int> offsets;
    std::vector<double> factors;
    for (int i = 0; i < n; ++i) {
      offsets.push_back(fixture.entry(spots[i].x, spots[i].y));
      factors.push_back(fixture.expectedFactor(spots[i].x, spots[i].y));
    }
    std::vector<double> sums(n + 2, 12345.0);
    const int* bases[2] = {fixture.base(0), fixture.base(1)};
    GetParam().at(bases, offsets.data(), n, stage, factors.data(), sums.data());
    for (int i = 0; i < n; ++i) {
      const double expected = fixture.expectedSum(spots[i].x, spots[i].y, factors[i]);
      EXPECT_TRUE(sameBits(sums[i], expected))
          << "window " << i << " of " << n << ": " << sums[i] << " against " << expected;
    }
    EXPECT_EQ(sums[n], 12345.0);
    EXPECT_EQ(sums[n + 1], 12345.0);
  }
}

// The factors of every run length, both steps, across the flat part (factor 1) and the
// window with one changed pixel: each the one written out from the pixels, to the bit.
TEST_P(HaarStageKernelTest, FactorsEqualTheDeviationFormula) {
  const StageFixture fixture(53u);
  const HaarNorm norm = fixture.norm();
  int flat = 0;
  for (const int step : {1, 2})
    for (const int x0 : {0, 3, 25, StageFixture::kFlatFrom})
      for (int n = 0; n <= 13; ++n) {
        if (x0 + (n - 1) * step + StageFixture::kWindow > StageFixture::kWidth) continue;
        for (const int y : {0, 3, StageFixture::kHeight - StageFixture::kWindow}) {
          std::vector<double> factors(n + 2, 12345.0);
          GetParam().norm(norm, fixture.entry(x0, y), step, n, factors.data());
          for (int i = 0; i < n; ++i) {
            const double expected = fixture.expectedFactor(x0 + i * step, y);
            flat += expected == 1.0 ? 1 : 0;
            EXPECT_TRUE(sameBits(factors[i], expected))
                << "window " << i << " of " << n << ", step " << step << ", from (" << x0 << ", "
                << y << "): " << factors[i] << " against " << expected;
          }
          EXPECT_EQ(factors[n], 12345.0);
          EXPECT_EQ(factors[n + 1], 12345.0);
        }
      }
  EXPECT_GT(flat, 0);
}

// Integral images that wrap around 2^32 (large per-row and per-column terms, which cancel
// in every rectangle sum) give the same sums.
TEST_P(HaarStageKernelTest, WrappedIntegralsGiveTheSameSums) {
  StageFixture fixture(43u);
  const HaarStage stage = fixture.stage();
  const int n = 11;
  const std::vector<double> factors = factorsFor(fixture, 2, 3, 2, n, true);
  std::vector<int> offsets(n);
  for (int i = 0; i < n; ++i) offsets[i] = fixture.entry(3 * i % 40, i % 7);
  std::vector<double> plain(n), wrapped(n), plainAt(n), wrappedAt(n);
  const int* bases[2] = {fixture.base(0), fixture.base(1)};
  GetParam().fn(fixture.row(2, 3, 2), n, stage, factors.data(), plain.data());
  GetParam().at(bases, offsets.data(), n, stage, factors.data(), plainAt.data());
  for (cv::Mat* image : {&fixture.sum, &fixture.tilted})
    for (int y = 0; y < image->rows; ++y)
      for (int x = 0; x < image->cols; ++x) {
        int& e = image->at<int>(y, x);
        e = static_cast<int>(static_cast<uint32_t>(e) + 0x7FFFFF00u + 0x9E3779B9u * y +
                             0x6A09E667u * x);
      }
  GetParam().fn(fixture.row(2, 3, 2), n, stage, factors.data(), wrapped.data());
  GetParam().at(bases, offsets.data(), n, stage, factors.data(), wrappedAt.data());
  EXPECT_EQ(memcmp(plain.data(), wrapped.data(), n * sizeof(double)), 0);
  EXPECT_EQ(memcmp(plainAt.data(), wrappedAt.data(), n * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, HaarStageKernelTest, ::testing::ValuesIn(kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

// The weights the vector kernels take: none whose products with whole sums could be
// subnormal in single precision.
TEST(HaarKernelWeight, SubnormalProductsAreRefused) {
  EXPECT_TRUE(haarKernelWeight(0.0f));
  EXPECT_TRUE(haarKernelWeight(-0.0f));
  EXPECT_TRUE(haarKernelWeight(-1.0f));
  EXPECT_TRUE(haarKernelWeight(0x1p-100f));
  EXPECT_TRUE(haarKernelWeight(-0x1p-100f));
  EXPECT_TRUE(haarKernelWeight(3e38f));
  EXPECT_FALSE(haarKernelWeight(0x1p-101f));
  EXPECT_FALSE(haarKernelWeight(-1e-38f));
  EXPECT_FALSE(haarKernelWeight(1e-44f));  // itself subnormal
  EXPECT_FALSE(haarKernelWeight(std::nanf("")));
}

// The twins alone take whole groups of four windows: given 4, 8 or 12 (in a row, both
// steps, and anywhere) they give the portable kernels' sums and factors and write nothing
// past them.
TEST(HaarStageTwins, TakeWholeGroupsOfFour) {
  const StageFixture fixture(59u);
  const HaarStage stage = fixture.stage();
  const int* bases[2] = {fixture.base(0), fixture.base(1)};
  for (const int n : {4, 8, 12}) {
    std::vector<int> offsets;
    for (int i = 0; i < n; ++i) offsets.push_back(fixture.entry(5 * i % 50, i % 9));
    const std::vector<double> factors = factorsFor(fixture, 1, 4, 1, n, true);
    std::vector<double> expected(n), out(n + 2, 12345.0);
    if (hasTwin(kHaarStageSumsAtTwin)) {
      haarStageSumsAtPortable(bases, offsets.data(), n, stage, factors.data(), expected.data());
      kHaarStageSumsAtTwin.run(bases, offsets.data(), n, stage, factors.data(), out.data());
      EXPECT_EQ(memcmp(out.data(), expected.data(), n * sizeof(double)), 0) << n << " anywhere";
      EXPECT_EQ(out[n], 12345.0);
    }
    for (const int step : {1, 2}) {
      if (hasTwin(kHaarStageSumsTwin)) {
        std::fill(out.begin(), out.end(), 12345.0);
        haarStageSumsPortable(fixture.row(1, 4, step), n, stage, factors.data(), expected.data());
        kHaarStageSumsTwin.run(fixture.row(1, 4, step), n, stage, factors.data(), out.data());
        EXPECT_EQ(memcmp(out.data(), expected.data(), n * sizeof(double)), 0) << n << " in a row";
        EXPECT_EQ(out[n], 12345.0);
      }
      if (hasTwin(kHaarNormFactorsTwin)) {
        std::fill(out.begin(), out.end(), 12345.0);
        haarNormFactorsPortable(fixture.norm(), fixture.entry(1, 4), step, n, expected.data());
        kHaarNormFactorsTwin.run(fixture.norm(), fixture.entry(1, 4), step, n, out.data());
        EXPECT_EQ(memcmp(out.data(), expected.data(), n * sizeof(double)), 0) << n << " factors";
        EXPECT_EQ(out[n], 12345.0);
      }
    }
  }
}

TEST(HaarStageKernelBuild, ArmBuildHasNeonKernels) {
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_TRUE(hasTwin(kHaarStageSumsTwin) && hasTwin(kHaarStageSumsAtTwin))
      << "ARM build without NEON: the scan runs its portable Haar kernels";
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
