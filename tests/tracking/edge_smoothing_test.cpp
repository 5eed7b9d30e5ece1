#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_front_end.h"
#include "tracking/edge_smoothing_kernels.h"
#include "tracking/synthetic_scene.h"

namespace Kestrix {
namespace {

// Weight of tap t (offset) at a position of a line of n samples, from the border rule.
int tapWeight(int position, int t, int n) {
  const int interior[5] = {27, 61, 76, 61, 27};
  if (t < -2 || t > 2 || position + t < 0 || position + t >= n) return 0;
  int sum = 0;
  for (int u = -2; u <= 2; ++u) {
    if (position + u >= 0 && position + u < n) sum += interior[u + 2];
  }
  return interior[t + 2] * 252 / sum;
}

// out(x, y) = floor(sum over i, j of h_j * v_i * image(x + j, y + i) / 4096).
std::vector<int32_t> referenceSmoothing(const cv::Mat& image) {
  const int w = image.cols;
  const int h = image.rows;
  std::vector<int32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      long long sum = 0;
      for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
          const int weight = tapWeight(x, j, w) * tapWeight(y, i, h);
          if (weight) sum += static_cast<long long>(weight) * image.at<uint8_t>(y + i, x + j);
        }
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<int32_t>(sum / 4096);
    }
  }
  return out;
}

// Buffers of exactly the image's size, so that the sanitizer sees any read or write
// past them.
std::vector<int32_t> smooth(const cv::Mat& image) {
  const size_t pixels = image.total();
  std::vector<uint8_t> input(image.datastart, image.dataend);
  std::vector<uint16_t> temp(pixels);
  std::vector<int32_t> out(pixels);
  smoothImage(input.data(), image.cols, image.rows, temp.data(), out.data());
  return out;
}

class SmoothImageSizes : public ::testing::TestWithParam<cv::Size> {};

TEST_P(SmoothImageSizes, MatchesTheSeparableFilterOfTheBorderKernels) {
  const cv::Size size = GetParam();
  const cv::Mat image = testing::noiseImage(size.width, size.height, 7u + size.area());
  EXPECT_EQ(smooth(image), referenceSmoothing(image));
}

// The working size, odd sizes, and rows narrower than the vector blocks or shorter than
// four rows.
INSTANTIATE_TEST_SUITE_P(, SmoothImageSizes,
                         ::testing::Values(cv::Size(160, 120), cv::Size(121, 91), cv::Size(33, 7),
                                           cv::Size(32, 4), cv::Size(31, 5), cv::Size(19, 3),
                                           cv::Size(20, 2), cv::Size(7, 1), cv::Size(5, 5),
                                           cv::Size(4, 9), cv::Size(3, 3), cv::Size(2, 1),
                                           cv::Size(1, 1), cv::Size(1, 6)),
                         [](const ::testing::TestParamInfo<cv::Size>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(SmoothImage, ConstantImage) {
  const cv::Mat image(20, 40, CV_8UC1, cv::Scalar(255));
  const std::vector<int32_t> out = smooth(image);
  // 255 * 63504 / 4096 away from the borders.
  for (int y = 2; y < 18; ++y) {
    for (int x = 2; x < 38; ++x) ASSERT_EQ(out[y * 40 + x], 3953) << x << "," << y;
  }
  // Border kernels sum to 250 or 251 and come out slightly lower.
  EXPECT_EQ(out[0], 255 * 250 * 250 / 4096);
  EXPECT_EQ(out[1 * 40 + 1], 255 * 251 * 251 / 4096);
  EXPECT_EQ(out[10 * 40 + 0], 255 * 250 * 252 / 4096);
  EXPECT_EQ(out[19 * 40 + 39], 255 * 250 * 250 / 4096);
}

// The row kernels as the vector twins must reproduce them: each writes exactly its
// range and leaves the rest alone.
TEST(SmoothingKernels, ColumnKernelWeighsTheRowsOfItsTaps) {
  const int width = 45;
  const cv::Mat rows = testing::noiseImage(width, 5, 3u);
  const uint8_t weights[5] = {27, 61, 76, 61, 27};
  std::vector<uint16_t> dst(width + 1, 0xABCD);
  smoothColumnsPortable(rows.data, width, weights, 5, dst.data(), width);
  for (int x = 0; x < width; ++x) {
    int sum = 0;
    for (int k = 0; k < 5; ++k) sum += weights[k] * rows.at<uint8_t>(k, x);
    EXPECT_EQ(dst[x], sum) << x;
  }
  EXPECT_EQ(dst[width], 0xABCD);

  const uint8_t border[3] = {116, 93, 41};
  smoothColumnsPortable(rows.data, width, border, 3, dst.data(), width);
  for (int x = 0; x < width; ++x) {
    EXPECT_EQ(dst[x], 116 * rows.at<uint8_t>(0, x) + 93 * rows.at<uint8_t>(1, x) +
                          41 * rows.at<uint8_t>(2, x));
  }
}

TEST(SmoothingKernels, RowKernelsSplitARowBetweenInteriorAndBorders) {
  for (int width : {1, 2, 4, 5, 6, 19, 20, 37}) {
    std::vector<uint16_t> src(width);
    for (int x = 0; x < width; ++x) src[x] = static_cast<uint16_t>((x * 7919) % 64261);
    std::vector<int32_t> interior(width, -1);
    std::vector<int32_t> edges(width, -1);
    smoothRowInteriorPortable(src.data(), interior.data(), width);
    smoothRowEdgesPortable(src.data(), edges.data(), width);
    for (int x = 0; x < width; ++x) {
      long long sum = 0;
      for (int t = -2; t <= 2; ++t) {
        const int weight = tapWeight(x, t, width);
        if (weight) sum += static_cast<long long>(weight) * src[x + t];
      }
      const bool inInterior = x >= 2 && x <= width - 3;
      EXPECT_EQ(inInterior ? interior[x] : edges[x], sum >> 12) << x << " of " << width;
      EXPECT_EQ(inInterior ? edges[x] : interior[x], -1) << x << " of " << width;
    }
  }
}

}  // namespace
}  // namespace Kestrix
