#include "core/turn_kernels.h"

#ifdef KESTRIX_SIMD_NEON

#include <arm_neon.h>

// Each 8 x 8 block: three rounds of transposing pairs (bytes, 16-bit pairs, 32-bit quads)
// of its eight rows leave every source column as one 8-byte register. Clockwise the rows
// are taken bottom up, which puts each output row's bytes in turned order.

namespace Kestrix {

void turnQuarterNeon(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                     int cols, bool clockwise) {
  for (int j0 = 0; j0 + 8 <= cols; j0 += 8) {
    for (int i0 = 0; i0 + 8 <= rows; i0 += 8) {
      const uint8_t* in = src + (size_t)i0 * srcStride + j0;
      uint8x8_t r[8];
      for (int b = 0; b < 8; ++b) r[clockwise ? 7 - b : b] = vld1_u8(in + b * srcStride);
      const uint8x8x2_t t01 = vtrn_u8(r[0], r[1]);
      const uint8x8x2_t t23 = vtrn_u8(r[2], r[3]);
      const uint8x8x2_t t45 = vtrn_u8(r[4], r[5]);
      const uint8x8x2_t t67 = vtrn_u8(r[6], r[7]);
      // Columns (0, 4) and (2, 6) of rows 0-3 and 4-7, then (1, 5) and (3, 7).
      const uint16x4x2_t s02 =
          vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
      const uint16x4x2_t s13 =
          vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
      const uint16x4x2_t s46 =
          vtrn_u16(vreinterpret_u16_u8(t45.val[0]), vreinterpret_u16_u8(t67.val[0]));
      const uint16x4x2_t s57 =
          vtrn_u16(vreinterpret_u16_u8(t45.val[1]), vreinterpret_u16_u8(t67.val[1]));
      const uint32x2x2_t q04 =
          vtrn_u32(vreinterpret_u32_u16(s02.val[0]), vreinterpret_u32_u16(s46.val[0]));
      const uint32x2x2_t q26 =
          vtrn_u32(vreinterpret_u32_u16(s02.val[1]), vreinterpret_u32_u16(s46.val[1]));
      const uint32x2x2_t q15 =
          vtrn_u32(vreinterpret_u32_u16(s13.val[0]), vreinterpret_u32_u16(s57.val[0]));
      const uint32x2x2_t q37 =
          vtrn_u32(vreinterpret_u32_u16(s13.val[1]), vreinterpret_u32_u16(s57.val[1]));
      // Source column a of the block.
      const uint32x2_t column[8] = {q04.val[0], q15.val[0], q26.val[0], q37.val[0],
                                    q04.val[1], q15.val[1], q26.val[1], q37.val[1]};
      for (int a = 0; a < 8; ++a) {
        uint8_t* out = clockwise ? dst + (size_t)(j0 + a) * dstStride + (rows - 8 - i0)
                                 : dst + (size_t)(cols - 1 - j0 - a) * dstStride + i0;
        vst1_u8(out, vreinterpret_u8_u32(column[a]));
      }
    }
  }
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_NEON
