#ifndef KESTRIX_PLATFORM_SIMD_H
#define KESTRIX_PLATFORM_SIMD_H

// The vector instruction set of the build (NEON on ARM, SSE2 on x86, at most one) and the
// shape every kernel family shares. A family has portable kernels, which take any size
// and are the reference, and vector twins in <family>_neon.cpp and <family>_sse2.cpp,
// which take whole blocks only and give the same bytes. A family's entry point gives the
// build's twin the whole blocks from the front and its portable kernel the rest.

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#define KESTRIX_SIMD_NEON 1
#define KESTRIX_SIMD_PICK(neon, sse2) neon
#elif defined(__SSE2__)
#define KESTRIX_SIMD_SSE2 1
#define KESTRIX_SIMD_PICK(neon, sse2) sse2
#else
#define KESTRIX_SIMD_PICK(neon, sse2) nullptr
#endif

namespace Kestrix {

// A kernel's twin in this build, null where it has none, and the items it takes at a time.
// Families declare theirs constexpr, so that the entry points call them directly.
template <class Kernel>
struct SimdTwin {
  Kernel run;
  int block;
};

template <class Kernel>
constexpr bool hasTwin(const SimdTwin<Kernel>& twin) {
  return twin.run != nullptr;
}

// The items of n that the twin takes: its whole blocks, none without a twin.
template <class Kernel>
constexpr int twinItems(const SimdTwin<Kernel>& twin, int n) {
  return hasTwin(twin) ? n - n % twin.block : 0;
}

}  // namespace Kestrix

#endif
