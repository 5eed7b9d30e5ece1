#ifndef KESTRIX_DETECTION_CASCADE_LBP_STAGE_GROUPS_H
#define KESTRIX_DETECTION_CASCADE_LBP_STAGE_GROUPS_H

#include <cstddef>

#include "detection/cascade/lbp_stage_kernels.h"

// What the four-lane twins share: how four windows load their corners, and their loops over
// whole groups of four windows.

namespace Kestrix {

// f(windows) for the four windows at e: Row<1> or Row<2> (the first window's entry, then
// the feature's offsets) when their entries lie 1 or 2 apart in order, Any (the entries)
// otherwise.
template <template <int> class Row, class Any, class F>
inline int withFourWindows(const int* const* e, F f) {
  const std::ptrdiff_t d = e[1] - e[0];
  if (d == 1 && e[2] - e[1] == 1 && e[3] - e[2] == 1) {
    Row<1> w = {e[0], nullptr};
    return f(w);
  }
  if (d == 2 && e[2] - e[1] == 2 && e[3] - e[2] == 2) {
    Row<2> w = {e[0], nullptr};
    return f(w);
  }
  Any w;
  w.e = e;
  return f(w);
}

// sums4(windows, sums) for each four windows of a row, q the first one's entry, step 1 or 2.
template <template <int> class Row, class Sums4>
inline void rowSumsInFours(const int* q, int step, int n, double* sums, Sums4 sums4) {
  for (int i = 0; i < n; i += 4) {
    if (step == 2) {
      Row<2> w = {q + i * step, nullptr};
      sums4(w, sums + i);
    } else {
      Row<1> w = {q + i * step, nullptr};
      sums4(w, sums + i);
    }
  }
}

// sums4(windows, sums) for each four windows anywhere.
template <template <int> class Row, class Any, class Sums4>
inline void sumsAtInFours(const int* const* entries, int n, double* sums, Sums4 sums4) {
  for (int i = 0; i < n; i += 4)
    withFourWindows<Row, Any>(entries + i, [&](auto& w) {
      sums4(w, sums + i);
      return 0;
    });
}

// passes for each four windows anywhere, passes4(windows) giving their outcomes (bit j for
// window j).
template <template <int> class Row, class Any, class Passes4>
inline void passesAtInFours(const int* const* entries, int n, bool* passes, Passes4 passes4) {
  for (int i = 0; i < n; i += 4) {
    const int bits = withFourWindows<Row, Any>(entries + i, passes4);
    for (int j = 0; j < 4; ++j) passes[i + j] = ((bits >> j) & 1) != 0;
  }
}

}  // namespace Kestrix

#endif
