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

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define KESTRIX_HAVE_NEON_DOWNSCALE 1
// NEON twins: byte-identical to the portable kernels; need width >= 128 (2:1) or
// width >= 64 (4:1).
void scaleBy2Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
void scaleBy4Neon(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
#endif

#if !defined(KESTRIX_HAVE_NEON_DOWNSCALE) && defined(__SSE2__)
#define KESTRIX_HAVE_SSE2_DOWNSCALE 1
// SSE2 twin of the 4:1 kernel for x86 builds: byte-identical to the portable kernel.
void scaleBy4Sse2(uint8_t* dst, const uint8_t* src, int width, int height, int srcStride);
#endif

}  // namespace Kestrix

#endif
