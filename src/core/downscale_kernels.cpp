#include "core/downscale_kernels.h"

#include <string.h>

#include "platform/log.h"

namespace Kestrix {

namespace {
// Input columns summed per pass; the column sums fit the stack.
const int kChunk = 256;

// Four pixels of a row as one 32-bit word: its even and its odd bytes added into two
// 16-bit halves; four rows of these stay below 2^16 in each half.
inline uint32_t pairSums(const uint8_t* p) {
  uint32_t word;
  memcpy(&word, p, 4);
  return (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
}

// One box step: a group of inRows input rows of inColumns columns gives outRows rows of
// outColumns outputs; the twin takes the whole blocks of every row, the portable row
// kernel the rest.
struct BoxStep {
  int inColumns, inRows, outColumns, outRows;
  BoxRowKernel portable;
  SimdTwin<BoxRowKernel> twin;
};

// Rows are taken group by group, each group's outputs written before the next group is
// read: with the output rows before the input rows still to be read, in-place use is safe.
void runStep(const BoxStep& step, uint8_t* dst, const uint8_t* src, int width, int height,
             int srcStride) {
  const ptrdiff_t stride = srcStride ? srcStride : width;
  const int usableWidth = width - width % step.inColumns;
  const ptrdiff_t outWidth = (ptrdiff_t)(usableWidth / step.inColumns) * step.outColumns;
  const int whole = twinItems(step.twin, usableWidth);
  const int wholeOutputs = whole / step.inColumns * step.outColumns;
  for (int r = 0; r < height / step.inRows; ++r) {
    const uint8_t* in = src + (ptrdiff_t)r * step.inRows * stride;
    uint8_t* out = dst + (ptrdiff_t)r * step.outRows * outWidth;
    if (whole > 0) step.twin.run(out, outWidth, in, stride, whole);
    if (whole < usableWidth)
      step.portable(out + wholeOutputs, outWidth, in + whole, stride, usableWidth - whole);
  }
}

const SimdTwin<BoxRowKernel> kNoTwin = {nullptr, 1};
const BoxStep kBy2 = {2, 2, 1, 1, &scaleBy2RowPortable, kScaleBy2Twin};
const BoxStep kBy4 = {4, 4, 1, 1, &scaleBy4RowPortable, kScaleBy4Twin};
const BoxStep kTwoThirds = {3, 3, 2, 2, &scaleTwoThirdsRowPortable, kScaleTwoThirdsTwin};

BoxStep portableOnly(BoxStep step) {
  step.twin = kNoTwin;
  return step;
}

}  // namespace

// Rows are summed down each column first (contiguous, vectorises well), then
// neighbouring column sums are added. Each chunk's outputs are written after its input has
// been read, which keeps in-place use safe.
void scaleBy2RowPortable(uint8_t* dst, ptrdiff_t, const uint8_t* src, ptrdiff_t srcStride,
                         int width) {
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  uint16_t sums[kChunk];
  for (int x0 = 0; x0 < width; x0 += kChunk) {
    const int n = width - x0 < kChunk ? width - x0 : kChunk;
    for (int i = 0; i < n; ++i) sums[i] = (uint16_t)(row0[x0 + i] + row1[x0 + i]);
    uint8_t* o = dst + x0 / 2;
    for (int j = 0; j < n / 2; ++j) o[j] = (uint8_t)((sums[2 * j] + sums[2 * j + 1]) >> 2);
  }
}

void scaleBy4RowPortable(uint8_t* dst, ptrdiff_t, const uint8_t* src, ptrdiff_t srcStride,
                         int width) {
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  const uint8_t* row2 = row1 + srcStride;
  const uint8_t* row3 = row2 + srcStride;
  uint8_t outs[kChunk / 4];
  for (int x0 = 0; x0 < width; x0 += kChunk) {
    const int n = (width - x0 < kChunk ? width - x0 : kChunk) / 4;
    for (int j = 0; j < n; ++j) {
      const int i = x0 + 4 * j;
      const uint32_t s =
          pairSums(row0 + i) + pairSums(row1 + i) + pairSums(row2 + i) + pairSums(row3 + i);
      outs[j] = (uint8_t)(((s & 0xFFFFu) + (s >> 16)) >> 4);
    }
    // The chunk's input is read before its outputs are written (in-place use).
    memcpy(dst + x0 / 4, outs, n);
  }
}

void scaleTwoThirdsRowPortable(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                               ptrdiff_t srcStride, int width) {
  const int groups = width / 3;
  const int chunkGroups = kChunk / 3;
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  const uint8_t* row2 = row1 + srcStride;
  uint8_t* out0 = dst;
  uint8_t* out1 = out0 + dstStride;
  // Each column's top and bottom vertical sums (2:1 and 1:2 over the group's three rows).
  uint16_t top[kChunk], bottom[kChunk];
  for (int g0 = 0; g0 < groups; g0 += chunkGroups) {
    const int n = groups - g0 < chunkGroups ? groups - g0 : chunkGroups;
    const int x0 = 3 * g0;
    for (int i = 0; i < 3 * n; ++i) {
      top[i] = (uint16_t)(2 * row0[x0 + i] + row1[x0 + i]);
      bottom[i] = (uint16_t)(row1[x0 + i] + 2 * row2[x0 + i]);
    }
    uint8_t* o0 = out0 + 2 * g0;
    uint8_t* o1 = out1 + 2 * g0;
    for (int g = 0; g < n; ++g) {
      o0[2 * g] = (uint8_t)((2 * top[3 * g] + top[3 * g + 1] + 4) / 9);
      o0[2 * g + 1] = (uint8_t)((top[3 * g + 1] + 2 * top[3 * g + 2] + 4) / 9);
      o1[2 * g] = (uint8_t)((2 * bottom[3 * g] + bottom[3 * g + 1] + 4) / 9);
      o1[2 * g + 1] = (uint8_t)((bottom[3 * g + 1] + 2 * bottom[3 * g + 2] + 4) / 9);
    }
  }
}

void scaleBy2Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  runStep(portableOnly(kBy2), dst, src, width, height, srcStride);
}

void scaleBy4Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  runStep(portableOnly(kBy4), dst, src, width, height, srcStride);
}

void scaleTwoThirdsPortable(uint8_t* dst, const uint8_t* src, int width, int height,
                            int srcStride) {
  runStep(portableOnly(kTwoThirds), dst, src, width, height, srcStride);
}

void scaleBy2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  if (width <= 127) {
    logPrint(LogWarn, kLogTag, "Can not scale by 2 with width %d < 128", width);
    return;
  }
  runStep(kBy2, dst, src, width, height, srcStride);
}

void scaleBy4(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  if (width <= 63) {
    logPrint(LogWarn, kLogTag, "Can not scale by 4 with width %d < 64", width);
    return;
  }
  runStep(kBy4, dst, src, width, height, srcStride);
}

void scaleTwoThirds(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  runStep(kTwoThirds, dst, src, width, height, srcStride);
}

}  // namespace Kestrix
