#include "core/turn_kernels.h"

#ifdef KESTRIX_SIMD_SSE2

#include <emmintrin.h>

namespace Kestrix {

namespace {

// Where source column j0 + a of a block whose top row is i0 and whose height is n goes:
// its n bytes, in turned order, start there.
inline uint8_t* turnedColumn(uint8_t* dst, size_t dstStride, int rows, int cols, int i0, int j0,
                             int a, int n, bool clockwise) {
  return clockwise ? dst + (size_t)(j0 + a) * dstStride + (rows - n - i0)
                   : dst + (size_t)(cols - 1 - j0 - a) * dstStride + i0;
}

// One 8 x 8 block: three rounds of interleaving (bytes, 16-bit pairs, 32-bit quads) of its
// eight rows leave every source column as 8 consecutive bytes, two columns to a register.
// Clockwise the rows are taken bottom up, which puts each column's bytes in turned order.
inline void turnBlock8(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                       int rows, int cols, int i0, int j0, bool clockwise) {
  const uint8_t* in = src + (size_t)i0 * srcStride + j0;
  __m128i r[8];
  for (int b = 0; b < 8; ++b)
    r[clockwise ? 7 - b : b] = _mm_loadl_epi64((const __m128i*)(in + b * srcStride));
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
  const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
  const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
  // Source columns (0, 1), (2, 3), (4, 5), (6, 7) of the block.
  const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                        _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(
        (__m128i*)turnedColumn(dst, dstStride, rows, cols, i0, j0, 2 * k, 8, clockwise), v[k]);
    _mm_storel_epi64(
        (__m128i*)turnedColumn(dst, dstStride, rows, cols, i0, j0, 2 * k + 1, 8, clockwise),
        _mm_unpackhi_epi64(v[k], v[k]));
  }
}

// One 16 x 16 block: four rounds of interleaving (bytes, 16-bit pairs, 32-bit quads, 64-bit
// halves) leave every source column in a register of its own.
inline void turnBlock16(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                        int rows, int cols, int i0, int j0, bool clockwise) {
  const uint8_t* in = src + (size_t)i0 * srcStride + j0;
  __m128i r[16];
  for (int b = 0; b < 16; ++b)
    r[clockwise ? 15 - b : b] = _mm_loadu_si128((const __m128i*)(in + b * srcStride));
  // Row pair k: columns 0-7 and 8-15, as 16-bit lanes.
  __m128i low[8], high[8];
  for (int k = 0; k < 8; ++k) {
    low[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
    high[k] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  }
  // Row quad m, columns 4g to 4g + 3, as 32-bit lanes.
  __m128i quad[4][4];
  for (int m = 0; m < 4; ++m) {
    quad[m][0] = _mm_unpacklo_epi16(low[2 * m], low[2 * m + 1]);
    quad[m][1] = _mm_unpackhi_epi16(low[2 * m], low[2 * m + 1]);
    quad[m][2] = _mm_unpacklo_epi16(high[2 * m], high[2 * m + 1]);
    quad[m][3] = _mm_unpackhi_epi16(high[2 * m], high[2 * m + 1]);
  }
  // Row octet p, columns 2h and 2h + 1, as 64-bit lanes.
  __m128i octet[2][8];
  for (int p = 0; p < 2; ++p) {
    for (int g = 0; g < 4; ++g) {
      octet[p][2 * g] = _mm_unpacklo_epi32(quad[2 * p][g], quad[2 * p + 1][g]);
      octet[p][2 * g + 1] = _mm_unpackhi_epi32(quad[2 * p][g], quad[2 * p + 1][g]);
    }
  }
  for (int h = 0; h < 8; ++h) {
    _mm_storeu_si128(
        (__m128i*)turnedColumn(dst, dstStride, rows, cols, i0, j0, 2 * h, 16, clockwise),
        _mm_unpacklo_epi64(octet[0][h], octet[1][h]));
    _mm_storeu_si128(
        (__m128i*)turnedColumn(dst, dstStride, rows, cols, i0, j0, 2 * h + 1, 16, clockwise),
        _mm_unpackhi_epi64(octet[0][h], octet[1][h]));
  }
}

}  // namespace

// 16 x 16 blocks down each strip of 16 source columns, then 8 x 8 blocks where a side has
// 8 to 15 left over.
void turnQuarterSse2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                     int cols, bool clockwise) {
  const int rows16 = rows & ~15, cols16 = cols & ~15;
  for (int j0 = 0; j0 < cols16; j0 += 16)
    for (int i0 = 0; i0 < rows16; i0 += 16)
      turnBlock16(dst, dstStride, src, srcStride, rows, cols, i0, j0, clockwise);
  for (int j0 = 0; j0 + 8 <= cols; j0 += 8)
    for (int i0 = j0 < cols16 ? rows16 : 0; i0 + 8 <= rows; i0 += 8)
      turnBlock8(dst, dstStride, src, srcStride, rows, cols, i0, j0, clockwise);
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_SSE2
