#ifndef KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNEL_LOOPS_H
#define KESTRIX_DETECTION_CASCADE_HAAR_STAGE_KERNEL_LOOPS_H

#include "detection/cascade/haar_stage_kernels.h"

// The vector kernels' loops over their windows: four at a time by the platform's
// sums4(windows, stage, factors, sums), the rest by the portable kernels. RowWindows<Step>
// and AnyWindows are the platform's four windows of a row and four windows anywhere, made
// from {bases, offset or offsets, nullptr}.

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

template <class AnyWindows, class Sums4>
void haarAnyInFours(const int* const* bases, const int* offsets, int n, const HaarStage& stage,
                    const double* factors, double* sums, Sums4 sums4) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    AnyWindows w = {bases, offsets + i, nullptr};
    sums4(w, stage, factors + i, sums + i);
  }
  haarStageSumsAtPortable(bases, offsets + i, n - i, stage, factors + i, sums + i);
}

}  // namespace Kestrix

#endif
