#include "detection/cascade/lbp_stage_kernels.h"

#ifdef KESTRIX_SIMD_SSE2

#include <emmintrin.h>

#include "detection/cascade/lbp_stage_groups.h"

// Four windows per vector: the block sums and comparisons run in the lanes, and each
// lane's code picks its leaf as the portable kernel does; the stage sums of two windows
// share a vector of doubles. Windows of a row load each corner as one vector (two loads
// and a shuffle for windows two entries apart); windows anywhere load each window's row
// of corners where the blocks are narrow, and gather them lane by lane otherwise.

namespace Kestrix {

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
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)));
  }
};

// The four corners of a row of a feature's grid, blocks W entries wide, from its first at p.
// For W 2 and 3, two loads from p to the last corner.
template <int W>
inline __m128i gridRow(const int* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (W == 1) return a;
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (W == 2 ? 3 : 6)));
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b),
                     W == 2 ? _MM_SHUFFLE(3, 1, 2, 0) : _MM_SHUFFLE(3, 0, 3, 0)));
}

// Four windows anywhere: a feature's corners gathered once. Blocks 1 to 3 entries wide
// load each window's row of corners as one vector and turn the four rows into corners;
// wider ones gather lane by lane.
struct AnyWindows {
  const int* const* e;
  __m128i c[16];
  void feature(const int* o) {
    switch (o[1] - o[0]) {
      case 1: return rows<1>(o);
      case 2: return rows<2>(o);
      case 3: return rows<3>(o);
      default:
        for (int k = 0; k < 16; ++k)
          c[k] = _mm_set_epi32(e[3][o[k]], e[2][o[k]], e[1][o[k]], e[0][o[k]]);
    }
  }
  template <int W>
  void rows(const int* o) {
    for (int r = 0; r < 4; ++r) {
      const int first = o[4 * r];
      const __m128i v0 = gridRow<W>(e[0] + first), v1 = gridRow<W>(e[1] + first);
      const __m128i v2 = gridRow<W>(e[2] + first), v3 = gridRow<W>(e[3] + first);
      const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpacklo_epi32(v2, v3);
      const __m128i t2 = _mm_unpackhi_epi32(v0, v1), t3 = _mm_unpackhi_epi32(v2, v3);
      c[4 * r] = _mm_unpacklo_epi64(t0, t1);
      c[4 * r + 1] = _mm_unpackhi_epi64(t0, t1);
      c[4 * r + 2] = _mm_unpacklo_epi64(t2, t3);
      c[4 * r + 3] = _mm_unpackhi_epi64(t2, t3);
    }
  }
  __m128i corner(int k) const { return c[k]; }
};

// (block >= centre) << shift in each lane.
inline __m128i bit(__m128i block, __m128i centre, int shift) {
  return _mm_andnot_si128(_mm_cmpgt_epi32(centre, block), _mm_set1_epi32(1 << shift));
}

// Row r of the column differences: corner row r minus corner row r + 1, one vector per
// corner column. Row windows load each corner where it is needed, which keeps few vectors
// live.
template <class Windows>
inline void columnDifferences(const Windows& w, int r, __m128i* d) {
  for (int c = 0; c < 4; ++c) d[c] = _mm_sub_epi32(w.corner(4 * r + c), w.corner(4 * r + 4 + c));
}

// Adds stump s's leaves for the four windows to their sums (windows 0 and 1 in acc01).
template <class Windows>
inline void addStump(Windows& w, const LbpStage& stage, int s, __m128d& acc01, __m128d& acc23) {
  w.feature(stage.corners + 16 * stage.features[s]);
  __m128i d[4];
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
  alignas(16) int codes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(codes), code);
  acc01 = _mm_add_pd(acc01, _mm_set_pd(lbpLeaf(stage, s, codes[1]), lbpLeaf(stage, s, codes[0])));
  acc23 = _mm_add_pd(acc23, _mm_set_pd(lbpLeaf(stage, s, codes[3]), lbpLeaf(stage, s, codes[2])));
}

template <class Windows>
void sums4(Windows& w, const LbpStage& stage, double* sums) {
  __m128d acc01 = _mm_setzero_pd(), acc23 = _mm_setzero_pd();
  for (int s = 0; s < stage.stumps; ++s) addStump(w, stage, s, acc01, acc23);
  _mm_storeu_pd(sums, acc01);
  _mm_storeu_pd(sums + 2, acc23);
}

// Bit j: lane j of a comparison of the four sums (windows 0 and 1 in c01).
inline int lanes(__m128d c01, __m128d c23) {
  return _mm_movemask_pd(c01) | _mm_movemask_pd(c23) << 2;
}

// The four windows' outcomes, bit j for window j. The stage ends at the first stump where
// the bounds settle all four (one settled before is counted on). Where the stage ends
// does not change an outcome (the bounds hold for every window), only the cost: the
// bounds are checked in the second half of the stage, where they settle most windows
// (checking every stump costs more than the stumps it saves).
template <class Windows>
int passes4(Windows& w, const LbpStage& stage) {
  const __m128d threshold = _mm_set1_pd(stage.threshold);
  __m128d acc01 = _mm_setzero_pd(), acc23 = _mm_setzero_pd();
  for (int s = 0; s < stage.stumps; ++s) {
    addStump(w, stage, s, acc01, acc23);
    if (2 * s < stage.stumps) continue;
    const __m128d most = _mm_set1_pd(stage.bounds[s].atMost);
    const __m128d least = _mm_set1_pd(stage.bounds[s].atLeast);
    const __m128d below01 = _mm_cmplt_pd(_mm_add_pd(acc01, most), threshold);
    const __m128d below23 = _mm_cmplt_pd(_mm_add_pd(acc23, most), threshold);
    const __m128d above01 = _mm_cmpge_pd(_mm_add_pd(acc01, least), threshold);
    const __m128d above23 = _mm_cmpge_pd(_mm_add_pd(acc23, least), threshold);
    if (_mm_movemask_pd(_mm_and_pd(_mm_or_pd(below01, above01), _mm_or_pd(below23, above23))) == 3)
      return lanes(_mm_andnot_pd(below01, above01), _mm_andnot_pd(below23, above23));
  }
  return lanes(_mm_cmpngt_pd(threshold, acc01), _mm_cmpngt_pd(threshold, acc23));
}

}  // namespace

void lbpStageSumsSse2(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  rowSumsInFours<RowWindows>(q, step, n, sums, [&](auto& w, double* out) { sums4(w, stage, out); });
}

void lbpStageSumsAtSse2(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  sumsAtInFours<RowWindows, AnyWindows>(entries, n, sums,
                                        [&](auto& w, double* out) { sums4(w, stage, out); });
}

void lbpStagePassesAtSse2(const int* const* entries, int n, const LbpStage& stage, bool* passes) {
  passesAtInFours<RowWindows, AnyWindows>(entries, n, passes,
                                          [&](auto& w) { return passes4(w, stage); });
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_SSE2
