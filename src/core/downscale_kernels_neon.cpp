#include "core/downscale_kernels.h"

#ifdef KESTRIX_HAVE_NEON_DOWNSCALE

#include <arm_neon.h>
#include <stddef.h>
#include <string.h>

// NEON forms of the 2:1 and 4:1 box steps. Each output row is made from one group of
// input rows, consumed in fixed blocks from left to right: pairwise widening adds of
// each row are accumulated in 16-bit lanes (at most 16 x 255, no overflow) and narrowed
// once with a truncating shift. A width that is not a multiple of the block ends with
// the last full block ending at the usable width; its input is copied aside before the
// group starts, because in place the group's first outputs may already cover it.
// Loads and stores are unaligned. The 2/3 area step reads three rows per two output
// rows, eight groups of three columns at a time, and finishes a row with the portable
// formula.

namespace Kestrix {

namespace {

// 2:1, one block: 128 input bytes of each of two rows give 64 outputs.
const int kBlock2 = 128;
// 4:1, one block: 64 input bytes of each of four rows give 16 outputs.
const int kBlock4 = 64;

inline void block2(uint8_t* out, const uint8_t* row0, const uint8_t* row1) {
  for (int i = 0; i < kBlock2; i += 32) {
    uint16x8_t a = vpaddlq_u8(vld1q_u8(row0 + i));
    uint16x8_t b = vpaddlq_u8(vld1q_u8(row0 + i + 16));
    a = vpadalq_u8(a, vld1q_u8(row1 + i));
    b = vpadalq_u8(b, vld1q_u8(row1 + i + 16));
    vst1q_u8(out + i / 2, vcombine_u8(vshrn_n_u16(a, 2), vshrn_n_u16(b, 2)));
  }
}

// Sums of four neighbouring columns from two vectors of pair sums, narrowed to 8 outputs.
inline uint8x8_t narrowQuads(uint16x8_t a, uint16x8_t b) {
  const uint16x4_t qa = vpadd_u16(vget_low_u16(a), vget_high_u16(a));
  const uint16x4_t qb = vpadd_u16(vget_low_u16(b), vget_high_u16(b));
  return vshrn_n_u16(vcombine_u16(qa, qb), 4);
}

inline void block4(uint8_t* out, const uint8_t* const rows[4]) {
  uint16x8_t acc[4];
  for (int k = 0; k < 4; ++k) acc[k] = vpaddlq_u8(vld1q_u8(rows[0] + 16 * k));
  for (int r = 1; r < 4; ++r)
    for (int k = 0; k < 4; ++k) acc[k] = vpadalq_u8(acc[k], vld1q_u8(rows[r] + 16 * k));
  vst1q_u8(out, vcombine_u8(narrowQuads(acc[0], acc[1]), narrowQuads(acc[2], acc[3])));
}

// 2/3, one block: 24 input bytes of each of three rows give 16 outputs in each of two rows.
const int kGroups3 = 8;

// (x + 4) / 9 of eight sums of at most 9 x 255: (x + 4) x 7282 >> 16, which is exact below
// 2^15, as the doubling high half of a product with 3641.
inline uint8x8_t roundNinths(uint16x8_t sums) {
  const int16x8_t x = vreinterpretq_s16_u16(vaddq_u16(sums, vdupq_n_u16(4)));
  return vmovn_u16(vreinterpretq_u16_s16(vqdmulhq_n_s16(x, 3641)));
}

// One output row of a block from the two weighted rows of its group: near (weight 2) and
// far (weight 1), each deinterleaved into the three columns of every group.
inline void blockTwoThirds(uint8_t* out, const uint8x8x3_t& nearRow, const uint8x8x3_t& farRow) {
  const uint16x8_t a = vaddw_u8(vshll_n_u8(nearRow.val[0], 1), farRow.val[0]);
  const uint16x8_t b = vaddw_u8(vshll_n_u8(nearRow.val[1], 1), farRow.val[1]);
  const uint16x8_t c = vaddw_u8(vshll_n_u8(nearRow.val[2], 1), farRow.val[2]);
  uint8x8x2_t pair;
  pair.val[0] = roundNinths(vaddq_u16(vshlq_n_u16(a, 1), b));
  pair.val[1] = roundNinths(vaddq_u16(b, vshlq_n_u16(c, 1)));
  vst2_u8(out, pair);
}

// The portable formula for the groups g0 .. groups - 1 of one group of rows.
void tailTwoThirds(uint8_t* out0, uint8_t* out1, const uint8_t* row0, const uint8_t* row1,
                   const uint8_t* row2, int g0, int groups) {
  for (int g = g0; g < groups; ++g) {
    const uint8_t* p0 = row0 + 3 * g;
    const uint8_t* p1 = row1 + 3 * g;
    const uint8_t* p2 = row2 + 3 * g;
    const int t0 = 2 * p0[0] + p1[0], t1 = 2 * p0[1] + p1[1], t2 = 2 * p0[2] + p1[2];
    const int b0 = p1[0] + 2 * p2[0], b1 = p1[1] + 2 * p2[1], b2 = p1[2] + 2 * p2[2];
    out0[2 * g] = (uint8_t)((2 * t0 + t1 + 4) / 9);
    out0[2 * g + 1] = (uint8_t)((t1 + 2 * t2 + 4) / 9);
    out1[2 * g] = (uint8_t)((2 * b0 + b1 + 4) / 9);
    out1[2 * g + 1] = (uint8_t)((b1 + 2 * b2 + 4) / 9);
  }
}

}  // namespace

void scaleTwoThirdsNeon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const ptrdiff_t stride = srcStride ? srcStride : width;
  const int groups = width / 3;
  const int outWidth = 2 * groups;
  const int fullGroups = groups - groups % kGroups3;
  for (int r = 0; r < height / 3; ++r) {
    const uint8_t* row0 = src + 3 * r * stride;
    const uint8_t* row1 = row0 + stride;
    const uint8_t* row2 = row1 + stride;
    uint8_t* out0 = dst + (ptrdiff_t)(2 * r) * outWidth;
    uint8_t* out1 = out0 + outWidth;
    for (int g = 0; g < fullGroups; g += kGroups3) {
      const uint8x8x3_t v0 = vld3_u8(row0 + 3 * g);
      const uint8x8x3_t v1 = vld3_u8(row1 + 3 * g);
      const uint8x8x3_t v2 = vld3_u8(row2 + 3 * g);
      blockTwoThirds(out0 + 2 * g, v0, v1);
      blockTwoThirds(out1 + 2 * g, v2, v1);
    }
    tailTwoThirds(out0, out1, row0, row1, row2, fullGroups, groups);
  }
}

void scaleBy2Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const ptrdiff_t stride = srcStride ? srcStride : width;
  const int usableWidth = width & ~1;
  if (usableWidth < kBlock2) {
    scaleBy2Portable(dst, src, width, height, srcStride);
    return;
  }
  const int outWidth = usableWidth / 2;
  const int outHeight = height / 2;
  const int fullBlocks = usableWidth / kBlock2;
  const bool tail = usableWidth % kBlock2 != 0;
  const int tailStart = usableWidth - kBlock2;
  uint8_t scratch[2][kBlock2];
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* row0 = src + 2 * r * stride;
    const uint8_t* row1 = row0 + stride;
    uint8_t* out = dst + (ptrdiff_t)r * outWidth;
    if (tail) {
      memcpy(scratch[0], row0 + tailStart, kBlock2);
      memcpy(scratch[1], row1 + tailStart, kBlock2);
    }
    for (int b = 0; b < fullBlocks; ++b)
      block2(out + b * (kBlock2 / 2), row0 + b * kBlock2, row1 + b * kBlock2);
    if (tail) block2(out + outWidth - kBlock2 / 2, scratch[0], scratch[1]);
  }
}

void scaleBy4Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const ptrdiff_t stride = srcStride ? srcStride : width;
  const int usableWidth = width & ~3;
  if (usableWidth < kBlock4) {
    scaleBy4Portable(dst, src, width, height, srcStride);
    return;
  }
  const int outWidth = usableWidth / 4;
  const int outHeight = height / 4;
  const int fullBlocks = usableWidth / kBlock4;
  const bool tail = usableWidth % kBlock4 != 0;
  const int tailStart = usableWidth - kBlock4;
  uint8_t scratch[4][kBlock4];
  const uint8_t* const scratchRows[4] = {scratch[0], scratch[1], scratch[2], scratch[3]};
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* rows[4];
    rows[0] = src + 4 * r * stride;
    for (int i = 1; i < 4; ++i) rows[i] = rows[i - 1] + stride;
    uint8_t* out = dst + (ptrdiff_t)r * outWidth;
    if (tail)
      for (int i = 0; i < 4; ++i) memcpy(scratch[i], rows[i] + tailStart, kBlock4);
    for (int b = 0; b < fullBlocks; ++b) {
      const uint8_t* const blockRows[4] = {rows[0] + b * kBlock4, rows[1] + b * kBlock4,
                                           rows[2] + b * kBlock4, rows[3] + b * kBlock4};
      block4(out + b * (kBlock4 / 4), blockRows);
    }
    if (tail) block4(out + outWidth - kBlock4 / 4, scratchRows);
  }
}

}  // namespace Kestrix

#endif  // KESTRIX_HAVE_NEON_DOWNSCALE
