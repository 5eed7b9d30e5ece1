#include <stdint.h>

#include <algorithm>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/downscale_kernels.h"

namespace Kestrix {
namespace {

typedef void (*ScaleFn)(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

struct Kernel {
  const char* name;
  int factor;
  ScaleFn fn;
};

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

struct Layout {
  const char* name;
  int extraStride;  // 0: packed rows, srcStride passed as 0
  int srcOffset;    // moves the first row off any alignment
  bool inPlace;
};

const Layout kLayouts[] = {
    {"packed", 0, 0, false},
    {"strided", 29, 3, false},
    {"packed in place", 0, 0, true},
    {"strided in place", 29, 0, true},
};

const int kHeights[] = {1, 2, 5, 8, 11};
const uint8_t kGuard = 0xA5;
const int kGuardBytes = 64;

// Widths: every residue of the block (several times, with one to three full blocks
// before the tail), then a spread up to about 1000.
std::vector<int> widthsFor(int factor) {
  const int block = factor == 2 ? 128 : 64;
  std::vector<int> widths;
  for (int w = block; w < 4 * block; ++w) widths.push_back(w);
  const int wide[] = {511, 512, 513, 638, 640, 641, 767, 895, 897, 960, 999, 1000, 1023};
  for (int w : wide)
    if (w >= 4 * block) widths.push_back(w);
  return widths;
}

// The box mean written out pixel by pixel.
std::vector<uint8_t> boxMean(const uint8_t* src, int width, int height, int stride, int factor) {
  const int outWidth = width / factor;
  const int outHeight = height / factor;
  std::vector<uint8_t> out((size_t)outWidth * outHeight);
  for (int r = 0; r < outHeight; ++r)
    for (int c = 0; c < outWidth; ++c) {
      int sum = 0;
      for (int i = 0; i < factor; ++i)
        for (int j = 0; j < factor; ++j)
          sum += src[(size_t)(factor * r + i) * stride + factor * c + j];
      out[(size_t)r * outWidth + c] = (uint8_t)(sum / (factor * factor));
    }
  return out;
}

// One run of a kernel: the input as laid out, the output buffer after the call.
struct KernelRun {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;  // for in-place runs, the whole input buffer
  int stride;
  int srcOffset;
};

KernelRun runKernel(ScaleFn fn, const std::vector<uint8_t>& pixels, int width, int height,
                    const Layout& layout, int factor) {
  KernelRun run;
  run.stride = width + layout.extraStride;
  run.srcOffset = layout.srcOffset;
  run.input.assign((size_t)run.stride * height + layout.srcOffset + kGuardBytes, kGuard);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      run.input[layout.srcOffset + (size_t)r * run.stride + c] = pixels[(size_t)r * width + c];
  const int strideArg = layout.extraStride ? run.stride : 0;
  if (layout.inPlace) {
    run.output = run.input;
    uint8_t* buffer = run.output.data() + layout.srcOffset;
    fn(buffer, buffer, width, height, strideArg);
  } else {
    const size_t outSize = (size_t)(width / factor) * (height / factor);
    run.output.assign(outSize + kGuardBytes, kGuard);
    fn(run.output.data(), run.input.data() + layout.srcOffset, width, height, strideArg);
  }
  return run;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& expected,
                                     const std::vector<uint8_t>& actual, size_t count,
                                     int outWidth) {
  if (expected.size() < count || actual.size() < count)
    return ::testing::AssertionFailure() << "buffer shorter than " << count;
  for (size_t i = 0; i < count; ++i)
    if (expected[i] != actual[i])
      return ::testing::AssertionFailure()
             << "first difference at byte " << i << " (output row " << i / outWidth << ", column "
             << i % outWidth << "): expected " << (int)expected[i] << ", got " << (int)actual[i];
  return ::testing::AssertionSuccess();
}

std::string describe(const Kernel& kernel, const Layout& layout, int width, int height) {
  std::ostringstream s;
  s << kernel.name << ", " << layout.name << ", " << width << " x " << height;
  return s.str();
}

std::vector<uint8_t> randomPixels(std::mt19937& rng, size_t count) {
  std::uniform_int_distribution<int> value(0, 255);
  std::vector<uint8_t> pixels(count);
  for (uint8_t& p : pixels) p = (uint8_t)value(rng);
  return pixels;
}

ScaleFn portableFor(int factor) { return factor == 2 ? &scaleBy2Portable : &scaleBy4Portable; }

class DownscaleKernelTest : public ::testing::TestWithParam<Kernel> {};

// Every width, height and layout: the kernel's bytes equal the portable kernel's, and the
// outputs equal the plain box mean. For separate buffers, nothing past the output is
// written; in place, the whole buffer equals the portable kernel's in-place result.
TEST_P(DownscaleKernelTest, MatchesPortableKernelAndBoxMean) {
  const Kernel& kernel = GetParam();
  std::mt19937 rng(7919u * kernel.factor);
  for (int width : widthsFor(kernel.factor)) {
    for (int height : kHeights) {
      const std::vector<uint8_t> pixels = randomPixels(rng, (size_t)width * height);
      const int usableWidth = width & ~(kernel.factor - 1);
      const int outWidth = usableWidth / kernel.factor;
      const size_t outSize = (size_t)outWidth * (height / kernel.factor);
      const std::vector<uint8_t> mean = boxMean(pixels.data(), width, height, width, kernel.factor);
      for (const Layout& layout : kLayouts) {
        const KernelRun expected =
            runKernel(portableFor(kernel.factor), pixels, width, height, layout, kernel.factor);
        const KernelRun actual = runKernel(kernel.fn, pixels, width, height, layout, kernel.factor);
        const std::vector<uint8_t> outputs(
            actual.output.begin() + layout.srcOffset * layout.inPlace, actual.output.end());
        ASSERT_TRUE(sameBytes(mean, outputs, outSize, outWidth))
            << describe(kernel, layout, width, height) << ", against the box mean";
        ASSERT_TRUE(sameBytes(expected.output, actual.output, actual.output.size(), outWidth))
            << describe(kernel, layout, width, height) << ", against the portable kernel";
        if (!layout.inPlace) {
          for (int i = 0; i < kGuardBytes; ++i)
            ASSERT_EQ(kGuard, actual.output[outSize + i])
                << describe(kernel, layout, width, height) << ": wrote past the output";
        }
      }
    }
  }
}

// Extreme inputs: all 255 (the largest sums a lane holds) and 255 next to 0 (truncation
// of every partial sum).
TEST_P(DownscaleKernelTest, ExtremeValues) {
  const Kernel& kernel = GetParam();
  const int width = 3 * (kernel.factor == 2 ? 128 : 64) - 2 * kernel.factor;
  const int height = 2 * kernel.factor + 1;
  struct Pattern {
    const char* name;
    uint8_t (*pixel)(int r, int c);
  };
  const Pattern patterns[] = {
      {"all 255", [](int, int) -> uint8_t { return 255; }},
      {"255 and 0 checkered", [](int r, int c) -> uint8_t { return ((r + c) & 1) ? 255 : 0; }},
      {"255 with one 254",
       [](int r, int c) -> uint8_t { return (r % 4 == 1 && c % 4 == 2) ? 254 : 255; }},
  };
  for (const Pattern& pattern : patterns) {
    std::vector<uint8_t> pixels((size_t)width * height);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) pixels[(size_t)r * width + c] = pattern.pixel(r, c);
    const std::vector<uint8_t> mean = boxMean(pixels.data(), width, height, width, kernel.factor);
    const int outWidth = width / kernel.factor;
    for (const Layout& layout : kLayouts) {
      const KernelRun actual = runKernel(kernel.fn, pixels, width, height, layout, kernel.factor);
      const std::vector<uint8_t> outputs(actual.output.begin() + layout.srcOffset * layout.inPlace,
                                         actual.output.end());
      EXPECT_TRUE(sameBytes(mean, outputs, mean.size(), outWidth))
          << pattern.name << ", " << describe(kernel, layout, width, height);
    }
  }
}

const Kernel kKernels[] = {
    {"scaleBy2Portable", 2, &scaleBy2Portable},
    {"scaleBy4Portable", 4, &scaleBy4Portable},
    // The guarded entry points: the build's vector twins on the whole blocks of every row,
    // the portable row kernels on the rest.
    {"scaleBy2", 2, &scaleBy2},
    {"scaleBy4", 4, &scaleBy4},
};

INSTANTIATE_TEST_SUITE_P(Kernels, DownscaleKernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

// The 2/3 area step written out pixel by pixel: weights 2 and 1 of 3 along each axis,
// rounded to the nearest ninth's integer.
std::vector<uint8_t> twoThirdsMean(const uint8_t* src, int width, int height, int stride) {
  const int outWidth = width / 3 * 2;
  const int outHeight = height / 3 * 2;
  const int weights[2][3] = {{2, 1, 0}, {0, 1, 2}};
  std::vector<uint8_t> out((size_t)outWidth * outHeight);
  for (int r = 0; r < outHeight; ++r)
    for (int c = 0; c < outWidth; ++c) {
      int sum = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          sum += weights[r % 2][i] * weights[c % 2][j] *
                 src[(size_t)(r / 2 * 3 + i) * stride + c / 2 * 3 + j];
      out[(size_t)r * outWidth + c] = (uint8_t)((sum + 4) / 9);
    }
  return out;
}

typedef void (*TwoThirdsFn)(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

struct TwoThirdsKernel {
  const char* name;
  TwoThirdsFn fn;
};

const TwoThirdsKernel kTwoThirdsKernels[] = {
    {"scaleTwoThirdsPortable", &scaleTwoThirdsPortable},
    {"scaleTwoThirds", &scaleTwoThirds},
};

// Every width residue of the 24-column block (and of 3) up to several blocks, then wider;
// heights with every residue of 3; packed and strided, the first row off alignment. The
// outputs equal the plain formula (and so the portable kernel's), and nothing past the
// output is written. Random pixels, then all 255 (the largest sums) and 255 next to 0.
TEST(TwoThirdsKernel, MatchesThePlainFormula) {
  std::mt19937 rng(2027u);
  std::vector<int> widths;
  for (int w = 1; w < 110; ++w) widths.push_back(w);
  for (int w : {239, 240, 241, 480, 500, 961}) widths.push_back(w);
  const int heights[] = {1, 3, 4, 5, 6, 8, 11};
  uint8_t (*const patterns[])(std::mt19937&, int, int) = {
      [](std::mt19937& g, int, int) -> uint8_t { return (uint8_t)g(); },
      [](std::mt19937&, int, int) -> uint8_t { return 255; },
      [](std::mt19937&, int r, int c) -> uint8_t { return ((r + c) & 1) ? 255 : 0; },
  };
  for (const TwoThirdsKernel& kernel : kTwoThirdsKernels)
    for (auto pattern : patterns)
      for (int width : widths)
        for (int height : heights)
          for (int extraStride : {0, 13}) {
            const int stride = width + extraStride;
            const int offset = extraStride ? 3 : 0;
            std::vector<uint8_t> input((size_t)stride * height + offset + kGuardBytes, kGuard);
            for (int r = 0; r < height; ++r)
              for (int c = 0; c < width; ++c)
                input[offset + (size_t)r * stride + c] = pattern(rng, r, c);
            const std::vector<uint8_t> mean =
                twoThirdsMean(input.data() + offset, width, height, stride);
            std::vector<uint8_t> output(mean.size() + kGuardBytes, kGuard);
            kernel.fn(output.data(), input.data() + offset, width, height,
                      extraStride ? stride : 0);
            const std::string where =
                describe(Kernel{kernel.name, 3, nullptr},
                         Layout{extraStride ? "strided" : "packed", extraStride, offset, false},
                         width, height);
            ASSERT_TRUE(sameBytes(mean, output, mean.size(), std::max(1, width / 3 * 2))) << where;
            for (int i = 0; i < kGuardBytes; ++i)
              ASSERT_EQ(kGuard, output[mean.size() + i]) << where << ": wrote past the output";
          }
}

// The row twins alone take whole blocks: over one to five blocks of a group of rows they
// give the portable row kernel's bytes and write nothing past their outputs.
TEST(DownscaleRowTwins, TakeWholeBlocksOnly) {
  struct Row {
    const char* name;
    SimdTwin<BoxRowKernel> twin;
    BoxRowKernel portable;
    int inColumns, inRows, outColumns, outRows;
  };
  const Row rows[] = {
      {"2:1", kScaleBy2Twin, &scaleBy2RowPortable, 2, 2, 1, 1},
      {"4:1", kScaleBy4Twin, &scaleBy4RowPortable, 4, 4, 1, 1},
      {"2/3", kScaleTwoThirdsTwin, &scaleTwoThirdsRowPortable, 3, 3, 2, 2},
  };
  std::mt19937 rng(31337u);
  for (const Row& row : rows) {
    if (!hasTwin(row.twin)) continue;
    for (int blocks = 1; blocks <= 5; ++blocks) {
      const int width = blocks * row.twin.block;
      const int stride = width + 7;
      const std::vector<uint8_t> input = randomPixels(rng, (size_t)stride * row.inRows);
      const int outWidth = width / row.inColumns * row.outColumns;
      const ptrdiff_t outStride = outWidth + kGuardBytes;
      std::vector<uint8_t> expected(outStride * row.outRows, kGuard), actual(expected);
      row.portable(expected.data(), outStride, input.data(), stride, width);
      row.twin.run(actual.data(), outStride, input.data(), stride, width);
      ASSERT_TRUE(sameBytes(expected, actual, expected.size(), (int)outStride))
          << row.name << ", " << blocks << " blocks";
      for (int i = 0; i < kGuardBytes; ++i)
        ASSERT_EQ(kGuard, actual[(row.outRows - 1) * outStride + outWidth + i])
            << row.name << ", " << blocks << " blocks: wrote past the output";
    }
  }
}

// An ARM build must carry the NEON kernels: without them the checks above only cover the
// portable code.
TEST(DownscaleKernelBuild, ArmBuildHasNeonKernels) {
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_TRUE(hasTwin(kScaleBy2Twin) && hasTwin(kScaleBy4Twin) && hasTwin(kScaleTwoThirdsTwin))
      << "ARM build without NEON: the downscaler runs its portable kernels";
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
