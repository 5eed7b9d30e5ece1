#ifndef KESTRIX_CORE_DOWNSCALE_KERNELS_H
#define KESTRIX_CORE_DOWNSCALE_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/simd.h"

// Box-average reductions on raw 8-bit buffers. Each output pixel is the truncated mean
// of its 2x2 (scaleBy2) or 4x4 (scaleBy4) block; a last odd column or row (the last
// width mod 4 columns and height mod 4 rows) does not contribute. Output rows are
// written packed. srcStride is the input's row stride in bytes, 0 meaning width.
// dst may equal src: every output row lies before the input rows still to be read.

namespace Kestrix {

// Guarded entry points: below the minimum width (128 for 2:1, 64 for 4:1) they log a
// warning and write nothing. Each of the steps here runs the build's vector twin on the
// whole blocks of every row and the portable row kernel on the rest.
void scaleBy2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

// The portable kernels, the reference for every other form.
void scaleBy2Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

// Area reduction by 2/3: every 3x3 block gives a 2x2 block, each output the mean of the
// 1.5 x 1.5 input pixels it covers (weights 2 and 1 of 3 along each axis), rounded to the
// nearest integer: (sum of weight products times pixels + 4) / 9, never a tie. A last
// width mod 3 columns and height mod 3 rows do not contribute. Output rows are packed;
// srcStride as above; dst must not overlap src.
void scaleTwoThirds(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleTwoThirdsPortable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

// Row kernels: one group of input rows (2, 4 or 3, srcStride apart) to its output row (for
// 2/3 its two output rows, dstStride apart), over the first width input columns, a
// multiple of the group's columns (2, 4 or 3). A row kernel reads each block of input
// before it writes the block's outputs, so that a step can run in place.
typedef void (*BoxRowKernel)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                             ptrdiff_t srcStride, int width);
void scaleBy2RowPortable(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                         int width);
void scaleBy4RowPortable(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                         int width);
void scaleTwoThirdsRowPortable(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                               ptrdiff_t srcStride, int width);

// The vector twins of the row kernels, NEON in downscale_kernels_neon.cpp and SSE2 in
// downscale_kernels_sse2.cpp (a build has its own only); width a multiple of the twin's
// block below. NEON runs the 2:1 step on 128-column and the 4:1 step on 64-column blocks
// while they fit, then on the smaller blocks.
void scaleBy2RowNeon(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int width);
void scaleBy4RowNeon(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int width);
void scaleTwoThirdsRowNeon(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int width);
void scaleBy4RowSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     int width);

constexpr SimdTwin<BoxRowKernel> kScaleBy2Twin = {KESTRIX_SIMD_PICK(&scaleBy2RowNeon, nullptr), 32};
constexpr SimdTwin<BoxRowKernel> kScaleBy4Twin = {
    KESTRIX_SIMD_PICK(&scaleBy4RowNeon, &scaleBy4RowSse2), 16};
constexpr SimdTwin<BoxRowKernel> kScaleTwoThirdsTwin = {
    KESTRIX_SIMD_PICK(&scaleTwoThirdsRowNeon, nullptr), 24};

}  // namespace Kestrix

#endif
