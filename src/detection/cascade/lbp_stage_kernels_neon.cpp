#include "detection/cascade/lbp_stage_kernels.h"

#ifdef KESTRIX_HAVE_NEON_LBP_STAGE

#include <arm_neon.h>

// Four windows per vector: the block sums and comparisons run in the lanes, and each
// lane's code picks its leaf as the portable kernel does. Windows of a row load each
// corner as one vector (two deinterleaving half loads for windows two entries apart);
// windows anywhere gather a feature's corners lane by lane.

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

struct AnyWindows {
  const int* const* e;
  int32x4_t c[16];
  void feature(const int* o) {
    for (int k = 0; k < 16; ++k) {
      int32x4_t v = vdupq_n_s32(e[0][o[k]]);
      v = vsetq_lane_s32(e[1][o[k]], v, 1);
      v = vsetq_lane_s32(e[2][o[k]], v, 2);
      c[k] = vsetq_lane_s32(e[3][o[k]], v, 3);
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

template <class Windows>
void sums4(Windows& w, const LbpStage& stage, double* sums) {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  int codes[4];
  for (int s = 0; s < stage.stumps; ++s) {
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
    vst1q_s32(codes, vreinterpretq_s32_u32(code));
    for (int j = 0; j < 4; ++j) acc[j] += static_cast<double>(lbpLeaf(stage, s, codes[j]));
  }
  for (int j = 0; j < 4; ++j) sums[j] = acc[j];
}

}  // namespace

void lbpStageSumsNeon(const int* q, int step, int n, const LbpStage& stage, double* sums) {
  int i = 0;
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

void lbpStageSumsAtNeon(const int* const* entries, int n, const LbpStage& stage, double* sums) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    AnyWindows w;
    w.e = entries + i;
    sums4(w, stage, sums + i);
  }
  lbpStageSumsAtPortable(entries + i, n - i, stage, sums + i);
}

}  // namespace Kestrix

#endif
