#ifndef KESTRIX_CORE_DOWNSCALE_KERNELS_H
#define KESTRIX_CORE_DOWNSCALE_KERNELS_H

#include <stdint.h>

// Box-average reductions on raw 8-bit buffers. Each output pixel is the truncated mean
// of its 2x2 (scaleBy2) or 4x4 (scaleBy4) block; a last odd column or row (the last
// width mod 4 columns and height mod 4 rows) does not contribute. Output rows are
// written packed. srcStride is the input's row stride in bytes, 0 meaning width.
// dst may equal src: every output row lies before the input rows still to be read.

namespace Kestrix {

// Guarded entry points: below the minimum width (128 for 2:1, 64 for 4:1) they log a
// warning and write nothing. They run the NEON kernels where available.
void scaleBy2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

// The portable kernels, the reference for every other form.
void scaleBy2Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4Portable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

// Area reduction by 2/3: every 3x3 block gives a 2x2 block, each output the mean of the
// 1.5 x 1.5 input pixels it covers (weights 2 and 1 of 3 along each axis), rounded to the
// nearest integer: (sum of weight products times pixels + 4) / 9, never a tie. A last
// width mod 3 columns and height mod 3 rows do not contribute. Output rows are packed;
// srcStride as above; dst must not overlap src. Runs the NEON kernel where available.
void scaleTwoThirds(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleTwoThirdsPortable(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define KESTRIX_HAVE_NEON_DOWNSCALE 1
// NEON twins: byte-identical to the portable kernels; need width >= 128 (2:1) or
// width >= 64 (4:1).
void scaleBy2Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
// Byte-identical to scaleTwoThirdsPortable, any width.
void scaleTwoThirdsNeon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
#endif

#if !defined(KESTRIX_HAVE_NEON_DOWNSCALE) && defined(__SSE2__)
#define KESTRIX_HAVE_SSE2_DOWNSCALE 1
// SSE2 twin of the 4:1 kernel for x86 builds: byte-identical to the portable kernel.
void scaleBy4Sse2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
#endif

}  // namespace Kestrix

#endif
