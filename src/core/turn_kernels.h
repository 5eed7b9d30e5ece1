#ifndef KESTRIX_CORE_TURN_KERNELS_H
#define KESTRIX_CORE_TURN_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/simd.h"

// Quarter turns of 8-bit images on raw buffers. src has `rows` rows of `cols` bytes
// (srcStride bytes apart); dst receives `cols` rows of `rows` bytes (dstStride apart).
// Clockwise dst(r, c) = src(rows - 1 - c, r); counter-clockwise dst(r, c) =
// src(c, cols - 1 - r). dst must not overlap src; bytes between dst's rows are left alone.

namespace Kestrix {

// The build's vector twin on the 8 x 8 blocks and turnQuarterEdges on the rest, or the
// portable kernel without a twin.
void turnQuarter(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                 int cols, bool clockwise);

// The portable kernel, the reference for every other form: 8 x 8 blocks as 64-bit words
// on little-endian machines, everything else pixel by pixel. The blocks go down each
// strip of 8 source columns, so that 8 output rows at a time are written front to back.
void turnQuarterPortable(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                         int rows, int cols, bool clockwise);

// The pixels outside the 8 x 8 blocks (the last rows mod 8 and columns mod 8 of src),
// one at a time; the vector kernels turn the blocks and leave these to it.
void turnQuarterEdges(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                      int rows, int cols, bool clockwise);

// The vector twins, NEON in turn_kernels_neon.cpp and SSE2 in turn_kernels_sse2.cpp (a
// build has its own only): they turn the whole 8 x 8 blocks, with the bytes of the portable
// kernel, and leave the edges; turnQuarter adds them.
void turnQuarterNeon(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                     int cols, bool clockwise);
void turnQuarterSse2(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int rows,
                     int cols, bool clockwise);

typedef void (*TurnKernel)(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                           int rows, int cols, bool clockwise);
constexpr SimdTwin<TurnKernel> kTurnQuarterTwin = {
    KESTRIX_SIMD_PICK(&turnQuarterNeon, &turnQuarterSse2), 8};

}  // namespace Kestrix

#endif
