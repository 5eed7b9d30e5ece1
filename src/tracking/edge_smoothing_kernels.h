#ifndef KESTRIX_TRACKING_EDGE_SMOOTHING_KERNELS_H
#define KESTRIX_TRACKING_EDGE_SMOOTHING_KERNELS_H

#include <stdint.h>

#include "platform/simd.h"

// Row kernels of the edge smoothing: a separable 5-tap integer filter, first down the
// columns of the 8-bit image into 16-bit sums, then along the rows into 32-bit values
// shifted right by 12. The portable kernels are the reference; a vector twin must give
// the same bytes for the same arguments.
//
// Block contract of the vector twins: the column kernel works 16 pixels at a time
// (8-bit loads, 16-bit multiply-accumulate) and the row kernel 8 at a time (16-bit
// loads, 32-bit accumulate and shift), whole blocks only; the entry points smoothColumns
// and smoothRowInterior give the rest of a row to the portable kernels. The border
// positions of a row are computed one pixel at a time by smoothRowEdgesPortable in
// every form.

namespace Kestrix {

const int kSmoothColumnsBlock = 16;
const int kSmoothRowBlock = 8;

const int kSmoothTaps = 5;
// Interior kernel; its weights sum to 252.
const uint8_t kSmoothInteriorWeights[kSmoothTaps] = {27, 61, 76, 61, 27};

// The kernel at one position of a line of n samples: the taps first .. first + taps - 1
// (offsets from the position) that fall inside the line, each weight
// floor(w * 252 / sum of the interior weights of those taps). Two or more positions
// away from both ends this is the interior kernel; for n of 4 or more the ends get
//   0: (116, 93, 41)    1: (68, 85, 68, 30)    n-2: (30, 68, 85, 68)    n-1: (41, 93, 116)
// and shorter lines get kernels by the same rule.
struct SmoothingKernel {
  int first;
  int taps;
  uint8_t weights[kSmoothTaps];
};
SmoothingKernel smoothingKernelAt(int position, int n);

// Vertical pass of one row: dst[x] = sum over k < taps of weights[k] * src[k * stride + x]
// for x in [0, width). src points at the row of the first tap; every weight sum of the
// smoothing is at most 252, so the sums fit 16 bits.
void smoothColumnsPortable(const uint8_t* src, int stride, const uint8_t* weights, int taps,
                           uint16_t* dst, int width);

// Horizontal pass over the interior of one row, x in [2, width - 3]:
// dst[x] = (27 src[x-2] + 61 src[x-1] + 76 src[x] + 61 src[x+1] + 27 src[x+2]) >> 12.
// Writes nothing when width < 5.
void smoothRowInteriorPortable(const uint16_t* src, int32_t* dst, int width);

// Horizontal pass at the positions the interior kernel leaves out (the two first and
// two last of the row, or every position of a row narrower than 5), one pixel at a
// time with the kernels of smoothingKernelAt, shifted right by 12.
void smoothRowEdgesPortable(const uint16_t* src, int32_t* dst, int width);

// The entry points: the build's vector twin on the whole blocks of the row (of its
// interior, for the row kernel), the portable kernel on the rest.
void smoothColumns(const uint8_t* src, int stride, const uint8_t* weights, int taps, uint16_t* dst,
                   int width);
void smoothRowInterior(const uint16_t* src, int32_t* dst, int width);

// The NEON twins in edge_smoothing_kernels_neon.cpp, byte-identical to the portable
// kernels: the column kernel takes a width that is a multiple of kSmoothColumnsBlock, the
// row kernel one whose interior (width - 4) is a multiple of kSmoothRowBlock.
void smoothColumnsNeon(const uint8_t* src, int stride, const uint8_t* weights, int taps,
                       uint16_t* dst, int width);
void smoothRowInteriorNeon(const uint16_t* src, int32_t* dst, int width);

typedef void (*SmoothColumnsKernel)(const uint8_t* src, int stride, const uint8_t* weights,
                                    int taps, uint16_t* dst, int width);
typedef void (*SmoothRowKernel)(const uint16_t* src, int32_t* dst, int width);
constexpr SimdTwin<SmoothColumnsKernel> kSmoothColumnsTwin = {
    KESTRIX_SIMD_PICK(&smoothColumnsNeon, nullptr), kSmoothColumnsBlock};
constexpr SimdTwin<SmoothRowKernel> kSmoothRowInteriorTwin = {
    KESTRIX_SIMD_PICK(&smoothRowInteriorNeon, nullptr), kSmoothRowBlock};

}  // namespace Kestrix

#endif
