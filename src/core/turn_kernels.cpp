#include "core/turn_kernels.h"

#include <string.h>

namespace Kestrix {

namespace {

// Swaps the bits of a selected by mask, shifted up by shift, with the bits of b selected by
// mask.
inline void swapBits(uint64_t& a, uint64_t& b, int shift, uint64_t mask) {
  const uint64_t t = ((a >> shift) ^ b) & mask;
  a ^= t << shift;
  b ^= t;
}

// Transposes an 8x8 block of bytes held as eight little-endian rows: afterwards byte b of
// row a is what byte a of row b was. Swaps 4x4, then 2x2, then single-byte blocks.
inline void transpose8x8(uint64_t& x0, uint64_t& x1, uint64_t& x2, uint64_t& x3, uint64_t& x4,
                         uint64_t& x5, uint64_t& x6, uint64_t& x7) {
  const uint64_t m32 = 0x00000000FFFFFFFFull, m16 = 0x0000FFFF0000FFFFull;
  const uint64_t m8 = 0x00FF00FF00FF00FFull;
  swapBits(x0, x4, 32, m32);
  swapBits(x1, x5, 32, m32);
  swapBits(x2, x6, 32, m32);
  swapBits(x3, x7, 32, m32);
  swapBits(x0, x2, 16, m16);
  swapBits(x1, x3, 16, m16);
  swapBits(x4, x6, 16, m16);
  swapBits(x5, x7, 16, m16);
  swapBits(x0, x1, 8, m8);
  swapBits(x2, x3, 8, m8);
  swapBits(x4, x5, 8, m8);
  swapBits(x6, x7, 8, m8);
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

inline uint64_t reverseBytes(uint64_t v) { return __builtin_bswap64(v); }

const bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

}  // namespace

void turnQuarterEdges(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                      int rows, int cols, bool clockwise) {
  const int blockRows = rows & ~7;
  const int blockCols = cols & ~7;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* in = src + (size_t)i * srcStride;
    // Columns outside the blocks on every row; every column on rows below them.
    for (int j = i < blockRows ? blockCols : 0; j < cols; ++j) {
      if (clockwise)
        dst[(size_t)j * dstStride + (rows - 1 - i)] = in[j];
      else
        dst[(size_t)(cols - 1 - j) * dstStride + i] = in[j];
    }
  }
}

void turnQuarterPortable(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                         int rows, int cols, bool clockwise) {
  if (!kLittleEndian) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        const uint8_t v = src[(size_t)i * srcStride + j];
        if (clockwise)
          dst[(size_t)j * dstStride + (rows - 1 - i)] = v;
        else
          dst[(size_t)(cols - 1 - j) * dstStride + i] = v;
      }
    return;
  }
  for (int j0 = 0; j0 + 8 <= cols; j0 += 8) {
    for (int i0 = 0; i0 + 8 <= rows; i0 += 8) {
      const uint8_t* in = src + (size_t)i0 * srcStride + j0;
      uint64_t x[8];
      for (int b = 0; b < 8; ++b) x[b] = load64(in + b * srcStride);
      transpose8x8(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
      // x[a] byte b = src(i0 + b, j0 + a).
      if (clockwise) {
        uint8_t* out = dst + (size_t)j0 * dstStride + (rows - 8 - i0);
        for (int a = 0; a < 8; ++a) store64(out + a * dstStride, reverseBytes(x[a]));
      } else {
        uint8_t* out = dst + (size_t)(cols - 1 - j0) * dstStride + i0;
        for (int a = 0; a < 8; ++a) store64(out - a * dstStride, x[a]);
      }
    }
  }
  turnQuarterEdges(dst, dstStride, src, srcStride, rows, cols, clockwise);
}

void turnQuarter(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                 int cols, bool clockwise) {
  if (!hasTwin(kTurnQuarterTwin)) {
    turnQuarterPortable(dst, dstStride, src, srcStride, rows, cols, clockwise);
    return;
  }
  kTurnQuarterTwin.run(dst, dstStride, src, srcStride, rows, cols, clockwise);
  turnQuarterEdges(dst, dstStride, src, srcStride, rows, cols, clockwise);
}

}  // namespace Kestrix
