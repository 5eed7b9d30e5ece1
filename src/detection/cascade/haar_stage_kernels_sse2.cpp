#include "detection/cascade/haar_stage_kernel_loops.h"
#include "detection/cascade/haar_stage_kernels.h"

#ifdef KESTRIX_SIMD_SSE2

#include <emmintrin.h>

// Four windows per vector for the rectangle sums and the weighted feature sums (single
// precision, as the stump walk computes them), two per vector for the double-precision
// product, comparison and leaf sum, and for the normalisation factors. Windows of a row
// load each corner as one vector (two loads and a shuffle for windows two entries apart);
// windows anywhere sum each lane's rectangle on its own.

namespace Kestrix {

namespace {

// Entries 0 to 3 (step 1) or 0, 2, 4, 6 (step 2) from p. For step 2, loads at 0 and 3 give
// them without reading past entry 6.
template <int Step>
inline __m128i load4(const int* p) {
  if (Step == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)));
  return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)));
}

// Entries 0 and step from p.
template <int Step>
inline __m128d load2(const double* p) {
  if (Step == 1) return _mm_loadu_pd(p);
  return _mm_loadh_pd(_mm_load_sd(p), p + 2);
}

// The block sums at four windows from their corners, modulo 2^32.
template <int Step>
inline __m128i blockSums(const int* tl, const int* tr, const int* bl, const int* br) {
  return _mm_add_epi32(
      _mm_sub_epi32(_mm_sub_epi32(load4<Step>(tl), load4<Step>(tr)), load4<Step>(bl)),
      load4<Step>(br));
}

// Four windows step apart: a rectangle's sums as floats, the first window's entry at b.
template <int Step>
struct RowWindows {
  const int* const* bases;
  int offset;
  const int* b;
  void feature(const HaarRects& r) { b = bases[r.tilted] + offset; }
  __m128 rect(const int* ofs) const {
    return _mm_cvtepi32_ps(blockSums<Step>(b + ofs[0], b + ofs[1], b + ofs[2], b + ofs[3]));
  }
};

// Four windows anywhere: each lane's rectangle sum on its own, then the four as a vector.
struct AnyWindows {
  const int* const* bases;
  const int* offsets;
  const int* b;
  void feature(const HaarRects& r) { b = bases[r.tilted]; }
  __m128 rect(const int* ofs) const {
    int s[4];
    haarLaneSums(b, offsets, ofs, s);
    return _mm_cvtepi32_ps(_mm_set_epi32(s[3], s[2], s[1], s[0]));
  }
};

// The leaf for two windows' values: the first where the threshold is above the value.
inline __m128d leaves2(__m128d threshold, __m128d value, __m128d left, __m128d right) {
  const __m128d below = _mm_cmpgt_pd(threshold, value);
  return _mm_or_pd(_mm_and_pd(below, left), _mm_andnot_pd(below, right));
}

template <int Step>
void normFactors4(const HaarNorm& norm, int offset, double* factors) {
  const __m128i valsum = blockSums<Step>(norm.sum[0] + offset, norm.sum[1] + offset,
                                         norm.sum[2] + offset, norm.sum[3] + offset);
  const __m128d area = _mm_set1_pd(static_cast<double>(norm.area));
  const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
  for (int h = 0; h < 2; ++h) {
    const int at = offset + 2 * h * Step;
    const __m128d sq = _mm_add_pd(
        _mm_sub_pd(_mm_sub_pd(load2<Step>(norm.sqsum[0] + at), load2<Step>(norm.sqsum[1] + at)),
                   load2<Step>(norm.sqsum[2] + at)),
        load2<Step>(norm.sqsum[3] + at));
    const __m128d v = _mm_cvtepi32_pd(h == 0 ? valsum : _mm_unpackhi_epi64(valsum, valsum));
    const __m128d nf = _mm_sub_pd(_mm_mul_pd(area, sq), _mm_mul_pd(v, v));
    const __m128d positive = _mm_cmpgt_pd(nf, zero);
    const __m128d factor = _mm_div_pd(one, _mm_sqrt_pd(nf));
    _mm_storeu_pd(factors + 2 * h,
                  _mm_or_pd(_mm_and_pd(positive, factor), _mm_andnot_pd(positive, one)));
  }
}

template <class Windows>
void sums4(Windows& w, const HaarStage& stage, const double* factors, double* sums) {
  const __m128d factor01 = _mm_loadu_pd(factors), factor23 = _mm_loadu_pd(factors + 2);
  __m128d acc01 = _mm_setzero_pd(), acc23 = _mm_setzero_pd();
  for (int s = 0; s < stage.stumps; ++s) {
    const HaarRects& r = stage.rects[stage.features[s]];
    w.feature(r);
    __m128 value = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.weight[0]), w.rect(r.ofs[0])),
                              _mm_mul_ps(_mm_set1_ps(r.weight[1]), w.rect(r.ofs[1])));
    if (r.weight[2] != 0.0f)
      value = _mm_add_ps(value, _mm_mul_ps(_mm_set1_ps(r.weight[2]), w.rect(r.ofs[2])));
    const __m128d threshold = _mm_set1_pd(static_cast<double>(stage.thresholds[s]));
    const __m128d left = _mm_set1_pd(static_cast<double>(stage.leaves[2 * s]));
    const __m128d right = _mm_set1_pd(static_cast<double>(stage.leaves[2 * s + 1]));
    acc01 = _mm_add_pd(acc01,
                       leaves2(threshold, _mm_mul_pd(_mm_cvtps_pd(value), factor01), left, right));
    acc23 = _mm_add_pd(
        acc23, leaves2(threshold, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(value, value)), factor23),
                       left, right));
  }
  _mm_storeu_pd(sums, acc01);
  _mm_storeu_pd(sums + 2, acc23);
}

struct Sums4 {
  template <class Windows>
  void operator()(Windows& w, const HaarStage& stage, const double* factors, double* sums) const {
    sums4(w, stage, factors, sums);
  }
};

}  // namespace

void haarNormFactorsSse2(const HaarNorm& norm, int offset, int step, int n, double* factors) {
  for (int i = 0; i < n; i += 4) {
    if (step == 2)
      normFactors4<2>(norm, offset + i * step, factors + i);
    else
      normFactors4<1>(norm, offset + i * step, factors + i);
  }
}

void haarStageSumsSse2(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                       double* sums) {
  haarRowInFours<RowWindows>(row, n, stage, factors, sums, Sums4());
}

void haarStageSumsAtSse2(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                         const double* factors, double* sums) {
  haarAnyInFours<AnyWindows>(bases, offsets, n, stage, factors, sums, Sums4());
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_SSE2
