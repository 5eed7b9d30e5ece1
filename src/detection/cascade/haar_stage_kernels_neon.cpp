#include "detection/cascade/haar_stage_kernel_loops.h"
#include "detection/cascade/haar_stage_kernels.h"

#ifdef KESTRIX_SIMD_NEON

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
    const int32x4_t s =
        vaddq_s32(vsubq_s32(vsubq_s32(load(b + ofs[0]), load(b + ofs[1])), load(b + ofs[2])),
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
    haarLaneSums(b, offsets, ofs, s);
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

struct Sums4 {
  template <class Windows>
  void operator()(Windows& w, const HaarStage& stage, const double* factors, double* sums) const {
    sums4(w, stage, factors, sums);
  }
};

}  // namespace

void haarStageSumsNeon(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                       double* sums) {
  haarRowInFours<RowWindows>(row, n, stage, factors, sums, Sums4());
}

void haarStageSumsAtNeon(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                         const double* factors, double* sums) {
  haarAnyInFours<AnyWindows>(bases, offsets, n, stage, factors, sums, Sums4());
}

}  // namespace Kestrix

#endif  // KESTRIX_SIMD_NEON
