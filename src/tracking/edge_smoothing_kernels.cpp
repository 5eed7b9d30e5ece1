/*
 * Computes the two passes of a separable 5-tap filter, one row per call, with kernels that are cut
 * and rescaled where the line ends. smoothingKernelAt supplies the weights for the vertical pass
 * and for the row ends, while the row interior has them written in. smoothColumns and
 * smoothRowInterior split a row between a vector twin and the portable loop, which must agree bit
 * for bit or a seam would show at the split.
 */
#include "tracking/edge_smoothing_kernels.h"

namespace Kestrix {

namespace {
const int kInteriorWeightSum = 252;
}  // namespace

// For a position inside the line the centre tap survives, so sum is at least 76 and the division
// is defined. At position 0 with n of 3 or more, the remaining weights 76, 61, 27 sum to 164, and
// 76 * 252 / 164 rounds down to 116. Rounding down keeps each kernel's total at 252 or less.
SmoothingKernel smoothingKernelAt(int position, int n) {
  SmoothingKernel kernel = {0, 0, {0, 0, 0, 0, 0}};
  int first = -2;
  while (first < 2 && position + first < 0) ++first;
  int last = 2;
  while (last > -2 && position + last >= n) --last;
  // An empty line leaves no taps: position 0 with n = 0 ends with first = 0 and last = -1.
  if (last < first) return kernel;
  int sum = 0;
  for (int k = first; k <= last; ++k) sum += kSmoothInteriorWeights[k + 2];
  kernel.first = first;
  kernel.taps = last - first + 1;
  for (int k = first; k <= last; ++k) {
    kernel.weights[k - first] =
        static_cast<uint8_t>(kSmoothInteriorWeights[k + 2] * kInteriorWeightSum / sum);
  }
  return kernel;
}

void smoothColumnsPortable(const uint8_t* src, int stride, const uint8_t* weights, int taps,
                           uint16_t* dst, int width) {
  if (taps == kSmoothTaps) {
    // Every row away from the borders: written out so that the compiler can vectorise.
    const uint8_t* r0 = src;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    const uint8_t* r3 = r2 + stride;
    const uint8_t* r4 = r3 + stride;
    const unsigned int w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3],
                       w4 = weights[4];
    for (int x = 0; x < width; ++x) {
      dst[x] =
          static_cast<uint16_t>(w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + w3 * r3[x] + w4 * r4[x]);
    }
    return;
  }
  // Shortened kernels near the top and bottom borders come here; the result equals that of the
  // unrolled form for the same weights.
  for (int x = 0; x < width; ++x) {
    unsigned int sum = 0;
    for (int k = 0; k < taps; ++k) sum += weights[k] * src[k * stride + x];
    dst[x] = static_cast<uint16_t>(sum);
  }
}

void smoothRowInteriorPortable(const uint16_t* src, int32_t* dst, int width) {
  for (int x = 2; x < width - 2; ++x) {
    const unsigned int sum =
        27u * src[x - 2] + 61u * src[x - 1] + 76u * src[x] + 61u * src[x + 1] + 27u * src[x + 2];
    dst[x] = static_cast<int32_t>(sum >> 12);
  }
}

void smoothRowEdgesPortable(const uint16_t* src, int32_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    // Jumps from 2 to width - 2 once the row has an interior. Width 5 visits 0, 1, 3, 4; width 4
    // has nothing to skip and visits all four.
    if (x == 2 && width - 2 > 2) x = width - 2;  // skip the interior
    const SmoothingKernel kernel = smoothingKernelAt(x, width);
    unsigned int sum = 0;
    for (int k = 0; k < kernel.taps; ++k) sum += kernel.weights[k] * src[x + kernel.first + k];
    dst[x] = static_cast<int32_t>(sum >> 12);
  }
}

void smoothColumns(const uint8_t* src, int stride, const uint8_t* weights, int taps, uint16_t* dst,
                   int width) {
  const int whole = twinItems(kSmoothColumnsTwin, width);
  if (whole > 0) kSmoothColumnsTwin.run(src, stride, weights, taps, dst, whole);
  // Only the column start moves on; the stride still spans the full image row.
  if (whole < width)
    smoothColumnsPortable(src + whole, stride, weights, taps, dst + whole, width - whole);
}

// The twin takes outputs 2 to whole + 1, the portable kernel those from whole + 2 (its
// row begins whole samples on).
void smoothRowInterior(const uint16_t* src, int32_t* dst, int width) {
  // whole counts outputs, not samples: the twin needs two extra samples on each side, hence whole
  // + 4. For width 25 and whole = 16 the twin writes 2 to 17, and the portable call, given width
  // 9, writes 18 to 22.
  const int whole = width > 4 ? twinItems(kSmoothRowInteriorTwin, width - 4) : 0;
  if (whole > 0) kSmoothRowInteriorTwin.run(src, dst, whole + 4);
  smoothRowInteriorPortable(src + whole, dst + whole, width - whole);
}

}  // namespace Kestrix
