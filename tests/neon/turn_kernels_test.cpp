#include <stdint.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/turn_kernels.h"

namespace Kestrix {
namespace {

typedef void (*TurnFn)(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                       int rows, int cols, bool clockwise);

struct Kernel {
  const char* name;
  TurnFn fn;
};

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

const uint8_t kGuard = 0xA5;

// A turned image in a buffer whose rows are padded with guard bytes, and a guard row
// after the last.
struct Turned {
  std::vector<uint8_t> bytes;
  size_t stride;
};

Turned turn(TurnFn fn, const std::vector<uint8_t>& src, size_t srcStride, int rows, int cols,
            bool clockwise, int padding) {
  Turned out;
  out.stride = (size_t)rows + padding;
  out.bytes.assign(out.stride * (cols + 1), kGuard);
  fn(out.bytes.data(), out.stride, src.data(), srcStride, rows, cols, clockwise);
  return out;
}

class TurnKernelTest : public ::testing::TestWithParam<Kernel> {};

// Every residue of the 8 x 8 blocks in both sides, packed and padded rows on both
// sides, both turns: the kernel writes exactly the turned pixels, the bytes of the
// portable kernel, and nothing between or after the rows.
TEST_P(TurnKernelTest, MatchesTheFormulaAndThePortableKernel) {
  const Kernel& kernel = GetParam();
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> value(0, 255);
  std::vector<int> sides;
  for (int n = 1; n <= 25; ++n) sides.push_back(n);
  for (int n : {40, 63, 120, 160}) sides.push_back(n);
  for (int rows : sides) {
    for (int cols : sides) {
      for (int padding : {0, 5}) {
        const size_t srcStride = (size_t)cols + 3 * padding;
        std::vector<uint8_t> src(srcStride * rows);
        for (uint8_t& p : src) p = (uint8_t)value(rng);
        for (bool clockwise : {true, false}) {
          SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(cols) + " columns, " +
                       (clockwise ? "clockwise" : "counter-clockwise") + ", padding " +
                       std::to_string(padding));
          const Turned actual = turn(kernel.fn, src, srcStride, rows, cols, clockwise, padding);
          const Turned expected =
              turn(&turnQuarterPortable, src, srcStride, rows, cols, clockwise, padding);
          ASSERT_EQ(expected.bytes, actual.bytes);
          for (int r = 0; r <= cols; ++r) {
            for (size_t c = 0; c < actual.stride; ++c) {
              const uint8_t got = actual.bytes[r * actual.stride + c];
              if (r == cols || c >= (size_t)rows) {
                ASSERT_EQ(kGuard, got) << "wrote outside the image at " << r << ", " << c;
                continue;
              }
              const size_t from = clockwise ? (size_t)(rows - 1 - c) * srcStride + r
                                            : c * srcStride + (cols - 1 - r);
              ASSERT_EQ(src[from], got) << "at " << r << ", " << c;
            }
          }
        }
      }
    }
  }
}

const Kernel kKernels[] = {
    {"turnQuarterPortable", &turnQuarterPortable},
    // The entry point: the build's vector twin on the 8 x 8 blocks, the edges as the
    // portable kernel turns them.
    {"turnQuarter", &turnQuarter},
};

INSTANTIATE_TEST_SUITE_P(Kernels, TurnKernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return std::string(info.param.name);
                         });

// The twin alone turns the whole 8 x 8 blocks (16 x 16 ones where it has them, and the
// blocks beside them) and writes nothing else: every residue of both sides, both turns.
TEST(TurnQuarterTwin, TurnsTheWholeBlocksOnly) {
  if (!hasTwin(kTurnQuarterTwin)) GTEST_SKIP() << "no vector twin in this build";
  std::mt19937 rng(977);
  std::uniform_int_distribution<int> value(0, 255);
  for (const int rows : {8, 9, 15, 16, 23, 24, 31, 40}) {
    for (const int cols : {8, 12, 16, 17, 24, 33}) {
      std::vector<uint8_t> src((size_t)rows * cols);
      for (uint8_t& p : src) p = (uint8_t)value(rng);
      for (const bool clockwise : {true, false}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(cols) + " columns, " +
                     (clockwise ? "clockwise" : "counter-clockwise"));
        const Turned actual = turn(kTurnQuarterTwin.run, src, cols, rows, cols, clockwise, 0);
        for (int r = 0; r < cols; ++r)
          for (int c = 0; c < rows; ++c) {
            // The source pixel of (r, c), and whether it lies in a whole block.
            const int i = clockwise ? rows - 1 - c : c, j = clockwise ? r : cols - 1 - r;
            const bool inBlock = i < (rows & ~7) && j < (cols & ~7);
            ASSERT_EQ(inBlock ? src[(size_t)i * cols + j] : kGuard,
                      actual.bytes[r * actual.stride + c])
                << "at " << r << ", " << c;
          }
      }
    }
  }
}

TEST(TurnKernelBuild, ArmBuildHasNeonKernel) {
#if defined(__arm__) || defined(__aarch64__)
  EXPECT_TRUE(hasTwin(kTurnQuarterTwin))
      << "ARM build without NEON: quarter turns run the portable kernel";
#else
  GTEST_SKIP() << "not an ARM build";
#endif
}

}  // namespace
}  // namespace Kestrix
