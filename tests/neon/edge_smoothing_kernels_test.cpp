#include <stdint.h>

#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/edge_front_end.h"
#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {
namespace {

typedef void (*ColumnFn)(const uint8_t* src, int stride, const uint8_t* weights, int taps,
                         uint16_t* dst, int width);
typedef void (*RowFn)(const uint16_t* src, int32_t* dst, int width);

struct Kernels {
  const char* name;
  ColumnFn columns;
  RowFn rowInterior;
};

void PrintTo(const Kernels& kernels, std::ostream* os) { *os << kernels.name; }

const uint16_t kGuard16 = 0xA5A5;
const int32_t kGuard32 = -0x5A5A5A5B;
const int kGuardCount = 40;

// Every kernel the smoothing uses: the interior one and the border kernels of lines of
// every length, the short lines' included (from 5 samples on they repeat).
std::vector<SmoothingKernel> smoothingKernels() {
  std::vector<SmoothingKernel> kernels;
  for (int n = 1; n <= 6; ++n) {
    for (int p = 0; p < n; ++p) {
      const SmoothingKernel k = smoothingKernelAt(p, n);
      bool known = false;
      for (const SmoothingKernel& seen : kernels) {
        bool same = seen.taps == k.taps;
        for (int t = 0; same && t < k.taps; ++t) same = seen.weights[t] == k.weights[t];
        known = known || same;
      }
      if (!known) kernels.push_back(k);
    }
  }
  return kernels;
}

std::string describe(const SmoothingKernel& k) {
  std::ostringstream s;
  s << "(";
  for (int t = 0; t < k.taps; ++t) s << (t ? ", " : "") << int(k.weights[t]);
  s << ")";
  return s.str();
}

// Widths: every residue of the block from a row without a whole block through ten
// blocks (plus the row kernel's four border positions), then a few wide rows.
std::vector<int> widthsFor(int border, int block) {
  std::vector<int> widths;
  for (int w = 1; w < border + 10 * block; ++w) widths.push_back(w);
  for (int w : {160, 161, 319, 333}) widths.push_back(w);
  return widths;
}

// Column kernel output, with guards before and after the row.
std::vector<uint16_t> runColumns(ColumnFn fn, const std::vector<uint8_t>& rows, int offset,
                                 int stride, const SmoothingKernel& k, int width) {
  std::vector<uint16_t> out(width + 2 * kGuardCount, kGuard16);
  fn(rows.data() + offset, stride, k.weights, k.taps, out.data() + kGuardCount, width);
  return out;
}

std::vector<int32_t> runRow(RowFn fn, const std::vector<uint16_t>& src, int width) {
  std::vector<int32_t> out(width + 2 * kGuardCount, kGuard32);
  fn(src.data(), out.data() + kGuardCount, width);
  return out;
}

class SmoothingKernelTest : public ::testing::TestWithParam<Kernels> {};

// Every kernel, width and layout: each output is the weighted column sum, nothing
// outside the row is written, and the bytes equal the portable kernel's.
TEST_P(SmoothingKernelTest, ColumnKernelMatchesFormulaAndPortable) {
  const Kernels& kernels = GetParam();
  std::mt19937 rng(104729u);
  const std::vector<SmoothingKernel> all = smoothingKernels();
  // The interior kernel, the four end kernels, and those only short lines have: one tap
  // (n = 1), two taps at either end (n = 2), three centred taps (n = 3).
  ASSERT_EQ(all.size(), 9u);
  for (const SmoothingKernel& k : all) {
    for (int width : widthsFor(0, kSmoothColumnsBlock)) {
      for (int extra : {0, 13}) {
        // Rows at an odd offset, so that no block load is aligned; exactly the taps' rows.
        const int stride = width + extra;
        const int offset = 1;
        std::vector<uint8_t> rows(offset + (k.taps - 1) * stride + width);
        for (uint8_t& v : rows) v = static_cast<uint8_t>(rng() >> 24);
        const std::vector<uint16_t> got =
            runColumns(kernels.columns, rows, offset, stride, k, width);
        const std::vector<uint16_t> ref =
            runColumns(&smoothColumnsPortable, rows, offset, stride, k, width);
        const std::string where =
            describe(k) + ", width " + std::to_string(width) + ", stride " + std::to_string(stride);
        for (int x = 0; x < width; ++x) {
          unsigned int sum = 0;
          for (int t = 0; t < k.taps; ++t) sum += k.weights[t] * rows[offset + t * stride + x];
          ASSERT_EQ(got[kGuardCount + x], sum) << where << ", column " << x;
        }
        for (int i = 0; i < kGuardCount; ++i) {
          ASSERT_EQ(got[i], kGuard16) << where << ": wrote before the row";
          ASSERT_EQ(got[kGuardCount + width + i], kGuard16) << where << ": wrote past the row";
        }
        ASSERT_EQ(got, ref) << where << ", against the portable kernel";
      }
    }
  }
}

// Every width: the interior positions get the interior kernel shifted by 12, the two
// first and two last positions stay untouched, and the bytes equal the portable kernel's.
TEST_P(SmoothingKernelTest, RowInteriorMatchesFormulaAndPortable) {
  const Kernels& kernels = GetParam();
  std::mt19937 rng(15485863u);
  for (int width : widthsFor(4, kSmoothRowBlock)) {
    // The whole 16-bit range, beyond the 252 * 255 the column pass can give.
    std::vector<uint16_t> src(width);
    for (uint16_t& v : src) v = static_cast<uint16_t>(rng() >> 16);
    const std::vector<int32_t> got = runRow(kernels.rowInterior, src, width);
    const std::vector<int32_t> ref = runRow(&smoothRowInteriorPortable, src, width);
    for (int x = -kGuardCount; x < width + kGuardCount; ++x) {
      int32_t expected = kGuard32;
      if (x >= 2 && x <= width - 3) {
        unsigned int sum = 0;
        for (int t = -2; t <= 2; ++t) sum += kSmoothInteriorWeights[t + 2] * src[x + t];
        expected = static_cast<int32_t>(sum >> 12);
      }
      ASSERT_EQ(got[kGuardCount + x], expected) << "width " << width << ", position " << x;
    }
    ASSERT_EQ(got, ref) << "width " << width << ", against the portable kernel";
  }
}

// The largest values: an all-255 image through every kernel, and the largest column
// sums (252 * 255) and 16-bit values along a row.
TEST_P(SmoothingKernelTest, ExtremeValues) {
  const Kernels& kernels = GetParam();
  for (const SmoothingKernel& k : smoothingKernels()) {
    unsigned int weightSum = 0;
    for (int t = 0; t < k.taps; ++t) weightSum += k.weights[t];
    for (int width : {32, 33, 63, 100}) {
      const std::vector<uint8_t> rows(k.taps * width, 255);
      const std::vector<uint16_t> got = runColumns(kernels.columns, rows, 0, width, k, width);
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(got[kGuardCount + x], 255u * weightSum) << describe(k) << ", width " << width;
    }
  }
  for (uint16_t value : {static_cast<uint16_t>(252 * 255), static_cast<uint16_t>(65535)}) {
    for (int width : {20, 21, 35, 100}) {
      const std::vector<uint16_t> src(width, value);
      const std::vector<int32_t> got = runRow(kernels.rowInterior, src, width);
      for (int x = 2; x <= width - 3; ++x)
        ASSERT_EQ(got[kGuardCount + x], static_cast<int32_t>(252u * value >> 12))
            << value << ", width " << width;
    }
  }
}

const Kernels kKernels[] = {
    {"Portable", &smoothColumnsPortable, &smoothRowInteriorPortable},
    // The entry points: the build's vector twins on whole blocks, the portable kernels on
    // the rest of the row.
    {"Dispatch", &smoothColumns, &smoothRowInterior},
};

INSTANTIATE_TEST_SUITE_P(Kernels, SmoothingKernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernels>& info) {
                           return std::string(info.param.name);
                         });

// The whole smoothing as the estimator runs it (the vector kernels where the build has
// them and the rows are wide enough) equals the portable kernels put together, for
// images on both sides of the minimum widths and of every short height.
TEST(SmoothImageKernels, DispatchMatchesThePortableKernels) {
  std::mt19937 rng(2654435761u);
  const int widths[] = {1, 4, 5, 19, 20, 21, 31, 32, 33, 47, 64, 79, 160, 161};
  const int heights[] = {1, 2, 3, 4, 5, 6, 9, 120};
  for (int width : widths) {
    for (int height : heights) {
      for (bool saturated : {false, true}) {
        const size_t pixels = static_cast<size_t>(width) * height;
        std::vector<uint8_t> image(pixels, 255);
        if (!saturated)
          for (uint8_t& v : image) v = static_cast<uint8_t>(rng() >> 24);
        std::vector<uint16_t> temp(pixels);
        std::vector<int32_t> out(pixels);
        smoothImage(image.data(), width, height, temp.data(), out.data());

        std::vector<uint16_t> refTemp(pixels);
        std::vector<int32_t> refOut(pixels);
        for (int y = 0; y < height; ++y) {
          const SmoothingKernel k = smoothingKernelAt(y, height);
          smoothColumnsPortable(image.data() + (y + k.first) * width, width, k.weights, k.taps,
                                refTemp.data() + y * width, width);
        }
        for (int y = 0; y < height; ++y) {
          smoothRowInteriorPortable(refTemp.data() + y * width, refOut.data() + y * width, width);
          smoothRowEdgesPortable(refTemp.data() + y * width, refOut.data() + y * width, width);
        }
        const std::string where = std::to_string(width) + " x " + std::to_string(height) +
                                  (saturated ? ", all 255" : ", random");
        ASSERT_EQ(temp, refTemp) << where << ": vertical pass";
        ASSERT_EQ(out, refOut) << where;
      }
    }
  }
}

// The twins alone take whole blocks: over one to four blocks, every kernel, they give the
// portable kernels' values and write nothing outside their blocks.
TEST(SmoothingTwins, TakeWholeBlocksOnly) {
  if (!hasTwin(kSmoothColumnsTwin)) GTEST_SKIP() << "no vector twins in this build";
  std::mt19937 rng(7727u);
  for (int blocks = 1; blocks <= 4; ++blocks) {
    const int width = blocks * kSmoothColumnsBlock;
    for (const SmoothingKernel& k : smoothingKernels()) {
      std::vector<uint8_t> rows(k.taps * width + 5);
      for (uint8_t& v : rows) v = static_cast<uint8_t>(rng() >> 24);
      ASSERT_EQ(runColumns(kSmoothColumnsTwin.run, rows, 5, width, k, width),
                runColumns(&smoothColumnsPortable, rows, 5, width, k, width))
          << describe(k) << ", " << blocks << " blocks";
    }
    const int rowWidth = blocks * kSmoothRowBlock + 4;
    std::vector<uint16_t> src(rowWidth);
    for (uint16_t& v : src) v = static_cast<uint16_t>(rng() >> 16);
    ASSERT_EQ(runRow(kSmoothRowInteriorTwin.run, src, rowWidth),
              runRow(&smoothRowInteriorPortable, src, rowWidth))
        << blocks << " blocks of the row kernel";
  }
}

// An ARM build must carry the NEON kernels: without them the checks above only cover the
// portable code.
TEST(SmoothingKernelBuild, ArmBuildHasNeonKernels) {
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_TRUE(hasTwin(kSmoothColumnsTwin) && hasTwin(kSmoothRowInteriorTwin))
      << "ARM build without NEON: the smoothing runs its portable kernels";
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
