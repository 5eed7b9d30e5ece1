#include "detection/cascade/lbp_stage_kernels.h"

#ifdef KESTRIX_SIMD_NEON

#include <arm_neon.h>

#include "detection/cascade/lbp_stage_groups.h"

// Four windows per vector: the block sums and comparisons run in the lanes, and each
// lane's code picks its leaf as the portable kernel does. Windows of a row load each
// corner as one vector (two deinterleaving half loads for windows two entries apart);
// windows anywhere load each window's row of corners where the blocks are narrow, and
// gather them lane by lane otherwise.

namespace Kestrix {

namespace {

// Four windows step apart from q. For step 2, half loads at 0 and 3 give entries 0, 2 and
// 4, 6 without reading past the last window's entry.
template <int Step>
struct RowWindows {
  const int* q;
  const int* ofs;
  void feature(const int* o) { ofs = o; }
  int32x4_t corner(int k) const {
    const int* p = q + ofs[k];
    if (Step == 1) return vld1q_s32(p);
    return vcombine_s32(vld2_s32(p).val[0], vld2_s32(p + 3).val[1]);
  }
};

// The four corners of a row of a feature's grid, blocks W entries wide, from its first at
// p, reading no further than the last corner.
template <int W>
inline int32x4_t gridRow(const int* p) {
  if (W == 1) return vld1q_s32(p);
  if (W == 2) return vcombine_s32(vld2_s32(p).val[0], vld2_s32(p + 3).val[1]);
  return vcombine_s32(vld1_lane_s32(p + 3, vld1_dup_s32(p), 1),
                      vld1_lane_s32(p + 9, vld1_dup_s32(p + 6), 1));
}

// Four windows anywhere: a feature's corners gathered once. Blocks 1 to 3 entries wide
// load each window's row of corners as one vector and turn the four rows into corners;
// wider ones gather lane by lane.
struct AnyWindows {
  const int* const* e;
  int32x4_t c[16];
  void feature(const int* o) {
    switch (o[1] - o[0]) {
      case 1: return rows<1>(o);
      case 2: return rows<2>(o);
      case 3: return rows<3>(o);
      default:
        for (int k = 0; k < 16; ++k) {
          int32x4_t v = vdupq_n_s32(e[0][o[k]]);
          v = vsetq_lane_s32(e[1][o[k]], v, 1);
          v = vsetq_lane_s32(e[2][o[k]], v, 2);
          c[k] = vsetq_lane_s32(e[3][o[k]], v, 3);
        }
    }
  }
  template <int W>
  void rows(const int* o) {
    for (int r = 0; r < 4; ++r) {
      const int first = o[4 * r];
      const int32x4x2_t t01 = vtrnq_s32(gridRow<W>(e[0] + first), gridRow<W>(e[1] + first));
      const int32x4x2_t t23 = vtrnq_s32(gridRow<W>(e[2] + first), gridRow<W>(e[3] + first));
      c[4 * r] = vcombine_s32(vget_low_s32(t01.val[0]), vget_low_s32(t23.val[0]));
      c[4 * r + 1] = vcombine_s32(vget_low_s32(t01.val[1]), vget_low_s32(t23.val[1]));
      c[4 * r + 2] = vcombine_s32(vget_high_s32(t01.val[0]), vget_high_s32(t23.val[0]));
      c[4 * r + 3] = vcombine_s32(vget_high_s32(t01.val[1]), vget_high_s32(t23.val[1]));
    }
  }
  int32x4_t corner(int k) const { return c[k]; }
};

// (block >= centre) << shift in each lane.
inline uint32x4_t bit(int32x4_t block, int32x4_t centre, int shift) {
  return vandq_u32(vcgeq_s32(block, centre), vdupq_n_u32(1u << shift));
}

template <class Windows>
inline void columnDifferences(const Windows& w, int r, int32x4_t* d) {
  for (int c = 0; c < 4; ++c) d[c] = vsubq_s32(w.corner(4 * r + c), w.corner(4 * r + 4 + c));
}

// Adds stump s's leaves for the four windows to their sums.
template <class Windows>
inline void addStump(Windows& w, const LbpStage& stage, int s, double* acc) {
  w.feature(stage.corners + 16 * stage.features[s]);
  int32x4_t d[4];
  columnDifferences(w, 1, d);
  const int32x4_t centre = vsubq_s32(d[1], d[2]);
  uint32x4_t code =
      vorrq_u32(bit(vsubq_s32(d[2], d[3]), centre, 4), bit(vsubq_s32(d[0], d[1]), centre, 0));
  columnDifferences(w, 0, d);
  code = vorrq_u32(code, bit(vsubq_s32(d[0], d[1]), centre, 7));
  code = vorrq_u32(code, bit(vsubq_s32(d[1], d[2]), centre, 6));
  code = vorrq_u32(code, bit(vsubq_s32(d[2], d[3]), centre, 5));
  columnDifferences(w, 2, d);
  code = vorrq_u32(code, bit(vsubq_s32(d[2], d[3]), centre, 3));
  code = vorrq_u32(code, bit(vsubq_s32(d[1], d[2]), centre, 2));
  code = vorrq_u32(code, bit(vsubq_s32(d[0], d[1]), centre, 1));
  int codes[4];
  vst1q_s32(codes, vreinterpretq_s32_u32(code));
  for (int j = 0; j < 4; ++j) acc[j] += static_cast<double>(lbpLeaf(stage, s, codes[j]));
}

template <class Windows>
void sums4(Windows& w, const LbpStage& stage, double* sums) {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  for (int s = 0; s < stage.stumps; ++s) addStump(w, stage, s, acc);
  for (int j = 0; j < 4; ++j) sums[j] = acc[j];
}

// The four windows' outcomes, bit j for window j. As the SSE2 kernel: the stage ends at
// the first stump in its second half where the bounds settle all four.
template <class Windows>
int passes4(Windows& w, const LbpStage& stage) {
  const double threshold = stage.threshold;
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  for (int s = 0; s < stage.stumps; ++s) {
    addStump(w, stage, s, acc);
    if (2 * s < stage.stumps) continue;
    const double most = stage.bounds[s].atMost, least = stage.bounds[s].atLeast;
    int settled = 0, passed = 0;
    for (int j = 0; j < 4; ++j) {
      const bool below = acc[j] + most < threshold, above = acc[j] + least >= threshold;
      settled |= (below || above) << j;
      passed |= (above && !below) << j;
    }
    if (settled == 15) return passed;
  }
  int passed = 0;
  for (int j = 0; j < 4; ++j) passed |= !(threshold > acc[j]) << j;
  return passed;
}

}  // namespace

void lbpStageSumsNeon(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  rowSumsInFours<RowWindows>(q, step, n, sums, [&](auto& w, double* out) { sums4(w, stage, out); });
}

void lbpStageSumsAtNeon(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  sumsAtInFours<RowWindows, AnyWindows>(entries, n, sums,
                                        [&](auto& w, double* out) { sums4(w, stage, out); });
}

void lbpStagePassesAtNeon(const int* const* entries, int n, const LbpStage& stage, bool* passes) {
  passesAtInFours<RowWindows, AnyWindows>(entries, n, passes,
                                          [&](auto& w) { return passes4(w, stage); });
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_NEON
