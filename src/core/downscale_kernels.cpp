#include "core/downscale_kernels.h"

#include "platform/log.h"

namespace Kestrix {

namespace {
// Input columns summed per pass; the column sums fit the stack.
const int kChunk = 256;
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
  uint16_t sums[kChunk];
  for (int r = 0; r < outHeight; ++r) {
    const uint8_t* row0 = src + (long)(4 * r) * stride;
    const uint8_t* row1 = row0 + stride;
    const uint8_t* row2 = row1 + stride;
    const uint8_t* row3 = row2 + stride;
    uint8_t* out = dst + (long)r * outWidth;
    for (int x0 = 0; x0 < usableWidth; x0 += kChunk) {
      const int n = usableWidth - x0 < kChunk ? usableWidth - x0 : kChunk;
      for (int i = 0; i < n; ++i)
        sums[i] = (uint16_t)(row0[x0 + i] + row1[x0 + i] + row2[x0 + i] + row3[x0 + i]);
      uint8_t* o = out + x0 / 4;
      for (int j = 0; j < n / 4; ++j)
        o[j] = (uint8_t)((sums[4 * j] + sums[4 * j + 1] + sums[4 * j + 2] + sums[4 * j + 3]) >> 4);
    }
  }
}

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
#ifdef KESTRIX_HAVE_NEON_DOWNSCALE
  scaleBy4Neon(dst, src, width, height, srcStride);
#else
  scaleBy4Portable(dst, src, width, height, srcStride);
#endif
}

}  // namespace Kestrix
