#include "tracking/edge_smoothing_kernels.h"

#ifdef KESTRIX_SIMD_NEON

#include <arm_neon.h>
#include <stddef.h>

// NEON forms of the smoothing's row kernels. Each row is consumed in fixed blocks from
// left to right, whole blocks only. Loads and stores are unaligned.
// Sums are exact: at most 252 * 255 in the 16-bit column sums, 252 * 65535 in the
// 32-bit row sums.

namespace Kestrix {

namespace {

// Column kernel, one block of 16 pixels: widening 8-bit multiplies of each tap row,
// accumulated in 16-bit lanes.
template <int Taps>
inline void columnBlock(const uint8_t* src, ptrdiff_t stride, const uint8x8_t* weights,
                        uint16_t* dst) {
  uint8x16_t a = vld1q_u8(src);
  uint16x8_t s0 = vmull_u8(vget_low_u8(a), weights[0]);
  uint16x8_t s1 = vmull_u8(vget_high_u8(a), weights[0]);
  for (int k = 1; k < Taps; ++k) {
    a = vld1q_u8(src + k * stride);
    s0 = vmlal_u8(s0, vget_low_u8(a), weights[k]);
    s1 = vmlal_u8(s1, vget_high_u8(a), weights[k]);
  }
  vst1q_u16(dst, s0);
  vst1q_u16(dst + 8, s1);
}

template <int Taps>
void columnRow(const uint8_t* src, ptrdiff_t stride, const uint8_t* weights, uint16_t* dst,
               int width) {
  uint8x8_t w[Taps];
  for (int k = 0; k < Taps; ++k) w[k] = vdup_n_u8(weights[k]);
  for (int x = 0; x < width; x += kSmoothColumnsBlock)
    columnBlock<Taps>(src + x, stride, w, dst + x);
}

// One block of the interior row kernel, eight outputs from the 16-bit samples at src - 2
// .. src + 9: each tap's vector is loaded at its own offset, its halves multiplied into
// 32 bits.
inline void rowBlock(const uint16_t* src, int32_t* dst) {
  const uint16x8_t t0 = vld1q_u16(src - 2);
  const uint16x8_t t1 = vld1q_u16(src - 1);
  const uint16x8_t t2 = vld1q_u16(src);
  const uint16x8_t t3 = vld1q_u16(src + 1);
  const uint16x8_t t4 = vld1q_u16(src + 2);
  uint32x4_t lo = vmull_n_u16(vget_low_u16(t0), kSmoothInteriorWeights[0]);
  uint32x4_t hi = vmull_n_u16(vget_high_u16(t0), kSmoothInteriorWeights[0]);
  lo = vmlal_n_u16(lo, vget_low_u16(t1), kSmoothInteriorWeights[1]);
  hi = vmlal_n_u16(hi, vget_high_u16(t1), kSmoothInteriorWeights[1]);
  lo = vmlal_n_u16(lo, vget_low_u16(t2), kSmoothInteriorWeights[2]);
  hi = vmlal_n_u16(hi, vget_high_u16(t2), kSmoothInteriorWeights[2]);
  lo = vmlal_n_u16(lo, vget_low_u16(t3), kSmoothInteriorWeights[3]);
  hi = vmlal_n_u16(hi, vget_high_u16(t3), kSmoothInteriorWeights[3]);
  lo = vmlal_n_u16(lo, vget_low_u16(t4), kSmoothInteriorWeights[4]);
  hi = vmlal_n_u16(hi, vget_high_u16(t4), kSmoothInteriorWeights[4]);
  vst1q_s32(dst, vreinterpretq_s32_u32(vshrq_n_u32(lo, 12)));
  vst1q_s32(dst + 4, vreinterpretq_s32_u32(vshrq_n_u32(hi, 12)));
}

}  // namespace

void smoothColumnsNeon(const uint8_t* src, int stride, const uint8_t* weights, int taps,
                       uint16_t* dst, int width) {
  switch (taps) {
    case 1: columnRow<1>(src, stride, weights, dst, width); break;
    case 2: columnRow<2>(src, stride, weights, dst, width); break;
    case 3: columnRow<3>(src, stride, weights, dst, width); break;
    case 4: columnRow<4>(src, stride, weights, dst, width); break;
    case 5: columnRow<5>(src, stride, weights, dst, width); break;
    default: smoothColumnsPortable(src, stride, weights, taps, dst, width); break;
  }
}

void smoothRowInteriorNeon(const uint16_t* src, int32_t* dst, int width) {
  // Blocks of outputs 2 .. width - 3.
  for (int x = 2; x < width - 2; x += kSmoothRowBlock) rowBlock(src + x, dst + x);
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_NEON
