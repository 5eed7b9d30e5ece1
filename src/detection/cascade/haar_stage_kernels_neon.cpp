#include "detection/cascade/haar_stage_kernels.h"

#ifdef KESTRIX_HAVE_NEON_HAAR_STAGE

#include <arm_neon.h>

// Four windows per vector for the rectangle sums and the weighted feature sums (single
// precision, as the stump walk computes them); the double-precision product, comparison and
// leaf sum then run lane by lane, as the portable kernel does them (32-bit NEON has no
// double lanes). Windows of a row load each corner as one vector (two deinterleaving half
// loads for windows two entries apart); windows anywhere sum each lane's rectangle on its
// own.

namespace Kestrix {

namespace {

// Four windows step apart, the first window's entry offset entries in. For step 2, half
// loads at 0 and 3 give entries 0, 2 and 4, 6 without reading past the last window's entry.
template <int Step>
struct RowWindows {
  const int* const* bases;
  int offset;
  const int* b;
  void feature(const HaarRects& r) { b = bases[r.tilted] + offset; }
  static int32x4_t load(const int* p) {
    if (Step == 1) return vld1q_s32(p);
    return vcombine_s32(vld2_s32(p).val[0], vld2_s32(p + 3).val[1]);
  }
  float32x4_t rect(const int* ofs) const {
    const int32x4_t s = vaddq_s32(
        vsubq_s32(vsubq_s32(load(b + ofs[0]), load(b + ofs[1])), load(b + ofs[2])),
        load(b + ofs[3]));
    return vcvtq_f32_s32(s);
  }
};

// Four windows anywhere: each lane's rectangle sum on its own, then the four as a vector.
struct AnyWindows {
  const int* const* bases;
  const int* offsets;
  const int* b;
  void feature(const HaarRects& r) { b = bases[r.tilted]; }
  float32x4_t rect(const int* ofs) const {
    int s[4];
    for (int j = 0; j < 4; ++j) {
      const int* q = b + offsets[j];
      s[j] = blockSum(q + ofs[0], q + ofs[1], q + ofs[2], q + ofs[3], 0);
    }
    return vcvtq_f32_s32(vld1q_s32(s));
  }
};

template <class Windows>
void sums4(Windows& w, const HaarStage& stage, const double* factors, double* sums) {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  float values[4];
  for (int s = 0; s < stage.stumps; ++s) {
    const HaarRects& r = stage.rects[stage.features[s]];
    w.feature(r);
    float32x4_t value = vaddq_f32(vmulq_f32(vdupq_n_f32(r.weight[0]), w.rect(r.ofs[0])),
                                  vmulq_f32(vdupq_n_f32(r.weight[1]), w.rect(r.ofs[1])));
    if (r.weight[2] != 0.0f)
      value = vaddq_f32(value, vmulq_f32(vdupq_n_f32(r.weight[2]), w.rect(r.ofs[2])));
    vst1q_f32(values, value);
    const double threshold = static_cast<double>(stage.thresholds[s]);
    const float* leaves = stage.leaves + 2 * s;
    for (int j = 0; j < 4; ++j)
      acc[j] += static_cast<double>(
          leaves[threshold > static_cast<double>(values[j]) * factors[j] ? 0 : 1]);
  }
  for (int j = 0; j < 4; ++j) sums[j] = acc[j];
}

}  // namespace

void haarStageSumsNeon(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                       double* sums) {
  int i = 0;
  for (; i + 4 <= n && (row.step == 1 || row.step == 2); i += 4) {
    if (row.step == 2) {
      RowWindows<2> w = {row.bases, row.offset + i * row.step, nullptr};
      sums4(w, stage, factors + i, sums + i);
    } else {
      RowWindows<1> w = {row.bases, row.offset + i * row.step, nullptr};
      sums4(w, stage, factors + i, sums + i);
    }
  }
  const HaarRow rest = {{row.bases[0], row.bases[1]}, row.offset + i * row.step, row.step};
  haarStageSumsPortable(rest, n - i, stage, factors + i, sums + i);
}

void haarStageSumsAtNeon(const int* const* bases, const int* offsets, int n,
                         const HaarStage& stage, const double* factors, double* sums) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    AnyWindows w = {bases, offsets + i, nullptr};
    sums4(w, stage, factors + i, sums + i);
  }
  haarStageSumsAtPortable(bases, offsets + i, n - i, stage, factors + i, sums + i);
}

}  // namespace Kestrix

#endif
