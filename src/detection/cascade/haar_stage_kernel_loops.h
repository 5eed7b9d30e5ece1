#ifndef KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNEL_LOOPS_H
#define KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNEL_LOOPS_H

#include "detection/cascade/haar_stage_kernels.h"

// The vector twins' loops over whole groups of four windows, each group by the platform's
// sums4(windows, stage, factors, sums). RowWindows<Step> and AnyWindows are the platform's
// four windows of a row and four windows anywhere, made from {bases, offset or offsets,
// nullptr}.

namespace Kestrix {

// A rectangle's sums at four windows anywhere (entries b + offsets[j]), each on its own.
inline void haarLaneSums(const int* b, const int* offsets, const int* ofs, int* s) {
  for (int j = 0; j < 4; ++j) {
    const int* q = b + offsets[j];
    s[j] = blockSum(q + ofs[0], q + ofs[1], q + ofs[2], q + ofs[3], 0);
  }
}

template <template <int> class RowWindows, class Sums4>
void haarRowInFours(const HaarRow& row, int n, const HaarStage& stage, const double* factors,
                    double* sums, Sums4 sums4) {
  for (int i = 0; i < n; i += 4) {
    if (row.step == 2) {
      RowWindows<2> w = {row.bases, row.offset + i * row.step, nullptr};
      sums4(w, stage, factors + i, sums + i);
    } else {
      RowWindows<1> w = {row.bases, row.offset + i * row.step, nullptr};
      sums4(w, stage, factors + i, sums + i);
    }
  }
}

template <class AnyWindows, class Sums4>
void haarAnyInFours(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                    const double* factors, double* sums, Sums4 sums4) {
  for (int i = 0; i < n; i += 4) {
    AnyWindows w = {bases, offsets + i, nullptr};
    sums4(w, stage, factors + i, sums + i);
  }
}

}  // namespace Kestrix

#endif
