#include "core/downscale_kernels.h"

#include <string.h>

#include "platform/log.h"

#ifdef KESTRIX_HAVE_SSE2_DOWNSCALE
#include <emmintrin.h>
#include <string.h>
#endif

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

}  // namespace

// Rows are summed down each column first (contiguous, vectorises well), then
// neighbouring column sums are added. Output row r is written only after its input
// rows have been read up to the current chunk, which keeps in-place use safe.
void scaleBy2Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const int stride = srcStride ? srcStride : width;
  const int usableWidth = width & ~1;
  const int outWidth = usableWidth / 2;
  const int outHeight = height / 2;
  uint16_t sums[kChunk];
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* row0 = src + (long)(2 * r) * stride;
    const uint8_t* row1 = row0 + stride;
    uint8_t* out = dst + (long)r * outWidth;
    for (int x0 = 0; x0 < usableWidth; x0 += kChunk) {
      const int n = usableWidth - x0 < kChunk ? usableWidth - x0 : kChunk;
      for (int i = 0; i < n; ++i) sums[i] = (uint16_t)(row0[x0 + i] + row1[x0 + i]);
      uint8_t* o = out + x0 / 2;
      for (int j = 0; j < n / 2; ++j) o[j] = (uint8_t)((sums[2 * j] + sums[2 * j + 1]) >> 2);
    }
  }
}

void scaleBy4Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const int stride = srcStride ? srcStride : width;
  const int usableWidth = width & ~3;
  const int outWidth = usableWidth / 4;
  const int outHeight = height / 4;
  uint8_t outs[kChunk / 4];
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* row0 = src + (long)(4 * r) * stride;
    const uint8_t* row1 = row0 + stride;
    const uint8_t* row2 = row1 + stride;
    const uint8_t* row3 = row2 + stride;
    uint8_t* out = dst + (long)r * outWidth;
    for (int x0 = 0; x0 < usableWidth; x0 += kChunk) {
      const int n = (usableWidth - x0 < kChunk ? usableWidth - x0 : kChunk) / 4;
      for (int j = 0; j < n; ++j) {
        const int i = x0 + 4 * j;
        const uint32_t s =
            pairSums(row0 + i) + pairSums(row1 + i) + pairSums(row2 + i) + pairSums(row3 + i);
        outs[j] = (uint8_t)(((s & 0xFFFFu) + (s >> 16)) >> 4);
      }
      // The chunk's input is read before its outputs are written (in-place use).
      memcpy(out + x0 / 4, outs, n);
    }
  }
}

void scaleTwoThirdsPortable(uint8_t* dst, const uint8_t* src, int width, int height,
                            int srcStride) {
  const int stride = srcStride ? srcStride : width;
  const int groups = width / 3;
  const int outWidth = 2 * groups;
  const int chunkGroups = kChunk / 3;
  // Each column's top and bottom vertical sums (2:1 and 1:2 over the group's three rows).
  uint16_t top[kChunk], bottom[kChunk];
  for (int r = 0; r < height / 3; ++r) {
    const uint8_t* row0 = src + (long)(3 * r) * stride;
    const uint8_t* row1 = row0 + stride;
    const uint8_t* row2 = row1 + stride;
    uint8_t* out0 = dst + (long)(2 * r) * outWidth;
    uint8_t* out1 = out0 + outWidth;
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
}

#ifdef KESTRIX_HAVE_SSE2_DOWNSCALE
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

}  // namespace

// Blocks of 64 input columns give 16 outputs, then blocks of 16 give four, then single
// quads. Every block is
// loaded before its outputs are stored, and the outputs lie before the inputs still to
// be read: in-place use is safe.
void scaleBy4Sse2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  const int stride = srcStride ? srcStride : width;
  const int usableWidth = width & ~3;
  const int outWidth = usableWidth / 4;
  const int outHeight = height / 4;
  const int wideWidth = usableWidth & ~63;
  const int blockWidth = usableWidth & ~15;
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* row0 = src + (long)(4 * r) * stride;
    const uint8_t* row1 = row0 + stride;
    const uint8_t* row2 = row1 + stride;
    const uint8_t* row3 = row2 + stride;
    uint8_t* out = dst + (long)r * outWidth;
    int x = 0;
    // The rows two groups on: a group's four short rows are too short a stream for the
    // hardware to fetch ahead by itself. The last groups fetch their own rows again.
    const long ahead = 4 * r + 11 < height ? 8L * stride : 0;
    for (; x < wideWidth; x += 64) {
      _mm_prefetch((const char*)(row0 + ahead + x), _MM_HINT_T0);
      _mm_prefetch((const char*)(row1 + ahead + x), _MM_HINT_T0);
      _mm_prefetch((const char*)(row2 + ahead + x), _MM_HINT_T0);
      _mm_prefetch((const char*)(row3 + ahead + x), _MM_HINT_T0);
      const __m128i s0 = quadSums(row0 + x, row1 + x, row2 + x, row3 + x);
      const __m128i s1 = quadSums(row0 + x + 16, row1 + x + 16, row2 + x + 16, row3 + x + 16);
      const __m128i s2 = quadSums(row0 + x + 32, row1 + x + 32, row2 + x + 32, row3 + x + 32);
      const __m128i s3 = quadSums(row0 + x + 48, row1 + x + 48, row2 + x + 48, row3 + x + 48);
      // Each sum is at most 16 * 255: after the shift it fits a byte.
      const __m128i w01 = _mm_srli_epi16(_mm_packs_epi32(s0, s1), 4);
      const __m128i w23 = _mm_srli_epi16(_mm_packs_epi32(s2, s3), 4);
      _mm_storeu_si128((__m128i*)(out + x / 4), _mm_packus_epi16(w01, w23));
    }
    for (; x < blockWidth; x += 16) {
      const __m128i words = _mm_srli_epi16(
          _mm_packs_epi32(quadSums(row0 + x, row1 + x, row2 + x, row3 + x), zero), 4);
      const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
      memcpy(out + x / 4, &four, 4);
    }
    for (; x < usableWidth; x += 4) {
      int sum = 0;
      for (int i = 0; i < 4; ++i) sum += row0[x + i] + row1[x + i] + row2[x + i] + row3[x + i];
      out[x / 4] = (uint8_t)(sum >> 4);
    }
  }
}
#endif

void scaleBy2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  if (width <= 127) {
    logPrint(LogWarn, kLogTag, "Can not scale by 2 with width %d < 128", width);
    return;
  }
#ifdef KESTRIX_HAVE_NEON_DOWNSCALE
  scaleBy2Neon(dst, src, width, height, srcStride);
#else
  scaleBy2Portable(dst, src, width, height, srcStride);
#endif
}

void scaleBy4(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
  if (width <= 63) {
    logPrint(LogWarn, kLogTag, "Can not scale by 4 with width %d < 64", width);
    return;
  }
#if defined(KESTRIX_HAVE_NEON_DOWNSCALE)
  scaleBy4Neon(dst, src, width, height, srcStride);
#elif defined(KESTRIX_HAVE_SSE2_DOWNSCALE)
  scaleBy4Sse2(dst, src, width, height, srcStride);
#else
  scaleBy4Portable(dst, src, width, height, srcStride);
#endif
}

void scaleTwoThirds(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride) {
#ifdef KESTRIX_HAVE_NEON_DOWNSCALE
  scaleTwoThirdsNeon(dst, src, width, height, srcStride);
#else
  scaleTwoThirdsPortable(dst, src, width, height, srcStride);
#endif
}

}  // namespace Kestrix
