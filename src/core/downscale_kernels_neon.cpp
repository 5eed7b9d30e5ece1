#include "core/downscale_kernels.h"

#ifdef KESTRIX_SIMD_NEON

#include <arm_neon.h>
#include <stddef.h>
#include <string.h>

// NEON forms of the row kernels of the 2:1 and 4:1 box steps. Each output row is made
// from one group of input rows, consumed in blocks from left to right (128 or 64 input
// columns while they fit, then 32 or 16): pairwise widening adds of each row are
// accumulated in 16-bit lanes (at most 16 x 255, no overflow) and narrowed once with a
// truncating shift. Every block is loaded before its outputs are stored, which keeps
// in-place use safe. Loads and stores are unaligned. The 2/3 area step reads three rows
// per two output rows, eight groups of three columns at a time.

namespace Kestrix {

namespace {

// 2:1, one block: 128 input bytes of each of two rows give 64 outputs; the small block,
// 32 input bytes, 16 outputs.
const int kBlock2 = 128;
const int kSmallBlock2 = 32;
// 4:1, one block: 64 input bytes of each of four rows give 16 outputs; the small block,
// 16 input bytes, four outputs.
const int kBlock4 = 64;
const int kSmallBlock4 = 16;

inline void smallBlock2(uint8_t* out, const uint8_t* row0, const uint8_t* row1) {
  uint16x8_t a = vpaddlq_u8(vld1q_u8(row0));
  uint16x8_t b = vpaddlq_u8(vld1q_u8(row0 + 16));
  a = vpadalq_u8(a, vld1q_u8(row1));
  b = vpadalq_u8(b, vld1q_u8(row1 + 16));
  vst1q_u8(out, vcombine_u8(vshrn_n_u16(a, 2), vshrn_n_u16(b, 2)));
}

inline void block2(uint8_t* out, const uint8_t* row0, const uint8_t* row1) {
  for (int i = 0; i < kBlock2; i += kSmallBlock2) smallBlock2(out + i / 2, row0 + i, row1 + i);
}

// Sums of four neighbouring columns from two vectors of pair sums, narrowed to 8 outputs.
inline uint8x8_t narrowQuads(uint16x8_t a, uint16x8_t b) {
  const uint16x4_t qa = vpadd_u16(vget_low_u16(a), vget_high_u16(a));
  const uint16x4_t qb = vpadd_u16(vget_low_u16(b), vget_high_u16(b));
  return vshrn_n_u16(vcombine_u16(qa, qb), 4);
}

// Columns x to x + 63 of the four rows.
inline void block4(uint8_t* out, const uint8_t* const rows[4], int x) {
  uint16x8_t acc[4];
  for (int k = 0; k < 4; ++k) acc[k] = vpaddlq_u8(vld1q_u8(rows[0] + x + 16 * k));
  for (int r = 1; r < 4; ++r)
    for (int k = 0; k < 4; ++k) acc[k] = vpadalq_u8(acc[k], vld1q_u8(rows[r] + x + 16 * k));
  vst1q_u8(out, vcombine_u8(narrowQuads(acc[0], acc[1]), narrowQuads(acc[2], acc[3])));
}

// Columns x to x + 15 of the four rows; the four outputs stored as bytes.
inline void smallBlock4(uint8_t* out, const uint8_t* const rows[4], int x) {
  uint16x8_t acc = vpaddlq_u8(vld1q_u8(rows[0] + x));
  for (int r = 1; r < 4; ++r) acc = vpadalq_u8(acc, vld1q_u8(rows[r] + x));
  const uint16x4_t quads = vpadd_u16(vget_low_u16(acc), vget_high_u16(acc));
  const uint8x8_t narrowed = vshrn_n_u16(vcombine_u16(quads, quads), 4);
  const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(narrowed), 0);
  memcpy(out, &four, 4);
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

}  // namespace

void scaleTwoThirdsRowNeon(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int width) {
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  const uint8_t* row2 = row1 + srcStride;
  uint8_t* out0 = dst;
  uint8_t* out1 = out0 + dstStride;
  for (int g = 0; g < width / 3; g += kGroups3) {
    const uint8x8x3_t v0 = vld3_u8(row0 + 3 * g);
    const uint8x8x3_t v1 = vld3_u8(row1 + 3 * g);
    const uint8x8x3_t v2 = vld3_u8(row2 + 3 * g);
    blockTwoThirds(out0 + 2 * g, v0, v1);
    blockTwoThirds(out1 + 2 * g, v2, v1);
  }
}

void scaleBy2RowNeon(uint8_t* dst, ptrdiff_t, const uint8_t* src, ptrdiff_t srcStride, int width) {
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  const int wideWidth = width - width % kBlock2;
  int x = 0;
  for (; x < wideWidth; x += kBlock2) block2(dst + x / 2, row0 + x, row1 + x);
  for (; x < width; x += kSmallBlock2) smallBlock2(dst + x / 2, row0 + x, row1 + x);
}

void scaleBy4RowNeon(uint8_t* dst, ptrdiff_t, const uint8_t* src, ptrdiff_t srcStride, int width) {
  const uint8_t* rows[4];
  rows[0] = src;
  for (int i = 1; i < 4; ++i) rows[i] = rows[i - 1] + srcStride;
  const int wideWidth = width - width % kBlock4;
  int x = 0;
  for (; x < wideWidth; x += kBlock4) block4(dst + x / 4, rows, x);
  for (; x < width; x += kSmallBlock4) smallBlock4(dst + x / 4, rows, x);
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_NEON
