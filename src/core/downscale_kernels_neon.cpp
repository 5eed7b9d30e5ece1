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
// Loads and stores are unaligned.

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

}  // namespace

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
