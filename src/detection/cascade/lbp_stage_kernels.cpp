/*
 * Computes a stage's leaf sum for many windows of an integral image. The public entry points pick
 * a kernel at compile time; the SSE2 ones take windows in groups of four through sums4 and hand
 * the last few to the portable loop. Two window types feed corners to sums4, one for evenly spaced
 * windows and one for arbitrary ones. Both paths add the leaves stump by stump in double
 * precision, so their sums agree bit for bit.
 */
#include "detection/cascade/lbp_stage_kernels.h"

#ifdef KESTRIX_HAVE_SSE2_LBP_STAGE
#include <emmintrin.h>
#endif

namespace Kestrix {

namespace {

// The addition order is part of the result: floating-point rounding depends on it, so the vector
// code must visit stumps in this same order.
double stageSum(const int* window, const LbpStage& stage) {
  double sum = 0.0;
  for (int s = 0; s < stage.stumps; ++s)
    sum += static_cast<double>(
        lbpLeaf(stage, s, lbpCode(window, stage.corners + 16 * stage.features[s])));
  return sum;
}

}  // namespace

void lbpStageSumsPortable(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  for (int i = 0; i < n; ++i) sums[i] = stageSum(q + i * step, stage);
}

void lbpStageSumsAtPortable(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  for (int i = 0; i < n; ++i) sums[i] = stageSum(entries[i], stage);
}

#ifdef KESTRIX_HAVE_SSE2_LBP_STAGE

namespace {

// Four windows step apart from q. For step 2, loads at 0 and 3 give entries 0, 2, 4 and 6
// without reading past the last window's entry.
template <int Step>
struct RowWindows {
  const int* q;
  const int* ofs;
  void feature(const int* o) { ofs = o; }
  __m128i corner(int k) const {
    const int* p = q + ofs[k];
    if (Step == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)));
    // The shuffle takes elements 0 and 2 of a and 1 and 3 of b; b starts at entry 3, so the latter
    // are entries 4 and 6. The casts only relabel the bits.
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)));
  }
};

// Four windows anywhere: a feature's corners gathered lane by lane, once.
struct AnyWindows {
  const int* const* e;
  __m128i c[16];
  void feature(const int* o) {
    // _mm_set_epi32 lists the highest lane first, so window 0 ends up in lane 0.
    for (int k = 0; k < 16; ++k)
      c[k] = _mm_set_epi32(e[3][o[k]], e[2][o[k]], e[1][o[k]], e[0][o[k]]);
  }
  __m128i corner(int k) const { return c[k]; }
};

// (block >= centre) << shift in each lane.
inline __m128i bit(__m128i block, __m128i centre, int shift) {
  // SSE2 has no signed >= for integers, so andnot inverts the mask for centre > block. Equal
  // values, such as 7 and 7, set the bit; shift 4 then gives 16.
  return _mm_andnot_si128(_mm_cmpgt_epi32(centre, block), _mm_set1_epi32(1 << shift));
}

// Row r of the column differences: corner row r minus corner row r + 1, one vector per
// corner column. Row windows load each corner where it is needed, which keeps few vectors
// live.
template <class Windows>
inline void columnDifferences(const Windows& w, int r, __m128i* d) {
  for (int c = 0; c < 4; ++c) d[c] = _mm_sub_epi32(w.corner(4 * r + c), w.corner(4 * r + 4 + c));
}

template <class Windows>
void sums4(Windows& w, const LbpStage& stage, double* sums) {
  __m128d acc01 = _mm_setzero_pd(), acc23 = _mm_setzero_pd();
  alignas(16) int codes[4];
  for (int s = 0; s < stage.stumps; ++s) {
    w.feature(stage.corners + 16 * stage.features[s]);
    __m128i d[4];
    // The middle row goes first because every bit is a comparison with its centre block, and its
    // own bits 4 and 0 are taken before d is overwritten.
    columnDifferences(w, 1, d);
    const __m128i centre = _mm_sub_epi32(d[1], d[2]);
    __m128i code = _mm_or_si128(bit(_mm_sub_epi32(d[2], d[3]), centre, 4),
                                bit(_mm_sub_epi32(d[0], d[1]), centre, 0));
    columnDifferences(w, 0, d);
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[0], d[1]), centre, 7));
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[1], d[2]), centre, 6));
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[2], d[3]), centre, 5));
    columnDifferences(w, 2, d);
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[2], d[3]), centre, 3));
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[1], d[2]), centre, 2));
    code = _mm_or_si128(code, bit(_mm_sub_epi32(d[0], d[1]), centre, 1));
    // The subset lookup runs per window in scalar code; the aligned store needs the alignas(16) on
    // codes.
    _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);
    acc01 = _mm_add_pd(acc01, _mm_set_pd(lbpLeaf(stage, s, codes[1]), lbpLeaf(stage, s, codes[0])));
    acc23 = _mm_add_pd(acc23, _mm_set_pd(lbpLeaf(stage, s, codes[3]), lbpLeaf(stage, s, codes[2])));
  }
  // sums carries no alignment promise, hence the unaligned stores.
  _mm_storeu_pd(sums, acc01);
  _mm_storeu_pd(sums + 2, acc23);
}

}  // namespace

void lbpStageSumsSse2(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  int i = 0;
  // Any other step skips the loop with i at 0 and leaves all windows to the portable kernel. With
  // n 10 and step 1, two groups run and the last call gets two windows.
  for (; i + 4 <= n && (step == 1 || step == 2); i += 4) {
    if (step == 2) {
      RowWindows<2> w = {q + i * step, nullptr};
      sums4(w, stage, sums + i);
    } else {
      RowWindows<1> w = {q + i * step, nullptr};
      sums4(w, stage, sums + i);
    }
  }
  lbpStageSumsPortable(q + i * step, step, n - i, stage, sums + i);
}

void lbpStageSumsAtSse2(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    AnyWindows w;
    w.e = entries + i;
    sums4(w, stage, sums + i);
  }
  lbpStageSumsAtPortable(entries + i, n - i, stage, sums + i);
}

#endif

void lbpStageSums(const int* q, int step, int n, const LbpStage& stage, double* sums) {
#if defined(KESTRIX_HAVE_NEON_LBP_STAGE)
  lbpStageSumsNeon(q, step, n, stage, sums);
#elif defined(KESTRIX_HAVE_SSE2_LBP_STAGE)
  lbpStageSumsSse2(q, step, n, stage, sums);
#else
  lbpStageSumsPortable(q, step, n, stage, sums);
#endif
}

void lbpStageSumsAt(const int* const* entries, int n, const LbpStage& stage, double* sums) {
#if defined(KESTRIX_HAVE_NEON_LBP_STAGE)
  lbpStageSumsAtNeon(entries, n, stage, sums);
#elif defined(KESTRIX_HAVE_SSE2_LBP_STAGE)
  lbpStageSumsAtSse2(entries, n, stage, sums);
#else
  lbpStageSumsAtPortable(entries, n, stage, sums);
#endif
}

}  // namespace Kestrix
