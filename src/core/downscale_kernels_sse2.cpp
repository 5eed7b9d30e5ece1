#include "core/downscale_kernels.h"

#ifdef KESTRIX_SIMD_SSE2

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

// The 4:1 step on blocks of 64 input columns (16 outputs) while they fit, then on blocks of
// 16 (four outputs). Every block is loaded before its outputs are stored, and the outputs
// lie before the inputs still to be read: in-place use is safe.

namespace Kestrix {

namespace {

// The four 4x4 sums of 16 input columns of four rows, as 32-bit lanes. Interleaving the
// 4-byte quads of two rows puts one quad of each in every 8 bytes, whose sum of absolute
// differences against zero is their sum; packing drops the zero upper halves.
inline __m128i quadSums(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                        const uint8_t* row3) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128((const __m128i*)row0);
  const __m128i b = _mm_loadu_si128((const __m128i*)row1);
  const __m128i c = _mm_loadu_si128((const __m128i*)row2);
  const __m128i d = _mm_loadu_si128((const __m128i*)row3);
  // 64-bit lanes: the sums of quads 0 and 1, and of quads 2 and 3.
  const __m128i low = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi32(a, b), zero),
                                    _mm_sad_epu8(_mm_unpacklo_epi32(c, d), zero));
  const __m128i high = _mm_add_epi64(_mm_sad_epu8(_mm_unpackhi_epi32(a, b), zero),
                                     _mm_sad_epu8(_mm_unpackhi_epi32(c, d), zero));
  return _mm_packs_epi32(low, high);
}

// A hint to fetch p, which may lie past the image: computed as an address, never read.
inline void prefetch(const uint8_t* p, ptrdiff_t ahead) {
  _mm_prefetch((const char*)((uintptr_t)p + ahead), _MM_HINT_T0);
}

}  // namespace

void scaleBy4RowSse2(uint8_t* dst, ptrdiff_t, const uint8_t* src, ptrdiff_t srcStride, int width) {
  const uint8_t* row0 = src;
  const uint8_t* row1 = row0 + srcStride;
  const uint8_t* row2 = row1 + srcStride;
  const uint8_t* row3 = row2 + srcStride;
  const ptrdiff_t wideWidth = width & ~63;
  const __m128i zero = _mm_setzero_si128();
  // The rows two groups on: a group's four short rows are too short a stream for the
  // hardware to fetch ahead by itself.
  const ptrdiff_t ahead = 8 * srcStride;
  ptrdiff_t x = 0;
  for (; x < wideWidth; x += 64) {
    prefetch(row0 + x, ahead);
    prefetch(row1 + x, ahead);
    prefetch(row2 + x, ahead);
    prefetch(row3 + x, ahead);
    const __m128i s0 = quadSums(row0 + x, row1 + x, row2 + x, row3 + x);
    const __m128i s1 = quadSums(row0 + x + 16, row1 + x + 16, row2 + x + 16, row3 + x + 16);
    const __m128i s2 = quadSums(row0 + x + 32, row1 + x + 32, row2 + x + 32, row3 + x + 32);
    const __m128i s3 = quadSums(row0 + x + 48, row1 + x + 48, row2 + x + 48, row3 + x + 48);
    // Each sum is at most 16 * 255: after the shift it fits a byte.
    const __m128i w01 = _mm_srli_epi16(_mm_packs_epi32(s0, s1), 4);
    const __m128i w23 = _mm_srli_epi16(_mm_packs_epi32(s2, s3), 4);
    _mm_storeu_si128((__m128i*)(dst + x / 4), _mm_packus_epi16(w01, w23));
  }
  for (; x < width; x += 16) {
    const __m128i words =
        _mm_srli_epi16(_mm_packs_epi32(quadSums(row0 + x, row1 + x, row2 + x, row3 + x), zero), 4);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
    memcpy(dst + x / 4, &four, 4);
  }
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_SSE2
